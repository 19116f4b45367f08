// The YUV display: the picture controls, the region and the stretch for
// non-square pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "planes.h"
#include "prim/colour.h"
#include "prim/convert.h"
#include "zazor/yuvview.h"

using namespace zazor;

namespace {

// Renders float YUV planes with renderYuvView_32f_C3 and compares the bytes with a conversion made
// here from the same planes. Each test builds a YuvPlanes, sets fields of a DisplayParams and
// renders; for pixel checks reference() applies the expected change per sample, cuts the expected
// region and converts, and expectSame() demands equality. Because equality is exact, the changes
// must act on the floats before the rounding to bytes. Output sizes, and the reuse or release of
// the output buffer, are checked separately.
struct YuvPlanes {
    YuvPlanes(int w, int h) {
        // The fractions make the order of rounding visible. A V sample of 99.6 at saturation 2
        // gives 71.2, so 71; rounded to 100 first it would give 72.
        plane<float>(Y, w, h, [](int x, int y) { return noise(x, y, 1, 16, 235) + 0.3f; });
        plane<float>(U, w, h, [](int x, int y) { return noise(x, y, 2, 60, 190) + 0.5f; });
        plane<float>(V, w, h, [](int x, int y) { return noise(x, y, 3, 60, 190) - 0.4f; });
    }
    ImageBuf<float> Y, U, V;
};

// The RGB of the region r of three float planes, each changed by f, rounded
// and saturated to bytes, then converted as one picture.
template <class F>
void reference(const YuvPlanes& in, ImageRect r, F f, ImageBufC3<unsigned char>& out) {
    ImageBuf<unsigned char> bytes[3];
    const ImageBuf<float>* src[3] = {&in.Y, &in.U, &in.V};
    for (int k = 0; k < 3; ++k)
        plane<unsigned char>(bytes[k], r.width, r.height, [&](int x, int y) {
            // f gets the plane's index and the unrounded sample. The offset by r moves the
            // region's corner to (0, 0) of the byte planes.
            return prim::roundSaturate<unsigned char>(f(k, at(*src[k], r.x + x, r.y + y)));
        });
    out.release();
    out.alloc(r.width, r.height);
    // One step is passed for all three planes, which holds because they are allocated with the
    // same type and width.
    const unsigned char* const planes[3] = {bytes[0].data, bytes[1].data, bytes[2].data};
    prim::yuvToRgb(planes, bytes[0].step, out.data, out.step, {r.width, r.height});
}

void expectSame(ImageBufC3<unsigned char>& got, ImageBufC3<unsigned char>& want) {
    // Stops here on a size mismatch, so the loops below can't index past the smaller picture.
    ASSERT_EQ(got.size, want.size);
    for (int y = 0; y < want.size.height; ++y)
        for (int x = 0; x < want.size.width; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(at(got, x, y, c), at(want, x, y, c)) << x << "," << y << " " << c;
}

const auto kUnchanged = [](int, float v) { return v; };

TEST(YuvView, DefaultsGiveThePlainConversionOfTheRoundedPlanes) {
    const YuvPlanes in(720, 576);
    ImageBufC3<unsigned char> out, want;
    renderYuvView_32f_C3(DisplayParams(), in.Y, in.U, in.V, out);
    reference(in, {0, 0, 720, 576}, kUnchanged, want);
    expectSame(out, want);
}

TEST(YuvView, PictureControlsActOnTheirPlanes) {
    const YuvPlanes in(33, 7);
    struct Case {
        float brightness, contrast, saturation, uNeutralScale;
        float (*f)(int, float);
    };
    // Contrast comes before brightness: 100 becomes 100 * 1.5 - 20 = 130, not (100 - 20) * 1.5 =
    // 120. Saturation scales the distance from 128, so 150 at 2 becomes 172, and a neutral scale
    // of 0.5 lifts U by 128 * (1 - 0.5) = 64.
    const Case cases[] = {
        {0, 1, 0, 1, [](int k, float v) { return k == 0 ? v : 128.0f; }},
        {0, 1, 1, 0.5f, [](int k, float v) { return k == 1 ? v + 64.0f : v; }},
        {-20, 1.5f, 1, 1, [](int k, float v) { return k == 0 ? v * 1.5f - 20.0f : v; }},
        {0, 1, 2, 1, [](int k, float v) { return k == 0 ? v : v * 2.0f - 128.0f; }},
    };
    for (const Case& c : cases) {
        DisplayParams p;
        p.brightness = c.brightness;
        p.contrast = c.contrast;
        p.saturation = c.saturation;
        p.uNeutralScale = c.uNeutralScale;
        ImageBufC3<unsigned char> out, want;
        renderYuvView_32f_C3(p, in.Y, in.U, in.V, out);
        reference(in, {0, 0, 33, 7}, c.f, want);
        SCOPED_TRACE(c.saturation);
        expectSame(out, want);
    }
    // Saturation 0 is a grey picture.
    DisplayParams grey;
    grey.saturation = 0;
    ImageBufC3<unsigned char> out;
    renderYuvView_32f_C3(grey, in.Y, in.U, in.V, out);
    for (int x = 0; x < 33; ++x) EXPECT_TRUE(at(out, x, 3, 0) == at(out, x, 3, 1) && at(out, x, 3, 1) == at(out, x, 3, 2));
}

TEST(YuvView, RegionIsClippedToThePlanes) {
    const YuvPlanes in(720, 576);
    struct Case {
        ImageRect region, shown;
    };
    // The far edge is cut at the plane: from x 700 there remain 720 - 700 = 20 columns, from y 500
    // there remain 76 rows. A negative corner loses its outside part, -10 + 30 = 20. A zero width
    // or height selects the whole picture, and the corner is then ignored.
    const Case cases[] = {
        {{100, 50, 320, 240}, {100, 50, 320, 240}}, {{700, 500, 100, 100}, {700, 500, 20, 76}},
        {{-10, -5, 30, 20}, {0, 0, 20, 15}},        {{0, 0, 0, 99}, {0, 0, 720, 576}},
        {{5, 6, 720, 0}, {0, 0, 720, 576}},
    };
    for (const Case& c : cases) {
        DisplayParams p;
        p.region = c.region;
        ImageBufC3<unsigned char> out, want;
        renderYuvView_32f_C3(p, in.Y, in.U, in.V, out);
        reference(in, c.shown, kUnchanged, want);
        SCOPED_TRACE(c.region.x);
        expectSame(out, want);
    }
    // No overlap on the right, none at the top, and a negative width, which counts as empty where
    // a zero would mean the whole picture.
    for (ImageRect outside : {ImageRect(720, 0, 10, 10), ImageRect(0, -20, 10, 10), ImageRect(3, 3, -4, 5)}) {
        DisplayParams p;
        p.region = outside;
        ImageBufC3<unsigned char> out;
        // Filled beforehand, so that the checks below prove the old block is released and not
        // merely left unallocated.
        out.alloc(4, 4);
        renderYuvView_32f_C3(p, in.Y, in.U, in.V, out);
        EXPECT_EQ(out.size, ImageSize(0, 0));
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(YuvView, OutputOfTheRightSizeIsReused) {
    const YuvPlanes in(40, 30);
    ImageBufC3<unsigned char> out;
    out.alloc(40, 30);
    unsigned char* block = out.data;
    renderYuvView_32f_C3(DisplayParams(), in.Y, in.U, in.V, out);
    EXPECT_EQ(out.data, block);
    out.release();
    // One column too wide. Just the size is checked, since a new block may land at the same
    // address.
    out.alloc(41, 30);
    renderYuvView_32f_C3(DisplayParams(), in.Y, in.U, in.V, out);
    EXPECT_EQ(out.size, ImageSize(40, 30));
}

TEST(YuvView, PixelAspectStretchesTheNarrowSide) {
    struct Case {
        float aspect;
        int w, h, outW, outH;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Above 1 the width is multiplied, 720 * 16 / 15 = 768; below 1 the height is divided, 480 /
    // 0.9 = 533.3, so 533. Zero, negative, NaN and infinite aspects leave the size as it is.
    const Case cases[] = {
        {1.0001f, 720, 576, 720, 576}, {16.0f / 15.0f, 720, 576, 768, 576}, {0.9f, 720, 480, 720, 533},
        {2.0f, 20, 10, 40, 10},        {0.5f, 20, 10, 20, 20},               {0.0f, 20, 10, 20, 10},
        {-2.0f, 20, 10, 20, 10},       {nan, 20, 10, 20, 10},                {inf, 20, 10, 20, 10},
    };
    for (const Case& c : cases) {
        // Rows of one colour each: stretching the width only leaves every
        // row as it was; so do the cases taken as square pixels.
        YuvPlanes in(c.w, c.h);
        // Reading column 0 while the plane is being filled works because column 0 is rewritten
        // with its own value.
        for (ImageBuf<float>* p : {&in.Y, &in.U, &in.V})
            fill<float>(*p, [&](int, int y) { return at(*p, 0, y); });
        DisplayParams p;
        p.pixelAspect = c.aspect;
        ImageBufC3<unsigned char> out, plain;
        renderYuvView_32f_C3(p, in.Y, in.U, in.V, out);
        SCOPED_TRACE(c.aspect);
        ASSERT_EQ(out.size, ImageSize(c.outW, c.outH));
        // A stretched height blends neighbouring rows, so there is no exact row to compare with
        // and the size check has to do.
        if (c.outH != c.h) continue;
        reference(in, {0, 0, c.w, c.h}, kUnchanged, plain);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.outW; ++x)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(at(out, x, y, k), at(plain, 0, y, k)) << x << "," << y;
    }
    // A flat picture stays flat whichever way it is stretched.
    YuvPlanes flat(30, 20);
    fill<float>(flat.Y, 100.0f);
    fill<float>(flat.U, 140.0f);
    fill<float>(flat.V, 90.0f);
    // 0.7 stretches the height and 1.3 the width, so both directions are covered.
    for (float aspect : {0.7f, 1.3f}) {
        DisplayParams p;
        p.pixelAspect = aspect;
        ImageBufC3<unsigned char> out;
        renderYuvView_32f_C3(p, flat.Y, flat.U, flat.V, out);
        for (int y = 0; y < out.size.height; ++y)
            for (int x = 0; x < out.size.width; ++x)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(at(out, x, y, k), at(out, 0, 0, k)) << aspect;
    }
}

}  // namespace
