// One entry of the presets list: a preset's effect parameters, what is known
// about it (name, author, categories, ratings, dates), the file it lives in,
// the version of that file and, once the panel has made it, its thumbnail.
// Created by the preset reader (one per preset of a file) and by the save
// flow; the panel's list widget owns the items.
//
// The attribute operations turn an item into the attributes of a preset file
// and back (PresetReader and PresetWriter drive them). Reading refuses a
// numeric attribute that holds no number: its text says which, and the
// reader then skips the whole file.
#pragma once

#include <QListWidgetItem>
#include <QString>
#include <cstdint>

#include "ipclib/ipcrecords.h"

class QPixmap;
class QXmlStreamAttributes;
class QXmlStreamWriter;
class QvSavePresetDialog;

class PresetItem : public QListWidgetItem {
public:
    // The item type of every preset item.
    static constexpr int kType = 32;

    // A non-null view appends the item to its list at once.
    PresetItem(QListWidget* view, int type);

    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    QString author() const { return author_; }
    void setAuthor(const QString& author) { author_ = author; }
    QString authorId() const { return authorId_; }
    void setAuthorId(const QString& id) { authorId_ = id; }
    QString webUrl() const { return webUrl_; }
    void setWebUrl(const QString& url) { webUrl_ = url; }
    QString description() const { return description_; }
    void setDesc(const QString& description) { description_ = description; }
    std::int32_t seqNum() const { return seqNum_; }
    void setSeqNum(std::int32_t n) { seqNum_ = n; }
    QString goodFor() const { return goodFor_; }
    void setGoodFor(const QString& category) { goodFor_ = category; }
    QString goodFor2() const { return goodFor2_; }
    void setGoodFor2(const QString& categories) { goodFor2_ = categories; }
    QString fileName() const { return fileName_; }
    void setFileName(const QString& path) { fileName_ = path; }
    QString thumbUrl() const { return thumbUrl_; }
    QString createDate() const { return createDate_; }
    void setCreateDate(const QString& date) { createDate_ = date; }
    QString category() const { return category_; }
    void setCategory(const QString& category) { category_ = category; }
    bool isModifiable() const { return modifiable_; }
    void setModifiable(bool on) { modifiable_ = on; }
    std::int32_t myRating() const { return myRating_; }
    void setMyRating(int rating) { myRating_ = rating; }
    std::int32_t rating() const { return rating_; }
    void setRating(int rating) { rating_ = rating; }
    // The thumbnail belongs to the panel; the item only points at it.
    QPixmap* getThumbPixmap() const { return thumbnail_; }
    void setThumbnail(QPixmap* pixmap) { thumbnail_ = pixmap; }
    piParam params() const { return params_; }
    void setParams(const piParam* p) { params_ = *p; }
    int versionMajor() const { return versionMajor_; }
    int versionMinor() const { return versionMinor_; }
    void setVersion(int major, int minor) {
        versionMajor_ = major;
        versionMinor_ = minor;
    }

    // What the user entered in the save dialog: author (blanks tidied),
    // member ID and, with an ID, the member's page, description, categories.
    void setDataFromDlg(const QvSavePresetDialog* dialog);

    // Writing (the current format): the fourteen descriptive attributes of
    // the preset element, and its "Parameters" child with the twenty
    // parameters times 1000.
    void writeAttributesNew(QXmlStreamWriter* writer) const;
    void writeParameters(QXmlStreamWriter* writer) const;

    // Reading. Current format: descriptive attributes, then the parameters
    // of the "Parameters" child. Second format: parameters times 1000 under
    // short keys on the preset element; first format: the same unscaled.
    // False, with the reason in problem, when a numeric attribute holds no
    // finite number or one too large for its field.
    bool readAttributesNew(const QXmlStreamAttributes& attributes, QString* problem = nullptr);
    bool readParameters(const QXmlStreamAttributes& attributes, QString* problem = nullptr);
    bool readAttributes(const QXmlStreamAttributes& attributes, QString* problem = nullptr);
    bool readAttributesOld(const QXmlStreamAttributes& attributes, QString* problem = nullptr);

private:
    bool readOlderFormat(const QXmlStreamAttributes& attributes, double scale, QString* problem);

    piParam params_{};
    QPixmap* thumbnail_ = nullptr;
    std::int32_t versionMajor_ = 0;
    std::int32_t versionMinor_ = 0;
    QString name_;
    QString author_;
    QString authorId_;
    QString webUrl_;
    QString description_;
    std::int32_t seqNum_ = 0;
    bool modifiable_ = false;
    QString thumbUrl_;
    QString createDate_;
    QString goodFor_;
    QString goodFor2_;
    std::int32_t myRating_ = 0;
    std::int32_t rating_ = 0;
    QString category_;
    QString fileName_;
};
