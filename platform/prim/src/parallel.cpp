#include "prim/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
class Place {
public:
    Place(int slot, bool inParallel) : slot_(t_slot), inParallel_(t_inParallel) {
        t_slot = slot;
        t_inParallel = inParallel;
    }
    ~Place() {
        t_slot = slot_;
        t_inParallel = inParallel_;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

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

// One team's work as the pool sees it; it lives on the stack of the thread
// that started the team, which leaves only once `running` is back to 0
// after the team has closed.
struct Team {
    Team(TeamWork w, void* c, int size) : work(w), context(c), modes(_mm_getcsr() & kDenormalModes), seats(size - 1) {}

    TeamWork work;
    void* context;
    unsigned modes;          // the starter's denormal modes
    int seats;               // threads that may still join
    int nextSlot = 1;
    int running = 0;         // joined threads inside work()
    bool closed = false;
    Team* nextOpen = nullptr;
    std::condition_variable left;  // the last running thread has left a closed team
    ErrorTrap trap;
};

struct Worker {
    std::condition_variable wake;
    Team* team = nullptr;  // given a seat, not yet inside
    int slot = 0;
};

class Pool {
public:
    // Gives free threads seats in `team`, making threads until the pool has
    // as many as the team could use besides its starter; seats left over
    // are taken by threads as they come free.
    void open(Team& team) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int wanted = team.seats;
        while (team.seats > 0) {
            Worker* w = !idle_.empty() ? takeIdle() : static_cast<int>(workers_.size()) < wanted ? spawn() : nullptr;
            if (!w) break;
            seat(*w, team);
        }
        if (team.seats > 0) {
            team.nextOpen = open_;
            open_ = &team;
        }
    }

    // No thread joins `team` any more; threads with a seat that have not
    // started yet give it up. Returns when every thread inside has left.
    void close(Team& team) {
        std::unique_lock<std::mutex> lock(mutex_);
        team.closed = true;
        for (Team** t = &open_; *t; t = &(*t)->nextOpen)
            if (*t == &team) {
                *t = team.nextOpen;
                break;
            }
        for (const auto& w : workers_)
            if (w->team == &team) {
                w->team = nullptr;
                idle_.push_back(w.get());
            }
        while (team.running > 0) team.left.wait(lock);
    }

private:
    int busy() const { return static_cast<int>(workers_.size() - idle_.size()); }

    Worker* takeIdle() {
        Worker* w = idle_.back();  // the one most recently at work: its caches are warm
        idle_.pop_back();
        return w;
    }

    void seat(Worker& w, Team& team) {
        w.team = &team;
        w.slot = team.nextSlot++;
        --team.seats;
        w.wake.notify_one();
    }

    // A new thread, or null when the system refuses one: the team then
    // does with fewer.
    Worker* spawn() {
        try {
            workers_.reserve(workers_.size() + 1);
            auto w = std::make_unique<Worker>();
            std::thread([this, w = w.get()] { serve(*w); }).detach();
            workers_.push_back(std::move(w));
            return workers_.back().get();
        } catch (...) {
            return nullptr;
        }
    }

    // A seat in a team that still has one.
    bool seatInOpenTeam(Worker& w) {
        Team* team = open_;
        if (!team) return false;
        seat(w, *team);
        if (team->seats == 0) open_ = team->nextOpen;
        return true;
    }

    void serve(Worker& w) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!w.team) {
                w.wake.wait(lock);
            }
            Team& team = *w.team;
            w.team = nullptr;
            ++team.running;
            lock.unlock();
            {
                DenormalModes modes(team.modes);
                Place place(w.slot, true);
                try {
                    team.work(team.context, w.slot);
                } catch (...) {
                    team.trap.keep(std::current_exception());
                }
            }
            lock.lock();
            if (--team.running == 0 && team.closed) team.left.notify_one();
            if (!seatInOpenTeam(w)) idle_.push_back(&w);
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;
    Team* open_ = nullptr;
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
        Place place(0, t_inParallel);
        work(context, 0);
        return;
    }
    Team t(work, context, std::min(team, kMaxTeam));
    Pool& threads = pool();
    threads.open(t);
    {
        Place place(0, true);
        try {
            work(context, 0);
        } catch (...) {
            t.trap.keep(std::current_exception());
        }
    }
    threads.close(t);
    t.trap.rethrow();
}

std::mutex& sectionLock(SectionLock which) {
    static std::mutex shared, blockQueue;
    return which == SectionLock::BlockQueue ? blockQueue : shared;
}

}  // namespace prim
