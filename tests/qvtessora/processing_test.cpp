// Processing control: the parameter record as engine arguments, the preview
// region at the view's reduction, the view image, the re-entry flag, the
// failures that end a run, and the preview modes.
#include <cmath>
#include <cstring>
#include <limits>

#include "engineargs.h"
#include "qvimagedata.h"
#include "support.h"

namespace {

// A host image with padded rows and its padded 32-bit display buffer.
struct HostImage {
    // Declaration order matters here: members are initialised in this order, and rows and display
    // below are sized from rowBytes and bytesPerLine, which must therefore be set first.
    int width, height, type, rowBytes, bytesPerLine;
    std::vector<uchar> rows;
    std::vector<uchar> display;

    // Both strides are longer than their pixels need, by 8 and 16 bytes at least, so code that
    // steps by width instead of by stride reads the wrong bytes and fails a comparison. The rows
    // buffer has room for one row more than the image height.
    HostImage(int w, int h, int t)
        : width(w),
          height(h),
          type(t),
          rowBytes(static_cast<int>(qvipc::hostRowBytes(w, t == 3 ? 6 : 3)) + 8),
          bytesPerLine(w * 4 + 16),
          rows(static_cast<std::size_t>(rowBytes) * (h + 1)),
          display(static_cast<std::size_t>(bytesPerLine) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    if (t == 3) {
                        // The mask keeps a sample within 0 to 32767. At x = 1, y = 1, c = 2 the
                        // value is 7 + 131 + 2000 = 2138. It is copied in with memcpy because the
                        // storage is a plain byte vector.
                        const auto v = static_cast<std::uint16_t>((x * 7 + y * 131 + c * 1000) & 0x7fff);
                        std::memcpy(&rows[y * rowBytes + 6 * x + 2 * c], &v, 2);
                    } else {
                        // As 3 * x + c is also the byte's offset in its row, byte i of row y holds
                        // i + 17 * y modulo 256. A read shifted by one byte or one row therefore
                        // gives a different value. At x = 100, y = 0, c = 0 the sum 300 is stored
                        // as 44.
                        rows[y * rowBytes + 3 * x + c] = static_cast<uchar>(x * 3 + y * 17 + c);
                    }
                }
                // An opaque pixel that encodes its own position, x in the low byte and y above it.
                // Positions are distinct while x stays below 256; beyond that x = 256, y = 0
                // equals x = 0, y = 1.
                const std::uint32_t pixel = 0xff000000u | static_cast<std::uint32_t>(y << 8 | x);
                std::memcpy(&display[y * bytesPerLine + 4 * x], &pixel, 4);
            }
    }
    // The address of a pixel's first byte in the host rows. The coordinates are not checked, so
    // callers must stay inside the image.
    const uchar* pixel(int x, int y) const { return &rows[y * rowBytes + (type == 3 ? 6 : 3) * x]; }
    std::uint32_t displayPixel(int x, int y) const {
        std::uint32_t v;
        std::memcpy(&v, &display[y * bytesPerLine + 4 * x], 4);
        return v;
    }
};

// Fixture for a data object bound to a fake window and a synthetic image. A test calls setUpImage
// first, then view to choose region and reduction, then runPreview; what reached the engine is
// read from engine() afterwards.
class Processing : public EditorCoreTest {
protected:
    // Replaces the image and hands its buffers to data_ by pointer. image_ owns them, so it has to
    // stay in place for as long as a test uses data_. Tests may call this repeatedly to go through
    // several sizes.
    void setUpImage(int w, int h, int type = 1) {
        image_ = std::make_unique<HostImage>(w, h, type);
        data_.setup(w, h, image_->display.data(), image_->bytesPerLine, image_->rows.data(), image_->rowBytes, type);
    }
    void view(QRect rect, int dec) { data_.setInRectDec(rect, dec); }
    // The preview's failure text, or empty when it did not throw.
    QString runPreview() {
        // doProc reports failure by throwing a C string, which becomes the return value here so
        // that tests can compare it. An exception of another type would pass through and fail the
        // test.
        try {
            data_.doProc(window_.getParamsPtr());
        } catch (const char* text) {
            return QString::fromUtf8(text);
        }
        return QString();
    }
    // The rectangles of every updateView from now on.
    const std::vector<QRect>& recordUpdates() {
        // Connects one more recorder at each call, so a second call in the same test would store
        // each rectangle twice. The returned reference is to the live vector: updates that come
        // later show up in it without asking again.
        QObject::connect(&data_, &QvImageData::updateView, [this](QRect& r) { updates_.push_back(r); });
        return updates_;
    }
    std::uint32_t viewPixel(int x, int y) const { return data_.getViewImagePtr()->pixel(x, y); }

