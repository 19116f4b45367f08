// The parallel runtime: every iteration once on any team, slots that index
// per-thread areas, nested loops, thread counts a thread of its own, errors
// and the caller's denormal modes in every piece.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "prim/core.h"
#include "prim/parallel.h"

namespace {

using prim::Schedule;

// Every iteration runs once, on no more threads than the count, each with a
// slot below the count that no other thread holds at the same time.
TEST(ParallelFor, EveryIterationOnceInASlotOfItsOwn) {
    for (Schedule schedule : {Schedule::Static, Schedule::StaticInterleaved, Schedule::Dynamic})
        for (int threads : {1, 2, 3, 8})
            for (int n : {0, 1, 5, 1000}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(schedule)) + " " + std::to_string(threads) + " " +
                             std::to_string(n));
                prim::ThreadCountScope scope(threads);
                std::vector<std::atomic<int>> visits(static_cast<std::size_t>(n) + 10);
                std::vector<std::atomic<bool>> held(static_cast<std::size_t>(threads));
                std::atomic<int> badSlots{0}, shared{0};
                std::set<std::thread::id> ids;
                std::mutex idsMutex;
                prim::parallelForSlots(
                    10, 10 + n,
                    [&](int i, int slot) {
                        if (slot < 0 || slot >= threads || slot != prim::threadSlot()) {
                            ++badSlots;
                            return;
                        }
                        if (held[static_cast<std::size_t>(slot)].exchange(true)) ++shared;
                        ++visits[static_cast<std::size_t>(i)];
                        {
                            std::lock_guard<std::mutex> lock(idsMutex);
                            ids.insert(std::this_thread::get_id());
                        }
                        held[static_cast<std::size_t>(slot)].store(false);
                    },
                    schedule);
                EXPECT_EQ(badSlots.load(), 0);
                EXPECT_EQ(shared.load(), 0);
                for (int i = 0; i < 10; ++i) EXPECT_EQ(visits[static_cast<std::size_t>(i)].load(), 0);
                for (int i = 10; i < 10 + n; ++i) ASSERT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << i;
                EXPECT_LE(static_cast<int>(ids.size()), threads);
            }
}

