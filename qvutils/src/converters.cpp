/*
 * Converts between interleaved RGB and three 16-bit planes holding RGB or YUV, and carries noise
 * levels between the two colour spaces. The public functions pick a sample type and scales, then
 * hand over to the templates or run their own row loop through forRows. Centred places the image
 * in the first plane's region, and the same offsets serve all three planes. Two further helpers
 * lower the thread count and put it back.
 */
#include "qvutils/converters.h"

#include <algorithm>
#include <cmath>

#include "centred.h"
#include "prim/parallel.h"
#include "prim/simd.h"

namespace qv {
namespace {

// The weights sum to 1, so a grey pixel keeps its value as luma and its two colour differences
// come out at about zero.
constexpr float kLumaR = 0.299f, kLumaG = 0.587f, kLumaB = 0.114f;
constexpr float kU = 0.492f, kV = 0.877f;
constexpr float kU8 = 62.976f, kV8 = 112.256f;  // kU and kV times 128
// Undo kU and kV: 1.14 is about 1 / 0.877 and 2.032 about 1 / 0.492.
constexpr float kRFromV = 1.14f, kGFromU = 0.394f, kGFromV = 0.581f, kBFromU = 2.032f;
// Each is the inverse of the other. An 8-bit 255 becomes 32640, which still fits a short.
constexpr float kToPlane8 = 128.0f, kFromPlane8 = 0.0078125f;
constexpr int kMax15 = 32767;

// The single slot shared by limitThreadCount and restoreThreadCount; 4 is what a restore sets if
// no limit came before it.
int g_savedThreadCount = 4;

// Truncation toward zero, saturated to the 16-bit range.
inline short truncShort(float v) { return static_cast<short>(std::clamp(v, -32768.0f, 32767.0f)); }

inline float luma(float r, float g, float b) { return (kLumaR * r + kLumaG * g) + kLumaB * b; }

struct Rgb {
    float r, g, b;
};

inline Rgb rgbFromYuv(float y, float u, float v) {
    return {kRFromV * v + y, (y - kGFromU * u) - kGFromV * v, y + kBFromU * u};
}

// Clamps before the caller's cast, because converting a float outside the target type's range is
// undefined.
inline float limit(float v, float top) { return std::clamp(v, 0.0f, top); }

// Runs body(y) for every row of a block `width` pixels wide, split
// statically over threads when the block is large enough to pay for them.
template <class Body>
void forRows(int rows, int width, Body body) {
    prim::forEachRow({width, rows}, 3, body);
}

// Toggling the top bit shifts the range by 32768: signed -32768 becomes 0 and 0 becomes 32768. The
// operation is its own inverse, so both public names share it.
int flipSign(void* data, int step, const prim::Size& size) {
    auto* base = static_cast<std::uint16_t*>(data);
    const int w = size.width;
    forRows(size.height, w, [&](int y) {
        std::uint16_t* row = prim::rowAt(base, step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint16_t>(row[x] ^ 0x8000u);
    });
    return 1;
}

// Interleaved RGB of sample type S to Y, U, V with the given scales.
template <class S>
int rgbToYuv(const S* src, int srcStep, int width, int height, GIMG<short>* const planes[3], float yScale,
             float uScale, float vScale) {
    // An image larger than the region loses its right and lower parts, since source reading starts
    // at its first pixel.
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    forRows(c.h, c.w, [&](int y) {
        const S* s = prim::rowAt(src, srcStep, y);
        short* py = c.at(planes[0], y);
        short* pu = c.at(planes[1], y);
        short* pv = c.at(planes[2], y);
        for (int x = 0; x < c.w; ++x) {
            const float r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
            const float lum = luma(r, g, b);
            // For 8-bit red (255, 0, 0) lum is 76.245, so the planes get 9759, -4801 and 20066.
            py[x] = truncShort(lum * yScale);
            pu[x] = truncShort((b - lum) * uScale);
            pv[x] = truncShort((r - lum) * vScale);
        }
    });
    // Must follow the conversion, because the margins repeat the block's finished edge pixels. An
    // image 100 wide in a region of 107 gets 3 columns on the left and 4 on the right.
    for (int k = 0; k < 3; ++k) c.fillMargins(planes[k]);
    return 1;
}

template <class D>
int yuvToRgb(GIMG<short>* const planes[3], D* dst, int dstStep, int width, int height, float scale, float top) {
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    forRows(c.h, c.w, [&](int y) {
        const short* py = c.at(planes[0], y);
        const short* pu = c.at(planes[1], y);
        const short* pv = c.at(planes[2], y);
        D* d = prim::rowAt(dst, dstStep, y);
        for (int x = 0; x < c.w; ++x) {
            // Scaling comes first, so the matrix and the limit work in the output's own range. The
            // plane margins are not read, and output pixels beyond the block keep their values.
            const Rgb p = rgbFromYuv(py[x] * scale, pu[x] * scale, pv[x] * scale);
            d[3 * x] = static_cast<D>(limit(p.r, top));
            d[3 * x + 1] = static_cast<D>(limit(p.g, top));
            d[3 * x + 2] = static_cast<D>(limit(p.b, top));
        }
    });
    return 1;
}

// body(p0, p1, p2, n) on each row of the three planes over plane 0's region.
template <class Body>
int inPlace(GIMG<short>* const planes[3], Body body) {
    // Plane 0 sets the size, so the other two must cover at least as much.
    const int w = planes[0]->roiWidth;
    forRows(planes[0]->roiHeight, w,
            [&](int y) { body(planes[0]->row(y), planes[1]->row(y), planes[2]->row(y), w); });
    return 1;
}

}  // namespace

int qvIppi16sTo16u(void* data, int step, const prim::Size& size) { return flipSign(data, step, size); }
int qvIppi16uTo16s(void* data, int step, const prim::Size& size) { return flipSign(data, step, size); }

int qvRGBToYUV(const std::uint8_t* src, int srcStep, int width, int height, GIMG<short>* const planes[3]) {
    return rgbToYuv(src, srcStep, width, height, planes, kToPlane8, kU8, kV8);
}

int qvRGBToYUV(const std::int16_t* src, int srcStep, int width, int height, GIMG<short>* const planes[3]) {
    return rgbToYuv(src, srcStep, width, height, planes, 1.0f, kU, kV);
}

int qvYUVToRGB(GIMG<short>* const planes[3], std::uint8_t* dst, int dstStep, int width, int height) {
    return yuvToRgb(planes, dst, dstStep, width, height, kFromPlane8, 255.0f);
}

int qvYUVToRGB(GIMG<short>* const planes[3], std::int16_t* dst, int dstStep, int width, int height) {
    return yuvToRgb(planes, dst, dstStep, width, height, 1.0f, static_cast<float>(kMax15));
}

int qvP3RGB2YUV(GIMG<short>* const planes[3]) {
    return inPlace(planes, [](short* p0, short* p1, short* p2, int w) {
        for (int x = 0; x < w; ++x) {
            // All three inputs are read before the first write, because the planes are both source
            // and result.
            const float r = p0[x], g = p1[x], b = p2[x];
            const float lum = luma(r, g, b);
            p0[x] = truncShort(lum);
            p1[x] = truncShort((b - lum) * kU);
            p2[x] = truncShort((r - lum) * kV);
        }
    });
}

int qvP3YUV2RGB(GIMG<short>* const planes[3]) {
    return inPlace(planes, [](short* p0, short* p1, short* p2, int w) {
        for (int x = 0; x < w; ++x) {
            const Rgb p = rgbFromYuv(p0[x], p1[x], p2[x]);
            p0[x] = static_cast<short>(limit(p.r, kMax15));
            p1[x] = static_cast<short>(limit(p.g, kMax15));
            p2[x] = static_cast<short>(limit(p.b, kMax15));
        }
    });
}

// Unlike qvRGBToYUV, leaves the margins around the block as they were.
int qvRGBPSToP3(int is16, const void* src, int srcStep, int width, int height, GIMG<short>* const planes[3]) {
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    forRows(c.h, c.w, [&](int y) {
        short* p[3] = {c.at(planes[0], y), c.at(planes[1], y), c.at(planes[2], y)};
        if (is16) {
            const auto* s = prim::rowAt(static_cast<const std::uint16_t*>(src), srcStep, y);
            // The source is unsigned, so values above the signed range saturate: 40000 becomes
            // 32767 instead of turning negative.
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) p[k][x] = static_cast<short>(std::min<int>(s[3 * x + k], kMax15));
        } else {
            const auto* s = prim::rowAt(static_cast<const std::uint8_t*>(src), srcStep, y);
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) p[k][x] = static_cast<short>(s[3 * x + k] << 7);
        }
    });
    return 1;
}

