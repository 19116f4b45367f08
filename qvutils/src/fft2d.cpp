/*
 * Transforms power-of-two complex images whose rows lie `step` bytes apart, using two FFTW plans
 * made once in the constructor and then executed on the caller's arrays. The plans are made out of
 * place on scratch arrays, so FFTW requires src and dst to be separate arrays, aligned like those.
 * FFTW normalises neither direction, so the scaled inverse runs the unscaled one and then
 * multiplies by 1 / (W H).
 */
#include "qvutils/fft2d.h"

#include <cstddef>
#include <cstdint>

#include "prim/simd.h"

namespace qv {
namespace {

fftwf_complex* complexAt(const void* p) { return static_cast<fftwf_complex*>(const_cast<void*>(p)); }

// The plan of one direction on the layout; the planner may write both
// arrays (patient planning runs trial transforms), so it gets arrays of its
// own.
fftwf_plan planFor(int width, int height, int step, int sign) {
    const std::size_t floats = static_cast<std::size_t>(height) * static_cast<std::size_t>(step) / sizeof(float);
    FftwBuffer in(floats), out(floats);
    if (!in || !out) return nullptr;
    const int rowSamples = step / static_cast<int>(sizeof(fftwf_complex));
    // Each entry is length, input stride, output stride, counted in complex samples rather than
    // bytes: a step of 512 bytes puts the rows 512 / 8 = 64 samples apart.
    fftwf_iodim dims[2] = {{height, rowSamples, rowSamples}, {width, 1, 1}};
    return makeFftwPlan(
        [&](unsigned flags) {
            return fftwf_plan_guru_dft(2, dims, 0, nullptr, in.complex(), out.complex(), sign, flags);
        },
        FFTW_PRESERVE_INPUT);
}

}  // namespace

ComplexFft2D::ComplexFft2D(int orderX, int orderY, int step) {
    if (orderX < 0 || orderX > 15 || orderY < 0 || orderY > 15) return;
    const int width = 1 << orderX, height = 1 << orderY;
    if (step % static_cast<int>(sizeof(fftwf_complex)) != 0 || step < width * static_cast<int>(sizeof(fftwf_complex)))
        return;
    width_ = width;
    height_ = height;
    step_ = step;
    forward_ = FftwPlan(planFor(width, height, step, FFTW_FORWARD));
    inverse_ = FftwPlan(planFor(width, height, step, FFTW_BACKWARD));
}

void ComplexFft2D::forward(const void* src, void* dst) const {
    fftwf_execute_dft(forward_.get(), complexAt(src), complexAt(dst));
}

void ComplexFft2D::inverseUnscaled(const void* src, void* dst) const {
    fftwf_execute_dft(inverse_.get(), complexAt(src), complexAt(dst));
}

// W H is a power of two: the reciprocal is exact.
float ComplexFft2D::inverseScale() const {
    return 1.0f / (static_cast<float>(width_) * static_cast<float>(height_));
}

void ComplexFft2D::inverse(const void* src, void* dst) const {
    inverseUnscaled(src, dst);
    const float scale = inverseScale();
    auto* bytes = static_cast<std::uint8_t*>(dst);
    for (int y = 0; y < height_; ++y) {
        // Stepping by bytes keeps any padding after the 2 * width_ floats of a row out of the
        // scaling.
        float* row = reinterpret_cast<float*>(bytes + static_cast<std::ptrdiff_t>(y) * step_);
        PRIM_SIMD
        for (int i = 0; i < 2 * width_; ++i) row[i] *= scale;
    }
}

}  // namespace qv
