// 16-bit samples between files (0..65535) and the editor's scale (0..32768).
//
// Load: h = round(v * 32768 / 65535). 65535 is odd, so no value lies on a
// half and the rounding is exact nearest. Save: v = round(h * 65535 / 32768)
// with halves up, 65535 for anything above 32768. Saving stretches by almost
// 2, so its rounding error (at most 0.5 of a file step) is at most 0.25 of a
// held step after the load: every held value 0..32768 comes back unchanged.
#pragma once

#include <cstdint>

namespace qvio {

constexpr std::uint16_t fileToHost16(std::uint16_t v) {
    return static_cast<std::uint16_t>((std::uint32_t{v} * 32768u + 32767u) / 65535u);
}

constexpr std::uint16_t hostToFile16(std::uint16_t h) {
    if (h >= 32768) return 65535;
    return static_cast<std::uint16_t>((std::uint32_t{h} * 65535u + 16384u) >> 15);
}

// In place over count samples, through a table.
void fileToHostSamples(std::uint16_t* samples, std::int64_t count);
// From src to dst, count samples.
void hostToFileSamples(const std::uint16_t* src, std::uint16_t* dst, std::int64_t count);

}  // namespace qvio
