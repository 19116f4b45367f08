// The denoise and enlarge stages and the deinterlace-and-zoom entry points:
// argument codes, progress and stop, failures inside the tile loops, grain,
// and whole runs on an interlaced pan of a photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../support/interlaced_sets.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "prim/resize.h"
#include "rgbx_set.h"
#include "zazor/srdizoom.h"

using namespace zazor;

namespace {

using Set = RgbxSet;

// Byte 0 is a wave that moves one pixel to the left per frame; bytes 1 and 2 are the same in all
// eight frames. The values stay within 68..188, 70..150 and 90 or 160, so no cast wraps.
Set texture(int w, int h) {
    Set s(w, h);
    for (int i = 0; i < 8; ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = s.frames[i].data() + std::size_t(y) * s.stride + 4 * x;
                p[0] = static_cast<unsigned char>(128 + 60 * std::sin(0.2 * (x + i) + 0.1 * y));
                p[1] = static_cast<unsigned char>(110 + 40 * std::cos(0.13 * x - 0.3 * y));
                p[2] = static_cast<unsigned char>(90 + ((x / 9 + y / 7) % 2) * 70);
                p[3] = 0xA5;
            }
    return s;
}

// Needs at least eight frames, all of the first one's size. Three bytes are copied per pixel; byte
// 3 keeps what the set was built with.
Set fromFrames(const std::vector<frames::Frame>& rgb) {
    Set s(rgb[0].width, rgb[0].height);
    for (int i = 0; i < 8; ++i)
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) std::memcpy(s.frames[i].data() + std::size_t(y) * s.stride + 4 * x, rgb[i].pixel(x, y), 3);
    return s;
}

// Progress callback that records each report and can ask for a stop. `stopAt` counts reports from
// 0, and the default -1 matches none. The answer 0 means stop and 1 means go on, the reverse of a
// callback whose 0 means continue.
struct Reports {
    std::vector<int> values;
    int stopAt = -1;
    static int call(void* user, int permille) {
        auto* r = static_cast<Reports*>(user);
        r->values.push_back(permille);
        // The report just stored has index size - 1. The index runs on from what `values` already
        // holds, so an object used for a second run has to be reset first.
        return static_cast<int>(r->values.size()) - 1 == r->stopAt ? 0 : 1;
    }
};

// The entry with the usual controls; output of the source size.
int run(Set& s, RgbxImage& out, int mode, int grain, Reports* r, float strength = 1.0f, int count = 8) {
    // The four zeros after the output size are the crop. Without a Reports the callback is null,
    // so a result of 2 cannot then come from a requested stop.
    return deinterlaceAndZoom(s.pointers.data(), count, s.stride, s.w, s.h, out.px.data(), strength, 0.0f, 0.0f, 0.0f,
                              out.stride, out.w, out.h, 0, 0, 0, 0, mode, grain, r ? Reports::call : nullptr, r);
}