int qvRGBP3ToPS(GIMG<short>* const planes[3], int is16, void* dst, int dstStep, int width, int height) {
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    forRows(c.h, c.w, [&](int y) {
        const short* p[3] = {c.at(planes[0], y), c.at(planes[1], y), c.at(planes[2], y)};
        if (is16) {
            auto* d = prim::rowAt(static_cast<std::uint16_t*>(dst), dstStep, y);
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) d[3 * x + k] = static_cast<std::uint16_t>(std::max<int>(p[k][x], 0));
        } else {
            auto* d = prim::rowAt(static_cast<std::uint8_t*>(dst), dstStep, y);
            // Only negatives need clamping: the largest short, 32767, shifts down to 255.
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) d[3 * x + k] = static_cast<std::uint8_t>(std::max<int>(p[k][x], 0) >> 7);
        }
    });
    return 1;
}

// Treats channel noise as independent, so weighted deviations add as squares. Equal noise of 10 in
// R, G and B gives about 6.69 in Y. The results are stored last, so both pointers may name one
// array.
void rgbNoiseToYuvNoise(const float* rgb, float* yuv) {
    auto norm = [&](float a, float b, float c) {
        const float x = a * rgb[0], y = b * rgb[1], z = c * rgb[2];
        return std::sqrt(x * x + y * y + z * z);
    };
    const float sy = norm(0.299f, 0.587f, 0.114f);
    const float su = norm(0.147f, 0.289f, 0.436f);
    const float sv = norm(0.615f, 0.515f, 0.1f);
    yuv[0] = sy;
    yuv[1] = su;
    yuv[2] = sv;
}

