// The presets panel makes its thumbnails on a worker thread and takes them
// in through the event loop: a test that looks at them runs that loop first.
#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include "presets/qvpresets.h"

// Runs the event loop until every thumbnail asked for has arrived (a minute
// at most, so that a lost one fails the test instead of hanging it).
inline bool finishThumbnails(QvPresets& panel) {
    QDeadlineTimer deadline(60000);
    while (panel.isMakingThumbnails() && !deadline.hasExpired()) QTest::qWait(1);
    return !panel.isMakingThumbnails();
}
