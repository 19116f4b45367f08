// The planar band tilers: reproduction over many sizes, sample scaling,
// cross-fades, band buffers, guards and refused counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "band_callbacks.h"
#include "host_image.h"
#include "qvutils/blockproc_planar.h"
#include "qvutils/errors.h"

using namespace qv;

namespace {

// Signed 16-bit planes with padded rows; the padding holds a value no tiler
// may write.
struct Planes {
    static constexpr std::int16_t kPad = 0x5A5A;
    // The pitch counts samples, not bytes, and must be declared before the sample buffer, whose
    // size is computed from it.
    int count, w, h, pitch;
    std::vector<std::int16_t> samples;
    // These point into the sample buffer, so it must not be resized after construction, and a
    // copied object would still point at the planes of the one it was copied from.
    std::vector<std::int16_t*> origins;
    Planes(int count, int w, int h)
        : count(count), w(w), h(h), pitch(w + 3), samples(static_cast<std::size_t>(count) * pitch * h, kPad) {
        for (int k = 0; k < count; ++k) origins.push_back(samples.data() + static_cast<std::ptrdiff_t>(k) * pitch * h);
    }
    // The tilers take row steps in bytes, while the indexing here counts 16-bit samples; mixing up
    // the two would address the wrong rows.
    int step() const { return pitch * 2; }
    std::int16_t& at(int k, int x, int y) { return origins[k][static_cast<std::ptrdiff_t>(y) * pitch + x]; }
    // Both bounds are included: -32768 to 32767 gives a span of 65536 values. Only the w samples
    // of a row are written, so the padding keeps its marker.
    void randomise(unsigned seed, int lo, int hi) {
        Noise noise(seed);
        for (int k = 0; k < count; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(k, x, y) = static_cast<std::int16_t>(lo + static_cast<int>(noise.next() % (hi - lo + 1)));
    }
    bool paddingIntact() {
        for (int k = 0; k < count; ++k)
            for (int y = 0; y < h; ++y)
                for (int x = w; x < pitch; ++x)
                    if (at(k, x, y) != kPad) return false;
        return true;
    }
};

struct Walked {
    int tiles = 0;
    // Holds at most one range per band. The reproduction tests use the ranges to decide which rows
    // may differ by the truncation of the cross-fade.
    std::vector<std::pair<int, int>> fadedRows;  // [from, to) cross-faded between bands
    bool faded(int y) const {
        for (const auto& [from, to] : fadedRows)
            if (y >= from && y < to) return true;
        return false;
    }
};

// Runs a tiler to the end; process(planes, tileIndex) works on each tile.
template <class Tiler, class Process>
Walked drain(Tiler& tiler, Process&& process) {
    // Every tile that getBlock hands out is given back through setBlock before the next is
    // requested, and a null pointer ends the walk. The closing release also runs the guard checks,
    // so a damaged buffer surfaces here as a thrown int.
    Walked walked;
    while (GIMG<float>** planes = tiler.getBlock()) {
        // Recorded while the tile is out, and only for the first tile of a band, so that a band
        // isn't listed once per column. The rows from this band's top to the previous band's
        // bottom belong to both.
        if (tiler.x == 0 && tiler.prevBandBottom > tiler.y) walked.fadedRows.push_back({tiler.y, tiler.prevBandBottom});
        process(planes, walked.tiles++);
        EXPECT_EQ(tiler.setBlock(), 1);
    }
    tiler.release();
    return walked;
}

// The source sets the extent, so the target must be at least as wide and as high. Going through
// row() lets the two planes have different strides.
void copyPlane(const GIMG<float>* from, GIMG<float>* to) {
    for (int y = 0; y < from->height; ++y)
        for (int x = 0; x < from->width; ++x) to->row(y)[x] = from->row(y)[x];
}

// Samples that differ from the expectation: exact everywhere, except that
// the truncating cross-fade between bands may move a sample one toward zero.
struct Mismatches {
    int count = 0;
    void check(int expected, int got, bool faded) {
        // Blending two equal values in float can come out slightly below them, and truncation then
        // loses a whole unit. For an expected 100, 99 passes in a faded row but 101 does not; for
        // -100, -99 passes. Outside faded rows each of these counts as a mismatch.
        const bool towardZero = std::abs(got) == std::abs(expected) - 1 && (got >= 0) == (expected >= 0);
        if (got != expected && !(faded && towardZero)) ++count;
    }
};

struct Shape { int w, h; };
// The sizes run from a single sample, through images smaller than one tile, to ones that need
// several tiles both ways. The 150 and 97 pair appears in both orientations, so that a swap of
// width and height would show.
const Shape kShapes[] = {{1, 1}, {7, 5}, {61, 61}, {150, 97}, {97, 150}, {300, 200}};
constexpr int kTile = 64;
constexpr float kOverlap = 0.25f;

TEST(PlanarTilers, HostToPlanesReproducesTheSource) {
    for (int code : {1, 3})
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << code);
            Host src(code, s.w, s.h);
            src.randomise(static_cast<unsigned>(s.w * 31 + s.h + code));
            Planes out(4, s.w, s.h);
            BlockProcC3Pn tiler;
            // Layout 1 has 8-bit host samples and layout 3 has 16-bit ones. Four planes are
            // requested although the host has three channels: the tiler fills the first three, and
            // the callback must fill the fourth.
            ASSERT_EQ(tiler.init(code, src.first, src.rowBytes, 4, out.origins.data(), kOverlap, out.step(), s.w, s.h,
                                 kTile, kTile, nullptr, nullptr, nullptr),
                      1);
            // The fourth plane is the caller's: here a copy of the red one.
            const Walked walked = drain(tiler, [](GIMG<float>** planes, int) { copyPlane(planes[0], planes[3]); });
            EXPECT_EQ(walked.tiles, tiler.countX * tiler.countY);
            Mismatches wrong;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int k = 0; k < 4; ++k) {
                        // k % 3 maps the fourth plane back to channel 0, which the callback copied
                        // into it.
                        const int v = static_cast<int>(src.sample(x, y, k % 3));
                        // (v + 0.49) / 256 * 32768 rounds to 128 v + 63; 16-bit
                        // samples come back as they are, up to 32767.
                        const int expected = code == 1 ? 128 * v + 63 : std::min(v, 32767);
                        wrong.check(expected, out.at(k, x, y), walked.faded(y));
                    }
            EXPECT_EQ(wrong.count, 0);
            EXPECT_TRUE(out.paddingIntact());
        }
}

