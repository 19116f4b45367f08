#include "prim/parallel.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace prim {
namespace {

// ---- thread count ----------------------------------------------------------

// More threads than this in one team are not made, whatever is asked for.
constexpr int kMaxTeam = 256;

// OMP_NUM_THREADS as the OpenMP runtimes read it: the first number of a
// comma-separated list; 0 when unset or not a count.
int countFromEnvironment() {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (!text) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text || (*end != '\0' && *end != ',') || n < 1) return 0;
    return static_cast<int>(std::min<long>(n, kMaxTeam));
}

int processorsOfThisProcess() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int processCount() {
    static const int count = [] {
        const int fromEnvironment = countFromEnvironment();
        return fromEnvironment > 0 ? fromEnvironment : std::min(processorsOfThisProcess(), kMaxTeam);
    }();
    return count;
}

thread_local int t_ownCount = 0;

// ---- the calling thread's place --------------------------------------------

thread_local int t_slot = 0;
thread_local bool t_inParallel = false;

// Slot and region flag for a scope.
class SlotScope {
public:
    SlotScope(int slot, bool inParallel) : slot_(t_slot), inParallel_(t_inParallel) {
        t_slot = slot;
        t_inParallel = inParallel;
    }
    ~SlotScope() {
        t_slot = slot_;
        t_inParallel = inParallel_;
    }
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;

private:
    int slot_;
    bool inParallel_;
};

// Flush-to-zero and denormals-are-zero.
constexpr unsigned kDenormalModes = (1u << 15) | (1u << 6);

// The denormal modes of the thread that started a team, on this thread for
// a scope.
class DenormalModes {
public:
    explicit DenormalModes(unsigned modes) : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~kDenormalModes) | modes);
    }
    ~DenormalModes() { _mm_setcsr(saved_); }
    DenormalModes(const DenormalModes&) = delete;
    DenormalModes& operator=(const DenormalModes&) = delete;

private:
    unsigned saved_;
};

// ---- the pool --------------------------------------------------------------

