// The multi-frame temporal filter and its tiled twin (see sr_tempfilt.h):
// one body, the two differing only in how a candidate's ranking key is
// smoothed.
#include "zazor/sr_tempfilt.h"

#include "multiframe_controls.h"
#include "zazor/multiframe.h"
#include "zazor/framesearch.h"
#include "zazor/paircandidates.h"
#include "zazor/sharpen.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using u8 = unsigned char;

using detail::Offset;

// Side of the temporal search window at frame distance j = 1..4 (0: no
// candidates): still (no displacement), slow (both components at most 1,
// signed) and moving sequences.
constexpr int kWindowSide[3][4] = {{7, 5, 5, 3}, {7, 5, 3, 3}, {7, 5, 3, 0}};

// The test is one-sided: (-3, 1) gives set 1 and (2, 0) gives set 2.
int windowSet(int dx, int dy) {
    if (dx == 0 && dy == 0) return 0;
    return dx <= 1 && dy <= 1 ? 1 : 2;
}

// Equals the number of columns in kWindowSide; a larger radius would need further columns there.
constexpr int kMaxRadius = 4;
constexpr int kMaxSlots = 12;
// Added to r times the margin on each side. As long as the found shift stays within the margin, j
// times the shift fits the first part and the window offset of at most 3 fits this one.
constexpr int kInset = 8;

// Candidates with the 5x5 box on the ranking key.
struct BoxKeys {
    void spatial(const ImageBuf3<u8>& ref, const ImageBuf3<u8>& frame, u8 cw, u8 km, int rx, int ry, int p1x,
                 int p1y, int p2x, int p2y, ImageBuf<u8>& key, ImageBuf3<u8>& cand, ImageBuf<u8>& weightKey,
                 ImageBuf<u8>& scratch) const {
        // Both points lie in the same frame, so a spatial pair compares the reference with two
        // places of one picture.
        shiftPairCandidate_8u_P3(ref, frame, cw, km, rx, ry, p1x, p1y, p2x, p2y, key, cand, weightKey, scratch);
    }
    void temporal(const ImageBuf3<u8>& ref, const ImageBuf3<u8>& before, const ImageBuf3<u8>& after, u8 cw, u8 km,
                  int rx, int ry, int p1x, int p1y, int p2x, int p2y, ImageBuf<u8>& key, ImageBuf3<u8>& cand,
                  ImageBuf<u8>& weightKey, ImageBuf<u8>& scratch) const {
        framePairCandidate_8u_P3(ref, before, after, cw, km, rx, ry, p1x, p1y, p2x, p2y, key, cand, weightKey,
                                 scratch);
    }
};

// Candidates whose ranking key is smoothed by a Gaussian of the noise level.
struct GaussKeys {
    // Separate levels for pairs within the centre frame and pairs across time.
    float spatialNoise, temporalNoise;
    void spatial(const ImageBuf3<u8>& ref, const ImageBuf3<u8>& frame, u8 cw, u8 km, int rx, int ry, int p1x,
                 int p1y, int p2x, int p2y, ImageBuf<u8>& key, ImageBuf3<u8>& cand, ImageBuf<u8>& weightKey,
                 ImageBuf<u8>& scratch) const {
        shiftPairCandidateTile_8u_P3(ref, frame, cw, km, rx, ry, spatialNoise, p1x, p1y, p2x, p2y, key, cand,
                                     weightKey, scratch);
    }
    void temporal(const ImageBuf3<u8>& ref, const ImageBuf3<u8>& before, const ImageBuf3<u8>& after, u8 cw, u8 km,
                  int rx, int ry, int p1x, int p1y, int p2x, int p2y, ImageBuf<u8>& key, ImageBuf3<u8>& cand,
                  ImageBuf<u8>& weightKey, ImageBuf<u8>& scratch) const {
        // The noise level sits between rx and ry here, but after ry in the spatial call. Ints and
        // floats convert silently, so a swapped order would still compile.
        framePairCandidateTile_8u_P3(ref, before, after, cw, km, rx, temporalNoise, ry, p1x, p1y, p2x, p2y, key,
                                     cand, weightKey, scratch);
    }
};

// The candidate planes of one call, reused for every candidate.
struct CandidatePlanes {
    // Every plane has the size of the filtered region, and each candidate overwrites the one
    // before.
    CandidatePlanes(int w, int h) : cand(w, h) {
        key.alloc(w, h);
        scratch.alloc(w, h);
        weightKey.alloc(w, h);
    }
    ImageBuf3<u8> cand;
    ImageBuf<u8> key, scratch, weightKey;
};

