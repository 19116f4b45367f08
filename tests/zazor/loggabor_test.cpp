// The log-Gabor filter bank: its filters, the split of the input, the tiled
// filtering, the statistics and thresholds, threads.
#include "prim/parallel.h"
#include "zazor/loggabor.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "planes.h"
#include "qvutils/fft2d.h"
#include "qvutils/fftwplan.h"
#include "zazor/spectrum.h"

using namespace zazor;

namespace {

// Quick plans for the whole program.
class EstimatePlans : public ::testing::Environment {
public:
    void SetUp() override { qv::setFftwPlannerFlags(FFTW_ESTIMATE); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EstimatePlans);

// A clean grey picture: soft waves, a bright square, a dark disc.
float clean(int x, int y) {
    float v = 120.0f + 50.0f * std::sin(x / 9.0f) * std::cos(y / 13.0f);
    if (x % 97 > 40 && x % 97 < 70 && y % 83 > 20 && y % 83 < 50) v += 60.0f;
    if ((x - 150) * (x - 150) + (y - 90) * (y - 90) < 900) v -= 70.0f;
    return v;
}

// Gaussian noise of sigma 10 from a fixed generator (Box-Muller).
float gaussianNoise(int x, int y) {
    const double u1 = (noise(x, y, 11, 0, 1 << 20) + 1.0) / ((1 << 20) + 2.0);
    const double u2 = noise(x, y, 12, 0, 1 << 20) / double(1 << 20);
    return static_cast<float>(10.0 * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2));
}

unsigned char toByte(float v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); }

void picture(ImageBuf<unsigned char>& b, int w, int h, bool noisy) {
    plane<unsigned char>(b, w, h,
                         [&](int x, int y) { return toByte(clean(x, y) + (noisy ? gaussianNoise(x, y) : 0)); });
}

// Centred frequency coordinates of a filter sample stored at (col, row).
void frequencyOf(const LogGaborBank& bank, int col, int row, double* x, double* y) {
    const int k = (col + bank.cols / 2) % bank.cols, i = (row + bank.rows / 2) % bank.rows;
    *x = 2.0 * k / bank.cols - 1.0;
    *y = 2.0 * i / bank.rows - 1.0;
}

TEST(LogGaborFilters, OrientationsSpanHalfACircle) {
    for (int n : {4, 12}) {
        LogGaborBank bank(n);
        ASSERT_EQ(bank.nOrient, n);
        for (int l = 0; l < n; ++l) {
            const ImageBuf<float>& f = *bank.filters[1 * n + l];  // wavelength 5.5
            int bestCol = 0, bestRow = 0;
            for (int r = 0; r < bank.rows; ++r)
                for (int c = 0; c < bank.cols; ++c)
                    if (at(f, c, r) > at(f, bestCol, bestRow)) bestCol = c, bestRow = r;
            double x, y;
            frequencyOf(bank, bestCol, bestRow, &x, &y);
            const double degrees = std::atan2(-y, x) * 180.0 / std::numbers::pi;
            EXPECT_NEAR(degrees, l * 180.0 / n, 3.0) << n << " orientations, filter " << l;
        }
    }
    // Counts outside 4..12 are limited to them.
    EXPECT_EQ(LogGaborBank(3).nOrient, 4);
    EXPECT_EQ(LogGaborBank(13).filters.size(), 4u * 12u);
}

TEST(LogGaborFilters, ScalesPeakAtTwiceTheInverseWavelength) {
    // Along orientation 0 (the positive horizontal frequencies, stored in
    // row 0): wavelengths 2, 5.5, 15.125, 41.59375 peak at 2 / wavelength
    // of the half sampling rate, column 64 * 2 / wavelength.
    LogGaborBank bank(6);
    const double wavelengths[4] = {2.0, 5.5, 15.125, 41.59375};
    for (int s = 0; s < 4; ++s) {
        const ImageBuf<float>& f = *bank.filters[s * 6];
        int best = 1;
        for (int c = 1; c < 64; ++c)
            if (at(f, c, 0) > at(f, best, 0)) best = c;
        EXPECT_NEAR(best, std::min(63.0, 64 * 2 / wavelengths[s]), 1.0) << "scale " << s;
        for (int l = 0; l < 6; ++l) EXPECT_EQ(at(*bank.filters[s * 6 + l], 0, 0), 0.0f) << "no zero frequency";
    }
    // The sums of the coarse scales.
    for (int r = 0; r < 128; r += 7)
        for (int c = 0; c < 128; c += 5) {
            double coarse = 0, coarsest = 0;
            for (int l = 0; l < 6; ++l) {
                coarse += at(*bank.filters[2 * 6 + l], c, r) + at(*bank.filters[3 * 6 + l], c, r);
                coarsest += at(*bank.filters[3 * 6 + l], c, r);
            }
            EXPECT_NEAR(at(*bank.sumCoarse, c, r), coarse, 1e-5);
            EXPECT_NEAR(at(*bank.sumCoarsest, c, r), coarsest, 1e-5);
        }
}

