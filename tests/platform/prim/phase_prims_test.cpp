// Polyphase sampling, row interleaving and the float Sobel derivatives,
// against direct references on small planes with padded rows.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "prim/edges.h"
#include "prim/resize.h"
#include "prim/vector.h"

using namespace prim;

namespace {

// Compares phase sampling, row weaving and the two float Sobel filters with values written out by
// hand or summed directly from the masks. Planes keep three spare samples after each row, so the
// stride in samples differs from the width, and the primitives take the step in bytes, four per
// sample. Outputs start at -7, which lets a test see that padding was left alone.
struct FPlane {
    int w, h, stride;
    std::vector<f32> v;
    // v is sized from the member stride, so stride must stay declared before v.
    FPlane(int w, int h, f32 fill = -7.0f) : w(w), h(h), stride(w + 3), v(static_cast<std::size_t>(stride) * h, fill) {}
    f32& at(int x, int y) { return v[static_cast<std::size_t>(y) * stride + x]; }
    f32* data() { return v.data(); }
    int step() const { return stride * 4; }
    Size size() const { return {w, h}; }
};

// A value names its own position: 203 is row 2, column 3. This holds while x stays below 100.
FPlane numbered(int w, int h) {
    FPlane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<f32>(100 * y + x);
    return p;
}

TEST(SamplePhase, TakesEveryFthSampleAndRepeatsPastTheEdge) {
    // 7 x 5 at factors 3 x 2: phase widths 3, heights 3. Phase (2, 1) has
    // source columns 2, 5 and rows 1, 3: its last column and row repeat.
    FPlane src = numbered(7, 5);
    struct Case {
        int k, j;
        std::vector<f32> expected;  // 3 x 3, row-major
    };
    // Phase (1, 0) takes columns 1 and 4; column 7 is past the last one, 6, so column 4 repeats.
    // Its rows 0, 2 and 4 all exist.
    for (const Case& c : {Case{0, 0, {0, 3, 6, 200, 203, 206, 400, 403, 406}},
                          Case{2, 1, {102, 105, 105, 302, 305, 305, 302, 305, 305}},
                          Case{1, 0, {1, 4, 4, 201, 204, 204, 401, 404, 404}}}) {
        FPlane dst(3, 3);
        ASSERT_EQ(samplePhase(src.data(), src.step(), src.size(), dst.data(), dst.step(), dst.size(), 3, 2, c.k, c.j),
                  StsNoErr);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dst.at(i % 3, i / 3), c.expected[i]) << c.k << "," << c.j << " @" << i;
        // With width 3 and stride 6, v[3] is the first padding sample of row 0.
        EXPECT_EQ(dst.v[3], -7.0f) << "the row padding stays";
    }
    FPlane dst(3, 3);
    // Refused in turn: a zero factor, a phase equal to its factor, a negative phase, and phase 7
    // of 9, which is below its factor but past the 7 columns, so there is no sample to repeat.
    for (auto [fx, fy, k, j] : {std::array{0, 2, 0, 0}, std::array{3, 2, 3, 0}, std::array{3, 2, 0, -1},
                                std::array{9, 2, 7, 0}})
        EXPECT_EQ(samplePhase(src.data(), src.step(), src.size(), dst.data(), dst.step(), dst.size(), fx, fy, k, j),
                  StsBadArg);
}

TEST(VectorInterleave, WeavesTwoRows) {
    const f32 a[3] = {1, 2, 3}, b[3] = {-1, -2, -3};
    // The seventh element is a guard: three pairs fill six, and the 9 must survive.
    f32 d[7] = {0, 0, 0, 0, 0, 0, 9};
    ASSERT_EQ(vectorInterleave(a, b, d, 3), StsNoErr);
    EXPECT_EQ(std::vector<f32>(d, d + 7), (std::vector<f32>{1, -1, 2, -2, 3, -3, 9}));
    EXPECT_EQ(vectorInterleave(a, b, d, 0), StsSizeErr);
}

TEST(SobelFloat, DerivativesReadTheFrame) {
    // A quadratic ramp: the reference sums the masks directly, including
    // the frame around the 4 x 3 region.
    FPlane src(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) src.at(x, y) = static_cast<f32>(x * x + 3 * y * y + x * y);
    const int sm[3] = {1, 2, 1}, df[3] = {-1, 0, 1};
    for (bool xDerivative : {true, false}) {
        FPlane dst(4, 3);
        const Size roi{4, 3};
        const Status s = xDerivative
                             ? filterSobelVert32f(&src.at(1, 1), src.step(), dst.data(), dst.step(), roi)
                             : filterSobelHoriz32f(&src.at(1, 1), src.step(), dst.data(), dst.step(), roi);
        ASSERT_EQ(s, StsNoErr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // Output (x, y) is centred on source (x + 1, y + 1). The values are small
                // integers, so the float sums are exact and compare with EXPECT_EQ. The x
                // derivative at (0, 0) is 1 * 4 + 2 * 6 + 1 * 8 = 24.
                float ref = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        ref += (xDerivative ? df[i] * sm[j] : sm[i] * df[j]) * src.at(x + i, y + j);
                EXPECT_EQ(dst.at(x, y), ref) << (xDerivative ? "x" : "y") << " at " << x << "," << y;
            }
    }
}

}  // namespace
