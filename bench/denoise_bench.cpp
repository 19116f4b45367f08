// Times the engine's denoisers on an 8-bit RGB image; driven by
// denoise_compare.py, which measures the peers and the quality.
//
//   bench_denoise <method> noisy.png out.png [--sigma 20] [--repeat 3]
//   bench_denoise --list
//
// The method is set up once (FFT planning with FFTW_PATIENT, timed on its
// own), then run `repeat` times on fresh copies of the planes, every run
// timed from the 8-bit planes to the filtered float planes; the last
// result is written, rounded to 8 bits, to out.png. --sigma is the noise
// level in 8-bit units, handed to the method as it would get it from a
// caller. Output:
//   method <name>: setup <s> s, runs <s> <s> ..., median <s> s, processor <s> s, threads <n>
// (processor: the median processor time of the runs, all threads)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvenhlib/denoise/denoise3dct.h"
#include "qvenhlib/denoise/nldenoisedriver.h"
#include "qvenhlib/denoise/nlimdncn.h"
#include "qvenhlib/denoise/nlphasedenoise.h"
#include "qvenhlib/denoise/nlwtdenoisedriver.h"
#include "qvenhlib/denoise/pyrnldenoise.h"
#include "qvenhlib/denoise/wltdenoise.h"
#include "qvutils/converters.h"
#include "qvutils/planecolour.h"
#include "qvio/imageio.h"

namespace {

using Plane = qv::GIMG<float>;

struct Planes {
    std::unique_ptr<Plane> c[3];
    Plane* ptr[3] = {};
    Planes(int w, int h) {
        for (int k = 0; k < 3; ++k) {
            c[k] = std::make_unique<Plane>(w, h);
            ptr[k] = c[k].get();
        }
    }
    int width() const { return c[0]->width; }
    int height() const { return c[0]->height; }
};

// One denoiser as a caller uses it: built once, then run on planes.
class Denoiser {
public:
    virtual ~Denoiser() = default;
    // Filters the three colour planes (0..1) into out.
    virtual void run(Planes& in, Planes& out) = 0;
    // Work done once per image size before the timed runs (FFT planning).
    virtual void prepare(const Planes&) {}
};

// The multi-plane denoiser on RGB as the three-plane driver runs it at full
// resolution: blocks of 10 every 4 pixels, groups of up to 12, matched on
// green and the mean of red and blue, the gain from the luminance.
class MultiPlaneRgb : public Denoiser {
public:
    explicit MultiPlaneRgb(float sigma) : nl_(12, 1, 10, 32), sigma_(sigma) { nl_.stepX = nl_.stepY = 4; }

    void run(Planes& in, Planes& out) override {
        const int w = in.width(), h = in.height();
        Plane redBlue(w, h), luma(w, h);
        prim::parallelFor(0, h, [&](int y) {
            const float *r = in.c[0]->row(y), *g = in.c[1]->row(y), *b = in.c[2]->row(y);
            float *m = redBlue.row(y), *l = luma.row(y);
            for (int x = 0; x < w; ++x) {
                m[x] = (r[x] + b[x]) * 0.5f;
                l[x] = 0.299f * r[x] + 0.587f * g[x] + 0.114f * b[x];
            }
        });
        nl_.setParams(2, 0.11f, 1.2f, 3.0f, sigma_, 1.5f, 0.03f, 1.5f, 0.0f);
        Plane* matching[2] = {in.ptr[1], &redBlue};
        const int r = nl_.denoise(2, matching, &luma, nullptr, 3, in.ptr, out.ptr);
        if (r != 0) std::fprintf(stderr, "denoise returned %d\n", r);
    }

private:
    qv::CNLImDnCn nl_;
    float sigma_;
};

// A luminance/chroma driver as a caller runs it: RGB to Y, U, V, the noise
// measured on Y, the settings chosen from it (high quality, not fast), all
// passes, and back to RGB.
template <class Driver>
class DriverYuv : public Denoiser {
public:
    // run(driver, planes) -> the process call's result
    using Process = std::function<int(Driver&, Plane**)>;
    DriverYuv(const char* name, Process process) : name_(name), process_(std::move(process)) {}

