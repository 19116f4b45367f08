// The six similarity-weighted smoothing members through one harness: images
// are held as planes of doubles and loaded into the member's own buffers.
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "planes.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvio/formats.h"
#include "qvutils/errors.h"
#include "zazor/snfilter.h"

using namespace zazor;

namespace {

// P planes of w x h samples.
struct Img {
    int w = 0, h = 0, p = 1;
    std::vector<double> v;
    Img() = default;
    Img(int w, int h, int p, double value = 0) : w(w), h(h), p(p), v(static_cast<size_t>(w) * h * p, value) {}
    double& at(int k, int x, int y) { return v[(static_cast<size_t>(k) * h + y) * w + x]; }
    double at(int k, int x, int y) const { return v[(static_cast<size_t>(k) * h + y) * w + x]; }
};

template <class T>
void load(const Img& im, ImageBuf<T>& b) {
    b.release();
    b.alloc(im.w, im.h);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) at(b, x, y) = static_cast<T>(im.at(0, x, y));
}
template <class T>
void load(const Img& im, ImageBuf3<T>& b) {
    b.release();
    b.alloc(im.w, im.h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) at(b, k, x, y) = static_cast<T>(im.at(k, x, y));
}
template <class T>
void store(ImageBuf<T>& b, Img& im) {
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) im.at(0, x, y) = at(b, x, y);
}
template <class T>
void store(ImageBuf3<T>& b, Img& im) {
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) im.at(k, x, y) = at(b, k, x, y);
}

// One call: frames, centre (changed in place), rectangle, t and sigma (one a
// sigma of the member), frame weights, mode. centreIsFrame0 hands the centre
// image itself as frame 0.
struct Call {
    std::vector<Img> frames;
    Img centre;
    ImageRect rect;
    std::vector<float> t, sigma, weights;
    int plainMode = 1;
    bool centreIsFrame0 = false;
    std::function<void()> beforeCall;  // runs once the buffers are loaded
};

template <class Buf, class Fn>
int runWith(Call& c, Fn fn) {
    std::vector<std::unique_ptr<Buf>> bufs;
    std::vector<Buf*> list;
    Buf centre;
    load(c.centre, centre);
    for (const Img& f : c.frames) {
        bufs.push_back(std::make_unique<Buf>());
        load(f, *bufs.back());
        list.push_back(bufs.back().get());
    }
    if (c.centreIsFrame0 && !list.empty()) list[0] = &centre;
    if (c.beforeCall) c.beforeCall();
    int r = 0;
    try {
        r = fn(list.data(), static_cast<int>(c.frames.size()), &centre, c);
    } catch (...) {
        store(centre, c.centre);
        throw;
    }
    store(centre, c.centre);
    return r;
}

struct Member {
    const char* name;
    int planes;
    int sigmas;
    bool bytes;
    std::function<int(Call&)> run;
};

const std::vector<Member>& members() {
    static const std::vector<Member> all = {
        {"32fFn", 1, 1, false,
         [](Call& c) {
             return runWith<ImageBuf<float>>(c, [](ImageBuf<float>** f, int n, ImageBuf<float>* z, Call& c) {
                 return snSmoothing_32fFn(f, n, z, &c.rect, c.weights.data(), c.plainMode, c.t[0], c.sigma[0]);
             });
         }},
        {"8uFn", 1, 1, true,
         [](Call& c) {
             return runWith<ImageBuf<unsigned char>>(
                 c, [](ImageBuf<unsigned char>** f, int n, ImageBuf<unsigned char>* z, Call& c) {
                     return snSmoothing_8uFn(f, n, z, &c.rect, c.weights.data(), c.plainMode, c.t[0], c.sigma[0]);
                 });
         }},
        {"32fYUVFn", 3, 2, false,
         [](Call& c) {
             return runWith<ImageBuf3<float>>(c, [](ImageBuf3<float>** f, int n, ImageBuf3<float>* z, Call& c) {
                 return snSmoothing_32fYUVFn(f, n, z, &c.rect, c.t.data(), c.sigma.data(), c.weights.data(),
                                             c.plainMode);
             });
         }},
        {"8uYUVFn", 3, 2, true,
         [](Call& c) {
             return runWith<ImageBuf3<unsigned char>>(
                 c, [](ImageBuf3<unsigned char>** f, int n, ImageBuf3<unsigned char>* z, Call& c) {
                     return snSmoothing_8uYUVFn(f, n, z, &c.rect, c.t.data(), c.sigma.data(), c.weights.data(),
                                                c.plainMode);
                 });
         }},
        {"32fRGBFn", 3, 3, false,
         [](Call& c) {
             return runWith<ImageBuf3<float>>(c, [](ImageBuf3<float>** f, int n, ImageBuf3<float>* z, Call& c) {
                 return snSmoothing_32fRGBFn(f, n, z, &c.rect, c.t.data(), c.sigma.data(), c.weights.data(),
                                             c.plainMode);
             });
         }},
        {"8uRGBFn", 3, 3, true,
         [](Call& c) {
             return runWith<ImageBuf3<unsigned char>>(
                 c, [](ImageBuf3<unsigned char>** f, int n, ImageBuf3<unsigned char>* z, Call& c) {
                     return snSmoothing_8uRGBFn(f, n, z, &c.rect, c.t.data(), c.sigma.data(), c.weights.data(),
                                                c.plainMode);
                 });
         }},
    };
    return all;
}

