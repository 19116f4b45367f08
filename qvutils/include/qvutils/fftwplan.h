// FFTW plans for every FFT user of the engine.
//
// FFTW's planner is not thread-safe: every plan is made and destroyed here,
// under one engine-wide lock. Executing a plan on new arrays
// (fftwf_execute_dft_r2c and friends) needs no lock and may run on many
// threads at once, on arrays from FftwBuffer (the alignment the plan was
// made for).
//
// The planner flag is FFTW_PATIENT, unless the environment variable
// TESSORA_FFTW_PLANNER is "estimate" when the flag is first read (then
// FFTW_ESTIMATE), or setFftwPlannerFlags sets another.
//
// A measuring planner (patient) picks algorithms by measured time, so two
// processes would make different plans of one shape, and give different
// bytes for the same input. Its plans are therefore kept as FFTW wisdom,
// and paid once per machine: the first measuring plan of a process imports
// FFTW's system wisdom and the user's wisdom file (see fftwWisdomFile); a
// shape found there is made from it without measuring, which repeats the
// plan of the process that measured it, and so its bytes; a shape measured
// anew is merged into the file at once. Plans do not depend on the number
// of threads.
//
// FFTW_ESTIMATE plans (tests and sanitizer runs, and callers who need the
// same bytes on other machines with the same FFTW and processor features)
// use no wisdom at all: a process that switches to them drops what the
// measuring planner knew.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace qv {

void setFftwPlannerFlags(unsigned flags);
unsigned fftwPlannerFlags();

std::mutex& fftwPlannerLock();

// The user's wisdom file: $XDG_CACHE_HOME/tessora/fftwf-wisdom (when
// XDG_CACHE_HOME is an absolute path), else $HOME/.cache/tessora/fftwf-wisdom;
// empty when neither variable is set. Read from the environment once.
//
// The file is written to a temporary file in its folder and renamed over
// the old one, and merged with what other processes wrote meanwhile under
// a lock on fftwf-wisdom.lock beside it. A file that cannot be read or
// parsed is ignored and replaced; a folder that cannot be written leaves
// the plans as they are, only measured again by the next process.
const std::string& fftwWisdomFile();

namespace detail {

using PlanMaker = fftwf_plan (*)(void* make, unsigned flags);
fftwf_plan makePlanLocked(PlanMaker maker, void* make, unsigned extraFlags);

}  // namespace detail

// A plan made by make(flags) under the lock, with the current planner flag
// added to the caller's own (FFTW_DESTROY_INPUT and the like); null when
// FFTW cannot make it. make may be called more than once: first to ask
// the wisdom for the plan (FFTW_WISDOM_ONLY added), then to measure it.
template <class Make>
fftwf_plan makeFftwPlan(Make&& make, unsigned extraFlags = 0) {
    using Callable = std::remove_reference_t<Make>;
    return detail::makePlanLocked(
        [](void* m, unsigned flags) { return (*static_cast<Callable*>(m))(flags); },
        const_cast<void*>(static_cast<const void*>(&make)), extraFlags);
}

void destroyFftwPlan(fftwf_plan plan);

// An owned plan, destroyed under the lock.
class FftwPlan {
public:
    FftwPlan() = default;
    explicit FftwPlan(fftwf_plan plan) : plan_(plan) {}
    FftwPlan(FftwPlan&& other) noexcept : plan_(std::exchange(other.plan_, nullptr)) {}
    FftwPlan& operator=(FftwPlan&& other) noexcept {
        if (this != &other) {
            destroyFftwPlan(plan_);
            plan_ = std::exchange(other.plan_, nullptr);
        }
        return *this;
    }
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;
    ~FftwPlan() { destroyFftwPlan(plan_); }

    fftwf_plan get() const { return plan_; }
    explicit operator bool() const { return plan_ != nullptr; }

private:
    fftwf_plan plan_ = nullptr;
};

// Floats from fftwf_malloc, freed with fftwf_free; null when the
// allocation failed or its byte count would overflow (the caller raises
// its own code).
class FftwBuffer {
public:
    FftwBuffer() = default;
    explicit FftwBuffer(std::size_t floats)
        : data_(floats && floats <= kMostFloats ? static_cast<float*>(fftwf_malloc(floats * sizeof(float)))
                                                : nullptr) {}
    FftwBuffer(FftwBuffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    FftwBuffer& operator=(FftwBuffer&& other) noexcept {
        if (this != &other) {
            fftwf_free(data_);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    ~FftwBuffer() { fftwf_free(data_); }

    float* get() const { return data_; }
    fftwf_complex* complex() const { return reinterpret_cast<fftwf_complex*>(data_); }
    explicit operator bool() const { return data_ != nullptr; }

private:
    static constexpr std::size_t kMostFloats = static_cast<std::size_t>(-1) / sizeof(float);
    float* data_ = nullptr;
};

}  // namespace qv
