// The stand-in host program with the real plug-in module and the stub
// editor: image files in, image files and recorded steps out.
#include <gtest/gtest.h>

#include "host_support.h"

namespace {

using namespace hosttest;
using plugintest::TempDir;

// Both optionals are empty when the file in question could not be read back, so a test asserts on
// them before looking inside.
struct HostRun {
    ProgramRun program;
    std::optional<standin::HostImage> output;
    std::optional<plugintest::Report> editor;  // the stub editor's report
};

class Host : public ::testing::Test {
protected:
    // Writes image to INPUT, runs the host with args on it, reads OUTPUT.
    HostRun run(const standin::HostImage& image, const std::vector<std::string>& args,
                std::map<std::string, std::string> env, const char* extension = ".tif") {
        // The extension is used for input and output alike, so one run stays within a single image
        // format.
        const std::string input = dir_.file(std::string("input") + extension);
        const std::string output = dir_.file(std::string("output") + extension);
        const std::string report = dir_.file("editor.txt");
        // Tests call run several times in one folder. Deleting the old report and output first
        // means that whatever is read back below was written by this run.
        std::filesystem::remove(report);
        std::filesystem::remove(output);
        EXPECT_TRUE(saveImageFile(input, image));
        // The options of the test go between the plug-in and the two image paths; input and output
        // must stay last and in this order.
        std::vector<std::string> argv{HOST_PROGRAM, "--plugin", PLUGIN_MODULE};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(input);
        argv.push_back(output);
        // emplace keeps an entry that is already there, so a test that names its own editor path
        // overrides the stub. The editor not installed case relies on this.
        env.emplace("TESSORA_TEST_EDITOR", STUB_EDITOR);
        env.emplace("STUB_EDITOR_REPORT", report);
        env.emplace("QVTESSORA_CHANNEL", "");
        HostRun r;
        r.program = runProgram(argv, env, dir_);
        r.output = loadImageFile(output);
        r.editor = plugintest::readReport(report);
        return r;
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    TempDir dir_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Host, AppliesTheEditorsResultAndRecordsItsParameters) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // The profile is seven bytes with a zero in the middle. The stub must report size 7 and
        // the hex text 70726f66000102, which fails if the profile is handled as a zero-terminated
        // string and cut after "prof".
        const standin::HostImage image = plugintest::testImage(13, 9, bits, {'p', 'r', 'o', 'f', 0, 1, 2});
        const std::string recorded = file("step.txt");
        const HostRun r = run(image, {"--record", recorded}, {{"STUB_EDITOR_MODE", "apply"}});
        EXPECT_EQ(r.program.exitCode, 0) << r.program.out << r.program.err;
        EXPECT_TRUE(contains(r.program.out, "result 0\n"));
        EXPECT_TRUE(problems(r.program).empty()) << r.program.out;
        // ASSERT leaves the test here when there is no output, before the optional is dereferenced
        // below.
        ASSERT_TRUE(r.output);
        EXPECT_EQ(r.output->pixels, plugintest::inverted(image));
        EXPECT_EQ(r.output->icc, image.icc) << "the document keeps its profile";
        ASSERT_TRUE(r.editor);
        EXPECT_EQ(r.editor->at("iccSize"), "7");
        EXPECT_EQ(r.editor->at("profile"), "70726f66000102");
        EXPECT_EQ(r.editor->at("showUI"), "1");
        // Nothing was played into this run, so the expected step is the default parameters with
        // the stub's changes applied.
        EXPECT_EQ(fileText(recorded), plugintest::descriptorText(plugintest::stubApplied(kDefaultParams)))
            << "Parameters reset the set; the editor's changes are recorded";
    }
}

