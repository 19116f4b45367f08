/*
 * Drives a QvUpdateManager through its update checks, downloads and install watch against a local
 * HTTP server, and compares the messages asked, the requests sent and the files on disk with what
 * each case expects. The fixture puts the server's address in the settings and hands the manager
 * fakes for the user and the installer system, keeping raw pointers to them for scripting and
 * inspection. A test sets up routes, settings and answers first, then calls doUpdate() and runs
 * the event loop until a message, request or state shows up. Records in the fakes and the server
 * grow during a test, so table-driven tests clear them or count from a stored start value.
 */
#include "update/qvupdatemanager.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "test_support.h"
#include "update/settings_keys.h"
#include "update/update_policy.h"

namespace {

// The manager builds this path itself from the server address in the settings, so the route must
// match it exactly.
const QByteArray kDescriptionPath = "/updates/quorveltessora3_mac.txt";
// The last path segment matters as well: it turns up as the file name in messages and in the
// suggested save path.
const QByteArray kInstallerPath = "/files/Tessora_3.1.dmg";

// The pattern repeats after 251 bytes, a prime that does not line up with power-of-two buffer
// sizes, so a lost, doubled or swapped block changes the content. At i = 36 the value is 252 % 251
// = 1.
QByteArray installerBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += char(i * 7 % 251);
    return bytes;
}

// Gives 64 lower-case hex digits. The capitals case in the digest test converts the result itself.
QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, just like an empty file. Comparing with the 3000
// installer bytes therefore fails for a missing file, but proving absence needs
// QFileInfo::exists().
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds the dialog by type and does not look at visibility. A dialog whose deletion is still
// pending is found too, so tests that expect none have to poll until this returns null.
QProgressDialog* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QProgressDialog*>(w))
            return dialog;
    }
    return nullptr;
}

// Each test gets a fresh fixture, so routes, recorded messages and temporary folders start empty.
// The settings and TMPDIR belong to the whole process and have to be reset by hand.
class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a test, so a switch or date left in the store would decide whether an
        // automatic check goes out.
        QSettings().clear();
        QSettings().setValue(qvsettings::kUpdateServer, server.url().toString());
        // The raw pointer has to be taken before the move further down, which leaves the
        // unique_ptr empty.
        auto fakePrompter = std::make_unique<FakePrompter>();
        prompter = fakePrompter.get();
        // With 0 the volume never appears, so an install attempt fails unless the test sets
        // appearsAt.
        auto fakeInstaller = std::make_unique<FakeInstallSystem>(0);
        installer = fakeInstaller.get();
        manager = std::make_unique<QvUpdateManager>(&host);
        manager->setPrompter(std::move(fakePrompter));
        manager->setInstallSystem(std::move(fakeInstaller));
        // A short tick keeps the install tests quick: giving up takes 21 of them.
        manager->setInstallTickInterval(5);
        ASSERT_TRUE(saveDir.isValid());
        // The saved file goes to a folder of its own, so that it does not count as a leftover in
        // tempEntries().
        prompter->saveAnswer = saveDir.filePath(QStringLiteral("saved.dmg"));
        // The manager's private download folders go here, where a test can
        // see that none is left behind.
        ASSERT_TRUE(tempDir.isValid());
        // TMPDIR is where Qt looks for the temporary folder on Unix. It is changed after both
        // QTemporaryDir members were created, so these two lie in the original place.
        savedTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempDir.path().toLocal8Bit());
    }

    void TearDown() override
    {
        // The manager goes first, while the host and the server still exist and TMPDIR still
        // points to the test's folder. The prompter and installer pointers must not be used after
        // this, since their objects were handed to the manager.
        manager.reset();
        qputenv("TMPDIR", savedTmpDir);
        QSettings().clear();
    }

    // What is left in the temporary folder.
    QStringList tempEntries() const
    {
        // Hidden entries count as leftovers too. Without NoDotAndDotDot the list would never be
        // empty.
        return QDir(tempDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // How many replies to the description file the manager has handled.
    int handledChecks() const { return int(host.progress.count(qMakePair(100L, 100L))); }

    // Runs a check and waits until its reply has been handled.
    void check(bool automatic)
    {
        // Reports pile up over a test, so a new one shows as a higher count, not as mere presence.
        // The check must be one that really goes out: an automatic one needs the switch on and no
        // check stored for today, or the wait runs into its time-out.
        const int before = handledChecks();
        manager->doUpdate(automatic);
        // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
        ASSERT_TRUE(waitFor([&] { return handledChecks() > before; }));
        // The 100 of 100 report alone is not taken as the end: doUpdate() ignores a new check
        // while isChecking() still holds.
        ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    }

    // Table-driven tests call this once per case and count on the new body taking the place of the
    // old one.
    void serveDescription(const QByteArray& body) { server.route(kDescriptionPath, served(body)); }

    // A newer version whose installer the server offers with the given digest.
    void serveUpdate(const QString& digest, const QByteArray& installerPath = kInstallerPath)
    {
        // The address points to the test server itself, because the manager refuses an installer
        // from another host or port. A null digest makes a description without one.
        serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QString::fromLatin1(installerPath)).toString(),
                                         digest));
        server.route(installerPath, served(installerBytes()));
    }

    // Counts over everything asked since the list was last cleared. To wait for a repeat of a
    // message, pass the total, such as 2 for the second one.
    bool waitForMessage(const QString& text, int count = 1)
    {
        return waitFor([&] { return prompter->texts().count(text) >= count; });
    }

    // The server and the host are declared before the manager, so they are destroyed after it even
    // when TearDown() has not reset it.
    TestHttpServer server;
    FakeHost host;
    FakePrompter* prompter = nullptr;
    FakeInstallSystem* installer = nullptr;
    std::unique_ptr<QvUpdateManager> manager;
    QTemporaryDir saveDir;
    QTemporaryDir tempDir;
    QByteArray savedTmpDir;
};

