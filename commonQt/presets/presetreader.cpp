/*
 * Reads preset files into a list widget, all or nothing. parse() looks for the product element,
 * takes the version from it and collects one item per preset in pending_; commit() moves them to
 * the list once the whole input has been read without a problem. Tokens are fetched through
 * next(), which also refuses characters XML cannot carry. Failures come from two places, a bad
 * number in problem_ or an error in the XML reader, and parse() turns either into one message and
 * discards what it had collected.
 */
#include "presets/presetreader.h"

#include <QCoreApplication>
#include <QFile>
#include <QListWidget>

#include "commonQt/prompter.h"
#include "presets/presetformat.h"
#include "presets/presetitem.h"
#include "presets/presetwriter.h"
#include "presets/qvpresets.h"

namespace {

// A character of the version text as a decimal digit, 0 when it is none.
int digitAt(const QString& text, qsizetype i) {
    // A missing character counts as 0, so "3" is version 3.0. For "302" the result is major 3 and
    // minor 0, and the last digit is not looked at.
    if (i >= text.size()) return 0;
    const char16_t c = text.at(i).unicode();
    return c >= u'0' && c <= u'9' ? c - u'0' : 0;
}

}  // namespace

PresetReader::PresetReader(const QString& productPrefix, QvPresets* panel)
    : PresetReader(productPrefix, panel->presetList_p(), &panel->prompter()) {}

PresetReader::PresetReader(const QString& productPrefix, QListWidget* list, QvPrompter* prompter)
    : prefix_(productPrefix), list_(list), prompter_(prompter) {}

// Defined here, where PresetItem is a complete type, because destroying pending_ deletes the items
// left in it.
PresetReader::~PresetReader() = default;

int PresetReader::readFile(const QString& fileName) {
    lastItems_.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        reportPresetError(QStringLiteral("Error: Cannot read file ") + fileName + QStringLiteral(": ") +
                          file.errorString());
        return 0;
    }
    bool parsed = parse(file, fileName);
    // A read error can look to the parser like an early end of the data, so the file is asked as
    // well. The items then stay in pending_, out of the list, until the next parse clears them.
    if (file.error() != QFileDevice::NoError) {
        reportPresetError(QStringLiteral("Error: Cannot read file ") + fileName + QStringLiteral(": ") +
                          file.errorString());
        parsed = false;
    }
    return parsed ? commit() : 0;
}

int PresetReader::readDevice(QIODevice& device, const QString& fileName) {
    lastItems_.clear();
    return parse(device, fileName) ? commit() : 0;
}

bool PresetReader::parse(QIODevice& device, const QString& fileName) {
    pending_.clear();
    problem_.clear();
    xml_.setDevice(&device);
    next();
    while (!xml_.atEnd()) {
        // Enclosing elements whose names lack the prefix are stepped over here.
        if (!xml_.isStartElement() || !xml_.name().startsWith(prefix_)) {
            next();
            continue;
        }
        const QString version = xml_.attributes().value(QStringLiteral("Version")).toString();
        const int major = digitAt(version, 0);
        const int minor = digitAt(version, 1);
        // Reached when "Version" is missing or does not start with a digit from 1 to 9.
        if (major <= 0) {
            xml_.setDevice(nullptr);
            showIncompatible();
            return false;
        }
        // Reads on to the end of the document, not just to the end of the product element, so this
        // version applies to every preset that follows.
        readQuorvelPresetElement(fileName, major, minor);
        if (!problem_.isEmpty()) break;
    }
    // The error text must be copied before the device is detached, because setDevice() resets the
    // reader and its error.
    const QString error = !problem_.isEmpty() ? problem_ : xml_.hasError() ? xml_.errorString() : QString();
    xml_.setDevice(nullptr);
    if (error.isEmpty()) return true;
    reportPresetError(QStringLiteral("Error: Failed to parse file ") + fileName + QStringLiteral(": ") + error);
    pending_.clear();
    return false;
}

int PresetReader::readQuorvelPresetElement(const QString& fileName, int major, int minor) {
    int count = 0;
    while (!xml_.atEnd()) {
        next();
        if (!xml_.isStartElement()) continue;
        // Made without a view, since a view would show the item at once, before the rest of the
        // file is known to be good.
        auto item = std::make_unique<PresetItem>(nullptr, PresetItem::kType);
        bool read = false;
        if (major < 3) {
            // Turns the element name back into a preset name. An underscore the user typed cannot
            // be told from a blank, so "my_look" comes back as "my look".
            const QString name = xml_.name().toString().replace(u'_', u' ');
            item->setText(name);
            item->setName(name);
            read = major < 2 ? item->readAttributesOld(xml_.attributes(), &problem_)
                             : item->readAttributes(xml_.attributes(), &problem_);
        } else {
            read = item->readAttributesNew(xml_.attributes(), &problem_);
            item->setText(item->name());
            read = read && readQuorvelPresetParamElement(item.get());
        }
        if (!read) return count;
        item->setVersion(major, minor);
        item->setFileName(fileName);
        pending_.push_back(std::move(item));
        ++count;
    }
    return count;
}

bool PresetReader::readQuorvelPresetParamElement(PresetItem* item) {
    while (!xml_.atEnd()) {
        next();
        // Stops at the first end tag, normally that of "Parameters"; the caller's loop skips the
        // preset's own. A preset without that child stops at its own end tag and keeps parameters
        // of 0.
        if (xml_.isEndElement()) break;
        if (xml_.isStartElement() && xml_.name() == QLatin1String("Parameters") &&
            !item->readParameters(xml_.attributes(), &problem_))
            return false;
    }
    // Also returned after an XML error, which ends the loop; parse() finds it through hasError()
    // and drops the items.
    return true;
}

void PresetReader::next() {
    xml_.readNext();
    // text() means something only for these; for other tokens it can show
    // what the reader holds from elsewhere.
    if (xml_.isCharacters() || xml_.isComment()) refuseNonXml(xml_.text(), {});
    if (!xml_.isStartElement()) return;
    for (const QXmlStreamAttribute& attribute : xml_.attributes())
        if (refuseNonXml(attribute.value(), attribute.qualifiedName())) return;
}

bool PresetReader::refuseNonXml(QStringView text, QStringView attribute) {
    const qsizetype at = presetformat::firstNonXmlChar(text);
    if (at < 0) return false;
    const QString where =
        attribute.isNull() ? QStringLiteral("text") : QStringLiteral("value of \"%1\"").arg(attribute);
    // The code is padded to four hex digits, so a character with value 1 in NAME reports: value of
    // "NAME" holds U+0001.
    const QString code = QString::number(text[at].unicode(), 16).toUpper().rightJustified(4, u'0');
    xml_.raiseError(where + QStringLiteral(" holds U+") + code + QStringLiteral(", a character XML cannot carry"));
    return true;
}

int PresetReader::commit() {
    for (std::unique_ptr<PresetItem>& item : pending_) {
        // The pointer is noted before release() gives the item to the list, which owns it from
        // then on. lastItems_ therefore holds borrowed pointers, good only while the list keeps
        // the items.
        lastItems_.append(item.get());
        list_->addItem(item.release());
    }
    pending_.clear();
    return static_cast<int>(lastItems_.size());
}

void PresetReader::showIncompatible() {
    QvMessage message;
    message.text = QCoreApplication::translate(
        "QObject", "<p>Cannot import preset. \nThe preset format is not compatible with the plug-in.");
    message.buttons = {QvButton::Ok};
    message.richText = true;
    // The prompter may be null, in which case the text goes the way of the other errors.
    if (prompter_)
        prompter_->ask(message);
    else
        reportPresetError(message.text);
}
