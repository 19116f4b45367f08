// The SUSAN principle on one grey picture: the brightness table, USAN
// responses, edges and their thinning, corners, drawing, the 8-neighbour
// median and the mirrored enlargement.
#include <algorithm>
#include <array>
#include <cmath>

#include "susan_core.h"
#include "zazor/qvsnfilter.h"

namespace zazor {

using namespace susan;

namespace {

// Row first, as in Grid's (i, j); the initialisers of both masks depend on this order.
struct Offset {
    int dy, dx;
};

// Rows -3..3 with half-widths 1, 2, 3, 3, 3, 2, 1, the nucleus left out.
constexpr std::array<Offset, 36> kMask37 = [] {
    // The row lengths 3, 5, 7, 7, 7, 5 and 3 add up to 37, and dropping the nucleus leaves the 36
    // entries of the array. Changing a half-width means changing that size too.
    constexpr int halfWidth[7] = {1, 2, 3, 3, 3, 2, 1};
    std::array<Offset, 36> mask{};
    int k = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -halfWidth[dy + 3]; dx <= halfWidth[dy + 3]; ++dx)
            if (dy != 0 || dx != 0) mask[k++] = {dy, dx};
    return mask;
}();

// In scan order, like the larger mask.
constexpr std::array<Offset, 8> kMask3x3 = {{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}};

// The marks written in this file are 1 to 6 for edges, with kNoEdge for everything else, so this
// one comparison recognises a mark of either kind.
constexpr int kEdgeLimit = 8;  // mid values below it are edge points

// A picture's pixels by row and column.
template <class T>
struct Grid {
    // A view that owns nothing and checks no bounds; the loops keep their masks inside the picture
    // by starting `reach` pixels from the border.
    T* data;
    int width;
    T& operator()(int i, int j) const { return data[at(i, j, width)]; }
};

// A feature operation's picture, response image and brightness table.
bool featureInputsOk(const std::uint8_t* image, const int* r, const std::uint8_t* base, int width, int height) {
    // Only the pointer of the table can be checked. It has to point at the entry for difference 0,
    // with 255 entries on either side.
    return pictureOk(image, width, height) && pictureOk(r, width, height, sizeof(int)) && base;
}

void clear(int* r, int width, int height) {
    // Needed because the response loops skip the border and pixels whose area is too large, and
    // zero is what later steps read as no response.
    if (width > 0 && height > 0) std::fill_n(r, static_cast<std::int64_t>(width) * height, 0);
}

// The table entry of every mask pixel against the nucleus (i, j).
template <std::size_t N, class Fn>
void forMask(const std::array<Offset, N>& mask, const Grid<const std::uint8_t>& image, const std::uint8_t* base, int i,
             int j, Fn&& fn) {
    const int c = image(i, j);
    // Differences run from -255 to 255, so base is indexed on both sides of its origin.
    for (const Offset& o : mask) fn(o, base[c - image(i + o.dy, j + o.dx)]);
}

template <std::size_t N>
int usanArea(const std::array<Offset, N>& mask, const Grid<const std::uint8_t>& image, const std::uint8_t* base, int i,
             int j) {
    // Starts at 100 for the nucleus, which the mask leaves out although it belongs to the area.
    int n = 100;
    forMask(mask, image, base, i, j, [&](const Offset&, int entry) { n += entry; });
    return n;
}

// The area of the 37-pixel mask when it stays below g, else g: entries are
// never negative, so the sum stops once it reaches g (tested after each mask
// pixel beyond the 18th).
int usanBelow(const Grid<const std::uint8_t>& image, const std::uint8_t* base, int i, int j, int g) {
    const int c = image(i, j);
    int n = 100;
    for (int k = 0; k < 36; ++k) {
        n += base[c - image(i + kMask37[k].dy, j + kMask37[k].dx)];
        // The exact area does not matter once g is reached, so callers have to test n >= g and
        // must not use such a result as an area.
        if (k >= 18 && n >= g) return g;
    }
    return n;
}

template <std::size_t N>
void response(const std::array<Offset, N>& mask, int reach, const std::uint8_t* image, int* r, const std::uint8_t* base,
              int g, int width, int height) {
    clear(r, width, height);
    const Grid<const std::uint8_t> img{image, width};
    const Grid<int> out{r, width};
    for (int i = reach; i < height - reach; ++i)
        for (int j = reach; j < width - reach; ++j) {
            const int n = usanArea(mask, img, base, i, j);
            // A smaller area gives a stronger response: g = 1850 and n = 1200 give 650. At n = g
            // the stored value is 0, the same as no response.
            if (n <= g) out(i, j) = g - n;
        }
}

// Row step a and column step b across an edge.
struct Step {
    // Both parts are -1, 0 or 1, so one step always leads to one of the eight neighbours.
    int a, b;
};

Step acrossFirstMoments(int x, int y) {
    const float ratio = x == 0 ? 1000000.0f : static_cast<float>(y) / static_cast<float>(x);
    if (std::fabs(ratio) < 0.5f) return {0, 1};
    if (std::fabs(ratio) > 2.0f) return {1, 0};
    // Between the two limits the edge is diagonal and the sign picks which one: x = 200, y = -150
    // gives ratio -0.75 and the step {-1, 1}.
    return {ratio >= 0.0f ? 1 : -1, 1};
}

Step acrossSecondMoments(int xx, int yy, int xy) {
    // A small xx means the similar pixels lie in a near-vertical band, so the way across is along
    // the columns. With yy = 0 they lie in one row and the step goes along the rows.
    const float ratio = yy == 0 ? 1000000.0f : static_cast<float>(xx) / static_cast<float>(yy);
    if (ratio < 0.5f) return {0, 1};
    if (ratio > 2.0f) return {1, 0};
    // The sign is opposite to the first-moment case. A positive xy means a band running down to
    // the right, and crossing it leads up to the right.
    return {xy > 0 ? -1 : 1, 1};
}

// The response at (i, j) is a maximum across the edge: above the pixels
// ahead, at least as high as those behind, one or two steps deep.
bool isEdgeMaximum(const Grid<int>& r, int i, int j, Step s, int depth) {
    const int m = r(i, j);
    // The mixed comparison keeps one pixel of a plateau two wide. For responses 5, 9, 9, 5 and
    // depth 1 the first 9 fails against its equal ahead and the second passes.
    for (int k = 1; k <= depth; ++k)
        if (!(m > r(i + k * s.a, j + k * s.b) && m >= r(i - k * s.a, j - k * s.b))) return false;
    return true;
}

// Sets the mask-specific limits: the 3x3 and 37-pixel finders share markEdges and differ in these
// numbers, the mask and the reach.
struct EdgeRule {
    int areaLimit;        // first moments only above this USAN area
    double centreOffset;  // and when |moment| exceeds this times the area
    int depth;            // steps compared across the edge
};

template <std::size_t N>
void markEdges(const std::array<Offset, N>& mask, int reach, const EdgeRule& rule, const std::uint8_t* image, int* r,
               std::uint8_t* mid, const std::uint8_t* base, int g, int width, int height) {
    const Grid<const std::uint8_t> img{image, width};
    const Grid<int> resp{r, width};
    const Grid<std::uint8_t> marks{mid, width};
    for (int i = reach; i < height - reach; ++i)
        for (int j = reach; j < width - reach; ++j) {
            // Responses must be complete before marking begins, because maxima are judged from
            // neighbours in r.
            const int m = resp(i, j);
            if (m <= 0) continue;
            // Recovers the area from the stored g - n, so g must be the value the responses were
            // made with.
            const int n = g - m;
            if (n > rule.areaLimit) {
                int x = 0, y = 0;
                // Sums the offsets weighted by similarity; dividing by n would give the centre of
                // gravity relative to the nucleus.
                forMask(mask, img, base, i, j, [&](const Offset& o, int c) {
                    x += c * o.dx;
                    y += c * o.dy;
                });
                const float z = std::sqrt(static_cast<float>(x * x + y * y));
                // Compares the distance of the centre of gravity without dividing. With offset 0.9
                // and n = 1500 the moment has to exceed 1350. A centre far off the nucleus means
                // the pixel lies beside an edge.
                if (static_cast<double>(z) > rule.centreOffset * n) {
                    if (isEdgeMaximum(resp, i, j, acrossFirstMoments(x, y), rule.depth)) marks(i, j) = 1;
                    // A strong first moment settles the pixel even when it is no maximum, so the
                    // second moments are not given another try.
                    continue;
                }
            }
            // Reached when the area is small or balanced about the nucleus, as on a thin line,
            // where first moments give no usable direction.
            int xx = 0, yy = 0, xy = 0;
            forMask(mask, img, base, i, j, [&](const Offset& o, int c) {
                xx += c * o.dx * o.dx;
                yy += c * o.dy * o.dy;
                xy += c * o.dx * o.dy;
            });
            // Records 2 instead of 1 for the second kind; thinning treats both alike, as marks
            // below 4.
            if (isEdgeMaximum(resp, i, j, acrossSecondMoments(xx, yy, xy), rule.depth)) marks(i, j) = 2;
        }
}

// ---- thinning -----------------------------------------------------------------

// Weights of the 3x3 responses around a line end, by the position (3 row +
// column in the block) of its one neighbour: the side of the neighbour is
// left out, the far side counts most.
constexpr int kExtensionWeight[9][9] = {
    {0, 0, 2, 0, 0, 3, 2, 3, 4},  // neighbour above left
    {0, 0, 0, 2, 0, 2, 3, 4, 3},  // above
    {2, 0, 0, 3, 0, 0, 4, 3, 2},  // above right
    {0, 2, 3, 0, 0, 4, 0, 2, 3},  // left
    {0, 0, 0, 0, 0, 0, 0, 0, 0},  // (the point itself)
    {3, 2, 0, 4, 0, 0, 3, 2, 0},  // right
    {2, 3, 4, 0, 0, 3, 0, 0, 2},  // below left
    {3, 4, 3, 2, 0, 2, 0, 0, 0},  // below
    {4, 3, 2, 3, 0, 0, 2, 0, 0},  // below right
};

// Rewrites mid in place, one scan, with the decision at each point taken from its current
// neighbours. The helpers share the scan position with the loop and may set it back, so points
// near a change are judged again.
class Thinning {
public:
    Thinning(const int* r, std::uint8_t* mid, int width, int height)
        : r_{r, width}, mid_{mid, width}, width_(width), height_(height) {}

