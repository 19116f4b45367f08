// The editor's start-up end to end: the editor runs as its own process (the
// test driver: the program's start-up with OK or Cancel pressed once its
// event loop runs) on the fake engine, in stand-alone mode with the stand-in
// image library and in channel mode with this test playing the plug-in.
// Error boxes go to the standard error stream on the offscreen platform.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>

#include "../qt_print.h"
#include "../support/memory_fixed.h"
#include "fake_imageio.h"
#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"

namespace {

// The two negative defaults of a run lie outside the 0 to 255 of a normal exit: -100 stays when
// the editor did not end in time, and run() sets -99 when it crashed. A test that expects 0, 254
// or 255 therefore fails on both.
struct EditorRun {
    int exitCode = -100;
    QString errors;
};

// The variant is appended as it stands, so it has to bring its own slash: "/without_either" names
// a sibling folder, "" the root itself. fakeImageIO below adds the slash instead and takes a bare
// folder name.
QString fakeEngine(const char* variant = "") {
    return QStringLiteral(FAKE_ENGINE_ROOT) + QLatin1String(variant) + QStringLiteral("/qvitessora30");
}
QString fakeImageIO(const char* variant) {
    return QStringLiteral(FAKE_IMAGEIO_ROOT) + QLatin1Char('/') + QLatin1String(variant) + QStringLiteral("/qvImageIO");
}

// Holds the environment for editor runs. Settings last from one run() to the next on the same
// object, and so does the temporary folder for configuration and presets, which keeps the user's
// own settings out of the tests.
class EditorProcess {
public:
    EditorProcess() {
        env_ = QProcessEnvironment::systemEnvironment();
        // These may be set in the shell that starts the tests and would otherwise be inherited by
        // the editor.
        env_.remove(QStringLiteral("QVTESSORA_CHANNEL"));
        env_.remove(QStringLiteral("FAKE_ENGINE_RESULT"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env_.insert(QStringLiteral("XDG_DATA_HOME"), config_.path());  // the preset folder
        env_.insert(QStringLiteral("TESSORA_TEST_ENGINE"), fakeEngine());
        env_.insert(QStringLiteral("TESSORA_TEST_IMAGEIO"), fakeImageIO("plain"));
    }
    void set(const char* name, const QString& value) { env_.insert(QLatin1String(name), value); }
    void unset(const char* name) { env_.remove(QLatin1String(name)); }

    // Blocks until the editor has ended, for at most 60 seconds, so the caller can read the image
    // file or the shared segments right after it without a race.
    EditorRun run(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.start(QStringLiteral(EDITOR_DRIVER), args);
        EditorRun result;
        // waitForFinished also returns false when the driver could not be started, so a wrong
        // EDITOR_DRIVER path gives this same text and the exit code -100.
        if (!process.waitForFinished(60000)) {
            process.kill();
            // The second wait lets the killed process go before the QProcess is destroyed.
            process.waitForFinished();
            result.errors = QStringLiteral("the editor did not end");
            return result;
        }
        // exitCode() has a meaning only after a normal exit, hence the separate value for a crash.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99;
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private:
    QTemporaryDir config_;
    QProcessEnvironment env_;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> fileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the former content. The stream closes on return, so the bytes are handed to the system
// before an editor is started on the file.
void writeBytes(const QString& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// bits has to be 8 or 16, since bits / 8 is the size of a sample. The 37 x 23 pixels give 2553
// bytes at 8 bits and 5106 at 16. The bytes run 3, 10, 17 and so on, and as 7 and 256 share no
// factor the pattern repeats only after 256 bytes, which makes shifted or swapped data show.
TestImageFile testImage(int bits) {
    TestImageFile image;
    image.width = 37;
    image.height = 23;
    image.bits = bits;
    image.icc = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    image.rows.resize(static_cast<std::size_t>(image.width) * image.height * 3 * (bits / 8));
    for (std::size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The odd bytes are the high ones of little-endian samples, and clearing their top bit keeps a
    // sample at 32767 or less. Byte 19, for example, is 19 * 7 + 3 = 136 and becomes 8.
    if (bits == 16)  // keep samples on the host's 0..32768 scale
        for (std::size_t i = 1; i < image.rows.size(); i += 2) image.rows[i] &= 0x7f;
    return image;
}

// ---- stand-alone mode -----------------------------------------------------------

enum class FileAfter { Unchanged, Processed };

// One row of the table below. The rows are filled by position, so a row that sets a late member
// has to spell out those before it, as the one with little memory does with "" and nullptr.
struct StandAloneCase {
    const char* what;
    const char* imageIO;        // variant folder of the stand-in
    const char* action;         // "ok", "cancel"
    int exitCode;               // as the shell sees it: -1 is 255, -2 is 254
    const char* errorText;      // expected on the standard error stream; "" for none
    FileAfter file;
    const char* engine = "";    // variant folder of the fake engine
    // Null leaves FAKE_ENGINE_RESULT unset, as the EditorProcess constructor left it.
    const char* engineResult = nullptr;
    // Given as text because it travels in an environment variable. The row with the image too
    // large to edit runs on this default and expects "8.0 GB are available", so the two have to
    // change together.
    const char* availableMemory = kTestAvailableMemory;
};

class StandAlone : public ::testing::TestWithParam<StandAloneCase> {};

// Runs a row once per sample depth, each time on a newly written file in its own folder, then
// judges exit code, error text and file content in that order.
TEST_P(StandAlone, EndsAsExpectedAndLeavesTheFileRight) {
    const StandAloneCase& c = GetParam();
    for (int bits : {8, 16}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.tfi"));
        const TestImageFile original = testImage(bits);
        writeBytes(path, encodeTestImage(original));
        // Read back from the disk, so that the later comparison is between two states of the same
        // file.
        const std::vector<std::uint8_t> before = fileBytes(path);

        EditorProcess editor;
        editor.set("TESSORA_TEST_IMAGEIO", fakeImageIO(c.imageIO));
        editor.set("TESSORA_TEST_ENGINE", fakeEngine(c.engine));
        editor.set("TESSORA_TEST_ACTION", QLatin1String(c.action));
        if (c.engineResult) editor.set("FAKE_ENGINE_RESULT", QLatin1String(c.engineResult));
        editor.set("TESSORA_TEST_AVAILABLE_MEMORY", QLatin1String(c.availableMemory));
        const EditorRun run = editor.run({path});

        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << " (" << bits << " bits): " << run.errors;
        // The text may stand anywhere in the output. A row with "" makes no claim about the error
        // stream.
        if (*c.errorText) {
            EXPECT_TRUE(run.errors.contains(QLatin1String(c.errorText))) << c.what << ": " << run.errors;
        }
        const std::vector<std::uint8_t> after = fileBytes(path);
        // A failed or cancelled run has to leave the file identical byte for byte; there is no
        // result to decode, so the loop goes on to the next depth.
        if (c.file == FileAfter::Unchanged) {
            EXPECT_EQ(after, before) << c.what;
            continue;
        }
        TestImageFile saved;
        ASSERT_TRUE(decodeTestImage(after, saved)) << c.what;
        EXPECT_EQ(saved.bits, bits);
        EXPECT_EQ(saved.icc, original.icc) << "the profile is kept";
        // Has to stop the test on a mismatch, because the loop below indexes both images by the
        // size of the saved one.
        ASSERT_EQ(saved.rows.size(), original.rows.size());
        std::size_t wrong = 0;
        // Works on bytes at both depths: 3 has to come back as 252, 10 as 245. Counting the misses
        // gives one failure message instead of thousands.
        for (std::size_t i = 0; i < saved.rows.size(); ++i) wrong += saved.rows[i] != 255 - original.rows[i];
        EXPECT_EQ(wrong, 0u) << c.what << ": the file holds the engine's result (the fake inverts every byte)";
    }
}

// The rows whose saver fails or throws matter most for the file: the engine's result must not
// reach it in part. The first string of a row becomes the test's name, so it has to be unique.
INSTANTIATE_TEST_SUITE_P(
    Editor, StandAlone,
    ::testing::Values(
        StandAloneCase{"OK", "plain", "ok", 0, "", FileAfter::Processed},
        StandAloneCase{"OK with little memory", "plain", "ok", 0, "", FileAfter::Processed, "", nullptr, "16000000"},
        StandAloneCase{"Cancel", "plain", "cancel", 0, "", FileAfter::Unchanged},
        StandAloneCase{"loader fails", "load_fails", "ok", 255, "Cannot Load Image - Error Code: 2003",
                       FileAfter::Unchanged},
        StandAloneCase{"loader throws", "load_throws", "ok", 255, "the test loader refuses", FileAfter::Unchanged},
        StandAloneCase{"image too large to edit", "load_huge", "ok", 255,
                       "Not enough memory for the image - Error Code: 102\nThe image of 200000 x 200000 pixels needs "
                       "751.7 GB of memory to be edited, and 8.0 GB are available.",
                       FileAfter::Unchanged},
        StandAloneCase{"saver throws", "save_throws", "ok", 255, "Cannot Save Image - Error Code: 2004",
                       FileAfter::Unchanged},
        StandAloneCase{"saver fails", "save_fails", "ok", 255, "Cannot Save Image - Error Code: 2004",
                       FileAfter::Unchanged},
        StandAloneCase{"no saver", "without_save", "ok", 255, "Image IO module loading failed - Error Code: 2001",
                       FileAfter::Unchanged},
        StandAloneCase{"no image library", "missing", "ok", 255, "Library Not Loaded - Error Code: 2002",
                       FileAfter::Unchanged},
        StandAloneCase{"no engine", "plain", "ok", 254, "Proc Engine Not Found - Error Code: 2000",
                       FileAfter::Unchanged, "/without_either"},
        StandAloneCase{"preview fails", "plain", "ok", 255, "Proc Engine Error - Error Code: 997",
                       FileAfter::Unchanged, "", "-3"}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores here, so "OK with little memory"
        // becomes OK_with_little_memory. Two texts that differ only in punctuation would collide.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// With two arguments the first must not be taken for the image; the run succeeds only if the path
// behind it is opened.
TEST(StandAloneArguments, TheSecondArgumentOrTheOnlyOneIsThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.tfi"));
    const TestImageFile original = testImage(8);
    for (const QStringList& args : {QStringList{path}, QStringList{QStringLiteral("-psn_0_1"), path}}) {
        // Written anew in each round, since the run before has inverted the file: a second
        // inversion would turn 252 back into 3 and fail the check below.
        writeBytes(path, encodeTestImage(original));
        EditorProcess editor;
        editor.set("TESSORA_TEST_ACTION", QStringLiteral("ok"));
        const EditorRun run = editor.run(args);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        TestImageFile saved;
        ASSERT_TRUE(decodeTestImage(fileBytes(path), saved));
        // One byte is enough to show that this file was processed, 3 having become 252; the table
        // test compares whole images.
        EXPECT_EQ(saved.rows[0], 255 - original.rows[0]) << args.size() << " arguments";
    }
}

// The image library is the "plain" one set by the EditorProcess constructor, so the error 2003
// comes from the file's content and not from a variant made to fail.
TEST(StandAloneArguments, ACorruptFileIsNotLoadedAndStaysAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.tfi"));
    const std::vector<std::uint8_t> garbage{'T', 'F', 'I', '1', 9, 9, 9};
    writeBytes(path, garbage);
    EditorProcess editor;
    editor.set("TESSORA_TEST_ACTION", QStringLiteral("ok"));
    const EditorRun run = editor.run({path});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Cannot Load Image - Error Code: 2003"))) << run.errors;
    EXPECT_EQ(fileBytes(path), garbage);
}

// ---- channel mode ------------------------------------------------------------------------

// This test's side of the channel, as the plug-in makes it.
class PluginSide {
public:
    // Creates the three segments and fills the record and the pixels, so an object has to exist
    // before the editor is started and live until the last check. The pixel segment holds the rows
    // plus kRgbSpareBytes; the product is formed in 64 bits.
    PluginSide(int width, int height, int bytesPerChannel, std::uint8_t showUI)
        : id_(qvipc::newChannelId()),
          rowBytes_(static_cast<int>(qvipc::hostRowBytes(width, 3 * std::max(bytesPerChannel, 1)))),
          param_(qvipc::segmentName(qvipc::kParamChannel, id_).c_str(), 1),
          rgb_(qvipc::segmentName(qvipc::kRgbChannel, id_).c_str(),
               static_cast<std::uint64_t>(rowBytes_) * height + qvipc::kRgbSpareBytes),
          icc_(qvipc::segmentName(qvipc::kIccChannel, id_).c_str(), qvipc::kIccEmptyCount) {
        IPCParams& r = record();
        r.showUI = showUI;
        // The starting value lets a test tell an editor that reported nothing from one that
        // applied, cancelled or failed.
        r.status = qvipc::kStatusPending;
        r.width = width;
        r.height = height;
        r.rowBytes = rowBytes_;
        r.bytesPerChannel = bytesPerChannel;
        r.params = kDefaultParams;
        // paramsUnchanged builds its expected record from the same two values, so a change here
        // has to be made there too.
        r.params.tessoraSize = 0.25;
        r.params.edgeType = 3;
        r.iccSize = 0;
        std::uint8_t* rows = rgb_.getDataPtr();
        // Fills the padding at the row ends as well, so an editor that inverted it would leave 0
        // where 255 was. The loop then writes the samples: byte 5 of row 2 is 5 + 3 * 2 = 11, and
        // the step between rows shows a wrong row offset.
        std::memset(rows, 255, static_cast<std::size_t>(rowBytes_) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3 * bytesPerChannel; ++x)
                rows[y * rowBytes_ + x] = static_cast<std::uint8_t>(x + 3 * y);
        before_.assign(rows, rows + static_cast<std::size_t>(rowBytes_) * height);
    }

    // A reference into the shared segment: a test's edits reach the editor directly, and the
    // editor's answers are read from the same place.
    IPCParams& record() { return *param_.getDataPtr(); }
    const std::string& id() const { return id_; }
    std::uint8_t status() { return qvipc::readStatus(record()); }
    std::string message() { return record().message; }
    // Writes just behind the last counted element, outside the rows, so pixelsUnchanged still
    // holds afterwards.
    void breakGuard() { rgb_.getDataPtr()[rgb_.getCount()] = 0; }
    // Takes its length from the saved copy and not from the record, so it also works after a test
    // has spoilt the record's height or row size. The padding is compared too.
    bool pixelsUnchanged() {
        return std::memcmp(rgb_.getDataPtr(), before_.data(), before_.size()) == 0;
    }
    // Every sample of every row inverted, the padding untouched.
    bool pixelsInverted() {
        // The sizes come from the record here, so this check is for runs whose record still holds
        // the constructor's values; a larger height would read past before_.
        const IPCParams& r = record();
        const std::uint8_t* rows = rgb_.getDataPtr();
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.rowBytes; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * r.rowBytes + x;
                // With 21 pixels of one byte a channel, bytes 0 to 62 of a row are samples and
                // have to be inverted; what follows up to rowBytes is padding and has to be as
                // before.
                const bool sample = x < r.width * 3 * r.bytesPerChannel;
                if (rows[i] != (sample ? 255 - before_[i] : before_[i])) return false;
            }
        return true;
    }

private:
    // Members are initialised in the order of declaration: id_ and rowBytes_ have to stay ahead of
    // the segments, whose names and size are made from them.
    std::string id_;
    int rowBytes_;
    CQVIPC<IPCParams> param_;
    CQVIPC<std::uint8_t> rgb_;
    CQVIPC<std::uint8_t> icc_;
    std::vector<std::uint8_t> before_;
};

// GoogleTest builds a new fixture for each test, so variables set or removed on editor_ last
// through one test and do not reach the next.
class ChannelMode : public ::testing::Test {
protected:
    // The action is set even when empty, so an "ok" from an earlier run in the same test does not
    // linger. No arguments are passed: the channel's id goes in through the environment.
    EditorRun runEditor(PluginSide& plugin, const char* action = "") {
        editor_.set("QVTESSORA_CHANNEL", QString::fromStdString(plugin.id()));
        editor_.set("TESSORA_TEST_ACTION", QLatin1String(action));
        return editor_.run({});
    }
    // Compares the raw bytes of the whole structure, so a field the editor rounded or rewrote is
    // noticed even if no test names it.
    bool paramsUnchanged(PluginSide& plugin) {
        piParam expected = kDefaultParams;
        expected.tessoraSize = 0.25;
        expected.edgeType = 3;
        return std::memcmp(&plugin.record().params, &expected, sizeof expected) == 0;
    }
    EditorProcess editor_;
};

// Covers both showUI values that run without a window. No action is named, so the editor has to
// finish by itself.
TEST_F(ChannelMode, ASilentRunAppliesTheParametersAtOnce) {
    for (std::uint8_t showUI : {0, 2}) {
        for (int bytesPerChannel : {1, 2}) {
            PluginSide plugin(21, 9, bytesPerChannel, showUI);
            const EditorRun run = runEditor(plugin);
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_EQ(plugin.status(), qvipc::kStatusApplied) << int(showUI);
            EXPECT_TRUE(plugin.pixelsInverted()) << int(showUI) << " / " << bytesPerChannel;
            EXPECT_TRUE(paramsUnchanged(plugin)) << "the parameters go back as they came";
        }
    }
}

// Both ways out of the window end with exit code 0; the status in the record is what tells the
// plug-in whether to take the pixels.
TEST_F(ChannelMode, TheWindowRunsUntilOkOrCancel) {
    PluginSide applied(30, 20, 1, 1);
    EditorRun run = runEditor(applied, "ok");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(applied.status(), qvipc::kStatusApplied);
    EXPECT_TRUE(applied.pixelsInverted());

    PluginSide cancelled(30, 20, 1, 1);
    run = runEditor(cancelled, "cancel");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(cancelled.status(), qvipc::kStatusCancelled);
    EXPECT_TRUE(cancelled.pixelsUnchanged());
    EXPECT_TRUE(paramsUnchanged(cancelled));
}

// A failure is reported twice: the plain text goes into the record for the plug-in, the text with
// its code to the error stream.
TEST_F(ChannelMode, FailuresEndWithStatusTwoAndTheirText) {
    // The spoiled sizes contradict the segment. A width of 16 needs 48 bytes a row and the record
    // claims 47; a height of 8 becomes 58 while the segment was sized for 8 rows.
    const struct {
        const char* what;
        std::function<void(PluginSide&)> spoil;
        const char* message;
        const char* errorText;
    } cases[] = {
        {"bytes a channel", [](PluginSide& p) { p.record().bytesPerChannel = 3; }, "Unsupported image type",
         "Unsupported image type - Error Code: 2006"},
        {"guard bytes", [](PluginSide& p) { p.breakGuard(); }, "IPC memory verify fail",
         "IPC Memory Verify Failed - Error Code: 2005"},
        {"rows too short", [](PluginSide& p) { p.record().rowBytes = p.record().width * 3 - 1; },
         qvipc::channelErrorText(CQVIPC_BAD_CONTROL_RECORD), "Error Code: -1007"},
        {"more rows than the segment", [](PluginSide& p) { p.record().height += 50; },
         qvipc::channelErrorText(CQVIPC_BAD_CONTROL_RECORD), "Error Code: -1007"},
    };
    for (const auto& c : cases) {
        PluginSide plugin(16, 8, 1, 0);
        // Has to come after the constructor, which fills in a valid record, and before the editor
        // reads it.
        c.spoil(plugin);
        const EditorRun run = runEditor(plugin);
        EXPECT_EQ(run.exitCode, 255) << c.what << ": " << run.errors;
        EXPECT_EQ(plugin.status(), qvipc::kStatusFailed) << c.what;
        EXPECT_EQ(plugin.message(), c.message) << c.what;
        EXPECT_TRUE(run.errors.contains(QLatin1String(c.errorText))) << c.what << ": " << run.errors;
        EXPECT_TRUE(plugin.pixelsUnchanged()) << c.what;
    }
}

// The engine's failure outweighs the "ok" action: the status is failed, not applied, and the
// record gets the text without the code 997.
TEST_F(ChannelMode, APreviewFailureTravelsBackAsTheMessage) {
    PluginSide plugin(30, 20, 1, 1);
    editor_.set("FAKE_ENGINE_RESULT", QStringLiteral("-3"));
    const EditorRun run = runEditor(plugin, "ok");
    EXPECT_EQ(run.exitCode, 255) << run.errors;
    EXPECT_EQ(plugin.status(), qvipc::kStatusFailed);
    EXPECT_EQ(plugin.message(), "Proc Engine Error");
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Error Code: 997"))) << run.errors;
}

// Covers two ways to lack a channel: the variable is absent, or it names an id for which no
// segments were created.
TEST_F(ChannelMode, WithoutAChannelTheEditorSaysSoAndEnds) {
    editor_.unset("QVTESSORA_CHANNEL");
    const EditorRun run = editor_.run({});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.errors.contains(QLatin1String(qvipc::channelErrorText(CQVIPC_SHM_OPEN_NOT_READY)))) << run.errors;

    editor_.set("QVTESSORA_CHANNEL", QStringLiteral("nobodyhere"));
    EXPECT_EQ(editor_.run({}).exitCode, 255);
}

TEST_F(ChannelMode, WithoutADisplayASilentRunStillWorks) {
    // Removing the offscreen platform alone would not do: Qt could then reach the desktop of
    // whoever runs the tests through DISPLAY or WAYLAND_DISPLAY.
    editor_.unset("QT_QPA_PLATFORM");
    editor_.unset("DISPLAY");
    editor_.unset("WAYLAND_DISPLAY");
    PluginSide silent(12, 6, 1, 0);
    EditorRun run = runEditor(silent);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(silent.status(), qvipc::kStatusApplied);
    EXPECT_TRUE(silent.pixelsInverted());

    // The same surroundings with showUI 1: the editor has to give up with a message in the record,
    // so that the plug-in is not left with a pending status.
    PluginSide interactive(12, 6, 1, 1);
    run = runEditor(interactive);
    EXPECT_EQ(run.exitCode, 255) << "a window nobody can see would wait for ever";
    EXPECT_EQ(interactive.status(), qvipc::kStatusFailed);
    EXPECT_EQ(interactive.message(), "no display for the editor window");

    // No file of this name is written here; the missing display has to be reported rather than a
    // failed load.
    run = editor_.run({QStringLiteral("photo.tfi")});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("no display"))) << run.errors;
}

}  // namespace
