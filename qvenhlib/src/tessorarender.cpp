/*
 * Renders the effect over a whole host image, either from a source to a separate destination or in
 * place, by cutting it into float tiles and handing each to the tile effect or to a processor
 * given by the caller. Both entry points check their arguments first and scale the sizes once,
 * then report progress between steps so that the caller can stop the work. The
 * source-to-destination way lets the block tiler fetch and store tiles. The in-place way treats a
 * small image as one tile; a larger one is summed from overlapping weighted tiles and written back
 * only after the last of them. Tiled renderings share one task team and one set of work memory.
 */
#include "qvenhlib/tessorarender.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/memory.h"
#include "prim/window.h"
#include "qvutils/blockproc.h"
#include "qvutils/entrychecks.h"
#include "qvutils/hostlayout.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

// Handed to the block tiler and to computeBlockSplit alike, so both tiled renderings cut with the
// same overlap.
constexpr float kOverlap = 0.4f;
constexpr int kNominalTile = 1280;
constexpr int kTotal2 = 10000;  // progress total of the tiled rendering
constexpr int kTotal1 = 1000;   // progress total of the in-place rendering
// Both sides must be below this for the one-piece way: 1919 x 1919 is one piece, 1920 x 400 goes
// through the feathered tiles.
constexpr int kOnePieceLimit = 1920;

// Host pixels present, with a positive row step that holds a row of pixels
// of the layout; the rows of layouts other than the colour ones are left to
// the readers, which refuse those layouts with their own results.
bool usableHostImage(const std::uint8_t* data, int rowBytes, int width, int height, int type,
                     bool fourSampleLayouts) {
    if (!data || rowBytes <= 0 || width <= 0 || height <= 0) return false;
    // The four-sample layouts get the row length check only when the caller accepts them: the
    // in-place entry does, the source-to-destination record does not.
    const bool checked = type == kHostRGB8 || type == kHostRGB16 ||
                         (fourSampleLayouts && (type == kHostXRGB8 || type == kHostXRGB16));
    return usableBuffer(data, rowBytes, width, height, checked ? psColorPixelBytes(type) : 0);
}

// The effect's values are amounts, areas and sizes: none means anything
// beyond the floats' finite range.
bool finiteArguments(const TessoraArgs& a) {
    // Every float member has to be listed here, so a new one must be added by hand. The integer
    // members colorspace, edgeMode and reduceWeak are not part of the test.
    return allFinite({a.featureBoost, a.tessoraArea, a.contrast, a.brightness, a.saturation, a.invSaturationBoost,
                      a.detailsStrength, a.invDetailsBoost, a.detailsArea, a.removeSmallArea, a.removeWeak,
                      a.edgeArea, a.edgeStrength, a.reduceSmallSize, a.fattenEdge});
}

// The null test comes first because the rest reads through io. Source and destination share one
// size and layout but have their own row steps. A scale of at least 1 also keeps the divisions in
// argumentsAtScale away from zero.
bool validRecord(const HostImageIO* io) {
    return io && io->scale >= 1 && usableHostImage(io->src, io->srcRowBytes, io->width, io->height, io->type, false) &&
           usableHostImage(io->dst, io->dstRowBytes, io->width, io->height, io->type, false);
}

// Without a callback nothing is ever cancelled; with one, a return of 0 means stop and any other
// value means go on.
bool cancelled(ProgressCallback progress, int done, int total, void* user) {
    return progress && progress(done, total, user) == 0;
}

// A given processor replaces the effect entirely, and args, scratch and team are then unused.
// Without a team, the tile effect starts one of its own for the call.
void processTile(GIMG<float>** planes, const TessoraArgs& args, const TileProcessor& process,
                 TileScratch* scratch = nullptr, TaskTeam* team = nullptr) {
    if (process) {
        process(planes);
        return;
    }
    // An array of GIMG pointers does not convert to an array of IMG pointers, so the three are
    // copied one by one. The effect still works on the same planes in place.
    IMG<float, 1>* tile[3] = {planes[0], planes[1], planes[2]};
    tessoraProcessTile(tile, args, scratch, team);
}

// A whole rendering on one task team: the tiles' stages run as its tasks,
// and the calling thread's own row loops (reading and writing host pixels)
// are spread over it too, so no thread spins between the steps.
template <class Render>
int onTaskTeam(Render&& render) {
    TaskTeam team;
    int result = 0;
    // The result comes back through the captured variable. If a task failed, run() raises its
    // error and the return below is not reached. The rows object lives inside the lambda, so it is
    // gone before the team is.
    team.run([&] {
        TaskTeam::RowsOnTeam rows(team);
        result = render(team);
    });
    return result;
}

