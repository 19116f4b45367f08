// Exported preview auto-level. A failed allocation comes back as e - 1000
// for a code e and -1000 for anything else, like the engine's other exports.
#include <cstdint>

#include "qvexport.h"
#include "qvutils/autolevel.h"
#include "qvutils/errors.h"

QV_EXPORT int qvPreviewAutoLevel(std::uint8_t* data, int step, int width, int height, float target) {
    return qv::resultOrCode([&] { return qv::previewAutoLevel(data, step, width, height, target); });
}

QV_EXPORT int qvRGB2YCbCrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target) {
    return qv::resultOrCode([&] { return qv::rgbToYCbCrAutoLevel(data, step, width, height, mode, target); });
}
