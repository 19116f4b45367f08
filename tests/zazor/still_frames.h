// Frames for the node tests: a frame with planes that computes nothing, a
// schedule that asks for nothing, a row of such frames filled with noise as
// a node's inputs, a progress callback that asks to stop at one call, and
// the check that a node makes the same bytes with one thread and eight.
#pragma once

#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "../support/threads.h"
#include "planes.h"
#include "zazor/framep.h"

template <class T>
class StillFrame : public zazor::CFrameP<T> {
public:
    using zazor::CFrameP<T>::CFrameP;
    int computeFrame() override { return 0; }
};

class FixedSchedule : public zazor::FrameSchedule {
public:
    explicit FixedSchedule(int n, int period = 1000) {
        count = n;
        this->period = period;
    }
    int schedule(std::int64_t) override { return 0; }
};

// n frames of w x h with three planes of noise (seeded by frame and plane),
// frame i at position 1000 i, listed in `list`.
template <class T>
struct StillInputs {
    StillInputs(int n, int w, int h) {
        for (int i = 0; i < n; ++i) {
            inputs.emplace_back(new StillFrame<T>(w, h, 3));
            for (int k = 0; k < 3; ++k)
                fill<T>(inputs[i]->planes[k], [&](int x, int y) { return static_cast<T>(noise(x, y, 10 * i + k, 0, 255)); });
            inputs[i]->position = 1000 * i;
            slots.push_back(inputs[i].get());
        }
        list = {n, slots.data()};
    }
    std::vector<std::unique_ptr<StillFrame<T>>> inputs;
    std::vector<zazor::Frame*> slots;
    zazor::FrameList list;
};

// A progress callback over int[2] {calls so far, the call that asks to
// stop}: that call answers `Stop`, every other one 0.
template <int Stop>
int stopAtCall(void* context) {
    auto* n = static_cast<int*>(context);
    return ++n[0] == n[1] ? Stop : 0;
}

// run() with one thread and with eight gives the same result; the thread
// count is restored after.
template <class Run>
void expectSameBytesWithOneThreadAndEight(Run run) {
    const auto one = onThreads(1, run);
    EXPECT_EQ(onThreads(8, run), one);
}
