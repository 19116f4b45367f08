// The enlarging node: schedule and input checks, what each tile receives,
// the edge replication, sharpening, chroma from the centre or a temporal
// median, stop and failure; then the node over a decimated photograph pan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_sequences.h"
#include "planes.h"
#include "qvutils/errors.h"
#include "still_frames.h"
#include "zazor/frame2x.h"

using namespace zazor;

namespace {

// What one zoomTile call was given. The arrays are copied because the caller's pointers need not
// outlive the call; frames keeps bare addresses, which the tests compare with the inputs' planes
// and do not read through.
struct ZoomCall {
    int x0, y0, tileW, tileH;
    float sharpen, strength[4], baseWeight[4], balance[4];
    int slotCounts[2];
    std::vector<const void*> frames;
};

// A node whose luma tiles are recorded and filled with out(X, Y) = X + 3Y
// (low bits), and whose sharpening is recorded; a tile may throw.
template <class T>
class RecordingZoom : public CFrame2XP<T> {
public:
    using CFrame2XP<T>::CFrame2XP;
    // Filled in whatever order the tiles run, so the tests check the number of calls and each
    // call's own fields, not their sequence.
    std::vector<ZoomCall> calls;
    std::vector<std::pair<float, float>> enhancements;
    bool throwInTile = false;

protected:
    // Replaces the filter with a pattern that depends on the output position alone. A tile at (x0,
    // y0) in source pixels owns the output from (2 * x0, 2 * y0), clipped to the frame, so a tile
    // that reaches past the border stays inside the buffer. Neighbouring samples differ, which
    // lets a test tell a replicated edge from a tile's own output.
    void zoomTile(const ImageBuf<T>* const frames[7], int x0, int y0, int tileW, int tileH, float sharpenAmount,
                  ImageBuf<T>& out, const float strength[4], const float baseWeight[4], const int slotCounts[2],
                  const float balance[4]) override {
        // Thrown before anything is written or recorded, so a failing tile leaves no entry in
        // calls.
        if (throwInTile) throw qv::MemoryException();
        for (int y = 2 * y0; y < std::min(2 * (y0 + tileH), out.size.height); ++y)
            for (int x = 2 * x0; x < std::min(2 * (x0 + tileW), out.size.width); ++x)
                at(out, x, y) = static_cast<T>((x + 3 * y) % 251);
        // The list is shared by all tiles and push_back must not run twice at once. The pixel loop
        // above needs no lock, as tiles write separate areas.
        std::lock_guard<std::mutex> lock(mutex_);
        ZoomCall c{x0, y0, tileW, tileH, sharpenAmount, {}, {}, {}, {slotCounts[0], slotCounts[1]}, {}};
        for (int k = 0; k < 4; ++k) {
            c.strength[k] = strength[k];
            c.baseWeight[k] = baseWeight[k];
            c.balance[k] = balance[k];
        }
        for (int i = 0; i < 7; ++i) c.frames.push_back(frames[i]);
        calls.push_back(c);
    }
    // Records the gains and leaves the luma alone, so the tile pattern survives for later checks.
    // There is no lock here: the node is expected to sharpen once for the whole frame, not per
    // tile.
    void enhanceLuma(ImageBuf<T>&, float gain, float gainOffset) override { enhancements.push_back({gain, gainOffset}); }

private:
    std::mutex mutex_;
};

// A node wired to seven still inputs, with its schedule and parameters beside it. The node holds
// pointers to these members, so a Rig must stay where it was built; the tests pass it by
// reference.
template <class T>
struct Rig : StillInputs<T> {
    // The list has seven inputs whatever the schedule says; another value for scheduled produces a
    // mismatch between the two.
    Rig(int w, int h, int scheduled = 7) : StillInputs<T>(7, w, h), plan(scheduled), node(0, 0, 3) {
        node.inputs = &this->list;
        node.schedule = &plan;
        node.params = &params;
        // The tests call computeFrame directly instead of update, so no schedule runs and no input
        // is recomputed. The position that update would have set has to be given here.
        node.position = 3000;
        node.processChroma = true;
        node.progress = stopAtCall<9>;
        node.progressContext = progressCount;
        // The strengths, balance and sharpening all differ, so a parameter passed in another's
        // place shows up in the recorded calls.
        params.newPhaseStrength = 5.0f;
        params.basePhaseStrength = 2.0f;
        params.balance = 0.7f;
        params.sharpenAmount = 1.5f;
        params.slotCount = 3;
    }
    FixedSchedule plan;
    Zoom2XParams params;
    RecordingZoom<T> node;
    // The first element counts the progress calls, the second is the call at which stopAtCall
    // answers 9. With -1 no call matches and the frame runs to its end.
    int progressCount[2] = {0, -1};
};

// Both cases end before the first progress call. A five-step schedule is an error, 2060, and the
// luma plane is not even allocated; a centre without a valid position is no error, but the node's
// own position becomes invalid.
TEST(EnlargeNode, WrongScheduleLengthOrMissingCentre) {
    Rig<unsigned char> wrong(40, 30, 5);
    EXPECT_EQ(wrong.node.computeFrame(), 2060);
    EXPECT_EQ(wrong.progressCount[0], 0);
    EXPECT_EQ(wrong.node.planes[0].data, nullptr);

    Rig<unsigned char> rig(40, 30);
    // Slot 3 is the centre of the seven, the frame being enlarged.
    rig.inputs[3]->position = -5;
    EXPECT_EQ(rig.node.computeFrame(), 0);
    EXPECT_EQ(rig.node.position, kInvalidPosition);
    EXPECT_EQ(rig.progressCount[0], 0);
    EXPECT_TRUE(rig.node.calls.empty());
}

TEST(EnlargeNode, TilesGetTheParameterVectors) {
    for (int wide = 0; wide < 2; ++wide) {
        // A generic lambda, because the 8-bit and 16-bit rigs are different types. An ASSERT
        // inside it leaves the lambda, not the whole test.
        auto check = [&](auto& rig, float scale) {
            ASSERT_EQ(rig.node.computeFrame(), 0);
            // 300 x 200: 4 x 4 tiles of 78 x 52 (source pixels).
            ASSERT_EQ(rig.node.calls.size(), 16u);
            EXPECT_EQ(rig.progressCount[0], 16);
            EXPECT_EQ(rig.node.planes[0].size, ImageSize(600, 400));
            for (const ZoomCall& c : rig.node.calls) {
                EXPECT_EQ(c.tileW, 78);
                EXPECT_EQ(c.tileH, 52);
                // Both remainders are at least 0, so their sum is 0 just when x0 and y0 are both
                // multiples of the tile size.
                EXPECT_EQ(c.x0 % 78 + c.y0 % 52, 0);
                EXPECT_EQ(c.sharpen, 1.5f);
                // The first entry comes from basePhaseStrength and the other three from
                // newPhaseStrength. Strengths follow the sample range: for 16-bit samples 5
                // becomes 5 * 128 = 640, while the base weight and the balance stay the same at
                // either depth.
                const float strength[4] = {2 * scale, 5 * scale, 5 * scale, 5 * scale};
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(c.strength[k], strength[k]);
                    EXPECT_EQ(c.baseWeight[k], 1.0f / 255.0f);
                    EXPECT_EQ(c.balance[k], 0.7f);
                }
                // The single slotCount parameter fills both entries.
                EXPECT_EQ(c.slotCounts[0], 3);
                EXPECT_EQ(c.slotCounts[1], 3);
                // Equal addresses show that the tiles read the inputs' own planes, in slot order,
                // and not copies.
                for (int i = 0; i < 7; ++i) EXPECT_EQ(c.frames[i], &rig.inputs[i]->planes[0]);
            }
        };
        if (wide) {
            Rig<short> rig(300, 200);
            check(rig, 128.0f);
        } else {
            Rig<unsigned char> rig(300, 200);
            check(rig, 1.0f);
        }
    }
}

