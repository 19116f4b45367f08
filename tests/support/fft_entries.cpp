/*
 * Turns one 8-bit picture into float or byte input for each engine class, runs the class and hands
 * back its result code, raw output bytes and two timings. Each entry prepares its input untimed,
 * then gives timed() a set-up step and a run step, which are called in that order and share the
 * driver by reference. The run step also copies the output into the result, row by row. The table
 * at the end pairs names with these functions for callers that loop over them or look one up, and
 * a generator supplies a repeatable test picture.
 */
#include "fft_entries.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "qvenhlib/denoise/nldenoisedriver.h"
#include "qvenhlib/denoise/nlphasedenoise.h"
#include "qvenhlib/denoise/nlwtdenoisedriver.h"
#include "qvenhlib/denoise/pyrnldenoise.h"
#include "qvutils/fft2d.h"
#include "qvutils/planecolour.h"
#include "zazor/loggabor.h"

namespace fft_entries {
namespace {

using Plane = qv::GIMG<float>;
using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot distort a
// measurement.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times the set-up, then the run, of one call.
template <class Setup, class Run>
Result timed(Setup&& setup, Run&& run) {
    Result r;
    auto start = Clock::now();
    setup();
    r.setupSeconds = secondsSince(start);
    start = Clock::now();
    // The run step fills r.bytes itself, so runSeconds includes copying the output as well as the
    // engine's work.
    r.code = run(r.bytes);
    r.runSeconds = secondsSince(start);
    return r;
}

// The picture's colour planes, 0..1.
struct Rgb {
    // The planes are owned here; ptr holds borrowed pointers to the same planes, for engine calls
    // that take an array of them.
    std::unique_ptr<Plane> c[3];
    Plane* ptr[3];
    explicit Rgb(const Picture& p) {
        for (int k = 0; k < 3; ++k) {
            c[k] = std::make_unique<Plane>(p.width, p.height);
            ptr[k] = c[k].get();
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    c[k]->row(y)[x] = p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + k] / 255.0f;
        }
    }
    void toYuv() {
        qv::IMG<float, 1>* planes[3] = {ptr[0], ptr[1], ptr[2]};
        // Converts in place, so what the drivers read afterwards is luminance in plane 0 and
        // chroma in the other two.
        qv::colorTwistRGB2YUV_P3(planes, true);
    }
};

void append(const Plane& p, std::vector<unsigned char>& bytes) {
    for (int y = 0; y < p.height; ++y) {
        // Copying width floats a row leaves out any padding behind the row, whose contents could
        // differ between equal results. The bytes are the floats' own bits, so even a last-bit
        // difference shows.
        const auto* row = reinterpret_cast<const unsigned char*>(p.row(y));
        bytes.insert(bytes.end(), row, row + sizeof(float) * p.width);
    }
}

void appendAll(const Rgb& rgb, std::vector<unsigned char>& bytes) {
    for (const auto& plane : rgb.c) append(*plane, bytes);
}

// A luminance/chroma driver: the noise measured on the luminance (not
// timed), the settings chosen from it (not fast, high quality), then one
// process call.
template <class Driver, class Process>
Result driverEntry(const Picture& picture, Process&& process) {
    Rgb planes(picture);
    planes.toYuv();
    Driver driver;
    qv::NoiseEstimate estimate;
    // Has to come before the timed part, because the set-up step reads the estimate.
    driver.estimateNoise(planes.ptr[0], &estimate);
    return timed(
        [&] { driver.setup(&estimate, false, true); },
        [&](std::vector<unsigned char>& bytes) {
            // The planes are both input and output, so they are appended after the call, whatever
            // code it returned.
            const int code = process(driver, planes.ptr);
            appendAll(planes, bytes);
            return code;
        });
}

Result nlDriver(const Picture& p) {
    // The driver type is spelled out because it cannot be deduced from the arguments; the lambda
    // pins the settings so that runs stay comparable.
    return driverEntry<qv::CNLDenoiseDriver>(p, [](qv::CNLDenoiseDriver& d, Plane** planes) {
        return d.process(planes, 0.1f, 1.0f, 1.0f, 3.0f, 1.0f, 1.0f, 0.3f, 0.3f, 0.3f);
    });
}

Result nlwtDriver(const Picture& p) {
    return driverEntry<qv::CNLWTDenoiseDriver>(p, [](qv::CNLWTDenoiseDriver& d, Plane** planes) {
        return d.process(planes, 0.1f, 1.0f, 0.5f, 3.0f, 1.0f, 1.0f, 0.3f, 1.0f, 0.3f, 0.3f);
    });
}

Result nlwtWavelet(const Picture& p) {
    // Same class, noise estimate and set-up as nlwtDriver; the difference is the method called and
    // its settings.
    return driverEntry<qv::CNLWTDenoiseDriver>(p, [](qv::CNLWTDenoiseDriver& d, Plane** planes) {
        return d.processWavelet(planes, 0.1f, 1.0f, 0.5f, 3.0f, 1.0f, 0.3f, 0.3f, 0.5f, 0.5f, 0.5f, 0.3f);
    });
}

// The single-plane polyphase driver on the green plane, the noise measured.
template <int Factor>
Result phaseEntry(const Picture& picture) {
    Rgb planes(picture);
    qv::CNLPhaseDenoise driver;
    // Factor is a template parameter, so each instantiation is a plain function that fits the
    // pointer in Entry.
    return timed([&] { driver.setup(Factor, 32, false); },
                 [&](std::vector<unsigned char>& bytes) {
                     float noise[2] = {0.0f, 0.0f};
                     const int code = driver.denoise(planes.ptr[1], noise, 1.2f, 3.0f, 1.5f);
                     // Just the filtered plane is kept: a 144 x 128 picture gives 144 * 128 * 4 =
                     // 73728 bytes, a third of what phase3Entry returns.
                     append(*planes.c[1], bytes);
                     return code;
                 });
}

template <int Factor>
Result phase3Entry(const Picture& picture) {
    Rgb planes(picture);
    qv::CNLPhaseDenoise3 driver;
    return timed([&] { driver.setup(Factor, 32, false); },
                 [&](std::vector<unsigned char>& bytes) {
                     float noise[2] = {0.0f, 0.0f};
                     // The three planes go in together and still as R, G and B, since toYuv is not
                     // called here.
                     const int code = driver.denoise(planes.ptr, noise, 1.2f, 3.0f, 1.5f);
                     appendAll(planes, bytes);
                     return code;
                 });
}

// The pyramid denoiser with its default tables: it plans inside denoise,
// one level after another, so the whole call counts as set-up.
Result pyramid(const Picture& picture) {
    // One interleaved image instead of three planes, so a row holds 3 * width floats.
    qv::IMG3<float> image(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int i = 0; i < 3 * picture.width; ++i)
            image.row(y)[i] = picture.rgb[static_cast<std::size_t>(y) * 3 * picture.width + i] / 255.0f;
    qv::CPyrNLDenoise denoiser;
    // Lives outside both steps because the set-up step produces the code and the run step returns
    // it. The run time here covers just the copying.
    int code = 0;
    return timed([&] { code = denoiser.denoise(image, false); },
                 [&](std::vector<unsigned char>& bytes) {
                     for (int y = 0; y < picture.height; ++y) {
                         const auto* row = reinterpret_cast<const unsigned char*>(image.row(y));
                         bytes.insert(bytes.end(), row, row + sizeof(float) * 3 * picture.width);
                     }
                     return code;
                 });
}

std::vector<unsigned char> luminance8(const Picture& p) {
    std::vector<unsigned char> luma(static_cast<std::size_t>(p.width) * p.height);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const unsigned char* s = &p.rgb[3 * i];
        // The weights add up to 1, so white stays 255 and no clamping is needed. Pure red gives
        // 0.299 * 255 = 76.2, stored as 76.
        luma[i] = static_cast<unsigned char>(std::lround(0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]));
    }
    return luma;
}

