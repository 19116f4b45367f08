/*
 * Raises the levels of packed 8-bit three-channel images in place, with one gain for the whole
 * image or after reducing it to a single component or to chroma alone. The public entries check
 * their arguments, count an empty image as done, and pass the work to shared helpers. Component
 * modes split the image into three temporary planes, work there, and write the result back over
 * the input. Gains are whole eighths taken from the ratio of the target to a measured mean, and an
 * applied gain is at least 1.
 */
#include "qvutils/autolevel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/copy.h"
#include "prim/stats.h"
#include "qvutils/entrychecks.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

constexpr int kMaxBrightGain = 250;  // eighths: at most 31.25
constexpr int kMaxChromaGain = 120;  // eighths: at most 15
constexpr double kChromaThreshold = 1.12;
constexpr unsigned char kNeutral = 128;

bool isEmpty(int width, int height) { return width <= 0 || height <= 0; }

// The image of every function here: three 8-bit samples a pixel.
bool usableRgb(const std::uint8_t* data, int step, int width, int height) {
    return usableBuffer(data, step, width, height, 3);
}

// One gain, set by the brightest channel mean, serves all three channels, so their balance is
// roughly kept. With means 50, 100 and 80 and target 160, g * 8 is just under 12.8 and truncates
// to k = 12, a gain of 1.5.
void brighten(std::uint8_t* data, int step, prim::Size roi, double target) {
    double means[3];
    if (prim::meanChannels(data, step, roi, 3, means) != prim::StsNoErr) return;
    // The small addend keeps the division finite for an all-black image.
    const double m = std::max({means[0], means[1], means[2]}) + 0.0001;
    const double g = target / m;
    // The negated form also rejects NaN. Ratios just above 1 pass but truncate to k = 8, a gain of
    // exactly 1.
    if (!(g > 1)) return;
    const int k = static_cast<int>(std::min(g * 8, static_cast<double>(kMaxBrightGain)));
    prim::mulC<std::uint8_t>(static_cast<std::uint8_t>(k), data, step, roi, 3, 3);
}

// The stretch shared by both chroma functions, with the spread s.
void stretch(std::uint8_t* plane, int step, prim::Size size, int target, double s) {
    const double g = target / (s + 1);
    // Past this test h is 8..120, so 1024 / h is at most 128 and the constant subtracted below
    // cannot go negative.
    if (!(g > kChromaThreshold)) return;
    const int h = static_cast<int>(std::min(g * 8, static_cast<double>(kMaxChromaGain)));
    // Subtracting before multiplying makes the gain pivot near neutral: h = 16 takes off 64 and
    // then doubles, so 128 stays 128 while 138 becomes 148.
    prim::subC<std::uint8_t>(static_cast<std::uint8_t>(kNeutral - 1024 / h), plane, step, size);
    prim::mulC<std::uint8_t>(static_cast<std::uint8_t>(h), plane, step, size, 3);
}

// Mean of (P - 128) saturated at 0, through the working plane.
double meanAboveNeutral(const std::uint8_t* plane, int step, prim::Size size, GIMG<unsigned char>& work) {
    double mean = 0;
    prim::subC<std::uint8_t>(plane, step, kNeutral, work.data, work.step, size);
    prim::mean(work.data, work.step, size, &mean);
    return mean;
}

void copyToAllChannels(const std::uint8_t* plane, int planeStep, std::uint8_t* data, int step, prim::Size size) {
    for (int c = 0; c < 3; ++c) prim::copyChannel<std::uint8_t>(plane, planeStep, 1, data + c, step, 3, size);
}