// Two ways for an outer input to be missing: an invalid position with its plane still there, and a
// released plane with its position still valid. Either one turns the balance of 0.7 into 0 in all
// four entries, for every tile.
TEST(EnlargeNode, MissingOuterInputZeroesTheBalanceVector) {
    for (int variant = 0; variant < 2; ++variant) {
        Rig<unsigned char> rig(40, 30);
        if (variant == 0) rig.inputs[6]->position = kInvalidPosition;
        else rig.inputs[0]->planes[0].release();
        ASSERT_EQ(rig.node.computeFrame(), 0);
        // 40 x 30: 4 x 4 tiles of 12 x 10, whose last row starts past the frame.
        ASSERT_EQ(rig.node.calls.size(), 12u);
        // Rows start at y = 0, 10, 20 and 30, and 30 is the frame height, so the last four tiles
        // have nothing to compute. Progress still counts them: 16 calls for 12 computed tiles.
        EXPECT_EQ(rig.progressCount[0], 16);
        for (const ZoomCall& c : rig.node.calls) {
            for (float b : c.balance) EXPECT_EQ(b, 0.0f);
            if (variant == 1) { EXPECT_EQ(c.frames[0], &rig.inputs[3]->planes[0]) << "the centre stands in"; }
        }
    }
}

// 21 x 13 becomes 42 x 26, whose last column and row have no source sample beyond them to
// interpolate with. In the luma the recorded tiles did write column 41 and row 25 with other
// values, so equality shows that the node replicates after the tiles have run.
TEST(EnlargeNode, LastRowAndColumnAreReplicated) {
    Rig<unsigned char> rig(21, 13);
    rig.params.chromaMode = 1;
    ASSERT_EQ(rig.node.computeFrame(), 0);
    for (int k = 0; k < 3; ++k) {
        const ImageBuf<unsigned char>& p = rig.node.planes[k];
        ASSERT_EQ(p.size, ImageSize(42, 26)) << k;
        for (int x = 0; x < 42; ++x) EXPECT_EQ(at(p, x, 25), at(p, x, 24)) << k;
        for (int y = 0; y < 26; ++y) EXPECT_EQ(at(p, 41, y), at(p, 40, y)) << k;
    }
    // The sample at (40, 24) that the edges are copied from still holds the tile's value, 112.
    EXPECT_EQ(at(rig.node.planes[0], 40, 24), (40 + 72) % 251);
}

