// The multi-scale detail enhancement: decomposition into layers, progress
// and cancelling, the recombination's settings, regions and progress, and
// the same bits on one thread and on many.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "prim/parallel.h"
#include "qvenhlib/detail/details.h"
#include "qvutils/tiling.h"

using namespace qv;

namespace {

// Samples of border on each side of a plane; valid plane coordinates run from -kM up to the size
// plus kM - 1.
constexpr int kM = Details::kMargin;
const float kLambda[3] = {0.5f, 2.0f, 8.0f};
const float kAlpha[3] = {1.2f, 1.2f, 1.2f};
const float kOverlap[3] = {0.1f, 0.1f, 0.1f};
const float kZeros[3] = {0.0f, 0.0f, 0.0f};
constexpr int kTile = 128;

// Interleaved 8-bit RGB with padded rows.
struct HostImage {
    int w, h, rowBytes;
    std::vector<std::uint8_t> px;
    // Five extra bytes per row give an odd row length, for example 275 bytes for 90 pixels, so
    // code that assumes packed or aligned rows fails. px is sized from rowBytes, which must
    // therefore stay declared before it.
    HostImage(int w, int h, std::uint8_t fill = 0) : w(w), h(h), rowBytes(3 * w + 5), px(rowBytes * h, fill) {}
    std::uint8_t* at(int x, int y) { return px.data() + y * rowBytes + 3 * x; }
    // The record borrows the pixels, so the image has to outlive every call that receives it.
    // Layout 1 is the 8-bit form; the 16-bit test below passes 3.
    DetailsImage record() { return {1, px.data(), rowBytes}; }
};

// Gradients, edges and texture.
HostImage scene(int w, int h) {
    HostImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // t stays within 0.2 and 0.8, which keeps the first channel between 70 and 210. The
            // other two also remain inside 0 to 255, so no cast wraps and the only steep edges are
            // the intended ones.
            const double t = 0.5 + 0.3 * std::sin(0.21 * x) * std::cos(0.17 * y);
            const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (h / 4) * (h / 4);
            std::uint8_t* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(40 + 150 * t + (disc ? 50 : 0));
            p[1] = static_cast<std::uint8_t>(30 + 120 * (double(x) / w) + ((x / 7 + y / 5) % 2) * 20);
            p[2] = static_cast<std::uint8_t>(disc ? 30 : 180 - 100 * (double(y) / h));
        }
    return img;
}

void* hostAlloc(std::uint64_t size, void*) { return std::malloc(size); }
void hostFree(void* block, void*) { std::free(block); }

struct ProgressLog {
    std::vector<std::pair<int, int>> calls;
    int cancelAt = -1;  // the call index that returns 0
};
// The call is logged before the answer is chosen, so a cancelling call still appears in the log.
// Indices start at 0, and a cancelAt of -1 therefore matches none.
int logProgress(int done, int total, void* user) {
    auto* log = static_cast<ProgressLog*>(user);
    log->calls.emplace_back(done, total);
    return static_cast<int>(log->calls.size()) - 1 == log->cancelAt ? 0 : 1;
}

// The owner's side: six planes with their margins, a padded step.
struct Decomposition {
    int w, h;
    std::vector<std::int16_t> storage;
    Details d;
    Decomposition(int w, int h) : w(w), h(h) {
        const int stride = w + 2 * kM + 6;
        // The filler is not zero, so a detail sample that was never written cannot pass for zero
        // detail.
        storage.assign(static_cast<std::size_t>(stride) * (h + 2 * kM) * 6, 0x5A5A);
        d.width = w;
        d.height = h;
        // The step counts bytes, while stride counts 16-bit samples.
        d.step = stride * 2;
        // The planes lie one after another in storage, and each pointer addresses the top left
        // corner of the margin, not image sample (0, 0). As they point into this object's own
        // vector, a memberwise copy would still refer to the original's samples.
        for (int i = 0; i < 6; ++i) d.planes[i] = storage.data() + static_cast<std::size_t>(i) * stride * (h + 2 * kM);
        d.gainScale[0] = 2.0f;
        d.knee[0] = 0.03f;
    }
    int decompose(HostImage& img, ProgressLog* log = nullptr) {
        // Without a log the progress callback is null, so this also exercises a run that reports
        // nothing.
        const DetailsCallbacks cb{hostAlloc, hostFree, nullptr, log ? logProgress : nullptr, log};
        return d.decompose(cb, img.record(), kLambda, kAlpha, kTile, kOverlap);
    }
    int sample(int plane, int x, int y) const { return *d.at(plane, x, y); }
    std::vector<std::int16_t> plane(int i) const {
        std::vector<std::int16_t> v;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) v.push_back(*d.at(i, x, y));
        return v;
    }
};

