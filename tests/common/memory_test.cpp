// The memory rule the image library and the editor share: what editing an
// image takes, the share of the memory available it may take, and the
// figure tests fix in the environment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "misc/memory.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// What editing an image with packed rows takes, and with the headroom.
std::int64_t takes(std::int64_t width, std::int64_t height, int bits) {
    return qvmisc::editingBytes(width, height, width * 3 * (bits / 8), bits);
}

// A small image takes a few megabytes, not a fixed reserve of hundreds.
TEST(EditingMemory, GrowsWithTheImage) {
    EXPECT_LT(takes(37, 23, 8), 5'000'000);
    EXPECT_LT(takes(37, 23, 16), 5'000'000);
    EXPECT_LT(takes(37, 23, 8), takes(640, 480, 8));
    EXPECT_LT(takes(640, 480, 8), takes(640, 480, 16));
}

// Beyond the largest tile the effect's memory grows only by its band of
// host rows, one row of the image for each row of the tile.
TEST(EditingMemory, TheEffectStopsGrowingAtItsLargestTile) {
    const std::int64_t tile = qvmisc::effectWorkingBytes(1920, 1920, 8);
    EXPECT_EQ(qvmisc::effectWorkingBytes(1920, 30000, 8), tile);
    EXPECT_EQ(qvmisc::effectWorkingBytes(1921, 1920, 8), tile + 1921 * 3);
    EXPECT_LT(qvmisc::effectWorkingBytes(1900, 1900, 8), tile);
    EXPECT_LT(tile, 250'000'000);
}

// A fifth of the memory available stays free: a need just under what is
// available is refused (the 21.9 GB image on a machine with 22.5 GB).
TEST(EditingMemory, AFifthOfTheMemoryAvailableStaysFree) {
    EXPECT_EQ(qvmisc::availableMemoryNeeded(800), 1000);
    EXPECT_GT(qvmisc::availableMemoryNeeded(21'900'000'000), 22'500'000'000);
    EXPECT_EQ(qvmisc::availableMemoryNeeded(kMax), kMax);
}

// Sizes no memory could hold (another loader's record may claim anything
// up to 2^31 a side) give the largest figure, never a wrapped small one.
TEST(EditingMemory, HugeSizesSaturate) {
    const std::int64_t side = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(qvmisc::editingBytes(side, side, side, 16), kMax);
    EXPECT_GT(qvmisc::editingBytes(200000, 200000, 600000, 8), 500'000'000'000);
}

// A count that is not a whole number of bytes is no figure: the machine's
// own is taken (which is never what a misread of the text would give).
TEST(AvailableMemory, ATestCanFixTheFigure) {
    struct Case {
        const char* value;
        bool taken;
    };
    const Case cases[] = {{"157400000", true}, {"0", true}, {"12x", false}, {"-5", false}};
    const char* fixed = std::getenv("TESSORA_TEST_AVAILABLE_MEMORY");
    const std::string before = fixed ? fixed : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(::setenv("TESSORA_TEST_AVAILABLE_MEMORY", c.value, 1), 0);
        const std::int64_t available = qvmisc::availableMemoryBytes();
        if (c.taken) {
            EXPECT_EQ(available, std::strtoll(c.value, nullptr, 10));
        } else {
            EXPECT_NE(available, std::strtoll(c.value, nullptr, 10));
        }
    }
    ::setenv("TESSORA_TEST_AVAILABLE_MEMORY", before.c_str(), 1);
}

}  // namespace
