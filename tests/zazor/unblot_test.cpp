// JPEG artefact removal by re-compressed shifted copies.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "planes.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvutils/errors.h"
#include "zazor/unblot.h"

using namespace zazor;

namespace {

// Interleaved caller pixels with `stride` samples a pixel and two samples
// of padding after every row, so a row-step mistake shows.
template <class T>
struct Pixels {
    int width, height, stride, rowStride;
    std::vector<T> data;
    Pixels(int w, int h, int stride = 3) : width(w), height(h), stride(stride), rowStride(w * stride + 2) {
        data.assign(static_cast<size_t>(rowStride) * std::max(h, 1), T(0));
    }
    T& at(int x, int y, int c) { return data[static_cast<size_t>(y) * rowStride + x * stride + c]; }
    T at(int x, int y, int c) const { return data[static_cast<size_t>(y) * rowStride + x * stride + c]; }
    template <class F>
    Pixels& fillWith(F f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < stride; ++c) at(x, y, c) = static_cast<T>(f(x, y, c));
        return *this;
    }
};

constexpr int is16Of(const Pixels<unsigned char>&) { return 0; }
constexpr int is16Of(const Pixels<unsigned short>&) { return 1; }

template <class T>
int unBlot(Pixels<T>& p, int quality, int mode, int grid) {
    return zq_unBlot(is16Of(p), p.data.data(), p.stride, p.rowStride, p.width, p.height, quality, mode, grid);
}

template <class T>
int unBlotEdge(Pixels<T>& p, int quality, int mode, int grid, const float threshold[3], const float upper[3]) {
    return zq_unBlotEdge(is16Of(p), p.data.data(), p.stride, p.rowStride, p.width, p.height, quality, mode, grid,
                         threshold, upper);
}

const float kNoThreshold[3] = {0.05f, 0.0f, 0.05f};
const float kNoUpper[3] = {1.0f, 1.0f, 1.0f};

// Smooth shapes with a few hard edges: what JPEG blocks and rings on.
int photoLike(int x, int y, int c) {
    const int ramp = (x * 3 + y * 2 + c * 40) % 200;
    const int disc = (x - 20) * (x - 20) + (y - 14) * (y - 14) < 90 ? 50 : 0;
    return std::clamp(20 + ramp + disc + noise(x, y, c + 1, -6, 6), 0, 255);
}

Pixels<unsigned char> photo8(int w = 40, int h = 28) {
    Pixels<unsigned char> p(w, h);
    p.fillWith(photoLike);
    return p;
}

struct ShrunkBuffer {
    ShrunkBuffer(int shift, int capacity) { test_hooks::shrinkUnblotJpegBuffer(shift, capacity); }
    ~ShrunkBuffer() { test_hooks::shrinkUnblotJpegBuffer(-1, 0); }
};

// The markers of a JPEG stream up to its first scan.
struct StreamFacts {
    bool adobe = false;
    int adobeTransform = -1;
    bool jfif = false;
    int hSampling[3] = {0, 0, 0};
    int vSampling[3] = {0, 0, 0};
};

StreamFacts readMarkers(const unsigned char* s, int length) {
    StreamFacts f;
    int i = 2;  // past SOI
    while (i + 4 <= length && s[i] == 0xFF) {
        const int marker = s[i + 1];
        const int size = s[i + 2] << 8 | s[i + 3];
        const unsigned char* body = s + i + 4;
        if (marker == 0xEE && size >= 12 && std::equal(body, body + 5, "Adobe")) {
            f.adobe = true;
            f.adobeTransform = body[11];
        }
        if (marker == 0xE0 && std::equal(body, body + 4, "JFIF")) f.jfif = true;
        if (marker == 0xC0)
            for (int c = 0; c < 3; ++c) {
                f.hSampling[c] = body[6 + 3 * c + 1] >> 4;
                f.vSampling[c] = body[6 + 3 * c + 1] & 15;
            }
        if (marker == 0xDA) break;
        i += 2 + size;
    }
    return f;
}