TEST(DeinterlaceAndZoom, RejectedArgumentsInCheckOrder) {
    Set s = texture(40, 32);
    RgbxImage out(40, 32, 0x33);
    const auto before = out.px;
    unsigned char** f = s.pointers.data();
    unsigned char* o = out.px.data();
    // A copy of the pointer list, so the valid one stays usable for the other cases.
    std::vector<unsigned char*> withNull = s.pointers;
    withNull[5] = nullptr;
    // Most rows break a later rule as well as their own, which pins the order of the checks: the
    // null frame comes with width 3, the null output with output width 3 and stride 0, the bad
    // output stride with a crop of the whole width, and all rows before the mode ones with mode 9.
    // Reordering the checks would change a code here. The lambdas capture nothing, so they convert
    // to plain function pointers and receive all they use as arguments.
    const struct {
        const char* what;
        int result;
        int (*call)(unsigned char**, unsigned char**, unsigned char*, int, Reports*);
    } cases[] = {
        {"count 7", -1, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 7, st, 40, 32, o, 1, 0, 0, 0, 168, 40, 32, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"null frame", -2, [](unsigned char**, unsigned char** n, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(n, 8, st, 3, 32, o, 1, 0, 0, 0, 168, 40, 32, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"width 3", -3, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 3, 32, o, 1, 0, 0, 0, 168, 40, 32, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"stride", -4, [](unsigned char** f, unsigned char**, unsigned char* o, int, Reports* r) {
             // A row of 40 pixels takes 160 bytes, so 159 is one short.
             return deinterlaceAndZoom(f, 8, 159, 40, 32, o, 1, 0, 0, 0, 0, 40, 32, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"null output", -5, [](unsigned char** f, unsigned char**, unsigned char*, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 40, 32, nullptr, 1, 0, 0, 0, 0, 3, 32, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"output height 3", -6, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 40, 32, o, 1, 0, 0, 0, 0, 40, 3, 0, 0, 0, 0, 9, 0, Reports::call, r);
         }},
        {"output stride", -7, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 40, 32, o, 1, 0, 0, 0, 159, 40, 32, 0, 0, 40, 0, 9, 0, Reports::call, r);
         }},
        {"crop", -8, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             // 32 - 14 - 15 leaves 3 rows, one below the smallest height accepted.
             return deinterlaceAndZoom(f, 8, st, 40, 32, o, 1, 0, 0, 0, 168, 40, 32, 14, 15, 0, 0, 9, 0, Reports::call, r);
         }},
        {"mode 4", -9, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 40, 32, o, 1, 0, 0, 0, 168, 40, 32, 0, 0, 0, 0, 4, 0, Reports::call, r);
         }},
        {"mode -1", -9, [](unsigned char** f, unsigned char**, unsigned char* o, int st, Reports* r) {
             return deinterlaceAndZoom(f, 8, st, 40, 32, o, 1, 0, 0, 0, 168, 40, 32, 0, 0, 0, 0, -1, 0, Reports::call, r);
         }},
    };
    for (const auto& c : cases) {
        Reports r;
        EXPECT_EQ(c.call(f, withNull.data(), o, s.stride, &r), c.result) << c.what;
        // A rejected call must not report progress, so a caller sees either a negative code or
        // reports.
        EXPECT_TRUE(r.values.empty()) << c.what;
    }
    EXPECT_EQ(out.px, before);
    Reports r;
    // This entry answers 0 for the bad count where the other one gives -1.
    EXPECT_EQ(deinterlaceAndZoomNoGrain(f, 7, s.stride, 40, 32, o, 1, 0, 0, 0, out.stride, 40, 32, 0, 0, 0, 0, 1,
                                        Reports::call, &r),
              0);
    EXPECT_TRUE(r.values.empty());
}

TEST(DeinterlaceAndZoom, CropLimitOfAFrame720By480) {
    Set s(720, 480);
    RgbxImage out(16, 16);
    Reports stop;
    stop.stopAt = 0;  // passes the checks, stops at once
    // 720 - 300 - 300 = 120 columns remain, which is allowed. Stopping at the first report proves
    // the checks were passed without paying for a full run, and the result is 2.
    EXPECT_EQ(deinterlaceAndZoom(s.pointers.data(), 8, s.stride, 720, 480, out.px.data(), 1, 0, 0, 0, out.stride, 16,
                                 16, 0, 0, 300, 300, 1, 0, Reports::call, &stop),
              2);
    // 480 - 200 - 277 leaves 3 rows. The refusal comes ahead of any report, so it does not matter
    // that `stop` has already used up its stop.
    EXPECT_EQ(deinterlaceAndZoom(s.pointers.data(), 8, s.stride, 720, 480, out.px.data(), 1, 0, 0, 0, out.stride, 16,
                                 16, 200, 277, 0, 0, 1, 0, Reports::call, &stop),
              -8);
}