template <class Keys>
int filterFrames(ImageBuf3<u8>* frames, int r, ImageBuf3<u8>& output, const int* slotCounts, const int* margins,
                 int showWeights, float strength, float sharpenAmount, float baseWeight, float chromaWeight,
                 float balance, const Keys& keys) {
    // frames[r] is only the centre for a usable r; a refusal copies what
    // exists.
    const int centre = r < 0 ? 0 : r;
    const ImageBuf3<u8>& c = frames[centre];
    const int mx = margins[0], my = margins[1];
    const int S = slotCounts[0], T = slotCounts[1];
    // With r = 2 and a margin of 8 the region starts at 24, so a width of 720 leaves 672.
    const int x0 = r * mx + kInset, y0 = r * my + kInset;
    const int w = c.size.width - 2 * x0, h = c.size.height - 2 * y0;
    if (r < 0 || r > kMaxRadius || w < 2 || h < 2 || S < 1 || T < 1 || S + T > kMaxSlots) {
        copyImage_8u_P3(c, output);
        return 0;
    }
    // A strength this low counts as success: the centre is copied before any sharpening, and the
    // frames stay untouched.
    if (strength < 0.50001) {
        copyImage_8u_P3(c, output);
        return 1;
    }
    const detail::CandidateControls ctl = detail::candidateControls(chromaWeight, balance);
    const ImageSize region(w, h);
    int dx = 0, dy = 0;
    // Runs ahead of the sharpening, so the shift is measured on the frames as passed in. Without
    // temporal candidates it stays zero and is not used.
    if (ctl.temporalOn) searchFrameShift(frames, r, x0, y0, &region, mx, my, &dx, &dy);
    {
        SharpenBuffers<u8> sharpen;
        const float amounts[3] = {sharpenAmount, 1.0f, 1.0f};
        // All 2r + 1 frames are sharpened in place, so the caller's frames are changed. Only luma
        // takes the given amount; planes 1 and 2 use 1.0.
        for (int f = 0; f <= 2 * r; ++f) sharpen_8u_P3(sharpen, frames[f], amounts, 0);
    }
    MultiFrameBufferP3 slots;
    slots.init(w, h, x0, y0, S + T, true, showWeights != 0);
    CandidatePlanes p(w, h);
    // The sharpened centre is the reference of every key from here on.
    copyImage_8u_P3(c, output);

    if (ctl.spatialOn) {
        for (const Offset o : detail::kGridPairs) {
            // The two points mirror each other around the pixel, which keeps their mean centred on
            // it.
            keys.spatial(output, c, ctl.chromaFactor, ctl.spatialScale, x0, y0, x0 + o.x, y0 + o.y, x0 - o.x, y0 - o.y,
                         p.key, p.cand, p.weightKey, p.scratch);
            // Spatial candidates compete for slots 0 to S - 1 and temporal ones for S to S + T -
            // 1, so neither kind can push out the other.
            slots.insertCandidate(p.key, p.cand, p.weightKey, 0, S - 1);
        }
    }
    if (ctl.temporalOn) {
        for (int j = 1; j <= r; ++j) {
            const int side = temporalWindowSide(dx, dy, j);
            // Moving sequences have no candidates at distance 4.
            if (side == 0) continue;
            // Sides are odd, so the window is symmetric: side 7 gives half 3 and 49 candidates.
            const int half = (side - 1) / 2;
            for (int oy = -half; oy <= half; ++oy)
                for (int ox = -half; ox <= half; ++ox) {
                    // Window offset and motion are mirrored between the two frames. With j = 2, dx
                    // = 3 and ox = 1 the earlier frame is read at x0 - 5 and the later one at x0 +
                    // 5.
                    keys.temporal(output, frames[r - j], frames[r + j], ctl.chromaFactor, ctl.temporalScale, x0, y0,
                                  x0 + ox - j * dx, y0 + oy - j * dy, x0 - ox + j * dx, y0 - oy + j * dy, p.key,
                                  p.cand, p.weightKey, p.scratch);
                    slots.insertCandidate(p.key, p.cand, p.weightKey, S, S + T - 1);
                }
        }
    }
    slots.fuse(output, nullptr, 0, 9999, strength, baseWeight);
    // Drawn after the fusion because it goes into plane 0 of the output; the map is requested in
    // init by the same flag.
    if (showWeights) detail::showMap(slots.weightMap, output.plane[0], output.step, x0, y0);
    return 1;
}

}  // namespace

// The distance must be 1 to 4, as it indexes the table directly. A still sequence at distance 4
// gives 3, a shift of (2, 0) gives 0.
int temporalWindowSide(int dx, int dy, int distance) { return kWindowSide[windowSet(dx, dy)][distance - 1]; }

int temporalFilter_8u(ImageBuf3<u8>* frames, int r, ImageBuf3<u8>& output, const int* slotCounts, const int* margins,
                      int showWeights, float strength, float sharpenAmount, float baseWeight, float chromaWeight,
                      float balance) {
    return filterFrames(frames, r, output, slotCounts, margins, showWeights, strength, sharpenAmount, baseWeight,
                        chromaWeight, balance, BoxKeys{});
}

// noiseLevels needs two entries, spatial first and temporal second. showWeights comes last here
// but follows margins in temporalFilter_8u, so the argument lists are not interchangeable.
int temporalFilterTile_8u(ImageBuf3<u8>* frames, int r, ImageBuf3<u8>& output, const int* slotCounts,
                          const float* noiseLevels, const int* margins, float strength, float sharpenAmount,
                          float baseWeight, float chromaWeight, float balance, int showWeights) {
    return filterFrames(frames, r, output, slotCounts, margins, showWeights, strength, sharpenAmount, baseWeight,
                        chromaWeight, balance, GaussKeys{noiseLevels[0], noiseLevels[1]});
}

}  // namespace zazor
