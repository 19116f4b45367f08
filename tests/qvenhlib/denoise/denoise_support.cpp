/*
 * Builds the synthetic planes, photograph crops, noisy copies and PSNR figures that the denoiser
 * tests work on. The synthetic and derived planes go through makePlane, which allocates and fills
 * them from a callback. Photographs are optional: an absent file, one that is not 8-bit or one too
 * small for the crop gives an empty result, which callers have to check.
 */
#include "denoise_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qvio/imageio.h"
#include "qvutils/fftwplan.h"

namespace denoise_test {
namespace {

// Patient planning measures for seconds per transform size; the tests
// check results, which every planner flag gives alike.
class EstimatePlanning : public ::testing::Environment {
public:
    void SetUp() override { qv::setFftwPlannerFlags(FFTW_ESTIMATE); }
};
// GoogleTest takes ownership of the environment and runs its SetUp before the first test;
// initialising this constant is what registers it.
const auto* const estimatePlanning = ::testing::AddGlobalTestEnvironment(new EstimatePlanning);

const char* const kPhotoFolder = "/usr/lib/python3/dist-packages/skimage/data/";

}  // namespace

PlanePtr makePlane(int w, int h, const std::function<float(int, int)>& f) {
    auto p = std::make_unique<Plane>(w, h);
    // Row by row, left to right: callbacks that draw from a generator rely on this order to give
    // the same plane for the same seed.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

PlanePtr randomPlane(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    return makePlane(w, h, [&](int, int) { return u(rng); });
}

PlanePtr periodicPlane(int w, int h, int period, std::uint32_t seed) {
    PlanePtr tile = randomPlane(period, period, seed);
    return makePlane(w, h, [&](int x, int y) { return tile->row(y % period)[x % period]; });
}

PlanePtr copyOf(const Plane& p) {
    return makePlane(p.width, p.height, [&](int x, int y) { return p.row(y)[x]; });
}

std::vector<float> samples(const Plane& p) {
    std::vector<float> v;
    for (int y = 0; y < p.height; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.width);
    return v;
}

std::optional<Rgb> photoCrop(const std::string& name, int x0, int y0, int w, int h) {
    const std::string path = kPhotoFolder + name;
    if (!std::ifstream(path)) return std::nullopt;
    const qvio::Image image = qvio::loadImage(path);
    // Only the right and bottom edges are checked, so x0 and y0 must not be negative.
    if (image.bits != 8 || x0 + w > image.width || y0 + h > image.height) return std::nullopt;
    Rgb rgb;
    for (int k = 0; k < 3; ++k) {
        rgb.c[k] = makePlane(w, h, [&](int x, int y) { return image.row(y0 + y)[3 * (x0 + x) + k] / 255.0f; });
        // ptr mirrors the owners in c for calls that take raw plane pointers, such as psnr.
        rgb.ptr[k] = rgb.c[k].get();
    }
    return rgb;
}

Rgb withNoise(const Rgb& clean, float sigma8, std::uint32_t seed) {
    // One generator runs through the three planes in turn, so each gets different noise. The sums
    // are not clamped and may leave 0..1.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma8 / 255.0f);
    Rgb noisy;
    for (int k = 0; k < 3; ++k) {
        noisy.c[k] = makePlane(clean.c[k]->width, clean.c[k]->height,
                               [&](int x, int y) { return clean.c[k]->row(y)[x] + noise(rng); });
        noisy.ptr[k] = noisy.c[k].get();
    }
    return noisy;
}

PlanePtr luminance(const Rgb& rgb) {
    return makePlane(rgb.c[0]->width, rgb.c[0]->height, [&](int x, int y) {
        return 0.299f * rgb.c[0]->row(y)[x] + 0.587f * rgb.c[1]->row(y)[x] + 0.114f * rgb.c[2]->row(y)[x];
    });
}

PlanePtr photoLuminance(const std::string& name, int width, int height) {
    const std::optional<Rgb> rgb = photoCrop(name, 0, 0, width, height);
    return rgb ? luminance(*rgb) : nullptr;
}

double psnr(Plane* const* planes, Plane* const* clean, int count) {
    double sum = 0.0;
    long n = 0;
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < planes[k]->height; ++y)
            for (int x = 0; x < planes[k]->width; ++x) {
                const double d = std::clamp(planes[k]->row(y)[x], 0.0f, 1.0f) - clean[k]->row(y)[x];
                sum += d * d;
                ++n;
            }
    // The peak is 1, so a mean squared error of 0.01 gives 20 dB; identical planes give infinity.
    return 10.0 * std::log10(1.0 / (sum / n));
}

}  // namespace denoise_test
