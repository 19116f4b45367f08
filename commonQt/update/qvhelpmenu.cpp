/*
 * Builds the menu once, in the constructor, and afterwards only reacts to its actions. A link
 * action runs a small slot that names a QvHelpLink; open() turns that into an address with
 * target() and hands it to the desktop. The locale name given to the constructor decides both
 * whether the update check is in the menu and which addresses are used. Preferences, the update
 * check and About go to a dialog, the update manager and the prompter instead.
 */
#include "update/qvhelpmenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QMenu>
#include <QWhatsThis>

#include "update/qvpreferencesdialog.h"
#include "update/qvupdatemanager.h"
#include "update_build_config.h"

namespace {

// The menu is the window's: its texts are translated in the window's context.
QString windowTr(const char* text)
{
    // The text arrives in a variable, which lupdate cannot read, so the callers wrap their
    // literals in QT_TRANSLATE_NOOP with this same context.
    return QCoreApplication::translate("MyMainWindow", text);
}

bool isJapanese(const QString& localeName)
{
    // The whole name must match: "ja" alone or "en_JP" counts as not Japanese.
    return localeName == QLatin1String("ja_JP");
}

QUrl makerPage(const char* path)
{
    // Nothing is put between the two parts, so path has to bring its own leading slash, as
    // "/support" does.
    return QUrl(QStringLiteral(TESSORA_MAKER_WEB) + QLatin1String(path));
}

}  // namespace

QvHelpMenu::QvHelpMenu(QWidget* window, QvUpdateManager* updates, const QString& localeName)
    : QObject(window),
      window(window),
      updates(updates),
      localeName(localeName),
      prompter(std::make_unique<QvMessageBoxPrompter>())
{
    // Created in this order, shown in the menu's order below.
    auto* preferences = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Preferences...")), window);
    connect(preferences, &QAction::triggered, this, &QvHelpMenu::doPreferences);
    QAction* checkUpdate = nullptr;
    // In the Japanese locale checkUpdate stays null, and the filling of the menu below skips it.
    if (!isJapanese(localeName)) {
        checkUpdate = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Check for Update...")), window);
        connect(checkUpdate, &QAction::triggered, this, &QvHelpMenu::checkForUpdate);
    }
    auto* guide = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Users Guide...")), window);
    connect(guide, &QAction::triggered, this, &QvHelpMenu::getUserGuide);
    auto* support = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Tech Support...")), window);
    connect(support, &QAction::triggered, this, &QvHelpMenu::goToSupportUrl);
    auto* product = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Product Info...")), window);
    connect(product, &QAction::triggered, this, &QvHelpMenu::goToProductUrl);
    auto* about = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "About...")), window);
    connect(about, &QAction::triggered, this, &QvHelpMenu::doAbout);
    auto* gallery = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Gallery ...")), window);
    connect(gallery, &QAction::triggered, this, &QvHelpMenu::goToGalleryUrl);
    auto* forum = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "MyQuorvel ...")), window);
    connect(forum, &QAction::triggered, this, &QvHelpMenu::goToForumUrl);
    auto* tutorials = new QAction(windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Tutorials ...")), window);
    connect(tutorials, &QAction::triggered, this, &QvHelpMenu::goToTutorialUrl);

    helpMenu = new QMenu(window);
    helpMenu->addAction(preferences);
    if (checkUpdate)
        helpMenu->addAction(checkUpdate);
    helpMenu->addSeparator();
    helpMenu->addAction(QWhatsThis::createAction(window));
    for (QAction* action : {guide, support, product, gallery, forum, tutorials, about})
        helpMenu->addAction(action);
}

QString QvHelpMenu::defaultLocaleName()
{
    return QLocale::system().name();
}

void QvHelpMenu::setPrompter(std::unique_ptr<QvPrompter> p)
{
    // The previous prompter is destroyed here. doAbout() uses the new one without a null test, so
    // p must not be null.
    prompter = std::move(p);
}

QUrl QvHelpMenu::target(QvHelpLink link, const QString& localeName)
{
    const bool japanese = isJapanese(localeName);
    // There is no default case: a value outside the enumeration ends at the empty address below.
    switch (link) {
    case QvHelpLink::UsersGuide:
        return QUrl::fromLocalFile(QStringLiteral(TESSORA_DOCS_DIR)
                                   + (japanese ? QStringLiteral("/UsersGuide_jp.pdf") : QStringLiteral("/UsersGuide.pdf")));
    case QvHelpLink::Support:
        return japanese ? QUrl(QStringLiteral(TESSORA_JP_SUPPORT_URL)) : makerPage("/support");
    case QvHelpLink::Product:
        return japanese ? QUrl(QStringLiteral(TESSORA_JP_PRODUCT_URL)) : makerPage("/tessora");
    // The gallery and the forum have one address for all locales; the other links depend on the
    // locale.
    case QvHelpLink::Gallery:
        return QUrl(QStringLiteral(TESSORA_GALLERY_WEB "/keyword/tessora"));
    case QvHelpLink::Forum:
        return makerPage("/forum/");
    case QvHelpLink::Tutorial:
        return japanese ? QUrl(QStringLiteral(TESSORA_JP_TUTORIAL_URL)) : makerPage("/tutorials/tessora/");
    }
    return {};
}

void QvHelpMenu::open(QvHelpLink link)
{
    QDesktopServices::openUrl(target(link, localeName));
}

void QvHelpMenu::doPreferences()
{
    // The settings take effect where they are read; the result is not needed.
    QvPreferencesDialog dialog;
    // exec() returns only when the dialog has closed, so it can live on the stack. The dialog
    // stores the settings itself on OK.
    dialog.exec();
}

void QvHelpMenu::checkForUpdate()
{
    // false asks for a manual check, which also reports when there is nothing new or the check
    // failed.
    if (updates)
        updates->doUpdate(false);
}

void QvHelpMenu::getUserGuide() { open(QvHelpLink::UsersGuide); }
void QvHelpMenu::goToSupportUrl() { open(QvHelpLink::Support); }
void QvHelpMenu::goToProductUrl() { open(QvHelpLink::Product); }
void QvHelpMenu::goToGalleryUrl() { open(QvHelpLink::Gallery); }
void QvHelpMenu::goToForumUrl() { open(QvHelpLink::Forum); }
void QvHelpMenu::goToTutorialUrl() { open(QvHelpLink::Tutorial); }

void QvHelpMenu::doAbout()
{
    // The body is translated in two pieces. The first opens a paragraph tag that the second
    // closes, so translations must keep the tags.
    prompter->about(window, windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "About Quorvel Tessora")),
                    windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "<h3>Quorvel Tessora V3.0.2</h3><p>"))
                        + windowTr(QT_TRANSLATE_NOOP("MyMainWindow", "Copyright &copy; Quorvel Works. All rights reserved.</p>")));
}
