// Every entry of the mask library given arguments it cannot use: null
// planes and buffers, row steps shorter than a row, sizes whose pixels an
// int cannot number, settings that are no numbers. Each is refused with its
// failure value before anything is read, and nothing the caller handed over
// changes. Every buffer lies in a block exactly as large as its description
// (step x height), so that a read past it shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "qvmasklib/maskpyr.h"
#include "qvmasklib/masksolver.h"

using namespace qv;

namespace {

using Map = GIMG<unsigned char>;
using Block = std::vector<unsigned char>;

// The even width gives the hostile cases a half-row step of kW / 2 = 6. Such a block holds 6 x 10
// = 60 bytes, while ten rows of 12 pixels reach up to 9 * 6 + 12 = 66, so walking full rows would
// leave the block.
constexpr int kW = 12, kH = 10;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Here x runs to the step and not to the image width, so the padding is filled too and a
// comparison of whole blocks also notices a write into it.
Block block(int step, int height, const std::function<int(int, int)>& value) {
    Block b(static_cast<std::size_t>(step) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < step; ++x) b[static_cast<std::size_t>(y) * step + x] = static_cast<unsigned char>(value(x, y));
    return b;
}

// What a caller hands over: a guide of three 8-bit planes sharing one step
// (and the same as float planes), a known map and a mask (0 on the left,
// 255 on the right, undetermined between), each with a step of its own
// wider than a row. A case makes one of them hostile; the entries read
// them through the pointers, which a case may null.
struct Inputs {
    // The entries pass these sizes on as they stand, so a case can change them without touching
    // the buffers.
    int width = kW, height = kH;
    int planeStep = 0, knownStep = 0, maskStep = 0;
    Block planeBlocks[3], known, mask;
    const unsigned char* planes[3] = {};
    // Points at the planes member of this very object. In a moved Inputs it would still name the
    // old one, so the test builds a new object in place for each case.
    const unsigned char* const* planeArray = planes;
    unsigned char* knownData = nullptr;
    unsigned char* maskData = nullptr;
    std::unique_ptr<GIMG<float>> floatPlanes[3];
    GIMG<float>* floatGuide[3] = {};
    GIMG<float>* const* floatArray = floatGuide;

    // describePlanes has to run before the float loop, which reads the byte planes through planes
    // and planeStep. The steps 15, 13 and 14 all differ, so that using one buffer's step for
    // another picks wrong pixels.
    Inputs() {
        describePlanes(kW + 3);
        describeKnown(kW + 1);
        describeMask(kW + 2);
        for (int k = 0; k < 3; ++k) {
            floatPlanes[k] = std::make_unique<GIMG<float>>(kW, kH);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) floatPlanes[k]->row(y)[x] = planes[k][y * planeStep + x] / 255.0f;
            floatGuide[k] = floatPlanes[k].get();
        }
    }
    // Lays the blocks out anew and moves step and pointers along with them, so a short step comes
    // with an equally short block. At step 15 the largest value is 80 + 126 + 45 = 251, so no
    // sample wraps round.
    void describePlanes(int step) {
        planeStep = step;
        for (int k = 0; k < 3; ++k) {
            planeBlocks[k] = block(step, kH, [k](int x, int y) { return 40 * k + 9 * x + 5 * y; });
            planes[k] = planeBlocks[k].data();
        }
    }
    // At step 13 columns 0 to 2 and 9 to 12 are 255, the last of them padding. At the half-row
    // step of 6 no x reaches 9, so only the first three bytes of a row are.
    void describeKnown(int step) {
        knownStep = step;
        known = block(step, kH, [](int x, int) { return x < 3 || x >= kW - 3 ? 255 : 0; });
        knownData = known.data();
    }
    void describeMask(int step) {
        maskStep = step;
        mask = block(step, kH, [](int x, int) { return x < 3 ? 0 : x >= kW - 3 ? 255 : 128; });
        maskData = mask.data();
    }
    // The mask as an image wrapping the caller's buffer (whose data a case
    // may have nulled).
    std::unique_ptr<Map> maskImage() {
        // The image is constructed on a non-null address and gets the real pointer afterwards. A
        // nulled maskData thus reaches the entry as an image with sizes and step but no pixels,
        // whatever the constructor would make of a null pointer.
        static unsigned char anywhere;
        auto m = std::make_unique<Map>(width, height, &anywhere, maskStep);
        m->data = maskData;
        return m;
    }

