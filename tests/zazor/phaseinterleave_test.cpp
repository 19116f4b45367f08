// Phase images into enlarged pictures: which output pixel each phase pixel
// reaches, clipping at the output's edges, refusals, and the colour step.
#include <gtest/gtest.h>

#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "zazor/phaseinterleave.h"

using namespace zazor;

namespace {

// A phase pixel's value names its phase and position: 64 k + 8 y + x.
unsigned char tag(int k, int x, int y) { return static_cast<unsigned char>(64 * k + 8 * y + x); }

// Tags stay distinct and fit a byte while phases are at most 8 x 8: the largest is 64 * 3 + 8 * 7
// + 7 = 255. A wrong phase or position therefore shows in the value.
struct PlanePhases {
    PlanePhases(int w, int h) {
        for (int k = 0; k < 4; ++k) plane<unsigned char>(p[k], w, h, [k](int x, int y) { return tag(k, x, y); });
    }
    ImageBuf<unsigned char> p[4];
};

// Three-plane phases: plane c of phase k holds tag(k, x, y) + c.
struct ColourPhases {
    ColourPhases(int w, int h) {
        for (int k = 0; k < 4; ++k) {
            p[k].alloc(w, h);
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) at(p[k], c, x, y) = static_cast<unsigned char>(tag(k, x, y) + c);
        }
    }
    // Indexed by 2 * row + column of the pixel inside each 2 x 2 output cell, as expectedTag
    // assumes.
    ImageBuf3<unsigned char> p[4];
};

// As a tag, 238 would mean phase 3 at (6, 5). The phases here have at most 4 rows, so no written
// pixel can look untouched.
constexpr unsigned char kUntouched = 0xEE;

// The phase (r, c) and the phase pixel an output pixel comes from.
int expectedTag(int ox, int oy, int offX = 0, int offY = 0, int x = 0, int y = 0) {
    // The parity of the output position picks the phase. This also holds for blocks, because they
    // start at the even position (2x, 2y). For a block at (1, 1) read from (1, 1), output (5, 2)
    // is phase 1 at (2, 1), tag 74.
    const int k = 2 * (oy & 1) + (ox & 1);
    return tag(k, offX + (ox - 2 * x) / 2, offY + (oy - 2 * y) / 2);
}

}  // namespace

TEST(PhaseInterleave, OnePixelPhasesFillATwoByTwoOutput) {
    PlanePhases ph(1, 1);
    ImageBuf<unsigned char> out;
    plane<unsigned char>(out, 2, 2, [](int, int) { return kUntouched; });
    // The four single pixels land left to right, then top to bottom, as 0, 64, 128 and 192.
    ASSERT_EQ(interleave2xPhases_8u_C1(ph.p[0], ph.p[1], ph.p[2], ph.p[3], out), 1);
    EXPECT_EQ(samples(out), (std::vector<unsigned char>{tag(0, 0, 0), tag(1, 0, 0), tag(2, 0, 0), tag(3, 0, 0)}));

    ColourPhases cp(1, 1);
    ImageBuf3<unsigned char> scratch;
    std::vector<unsigned char> rgb(2 * 2 * 3, kUntouched);
    interleave2xPhases_8u_P3C3(cp.p[0], cp.p[1], cp.p[2], cp.p[3], rgb.data(), 6, 2, 2, 0, scratch);
    // The row step of 6 bytes is exactly two pixels, so the four pixels lie one after another and
    // pixel k is phase k.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * k + c], tag(k, 0, 0) + c) << "convert 0 copies values unchanged";
}