    void run() {
        // The margin of 4 leaves room for tests that look two pixels away. Both loop variables are
        // members because moveTo changes the row as well, after which the scan goes on along that
        // row.
        for (i_ = 4; i_ < height_ - 4; ++i_)
            for (j_ = 4; j_ < width_ - 4; ++j_)
                if (mid_(i_, j_) < kEdgeLimit) visit();
    }

private:
    bool edge(int dy, int dx) const { return mid_(i_ + dy, j_ + dx) < kEdgeLimit; }

    // Continue the scan at the column after (i, j).
    void moveTo(int i, int j) {
        // The clamp keeps a position that was set back within the margin; the loop adds one to j_
        // before the next visit.
        i_ = std::max(i, 4);
        j_ = std::max(j, 4);
    }

    void visit() {
        // Takes a picture of the neighbourhood first, so the chosen helper works from the state
        // before its own changes.
        int flag[3][3] = {};
        int k = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dy != 0 || dx != 0) && edge(dy, dx)) {
                    flag[dy + 1][dx + 1] = 1;
                    ++k;
                }
        // A point without neighbours is treated as noise and removed.
        if (k == 0)
            mid_(i_, j_) = kNoEdge;
        else if (k == 1 && mid_(i_, j_) < 6)
            extendLineEnd(flag);
        else if (k == 2)
            thinPair(flag);
        else if (k > 2)
            thinJunction(flag);
    }

    void extendLineEnd(const int (&flag)[3][3]) {
        // Called with exactly one flag set, so the search is certain to stop inside the block.
        int neighbour = 0;
        while (!flag[neighbour / 3][neighbour % 3]) ++neighbour;
        // Only a positive weighted response can replace the start value, so a line end surrounded
        // by zeros stays as it is.
        int best = 0, where = -1;
        for (int n = 0; n < 9; ++n) {
            const int v = n == 4 ? 0 : r_(i_ + n / 3 - 1, j_ + n % 3 - 1) * kExtensionWeight[neighbour][n];
            if (v > best) {
                best = v;
                where = n;
            }
        }
        if (where < 0) return;
        const int a = where / 3, b = where % 3;
        const std::uint8_t centre = mid_(i_, j_);
        // The mark counts the generation of an added point, and visit reads it to stop the
        // extension.
        mid_(i_ + a - 1, j_ + b - 1) = centre < 4 ? 4 : centre + 1;
        // True for the row above and the pixel to the left, the positions already passed. The scan
        // returns to the column before the new point so that the next visit is to the point
        // itself; later positions will be reached anyway.
        if (2 * a + b < 3) moveTo(i_ + a - 1, j_ + b - 2);  // the new point lies behind the scan
    }

    void thinPair(const int (&flag)[3][3]) {
        const int topLeft = flag[0][0], topRight = flag[0][2], bottomLeft = flag[2][0], bottomRight = flag[2][2];
        // Two diagonal corners fail the test, since the point is then the middle of a straight
        // diagonal line and has to stay.
        if (topLeft + topRight + bottomLeft + bottomRight == 2 && (topLeft || bottomRight) &&
            (topRight || bottomLeft)) {
            // Two corners on one side: move the point to that side's middle.
            int x = 0, y = 0;
            if (topLeft && topRight)
                y = -1;
            else if (topLeft && bottomLeft)
                x = -1;
            else if (topRight && bottomRight)
                x = 1;
            else
                y = 1;
            // The move is made only if the middle pixel has more than 0.7 of this point's
            // response, so that straightening does not leave the actual edge.
            const bool strongEnough = static_cast<float>(r_(i_ + y, j_ + x)) / static_cast<float>(r_(i_, j_)) > 0.7;
            // The three pixels one step further on must be free of edge points, otherwise the
            // moved point would touch another line.
            const bool clearBeyond = (x == 0 && !edge(2 * y, -1) && !edge(2 * y, 0) && !edge(2 * y, 1)) ||
                                     (y == 0 && !edge(-1, 2 * x) && !edge(0, 2 * x) && !edge(1, 2 * x));
            if (strongEnough && clearBeyond) {
                mid_(i_, j_) = kNoEdge;
                mid_(i_ + y, j_ + x) = 3;
            }
            return;
        }
        const int up = flag[0][1], left = flag[1][0], right = flag[1][2], down = flag[2][1];
        // Goes on only with one horizontal and one vertical neighbour, which make this point the
        // corner of a stair. Left with right, or up with down, is a straight line.
        if (up + left + right + down != 2 || !(left || right) || !(up || down)) return;
        // The stair may be cut only if the line continues at a slant beyond one of the neighbours.
        const bool bypassed = (up && (edge(-2, -1) || edge(-2, 1))) || (left && (edge(-1, -2) || edge(1, -2))) ||
                              (right && (edge(-1, 2) || edge(1, 2))) || (down && (edge(2, -1) || edge(2, 1)));
        if (bypassed) {
            mid_(i_, j_) = kNoEdge;
            // Scanning resumes at the upper left pixel of the block: after a removal at (10, 20)
            // the next visit is to (9, 19), because the neighbours have just lost one of theirs.
            moveTo(i_ - 1, j_ - 2);
        }
    }

    void thinJunction(const int (&flag)[3][3]) {
        const int up = flag[0][1], left = flag[1][0], right = flag[1][2], down = flag[2][1];
        // Fewer than two direct neighbours do not make a junction that can be thinned.
        if (up + left + right + down < 2) return;
        // Each p joins a corner with one direct neighbour beside it, and the subtraction in the
        // next step removes links counted twice.
        const int p1 = flag[0][0] | up, p2 = flag[0][2] | right, p3 = flag[2][2] | down, p4 = flag[2][0] | left;
        // Counts separate groups of neighbours. Up, left and the corner between them give 2 - 1 =
        // 1, so they hold together without the point. Left, right and the lower left corner give
        // 2, so removal would break the line.
        const int runs = (p1 + p2 + p3 + p4) - ((up & p2) + (right & p3) + (down & p4) + (left & p1));
        if (runs < 2) {
            mid_(i_, j_) = kNoEdge;
            moveTo(i_ - 1, j_ - 2);
        }
    }

    // The responses are read only; thinning records its results in mid alone.
    Grid<const int> r_;
    Grid<std::uint8_t> mid_;
    int width_, height_;
    int i_ = 0, j_ = 0;
};