// All zeros is the neutral setting, which gives the source back. p holds the eight scalar
// arguments of procResult in their order, ahead of the iteration count.
struct Settings {
    float gain[3] = {0, 0, 0}, shape[3] = {0, 0, 0}, mix[3] = {0, 0, 0};
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int deblurIterations = 0;
};

int render(Details& d, HostImage& out, DetailsRect rect, const Settings& s = {}) {
    return d.procResult(out.record(), rect, s.gain, s.shape, s.mix, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5],
                        s.p[6], s.p[7], s.deblurIterations);
}

// Compares 3 * w bytes of each row, every channel but not the padding, which the two images need
// not share.
int maxDifference(HostImage& a, HostImage& b, int w, int h) {
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) worst = std::max(worst, std::abs(a.at(0, y)[x] - b.at(0, y)[x]));
    return worst;
}

TEST(DetailsDecompose, ConstantColourGivesZeroDetailAndTheLightnessAsBase) {
    HostImage img(90, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            img.at(x, y)[0] = 120;
            img.at(x, y)[1] = 80;
            img.at(x, y)[2] = 200;
        }
    Decomposition dec(90, 70);
    ASSERT_EQ(dec.decompose(img), 1);
    // The expected lightness is 106.13 * 128 = 13584.6, rounded to 13585, and the first chroma is
    // 41.236 * 128, rounded to 5278. A difference of 1 is allowed for rounding in the planes.
    const double r = 120.49 / 256, g = 80.49 / 256, b = 200.49 / 256;
    const int y = static_cast<int>(std::lround((0.299 * r + 0.587 * g + 0.114 * b) * 32768));
    const int u = static_cast<int>(std::lround((-0.1306 * r - 0.2564 * g + 0.3871 * b) * 32768));
    for (int py = 0; py < 70; ++py)
        for (int px = 0; px < 90; ++px) {
            for (int k = 0; k < 3; ++k) ASSERT_EQ(dec.sample(k, px, py), 0) << k << " " << px << "," << py;
            ASSERT_NEAR(dec.sample(3, px, py), y, 1);
            ASSERT_NEAR(dec.sample(4, px, py), u, 1);
            // The comparison with the first pixel is exact, unlike the one with the formula: a
            // constant image must not show where tiles meet.
            ASSERT_EQ(dec.sample(4, px, py), dec.sample(4, 0, 0));
            ASSERT_EQ(dec.sample(5, px, py), dec.sample(5, 0, 0));
        }
}

TEST(DetailsDecompose, ReportsTheColourSplitThenTheSmoothingsThenTheLayers) {
    HostImage img = scene(300, 90);
    Decomposition dec(300, 90);
    ProgressLog log;
    ASSERT_EQ(dec.decompose(img, &log), 1);
    int blockLen, step;
    // The split is worked out again here because the number of colour reports depends on it. Only
    // the returned counts matter; blockLen and step are required outputs.
    const int tiles = computeBlockSplit(300, kTile, 8.0f / kTile, &blockLen, &step) *
                      computeBlockSplit(90, kTile, 8.0f / kTile, &blockLen, &step);
    ASSERT_GT(tiles, 1);
    // Both divisions truncate, so their order matters. With three tiles, for example, 99980 / 3 =
    // 33326 and 33326 / 20 = 1666 per report.
    const int perTile = ((100000 - 20) / tiles) / 20;
    // There is one report per tile and three at the end; the strict comparison demands at least
    // one more from the smoothings in between.
    ASSERT_GT(log.calls.size(), static_cast<std::size_t>(tiles + 3));
    for (int i = 0; i < tiles; ++i) EXPECT_EQ(log.calls[i].first, (i + 1) * perTile) << i;
    const std::size_t n = log.calls.size();
    EXPECT_EQ(log.calls[n - 3].first, 99985);
    EXPECT_EQ(log.calls[n - 2].first, 99993);
    EXPECT_EQ(log.calls[n - 1].first, 100000);
    // Starting at the first smoothing report compares it with the last colour report as well, so
    // the counter may not fall back between the two stages.
    for (std::size_t i = tiles; i < n - 3; ++i) {
        EXPECT_GE(log.calls[i].first, log.calls[i - 1].first) << "the counter only grows";
        EXPECT_LT(log.calls[i].first, 99985);
    }
    for (const auto& call : log.calls) EXPECT_EQ(call.second, 100000);
}

