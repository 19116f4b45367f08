// 2x super-resolution of a real photograph: seven frames decimated from a
// known high-resolution picture moving by whole high-resolution pixels, so
// the neighbours hold the samples the centre frame lacks. The enlargement
// must beat single-frame bicubic and Lanczos interpolation of the centre
// frame, and every merged (half-pixel) phase the same call without merging.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "video_fixtures.h"
#include "zazor/framedrivers.h"

using namespace zazor;
using video::u8;

namespace {

constexpr int kW = 96, kH = 72;        // low-resolution frames
constexpr int kX0 = 150, kY0 = 150;    // the crop in the photograph
constexpr int kInner = 8;              // low-resolution pixels left out at each edge

// A picture of samples addressed (x, y, channel).
struct Picture {
    int w = 0, h = 0, channels = 3;
    std::vector<double> v;
    double& operator()(int x, int y, int c) { return v[(static_cast<std::size_t>(y) * w + x) * channels + c]; }
    double operator()(int x, int y, int c) const { return v[(static_cast<std::size_t>(y) * w + x) * channels + c]; }
};

// The frame at time t (centre 3) of the photograph moving by u high-res
// pixels a frame, decimated by points or by 2 x 2 means, in RGB.
Picture decimate(const frames::Frame& photo, std::array<int, 2> u, int t, bool area) {
    Picture p{kW, kH, 3, std::vector<double>(kW * kH * 3)};
    for (int i = 0; i < kH; ++i)
        for (int j = 0; j < kW; ++j)
            for (int c = 0; c < 3; ++c) {
                const int X = kX0 + 2 * j + u[0] * (t - 3), Y = kY0 + 2 * i + u[1] * (t - 3);
                double s = photo.pixel(X, Y)[c];
                if (area) s = std::round((s + photo.pixel(X + 1, Y)[c] + photo.pixel(X, Y + 1)[c] + photo.pixel(X + 1, Y + 1)[c]) / 4);
                p(j, i, c) = s;
            }
    return p;
}

// BT.601 studio luma of an RGB picture (the pipeline's Y), as one channel.
Picture luma(const Picture& rgb) {
    Picture y{rgb.w, rgb.h, 1, std::vector<double>(static_cast<std::size_t>(rgb.w) * rgb.h)};
    for (int i = 0; i < rgb.h; ++i)
        for (int j = 0; j < rgb.w; ++j) {
            u8 px[3] = {u8(rgb(j, i, 0)), u8(rgb(j, i, 1)), u8(rgb(j, i, 2))}, out[3];
            u8* planes[3] = {out, out + 1, out + 2};
            prim::rgbToYCbCr(px, 3, planes, 1, {1, 1});
            y(j, i, 0) = out[0];
        }
    return y;
}

// Single-frame 2x of a picture with a symmetric kernel at half-pixel
// positions: output (2j + c, 2i + r) samples the source at (j + c/2, i + r/2).
Picture enlargeSingle(const Picture& s, const std::vector<double>& halfTaps) {
    const int n = static_cast<int>(halfTaps.size()), first = -(n / 2 - 1);
    const auto sample = [&](int x, int y, int c) {
        return s(std::clamp(x, 0, s.w - 1), std::clamp(y, 0, s.h - 1), c);
    };
    Picture out{2 * s.w, 2 * s.h, s.channels, std::vector<double>(4 * s.v.size())};
    for (int i = 0; i < s.h; ++i)
        for (int j = 0; j < s.w; ++j)
            for (int r = 0; r < 2; ++r)
                for (int cx = 0; cx < 2; ++cx)
                    for (int ch = 0; ch < s.channels; ++ch) {
                        double v = 0;
                        for (int a = 0; a < (r ? n : 1); ++a) {
                            double row = 0;
                            for (int b = 0; b < (cx ? n : 1); ++b)
                                row += (cx ? halfTaps[b] : 1.0) * sample(j + (cx ? first + b : 0), i + (r ? first + a : 0), ch);
                            v += (r ? halfTaps[a] : 1.0) * row;
                        }
                        out(2 * j + cx, 2 * i + r, ch) = std::clamp(std::round(v), 0.0, 255.0);
                    }
    return out;
}

std::vector<double> lanczos3Half() {
    std::vector<double> t;
    double sum = 0;
    for (int k = -2; k <= 3; ++k) {
        const double x = 0.5 - k, px = M_PI * x;
        t.push_back(3 * std::sin(px) * std::sin(px / 3) / (px * px));
        sum += t.back();
    }
    for (double& v : t) v /= sum;
    return t;
}

// PSNR against the truth over the inner region, for every output pixel or
// only those of phase (r, c).
double psnr(const Picture& out, const Picture& truth, int phase = -1) {
    double se = 0;
    long n = 0;
    for (int y = 2 * kInner; y < 2 * (kH - kInner); ++y)
        for (int x = 2 * kInner; x < 2 * (kW - kInner); ++x) {
            if (phase >= 0 && 2 * (y & 1) + (x & 1) != phase) continue;
            for (int c = 0; c < out.channels; ++c) {
                const double d = out(x, y, c) - truth(x, y, c);
                se += d * d;
                ++n;
            }
        }
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

struct Settings {
    float strength[4] = {4, 4, 4, 4}, base[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
    float chroma[4] = {1, 1, 1, 1}, balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    int slots[2] = {3, 3};
};

Picture zoomColour(const std::vector<Picture>& frames, const Settings& s) {
    std::vector<std::vector<u8>> xrgb;
    for (const Picture& f : frames) {
        std::vector<u8> px(4 * kW * kH, 0);
        for (int i = 0; i < kH; ++i)
            for (int j = 0; j < kW; ++j)
                for (int c = 0; c < 3; ++c) px[(i * kW + j) * 4 + 1 + c] = u8(f(j, i, c));
        xrgb.push_back(px);
    }
    std::vector<const u8*> ptr;
    for (auto& f : xrgb) ptr.push_back(f.data());
    const std::vector<int> steps(7, 4 * kW);
    std::vector<u8> dst(16 * kW * kH);
    EXPECT_EQ(zoom2X5Frames_8u<1>(ptr.data(), steps.data(), kW, kH, 7, 0, 1.2f, 0, kW, kH, dst.data(), 8 * kW,
                                  s.strength, s.base, s.chroma, s.slots, s.balance, 0),
              1);
    Picture out{2 * kW, 2 * kH, 3, std::vector<double>(12 * kW * kH)};
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 0; x < 2 * kW; ++x)
            for (int c = 0; c < 3; ++c) out(x, y, c) = dst[(y * 2 * kW + x) * 4 + 1 + c];
    return out;
}

Picture zoomRing(const std::vector<Picture>& frames, const Settings& s) {
    ImageBuf<u8> planes[7], out;
    const ImageBuf<u8>* ring[7];
    for (int f = 0; f < 7; ++f) {
        const Picture y = luma(frames[f]);
        plane<u8>(planes[f], kW, kH, [&](int x, int yy) { return u8(y(x, yy, 0)); });
        ring[f] = &planes[f];
    }
    plane<u8>(out, 2 * kW, 2 * kH, [](int, int) { return u8{0}; });
    EXPECT_EQ(zoom2XRing_8u(ring, 7, 0, 0, kW, kH, 1.2f, &out, s.strength, s.base, s.slots, s.balance), 1);
    Picture p{2 * kW, 2 * kH, 1, std::vector<double>(4 * kW * kH)};
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 0; x < 2 * kW; ++x) p(x, y, 0) = at(out, x, y);
    return p;
}

}  // namespace

