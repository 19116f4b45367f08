#include "qvutils/icc.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "prim/core.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

bool hasProfile(const std::uint8_t* bytes, int size) { return bytes && size > 0; }

// A profile shorter than the size its header declares lost its end: the
// library would open it with whatever tags still fit, so refuse it here.
bool holdsDeclaredSize(const std::uint8_t* bytes, int size) {
    constexpr int kHeaderBytes = 128;
    if (size < kHeaderBytes) return false;
    const std::uint32_t declared = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                   (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return declared <= static_cast<std::uint32_t>(size);
}

Profile openProfile(const std::uint8_t* bytes, int size) {
    if (!hasProfile(bytes, size)) return Profile(cmsCreate_sRGBProfile());
    if (!holdsDeclaredSize(bytes, size)) return Profile();
    return Profile(cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size)));
}

// The objects of one call. Members go in reverse order of release: the
// transform first, then the input profile, then the output profile.
struct Link {
    Profile output;
    Profile input;
    Transform transform;
    bool nothingToDo = false;
};

Link makeLink(const std::uint8_t* srcProfile, int srcSize, const std::uint8_t* dstProfile, int dstSize,
              cmsUInt32Number format) {
    Link link;
    if ((!srcProfile && !dstProfile) || (srcSize <= 0 && dstSize <= 0)) {
        link.nothingToDo = true;
        return link;
    }
    link.input = openProfile(srcProfile, srcSize);
    if (!link.input) return link;
    link.output = openProfile(dstProfile, dstSize);
    if (!link.output) return link;
    link.transform.reset(cmsCreateTransform(link.input.get(), format, link.output.get(), format,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    return link;
}

// Three samples a pixel for `width` pixels, as a row length the scratch
// image can hold; a row too long for any step fails like its allocation.
int samplesPerRow(int width) {
    const std::int64_t samples = 3 * static_cast<std::int64_t>(width);
    if (samples > std::numeric_limits<int>::max() / 2) raiseCode(kErrImageAllocWide);
    return static_cast<int>(samples);
}

// Two scratch rows (packed input and output) for every thread a parallel
// loop may run, sized for the real team, allocated before any pixel moves.
template <class T>
class ScratchRows {
public:
    ScratchRows(int samples, int threads) : rows_(samples, 2 * threads) {}
    T* input(int thread) { return rows_.row(2 * thread); }
    T* output(int thread) { return rows_.row(2 * thread + 1); }
    void release() { rows_.release(); }

private:
    GIMG<T> rows_;
};

// The threads a loop of the calling thread may use.
int teamSize() { return std::max(1, prim::threadCount()); }

// Convert every row with `convertRow(row, input scratch, output scratch)`,
// contiguous runs of rows a thread, each thread on its own scratch (made
// for teamSize() threads).
template <class T, class Fn>
void convertRows(int height, ScratchRows<T>& scratch, Fn&& convertRow) {
    parallelForSlots(0, height, [&](int y, int slot) { convertRow(y, scratch.input(slot), scratch.output(slot)); });
}

}  // namespace

int iccConvertQImage(const std::uint8_t* srcProfile, int srcSize, const std::uint8_t* dstProfile, int dstSize,
                     std::uint8_t* buffer, int bytesPerLine, int width, int height) {
    Link link = makeLink(srcProfile, srcSize, dstProfile, dstSize, TYPE_RGB_8);
    if (link.nothingToDo) return 1;
    if (!link.transform) return 0;
    if (width > 0 && height > 0) {
        ScratchRows<std::uint8_t> scratch(samplesPerRow(width), teamSize());
        void* transform = link.transform.get();
        convertRows(height, scratch, [&](int y, std::uint8_t* in, std::uint8_t* out) {
            std::uint8_t* const row = prim::rowAt(buffer, bytesPerLine, y);
            const std::uint8_t* px = row;
            for (std::uint8_t* p = in; p != in + 3 * static_cast<std::ptrdiff_t>(width); p += 3, px += 4) {
                p[0] = px[2];
                p[1] = px[1];
                p[2] = px[0];
            }
            cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(width));
            std::uint8_t* dst = row;
            for (const std::uint8_t* p = out; p != out + 3 * static_cast<std::ptrdiff_t>(width); p += 3, dst += 4) {
                dst[2] = p[0];
                dst[1] = p[1];
                dst[0] = p[2];
            }
        });
        scratch.release();
    }
    return 1;
}

int iccConvert(const std::uint8_t* srcProfile, int srcSize, const std::uint8_t* dstProfile, int dstSize,
               std::uint8_t* buffer, bool is8Bit, int rowBytes, int width, int height) {
    Link link = makeLink(srcProfile, srcSize, dstProfile, dstSize, is8Bit ? TYPE_RGB_8 : TYPE_RGB_16);
    if (link.nothingToDo) return 1;
    if (!link.transform) return 0;
    if (width > 0 && height > 0) {
        void* transform = link.transform.get();
        const int samples = samplesPerRow(width);
        if (is8Bit) {
            ScratchRows<std::uint8_t> scratch(samples, teamSize());
            convertRows(height, scratch, [&](int y, std::uint8_t*, std::uint8_t* out) {
                std::uint8_t* row = prim::rowAt(buffer, rowBytes, y);
                cmsDoTransform(transform, row, out, static_cast<cmsUInt32Number>(width));
                std::copy(out, out + samples, row);
            });
            scratch.release();
        } else {
            ScratchRows<unsigned short> scratch(samples, teamSize());
            convertRows(height, scratch, [&](int y, unsigned short* in, unsigned short* out) {
                auto* row = reinterpret_cast<std::uint16_t*>(prim::rowAt(buffer, rowBytes, y));
                for (int i = 0; i < samples; ++i)
                    in[i] = static_cast<unsigned short>(std::min<unsigned>(row[i], 32767u) * 2u);
                cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(width));
                for (int i = 0; i < samples; ++i) row[i] = static_cast<std::uint16_t>(out[i] >> 1);
            });
            scratch.release();
        }
    }
    return 1;
}

}  // namespace qv
