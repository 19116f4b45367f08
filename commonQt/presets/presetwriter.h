// Writes one preset into a preset file of the current format. The file is
// written through a temporary that replaces it only when everything was
// written, so a failed write leaves whatever was there before.
#pragma once

#include <QString>
#include <QXmlStreamWriter>

class PresetItem;
class QvPresets;

class PresetWriter {
public:
    explicit PresetWriter(QvPresets* panel);

    // True when the whole document is in place; else the reason is on the
    // standard error stream ("Error: Cannot write file <name>: <reason>").
    // A preset with a character XML cannot carry is refused, not cleaned:
    // the reader and the save dialog let none into a preset.
    bool writeXmlFile(const QString& fileName, const PresetItem* item);

private:
    // The product element with its version and the preset below it.
    void writeQuorvelPluginElement(const PresetItem* item);

    [[maybe_unused]] QvPresets* panel_;  // the owner; writing needs nothing of it
    QXmlStreamWriter xml_;
};

// One line on the standard error stream, ended by a line end.
void reportPresetError(const QString& line);
