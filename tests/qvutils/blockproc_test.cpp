// The interleaved-host tiler: reproduction, cross-fades, band buffers and
// guards.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "prim/parallel.h"
#include "qvutils/blockproc.h"
#include "band_callbacks.h"
#include "host_image.h"
#include "qvutils/errors.h"

using namespace qv;

namespace {

// The host's full scale of 16-bit samples: what an unchanged tile gives back.
constexpr unsigned kFullScale16 = 32768;

// The tile size the effect asks for: 1280 on the long side, aspect
// clamped to 1:2 .. 2:1.
std::pair<int, int> effectTile(int w, int h) {
    // The quotient is height over width: 3000x1000 gives 0.33, raised to 0.5, so the tile is
    // 1280x640; 1000x3000 gives 3, lowered to 2, so it is 640x1280. Fractions of a pixel are
    // dropped.
    const float aspect = std::clamp(static_cast<float>(h) / static_cast<float>(w), 0.5f, 2.0f);
    if (aspect > 1) return {static_cast<int>(1280 / aspect), 1280};
    return {1280, static_cast<int>(1280 * aspect)};
}

// What one pass over an image leaves for the checks. Origins are in the order the tiles were
// handed out, so an entry's place is also the index its process call received.
struct Walked {
    std::vector<std::pair<int, int>> origins;
    std::vector<std::pair<int, int>> fadedRows;  // [from, to) cross-faded between bands
};

using Process = std::function<void(GIMG<float>** planes, int index)>;

// Takes one image through the whole cycle: init, then getBlock, process and setBlock for each tile
// until getBlock returns null, then release. dst may be the same host as src, which is how the
// in-place test runs. Failures use EXPECT because gtest's ASSERT macros need a function returning
// void.
Walked runTiler(const Host& src, Host* dst, int tileW, int tileH, const Process& process = nullptr,
                float windowAlpha = -0.05f) {
    BlockProcC3P3 tiler(1);
    tiler.windowAlpha = windowAlpha;
    EXPECT_EQ(tiler.init(src.code, src.first, src.rowBytes, dst->first, dst->rowBytes, 0.4f, src.w, src.h, tileW,
                         tileH, nullptr, nullptr, nullptr),
              1);
    Walked walked;
    while (GIMG<float>** planes = tiler.getBlock()) {
        // Recorded once per band, at its leftmost tile, and before setBlock, while x, y and
        // prevBandBottom still describe the tile in hand. The rows from y up to the previous
        // band's bottom belong to both bands. The first band has nothing above it and adds no
        // entry.
        if (tiler.x == 0 && tiler.prevBandBottom > tiler.y) walked.fadedRows.push_back({tiler.y, tiler.prevBandBottom});
        // An empty function leaves the tile unchanged. The index is the number of tiles already
        // recorded, so this must run before the push below for the first tile to get 0.
        if (process) process(planes, static_cast<int>(walked.origins.size()));
        walked.origins.push_back({tiler.x, tiler.y});
        EXPECT_EQ(tiler.setBlock(), 1);
    }
    // Called explicitly rather than left to the destructor: release throws an int when a guard is
    // damaged, and that exception then fails the calling test.
    tiler.release();
    return walked;
}

// Ranges are half-open: with {152, 848}, row 152 counts as faded and row 848 does not.
bool faded(const Walked& w, int y) {
    for (const auto& [from, to] : w.fadedRows)
        if (y >= from && y < to) return true;
    return false;
}

TEST(BlockProc, UnchangedTilesReproduceTheSource) {
    struct Shape { int w, h; };
    const Shape shapes[] = {{1, 1}, {7, 5}, {1280, 1280}, {1281, 700}, {3000, 1000}, {1000, 3000}};
    for (int code : {1, 3})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << code);
            Host src(code, s.w, s.h), dst(code, s.w, s.h);
            // Samples are capped at the full scale because results above it are clipped; a larger
            // 16-bit input could not come back unchanged.
            src.randomise(static_cast<unsigned>(s.w * 7 + s.h + code), kFullScale16);
            const auto [tileW, tileH] = effectTile(s.w, s.h);
            const Walked walked = runTiler(src, &dst, tileW, tileH);
            int exact = 0, lowered = 0, wrong = 0;
            for (int y = 0; y < s.h; ++y) {
                const bool fade = faded(walked, y);
                for (int x = 0; x < s.w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        // A sample may come back one lower only in rows where two bands are
                        // blended, since that blend truncates. Everywhere else, including columns
                        // shared by neighbouring tiles, it must be exact.
                        const int d = static_cast<int>(dst.sample(x, y, k)) - static_cast<int>(src.sample(x, y, k));
                        if (d == 0) ++exact;
                        else if (d == -1 && fade) ++lowered;
                        else ++wrong;
                    }
                // The ten bytes after the row's last sample must still hold the 0xA5 filler, which
                // shows that no tile wrote past the image's right edge.
                const std::uint8_t* pad = dst.first + static_cast<std::ptrdiff_t>(y) * dst.rowBytes + s.w * 3 * dst.sampleBytes();
                ASSERT_TRUE(std::all_of(pad, pad + 10, [](std::uint8_t b) { return b == 0xA5; })) << "row padding " << y;
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(exact, 0);
            // The requested tile is 1280x640. Eight tiles in two bands make four across. The
            // second band starts at 152 and the first ends at 848, so both are 848 rows high and
            // the second finishes exactly at row 1000.
            if (s.w == 3000) {
                EXPECT_EQ(walked.origins.size(), 8u);
                EXPECT_EQ(walked.fadedRows, (std::vector<std::pair<int, int>>{{152, 848}}));
            }
        }
}

