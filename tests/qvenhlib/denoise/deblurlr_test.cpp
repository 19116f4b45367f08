// Lucy-Richardson deblurring: the sigma rules, the kernels, the kept
// border, what the object holds afterwards, the copy where it cannot
// deblur, and that more iterations bring a blurred edge closer to the sharp
// one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "denoise_support.h"
#include "qvenhlib/denoise/deblurlr.h"
#include "qvutils/gauss.h"

using namespace denoise_test;
using qv::CDeblurLR;

namespace {

// One row of the rule that derives everything from sigma. Iterations follow the kernel, five per
// tap of radius: kernel 7 has radius 3 and takes 15. The border changes at sigmas of its own, so
// 0.62 and 0.65 share a kernel but keep 4 and 5 pixels.
struct SigmaRow {
    float sigma;
    int kernel, iterations, border;
};

// The float nearest 0.6 lies above 0.6, those nearest 0.9 and 1.4 below.
const SigmaRow kSigmaTable[] = {
    {0.0101f, 3, 5, 4}, {0.5f, 3, 5, 4},  {0.6f, 5, 10, 4},  {0.62f, 5, 10, 4}, {0.65f, 5, 10, 5},
    {0.9f, 5, 10, 5},   {0.95f, 7, 15, 5}, {1.0f, 7, 15, 6}, {1.4f, 7, 15, 6},  {1.45f, 9, 20, 6},
    {1.5f, 9, 20, 8},   {3.0f, 9, 20, 8},
};

TEST(CDeblurLR, SigmaPicksKernelIterationsAndBorder) {
    for (const SigmaRow& row : kSigmaTable) {
        CDeblurLR d;
        // Zero iterations asks for the count that belongs to the sigma, and a negative threshold
        // keeps the stored one.
        ASSERT_EQ(d.Setup(0, row.sigma, -1.0f), 0) << row.sigma;
        EXPECT_EQ(d.kernelSize, row.kernel) << row.sigma;
        EXPECT_EQ(d.iterations, row.iterations) << row.sigma;
        EXPECT_EQ(CDeblurLR::borderWidthFor(row.sigma), row.border) << row.sigma;
        EXPECT_EQ(d.sigma, row.sigma);
        EXPECT_EQ(d.calIterations(row.sigma), row.iterations);
    }
}

TEST(CDeblurLR, KernelsSumToOneAndAreSymmetric) {
    for (const SigmaRow& row : kSigmaTable) {
        CDeblurLR d;
        // Builds the kernel without Setup, which shows that this call alone sets kernelSize and
        // allocates the weights.
        d.calGaussKernal(row.sigma);
        const int k = d.kernelSize;
        ASSERT_EQ(k, row.kernel);
        ASSERT_NE(d.kernel, nullptr);
        double sum = 0;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                const float v = d.kernel[j * k + i];
                sum += v;
                // Compared exactly: transposed and mirrored taps must be the same float, not just
                // close.
                EXPECT_EQ(v, d.kernel[i * k + j]);
                EXPECT_EQ(v, d.kernel[(k - 1 - j) * k + i]);
                EXPECT_EQ(v, d.kernel[j * k + (k - 1 - i)]);
            }
        EXPECT_NEAR(sum, 1.0, 1e-6) << row.sigma;
        // Largest at the centre, falling as the Gaussian of that sigma.
        const int h = k / 2;
        // Normalisation cancels in the ratio of two taps, which leaves the bare Gaussian one pixel
        // off centre: exp(-0.5) = 0.607 for sigma 1. This catches a kernel that sums to 1 but was
        // built with another sigma.
        EXPECT_NEAR(d.kernel[h * k + h + 1] / d.kernel[h * k + h], std::exp(-0.5 / (row.sigma * row.sigma)), 1e-5);
    }
}

