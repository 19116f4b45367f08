// The block-matching loop: its geometry, the distance maps it hands on,
// the blocks it visits, its refusals and how failures on its threads reach
// the caller.
#include "prim/parallel.h"
#include "qvenhlib/denoise/nlbase.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "denoise_support.h"

using namespace qv;
using namespace denoise_test;

namespace {

struct Call {
    int bx, by, wx, wy;
    auto key() const { return std::tie(by, bx, wy, wx); }
    bool operator<(const Call& o) const { return key() < o.key(); }
    bool operator==(const Call& o) const { return key() == o.key(); }
};

// A derived denoiser that only looks: it records every call, checks each
// map against sums of squared differences computed directly, and notes
// when two calls at the same time have search windows that share a pixel.
class Probe : public CNLBase {
public:
    Probe(int block, int window) : CNLBase(block, window) {}

    std::vector<Plane*> planes;
    std::vector<Call> calls;
    double worstError = 0.0;         // |map - SSD| relative to the blocks' energies
    double worstSelfDistance = 0.0;  // |map| at the reference block itself, relative to its energy
    bool windowsShared = false;
    int failAtCall = -1;  // raises 111 at that call
    std::atomic<int> recordsMade{0}, recordsFreed{0};

protected:
    void* allocThreadData() override {
        ++recordsMade;
        return new int(0);
    }
    void freeThreadData(void* record) override {
        ++recordsFreed;
        delete static_cast<int*>(record);
    }

    int TFdoABlock(void*, int bx, int by, int wx, int wy, GIMG<float>& map) override {
        const Window mine{wx, wy};
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (failAtCall == static_cast<int>(calls.size())) throw 111;
            for (const Window& other : active_) windowsShared |= overlaps(mine, other);
            active_.push_back(mine);
            calls.push_back({bx, by, wx, wy});
        }
        double worst = 0.0, selfEnergy = 0.0;
        const int candidates = windowWidth - blockWidth + 1;
        for (int cy = 0; cy < candidates; ++cy)
            for (int cx = 0; cx < candidates; ++cx) {
                double ssd = 0.0, energy = 0.0;
                for (const Plane* p : planes)
                    for (int j = 0; j < blockHeight; ++j)
                        for (int i = 0; i < blockWidth; ++i) {
                            const double a = p->row(by + j)[bx + i], b = p->row(wy + cy + j)[wx + cx + i];
                            ssd += (a - b) * (a - b);
                            energy += a * a + b * b;
                        }
                worst = std::max(worst, std::fabs(map.row(cy)[cx] - ssd) / energy);
                if (wx + cx == bx && wy + cy == by) selfEnergy = energy;
            }
        std::lock_guard<std::mutex> hold(lock_);
        worstError = std::max(worstError, worst);
        worstSelfDistance = std::max(worstSelfDistance, std::fabs(map.row(by - wy)[bx - wx]) / selfEnergy);
        active_.erase(
            std::find_if(active_.begin(), active_.end(), [&](const Window& w) { return w.x == wx && w.y == wy; }));
        return 0;
    }

private:
    struct Window {
        int x, y;
    };
    bool overlaps(const Window& a, const Window& b) const {
        return std::abs(a.x - b.x) < windowWidth && std::abs(a.y - b.y) < windowHeight;
    }
    std::mutex lock_;
    std::vector<Window> active_;
};

// The reference blocks and windows of the loop, row pair by row pair.
std::vector<Call> expectedCalls(int W, int H, int block, int window, int step) {
    const int margin = (window - block - step) / 2;
    std::vector<Call> calls;
    for (int y = 0; y < H - step + 1; y += 2 * step)
        for (int x = 0; x < W - 2 * step + 1; x += step) {
            const int wx = std::clamp(x - margin, 0, W - window), wy = std::clamp(y - margin, 0, H - window);
            for (int kk = 0; kk < 2; ++kk)
                for (int ll = 0; ll < 2; ++ll)
                    calls.push_back({std::min(x + ll * step, W - block), std::min(y + kk * step, H - block), wx, wy});
        }
    std::sort(calls.begin(), calls.end());
    return calls;
}