// Threads of the program that start loops at the same time share the pool:
// each loop still runs every iteration once, with slots of its own.
TEST(ParallelFor, LoopsStartedOnSeveralThreadsAtOnceEachRunWhole) {
    constexpr int kCallers = 4, kLoops = 300, kSize = 64;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            prim::ThreadCountScope scope(2 + c);
            for (int loop = 0; loop < kLoops; ++loop) {
                std::vector<std::atomic<int>> visits(kSize);
                std::vector<std::atomic<bool>> held(static_cast<std::size_t>(2 + c));
                prim::parallelForSlots(
                    0, kSize,
                    [&](int i, int slot) {
                        if (slot >= 2 + c || held[static_cast<std::size_t>(slot)].exchange(true)) ++wrong;
                        ++visits[static_cast<std::size_t>(i)];
                        held[static_cast<std::size_t>(slot)].store(false);
                    },
                    loop % 2 ? Schedule::Dynamic : Schedule::Static);
                for (const auto& v : visits)
                    if (v.load() != 1) ++wrong;
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// With threads refused, or a count of one, the loop runs on its caller in
// iteration order.
TEST(ParallelFor, OneThreadOrThreadsRefusedRunOnTheCallerInOrder) {
    const std::thread::id caller = std::this_thread::get_id();
    for (bool oneThread : {false, true}) {
        prim::ThreadCountScope scope(oneThread ? 1 : 8);
        std::vector<int> order;
        bool elsewhere = false;
        prim::parallelFor(
            0, 50,
            [&](int i) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                order.push_back(i);
            },
            Schedule::Dynamic, oneThread);
        EXPECT_FALSE(elsewhere);
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

// A loop started inside another runs on the thread that starts it, with
// slot 0 for its iterations and the outer slot back afterwards.
TEST(ParallelFor, NestedLoopsRunOnTheirCallingThread) {
    prim::ThreadCountScope scope(4);
    EXPECT_FALSE(prim::inParallel());
    std::atomic<int> strayInner{0}, wrongSlot{0}, notInside{0}, inner{0};
    prim::parallelForSlots(
        0, 16,
        [&](int, int slot) {
            if (!prim::inParallel()) ++notInside;
            const std::thread::id outer = std::this_thread::get_id();
            prim::parallelFor(0, 64, [&](int) {
                if (std::this_thread::get_id() != outer) ++strayInner;
                if (prim::threadSlot() != 0) ++wrongSlot;
                ++inner;
            });
            if (prim::threadSlot() != slot) ++wrongSlot;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        Schedule::Dynamic);
    EXPECT_EQ(inner.load(), 16 * 64);
    EXPECT_EQ(strayInner.load(), 0);
    EXPECT_EQ(wrongSlot.load(), 0);
    EXPECT_EQ(notInside.load(), 0);
    EXPECT_FALSE(prim::inParallel());
    EXPECT_EQ(prim::threadSlot(), 0);
}

// A thread's own count holds for that thread only, for the scope that sets
// it; dropping it brings back the process's.
TEST(ThreadCount, AThreadsOwnCountHoldsForItAlone) {
    const int process = prim::threadCount();
    EXPECT_GE(process, 1);
    {
        prim::ThreadCountScope one(1);
        EXPECT_EQ(prim::threadCount(), 1);
        int elsewhere = 0;
        std::thread([&] { elsewhere = prim::threadCount(); }).join();
        EXPECT_EQ(elsewhere, process);
        {
            prim::ThreadCountScope many(process + 3);
            EXPECT_EQ(prim::threadCount(), process + 3);
        }
        EXPECT_EQ(prim::threadCount(), 1);
    }
    EXPECT_EQ(prim::threadCount(), process);
    EXPECT_EQ(prim::setThreadCount(5), 0) << "no count of its own before";
    EXPECT_EQ(prim::setThreadCount(0), 5);
    EXPECT_EQ(prim::threadCount(), process);
}

// The default count comes from OMP_NUM_THREADS (its first value) or, when
// that is unset or no count, from the processors the process may run on.
// Each case runs in a fresh process, which reads its environment once.
TEST(ThreadCount, DefaultFromTheEnvironmentOrTheAffinityMask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mine)) ++first;
    const char* before = std::getenv("OMP_NUM_THREADS");
    const std::string saved = before ? before : "";
    struct Case {
        const char* variable;  // null: unset
        int expected;          // 0: the processors of a one-processor mask, 1
    };
    for (const Case& c : {Case{"3", 3}, Case{"5,2", 5}, Case{"abc", 0}, Case{"0", 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.variable ? c.variable : "unset");
        if (c.variable) setenv("OMP_NUM_THREADS", c.variable, 1);
        else unsetenv("OMP_NUM_THREADS");
        const int expected = c.expected ? c.expected : 1;
        EXPECT_EXIT(
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(first, &one);
                sched_setaffinity(0, sizeof(one), &one);
                std::_Exit(prim::threadCount());
            },
            testing::ExitedWithCode(expected), "");
    }
    if (before) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    else unsetenv("OMP_NUM_THREADS");
}

// The first error, raised on whichever thread, reaches the caller once the
// loop is over, and the iterations not yet started are skipped.
TEST(ParallelFor, AnErrorOnAnyThreadReachesTheCallerAndSkipsTheRest) {
    prim::ThreadCountScope scope(4);
    for (Schedule schedule : {Schedule::Static, Schedule::Dynamic}) {
        std::atomic<int> ran{0};
        std::atomic<bool> running{false};
        std::string caught;
        try {
            prim::parallelFor(
                0, 400,
                [&](int) {
                    ++ran;
                    // A thread other than the caller raises, once one has
                    // joined; until then the iterations take a while.
                    if (prim::threadSlot() != 0 && !running.exchange(true)) throw std::runtime_error("worker");
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                schedule);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "worker");
        EXPECT_LT(ran.load(), 400);
    }
}

// Every piece runs in the flush-to-zero and denormals-are-zero modes of the
// thread that starts the loop, whichever thread runs it.
TEST(ParallelFor, PiecesWorkInTheCallersDenormalModes) {
    constexpr unsigned kModes = (1u << 15) | (1u << 6);
    prim::ThreadCountScope scope(8);
    const unsigned before = _mm_getcsr();
    for (unsigned modes : {0u, kModes, 1u << 15}) {
        _mm_setcsr((before & ~kModes) | modes);
        std::atomic<int> different{0}, others{0};
        prim::parallelFor(
            0, 64,
            [&](int) {
                if ((_mm_getcsr() & kModes) != modes) ++different;
                if (prim::threadSlot() != 0) ++others;
                // Until another thread has joined, the iterations take a while.
                std::this_thread::sleep_for(std::chrono::microseconds(others.load() ? 200 : 2000));
            },
            Schedule::Dynamic);
        EXPECT_EQ(different.load(), 0) << modes;
        EXPECT_GT(others.load(), 0) << modes << ": no piece ran on another thread";
    }
    _mm_setcsr(before);
}

// Rows with a work area: each thread's area is its own while it works in it.
TEST(ForEachRowWithScratch, EachThreadWorksInAnAreaOfItsOwn) {
    for (int threads : {1, 8}) {
        prim::ThreadCountScope scope(threads);
        const prim::Size roi{1024, 300};  // worth threads
        std::vector<int> sums(static_cast<std::size_t>(roi.height), 0);
        std::atomic<int> clobbered{0};
        ASSERT_EQ(prim::forEachRowWithScratch<int>(roi, 1, 64, [&](int y, int* area) {
                      for (int k = 0; k < 64; ++k) area[k] = y;
                      std::this_thread::yield();
                      int sum = 0;
                      for (int k = 0; k < 64; ++k) sum += area[k];
                      if (sum != 64 * y) ++clobbered;
                      sums[static_cast<std::size_t>(y)] = sum;
                  }),
                  prim::StsNoErr);
        EXPECT_EQ(clobbered.load(), 0) << threads;
        for (int y = 0; y < roi.height; ++y) ASSERT_EQ(sums[static_cast<std::size_t>(y)], 64 * y);
    }
}

}  // namespace
