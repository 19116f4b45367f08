// The curve steps of the detail enhancement: amounts that count as zero,
// the special settings, values at the curves' sample points, the colour
// steps, and curves kept finite where their formulas break down.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "planes.h"
#include "qvenhlib/detail/detailadjust.h"

using namespace qv;

namespace {

PlanePtr row(const std::vector<float>& v) {
    return makePlane(static_cast<int>(v.size()), 1, [&](int x, int) { return v[x]; });
}

std::vector<float> valuesOf(const Plane& p) {
    std::vector<float> v;
    for (int y = 0; y < p.height; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.width);
    return v;
}

const std::vector<float> kSpread = {-0.5f, 0.0f, 0.05f, 0.2f, 0.5f, 0.77f, 1.0f, 1.3f};

TEST(DetailAdjust, AmountsThatCountAsZeroChangeNothing) {
    DetailAdjust adjust;
    const auto unchanged = [&](const char* what, auto step) {
        PlanePtr p = row(kSpread);
        step(p.get());
        EXPECT_EQ(valuesOf(*p), kSpread) << what;
    };
    unchanged("tone a 0, b 0.001", [&](Plane* p) { adjust.toneCurve(p, 0.0f, 0.001f, 1.5f, 0.35f); });
    unchanged("tone a -0.001", [&](Plane* p) { adjust.toneCurve(p, -0.001f, 0.0f, 1.5f, 0.35f); });
    unchanged("shadows/highlights 0.001", [&](Plane* p) { adjust.shadowsHighlights(p, 0.001f, -0.001f); });
    unchanged("detail a, b 0.0009", [&](Plane* p) { adjust.detailCurve(p, 0.0009f, -0.0009f, 0.1f, -0.75f, 0.75f, 2.0f); });
    unchanged("levels 0.0009", [&](Plane* p) { adjust.levelsCurve(p, 0.0009f, 0.0f, -0.0009f, 0.0009f); });
    // detailCurve and levelsCurve count 0.001 itself as an amount.
    PlanePtr p = row({0.3f});
    adjust.detailCurve(p.get(), 0.0f, 0.001f, 0.1f, -0.75f, 0.75f, 2.0f);
    EXPECT_NEAR(p->row(0)[0], 0.3f * 1.002f, 1e-6f);
}

TEST(DetailAdjust, ToneCurve) {
    DetailAdjust adjust;
    // Contrast -0.99 sets the layer to 0.5 whatever the amount.
    PlanePtr p = row(kSpread);
    adjust.toneCurve(p.get(), 0.7f, -0.99f, 1.5f, 0.35f);
    for (float v : valuesOf(*p)) EXPECT_EQ(v, 0.5f);

    // a 0, b 0.2: h = 0.07 goes to 0, 0.93 to 1, slope 1 below 0.07.
    p = row({0.07f, 0.93f, 0.5f});
    adjust.toneCurve(p.get(), 0.0f, 0.2f, 1.5f, 0.35f);
    EXPECT_NEAR(p->row(0)[0], 0.0f, 3e-3f);
    EXPECT_NEAR(p->row(0)[1], 1.0f, 1e-5f);
    EXPECT_NEAR(p->row(0)[2], (0.5f - 0.07f) / 0.86f, 1e-5f);
    for (int i = 0; i < 32 && adjust.levels[i] < 0.07f; ++i)
        EXPECT_NEAR(adjust.values[i], adjust.levels[i] - 0.07f, 1e-6f) << i;

    // A positive amount lifts the mid-tones by the gamma 1 / (1.5 a + 1).
    p = row({0.5f});
    adjust.toneCurve(p.get(), 1.0f, 0.0f, 1.5f, 0.35f);
    EXPECT_NEAR(p->row(0)[0], std::pow(0.5f, 0.4f), 2e-3f);

    // Contrast reduction: the curve runs from m up to 1 - m.
    p = row({1e-12f, 1.0f});
    adjust.toneCurve(p.get(), 0.0f, -0.5f, 1.5f, 0.35f);
    EXPECT_NEAR(p->row(0)[0], 0.175f, 1e-4f);
    EXPECT_NEAR(p->row(0)[1], 0.825f, 1e-4f);

    // A contrast whose shift reaches 0.5 (d b = 0.7) still gives finite values.
    p = row(kSpread);
    adjust.toneCurve(p.get(), 0.3f, 2.0f, 1.5f, 0.35f);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::isfinite(adjust.values[i])) << i;
    for (float v : valuesOf(*p)) EXPECT_TRUE(std::isfinite(v));
}

