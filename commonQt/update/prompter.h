// Every question the update check and the Help menu put to the user goes
// through a QvPrompter, so that a test can answer it. QvMessageBoxPrompter is
// the editor's: Qt message boxes and the save-file dialog.
#pragma once

#include <QList>
#include <QString>

class QWidget;

enum class QvButton { Ok, Yes, No, Install, Save, Cancel };

struct QvMessage {
    QString text;             // the message text
    QString informativeText;  // shown below it
    QString detailedText;     // behind the "Show Details..." button; may be empty
    QList<QvButton> buttons;  // in the order they are added
    QvButton defaultButton = QvButton::Ok;
};

class QvPrompter {
public:
    virtual ~QvPrompter() = default;

    // Shows the message modally and returns the button the user chose; a box
    // closed without a choice gives its escape button (Cancel, No or Ok).
    virtual QvButton ask(const QvMessage& message) = 0;

    // Asks for the name of a file to write; empty when the user cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath) = 0;

    // The About box (rich text).
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Message boxes have no parent window and carry the application icon. All
// their texts are shown as plain text: they include what the update server
// sent (version, notes, file name, error text), which must not be read as
// markup or links.
class QvMessageBoxPrompter : public QvPrompter {
public:
    QvButton ask(const QvMessage& message) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
};