double psnr8(const Pixels<unsigned char>& a, const Pixels<unsigned char>& b) {
    double se = 0;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width * 3; ++x) {
            const double d = a.data[y * a.rowStride + x] - b.data[y * b.rowStride + x];
            se += d * d;
            ++n;
        }
    return 10 * std::log10(255.0 * 255.0 / (se / n + 1e-12));
}

// A canvas as the removal builds it for a shift: the image at (left, top),
// the border repeating the nearest edge pixel.
std::vector<unsigned char> canvasOf(const Pixels<unsigned char>& p, int left, int top, int w, int h) {
    std::vector<unsigned char> canvas(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::clamp(x - left, 0, p.width - 1), sy = std::clamp(y - top, 0, p.height - 1);
            for (int c = 0; c < 3; ++c) canvas[(y * w + x) * 3 + c] = p.data[sy * p.rowStride + sx * 3 + c];
        }
    return canvas;
}

}  // namespace

// The stream's colour space and sampling follow the colour flag and the
// subsampling code; an RGB stream says it has no colour transform.
TEST(UnblotRoundTrip, StreamMarkersFollowColourAndSubsampling) {
    struct Case {
        int colourFlag, subsampling;
        bool adobe, jfif;
        int h0, v0;
    };
    const Case cases[] = {
        {0, 0, true, false, 1, 1}, {1, 0, false, true, 1, 1}, {1, 1, false, true, 2, 1},
        {1, 2, false, true, 2, 2}, {1, 7, false, true, 2, 2},
    };
    Pixels<unsigned char> p = photo8();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colourFlag << " subsampling " << c.subsampling);
        Pixels<unsigned char> q = p;
        std::vector<unsigned char> stream(unblotJpegCapacity(q.width, q.height));
        ASSERT_EQ(1, unblotRoundTrip(q.data.data(), q.rowStride, q.width, q.height, stream.data(),
                                     static_cast<int>(stream.size()), c.colourFlag, c.subsampling, 75));
        const StreamFacts f = readMarkers(stream.data(), static_cast<int>(stream.size()));
        EXPECT_EQ(c.adobe, f.adobe);
        if (c.adobe) {
            EXPECT_EQ(0, f.adobeTransform);
        }
        EXPECT_EQ(c.jfif, f.jfif);
        EXPECT_EQ(c.h0, f.hSampling[0]);
        EXPECT_EQ(c.v0, f.vSampling[0]);
        for (int k = 1; k < 3; ++k) EXPECT_EQ(1, f.hSampling[k] * f.vSampling[k]);
        // The decoded image replaced the pixels, close to what they were;
        // the row padding is not part of the image.
        EXPECT_GT(psnr8(p, q), 25.0);
        for (int y = 0; y < q.height; ++y)
            EXPECT_EQ(0, q.data[y * q.rowStride + q.width * 3]);
    }
}

// A stream that does not fit fails cleanly (no exit, no write past the
// buffer); the worst-case capacity holds quality 100 of pure noise.
TEST(UnblotRoundTrip, BoundedBufferFailsCleanlyAndWorstCaseFits) {
    Pixels<unsigned char> p(48, 40);
    p.fillWith([](int x, int y, int c) { return noise(x, y, c + 7, 0, 255); });
    std::vector<unsigned char> stream(unblotJpegCapacity(p.width, p.height) + 16, 0xA5);
    const int raw = p.width * p.height * 3;
    EXPECT_EQ(0, unblotRoundTrip(p.data.data(), p.rowStride, p.width, p.height, stream.data(), raw / 4, 0, 0, 100));
    EXPECT_EQ(0xA5, stream[raw / 4]);
    const int worst = static_cast<int>(unblotJpegCapacity(p.width, p.height));
    EXPECT_EQ(1, unblotRoundTrip(p.data.data(), p.rowStride, p.width, p.height, stream.data(), worst, 0, 0, 100));
    EXPECT_EQ(1, unblotRoundTrip(p.data.data(), p.rowStride, p.width, p.height, stream.data(), worst, 1, 2, 100));
    for (int i = worst; i < worst + 16; ++i) EXPECT_EQ(0xA5, stream[i]);
    EXPECT_EQ(0, unblotRoundTrip(nullptr, p.rowStride, p.width, p.height, stream.data(), worst, 1, 2, 75));
    EXPECT_EQ(0, unblotRoundTrip(p.data.data(), p.rowStride, 0, p.height, stream.data(), worst, 1, 2, 75));
}

