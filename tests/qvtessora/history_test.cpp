// Undo and redo over parameter sets, alone and through the image data's
// history requests.
#include <QSignalSpy>

#include "paramhistory.h"
#include "qvimagedata.h"
#include "support.h"

namespace {

// The sets differ from the defaults in tessoraSize alone, which serves as the mark by which the
// tests tell them apart.
piParam paramsWith(double tessoraSize) {
    piParam p = kDefaultParams;
    p.tessoraSize = tessoraSize;
    return p;
}

// Image data whose preview only records the set it was asked for.
class RecordingImageData : public QvImageData {
public:
    using QvImageData::QvImageData;
    // Takes the place of the real preview, so no engine runs. The mark of the set is kept, and the
    // call goes into the log if there is one.
    void doProc(piParam* p) override {
        previews.push_back(p->tessoraSize);
        if (log) log->push_back("doProc");
    }
    std::vector<double> previews;
    std::vector<std::string>* log = nullptr;
};

class History : public ::testing::Test {
protected:
    // The window and the image data write to one log, which makes the order of their calls visible
    // to the tests.
    History() {
        window_.log = &log_;
        owner_.log = &log_;
    }
    // The mark of the set last put into the window's controls, or -1 if none was.
    double shown() const { return window_.shownParams.empty() ? -1 : window_.shownParams.back().tessoraSize; }

