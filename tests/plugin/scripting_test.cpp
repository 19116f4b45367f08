// Scripting parameters: reading a recorded step into the parameters, the
// show flag from the play setting, and writing all twenty keys.
#include "scripting.h"
#include "support.h"

namespace {

using namespace plugintest;
using standin::FilterHost;
using standin::HostOptions;

// A host with both handles made and the sample parameters stored, and the
// plug-in's globals pointed at it with the handles locked.
class ScriptingTest : public ::testing::Test {
protected:
    // Called by each test instead of from SetUp because the host options differ. An ASSERT that
    // fails here leaves only this function, not the test that called it.
    void open(HostOptions options = {}) {
        host_ = std::make_unique<FilterHost>(&qvplugin::pluginMain, testImage(4, 3, 8), options);
        ASSERT_EQ(host_->call(filterSelectorParameters), 0);
        // The values go in before the handles are locked, and the globals must point at the host
        // before LockHandles, which works through them.
        setParams(*host_, sampleParams());
        qvplugin::gFilterRecord = &host_->record();
        qvplugin::gDataHandle = &host_->dataSlot();
        qvplugin::gResult = &result_;
        ASSERT_TRUE(qvplugin::LockHandles());
    }
    void TearDown() override {
        // Unlocking comes first because it needs the globals that are cleared next. The check on
        // host_ covers a test that ended before making a host.
        if (host_) qvplugin::UnlockHandles();
        qvplugin::gFilterRecord = nullptr;
        qvplugin::gDataHandle = nullptr;
        qvplugin::gResult = nullptr;
    }

    std::int16_t read(std::uint8_t& flag) { return qvplugin::ReadScriptParameters(&flag); }
    // Returns a copy, read through the pointer that is valid while the handles are locked.
    piParam params() const { return *qvplugin::gParams; }

