/*
 * Moves whole parameter sets between two stacks, one set per step. After either move, the set now
 * on top of the undo stack goes through the owner's processing and then to the window, so picture
 * and controls follow the history.
 */
#include "paramhistory.h"

#include "qvimagedata.h"

ParamHistory::ParamHistory(QvImageData* owner) : owner_(owner) {}

ParamHistory::~ParamHistory() { clearAll(); }

void ParamHistory::add(piParam p) {
    clearRedo();
    if (static_cast<int>(undoStack_.size()) < limit_) undoStack_.push_back(p);
}

int ParamHistory::undo() {
    // The bottom set has nothing beneath it to go back to.
    if (undoStack_.size() <= 1) return 0;
    redoStack_.push_back(undoStack_.back());
    undoStack_.pop_back();
    apply(undoStack_.back());
    return 1;
}

int ParamHistory::redo() {
    if (redoStack_.empty()) return 0;
    undoStack_.push_back(redoStack_.back());
    redoStack_.pop_back();
    apply(undoStack_.back());
    return 1;
}

// Takes a copy: the preview processes events, and a request recorded
// meanwhile may move the stacks.
void ParamHistory::apply(piParam p) {
    owner_->doProc(&p);
    owner_->updateParams(&p);
}

void ParamHistory::clearUndo() { undoStack_.clear(); }

void ParamHistory::clearRedo() { redoStack_.clear(); }

void ParamHistory::clearAll() {
    clearUndo();
    clearRedo();
}

int ParamHistory::status() const {
    // Three sets recorded and one undone leave two and one: 1 | 2 = 3.
    return (undoStack_.size() > 1 ? 1 : 0) | (redoStack_.empty() ? 0 : 2);
}