TEST_F(Host, PlaysARecordedStepWithoutTheDialog) {
    const std::string step = file("step.txt");
    const std::string again = file("again.txt");
    {
        // The block around this stream closes it, so the whole step is on disk before the host is
        // started.
        std::ofstream out(step);
        out << plugintest::descriptorText(plugintest::sampleParams());
    }
    // Both words must keep the dialog away while the recorded parameters still reach the editor.
    for (const char* dialog : {"no", "silent"}) {
        const HostRun r = run(plugintest::testImage(5, 4, 8), {"--play", step, "--dialog", dialog, "--record", again},
                              {{"STUB_EDITOR_MODE", "apply"}}, ".png");
        EXPECT_EQ(r.program.exitCode, 0) << r.program.out << r.program.err;
        ASSERT_TRUE(r.editor);
        EXPECT_EQ(r.editor->at("showUI"), "0") << dialog;
        // The editor must start from the played parameters, while the step recorded afterwards
        // holds them with the stub's changes.
        EXPECT_EQ(r.editor->at("params"), plugintest::paramsLine(plugintest::sampleParams())) << dialog;
        EXPECT_EQ(fileText(again), plugintest::descriptorText(plugintest::stubApplied(plugintest::sampleParams())));
    }
    // No recorded step: the defaults, and still no dialog when none is wanted.
    const HostRun r = run(plugintest::testImage(5, 4, 8), {"--dialog", "no"}, {{"STUB_EDITOR_MODE", "apply"}});
    EXPECT_EQ(r.program.exitCode, 0) << r.program.out << r.program.err;
    ASSERT_TRUE(r.editor);
    EXPECT_EQ(r.editor->at("showUI"), "0");
    EXPECT_EQ(r.editor->at("params"), plugintest::paramsLine(kDefaultParams));
}

// One way for the filter to end without a result. Host::run adds its defaults only where env has
// no entry, so a case can replace the editor path or the stub's mode.
struct RefusalCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Kept as text because it is looked for in the printed "result" line.
    const char* result;
    std::vector<const char*> messages;  // on the standard error stream
    // Judged by whether the stub left a report, so it is true for the crash and cancel cases,
    // where the editor did start.
    bool editorStarted;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the name of the case
// instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusal : public Host, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsWithTheErrorAClearMessageAndTheImageUnchanged) {
    const RefusalCase& c = GetParam();
    const standin::HostImage image = plugintest::testImage(11, 7, 16);
    std::map<std::string, std::string> env = c.env;
    // This does not replace a mode that the case has set, so crash and cancel stay in force and
    // the other cases get apply.
    env.emplace("STUB_EDITOR_MODE", "apply");
    const HostRun r = run(image, c.args, env);
    EXPECT_EQ(r.program.exitCode, 1) << r.program.out << r.program.err;
    // The newline is part of the text sought, so "-128" does not match a longer number that begins
    // with the same digits.
    EXPECT_TRUE(contains(r.program.out, std::string("result ") + c.result + "\n")) << r.program.out;
    for (const char* message : c.messages) EXPECT_TRUE(contains(r.program.err, message)) << r.program.err;
    EXPECT_TRUE(problems(r.program).empty()) << r.program.out;
    ASSERT_TRUE(r.output);
    // The host writes an output even after a refusal, and its pixels must be those of the input.
    EXPECT_EQ(r.output->pixels, image.pixels);
    EXPECT_EQ(r.editor.has_value(), c.editorStarted);
}

