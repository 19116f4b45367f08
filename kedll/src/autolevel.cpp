// Exported preview auto-level.
#include <cstdint>

#include "qvexport.h"
#include "qvutils/autolevel.h"

namespace {

// A failed allocation comes back as e - 1000 for a code e and -1000 for
// anything else, like the engine's other exports.
template <class Fn>
int guarded(Fn&& fn) {
    try {
        return fn();
    } catch (int e) {
        return e - 1000;
    } catch (...) {
        return -1000;
    }
}

}  // namespace

QV_EXPORT int qvPreviewAutoLevel(std::uint8_t* data, int step, int width, int height, float target) {
    return guarded([&] { return qv::previewAutoLevel(data, step, width, height, target); });
}

QV_EXPORT int qvRGB2YCbCrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target) {
    return guarded([&] { return qv::rgbToYCbCrAutoLevel(data, step, width, height, mode, target); });
}
