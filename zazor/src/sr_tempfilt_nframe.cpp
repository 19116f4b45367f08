/*
 * Denoises the centre frame of a short sequence by averaging its fine detail with the
 * best-matching detail of its neighbours, for 8-bit and 16-bit samples alike. Both public
 * overloads go into one template, which takes constants, weight curves and depth-specific calls
 * from a traits type. Each neighbour is aligned by a searched shift, every offset around that
 * shift is scored per pixel, and the n best candidates are kept in ranked slots. Their weighted
 * mean is then added back to the centre's low-pass. The high pass works on the caller's frames
 * themselves, so they do not come back as they went in.
 */
#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "bufutil.h"
#include "keyweights.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "zazor/candidaterank.h"
#include "zazor/framesearch.h"
#include "zazor/nframefilter.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using detail::roiOf;

// The interior: 8 pixels in from every edge.
constexpr int kInset = 8;

using detail::pixelOf;

// Overloads on the sample type let the shared template copy a whole frame, borders included, by
// one name.
void copyPlanes(const ImageBuf3<unsigned char>& src, ImageBuf3<unsigned char>& dst) { copyImage_8u_P3(src, dst); }
void copyPlanes(const ImageBuf3<short>& src, ImageBuf3<short>& dst) { copyImage_16s_P3(src, dst); }

// |a - b| in the element type: saturating for 8 bits, the signed
// difference's absolute value for 16 bits.
template <class T>
void absoluteDifference(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, prim::Size roi) {
    if constexpr (std::is_same_v<T, unsigned char>) {
        prim::absDiff(a, aStep, b, bStep, dst, dstStep, roi);
    } else {
        // The signed difference must be complete before the absolute value is taken in place: 100
        // - 130 gives -30, then 30.
        prim::sub(a, aStep, b, bStep, dst, dstStep, roi);
        prim::absInPlace(dst, dstStep, roi);
    }
}

// What differs between the 8-bit and the 16-bit frames.
template <class T>
struct Depth;

// Only the two specialisations have a body, so using the filter with another sample type fails to
// compile. Both must offer the same names and signatures.
template <>
struct Depth<unsigned char> {
    static constexpr float kFull = 255.0f;
    static constexpr double kNoFilterBelow = 0.50001;
    // The largest sample value marks an empty slot, so that any smaller key ranks ahead of it.
    static constexpr unsigned char kEmptyKey = 255;

    // Weight of key d: trunc(255 exp(-(d / (0.5 s))^2)).
    struct Weights : detail::GaussTable8 {
        // The curve's scale is half the strength: at strength 4 it is 2, and a key of 2 weighs
        // trunc(255 / e) = 93.
        explicit Weights(float strength) : GaussTable8(0.5 * static_cast<double>(strength)) {}
    };

    static int search(const ImageBuf3<unsigned char>* frames, int r, const ImageSize* size, int* dx, int* dy) {
        return searchFrameShiftEach_8u_P3(frames, r, kInset, kInset, size, 4, 4, dx, dy);
    }
    static void highPass(ImageBuf3<unsigned char>* frames, int r, ImageBuf3<unsigned char>& low) {
        highPassFrames_8u_P3(frames, r, low, 5.0f);
    }
    static void activity(const ImageBuf3<unsigned char>& detail, ImageBuf<unsigned char>& out,
                         ImageBuf<unsigned char>& s1, ImageBuf<unsigned char>& s2) {
        localActivity_8u_P3(detail, kInset, kInset, out, s1, s2);
    }
    static void insert(const ImageBuf<unsigned char>& key, ImageBuf<unsigned char>* keys,
                       const ImageBuf3<unsigned char>& cand, ImageBuf3<unsigned char>* cands, int n,
                       ImageBuf<unsigned char>& mask) {
        insertRankedCandidate_8u_P3(key, keys, cand, cands, n, mask);
    }
};

template <>
struct Depth<short> {
    static constexpr float kFull = 32767.0f;
    static constexpr double kNoFilterBelow = 64.00128;
    static constexpr short kEmptyKey = 32767;

    // 32767 exp(-(d / s)^2) in 13 linear pieces, levels F x s.
    struct Weights : detail::LinearWeights16 {
        // Here the scale is the strength itself, not half of it as for 8 bits: a key equal to the
        // strength weighs 12054, about 37% of full. The temporary holding the levels lives until
        // the base constructor returns.
        explicit Weights(float strength) : LinearWeights16(levels(strength).v, kValues) {}