int renderTiles(const HostImageIO& io, const TessoraArgs& args, const TileProcessor& process, TaskTeam& team) {
    int tileW = 0, tileH = 0;
    nominalTileSize(io.width, io.height, &tileW, &tileH);
    BlockProcC3P3 tiler(1);
    if (!tiler.init(io.type, io.src, io.srcRowBytes, io.dst, io.dstRowBytes, kOverlap, io.width, io.height, tileW,
                    tileH, io.allocProc, io.freeProc, io.user)) {
        tiler.release();
        return -1;
    }
    // The product is taken in 64 bits so that many blocks cannot overflow it. The division rounds
    // down, so the reports may end just short of the total: 3 blocks give 3333, 6666 and 9999.
    const int step = static_cast<int>(kTotal2 / (static_cast<std::int64_t>(tiler.countX) * tiler.countY));
    GIMG<float>** planes = tiler.getBlock();
    // No block at the very start is a failure, while the same null inside the loop below is the
    // normal end.
    if (!planes) {
        tiler.release();
        return -1;
    }
    const TessoraArgs scaled = argumentsAtScale(args, io.scale);
    TileScratch scratch;
    // Progress is reported before a tile is worked on, so the last report still has one tile ahead
    // of it.
    for (int done = step; planes; done += step) {
        if (cancelled(io.progressProc, done, kTotal2, io.user)) {
            tiler.release();
            return 0;
        }
        processTile(planes, scaled, process, &scratch, &team);
        // The finished tile must be stored before the next getBlock() replaces planes.
        tiler.setBlock();
        planes = tiler.getBlock();
    }
    scratch.release();
    tiler.release();
    return 1;
}

