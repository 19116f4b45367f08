// Tone mapping: when the equalisation and the detail curve run, and the
// span of the equalised base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "planes.h"
#include "qvenhlib/detail/tonemap.h"

using namespace qv;

namespace {

PlanePtr structuredPlane(int w, int h) {
    PlanePtr noise = noisePlane(w, h, -0.05f, 0.05f, 21);
    return makePlane(w, h, [&](int x, int y) {
        return 0.4f + 0.3f * std::sin(0.17f * x + 0.05f * y) + (y > h / 2 ? 0.2f : 0.0f) + noise->row(y)[x];
    });
}

// Without the equalisation the plane is rebuilt from base and detail.
TEST(ToneMap, WithoutEqualisationThePlaneComesBack) {
    const PlanePtr in = structuredPlane(60, 40);
    struct Case {
        float rangeSampling, exponent, tolerance;
    };
    for (const Case c : {Case{0.0f, 1.0f, 0.0f}, Case{0.1f, 1.0f, 2e-6f}, Case{0.02f, 1.0005f, 2e-6f}}) {
        SCOPED_TRACE(testing::Message() << c.rangeSampling << " " << c.exponent);
        ToneMap map;
        map.baseRangeSampling = c.rangeSampling;
        map.baseSpatialSampling = 8;
        map.detailExponent = c.exponent;
        map.eqAmount = 0.5f;
        map.eqSampling = 3;  // too fine: no equalisation
        PlanePtr out = copyOf(*in);
        EXPECT_EQ(map.proc(*out), 0);
        EXPECT_LE(maxAbsDiff(*out, *in), c.tolerance);
    }
    // 1.01 is far enough from 1 for the detail curve.
    ToneMap map;
    map.baseRangeSampling = 0.02f;
    map.baseSpatialSampling = 8;
    map.detailExponent = 1.01f;
    PlanePtr out = copyOf(*in);
    map.proc(*out);
    EXPECT_GT(maxAbsDiff(*out, *in), 2e-5f);
}

// The curve strength alone starts the equaliser even at a sampling of 3;
// with the defaults eqLow 0.9 and eqScale 0.1 the base then spans 0.9 ..
// 0.91. A sampling the equaliser refuses leaves the base as it is.
TEST(ToneMap, EqualisedBaseSpan) {
    const PlanePtr in = structuredPlane(60, 40);
    struct Case {
        int sampling;
        float amount, strength;
        bool equalised;
    };
    for (const Case c : {Case{3, 0.0f, 0.02f, true}, Case{20, 1.0f, 0.0f, true}, Case{1, 0.0f, 0.5f, false}}) {
        SCOPED_TRACE(testing::Message() << c.sampling << " " << c.amount << " " << c.strength);
        ToneMap map;
        map.eqSampling = c.sampling;
        map.eqAmount = c.amount;
        map.eqStrength = c.strength;
        PlanePtr out = copyOf(*in);
        map.proc(*out);
        const std::vector<float> v = pixels<float>(*out);
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        if (c.equalised) {
            EXPECT_GE(*lo, 0.9f - 1e-6f);
            EXPECT_LE(*hi, 0.91f + 1e-6f);
        } else {
            EXPECT_EQ(v, pixels<float>(*in));
        }
    }
}

}  // namespace
