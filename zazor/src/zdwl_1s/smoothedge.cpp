// Passes of SUSAN-mode smoothing on a region, each followed by the oriented
// edge enhancement of the whole image, on a caller's 8-bit or 16-bit
// pixels in place.
#include "../entrycheck.h"
#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/colourconv.h"
#include "zazor/snfilter.h"
#include "zazor/wrappers.h"
#include "zazor/zdwl_1s.h"

namespace zazor {
namespace {

// The region keeps 16 samples from every edge. The smoothing rectangle grows it by 8 a side, which
// still leaves 8 samples between that rectangle and the edge.
constexpr int kMargin = 16;
constexpr int kSmoothingMargin = 8;
constexpr float kTScale = 0.75f;

// The right and bottom margins are computed in 64 bits so that extreme coordinates cannot
// overflow. With W = 100 and x = 16, a width of 68 leaves exactly 16 and passes, while 69 is
// refused.
bool marginOk(int W, int H, int x, int y, int w, int h) {
    return x >= kMargin && y >= kMargin && static_cast<long long>(W) - x - w >= kMargin &&
           static_cast<long long>(H) - y - h >= kMargin;
}

// The caller's W x H pixels of `samples` samples of T, rows without gaps,
// holding the region with its margin, and finite edge settings.
template <class T>
bool requestOk(const T* data, int W, int H, int samples, int x, int y, int w, int h, float edgeSigma, float gain,
               float mix) {
    // The row length is formed in 64 bits, so a large W cannot wrap before pictureOk sees it.
    const std::int64_t step = std::int64_t{W} * samples * static_cast<std::int64_t>(sizeof(T));
    return marginOk(W, H, x, y, w, h) && detail::pictureOk(data, step, W, H, samples) &&
           detail::allFinite(edgeSigma, gain, mix);
}

ImageRect smoothingRect(int x, int y, int w, int h) {
    // x = 16 and w = 68 become 8 and 84: the rectangle spans samples 8 to 91.
    return {x - kSmoothingMargin, y - kSmoothingMargin, w + 2 * kSmoothingMargin, h + 2 * kSmoothingMargin};
}

// The gain and mix are widened to double before the comparisons.
bool edgeStageRuns(float gain, float mix) {
    // Widening matters at the limits: 0.1f is slightly more than 0.1 and starts the stage, and
    // 0.96f is slightly less than 0.96 and starts it too, but 1.04f is slightly less than 1.04 and
    // does not. With a small mix, gains near 1 skip the stage altogether.
    return static_cast<double>(mix) > 0.1 || static_cast<double>(gain) > 1.04 || static_cast<double>(gain) < 0.96;
}

// The oriented edge enhancement with the fixed constants: median none,
// eight orientations of weight 1, floor 0.
void edgeStage(ImageBuf<short>& E, float edgeSigma, float threshold, float gain, float mix) {
    const float sigma[2] = {edgeSigma, edgeSigma};
    const float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    zdwledge_16s_C1IR(E, sigma, 0, weights, 8, threshold, gain, mix, 0.0f);
}

// 8-bit samples enter the 16-bit filter times 64 and leave divided by 64,
// rounded and saturated.
void edgePlane(unsigned char* plane, int step, ImageBuf<short>& E, float edgeSigma, float gain, float mix) {
    const prim::Size size{E.size.width, E.size.height};
    prim::convert(plane, step, E.data, E.step, size);
    // Adding 0 leaves just the scaling to act. The largest sample becomes 255 * 64 = 16320, about
    // half the 16-bit range, so the enhancement has room to overshoot before it saturates.
    prim::addC<short>(0, E.data, E.step, size, -6);
    edgeStage(E, edgeSigma, 2.0f, gain, mix);
    // The scaling is undone before the narrowing to 8 bits. A filtered 12850 is 200.78 and returns
    // as 201.
    prim::addC<short>(0, E.data, E.step, size, 6);
    prim::convert(E.data, E.step, plane, step, size);
}

// Float samples enter rounded to 16 bits and come back exactly.
void edgePlane(float* plane, int step, ImageBuf<short>& E, float edgeSigma, float gain, float mix) {
    const prim::Size size{E.size.width, E.size.height};
    // Fractions are lost here even where the filter changes nothing: 100.4 comes back as 100. With
    // the edge stage on, this happens to the whole plane in each pass, not just in the region.
    prim::convert(plane, step, E.data, E.step, size);
    edgeStage(E, edgeSigma, 4.0f, gain, mix);
    prim::convert(E.data, E.step, plane, step, size);
}

// The four overloads give runPasses one name for the copy, whichever sample type and plane count
// it works on.
void copyImage(const ImageBuf3<float>& src, ImageBuf3<float>& dst) { copyImage_32f_P3(src, dst); }
void copyImage(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) { copyImage_8u_P3(src, dst); }
void copyImage(const ImageBuf<float>& src, ImageBuf<float>& dst) { copyImage_32f_C1(src, dst); }
void copyImage(const ImageBuf<unsigned char>& src, ImageBuf<unsigned char>& dst) { copyImage_8u_C1(src, dst); }

// Lets runPasses address a plane by index in both kinds of buffer; the one-plane form ignores the
// index.
template <class T>
T* planeOf(ImageBuf3<T>& b, int k) { return b.plane[k]; }
template <class T>
T* planeOf(ImageBuf<T>& b, int) { return b.data; }

// passes = extra + 1: A = B, smooth(A -> B), the edge stage on `edgePlanes`
// planes of B, then scale(). B holds the whole image in and out.
template <class Work, class Smooth, class Scale>
void runPasses(Work& A, Work& B, ImageBuf<short>& E, int extra, int edgePlanes, float edgeSigma, float gain,
               float mix, Smooth smooth, Scale scale) {
    // Neither gain nor mix changes between passes, so the choice is made once.
    const bool edges = edgeStageRuns(gain, mix);
    for (int pass = 0; pass <= extra; ++pass) {
        // A is the source and B the target of the smoothing. A copy is needed, not a swap, because
        // B must still hold the image outside the smoothed rectangle for the edge stage and for
        // the final output. A negative extra runs no pass.
        copyImage(B, A);
        smooth(A, B);
        // The planes share E as their work buffer, one after another; edgePlane overwrites it in
        // full before use.
        if (edges)
            for (int k = 0; k < edgePlanes; ++k) edgePlane(planeOf(B, k), B.step, E, edgeSigma, gain, mix);
        scale();
    }
}

// The smoothing groups' t and sigma: `groups` finite values each.
bool groupsOk(const float* t, const float* sigma, int groups) {
    return detail::finiteValues(t, groups) && detail::finiteValues(sigma, groups);
}

void scaleT(float* t, int n) {
    // This also runs after the last pass. With extra = 2 a value of 8 is used as 8, 6 and 4.5, and
    // is left at 3.375. In the three-plane members t is the caller's own array, so the caller sees
    // the reduced values and a second call starts from them.
    for (int k = 0; k < n; ++k) t[k] *= kTScale;
}

// The weight list of a single frame. The smoothing members take weights by pointer, hence a named
// constant and not a literal.
const float kOne = 1.0f;

// The three-plane members: in(B), smoothing member, out(B).
template <class T, class In, class Member, class Out>
int smoothEdge3(int W, int H, int x, int y, int w, int h, float edgeSigma, float gain, float mix, float* t,
                const float* sigma, int extra, bool lumaOnly, In in, Member member, Out out) {
    // smoothingRect relies on this margin: without it the grown rectangle could start at a
    // negative coordinate.
    if (!marginOk(W, H, x, y, w, h)) return 0;
    ImageBuf3<T> A(W, H), B(W, H);
    ImageBuf<short> E;
    E.alloc(W, H);
    // Just B is filled here; each pass fills A from B before reading it.
    in(B);
    const ImageRect rect = smoothingRect(x, y, w, h);
    runPasses(
        A, B, E, extra, lumaOnly ? 1 : 3, edgeSigma, gain, mix,
        [&](ImageBuf3<T>& a, ImageBuf3<T>& b) {
            // The members take a list of frame pointers, so the single source becomes a list of
            // one and B is the centre frame they write.
            ImageBuf3<T>* frames[1] = {&a};
            member(frames, &b, &rect, t, sigma, &kOne);
        },
        [&] { scaleT(t, lumaOnly ? 2 : 3); });
    // The caller's pixels are written here and not earlier, after all passes are done.
    out(B);
    return 1;
}

// The one-plane members on their own copy of t.
template <class T, class In, class Member, class Out>
int smoothEdge1(int W, int H, int x, int y, int w, int h, float t, float sigma, float edgeSigma, float gain,
                float mix, int extra, In in, Member member, Out out) {
    if (!marginOk(W, H, x, y, w, h)) return 0;
    ImageBuf<T> A, B;
    A.alloc(W, H);
    B.alloc(W, H);
    ImageBuf<short> E;
    E.alloc(W, H);
    in(B);
    const ImageRect rect = smoothingRect(x, y, w, h);
    runPasses(
        A, B, E, extra, 1, edgeSigma, gain, mix,
        [&](ImageBuf<T>& a, ImageBuf<T>& b) {
            // t is a by-value parameter captured by reference in both lambdas, so the scaling
            // after one pass reaches the next while the caller's value stays untouched.
            ImageBuf<T>* frames[1] = {&a};
            member(frames, &b, &rect, &kOne, t, sigma);
        },
        [&] { t *= kTScale; });
    out(B);
    return 1;
}

}  // namespace

// h comes after mix in the parameters of these members but right after w in the helpers, so the
// arguments are reordered when passed on. A mix-up would compile, since int and float convert
// silently.
int snSmoothEdge_8uYUV(unsigned char* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix,
                       int h, float* t, const float* sigma, int extra) {
    // Two groups are tested because this form reads and scales t[0] and t[1], one for luma and one
    // for chroma; a third value is neither read nor changed.
    if (!requestOk(data, W, H, 3, x, y, w, h, edgeSigma, gain, mix) || !groupsOk(t, sigma, 2)) return 0;
    const int step = 3 * W;
    // The true limits the edge stage to plane 0, the luma. The whole image goes through the colour
    // conversion and back, so pixels outside the region may also change by rounding.
    return smoothEdge3<unsigned char>(
        W, H, x, y, w, h, edgeSigma, gain, mix, t, sigma, extra, true,
        [&](ImageBuf3<unsigned char>& b) { prim::rgbToYuv(data, step, b.plane, b.step, {W, H}); },
        [](auto frames, auto centre, auto rect, auto tt, auto s, auto weights) {
            snSmoothing_8uYUVFn(frames, 1, centre, rect, tt, s, weights, 0);
        },
        [&](ImageBuf3<unsigned char>& b) { prim::yuvToRgb(b.plane, b.step, data, step, {W, H}); });
}

int snSmoothEdge_8uRGB(unsigned char* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix,
                       int h, float* t, const float* sigma, int extra) {
    // In RGB each plane has its own t and sigma, so three values of each are required, and the
    // edge stage runs on all three planes.
    if (!requestOk(data, W, H, 3, x, y, w, h, edgeSigma, gain, mix) || !groupsOk(t, sigma, 3)) return 0;
    const int step = 3 * W;
    return smoothEdge3<unsigned char>(
        W, H, x, y, w, h, edgeSigma, gain, mix, t, sigma, extra, false,
        [&](ImageBuf3<unsigned char>& b) { prim::interleavedToPlanar(data, step, b.plane, b.step, {W, H}); },
        [](auto frames, auto centre, auto rect, auto tt, auto s, auto weights) {
            snSmoothing_8uRGBFn(frames, 1, centre, rect, tt, s, weights, 0);
        },
        [&](ImageBuf3<unsigned char>& b) { prim::planarToInterleaved(b.plane, b.step, data, step, {W, H}); });
}

namespace {

// 16-bit signed interleaved pixels through a float interleaved buffer.
template <class Member>
int smoothEdgeFloat3(short* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix, int h,
                     float* t, const float* sigma, int extra, bool yuv, Member member) {
    // yuv decides three things together: two groups or three, the colour conversion, and whether
    // the edge stage stops at luma. The member passed in has to match it.
    if (!requestOk(data, W, H, 3, x, y, w, h, edgeSigma, gain, mix) || !groupsOk(t, sigma, yuv ? 2 : 3)) return 0;
    // Steps count bytes, so the sample size enters here; the 8-bit members can use 3 * W as it is.
    const int step = 3 * W * static_cast<int>(sizeof(short));
    const prim::Size size{W, H};
    // The conversions cover the whole image, not the region, because the edge stage and the
    // write-back use every pixel.
    const ImageRect whole(0, 0, W, H);
    // One interleaved float buffer serves both directions. Its input content is no longer needed
    // once the planes are filled, so the output step can overwrite it.
    ImageBufC3<float> X;
    X.alloc(W, H);
    return smoothEdge3<float>(
        W, H, x, y, w, h, edgeSigma, gain, mix, t, sigma, extra, yuv,
        [&](ImageBuf3<float>& b) {
            prim::convert(static_cast<const short*>(data), step, X.data, X.step, size, 3);
            if (yuv)
                convertRGBToYUV_32f_C3P3(X, b, whole);
            else
                prim::interleavedToPlanar(X.data, X.step, b.plane, b.step, size);
        },
        member,
        [&](ImageBuf3<float>& b) {
            if (yuv)
                convertYUVToRGB_32f_P3C3(b, X, whole);
            else
                prim::planarToInterleaved(b.plane, b.step, X.data, X.step, size);
            // The way back to 16 bits comes last, after the colour conversion, so the conversion
            // still works on float samples.
            prim::convert(X.data, X.step, data, step, size, 3);
        });
}

}  // namespace

int snSmoothEdge_32fYUV(short* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix, int h,
                        float* t, const float* sigma, int extra) {
    return smoothEdgeFloat3(data, W, H, x, y, w, edgeSigma, gain, mix, h, t, sigma, extra, true,
                            [](auto frames, auto centre, auto rect, auto tt, auto s, auto weights) {
                                snSmoothing_32fYUVFn(frames, 1, centre, rect, tt, s, weights, 0);
                            });
}

int snSmoothEdge_32fRGB(short* data, int W, int H, int x, int y, int w, float edgeSigma, float gain, float mix, int h,
                        float* t, const float* sigma, int extra) {
    return smoothEdgeFloat3(data, W, H, x, y, w, edgeSigma, gain, mix, h, t, sigma, extra, false,
                            [](auto frames, auto centre, auto rect, auto tt, auto s, auto weights) {
                                snSmoothing_32fRGBFn(frames, 1, centre, rect, tt, s, weights, 0);
                            });
}

int snSmoothEdge_8u(unsigned char* data, int W, int H, int x, int y, int w, float t, float sigma, float edgeSigma,
                    float gain, float mix, int h, int extra) {
    // t and sigma are single numbers here, so they are tested directly and not as groups.
    if (!requestOk(data, W, H, 1, x, y, w, h, edgeSigma, gain, mix) || !detail::allFinite(t, sigma)) return 0;
    return smoothEdge1<unsigned char>(
        W, H, x, y, w, h, t, sigma, edgeSigma, gain, mix, extra,
        [&](ImageBuf<unsigned char>& b) { prim::copy(data, W, b.data, b.step, {W, H}); },
        [](auto frames, auto centre, auto rect, auto weights, float tt, float s) {
            snSmoothing_8uFn(frames, 1, centre, rect, weights, 0, tt, s);
        },
        [&](ImageBuf<unsigned char>& b) { prim::copy(b.data, b.step, data, W, {W, H}); });
}

int snSmoothEdge_32f(short* data, int W, int H, int x, int y, int w, float t, float sigma, float edgeSigma, float gain,
                     float mix, int h, int extra) {
    if (!requestOk(data, W, H, 1, x, y, w, h, edgeSigma, gain, mix) || !detail::allFinite(t, sigma)) return 0;
    // A row in bytes: W = 100 gives 200.
    const int step = W * static_cast<int>(sizeof(short));
    return smoothEdge1<float>(
        W, H, x, y, w, h, t, sigma, edgeSigma, gain, mix, extra,
        [&](ImageBuf<float>& b) { prim::convert(static_cast<const short*>(data), step, b.data, b.step, {W, H}); },
        [](auto frames, auto centre, auto rect, auto weights, float tt, float s) {
            // The one-plane members take t and sigma after the weights and the mode, unlike the
            // three-plane ones. The 0 selects the SUSAN mode.
            snSmoothing_32fFn(frames, 1, centre, rect, weights, 0, tt, s);
        },
        [&](ImageBuf<float>& b) { prim::convert(b.data, b.step, data, step, {W, H}); });
}

}  // namespace zazor
