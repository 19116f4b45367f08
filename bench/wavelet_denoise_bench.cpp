// Speed of the single-plane wavelet denoiser on one float plane, driven by
// denoise_compare.py.
//
//   bench_wavelet_denoise plane.f32 width height low high out.f32 [--levels 6] [--repeat 7]
//
// plane.f32 holds width x height little-endian floats, row after row. The
// denoiser is set up once (timed apart), then denoise(low, high) runs
// `repeat` times, each on a fresh copy of the plane; the last result is
// written to out.f32 in the same layout. Output:
//   setup <ms> ms
//   denoise <median ms> ms median, <min ms> ms min, <ms> ms processor, <threads> threads
// (processor: the median processor time of the runs, all threads)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvenhlib/denoise/dtdwt2d_denoise.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr, "usage: bench_wavelet_denoise plane.f32 width height low high out.f32 "
                         "[--levels 6] [--repeat 7]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return usage();
    const std::string inPath = argv[1], outPath = argv[6];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const float low = std::strtof(argv[4], nullptr), high = std::strtof(argv[5], nullptr);
    int levels = 6, repeat = 7;
    for (int i = 7; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--levels")) levels = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
        else return usage();
    }
    if (width < 1 || height < 1) return usage();

    std::vector<float> source(static_cast<std::size_t>(width) * height);
    std::ifstream in(inPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(source.data()), static_cast<std::streamsize>(source.size() * sizeof(float)));
    if (!in) {
        std::fprintf(stderr, "cannot read %d x %d floats from %s\n", width, height, inPath.c_str());
        return 1;
    }

    try {
        qv::CDTDWT2dDenoise denoiser;
        auto start = std::chrono::steady_clock::now();
        if (denoiser.setup(width, height, levels) != 0) {
            std::fprintf(stderr, "setup failed\n");
            return 1;
        }
        std::printf("setup %.1f ms\n", millisecondsSince(start));

        qv::GIMG<float> plane(width, height);
        std::vector<double> times, processor;
        for (int r = 0; r < repeat; ++r) {
            for (int y = 0; y < height; ++y)
                std::copy_n(&source[static_cast<std::size_t>(y) * width], width, plane.row(y));
            const double c0 = benchsupport::processorNow();
            start = std::chrono::steady_clock::now();
            if (denoiser.denoise(plane, low, high) != 0) {
                std::fprintf(stderr, "denoise refused the plane\n");
                return 1;
            }
            times.push_back(millisecondsSince(start));
            processor.push_back(1000.0 * (benchsupport::processorNow() - c0));
        }
        std::sort(times.begin(), times.end());
        std::printf("denoise %.1f ms median, %.1f ms min, %.1f ms processor, %d threads\n", times[times.size() / 2],
                    times[0], benchsupport::median(processor), prim::threadCount());

        std::ofstream out(outPath, std::ios::binary);
        for (int y = 0; y < height; ++y)
            out.write(reinterpret_cast<const char*>(plane.row(y)), static_cast<std::streamsize>(width * sizeof(float)));
        plane.release();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
            return 1;
        }
    } catch (int code) {
        std::fprintf(stderr, "failed with code %d\n", code);
        return 1;
    }
    return 0;
}