// Both conditions are needed for a request: the switch is on, and the stored date is not today's.
TEST_F(UpdateManagerTest, AutomaticCheckRunsAtMostOnceADay)
{
    // The form in which the manager stores the date, so it serves both as input and as the
    // expected value.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    struct Case {
        const char* name;
        QVariant enabled;  // invalid: absent
        QVariant last;
        int requests;
    };
    // An absent switch counts as off. A date that cannot be read counts as never checked, so a
    // damaged setting does not block checks for good.
    const Case cases[] = {
        {"switch absent", {}, {}, 0},
        {"switched off", 0, yesterday, 0},
        {"never checked", 1, {}, 1},
        {"checked yesterday", 1, yesterday, 1},
        {"checked today", 1, today, 0},
        {"stored date does not parse", 1, QStringLiteral("2024-13-45"), 1},
    };
    // 3.0.2 counts as the installed version here, so the reply leads to no offer and no message.
    serveDescription(descriptionFile(QStringLiteral("3.0.2")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings settings;
        // An invalid QVariant in the table stands for a missing key, so the keys left by the case
        // before have to go.
        settings.remove(qvsettings::kEnableAutoUpdate);
        settings.remove(qvsettings::kLastAutoUpdate);
        if (c.enabled.isValid())
            settings.setValue(qvsettings::kEnableAutoUpdate, c.enabled);
        if (c.last.isValid())
            settings.setValue(qvsettings::kLastAutoUpdate, c.last);
        const int before = server.count(kDescriptionPath);

        // A second check on the same day sends nothing.
        manager->doUpdate(true);
        // The event loop has not been run here since the first call, so this one arrives before
        // the test has waited for any reply.
        manager->doUpdate(true);
        if (c.requests > 0) {
            ASSERT_TRUE(waitFor([&] { return server.count(kDescriptionPath) > before; }));
        }
        // The check ends before the next case: a pending one would make the
        // next case's check be ignored.
        ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
        // Gives a surplus request time to reach the server. Without the pause, the cases expecting
        // 0 would pass before a wrongly sent request was counted.
        QTest::qWait(50);
        EXPECT_EQ(server.count(kDescriptionPath) - before, c.requests);
        if (c.requests > 0)
            EXPECT_EQ(settings.value(qvsettings::kLastAutoUpdate).toString(), today);
        else
            EXPECT_EQ(settings.value(qvsettings::kLastAutoUpdate), c.last);
    }
    // The same version, found automatically: nothing is shown.
    EXPECT_TRUE(prompter->asked.isEmpty());
}

// Versions are compared part by part as numbers against 3.0.2. So 3.0.10 is newer because 10 > 2,
// although it sorts before 3.0.2 as text, and 2.9 is older because 2 < 3.
TEST_F(UpdateManagerTest, NewerVersionIsOfferedAndOthersAreNot)
{
    struct Case {
        const char* version;
        bool manual;
        const char* message;  // empty: nothing shown
    };
    // The number with twenty nines does not fit in 64 bits, so it tests overflow, while 1e9 would
    // pass a parser that accepts floating-point notation.
    const Case cases[] = {
        {"3.0.3", true, "Updates available."},
        {"3.0.10", false, "Updates available."},
        {"3.1", true, "Updates available."},
        {"3.0.2", true, "Updates Not Available"},
        {"3.0.2", false, ""},
        {"3.0.1", true, "Updates Not Available"},
        {"2.9", false, ""},
        // Not version numbers: never shown or used, but a manual check says
        // that the answer was unusable.
        {"3.1-beta", true, "Check For Update failed"},
        {"1e9", true, "Check For Update failed"},
        {"99999999999999999999", true, "Check For Update failed"},
        {"", true, "Check For Update failed"},
        {"1e9", false, ""},
    };
    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.manual ? " manual" : " automatic"));
        serveDescription(descriptionFile(QString::fromLatin1(c.version), server.url("/files/x.dmg").toString()));
        // The checks of earlier cases may have left today's date, which would hold back an
        // automatic check and let check() time out.
        QSettings().remove(qvsettings::kLastAutoUpdate);
        prompter->asked.clear();
        // Without this entry the fake takes the default button, which starts the download.
        prompter->answers[QStringLiteral("Updates available.")] = QvButton::No;

        check(!c.manual);
        // Looks at the first character of the text: an empty string means that no message at all
        // may appear.
        const QStringList expected = *c.message ? QStringList{QString::fromLatin1(c.message)} : QStringList{};
        EXPECT_EQ(prompter->texts(), expected);
        if (const QvMessage* offer = prompter->find(QStringLiteral("Updates available."))) {
            EXPECT_EQ(offer->informativeText,
                      QStringLiteral("Do you want to download version V%1 now?").arg(QString::fromLatin1(c.version)));
            EXPECT_EQ(offer->detailedText, QStringLiteral("Faster previews."));
            EXPECT_EQ(offer->buttons, (QList<QvButton>{QvButton::Yes, QvButton::No}));
        }
    }
    EXPECT_EQ(server.count("/files/x.dmg"), 0);  // every offer was declined
    // The manual check showed its progress text.
    EXPECT_TRUE(host.progressTexts.contains(QStringLiteral("Checking for updates ...")));
}

