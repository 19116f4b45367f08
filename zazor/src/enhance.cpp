// The enhancement drivers around the edge enhancer.
#include "prim/simd.h"
#include "zazor/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/border.h"
#include "prim/colour.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/colourconv.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using detail::allFinite;
using detail::pictureOk;
using detail::roiOf;

constexpr int kFrame = 8;  // replicated frame of the bordered drivers

// The 8-pixel frame of a bordered float plane repeats the nearest picture
// pixel, corners included. The one-plane wrapper replicates the rows before
// the side columns, so on its own it would leave the corner blocks as the
// rows found them (unwritten memory here); the columns go first.
void replicateFrame(ImageBuf<float>& plane) {
    replicateBorder_32f_C1(plane, kFrame, kFrame, 0, 0);
    replicateBorder_32f_C1(plane, 0, 0, kFrame, kFrame);
}

bool above(float v, double limit) { return static_cast<double>(v) > limit; }

// Carries the drivers' settings in the precision of their arguments. The drivers fill it by
// position, so the order of the members must match their initialiser lists.
struct Common {
    double gainOffset, eps, sigmaX, sigmaY, gain, chromaSigmaX, chromaSigmaY;
    int chromaShiftX, chromaShiftY;
    double refineSigmaX, refineSigmaY, refineThreshold;
    // Finite also as the floats the pipeline works in.
    bool finite() const {
        // A setting such as 1e39 is finite as a double but not as a float, so the test is made on
        // the narrowed value.
        const auto f = [](double v) { return static_cast<float>(v); };
        return allFinite(f(gainOffset), f(eps), f(sigmaX), f(sigmaY), f(gain), f(chromaSigmaX), f(chromaSigmaY),
                         f(refineSigmaX), f(refineSigmaY), f(refineThreshold));
    }
};

// The chroma shifts are passed on unlimited; the pipeline clamps them itself.
void fill(EnhanceParams& p, const Common& c) {
    p.edge.gainOffset = static_cast<float>(c.gainOffset);
    p.edge.eps = static_cast<float>(c.eps);
    p.edge.sigmaX = static_cast<float>(c.sigmaX);
    p.edge.sigmaY = static_cast<float>(c.sigmaY);
    p.edge.gain = static_cast<float>(c.gain);
    p.chromaSigmaX = static_cast<float>(c.chromaSigmaX);
    p.chromaSigmaY = static_cast<float>(c.chromaSigmaY);
    p.chromaShiftX = c.chromaShiftX;
    p.chromaShiftY = c.chromaShiftY;
    p.refineSigmaX = static_cast<float>(c.refineSigmaX);
    p.refineSigmaY = static_cast<float>(c.refineSigmaY);
    p.refineThreshold = static_cast<float>(c.refineThreshold);
}

// Three float planes of one size, run through the pipeline with the
// driver's parameters.
struct Planes {
    ImageBuf<float> p[3];
    Planes(int w, int h) {
        for (auto& plane : p) plane.alloc(w, h);
    }
    void enhance(const Common& c) {
        // The parameters are built anew for each run because the pipeline may change them when it
        // clamps the shifts.
        EnhanceParams params;
        fill(params, c);
        enhancePlanes_32f(params, p[0], p[1], p[2]);
    }
};

// chroma(x, y) = chroma(clamp(x - sx), clamp(y - sy)): the plane placed at
// (sx + 8, sy + 8) of a bordered scratch, the window at (8, 8) back.
void shiftPlane(ImageBuf<float>& plane, ImageBuf<float>& scratch, int sx, int sy) {
    const prim::Size size = roiOf(plane);
    // With sx = 3 the picture starts at column 11 of the scratch plane while the window read back
    // starts at column 8. Output column 5 is then source column 2, and output columns 0 to 2 fall
    // on the replicated border and repeat source column 0.
    prim::copyWithBorder(plane.data, plane.step, size, scratch.data, scratch.step, roiOf(scratch), sy + kFrame,
                         sx + kFrame, prim::Border::Repl);
    prim::copy(prim::pixelAt(scratch.data, scratch.step, kFrame, kFrame), scratch.step, plane.data, plane.step, size);
}

