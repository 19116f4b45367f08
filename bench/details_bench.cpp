// Driver of bench/details_compare.py: the multi-scale detail enhancement on
// an RGB photograph handed over as a binary PPM (8-bit).
//
//   bench_details photo.ppm repeat out.ppm
//
// Decomposes the photograph (lambda 0.5, 2, 8; alpha 1.2; tiles of 512;
// overlap 0.1) and renders the whole image with a detail boost (gain 0.6,
// 0.4, 0.2; shape 0.2 on the finest layer), `repeat` times each. Prints
// "decompose <seconds>" and "procResult <seconds>", the medians of the
// runs, and writes the last rendering.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "qvenhlib/detail/details.h"

namespace {

using benchsupport::median;
using benchsupport::readPpm;
using benchsupport::seconds;
using Ppm = benchsupport::Image8;

void* hostAlloc(std::uint64_t size, void*) { return std::malloc(size); }
void hostFree(void* block, void*) { std::free(block); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s photo.ppm repeat out.ppm\n", argv[0]);
        return 2;
    }
    Ppm photo;
    if (!readPpm(argv[1], &photo)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int repeat = std::max(1, std::atoi(argv[2]));
    const int w = photo.width, h = photo.height, margin = qv::Details::kMargin;
    const int stride = w + 2 * margin;
    std::vector<std::int16_t> storage(static_cast<std::size_t>(stride) * (h + 2 * margin) * 6);
    qv::Details details;
    details.width = w;
    details.height = h;
    details.step = stride * 2;
    for (int i = 0; i < 6; ++i) details.planes[i] = storage.data() + static_cast<std::size_t>(i) * stride * (h + 2 * margin);

    const float lambda[3] = {0.5f, 2.0f, 8.0f}, alpha[3] = {1.2f, 1.2f, 1.2f}, overlap[3] = {0.1f, 0.1f, 0.1f};
    const float gain[3] = {0.6f, 0.4f, 0.2f}, shape[3] = {0.2f, 0.0f, 0.0f}, mix[3] = {0.0f, 0.0f, 0.0f};
    const qv::DetailsCallbacks callbacks{hostAlloc, hostFree, nullptr, nullptr, nullptr};
    std::vector<std::uint8_t> out(photo.pixels.size());
    std::vector<double> decompose, render;
    for (int r = 0; r < repeat; ++r) {
        int result = 0;
        decompose.push_back(seconds([&] {
            result = details.decompose(callbacks, {1, photo.pixels.data(), 3 * w}, lambda, alpha, 512, overlap);
        }));
        if (result != 1) {
            std::fprintf(stderr, "decompose returned %d\n", result);
            return 1;
        }
        render.push_back(seconds([&] {
            result = details.procResult({1, out.data(), 3 * w}, {0, 0, w, h, 1}, gain, shape, mix, 0.0f, 0.1f, 0.0f,
                                        0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 0);
        }));
        if (result != 1) {
            std::fprintf(stderr, "procResult returned %d\n", result);
            return 1;
        }
    }
    std::printf("decompose %.6f\nprocResult %.6f\n", median(decompose), median(render));
    std::ofstream file(argv[3], std::ios::binary);
    file << "P6\n" << w << " " << h << "\n255\n";
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file ? 0 : 1;
}