    // The window is declared before data_ because data_ receives its address on construction.
    // Members are destroyed in reverse order, so the window also outlives data_.
    FakeWindow window_;
    MyImageData data_{&window_};
    std::unique_ptr<HostImage> image_;
    std::vector<QRect> updates_;
};

// ---- the argument conversion, on a 1000 x 800 image ----------------------

class Arguments : public Processing {
protected:
    // The base set-up must run before an image is attached. The longer side, 1000, is what the
    // expected sizes in the tests below are based on.
    void SetUp() override {
        Processing::SetUp();
        setUpImage(1000, 800);
    }
    // Runs a tiny 2 x 1 region at reduction 3 and returns the engine's record of the call. The
    // reference is to shared state, so the next convert overwrites it. The source and destination
    // buffers end with this function, so their recorded pointers must not be followed or compared
    // later.
    const FakeEngineState& convert(const piParam& p, int wantProgress = 1) {
        uchar src[64] = {}, dst[64] = {};
        // procImData takes a non-const pointer, so it gets a copy and the caller's parameters stay
        // as they were.
        piParam copy = p;
        EXPECT_EQ(data_.procImData(&copy, 1, 2, 1, src, 16, dst, 32, 3, wantProgress, 0), 1);
        return engine();
    }
};

// Sizes grow non-linearly with the slider, and most reach the engine squared, as areas. The image
// is 1000 pixels long while the region passed is 2 x 1, so a size derived from the region would
// miss these numbers by far.
TEST_F(Arguments, SizesAreMeasuredOnTheFullImage) {
    const struct {
        double tessoraSize;
        float area;
    } tessora[] = {{1.0, 10000.0f}, {0.5, 295.41015625f}, {0.0, 0.0f}};
    for (const auto& c : tessora) {
        piParam p = kDefaultParams;
        p.tessoraSize = c.tessoraSize;
        EXPECT_EQ(convert(p).tessoraArea, c.area) << c.tessoraSize;
    }
    // The expected number fits 100 * (0.25 * x + 0.75 * x^4): at x = 0.5 that is 100 * (0.125 +
    // 0.046875) = 17.1875, whose square is the 295.41015625 in the table above.
    EXPECT_EQ(relativeSize(0.5f, 100.0f, 0.25f, 4), 17.1875f);

    piParam p = kDefaultParams;
    p.reduceSmall = 0.2;
    p.detailsSize = 0.2;
    p.removeSmall = 0.5;
    p.tessoraEdge = 1.0;
    const FakeEngineState& e = convert(p);
    EXPECT_EQ(e.reduceSmallSize, 25.6f) << "a length, not squared";
    EXPECT_EQ(relativeSize(0.2f, 100.0f, 0.25f, 4), 5.12f);
    // The limit for removeSmall is the details length just computed, 5.12, and not a share of the
    // image: half of it is 2.56. Changing detailsSize therefore also changes removeSmallArea.
    EXPECT_EQ(relativeSize(0.5f, 5.12f, 1.0f, 1), 2.56f);
    EXPECT_EQ(e.detailsArea, 5.12f * 5.12f);
    EXPECT_EQ(e.removeSmallArea, 2.56f * 2.56f);
    // The exact comparison above repeats the float product; this one ties it to the decimal value,
    // with a tolerance because 2.56 and its square are rounded in float.
    EXPECT_NEAR(e.removeSmallArea, 6.5536f, 1e-5f);
    EXPECT_EQ(e.edgeArea, 10000.0f);

    // A region at reduction 3 still gets sizes of the full image.
    EXPECT_EQ(e.io.scale, 3);
}

