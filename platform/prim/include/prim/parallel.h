// The one door for parallel loops: a process-wide pool of threads that sleep
// while they have nothing to do.
//
// A loop is cut into pieces that the threads of its team take one after the
// other as they come free; the thread that starts the loop is one of them,
// and the others are woken from the pool. A thread that the machine holds
// back delays only the piece it has taken, and a loop whose team finds no
// free thread in the pool runs on its caller alone. Waiting, here and in
// everything built on it, is sleeping: no thread spins, whatever the
// environment asks of other runtimes.
//
// Every piece runs in the flush-to-zero and denormals-are-zero modes of the
// thread that started the loop, so a result does not depend on the thread
// that computes it. A loop started inside another runs on the calling thread
// alone. Nothing leaves a loop but through ErrorTrap: the first error of any
// piece skips the pieces not yet started and is raised again on the calling
// thread once every thread has left the loop.
//
// The thread count: OMP_NUM_THREADS (its first value) when the environment
// sets it, otherwise the processors the process may run on (its affinity
// mask). A thread may set a count of its own for the loops it starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>

// The pool and the counts live in one shared library, so that the editor and
// the engine it loads share one pool and one count per thread.
#define PRIM_PARALLEL_API __attribute__((visibility("default")))

namespace prim {

// ---- thread count ----------------------------------------------------------

// Threads a loop started on the calling thread may use: the thread's own
// count when it has set one, otherwise the process's.
PRIM_PARALLEL_API int threadCount();
// Sets the calling thread's own count (n >= 1), or drops it (n <= 0) so that
// the process's holds again; returns the own count it replaces (0: none).
PRIM_PARALLEL_API int setThreadCount(int n);

// The calling thread's own count for a scope.
class ThreadCountScope {
public:
    explicit ThreadCountScope(int n) : previous_(setThreadCount(n)) {}
    ~ThreadCountScope() { setThreadCount(previous_); }
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int previous_;
};

// ---- inside a loop ---------------------------------------------------------

// The calling thread's place in the team of the loop it works for: 0 for
// the thread that started the loop (and outside every loop), 1 and up for
// the others, always below the team's size, so it indexes the loop's
// per-thread work areas. A loop started inside another gives 0 again.
PRIM_PARALLEL_API int threadSlot();
// Whether the calling thread works for a loop of more than one thread (a
// loop it starts then runs on it alone).
PRIM_PARALLEL_API bool inParallel();
// The threads a team started here would get: 1 when `threads` is false or
// inside another loop, else the calling thread's count.
inline int teamSize(bool threads = true) { return threads && !inParallel() ? threadCount() : 1; }

// ---- errors ----------------------------------------------------------------

// Keeps the first error raised by the pieces of a loop; once one is kept,
// the pieces not yet started are skipped.
class ErrorTrap {
public:
    template <class Fn>
    void run(Fn&& fn) noexcept {
        if (failed()) return;
        try {
            fn();
        } catch (...) {
            keep(std::current_exception());
        }
    }