TEST(DetailAdjust, ShadowsAndHighlights) {
    DetailAdjust adjust;
    PlanePtr p = row({1.0f, 0.5f, 0.2f, 1.8f, -0.5f});
    adjust.shadowsHighlights(p.get(), 0.0f, 0.5f);
    EXPECT_NEAR(p->row(0)[0], std::pow(1.25f, 0.5f) - 0.25f, 1e-5f);  // about 0.868
    EXPECT_NEAR(p->row(0)[1], 0.5f, 1e-5f);
    EXPECT_NEAR(p->row(0)[2], 0.2f, 1e-5f);
    EXPECT_EQ(p->row(0)[3], 1.0f);
    EXPECT_EQ(p->row(0)[4], 0.0f);

    p = row({0.0f});
    adjust.shadowsHighlights(p.get(), 0.5f, 0.0f);
    EXPECT_NEAR(p->row(0)[0], 1.25f - std::pow(1.25f, 0.5f), 1e-4f);

    // Amounts of -0.5 would make the exponent infinite.
    for (float amount : {-0.5f, -0.8f}) {
        p = row(kSpread);
        adjust.shadowsHighlights(p.get(), amount, amount);
        for (float v : valuesOf(*p)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << amount;
    }
}

TEST(DetailAdjust, DetailCurve) {
    DetailAdjust adjust;
    PlanePtr p = row({0.3f, -0.2f, 0.5f});
    adjust.detailCurve(p.get(), 0.2f, -1.0f, 0.1f, -0.75f, 0.75f, 2.0f);
    for (float v : valuesOf(*p)) EXPECT_EQ(v, 0.0f);

    // Shape 0.005 draws no power curve; gain 2 b + 1 doubles the layer.
    // -0.75 is the first sample point; 0.9 is clamped to 0.75, which lies
    // beyond the 31st point and stays.
    p = row({0.3f, -0.2f, -0.75f, 0.9f});
    adjust.detailCurve(p.get(), 0.005f, 0.5f, 0.1f, -0.75f, 0.75f, 2.0f);
    EXPECT_NEAR(p->row(0)[0], 0.6f, 1e-5f);
    EXPECT_NEAR(p->row(0)[1], -0.4f, 1e-5f);
    EXPECT_EQ(p->row(0)[2], -1.5f);
    EXPECT_EQ(p->row(0)[3], 0.75f);

    // A shape of 0.5 takes the square root around the knee, oddly: at the
    // sample points the curve holds its formula (the 31st, the end of the
    // look-up, maps nothing).
    std::vector<float> knots;
    for (float x = -0.75f; knots.size() < 31; x += 1.5f / 31.0f) knots.push_back(x);
    p = row(knots);
    adjust.detailCurve(p.get(), 0.5f, 0.0f, 0.1f, -0.75f, 0.75f, 2.0f);
    for (int i = 0; i < 30; ++i) {
        const float x = knots[i];
        const float want = x >= 0 ? 0.1f * std::sqrt(x / 0.1f) : -0.1f * std::sqrt(-x / 0.1f);
        EXPECT_NEAR(p->row(0)[i], want, 1e-6f) << x;
    }
    // Without a knee the power curve is left out rather than dividing by 0.
    p = row({0.3f});
    adjust.detailCurve(p.get(), 0.5f, 0.2f, 0.0f, -0.75f, 0.75f, 1.0f);
    EXPECT_NEAR(p->row(0)[0], 0.36f, 1e-5f);
}

// Unit-free chroma pairs at the given angles and radius.
struct Chroma {
    PlanePtr u, v;
};
Chroma chromaAt(const std::vector<float>& angles, float radius) {
    Chroma c;
    c.u = row(angles);
    c.v = row(angles);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        c.u->row(0)[i] = radius * std::cos(angles[i]);
        c.v->row(0)[i] = radius * std::sin(angles[i]);
    }
    return c;
}