// A manual check reports a bad answer, while an automatic one stays silent, since nobody asked for
// it.
TEST_F(UpdateManagerTest, BadDescriptionFailsOnlyManualChecksAloud)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        const char* manualMessage;
        const char* informativeStart;
    };
    const char* internalError = "The software has encountered an internal error with checking for updates. \n";
    // The first body has a complete version element but no closing root tag, so a version read
    // before the parse error must not be used. The next two carry 9.0, which would be offered if
    // the structure were not checked. The 404 fails in the transfer, hence its different text.
    const Case cases[] = {
        {"not XML", 200, "<QuorvelTessora><version>3.1</version>", "Check For Update failed", internalError},
        {"wrong root", 200, "<QuorvelOther><version>9.0</version></QuorvelOther>", "Check For Update failed",
         internalError},
        {"version not first", 200, "<QuorvelTessora><notes>x</notes><version>9.0</version></QuorvelTessora>",
         "Check For Update failed", internalError},
        {"empty root", 200, "<QuorvelTessora/>", "Check For Update failed", internalError},
        {"missing file", 404, "", "Check For Update failed", "Error transferring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(kDescriptionPath, served(c.body, c.status));
        for (const bool manual : {true, false}) {
            prompter->asked.clear();
            QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
            // Both runs need a clean date, because the automatic one follows a manual one on the
            // same day.
            QSettings().remove(qvsettings::kLastAutoUpdate);
            check(!manual);
            if (manual && *c.manualMessage) {
                // ASSERT, not EXPECT, because the next line reads asked[0] and an empty list has
                // no such element.
                ASSERT_EQ(prompter->texts(), QStringList{QString::fromLatin1(c.manualMessage)});
                EXPECT_TRUE(prompter->asked[0].informativeText.startsWith(QString::fromLatin1(c.informativeStart)))
                    << prompter->asked[0].informativeText.toStdString();
            } else {
                EXPECT_TRUE(prompter->asked.isEmpty());
            }
        }
    }
}

