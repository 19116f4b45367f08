#include "qvutils/fftwplan.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fftwwisdom.h"

namespace qv {
namespace {

unsigned flagsFromEnvironment() {
    const char* planner = std::getenv("TESSORA_FFTW_PLANNER");
    return planner && std::strcmp(planner, "estimate") == 0 ? FFTW_ESTIMATE : FFTW_PATIENT;
}

std::atomic<unsigned>& plannerFlags() {
    static std::atomic<unsigned> flags{flagsFromEnvironment()};
    return flags;
}

// What FFTW's wisdom holds, under the planner lock. FFTW uses wisdom for
// any planner no more patient than the one that made it, estimating ones
// too: an estimating plan made beside measured wisdom would not be the
// estimating planner's own.
class Wisdom {
public:
    // Readies the wisdom for planning with `flags`; true when it serves
    // them (they measure).
    bool readyFor(unsigned flags) {
        const bool measuring = (flags & FFTW_ESTIMATE) == 0;
        if (measuring == measuring_) return measuring;
        fftwf_forget_wisdom();
        measuring_ = measuring;
        file_.reset();
        if (!measuring) return false;
        fftwf_import_system_wisdom();
        if (!fftwWisdomFile().empty()) {
            file_ = std::make_unique<FftwWisdomFile>(fftwWisdomFile());
            file_->refresh();
        }
        return true;
    }

    // Imports what other processes wrote since the last look; true when
    // something was imported.
    bool refresh() { return file_ && file_->refresh(); }
    void store() {
        if (file_) file_->store();
    }

private:
    bool measuring_ = false;
    std::unique_ptr<FftwWisdomFile> file_;
};

Wisdom& wisdom() {
    static Wisdom w;
    return w;
}

}  // namespace

void setFftwPlannerFlags(unsigned flags) { plannerFlags().store(flags, std::memory_order_relaxed); }

unsigned fftwPlannerFlags() { return plannerFlags().load(std::memory_order_relaxed); }

std::mutex& fftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

const std::string& fftwWisdomFile() {
    static const std::string path = locateFftwWisdom();
    return path;
}

namespace detail {

fftwf_plan makePlanLocked(PlanMaker maker, void* make, unsigned extraFlags) {
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    const unsigned flags = fftwPlannerFlags() | extraFlags;
    Wisdom& known = wisdom();
    if (!known.readyFor(flags)) return maker(make, flags);
    // A shape in the wisdom costs no measuring; one that another process
    // measured since this one last looked neither.
    if (fftwf_plan plan = maker(make, flags | FFTW_WISDOM_ONLY)) return plan;
    if (known.refresh())
        if (fftwf_plan plan = maker(make, flags | FFTW_WISDOM_ONLY)) return plan;
    fftwf_plan plan = maker(make, flags);
    if (plan) known.store();
    return plan;
}

}  // namespace detail

void destroyFftwPlan(fftwf_plan plan) {
    if (!plan) return;
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    fftwf_destroy_plan(plan);
}

}  // namespace qv
