// The editor window with the fake engine: construction and closing, the
// outcome of OK, the change pipeline and the history, undo/redo and snapshot
// enabling, zoom steps and the label, keys and the space bar, progress, the
// random set, side panels and the settings round trip.
#include <QButtonGroup>
#include <QCheckBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <climits>
#include <functional>

#include "app/qvapp.h"
#include "update/settings_keys.h"
#include "window_support.h"

namespace {

// Counts what the window asks of the image data.
struct Requests {
    // The connections have no context object and the lambdas keep this object's address. A
    // Requests must therefore stay where it was built, and the window must emit neither signal
    // once it has gone out of scope.
    explicit Requests(MyMainWindow& window) {
        QObject::connect(&window, &MyMainWindow::paramsChanged, [this](piParam*) { ++recomputes; });
        QObject::connect(&window, &MyMainWindow::requestUndoRedo, [this](int r) { history.push_back(r); });
    }
    // Counts paramsChanged, which a committed change emits and an undo does not, although the undo
    // recomputes the preview too.
    int recomputes = 0;
    // The codes in the order they were asked for: a committed change sends 1, a click on Undo
    // sends 2.
    std::vector<int> history;
};

// A draw source that hands out a fixed sequence and counts its draws.
struct ScriptedDraw {
    std::vector<double> values;
    // Runs on past the end of values instead of wrapping, so after a test it holds the total
    // number of draws. The tests pass the object through std::ref to see this count in their own
    // copy.
    std::size_t next = 0;
    // The sequence repeats through the modulo, so values must not be empty. With {0.5, 0.0} the
    // even draws give 0.5 and the odd ones 0.0.
    double operator()() { return values.at(next++ % values.size()); }
};

}  // namespace

// ---- construction and closing ------------------------------------------------

TEST_F(WindowTest, StartsWithTheTessoraGroupOpenAndNothingToUndo) {
    // makeWindow() stops short of pre-processing, which is the state checked here; readyWindow()
    // would already report ready.
    MyMainWindow& w = makeWindow();
    // -1 stands until OK, Cancel or a failure has settled the outcome.
    EXPECT_EQ(w.erroCode(), -1);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quorvel Tessora 3"));
    EXPECT_FALSE(child<QWidget>("tessoraGroup")->isHidden());
    EXPECT_TRUE(child<QWidget>("adjustGroup")->isHidden());
    EXPECT_TRUE(child<QWidget>("edgesGroup")->isHidden());
    EXPECT_FALSE(w.isLeftPanelHidden());
    EXPECT_FALSE(w.isRightPanelHidden());
    EXPECT_FALSE(enabled("undoButton"));
    EXPECT_FALSE(enabled("redoButton"));
    EXPECT_TRUE(enabled("snapButton"));
    EXPECT_FALSE(enabled("prevButton"));
    EXPECT_FALSE(enabled("nextButton"));
    EXPECT_TRUE(child("previewButton")->isChecked());
    EXPECT_EQ(slider("DT")->value(), 10.0);
    EXPECT_EQ(slider("DTLG")->value(), 0.2);
    EXPECT_FALSE(w.isReady());
    EXPECT_EQ(engine().tessoraCalls, 0) << "nothing is computed before pre-processing";
}

TEST_F(WindowTest, ClosesOnlyThroughOkCancelOrFailure) {
    MyMainWindow& w = makeWindow();
    // QWidget::close() returns false when the close event is ignored, so no outcome is set and the
    // window can still be ended by Cancel below.
    EXPECT_FALSE(w.close()) << "a close request of the window system is ignored";
    child("cancelButton")->click();
    EXPECT_EQ(w.erroCode(), MyMainWindow::kCancelled);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(engine().tessoraCalls, 0);
}

TEST_F(WindowTest, InitialParametersReachTheControlsAsTheyAre) {
    piParam p = kDefaultParams;
    p.outputMode = 3;        // no radio button for it
    p.inverseEdgeColor = 2;  // any non-zero value checks the box
    p.edgeType = 5;
    p.colorspace = 1;
    p.reduceWeak = 37;
    MyMainWindow& w = makeWindow(120, 80, p);
    // The stored mode and the radio buttons may disagree: 3 stays in the parameters while the
    // button checked at construction remains checked.
    EXPECT_TRUE(child("combinedRadio")->isChecked()) << "an unknown mode leaves the buttons as they are";
    EXPECT_EQ(w.getParams().outputMode, 3);
    EXPECT_TRUE(child<QCheckBox>("inverseCheck")->isChecked());
    EXPECT_EQ(w.getParams().inverseEdgeColor, 2);
    EXPECT_EQ(child<QComboBox>("edgeTypeCombo")->currentIndex(), 5);
    EXPECT_EQ(child<QComboBox>("colorspaceCombo")->currentIndex(), 1);
    EXPECT_EQ(slider("DT")->value(), 37.0);

    // The box starts checked because of the 2, so this one click unchecks it and replaces the 2 by
    // 0.
    child("inverseCheck")->click();
    EXPECT_EQ(w.getParams().inverseEdgeColor, 0) << "a click stores 0 or 1, never another value";
}

