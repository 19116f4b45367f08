#include "zazor/frame.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

namespace zazor {

WindowSchedule::WindowSchedule(int count, std::int64_t step, int period) : step_(step) {
    assert(count >= 0 && count <= kMaxSchedulePositions && step > 0 && period > 0);
    this->count = count;
    this->period = period;
}

int WindowSchedule::schedule(std::int64_t position) {
    if (count < 0 || count > kMaxSchedulePositions) return kFrameTooFewPlanes;
    for (int i = 0; i < count; ++i) positions[i] = position + (i - count / 2) * step_;
    return 0;
}

namespace {

// a - b, held at the int64 limits instead of overflowing.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t d = 0;
    if (!__builtin_sub_overflow(a, b, &d)) return d;
    return a < b ? INT64_MIN : INT64_MAX;
}

}  // namespace

bool Frame::samePosition(std::int64_t p, std::int64_t q) const {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(p, q, &d)) return false;  // too far apart to be one frame
    return -tolerance <= d && d <= tolerance;
}

int Frame::failed(int rc) {
    position = kInvalidPosition;
    return rc;
}

int Frame::update(std::int64_t p) {
    if (samePosition(p, position)) return 0;
    position = p;
    if (!inputs || !schedule) {
        const int rc = computeFrame();
        if (rc == kFrameNoImage) return failed(0);
        return rc ? failed(rc) : 0;
    }
    if (const int rc = schedule->schedule(p)) return failed(rc);
    if (const int rc = bringInputsTo(*schedule)) return failed(rc);
    const int rc = computeFrame();
    if (rc == kFrameNoImage) return failed(0);
    return rc ? failed(rc) : 0;
}

// The slot whose frame is recomputed for slot i, whose own frame holds a
// valid position the slot does not need: the first later slot with an
// invalid frame, else the later frame farthest outside the needed window
// (the first of equal distances). With no later slot, slot i itself.
int Frame::slotToRecompute(int i, const FrameSchedule& plan) const {
    const std::int64_t first = plan.positions[0];
    const std::int64_t last = plan.positions[plan.count - 1];
    std::int64_t best = kInvalidPosition;
    int chosen = i;
    for (int k = i + 1; k < inputs->count; ++k) {
        const std::int64_t q = inputs->frame[k]->position;
        if (q == kInvalidPosition) return k;
        const std::int64_t distance = std::max(saturatingDifference(first, q), saturatingDifference(q, last));
        if (distance > best) {
            best = distance;
            chosen = k;
        }
    }
    return chosen;
}

// The list serves the plan: a window of at most kMaxSchedulePositions
// positions, no longer than the list.
bool Frame::listServes(const FrameSchedule& plan) const {
    return plan.count >= 0 && plan.count <= kMaxSchedulePositions && plan.count <= inputs->count;
}

bool Frame::inputsSet(int n) const {
    if (!inputs || !inputs->frame || inputs->count < n) return false;
    for (int k = 0; k < inputs->count; ++k)
        if (!inputs->frame[k]) return false;
    return true;
}

int Frame::bringInputsTo(const FrameSchedule& plan) {
    if (!inputsSet(0)) return kFrameTooFewPlanes;
    Frame** slot = inputs->frame;
    // plan.count is read on every pass: an input's update may have run a
    // schedule shared with this frame.
    for (int i = 0; i < plan.count; ++i) {
        if (!listServes(plan)) return kFrameTooFewPlanes;
        const std::int64_t need = plan.positions[i];
        if (samePosition(slot[i]->position, need)) continue;
        int match = i + 1;
        while (match < inputs->count && !samePosition(slot[match]->position, need)) ++match;
        if (match < inputs->count) {
            std::swap(slot[i], slot[match]);
            continue;
        }
        if (slot[i]->position != kInvalidPosition) std::swap(slot[i], slot[slotToRecompute(i, plan)]);
        if (const int rc = slot[i]->update(need)) return rc;
    }
    return 0;
}

int Frame::invalidate() {
    position = kInvalidPosition;
    if (inputs)
        for (int i = 0; i < inputs->count; ++i) inputs->frame[i]->invalidate();
    return 0;
}

}  // namespace zazor
