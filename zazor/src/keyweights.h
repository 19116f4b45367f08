// Weights of difference keys for the temporal and field filters: a Gaussian
// of the key, through a 256-entry table for 8-bit keys or through linear
// pieces between level/value pairs for 16-bit keys.
#pragma once

#include <algorithm>
#include <cmath>

#include "bufutil.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/lut.h"
#include "zazor/imagebuf.h"
#include "zazor/spectrum.h"

namespace zazor::detail {

// Entry d = trunc(255 exp(-(d / width)^2)).
class GaussTable8 {
public:
    explicit GaussTable8(double width) {
        for (int d = 0; d < 256; ++d) {
            const double r = d / width;
            table_[d] = static_cast<unsigned char>(255.0 * std::exp(-r * r));
        }
    }
    unsigned char operator[](int d) const { return table_[d]; }
    void apply(const ImageBuf<unsigned char>& key, ImageBuf<unsigned char>& weight) const {
        applyLUT_8u_C1(key.data, key.step, weight.data, weight.step, &key.size, table_);
    }

private:
    unsigned char table_[256];
};

// Thirteen level/value pairs, the levels non-decreasing. Keys at or above
// the last level weigh the last value: the table is closed at the top,
// where the platform's look-up would hand such keys through unchanged as
// weights. Coinciding levels make the curve step to the later value.
class LinearWeights16 {
public:
    LinearWeights16(const int (&levels)[13], const int (&values)[13]) {
        std::copy(levels, levels + 13, levels_);
        std::copy(values, values + 13, values_);
    }
    void apply(const ImageBuf<short>& key, ImageBuf<short>& weight) const {
        const prim::Size roi = roiOf(key);
        mask_.ensureSize(roi.width, roi.height);
        prim::compareC(static_cast<const short*>(key.data), key.step, static_cast<short>(levels_[12]), mask_.data,
                       mask_.step, roi, prim::Cmp::GreaterEq);
        prim::lutLinear(static_cast<const short*>(key.data), key.step, weight.data, weight.step, roi, levels_, values_,
                        13);
        prim::setMasked(static_cast<short>(values_[12]), weight.data, weight.step, roi, mask_.data, mask_.step);
    }

private:
    int levels_[13];
    int values_[13];
    mutable ImageBuf<unsigned char> mask_;
};

// A level L x scale truncated, within 0..32767.
inline int scaledLevel(double l, double scale) {
    return static_cast<int>(std::min(32767.0, std::max(0.0, std::trunc(l * scale))));
}

}  // namespace zazor::detail
