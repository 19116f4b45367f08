// The error box every reported failure of the editor goes through.
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>

#include "commonQt/qvtrace.h"

// Turns a failure into one line of text, records it in the trace, shows it and carries out what
// the user picks. QvTrace::reportError() drives this: the text from errorText() goes to the trace,
// the box and, if the user searches, into the address built by knowledgeBaseSearchUrl(). Running
// the box, asking for a path and opening a page go through the functions in ui_, which defaultUi()
// fills with the real dialogs and setUi() can replace. An empty message leaves just the code, as
// in "Error Code: 5".
QString errorText(int code, const QString& message) {
    const QString codeText = QStringLiteral("Error Code: %1").arg(code);
    return message.isEmpty() ? codeText : message + QStringLiteral(" - ") + codeText;
}

QUrl knowledgeBaseSearchUrl(const QString& errorText) {
    const QString configured =
        QSettings().value(QLatin1String(kKnowledgeBaseKey), QLatin1String(kKnowledgeBaseDefault)).toString();
    QUrl page(configured, QUrl::StrictMode);
    // Only a secure page of a named host is opened; anything else falls back.
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
        page = QUrl(QLatin1String(kKnowledgeBaseDefault));
    // Encoding keeps a "&" or "#" in the error text from ending the q value: "Disk full - Error
    // Code: 5" becomes "Disk%20full%20-%20Error%20Code%3A%205".
    const QByteArray query =
        "View=search&s=1&q=" + QUrl::toPercentEncoding(errorText) + "&sb=Go";
    // Replaces any query the configured page had. Strict mode fits because the text is already
    // encoded.
    page.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    page.setFragment(QString());
    return page;
}

QvTrace::Ui QvTrace::defaultUi() {
    Ui ui;
    ui.runBox = [](QMessageBox& box) { box.exec(); };
    ui.askSavePath = [](const QString& proposed) {
        return QFileDialog::getSaveFileName(nullptr, tr("Save File"), proposed);
    };
    ui.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return ui;
}

void QvTrace::reportError(int code, const QString& message, const QString& detail) {
    const QString text = errorText(code, message);
    // Recorded before the box opens, so a trace dumped from the box contains this error too.
    put("Error", QVariant(text));

    QMessageBox box;
    const QPixmap icon(QStringLiteral(":/resources/myApp_icon.png"));
    if (icon.isNull()) {
        box.setIcon(QMessageBox::Critical);
    } else {
        box.setIconPixmap(icon);
    }
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // The detail may carry outside text (a loader's message, a thrown
    // string): it is escaped before it joins the rich informative text.
    box.setInformativeText(detail.toHtmlEscaped() + QStringLiteral("<p>") +
                           tr("The plug-in has encounterred an error, and it will terminate. \n<p>Please contact our "
                              "techincal support with the dumped trace file, or \nSearch Quorvel Knowledge Base for "
                              "possible solution."));
    QPushButton* dump = box.addButton(tr("Dump Trace"), QMessageBox::ActionRole);
    QPushButton* search = box.addButton(tr("Search Knowledge Base"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(dump);

    ui_.runBox(box);

    // The buttons belong to the box, so the pointers can be compared while it is in scope. Cancel
    // matches neither branch and does nothing more.
    if (box.clickedButton() == dump) {
        const QString proposed = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop") +
                                 QDir::separator() + QStringLiteral("qvtrace.txt");
        saveToFile(ui_.askSavePath(proposed));
    } else if (box.clickedButton() == search) {
        ui_.openUrl(knowledgeBaseSearchUrl(text));
    }
}