// min(trunc(sigma + 0.4), 6), and 0 for sigmas below -0.4 (or NaN), which
// would otherwise ask for a work region larger than the planes.
int radius(float sigma) {
    const double r = static_cast<double>(sigma) + 0.4;
    // Written as a negated comparison so that NaN, which fails every ordering test, ends here too.
    if (!(r >= 0.0)) return 0;
    // The limit is tested before the cast, so a huge sigma is not converted to int. A sigma of 1.5
    // gives 1.9 and a radius of 1, and 7 gives the full 6.
    return r >= 6.0 ? 6 : static_cast<int>(r);
}

// Truncated toward zero within lo..hi; NaN (a zero eps on a flat patch)
// gives 0 rather than an undefined conversion.
template <class T>
T truncLimited(float v, float lo, float hi) {
    if (std::isnan(v)) return 0;
    // The limits are applied in float before the cast, so they must be values that the result type
    // can hold.
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// A float constant of a 16-bit integer operation: truncated, saturated.
std::int32_t shortConstant(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// A four- or first-channel picture of 8-bit (type 0) or 16-bit (type 1)
// samples.
bool typedPictureOk(int type, const void* data, int rowStride, int width, int height, int samples) {
    if (type == 0) return pictureOk(static_cast<const unsigned char*>(data), rowStride, width, height, samples);
    // Types other than 0 and 1 are refused, which lets the callers treat everything that is not 0
    // as 16-bit.
    return type == 1 && pictureOk(static_cast<const unsigned short*>(data), rowStride, width, height, samples);
}

// ---- bordered planes of the four-sample and first-channel drivers ----

// Sample k of every pixel into a sample-type plane of (w + 16) x (h + 16)
// at (8, 8), its frame replicated, converted to float over the whole plane.
template <class T>
void borderedChannel(const T* data, int rowStride, int pixelSamples, int k, int w, int h, ImageBuf<T>& samples,
                     ImageBuf<float>& out) {
    // The interior has to be in place before its edge is replicated, and the conversion comes last
    // so that the float plane receives the frame as well.
    prim::copyChannel(data + k, rowStride, pixelSamples, prim::pixelAt(samples.data, samples.step, kFrame, kFrame),
                      samples.step, 1, {w, h});
    if constexpr (sizeof(T) == 1) replicateBorder_8u_C1(samples, kFrame, kFrame, kFrame, kFrame);
    else replicateBorder_16u_C1(samples, kFrame, kFrame, kFrame, kFrame);
    out.ensureSize(samples.size.width, samples.size.height);
    prim::convert(samples.data, samples.step, out.data, out.step, roiOf(samples));
}

// The interior of a bordered float plane times `factor`, limited to 32768
// for 16-bit samples, rounded and saturated into sample k of every pixel.
template <class T>
void interiorToChannel(ImageBuf<float>& plane, float factor, T* data, int rowStride, int pixelSamples, int k, int w,
                       int h, ImageBuf<T>& samples) {
    // Only the w by h interior is scaled and written back; the frame has served its purpose by
    // then. The plane is scaled in place, so it no longer holds the enhanced values afterwards.
    float* interior = prim::pixelAt(plane.data, plane.step, kFrame, kFrame);
    const prim::Size size{w, h};
    prim::mulC(factor, interior, plane.step, size);
    // The cut applies to 16-bit samples after they are back at sample scale. A sample of 40000
    // that passes through unchanged is therefore stored as 32768.
    if constexpr (sizeof(T) == 2) prim::thresholdGT(interior, plane.step, size, 32768.0f);
    // The staging plane is reused from the way in, at the same interior position. Its frame may
    // hold old samples, which are not copied out.
    T* at = prim::pixelAt(samples.data, samples.step, kFrame, kFrame);
    prim::convert(interior, plane.step, at, samples.step, size);
    prim::copyChannel(at, samples.step, 1, data + k, rowStride, pixelSamples, size);
}

// Runs samples 1 to 3 of each pixel through the full pipeline as its first, second and third
// plane, and leaves sample 0 alone. The picture is written after all three planes are done, since
// the refinement of the chroma planes depends on the first.
template <class T>
int enhanceC4(T* data, int rowStride, int w, int h, float scale, const Common& c) {
    Planes planes(w + 2 * kFrame, h + 2 * kFrame);
    ImageBuf<T> samples;
    samples.alloc(w + 2 * kFrame, h + 2 * kFrame);
    for (int k = 0; k < 3; ++k) {
        T* at = prim::pixelAt(samples.data, samples.step, kFrame, kFrame);
        float* interior = prim::pixelAt(planes.p[k].data, planes.p[k].step, kFrame, kFrame);
        prim::copyChannel(data + 1 + k, rowStride, 4, at, samples.step, 1, {w, h});
        prim::convert(at, samples.step, interior, planes.p[k].step, {w, h});
        prim::mulC(scale, interior, planes.p[k].step, {w, h});
        // The frame is made after the scaling, so it repeats values already in the working range.
        // In the first-channel driver the frame exists before the conversion and the whole plane
        // is scaled instead.
        replicateFrame(planes.p[k]);
    }
    planes.enhance(c);
    // The inverse of the scale on the way in, so an untouched sample returns to its old level
    // before rounding and limits.
    const float back = 1.0f / scale;
    for (int k = 0; k < 3; ++k) interiorToChannel(planes.p[k], back, data, rowStride, 4, 1 + k, w, h, samples);
    return 1;
}

// Sharpens sample 0 alone and leaves the other channels as they are. It calls the edge enhancer
// directly, so the gain and sigma tests that let the pipeline skip this stage do not apply.
template <class T>
int enhanceFirst(T* data, int channels, int rowStride, int w, int h, float scale, float back, const Common& c) {
    ImageBuf<T> samples;
    samples.alloc(w + 2 * kFrame, h + 2 * kFrame);
    ImageBuf<float> plane, out;
    borderedChannel(data, rowStride, channels, 0, w, h, samples, plane);
    prim::mulC(scale, plane.data, plane.step, roiOf(plane));
    EnhEdge edge(static_cast<float>(c.sigmaX), static_cast<float>(c.sigmaY), static_cast<float>(c.eps), 1.0, 1.0);
    edge.gainOffset = static_cast<float>(c.gainOffset);
    edge.gain = static_cast<float>(c.gain);
    // The picture is written only after the enhancer reports success, so a failure leaves it
    // unchanged.
    if (!edge.enhance(plane, out)) return 0;
    interiorToChannel(out, back, data, rowStride, channels, 0, w, h, samples);
    return 1;
}

}  // namespace

// Works in place through four stages: sharpen plane 0, blur both chroma planes, shift them, then
// refine them against plane 0. The order matters, because the refinement compares with the
// sharpened luma and searches the blurred, shifted chroma. Planes of unequal size or settings that
// are not finite give 0 before any plane is written.
int enhancePlanes_32f(EnhanceParams& p, ImageBuf<float>& plane0, ImageBuf<float>& plane1, ImageBuf<float>& plane2) {
    const ImageSize size = plane0.size;
    if (!(plane1.size == size && plane2.size == size)) return 0;
    if (!p.edge.settingsFinite() || !allFinite(p.refineSigmaX, p.refineSigmaY, p.refineThreshold, p.chromaSigmaX,
                                               p.chromaSigmaY))
        return 0;
    EnhEdge& e = p.edge;
    // One setting above its limit is enough to run the stage. With both gains at 1 or less and
    // both sigmas small, the luma plane passes through untouched.
    if (e.gainOffset > 1.0f || e.gain > 1.0f || above(e.sigmaX, 0.45) || above(e.sigmaY, 0.45)) {
        ImageBuf<float> sharpened;
        sharpened.alloc(size.width, size.height);
        e.enhance(plane0, sharpened);
        copyImage_32f_C1(sharpened, plane0);
    }
    if (above(p.chromaSigmaX, 0.4) || above(p.chromaSigmaY, 0.4)) {
        gaussBlurSep_32f_C1(plane1, p.chromaSigmaX, p.chromaSigmaY);
        gaussBlurSep_32f_C1(plane2, p.chromaSigmaX, p.chromaSigmaY);
    }
    if (p.chromaShiftX != 0 || p.chromaShiftY != 0) {
        // A shift of at most 7 places the picture at offset 1 to 15 in a scratch plane 16 pixels
        // larger, so it fits entirely. The clamped values are written back to the caller's
        // parameters.
        p.chromaShiftX = std::clamp(p.chromaShiftX, -7, 7);
        p.chromaShiftY = std::clamp(p.chromaShiftY, -7, 7);
        ImageBuf<float> scratch;
        scratch.alloc(size.width + 2 * kFrame, size.height + 2 * kFrame);
        shiftPlane(plane1, scratch, p.chromaShiftX, p.chromaShiftY);
        shiftPlane(plane2, scratch, p.chromaShiftX, p.chromaShiftY);
    }
    if (above(p.refineSigmaX, 0.4) || above(p.refineSigmaY, 0.4)) {
        // The refinement reads chroma from neighbouring pixels while it writes, so its results go
        // to separate planes and are copied back afterwards.
        ImageBuf<float> out1, out2;
        out1.alloc(size.width, size.height);
        out2.alloc(size.width, size.height);
        const float refine[3] = {p.refineSigmaX, p.refineSigmaY, p.refineThreshold};
        refineChroma_32f(refine, plane0, plane1, plane2, out1, out2);
        copyImage_32f_C1(out1, plane1);
        copyImage_32f_C1(out2, plane2);
    }
    return 1;
}

// Gives each pixel the chroma of the position in its window where the blurred luma comes nearest
// to the pixel's own unblurred luma. This draws chroma from the matching side of an edge. The
// outputs must not share memory with the chroma inputs, which are read throughout the search.
int refineChroma_32f(const float refine[3], const ImageBuf<float>& luma, const ImageBuf<float>& chroma1,
                     const ImageBuf<float>& chroma2, ImageBuf<float>& out1, ImageBuf<float>& out2) {
    const ImageSize size = luma.size;
    if (!(chroma1.size == size && chroma2.size == size)) return 0;
    // The blur runs on a copy, because the unblurred luma is the value the search compares
    // against.
    ImageBuf<float> blurred;
    copyImage_32f_C1(luma, blurred);
    gaussBlurSep_32f_C1(blurred, refine[0], refine[1]);
    // Both outputs start as copies of the input chroma. The search skips a margin of rx columns
    // and ry rows on each side, and those pixels keep this copy.
    copyImage_32f_C1(chroma1, out1);
    copyImage_32f_C1(chroma2, out2);
    const int rx = radius(refine[0]), ry = radius(refine[1]);
    const int w = size.width - 2 * rx, h = size.height - 2 * ry;
    // A plane too small to hold one full window is returned with its chroma unchanged, and this
    // counts as success.
    if (w <= 0 || h <= 0) return 1;
    const float threshold = refine[2];
    const int span = rx + ry;
    ImageBuf<float> best;
    best.alloc(w, h);
    // Rows are independent: each writes its own row of the outputs and of the distance plane, and
    // the planes read are not changed meanwhile. A step that altered the inputs here would make
    // the result depend on the order of the rows.
    prim::forEachRow({w, h}, (2 * rx + 1) * (2 * ry + 1), [&](int row) {
        const int y = row + ry;
        const float* l = prim::rowAt(luma.data, luma.step, y) + rx;
        float* o1 = prim::rowAt(out1.data, out1.step, y) + rx;
        float* o2 = prim::rowAt(out2.data, out2.step, y) + rx;
        float* b = prim::rowAt(best.data, best.step, row);
        // The start value lies far above the luma differences at working scale, so the first
        // finite comparison normally wins. A NaN difference does not win and leaves the copied
        // chroma in place.
        std::fill(b, b + w, 1e9f);
        for (int dy = -ry; dy <= ry; ++dy) {
            const float* s = prim::rowAt(blurred.data, blurred.step, y + dy) + rx;
            const float* c1 = prim::rowAt(chroma1.data, chroma1.step, y + dy) + rx;
            const float* c2 = prim::rowAt(chroma2.data, chroma2.step, y + dy) + rx;
            for (int dx = -rx; dx <= rx; ++dx) {
                // Distance from the centre makes a match up to 1.3 times as costly. With both
                // radii 2, a corner difference of 0.08 counts as 0.104 and loses to 0.1 at the
                // centre. Both radii are zero for sigmas such as 0.5, and the separate case then
                // avoids dividing zero by zero.
                const float weight =
                    span == 0 ? 1.0f : static_cast<float>(1.0 + 0.3 * (std::abs(dx) + std::abs(dy)) / span);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) {
                    const float d = std::fabs(s[x + dx] - l[x]) * weight;
                    // The strict comparison lets the first of several equal matches win, in scan
                    // order from the top row and the left column. The same flag drives the
                    // distance and both chroma values, so they come from one position.
                    const bool closer = d < b[x];
                    b[x] = closer ? d : b[x];
                    o1[x] = closer ? c1[x + dx] : o1[x];
                    o2[x] = closer ? c2[x + dx] : o2[x];
                }
            }
        }
        // Flat luma keeps its own chroma.
        const float* s = prim::rowAt(blurred.data, blurred.step, y) + rx;
        const float* c1 = prim::rowAt(chroma1.data, chroma1.step, y) + rx;
        const float* c2 = prim::rowAt(chroma2.data, chroma2.step, y) + rx;
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // Where the blur hardly changes the luma there is no edge to follow, and the result of
            // the search is overwritten by the pixel's own chroma. A threshold of 0 or less turns
            // this off, since an absolute difference is not below it.
            const bool isFlat = std::fabs(s[x] - l[x]) < threshold;
            o1[x] = isFlat ? c1[x] : o1[x];
            o2[x] = isFlat ? c2[x] : o2[x];
        }
    });
    return 1;
}

