/*
 * Gives the plug-in one way to read and write the host's rectangles, whether the record's 16-bit
 * or 32-bit set is in use. GetFilterRect and the three setters choose the set through
 * uses32BitCoordinates, and they work on gFilterRecord, so the entry point must have set it first.
 * ScaleRect and ShrinkRect instead change a caller's rectangle in wrapping 16-bit arithmetic. The
 * rest reports failures through the record and gResult and maps dialog indexes to script codes.
 */
#include "hostrect.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "plugin.h"

namespace qvplugin {
namespace {

VRect fromRect16(const Rect16& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// A rectangle of a host without big-document data fits 16 bits.
Rect16 toRect16(const VRect& r) {
    // Values beyond 16 bits stop at the limit instead of wrapping, so 40000 becomes 32767 and not
    // -25536.
    const auto cut = [](std::int32_t v) {
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
    };
    return Rect16{cut(r.top), cut(r.left), cut(r.bottom), cut(r.right)};
}

// The member pointers let one body serve the input, output and mask rectangles; without a record
// nothing is written.
void setRect(VRect BigDocumentStruct::*wide, Rect16 FilterRecord::*narrow, const VRect& rect) {
    if (!gFilterRecord) return;
    if (uses32BitCoordinates(*gFilterRecord)) {
        gFilterRecord->bigDocumentData->*wide = rect;
    } else {
        gFilterRecord->*narrow = toRect16(rect);
    }
}

// The host's rectangle arithmetic: a 32-bit product that wraps, a 32-bit
// quotient, then the low 16 bits.
std::int32_t scaledCoordinate(std::int32_t c, std::int16_t num, std::int16_t den) {
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(num) * static_cast<std::uint32_t>(c));
    // INT32_MIN / -1 does not fit 32 bits and would be undefined, so it is answered directly. den
    // must not be 0 here, which ScaleRect sees to.
    const std::int32_t quotient = (den == -1 && product == INT32_MIN) ? INT32_MIN : product / den;
    // With c 20000, num 2 and den 1, the quotient 40000 comes back as -25536.
    return static_cast<std::int16_t>(quotient);
}

std::int32_t shifted16(std::int32_t c, std::int32_t by) { return static_cast<std::int16_t>(c + by); }

constexpr DescriptorKeyID kDialogCodes[] = {
    HOSTFILTER_FOURCC('m', 'o', 'D', '0'),
    HOSTFILTER_FOURCC('m', 'o', 'D', '1'),
    HOSTFILTER_FOURCC('m', 'o', 'D', '2'),
    HOSTFILTER_FOURCC('m', 'o', 'D', '3'),
};

}  // namespace

bool uses32BitCoordinates(const FilterRecord& record) {
    return record.bigDocumentData && record.bigDocumentData->PluginUsing32BitCoordinates == 1;
}

VRect GetFilterRect() {
    if (!gFilterRecord) return kEmptyRect;
    if (uses32BitCoordinates(*gFilterRecord)) return gFilterRecord->bigDocumentData->filterRect32;
    return fromRect16(gFilterRecord->filterRect);
}

void SetInRect(const VRect& rect) { setRect(&BigDocumentStruct::inRect32, &FilterRecord::inRect, rect); }
void SetOutRect(const VRect& rect) { setRect(&BigDocumentStruct::outRect32, &FilterRecord::outRect, rect); }
void SetMaskRect(const VRect& rect) { setRect(&BigDocumentStruct::maskRect32, &FilterRecord::maskRect, rect); }

std::int64_t rectWidth(const VRect& rect) {
    return std::max<std::int64_t>(0, std::int64_t{rect.right} - std::int64_t{rect.left});
}

std::int64_t rectHeight(const VRect& rect) {
    return std::max<std::int64_t>(0, std::int64_t{rect.bottom} - std::int64_t{rect.top});
}

void ScaleRect(VRect& rect, std::int16_t num, std::int16_t den) {
    if (den == 0) return;
    rect.left = scaledCoordinate(rect.left, num, den);
    rect.top = scaledCoordinate(rect.top, num, den);
    rect.right = scaledCoordinate(rect.right, num, den);
    rect.bottom = scaledCoordinate(rect.bottom, num, den);
}

void ShrinkRect(VRect& rect, std::int16_t dx, std::int16_t dy) {
    rect.left = shifted16(rect.left, dx);
    rect.top = shifted16(rect.top, dy);
    // Nothing stops the edges from crossing: left 0, right 4 and dx 3 give 3 and 1, which
    // rectWidth counts as width 0.
    rect.right = shifted16(rect.right, -dx);
    rect.bottom = shifted16(rect.bottom, -dy);
}

void CopyRect(VRect& dst, const VRect& src) { dst = src; }

void setError(const char* text) {
    // With the length byte in front, at most 255 bytes are written; no terminator is added, and a
    // null text gives length 0.
    constexpr std::size_t kMaxChars = 254;
    if (gFilterRecord && gFilterRecord->errorString) {
        const std::size_t n = text ? std::min(std::strlen(text), kMaxChars) : 0;
        gFilterRecord->errorString[0] = static_cast<unsigned char>(n);
        if (n > 0) std::memcpy(gFilterRecord->errorString + 1, text, n);
    }
    if (gResult) *gResult = errReportString;
}

DescriptorKeyID DialogToScript(std::int16_t index) {
    switch (index) {
        case 0: return kDialogCodes[0];
        case 2: return kDialogCodes[2];
        case 3: return kDialogCodes[3];
        // Index 1 and every index out of range share moD1, just as ScriptToDialog turns unknown
        // codes into 1.
        default: return kDialogCodes[1];
    }
}

std::int16_t ScriptToDialog(std::int32_t code) {
    const auto key = static_cast<DescriptorKeyID>(code);
    if (key == kDialogCodes[0]) return 0;
    if (key == kDialogCodes[2]) return 2;
    if (key == kDialogCodes[3]) return 3;
    return 1;
}

}  // namespace qvplugin
