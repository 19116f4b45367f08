// Speed of the frame library's 2x phases and of the log-Gabor bank on one
// 8-bit grey plane.
//
//   bench_phase2x enlarge small.pgm [--repeat 5] [--fused out.pgm] [--plain out.pgm]
//                 [--sigma a b c d] [--k a b c d]
//   bench_phase2x denoise noisy.pgm [--repeat 3] [--out out.pgm] [--orient 4]
//                 [--quantiles a b c d]
//
// enlarge times the four interpolatePhase2x_8u_C1 phases of the plane (one
// call each, into four planes of its size) and fuse2xPhases_8u_P3 with the
// plane as Y and flat chroma; --fused and --plain write the 2x enlargements
// they give (output pixel (2x + px, 2y + py) = phase (px, py) at (x, y); the
// 3-pixel frame the kernels leave repeats the nearest written pixel).
// denoise times LogGaborBank::estimateNoise and LogGaborBank::denoise (the
// thresholds learnt by the first serve the second) and writes the result
// rounded to bytes. Defaults: sigma 8, 14, 14, 14 and k 0.25, 0.1, 0.1, 0.1
// for the phases; 4 orientations and quantiles 0.6, 0.4, 0.1, 0 for the
// bank (sigma-10 noise on a photograph). Times are medians over the runs,
// with the default thread count (OMP_NUM_THREADS when set), two lines each,
// the elapsed and the processor time of all threads:
//   <name>: <milliseconds> ms
//   <name> processor: <milliseconds> ms
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "zazor/loggabor.h"
#include "zazor/phase2x.h"
#include "zazor/phasefuse2x.h"
#include "zazor/wrappers.h"

namespace {

using namespace zazor;
using benchsupport::medianTiming;
using benchsupport::printMilliseconds;

bool readPgm(const std::string& path, ImageBuf<unsigned char>& image) {
    benchsupport::Image8 plane;
    if (!benchsupport::readPgm(path, &plane)) return false;
    image.alloc(plane.width, plane.height);
    for (int y = 0; y < plane.height; ++y)
        std::copy_n(plane.pixels.data() + static_cast<std::size_t>(y) * plane.width, plane.width,
                    image.data + static_cast<std::ptrdiff_t>(y) * image.step);
    return true;
}

bool writePgm(const std::string& path, int width, int height, const std::function<unsigned char(int, int)>& at) {
    benchsupport::Image8 plane;
    plane.width = width;
    plane.height = height;
    plane.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) plane.pixels[static_cast<std::size_t>(y) * width + x] = at(x, y);
    return benchsupport::writePgm(path, plane);
}

template <class T>
T sampleOf(const T* base, int step, int x, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(base) +
                                      static_cast<std::ptrdiff_t>(y) * step)[x];
}

// The enlargement from four phase planes; (x, y) of a phase is read inside
// its written interior, the 3-pixel frame repeating the nearest pixel.
unsigned char enlarged(const unsigned char* const phase[4], int step, int w, int h, int x, int y) {
    const int px = x & 1, py = y & 1;
    const int sx = std::clamp(x >> 1, 3, w - 4), sy = std::clamp(y >> 1, 3, h - 4);
    return sampleOf(phase[px + 2 * py], step, sx, sy);
}

