// The panel's four flows: saving the current parameters as a user preset,
// deleting a user preset, importing a preset file into the preset folder and
// exporting the selected preset to a file of the user's choice.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <cstdio>

#include "commonQt/prompter.h"
#include "commonQt/qvtrace.h"
#include "presets/presetformat.h"
#include "presets/presetitem.h"
#include "presets/presetreader.h"
#include "presets/presetshost.h"
#include "presets/presetwriter.h"
#include "presets/qvpresets.h"
#include "presets/qvsavepresetdialog.h"

namespace {

const QString kSuffix = QString::fromLatin1(presetformat::kSuffix);

}  // namespace

void QvPresets::message(const QString& text) {
    QvMessage box;
    box.text = text;
    box.buttons = {QvButton::Ok};
    box.richText = true;  // the panel's own fixed texts
    prompter_->ask(box);
}

bool QvPresets::runSaveDialog(QvSavePresetDialog& dialog) {
    // The space bar types a blank in the name field while the dialog is up.
    if (mainWindow_) mainWindow_->setHandleSpaceKey(false);
    const int result = runSaveDialog_ ? runSaveDialog_(dialog) : dialog.exec();
    if (mainWindow_) mainWindow_->setHandleSpaceKey(true);
    return result == QDialog::Accepted;
}

// ---- save -----------------------------------------------------------------------------

void QvPresets::doSavePreset() {
    vqTrace("VQ-QvPresets::doSavePreset()", "begin");
    if (!mainWindow_ || presetFolder_.isEmpty()) return;  // not bound to a window and a folder yet
    for (;;) {
        QvSavePresetDialog dialog;
        if (!runSaveDialog(dialog)) break;
        const QString name = dialog.nameText().simplified();
        if (name.isEmpty()) {
            message(tr("<p>The preset name is empty. Please enter a preset name."));
            continue;  // a fresh dialog
        }
        int row = presetList_->count();
        PresetItem* replaced = nullptr;
        const NameCheck check = checkName(name, &row, &replaced);
        if (check == NameCheck::Refused) continue;
        if (check == NameCheck::Declined) break;

        auto* item = new PresetItem(nullptr, PresetItem::kType);
        presetList_->insertItem(row, item);  // an overwritten row moves down, under it
        item->setText(name);
        item->setName(name);
        item->setCreateDate(QDate::currentDate().toString(Qt::ISODate));
        item->setModifiable(true);
        item->setMyRating(1);
        item->setRating(1);
        item->setCategory(QStringLiteral("MyQuorvel"));
        item->setDataFromDlg(&dialog);
        item->setParams(mainWindow_->getParamsPtr());
        const QString base = name.split(u' ').join(u'_');
        const QString fileName = freeFileName(base, replaced);
        item->setFileName(presetFolder_ + QDir::separator() + fileName);

        if (!PresetWriter(this).writeXmlFile(item->fileName(), item))
            message(tr("<h3>Save Preset Failed</h3><p>Failed to save the preset."));
        else if (!fileNames_.contains(fileName))
            fileNames_ << fileName;
        thumbsNeeded_ = true;
        updatePresets(false);
        break;
    }
    vqTrace("VQ-QvPresets::doSavePreset()", "end");
}

QvPresets::NameCheck QvPresets::checkName(const QString& name, int* row, PresetItem** replaced) {
    // Hidden rows count: a preset deleted in this run still holds its name.
    for (int r = 0; r < presetList_->count(); ++r) {
        PresetItem* item = presetAt(r);
        if (!item || item->name() != name) continue;
        if (!item->isModifiable()) {
            message(tr("<p>The preset name you entered is a predefined preset. Please use another name."));
            return NameCheck::Refused;
        }
        QvMessage question;
        question.text = tr("<p>The preset name already exists. Do you want to overwrite it?");
        question.buttons = {QvButton::Yes, QvButton::No};
        question.defaultButton = QvButton::Yes;
        question.richText = true;
        if (prompter_->ask(question) != QvButton::Yes) return NameCheck::Declined;
        presetList_->setRowHidden(r, true);
        presetList_->removeItemWidget(item);
        *row = r;
        *replaced = item;
        return NameCheck::Overwrite;
    }
    return NameCheck::Free;
}