// Treats the first three samples of each pixel as luma and two chroma planes, without a colour
// conversion. Any further samples within pixelStride are skipped on both passes and keep their
// values.
int enhanceImage_8u(unsigned char* data, int pixelStride, int rowStride, int width, int height, double gainOffset,
                    double eps, double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                    int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                    double refineThreshold) {
    const Common c{gainOffset,   eps,          sigmaX,       sigmaY,       gain,         chromaSigmaX,
                   chromaSigmaY, chromaShiftX, chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold};
    if (!detail::stridedPictureOk(data, rowStride, pixelStride, 3, width, height) || !c.finite()) return 0;
    Planes planes(width, height);
    // Close to the reciprocal of the 255.1 used on the way back. An input of 255 becomes about
    // 0.9996, and an enhanced value of 1.0 returns as 255.1, which truncates to 255.
    const float in = 0.0039200312f;
    prim::forEachRow({width, height}, 3, [&](int y) {
        const unsigned char* s = prim::rowAt(data, rowStride, y);
        float* p0 = prim::rowAt(planes.p[0].data, planes.p[0].step, y);
        float* p1 = prim::rowAt(planes.p[1].data, planes.p[1].step, y);
        float* p2 = prim::rowAt(planes.p[2].data, planes.p[2].step, y);
        for (int x = 0; x < width; ++x, s += pixelStride) {
            p0[x] = s[0] * in;
            p1[x] = s[1] * in;
            p2[x] = s[2] * in;
        }
    });
    planes.enhance(c);
    const float out = 255.1f;
    prim::forEachRow({width, height}, 3, [&](int y) {
        unsigned char* d = prim::rowAt(data, rowStride, y);
        const float* p0 = prim::rowAt(planes.p[0].data, planes.p[0].step, y);
        const float* p1 = prim::rowAt(planes.p[1].data, planes.p[1].step, y);
        const float* p2 = prim::rowAt(planes.p[2].data, planes.p[2].step, y);
        for (int x = 0; x < width; ++x, d += pixelStride) {
            // Enhancement can push values below 0 or above 1, and the limits turn those into 0 and
            // 255 instead of letting them wrap.
            d[0] = truncLimited<unsigned char>(p0[x] * out, 0.0f, 255.0f);
            d[1] = truncLimited<unsigned char>(p1[x] * out, 0.0f, 255.0f);
            d[2] = truncLimited<unsigned char>(p2[x] * out, 0.0f, 255.0f);
        }
    });
    return 1;
}

