// The edge enhancer: base layer, detail, local-extreme ratio, composition.
#include "prim/simd.h"
#include "zazor/enhedge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/resize.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

namespace {

using detail::roiOf;

// The taps sit symmetrically, kTaps = 2 * kReach + 1; kReach is also the anchor handed to the
// filters, so the two change together.
constexpr int kTaps = 7, kReach = 3;

// trunc(length * scale), or 0 when that is not a plane length at all
// (negative, not finite, beyond the int range).
int scaledLength(int length, double scale) {
    const double p = static_cast<double>(length) * scale;
    // The test is negated so that NaN, which fails both comparisons, also gives 0; the strict
    // upper bound keeps the cast below defined. A length of 101 at scale 0.5 is 50.5 and gives 50.
    if (!(p >= 0.0 && p < static_cast<double>(std::numeric_limits<int>::max()))) return 0;
    return static_cast<int>(p);
}

bool departsFromOne(double scale) { return std::fabs(scale - 1.0) > 1e-4; }

// out = the separable 7-tap blur of in (column pass with kernelY into tmp,
// then row pass with kernelX; a null kernel copies instead) over the
// interior 3 samples in; out's outer 3 rows and columns are in's.
void blur7WithFrame(const ImageBuf<float>& in, ImageBuf<float>& tmp, ImageBuf<float>& out, const float* kernelX,
                    const float* kernelY) {
    const int w = in.size.width, h = in.size.height;
    if (h > 2 * kReach) {
        // The column pass keeps the full width because the row pass reads 3 samples to either side
        // of its interior. The top and bottom 3 rows of tmp are not written here.
        const prim::Size rows{w, h - 2 * kReach};
        const float* from = prim::rowAt(in.data, in.step, kReach);
        float* to = prim::rowAt(tmp.data, tmp.step, kReach);
        if (kernelY) prim::filterColumn(from, in.step, to, tmp.step, rows, kernelY, kTaps, kReach);
        else prim::copy(from, in.step, to, tmp.step, rows);
        if (w > 2 * kReach) {
            const prim::Size inner{w - 2 * kReach, h - 2 * kReach};
            float* dst = prim::rowAt(out.data, out.step, kReach) + kReach;
            if (kernelX) prim::filterRow(to + kReach, tmp.step, dst, out.step, inner, kernelX, kTaps, kReach);
            else prim::copy(to + kReach, tmp.step, dst, out.step, inner);
        }
    }
    // The frame is read from in after both passes, so tmp must not share storage with in: the
    // column pass would already have overwritten its side columns.
    copyBorder_32f_C1(in, out, kReach, kReach);
}

// A null result makes blur7WithFrame copy along that axis. The comparison is in double, so a sigma
// of 0.4f, slightly above 0.4 once widened, still blurs.
const float* kernelIfBlurs(float sigma) { return static_cast<double>(sigma) > 0.4 ? gaussKernelBySigma(sigma) : nullptr; }

// range = max - min over the 3 x 3 neighbourhood, nearest = the distance to
// the nearer of the two; both 0 on the outermost ring, where the
// neighbourhood is the pixel itself.
void extremeDistances(const ImageBuf<float>& image, ImageBuf<float>& range, ImageBuf<float>& nearest) {
    const int w = image.size.width, h = image.size.height;
    prim::forEachRow(roiOf(image), 9, [&](int y) {
        float* rg = prim::rowAt(range.data, range.step, y);
        float* nr = prim::rowAt(nearest.data, nearest.step, y);
        if (y == 0 || y == h - 1) {
            std::fill(rg, rg + w, 0.0f);
            std::fill(nr, nr + w, 0.0f);
            return;
        }
        const float* a = prim::rowAt(image.data, image.step, y - 1);
        const float* c = prim::rowAt(image.data, image.step, y);
        const float* b = prim::rowAt(image.data, image.step, y + 1);
        // The end columns have no neighbour on one side, so they are set here and the loop stays
        // within 1 to w - 2.
        rg[0] = nr[0] = rg[w - 1] = nr[w - 1] = 0.0f;
        PRIM_SIMD
        for (int x = 1; x < w - 1; ++x) {
            float mx = c[x], mn = c[x];
            for (int dx = -1; dx <= 1; ++dx) {
                mx = std::max(mx, std::max(a[x + dx], std::max(c[x + dx], b[x + dx])));
                mn = std::min(mn, std::min(a[x + dx], std::min(c[x + dx], b[x + dx])));
            }
            // With a centre of 5, a minimum of 2 and a maximum of 9, range is 7 and nearest is
            // min(4, 3) = 3. A pixel that is itself the extreme gets 0, and nearest never exceeds
            // half the range.
            const float up = mx - c[x], down = c[x] - mn;
            rg[x] = mx - mn;
            nr[x] = up < down ? up : down;
        }
    });
}

}  // namespace

// The floor on eps keeps the divisor in enhance above zero where the smoothed range is 0. A NaN
// eps passes through the comparison unchanged and is refused later by settingsFinite.
EnhEdge::EnhEdge(float sigmaX, float sigmaY, float eps, double scaleX, double scaleY)
    : sigmaX(sigmaX), sigmaY(sigmaY), eps(eps < 1e-5f ? 1e-5f : eps), scaleX(scaleX), scaleY(scaleY) {}