// ---- corners ------------------------------------------------------------------

// Rounds half away from zero.
int roundAway(float v) {
    // Half is added away from zero before the cast cuts off the fraction, so -2.5 becomes -3 and
    // 2.5 becomes 3.
    const double d = v;
    return static_cast<int>(d >= 0.0 ? d + 0.5 : d - 0.5);
}

// r at (i, j) is above every response before it in a 7x7 window (scan
// order) and at least as high as every one after it.
bool isCornerMaximum(const Grid<const int>& r, int i, int j) {
    const int v = r(i, j);
    for (int di = -3; di <= 3; ++di)
        for (int dj = -3; dj <= 3; ++dj) {
            if (di == 0 && dj == 0) continue;
            // Equal responses need a fixed winner: the first in scan order passes and the later
            // one fails, so a plateau inside one window does not list two corners.
            const bool before = di < 0 || (di == 0 && dj < 0);
            const int other = r(i + di, j + dj);
            if (before ? !(v > other) : !(v >= other)) return false;
        }
    return true;
}

// Lists the maxima of r over rows and columns reach..size-1-reach, at most
// kSusanCornerListSize - 1 of them, then the terminator.
template <class Describe>
void listCorners(const int* r, int width, int height, int reach, SusanCorner* list, Describe&& describe) {
    const Grid<const int> resp{r, width};
    int count = 0;
    // Both loops test the count, which keeps the last list entry free for the terminator. When the
    // list is full, later corners are dropped without a sign to the caller.
    for (int i = reach; i < height - reach && count < kSusanCornerListSize - 1; ++i)
        for (int j = reach; j < width - reach && count < kSusanCornerListSize - 1; ++j)
            if (resp(i, j) > 0 && isCornerMaximum(resp, i, j)) {
                // Column first, then row, the reverse of the Grid order. The remaining fields
                // start at 0 and describe fills in those it knows.
                list[count] = SusanCorner{j, i, 0, 0, 0, 0};
                describe(i, j, list[count]);
                ++count;
            }
    // Also written when nothing was found, so an empty list is one terminator in the first entry.
    list[count].info = kSusanCornerEnd;
}

}  // namespace

