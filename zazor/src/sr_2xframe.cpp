// Multi-frame 2x super-resolution (see sr_2xframe.h): one body for the
// three-plane, tiled, ring and 16-bit members; a form names what differs.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "multiframe_controls.h"
#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/core.h"
#include "qvutils/safeint.h"
#include "zazor/multiframe.h"
#include "zazor/framesearch.h"
#include "zazor/paircandidates.h"
#include "zazor/phase2x.h"
#include "zazor/sharpen.h"
#include "zazor/sr_2xframe.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using u8 = unsigned char;

using detail::Offset;

// Spatial directions per phase: the centre at p + o and p + phase - o
// (phase 0: the grid pairs).
constexpr Offset kPhase1Pairs[] = {{1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1}, {1, 2}, {1, 3}, {2, -3},
                                   {2, -1}, {2, 1},  {2, 3},  {3, -1}, {3, 1}, {4, -1}, {4, 1}};
// Here the partner of o is (0, 1) - o, so {0, 0} pairs a pixel with the one below it, and {1, 4}
// pairs (1, 4) with (-1, -3). No entry is the partner of another, which would rank the same pair
// twice.
constexpr Offset kPhase2Pairs[] = {{0, 0}, {1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                                   {1, 4}, {2, -1}, {2, 0},  {2, 1},  {2, 2}, {3, 0}, {3, 1}};
// With a half step on both axes the partner is (1, 1) - o: {1, 1} joins the pixel to its lower
// right neighbour and {1, 0} takes the other diagonal of the same cell.
constexpr Offset kPhase3Pairs[] = {{1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, -2},
                                   {2, 0},  {2, 1},  {2, 3},  {3, -1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}};

// The pointer drops the array length, so count has to be kept equal to the number of entries by
// hand; too large a count reads past the table.
struct PairTable {
    const Offset* pairs;
    int count;
};
// Indexed by phase k. Adding or removing an offset above means changing the count here too.
constexpr PairTable kPairs[4] = {{detail::kGridPairs, 16}, {kPhase1Pairs, 15}, {kPhase2Pairs, 15}, {kPhase3Pairs, 18}};

// Half-pixel step of phase k along x, and below it along y: phase 1 lies half a pixel to the
// right, phase 2 half a pixel down, phase 3 both. The same 0 or 1 also picks list A or B in
// kTemporal.
constexpr int kPhaseX[4] = {0, 1, 0, 1};
constexpr int kPhaseY[4] = {0, 0, 1, 1};

// Temporal offsets per frame distance d = 1..4: list A for an axis where
// the phase sits on a whole pixel (o pairs with -o), list B for a half-pixel
// axis (o pairs with 1 - o). Sets: still (no displacement), slow (both
// components at most 2, signed), moving.
struct OffsetList {
    // Only the first n entries of o count. The rest are zero-filled and would pass for a real
    // offset 0 if n were too large.
    int n;
    int o[6];
};
// An empty list makes the candidate loops run zero times, which is how the moving set drops frame
// distance 4.
constexpr OffsetList kNone = {0, {}};
// Every list is closed under its own mirror: -o for A, 1 - o for B (in kB1, -2 goes with 3 and 0
// with 1). A motion and its reverse are therefore both tried; keep this when editing a list.
constexpr OffsetList kA1 = {5, {-2, -1, 0, 1, 2}}, kB1 = {6, {-2, -1, 0, 1, 2, 3}};
constexpr OffsetList kA2 = {4, {-3, -1, 1, 3}}, kB2 = {4, {-2, 0, 1, 3}};
constexpr OffsetList kA3 = {4, {-2, -1, 1, 2}}, kB3 = {4, {-1, 0, 1, 2}};
constexpr OffsetList kANear = {2, {-1, 1}}, kBNear = {2, {0, 1}};
// [set][d - 1][list A, list B]
constexpr OffsetList kTemporal[3][4][2] = {
    {{kA1, kB1}, {kA2, kB2}, {kA3, kB3}, {kANear, kBNear}},
    {{kA1, kB1}, {kA2, kB2}, {kANear, kBNear}, {kANear, kBNear}},
    {{kA1, kB1}, {kA2, kB2}, {kANear, kBNear}, {kNone, kNone}},
};

// Picks the first index of kTemporal from the global shift. (0, 0) gives 0, (2, -1) gives 1 and
// (3, 0) gives 2. The higher sets hold fewer offsets at the larger frame distances, so fewer pairs
// are tried there.
int temporalSet(int dx, int dy) {
    if (dx == 0 && dy == 0) return 0;
    return dx <= 2 && dy <= 2 ? 1 : 2;
}

// A phase is merged only for a strength above 0.51 (compared in double).
bool merged(float strength) { return static_cast<double>(strength) > 0.51; }

// ---- what the element type and layout decide ----

template <class T>
T* lumaOf(ImageBuf<T>& f) {
    // The lumaOf overloads hide where luma lives, in data for one plane and in plane[0] for three,
    // so that gradientMap needs a single body.
    return f.data;
}
inline u8* lumaOf(ImageBuf3<u8>& f) { return f.plane[0]; }
template <class T>
const T* lumaOf(const ImageBuf<T>& f) {
    return f.data;
}
inline const u8* lumaOf(const ImageBuf3<u8>& f) { return f.plane[0]; }

// Overloads on the frame type let enlarge call copyFrame, interpolate and sharpenLuma without
// knowing the layout. A new form with another frame type needs one of each.
inline void copyFrame(const ImageBuf3<u8>& s, ImageBuf3<u8>& d) { copyImage_8u_P3(s, d); }
inline void copyFrame(const ImageBuf<u8>& s, ImageBuf<u8>& d) { copyImage_8u_C1(s, d); }
inline void copyFrame(const ImageBuf<short>& s, ImageBuf<short>& d) { copyImage_16s_C1(s, d); }

inline void interpolate(const ImageBuf3<u8>& s, ImageBuf3<u8>& d, int px, int py) {
    interpolatePhase2x_8u_P3(s, d, px, py);
}
inline void interpolate(const ImageBuf<u8>& s, ImageBuf<u8>& d, int px, int py) {
    interpolatePhase2x_8u_C1(s, d, px, py);
}
inline void interpolate(const ImageBuf<short>& s, ImageBuf<short>& d, int px, int py) {
    interpolatePhase2x_16s_C1(s, d, px, py);
}

inline void sharpenLuma(SharpenBuffers<u8>& b, ImageBuf3<u8>& f, float amount) {
    // The caller's amount reaches luma only; the two chroma planes are given a fixed 1.0.
    const float amounts[3] = {amount, 1.0f, 1.0f};
    sharpen_8u_P3(b, f, amounts, 0);
}
inline void sharpenLuma(SharpenBuffers<u8>& b, ImageBuf<u8>& f, float amount) { sharpen_8u_C1(b, f, amount, 0); }
inline void sharpenLuma(SharpenBuffers<short>& b, ImageBuf<short>& f, float amount) {
    sharpen_16s_C1(b, f, amount, 0);
}

// The largest value of the key's element, 255 here and 32767 for 16 bits, marks a slot as empty
// before a phase is ranked.
inline void setKey(ImageBuf<u8>& k) { setImage_8u_C1(255, k); }
inline void setKey(ImageBuf<short>& k) { setImage_16s_C1(32767, k); }

// A strength's part of the key offset, truncated and kept in the key's
// element (8 or 16 bits).
template <class T>
T truncToKey(double v) {
    return qv::truncKeepLowBits<T>(v);
}

// G = (|Y(x+1, y) - Y| + |Y(x, y+1) - Y|) / 2 over the work region of the
// centre's luma, smoothed by the 9-tap Gaussian of sigma 1.2.
template <class Frame, class T>
void gradientMap(const Frame& centre, int margin, ImageBuf<T>& g, ImageBuf<T>& across, ImageBuf<T>& scratch) {
    // The region starts at (margin, margin), so the reads one pixel to the right and one below
    // stay inside the frame. across and scratch are overwritten; only g holds a result.
    const prim::Size roi{g.size.width, g.size.height};
    const int step = centre.step;
    const T* y = prim::pixelAt(lumaOf(centre), step, margin, margin);
    const T* right = prim::pixelAt(lumaOf(centre), step, margin + 1, margin);
    const T* below = prim::pixelAt(lumaOf(centre), step, margin, margin + 1);
    // Bytes take the absolute difference directly. The 16-bit branch can hold a negative
    // difference, so it subtracts first and then drops the sign in place.
    if constexpr (sizeof(T) == 1) {
        prim::absDiff(right, step, y, step, across.data, across.step, roi);
        prim::absDiff(below, step, y, step, g.data, g.step, roi);
    } else {
        prim::sub(right, step, y, step, across.data, across.step, roi);
        prim::absInPlace(across.data, across.step, roi);
        prim::sub(below, step, y, step, g.data, g.step, roi);
        prim::absInPlace(g.data, g.step, roi);
    }
    // The final 1 is the scale shift that halves the sum. Differences of 200 and 100 add up to
    // 300, too much for a byte, but are stored as 150.
    prim::addInPlace(static_cast<const T*>(across.data), across.step, g.data, g.step, roi, 1);
    guass9Filter(g, scratch, 1.2f, 1.2f);
}

// The key offset of a half-pixel phase: (G - trunc(strength)) / 4, rounded,
// clipped from above at trunc(2 strength); 8 bits saturate at 0.
template <class T>
void keyOffset(const ImageBuf<T>& g, float strength, ImageBuf<T>& offset) {
    const prim::Size roi{g.size.width, g.size.height};
    // The final 2 is the shift that divides by 4. With strength 3, G = 10 gives (10 - 3) / 4 =
    // 1.75, stored as 2; G = 40 gives 9.25, stored as 9 and then cut to 6 by the threshold below.
    prim::subC(static_cast<const T*>(g.data), g.step, truncToKey<T>(strength), offset.data, offset.step, roi, 2);
    prim::thresholdGT(offset.data, offset.step, roi, truncToKey<T>(2.0 * static_cast<double>(strength)));
}

// ---- the members ----

// Three planes, the 5x5 box on ranking keys.
struct ColourForm {
    using T = u8;
    using Frame = ImageBuf3<u8>;
    using Buffer = MultiFrameBufferP3;
    // Border on each side that is left out of the work region. Candidate positions are m + o - d *
    // dx and its mirror, so the margin has to cover offset, frame distance and shift together: o =
    // -3, d = 2, dx = 4 starts reading at 22 - 3 - 8 = 11.
    static constexpr int kMargin = 22;
    static constexpr bool kColour = true;
    // b is the centre's index and also the number of frames on either side, so frames 0 .. 2b are
    // used. The limit of 4 matches the four distances in kTemporal; b = 0 leaves spatial
    // candidates only.
    static bool centreUsable(int b) { return b >= 0 && b <= 4; }
    void search(Frame* frames, int b, const ImageSize* region, int* dx, int* dy) const {
        searchFrameShift(frames, b, kMargin, kMargin, region, 4, 4, dx, dy);
    }
    // The unnamed first argument is the phase. It is there so that all forms share one call
    // signature; the tiled form uses it to look up its noise.
    void spatial(int, const Frame& ref, const Frame& f, const detail::CandidateControls& c, int p1x, int p1y, int p2x,
                 int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey, ImageBuf<u8>& scratch) const {
        shiftPairCandidate_8u_P3(ref, f, c.chromaFactor, c.spatialScale, kMargin, kMargin, p1x, p1y, p2x, p2y, key,
                                 cand, wkey, scratch);
    }
    void temporal(int, const Frame& ref, const Frame& a, const Frame& n, const detail::CandidateControls& c, int p1x,
                  int p1y, int p2x, int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey,
                  ImageBuf<u8>& scratch) const {
        framePairCandidate_8u_P3(ref, a, n, c.chromaFactor, c.temporalScale, kMargin, kMargin, p1x, p1y, p2x, p2y,
                                 key, cand, wkey, scratch);
    }
};

// Three planes, ranking keys smoothed by a Gaussian of the phase's noise.
struct ColourTileForm : ColourForm {
    // Borrowed arrays indexed by phase 0..3. They have no default, so both must be set before the
    // form is passed to enlarge.
    const float* spatialNoise;
    const float* temporalNoise;
    // Hides the inherited function rather than overriding it. The choice is made at compile time
    // through the Form template argument, so a call through a ColourForm reference would use the
    // untiled version.
    void spatial(int k, const Frame& ref, const Frame& f, const detail::CandidateControls& c, int p1x, int p1y,
                 int p2x, int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey, ImageBuf<u8>& scratch) const {
        shiftPairCandidateTile_8u_P3(ref, f, c.chromaFactor, c.spatialScale, kMargin, kMargin, spatialNoise[k], p1x,
                                     p1y, p2x, p2y, key, cand, wkey, scratch);
    }
    void temporal(int k, const Frame& ref, const Frame& a, const Frame& n, const detail::CandidateControls& c,
                  int p1x, int p1y, int p2x, int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey,
                  ImageBuf<u8>& scratch) const {
        // The noise sits between the two margins here, while the spatial call above takes it after
        // both. The types convert silently, so a swapped order would still compile.
        framePairCandidateTile_8u_P3(ref, a, n, c.chromaFactor, c.temporalScale, kMargin, temporalNoise[k], kMargin,
                                     p1x, p1y, p2x, p2y, key, cand, wkey, scratch);
    }
};

// One luma plane of the frame ring, 8-bit.
struct RingForm {
    using T = u8;
    using Frame = ImageBuf<u8>;
    using Buffer = MultiFrameBufferC1;
    static constexpr int kMargin = 26;
    static constexpr bool kColour = false;
    // Exactly three frames on each side, so frames 0..6 are used and temporal distances run from 1
    // to 3.
    static bool centreUsable(int b) { return b == 3; }
    void search(Frame* frames, int b, const ImageSize* region, int* dx, int* dy) const {
        searchFrameShift_8u_C1(frames, b, kMargin, kMargin, region, 4, 4, dx, dy);
    }
    void spatial(int, const Frame& ref, const Frame& f, const detail::CandidateControls& c, int p1x, int p1y, int p2x,
                 int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey, ImageBuf<u8>& scratch) const {
        // With luma alone there is no chroma factor to pass on.
        shiftPairCandidate_8u_C1(ref, f, c.spatialScale, kMargin, kMargin, p1x, p1y, p2x, p2y, key, cand, wkey,
                                 scratch);
    }
    void temporal(int, const Frame& ref, const Frame& a, const Frame& n, const detail::CandidateControls& c, int p1x,
                  int p1y, int p2x, int p2y, ImageBuf<u8>& key, Frame& cand, ImageBuf<u8>& wkey,
                  ImageBuf<u8>& scratch) const {
        framePairCandidate_8u_C1(ref, a, n, c.temporalScale, kMargin, kMargin, p1x, p1y, p2x, p2y, key, cand, wkey,
                                 scratch);
    }
};

// One 16-bit luma plane.
struct Luma16Form {
    using T = short;
    using Frame = ImageBuf<short>;
    using Buffer = MultiFrameBuffer16s;
    static constexpr int kMargin = 26;
    static constexpr bool kColour = false;
    static bool centreUsable(int b) { return b == 3; }
    void search(Frame* frames, int b, const ImageSize* region, int* dx, int* dy) const {
        searchFrameShift_16s_C1(frames, b, kMargin, kMargin, region, 4, 4, dx, dy);
    }
    void spatial(int, const Frame& ref, const Frame& f, const detail::CandidateControls& c, int p1x, int p1y, int p2x,
                 int p2y, ImageBuf<short>& key, Frame& cand, ImageBuf<short>& wkey,
                 ImageBuf<short>& scratch) const {
        shiftPairCandidate_16s_C1(ref, f, c.spatialScale, kMargin, kMargin, p1x, p1y, p2x, p2y, key, cand, wkey,
                                  scratch);
    }
    void temporal(int, const Frame& ref, const Frame& a, const Frame& n, const detail::CandidateControls& c, int p1x,
                  int p1y, int p2x, int p2y, ImageBuf<short>& key, Frame& cand, ImageBuf<short>& wkey,
                  ImageBuf<short>& scratch) const {
        framePairCandidate_16s_C1(ref, a, n, c.temporalScale, kMargin, kMargin, p1x, p1y, p2x, p2y, key, cand, wkey,
                                  scratch);
    }
};

template <class Frame>
struct Outputs {
    // Borrowed pointers in phase order; the entry points below fill them as out0 .. out3.
    Frame* phase[4];
};

template <class Form>
struct WorkPlanes {
    using T = typename Form::T;
    // Planes have the size of the work region, without margins, and are shared by all phases.
    // Everything but gradient is scratch whose content lasts only until the next step that borrows
    // it.
    WorkPlanes(int w, int h) {
        cand.alloc(w, h);
        for (ImageBuf<T>* p : {&key, &scratch, &weightKey, &gradient}) p->alloc(w, h);
    }
    typename Form::Frame cand;
    ImageBuf<T> key, scratch, weightKey, gradient;
};

// Ranks the candidates of one phase. Each is built against `out`, which must already hold the
// phase's interpolation, and offered to its own slot range: spatial pairs to 0 .. S - 1, temporal
// pairs to S .. S + T - 1. The two kinds therefore never push each other out.
template <class Form>
void candidatesOfPhase(const Form& form, int k, typename Form::Frame* frames, int b, int dx, int dy,
                       typename Form::Frame& out, const detail::CandidateControls& ctl, int S, int T,
                       typename Form::Buffer& slots, WorkPlanes<Form>& p) {
    constexpr int m = Form::kMargin;
    const int px = kPhaseX[k], py = kPhaseY[k];
    const typename Form::Frame& centre = frames[b];
    if (ctl.spatialOn) {
        for (int i = 0; i < kPairs[k].count; ++i) {
            const Offset o = kPairs[k].pairs[i];
            // The two positions are mirrored about the phase's point. In phase 1 with m = 22 and o
            // = (2, -1) they are (24, 21) and (21, 23), whose middle is (22.5, 22), half a pixel
            // to the right of the origin.
            form.spatial(k, out, centre, ctl, m + o.x, m + o.y, m + px - o.x, m + py - o.y, p.key, p.cand,
                         p.weightKey, p.scratch);
            slots.insertCandidate(p.key, p.cand, p.weightKey, 0, S - 1);
        }
    }
    if (!ctl.temporalOn) return;
    const int set = temporalSet(dx, dy);
    // Frames are taken symmetrically about the centre, so b - d and b + d both exist for d up to
    // b.
    for (int d = 1; d <= b; ++d) {
        const OffsetList& xs = kTemporal[set][d - 1][px];
        const OffsetList& ys = kTemporal[set][d - 1][py];
        for (int i = 0; i < xs.n; ++i)
            for (int j = 0; j < ys.n; ++j) {
                const int ox = xs.o[i], oy = ys.o[j];
                // The shift is scaled by the distance and applied with opposite signs. In phase 1
                // with d = 2, dx = 1 and ox = 3 the x positions are m + 1 and m + 0, so their
                // middle stays at m + 0.5 whatever the motion.
                form.temporal(k, out, frames[b - d], frames[b + d], ctl, m + ox - d * dx, m + oy - d * dy,
                              m + px - ox + d * dx, m + py - oy + d * dy, p.key, p.cand, p.weightKey, p.scratch);
                slots.insertCandidate(p.key, p.cand, p.weightKey, S, S + T - 1);
            }
    }
}

// Common body of the four entry points. It refuses bad input with 0, otherwise estimates one
// global shift, sharpens the frames, and for each merged phase interpolates, ranks candidates and
// fuses them into the output. The input frames are changed by the sharpening, so a second call on
// them would sharpen again.
template <class Form>
int enlarge(const Form& form, typename Form::Frame* frames, int b, Outputs<typename Form::Frame> out,
            float sharpenAmount, const float* strength, const float* baseWeight, const float* chromaWeight,
            const int* slotCounts, const float* balance, int showWeights) {
    using T = typename Form::T;
    constexpr int m = Form::kMargin;
    // A negative b falls back to frame 0, so that the refusal below still has a picture to copy.
    typename Form::Frame& centre = frames[b < 0 ? 0 : b];
    const int w = centre.size.width - 2 * m, h = centre.size.height - 2 * m;
    const int S = slotCounts[0], Tn = slotCounts[1];
    // At least one slot of each kind is required, even if the balance switches a kind off, and at
    // most 12 in total. A form with margin 22 needs a frame of at least 46 by 46 pixels.
    if (!Form::centreUsable(b) || w < 2 || h < 2 || S < 1 || Tn < 1 || S + Tn > 12) {
        for (auto* o : out.phase) copyFrame(centre, *o);
        return 0;
    }
    // Nothing to merge: this returns before the sharpening, so the inputs stay unchanged and the
    // outputs are plain interpolations.
    if (!merged(strength[0]) && !merged(strength[1]) && !merged(strength[2]) && !merged(strength[3])) {
        copyFrame(centre, *out.phase[0]);
        for (int k = 1; k < 4; ++k) interpolate(centre, *out.phase[k], kPhaseX[k], kPhaseY[k]);
        return 1;
    }
    detail::CandidateControls ctl[4];
    bool anyTemporal = false;
    for (int k = 0; k < 4; ++k) {
        // The luma forms pass no chroma weights, hence the null check and the 0.
        ctl[k] = detail::candidateControls(chromaWeight ? chromaWeight[k] : 0.0f, balance[k]);
        anyTemporal = anyTemporal || ctl[k].temporalOn;
    }
    const ImageSize region(w, h);
    int dx = 0, dy = 0;
    // Must precede the sharpening, so that motion is measured on the frames as delivered. Without
    // temporal candidates the search is skipped and the shift stays (0, 0).
    if (anyTemporal) form.search(frames, b, &region, &dx, &dy);
    {
        // The inner scope releases the sharpening buffers before the candidate slots are
        // allocated.
        SharpenBuffers<T> sharpen;
        for (int f = 0; f <= 2 * b; ++f) sharpenLuma(sharpen, frames[f], sharpenAmount);
    }
    typename Form::Buffer slots;
    slots.init(w, h, m, m, S + Tn, true, showWeights != 0);
    WorkPlanes<Form> p(w, h);
    // Taken from the sharpened centre. key and weightKey are only lent as scratch, which is fine
    // before the first candidate is built.
    gradientMap(centre, m, p.gradient, p.key, p.weightKey);

    for (int k = 0; k < 4; ++k) {
        typename Form::Frame& o = *out.phase[k];
        if (!merged(strength[k])) {
            if (k == 0)
                copyFrame(centre, o);
            else
                interpolate(centre, o, kPhaseX[k], kPhaseY[k]);
            continue;
        }
        // Done for phase 0 as well: the result is the reference the candidates are compared with
        // and the picture that fuse then works on.
        interpolate(centre, o, kPhaseX[k], kPhaseY[k]);
        // All slots must be emptied for each phase, or the good keys of the previous phase would
        // keep their places and bring in its candidates.
        for (int i = 0; i < S + Tn; ++i) {
            setKey(slots.key[i]);
            setKey(slots.weightKey[i]);
        }
        candidatesOfPhase(form, k, frames, b, dx, dy, o, ctl[k], S, Tn, slots, p);
        if (k == 0) {
            // Phase 0 falls on the original pixel grid and takes no gradient offset.
            slots.fuse(o, nullptr, 0, 9999, strength[k], baseWeight[k]);
        } else {
            // weightKey is free again once the last candidate has been inserted, so it carries the
            // offset into fuse.
            keyOffset(p.gradient, strength[k], p.weightKey);
            slots.fuse(o, &p.weightKey, 0, 9999, strength[k], baseWeight[k]);
        }
        if constexpr (Form::kColour)
            if (showWeights && k < 3) detail::showMap(slots.weightMap, o.plane[2], o.step, m, m);
    }
    if constexpr (Form::kColour) {
        if (showWeights) {
            // Phase 3 gets its map after the loop, even if it was not merged itself; it then shows
            // the map of the last phase that was. Unmerged phases 0..2 keep their own plane 2.
            detail::showMap(slots.weightMap, out.phase[3]->plane[2], out.phase[3]->step, m, m);
            for (int k : {3, 1, 2, 0}) detail::showMap(p.gradient, out.phase[k]->plane[1], out.phase[k]->step, m, m);
        }
    }
    return 1;
}

}  // namespace

