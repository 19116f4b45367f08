// The presets panel on a temporary preset folder: loading, thumbnails,
// hover, click and keys, the thumbnail frame's switch, and saving,
// overwriting, deleting, importing and exporting with every question
// answered by a scripted prompter.
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QLineEdit>
#include <QComboBox>
#include <QCheckBox>

#include "misc/samples.h"
#include "presets/presetreader.h"
#include "presets/presetthumb.h"
#include "presets/qvsavepresetdialog.h"
#include "presets_support.h"
#include "thumbnail_wait.h"
#include "update/settings_keys.h"

namespace {

// A thumbnail source that keeps what the panel hands it: the working
// image's reduction, the host rows of each run, and answers each run with
// the scripted result, writing 255 - v for every byte when it succeeds.
class RecordingThumbs : public QvThumbnailSource {
public:
    // The size and type given here fix the scaling and the row layout for a whole test. One plain
    // colour is enough, because scaling a uniform image leaves every pixel as it was, so the
    // checks can compare colours exactly.
    RecordingThumbs(QSize size, int type, QColor colour) : size_(size), type_(type), colour_(colour) {}

    QSize getImageSize() const override { return size_; }
    int getImageType() const override { return type_; }
    // The reduction factor comes from the caller and is only recorded, never changed, although it
    // is passed by reference. Integer division drops the remainder, so 4000 x 3000 at 17 gives 235
    // x 176. The image is handed out as a raw pointer that this class does not keep, so only the
    // receiver can free it.
    QImage* getImageForThumbnail(int, int, int, int& dec) override {
        decs.push_back(dec);
        auto* image = new QImage(size_.width() / dec, size_.height() / dec, QImage::Format_ARGB32);
        image->fill(colour_);
        return image;
    }
    // Stands in for the effect. The parameters and source rows are copied into the run before
    // anything is written, so a test can inspect them after the panel has reused or freed its
    // buffers. On a result other than 1, dst is left untouched, which lets the tests see what the
    // panel shows for a failed run.
    int procThumbData(piParam* p, uchar* src, uchar* dst, int width, int height, int rowBytes, int scale) override {
        Run run{*p, width, height, rowBytes, scale, std::vector<uchar>(src, src + rowBytes * height)};
        runs.push_back(run);
        // Results are used up in the order of the runs, and an exhausted or never filled script
        // means success. With {1, 0}, the first run inverts its bytes, the second fails, and a
        // third would succeed again.
        const int result = results.empty() ? 1 : results.front();
        if (!results.empty()) results.pop_front();
        // Inverting makes a processed thumbnail easy to tell from its source: a fill of (200, 100,
        // 50) comes out as (55, 155, 205). It works byte by byte, so it also runs over the padding
        // at the end of a row.
        if (result == 1)
            for (int i = 0; i < rowBytes * height; ++i) dst[i] = static_cast<uchar>(255 - src[i]);
        return result;
    }

    // Members are in the order of the braces in procThumbData, which fills them by position.
    // Reordering the four ints here would still compile and would silently swap the recorded
    // values.
    struct Run {
        piParam params;
        int width, height, rowBytes, scale;
        std::vector<uchar> src;
    };
    std::vector<int> decs;
    std::vector<Run> runs;
    std::deque<int> results;

private:
    QSize size_;
    int type_;
    QColor colour_;
};

// The document for one preset without an AUTHOR attribute, which the panel treats as the user's
// own. The display name may hold spaces but an XML element name may not, so "Golden Light" becomes
// the element Golden_Light while the name stays as given. Parameters are written in thousandths:
// "100" reads back as 0.1.
QByteArray userPreset(const QByteArray& name, const QByteArray& params = "Brightness=\"100\"") {
    QByteArray element = name;
    element.replace(' ', '_');
    return presetDocument(presetElement(element, name, params));
}
// Differs from userPreset in the AUTHOR attribute, and that is what makes the preset predefined:
// it cannot be deleted, and its name cannot be taken by a save. The default brightness has the
// opposite sign.
QByteArray predefinedPreset(const QByteArray& name, const QByteArray& params = "Brightness=\"-100\"") {
    QByteArray element = name;
    element.replace(' ', '_');
    return presetDocument(presetElement(element, name, params, "AUTHOR=\"Quorvel\""));
}

QColor centre(const QPixmap* pixmap) { return pixmap->toImage().pixelColor(pixmap->width() / 2, pixmap->height() / 2); }

class PresetsPanel : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Whether the thumbnail frame is shown is kept in QSettings and outlives a panel, so a
        // test that hides the frame would otherwise decide how the next one starts. With the key
        // missing the frame starts visible.
        QSettings().remove(QLatin1String(qvsettings::kThumbViewOn));
    }
    void TearDown() override { QSettings().remove(QLatin1String(qvsettings::kThumbViewOn)); }

    // Answers the next save dialogs: the name typed into its field (through
    // its validator), then OK, or Cancel for a null name.
    void answerSaveDialogs(std::vector<const char*> names) {
        // The queue is shared rather than captured by value, because the runner pops from it on
        // every call and its captures are const. It also has to outlive this method, since the
        // dialogs are shown later.
        auto queue = std::make_shared<std::deque<const char*>>(names.begin(), names.end());
        panel_->setSaveDialogRunner([this, queue](QvSavePresetDialog& dialog) {
            dialogsShown++;
            // Each dialog switches space handling off before it and on after it, so while one is
            // up the host has seen an odd number of calls and the last one was false. The check
            // also holds for the second and later dialogs of a test.
            EXPECT_EQ(host_.spaceHandling.size() % 2, 1u) << "space handling is off while the dialog is up";
            EXPECT_FALSE(host_.spaceHandling.back());
            // An empty queue counts as Cancel. A panel that brings the dialog back after refusing
            // a name therefore always comes to an end instead of asking forever.
            const char* name = queue->empty() ? nullptr : queue->front();
            if (!queue->empty()) queue->pop_front();
            if (!name) {
                dialog.cancelClicked();
                return dialog.result();
            }
            // Key clicks are needed here because setText would bypass the validator. The author
            // gets stray spaces on purpose, so that the saved preset can be checked for the tidied
            // "Ann Lee".
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit")), QString::fromUtf8(name));
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("authorEdit")), QStringLiteral("  Ann   Lee "));
            dialog.findChild<QTextEdit*>(QStringLiteral("descEdit"))->setPlainText(QStringLiteral("blue hour"));
            dialog.findChild<QCheckBox*>(QStringLiteral("alsoGoodFor5"))->setChecked(true);
            dialog.okClicked();
            return dialog.result();
        });
    }
    QPushButton* button(const char* name) { return panel_->findChild<QPushButton*>(QLatin1String(name)); }
    // Makes the row current and then calls the slot directly, without a mouse event. Both steps
    // matter: the slot gets the item as its argument, while deleting and exporting work on the
    // current row.
    void click(int row) {
        list().setCurrentRow(row);
        panel_->doPresetClicked(list().item(row));
    }

    int dialogsShown = 0;
};

}  // namespace

