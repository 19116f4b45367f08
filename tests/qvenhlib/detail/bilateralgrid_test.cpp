// The bilateral grid of one plane and of several planes under one guide:
// set-up rules, the value axis, smoothing and edges, history, refusals and
// guard words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "planes.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvenhlib/detail/bilateralgridcn.h"
#include "qvenhlib/detail/localhisteq.h"
#include "qvutils/errors.h"

using namespace qv;

namespace {

// Turns a thrown int into a return value, so a test can compare error codes directly. 0 stands for
// "nothing thrown"; an exception of another type passes through and fails the test.
template <class Fn>
int raised(Fn&& fn) {
    try {
        fn();
    } catch (int code) {
        return code;
    }
    return 0;
}

// The first factor is widened before the multiplication, so the whole product is formed in 64
// bits.
std::int64_t cells(int nx, int ny, int nz) { return std::int64_t{nx} * ny * nz; }

// Overwrites the four bytes just behind the last cell, where a grid keeps its guard word. `count`
// is the number of floats in the grid, so it must come from the same nx, ny and nz the grid was
// set up with.
void spoilGuard(float* grid, std::int64_t count) {
    const std::uint32_t junk = 0x12345678;
    std::memcpy(grid + count, &junk, sizeof junk);
}

// Self-guided filtering of a copy of `src`.
PlanePtr smoothed(const Plane& src, int s, float lo, float hi, float r) {
    // proc writes its result into the plane it is given, so the filter works on a copy and the
    // caller can still compare with `src`. The copy serves as its own guide.
    PlanePtr out = copyOf(src);
    BilateralFilter f;
    EXPECT_EQ(f.setup(src.width, src.height, s, 0, lo, hi, r), 0);
    EXPECT_EQ(f.proc(*out, *out, 0.0f), 0);
    return out;
}

// A direct reading of the grid filter, cell by cell in double: splat, frame
// replication, [1 2 1] blur along the value axis and x per y-layer, the
// layer copies, [1 2 1] along y, normalisation and the trilinear slice. The
// value axis has the filter's nz; indexes and coordinates are formed in
// float as the filter forms them.
std::vector<double> referenceFilter(const Plane& plane, const Plane& guide, int s, float lo, float hi, float r,
                                    int nz) {
    const int w = plane.width, h = plane.height;
    // One cell per started block of s pixels plus two border cells on each side. For w = 29 and s
    // = 3 that is 10 + 4 = 14; pixel 28 falls into cell 28 / 3 + 2 = 11, which is nx - 3, the last
    // data cell.
    const int nx = (w + s - 1) / s + 4, ny = (h + s - 1) / s + 4;
    // Cells per unit of value. The span enters here and again in `offset`, so the top of the range
    // lies at (hi - lo)^2 / r: for -0.2 to 1.3 and r = 0.1, k is 15 and the largest offset 22.5.
    const float k = (hi - lo) / r;
    // Limits the guide to the range before scaling. fmax returns its other argument for a NaN, so
    // a NaN guide gets offset 0, like rangeMin.
    auto offset = [&](float g) { return (std::fmin(std::fmax(g, lo), hi) - lo) * k; };
    // The tiny starting weight keeps the later division defined in cells no pixel reaches: they
    // yield about 0 instead of 0 / 0. Against a weight of 1 or more it is far below the test's
    // tolerance.
    std::vector<double> weight(static_cast<std::size_t>(cells(nx, ny, nz)), 1e-11), sum(weight.size(), 0.0);
    // Cells are stored with the value axis running fastest, then x, then y.
    auto at = [&](std::vector<double>& g, int cy, int cx, int cz) -> double& {
        return g[(static_cast<std::size_t>(cy) * nx + cx) * nz + cz];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The offset is not negative, so truncation rounds down, and the 2 skips the border
            // cells. An offset of 22.5 lands in cell 24, which is nz - 3 for nz = 27.
            const int z = static_cast<int>(offset(guide.row(y)[x]) + 2.0f);
            at(weight, y / s + 2, x / s + 2, z) += 1.0;
            at(sum, y / s + 2, x / s + 2, z) += plane.row(y)[x];
        }
    // Applied alike to weights and sums, so any constant factor left in both cancels when they are
    // divided.
    auto blur = [&](std::vector<double>& g) {
        // The blurred layers go to a second array because each cell needs the unblurred values of
        // its neighbours.
        std::vector<double> aux(g.size(), 0.0);
        const double tap[3] = {1, 2, 1};
        for (int cy = 0; cy < ny; ++cy) {
            // Copies the outermost data cells one cell outwards, first along x and then along the
            // value axis, so that corner (1, 1) ends up with the content of (2, 2). Cells 0 and nx
            // - 1 keep their starting values.
            for (int cz = 1; cz < nz - 1; ++cz) {
                at(g, cy, 1, cz) = at(g, cy, 2, cz);
                at(g, cy, nx - 2, cz) = at(g, cy, nx - 3, cz);
            }
            for (int cx = 1; cx < nx - 1; ++cx) {
                at(g, cy, cx, 1) = at(g, cy, cx, 2);
                at(g, cy, cx, nz - 2) = at(g, cy, cx, nz - 3);
            }
            for (int cx = 1; cx < nx - 1; ++cx)
                for (int cz = 1; cz < nz - 1; ++cz) {
                    double acc = 0;
                    for (int i = -1; i <= 1; ++i)
                        for (int j = -1; j <= 1; ++j) acc += tap[i + 1] * tap[j + 1] * at(g, cy, cx + i, cz + j);
                    // 16 is the sum of the nine products of taps, (1 + 2 + 1)^2.
                    at(aux, cy, cx, cz) = acc / 16;
                }
        }
        // Layers 1 and ny - 2 are replaced after the in-layer blur. They repeat the nearest data
        // layer, just as the cells at the x and value borders do.
        for (int cx = 0; cx < nx; ++cx)
            for (int cz = 0; cz < nz; ++cz) {
                at(aux, 1, cx, cz) = at(aux, 2, cx, cz);
                at(aux, ny - 2, cx, cz) = at(aux, ny - 3, cx, cz);
            }
        // This pass leaves out the division by 4. Both grids carry the same factor, so sum /
        // weight is unaffected.
        for (int cy = 1; cy < ny - 1; ++cy)
            for (int cx = 1; cx < nx - 1; ++cx)
                for (int cz = 1; cz < nz - 1; ++cz)
                    at(g, cy, cx, cz) = at(aux, cy - 1, cx, cz) + 2 * at(aux, cy, cx, cz) + at(aux, cy + 1, cx, cz);
    };
    blur(weight);
    blur(sum);
    // Normalising comes before the slice, so the slice interpolates finished averages. For a fixed
    // guide the result is therefore linear in the grid, which the history test relies on.
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] /= weight[i];
    std::vector<double> out;
    for (int y = 0; y < h; ++y) {
        // Row 0 gets 1.5, halfway between the replicated layer 1 and the first data layer 2. Since
        // y is at most h - 1, yi + 1 does not exceed ny - 2, so the slice stays off the outermost
        // layers; x works the same way.
        const float yc = static_cast<float>(y) / s + 1.5f;
        const int yi = static_cast<int>(yc);
        const double fy = yc - yi;
        for (int x = 0; x < w; ++x) {
            const float xc = static_cast<float>(x) / s + 1.5f;
            const int xi = static_cast<int>(xc);
            const double fx = xc - xi;
            // The slice uses 1.5 where the splat used 2, so a value in the middle of its cell
            // reads that cell alone: offset 3.5 is stored in cell 5 and read at 5.0.
            const float zc = offset(guide.row(y)[x]) + 1.5f;
            const int zi = static_cast<int>(zc);
            const double fz = zc - zi;
            // The eight corner weights add up to 1, so equal cells give back their common value.
            double v = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    for (int dz = 0; dz < 2; ++dz)
                        v += (dy ? fy : 1 - fy) * (dx ? fx : 1 - fx) * (dz ? fz : 1 - fz) *
                             at(sum, yi + dy, xi + dx, zi + dz);
            out.push_back(v);
        }
    }
    return out;
}

