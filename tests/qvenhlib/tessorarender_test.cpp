// The effect over whole host images: the record checks, tile sizes, scaled
// arguments, progress and cancellation, failures turned into results, and
// the in-place rendering in one piece and in feathered tiles. A stand-in
// for the per-tile effect shows what the renderings do around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "qvenhlib/tessorarender.h"

using namespace qv;

namespace {

// The callbacks reach this through their user pointer, so each rendering can have counters of its
// own.
struct Calls {
    std::vector<int> progress;
    int stopAt = 0;  // report number (from 1) that answers 0
    int allocs = 0, frees = 0;
};

// Records the report before comparing, so the count starts at 1 and a stopAt of 0 matches no
// report. The total is not stored, only required to be a multiple of 1000.
int progressProc(int done, int total, void* user) {
    auto* c = static_cast<Calls*>(user);
    c->progress.push_back(done);
    EXPECT_EQ(total % 1000, 0);
    return static_cast<int>(c->progress.size()) == c->stopAt ? 0 : 1;
}
void* allocProc(std::uint64_t size, void* user) {
    ++static_cast<Calls*>(user)->allocs;
    return std::malloc(size);
}
void freeProc(void* block, void* user) {
    ++static_cast<Calls*>(user)->frees;
    std::free(block);
}

// Each row ends in 5 spare bytes, so 40 pixels of 3 bytes take 125. Code that assumes tightly
// packed rows reads shifted pixels from the second row on.
struct Image {
    int w, h, rowBytes;
    std::vector<std::uint8_t> bytes;
    // Members are initialised in the order of declaration, and the size of bytes uses rowBytes, so
    // rowBytes has to stay declared before it.
    Image(int w, int h, int bytesPerSample = 1)
        : w(w), h(h), rowBytes(w * 3 * bytesPerSample + 5), bytes(static_cast<std::size_t>(rowBytes) * h) {
        // Fills the spare bytes as well. The i / 97 term shifts the sequence slowly: byte 96 is
        // 672 % 251 = 170 and byte 97 is 680 % 251 = 178.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 97) % 251);
    }
};

// The record only points into the two images and the counters, so all three must outlive it.
// Fields not set here, scale among them, keep the values that HostImageIO gives them.
HostImageIO record(Image& src, Image& dst, Calls* calls, int type = 1) {
    HostImageIO io;
    io.type = type;
    io.src = src.bytes.data();
    io.srcRowBytes = src.rowBytes;
    io.dst = dst.bytes.data();
    io.dstRowBytes = dst.rowBytes;
    io.width = src.w;
    io.height = src.h;
    io.allocProc = allocProc;
    io.freeProc = freeProc;
    io.progressProc = progressProc;
    io.user = calls;
    return io;
}

const TessoraArgs kArgs{};

TEST(TessoraRender, NominalTileFollowsTheAspectClampedToTwo) {
    struct Case {
        int w, h, tileW, tileH;
    };
    // 3000 x 1000 has the ratio 3, which is clamped to 2 and gives 1280 x 640. 2000 x 1500 is
    // within the limit: 1280 * 1500 / 2000 = 960. The longer side gets 1280 in each case.
    const Case cases[] = {{3000, 1000, 1280, 640}, {1000, 3000, 640, 1280}, {900, 900, 1280, 1280},
                          {2000, 1500, 1280, 960}, {1500, 2000, 960, 1280}, {10, 100000, 640, 1280}};
    for (const Case& c : cases) {
        // Start at 0 so that a size left unwritten cannot pass as a right one.
        int w = 0, h = 0;
        nominalTileSize(c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.tileW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.tileH) << c.w << "x" << c.h;
    }
}

TEST(TessoraRender, ArgumentsAtAReduction) {
    TessoraArgs a{};
    a.tessoraArea = 100;
    a.detailsArea = 40;
    a.removeSmallArea = 8;
    a.edgeArea = 12;
    a.reduceSmallSize = 10;
    a.fattenEdge = 3;
    a.featureBoost = 2;
    // Below 1000 the reduction turns an even mode into the next odd one and keeps the odd ones.
    // Modes from 1000 on stay as they are, even or odd.
    for (auto [mode, at2] : {std::pair{0, 1}, {6, 7}, {2, 3}, {4, 5}, {1, 1}, {7, 7}, {1000, 1000}, {1006, 1006}}) {
        a.edgeMode = mode;
        EXPECT_EQ(argumentsAtScale(a, 2).edgeMode, at2) << mode;
        EXPECT_EQ(argumentsAtScale(a, 1).edgeMode, mode);
    }
    const TessoraArgs s = argumentsAtScale(a, 2);
    // Areas shrink with the square of the reduction: 100 / (2 * 2) = 25. The expected values are
    // exact in binary, so plain equality will do.
    EXPECT_EQ(s.tessoraArea, 25.0f);
    EXPECT_EQ(s.detailsArea, 10.0f);
    EXPECT_EQ(s.removeSmallArea, 2.0f);
    EXPECT_EQ(s.edgeArea, 3.0f);
    // Lengths shrink with the reduction itself: 10 / 2 = 5, and 3 / 2 = 1.5 for the next one.
    EXPECT_EQ(s.reduceSmallSize, 5.0f);
    EXPECT_EQ(s.fattenEdge, 1.5f);
    // A strength has no size in pixels and is not scaled.
    EXPECT_EQ(s.featureBoost, 2.0f);
}

TEST(TessoraRender, InvalidRecordsAreRefusedWithoutAnyCallback) {
    struct Case {
        const char* name;
        // Damages one field of a record that is otherwise valid, so the refusal can only come from
        // that field. The short row has 119 bytes where 40 pixels need 120.
        void (*spoil)(HostImageIO&);
    };
    const Case cases[] = {
        {"no source", [](HostImageIO& io) { io.src = nullptr; }},
        {"no destination", [](HostImageIO& io) { io.dst = nullptr; }},
        {"source rows 0", [](HostImageIO& io) { io.srcRowBytes = 0; }},
        {"destination rows 0", [](HostImageIO& io) { io.dstRowBytes = 0; }},
        {"width 0", [](HostImageIO& io) { io.width = 0; }},
        {"height 0", [](HostImageIO& io) { io.height = 0; }},
        {"scale 0", [](HostImageIO& io) { io.scale = 0; }},
        {"negative width", [](HostImageIO& io) { io.width = -5; }},
        {"negative rows", [](HostImageIO& io) { io.srcRowBytes = -io.srcRowBytes; }},
        {"rows shorter than a row", [](HostImageIO& io) { io.dstRowBytes = 3 * io.width - 1; }},
    };
    Image src(40, 30), dst(40, 30);
    for (const Case& c : cases) {
        Calls calls;
        HostImageIO io = record(src, dst, &calls);
        c.spoil(io);
        int processed = 0;
        EXPECT_EQ(tessoraRenderTiles(&io, kArgs, [&](GIMG<float>**) { ++processed; }), -3) << c.name;
        // The checks have to come before the first report and the first allocation, so a refused
        // caller has nothing to undo.
        EXPECT_TRUE(calls.progress.empty() && calls.allocs == 0 && processed == 0) << c.name;
    }
    EXPECT_EQ(tessoraRenderTiles(nullptr, kArgs), -3);
}

TEST(TessoraRender, ThreeTilesReportAThirdEachAndStopWhenTold) {
    // 2400 x 600: tiles 1280 x 640 nominal, three across, one down.
    Image src(2400, 600), dst(2400, 600);
    Calls calls;
    HostImageIO io = record(src, dst, &calls);
    int processed = 0;
    EXPECT_EQ(tessoraRenderTiles(&io, kArgs, [&](GIMG<float>**) { ++processed; }), 1);
    // Each share is 10000 / 3 cut to 3333, and the shares are added up, so the last report is 9999
    // and not 10000.
    EXPECT_EQ(calls.progress, (std::vector<int>{3333, 6666, 9999}));
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(calls.allocs, 1) << "the band buffer comes from the caller";
    EXPECT_EQ(calls.frees, 1);

    Calls stop;
    // The report comes before the tile's processing: report 1, tile 1, report 2 answered with 0.
    // That leaves one tile processed and the result 0.
    stop.stopAt = 2;
    // The same record is used again with new counters, so the first run does not count towards
    // stopAt.
    io.user = &stop;
    processed = 0;
    EXPECT_EQ(tessoraRenderTiles(&io, kArgs, [&](GIMG<float>**) { ++processed; }), 0);
    EXPECT_EQ(processed, 1);
    // Cancelling must still give back what was allocated up to then.
    EXPECT_EQ(stop.frees, stop.allocs);
}

TEST(TessoraRender, TileGridDoesNotDependOnTheArguments) {
    Image src(2000, 1300), dst(2000, 1300);
    std::vector<std::vector<int>> sizes;
    for (float edgeArea : {0.0f, 100.0f, 1e6f}) {
        TessoraArgs a{};
        a.edgeArea = edgeArea;
        Calls calls;
        HostImageIO io = record(src, dst, &calls);
        std::vector<int> s;
        // Packs both sizes into one number, 1280 x 640 becoming 12800640, so that one vector
        // comparison covers the order, count and size of the tiles.
        tessoraRenderTiles(&io, a, [&](GIMG<float>** p) { s.push_back(p[0]->width * 10000 + p[0]->height); });
        sizes.push_back(s);
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(sizes[0], sizes[2]);
    // Three empty lists would be equal too, so the number of tiles is checked as well.
    EXPECT_EQ(sizes[0].size(), 4u);
}

TEST(TessoraRender, FailuresBecomeResults) {
    Image src(300, 200), dst(300, 200);
    struct Case {
        const char* name;
        TileProcessor process;
        int expected;
    };
    // A thrown code c is returned as c - 1000: 103 gives -897 and 109 gives -891, well apart from
    // the refusals -1 and -3. Exhausted memory has no code and gives -1000. In the first case
    // row(height) lies just below the last image row, and the write there is noticed after the
    // tile returns.
    const Case cases[] = {
        {"a guard row written", [](GIMG<float>** p) { p[1]->row(p[1]->height)[3] = 0.5f; }, 103 - 1000},
        {"an area filter failing", [](GIMG<float>**) { throw 109; }, 109 - 1000},
        {"memory exhausted", [](GIMG<float>**) { throw std::bad_alloc(); }, -1000},
    };
    for (const Case& c : cases) {
        Calls calls;
        HostImageIO io = record(src, dst, &calls);
        EXPECT_EQ(tessoraRenderTiles(&io, kArgs, c.process), c.expected) << c.name;
        EXPECT_EQ(calls.frees, calls.allocs) << c.name << ": the band buffer goes back";
    }
    // Layouts the tiler does not read deliver no tile.
    for (int type : {5, 7, 42}) {
        Calls calls;
        HostImageIO io = record(src, dst, &calls, type);
        EXPECT_EQ(tessoraRenderTiles(&io, kArgs, [](GIMG<float>**) {}), -1) << type;
    }
}

TEST(TessoraRenderInPlace, SmallImagesInOnePieceOfEvenSize) {
    // before is copied from img within the same declaration, ahead of the rendering that
    // overwrites img.
    Image img(1001, 801), before = img;
    Calls calls;
    // The stand-in blackens the tile: the last odd column and row stay.
    EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), 1, img.rowBytes, img.w, img.h, 1, kArgs, nullptr, nullptr,
                                   progressProc, &calls,
                                   [](GIMG<float>** p) {
                                       // Odd sizes are rounded down to even ones, 1001 to 1000 and
                                       // 801 to 800.
                                       EXPECT_EQ(p[0]->width, 1000);
                                       EXPECT_EQ(p[0]->height, 800);
                                       for (int k = 0; k < 3; ++k)
                                           for (int y = 0; y < 800; ++y)
                                               for (int x = 0; x < 1000; ++x) p[k]->row(y)[x] = 0.0f;
                                   }),
              1);
    EXPECT_EQ(calls.progress, (std::vector<int>{100, 300, 900}));
    for (int y = 0; y < 801; ++y)
        for (int x = 0; x < 1001; ++x)
            for (int k = 0; k < 3; ++k) {
                // Steps by rowBytes, as the 5 spare bytes make a row longer than 3 * w.
                const std::size_t i = static_cast<std::size_t>(y) * img.rowBytes + 3 * x + k;
                ASSERT_EQ(img.bytes[i], (x == 1000 || y == 800) ? before.bytes[i] : 0) << x << "," << y;
            }
}

