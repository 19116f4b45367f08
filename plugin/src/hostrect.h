// Rectangles of the filter record, and the module's small utilities.
//
// The filter record carries 16-bit rectangles; a host with big-document data
// carries 32-bit ones there, which are used once the plug-in has set
// PluginUsing32BitCoordinates (the entry point does so on every filter
// selector). These helpers read and write whichever set is in use.
#pragma once

#include <cstdint>

#include "hostfilter/hostfilter.h"

namespace qvplugin {

bool uses32BitCoordinates(const FilterRecord& record);

VRect GetFilterRect();
void SetInRect(const VRect& rect);
void SetOutRect(const VRect& rect);
void SetMaskRect(const VRect& rect);

inline constexpr VRect kEmptyRect{0, 0, 0, 0};

// Width and height in 64 bits; a reversed rectangle has size 0.
std::int64_t rectWidth(const VRect& rect);
std::int64_t rectHeight(const VRect& rect);

// Each coordinate becomes num * c / den, with the 32-bit product and
// division of the host's rectangle code, cut to 16 bits; den 0 changes
// nothing.
void ScaleRect(VRect& rect, std::int16_t num, std::int16_t den);
// left + dx, top + dy, right - dx, bottom - dy, each in 16 bits.
void ShrinkRect(VRect& rect, std::int16_t dx, std::int16_t dy);
void CopyRect(VRect& dst, const VRect& src);

// The text for the host to show (at most 254 characters, length-prefixed in
// errorString), with the result errReportString.
void setError(const char* text);

// Dialog option index <-> script enumeration code (moD0 .. moD3).
DescriptorKeyID DialogToScript(std::int16_t index);
std::int16_t ScriptToDialog(std::int32_t code);

}  // namespace qvplugin
