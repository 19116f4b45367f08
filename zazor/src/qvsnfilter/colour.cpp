// SUSAN smoothing of interleaved channels and of frame blocks: each channel
// by its own differences, or channels 1 and 2 guided by channel 0, over one
// picture or summed over every frame of a block.
#include <cstring>
#include <optional>

#include "susan_core.h"
#include "zazor/qvsnfilter.h"

namespace zazor {

using namespace susan;

namespace {

// Bounds the fixed arrays in Setups and Thresholds. A caller has to compare its channel count with
// this before building a Setups; susanSmoothingRun_8uCn skips smoothing for larger counts.
constexpr int kMaxChannels = 4;

// Where the samples come from: `count` pictures (one, or the frames of a
// block) whose pixel p, channel k lies at first + s * sourceStep +
// p * sampleStep + k.
struct Sources {
    // Two layouts share this form. A plain n-channel picture is {src, 0, 1, n}. A block keeps the
    // frames of one pixel together: with five frames sampleStep is 15 and sourceStep 3, so pixel
    // 2, frame 1, channel 2 lies at 30 + 3 + 2 = 35.
    const std::uint8_t* first;
    std::ptrdiff_t sourceStep;
    int count;
    std::ptrdiff_t sampleStep;

    // For a frame block sampleStep already spans the frames, so this is the size of the whole
    // block and count must not be multiplied in again.
    std::int64_t bytes(int width, int height) const { return static_cast<std::int64_t>(width) * height * sampleStep; }
    // Pixels of sampleStep bytes, rows back to back.
    bool picturesOk(int width, int height) const { return pictureOk(first, width, height, sampleStep); }
};

bool validThresholds(const int* t, int n) {
    // A null array is refused, which lets the entry functions pass the caller's pointer on
    // unchecked.
    if (!t) return false;
    for (int k = 0; k < n; ++k)
        if (!validThreshold(t[k])) return false;
    return true;
}

bool validSigmas(const float* sigma, int n) {
    if (!sigma) return false;
    for (int k = 0; k < n; ++k)
        if (!validSigma(sigma[k])) return false;
    return true;
}

// One set-up per channel in use, masks laid over the sources' samples.
class Setups {
public:
    // The count must be between 0 and kMaxChannels. Masks are laid out for one particular row and
    // sample step, so a Setups built for a picture cannot be used on a frame block. Thresholds are
    // not set here: setThresholds has to run before the first smoothing.
    Setups(int count, int radius, const float* sigma, std::ptrdiff_t rowStep, std::ptrdiff_t sampleStep)
        : count_(count) {
        for (int k = 0; k < count; ++k) {
            // The optional slots let only the channels in use be constructed, each with its own
            // sigma but the common radius.
            setup_[k].emplace(radius);
            setup_[k]->taps.build(radius, sigma[k], rowStep, sampleStep);
        }
    }
    // Changes the brightness side only and leaves the masks alone, so run functions can call it
    // before each pass without rebuilding them. It reads one threshold per set-up.
    void setThresholds(const int* t) {
        for (int k = 0; k < count_; ++k) setup_[k]->setThreshold(t[k]);
    }
    const ChannelSetup& operator[](int k) const { return *setup_[k]; }
    std::int64_t taps() const {
        // Summed over the set-ups, this gives the row loops a measure of the mask samples behind
        // one pixel.
        std::int64_t n = 0;
        for (int k = 0; k < count_; ++k) n += setup_[k]->taps.count();
        return n;
    }

private:
    int count_;
    std::optional<ChannelSetup> setup_[kMaxChannels];
};

// Each of the n channels of dst from its own differences in every source.
void smoothPerChannel(const Sources& src, std::uint8_t* dst, int n, int width, const Region& roi,
                      const Setups& setups) {
    // The taps are multiplied by the number of sources because each source is visited with the
    // full masks.
    forEachRowBlock(roi, setups.taps() * src.count, [&](int y, int x, int count) {
        const std::ptrdiff_t pixel = at(y, x, width);
        for (int k = 0; k < n; ++k) {
            // Sums start at zero for each channel and run over all sources before the division, so
            // frames contribute to one common mean instead of being averaged frame by frame.
            std::int64_t area[kBlock] = {};
            std::int64_t total[kBlock] = {};
            // The output serves as input too: its present value is the nucleus the samples are
            // compared with. The caller must therefore have put the starting picture into dst.
            std::uint8_t* out = dst + pixel * n + k;
            for (int s = 0; s < src.count; ++s) {
                // Steps to source s, then to the pixel, then to the channel. Guide and samples are
                // the same pointer in the next call, which is what makes a channel depend on its
                // own differences.
                const std::uint8_t* samples = src.first + s * src.sourceStep + pixel * src.sampleStep + k;
                accumulate(Interleaved{out, n, samples, samples, src.sampleStep}, count, setups[k].taps,
                           setups[k].range, area, total);
            }
            // Written only after the last source, because the nucleus must stay unchanged while
            // sums are being taken. The old value is handed over as the fallback for the mean.
            for (int j = 0; j < count; ++j) out[j * n] = meanOr(total[j], area[j], out[j * n]);
        }
    });
}

// Channel 0 from its own differences (set-up 0); unless guideOnly, channels
// 1 and 2 weighted by channel 0's differences (set-up 1). Every sum is taken
// before the block's channel 0, the nucleus of all three, is written.
void smoothGuided(const Sources& src, std::uint8_t* dst, int width, const Region& roi, const Setups& setups,
                  bool guideOnly) {
    // With guideOnly channels 1 and 2 of dst are neither read nor written.
    const int channels = guideOnly ? 1 : 3;
    forEachRowBlock(roi, setups.taps() * src.count, [&](int y, int x, int count) {
        std::int64_t area[3][kBlock] = {};
        std::int64_t total[3][kBlock] = {};
        const std::ptrdiff_t pixel = at(y, x, width);
        std::uint8_t* out = dst + pixel * 3;
        for (int s = 0; s < src.count; ++s) {
            const std::uint8_t* guide = src.first + s * src.sourceStep + pixel * src.sampleStep;
            for (int k = 0; k < channels; ++k) {
                // Channels 1 and 2 share set-up 1, so they have the same mask and threshold, and
                // sigma[2] shapes no mask in guided work.
                const ChannelSetup& setup = setups[k == 0 ? 0 : 1];
                // The differences always come from channel 0 through out and guide, while guide +
                // k supplies the values to average. For k = 0 the two coincide.
                accumulate(Interleaved{out, 3, guide, guide + k, src.sampleStep}, count, setup.taps, setup.range,
                           area[k], total[k]);
            }
        }
        for (int k = 0; k < channels; ++k)
            for (int j = 0; j < count; ++j) out[3 * j + k] = meanOr(total[k][j], area[k][j], out[3 * j + k]);
    });
}

// A kernel's own copy of its sources when dst lies among them.
void apartFrom(const std::uint8_t* dst, std::int64_t dstBytes, Sources& src, int width, int height,
               std::optional<PictureCopy>& own) {
    const std::int64_t bytes = src.bytes(width, height);
    // Smoothing reads neighbours that other rows may already have overwritten, so overlapping
    // sources are copied first. The copy belongs to the caller's optional, which has to outlive
    // each use of src.
    if (overlaps(src.first, bytes, dst, dstBytes)) src.first = own.emplace(src.first, bytes).data();
}

int perChannelKernel(Sources src, std::uint8_t* dst, int n, int width, int height, const Region& roi, const int* t,
                     const float* sigma) {
    // The channel count is tested first because it decides how many thresholds and sigmas are
    // read. Nothing is allocated or written until the inputs have been accepted.
    if (n < 1 || n > kMaxChannels || !validThresholds(t, n) || !validSigmas(sigma, n)) return 0;
    if (!src.picturesOk(width, height) || !pictureOk(dst, width, height, n)) return 0;
    // One radius, taken over the sigmas of all channels, serves every mask, so a single region
    // check covers them.
    const int r = susanMaxMaskRadius(sigma, n);
    if (!acceptedRegion(roi, r, width, height)) return 0;
    std::optional<PictureCopy> own;
    apartFrom(dst, static_cast<std::int64_t>(width) * height * n, src, width, height, own);
    // rowStep is in bytes and includes the frames of a block, as sampleStep does.
    Setups setups(n, r, sigma, width * src.sampleStep, src.sampleStep);
    setups.setThresholds(t);
    smoothPerChannel(src, dst, n, width, roi, setups);
    return 1;
}

int guidedKernel(Sources src, std::uint8_t* dst, int width, int height, const Region& roi, const int* t,
                 const float* sigma, bool guideOnly) {
    // Two thresholds but three sigmas are required. The third sigma takes part in the radius
    // although the masks use only the first two.
    if (!validThresholds(t, 2) || !validSigmas(sigma, 3)) return 0;
    if (!src.picturesOk(width, height) || !pictureOk(dst, width, height, 3)) return 0;
    const int r = susanMaxMaskRadius(sigma, 3);
    if (!acceptedRegion(roi, r, width, height)) return 0;
    std::optional<PictureCopy> own;
    apartFrom(dst, static_cast<std::int64_t>(width) * height * 3, src, width, height, own);
    // Set-up 0 is for channel 0 and set-up 1 for the pair it guides.
    Setups setups(2, r, sigma, width * src.sampleStep, src.sampleStep);
    setups.setThresholds(t);
    smoothGuided(src, dst, width, roi, setups, guideOnly);
    return 1;
}

// The run functions' private thresholds, lowered together between passes.
struct Thresholds {
    // Works on a copy, so the caller's thresholds survive the lowering. Here n must not exceed
    // kMaxChannels.
    Thresholds(const int* t, int n) : count(n) { std::copy_n(t, n, value); }
    void lower(double factor) {
        for (int k = 0; k < count; ++k) value[k] = lowered(value[k], factor);
    }
    // Lowering can take a value out of the valid range, so run functions ask again before each
    // pass and skip it on failure.
    bool valid(int used) const { return validThresholds(value, used); }

