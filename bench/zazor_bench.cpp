// Speed of the frame library's median, Gaussian and sharpening filters on
// one 8-bit plane.
//
//   bench_zazor plane.pgm [--repeat 7] [--write dir]
//
// Every filter runs `repeat` times on a fresh copy of the plane (the copy is
// not timed), on the default thread count (OMP_NUM_THREADS when set); the
// median elapsed and processor times (all threads) are printed as
//   <name>: <milliseconds> ms
//   <name> processor: <milliseconds> ms
// The callers' work planes are kept from run to run, as a frame driver keeps
// them. --write also saves the 3x3 and 5x5 medians (type2.pgm, type3.pgm)
// and the sigma-2 blur (gauss9.pgm) for comparison with another
// implementation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "zazor/sharpen.h"
#include "zazor/zvgauss11.h"

namespace {

using namespace zazor;

using benchsupport::medianTiming;
using benchsupport::printMilliseconds;
using benchsupport::readPgm;
using Plane = benchsupport::Image8;

void writePgm(const std::string& path, const ImageBuf<unsigned char>& image) {
    benchsupport::writeNetpbm(path, "P5", image.size.width, image.size.height, image.data, image.step,
                              image.size.width);
}

template <class T>
void load(const Plane& p, T* plane, int step, float scale = 1.0f) {
    for (int y = 0; y < p.height; ++y) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(plane) + static_cast<std::ptrdiff_t>(y) * step);
        const unsigned char* in = &p.pixels[static_cast<std::size_t>(y) * p.width];
        for (int x = 0; x < p.width; ++x) row[x] = static_cast<T>(in[x] * scale);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_zazor plane.pgm [--repeat 7] [--write dir]\n");
        return 2;
    }
    Plane plane;
    if (!readPgm(argv[1], &plane)) {
        std::fprintf(stderr, "cannot read %s as an 8-bit binary PGM\n", argv[1]);
        return 1;
    }
    int repeat = 7;
    std::string writeDir;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--write")) writeDir = argv[i + 1];
    }
    const int w = plane.width, h = plane.height;
    std::printf("plane %dx%d, %d threads, median of %d runs\n", w, h, prim::threadCount(), repeat);

    ImageBuf<unsigned char> image, scratch;
    image.alloc(w, h);
    scratch.alloc(w, h);
    const auto reset8 = [&] { load(plane, image.data, image.step); };

    for (int type : {1, 2, 3}) {
        const std::string name = "median type " + std::to_string(type);
        printMilliseconds(name.c_str(),
                          medianTiming(repeat, reset8, [&] { medianFilter_8u_C1(image, type, scratch); }));
        if (!writeDir.empty() && type > 1) writePgm(writeDir + "/type" + std::to_string(type) + ".pgm", image);
    }
    printMilliseconds("guass9Filter 8u sigma 2",
                      medianTiming(repeat, reset8, [&] { guass9Filter(image, scratch, 2.0f, 2.0f); }));
    if (!writeDir.empty()) writePgm(writeDir + "/gauss9.pgm", image);

    SharpenBuffers<unsigned char> buffers;
    printMilliseconds("sharpen_8u_C1 3x3 amount 2",
                      medianTiming(repeat, reset8, [&] { sharpen_8u_C1(buffers, image, 2.0f, 0); }));
    printMilliseconds("sharpen_8u_C1 5x5 amount 2",
                      medianTiming(repeat, reset8, [&] { sharpen_8u_C1(buffers, image, 2.0f, 1); }));

    // The fixed 5 x 5 Gaussian mask on three planes (the photograph in each).
    ImageBuf3<unsigned char> colour(w, h), colourOut(w, h);
    for (unsigned char* p : colour.plane) load(plane, p, colour.step);
    printMilliseconds("gaussFilter5x5_8u_P3",
                      medianTiming(repeat, [] {}, [&] { gaussFilter5x5_8u_P3(colour, colourOut); }));

    // The float blur of three planes (the photograph on the 0..1 scale in
    // each), with the caller's work plane.
    ImageBuf3<float> src(w, h), dst(w, h);
    ImageBuf<float> work;
    work.alloc(w, h);
    for (float* p : src.plane) load(plane, p, src.step, 1.0f / 255.0f);
    printMilliseconds("guassFilter 32f three planes sigma 2",
                      medianTiming(repeat, [] {}, [&] { guassFilter(src, dst, work, 2.0f); }));
    return 0;
}
