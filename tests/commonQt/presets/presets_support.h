// What the presets tests share: a prompter that answers from a script and
// records what it was asked, a temporary preset folder, preset files written
// from text, a parameter set that takes every value form, and a panel bound
// to a recording host.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <vector>

#include "../../qt_print.h"
#include "commonQt/prompter.h"
#include "presets/presetitem.h"
#include "presets/presetshost.h"
#include "presets/qvpresets.h"

// Answers messages with the next scripted button (else the default one) and
// file dialogs with the next scripted path (else nothing chosen).
class ScriptedPrompter : public QvPrompter {
public:
    struct Asked {
        QString text;
        QList<QvButton> buttons;
        QvButton defaultButton;
    };
    struct FileQuestion {
        QString caption, folder, filter;
    };

    QvButton ask(const QvMessage& m) override {
        asked.push_back({m.text, m.buttons, m.defaultButton});
        if (answers.empty()) return m.defaultButton;
        const QvButton b = answers.front();
        answers.pop_front();
        return b;
    }
    QString saveFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
        saveQuestions.push_back({caption, folder, filter});
        return next(savePaths);
    }
    QString openFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
        openQuestions.push_back({caption, folder, filter});
        return next(openPaths);
    }
    void about(QWidget*, const QString&, const QString&) override {}

    QStringList texts() const {
        QStringList t;
        for (const Asked& a : asked) t << a.text;
        return t;
    }

    std::deque<QvButton> answers;
    std::deque<QString> savePaths, openPaths;
    std::vector<Asked> asked;
    std::vector<FileQuestion> saveQuestions, openQuestions;

private:
    static QString next(std::deque<QString>& q) {
        if (q.empty()) return {};
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

// The incompatible-format box's text.
inline QString incompatibleText() {
    return QStringLiteral("<p>Cannot import preset. \nThe preset format is not compatible with the plug-in.");
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    f.write(bytes);
}

inline QString fixture(const char* name) { return QStringLiteral(PRESET_FIXTURES "/") + QLatin1String(name); }

// A current-format document holding the given preset elements.
inline QByteArray presetDocument(const QByteArray& presets, const QByteArray& version = "3.0.2") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><QuorvelWorks><QuorvelTessora Version=\"" + version +
           "\">" + presets + "</QuorvelTessora></QuorvelWorks></root>\n";
}

// One current-format preset element; params: the "Parameters" attributes.
inline QByteArray presetElement(const QByteArray& element, const QByteArray& name, const QByteArray& params,
                                const QByteArray& extra = "Mod=\"1\"") {
    return "<" + element + " NAME=\"" + name + "\" " + extra + "><Parameters " + params + "/></" + element + ">";
}

// A parameter set that takes every value form: integers, zero, a negative,
// six significant digits, and a value that is written in exponent form.
inline piParam sampleParams() {
    piParam p{};
    p.outputMode = 1;
    p.colorspace = 1;
    p.tessoraSize = 0.3;
    p.featureBoost = 2.5;
    p.detailsStrength = 0.1234567;
    p.detailsBoost = 1.0;
    p.detailsSize = 0.2;
    p.removeSmall = 0.0;
    p.removeWeak = 0.1;
    p.brightness = -0.25;
    p.contrast = 1.5;
    p.saturation = 1.0;
    p.saturationBoost = 0.5;
    p.edgeType = 3;
    p.inverseEdgeColor = 1;
    p.edgeStrength = 1e-9;
    p.tessoraEdge = 0.3;
    p.reduceWeak = 10.0;
    p.reduceSmall = 0.2;
    p.fattenEdge = 4.0;
    return p;
}

// A host that records what the panel asks of the window.
class RecordingHost : public QvPresetsHost {
public:
    piParam params = sampleParams();
    std::vector<QListWidgetItem*> applied;
    std::vector<bool> spaceHandling;
    QStringList progressTexts;
    std::vector<std::pair<long, long>> progress;

    piParam* getParamsPtr() override { return &params; }
    void applyPreset(QListWidgetItem* item) override { applied.push_back(item); }
    void setHandleSpaceKey(bool on) override { spaceHandling.push_back(on); }
    void setProgressMsgText(const QString& text) override { progressTexts << text; }
    void doProgressProc(long done, long total) override { progress.emplace_back(done, total); }
};

// A temporary preset folder with a panel bound to a recording host.
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        image_ = QImage(400, 300, QImage::Format_ARGB32);
        image_.fill(QColor(200, 100, 50));
    }
    QString folder() const { return folder_.path(); }
    QString inFolder(const QString& name) const { return QDir(folder_.path()).filePath(name); }

    // A new panel on the folder; thumbnails as the source makes them.
    QvPresets& makePanel(QvThumbnailSource* source = nullptr) {
        panel_ = std::make_unique<QvPresets>(&image_);
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        panel_->setPrompter(std::move(prompter));
        panel_->setMainWindow(&host_);
        panel_->setImageData(source);
        panel_->loadPresets(folder(), QStringLiteral("QuorvelTessora"));
        return *panel_;
    }
    QListWidget& list() { return *panel_->presetList_p(); }
    PresetItem* item(int row) { return panel_->presetAt(row); }
    // Names of the visible rows, in list order.
    QStringList visibleNames() {
        QStringList names;
        for (int r = 0; r < list().count(); ++r)
            if (!list().isRowHidden(r)) names << item(r)->name();
        return names;
    }

    QTemporaryDir folder_;
    QImage image_;
    RecordingHost host_;
    ScriptedPrompter* prompter_ = nullptr;
    std::unique_ptr<QvPresets> panel_;
};
