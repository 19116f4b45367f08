// ICC conversion in place: the sRGB stand-in, real profiles against what
// Little CMS itself computes, unusable profiles, threads and scratch.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prim/parallel.h"
#include "qvutils/icc.h"

using namespace qv;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds profiles in memory with Little CMS, runs iccConvertQImage (display pixels) and iccConvert
// (host rows of packed RGB) over them, and compares the samples with a transform made directly in
// the library. The profile builders hand their handle to saved, so the tests deal only in byte
// vectors, and an empty vector means sRGB both in Display::convert and in reference. Pixels come
// from fixture, whose running index tells a test which colour lies where. Conversion happens in
// place, so a test copies the buffer or its samples first whenever it needs the old values.
Bytes saved(cmsHPROFILE profile) {
    cmsUInt32Number n = 0;
    // With a null buffer the call only reports the size needed; the second call then fills a
    // vector of exactly that size.
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &n));
    Bytes bytes(n);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &n));
    // The handle is consumed here, so callers pass a fresh profile and must not use or close it
    // afterwards.
    cmsCloseProfile(profile);
    return bytes;
}

Bytes srgbProfile() { return saved(cmsCreate_sRGBProfile()); }

// Wide-gamut RGB: D65 white, primaries (0.64, 0.33), (0.21, 0.71),
// (0.15, 0.06), gamma 2.2 on every channel.
Bytes wideGamutProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels and is freed once. The profile holds its own copy, so
    // freeing the curve before the profile is saved does no harm.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return saved(p);
}

// A complete profile with one channel instead of three, used below as a profile that is well
// formed and still has to be refused.
Bytes greyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return saved(p);
}

