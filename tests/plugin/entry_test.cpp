// The entry point, its selectors and the two host handles, in process with
// the stand-in host.
#include <climits>
#include <string>

#include "filterrun.h"
#include "hostrect.h"
#include "support.h"

namespace {

using namespace plugintest;
using standin::FilterHost;
using standin::HostOptions;

// The plug-in's globals pointed at a host, for calling its operations
// directly; cleared again afterwards.
class DirectCall {
public:
    // Holds pointers into the host and into this object, so the host has to outlive it. Declaring
    // the host first in a test ensures that, since locals are destroyed in reverse order.
    explicit DirectCall(FilterHost& host) {
        qvplugin::gFilterRecord = &host.record();
        qvplugin::gDataHandle = &host.dataSlot();
        qvplugin::gResult = &result;
        qvplugin::sSPBasic = host.record().sSPBasic;
    }
    // gParams and gData are cleared too, although the constructor leaves them alone, so that an
    // operation which set them cannot leave pointers into this host for the next test.
    ~DirectCall() {
        qvplugin::gFilterRecord = nullptr;
        qvplugin::gDataHandle = nullptr;
        qvplugin::gResult = nullptr;
        qvplugin::sSPBasic = nullptr;
        qvplugin::gParams = nullptr;
        qvplugin::gData = nullptr;
    }
    // Where gResult points during the direct calls. The initialiser runs before the constructor's
    // body, so the plug-in starts from 0 here.
    std::int16_t result = 0;
};

// Gives -1 when the slot has no handle bytes or their size is not four, which keeps a missing word
// apart from the 0 and 7 that the tests expect.
std::int32_t dataWord(FilterHost& host) {
    std::int32_t word = -1;
    const std::vector<char>* bytes = host.handleBytes(reinterpret_cast<Handle>(host.dataSlot()));
    if (bytes && bytes->size() == sizeof word) std::memcpy(&word, bytes->data(), sizeof word);
    return word;
}

// The return type must stay void, because a fatal GoogleTest assertion returns from the function
// it stands in. A failure here therefore ends this helper and not the test that called it.
void setDataWord(FilterHost& host, std::int32_t word) {
    std::vector<char>* bytes = host.handleBytes(reinterpret_cast<Handle>(host.dataSlot()));
    ASSERT_TRUE(bytes && bytes->size() == sizeof word);
    std::memcpy(bytes->data(), &word, sizeof word);
}

HostOptions withRect(VRect rect, std::int64_t maxSpace) {
    HostOptions options;
    options.filterRect = rect;
    options.maxSpace = maxSpace;
    return options;
}

TEST(Parameters, CreatesTheHandlesAndResetsEveryFieldEachTime) {
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    ASSERT_EQ(host.call(filterSelectorParameters), 0);
    const Handle parameters = host.record().parameters;
    const intptr_t data = host.dataSlot();
    ASSERT_TRUE(host.isLive(parameters));
    ASSERT_TRUE(host.isLive(reinterpret_cast<Handle>(data)));
    EXPECT_EQ(host.handleBytes(parameters)->size(), 144u);
    EXPECT_EQ(host.handleBytes(reinterpret_cast<Handle>(data))->size(), 4u);
    EXPECT_TRUE(sameParams(paramsOf(host), kDefaultParams));

    // Both handles get values other than the defaults first. Otherwise the second Parameters call
    // could leave them untouched and the checks below would still pass.
    setParams(host, sampleParams());
    setDataWord(host, 7);
    ASSERT_EQ(host.call(filterSelectorParameters), 0);
    EXPECT_EQ(host.record().parameters, parameters) << "the handles are kept";
    EXPECT_EQ(host.dataSlot(), data);
    EXPECT_TRUE(sameParams(paramsOf(host), kDefaultParams)) << "stored values are reset too";
    EXPECT_EQ(dataWord(host), 0);
    EXPECT_FALSE(host.isLocked(parameters)) << "unlocked after the selector";
    EXPECT_TRUE(host.endSession().empty());
}

TEST(Parameters, AHostWithoutMemoryGetsMemFullErr) {
    HostOptions options;
    options.refuseNewHandles = true;
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8), options);
    EXPECT_EQ(host.call(filterSelectorParameters), memFullErr);
    EXPECT_EQ(host.record().parameters, nullptr);
    // Prepare also needs the handles that Parameters could not make, so it meets the same refusal
    // and reports the same error.
    EXPECT_EQ(host.call(filterSelectorPrepare), memFullErr);
}