TEST(LogGaborPrepare, SplitsThePaddedInputIntoLowAndHighParts) {
    ImageBuf<unsigned char> input;
    picture(input, 70, 50, true);
    for (int mode : {1, 2, 3, 4, 6, 8, 0}) {
        LogGaborBank bank(4);
        bank.lowPassMode = mode;
        bank.prepare(input);
        ASSERT_EQ(bank.padLow->size, ImageSize(102, 82));
        ASSERT_EQ(bank.output->size, ImageSize(70, 50));
        // Low plus high is the padded input: the input 16 pixels in, its
        // edges repeated outwards.
        int wrong = 0;
        for (int y = 0; y < 82; ++y)
            for (int x = 0; x < 102; ++x) {
                const int sx = std::clamp(x - 16, 0, 69), sy = std::clamp(y - 16, 0, 49);
                wrong += std::fabs(at(*bank.padLow, x, y) + at(*bank.padHigh, x, y) - at(input, sx, sy)) > 1e-3f;
            }
        EXPECT_EQ(wrong, 0) << "mode " << mode;
        // The low-pass reaches `frame` pixels in; outside, the high part is
        // 0, not whatever the plane held.
        const int frame = mode >= 1 && mode <= 3 ? mode + 1 : 8;
        for (int x = 0; x < 102; ++x) EXPECT_EQ(at(*bank.padHigh, x, frame - 1), 0.0f) << mode;
        EXPECT_NE(at(*bank.padHigh, 40, 40), 0.0f) << "noise in the high part";
    }
}

TEST(LogGaborPrepare, PreFiltersRemoveALoneBrightPixel) {
    ImageBuf<unsigned char> input;
    plane<unsigned char>(input, 40, 40,
                         [](int x, int y) { return static_cast<unsigned char>(x == 20 && y == 20 ? 250 : 30); });
    for (int preFilter : {0, 1, 2}) {
        LogGaborBank bank(4);
        bank.preFilter = preFilter;
        bank.prepare(input);
        const float padded = at(*bank.padLow, 36, 36) + at(*bank.padHigh, 36, 36);
        EXPECT_FLOAT_EQ(padded, preFilter ? 30.0f : 250.0f) << preFilter;
    }
}

// Default weights: output = low part + sum of the real responses of all
// filters, tile by tile. One tile written out with the bank's own filters
// and transform: its source 30 pixels up and left of the block (columns and
// rows limited to the padded ones before width - 15 and height - 15), the
// tapered frame, the block of the middle.
void expectTileMatches(LogGaborBank& bank, int x0, int y0, int blockW, int blockH) {
    const int pw = bank.padHigh->size.width, ph = bank.padHigh->size.height;
    ImageBuf<float> tile;
    tile.alloc(128, 128);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c)
            at(tile, c, r) =
                at(*bank.padHigh, std::clamp(x0 - 14 + c, 0, pw - 16), std::clamp(y0 - 14 + r, 0, ph - 16));
    const ImageSize size(128, 128);
    const ImageRect inner(16, 16, 96, 96);
    taperTable_32f(tile.data, tile.step, &size, &inner, 16);
    ImageBuf<Complex32f> packed, spectrum;
    packed.alloc(128, 128);
    spectrum.alloc(128, 128);
    realToComplex_32f(tile.data, tile.step, packed.data, packed.step, size);
    qv::ComplexFft2D fft(7, 7, packed.step);
    fft.forward(packed.data, spectrum.data);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) {
            double sum = 0;
            for (const auto& f : bank.filters) sum += at(*f, c, r);
            at(spectrum, c, r).re *= static_cast<float>(sum);
            at(spectrum, c, r).im *= static_cast<float>(sum);
        }
    fft.inverse(spectrum.data, packed.data);
    double worst = 0;
    for (int y = 0; y < blockH; ++y)
        for (int x = 0; x < blockW; ++x) {
            const double expected = at(packed, 30 + x, 30 + y).re + at(*bank.padLow, 16 + x0 + x, 16 + y0 + y);
            worst = std::max(worst, std::fabs(expected - at(*bank.output, x0 + x, y0 + y)));
        }
    EXPECT_LT(worst, 2e-3) << "tile at " << x0 << "," << y0;
}