// Three classes share the same parameter rules. Each is first set up with valid arguments, so
// there is a working state that a refusal could damage.
TEST(BilateralGridSetup, RefusesHostileParametersAndKeepsItsState) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int width, height, s;
        float lo, hi, r;
    };
    // Some cases fail only through float or integer limits: 1 / 1e-45f overflows to infinity, 3e38
    // - (-3e38) exceeds the largest float, and 2000000 / 2 + 4 cells each way make about 1e12
    // cells per value layer.
    const Case cases[] = {
        {"spatial sampling 1", 40, 30, 1, 0, 1, 0.1f},
        {"range sampling 0", 40, 30, 8, 0, 1, 0},
        {"negative range sampling", 40, 30, 8, 0, 1, -0.1f},
        {"range sampling NaN", 40, 30, 8, 0, 1, nan},
        {"range sampling infinite", 40, 30, 8, 0, 1, inf},
        {"range sampling too fine to scale", 40, 30, 8, 0, 1, 1e-45f},
        {"empty range", 40, 30, 8, 0.5f, 0.5f, 0.1f},
        {"reversed range", 40, 30, 8, 1, 0, 0.1f},
        {"rangeMin NaN", 40, 30, 8, nan, 1, 0.1f},
        {"rangeMax infinite", 40, 30, 8, 0, inf, 0.1f},
        {"span beyond float", 40, 30, 8, -3e38f, 3e38f, 1e37f},
        {"empty plane", 0, 30, 8, 0, 1, 0.1f},
        {"negative height", 40, -3, 8, 0, 1, 0.1f},
        {"grid beyond 32-bit cell counts", 2000000, 2000000, 2, 0, 1, 0.1f},
    };
    BilateralFilter one;
    BilateralFilterCn many;
    BilateralLocalHistEq histEq;
    ASSERT_EQ(one.setup(40, 30, 8, 1, 0, 1, 0.1f), 0);
    ASSERT_EQ(many.setup(3, 40, 30, 8, 0, 1, 0.1f), 0);
    ASSERT_EQ(histEq.setup(40, 30, 8, 1, 0, 1, 0.1f, 0.05f, 0.95f, 0, 0.5f), 0);
    // Grid addresses from before the refusals, one per object, to be compared at the end.
    float* const grids[] = {one.weightGrid, many.sumGrid[2], histEq.histGrid};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(one.setup(c.width, c.height, c.s, 1, c.lo, c.hi, c.r), 5);
        EXPECT_EQ(many.setup(3, c.width, c.height, c.s, c.lo, c.hi, c.r), 5);
        EXPECT_EQ(histEq.setup(c.width, c.height, c.s, 1, c.lo, c.hi, c.r, 0.05f, 0.95f, 0, 0.5f), 5);
        // The size query reports a refusal as -1, since its normal result is a byte count, while
        // setup returns 5.
        EXPECT_EQ(BilateralFilter::bytesNeeded(c.width, c.height, c.s, 1, c.lo, c.hi, c.r), -1);
    }
    for (int channels : {0, 9, -1}) EXPECT_EQ(many.setup(channels, 40, 30, 8, 0, 1, 0.1f), 5) << channels;
    // Nothing of the refused set-ups was stored.
    EXPECT_EQ(one.width, 40);
    // Compared exactly: the sampling is kept as it was passed in.
    EXPECT_EQ(one.rangeSampling, 0.1f);
    EXPECT_EQ(many.channels, 3);
    EXPECT_EQ(histEq.rangeMax, 1.0f);
    EXPECT_EQ(one.weightGrid, grids[0]);
    EXPECT_EQ(many.sumGrid[2], grids[1]);
    EXPECT_EQ(histEq.histGrid, grids[2]);
}