TEST(SuperResolutionPhoto, MultiFrameEnlargementBeatsSingleFrameInterpolation) {
    const frames::Frame photo = frames::loadSamplePhoto("astronaut");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
    Picture truthRgb{2 * kW, 2 * kH, 3, std::vector<double>(12 * kW * kH)};
    const video::OneThread oneThread;
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 0; x < 2 * kW; ++x)
            for (int c = 0; c < 3; ++c) truthRgb(x, y, c) = photo.pixel(kX0 + x, kY0 + y)[c];
    const Picture truthY = luma(truthRgb);
    const std::vector<double> cubic = {-0.0625, 0.5625, 0.5625, -0.0625}, lanczos = lanczos3Half();
    // As the pipeline on noise-free frames: phase 0 (the centre's own
    // samples) is not merged, the half-pixel phases are.
    Settings merged, plain;
    merged.strength[0] = 0.5f;
    for (float& s : plain.strength) s = 0.5f;

    for (const bool area : {false, true})
        for (const auto u : {std::array<int, 2>{1, 0}, {0, 1}, {1, 1}, {2, 1}}) {
            std::vector<Picture> frames;
            for (int t = 0; t < 7; ++t) frames.push_back(decimate(photo, u, t, area));
            const std::string what = std::string(area ? "areas" : "points") + ", motion " + std::to_string(u[0]) +
                                     "," + std::to_string(u[1]);
            const struct {
                const char* name;
                std::function<Picture(const Settings&)> zoom;
                const Picture& truth;
                Picture centre;
            } members[] = {{"colour", [&](const Settings& s) { return zoomColour(frames, s); }, truthRgb, frames[3]},
                           {"ring", [&](const Settings& s) { return zoomRing(frames, s); }, truthY, luma(frames[3])}};
            for (const auto& m : members) {
                const Picture ours = m.zoom(merged), unmerged = m.zoom(plain);
                const double p = psnr(ours, m.truth);
                EXPECT_GT(p, psnr(enlargeSingle(m.centre, cubic), m.truth)) << m.name << ", " << what << " vs bicubic";
                EXPECT_GT(p, psnr(enlargeSingle(m.centre, lanczos), m.truth)) << m.name << ", " << what << " vs Lanczos";
                for (int k = 1; k < 4; ++k)
                    EXPECT_GT(psnr(ours, m.truth, k), psnr(unmerged, m.truth, k)) << m.name << ", " << what << ", phase " << k;
            }
        }
}
