// The filter run end to end inside this process: the stand-in host drives
// the plug-in, which starts the stub editor as its child and waits for it.
#include <signal.h>

#include <chrono>

#include "filterrun.h"
#include "scripting.h"
#include "support.h"

namespace {

using namespace plugintest;
using standin::FilterHost;
using standin::HostOptions;
using Clock = std::chrono::steady_clock;

// A host whose parameters handle holds the sample parameters, ready for a
// run that starts at Prepare (as when the host repeats the last filter).
class PluginRun {
public:
    // The pixels are copied in the initializer list, before the body moves the image into the
    // host. The Parameters call is made by hand here, so that the parameters handle exists before
    // setParams fills it and the later run does not make that call again.
    explicit PluginRun(standin::HostImage image, HostOptions options = {}) : original_(image.pixels) {
        options.callParameters = false;
        host = std::make_unique<FilterHost>(&qvplugin::pluginMain, std::move(image), options);
        EXPECT_EQ(host->call(filterSelectorParameters), 0);
        setParams(*host, sampleParams());
    }
    std::int16_t run() { return host->runFilter(); }
    // Compares the whole image, including anything outside the filter rectangle.
    bool pixelsUntouched() const { return host->image().pixels == original_; }

    std::unique_ptr<FilterHost> host;
    RecordingAlerts alerts;

private:
    std::vector<std::uint8_t> original_;
};

// Turns the host's recorded step back into a parameter set. It starts from the defaults, so a key
// missing from the step shows up as a default value; no step, or one that does not parse, gives
// the plain defaults.
piParam descriptorParams(FilterHost& host) {
    piParam p = kDefaultParams;
    const std::optional<std::string> text = host.descriptorText();
    if (!text) return p;
    // value_or returns the vector by value, so the loop keeps it alive although the parsed
    // optional is a temporary.
    for (const standin::DescriptorItem& item : standin::parseDescriptor(*text).value_or(std::vector<standin::DescriptorItem>{}))
        for (const qvplugin::ScriptKey& k : qvplugin::kScriptKeys)
            if (k.key == item.key) {
                // Each table entry points at either an integer or a real member, and a null
                // integer pointer means the real one is set. The item's own type is not looked at.
                if (k.integer) p.*k.integer = item.integer;
                else p.*k.real = item.real;
            }
    return p;
}

// ---- outcomes -------------------------------------------------------------------

struct OutcomeCase {
    // Also used as the test's name suffix, so it may hold only letters, digits and underscores.
    const char* mode;
    std::int16_t result;
    bool applied;           // pixels and parameters come back
    bool reportAlert;       // the alert "Error: please report ..."
};

// GoogleTest finds this overload by argument type and prints the mode instead of the struct's raw
// bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.mode; }

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, ResultAlertPixelsAndParametersFollowTheEditorsStatus) {
    const OutcomeCase& c = GetParam();
    // Both depths are run because the stub and the expected picture each invert 8-bit and 16-bit
    // samples by different code.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(bits) + " bits");
        StubEditor stub(c.mode);
        PluginRun run(testImage(7, 5, bits));
        // Taken before the run, since the host's image is changed in place when the edit is
        // applied.
        const standin::HostImage before = run.host->image();
        EXPECT_EQ(run.run(), c.result);

        const std::optional<Report> report = stub.report();
        // Has to be an ASSERT: the checks below read through the report, which would be empty if
        // the stub never wrote one.
        ASSERT_TRUE(report) << "the editor was started";
        EXPECT_EQ(report->at("params"), paramsLine(sampleParams())) << "the run's parameters were sent";
        if (c.applied) {
            EXPECT_EQ(run.host->image().pixels, inverted(before));
            // The stub changes three fields and the rest must come back as sent, so this catches
            // both lost changes and damaged fields.
            EXPECT_TRUE(sameParams(paramsOf(*run.host), stubApplied(sampleParams())));
        } else {
            EXPECT_TRUE(run.pixelsUntouched());
            EXPECT_TRUE(sameParams(paramsOf(*run.host), sampleParams()));
        }
        // The step is recorded with what the run ended with: by Finish after
        // an applied run, by Start itself otherwise.
        EXPECT_TRUE(sameParams(descriptorParams(*run.host), paramsOf(*run.host)));
        // Comparing the whole list also fails on a second alert or one with other text. In the
        // "error" and "longerror" modes the stub's own message is therefore not what the user
        // sees.
        if (c.reportAlert) {
            EXPECT_EQ(run.alerts.shown, std::vector<std::string>{failure(qvplugin::kReportError)});
        } else {
            EXPECT_TRUE(run.alerts.shown.empty());
        }
        EXPECT_TRUE(noChildLeft());
        // The channel id is made for each run, so the stub's report is where the test learns which
        // segments to look for.
        EXPECT_TRUE(segmentsRemoved(report->at("channel")));
        EXPECT_TRUE(run.host->endSession().empty());
        EXPECT_EQ(run.host->events().problems, std::vector<std::string>{});
    }
}

