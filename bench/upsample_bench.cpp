// Driver of bench/upsample_compare.py: the joint 2x upsampler and the
// weighted-least-squares smoother on planes handed over as binary PGM files.
//
//   bench_upsample upsample low.pgm guide.pgm out.pgm [sigma] [repeat]
//     The 8-bit low plane doubled under the full-size guide into out.pgm
//     (the guide's size). The output starts as the low plane repeated 2 x 2,
//     which the upsampler then overwrites everywhere but its last rows and
//     columns. Prints "upsample <seconds>" and "upsample_processor
//     <seconds>" (processor time), the medians of `repeat` runs, each
//     timing the start and the upsampling.
//
//   bench_upsample wls plane.pgm dir iterations lambda alpha [repeat]
//     The plane / 255 smoothed under itself (log guide), the iteration
//     started from the plane. Prints "wls <seconds>" and "wls_processor
//     <seconds>" (processor time), medians of `repeat` calls of
//     WlsSolver::proc on fresh copies, "iterations <k>", the count of the
//     solve, and "solve <seconds>" and "solve_processor <seconds>", the
//     same medians of pcgSolve alone on the system of the last call, from
//     its start (the work SciPy's cg does). Writes the system proc solved into dir:
//     values.f64, rowIndex.i32, columns.i32 (one-based upper triangle),
//     rhs.f64, x0.f64 (the start) and x.f64 (the iterate after the solve),
//     raw little-endian.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/memory.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvenhlib/detail/upsample2x.h"
#include "qvenhlib/detail/wlssolver.h"

namespace {

using benchsupport::readPgm;
using Pgm = benchsupport::Image8;

bool writePgm(const std::string& path, const qv::GIMG<unsigned char>& img) {
    return benchsupport::writeNetpbm(path, "P5", img.roiWidth, img.roiHeight, img.row(0), img.step, img.roiWidth);
}

template <class T>
bool writeRaw(const std::string& path, const T* data, std::size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n * sizeof(T)));
    return static_cast<bool>(out);
}

template <class T>
void fill(const Pgm& p, qv::IMG<T, 1>* img, T scale) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            img->row(y)[x] = static_cast<T>(p.pixels[static_cast<std::size_t>(y) * p.width + x] * scale);
}

int upsample(int argc, char** argv) {
    if (argc < 5) return 2;
    Pgm low, guide;
    if (!readPgm(argv[2], &low) || !readPgm(argv[3], &guide)) return 1;
    const float sigma = argc > 5 ? std::strtof(argv[5], nullptr) : 9.0f;
    const int repeat = argc > 6 ? std::atoi(argv[6]) : 5;
    qv::GIMG<unsigned char> lowImg(low.width, low.height), guideImg(guide.width, guide.height);
    qv::GIMG<unsigned char> out(guide.width, guide.height);
    fill<unsigned char>(low, &lowImg, 1);
    fill<unsigned char>(guide, &guideImg, 1);
    qv::GIMG<unsigned char>* lows[1] = {&lowImg};
    qv::GIMG<unsigned char>* outs[1] = {&out};
    qv::GIMG<unsigned char>* guides[1] = {&guideImg};
    const benchsupport::Timing timing = benchsupport::medianTiming(std::max(repeat, 1), [] {}, [&] {
        for (int y = 0; y < out.roiHeight; ++y) {
            const unsigned char* s = lowImg.row(std::min(y / 2, low.height - 1));
            unsigned char* d = out.row(y);
            for (int x = 0; x < out.roiWidth; ++x) d[x] = s[std::min(x / 2, low.width - 1)];
        }
        qv::CUpSampleQV2X(lows, outs, 1, guides, 1, sigma);
    });
    benchsupport::printSeconds("upsample", timing);
    return writePgm(argv[4], out) ? 0 : 1;
}

int wls(int argc, char** argv) {
    if (argc < 7) return 2;
    Pgm plane;
    if (!readPgm(argv[2], &plane)) return 1;
    const std::string dir = argv[3];
    const int iterations = std::atoi(argv[4]);
    const float lambda = std::strtof(argv[5], nullptr), alpha = std::strtof(argv[6], nullptr);
    const int repeat = argc > 7 ? std::atoi(argv[7]) : 5;
    const int w = plane.width, h = plane.height;
    qv::IMG<float, 1> in(w, h), out(w, h), guide(w, h);
    qv::WlsSolver solver;
    const auto freshPlanes = [&] {
        fill<float>(plane, &in, 1.0f / 255.0f);
        fill<float>(plane, &out, 1.0f / 255.0f);
        fill<float>(plane, &guide, 1.0f / 255.0f);
    };
    benchsupport::printSeconds("wls", benchsupport::medianTiming(std::max(repeat, 1), freshPlanes, [&] {
        solver.proc(&in, &out, &guide, true, iterations, lambda, alpha);
    }));

    // The system of the last call, solved again from its start for the
    // iteration count, the iterate and the time of the solve alone.
    const int n = solver.count;
    const int nnz = solver.rowIndex[n] - 1;
    // The iterate and the work buffer come from the engine's vector
    // allocator, as proc's own, and are touched before the first round, as
    // proc's are after its first call.
    const std::vector<double> x0(solver.rhs, solver.rhs + n);
    const std::unique_ptr<double, void (*)(void*)> xBuffer(prim::vectorAlloc<double>(n), prim::vectorFree),
        workBuffer(prim::vectorAlloc<double>(4 * static_cast<std::int64_t>(n)), prim::vectorFree);
    if (!xBuffer || !workBuffer) return 1;
    std::fill_n(workBuffer.get(), 4 * static_cast<std::size_t>(n), 0.0);
    double* x = xBuffer.get();
    int k = 0;
    const benchsupport::Timing solve = benchsupport::medianTiming(
        std::max(repeat, 1), [&] { std::copy(x0.begin(), x0.end(), x); }, [&] {
            k = qv::pcgSolve(n, solver.values, solver.rowIndex, solver.columns, solver.rhs, x, 1e-5, workBuffer.get(),
                             iterations);
        });
    std::printf("iterations %d\n", k);
    benchsupport::printSeconds("solve", solve);
    const bool ok = writeRaw(dir + "/values.f64", solver.values, static_cast<std::size_t>(nnz)) &&
                    writeRaw(dir + "/rowIndex.i32", solver.rowIndex, static_cast<std::size_t>(n) + 1) &&
                    writeRaw(dir + "/columns.i32", solver.columns, static_cast<std::size_t>(nnz)) &&
                    writeRaw(dir + "/rhs.f64", solver.rhs, static_cast<std::size_t>(n)) &&
                    writeRaw(dir + "/x0.f64", x0.data(), x0.size()) && writeRaw(dir + "/x.f64", x, x0.size());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int rc = mode == "upsample" ? upsample(argc, argv) : mode == "wls" ? wls(argc, argv) : 2;
    if (rc == 2)
        std::fprintf(stderr,
                     "usage: bench_upsample upsample low.pgm guide.pgm out.pgm [sigma] [repeat]\n"
                     "       bench_upsample wls plane.pgm dir iterations lambda alpha [repeat]\n");
    return rc;
}
