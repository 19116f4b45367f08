// Speed of the bilateral grid on one float plane, self-guided.
//
//   bench_bilateral plane.pfm [--out filtered.pfm] [--spatial 16] [--range 0.1] [--repeat 5]
//
// The plane is a grey PFM ("Pf", 32-bit floats). Every run sets up a fresh
// BilateralFilter over the range [0, 1] and filters a fresh copy of the
// plane, as a caller that meets the plane once would; the time covers the
// set-up (grid allocation) and the filtering, on the default thread
// count (OMP_NUM_THREADS when set). Output:
//   <width>x<height> spatial <s> range <r>: median <seconds> s, best <seconds> s, processor <seconds> s,
//   <n> runs, <t> threads
// (processor: the median processor time of the runs, all threads)
// --out writes the filtered plane (of the last run) as a PFM.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvenhlib/detail/bilateralgrid.h"

namespace {

struct Plane {
    int width = 0, height = 0;
    std::vector<float> values;  // top row first
};

// PFM stores rows bottom first; a negative scale means little-endian.
bool readPfm(const std::string& path, Plane* plane) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    double scale = 0;
    in >> magic >> plane->width >> plane->height >> scale;
    if (!in || magic != "Pf" || plane->width <= 0 || plane->height <= 0 || scale >= 0) return false;
    in.get();
    const std::size_t w = static_cast<std::size_t>(plane->width);
    plane->values.resize(w * static_cast<std::size_t>(plane->height));
    for (int y = plane->height - 1; y >= 0; --y)
        in.read(reinterpret_cast<char*>(&plane->values[static_cast<std::size_t>(y) * w]),
                static_cast<std::streamsize>(w * sizeof(float)));
    return static_cast<bool>(in);
}

bool writePfm(const std::string& path, const Plane& plane) {
    std::ofstream out(path, std::ios::binary);
    out << "Pf\n" << plane.width << " " << plane.height << "\n-1.0\n";
    const std::size_t w = static_cast<std::size_t>(plane.width);
    for (int y = plane.height - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(&plane.values[static_cast<std::size_t>(y) * w]),
                  static_cast<std::streamsize>(w * sizeof(float)));
    return static_cast<bool>(out);
}

void load(const Plane& p, qv::GIMG<float>* img) {
    for (int y = 0; y < p.height; ++y)
        std::copy_n(&p.values[static_cast<std::size_t>(y) * p.width], p.width, img->row(y));
}

void store(const qv::GIMG<float>& img, Plane* p) {
    for (int y = 0; y < p->height; ++y)
        std::copy_n(img.row(y), p->width, &p->values[static_cast<std::size_t>(y) * p->width]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, output;
    int spatial = 16, repeat = 5;
    float range = 0.1f;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) output = argv[++i];
        else if (arg == "--spatial" && i + 1 < argc) spatial = std::atoi(argv[++i]);
        else if (arg == "--range" && i + 1 < argc) range = static_cast<float>(std::atof(argv[++i]));
        else if (arg == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else path = arg;
    }
    Plane plane;
    if (path.empty() || !readPfm(path, &plane)) {
        std::cerr << "usage: bench_bilateral plane.pfm [--out filtered.pfm] [--spatial 16] [--range 0.1] "
                     "[--repeat 5]\n";
        return 1;
    }
    qv::GIMG<float> img(plane.width, plane.height);
    bool refused = false;
    const benchsupport::Timing timing = benchsupport::medianTiming(repeat, [&] { load(plane, &img); }, [&] {
        qv::BilateralFilter filter;
        refused = refused || filter.setup(plane.width, plane.height, spatial, 0, 0.0f, 1.0f, range) != 0 ||
                  filter.proc(img, img, 0.0f) != 0;
    });
    if (refused) {
        std::cerr << "bilateral grid refused the plane\n";
        return 1;
    }
    std::printf("%dx%d spatial %d range %g: median %.4f s, best %.4f s, processor %.4f s, %d runs, %d threads\n",
                plane.width, plane.height, spatial, range, timing.wall, timing.best, timing.processor, repeat,
                prim::threadCount());
    if (!output.empty()) {
        store(img, &plane);
        if (!writePfm(output, plane)) {
            std::cerr << "cannot write " << output << "\n";
            return 1;
        }
    }
    img.release();
    return 0;
}
