// The 16-bit mapping between files and the editor's scale, over every value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qvio/scale16.h"

namespace {

// Runs the two sample mappings over their whole ranges, files using 0 to 65535 and the editor 0 to
// 32768. The first tests fix the mappings themselves: lossless from the editor and back, rounded
// to nearest, and capped at full scale. The last then uses them as the reference for the buffer
// converters, so it proves little if the others fail.
TEST(Samples16, EveryHeldValueSurvivesSaveAndLoad) {
    for (std::uint32_t h = 0; h <= 32768; ++h)
        ASSERT_EQ(qvio::fileToHost16(qvio::hostToFile16(static_cast<std::uint16_t>(h))), h) << h;
}

TEST(Samples16, BothDirectionsRoundToNearestOverTheFullScale) {
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        const double exact = v * 32768.0 / 65535.0;
        ASSERT_LE(std::fabs(qvio::fileToHost16(static_cast<std::uint16_t>(v)) - exact), 0.5) << v;
    }
    for (std::uint32_t h = 0; h <= 32768; ++h) {
        const double exact = h * 65535.0 / 32768.0;
        ASSERT_LE(std::fabs(qvio::hostToFile16(static_cast<std::uint16_t>(h)) - exact), 0.5) << h;
    }
    EXPECT_EQ(qvio::fileToHost16(65535), 32768);
    EXPECT_EQ(qvio::hostToFile16(32768), 65535);
    EXPECT_EQ(qvio::hostToFile16(0), 0);
    // A file sample changes by at most one step through a load and a save.
    for (std::uint32_t v = 0; v <= 65535; ++v)
        ASSERT_LE(std::abs(int(qvio::hostToFile16(qvio::fileToHost16(static_cast<std::uint16_t>(v)))) - int(v)), 1);
}

TEST(Samples16, ValuesAboveTheScaleSaveAsFullScale) {
    for (std::uint32_t h = 32768; h <= 65535; h += 997) EXPECT_EQ(qvio::hostToFile16(static_cast<std::uint16_t>(h)), 65535);
    // Steps of 997 from 32768 end at 64672, so the largest value is checked separately.
    EXPECT_EQ(qvio::hostToFile16(65535), 65535);
}

TEST(Samples16, BufferConvertersMatchTheSampleFunctions) {
    std::vector<std::uint16_t> file(65536), held(65536), back(65536);
    for (std::uint32_t v = 0; v <= 65535; ++v) file[v] = held[v] = static_cast<std::uint16_t>(v);
    // One converter works in place and the other between two buffers, hence two copies of the
    // input.
    qvio::fileToHostSamples(held.data(), static_cast<std::int64_t>(held.size()));
    qvio::hostToFileSamples(file.data(), back.data(), static_cast<std::int64_t>(file.size()));
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        ASSERT_EQ(held[v], qvio::fileToHost16(static_cast<std::uint16_t>(v)));
        ASSERT_EQ(back[v], qvio::hostToFile16(static_cast<std::uint16_t>(v)));
    }
}

}  // namespace