// Uses the same in-place scheme as the 8-bit driver, on tightly interleaved signed samples.
int enhanceImage_16s(short* data, int rowStride, int width, int height, double gainOffset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double refineSigmaX, double refineSigmaY, double refineThreshold) {
    const Common c{gainOffset,   eps,          sigmaX,       sigmaY,       gain,         chromaSigmaX,
                   chromaSigmaY, chromaShiftX, chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold};
    if (!pictureOk(data, rowStride, width, height, 3) || !c.finite()) return 0;
    Planes planes(width, height);
    prim::forEachRow({width, height}, 3, [&](int y) {
        const short* s = prim::rowAt(data, rowStride, y);
        for (int k = 0; k < 3; ++k) {
            float* p = prim::rowAt(planes.p[k].data, planes.p[k].step, y);
            // Dividing by 65536 maps the signed range to roughly -0.5 to 0.5, so the working
            // values span about 1 and zero stays at zero.
            for (int x = 0; x < width; ++x) p[x] = s[3 * x + k] * (1.0f / 65536.0f);
        }
    });
    planes.enhance(c);
    prim::forEachRow({width, height}, 3, [&](int y) {
        short* d = prim::rowAt(data, rowStride, y);
        for (int k = 0; k < 3; ++k) {
            const float* p = prim::rowAt(planes.p[k].data, planes.p[k].step, y);
            // The lower limit is -32767, so a sample of -32768 comes back as -32767 even when the
            // pipeline leaves it alone.
            for (int x = 0; x < width; ++x) d[3 * x + k] = truncLimited<short>(p[x] * 65536.0f, -32767.0f, 32767.0f);
        }
    });
    return 1;
}

