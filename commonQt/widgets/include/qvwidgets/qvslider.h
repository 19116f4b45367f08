#pragma once
// The control of one numeric effect parameter: a caption and a small edit box
// on one line, a horizontal slider under them. The value is a double in
// [minimum, maximum]; the slider position is value x 100 (resolution 0.01).
//
// sliderChanged fires only when the user commits a change: drag release, a
// step, page or end action, the end of editing in the box, "[" or "]", a
// double-click. Values pushed in with updateSlider never fire it, so the
// window can set sliders without looping back to itself.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

class QvSlider : public QWidget {
    Q_OBJECT
public:
    // label: the caption, already translated; paramId: the parameter's key.
    // format: printf-style; only whether it shows integers ("%5.0f") matters.
    // Construction leaves the slider and the box unset: the owner calls
    // updateSlider once the parameters are known.
    QvSlider(QWidget* parent, QString label, QString paramId, double minimum, double maximum,
             double defaultValue, QString format, bool tracking);

    double value() const { return value_; }
    QString paramId() const { return paramId_; }

    // Sets the value without emitting. The value is clamped into range (NaN
    // gives the default); the handle stands at the clamped value, the box
    // shows v as passed.
    void updateSlider(double v);
    // Replaces the format; the text shown is not refreshed.
    void setFormat(QString format);

signals:
    void sliderChanged(QvSlider* slider);

public slots:
    // The box follows the handle: value = position / 100, clamped. No signal.
    void setValue(int position);
    void doSliderReleased();
    void doActionTriggered(int action);
    // Each keystroke in the box: the text's number (0 if none), unclamped.
    void doValueChanged(QString text);
    // Return or focus loss: clamps, moves the handle and commits.
    void doEditFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Swallows wheel events of the inner slider: scrolling a panel over a
    // slider must not change a parameter.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi(QWidget* widget, QString label);
    QString displayText(double v) const;
    static bool showsIntegers(const QString& format);
    static int positionOf(double v) { return static_cast<int>(100.0 * v); }

    QSlider* slider_ = nullptr;
    QLabel* caption_ = nullptr;
    QLineEdit* editBox_ = nullptr;
    QString paramId_;
    double minimum_;
    double maximum_;
    double value_;
    double defaultValue_;
    QString format_;
    bool tracking_;
    bool integerDisplay_;
};
