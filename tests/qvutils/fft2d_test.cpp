// The two-dimensional complex FFT on image rows: its direction and scaling
// against a direct sum, rows with padded steps, and the round trip.
#include "qvutils/fft2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "prim/memory.h"

namespace {

using Complex = std::complex<float>;

// Rows of `width` complex samples, `step` bytes apart, from the image
// allocator (32-byte aligned rows).
struct Rows {
    Rows(int width, int height, int padSamples) : width(width), height(height) {
        data = static_cast<Complex*>(
            prim::imageAllocBytes(static_cast<std::int64_t>(width + padSamples) * sizeof(Complex), height, &step));
    }
    ~Rows() { prim::imageFree(data); }
    Complex& at(int x, int y) { return reinterpret_cast<Complex*>(reinterpret_cast<char*>(data) + y * step)[x]; }
    int width, height, step = 0;
    Complex* data;
};

class EstimatePlans : public ::testing::Test {
protected:
    void SetUp() override { qv::setFftwPlannerFlags(FFTW_ESTIMATE); }
    void TearDown() override { qv::setFftwPlannerFlags(FFTW_PATIENT); }
};

TEST_F(EstimatePlans, ForwardIsTheDirectSumWithZeroFrequencyFirst) {
    // 8 x 4 points on rows padded beyond the row: the step must be honoured.
    const int w = 8, h = 4;
    Rows in(w, h, 12), out(w, h, 12), back(w, h, 12);
    ASSERT_GT(in.step, w * 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in.at(x, y) = Complex(static_cast<float>((x * 7 + y * 3) % 5) - 2.0f, 0.5f * x - y);
    qv::ComplexFft2D fft(3, 2, in.step);
    ASSERT_TRUE(fft);
    EXPECT_EQ(fft.width(), w);
    EXPECT_EQ(fft.height(), h);
    fft.forward(in.data, out.data);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            std::complex<double> sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double phase = -2.0 * std::numbers::pi * (double(u) * x / w + double(v) * y / h);
                    sum += std::complex<double>(in.at(x, y)) * std::polar(1.0, phase);
                }
            EXPECT_NEAR(out.at(u, v).real(), sum.real(), 1e-4) << u << "," << v;
            EXPECT_NEAR(out.at(u, v).imag(), sum.imag(), 1e-4) << u << "," << v;
        }
    // The inverse divides by the number of points.
    fft.inverse(out.data, back.data);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_NEAR(back.at(x, y).real(), in.at(x, y).real(), 1e-5);
            EXPECT_NEAR(back.at(x, y).imag(), in.at(x, y).imag(), 1e-5);
        }
}

TEST_F(EstimatePlans, RealTileComesBackWithinOneHundredThousandth) {
    const int n = 128;
    Rows tile(n, n, 0), spectrum(n, n, 0), back(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            tile.at(x, y) = Complex(static_cast<float>((x * 37 + y * 101) % 256) / 255.0f, 0.0f);
    qv::ComplexFft2D fft(7, 7, tile.step);
    ASSERT_TRUE(fft);
    fft.forward(tile.data, spectrum.data);
    fft.inverse(spectrum.data, back.data);
    double worst = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) worst = std::max(worst, double(std::abs(back.at(x, y) - tile.at(x, y))));
    EXPECT_LT(worst, 1e-5);
}

TEST_F(EstimatePlans, LayoutsWithoutAPlanAreEmpty) {
    EXPECT_FALSE(qv::ComplexFft2D(-1, 3, 64));
    EXPECT_FALSE(qv::ComplexFft2D(3, 16, 64));
    EXPECT_FALSE(qv::ComplexFft2D(3, 3, 60));  // shorter than a row of 8
    EXPECT_FALSE(qv::ComplexFft2D(3, 3, 68));  // not whole samples
    EXPECT_TRUE(qv::ComplexFft2D(0, 0, 8));
}

}  // namespace