TEST(CDeblurLR, SetupKeepsOrReplacesIterationsAndThreshold) {
    CDeblurLR d;
    EXPECT_EQ(d.kernelSize, 0);
    EXPECT_EQ(d.iterations, 20);
    EXPECT_EQ(d.threshold, 0.0001f);

    ASSERT_EQ(d.Setup(0, 1.2f, -1.0f), 0);
    EXPECT_EQ(d.kernelSize, 7);
    EXPECT_EQ(d.iterations, 15);
    EXPECT_EQ(d.threshold, 0.0001f);

    ASSERT_EQ(d.Setup(12, 1.2f, 0.0f), 0);  // a second Setup replaces the kernel
    EXPECT_EQ(d.iterations, 12);
    // Zero is a real threshold and replaces the stored one; only negative values mean "keep".
    EXPECT_EQ(d.threshold, 0.0f);

    // Refusals change nothing.
    for (float sigma : {0.01f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // The count and threshold passed here differ from those held, so a refusal that came after
        // a partial update would be seen. The limit is exclusive: 0.01 is refused, while 0.0101 is
        // accepted in the table above. NaN is refused as well.
        EXPECT_EQ(d.Setup(5, sigma, 0.5f), 4) << sigma;
        EXPECT_EQ(d.iterations, 12);
        EXPECT_EQ(d.threshold, 0.0f);
        EXPECT_EQ(d.kernelSize, 7);
        EXPECT_EQ(d.sigma, 1.2f);
    }

    // Iterations and threshold outlive deblur; a later Setup without them
    // takes the sigma rule's count and keeps the threshold.
    ASSERT_EQ(d.Setup(3, 1.2f, 0.25f), 0);
    PlanePtr src = randomPlane(20, 20, 1), dst = randomPlane(20, 20, 2);
    EXPECT_EQ(d.deblur(*src, *dst), 0);
    // deblur has dropped the kernel, so a new Setup is needed before another run. Sigma 0.7
    // selects kernel 5 and with it 10 iterations.
    ASSERT_EQ(d.Setup(0, 0.7f, -1.0f), 0);
    EXPECT_EQ(d.iterations, 10);
    EXPECT_EQ(d.threshold, 0.25f);
}

TEST(CDeblurLR, DeblurKeepsTheBorderAndLeavesTheObjectEmpty) {
    // Cells of 3 x 4 pixels alternating between 0.3 and 0.8 put edges close to every border width
    // tried, so deblurring has something to change right where the kept band ends.
    const PlanePtr src = makePlane(41, 33, [](int x, int y) { return 0.3f + 0.5f * ((x / 3 + y / 4) % 2); });
    for (float sigma : {0.62f, 0.65f, 1.0f, 1.5f}) {
        SCOPED_TRACE(sigma);
        const int b = CDeblurLR::borderWidthFor(sigma);
        CDeblurLR d;
        ASSERT_EQ(d.Setup(10, sigma, -1.0f), 0);
        // -1 does not occur in the source, so a pixel deblur failed to write fails either check
        // below.
        PlanePtr dst = makePlane(41, 33, [](int, int) { return -1.0f; });
        EXPECT_EQ(d.deblur(*src, *dst), 0);
        // The kernel and working state are given up by the run itself, so each deblur needs its
        // own Setup.
        EXPECT_EQ(d.kernel, nullptr);
        EXPECT_EQ(d.state, nullptr);
        EXPECT_EQ(d.kernelSize, 0);
        int changedJustInside = 0;
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 41; ++x) {
                const float s = src->row(y)[x], v = dst->row(y)[x];
                const bool band = x < b || y < b || x >= 41 - b || y >= 33 - b;
                if (band) EXPECT_EQ(v, s) << x << "," << y;
                else EXPECT_TRUE(std::isfinite(v) && v > 0.0f) << x << "," << y;
                // The first ring of pixels inside the band; 40 - b is the last column before the
                // right-hand band. Equality inside the band shows it is at least b wide, and a
                // change on this ring shows it is no wider.
                const bool ring = !band && (x == b || y == b || x == 40 - b || y == 32 - b);
                changedJustInside += ring && v != s;
            }
        EXPECT_GT(changedJustInside, 0) << "the kept band is exactly " << b << " wide";
    }
}

// RMS distance to the sharp edge over the pixels at least 10 from the border.
double interiorError(const Plane& p, const Plane& sharp) {
    // The margin of 10 exceeds the widest kept border, 8, so untouched border pixels do not dilute
    // the error. Planes must be more than 20 pixels each way, or n stays 0.
    double sum = 0;
    int n = 0;
    for (int y = 10; y < p.height - 10; ++y)
        for (int x = 10; x < p.width - 10; ++x) {
            const double d = p.row(y)[x] - sharp.row(y)[x];
            sum += d * d;
            ++n;
        }
    return std::sqrt(sum / n);
}