    void prepare(const Planes& in) override {
        // The FFT plans of the block and window sizes the noise selects:
        // patient planning here, from FFTW's wisdom in the timed runs.
        Planes copy(in.width(), in.height());
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < in.height(); ++y)
                std::memcpy(copy.c[k]->row(y), in.c[k]->row(y), sizeof(float) * in.width());
        toYuv(copy);
        Driver driver;
        qv::NoiseEstimate e;
        driver.estimateNoise(copy.ptr[0], &e);
        driver.setup(&e, false, true);
        std::printf("%s: noise %.4f (half size %.4f), mean %.3f: groups of %d, block %d, step %d, window %d\n", name_,
                    e.noise, e.halfNoise, e.mean, driver.groupSize, driver.blockSize, driver.blockStep,
                    driver.searchWindow);
    }

    void run(Planes& in, Planes& out) override {
        toYuv(in);
        Driver driver;
        qv::NoiseEstimate e;
        driver.estimateNoise(in.ptr[0], &e);
        driver.setup(&e, false, true);
        const int r = process_(driver, in.ptr);
        if (r != 0) std::fprintf(stderr, "process returned %d\n", r);
        qv::IMG<float, 1>* planes[3] = {in.ptr[0], in.ptr[1], in.ptr[2]};
        qv::colorTwistYUV2RGB_P3(planes, true);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < in.height(); ++y)
                std::memcpy(out.c[k]->row(y), in.c[k]->row(y), sizeof(float) * in.width());
    }

private:
    static void toYuv(Planes& p) {
        qv::IMG<float, 1>* planes[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
        qv::colorTwistRGB2YUV_P3(planes, true);
    }
    const char* name_;
    Process process_;
};

// The pyramid denoiser on the interleaved RGB image with its default
// tables, the level noise measured.
class PyramidRgb : public Denoiser {
public:
    void run(Planes& in, Planes& out) override {
        const int w = in.width(), h = in.height();
        qv::IMG3<float> image(w, h);
        for (int y = 0; y < h; ++y) {
            float* row = image.row(y);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) row[3 * x + k] = in.c[k]->row(y)[x];
        }
        qv::CPyrNLDenoise denoiser;
        const int r = denoiser.denoise(image, true);
        if (r != 0) std::fprintf(stderr, "denoise returned %d\n", r);
        for (int y = 0; y < h; ++y) {
            const float* row = image.row(y);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) out.c[k]->row(y)[x] = row[3 * x + k];
        }
    }
};

void copyPlanes(const Planes& from, Planes& to) {
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(to.c[k]->row(y), from.c[k]->row(y), sizeof(float) * from.width());
}

// The polyphase three-plane driver at a factor with the strengths 1.2,
// ramp 3 and local-noise factor 1.5, given the noise level or (0) left to
// measure it on the luminance of the phase means, whose noise is about a
// third of the planes' at factor 2.
class PhaseRgb : public Denoiser {
public:
    PhaseRgb(int factor, float sigma) : sigma_(sigma) { driver_.setup(factor, 32, false); }

    void run(Planes& in, Planes& out) override {
        float noise[2] = {sigma_, 0.0f};
        const int r = driver_.denoise(in.ptr, noise, 1.2f, 3.0f, 1.5f);
        if (r != 0) std::fprintf(stderr, "denoise returned %d\n", r);
        copyPlanes(in, out);
    }

private:
    qv::CNLPhaseDenoise3 driver_;
    float sigma_;
};

// The oriented-filter wavelet denoise with all 8 orientations, both
// thresholds set from the noise level (in 0..1 units) by the factors
// below (a sweep on a noisy photograph at sigma 20 peaked there).
class OrientedWavelet : public Denoiser {
public:
    explicit OrientedWavelet(float sigma) : params_{kHighPerSigma * sigma, kLowPerSigma * sigma} {}

    void run(Planes& in, Planes& out) override {
        int n = 8;
        qv::wltDenoise(n, in.ptr, params_);
        copyPlanes(in, out);
    }

private:
    static constexpr float kHighPerSigma = 1.0f;
    static constexpr float kLowPerSigma = 0.25f;
    float params_[2];
};