// The three component planes of one call, in one block with one step.
class Components {
public:
    explicit Components(prim::Size size) : size_(size), block_(size.width, stackedHeight(size.height)) {}
    std::uint8_t* plane(int k) { return block_.row(k * size_.height); }
    // The returned array is a member: it lives no longer than this object, and its pointers are
    // stale after release().
    std::uint8_t* const* planes() {
        ptrs_[0] = plane(0);
        ptrs_[1] = plane(1);
        ptrs_[2] = plane(2);
        return ptrs_;
    }
    int step() const { return block_.step; }
    void release() { block_.release(); }

private:
    static int stackedHeight(int height) {
        // Tested before multiplying, since 3 * height overflows int above 715827882.
        if (height > (std::numeric_limits<int>::max() - 1) / 3) raiseCode(kErrImageAllocTall);
        return 3 * height;
    }

    prim::Size size_;
    GIMG<unsigned char> block_;
    std::uint8_t* ptrs_[3] = {};
};

using Split = void (*)(const std::uint8_t* data, int step, Components& planes, prim::Size size);

void splitYCbCr(const std::uint8_t* data, int step, Components& planes, prim::Size size) {
    prim::rgbToYCbCr(data, step, planes.planes(), planes.step(), size);
}

// Plane 0 takes green unchanged; planes 1 and 2 take half the blue and red differences from it,
// centred on 128. For r = 200, g = 100, b = 51 they hold 100, 104 and 178. Each y writes only its
// own rows, so the rows can run in parallel.
void splitGDbDr(const std::uint8_t* data, int step, Components& planes, prim::Size size) {
    std::uint8_t* const* p = planes.planes();
    const int ps = planes.step();
    parallelFor(0, size.height, [&](int y) {
        const std::uint8_t* s = prim::rowAt(data, step, y);
        std::uint8_t* g = prim::rowAt(p[0], ps, y);
        std::uint8_t* db = prim::rowAt(p[1], ps, y);
        std::uint8_t* dr = prim::rowAt(p[2], ps, y);
        for (int x = 0; x < size.width; ++x) {
            const int r = s[3 * x], gv = s[3 * x + 1], b = s[3 * x + 2];
            // (b - g) / 2 truncates toward zero; the sum stays within 1..255.
            g[x] = static_cast<std::uint8_t>(gv);
            db[x] = static_cast<std::uint8_t>((b - gv) / 2 + kNeutral);
            dr[x] = static_cast<std::uint8_t>((r - gv) / 2 + kNeutral);
        }
    });
}

// Modes 1..4 of both component functions; mode 0 and range checks are the
// callers'.
void componentAutoLevel(std::uint8_t* data, int step, prim::Size size, int mode, int target, Split split) {
    Components planes(size);
    // From here the planes hold all that the modes read, so data may be overwritten.
    split(data, step, planes, size);
    const int ps = planes.step();
    // For an integer this means 2 or more; a lower target skips the gain, but the chosen component
    // is still written out.
    const bool targetAboveOne = static_cast<float>(target) > 1;
    switch (mode) {
        case 1:
            copyToAllChannels(planes.plane(0), ps, data, step, size);
            if (targetAboveOne) brighten(data, step, size, target);
            break;
        case 2: {
            // Constant luma leaves only colour differences visible, and the shared gain below
            // keeps the two chroma planes in proportion.
            prim::set<std::uint8_t>(kNeutral, planes.plane(0), ps, size);
            if (targetAboveOne) _qvChromaPairAutoLevel(planes.plane(1), planes.plane(2), ps, size, target);
            const std::uint8_t* const back[3] = {planes.plane(0), planes.plane(1), planes.plane(2)};
            prim::yCbCrToRgb(back, ps, data, step, size);
            break;
        }
        default: {  // 3 or 4
            // Mode 3 picks plane 1 and mode 4 picks plane 2.
            std::uint8_t* chroma = planes.plane(mode - 2);
            if (targetAboveOne) _qvChromaAutoLevel(chroma, ps, size, target);
            copyToAllChannels(chroma, ps, data, step, size);
            break;
        }
    }
    planes.release();
}

