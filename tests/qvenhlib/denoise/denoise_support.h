// Planes, photographs and measures for the denoiser tests. Every test
// program that includes this plans its FFTs with FFTW_ESTIMATE (see
// denoise_support.cpp).
#pragma once

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../support/threads.h"
#include "qvutils/img.h"

namespace denoise_test {

using Plane = qv::GIMG<float>;
using PlanePtr = std::unique_ptr<Plane>;

PlanePtr makePlane(int w, int h, const std::function<float(int, int)>& f);
PlanePtr randomPlane(int w, int h, std::uint32_t seed);
PlanePtr copyOf(const Plane& p);
// Random values repeating with the period in both directions: every block
// has exact twins a period apart and no near ones elsewhere.
PlanePtr periodicPlane(int w, int h, int period, std::uint32_t seed);
std::vector<float> samples(const Plane& p);

// Three colour planes (0..1) of a crop of one of scikit-image's sample
// photographs, or none when Debian's python3-skimage is not installed.
struct Rgb {
    PlanePtr c[3];
    Plane* ptr[3];
};
std::optional<Rgb> photoCrop(const std::string& name, int x, int y, int w, int h);

// The planes with Gaussian noise of sigma (in 8-bit units) added.
Rgb withNoise(const Rgb& clean, float sigma8, std::uint32_t seed);
PlanePtr luminance(const Rgb& rgb);
// The luminance of the photograph's top-left width x height part, or null
// when the package or the file is absent.
PlanePtr photoLuminance(const std::string& name, int width, int height);

// PSNR in dB of planes on the 0..1 scale against the clean ones.
double psnr(Plane* const* planes, Plane* const* clean, int count);

// Runs run(result) with one thread and with eight and expects the two
// results equal (`what` names the case in a failure). run may stop with an
// ASSERT_: the comparison is then left out. The thread count is restored.
template <class Result, class Run>
void expectSameWithOneThreadAndEight(Run&& run, const std::string& what = "") {
    Result results[2];
    const int threads[2] = {1, 8};
    for (int r = 0; r < 2 && !::testing::Test::HasFatalFailure(); ++r) onThreads(threads[r], [&] { run(results[r]); });
    if (!::testing::Test::HasFatalFailure()) {
        EXPECT_EQ(results[0], results[1]) << what;
    }
}

}  // namespace denoise_test