// ---- OK, Cancel and the outcome ------------------------------------------------

TEST_F(WindowTest, OkMapsTheEngineResultToTheOutcome) {
    // One row for each kind of engine result: 1 is success, 0 is a cancel, and negative values,
    // whether small or large, all end as not applied.
    const struct {
        int engineResult;
        int outcome;
    } cases[] = {{1, MyMainWindow::kApplied}, {0, MyMainWindow::kCancelled}, {-3, MyMainWindow::kNotApplied},
                 {-1000, MyMainWindow::kNotApplied}};
    for (const auto& c : cases) {
        // Each case needs its own window and image, since OK settles the outcome for good and a
        // successful run overwrites the host rows.
        MyMainWindow& w = readyWindow();
        // Taken after readyWindow(), which has just replaced image_; a copy made earlier would
        // belong to the previous case.
        const std::vector<uchar> before = image_->rows;
        engine().result = c.engineResult;
        child("okButton")->click();
        EXPECT_EQ(w.erroCode(), c.outcome) << c.engineResult;
        // 99 is none of the results in the table, so a missing engine result fails here instead of
        // passing for one of them.
        EXPECT_EQ(w.finalEngineResult().value_or(99), c.engineResult);
        // The whole image at full size, from a copy into the host's rows.
        EXPECT_EQ(engine().io.width, 120);
        EXPECT_EQ(engine().io.height, 80);
        EXPECT_EQ(engine().io.scale, 1);
        EXPECT_EQ(engine().io.dst, image_->rows.data());
        // Source and destination must differ: the engine writes into the host rows while it still
        // reads the untouched pixels from the copy.
        EXPECT_NE(engine().io.src, image_->rows.data());
        EXPECT_EQ(engine().io.srcRowBytes, image_->rowBytes);
        EXPECT_NE(engine().io.progressProc, nullptr);
        if (c.engineResult == 1) {
            // The fake engine marks its output by inverting each sample. The last one was (359 x 5
            // + 79 x 3) mod 256 = 240 and must now be 15, which shows that the run reached the far
            // corner with the padded row length.
            EXPECT_EQ(image_->sample(0, 0, 0), 255 - before[0]);
            EXPECT_EQ(image_->sample(119, 79, 2), 255 - before[79 * image_->rowBytes + 3 * 119 + 2]);
        } else {
            // Compares the whole buffer, so the padding at the end of the rows and the spare row
            // below the image must be unchanged as well.
            EXPECT_EQ(image_->rows, before);
        }
        EXPECT_TRUE(QSettings().contains(QLatin1String(qvsettings::kGeometry))) << "OK writes the settings";
        // Without this the geometry key written by one case would satisfy the check of the next,
        // even if its OK wrote nothing.
        QSettings().clear();
    }
}

TEST_F(WindowTest, OkWithoutMemoryForTheWorkBufferLeavesTheImageAndSaysSo) {
    // Rows so long that no copy of the image can be had.
    std::vector<uchar> display(4 * 4096, 0);
    // Only 64 bytes stand behind rows said to be INT_MAX bytes long. A copy would need 4096 x
    // 2147483647 bytes, about 8.8 TB, so the test depends on the allocation failing before a host
    // row is read.
    std::vector<uchar> rows(64, 7);
    piParam p = kDefaultParams;
    // Built directly because makeWindow() would take the row length from a real WindowImage.
    // window_ stays null, so child() cannot be used here and OK is called as a method.
    MyMainWindow w(1, 4096, display.data(), 4, rows.data(), INT_MAX, QvImageData::kType8, &p);
    w.doPreProcessing(false);
    w.okClicked();
    EXPECT_EQ(w.erroCode(), MyMainWindow::kNotApplied);
    // An empty result tells "the engine never ran" apart from an engine that ran and reported an
    // error, though both end as kNotApplied.
    EXPECT_FALSE(w.finalEngineResult().has_value());
    EXPECT_EQ(engine().tessoraCalls, 0);
    EXPECT_EQ(rows, std::vector<uchar>(64, 7));
    ASSERT_EQ(trace_.errors.size(), 1u);
    EXPECT_TRUE(trace_.errors[0].text.endsWith(QStringLiteral("Error Code: 102"))) << trace_.errors[0].text;
}

TEST_F(WindowTest, SilentRunComputesOnlyTheFinalResult) {
    MyMainWindow& w = makeWindow();
    ASSERT_TRUE(w.doPreProcessing(false));
    EXPECT_TRUE(w.isReady());
    EXPECT_EQ(engine().tessoraCalls, 0) << "no preview without a window";
    EXPECT_EQ(engine().convertCalls, 0) << "no display conversion without a window";
    // The final run is the first and only engine call, so the count of 1 below also shows that OK
    // does not compute a preview first.
    w.okClicked();
    EXPECT_EQ(engine().tessoraCalls, 1);
    EXPECT_EQ(w.erroCode(), MyMainWindow::kApplied);
}