// ---- brightness table ------------------------------------------------------------

void susanBrightnessLut(std::uint8_t** base, int t, int form) {
    if (!base) return;
    // The caller receives a pointer into the middle of this block, so negative differences can be
    // used as indices. It must go back through susanReleaseBrightnessLut, not to a plain free.
    auto* block = static_cast<std::uint8_t*>(allocWork(kTableBytes));
    fillBrightnessTable(block + kTableBase, t, form);
    *base = block + kTableBase;
}

void susanReleaseBrightnessLut(std::uint8_t* base) {
    // Undoes the offset added at allocation, so only pointers from susanBrightnessLut may be
    // passed. Null is ignored.
    if (base) prim::imageFree(base - kTableBase);
}

// ---- responses and edges ------------------------------------------------------------

int susanResponse3x3(const std::uint8_t* image, int* r, const std::uint8_t* base, int /*g*/, int width, int height) {
    if (!featureInputsOk(image, r, base, width, height)) return 0;
    // The 3x3 mask has its own fixed limit, so the caller's g has no effect.
    response(kMask3x3, 1, image, r, base, kGeometric3x3, width, height);
    return 1;
}

int susanResponse37(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, int width, int height) {
    if (!featureInputsOk(image, r, base, width, height)) return 0;
    response(kMask37, 3, image, r, base, g, width, height);
    return 1;
}

