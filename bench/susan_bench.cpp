// Speed of the SUSAN smoothing on one grey plane.
//
//   bench_susan plane.pgm [--repeat 5] [--out smoothed.pgm]
//
// Times, on the default thread count and then on one
// thread, with a fresh copy of the plane for every run:
//   - susan_smoothing_8uC1 over the whole interior (margin = mask radius) at
//     sigma 2 (radius 4) and t 20, the neighbours read from the plane;
//   - qvsn_8u in smoothing mode at dt 4, t 20 (the published kernel, whole
//     plane in place).
// Output, one line each (processor: the median processor time of the runs,
// all threads):
//   <name> <width>x<height>: threads <n> median <s> s best <s> s processor <s> s;
//   threads 1 median <s> s best <s> s processor <s> s; <runs> runs
// --out writes the result of susan_smoothing_8uC1 as a PGM.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "zazor/qvsnfilter.h"

namespace {

using benchsupport::readPgm;
using benchsupport::writePgm;
using Plane = benchsupport::Image8;

// `call` on a fresh copy of the plane, `repeat` times; the last result
// into `result` when given.
benchsupport::Timing timeRuns(const Plane& plane, int repeat,
                              const std::function<bool(std::vector<std::uint8_t>&)>& call,
                              std::vector<std::uint8_t>* result) {
    std::vector<std::uint8_t> work;
    const benchsupport::Timing timing = benchsupport::medianTiming(repeat, [&] { work = plane.pixels; }, [&] {
        if (!call(work)) {
            std::cerr << "the call refused the plane\n";
            std::exit(1);
        }
    });
    if (result) *result = work;
    return timing;
}

void report(const char* name, const Plane& plane, int repeat,
            const std::function<bool(std::vector<std::uint8_t>&)>& call, std::vector<std::uint8_t>* result) {
    const int threads = prim::threadCount();
    const benchsupport::Timing all = timeRuns(plane, repeat, call, result);
    prim::setThreadCount(1);
    const benchsupport::Timing one = timeRuns(plane, repeat, call, nullptr);
    prim::setThreadCount(threads);
    std::printf(
        "%s %dx%d: threads %d median %.4f s best %.4f s processor %.4f s; threads 1 median %.4f s best %.4f s "
        "processor %.4f s; %d runs\n",
        name, plane.width, plane.height, threads, all.wall, all.best, all.processor, one.wall, one.best,
        one.processor, repeat);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, output;
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            path = arg;
    }
    Plane plane;
    if (path.empty() || !readPgm(path, &plane)) {
        std::cerr << "usage: bench_susan plane.pgm [--repeat 5] [--out smoothed.pgm]\n";
        return 1;
    }
    const int w = plane.width, h = plane.height;

    constexpr float kSigma = 2.0f;
    constexpr int kThreshold = 20;
    const int r = zazor::susanMaskRadius(kSigma);
    std::vector<std::uint8_t> smoothed;
    report(
        "susan_smoothing_8uC1 sigma 2 t 20", plane, repeat,
        [&](std::vector<std::uint8_t>& dst) {
            return zazor::susan_smoothing_8uC1(plane.pixels.data(), dst.data(), w, h, r, r, kSigma, w - 2 * r, h - 2 * r,
                                               kThreshold) == 1;
        },
        &smoothed);
    report(
        "qvsn_8u smoothing dt 4 t 20", plane, repeat,
        [&](std::vector<std::uint8_t>& picture) {
            return zazor::qvsn_8u(picture.data(), w, h, 0, 0, 0, 4.0f, 0, kThreshold, 0, 0, 1850, 2650) == 1;
        },
        nullptr);

    if (!output.empty() && !writePgm(output, Plane{w, h, smoothed})) {
        std::cerr << "cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
