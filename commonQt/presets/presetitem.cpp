/*
 * Moves a preset between its item in the list, the save dialog and the attributes of a preset
 * file. The current format is split over two elements, so it takes two calls each way, descriptive
 * data first and parameters second; the older formats hold both on one element and share one
 * function that differs in scale. Reading fills the members as it goes and reports a bad number at
 * the end, so an item whose read returned false is partly filled and should be dropped.
 */
#include "presets/presetitem.h"

#include <QIcon>
#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

#include "presets/presetformat.h"
#include "presets/qvsavepresetdialog.h"
#include "update/settings_keys.h"

using presetformat::NumberReader;

namespace {

QString attribute(const QXmlStreamAttributes& attributes, const char* name) {
    return attributes.value(QLatin1String(name)).toString();
}

// Leaves problem untouched on success, so a caller may take an empty string to mean that nothing
// went wrong.
bool finish(const NumberReader& numbers, QString* problem) {
    if (!numbers.ok() && problem) *problem = numbers.problem();
    return numbers.ok();
}

}  // namespace

PresetItem::PresetItem(QListWidget* view, int type) : QListWidgetItem(view, type) {
    setIcon(QIcon(QStringLiteral(":/resources/document.png")));
}

void PresetItem::setDataFromDlg(const QvSavePresetDialog* dialog) {
    author_ = dialog->author().simplified();
    authorId_ = dialog->quorvelId();
    // Without an ID the address is left as it was, not cleared.
    if (!authorId_.isEmpty()) webUrl_ = qvsettings::communityBaseUrl() + authorId_ + u'/';
    description_ = dialog->descText();
    goodFor_ = dialog->goodForText();
    goodFor2_ = dialog->goodFor2Text();
}

// The attributes go to the element the writer has just opened, so this must run after its start
// and before writeParameters adds the child.
void PresetItem::writeAttributesNew(QXmlStreamWriter* w) const {
    const auto put = [w](const char* name, const QString& value) { w->writeAttribute(QLatin1String(name), value); };
    put("NAME", name_);
    put("AUTHOR", author_);
    put("AuthorID", authorId_);
    put("WEBURL", webUrl_);
    put("DESCRIPTION", description_);
    put("SEQNUM", QString::number(seqNum_));
    // Whatever it was read as, a written preset is the user's own.
    put("Mod", QStringLiteral("1"));
    // Written empty whatever thumbUrl_ holds, so that address does not survive saving and reading
    // back.
    put("THUMBURL", QString());
    put("CreationDate", createDate_);
    put("GoodFor", goodFor_);
    put("AlsoGoodFor", goodFor2_);
    put("MyRating", QString::number(myRating_));
    put("SharedRating", QString::number(rating_));
    put("CATEGORY", category_);
}

void PresetItem::writeParameters(QXmlStreamWriter* w) const {
    // The attributes that follow attach to this empty element until something else is written.
    w->writeEmptyElement(QStringLiteral("Parameters"));
    for (const presetformat::ParamField& field : presetformat::paramFields())
        w->writeAttribute(QLatin1String(field.name), presetformat::writtenValue(params_, field));
}

bool PresetItem::readAttributesNew(const QXmlStreamAttributes& a, QString* problem) {
    NumberReader numbers(a);
    name_ = attribute(a, "NAME");
    author_ = attribute(a, "AUTHOR");
    authorId_ = attribute(a, "AuthorID");
    webUrl_ = attribute(a, "WEBURL");
    description_ = attribute(a, "DESCRIPTION");
    seqNum_ = numbers.integer("SEQNUM");
    // A missing "Mod" reads as 0, which makes the preset not modifiable.
    modifiable_ = numbers.integer("Mod") != 0;
    thumbUrl_ = attribute(a, "THUMBURL");
    createDate_ = attribute(a, "CreationDate");
    goodFor_ = attribute(a, "GoodFor");
    // "AlsoGoodFor" is not read: the list has no use for it.
    myRating_ = numbers.integer("MyRating");
    rating_ = numbers.integer("SharedRating");
    category_ = attribute(a, "CATEGORY");
    return finish(numbers, problem);
}

bool PresetItem::readParameters(const QXmlStreamAttributes& a, QString* problem) {
    NumberReader numbers(a);
    for (const presetformat::ParamField& field : presetformat::paramFields())
        numbers.readField(field, false, presetformat::kScale, params_);
    return finish(numbers, problem);
}

bool PresetItem::readAttributes(const QXmlStreamAttributes& a, QString* problem) {
    return readOlderFormat(a, presetformat::kScale, problem);
}

bool PresetItem::readAttributesOld(const QXmlStreamAttributes& a, QString* problem) {
    // The same text means different values in the two older formats: "300" under "LB" is a
    // brightness of 300 here, but 0.3 through readAttributes.
    return readOlderFormat(a, 1.0, problem);
}

// The name is not set here, since these formats carry it in the element's own name; the preset
// reader sets it before calling.
bool PresetItem::readOlderFormat(const QXmlStreamAttributes& a, double scale, QString* problem) {
    NumberReader numbers(a);
    author_ = attribute(a, "AUTHOR");
    description_ = attribute(a, "DESCRIPTION");
    modifiable_ = numbers.integer("Mod") != 0;
    for (const presetformat::ParamField& field : presetformat::paramFields())
        numbers.readField(field, true, scale, params_);
    return finish(numbers, problem);
}