    private:
        static constexpr int kValues[13] = {32767, 32038, 30782, 25519, 12054, 6868, 3454, 1533, 600, 207, 4, 0, 0};
        struct Levels {
            int v[13];
        };
        // Static because it runs in the base initialiser, before the object exists. The twelve
        // factors pair with the first twelve values, so the two tables must be changed together.
        static Levels levels(float strength) {
            static constexpr double kF[12] = {0, 0.15, 0.25, 0.5, 1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0, 5.0};
            Levels l;
            for (int i = 0; i < 12; ++i) l.v[i] = detail::scaledLevel(kF[i], strength);
            // The thirteenth level closes the curve at the largest key. Its value and the one
            // before it are both 0, so keys from the 5.0 level upwards weigh nothing.
            l.v[12] = 32767;
            return l;
        }
    };

    static int search(const ImageBuf3<short>* frames, int r, const ImageSize* size, int* dx, int* dy) {
        return searchFrameShiftEach_16s_P3(frames, r, kInset, kInset, size, 4, 4, dx, dy);
    }
    static void highPass(ImageBuf3<short>* frames, int r, ImageBuf3<short>& low) {
        highPassFrames_16s_P3(frames, r, low, 5.0f);
    }
    // The two scratch images go unused at this depth; they stay in the signature so that the
    // template can make the same call for both.
    static void activity(const ImageBuf3<short>& detail, ImageBuf<short>& out, ImageBuf<short>&, ImageBuf<short>&) {
        localActivity_16s_P3(detail, kInset, kInset, out);
    }
    static void insert(const ImageBuf<short>& key, ImageBuf<short>* keys, const ImageBuf3<short>& cand,
                       ImageBuf3<short>* cands, int n, ImageBuf<unsigned char>& mask) {
        insertRankedCandidate_16s_P3(key, keys, cand, cands, n, mask);
    }
};

// The n ranked slots: keys from the empty key up, with their candidates.
template <class T>
struct Slots {
    std::vector<ImageBuf<T>> keys;
    std::vector<ImageBuf3<T>> candidates;
    Slots(int n, int w, int h) : keys(static_cast<std::size_t>(n)), candidates(static_cast<std::size_t>(n)) {
        for (int j = 0; j < n; ++j) {
            keys[static_cast<std::size_t>(j)].alloc(w, h);
            // Only the keys get a start value. The candidate planes stay unset until an insertion,
            // which is why the averaging must mask slots still holding the empty key.
            prim::set(Depth<T>::kEmptyKey, keys[static_cast<std::size_t>(j)].data,
                      keys[static_cast<std::size_t>(j)].step, {w, h});
            candidates[static_cast<std::size_t>(j)].alloc(w, h);
        }
    }
};

