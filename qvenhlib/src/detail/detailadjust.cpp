/*
 * Reshapes float planes in place for tone, detail, colour strength and hue. The curve methods
 * sample a function at count points into levels and values, then applyCurve clamps the plane to
 * the table's span and looks it up with cubic interpolation. Each curve overwrites these two
 * tables, so one object must not serve two threads at once. The colour methods convert to a polar
 * or hue form, reshape the strength through saturationCurve, turn the hue and convert back.
 * Amounts near zero skip their step, and some curves give a flat plane for an amount close to -1.
 */
#include "qvenhlib/detail/detailadjust.h"

#include <algorithm>
#include <cmath>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/lut.h"
#include "prim/signal.h"
#include "prim/simd.h"
#include "qvutils/entrychecks.h"
#include "qvutils/planecolour.h"

namespace qv {
namespace {

constexpr float kZero = 0.001f;
constexpr float kPiBelow = 3.1415925f;  // the wrap limits of the hue turn
constexpr float kTwoPi = 6.283185f;
// Keeps 1 - 2h in toneCurve at 0.02 or more, so the division there cannot reach zero.
constexpr float kLargestToneShift = 0.49f;
// Keeps 2x + 1 at 0.02 or more, so the exponent 1 / (2x + 1) stays positive and no larger than
// about 50.
constexpr float kLowestShadowsHighlights = -0.49f;

bool active(float x) { return x < -kZero || x > kZero; }
// Differs from active only at exactly 0.001 and -0.001, which count as a change here.
bool activeStrict(float x) { return x <= -kZero || x >= kZero; }

// The exponent of the signed power curves: 1 / (2x + 1) above 0.01, 1 - x
// below -0.01, none (0) between.
float shapeExponent(float x) {
    // An amount of 0.5 gives the exponent 0.5, which lifts samples below the knee; -0.5 gives 1.5,
    // which lowers them.
    if (x > 0.01f) return 1.0f / (2.0f * x + 1.0f);
    if (x < -0.01f) return 1.0f - x;
    // Callers read 0 as "keep the straight line" and skip the power.
    return 0.0f;
}

// y = knee pow(x / knee, e), odd in x.
float signedPower(float x, float knee, float e) {
    // The negative side is mirrored because pow of a negative base with a fractional exponent is
    // NaN. The knee must be above 0; 0 and both knees map to themselves.
    return x >= 0.0f ? knee * std::pow(x / knee, e) : -knee * std::pow(-x / knee, e);
}

// Images that hold at least the first one's region, all usable.
bool imagesCover(IMG<float, 1>* const* images, int count) {
    if (!usableImages(images, count)) return false;
    for (int i = 1; i < count; ++i)
        if (images[i]->roiWidth < images[0]->roiWidth || images[i]->roiHeight < images[0]->roiHeight) return false;
    return true;
}

void setRegion(IMG<float, 1>* image, float value) {
    image->status = prim::set(value, image->data, image->step, image->roiSize());
}

}  // namespace

// Both tables hold 32 points, so count must not exceed that.
DetailAdjust::DetailAdjust() : values(new float[32]), levels(new float[32]) {}

DetailAdjust::~DetailAdjust() {
    delete[] values;
    delete[] levels;
}

// lo and hi must lie within the span of levels, otherwise clamped samples could still fall outside
// the table.
void DetailAdjust::applyCurve(IMG<float, 1>* image, float lo, float hi) {
    const prim::Size size = image->roiSize();
    image->status = prim::thresholdLT(image->data, image->step, size, lo);
    image->status = prim::thresholdGT(image->data, image->step, size, hi);
    image->status = prim::lutCubicInPlace(image->data, image->step, size, levels, values, count - 1);
}

// a bends the curve through the exponent g, with c as its weight; b, weighted by d, narrows the
// output range when negative and stretches the input range when positive.
void DetailAdjust::toneCurve(IMG<float, 1>* image, float a, float b, float c, float d) {
    if (!usableImage(image) || !allFinite({a, b, c, d})) return;
    if (!active(a) && !active(b)) return;
    if (static_cast<double>(b) <= -0.99) {
        setRegion(image, 0.5f);
        return;
    }
    const int last = count - 1;
    const float t = c * a;
    // With c = 1, a = 1 gives g = 0.5, so 0.25 becomes 0.5 when b is 0; a = -1 gives g = 2, so 0.5
    // becomes 0.25.
    const float g = a >= 0.0f ? 1.0f / (t + 1.0f) : 1.0f - t;
    const float h = std::min(d * b, kLargestToneShift);
    if (b < 0.0f) {
        // The output is squeezed into m to 1 - m: b = -0.5 with d = 0.5 gives m = 0.25, so 0 maps
        // to 0.25 and 1 to 0.75.
        const double m = -h;
        for (int i = 0; i < count; ++i) {
            levels[i] = static_cast<float>(i) * 1.1f / static_cast<float>(last);
            values[i] = static_cast<float>(std::pow(static_cast<double>(levels[i]), static_cast<double>(g)) *
                                               (1.0 - 2.0 * m) +
                                           m);
        }
    } else {
        // Below h the power would get a negative base, so a straight line through (h, 0) takes
        // over, with the slope of the power curve's chord from 0 to 0.01. It yields values below
        // 0.
        const float slopeBelow = std::pow(0.01f, g) / 0.01f;
        for (int i = 0; i < count; ++i) {
            levels[i] = static_cast<float>(i) * 1.12f / static_cast<float>(last);
            values[i] = levels[i] < h ? (levels[i] - h) * slopeBelow : std::pow((levels[i] - h) / (1.0f - 2.0f * h), g);
        }
    }
    applyCurve(image, 1e-9f, 1.1f);
}

// Bends only the two ends: inputs from 0.25 to 0.75 map to themselves, and both bends meet that
// line at its ends, so the curve has no jump.
void DetailAdjust::shadowsHighlights(IMG<float, 1>* image, float s, float h) {
    if (!usableImage(image) || !allFinite({s, h})) return;
    const bool shadows = active(s), highlights = active(h);
    if (!shadows && !highlights) return;
    s = std::max(s, kLowestShadowsHighlights);
    h = std::max(h, kLowestShadowsHighlights);
    const int last = count - 1;
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(i) * 3.1f / static_cast<float>(last) - 1.0f;
        float y = x;
        // With h = 0.5 the exponent is 0.5, and x = 1 becomes sqrt(1.25) - 0.25, about 0.87. The
        // shadow side mirrors this: s = 0.5 lifts 0 to about 0.13.
        if (x > 0.75f && highlights) y = std::pow(x - 0.75f + 1.0f, 1.0f / (2.0f * h + 1.0f)) - 0.25f;
        if (x < 0.25f && shadows) y = 1.25f - std::pow(1.25f - x, 1.0f / (2.0f * s + 1.0f));
        levels[i] = x;
        values[i] = y;
    }
    applyCurve(image, -1.0f, 2.0f);
    const prim::Size size = image->roiSize();
    image->status = prim::thresholdLT(image->data, image->step, size, 0.0f);
    image->status = prim::thresholdGT(image->data, image->step, size, 1.0f);
}

