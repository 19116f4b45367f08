// Exported preview auto-level.
#include <cstdint>

#include "qvexport.h"
#include "qvutils/autolevel.h"

QV_EXPORT int qvPreviewAutoLevel(std::uint8_t* data, int step, int width, int height, float target) {
    return qv::previewAutoLevel(data, step, width, height, target);
}

// A working plane that cannot be allocated comes back as e - 1000 for a
// code e and -1000 for anything else, like the engine's other exports.
QV_EXPORT int qvRGB2YCbCrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target) {
    try {
        return qv::rgbToYCbCrAutoLevel(data, step, width, height, mode, target);
    } catch (int e) {
        return e - 1000;
    } catch (...) {
        return -1000;
    }
}