TEST(LogGaborFilterImage, DefaultWeightsSumEveryResponseTileByTile) {
    // 300 x 200: 5 x 3 tiles of 68, the last column 28 wide, the last row
    // 64 high.
    ImageBuf<unsigned char> input;
    picture(input, 300, 200, true);
    LogGaborBank bank(6);
    bank.prepare(input);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) at(*bank.output, x, y) = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(bank.filterImage(), 1);
    int unwritten = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) unwritten += std::isnan(at(*bank.output, x, y));
    EXPECT_EQ(unwritten, 0);
    expectTileMatches(bank, 0, 0, 68, 68);
    expectTileMatches(bank, 136, 68, 68, 68);
    expectTileMatches(bank, 272, 136, 28, 64);
    // The filters pass most of the high part: the output follows the input.
    double error = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) error += std::fabs(at(*bank.output, x, y) - at(input, x, y));
    EXPECT_LT(error / (300 * 200), 6.0);
}

TEST(LogGaborFilterImage, ShrinksWeakResponsesAndKeepsStrongOnes) {
    // A threshold far above every response leaves the lower bound's share
    // of the high part; with the bounds at 0 only the low part remains.
    ImageBuf<unsigned char> input;
    picture(input, 130, 90, true);
    LogGaborBank all(4), shrunk(4), none(4);
    for (LogGaborBank* bank : {&all, &shrunk, &none}) bank->prepare(input);
    for (int s = 0; s < 4; ++s) {
        shrunk.threshold[s] = none.threshold[s] = 1e6f;
        none.lower[s] = 0.0f;
    }
    for (LogGaborBank* bank : {&all, &shrunk, &none}) ASSERT_EQ(bank->filterImage(), 1);
    double worst = 0, worstNone = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 130; ++x) {
            const float low = at(*all.padLow, 16 + x, 16 + y);
            const float high = at(*all.output, x, y) - low;
            worst = std::max(worst, double(std::fabs(at(*shrunk.output, x, y) - (low + 0.1f * high))));
            worstNone = std::max(worstNone, double(std::fabs(at(*none.output, x, y) - low)));
        }
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(worstNone, 0.0);
}

TEST(LogGaborFilterImage, ScalesLeftOutOfTheShrinkingAreAddedAsTheyAre) {
    // With unit weights, scaleEnd 2 and 3 add the coarse scales through
    // their sums: the same result as shrinking all four. With the fine
    // scales shrunk to nothing, scaleEnd 2 keeps the two coarse scales, as
    // filtering only scales 2 and 3 (scaleStart 2) does.
    ImageBuf<unsigned char> input;
    picture(input, 100, 100, true);
    LogGaborBank all(4), end2(4), end3(4), coarseSum(4), coarseFilters(4);
    end2.scaleEnd = 2;
    end3.scaleEnd = 3;
    coarseSum.scaleEnd = 2;
    for (int s = 0; s < 2; ++s) coarseSum.threshold[s] = 1e6f, coarseSum.lower[s] = 0.0f;
    coarseFilters.scaleStart = 2;
    for (LogGaborBank* bank : {&all, &end2, &end3, &coarseSum, &coarseFilters}) {
        bank->prepare(input);
        ASSERT_EQ(bank->filterImage(), 1);
    }
    auto worst = [](const LogGaborBank& a, const LogGaborBank& b) {
        double d = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) d = std::max(d, double(std::fabs(at(*a.output, x, y) - at(*b.output, x, y))));
        return d;
    };
    EXPECT_LT(worst(end2, all), 2e-3);
    EXPECT_LT(worst(end3, all), 2e-3);
    EXPECT_LT(worst(coarseSum, coarseFilters), 2e-3);
    EXPECT_GT(worst(coarseSum, all), 1.0) << "the fine scales do carry detail";
}

