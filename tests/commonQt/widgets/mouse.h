#pragma once
// Mouse events for widget tests, sent through the application like real input.
// Unlike QTest::mouseMove, a move carries the buttons held, as a real drag does.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <initializer_list>

namespace testmouse {

inline void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                 Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

inline void press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, pos, button, button);
}

inline void moveHolding(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::LeftButton)
{
    send(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}

inline void release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

// Press at the first point, move through the others with the left button
// held, release at the last.
inline void drag(QWidget* w, std::initializer_list<QPoint> path)
{
    const QPoint* p = path.begin();
    press(w, *p);
    for (++p; p != path.end(); ++p)
        moveHolding(w, *p);
    release(w, *(path.end() - 1));
}

}  // namespace testmouse
