// The panned photo sequences the video filters' tests are built on.
#include <gtest/gtest.h>

#include "../support/frame_sequences.h"

namespace {

TEST(FrameSequences, ContentMovesByTheStepFromFrameToFrame) {
    for (const char* name : {"coffee", "astronaut", "motorcycle_left"}) {
        const frames::Frame photo = frames::loadSamplePhoto(name);
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage(name);
        const auto seq = frames::panFrames(photo, 3, 40, 30, 100, 100, 2, -3);
        ASSERT_EQ(seq.size(), 3u);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 36; ++x)
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(seq[0].pixel(x, y + 6)[c], seq[2].pixel(x + 4, y)[c]) << name;
                    ASSERT_EQ(seq[1].pixel(x, y)[c], photo.pixel(100 + x - 2, 100 + y + 3)[c]) << name;
                }
        const frames::Frame xrgb = frames::withFourthByte(seq[0], 1, 7);
        EXPECT_EQ(xrgb.pixel(5, 5)[0], 7);
        EXPECT_EQ(xrgb.pixel(5, 5)[3], seq[0].pixel(5, 5)[2]);
        EXPECT_EQ(frames::lumaOf(seq[0]).channels, 1);
    }
}

}  // namespace