// Plain http is accepted for the loopback address, which the other tests rely on, and refused for
// any other name.
TEST_F(UpdateManagerTest, ServerAddressThatIsNotHttpsIsNeverContacted)
{
    serveDescription(descriptionFile(QStringLiteral("3.1")));
    // The test server's port, but under a name that is not a loopback address.
    QUrl plain = server.url();
    // Only the host changes; scheme and port stay. Names under .invalid are reserved and never
    // resolve, so the test cannot reach a real machine.
    plain.setHost(QStringLiteral("updates.quorvelworks.invalid"));
    QSettings().setValue(qvsettings::kUpdateServer, plain.toString());

    manager->doUpdate(false);
    // Checked without waiting: the refusal comes inside doUpdate(), before any network reply could
    // arrive.
    ASSERT_EQ(prompter->texts(), QStringList{QStringLiteral("Check For Update failed")});
    EXPECT_TRUE(prompter->asked[0].informativeText.contains(QStringLiteral("https")));
    // The progress phase that the manual check opened is closed again.
    EXPECT_EQ(host.progress.last(), qMakePair(100L, 100L));

    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
    prompter->asked.clear();
    manager->doUpdate(true);
    EXPECT_TRUE(prompter->asked.isEmpty());
    // Leaves time for a stray request to arrive before the list is checked.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateManagerTest, InstallIsOfferedOnlyForAVerifiedDownload)
{
    const QString good = sha256Hex(installerBytes());
    QString bad = good;
    // Changes one digit to another valid one. The digest stays 64 hex digits long, so only the
    // comparison with the downloaded bytes can reject it, not a check of its form.
    bad[0] = bad[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    struct Case {
        const char* name;
        QString digest;
        QList<QvButton> buttons;  // of "Download completed"; empty: the download fails
    };
    // A missing digest still allows saving but not installing. One that is present but wrong or
    // malformed fails the download; it is not treated as missing.
    const Case cases[] = {
        {"matching digest", good, {QvButton::Install, QvButton::Save, QvButton::Cancel}},
        {"matching digest in capitals", good.toUpper(), {QvButton::Install, QvButton::Save, QvButton::Cancel}},
        {"no digest", QString(), {QvButton::Save, QvButton::Cancel}},
        {"other digest", bad, {}},
        {"malformed digest", QStringLiteral("abc"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file saved by an earlier case would spoil the check that a failed download saves
        // nothing.
        QFile::remove(prompter->saveAnswer);
        prompter->asked.clear();
        prompter->saveDefaults.clear();
        prompter->answers[QStringLiteral("Download completed")] = QvButton::Save;
        serveUpdate(c.digest);

        manager->doUpdate(false);
        // Waits for either outcome, so a wrong one shows up in the comparisons below instead of as
        // a time-out.
        ASSERT_TRUE(waitFor([&] {
            return prompter->find(QStringLiteral("Download completed")) || prompter->find(QStringLiteral("Download Failed"));
        }));
        EXPECT_FALSE(manager->isDownloading());
        if (c.buttons.isEmpty()) {
            EXPECT_EQ(prompter->texts(), (QStringList{QStringLiteral("Updates available."), QStringLiteral("Download Failed")}));
            EXPECT_TRUE(prompter->find(QStringLiteral("Download Failed"))->informativeText.contains(QStringLiteral("SHA-256")));
            EXPECT_FALSE(QFileInfo::exists(prompter->saveAnswer));
            // The checks below read the completed message, which does not exist for a failed
            // download.
            continue;
        }
        const QvMessage* done = prompter->find(QStringLiteral("Download completed"));
        EXPECT_EQ(done->buttons, c.buttons);
        EXPECT_TRUE(done->informativeText.startsWith(QStringLiteral("The update Tessora_3.1.dmg is completely downloaded.")));
        // The text may mention Install exactly when the button is there.
        EXPECT_EQ(done->informativeText.contains(QStringLiteral("Install")), c.buttons.contains(QvButton::Install));
        EXPECT_EQ(prompter->saveDefaults,
                  QStringList{QDir::homePath() + QStringLiteral("/Desktop/Tessora_3.1.dmg")});
        EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
    }
    EXPECT_TRUE(installer->images.isEmpty());  // Save never opens anything
}

TEST_F(UpdateManagerTest, AddressEndingInASlashSavesAsDownload)
{
    // With nothing after the last slash there is no name to take from the address, so the fallback
    // name is used. Without a digest or a scripted answer, the default button of the completed
    // message is Save.
    serveUpdate(QString(), "/files/");
    manager->doUpdate(false);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download completed")));
    EXPECT_EQ(prompter->saveDefaults, QStringList{QDir::homePath() + QStringLiteral("/Desktop/download")});
    EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
}

TEST_F(UpdateManagerTest, DownloadShowsProgressAndCanBeCancelled)
{
    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QString::fromLatin1(kInstallerPath)).toString()));
    // Half of the installer arrives, then the server stalls.
    const QByteArray bytes = installerBytes();
    // 1000 bytes at once and 1000 later make 2000 of the declared 4000, which is the 50 percent
    // awaited below. The delayed part is what makes Qt report progress.
    HttpResponse stalling = served(bytes.left(1000));
    stalling.declaredLength = 4000;
    stalling.later = bytes.mid(1000, 1000);
    server.route(kInstallerPath, stalling);

    manager->doUpdate(false);
    ASSERT_TRUE(waitFor([] { return progressWindow() && progressWindow()->isVisible() && progressWindow()->value() == 50; }));
    QProgressDialog* window = progressWindow();
    EXPECT_TRUE(manager->isDownloading());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Download In Progress"));
    EXPECT_EQ(window->labelText(), QStringLiteral("Downloading Tessora_3.1.dmg ..."));
    EXPECT_EQ(window->size(), QSize(400, 80));

    // While it runs, neither a manual check nor a second Yes starts anything.
    manager->doUpdate(false);
    EXPECT_EQ(prompter->texts().last(), QStringLiteral("Download already started"));
    // The automatic check does go out, finds 3.1 and gets the default Yes. Only then is the second
    // download refused, so this message has to be waited for.
    manager->doUpdate(true);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download already started"), 2));
    // The first manual check and the automatic one. The manual check during the download was
    // answered without a request.
    EXPECT_EQ(server.count(kDescriptionPath), 2);
    EXPECT_EQ(server.count(kInstallerPath), 1);

    // The plain pointer dangles once the dialog is deleted, whereas a QPointer turns null and can
    // be polled.
    const QPointer<QProgressDialog> watched(window);
    window->findChild<QPushButton*>()->click();
    // The download ends within the click, but the window is deleted later, from the event loop.
    EXPECT_FALSE(manager->isDownloading());
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }));
    // The aborted transfer may still deliver events. Running the loop a little longer would bring
    // out a message wrongly caused by them.
    QTest::qWait(20);
    EXPECT_FALSE(prompter->texts().contains(QStringLiteral("Download Failed")));
    EXPECT_FALSE(prompter->texts().contains(QStringLiteral("Download completed")));
}