TEST(PlanarTilers, PlanesToPlanesReproducesTheSource) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        Planes in(2, s.w, s.h), out(3, s.w, s.h);
        in.randomise(static_cast<unsigned>(s.w + 7 * s.h), -32768, 32767);
        // Random samples need not contain the extremes, so both ends of the range are planted, in
        // opposite corners of different planes.
        in.at(0, 0, 0) = -32768;
        in.at(1, s.w - 1, s.h - 1) = 32767;
        // A pointer to non-const sample pointers doesn't convert to one to const sample pointers,
        // hence this second list of the same addresses.
        const std::vector<const std::int16_t*> inputs(in.origins.begin(), in.origins.end());
        BlockProcPmPn tiler;
        ASSERT_EQ(tiler.init(2, inputs.data(), in.step(), 3, out.origins.data(), kOverlap, out.step(), s.w, s.h, kTile,
                             kTile, nullptr, nullptr, nullptr),
                  1);
        // Output k is input k % 2; the tile holds the inputs first.
        const Walked walked = drain(tiler, [](GIMG<float>** planes, int) {
            // Indices 0 and 1 are the inputs and 2 to 4 the outputs, so output 2 receives input 0
            // again. Every output must be written in full, because the tiler doesn't fill it from
            // the inputs.
            for (int k = 0; k < 3; ++k) copyPlane(planes[k % 2], planes[2 + k]);
        });
        Mismatches wrong;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                for (int k = 0; k < 3; ++k) wrong.check(in.at(k % 2, x, y), out.at(k, x, y), walked.faded(y));
        EXPECT_EQ(wrong.count, 0);
        EXPECT_EQ(out.at(0, 0, 0), -32768) << "-1.0 returns as -32768";
        EXPECT_TRUE(out.paddingIntact());
    }
}

