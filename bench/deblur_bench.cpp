// Driver of bench/deblur_compare.py: CDeblurLR on a float plane handed over
// as raw little-endian float32 samples, row after row.
//
//   bench_deblur in.f32 width height sigma iterations repeat out.f32
//
// Runs Setup(iterations, sigma, -1) and deblur `repeat` times on the same
// source into a fresh destination and writes the last result. Prints
// "deblur <seconds>" and "deblur_processor <seconds>", the medians of the
// runs' elapsed and processor times (the latter leaves out waiting for a
// processor on a busy machine).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "qvenhlib/denoise/deblurlr.h"

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s in.f32 width height sigma iterations repeat out.f32\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), iterations = std::atoi(argv[5]);
    const int repeat = std::max(1, std::atoi(argv[6]));
    const float sigma = static_cast<float>(std::atof(argv[4]));
    if (w <= 0 || h <= 0) return 2;
    std::vector<float> samples(static_cast<std::size_t>(w) * h);
    std::ifstream in(argv[1], std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    qv::GIMG<float> source(w, h), result(w, h);
    for (int y = 0; y < h; ++y) std::copy_n(samples.data() + static_cast<std::size_t>(y) * w, w, source.row(y));

    benchsupport::printSeconds("deblur", benchsupport::medianTiming(repeat, [] {}, [&] {
        qv::CDeblurLR deblur;
        deblur.Setup(iterations, sigma, -1.0f);
        deblur.deblur(source, result);
    }));

    std::ofstream out(argv[7], std::ios::binary);
    for (int y = 0; y < h; ++y)
        out.write(reinterpret_cast<const char*>(result.row(y)), static_cast<std::streamsize>(w * sizeof(float)));
    source.release();
    result.release();
    return out ? 0 : 1;
}