void int_to_uchar(const int* r, std::uint8_t* out, int count) {
    if (count <= 0 || !r || !out) return;
    // The stretch needs both extremes of the complete image before the first byte can be written.
    const auto [low, high] = std::minmax_element(r, r + count);
    const std::int64_t min = *low, range = static_cast<std::int64_t>(*high) - *low;
    // Every response equal (a flat picture): nothing to stretch.
    if (range == 0) {
        std::fill_n(out, count, 0);
        return;
    }
    constexpr int kChunk = 1 << 16;
    // Rounded up, so 100000 values make two chunks, the second covering 65536 to 99999.
    const int chunks = (count + kChunk - 1) / kChunk;
    qv::parallelFor(
        0, chunks,
        [&](int c) {
            const int end = std::min(count, (c + 1) * kChunk);
            // min and range are 64-bit, which keeps the product by 255 from overflowing. Extremes
            // 0 and 650 turn 325 into 127, the fraction being cut off. Chunks write separate bytes
            // and can run in any order.
            for (int k = c * kChunk; k < end; ++k) out[k] = static_cast<std::uint8_t>((r[k] - min) * 255 / range);
        },
        qv::Schedule::Static, chunks > 1);
}

int susanEdges3x3(const std::uint8_t* image, int* r, std::uint8_t* mid, const std::uint8_t* base, int /*g*/, int width,
                  int height) {
    if (!featureInputsOk(image, r, base, width, height) || !mid) return 0;
    susanResponse3x3(image, r, base, kGeometric3x3, width, height);
    // The reach of 2 is one more than the response's, so each marked pixel has neighbours inside
    // the picture. mid is not cleared here: the caller must have filled it with the no-edge value.
    markEdges(kMask3x3, 2, EdgeRule{250, 0.4, 1}, image, r, mid, base, kGeometric3x3, width, height);
    return 1;
}