// Works on planes with an 8-pixel frame, so the filters near the picture's edge meet replicated
// pixels. Samples pass through float and keep about 24 significant bits: 16777217 is read as
// 16777216.
int enhanceImage_64s(std::int64_t* data, int rowStride, int width, int height, double gainOffset, double eps,
                     double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                     int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                     double refineThreshold) {
    const Common c{gainOffset,   eps,          sigmaX,       sigmaY,       gain,         chromaSigmaX,
                   chromaSigmaY, chromaShiftX, chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold};
    if (!pictureOk(data, rowStride, width, height, 3) || !c.finite()) return 0;
    Planes planes(width + 2 * kFrame, height + 2 * kFrame);
    prim::forEachRow({width, height}, 3, [&](int y) {
        const std::int64_t* s = prim::rowAt(data, rowStride, y);
        for (int k = 0; k < 3; ++k) {
            float* p = prim::pixelAt(planes.p[k].data, planes.p[k].step, kFrame, y + kFrame);
            for (int x = 0; x < width; ++x) p[x] = static_cast<float>(s[3 * x + k]) * (1.0f / 65536.0f);
        }
    });
    // The frame copies the outermost picture pixels, so it has to wait until all rows are filled.
    for (auto& plane : planes.p) replicateFrame(plane);
    planes.enhance(c);
    // 2^63 is exact in float; anything from there on leaves the range.
    constexpr float kLimit = 9223372036854775808.0f;
    prim::forEachRow({width, height}, 3, [&](int y) {
        std::int64_t* d = prim::rowAt(data, rowStride, y);
        for (int k = 0; k < 3; ++k) {
            const float* p = prim::pixelAt(planes.p[k].data, planes.p[k].step, kFrame, y + kFrame);
            for (int x = 0; x < width; ++x) {
                const float v = p[x] * 65536.0f;
                // NaN fails both range tests and reaches the isnan branch. The value -2^63 itself
                // is not below the lower limit and goes on to the cast, which can represent it
                // exactly.
                d[3 * x + k] = v >= kLimit                  ? std::numeric_limits<std::int64_t>::max()
                               : v < -kLimit                ? std::numeric_limits<std::int64_t>::min()
                               : std::isnan(v)              ? 0
                                                            : static_cast<std::int64_t>(v);
            }
        }
    });
    return 1;
}

