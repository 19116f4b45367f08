// The deinterlacing node: schedule and input checks, the field kept at each
// phase, the tiles and what each receives, chroma, stop and failure; then
// the node on field-rate positions of an interlaced photograph pan.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <cmath>

#include "frame_sequences.h"
#include "planes.h"
#include "qvutils/errors.h"
#include "still_frames.h"
#include "zazor/framediy.h"

using namespace zazor;

namespace {

// One recorded deinterlaceTile call. The frames are kept as untyped addresses, so the same record
// serves both sample types; tests compare them for identity with the input planes and never read
// through them.
struct TileCall {
    int x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount;
    float strength, baseWeight, balance;
    std::vector<const void*> frames;
};

// A node whose tiles are recorded instead of deinterlaced; a tile may throw.
template <class T>
class RecordingDIP : public CFrameDIP<T> {
public:
    using CFrameDIP<T>::CFrameDIP;
    // In order of arrival, which the tests don't rely on: they sort the origins or check values
    // that are the same for the whole frame.
    std::vector<TileCall> calls;
    bool throwInTile = false;

protected:
    void deinterlaceTile(ImageBuf<T>* const frames[5], ImageBuf<T>&, int x0, int y0, int tileW, int tileH,
                         int currentIsTop, int topFieldFirst, int slotCount, float strength, float baseWeight,
                         float balance) override {
        // Thrown before the lock is taken and before anything is recorded, so a failing tile
        // leaves no entry in calls.
        if (throwInTile) throw qv::MemoryException();
        std::lock_guard<std::mutex> lock(mutex_);
        // The output buffer isn't recorded or written, so whatever luma a test finds in the node's
        // plane was put there by computeFrame itself.
        calls.push_back({x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount, strength, baseWeight, balance,
                         {frames[0], frames[1], frames[2], frames[3], frames[4]}});
    }

private:
    std::mutex mutex_;
};

// Five still inputs and a node wired to them. The node keeps pointers to the list, plan, params
// and counter inside this object, so a Rig must stay where it was built and can't be copied
// usefully. Tests change params, plan or inputs after construction and before computeFrame, and
// the node sees the changes through those pointers.
template <class T>
struct Rig : StillInputs<T> {
    Rig(int w, int h, int planeCount = 3, int scheduled = 5)
        : StillInputs<T>(5, w, h), plan(scheduled, 1000), node(0, 0, planeCount) {
        node.inputs = &this->list;
        node.schedule = &plan;
        node.params = &params;
        // A whole multiple of the period 1000, so a first-field phase unless a test sets another
        // position.
        node.position = 2000;
        node.progress = stopAtCall<5>;
        node.progressContext = progressCount;
    }
    FixedSchedule plan;
    DeinterlaceParams params;
    RecordingDIP<T> node;
    // Element 0 counts the progress calls, element 1 is the call at which to stop. With -1 the run
    // goes through to the end; with 2 the second call returns 5.
    int progressCount[2] = {0, -1};
};

TEST(DeinterlaceNode, FirstFieldPhases) {
    struct Case {
        std::int64_t position;
        int period;
        bool force, first;
    };
    // The phase is the first field's within a quarter period of a whole frame, limits included:
    // 250 and 750 of 1000 are in, 251 and 749 are out. The short periods agree with limits cut to
    // integers, period / 4 and 3 * period / 4. For 2 they are 0 and 1, so position 3, remainder 1,
    // is in; for 3 they are 0 and 2, so remainder 1 is out.
    const Case cases[] = {{0, 1000, false, true},     {250, 1000, false, true},  {251, 1000, false, false},
                          {749, 1000, false, false},  {750, 1000, false, true},  {999, 1000, false, true},
                          {5500, 1000, false, false}, {5500, 1000, true, true},  {-250, 1000, false, true},
                          {3, 2, false, true},        {1, 3, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isFirstFieldPhase(c.position, c.period, c.force), c.first) << c.position << " of " << c.period;
}

TEST(DeinterlaceNode, WrongScheduleLengthWritesNothing) {
    // Seven scheduled entries against the five the node works with. The refusal has to come before
    // the first progress call, the first tile and the allocation of the output.
    Rig<unsigned char> rig(64, 32, 3, 7);
    EXPECT_EQ(rig.node.computeFrame(), 2062);
    EXPECT_EQ(rig.progressCount[0], 0);
    EXPECT_TRUE(rig.node.calls.empty());
    EXPECT_EQ(rig.node.planes[0].data, nullptr);
}

TEST(DeinterlaceNode, MissingCentreLeavesTheFrameInvalidAndUntouched) {
    Rig<unsigned char> rig(64, 32);
    // The output is allocated and filled beforehand, so that a write to it would show as a value
    // other than 77.
    rig.node.planes[0].alloc(64, 32);
    fill<unsigned char>(rig.node.planes[0], 77);
    for (int variant = 0; variant < 2; ++variant) {
        // A negative position marks the input as missing although its planes are still there.
        if (variant == 0) rig.inputs[2]->position = -1;
        else rig.inputs[2]->planes[0].release();  // a centre without luma is missing too
        // Set again in each pass, because the previous computeFrame replaced it with
        // kInvalidPosition.
        rig.node.position = 500;
        // A missing centre isn't an error: the result is 0, and only the invalid position tells
        // the caller that there is no picture.
        EXPECT_EQ(rig.node.computeFrame(), 0);
        EXPECT_EQ(rig.node.position, kInvalidPosition);
        EXPECT_EQ(rig.progressCount[0], 0);
        EXPECT_EQ(at(rig.node.planes[0], 5, 5), 77);
        // Undoes the first variant, so that the second fails for its missing luma alone.
        rig.inputs[2]->position = 0;
    }
}

TEST(DeinterlaceNode, TilesGetTheParametersAndCoverTheFrame) {
    Rig<unsigned char> rig(300, 140);
    // In order: bottomFieldFirst, slot count, strength, base weight and balance. The values differ
    // from one another, so two arguments passed in the wrong order would show.
    rig.params = {1, 3, 6.0f, 0.25f, 0.5f};
    ASSERT_EQ(rig.node.computeFrame(), 0);
    // 300 x 140: 2 x 2 tiles of 152 x 72.
    ASSERT_EQ(rig.node.calls.size(), 4u);
    EXPECT_EQ(rig.progressCount[0], 4);
    std::vector<std::pair<int, int>> origins;
    for (const TileCall& c : rig.node.calls) {
        // Two tiles of 152 reach 304 and two of 72 reach 144, so the grid covers 300 x 140 and
        // runs past its right and bottom edges. A tile has to cope with that overhang.
        origins.push_back({c.x0, c.y0});
        EXPECT_EQ(c.tileW, 152);
        EXPECT_EQ(c.tileH, 72);
        EXPECT_EQ(c.currentIsTop, 0) << "bottom first at a first-field phase keeps the odd rows";
        EXPECT_EQ(c.topFieldFirst, 0);
        EXPECT_EQ(c.slotCount, 3);
        EXPECT_EQ(c.strength, 6.0f);
        EXPECT_EQ(c.baseWeight, 0.25f);
        EXPECT_EQ(c.balance, 0.5f);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.frames[i], &rig.inputs[i]->planes[0]);
    }
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<std::pair<int, int>>{{0, 0}, {0, 72}, {152, 0}, {152, 72}}));
    EXPECT_EQ(rig.node.planes[0].size, ImageSize(300, 140));
    // The luma border comes from the centre.
    EXPECT_EQ(at(rig.node.planes[0], 0, 0), at(rig.inputs[2]->planes[0], 0, 0));
    // The recorded tiles write nothing, so these matches prove that the node copies the border on
    // its own, outside deinterlaceTile.
    EXPECT_EQ(at(rig.node.planes[0], 299, 139), at(rig.inputs[2]->planes[0], 299, 139));
    EXPECT_EQ(at(rig.node.planes[0], 150, 1), at(rig.inputs[2]->planes[0], 150, 1));
}