// A repeated set-up with equal arguments must reuse the memory and yet forget the history: proc
// clears firstRun and the second setup sets it again.
TEST(BilateralGridSetup, SameArgumentsKeepTheGrids) {
    BilateralFilter f;
    ASSERT_EQ(f.setup(50, 20, 4, 1, 0, 1, 0.1f), 0);
    float* const grids[] = {f.weightGrid, f.sumGrid, f.auxGrid, f.historyGrid};
    PlanePtr p = noisePlane(50, 20, 0, 1);
    ASSERT_EQ(f.proc(*p, *p, 0.0f), 0);
    EXPECT_EQ(f.firstRun, 0);
    ASSERT_EQ(f.setup(50, 20, 4, 1, 0, 1, 0.1f), 0);
    EXPECT_EQ(f.firstRun, 1);
    const float* const after[] = {f.weightGrid, f.sumGrid, f.auxGrid, f.historyGrid};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], grids[i]) << i;
    // Four grids, the history grid included, each with one guard word behind its cells, at 4 bytes
    // a word. Here 17 x 9 x 15 = 2295 cells give 4 * 2296 * 4 = 36736 bytes.
    EXPECT_EQ(f.bytesNeeded(50, 20, 4, 1, 0, 1, 0.1f), 4 * (cells(f.nx, f.ny, f.nz) + 1) * 4);

    // A released filter sets up again, also with unchanged arguments.
    f.release();
    // With the grids gone, the next setup may not take the shortcut for equal arguments; it has to
    // allocate again.
    EXPECT_EQ(f.weightGrid, nullptr);
    ASSERT_EQ(f.setup(50, 20, 4, 1, 0, 1, 0.1f), 0);
    EXPECT_NE(f.weightGrid, nullptr);
    EXPECT_EQ(f.proc(*p, *p, 0.0f), 0);
}

