#pragma once
// The checkable tool button that heads a collapsible slider group; its arrow
// points down while the group is open and right while it is closed.

#include <QToolButton>

class QvHeaderButton : public QToolButton {
    Q_OBJECT
public:
    explicit QvHeaderButton(QWidget* parent = nullptr);

public slots:
    void doClicked(bool checked);
};