TEST(BlockProc, GridOfTheTiler) {
    // 2000 at 1280 with overlap 0.4: two tiles of 1680, at 0 and 320, both ways.
    {
        // Eight bytes can stand for the whole image because only init, nextBlock and release are
        // called here, and these touch no pixels. A getBlock on this tiler would read far past the
        // array.
        std::uint8_t dummy[8] = {};
        BlockProcC3P3 square(1);
        ASSERT_EQ(square.init(1, dummy, 6000, dummy, 6000, 0.4f, 2000, 2000, 1280, 1280, nullptr, nullptr, nullptr), 1);
        // init already stands on the first tile, so its origin is taken before the first
        // nextBlock; otherwise {0, 0} would be missing.
        std::vector<std::pair<int, int>> origins = {{square.x, square.y}};
        while (square.nextBlock()) origins.push_back({square.x, square.y});
        EXPECT_EQ(origins, (std::vector<std::pair<int, int>>{{0, 0}, {320, 0}, {0, 320}, {320, 320}}));
        EXPECT_EQ(square.countX * square.countY, 4);
        EXPECT_EQ(square.blockH, 1680);
        square.release();
    }
    Host img(1, 2000, 900);
    BlockProcC3P3 tiler(1);
    ASSERT_EQ(tiler.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 2000, 900, 1280, 1280, nullptr,
                         nullptr, nullptr),
              1);
    EXPECT_EQ(tiler.countX, 2);
    EXPECT_EQ(tiler.blockW, 1680);
    // The step is the tile less its 0.4 overlap: 1680 x 0.6 = 1008. A second tile at 1008 would
    // end at 2688, past the 2000 columns, so the walk pulls it back to 2000 - 1680 = 320.
    EXPECT_EQ(tiler.stepX, 1008);
    EXPECT_EQ(tiler.countY, 1);
    // A tile can be taller than the image: 912 rows for 900. Process code therefore sees rows that
    // have no counterpart in the host.
    EXPECT_EQ(tiler.blockH, 912);
    EXPECT_EQ(tiler.planes[0]->width, 1680);
    EXPECT_EQ(tiler.planes[2]->height, 912);
    // Until a tile is set, getBlock hands out the first tile again.
    ASSERT_NE(tiler.getBlock(), nullptr);
    const float first = tiler.planes[1]->row(3)[5];
    ASSERT_NE(tiler.getBlock(), nullptr);
    EXPECT_EQ(tiler.x, 0);
    EXPECT_EQ(tiler.planes[1]->row(3)[5], first);
    tiler.release();
}