    int value[kMaxChannels] = {};
    int count;
};

void medianChannels(const std::uint8_t* copy, std::uint8_t* dst, int n, int width, const Region& roi) {
    // Each channel is filtered as a plane of step n. Reading from the copy keeps a result from
    // depending on neighbours that have already been replaced.
    for (int k = 0; k < n; ++k)
        directionalMedianRegion(copy + k, dst + k, n, static_cast<std::ptrdiff_t>(width) * n, roi);
}

}  // namespace

int susanSmoothing_8uCn(const std::uint8_t* src, std::uint8_t* dst, int n, int width, int height, int x0, int y0,
                        int roiW, int roiH, const int* t, const float* sigma) {
    return perChannelKernel(Sources{src, 0, 1, n}, dst, n, width, height, Region{x0, y0, roiW, roiH}, t, sigma);
}

int susanSmoothing_8uC3(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0, int roiW,
                        int roiH, const int* t, const float* sigma) {
    return perChannelKernel(Sources{src, 0, 1, 3}, dst, 3, width, height, Region{x0, y0, roiW, roiH}, t, sigma);
}

int susanSmoothingGuided_8uC3(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0,
                              int roiW, int roiH, const int* t, const float* sigma, int guideOnly) {
    return guidedKernel(Sources{src, 0, 1, 3}, dst, width, height, Region{x0, y0, roiW, roiH}, t, sigma,
                        guideOnly != 0);
}

int susanSmoothingFramesGuided_8uC3(const std::uint8_t* frames, std::uint8_t* dst, int width, int height,
                                    int frameCount, int x0, int y0, int roiW, int roiH, const int* t,
                                    const float* sigma) {
    // A block needs at least two frames; a single picture has its own entry function.
    if (frameCount < 2) return 0;
    // Neighbouring samples of one frame are frameCount * 3 bytes apart, and consecutive frames of
    // one pixel are 3 bytes apart.
    return guidedKernel(Sources{frames, 3, frameCount, static_cast<std::ptrdiff_t>(frameCount) * 3}, dst, width, height,
                        Region{x0, y0, roiW, roiH}, t, sigma, false);
}

int susanSmoothingFrames_8uC3(const std::uint8_t* frames, std::uint8_t* dst, int width, int height, int frameCount,
                              int x0, int y0, int roiW, int roiH, const int* t, const float* sigma) {
    if (frameCount < 2) return 0;
    return perChannelKernel(Sources{frames, 3, frameCount, static_cast<std::ptrdiff_t>(frameCount) * 3}, dst, 3, width,
                            height, Region{x0, y0, roiW, roiH}, t, sigma);
}

int susanSmoothingRun_8uCn(std::uint8_t* picture, int n, int width, int height, int x0, int y0, int roiW, int roiH,
                           const int* t, const float* sigma, int passes, int median) {
    // There is no upper limit on n at this point, and t and sigma must supply n values even when
    // only the median will run.
    if (n < 1 || !validThresholds(t, n) || !validSigmas(sigma, n)) return 0;
    if (!pictureOk(picture, width, height, n)) return 0;
    const int r = susanMaxMaskRadius(sigma, n);
    const Region roi{x0, y0, roiW, roiH};
    // The later test with acceptedRegion is separate: a region that passes here but not there
    // still gets its median, and the function still returns 1.
    if (!fitsWithMargin(roi, r, width, height)) return 0;

    // Everything is allocated before the picture is first written; more
    // channels than the kernel takes leave only the median to do.
    const PictureCopy copy(picture, static_cast<std::int64_t>(width) * height * n);
    const bool smooth = n <= kMaxChannels;
    std::optional<Setups> setups;
    // The optional stays empty for too many channels, and the early return below keeps it from
    // being used then.
    if (smooth) setups.emplace(n, r, sigma, static_cast<std::ptrdiff_t>(width) * n, n);

    // Replaces the starting nuclei in picture and leaves the copy as it was, so smoothing compares
    // original samples with median values.
    if (median) medianChannels(copy.data(), picture, n, width, roi);
    if (!smooth) return 1;
    Thresholds thresholds(t, n);
    const double factor = passFactor(passes);
    // A pass count of zero or less still smooths once.
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        if (thresholds.valid(n) && acceptedRegion(roi, r, width, height)) {
            setups->setThresholds(thresholds.value);
            // Each pass averages the untouched copy again, while picture carries the nucleus from
            // pass to pass. Errors of repeated averaging therefore do not pile up in the samples.
            smoothPerChannel(Sources{copy.data(), 0, 1, n}, picture, n, width, roi, *setups);
        }
        // Lowered even after a skipped pass, so a threshold depends only on the pass number.
        thresholds.lower(factor);
    }
    return 1;
}

