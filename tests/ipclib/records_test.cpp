// The wire records, the row rule, the status and message helpers, the run's
// channel id and the check of the control record against its segments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"
#include "ipclib/ipcrecords.h"

namespace {

// Pins the byte layout of the shared records and the rules of the helpers around them, without
// creating a segment. Fields are copied out at fixed offsets with memcpy, which needs no alignment
// and does not depend on the field names, so a moved field fails even if both sides still compile.
// The later tests feed plain values to the row, message, status and id helpers, and pass segment
// sizes as numbers to the control record check.
double doubleAt(const void* record, int offset) {
    double v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

std::int32_t intAt(const void* record, int offset) {
    std::int32_t v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

TEST(Records, DefaultParametersSitAtTheirWireOffsets) {
    const piParam p = kDefaultParams;
    const struct {
        int offset;
        double value;
    } doubles[] = {{8, 0.0},   {16, 0.0},  {24, 0.0},  {32, 1.0},  {40, 0.2},  {48, 0.0},
                   {56, 0.1},  {64, 0.0},  {72, 1.0},  {80, 1.0},  {88, 1.0},  {104, 0.0},
                   {112, 0.3}, {120, 10.0}, {128, 0.2}, {136, 0.0}};
    for (const auto& d : doubles) EXPECT_EQ(doubleAt(&p, d.offset), d.value) << "offset " << d.offset;
    // The integers sit in pairs at 0 and 96. Each pair fills eight bytes, so the doubles after it
    // are aligned without padding.
    for (int offset : {0, 4, 96, 100}) EXPECT_EQ(intAt(&p, offset), 0) << "offset " << offset;
}

TEST(Records, ControlRecordCarriesTheParametersAt280) {
    IPCParams record{};
    record.params = kDefaultParams;
    record.params.edgeType = 6;
    record.params.reduceWeak = 250.0;
    record.iccSize = 3144;
    // The fields lie at 280 + 96 = 376 and 280 + 120 = 400. The last parameter ends 144 bytes into
    // the block, so the profile size follows directly at 424.
    EXPECT_EQ(intAt(&record, 280 + 96), 6);
    EXPECT_EQ(doubleAt(&record, 280 + 120), 250.0);
    EXPECT_EQ(intAt(&record, 424), 3144);
}

TEST(Records, RowBytesRoundUpToSixteenAndOneMoreBlock) {
    // The rule is (bytes / 16 + 1) * 16 with whole division, so a row that already fits gets a
    // further block: 16 * 3 = 48 becomes 64, while 5 * 3 = 15 becomes 16. The last case needs
    // 64-bit arithmetic.
    const struct {
        std::int64_t width;
        int bytesPerPixel;
        std::int64_t rowBytes;
    } cases[] = {{1, 3, 16}, {16, 3, 64}, {6, 6, 48}, {5, 3, 16}, {250, 3, 752}, {0, 3, 16},
                 {1'000'000'000, 6, 6'000'000'016}};
    for (const auto& c : cases)
        EXPECT_EQ(qvipc::hostRowBytes(c.width, c.bytesPerPixel), c.rowBytes) << c.width << "x" << c.bytesPerPixel;
}

TEST(Records, MessageIsCutTo257CharactersAndTerminated) {
    IPCParams record{};
    // Filled with a non-zero character first, so the terminator found at index 257 must have been
    // written by writeMessage.
    std::memset(record.message, 'x', sizeof record.message);
    qvipc::writeMessage(record, std::string(400, 'a'));
    EXPECT_EQ(std::strlen(record.message), 257u);
    EXPECT_EQ(record.message[257], '\0');

    qvipc::writeMessage(record, "Proc Engine Error");
    EXPECT_STREQ(record.message, "Proc Engine Error");
    // The new text has 17 characters; without clearing, index 200 would still hold an 'a' of the
    // long message.
    EXPECT_EQ(record.message[200], '\0') << "the rest of the old text is cleared";
}

TEST(Records, StatusIsPublishedAndReadBack) {
    IPCParams record{};
    qvipc::publishStatus(record, qvipc::kStatusPending);
    EXPECT_EQ(qvipc::readStatus(record), 255);
    qvipc::publishStatus(record, qvipc::kStatusFailed);
    EXPECT_EQ(record.status, 2);
}

TEST(ChannelId, FreshIdsAreValidAndDistinct) {
    const std::string a = qvipc::newChannelId();
    const std::string b = qvipc::newChannelId();
    EXPECT_TRUE(qvipc::isValidChannelId(a));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(qvipc::segmentName(qvipc::kRgbChannel, "ab12"), "__quorvelTessora_rgb_ab12");
}

TEST(ChannelId, OnlyLettersAndDigitsAreAccepted) {
    // The underscore is refused in an id although segmentName itself joins the parts with it.
    for (const char* bad : {"", "../x", "a/b", "a b", "a_b", "x\n", "\xc3\xa9"})
        EXPECT_FALSE(qvipc::isValidChannelId(bad)) << bad;
    EXPECT_FALSE(qvipc::isValidChannelId(std::string(65, 'a')));
    EXPECT_TRUE(qvipc::isValidChannelId(std::string(64, 'a')));

    ::setenv(qvipc::kChannelIdVariable, "../../etc", 1);
    // An unusable value counts as no id, the same answer as for the unset variable below.
    EXPECT_FALSE(qvipc::channelIdFromEnvironment().has_value());
    ::setenv(qvipc::kChannelIdVariable, "Run42", 1);
    EXPECT_EQ(qvipc::channelIdFromEnvironment().value_or(""), "Run42");
    ::unsetenv(qvipc::kChannelIdVariable);
    EXPECT_FALSE(qvipc::channelIdFromEnvironment().has_value());
}

IPCParams geometry(int width, int height, int rowBytes, int bytesPerChannel, int iccSize) {
    IPCParams r{};
    r.width = width;
    r.height = height;
    r.rowBytes = rowBytes;
    r.bytesPerChannel = bytesPerChannel;
    r.iccSize = iccSize;
    return r;
}

TEST(ControlRecord, GeometryMustFitTheSegmentsReallyOpened) {
    constexpr int kBad = CQVIPC_BAD_CONTROL_RECORD;
    // Apart from the extreme values, a refused case breaks one rule and leaves room elsewhere. Six
    // 16-bit pixels need 36 bytes, more than a row of 32; four rows of 16 need 64 bytes, one more
    // than the 63 given. In the case beyond 32 bits, 2^20 rows of 2^23 bytes make 2^43, which a
    // 32-bit product would turn into 0 and accept. Spare bytes are not required: 48 bytes for
    // three rows of 16 pass.
    const struct {
        const char* what;
        IPCParams record;
        std::uint64_t pixelBytes;
        std::uint64_t profileBytes;
        int expected;
    } cases[] = {
        {"8-bit image as the plug-in lays it out", geometry(5, 3, 16, 1, 10), 16 * 3 + 64, 110, 0},
        {"16-bit image", geometry(6, 2, 48, 2, 0), 48 * 2 + 64, 16, 0},
        {"rows exactly filling the segment", geometry(5, 3, 16, 1, 0), 48, 16, 0},
        {"zero width", geometry(0, 3, 16, 1, 0), 1000, 16, kBad},
        {"negative height", geometry(5, -3, 16, 1, 0), 1000, 16, kBad},
        {"negative row bytes", geometry(5, 3, -16, 1, 0), 1000, 16, kBad},
        {"zero bytes a channel", geometry(5, 3, 16, 0, 0), 1000, 16, kBad},
        {"rows shorter than the pixels", geometry(6, 2, 32, 2, 0), 1000, 16, kBad},
        {"one row more than the segment", geometry(5, 4, 16, 1, 0), 16 * 3 + 15, 16, kBad},
        {"product beyond 32 bits", geometry(1 << 20, 1 << 20, 1 << 23, 2, 0), 1 << 30, 16, kBad},
        {"largest values", geometry(0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0), ~0ull >> 1, 16, kBad},
        {"profile longer than its segment", geometry(5, 3, 16, 1, 111), 112, 110, kBad},
        {"negative profile size", geometry(5, 3, 16, 1, -1), 112, 110, kBad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvipc::checkControlRecord(c.record, c.pixelBytes, c.profileBytes), c.expected) << c.what;
}

}  // namespace
