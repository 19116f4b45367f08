// Exported plane conversions between 8-bit and the 16-bit host scale.
#include <cstdint>

#include "qvexport.h"
#include "qvutils/errors.h"
#include "qvutils/hostlayout.h"

QV_EXPORT int psC1U8toU15(const std::uint8_t* src, int srcStep, int width, int height, std::uint16_t* dst,
                          int dstStep) {
    return qv::planeU8toU15(src, srcStep, width, height, dst, dstStep);
}

// Failures never leave the library: a code e comes back as e - 1000,
// anything else as -1000, like the engine's other exports.
QV_EXPORT int psC1U15toU8(const std::uint16_t* src, int srcStep, int width, int height, std::uint8_t* dst,
                          int dstStep) {
    return qv::resultOrCode([&] { return qv::planeU15toU8(src, srcStep, width, height, dst, dstStep); });
}