// One float plane of the whole image, from the caller's allocator when it
// has one (rows of width floats) or from the primitives' allocator.
class SumPlane {
public:
    // Leaves data() null when a row of floats would not fit an int step or when no memory was
    // found, so the caller must test data() before use. The callbacks count only as a pair; if the
    // caller's allocator returns null, the primitives' allocator is tried and sets its own row
    // step.
    SumPlane(int width, int height, HostAllocProc allocProc, HostFreeProc freeProc, void* user)
        : freeProc_(freeProc), user_(user) {
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * sizeof(float);
        if (rowBytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return;
        if (allocProc && freeProc) {
            data_ = static_cast<float*>(allocProc(rowBytes * static_cast<std::uint64_t>(height), user));
            step_ = static_cast<int>(rowBytes);
            // Remembered because the destructor must free the memory with the partner of the
            // allocator that gave it.
            fromCallback_ = data_ != nullptr;
        }
        if (!data_) data_ = prim::imageAlloc<float>(width, height, &step_);
    }
    ~SumPlane() {
        if (!data_) return;
        if (fromCallback_) freeProc_(data_, user_);
        else prim::imageFree(data_);
    }
    SumPlane(const SumPlane&) = delete;
    SumPlane& operator=(const SumPlane&) = delete;

    float* at(int x, int y) const { return prim::pixelAt(data_, step_, x, y); }
    float* data() const { return data_; }
    int step() const { return step_; }

private:
    float* data_ = nullptr;
    int step_ = 0;
    bool fromCallback_ = false;
    HostFreeProc freeProc_;
    void* user_;
};

// Tile planes made by the host-region reader; released (guard rows
// verified) on the normal way out, merely freed on any other.
struct TilePlanes {
    GIMG<float>* planes[3] = {nullptr, nullptr, nullptr};
    ~TilePlanes() {
        for (GIMG<float>*& p : planes) delete p;
    }
    // The destructor still runs after this, so it relies on releaseAndDelete leaving each pointer
    // null.
    void release() {
        for (GIMG<float>*& p : planes) releaseAndDelete(p);
    }
};

int renderOnePiece(std::uint8_t* data, int type, int rowBytes, int width, int height, const TessoraArgs& args,
                   ProgressCallback progress, void* user, const TileProcessor& process) {
    // Only an even-sized region is rendered: an image 801 wide gives 800 columns. A side of 1
    // gives 0, which counts as success with nothing done.
    const int w = width / 2 * 2, h = height / 2 * 2;
    if (w == 0 || h == 0) return 1;  // no even region: nothing to render
    TilePlanes tile;
    if (psFetchPlanes(type, data, rowBytes, width, height, 0, 0, w, h, tile.planes) == 0) return -2;
    if (cancelled(progress, 300, kTotal1, user)) return 0;
    processTile(tile.planes, args, process);
    // This is the last chance to stop: the result is still only in the float planes, and the host
    // pixels are overwritten by the next step.
    if (cancelled(progress, 900, kTotal1, user)) return 0;
    if (psFloatP3ToHost(tile.planes, type, data, rowBytes) != 1) return -2;
    tile.release();
    return 1;
}

// Tile origins along one side: step apart, the last aligned to the end,
// every one inside the side.
int tileOrigin(int index, int count, int step, int length, int tileLength) {
    // With length 3000, tile length 1280, step 768 and 4 tiles, the last origin is 1720 and the
    // origins are 0, 768, 1536 and 1720. The final tile thus overlaps its neighbour more instead
    // of running past the end. tileLength must not exceed length, or the origin turns negative.
    const int last = length - tileLength;
    return index == count - 1 ? last : std::min(index * step, last);
}

// Each pixel ends as the weighted mean of the tiles covering it: values 0.4 and 0.8 under weights
// 0.25 and 0.75 sum to 0.7, divided by a weight sum of 1. Tiles are read from the host image while
// results gather in separate planes, so a later tile never sees an earlier one's output, and a
// cancelled run leaves the image as it was.
int renderFeathered(std::uint8_t* data, int type, int rowBytes, int width, int height, const TessoraArgs& args,
                    HostAllocProc allocProc, HostFreeProc freeProc, ProgressCallback progress, void* user,
                    const TileProcessor& process, TaskTeam& team) {
    SumPlane red(width, height, allocProc, freeProc, user), green(width, height, allocProc, freeProc, user),
        blue(width, height, allocProc, freeProc, user), weights(width, height, allocProc, freeProc, user);
    int tileW = 0, tileH = 0, stepX = 0, stepY = 0;
    const int across = computeBlockSplit(width, kNominalTile, kOverlap, &tileW, &stepX);
    const int down = computeBlockSplit(height, kNominalTile, kOverlap, &tileH, &stepY);
    // A side shorter than its single rounded-up tile keeps its own length.
    tileW = std::min(tileW, width);
    tileH = std::min(tileH, height);
    // The four planes are tested together; on failure the destructors free those that were
    // obtained.
    if (!red.data() || !green.data() || !blue.data() || !weights.data() || !canAllocateFloatImages(tileW, tileH, 3))
        return -1;

    const prim::Size whole{width, height};
    SumPlane* sums[3] = {&red, &green, &blue};
    // The tiny start value keeps the later division from meeting a zero and is far too small to
    // alter a real weight sum.
    prim::set(1e-24f, weights.data(), weights.step(), whole);
    for (SumPlane* s : sums) prim::set(0.0f, s->data(), s->step(), whole);

    const prim::Size tileSize{tileW, tileH};
    GIMG<float> weight(tileW, tileH);
    prim::set(1.0f, weight.data, weight.step, tileSize);
    prim::winBartlettSepInPlace(weight.data, weight.step, tileSize);
    // The Bartlett window falls to zero at its ends, and pixels on the image border may have no
    // other tile to cover them. The small offset gives them a weight, which the division cancels:
    // v * 1e-6 / 1e-6 is v again.
    prim::addC(1e-6f, weight.data, weight.step, tileSize);

    // Starts from the 100 already reported: 6 tiles advance by 150 each and end at 1000. The lower
    // bound of 1 keeps progress moving with more than 900 tiles.
    const int step = static_cast<int>(std::max<std::int64_t>(1, 900 / (static_cast<std::int64_t>(across) * down)));
    int done = 100;
    TilePlanes tile;
    TileScratch scratch;
    for (int i = 0; i < down; ++i) {
        const int y = tileOrigin(i, down, stepY, height, tileH);
        for (int j = 0; j < across; ++j) {
            const int x = tileOrigin(j, across, stepX, width, tileW);
            if (psFetchPlanes(type, data, rowBytes, width, height, x, y, tileW, tileH, tile.planes) == 0) return -2;
            processTile(tile.planes, args, process, &scratch, &team);
            for (int k = 0; k < 3; ++k) {
                GIMG<float>* p = tile.planes[k];
                // The tile's planes are weighted in place, so their plain values are lost here;
                // they are fetched afresh for the next tile.
                prim::mulInPlace(static_cast<const float*>(weight.data), weight.step, p->data, p->step, tileSize);
                prim::addInPlace(static_cast<const float*>(p->data), p->step, sums[k]->at(x, y), sums[k]->step(),
                                 tileSize);
            }
            // Added once per tile, outside the loop over the planes, since the three colours share
            // one weight sum.
            prim::addInPlace(static_cast<const float*>(weight.data), weight.step, weights.at(x, y), weights.step(),
                             tileSize);
            done += step;
            if (cancelled(progress, done, kTotal1, user)) return 0;
        }
    }
    weight.release();
    for (SumPlane* s : sums)
        prim::divInPlace(static_cast<const float*>(weights.data()), weights.step(), s->data(), s->step(), whole);
    float* buffers[3] = {red.data(), green.data(), blue.data()};
    const int steps[3] = {red.step(), green.step(), blue.step()};
    if (psFloatBuffersToHost(buffers, steps, whole, type, data, rowBytes) != 1) return -2;
    scratch.release();
    tile.release();
    return 1;
}

}  // namespace