TEST(DeinterlaceNode, PhaseAndFieldOrderChooseTheKeptField) {
    struct Case {
        std::int64_t position;
        int bottomFieldFirst, force, currentIsTop;
    };
    // The top field is kept when exactly one of two things holds: the phase is the second field's,
    // or the top field comes first. Position 500 with the bottom field first is a second-field
    // phase, so the top field is kept. Forcing the first field at 500 gives the same answer as
    // position 0.
    const Case cases[] = {{0, 0, 0, 1}, {500, 0, 0, 0}, {500, 0, 1, 1}, {0, 1, 0, 0}, {500, 1, 0, 1}};
    for (const Case& c : cases) {
        Rig<unsigned char> rig(64, 32);
        rig.params.bottomFieldFirst = c.bottomFieldFirst;
        rig.plan.forceFirstField = c.force;
        rig.node.position = c.position;
        ASSERT_EQ(rig.node.computeFrame(), 0);
        ASSERT_FALSE(rig.node.calls.empty());
        EXPECT_EQ(rig.node.calls[0].currentIsTop, c.currentIsTop) << c.position << " bff " << c.bottomFieldFirst;
        EXPECT_EQ(rig.node.calls[0].topFieldFirst, c.bottomFieldFirst == 0);
    }
}

TEST(DeinterlaceNode, MissingOuterInputTurnsTemporalCandidatesOff) {
    for (int variant = 0; variant < 3; ++variant) {
        Rig<unsigned char> rig(64, 32);
        // Only the position is invalid here; the plane is intact and of the right size, so it is
        // still handed to the tiles while the balance drops to 0.
        if (variant == 0) rig.inputs[0]->position = kInvalidPosition;
        if (variant == 1) rig.inputs[4]->planes[0].release();
        if (variant == 2) {
            // Luma of 32 x 32 beside a 64 x 32 centre: present, but of another size, which counts
            // as missing too.
            rig.inputs[1]->planes[0].release();
            rig.inputs[1]->planes[0].alloc(32, 32);
        }
        ASSERT_EQ(rig.node.computeFrame(), 0);
        ASSERT_EQ(rig.node.calls.size(), 4u);
        for (const TileCall& c : rig.node.calls) {
            EXPECT_EQ(c.balance, 0.0f) << variant;
            // Tiles can read all five frames without a null check, whichever input is missing.
            for (const void* f : c.frames) EXPECT_NE(f, nullptr);
            if (variant == 1) { EXPECT_EQ(c.frames[4], &rig.inputs[2]->planes[0]) << "the centre stands in"; }
            if (variant == 2) { EXPECT_EQ(c.frames[1], &rig.inputs[2]->planes[0]) << "the centre stands in"; }
            if (variant == 0) { EXPECT_EQ(c.frames[0], &rig.inputs[0]->planes[0]); }
        }
    }
}