TEST(TessoraRenderInPlace, LargeImagesInFeatheredTilesInsideTheImage) {
    // 1930 x 40: two tiles across; the single tile down would be 48 rows
    // for 40, and is clipped to the image.
    Image img(1930, 40), before = img;
    Calls calls;
    // Filled without a lock, which relies on the tiles being delivered one after another.
    std::vector<int> heights;
    EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), 1, img.rowBytes, img.w, img.h, 1, kArgs, allocProc, freeProc,
                                   progressProc, &calls,
                                   [&](GIMG<float>** p) { heights.push_back(p[0]->height); }),
              1);
    EXPECT_EQ(heights, (std::vector<int>{40, 40}));
    // After the opening 100 the remaining 900 are divided among the tiles: two tiles take 450
    // each.
    EXPECT_EQ(calls.progress, (std::vector<int>{100, 550, 1000}));
    EXPECT_EQ(calls.allocs, 4) << "three colour sums and the weights";
    EXPECT_EQ(calls.frees, 4);
    // Tiles left unchanged come back unchanged: the weights normalise.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 3 * 1930; ++x) {
            // x counts bytes here, not pixels, and stops before the spare bytes at the end of the
            // row.
            const std::size_t i = static_cast<std::size_t>(y) * img.rowBytes + x;
            ASSERT_NEAR(img.bytes[i], before.bytes[i], 1) << x << "," << y;
        }
}