    // The order of these members matters: the image data takes the window's address and the
    // history takes the image data's, so each is built after what it points to and destroyed
    // before it.
    std::vector<std::string> log_;
    FakeWindow window_;
    RecordingImageData owner_{&window_};
    ParamHistory history_{&owner_};
};

TEST_F(History, TheFirstSetCannotBeUndone) {
    EXPECT_EQ(history_.status(), 0);
    // The first set is the state to return to, not a step. The refused undo and redo must return 0
    // and cause neither a preview nor a change of the controls.
    history_.add(paramsWith(0.1));
    EXPECT_EQ(history_.status(), 0);
    EXPECT_EQ(history_.undo(), 0);
    EXPECT_EQ(history_.redo(), 0);
    EXPECT_TRUE(log_.empty());
}

TEST_F(History, UndoAndRedoPutTheSetsBackInOrder) {
    history_.add(paramsWith(0.1));
    history_.add(paramsWith(0.2));
    history_.add(paramsWith(0.3));
    // The status is 1 when only undo is possible, 2 when only redo is, 3 for both and 0 for
    // neither. Here it goes from 1 at 0.3 to 3 at 0.2 and 2 at 0.1.
    EXPECT_EQ(history_.status(), 1);

    EXPECT_EQ(history_.undo(), 1);
    EXPECT_EQ(shown(), 0.2);
    EXPECT_EQ(history_.status(), 3);
    EXPECT_EQ(history_.undo(), 1);
    EXPECT_EQ(shown(), 0.1);
    EXPECT_EQ(history_.status(), 2);
    EXPECT_EQ(history_.undo(), 0);

    EXPECT_EQ(history_.redo(), 1);
    EXPECT_EQ(shown(), 0.2);
    EXPECT_EQ(history_.redo(), 1);
    EXPECT_EQ(shown(), 0.3);
    EXPECT_EQ(history_.status(), 1);
    EXPECT_EQ(history_.redo(), 0);

    // Four entries for the four steps that succeeded; the refused undo and redo previewed nothing.
    EXPECT_EQ(owner_.previews, (std::vector<double>{0.2, 0.1, 0.2, 0.3}));
    // The preview is computed before the controls are set.
    const std::vector<std::string> pair = {"doProc", "setParams"};
    // Four steps with two entries each. The loop below reads the log in pairs, so the size is
    // asserted first.
    ASSERT_EQ(log_.size(), 8u);
    for (std::size_t i = 0; i < log_.size(); i += 2) EXPECT_EQ(std::vector(log_.begin() + i, log_.begin() + i + 2), pair);
}

TEST_F(History, ANewSetAfterAnUndoDropsTheRedoSteps) {
    history_.add(paramsWith(0.1));
    history_.add(paramsWith(0.2));
    history_.undo();
    EXPECT_EQ(history_.status(), 2);
    history_.add(paramsWith(0.5));
    EXPECT_EQ(history_.status(), 1);
    EXPECT_EQ(history_.redo(), 0);
    // Undoing 0.5 leads to 0.1, because 0.2 had been undone before 0.5 was added and is gone.
    EXPECT_EQ(history_.undo(), 1);
    EXPECT_EQ(shown(), 0.1);
}

TEST_F(History, AFullHistoryDropsFurtherSets) {
    // Fills the history with the marks 0 to kLimit - 1. The last recorded set is therefore kLimit
    // - 1, and undoing it shows kLimit - 2, as if 5000 had never been added.
    for (int i = 0; i < ParamHistory::kLimit; ++i) history_.add(paramsWith(i));
    history_.add(paramsWith(5000));  // not recorded
    EXPECT_EQ(history_.undo(), 1);
    EXPECT_EQ(shown(), ParamHistory::kLimit - 2) << "undo skips back from the last recorded set";

    // Below the limit again a set is recorded.
    history_.add(paramsWith(6000));
    // The undo above made room for one set. Going back and forward again is how the test sees that
    // 6000 was really recorded.
    EXPECT_EQ(history_.undo(), 1);
    EXPECT_EQ(history_.redo(), 1);
    EXPECT_EQ(shown(), 6000);
}

TEST_F(History, ClearingEmptiesBothStacks) {
    history_.add(paramsWith(0.1));
    history_.add(paramsWith(0.2));
    history_.undo();
    // After the undo 0.1 is the current set and 0.2 waits for a redo. Dropping the redo leaves a
    // lone first set, hence status 0.
    history_.clearRedo();
    EXPECT_EQ(history_.status(), 0);
    history_.add(paramsWith(0.3));
    history_.add(paramsWith(0.4));
    history_.undo();
    history_.clearAll();
    EXPECT_EQ(history_.status(), 0);
    EXPECT_EQ(history_.undo(), 0);
    EXPECT_EQ(history_.redo(), 0);
}

TEST(HistoryRequests, RecordUndoRedoAndAlwaysReportTheStatus) {
    TraceScope trace;
    FakeWindow window;
    RecordingImageData data(&window);
    std::vector<uchar> display(8 * 8 * 4), host(8 * 32);
    data.setup(8, 8, display.data(), 32, host.data(), 32, 1);
    // Created after setup, so only signals sent from here on are seen.
    QSignalSpy status(&data, &QvImageData::historyStatusChange);

    // Request 1 records the window's set, 2 undoes and 3 redoes. The steps record 0.1, 0.2 and
    // 0.3, go back to 0.2 and 0.1, and end with a redo to 0.2.
    const struct {
        double windowSet;  // what the window's controls hold before the request
        int request;
        int status;
        double previewed;  // the set previewed by an undo or redo, or -1
    } steps[] = {
        {0.1, 1, 0, -1},   // the initial set
        {0.2, 1, 1, -1},
        {0.3, 1, 1, -1},
        {0.3, 2, 3, 0.2},  // undo
        {0.2, 2, 2, 0.1},
        {0.1, 0, 2, -1},   // any other request only reports
        {0.1, 7, 2, -1},
        {0.1, 3, 3, 0.2},  // redo
    };
    for (const auto& s : steps) {
        // The controls are set before each request because recording takes its set from the
        // window.
        window.params = paramsWith(s.windowSet);
        const std::size_t before = data.previews.size();
        data.historyRequest(s.request);
        ASSERT_FALSE(status.isEmpty());
        // Takes the report out of the spy, so that with one report a request the next step cannot
        // pass on an old one.
        EXPECT_EQ(status.takeLast()[0].toInt(), s.status) << "request " << s.request;
        if (s.previewed >= 0) {
            ASSERT_EQ(data.previews.size(), before + 1);
            EXPECT_EQ(data.previews.back(), s.previewed);
            EXPECT_EQ(window.shownParams.back().tessoraSize, s.previewed);
        } else {
            EXPECT_EQ(data.previews.size(), before);
        }
    }
}

}  // namespace