// The order of the tests decides the result: a bad mode gives 0 even for an empty image, while an
// empty image gives 1 before its buffer is checked.
int modeAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target, Split split) {
    if (mode < 0 || mode > 4) return 0;
    if (isEmpty(width, height)) return 1;
    if (!usableRgb(data, step, width, height)) return 0;
    const prim::Size size{width, height};
    if (mode == 0) {
        if (static_cast<float>(target) > 1) brighten(data, step, size, target);
        return 1;
    }
    componentAutoLevel(data, step, size, mode, target, split);
    return 1;
}

}  // namespace

// Unlike the integer entries, this one has no gate at 1: a target of 0.5 still brightens an image
// whose highest channel mean is 0.1.
int previewAutoLevel(std::uint8_t* data, int step, int width, int height, float target) {
    if (!std::isfinite(target)) return 0;
    if (isEmpty(width, height)) return 1;
    if (!usableRgb(data, step, width, height)) return 0;
    brighten(data, step, {width, height}, target);
    return 1;
}

int _qvRGBAutoLevel(std::uint8_t* data, int step, int width, int height, int channel, int target) {
    if (channel < 0 || channel > 3) return 0;
    if (isEmpty(width, height)) return 1;
    if (!usableRgb(data, step, width, height)) return 0;
    // Copying one channel over the others gives brighten three equal means, so the gain then
    // depends on the chosen channel alone.
    if (channel > 0) {
        const int c = channel - 1;
        parallelFor(0, height, [&](int y) {
            std::uint8_t* p = prim::rowAt(data, step, y);
            for (int x = 0; x < width; ++x, p += 3) {
                const std::uint8_t v = p[c];
                p[0] = p[1] = p[2] = v;
            }
        });
    }
    if (static_cast<float>(target) > 1) brighten(data, step, {width, height}, target);
    return 1;
}

int rgbToYCbCrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target) {
    return modeAutoLevel(data, step, width, height, mode, target, splitYCbCr);
}

int _qvRGB2GDbDrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target) {
    return modeAutoLevel(data, step, width, height, mode, target, splitGDbDr);
}

// The spread is the larger of the mean excess above 128 and the mean shortfall below it, both
// averaged over all pixels. With half the samples at 138 and half at 108 these are 5 and 10;
// target 44 gives 44 / 11 = 4, so the samples become 168 and 48.
int _qvChromaAutoLevel(std::uint8_t* plane, int step, prim::Size size, int target) {
    if (target < 1) return 0;
    if (isEmpty(size.width, size.height)) return 1;
    if (!usableBuffer(plane, step, size.width, size.height, 1)) return 0;
    GIMG<unsigned char> work(size.width, size.height);
    const double above = meanAboveNeutral(plane, step, size, work);
    double below = 0;
    // Filling with 128 and subtracting the plane gives the shortfall, the mirror of what
    // meanAboveNeutral measures.
    prim::set<std::uint8_t>(kNeutral, work.data, work.step, size);
    prim::subInPlace<std::uint8_t>(plane, step, work.data, work.step, size);
    prim::mean(work.data, work.step, size, &below);
    stretch(plane, step, size, target, std::max(above, below));
    work.release();
    return 1;
}

// Both planes get the gain of the larger spread, so neither is stretched relative to the other.
// Only the side above neutral is measured here.
int _qvChromaPairAutoLevel(std::uint8_t* plane1, std::uint8_t* plane2, int step, prim::Size size, int target) {
    if (target < 1) return 0;
    if (isEmpty(size.width, size.height)) return 1;
    if (!usableBuffer(plane1, step, size.width, size.height, 1) ||
        !usableBuffer(plane2, step, size.width, size.height, 1))
        return 0;
    GIMG<unsigned char> work(size.width, size.height);
    // The two calls can share work because each returns its mean by value before the other starts,
    // in whichever order they run.
    const double s = std::max(meanAboveNeutral(plane1, step, size, work), meanAboveNeutral(plane2, step, size, work));
    stretch(plane1, step, size, target, s);
    stretch(plane2, step, size, target, s);
    work.release();
    return 1;
}

}  // namespace qv
