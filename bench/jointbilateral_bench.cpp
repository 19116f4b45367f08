// Speed of the direct joint bilateral filter of 8-bit planes on an RGB
// image, each plane guided by all three.
//
//   bench_jointbilateral in.ppm out.ppm [--range 40] [--spatial 3] [--centre 1] [--radius 3] [--repeat 1]
//
// in.ppm is a binary RGB PPM ("P6", 8 bits a sample). Every run splits a
// fresh copy of the image into three planes (not timed) and filters them in
// place with CBLFRGB on the default thread count. Output:
// one line a run, "run <wall seconds> <processor seconds>", the processor
// time covering every thread of the process (on a shared machine it leaves
// out the time spent waiting for a processor). out.ppm receives the last
// run's result.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvenhlib/detail/bilateral8u.h"

using benchsupport::processorNow;
using benchsupport::readPpm;
using benchsupport::writePpm;
using Rgb = benchsupport::Image8;  // interleaved, top row first

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_jointbilateral in.ppm out.ppm [--range r] [--spatial s] [--centre c] "
                     "[--radius n] [--repeat n]\n");
        return 2;
    }
    float range = 40.0f, spatial = 3.0f, centre = 1.0f;
    int radius = 3, repeat = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--range") range = std::strtof(argv[i + 1], nullptr);
        else if (arg == "--spatial") spatial = std::strtof(argv[i + 1], nullptr);
        else if (arg == "--centre") centre = std::strtof(argv[i + 1], nullptr);
        else if (arg == "--radius") radius = std::atoi(argv[i + 1]);
        else if (arg == "--repeat") repeat = std::atoi(argv[i + 1]);
    }
    Rgb image;
    if (!readPpm(argv[1], &image)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int w = image.width, h = image.height;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<unsigned char> planes[3];
    for (auto& plane : planes) plane.resize(n);
    for (int r = 0; r < std::max(repeat, 1); ++r) {
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) planes[c][i] = image.pixels[3 * i + c];
        unsigned char* origins[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        const double c0 = processorNow();
        const auto t0 = std::chrono::steady_clock::now();
        const int done = qv::CBLFRGB(w, h, origins, w, 3, origins, range, spatial, centre, w, 3, radius);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double processor = processorNow() - c0;
        if (done != 1) {
            std::fprintf(stderr, "the filter refused the image\n");
            return 1;
        }
        std::printf("run %.6f %.6f\n", wall, processor);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) image.pixels[3 * i + c] = planes[c][i];
    std::printf("threads %d\n", prim::threadCount());
    return writePpm(argv[2], image) ? 0 : 1;
}