// Type 0 means 8-bit and type 1 means 16-bit samples. The scales differ in what they map to 1: 255
// for bytes, but 32768 for 16-bit samples, so the upper half of that range works at values up to
// about 2.
int enhanceImage_C4(int type, void* data, int rowStride, int width, int height, double gainOffset, double eps,
                    double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                    int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                    double refineThreshold) {
    const Common c{gainOffset,   eps,          sigmaX,       sigmaY,       gain,         chromaSigmaX,
                   chromaSigmaY, chromaShiftX, chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold};
    if (!typedPictureOk(type, data, rowStride, width, height, 4) || !c.finite()) return 0;
    if (type == 0) return enhanceC4(static_cast<unsigned char*>(data), rowStride, width, height, 1.0f / 255.0f, c);
    return enhanceC4(static_cast<unsigned short*>(data), rowStride, width, height, 1.0f / 32768.0f, c);
}

// Converts the RGB picture to YUV, enhances it there and converts back, so that the edge enhancer
// acts on Y and the chroma stages on U and V. The picture is overwritten in the last pass.
int enhanceImageRGB_C3(int is16, void* data, int rowStride, int width, int height, double gainOffset, double eps,
                       double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                       int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                       double refineThreshold) {
    const Common c{gainOffset,   eps,          sigmaX,       sigmaY,       gain,         chromaSigmaX,
                   chromaSigmaY, chromaShiftX, chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold};
    if (!typedPictureOk(is16 ? 1 : 0, data, rowStride, width, height, 3) || !c.finite()) return 0;
    ImageBufC3<float> rgb;
    rgb.alloc(width, height);
    const prim::Size size{width, height};
    // Bytes are divided by 256, so 255 becomes about 0.996 and returns to exactly 255 when
    // multiplied by 256 again.
    const float in = is16 ? 1.0f / 32768.0f : 1.0f / 256.0f;
    if (is16) prim::convert(static_cast<const unsigned short*>(data), rowStride, rgb.data, rgb.step, size, 3);
    else prim::convert(static_cast<const unsigned char*>(data), rowStride, rgb.data, rgb.step, size, 3);
    prim::mulC(in, rgb.data, rgb.step, size, 0, 3);
    ImageBuf3<float> yuv(width, height);
    const ImageRect whole(0, 0, width, height);
    convertRGBToYUV_32f_C3P3(rgb, yuv, whole);
    Planes planes(width, height);
    // The pipeline takes three separate single-plane images, while the colour conversions take one
    // three-plane image, hence the copy here and the one after the enhancement.
    for (int k = 0; k < 3; ++k) prim::copy(yuv.plane[k], yuv.step, planes.p[k].data, planes.p[k].step, size);
    planes.enhance(c);
    for (int k = 0; k < 3; ++k) prim::copy(planes.p[k].data, planes.p[k].step, yuv.plane[k], yuv.step, size);
    convertYUVToRGB_32f_P3C3(yuv, rgb, whole);
    // The limit for 16-bit output is 32767, so unsigned samples above it are brought down to it
    // even if the enhancement changes nothing.
    const float out = is16 ? 32768.0f : 256.0f, hi = is16 ? 32767.0f : 255.0f;
    prim::forEachRow(size, 3, [&](int y) {
        const float* s = prim::rowAt(rgb.data, rgb.step, y);
        if (is16) {
            unsigned short* d = prim::rowAt(static_cast<unsigned short*>(data), rowStride, y);
            for (int i = 0; i < 3 * width; ++i) d[i] = truncLimited<unsigned short>(s[i] * out, 0.0f, hi);
        } else {
            unsigned char* d = prim::rowAt(static_cast<unsigned char*>(data), rowStride, y);
            for (int i = 0; i < 3 * width; ++i) d[i] = truncLimited<unsigned char>(s[i] * out, 0.0f, hi);
        }
    });
    return 1;
}