TEST(DetailsDecompose, CancellingInTheSmoothingsKeepsTheLightness) {
    HostImage img = scene(300, 90);
    Decomposition full(300, 90), cancelled(300, 90);
    ASSERT_EQ(full.decompose(img), 1);
    int blockLen, step;
    const int tiles = computeBlockSplit(300, kTile, 8.0f / kTile, &blockLen, &step) *
                      computeBlockSplit(90, kTile, 8.0f / kTile, &blockLen, &step);
    ProgressLog log;
    // Indices 0 to tiles - 1 belong to the colour split, so by this call plane 0 already holds the
    // complete lightness. The layers are differences of successive smoothings, and adding them all
    // to the last smoothing cancels everything but that lightness, exactly and in integers.
    log.cancelAt = tiles;  // the first report of the smoothings
    EXPECT_EQ(cancelled.decompose(img, &log), 0);
    EXPECT_EQ(log.calls.back().first, log.calls[tiles].first) << "no report after the cancel";
    // Y = D0 + D1 + D2 + S3 of the complete run.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(cancelled.sample(0, x, y),
                      full.sample(0, x, y) + full.sample(1, x, y) + full.sample(2, x, y) + full.sample(3, x, y))
                << x << "," << y;

    // Cancelling in the colour split stops there.
    ProgressLog early;
    // The object from the cancelled run is used again, so a cancelled decomposition must not
    // prevent another one from starting.
    early.cancelAt = 0;
    EXPECT_EQ(cancelled.decompose(img, &early), 0);
    EXPECT_EQ(early.calls.size(), 1u);
}

TEST(DetailsDecompose, RefusesWhatTheColourSplitCannotTile) {
    HostImage img = scene(40, 30);
    Decomposition dec(40, 30);
    const DetailsCallbacks cb{hostAlloc, hostFree, nullptr, nullptr, nullptr};
    // The buffer and row length are valid, so the layout number alone causes the refusal.
    EXPECT_EQ(dec.d.decompose(cb, {7, img.px.data(), img.rowBytes}, kLambda, kAlpha, kTile, kOverlap), -1)
        << "a grey layout yields no tile";
    // The image record is the good one again, which leaves the zero width as the only reason for
    // the different code -2.
    dec.d.width = 0;
    EXPECT_EQ(dec.d.decompose(cb, img.record(), kLambda, kAlpha, kTile, kOverlap), -2);
}

