// The frame graph: a small pull graph over the positions of a video stream.
//
// A Frame holds the image of one position. A derived frame is computed from
// a window of input frames at neighbouring positions: update(p) asks the
// frame's schedule which input positions p needs, reuses inputs that already
// hold them (permuting the input list in place), brings the others to their
// positions recursively and then runs the frame's own computeFrame. Only the
// choice of which input object is recomputed for which position lives here;
// the image work lives in the node classes.
//
// Positions are time stamps in the schedule's units (one source frame lasts
// FrameSchedule::period units). kInvalidPosition means no image is held, and
// a node treats an input at any negative position as missing. Two positions
// p and q are the same frame when |p - q| <= tolerance.
//
// Ownership: a frame owns nothing of the graph: its inputs, its schedule,
// its parameter record and its progress context belong to whoever built the
// graph, which must be acyclic. One thread drives a graph at a time.
#pragma once

#include <cstdint>

namespace zazor {

constexpr std::int64_t kInvalidPosition = -1073741824;
constexpr int kMaxSchedulePositions = 32;

// Result codes of the frame graph (0 is success).
constexpr int kFrameNoImage = 2048;        // computeFrame: nothing exists at this position
constexpr int kFrameTooFewPlanes = 2055;   // missing plane or input, bad plane index or filter type
constexpr int kFrame2XBadCount = 2060;     // the enlarging node's schedule is not 7 long, or no params
constexpr int kFrame2XBadChroma = 2061;    // the enlarging node's chroma mode is unknown
constexpr int kFrameDIBadCount = 2062;     // the deinterlacing node's schedule is not 5 long, or no params

class Frame;

// The input list: count entries, not owned; update() swaps entries in place.
struct FrameList {
    int count = 0;
    Frame** frame = nullptr;
};

// Names the input positions of one frame. A schedule serves one frame only:
// update() reads count and positions again after every recursive update of
// an input.
class FrameSchedule {
public:
    virtual ~FrameSchedule() = default;
    // Fill count and positions for position p; 0 on success. update()
    // refuses (kFrameTooFewPlanes) a count outside 0..kMaxSchedulePositions
    // or above the input list's, and a list with a null entry.
    virtual int schedule(std::int64_t position) = 0;

    int count = 0;                                    // 0 .. kMaxSchedulePositions
    std::int64_t positions[kMaxSchedulePositions] = {};  // ascending; [count / 2] is the centre
    int period = 1;                                   // units of one source frame, > 0
    int forceFirstField = 0;                          // deinterlacing keeps the first field
};

// count positions step units apart, centred on the requested position; the
// schedule of a window of neighbouring frames (or fields, with step half the
// period) around the frame being made.
class WindowSchedule : public FrameSchedule {
public:
    WindowSchedule(int count, std::int64_t step, int period);
    int schedule(std::int64_t position) override;

private:
    std::int64_t step_;
};

class Frame {
public:
    Frame() = default;
    virtual ~Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Bring the frame to position p. 0 on success (also when nothing had to
    // be done or nothing exists at p, the frame then being invalid), else the
    // first nonzero code met, the frame being left invalid. Exceptions of
    // computeFrame pass with position already set to p.
    int update(std::int64_t p);
    // This frame and, depth first, all its inputs become invalid. Returns 0.
    int invalidate();
    // Compute the image of `position` from the inputs, which update() has
    // brought to the schedule's positions. kFrameNoImage: nothing exists here.
    virtual int computeFrame() = 0;

    bool samePosition(std::int64_t p, std::int64_t q) const;
    // The input list holds at least n entries, none of them null.
    bool inputsSet(int n) const;

    std::int64_t position = kInvalidPosition;
    std::int64_t tolerance = 0;  // >= 0
    FrameList* inputs = nullptr;       // null for a source frame
    FrameSchedule* schedule = nullptr; // null for a source frame
    int planeCount = 0;                // plane k exists only when planeCount > k
    bool processChroma = false;
    void* params = nullptr;            // the node's parameter record, not owned
    // Called by the nodes once per tile; nonzero stops the computation and
    // becomes its result.
    int (*progress)(void* context) = nullptr;
    void* progressContext = nullptr;

private:
    bool listServes(const FrameSchedule& plan) const;
    int bringInputsTo(const FrameSchedule& plan);
    int slotToRecompute(int i, const FrameSchedule& plan) const;
    int failed(int rc);
};

}  // namespace zazor