// strength, baseWeight and balance hold four values, one per phase, as does chromaWeight unless it
// is null, which counts as 0. slotCounts holds the spatial count, then the temporal one.
int sr_2X_5YFrameYCbCr(ImageBuf3<u8>* frames, int b, ImageBuf3<u8>& out0, ImageBuf3<u8>& out1, ImageBuf3<u8>& out2,
                       ImageBuf3<u8>& out3, float sharpenAmount, const float* strength, const float* baseWeight,
                       const float* chromaWeight, const int* slotCounts, const float* balance, int showWeights) {
    return enlarge(ColourForm{}, frames, b, {{&out0, &out1, &out2, &out3}}, sharpenAmount, strength, baseWeight,
                   chromaWeight, slotCounts, balance, showWeights);
}

int sr_2X_5YFrameYCbCrTile(ImageBuf3<u8>* frames, int b, ImageBuf3<u8>& out0, ImageBuf3<u8>& out1,
                           ImageBuf3<u8>& out2, ImageBuf3<u8>& out3, float sharpenAmount, const float* strength,
                           const float* baseWeight, const float* chromaWeight, const int* slotCounts,
                           const float* balance, const float* spatialNoise, const float* temporalNoise,
                           int showWeights) {
    // A local form is enough, because enlarge uses the noise pointers only during the call.
    ColourTileForm form;
    form.spatialNoise = spatialNoise;
    form.temporalNoise = temporalNoise;
    return enlarge(form, frames, b, {{&out0, &out1, &out2, &out3}}, sharpenAmount, strength, baseWeight,
                   chromaWeight, slotCounts, balance, showWeights);
}