// The log-Gabor bank, 6 orientations: thresholds from the picture's own
// statistics at the median, then the filtered picture.
Result logGabor(const Picture& picture) {
    const std::vector<unsigned char> luma = luminance8(picture);
    zazor::ImageBuf<unsigned char> input;
    input.alloc(picture.width, picture.height);
    // The step counts bytes and may exceed the width, so rows are copied one by one; the wide type
    // keeps the offset from overflowing an int.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(reinterpret_cast<unsigned char*>(input.data) + static_cast<std::ptrdiff_t>(y) * input.step,
                    &luma[static_cast<std::size_t>(y) * picture.width], picture.width);
    // Held by pointer so that construction can happen inside the timed set-up while the bank lives
    // on for the run.
    std::unique_ptr<zazor::LogGaborBank> bank;
    return timed([&] { bank = std::make_unique<zazor::LogGaborBank>(6); },
                 [&](std::vector<unsigned char>& bytes) {
                     const float quantiles[4] = {0.5f, 0.5f, 0.5f, 0.5f};
                     // The order matters: the quantiles are set before the noise is estimated, and
                     // the estimate precedes the filtering that relies on it.
                     bank->setQuantiles(quantiles);
                     bank->estimateNoise(input);
                     const int code = bank->denoise(input);
                     const zazor::ImageBuf<float>& out = *bank->output;
                     // The loop follows the output's own size and byte step, not those of the
                     // picture.
                     for (int y = 0; y < out.size.height; ++y) {
                         const auto* row = reinterpret_cast<const unsigned char*>(out.data) +
                                           static_cast<std::ptrdiff_t>(y) * out.step;
                         bytes.insert(bytes.end(), row, row + sizeof(float) * out.size.width);
                     }
                     return code;
                 });
}

