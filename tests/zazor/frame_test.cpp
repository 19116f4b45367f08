// The frame graph's update: what is reused, what is recomputed, in which
// order, and how failures and "no image here" leave the frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zazor/frame.h"

using namespace zazor;

namespace {

// A frame that only counts and records its computations.
class CountingFrame : public Frame {
public:
    // The position noted is the one in force during the computation, so computedAt also shows that
    // update sets it beforehand. The return value is whatever the test put into result.
    int computeFrame() override {
        ++computed;
        computedAt.push_back(position);
        if (log) log->push_back(this);
        return result;
    }
    int computed = 0;
    std::vector<std::int64_t> computedAt;
    int result = 0;
    // Shared by the inputs of a Graph to record the order of their computations. The node itself
    // has none, so its own computation does not appear there.
    std::vector<const Frame*>* log = nullptr;
};

// Neighbouring frames one unit apart, counting its calls.
class CountingSchedule : public WindowSchedule {
public:
    CountingSchedule(int count, int result = 0) : WindowSchedule(count, 1, 2), result_(result) {}
    // The window is moved even when a failure code follows, so a refusal reaches the node through
    // the return value alone.
    int schedule(std::int64_t p) override {
        ++calls;
        WindowSchedule::schedule(p);
        return result_;
    }
    int calls = 0;

private:
    int result_;
};

// A node over n inputs whose list may be longer than its schedule.
struct Graph {
    // Both vectors have their final size before their addresses are handed out: slots points into
    // inputs and list points into slots. With listed greater than scheduled, the last slots hold
    // spare frames.
    Graph(int scheduled, int listed) : plan(scheduled), inputs(listed) {
        for (auto& f : inputs) slots.push_back(&f);
        list = {listed, slots.data()};
        node.inputs = &list;
        node.schedule = &plan;
        for (auto& f : inputs) f.log = &order;
    }
    // The inputs' positions slot by slot.
    std::vector<std::int64_t> positions() const {
        // Read through the list, because update reorders the pointers in slots while the frames in
        // inputs stay where they are.
        std::vector<std::int64_t> p;
        for (int i = 0; i < list.count; ++i) p.push_back(list.frame[i]->position);
        return p;
    }
    int inputComputations() const {
        int n = 0;
        for (const auto& f : inputs) n += f.computed;
        return n;
    }
    CountingSchedule plan;
    std::vector<CountingFrame> inputs;
    std::vector<Frame*> slots;
    FrameList list;
    CountingFrame node;
    std::vector<const Frame*> order;
};

TEST(FrameUpdate, SamePositionWithinToleranceDoesNothing) {
    Graph g(3, 3);
    g.node.tolerance = 2;
    ASSERT_EQ(g.node.update(10), 0);
    ASSERT_EQ(g.plan.calls, 1);
    ASSERT_EQ(g.node.computed, 1);
    // The tolerance is inclusive on both sides. The position stays 10 throughout, so the distance
    // is measured from the computed position and does not creep: 13 is 3 away and recomputes.
    for (std::int64_t p : {10, 12, 8}) {
        EXPECT_EQ(g.node.update(p), 0);
        EXPECT_EQ(g.plan.calls, 1) << p;
        EXPECT_EQ(g.node.computed, 1) << p;
        EXPECT_EQ(g.node.position, 10) << p;
    }
    EXPECT_EQ(g.node.update(13), 0);
    EXPECT_EQ(g.node.computed, 2);
    EXPECT_EQ(g.node.position, 13);
    // Positions too far apart for their difference never count as one.
    g.node.position = INT64_MAX;
    // The true difference does not fit in 64 bits. Wrapped around it would come out as -2, just
    // inside the tolerance of 2, and the frame would wrongly be kept.
    EXPECT_EQ(g.node.update(INT64_MIN + 1), 0);
    EXPECT_EQ(g.node.computed, 3);
}

// The window 4, 5, 6 is already present in the wrong slots. Exchanging pointers is enough, while
// the node itself must still compute for its new position.
TEST(FrameUpdate, InputsInOtherSlotsAreOnlyReordered) {
    Graph g(3, 3);
    g.inputs[0].position = 6;
    g.inputs[1].position = 4;
    g.inputs[2].position = 5;
    ASSERT_EQ(g.node.update(5), 0);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{4, 5, 6}));
    EXPECT_EQ(g.inputComputations(), 0);
    EXPECT_EQ(g.node.computed, 1);
    EXPECT_EQ(g.node.computedAt, (std::vector<std::int64_t>{5}));
}

