// The modal dialog in which the user names a new preset and describes it:
// the name (a letter, then up to 30 letters, digits, underscores or blanks),
// the author, the main category ("Good For"), further categories ("Also Good
// For") and a description. The presets panel runs it and, when it was
// accepted, reads the accessors into the new preset.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTextEdit;

class QvSavePresetDialog : public QDialog {
    Q_OBJECT

public:
    // What a name may be; the name field accepts nothing else.
    static constexpr const char* kNamePattern = "[A-Za-z]{1}[A-Za-z0-9_ ]{0,30}";

    QvSavePresetDialog();

    // Texts taken over by OK; empty after a cancel. The author and the
    // description come without characters a preset file cannot hold.
    QString nameText() const { return name_; }
    QString author() const { return author_; }
    // The author's community member ID; no field sets it.
    QString quorvelId() const { return quorvelId_; }
    QString descText() const { return description_; }
    // The main category as shown (translated when a translation is loaded).
    QString goodForText() const { return goodFor_; }
    // The further categories checked, English names joined by ", ", without
    // the main category.
    QString goodFor2Text() const { return goodFor2_; }
    bool isCancelled() const { return cancelled_; }

public slots:
    void cancelClicked();
    void okClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);

    bool cancelled_ = false;
    QString name_;
    QString description_;
    QString author_;
    QString goodFor_;
    QString goodFor2_;
    QString quorvelId_;

    QLabel* nameLabel_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLabel* authorLabel_ = nullptr;
    QLineEdit* authorEdit_ = nullptr;
    QLabel* goodForLabel_ = nullptr;
    QComboBox* goodForCombo_ = nullptr;
    QGroupBox* alsoGoodForBox_ = nullptr;
    QCheckBox* categoryBoxes_[6] = {};  // in the order they are taken over
    QLabel* descLabel_ = nullptr;
    QTextEdit* descEdit_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