// Noise around 100 with fractional values for the float members, so any
// rounding outside the rectangle would show.
Img noisy(const Member& m, int w, int h, int seed = 1) {
    Img im(w, h, m.planes);
    for (int k = 0; k < m.planes; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                im.at(k, x, y) = noise(x, y, seed + 7 * k, 80, 120) + (m.bytes ? 0.0 : 0.25 * noise(x, y, seed + 3, 0, 3));
    return im;
}

// A call of `count` frames of noise over the rectangle (x, y, rw, rh), all
// t 10, all sigma `sigma`, frame weights 1.
Call noiseCall(const Member& m, int count, float sigma, ImageRect rect, int w = 24, int h = 20) {
    Call c;
    c.centre = noisy(m, w, h);
    for (int i = 0; i < count; ++i) c.frames.push_back(noisy(m, w, h, i + 2));
    c.rect = rect;
    c.t.assign(static_cast<size_t>(m.sigmas), 10.0f);
    c.sigma.assign(static_cast<size_t>(m.sigmas), sigma);
    c.weights.assign(static_cast<size_t>(std::max(count, 1)), 1.0f);
    return c;
}

bool outsideUnchanged(const Img& before, const Img& after, ImageRect r) {
    for (int k = 0; k < before.p; ++k)
        for (int y = 0; y < before.h; ++y)
            for (int x = 0; x < before.w; ++x) {
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                if (!inside && before.at(k, x, y) != after.at(k, x, y)) return false;
            }
    return true;
}

TEST(SimilaritySmoothing, AcceptsOneToSevenFrames) {
    for (const Member& m : members()) {
        for (const int count : {0, 1, 7, 8}) {
            SCOPED_TRACE(std::string(m.name) + " count " + std::to_string(count));
            Call c = noiseCall(m, count, 1.0f, {4, 4, 10, 8});
            c.weights.assign(8, 1.0f);
            const Img before = c.centre;
            const bool accepted = count >= 1 && count <= 7;
            EXPECT_EQ(m.run(c), accepted ? 1 : 0);
            if (accepted) {
                EXPECT_NE(c.centre.v, before.v);
            } else {
                EXPECT_EQ(c.centre.v, before.v);
            }
        }
    }
}

// The radius follows the largest sigma: 1 below 2/3, 2 from 2/3, 6 from
// 10/3 on; a margin of exactly r on every side runs, r - 1 on any side
// refuses with the image untouched.
TEST(SimilaritySmoothing, NeedsAMarginOfTheRadius) {
    struct Case {
        float sigma;
        int radius;
    };
    const Case cases[] = {{0.6f, 1}, {0.66f, 1}, {0.67f, 2}, {3.3f, 5}, {3.34f, 6}, {9.0f, 6}};
    const int w = 30, h = 26, inner = 6;
    for (const Member& m : members())
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(m.name) + " sigma " + std::to_string(k.sigma));
            const int r = k.radius;
            // Exactly r on every side.
            const ImageRect exact(r, r, w - 2 * r, h - 2 * r);
            Call c = noiseCall(m, 1, k.sigma, exact, w, h);
            if (m.sigmas > 1) c.sigma[0] = 0.1f;  // the largest sigma decides
            EXPECT_EQ(m.run(c), 1);
            const ImageRect shrunk[] = {{r - 1, r, inner, inner},
                                        {r, r - 1, inner, inner},
                                        {w - r + 1 - inner, r, inner, inner},
                                        {r, h - r + 1 - inner, inner, inner}};
            for (const ImageRect& s : shrunk) {
                Call d = noiseCall(m, 1, k.sigma, s, w, h);
                const Img before = d.centre;
                EXPECT_EQ(m.run(d), 0) << s.x << "," << s.y;
                EXPECT_EQ(d.centre.v, before.v);
            }
        }
}