    int refine(MaskSolver& s) {
        return s.refine(planeArray, planeStep, width, height, knownData, knownStep, maskData, maskStep);
    }
    // The temporary image lives until the call has returned. It names the caller's own buffer, so
    // anything written through it would show up in mask, where the test looks for changes.
    int refineMask(MaskSolver& s) { return s.refineMask(planeArray, planeStep, width, height, *maskImage()); }
    int refineFloat(MaskSolver& s) { return s.refineMask(floatArray, *maskImage()); }
    int refineBuffer(MaskSolver& s) { return s.refineBuffer(planeArray, planeStep, width, height, maskData, maskStep); }
    // The constant 0 gives this call the same signature as the others, so that one Entry type fits
    // them all. What proves the refusal here is the unchanged mask, not the result.
    int sharpen(MaskSolver& s) {
        s.sharpenMask(*maskImage());
        return 0;
    }
};

using Entry = int (Inputs::*)(MaskSolver&);
using Hostile = std::function<void(Inputs&, MaskSolver&)>;

// Arguments no entry can use, whichever entry gets them.
const Hostile noPlaneArray = [](Inputs& in, MaskSolver&) { in.planeArray = nullptr; };
// The last plane is the null one, so checking the first pointer alone would not catch it.
const Hostile nullPlane = [](Inputs& in, MaskSolver&) { in.planes[2] = nullptr; };
const Hostile planesHalfARowApart = [](Inputs& in, MaskSolver&) { in.describePlanes(kW / 2); };
// Only the pointer is nulled. The block itself stays in mask and is still compared afterwards.
const Hostile noMask = [](Inputs& in, MaskSolver&) { in.maskData = nullptr; };
const Hostile maskHalfARowApart = [](Inputs& in, MaskSolver&) { in.describeMask(kW / 2); };
const Hostile epsilonNaN = [](Inputs&, MaskSolver& s) { s.epsilon = kNaN; };
// Negative here and positive for the sharpening amount, so the cases cover both signs of infinity
// between them.
const Hostile epsilonInfinite = [](Inputs&, MaskSolver& s) { s.epsilon = -kInf; };
const Hostile sharpeningNaN = [](Inputs&, MaskSolver& s) { s.sharpenAmount = kNaN; };
const Hostile sharpeningInfinite = [](Inputs&, MaskSolver& s) { s.sharpenAmount = kInf; };

struct Case {
    const char* name;
    Entry entry;
    Hostile hostile;
    int expected;
};

