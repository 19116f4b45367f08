// JPEG artefact removal by re-compressed shifted copies, and the one-channel
// clean-up that may follow it.
//
// The image is placed at every offset of a grid of shifts against JPEG's
// 8 x 8 block grid, on a canvas 8 pixels larger than the image whose border
// repeats the nearest edge pixel; every canvas is encoded to JPEG in memory,
// decoded again, moved back into register and averaged. Artefacts tied to
// one block grid cancel in the mean, content that survives re-compression
// stays.
//
// Caller pixels: interleaved 8-bit or 16-bit unsigned samples (is16 non-zero:
// 16-bit on the engine's 15-bit scale), pixelStride samples a pixel, rows
// rowStride samples apart. Only the first three samples of a pixel (R, G, B)
// are read and written; a fourth is never touched.
//
// Mode: bits 4..7 all zero give a YCbCr JPEG, any of them set an RGB JPEG
// stored without colour transform; bits 0..3 the subsampling code (0 none,
// 1 chroma halved horizontally, any other halved both ways). Quality: the
// low 8 bits, limited to 1..100. Grid step G: shifts -4, -4 + G, ... while
// below 4 on each axis, n = (G + 7) / G of them, N = n^2 pairs.
//
// Results: the number of shifts averaged. 0, with the pixels untouched, for
// a grid step below 1, an empty image or null pixels, strides that do not
// hold a pixel's three samples or a row, samples whose span leaves the int
// range, thresholds or ceilings that are not finite, and when no round trip
// succeeded. A round trip that fails (its JPEG did not fit, the codec
// refused) is left out of the mean and of the count. A work image that
// cannot be allocated throws qv::MemoryException, a JPEG buffer the int 401;
// the caller's pixels are written only after every shift, so they are then
// unchanged.
//
// The 16-bit path: a sample v enters the JPEG as min(v >> 7, 255) and the
// mean leaves times 128, so results never exceed 32640. Write-back truncates
// toward zero and saturates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zazor {

// One JPEG round trip of 8-bit RGB rows (3 bytes a pixel, rowStep bytes a
// row) through the caller's buffer: 1 when the pixels hold the decoded
// image, 0 when a codec step failed (the stream did not fit in
// jpegCapacity bytes, or the codec refused; the pixels may then be partly
// overwritten). colourFlag non-zero: YCbCr JPEG, else RGB; subsampling: the
// code of the mode's bits 0..3; quality 1..100 as it is. Accurate integer
// DCT both ways. Throws nothing; separate calls may run on separate threads.
int unblotRoundTrip(unsigned char* pixels, int rowStep, int width, int height, unsigned char* jpegBuffer,
                    int jpegCapacity, int colourFlag, int subsampling, int quality);

// The shifts run in parallel, each on a canvas, JPEG buffer and codec of its
// own. The mean does not depend on the thread count: the decoded samples are
// integers and their float sums exact.
int zq_unBlot(int is16, void* pixels, int pixelStride, int rowStride, int width, int height, int quality, int mode,
              int gridStep);

// zq_unBlot on the calling thread, then, when some scale s has upper[s]
// above 1 or threshold[s] above 0.05, the oriented clean-up of every colour
// channel of the mean at sigmas 4, 2 and 1 (zdwlEdgeCore_16s_C1, slope 3,
// floor 0.1, four orientations; thresholds in 8-bit units, times 128 for
// 16-bit input).
int zq_unBlotEdge(int is16, void* pixels, int pixelStride, int rowStride, int width, int height, int quality,
                  int mode, int gridStep, const float threshold[3], const float upper[3]);

// Cleans one channel in place (samples points at its first sample; strides
// in samples): the channel at the 15-bit scale (16-bit: min(v, 32767); 8-bit:
// v * 128), median type min(medianType, 4) when at least 1, SUSAN-mode
// similarity smoothing inside the rectangle 6 pixels in from the border when
// smoothT > 0.2 (t = 128 smoothT, sigma smoothSigma), then the coarse (sigma
// 5), middle (2) and fine (0.75, eight orientations, mix edgeMix) oriented
// steps, each when its threshold exceeds 0.1 (fine: 0.01) or its amount
// 1.01. Finally keep * input + (1 - keep) * plane (8-bit: the plane / 128),
// truncated and saturated. A step that refuses a small image leaves the
// plane as it was. 1; 0 with the samples untouched for samples refused as
// in zq_unBlot (one sample a pixel) and for settings that are not finite
// numbers. A plane that cannot be allocated throws
// qv::MemoryException with the samples unchanged.
int unblotRefine_16s_C1(int is16, void* samples, int pixelStride, int rowStride, int width, int height,
                        float smoothT, float smoothSigma, float edgeMix, float keep, int medianType,
                        const float threshold[3], const float amount[3]);

