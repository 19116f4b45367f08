// The Tessora effect on one tile of three float planes.
#pragma once

#include <memory>

#include "qvutils/img.h"

namespace qv {

class TaskTeam;

// The effect's arguments, in the order of the exported entry points.
struct TessoraArgs {
    int colorspace;         // 1: flatten in YUV, anything else in RGB
    int edgeMode;           // edge kind 0..7, + 1000 for light edges on dark
    int reduceWeak;         // weak-edge threshold, 0..255 scale
    float featureBoost;     // toggle smoothing before the flattening
    float tessoraArea;      // largest feature area the flattening removes
    float contrast;
    float brightness;       // beyond +-0.99 the base is flat white or black
    float saturation;
    float invSaturationBoost;
    float detailsStrength;  // a detail band is made above 0.01
    float invDetailsBoost;
    float detailsArea;      // upper area of the detail band
    float removeSmallArea;  // lower area of the detail band
    float removeWeak;       // detail threshold
    float edgeArea;         // pre-flattening area of the edge maps
    float edgeStrength;     // an edge layer is made above 0.01
    float reduceSmallSize;  // edge fragments below this are removed
    float fattenEdge;       // thickening of the edges
};

// Renders the effect on `tile` (three planes R, G, B of one size, whole
// regions, nominally 0..1) in place:
//   base  = the tile flattened (in YUV for colorspace 1) and toned, or flat
//           1 / 0 for brightness above 0.99 / below -0.99;
//   d     = the detail band of the tile's luminance (0 without a band);
//   e     = the edge map of each plane, or their per-pixel maximum for mono
//           edges (edge kind 4..7), taken from the tile as it arrived;
//   plane = (base + d) (1 - e), or base + d + e for inverse edges.
// Areas and sizes are in pixels of this tile. The work runs as tasks on a
// team of threads (TaskTeam): the tile is read onto the 8-bit scale in bands of
// rows, then the flattening of each plane, the edge map of each plane and
// the detail band run side by side, one thread each, and the planes are
// toned and combined in bands of rows again; the result does not depend on
// the thread count. Arguments from outside are taken as they come: NaN,
// infinite, negative or huge values give a defined result (areas beyond the
// tile act as the whole tile). Raises the image codes, 108 and 109 (planes
// then partly processed). Returns 1.
int tessoraProcessTile(IMG<float, 1>** tile, int colorspace, int edgeMode, int reduceWeak, float featureBoost,
                       float tessoraArea, float contrast, float brightness, float saturation,
                       float invSaturationBoost, float detailsStrength, float invDetailsBoost, float detailsArea,
                       float removeSmallArea, float removeWeak, float edgeArea, float edgeStrength,
                       float reduceSmallSize, float fattenEdge);
int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& args);

// Working memory that the tiles of one image share: the stages' 8-bit
// planes and the area filters' memory, kept from tile to tile so that its
// blocks are not made and touched afresh for every tile. Results do not
// depend on it. release() verifies the planes' guard rows (raising 103) and
// frees them; the destructor frees without verifying.
class TileScratch {
public:
    TileScratch();
    ~TileScratch();
    TileScratch(const TileScratch&) = delete;
    TileScratch& operator=(const TileScratch&) = delete;
    void release();

    struct Work;  // what the tiles keep
    Work& work() { return *work_; }

private:
    std::unique_ptr<Work> work_;
};

// The same with the image's kept memory, and on `team` when given: the
// tile's tasks join the team's and the calling thread (which must be the
// thread running the team's start) helps until they are done.
int tessoraProcessTile(IMG<float, 1>** tile, const TessoraArgs& args, TileScratch* scratch,
                       TaskTeam* team = nullptr);

}  // namespace qv