enum class Missing { Nothing, Parameters, Data };

struct PrepareCase {
    const char* what;
    Missing missing;
    // Covers both handles together: true expects the sample parameters and a data word of 7, false
    // expects the default parameters and 0.
    bool keepsParameters;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the case in its
// messages, so it must stay in the same namespace as the type.
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.what; }

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

// The two handles are kept or reset as a pair. With the data handle gone, for instance, the
// parameters handle is still there, yet its sample values must return to the defaults.
TEST_P(Prepare, KeepsOrResetsByWhichHandleIsMissing) {
    const PrepareCase& c = GetParam();
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    ASSERT_EQ(host.call(filterSelectorParameters), 0);
    setParams(host, sampleParams());
    setDataWord(host, 7);
    if (c.missing == Missing::Parameters) host.record().parameters = nullptr;
    if (c.missing == Missing::Data) host.dataSlot() = 0;

    ASSERT_EQ(host.call(filterSelectorPrepare), 0) << c.what;
    ASSERT_TRUE(host.isLive(host.record().parameters));
    ASSERT_TRUE(host.isLive(reinterpret_cast<Handle>(host.dataSlot())));
    EXPECT_TRUE(sameParams(paramsOf(host), c.keepsParameters ? sampleParams() : kDefaultParams)) << c.what;
    EXPECT_EQ(dataWord(host), c.keepsParameters ? 7 : 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Handles, Prepare,
                         ::testing::Values(PrepareCase{"both handles there", Missing::Nothing, true},
                                           PrepareCase{"parameters handle missing", Missing::Parameters, false},
                                           PrepareCase{"data handle missing", Missing::Data, false}));

struct SpaceCase {
    const char* what;
    VRect rect;
    // The maxSpace the host sets before Prepare; the fields after it are what the selector must
    // answer and leave in the record.
    std::int64_t offered;
    std::int16_t result;
    std::int64_t maxSpace;
    std::int64_t bufferSpace;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.what; }

class PrepareSpace : public ::testing::TestWithParam<SpaceCase> {};

// Prepare leaves maxSpace at the smaller of the offer and twice the rectangle's area, and sets
// bufferSpace to five times the area. A 10 by 10 rectangle has area 100: an offer of 1000 becomes
// 200, an offer of 150 stays 150, and bufferSpace is 500 in both cases.
TEST_P(PrepareSpace, LowersMaxSpaceOnlyAndAsksForFiveTimesTheArea) {
    const SpaceCase& c = GetParam();
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8), withRect(c.rect, c.offered));
    // A marker no successful case expects. The case that fails with memFullErr expects it still in
    // place, showing that the record is not written when the area cannot be computed.
    host.record().bufferSpace = -1;
    EXPECT_EQ(host.call(filterSelectorPrepare), c.result) << c.what;
    EXPECT_EQ(host.record().maxSpace, c.maxSpace) << c.what;
    EXPECT_EQ(host.record().bufferSpace, c.bufferSpace) << c.what;
}

constexpr std::int64_t kTerabyte = std::int64_t{1} << 40;

