// The deinterlace-and-zoom entry and its temporal denoise stage on frames
// panned across a photograph, on the default thread count (OMP_NUM_THREADS
// when set).
//
//   bench_deinterlacezoom photo.ppm [--repeat 3]
//
// The scene moves one pixel to the right a field period; the frames are as
// large as the photograph leaves room for (width and height multiples of
// 8). Timed, each run on fresh copies of the frames:
//   - "entry": deinterlaceAndZoom of eight interlaced frames (top field
//     first) at the source size: field order detected, strength 1, no
//     enhancement, crop or grain;
//   - "stage": denoiseAndEnhance_v5, the temporal filter tile by tile as
//     the entry's 1x stage runs it, on seven progressive frames of the pan
//     (one a frame period) with the entry's strength, sharpening and the
//     noise estimate of those frames.
// Output, "name value" lines: "width", "height", then for each the medians
// of the elapsed and of the processor seconds (all threads), "entry",
// "entry_processor", "stage", "stage_processor".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "interlaced_sets.h"
#include "zazor/srdizoom.h"

namespace {

constexpr int kFrames = 8;
constexpr int kFieldTimes = 2 * kFrames;
constexpr int kFilterWindow = 7;

using Frame = frames::Frame;

// Copies of RGBx frames for a run that works in place, and their pointers.
struct WorkFrames {
    std::vector<std::vector<unsigned char>> pixels;
    std::vector<unsigned char*> pointers;

    void copy(const std::vector<Frame>& from) {
        pixels.resize(from.size());
        pointers.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            pixels[i] = from[i].samples;
            pointers[i] = pixels[i].data();
        }
    }
};

std::vector<Frame> rgbx(const std::vector<Frame>& rgb) {
    std::vector<Frame> out;
    for (const Frame& f : rgb) out.push_back(frames::withFourthByte(f, 0));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            path = arg;
    }
    benchsupport::Image8 photo;
    if (path.empty() || !benchsupport::readPpm(path, &photo)) {
        std::fprintf(stderr, "usage: bench_deinterlacezoom photo.ppm [--repeat 3]\n");
        return 2;
    }
    // The crop starts kFieldTimes + 1 columns in and moves left a column a
    // field period.
    const int originX = kFieldTimes + 1;
    const int width = (photo.width - originX - 1) / 8 * 8, height = photo.height / 8 * 8;
    if (width < 64 || height < 64) {
        std::fprintf(stderr, "the photograph is too small\n");
        return 2;
    }
    const Frame source{photo.width, photo.height, 3, photo.pixels};
    const frames::InterlacedSet set = frames::interlacedPan(source, kFrames, width, height, originX, 0, 2, 0, true);
    const std::vector<Frame> interlaced = rgbx(set.frames);
    std::vector<Frame> progressive;
    for (int t = 0; t < 2 * kFilterWindow; t += 2) progressive.push_back(set.truth[static_cast<std::size_t>(t)]);
    progressive = rgbx(progressive);
    std::printf("width %d\nheight %d\n", width, height);

    const int stride = 4 * width;
    std::vector<unsigned char> out(static_cast<std::size_t>(stride) * height);
    WorkFrames work;
    int result = 1;
    benchsupport::printSeconds("entry", benchsupport::medianTiming(repeat, [&] { work.copy(interlaced); }, [&] {
        result = std::min(result, zazor::deinterlaceAndZoom(work.pointers.data(), kFrames, stride, width, height,
                                                            out.data(), 1.0f, 0.0f, 0.0f, 0.0f, stride, width,
                                                            height, 0, 0, 0, 0, 0, 0, nullptr, nullptr));
    }));

    work.copy(progressive);
    zazor::NoiseEstimate estimate{3.0f, 3.0f, 3.0f};
    zazor::noiseEstYCbCr(work.pointers.data(), kFilterWindow, stride, width, height, estimate);
    const Frame& middle = progressive[kFilterWindow / 2];
    benchsupport::printSeconds("stage", benchsupport::medianTiming(repeat, [&] { out = middle.samples; }, [&] {
        result = std::min(result, zazor::denoiseAndEnhance_v5(work.pointers.data(), kFilterWindow, stride, width,
                                                              height, out.data(), 1.0f, 1.1f, stride, estimate,
                                                              nullptr, nullptr, 0, 1000));
    }));
    if (result != 1) {
        std::fprintf(stderr, "a run failed (%d)\n", result);
        return 1;
    }
    return 0;
}
