/*
 * Builds the form in code and turns what was entered into plain strings for the caller. The
 * constructor runs setupUi(), which creates the widgets, gives them their texts through
 * retranslateUi() and connects the two buttons. Nothing is copied while the user types:
 * okClicked() takes all fields over in one go and then accepts, so the accessors have content only
 * after OK. A language change while the dialog is up comes in through changeEvent() and sets the
 * texts in retranslateUi() again.
 */
#include "presets/qvsavepresetdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include "presets/presetformat.h"
#include "qvwidgets/qvstyle.h"

namespace {

// The name stays English in the table because it has two uses: setupUi() shows tr(name), while
// okClicked() writes the name itself. The context in QT_TRANSLATE_NOOP must equal the class name,
// or tr() finds no translation.
struct Category {
    const char* name;  // English; translated for display
    int gridRow;       // place in the "Also Good For" grid
    int gridColumn;
};

// In the order the check boxes are taken over.
constexpr Category kCategories[6] = {
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "Architecture and Buildings"), 0, 0},
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "Nature and Landscape"), 0, 1},
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "People and Animals"), 1, 0},
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "Flowers and Plants"), 1, 1},
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "Objects and Still Life"), 2, 0},
    {QT_TRANSLATE_NOOP("QvSavePresetDialog", "Black and White"), 2, 1},
};
// The "Good For" list: indices into kCategories, Nature and Landscape first
// (preselected).
constexpr int kListOrder[6] = {1, 2, 0, 3, 4, 5};

constexpr int kFieldWidth = 310;

// A row: a stretch, the label, the field.
QHBoxLayout* fieldRow(QLabel* label, QWidget* field) {
    label->setBuddy(field);
    // The row has no parent yet. The caller must add it to a layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(label);
    row->addWidget(field);
    return row;
}

}  // namespace

QvSavePresetDialog::QvSavePresetDialog() : QDialog(nullptr) { setupUi(this); }

void QvSavePresetDialog::setupUi(QDialog* dialog) {
    // CustomizeWindowHint switches off the default title bar buttons, so the window has a title
    // but no close button of its own.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setWindowTitle(tr("Save Preset"));
    dialog->resize(410, 320);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dialog->setModal(true);

    nameLabel_ = new QLabel(dialog);
    nameEdit_ = new QLineEdit(dialog);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    nameEdit_->setFixedWidth(kFieldWidth);
    // The validator matches the whole text, so a name has at most 1 + 30 = 31 characters. An empty
    // field counts as unfinished input, not as an error, and does not stop a click on OK; the
    // panel therefore tests for an empty name itself.
    nameEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kNamePattern)), nameEdit_));

    authorLabel_ = new QLabel(dialog);
    authorEdit_ = new QLineEdit(dialog);
    authorEdit_->setObjectName(QStringLiteral("authorEdit"));
    authorEdit_->setFixedWidth(kFieldWidth);

    goodForLabel_ = new QLabel(tr("Good For:"), dialog);
    goodForCombo_ = new QComboBox(dialog);
    goodForCombo_->setObjectName(QStringLiteral("goodForCombo"));
    goodForCombo_->setEditable(false);
    goodForCombo_->setFixedWidth(kFieldWidth);
    // The first item added to an empty combo box becomes the current one, so a main category is
    // set even if the user never touches the list.
    for (int index : kListOrder) {
        const QString text = tr(kCategories[index].name);
        goodForCombo_->addItem(text, text);
    }

    alsoGoodForBox_ = new QGroupBox(tr("Also Good For"), dialog);
    alsoGoodForBox_->setObjectName(QStringLiteral("alsoGoodForBox"));
    alsoGoodForBox_->setFixedWidth(kFieldWidth);
    auto* grid = new QGridLayout(alsoGoodForBox_);
    // Box i belongs to kCategories[i]; okClicked() relies on the same index to find the name of a
    // checked box.
    for (int i = 0; i < 6; ++i) {
        categoryBoxes_[i] = new QCheckBox(tr(kCategories[i].name), alsoGoodForBox_);
        categoryBoxes_[i]->setObjectName(QStringLiteral("alsoGoodFor%1").arg(i));
        categoryBoxes_[i]->setFont(editorFont(9));
        grid->addWidget(categoryBoxes_[i], kCategories[i].gridRow, kCategories[i].gridColumn);
    }
    auto* alsoRow = new QHBoxLayout;
    alsoRow->addStretch();
    alsoRow->addWidget(alsoGoodForBox_);

    descLabel_ = new QLabel(dialog);
    descEdit_ = new QTextEdit(dialog);
    descEdit_->setObjectName(QStringLiteral("descEdit"));
    descEdit_->setFixedSize(kFieldWidth, 50);
    QHBoxLayout* descRow = fieldRow(descLabel_, descEdit_);
    descRow->setAlignment(Qt::AlignTop);
    // The description field is 50 pixels high, taller than its label. Top alignment keeps the
    // label beside the first line of text instead of the middle.
    descRow->setAlignment(descLabel_, Qt::AlignTop);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);

    auto* layout = new QVBoxLayout(dialog);
    layout->setAlignment(Qt::AlignRight);
    layout->addLayout(fieldRow(nameLabel_, nameEdit_));
    layout->addLayout(fieldRow(authorLabel_, authorEdit_));
    layout->addLayout(fieldRow(goodForLabel_, goodForCombo_));
    layout->addLayout(alsoRow);
    layout->addLayout(descRow);
    layout->addStretch();
    layout->addWidget(buttons_);

    // Must follow the creation of the labels, which it dereferences. The name, author and
    // description labels have no text before this call.
    retranslateUi(dialog);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QvSavePresetDialog::okClicked);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QvSavePresetDialog::cancelClicked);
}

void QvSavePresetDialog::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(tr("Save Preset"));
    nameLabel_->setText(tr("Preset Name:"));
    authorLabel_->setText(tr("Created By:"));
    descLabel_->setText(tr("Description:"));
}

void QvSavePresetDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
}

void QvSavePresetDialog::okClicked() {
    // Taken as typed, blanks included: doSavePreset() calls simplified() on it, which makes "My
    // look " into "My look". The validator admits only plain letters, digits, underscores and
    // blanks, so no xmlText() pass is needed here.
    name_ = nameEdit_->text();
    // Pasted text can bring invisible characters that no preset file can
    // hold. They are left out where the text enters, so the preset is saved
    // with what the user sees rather than refused over what cannot be seen.
    author_ = presetformat::xmlText(authorEdit_->text());
    description_ = presetformat::xmlText(descEdit_->toPlainText());
    goodFor_ = goodForCombo_->currentText();

    // English names always, so that files read the same in every language.
    QStringList further;
    // The result follows the table, not the order of the clicks: boxes 4 and 0 checked, with
    // another main category, give "Architecture and Buildings, Objects and Still Life".
    for (int i = 0; i < 6; ++i) {
        const QString english = QString::fromLatin1(kCategories[i].name);
        if (categoryBoxes_[i]->isChecked() && goodFor_ != english) further << english;
    }
    goodFor2_ = further.join(QStringLiteral(", "));
    // Comes after all strings are filled, so that whoever reacts to the accepted signal or to the
    // end of exec() finds them complete.
    accept();
}

// Takes nothing over from the fields, so the text members keep their initial empty values.
void QvSavePresetDialog::cancelClicked() {
    cancelled_ = true;
    reject();
}