// Each tile is set to one value; the cross-faded stretch shows the ramp.
TEST(BlockProc, OverlapsAreCrossFaded) {
    // Two tiles of 144 across 160 columns, at 0 and 16: 128 shared columns.
    const auto paint = [](GIMG<float>** planes, int index) {
        // The first tile becomes 0 and later ones 254/256, which is stored as 254 in 8 bits. Over
        // 128 shared columns there are 127 steps, so a straight ramp rises by exactly 2 per
        // column.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < planes[k]->height; ++y)
                std::fill_n(planes[k]->row(y), planes[k]->width, index == 0 ? 0.0f : 254.0f / 256.0f);
    };
    Host wide(1, 160, 8), wideOut(1, 160, 8);
    // A windowAlpha of 0 makes the ramp linear, so exact values can be checked. The source's
    // content is irrelevant, as paint overwrites every plane.
    const Walked across = runTiler(wide, &wideOut, 100, 100, paint, 0.0f);
    ASSERT_EQ(across.origins, (std::vector<std::pair<int, int>>{{0, 0}, {16, 0}}));
    for (int x = 0; x < 160; ++x) {
        // Column 16 is still all old tile (0), column 20 gives 8, and column 143 reaches 254, the
        // new tile alone.
        const unsigned expected = x < 16 ? 0 : x < 144 ? 2 * (x - 16) : 254;
        for (int y : {0, 7}) ASSERT_EQ(wideOut.sample(x, y, 1), expected) << x;
    }

    // The same down the image: between bands the fade truncates.
    Host tall(1, 8, 160), tallOut(1, 8, 160);
    const Walked down = runTiler(tall, &tallOut, 100, 100, paint, 0.0f);
    ASSERT_EQ(down.fadedRows, (std::vector<std::pair<int, int>>{{16, 144}}));
    for (int y = 0; y < 160; ++y) {
        const int expected = y < 16 ? 0 : y < 144 ? 2 * (y - 16) : 254;
        const int got = static_cast<int>(tallOut.sample(3, y, 2));
        // Row 80, for example, may read 128 or 127. Outside the shared rows no such allowance is
        // made.
        ASSERT_TRUE(got == expected || (got == expected - 1 && y >= 16 && y < 144)) << y << ": " << got;
    }

    // The default ramp rises in an S from the old tile to the new one.
    Host sOut(1, 160, 8);
    runTiler(wide, &sOut, 100, 100, paint);
    EXPECT_EQ(sOut.sample(16, 0, 0), 0u);
    EXPECT_EQ(sOut.sample(143, 0, 0), 254u);
    // The linear ramp would give 2 x 4 = 8 at column 20; an S starts more slowly and must stay
    // below that.
    EXPECT_LT(sOut.sample(20, 0, 0), 2u * 4u);
    for (int x = 17; x < 160; ++x) ASSERT_GE(sOut.sample(x, 4, 0), sOut.sample(x - 1, 4, 0)) << x;
}

TEST(BlockProc, ThreadCountDoesNotChangeTheResult) {
    Host src(3, 1000, 700);
    src.randomise(21);
    // The gain differs by tile and by plane, so tiles taken in another order or planes mixed up
    // would change the bytes.
    const auto darken = [](GIMG<float>** planes, int index) {
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < planes[k]->height; ++y)
                for (int x = 0; x < planes[k]->width; ++x) planes[k]->row(y)[x] *= 0.75f + 0.01f * static_cast<float>(index + k);
    };
    std::vector<std::vector<std::uint8_t>> results;
    for (int threads : {1, 8}) {
        prim::ThreadCountScope scope(threads);
        Host dst(3, 1000, 700);
        const Walked walked = runTiler(src, &dst, 300, 300, darken);
        // More than one faded stretch means at least three bands, so a middle band is blended both
        // with the one above and the one below.
        EXPECT_GT(walked.fadedRows.size(), 1u);
        results.push_back(dst.bytes);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

// In place, a band must not read rows that the band before it has already
// replaced: in the first shape the third band still reads rows of the first;
// the last one has two bands by the two-tile rule.
TEST(BlockProc, InPlaceGivesTheBytesOfASeparateDestination) {
    struct Shape { int w, h, tileW, tileH; };
    const Shape shapes[] = {{60, 200, 100, 100}, {300, 260, 100, 100}, {90, 400, 100, 240}};
    const auto reshape = [](GIMG<float>** planes, int index) {
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < planes[k]->height; ++y)
                for (int x = 0; x < planes[k]->width; ++x) {
                    float& v = planes[k]->row(y)[x];
                    // Squaring makes the processing visible when applied twice: a band that read
                    // rows already replaced would differ from the run with a separate destination.
                    v = v * v * (1.2f + 0.05f * static_cast<float>((index + k) % 3));
                }
    };
    for (int code : {1, 3})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << code);
            Host src(code, s.w, s.h), apart(code, s.w, s.h);
            src.randomise(static_cast<unsigned>(s.w + s.h * 3 + code));
            const Walked separate = runTiler(src, &apart, s.tileW, s.tileH, reshape);
            // Without overlapping bands no row would be read twice, and the in-place comparison
            // would prove nothing.
            ASSERT_FALSE(separate.fadedRows.empty());
            Host inPlace = src;
            // The copy has to point at its own bytes; a pointer taken over from src would send the
            // in-place run into src's buffer.
            inPlace.first = inPlace.bytes.data();
            runTiler(inPlace, &inPlace, s.tileW, s.tileH, reshape);
            EXPECT_TRUE(inPlace.bytes == apart.bytes);
        }
}