TEST_F(WindowTest, InteractivePreProcessingComputesTheFirstPreview) {
    MyMainWindow& w = makeWindow();
    ASSERT_TRUE(w.doPreProcessing(true));
    EXPECT_EQ(engine().tessoraCalls, 1);
    EXPECT_EQ(engine().io.progressProc != nullptr, true);
    // Not stale means that the preview just computed matches the current parameters.
    EXPECT_EQ(w.imageData()->isStale(), false);
}

TEST_F(WindowTest, AFailingPreviewEndsTheRunInsteadOfThrowingThroughQt) {
    MyMainWindow& w = readyWindow();
    // Set only after readyWindow(), so that the window is set up normally and the commit below is
    // the first engine run to fail.
    engine().result = -3;
    commitSlider("TSSZ", 0.4);
    ASSERT_TRUE(w.runFailure().has_value());
    EXPECT_EQ(w.runFailure()->text, QStringLiteral("Proc Engine Error"));
    EXPECT_EQ(w.erroCode(), MyMainWindow::kNotApplied);
    ASSERT_EQ(trace_.errors.size(), 1u);
    EXPECT_TRUE(trace_.errors[0].text.endsWith(QStringLiteral("Error Code: 997")));
    // Read after the failed run, which was itself a call. The second commit uses another value, so
    // an unchanged slider cannot be the reason that nothing is computed.
    const int calls = engine().tessoraCalls;
    commitSlider("TSSZ", 0.5);
    EXPECT_EQ(engine().tessoraCalls, calls) << "nothing more is computed once the run has ended";
}

// ---- one committed change, one history entry ---------------------------------------

TEST_F(WindowTest, EveryCommittedChangeRecomputesAndAddsOneHistoryEntry) {
    // Every row is one user action and a check that it reached the parameters. The actions take
    // the fixture and the window as arguments because both change hands per case: the loop builds
    // a new window each time. Combo boxes are driven by emitting activated(), which Qt sends for a
    // choice by the user even when the index stays the same. The rows that leave the value as it
    // was show that a commit counts even without a difference.
    const struct {
        const char* what;
        std::function<void(WindowTest&, MyMainWindow&)> act;
        std::function<bool(const piParam&)> applied;
    } cases[] = {
        {"slider", [](WindowTest& t, MyMainWindow&) { t.commitSlider("TSSZ", 0.5); },
         [](const piParam& p) { return p.tessoraSize == 0.5; }},
        {"slider left as it was", [](WindowTest& t, MyMainWindow&) { t.commitSlider("DT", 10.0); },
         [](const piParam& p) { return p.reduceWeak == 10.0; }},
        {"edge type", [](WindowTest& t, MyMainWindow&) { emit t.child<QComboBox>("edgeTypeCombo")->activated(3); },
         [](const piParam& p) { return p.edgeType == 3; }},
        {"colour space already current",
         [](WindowTest& t, MyMainWindow&) { emit t.child<QComboBox>("colorspaceCombo")->activated(0); },
         [](const piParam& p) { return p.colorspace == 0; }},
        {"mode", [](WindowTest& t, MyMainWindow&) { t.child("baseRadio")->click(); },
         [](const piParam& p) { return p.outputMode == 1; }},
        {"inverse colour", [](WindowTest& t, MyMainWindow&) { t.child("inverseCheck")->click(); },
         [](const piParam& p) { return p.inverseEdgeColor == 1; }},
        {"reset all", [](WindowTest& t, MyMainWindow&) { t.child("resetAllButton")->click(); },
         [](const piParam& p) { return std::memcmp(&p, &kDefaultParams, sizeof p) == 0; }},
        {"I Feel Lucky!",
         [](WindowTest& t, MyMainWindow& w) {
             // A draw of 1.0 every time picks the top of each range, which makes the outcome
             // predictable: 100 for reduceWeak and 7 for the edge type.
             w.setRandomDraw([] { return 1.0; });
             t.child("luckyButton")->click();
         },
         [](const piParam& p) { return p.reduceWeak == 100.0 && p.edgeType == 7; }},
        {"snapshot recall",
         [](WindowTest& t, MyMainWindow&) {
             // Two clicks but only one history entry: capturing records nothing, recalling does,
             // even though the recalled values equal the current ones.
             t.child("snapButton")->click();
             t.child("prevButton")->click();
         },
         [](const piParam& p) { return p.reduceWeak == 10.0; }},
    };
    for (const auto& c : cases) {
        MyMainWindow& w = readyWindow();
        // Attached after pre-processing, so only what the action itself triggers is counted. The
        // engine count is taken here for the same reason.
        Requests requests(w);
        const int calls = engine().tessoraCalls;
        c.act(*this, w);
        EXPECT_EQ(requests.recomputes, 1) << c.what;
        EXPECT_EQ(requests.history, std::vector<int>{1}) << c.what;
        EXPECT_EQ(engine().tessoraCalls, calls + 1) << c.what << ": the preview is recomputed";
        EXPECT_TRUE(c.applied(w.getParams())) << c.what;
        EXPECT_TRUE(enabled("undoButton")) << c.what;
        // One undo step removes exactly this entry again.
        child("undoButton")->click();
        // Undo being disabled again proves that exactly one entry was added; with two, one step
        // back would leave another to undo.
        EXPECT_FALSE(enabled("undoButton")) << c.what;
        // Compares the bytes of the whole struct, so a change to a field that the action should
        // not touch is caught too.
        EXPECT_EQ(std::memcmp(w.getParamsPtr(), &kDefaultParams, sizeof(piParam)), 0) << c.what;
    }
}

