// The per-tile pipeline: against the stages run one after another as the
// effect defines them, its argument edge cases, threads and hostile values.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "../support/image_pixels.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/parallel.h"
#include "qvenhlib/adjusthls.h"
#include "qvenhlib/tessorafilter.h"
#include "qvenhlib/tessoraprocess.h"
#include "qvutils/planecolour.h"

using namespace qv;

namespace {

using PlaneF = GIMG<float>;

// p owns the planes and ptr repeats them, in the same order, as the pointer array the stages take.
// The contents depend on size and position alone, so two tiles of equal size start out identical:
// one can go to the code under test and the other to its reference.
struct Tile {
    std::unique_ptr<PlaneF> p[3];
    IMG<float, 1>* ptr[3];
    explicit Tile(int w = 48, int h = 40) {
        for (int k = 0; k < 3; ++k) {
            p[k] = std::make_unique<PlaneF>(w, h);
            ptr[k] = p[k].get();
        }
        // A small photograph: shaded blobs, a bright disc, stripes, noise.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Stays between 0.15 and 0.75. The second plane subtracts it, so that plane
                // darkens where the first one brightens.
                const float shade = 0.45f + 0.3f * std::sin(x * 0.21f) * std::cos(y * 0.17f);
                // A squared distance below 40 is a radius of about 6.3 pixels round (30, 14). On a
                // 32 x 24 tile the right border cuts through the disc.
                const float disc = (x - 30) * (x - 30) + (y - 14) * (y - 14) < 40 ? 0.35f : 0.0f;
                // The remainder is 0 to 16, so the noise stays below 0.1 and repeats from run to
                // run.
                const float noise = static_cast<float>((x * 37 + y * 91) % 17) / 170.0f;
                p[0]->row(y)[x] = shade + disc + noise;
                p[1]->row(y)[x] = 0.8f - shade * 0.9f + noise;
                // The conditional takes in the whole sum on its right, so the disc brightens the
                // dark cells alone: 0.7 in one kind of cell, 0.25 or 0.6 in the other.
                p[2]->row(y)[x] = (x / 6 + y / 5) % 2 ? 0.7f : 0.25f + disc;
            }
    }
    // Joins the planes in order into one vector, 5760 floats for the default tile, so that a
    // single comparison covers the whole result.
    std::vector<float> all() const {
        std::vector<float> v;
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> q = pixels(*p[k]);
            v.insert(v.end(), q.begin(), q.end());
        }
        return v;
    }
};

// A sizeable effect on a 48 x 40 tile.
TessoraArgs fullArgs() {
    // The braces give every field a definite value, including one that the assignments below do
    // not mention.
    TessoraArgs a{};
    a.colorspace = 0;
    a.edgeMode = 0;
    a.reduceWeak = 4;
    a.featureBoost = 1.5f;
    a.tessoraArea = 40.0f;
    a.contrast = 1.2f;
    // Has to stay within -0.99 to 0.99: beyond that the base becomes flat white or black, and
    // flattening and tone no longer show in the result.
    a.brightness = 0.05f;
    a.saturation = 1.3f;
    a.invSaturationBoost = 0.8f;
    a.detailsStrength = 1.0f;
    a.invDetailsBoost = 0.7f;
    a.detailsArea = 30.0f;
    a.removeSmallArea = 3.0f;
    a.removeWeak = 0.1f;
    a.edgeArea = 12.0f;
    a.edgeStrength = 1.0f;
    a.reduceSmallSize = 4.0f;
    a.fattenEdge = 0.8f;
    return a;
}

// Passes both row steps to the copy, since source and duplicate need not have the same one.
std::unique_ptr<PlaneF> copyOf(const IMG<float, 1>& src) {
    auto c = std::make_unique<PlaneF>(src.width, src.height);
    prim::copy(static_cast<const float*>(src.data), src.step, c->data, c->step, c->size());
    return c;
}

