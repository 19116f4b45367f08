// Speed and memory of the max-tree area opening on one 8-bit plane.
//
//   bench_areafilter [plane.pgm] [--lambdas 16,256,4096] [--repeat 5]
//   bench_areafilter plane.pgm --filter lambda out.pgm
//
// The second form writes the opened plane (its minimum first shifted to 0,
// so the filter is an exact area opening) for comparison with another
// implementation.
//
// The plane (binary PGM, P5, 8-bit) is measured whole and as its top-left
// 1280 x 1280 tile. Without a file a synthetic plane of 4000 x 3000 is made
// (smooth gradients with noise), which is no substitute for a photograph.
// Timing is on one thread (the filter runs on the calling thread), the best
// of `repeat` calls: "fresh" calls get
// and free their working memory, "reused" calls keep it in a workspace as
// the flattening does from pass to pass. Peak memory is the growth of the
// peak resident set during one fresh call, measured in a child process
// forked before any timing, so each measurement starts afresh. The tile
// also goes through the effect's flattening passes (an opening and a
// closing at each of 1182, 2363 and 4727 pixels, each on the previous
// result, as the full preset has them on a 12-megapixel photograph), whose
// filters meet planes with ever larger flat regions. Output:
//   <name> <width>x<height> peak <bytes> bytes/pixel
//   <name> <width>x<height> lambda <n>: fresh <ns> ns/pixel, reused <ns> ns/pixel
//   tile flattening passes: <ns> ns/pixel a filter (best of <repeat>)
//     pass <k>: opening <ns>, closing <ns> ns/pixel
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/tessorafilter.h"

namespace {

using benchsupport::readPgm;
using benchsupport::writePgm;
using Plane = benchsupport::Image8;

Plane syntheticPlane(int w, int h) {
    Plane p{w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h)};
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = 128 + 60 * std::sin(x * 0.01f) * std::cos(y * 0.013f) + 40 * std::sin((x + y) * 0.002f) +
                            noise(rng);
            p.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
        }
    return p;
}