// An amount of 1.05 does not sharpen and 1.2 does, so the threshold lies between them. Sharpening
// happens once per frame, and 1.2 reaches enhanceLuma as a gain of 3.6 with an offset of 1.2.
TEST(EnlargeNode, SharpeningActsAboveTheThreshold) {
    struct Case {
        float amount;
        bool sharpened;
    };
    for (const Case& c : {Case{1.05f, false}, Case{1.2f, true}, Case{1.0f, false}}) {
        Rig<unsigned char> rig(40, 30);
        rig.params.enhanceAmount = c.amount;
        ASSERT_EQ(rig.node.computeFrame(), 0);
        ASSERT_EQ(rig.node.enhancements.size(), c.sharpened ? 1u : 0u) << c.amount;
        if (c.sharpened) {
            EXPECT_FLOAT_EQ(rig.node.enhancements[0].first, 3.6f);
            EXPECT_FLOAT_EQ(rig.node.enhancements[0].second, 1.2f);
        }
    }
}

// The mean of two samples, halves to even.
int meanHalfEven(int a, int b) {
    // The shift rounds a half down, and an odd result is then moved up to the even neighbour: 3
    // and 4 give 7 >> 1 = 3, corrected to 4, while 4 and 5 give 9 >> 1 = 4, which stays.
    const int sum = a + b, r = sum >> 1;
    return (sum & 1) && (r & 1) ? r + 1 : r;
}

