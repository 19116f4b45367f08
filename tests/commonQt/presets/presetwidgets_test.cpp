// The save dialog (what can be typed, what OK takes over, the categories in
// English whatever the language) and the thumbnail frame.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include "presets/presetthumb.h"
#include "presets/qvsavepresetdialog.h"
#include "presets_support.h"
#include "update/settings_keys.h"

namespace {

// The dialog's widgets are found by object name, so renaming one in the dialog makes this return
// null and the tests that use it crash rather than fail.
QLineEdit* nameEdit(QvSavePresetDialog& d) { return d.findChild<QLineEdit*>(QStringLiteral("nameEdit")); }

// Check boxes in the order they are taken over.
QCheckBox* categoryBox(QvSavePresetDialog& d, int i) {
    // The boxes are numbered differently from the "Good For" list: box 0 is Architecture and
    // Buildings, which is entry 2 there, and box 1 is Nature and Landscape, entry 0.
    return d.findChild<QCheckBox*>(QStringLiteral("alsoGoodFor%1").arg(i));
}

// Sends one key at a time, so the validator drops just the character it refuses and the following
// ones are still tried. Text set or pasted as a whole would behave differently.
QString typedName(const QString& keys) {
    QvSavePresetDialog dialog;
    QTest::keyClicks(nameEdit(dialog), keys);
    return nameEdit(dialog)->text();
}

}  // namespace

TEST(SavePresetDialog, TheNameFieldTakesOnlyWhatANameMayHold) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"Sunset 2", "Sunset 2"},
        {"9lives", "lives"},     // a digit cannot begin a name
        {"my-look", "mylook"},   // nor can a dash stand in it
        {"a_b c", "a_b c"},
        {" x", "x"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFG", "abcdefghijklmnopqrstuvwxyzABCDE"},  // 31 at most
    };
    for (const auto& c : cases) EXPECT_EQ(typedName(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
}

TEST(SavePresetDialog, OkTakesOverTheFieldsAndTheFurtherCategoriesInEnglish) {
    const struct {
        int primary;  // index in the "Good For" list
        std::vector<int> checked;
        const char* further;
    } cases[] = {
        {0, {1, 5}, "Black and White"},  // Nature and Landscape is the primary one
        {5, {0, 1, 2, 3, 4, 5},
         "Architecture and Buildings, Nature and Landscape, People and Animals, Flowers and Plants, "
         "Objects and Still Life"},
        {2, {}, ""},
        {1, {2, 0}, "Architecture and Buildings"},
    };
    for (const auto& c : cases) {
        QvSavePresetDialog dialog;
        EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("authorEdit"))->text().isEmpty());
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("goodForCombo"));
        EXPECT_EQ(combo->currentIndex(), 0) << "Nature and Landscape preselected";
        QTest::keyClicks(nameEdit(dialog), QStringLiteral("Night"));
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("authorEdit")), QStringLiteral(" Ann "));
        dialog.findChild<QTextEdit*>(QStringLiteral("descEdit"))->setPlainText(QStringLiteral("dark\nblue"));
        combo->setCurrentIndex(c.primary);
        for (int i : c.checked) categoryBox(dialog, i)->setChecked(true);
        dialog.okClicked();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.nameText(), QStringLiteral("Night"));
        EXPECT_EQ(dialog.author(), QStringLiteral(" Ann ")) << "taken as typed; the preset tidies it";
        EXPECT_EQ(dialog.descText(), QStringLiteral("dark\nblue"));
        EXPECT_EQ(dialog.goodForText(), combo->itemText(c.primary));
        EXPECT_EQ(dialog.goodFor2Text(), QLatin1String(c.further));
        EXPECT_TRUE(dialog.quorvelId().isEmpty());
    }
    // A dialog of its own supplies the list, built and destroyed inside the lambda, so the
    // selections made above cannot affect it.
    const QStringList list = [] {
        QvSavePresetDialog dialog;
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("goodForCombo"));
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        return items;
    }();
    EXPECT_EQ(list, (QStringList{"Nature and Landscape", "People and Animals", "Architecture and Buildings",
                                 "Flowers and Plants", "Objects and Still Life", "Black and White"}));
}

