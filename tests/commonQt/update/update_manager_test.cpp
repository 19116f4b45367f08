#include "update/qvupdatemanager.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "test_support.h"
#include "update/settings_keys.h"

namespace {

const QByteArray kDescriptionPath = "/updates/quorveltessora3_mac.txt";
const QByteArray kInstallerPath = "/files/Tessora_3.1.dmg";

QByteArray installerBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += char(i * 7 % 251);
    return bytes;
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProgressDialog* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QProgressDialog*>(w))
            return dialog;
    }
    return nullptr;
}

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        QSettings().setValue(qvsettings::kUpdateServer, server.url().toString());
        auto fakePrompter = std::make_unique<FakePrompter>();
        prompter = fakePrompter.get();
        auto fakeInstaller = std::make_unique<FakeInstallSystem>(0);
        installer = fakeInstaller.get();
        manager = std::make_unique<QvUpdateManager>(&host);
        manager->setPrompter(std::move(fakePrompter));
        manager->setInstallSystem(std::move(fakeInstaller));
        manager->setInstallTickInterval(5);
        ASSERT_TRUE(saveDir.isValid());
        prompter->saveAnswer = saveDir.filePath(QStringLiteral("saved.dmg"));
    }

    void TearDown() override
    {
        manager.reset();
        QSettings().clear();
    }

    // How many replies to the description file the manager has handled.
    int handledChecks() const { return int(host.progress.count(qMakePair(100L, 100L))); }

    // Runs a check and waits until its reply has been handled.
    void check(bool automatic)
    {
        const int before = handledChecks();
        manager->doUpdate(automatic);
        ASSERT_TRUE(waitFor([&] { return handledChecks() > before; }));
    }

    void serveDescription(const QByteArray& body) { server.route(kDescriptionPath, served(body)); }

    // A newer version whose installer the server offers with the given digest.
    void serveUpdate(const QString& digest, const QByteArray& installerPath = kInstallerPath)
    {
        serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QString::fromLatin1(installerPath)).toString(),
                                         digest));
        server.route(installerPath, served(installerBytes()));
    }

    bool waitForMessage(const QString& text, int count = 1)
    {
        return waitFor([&] { return prompter->texts().count(text) >= count; });
    }

    TestHttpServer server;
    FakeHost host;
    FakePrompter* prompter = nullptr;
    FakeInstallSystem* installer = nullptr;
    std::unique_ptr<QvUpdateManager> manager;
    QTemporaryDir saveDir;
};

