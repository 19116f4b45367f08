// Driver of bench/matting_compare.py: mask refinement of a trimap under a
// colour image, handed over as binary PPM and PGM files.
//
//   bench_matting image.ppm trimap.pgm out.pgm direct|cg [repeat]
//
// The trimap (0 background, 255 foreground, anything else undetermined) is
// refined by MaskSolver::refineMask from the image's three 8-bit planes,
// with the direct solve or the conjugate gradients. Prints "seconds <s>"
// and "processor <s>" (processor time of all threads), the medians of
// `repeat` runs each on a fresh copy of the trimap, the
// seconds of the stages of one more run done step by step ("stage_trimap",
// "stage_laplacian", "stage_solve", "stage_writeback"), "free <n>" (the
// pixels in the system) and "peak_mb <MiB>", the process's peak resident
// memory. Writes the refined mask of the last timed run to out.pgm.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/copy.h"
#include "qvmasklib/masksolver.h"

namespace {

using Plane = qv::GIMG<unsigned char>;

using benchsupport::Image8;
using benchsupport::seconds;

bool writePgm(const std::string& path, const Plane& img) {
    return benchsupport::writeNetpbm(path, "P5", img.roiWidth, img.roiHeight, img.row(0), img.step, img.roiWidth);
}

void load(const Image8& trimap, Plane* mask) {
    for (int y = 0; y < trimap.height; ++y)
        std::copy_n(trimap.pixels.data() + static_cast<std::size_t>(y) * trimap.width, trimap.width, mask->row(y));
}

// The stages of refineMask one after another, timed.
void stages(qv::MaskSolver& solver, const unsigned char* const planes[3], int step, const Image8& trimap) {
    const int w = trimap.width, h = trimap.height;
    Plane mask(w, h), known(w, h), fixed(w, h);
    load(trimap, &mask);
    int count = 0;
    const double trimapSeconds = seconds([&] {
        solver.makeTrimap(true, mask, known, fixed);
        prim::copy(known.data, known.step, fixed.data, fixed.step, known.roiSize());
        solver.markFixed(fixed);
    });
    const double laplacian = seconds([&] { solver.buildLaplacian(fixed, planes, step, &count); });
    const double solve = seconds([&] { solver.solve(w, h, count, known, fixed, mask); });
    int free = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) free += fixed.row(y)[x] == 0;
    const double writeback = seconds([&] { solver.scatterResult(solver.solution, w, h, known, fixed, mask); });
    solver.release();
    std::printf("stage_trimap %.6f\nstage_laplacian %.6f\nstage_solve %.6f\nstage_writeback %.6f\nfree %d\n",
                trimapSeconds, laplacian, solve, writeback, free);
}

}  // namespace

int main(int argc, char** argv) {
    Image8 image, trimap;
    const std::string mode = argc > 4 ? argv[4] : "";
    if (argc < 5 || (mode != "direct" && mode != "cg") || !benchsupport::readPpm(argv[1], &image) ||
        !benchsupport::readPgm(argv[2], &trimap) || image.width != trimap.width || image.height != trimap.height) {
        std::fprintf(stderr, "usage: bench_matting image.ppm trimap.pgm out.pgm direct|cg [repeat]\n");
        return 2;
    }
    const int repeat = argc > 5 ? std::max(std::atoi(argv[5]), 1) : 3;
    const int w = image.width, h = image.height;
    Plane planeImages[3] = {Plane(w, h), Plane(w, h), Plane(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                planeImages[k].row(y)[x] = image.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + k];
    // The planes share one row step, as the driver expects.
    const unsigned char* planes[3] = {planeImages[0].data, planeImages[1].data, planeImages[2].data};
    const int step = planeImages[0].step;

    qv::MaskSolver solver;
    solver.useDirect = mode == "direct";
    Plane mask(w, h);
    int result = 0;
    const benchsupport::Timing timing = benchsupport::medianTiming(
        repeat, [&] { load(trimap, &mask); }, [&] { result = solver.refineMask(planes, step, w, h, mask); });
    std::printf("seconds %.6f\nprocessor %.6f\nresult %d\n", timing.wall, timing.processor, result);
    stages(solver, planes, step, trimap);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_mb %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return writePgm(argv[3], mask) ? 0 : 1;
}