// N for G = 1..8 and beyond, both forms; a grid step below 1 and an empty
// image return 0 and write nothing.
TEST(UnBlot, ShiftCountFollowsGridStep) {
    const int expected[] = {0, 0, 64, 16, 9, 4, 4, 4, 4, 1, 1};  // G = -1 .. 9
    const Pixels<unsigned char> original = photo8(20, 12);
    for (int g = -1; g <= 9; ++g) {
        SCOPED_TRACE(g);
        Pixels<unsigned char> a = original, b = original;
        EXPECT_EQ(expected[g + 1], unBlot(a, 50, 0x02, g));
        EXPECT_EQ(expected[g + 1], unBlotEdge(b, 50, 0x02, g, kNoThreshold, kNoUpper));
        if (g < 1) {
            EXPECT_EQ(original.data, a.data);
            EXPECT_EQ(original.data, b.data);
        }
    }
    for (auto [w, h] : {std::pair{0, 12}, std::pair{20, 0}}) {
        Pixels<unsigned char> p(w, h);
        p.data.assign(p.data.size(), 9);
        EXPECT_EQ(0, unBlot(p, 50, 0x02, 2));
        EXPECT_EQ(0, unBlotEdge(p, 50, 0x02, 2, kNoThreshold, kNoUpper));
        EXPECT_TRUE(std::all_of(p.data.begin(), p.data.end(), [](unsigned char v) { return v == 9; }));
    }
}

// G of 8 or more is one round trip with the image at the canvas origin;
// the mode's high bits choose RGB, its low bits the subsampling, and only
// the low 8 bits of the quality count, limited to 1..100.
TEST(UnBlot, SingleShiftIsOneRoundTripOfTheReplicatedCanvas) {
    struct Case {
        int mode, quality, colourFlag, subsampling, codecQuality;
    };
    const Case cases[] = {
        {0x10, 60, 0, 0, 60}, {0x02, 60, 1, 2, 60}, {0x01, 60, 1, 1, 60},  {0x00, 60, 1, 0, 60},
        {0x132, 256 + 40, 0, 2, 40}, {0x02, 0, 1, 2, 1},  {0x02, 200, 1, 2, 100},
    };
    const Pixels<unsigned char> original = photo8(21, 13);
    const int w = original.width + 8, h = original.height + 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " quality " << c.quality);
        Pixels<unsigned char> p = original;
        ASSERT_EQ(1, unBlot(p, c.quality, c.mode, 8));
        std::vector<unsigned char> canvas = canvasOf(original, 0, 0, w, h);
        std::vector<unsigned char> stream(unblotJpegCapacity(w, h));
        ASSERT_EQ(1, unblotRoundTrip(canvas.data(), w * 3, w, h, stream.data(), static_cast<int>(stream.size()),
                                     c.colourFlag, c.subsampling, c.codecQuality));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(canvas[(y * w + x) * 3 + k], p.at(x, y, k)) << x << "," << y << "," << k;
    }
}