// The 70000 square has area 4,900,000,000, so twice and five times it need 64 bits. The reversed
// rectangle has two sides of -10, whose plain product would be +100, yet it must count as empty.
// In the last case each side is 2^32 - 1 and the area of about 1.8e19 exceeds the signed 64-bit
// limit of about 9.2e18.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PrepareSpace,
    ::testing::Values(SpaceCase{"more than twice the area offered", {0, 0, 10, 10}, 1000, 0, 200, 500},
                      SpaceCase{"exactly twice offered", {0, 0, 10, 10}, 200, 0, 200, 500},
                      SpaceCase{"less than twice offered", {0, 0, 10, 10}, 150, 0, 150, 500},
                      SpaceCase{"offset rectangle", {5, 3, 15, 13}, 1000, 0, 200, 500},
                      SpaceCase{"area beyond 32 bits", {0, 0, 70000, 70000}, kTerabyte, 0, 9800000000,
                                24500000000},
                      SpaceCase{"reversed rectangle is empty", {10, 10, 0, 0}, 1000, 0, 0, 0},
                      SpaceCase{"area beyond 64 bits", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, kTerabyte,
                                memFullErr, kTerabyte, -1}));

TEST(Selectors, OutOfRangeSelectorsOnlyUnlockAndAboutLeavesTheHandles) {
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    ASSERT_EQ(host.call(filterSelectorParameters), 0);
    const Handle parameters = host.record().parameters;
    const auto data = reinterpret_cast<Handle>(host.dataSlot());
    // Locks are taken again before each selector, since the one before has released them and the
    // unlocking would otherwise go unseen.
    const auto lockBoth = [&] {
        host.record().handleProcs->lockProc(parameters, 1);
        host.record().handleProcs->lockProc(data, 1);
    };
    setParams(host, sampleParams());
    for (std::int16_t selector : {std::int16_t{6}, std::int16_t{-1}, std::int16_t{INT16_MAX}}) {
        lockBoth();
        EXPECT_EQ(host.call(selector), 0) << selector;
        EXPECT_FALSE(host.isLocked(parameters)) << selector;
        EXPECT_FALSE(host.isLocked(data)) << selector;
    }
    EXPECT_TRUE(sameParams(paramsOf(host), sampleParams()));

    // About is the contrast to the loop above: it must return with both locks still held, so the
    // test releases them itself afterwards.
    lockBoth();
    RecordingAlerts alerts;
    EXPECT_EQ(host.about(), 0);
    EXPECT_TRUE(host.isLocked(parameters));
    EXPECT_TRUE(host.isLocked(data));
    host.record().handleProcs->unlockProc(parameters);
    host.record().handleProcs->unlockProc(data);
}

TEST(Selectors, FinishWithoutItsHandlesIsABadParameter) {
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    // Parameters was not called on this host, so neither handle has been created.
    EXPECT_EQ(host.call(filterSelectorFinish), filterBadParameters);
    EXPECT_FALSE(host.descriptorText()) << "nothing written from parameters that are not there";
}

TEST(Selectors, FilterSelectorsSwitchABigDocumentHostTo32BitRectangles) {
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    ASSERT_NE(host.record().bigDocumentData, nullptr);
    // The rectangles are filled first so that their emptying can be seen.
    host.record().bigDocumentData->inRect32 = VRect{0, 0, 6, 8};
    host.record().bigDocumentData->outRect32 = VRect{1, 1, 2, 2};
    host.record().inRect = Rect16{0, 0, 6, 8};
    ASSERT_EQ(host.call(filterSelectorContinue), 0);
    EXPECT_EQ(host.record().bigDocumentData->PluginUsing32BitCoordinates, 1);
    const VRect in = host.record().bigDocumentData->inRect32;
    const VRect out = host.record().bigDocumentData->outRect32;
    EXPECT_TRUE(in.right == 0 && in.bottom == 0 && out.right == 0 && out.bottom == 0)
        << "Continue empties the 32-bit rectangles";
    EXPECT_EQ(host.record().inRect.right, 8) << "the 16-bit ones are not in use";

    // Without big-document data the roles change: Continue must empty the 16-bit rectangle, which
    // the first host left at its old width of 8.
    HostOptions small;
    small.bigDocument = false;
    FilterHost narrow(&qvplugin::pluginMain, testImage(8, 6, 8), small);
    narrow.record().inRect = Rect16{0, 0, 6, 8};
    ASSERT_EQ(narrow.call(filterSelectorContinue), 0);
    EXPECT_EQ(narrow.record().inRect.right, 0);
    EXPECT_EQ(narrow.record().inRect.bottom, 0);
}

