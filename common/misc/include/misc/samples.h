// Host sample conversions shared by the editor's image set-up and presets.
// 16-bit host samples use 0..32768 as full scale.
#pragma once

#include <cstdint>

// A 16-bit host sample to 8 bits: the top eight of its fifteen bits, and 255
// from 32640 up (so 32768, the host's white, stays white).
constexpr std::uint8_t UINT16TOU8(std::uint16_t v) {
    return v > 32639 ? std::uint8_t{255} : static_cast<std::uint8_t>(v >> 7);
}

// An 8-bit sample to the host's 16-bit scale: v * 128, so 255 gives 32640
// and UINT16TOU8 gives v back.
constexpr std::uint16_t INT8TO16(std::uint8_t v) { return static_cast<std::uint16_t>(v << 7); }