TEST_F(UpdateManagerTest, FailedDownloadIsReported)
{
    // This path has no route, so the download fails after a good description.
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QStringLiteral("/files/missing.dmg")).toString()));
    manager->doUpdate(false);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download Failed")));
    EXPECT_TRUE(prompter->find(QStringLiteral("Download Failed"))
                    ->informativeText.startsWith(QStringLiteral("Download of the update has encountered a problem. \n")));
    EXPECT_FALSE(manager->isDownloading());
    // The window is not yet gone when the message appears, so its removal is polled.
    ASSERT_TRUE(waitFor([] { return progressWindow() == nullptr; }));
}

TEST_F(UpdateManagerTest, RedirectsToAnotherHostAreRefused)
{
    // "localhost" reaches the same test server, so a followed redirect would show.
    QUrl elsewhere = server.url(QStringLiteral("/elsewhere"));
    // Both names lead to this machine, yet they differ as hosts: names are compared, not the
    // addresses behind them.
    elsewhere.setHost(QStringLiteral("localhost"));
    // A newer version is served there, so following the redirect would show up as an offer as well
    // as in the request count.
    server.route("/elsewhere", served(descriptionFile(QStringLiteral("3.1"))));
    server.route(kDescriptionPath, redirectTo(elsewhere.toEncoded()));

    check(false);
    ASSERT_EQ(prompter->texts(), QStringList{QStringLiteral("Check For Update failed")});
    EXPECT_TRUE(prompter->asked[0].informativeText.contains(QStringLiteral("redirected")));

    // The same for the installer.
    prompter->asked.clear();
    // The description is served directly again, so that this part gets as far as the installer's
    // redirect.
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QString::fromLatin1(kInstallerPath)).toString()));
    server.route(kInstallerPath, redirectTo(elsewhere.toEncoded()));
    manager->doUpdate(false);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download Failed")));
    EXPECT_TRUE(prompter->find(QStringLiteral("Download Failed"))->informativeText.contains(QStringLiteral("redirected")));
    EXPECT_EQ(server.count("/elsewhere"), 0);
    EXPECT_FALSE(manager->isDownloading());
}

TEST_F(UpdateManagerTest, RedirectOnTheSameHostIsFollowed)
{
    // The Location is relative and has to be resolved against the address of the request.
    server.route(kDescriptionPath, redirectTo("/moved.txt"));
    server.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
    // This answer needs a version that was read, so it proves that the redirected file was used.
    check(false);
    EXPECT_EQ(prompter->texts(), QStringList{QStringLiteral("Updates Not Available")});
}

// Routes from through the given number of redirects on the server to to.
void redirectChain(TestHttpServer& server, const QByteArray& from, int hops, const QByteArray& to)
{
    // Three hops from /a to /b give /a to /hop1, /hop1 to /hop2 and /hop2 to /b. A call makes hops
    // - 1 stops in between.
    QByteArray at = from;
    for (int hop = 1; hop < hops; ++hop) {
        // The names are the same for each call, so a new chain overwrites the stops of the last
        // one that it passes through.
        const QByteArray next = "/hop" + QByteArray::number(hop);
        server.route(at, redirectTo(next));
        at = next;
    }
    // Passing one of the chain's own stops as the target closes a loop: 2 hops to /hop1 make /hop1
    // redirect to itself.
    server.route(at, redirectTo(to));
}