// The value axis holds a data cell for every index its scale produces, the
// top of the range included, and never more than 256 cells.
TEST(BilateralGridSetup, ValueAxisCoversEveryIndex) {
    struct Case {
        float lo, hi, r;
        int nx, ny, nz;
    };
    // nz is the number of data cells plus four border cells. For 0 to 2 and r = 0.1 the scale is
    // 20, the top value has index 40, and 41 + 4 = 45. For 0 to 0.5 and r = 0.05 the top index is
    // only 5, but the axis keeps 0.5 / 0.05 = 10 cells, giving 14.
    const Case cases[] = {
        {0, 1, 0.1f, 17, 10, 15},      // 10 cells for [0, 1) and one for 1 itself
        {0, 1, 0.03f, 17, 10, 38},     // 34 cells hold [0, 1]
        {0, 0.5f, 0.05f, 17, 10, 14},  // a narrower range keeps its 10 cells
        {0, 2, 0.1f, 17, 10, 45},      // scale 20 a unit: 41 cells
        {-0.61176f, 0.46275f, 1.07451f / 240, 17, 10, 256},
        {0, 1, 0.003f, 17, 10, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.r);
        BilateralFilter f;
        ASSERT_EQ(f.setup(101, 47, 8, 0, c.lo, c.hi, c.r), 0);
        EXPECT_EQ(f.nx, c.nx);
        EXPECT_EQ(f.ny, c.ny);
        EXPECT_EQ(f.nz, c.nz);
    }
}

// Every filled cell averages to the same value, and so do the neighbours the blur reaches, so the
// slice has to return it. At the top of 0 to 1 with r = 0.1 the value is stored in cell 12 and
// read at 11.5, half from cell 11, which only the blur fills.
TEST(BilateralGridProc, ConstantPlaneComesBackUnchanged) {
    struct Case {
        const char* what;
        float lo, hi, r, value, tolerance;
    };
    const Case cases[] = {
        {"inside", 0, 1, 0.1f, 0.37f, 1e-6f},
        {"at rangeMin", 0.2f, 1.2f, 0.1f, 0.2f, 1e-6f},
        {"at rangeMax", 0, 1, 0.1f, 1.0f, 1e-5f},
        {"at rangeMax, fractional cells", 0, 1, 0.03f, 1.0f, 1e-5f},
        {"chroma range, at its top", -0.61176f, 0.46275f, 1.07451f / 240, 0.46275f, 1e-5f},
        {"chroma range, inside", -0.61176f, 0.46275f, 1.07451f / 240, -0.1f, 1e-6f},
        {"range wider than 1, at its top", -0.3f, 1.7f, 2.0f / 240, 1.7f, 1e-5f},
        {"range wider than 1, inside", -0.3f, 1.7f, 2.0f / 240, 0.25f, 1e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 37 x 23 is no multiple of 4, so the last cells in both directions are only partly
        // filled.
        PlanePtr p = makePlane(37, 23, [&](int, int) { return c.value; });
        PlanePtr out = smoothed(*p, 4, c.lo, c.hi, c.r);
        EXPECT_LE(maxAbsDiff(*out, *p), c.tolerance);
    }
}

// Values and guides far outside the range, on axes that reach their cap:
// everything stays inside the grid (the sanitizer build checks) and the
// results stay within the values' own span.
TEST(BilateralGridProc, OutOfRangeGuidesStayInsideTheGrid) {
    struct Case {
        float lo, hi, r;
    };
    const Case cases[] = {{-0.61176f, 0.46275f, 1.07451f / 240}, {-0.3f, 1.7f, 2.0f / 240}, {0, 1, 0.003f},
                          {0, 1, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.r);
        PlanePtr p = noisePlane(45, 33, c.lo - 1.0f, c.hi + 1.0f);
        p->row(0)[0] = std::numeric_limits<float>::quiet_NaN();  // a NaN guide reads as rangeMin
        // The copy is taken while the NaN is in place, so only the guide carries it. The plane
        // gets a number back, as a NaN among the averaged values would spread to its neighbours.
        PlanePtr guide = copyOf(*p);
        p->row(0)[0] = 0.0f;
        BilateralFilter f;
        ASSERT_EQ(f.setup(45, 33, 4, 0, c.lo, c.hi, c.r), 0);
        ASSERT_EQ(f.proc(*p, *guide, 0.0f), 0);
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 45; ++x) {
                // Only the guide is limited to the range. The results are averages of the plane's
                // own values and may lie up to 1 outside it; 1e-4 allows for rounding.
                const float v = p->row(y)[x];
                ASSERT_TRUE(v >= c.lo - 1.0f - 1e-4f && v <= c.hi + 1.0f + 1e-4f) << x << "," << y << ": " << v;
            }
    }
}