// The numbers follow from the number of steps. In mode 1 the four tiles share the way from 50 to
// 898, (898 - 50) / 4 = 212 each. In mode 3 seven reports 64 apart lead from 50 to 498, and the
// four tiles then end at 600, 700, 800 and 900. Mode 0 adds a 20 for the detection and goes on
// like mode 1. All three close with 905, 950 and 1000, so a change to tiles or stages shifts these
// lists.
TEST(DeinterlaceAndZoom, ProgressOfWholeRuns) {
    // 200 x 120: 2 x 2 denoising tiles, too small for the field order test.
    const struct {
        int mode;
        std::vector<int> reports;
    } cases[] = {
        {0, {20, 50, 262, 474, 686, 898, 905, 950, 1000}},  // detected as progressive
        {1, {50, 262, 474, 686, 898, 905, 950, 1000}},
        {3, {50, 114, 178, 242, 306, 370, 434, 498, 600, 700, 800, 900, 905, 950, 1000}},
    };
    for (const auto& c : cases) {
        Set s = texture(200, 120);
        RgbxImage out(200, 120);
        Reports r;
        EXPECT_EQ(run(s, out, c.mode, 0, &r), 1);
        EXPECT_EQ(r.values, c.reports) << "mode " << c.mode;
    }
    // The grid of a full PAL frame: 7 * 6 = 42 tiles.
    const TileGrid g = denoiseTileGrid(720, 576);
    EXPECT_EQ(g.nx, 7);
    EXPECT_EQ(g.ny, 6);
}

TEST(DeinterlaceAndZoom, StopsLeaveWhatTheyShould) {
    {
        // At the first report: nothing allocated (every allocation would
        // fail), output untouched.
        Set s = texture(200, 120);
        RgbxImage out(200, 120, 0x5C);
        const auto before = out.px;
        Reports r;
        r.stopAt = 0;
        prim::test_hooks::failVectorAllocations(-1);
        EXPECT_EQ(run(s, out, 0, 0, &r), 2);
        prim::test_hooks::failVectorAllocations(0);
        EXPECT_EQ(out.px, before);
        // One entry exactly: after a stop the callback is not called again.
        EXPECT_EQ(r.values, std::vector<int>{20});
    }
    {
        // At the third deinterlacing report: inputs unchanged.
        Set s = texture(200, 120);
        const auto inputs = s.frames;
        RgbxImage out(200, 120);
        Reports r;
        // Index 3 is the fourth report, but the 50 comes before deinterlacing starts, so this is
        // its third: 50 + 3 * 64 = 242.
        r.stopAt = 3;
        EXPECT_EQ(run(s, out, 2, 0, &r), 2);
        EXPECT_EQ(r.values, (std::vector<int>{50, 114, 178, 242}));
        EXPECT_EQ(s.frames, inputs);
        // The four stored values would make the next index 4, and a stop at 3 would not happen.
        r = Reports{};
        r.stopAt = 3;
        // A stop shows as 0 here, not 2, so through this entry it looks the same as a rejected
        // argument.
        EXPECT_EQ(deinterlaceAndZoomNoGrain(s.pointers.data(), 8, s.stride, 200, 120, out.px.data(), 1, 0, 0, 0,
                                            out.stride, 200, 120, 0, 0, 0, 0, 2, Reports::call, &r),
                  0);
    }
    {
        // At the first denoised tile: the others are skipped.
        Set s = texture(200, 120);
        RgbxImage out(200, 120);
        Reports r;
        // Index 0 is the 50 and index 1 the first finished tile, 50 + 212 = 262. The three tiles
        // left over add no report.
        r.stopAt = 1;
        EXPECT_EQ(run(s, out, 1, 0, &r), 2);
        EXPECT_EQ(r.values, (std::vector<int>{50, 262}));
    }
}