// Accepts 1, 3 or 4 interleaved channels; the count sets the distance between the samples that are
// processed.
int enhanceFirstChannel_Cn(int type, void* data, int channels, int rowStride, int width, int height,
                           double gainOffset, double eps, double sigmaX, double sigmaY, double gain) {
    if (channels != 1 && channels != 3 && channels != 4) return 0;
    // The first-channel path uses the five edge settings alone. The chroma and refinement fields
    // are set to zero, which also lets them pass the finite test.
    const Common c{gainOffset, eps, sigmaX, sigmaY, gain, 0, 0, 0, 0, 0, 0, 0};
    if (!typedPictureOk(type, data, rowStride, width, height, channels) || !c.finite()) return 0;
    if (type == 0)
        return enhanceFirst(static_cast<unsigned char*>(data), channels, rowStride, width, height, 1.0f / 255.0f,
                            255.0f, c);
    return enhanceFirst(static_cast<unsigned short*>(data), channels, rowStride, width, height, 1.0f / 32768.0f,
                        32768.0f, c);
}

int convertRGBToYUV_8u_C3IR(unsigned char* data, int rowStride, int width, int height) {
    if (!pictureOk(data, rowStride, width, height, 3)) return 0;
    prim::rgbToYuv(data, rowStride, data, rowStride, {width, height});
    return 1;
}