TEST_F(UpdateManagerTest, AutomaticCheckRunsAtMostOnceADay)
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    struct Case {
        const char* name;
        QVariant enabled;  // invalid: absent
        QVariant last;
        int requests;
    };
    const Case cases[] = {
        {"switch absent", {}, {}, 0},
        {"switched off", 0, yesterday, 0},
        {"never checked", 1, {}, 1},
        {"checked yesterday", 1, yesterday, 1},
        {"checked today", 1, today, 0},
        {"stored date does not parse", 1, QStringLiteral("2024-13-45"), 1},
    };
    serveDescription(descriptionFile(QStringLiteral("3.0.2")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings settings;
        settings.remove(qvsettings::kEnableAutoUpdate);
        settings.remove(qvsettings::kLastAutoUpdate);
        if (c.enabled.isValid())
            settings.setValue(qvsettings::kEnableAutoUpdate, c.enabled);
        if (c.last.isValid())
            settings.setValue(qvsettings::kLastAutoUpdate, c.last);
        const int before = server.count(kDescriptionPath);

        // A second check on the same day sends nothing.
        manager->doUpdate(true);
        manager->doUpdate(true);
        if (c.requests > 0) {
            ASSERT_TRUE(waitFor([&] { return server.count(kDescriptionPath) > before; }));
        }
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

TEST_F(UpdateManagerTest, NewerVersionIsOfferedAndOthersAreNot)
{
    struct Case {
        const char* version;
        bool manual;
        const char* message;  // empty: nothing shown
    };
    const Case cases[] = {
        {"3.0.3", true, "Updates available."},
        {"3.0.10", false, "Updates available."},
        {"3.1", true, "Updates available."},
        {"3.0.2", true, "Updates Not Available"},
        {"3.0.2", false, ""},
        {"3.0.1", true, "Updates Not Available"},
        {"2.9", false, ""},
        {"3.1-beta", true, ""},  // not a version number: never shown or used
    };
    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.manual ? " manual" : " automatic"));
        serveDescription(descriptionFile(QString::fromLatin1(c.version), server.url("/files/x.dmg").toString()));
        QSettings().remove(qvsettings::kLastAutoUpdate);
        prompter->asked.clear();
        prompter->answers[QStringLiteral("Updates available.")] = QvButton::No;

        check(!c.manual);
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
    const Case cases[] = {
        {"not XML", 200, "<QuorvelTessora><version>3.1</version>", "Check For Update failed", internalError},
        {"wrong root", 200, "<QuorvelOther><version>9.0</version></QuorvelOther>", "", ""},
        {"version not first", 200, "<QuorvelTessora><notes>x</notes><version>9.0</version></QuorvelTessora>", "", ""},
        {"empty root", 200, "<QuorvelTessora/>", "", ""},
        {"missing file", 404, "", "Check For Update failed", "Error transferring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(kDescriptionPath, served(c.body, c.status));
        for (const bool manual : {true, false}) {
            prompter->asked.clear();
            QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
            QSettings().remove(qvsettings::kLastAutoUpdate);
            check(!manual);
            if (manual && *c.manualMessage) {
                ASSERT_EQ(prompter->texts(), QStringList{QString::fromLatin1(c.manualMessage)});
                EXPECT_TRUE(prompter->asked[0].informativeText.startsWith(QString::fromLatin1(c.informativeStart)))
                    << prompter->asked[0].informativeText.toStdString();
            } else {
                EXPECT_TRUE(prompter->asked.isEmpty());
            }
        }
    }
}

TEST_F(UpdateManagerTest, ServerAddressThatIsNotHttpsIsNeverContacted)
{
    serveDescription(descriptionFile(QStringLiteral("3.1")));
    // The test server's port, but under a name that is not a loopback address.
    QUrl plain = server.url();
    plain.setHost(QStringLiteral("updates.quorvelworks.invalid"));
    QSettings().setValue(qvsettings::kUpdateServer, plain.toString());

    manager->doUpdate(false);
    ASSERT_EQ(prompter->texts(), QStringList{QStringLiteral("Check For Update failed")});
    EXPECT_TRUE(prompter->asked[0].informativeText.contains(QStringLiteral("https")));
    // The progress phase that the manual check opened is closed again.
    EXPECT_EQ(host.progress.last(), qMakePair(100L, 100L));

    QSettings().setValue(qvsettings::kEnableAutoUpdate, 1);
    prompter->asked.clear();
    manager->doUpdate(true);
    EXPECT_TRUE(prompter->asked.isEmpty());
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateManagerTest, InstallIsOfferedOnlyForAVerifiedDownload)
{
    const QString good = sha256Hex(installerBytes());
    QString bad = good;
    bad[0] = bad[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    struct Case {
        const char* name;
        QString digest;
        QList<QvButton> buttons;  // of "Download completed"; empty: the download fails
    };
    const Case cases[] = {
        {"matching digest", good, {QvButton::Install, QvButton::Save, QvButton::Cancel}},
        {"matching digest in capitals", good.toUpper(), {QvButton::Install, QvButton::Save, QvButton::Cancel}},
        {"no digest", QString(), {QvButton::Save, QvButton::Cancel}},
        {"other digest", bad, {}},
        {"malformed digest", QStringLiteral("abc"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(prompter->saveAnswer);
        prompter->asked.clear();
        prompter->saveDefaults.clear();
        prompter->answers[QStringLiteral("Download completed")] = QvButton::Save;
        serveUpdate(c.digest);

        manager->doUpdate(false);
        ASSERT_TRUE(waitFor([&] {
            return prompter->find(QStringLiteral("Download completed")) || prompter->find(QStringLiteral("Download Failed"));
        }));
        EXPECT_FALSE(manager->isDownloading());
        if (c.buttons.isEmpty()) {
            EXPECT_EQ(prompter->texts(), (QStringList{QStringLiteral("Updates available."), QStringLiteral("Download Failed")}));
            EXPECT_TRUE(prompter->find(QStringLiteral("Download Failed"))->informativeText.contains(QStringLiteral("SHA-256")));
            EXPECT_FALSE(QFileInfo::exists(prompter->saveAnswer));
            continue;
        }
        const QvMessage* done = prompter->find(QStringLiteral("Download completed"));
        EXPECT_EQ(done->buttons, c.buttons);
        EXPECT_TRUE(done->informativeText.startsWith(QStringLiteral("The update Tessora_3.1.dmg is completely downloaded.")));
        EXPECT_EQ(done->informativeText.contains(QStringLiteral("Install")), c.buttons.contains(QvButton::Install));
        EXPECT_EQ(prompter->saveDefaults,
                  QStringList{QDir::homePath() + QStringLiteral("/Desktop/Tessora_3.1.dmg")});
        EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
    }
    EXPECT_TRUE(installer->images.isEmpty());  // Save never opens anything
}

TEST_F(UpdateManagerTest, AddressEndingInASlashSavesAsDownload)
{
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
    manager->doUpdate(true);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download already started"), 2));
    EXPECT_EQ(server.count(kDescriptionPath), 2);
    EXPECT_EQ(server.count(kInstallerPath), 1);

    const QPointer<QProgressDialog> watched(window);
    window->findChild<QPushButton*>()->click();
    EXPECT_FALSE(manager->isDownloading());
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }));
    QTest::qWait(20);
    EXPECT_FALSE(prompter->texts().contains(QStringLiteral("Download Failed")));
    EXPECT_FALSE(prompter->texts().contains(QStringLiteral("Download completed")));
}

TEST_F(UpdateManagerTest, FailedDownloadIsReported)
{
    serveDescription(descriptionFile(QStringLiteral("3.1"), server.url(QStringLiteral("/files/missing.dmg")).toString()));
    manager->doUpdate(false);
    ASSERT_TRUE(waitForMessage(QStringLiteral("Download Failed")));
    EXPECT_TRUE(prompter->find(QStringLiteral("Download Failed"))
                    ->informativeText.startsWith(QStringLiteral("Download of the update has encountered a problem. \n")));
    EXPECT_FALSE(manager->isDownloading());
    ASSERT_TRUE(waitFor([] { return progressWindow() == nullptr; }));
}

TEST_F(UpdateManagerTest, RedirectsToAnotherHostAreRefused)
{
    // "localhost" reaches the same test server, so a followed redirect would show.
    QUrl elsewhere = server.url(QStringLiteral("/elsewhere"));
    elsewhere.setHost(QStringLiteral("localhost"));
    server.route("/elsewhere", served(descriptionFile(QStringLiteral("3.1"))));
    server.route(kDescriptionPath, redirectTo(elsewhere.toEncoded()));

    check(false);
    ASSERT_EQ(prompter->texts(), QStringList{QStringLiteral("Check For Update failed")});
    EXPECT_TRUE(prompter->asked[0].informativeText.contains(QStringLiteral("redirected")));

    // The same for the installer.
    prompter->asked.clear();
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
    server.route(kDescriptionPath, redirectTo("/moved.txt"));
    server.route("/moved.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
    check(false);
    EXPECT_EQ(prompter->texts(), QStringList{QStringLiteral("Updates Not Available")});
}

TEST_F(UpdateManagerTest, InstallerFromAnotherServerIsNotFetched)
{
    const char* addresses[] = {"https://mirror.example/Tessora_3.1.dmg", "", "http://127.0.0.1:1/Tessora_3.1.dmg"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        prompter->asked.clear();
        serveDescription(descriptionFile(QStringLiteral("3.1"), QString::fromLatin1(address)));
        check(false);
        EXPECT_EQ(prompter->texts(), (QStringList{QStringLiteral("Updates available."), QStringLiteral("Download Failed")}));
        EXPECT_FALSE(manager->isDownloading());
    }
    EXPECT_EQ(server.requests(), QList<QByteArray>(3, kDescriptionPath));
}

TEST_F(UpdateManagerTest, InstallWatchOpensThePackageWhenTheVolumeAppears)
{
    installer->appearsAt = 4;
    serveUpdate(sha256Hex(installerBytes()));
    manager->doUpdate(false);
    ASSERT_TRUE(waitFor([&] { return host.cancels > 0; }));

    const QString volume = QStringLiteral("/Volumes/Quorvel Tessora V3.1 Install");
    EXPECT_EQ(installer->volumes, QStringList(4, volume));
    EXPECT_EQ(installer->installers, QStringList{volume + QStringLiteral("/Tessora_3.1_install.mpkg")});
    ASSERT_EQ(installer->images.size(), 1);
    EXPECT_TRUE(installer->imageExisted[0]);
    EXPECT_TRUE(installer->images[0].endsWith(QStringLiteral("/Tessora_3.1.dmg")));
    // The disk image and its private folder are gone once the installer runs.
    EXPECT_FALSE(QFileInfo::exists(installer->images[0]));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(installer->images[0]).path()));
    EXPECT_EQ(host.cancels, 1);
    QTest::qWait(30);
    EXPECT_EQ(installer->volumes.size(), 4);  // the watch has stopped
}