// Rectangles are left, top, right, bottom, so "3,3,3,6" has width 3 - 3 = 0. Result -128 is shared
// by the empty area, a missing editor, a crash and a cancel; the messages and the editorStarted
// flag tell these apart.
INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusal,
    ::testing::Values(
        RefusalCase{"empty area", {"--rect", "3,3,3,6"}, {}, "-128",
                    {"alert: Cannot Proceed: Error: the area to filter is empty.", "cancelled"}, false},
        RefusalCase{"grey mode", {"--mode", "1"}, {}, "-30101",
                    {"the filter does not work on images of this mode"}, false},
        RefusalCase{"editor not installed", {}, {{"TESSORA_TEST_EDITOR", "/nonexistent/quorveltessora3"}}, "-128",
                    {"alert: Cannot Proceed: Error: launch plug-in failure.",
                     "alert: Cannot Proceed: Error: please report this error to Quorvel Works."},
                    false},
        RefusalCase{"plug-in's own alerts", {"--plain-alerts"}, {{"TESSORA_TEST_EDITOR", "/nonexistent/editor"}},
                    "-128", {"Quorvel Tessora 3 Filter - Cannot Proceed: Error: launch plug-in failure."}, false},
        RefusalCase{"editor crashed", {}, {{"STUB_EDITOR_MODE", "crash"}}, "-128",
                    {"alert: Cannot Proceed: Error: please report this error to Quorvel Works."}, true},
        RefusalCase{"editor cancelled", {}, {{"STUB_EDITOR_MODE", "cancel"}}, "-128", {"cancelled"}, true}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique within the suite. "plug-in's own alerts" becomes "plug_in_s_own_alerts".
        std::string name = info.param.what;
        // The cast matters because isalnum is undefined for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(Host, WorksWithSixteenBitRectanglesAndWhenSigchldIsIgnored) {
    for (const char* option : {"--no-big-document", "--ignore-sigchld"}) {
        const standin::HostImage image = plugintest::testImage(6, 5, 8);
        const HostRun r = run(image, {option, "--rect", "1,1,5,4"}, {{"STUB_EDITOR_MODE", "linger"}});
        EXPECT_EQ(r.program.exitCode, 0) << option << ": " << r.program.out << r.program.err;
        ASSERT_TRUE(r.output);
        ASSERT_TRUE(r.editor);
        // The rectangle 1,1,5,4 gives 5 - 1 = 4 columns and 4 - 1 = 3 rows, so the editor sees the
        // selected area and not the whole 6 by 5 image.
        EXPECT_EQ(r.editor->at("width"), "4") << option;
        EXPECT_EQ(r.editor->at("height"), "3") << option;
        const std::vector<std::uint8_t> all = plugintest::inverted(image);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // Right and bottom are exclusive: columns 1 to 4 and rows 1 to 3 are filtered.
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
                // Index of the first sample of the pixel in packed RGB rows of 6 pixels; x = 2, y
                // = 1 gives (6 + 2) * 3 = 24.
                const std::size_t at = static_cast<std::size_t>((y * 6 + x) * 3);
                // Inside the rectangle the sample must be inverted, outside it must equal the
                // input.
                EXPECT_EQ(r.output->pixels[at], (inside ? all : image.pixels)[at]) << option << " " << x << "," << y;
            }
    }
}

TEST_F(Host, AboutOpensTheAddressOfTheButtonChosen) {
    // A null text stands for a button that must open nothing; the others expect the complete
    // browse line with its newline.
    const std::pair<const char*, const char*> cases[] = {
        {"0", nullptr}, {"1", "browse " TESSORA_HOST_VENDOR_WEB "\n"}, {"2", "browse " TESSORA_MAKER_WEB "\n"}};
    for (const auto& [button, browse] : cases) {
        const ProgramRun r =
            runProgram({HOST_PROGRAM, "--plugin", PLUGIN_MODULE, "--about", button}, {}, dir_, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "alert: About Quorvel Tessora: Quorvel Tessora 3 - ")) << r.err;
        if (browse) {
            EXPECT_TRUE(contains(r.out, browse)) << r.out;
        } else {
            EXPECT_FALSE(contains(r.out, "browse")) << r.out;
        }
    }
}

TEST_F(Host, AMissingPlugInOrImageIsAUsageError) {
    const ProgramRun noModule =
        runProgram({HOST_PROGRAM, "--plugin", file("none.so"), file("a.png"), file("b.png")}, {}, dir_);
    // Exit code 2 marks a command that could not be started at all, as against 1 for a filter that
    // ran and refused.
    EXPECT_EQ(noModule.exitCode, 2);
    EXPECT_TRUE(contains(noModule.err, "cannot load the plug-in")) << noModule.err;
    const ProgramRun noImage =
        runProgram({HOST_PROGRAM, "--plugin", PLUGIN_MODULE, file("a.png"), file("b.png")}, {}, dir_);
    EXPECT_EQ(noImage.exitCode, 2);
    // An unreadable input must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(file("b.png")));
}

}  // namespace
