// The labelled slider: value <-> position x 100, the box formats, and when a
// change is committed (sliderChanged) and when it is not.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest>

#include "mouse.h"
#include "qvwidgets/qvheaderbutton.h"
#include "qvwidgets/qvslider.h"
#include "qvwidgets/qvstyle.h"

namespace {

// A slider as a panel shows it: on screen, wide enough to drag, with its value
// pushed in by updateSlider.
struct Fixture {
    // Must stay declared ahead of the spy: members are built in declaration order, and the spy
    // connects to a slider that has to exist already.
    QvSlider slider;
    QSignalSpy changed;
    // The spy is connected before the body runs updateSlider(start), so a commit caused by the
    // start value would be counted too. That is why later checks can expect exactly zero or one.
    Fixture(double minimum, double maximum, double start, QString format = QStringLiteral("%5.2f"),
            double defaultValue = 1.0)
        : slider(nullptr, QStringLiteral("Size"), QStringLiteral("TSSZ"), minimum, maximum,
                 defaultValue, format, false),
          changed(&slider, &QvSlider::sliderChanged)
    {
        // The size has to be set before the layout is activated, because activate() spreads the
        // children over the current size, and the mouse tests need real child geometry.
        slider.resize(300, 60);
        slider.layout()->activate();  // children placed without a window
        slider.updateSlider(start);
    }
    QSlider* inner() { return slider.findChild<QSlider*>(); }
    QLineEdit* box() { return slider.findChild<QLineEdit*>(); }
    // Reads the handle rather than QSlider::value(), since the two differ during a drag when
    // tracking is off.
    int position() { return inner()->sliderPosition(); }
    QString text() { return box()->text(); }
    // Exactly one commit, carrying this slider.
    bool committedOnce()
    {
        // The count is tested first, so at(0) is not reached on an empty spy.
        return changed.count() == 1 && changed.at(0).at(0).value<QvSlider*>() == &slider;
    }
    // Fills a style option by hand, because QSlider::initStyleOption is protected, and asks the
    // style where it puts the handle. The rectangle is in the inner slider's own coordinates, so
    // its points can go straight to mouse events sent to inner().
    QRect handleRect()
    {
        QSlider* s = inner();
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.state |= QStyle::State_Horizontal;
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.sliderValue = s->value();
        opt.singleStep = s->singleStep();
        opt.pageStep = s->pageStep();
        opt.subControls = QStyle::SC_All;
        return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    }
    // Selecting everything first makes the keys replace the shown number instead of being inserted
    // into it. Return is what ends the edit.
    void type(const QString& keys)
    {
        box()->selectAll();
        QTest::keyClicks(box(), keys);
        QTest::keyClick(box(), Qt::Key_Return);
    }
};

}  // namespace

// The slider tests build a fresh Fixture for each data row, so no value or spy count carries over.
// What they share is the application style, which QtTest installs through initTestCase before it
// runs the other slots.
class QvSliderTest : public QObject {
    Q_OBJECT
private slots:
    // QApplication takes ownership of the style, so nothing deletes it here.
    void initTestCase() { QApplication::setStyle(new QvStyle); }