TEST(BlockProc, SixteenBitResultsStayWithinTheHostsFullScale) {
    Host src(3, 300, 200), dst(3, 300, 200);
    src.randomise(5);  // samples up to 65535 on the way in
    const auto brighten = [](GIMG<float>** planes, int) {
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < planes[k]->height; ++y)
                for (int x = 0; x < planes[k]->width; ++x) planes[k]->row(y)[x] *= 1.5f;
    };
    runTiler(src, &dst, 100, 100, brighten);
    unsigned highest = 0;
    for (int y = 0; y < dst.h; ++y)
        for (int x = 0; x < dst.w; ++x)
            for (int k = 0; k < 3; ++k) highest = std::max(highest, dst.sample(x, y, k));
    // Equality checks both sides: nothing exceeds the full scale, and some samples do reach it. An
    // input of 30000 would become 45000 and is held at 32768.
    EXPECT_EQ(highest, 32768u);
}

TEST(BlockProc, TheBandBufferComesThroughTheCallbacks) {
    Host src(3, 300, 120), dst(3, 300, 120);
    src.randomise(9, kFullScale16);
    for (bool refuse : {false, true}) {
        BandCallbacks c;
        c.refuse = refuse;
        BlockProcC3P3 tiler(1);
        ASSERT_EQ(tiler.init(3, src.first, src.rowBytes, dst.first, dst.rowBytes, 0.4f, 300, 120, 100, 100,
                             BandCallbacks::alloc, BandCallbacks::release, &c),
                  1);
        // A row is 300 pixels x 3 channels x 2 bytes = 1800.
        EXPECT_EQ(tiler.stripRowBytes, 1808);  // 1800 rounded down to 8, plus 8
        // The buffer has one row more than the tile is high, plus a single byte at the end for the
        // guard.
        EXPECT_EQ(c.lastSize, 1808u * (tiler.blockH + 1) + 1);
        // A refused request does not fail init; the tiler falls back to memory of its own. This is
        // read before release, which gives the buffer up.
        EXPECT_EQ(tiler.strip->fromCallback != 0, !refuse);
        while (tiler.getBlock()) tiler.setBlock();
        tiler.release();
        // The buffer goes back through the callback exactly once, and never when the callback did
        // not supply it.
        EXPECT_EQ(c.frees, refuse ? 0 : 1);
        EXPECT_EQ(dst.sample(299, 119, 2), src.sample(299, 119, 2));
    }

    // The size of a 30000 x 20000 16-bit image's band, in 64 bits.
    BandCallbacks c;
    c.refuse = true;
    BlockProcC3P3 tiler(1);
    std::uint8_t dummy[8] = {};
    const auto [tileW, tileH] = effectTile(30000, 20000);
    ASSERT_EQ(tiler.init(3, dummy, 180000, dummy, 180000, 0.4f, 30000, 20000, tileW, tileH, BandCallbacks::alloc,
                         BandCallbacks::release, &c),
              1);
    // The requested tile is 1280x853, and the 853 rows become 864, a multiple of 16.
    EXPECT_EQ(tiler.blockH, 864);
    EXPECT_EQ(c.lastSize, 180008u * 865u + 1u);
    tiler.release();
}