TEST(EnlargeNode, ChromaIsEnlargedByHalfSampleMeans) {
    for (int mode = 0; mode < 3; ++mode) {
        Rig<unsigned char> rig(9, 7);
        rig.params.chromaMode = mode;
        // At (4, 3): slots 1..5 hold 90, 10, 200, 30, 250 in plane 1.
        const int values[7] = {0, 90, 10, 200, 30, 250, 0};
        for (int i = 0; i < 7; ++i) at(rig.inputs[i]->planes[1], 4, 3) = static_cast<unsigned char>(values[i]);
        ASSERT_EQ(rig.node.computeFrame(), 0);
        // Mode 0 takes the centre, 200. Mode 1 takes the median of slots 2 to 4 (10, 200, 30),
        // which is 30. Mode 2 takes the median of slots 1 to 5, which is 90; had the zeros of
        // slots 0 and 6 counted too, it would be 30.
        const int want[3] = {200, 30, 90};
        // Source samples land on even output positions unchanged, so (4, 3) is read at (8, 6).
        EXPECT_EQ(at(rig.node.planes[1], 8, 6), want[mode]) << "mode " << mode;
        if (mode != 0) continue;
        const ImageBuf<unsigned char>& c = rig.inputs[3]->planes[2];
        const ImageBuf<unsigned char>& out = rig.node.planes[2];
        // The last source row and column are left out because the expected values read x + 1 and y
        // + 1.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const int right = meanHalfEven(at(c, x, y), at(c, x + 1, y));
                const int below = meanHalfEven(at(c, x, y), at(c, x, y + 1));
                EXPECT_EQ(at(out, 2 * x, 2 * y), at(c, x, y));
                EXPECT_EQ(at(out, 2 * x + 1, 2 * y), right);
                EXPECT_EQ(at(out, 2 * x, 2 * y + 1), below);
                // The diagonal sample is the mean of two means that are already rounded, not of
                // four source samples. With 1 at (x, y), 2 to its right and 0 below, right is 2,
                // below is 0 and the diagonal is 1.
                EXPECT_EQ(at(out, 2 * x + 1, 2 * y + 1), meanHalfEven(right, below));
            }
    }
}

// The chroma mode is looked at after the luma is tiled and sharpened, so error 2061 arrives with
// all 12 tiles done and the chroma planes unallocated. Without chroma processing the same mode is
// not an error.
TEST(EnlargeNode, UnknownChromaModeAfterTheLuma) {
    Rig<unsigned char> rig(40, 30);
    rig.params.chromaMode = 3;
    rig.params.enhanceAmount = 1.2f;
    EXPECT_EQ(rig.node.computeFrame(), 2061);
    EXPECT_EQ(rig.node.calls.size(), 12u);
    EXPECT_EQ(rig.node.enhancements.size(), 1u);
    EXPECT_EQ(rig.node.planes[1].data, nullptr);

    Rig<unsigned char> grey(40, 30);
    grey.params.chromaMode = 3;
    grey.node.processChroma = false;
    EXPECT_EQ(grey.node.computeFrame(), 0);
}

// Progress is asked before a tile is computed: the third call answers 9, so two tiles have run.
// The node returns that 9 itself and skips both sharpening, although 2.0 is above the threshold,
// and chroma.
TEST(EnlargeNode, StopReturnsAtOnce) {
    Rig<unsigned char> rig(40, 30);
    rig.progressCount[1] = 3;
    rig.params.enhanceAmount = 2.0f;
    EXPECT_EQ(rig.node.computeFrame(), 9);
    EXPECT_EQ(rig.progressCount[0], 3);
    EXPECT_EQ(rig.node.calls.size(), 2u);
    EXPECT_TRUE(rig.node.enhancements.empty());
    EXPECT_EQ(rig.node.planes[1].data, nullptr);
}