// The blur reaches one cell along the value axis and the slice reads two cells. At scale 20 the
// values 0.3 and 0.45 are stored in cells 8 and 11 and read from cells 7 to 8 and 10 to 11, so
// they do not mix; 0.3 and 0.325 share cell 8.
TEST(BilateralGridProc, StepsOfThreeCellsStaySharpStepsOfHalfACellBlur) {
    const float r = 0.05f;
    for (const float cellsHigh : {3.0f, 0.5f}) {
        SCOPED_TRACE(cellsHigh);
        const float step = cellsHigh * r;
        PlanePtr p = makePlane(64, 8, [&](int x, int) { return x < 32 ? 0.3f : 0.3f + step; });
        PlanePtr out = smoothed(*p, 4, 0, 1, r);
        // Both differences are positive when a pixel moves towards the other side. Columns 31 and
        // 32 are the two next to the step.
        const float leftMoved = out->row(4)[31] - 0.3f;
        const float rightMoved = 0.3f + step - out->row(4)[32];
        if (cellsHigh > 2) {
            EXPECT_LT(std::fabs(leftMoved), 1e-5f);
            EXPECT_LT(std::fabs(rightMoved), 1e-5f);
        } else {
            // Complete mixing would move each side by half the step, so a quarter is a clear sign
            // of blurring.
            EXPECT_GT(leftMoved, 0.25f * step);
            EXPECT_GT(rightMoved, 0.25f * step);
        }
        // Far from the step both sides are flat either way.
        EXPECT_NEAR(out->row(4)[2], 0.3f, 1e-5f);
        EXPECT_NEAR(out->row(4)[61], 0.3f + step, 1e-5f);
    }
}

