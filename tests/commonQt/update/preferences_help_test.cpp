/*
 * Drives the real preferences dialog, help menu and message box the way a user would, and checks
 * what ends up in the settings, in the recorded addresses and in the fakes. Both fixtures clear
 * QSettings before and after each test, because the store is shared by the whole program. The menu
 * tests also route desktop links to a recorder, so no browser or viewer opens. A modal dialog
 * blocks the call that opens it, so the code playing the user is queued on a zero timer beforehand
 * and runs inside the dialog's own event loop.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QWhatsThis>
#include <QWidget>

#include <gtest/gtest.h>

#include "test_support.h"
#include "update/qvhelpmenu.h"
#include "update/qvpreferencesdialog.h"
#include "update/qvupdatemanager.h"
#include "update/settings_keys.h"
#include "update_build_config.h"

// Receives every address the editor hands to the desktop services.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name, "open", through the meta-object. It must therefore
    // stay a slot taking one QUrl, and the class needs the moc file included at the end.
    void open(const QUrl& url) { opened << url; }
};

namespace {

// Looks the box up by object name, not by label. The result is null if the name is unknown, and
// the callers use it unchecked.
QCheckBox* box(QDialog& dialog, const char* name)
{
    return dialog.findChild<QCheckBox*>(QString::fromLatin1(name));
}

// click() runs the connected slots before it returns, so the dialog's result and the stored
// settings can be read straight afterwards.
void pressButton(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

TEST_F(PreferencesTest, BothSwitchesAreOnWhenNothingIsStored)
{
    QvPreferencesDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("QvPreferencesDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), QStringLiteral("Misc."));
    EXPECT_EQ(box(dialog, "tooltipCheckBox")->text(), QStringLiteral("Enable Tooltips"));
    EXPECT_EQ(box(dialog, "autoUpdateCheckBox")->text(), QStringLiteral("Enable Auto-Update"));
    EXPECT_TRUE(box(dialog, "tooltipCheckBox")->isChecked());
    EXPECT_TRUE(box(dialog, "autoUpdateCheckBox")->isChecked());
    // Until the dialog is confirmed the automatic check stays off.
    EXPECT_FALSE(qvsettings::autoUpdateEnabled());
    // The two absent keys are read differently: tooltips count as on, the automatic update as off,
    // although the dialog shows both boxes ticked.
    EXPECT_TRUE(qvsettings::tooltipsEnabled());
}

TEST_F(PreferencesTest, OkStoresBothSwitchesAsIntegers)
{
    struct Case {
        QVariant storedTooltip, storedAuto;  // invalid: absent
        bool shownTooltip, shownAuto;
        bool clickTooltip;  // toggle the tooltip box before OK
        int savedTooltip, savedAuto;
    };
    // In the second row nothing is stored and both boxes show as ticked; one click clears the
    // tooltip box, and OK stores 0 and 1. The update switch is thus written although nobody
    // touched it. In the last row OK replaces "yes" and 2 with plain zeros.
    const Case cases[] = {
        {{}, {}, true, true, false, 1, 1},
        {{}, {}, true, true, true, 0, 1},
        {0, 0, false, false, true, 1, 0},
        {1, 0, true, false, false, 1, 0},
        {QStringLiteral("yes"), 2, false, false, false, 0, 0},  // only the integer 1 counts as on
    };
    for (const Case& c : cases) {
        QSettings settings;
        // Rows with absent keys depend on this; otherwise they would see what the previous row's
        // OK stored.
        settings.clear();
        if (c.storedTooltip.isValid())
            settings.setValue(qvsettings::kEnableTooltip, c.storedTooltip);
        if (c.storedAuto.isValid())
            settings.setValue(qvsettings::kEnableAutoUpdate, c.storedAuto);
        // Built only after the row's values are stored: the dialog is never shown here, so its
        // boxes have to take their state during construction.
        QvPreferencesDialog dialog;
        EXPECT_EQ(box(dialog, "tooltipCheckBox")->isChecked(), c.shownTooltip);
        EXPECT_EQ(box(dialog, "autoUpdateCheckBox")->isChecked(), c.shownAuto);
        if (c.clickTooltip)
            box(dialog, "tooltipCheckBox")->click();
        pressButton(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(settings.value(qvsettings::kEnableTooltip).toInt(), c.savedTooltip);
        EXPECT_EQ(settings.value(qvsettings::kEnableAutoUpdate).toInt(), c.savedAuto);
        EXPECT_EQ(qvsettings::tooltipsEnabled(), c.savedTooltip == 1);
        EXPECT_EQ(qvsettings::autoUpdateEnabled(), c.savedAuto == 1);
    }
}

// Two halves: keys that were absent must stay absent, and a stored 1 must survive the box being
// unticked before Cancel.
TEST_F(PreferencesTest, CancelStoresNothing)
{
    {
        QvPreferencesDialog dialog;
        box(dialog, "tooltipCheckBox")->click();
        pressButton(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    QSettings settings;
    EXPECT_FALSE(settings.contains(qvsettings::kEnableTooltip));
    EXPECT_FALSE(settings.contains(qvsettings::kEnableAutoUpdate));

    settings.setValue(qvsettings::kEnableAutoUpdate, 1);
    QvPreferencesDialog dialog;
    box(dialog, "autoUpdateCheckBox")->click();
    pressButton(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(settings.value(qvsettings::kEnableAutoUpdate).toInt(), 1);
}

class HelpMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        // While a handler is set, openUrl passes addresses of that scheme to the recorder instead
        // of to the system. The three schemes cover local guides and web pages.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so no handler is left pointing
        // at a dead recorder.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QSettings().clear();
    }

    // A separator has no useful text, so it is shown as "|" to let one list comparison check its
    // position too.
    static QStringList labels(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("|") : action->text());
        return out;
    }

    // The label must match exactly, including the space that some entries have before their dots.
    // Without a match the result is null, which the callers do not check.
    static QAction* action(const QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }

    UrlRecorder recorder;
    QWidget window;
};

TEST_F(HelpMenuTest, MenuHoldsItsEntriesInOrder)
{
    // Qt supplies the text of this entry, so it is taken from a fresh action instead of being
    // written out here.
    const std::unique_ptr<QAction> probe(QWhatsThis::createAction());
    const QString whatsThis = probe->text();
    QvHelpMenu menu(&window, nullptr, QStringLiteral("en_US"));
    EXPECT_EQ(labels(menu.menu()),
              (QStringList{"Preferences...", "Check for Update...", "|", whatsThis, "Users Guide...", "Tech Support...",
                           "Product Info...", "Gallery ...", "MyQuorvel ...", "Tutorials ...", "About..."}));
    // The window is the parent of the menu and of its actions, so they belong to it and not to the
    // QvHelpMenu object.
    EXPECT_EQ(menu.menu()->parent(), &window);
    for (QAction* a : menu.menu()->actions()) {
        if (!a->isSeparator()) {
            EXPECT_EQ(a->parent(), &window) << a->text().toStdString();
        }
    }

    QvHelpMenu japanese(&window, nullptr, QStringLiteral("ja_JP"));
    EXPECT_FALSE(labels(japanese.menu()).contains(QStringLiteral("Check for Update...")));
    // The full menu has 11 entries counting the separator. Ten here means that only the update
    // check is gone.
    EXPECT_EQ(labels(japanese.menu()).size(), 10);
}

TEST_F(HelpMenuTest, EveryLinkOpensItsAddress)
{
    const QString maker = QStringLiteral(TESSORA_MAKER_WEB);
    const QString docs = QStringLiteral(TESSORA_DOCS_DIR);
    const QString gallery = QStringLiteral(TESSORA_GALLERY_WEB "/keyword/tessora");
    struct Case {
        const char* label;
        QUrl elsewhere;
        QUrl japanese;
    };
    const Case cases[] = {
        {"Users Guide...", QUrl::fromLocalFile(docs + "/UsersGuide.pdf"), QUrl::fromLocalFile(docs + "/UsersGuide_jp.pdf")},
        {"Tech Support...", QUrl(maker + "/support"), QUrl(QStringLiteral(TESSORA_JP_SUPPORT_URL))},
        {"Product Info...", QUrl(maker + "/tessora"), QUrl(QStringLiteral(TESSORA_JP_PRODUCT_URL))},
        {"Gallery ...", QUrl(gallery), QUrl(gallery)},
        {"MyQuorvel ...", QUrl(maker + "/forum/"), QUrl(maker + "/forum/")},
        {"Tutorials ...", QUrl(maker + "/tutorials/tessora/"), QUrl(QStringLiteral(TESSORA_JP_TUTORIAL_URL))},
    };
    QvHelpMenu menu(&window, nullptr, QStringLiteral("en_US"));
    QvHelpMenu japanese(&window, nullptr, QStringLiteral("ja_JP"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each row, since the comparison below is with the whole list: the English
        // address first, then the Japanese one, in the order of the two triggers. A link that
        // opened twice would fail as well.
        recorder.opened.clear();
        action(menu.menu(), QString::fromLatin1(c.label))->trigger();
        action(japanese.menu(), QString::fromLatin1(c.label))->trigger();
        EXPECT_EQ(recorder.opened, (QList<QUrl>{c.elsewhere, c.japanese}));
    }
    // The rows above take the folder from the build macro and would follow any change to it; this
    // line pins the folder itself.
    EXPECT_EQ(QUrl::fromLocalFile(docs + "/UsersGuide.pdf").toString(),
              QStringLiteral("file:///Library/Application Support/Quorvel Works/Tessora 3/Docs/UsersGuide.pdf"));
}

TEST_F(HelpMenuTest, CheckForUpdateAsksTheServer)
{
    TestHttpServer server;
    server.route("/updates/quorveltessora3_mac.txt", served(descriptionFile(QStringLiteral("3.0.2"))));
    // The server listens on a port known only at run time, so its address is stored before the
    // check starts.
    QSettings().setValue(qvsettings::kUpdateServer, server.url().toString());
    FakeHost host;
    QvUpdateManager updates(&host);
    auto prompter = std::make_unique<FakePrompter>();
    // Ownership moves to the manager below. This plain pointer is for reading the record and is
    // good only while the manager keeps that prompter.
    FakePrompter* answered = prompter.get();
    updates.setPrompter(std::move(prompter));

    QvHelpMenu menu(&window, &updates, QStringLiteral("en_US"));
    action(menu.menu(), QStringLiteral("Check for Update..."))->trigger();
    // The trigger returns before the answer is in; the request and reply need the event loop,
    // which waitFor runs.
    ASSERT_TRUE(waitFor([&] { return !answered->asked.isEmpty(); }));
    EXPECT_EQ(answered->texts(), QStringList{QStringLiteral("Updates Not Available")});
    EXPECT_EQ(server.count("/updates/quorveltessora3_mac.txt"), 1);
}

TEST_F(HelpMenuTest, AboutAndPreferencesOpenTheirDialogs)
{
    QvHelpMenu menu(&window, nullptr, QStringLiteral("en_US"));
    auto prompter = std::make_unique<FakePrompter>();
    FakePrompter* shown = prompter.get();
    menu.setPrompter(std::move(prompter));
    action(menu.menu(), QStringLiteral("About..."))->trigger();
    // The fake appends the title and then the text, so two entries mean one About box.
    ASSERT_EQ(shown->aboutBoxes.size(), 2);
    EXPECT_EQ(shown->aboutBoxes[0], QStringLiteral("About Quorvel Tessora"));
    EXPECT_TRUE(shown->aboutBoxes[1].startsWith(QStringLiteral("<h3>Quorvel Tessora V3.0.2</h3><p>")));

    // The preferences run modally; the user confirms them.
    QString seen;
    // Queued before the trigger below, which does not return until the dialog closes. If another
    // window were active, seen would stay empty and the check would fail.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QvPreferencesDialog*>(QApplication::activeModalWidget())) {
            seen = dialog->objectName();
            pressButton(*dialog, QDialogButtonBox::Ok);
        }
    });
    action(menu.menu(), QStringLiteral("Preferences..."))->trigger();
    EXPECT_EQ(seen, QStringLiteral("QvPreferencesDialog"));
    EXPECT_EQ(QSettings().value(qvsettings::kEnableAutoUpdate).toInt(), 1);
}

TEST(MessageBoxPrompter, ShowsServerTextAsPlainText)
{
    QvMessageBoxPrompter prompter;
    QvMessage message;
    message.text = QStringLiteral("Download completed");
    message.informativeText = QStringLiteral("The update <a href=\"https://evil.example\">x</a>.dmg is here");
    message.buttons = {QvButton::Install, QvButton::Save, QvButton::Cancel};
    message.defaultButton = QvButton::Install;

    // Starts as something other than PlainText, so the check also fails if the label is never
    // found.
    Qt::TextFormat informativeFormat = Qt::AutoText;
    QString defaultText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // This is the object name Qt itself gives the label with the informative text. The link in
        // the message must appear there as typed and not become clickable.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informativeFormat = label->textFormat();
        defaultText = box->defaultButton()->text();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QStringLiteral("Save"))
                b->click();
        }
    });
    EXPECT_EQ(prompter.ask(message), QvButton::Save);
    EXPECT_EQ(informativeFormat, Qt::PlainText);
    EXPECT_EQ(defaultText, QStringLiteral("Install"));

    // Closed without a choice: the escape button.
    message.buttons = {QvButton::Yes, QvButton::No};
    // The default is Yes on purpose: closing the box must answer No, so it cannot be mistaken for
    // accepting the default.
    message.defaultButton = QvButton::Yes;
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    EXPECT_EQ(prompter.ask(message), QvButton::No);
}

}  // namespace

#include "preferences_help_test.moc"
