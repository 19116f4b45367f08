// Narrowing of outside values: truncation kept in the low 8 or 16 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qvutils/safeint.h"

namespace {

// Truncation toward zero comes first and the low bits are kept after it, so large values wrap
// instead of saturating: 300.7 becomes 300, then 300 - 256 = 44.
TEST(TruncKeepLowBits, FiniteValuesWrapAndTheRestGiveZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // For -257.0 the low byte is -257 + 512 = 255, or -1 when signed, and the low 16 bits are
    // 65536 - 257 = 65279. The 1e19 row exceeds the signed 64-bit range.
    const struct {
        double v;
        int u8, s8, u16, s16;
    } cases[] = {
        {0.0, 0, 0, 0, 0},
        {255.9, 255, -1, 255, 255},
        {256.0, 0, 0, 256, 256},
        {300.7, 44, 44, 300, 300},
        {-1.5, 255, -1, 65535, -1},
        {-257.0, 255, -1, 65279, -257},
        {65536.0 + 40000.0, 64, 64, 40000, 40000 - 65536},
        {1e300, 0, 0, 0, 0},  // a multiple of 2^16: exact
        {1e19 + 1234567.0, 0, 0, 55296, 55296 - 65536},  // 10000000000001234944
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0},
        {inf, 0, 0, 0, 0},
        {-inf, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::truncKeepLowBits<std::uint8_t>(c.v), c.u8) << c.v;
        EXPECT_EQ(qv::truncKeepLowBits<std::int8_t>(c.v), c.s8) << c.v;
        EXPECT_EQ(qv::truncKeepLowBits<std::uint16_t>(c.v), c.u16) << c.v;
        EXPECT_EQ(qv::truncKeepLowBits<std::int16_t>(c.v), c.s16) << c.v;
    }
}

}  // namespace