TEST(SimilaritySmoothing, WritesNothingOutsideTheRectangle) {
    for (const Member& m : members())
        for (const int plain : {1, 0}) {
            SCOPED_TRACE(std::string(m.name) + (plain ? " plain" : " SUSAN"));
            Call c = noiseCall(m, 3, 1.5f, {5, 4, 12, 9});
            c.weights = {0.9f, 1.0f, 0.9f};
            c.plainMode = plain;
            const Img before = c.centre;
            ASSERT_EQ(m.run(c), 1);
            EXPECT_TRUE(outsideUnchanged(before, c.centre, c.rect));
            EXPECT_NE(c.centre.v, before.v);
        }
}

// Every frame weight at or below the cut-off: the plain mode's quotient of
// the start values, or (float Y U V) the sample itself.
TEST(SimilaritySmoothing, ASampleWithoutWeight) {
    const double expected[] = {1, 0, -1, 0, 0, 0};  // -1: keeps its own value
    for (size_t i = 0; i < members().size(); ++i) {
        const Member& m = members()[i];
        SCOPED_TRACE(m.name);
        Call c = noiseCall(m, 2, 1.0f, {3, 3, 8, 8});
        c.weights = {0.05f, 0.04f};
        const Img before = c.centre;
        ASSERT_EQ(m.run(c), 1);
        for (int k = 0; k < m.planes; ++k)
            for (int y = 3; y < 11; ++y)
                for (int x = 3; x < 11; ++x)
                    ASSERT_EQ(c.centre.at(k, x, y), expected[i] < 0 ? before.at(k, x, y) : expected[i]);
    }
}

// A frame of weight 0.05 or less adds nothing; just above, it counts.
TEST(SimilaritySmoothing, FramesAtTheCutOffContributeNothing) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        Call one = noiseCall(m, 1, 1.0f, {3, 3, 10, 8});
        ASSERT_EQ(m.run(one), 1);
        for (const float w : {0.05f, 0.0501f}) {
            Call two = noiseCall(m, 1, 1.0f, {3, 3, 10, 8});
            two.frames.push_back(noisy(m, 24, 20, 40));
            two.weights = {1.0f, w};
            ASSERT_EQ(m.run(two), 1);
            if (w == 0.05f)
                EXPECT_EQ(two.centre.v, one.centre.v);
            else
                EXPECT_NE(two.centre.v, one.centre.v);
        }
    }
}

// SUSAN mode, one frame, sigma 0.6: only the four direct neighbours pass
// the cut-off. The pixel at (8, 8) has value 100, its direct neighbours 130
// (far beyond 5 t), two diagonals 99 and two 101 (similar), the rest 101.
// Were the diagonals counted, it would become 100; it keeps its 3x3 median,
// 101, instead. A frame weight of exactly 1 leaves its own sample out; 0.999
// takes it in, the only contribution, and the quotient is 100. In plain mode
// the own sample always counts.
TEST(SimilaritySmoothing, SusanModeFallsBackToTheMedian) {
    for (const Member& m : members()) {
        Img im(17, 17, m.planes, 101);
        for (int k = 0; k < m.planes; ++k) {
            im.at(k, 8, 8) = 100;
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) im.at(k, 8 + dx, 8 + dy) = 130;
            im.at(k, 7, 7) = im.at(k, 9, 9) = 99;
        }
        struct Case {
            float weight;
            int plain;
            double centre;  // the result at (8, 8), every plane
        };
        for (const Case& k : {Case{1.0f, 0, 101}, Case{0.999f, 0, 100}, Case{1.0f, 1, 100}}) {
            SCOPED_TRACE(std::string(m.name) + " weight " + std::to_string(k.weight) + " plain " +
                         std::to_string(k.plain));
            Call c;
            c.centre = im;
            c.frames = {im};
            c.rect = {6, 6, 5, 5};
            c.t.assign(static_cast<size_t>(m.sigmas), 2.0f);
            c.sigma.assign(static_cast<size_t>(m.sigmas), 0.6f);
            c.weights = {k.weight};
            c.plainMode = k.plain;
            ASSERT_EQ(m.run(c), 1);
            for (int p = 0; p < m.planes; ++p) EXPECT_NEAR(c.centre.at(p, 8, 8), k.centre, 1e-3) << "plane " << p;
        }
    }
}