TEST(Selectors, ARecordlessCallIsABadParameter) {
    std::int16_t result = 0;
    intptr_t slot = 0;
    qvplugin::pluginMain(filterSelectorStart, nullptr, &slot, &result);
    EXPECT_EQ(result, filterBadParameters);
    qvplugin::pluginMain(filterSelectorStart, nullptr, &slot, nullptr);  // nowhere to answer: nothing happens
}

// The first byte of errorString holds the length and the text follows from the second. A text of
// 300 characters is cut to 254, and a shorter one afterwards must replace the length as well,
// giving 5.
TEST(Utilities, SetErrorKeepsAtMost254CharactersLengthPrefixed) {
    FilterHost host(&qvplugin::pluginMain, testImage(8, 6, 8));
    DirectCall call(host);
    const std::string text(300, 'e');
    qvplugin::setError(text.c_str());
    EXPECT_EQ(call.result, errReportString);
    const unsigned char* s = host.record().errorString;
    EXPECT_EQ(s[0], 254);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), 254), text.substr(0, 254));

    qvplugin::setError("short");
    EXPECT_EQ(s[0], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), 5), "short");
}

struct ScaleCase {
    VRect in;
    std::int16_t num;
    std::int16_t den;
    VRect out;
};

// ScaleRect multiplies each coordinate by num/den, drops the fraction toward zero and keeps the
// low 16 bits as a signed value. So -7 at 1/2 gives -3, and 20000 at 2/1 gives 40000, which reads
// as 40000 - 65536 = -25536. A den of 0 must not reach a division.
TEST(Utilities, RectangleArithmeticFollowsTheHostsSixteenBitRules) {
    const ScaleCase cases[] = {
        {{10, 20, 30, 40}, 3, 0, {10, 20, 30, 40}},        // den 0: unchanged
        {{10, 20, 30, 40}, 1, 2, {5, 10, 15, 20}},
        {{-7, -7, 7, 7}, 1, 2, {-3, -3, 3, 3}},            // toward zero
        {{0, 0, 20000, 20000}, 2, 1, {0, 0, -25536, -25536}},  // cut to 16 bits
        {{0, 0, INT32_MIN, 1}, -1, -1, {0, 0, 0, 1}},      // INT32_MIN / -1 wraps, low bits 0
    };
    for (const ScaleCase& c : cases) {
        VRect r = c.in;
        qvplugin::ScaleRect(r, c.num, c.den);
        EXPECT_TRUE(r.top == c.out.top && r.left == c.out.left && r.bottom == c.out.bottom && r.right == c.out.right)
            << c.num << "/" << c.den << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    VRect r{10, 10, 20, 30};
    // The horizontal amount comes first: left goes from 10 to 12 and right from 30 to 28, while
    // top and bottom move by 3.
    qvplugin::ShrinkRect(r, 2, 3);
    EXPECT_TRUE(r.left == 12 && r.top == 13 && r.right == 28 && r.bottom == 17);
    VRect wrapped{0, 32767, 0, 0};
    // 32767 + 1 does not fit in a signed 16-bit value and comes round to -32768.
    qvplugin::ShrinkRect(wrapped, 1, 0);
    EXPECT_EQ(wrapped.left, -32768);
    VRect copy{};
    qvplugin::CopyRect(copy, r);
    EXPECT_TRUE(copy.left == 12 && copy.bottom == 17);

    const DescriptorKeyID codes[] = {HOSTFILTER_FOURCC('m', 'o', 'D', '0'), HOSTFILTER_FOURCC('m', 'o', 'D', '1'),
                                     HOSTFILTER_FOURCC('m', 'o', 'D', '2'), HOSTFILTER_FOURCC('m', 'o', 'D', '3')};
    // Dialog index and script code must convert both ways without loss. A value outside the four,
    // whether an index or a code, falls back to index 1 and its code.
    for (std::int16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(qvplugin::DialogToScript(i), codes[i]);
        EXPECT_EQ(qvplugin::ScriptToDialog(static_cast<std::int32_t>(codes[i])), i);
    }
    EXPECT_EQ(qvplugin::DialogToScript(7), codes[1]);
    EXPECT_EQ(qvplugin::ScriptToDialog(0x12345678), 1);
}

TEST(PlaneTransfer, OnePlaneTravelsBetweenTheHostAndAStridedBuffer) {
    const standin::HostImage image = testImage(5, 4, 16);
    HostOptions options;
    options.bigDocument = false;
    FilterHost host(&qvplugin::pluginMain, image, options);
    DirectCall call(host);
    const VRect rect{1, 2, 4, 5};  // top 1, left 2, bottom 4, right 5
    // The step counts samples, not bytes. Three columns of three 16-bit samples take 18 bytes, and
    // the 4 added to each row make 22, so code that assumed tightly packed rows or pixels would
    // read the wrong places.
    constexpr std::int32_t kStep = 3;
    constexpr std::int32_t kRowBytes = 3 * kStep * 2 + 4;
    std::vector<std::uint8_t> buffer(3 * kRowBytes, 0);
    ASSERT_TRUE(qvplugin::getAInPlane(1, rect, buffer.data(), kRowBytes, kStep));
    // Reads a 16-bit sample from rows of three interleaved planes. For x 2, y 1, plane 1 in the
    // image 5 wide, the index is (1 * 5 + 2) * 3 + 1 = 22, at byte 44. The copy avoids reading
    // through a misaligned pointer.
    const auto sample = [&](const std::vector<std::uint8_t>& pixels, int x, int y, int plane) {
        std::uint16_t v;
        std::memcpy(&v, pixels.data() + ((y * image.width + x) * 3 + plane) * 2, 2);
        return v;
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // The buffer's origin is the rectangle's top left corner, so buffer pixel (0, 0) is
            // compared with image pixel (2, 1).
            std::uint16_t v;
            std::memcpy(&v, buffer.data() + y * kRowBytes + x * kStep * 2, 2);
            EXPECT_EQ(v, sample(image.pixels, 2 + x, 1 + y, 1)) << x << "," << y;
        }

    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // Gives each of the nine pixels its own value, so exchanged rows and columns would
            // show: x 2, y 1 holds 102, while x 1, y 2 holds 201.
            const auto v = static_cast<std::uint16_t>(100 * y + x);
            std::memcpy(buffer.data() + y * kRowBytes + x * kStep * 2, &v, 2);
        }
    // Writes to plane 2, though the buffer was read from plane 1, so that the final loop can tell
    // a write to the wrong plane from a correct one.
    ASSERT_TRUE(qvplugin::saveAOutPlane(2, rect, buffer.data(), kRowBytes, kStep));
    qvplugin::DoContinue();
    host.record().advanceState();  // the host takes the out-buffer in
    // Goes over the whole image and not just the rectangle, so samples written outside it are
    // caught. Inside, the expected value undoes the offset: image pixel (4, 2) came from buffer
    // pixel (2, 1) and must hold 102.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
            const std::uint16_t expected =
                inside ? static_cast<std::uint16_t>(100 * (y - 1) + (x - 2)) : sample(image.pixels, x, y, 2);
            EXPECT_EQ(sample(host.image().pixels, x, y, 2), expected) << x << "," << y;
            EXPECT_EQ(sample(host.image().pixels, x, y, 1), sample(image.pixels, x, y, 1));
        }
}

}  // namespace