TEST(DetailAdjust, ChromaTurnsHueAndScalesSaturation) {
    const float pi = 3.14159265f;
    const std::vector<float> angles = {-3.0f, -1.0f, 0.0f, 0.1f, 1.5f, 3.1f};
    DetailAdjust adjust;

    // c = 4: a turn of 3.14 radians, wrapped back into (-pi, pi].
    Chroma c = chromaAt(angles, 0.3f);
    adjust.chromaAdjust(c.u.get(), c.v.get(), 0.0f, 0.0f, 4.0f, 0.0f, 0.0f);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const float u = c.u->row(0)[i], v = c.v->row(0)[i];
        float want = angles[i] + 3.14f;
        if (want > pi) want -= 2 * pi;
        EXPECT_NEAR(std::atan2(v, u), want, 1e-5f) << angles[i];
        EXPECT_NEAR(std::hypot(u, v), 0.3f, 1e-6f);
    }

    // Saturation 0.5: gain 2 on the magnitude, hue kept.
    c = chromaAt(angles, 0.2f);
    adjust.chromaAdjust(c.u.get(), c.v.get(), 0.5f, 0.0f, 0.0f, 0.0f, 0.0f);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        EXPECT_NEAR(std::hypot(c.u->row(0)[i], c.v->row(0)[i]), 0.4f, 1e-5f);
        EXPECT_NEAR(std::atan2(c.v->row(0)[i], c.u->row(0)[i]), angles[i], 1e-5f);
    }

    // Below -0.99 the chroma goes; a tint then adds a constant pair.
    c = chromaAt(angles, 0.2f);
    adjust.chromaAdjust(c.u.get(), c.v.get(), -1.0f, 0.0f, 0.0f, 0.4f, 0.5f);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        EXPECT_NEAR(c.u->row(0)[i], 0.0f, 1e-6f);
        EXPECT_NEAR(c.v->row(0)[i], 0.2f, 1e-6f);
    }

    // All amounts zero: the polar round trip alone.
    c = chromaAt(angles, 0.25f);
    const Chroma before = chromaAt(angles, 0.25f);
    adjust.chromaAdjust(c.u.get(), c.v.get(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_LT(maxAbsDiff(*c.u, *before.u), 1e-6f);
    EXPECT_LT(maxAbsDiff(*c.v, *before.v), 1e-6f);
}

TEST(DetailAdjust, LevelsCurve) {
    DetailAdjust adjust;
    PlanePtr p = row(kSpread);
    adjust.levelsCurve(p.get(), 0.3f, -1.0f, 0.0f, 0.0f);
    for (float v : valuesOf(*p)) EXPECT_EQ(v, 0.5f);

    // At the sample points the curve holds its two straight pieces and the
    // contrast power around 0.5.
    const float a = 0.2f, b = 0.3f, c = 0.4f, d = -0.4f;
    const float pm = 0.5f - 0.45f * a, q = 0.5f + 0.45f * a;
    const float r = std::min(-0.25f * c, pm - 0.01f), s = std::min(0.25f * c, q - 0.01f);
    const float t = std::max(1.0f - 0.25f * d, pm + 0.01f), u = std::max(1.0f + 0.25f * d, q + 0.01f);
    const float e = 1.0f / (3.0f * b + 1.0f);
    std::vector<float> knots;
    for (float x = -1.0f; knots.size() < 31; x += 3.0f / 31.0f) knots.push_back(x);
    p = row(knots);
    adjust.levelsCurve(p.get(), a, b, c, d);
    for (int i = 1; i < 30; ++i) {  // the first lies below the domain's -0.9999, the 31st ends the look-up
        const float x = knots[i];
        float y = x >= pm ? (x - pm) * (u - q) / (t - pm) + q : (x - r) * (q - s) / (pm - r) + s;
        y = y >= 0.5f ? 0.5f + 0.5f * std::pow(2 * (y - 0.5f), e) : 0.5f - 0.5f * std::pow(2 * (0.5f - y), e);
        EXPECT_NEAR(p->row(0)[i], y, 1e-5f) << x;
    }
}

TEST(DetailAdjust, HlsTurnsHueAndDropsSaturation) {
    DetailAdjust adjust;
    PlanePtr r = row({1.0f, 0.2f}), g = row({0.0f, 0.6f}), bl = row({0.0f, 0.3f});
    IMG<float, 1>* planes[] = {r.get(), g.get(), bl.get()};
    adjust.hlsAdjust(planes, 0.0f, 0.0f, 1.0f);  // half a turn: red becomes cyan
    EXPECT_NEAR(r->row(0)[0], 0.0f, 1e-5f);
    EXPECT_NEAR(g->row(0)[0], 1.0f, 1e-5f);
    EXPECT_NEAR(bl->row(0)[0], 1.0f, 1e-5f);

    adjust.hlsAdjust(planes, -1.0f, 0.0f, 0.0f);  // grey at the same lightness
    EXPECT_NEAR(r->row(0)[1], 0.4f, 1e-5f);
    EXPECT_NEAR(g->row(0)[1], 0.4f, 1e-5f);
    EXPECT_NEAR(bl->row(0)[1], 0.4f, 1e-5f);
}

TEST(DetailLevelCount, LargestOfTheThreeWithinOneAndTheLimit) {
    EXPECT_EQ(detailLevelCount(6, 1.0f, 2.0f, 0.1f), 2);   // 1.74, 2.99, 0.615
    EXPECT_EQ(detailLevelCount(6, 10.0f, 0.0f, 0.0f), 6);  // 12.99 lowered to the limit
    EXPECT_EQ(detailLevelCount(6, -3.0f, 0.0f, 0.0f), 1);
    EXPECT_EQ(detailLevelCount(6, 1e30f, 0.0f, 0.0f), 6);
    const DetailLevels levels;
    EXPECT_EQ(levels.limit, 6);
    EXPECT_EQ(levels.tolerance, 1e-11f);
}

}  // namespace