// sigma[0] = sigma[1]: the chroma weight reads the Y difference through the
// chroma form (lenient t here), so chroma follows a neighbour whose Y is far
// off; with sigma[0] > sigma[1] it reads it through the strict luma form and
// chroma stays.
TEST(SimilaritySmoothing, ChromaWeighsLumaByTheLargerSigma) {
    for (const Member& m : members()) {
        if (m.sigmas != 2) continue;
        for (const bool equal : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (equal ? " equal sigmas" : " luma sigma larger"));
            Img im(15, 15, 3);
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 15; ++x) {
                    const bool odd = (x + y) % 2;
                    im.at(0, x, y) = odd ? 140 : 100;  // Y differs by 40 between neighbours
                    im.at(1, x, y) = odd ? 130 : 120;  // U by 10
                    im.at(2, x, y) = 128;
                }
            Call c;
            c.centre = im;
            c.frames = {im};
            c.rect = {5, 5, 5, 5};
            c.t = {1.0f, 100.0f};
            c.sigma = {equal ? 1.0f : 1.05f, 1.0f};
            c.weights = {1.0f};
            c.plainMode = 0;  // the pixel's own U out of the mean
            ASSERT_EQ(m.run(c), 1);
            const double u = c.centre.at(1, 7, 7);  // an even pixel: U 120
            if (equal)
                EXPECT_GT(u, 125);
            else
                EXPECT_NEAR(u, 120, 0.01);
        }
    }
}

// A frame may be the centre image itself: the result equals that of a copy.
TEST(SimilaritySmoothing, TheCentreMayBeAFrame) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        Call copy = noiseCall(m, 2, 2.0f, {4, 4, 14, 10});
        copy.frames[0] = copy.centre;
        Call self = copy;
        self.centreIsFrame0 = true;
        ASSERT_EQ(m.run(copy), 1);
        ASSERT_EQ(m.run(self), 1);
        EXPECT_EQ(self.centre.v, copy.centre.v);
    }
}

// ---- on a photograph ----

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The w x h block at (x0, y0) of the photograph as three planes, or nothing.
Img photoBlock(int x0, int y0, int w, int h) {
    if (!std::filesystem::exists(kPhoto)) return {};
    static const qvio::Image image = qvio::loadPng(kPhoto, qvio::Limits{});
    Img im(w, h, 3);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) im.at(k, x, y) = image.row(y0 + y)[3 * (x0 + x) + k];
    return im;
}

Img planesOf(const Img& im, int planes) {
    Img out(im.w, im.h, planes);
    std::copy(im.v.begin(), im.v.begin() + static_cast<long>(out.v.size()), out.v.begin());
    return out;
}

// Three frames from the photograph: the block and its neighbours one pixel
// left and right.
Call photoCall(const Member& m, int plain, int w = 96, int h = 72) {
    Call c;
    for (int i = 0; i < 3; ++i) c.frames.push_back(planesOf(photoBlock(200 + i, 160, w, h), m.planes));
    c.centre = c.frames[1];
    c.rect = {6, 6, w - 12, h - 12};
    c.t.assign(static_cast<size_t>(m.sigmas), 12.0f);
    c.sigma.assign(static_cast<size_t>(m.sigmas), 1.5f);
    c.weights = {0.9f, 1.0f, 0.9f};
    c.plainMode = plain;
    return c;
}

class OnPhotograph : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << kPhoto << " is not installed (python3-skimage)";
    }
};