// The output mode overrides slider values on their way to the engine. Mode 1 zeroes the edge
// strength; mode 2 zeroes contrast and details and sets brightness to 1 or, with inverse edges, to
// -1.
TEST_F(Arguments, OutputModeDecidesBrightnessContrastDetailsAndEdges) {
    const struct {
        int outputMode, inverse, edgeType;
        float brightness, contrast, detailsStrength, edgeStrength;
        // The edge type with 1000 added when the inverse flag is set: 3 becomes 1003 and 7 becomes
        // 1007.
        int edgeMode;
    } cases[] = {
        {0, 0, 3, 0.25f, 1.5f, 0.75f, 2.0f, 3},     // combined: as the sliders say
        {0, 1, 3, 0.25f, 1.5f, 0.75f, 2.0f, 1003},  // inverse edges over the base
        {1, 0, 3, 0.25f, 1.5f, 0.75f, 0.0f, 3},     // base only: no edge layer
        {2, 1, 7, -1.0f, 0.0f, 0.0f, 2.0f, 1007},   // edges on black
        {2, 0, 5, 1.0f, 0.0f, 0.0f, 2.0f, 5},       // edges on white
        {7, 0, 0, 0.25f, 1.5f, 0.75f, 2.0f, 0},     // unknown mode: unchanged
    };
    for (const auto& c : cases) {
        piParam p = kDefaultParams;
        p.outputMode = c.outputMode;
        p.inverseEdgeColor = c.inverse;
        p.edgeType = c.edgeType;
        // These four values are exactly representable in float, so the comparisons below can be
        // exact after the conversion from double.
        p.brightness = 0.25;
        p.contrast = 1.5;
        p.detailsStrength = 0.75;
        p.edgeStrength = 2.0;
        const FakeEngineState& e = convert(p);
        SCOPED_TRACE(testing::Message() << "mode " << c.outputMode << " inverse " << c.inverse);
        EXPECT_EQ(e.brightness, c.brightness);
        EXPECT_EQ(e.contrast, c.contrast);
        EXPECT_EQ(e.detailsStrength, c.detailsStrength);
        EXPECT_EQ(e.edgeStrength, c.edgeStrength);
        EXPECT_EQ(e.edgeMode, c.edgeMode);
    }
}

// The conversion does not apply slider ranges, so bounding has to happen before this point. It
// does guard the step from double to int, where an out-of-range value or NaN would be undefined
// behaviour in a plain cast.
TEST_F(Arguments, ValuesPassUnclampedAndIntegersAreTruncated) {
    const struct {
        double reduceWeak;
        // Truncation goes towards zero, so 2.9 gives 2 and -2.9 gives -2. A value too large for
        // int becomes the largest int, and NaN becomes 0.
        int passed;
    } cases[] = {{10.0, 10},
                 {250.0, 250},
                 {2.9, 2},
                 {-2.9, -2},
                 {1e12, std::numeric_limits<int>::max()},
                 {std::nan(""), 0}};
    for (const auto& c : cases) {
        piParam p = kDefaultParams;
        p.reduceWeak = c.reduceWeak;
        EXPECT_EQ(convert(p).reduceWeak, c.passed) << c.reduceWeak;
    }

    piParam p = kDefaultParams;
    p.colorspace = 1;
    p.featureBoost = 12.5;  // beyond the slider
    p.saturation = 3.0;
    p.saturationBoost = 4.0;
    p.detailsBoost = 0.2;
    p.removeWeak = 0.35;
    p.fattenEdge = 6.0;
    const FakeEngineState& e = convert(p);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.colorspace, 1);
    EXPECT_EQ(e.featureBoost, 12.5f);
    EXPECT_EQ(e.saturation, 3.0f);
    // The engine takes the two boosts as reciprocals: a saturation boost of 4 arrives as 1 / 4 =
    // 0.25.
    EXPECT_EQ(e.invSaturationBoost, 0.25f);
    // The division is done in double and the quotient then narrowed, as the expected value does;
    // dividing floats could round differently.
    EXPECT_EQ(e.invDetailsBoost, static_cast<float>(1.0 / 0.2));
    EXPECT_EQ(e.removeWeak, 0.35f);
    EXPECT_EQ(e.fattenEdge, 6.0f);
}

