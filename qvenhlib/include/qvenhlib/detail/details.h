// Multi-scale detail enhancement of an RGB host image.
//
// decompose splits the image into lightness Y and chroma U, V (signed 16-bit
// planes, 1.0 = 32768), smooths Y three times, more strongly each time, by
// weighted least squares at half or quarter resolution brought back to full
// size under Y (S1, S2, S3), and leaves the detail layers D0 = Y - S1,
// D1 = S1 - S2, D2 = S2 - S3 and the base S3. procResult then renders any
// region of that decomposition, as often as wanted, with a curve per detail
// layer, optional Lucy-Richardson sharpening of D0, a tone curve on the
// base, chroma mixed into the lightness, shadows and highlights, and
// saturation and hue.
//
// The owner allocates the six planes, each (W + 96) x (H + 96) samples with
// row step `step` (image pixel (x, y) at (48 + x, 48 + y)), and sets
// width, height, step, gainScale and knee before the first decompose;
// Details never allocates or frees them.
//
//   plane  during decompose  after decompose
//   0      Y                 D0
//   1      S1                D1
//   2      S2                D2
//   3      S3                base S3
//   4, 5   U, V              U, V
#pragma once

#include <atomic>
#include <cstdint>

#include "qvutils/img.h"
#include "qvutils/tiling.h"

namespace qv {

using DetailsProgressProc = int (*)(int done, int total, void* user);

// The host's tile-buffer allocation and a progress callback (0 cancels a
// decomposition).
struct DetailsCallbacks {
    HostAllocProc alloc;
    HostFreeProc free;
    void* allocUser;
    DetailsProgressProc progress;
    void* progressUser;
};

// Interleaved RGB host pixels: layout 1 (8-bit) or 3 (16-bit, 0..32768).
struct DetailsImage {
    int type;
    std::uint8_t* pixels;
    int rowBytes;
};

// A region in output pixels: image pixels x s .. (x + w) s - 1 by
// y s .. (y + h) s - 1; s below 2 acts as 1.
struct DetailsRect {
    int x, y, w, h, s;
};

class Details {
public:
    static constexpr int kMargin = 48;

    Details() = default;
    Details(const Details&) = delete;
    Details& operator=(const Details&) = delete;

    // Returns 1 done, 0 cancelled by the progress callback (the planes then
    // hold partial results), -1 when the colour split yields no tile, -2
    // when its tiler cannot be set up, and -2 before anything is touched
    // when planesUsable() is false, the source pixels are missing or their
    // rows shorter than the image's (layouts 1 and 3), the tile side is
    // below 1 or a value is missing or not finite. lambda, alpha and overlap hold one
    // value per smoothing; tile is the tile side. Failures inside the
    // smoothings (102, 112, 113, 120, 103) are raised after all three have
    // stopped.
    int decompose(DetailsCallbacks callbacks, DetailsImage source, const float lambda[3], const float alpha[3],
                  int tile, const float overlap[3]);

    // The three smoothings of decompose, run in parallel by it: Y at half
    // resolution (comL1, comL2, the latter starting from a median) and at a
    // quarter refined at half (comL3), each brought to full size under Y.
    // They return the cancel flag when it is set on entry, else 0; -1,
    // doing nothing, under decompose's refusals of the planes and values.
    int comL1(int tile, int share, float lambda, float alpha, float overlap);
    int comL2(int tile, int share, float lambda, float alpha, float overlap);
    int comL3(int tile, int share, float lambda, float alpha, float overlap);

    // Renders `region` of the decomposition into `destination` (its output
    // size w x h after clipping to the image). gain, shape and mix hold
    // three values each; p0 .. p7 are base tone and contrast, shadows,
    // highlights, saturation, saturation shape, hue turn and deblur sigma;
    // deblurIterations <= 0 switches the deblurring off (it also runs only
    // at scale 1 and for a sigma above 0.5). Returns 1 done, -1 when the
    // tiler yields no tile, -2 when the region lies outside the image
    // (negative x or y, or w or h <= 0 after clipping) or the tiler cannot be
    // set up, and -2 when planesUsable() is false, a value (the fields knee
    // and gainScale included) is missing or not finite, or the destination's
    // pixels are missing or its rows shorter than the output's; nothing is
    // written then. Progress goes to the callback with a
    // total of 10000; its result is not looked at.
    int procResult(DetailsImage destination, DetailsRect region, const float gain[3], const float shape[3],
                   const float mix[3], float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7,
                   int deblurIterations);

    // Whether the six planes are set, each (width + 96) x (height + 96)
    // samples with rows `step` bytes apart (entrychecks.h), and the image
    // has at least one pixel.
    bool planesUsable() const;

    // Sample (x, y) of the image in plane i (x, y may reach into the margin).
    std::int16_t* at(int plane, int x, int y) const;

    int planeCount = 6;
    int width = 0, height = 0;
    int step = 0;
    std::int16_t* planes[6] = {};
    HostAllocProc alloc = nullptr;
    HostFreeProc free = nullptr;
    DetailsProgressProc progress = nullptr;
    void* allocUser = nullptr;
    void* progressUser = nullptr;
    float gainScale[3] = {1.0f, 1.0f, 1.0f};
    float knee[3] = {0.05f, 0.05f, 0.05f};
    std::atomic<int> cancel{0};
    int total = 0;
    std::atomic<int> counter{0};

private:
    struct Pass;
    bool report(int done);
    int smoothLevel(int routine, int tile, int share, float lambda, float alpha, float overlap);
    void runPass(const Pass& pass, GIMG<unsigned short>* target);
    void addProgress(int increment);
};

}  // namespace qv
