// The two oriented kernel banks against the properties they promise: the
// symmetries, sums and energies of the stored tables, and the spectra of the
// even/odd pairs (the spectrum of an 81-tap kernel is sampled directly; on
// the 64 x 64 grid that is a zero-padded 64 x 64 FFT).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <vector>

#include "zazor/zdwl_1s.h"

using namespace zazor;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct BankFigures {
    const char* name;
    const float* table;
    int side;
    int orientations;
    std::vector<double> evenSums;
    double evenSquaresLow, evenSquaresHigh, oddSquaresLow, oddSquaresHigh;
    double atZero;           // response of the even sum at zero frequency
    double unitAt;           // cycles per pixel where a pair's magnitude is about 1
    double atNyquist;        // its magnitude at 0.5 cycles per pixel
    double halfPowerDegrees; // where the magnitude at 0.3 cycles per pixel halves
    double halfPowerTolerance;
};

const BankFigures kBanks[] = {
    {"7x7", zdwlKernels7x7, 7, 4, {0.239895, 0.275614, 0.238585, 0.275267}, 0.0812, 0.0823, 0.0805, 0.0821, 1.03,
     0.1, 0.57, 32.0, 3.5},
    {"9x9", zdwlKernels9x9, 9, 8,
     {0.073191, 0.115060, 0.174837, 0.115247, 0.073849, 0.115247, 0.174839, 0.115247}, 0.0396, 0.0406, 0.0389,
     0.0404, 0.96, 0.15, 0.50, 18.0, 2.0},
};

void PrintTo(const BankFigures& bank, std::ostream* os) { *os << bank.name; }

class Bank : public ::testing::TestWithParam<BankFigures> {
protected:
    const BankFigures& bank() const { return GetParam(); }
    int n() const { return bank().side; }
    int h() const { return bank().side / 2; }
    // Tap (x, y) of kernel k, x to the right and y up from the centre.
    double tap(int k, int x, int y) const {
        return bank().table[k * n() * n() + (h() - y) * n() + (h() + x)];
    }
    double row(int k, int r, int c) const { return bank().table[k * n() * n() + r * n() + c]; }
    // The spectrum of the complex kernel even + i odd of orientation o (or
    // of the even kernels' sum for o < 0) at (fx, fy) cycles per pixel.
    std::complex<double> spectrum(int o, double fx, double fy) const {
        std::complex<double> sum = 0;
        for (int y = -h(); y <= h(); ++y)
            for (int x = -h(); x <= h(); ++x) {
                std::complex<double> k;
                if (o < 0) {
                    for (int p = 0; p < bank().orientations; ++p) k += tap(2 * p, x, y);
                } else {
                    k = {tap(2 * o, x, y), tap(2 * o + 1, x, y)};
                }
                sum += k * std::polar(1.0, -2 * kPi * (fx * x + fy * y));
            }
        return sum;
    }
    double along(int o, double rho) const {
        const double a = o * kPi / bank().orientations;
        return std::abs(spectrum(o, rho * std::cos(a), rho * std::sin(a)));
    }
};

TEST_P(Bank, KernelsAreExactlySymmetricWithTheListedSumsAndEnergies) {
    for (int o = 0; o < bank().orientations; ++o) {
        SCOPED_TRACE(o);
        double evenSum = 0, oddSum = 0, evenSquares = 0, oddSquares = 0;
        for (int y = -h(); y <= h(); ++y)
            for (int x = -h(); x <= h(); ++x) {
                EXPECT_EQ(tap(2 * o, x, y), tap(2 * o, -x, -y));
                EXPECT_EQ(tap(2 * o + 1, x, y), -tap(2 * o + 1, -x, -y));
                evenSum += tap(2 * o, x, y);
                oddSum += tap(2 * o + 1, x, y);
                evenSquares += tap(2 * o, x, y) * tap(2 * o, x, y);
                oddSquares += tap(2 * o + 1, x, y) * tap(2 * o + 1, x, y);
            }
        EXPECT_NEAR(oddSum, 0.0, 1e-12);
        EXPECT_NEAR(evenSum, bank().evenSums[o], 1e-5);
        EXPECT_GE(evenSquares, bank().evenSquaresLow - 5e-5);
        EXPECT_LE(evenSquares, bank().evenSquaresHigh + 5e-5);
        EXPECT_GE(oddSquares, bank().oddSquaresLow - 5e-5);
        EXPECT_LE(oddSquares, bank().oddSquaresHigh + 5e-5);
    }
}

// Transposing turns orientation o into n/2 - o, the left-right mirror into
// n - o; the odd kernels follow up to their sign, and the odd kernel of n/2
// is exactly the negated transpose of the odd kernel of 0.
TEST_P(Bank, TransposesAndMirrorsMapOrientationsOntoEachOther) {
    const int count = bank().orientations, size = n();
    auto worst = [&](int a, int b, bool transposed, double sign) {
        double d = 0;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                const double mapped = transposed ? row(b, c, r) : row(b, r, size - 1 - c);
                d = std::max(d, std::abs(row(a, r, c) - sign * mapped));
            }
        return d;
    };
    for (int o = 0; o < count; ++o) {
        SCOPED_TRACE(o);
        const int t = ((count / 2 - o) % count + count) % count, m = (count - o) % count;
        EXPECT_LE(worst(2 * t, 2 * o, true, 1), 3e-4);
        EXPECT_LE(worst(2 * m, 2 * o, false, 1), 3e-4);
        EXPECT_LE(std::min(worst(2 * t + 1, 2 * o + 1, true, 1), worst(2 * t + 1, 2 * o + 1, true, -1)), 3e-4);
        EXPECT_LE(std::min(worst(2 * m + 1, 2 * o + 1, false, 1), worst(2 * m + 1, 2 * o + 1, false, -1)), 3e-4);
    }
    EXPECT_EQ(worst(count + 1, 1, true, -1), 0.0);
}