// Works on samples of both signs between lo and hi: a bends small against large values around the
// knee, b scales them all, with k as extra weight for a positive b.
void DetailAdjust::detailCurve(IMG<float, 1>* image, float a, float b, float c, float lo, float hi, float k) {
    if (!usableImage(image) || !allFinite({a, b, c, lo, hi, k})) return;
    if (b < -0.99f) {
        setRegion(image, 0.0f);
        return;
    }
    if (!activeStrict(a) && !activeStrict(b)) return;
    const int last = count - 1;
    const float gain = b > 0.0f ? k * b + 1.0f : b + 1.0f;
    const float knee = c * gain;
    // A knee of 0 or less cannot be divided by, so the curve stays a plain gain. With a = 0.5 and
    // a knee of 0.1, 0.025 becomes 0.05 before the gain.
    const float e = knee > 0.0f ? shapeExponent(a) : 0.0f;
    const float stride = (hi - lo) / static_cast<float>(last);
    float x = lo;
    for (int i = 0; i < count; ++i, x += stride) {
        levels[i] = x;
        values[i] = gain * (e != 0.0f ? signedPower(x, knee, e) : x);
    }
    applyCurve(image, lo, hi);
}

void DetailAdjust::saturationCurve(IMG<float, 1>* image, float a, float b) {
    if (a < -0.99f) {
        setRegion(image, 0.0f);
        return;
    }
    const int last = count - 1;
    // a = 0.5 doubles the strength and a = -0.5 halves it. The early return keeps gain at about
    // 0.01 or more, so it can also serve as the knee.
    const float gain = a > 0.0f ? 2.0f * a + 1.0f : a + 1.0f;
    const float e = shapeExponent(b);
    const float stride = 1.2f / static_cast<float>(last);
    float x = 0.0f;
    for (int i = 0; i < count; ++i, x += stride) {
        levels[i] = x;
        values[i] = gain * (e != 0.0f ? signedPower(x, gain, e) : x);
    }
    applyCurve(image, 0.0f, 1.2f);
}