// One decomposed scene for the recombination tests.
class DetailsResult : public ::testing::Test {
protected:
    // The decomposition is made once and shared by the tests of this fixture, so they must leave
    // its planes as they are. A test that needs other samples works on copy().
    static void SetUpTestSuite() {
        source_ = std::make_unique<HostImage>(scene(150, 100));
        dec_ = std::make_unique<Decomposition>(150, 100);
        ASSERT_EQ(dec_->decompose(*source_), 1);
    }
    static void TearDownTestSuite() {
        dec_.reset();
        source_.reset();
    }
    // A fresh copy of the decomposition to change planes in.
    static std::unique_ptr<Decomposition> copy() {
        auto c = std::make_unique<Decomposition>(150, 100);
        // Both vectors have the same size, so the samples go into the buffer already held and the
        // plane pointers set by the constructor stay valid.
        c->storage = dec_->storage;
        // Gain scale and knee are not part of storage and have to be carried over separately.
        c->d.gainScale[0] = dec_->d.gainScale[0];
        c->d.knee[0] = dec_->d.knee[0];
        return c;
    }
    // The margin is filled too, since old samples left there could still reach pixels near the
    // edge. The loops are fixed to the fixture's 150 x 100 planes.
    static void fillPlane(Decomposition& c, int plane, std::int16_t value) {
        for (int y = -kM; y < 100 + kM; ++y)
            for (int x = -kM; x < 150 + kM; ++x) *c.d.at(plane, x, y) = value;
    }
    static std::unique_ptr<HostImage> source_;
    static std::unique_ptr<Decomposition> dec_;
};
std::unique_ptr<HostImage> DetailsResult::source_;
std::unique_ptr<Decomposition> DetailsResult::dec_;

TEST_F(DetailsResult, NeutralSettingsReproduceTheSource) {
    HostImage out(150, 100, 0xEE);
    ASSERT_EQ(render(dec_->d, out, {0, 0, 150, 100, 1}), 1);
    EXPECT_LE(maxDifference(out, *source_, 150, 100), 1);
}

TEST(DetailsSixteenBit, NeutralSettingsReproduceTheSource) {
    // Host samples on the 0 .. 32768 scale, three to a pixel.
    const int w = 70, h = 50, rowBytes = 6 * w + 4;
    // A row is 424 bytes, three 2-byte samples per pixel and 4 bytes of padding. The length must
    // stay even, because the rows are addressed as 16-bit samples.
    std::vector<std::uint8_t> src(rowBytes * h), out(rowBytes * h, 0xEE);
    const auto sample = [](std::vector<std::uint8_t>& v, int x, int y, int c) {
        return reinterpret_cast<std::uint16_t*>(v.data() + y * rowBytes) + 3 * x + c;
    };
    // The largest value of the first channel is 400 * 69 + 100 * 49 = 32500 and the second starts
    // at 32768, so all three stay on the scale; a larger image would exceed it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            *sample(src, x, y, 0) = static_cast<std::uint16_t>(400 * x + 100 * y);
            *sample(src, x, y, 1) = static_cast<std::uint16_t>(32768 - 300 * y);
            *sample(src, x, y, 2) = static_cast<std::uint16_t>((x / 5 + y / 5) % 2 ? 30000 : 2000);
        }
    Decomposition dec(w, h);
    const DetailsCallbacks cb{hostAlloc, hostFree, nullptr, nullptr, nullptr};
    ASSERT_EQ(dec.d.decompose(cb, {3, src.data(), rowBytes}, kLambda, kAlpha, kTile, kOverlap), 1);
    const Settings neutral;
    ASSERT_EQ(dec.d.procResult({3, out.data(), rowBytes}, {0, 0, w, h, 1}, neutral.gain, neutral.shape, neutral.mix, 0,
                               0, 0, 0, 0, 0, 0, 0, 0),
              1);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(*sample(out, x, y, c) - *sample(src, x, y, c)));
    // On this scale one 8-bit step is 128 units, so 16 is an eighth of such a step.
    EXPECT_LE(worst, 16) << "a few units: the planes' rounding and the colour matrices' inexact inverse";
}

TEST_F(DetailsResult, SpecialSettingsActAsTheirLayersChanged) {
    struct Case {
        const char* what;
        Settings settings;
        int plane;
        std::int16_t value;  // the plane as the setting leaves it
    };
    Settings noFinest, flatBase;
    noFinest.gain[0] = -1.0f;
    flatBase.p[1] = -1.0f;
    // The base value is 0.5 * 32768 = 16384. In each case the setting on the untouched planes has
    // to match, bit for bit, neutral settings on planes changed by hand.
    const Case cases[] = {{"gain[0] -1 removes D0", noFinest, 0, 0}, {"p1 -1 sets the base to 0.5", flatBase, 3, 16384}};
    for (const Case& c : cases) {
        HostImage a(150, 100), b(150, 100);
        ASSERT_EQ(render(dec_->d, a, {0, 0, 150, 100, 1}, c.settings), 1);
        auto changed = copy();
        fillPlane(*changed, c.plane, c.value);
        ASSERT_EQ(render(changed->d, b, {0, 0, 150, 100, 1}), 1);
        EXPECT_EQ(a.px, b.px) << c.what;
        // Equality alone would also hold if neither route had any effect, so the result must
        // differ visibly from the source.
        EXPECT_GT(maxDifference(a, *source_, 150, 100), 10) << c.what;
    }
}

