// The column of a pixel index in a packed plane, for the max-tree code.
#pragma once

#include <cstdint>

namespace qv {

// x = p mod width without a division: the remainder through a 64-bit
// reciprocal of the invariant width, exact for 32-bit operands. 64-bit
// indices divide.
template <class Index>
struct Column {
    explicit Column(Index width) : width(width) {}
    Index operator()(Index p) const { return p % width; }
    Index width;
};
template <>
struct Column<std::uint32_t> {
    explicit Column(std::uint32_t width) : width(width), magic(~std::uint64_t{0} / width + 1) {}
    std::uint32_t operator()(std::uint32_t p) const {
        const std::uint64_t low = magic * p;
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * width) >> 64);
    }
    std::uint32_t width;
    std::uint64_t magic;
};

}  // namespace qv