TEST_F(Arguments, TheProcessingRecordCarriesBuffersCallbacksAndTheWindow) {
    uchar src[64] = {}, dst[64] = {};
    piParam p = kDefaultParams;
    // Called directly instead of through convert, because the buffer pointers are compared below
    // and must belong to this test.
    ASSERT_EQ(data_.procImData(&p, 3, 2, 1, src, 16, dst, 32, 3, 1, 0), 1);
    const QVPSImageIO& io = engine().io;
    EXPECT_EQ(io.type, 3);
    EXPECT_EQ(io.src, src);
    EXPECT_EQ(io.srcRowBytes, 16);
    EXPECT_EQ(io.dst, dst);
    EXPECT_EQ(io.dstRowBytes, 32);
    EXPECT_EQ(io.width, 2);
    EXPECT_EQ(io.height, 1);
    EXPECT_EQ(io.allocProc, &memAllocProc);
    EXPECT_EQ(io.freeProc, &memFreeProc);
    EXPECT_EQ(io.progressProc, &progProc);
    // The window travels as a void pointer made from its QvEditorWindow base. The inner cast
    // matters: a base pointer can differ in address from the derived object, and a void pointer
    // must be cast back to the same type it was made from.
    EXPECT_EQ(io.user, static_cast<void*>(static_cast<QvEditorWindow*>(&window_)));
    EXPECT_TRUE(engine().blockTaken);
    EXPECT_EQ(engine().progressAnswers[0], 1);
    EXPECT_EQ(window_.progress.size(), 2u);

    // Progress is reported for a wantProgress of exactly 1. The value 2 gives a null callback just
    // as 0 does, so the argument is not a plain true or false.
    for (int wantProgress : {0, 2}) {
        EXPECT_EQ(convert(p, wantProgress).io.progressProc, nullptr) << wantProgress;
    }
    const QString trace = trace_.text();
    EXPECT_TRUE(trace.contains(QStringLiteral("VQ-MyImageData::procImData() - begin\n"
                                              "VQ: procInRect()-start dllproc - start\n")));
    EXPECT_TRUE(trace.contains(QStringLiteral("VQ-MyImageData::procImData() - end, rc - 1\n")));
}

// ---- the preview region ----------------------------------------------------

TEST_F(Processing, PreviewRowsFollowTheChannelRowRule) {
    // The expected row lengths fit one rule: the next multiple of 16 above the packed length, even
    // when that length is a multiple already. So 36 becomes 48, but 48 becomes 64. Working sizes
    // are the clipped region divided by the reduction and rounded down: 30 x 20 at 3 gives 10 x 6.
    const struct {
        int width, height, type;
        QRect rect;
        int dec;
        int workWidth, workHeight, rowBytes;
    } cases[] = {
        {1100, 12, 1, QRect(0, 0, 1001, 12), 4, 250, 3, 752},  // 750 bytes round up to 752
        {16, 4, 1, QRect(0, 0, 16, 4), 1, 16, 4, 64},           // 48 bytes: one block more
        {6, 4, 3, QRect(0, 0, 6, 4), 1, 6, 4, 48},              // 36 bytes at 16 bits
        {50, 40, 1, QRect(10, 5, 30, 20), 3, 10, 6, 32},        // 30 x 20 at every 3rd pixel
        {50, 40, 3, QRect(40, 30, 30, 20), 2, 5, 5, 32},        // clipped to the image first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " dec " << c.dec);
        setUpImage(c.width, c.height, c.type);
        view(c.rect, c.dec);
        // Clears the record of the previous case, so that a preview that never reached the engine
        // cannot pass on old values.
        engine() = FakeEngineState{};
        ASSERT_EQ(runPreview(), QString());
        // The last case clips to 10 x 10 pixels at (40, 30), which at reduction 2 gives the 5 x 5
        // working size.
        const QRect shown = c.rect & QRect(0, 0, c.width, c.height);
        EXPECT_EQ(engine().io.width, c.workWidth);
        EXPECT_EQ(engine().io.height, c.workHeight);
        EXPECT_EQ(engine().io.srcRowBytes, c.rowBytes);
        EXPECT_EQ(engine().io.dstRowBytes, c.rowBytes);
        EXPECT_EQ(engine().io.scale, c.dec);
        EXPECT_EQ(engine().io.type, c.type);
        EXPECT_EQ(engine().io.progressProc, &progProc);
        // The reduced result is converted at its own size, then shown at the
        // region's full size.
        EXPECT_EQ(engine().image.type, c.type);
        EXPECT_EQ(engine().image.rowBytes, c.rowBytes);
        EXPECT_EQ(engine().image.width, c.workWidth);
        EXPECT_EQ(engine().image.height, c.workHeight);
        EXPECT_EQ(engine().image.reserved, 1);
        EXPECT_EQ(engine().width, c.workWidth);
        EXPECT_EQ(engine().height, c.workHeight);
        EXPECT_EQ(engine().scale, 1.0f);
        ASSERT_NE(data_.getProcessedImage(), nullptr);
        EXPECT_EQ(data_.getProcessedImage()->size(), shown.size());
        // The far corner is where enlarging a rounded-down size could fall short. In the first
        // case column 1000 of 1001 maps to 1000 * 250 / 1001 = 249, the last of the 250 reduced
        // columns.
        EXPECT_EQ(data_.getProcessedImage()->pixel(shown.width() - 1, shown.height() - 1), engine().fill);
    }
}