    std::unique_ptr<FilterHost> host_;
    std::int16_t result_ = 0;
};

TEST_F(ScriptingTest, KeysInTheDescriptorChangeTheirFieldsOnly) {
    open();
    host_->setDescriptorText("omd_ long 2\nsat_ doub 3.5\n");
    // Kept because reading clears the field in the record; the saved value is then the only way to
    // ask whether the handle was given back.
    const Handle recorded = host_->record().descriptorParameters->descriptor;
    std::uint8_t flag = 1;
    EXPECT_EQ(read(flag), 0);
    piParam expected = sampleParams();
    expected.outputMode = 2;
    expected.saturation = 3.5;
    EXPECT_TRUE(sameParams(params(), expected));
    EXPECT_EQ(host_->record().descriptorParameters->descriptor, nullptr) << "the descriptor is used up";
    EXPECT_FALSE(host_->isLive(recorded)) << "and given back to the host";
}

struct StopCase {
    const char* what;
    const char* descriptor;
    // The cases touch only these three fields. Where a key is not taken, the expected value is the
    // sample one: 1, 1.0 and 3.
    int outputMode;      // expected afterwards
    double saturation;
    int edgeType;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

// ScriptingTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in the Test base a second time.
class ReadingStops : public ScriptingTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ReadingStops, AtTheFirstKeyThatCannotBeTaken) {
    const StopCase& c = GetParam();
    open();
    host_->setDescriptorText(c.descriptor);
    std::uint8_t flag = 1;
    // The return value is not checked; the parameters and the closed descriptor are what count
    // here.
    read(flag);
    piParam expected = sampleParams();
    expected.outputMode = c.outputMode;
    expected.saturation = c.saturation;
    expected.edgeType = c.edgeType;
    EXPECT_TRUE(sameParams(params(), expected)) << c.what;
    EXPECT_TRUE(host_->endSession().empty()) << "the read descriptor is closed";
}

// In the first case "zzzz" ends the reading, so the 6 after it is never taken and the edge type
// stays 3. A float under an integer key stops in the same way, at the very first key. An integer
// under a float key is converted, 2 to 2.0, and reading goes on. The last case shows that keys may
// come in any order.
INSTANTIATE_TEST_SUITE_P(
    Descriptor, ReadingStops,
    ::testing::Values(StopCase{"unknown third key", "omd_ long 2\nsat_ doub 3.5\nzzzz long 1\ndmd_ long 6\n", 2, 3.5, 3},
                      StopCase{"integer key holding a float", "omd_ doub 1.5\nsat_ doub 2\n", 1, 1.0, 3},
                      StopCase{"float key holding an integer", "sat_ long 2\ndmd_ long 6\n", 1, 2.0, 6},
                      StopCase{"every key known", "dmd_ long 6\nomd_ long 0\n", 0, 1.0, 6}));

struct PlayCase {
    const char* what;
    std::int16_t playInfo;
    // An empty string is not the same as null: it is a recorded step without keys, and the play
    // setting still counts for it.
    const char* descriptor;  // null: no recorded step
    std::uint8_t flag;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.what; }

class ShowFlag : public ScriptingTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(ShowFlag, ComesFromThePlaySettingWhenAStepIsPlayed) {
    const PlayCase& c = GetParam();
    HostOptions options;
    options.playInfo = c.playInfo;
    open(options);
    if (c.descriptor) host_->setDescriptorText(c.descriptor);
    // Starts at 1, so a 0 afterwards proves the flag was written. The last case expects it to stay
    // 1, although its setting asks for no dialog.
    std::uint8_t flag = 1;
    EXPECT_EQ(read(flag), 0);
    EXPECT_EQ(flag, c.flag) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Play, ShowFlag,
                         ::testing::Values(PlayCase{"dialog", plugInDialogDisplay, "lb__ doub 0.5\n", 1},
                                           PlayCase{"no dialog", plugInDialogDontDisplay, "lb__ doub 0.5\n", 0},
                                           PlayCase{"silent", plugInDialogSilent, "lb__ doub 0.5\n", 0},
                                           PlayCase{"a step without parameters", plugInDialogSilent, "", 0},
                                           PlayCase{"no recorded step, no dialog wanted", plugInDialogDontDisplay,
                                                    nullptr, 1}));

TEST_F(ScriptingTest, AHostWithoutDescriptorProcsChangesNothing) {
    HostOptions options;
    // Without the procs neither reading nor writing can reach the descriptor, yet both must return
    // 0, so such a host can still run the filter.
    options.descriptorProcs = false;
    options.playInfo = plugInDialogDontDisplay;
    open(options);
    host_->setDescriptorText("omd_ long 2\n");
    std::uint8_t flag = 1;
    EXPECT_EQ(read(flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(sameParams(params(), sampleParams()));
    EXPECT_EQ(qvplugin::WriteScriptParameters(), 0);
    EXPECT_EQ(host_->descriptorText(), "omd_ long 2\n") << "left as it was";
}

TEST_F(ScriptingTest, WritesTheTwentyKeysInTableOrder) {
    open();
    // Gives the write an older descriptor to replace, so that its release can be checked.
    host_->setDescriptorText("omd_ long 0\n");
    const Handle old = host_->record().descriptorParameters->descriptor;
    // Set to a different value first, so that finding "optional" afterwards shows the write stored
    // it.
    host_->record().descriptorParameters->recordInfo = plugInDialogRequired;
    EXPECT_EQ(qvplugin::WriteScriptParameters(), 0);
    EXPECT_FALSE(host_->isLive(old)) << "the old descriptor is given back";
    EXPECT_EQ(host_->record().descriptorParameters->recordInfo, plugInDialogOptional);

    const std::optional<std::string> text = host_->descriptorText();
    ASSERT_TRUE(text);
    const auto items = standin::parseDescriptor(*text);
    ASSERT_TRUE(items);
    const char* keys[] = {"omd_", "scs_", "tssz", "ftbt", "dtk_", "dtbt", "dtlg", "dtsm", "dtth", "lk__",
                          "lb__", "sat_", "stbt", "dmd_", "dinv", "dk__", "dtsr", "dt__", "ds__", "eftn"};
    // The loop indexes up to 19, so a shorter list has to stop the test here.
    ASSERT_EQ(items->size(), 20u);
    const piParam p = sampleParams();
    for (std::size_t i = 0; i < 20; ++i) {
        const standin::DescriptorItem& item = (*items)[i];
        EXPECT_EQ(standin::fourCCText(item.key), keys[i]);
        const qvplugin::ScriptKey& k = qvplugin::kScriptKeys[i];
        if (k.integer) {
            EXPECT_EQ(item.type, static_cast<DescriptorTypeID>(typeInteger)) << keys[i];
            EXPECT_EQ(item.integer, p.*k.integer) << keys[i];
        } else {
            EXPECT_EQ(item.type, static_cast<DescriptorTypeID>(typeFloat)) << keys[i];
            EXPECT_EQ(item.real, p.*k.real) << keys[i];
        }
    }
    // The loop takes its expected values through the same table that did the writing, so swapped
    // contrast and brightness members would pass both it and the read back. These two lines pin
    // the members themselves.
    EXPECT_EQ(qvplugin::kScriptKeys[9].real, &piParam::contrast) << "contrast before brightness";
    EXPECT_EQ(qvplugin::kScriptKeys[10].real, &piParam::brightness);

    // And back: a written step read into fresh defaults gives the same set.
    *qvplugin::gParams = kDefaultParams;
    std::uint8_t flag = 1;
    // The parameters were reset to the defaults just above, so the sample values can only have
    // come from the written descriptor.
    EXPECT_EQ(read(flag), 0);
    EXPECT_TRUE(sameParams(params(), sampleParams()));
    EXPECT_TRUE(host_->endSession().empty());
}

// Stands in for the host's open call; a null token is how it says that no descriptor can be
// written.
PIWriteDescriptor noToken() { return nullptr; }

TEST_F(ScriptingTest, WithoutAWriteTokenTheDescriptorStays) {
    open();
    host_->setDescriptorText("omd_ long 0\n");
    // A copy with one entry replaced, so the host's own table is unchanged. The record points at
    // this local, which must therefore outlive the write below.
    WriteDescriptorProcs refusing = *host_->record().descriptorParameters->writeDescriptorProcs;
    refusing.openWriteDescriptorProc = noToken;
    host_->record().descriptorParameters->writeDescriptorProcs = &refusing;
    EXPECT_EQ(qvplugin::WriteScriptParameters(), descriptorNoWriteTokenErr);
    // The open has to be tried before the old descriptor is given up, or a refusal would lose the
    // recorded step.
    EXPECT_EQ(host_->descriptorText(), "omd_ long 0\n");
}

}  // namespace