TEST(DeinterlaceNode, SixteenBitStrengthIsScaled) {
    Rig<short> rig(64, 32);
    rig.params.strength = 6.0f;
    ASSERT_EQ(rig.node.computeFrame(), 0);
    ASSERT_FALSE(rig.node.calls.empty());
    // 6 * 128 = 768: the strength is given in 8-bit steps, and a 16-bit sample range of 32767 is
    // about 128 times 255.
    EXPECT_EQ(rig.node.calls[0].strength, 768.0f);
}

// The mean of two samples, halves to even (a sum shifted with scale factor 1).
int meanHalfEven(int a, int b) {
    // Samples 1 and 2 give sum 3 and r = 1, which is odd and goes up to 2. Samples 2 and 3 give
    // sum 5 and r = 2, which is even and stays.
    const int sum = a + b, r = sum >> 1;
    return (sum & 1) && (r & 1) ? r + 1 : r;
}

// Checks both chroma planes against the centre input. Row 0 is a copy whichever field is kept, and
// so are the last rows of the other field, because only h / 2 - 2 rows are rebuilt. With 11 rows
// that is 3: rows 1, 3 and 5 when the top field is kept, rows 2, 4 and 6 otherwise.
template <class T>
void expectChromaOfKeptField(Rig<T>& rig, bool currentIsTop) {
    const int h = rig.inputs[2]->planes[1].size.height, w = rig.inputs[2]->planes[1].size.width;
    const int averaged = h / 2 - 2;
    const int first = currentIsTop ? 1 : 2;  // the first rebuilt row
    for (int k = 1; k < 3; ++k) {
        const ImageBuf<T>& src = rig.inputs[2]->planes[k];
        const ImageBuf<T>& out = rig.node.planes[k];
        // Has to come before the pixel loop, which takes its limits from the source and would read
        // outside a smaller output.
        ASSERT_EQ(out.size, src.size);
        for (int y = 0; y < h; ++y) {
            const bool rebuilt = y >= first && (y - first) % 2 == 0 && (y - first) / 2 < averaged;
            for (int x = 0; x < w; ++x) {
                const int want = rebuilt ? meanHalfEven(at(src, x, y - 1), at(src, x, y + 1)) : at(src, x, y);
                ASSERT_EQ(at(out, x, y), want) << "plane " << k << " at " << x << "," << y;
            }
        }
    }
}

