// Reads preset files of every format version into items of the presets list.
// One reader serves a whole load (or one import) and reads file after file.
//
// A file adds its presets only when all of it could be read: a file that is
// not well-formed XML (also one that decodes to a character XML cannot
// carry, which Qt's reader lets through from some encodings), or whose
// numeric values are not numbers, adds none and says why on the standard
// error stream; a file whose product element has no usable "Version" shows
// the incompatible-format box and adds none; a file without the product
// element adds none and says nothing. The presets already in the list are
// never touched.
#pragma once

#include <QList>
#include <QString>
#include <QXmlStreamReader>
#include <memory>
#include <vector>

class PresetItem;
class QIODevice;
class QListWidget;
class QvPresets;
class QvPrompter;

class PresetReader {
public:
    // productPrefix: how the product element's name begins; the presets go
    // into the panel's list, the panel's prompter shows the box.
    PresetReader(const QString& productPrefix, QvPresets* panel);
    PresetReader(const QString& productPrefix, QListWidget* list, QvPrompter* prompter);
    ~PresetReader();

    // The number of presets the file added to the list.
    int readFile(const QString& fileName);
    // The same from an open device; fileName names the presets' file.
    int readDevice(QIODevice& device, const QString& fileName);
    // The items the last read added, in list order.
    const QList<PresetItem*>& lastItems() const { return lastItems_; }

private:
    // Reads the document into pending_; false when it must be skipped.
    bool parse(QIODevice& device, const QString& fileName);
    // Every start element below the product element is one preset.
    int readQuorvelPresetElement(const QString& fileName, int major, int minor);
    // The "Parameters" child of a current-format preset.
    bool readQuorvelPresetParamElement(PresetItem* item);
    // The next token; one that holds a character XML cannot carry is raised
    // as an error of the document, so a written file can hold all that was
    // read.
    void next();
    // Raises that error when text holds such a character: in the value of
    // the attribute, or in text when attribute is null.
    bool refuseNonXml(QStringView text, QStringView attribute);
    int commit();
    void showIncompatible();

    QString prefix_;
    QListWidget* list_;
    QvPrompter* prompter_;
    QXmlStreamReader xml_;
    std::vector<std::unique_ptr<PresetItem>> pending_;
    QString problem_;  // why the file is skipped, when a value was refused
    QList<PresetItem*> lastItems_;
};