TEST(BlockProc, DamagedGuardsAreReportedAtRelease) {
    Host img(1, 40, 30);
    // Turns the thrown code into a return value, with 0 meaning that release found both guards
    // intact.
    auto raised = [](BlockProcC3P3& t) {
        try {
            t.release();
        } catch (int e) {
            return e;
        }
        return 0;
    };
    {
        BlockProcC3P3 tiler(1);
        tiler.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr, nullptr,
                   nullptr);
        // The guard byte sits directly behind the usable bytes, at index size.
        tiler.strip->data[tiler.strip->size] = 'x';
        EXPECT_EQ(raised(tiler), kErrStripGuard);
    }  // the destructor frees what the failed release left
    {
        BlockProcC3P3 tiler(1);
        tiler.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr, nullptr,
                   nullptr);
        // Each plane has an extra row below the tile, at index blockH. Writing a single float
        // there is enough to be noticed.
        tiler.planes[1]->row(tiler.blockH)[0] = 0.0f;
        EXPECT_EQ(raised(tiler), kErrGuardRow);
    }
    {
        // A second init releases the first one's buffers with the same checks.
        BlockProcC3P3 tiler(1);
        tiler.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr, nullptr,
                   nullptr);
        tiler.strip->data[tiler.strip->size] = 0;
        int code = 0;
        try {
            tiler.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr, nullptr,
                       nullptr);
        } catch (int e) {
            code = e;
        }
        // The code comes out of init itself, so a caller that reuses a tiler must expect init to
        // throw as well as to return 0.
        EXPECT_EQ(code, kErrStripGuard);
    }
}

TEST(BlockProc, RefusedLayoutsAndModes) {
    Host img(1, 40, 30);
    BlockProcC3P3 planar(1);
    // Layout 5 is accepted by init but has no tiles to walk, so a result of 1 does not promise
    // that getBlock returns planes.
    EXPECT_EQ(planar.init(5, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr,
                          nullptr, nullptr),
              1);
    EXPECT_EQ(planar.getBlock(), nullptr);
    EXPECT_EQ(planar.setBlock(), 0);
    planar.release();
    EXPECT_EQ(planar.getBlock(), nullptr) << "released: nothing to hand out";

    // The constructor's argument decides too: with 0, the interleaved layout 1 that the other
    // tests use is refused.
    BlockProcC3P3 interleaved(0);
    EXPECT_EQ(interleaved.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 40, 30, 1280, 1280, nullptr,
                               nullptr, nullptr),
              0);
    BlockProcC3P3 empty(1);
    EXPECT_EQ(empty.init(1, img.first, img.rowBytes, img.first, img.rowBytes, 0.4f, 0, 30, 1280, 1280, nullptr,
                         nullptr, nullptr),
              0);
}

TEST(BlockProc, AddressesRowsBeyondTwoGigabytes) {
    // One pixel a row, 200000 bytes from row to row: the last rows lie more
    // than 2^31 bytes past the first. Only the touched pages become memory.
    const int h = 11000, rowBytes = 200000;
    // Widened before multiplying: 200000 x 11000 is 2200000000, more than a 32-bit int holds. The
    // row offsets below are widened for the same reason.
    const std::size_t span = static_cast<std::size_t>(rowBytes) * h;
    auto map = [&] {
        void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null, so it is converted for the plain
        // pointer test below.
        return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    };
    std::uint8_t* src = map();
    std::uint8_t* dst = map();
    if (!src || !dst) GTEST_SKIP() << "no address space for the test";
    auto at = [&](std::uint8_t* base, int y) { return reinterpret_cast<std::uint16_t*>(base + static_cast<std::ptrdiff_t>(y) * rowBytes); };
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < 3; ++k) at(src, y)[k] = static_cast<std::uint16_t>((y * 7 + k * 1000) % (kFullScale16 + 1));
    BlockProcC3P3 tiler(1);
    ASSERT_EQ(tiler.init(3, src, rowBytes, dst, rowBytes, 0.4f, 1, h, 640, 1280, nullptr, nullptr, nullptr), 1);
    while (tiler.getBlock()) tiler.setBlock();
    tiler.release();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < 3; ++k) {
            const int d = at(dst, y)[k] - at(src, y)[k];
            // The faded rows are not recorded here, so one step lower is accepted in any row; a
            // wrongly addressed row would be off by more or stay zero.
            wrong += d != 0 && d != -1;
        }
    EXPECT_EQ(wrong, 0);
    // The last row starts 2199800000 bytes in, beyond 2^31. No later band blends over it, so it
    // must match exactly.
    EXPECT_EQ(at(dst, h - 1)[2], at(src, h - 1)[2]);
    munmap(src, span);
    munmap(dst, span);
}

}  // namespace