TEST(DeinterlaceNode, ChromaIsTheCentreWithTheOtherFieldAveraged) {
    for (std::int64_t position : {0, 500}) {
        Rig<unsigned char> rig(20, 11);
        rig.node.position = position;
        ASSERT_EQ(rig.node.computeFrame(), 0);
        expectChromaOfKeptField(rig, position == 0);
    }
    Rig<short> wide(20, 12);
    ASSERT_EQ(wide.node.computeFrame(), 0);
    expectChromaOfKeptField(wide, true);

    // With one plane in the node chroma is neither allocated nor required.
    Rig<unsigned char> lumaOnly(20, 12, 1);
    ASSERT_EQ(lumaOnly.node.computeFrame(), 0);
    EXPECT_EQ(lumaOnly.node.planes[1].data, nullptr);
    EXPECT_EQ(lumaOnly.node.planes[0].size, ImageSize(20, 12));

    Rig<unsigned char> greyCentre(20, 12);
    // Only the count is lowered. A node that makes three planes refuses a centre that declares
    // fewer.
    greyCentre.inputs[2]->planeCount = 1;
    EXPECT_EQ(greyCentre.node.computeFrame(), 2055);
}

TEST(DeinterlaceNode, StopSkipsTheRemainingTilesButNotChroma) {
    Rig<unsigned char> rig(600, 300);  // 4 x 2 tiles
    // Progress is asked before a tile is run: the first call lets one tile through and the second
    // stops the rest, hence two calls and one recorded tile out of eight.
    rig.progressCount[1] = 2;
    rig.node.progress = stopAtCall<5>;
    EXPECT_EQ(rig.node.computeFrame(), 5);
    EXPECT_EQ(rig.progressCount[0], 2);
    EXPECT_EQ(rig.node.calls.size(), 1u);
    expectChromaOfKeptField(rig, true);
}

TEST(DeinterlaceNode, FailureInATileLeavesTheFrameInvalid) {
    Rig<unsigned char> rig(64, 32);
    rig.node.throwInTile = true;
    // A valid position beforehand, so that the invalid one after the exception must come from the
    // node. Without it a caller could take a half-made frame for a finished one.
    rig.node.position = 0;
    EXPECT_THROW(rig.node.computeFrame(), qv::MemoryException);
    EXPECT_EQ(rig.node.position, kInvalidPosition);
}

}  // namespace

namespace {

// Interlaced frames of a photograph panned at field rate: frame j holds in
// its even rows the scene of field 2j and in its odd rows that of field
// 2j + 1 (top field first). Positions: one source frame lasts 1000 units.
class InterlacedSource : public CFrameP<unsigned char> {
public:
    // The fields are borrowed, not copied, and must outlive the source.
    InterlacedSource(const std::vector<frames::Frame>* fields) : CFrameP(0, 0, 1), fields_(fields) {}
    int computeFrame() override {
        // Negative positions are sorted out before the division, which rounds towards zero and
        // would turn -500 into frame 0.
        const std::int64_t j = position >= 0 ? position / 1000 : -1;
        // A frame needs both of its fields: 16 fields make frames 0 to 7, and a lone last field
        // makes none.
        if (j < 0 || 2 * j + 1 >= static_cast<std::int64_t>(fields_->size())) return kFrameNoImage;
        const frames::Frame& even = (*fields_)[2 * j];
        const frames::Frame& odd = (*fields_)[2 * j + 1];
        planes[0].ensureSize(even.width, even.height);
        for (int y = 0; y < even.height; ++y) {
            const frames::Frame& scene = y % 2 ? odd : even;
            for (int x = 0; x < even.width; ++x) at(planes[0], x, y) = scene.pixel(x, y)[0];
        }
        return 0;
    }

private:
    const std::vector<frames::Frame>* fields_;
};

double psnr(const ImageBuf<unsigned char>& a, const frames::Frame& truth, int margin) {
    double sum = 0;
    long n = 0;
    for (int y = margin; y < truth.height - margin; ++y)
        for (int x = margin; x < truth.width - margin; ++x) {
            const double d = double(at(a, x, y)) - truth.pixel(x, y)[0];
            sum += d * d;
            ++n;
        }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / n));
}