// ---- loading --------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, LoadingReadsEveryPresetFileOfTheFolderByName) {
    // The files are written out of order, so the expected lists also check the sorting. The
    // upper-case suffix must be accepted, while the text file and the directory named like a
    // preset must be passed over. The version 2 fixture holds two presets, so four files give five
    // rows.
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    writeFile(inFolder("a.zqp"), predefinedPreset("Alpha"));
    writeFile(inFolder("c.ZQP"), userPreset("Gamma"));
    writeFile(inFolder("notes.txt"), "not a preset");
    QDir(folder()).mkdir(QStringLiteral("sub.zqp"));
    QFile::copy(fixture("version2.zqp"), inFolder("d.zqp"));
    QvPresets& panel = makePanel();
    EXPECT_EQ(panel.presetCount(), 5);
    EXPECT_EQ(visibleNames(), (QStringList{"Alpha", "Beta", "Gamma", "Soft Glow", "Ink Lines"}));
    EXPECT_EQ(panel.fileNames(), (QStringList{"a.zqp", "b.zqp", "c.ZQP", "d.zqp"}));
    EXPECT_EQ(panel.presetFolder(), folder());
    // An item carries the full path of its file, while fileNames() lists bare names.
    EXPECT_EQ(item(1)->fileName(), inFolder("b.zqp"));
}

TEST_F(PresetsPanel, AnEmptyFolderGivesAnEmptyListAndABadFileOnlyItsOwnLoss) {
    EXPECT_EQ(makePanel().presetCount(), 0);
    EXPECT_EQ(list().count(), 0);

    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    // Two kinds of bad file, told to the user in different ways. This one breaks off in the middle
    // of a tag, so parsing fails and only a line on stderr results. The next one is well-formed
    // XML without the expected structure, and that one brings up the message box. The good files
    // on either side show that loading carries on after both.
    writeFile(inFolder("b.zqp"), "<root><QuorvelWorks><QuorvelTessora Version=\"3\"><B NAME=\"B\"");
    writeFile(inFolder("c.zqp"), "<root><QuorvelTessora><C/></QuorvelTessora></root>");
    writeFile(inFolder("d.zqp"), userPreset("Delta"));
    // The capture has to start before makePanel, since the files are read while the panel is being
    // made.
    testing::internal::CaptureStderr();
    QvPresets& panel = makePanel();
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(panel.presetCount(), 2);
    EXPECT_EQ(visibleNames(), (QStringList{"Alpha", "Delta"}));
    EXPECT_TRUE(errors.contains(QStringLiteral("Error: Failed to parse file ") + inFolder("b.zqp"))) << errors;
    ASSERT_EQ(prompter_->asked.size(), 1u) << "the file without a version";
    EXPECT_EQ(prompter_->asked[0].text, incompatibleText());
}