TEST_F(WindowTest, AChangeWhileTheOriginalIsShownSwitchesBackToTheProcessedPreview) {
    for (const char* button : {"resetAllButton", "luckyButton"}) {
        MyMainWindow& w = readyWindow();
        child("originalButton")->click();
        ASSERT_EQ(w.previewMode(), 0);
        child(button)->click();
        EXPECT_EQ(w.previewMode(), 1) << button;
        EXPECT_TRUE(child("previewButton")->isChecked()) << button;
    }
    // The snapshot has to exist before the original is shown, so that Prev has something to recall
    // while the view is in mode 0.
    MyMainWindow& w = readyWindow();
    child("snapButton")->click();
    child("originalButton")->click();
    child("prevButton")->click();
    EXPECT_EQ(w.previewMode(), 0) << "a snapshot recall does not switch back";
}

// ---- undo and redo ----------------------------------------------------------------

TEST_F(WindowTest, UndoAndRedoFollowTheHistoryAndTheShownPreview) {
    // The steps run in order on one window, each starting from the state the last one left, and
    // the expectations hold after the step. Change C comes after a redo to 0.3 with 0.6 still
    // ahead, so it must drop 0.6 from the history and leave nothing to redo. Showing the original
    // disables both buttons but keeps the history: Undo is back as soon as the processed view
    // returns.
    MyMainWindow& w = readyWindow();
    const struct {
        const char* step;
        std::function<void()> act;
        bool undo, redo;
        double tessoraSize;
    } steps[] = {
        {"start", [] {}, false, false, 0.0},
        {"change A", [this] { commitSlider("TSSZ", 0.3); }, true, false, 0.3},
        {"change B", [this] { commitSlider("TSSZ", 0.6); }, true, false, 0.6},
        {"undo", [this] { child("undoButton")->click(); }, true, true, 0.3},
        {"undo", [this] { child("undoButton")->click(); }, false, true, 0.0},
        {"redo", [this] { child("redoButton")->click(); }, true, true, 0.3},
        {"change C", [this] { commitSlider("TSSZ", 0.9); }, true, false, 0.9},
        {"original shown", [this] { child("originalButton")->click(); }, false, false, 0.9},
        {"processed again", [this] { child("previewButton")->click(); }, true, false, 0.9},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(enabled("undoButton"), s.undo) << s.step;
        EXPECT_EQ(enabled("redoButton"), s.redo) << s.step;
        EXPECT_EQ(w.getParams().tessoraSize, s.tessoraSize) << s.step;
        // The slider is checked apart from the parameters because undo and redo must move the
        // control as well, not just the stored value.
        EXPECT_EQ(slider("TSSZ")->value(), s.tessoraSize) << s.step << ": the controls follow";
    }
}

TEST_F(WindowTest, UndoRecomputesWithoutRecordingAgain) {
    MyMainWindow& w = readyWindow();
    // Committed before Requests is attached, so its own entry and recompute are not counted with
    // those of the undo.
    commitSlider("FTBT", 4.0);
    Requests requests(w);
    const int calls = engine().tessoraCalls;
    child("undoButton")->click();
    EXPECT_EQ(requests.history, std::vector<int>{2});
    EXPECT_EQ(requests.recomputes, 0);
    EXPECT_EQ(engine().tessoraCalls, calls + 1);
    // The value that reached the engine, not just the window's parameters: the preview ran with
    // the restored 0 instead of 4.
    EXPECT_EQ(engine().featureBoost, 0.0f);
}

// ---- snapshots -----------------------------------------------------------------------

TEST_F(WindowTest, SnapshotsAreCapturedAndRecalledInOrder) {
    MyMainWindow& w = readyWindow();
    // Reads the three visible signs of the snapshot position together, so that each step below is
    // checked as a whole: the number on the button, and whether there is somewhere to go back or
    // forward.
    const auto bar = [this] {
        return std::tuple{child("snapButton")->text(), enabled("prevButton"), enabled("nextButton")};
    };
    using Bar = std::tuple<QString, bool, bool>;

    commitSlider("LK", 2.0);
    child("snapButton")->click();
    EXPECT_EQ(bar(), (Bar{"Snap-1", true, false}));
    commitSlider("LK", 3.0);
    // With a single snapshot Prev stays enabled although its number is already shown, because it
    // is the way back after a later change: contrast goes from 3.0 to 2.0.
    child("prevButton")->click();
    EXPECT_EQ(w.getParams().contrast, 2.0) << "Prev re-applies the only snapshot";
    EXPECT_EQ(bar(), (Bar{"Snap-1", true, false}));

    commitSlider("LK", 3.5);
    child("snapButton")->click();
    EXPECT_EQ(bar(), (Bar{"Snap-2", true, false}));
    // With two snapshots Prev moves from Snap-2 to Snap-1 and is disabled there; the exception for
    // a single snapshot no longer applies.
    child("prevButton")->click();
    EXPECT_EQ(bar(), (Bar{"Snap-1", false, true}));
    EXPECT_EQ(w.getParams().contrast, 2.0);
    child("nextButton")->click();
    EXPECT_EQ(bar(), (Bar{"Snap-2", true, false}));
    EXPECT_EQ(w.getParams().contrast, 3.5);

    // Going back to Snap-1 sets contrast to 2.0. The capture that follows is appended as Snap-3
    // rather than put after Snap-1, and the position moves to it, so Next is disabled again.
    child("prevButton")->click();
    child("snapButton")->click();  // while an older one is shown
    EXPECT_EQ(bar(), (Bar{"Snap-3", true, false}));
    EXPECT_EQ(w.getParams().contrast, 2.0) << "capturing changes no parameter";
}

