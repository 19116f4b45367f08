// The fast paths on a real photograph against plain reference loops, and the
// same results for one thread and for many.
#include <gtest/gtest.h>
#include <filesystem>
#include <vector>

#include "planes.h"
#include "prim/parallel.h"
#include "qvio/formats.h"
#include "reference.h"
#include "zazor/sharpen.h"
#include "zazor/zvgauss11.h"

using namespace zazor;

namespace {

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// The green channel of the photograph, or an empty plane without it.
std::vector<int> greenOfPhoto(int* w, int* h) {
    // Leaves w and h as they were, and the empty result makes the fixture skip its tests.
    if (!std::filesystem::exists(kPhoto)) return {};
    const qvio::Image image = qvio::loadPng(kPhoto, qvio::Limits{});
    *w = image.width;
    *h = image.height;
    std::vector<int> green;
    // Pixels are three interleaved samples, and the second one is green.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) green.push_back(image.row(y)[3 * x + 1]);
    return green;
}

class Photograph : public ::testing::Test {
protected:
    void SetUp() override {
        green = greenOfPhoto(&w, &h);
        if (green.empty()) GTEST_SKIP() << kPhoto << " is not installed (python3-skimage)";
    }
    // The filter applied to the photograph with `threads` threads.
    template <class Filter>
    std::vector<int> run(int threads, Filter filter) {
        // Must be in place before the filter runs, since it sets the thread count for the rest of
        // this call.
        prim::ThreadCountScope scope(threads);
        ImageBuf<unsigned char> image;
        // The filters work in place, so each run starts from a fresh copy of the photograph.
        plane<unsigned char>(image, w, h, [&](int x, int y) { return static_cast<unsigned char>(green[y * w + x]); });
        filter(image);
        const std::vector<unsigned char> s = samples(image);
        return std::vector<int>(s.begin(), s.end());
    }

    std::vector<int> green;
    int w = 0, h = 0;
};

TEST_F(Photograph, SquareMediansEqualTheReference) {
    for (const int k : {5, 3}) {
        // Filter type 3 is compared with a 5 x 5 window and type 2 with 3 x 3.
        const auto median = [k](ImageBuf<unsigned char>& image) { medianFilter_8u_C1(image, k == 5 ? 3 : 2); };
        const std::vector<int> one = run(1, median);
        EXPECT_EQ(one, medianReference(green, w, h, k)) << k;
        EXPECT_EQ(run(8, median), one) << k;
    }
    // The cross has no reference loop here. This checks just that the thread count does not change
    // its result.
    const auto cross = [](ImageBuf<unsigned char>& image) { medianFilter_8u_C1(image, 1); };
    EXPECT_EQ(run(8, cross), run(1, cross));
}

TEST_F(Photograph, NineTapBlurOfSigmaTwoEqualsTheReference) {
    const auto blur = [](ImageBuf<unsigned char>& image) { guass9Filter(image, 2.0f, 2.0f); };
    // The single-thread result is checked against the reference, then the threaded one against it,
    // so a failure tells a wrong filter from a wrong split of the work.
    const std::vector<int> one = run(1, blur);
    EXPECT_EQ(one, nineTapReference(green, w, h, 2.0f, 2.0f, 0, 255));
    EXPECT_EQ(run(8, blur), one);
    const auto sharpen = [](ImageBuf<unsigned char>& image) {
        // Created anew in each run, so no buffer contents pass from one thread count to the other.
        SharpenBuffers<unsigned char> buffers;
        sharpen_8u_C1(buffers, image, 2.5f, 1);
    };
    EXPECT_EQ(run(8, sharpen), run(1, sharpen));
}

}  // namespace
