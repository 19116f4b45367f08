// Multi-frame smoothing of one frame of a short sequence of interleaved RGB
// frames: a single-frame pass on the current frame, a pass over every frame
// with weights falling off with the distance, optional single-frame passes,
// in luma/chroma or in RGB.
#include <memory>
#include <vector>

#include "../entrycheck.h"
#include "prim/colour.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/arith.h"
#include "zazor/colourconv.h"
#include "zazor/snfilter.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

// Bits of the flags argument, which may be combined: 1 + 4 smooths in luma/chroma, and adding 16
// turns the smoothing mode from 1 to 0.
constexpr int kLumaChroma = 1, kOffsetChroma = 2, kSmooth = 4, kSusan = 16;
constexpr float kLimit16 = 32766.0f;

// The list owns the frames through pointers, so a frame keeps its address while the list grows.
template <class T>
using FrameList = std::vector<std::unique_ptr<ImageBuf3<T>>>;

// The smoothing members take an array of plain pointers. The result owns nothing and is valid just
// as long as the frame list is.
template <class T>
std::vector<ImageBuf3<T>*> pointers(const FrameList<T>& frames) {
    std::vector<ImageBuf3<T>*> list;
    for (const auto& f : frames) list.push_back(f.get());
    return list;
}

void copyImage(const ImageBuf3<float>& src, ImageBuf3<float>& dst) { copyImage_32f_P3(src, dst); }
void copyImage(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) { copyImage_8u_P3(src, dst); }

template <class T>
void copyPlane(const ImageBuf3<T>& src, int k, ImageBuf<T>& dst) {
    dst.ensureSize(src.size.width, src.size.height);
    prim::copy(src.plane[k], src.step, dst.data, dst.step, {src.size.width, src.size.height});
}

template <class T>
void copyIntoPlane(const ImageBuf<T>& src, ImageBuf3<T>& dst, int k) {
    // Unlike copyPlane this does not size the target: src must be at least as large as dst.
    prim::copy(src.data, src.step, dst.plane[k], dst.step, {dst.size.width, dst.size.height});
}

// The passes every working form shares. Run1 smooths plane 0 of D on its
// own, RunAll(list, count, D, t, weights, mode) is the three-plane member;
// with `firstPlaneAlone` false the single-frame pass is the three-plane
// member on the current frame with every weight 1 and the caller's t.
template <class T, class Run1, class RunAll>
void smoothingPasses(FrameList<T>& frames, int count, int index, ImageBuf3<T>& D, const float* t, int extraPasses,
                     int mode, bool firstPlaneAlone, Run1 run1, RunAll runAll) {
    const int W = D.size.width, H = D.size.height;
    // D starts as the current frame so that samples outside the smoothing rectangle already hold
    // their final values.
    copyImage(*frames[index], D);
    // Seven entries match the largest count that refused lets through.
    float weights[7];
    if (firstPlaneAlone) {
        // S is the source and Tc the target. Both start as plane 0, so Tc keeps the image wherever
        // the smoothing does not write. The other planes of D are still unsmoothed after this
        // step.
        ImageBuf<T> S, Tc;
        copyPlane(D, 0, S);
        copyPlane(D, 0, Tc);
        run1(S, Tc, mode);
        copyIntoPlane(Tc, D, 0);
    } else {
        for (float& w : weights) w = 1.0f;
        ImageBuf3<T>* current[1] = {frames[index].get()};
        runAll(current, 1, D, t, weights, mode);
    }
    // Reads three values of t even in luma/chroma work, which is why refused asks for three there
    // too. A t of 8 becomes 6 for the passes that follow.
    const float t75[3] = {0.75f * t[0], 0.75f * t[1], 0.75f * t[2]};
    snFrameWeights(index, weights);
    // D goes in already smoothed once, while the listed frames, the current one included, are
    // still the unsmoothed input. The temporary pointer list lives until this call returns.
    runAll(pointers(frames).data(), count, D, t75, weights, mode);
    // Frees the frames before E is allocated, which lowers the peak memory. The caller's list is
    // empty from here on.
    frames.clear();
    if (extraPasses > 0) {
        ImageBuf3<T> E(W, H);
        // The entry still holds the weight of frame 0 from the pass above, for example 0.9 when
        // index is 1; the single frame E must count in full.
        weights[0] = 1.0f;
        for (int pass = 0; pass < extraPasses; ++pass) {
            // Each pass smooths the result of the one before. Here t stays at 0.75 of the caller's
            // value and the mode is fixed at 1, whatever mode the first two passes used.
            copyImage(D, E);
            ImageBuf3<T>* only[1] = {&E};
            runAll(only, 1, D, t75, weights, 1);
        }
    }
}