int convertYUVToRGB_8u_C3IR(unsigned char* data, int rowStride, int width, int height) {
    if (!pictureOk(data, rowStride, width, height, 3)) return 0;
    prim::yuvToRgb(data, rowStride, data, rowStride, {width, height});
    return 1;
}

int scaleChroma_8u_C3IR(unsigned char* data, int rowStride, int width, int height, float a, float b) {
    if (!pictureOk(data, rowStride, width, height, 3) || !allFinite(a, b)) return 0;
    // The factors become integers in units of 1/32 and are truncated: 1.5 gives 48, while 0.99
    // gives 31.68 and is used as 31. Large factors stop at the 16-bit limits.
    const std::int32_t m1 = shortConstant(32.0f * a), m2 = shortConstant(32.0f * b);
    const std::int32_t add = shortConstant(4096.0f * a);
    using prim::detail::saturate32;
    using prim::detail::scaled32;
    auto channel = [&](unsigned char v, std::int32_t m) {
        // The product is held to the 16-bit range before the constant is added, so 255 * 200 =
        // 51000 continues as 32767.
        const std::int32_t product = saturate32<short>(std::int32_t{v} * m);
        return saturate32<unsigned char>(scaled32<short>(product + add, 5));
    };
    prim::forEachRow({width, height}, 3, [&](int y) {
        unsigned char* d = prim::rowAt(data, rowStride, y);
        // Sample 0 of each pixel is left as it is, and the other two are replaced in place.
        for (int x = 0; x < width; ++x) {
            d[3 * x + 1] = channel(d[3 * x + 1], m1);
            d[3 * x + 2] = channel(d[3 * x + 2], m2);
        }
    });
    return 1;
}

}  // namespace zazor