// Treats (u, v) as a vector: its length is the colour strength, shaped by a and b, and its angle
// is the hue, turned by c. d and e then add a constant tint, even when the other steps were
// skipped.
void DetailAdjust::chromaAdjust(IMG<float, 1>* u, IMG<float, 1>* v, float a, float b, float c, float d, float e) {
    IMG<float, 1>* const pair[] = {u, v};
    if (!imagesCover(pair, 2) || !allFinite({a, b, c, d, e})) return;
    const int w = u->roiWidth, h = u->roiHeight;
    const bool saturation = active(a) || active(b), turn = active(c);
    if (turn) {
        GIMG<float> magnitude(w, h), phase(w, h);
        for (int y = 0; y < h; ++y)
            u->status = prim::vectorCartToPolar(u->row(y), v->row(y), magnitude.row(y), phase.row(y), w);
        if (saturation) saturationCurve(&magnitude, a, b);
        const float shift = 0.785f * c;
        for (int y = 0; y < h; ++y) {
            float* p = phase.row(y);
            if (shift > 0.0f) {
                for (int x = 0; x < w; ++x) {
                    // One wrap suffices for modest turns: with c = 1, a phase of 3.0 becomes 3.785
                    // and wraps to about -2.498.
                    const float q = p[x] + shift;
                    p[x] = q > kPiBelow ? q - kTwoPi : q;
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    const float q = p[x] + shift;
                    p[x] = q < -kPiBelow ? q + kTwoPi : q;
                }
            }
        }
        for (int y = 0; y < h; ++y)
            u->status = prim::vectorPolarToCart(magnitude.row(y), phase.row(y), u->row(y), v->row(y), w);
        magnitude.release();
        phase.release();
    } else if (saturation) {
        // With the phase kept, the way through polar form and back is a
        // scaling of each pair by new magnitude / old magnitude.
        GIMG<float> magnitude(w, h), scaled(w, h);
        for (int y = 0; y < h; ++y) {
            const float *pu = u->row(y), *pv = v->row(y);
            float *m = magnitude.row(y), *s = scaled.row(y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) m[x] = s[x] = std::sqrt(pu[x] * pu[x] + pv[x] * pv[x]);
        }
        saturationCurve(&scaled, a, b);
        for (int y = 0; y < h; ++y) {
            float *pu = u->row(y), *pv = v->row(y);
            const float *m = magnitude.row(y), *s = scaled.row(y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // A pair of zero length has no direction to scale along and would divide by zero,
                // so it stays zero.
                const float k = m[x] > 0.0f ? s[x] / m[x] : 0.0f;
                pu[x] *= k;
                pv[x] *= k;
            }
        }
        magnitude.release();
        scaled.release();
    }

    if (d > kZero) {
        // The tint is a step of length d / 2 in the direction e half turns: d = 0.2 and e = 0.5
        // add about 0 to u and 0.1 to v. A negative d adds nothing.
        const float strength = d / 2.0f, angle = kPiBelow * e;
        u->status = prim::addC(strength * std::cos(angle), u->data, u->step, u->roiSize());
        v->status = prim::addC(strength * std::sin(angle), v->data, v->step, v->roiSize());
    }
}

