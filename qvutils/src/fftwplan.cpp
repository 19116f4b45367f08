#include "qvutils/fftwplan.h"

#include <atomic>

namespace qv {
namespace {

std::atomic<unsigned> plannerFlags{FFTW_PATIENT};

}  // namespace

void setFftwPlannerFlags(unsigned flags) { plannerFlags.store(flags, std::memory_order_relaxed); }

unsigned fftwPlannerFlags() { return plannerFlags.load(std::memory_order_relaxed); }

std::mutex& fftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

void destroyFftwPlan(fftwf_plan plan) {
    if (!plan) return;
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    fftwf_destroy_plan(plan);
}

}  // namespace qv