int enlarge(ImageBuf<unsigned char>& src, int repeat, const std::string& fusedPath, const std::string& plainPath,
            const float sigma[4], const float k[4]) {
    const int w = src.size.width, h = src.size.height;
    ImageBuf<unsigned char> phases[4];
    for (auto& p : phases) p.alloc(w, h);
    printMilliseconds("interpolatePhase2x_8u_C1 four phases", medianTiming(repeat, [] {}, [&] {
        for (int p = 0; p < 4; ++p) interpolatePhase2x_8u_C1(src, phases[p], p & 1, p >> 1);
    }));

    ImageBuf3<unsigned char> yuv(w, h), out[4];
    for (auto& o : out) o.alloc(w, h);
    ImageBuf<unsigned char> y;
    copyImage_8u_C1(src, y);
    for (int row = 0; row < h; ++row) {
        std::copy(y.data + static_cast<std::ptrdiff_t>(row) * y.step,
                  y.data + static_cast<std::ptrdiff_t>(row) * y.step + w,
                  yuv.plane[0] + static_cast<std::ptrdiff_t>(row) * yuv.step);
        std::fill_n(yuv.plane[1] + static_cast<std::ptrdiff_t>(row) * yuv.step, w, 128);
        std::fill_n(yuv.plane[2] + static_cast<std::ptrdiff_t>(row) * yuv.step, w, 128);
    }
    printMilliseconds("fuse2xPhases_8u_P3", medianTiming(repeat, [] {}, [&] {
        fuse2xPhases_8u_P3(yuv, out[0], out[1], out[2], out[3], sigma, k, 1);
    }));

    if (!plainPath.empty()) {
        const unsigned char* plain[4] = {phases[0].data, phases[1].data, phases[2].data, phases[3].data};
        if (!writePgm(plainPath, 2 * w, 2 * h,
                      [&](int x, int yy) { return enlarged(plain, phases[0].step, w, h, x, yy); }))
            return 1;
    }
    if (!fusedPath.empty()) {
        const unsigned char* fused[4] = {out[0].plane[0], out[1].plane[0], out[2].plane[0], out[3].plane[0]};
        if (!writePgm(fusedPath, 2 * w, 2 * h,
                      [&](int x, int yy) { return enlarged(fused, out[0].step, w, h, x, yy); }))
            return 1;
    }
    return 0;
}

int denoise(ImageBuf<unsigned char>& noisy, int repeat, const std::string& outPath, int orientations,
            const float quantiles[4]) {
    LogGaborBank bank(orientations);
    bank.setQuantiles(quantiles);
    printMilliseconds("LogGaborBank::estimateNoise", medianTiming(repeat, [] {}, [&] { bank.estimateNoise(noisy); }));
    printMilliseconds("LogGaborBank::denoise", medianTiming(repeat, [] {}, [&] { bank.denoise(noisy); }));
    std::printf("thresholds %.4f %.4f %.4f %.4f over %d tiles\n", bank.threshold[0], bank.threshold[1],
                bank.threshold[2], bank.threshold[3], bank.tileCount);
    if (outPath.empty()) return 0;
    const ImageBuf<float>& out = *bank.output;
    return writePgm(outPath, noisy.size.width, noisy.size.height,
                    [&](int x, int y) {
                        return static_cast<unsigned char>(
                            std::clamp(std::lround(sampleOf(out.data, out.step, x, y)), 0L, 255L));
                    })
               ? 0
               : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_phase2x enlarge small.pgm [--repeat n] [--fused f.pgm] [--plain p.pgm] "
                 "[--sigma a b c d] [--k a b c d]\n"
                 "       bench_phase2x denoise noisy.pgm [--repeat n] [--out d.pgm] [--orient n] "
                 "[--quantiles a b c d]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    std::string fused, plain, out;
    int repeat = mode == "denoise" ? 3 : 5, orientations = 4;
    float sigma[4] = {8.0f, 14.0f, 14.0f, 14.0f}, k[4] = {0.25f, 0.1f, 0.1f, 0.1f};
    float quantiles[4] = {0.6f, 0.4f, 0.1f, 0.0f};
    auto four = [&](int& i, float* v) {
        for (int j = 0; j < 4 && i + 1 < argc; ++j) v[j] = std::strtof(argv[++i], nullptr);
    };
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--fused" && i + 1 < argc)
            fused = argv[++i];
        else if (arg == "--plain" && i + 1 < argc)
            plain = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (arg == "--orient" && i + 1 < argc)
            orientations = std::atoi(argv[++i]);
        else if (arg == "--sigma")
            four(i, sigma);
        else if (arg == "--k")
            four(i, k);
        else if (arg == "--quantiles")
            four(i, quantiles);
        else
            return usage();
    }
    ImageBuf<unsigned char> plane;
    if (!readPgm(argv[2], plane)) {
        std::fprintf(stderr, "cannot read %s as an 8-bit PGM\n", argv[2]);
        return 1;
    }
    std::printf("%s %dx%d, %d threads\n", mode.c_str(), plane.size.width, plane.size.height, prim::threadCount());
    if (mode == "enlarge") return enlarge(plane, repeat, fused, plain, sigma, k);
    if (mode == "denoise") return denoise(plane, repeat, out, orientations, quantiles);
    return usage();
}