int sr_2X_5YFrameYCbCr_ring(ImageBuf<u8>* frames, int b, ImageBuf<u8>& out0, ImageBuf<u8>& out1, ImageBuf<u8>& out2,
                            ImageBuf<u8>& out3, float sharpenAmount, const float* strength, const float* baseWeight,
                            const int* slotCounts, const float* balance, int showWeights) {
    // Null stands for chroma weights of 0. showWeights draws nothing for a luma form, since there
    // are no chroma planes to hold the maps.
    return enlarge(RingForm{}, frames, b, {{&out0, &out1, &out2, &out3}}, sharpenAmount, strength, baseWeight,
                   nullptr, slotCounts, balance, showWeights);
}

int sr_2X_5YFrameYCbCr_16s(ImageBuf<short>* frames, int b, ImageBuf<short>& out0, ImageBuf<short>& out1,
                           ImageBuf<short>& out2, ImageBuf<short>& out3, float sharpenAmount, const float* strength,
                           const float* baseWeight, const int* slotCounts, const float* balance, int showWeights) {
    return enlarge(Luma16Form{}, frames, b, {{&out0, &out1, &out2, &out3}}, sharpenAmount, strength, baseWeight,
                   nullptr, slotCounts, balance, showWeights);
}

}  // namespace zazor
