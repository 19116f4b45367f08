/*
 * doClicked turns the button's arrow down for checked, right otherwise.
 */
#include "qvwidgets/qvheaderbutton.h"

QvHeaderButton::QvHeaderButton(QWidget* parent) : QToolButton(parent) {}

void QvHeaderButton::doClicked(bool checked)
{
    setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
}
