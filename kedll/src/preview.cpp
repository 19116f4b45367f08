// Exported conversions of host pixels to the editor's display pixels, with
// and without colour management.
#include <cstdint>

#include "qvexport.h"
#include "qvutils/entrychecks.h"
#include "qvutils/icc.h"
#include "qvutils/preview.h"

namespace {

constexpr int kConversionFailed = -1001;
constexpr int kColourFailed = -500;

// The conversion stage; a missing image record is refused like missing
// pixels (-3), any failure becomes -1001.
int convert(const QVPSImage* image, std::uint8_t* dst, int bytesPerLine, int width, int height, float scale) {
    if (!image) return -3;
    try {
        const qv::HostPixels pixels{image->type, image->data, image->rowBytes, image->width, image->height};
        return qv::hostToDisplay(pixels, dst, bytesPerLine, width, height, scale);
    } catch (...) {
        return kConversionFailed;
    }
}

}  // namespace

QV_EXPORT int PSImage2QImage(const QVPSImage* image, std::uint8_t* dst, int bytesPerLine, int width, int height,
                             float scale) {
    return convert(image, dst, bytesPerLine, width, height, scale);
}

// A null profile record counts as no profiles at all.
QV_EXPORT int PSImageICC2QImage(const QvIccProfiles* profiles, const QVPSImage* image, std::uint8_t* dst,
                                int bytesPerLine, int width, int height, float scale) {
    const int converted = convert(image, dst, bytesPerLine, width, height, scale);
    if (converted != 1) return converted;
    if (!profiles) return 1;
    // The colour stage covers the whole destination, also where the
    // conversion found nothing to write.
    if (!qv::usableBuffer(dst, bytesPerLine, width, height, 4)) return -3;
    try {
        return qv::iccConvertQImage(profiles->srcProfile, profiles->srcSize, profiles->monProfile, profiles->monSize,
                                    dst, bytesPerLine, width, height);
    } catch (...) {
        return kColourFailed;
    }
}
