// Every question the editor puts to the user in a message box or a file
// dialog goes through a QvPrompter, so that a test can answer it.
// QvMessageBoxPrompter is the editor's: Qt message boxes and file dialogs.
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
    // Rich text only for the editor's own fixed texts; anything that carries
    // outside text (a server's reply, a file's content) stays plain.
    bool richText = false;
};

class QvPrompter {
public:
    virtual ~QvPrompter() = default;

    // Shows the message modally and returns the button the user chose; a box
    // closed without a choice gives its escape button (Cancel, No or Ok).
    virtual QvButton ask(const QvMessage& message) = 0;

    // Asks for the name of a file to write (filter: a name filter such as
    // "Preset files (*.zqp)", empty for all files); empty when the user
    // cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath,
                                 const QString& filter = QString()) = 0;

    // Asks for an existing file to read; empty when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;

    // The About box (rich text).
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Message boxes have no parent window and carry the application icon. Their
// texts are plain text unless the message says otherwise: the update check's
// include what the update server sent (version, notes, file name, error
// text), which must not be read as markup or links.
class QvMessageBoxPrompter : public QvPrompter {
public:
    QvButton ask(const QvMessage& message) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath,
                         const QString& filter = QString()) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    void about(QWidget* parent, const QString& title, const QString& text) override;
};