// The even kernels sum to nearly a unit impulse: the same centre, axial and
// diagonal taps in both banks, and a flat response along the axes.
TEST_P(Bank, EvenKernelsSumToAnIsotropicUnitLowPass) {
    auto total = [&](int x, int y) {
        double s = 0;
        for (int o = 0; o < bank().orientations; ++o) s += tap(2 * o, x, y);
        return s;
    };
    EXPECT_NEAR(total(0, 0), 0.766, 0.003);
    for (auto [x, y] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) EXPECT_NEAR(total(x, y), 0.144, 0.003);
    for (auto [x, y] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) EXPECT_NEAR(total(x, y), -0.063, 0.003);
    EXPECT_NEAR(spectrum(-1, 0, 0).real(), bank().atZero, 0.005);
    for (double rho = 0.0; rho <= 0.4; rho += 0.025) {
        SCOPED_TRACE(rho);
        for (const auto& [fx, fy] : {std::pair{rho, 0.0}, {0.0, rho}}) {
            EXPECT_GE(spectrum(-1, fx, fy).real(), 0.92);
            EXPECT_LE(spectrum(-1, fx, fy).real(), 1.08);
        }
    }
}

// Each pair passes the side of the spectrum its orientation points to and
// stops the other (away from zero frequency, where the magnitude is the
// kernel sum, and from the Nyquist band, which both sides share).
TEST_P(Bank, PairsAreQuadraturePairsWithTheStatedPassBand) {
    for (int o = 0; o < bank().orientations; ++o) {
        SCOPED_TRACE(o);
        const double a = o * kPi / bank().orientations, ux = std::cos(a), uy = std::sin(a);
        double stop = 0;
        for (int j = -32; j < 32; ++j)
            for (int i = -32; i < 32; ++i) {
                const double fx = i / 64.0, fy = j / 64.0, rho = std::hypot(fx, fy);
                if (fx * ux + fy * uy < 0 && rho >= 0.1 && rho <= 0.45)
                    stop = std::max(stop, std::abs(spectrum(o, fx, fy)));
            }
        EXPECT_LT(stop, 0.15);

        EXPECT_NEAR(along(o, 0.0), bank().evenSums[o], 1e-5);
        EXPECT_NEAR(along(o, bank().unitAt), 1.0, 0.1);
        double peak = 0, peakAt = 0;
        for (double rho = 0.2; rho <= 0.5; rho += 0.005)
            if (along(o, rho) > peak) peak = along(o, rho), peakAt = rho;
        EXPECT_NEAR(peak, 1.38, 0.1);
        EXPECT_GE(peakAt, 0.33);
        EXPECT_LE(peakAt, 0.42);
        EXPECT_NEAR(along(o, 0.45), 1.0, 0.1);
        EXPECT_NEAR(along(o, 0.5), bank().atNyquist, 0.1);

        const double centre = along(o, 0.3);
        for (double side : {1.0, -1.0}) {
            double degrees = 0;
            while (degrees < 90) {
                const double b = a + side * degrees * kPi / 180;
                if (std::abs(spectrum(o, 0.3 * std::cos(b), 0.3 * std::sin(b))) < centre / 2) break;
                degrees += 0.25;
            }
            EXPECT_NEAR(degrees, bank().halfPowerDegrees, bank().halfPowerTolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Banks, Bank, ::testing::ValuesIn(kBanks),
                         [](const auto& info) { return std::string("Bank") + (info.param.side == 7 ? "7" : "9"); });

// The 9 x 9 bank keeps the values it was built around: orientation 0's
// centre column and row (even) and centre row and column left of centre
// (odd).
TEST(Bank9x9, KeepsOrientationZerosGivenEntries) {
    auto k = [](int kernel, int r, int c) { return zdwlKernels9x9[kernel * 81 + r * 9 + c]; };
    const float column[5] = {0.021088f, 0.035052f, 0.057749f, 0.082806f, 0.094291f};
    const float row[5] = {-0.006989f, 0.003420f, -0.009100f, -0.032475f, 0.094291f};
    const float oddRow[5] = {0.011744f, -0.017989f, 0.030146f, -0.064790f, 0.0f};
    const float oddLeft[5] = {-0.015836f, -0.025846f, -0.041032f, -0.057356f, -0.064790f};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(k(0, i, 4), column[i]);
        EXPECT_EQ(k(0, 8 - i, 4), column[i]);
        EXPECT_EQ(k(0, 4, i), row[i]);
        EXPECT_EQ(k(0, 4, 8 - i), row[i]);
        EXPECT_EQ(k(1, 4, i), oddRow[i]);
        EXPECT_EQ(k(1, 4, 8 - i), -oddRow[i]);
        EXPECT_EQ(k(1, i, 3), oddLeft[i]);
        EXPECT_EQ(k(1, 8 - i, 3), oddLeft[i]);
        EXPECT_EQ(k(1, i, 4), 0.0f);
    }
}

}  // namespace
