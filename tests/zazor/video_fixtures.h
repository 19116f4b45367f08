// Small fixtures of the multi-frame filter tests: YCbCr plane sets from
// patterns and frames, Gaussian noise with a fixed seed, PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "frame_sequences.h"
#include "planes.h"
#include "prim/colour.h"
#include "prim/parallel.h"
#include "zazor/imagebuf.h"
#include "zazor/wrappers.h"

namespace video {

using u8 = unsigned char;

// One thread for the scope's parallel loops. Results do not depend on the
// thread count (the threads tests show it); the long real-data runs use one
// thread so that the many short parallel loops of their small planes do not
// wait on a busy machine's other cores.
class OneThread : public prim::ThreadCountScope {
public:
    OneThread() : prim::ThreadCountScope(1) {}
};

// A three-plane set of w x h, plane k sample (x, y) = f(k, x, y).
inline void planeSet(zazor::ImageBuf3<u8>& b, int w, int h, const std::function<int(int, int, int)>& f) {
    b.release();
    b.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(b, k, x, y) = static_cast<u8>(std::clamp(f(k, x, y), 0, 255));
}

// A smooth picture with texture: luma ramps and ripples, chroma ramps.
inline int pattern(int k, int x, int y, int dx = 0, int dy = 0) {
    const int X = x - dx, Y = y - dy;
    if (k == 0) return 60 + (X * 3 + Y * 2) % 120 + static_cast<int>(20 * std::sin(0.4 * X) * std::cos(0.3 * Y));
    return 128 + (k == 1 ? (X - Y) % 40 - 20 : (X + 2 * Y) % 30 - 15);
}

inline bool samePlanes(const zazor::ImageBuf3<u8>& a, const zazor::ImageBuf3<u8>& b) {
    if (!(a.size == b.size)) return false;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < a.size.height; ++y)
            for (int x = 0; x < a.size.width; ++x)
                if (prim::pixelAt(a.plane[k], a.step, x, y)[0] != prim::pixelAt(b.plane[k], b.step, x, y)[0])
                    return false;
    return true;
}

// The frame with Gaussian noise of sigma on every sample, rounded and
// clamped; the seed fixes the noise.
inline frames::Frame withNoise(const frames::Frame& f, double sigma, unsigned seed) {
    frames::Frame out = f;
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (std::uint8_t& s : out.samples) s = static_cast<std::uint8_t>(std::clamp(std::lround(s + n(rng)), 0L, 255L));
    return out;
}

// Y, Cb, Cr planes of an RGB frame.
inline void toPlanes(const frames::Frame& rgb, zazor::ImageBuf3<u8>& planes) {
    planes.release();
    planes.alloc(rgb.width, rgb.height);
    prim::rgbToYCbCr(rgb.samples.data(), rgb.rowBytes(), planes.plane, planes.step, {rgb.width, rgb.height});
}

// R, G, B of Y, Cb, Cr planes.
inline frames::Frame toRgb(const zazor::ImageBuf3<u8>& planes) {
    frames::Frame out;
    out.width = planes.size.width;
    out.height = planes.size.height;
    out.samples.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const u8* const p[3] = {planes.plane[0], planes.plane[1], planes.plane[2]};
    prim::yCbCrToRgb(p, planes.step, out.samples.data(), out.rowBytes(), {out.width, out.height});
    return out;
}

// PSNR (peak 255) of the w x h rectangles at (ax, ay) of a and (bx, by) of
// b over channels `first` .. `first + count - 1`.
inline double psnr(const frames::Frame& a, int ax, int ay, const frames::Frame& b, int bx, int by, int w, int h,
                   int first = 0, int count = 3) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = first; c < first + count; ++c) {
                const double d = double(a.pixel(ax + x, ay + y)[c]) - b.pixel(bx + x, by + y)[c];
                se += d * d;
            }
    const double mse = se / (double(w) * h * count);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

constexpr u8 kFourth = 0x5A;

// count RGBx or xRGB frames of w x h (rows padded by 12 bytes): the pattern
// panned by one pixel a frame, with noise.
struct XrgbWindow {
    XrgbWindow(int count, int w, int h, int offset) : w(w), h(h), step(4 * w + 12) {
        for (int f = 0; f < count; ++f) {
            std::vector<u8> px(static_cast<std::size_t>(step) * h, kFourth);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        px[y * step + 4 * x + offset + c] = static_cast<u8>(
                            std::clamp(video::pattern(c, x, y, f, 0) + ::noise(x, y, 5 * f + c, -8, 8), 0, 255));
            data.push_back(px);
        }
        for (auto& d : data) ptr.push_back(d.data());
        steps.assign(count, step);
    }
    // Planes of the block at (bx, by) of frame f, the outside repeating the
    // frame's edge, converted to Y, Cb, Cr.
    void block(int f, int bx, int by, int bw, int bh, int offset, zazor::ImageBuf3<u8>& planes) const {
        std::vector<u8> rgb(static_cast<std::size_t>(3) * bw * bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int sx = std::clamp(bx + x, 0, w - 1), sy = std::clamp(by + y, 0, h - 1);
                for (int c = 0; c < 3; ++c) rgb[(y * bw + x) * 3 + c] = data[f][sy * step + 4 * sx + offset + c];
            }
        planes.release();
        planes.alloc(bw, bh);
        prim::rgbToYCbCr(rgb.data(), 3 * bw, planes.plane, planes.step, {bw, bh});
    }
    int w, h, step;
    std::vector<std::vector<u8>> data;
    std::vector<const u8*> ptr;
    std::vector<int> steps;
};

}  // namespace video
