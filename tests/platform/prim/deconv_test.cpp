// Lucy-Richardson deconvolution against a direct double-precision reading
// of its rule: the blur by the kernel as a convolution, the adjoint turned,
// replicated edges, and the guard on small blurred estimates.
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "prim/deconv.h"
#include "prim/parallel.h"

using namespace prim;

namespace {

// Checks the iterative deconvolution primitive against a slow double-precision loop and a few
// properties that need no reference. Random planes with padded rows go through run(), which
// creates the state, iterates and frees it; reference() then repeats the same iterations on an
// unpadded copy for comparison. The padding holds -7, a value no sample takes, so a write past a
// row shows up. Other tests look at a blurred step, a flat plane, equal results for one and eight
// threads, and refusals that must leave the destination untouched.
struct Plane {
    int w, h, stride;  // stride in floats, wider than a row
    std::vector<f32> v;
    // stride must stay declared before v, because members are initialised in declaration order and
    // v's size is computed from stride.
    Plane(int w, int h) : w(w), h(h), stride(w + 5), v(static_cast<std::size_t>(stride) * h, -7.0f) {}
    f32& at(int x, int y) { return v[static_cast<std::size_t>(y) * stride + x]; }
    f32 at(int x, int y) const { return v[static_cast<std::size_t>(y) * stride + x]; }
    int step() const { return stride * static_cast<int>(sizeof(f32)); }
    Size size() const { return {w, h}; }
};

// The seed alone fixes the content, so two calls with the same arguments give equal planes; the
// refusal test relies on this. Non-zero samples start at 0.05, and with zeroShare 0 no pixel is
// zero, since pick never falls below 0.
Plane randomPlane(int w, int h, unsigned seed, float zeroShare = 0.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.05f, 1.0f), pick(0.0f, 1.0f);
    Plane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = pick(rng) < zeroShare ? 0.0f : u(rng);
    return p;
}