// Two straight lines run through (r, s), (p, q) and (t, u), then b bends the result around 0.5. a
// moves the middle point, c the lower one and d the upper one.
void DetailAdjust::levelsCurve(IMG<float, 1>* image, float a, float b, float c, float d) {
    if (!usableImage(image) || !allFinite({a, b, c, d})) return;
    if (!activeStrict(a) && !activeStrict(b) && !activeStrict(c) && !activeStrict(d)) return;
    if (b < -0.99f) {
        setRegion(image, 0.5f);
        return;
    }
    const int last = count - 1;
    const float p = 0.5f - 0.45f * a, q = 0.5f + 0.45f * a;
    // The margins of 0.01 keep the outer points on their own side of the middle one, so both
    // divisors in the loop stay positive and both lines rise.
    const float r = std::min(-0.25f * c, p - 0.01f), s = std::min(0.25f * c, q - 0.01f);
    const float t = std::max(1.0f - 0.25f * d, p + 0.01f), u = std::max(1.0f + 0.25f * d, q + 0.01f);
    float e = 0.0f;
    if (b > 0.01f) e = 1.0f / (3.0f * b + 1.0f);
    else if (b < -0.01f) e = 1.0f - 3.0f * b;
    const float stride = 3.0f / static_cast<float>(last);
    float x = -1.0f;
    for (int i = 0; i < count; ++i, x += stride) {
        // With only c = 1, the lower point is (-0.25, 0.25) and the middle (0.5, 0.5), so input 0
        // becomes about 0.33.
        float y = x >= p ? (x - p) * (u - q) / (t - p) + q : (x - r) * (q - s) / (p - r) + s;
        if (e != 0.0f)
            y = y >= 0.5f ? 0.5f + 0.5f * std::pow(2.0f * (y - 0.5f), e) : 0.5f - 0.5f * std::pow(2.0f * (0.5f - y), e);
        levels[i] = x;
        values[i] = y;
    }
    // The limits sit just inside the table, whose last level is a running sum and may round to
    // slightly less than 2.
    applyCurve(image, -0.9999f, 1.9999f);
}

// Expects three planes; after the conversion plane 0 holds the hue as a fraction of a turn and
// plane 2 the saturation.
void DetailAdjust::hlsAdjust(IMG<float, 1>** planes, float a, float b, float c) {
    if (!imagesCover(planes, 3) || !allFinite({a, b, c})) return;
    rgbToHlsP3(planes);
    if (active(a) || active(b)) saturationCurve(planes[2], a, b);
    if (active(c)) {
        IMG<float, 1>* hue = planes[0];
        const float turn = 0.5f * c;
        for (int y = 0; y < hue->roiHeight; ++y) {
            float* p = hue->row(y);
            for (int x = 0; x < hue->roiWidth; ++x) {
                // c = 1 is half a turn: a hue of 0.8 becomes 1.3 and wraps to 0.3.
                const float q = p[x] + turn;
                p[x] = q < 0.0f ? q + 1.0f : (q > 1.0f ? q - 1.0f : q);
            }
        }
    }
    hlsToRgbP3(planes);
}

// Gives the largest level count that the three scales ask for, capped at limit: scales 1, 2 and 4
// ask for 1, 2 and 5.
int detailLevelCount(int limit, float scale0, float scale1, float scale2) {
    const auto levelsFor = [limit](float scale) {
        const double n = static_cast<double>(scale) * 1.25 + 0.49;
        // The range is tested before the cast because converting an out-of-range double to int is
        // undefined. NaN fails the first test and gives 1.
        const int raised = n >= 1.0 ? (n < 2147483647.0 ? static_cast<int>(n) : 2147483647) : 1;
        return std::min(raised, limit);
    };
    return std::max({levelsFor(scale0), levelsFor(scale1), levelsFor(scale2)});
}

DetailLevels::DetailLevels() : limit(6), tolerance(1e-11f) {}

DetailLevels::~DetailLevels() = default;

}  // namespace qv
