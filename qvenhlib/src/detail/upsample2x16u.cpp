/*
 * Upsamples unsigned 16-bit planes with weights looked up by summed guide distance, returning 0
 * for refused arguments and 1 when done.
 */
#include <vector>

#include "qvenhlib/detail/upsample2x.h"
#include "upsample2x_kernel.h"

namespace qv {

int CUpSampleQV2X(GIMG<unsigned short>* const* lowPlanes, GIMG<unsigned short>* const* outPlanes, int planeCount,
                  GIMG<unsigned short>* const* guidePlanes, int guideCount, float sigma) {
    if (!upsample2x::acceptable(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, 1, sigma)) return 0;
    std::vector<unsigned short> table(65536);
    // One entry for each distance from 0 to 65535: at sigma 100, distance 200 gets 65535 exp(-1),
    // cut to 24108.
    upsample2x::fillWeightTable(table.data(), 65536, sigma);
    // A pair whose summed distance saturates weighs 1 whatever sigma is.
    table[65535] = 1;
    const upsample2x::TableWeigher<unsigned short> weigher{table.data()};
    return upsample2x::upsample(lowPlanes, outPlanes, planeCount, guidePlanes, guideCount, weigher);
}

}  // namespace qv