// What Little CMS computes for the same transform, on packed RGB samples.
template <class T>
std::vector<T> reference(const Bytes& from, const Bytes& to, const std::vector<T>& rgb) {
    cmsHPROFILE in = from.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(from.data(), from.size());
    cmsHPROFILE out = to.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(to.data(), to.size());
    const cmsUInt32Number format = sizeof(T) == 1 ? TYPE_RGB_8 : TYPE_RGB_16;
    // The tests compare results for exact equality, so the intent and the sample format chosen
    // here must agree with what the converter uses; another intent could shift colours by more
    // than rounding.
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, format, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    EXPECT_NE(t, nullptr);
    std::vector<T> result(rgb.size());
    // The count is in pixels, not samples: the 13 x 9 fixture has 351 samples, hence 117 pixels.
    cmsDoTransform(t, rgb.data(), result.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return result;
}

// Display pixels (blue, green, red, alpha) with a padded row step.
struct Display {
    int width, height, step;
    Bytes bytes;
    // For a width of 13 the step is 4 * 13 + 12 = 64 bytes, 12 of them padding. The 0xC3 fill lets
    // a comparison of the whole buffer show writes into the padding too. step must stay declared
    // before bytes, because the size of bytes is computed from it.
    Display(int w, int h) : width(w), height(h), step(4 * w + 12), bytes(static_cast<std::size_t>(step) * h, 0xC3) {}
    std::uint8_t* px(int x, int y) { return &bytes[y * step + 4 * x]; }
    // Arguments come in red, green, blue order and are stored as blue, green, red, alpha.
    void set(int x, int y, int r, int g, int b, int a = 255) {
        std::uint8_t* p = px(x, y);
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        p[3] = static_cast<std::uint8_t>(a);
    }
    // Drops alpha and padding and turns the order round to red, green, blue, which gives the
    // packed layout that reference and 8-bit iccConvert take.
    std::vector<std::uint8_t> rgb() {
        std::vector<std::uint8_t> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.insert(out.end(), {px(x, y)[2], px(x, y)[1], px(x, y)[0]});
        return out;
    }
    // An empty vector becomes a null pointer with length 0, the form in which a side is left out.
    int convert(const Bytes& from, const Bytes& to) {
        return iccConvertQImage(from.empty() ? nullptr : from.data(), static_cast<int>(from.size()),
                                to.empty() ? nullptr : to.data(), static_cast<int>(to.size()), bytes.data(), step,
                                width, height);
    }
};

// Primaries, secondaries, a grey ramp from black to white, then a spread of
// other colours; alpha takes many values.
Display fixture() {
    Display d(13, 9);
    const int known[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    // The index runs row by row, so with 13 columns entry i sits at x = i % 13, y = i / 13.
    // Entries 0 to 5 are the known colours and 6 to 23 the greys, the last being (23 - 6) * 15 =
    // 255.
    int i = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x, ++i) {
            if (i < 6) d.set(x, y, known[i][0], known[i][1], known[i][2], 255 - i);
            else if (i < 6 + 18) d.set(x, y, (i - 6) * 15, (i - 6) * 15, (i - 6) * 15, i);
            else d.set(x, y, (i * 37) % 256, (i * 101) % 256, (i * 59) % 256, (i * 13) % 256);
        }
    // The last pixel, entry 116, is overwritten with white and an alpha of 7, so that white can be
    // checked together with an alpha that is easy to recognise.
    d.set(12, 8, 255, 255, 255, 7);
    return d;
}

// In every case both sides are absent, either by a null pointer (even with a length of 500) or by
// a length of zero or less. The answer is still 1, since having nothing to convert counts as
// success.
TEST(Icc, NothingToDoLeavesThePixelsAlone) {
    const Bytes p = wideGamutProfile();
    const struct {
        const std::uint8_t* src;
        int srcSize;
        const std::uint8_t* dst;
        int dstSize;
    } cases[] = {
        {nullptr, 500, nullptr, 500},
        {p.data(), 0, p.data(), 0},
        {p.data(), -4, p.data(), 0},
        {p.data(), -1, nullptr, -1},
    };
    for (const auto& c : cases) {
        Display d = fixture();
        const Bytes before = d.bytes;
        EXPECT_EQ(iccConvertQImage(c.src, c.srcSize, c.dst, c.dstSize, d.bytes.data(), d.step, d.width, d.height), 1);
        EXPECT_EQ(d.bytes, before);
        std::vector<std::uint16_t> host(3 * 5, 1234);
        // The row step is in bytes: 5 pixels of three 16-bit samples make 30.
        EXPECT_EQ(iccConvert(c.src, c.srcSize, c.dst, c.dstSize, reinterpret_cast<std::uint8_t*>(host.data()), false,
                             30, 5, 1),
                  1);
        EXPECT_EQ(host, std::vector<std::uint16_t>(15, 1234));
    }
}

TEST(Icc, SrgbOnBothSidesIsTheIdentityWithinOne) {
    const Bytes srgb = srgbProfile();
    Display d = fixture();
    const Bytes before = d.bytes;
    ASSERT_EQ(d.convert(srgb, srgb), 1);
    // The loop covers every byte, so alpha and padding are held to the same tolerance of one as
    // the colours.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(d.bytes[i], before[i], 1) << i;

    // A pointer with length 0 stands for sRGB too.
    Display e = fixture();
    ASSERT_EQ(iccConvertQImage(srgb.data(), 0, srgb.data(), static_cast<int>(srgb.size()), e.bytes.data(), e.step,
                               e.width, e.height),
              1);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(e.bytes[i], before[i], 1) << i;

    std::vector<std::uint8_t> host8 = fixture().rgb();
    const std::vector<std::uint8_t> host8Before = host8;
    ASSERT_EQ(iccConvert(srgb.data(), static_cast<int>(srgb.size()), nullptr, 0, host8.data(), true, 3 * 13, 13, 9), 1);
    for (std::size_t i = 0; i < host8.size(); ++i) EXPECT_NEAR(host8[i], host8Before[i], 1) << i;
}

TEST(Icc, WideGamutToSrgbGivesWhatLittleCmsComputes) {
    const Bytes wide = wideGamutProfile();
    Display d = fixture();
    const std::vector<std::uint8_t> rgb = d.rgb();
    const Bytes before = d.bytes;
    ASSERT_EQ(d.convert(wide, {}), 1);
    // Exact equality, not a tolerance: both sides run the same library on the same samples.
    EXPECT_EQ(d.rgb(), reference<std::uint8_t>(wide, {}, rgb));
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) EXPECT_EQ(d.px(x, y)[3], before[y * d.step + 4 * x + 3]) << "alpha kept";

    // Takes the running index of fixture, so at(0) is red, at(1) green, at(2) blue and at(6) to
    // at(23) the grey ramp. The pointer it returns is in blue, green, red, alpha order.
    auto at = [&](int i) { return d.px(i % d.width, i / d.width); };
    // Red lies on both gamuts' corner; green lies outside sRGB and clips.
    EXPECT_EQ(at(0)[2], 255);
    EXPECT_LE(at(0)[1], 2);
    EXPECT_EQ(at(1)[1], 255);
    EXPECT_EQ(at(1)[2], 0);
    EXPECT_EQ(at(2)[0], 255);
    for (int i = 6; i < 24; ++i) {  // greys stay grey
        EXPECT_NEAR(at(i)[0], at(i)[1], 1) << i;
        EXPECT_NEAR(at(i)[1], at(i)[2], 1) << i;
    }
    EXPECT_EQ(at(6)[0], 0) << "black stays black";
    const std::uint8_t* white = d.px(12, 8);
    EXPECT_EQ(white[0], 255);
    EXPECT_EQ(white[1], 255);
    EXPECT_EQ(white[2], 255);
    EXPECT_EQ(white[3], 7);

    // Only the destination given: from sRGB into it.
    Display e = fixture();
    ASSERT_EQ(e.convert({}, wide), 1);
    EXPECT_EQ(e.rgb(), reference<std::uint8_t>({}, wide, rgb));

    // The same transform on host rows of 8 bits.
    std::vector<std::uint8_t> host(rgb);
    // Host rows are packed here, 3 * 13 = 39 bytes each, and already in red, green, blue order.
    ASSERT_EQ(iccConvert(wide.data(), static_cast<int>(wide.size()), nullptr, 0, host.data(), true, 3 * 13, 13, 9), 1);
    EXPECT_EQ(host, reference<std::uint8_t>(wide, {}, rgb));
}

