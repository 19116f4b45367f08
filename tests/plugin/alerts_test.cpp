// Alerts and the About box: where they are shown, and what the About box's
// buttons open.
#include "support.h"

namespace {

using namespace plugintest;
using standin::FilterHost;
using standin::HostOptions;

// The other options keep their defaults. A default host records an alert in events().alerts, as a
// later test shows, whereas with this one the tests look for the text on the standard error
// stream.
HostOptions withoutAlertSuite() {
    HostOptions options;
    options.alertSuite = false;
    return options;
}

// Calls userCanceled as the run does, inside a call of the entry point's
// globals pointed at host.
std::int16_t cancelWith(FilterHost& host, const char* text) {
    // Starting from 0 means that an error code returned from here was written through gResult
    // during the call.
    std::int16_t result = 0;
    qvplugin::gFilterRecord = &host.record();
    qvplugin::gResult = &result;
    qvplugin::sSPBasic = host.record().sSPBasic;
    qvplugin::userCanceled(text);
    // The globals must not outlast the call: gResult points at a local, and the record belongs to
    // a host that the calling test destroys.
    qvplugin::gFilterRecord = nullptr;
    qvplugin::gResult = nullptr;
    qvplugin::sSPBasic = nullptr;
    return result;
}

TEST(Alerts, WithoutAHostSuiteTheyGoToTheStandardErrorStream) {
    FilterHost host(&qvplugin::pluginMain, testImage(2, 2, 8), withoutAlertSuite());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cancelWith(host, "Error: launch plug-in failure."), userCanceledErr);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Cannot Proceed: Error: launch plug-in failure."), std::string::npos) << shown;
}

// A null text still has to cancel the run, so the error code is checked as well as the silence.
// Both routes an alert could take are examined, the stream and the host's own list.
TEST(Alerts, ACancelWithoutTextShowsNothing) {
    FilterHost host(&qvplugin::pluginMain, testImage(2, 2, 8), withoutAlertSuite());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cancelWith(host, nullptr), userCanceledErr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(host.events().alerts.empty());
}

TEST(Alerts, AHostSuiteOrAnEmbeddersPresenterTakesThemInstead) {
    FilterHost host(&qvplugin::pluginMain, testImage(2, 2, 8));
    ::testing::internal::CaptureStderr();
    cancelWith(host, "first");
    {
        // The inner block bounds the recorder's life. While it exists it comes before the host's
        // suite, so "second" must reach it alone and the host's list below still holds just
        // "first".
        RecordingAlerts recorded;
        cancelWith(host, "second");
        EXPECT_EQ(recorded.shown, std::vector<std::string>{"Cannot Proceed: second"});
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host.events().alerts, std::vector<std::string>{"Cannot Proceed: first"});
}

TEST(About, TheButtonChosenDecidesWhatIsOpened) {
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {}}, {1, {TESSORA_HOST_VENDOR_WEB}}, {2, {TESSORA_MAKER_WEB}}};
    for (const auto& [button, urls] : cases) {
        // A new host for each button starts with empty event lists, so nothing opened for one case
        // can be counted in the next. Button 0 stands for a box closed without opening an address.
        FilterHost host(&qvplugin::pluginMain, standin::HostImage{});
        EXPECT_EQ(host.about(button), 0);
        EXPECT_EQ(host.events().alerts,
                  std::vector<std::string>{"About Quorvel Tessora: Quorvel Tessora 3 - Tessora images and create eedges."});
        EXPECT_EQ(host.events().urls, urls) << "button " << button;
    }
}

TEST(About, AHostWithoutSuitesGetsTheTextAndNothingBreaks) {
    std::int16_t result = 0;
    intptr_t slot = 0;
    AboutRecord bare{};
    ::testing::internal::CaptureStderr();
    qvplugin::pluginMain(filterSelectorAbout, &bare, &slot, &result);
    // A null record is accepted for About, which leaves 0 in result. The Start selector answers
    // the same null record with filterBadParameters.
    qvplugin::pluginMain(filterSelectorAbout, nullptr, &slot, &result);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(shown.find("About Quorvel Tessora: Quorvel Tessora 3"), std::string::npos) << shown;

    HostOptions noBrowser;
    // Button 2 opens an address when the host has this suite. Without it, the same choice must
    // open nothing and still count as success.
    noBrowser.fileListSuite = false;
    FilterHost host(&qvplugin::pluginMain, standin::HostImage{}, noBrowser);
    EXPECT_EQ(host.about(2), 0);
    EXPECT_TRUE(host.events().urls.empty());
}

}  // namespace