// Replicates the edge: with n = 17, index -2 reads 0 and index 18 reads 16.
int clampTo(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Starts the estimate at the source g. Each iteration blurs the estimate, divides g by that blur
// to get the ratio q, and multiplies the estimate by q passed through the turned kernel. The
// result has W values per row, without padding.
std::vector<double> reference(const Plane& g, const std::vector<f32>& kernel, int k, int iterations, f32 threshold) {
    const int W = g.w, H = g.h, a = k / 2;
    double sum = 0;
    for (f32 t : kernel) sum += t;
    std::vector<double> h(kernel.size());
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = kernel[i] / sum;
    // The floor of FLT_MIN keeps the division defined when the threshold is 0 and a whole
    // neighbourhood of the estimate is zero.
    const double guard = std::max<double>(threshold, FLT_MIN);
    std::vector<double> f(static_cast<std::size_t>(W) * H), q(f.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f[y * W + x] = g.at(x, y);
    for (int it = 0; it < iterations; ++it) {
        // The ratio is finished for the whole plane before f changes, because each blurred value
        // reads neighbours of f from the same iteration.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double e = 0;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        e += h[j * k + i] * f[clampTo(y + a - j, H) * W + clampTo(x + a - i, W)];
                // A blurred value under the guard gives the neutral ratio 1, so such a pixel
                // neither raises nor lowers the estimate around it.
                q[y * W + x] = e >= guard ? g.at(x, y) / e : 1.0;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double c = 0;
                // The offsets are the blur's with their signs swapped. For k = 4 and a = 2 the
                // blur reads from +2 down to -1, while this sum reads from -2 up to +1; with a
                // kernel that is not symmetric, mixing them up changes the result.
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        c += h[j * k + i] * q[clampTo(y - a + j, H) * W + clampTo(x - a + i, W)];
                f[y * W + x] *= c;
            }
    }
    return f;
}

// Row-major product, with the column factor changing slowest: element j * row.size() + i is col[j]
// * row[i].
std::vector<f32> outer(const std::vector<f32>& col, const std::vector<f32>& row) {
    std::vector<f32> k;
    for (f32 c : col)
        for (f32 r : row) k.push_back(c * r);
    return k;
}

// A failed init is returned at once. After a successful one the state is freed whatever deconvLR
// returns, so callers only have to look at the status.
Status run(const Plane& src, Plane& dst, const std::vector<f32>& kernel, int k, int iterations, f32 threshold) {
    DeconvLRState* state = nullptr;
    Status s = deconvLRInit(&state, kernel.data(), k, src.size(), threshold);
    if (s != StsNoErr) return s;
    s = deconvLR(src.v.data(), src.step(), dst.v.data(), dst.step(), src.size(), iterations, state);
    deconvLRFree(state);
    return s;
}

struct Case {
    const char* name;
    // Side of the square kernel; kernel must hold k * k values, as reference() indexes that many.
    int k;
    std::vector<f32> kernel;  // not normalised: the primitive divides by the sum
    float zeroShare;
    f32 threshold;
};

TEST(DeconvLR, FollowsTheRuleOnEveryKindOfKernel) {
    const std::vector<f32> gauss5 = outer({1, 4, 6, 4, 1}, {1, 4, 6, 4, 1});
    const Case cases[] = {
        {"separable symmetric 5x5", 5, gauss5, 0.0f, 1e-4f},
        {"separable, not symmetric (the adjoint is turned)", 3, outer({1, 2, 0.5f}, {0.2f, 1, 3}), 0.0f, 1e-4f},
        {"not separable, not symmetric", 3, {0, 1, 2, 0, 3, 0, 1, 0, 0.5f}, 0.0f, 1e-4f},
        {"even size: the anchor is k / 2", 4, {1, 2, 0, 1, 0, 3, 1, 0, 2, 0, 1, 1, 0, 1, 0, 2}, 0.0f, 1e-4f},
        {"one tap: the source comes back", 1, {2.5f}, 0.0f, 1e-4f},
        {"zeros in the source, threshold 0", 5, gauss5, 0.3f, 0.0f},
        {"a threshold high enough to hold pixels", 3, outer({1, 2, 1}, {1, 2, 1}), 0.2f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane src = randomPlane(23, 17, 3, c.zeroShare);
        Plane dst(23, 17);
        ASSERT_EQ(run(src, dst, c.kernel, c.k, 4, c.threshold), StsNoErr);
        const std::vector<double> want = reference(src, c.kernel, c.k, 4, c.threshold);
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) {
                ASSERT_TRUE(std::isfinite(dst.at(x, y))) << x << "," << y;
                // The tolerance has an absolute and a relative part: 2e-5 where the expected value
                // is 0, 4e-5 where it is 1.
                ASSERT_NEAR(dst.at(x, y), want[y * src.w + x], 2e-5 + 2e-5 * std::fabs(want[y * src.w + x]))
                    << x << "," << y;
            }
        // Nothing beyond the rows is written.
        for (int y = 0; y < src.h; ++y) EXPECT_EQ(dst.at(src.w, y), -7.0f);
    }
}

TEST(DeconvLR, SharpensABlurredStepAndKeepsFlatAreas) {
    // A step blurred by the kernel itself moves back toward the step; a
    // constant plane is a fixed point.
    const std::vector<f32> kernel = outer({1, 2, 1}, {1, 2, 1});
    Plane blurred(40, 8), flat(40, 8), out(40, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x) {
            // The sharp step has 0.2 up to column 19 and 0.8 from column 20. Weights 1 2 1 over 4
            // give (0.2 + 0.4 + 0.8) / 4 = 0.35 at column 19 and (0.2 + 1.6 + 0.8) / 4 = 0.65 at
            // column 20.
            blurred.at(x, y) = x < 19 ? 0.2f : (x == 19 ? 0.35f : (x == 20 ? 0.65f : 0.8f));
            flat.at(x, y) = 0.6f;
        }
    ASSERT_EQ(run(blurred, out, kernel, 3, 10, 1e-4f), StsNoErr);
    EXPECT_LT(out.at(19, 4), blurred.at(19, 4));
    EXPECT_GT(out.at(20, 4), blurred.at(20, 4));
    EXPECT_NEAR(out.at(0, 0), 0.2f, 1e-6f);
    ASSERT_EQ(run(flat, out, kernel, 3, 10, 1e-4f), StsNoErr);
    for (int x = 0; x < 40; ++x) EXPECT_NEAR(out.at(x, 3), 0.6f, 1e-6f);
}

TEST(DeconvLR, OneAndEightThreadsGiveTheSameBits) {
    // Large enough to be spread over the threads, for both kinds of kernel.
    std::vector<f32> direct(25, 1.0f);
    // One raised value makes the first row differ from the others by more than a factor, so the
    // kernel is no product of a column and a row.
    direct[3] = 4.0f;
    const Plane src = randomPlane(200, 150, 9, 0.05f);
    for (const auto& [k, kernel] : {std::pair{5, outer({1, 4, 6, 4, 1}, {1, 4, 6, 4, 1})}, std::pair{5, direct}}) {
        Plane one(200, 150), eight(200, 150);
        {
            ThreadCountScope single(1);
            ASSERT_EQ(run(src, one, kernel, k, 2, 1e-4f), StsNoErr);
        }
        {
            ThreadCountScope many(8);
            ASSERT_EQ(run(src, eight, kernel, k, 2, 1e-4f), StsNoErr);
        }
        // Compares the whole buffers exactly, padding included, so a result that depends on how
        // rows are shared out fails here.
        EXPECT_EQ(one.v, eight.v) << (kernel == direct ? "direct" : "separable");
    }
}

TEST(DeconvLR, RefusesBeforeWriting) {
    const std::vector<f32> kernel = outer({1, 2, 1}, {1, 2, 1}), zeroSum = {1, -1, 0, 0, 0, 0, 0, 0, 0};
    // Starts from a non-null value, so the null check below proves that a refused init clears the
    // pointer.
    DeconvLRState* state = reinterpret_cast<DeconvLRState*>(&state);
    EXPECT_EQ(deconvLRInit(&state, nullptr, 3, {8, 8}, 0.0f), StsNullPtrErr);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(deconvLRInit(nullptr, kernel.data(), 3, {8, 8}, 0.0f), StsNullPtrErr);
    EXPECT_EQ(deconvLRInit(&state, kernel.data(), 0, {8, 8}, 0.0f), StsSizeErr);
    EXPECT_EQ(deconvLRInit(&state, kernel.data(), 3, {0, 8}, 0.0f), StsSizeErr);
    EXPECT_EQ(deconvLRInit(&state, zeroSum.data(), 3, {8, 8}, 0.0f), StsBadArg);
    EXPECT_EQ(deconvLRInit(&state, kernel.data(), 3, {8, 8}, -1.0f), StsBadArg);
    EXPECT_EQ(deconvLRInit(&state, kernel.data(), 3, {8, 8}, std::numeric_limits<f32>::quiet_NaN()), StsBadArg);
    EXPECT_EQ(state, nullptr);

    ASSERT_EQ(deconvLRInit(&state, kernel.data(), 3, {8, 8}, 0.0f), StsNoErr);
    // One column wider than the 8x8 state, so the first call below is refused for its size, while
    // the {8, 8} calls still fit inside the buffers.
    const Plane src = randomPlane(9, 8, 1);
    Plane dst(9, 8);
    EXPECT_EQ(deconvLR(src.v.data(), src.step(), dst.v.data(), dst.step(), {9, 8}, 3, state), StsSizeErr);
    EXPECT_EQ(deconvLR(src.v.data(), src.step(), dst.v.data(), dst.step(), {8, 8}, 0, state), StsBadArg);
    EXPECT_EQ(deconvLR(src.v.data(), src.step(), dst.v.data(), dst.step(), {8, 8}, 3, nullptr), StsNullPtrErr);
    Plane same = randomPlane(9, 8, 1);
    // The destination starts one float after the source, so the two regions overlap without being
    // the same.
    EXPECT_EQ(deconvLR(same.v.data(), same.step(), same.v.data() + 1, same.step(), {8, 8}, 3, state), StsBadArg);
    for (f32 v : dst.v) EXPECT_EQ(v, -7.0f);
    EXPECT_EQ(same.v, src.v);
    deconvLRFree(state);
    deconvLRFree(nullptr);
}

}  // namespace