template <class T>
FrameList<T> makeFrames(int count, int W, int H) {
    FrameList<T> frames;
    for (int i = 0; i < count; ++i) frames.push_back(std::make_unique<ImageBuf3<T>>(W, H));
    return frames;
}

// ---- float work on 8-bit or 16-bit frames ----

template <class S>
int smoothFramesFloat(S** frames, int count, int index, int W, int H, ImageRect rect, const float* t,
                      const float* sigma, int extraPasses, int flags) {
    const prim::Size size{W, H};
    const int frameStep = 3 * W * static_cast<int>(sizeof(S));
    const ImageRect whole(0, 0, W, H);
    const int mode = (flags & kSusan) ? 0 : 1;
    ImageBuf3<float> D(W, H);
    ImageBufC3<float> X;
    X.alloc(W, H);
    // X is shared by all frames, so each one must be moved to its own planes before the next is
    // loaded.
    const auto toFloat = [&](const S* frame) { prim::convert(frame, frameStep, X.data, X.step, size, 3); };
    // Writes the frame at index alone; the other frames are just read.
    const auto writeBack = [&](bool limit) {
        if (limit) prim::thresholdGT(X.data, X.step, size, kLimit16, 3);
        prim::convert(X.data, X.step, frames[index], frameStep, size, 3);
    };
    // Plane 0 is smoothed with the first t and sigma at full strength; the reduction by 0.75 comes
    // in the later passes.
    const auto run1 = [&](ImageBuf<float>& s, ImageBuf<float>& target, int m) {
        ImageBuf<float>* list[1] = {&s};
        const float one = 1.0f;
        snSmoothing_32fFn(list, 1, &target, &rect, &one, m, t[0], sigma[0]);
    };

    if (flags & kLumaChroma) {
        if (flags & kSmooth) {
            FrameList<float> F = makeFrames<float>(count, W, H);
            // All frames are converted before anything is written, so the result in the caller's
            // current frame cannot feed back into the input.
            for (int i = 0; i < count; ++i) {
                toFloat(frames[i]);
                convertRGBToYUV_32f_C3P3(X, *F[i], whole);
            }
            smoothingPasses(F, count, index, D, t, extraPasses, mode, true, run1,
                            [&](ImageBuf3<float>** list, int n, ImageBuf3<float>& d, const float* tt, const float* w,
                                int m) { snSmoothing_32fYUVFn(list, n, &d, &rect, tt, sigma, w, m); });
        } else {
            // Without smoothing just the current frame is needed, and D takes it directly.
            toFloat(frames[index]);
            convertRGBToYUV_32f_C3P3(X, D, whole);
        }
        if (flags & kOffsetChroma) {
            // The whole chroma planes move, so chroma below -offset outside
            // the rectangle is not lost to the conversion's floor.
            const float offset = sizeof(S) == 2 ? 16384.0f : 128.0f;
            // Moves signed chroma into the unsigned range: -100 in 8-bit work becomes 28, and
            // -5000 in 16-bit work becomes 11384. The pixels then stay luma/chroma and are not
            // turned back into RGB.
            for (int k = 1; k < 3; ++k) prim::addC(offset, D.plane[k], D.step, size);
            prim::planarToInterleaved(D.plane, D.step, X.data, X.step, size);
            // The cap of 32766 has no effect on 8-bit output, where the conversion already stops
            // at 255.
            writeBack(true);
        } else {
            convertYUVToRGB_32f_P3C3(D, X, whole);
            writeBack(sizeof(S) == 2);
        }
        return 1;
    }

    FrameList<float> F = makeFrames<float>(count, W, H);
    for (int i = 0; i < count; ++i) {
        toFloat(frames[i]);
        prim::interleavedToPlanar(X.data, X.step, F[i]->plane, F[i]->step, size);
    }
    // With false the first pass smooths all three planes of the current frame together, so run1 is
    // passed but not called.
    smoothingPasses(F, count, index, D, t, extraPasses, mode, false, run1,
                    [&](ImageBuf3<float>** list, int n, ImageBuf3<float>& d, const float* tt, const float* w, int m) {
                        snSmoothing_32fRGBFn(list, n, &d, &rect, tt, sigma, w, m);
                    });
    prim::planarToInterleaved(D.plane, D.step, X.data, X.step, size);
    writeBack(sizeof(S) == 2);
    return 1;
}

// Refused: a count above 7, an index outside the frames, a frame that is
// not W x H pixels of three samples, or smoothing settings that are not
// three finite numbers each.
template <class S>
bool refused(S* const* frames, int count, int index, int W, int H, const float* t, const float* sigma, int flags) {
    // A count of 0 or less needs no test of its own, as no index is then both at least 0 and below
    // it. The limit of 7 protects the weight array.
    if (count > 7 || index < 0 || index >= count) return true;
    // 64-bit arithmetic keeps a large W from wrapping before the pictures are checked.
    const std::int64_t step = 3 * std::int64_t{W} * static_cast<std::int64_t>(sizeof(S));
    if (!detail::picturesOk(frames, count, step, W, H, 3)) return true;
    // t and sigma are examined just when smoothing is asked for, so a plain conversion may be
    // requested without them.
    return (flags & kSmooth) && !(detail::finiteValues(t, 3) && detail::finiteValues(sigma, 3));
}

}  // namespace