// Only a published "applied" status gives 0. Cancelling is silent, while a reported failure, a
// death by signal and an exit without a status all give the same cancel code plus the report
// alert. "linger" shows that an editor slow to exit after applying still counts as a success.
INSTANTIATE_TEST_SUITE_P(Editor, Outcome,
                         ::testing::Values(OutcomeCase{"apply", 0, true, false},
                                           OutcomeCase{"cancel", userCanceledErr, false, false},
                                           OutcomeCase{"error", userCanceledErr, false, true},
                                           OutcomeCase{"longerror", userCanceledErr, false, true},
                                           OutcomeCase{"crash", userCanceledErr, false, true},
                                           OutcomeCase{"exit", userCanceledErr, false, true},
                                           OutcomeCase{"linger", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// ---- what the editor is given ----------------------------------------------------

struct GeometryCase {
    int width;
    int bits;
    // The expected row step in bytes, padding included.
    int rowBytes;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.width << " pixels, " << c.bits << " bits"; }

// Serves only the TEST_P below, whose tests are registered as "RowBytes/Channel". The plain
// TEST(Channel, ...) cases form a separate suite and do not use this class.
class Channel : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Channel, RowsArePaddedAndTheEditorStartsClean) {
    const GeometryCase& c = GetParam();
    StubEditor stub("apply");
    PluginRun run(testImage(c.width, 3, c.bits));
    const standin::HostImage before = run.host->image();
    ASSERT_EQ(run.run(), 0);
    const Report r = stub.report().value();
    EXPECT_EQ(r.at("rowBytes"), std::to_string(c.rowBytes));
    EXPECT_EQ(r.at("width"), std::to_string(c.width));
    EXPECT_EQ(r.at("height"), "3");
    EXPECT_EQ(r.at("bytesPerChannel"), std::to_string(c.bits / 8));
    // Three rows plus 64 spare bytes: for 10 pixels at 8 bits that is 3 * 32 + 64 = 160.
    EXPECT_EQ(r.at("pixelCount"), std::to_string(3 * c.rowBytes + 64));
    EXPECT_EQ(r.at("tails255"), "1") << "row tails are 255";
    EXPECT_EQ(r.at("spareZero"), "1") << "the spare bytes after the rows are 0";
    // The stub notes the status before it publishes its own, so 255 is the value the plug-in
    // starts with. It differs from 0, 1 and 2, the results the stub can publish, so a missing
    // answer cannot pass for one.
    EXPECT_EQ(r.at("status"), "255");
    EXPECT_EQ(r.at("argc"), "1") << "channel mode: no arguments";
    EXPECT_EQ(r.at("argv0"), "Quorvel Tessora");
    // The stub counts open descriptors above 2 and gives -1 if it cannot list them, so "0" also
    // shows that the listing worked.
    EXPECT_EQ(r.at("extra_fds"), "0") << "no descriptor of the host reaches the editor";
    EXPECT_EQ(r.at("stdin_devnull"), "1");
    // The host's image has no row padding, so equality also shows that the padding was dropped on
    // the way back.
    EXPECT_EQ(run.host->image().pixels, inverted(before));
}

// In these cases the row step is the next multiple of 16 strictly above the pixel bytes. 10 * 3 =
// 30 gives 32, but 16 * 3 = 48 is already a multiple and still gives 64; at 16 bits, 1 * 6 = 6
// gives 16 and 6 * 6 = 36 gives 48.
INSTANTIATE_TEST_SUITE_P(RowBytes, Channel,
                         ::testing::Values(GeometryCase{10, 8, 32}, GeometryCase{16, 8, 64}, GeometryCase{1, 16, 16},
                                           GeometryCase{6, 16, 48}));

struct ProfileCase {
    const char* what;
    std::vector<std::uint8_t> icc;
    bool canUse;
    // The expected numbers are kept as text because they are compared directly with the report's
    // values.
    const char* iccSize;
    const char* profileCount;
    const char* bytes;
};

TEST(Channel, TheProfileTravelsWhenTheHostOffersOne) {
    // The profile channel is larger than the profile: 105 for 5 bytes, and 16 when nothing is
    // sent. The second case has profile bytes but a host that says they are not usable, so none
    // may travel. The stub writes "-" for no bytes.
    const ProfileCase cases[] = {
        {"profile", {1, 2, 3, 0xfe, 0xff}, true, "5", "105", "010203feff"},
        {"profiles not usable", {1, 2, 3}, false, "0", "16", "-"},
        {"no profile", {}, true, "0", "16", "-"},
    };
    for (const ProfileCase& c : cases) {
        // Cancelling is enough here, because the report is written before the mode acts and only
        // what was sent is checked.
        StubEditor stub("cancel");
        HostOptions options;
        options.canUseICCProfiles = c.canUse;
        PluginRun run(testImage(4, 2, 8, c.icc), options);
        run.run();
        const Report r = stub.report().value();
        EXPECT_EQ(r.at("iccSize"), c.iccSize) << c.what;
        EXPECT_EQ(r.at("profileCount"), c.profileCount) << c.what;
        EXPECT_EQ(r.at("profile"), c.bytes) << c.what;
        // The plug-in must have released its lock on the profile handle by the end of the run,
        // also in the cases where no profile was sent.
        EXPECT_FALSE(run.host->isLocked(run.host->record().iCCprofileData)) << c.what;
    }
}

TEST(Channel, ThePlaySettingDecidesWhetherTheEditorShowsItsWindow) {
    const std::pair<std::int16_t, const char*> cases[] = {
        {plugInDialogDisplay, "1"}, {plugInDialogDontDisplay, "0"}, {plugInDialogSilent, "0"}};
    for (const auto& [playInfo, showUI] : cases) {
        StubEditor stub("cancel");
        HostOptions options;
        options.playInfo = playInfo;
        PluginRun run(testImage(4, 2, 8), options);
        // A recorded step is needed for the play setting to count; without one the window is shown
        // whatever the setting.
        run.host->setDescriptorText("omd_ long 1\n");
        run.run();
        EXPECT_EQ(stub.report().value().at("showUI"), showUI) << "play setting " << playInfo;
    }
}

TEST(Channel, OnlyTheFilterRectangleIsSentAndWrittenBack) {
    for (bool bigDocument : {true, false}) {
        StubEditor stub("apply");
        HostOptions options;
        options.bigDocument = bigDocument;
        // The right and bottom edges are exclusive, so this is 6 - 2 = 4 pixels wide and 4 - 1 = 3
        // high, inside a 9 by 6 image.
        options.filterRect = VRect{1, 2, 4, 6};  // top, left, bottom, right
        PluginRun run(testImage(9, 6, 16), options);
        const standin::HostImage before = run.host->image();
        ASSERT_EQ(run.run(), 0);
        EXPECT_EQ(stub.report().value().at("width"), "4");
        // Inverts everything; the loop then picks the inverted picture inside the rectangle and
        // the original outside, so a write that strays by one pixel is caught.
        const std::vector<std::uint8_t> all = inverted(before);
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x) {
                const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
                // A pixel is three 16-bit samples, or 6 bytes: the rectangle's first pixel, x 2
                // and y 1, starts at (1 * 9 + 2) * 6 = 66.
                const std::size_t at = static_cast<std::size_t>((y * before.width + x) * 6);
                const auto& expected = inside ? all : before.pixels;
                EXPECT_TRUE(std::equal(expected.begin() + at, expected.begin() + at + 6,
                                       run.host->image().pixels.begin() + at))
                    << x << "," << y << (bigDocument ? " (32-bit rectangles)" : " (16-bit rectangles)");
            }
    }
}

// ---- the wait ----------------------------------------------------------------------

TEST(Watchdog, EndsSoonAfterAHangingEditorIsKilled) {
    StubEditor stub("hang");
    PluginRun run(testImage(4, 2, 8));
    Clock::time_point killed{};
    // The run blocks this thread until the editor ends, so the kill has to come from another one.
    std::thread killer([&] {
        std::optional<Report> report;
        // Polls for up to about 10 seconds. The stub writes its report before it hangs, so the
        // report both proves the editor is up and supplies its process id.
        for (int i = 0; i < 1000 && !(report = stub.report()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!report) return;
        // Leaves time for the plug-in to settle into its wait, so that the wait itself is tested
        // and not the launch.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Stamped before the signal is sent, so the measured time includes its delivery and cannot
        // come out too short.
        killed = Clock::now();
        ::kill(std::stoi(report->at("pid")), SIGKILL);
    });
    const std::int16_t result = run.run();
    // Taken before the join, so that waiting for the helper thread does not count as latency.
    const Clock::time_point returned = Clock::now();
    // The join must come before killed is read, since the other thread writes it. It must also be
    // reached on every path, because destroying a joinable thread ends the program; checks placed
    // above it should not be ASSERTs.
    killer.join();
    EXPECT_EQ(result, userCanceledErr);
    EXPECT_EQ(run.alerts.shown, std::vector<std::string>{failure(qvplugin::kReportError)});
    EXPECT_TRUE(run.pixelsUntouched());
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(returned - killed);
    std::printf("the watchdog noticed the editor's end after %lld ms\n", static_cast<long long>(latency.count()));
    // The tick is 0.1 s; the bound is loose so a busy machine does not fail
    // it, and still catches a wait that does not watch the process.
    EXPECT_LT(latency.count(), 1000);
    EXPECT_TRUE(noChildLeft());
}

TEST(Watchdog, AnEditorThatStaysAfterReportingIsEndedAndReaped) {
    // This stub publishes its result and then pauses for good, so run() can return with no child
    // left only if the plug-in ends the process itself.
    StubEditor stub("stay");
    PluginRun run(testImage(4, 2, 8));
    const standin::HostImage before = run.host->image();
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.host->image().pixels, inverted(before));
    EXPECT_TRUE(noChildLeft());
}

TEST(Watchdog, AHostThatIgnoresSigchldStillGetsAGoodRun) {
    // With SIGCHLD ignored, the kernel reaps children by itself and waitpid finds none, so the
    // exit status is lost. A good run must then rest on the status published in the channel.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previous);
    // "apply" exits at once and "linger" 0.3 s after publishing, so the child may be gone, or
    // still be running, when the plug-in looks for it. The loop uses only EXPECTs, so the old
    // signal handling is put back even after a failed check.
    for (const char* mode : {"apply", "linger"}) {
        StubEditor stub(mode);
        PluginRun run(testImage(5, 4, 8));
        const standin::HostImage before = run.host->image();
        EXPECT_EQ(run.run(), 0) << mode;
        EXPECT_EQ(run.host->image().pixels, inverted(before)) << mode;
        EXPECT_TRUE(run.alerts.shown.empty()) << mode;
    }
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(noChildLeft());
}

// ---- bad input -------------------------------------------------------------------

struct BadInputCase {
    const char* what;
    std::int16_t result;
    // The alerts in the order they must appear; an empty list means that none may be shown.
    std::vector<std::string> alerts;
};

// The result is an argument, so the run has finished before this body looks at the alerts, the
// pixels and the report.
void expectRefused(PluginRun& run, const StubEditor& stub, std::int16_t result, const BadInputCase& c) {
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(run.alerts.shown, c.alerts) << c.what;
    EXPECT_TRUE(run.pixelsUntouched()) << c.what;
    EXPECT_FALSE(stub.report()) << c.what << ": no editor was started";
    EXPECT_TRUE(noChildLeft()) << c.what;
}

TEST(BadInput, AnEmptyAreaIsRefusedWithAnAlert) {
    // Covers no height, no width, and edges the wrong way round. The last one measures -2 by -2,
    // whose product is a positive 4, so a check of the area alone would let it through.
    for (const VRect rect : {VRect{0, 0, 0, 5}, VRect{0, 0, 4, 0}, VRect{3, 3, 1, 1}}) {
        StubEditor stub("apply");
        HostOptions options;
        options.filterRect = rect;
        PluginRun run(testImage(6, 4, 8), options);
        expectRefused(run, stub, run.run(),
                      {"empty area", userCanceledErr, {failure("Error: the area to filter is empty.")}});
    }
}

TEST(BadInput, AnAreaWhoseRowsDoNotFitTheChannelFailsCleanly) {
    // 2^31 - 1 pixels of 6 bytes: a row no 32-bit row step can hold.
    StubEditor stub("apply");
    HostOptions options;
    // Each row would need 2147483647 * 6 = 12884901882 bytes. Only the rectangle is huge; the test
    // image stays 6 by 4.
    options.filterRect = VRect{0, 0, 2, INT32_MAX};
    PluginRun run(testImage(6, 4, 16), options);
    // Two alerts are expected in this order: the specific cause first, then the general request to
    // report.
    expectRefused(run, stub, run.run(),
                  {"huge rows",
                   userCanceledErr,
                   {failure("Error: cannot create rgbShMem."), failure(qvplugin::kReportError)}});
}

TEST(BadInput, AModeOtherThanRgbIsRefusedWithTheModeError) {
    // Only the mode the host announces changes; the image is still 8-bit RGB, so the refusal has
    // to come from the mode. No alert is shown, as the result code carries the reason.
    for (std::int16_t mode : {plugInModeGrayScale, plugInModeCMYKColor, plugInModeLabColor, plugInModeGray16}) {
        StubEditor stub("apply");
        HostOptions options;
        options.imageMode = mode;
        PluginRun run(testImage(6, 4, 8), options);
        expectRefused(run, stub, run.run(), {"mode", filterBadMode, {}});
    }
}

TEST(BadInput, BitmapModeIsTreatedAsEightBitRgb) {
    StubEditor stub("apply");
    HostOptions options;
    options.imageMode = plugInModeBitmap;
    PluginRun run(testImage(6, 4, 8), options);
    const standin::HostImage before = run.host->image();
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.host->image().pixels, inverted(before));
}

