#include "qvwidgets/qvslider.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

namespace {
constexpr int kBracketStep = 10;  // "[" and "]" move by 0.10
}

QvSlider::QvSlider(QWidget* parent, QString label, QString paramId, double minimum, double maximum,
                   double defaultValue, QString format, bool tracking)
    : QWidget(parent),
      paramId_(std::move(paramId)),
      minimum_(minimum),
      maximum_(maximum),
      value_(defaultValue),
      defaultValue_(defaultValue),
      format_(std::move(format)),
      tracking_(tracking),
      integerDisplay_(showsIntegers(format_))
{
    setupUi(this, label);

    connect(slider_, &QSlider::sliderMoved, this, &QvSlider::setValue);
    connect(slider_, &QSlider::sliderReleased, this, &QvSlider::doSliderReleased);
    connect(slider_, &QSlider::actionTriggered, this, &QvSlider::doActionTriggered);
    connect(editBox_, &QLineEdit::textEdited, this, &QvSlider::doValueChanged);
    connect(editBox_, &QLineEdit::editingFinished, this, &QvSlider::doEditFinished);
    slider_->installEventFilter(this);
}

bool QvSlider::showsIntegers(const QString& format)
{
    return format.size() > 3 && format.at(3) == QLatin1Char('0');
}

QString QvSlider::displayText(double v) const
{
    // Truncated toward zero as an int conversion would, without one: v may
    // lie beyond any int. Adding 0.0 turns the -0 of a small negative into 0.
    return integerDisplay_ ? QString::number(std::trunc(v) + 0.0, 'f', 0) : QString::number(v, 'f', 2);
}

void QvSlider::updateSlider(double v)
{
    // NaN lies in no range: the slider shows its default instead.
    if (std::isnan(v)) v = defaultValue_;
    value_ = qBound(minimum_, v, maximum_);
    // The handle from the bounded value: the same position the slider's own
    // clamping gives, with no conversion of a value beyond int.
    slider_->setValue(positionOf(value_));
    editBox_->setText(displayText(v));
}

void QvSlider::setFormat(QString format)
{
    format_ = std::move(format);
    integerDisplay_ = showsIntegers(format_);
}

void QvSlider::setValue(int position)
{
    value_ = qBound(minimum_, position / 100.0, maximum_);
    editBox_->setText(displayText(value_));
}

void QvSlider::doSliderReleased()
{
    emit sliderChanged(this);
}

void QvSlider::doActionTriggered(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderPageStepSub:
        // The position already holds the step; the value is not yet applied.
        setValue(slider_->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum:
        setValue(positionOf(minimum_));
        break;
    case QAbstractSlider::SliderToMaximum:
        setValue(positionOf(maximum_));
        break;
    default:
        return;  // a drag commits on release
    }
    emit sliderChanged(this);
}

void QvSlider::doValueChanged(QString text)
{
    // toDouble gives 0 for text that is no number, but it reads "nan" as NaN,
    // which no clamp catches: treat it as no number too.
    const double v = text.toDouble();
    value_ = std::isnan(v) ? 0.0 : v;
}

void QvSlider::doEditFinished()
{
    if (value_ > maximum_) {
        value_ = maximum_;
        editBox_->setText(QString::number(maximum_, 'g', 6));
    }
    if (value_ < minimum_) {
        value_ = minimum_;
        editBox_->setText(QString::number(minimum_, 'g', 6));
    }
    slider_->setValue(positionOf(value_));
    emit sliderChanged(this);
}

void QvSlider::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    if (event->key() == Qt::Key_BracketLeft)
        step = -kBracketStep;
    else if (event->key() == Qt::Key_BracketRight)
        step = kBracketStep;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    slider_->setValue(slider_->value() + step);
    setValue(slider_->value());
    emit sliderChanged(this);
}

void QvSlider::mouseDoubleClickEvent(QMouseEvent*)
{
    updateSlider(defaultValue_);
    emit sliderChanged(this);
}

bool QvSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel)
        return true;
    return QObject::eventFilter(watched, event);
}

void QvSlider::setupUi(QWidget* widget, QString label)
{
    QFont font;
    font.setPointSize(10);

    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("QvSlider"));

    slider_ = new QSlider(Qt::Horizontal, widget);
    slider_->setRange(positionOf(minimum_), positionOf(maximum_));
    slider_->setTracking(tracking_);

    caption_ = new QLabel(widget);
    caption_->setFont(font);
    caption_->setText(label);
    caption_->setBuddy(slider_);

    editBox_ = new QLineEdit(widget);
    editBox_->setMaxLength(5);
    editBox_->setMaximumWidth(36);
    editBox_->setFont(font);
    editBox_->setAlignment(Qt::AlignRight);
    editBox_->setFrame(false);
    editBox_->setFocusPolicy(Qt::StrongFocus);

    auto* line = new QHBoxLayout;
    line->addWidget(caption_);
    line->addStretch();
    line->addWidget(editBox_);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(line);
    column->addWidget(slider_);
    widget->setLayout(column);
}