    void rangeIsBoundsTimes100Truncated_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("minimum 0.2") << 0.2 << 10.0 << 20 << 1000;
        QTest::newRow("symmetric") << -1.0 << 1.0 << -100 << 100;
        // -0.555 x 100 = -55.5 becomes -55, where flooring would give -56; 0.999 x 100 = 99.9
        // becomes 99, where rounding would give 100.
        QTest::newRow("fractions truncate toward zero") << -0.555 << 0.999 << -55 << 99;
    }
    void rangeIsBoundsTimes100Truncated()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, low);
        QFETCH(int, high);
        Fixture f(minimum, maximum, 0.0);
        QCOMPARE(f.inner()->minimum(), low);
        QCOMPARE(f.inner()->maximum(), high);
    }

    // updateSlider clamps the value but shows what it was given, and never commits.
    void updateSliderSetsSilently_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("above maximum") << 0.0 << 10.0 << "%5.2f" << 12.0 << 10.0 << 1000 << "12.00";
        // Value and handle go to the bound (0.2, position 20) while the box shows the 0.0 passed
        // in, so the text cannot stand in for the value here.
        QTest::newRow("below minimum") << 0.2 << 10.0 << "%5.2f" << 0.0 << 0.2 << 20 << "0.00";
        QTest::newRow("two decimals") << 0.0 << 10.0 << "%5.2f" << 0.2 << 0.2 << 20 << "0.20";
        QTest::newRow("negative") << -1.0 << 1.0 << "%5.2f" << -1.0 << -1.0 << -100 << "-1.00";
        QTest::newRow("integer format") << 0.0 << 100.0 << "%5.0f" << 10.0 << 10.0 << 1000 << "10";
        // printf would round 10.7 to 11 with this format; the box is expected to cut it to 10,
        // while the value keeps 10.7 and the handle 1070.
        QTest::newRow("integer format truncates") << 0.0 << 100.0 << "%5.0f" << 10.7 << 10.7 << 1070 << "10";
        QTest::newRow("one decimal shows two") << 0.0 << 100.0 << "%5.1f" << 10.0 << 10.0 << 1000 << "10.00";
        // Values no int holds: the handle goes to the end, the box keeps
        // what fits of the number; NaN shows the default (1).
        QTest::newRow("far above the maximum") << 0.0 << 10.0 << "%5.2f" << 1e305 << 10.0 << 1000 << "99999";
        // 1e12 written out is 1000000000000, of which the first five characters remain; the handle
        // stops at 100 x 100 = 10000.
        QTest::newRow("far above, integer format") << 0.0 << 100.0 << "%5.0f" << 1e12 << 100.0 << 10000 << "10000";
        QTest::newRow("minus infinity") << -1.0 << 1.0 << "%5.2f" << -qInf() << -1.0 << -100 << "-inf";
        // NaN compares false with both bounds, so a clamp made of two comparisons would let it
        // through. The fixture's default of 1.0 takes its place: position 100, text "1.00".
        QTest::newRow("NaN") << 0.0 << 10.0 << "%5.2f" << qQNaN() << 1.0 << 100 << "1.00";
        // Cutting -0.3 to a whole number must give "0", without a minus sign, though value and
        // handle stay negative.
        QTest::newRow("small negative, integer format") << -1.0 << 100.0 << "%5.0f" << -0.3 << -0.3 << -30 << "0";
    }
    void updateSliderSetsSilently()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(QString, format);
        QFETCH(double, v);
        // The start of 5.0, or 1.0 where the maximum is 1, differs from the expected value in
        // every row, so an updateSlider that did nothing would fail.
        Fixture f(minimum, maximum, 5.0, format);
        f.slider.updateSlider(v);
        QTEST(f.slider.value(), "value");
        QTEST(f.position(), "position");
        QTEST(f.text(), "text");
        QCOMPARE(f.changed.count(), 0);
    }

    void setFormatSwitchesTheDisplay()
    {
        Fixture f(0.0, 100.0, 10.0, QStringLiteral("%5.2f"));
        QCOMPARE(f.text(), QStringLiteral("10.00"));
        f.slider.setFormat(QStringLiteral("%5.0f"));
        QCOMPARE(f.text(), QStringLiteral("10.00"));  // not refreshed until the next value
        f.slider.updateSlider(20.0);
        QCOMPARE(f.text(), QStringLiteral("20"));
    }

    // Typing into the box and pressing Return clamps and commits once.
    void editBoxCommitsOnce_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        // Maximum 10 in every row.
        QTest::newRow("above maximum") << 0.0 << "12" << 10.0 << "10" << 1000;
        // Text in range stays as typed, not reformatted to "3.50". Text out of range is replaced
        // by the bound in short form, "10" rather than "10.00".
        QTest::newRow("within range keeps the text") << 0.0 << "3.5" << 3.5 << "3.5" << 350;
        QTest::newRow("below minimum") << 0.0 << "-1" << 0.0 << "0" << 0;
        QTest::newRow("below a fractional minimum") << 0.2 << "0.1" << 0.2 << "0.2" << 20;
        // Letters count as 0. With minimum 0 that is in range, so the text is left alone.
        QTest::newRow("letters") << 0.0 << "abc" << 0.0 << "abc" << 0;
        // The same 0 is now below the minimum, so it is clamped and the box is rewritten to "0.2".
        QTest::newRow("letters, minimum 0.2") << 0.2 << "abc" << 0.2 << "0.2" << 20;
        QTest::newRow("nan is no number") << 0.0 << "nan" << 0.0 << "nan" << 0;
        // Unlike "nan", this is taken as a number above the maximum.
        QTest::newRow("inf clamps") << 0.0 << "inf" << 10.0 << "10" << 1000;
    }
    void editBoxCommitsOnce()
    {
        QFETCH(double, minimum);
        QFETCH(QString, typed);
        Fixture f(minimum, 10.0, 5.0);
        f.type(typed);
        QTEST(f.slider.value(), "value");
        QTEST(f.text(), "text");
        QTEST(f.position(), "position");
        // The count covers the keystrokes as well as Return, so a commit for each typed character
        // would fail here.
        QVERIFY(f.committedOnce());
    }

    void keystrokesInTheBoxDoNotCommit()
    {
        Fixture f(0.0, 10.0, 5.0);
        f.box()->selectAll();
        QTest::keyClicks(f.box(), QStringLiteral("7[]"));
        // Before Return, value() follows the text in the box while the handle still stands at 5.0
        // x 100 = 500, so the two may disagree during an edit.
        QCOMPARE(f.slider.value(), 0.0);  // "7[]" is no number
        QCOMPARE(f.position(), 500);
        QCOMPARE(f.changed.count(), 0);
    }

    // Groove clicks, arrows, Page Up/Down, Home, End: each commits the value
    // the handle shows after it.
    void sliderActionsCommit_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("commits");
        // A single step is one position: 500 + 1 = 501, which is 5.01. A page step is ten: 510,
        // which is 5.1.
        QTest::newRow("single step up") << int(QAbstractSlider::SliderSingleStepAdd) << 5.01 << 1;
        QTest::newRow("single step down") << int(QAbstractSlider::SliderSingleStepSub) << 4.99 << 1;
        QTest::newRow("page up") << int(QAbstractSlider::SliderPageStepAdd) << 5.1 << 1;
        QTest::newRow("page down") << int(QAbstractSlider::SliderPageStepSub) << 4.9 << 1;
        QTest::newRow("to minimum") << int(QAbstractSlider::SliderToMinimum) << 0.2 << 1;
        QTest::newRow("to maximum") << int(QAbstractSlider::SliderToMaximum) << 10.0 << 1;
        // This is the action Qt reports during a drag. Triggering it directly moves nothing, and
        // it must not commit by itself.
        QTest::newRow("move waits for release") << int(QAbstractSlider::SliderMove) << 5.0 << 0;
    }
    void sliderActionsCommit()
    {
        QFETCH(int, action);
        QFETCH(double, value);
        QFETCH(int, commits);
        Fixture f(0.2, 10.0, 5.0);
        // Qt adjusts sliderPosition() before it emits actionTriggered and value() only afterwards,
        // so a listener that reads value() in that signal gets the old number.
        f.inner()->triggerAction(QAbstractSlider::SliderAction(action));
        QCOMPARE(f.slider.value(), value);
        QCOMPARE(f.changed.count(), commits);
        if (commits)
            QCOMPARE(f.text(), QString::number(value, 'f', 2));
    }

    void pageClickOnTheGrooveCommitsTheShownValue()
    {
        Fixture f(0.0, 10.0, 5.0);
        const QRect handle = f.handleRect();
        // Three pixels from the right edge, level with the handle: at 5.0 of 10 the handle is near
        // the middle, so the press lands on the groove beside it.
        const QPoint groove(f.inner()->width() - 3, handle.center().y());
        testmouse::press(f.inner(), groove);
        testmouse::release(f.inner(), groove);
        QVERIFY(f.committedOnce());
        // How far one click moves the handle is left open; the test asks that it goes up and that
        // value, handle and box agree.
        QVERIFY(f.slider.value() > 5.0);
        QCOMPARE(f.slider.value(), f.position() / 100.0);
        QCOMPARE(f.text(), QString::number(f.slider.value(), 'f', 2));
    }

    void dragCommitsOnlyOnRelease()
    {
        Fixture f(0.0, 10.0, 5.0);
        const QPoint start = f.handleRect().center();
        testmouse::press(f.inner(), start);
        QStringList shown;
        // The offsets count from the press point, not from the last move, so the handle is pulled
        // 60 pixels in all.
        for (int dx : {20, 40, 60}) {
            testmouse::moveHolding(f.inner(), start + QPoint(dx, 0));
            shown << f.text();
        }
        QCOMPARE(f.changed.count(), 0);
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown[0] != shown[1] && shown[1] != shown[2]);  // the box follows the drag
        QVERIFY(f.slider.value() > 5.0);
        // Released where the last move ended, so the release adds no movement and the text must
        // equal the last one shown.
        testmouse::release(f.inner(), start + QPoint(60, 0));
        QVERIFY(f.committedOnce());
        QCOMPARE(f.text(), shown.last());
        QCOMPARE(f.slider.value(), f.position() / 100.0);
    }

    void wheelChangesNothing()
    {
        Fixture f(0.0, 10.0, 5.0);
        const QPoint at = f.handleRect().center();
        // A delta of 120 is one notch of an ordinary wheel, enough to move a plain QSlider.
        QWheelEvent wheel(QPointF(at), QPointF(f.inner()->mapToGlobal(at)), QPoint(0, 120), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and the checks can follow directly.
        QApplication::sendEvent(f.inner(), &wheel);
        QCOMPARE(f.position(), 500);
        QCOMPARE(f.slider.value(), 5.0);
        QCOMPARE(f.changed.count(), 0);
    }

    // "[" and "]" reach the slider widget through the focused inner slider.
    void bracketKeysStepAndCommit_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("value");
        QTest::newRow("] raises 0.10") << 5.0 << int(Qt::Key_BracketRight) << 5.1;
        QTest::newRow("[ lowers 0.10") << 5.0 << int(Qt::Key_BracketLeft) << 4.9;
        // At a bound the value cannot move, yet the key still counts as one commit.
        QTest::newRow("] at the maximum") << 10.0 << int(Qt::Key_BracketRight) << 10.0;
        QTest::newRow("[ at the minimum") << 0.0 << int(Qt::Key_BracketLeft) << 0.0;
    }
    void bracketKeysStepAndCommit()
    {
        QFETCH(double, start);
        QFETCH(int, key);
        QFETCH(double, value);
        Fixture f(0.0, 10.0, start);
        QTest::keyClick(f.inner(), Qt::Key(key));
        // QCOMPARE allows doubles a small relative error, so rounding in 5.0 + 0.10 passes; the
        // row expecting 0.0 needs exactly zero.
        QCOMPARE(f.slider.value(), value);
        QCOMPARE(f.text(), QString::number(value, 'f', 2));
        QVERIFY(f.committedOnce());
    }

    void doubleClickRestoresTheDefault()
    {
        // The default 1.0 differs from both the start and the minimum, so neither can be mistaken
        // for it.
        Fixture f(0.2, 10.0, 5.0, QStringLiteral("%5.2f"), 1.0);
        QTest::mouseDClick(f.slider.findChild<QLabel*>(), Qt::LeftButton);
        QCOMPARE(f.slider.value(), 1.0);
        QCOMPARE(f.text(), QStringLiteral("1.00"));
        QCOMPARE(f.position(), 100);
        QVERIFY(f.committedOnce());
    }

    void headerArrowShowsWhetherTheGroupIsOpen()
    {
        QvHeaderButton header;
        header.setCheckable(true);
        header.setArrowType(Qt::RightArrow);
        // click() flips the checked state first and then emits clicked with the new state, so
        // doClicked gets true on the first click and false on the second. Without setCheckable it
        // would get false both times.
        connect(&header, &QToolButton::clicked, &header, &QvHeaderButton::doClicked);
        header.click();
        QCOMPARE(header.arrowType(), Qt::DownArrow);
        header.click();
        QCOMPARE(header.arrowType(), Qt::RightArrow);
    }
};

QTEST_MAIN(QvSliderTest)
#include "qvslider_test.moc"