TEST(NLBaseGeometry, StepFromTheBlockAndRowLengthFromTheWindow) {
    struct Case {
        int block, window, step, rowLength;
    };
    const Case cases[] = {{8, 32, 3, 34},  {10, 32, 3, 34}, {12, 32, 4, 34},
                          {16, 48, 5, 50}, {4, 11, 1, 12},  {8, 24, 3, 26}};
    for (const Case& c : cases) {
        Probe nl(c.block, c.window);
        EXPECT_EQ(nl.stepX, c.step) << c.block;
        EXPECT_EQ(nl.stepY, c.step) << c.block;
        EXPECT_EQ(nl.fftRowLength, c.rowLength) << c.window;
        EXPECT_TRUE(nl.forwardWindowPlan && nl.inverseWindowPlan);
    }
}

struct MapCase {
    int block, window, planes, width, height;
};

class NLBaseMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(NLBaseMaps, EveryMapIsTheSsdOfEveryCandidateAndEveryBlockIsVisited) {
    const MapCase c = GetParam();
    Probe nl(c.block, c.window);
    std::vector<PlanePtr> owned;
    for (int p = 0; p < c.planes; ++p) {
        owned.push_back(randomPlane(c.width, c.height, 11 + p));
        nl.planes.push_back(owned.back().get());
    }
    ASSERT_EQ(nl.proc(nl.planes.data(), c.planes), 0);

    EXPECT_LT(nl.worstError, 1e-4);
    if (c.planes == 1) {
        EXPECT_LT(nl.worstSelfDistance, 1e-4);
    }
    std::vector<Call> calls = nl.calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, expectedCalls(c.width, c.height, c.block, c.window, nl.stepX));
    EXPECT_FALSE(nl.windowsShared) << "two blocks at once with windows over a common pixel";
    EXPECT_EQ(nl.recordsMade.load(), nl.recordsFreed.load());
}

INSTANTIATE_TEST_SUITE_P(WindowsAndPlanes, NLBaseMaps,
                         ::testing::Values(MapCase{4, 10, 1, 45, 53}, MapCase{4, 10, 3, 31, 97},
                                           MapCase{8, 24, 2, 57, 121}, MapCase{8, 24, 3, 24, 24},
                                           MapCase{8, 32, 1, 64, 150}, MapCase{4, 11, 1, 40, 37},
                                           MapCase{5, 13, 2, 41, 30}));

// A derived denoiser that splits its work: each call is recorded in the
// thread record and only reaches `committed` through commit.
class Splitter : public CNLBase {
public:
    Splitter(int block, int window) : CNLBase(block, window) {}

    std::vector<Call> committed;
    bool commitsOverlapped = false;
    std::atomic<int> calls{0};
    int failAtCall = -1;  // raises 111 at that call
    std::atomic<int> recordsMade{0}, recordsFreed{0};
    // The first commit takes this long: the other threads run as far ahead
    // as they may and sleep until the commits catch up.
    std::chrono::milliseconds firstCommitStall{0};

protected:
    void* allocThreadData() override {
        ++recordsMade;
        return new std::vector<Call>();
    }
    void freeThreadData(void* record) override {
        ++recordsFreed;
        delete static_cast<std::vector<Call>*>(record);
    }
    bool splitsCommits() const override { return true; }
    int TFdoABlock(void* record, int bx, int by, int wx, int wy, GIMG<float>&) override {
        if (calls++ == failAtCall) throw 111;
        static_cast<std::vector<Call>*>(record)->push_back({bx, by, wx, wy});
        return 0;
    }
    void commit(void* record) override {
        commitsOverlapped |= committing_.exchange(true);
        if (!stalled_.exchange(true)) std::this_thread::sleep_for(firstCommitStall);
        auto& pending = *static_cast<std::vector<Call>*>(record);
        committed.insert(committed.end(), pending.begin(), pending.end());
        pending.clear();
        committing_.store(false);
    }

private:
    std::atomic<bool> committing_{false}, stalled_{false};
};

// The order in which one thread meets the blocks in the banded loop.
std::vector<Call> bandedOrder(Plane* plane, int block, int window) {
    prim::ThreadCountScope one(1);
    Probe probe(block, window);
    probe.planes = {plane};
    Plane* planes[1] = {plane};
    probe.proc(planes, 1);
    return probe.calls;
}

