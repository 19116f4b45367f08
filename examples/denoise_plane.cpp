// examples/denoise_plane.cpp: the dual-tree wavelet denoiser on a float plane.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "qvenhlib/denoise/dtdwt2d_denoise.h"
#include "qvutils/img.h"

int main() {
    const int width = 320, height = 240;
    const float sigma = 0.05f;  // the noise level, on the plane's 0..1 scale
    std::vector<float> clean(width * height), pixels(width * height);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (int i = 0; i < width * height; ++i) {
        clean[i] = (i % width / 40 + i / width / 40) % 2 ? 0.75f : 0.25f;
        pixels[i] = clean[i] + noise(random);
    }
    auto error = [&] {  // root-mean-square difference from the clean plane
        double sum = 0;
        for (int i = 0; i < width * height; ++i) sum += (pixels[i] - clean[i]) * (pixels[i] - clean[i]);
        return std::sqrt(sum / (width * height));
    };
    const double before = error();

    // The engine's plane wraps the caller's pixels: width, height, pointer,
    // row step in bytes.
    qv::GIMG<float> plane(width, height, pixels.data(), width * sizeof(float));
    qv::CDTDWT2dDenoise denoiser;
    int code;
    try {
        code = denoiser.setup(width, height, 4);  // 0, or 9: no transform for that size
        if (code == 0) code = denoiser.denoise(plane, 2 * sigma, 5 * sigma);  // 0, or 4: plane refused
    } catch (int raised) {  // engine failures are integer codes, such as 102 (out of memory)
        code = raised;
    }
    if (code != 0) {
        std::fprintf(stderr, "denoising failed with code %d\n", code);
        return 1;
    }
    std::printf("error %.4f before, %.4f after\n", before, error());
    return error() < before / 2 ? 0 : 1;
}