TEST_F(UpdateManagerTest, InstallWatchGivesUpAfterTwentyOneTicksAndOffersSave)
{
    serveUpdate(sha256Hex(installerBytes()));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(prompter->saveAnswer);
        manager->doUpdate(false);
        ASSERT_TRUE(waitForMessage(QStringLiteral("Auto Installation failed"), round));
        // Every attempt gets its own 21 looks.
        EXPECT_EQ(installer->volumes.size(), 21 * round);
        const QvMessage* failed = prompter->find(QStringLiteral("Auto Installation failed"));
        EXPECT_EQ(failed->buttons, (QList<QvButton>{QvButton::Save, QvButton::Cancel}));
        EXPECT_EQ(readFile(prompter->saveAnswer), installerBytes());
        EXPECT_FALSE(QFileInfo::exists(installer->images.last()));
    }
    EXPECT_TRUE(installer->installers.isEmpty());
    EXPECT_EQ(host.cancels, 0);
}

TEST_F(UpdateManagerTest, SaveToDiskWritesEverythingOrNothing)
{
    QTemporaryDir dir;
    QByteArray data = installerBytes();
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    const QString target = dir.filePath(QStringLiteral("out.dmg"));
    EXPECT_TRUE(manager->saveToDisk(target, &source));
    EXPECT_EQ(readFile(target), data);

    source.seek(0);
    EXPECT_FALSE(manager->saveToDisk(dir.filePath(QStringLiteral("missing/out.dmg")), &source));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

}  // namespace
