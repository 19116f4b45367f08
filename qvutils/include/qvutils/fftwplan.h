// FFTW plans for every FFT user of the engine.
//
// FFTW's planner is not thread-safe: every plan is made and destroyed here,
// under one engine-wide lock. Executing a plan on new arrays
// (fftwf_execute_dft_r2c and friends) needs no lock and may run on many
// threads at once, on arrays from FftwBuffer (the alignment the plan was
// made for).
//
// The planner flag is FFTW_PATIENT unless set otherwise: patient planning
// measures candidate algorithms for seconds per transform size, so tests
// and sanitizer runs select FFTW_ESTIMATE. Plans of one planner flag give
// the same results on every thread count; patient plans may differ between
// processes, since the planner picks by measured time.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>
#include <utility>

namespace qv {

void setFftwPlannerFlags(unsigned flags);
unsigned fftwPlannerFlags();

std::mutex& fftwPlannerLock();

// A plan made by make(flags) under the lock, with the current planner flag
// added to the caller's own (FFTW_DESTROY_INPUT and the like); null when
// FFTW cannot make it.
template <class Make>
fftwf_plan makeFftwPlan(Make&& make, unsigned extraFlags = 0) {
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    return make(fftwPlannerFlags() | extraFlags);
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
// allocation failed (the caller raises its own code).
class FftwBuffer {
public:
    FftwBuffer() = default;
    explicit FftwBuffer(std::size_t floats)
        : data_(floats ? static_cast<float*>(fftwf_malloc(floats * sizeof(float))) : nullptr) {}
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
    float* data_ = nullptr;
};

}  // namespace qv
