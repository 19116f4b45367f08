// The panned photo sequences the video filters' tests are built on.
#include <gtest/gtest.h>

#include "../support/frame_sequences.h"
#include "../support/interlaced_sets.h"

namespace {

// Checks the direction of the step: (2, -3) moves the content right and up, so the window on the
// photograph moves left and down.
TEST(FrameSequences, ContentMovesByTheStepFromFrameToFrame) {
    for (const char* name : {"coffee", "astronaut", "motorcycle_left"}) {
        const frames::Frame photo = frames::loadSamplePhoto(name);
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage(name);
        const auto seq = frames::panFrames(photo, 3, 40, 30, 100, 100, 2, -3);
        ASSERT_EQ(seq.size(), 3u);
        // Two steps shift the content by (4, -6), which leaves 40 - 4 = 36 columns and 30 - 6 = 24
        // rows visible in both the first and the last frame.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 36; ++x)
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(seq[0].pixel(x, y + 6)[c], seq[2].pixel(x + 4, y)[c]) << name;
                    ASSERT_EQ(seq[1].pixel(x, y)[c], photo.pixel(100 + x - 2, 100 + y + 3)[c]) << name;
                }
        // With red at sample 1 the added byte, 7, comes first and blue moves from index 2 to 3.
        const frames::Frame xrgb = frames::withFourthByte(seq[0], 1, 7);
        EXPECT_EQ(xrgb.pixel(5, 5)[0], 7);
        EXPECT_EQ(xrgb.pixel(5, 5)[3], seq[0].pixel(5, 5)[2]);
        EXPECT_EQ(frames::lumaOf(seq[0]).channels, 1);
    }
}

}  // namespace

namespace {

// Interlaced sets: every frame weaves two field times, and a half-pixel
// velocity moves the scene by one whole pixel every second field period.
TEST(InterlacedSets, FramesWeaveTwoFieldTimesOfTheMovingScene) {
    const frames::Frame photo = frames::loadSamplePhoto("coffee");
    if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("coffee");
    for (bool topFirst : {true, false}) {
        const frames::InterlacedSet set = frames::interlacedPan(photo, 3, 40, 30, 100, 100, 4, -2, topFirst);
        ASSERT_EQ(set.frames.size(), 3u);
        ASSERT_EQ(set.truth.size(), 6u);
        for (int f = 0; f < 3; ++f)
            for (int y = 0; y < 30; ++y) {
                // Even rows belong to the earlier field when the top field is first, odd rows when
                // it is not. Frame f takes its early rows from truth[2f] and the others from
                // truth[2f + 1].
                const bool early = (y % 2 == 0) == topFirst;
                const frames::Frame& from = set.truth[static_cast<std::size_t>(2 * f + (early ? 0 : 1))];
                // x runs over the samples of the whole row, three per pixel, starting at pixel 0.
                for (int x = 0; x < 40 * 3; ++x)
                    ASSERT_EQ(set.frames[static_cast<std::size_t>(f)].pixel(0, y)[x], from.pixel(0, y)[x]);
            }
        // (2, -1) pixels a field period.
        EXPECT_EQ(set.truth[1].pixel(12, 5)[0], set.truth[0].pixel(10, 6)[0]);
    }
    // One pixel a frame is half a pixel a field, so the whole-pixel comparison is between fields 0
    // and 2.
    const frames::InterlacedSet half = frames::interlacedPan(photo, 2, 40, 30, 100, 100, 1, 0, true);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 39; ++x) ASSERT_EQ(half.truth[2].pixel(x + 1, y)[1], half.truth[0].pixel(x, y)[1]);
}

}  // namespace