TEST(PhaseInterleave, WholePlanesRoundTripThroughSplitAndRefuseMismatchedSizes) {
    const int w = 5, h = 3;
    PlanePhases ph(w, h);
    ImageBuf<unsigned char> full;
    // The output is 13 x 8 while the phases cover 10 x 6. Interleaving accepts the surplus and
    // leaves it alone.
    plane<unsigned char>(full, 2 * w + 3, 2 * h + 2, [](int, int) { return kUntouched; });
    ASSERT_EQ(interleave2xPhases_8u_C1(ph.p[0], ph.p[1], ph.p[2], ph.p[3], full), 1);
    for (int y = 0; y < full.size.height; ++y)
        for (int x = 0; x < full.size.width; ++x)
            EXPECT_EQ(at(full, x, y), (x < 2 * w && y < 2 * h) ? expectedTag(x, y) : kUntouched) << x << "," << y;

    // Splitting does not accept a surplus, so the covered part is cut out first.
    ImageBuf<unsigned char> exact;
    plane<unsigned char>(exact, 2 * w, 2 * h, [&](int x, int y) { return at(full, x, y); });
    PlanePhases back(w, h);
    // Clears the tags the constructor wrote. Otherwise a split that wrote nothing would still
    // match.
    for (auto& p : back.p) fill<unsigned char>(p, 0);
    ASSERT_EQ(split2xPhases_8u_C1(exact, back.p[0], back.p[1], back.p[2], back.p[3]), 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(samples(back.p[k]), samples(ph.p[k])) << "phase " << k;

    EXPECT_EQ(split2xPhases_8u_C1(full, back.p[0], back.p[1], back.p[2], back.p[3]), 0) << "wider than 2w";
    ImageBuf<unsigned char> small;
    // One column short of 2w is enough for a refusal, and no pixel may be written before the sizes
    // are checked.
    plane<unsigned char>(small, 2 * w - 1, 2 * h, [](int, int) { return kUntouched; });
    EXPECT_EQ(interleave2xPhases_8u_C1(ph.p[0], ph.p[1], ph.p[2], ph.p[3], small), 0);
    EXPECT_EQ(samples(small), std::vector<unsigned char>(small.size.width * small.size.height, kUntouched));
}

// Blocks of 3 x 2 phase pixels read from (1, 1) of 5 x 4 phases, placed so
// that they end inside, on or past the output's edge, and refused outside.
TEST(PhaseInterleave, BlocksWriteExactlyTheOutputPixelsInsideTheOutput) {
    // x and y count phase pixels, so the block starts at output (2x, 2y). In the fourth case it
    // covers columns 4 to 9 of a 6 wide output, and just columns 4 and 5 are written.
    const struct {
        int dstW, dstH, x, y, result;
        const char* what;
    } cases[] = {
        {10, 8, 1, 1, 1, "inside"},
        {8, 6, 1, 1, 1, "ends on the last column and row: phases 1 and 3 write them"},
        {7, 5, 1, 1, 1, "odd size: the last column and row come from phase 0 alone"},
        {6, 6, 2, 1, 1, "reaches past the output"},
        {8, 6, 4, 1, 0, "2x equals the width"},
        {8, 6, 1, 3, 0, "2y equals the height"},
        {8, 6, -1, 0, 0, "negative position"},
    };
    // A nonzero start inside the phases shows whether the read offset is kept apart from the
    // output position. The block ends at (4, 3), within the 5 x 4 phases.
    const int w = 3, h = 2, offX = 1, offY = 1;
    PlanePhases ph(5, 4);
    for (const auto& c : cases) {
        ImageBuf<unsigned char> out;
        plane<unsigned char>(out, c.dstW, c.dstH, [](int, int) { return kUntouched; });
        ASSERT_EQ(interleave2xPhasesBlock_8u_C1(ph.p[0], ph.p[1], ph.p[2], ph.p[3], offX, offY, out, c.x, c.y, w, h),
                  c.result)
            << c.what;
        for (int oy = 0; oy < c.dstH; ++oy)
            for (int ox = 0; ox < c.dstW; ++ox) {
                // For a refused call this is false everywhere, so the whole output must still be
                // untouched.
                const bool inBlock = c.result && ox >= 2 * c.x && ox < 2 * (c.x + w) && oy >= 2 * c.y &&
                                     oy < 2 * (c.y + h);
                EXPECT_EQ(at(out, ox, oy), inBlock ? expectedTag(ox, oy, offX, offY, c.x, c.y) : kUntouched)
                    << c.what << " at " << ox << "," << oy;
            }
    }
}

// The 2 x 2 block would fill 4 columns, but the output has 3, so the last one is clipped. Negative
// values show that the sign survives.
TEST(PhaseInterleave, SixteenBitPlaneBlocksFollowTheSameRule) {
    ImageBuf<short> p[4], out;
    for (int k = 0; k < 4; ++k) plane<short>(p[k], 2, 2, [k](int x, int y) { return static_cast<short>(-1000 * k - 10 * y - x); });
    plane<short>(out, 3, 4, [](int, int) { return short{7}; });
    ASSERT_EQ(interleave2xPhasesBlock_16s_C1(p[0], p[1], p[2], p[3], 0, 0, out, 0, 0, 2, 2), 1);
    EXPECT_EQ(at(out, 2, 3), -2000 - 10 - 1) << "phase 2 at (1, 1)";
    EXPECT_EQ(at(out, 1, 1), -3000);
    ImageBuf<short> full;
    plane<short>(full, 4, 4, [](int, int) { return short{7}; });
    ASSERT_EQ(interleave2xPhases_16s_C1(p[0], p[1], p[2], p[3], full), 1);
    EXPECT_EQ(at(full, 3, 2), -1000 - 10 - 1) << "phase 1 at (1, 1)";
}

// The colour block into four-byte pixels: R, G, B at the pixel's colour
// bytes, the other byte untouched, converted exactly as the primitive does.
template <int Offset>
void checkColourBlock(int convert) {
    // The output is one column narrower than the 4 the phases would fill, and each row has 4 spare
    // bytes, so a write past the width lands in the padding and shows.
    const int w = 2, h = 2, dstW = 3, dstH = 4, step = 4 * dstW + 4;
    ColourPhases cp(w, h);
    ImageBuf3<unsigned char> scratch;
    std::vector<unsigned char> out(static_cast<std::size_t>(step) * dstH, kUntouched);
    ASSERT_EQ(interleave2xPhasesBlock_8u_P3AC4<Offset>(cp.p[0], cp.p[1], cp.p[2], cp.p[3], 0, 0, out.data(), step,
                                                        dstW, dstH, 0, 0, w, h, convert, scratch),
              1);
    for (int oy = 0; oy < dstH; ++oy)
        for (int ox = 0; ox < dstW; ++ox) {
            const unsigned char* px = &out[oy * step + 4 * ox];
            const int t = expectedTag(ox, oy);
            unsigned char want[3] = {static_cast<unsigned char>(t), static_cast<unsigned char>(t + 1),
                                     static_cast<unsigned char>(t + 2)};
            // Converts the single expected pixel in place, with planes 0, 1 and 2 as its three
            // input samples.
            if (convert) prim::yCbCrToRgb(want, 3, want, 3, {1, 1});
            for (int c = 0; c < 3; ++c) EXPECT_EQ(px[Offset + c], want[c]) << ox << "," << oy;
            // With Offset 1 the colours take bytes 1 to 3 and byte 0 is left. With Offset 0 they
            // take bytes 0 to 2 and byte 3 is left.
            EXPECT_EQ(px[Offset == 1 ? 0 : 3], kUntouched) << "the fourth byte is never written";
        }
    EXPECT_EQ(out[4 * dstW], kUntouched) << "row padding untouched";
}

TEST(PhaseInterleave, ColourBlocksConvertAndLeaveTheFourthByte) {
    checkColourBlock<1>(1);
    checkColourBlock<1>(0);
    checkColourBlock<0>(1);
}

TEST(PhaseInterleave, SixteenBitPackedOutputStopsAtOutRows) {
    const int w = 2, h = 2;
    ImageBuf3<short> p[4];
    for (int k = 0; k < 4; ++k) {
        p[k].alloc(w, h);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(p[k], c, x, y) = static_cast<short>(1000 * k + 100 * c + 10 * y + x);
    }
    // The phases would fill 4 rows but 3 are asked for. The row step counts samples, not bytes: 3
    // * 4 = 12.
    const int outRows = 3, rowSamples = 3 * 2 * w;
    // Room for the fourth row is kept so that a write past outRows is seen. Phase samples are
    // never negative, so -1 marks an unwritten one.
    std::vector<short> out(static_cast<std::size_t>(rowSamples) * 4, -1);
    interleave2xPhases_16s_P3C3(p[0], p[1], p[2], p[3], out.data(), rowSamples, 2 * w, outRows, 0);
    EXPECT_EQ(out[2 * rowSamples + 3 * 3 + 2], 1000 * 1 + 200 + 10 + 1) << "row 2, column 3: phase 1 at (1, 1)";
    EXPECT_EQ(out[1 * rowSamples + 0], 2000) << "row 1, column 0: phase 2 at (0, 0)";
    for (int i = 3 * rowSamples; i < 4 * rowSamples; ++i) EXPECT_EQ(out[i], -1) << "rows from outRows on";
}
