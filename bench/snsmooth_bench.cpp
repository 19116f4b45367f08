// Speed of the similarity-weighted smoothing: three RGB frames, and one plane.
//
//   bench_snsmooth prev.ppm current.ppm next.ppm [--out smoothed.ppm] [--repeat 3]
//                  [--t t] [--sigma s]
//
// Times, on the default thread count and on one thread,
// on fresh copies for every run:
//   - snSmoothFrames_8u on the current frame with its two neighbours (count
//     3, index 1, flags 5: luma/chroma and the smoothing passes, plain mode,
//     no extra pass), t = {t, t, t}, sigma = {s, s, s}, the rectangle the
//     whole frame less a margin of 6 (the largest window radius);
//   - snSmoothing_8uFn on the green plane of the current frame alone, the
//     same rectangle, frame weight 1, plain mode, t and sigma.
// Defaults t 24, sigma 1.5 (radius 3), for Gaussian noise of sigma 8.
// Output, one line each:
//   <name> <w>x<h>: threads <n> median <s> s; threads 1 median <s> s; <runs> runs
// --out writes the smoothed current frame.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/core.h"
#include "prim/parallel.h"
#include "zazor/snfilter.h"

namespace {

using benchsupport::Image8;

// Median seconds of `repeat` runs of call(), prepare() before each, untimed;
// a refused call ends the bench.
double medianSeconds(int repeat, const std::function<void()>& prepare, const std::function<bool()>& call) {
    return benchsupport::medianSeconds(repeat, prepare, [&] {
        if (!call()) {
            std::cerr << "the call refused its input\n";
            std::exit(1);
        }
    });
}

void report(const char* name, int w, int h, int repeat, const std::function<void()>& prepare,
            const std::function<bool()>& call) {
    const int threads = prim::threadCount();
    const double all = medianSeconds(repeat, prepare, call);
    prim::setThreadCount(1);
    const double one = medianSeconds(std::max(1, repeat / 2), prepare, call);
    prim::setThreadCount(threads);
    std::printf("%s %dx%d: threads %d median %.4f s; threads 1 median %.4f s; %d runs\n", name, w, h, threads, all,
                one, repeat);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    std::string output;
    int repeat = 3;
    float t = 24.0f, sigma = 1.5f;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--out" && value) output = argv[++i];
        else if (arg == "--repeat" && value) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--t" && value) t = std::stof(argv[++i]);
        else if (arg == "--sigma" && value) sigma = std::stof(argv[++i]);
        else paths.push_back(arg);
    }
    Image8 frames[3];
    bool ok = paths.size() == 3;
    for (int i = 0; ok && i < 3; ++i)
        ok = benchsupport::readPpm(paths[static_cast<std::size_t>(i)], &frames[i]) && frames[i].width == frames[0].width &&
             frames[i].height == frames[0].height;
    if (!ok) {
        std::cerr << "usage: bench_snsmooth prev.ppm current.ppm next.ppm [--out smoothed.ppm] [--repeat 3] "
                     "[--t t] [--sigma s]\n";
        return 1;
    }
    const int w = frames[0].width, h = frames[0].height, margin = 6;
    const float ts[3] = {t, t, t}, sigmas[3] = {sigma, sigma, sigma};

    std::vector<std::uint8_t> work[3];
    std::vector<unsigned char*> pointers(3);
    const auto prepareFrames = [&] {
        for (int i = 0; i < 3; ++i) {
            work[i] = frames[i].pixels;
            pointers[static_cast<std::size_t>(i)] = work[i].data();
        }
    };
    report("snSmoothFrames_8u count 3 YUV", w, h, repeat, prepareFrames, [&] {
        return zazor::snSmoothFrames_8u(pointers.data(), 3, 1, w, h, margin, margin, w - 2 * margin, h - 2 * margin,
                                        ts, sigmas, 0, 5) == 1;
    });
    if (!output.empty()) {
        Image8 result = frames[1];
        result.pixels = work[1];
        if (!benchsupport::writePpm(output, result)) std::cerr << "cannot write " << output << "\n";
    }

    zazor::ImageBuf<unsigned char> green, plane;
    green.alloc(w, h);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = prim::rowAt(green.data, green.step, y);
        for (int x = 0; x < w; ++x) row[x] = frames[1].pixels[(static_cast<std::size_t>(y) * w + x) * 3 + 1];
    }
    plane.alloc(w, h);
    const zazor::ImageRect rect(margin, margin, w - 2 * margin, h - 2 * margin);
    zazor::ImageBuf<unsigned char>* list[1] = {&green};
    const float one = 1.0f;
    report(
        "snSmoothing_8uFn one plane", w, h, repeat,
        [&] {
            for (int y = 0; y < h; ++y)
                std::copy_n(prim::rowAt(green.data, green.step, y), w, prim::rowAt(plane.data, plane.step, y));
        },
        [&] { return zazor::snSmoothing_8uFn(list, 1, &plane, &rect, &one, 1, t, sigma) == 1; });
    return 0;
}