TEST(LogGaborStatistics, TilesSampledAndCounted) {
    struct Case {
        int w, h, tiles, tileW, tileH;
    };
    const Case cases[] = {
        {300, 200, 2, 128, 128},   // 2 x 1 tiles
        {1300, 130, 5, 128, 128},  // 10 columns of tiles, every second
        {60, 50, 1, 60, 50},       // one tile cut to the image
    };
    for (const Case& c : cases) {
        ImageBuf<unsigned char> input;
        picture(input, c.w, c.h, true);
        LogGaborBank bank(5);
        ASSERT_EQ(bank.estimateNoise(input), 1);
        EXPECT_EQ(bank.tileCount, c.tiles) << c.w;
        for (int s = 0; s < 4; ++s) {
            long long total = 0;
            for (int v = 0; v < 256; ++v) total += bank.histogram[s][v];
            EXPECT_EQ(total, static_cast<long long>(c.tiles) * c.tileW * c.tileH * 5) << c.w << " scale " << s;
        }
    }
}

TEST(LogGaborStatistics, SmallTilesDoNotDependOnEarlierTiles) {
    // The part of the transform's input a 60 x 50 tile leaves is 0, not
    // what an earlier, larger image left there.
    ImageBuf<unsigned char> small, large;
    picture(small, 60, 50, true);
    picture(large, 256, 256, true);
    LogGaborBank fresh(4), used(4);
    used.estimateNoise(large);
    used.estimateNoise(small);
    fresh.estimateNoise(small);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(std::equal(fresh.histogram[s], fresh.histogram[s] + 256, used.histogram[s])) << s;
    // accumulateStatistics starts again over the image prepared last.
    EXPECT_EQ(used.accumulateStatistics(), 1);
    EXPECT_EQ(used.tileCount, 1);
    EXPECT_TRUE(std::equal(fresh.histogram[0], fresh.histogram[0] + 256, used.histogram[0]));
}

TEST(LogGaborThresholds, FirstBinThatReachesTheQuantile) {
    LogGaborBank bank(4);
    EXPECT_EQ(bank.computeThresholds(), 0) << "no tiles gathered";
    bank.threshold[1] = 7.0f;
    EXPECT_EQ(bank.computeThresholds(), 0);
    EXPECT_EQ(bank.threshold[1], 7.0f) << "thresholds kept";

    // Counts 10 in bin 2, 30 in bin 5, 60 in bin 9.
    std::vector<int> histograms[4];
    LogGaborStats stats{};
    bank.getStatistics(stats);
    for (int s = 0; s < 4; ++s) {
        histograms[s].assign(256, 0);
        histograms[s][2] = 10, histograms[s][5] = 30, histograms[s][9] = 60;
        stats.histogram[s] = histograms[s].data();
    }
    stats.tileCount = 1;
    const float quantiles[4] = {1.0f, 0.375f, 0.5f, 0.0f};
    const int bins[4] = {9, 5, 9, 0};
    for (int s = 0; s < 4; ++s) stats.quantile[s] = quantiles[s];
    ASSERT_EQ(bank.setStatistics(stats), 1);
    ASSERT_EQ(bank.computeThresholds(), 1);
    for (int s = 0; s < 4; ++s) EXPECT_FLOAT_EQ(bank.threshold[s], bins[s] / bank.multiplier[s]) << s;
    // A quantile no bin reaches gives bin 256.
    bank.quantile[0] = 1.5f;
    bank.computeThresholds();
    EXPECT_FLOAT_EQ(bank.threshold[0], 256 / 16.0f);
    EXPECT_EQ(bank.resetStatistics(), 1);
    EXPECT_EQ(bank.tileCount, 0);
    EXPECT_EQ(bank.threshold[2], 0.0f);
    EXPECT_EQ(bank.histogram[0][9], 0);
}

// Quantiles that clean sigma-10 noise: the finest scales are mostly noise.
constexpr float kQuantiles[4] = {0.9f, 0.75f, 0.3f, 0.0f};

double psnr(const ImageBuf<float>& result, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::clamp(at(result, x, y), 0.0f, 255.0f) - std::clamp(clean(x, y), 0.0f, 255.0f);
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / (w * h)));
}