int susanEdges37(const std::uint8_t* image, int* r, std::uint8_t* mid, const std::uint8_t* base, int g, int width,
                 int height) {
    if (!featureInputsOk(image, r, base, width, height) || !mid) return 0;
    susanResponse37(image, r, base, g, width, height);
    // Two steps across the edge and a mask of radius 3 both fit inside the border of 4 pixels.
    markEdges(kMask37, 4, EdgeRule{600, 0.9, 2}, image, r, mid, base, g, width, height);
    return 1;
}

void susanThin(const int* r, std::uint8_t* mid, int width, int height) {
    // Nine is the smallest size with a pixel inside the margin of 4 that Thinning leaves on each
    // side.
    if (width < 9 || height < 9 || !r || !pictureOk(mid, width, height)) return;
    Thinning(r, mid, width, height).run();
}

// ---- corners ----------------------------------------------------------------------------

int susanCorners(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, SusanCorner* list, int width,
                 int height) {
    if (!featureInputsOk(image, r, base, width, height) || !list) return 0;
    clear(r, width, height);
    const std::int64_t pixels = width > 0 && height > 0 ? static_cast<std::int64_t>(width) * height : 0;
    // Only positions with a positive response are filled, and listCorners asks for no others.
    WorkArray<int> gravityX(pixels), gravityY(pixels);
    const Grid<const std::uint8_t> img{image, width};
    const Grid<int> resp{r, width};
    for (int i = 5; i < height - 5; ++i)
        for (int j = 5; j < width - 5; ++j) {
            const int n = usanBelow(img, base, i, j, g);
            if (n >= g) continue;
            int x = 0, y = 0;
            forMask(kMask37, img, base, i, j, [&](const Offset& o, int c) {
                x += c * o.dx;
                y += c * o.dy;
            });
            // The centre of gravity must be more than about 0.71 pixels from the nucleus. For n =
            // 1000 the squares must exceed 500000, so x = 600, y = 400 passes with 520000. This
            // also ensures that x and y are not both zero below.
            if (x * x + y * y <= (n * n) / 2) continue;
            // Three pixels along the centre-of-gravity direction must be
            // similar to the nucleus.
            const bool mostlyAcross = y * y < x * x;  // step along the columns
            // The larger component is nonzero after the distance test, so the two divisions by it
            // are sound, and the slope d never exceeds 1 in size.
            const int major = mostlyAcross ? x : y;
            const float d = static_cast<float>(mostlyAcross ? y : x) / static_cast<float>(std::abs(major));
            const int s = std::abs(major) / major;
            const int c = img(i, j);
            int similar = 0;
            for (int k = 1; k <= 3; ++k) {
                // Walks along the dominant axis and rounds the other one. For x = 600, y = -400
                // the slope is about -0.67, and the three row shifts are -1, -1 and -2.
                const int slope = roundAway(static_cast<float>(k) * d);
                similar += mostlyAcross ? base[c - img(i + slope, j + k * s)] : base[c - img(i + k * s, j + slope)];
            }
            // The sum of three entries must exceed 290, so one clearly different pixel on the way
            // is enough to reject the corner.
            if (similar > 290) {
                resp(i, j) = g - n;
                // The centre of gravity is stored as an integer scaled by 51: x = 600 and n = 1000
                // give 30.
                gravityX[at(i, j, width)] = (51 * x) / n;
                gravityY[at(i, j, width)] = (51 * y) / n;
            }
        }
    listCorners(r, width, height, 5, list, [&](int i, int j, SusanCorner& corner) {
        corner.dx = gravityX[at(i, j, width)];
        corner.dy = gravityY[at(i, j, width)];
        corner.intensity = img(i, j);
    });
    return 1;
}