TEST(PlanarTilers, PlanesToHostReproducesTheSource) {
    for (int code : {1, 3})
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << code);
            // 8-bit host samples v stand as 128 v in the planes (v / 256 in
            // the tile); 16-bit samples as themselves.
            Planes in(4, s.w, s.h);
            // The upper bounds keep the later steps exact: 255 * 128 = 32640 still fits a signed
            // 16-bit sample. Negative values are left out because these host samples run upwards
            // from 0.
            in.randomise(static_cast<unsigned>(3 * s.w + s.h + code), 0, code == 1 ? 255 : 32767);
            if (code == 1)
                for (std::int16_t& v : in.samples)
                    if (v != Planes::kPad) v = static_cast<std::int16_t>(v * 128);
            const std::vector<const std::int16_t*> inputs(in.origins.begin(), in.origins.end());
            Host dst(code, s.w, s.h);
            BlockProcPnC3 tiler;
            ASSERT_EQ(tiler.init(4, inputs.data(), in.step(), code, dst.first, kOverlap, dst.rowBytes, s.w, s.h, kTile,
                                 kTile, nullptr, nullptr, nullptr),
                      1);
            // The callback does nothing: the tile's first three planes go to the host as they were
            // loaded, and the fourth input has no place in the output.
            const Walked walked = drain(tiler, [](GIMG<float>**, int) {});
            Mismatches wrong;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int v = in.at(k, x, y);
                        wrong.check(code == 1 ? v / 128 : v, static_cast<int>(dst.sample(x, y, k)), walked.faded(y));
                    }
            EXPECT_EQ(wrong.count, 0);
            // Points just past the last sample of the bottom row, where a tiler that writes whole
            // blocks would overrun first.
            const std::uint8_t* pad = dst.first + static_cast<std::ptrdiff_t>(s.h - 1) * dst.rowBytes + s.w * 3 * dst.sampleBytes();
            EXPECT_EQ(pad[0], 0xA5) << "row padding";
        }
}

TEST(PlanarTilers, SampleScaling) {
    // 8-bit host 0 and 255 become 63 and 32703; a 16-bit 32768 saturates.
    Host host8(1, 2, 1), host16(3, 1, 1);
    for (int k = 0; k < 3; ++k) {
        host8.setSample(0, 0, k, 0);
        host8.setSample(1, 0, k, 255);
        host16.setSample(0, 0, k, 32768);
    }
    Planes out8(3, 2, 1), out16(3, 1, 1);
    BlockProcC3Pn toPlanes;
    ASSERT_EQ(toPlanes.init(1, host8.first, host8.rowBytes, 3, out8.origins.data(), kOverlap, out8.step(), 2, 1, kTile,
                            kTile, nullptr, nullptr, nullptr),
              1);
    drain(toPlanes, [](GIMG<float>**, int) {});
    // The same tiler can be set up again, with another layout and size, once drain has released
    // its buffers.
    ASSERT_EQ(toPlanes.init(3, host16.first, host16.rowBytes, 3, out16.origins.data(), kOverlap, out16.step(), 1, 1,
                            kTile, kTile, nullptr, nullptr, nullptr),
              1);
    drain(toPlanes, [](GIMG<float>**, int) {});
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out8.at(k, 0, 0), 63);
        EXPECT_EQ(out8.at(k, 1, 0), 32703);
        EXPECT_EQ(out16.at(k, 0, 0), 32767);
    }

    // A 16-bit plane enters the tile as s / 32768; 1.0 leaves as 32767.
    Planes in(1, 2, 1), out(1, 2, 1);
    in.at(0, 0, 0) = -32768;
    in.at(0, 1, 0) = 32767;
    const std::int16_t* input = in.origins[0];
    BlockProcPmPn tiler;
    ASSERT_EQ(tiler.init(1, &input, in.step(), 1, out.origins.data(), kOverlap, out.step(), 2, 1, kTile, kTile, nullptr,
                         nullptr, nullptr),
              1);
    // With one input, index 0 is the input plane and index 1 the output. The image is 2 samples
    // wide but the tile is wider, so column 5 holds a repeat of column 1. The values written scale
    // to 32768 and -65536 and must saturate rather than wrap.
    drain(tiler, [](GIMG<float>** planes, int) {
        EXPECT_EQ(planes[0]->row(0)[0], -1.0f);
        EXPECT_EQ(planes[0]->row(0)[1], 32767.0f / 32768.0f);
        EXPECT_EQ(planes[0]->row(0)[5], planes[0]->row(0)[1]) << "the last column repeats";
        planes[1]->row(0)[0] = 1.0f;
        planes[1]->row(0)[1] = -2.0f;
    });
    EXPECT_EQ(out.at(0, 0, 0), 32767);
    EXPECT_EQ(out.at(0, 1, 0), -32768);
}