TEST(NLBaseSplit, CommitsFollowTheBandedOrderOnAnyThreadCount) {
    for (const MapCase& c : {MapCase{8, 24, 1, 300, 260}, MapCase{4, 10, 1, 45, 53}, MapCase{8, 24, 1, 24, 24}}) {
        PlanePtr a = randomPlane(c.width, c.height, 5);
        const std::vector<Call> expected = bandedOrder(a.get(), c.block, c.window);
        for (int threads : {1, 3, 8}) {
            prim::ThreadCountScope scope(threads);
            Splitter nl(c.block, c.window);
            Plane* planes[1] = {a.get()};
            ASSERT_EQ(nl.proc(planes, 1), 0);
            EXPECT_EQ(nl.committed, expected) << c.width << "x" << c.height << " on " << threads << " threads";
            EXPECT_FALSE(nl.commitsOverlapped);
            EXPECT_EQ(nl.recordsMade.load(), nl.recordsFreed.load());
        }
    }
}

// A commit held up far longer than the runs take: the runs beyond those
// allowed ahead of the commits wait, are woken as the commits catch up,
// and everything is committed once, in order.
TEST(NLBaseSplit, RunsTooFarAheadOfAHeldUpCommitWaitForIt) {
    PlanePtr a = randomPlane(300, 260, 5);  // 301 runs, more than 16 a thread of 3 or 8
    Plane* planes[1] = {a.get()};
    Splitter alone(8, 24);
    {
        prim::ThreadCountScope single(1);
        ASSERT_EQ(alone.proc(planes, 1), 0);
    }
    for (int threads : {3, 8}) {
        prim::ThreadCountScope scope(threads);
        Splitter nl(8, 24);
        nl.firstCommitStall = std::chrono::milliseconds(100);
        ASSERT_EQ(nl.proc(planes, 1), 0);
        EXPECT_EQ(nl.committed, alone.committed) << threads << " threads";
        EXPECT_FALSE(nl.commitsOverlapped);
    }
}

// A failure at the denoiser's call failAt, on whichever thread meets it,
// reaches the caller as its code, and every record made is freed.
template <class Denoiser>
void expectFailureReachesTheCaller(int failAt, int width, int height) {
    Denoiser nl(8, 24);
    nl.failAtCall = failAt;
    PlanePtr a = randomPlane(width, height, 6);
    if constexpr (requires { nl.planes; }) nl.planes = {a.get()};
    Plane* planes[1] = {a.get()};
    int code = 0;
    try {
        nl.proc(planes, 1);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 111) << failAt;
    EXPECT_EQ(nl.recordsMade.load(), nl.recordsFreed.load()) << failAt;
}

TEST(NLBaseSplit, AFailureReachesTheCallerAndEveryRecordIsFreed) {
    prim::ThreadCountScope threadScope(8);
    for (int failAt : {0, 7, 900}) expectFailureReachesTheCaller<Splitter>(failAt, 300, 260);
}

TEST(NLBaseRefusals, ArgumentsTheLoopCannotRunOnChangeNothing) {
    PlanePtr a = randomPlane(40, 40, 1), b = randomPlane(40, 40, 2), narrow = randomPlane(39, 40, 3),
             low = randomPlane(24, 23, 4);
    struct Case {
        const char* what;
        std::vector<Plane*> planes;
        int count, step;
    };
    const Case cases[] = {
        {"no plane", {a.get()}, 0, 3},
        {"four planes", {a.get(), b.get(), a.get(), b.get()}, 4, 3},
        {"planes of unequal size", {a.get(), narrow.get()}, 2, 3},
        {"a plane lower than the window", {low.get()}, 1, 3},
        {"a missing plane", {a.get(), nullptr}, 2, 3},
        {"a window below block + step", {a.get()}, 1, 17},
        {"a step of 0", {a.get()}, 1, 0},
    };
    for (const Case& c : cases) {
        Probe nl(8, 24);
        nl.stepX = nl.stepY = c.step;
        EXPECT_EQ(nl.proc(const_cast<Plane**>(c.planes.data()), c.count), 4) << c.what;
        EXPECT_TRUE(nl.calls.empty()) << c.what;
        EXPECT_EQ(nl.planeCount, 0) << c.what;
        EXPECT_EQ(nl.squareSums[0], nullptr) << c.what;
    }
}