// The engine base's 2-D complex FFT, 128 x 128, on the top-left luminance
// (the imaginary parts 0): the spectrum and the way back.
Result complexFft(const Picture& picture) {
    constexpr int kSide = 128;
    const std::vector<unsigned char> luma = luminance8(picture);
    // Real and imaginary parts alternate, so 128 complex values take 256 floats a row.
    Plane in(2 * kSide, kSide), spectrum(2 * kSide, kSide), back(2 * kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // A picture smaller than the square is padded with zeros on the right and at the
            // bottom; a larger one is cropped.
            const bool inside = x < picture.width && y < picture.height;
            in.row(y)[2 * x] = inside ? luma[static_cast<std::size_t>(y) * picture.width + x] / 255.0f : 0.0f;
            in.row(y)[2 * x + 1] = 0.0f;
        }
    std::unique_ptr<qv::ComplexFft2D> fft;
    // The two sevens are the base-2 logarithms of kSide, so they must change with it. One step
    // serves the three planes because they have the same size.
    return timed([&] { fft = std::make_unique<qv::ComplexFft2D>(7, 7, in.step); },
                 [&](std::vector<unsigned char>& bytes) {
                     // If the transform could not be set up, the entry reports 0 and leaves the
                     // bytes empty.
                     if (!*fft) return 0;
                     fft->forward(in.data, spectrum.data);
                     fft->inverse(spectrum.data, back.data);
                     append(spectrum, bytes);
                     append(back, bytes);
                     return 1;
                 });
}

}  // namespace

const std::vector<Entry>& entries() {
    // Built on the first call and kept until the program ends, so pointers returned by find stay
    // valid. The order here is the order in which callers run the entries.
    static const std::vector<Entry> all = {
        {"CNLDenoiseDriver::process", nlDriver},
        {"CNLWTDenoiseDriver::process", nlwtDriver},
        {"CNLWTDenoiseDriver::processWavelet", nlwtWavelet},
        {"CNLPhaseDenoise-f1", phaseEntry<1>},
        {"CNLPhaseDenoise-f2", phaseEntry<2>},
        {"CNLPhaseDenoise3-f1", phase3Entry<1>},
        {"CNLPhaseDenoise3-f2", phase3Entry<2>},
        {"CPyrNLDenoise", pyramid},
        {"LogGaborBank", logGabor},
        {"ComplexFft2D", complexFft},
    };
    return all;
}

const Entry* find(const std::string& name) {
    // Names are compared exactly, including case, and an unknown one gives null, which the caller
    // has to check.
    for (const Entry& e : entries())
        if (name == e.name) return &e;
    return nullptr;
}

Picture noisyPattern(int width, int height) {
    Picture p{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3)};
    // The fixed seed repeats the picture from run to run. The normal distribution's algorithm is
    // left to the standard library, so another library may give other noise.
    std::mt19937 rng(20240611);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                // A checkerboard of 23 x 17 pixel cells: at x = 23, y = 0 the sum is 1, which is
                // odd, so 60 is added.
                const float edge = ((x / 23 + y / 17) % 2) ? 60.0f : 0.0f;
                const float v = 70.0f + 40.0f * k + 50.0f * std::sin(0.07f * x * (k + 1)) + edge + noise(rng);
                // Clamping is needed: in the third channel 70 + 80 + 50 + 60 = 260 before any
                // noise. The long literals match the type lround returns, as std::clamp wants one
                // type.
                p.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
                    static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
            }
    return p;
}

}  // namespace fft_entries