// The exception passes through computeFrame, but the position must be invalid by then. Were it
// still 3000, a later update to 3000 would take the half-made frame for a finished one.
TEST(EnlargeNode, FailureInATileLeavesTheFrameInvalid) {
    Rig<short> rig(40, 30);
    rig.node.throwInTile = true;
    EXPECT_THROW(rig.node.computeFrame(), qv::MemoryException);
    EXPECT_EQ(rig.node.position, kInvalidPosition);
}

// ---- a decimated photograph pan ----

constexpr int kW = 120, kH = 90;  // low-resolution frames

// Luma frames of a photograph moving one high-resolution pixel right and
// down a frame, point-decimated by 2; frame t shows time t.
struct DecimatedPan {
    // The one-pixel step is half a low-resolution pixel, so neighbours hold samples the centre
    // lost: decimated[t + 1] at (x, y) is truth[t] at (2x - 1, 2y - 1). That is the detail a
    // temporal enlargement can recover and a single-frame one cannot.
    explicit DecimatedPan(const frames::Frame& photo) {
        const auto high = frames::panFrames(photo, 9, 2 * kW, 2 * kH, 120, 120, 1, 1);
        for (const auto& f : high) {
            truth.push_back(frames::lumaOf(f));
            frames::Frame low;
            low.width = kW;
            low.height = kH;
            low.channels = 1;
            low.samples.resize(kW * kH);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) low.pixel(x, y)[0] = truth.back().pixel(2 * x, 2 * y)[0];
            decimated.push_back(low);
        }
    }
    std::vector<frames::Frame> truth, decimated;
};

// A source without inputs that serves decimated frame t at position 1000 * t. The pan is borrowed
// and must outlive the source.
class PanSource : public CFrameP<unsigned char> {
public:
    explicit PanSource(const DecimatedPan* pan) : CFrameP(0, 0, 1), pan_(pan) {}
    int computeFrame() override {
        // Negative positions are sorted out before dividing, because integer division rounds
        // towards zero and -500 / 1000 would pass for frame 0.
        const std::int64_t t = position >= 0 ? position / 1000 : -1;
        if (t < 0 || t >= static_cast<std::int64_t>(pan_->decimated.size())) return kFrameNoImage;
        const frames::Frame& f = pan_->decimated[t];
        planes[0].ensureSize(f.width, f.height);
        fill<unsigned char>(planes[0], [&](int x, int y) { return f.pixel(x, y)[0]; });
        return 0;
    }

private:
    const DecimatedPan* pan_;
};

// The complete graph: eight sources, a seven-frame window with steps of 1000, and the real node.
// The eighth source is a spare in which an already computed frame can stay when the window moves.
struct PanGraph {
    explicit PanGraph(const DecimatedPan* pan) : plan(7, 1000, 1000), node(0, 0, 1) {
        // Each source is allocated on its own, so the pointers in slots stay good while the vector
        // grows.
        for (int i = 0; i < 8; ++i) sources.emplace_back(new PanSource(pan));
        for (auto& s : sources) slots.push_back(s.get());
        list = {8, slots.data()};
        node.inputs = &list;
        node.schedule = &plan;
        node.params = &params;
        params.newPhaseStrength = 4.0f;
        params.basePhaseStrength = 4.0f;
        params.slotCount = 3;
    }
    WindowSchedule plan;
    std::vector<std::unique_ptr<PanSource>> sources;
    std::vector<Frame*> slots;
    FrameList list;
    Zoom2XParams params;
    CFrame2XP<unsigned char> node;
};