TEST_F(DetailsResult, ScaledRegionsAreClippedToTheImage) {
    // Scale 2, x 10, w 100 on a width of 150: image columns 20 .. 149, w 65.
    HostImage out(100, 30, 0xEE);
    // The offset is in output pixels and is multiplied by the scale, so x 10 begins at image
    // column 20 and (150 - 20) / 2 = 65 columns remain. Rows run from 10 to 68, so the height is
    // not clipped.
    ASSERT_EQ(render(dec_->d, out, {10, 5, 100, 30, 2}), 1);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 65; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out.at(x, y)[c], source_->at(20 + 2 * x, 10 + 2 * y)[c], 1) << x << "," << y;
        EXPECT_EQ(out.at(65, y)[0], 0xEE) << "column 65 is outside the clipped region";
    }
    // The same at scale 1 reads in place.
    HostImage one(40, 20, 0xEE);
    // Of the 40 x 20 requested, 150 - 130 = 20 columns and 100 - 90 = 10 rows exist. Output pixel
    // (19, 9) is therefore the image's last one, and (20, 0) and (0, 10) are the first ones left
    // unwritten.
    ASSERT_EQ(render(dec_->d, one, {130, 90, 40, 20, 1}), 1);
    EXPECT_EQ(one.at(20, 0)[0], 0xEE);
    EXPECT_NEAR(one.at(19, 9)[1], source_->at(149, 99)[1], 1);
    EXPECT_EQ(one.at(0, 10)[0], 0xEE);
}

TEST_F(DetailsResult, RegionsOutsideTheImageAreRefusedUnwritten) {
    // A start before the image is refused, not clipped as an overhang at the far side is. In the
    // last two entries the scaled start falls outside: 40 * 4 = 160 is past the width of 150, and
    // 25 * 4 = 100 equals the height.
    const DetailsRect refused[] = {{-1, 0, 10, 10, 1}, {0, -3, 10, 10, 1}, {150, 0, 10, 10, 1}, {0, 0, 0, 10, 1},
                                   {0, 0, 10, -5, 1},  {40, 0, 10, 10, 4}, {0, 25, 10, 10, 4}};
    for (const DetailsRect& r : refused) {
        HostImage out(20, 20, 0xEE);
        EXPECT_EQ(render(dec_->d, out, r), -2) << r.x << "," << r.y << " " << r.w << "x" << r.h << " /" << r.s;
        // The whole buffer is checked, row padding included.
        for (std::uint8_t v : out.px) ASSERT_EQ(v, 0xEE);
    }
}

TEST_F(DetailsResult, ReportsTwicePerTileAndCannotBeCancelled) {
    // 560 x 120 makes two tiles of the recombination.
    HostImage wide = scene(560, 120);
    Decomposition dec(560, 120);
    ASSERT_EQ(dec.decompose(wide), 1);
    ProgressLog log, refusing;
    refusing.cancelAt = 0;
    HostImage a(560, 120), b(560, 120);
    // Recombination takes its callback from these fields, not from an argument. The decomposition
    // above ran without a log, so the log holds recombination reports alone.
    dec.d.progress = logProgress;
    dec.d.progressUser = &log;
    ASSERT_EQ(render(dec.d, a, {0, 0, 560, 120, 1}), 1);
    // Integer division gives 4895 / 2 = 2447 per report. Two tiles with two reports each end at
    // 110 + 4 * 2447 = 9898, and the final call then jumps to 10000.
    const int share = (9790 / 2) / 2;
    const std::vector<std::pair<int, int>> want = {{10, 10000},
                                                   {110, 10000},
                                                   {110 + share, 10000},
                                                   {110 + 2 * share, 10000},
                                                   {110 + 3 * share, 10000},
                                                   {110 + 4 * share, 10000},
                                                   {10000, 10000}};
    EXPECT_EQ(log.calls, want);
    // This callback returns 0 on its first call. The return value, the number of reports and the
    // pixels must all be the same as in the run that was never refused.
    dec.d.progressUser = &refusing;
    ASSERT_EQ(render(dec.d, b, {0, 0, 560, 120, 1}), 1);
    EXPECT_EQ(refusing.calls.size(), want.size());
    EXPECT_EQ(a.px, b.px);
}

