// The SUSAN principle: brightness table, responses, edges with thinning,
// corners and their drawing, the stretch, the median and the enlargement,
// and the filter entry that strings them together.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "susan_pictures.h"
#include "zazor/qvsnfilter.h"

using namespace zazor;
using namespace susan_fixtures;

namespace {

// A pixel whose whole mask matches it counts 3700, so this lets about 72 percent of the mask agree
// before the response is gone.
constexpr int kEdgeArea = 2650;    // geometric threshold of the 37-pixel edges
// Half of 3700. On a straight edge 22 of the 37 pixels agree, 2200, which is too many for a
// corner; at a right angle 13 agree, 1300, which passes.
constexpr int kCornerArea = 1850;  // and of the corners

// A brightness table kept as the 516-byte block it comes in.
class Table {
public:
    // The library sets `base_` to the entry for difference 0, inside its block, and the destructor
    // hands back that same pointer. One object owns the block, so the tests hold tables by
    // reference.
    Table(int t, int form) { susanBrightnessLut(&base_, t, form); }
    ~Table() { susanReleaseBrightnessLut(base_); }
    const std::uint8_t* base() const { return base_; }
    // `d` may be negative; the tests read from -256 to 256.
    int operator[](int d) const { return base_[d]; }

private:
    std::uint8_t* base_ = nullptr;
};

// Row first, then column, the reverse of the (x, y) order in the picture lambdas.
std::size_t at(int row, int column, int width) { return static_cast<std::size_t>(row) * width + column; }

// Filled with -1, which is neither "no response" nor a positive one, so a pixel left unwritten
// shows up.
std::vector<int> responses(int w, int h) { return std::vector<int>(static_cast<std::size_t>(w) * h, -1); }

std::vector<SusanCorner> cornerList() {
    return std::vector<SusanCorner>(kSusanCornerListSize, SusanCorner{-1, -1, -1, -1, -1, -1});
}

// Counts the entries before the end mark. The loop has no bound of its own, so it may run after a
// detector has written the mark.
int listed(const std::vector<SusanCorner>& list) {
    int n = 0;
    while (list[n].info != kSusanCornerEnd) ++n;
    return n;
}

TEST(SusanTable, EntriesFollowTheFormAndThreshold) {
    // Entries are 100 * exp(-(d / t)^form), cut to an integer. At d = t both forms give 36.8, so
    // 36; at half the threshold form 6 gives 98.4 and form 2 gives 77.9. Form 6 is flatter inside
    // the threshold and steeper outside. With threshold 0 equal brightness alone counts.
    const Table six(20, 6), two(20, 2), zero(0, 6);
    const struct {
        const Table& table;
        int d, entry;
    } cases[] = {
        {six, 0, 100},  {six, 20, 36}, {six, -20, 36}, {six, 40, 0},   {six, -40, 0}, {six, 10, 98},
        {two, 20, 36},  {two, 40, 1},  {two, -44, 0},  {two, 10, 77},  {two, 255, 0}, {two, -256, 0},
        {zero, 0, 100}, {zero, 1, 0},  {zero, -1, 0},  {zero, 256, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table[c.d], c.entry) << "d " << c.d;
}

TEST(SusanResponse, FlatPictureHasNoResponseEdgeOrCorner) {
    const int w = 24, h = 20;
    const Picture p = flat(w, h, 128);
    const Table table(20, 6);
    std::vector<int> r = responses(w, h);

    // n = 100 + 36 * 100 = 3700 with the 37-pixel mask.
    susanResponse37(p.px.data(), r.data(), table.base(), 3701, w, h);
    // The response is the threshold less n, 3701 - 3700.
    EXPECT_EQ(r[at(10, 10, w)], 1);
    // The buffer came in with -1 here, so the function clears the margin as well.
    EXPECT_EQ(r[at(2, 10, w)], 0) << "outside the scanned interior";
    susanResponse37(p.px.data(), r.data(), table.base(), 3700, w, h);
    // n equal to the threshold gives no response, and the 1 from the call before is gone.
    EXPECT_EQ(r, std::vector<int>(r.size(), 0));
    // n = 900 with the 3x3 mask, above its fixed threshold of 730.
    susanResponse3x3(p.px.data(), r.data(), table.base(), 5000, w, h);
    EXPECT_EQ(r, std::vector<int>(r.size(), 0));

    // 100 stands for "no edge"; the detectors overwrite the edge points alone, so the caller has
    // to fill the buffer first.
    Bytes mid(r.size(), 100);
    susanEdges37(p.px.data(), r.data(), mid.data(), table.base(), kEdgeArea, w, h);
    susanEdges3x3(p.px.data(), r.data(), mid.data(), table.base(), 730, w, h);
    EXPECT_EQ(mid, Bytes(r.size(), 100));

    for (auto detect : {susanCorners, susanCornersQuick}) {
        std::vector<SusanCorner> list = cornerList();
        EXPECT_EQ(detect(p.px.data(), r.data(), table.base(), kCornerArea, list.data(), w, h), 1);
        EXPECT_EQ(list[0].info, kSusanCornerEnd);
    }
}

TEST(SusanResponse, StretchToBytes) {
    // Linear between the smallest and the largest value, cut to an integer: with -10..30, 0
    // becomes 10 * 255 / 40 = 63.75, so 63. The INT_MIN to INT_MAX case has a span that does not
    // fit an int, so the difference must be formed in a wider type.
    const struct {
        std::vector<int> r;
        Bytes out;
    } cases[] = {
        {{-10, 0, 10, 30}, {0, 63, 127, 255}},
        {{5, 5, 5}, {0, 0, 0}},  // nothing to stretch
        {{INT_MIN, 0, INT_MAX}, {0, 127, 255}},
        {{7}, {0}},
    };
    for (const auto& c : cases) {
        Bytes out(c.r.size(), 99);
        int_to_uchar(c.r.data(), out.data(), static_cast<int>(c.r.size()));
        EXPECT_EQ(out, c.out);
    }
}

// A vertical step between columns 9 and 10: both columns have the same
// response, and the tie goes to the pixel whose equal neighbour lies behind
// it across the edge (>= behind, > ahead).
TEST(SusanEdges, StepEdgeIsMarkedOnOneSideOfTheTie) {
    const int w = 20, h = 16;
    const Picture p = makePicture(w, h, 1, [](int x, int, int) { return x < 10 ? 20 : 200; });
    const Table table(20, 6);
    std::vector<int> r = responses(w, h);
    Bytes mid(r.size(), 100);
    susanEdges37(p.px.data(), r.data(), mid.data(), table.base(), kEdgeArea, w, h);
    // In either column 22 of the 37 mask pixels lie on the pixel's own side, so n = 2200 and the
    // response is 2650 - 2200 = 450. One column further out 29 agree, 2900, and there is none.
    ASSERT_GT(r[at(8, 9, w)], 0);
    ASSERT_EQ(r[at(8, 9, w)], r[at(8, 10, w)]);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // Marks keep four pixels from the top and bottom, one more than the mask's reach,
            // because a mark also depends on neighbouring responses.
            const bool edge = j == 10 && i >= 4 && i < h - 4;
            EXPECT_EQ(mid[at(i, j, w)], edge ? 1 : 100) << i << "," << j;
        }

    // The 3x3 mask compares one step: the same side wins.
    Bytes mid3(r.size(), 100);
    susanEdges3x3(p.px.data(), r.data(), mid3.data(), table.base(), 0, w, h);
    EXPECT_EQ(r[at(8, 9, w)], r[at(8, 10, w)]);
    // Marks below 8 are edge points; which of them this pixel gets is left open.
    EXPECT_LT(mid3[at(8, 10, w)], 8);
    EXPECT_EQ(mid3[at(8, 9, w)], 100);
}

TEST(SusanEdges, ThinningRemovesExtendsAndBypasses) {
    const int w = 24, h = 20;
    // Row and column, in that order.
    struct Point {
        int i, j;
    };
    // Each picture is written straight into the response and mark buffers, without a detector, so
    // thinning is tested by itself. The expected lists name the telling points and leave the
    // others unchecked.
    const struct {
        const char* name;
        std::vector<Point> edge;
        int responseRow;  // -1: responses only on the edge points
        std::vector<std::pair<Point, int>> expected;
    } cases[] = {
        {"isolated point", {{10, 10}}, -1, {{{10, 10}, 100}}},
        // A line whose responses run on: each end grows by three points,
        // marked 4, 5, 6, and then stops.
        {"line ends",
         {{10, 10}, {10, 11}, {10, 12}, {10, 13}},
         10,
         {{{10, 6}, 100},
          {{10, 7}, 6},
          {{10, 8}, 5},
          {{10, 9}, 4},
          {{10, 10}, 1},
          {{10, 13}, 1},
          {{10, 14}, 4},
          {{10, 15}, 5},
          {{10, 16}, 6},
          {{10, 17}, 100}}},
        // The corner point of a step is not needed: its two neighbours
        // touch diagonally.
        {"bypassed corner",
         {{11, 8}, {10, 9}, {10, 10}, {11, 10}},
         -1,
         {{{10, 10}, 100}, {{10, 9}, 1}, {{11, 8}, 1}, {{11, 10}, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<int> r(static_cast<std::size_t>(w) * h, 0);
        Bytes mid(r.size(), 100);
        for (const Point& e : c.edge) {
            mid[at(e.i, e.j, w)] = 1;
            r[at(e.i, e.j, w)] = 50;
        }
        // Growth follows responses, so the whole row gets one; with responses on the edge points
        // alone the line could not get longer.
        if (c.responseRow >= 0)
            for (int j = 0; j < w; ++j) r[at(c.responseRow, j, w)] = 50;
        susanThin(r.data(), mid.data(), w, h);
        for (const auto& [p, value] : c.expected) EXPECT_EQ(mid[at(p.i, p.j, w)], value) << c.name << " " << p.j;
    }
    // Too small to thin.
    Bytes mid(64, 1);
    // Even a solid block of edge points stays as it is at 8 x 8.
    const std::vector<int> r(64, 5);
    susanThin(r.data(), mid.data(), 8, 8);
    EXPECT_EQ(mid, Bytes(64, 1));
}

TEST(SusanCorners, SquareGivesItsFourCorners) {
    const int w = 40, h = 40;
    const Picture p =
        makePicture(w, h, 1, [](int x, int y, int) { return x >= 12 && x < 28 && y >= 12 && y < 28 ? 200 : 30; });
    const Table table(20, 6);
    // Both detectors must find the same four corners, each from a fresh response buffer and list.
    for (auto detect : {susanCorners, susanCornersQuick}) {
        std::vector<int> r = responses(w, h);
        std::vector<SusanCorner> list = cornerList();
        detect(p.px.data(), r.data(), table.base(), kCornerArea, list.data(), w, h);
        // ASSERT, because the loop below reads four entries.
        ASSERT_EQ(listed(list), 4);
        // Scan order; each within a pixel of a corner of the square, inside it.
        const int expectedX[4] = {12, 27, 12, 27}, expectedY[4] = {12, 12, 27, 27};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(list[k].x, expectedX[k], 1) << k;
            EXPECT_NEAR(list[k].y, expectedY[k], 1) << k;
            EXPECT_EQ(list[k].info, 0);
        }
        // Towards the inside of the square: right and down at the top left,
        // left and up at the bottom right.
        EXPECT_GT(list[0].dx, 0);
        EXPECT_GT(list[0].dy, 0);
        EXPECT_LT(list[3].dx, 0);
        EXPECT_LT(list[3].dy, 0);
    }
}

TEST(SusanCorners, ListEndsAfterTheLastEntryItHolds) {
    // Bright 4 x 4 dots every 8 pixels, a corner each, all the way down:
    // the list fills up long before the scan reaches the bottom rows.
    const int w = 1200, h = 1200;
    // 1200 / 8 = 150 dots each way, 22500 in all.
    const Picture p = makePicture(w, h, 1, [](int x, int y, int) { return x % 8 < 4 && y % 8 < 4 ? 220 : 20; });
    const Table table(20, 6);
    std::vector<int> r = responses(w, h);
    for (auto detect : {susanCorners, susanCornersQuick}) {
        std::vector<SusanCorner> list = cornerList();
        detect(p.px.data(), r.data(), table.base(), kCornerArea, list.data(), w, h);
        // The last slot is kept for the end mark, so one corner fewer than the list's size fits.
        // Without that slot a reader looking for the mark, such as `listed`, would run past the
        // list.
        ASSERT_EQ(listed(list), kSusanCornerListSize - 1);
        // The last corner lies well above the bottom, which shows that the full list ended the
        // scan and not the end of the picture.
        EXPECT_LT(list[kSusanCornerListSize - 2].y, h - 100);
        EXPECT_EQ(list.back().info, kSusanCornerEnd);
    }
}

// The centre is left out, so there are eight values and the median is the mean of the fourth and
// fifth: (0 + 255) / 2 = 127, and (4 + 5) / 2 = 4.
TEST(SusanMedian, NeighbourMedianRoundsDown) {
    Bytes image = {0, 0, 0, 0, 77, 255, 255, 255, 255};
    EXPECT_EQ(susanNeighbourMedian(image.data(), 1, 1, 3), 127);
    image = {1, 2, 3, 4, 0, 5, 6, 7, 8};
    EXPECT_EQ(susanNeighbourMedian(image.data(), 1, 1, 3), 4);
}

TEST(SusanEnlarge, MirrorsRepeatingTheEdgePixel) {
    Bytes image = {1, 2, 3, 4, 5, 6};  // 3 x 2
    // A border of 2 on each side turns 3 x 2 into 7 x 6.
    Bytes work(7 * 6, 0);
    std::uint8_t* p = image.data();
    int w = 3, h = 2;
    // The caller's pointer and sizes are replaced by those of the enlarged picture, which lives in
    // `work`; that buffer must outlive their use.
    ASSERT_EQ(susanEnlarge(&p, work.data(), &w, &h, 2), 1);
    EXPECT_EQ(p, work.data());
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 6);
    // The row 1 2 3 becomes 2 1 | 1 2 3 | 3 2. Rows follow the same rule, so the source rows
    // appear in the order 1, 0, 0, 1, 1, 0.
    const Bytes expected = {5, 4, 4, 5, 6, 6, 5,  //
                            2, 1, 1, 2, 3, 3, 2,  //
                            2, 1, 1, 2, 3, 3, 2,  //
                            5, 4, 4, 5, 6, 6, 5,  //
                            5, 4, 4, 5, 6, 6, 5,  //
                            2, 1, 1, 2, 3, 3, 2};
    EXPECT_EQ(work, expected);

    std::uint8_t* q = image.data();
    // Set back, since the first call left 7 and 6 in them.
    w = 3, h = 2;
    // A mirrored border of 3 would need three rows and there are two; pointer and sizes then stay
    // as they were.
    EXPECT_EQ(susanEnlarge(&q, work.data(), &w, &h, 3), 0) << "border above the height";
    EXPECT_EQ(q, image.data());
    EXPECT_EQ(h, 2);
}

// ---- the filter entry ------------------------------------------------------------------

Bytes run(Bytes picture, int w, int h, int mode, int response, int quick, float dt, int threeByThree, int thin,
          int drawing) {
    // The picture comes by value, so callers can compare with their own. The brightness threshold
    // is held at 20. The entry answers 1 even when it leaves the picture alone, so the tests have
    // to look at the bytes.
    EXPECT_EQ(qvsn_8u(picture.data(), w, h, mode, response, quick, dt, threeByThree, 20, thin, drawing, kCornerArea,
                      kEdgeArea),
              1);
    return picture;
}

TEST(SusanEntry, ModesThatChangeNothingOrTheSameThing) {
    const int w = 30, h = 24;
    const Picture p = noise(w, h, 0, 255, 3);
    EXPECT_EQ(run(p.px, w, h, 5, 0, 0, 2, 0, 0, 0), p.px) << "unknown mode";
    EXPECT_EQ(run(p.px, w, h, 0, 0, 0, 16, 0, 0, 0), p.px) << "dt above 15";
    EXPECT_EQ(run(p.px, w, h, 0, 0, 0, 0, 0, 0, 0), p.px) << "dt 0";
    // The counterpart to the three lines above: with an accepted mode and dt, noise does change.
    EXPECT_NE(run(p.px, w, h, 0, 0, 0, 2, 0, 0, 0), p.px);
    for (int threeByThree : {0, 1})
        EXPECT_EQ(run(p.px, w, h, 0, 1, 0, 2, threeByThree, 0, 0), run(p.px, w, h, 1, 1, 0, 2, threeByThree, 0, 0))
            << "the response option turns smoothing into edges";
    EXPECT_EQ(run(p.px, w, h, 2, 1, 0, 2, 1, 0, 0), run(p.px, w, h, 2, 1, 0, 2, 0, 0, 0))
        << "corners ignore the 3x3 option";
    // Edges do heed the 3x3 option, so the equality for corners means something.
    EXPECT_NE(run(p.px, w, h, 1, 1, 0, 2, 1, 0, 0), run(p.px, w, h, 1, 1, 0, 2, 0, 0, 0));

    Picture q = p;
    // Called directly because `run` has no parameter for the threshold. Refusal again means an
    // unchanged picture with result 1.
    EXPECT_EQ(qvsn_8u(q.data(), w, h, 0, 0, 0, 2.0f, 0, 0, 0, 0, kCornerArea, kEdgeArea), 1);
    EXPECT_EQ(q.px, p.px) << "threshold 0 refused";
}

TEST(SusanEntry, StepEdgeInBothDrawingModes) {
    const int w = 20, h = 16;
    const Picture p = makePicture(w, h, 1, [](int x, int, int) { return x < 10 ? 20 : 200; });
    // Drawing 1 sets each edge point to 0; drawing 0 also surrounds it with 255.
    const Bytes centres = run(p.px, w, h, 1, 0, 0, 2, 0, 0, 1);
    const Bytes rings = run(p.px, w, h, 1, 0, 0, 2, 0, 0, 0);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const bool edgeRow = i >= 4 && i < h - 4;
            const int original = p.px[at(i, j, w)];
            EXPECT_EQ(centres[at(i, j, w)], edgeRow && j == 10 ? 0 : original) << i << "," << j;
            // The ring of an edge point covers its eight neighbours, so the white reaches one row
            // beyond the edge, rows 3 to 12, while the edge itself fills rows 4 to 11.
            const bool ring = (j == 9 || j == 11) && i >= 3 && i < h - 3;
            const bool ringEnd = j == 10 && (i == 3 || i == h - 4);
            // Each edge point also lies in the ring of the next one in its column, yet stays 0, so
            // the black must win over the white wherever the two meet.
            EXPECT_EQ(rings[at(i, j, w)], edgeRow && j == 10 ? 0 : (ring || ringEnd) ? 255 : original) << i << "," << j;
        }
}

TEST(SusanEntry, CornersDrawnAsRingsOrPoints) {
    const int w = 40, h = 40;
    const Picture p =
        makePicture(w, h, 1, [](int x, int y, int) { return x >= 12 && x < 28 && y >= 12 && y < 28 ? 200 : 30; });
    // The expected pictures come from calling detector and drawing one after the other with the
    // values `run` uses, so the entry is held to the same chain.
    for (int quick : {0, 1}) {
        std::vector<int> r = responses(w, h);
        std::vector<SusanCorner> list = cornerList();
        const Table table(20, 6);
        (quick ? susanCornersQuick : susanCorners)(p.px.data(), r.data(), table.base(), kCornerArea, list.data(), w, h);
        Bytes points = p.px, rings = p.px;
        susanCornerDraw(points.data(), list.data(), w, 1);
        susanCornerDraw(rings.data(), list.data(), w, 0);
        EXPECT_EQ(run(p.px, w, h, 2, 0, quick, 2, 0, 0, 1), points);
        EXPECT_EQ(run(p.px, w, h, 2, 0, quick, 2, 0, 0, 0), rings);
        const SusanCorner& c = list[0];
        EXPECT_EQ(points[at(c.y, c.x, w)], 0);
        EXPECT_EQ(rings[at(c.y, c.x, w)], 0);
        // The diagonal neighbour tells the two drawings apart: white with a ring, unchanged with a
        // point.
        EXPECT_EQ(rings[at(c.y - 1, c.x - 1, w)], 255);
        EXPECT_EQ(points[at(c.y - 1, c.x - 1, w)], p.px[at(c.y - 1, c.x - 1, w)]);
    }
    // A width of 0 is refused before any pixel is touched; the empty vector has none to offer.
    Bytes empty;
    EXPECT_EQ(susanEdgeDraw(empty.data(), empty.data(), 0, 5, 0), 0);
}

}  // namespace
