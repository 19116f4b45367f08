// Speed of the four-scale oriented denoise on an RGB picture.
//
//   bench_zdwl_denoise noisy.ppm [--out denoised.ppm] [--repeat 3]
//                      [--thresholds t0,t1,t2,t3] [--slope k] [--upper u0,u1,u2,u3] [--lower l]
//
// Converts the 8-bit picture to three float planes (0..255) and times
// zdwldn4scale_32fRGB_P3IR with 8 orientations and 4 scales on a fresh copy
// of the planes for every run, on the default thread count
// and on one thread. Thresholds are a scale each (the same for the three
// planes), coarsest scale first. The defaults (thresholds 0.2, 0.6, 1.5,
// 2.8, slope 1, ceilings 1, floor 0) were chosen for Gaussian noise of
// sigma 10 in 8-bit units on a scikit-image photograph.
// Output, one line each:
//   zdwldn4scale <w>x<h>: threads <n> median <s> s (<s> s/MP); threads 1 median <s> s (<s> s/MP); <runs> runs
// --out writes the result of the last run, rounded to 8 bits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/core.h"
#include "prim/parallel.h"
#include "zazor/zdwl_1s.h"

namespace {

using benchsupport::Image8;

void toPlanes(const Image8& p, zazor::ImageBuf3<float>& planes) {
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < p.height; ++y) {
            float* row = prim::rowAt(planes.plane[k], planes.step, y);
            const std::uint8_t* src = p.pixels.data() + static_cast<std::size_t>(y) * p.width * 3 + k;
            for (int x = 0; x < p.width; ++x) row[x] = src[3 * x];
        }
}

void fromPlanes(const zazor::ImageBuf3<float>& planes, Image8& p) {
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < p.height; ++y) {
            const float* row = prim::rowAt(static_cast<const float*>(planes.plane[k]), planes.step, y);
            std::uint8_t* dst = p.pixels.data() + static_cast<std::size_t>(y) * p.width * 3 + k;
            for (int x = 0; x < p.width; ++x) dst[3 * x] = static_cast<std::uint8_t>(std::clamp(row[x] + 0.5f, 0.0f, 255.0f));
        }
}

std::vector<float> parseList(const std::string& text) {
    std::vector<float> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stof(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, output;
    int repeat = 3;
    // Defaults for Gaussian noise of sigma 10 in 8-bit units.
    std::vector<float> thresholds = {0.2f, 0.6f, 1.5f, 2.8f}, uppers = {1.0f, 1.0f, 1.0f, 1.0f};
    float slope = 1.0f, lower = 0.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--out" && value) output = argv[++i];
        else if (arg == "--repeat" && value) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--thresholds" && value) thresholds = parseList(argv[++i]);
        else if (arg == "--upper" && value) uppers = parseList(argv[++i]);
        else if (arg == "--slope" && value) slope = std::stof(argv[++i]);
        else if (arg == "--lower" && value) lower = std::stof(argv[++i]);
        else path = arg;
    }
    Image8 picture;
    if (path.empty() || !benchsupport::readPpm(path, &picture) || thresholds.size() != 4 || uppers.size() != 4) {
        std::cerr << "usage: bench_zdwl_denoise noisy.ppm [--out denoised.ppm] [--repeat 3] "
                     "[--thresholds t0,t1,t2,t3] [--slope k] [--upper u0,u1,u2,u3] [--lower l]\n";
        return 1;
    }
    float threshold[12], slopes[12];
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 3; ++i) {
            threshold[3 * s + i] = thresholds[s];
            slopes[3 * s + i] = slope;
        }

    const int w = picture.width, h = picture.height;
    zazor::ImageBuf3<float> planes(w, h);
    auto timeRuns = [&]() {
        return benchsupport::medianSeconds(
            repeat, [&] { toPlanes(picture, planes); },
            [&] {
                if (zazor::zdwldn4scale_32fRGB_P3IR(planes, threshold, slopes, uppers.data(), 8, 4, lower) != 1) {
                    std::cerr << "the denoise refused the picture\n";
                    std::exit(1);
                }
            });
    };
    const double megapixels = static_cast<double>(w) * h / 1e6;
    const int threads = prim::threadCount();
    const double all = timeRuns();
    Image8 result = picture;
    fromPlanes(planes, result);
    prim::setThreadCount(1);
    const double one = timeRuns();
    prim::setThreadCount(threads);
    std::printf("zdwldn4scale %dx%d: threads %d median %.3f s (%.4f s/MP); threads 1 median %.3f s (%.4f s/MP); %d runs\n",
                w, h, threads, all, all / megapixels, one, one / megapixels, repeat);
    if (!output.empty() && !benchsupport::writePpm(output, result)) {
        std::cerr << "cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