// The mean of the shifts is moved back into register: on a compressed
// picture it comes closer to the original than the compressed picture,
// which a misplaced shift would undo.
TEST(UnBlot, MeanOfShiftsReducesCompressionError) {
    Pixels<unsigned char> original(64, 48);
    original.fillWith([](int x, int y, int c) {
        const double shade = 110 + 60 * std::sin(x * 0.11 + c) * std::cos(y * 0.07 - c);
        const bool disc = (x - 30) * (x - 30) + (y - 22) * (y - 22) < 150;
        return static_cast<int>(shade) + (disc ? 50 : 0);
    });
    Pixels<unsigned char> compressed = original;
    std::vector<unsigned char> stream(unblotJpegCapacity(64, 48));
    ASSERT_EQ(1, unblotRoundTrip(compressed.data.data(), compressed.rowStride, 64, 48, stream.data(),
                                 static_cast<int>(stream.size()), 1, 2, 30));
    Pixels<unsigned char> cleaned = compressed;
    ASSERT_EQ(16, unBlot(cleaned, 30, 0x02, 2));
    EXPECT_GT(psnr8(original, cleaned), psnr8(original, compressed) + 0.2);
}

// A flat picture stays flat (within the truncation of the mean), in both
// sample sizes and colour spaces.
TEST(UnBlot, FlatPictureStaysWithinOne) {
    for (int mode : {0x02, 0x10})
        for (int g : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " G " << g);
            Pixels<unsigned char> p(19, 11);
            p.fillWith([](int, int, int c) { return 60 + 50 * c; });
            unBlot(p, 40, mode, g);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_NEAR(60 + 50 * c, p.at(x, y, c), 1);
            Pixels<unsigned short> q(19, 11);
            q.fillWith([](int, int, int c) { return (60 + 50 * c) * 128; });
            unBlot(q, 40, mode, g);
            for (int y = 0; y < q.height; ++y)
                for (int x = 0; x < q.width; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_NEAR((60 + 50 * c) * 128, q.at(x, y, c), 128);
        }
}

// 16-bit samples of 32640 and above enter as 255, results never exceed
// 32640, and the fourth sample of a four-sample pixel is left alone.
TEST(UnBlot, SixteenBitScaleAndFourthSample) {
    Pixels<unsigned short> p(23, 17, 4);
    p.fillWith([](int x, int y, int c) { return c == 3 ? 40000 + x + y : noise(x, y, c, 30000, 65535); });
    const Pixels<unsigned short> before = p;
    ASSERT_EQ(9, unBlot(p, 80, 0x02, 3));
    bool changed = false;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(p.at(x, y, c), 32640);
                changed |= p.at(x, y, c) != before.at(x, y, c);
            }
            ASSERT_EQ(before.at(x, y, 3), p.at(x, y, 3));
        }
    EXPECT_TRUE(changed);

    // At and above 32640 everything is 255, which JPEG keeps exactly.
    Pixels<unsigned short> top(16, 16, 4);
    top.fillWith([](int x, int y, int c) { return c == 3 ? 7 : 32640 + ((x * 31 + y * 17 + c) % 2 ? 32895 : 127); });
    ASSERT_EQ(4, unBlot(top, 90, 0x10, 4));
    for (int y = 0; y < top.height; ++y)
        for (int x = 0; x < top.width; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(32640, top.at(x, y, c));
            ASSERT_EQ(7, top.at(x, y, 3));
        }

    Pixels<unsigned char> b(13, 9, 4);
    b.fillWith([](int x, int y, int c) { return c == 3 ? 200 - x : photoLike(x, y, c); });
    ASSERT_EQ(16, unBlot(b, 50, 0x01, 2));
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) ASSERT_EQ(200 - x, b.at(x, y, 3));
}