// 3-lobe Lanczos at the half-pixel positions of a 2x enlargement: output
// (2x + c, 2y + r) samples the frame at (x + c / 2, y + r / 2).
std::vector<double> lanczosTwice(const frames::Frame& f) {
    // The six taps lie at distances 2.5, 1.5, 0.5, -0.5, -1.5 and -2.5 from the half-pixel
    // position. None is 0, so the division by px * px is defined.
    std::vector<double> taps;
    for (int k = -2; k <= 3; ++k) {
        const double px = M_PI * (0.5 - k);
        taps.push_back(3 * std::sin(px) * std::sin(px / 3) / (px * px));
    }
    // The truncated kernel does not add up to exactly 1; dividing by the sum keeps flat areas at
    // their level.
    double sum = 0;
    for (double t : taps) sum += t;
    const auto s = [&](int x, int y) { return double(f.pixel(std::clamp(x, 0, f.width - 1), std::clamp(y, 0, f.height - 1))[0]); };
    std::vector<double> out(4 * f.width * f.height);
    for (int y = 0; y < 2 * f.height; ++y)
        for (int x = 0; x < 2 * f.width; ++x) {
            double v = 0;
            // An even coordinate coincides with a source sample and takes one tap of weight 1; an
            // odd one takes all six. Output x = 11 reads source columns 3 to 8 around 5.5, and
            // output x = 10 copies column 5.
            for (int a = 0; a < ((y & 1) ? 6 : 1); ++a)
                for (int b = 0; b < ((x & 1) ? 6 : 1); ++b) {
                    const double wy = (y & 1) ? taps[a] / sum : 1.0, wx = (x & 1) ? taps[b] / sum : 1.0;
                    v += wy * wx * s(x / 2 + ((x & 1) ? b - 2 : 0), y / 2 + ((y & 1) ? a - 2 : 0));
                }
            // The negative lobes can overshoot the range. Rounding and clamping put the result on
            // the same 8-bit footing as the node's output.
            out[y * 2 * f.width + x] = std::clamp(std::round(v), 0.0, 255.0);
        }
    return out;
}

// Peak signal-to-noise ratio in decibels, higher being closer to the truth. A border of 16 pixels
// is left out so that the edge handling of either method does not enter the score.
double psnr(const std::function<double(int, int)>& got, const frames::Frame& truth) {
    double se = 0;
    long n = 0;
    for (int y = 16; y < 2 * kH - 16; ++y)
        for (int x = 16; x < 2 * kW - 16; ++x) {
            const double d = got(x, y) - truth.pixel(x, y)[0];
            se += d * d;
            ++n;
        }
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

TEST(EnlargeNodeOnAPhotograph, BeatsLanczosOfTheCentreFrame) {
    const frames::Frame photo = frames::loadSamplePhoto("astronaut");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
    const DecimatedPan pan(photo);
    PanGraph g(&pan);
    // With nine frames, 3, 4 and 5 are the centres whose window of three frames on either side is
    // complete: 0 to 6, 1 to 7 and 2 to 8.
    for (std::int64_t t : {3, 4, 5}) {
        ASSERT_EQ(g.node.update(1000 * t), 0);
        ASSERT_EQ(g.node.planes[0].size, ImageSize(2 * kW, 2 * kH));
        const auto lanczos = lanczosTwice(pan.decimated[t]);
        const double ours = psnr([&](int x, int y) { return double(at(g.node.planes[0], x, y)); }, pan.truth[t]);
        const double single = psnr([&](int x, int y) { return lanczos[y * 2 * kW + x]; }, pan.truth[t]);
        EXPECT_GT(ours, single) << "frame " << t;
    }
}

TEST(EnlargeNodeOnAPhotograph, SameBytesWithOneThreadAndEight) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    const DecimatedPan pan(photo);
    // Each run builds its own graph. A second update to 4000 on the same graph would find the
    // position unchanged and return the first run's samples without computing.
    expectSameBytesWithOneThreadAndEight([&] {
        PanGraph g(&pan);
        EXPECT_EQ(g.node.update(4000), 0);
        return samples(g.node.planes[0]);
    });
}

}  // namespace