int susanCornersQuick(const std::uint8_t* image, int* r, const std::uint8_t* base, int g, SusanCorner* list, int width,
                      int height) {
    if (!featureInputsOk(image, r, base, width, height) || !list) return 0;
    clear(r, width, height);
    const Grid<const std::uint8_t> img{image, width};
    const Grid<int> resp{r, width};
    // No direction test is made, which saves the moment sums; the border of 7 leaves room for the
    // 7x7 maximum window and the 5x5 description.
    for (int i = 7; i < height - 7; ++i)
        for (int j = 7; j < width - 7; ++j) {
            const int n = usanBelow(img, base, i, j, g);
            if (n < g) resp(i, j) = g - n;
        }
    listCorners(r, width, height, 7, list, [&](int i, int j, SusanCorner& corner) {
        int sum = 0, x = 0, y = 0;
        // Describes only the listed corners, from a 5x5 window: its mean grey value and
        // differences between opposite columns and rows, the outer pair counted twice.
        for (int k = -2; k <= 2; ++k) {
            for (int l = -2; l <= 2; ++l) sum += img(i + k, j + l);
            x += 2 * (img(i + k, j + 2) - img(i + k, j - 2)) + (img(i + k, j + 1) - img(i + k, j - 1));
            y += 2 * (img(i + 2, j + k) - img(i - 2, j + k)) + (img(i + 1, j + k) - img(i - 1, j + k));
        }
        corner.intensity = sum / 25;
        // On a ramp rising by 1 per column each row adds 2 * 4 + 2 = 10, so x is 50 and dx becomes
        // 3.
        corner.dx = x / 15;
        corner.dy = y / 15;
    });
    return 1;
}