// A failure in a tile loop is turned into a return value, the same 2 as a requested stop. Outside
// the loops it leaves the function as a thrown int, which the second half shows with an output
// larger than the source. A caller has to handle both.
TEST(DeinterlaceAndZoom, FailuresInsideTheTileLoopsStopTheRun) {
    for (int mode : {1, 3}) {
        Set s = texture(200, 120);
        const auto inputs = s.frames;
        RgbxImage out(200, 120);
        prim::test_hooks::failImageAllocations(-1, 30);
        EXPECT_EQ(run(s, out, mode, 0, nullptr), 2) << mode;
        prim::test_hooks::failImageAllocations(0);
        // Unchanged inputs are checked for the deinterlacing mode; for mode 1 the test promises
        // nothing about them.
        if (mode == 3) {
            EXPECT_EQ(s.frames, inputs);
        }
    }
    Set s = texture(200, 120);
    RgbxImage big(300, 180);
    prim::test_hooks::failVectorAllocations(-1);
    EXPECT_THROW(deinterlaceAndZoom(s.pointers.data(), 8, s.stride, 200, 120, big.px.data(), 1, 0, 0, 0, big.stride,
                                    300, 180, 0, 0, 0, 0, 1, 0, nullptr, nullptr),
                 int);
    // EXPECT_THROW catches the int, so this line is reached and later tests can allocate again.
    prim::test_hooks::failVectorAllocations(0);
}

TEST(DeinterlaceAndZoom, GrainIsSeededAndCapped) {
    auto output = [](int grain) {
        Set s(200, 120);
        // Flat grey, so all that differs between two outputs is the grain. At 128 the ends of the
        // byte range are five deviations of 25 away, and clipping hardly narrows the spread.
        for (auto& f : s.frames)
            for (std::size_t i = 0; i < f.size(); ++i) f[i] = 128;
        RgbxImage out(200, 120);
        // EXPECT, because an ASSERT returns without a value and cannot stand in a lambda that
        // returns an image.
        EXPECT_EQ(run(s, out, 1, grain, nullptr), 1);
        return out;
    };
    RgbxImage none = output(0);
    // A negative grain counts as none.
    EXPECT_EQ(output(-3).px, none.px);
    RgbxImage g25 = output(25);
    EXPECT_EQ(output(25).px, g25.px) << "the same grain every call";
    EXPECT_EQ(output(40).px, g25.px) << "40 adds the grain of 25";
    double sum = 0, sq = 0;
    long n = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            for (int c = 0; c < 4; ++c) {
                // Taken as int, since grain goes both ways.
                const int d = g25.at(x, y)[c] - none.at(x, y)[c];
                if (c == 3) {
                    ASSERT_EQ(d, 0) << "byte 3 takes no grain";
                    continue;
                }
                sum += d, sq += double(d) * d, ++n;
            }
    const double mean = sum / n;
    // Standard deviation from the two sums. With 200 * 120 * 3 = 72000 samples the mean strays by
    // about 25 / 268 = 0.09, so the tolerance of 0.5 leaves room for chance but not for a wrong
    // strength.
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 25.0, 0.5);
    EXPECT_NEAR(mean, 0.0, 0.5);
}

// Peak signal-to-noise ratio in dB over the three colour bytes, with a frame of `border` pixels
// left out. A mean square error of 65 gives about 30 dB; equal pictures divide by zero and give
// infinity.
double psnr(RgbxImage& a, const frames::Frame& truth, int border) {
    double sq = 0;
    long n = 0;
    for (int y = border; y < a.h - border; ++y)
        for (int x = border; x < a.w - border; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.at(x, y)[c]) - truth.pixel(x, y)[c];
                sq += d * d, ++n;
            }
    return 10 * std::log10(255.0 * 255.0 / (sq / n));
}

// Frame 3's later field with the other rows the mean of their neighbours.
RgbxImage lineAveraged(const frames::Frame& f, bool keepTop) {
    // The plain method the results have to beat. It needs at least two rows, because the first and
    // the last row use their one neighbour twice. Byte 3 is not written.
    RgbxImage out(f.width, f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // Even rows form the top field: with `keepTop` they are kept, otherwise the odd ones
            // are.
            const bool kept = (y % 2 == 0) == keepTop;
            const int above = y > 0 ? y - 1 : y + 1, below = y + 1 < f.height ? y + 1 : y - 1;
            for (int c = 0; c < 3; ++c)
                out.at(x, y)[c] = kept ? f.pixel(x, y)[c]
                                       : static_cast<unsigned char>((f.pixel(x, above)[c] + f.pixel(x, below)[c] + 1) / 2);
        }
    return out;
}