TEST(Icc, SixteenBitHostSamplesGoThroughTheFullRangeAndBackHalved) {
    const Bytes wide = wideGamutProfile();
    // A row holds 36 bytes of samples and 4 of padding, 40 in all.
    const int w = 6, h = 2, rowBytes = 3 * 2 * w + 4;
    const std::uint16_t values[] = {0, 1, 16384, 32767, 32768, 65535, 100, 20000, 30000};
    std::vector<std::uint8_t> host(static_cast<std::size_t>(rowBytes) * h, 0x5A);
    std::vector<std::uint16_t> full;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i) {
            // Shifting by 5 per row gives the second row other colour triples: it starts with
            // 65535, 100, 20000 where the first starts with 0, 1, 16384.
            const std::uint16_t v = values[(i + 5 * y) % 9];
            std::memcpy(&host[y * rowBytes + 2 * i], &v, 2);
            // Mirrors the widening expected of the converter: clamp to 32767, then double. So
            // 16384 becomes 32768, while 32768 and 65535 both become 65534.
            full.push_back(static_cast<std::uint16_t>(std::min<unsigned>(v, 32767) * 2));
        }
    ASSERT_EQ(iccConvert(wide.data(), static_cast<int>(wide.size()), nullptr, 0, host.data(), false, rowBytes, w, h),
              1);
    const std::vector<std::uint16_t> expect = reference<std::uint16_t>(wide, {}, full);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < 3 * w; ++i) {
            std::uint16_t v;
            std::memcpy(&v, &host[y * rowBytes + 2 * i], 2);
            // Halving brings the library's 16-bit result back to the host scale; 65535 >> 1 is
            // 32767, so no result can exceed that.
            EXPECT_EQ(v, expect[y * 3 * w + i] >> 1);
            EXPECT_LE(v, 32767);
        }
        EXPECT_EQ(host[y * rowBytes + 6 * w], 0x5A) << "row padding untouched";
    }

    // White on the host scale comes back as 32767 at most.
    std::uint16_t white[3] = {32768, 32768, 32768};
    const Bytes srgb = srgbProfile();
    ASSERT_EQ(iccConvert(srgb.data(), static_cast<int>(srgb.size()), srgb.data(), static_cast<int>(srgb.size()),
                         reinterpret_cast<std::uint8_t*>(white), false, 6, 1, 1),
              1);
    for (std::uint16_t v : white) {
        EXPECT_GE(v, 32766);
        EXPECT_LE(v, 32767);
    }
}