namespace {

// The spatial passes of the C3 run functions over copy into dst: passes - 1
// on channel 0 alone (guided) or on every channel, the thresholds lowered
// after each.
void spatialPasses(const std::uint8_t* copy, std::uint8_t* dst, int width, int height, const Region& roi, int r,
                   bool guided, Thresholds& thresholds, Setups& setups, int passes, double factor) {
    // The private copy is the source in each pass; only the nuclei in dst develop.
    const Sources src{copy, 0, 1, 3};
    for (int pass = 0; pass < passes - 1; ++pass) {
        // Guided work uses two thresholds and the per-channel form three, so only those need to be
        // valid.
        if (thresholds.valid(guided ? 2 : 3) && acceptedRegion(roi, r, width, height)) {
            setups.setThresholds(thresholds.value);
            if (guided)
                smoothGuided(src, dst, width, roi, setups, true);
            else
                smoothPerChannel(src, dst, 3, width, roi, setups);
        }
        // The object belongs to the caller, whose final pass goes on from here. With passes = 3
        // two passes run in this function and the final one uses thresholds lowered twice.
        thresholds.lower(factor);
    }
}

}  // namespace

int susanSmoothingRun_8uC3(std::uint8_t* picture, int width, int height, int x0, int y0, int roiW, int roiH,
                           const int* t, const float* sigma, int passes, int median) {
    if (!validThresholds(t, 2) || !validSigmas(sigma, 3)) return 0;
    if (!pictureOk(picture, width, height, 3)) return 0;
    const int r = susanMaxMaskRadius(sigma, 3);
    const Region roi{x0, y0, roiW, roiH};
    if (!fitsWithMargin(roi, r, width, height)) return 0;

    // Taken before the median writes to picture, so the smoothing samples are the original ones.
    const PictureCopy copy(picture, static_cast<std::int64_t>(width) * height * 3);
    Setups setups(2, r, sigma, static_cast<std::ptrdiff_t>(width) * 3, 3);

    if (median) medianChannels(copy.data(), picture, 3, width, roi);
    // Three values are copied although the guided passes use two, so t has to point at three.
    Thresholds thresholds(t, 3);
    passes = std::max(passes, 1);
    // These passes refine channel 0 alone. Channels 1 and 2 are smoothed once, in the final pass,
    // guided by the refined channel 0.
    spatialPasses(copy.data(), picture, width, height, roi, r, true, thresholds, setups, passes, passFactor(passes));
    if (thresholds.valid(2) && acceptedRegion(roi, r, width, height)) {
        setups.setThresholds(thresholds.value);
        smoothGuided(Sources{copy.data(), 0, 1, 3}, picture, width, roi, setups, false);
    }
    return 1;
}