TEST_F(UpdateManagerTest, HostileServerAnswersEndWithAClearMessage)
{
    // Answers everything: a request that reaches it was let through.
    TestHttpServer otherPort;
    // Same address, different port: a redirect here tests that the port counts as part of the
    // server.
    otherPort.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
    otherPort.route("/Tessora_3.1.dmg", served(installerBytes()));

    const QByteArray description = kDescriptionPath;
    // Hides the fixture's installer member within this test.
    const QByteArray installer = kInstallerPath;
    auto offerInstaller = [&](const QString& address) {
        serveDescription(descriptionFile(QStringLiteral("3.1"), address));
    };
    auto offerOurInstaller = [&] { offerInstaller(server.url(QString::fromLatin1(installer)).toString()); };
    HttpResponse hugeStream = served({});
    hugeStream.streamed = qint64(100) << 20;
    // Without an announced length, the limit can only take effect by counting the bytes as they
    // arrive.
    hugeStream.sendLength = false;
    HttpResponse hugeDeclared = served("<");
    // Just one byte is sent, but 100 << 20 = 104857600 are announced, so the refusal has to come
    // from the header.
    hugeDeclared.declaredLength = qint64(100) << 20;
    HttpResponse overCap = served("x");
    // 2 << 30 = 2147483648 is twice 1 GiB. The qint64 is needed because the shift would overflow a
    // 32-bit int.
    overCap.declaredLength = qint64(2) << 30;

    struct Case {
        const char* name;
        // Run when its case comes up, not while the table is built: the cases share paths and
        // would overwrite each other's routes.
        std::function<void()> serve;
        const char* message;  // the last message shown
        const char* because;  // in its informative text
    };
    const Case cases[] = {
        {"description redirected to another port",
         [&] { server.route(description, redirectTo(otherPort.url("/moved.txt").toEncoded())); },
         "Check For Update failed", "which is not allowed"},
        {"description through 3 hops", [&] {
             redirectChain(server, description, 3, "/moved.txt");
             server.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
         },
         "Updates Not Available", "latest version"},
        {"description through 5 hops, the most allowed", [&] {
             redirectChain(server, description, 5, "/moved.txt");
             server.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
         },
         "Updates Not Available", "latest version"},
        {"description redirect loop", [&] {
             // The description leads to /hop1, which leads to itself. The loop is noticed long
             // before the limit of 5, and /hop1 is asked for once.
             redirectChain(server, description, 2, "/hop1");
         },
         "Check For Update failed", "in a loop"},
        {"description through 6 hops", [&] {
             // One above the limit: the five redirects up to /hop5 are followed and the sixth is
             // refused.
             redirectChain(server, description, 6, "/moved.txt");
             server.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
         },
         "Check For Update failed", "more than 5 times"},
        {"description 302 without a Location", [&] { server.route(description, served({}, 302)); },
         "Check For Update failed", "HTTP status 302"},
        {"description 500", [&] { server.route(description, served("oops", 500)); }, "Check For Update failed",
         "Internal Server Error"},
        {"100 MB description", [&] { server.route(description, hugeStream); }, "Check For Update failed",
         "more than the 65536 bytes"},
        {"100 MB description announced", [&] { server.route(description, hugeDeclared); },
         "Check For Update failed", "offers 104857600 bytes"},

        {"installer redirected to another port", [&] {
             offerOurInstaller();
             server.route(installer, redirectTo(otherPort.url("/Tessora_3.1.dmg").toEncoded()));
         },
         "Download Failed", "which is not allowed"},
        {"installer through 3 hops", [&] {
             offerOurInstaller();
             // The file name comes from the final address, so the message says final.dmg and not
             // the name in the description.
             redirectChain(server, installer, 3, "/files/final.dmg");
             server.route("/files/final.dmg", served(installerBytes()));
         },
         "Download completed", "The update final.dmg is completely downloaded."},
        {"installer redirect loop", [&] {
             offerOurInstaller();
             // Here the loop has two stops: /hop1 leads to /hop2, which leads back to /hop1.
             redirectChain(server, installer, 3, "/hop1");
         },
         "Download Failed", "in a loop"},
        {"installer through 6 hops", [&] {
             offerOurInstaller();
             redirectChain(server, installer, 6, "/files/final.dmg");
             server.route("/files/final.dmg", served(installerBytes()));
         },
         "Download Failed", "more than 5 times"},
        {"installer 302 without a Location", [&] {
             offerOurInstaller();
             server.route(installer, served({}, 302));
         },
         "Download Failed", "HTTP status 302"},
        {"installer 404", [&] {
             offerOurInstaller();
             server.route(installer, served("gone", 404));
         },
         "Download Failed", "Not Found"},
        {"installer 500", [&] {
             offerOurInstaller();
             server.route(installer, served("oops", 500));
         },
         "Download Failed", "Internal Server Error"},
        {"installer announced above 1 GiB", [&] {
             offerOurInstaller();
             server.route(installer, overCap);
         },
         "Download Failed", "offers 2147483648 bytes"},
        {"right-to-left override in the name", [&] {
             // The encoded character makes the text after it display backwards, so a name ending
             // in gmd.exe would look as if it ended in exe.dmg.
             offerInstaller(server.url(QStringLiteral("/files/Tessora%E2%80%AEgmd.exe")).toString());
             server.route("/files/Tessora%E2%80%AEgmd.exe", served(installerBytes()));
         },
         "Download Failed", "names no valid file"},
    };
    // The messages that end a run. "Updates available." is not among them, because a download
    // follows it.
    const QStringList lastMessages = {QStringLiteral("Check For Update failed"), QStringLiteral("Updates Not Available"),
                                      QStringLiteral("Download Failed"), QStringLiteral("Download completed")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(prompter->saveAnswer);
        prompter->asked.clear();
        // The server's list is not cleared between cases, so the requests of this case are those
        // from here on.
        const qsizetype before = server.requests().size();
        c.serve();

        manager->doUpdate(false);
        ASSERT_TRUE(waitFor(
            [&] { return !prompter->asked.isEmpty() && lastMessages.contains(prompter->asked.last().text); }));
        const QvMessage& last = prompter->asked.last();
        EXPECT_EQ(last.text, QString::fromLatin1(c.message));
        EXPECT_TRUE(last.informativeText.contains(QString::fromLatin1(c.because))) << last.informativeText.toStdString();
        EXPECT_FALSE(manager->isDownloading());

        // Each hop is asked for once, and nothing of a failure stays on disk.
        const QList<QByteArray> asked = server.requests().mid(before);
        // A set drops duplicates, so equal sizes mean that no path was asked for twice, in the
        // loop cases too.
        EXPECT_EQ(QSet<QByteArray>(asked.begin(), asked.end()).size(), asked.size());
        EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(QLatin1Char(' ')).toStdString();
        if (last.text == QLatin1String("Download completed"))
            EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
        else
            EXPECT_FALSE(QFileInfo::exists(prompter->saveAnswer));
    }
    EXPECT_TRUE(otherPort.requests().isEmpty());
    // The huge description was given up long before it was all sent.
    EXPECT_LT(server.sent(description), qint64(16) << 20);
    // The name is refused before any request is made for it.
    EXPECT_EQ(server.count("/files/Tessora%E2%80%AEgmd.exe"), 0);
}