TEST(BadInput, AStartWithoutItsParametersIsABadParameter) {
    StubEditor stub("apply");
    PluginRun run(testImage(6, 4, 8));
    // The handle is removed after the constructor has filled it, and Start is called alone, so no
    // earlier step of a full run comes between.
    run.host->record().parameters = nullptr;
    expectRefused(run, stub, run.host->call(filterSelectorStart),
                  {"missing handle", filterBadParameters,
                   {failure("Error: the host did not pass the filter's parameters.")}});
}

TEST(BadInput, AnEditorThatIsNotInstalledCannotBeLaunched) {
    // Created before the override is set, so the path below is the one in force when the run
    // starts. The stub still serves to show that no report was written.
    StubEditor stub("apply");
    ::setenv(qvplugin::kEditorOverrideVariable, "/nonexistent/quorveltessora3", 1);
    PluginRun run(testImage(6, 4, 16));
    expectRefused(run, stub, run.run(),
                  {"no editor",
                   userCanceledErr,
                   {failure("Error: launch plug-in failure."), failure(qvplugin::kReportError)}});
    // A failed launch must also leave nothing behind for the host to complain about at the end of
    // its session.
    EXPECT_TRUE(run.host->endSession().empty());
}

TEST(BadInput, TheEditorPathComesFromTheBuildUnlessOverridden) {
    ::unsetenv(qvplugin::kEditorOverrideVariable);
    EXPECT_EQ(qvplugin::editorPath(), TESSORA_EDITOR_PATH);
    ::setenv(qvplugin::kEditorOverrideVariable, "", 1);
    EXPECT_EQ(qvplugin::editorPath(), TESSORA_EDITOR_PATH) << "an empty override counts as none";
    ::setenv(qvplugin::kEditorOverrideVariable, "/opt/editor", 1);
    // The override is returned as given; the test creates no such file, so the path is not checked
    // for existence here.
    EXPECT_EQ(qvplugin::editorPath(), "/opt/editor");
    ::unsetenv(qvplugin::kEditorOverrideVariable);
}

TEST(BadInput, TheEditorGetsTheHostsEnvironmentWithThisRunsChannel) {
    ::setenv(qvipc::kChannelIdVariable, "stale", 1);
    ::setenv("TESSORA_HOST_TEST_VALUE", "kept", 1);
    // The list holds its own strings, so the variables can be removed right away, before any
    // check.
    const std::vector<std::string> env = qvplugin::editorEnvironment("abc123");
    ::unsetenv(qvipc::kChannelIdVariable);
    ::unsetenv("TESSORA_HOST_TEST_VALUE");
    // Exactly one entry is wanted: with two for the same name, the editor could pick up the stale
    // id, depending on which its lookup finds first.
    EXPECT_EQ(std::count(env.begin(), env.end(), std::string(qvipc::kChannelIdVariable) + "=abc123"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), std::string(qvipc::kChannelIdVariable) + "=stale"), 0);
    EXPECT_EQ(std::count(env.begin(), env.end(), std::string("TESSORA_HOST_TEST_VALUE=kept")), 1);
}

}  // namespace