// The mapping is x * source width / target width in integers. From 3 to 7 columns the sources are
// 0, 0, 0, 1, 1, 2, 2, so repeats are uneven when the ratio is not whole.
TEST(EnlargeQImage32, EveryPixelRepeatsItsTruncatedSource) {
    // Odd ratios both ways, a padded source, and a factor below two.
    const struct {
        QSize from, to;
    } cases[] = {{{3, 2}, {7, 5}}, {{4, 3}, {4, 3}}, {{5, 4}, {9, 6}}, {{1, 1}, {6, 4}}, {{7, 13}, {20, 61}}};
    for (const auto& c : cases) {
        QImage src(c.from, QImage::Format_ARGB32);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) src.setPixel(x, y, 0xff000000u | static_cast<unsigned>(y << 8 | x));
        QImage dst(c.to, QImage::Format_ARGB32);
        // Every source pixel is opaque, so a target pixel left at 0 by the enlargement cannot
        // match.
        dst.fill(0u);
        enlargeQImage32(src, dst);
        for (int y = 0; y < dst.height(); ++y)
            for (int x = 0; x < dst.width(); ++x)
                ASSERT_EQ(dst.pixel(x, y), src.pixel(x * src.width() / dst.width(), y * src.height() / dst.height()))
                    << c.to.width() << "x" << c.to.height() << " at " << x << "," << y;
    }
}

TEST_F(Processing, GatheringTakesEveryDecthPixelOfEveryDecthRow) {
    for (int type : {1, 3}) {
        setUpImage(23, 17, type);
        const int pixelBytes = type == 3 ? 6 : 3;
        // The region starts off the origin, and its width 19 is not a multiple of 3. 19 / 3 gives
        // 6 columns, at x = 3, 6 and so on to 18; the start of a seventh, at 21, is left out.
        const QRect rect(3, 2, 19, 15);
        const int dec = 3;
        const int dstRowBytes = 6 * pixelBytes + 5;  // 6 pixels a row, padded
        std::vector<uchar> dst(static_cast<std::size_t>(dstRowBytes) * 5, 0xee);
        ASSERT_TRUE(data_.getInRectData(rect, dec, dst.data(), dstRowBytes, 0, 0));
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 6; ++j)
                ASSERT_EQ(std::memcmp(&dst[k * dstRowBytes + j * pixelBytes],
                                      image_->pixel(rect.left() + j * dec, rect.top() + k * dec), pixelBytes),
                          0)
                    << "type " << type << " pixel " << j << "," << k;
        // The first padding byte still has its fill value, so a row copy stops after 6 pixels and
        // does not run into the stride.
        EXPECT_EQ(dst[6 * pixelBytes], 0xee) << "nothing past the packed pixels";
    }
}

// A bad region or reduction is answered with false, not clipped. A 20-wide region starting at x =
// 1 ends one column outside; reductions of 0 and below and empty or negative sizes are refused as
// well. Callers have to clip first.
TEST_F(Processing, GatheringRefusesRegionsOutsideTheImage) {
    setUpImage(20, 10);
    uchar dst[1024];
    const struct {
        QRect rect;
        int dec;
    } cases[] = {{QRect(0, 0, 20, 10), 0},   {QRect(0, 0, 20, 10), -2}, {QRect(1, 0, 20, 10), 1},
                 {QRect(0, 1, 20, 10), 1},   {QRect(-1, 0, 5, 5), 1},   {QRect(0, -1, 5, 5), 1},
                 {QRect(5, 5, 0, 3), 1},     {QRect(5, 5, -3, 3), 1}};
    for (const auto& c : cases) EXPECT_FALSE(data_.getInRectData(c.rect, c.dec, dst, 64, 0, 0)) << c.dec;
    // The largest valid region passes, so the refusals above are not off by one. It needs 60 bytes
    // a row, within the stride of 64.
    EXPECT_TRUE(data_.getInRectData(QRect(0, 0, 20, 10), 1, dst, 64, 0, 0));
}