Plane crop(const Plane& p, int w, int h) {
    w = std::min(w, p.width);
    h = std::min(h, p.height);
    Plane c{w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        std::copy_n(&p.pixels[static_cast<std::size_t>(y) * p.width], w, &c.pixels[static_cast<std::size_t>(y) * w]);
    return c;
}

void load(const Plane& p, qv::GIMG<unsigned char>* img) {
    for (int y = 0; y < p.height; ++y) std::copy_n(&p.pixels[static_cast<std::size_t>(y) * p.width], p.width, img->row(y));
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double nanosecondsPerPixel(const Plane& p, double lambda, int repeat, qv::MaxTreeWorkspace* workspace) {
    qv::GIMG<unsigned char> img(p.width, p.height);
    qv::MaxTreeFilter filter;
    filter.area = lambda;
    filter.workspace = workspace;
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        load(p, &img);
        const auto t0 = std::chrono::steady_clock::now();
        if (filter.areaFilter(&img) != 0) {
            std::cerr << "area filter failed\n";
            std::exit(1);
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    img.release();
    return best / (static_cast<double>(p.width) * p.height);
}

// Peak resident growth of one call, in bytes a pixel, from a child process.
double peakBytesPerPixel(const Plane& p, double lambda) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        qv::GIMG<unsigned char> img(p.width, p.height);
        load(p, &img);
        qv::MaxTreeFilter filter;
        filter.area = lambda;
        const long before = peakResidentKiB();
        filter.areaFilter(&img);
        const long after = peakResidentKiB();
        const double bytes = (after - before) * 1024.0 / (static_cast<double>(p.width) * p.height);
        if (write(fds[1], &bytes, sizeof bytes) != sizeof bytes) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double bytes = -1;
    if (read(fds[0], &bytes, sizeof bytes) != sizeof bytes) bytes = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return bytes;
}

int filterToFile(Plane plane, double lambda, const std::string& path) {
    const unsigned char minimum = *std::min_element(plane.pixels.begin(), plane.pixels.end());
    for (auto& v : plane.pixels) v = static_cast<unsigned char>(v - minimum);
    qv::GIMG<unsigned char> img(plane.width, plane.height);
    load(plane, &img);
    qv::MaxTreeFilter filter;
    filter.area = lambda;
    if (filter.areaFilter(&img) != 0) return 1;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x)
            plane.pixels[static_cast<std::size_t>(y) * plane.width + x] = static_cast<unsigned char>(img.row(y)[x] + minimum);
    img.release();
    return writePgm(path, plane) ? 0 : 1;
}

// The six filters of the flattening, each on the result of the one
// before: nanoseconds a pixel and filter, over all six and for each (the
// best of the repeats each).
struct Flattening {
    double all;
    double each[6];
};

Flattening flatteningPasses(const Plane& p, int repeat) {
    qv::GIMG<unsigned char> img(p.width, p.height);
    qv::MaxTreeWorkspace workspace;
    const qv::TessoraFilter filter;
    const int areas[3] = {1182, 2363, 4727};
    const double pixels = static_cast<double>(p.width) * p.height;
    Flattening best{1e300, {1e300, 1e300, 1e300, 1e300, 1e300, 1e300}};
    for (int i = 0; i < repeat; ++i) {
        load(p, &img);
        double all = 0;
        for (int k = 0; k < 6; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            if (k % 2 == 0) filter.areaOpenPass_8u(&img, areas[k / 2], &workspace);
            else filter.areaClosePass_8u(&img, areas[k / 2], &workspace);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            best.each[k] = std::min(best.each[k], ns / pixels);
            all += ns;
        }
        best.all = std::min(best.all, all / (6.0 * pixels));
    }
    img.release();
    return best;
}

std::vector<double> parseList(const std::string& text) {
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::atof(item.c_str()));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, output;
    std::vector<double> lambdas = {16, 256, 4096};
    double filterLambda = 0;
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lambdas" && i + 1 < argc) lambdas = parseList(argv[++i]);
        else if (arg == "--filter" && i + 2 < argc) {
            filterLambda = std::atof(argv[++i]);
            output = argv[++i];
        }
        else if (arg == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else path = arg;
    }
    Plane full;
    if (path.empty()) {
        full = syntheticPlane(4000, 3000);
        std::cout << "synthetic plane (no photograph given)\n";
    } else if (!readPgm(path, &full)) {
        std::cerr << "cannot read 8-bit binary PGM " << path << "\n";
        return 1;
    }
    if (!output.empty()) return filterToFile(full, filterLambda, output);
    const Plane tile = crop(full, 1280, 1280);
    std::printf("working memory reserved (touched only as far as needed): %.1f bytes/pixel\n",
                static_cast<double>(qv::MaxTreeFilter::bytesNeeded(full.width, full.height)) /
                    (static_cast<double>(full.width) * full.height));
    const std::pair<const char*, const Plane*> cases[] = {{"plane", &full}, {"tile", &tile}};
    for (const auto& [name, plane] : cases)
        std::printf("%s %dx%d peak %.1f bytes/pixel\n", name, plane->width, plane->height,
                    peakBytesPerPixel(*plane, lambdas.front()));
    const Flattening flattening = flatteningPasses(tile, repeat);
    std::printf("tile flattening passes: %.2f ns/pixel a filter (best of %d)\n", flattening.all, repeat);
    for (int pass = 0; pass < 3; ++pass)
        std::printf("  pass %d: opening %.2f, closing %.2f ns/pixel\n", pass + 1, flattening.each[2 * pass],
                    flattening.each[2 * pass + 1]);
    std::fflush(stdout);
    for (const auto& [name, plane] : cases) {
        qv::MaxTreeWorkspace workspace;
        for (double lambda : lambdas) {
            const double fresh = nanosecondsPerPixel(*plane, lambda, repeat, nullptr);
            const double reused = nanosecondsPerPixel(*plane, lambda, repeat, &workspace);
            std::printf("%s %dx%d lambda %g: fresh %.2f ns/pixel, reused %.2f ns/pixel\n", name, plane->width,
                        plane->height, lambda, fresh, reused);
            std::fflush(stdout);
        }
    }
    return 0;
}