// Solves for variances with approximately the inverse of the squared weights in
// rgbNoiseToYuvNoise. Some weights are negative, so levels that did not come from there can give a
// negative variance, which counts as zero: (1, 0, 0) yields 0 for R and about 1.9 for G.
void yuvNoiseToRgbNoise(const float* yuv, float* rgb) {
    const float y2 = yuv[0] * yuv[0], u2 = yuv[1] * yuv[1], v2 = yuv[2] * yuv[2];
    auto root = [](float variance) { return std::sqrt(std::max(0.0f, variance)); };
    const float sr = root(-2.4877f * y2 + 0.0001f * u2 + 3.232f * v2);
    const float sg = root(3.5966f * y2 - 0.2018f * u2 - 0.8386f * v2);
    const float sb = root(-1.2974f * y2 + 5.3491f * u2 + 0.0011f * v2);
    rgb[0] = sr;
    rgb[1] = sg;
    rgb[2] = sb;
}

// Can only lower the count and keeps at least one thread: with 8 running, 3 gives 3, 0 gives 1 and
// 20 gives 8. Call restoreThreadCount before limiting again, as a second call overwrites the saved
// count.
void limitThreadCount(int n) {
    g_savedThreadCount = prim::threadCount();
    prim::setThreadCount(std::max(1, std::min(n, g_savedThreadCount)));
}

void restoreThreadCount() { prim::setThreadCount(g_savedThreadCount); }

}  // namespace qv