TEST_F(Processing, ThePreviewIsPastedIntoTheViewImage) {
    setUpImage(40, 30);
    const std::vector<QRect>& updates = recordUpdates();
    const QRect rect(5, 6, 20, 10);
    view(rect, 2);
    ASSERT_EQ(runPreview(), QString());

    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(viewPixel(x, y), rect.contains(x, y) ? engine().fill : image_->displayPixel(x, y)) << x << "," << y;
    // One preview emits one update, carrying the view rectangle in full-image coordinates and not
    // at the reduced size.
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0], rect);
    EXPECT_EQ(window_.progressTexts, QStringList{QStringLiteral("processing...")});
    EXPECT_EQ(window_.progress.back(), std::make_pair(100L, 100L));
    EXPECT_FALSE(data_.isStale());
    EXPECT_EQ(data_.getProcessedImage()->size(), rect.size());
}

TEST_F(Processing, WhereTheProcessedImageEndsTheOriginalShows) {
    setUpImage(40, 30);
    const QRect rect(0, 0, 40, 30);
    view(rect, 1);
    // This first preview covers the whole view with the engine's fill colour. The original pixels
    // expected below must therefore be written back by makeViewImage; they are not simply left
    // over.
    ASSERT_EQ(runPreview(), QString());
    QImage partial(10, 8, QImage::Format_ARGB32);
    partial.fill(0xff123456u);
    ASSERT_TRUE(data_.makeViewImage(rect, &partial, false));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(viewPixel(x, y), x < 10 && y < 8 ? 0xff123456u : image_->displayPixel(x, y)) << x << "," << y;
}

TEST_F(Processing, ARequestDuringAPreviewIsDropped) {
    setUpImage(40, 30);
    view(QRect(0, 0, 40, 30), 1);
    int nested = 0;
    window_.onProgress = [&](long, long) {
        // The request is made on the first progress call alone, so a failing re-entry check would
        // show as a second engine call and not as endless recursion.
        if (nested++ == 0) data_.doParamChanged(window_.getParamsPtr());
    };
    ASSERT_EQ(runPreview(), QString());
    // The nested request is dropped, not queued: no second run follows when the first one ends.
    EXPECT_EQ(engine().tessoraCalls, 1);
    EXPECT_TRUE(trace_.text().contains(QStringLiteral("VQ-MyImageData::doProc(), end - reentry blocked\n")));

    engine().tessoraCalls = 0;
    ASSERT_EQ(runPreview(), QString());
    EXPECT_EQ(engine().tessoraCalls, 1) << "the flag is cleared after the preview";
}

// The logged code is 1000 plus the engine's result: -3 gives 997 and -897 gives 103. A result of 0
// is a failure too, as success is 1.
TEST_F(Processing, EngineFailuresAreReportedAndEndTheRun) {
    const struct {
        int result;
        int code;
    } cases[] = {{-3, 997}, {0, 1000}, {-897, 103}, {-1000, 0}};
    for (const auto& c : cases) {
        // A fresh trace for each case keeps the error count at one; a shared trace would add them
        // up.
        TraceScope trace;
        setUpImage(40, 30);
        view(QRect(0, 0, 40, 30), 2);
        engine().result = c.result;
        EXPECT_EQ(runPreview(), QStringLiteral("Proc Engine Error")) << c.result;
        ASSERT_EQ(trace.errors.size(), 1u);
        EXPECT_EQ(trace.errors[0].text, QStringLiteral("Proc Engine Error - Error Code: %1").arg(c.code));
    }
}

// A side shorter than the reduction divides to 0 pixels: 3 / 4 = 0. The third rectangle gets there
// by clipping, which leaves 1 x 1 of it. Such a preview ends quietly, with no exception and no
// logged error.
TEST_F(Processing, AViewSmallerThanTheReductionSkipsThePreview) {
    setUpImage(40, 30);
    for (const QRect& rect : {QRect(0, 0, 3, 30), QRect(0, 0, 40, 3), QRect(39, 29, 5, 5)}) {
        view(rect, 4);
        EXPECT_EQ(runPreview(), QString());
    }
    EXPECT_EQ(engine().tessoraCalls, 0);
    EXPECT_TRUE(trace_.errors.empty());
    // The same image with a large enough view does reach the engine, which shows that the skips
    // above came from the size alone.
    view(QRect(0, 0, 40, 30), 4);
    EXPECT_EQ(runPreview(), QString());
    EXPECT_EQ(engine().tessoraCalls, 1);
}