// The effect as its stages define it, one after another on this thread:
// flattening and tone, detail band, edge layer, then the combination.
void referencePipeline(IMG<float, 1>** tile, const TessoraArgs& a) {
    const int w = tile[0]->width, h = tile[0]->height;
    // edgeMode packs three choices. 1005 is inverse with 5 left over; 5 is at least 4, so it is
    // mono, and the edge filter gets 5 - 4 = 1. 3 is neither inverse nor mono and reaches the
    // filter as 3.
    const bool inverse = a.edgeMode >= 1000;
    const int m = inverse ? a.edgeMode - 1000 : a.edgeMode;
    const bool mono = m >= 4;
    std::unique_ptr<PlaneF> e[3], luma;
    // The copies must be taken before anything below runs, because the base is changed in place
    // and the edges come from the source pixels. Empty pointers later mean that there is no edge
    // layer.
    if (a.edgeStrength > 0.01f)
        for (int i = 0; i < 3; ++i) e[i] = copyOf(*tile[i]);
    // Also taken from the untouched planes. The detail band would otherwise be measured on
    // flattened, toned or blank pixels.
    if (a.detailsStrength > 0.01f) {
        luma = std::make_unique<PlaneF>(w, h);
        rgbPlanesToLuma(tile[0], tile[1], tile[2], luma.get());
    }
    // NaN fails both comparisons and therefore goes to the tone branch, not to a flat base.
    if (a.brightness > 0.99f || a.brightness < -0.99f) {
        for (int i = 0; i < 3; ++i)
            prim::set(a.brightness > 0.99f ? 1.0f : 0.0f, tile[i]->data, tile[i]->step, tile[i]->size());
    } else {
        // Either argument alone is enough to start the flattening, so a test that wants none has
        // to lower both.
        if (a.tessoraArea >= 1.0f || a.featureBoost > 0.01f) {
            // The conversion encloses the flattening alone. The tone step after it works on RGB
            // planes in either colour space.
            if (a.colorspace == 1) colorTwistRGB2YUV_P3(tile, false);
            TessoraFilter().Tessora(tile, static_cast<int>(a.tessoraArea), a.featureBoost);
            if (a.colorspace == 1) colorTwistYUV2RGB_P3(tile, false);
        }
        // Runs even when the flattening was skipped.
        AdjustHLS().Proc(tile, a.contrast, a.brightness, a.saturation, a.invSaturationBoost);
    }
    // Bandpass replaces the luma with its detail band, and the same band is added to all three
    // planes. This happens on flat bases too, so white or black alone needs detailsStrength at
    // 0.01 or less.
    if (luma) {
        TessoraFilter().Bandpass(luma.get(), static_cast<int>(a.removeSmallArea), static_cast<int>(a.detailsArea),
                                 a.removeWeak, a.detailsStrength, a.invDetailsBoost);
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) tile[i]->row(y)[x] += luma->row(y)[x];
    }
    if (e[0]) {
        // Edge overwrites the planes it is given, so these copies turn from source pixels into
        // edge maps. e remains their owner.
        IMG<float, 1>* maps[3] = {e[0].get(), e[1].get(), e[2].get()};
        TessoraFilter().Edge(maps, mono ? m - 4 : m, a.reduceWeak, a.edgeArea, a.edgeStrength, a.reduceSmallSize,
                             a.fattenEdge);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Mono modes use the largest of the three maps at each pixel: 0.1, 0.4 and 0.2
                // give 0.4 on every plane.
                float strongest = e[0]->row(y)[x];
                for (int i = 1; i < 3; ++i) strongest = e[i]->row(y)[x] > strongest ? e[i]->row(y)[x] : strongest;
                for (int i = 0; i < 3; ++i) {
                    const float v = mono ? strongest : e[i]->row(y)[x];
                    float& p = tile[i]->row(y)[x];
                    // With p = 0.8 and v = 0.25 the normal form darkens to 0.6 and the inverse
                    // form brightens to 1.05. Nothing is clamped here.
                    p = inverse ? p + v : p * (1.0f - v);
                }
            }
    }
}