// The 3-D DCT denoiser as a caller runs it: the 8-bit RGB image to 16-bit
// Y, U, V planes, the noise of each plane from the known RGB noise, one
// run at a table strength, luminance smoothing off, and back to RGB.
class Dct3dYuv : public Denoiser {
public:
    Dct3dYuv(float sigma, float tableStrength) : sigma_(sigma), tableStrength_(tableStrength) {}

    void run(Planes& in, Planes& out) override {
        const int w = in.width(), h = in.height();
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < 3; ++k) {
                const float* row = in.c[k]->row(y);
                for (int x = 0; x < w; ++x)
                    rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(row[x], 0.0f, 1.0f) * 255.0f));
            }
        std::unique_ptr<qv::GIMG<short>> yuv[3];
        qv::GIMG<short>* planes[3];
        for (int k = 0; k < 3; ++k) {
            yuv[k] = std::make_unique<qv::GIMG<short>>(w, h);
            planes[k] = yuv[k].get();
        }
        qv::qvRGBToYUV(rgb.data(), w * 3, w, h, planes);
        {
            qv::CDenoise3DCT dn;
            for (qv::GIMG<short>* p : planes) dn.addPlane(p);
            // 8-bit units to the planes' full scale (8-bit data sit at x 128).
            const float sigma8 = sigma_ * 255.0f;
            const float rgbNoise[3] = {sigma8, sigma8, sigma8};
            float yuvNoise[3];
            qv::rgbNoiseToYuvNoise(rgbNoise, yuvNoise);
            const float noise[4] = {yuvNoise[0] / 256.0f, yuvNoise[1] / 256.0f, yuvNoise[2] / 256.0f, 0.0f};
            dn.setParams(false, kLevelWeight, noise, tableStrength_, 0.0f, 0.0f, 0.0f);
            const int r = dn.run();
            if (r != 0) std::fprintf(stderr, "run returned %d\n", r);
        }
        qv::qvYUVToRGB(planes, rgb.data(), w * 3, w, h);
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < 3; ++k) {
                float* row = out.c[k]->row(y);
                for (int x = 0; x < w; ++x) row[x] = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k] / 255.0f;
            }
    }

private:
    static constexpr float kLevelWeight[4] = {2.7f, 2.7f, 2.7f, 2.7f};
    float sigma_;
    float tableStrength_;
};

struct Method {
    const char* name;
    const char* description;
    std::function<std::unique_ptr<Denoiser>(float sigma)> make;
};