TEST(DeinterlaceAndZoom, InterlacedPanOfAPhotograph) {
    const frames::Frame photo = frames::loadSamplePhoto("motorcycle_left");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("motorcycle_left");
    const int w = 520, h = 416;  // large enough for the field order test
    for (bool topFirst : {true, false}) {
        const frames::InterlacedSet pan = frames::interlacedPan(photo, 8, w, h, 60, 50, 4, 4, topFirst);
        // The frame made is frame 3's later field (time 7).
        const frames::Frame& truth = pan.truth[7];
        // With the top field first the later one is the bottom field, hence the negation.
        const RgbxImage plain = lineAveraged(pan.frames[3], !topFirst);
        // `psnr` takes a non-const reference, so it gets a copy.
        RgbxImage plainCopy = plain;
        const double plainPsnr = psnr(plainCopy, truth, 16);

        Set s = fromFrames(pan.frames);
        // Copied before the first run, so both runs start from the same frames even if a run
        // writes into its inputs.
        Set again = s;
        RgbxImage one(w, h), eight(w, h);
        {
            prim::ThreadCountScope single(1);
            // Mode 0 has to find the field order by itself, and the loop feeds it both orders.
            ASSERT_EQ(run(s, one, 0, 0, nullptr, 0.0f), 1);
        }
        {
            prim::ThreadCountScope many(8);
            ASSERT_EQ(run(again, eight, 0, 0, nullptr, 0.0f), 1);
        }
        // Exact equality: the split of the work among threads must not show in a single byte.
        EXPECT_EQ(one.px, eight.px) << "one thread and eight";
        const double ours = psnr(one, truth, 16);
        std::printf("%s 1x: %.2f dB, line average %.2f dB\n", topFirst ? "top first" : "bottom first", ours, plainPsnr);
        EXPECT_GT(ours, plainPsnr);

    }
}

TEST(DeinterlaceAndZoom, TwiceTheSizeOfAnInterlacedPan) {
    const frames::Frame photo = frames::loadSamplePhoto("motorcycle_left");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("motorcycle_left");
    // The scene at 640 x 480 panned 4 pixels a field; the frames are its
    // 2 x 2 means, interlaced top field first, and it is itself the truth.
    const int w = 320, h = 240;
    // Sixteen pictures, one per field. 4 pixels a field at this size become 2 after halving, so
    // the small frames move 4 pixels from one to the next.
    const std::vector<frames::Frame> scene = frames::panFrames(photo, 16, 2 * w, 2 * h, 70, 10, 4, 0);
    std::vector<frames::Frame> interlaced;
    for (int f = 0; f < 8; ++f)
        interlaced.push_back(frames::weave(frames::halve(scene[2 * f]), frames::halve(scene[2 * f + 1])));
    const frames::Frame& truth = scene[7];  // frame 3's later field
    Set s = fromFrames(interlaced);
    RgbxImage big(2 * w, 2 * h), lanczos(2 * w, 2 * h);
    // Mode 3 is given outright, so no detection takes part and the comparison measures the
    // deinterlacing and the enlargement.
    ASSERT_EQ(deinterlaceAndZoom(s.pointers.data(), 8, s.stride, w, h, big.px.data(), 0.0f, 0, 0, 0, big.stride, 2 * w,
                                 2 * h, 0, 0, 0, 0, 3, 0, nullptr, nullptr),
              1);
    // The bottom field is the later one here, so the odd rows are kept, matching the moment of
    // `truth`.
    RgbxImage plain = lineAveraged(interlaced[3], false);
    ASSERT_EQ(prim::resizeChannels(plain.px.data(), plain.stride, {w, h}, lanczos.px.data(), lanczos.stride,
                                   {2 * w, 2 * h}, 2.0, 2.0, prim::Interp::Lanczos, 4),
              prim::StsNoErr);
    // The border of 32 is 16 source pixels at twice the size.
    const double ours = psnr(big, truth, 32), peer = psnr(lanczos, truth, 32);
    std::printf("2x: %.2f dB, Lanczos of the line average %.2f dB\n", ours, peer);
    EXPECT_GT(ours, peer);
}

}  // namespace