TEST_F(WindowTest, NinetyNineSnapshotsAtMost) {
    readyWindow();
    // Stops one short of the limit: the button must still be enabled after 98 captures and is
    // disabled by the 99th.
    for (int i = 0; i < 98; ++i) child("snapButton")->click();
    EXPECT_TRUE(enabled("snapButton"));
    child("snapButton")->click();
    EXPECT_FALSE(enabled("snapButton"));
    EXPECT_EQ(child("snapButton")->text(), QStringLiteral("Snap-99"));
    window_->captureSnapshot();  // the shortcut path takes nothing more either
    EXPECT_EQ(child("snapButton")->text(), QStringLiteral("Snap-99"));
    // Next at the last snapshot must stay there and not wrap around to the first.
    window_->gotoNextSnap();
    EXPECT_EQ(child("snapButton")->text(), QStringLiteral("Snap-99"));
    // 98 steps back from 99 end exactly at 1, so no snapshot was lost or skipped on the way up.
    for (int i = 0; i < 98; ++i) child("prevButton")->click();
    EXPECT_EQ(child("snapButton")->text(), QStringLiteral("Snap-1"));
    EXPECT_FALSE(enabled("prevButton"));
}

// ---- zoom ----------------------------------------------------------------------------

class ZoomTest : public WindowTest {
protected:
    // An 800 x 800 image in a 100 x 100 preview: the fit zoom is 0.125.
    MyMainWindow& zoomWindow() {
        MyMainWindow& w = readyWindow(800, 800);
        QvImage* frame = w.previewFrame();
        // QWidget::resize() does not go below the minimum size, so without this the frame could
        // stay larger than 100 x 100 and the fit zoom would not be 100 / 800 = 0.125.
        frame->setMinimumSize(0, 0);
        frame->resize(100, 100);
        // A zoom of 0 is not kept; the frame brings it up to the fit zoom, as the label of 12.5%
        // at the start of the first zoom test shows.
        frame->setZoom(0);
        w.zoomChanged();
        return w;
    }
    // The text is padded to six characters, so values below 100% start with a blank that the
    // expected strings must include.
    QString label() { return child<QLabel>("zoomLabel")->text(); }
    double zoom() { return window_->previewFrame()->getZoom(); }
};

TEST_F(ZoomTest, StepsInFromTheFitZoomStopAtOneHundredPercentAndFour) {
    MyMainWindow& w = zoomWindow();
    EXPECT_EQ(label(), QStringLiteral(" 12.5%"));
    EXPECT_FALSE(enabled("zoomOutButton"));
    EXPECT_FALSE(enabled("zoomFitButton"));
    EXPECT_TRUE(enabled("zoomInButton"));

    // Each step multiplies the zoom by the square root of 2, so two steps double it: 0.125, 0.177,
    // 0.25 and so on. Ten steps give a factor of 32, and 0.125 x 32 = 4, the upper limit.
    const char* labels[] = {" 17.7%", " 25.0%", " 35.4%", " 50.0%", " 70.7%", "100.0%",
                            "141.4%", "200.0%", "282.8%", "400.0%"};
    for (const char* expected : labels) {
        const int calls = engine().tessoraCalls;
        child("zoomInButton")->click();
        EXPECT_EQ(label(), QLatin1String(expected));
        EXPECT_EQ(engine().tessoraCalls, calls + 1) << expected << ": the visible part is recomputed";
        if (QLatin1String(expected) == QLatin1String("100.0%")) {
            // Compared with isSameZoom() because the value is reached by repeated multiplication
            // with an irrational factor and need not be exactly 1.0. The 100% button must treat it
            // as 100% all the same.
            EXPECT_TRUE(isSameZoom(zoom(), 1.0)) << zoom();
            EXPECT_FALSE(enabled("zoom100Button"));
        }
    }
    EXPECT_FALSE(enabled("zoomInButton"));
    // A disabled button ignores clicks, but the key does not go through the button, so the limit
    // has to hold in the zoom step itself.
    QTest::keyClick(&w, Qt::Key_Plus);  // the key still asks for one more step
    EXPECT_EQ(label(), QStringLiteral("400.0%"));
    EXPECT_TRUE(enabled("zoomOutButton"));
    EXPECT_TRUE(enabled("zoomFitButton"));
}