const Method kMethods[] = {
    {"nlcn", "CNLImDnCn on RGB, block 10 step 4, groups of 12, matched on G and (R+B)/2, pilot luminance",
     [](float sigma) { return std::make_unique<MultiPlaneRgb>(sigma); }},
    {"nldriver", "CNLDenoiseDriver on Y, U, V: noise estimate, setup(fast off, high quality), process",
     [](float) {
         // Gain floor 0.1, strength 1, fine factor 1, ramp top 3, local-noise
         // factor 1, chroma weight 1; no sharpening, no grid smoothing.
         return std::make_unique<DriverYuv<qv::CNLDenoiseDriver>>("nldriver", [](qv::CNLDenoiseDriver& d, Plane** p) {
             return d.process(p, 0.1f, 1.0f, 1.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
         });
     }},
    {"nlwt", "CNLWTDenoiseDriver::process on Y, U, V: as nldriver, blur sigma 0",
     [](float) {
         return std::make_unique<DriverYuv<qv::CNLWTDenoiseDriver>>("nlwt", [](qv::CNLWTDenoiseDriver& d, Plane** p) {
             return d.process(p, 0.1f, 1.0f, 0.0f, 3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
         });
     }},
    {"nlwt-wavelet",
     "CNLWTDenoiseDriver::processWavelet on Y, U, V: luminance non-local, chroma wavelet (details 0.5, 0.5, 0.5)",
     [](float) {
         return std::make_unique<DriverYuv<qv::CNLWTDenoiseDriver>>(
             "nlwt-wavelet", [](qv::CNLWTDenoiseDriver& d, Plane** p) {
                 return d.processWavelet(p, 0.1f, 1.0f, 0.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f);
             });
     }},
    {"pyrnl", "CPyrNLDenoise::denoise on RGB, default tables, level noise measured",
     [](float) { return std::make_unique<PyramidRgb>(); }},
    {"phase3", "CNLPhaseDenoise3 at factor 2, window 32, not fast, given the noise level",
     [](float sigma) { return std::make_unique<PhaseRgb>(2, sigma); }},
    {"phase3-measured", "CNLPhaseDenoise3 at factor 2, window 32, not fast, noise measured on the phase means",
     [](float) { return std::make_unique<PhaseRgb>(2, 0.0f); }},
    {"wlt", "wltDenoise, 8 orientations, thresholds 1.0 and 0.25 x sigma",
     [](float sigma) { return std::make_unique<OrientedWavelet>(sigma); }},
    {"dct3d-s0", "CDenoise3DCT::run on 16-bit Y, U, V, table strength 0, given the noise level",
     [](float sigma) { return std::make_unique<Dct3dYuv>(sigma, 0.0f); }},
    {"dct3d-s1", "CDenoise3DCT::run on 16-bit Y, U, V, table strength 1, given the noise level",
     [](float sigma) { return std::make_unique<Dct3dYuv>(sigma, 1.0f); }},
    {"dct3d-s2", "CDenoise3DCT::run on 16-bit Y, U, V, table strength 2, given the noise level",
     [](float sigma) { return std::make_unique<Dct3dYuv>(sigma, 2.0f); }},
};

Planes toPlanes(const qvio::Image& image) {
    Planes p(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        for (int k = 0; k < 3; ++k) {
            float* out = p.c[k]->row(y);
            for (int x = 0; x < image.width; ++x) out[x] = row[3 * x + k] / 255.0f;
        }
    }
    return p;
}

void save(const Planes& p, const std::string& path) {
    const int w = p.width(), h = p.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < 3; ++k) {
            const float* in = p.c[k]->row(y);
            for (int x = 0; x < w; ++x) {
                const float v = std::clamp(in[x], 0.0f, 1.0f) * 255.0f;
                pixels[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
    qvio::ImageView view;
    view.pixels = pixels.data();
    view.rowBytes = static_cast<std::int64_t>(w) * 3;
    view.width = w;
    view.height = h;
    view.bits = 8;
    qvio::saveImage(path, view);
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_denoise <method> noisy.png out.png [--sigma 20] [--repeat 3]\n"
                 "       bench_denoise --list\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Method& m : kMethods) std::printf("%s\t%s\n", m.name, m.description);
        return 0;
    }
    if (argc < 4) return usage();
    float sigma8 = 20.0f;
    int repeat = 3;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sigma") == 0)
            sigma8 = std::stof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::max(1, std::stoi(argv[i + 1]));
        else
            return usage();
    }
    const Method* method = nullptr;
    for (const Method& m : kMethods)
        if (std::strcmp(m.name, argv[1]) == 0) method = &m;
    if (!method) return usage();

    const qvio::Image image = qvio::loadImage(argv[2]);
    if (image.bits != 8) return usage();
    const Planes noisy = toPlanes(image);

    std::unique_ptr<Denoiser> denoiser;
    const double setup = benchsupport::seconds([&] {
        denoiser = method->make(sigma8 / 255.0f);
        denoiser->prepare(noisy);
    });

    Planes in(noisy.width(), noisy.height()), out(noisy.width(), noisy.height());
    const benchsupport::Timing timing = benchsupport::medianTiming(
        repeat, [&] { in = toPlanes(image); }, [&] { denoiser->run(in, out); });
    save(out, argv[3]);

    std::printf("method %s: setup %.3f s, runs", method->name, setup);
    for (double t : timing.runs) std::printf(" %.3f", t);
    std::printf(", median %.3f s, processor %.3f s, threads %d\n", timing.wall, timing.processor,
                prim::threadCount());
    return 0;
}
