/* The engine's plain C interface: records, callbacks and entry points.
 * Callers (the editor, tests) include this header and either link the
 * library or resolve the entry points by name. Records are read, never
 * written, by the engine; every entry point returns a status. */
#ifndef QVTESSORA_H
#define QVTESSORA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*QvAllocProc)(uint64_t size, void* user);
typedef void (*QvFreeProc)(void* block, void* user);
/* Return 0 to cancel the run, anything else to go on. */
typedef int32_t (*QvProgressProc)(int32_t done, int32_t total, void* user);

/* Host pixel layout codes. 16-bit samples use 0..32768 as full scale. */
enum {
    QV_LAYOUT_RGB8 = 1,
    QV_LAYOUT_RGB16 = 3,
    QV_LAYOUT_XRGB8 = 5,
    QV_LAYOUT_XRGB16 = 6,
    QV_LAYOUT_GREY8 = 7,
    QV_LAYOUT_GREY16 = 8
};

/* Processing record of qvTessoraRGB2. */
typedef struct QVPSImageIO {
    int32_t type;
    uint8_t* src;
    int32_t srcRowBytes;
    uint8_t* dst;
    int32_t dstRowBytes;
    int32_t width;
    int32_t height;
    int32_t scale;
    QvAllocProc allocProc;
    QvFreeProc freeProc;
    QvProgressProc progressProc;
    void* user;
} QVPSImageIO;

/* Host image record of the preview conversions. */
typedef struct QVPSImage {
    int32_t type;
    uint8_t* data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    int32_t reserved;
} QVPSImage;

/* Document and monitor profiles; null means sRGB. */
typedef struct QvIccProfiles {
    const uint8_t* srcProfile;
    int32_t srcSize;
    const uint8_t* monProfile;
    int32_t monSize;
} QvIccProfiles;

#ifndef QV_EXPORT
#define QV_EXPORT
#endif

QV_EXPORT int32_t qvTessoraRGB2(const QVPSImageIO* io, int32_t reserved, int32_t colorspace, int32_t edgeMode,
                                int32_t reduceWeak, float featureBoost, float tessoraArea, float contrast,
                                float brightness, float saturation, float invSaturationBoost, float detailsStrength,
                                float invDetailsBoost, float detailsArea, float removeSmallArea, float removeWeak,
                                float edgeArea, float edgeStrength, float reduceSmallSize, float fattenEdge);

QV_EXPORT int32_t qvTessoraRGB(uint8_t* data, int32_t type, int32_t rowBytes, int32_t width, int32_t height,
                               int32_t scale, float featureBoost, float tessoraArea, float contrast, float brightness,
                               float saturation, float invSaturationBoost, float detailsStrength,
                               float invDetailsBoost, QvAllocProc allocProc, QvFreeProc freeProc,
                               QvProgressProc progressProc, void* user, int32_t colorspace, float detailsArea,
                               float removeSmallArea, float removeWeak, int32_t edgeMode, float edgeArea,
                               float edgeStrength, int32_t reduceWeak, float reduceSmallSize, float fattenEdge);

QV_EXPORT int32_t PSImage2QImage(const QVPSImage* image, uint8_t* dst, int32_t bytesPerLine, int32_t width,
                                 int32_t height, float scale);
QV_EXPORT int32_t PSImageICC2QImage(const QvIccProfiles* profiles, const QVPSImage* image, uint8_t* dst,
                                    int32_t bytesPerLine, int32_t width, int32_t height, float scale);

QV_EXPORT int32_t qvPreviewAutoLevel(uint8_t* data, int32_t step, int32_t width, int32_t height, float target);
QV_EXPORT int32_t qvRGB2YCbCrAutoLevel(uint8_t* data, int32_t step, int32_t width, int32_t height, int32_t mode,
                                       int32_t target);

QV_EXPORT int32_t psC1U8toU15(const uint8_t* src, int32_t srcStep, int32_t width, int32_t height, uint16_t* dst,
                              int32_t dstStep);
QV_EXPORT int32_t psC1U15toU8(const uint16_t* src, int32_t srcStep, int32_t width, int32_t height, uint8_t* dst,
                              int32_t dstStep);

QV_EXPORT int32_t qvSetupLib(int32_t value);
QV_EXPORT int32_t setDebugTrace(void);

/* Types of the entry points a caller resolves by name. */
typedef int32_t (*QvTessoraRGB2Fn)(const QVPSImageIO*, int32_t, int32_t, int32_t, int32_t, float, float, float, float,
                                   float, float, float, float, float, float, float, float, float, float, float);
typedef int32_t (*PSImageICC2QImageFn)(const QvIccProfiles*, const QVPSImage*, uint8_t*, int32_t, int32_t, int32_t,
                                       float);

#ifdef __cplusplus
}
#endif

#endif