// Builds a new tile for each call because the processing works in place. It also expects the
// result 1, so every test using it checks for success as well.
std::vector<float> rendered(const TessoraArgs& a, int w = 48, int h = 40) {
    Tile t(w, h);
    EXPECT_EQ(tessoraProcessTile(t.ptr, a), 1);
    return t.all();
}

TEST(TessoraProcessTile, EqualsTheStagesRunOneAfterAnother) {
    struct Case {
        const char* name;
        void (*tweak)(TessoraArgs&);
    };
    // Each tweak starts from fullArgs, so a case differs from it only in the fields it names.
    // Contrast 0 in the white case has no effect on the reference, as a flat base skips the tone
    // step.
    const Case cases[] = {
        {"colour edges", [](TessoraArgs&) {}},
        {"YUV flattening", [](TessoraArgs& a) { a.colorspace = 1; }},
        {"mono lines", [](TessoraArgs& a) { a.edgeMode = 6; }},
        {"inverse colour lines", [](TessoraArgs& a) { a.edgeMode = 1003; }},
        {"inverse mono edges", [](TessoraArgs& a) { a.edgeMode = 1005; }},
        {"edges on white", [](TessoraArgs& a) { a.brightness = 1.0f; a.contrast = 0.0f; a.detailsStrength = 0.0f; }},
        {"light edges on black", [](TessoraArgs& a) { a.brightness = -1.0f; a.edgeMode = 1001; }},
        {"base only", [](TessoraArgs& a) { a.edgeStrength = 0.0f; }},
        {"no flattening", [](TessoraArgs& a) { a.tessoraArea = 0.5f; a.featureBoost = 0.0f; }},
    };
    for (const Case& c : cases) {
        TessoraArgs a = fullArgs();
        c.tweak(a);
        Tile ref;
        referencePipeline(ref.ptr, a);
        // Exact equality of floats: a different order of additions or another rounding in the tile
        // code is enough to fail.
        EXPECT_EQ(rendered(a), ref.all()) << c.name;
    }
}

TEST(TessoraProcessTile, ThresholdsAndTruncationOfItsArguments) {
    struct Case {
        const char* name;
        void (*a)(TessoraArgs&);
        void (*b)(TessoraArgs&);
        // False demands a difference. It shows that the field does act just above its threshold,
        // which the equal cases alone could not.
        bool same;
    };
    const Case cases[] = {
        {"details strength 0.01 makes no band", [](TessoraArgs& a) { a.detailsStrength = 0.01f; },
         [](TessoraArgs& a) { a.detailsStrength = 0.0f; }, true},
        {"details strength 0.0101 makes one", [](TessoraArgs& a) { a.detailsStrength = 0.0101f; },
         [](TessoraArgs& a) { a.detailsStrength = 0.0f; }, false},
        {"areas are truncated",
         [](TessoraArgs& a) { a.tessoraArea = 5.9f; a.removeSmallArea = 3.7f; a.detailsArea = 40.2f; },
         [](TessoraArgs& a) { a.tessoraArea = 5.0f; a.removeSmallArea = 3.0f; a.detailsArea = 40.0f; }, true},
        {"colour space 2 is RGB", [](TessoraArgs& a) { a.colorspace = 2; },
         [](TessoraArgs& a) { a.colorspace = 0; }, true},
        {"YUV without flattening converts nothing",
         [](TessoraArgs& a) { a.colorspace = 1; a.tessoraArea = 0.99f; a.featureBoost = 0.01f; },
         [](TessoraArgs& a) { a.colorspace = 0; a.tessoraArea = 0.99f; a.featureBoost = 0.01f; }, true},
    };
    for (const Case& c : cases) {
        TessoraArgs a = fullArgs(), b = fullArgs();
        c.a(a);
        c.b(b);
        EXPECT_EQ(rendered(a) == rendered(b), c.same) << c.name;
    }
}