TEST(FrameUpdate, MovingBackRecomputesTheFrameFarthestBeyondTheWindow) {
    Graph g(3, 3);
    ASSERT_EQ(g.node.update(5), 0);
    ASSERT_EQ(g.positions(), (std::vector<std::int64_t>{4, 5, 6}));
    const Frame* held6 = g.list.frame[2];
    // Drops the three computations of the first update, so that order shows the second one alone.
    g.order.clear();
    // The new window is 3, 4, 5. Frames 4 and 5 are kept and move up one slot, and the frame that
    // held 6, now outside, is recomputed as 3 in the first slot.
    ASSERT_EQ(g.node.update(4), 0);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(g.list.frame[0], held6);
    EXPECT_EQ(g.order, (std::vector<const Frame*>{held6})) << "only the frame that held 6 is recomputed";
}

TEST(FrameUpdate, MovingForwardWithoutSpareSlotRecomputesTheLastSlotsOwnFrame) {
    Graph g(3, 3);
    ASSERT_EQ(g.node.update(5), 0);
    const Frame* held4 = g.list.frame[0];
    g.order.clear();
    // The new window is 5, 6, 7. Pulling 5 and 6 forward leaves the frame that held 4 in the last
    // slot, where it is recomputed as 7.
    ASSERT_EQ(g.node.update(6), 0);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(g.list.frame[2], held4);
    EXPECT_EQ(g.order, (std::vector<const Frame*>{held4}));
}

TEST(FrameUpdate, InvalidLaterFrameIsRecomputedBeforeValidOnes) {
    Graph g(3, 4);
    g.inputs[0].position = 100;
    g.inputs[1].position = 200;
    g.inputs[2].position = kInvalidPosition;
    g.inputs[3].position = 300;
    const Frame* invalid = &g.inputs[2];
    // The window is 0 to 2 and no held position matches, so every scheduled slot needs a frame to
    // overwrite. An invalid frame goes first because nothing is lost with it.
    ASSERT_EQ(g.node.update(1), 0);
    EXPECT_EQ(g.positions()[0], 0);
    EXPECT_EQ(g.list.frame[0], invalid);
    ASSERT_EQ(g.order.size(), 3u);
    EXPECT_EQ(g.order[0], invalid);
    // Then the farthest outside the window 0..2 (300, then 200) serve the
    // later slots, and 100 is kept as a spare.
    EXPECT_EQ(g.order[1], &g.inputs[3]);
    EXPECT_EQ(g.order[2], &g.inputs[1]);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{0, 1, 2, 100}));
}

TEST(FrameUpdate, SpareFramesAreFoundByTheReuseSearch) {
    Graph g(3, 5);
    // The window 9, 10, 11 is complete, but 10 sits in slot 3, beyond the scheduled three. It
    // changes places with 50, which stays held as a spare.
    const std::int64_t held[] = {9, 50, 11, 10, kInvalidPosition};
    for (int i = 0; i < 5; ++i) g.inputs[i].position = held[i];
    ASSERT_EQ(g.node.update(10), 0);
    EXPECT_EQ(g.inputComputations(), 0);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{9, 10, 11, 50, kInvalidPosition}));
}

