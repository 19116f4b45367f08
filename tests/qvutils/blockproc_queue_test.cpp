// The block-queue tiler: its grid, the queue under many threads, the merge
// rule, reproduction over many sizes, refusals, and its own lock.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host_image.h"
#include "qvutils/blockproc_queue.h"
#include "qvutils/parallel.h"
#include "qvutils/tiling.h"

using namespace qv;

namespace {

constexpr int kTile = 128, kOverlap = 8, kMargin = 2;

using Positions = std::vector<std::pair<int, int>>;

Positions drainPositions(BlockProcPmPnT& tiler) {
    Positions positions;
    int x, y;
    while (tiler.getABlockLoc(x, y)) positions.push_back({x, y});
    return positions;
}

// Drains the queue on `threads` threads, each with its own block image:
// output k receives input k % inCount after process(block).
template <class Process>
void drainQueue(BlockProcPmPnT& tiler, int threads, Process&& process) {
    prim::runTeam(threads, [&](int) {
        GIMG<float> block(tiler.blockW, tiler.blockH);
        int x, y;
        while (tiler.getABlockLoc(x, y))
            for (int k = 0; k < tiler.outCount; ++k) {
                EXPECT_EQ(tiler.getBlock(x, y, k % tiler.inCount, &block), 1);
                process(&block);
                EXPECT_EQ(tiler.saveOutBlock(x, y, k, &block), 1);
            }
        block.release();
    });
}

void fillRandom(GIMG<short>& plane, unsigned seed) {
    Noise noise(seed);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) plane.row(y)[x] = static_cast<short>(noise.next() >> 16);
}

void fill(GIMG<float>& block, float v) {
    for (int y = 0; y < block.height; ++y) std::fill_n(block.row(y), block.width, v);
}