EnhEdge::~EnhEdge() {
    ratio.release();
    detail.release();
    base.release();
}

// Splits the picture, resized if asked, into base and detail, derives the ratio plane, and leaves
// the composition to reapply. The three planes and the working size stay in the object, so a
// change of gain, cap or offset needs only reapply. src is not read again once work is filled,
// which happens before dst is touched.
int EnhEdge::enhance(const ImageBuf<float>& src, ImageBuf<float>& dst) {
    // The area is computed in 64 bits so that large sides cannot overflow. A null picture of zero
    // area is accepted and ends in the small-size branch.
    if (!settingsFinite() || (!src.data && std::int64_t{src.size.width} * src.size.height != 0)) return 0;
    ImageBuf<float> work;
    if (departsFromOne(scaleX) || departsFromOne(scaleY)) {
        workWidth = scaledLength(src.size.width, scaleX);
        workHeight = scaledLength(src.size.height, scaleY);
        work.alloc(workWidth, workHeight);
        if (work.data)
            prim::resize(src.data, src.step, roiOf(src), work.data, work.step, roiOf(work), scaleX, scaleY,
                         prim::Interp::Cubic);
    } else {
        workWidth = src.size.width;
        workHeight = src.size.height;
        copyImage_32f_C1(src, work);
    }
    const int w = workWidth, h = workHeight;
    dst.ensureSize(w, h);
    base.ensureSize(w, h);
    detail.ensureSize(w, h);
    ratio.ensureSize(w, h);
    if (w < 3 || h < 3) {
        // Too small for a neighbourhood: the picture comes back as it is.
        copyImage_32f_C1(work, dst);
        // With the picture in base and zero detail, a later reapply also returns the picture,
        // whatever the gain.
        copyImage_32f_C1(work, base);
        setImage_32f_C1(detail, 0.0f);
        setImage_32f_C1(ratio, 0.0f);
        return 1;
    }

    // dst only lends scratch space here; reapply overwrites it with the result.
    blur7WithFrame(work, dst, base, kernelIfBlurs(sigmaX), kernelIfBlurs(sigmaY));
    // On the outer 3 rows and columns base equals work, so detail is 0 there and the composition
    // returns the input unchanged.
    prim::forEachRow(roiOf(work), 2, [&](int y) {
        const float* v = prim::rowAt(work.data, work.step, y);
        const float* b = prim::rowAt(base.data, base.step, y);
        float* d = prim::rowAt(detail.data, detail.step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) d[x] = v[x] - b[x];
    });

    ImageBuf<float> range;
    range.alloc(w, h);
    // ratio temporarily holds the nearest distances; the last loop divides them in place.
    extremeDistances(work, range, ratio);
    // The working copy is spent: it receives the smoothed range.
    const float sx2 = sigmaX * 2.0f, sy2 = sigmaY * 2.0f;
    // These kernels are fetched directly, so the 0.4 cutoff of kernelIfBlurs does not apply to the
    // doubled sigmas.
    blur7WithFrame(range, dst, work, gaussKernelBySigma(sx2), gaussKernelBySigma(sy2));
    const float e = eps;
    prim::forEachRow(roiOf(work), 2, [&](int y) {
        const float* s = prim::rowAt(work.data, work.step, y);
        float* r = prim::rowAt(ratio.data, ratio.step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) r[x] = r[x] / (s[x] + e);
    });
    return reapply(dst);
}

bool EnhEdge::settingsFinite() const {
    return detail::allFinite(sigmaX, sigmaY, eps, gain, gainCap, gainOffset, scaleX, scaleY);
}

// Composes dst from the stored planes alone, so enhance must have filled them first. It returns 0
// only for settings that are not finite.
int EnhEdge::reapply(ImageBuf<float>& dst) {
    if (!settingsFinite()) return 0;
    const int w = workWidth, h = workHeight;
    dst.ensureSize(w, h);
    const ImageSize size(w, h);
    // When a plane differs from the working size or dst has no storage, nothing is composed and
    // the result is still 1.
    if (!(base.size == size && detail.size == size && ratio.size == size) || !dst.data) return 1;
    const float g = gain, cap = gainCap, offset = gainOffset;
    // A cap of 99 or more means no cap; deciding it once keeps the test out of the pixel loops.
    const bool capped = cap < 99.0f;
    prim::forEachRow(roiOf(dst), 4, [&](int y) {
        const float* r = prim::rowAt(ratio.data, ratio.step, y);
        const float* d = prim::rowAt(detail.data, detail.step, y);
        const float* b = prim::rowAt(base.data, base.step, y);
        float* o = prim::rowAt(dst.data, dst.step, y);
        if (capped) {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // The cap applies before the offset, so the detail factor can reach cap + offset.
                // With ratio 0.5, gain 4, cap 1.5 and offset 0.5, t goes from 2 to 1.5 and the
                // output is 2 * d + b.
                float t = r[x] * g;
                t = t > cap ? cap : t;
                o[x] = (t + offset) * d[x] + b[x];
            }
        } else {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) o[x] = (r[x] * g + offset) * d[x] + b[x];
        }
    });
    return 1;
}

}  // namespace zazor
