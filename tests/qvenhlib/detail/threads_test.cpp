// Every filter of the family gives the same bits on one thread and on many.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "filterchecks.h"
#include "qvenhlib/detail/basedetail.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvenhlib/detail/bilateralgridcn.h"
#include "qvenhlib/detail/localhisteq.h"

using namespace qv;

namespace {

// Structure and noise, partly outside [0, 1], at a size that is no multiple
// of the cell sizes used below.
PlanePtr testPlane(unsigned seed) {
    PlanePtr noise = noisePlane(301, 203, -0.1f, 0.1f, seed);
    // Values can run from 0.5 - 0.45 - 0.1 = -0.05 up to 0.5 + 0.45 + 0.2 + 0.1 = 1.25, which the
    // -0.2 .. 1.4 range of the base/detail run holds entirely. The step of 0.2 after column 150
    // gives the filters an edge to work across.
    return makePlane(301, 203, [&](int x, int y) {
        return 0.5f + 0.45f * std::sin(0.05f * x) * std::cos(0.03f * y) + (x > 150 ? 0.2f : 0.0f) + noise->row(y)[x];
    });
}

TEST(DetailFiltersThreads, OneAndEightThreadsGiveTheSameBits) {
    const PlanePtr input = testPlane(1), guide = testPlane(2);
    // Each lambda copies the const inputs and builds its filter afresh, so repeated calls start
    // from the same state and nothing carries over from one thread count to the next.
    const NamedRun runs[] = {
        {"bilateral grid with history",
         [&] {
             PlanePtr a = copyOf(*input), b = copyOf(*guide);
             BilateralFilter f;
             EXPECT_EQ(f.setup(301, 203, 8, 1, -0.2f, 1.5f, 0.02f), 0);
             EXPECT_EQ(f.proc(*a, *guide, 0.0f), 0);
             // The same filter object runs a second time with the two planes' roles swapped and a
             // last argument of 0.4 instead of 0, so whatever the first call left in it can enter
             // this result.
             EXPECT_EQ(f.proc(*b, *input, 0.4f), 0);
             std::vector<float> out = pixels<float>(*a), second = pixels<float>(*b);
             out.insert(out.end(), second.begin(), second.end());
             return out;
         }},
        {"three-channel grid",
         [&] {
             PlanePtr p[3] = {copyOf(*input), copyOf(*guide), testPlane(3)};
             IMG<float, 1>* planes[] = {p[0].get(), p[1].get(), p[2].get()};
             BilateralFilterCn f;
             EXPECT_EQ(f.setup(3, 301, 203, 6, 0, 1, 0.05f), 0);
             // Plane 1 is at once a plane to filter and the guide, so this run covers a guide that
             // shares its memory with an output.
             EXPECT_EQ(f.proc(planes, *p[1]), 0);
             std::vector<float> out;
             for (const PlanePtr& plane : p) {
                 const std::vector<float> v = pixels<float>(*plane);
                 out.insert(out.end(), v.begin(), v.end());
             }
             return out;
         }},
        {"base/detail split",
         [&] {
             PlanePtr base = copyOf(*input);
             Plane detail(301, 203);
             BilateralBaseDetail splitter;
             splitter.rangeMin = -0.2f;
             splitter.rangeMax = 1.4f;
             EXPECT_EQ(splitter.split(*base, detail, 0.02f), 0);
             // split works on base in place and fills detail; both are joined into one vector so
             // that a difference in either is seen.
             std::vector<float> out = pixels<float>(*base), d = pixels<float>(detail);
             out.insert(out.end(), d.begin(), d.end());
             return out;
         }},
        {"median-bilateral",
         [&] {
             PlanePtr plane = copyOf(*input);
             MedianBilateral smoother;
             smoother.rangeSampling = 0.05f;
             EXPECT_EQ(smoother.proc(*plane), 0);
             return pixels<float>(*plane);
         }},
        {"local histogram equalisation",
         [&] {
             PlanePtr plane = copyOf(*input);
             BilateralLocalHistEq eq;
             EXPECT_EQ(eq.setup(301, 203, 20, 0, 0, 1, 0.01f, 0.05f, 0.95f, 0.8f, 0.4f), 0);
             EXPECT_EQ(eq.proc(*plane, 0.6f, 0.0f, 0.3f), 0);
             return pixels<float>(*plane);
         }},
    };
    expectSameBitsOnOneAndEightThreads(runs);
}

}  // namespace