// 61 x 61 samples with tiles of 30 and no overlap fraction: two tiles a side
// at 0 and 29 sharing three columns and three rows, faded with the fixed
// weights 0.25, 0.5, 0.75. Every tile but the first is painted -21.
TEST(PlanarTilers, OverlapsFadeInFloatAlongBandsAndTruncatedBetweenThem) {
    Planes out(1, 61, 61);
    BlockProcPmPn tiler;
    // No inputs are given, so the null list is acceptable and the output plane stands at index 0.
    // That leaves the painted values as the only thing that is blended.
    ASSERT_EQ(tiler.init(0, nullptr, 0, 1, out.origins.data(), 0.0f, out.step(), 61, 61, 30, 30, nullptr, nullptr,
                         nullptr),
              1);
    // The requested 30 becomes 32, which puts the second tile at 61 - 32 = 29 and makes columns
    // 29, 30 and 31 the shared ones.
    ASSERT_EQ(tiler.blockW, 32);
    const Walked walked = drain(tiler, [](GIMG<float>** planes, int index) {
        // The output tile keeps what the previous tile left, in output units.
        if (index == 2) {
            EXPECT_EQ(planes[0]->row(0)[10], -21.0f);
        }
        const float v = index == 0 ? 0.0f : -21.0f / 32768.0f;
        for (int y = 0; y < planes[0]->height; ++y)
            for (int x = 0; x < planes[0]->width; ++x) planes[0]->row(y)[x] = v;
    });
    ASSERT_EQ(walked.tiles, 4);
    // Along the band: -5.25, -10.5, -15.75 rounded to nearest (halves to even).
    const int across[] = {0, -5, -10, -16, -21};
    // Row 0 lies outside the fade between bands, so only the fade along the band acts here.
    // Columns 28 and 32 belong to one tile each and frame the three blended ones.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.at(0, 28 + i, 0), across[i]) << "column " << 28 + i;
    // Between bands the same values truncate toward zero.
    const int down[] = {0, -5, -10, -15, -21};
    // Column 0 isolates the other fade in the same way. The two roundings part at -15.75, which
    // gives -16 along the band and -15 here.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.at(0, 0, 28 + i), down[i]) << "row " << 28 + i;
    EXPECT_EQ(out.at(0, 60, 60), -21);
}