// Without the clean-up the one-thread form is the parallel form; with it,
// the channels change.
TEST(UnBlotEdge, EqualsUnBlotWhenTheCleanupIsOff) {
    const Pixels<unsigned char> original = photo8(40, 30);
    Pixels<unsigned char> a = original, b = original, c = original;
    ASSERT_EQ(9, unBlot(a, 40, 0x02, 3));
    ASSERT_EQ(9, unBlotEdge(b, 40, 0x02, 3, kNoThreshold, kNoUpper));
    EXPECT_EQ(a.data, b.data);
    const float upper[3] = {1.0f, 1.0f, 1.6f};
    ASSERT_EQ(9, unBlotEdge(c, 40, 0x02, 3, kNoThreshold, upper));
    EXPECT_NE(a.data, c.data);

    Pixels<unsigned short> p(40, 30), q(40, 30);
    p.fillWith([](int x, int y, int k) { return photoLike(x, y, k) * 128 + 5; });
    q = p;
    ASSERT_EQ(16, unBlot(p, 40, 0x10, 2));
    ASSERT_EQ(16, unBlotEdge(q, 40, 0x10, 2, kNoThreshold, kNoUpper));
    EXPECT_EQ(p.data, q.data);
}

// A shift whose JPEG does not fit is left out of the mean and the count; when
// no shift is left the pixels stay as they were.
TEST(UnBlot, FailedRoundTripIsLeftOut) {
    const Pixels<unsigned char> original = photo8(24, 16);
    {
        ShrunkBuffer tiny(5, 64);
        Pixels<unsigned char> a = original, b = original;
        EXPECT_EQ(15, unBlot(a, 50, 0x02, 2));
        EXPECT_EQ(15, unBlotEdge(b, 50, 0x02, 2, kNoThreshold, kNoUpper));
        EXPECT_EQ(a.data, b.data);
        EXPECT_NE(original.data, a.data);
    }
    {
        ShrunkBuffer tiny(0, 64);
        Pixels<unsigned char> a = original, b = original;
        EXPECT_EQ(0, unBlot(a, 50, 0x02, 8));
        EXPECT_EQ(0, unBlotEdge(b, 50, 0x02, 8, kNoThreshold, kNoUpper));
        EXPECT_EQ(original.data, a.data);
        EXPECT_EQ(original.data, b.data);
    }
}

// Failures inside the parallel shifts reach the caller on its own thread as
// the engine's codes, with the pixels unchanged.
TEST(UnBlot, AllocationFailuresReachTheCallerWithPixelsUnchanged) {
    const Pixels<unsigned char> original = photo8(24, 16);
    Pixels<unsigned char> p = original;
    test_hooks::failUnblotJpegBuffers(true);
    try {
        unBlot(p, 50, 0x02, 2);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(qv::kErrUnblotWork, code);
    }
    try {
        unBlotEdge(p, 50, 0x02, 2, kNoThreshold, kNoUpper);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(qv::kErrUnblotWork, code);
    }
    test_hooks::failUnblotJpegBuffers(false);
    EXPECT_EQ(original.data, p.data);

    // Every image allocation in turn: the source copy, the sum and the
    // canvases of the shifts.
    for (int after = 0; after < 8; ++after) {
        prim::test_hooks::failImageAllocations(-1, after);
        bool thrown = false;
        try {
            unBlot(p, 50, 0x02, 2);
        } catch (const qv::MemoryException&) {
            thrown = true;
        }
        prim::test_hooks::failImageAllocations(0);
        EXPECT_TRUE(thrown) << after;
        EXPECT_EQ(original.data, p.data);
    }
}

// The result does not depend on the number of threads.
TEST(UnBlot, SameResultForAnyThreadCount) {
    const Pixels<unsigned char> original = photo8(37, 29);
    Pixels<unsigned char> one = original, many = original;
    {
        prim::ThreadCountScope t(1);
        ASSERT_EQ(64, unBlot(one, 35, 0x02, 1));
    }
    {
        prim::ThreadCountScope t(8);
        ASSERT_EQ(64, unBlot(many, 35, 0x02, 1));
    }
    EXPECT_EQ(one.data, many.data);
}