TEST(CDeblurLR, MoreIterationsBringABlurredEdgeCloserToTheSharpOne) {
    // A slanted edge and a thin line, blurred by an exact Gaussian of sigma
    // 1.2 (17 taps, edges replicated).
    const int W = 64, H = 48;
    // Doubling x makes the edge move one column every two rows: in row 20 the first bright pixel
    // is x = 36, as 2 * 35 + 20 is not above 90. The line in rows 30 and 31 adds detail in the
    // other direction.
    const PlanePtr sharp = makePlane(W, H, [](int x, int y) {
        return (2 * x + y > 90 ? 0.8f : 0.2f) + (y == 30 || y == 31 ? 0.15f : 0.0f);
    });
    float taps[17];
    qv::computeGaussFilter(taps, 17, 1.2f);
    // Blurs along one axis per call. A 2-D Gaussian is separable, so a pass along the rows
    // followed by one down the columns gives the full blur. Clamping the index repeats the edge
    // pixel, which keeps the taps' sum intact at the borders.
    const auto blur1 = [&](const Plane& in, bool rows) {
        return makePlane(W, H, [&](int x, int y) {
            float s = 0;
            for (int t = 0; t < 17; ++t) {
                const int xs = rows ? std::clamp(x + t - 8, 0, W - 1) : x, ys = rows ? y : std::clamp(y + t - 8, 0, H - 1);
                s += taps[t] * in.row(ys)[xs];
            }
            return s;
        });
    };
    const PlanePtr blurred = blur1(*blur1(*sharp, true), false);
    // Starts from the blurred input's error, so 5 iterations must already beat doing nothing, and
    // each later count must beat the one before it.
    double previous = interiorError(*blurred, *sharp);
    for (int iterations : {5, 10, 20}) {
        CDeblurLR d;
        ASSERT_EQ(d.Setup(iterations, 1.2f, -1.0f), 0);
        // Random content in the output, so pixels left unwritten would raise the error.
        PlanePtr out = randomPlane(W, H, 5);
        d.deblur(*blurred, *out);
        const double error = interiorError(*out, *sharp);
        EXPECT_LT(error, previous) << iterations << " iterations";
        previous = error;
    }
}

TEST(CDeblurLR, CopiesTheSourceWhereItCannotDeblur) {
    const PlanePtr src = randomPlane(30, 20, 3);
    struct Case {
        const char* what;
        float sigma;  // 0: no Setup
        int w, h;
    };
    // Each row blocks deblurring for a different reason: no kernel at all, 5 columns against a
    // border of 6, and 8 rows against a kernel of 9.
    const Case cases[] = {
        {"no Setup", 0.0f, 30, 20},
        {"narrower than the border (6)", 1.2f, 5, 20},
        {"lower than the kernel (9)", 1.6f, 30, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlanePtr part = makePlane(c.w, c.h, [&](int x, int y) { return src->row(y)[x]; });
        CDeblurLR d;
        if (c.sigma > 0) {
            ASSERT_EQ(d.Setup(10, c.sigma, -1.0f), 0);
        }
        PlanePtr dst = makePlane(c.w, c.h, [](int, int) { return -1.0f; });
        // Returns 0 here as well, so the result code does not tell a copy from a deblurred plane.
        EXPECT_EQ(d.deblur(*part, *dst), 0);
        EXPECT_EQ(samples(*dst), samples(*part));
        EXPECT_EQ(d.kernel, nullptr);
    }
    // A destination smaller than the source receives what fits.
    CDeblurLR d;
    ASSERT_EQ(d.Setup(10, 1.2f, -1.0f), 0);
    // Same height but ten columns narrower than the source; rows must be cut at the destination's
    // width, not the source's.
    PlanePtr small = makePlane(20, 20, [](int, int) { return -1.0f; });
    d.deblur(*src, *small);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(small->row(y)[x], src->row(y)[x]);
}

TEST(CDeblurLR, ThresholdZeroNeverDividesByZero) {
    // Dark regions blur to exactly 0: the deconvolution keeps them and the
    // result stays finite everywhere.
    const PlanePtr src = makePlane(40, 40, [](int x, int y) { return (x > 12 && x < 28 && y > 12 && y < 28) ? 0.9f : 0.0f; });
    CDeblurLR d;
    // Threshold 0 takes away the floor that would otherwise keep tiny values out of the division.
    // A 0 / 0 would give NaN, which the isfinite loop catches.
    ASSERT_EQ(d.Setup(20, 1.0f, 0.0f), 0);
    PlanePtr dst = randomPlane(40, 40, 1);
    d.deblur(*src, *dst);
    for (float v : samples(*dst)) ASSERT_TRUE(std::isfinite(v));
    // x = 3 here and y = 2 below lie within the border of 6 kept for sigma 1, so both are the
    // source's zero carried over. The pixel at (20, 20) is seven from the nearest dark one, beyond
    // the kernel's radius of 3, and should hold its 0.9 closely.
    EXPECT_EQ(dst->row(20)[3], 0.0f);
    EXPECT_EQ(dst->row(2)[20], 0.0f);
    EXPECT_GT(dst->row(20)[20], 0.8f);
}

TEST(SplitGaussDetail, LeavesTheBaseInTheSourceAndTheRestInTheDetail) {
    const PlanePtr original = randomPlane(50, 40, 4);
    PlanePtr source = copyOf(*original), detail = randomPlane(50, 40, 9), expected = copyOf(*original);
    // The expected base is the same filter run on a copy. It needs its own plane because
    // splitGaussDetail overwrites its source with the base.
    qv::guassFilter(expected.get(), 2.0f, 2.0f);
    EXPECT_EQ(qv::splitGaussDetail(nullptr, *source, *detail), 1);
    EXPECT_EQ(samples(*source), samples(*expected));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            EXPECT_EQ(detail->row(y)[x], original->row(y)[x] - expected->row(y)[x]) << x << "," << y;
}

}  // namespace
