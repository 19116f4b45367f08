/*
 * Bounds a copy of a parameter set; a contrast of 1e308 becomes 4.
 */
#include "ipclib/paramranges.h"

#include <algorithm>
#include <cmath>

piParam boundedParams(const piParam& p) {
    piParam bounded = p;
    for (const ParamRange& r : kParamRanges) {
        double& v = bounded.*r.field;
        // NaN is tested first because clamp would pass it through.
        v = std::isnan(v) ? kDefaultParams.*r.field : std::clamp(v, r.minimum, r.maximum);
    }
    return bounded;
}