// Shared with the removal on engine images.

// Shift values per axis for grid step G >= 1, and the i-th of them.
inline int unblotShiftsPerAxis(int gridStep) { return (gridStep + 7) / gridStep; }
inline int unblotShift(int gridStep, int i) { return -4 + gridStep * i; }
// The canvas is this much wider and taller than the image.
constexpr int kUnblotCanvasMargin = 8;
// The quality handed to the codec.
int unblotQuality(int quality);
// Bytes that always hold the JPEG of a width x height RGB image at any
// quality and subsampling (the codec's worst case plus its headers).
std::int64_t unblotJpegCapacity(int width, int height);
// A JPEG buffer of `bytes` bytes from plain heap memory, or the int `code`
// raised when it cannot be had.
struct UnblotJpegBuffer {
    UnblotJpegBuffer(std::int64_t bytes, int code);
    ~UnblotJpegBuffer() { delete[] data; }
    UnblotJpegBuffer(const UnblotJpegBuffer&) = delete;
    UnblotJpegBuffer& operator=(const UnblotJpegBuffer&) = delete;
    // The bytes shift `shift` may use: all of them unless the test hook
    // below shrinks that shift's buffer.
    int capacityFor(int shift) const;
    unsigned char* data = nullptr;
    int capacity = 0;
};

// The caller's samples as the entry points receive them: 8-bit, or 16-bit
// when `is16`; `pixelStride` samples from one pixel to the next and
// `rowStride` from one row to the next.
struct UnblotPixels {
    void* data;
    int is16;
    int pixelStride;
    int rowStride;
    int width;
    int height;

    template <class T>
    T* row(int y) const {
        return static_cast<T*>(data) + static_cast<std::ptrdiff_t>(y) * rowStride;
    }
    template <class T>
    T& at(int x, int y) const {
        return row<T>(y)[static_cast<std::ptrdiff_t>(x) * pixelStride];
    }
    // The sample as the caller holds it, read unsigned.
    int sample(int x, int y) const { return is16 ? at<unsigned short>(x, y) : at<unsigned char>(x, y); }
    // The description holds a picture whose pixels each touch their first
    // `used` samples: data set, sides positive, strides that hold a pixel
    // and a row, and a span the int strides can address.
    bool holds(int used) const;
};

struct UnblotCodec {
    int colourFlag;   // non-zero: YCbCr
    int subsampling;  // code of the mode's bits 0..3
    int quality;      // 1..100
};

// One shift: the w x h 8-bit RGB source placed on the (w + 8) x (h + 8)
// canvas with its top-left pixel at (dx + 4, dy + 4), the border repeating
// the nearest edge pixel, then round-tripped through `jpeg` (the bytes
// jpeg.capacityFor(shift) allows). False when the round trip failed, and
// (nothing done) for a shift outside -4..3 or a source or canvas that is
// null, has a step shorter than its row or bytes past the int range.
bool unblotShiftRoundTrip(const unsigned char* source, int sourceStep, int width, int height, unsigned char* canvas,
                          int canvasStep, UnblotJpegBuffer& jpeg, int shift, int dy, int dx,
                          const UnblotCodec& codec);
// The decoded canvas of shift (dy, dx), back in register with the image,
// added to sum (three-channel float, width x height). The samples are
// integers of at most 255 and a sum holds at most 64 shifts, so every float
// sum is exact: the order in which shifts are added does not matter.
// Nothing is added for a shift or pictures refused as above.
void unblotAddShift(const unsigned char* canvas, int canvasStep, int dy, int dx, float* sum, int sumStep, int width,
                    int height);

namespace test_hooks {
// Shift `shift` (its index in the shift table, row shifts outer) may use at
// most `capacity` bytes of its JPEG buffer; a negative shift turns the hook
// off. failUnblotJpegBuffers(true) makes every JPEG buffer allocation
// fail until turned off.
void shrinkUnblotJpegBuffer(int shift, int capacity);
void failUnblotJpegBuffers(bool fail);
}  // namespace test_hooks

}  // namespace zazor