TEST_F(UpdateManagerTest, ASlowCheckEndsAtItsDeadlineAndIsNotStartedTwice)
{
    // A copy of the normal limits with only the deadline changed, so no other limit gets stricter
    // and ends the check first. 300 ms appears as 0.3 seconds in the message.
    qvupdate::TransferLimits shortCheck = qvupdate::kCheckLimits;
    shortCheck.deadlineMs = 300;
    manager->setTransferLimits(shortCheck, qvupdate::kDownloadLimits);
    // A byte every 20 ms: never idle, never done.
    HttpResponse trickling = served({});
    trickling.sendLength = false;
    // At one byte per 20 ms about 15 bytes arrive within the deadline. The repeated text is far
    // longer, so the body cannot end first.
    trickling.trickled = descriptionFile(QStringLiteral("3.1")).repeated(20);
    trickling.trickleMs = 20;
    server.route(kDescriptionPath, trickling);
    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);

    manager->doUpdate(false);
    // Further checks while it runs, manual or automatic, ask nothing.
    manager->doUpdate(false);
    manager->doUpdate(true);
    // The one reply belongs to the first check; the ignored calls created none.
    EXPECT_EQ(manager->findChildren<QNetworkReply*>().size(), 1);
    EXPECT_EQ(host.progressTexts.size(), 1);
    // An ignored automatic check must not store the date, or it would use up the day's check
    // without having asked.
    EXPECT_FALSE(QSettings().contains(qvsettings::kLastAutoUpdate));

    ASSERT_TRUE(waitForMessage(QStringLiteral("Check For Update failed")));
    EXPECT_TRUE(prompter->asked[0].informativeText.contains(QStringLiteral("did not finish within 0.3 seconds")))
        << prompter->asked[0].informativeText.toStdString();
    EXPECT_EQ(server.count(kDescriptionPath), 1);
    EXPECT_EQ(prompter->asked.size(), 1);

    // Once it has ended, the next check runs.
    serveDescription(descriptionFile(QStringLiteral("3.0.2")));
    check(false);
    EXPECT_EQ(prompter->texts().last(), QStringLiteral("Updates Not Available"));
}

TEST_F(UpdateManagerTest, DownloadEndsWhenTheServerStallsOrSendsTooMuch)
{
    qvupdate::TransferLimits stall = qvupdate::kDownloadLimits;
    stall.inactivityMs = 200;
    qvupdate::TransferLimits small = qvupdate::kDownloadLimits;
    // Below the 3000 bytes of the installer, so even the ordinary file is too large in this case.
    small.maxBytes = 2000;
    HttpResponse stalling = served(installerBytes().left(1000));
    stalling.declaredLength = 3000;
    HttpResponse unannounced = served({});
    unannounced.sendLength = false;
    // 1048576 bytes without a Content-Length: nothing is announced, so the running count has to
    // stop it.
    unannounced.streamed = 1 << 20;
    struct Case {
        const char* name;
        qvupdate::TransferLimits limits;
        HttpResponse answer;
        const char* because;
    };
    const Case cases[] = {
        {"stalls", stall, stalling, "sent nothing for 0.2 seconds"},
        {"announces too much", small, served(installerBytes()), "offers 3000 bytes, more than the 2000 allowed"},
        {"sends too much", small, unannounced, "sent more than the 2000 bytes allowed"},
    };
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QString::fromLatin1(kInstallerPath)).toString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter->asked.clear();
        // Set before doUpdate(), so that the limits are in place when the download starts.
        manager->setTransferLimits(qvupdate::kCheckLimits, c.limits);
        server.route(kInstallerPath, c.answer);

        manager->doUpdate(false);
        ASSERT_TRUE(waitForMessage(QStringLiteral("Download Failed")));
        EXPECT_TRUE(prompter->asked.last().informativeText.contains(QString::fromLatin1(c.because)))
            << prompter->asked.last().informativeText.toStdString();
        EXPECT_FALSE(manager->isDownloading());
        EXPECT_TRUE(tempEntries().isEmpty());
    }
    // The sum over the three cases. The last one alone would send 1 << 20 bytes in full, so
    // staying below that proves its stream was cut off.
    EXPECT_LT(server.sent(kInstallerPath), qint64(1) << 20);
}