    void keep(std::exception_ptr error) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) first_ = std::move(error);
        failed_.store(true, std::memory_order_relaxed);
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

// ---- teams -----------------------------------------------------------------

using TeamWork = void (*)(void* context, int slot);

// work(context, slot) on the calling thread (slot 0) and on up to team - 1
// threads of the pool as they come free, each with its own slot; returns
// when every call has returned. The work must be shared out so that the
// caller alone can finish it: a team may get no other thread at all. The
// first error a call raises is raised again here, after the others return.
// A team of one, or one started inside another, runs on the caller alone.
PRIM_PARALLEL_API void runTeam(int team, TeamWork work, void* context);

template <class Work>
void runTeam(int team, Work&& work) {
    using Fn = std::remove_reference_t<Work>;
    runTeam(
        team, [](void* context, int slot) { (*static_cast<Fn*>(context))(slot); },
        const_cast<void*>(static_cast<const void*>(&work)));
}

// ---- loops -----------------------------------------------------------------

// How a loop's iterations are cut into pieces: Static in a few contiguous
// runs a thread, for many iterations of like cost; StaticInterleaved and
// Dynamic one iteration a piece, for few heavy iterations or ones of
// unequal cost. Pieces are handed out in iteration order either way.
enum class Schedule { Static, StaticInterleaved, Dynamic };

namespace detail {

// Static pieces a thread: a thread held up leaves little behind.
constexpr int kPiecesPerThread = 4;

// One piece, out of line: the loop body is compiled on its own, as the
// caller wrote it. Merged into the team's code around it, some bodies came
// out slower on one thread (the bilateral grid's splatting by a fifth).
template <class Piece>
[[gnu::noinline]] void runPiece(Piece& piece, int p, int slot, const ErrorTrap& trap) {
    piece(p, slot, trap);
}

// piece(p, slot, trap) for every p < pieces, taken in order by a team of up
// to `team` threads; the first error skips the pieces not yet taken (and a
// long piece may look at trap.failed() to stop early).
template <class Piece>
void runPieces(int pieces, int team, Piece&& piece) {
    ErrorTrap trap;
    std::atomic<int> next{0};
    runTeam(std::clamp(team, 1, pieces), [&](int slot) {
        for (;;) {
            if (trap.failed()) return;
            const int p = next.fetch_add(1, std::memory_order_relaxed);
            if (p >= pieces) return;
            trap.run([&] { runPiece(piece, p, slot, static_cast<const ErrorTrap&>(trap)); });
        }
    });
    trap.rethrow();
}

// run(first, last, slot, trap) for contiguous runs first..last-1 that
// together cover begin..end-1, a few a thread.
template <class Run>
void runRanges(int begin, int end, bool threads, Run&& run) {
    const int n = end - begin;
    if (n <= 0) return;
    const int team = threads ? threadCount() : 1;
    const int pieces = static_cast<int>(std::min<std::int64_t>(n, std::int64_t{team} * kPiecesPerThread));
    runPieces(pieces, team, [&](int p, int slot, const ErrorTrap& trap) {
        run(begin + static_cast<int>(std::int64_t{n} * p / pieces),
            begin + static_cast<int>(std::int64_t{n} * (p + 1) / pieces), slot, trap);
    });
}

}  // namespace detail

// body(i, slot) for every i in begin..end-1, `slot` as threadSlot(). With
// `threads` false the loop runs on the calling thread: for work too small
// to pay for waking threads. The team is no larger than the thread count
// nor the number of pieces.
template <class Body>
void parallelForSlots(int begin, int end, Body&& body, Schedule schedule = Schedule::Static, bool threads = true) {
    if (schedule == Schedule::Static) {
        detail::runRanges(begin, end, threads, [&](int first, int last, int slot, const ErrorTrap& trap) {
            for (int i = first; i < last && !trap.failed(); ++i) body(i, slot);
        });
    } else if (end > begin) {
        detail::runPieces(end - begin, threads ? threadCount() : 1,
                          [&](int p, int slot, const ErrorTrap&) { body(begin + p, slot); });
    }
}

// body(i) for every i in begin..end-1, as parallelForSlots.
template <class Body>
void parallelFor(int begin, int end, Body&& body, Schedule schedule = Schedule::Static, bool threads = true) {
    parallelForSlots(begin, end, [&](int i, int) { body(i); }, schedule, threads);
}

// run(first, last) for contiguous runs first..last-1 that together cover
// begin..end-1, a few a thread: for loops whose iterations reuse what the
// one before left (a row that repeats the row above).
template <class Run>
void parallelForRanges(int begin, int end, Run&& run, bool threads = true) {
    detail::runRanges(begin, end, threads,
                      [&](int first, int last, int, const ErrorTrap&) { run(first, last); });
}

// ---- locks -----------------------------------------------------------------

// Process-wide locks for short sections that the threads of loops take in
// turn: Shared for every such section that names no lock of its own, the
// others for one purpose each.
enum class SectionLock { Shared, BlockQueue };
PRIM_PARALLEL_API std::mutex& sectionLock(SectionLock which);

}  // namespace prim