// ---- drawing ------------------------------------------------------------------------------

int susanEdgeDraw(std::uint8_t* image, const std::uint8_t* mid, int width, int height, int drawingMode) {
    if (!pictureOk(image, width, height) || !mid) return 0;
    const Grid<std::uint8_t> img{image, width};
    const Grid<const std::uint8_t> marks{mid, width};
    // Every ring before any centre, so a ring never covers an edge pixel.
    if (drawingMode == 0)
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j) {
                if (marks(i, j) >= kEdgeLimit) continue;
                for (const Offset& o : kMask3x3) {
                    // Edge points next to the border have part of their ring outside the picture,
                    // and those pixels are skipped.
                    const int y = i + o.dy, x = j + o.dx;
                    if (y >= 0 && y < height && x >= 0 && x < width) img(y, x) = 255;
                }
            }
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            if (marks(i, j) < kEdgeLimit) img(i, j) = 0;
    // The pixel count signals success and 0 a refusal, unlike the plain 1 of the finders.
    return width * height;
}

void susanCornerDraw(std::uint8_t* image, const SusanCorner* list, int width, int drawingMode) {
    if (!image || !list || width <= 0) return;
    const Grid<std::uint8_t> img{image, width};
    // Stops at the terminator alone, so the list must be one completed by listCorners or closed in
    // the same way.
    for (const SusanCorner* c = list; c->info != kSusanCornerEnd; ++c) {
        if (c->x < 0 || c->x >= width || c->y < 0) continue;
        if (drawingMode == 0)
            for (const Offset& o : kMask3x3) {
                const int y = c->y + o.dy, x = c->x + o.dx;
                if (y >= 0 && x >= 0 && x < width) img(y, x) = 255;
            }
        // The centre follows its ring and is drawn in either mode.
        img(c->y, c->x) = 0;
    }
}

// ---- helpers of the smoothing ----------------------------------------------------------------

int susanNeighbourMedian(const std::uint8_t* image, int i, int j, int width) {
    const Grid<const std::uint8_t> img{image, width};
    std::array<int, 8> v{};
    for (std::size_t k = 0; k < kMask3x3.size(); ++k) v[k] = img(i + kMask3x3[k].dy, j + kMask3x3[k].dx);
    std::sort(v.begin(), v.end());
    // With eight values the median is the mean of the fourth and fifth, cut to an integer: 20 and
    // 23 give 21. The point must not lie on the border, since its eight neighbours are read
    // unchecked.
    return (v[3] + v[4]) / 2;
}

int susanEnlarge(std::uint8_t** image, std::uint8_t* work, int* width, int* height, int b) {
    if (!image || !work || !width || !height || !pictureOk(*image, *width, *height)) return 0;
    // The border is mirrored from the picture, so it cannot be wider than the picture is in either
    // direction.
    if (b < 0 || b > *width || b > *height) return 0;
    const std::int64_t enlargedWidth = std::int64_t{*width} + 2 * b;
    // work must hold the enlarged picture: 100 x 80 with b = 7 needs 114 x 94 bytes.
    if (!detail::bytesOk(work, enlargedWidth, enlargedWidth, std::int64_t{*height} + 2 * b)) return 0;
    // Runs while the caller's pointer and sizes still describe the original. They are changed only
    // after success, and *image then refers to work, so the caller has to keep the old pointer if
    // it must release that memory.
    enlargeMirrored(*image, *width, *height, b, work);
    *image = work;
    *width += 2 * b;
    *height += 2 * b;
    return 1;
}

}  // namespace zazor