// Returns 0 when the arguments rule filtering out and 1 otherwise, also when the strength is too
// low and the centre is merely copied. Except for a negative r or null frames, output receives at
// least the centre frame.
template <class T>
int filterFrames(ImageBuf3<T>* frames, int r, ImageBuf3<T>& output, int n, int showConfidence, float strength,
                 float baseWeight) {
    if (r < 0 || !frames) return 0;  // no centre to copy
    const ImageBuf3<T>& centre = frames[r];
    const int w = centre.size.width - 2 * kInset, h = centre.size.height - 2 * kInset;
    // The limits are a frame of at least 18 x 18, 1 to 12 slots and at most 9 frames, so r goes up
    // to 4.
    if (w < 2 || h < 2 || n < 1 || n > 12 || 2 * r + 1 > 9) {
        copyPlanes(centre, output);
        return 0;
    }
    // The negated test also sends a NaN strength to the plain copy.
    if (!(static_cast<double>(strength) >= Depth<T>::kNoFilterBelow)) {
        copyPlanes(centre, output);
        return 1;
    }
    // A base weight of 0 would leave pixels whose candidates all weigh 0
    // without any weight; the smallest positive base keeps their own detail.
    const float base = std::max(1e-5f, Depth<T>::kFull * baseWeight);
    const prim::Size roi{w, h};
    const ImageSize interior(w, h);

    ImageBuf3<float> sums;
    sums.alloc(w, h);
    ImageBuf<float> weightSum, temp, lowF;
    weightSum.alloc(w, h);
    temp.alloc(w, h);
    lowF.alloc(w, h);
    ImageBuf3<T> candidate, low;
    candidate.alloc(w, h);
    low.alloc(centre.size.width, centre.size.height);
    ImageBuf<T> key, scratch1, scratch2, activity, confidence, weight;
    for (ImageBuf<T>* p : {&key, &scratch1, &scratch2, &activity, &confidence, &weight}) p->alloc(w, h);
    ImageBuf<T> blurWork;
    blurWork.alloc(w, h);
    ImageBuf<unsigned char> mask;
    mask.alloc(w, h);
    Slots<T> slots(n, w, h);
    copyPlanes(centre, output);

    const int count = 2 * r + 1;
    std::vector<int> dx(static_cast<std::size_t>(count)), dy(dx.size());
    // The shifts are searched before the high pass, while the frames still hold their full
    // content. From the high pass on, the frames hold detail only, and low keeps what is needed to
    // rebuild the centre.
    Depth<T>::search(frames, r, &interior, dx.data(), dy.data());
    Depth<T>::highPass(frames, r, low);
    // This second copy replaces the picture in output with the centre's detail. It is the
    // reference for all differences below and must stay unchanged until the sums have been started
    // from it.
    copyPlanes(centre, output);

    // How busy the centre's detail is around each pixel, 3/4 of it: keys are
    // lowered by it, so textured places accept more candidates.
    Depth<T>::activity(output, activity, scratch1, scratch2);
    if constexpr (std::is_same_v<T, unsigned char>) {
        // Multiplying by 48 and scaling down by 2^6 gives the 3/4: an activity of 20 becomes 15.
        prim::mulC(static_cast<unsigned char>(48), activity.data, activity.step, roi, 6);
    } else {
        prim::mulC(static_cast<short>(48), activity.data, activity.step, roi, 6);
    }

    for (int i = 0; i < count; ++i) {
        // The centre is no candidate for itself; its detail enters the mean through the base
        // weight.
        if (i == r) continue;
        const ImageBuf3<T>& f = frames[i];
        // Each neighbour offers 25 alignments, so r = 2 makes 4 x 25 = 100 candidates compete for
        // the n slots at every pixel. The 8-pixel inset leaves room for them: a shift of 4 plus an
        // offset of 2 starts the window at 14 and ends it 2 pixels before the far edge.
        for (int yy = -2; yy <= 2; ++yy)
            for (int xx = -2; xx <= 2; ++xx) {
                const int x = kInset + dx[static_cast<std::size_t>(i)] + xx,
                          y = kInset + dy[static_cast<std::size_t>(i)] + yy;
                absoluteDifference(pixelOf(f, 0, x, y), f.step, pixelOf(output, 0, kInset, kInset), output.step, key.data,
                                   key.step, roi);
                absoluteDifference(pixelOf(f, 1, x, y), f.step, pixelOf(output, 1, kInset, kInset), output.step, scratch1.data,
                                   scratch1.step, roi);
                absoluteDifference(pixelOf(f, 2, x, y), f.step, pixelOf(output, 2, kInset, kInset), output.step, scratch2.data,
                                   scratch2.step, roi);
                // The differences of planes 1 and 2 count half. Differences of 10, 6 and 4 give 10
                // + (6 + 4) / 2 = 15, from which the activity is then taken.
                prim::addInPlace(static_cast<const T*>(scratch2.data), scratch2.step, scratch1.data, scratch1.step, roi,
                                 1);
                prim::addInPlace(static_cast<const T*>(scratch1.data), scratch1.step, key.data, key.step, roi);
                prim::subInPlace(static_cast<const T*>(activity.data), activity.step, key.data, key.step, roi);
                // Where the activity exceeds the difference, a signed key would go negative and
                // rank ahead of a perfect match; an unsigned key cannot hold such a value.
                if constexpr (std::is_signed_v<T>) prim::thresholdLT(key.data, key.step, roi, T(0));
                guass9Filter(key, blurWork, 3.0f, 3.0f);
                for (int k = 0; k < 3; ++k) prim::copy(pixelOf(f, k, x, y), f.step, candidate.plane[k], candidate.step, roi);
                // Ranking is per pixel, so one slot can hold samples from different frames and
                // offsets at neighbouring pixels.
                Depth<T>::insert(key, slots.keys.data(), candidate, slots.candidates.data(), n, mask);
            }
    }

    // The weighted mean of the centre's detail and the kept candidates.
    const typename Depth<T>::Weights weights(strength);
    for (int k = 0; k < 3; ++k) {
        prim::convert(pixelOf(output, k, kInset, kInset), output.step, sums.plane[k], sums.step, roi);
        // Sums and weights both start with the centre at the base weight. With base 25.5, centre
        // detail 130 and one candidate of 120 weighing 100, the mean is (3315 + 12000) / 125.5,
        // about 122.
        prim::mulC(base, sums.plane[k], sums.step, roi);
    }
    prim::set(base, weightSum.data, weightSum.step, roi);
    for (int j = 0; j < n; ++j) {
        const ImageBuf<T>& slotKey = slots.keys[static_cast<std::size_t>(j)];
        const ImageBuf3<T>& slotCandidate = slots.candidates[static_cast<std::size_t>(j)];
        weights.apply(slotKey, weight);
        // A slot that received no candidate holds the empty key and planes
        // never written: it weighs nothing, whatever the strength.
        prim::compareC(static_cast<const T*>(slotKey.data), slotKey.step, Depth<T>::kEmptyKey, mask.data, mask.step,
                       roi, prim::Cmp::Eq);
        // A real candidate whose key equals the empty key is dropped as well.
        prim::setMasked(T(0), weight.data, weight.step, roi, mask.data, mask.step);
        prim::convert(static_cast<const T*>(weight.data), weight.step, temp.data, temp.step, roi);
        prim::addInPlace(static_cast<const float*>(temp.data), temp.step, weightSum.data, weightSum.step, roi);
        for (int k = 0; k < 3; ++k) {
            // Unwritten candidate samples must not reach the sums even at
            // weight 0 (0 x anything is 0 for integer samples).
            prim::addProduct(static_cast<const T*>(weight.data), weight.step,
                             static_cast<const T*>(slotCandidate.plane[k]), slotCandidate.step, sums.plane[k],
                             sums.step, roi);
        }
    }
    // A fifth of the total weight: five full 8-bit weights, 5 x 255, give 255.
    prim::mulC(static_cast<const float*>(weightSum.data), weightSum.step, 0.2f, temp.data, temp.step, roi);
    prim::convert(static_cast<const float*>(temp.data), temp.step, confidence.data, confidence.step, roi);

    // The detail back on top of the centre's low-pass.
    for (int k = 0; k < 3; ++k) {
        // The divisor is never 0, because every pixel's weight starts at the positive base.
        prim::div(static_cast<const float*>(sums.plane[k]), sums.step, static_cast<const float*>(weightSum.data),
                  weightSum.step, temp.data, temp.step, roi);
        T* out = pixelOf(output, k, kInset, kInset);
        const T* lowK = pixelOf(low, k, kInset, kInset);
        // Eight-bit detail is stored halved around 127, so it is doubled and 254 taken off: a mean
        // of 132 over a low-pass of 100 gives 264 - 254 + 100 = 110. Sixteen-bit detail is signed
        // and is added as it is.
        if constexpr (std::is_same_v<T, unsigned char>) {
            // 2 x mean + low - 254, rounded once.
            prim::mulC(2.0f, temp.data, temp.step, roi);
            prim::addC(-254.0f, temp.data, temp.step, roi);
            prim::convert(lowK, low.step, lowF.data, lowF.step, roi);
            prim::addInPlace(static_cast<const float*>(lowF.data), lowF.step, temp.data, temp.step, roi);
            prim::convert(static_cast<const float*>(temp.data), temp.step, out, output.step, roi);
        } else {
            prim::convert(static_cast<const float*>(temp.data), temp.step, out, output.step, roi);
            prim::addInPlace(lowK, low.step, out, output.step, roi);
        }
    }
    // This has to follow the rebuilding loop, which would otherwise overwrite the confidence in
    // plane 2.
    if (showConfidence)
        prim::copy(static_cast<const T*>(confidence.data), confidence.step, pixelOf(output, 2, kInset, kInset), output.step,
                   roi);
    return 1;
}

}  // namespace

// The sample type of the frames selects the depth. Strength is in sample units, so the same number
// filters far more weakly on 16-bit frames than on 8-bit ones.
int sr_filt_NFrameYCbCr(ImageBuf3<unsigned char>* frames, int r, ImageBuf3<unsigned char>& output, int n,
                        const void* /*spare*/, int showConfidence, float strength, float baseWeight) {
    return filterFrames(frames, r, output, n, showConfidence, strength, baseWeight);
}

int sr_filt_NFrameYCbCr(ImageBuf3<short>* frames, int r, ImageBuf3<short>& output, int n, const void* /*spare*/,
                        int showConfidence, float strength, float baseWeight) {
    return filterFrames(frames, r, output, n, showConfidence, strength, baseWeight);
}

}  // namespace zazor