// Sleeping and waking: a thread sleeps until the word no longer holds
// `expected` (or it is woken), without a lock.
void sleepWhile(std::atomic<int>& word, int expected) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake(std::atomic<int>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// What a team's starter hands the threads that join it; on its stack.
struct Team {
    TeamWork work;
    void* context;
    unsigned modes;  // the starter's denormal modes
    ErrorTrap trap;
};

// Seats a closed team offers.
constexpr int kClosed = -1;

// A place where a team is offered to the pool's threads. Places belong to
// the pool, so a thread that looks at one after its team has gone touches
// nothing freed: it finds no seat, or a seat in the team that uses the
// place now, which is as good.
struct Place {
    // Threads that may still join; kClosed once the starter has closed.
    std::atomic<int> seats{kClosed};
    // Threads that joined, or are trying to, and have not left: the
    // starter leaves once this is 0 after it has closed. Only ever counted
    // up and down, never reset, so a late thread's try balances out.
    std::atomic<int> running{0};
    std::atomic<int> nextSlot{1};
    Team* team = nullptr;  // read only by a thread holding a seat
};

constexpr int kPlaces = 64;

class Pool {
public:
    // Runs `team` on the calling thread and on up to size - 1 threads of the
    // pool that come free while it runs.
    void run(Team& team, int size) {
        const int index = takePlace();
        if (index < 0) {  // as many teams as places at once: this one alone
            work(team, 0);
            return;
        }
        Place& place = places_[index];
        place.team = &team;
        place.nextSlot.store(1, std::memory_order_relaxed);
        makeThreads(size - 1);
        place.seats.store(size - 1);
        open_.fetch_or(bit(index));
        announce_.fetch_add(1);
        if (sleeping_.load() > 0) wake(announce_, size - 1);

        work(team, 0);

        place.seats.store(kClosed);
        open_.fetch_and(~bit(index));
        for (int inside; (inside = place.running.load()) != 0;) sleepWhile(place.running, inside);
        used_.fetch_and(~bit(index));
    }

private:
    static std::uint64_t bit(int index) { return std::uint64_t{1} << index; }

    int takePlace() {
        std::uint64_t used = used_.load(std::memory_order_relaxed);
        while (used != ~std::uint64_t{0}) {
            const int index = __builtin_ctzll(~used);
            if (used_.compare_exchange_weak(used, used | bit(index), std::memory_order_acquire)) return index;
        }
        return -1;
    }

    // Threads until the pool has `count`; fewer when the system refuses
    // one (the teams then do with fewer).
    void makeThreads(int count) {
        if (threads_.load(std::memory_order_relaxed) >= count) return;
        std::lock_guard<std::mutex> lock(making_);
        while (threads_.load(std::memory_order_relaxed) < count) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (...) {
                return;
            }
            threads_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    static void work(Team& team, int slot) {
        DenormalModes modes(team.modes);
        SlotScope scope(slot, true);
        try {
            team.work(team.context, slot);
        } catch (...) {
            team.trap.keep(std::current_exception());
        }
    }

    // Joins the team at `place` if it has a seat left, works for it and
    // leaves; false when there was no seat.
    static bool join(Place& place) {
        place.running.fetch_add(1);
        int seats = place.seats.load();
        while (seats > 0 && !place.seats.compare_exchange_weak(seats, seats - 1)) {
        }
        const bool seated = seats > 0;
        if (seated) work(*place.team, place.nextSlot.fetch_add(1, std::memory_order_relaxed));
        if (place.running.fetch_sub(1) == 1 && place.seats.load() == kClosed) wake(place.running, 1);
        return seated;
    }

    bool joinAnOpenTeam() {
        for (std::uint64_t open = open_.load(); open; open &= open - 1)
            if (join(places_[__builtin_ctzll(open)])) return true;
        return false;
    }

    // A thread of the pool: joins teams while there are seats, and sleeps
    // until a team is announced when there are none.
    void serve() {
        for (;;) {
            const int heard = announce_.load();
            if (joinAnOpenTeam()) continue;
            sleeping_.fetch_add(1);
            if (announce_.load() == heard) sleepWhile(announce_, heard);
            sleeping_.fetch_sub(1);
        }
    }

    Place places_[kPlaces];
    std::atomic<std::uint64_t> used_{0};  // places a starter holds
    std::atomic<std::uint64_t> open_{0};  // places whose team may have seats
    std::atomic<int> announce_{0};        // counts the teams opened; the pool's threads sleep on it
    std::atomic<int> sleeping_{0};
    std::atomic<int> threads_{0};
    std::mutex making_;
};

// Made at first use and never destroyed: its threads sleep until the process
// ends. A child of fork() has none of them and starts a pool of its own.
std::atomic<Pool*> g_pool{nullptr};
std::once_flag g_forkHandler;

Pool& pool() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p) return *p;
    std::call_once(g_forkHandler, [] {
        pthread_atfork(nullptr, nullptr, [] { g_pool.store(nullptr, std::memory_order_relaxed); });
    });
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    p = g_pool.load(std::memory_order_acquire);
    if (!p) {
        p = new Pool;
        g_pool.store(p, std::memory_order_release);
    }
    return *p;
}

}  // namespace

int threadCount() { return t_ownCount > 0 ? t_ownCount : processCount(); }

int setThreadCount(int n) {
    const int previous = t_ownCount;
    t_ownCount = n > 0 ? std::min(n, kMaxTeam) : 0;
    return previous;
}

int threadSlot() { return t_slot; }

bool inParallel() { return t_inParallel; }

void runTeam(int team, TeamWork work, void* context) {
    if (team <= 1 || t_inParallel) {
        SlotScope scope(0, t_inParallel);
        work(context, 0);
        return;
    }
    Team t{work, context, _mm_getcsr() & kDenormalModes, {}};
    pool().run(t, std::min(team, kMaxTeam));
    t.trap.rethrow();
}

std::mutex& sectionLock(SectionLock which) {
    static std::mutex shared, blockQueue;
    return which == SectionLock::BlockQueue ? blockQueue : shared;
}

}  // namespace prim
