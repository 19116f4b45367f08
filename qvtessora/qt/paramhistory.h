// Undo and redo over whole parameter sets. The top of the undo stack is the
// set in force; the window records each new set (request 1 of the image
// data's historyRequest), undo and redo put an earlier or later set back.
#pragma once

#include <vector>

#include "ipclib/ipcrecords.h"

class QvImageData;

class ParamHistory {
public:
    static constexpr int kLimit = 1000;

    explicit ParamHistory(QvImageData* owner);
    ~ParamHistory();
    ParamHistory(const ParamHistory&) = delete;
    ParamHistory& operator=(const ParamHistory&) = delete;

    // Empties the redo stack; records p unless the undo stack is full.
    void add(piParam p);
    // 1 when a step was undone (redone), 0 when there was none.
    int undo();
    int redo();
    void clearUndo();
    void clearRedo();
    void clearAll();
    // Bit 0: undo possible (more than one set recorded); bit 1: redo possible.
    int status() const;

private:
    void apply(piParam p);

    std::vector<piParam> undoStack_;
    std::vector<piParam> redoStack_;
    int limit_ = kLimit;
    QvImageData* owner_;
};
