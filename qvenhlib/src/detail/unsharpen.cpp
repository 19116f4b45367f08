/*
 * Sharpens or softens a float plane in place by scaling its difference from a Gaussian blur. The
 * blur runs as a column pass and then a row pass between two padded work planes, each with its
 * frame filled just before it is read.
 */
#include "qvenhlib/detail/unsharpen.h"

#include <cmath>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

// The width is fixed, so a larger radius flattens the taps but reaches no farther than 3 pixels.
constexpr int kTaps = 7;
constexpr int kReach = kTaps / 2;  // the frame of replicated pixels the taps read

// Taps exp(-(j - 3)^2 / (2 radius^2)), normalised to a sum of 1; the 1e-8
// keeps a radius of 0 from dividing by zero.
void gaussTaps(float radius, float taps[kTaps]) {
    const float t = 2.0f * radius * radius + 1e-8f;
    float sum = 0.0f;
    for (int j = 0; j < kTaps; ++j) {
        const auto d = static_cast<float>(j - kReach);
        taps[j] = std::exp(-(d * d) / t);
        sum += taps[j];
    }
    // At radius 1 the raw taps sum to about 2.506, which makes the centre tap 0.399; a sum of 1
    // keeps flat areas at their level.
    for (int j = 0; j < kTaps; ++j) taps[j] /= sum;
}

float* inside(GIMG<float>& padded) { return prim::pixelAt(padded.data, padded.step, kReach, kReach); }

void replicateFrame(GIMG<float>& padded) {
    replicateBorder(padded.data, padded.step, padded.size(), kReach, kReach, kReach, kReach);
}

}  // namespace

int Unsharpen::proc(IMG<float, 1>& plane) {
    if (!usableImage(plane)) return 2;
    if (!allFinite({amount, radius})) return 4;
    if (!(std::fabs(static_cast<double>(amount) - 1.0) > 0.001) || !(radius > 0.4f)) return 0;
    float taps[kTaps];
    gaussTaps(radius, taps);
    const prim::Size size = plane.roiSize();
    GIMG<float> blurred(size.width + 2 * kReach, size.height + 2 * kReach);
    GIMG<float> scratch(size.width + 2 * kReach, size.height + 2 * kReach);
    prim::copy(static_cast<const float*>(plane.data), plane.step, inside(blurred), blurred.step, size);
    replicateFrame(blurred);
    prim::filterColumn(static_cast<const float*>(inside(blurred)), blurred.step, inside(scratch), scratch.step, size,
                       taps, kTaps, kReach);
    // The column pass wrote only the inner region, so the side columns that the row pass reads
    // must be filled first.
    replicateFrame(scratch);
    prim::filterRow(static_cast<const float*>(inside(scratch)), scratch.step, inside(blurred), blurred.step, size,
                    taps, kTaps, kReach);
    // plane := B + amount (plane - B)
    prim::sub(static_cast<const float*>(plane.data), plane.step, static_cast<const float*>(inside(blurred)),
              blurred.step, inside(scratch), scratch.step, size);
    // With plane 0.8, blur 0.6 and amount 1.5, the difference 0.2 grows to 0.3 and the result is
    // 0.9. Nothing here limits the result to 0..1.
    prim::mulC(amount, inside(scratch), scratch.step, size);
    prim::add(static_cast<const float*>(inside(blurred)), blurred.step, static_cast<const float*>(inside(scratch)),
              scratch.step, plane.data, plane.step, size);
    scratch.release();
    blurred.release();
    return 0;
}

}  // namespace qv
