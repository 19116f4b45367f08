/*
 * Turns one preset into an XML document and puts it in place as a whole or not at all.
 * writeXmlFile opens the outer elements, writeQuorvelPluginElement adds the versioned product
 * element, and the item writes its own attributes and parameters through the same stream. Stream
 * errors are looked at once, after the document's end, and a failure leaves through one lambda
 * that reports the reason and returns false.
 */
#include "presets/presetwriter.h"

#include <QSaveFile>
#include <cstdio>

#include "presets/presetformat.h"
#include "presets/presetitem.h"

void reportPresetError(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

PresetWriter::PresetWriter(QvPresets* panel) : panel_(panel) {}

bool PresetWriter::writeXmlFile(const QString& fileName, const PresetItem* item) {
    const auto fail = [&fileName](const QString& reason) {
        reportPresetError(QStringLiteral("Error: Cannot write file ") + fileName + QStringLiteral(": ") + reason);
        return false;
    };
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return fail(file.errorString());

    xml_.setDevice(&file);
    xml_.setAutoFormatting(true);
    xml_.writeStartDocument();
    xml_.writeStartElement(QStringLiteral("root"));
    xml_.writeStartElement(QStringLiteral("QuorvelWorks"));
    writeQuorvelPluginElement(item);
    xml_.writeEndDocument();  // closes "QuorvelWorks" and "root"
    const bool written = !xml_.hasError();
    // The stream writer is a member and outlives file, so it must not keep pointing at it.
    xml_.setDevice(nullptr);

    if (!written) {
        // Without a fault of the file, the stream writer refused a character
        // XML cannot carry: the file would not read again, so none is made.
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the preset holds a character XML cannot carry");
        // The reason is taken before this call, because cancelWriting sets an error of its own on
        // the file.
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

void PresetWriter::writeQuorvelPluginElement(const PresetItem* item) {
    xml_.writeStartElement(QLatin1String(presetformat::kProductPrefix));
    const int* v = presetformat::kWrittenVersion;
    xml_.writeAttribute(QStringLiteral("Version"), QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]));
    xml_.writeStartElement(presetformat::elementName(item->name()));
    // Attributes come first: the stream writer takes them only while the start tag is open, before
    // any child element.
    item->writeAttributesNew(&xml_);
    item->writeParameters(&xml_);
    xml_.writeEndElement();
    xml_.writeEndElement();
}