TEST_F(ZoomTest, StepsOutDoNotStallAtOneHundredPercent) {
    zoomWindow();
    window_->previewFrame()->setZoom(4.0);
    // Four steps down from 4.0 pass 2.83, 2.0 and 1.41 and arrive at 1.0, possibly off by a
    // rounding error.
    for (int i = 0; i < 4; ++i) window_->zoomOut();
    EXPECT_EQ(label(), QStringLiteral("100.0%"));
    EXPECT_TRUE(isSameZoom(zoom(), 1.0));
    // The step that matters: if a value a trace above 1.0 counted as still being above 100%, this
    // one would stop at 100% again instead of going on to 70.7%.
    window_->zoomOut();
    EXPECT_EQ(label(), QStringLiteral(" 70.7%"));

    // 1.2 divided by 1.414 is about 0.85, which would jump over 100%. The step must stop at 1.0 on
    // the way, and exactly there, hence the plain comparison.
    window_->previewFrame()->setZoom(1.2);
    window_->zoomOut();
    EXPECT_EQ(zoom(), 1.0);
}

TEST_F(ZoomTest, FitAndOneHundredPercentOnlyWhenTheyChangeSomething) {
    zoomWindow();
    int calls = engine().tessoraCalls;
    // Three ways to ask for a zoom that is already reached, two by method and one by key; none of
    // them may cost an engine run.
    window_->zoomFit();
    window_->zoomOut();
    QTest::keyClick(window_.get(), Qt::Key_Minus);
    EXPECT_EQ(engine().tessoraCalls, calls) << "at the fit zoom";
    window_->zoom100();
    EXPECT_EQ(label(), QStringLiteral("100.0%"));
    // Read again because the move to 100% may compute; only the second, idle request is held
    // against this count.
    calls = engine().tessoraCalls;
    window_->zoom100();
    EXPECT_EQ(engine().tessoraCalls, calls);
    window_->zoomFit();
    EXPECT_EQ(label(), QStringLiteral(" 12.5%"));
}

// ---- keys, space bar and mouse -----------------------------------------------------------

