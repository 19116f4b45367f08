/*
 * Upsamples signed 16-bit planes with the unsigned overload, without copying them. The planes are
 * wrapped as unsigned views of the same memory, their samples are shifted in place for the
 * duration of the call, and a guard object shifts them back. Low and guide planes are therefore
 * changed for a while too, and must not be read elsewhere meanwhile.
 */
#include <optional>

#include "qvenhlib/detail/upsample2x.h"
#include "qvutils/converters.h"
#include "qvutils/parallel.h"
#include "upsample2x_kernel.h"

namespace qv {
namespace {

// The same samples seen as unsigned: a wrapper over a plane's region.
class UnsignedView {
public:
    void wrap(GIMG<short>* p) {
        image_.emplace(p->roiWidth, p->roiHeight, reinterpret_cast<unsigned short*>(p->data), p->step);
    }
    // Valid only after wrap, and the pointer leads into this object, so the view must outlive its
    // use.
    GIMG<unsigned short>* get() { return &*image_; }

private:
    std::optional<GIMG<unsigned short>> image_;
};

// The same call shifts and restores, so it has to be its own inverse. Without the shift, -1 and 0
// would read as 65535 and 0, as far apart as samples can be.
void toggleSign(GIMG<short>* p) { qvIppi16sTo16u(p->data, p->step, p->roiSize()); }

// One plane a thread at a time; each conversion splits its own rows.
void toggleEach(GIMG<short>* const* planes, int count) {
    if (count > 1 && prim::detail::worthThreads(planes[0]->roiSize())) {
        parallelFor(0, count, [&](int i) { toggleSign(planes[i]); }, Schedule::Dynamic);
        return;
    }
    for (int i = 0; i < count; ++i) toggleSign(planes[i]);
}

// Shifts the planes into the unsigned range and, on every way out, back.
class ShiftedPlanes {
public:
    ShiftedPlanes(GIMG<short>* const* low, int planes, GIMG<short>* const* out, GIMG<short>* const* guides,
                  int guideCount)
        : low_(low), out_(out), guides_(guides), planes_(planes), guideCount_(guideCount) {
        toggleEach(low_, planes_);
        // Outputs are shifted as well because the upsampler leaves some border samples unwritten,
        // and the shift back must return those to their old values.
        toggleEach(out_, planes_);
        for (int l = 0; l < guideCount_; ++l) toggleSign(guides_[l]);
    }
    ~ShiftedPlanes() {
        toggleEach(out_, planes_);
        for (int l = 0; l < guideCount_; ++l) toggleSign(guides_[l]);
        toggleEach(low_, planes_);
    }
    ShiftedPlanes(const ShiftedPlanes&) = delete;
    ShiftedPlanes& operator=(const ShiftedPlanes&) = delete;

private:
    GIMG<short>* const* low_;
    GIMG<short>* const* out_;
    GIMG<short>* const* guides_;
    int planes_, guideCount_;
};

}  // namespace

int CUpSampleQV2X(GIMG<short>* const* lowPlanes, GIMG<short>* const* outPlanes, int planeCount,
                  GIMG<short>* const* guidePlanes, int guideCount, float sigma) {
    // This check comes first because it also keeps both counts within the fixed arrays below.
    if (!upsample2x::acceptable(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, 1, sigma)) return 0;
    UnsignedView low[upsample2x::kMaxPlanes], out[upsample2x::kMaxPlanes], guide[4];
    GIMG<unsigned short>* lowU[upsample2x::kMaxPlanes];
    GIMG<unsigned short>* outU[upsample2x::kMaxPlanes];
    GIMG<unsigned short>* guideU[4];
    for (int m = 0; m < planeCount; ++m) {
        low[m].wrap(lowPlanes[m]);
        out[m].wrap(outPlanes[m]);
        lowU[m] = low[m].get();
        outU[m] = out[m].get();
    }
    for (int l = 0; l < guideCount; ++l) {
        guide[l].wrap(guidePlanes[l]);
        guideU[l] = guide[l].get();
    }
    // Lives until the return value has been computed, so the upsampler sees shifted samples
    // throughout.
    const ShiftedPlanes shifted(lowPlanes, planeCount, outPlanes, guidePlanes, guideCount);
    return CUpSampleQV2X(lowU, outU, planeCount, guideU, guideCount, sigma);
}

}  // namespace qv
