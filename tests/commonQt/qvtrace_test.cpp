// The in-memory trace, its dump, and the error box with its two actions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "commonQt/qvtrace.h"
#include "../qt_print.h"

namespace {

// A file that cannot be opened reads as "<missing>", so a test can tell a dump that was never
// written from one that is empty.
QString readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// Saving has a side effect: a successful dump ends the trace, so a test calls this once, after its
// last put.
QString dump(QvTrace& trace, const QTemporaryDir& dir, const char* name = "dump.txt") {
    const QString path = dir.filePath(QLatin1String(name));
    trace.saveToFile(path);
    return readFile(path);
}

TEST(QvTrace, LinesCarryTheValueAsText) {
    QTemporaryDir dir;
    QvTrace trace;
    trace.put("VQ-Main() Tessora 3 - begin", QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))));
    trace.put("VQ-MyImageData::doProc()", "begin");
    trace.put("VQ-MyImageData::procImData() - end, rc", 1);
    trace.put("VQ-scale", QVariant(2.5));
    trace.put("VQ-name", QStringLiteral("grün"));
    // A made-up address that is never read through. It checks that an unsigned char pointer is
    // traced as an address in hexadecimal, 0x5a5a0, and not followed as if it were a string.
    auto* pixels = reinterpret_cast<unsigned char*>(0x5a5a0);
    trace.put("VQ-Main(), get image from IPC - end", pixels);
    trace.put("VQ-null", static_cast<void*>(nullptr));
    EXPECT_EQ(dump(trace, dir),
              QStringLiteral("VQ-Main() Tessora 3 - begin - 2024-05-06T07:08:09.000\n"
                             "VQ-MyImageData::doProc() - begin\n"
                             "VQ-MyImageData::procImData() - end, rc - 1\n"
                             "VQ-scale - 2.5\n"
                             "VQ-name - grün\n"
                             "VQ-Main(), get image from IPC - end - 0x5a5a0\n"
                             "VQ-null - 0x0\n"));
}

TEST(QvTrace, ADumpEndsTheTrace) {
    QTemporaryDir dir;
    QvTrace trace;
    trace.put("first", 1);
    EXPECT_EQ(dump(trace, dir, "one.txt"), QStringLiteral("first - 1\n"));
    // This put comes after a successful dump and is dropped. The second file must still be
    // created: an absent one would read as "<missing>" and fail the comparison with the empty
    // string.
    trace.put("second", 2);
    EXPECT_EQ(dump(trace, dir, "two.txt"), QString()) << "nothing is kept after a dump";
}