TEST(Icc, UnusableProfilesAnswerZeroAndTouchNothing) {
    const Bytes wide = wideGamutProfile();
    Bytes garbage(600);
    unsigned seed = 12345;
    // A fixed seed and unsigned wrap-around give the same noise on every run.
    for (auto& b : garbage) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    Bytes lookalike = garbage;  // a header that claims to be a profile, then noise
    // 132 bytes are the 128-byte ICC header and the tag count after it, so the header looks
    // genuine while the tags it announces are noise.
    std::memcpy(lookalike.data(), wide.data(), 132);
    // The profile size is stored big-endian in the first four bytes: 0x0258 is 600, the real
    // length, so a check of the size alone cannot turn this one down.
    lookalike[0] = 0, lookalike[1] = 0, lookalike[2] = 2, lookalike[3] = 0x58;  // 600 bytes
    Bytes lab = saved(cmsCreateLab4Profile(nullptr));
    Bytes cmyk = saved(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300));
    // The cuts leave a single byte, one byte less than a header, a bare header, half the profile
    // and all but the last byte. The last three entries are whole profiles that do not describe an
    // RGB device.
    const std::vector<Bytes> bad = {
        Bytes(wide.begin(), wide.begin() + 1),
        Bytes(wide.begin(), wide.begin() + 127),
        Bytes(wide.begin(), wide.begin() + 128),
        Bytes(wide.begin(), wide.begin() + wide.size() / 2),
        Bytes(wide.begin(), wide.end() - 1),
        garbage,
        lookalike,
        greyProfile(),
        lab,
        cmyk,
    };
    for (std::size_t k = 0; k < bad.size(); ++k) {
        for (bool asSource : {true, false}) {
            // The conditional yields a temporary vector, which the const reference keeps alive
            // until the end of the loop body.
            const Bytes& from = asSource ? bad[k] : Bytes{};
            const Bytes& to = asSource ? Bytes{} : bad[k];
            Display d = fixture();
            const Bytes before = d.bytes;
            EXPECT_EQ(d.convert(from, to), 0) << "profile " << k << (asSource ? " as source" : " as destination");
            EXPECT_EQ(d.bytes, before);
            for (bool is8Bit : {true, false}) {
                // Two rows of 32 bytes hold 4 pixels at either depth: 12 bytes of 8-bit samples or
                // 24 of 16-bit ones.
                std::vector<std::uint8_t> host(64, 0x77);
                EXPECT_EQ(iccConvert(from.empty() ? nullptr : from.data(), static_cast<int>(from.size()),
                                     to.empty() ? nullptr : to.data(), static_cast<int>(to.size()), host.data(),
                                     is8Bit, 32, 4, 2),
                          0);
                EXPECT_EQ(host, std::vector<std::uint8_t>(64, 0x77));
            }
        }
    }
    // A profile with bytes to spare after its declared size is whole.
    Bytes padded = wide;
    padded.resize(wide.size() + 100, 0);
    Display d = fixture();
    EXPECT_EQ(d.convert(padded, {}), 1);
}

TEST(Icc, ScratchServesEveryThreadTheRuntimeMayUse) {
    const Bytes wide = wideGamutProfile();
    Display big(61, 97);
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) big.set(x, y, (x * 7 + y) % 256, (y * 5) % 256, (x * y) % 256, x);
    Display one = big, many = big;
    {
        // The scope object limits the thread count to its block, so the two conversions run under
        // different settings on equal copies of the picture.
        prim::ThreadCountScope single(1);
        ASSERT_EQ(one.convert(wide, {}), 1);
    }
    {
        prim::ThreadCountScope forty(40);  // more than any fixed table of 32
        ASSERT_EQ(many.convert(wide, {}), 1);
    }
    EXPECT_EQ(one.bytes, many.bytes);
    // Since both results are equal, checking one of them against the library covers the other.
    EXPECT_EQ(one.rgb(), reference<std::uint8_t>(wide, {}, big.rgb()));
}

TEST(Icc, ScratchTooLargeRaisesBeforeAnyPixelChanges) {
    const Bytes wide = wideGamutProfile();
    std::vector<std::uint8_t> row(64, 0x11);
    int code = 0;
    try {
        // The width claims 400 million pixels but the buffer has 64 bytes, so the size has to be
        // refused before any pixel is read or written.
        iccConvertQImage(wide.data(), static_cast<int>(wide.size()), nullptr, 0, row.data(), 0, 400'000'000, 1);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 112);
    EXPECT_EQ(row, std::vector<std::uint8_t>(64, 0x11));
}

}  // namespace
