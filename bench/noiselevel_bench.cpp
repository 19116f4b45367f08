// The noise-level estimator on float planes; driven by
// noiselevel_compare.py, which measures scikit-image's estimate beside it.
//
//   bench_noiselevel <fraction> <lower> <upper> plane.f32 [plane.f32 ...]
//
// A plane file holds two 32-bit integers, width and height, then
// width x height native floats row by row. Output, one line a plane:
//   <file> level <level> count <count> mean-root <root> seconds <s>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "benchsupport.h"
#include "qvenhlib/denoise/noiselevelest.h"

namespace {

std::unique_ptr<qv::GIMG<float>> load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::int32_t size[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(size), sizeof size) || size[0] < 1 || size[1] < 1) return nullptr;
    auto plane = std::make_unique<qv::GIMG<float>>(size[0], size[1]);
    for (int y = 0; y < size[1]; ++y)
        if (!in.read(reinterpret_cast<char*>(plane->row(y)), static_cast<std::streamsize>(sizeof(float)) * size[0]))
            return nullptr;
    return plane;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_noiselevel <fraction> <lower> <upper> plane.f32 ...\n");
        return 2;
    }
    qv::CNoiseLevelEst estimator(std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr),
                                 std::strtof(argv[3], nullptr));
    for (int i = 4; i < argc; ++i) {
        auto plane = load(argv[i]);
        if (!plane) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        float level = 0.0f;
        const double s = benchsupport::seconds([&] { level = estimator.estimate(*plane); });
        std::printf("%s level %.6f count %.0f mean-root %.4f seconds %.4f\n", argv[i], level, estimator.count,
                    estimator.meanRoot, s);
    }
    return 0;
}