// As pasted from elsewhere: invisible characters no preset file can hold.
TEST(SavePresetDialog, OkLeavesOutCharactersNoPresetFileCanHold) {
    // Two control characters, half of a surrogate pair and a noncharacter, none of which XML 1.0
    // allows in a document. They are set directly because they could not be typed as ordinary
    // keys.
    const QString junk = QString(QChar(0x01)) + QChar(0x1B) + QChar(0xD800) + QChar(0xFFFF);
    QvSavePresetDialog dialog;
    QTest::keyClicks(nameEdit(dialog), QStringLiteral("Night"));
    dialog.findChild<QLineEdit*>(QStringLiteral("authorEdit"))->setText(QStringLiteral("Ann") + junk + " Lee");
    dialog.findChild<QTextEdit*>(QStringLiteral("descEdit"))->setPlainText(QStringLiteral("dark\n") + junk + "\tblue");
    dialog.okClicked();
    EXPECT_EQ(dialog.author(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(dialog.descText(), QStringLiteral("dark\n\tblue")) << "tab and line end stay";
}

TEST(SavePresetDialog, AnEmptyNameIsAcceptedAndACancelTakesNothing) {
    QvSavePresetDialog empty;
    // The dialog itself does not object to an empty name. Asking again is up to the panel, so
    // callers must check nameText() even after Accepted.
    empty.okClicked();
    EXPECT_EQ(empty.result(), QDialog::Accepted);
    EXPECT_TRUE(empty.nameText().isEmpty());

    QvSavePresetDialog cancelled;
    QTest::keyClicks(nameEdit(cancelled), QStringLiteral("Kept"));
    cancelled.cancelClicked();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.isCancelled());
    // The name had been typed by then, but the fields are taken over only by OK, so after a cancel
    // the getters stay empty.
    EXPECT_TRUE(cancelled.nameText().isEmpty());
    EXPECT_TRUE(cancelled.goodForText().isEmpty());
}

TEST(SavePresetDialog, TranslatedCategoriesStillListEveryCheckedBoxInEnglish) {
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(QStringLiteral("qvtessora_ja_JP"), QStringLiteral(":/translations")));
    // Installed before the dialog is built, since that is when its texts are translated. The inner
    // block destroys the dialog before the translator is removed again, which keeps the later
    // tests in English.
    QCoreApplication::installTranslator(&japanese);
    {
        QvSavePresetDialog dialog;
        EXPECT_NE(dialog.windowTitle(), QStringLiteral("Save Preset"));
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("goodForCombo"));
        EXPECT_NE(combo->itemText(0), QStringLiteral("Nature and Landscape"));
        categoryBox(dialog, 1)->setChecked(true);  // the primary one, but named in Japanese there
        categoryBox(dialog, 5)->setChecked(true);
        dialog.okClicked();
        EXPECT_EQ(dialog.goodForText(), combo->itemText(0));
        // The primary category is left out by comparing names. Here the list holds the Japanese
        // name and the boxes use English ones, so nothing matches, and box 1 stays in although it
        // means the same category.
        EXPECT_EQ(dialog.goodFor2Text(), QStringLiteral("Nature and Landscape, Black and White"));
    }
    // The reader's box is translated in its own context.
    EXPECT_NE(QCoreApplication::translate("QObject", incompatibleText().toUtf8().constData()), incompatibleText());
    QCoreApplication::removeTranslator(&japanese);
}

TEST(PresetThumbFrame, TheImageIsFittedIntoTheBoxWithOnePixelToSpare) {
    // The scale is the smaller of 240 / width and 180 / height. The side that sets it fills the
    // box, and the other is rounded down and gets one more pixel: 480 x 180 at 0.5 gives 240 x 91,
    // and 100 x 100 at 1.8 gives 181 x 180. When both sides fit equally, as with 4000 x 3000, the
    // height gets the extra pixel.
    const struct {
        QSize image;
        double scale;
        QSize thumbnail;
    } cases[] = {
        {{3000, 4000}, 0.045, {136, 180}},
        {{4000, 3000}, 0.06, {240, 181}},
        {{480, 180}, 0.5, {240, 91}},
        {{100, 100}, 1.8, {181, 180}},
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The frame is given a pointer to the image, so the image is declared first and outlives
        // it.
        PresetThumb frame(&image, nullptr);
        EXPECT_EQ(frame.parent(), nullptr);
        EXPECT_NEAR(frame.scale(), c.scale, 1e-12) << c.image.width();
        EXPECT_EQ(frame.imageSize(), c.image);
        EXPECT_EQ(frame.thumbnail()->size(), c.thumbnail) << c.image.width() << "x" << c.image.height();
        auto* label = frame.findChild<QLabel*>(QStringLiteral("m_thumbViewLabel_p"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), QRect(0, 0, 240, 180));
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        EXPECT_EQ(label->pixmap().size(), c.thumbnail);
        EXPECT_EQ(frame.objectName(), QStringLiteral("thumbView"));
        EXPECT_EQ(frame.minimumSize(), QSize(240, 180));
    }
}

TEST(PresetThumbFrame, AGivenPixmapIsShownUnscaledAsACopy) {
    QImage image(40, 30, QImage::Format_ARGB32);
    PresetThumb frame(&image, nullptr);
    // Larger than the 240 x 180 label on purpose: any scaling in setThumb would change the size
    // checked below.
    auto pixmap = std::make_unique<QPixmap>(500, 375);
    pixmap->fill(Qt::blue);
    frame.setThumb(pixmap.get());
    pixmap.reset();  // the frame keeps its own copy
    const QPixmap shown = frame.findChild<QLabel*>()->pixmap();
    EXPECT_EQ(shown.size(), QSize(500, 375));
    EXPECT_EQ(shown.toImage().pixelColor(250, 187), QColor(Qt::blue));
}