TEST_F(UpdateManagerTest, LongNotesAreCutInTheOffer)
{
    // Longer than kMaxNotesShown. The offer must show exactly that many characters followed by one
    // ellipsis.
    const QString notes = QString(10000, QLatin1Char('n'));
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url("/files/x.dmg").toString(), {}, notes));
    prompter->answers[QStringLiteral("Updates available.")] = QvButton::No;
    check(false);
    const QvMessage* offer = prompter->find(QStringLiteral("Updates available."));
    // Stops the test here, because the next line goes through the pointer.
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->detailedText, notes.left(qvupdate::kMaxNotesShown) + QStringLiteral("\u2026"));
}

TEST_F(UpdateManagerTest, InstallerFromAnotherServerIsNotFetched)
{
    // Another host over https, no address at all, and the loopback address with a different port.
    // The last shows that being local is not enough.
    const char* addresses[] = {"https://mirror.example/Tessora_3.1.dmg", "", "http://127.0.0.1:1/Tessora_3.1.dmg"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        prompter->asked.clear();
        serveDescription(descriptionFile(QStringLiteral("3.1"), QString::fromLatin1(address)));
        check(false);
        // No wait is needed after check(): the offer is accepted by default and the address
        // refused at once, before a transfer begins.
        EXPECT_EQ(prompter->texts(), (QStringList{QStringLiteral("Updates available."), QStringLiteral("Download Failed")}));
        EXPECT_FALSE(manager->isDownloading());
    }
    // One description request per address and nothing else.
    EXPECT_EQ(server.requests(), QList<QByteArray>(3, kDescriptionPath));
}

TEST_F(UpdateManagerTest, InstallWatchOpensThePackageWhenTheVolumeAppears)
{
    // Changes the fake already given to the manager: looks 1 to 3 find nothing, the fourth finds
    // the volume.
    installer->appearsAt = 4;
    // No answer is set, so the default button of a verified download applies, which is Install.
    serveUpdate(sha256Hex(installerBytes()));
    manager->doUpdate(false);
    // The manager calls cancelClicked() on the host after it has opened the installer, which makes
    // it the sign that the watch succeeded.
    ASSERT_TRUE(waitFor([&] { return host.cancels > 0; }));

    const QString volume = QStringLiteral("/Volumes/Quorvel Tessora V3.1 Install");
    EXPECT_EQ(installer->volumes, QStringList(4, volume));
    EXPECT_EQ(installer->installers, QStringList{volume + QStringLiteral("/Tessora_3.1_install.mpkg")});
    ASSERT_EQ(installer->images.size(), 1);
    // Recorded at the moment of opening, because the image is deleted before the test can look for
    // it.
    EXPECT_TRUE(installer->imageExisted[0]);
    EXPECT_TRUE(installer->images[0].endsWith(QStringLiteral("/Tessora_3.1.dmg")));
    // The disk image and its private folder are gone once the installer runs.
    EXPECT_FALSE(QFileInfo::exists(installer->images[0]));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(installer->images[0]).path()));
    EXPECT_EQ(host.cancels, 1);
    // Long enough for several more ticks at the fixture's interval, so a watch still running would
    // add looks.
    QTest::qWait(30);
    EXPECT_EQ(installer->volumes.size(), 4);  // the watch has stopped
}

TEST_F(UpdateManagerTest, InstallWatchGivesUpAfterTwentyOneTicksAndOffersSave)
{
    serveUpdate(sha256Hex(installerBytes()));
    // The second round shows that the tick count starts again: the total has to be 42, not 22.
    // Messages are not cleared, so the wait counts them by round.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Without this, the second round could pass on the file saved in the first.
        QFile::remove(prompter->saveAnswer);
        manager->doUpdate(false);
        ASSERT_TRUE(waitForMessage(QStringLiteral("Auto Installation failed"), round));
        // Every attempt gets its own 21 looks.
        EXPECT_EQ(installer->volumes.size(), 21 * round);
        const QvMessage* failed = prompter->find(QStringLiteral("Auto Installation failed"));
        // The first button is also the default here, so the file is saved without a scripted
        // answer.
        EXPECT_EQ(failed->buttons, (QList<QvButton>{QvButton::Save, QvButton::Cancel}));
        EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
        EXPECT_FALSE(QFileInfo::exists(installer->images.last()));
    }
    EXPECT_TRUE(installer->installers.isEmpty());
    // The host is not told to cancel when no installer was opened.
    EXPECT_EQ(host.cancels, 0);
}

TEST_F(UpdateManagerTest, SaveToDiskWritesEverythingOrNothing)
{
    QTemporaryDir dir;
    QByteArray data = installerBytes();
    // The buffer works directly on data, which must therefore outlive it.
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    const QString target = dir.filePath(QStringLiteral("out.dmg"));
    EXPECT_TRUE(manager->saveToDisk(target, &source));
    EXPECT_EQ(readFile(target), data);

    // The first save read the source to its end. Rewinding makes sure the next call fails because
    // of the target folder, not for lack of data.
    source.seek(0);
    EXPECT_FALSE(manager->saveToDisk(dir.filePath(QStringLiteral("missing/out.dmg")), &source));
    // The missing folder must not be created along the way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

}  // namespace