TEST(BlockQueue, FixedGridFollowsItsThreeRules) {
    struct Case { int length, nominal, overlap, count, block, step; };
    const Case cases[] = {
        {1, 128, 8, 1, 1, 1},
        {159, 128, 8, 1, 159, 159},  // below 1.25 nominal: one block of the side
        {160, 128, 8, 2, 88, 80},    // two blocks of the half plus the overlap
        {319, 128, 8, 2, 168, 160},  // rounded up to even
        {320, 128, 8, 3, 118, 109},  // 2.5 nominal: n blocks
        {1000, 128, 8, 8, 134, 126},
        {10, 8, 8, 1, 10, 10},       // nominal raised above the overlap
        {30, 4, 8, 30, 10, 1},
        {1, -3, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        int block = -1, step = -1;
        EXPECT_EQ(computeBlockSplitFixed(c.length, c.nominal, c.overlap, &block, &step), c.count) << c.length;
        EXPECT_EQ(block, c.block) << c.length;
        EXPECT_EQ(step, c.step) << c.length;
    }
}

TEST(BlockQueue, EveryGridCoversItsSideWithBlocksInsideIt) {
    for (int length = 1; length < 1200; length += 7)
        for (int nominal : {-3, 0, 8, 9, 16, 64, 128})
            for (int overlap : {-2, 0, 8, 30}) {
                SCOPED_TRACE(testing::Message() << length << " " << nominal << " " << overlap);
                GIMG<short> out(length, 1);
                GIMG<short>* outs[] = {&out};
                BlockProcPmPnT tiler;
                ASSERT_EQ(tiler.init(0, nullptr, 1, outs, nominal, nominal, std::max(overlap, 0), 0), 1);
                ASSERT_GE(tiler.blockW, 1);
                ASSERT_LE(tiler.blockW, length);
                const Positions positions = drainPositions(tiler);
                // Where the nominal size leaves room for the overlap,
                // neighbours share at least the overlap. (The walk, not the
                // grid's count, decides how many blocks a side gets.)
                const bool roomy = overlap > 0 && nominal >= 2 * overlap;
                int covered = 0;
                for (std::size_t i = 0; i < positions.size(); ++i) {
                    const int x = positions[i].first;
                    ASSERT_LE(x, covered) << "a gap before " << x;
                    if (i > 0 && roomy) {
                        ASSERT_GE(covered - x, overlap);
                    }
                    covered = x + tiler.blockW;
                }
                ASSERT_EQ(covered, length);
                out.release();
            }
}

TEST(BlockQueue, HandsOutEveryBlockOnceRowByRow) {
    // Across: three blocks of 144, the last aligned to the edge; down: two
    // of 108.
    GIMG<short> out(400, 200);
    GIMG<short>* outs[] = {&out};
    BlockProcPmPnT tiler;
    ASSERT_EQ(tiler.init(0, nullptr, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    EXPECT_EQ(tiler.blockW, 144);
    EXPECT_EQ(tiler.blockH, 108);
    EXPECT_EQ(drainPositions(tiler), (Positions{{0, 0}, {136, 0}, {256, 0}, {0, 92}, {136, 92}, {256, 92}}));
    int x = -1, y = -1;
    EXPECT_FALSE(tiler.getABlockLoc(x, y)) << "stays exhausted";
    EXPECT_EQ(tiler.nextX, 400);
    EXPECT_EQ(tiler.nextY, 200);
    EXPECT_EQ(tiler.nextBlock(), 0);

    // The unlocked advance walks the same positions.
    ASSERT_EQ(tiler.init(0, nullptr, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    int moves = 0;
    while (tiler.nextBlock()) ++moves;
    EXPECT_EQ(moves, 5);

    // Eight threads share one queue: the same positions, each once.
    GIMG<short> large(2000, 1500);
    GIMG<short>* larges[] = {&large};
    ASSERT_EQ(tiler.init(0, nullptr, 1, larges, kTile, kTile, kOverlap, kMargin), 1);
    Positions expected = drainPositions(tiler);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(tiler.countX * tiler.countY));
    ASSERT_EQ(tiler.init(0, nullptr, 1, larges, kTile, kTile, kOverlap, kMargin), 1);
    std::vector<Positions> taken(8);
    prim::runTeam(8, [&](int slot) {
        Positions& mine = taken[static_cast<std::size_t>(slot)];
        int bx, by;
        while (tiler.getABlockLoc(bx, by)) mine.push_back({bx, by});
    });
    Positions all;
    for (const Positions& p : taken) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    out.release();
    large.release();
}

// Two inputs into two outputs (output k from input k), unchanged or
// processed sample by sample, on one and on eight threads: every sample is
// the expected one, the image's frame of `margin` samples included.
TEST(BlockQueue, ReproducesItsInputOnOneAndEightThreads) {
    struct Shape { int w, h; };
    const Shape shapes[] = {{1, 1}, {3, 3}, {20, 17}, {161, 160}, {300, 200}, {517, 389}};
    // Saved values never reach -32768, which marks unwritten samples.
    const auto unchanged = [](int s) { return std::max(s, -32767); };
    const auto mirrored = [](int s) { return std::clamp(16384 - s, -32767, 32767); };
    for (const Shape& s : shapes)
        for (bool processed : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (processed ? " processed" : ""));
            GIMG<short> in0(s.w, s.h), in1(s.w, s.h);
            fillRandom(in0, static_cast<unsigned>(s.w + s.h));
            fillRandom(in1, static_cast<unsigned>(s.w * s.h + 1));
            in0.row(0)[0] = -32768;
            GIMG<short>* ins[] = {&in0, &in1};
            const auto expect = [&](int src) { return processed ? mirrored(src) : unchanged(src); };
            std::vector<std::vector<short>> results;
            for (int threads : {1, 8}) {
                GIMG<short> out0(s.w, s.h), out1(s.w, s.h);
                GIMG<short>* outs[] = {&out0, &out1};
                BlockProcPmPnT tiler;
                ASSERT_EQ(tiler.init(2, ins, 2, outs, kTile, kTile, kOverlap, kMargin), 1);
                drainQueue(tiler, threads, [processed](GIMG<float>* block) {
                    if (!processed) return;
                    for (int y = 0; y < block->height; ++y)
                        for (int x = 0; x < block->width; ++x) block->row(y)[x] = 0.5f - block->row(y)[x];
                });
                std::vector<short> result;
                int wrong = 0;
                for (int k = 0; k < 2; ++k)
                    for (int y = 0; y < s.h; ++y)
                        for (int x = 0; x < s.w; ++x) {
                            const int expected = expect(ins[k]->row(y)[x]);
                            const int got = outs[k]->row(y)[x];
                            wrong += got != expected;
                            result.push_back(static_cast<short>(got));
                        }
                EXPECT_EQ(wrong, 0) << threads << " threads";
                if (s.w >= 16 && s.h >= 16) {
                    EXPECT_EQ(out0.row(0)[0], expect(in0.row(0)[0])) << "the plane's corner, no band crosses it";
                    EXPECT_EQ(out0.row(0)[kMargin], expect(in0.row(0)[kMargin])) << "crossed by a band";
                }
                results.push_back(std::move(result));
                out0.release();
                out1.release();
            }
            EXPECT_TRUE(results[0] == results[1]) << "one and eight threads differ";
            in0.release();
            in1.release();
        }
}

// One block covering a 20 x 20 image, overlap 8 and margin 2: the core
// (rows and columns 6..13) and the margin (on the plane's edge here) are
// overwritten; bands of rows and columns 2..5 and 17..14 fade with weights
// 0, 0.25, 0.5, 0.75 inward.
TEST(BlockQueue, MergeRule) {
    GIMG<short> out(20, 20);
    GIMG<short>* outs[] = {&out};
    BlockProcPmPnT tiler;
    ASSERT_EQ(tiler.init(0, nullptr, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    ASSERT_EQ(tiler.blockW, 20);
    GIMG<float> block(20, 20);
    const auto at = [&](int x, int y) { return static_cast<int>(out.row(y)[x]); };

    // First writer: every written sample takes the block's value outright.
    fill(block, 1000.0f / 32768.0f);
    ASSERT_EQ(tiler.saveOutBlock(0, 0, 0, &block), 1);
    EXPECT_EQ(block.row(0)[0], 1000.0f) << "scaled in place";
    EXPECT_EQ(at(10, 10), 1000);
    EXPECT_EQ(at(10, 3), 1000) << "top band";
    EXPECT_EQ(at(2, 0), 1000) << "left band across the dropped rows";
    EXPECT_EQ(at(0, 2), 1000) << "top band across the dropped columns";
    // The block covers the plane: its margin lies on the plane's edge.
    EXPECT_EQ(at(0, 0), 1000);
    EXPECT_EQ(at(1, 19), 1000);
    EXPECT_EQ(at(6, 1), 1000) << "between the bands, in the margin";

    // Second writer: the core is overwritten, the bands fade.
    fill(block, 2000.0f / 32768.0f);
    tiler.saveOutBlock(0, 0, 0, &block);
    EXPECT_EQ(at(10, 10), 2000);
    EXPECT_EQ(at(6, 1), 2000) << "the margin on the plane's edge, overwritten";
    const int top[] = {1000, 1250, 1500, 1750, 2000};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(at(10, 2 + k), top[k]) << "row " << 2 + k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(at(17 - k, 10), top[k]) << "column " << 17 - k;
    EXPECT_EQ(at(3, 3), 1437) << "faded twice: 2000 x 0.25 + 1250 x 0.75, truncated";

    // Limits, and truncation toward zero where a band writes first.
    ASSERT_EQ(tiler.init(0, nullptr, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    fill(block, -10.6f / 32768.0f);
    block.row(10)[8] = 1.0f;
    block.row(10)[9] = 3.0f;
    block.row(10)[10] = -1.0f;
    block.row(10)[11] = -7.0f;
    tiler.saveOutBlock(0, 0, 0, &block);
    EXPECT_EQ(at(10, 3), -10) << "band: -10.6 truncates";
    EXPECT_EQ(at(7, 7), -11) << "core: -10.6 rounds";
    EXPECT_EQ(at(8, 10), 32767);
    EXPECT_EQ(at(9, 10), 32767);
    EXPECT_EQ(at(10, 10), -32767);
    EXPECT_EQ(at(11, 10), -32767);

    // The 16-bit forms: read unscaled, saved with -32768 raised to -32767.
    GIMG<short> in(20, 20);
    fillRandom(in, 4);
    GIMG<short>* ins[] = {&in};
    ASSERT_EQ(tiler.init(1, ins, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    GIMG<short> raw(20, 20);
    ASSERT_EQ(tiler.getBlock(0, 0, 0, &raw), 1);
    EXPECT_EQ(raw.row(13)[7], in.row(13)[7]);
    raw.row(10)[10] = -32768;
    ASSERT_EQ(tiler.saveOutBlock(0, 0, 0, &raw), 1);
    EXPECT_EQ(raw.row(10)[10], -32767);
    EXPECT_EQ(at(10, 10), -32767);
    EXPECT_EQ(at(12, 7), in.row(7)[12]);
    raw.release();
    in.release();
    block.release();
    out.release();
}

TEST(BlockQueue, RefusesWhatItCannotMerge) {
    GIMG<short> in(40, 30), out(40, 30);
    GIMG<short>* ins[] = {&in, &in, &in, &in, &in, &in, &in};
    GIMG<short>* outs[] = {&out, &out, &out, &out, &out, &out, &out};
    GIMG<short>* none[] = {nullptr};
    out.row(5)[5] = 77;
    BlockProcPmPnT tiler;
    struct Case { int inCount; GIMG<short>** inputs; int outCount; GIMG<short>** outputs; int overlap, margin; };
    const Case refused[] = {
        {-1, ins, 1, outs, 8, 2}, {7, ins, 1, outs, 8, 2}, {1, ins, 0, outs, 8, 2}, {1, ins, 7, outs, 8, 2},
        {1, none, 1, outs, 8, 2}, {0, ins, 1, none, 8, 2},
        {1, ins, 1, outs, 8, 5},   // the margins would meet inside the bands
        {1, ins, 1, outs, 8, -1}, {1, ins, 1, outs, -2, 0},
    };
    for (const Case& c : refused)
        EXPECT_EQ(tiler.init(c.inCount, c.inputs, c.outCount, c.outputs, kTile, kTile, c.overlap, c.margin), 0)
            << c.inCount << " " << c.outCount << " " << c.overlap << " " << c.margin;
    EXPECT_EQ(out.row(5)[5], 77) << "a refused init presets nothing";
    int x, y;
    EXPECT_FALSE(tiler.getABlockLoc(x, y)) << "never initialised";

    ASSERT_EQ(tiler.init(1, ins, 1, outs, kTile, kTile, 8, 4), 1) << "margins that meet leave no bands";
    ASSERT_EQ(tiler.init(6, ins, 6, outs, kTile, kTile, kOverlap, kMargin), 1);
    ASSERT_EQ(tiler.init(1, ins, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    EXPECT_EQ(out.row(5)[5], BlockProcPmPnT::kUnwritten);
    GIMG<float> block(40, 30), small(39, 30);
    EXPECT_EQ(tiler.getBlock(0, 0, 1, &block), 0) << "no such input";
    EXPECT_EQ(tiler.getBlock(1, 0, 0, &block), 0) << "past the right edge";
    EXPECT_EQ(tiler.getBlock(0, -1, 0, &block), 0);
    EXPECT_EQ(tiler.saveOutBlock(0, 0, 1, &block), 0) << "no such output";
    EXPECT_EQ(tiler.saveOutBlock(0, 1, 0, &block), 0) << "past the bottom";
    EXPECT_EQ(tiler.saveOutBlock(0, 0, 0, &small), 0) << "a block smaller than the grid's";
    EXPECT_EQ(out.row(5)[5], BlockProcPmPnT::kUnwritten) << "nothing written";
    small.release();
    block.release();
    in.release();
    out.release();
}

// The queue's lock is its own: a thread holding the engine-wide lock does
// not stop another from taking a block.
TEST(BlockQueue, TheQueueLockIsNotTheEngineWideOne) {
    GIMG<short> out(300, 200);
    GIMG<short>* outs[] = {&out};
    BlockProcPmPnT tiler;
    ASSERT_EQ(tiler.init(0, nullptr, 1, outs, kTile, kTile, kOverlap, kMargin), 1);
    std::atomic<bool> taken{false};
    bool takenWhileHeld = false;
    std::unique_lock<std::mutex> engineWide(prim::sectionLock(prim::SectionLock::Shared));
    std::thread other([&] {
        int x, y;
        tiler.getABlockLoc(x, y);
        taken = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!taken && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    takenWhileHeld = taken;
    engineWide.unlock();  // should the other thread wait for it, it goes on now
    other.join();
    out.release();
    EXPECT_TRUE(takenWhileHeld);
}

}  // namespace