// A reduction of 0 must be caught before anything is divided by it. Unlike a view that is too
// small, it is reported as an error, and the engine is not called.
TEST_F(Processing, AReductionBelowOneIsAGatheringFailure) {
    setUpImage(40, 30);
    view(QRect(0, 0, 40, 30), 0);
    EXPECT_EQ(runPreview(), QStringLiteral("getInRectData failure"));
    ASSERT_EQ(trace_.errors.size(), 1u);
    EXPECT_EQ(trace_.errors[0].text, QStringLiteral("GetInRectData failure - Error Code: 1005"));
    EXPECT_TRUE(trace_.text().contains(QStringLiteral("VA:DoProc() - getInRectData - failure\n")));
    EXPECT_EQ(engine().tessoraCalls, 0);
}

TEST_F(Processing, TheFinalRunWritesTheHostRows) {
    setUpImage(9, 4, 3);
    const int rowBytes = image_->rowBytes;
    std::vector<uchar> work(static_cast<std::size_t>(rowBytes) * (4 + 1));
    // The source is gathered into a separate buffer first, because the run below writes straight
    // into the host rows.
    ASSERT_TRUE(data_.getInRectData(data_.getImageRect(), 1, work.data(), rowBytes, 0, 0));
    const std::vector<uchar> before = image_->rows;
    ASSERT_EQ(data_.procImData(window_.getParamsPtr(), 3, 9, 4, work.data(), rowBytes, image_->rows.data(), rowBytes,
                               1, 1, 0),
              1);
    // The fake engine inverts each byte, so 255 minus the old value proves the result landed in
    // the right row and column. The 9 * 6 = 54 pixel bytes of a row are compared, not its padding.
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 9 * 6; ++i)
            ASSERT_EQ(image_->rows[y * rowBytes + i], 255 - before[y * rowBytes + i]);
}

// ---- images, modes and updates ----------------------------------------------

TEST_F(Processing, SetupWrapsTheCallersBufferAndCopiesItIntoTheView) {
    setUpImage(12, 7);
    // constBits is used because the non-const bits may detach a QImage and return a new copy,
    // which would break this address comparison.
    EXPECT_EQ(data_.getImagePtr()->constBits(), image_->display.data()) << "no copy of the caller's pixels";
    EXPECT_EQ(data_.getImagePtr()->bytesPerLine(), image_->bytesPerLine);
    EXPECT_EQ(data_.getImageSize(), QSize(12, 7));
    EXPECT_EQ(data_.getImageType(), 1);
    EXPECT_EQ(data_.getRoi(), QRect(0, 0, 12, 7));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(viewPixel(x, y), image_->displayPixel(x, y));

    // The region is clipped to the image when set: columns -5 to 94 become 0 to 11, and rows 3 and
    // 4 stay.
    QRect roi(-5, 3, 100, 2);
    data_.setRoi(roi);
    EXPECT_EQ(data_.getRoi(), QRect(0, 3, 12, 2));

    // Moves the view away from the origin, so that its return to (0, 0) in cleanup can be seen.
    view(QRect(4, 4, 3, 3), 1);
    data_.cleanup();
    EXPECT_EQ(data_.getImagePtr(), nullptr);
    EXPECT_EQ(data_.getViewImagePtr(), nullptr);
    EXPECT_EQ(data_.getViewRect().topLeft(), QPoint(0, 0));
    // After cleanup there is no image to draw from, and the call answers false instead of using
    // the null pointers.
    EXPECT_FALSE(data_.makeViewImage(QRect(0, 0, 2, 2), nullptr, false));
}

TEST_F(Processing, TheHostImageIsConvertedIntoTheCallersBuffer) {
    setUpImage(12, 7, 3);
    const std::uint8_t profile[40] = {};
    // The library keeps this pointer, as the address comparison below shows, so the array must
    // live until the conversion has run. The profile is set before the conversion that uses it.
    gQvLib_p->setSrcICCData(profile, 40);
    data_.setupOrigImageWithICC();
    EXPECT_EQ(engine().image.type, 3);
    EXPECT_EQ(engine().image.data, image_->rows.data());
    EXPECT_EQ(engine().image.rowBytes, image_->rowBytes);
    EXPECT_EQ(engine().image.width, 12);
    EXPECT_EQ(engine().image.height, 7);
    EXPECT_EQ(engine().dst, image_->display.data());
    EXPECT_EQ(engine().bytesPerLine, image_->bytesPerLine);
    EXPECT_EQ(engine().scale, 1.0f);
    EXPECT_EQ(engine().profiles.srcProfile, profile);
    EXPECT_EQ(image_->displayPixel(11, 6), engine().fill);
}

