#include "qvenhlib/denoise/dtdwt2d.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/signal.h"
#include "prim/simd.h"
#include "qvutils/entrychecks.h"

namespace qv {

namespace {

constexpr int kErrRefused = 4;
constexpr int kErrLevels = 5;
constexpr int kErrNoImage = 1;
// The filter banks' codes: a size or border mismatch, a tree index other
// than 0 or 1.
constexpr int kErrSize = 2;
constexpr int kErrTree = 4;

bool isTree(int index) { return index == 0 || index == 1; }
constexpr float kInvSqrt2 = 0.70710677f;

struct Orientation {
    int n;  // column tree
    int k;  // detail band
};
// From level 1 on, the Q-shift stages make each tree pair's complex
// high-pass answer to the opposite sign of frequency from its complex
// low-pass. The first-stage pair is a whole sample apart, and there the
// high-pass answers to the same sign as the low-pass: the bands that are
// low-pass along one direction and high-pass along the other (k = 1, 2)
// look along the mirrored angle (15 and 165 degrees, 75 and 105 swap),
// while the diagonal ones (k = 3, high-pass along both) keep theirs.
constexpr Orientation kLaterLevelBands[CDTDWT2d::kOrientations] = {{0, 2}, {1, 3}, {0, 1},
                                                                  {1, 1}, {0, 3}, {1, 2}};
constexpr Orientation kFirstLevelBands[CDTDWT2d::kOrientations] = {{1, 2}, {1, 3}, {1, 1},
                                                                  {0, 1}, {0, 3}, {0, 2}};

const Orientation& orientationBands(int level, int orientation) {
    return (level == 0 ? kFirstLevelBands : kLaterLevelBands)[orientation];
}

// The trees in the order every level visits them.
constexpr int kTrees[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// value rounded up to a multiple; a size that no image could hold fails as
// its allocation would.
int roundUp(int value, int multiple, int tooLargeCode) {
    const std::int64_t rounded = (static_cast<std::int64_t>(value) + multiple - 1) / multiple * multiple;
    if (rounded > std::numeric_limits<int>::max() / 2) raiseCode(tooLargeCode);
    return static_cast<int>(rounded);
}

}  // namespace

const float CDTDWT2d::levelGains[kMaxLevels + 1] = {1.6085f, 1.5959f, 1.5962f, 1.5959f,
                                                    1.5944f, 1.5964f, 1.5957f, 1.5765f};

const float CDTDWT2d::noiseWeightTable[20][6] = {
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f}, {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {0.9821f, 0.9939f, 0.998f, 1.0015f, 1.0067f, 1.021f},   {0.8167f, 0.9216f, 0.9763f, 0.9957f, 1.0049f, 1.0203f},
    {0.5558f, 0.7981f, 0.9377f, 0.9852f, 1.0017f, 1.0192f}, {0.361f, 0.6889f, 0.9007f, 0.9747f, 0.9985f, 1.0181f},
    {0.2434f, 0.6007f, 0.8665f, 0.9645f, 0.9954f, 1.017f},  {0.1719f, 0.524f, 0.8316f, 0.9537f, 0.9922f, 1.016f},
    {0.1254f, 0.4549f, 0.7952f, 0.9419f, 0.9887f, 1.0148f}, {0.0933f, 0.3929f, 0.7573f, 0.929f, 0.9849f, 1.0136f},
    {0.0704f, 0.338f, 0.7186f, 0.9151f, 0.9808f, 1.0123f},  {0.0538f, 0.2899f, 0.6794f, 0.9004f, 0.9764f, 1.0109f},
    {0.0415f, 0.2482f, 0.6404f, 0.8848f, 0.9716f, 1.0093f}, {0.0324f, 0.2123f, 0.602f, 0.8684f, 0.9666f, 1.0077f},
    {0.0256f, 0.1815f, 0.5643f, 0.8514f, 0.9613f, 1.006f},  {0.0204f, 0.1552f, 0.5279f, 0.8339f, 0.9557f, 1.0043f},
    {0.0164f, 0.1327f, 0.4929f, 0.8158f, 0.9498f, 1.0024f}, {0.0133f, 0.1136f, 0.4595f, 0.7975f, 0.9438f, 1.0005f},
    {0.0109f, 0.0973f, 0.4278f, 0.779f, 0.9376f, 0.9985f},  {0.009f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f},
};

namespace {

// Where each band's image lies in one store: rows a whole number of cache
// lines, every image from a cache line on.
class BandLayout {
public:
    void add(int w, int h, int type) {
        const prim::Size size = CDTDWT2dBand::imageSize(w, h, type, CDTDWT2d::kBorder);
        total_ += rowBytes(size) * size.height;
    }
    GIMG<float>* allocate() const {
        const std::int64_t rows = (total_ + kStoreRowBytes - 1) / kStoreRowBytes;
        if (rows > std::numeric_limits<int>::max() / 2) raiseCode(kErrImageAllocTall);
        auto* store = new (std::nothrow) GIMG<float>(kStoreRowBytes / sizeof(float), static_cast<int>(rows));
        if (!store) raiseCode(kErrNoImage);
        store->status = prim::set(0.0f, store->data, store->step, store->size());
        return store;
    }
    // The next band, in the order of add.
    CDTDWT2dBand* next(GIMG<float>& store, int w, int h, int type) {
        const prim::Size size = CDTDWT2dBand::imageSize(w, h, type, CDTDWT2d::kBorder);
        auto* pixels = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(store.data) + used_);
        used_ += rowBytes(size) * size.height;
        return new CDTDWT2dBand(w, h, type, CDTDWT2d::kBorder, pixels, static_cast<int>(rowBytes(size)));
    }

private:
    static constexpr std::int64_t kStoreRowBytes = 1 << 14;
    static std::int64_t rowBytes(prim::Size size) { return (std::int64_t{size.width} * 4 + 63) / 64 * 64; }
    std::int64_t total_ = 0;
    std::int64_t used_ = 0;
};

}  // namespace

// fn(band pointer, width, height, type) for bandA, bandB, every level's
// bands and the scratch band of each of its filter banks (the one that a
// level's analysis and synthesis make for that size), in one fixed order.
template <class Fn>
void CDTDWT2d::eachBand(int workWidth, int workHeight, Fn&& fn) {
    fn(bandA, workWidth, workHeight, 0);
    fn(bandB, workWidth, workHeight, 1);
    int levelWidth = workWidth, levelHeight = workHeight;
    for (int level = 0; level < levels; ++level) {
        for (auto& tree : bands[level])
            for (auto& column : tree)
                for (int k = 0; k < 4; ++k) fn(column[k], levelWidth, levelHeight, k + 1);
        fn(banks[level]->s3, levelWidth / 2, levelHeight, 0);
        for (CDTDWT2dFilterBank* treeBank : treeBanks[level]) fn(treeBank->s3, levelWidth / 2, levelHeight, 0);
        levelWidth /= 2;
        levelHeight /= 2;
    }
}

CDTDWT2d::CDTDWT2d(int width, int height, int levels) : levels(levels) {
    if (levels < 0 || levels > kMaxLevels) raiseCode(kErrLevels);
    if (width < 1 || height < 1) raiseCode(kErrRefused);
    const int multiple = 1 << (levels + 1);
    const int workWidth = roundUp(width, multiple, kErrImageAllocWide);
    const int workHeight = roundUp(height, multiple, kErrImageAllocTall);
    try {
        // Every band and every filter bank's scratch band in one store,
        // cleared in one pass: a band of its own would be rounded up to
        // whole large pages, which cost as much to map as they hold, and a
        // scratch band would be made during the transform.
        for (int level = 0; level < levels; ++level) {
            banks[level] = new CDTDWT2dFilterBank;
            for (CDTDWT2dFilterBank*& treeBank : treeBanks[level]) treeBank = new CDTDWT2dFilterBank;
        }
        BandLayout layout;
        eachBand(workWidth, workHeight, [&](CDTDWT2dBand*&, int w, int h, int type) { layout.add(w, h, type); });
        bandStore = layout.allocate();
        eachBand(workWidth, workHeight, [&](CDTDWT2dBand*& band, int w, int h, int type) {
            band = layout.next(*bandStore, w, h, type);
        });
    } catch (...) {
        release();
        throw;
    }
}

CDTDWT2d::~CDTDWT2d() { release(); }

void CDTDWT2d::release() noexcept {
    delete bandA;
    delete bandB;
    bandA = bandB = nullptr;
    for (int level = 0; level <= kMaxLevels; ++level) {
        delete banks[level];
        banks[level] = nullptr;
        for (CDTDWT2dFilterBank*& treeBank : treeBanks[level]) {
            delete treeBank;
            treeBank = nullptr;
        }
        for (auto& tree : bands[level])
            for (auto& column : tree)
                for (CDTDWT2dBand*& band : column) {
                    delete band;
                    band = nullptr;
                }
    }
    delete bandStore;
    bandStore = nullptr;
}

void CDTDWT2d::pairMix(CDTDWT2dBand& a, CDTDWT2dBand& b) {
    if (!bandB || !a.sameSize(b) || a.bandWidth() > bandB->bandWidth() || a.bandHeight() > bandB->bandHeight()) return;
    // Row by row: t = a - b into bandB, a = (a + b) c, b = t c, the float
    // operations of the whole-band form in the same order.
    GIMG<float>& ia = *a.image;
    GIMG<float>& ib = *b.image;
    GIMG<float>& it = *bandB->image;
    const int width = ia.roiWidth;
    for (int y = 0; y < ia.roiHeight; ++y) {
        float* ra = ia.row(y);
        float* rb = ib.row(y);
        float* rt = it.row(y);
        PRIM_SIMD
        for (int x = 0; x < width; ++x) {
            rt[x] = ra[x] - rb[x];
            ra[x] = (ra[x] + rb[x]) * kInvSqrt2;
            rb[x] = rt[x] * kInvSqrt2;
        }
    }
}

namespace {

// pairMix over one row, the difference kept in a register: the same float
// operations in the same order.
inline void mixRows(float* ra, float* rb, int width) {
    PRIM_SIMD
    for (int x = 0; x < width; ++x) {
        const float t = ra[x] - rb[x];
        ra[x] = (ra[x] + rb[x]) * kInvSqrt2;
        rb[x] = t * kInvSqrt2;
    }
}

}  // namespace

void CDTDWT2d::mixRow(int level, int k, int y) {
    if (level < 0 || level >= levels || k < 1 || k > 3 || y < 0 || y >= bands[level][0][0][k]->bandHeight()) return;
    auto& b = bands[level];
    const int width = b[0][0][k]->bandWidth();
    mixRows(b[0][0][k]->row(y), b[1][1][k]->row(y), width);
    mixRows(b[0][1][k]->row(y), b[1][0][k]->row(y), width);
}

void CDTDWT2d::mixLevel(int level) {
    auto& b = bands[level];
    for (int k = 1; k < 4; ++k)
        for (int y = 0; y < b[0][0][k]->bandHeight(); ++y) mixRow(level, k, y);
}

CDTDWT2dFilterBank* CDTDWT2d::bank(int level, int m, int n, bool shared) {
    const int tree = 2 * m + n;
    return shared || tree == 0 ? banks[level] : treeBanks[level][tree - 1];
}

int CDTDWT2d::analyzeFirstLevel(int m, int half) {
    if (!isTree(m) || !isTree(half)) return kErrTree;
    if (levels == 0) return 0;
    return bank(0, m, half)->analyzeSharedRowsHalf(true, m, half, *bandA, bands[0][m][0], bands[0][m][1]);
}

int CDTDWT2d::analyzeLaterLevels(int m, int n) {
    return isTree(m) && isTree(n) ? analyzeLaterLevels(m, n, false) : kErrTree;
}
int CDTDWT2d::synthesizeLaterLevels(int m, int n) {
    return isTree(m) && isTree(n) ? synthesizeLaterLevels(m, n, false) : kErrTree;
}

int CDTDWT2d::analyzeLaterLevels(int m, int n, bool shared) {
    for (int level = 1; level < levels; ++level) {
        CDTDWT2dBand** out = bands[level][m][n];
        CDTDWT2dBand& source = *bands[level - 1][m][n][0];
        source.wrapBorder();
        if (int code = bank(level, m, n, shared)->analyze(false, m, n, source, *out[0], *out[1], *out[2], *out[3]))
            return code;
    }
    return 0;
}

// Down to level 1's reconstruction in level 0's low-pass band.
int CDTDWT2d::synthesizeLaterLevels(int m, int n, bool shared) {
    for (int level = levels - 1; level >= 1; --level) {
        CDTDWT2dBand** in = bands[level][m][n];
        for (int k = 0; k < 4; ++k) in[k]->wrapBorder();
        if (int code = bank(level, m, n, shared)->synthesize(false, m, n, *in[0], *in[1], *in[2], *in[3],
                                                             *bands[level - 1][m][n][0]))
            return code;
    }
    return 0;
}

int CDTDWT2d::synthesizeFirstLevelColumns(int m, int half) {
    if (!isTree(m) || !isTree(half)) return kErrTree;
    if (levels == 0) return 0;
    for (int n = 0; n < 2; ++n)
        for (int k = 2 * half; k < 2 * half + 2; ++k) bands[0][m][n][k]->wrapBorder();
    return bank(0, m, half)->synthesizeSharedColumns(true, m, half, bands[0][m][0], bands[0][m][1], *bandA);
}

// Row by row, the passes in the order of inverse: row tree 0's low and
// high halves, then row tree 1's, added up, then the mean of the trees.
int CDTDWT2d::synthesizeFirstLevelRows(int first, int last) {
    if (levels == 0) return 0;
    if (first < 0 || last >= bandA->bandHeight()) return kErrSize;
    for (int y = first; y <= last; ++y)
        for (int m = 0; m < 2; ++m)
            for (int half = 0; half < 2; ++half)
                if (int code = bank(0, m, half)->synthesizeSharedRowRange(true, m, half, *bandA, y, y, m + half > 0))
                    return code;
    scaleToMean(first, last);
    return 0;
}

// Each tree alone rebuilds the plane at unit gain; their mean spreads the
// error of shrunk coefficients over all four.
void CDTDWT2d::scaleToMean(int first, int last) {
    GIMG<float>& a = *bandA->image;
    for (int y = first; y <= last; ++y) {
        float* row = a.row(y);
        PRIM_SIMD
        for (int x = 0; x < a.roiWidth; ++x) row[x] *= 0.25f;
    }
}

int CDTDWT2d::forward() {
    // A plane smaller than band A is loaded with the plane's own period,
    // but the transform is periodic in the band: refreshed from the band,
    // the border makes the inverse exact for every loaded plane.
    if (levels == 0) return 0;
    bandA->wrapBorder();
    // The trees that share a row filter set share band A's row passes:
    // (m, 0) and (m, 1) together.
    for (int m = 0; m < 2; ++m)
        if (int code = banks[0]->analyzeSharedRows(true, m, *bandA, bands[0][m][0], bands[0][m][1])) return code;
    for (const auto& tree : kTrees)
        if (int code = analyzeLaterLevels(tree[0], tree[1], true)) return code;
    for (int level = 0; level < levels; ++level) mixLevel(level);
    return 0;
}

int CDTDWT2d::inverse(bool remix) {
    if (levels == 0) return 0;
    for (int level = 0; level < levels; ++level) mixLevel(level);
    for (const auto& tree : kTrees)
        if (int code = synthesizeLaterLevels(tree[0], tree[1], true)) return code;
    // Level 0: the sum of the four trees' reconstructions in band A, the
    // trees that share a row filter set (m, 0) and (m, 1) together.
    for (auto& tree : bands[0])
        for (auto& column : tree)
            for (CDTDWT2dBand* band : column) band->wrapBorder();
    for (int m = 0; m < 2; ++m)
        if (int code = banks[0]->synthesizeSharedRows(true, m, bands[0][m][0], bands[0][m][1], *bandA, m > 0))
            return code;
    scaleToMean(0, bandA->bandHeight() - 1);
    if (remix)
        for (int level = 0; level < levels; ++level) mixLevel(level);
    return 0;
}

GIMG<float>* CDTDWT2d::getBand(int level, int orientation, bool isReal) {
    if (level >= 0 && level < levels && orientation >= 0 && orientation < kOrientations) {
        const Orientation& o = orientationBands(level, orientation);
        return bands[level][isReal ? 0 : 1][o.n][o.k]->image;
    }
    if (level == levels && levels > 0 && orientation >= 0 && orientation < 4)
        return bands[levels - 1][kTrees[orientation][0]][kTrees[orientation][1]][0]->image;
    return nullptr;
}

int CDTDWT2d::orientationOf(int level, int n, int k) {
    for (int o = 0; o < kOrientations; ++o) {
        const Orientation& bands = orientationBands(level, o);
        if (bands.n == n && bands.k == k) return o;
    }
    return -1;
}

int CDTDWT2d::getMagnitude(int level, int orientation, bool applyGain, GIMG<float>& out) {
    const GIMG<float>* re = getBand(level, orientation, true);
    const GIMG<float>* im = getBand(level, orientation, false);
    if (!re || !im || !usableImage(out) || out.roiWidth > re->roiWidth || out.roiHeight > re->roiHeight) return 0;
    for (int y = 0; y < out.roiHeight; ++y) prim::magnitude(re->row(y), im->row(y), out.row(y), out.roiWidth);
    if (applyGain) out.status = prim::mulC(levelGains[level], out.data, out.step, out.roiSize());
    return 1;
}

int CDTDWT2d::noiseWeights(float noise, float out[6]) const {
    if (!out || !std::isfinite(noise)) return 0;
    const float a = noise * 10.0f - 1.0f;
    const float* row;
    if (!(a > 0.0f)) {
        row = noiseWeightTable[0];
    } else if (a >= 18.9f) {
        row = noiseWeightTable[19];
    } else {
        const int k = static_cast<int>(a);
        const float f = a - static_cast<float>(k);
        for (int c = 0; c < 6; ++c) out[c] = (1.0f - f) * noiseWeightTable[k][c] + f * noiseWeightTable[k + 1][c];
        return 1;
    }
    for (int c = 0; c < 6; ++c) out[c] = row[c];
    return 1;
}

}  // namespace qv