// kFrameNoImage is turned into success: the caller sees 0 and learns from the invalid position
// that there is no picture. This holds for a node with inputs and for a source alike.
TEST(FrameUpdate, NoImageLeavesTheFrameInvalidAndReportsSuccess) {
    Graph g(3, 3);
    g.node.result = kFrameNoImage;
    EXPECT_EQ(g.node.update(5), 0);
    EXPECT_EQ(g.node.position, kInvalidPosition);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{4, 5, 6})) << "inputs keep their new positions";

    CountingFrame source;
    source.result = kFrameNoImage;
    EXPECT_EQ(source.update(3), 0);
    EXPECT_EQ(source.position, kInvalidPosition);
}

// The window is 8 to 12 and its third input fails. The code 77 comes back unchanged, the two
// inputs before it keep their new positions, the two after it are not computed, and neither is the
// node.
TEST(FrameUpdate, FailingInputStopsTheWalk) {
    Graph g(5, 5);
    g.inputs[2].result = 77;
    EXPECT_EQ(g.node.update(10), 77);
    EXPECT_EQ(g.node.position, kInvalidPosition);
    EXPECT_EQ(g.node.computed, 0);
    EXPECT_EQ(g.positions(), (std::vector<std::int64_t>{8, 9, kInvalidPosition, kInvalidPosition, kInvalidPosition}));
    EXPECT_EQ(g.inputs[2].computed, 1);
    EXPECT_EQ(g.inputs[3].computed + g.inputs[4].computed, 0);
}

TEST(FrameUpdate, FailuresOfScheduleAndComputeInvalidate) {
    {
        // Stands in for the graph's own plan. It is declared before the graph, so it outlives the
        // node that points to it.
        CountingSchedule refusing(3, 5);
        Graph g(3, 3);
        g.node.schedule = &refusing;
        EXPECT_EQ(g.node.update(4), 5);
        EXPECT_EQ(g.node.position, kInvalidPosition);
        EXPECT_EQ(g.inputComputations() + g.node.computed, 0);
    }
    {
        Graph g(3, 3);
        g.node.result = 9;
        EXPECT_EQ(g.node.update(4), 9);
        EXPECT_EQ(g.node.position, kInvalidPosition);
        // The second update asks for the same position 4. It computes again because the failure
        // left the position invalid; otherwise it would count as unchanged.
        g.node.result = 0;
        EXPECT_EQ(g.node.update(4), 0) << "an invalid frame is recomputed";
        EXPECT_EQ(g.node.position, 4);
    }
}

// Without inputs or a schedule, update goes straight to computeFrame, with the same handling of
// failures.
TEST(FrameUpdate, SourceFrameComputesDirectly) {
    CountingFrame source;
    EXPECT_EQ(source.update(7), 0);
    EXPECT_EQ(source.computedAt, (std::vector<std::int64_t>{7}));
    source.result = 3;
    EXPECT_EQ(source.update(8), 3);
    EXPECT_EQ(source.position, kInvalidPosition);
}

TEST(FrameUpdate, InvalidateReachesEveryInputDepthFirst) {
    Graph lower(3, 3);
    Graph upper(3, 3);
    // The list points at the slots array, so replacing an element puts the lower graph's node into
    // the upper graph. Its centre slot asks for 20, and the lower inputs follow with 19 to 21.
    upper.slots[1] = &lower.node;
    ASSERT_EQ(upper.node.update(20), 0);
    ASSERT_EQ(lower.node.position, 20);
    ASSERT_EQ(lower.inputs[0].position, 19);
    // The upper node knows its direct inputs alone, so the lower graph's inputs are reached by
    // passing the call on through the lower node.
    EXPECT_EQ(upper.node.invalidate(), 0);
    EXPECT_EQ(upper.node.position, kInvalidPosition);
    EXPECT_EQ(lower.node.position, kInvalidPosition);
    for (const auto& f : lower.inputs) EXPECT_EQ(f.position, kInvalidPosition);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upper.list.frame[i]->position, kInvalidPosition);
}

}  // namespace