TEST_F(Processing, TheWholeImageIsRefreshedOnAnEmptyRequest) {
    setUpImage(40, 30);
    view(QRect(0, 0, 10, 10), 2);
    const std::vector<QRect>& updates = recordUpdates();
    // An empty rectangle asks for the whole image. The reduction set by view stays at 2, which
    // gives the 20 x 15 working size below.
    QRect all(0, 0, 0, 0);
    data_.requestUpdate(all);
    EXPECT_EQ(data_.getViewRect(), QRect(0, 0, 40, 30));
    EXPECT_EQ(engine().io.width, 20);
    EXPECT_EQ(engine().io.height, 15);
    ASSERT_EQ(updates.size(), 2);  // the preview's, then the request's
    EXPECT_EQ(updates[1], QRect(0, 0, 40, 30));
}

// Switching modes reuses the stored preview unless it was marked stale. The count in tessoraCalls
// tells the two apart: it rises when a preview is computed and stays when a stored one is shown.
TEST_F(Processing, ModesSwitchBetweenOriginalAndPreview) {
    setUpImage(40, 30);
    QRect rect(0, 0, 40, 30);
    view(rect, 1);
    ASSERT_EQ(runPreview(), QString());
    const std::vector<QRect>& updates = recordUpdates();

    data_.modeChange(rect, 1);  // already showing the preview
    EXPECT_EQ(updates.size(), 0);

    data_.modeChange(rect, 0);
    EXPECT_EQ(data_.getPreviewMode(), 0);
    EXPECT_EQ(viewPixel(3, 3), image_->displayPixel(3, 3));
    EXPECT_EQ(updates.size(), 1);

    // Back without a view change: the stored preview, no new computation.
    data_.modeChange(rect, 1);
    // Still the one call from runPreview at the start, although the preview pixels are back in the
    // view.
    EXPECT_EQ(engine().tessoraCalls, 1);
    EXPECT_EQ(viewPixel(3, 3), engine().fill);
    EXPECT_EQ(updates.size(), 2);

    // A view change while the original is shown makes the preview stale.
    data_.modeChange(rect, 0);
    view(rect, 2);
    EXPECT_TRUE(data_.isStale());
    data_.modeChange(rect, 1);
    EXPECT_EQ(engine().tessoraCalls, 2);
    EXPECT_EQ(engine().io.scale, 2);

    // A small mouse movement clears the mark: the stored preview is kept.
    data_.modeChange(rect, 0);
    view(rect, 1);
    // Clears the stale mark that the line above set, so the switch back shows the preview computed
    // at reduction 2 and the count stays at 2.
    data_.setNeedsUpd();
    data_.modeChange(rect, 1);
    EXPECT_EQ(engine().tessoraCalls, 2);
}

TEST_F(Processing, ThumbnailsAreReducedCopiesAndRunWithoutProgress) {
    setUpImage(40, 30);
    int dec = 4;
    // The caller owns the returned image, hence the unique_ptr. Its size is rounded down: 30 / 4
    // gives 7 rows. A reduction of 0 gives a null pointer.
    std::unique_ptr<QImage> thumb(data_.getImageForThumbnail(0, 0, 0, dec));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->size(), QSize(10, 7));
    EXPECT_EQ(thumb->format(), QImage::Format_ARGB32);
    EXPECT_EQ(dec, 4);
    dec = 0;
    EXPECT_EQ(data_.getImageForThumbnail(0, 0, 0, dec), nullptr);

    uchar src[64] = {}, dst[64] = {};
    // One row length, 16, serves both source and destination, and the last argument, 8, arrives as
    // the engine's scale.
    EXPECT_EQ(data_.procThumbData(window_.getParamsPtr(), src, dst, 4, 2, 16, 8), 1);
    EXPECT_EQ(engine().io.progressProc, nullptr);
    EXPECT_EQ(engine().io.srcRowBytes, 16);
    EXPECT_EQ(engine().io.dstRowBytes, 16);
    EXPECT_EQ(engine().io.scale, 8);
    EXPECT_TRUE(window_.progress.empty());
}

}  // namespace