// The kept field with the other rows as the mean of the rows around them.
void lineAverage(const ImageBuf<unsigned char>& frame, bool keepEven, ImageBuf<unsigned char>& out) {
    plane<unsigned char>(out, frame.size.width, frame.size.height, [&](int x, int y) -> unsigned char {
        if ((y % 2 == 0) == keepEven) return at(frame, x, y);
        // At the first and last row the one existing neighbour is used twice, so the mean is that
        // row itself. A rebuilt row therefore needs a frame of at least two rows.
        const int up = y > 0 ? y - 1 : y + 1, down = y + 1 < frame.size.height ? y + 1 : y - 1;
        return static_cast<unsigned char>((at(frame, x, up) + at(frame, x, down) + 1) / 2);
    });
}

// A node fed by sources that compute their frames on demand. The list points into slots and slots
// into sources, so neither may change once the list is set. The node is the last member and is
// therefore destroyed first, while all it points to still exists.
struct FieldRateGraph {
    explicit FieldRateGraph(const std::vector<frames::Frame>* fields) : plan(5, 1000, 1000), node(0, 0, 1) {
        for (int i = 0; i < 6; ++i) sources.emplace_back(new InterlacedSource(fields));
        for (auto& s : sources) slots.push_back(s.get());
        list = {6, slots.data()};
        node.inputs = &list;
        node.schedule = &plan;
        node.params = &params;
        params = {0, 2, 6.0f, 0.05f, 0.62f};
    }
    WindowSchedule plan;
    std::vector<std::unique_ptr<InterlacedSource>> sources;
    std::vector<Frame*> slots;
    FrameList list;
    DeinterlaceParams params;
    CFrameDIP<unsigned char> node;
};

TEST(DeinterlaceNodeOnAPhotograph, FieldRatePositionsBeatLineAveraging) {
    const frames::Frame photo = frames::loadSamplePhoto("astronaut");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
    // 16 fields of a 320 x 240 cut moving 1 pixel right and down a field.
    std::vector<frames::Frame> fields;
    for (const frames::Frame& f : frames::panFrames(photo, 16, 320, 240, 100, 100, 1, 1))
        fields.push_back(frames::lumaOf(f));
    FieldRateGraph g(&fields);
    int compared = 0;
    // Eight positions, alternately on a whole frame and halfway to the next. With inputs one frame
    // apart, 2000 needs frames 0 to 4 and 5500 needs frames 3 to 7, just what 16 fields provide.
    for (std::int64_t p = 2000; p <= 5500; p += 500) {
        ASSERT_EQ(g.node.update(p), 0) << p;
        ASSERT_EQ(g.node.position, p);
        const bool firstField = p % 1000 == 0;
        // The true picture is the progressive scene of the field kept: position 2500 lies in frame
        // 2, second field, so field 5.
        const frames::Frame& truth = fields[2 * (p / 1000) + (firstField ? 0 : 1)];
        ImageBuf<unsigned char> average;
        // Looked up after each update, when slot 2 holds the centre frame of this position.
        const auto& centre = static_cast<const CFrameP<unsigned char>&>(*g.list.frame[2]);
        lineAverage(centre.planes[0], firstField, average);
        const double ours = psnr(g.node.planes[0], truth, 8), plain = psnr(average, truth, 8);
        EXPECT_GT(ours, plain) << "position " << p;
        ++compared;
    }
    // Makes sure that the loop ran its full course, since an empty one would pass without
    // comparing anything.
    EXPECT_EQ(compared, 8);
    // Near the start of the stream the earlier inputs do not exist: the
    // frame is still made, from its own field.
    ASSERT_EQ(g.node.update(500), 0);
    EXPECT_EQ(g.node.position, 500);
    // Here the centre itself lies before the stream, so there is no picture: still result 0, but
    // an invalid position.
    ASSERT_EQ(g.node.update(-1000), 0);
    EXPECT_EQ(g.node.position, kInvalidPosition);
}

TEST(DeinterlaceNodeOnAPhotograph, SameBytesWithOneThreadAndEight) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    std::vector<frames::Frame> fields;
    for (const frames::Frame& f : frames::panFrames(photo, 12, 300, 200, 150, 100, 2, 1))
        fields.push_back(frames::lumaOf(f));
    expectSameBytesWithOneThreadAndEight([&] {
        // Built anew for each run, so that the second can't reuse frames computed by the first.
        FieldRateGraph g(&fields);
        EXPECT_EQ(g.node.update(2500), 0);
        return samples(g.node.planes[0]);
    });
}

}  // namespace