// Areas shrink with the square of the scale, lengths with the scale itself: at scale 2 an area of
// 100 becomes 25 and a fattenEdge of 3 becomes 1.5. The renderers below the entry points must not
// apply it twice.
TessoraArgs argumentsAtScale(const TessoraArgs& args, int scale) {
    TessoraArgs a = args;
    const float s = static_cast<float>(scale);
    // The step to the odd neighbour changes the edge kind but never crosses 4, where the
    // single-map modes begin: 2 becomes 3, 4 becomes 5. Modes from 1000 up keep their number.
    if (scale >= 2 && (a.edgeMode == 0 || a.edgeMode == 2 || a.edgeMode == 4 || a.edgeMode == 6)) a.edgeMode += 1;
    a.tessoraArea = a.tessoraArea / s / s;
    a.detailsArea = a.detailsArea / s / s;
    a.removeSmallArea = a.removeSmallArea / s / s;
    a.edgeArea = a.edgeArea / s / s;
    a.reduceSmallSize = a.reduceSmallSize / s;
    a.fattenEdge = a.fattenEdge / s;
    return a;
}

void nominalTileSize(int width, int height, int* tileW, int* tileH) {
    // The longer side gets the nominal length and the other follows the image's shape, but not
    // below half of it: 4000 x 3000 gives 1280 x 960, and 1000 x 4000 is held at 2 and gives 640 x
    // 1280. The width must not be zero.
    const float aspect = std::clamp(static_cast<float>(height) / static_cast<float>(width), 0.5f, 2.0f);
    if (aspect > 1.0f) {
        *tileW = static_cast<int>(static_cast<float>(kNominalTile) / aspect);
        *tileH = kNominalTile;
    } else {
        *tileW = kNominalTile;
        *tileH = static_cast<int>(static_cast<float>(kNominalTile) * aspect);
    }
}

// Gives -3 for a refused record or argument, -1 when the tiler cannot start, 0 when cancelled and
// 1 when done.
int tessoraRenderTiles(const HostImageIO* io, const TessoraArgs& args, const TileProcessor& process) {
    if (!validRecord(io) || !finiteArguments(args)) return -3;
    return resultOrCode(
        [&] { return onTaskTeam([&](TaskTeam& team) { return renderTiles(*io, args, process, team); }); });
}

// Returns the same codes as the tiled entry, and -2 when host pixels cannot be read or written.
// The caller's allocator serves only the sum planes of the feathered way.
int tessoraRenderInPlace(std::uint8_t* data, int type, int rowBytes, int width, int height, int scale,
                         const TessoraArgs& args, HostAllocProc allocProc, HostFreeProc freeProc,
                         ProgressCallback progressProc, void* user, const TileProcessor& process) {
    if (scale < 1 || !usableHostImage(data, rowBytes, width, height, type, true) || !finiteArguments(args))
        return -3;
    return resultOrCode([&] {
        if (cancelled(progressProc, 100, kTotal1, user)) return 0;
        const TessoraArgs scaled = argumentsAtScale(args, scale);
        // The one-piece way stays off the shared team because its single tile runs on a team of
        // its own.
        if (width < kOnePieceLimit && height < kOnePieceLimit)
            return renderOnePiece(data, type, rowBytes, width, height, scaled, progressProc, user, process);
        return onTaskTeam([&](TaskTeam& team) {
            return renderFeathered(data, type, rowBytes, width, height, scaled, allocProc, freeProc, progressProc,
                                   user, process, team);
        });
    });
}

}  // namespace qv
