// Display rows to host rows and back: the thumbnails' round trip.
#include <gtest/gtest.h>

#include <cstring>

#include "misc/rgbconvert.h"
#include "misc/samples.h"

// Converts small images from display rows (B, G, R, A bytes) to host rows (R, G, B samples) and
// back, in 8 and 16 bits, and checks the returned row count along with the samples. Alpha is
// dropped on the way out and comes back as 255.
TEST(DisplayRowsToHost, EightBitRowsDropAlphaAndComeBack) {
    // Two rows of three pixels (B, G, R, A in memory) with a padded stride.
    const std::uint8_t display[2 * 16] = {3, 2, 1, 9, 6, 5, 4, 9, 255, 128, 0, 9, 0xEE, 0xEE, 0xEE, 0xEE,
                                          12, 11, 10, 0, 15, 14, 13, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    std::uint8_t host[2 * 10];
    std::memset(host, 0xAA, sizeof host);
    EXPECT_EQ(argb32QImageToRgb8(3, 2, display, 16, host, 10), 2);
    const std::uint8_t expected[2 * 10] = {1, 2, 3, 4, 5, 6, 0, 128, 255, 0xAA, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0xAA};
    EXPECT_EQ(std::memcmp(host, expected, sizeof host), 0) << "the stride's padding stays untouched";

    std::uint8_t back[2 * 12] = {};
    EXPECT_EQ(rgb8ToQImage(3, 2, host, 10, back, 12), 2);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[3], 255) << "opaque";
    // Blue of the second pixel in the second row: 12 bytes for the first row, 4 for the first
    // pixel.
    EXPECT_EQ(back[12 + 4], 15);
}

TEST(DisplayRowsToHost, SixteenBitSamplesAreTimes128AndComeBackExactly) {
    std::uint8_t display[256 * 4];
    for (int v = 0; v < 256; ++v) {
        // Blue falls while red rises, so swapped channels would show: at v = 100 blue is 155 and
        // comes out as 155 * 128 = 19840.
        display[4 * v + 0] = static_cast<std::uint8_t>(255 - v);  // blue
        display[4 * v + 1] = 7;
        display[4 * v + 2] = static_cast<std::uint8_t>(v);        // red
        display[4 * v + 3] = 255;
    }
    std::uint16_t host[256 * 3];
    EXPECT_EQ(argb32QImageToRgb16(256, 1, display, sizeof display, reinterpret_cast<std::uint8_t*>(host), sizeof host), 1);
    EXPECT_EQ(host[0], 0);
    EXPECT_EQ(host[3 * 255], 32640) << "white is 255 x 128";
    EXPECT_EQ(host[3 * 100 + 1], 7 * 128);
    EXPECT_EQ(host[3 * 100 + 2], (255 - 100) * 128);
    static_assert(INT8TO16(255) == 32640 && INT8TO16(1) == 128);

    std::uint8_t back[256 * 4];
    EXPECT_EQ(rgb16ToQImage(256, 1, reinterpret_cast<const std::uint8_t*>(host), sizeof host, back, sizeof back), 1);
    // The whole buffer can match only because the alpha set above is 255, the value the way back
    // writes.
    EXPECT_EQ(std::memcmp(back, display, sizeof back), 0);
}
