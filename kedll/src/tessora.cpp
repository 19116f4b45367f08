// Exported Tessora effect: the tiled entry the editor uses and the older
// in-place entry. Nothing raised inside leaves either: an engine code e
// comes back as e - 1000, anything else as -1000.
#include <cstdint>

#include "qvenhlib/tessorarender.h"
#include "qvexport.h"

namespace {

// Gathers the effect settings of both entries into one argument record, so each entry only has to
// name them in this order. The order is three integers, then fifteen floats. Two swapped floats
// still compile and silently change the picture, so a new setting has to be added at the same
// place here, in the list below and in both calls.
qv::TessoraArgs effectArgs(int colorspace, int edgeMode, int reduceWeak, float featureBoost, float tessoraArea,
                           float contrast, float brightness, float saturation, float invSaturationBoost,
                           float detailsStrength, float invDetailsBoost, float detailsArea, float removeSmallArea,
                           float removeWeak, float edgeArea, float edgeStrength, float reduceSmallSize,
                           float fattenEdge) {
    // The values are matched to the fields of TessoraArgs by position alone, so this list has to
    // follow the order in which that type declares them.
    return {colorspace,       edgeMode,        reduceWeak,  featureBoost,   tessoraArea, contrast,
            brightness,       saturation,      invSaturationBoost, detailsStrength, invDetailsBoost, detailsArea,
            removeSmallArea,  removeWeak,      edgeArea,    edgeStrength,   reduceSmallSize, fattenEdge};
}

}  // namespace

// Reads the image, its buffers and the host callbacks from one record and hands them to the tiled
// renderer. Source and destination are separate pointers with their own row steps. The second
// argument is accepted but has no effect.
QV_EXPORT int32_t qvTessoraRGB2(const QVPSImageIO* io, int32_t /*reserved*/, int32_t colorspace, int32_t edgeMode,
                                int32_t reduceWeak, float featureBoost, float tessoraArea, float contrast,
                                float brightness, float saturation, float invSaturationBoost, float detailsStrength,
                                float invDetailsBoost, float detailsArea, float removeSmallArea, float removeWeak,
                                float edgeArea, float edgeStrength, float reduceSmallSize, float fattenEdge) {
    // Refused before the first field is read, since the copying below dereferences the record.
    if (!io) return -3;
    // The engine gets its own record, filled field by field, so the exported layout and the
    // engine's need not match. It lives on this stack frame and is valid only until the call
    // returns.
    qv::HostImageIO host;
    host.type = io->type;
    host.src = io->src;
    host.srcRowBytes = io->srcRowBytes;
    host.dst = io->dst;
    host.dstRowBytes = io->dstRowBytes;
    host.width = io->width;
    host.height = io->height;
    host.scale = io->scale;
    host.allocProc = io->allocProc;
    host.freeProc = io->freeProc;
    host.progressProc = io->progressProc;
    host.user = io->user;
    return qv::tessoraRenderTiles(&host, effectArgs(colorspace, edgeMode, reduceWeak, featureBoost, tessoraArea,
                                                    contrast, brightness, saturation, invSaturationBoost,
                                                    detailsStrength, invDetailsBoost, detailsArea, removeSmallArea,
                                                    removeWeak, edgeArea, edgeStrength, reduceSmallSize, fattenEdge));
}

// Takes one pixel buffer that serves as both input and output. Its parameter order is part of the
// exported interface and differs from the other entry: colorspace follows user, edgeMode follows
// removeWeak and reduceWeak follows edgeStrength.
QV_EXPORT int32_t qvTessoraRGB(uint8_t* data, int32_t type, int32_t rowBytes, int32_t width, int32_t height,
                               int32_t scale, float featureBoost, float tessoraArea, float contrast, float brightness,
                               float saturation, float invSaturationBoost, float detailsStrength,
                               float invDetailsBoost, QvAllocProc allocProc, QvFreeProc freeProc,
                               QvProgressProc progressProc, void* user, int32_t colorspace, float detailsArea,
                               float removeSmallArea, float removeWeak, int32_t edgeMode, float edgeArea,
                               float edgeStrength, int32_t reduceWeak, float reduceSmallSize, float fattenEdge) {
    // The settings are put back into the order of effectArgs here. An integer passed in a float's
    // place would be converted without an error, so compare names, not positions, when changing
    // this call.
    return qv::tessoraRenderInPlace(
        data, type, rowBytes, width, height, scale,
        effectArgs(colorspace, edgeMode, reduceWeak, featureBoost, tessoraArea, contrast, brightness, saturation,
                   invSaturationBoost, detailsStrength, invDetailsBoost, detailsArea, removeSmallArea, removeWeak,
                   edgeArea, edgeStrength, reduceSmallSize, fattenEdge),
        allocProc, freeProc, progressProc, user);
}