TEST(QvTrace, AnUnwritableDumpIsReportedOnStandardErrorAndKeepsTheTrace) {
    QTemporaryDir dir;
    QvTrace trace;
    trace.put("kept", 1);
    // The parent folders do not exist, so the file cannot be opened for writing.
    const QString bad = dir.filePath(QStringLiteral("no/such/folder/trace.txt"));
    ::testing::internal::CaptureStderr();
    trace.saveToFile(bad);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, which makes this a "starts with" check. The
    // reason after the colon comes from the system and is left open.
    EXPECT_EQ(err.rfind("Could not open " + bad.toStdString() + " for writing: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    // The failed save must not end the trace the way a successful one does: the line is still
    // there for a second try at a good path.
    EXPECT_EQ(dump(trace, dir), QStringLiteral("kept - 1\n"));
}

TEST(QvTrace, ReplacingAnExistingDumpLeavesNoOtherFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvtrace.txt"));
    {
        // The inner scope closes this file, and so flushes it, before the trace replaces it. Its
        // text is longer than the new dump, so writing over it without truncating would leave a
        // visible tail.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer trace\n");
    }
    QvTrace trace;
    trace.put("new", 1);
    trace.saveToFile(path);
    EXPECT_EQ(readFile(path), QStringLiteral("new - 1\n"));
    // One entry means that the dump replaced the old file under the same name and left no second
    // file, such as a temporary one, listed beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(ErrorText, CodeAloneOrAfterTheMessage) {
    EXPECT_EQ(errorText(2000, QStringLiteral("Proc Engine Not Found")),
              QStringLiteral("Proc Engine Not Found - Error Code: 2000"));
    // With a null message the separator goes too, not just the text before it.
    EXPECT_EQ(errorText(5, QString()), QStringLiteral("Error Code: 5"));
    EXPECT_EQ(errorText(-897, QStringLiteral("Proc Engine Error")), QStringLiteral("Proc Engine Error - Error Code: -897"));
}

TEST(KnowledgeBase, TheErrorTextIsPercentEncodedIntoTheQuery) {
    // A page stored in the settings would replace the default one, so the key is removed before
    // the full address is compared.
    QSettings().remove(QLatin1String(kKnowledgeBaseKey));
    EXPECT_EQ(knowledgeBaseSearchUrl(QStringLiteral("Proc Engine Not Found - Error Code: 2000")).toEncoded(),
              QByteArray("https://www.quorvelworks.com/support/kb/index.php"
                         "?View=search&s=1&q=Proc%20Engine%20Not%20Found%20-%20Error%20Code%3A%202000&sb=Go"));
    // Each of these characters would change the query if it went in raw: & would start a second sb
    // parameter, # would cut the rest off as a fragment, and + is commonly read back as a space.
    // They become %26, %23 and %2B, and é becomes its two UTF-8 bytes, %C3%A9.
    const QUrl tricky = knowledgeBaseSearchUrl(QStringLiteral("A&sb=x #1+é"));
    EXPECT_EQ(tricky.query(QUrl::FullyEncoded), QStringLiteral("View=search&s=1&q=A%26sb%3Dx%20%231%2B%C3%A9&sb=Go"));
    EXPECT_TRUE(tricky.fragment().isEmpty());
}

TEST(KnowledgeBase, OnlyASecureConfiguredPageIsUsed) {
    // A setting is taken only if it is https and names a host. The last row has the right scheme
    // but an empty host, so it falls back to the default page like the plain http, script and file
    // rows.
    const struct {
        const char* setting;
        const char* page;
    } cases[] = {
        {"https://kb.example.org/search.php", "https://kb.example.org/search.php"},
        {"http://kb.example.org/search.php", kKnowledgeBaseDefault},
        {"javascript:alert(1)", kKnowledgeBaseDefault},
        {"file:///etc/passwd", kKnowledgeBaseDefault},
        {"https:///nohost", kKnowledgeBaseDefault},
    };
    for (const auto& c : cases) {
        QSettings().setValue(QLatin1String(kKnowledgeBaseKey), QString::fromLatin1(c.setting));
        const QUrl url = knowledgeBaseSearchUrl(QStringLiteral("Error Code: 5"));
        // The query is cut off first, since only the choice of page is in question here.
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString(), QString::fromLatin1(c.page)) << c.setting;
    }
    // Settings outlive the test, so the last row's value is taken out again.
    QSettings().remove(QLatin1String(kKnowledgeBaseKey));
}

// Drives reportError without showing anything: records what the box shows
// and what the user's actions ask for.
struct BoxDriver {
    QString clickText;  // the button to press; empty: close the box
    QString text, informative;
    QStringList buttons;
    QString defaultButton;
    QStringList proposedPaths;
    QString answerPath;
    QList<QUrl> opened;

    // The callbacks capture this driver by address, so it must stay alive and in place for as long
    // as the trace may call them.
    QvTrace::Ui ui() {
        QvTrace::Ui u;
        u.runBox = [this](QMessageBox& box) {
            text = box.text();
            informative = box.informativeText();
            for (QAbstractButton* b : box.buttons()) buttons << b->text();
            if (box.defaultButton()) defaultButton = box.defaultButton()->text();
            // Clicking comes last, after everything has been recorded. With clickText empty no
            // labelled button matches, which stands for closing the box.
            for (QAbstractButton* b : box.buttons())
                if (b->text() == clickText) b->click();
        };
        u.askSavePath = [this](const QString& proposed) {
            proposedPaths << proposed;
            return answerPath;
        };
        u.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        return u;
    }
};

// Compared character by character in two tests, line breaks and spelling included, so it has to
// change together with the text in the box.
const QString kSentence = QStringLiteral(
    "The plug-in has encounterred an error, and it will terminate. \n<p>Please contact our techincal support with "
    "the dumped trace file, or \nSearch Quorvel Knowledge Base for possible solution.");

TEST(ReportError, ShowsTheErrorTextDetailAndButtonsAndTracesTheError) {
    QTemporaryDir dir;
    QvTrace trace;
    BoxDriver driver;
    trace.setUi(driver.ui());
    trace.reportError(2006, QStringLiteral("Unsupported image type"), QStringLiteral("3"));

    EXPECT_EQ(driver.text, QStringLiteral("Unsupported image type - Error Code: 2006"));
    // The detail comes first, then a paragraph mark, then the fixed sentence.
    EXPECT_EQ(driver.informative, QStringLiteral("3<p>") + kSentence);
    EXPECT_EQ(driver.buttons.size(), 3);
    EXPECT_TRUE(driver.buttons.contains(QStringLiteral("Dump Trace")));
    EXPECT_TRUE(driver.buttons.contains(QStringLiteral("Search Knowledge Base")));
    EXPECT_EQ(driver.defaultButton, QStringLiteral("Dump Trace"));
    EXPECT_TRUE(driver.proposedPaths.isEmpty() && driver.opened.isEmpty()) << "closing the box does nothing more";
    // The error is traced even if the user does nothing, as "Error - " plus the text of the box.
    // The detail, "3" here, is not part of that line.
    EXPECT_EQ(dump(trace, dir), QStringLiteral("Error - Unsupported image type - Error Code: 2006\n"));
}

// The informative text holds markup of its own, the <p>, so the detail has to be escaped before it
// is joined on. Otherwise the img tag would be rendered instead of read.
TEST(ReportError, DetailIsShownAsTextNotMarkup) {
    QvTrace trace;
    BoxDriver driver;
    trace.setUi(driver.ui());
    trace.reportError(2002, QStringLiteral("Library Not Loaded"),
                      QStringLiteral("<img src=\"http://x/y\">libqvImageIO.so: cannot open & fail"));
    EXPECT_TRUE(driver.informative.startsWith(
        QStringLiteral("&lt;img src=&quot;http://x/y&quot;&gt;libqvImageIO.so: cannot open &amp; fail<p>")))
        << driver.informative.toStdString();
}

TEST(ReportError, EmptyMessageShowsTheCodeWithoutADash) {
    QvTrace trace;
    BoxDriver driver;
    trace.setUi(driver.ui());
    trace.reportError(5, QString(), QString());
    EXPECT_EQ(driver.text, QStringLiteral("Error Code: 5"));
    // An empty detail leaves the paragraph mark in front of the sentence.
    EXPECT_EQ(driver.informative, QStringLiteral("<p>") + kSentence);
}

TEST(ReportError, DumpTraceSavesWhereTheUserChooses) {
    QTemporaryDir dir;
    QvTrace trace;
    trace.put("VQ-before", 1);
    BoxDriver driver;
    driver.clickText = QStringLiteral("Dump Trace");
    driver.answerPath = dir.filePath(QStringLiteral("chosen.txt"));
    trace.setUi(driver.ui());
    trace.reportError(1005, QStringLiteral("GetInRectData failure"), QString());

    ASSERT_EQ(driver.proposedPaths.size(), 1);
    EXPECT_EQ(driver.proposedPaths[0], QDir::homePath() + QStringLiteral("/Desktop/qvtrace.txt"));
    // The error's own line is in the file, so it has to be traced before the box runs. The file
    // lies at the path the user answered with, not at the proposed one.
    EXPECT_EQ(readFile(driver.answerPath),
              QStringLiteral("VQ-before - 1\nError - GetInRectData failure - Error Code: 1005\n"));
    EXPECT_TRUE(driver.opened.isEmpty());
}

TEST(ReportError, SearchOpensTheKnowledgeBaseWithTheErrorText) {
    QSettings().remove(QLatin1String(kKnowledgeBaseKey));
    QvTrace trace;
    BoxDriver driver;
    driver.clickText = QStringLiteral("Search Knowledge Base");
    trace.setUi(driver.ui());
    trace.reportError(2000, QStringLiteral("Proc Engine Not Found"), QStringLiteral("cannot load image processing engine"));
    // An assertion that stops the test, because the next line indexes the list.
    ASSERT_EQ(driver.opened.size(), 1);
    // The search uses the message and code as shown in the box; the detail is left out of the
    // query.
    EXPECT_EQ(driver.opened[0], knowledgeBaseSearchUrl(QStringLiteral("Proc Engine Not Found - Error Code: 2000")));
    EXPECT_TRUE(driver.proposedPaths.isEmpty());
}

}  // namespace