TEST(LogGaborDenoise, ThresholdsLearntOnOneImageCleanAnother) {
    ImageBuf<unsigned char> noisy;
    picture(noisy, 256, 192, true);
    LogGaborBank learner(6), user(6);
    learner.setQuantiles(kQuantiles);
    ASSERT_EQ(learner.estimateNoise(noisy), 1);
    ASSERT_EQ(learner.denoise(noisy), 1);
    // The noisy picture itself as a float image, for its PSNR.
    ImageBuf<float> asFloat;
    plane<float>(asFloat, 256, 192, [&](int x, int y) { return float(at(noisy, x, y)); });
    const double before = psnr(asFloat, 256, 192), after = psnr(*learner.output, 256, 192);
    EXPECT_GT(after, before + 2.0) << before << " dB before, " << after << " after";

    // Saved and restored, the statistics give the same result in another bank.
    std::vector<int> histograms[4];
    LogGaborStats stats{};
    for (int s = 0; s < 4; ++s) {
        histograms[s].assign(256, -1);
        stats.histogram[s] = histograms[s].data();
    }
    ASSERT_EQ(learner.getStatistics(stats), 1);
    EXPECT_EQ(stats.tileCount, learner.tileCount);
    EXPECT_EQ(histograms[1][3], learner.histogram[1][3]);
    ASSERT_EQ(user.setStatistics(stats), 1);
    ASSERT_EQ(user.denoise(noisy), 1);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(at(*user.output, x, y), at(*learner.output, x, y));
}

TEST(LogGaborBank, RefusesToWorkBeforeAnImageIsPrepared) {
    LogGaborBank bank(8);
    EXPECT_EQ(bank.filterImage(), 0);
    EXPECT_EQ(bank.accumulateStatistics(), 0);
    EXPECT_EQ(bank.tileCount, 0);
}

TEST(LogGaborBank, ResultsDoNotDependOnTheThreadCount) {
    ImageBuf<unsigned char> noisy;
    picture(noisy, 400, 300, true);
    LogGaborBank many(6), one(6);
    for (LogGaborBank* bank : {&many, &one}) bank->setQuantiles(kQuantiles);
    {
        prim::ThreadCountScope eight(8);
        many.estimateNoise(noisy);
        many.denoise(noisy);
    }
    {
        prim::ThreadCountScope single(1);
        one.estimateNoise(noisy);
        one.denoise(noisy);
    }
    for (int s = 0; s < 4; ++s) {
        EXPECT_TRUE(std::equal(many.histogram[s], many.histogram[s] + 256, one.histogram[s]));
        EXPECT_EQ(many.threshold[s], one.threshold[s]);
    }
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) ASSERT_EQ(at(*many.output, x, y), at(*one.output, x, y));
}

TEST(LogGaborBank, BanksOnSeveralThreadsBesideAnotherPlanner) {
    // Two threads build banks and denoise while a third makes and destroys
    // FFTW plans of its own; each result equals the one made alone.
    ImageBuf<unsigned char> noisy;
    picture(noisy, 200, 150, true);
    LogGaborBank alone(4);
    alone.setQuantiles(kQuantiles);
    alone.estimateNoise(noisy);
    alone.denoise(noisy);
    std::atomic<bool> done{false};
    std::atomic<int> plans{0}, differences{0};
    std::thread planner([&] {
        while (!done.load()) {
            qv::FftwBuffer buffer(2 * 64 * 64);
            qv::FftwPlan plan(qv::makeFftwPlan([&](unsigned flags) {
                return fftwf_plan_dft_2d(64, 64, buffer.complex(), buffer.complex(), FFTW_FORWARD, flags);
            }));
            plans += plan ? 1 : 0;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                LogGaborBank bank(4);
                bank.setQuantiles(kQuantiles);
                bank.estimateNoise(noisy);
                bank.denoise(noisy);
                for (int y = 0; y < 150; ++y)
                    for (int x = 0; x < 200; ++x) differences += at(*bank.output, x, y) != at(*alone.output, x, y);
            }
        });
    for (std::thread& w : workers) w.join();
    done = true;
    planner.join();
    EXPECT_EQ(differences.load(), 0);
    EXPECT_GT(plans.load(), 0);
}

}  // namespace