TEST(BilateralGridProc, MatchesADirectReadingOfTheGrid) {
    // Sizes that are no multiple of the cell size (the last cells hold fewer
    // pixels), a single row and a single column, padded rows, and a separate
    // guide partly outside a range wider than 1.
    struct Case {
        int w, h, s;
    };
    const float lo = -0.2f, hi = 1.3f, r = 0.1f;
    for (const Case c : {Case{29, 19, 3}, Case{17, 1, 2}, Case{1, 9, 4}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        PlanePtr plane = noisePlane(c.w, c.h, 0, 1, 3);
        // The guide starts at -0.4, below the range, and in the 29 x 19 case climbs past 1.3, so
        // both limits are exercised.
        PlanePtr guide = makePlane(c.w, c.h, [](int x, int y) { return -0.4f + 0.06f * x + 0.17f * y; });
        BilateralFilter f;
        ASSERT_EQ(f.setup(c.w, c.h, c.s, 0, lo, hi, r), 0);
        // The reference takes over nz but has no cap of its own, so the expected size is fixed
        // here: the top offset 1.5 * 15 = 22.5 needs 23 cells, plus 4.
        ASSERT_EQ(f.nz, 27);
        // Has to be computed before proc, which overwrites the plane.
        const std::vector<double> expected = referenceFilter(*plane, *guide, c.s, lo, hi, r, f.nz);
        ASSERT_EQ(f.proc(*plane, *guide, 0.0f), 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_NEAR(plane->row(y)[x], expected[y * c.w + x], 2e-5) << x << "," << y;
    }
}

// A mismatch returns 2 and must be found before the first pixel is written, hence the comparisons
// with `before`.
TEST(BilateralGridProc, RefusesPlanesThatDoNotMatchTheSetUp) {
    BilateralFilter fresh;
    PlanePtr p = noisePlane(40, 30, 0, 1);
    const std::vector<float> before = pixels<float>(*p);
    EXPECT_EQ(fresh.proc(*p, *p, 0.0f), 2);  // never set up

    BilateralFilter f;
    ASSERT_EQ(f.setup(40, 30, 4, 0, 0, 1, 0.1f), 0);
    PlanePtr wider = noisePlane(41, 30, 0, 1);
    PlanePtr shorterGuide = noisePlane(40, 29, 0, 1);
    EXPECT_EQ(f.proc(*wider, *wider, 0.0f), 2);
    EXPECT_EQ(f.proc(*p, *shorterGuide, 0.0f), 2);
    p->setRoi(1, 1);  // a region inside the plane
    EXPECT_EQ(f.proc(*p, *p, 0.0f), 2);
    // The region is lifted again so that the comparison covers the whole plane.
    p->resetRoi();
    EXPECT_EQ(pixels<float>(*p), before);

    BilateralFilterCn many;
    ASSERT_EQ(many.setup(2, 40, 30, 4, 0, 1, 0.1f), 0);
    // The first plane fits and the second does not. The first must still come back untouched, so
    // all planes have to be checked before any is filtered.
    IMG<float, 1>* mixed[] = {p.get(), wider.get()};
    EXPECT_EQ(many.proc(mixed, *p), 2);
    EXPECT_EQ(pixels<float>(*p), before);
}

// Each of the four grids is spoiled in turn; history is switched on so that the fourth exists. The
// error may be raised only after everything is freed and the pointers are cleared, which is why a
// second release finds nothing to report.
TEST(BilateralGridRelease, ChangedGuardWordRaises104AndFreesEverything) {
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        BilateralFilter f;
        ASSERT_EQ(f.setup(30, 20, 4, 1, 0, 1, 0.1f), 0);
        float* const grids[] = {f.weightGrid, f.sumGrid, f.auxGrid, f.historyGrid};
        spoilGuard(grids[which], cells(f.nx, f.ny, f.nz));
        EXPECT_EQ(raised([&] { f.release(); }), kErrGridGuard);
        EXPECT_EQ(f.weightGrid, nullptr);
        EXPECT_EQ(f.historyGrid, nullptr);
        EXPECT_EQ(raised([&] { f.release(); }), 0);
    }
    BilateralFilterCn many;
    ASSERT_EQ(many.setup(3, 30, 20, 4, 0, 1, 0.1f), 0);
    // Spoils the last channel's grid and then checks the first one's pointer, so the error must
    // not cut the clean-up short.
    spoilGuard(many.sumGrid[2], cells(many.nx, many.ny, many.nz));
    EXPECT_EQ(raised([&] { many.release(); }), kErrGridGuard);
    EXPECT_EQ(many.sumGrid[0], nullptr);

    // A spoiled grid dropped by its destructor raises nothing.
    auto dropped = std::make_unique<BilateralFilter>();
    ASSERT_EQ(dropped->setup(30, 20, 4, 0, 0, 1, 0.1f), 0);
    spoilGuard(dropped->sumGrid, cells(dropped->nx, dropped->ny, dropped->nz));
    // Destructors are noexcept by default, so an exception leaving this one would end the program
    // instead of reaching `raised`.
    EXPECT_EQ(raised([&] { dropped.reset(); }), 0);
}

// With a fixed guide the slice is linear in the grid, so the blend shows in
// the results: -1 acts as 0 (the new plane alone), 2 as 1 (the previous
// grid alone), 0.5 halfway; the first proc after a set-up only stores.
TEST(BilateralGridHistory, BlendIsLimitedAndStartsAfresh) {
    const int w = 48, h = 36;
    PlanePtr guide = makePlane(w, h, [](int x, int y) { return 0.5f + 0.4f * std::sin(0.2f * x + 0.1f * y); });
    PlanePtr first = noisePlane(w, h, 0, 1, 1);
    PlanePtr second = noisePlane(w, h, 0, 1, 2);
    // The result without history, as the yardstick for the blends below.
    auto alone = [&](const Plane& src) {
        PlanePtr out = copyOf(src);
        BilateralFilter f;
        EXPECT_EQ(f.setup(w, h, 6, 0, 0, 1, 0.1f), 0);
        EXPECT_EQ(f.proc(*out, *guide, 0.0f), 0);
        return out;
    };
    const PlanePtr firstAlone = alone(*first), secondAlone = alone(*second);
    // Filters `first` and then `second` with one filter object and returns the second result. With
    // `setupAgain` the stored grid has to be forgotten in between.
    auto afterFirst = [&](float blend, bool setupAgain) {
        BilateralFilter f;
        EXPECT_EQ(f.setup(w, h, 6, 1, 0, 1, 0.1f), 0);
        PlanePtr a = copyOf(*first), b = copyOf(*second);
        // The blend of 0.7 has nothing to blend with yet and must have no effect; the tolerance of
        // 0 below demands exact equality.
        EXPECT_EQ(f.proc(*a, *guide, 0.7f), 0);
        EXPECT_LE(maxAbsDiff(*a, *firstAlone), 0.0f);  // the first run only stores
        if (setupAgain) {
            EXPECT_EQ(f.setup(w, h, 6, 1, 0, 1, 0.1f), 0);
        }
        EXPECT_EQ(f.proc(*b, *guide, blend), 0);
        return b;
    };
    EXPECT_LE(maxAbsDiff(*afterFirst(-1.0f, false), *secondAlone), 1e-6f);
    // `second` goes in but the result of `first` comes out: at full blend only the stored grid is
    // sliced, and the guide is the same.
    EXPECT_LE(maxAbsDiff(*afterFirst(2.0f, false), *firstAlone), 1e-6f);
    // The same blend after a new set-up has no previous grid to use, so the new plane stands
    // alone.
    EXPECT_LE(maxAbsDiff(*afterFirst(2.0f, true), *secondAlone), 1e-6f);
    PlanePtr half = afterFirst(0.5f, false);
    // The shared guide gives both planes the same weights, so blending their grids half and half
    // equals averaging the two finished results.
    PlanePtr mean = makePlane(w, h, [&](int x, int y) { return 0.5f * (firstAlone->row(y)[x] + secondAlone->row(y)[x]); });
    EXPECT_LE(maxAbsDiff(*half, *mean), 1e-6f);
}

TEST(BilateralGridCn, SharesOneGuideAcrossPlanes) {
    const int w = 53, h = 31;
    PlanePtr src = noisePlane(w, h, 0, 1, 5);
    PlanePtr guide = makePlane(w, h, [](int x, int y) { return x < 26 ? 0.2f + 0.002f * y : 0.8f; });

    PlanePtr single = copyOf(*src);
    BilateralFilter one;
    ASSERT_EQ(one.setup(w, h, 5, 0, 0, 1, 0.1f), 0);
    ASSERT_EQ(one.proc(*single, *guide, 0.0f), 0);

    // One channel: the one-plane grid's result, bit for bit.
    PlanePtr alone = copyOf(*src);
    IMG<float, 1>* onePlane[] = {alone.get()};
    BilateralFilterCn many;
    ASSERT_EQ(many.setup(1, w, h, 5, 0, 1, 0.1f), 0);
    ASSERT_EQ(many.proc(onePlane, *guide), 0);
    EXPECT_EQ(pixels<float>(*alone), pixels<float>(*single));

    // Three identical planes, the guide being one of them: three identical
    // results, equal to those under a separate copy of the guide.
    PlanePtr a = copyOf(*guide), b = copyOf(*guide), c = copyOf(*guide);
    // `b` is both guide and output. Writing its result must not alter the guide values that `a`
    // and `c` depend on, otherwise the three results would differ.
    IMG<float, 1>* three[] = {a.get(), b.get(), c.get()};
    ASSERT_EQ(many.setup(3, w, h, 5, 0, 1, 0.1f), 0);
    ASSERT_EQ(many.proc(three, *b), 0);
    EXPECT_EQ(pixels<float>(*a), pixels<float>(*b));
    EXPECT_EQ(pixels<float>(*c), pixels<float>(*b));
    PlanePtr separate = copyOf(*guide);
    IMG<float, 1>* oneMore[] = {separate.get()};
    // The same object goes from one channel to three and back, so a changed channel count has to
    // take effect in setup.
    ASSERT_EQ(many.setup(1, w, h, 5, 0, 1, 0.1f), 0);
    ASSERT_EQ(many.proc(oneMore, *guide), 0);
    EXPECT_EQ(pixels<float>(*a), pixels<float>(*separate));
}

}  // namespace