TEST(TessoraRenderInPlace, RefusalsCancellationAndFailures) {
    // As wide as the tiled case above, which makes four allocations, so a count of 0 really shows
    // that the cancellation came first.
    Image wide(1930, 8);
    Calls atOnce;
    atOnce.stopAt = 1;
    EXPECT_EQ(tessoraRenderInPlace(wide.bytes.data(), 1, wide.rowBytes, wide.w, wide.h, 1, kArgs, allocProc,
                                   freeProc, progressProc, &atOnce),
              0);
    EXPECT_EQ(atOnce.allocs, 0) << "cancelled before any allocation";
    Image img(64, 48), before = img;
    // The in-place rendering answers -2 for these layouts, where the tile rendering returns -1 for
    // one it cannot deliver.
    for (int type : {7, 8, 2}) {
        Calls calls;
        EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), type, img.rowBytes, img.w, img.h, 1, kArgs, nullptr,
                                       nullptr, progressProc, &calls),
                  -2)
            << type;
    }
    EXPECT_EQ(img.bytes, before.bytes);
    EXPECT_EQ(tessoraRenderInPlace(nullptr, 1, img.rowBytes, img.w, img.h, 1, kArgs, nullptr, nullptr, nullptr,
                                   nullptr),
              -3);
    // 64 pixels of 3 bytes need 192 bytes, so rows of 10 are too short.
    EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), 1, 10, img.w, img.h, 1, kArgs, nullptr, nullptr, nullptr,
                                   nullptr),
              -3);
    EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), 1, img.rowBytes, img.w, img.h, 0, kArgs, nullptr, nullptr,
                                   nullptr, nullptr),
              -3);
    // The one-piece path has to turn a thrown code into a result just as the tile path does.
    EXPECT_EQ(tessoraRenderInPlace(img.bytes.data(), 1, img.rowBytes, img.w, img.h, 1, kArgs, nullptr, nullptr,
                                   nullptr, nullptr, [](GIMG<float>**) { throw 109; }),
              109 - 1000);
}

}  // namespace
