// Parallel loops that keep the engine's failure convention, on the
// primitives' runtime (prim/parallel.h): a pool of threads that sleep while
// idle, the calling thread taking part.
//
// Nothing may leave a loop: an integer code, a MemoryException or any other
// error raised by a loop body is caught inside the loop, the remaining
// iterations are skipped, and the first error is raised again on the
// calling thread after the loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "prim/core.h"
#include "prim/parallel.h"

namespace qv {

using prim::ErrorTrap;
using prim::parallelFor;
using prim::parallelForSlots;
using prim::Schedule;

// Work split into tasks that run side by side without waiting for each
// other: each thread takes the next task as soon as it is free, and a
// thread with nothing to take sleeps until a task is added or the work is
// done, so no thread spins while others work, and a thread that is
// descheduled holds up only its own task.
//
//   TaskTeam team;
//   team.run([&] { team.add(first); team.add(second); });  // tasks may add tasks
//
// run() starts a team of the runtime's threads (a team started inside a
// loop, or a team of one, runs every task on the calling thread in the
// order they were added). The floating-point modes of the calling thread
// hold in every task, so a task's result does not depend on the thread that
// runs it. Tasks are independent or ordered by the tasks that add them;
// nothing a task raises leaves the region: the first error skips every task
// not yet started and is raised again by run().
//
// The calling thread's own work (the function given to run) may wait for
// tasks with helpUntil, running tasks itself meanwhile, and may hand the
// rows of its primitives' loops to the team (RowsOnTeam): the team then
// serves every loop of the caller's work, without a team started and
// closed for each.
class TaskTeam : public prim::RowExecutor {
public:
    using Task = std::function<void()>;

    // With `threads` false every task runs on the calling thread: for work
    // too small to pay for waking the team.
    void run(const Task& start, bool threads = true);
    // Queued behind the tasks already waiting; `urgent` ones go first.
    void add(Task task, bool urgent = false);

    // Counts arrivals down to zero.
    class Latch {
    public:
        Latch(TaskTeam& team, int count) : team_(team), left_(count) {}
        void arrive();
        bool open() const { return left_.load(std::memory_order_acquire) <= 0; }

    private:
        TaskTeam& team_;
        std::atomic<int> left_;
    };
    // Runs tasks on the calling thread until `latch` opens; false (with the
    // latch still closed) when a task has failed and nothing is left to run.
    bool helpUntil(const Latch& latch);
    bool failed() const { return trap_.failed(); }
    // step(i) for every i < count as tasks, helping until all are done;
    // false as helpUntil.
    template <class Step>
    bool runEach(int count, Step&& step) {
        Latch done(*this, count);
        for (int i = 0; i < count; ++i)
            add([&step, &done, i] {
                step(i);
                done.arrive();
            });
        return helpUntil(done);
    }

    // prim::RowExecutor: rows in bands as tasks, the calling thread helping.
    void run(int rows, void (*body)(void* context, int y), void* context) override;

    // The rows of the calling thread's primitive loops go to the team for
    // the scope (not those of the tasks it runs meanwhile).
    class RowsOnTeam {
    public:
        explicit RowsOnTeam(TaskTeam& team) : previous_(prim::setRowExecutor(&team)) {}
        ~RowsOnTeam() { prim::setRowExecutor(previous_); }
        RowsOnTeam(const RowsOnTeam&) = delete;
        RowsOnTeam& operator=(const RowsOnTeam&) = delete;

    private:
        prim::RowExecutor* previous_;
    };

private:
    bool runOne(std::unique_lock<std::mutex>& lock);
    void work();
    void notifyAll();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    int unfinished_ = 0;  // added (or started) and not yet done
    int threads_ = 1;
    ErrorTrap trap_;
};

// A task that runs once `count` others have called arrive(): the join of
// work that was split. The last arrival adds it to the team.
class TaskJoin {
public:
    TaskJoin(TaskTeam& team, int count, TaskTeam::Task then, bool urgent = false)
        : team_(team), left_(count), then_(std::move(then)), urgent_(urgent) {}
    void arrive() {
        if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) team_.add(then_, urgent_);
    }

private:
    TaskTeam& team_;
    std::atomic<int> left_;
    TaskTeam::Task then_;
    bool urgent_;
};

// A loop whose iterations end in an ordered step, with state of each
// thread's own: every thread of the team first makes a default State ready
// with prepare(state) (work planes, allocated once a thread on the thread
// that uses them); body(i, state) then runs for the iterations the thread
// takes, at the same time as other threads' bodies, and ordered(i, state)
// after it, one iteration at a time in iteration order (a thread that
// arrives early sleeps until the iterations before have passed). Sums that
// the ordered steps build are therefore the same for any thread count.
// A failure anywhere (a State that cannot be made ready included) skips the
// remaining bodies and ordered steps and is raised again on the calling
// thread.
template <class State, class Prepare, class Body, class Ordered>
void parallelForOrdered(int begin, int end, Prepare&& prepare, Body&& body, Ordered&& ordered) {
    if (end <= begin) return;
    ErrorTrap trap;
    std::atomic<int> next{begin};
    std::mutex turnMutex;
    std::condition_variable turnTaken;
    int turn = begin;  // the iteration whose ordered step is due
    const auto waitTurn = [&](int i) {
        std::unique_lock<std::mutex> lock(turnMutex);
        turnTaken.wait(lock, [&] { return turn == i || trap.failed(); });
        return turn == i;
    };
    const auto pass = [&] {
        {
            std::lock_guard<std::mutex> lock(turnMutex);
            ++turn;
        }
        turnTaken.notify_all();
    };
    const auto wakeOnFailure = [&] {
        if (!trap.failed()) return;
        { std::lock_guard<std::mutex> lock(turnMutex); }
        turnTaken.notify_all();
    };
    prim::runTeam(std::min(end - begin, prim::threadCount()), [&](int) {
        State state;
        bool ready = false;
        trap.run([&] {
            prepare(state);
            ready = true;
        });
        // A thread takes its next iteration only once it has passed its
        // last one's ordered step: iterations are taken in order, and every
        // one taken reaches its turn.
        while (ready && !trap.failed()) {
            const int i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= end) break;
            trap.run([&] { body(i, state); });
            if (!waitTurn(i)) break;
            trap.run([&] { ordered(i, state); });
            pass();
        }
        wakeOnFailure();
    });
    trap.rethrow();
}

}  // namespace qv
