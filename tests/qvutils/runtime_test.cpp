// Run-time services: progress channel, budgets, errors out of parallel loops,
// and the task team.
#include <gtest/gtest.h>

#include <time.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <thread>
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
    prim::ThreadCountScope eight(8);
    Recorder r;
    setProgressCallback(record, &r, 1 << 30, 1);
    parallelFor(0, 2000, [](int) { progressKick(); }, Schedule::Dynamic);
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
    std::atomic<int> sum{0};
    parallelFor(0, 10, [&](int i) { sum += i; }, Schedule::Dynamic);
    EXPECT_EQ(sum, 45);
}

// A chain of tasks that add tasks, joins and latches: every task runs once,
// whatever the team's size, and the caller's own work sees the joined
// result.
TEST(TaskTeam, TasksAddTasksAndJoinsRunAfterTheirParts) {
    for (int threads : {1, 3, 8}) {
        prim::ThreadCountScope scope(threads);
        TaskTeam team;
        std::vector<int> leaves(200, 0);
        std::atomic<int> joined{0};
        bool latchOpened = false;
        team.run([&] {
            TaskTeam::Latch done(team, 1);
            TaskJoin join(team, static_cast<int>(leaves.size()), [&] {
                for (int v : leaves) joined += v;
                done.arrive();
            });
            for (int i = 0; i < 20; ++i)
                team.add([&, i] {
                    for (int k = 0; k < 10; ++k)
                        team.add([&, i, k] {
                            leaves[static_cast<std::size_t>(10 * i + k)] = 10 * i + k;
                            join.arrive();
                        });
                });
            latchOpened = team.helpUntil(done);
        });
        EXPECT_TRUE(latchOpened) << threads;
        EXPECT_EQ(joined.load(), 199 * 200 / 2) << threads;
    }
}

// With threads refused, every task runs on the calling thread, in the
// order added, and latches still open.
TEST(TaskTeam, WithoutThreadsEveryTaskRunsOnTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    TaskTeam team;
    std::vector<int> order;
    bool elsewhere = false, latchOpened = false;
    team.run(
        [&] {
            TaskTeam::Latch done(team, 3);
            for (int i = 0; i < 3; ++i)
                team.add([&, i] {
                    elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    order.push_back(i);
                    done.arrive();
                });
            latchOpened = team.helpUntil(done);
        },
        false);
    EXPECT_TRUE(latchOpened);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// The first error of a task reaches run(); tasks not yet started are
// skipped, and a caller waiting for a latch the failed task would have
// opened is let go.
TEST(TaskTeam, AFailedTaskReachesTheCallerAndReleasesItsWaiters) {
    for (int threads : {1, 8}) {
        prim::ThreadCountScope scope(threads);
        TaskTeam team;
        std::atomic<int> ran{0};
        bool opened = true;
        int code = 0;
        try {
            team.run([&] {
                TaskTeam::Latch never(team, 2);
                team.add([&] { raiseCode(109); });
                team.add([&] {
                    ++ran;
                    never.arrive();
                });
                opened = team.helpUntil(never);
            });
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 109) << threads;
        EXPECT_FALSE(opened) << threads;
        EXPECT_LE(ran.load(), 1) << threads;
    }
}

// Row loops of the caller's own work go to the team: every row once, the
// same result, and an error in a row reaches that caller.
TEST(TaskTeam, TheCallersRowLoopsRunOnTheTeam) {
    prim::ThreadCountScope four(4);
    TaskTeam team;
    const prim::Size size{1000, 300};  // worth threads
    std::vector<int> visits(static_cast<std::size_t>(size.height), 0);
    std::set<std::thread::id> threads;
    std::mutex seen;
    int code = 0;
    team.run([&] {
        TaskTeam::RowsOnTeam rows(team);
        prim::forEachRow(size, 1, [&](int y) {
            ++visits[static_cast<std::size_t>(y)];
            std::lock_guard<std::mutex> lock(seen);
            threads.insert(std::this_thread::get_id());
        });
        try {
            prim::forEachRow(size, 1, [&](int y) {
                if (y == 123) raiseCode(108);
            });
        } catch (int e) {
            code = e;
        }
    });
    EXPECT_EQ(visits, std::vector<int>(static_cast<std::size_t>(size.height), 1));
    EXPECT_GE(threads.size(), 1u);
    EXPECT_EQ(code, 108);
}

// Tasks keep the denormal modes of the thread that runs the team, so a
// result does not depend on the thread that computes it.
TEST(TaskTeam, TasksWorkInTheCallersDenormalModes) {
    constexpr unsigned kModes = (1u << 15) | (1u << 6);
    prim::ThreadCountScope eight(8);
    const unsigned before = _mm_getcsr();
    for (unsigned modes : {0u, kModes}) {
        _mm_setcsr((before & ~kModes) | modes);
        TaskTeam team;
        std::atomic<int> different{0};
        team.run([&] {
            for (int i = 0; i < 64; ++i)
                team.add([&] {
                    if ((_mm_getcsr() & kModes) != modes) ++different;
                });
        });
        EXPECT_EQ(different.load(), 0) << modes;
    }
    _mm_setcsr(before);
}

// The ordered steps run one at a time in iteration order whatever the
// thread count; a failure in an ordered step or in making a thread's state
// ready reaches the caller.
TEST(Runtime, OrderedStepsFollowTheIterationOrder) {
    struct Slot {
        int value = -1;
    };
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        prim::ThreadCountScope scope(threads);
        std::vector<int> order;
        std::atomic<int> bodies{0};
        parallelForOrdered<Slot>(
            2, 19, [](Slot& slot) { slot.value = 0; },
            [&](int i, Slot& slot) {
                slot.value = i * i;
                ++bodies;
            },
            [&](int i, Slot& slot) {
                EXPECT_EQ(slot.value, i * i);
                order.push_back(i);
            });
        EXPECT_EQ(bodies.load(), 17);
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
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Keeps the calling thread busy for `seconds`.
void burn(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// While one piece of work runs long, the threads with nothing left to do
// sleep: the process uses about one processor, not one a thread. A
// behaviour, not a speed: the bound is generous.
TEST(Runtime, ThreadsWithNothingToDoSleep) {
    constexpr double kLong = 0.3;
    prim::ThreadCountScope eight(8);
    const std::vector<std::pair<const char*, std::function<void()>>> waits = {
        {"loop", [] { parallelFor(0, 8, [](int i) { if (i == 0) burn(kLong); }, Schedule::Dynamic); }},
        {"ordered loop",
         [] {
             parallelForOrdered<int>(
                 0, 8, [](int&) {}, [](int i, int&) { if (i == 0) burn(kLong); }, [](int, int&) {});
         }},
        {"task team",
         [] {
             TaskTeam team;
             team.run([&] {
                 team.add([] { burn(kLong); });
                 for (int i = 0; i < 16; ++i) team.add([] {});
             });
         }},
    };
    for (const auto& [name, wait] : waits) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuBefore = processSeconds();
        wait();
        const double cpu = processSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(wall, kLong) << name;
        EXPECT_LT(cpu, 1.5 * wall + 0.05) << name << ": " << cpu << " s of processor time in " << wall << " s";
    }
}

}  // namespace
