// The tiled drivers on whole frames: refused counts and images, progress
// and stop, and interlaced, noisy and reduced photographs against the
// plain answers (line average, the noisy frame, a Lanczos enlargement).
#include "prim/parallel.h"
#include "zazor/tileddrivers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

#include "../support/frame_sequences.h"
#include "../support/interlaced_sets.h"
#include "prim/noise.h"

using namespace zazor;

namespace {

using frames::Frame;

std::vector<Frame> rgbx(const std::vector<Frame>& rgb) {
    std::vector<Frame> out;
    for (const Frame& f : rgb) out.push_back(frames::withFourthByte(f, 0, 0x5A));
    return out;
}

std::vector<unsigned char*> pointers(std::vector<Frame>& frames) {
    std::vector<unsigned char*> p;
    for (Frame& f : frames) p.push_back(f.samples.data());
    return p;
}

// The colour of a four-byte frame, checking that every fourth byte kept
// `fourth`.
Frame colourOf(const Frame& four, int fourth) {
    Frame out;
    out.width = four.width;
    out.height = four.height;
    out.channels = 3;
    for (int y = 0; y < four.height; ++y)
        for (int x = 0; x < four.width; ++x) {
            EXPECT_EQ(four.pixel(x, y)[3], fourth);
            for (int c = 0; c < 3; ++c) out.samples.push_back(four.pixel(x, y)[c]);
        }
    return out;
}

// PSNR over the rows and columns `border` in from the edges.
double psnr(const Frame& a, const Frame& b, int border) {
    double sum = 0;
    long n = 0;
    for (int y = border; y < a.height - border; ++y)
        for (int x = border * a.channels; x < (a.width - border) * a.channels; ++x) {
            const double d = double(a.pixel(0, y)[x]) - b.pixel(0, y)[x];
            sum += d * d;
            ++n;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

int stopAfter(void* user, int permille) {
    auto* calls = static_cast<std::vector<int>*>(user);
    calls->push_back(permille);
    return calls->size() < 2 ? 1 : 0;
}

const NoiseEstimate kNoise{4.0f, 2.0f, 2.0f};

// A single-frame 2x enlargement on the 2x kernels' grid: output (2x, 2y) is
// source (x, y), the half-way samples come from the 3-lobe Lanczos kernel
// (six taps, normalised), edges replicated.
Frame lanczos2x(const Frame& src) {
    double taps[6], sum = 0;
    for (int k = -2; k <= 3; ++k) {
        const double t = M_PI * (0.5 - k);
        taps[k + 2] = 3 * std::sin(t) * std::sin(t / 3) / (t * t);
        sum += taps[k + 2];
    }
    for (double& t : taps) t /= sum;
    const auto at = [&](int x, int y, int c) {
        return double(src.pixel(std::clamp(x, 0, src.width - 1), std::clamp(y, 0, src.height - 1))[c]);
    };
    Frame out;
    out.width = 2 * src.width;
    out.height = 2 * src.height;
    out.channels = 3;
    out.samples.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int a = 0; a < (y % 2 ? 6 : 1); ++a)
                    for (int b = 0; b < (x % 2 ? 6 : 1); ++b)
                        v += (y % 2 ? taps[a] : 1.0) * (x % 2 ? taps[b] : 1.0) *
                             at(x / 2 + (x % 2 ? b - 2 : 0), y / 2 + (y % 2 ? a - 2 : 0), c);
                out.pixel(x, y)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
    return out;
}

TEST(TiledDrivers, RefuseCountsAndImagesWithoutACore) {
    std::vector<Frame> frames(7);
    for (Frame& f : frames) {
        f.width = 200;
        f.height = 200;
        f.channels = 4;
        f.samples.assign(200 * 200 * 4, 9);
    }
    auto p = pointers(frames);
    std::vector<unsigned char> dst(400 * 400 * 4, 0xEE);
    EXPECT_EQ(deinterlaceTiled_8u(p.data(), 4, 800, 200, 200, dst.data(), 6.0f, 800, 0, 1), 0);
    EXPECT_EQ(deinterlaceTiled_8u(p.data(), 5, 800, 76, 200, dst.data(), 6.0f, 800, 0, 1), 0) << "76 columns";
    EXPECT_EQ(temporalFilterTiled_8u(p.data(), 6, 800, 200, 200, dst.data(), 1.0f, 1.0f, 800, kNoise, nullptr, nullptr,
                                     0, 1000),
              0)
        << "an even count has no centre";
    EXPECT_EQ(temporalFilterTiled_8u(p.data(), 7, 800, 40, 40, dst.data(), 1.0f, 1.0f, 800, kNoise, nullptr, nullptr, 0,
                                     1000),
              0)
        << "40 x 40 is no larger than the margins";
    EXPECT_EQ(
        zoom2XTiled_8u(p.data(), 5, 800, 200, 200, dst.data(), 1.0f, 1.0f, 1600, kNoise, nullptr, nullptr, 0, 1000), 0)
        << "the 2x kernel reads seven frames";
    EXPECT_EQ(dst, std::vector<unsigned char>(400 * 400 * 4, 0xEE));
}

class TiledPhotograph : public ::testing::Test {
protected:
    void SetUp() override {
        photo = frames::loadSamplePhoto("coffee");
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    }
    Frame photo;
};

// The middle of five interlaced frames, top field first, deinterlaced at
// the time of its top field: well above the line average (strength below
// the kernel's threshold), the same bytes with 1 and 8 threads.
TEST_F(TiledPhotograph, DeinterlacingBeatsTheLineAverage) {
    const int w = 240, h = 200;
    const frames::InterlacedSet set = frames::interlacedPan(photo, 5, w, h, 60, 40, 2, 0, true);
    std::vector<Frame> in = rgbx(set.frames);
    auto p = pointers(in);
    Frame out[3];
    const struct {
        float strength;
        int threads;
    } runs[3] = {{6.0f, 1}, {6.0f, 8}, {0.5f, 1}};
    for (int i = 0; i < 3; ++i) {
        prim::ThreadCountScope scope(runs[i].threads);
        out[i] = in[2];
        ASSERT_EQ(deinterlaceTiled_8u(p.data(), 5, 4 * w, w, h, out[i].samples.data(), runs[i].strength, 4 * w, 0, 1),
                  1);
    }
    EXPECT_EQ(out[0].samples, out[1].samples) << "1 and 8 threads";
    const double ours = psnr(colourOf(out[0], 0x5A), set.truth[4], 4);
    const double lineAverage = psnr(colourOf(out[2], 0x5A), set.truth[4], 4);
    EXPECT_GT(ours, lineAverage + 3.0) << ours << " dB against " << lineAverage << " dB";
}

// Seven copies of a panned crop with noise of sigma 8: the filtered centre
// is closer to the clean one than the noisy centre; a stop after the second
// block ends the run with 0, blocks written so far staying.
TEST_F(TiledPhotograph, TemporalFilterRaisesThePsnrAndStops) {
    const int w = 160, h = 120;
    std::vector<Frame> clean = frames::panFrames(photo, 7, w, h, 200, 150, 1, 0);
    std::vector<Frame> noisy = clean;
    for (std::size_t f = 0; f < noisy.size(); ++f)
        prim::addRandGauss(noisy[f].samples.data(), noisy[f].rowBytes(), {noisy[f].rowBytes(), h},
                           static_cast<unsigned char>(0), static_cast<unsigned char>(8), 500u + f);
    std::vector<Frame> in = rgbx(noisy);
    auto p = pointers(in);
    Frame out = in[3];
    ASSERT_EQ(temporalFilterTiled_8u(p.data(), 7, 4 * w, w, h, out.samples.data(), 2.0f, 1.0f, 4 * w,
                                     NoiseEstimate{8.0f, 4.0f, 4.0f}, nullptr, nullptr, 0, 1000),
              1);
    const double ours = psnr(colourOf(out, 0x5A), clean[3], 4), input = psnr(noisy[3], clean[3], 4);
    EXPECT_GT(ours, input + 1.0) << ours << " dB against " << input << " dB";

    std::vector<int> calls;
    Frame stopped = in[3];
    for (std::size_t i = 0; i < stopped.samples.size(); i += 4) stopped.samples[i] = 1;
    EXPECT_EQ(temporalFilterTiled_8u(p.data(), 7, 4 * w, w, h, stopped.samples.data(), 2.0f, 1.0f, 4 * w, kNoise,
                                     stopAfter, &calls, 100, 700),
              0);
    // 3 x 2 cells: steps of 100 permille.
    EXPECT_EQ(calls, (std::vector<int>{200, 300}));
    EXPECT_EQ(stopped.pixel(w - 1, h - 1)[0], 1) << "the last block was never written";
    EXPECT_NE(stopped.pixel(0, 0)[0], 1) << "the first block was";
}

// Seven frames reduced by 2 x 2 means from a pan of twice the size moving
// one large pixel a frame across and down (half a pixel of the reduced
// frames, so the neighbours hold the phases the centre lacks), the centre
// enlarged 2x: closer to the true large frame than a Lanczos enlargement of
// the reduced centre on the same grid.
TEST_F(TiledPhotograph, ZoomBeatsALanczosEnlargement) {
    const int w = 120, h = 96;
    const std::vector<Frame> big = frames::panFrames(photo, 7, 2 * w, 2 * h, 200, 100, 1, 1);
    std::vector<Frame> small;
    for (const Frame& f : big) small.push_back(frames::halve(f));
    std::vector<Frame> in = rgbx(small);
    auto p = pointers(in);
    Frame out = frames::withFourthByte(big[3], 0, 0x5A);
    ASSERT_EQ(zoom2XTiled_8u(p.data(), 7, 4 * w, w, h, out.samples.data(), 1.0f, 1.0f, 8 * w, kNoise, nullptr, nullptr,
                             0, 1000),
              1);
    const Frame lanczos = lanczos2x(small[3]);
    const double ours = psnr(colourOf(out, 0x5A), big[3], 8), peer = psnr(lanczos, big[3], 8);
    EXPECT_GT(ours, peer) << ours << " dB against " << peer << " dB (Lanczos)";
}

}  // namespace