TEST_F(WindowTest, KeysSwitchTheViewAndTheGroups) {
    MyMainWindow& w = readyWindow();
    QTest::keyClick(&w, Qt::Key_1);
    EXPECT_EQ(w.previewMode(), 0);
    QTest::keyClick(&w, Qt::Key_2);
    EXPECT_EQ(w.previewMode(), 1);
    // The group is open in a new window, so the first press closes it, while the other two groups
    // start closed and are opened.
    QTest::keyClick(&w, Qt::Key_T);
    EXPECT_TRUE(child<QWidget>("tessoraGroup")->isHidden());
    // Pressed with Shift and the other letters without it: the modifier must not matter.
    QTest::keyClick(&w, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_FALSE(child<QWidget>("adjustGroup")->isHidden());
    QTest::keyClick(&w, Qt::Key_E);
    EXPECT_FALSE(child<QWidget>("edgesGroup")->isHidden());
    // The key must also move the header's check mark, or the next click on the header would start
    // from the wrong state.
    EXPECT_TRUE(child("edgesHeader")->isChecked());
}

TEST_F(WindowTest, SpaceAndMouseShowTheOriginalUntilBothAreReleased) {
    MyMainWindow& w = readyWindow();
    // The keys below are sent to the preview frame, not to the window, and the application object
    // passes the space bar on to the window registered here. The cast holds because main() creates
    // a QVApp.
    static_cast<QVApp*>(QCoreApplication::instance())->setMainWindow(&w);
    QvImage* frame = w.previewFrame();

    QTest::keyPress(frame, Qt::Key_Space);
    EXPECT_EQ(w.previewMode(), 0);
    EXPECT_FALSE(enabled("undoButton"));
    QTest::keyRelease(frame, Qt::Key_Space);
    EXPECT_EQ(w.previewMode(), 1);

    QTest::keyPress(frame, Qt::Key_Space);
    // A full mouse press and release while the space bar is down. Releasing the mouse alone must
    // not end the view of the original, so the two holds are tracked separately.
    emit frame->mousePressedOnImage(true);
    emit frame->mousePressedOnImage(false);
    EXPECT_EQ(w.previewMode(), 0) << "the space bar still holds the original";
    // Holding shows the original only for the moment; the button keeps the mode to which the view
    // returns.
    EXPECT_TRUE(child("previewButton")->isChecked());
    QTest::keyRelease(frame, Qt::Key_Space);
    EXPECT_EQ(w.previewMode(), 1);

    w.setHandleSpaceKey(false);  // a dialog's name field takes the blank then
    // False means that the key was not used, so it can go on to the widget that has the focus.
    EXPECT_FALSE(w.spaceKey(true));
    EXPECT_EQ(w.previewMode(), 1);
    // The application object outlives this test but the window does not, so the pointer must be
    // taken back. The checks above are all EXPECT, which do not return early, so this line is
    // reached even when one fails.
    static_cast<QVApp*>(QCoreApplication::instance())->setMainWindow(nullptr);
}

// ---- progress -------------------------------------------------------------------------------

TEST_F(WindowTest, ProgressPhasesTakeTheirRangeFromTheFirstCall) {
    MyMainWindow& w = makeWindow();
    auto* bar = child<QProgressBar>("progressBar");
    auto* text = child<QLabel>("progressLabel");
    w.setProgressMsgText(QStringLiteral("processing..."));
    // A call with 0 done opens a phase: it shows the bar and the message set before and takes 50
    // as the range.
    w.doProgressProc(0, 50);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 50);
    EXPECT_EQ(text->text(), QStringLiteral("processing..."));
    w.doProgressProc(25, 50);
    EXPECT_EQ(bar->value(), 25);
    // Done equal to total closes the phase and hides both widgets.
    w.doProgressProc(50, 50);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(text->isHidden());
    // The range must come from the new phase; a maximum left at 50 would be overrun by a pass of
    // 200 steps.
    w.doProgressProc(0, 200);
    EXPECT_EQ(bar->maximum(), 200);
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(WindowTest, CancellingThePreProcessingDialogStopsThePass) {
    MyMainWindow& w = makeWindow();
    // The return value tells the pass whether to go on: 1 continues, 0 stops it.
    EXPECT_EQ(w.doPreProgressProc(0, 10, true), 1);
    QProgressDialog* dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the top-level widgets. The
    // check for visibility leaves out dialogs that exist but are not shown.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(top); d && d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quorvel Plug-in Pre-processing"));
    dialog->cancel();
    // The cancel is reported by the next progress call and only once, as the call after it returns
    // 1 again.
    EXPECT_EQ(w.doPreProgressProc(5, 10, true), 0);
    EXPECT_EQ(w.doPreProgressProc(6, 10, true), 1) << "a new dialog for a new pass";
    EXPECT_EQ(w.doPreProgressProc(10, 10, true), 1);
}

// ---- the random set ---------------------------------------------------------------------------

TEST(RandomParams, LowAndHighEndsOfEveryRule) {
    piParam low = kDefaultParams;
    low.outputMode = 2;
    ScriptedDraw zeros{{0.5, 0.0}};  // every coin at most 0.5, every value 0
    drawRandomParams(low, std::ref(zeros));
    // piParam has 20 fields and all but the output mode are drawn: 19 x 2 = 38. The count also
    // fixes the drawing order that the scripted test below relies on.
    EXPECT_EQ(zeros.next, 38u) << "two draws a field";
    EXPECT_EQ(low.outputMode, 2) << "the output mode is kept";
    EXPECT_EQ(low.colorspace, 0);
    EXPECT_EQ(low.detailsBoost, 0.2);
    EXPECT_EQ(low.saturationBoost, 0.2);
    // The expected values fit a rounding that multiplies by 100, adds 0.5 and cuts toward zero: -1
    // becomes -99.5, then -99, so -0.99.
    EXPECT_EQ(low.brightness, -0.99) << "cut toward zero, never -1.00";
    EXPECT_EQ(low.edgeType, 0);
    EXPECT_EQ(low.inverseEdgeColor, 0);
    for (double v : {low.tessoraSize, low.featureBoost, low.detailsStrength, low.detailsSize, low.removeSmall,
                     low.removeWeak, low.contrast, low.saturation, low.edgeStrength, low.tessoraEdge, low.reduceWeak,
                     low.reduceSmall, low.fattenEdge})
        EXPECT_EQ(v, 0.0);

    piParam high{};
    ScriptedDraw ones{{1.0}};
    drawRandomParams(high, std::ref(ones));
    // The values are in the order of the struct's fields. The only 0 is the output mode, left as
    // it was in the zeroed struct; every other field is at its upper end. The edge type is 7 x 1 +
    // 0.5 = 7.5, cut to 7, so a draw of exactly 1.0 does not run past the last type.
    const piParam expected{0,   1,   1.0, 10.0, 2.0, 5.0, 1.0,   0.5, 1.0, 1.0,
                           4.0, 4.0, 5.0, 7,    1,   5.0, 1.0, 100.0, 1.0, 10.0};
    EXPECT_EQ(std::memcmp(&high, &expected, sizeof high), 0);
}

TEST(RandomParams, ValuesKeepTwoDecimalsAndContrastIsDrawnBeforeBrightness) {
    // Field 9 (contrast) and field 10 (brightness) in drawing order.
    std::vector<double> draws(38, 0.0);
    // Each field takes two draws, the coin at 2 x n and the value at 2 x n + 1, with n counted
    // from 0 without the output mode.
    draws[2 * 1 + 1] = 0.125;  // tessora size: 0.125 gives 0.13
    // Contrast and brightness get different coins and values, so if their drawing order were
    // swapped, both expectations below would fail.
    draws[2 * 8] = 1.0;        // contrast: high range
    draws[2 * 8 + 1] = 0.5;    // 1 + 3 x 0.5
    draws[2 * 9] = 0.2;        // brightness: low range
    draws[2 * 9 + 1] = 0.463;  // 0.463 - 1 = -0.537 gives -0.53
    draws[2 * 12 + 1] = 0.5;   // edge type: 7 x 0.5 + 0.5 = 4
    ScriptedDraw scripted{draws};
    piParam p = kDefaultParams;
    drawRandomParams(p, std::ref(scripted));
    // 0.125 x 100 + 0.5 = 13 gives 0.13. For brightness -53.7 + 0.5 = -53.2 is cut to -53, so the
    // same rule moves negative values toward zero.
    EXPECT_EQ(p.tessoraSize, 0.13);
    EXPECT_EQ(p.contrast, 2.5);
    EXPECT_EQ(p.brightness, -0.53);
    EXPECT_EQ(p.edgeType, 4);
}

TEST_F(WindowTest, LuckyPutsTheDrawnSetIntoTheControls) {
    MyMainWindow& w = readyWindow();
    // Selects output mode 2 first, so that the check below can tell a kept mode from one reset by
    // the lucky button.
    child("edgesRadio")->click();
    w.setRandomDraw([] { return 1.0; });
    child("luckyButton")->click();
    EXPECT_EQ(w.getParams().outputMode, 2);
    EXPECT_EQ(slider("DT")->value(), 100.0);
    EXPECT_EQ(child<QComboBox>("edgeTypeCombo")->currentIndex(), 7);
    EXPECT_TRUE(child<QCheckBox>("inverseCheck")->isChecked());
    EXPECT_EQ(engine().reduceWeak, 100) << "the preview ran with the drawn set";
}

// ---- side panels and settings ---------------------------------------------------------------------

TEST_F(WindowTest, SidePanelsHideAndShowWithTheirArrows) {
    MyMainWindow& w = readyWindow();
    auto* left = child<QToolButton>("leftArrowButton");
    auto* right = child<QToolButton>("rightArrowButton");
    const int width = w.previewFrame()->width();
    int calls = engine().tessoraCalls;
    left->click();
    EXPECT_TRUE(w.isLeftPanelHidden());
    EXPECT_TRUE(child<QWidget>("leftFrame")->isHidden());
    // The arrow points the way the panel will move next: right to bring back the left panel, left
    // to hide it. The right button mirrors this.
    EXPECT_EQ(left->arrowType(), Qt::RightArrow);
    EXPECT_GT(w.previewFrame()->width(), width) << "the preview takes the panel's room";
    EXPECT_EQ(engine().tessoraCalls, calls + 1) << "hiding recomputes the wider view";
    left->click();
    EXPECT_FALSE(w.isLeftPanelHidden());
    EXPECT_EQ(left->arrowType(), Qt::LeftArrow);

    // Counted afresh, so the showing of the left panel is outside the comparison. The single run
    // expected below covers both right-hand clicks and belongs to the hiding.
    calls = engine().tessoraCalls;
    right->click();
    EXPECT_TRUE(child<QWidget>("rightFrame")->isHidden());
    EXPECT_EQ(right->arrowType(), Qt::LeftArrow);
    right->click();
    EXPECT_FALSE(child<QWidget>("rightFrame")->isHidden());
    EXPECT_EQ(engine().tessoraCalls, calls + 1) << "showing the right panel refreshes nothing";
}

TEST_F(WindowTest, SettingsComeBackInTheNextWindow) {
    // No pre-processing is needed: the groups, the panels and Cancel work on a window that has
    // computed nothing.
    makeWindow();
    child("tessoraHeader")->click();  // closed
    child("adjustHeader")->click();   // open
    child("leftArrowButton")->click();
    child("rightArrowButton")->click();
    // Cancel has to store the settings just as OK does; everything read back below was written by
    // this click.
    child("cancelButton")->click();

    const qvsettings::WindowSettings stored = qvsettings::windowSettings();
    EXPECT_FALSE(stored.tessoraOpen);
    EXPECT_TRUE(stored.adjustOpen);
    EXPECT_FALSE(stored.edgesOpen);
    EXPECT_TRUE(stored.leftPanelHidden);
    EXPECT_TRUE(stored.rightPanelHidden);
    EXPECT_FALSE(stored.geometry.isEmpty());
    // The path comes from the identity that main() sets before the tests run. Only its end is
    // compared, as the folder above it is a temporary one.
    EXPECT_EQ(QSettings().fileName().contains(QLatin1String("QuorvelWorks/quorveltessora3")), true)
        << QSettings().fileName().toStdString();

    // Destroys the first window and builds another without clearing QSettings, which only SetUp()
    // and TearDown() do, so the state can only have come from the store.
    MyMainWindow& next = makeWindow();
    EXPECT_TRUE(child<QWidget>("tessoraGroup")->isHidden());
    EXPECT_FALSE(child<QWidget>("adjustGroup")->isHidden());
    EXPECT_TRUE(child<QWidget>("edgesGroup")->isHidden());
    EXPECT_TRUE(next.isLeftPanelHidden());
    EXPECT_TRUE(next.isRightPanelHidden());
    // The arrow must follow the restored panel state, or it would point the wrong way until the
    // first click.
    EXPECT_EQ(child<QToolButton>("leftArrowButton")->arrowType(), Qt::RightArrow);
}
