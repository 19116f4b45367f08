// Parallel loops that keep the engine's failure convention.
//
// Nothing may leave an OpenMP region: an integer code, a MemoryException or
// any other error raised by a loop body is caught inside the region, the
// remaining iterations are skipped, and the first error is raised again on
// the calling thread after the region.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace qv {

class ErrorTrap {
public:
    template <class Fn>
    void run(Fn&& fn) noexcept {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            fn();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_) first_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    void rethrow() {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr first_;
    std::atomic<bool> failed_{false};
};

// Static: contiguous blocks of iterations a thread; StaticInterleaved:
// thread t of T takes iterations t, t + T, ... (a few heavy iterations of
// similar cost spread evenly); Dynamic: taken as threads come free.
enum class Schedule { Static, StaticInterleaved, Dynamic };

// With `threads` false the loop runs on the calling thread alone: for work
// too small to pay for waking the team.
// The team is no larger than the number of iterations: a thread without
// one would only wait at the closing barrier, spinning at first.
template <class Body>
void parallelFor(int begin, int end, Body&& body, Schedule schedule = Schedule::Static, bool threads = true) {
    ErrorTrap trap;
    const int team = std::clamp(end - begin, 1, std::max(1, omp_get_max_threads()));
    if (schedule == Schedule::Static) {
#pragma omp parallel for schedule(static) if (threads) num_threads(team)
        for (int i = begin; i < end; ++i) trap.run([&] { body(i); });
    } else if (schedule == Schedule::StaticInterleaved) {
#pragma omp parallel for schedule(static, 1) if (threads) num_threads(team)
        for (int i = begin; i < end; ++i) trap.run([&] { body(i); });
    } else {
#pragma omp parallel for schedule(dynamic) if (threads) num_threads(team)
        for (int i = begin; i < end; ++i) trap.run([&] { body(i); });
    }
    trap.rethrow();
}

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
    ErrorTrap trap;
    const int team = std::clamp(end - begin, 1, std::max(1, omp_get_max_threads()));
#pragma omp parallel num_threads(team)
    {
        State state;
        bool ready = false;
        trap.run([&] {
            prepare(state);
            ready = true;
        });
#pragma omp for ordered schedule(dynamic)
        for (int i = begin; i < end; ++i) {
            if (ready) trap.run([&] { body(i, state); });
#pragma omp ordered
            if (ready) trap.run([&] { ordered(i, state); });
        }
    }
    trap.rethrow();
}

}  // namespace qv
