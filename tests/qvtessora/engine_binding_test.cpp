// Binding the engine by name, the failures that end the editor with error
// 2000, the profiles handed to the display conversion, and the callbacks.
#include <QCoreApplication>
#include <QWidget>

#include "support.h"

namespace {

// Builds a binding only to see how it fails: a thrown C string comes back as the result, and a
// binding that succeeds gives an empty string. An exception of another type is not caught here and
// fails the calling test.
QString thrownText(const QStringList& candidates) {
    try {
        QvImProc binding(candidates);
    } catch (const char* text) {
        return QString::fromUtf8(text);
    }
    return QString();
}

TEST(EngineBinding, LoadsTheFirstCandidateThatLoadsByBaseName) {
    // The first candidate lies in a folder that does not exist, so the binding has to go on to the
    // second. The candidates are base names, and the file reported for the second carries the
    // "lib" prefix and the ".so" suffix.
    QvImProc binding({QStringLiteral("/nonexistent/folder/qvitessora30"), fakeEngineDir() + "/qvitessora30"});
    EXPECT_EQ(binding.libraryFile(), fakeEngineDir() + "/libqvitessora30.so");
    EXPECT_NE(binding.tessoraFn(), nullptr);
}

TEST(EngineBinding, TheEditorsOwnFolderComesBeforeTheSystemSearchPath) {
    // The order is part of the check: the bare name, which leaves the search to the system's
    // loader, may only come last.
    EXPECT_EQ(engineCandidates(), (QStringList{QCoreApplication::applicationDirPath() + "/qvitessora30",
                                               QStringLiteral("qvitessora30")}));
}

TEST(EngineBinding, EachMissingPieceHasItsText) {
    // The first two cases fail to load, once by path and once by bare name. The other two load but
    // lack entry points. With both missing the text names qvTessoraRGB2, so that is the failure
    // reported ahead of the missing conversion.
    const struct {
        QString candidate;
        const char* text;
    } cases[] = {
        {QStringLiteral("/nonexistent/folder/qvitessora30"), "cannot load image processing engine"},
        {QStringLiteral("qvitessora30_not_installed"), "cannot load image processing engine"},
        {fakeEngineDir("/without_conversion") + "/qvitessora30", "Failed to get PSImageICC2QImage function!"},
        {fakeEngineDir("/without_either") + "/qvitessora30", "Failed to get qvTessoraRGB2 function!"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrownText({c.candidate}), QString::fromLatin1(c.text)) << c.candidate;
}

TEST(EngineBinding, AMissingEngineIsReportedAsError2000) {
    TraceScope trace;
    // Here the failure must not escape as an exception: bindEngine returns null and reports
    // exactly one error, whose informative part starts with the thrown text.
    EXPECT_EQ(bindEngine({QStringLiteral("/nonexistent/folder/qvitessora30")}), nullptr);
    ASSERT_EQ(trace.errors.size(), 1u);
    EXPECT_EQ(trace.errors[0].text, QStringLiteral("Proc Engine Not Found - Error Code: 2000"));
    EXPECT_TRUE(trace.errors[0].informative.startsWith(QStringLiteral("cannot load image processing engine<p>")));
    EXPECT_TRUE(trace.text().contains(QStringLiteral("\nError - Proc Engine Not Found - Error Code: 2000\n")));
}

TEST(EngineBinding, BindingTracesItsBeginAndEnd) {
    TraceScope trace;
    QvImProc* binding = bindEngine({fakeEngineDir() + "/qvitessora30"});
    ASSERT_NE(binding, nullptr);
    // The binding is deleted before the trace is compared as a whole, so its destruction may not
    // add a line either.
    delete binding;
    EXPECT_TRUE(trace.errors.empty());
    EXPECT_EQ(trace.text(), QStringLiteral("VQ-QvImProc() - load library - begin\n"
                                           "VQ-QvImProc() - load library - end\n"));
}

class Conversion : public EditorCoreTest {};

TEST_F(Conversion, TheDocumentProfileIsPassedWithoutCopyAndTheMonitorAsNone) {
    const std::uint8_t profile[12] = {1, 2, 3};
    QWidget window;
    // Two rows of 8 pixels at 4 bytes each, 64 bytes in all, because the fake conversion really
    // fills every row it is given.
    std::uint8_t dst[8 * 2 * 4];
    // The source pointer can be null because the fake copies this record without reading pixels. A
    // stride of 48 is wider than the 24 bytes that 8 RGB pixels need, so a stride recomputed from
    // the width would show.
    const QVPSImage image{QV_LAYOUT_RGB8, nullptr, 48, 8, 2, 1};

    const struct {
        const void* data;
        int length;
        const std::uint8_t* expected;
    } cases[] = {{profile, 12, profile}, {profile, 0, nullptr}, {nullptr, 12, nullptr}, {profile, -5, nullptr}};
    // The profile is handed on only when the pointer is set and the length is positive: a length
    // of 0 or -5 gives a null profile, and so does a null pointer with length 12.
    for (const auto& c : cases) {
        gQvLib_p->setSrcICCData(c.data, c.length);
        EXPECT_EQ(gQvLib_p->PS2QImage(&window, &image, dst, 32, 8, 2, 1.5f), 1);
        // Compares addresses, not contents, which is what proves that no copy was made. The
        // caller's profile must therefore outlive the conversion.
        EXPECT_EQ(engine().profiles.srcProfile, c.expected);
        EXPECT_EQ(engine().profiles.srcSize, c.length) << "the length is kept as given";
        // Without a window system profile the monitor counts as sRGB.
        EXPECT_EQ(engine().profiles.monProfile, nullptr);
        EXPECT_EQ(engine().profiles.monSize, 0);
    }
    EXPECT_EQ(engine().image.rowBytes, 48);
    EXPECT_EQ(engine().dst, dst);
    EXPECT_EQ(engine().bytesPerLine, 32);
    EXPECT_EQ(engine().scale, 1.5f);
    EXPECT_EQ(gQvLib_p->monitorSize(), 0);
}

class Callbacks : public EditorCoreTest {};

TEST_F(Callbacks, ProgressAlwaysGoesOnAndPreProgressAsksTheWindow) {
    FakeWindow window;
    EXPECT_EQ(progProc(5, 10000, &window), 1);
    // With the handler replaced by one that does nothing, progProc must still return 1, and the
    // window must still have recorded both calls.
    window.onProgress = [](long, long) {};  // a window whose display is hidden
    EXPECT_EQ(progProc(10000, 10000, &window), 1);
    EXPECT_EQ(window.progress, (std::vector<std::pair<long, long>>{{5, 10000}, {10000, 10000}}));

    // The window's answer has to come back unchanged, 0 as well as 1, unlike progProc, which
    // returns 1 in both calls above.
    window.preAnswer = 0;
    EXPECT_EQ(preProgProc(3, 7, &window), 0);
    window.preAnswer = 1;
    EXPECT_EQ(preProgProc(7, 7, &window), 1);
    ASSERT_EQ(window.preProgress.size(), 2u);
    EXPECT_EQ(window.preProgress[0], std::make_tuple(3L, 7L, true));
}

TEST_F(Callbacks, MemoryComesFromTheHeapAndItsReleaseIsTraced) {
    void* block = memAllocProc(1000, nullptr);
    ASSERT_NE(block, nullptr);
    // Index 999 is the last of the 1000 bytes, so this touches the far end of the block.
    static_cast<char*>(block)[999] = 1;
    memFreeProc(block, nullptr);
    memFreeProc(nullptr, nullptr);
    // The largest 64-bit size cannot be met by any heap, so the failure must arrive as null and
    // not as an exception. It adds no line to the trace compared below, which holds just the two
    // releases, the null one as 0x0.
    EXPECT_EQ(memAllocProc(~0ull, nullptr), nullptr);
    EXPECT_EQ(trace_.text(), QStringLiteral("VQ-memFreeProc, free buffer_p - %1\nVQ-memFreeProc, free buffer_p - 0x0\n")
                                 .arg(QString::asprintf("%p", block)));
}

}  // namespace