TEST(NLBaseRefusals, GeometriesThatCanNeverRunGetNoPlans) {
    struct Case {
        int block, window;
    };
    // No block, a block that fills the window, and windows or blocks whose
    // buffers would hold more floats than an int counts.
    const Case cases[] = {{0, 32}, {-3, 32}, {32, 32}, {8, std::numeric_limits<int>::max()}, {8, 46340}, {20000, 20001}};
    for (const Case& c : cases) {
        Probe nl(c.block, c.window);
        EXPECT_FALSE(nl.forwardWindowPlan) << c.block << " " << c.window;
        PlanePtr a = randomPlane(40, 40, 1);
        Plane* planes[1] = {a.get()};
        EXPECT_EQ(nl.proc(planes, 1), 4) << c.block << " " << c.window;
    }
}

TEST(NLBase, PlanesNarrowerThanTwoStepsHaveNoBlockToVisit) {
    Probe nl(4, 13);
    nl.stepX = nl.stepY = 9;
    PlanePtr a = randomPlane(13, 40, 5);
    Plane* planes[1] = {a.get()};
    EXPECT_EQ(nl.proc(planes, 1), 0);
    EXPECT_TRUE(nl.calls.empty());
}

TEST(NLBaseSetupPlanes, KeepsImagesOfTheRightSizeAndReplacesTheOthers) {
    Probe nl(8, 24);
    nl.setupPlanes(30, 20, 2);
    ASSERT_EQ(nl.planeCount, 2);
    GIMG<float>* first = nl.squareSums[0];
    ASSERT_NE(first, nullptr);
    ASSERT_NE(nl.squareSums[1], nullptr);
    EXPECT_EQ(nl.squareSums[2], nullptr);
    first->row(0)[0] = 42.0f;

    nl.setupPlanes(30, 20, 2);
    EXPECT_EQ(nl.squareSums[0], first);
    EXPECT_EQ(nl.squareSums[0]->row(0)[0], 42.0f) << "a kept image keeps its contents";

    // The same count at a new size for one slot: only that one is replaced.
    releaseAndDelete(nl.squareSums[1]);
    nl.squareSums[1] = new GIMG<float>(7, 7);
    nl.setupPlanes(30, 20, 2);
    EXPECT_EQ(nl.squareSums[0], first);
    EXPECT_EQ(nl.squareSums[1]->width, 30);
    EXPECT_EQ(nl.squareSums[1]->height, 20);

    nl.setupPlanes(30, 20, 4);
    EXPECT_EQ(nl.planeCount, 2) << "a count outside 1..3 changes nothing";
    EXPECT_EQ(nl.squareSums[0], first);

    nl.setupPlanes(31, 20, 1);
    EXPECT_EQ(nl.planeCount, 1);
    EXPECT_EQ(nl.squareSums[0]->width, 31);
    EXPECT_EQ(nl.squareSums[1], nullptr);
    EXPECT_EQ(nl.planeWidth, 31);
}

TEST(NLBase, SquareSumsAreInclusiveRunningSums) {
    Probe nl(4, 10);
    PlanePtr a = makePlane(5, 4, [](int x, int y) { return static_cast<float>(x + 2 * y); });
    Plane* planes[1] = {a.get()};
    nl.setupPlanes(5, 4, 1);
    nl.computeSSI(planes);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            float expected = 0.0f;
            for (int j = 0; j <= y; ++j)
                for (int i = 0; i <= x; ++i) expected += static_cast<float>((i + 2 * j) * (i + 2 * j));
            EXPECT_EQ(nl.squareSums[0]->row(y)[x], expected) << x << "," << y;
        }
}

TEST(NLBaseFailures, AFailureOnAWorkerReachesTheCallerAndEveryRecordIsFreed) {
    for (int failAt : {0, 5, 40}) expectFailureReachesTheCaller<Probe>(failAt, 64, 200);
}

}  // namespace