TEST(TessoraProcessTile, FlatBasesShowTheEdgesAlone) {
    // Dark edges on white: every plane is 1 - its own edge map.
    TessoraArgs a = fullArgs();
    a.brightness = 1.0f;
    a.detailsStrength = 0.0f;
    Tile tile, maps;
    tessoraProcessTile(tile.ptr, a);
    // Mode 0 is below 4 and below 1000, so it can go to the filter as it stands.
    TessoraFilter().Edge(maps.ptr, a.edgeMode, a.reduceWeak, a.edgeArea, a.edgeStrength, a.reduceSmallSize,
                         a.fattenEdge);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_EQ(tile.p[k]->row(y)[x], 1.0f * (1.0f - maps.p[k]->row(y)[x]));
    // Inverse mono edges on black: the same maximum on all three planes.
    a.brightness = -1.0f;
    // Brightness -1 makes the base 0 and inverse adds to it, so each plane holds the strongest
    // edge itself.
    a.edgeMode = 1005;
    Tile mono;
    tessoraProcessTile(mono.ptr, a);
    EXPECT_EQ(pixels(*mono.p[0]), pixels(*mono.p[1]));
    EXPECT_EQ(pixels(*mono.p[1]), pixels(*mono.p[2]));
    // Three blank planes would also be equal, so at least one edge must be clearly visible.
    float largest = 0.0f;
    for (float v : pixels(*mono.p[0])) largest = std::max(largest, v);
    EXPECT_GT(largest, 0.1f);
}

TEST(TessoraProcessTile, SameResultWithOneOrEightThreads) {
    std::vector<float> results[2];
    for (int run = 0; run < 2; ++run) {
        prim::ThreadCountScope scope(run == 0 ? 1 : 8);
        for (int mode : {0, 6, 1003}) {
            TessoraArgs a = fullArgs();
            a.edgeMode = mode;
            // The mono run also flattens in YUV, so the colour conversions are compared across
            // thread counts too.
            a.colorspace = mode == 6 ? 1 : 0;
            const std::vector<float> v = rendered(a);
            results[run].insert(results[run].end(), v.begin(), v.end());
        }
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(TessoraProcessTile, HostileArgumentsGiveADefinedResult) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float floats[] = {nan, inf, -inf, -1.0f, -1e30f, 1e30f, std::numeric_limits<float>::max(), 0.0f};
    const int ints[] = {std::numeric_limits<int>::min(), -1, 7, 300, 1006, std::numeric_limits<int>::max()};
    // Compares bytes because NaN is unequal to itself: with ==, two identical results containing
    // NaN would count as different.
    auto sameBits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
    };
    using A = TessoraArgs;
    // A new float argument has to be added here to be covered. The 15 fields with 8 values each
    // make 120 cases, each rendered twice.
    float A::*const floatFields[] = {&A::featureBoost,    &A::tessoraArea,     &A::contrast,    &A::brightness,
                                     &A::saturation,      &A::invSaturationBoost, &A::detailsStrength,
                                     &A::invDetailsBoost, &A::detailsArea,     &A::removeSmallArea,
                                     &A::removeWeak,      &A::edgeArea,        &A::edgeStrength,
                                     &A::reduceSmallSize, &A::fattenEdge};
    int A::*const intFields[] = {&A::colorspace, &A::edgeMode, &A::reduceWeak};
    // Every float argument in turn, then every integer one.
    for (std::size_t f = 0; f < std::size(floatFields); ++f)
        for (float v : floats) {
            // Starts afresh each time, so just one argument is extreme and a failure points to it.
            TessoraArgs a = fullArgs();
            a.*floatFields[f] = v;
            const std::vector<float> first = rendered(a, 32, 24);
            EXPECT_TRUE(sameBits(first, rendered(a, 32, 24))) << "float argument " << f << " = " << v;
        }
    for (int A::*field : intFields)
        for (int v : ints) {
            TessoraArgs a = fullArgs();
            a.*field = v;
            EXPECT_TRUE(sameBits(rendered(a, 32, 24), rendered(a, 32, 24))) << "integer argument = " << v;
        }
}

}  // namespace
