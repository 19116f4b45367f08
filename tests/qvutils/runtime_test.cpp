// Run-time services: progress channel, budgets, and errors out of parallel loops.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <new>
#include <numeric>
#include <vector>

#include "qvutils/errors.h"
#include "qvutils/parallel.h"
#include "qvutils/qvlibutils.h"

using namespace qv;

namespace {

struct Recorder {
    std::vector<int> reports;
    std::atomic<int> inside{0};
    bool overlapped = false;
    int answer = 1;
};

int record(int done, int total, void* user) {
    auto* r = static_cast<Recorder*>(user);
    if (r->inside.fetch_add(1) != 0) r->overlapped = true;
    r->reports.push_back(done);
    EXPECT_GT(total, done);
    r->inside.fetch_sub(1);
    return r->answer;
}

TEST(Progress, KickFallsBackToHalfInsteadOfReachingTotal) {
    Recorder r;
    setProgressCallback(record, &r, 100, 30);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(progressKick(), 1);
    EXPECT_EQ(r.reports, (std::vector<int>{30, 60, 90, 50, 80}));

    Recorder odd;
    setProgressCallback(record, &odd, 101, 101);
    progressKick();
    EXPECT_EQ(odd.reports, std::vector<int>{50});

    odd.answer = 0;
    EXPECT_EQ(progressKick(), 0) << "the callback's stop comes back unchanged";
    EXPECT_EQ(resetProgress(1000, 10), 50);
    setProgressCallback(nullptr, nullptr, 0, 0);
}

TEST(Progress, KickWithoutCallbackReportsNothing) {
    setProgressCallback(nullptr, nullptr, 100, 10);
    EXPECT_EQ(progressKick(), 1);
    Recorder r;
    setProgressCallback(record, nullptr, 100, 10);  // no user pointer either
    EXPECT_EQ(progressKick(), 1);
    setProgressCallback(nullptr, nullptr, 0, 0);
}

TEST(Progress, KicksFromWorkerThreadsNeverOverlap) {
    Recorder r;
    setProgressCallback(record, &r, 1 << 30, 1);
#pragma omp parallel for num_threads(8)
    for (int i = 0; i < 2000; ++i) progressKick();
    EXPECT_FALSE(r.overlapped);
    EXPECT_EQ(r.reports.size(), 2000u);
    setProgressCallback(nullptr, nullptr, 0, 0);
}

TEST(Runtime, MemoryBudgetAndProcessorCount) {
    EXPECT_EQ(memoryBudgetFor(8589934592.0), 2.9e9);
    EXPECT_EQ(memoryBudgetFor(7e8), 5e8);
    EXPECT_EQ(static_cast<int>(memoryBudgetFor(8589934592.0) / 1250), 2320000);
    EXPECT_EQ(static_cast<int>(memoryBudgetFor(7e8) / 1250), 400000);
    double a = 0, b = 0;
    EXPECT_EQ(getMemoryBudget(&a, &b), 1);
    EXPECT_EQ(a, b);
    EXPECT_GE(a, 5e8);

    EXPECT_EQ(cpuCountFrom(8, true), 8);
    EXPECT_EQ(cpuCountFrom(32, true), 32);
    EXPECT_EQ(cpuCountFrom(64, true), 1);
    EXPECT_EQ(cpuCountFrom(-3, true), 1);
    EXPECT_EQ(cpuCountFrom(8, false), 1);
    EXPECT_GE(cpuCount(), 1);
}

template <class E>
void expectReachesCaller(E raised) {
    std::atomic<int> ran{0};
    bool caught = false;
    try {
        parallelFor(0, 64, [&](int i) {
            ++ran;
            if (i == 37) throw raised;
        });
    } catch (const E&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_LE(ran.load(), 64);
}

TEST(Runtime, ErrorsInsideParallelLoopsReachTheCaller) {
    try {
        parallelFor(0, 64, [](int i) {
            if (i == 5) raiseCode(109);
        });
        ADD_FAILURE() << "nothing raised";
    } catch (int e) {
        EXPECT_EQ(e, 109);
    }
    expectReachesCaller(MemoryException());
    expectReachesCaller(std::bad_alloc());
    int sum = 0;
    parallelFor(0, 10, [&](int i) {
#pragma omp atomic
        sum += i;
    }, Schedule::Dynamic);
    EXPECT_EQ(sum, 45);
}

// The ordered steps run one at a time in iteration order whatever the
// thread count; a failure in an ordered step or in making a thread's state
// ready reaches the caller.
TEST(Runtime, OrderedStepsFollowTheIterationOrder) {
    struct Slot {
        int value = -1;
    };
    const int threadsBefore = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        std::vector<int> order;
        int bodies = 0;
        parallelForOrdered<Slot>(
            2, 19, [](Slot& slot) { slot.value = 0; },
            [&](int i, Slot& slot) {
                slot.value = i * i;
#pragma omp atomic
                ++bodies;
            },
            [&](int i, Slot& slot) {
                EXPECT_EQ(slot.value, i * i);
                order.push_back(i);
            });
        EXPECT_EQ(bodies, 17);
        std::vector<int> expected(17);
        std::iota(expected.begin(), expected.end(), 2);
        EXPECT_EQ(order, expected);

        // A failing ordered step: the steps before it have run, none after.
        std::vector<int> merged;
        EXPECT_THROW(parallelForOrdered<Slot>(
                         0, 8, [](Slot&) {}, [](int, Slot&) {},
                         [&](int i, Slot&) {
                             if (i == 3) throw MemoryException();
                             merged.push_back(i);
                         }),
                     MemoryException);
        EXPECT_EQ(merged, (std::vector<int>{0, 1, 2}));

        // A thread whose state cannot be made ready: the failure reaches the
        // caller, and no body or ordered step runs on an unready state. (How
        // many steps other threads finish before the failure is seen depends
        // on timing.)
        std::atomic<int> prepared{0};
        std::atomic<int> unready{0};
        EXPECT_THROW(parallelForOrdered<Slot>(
                         0, 8,
                         [&](Slot& slot) {
                             if (prepared++ == 0) throw MemoryException();
                             slot.value = 0;
                         },
                         [&](int, Slot& slot) { unready += slot.value != 0; },
                         [&](int, Slot& slot) { unready += slot.value != 0; }),
                     MemoryException);
        EXPECT_EQ(unready.load(), 0);
    }
    omp_set_num_threads(threadsBefore);
}

}  // namespace