TEST_F(DetailsResult, DeblurringSharpensAtFullScaleOnly) {
    Settings sharp;
    sharp.p[7] = 1.2f;
    sharp.deblurIterations = 10;
    HostImage plain(150, 100), deblurred(150, 100), plainHalf(75, 50), deblurredHalf(75, 50);
    ASSERT_EQ(render(dec_->d, plain, {0, 0, 150, 100, 1}), 1);
    ASSERT_EQ(render(dec_->d, deblurred, {0, 0, 150, 100, 1}, sharp), 1);
    EXPECT_GT(maxDifference(plain, deblurred, 150, 100), 0);
    // The upper bound catches overshoot at edges, which a check for mere change would let through.
    EXPECT_LE(maxDifference(plain, deblurred, 150, 100), 60);
    // 75 x 50 at scale 2 covers the whole image, and the results must be identical although the
    // sharpening settings are still on.
    ASSERT_EQ(render(dec_->d, plainHalf, {0, 0, 75, 50, 2}), 1);
    ASSERT_EQ(render(dec_->d, deblurredHalf, {0, 0, 75, 50, 2}, sharp), 1);
    EXPECT_EQ(plainHalf.px, deblurredHalf.px);
    // A sigma of 0.5 or less also leaves it off.
    sharp.p[7] = 0.5f;
    // The iteration count is still 10, so the sigma alone has to switch the deblurring off.
    ASSERT_EQ(render(dec_->d, deblurred, {0, 0, 150, 100, 1}, sharp), 1);
    EXPECT_EQ(plain.px, deblurred.px);
}

TEST(DetailsThreads, OneAndEightThreadsGiveTheSameBits) {
    HostImage img = scene(300, 90);
    // Most stages get a non-zero amount, because a neutral one could hide a dependence on the
    // thread count. Scale 1 and a sigma of 1.0 also bring the deblurring in.
    Settings s;
    s.gain[0] = 0.6f;
    s.shape[1] = 0.3f;
    s.mix[2] = 0.1f;
    s.p[0] = 0.2f;
    s.p[1] = 0.3f;
    s.p[2] = 0.2f;
    s.p[3] = 0.2f;
    s.p[4] = 0.3f;
    s.p[6] = 0.1f;
    s.p[7] = 1.0f;
    s.deblurIterations = 5;
    const auto run = [&](int threads, Decomposition& dec, HostImage& out) {
        // The scope covers both calls, so decomposition and recombination run with the same thread
        // count.
        prim::ThreadCountScope threadScope(threads);
        EXPECT_EQ(dec.decompose(img), 1);
        EXPECT_EQ(render(dec.d, out, {0, 0, 300, 90, 1}, s), 1);
    };
    Decomposition one(300, 90), eight(300, 90);
    HostImage a(300, 90), b(300, 90);
    run(1, one, a);
    run(8, eight, b);
    // The planes are compared with their margins before the rendered pixels, so a difference can
    // be traced to the stage that caused it. Counting gives one message per plane, not one per
    // sample.
    for (int k = 0; k < 6; ++k) {
        int diffs = 0;
        for (int y = -kM; y < 90 + kM; ++y)
            for (int x = -kM; x < 300 + kM; ++x) diffs += *one.d.at(k, x, y) != *eight.d.at(k, x, y);
        EXPECT_EQ(diffs, 0) << "plane " << k;
    }
    EXPECT_EQ(a.px, b.px);
}

}  // namespace
