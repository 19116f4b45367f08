/*
 * Shows the program's questions as Qt message boxes and file dialogs and gives the answers back in
 * the program's own terms. ask() builds a box from a QvMessage, lets addButton() create each
 * button, remembers which widget stands for which QvButton, and translates the clicked widget back
 * after the box closes. If no listed button was clicked, escapeButton() supplies the answer.
 */
#include "commonQt/prompter.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {

const char kAppIcon[] = ":/resources/myApp_icon.png";

QAbstractButton* addButton(QMessageBox& box, QvButton button)
{
    switch (button) {
    case QvButton::Ok: return box.addButton(QMessageBox::Ok);
    case QvButton::Yes: return box.addButton(QMessageBox::Yes);
    case QvButton::No: return box.addButton(QMessageBox::No);
    case QvButton::Cancel: return box.addButton(QMessageBox::Cancel);
    case QvButton::Install:
        // Install and Save are added with their own text in the action role, so they have no
        // standard button value to be recognised by; ask() identifies them by widget.
        return box.addButton(QCoreApplication::translate("QvUpdateManager", "Install"), QMessageBox::ActionRole);
    case QvButton::Save:
        return box.addButton(QCoreApplication::translate("QvUpdateManager", "Save"), QMessageBox::ActionRole);
    }
    return nullptr;
}

// Picks the least committing answer on offer, in the order Cancel, No, Ok. {Yes, No} gives No, so
// dismissing the overwrite question declines it. {Install, Save} holds none of the three and gives
// Cancel, though the box has no such button.
QvButton escapeButton(const QList<QvButton>& buttons)
{
    for (QvButton b : {QvButton::Cancel, QvButton::No, QvButton::Ok}) {
        if (buttons.contains(b))
            return b;
    }
    return QvButton::Cancel;
}

}  // namespace

QvButton QvMessageBoxPrompter::ask(const QvMessage& message)
{
    QMessageBox box;
    box.setIconPixmap(QPixmap(QString::fromLatin1(kAppIcon)));
    const Qt::TextFormat format = message.richText ? Qt::RichText : Qt::PlainText;
    box.setTextFormat(format);
    box.setText(message.text);
    // Must come before the label is looked up: Qt creates that label when the informative text is
    // set, and with an empty text there is none to find.
    box.setInformativeText(message.informativeText);
    // The informative label does not follow setTextFormat.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(format);
        label->setOpenExternalLinks(false);
    }
    if (!message.detailedText.isEmpty())
        box.setDetailedText(message.detailedText);

    QMap<QAbstractButton*, QvButton> byWidget;
    for (QvButton b : message.buttons) {
        QAbstractButton* widget = addButton(box, b);
        byWidget.insert(widget, b);
        if (b == message.defaultButton)
            box.setDefaultButton(qobject_cast<QPushButton*>(widget));
    }
    box.exec();
    return byWidget.value(box.clickedButton(), escapeButton(message.buttons));
}

QString QvMessageBoxPrompter::saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath,
                                           const QString& filter)
{
    // Returns an empty string when the user cancels, which the preset panel takes as the sign to
    // stop.
    return QFileDialog::getSaveFileName(parent, caption, defaultPath, filter);
}

QString QvMessageBoxPrompter::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                           const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

void QvMessageBoxPrompter::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(parent, title, text);
}