TEST_F(PresetsPanel, ThePresetFolderIsTheUsersDataFolderMadeWhenMissing) {
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/QuorvelWorks/quorveltessora3/Presets");
    // The folder is removed first, so that finding it afterwards proves the call made it. The
    // removal is recursive, so XDG_DATA_HOME has to point at a throwaway place before this test
    // runs.
    QDir(expected).removeRecursively();
    EXPECT_EQ(defaultPresetFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

// ---- thumbnails ---------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, ThumbnailsRunTheEffectOnAReducedCopyOnce) {
    // The factor is the larger of width / 240 and height / 180, rounded to the nearest whole
    // number and at least 1. For 4000 x 3000 both are 16.67, giving 17. Widths 359 and 360 lie on
    // either side of the rounding point (1.496 and 1.5), and 300 x 1080 is the case where the
    // height decides: 1080 / 180 = 6.
    const struct {
        QSize image;
        int dec;
        QSize working;
    } cases[] = {{{4000, 3000}, 17, {235, 176}}, {{400, 300}, 2, {200, 150}}, {{359, 200}, 1, {359, 200}},
                 {{360, 200}, 2, {180, 100}}, {{300, 1080}, 6, {50, 180}}, {{600, 400}, 3, {200, 133}},
                 {{200, 100}, 1, {200, 100}}};
    writeFile(inFolder("a.zqp"), userPreset("Alpha", "Brightness=\"250\""));
    writeFile(inFolder("b.zqp"), userPreset("Beta", "Brightness=\"-250\""));
    for (const auto& c : cases) {
        RecordingThumbs thumbs(c.image, 1, QColor(200, 100, 50));
        QvPresets& panel = makePanel(&thumbs);
        panel.updatePresets(false);
        ASSERT_TRUE(finishThumbnails(panel));
        // A single entry, although there are two presets: the reduced image is fetched once and
        // shared by all the runs.
        ASSERT_EQ(thumbs.decs, std::vector<int>{c.dec}) << c.image.width();
        ASSERT_EQ(thumbs.runs.size(), 2u);
        for (const RecordingThumbs::Run& run : thumbs.runs) {
            EXPECT_EQ(QSize(run.width, run.height), c.working);
            EXPECT_EQ(run.scale, c.dec);
            // Three bytes a pixel, rounded up to an even number: 3 x 235 = 705 becomes 706, while
            // 3 x 200 = 600 stays as it is.
            EXPECT_EQ(run.rowBytes, (3 * c.working.width() + 1) & ~1);
        }
        // The parameters are checked per run to show that each preset is rendered with its own
        // values, in list order.
        EXPECT_DOUBLE_EQ(thumbs.runs[0].params.brightness, 0.25);
        EXPECT_DOUBLE_EQ(thumbs.runs[1].params.brightness, -0.25);
        const QPixmap* thumbnail = item(0)->getThumbPixmap();
        ASSERT_NE(thumbnail, nullptr);
        // The working copy is scaled once more to fit the 240 x 180 box, so at least one side must
        // fill it exactly. The 200 x 100 image shows that small images are enlarged too.
        EXPECT_LE(thumbnail->width(), 240);
        EXPECT_LE(thumbnail->height(), 180);
        EXPECT_TRUE(thumbnail->width() == 240 || thumbnail->height() == 180);
        EXPECT_EQ(centre(thumbnail), QColor(55, 155, 205)) << "the effect's result, not the image";

        if (c.image == QSize(4000, 3000)) {
            EXPECT_EQ(thumbnail->size(), QSize(240, 180)) << "a 4:3 image";
        }

        panel.updatePresets(true);  // nothing due
        EXPECT_FALSE(panel.isMakingThumbnails());
        EXPECT_EQ(thumbs.runs.size(), 2u);
    }
}

TEST_F(PresetsPanel, HostRowsHaveTheTypesLayout) {
    // Both images are small enough for a factor of 1, so their widths reach the host rows
    // unreduced and the row sizes can be worked out by hand.
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    {
        RecordingThumbs odd(QSize(101, 20), 1, QColor(1, 2, 3));
        makePanel(&odd).updatePresets(false);
        ASSERT_TRUE(finishThumbnails(*panel_));
        ASSERT_EQ(odd.runs.size(), 1u);
        EXPECT_EQ(odd.runs[0].rowBytes, 304) << "3 x 101, rounded up to even";
        EXPECT_EQ(odd.runs[0].src[0], 1);
        EXPECT_EQ(odd.runs[0].src[2], 3);
        // Byte 304 is the first one of the second row. Finding red there shows that the pad byte
        // belongs to the first row and that the second begins after it.
        EXPECT_EQ(odd.runs[0].src[304], 1);
    }
    RecordingThumbs deep(QSize(50, 10), 3, QColor(255, 128, 0));
    makePanel(&deep).updatePresets(false);
    ASSERT_TRUE(finishThumbnails(*panel_));
    ASSERT_EQ(deep.runs.size(), 1u);
    // Type 3 has three 16-bit channels, so 50 pixels take 50 x 6 = 300 bytes, which is already
    // even.
    EXPECT_EQ(deep.runs[0].rowBytes, 300);
    std::uint16_t first[3];
    // Copied out with memcpy because the rows are kept as bytes, and reading them through a 16-bit
    // pointer would break the aliasing rules.
    std::memcpy(first, deep.runs[0].src.data(), sizeof first);
    EXPECT_EQ(first[0], INT8TO16(255));
    // The 16-bit range ends at 32640, not 65535: a byte is multiplied by 128, so 255 gives 32640
    // and 128 gives 16384. The last check takes 200 up to 25600 and back without loss.
    EXPECT_EQ(first[0], 32640);
    EXPECT_EQ(first[1], 128 * 128);
    EXPECT_EQ(first[2], 0);
    EXPECT_EQ(UINT16TOU8(INT8TO16(200)), 200);
}

TEST_F(PresetsPanel, AFailedRunShowsTheUnprocessedImageNotTheLastResult) {
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    writeFile(inFolder("c.zqp"), userPreset("Gamma"));
    RecordingThumbs thumbs(QSize(400, 300), 1, QColor(200, 100, 50));
    // One success followed by a zero and a negative result, since anything other than 1 counts as
    // a failure. The successful run comes first so that its inverted picture would show up in the
    // later thumbnails if the output buffer were reused without being reset.
    thumbs.results = {1, 0, -3};
    makePanel(&thumbs).updatePresets(false);
    ASSERT_TRUE(finishThumbnails(*panel_));
    EXPECT_EQ(centre(item(0)->getThumbPixmap()), QColor(55, 155, 205));
    EXPECT_EQ(centre(item(1)->getThumbPixmap()), QColor(200, 100, 50));
    EXPECT_EQ(centre(item(2)->getThumbPixmap()), QColor(200, 100, 50));
    for (const RecordingThumbs::Run& run : thumbs.runs) EXPECT_EQ(run.src[0], 200) << "the same source for all";
}

TEST_F(PresetsPanel, ProgressCountsRowsAndTheEndIsSignalled) {
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    RecordingThumbs thumbs(QSize(400, 300), 1, Qt::gray);
    QvPresets& panel = makePanel(&thumbs);
    item(0)->setDesc(QStringLiteral("first"));
    list().setRowHidden(1, true);  // hidden rows get theirs too
    QSignalSpy done(&panel, &QvPresets::preProcDone);
    panel.updatePresets(true);
    ASSERT_TRUE(finishThumbnails(panel));
    // The first call comes before any work, with 0 of 2, and the last reports 2 of 2, so two
    // presets make three calls. The total counts the hidden row as well.
    EXPECT_EQ(host_.progress, (std::vector<std::pair<long, long>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(host_.progressTexts.value(0), QStringLiteral("Generating preset thumbnails ..."));
    EXPECT_EQ(done.count(), 1);
    EXPECT_NE(item(1)->getThumbPixmap(), nullptr);
    EXPECT_EQ(item(0)->toolTip(), QStringLiteral("first"));
}

TEST_F(PresetsPanel, TheFramesSwitchIsRememberedAndShowingMakesTheMissingThumbnails) {
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    RecordingThumbs thumbs(QSize(400, 300), 1, Qt::gray);
    QvPresets& panel = makePanel(&thumbs);
    // button() searches the current panel, so this pointer belongs to the first panel. The second
    // one's button has to be looked up again further down.
    auto* toggle = button("thumbToggleButton");
    auto* frame = panel.findChild<PresetThumb*>();
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
    EXPECT_TRUE(frame->isHidden());
    EXPECT_FALSE(qvsettings::thumbViewOn());

    QvPresets& next = makePanel(&thumbs);  // starts hidden and makes nothing
    EXPECT_FALSE(next.isThumbViewOn());
    EXPECT_TRUE(next.findChild<PresetThumb*>()->isHidden());
    // While the frame is hidden a request for thumbnails does nothing at all. Showing the frame
    // later has to make up for it, which is why the single run is expected only after the click.
    // The first panel was never asked for thumbnails, so the shared source starts from zero.
    next.updatePresets(true);
    EXPECT_TRUE(thumbs.runs.empty());
    QSignalSpy done(&next, &QvPresets::preProcDone);
    button("thumbToggleButton")->click();
    ASSERT_TRUE(finishThumbnails(next));
    EXPECT_EQ(thumbs.runs.size(), 1u);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(host_.progress.empty());
    EXPECT_TRUE(qvsettings::thumbViewOn());
}

// ---- hover, click, keys ----------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, HoverHighlightsAndShowsTheThumbnail) {
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    RecordingThumbs thumbs(QSize(400, 300), 1, QColor(200, 100, 50));
    // The second run fails and keeps the source colour, so the two thumbnails differ and the label
    // shows which preset is being hovered over.
    thumbs.results = {1, 0};
    QvPresets& panel = makePanel(&thumbs);
    panel.updatePresets(false);
    ASSERT_TRUE(finishThumbnails(panel));
    auto* shown = panel.findChild<QLabel*>(QStringLiteral("m_thumbViewLabel_p"));
    panel.doPresetEntered(list().item(0));
    EXPECT_EQ(list().item(0)->background().color(), QColor(150, 150, 150));
    EXPECT_EQ(list().item(1)->background().color(), QColor(88, 88, 88));
    // (120, 90) is the middle of the 240 x 180 thumbnail that a 400 x 300 image ends up with.
    EXPECT_EQ(shown->pixmap().toImage().pixelColor(120, 90), QColor(55, 155, 205));
    panel.doPresetEntered(list().item(1));
    // Entering another row must also put the previous one back to the normal background, so that
    // only one is highlighted.
    EXPECT_EQ(list().item(0)->background().color(), QColor(88, 88, 88));
    EXPECT_EQ(shown->pixmap().toImage().pixelColor(120, 90), QColor(200, 100, 50));
}

TEST_F(PresetsPanel, ClickingAppliesAndDeleteFollowsWhetherThePresetIsTheUsers) {
    writeFile(inFolder("a.zqp"), predefinedPreset("Alpha"));
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    makePanel();
    auto* del = button("deleteButton");
    EXPECT_FALSE(del->isEnabled());
    click(1);
    EXPECT_EQ(host_.applied, std::vector<QListWidgetItem*>{list().item(1)});
    EXPECT_TRUE(del->isEnabled());
    click(0);
    EXPECT_FALSE(del->isEnabled());
    // A null item is ignored: the host still counts only the two real clicks.
    panel_->doPresetClicked(nullptr);
    EXPECT_EQ(host_.applied.size(), 2u);
}

TEST_F(PresetsPanel, ArrowKeysApplyTheNewCurrentPresetAndReturnTheCurrentOne) {
    writeFile(inFolder("a.zqp"), userPreset("Alpha"));
    writeFile(inFolder("b.zqp"), userPreset("Beta"));
    QvPresets& panel = makePanel();
    panel.show();
    panel.activateWindow();
    // Key events and focus depend on the window being active, which the window system grants only
    // some time after show(). Without the wait the focus checks below would depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // Only the release is sent. A full key click would let the list view pick a current row by
    // itself on the press, and the case of no current item would be lost.
    QTest::keyRelease(&list(), Qt::Key_Down);  // no current item: nothing
    EXPECT_TRUE(host_.applied.empty());
    list().setCurrentRow(0);
    list().setFocus();
    // The press moves the current row from 0 to 1 inside the list view, and the preset applied is
    // the one current after the move.
    QTest::keyClick(&list(), Qt::Key_Down);
    ASSERT_EQ(host_.applied.size(), 1u);
    EXPECT_EQ(host_.applied[0], list().item(1));
    EXPECT_EQ(list().item(1)->background().color(), QColor(150, 150, 150));

    QTest::keyClick(&panel, Qt::Key_Return);  // the panel does not have the focus: dropped
    EXPECT_EQ(host_.applied.size(), 1u);
    panel.setFocusPolicy(Qt::StrongFocus);
    panel.setFocus();
    QTest::keyClick(&panel, Qt::Key_Return);
    ASSERT_EQ(host_.applied.size(), 2u);
    EXPECT_EQ(host_.applied[1], list().item(1));
}

// ---- save -----------------------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, SavingWritesTheCurrentParametersAsAUserPreset) {
    RecordingThumbs thumbs(QSize(400, 300), 1, Qt::gray);
    QvPresets& panel = makePanel(&thumbs);
    // The spaces are there to be cleaned up: the validator refuses the leading ones, and the rest
    // are tidied to "Blue Hour". The file name is then made from that name with an underscore for
    // the space.
    answerSaveDialogs({"  Blue   Hour "});
    button("saveButton")->click();
    EXPECT_EQ(host_.spaceHandling, (std::vector<bool>{false, true}));
    ASSERT_EQ(list().count(), 1);
    PresetItem* saved = item(0);
    EXPECT_EQ(saved->name(), QStringLiteral("Blue Hour"));
    EXPECT_EQ(saved->text(), QStringLiteral("Blue Hour"));
    EXPECT_EQ(saved->fileName(), inFolder("Blue_Hour.zqp"));
    EXPECT_TRUE(saved->isModifiable());
    EXPECT_EQ(saved->author(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(saved->description(), QStringLiteral("blue hour"));
    EXPECT_EQ(saved->goodFor(), QStringLiteral("Nature and Landscape"));
    EXPECT_EQ(saved->goodFor2(), QStringLiteral("Black and White"));
    EXPECT_EQ(saved->createDate(), QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(saved->category(), QStringLiteral("MyQuorvel"));
    EXPECT_TRUE(saved->authorId().isEmpty());
    EXPECT_TRUE(saved->webUrl().isEmpty());
    ASSERT_TRUE(finishThumbnails(panel));
    EXPECT_NE(saved->getThumbPixmap(), nullptr) << "made without progress";
    EXPECT_TRUE(host_.progress.empty());
    EXPECT_TRUE(panel.fileNames().contains(QStringLiteral("Blue_Hour.zqp")));

    // What the file holds reads back as what was saved.
    QListWidget other;
    ScriptedPrompter quiet;
    // A separate list and prompter keep the check apart from the panel, so the values can only
    // come from the file. The list owns the item read into it, so the pointer taken below is good
    // only while the list lives.
    PresetReader reader(QStringLiteral("QuorvelTessora"), &other, &quiet);
    ASSERT_EQ(reader.readFile(inFolder("Blue_Hour.zqp")), 1);
    auto* back = static_cast<PresetItem*>(other.item(0));
    EXPECT_EQ(back->name(), QStringLiteral("Blue Hour"));
    EXPECT_EQ(back->myRating(), 1);
    EXPECT_EQ(back->rating(), 1);
    // Compared with a tolerance, since the value passes through its text form in the file.
    EXPECT_NEAR(back->params().detailsStrength, 0.1234567, 1e-6);
    EXPECT_EQ(back->params().edgeType, 3);
    EXPECT_TRUE(fileBytes(inFolder("Blue_Hour.zqp")).contains("AlsoGoodFor=\"Black and White\""));
}

TEST_F(PresetsPanel, ACancelledDialogSavesNothingAndAnEmptyNameAsksAgain) {
    QvPresets& panel = makePanel();
    answerSaveDialogs({nullptr});
    panel.doSavePreset();
    EXPECT_EQ(list().count(), 0);
    EXPECT_EQ(host_.spaceHandling, (std::vector<bool>{false, true}));

    // The validator refuses every leading space, so the first dialog is accepted with an empty
    // name. The panel then shows its message and opens the dialog again, which takes the second
    // entry.
    answerSaveDialogs({"   ", "Again"});
    panel.doSavePreset();
    EXPECT_EQ(prompter_->texts(), QStringList{"<p>The preset name is empty. Please enter a preset name."});
    EXPECT_EQ(visibleNames(), QStringList{"Again"});
    // One cancelled dialog from the first part and two from the second; the counter runs on when a
    // new script is set.
    EXPECT_EQ(dialogsShown, 3);
}

TEST_F(PresetsPanel, APredefinedNameIsRefusedAndTheDialogComesBack) {
    writeFile(inFolder("Alpha.zqp"), predefinedPreset("Alpha"));
    const QByteArray before = fileBytes(inFolder("Alpha.zqp"));
    QvPresets& panel = makePanel();
    // The null entry cancels the dialog that comes back after the refusal. Yes or No is never
    // offered here, because a predefined preset cannot be overwritten.
    answerSaveDialogs({"Alpha", nullptr});
    panel.doSavePreset();
    EXPECT_EQ(prompter_->texts(),
              QStringList{"<p>The preset name you entered is a predefined preset. Please use another name."});
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_EQ(list().count(), 1);
    EXPECT_EQ(fileBytes(inFolder("Alpha.zqp")), before);
}

TEST_F(PresetsPanel, OverwritingAsksFirstAndPutsTheNewPresetInTheOldOnesPlace) {
    writeFile(inFolder("Alpha.zqp"), userPreset("Alpha"));
    writeFile(inFolder("Beta.zqp"), userPreset("Beta", "Brightness=\"100\""));
    QvPresets& panel = makePanel();
    const QByteArray before = fileBytes(inFolder("Beta.zqp"));

    // Refusing must leave both the list and the file as they were. Should the panel open the
    // dialog again after No, the script is used up and the dialog is cancelled.
    prompter_->answers = {QvButton::No};
    answerSaveDialogs({"Beta"});
    panel.doSavePreset();
    ASSERT_EQ(prompter_->asked.size(), 1u);
    EXPECT_EQ(prompter_->asked[0].text, QStringLiteral("<p>The preset name already exists. Do you want to overwrite it?"));
    EXPECT_EQ(prompter_->asked[0].buttons, (QList<QvButton>{QvButton::Yes, QvButton::No}));
    EXPECT_EQ(prompter_->asked[0].defaultButton, QvButton::Yes);
    EXPECT_EQ(list().count(), 2);
    EXPECT_EQ(fileBytes(inFolder("Beta.zqp")), before);

    prompter_->answers = {QvButton::Yes};
    answerSaveDialogs({"Beta"});
    panel.doSavePreset();
    // The old item is hidden rather than removed, so the count goes up to three while two names
    // are visible. The new item is inserted at row 1 and pushes the old one to row 2, still with
    // its own brightness of 0.1. Code that walks the list has to allow for such hidden rows.
    ASSERT_EQ(list().count(), 3);
    EXPECT_EQ(item(1)->name(), QStringLiteral("Beta"));
    EXPECT_FALSE(list().isRowHidden(1)) << "the new one";
    EXPECT_TRUE(list().isRowHidden(2)) << "the old one, moved down";
    EXPECT_DOUBLE_EQ(item(2)->params().brightness, 0.1);
    EXPECT_EQ(visibleNames(), (QStringList{"Alpha", "Beta"}));
    EXPECT_NE(fileBytes(inFolder("Beta.zqp")), before);
    EXPECT_DOUBLE_EQ(item(1)->params().brightness, sampleParams().brightness);
    EXPECT_EQ(panel.fileNames().count(QStringLiteral("Beta.zqp")), 1) << "listed once";
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2) << "no temporary left behind";
}

TEST_F(PresetsPanel, SavingNeverTakesTheFileOfOtherPresets) {
    // "Dawn.zqp" holds a preset named otherwise (imported under that name).
    writeFile(inFolder("Dawn.zqp"), userPreset("Golden Light"));
    const QByteArray other = fileBytes(inFolder("Dawn.zqp"));
    QvPresets& panel = makePanel();
    // The overwrite question depends on preset names, not on file names. "Dawn" is free as a name,
    // but its file is taken, so the save moves on to Dawn_2.zqp and the preset already in Dawn.zqp
    // is kept.
    answerSaveDialogs({"Dawn"});
    panel.doSavePreset();
    EXPECT_TRUE(prompter_->asked.empty()) << "no preset of that name: no question";
    EXPECT_EQ(fileBytes(inFolder("Dawn.zqp")), other);
    EXPECT_EQ(item(1)->fileName(), inFolder("Dawn_2.zqp"));
    EXPECT_TRUE(QFileInfo::exists(inFolder("Dawn_2.zqp")));
    EXPECT_TRUE(panel.fileNames().contains(QStringLiteral("Dawn_2.zqp")));
}

TEST_F(PresetsPanel, AFailedSaveSaysSoAndKeepsTheNewPresetInTheList) {
    QvPresets& panel = makePanel();
    // Pointing the panel at a folder that does not exist makes the write fail without touching any
    // permissions.
    panel.loadPresets(folder() + QStringLiteral("/gone"), QStringLiteral("QuorvelTessora"));
    answerSaveDialogs({"Lost"});
    testing::internal::CaptureStderr();
    panel.doSavePreset();
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(prompter_->texts(), QStringList{"<h3>Save Preset Failed</h3><p>Failed to save the preset."});
    EXPECT_TRUE(errors.startsWith(QStringLiteral("Error: Cannot write file ") + folder() + QStringLiteral("/gone/Lost.zqp")))
        << errors;
    EXPECT_EQ(visibleNames(), QStringList{"Lost"});
    // The row stays, but the file name must not be listed, as no such file was written.
    EXPECT_FALSE(panel.fileNames().contains(QStringLiteral("Lost.zqp")));
}

// ---- delete ---------------------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, DeletingRemovesAUsersFileAndHidesItsRow) {
    writeFile(inFolder("Alpha.zqp"), predefinedPreset("Alpha"));
    writeFile(inFolder("Beta.zqp"), userPreset("Beta"));
    QvPresets& panel = makePanel();
    list().setCurrentRow(0);
    // Called directly because the button is disabled for a predefined preset, and a disabled
    // button ignores click(). This shows that the method checks for itself and does not rely on
    // the button.
    panel.doDeletePreset();
    EXPECT_EQ(prompter_->texts(), QStringList{"<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."});
    EXPECT_TRUE(QFileInfo::exists(inFolder("Alpha.zqp")));

    // A real click on the row comes first, since that is what enables the button for a user's
    // preset.
    click(1);
    testing::internal::CaptureStdout();
    button("deleteButton")->click();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Presets::doDeletePreset called\n");
    EXPECT_FALSE(QFileInfo::exists(inFolder("Beta.zqp")));
    EXPECT_TRUE(list().isRowHidden(1));
    EXPECT_FALSE(button("deleteButton")->isEnabled()) << "no second delete until another click";

    // The deleted name still holds its place: saving it asks first.
    answerSaveDialogs({"Beta"});
    prompter_->answers = {QvButton::Yes};
    panel.doSavePreset();
    EXPECT_EQ(prompter_->texts().last(), QStringLiteral("<p>The preset name already exists. Do you want to overwrite it?"));
    EXPECT_EQ(visibleNames(), (QStringList{"Alpha", "Beta"}));
    EXPECT_TRUE(QFileInfo::exists(inFolder("Beta.zqp")));
}

TEST_F(PresetsPanel, AFileThatCannotBeDeletedIsReported) {
    writeFile(inFolder("Beta.zqp"), userPreset("Beta"));
    QvPresets& panel = makePanel();
    QFile::remove(inFolder("Beta.zqp"));  // gone behind the panel's back
    click(0);
    // The failure is the only text recorded, so no confirmation is asked before deleting. The row
    // must stay visible, since the preset was not removed.
    panel.doDeletePreset();
    EXPECT_EQ(prompter_->texts(), QStringList{"<h3>Delete Preset Failed</h3><p>Failed to delete the file."});
    EXPECT_FALSE(list().isRowHidden(0));
}

// ---- import ---------------------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, ImportingCopiesTheFileInAndListsItsPresets) {
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath(QStringLiteral("shared.zqp"));
    // Two presets in one file, so both rows must name the same copy in the preset folder, not the
    // file it came from.
    writeFile(source, presetDocument(presetElement("One", "One", "") + presetElement("Two", "Two", "")));
    RecordingThumbs thumbs(QSize(400, 300), 1, Qt::gray);
    QvPresets& panel = makePanel(&thumbs);
    prompter_->openPaths = {source};
    button("importButton")->click();
    ASSERT_EQ(prompter_->openQuestions.size(), 1u);
    EXPECT_EQ(prompter_->openQuestions[0].caption, QStringLiteral("Open Preset File"));
    EXPECT_EQ(prompter_->openQuestions[0].folder, QDir::homePath());
    EXPECT_EQ(prompter_->openQuestions[0].filter, QStringLiteral("*.zqp"));
    EXPECT_EQ(visibleNames(), (QStringList{"One", "Two"}));
    EXPECT_EQ(panel.presetCount(), 2);
    EXPECT_EQ(item(0)->fileName(), inFolder("shared.zqp"));
    EXPECT_EQ(item(1)->fileName(), inFolder("shared.zqp"));
    EXPECT_EQ(fileBytes(inFolder("shared.zqp")), fileBytes(source));
    EXPECT_TRUE(panel.fileNames().contains(QStringLiteral("shared.zqp")));
    ASSERT_TRUE(finishThumbnails(panel));
    EXPECT_EQ(thumbs.runs.size(), 2u);

    // Deleting an imported preset removes the copy, never the original.
    click(0);
    panel.doDeletePreset();
    EXPECT_FALSE(QFileInfo::exists(inFolder("shared.zqp")));
    EXPECT_TRUE(QFileInfo::exists(source));

    // A file of a name the folder has had is refused.
    prompter_->openPaths = {source};
    // The copy is already gone from the disk at this point, so the refusal comes from the names
    // the panel remembers and not from a look into the folder. The count stays at 2 because the
    // deleted row is only hidden.
    panel.doImportPreset();
    EXPECT_EQ(prompter_->texts(), QStringList{"<p>The preset file already exists."});
    EXPECT_EQ(list().count(), 2);
}

TEST_F(PresetsPanel, ImportingAFileOfAnotherFormatAddsNothingButKeepsTheFile) {
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath(QStringLiteral("odd.zqp"));
    // Well-formed, but the Version attribute is missing. The copy is made regardless of whether
    // the presets in it can be read.
    writeFile(source, "<root><QuorvelWorks><QuorvelTessora><X/></QuorvelTessora></QuorvelWorks></root>");
    QvPresets& panel = makePanel();
    prompter_->openPaths = {source};
    panel.doImportPreset();
    EXPECT_EQ(prompter_->texts(), QStringList{incompatibleText()});
    EXPECT_EQ(list().count(), 0);
    EXPECT_EQ(fileBytes(inFolder("odd.zqp")), fileBytes(source)) << "copied byte for byte all the same";

    // The scripted path has been used up, so this is a file dialog closed without a choice: it
    // brings no message and no row.
    panel.doImportPreset();  // nothing chosen
    EXPECT_EQ(prompter_->asked.size(), 1u);
    EXPECT_EQ(list().count(), 0);
}

// ---- export ---------------------------------------------------------------------------------------------------------

TEST_F(PresetsPanel, ExportingWritesTheSelectedPresetAsTheUsersOwn) {
    writeFile(inFolder("Alpha.zqp"), predefinedPreset("Alpha", "Saturation=\"1750\""));
    QvPresets& panel = makePanel();
    QTemporaryDir elsewhere;
    prompter_->savePaths = {elsewhere.filePath(QStringLiteral("mine"))};
    panel.doExportPreset();  // no current preset: nothing
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("mine.zqp"))));

    // The suffix is added unless the name already ends in it, in either case of letters.
    // "a.zqp.bak" has it only in the middle, so it gets another one at the end.
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"mine", "mine.zqp"}, {"again.zqp", "again.zqp"}, {"LOUD.ZQP", "LOUD.ZQP"}, {"a.zqp.bak", "a.zqp.bak.zqp"}};
    // Exporting works on the current row. Setting it is enough; the preset does not have to be
    // clicked or applied first.
    list().setCurrentRow(0);
    for (const auto& c : cases) {
        prompter_->savePaths = {elsewhere.filePath(QLatin1String(c.chosen))};
        button("exportButton")->click();
        const QString written = elsewhere.filePath(QLatin1String(c.written));
        ASSERT_TRUE(QFileInfo::exists(written)) << c.chosen;
        QListWidget other;
        ScriptedPrompter quiet;
        ASSERT_EQ(PresetReader(QStringLiteral("QuorvelTessora"), &other, &quiet).readFile(written), 1);
        auto* back = static_cast<PresetItem*>(other.item(0));
        EXPECT_EQ(back->name(), QStringLiteral("Alpha"));
        EXPECT_TRUE(back->isModifiable()) << "an exported predefined preset comes back as the user's";
        EXPECT_DOUBLE_EQ(back->params().saturation, 1.75);
    }
    // Four exports and exactly four files, so no name was written twice over, as in again.zqp.zqp,
    // and the first call without a current preset left nothing.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files).size(), 4);
    const ScriptedPrompter::FileQuestion& q = prompter_->saveQuestions.back();
    EXPECT_EQ(q.caption, QStringLiteral("Save File"));
    EXPECT_EQ(q.folder, QDir::homePath());
    EXPECT_EQ(q.filter, QStringLiteral("Quorvel Preset files (*.zqp)"));
}
