// Speed of the edge enhancement driver and the three-channel oriented
// filter entry on an 8-bit RGB photograph.
//
//   bench_enhance photo.ppm [--repeat 3] [--out-enhance a.ppm] [--out-filter b.ppm]
//
// Times, on a fresh copy of the picture for every run, on the default
// thread count and on one thread:
//   enhance  enhanceImage_8u with luma sharpening: gain 1.5, sigmas 1.5,
//            gainOffset 1, eps 0.01, no chroma blur, shift or refinement, on
//            the picture converted to offset-chroma YUV (the conversions
//            are timed apart, as yuv);
//   filter   zdwlFilter_C3 on 8-bit samples over the whole picture less its
//            12-pixel margin: 8 orientations, 3 scales, thresholds 3, 5, 8
//            (8-bit units), slope 2, ceilings 1.4, 1.3, 1.2, floor 0.
// Output: `name value` lines (seconds are medians of --repeat runs):
//   threads <n>, enhance_all, enhance_one, yuv_all, filter_all, filter_one
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "zazor/enhance.h"
#include "zazor/zdwl_entry.h"

using benchsupport::Image8;

namespace {

double medianRuns(int repeat, const Image8& input, void (*prepare)(Image8&), void (*run)(Image8&), Image8* last) {
    Image8 copy;
    const double median = benchsupport::medianSeconds(
        repeat,
        [&] {
            copy = input;
            if (prepare) prepare(copy);
        },
        [&] { run(copy); });
    if (last) *last = copy;
    return median;
}

void toYuv(Image8& p) { zazor::convertRGBToYUV_8u_C3IR(p.pixels.data(), 3 * p.width, p.width, p.height); }
void toRgb(Image8& p) { zazor::convertYUVToRGB_8u_C3IR(p.pixels.data(), 3 * p.width, p.width, p.height); }

void enhance(Image8& p) {
    zazor::enhanceImage_8u(p.pixels.data(), 3, 3 * p.width, p.width, p.height, 1.0, 0.01, 1.5, 1.5, 1.5, 0.0, 0.0, 0,
                           0, 0.0, 0.0, 0.0);
}

void yuvRoundTrip(Image8& p) {
    toYuv(p);
    toRgb(p);
}

void filter(Image8& p) {
    static const float threshold[12] = {3, 3, 3, 5, 5, 5, 8, 8, 8, 8, 8, 8};
    static const float slope[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    static const float upper[4] = {1.4f, 1.3f, 1.2f, 1.2f};
    zazor::zdwlFilter_C3(0, p.pixels.data(), p.width, p.height, 12, 12, 0.0f, p.width - 24, p.height - 24, 0,
                         threshold, slope, upper, 8, 3);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, outEnhance, outFilter;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--repeat" && value) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out-enhance" && value) outEnhance = argv[++i];
        else if (arg == "--out-filter" && value) outFilter = argv[++i];
        else path = arg;
    }
    Image8 picture;
    if (path.empty() || !benchsupport::readPpm(path, &picture) || picture.width < 25 || picture.height < 25) {
        std::cerr << "usage: bench_enhance photo.ppm [--repeat 3] [--out-enhance a.ppm] [--out-filter b.ppm]\n";
        return 1;
    }
    const int threads = prim::threadCount();
    Image8 enhanced, filtered;
    std::cout << "threads " << threads << "\n";
    std::cout << "enhance_all " << medianRuns(repeat, picture, toYuv, enhance, &enhanced) << "\n";
    std::cout << "yuv_all " << medianRuns(repeat, picture, nullptr, yuvRoundTrip, nullptr) << "\n";
    std::cout << "filter_all " << medianRuns(repeat, picture, nullptr, filter, &filtered) << "\n";
    prim::setThreadCount(1);
    std::cout << "enhance_one " << medianRuns(repeat, picture, toYuv, enhance, nullptr) << "\n";
    std::cout << "filter_one " << medianRuns(std::max(1, repeat / 2), picture, nullptr, filter, nullptr) << "\n";
    if (!outEnhance.empty()) {
        toRgb(enhanced);
        benchsupport::writePpm(outEnhance, enhanced);
    }
    if (!outFilter.empty()) benchsupport::writePpm(outFilter, filtered);
    return 0;
}