QString QvPresets::freeFileName(const QString& base, const PresetItem* replaced) const {
    // The file named after the preset, unless it holds other presets: a
    // preset imported from a file of that name, or one whose file was named
    // otherwise, must not be lost to a new preset's file.
    const auto taken = [&](const QString& fileName) {
        const QString path = presetFolder_ + QDir::separator() + fileName;
        return QFileInfo::exists(path) && !(replaced && replaced->fileName() == path);
    };
    QString fileName = base + kSuffix;
    for (int n = 2; taken(fileName); ++n) fileName = base + QStringLiteral("_%1").arg(n) + kSuffix;
    return fileName;
}

// ---- delete ---------------------------------------------------------------------------

void QvPresets::doDeletePreset() {
    std::fputs("Presets::doDeletePreset called\n", stdout);
    std::fflush(stdout);
    const int row = presetList_->currentRow();
    PresetItem* item = presetAt(row);
    if (!item) return;
    if (!item->isModifiable()) {
        message(tr("<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."));
        return;
    }
    if (!QFile::remove(item->fileName())) {
        message(tr("<h3>Delete Preset Failed</h3><p>Failed to delete the file."));
        return;
    }
    presetList_->setRowHidden(row, true);
    presetList_->removeItemWidget(item);
    deleteButton_->setEnabled(false);
}

// ---- import ---------------------------------------------------------------------------

void QvPresets::doImportPreset() {
    vqTrace("VQ-QvPresets::doImportPreset()", "begin");
    if (presetFolder_.isEmpty()) return;  // no folder to import into yet
    const QString chosen = prompter_->openFileName(nullptr, QStringLiteral("Open Preset File"), QDir::homePath(),
                                                   QStringLiteral("*.zqp"));
    if (chosen.isEmpty()) return;
    const QString name = QFileInfo(chosen).fileName();
    const QString copy = presetFolder_ + QDir::separator() + name;
    if (fileNames_.contains(name) || QFileInfo::exists(copy)) {
        message(tr("<p>The preset file already exists."));
        return;
    }

    PresetReader reader(QString::fromLatin1(presetformat::kProductPrefix), this);
    presetCount_ += reader.readFile(chosen);
    // The presets now live in the copy.
    for (PresetItem* item : reader.lastItems()) item->setFileName(copy);
    thumbsNeeded_ = true;
    updatePresets(false);
    // Copied even when it held nothing readable: the file is the user's.
    copyIntoFolder(chosen, name);
    vqTrace("VQ-QvPresets::doImportPreset()", "end");
}

void QvPresets::copyIntoFolder(const QString& source, const QString& name) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        reportPresetError(QStringLiteral("Error: Cannot read file ") + source + QStringLiteral(": ") +
                          in.errorString());
        return;
    }
    const QString target = presetFolder_ + QDir::separator() + name;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        reportPresetError(QStringLiteral("Error: Cannot write file ") + target + QStringLiteral(": ") +
                          out.errorString());
        return;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError || out.write(bytes) != bytes.size() || !out.commit()) {
        const QString reason = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
        reportPresetError(QStringLiteral("Error: Cannot write file ") + target + QStringLiteral(": ") + reason);
        return;
    }
    fileNames_ << name;
}

// ---- export ---------------------------------------------------------------------------

void QvPresets::doExportPreset() {
    const QString chosen =
        prompter_->saveFileName(nullptr, tr("Save File"), QDir::homePath(), tr("Quorvel Preset files (*.zqp)"));
    if (chosen.isEmpty()) return;
    const PresetItem* item = presetAt(presetList_->currentRow());
    if (!item) return;
    const QString path = chosen.endsWith(kSuffix, Qt::CaseInsensitive) ? chosen : chosen + kSuffix;
    // A failure is told on the standard error stream only.
    PresetWriter(this).writeXmlFile(path, item);
}