void snFrameWeights(int index, float weights[7]) {
    for (int i = 0; i < 7; ++i) weights[i] = 1.0f;
    const float near = 0.9f, far = near * near;
    // Neighbours before the first or after the last entry are skipped. For index 1 of three frames
    // the weights are 0.9, 1 and 0.9; for index 2 of five they are 0.81, 0.9, 1, 0.9 and 0.81.
    const auto set = [&](int i, float w) {
        if (i >= 0 && i < 7) weights[i] = w;
    };
    set(index - 1, near);
    set(index + 1, near);
    set(index - 2, far);
    set(index + 2, far);
}

int snSmoothFrames_32f(int is16, void** frames, int count, int index, int W, int H, int x, int y, int rw, int rh,
                       const float* t, const float* sigma, int extraPasses, int flags) {
    // Nothing is asked for, so this succeeds before any other argument is looked at.
    if (flags == 0) return 1;
    // is16 alone tells how the untyped frames are read, and the check must use the same type as
    // the work because the row length depends on it.
    if (is16 ? refused(reinterpret_cast<unsigned short**>(frames), count, index, W, H, t, sigma, flags)
             : refused(reinterpret_cast<unsigned char**>(frames), count, index, W, H, t, sigma, flags))
        return 0;
    const ImageRect rect(x, y, rw, rh);
    if (is16)
        return smoothFramesFloat(reinterpret_cast<unsigned short**>(frames), count, index, W, H, rect, t, sigma,
                                 extraPasses, flags);
    return smoothFramesFloat(reinterpret_cast<unsigned char**>(frames), count, index, W, H, rect, t, sigma,
                             extraPasses, flags);
}

int snSmoothFrames_8u(unsigned char** frames, int count, int index, int W, int H, int x, int y, int rw, int rh,
                      const float* t, const float* sigma, int extraPasses, int flags) {
    if (flags == 0) return 1;
    if (refused(frames, count, index, W, H, t, sigma, flags)) return 0;
    const bool rgb = !(flags & kLumaChroma);
    // Splitting RGB into planes and joining it again would change nothing, so the call ends here
    // with success.
    if (rgb && !(flags & kSmooth)) return 1;
    const ImageRect rect(x, y, rw, rh);
    const prim::Size size{W, H};
    const int frameStep = 3 * W;
    const int mode = (flags & kSusan) ? 0 : 1;
    ImageBuf3<unsigned char> D(W, H);
    const auto toPlanes = [&](const unsigned char* frame, ImageBuf3<unsigned char>& planes) {
        if (rgb)
            prim::interleavedToPlanar(frame, frameStep, planes.plane, planes.step, size);
        else
            prim::rgbToYuv(frame, frameStep, planes.plane, planes.step, size);
    };

    if (flags & kSmooth) {
        FrameList<unsigned char> F = makeFrames<unsigned char>(count, W, H);
        // Every frame is read into planes before the current one is overwritten at the end.
        for (int i = 0; i < count; ++i) toPlanes(frames[i], *F[i]);
        const auto run1 = [&](ImageBuf<unsigned char>& s, ImageBuf<unsigned char>& target, int m) {
            ImageBuf<unsigned char>* list[1] = {&s};
            const float one = 1.0f;
            snSmoothing_8uFn(list, 1, &target, &rect, &one, m, t[0], sigma[0]);
        };
        // Luma/chroma work smooths luma on its own first; RGB work smooths the three planes
        // together.
        smoothingPasses(F, count, index, D, t, extraPasses, mode, !rgb, run1,
                        [&](ImageBuf3<unsigned char>** list, int n, ImageBuf3<unsigned char>& d, const float* tt,
                            const float* w, int m) {
                            if (rgb)
                                snSmoothing_8uRGBFn(list, n, &d, &rect, tt, sigma, w, m);
                            else
                                snSmoothing_8uYUVFn(list, n, &d, &rect, tt, sigma, w, m);
                        });
    } else {
        toPlanes(frames[index], D);
    }
    // With kOffsetChroma the luma/chroma planes are interleaved as they stand. No offset is added
    // here, unlike in the float path, where chroma is signed.
    if (rgb || (flags & kOffsetChroma))
        prim::planarToInterleaved(D.plane, D.step, frames[index], frameStep, size);
    else
        prim::yuvToRgb(D.plane, D.step, frames[index], frameStep, size);
    return 1;
}

}  // namespace zazor