TEST_F(OnPhotograph, OneThreadAndEightGiveTheSameResult) {
    for (const Member& m : members())
        for (const int plain : {1, 0}) {
            SCOPED_TRACE(std::string(m.name) + (plain ? " plain" : " SUSAN"));
            Call one = photoCall(m, plain), eight = photoCall(m, plain);
            {
                prim::ThreadCountScope single(1);
                ASSERT_EQ(m.run(one), 1);
            }
            {
                prim::ThreadCountScope many(8);
                ASSERT_EQ(m.run(eight), 1);
            }
            EXPECT_EQ(one.centre.v, eight.centre.v);
        }
}

// The 8-bit member of each layout against its float member on the same
// frames. Where both weigh alike (one plane, the luma group) they part only
// by the 8-bit weights' quantisation; the three-factor groups weigh by the
// product of the float factors but by the minimum of the 8-bit ones, and
// part further.
TEST_F(OnPhotograph, EightBitMembersFollowTheFloatOnes) {
    struct Case {
        size_t member;  // the float member; the 8-bit one follows it
        int plane;
        double worst, mean;
    };
    const Case cases[] = {{0, 0, 1, 0.05},   {2, 0, 1, 0.05},   {2, 1, 8, 0.4},   {2, 2, 8, 0.4},
                          {4, 0, 8, 0.45},   {4, 1, 8, 0.45},   {4, 2, 8, 0.45}};
    for (const int plain : {1, 0}) {
        Call results[6];
        for (size_t i = 0; i < members().size(); ++i) {
            results[i] = photoCall(members()[i], plain);
            ASSERT_EQ(members()[i].run(results[i]), 1);
        }
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(members()[k.member + 1].name) + " plane " + std::to_string(k.plane) +
                         (plain ? " plain" : " SUSAN"));
            const Img& f = results[k.member].centre;
            const Img& b = results[k.member + 1].centre;
            double worst = 0, sum = 0;
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) {
                    const double d = std::fabs(std::nearbyint(f.at(k.plane, x, y)) - b.at(k.plane, x, y));
                    worst = std::max(worst, d);
                    sum += d;
                }
            EXPECT_LE(worst, k.worst);
            EXPECT_LE(sum / (f.w * f.h), k.mean);
        }
    }
}

// The 8-bit members read their weight tables with byte shuffles where the
// machine has them: the same bytes as reading them one sample at a time,
// for tables of one to eight 16-entry chunks, one too long for the shuffles
// (t 60) and rows with a remainder past the last 32 samples.
TEST_F(OnPhotograph, ShuffledTableReadsMatchPlainOnes) {
    struct Restore {
        ~Restore() { snfilter_test_hooks::useVectorPath(true); }
    } restore;
    for (const Member& m : members()) {
        if (!m.bytes) continue;
        for (const float t : {2.0f, 12.0f, 40.0f, 60.0f})
            for (const int plain : {1, 0}) {
                SCOPED_TRACE(std::string(m.name) + " t " + std::to_string(t) + (plain ? " plain" : " SUSAN"));
                Call shuffled = photoCall(m, plain), plainReads = photoCall(m, plain);
                shuffled.t.assign(shuffled.t.size(), t);
                plainReads.t.assign(plainReads.t.size(), t);
                snfilter_test_hooks::useVectorPath(true);
                ASSERT_EQ(m.run(shuffled), 1);
                snfilter_test_hooks::useVectorPath(false);
                ASSERT_EQ(m.run(plainReads), 1);
                EXPECT_EQ(shuffled.centre.v, plainReads.centre.v);
            }
    }
}

// Every allocation that fails throws MemoryException before the centre
// image is touched; the call succeeds once the failures are past.
TEST_F(OnPhotograph, AFailedAllocationLeavesTheCentreUnchanged) {
    prim::ThreadCountScope eight(8);
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        int failures = 0;
        for (;; ++failures) {
            ASSERT_LT(failures, 100) << "the call never succeeded";
            Call c = photoCall(m, 0, 40, 30);
            const Img before = c.centre;
            c.beforeCall = [&] { prim::test_hooks::failImageAllocations(2, failures); };
            bool thrown = false;
            try {
                EXPECT_EQ(m.run(c), 1);
            } catch (const qv::MemoryException&) {
                thrown = true;
            }
            prim::test_hooks::failImageAllocations(0);
            if (!thrown) break;
            EXPECT_EQ(c.centre.v, before.v) << "failure " << failures;
        }
        EXPECT_GE(failures, 2);
    }
}

}  // namespace
