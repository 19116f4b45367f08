// The editor window's drop-down menu: the preferences, the manual update
// check, What's This, the user's guide, the maker's web pages and the About
// box. The window constructs it and attaches menu() to its "Menu..." tool
// button; the actions and the menu belong to the window.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "commonQt/prompter.h"

class QMenu;
class QWidget;
class QvUpdateManager;

enum class QvHelpLink { UsersGuide, Support, Product, Gallery, Forum, Tutorial };

class QvHelpMenu : public QObject {
    Q_OBJECT

public:
    // updates may be null: there is no update check in the "ja_JP" locale.
    // localeName is the system locale's name ("ja_JP" picks the Japanese
    // guide and the Japanese distributor's pages).
    QvHelpMenu(QWidget* window, QvUpdateManager* updates, const QString& localeName = defaultLocaleName());

    QMenu* menu() const { return helpMenu; }
    void setPrompter(std::unique_ptr<QvPrompter> prompter);

    // Where a link of the menu leads in the given locale.
    static QUrl target(QvHelpLink link, const QString& localeName);
    static QString defaultLocaleName();

public slots:
    void doPreferences();
    void checkForUpdate();
    void getUserGuide();
    void goToSupportUrl();
    void goToProductUrl();
    void goToGalleryUrl();
    void goToForumUrl();
    void goToTutorialUrl();
    void doAbout();

private:
    void open(QvHelpLink link);

    QWidget* window;
    QvUpdateManager* updates;
    QString localeName;
    std::unique_ptr<QvPrompter> prompter;
    QMenu* helpMenu = nullptr;
};