TEST(MaskEntries, RefuseWhatTheyCannotUseAndChangeNothing) {
    // Static, like farPlanes, so that the lambda of the oversized case can use them without a
    // capture.
    static unsigned char byte = 0;
    static const unsigned char* const farPlanes[3] = {&byte, &byte, &byte};
    std::vector<float> narrowSamples(static_cast<std::size_t>(kW / 2) * kH, 0.5f);
    // Claims 12 floats a row with a step of 6 * 4 = 24 bytes, where a row needs 48. It wraps
    // narrowSamples, which therefore has to outlive the cases.
    GIMG<float> narrowFloat(kW, kH, narrowSamples.data(), kW / 2 * static_cast<int>(sizeof(float)));

    const Case cases[] = {
        {"refine: no plane array", &Inputs::refine, noPlaneArray, 2},
        {"refine: a null plane", &Inputs::refine, nullPlane, 2},
        {"refine: planes a half row apart", &Inputs::refine, planesHalfARowApart, 2},
        {"refine: no known map", &Inputs::refine, [](Inputs& in, MaskSolver&) { in.knownData = nullptr; }, 2},
        {"refine: known rows a half row apart", &Inputs::refine,
         [](Inputs& in, MaskSolver&) { in.describeKnown(kW / 2); }, 2},
        {"refine: no mask", &Inputs::refine, noMask, 2},
        {"refine: mask rows a half row apart", &Inputs::refine, maskHalfARowApart, 2},
        {"refine: a negative mask step", &Inputs::refine, [](Inputs& in, MaskSolver&) { in.maskStep = -kW; }, 2},
        {"refine: width 0", &Inputs::refine, [](Inputs& in, MaskSolver&) { in.width = 0; }, 2},
        {"refine: a negative height", &Inputs::refine, [](Inputs& in, MaskSolver&) { in.height = -kH; }, 2},
        {"refine: more pixels than an int numbers (never read)", &Inputs::refine,
         [](Inputs& in, MaskSolver&) {
             // 70000 x 40000 is 2,800,000,000, above the int limit of 2,147,483,647. The steps
             // equal the width and no pointer is null, which leaves the pixel count as the only
             // ground for refusal. Behind each pointer lies a single byte, so reading a row would
             // run past it.
             in.width = in.planeStep = in.knownStep = in.maskStep = 70000;
             in.height = 40000;
             in.planeArray = farPlanes;
             in.knownData = in.maskData = &byte;
         },
         2},
        {"refine: epsilon NaN", &Inputs::refine, epsilonNaN, 2},
        {"refine: epsilon infinite", &Inputs::refine, epsilonInfinite, 2},

        {"refineMask: no plane array", &Inputs::refineMask, noPlaneArray, 2},
        {"refineMask: a null plane", &Inputs::refineMask, nullPlane, 2},
        {"refineMask: planes a half row apart", &Inputs::refineMask, planesHalfARowApart, 2},
        {"refineMask: a mask without pixels", &Inputs::refineMask, noMask, 2},
        {"refineMask: mask rows a half row apart", &Inputs::refineMask, maskHalfARowApart, 2},
        {"refineMask: epsilon NaN", &Inputs::refineMask, epsilonNaN, 2},

        {"float refineMask: no plane array", &Inputs::refineFloat,
         [](Inputs& in, MaskSolver&) { in.floatArray = nullptr; }, 2},
        {"float refineMask: a null plane", &Inputs::refineFloat,
         [](Inputs& in, MaskSolver&) { in.floatGuide[1] = nullptr; }, 2},
        {"float refineMask: a plane without pixels", &Inputs::refineFloat,
         [](Inputs& in, MaskSolver&) { in.floatPlanes[0]->data = nullptr; }, 2},
        {"float refineMask: a plane's rows a half row apart", &Inputs::refineFloat,
         [&](Inputs& in, MaskSolver&) { in.floatGuide[2] = &narrowFloat; }, 2},
        {"float refineMask: mask rows a half row apart", &Inputs::refineFloat, maskHalfARowApart, 2},
        {"float refineMask: epsilon infinite", &Inputs::refineFloat, epsilonInfinite, 2},

        {"refineBuffer: no plane array", &Inputs::refineBuffer, noPlaneArray, 2},
        {"refineBuffer: planes a half row apart", &Inputs::refineBuffer, planesHalfARowApart, 2},
        {"refineBuffer: no mask", &Inputs::refineBuffer, noMask, 2},
        {"refineBuffer: mask rows a half row apart", &Inputs::refineBuffer, maskHalfARowApart, 2},
        {"refineBuffer: height 0", &Inputs::refineBuffer, [](Inputs& in, MaskSolver&) { in.height = 0; }, 2},
        {"refineBuffer: epsilon NaN", &Inputs::refineBuffer, epsilonNaN, 2},
        {"refineBuffer: sharpening NaN", &Inputs::refineBuffer, sharpeningNaN, 2},
        {"refineBuffer: sharpening infinite", &Inputs::refineBuffer, sharpeningInfinite, 2},

        // sharpenMask has no result: the mask stays as it is.
        {"sharpenMask: sharpening NaN", &Inputs::sharpen, sharpeningNaN, 0},
        {"sharpenMask: sharpening infinite", &Inputs::sharpen, sharpeningInfinite, 0},
        {"sharpenMask: a mask without pixels", &Inputs::sharpen, noMask, 0},
        {"sharpenMask: mask rows a half row apart", &Inputs::sharpen,
         [](Inputs& in, MaskSolver& s) {
             // A finite amount is set so that the short rows are the only thing wrong with this
             // call.
             s.sharpenAmount = 1.0f;
             in.describeMask(kW / 2);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        MaskSolver s;
        c.hostile(in, s);
        // Copied after the hostile step, which may have laid the buffers out anew; an earlier copy
        // would differ for that reason alone.
        const Block mask = in.mask, known = in.known;
        // No case expects -1, so a call that throws also fails the comparison of results.
        int result = -1;
        try {
            result = (in.*c.entry)(s);
        } catch (int code) {
            ADD_FAILURE() << "raised " << code;
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(in.mask, mask);
        EXPECT_EQ(in.known, known);
    }
    narrowFloat.release();
}

TEST(MaskEntries, PyramidAndDownsamplerRefuseWhatTheyCannotUse) {
    // A pyramid of one level built before: a refused build keeps it.
    const auto image = [](int w, int seed) {
        // The largest value is 120 + 77 + 27 = 224, so nothing wraps and the five images differ
        // from one another at every pixel.
        auto m = std::make_unique<Map>(w, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < w; ++x) m->row(y)[x] = static_cast<unsigned char>(seed + 7 * x + 3 * y);
        return m;
    };
    std::unique_ptr<Map> images[5], smallGuide = image(kW - 1, 9);
    for (int i = 0; i < 5; ++i) images[i] = image(kW, 30 * i);
    Block narrowSamples(static_cast<std::size_t>(kW / 2) * kH, 7);
    Map narrow(kW, kH, narrowSamples.data(), kW / 2);
    Map* guide[3] = {images[0].get(), images[1].get(), images[2].get()};
    Map* first = images[3].get();
    Map* second = images[4].get();
    Map* nullGuidePlane[3] = {guide[0], nullptr, guide[2]};
    Map* smallGuidePlane[3] = {guide[0], guide[1], smallGuide.get()};

    struct PyramidCase {
        const char* name;
        std::function<int(MaskPyr&)> run;
        // The two functions count the opposite way: build returns 0 on success and 1 on refusal,
        // while CDnsampleQV2X returns 1 on success and 0 on refusal.
        int expected;
    };
    const PyramidCase cases[] = {
        {"build: no guide array", [&](MaskPyr& p) { return p.build(nullptr, first, second, 2); }, 1},
        {"build: a null guide plane", [&](MaskPyr& p) { return p.build(nullGuidePlane, first, second, 2); }, 1},
        {"build: no second mask", [&](MaskPyr& p) { return p.build(guide, first, nullptr, 2); }, 1},
        {"build: a first mask a half row apart", [&](MaskPyr& p) { return p.build(guide, &narrow, second, 2); }, 1},
        {"build: a guide plane narrower than the second mask",
         [&](MaskPyr& p) { return p.build(smallGuidePlane, first, second, 2); }, 1},
        {"downsampling: no source", [&](MaskPyr&) { return CDnsampleQV2X(nullptr, second, true); }, 0},
        {"downsampling: no target", [&](MaskPyr&) { return CDnsampleQV2X(first, nullptr, false); }, 0},
        {"downsampling: a source a half row apart", [&](MaskPyr&) { return CDnsampleQV2X(&narrow, second, true); }, 0},
    };
    // Copies the rows by value, so a snapshot taken before a call does not follow later changes to
    // the images.
    const auto contents = [&] {
        std::vector<Block> all;
        for (const auto& m : images)
            for (int y = 0; y < kH; ++y) all.emplace_back(m->row(y), m->row(y) + kW);
        return all;
    };
    for (const PyramidCase& c : cases) {
        SCOPED_TRACE(c.name);
        MaskPyr pyramid;
        // One level is built here while the refused builds ask for two, so a build that went ahead
        // would show in levels. The assertion also guards the next line, which reads level 1.
        ASSERT_EQ(pyramid.build(guide, first, second, 1), 0);
        Map* const levelOne = pyramid.planes[4][1];
        const std::vector<Block> before = contents();
        EXPECT_EQ(c.run(pyramid), c.expected);
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(pyramid.levels, 1);
        // Level 0 is the caller's own image and not a copy, so the pointer itself is compared.
        EXPECT_EQ(pyramid.planes[4][0], second);
        EXPECT_EQ(pyramid.planes[4][1], levelOne);
    }
}

}  // namespace