TEST(PlanarTilers, BandBuffersComeThroughTheCallbacks) {
    Host src(3, 300, 120);
    src.randomise(5);
    Planes planes(5, 300, 120);
    const std::vector<const std::int16_t*> inputs(planes.origins.begin(), planes.origins.end());
    BandCallbacks c;
    {
        BlockProcC3Pn tiler;
        ASSERT_EQ(tiler.init(3, src.first, src.rowBytes, 5, planes.origins.data(), kOverlap, planes.step(), 300, 120,
                             100, 100, BandCallbacks::alloc, BandCallbacks::release, &c),
                  1);
        EXPECT_EQ(tiler.stripRowBytes, 608) << "600 bytes rounded up to 16";
        EXPECT_EQ(c.allocations, 5) << "one band a plane";
        // The request covers one row more than the tile height, plus one byte.
        EXPECT_EQ(c.lastSize, 608u * (tiler.blockH + 1) + 1);
        drain(tiler, [](GIMG<float>**, int) {});
        EXPECT_EQ(c.frees, 5);
    }
    {
        c = BandCallbacks{};
        BlockProcPmPn tiler;
        // The inputs are planes 0 to 2 and the outputs planes 3 and 4. Only outputs get a band,
        // hence two allocations, and release frees them even though no tile was taken.
        ASSERT_EQ(tiler.init(3, inputs.data(), planes.step(), 2, planes.origins.data() + 3, kOverlap, planes.step(), 300,
                             120, 100, 100, BandCallbacks::alloc, BandCallbacks::release, &c),
                  1);
        EXPECT_EQ(tiler.stripRowBytes, 608);
        EXPECT_EQ(c.allocations, 2);
        tiler.release();
        EXPECT_EQ(c.frees, 2);
    }
    for (int code : {1, 3}) {
        c = BandCallbacks{};
        // The refusal applies to the 16-bit layout only. init must still succeed then, with a
        // buffer from elsewhere that is not handed to the host's release callback. The size is
        // recorded before the refusal, so it can be checked in both cases.
        c.refuse = code == 3;
        Host dst(code, 301, 120);
        BlockProcPnC3 tiler;
        ASSERT_EQ(tiler.init(3, inputs.data(), planes.step(), code, dst.first, kOverlap, dst.rowBytes, 301, 120, 100,
                             100, BandCallbacks::alloc, BandCallbacks::release, &c),
                  1);
        const std::uint64_t rowBytes = code == 1 ? 912 : 1808;  // 903 and 1806 rounded up to 16
        EXPECT_EQ(tiler.stripRowBytes, static_cast<int>(rowBytes));
        EXPECT_EQ(c.lastSize, rowBytes * (tiler.blockH + 1) + 1);
        EXPECT_EQ(tiler.strip->fromCallback != 0, code == 1) << "a refused callback falls back";
        tiler.release();
        EXPECT_EQ(c.frees, code == 1 ? 1 : 0);
    }

    // A band row beyond 32-bit steps is refused before anything is made.
    c = BandCallbacks{};
    BlockProcC3Pn huge;
    // A row of 1200000000 samples of 2 bytes takes 2.4 billion bytes, above the 32-bit maximum of
    // 2147483647. A recorded size of 0 shows that the callback was never asked, and after the
    // failed init getBlock has no tile to give.
    EXPECT_EQ(huge.init(1, src.first, 1, 3, planes.origins.data(), kOverlap, 1, 1200000000, 1, 1280, 1280,
                        BandCallbacks::alloc, BandCallbacks::release, &c),
              0);
    EXPECT_EQ(c.lastSize, 0u);
    EXPECT_EQ(huge.getBlock(), nullptr);
}