int susanSmoothingRunFrames_8uC3(std::uint8_t* dst, const std::uint8_t* frames, int width, int height, int frameCount,
                                 int x0, int y0, int roiW, int roiH, int current, const int* t, const float* sigma,
                                 int passes, int flags) {
    // The upper half of the low byte selects the guided form when it equals 1, and a nonzero lower
    // half asks for the median. 0x11 means guided with median, 0x20 per channel without it.
    const bool guided = (flags & 0xF0) == 0x10;
    const int used = guided ? 2 : 3;
    if (!validThresholds(t, used) || !validSigmas(sigma, 3)) return 0;
    // One frame is accepted; the final pass over the block is then left out and only the spatial
    // passes can act.
    if (frameCount < 1 || !pictureOk(frames, width, height, 3 * std::int64_t{frameCount})) return 0;
    if (!pictureOk(dst, width, height, 3)) return 0;
    const int r = susanMaxMaskRadius(sigma, 3);
    const Region roi{x0, y0, roiW, roiH};
    // current must name a frame of the block, since it gives the starting picture.
    if (!fitsWithMargin(roi, r, width, height) || current < 0 || current >= frameCount) return 0;

    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    Sources block{frames, 3, frameCount, static_cast<std::ptrdiff_t>(frameCount) * 3};
    std::optional<PictureCopy> ownFrames;
    // dst is filled before the block is read for the last time, so frames that share memory with
    // it need their own copy now.
    apartFrom(dst, pixels * 3, block, width, height, ownFrames);
    WorkArray<std::uint8_t> current3(pixels * 3);
    // Two sets of masks are required because the same neighbour lies at different distances: 3
    // bytes per pixel in the extracted frame, 3 * frameCount in the block.
    Setups spatial(used, r, sigma, static_cast<std::ptrdiff_t>(width) * 3, 3);
    Setups temporal(used, r, sigma, width * block.sampleStep, block.sampleStep);

    // The current frame into dst and into the private copy.
    const std::uint8_t* from = block.first + 3 * current;
    for (std::int64_t p = 0; p < pixels; ++p) std::memcpy(current3.data() + 3 * p, from + p * block.sampleStep, 3);
    // Gives dst its first nuclei, also for pixels outside the region, which are left as the plain
    // current frame.
    std::memcpy(dst, current3.data(), static_cast<std::size_t>(pixels * 3));

    if (flags & 15) medianChannels(current3.data(), dst, 3, width, roi);
    Thresholds thresholds(t, 3);
    passes = std::max(passes, 1);
    // Runs before the pass over the block, so that the frames are compared with a nucleus already
    // smoothed within the current frame.
    spatialPasses(current3.data(), dst, width, height, roi, r, guided, thresholds, spatial, passes, passFactor(passes));
    // The last pass takes its samples from all frames, the current one included, with the
    // thresholds as lowered by the spatial passes.
    if (frameCount >= 2 && thresholds.valid(used) && acceptedRegion(roi, r, width, height)) {
        temporal.setThresholds(thresholds.value);
        if (guided)
            smoothGuided(block, dst, width, roi, temporal, false);
        else
            smoothPerChannel(block, dst, 3, width, roi, temporal);
    }
    return 1;
}

}  // namespace zazor