TEST(PlanarTilers, DamagedGuardsAreReportedAtRelease) {
    Host src(1, 40, 30);
    Planes planes(6, 40, 30);
    // Turns the int thrown by release into a return value, with 0 standing for a release that
    // found no damage.
    const auto raised = [](auto& tiler) {
        try {
            tiler.release();
        } catch (int e) {
            return e;
        }
        return 0;
    };
    const auto make = [&](BlockProcC3Pn& t) {
        return t.init(1, src.first, src.rowBytes, 6, planes.origins.data(), kOverlap, planes.step(), 40, 30, kTile,
                      kTile, nullptr, nullptr, nullptr);
    };
    {
        BlockProcC3Pn tiler;
        ASSERT_EQ(make(tiler), 1);
        // Overwrites the byte right behind the strip's size, as a write one too far would. The
        // fifth strip is used, so the check has to go beyond the first.
        tiler.strips[4]->data[tiler.strips[4]->size] = 'x';
        EXPECT_EQ(raised(tiler), kErrStripGuard);
    }  // the destructor frees what the failed release left
    {
        BlockProcC3Pn tiler;
        ASSERT_EQ(make(tiler), 1);
        // Row blockH is the one after the last usable row of the tile, and changing a single float
        // there has to be noticed. The last plane is chosen so that the check must cover all six.
        tiler.planes[5]->row(tiler.blockH)[1] = 0.0f;
        EXPECT_EQ(raised(tiler), kErrGuardRow);
    }
    {
        // A second init releases the first one's buffers with the same checks.
        BlockProcC3Pn tiler;
        ASSERT_EQ(make(tiler), 1);
        tiler.strips[0]->data[tiler.strips[0]->size] = 0;
        int code = 0;
        try {
            // The damage was done to the buffers of the first init, so the throw comes from their
            // release inside the second call.
            make(tiler);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, kErrStripGuard);
    }
    {
        const std::vector<const std::int16_t*> inputs(planes.origins.begin(), planes.origins.end());
        BlockProcPnC3 tiler;
        ASSERT_EQ(tiler.init(6, inputs.data(), planes.step(), 1, src.first, kOverlap, src.rowBytes, 40, 30, kTile,
                             kTile, nullptr, nullptr, nullptr),
                  1);
        tiler.strip->data[tiler.strip->size] = 0;
        EXPECT_EQ(raised(tiler), kErrStripGuard);
    }
}

TEST(PlanarTilers, CountsBeyondTheirRoomAreRefused) {
    Host src(1, 40, 30);
    // Seven planes exist so that even the refused count of 7 comes with valid pointers, and the
    // refusal can rest on the count alone.
    Planes planes(7, 40, 30);
    const std::vector<const std::int16_t*> inputs(planes.origins.begin(), planes.origins.end());
    // Each call gets a tiler of its own, so one result can't affect the next, and its destructor
    // frees the buffers without an explicit release.
    const auto c3pn = [&](int count) {
        BlockProcC3Pn t;
        return t.init(1, src.first, src.rowBytes, count, planes.origins.data(), kOverlap, planes.step(), 40, 30, kTile,
                      kTile, nullptr, nullptr, nullptr);
    };
    const auto pmpn = [&](int in, int out) {
        BlockProcPmPn t;
        return t.init(in, inputs.data(), planes.step(), out, planes.origins.data(), kOverlap, planes.step(), 40, 30,
                      kTile, kTile, nullptr, nullptr, nullptr);
    };
    const auto pnc3 = [&](int count) {
        BlockProcPnC3 t;
        return t.init(count, inputs.data(), planes.step(), 1, src.first, kOverlap, src.rowBytes, 40, 30, kTile, kTile,
                      nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(c3pn(2), 0);
    EXPECT_EQ(c3pn(3), 1);
    EXPECT_EQ(c3pn(6), 1);
    EXPECT_EQ(c3pn(7), 0);
    // Zero inputs are allowed, since a callback can paint the outputs by itself, but zero outputs
    // are not. Six is the limit for each side separately: six of both are accepted together.
    EXPECT_EQ(pmpn(0, 1), 1);
    EXPECT_EQ(pmpn(6, 6), 1);
    EXPECT_EQ(pmpn(-1, 1), 0);
    EXPECT_EQ(pmpn(7, 1), 0);
    EXPECT_EQ(pmpn(1, 0), 0);
    EXPECT_EQ(pmpn(1, 7), 0);
    EXPECT_EQ(pnc3(2), 0);
    EXPECT_EQ(pnc3(7), 0);

    // A layout the host side cannot write: tiles are handed out, none taken.
    BlockProcPnC3 tiler;
    // The unknown layout 5 does not fail init; it shows only when a finished tile is given back,
    // where setBlock returns 0. The release that follows must still pass the guard checks.
    ASSERT_EQ(tiler.init(3, inputs.data(), planes.step(), 5, src.first, kOverlap, src.rowBytes, 40, 30, kTile, kTile,
                         nullptr, nullptr, nullptr),
              1);
    ASSERT_NE(tiler.getBlock(), nullptr);
    EXPECT_EQ(tiler.setBlock(), 0);
    tiler.release();
}

}  // namespace
