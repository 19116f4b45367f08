// Saving and loading: exact pixels and profiles for TIFF and PNG at both
// depths, close pixels for JPEG, profiles of every size (one that JPEG
// must split over several markers), and files written by the libraries
// themselves in the layouts the loader accepts.
#include <tiffio.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "misc/memory.h"
#include "qvimageio.h"
#include "qvio/formats.h"
#include "qvio/imageio.h"
#include "qvio/scale16.h"

namespace {

using fixtures::Folder;

// Checks saving and loading against each other and against the image libraries. The round trips
// write with qvio::saveImage and read with qvio::loadImage. An error made alike in both directions
// would cancel out there, so other tests load files from the fixture writers, or open saved files
// with libjpeg and libtiff directly. The limit tests save a small image and load it with a limit
// that just suffices and one that is a single byte or pixel short.
enum class Profile { None, Small, Large };

// No profile is an empty vector, which is also what a loaded image must hold when its file has
// none.
std::vector<std::uint8_t> profileFor(Profile p) {
    if (p == Profile::Small) return fixtures::smallProfile();
    if (p == Profile::Large) return fixtures::largeProfile();
    return {};
}

struct RoundTrip {
    const char* ext;
    int bits;
    Profile profile;
};

std::string roundTripName(const testing::TestParamInfo<RoundTrip>& info) {
    // Indexed by the enumerator's value, so the order must follow Profile. A 16-bit TIFF with the
    // large profile is named tif16LargeProfile.
    static const char* profiles[] = {"NoProfile", "SmallProfile", "LargeProfile"};
    return std::string(info.param.ext) + std::to_string(info.param.bits) + profiles[int(info.param.profile)];
}

// Compares byte by byte, which measures a difference in samples only at 8 bits. The loops run over
// the size of the first image, so the second must be at least as large; the caller asserts the
// size before it calls.
int largestDifference(const qvio::Image& a, const qvio::Image& b) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (std::int64_t i = 0; i < a.rowBytes; ++i)
            worst = std::max(worst, std::abs(int(a.pixels[y * a.rowBytes + i]) - int(b.pixels[y * b.rowBytes + i])));
    return worst;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, PixelsAndProfileComeBack) {
    const RoundTrip& p = GetParam();
    // Decides three things below: the image, how it is changed for the second pass, and whether
    // the comparison is close or exact.
    const bool lossy = std::string(p.ext) == "jpg";
    Folder folder;
    const std::string path = folder / (std::string("photo.") + p.ext);
    // Neither 37 nor 23 is a multiple of 8, so JPEG blocks at the right and bottom edges are only
    // partly filled.
    qvio::Image image = lossy ? fixtures::smoothImage(37, 23, profileFor(p.profile))
                              : fixtures::patternImage(37, 23, p.bits, profileFor(p.profile));

    // The second pass replaces the file the first one made.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The second image must differ by more than the comparison forgives, or a save that left
        // the old file in place would pass. For JPEG, with a tolerance of 5, every sample is
        // inverted: 10 becomes 245.
        if (pass == 1 && lossy)
            for (std::int64_t i = 0; i < image.rowBytes * image.height; ++i) image.pixels[i] = 255 - image.pixels[i];
        else if (pass == 1)
            image.row(11)[5] ^= 0x10;
        qvio::saveImage(path, qvio::viewOf(image));
        const qvio::Image loaded = qvio::loadImage(path);
        ASSERT_EQ(loaded.width, 37);
        ASSERT_EQ(loaded.height, 23);
        ASSERT_EQ(loaded.bits, p.bits);
        // Rows are packed without padding: 111 bytes at 8 bits and 222 at 16.
        ASSERT_EQ(loaded.rowBytes, 37 * 3 * p.bits / 8);
        EXPECT_EQ(loaded.icc, image.icc);
        if (lossy)
            EXPECT_LE(largestDifference(loaded, image), 5);
        else
            EXPECT_EQ(std::memcmp(loaded.pixels.get(), image.pixels.get(), image.rowBytes * image.height), 0);
        // After each pass the folder holds the photo alone, so no temporary file stays behind.
        EXPECT_EQ(folder.names(), std::vector<std::string>{std::string("photo.") + p.ext});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    testing::Values(RoundTrip{"tif", 8, Profile::None}, RoundTrip{"tif", 8, Profile::Small},
                    RoundTrip{"tif", 16, Profile::None}, RoundTrip{"tif", 16, Profile::Large},
                    RoundTrip{"png", 8, Profile::None}, RoundTrip{"png", 8, Profile::Large},
                    RoundTrip{"png", 16, Profile::None}, RoundTrip{"png", 16, Profile::Small},
                    RoundTrip{"jpg", 8, Profile::None}, RoundTrip{"jpg", 8, Profile::Small},
                    RoundTrip{"jpg", 8, Profile::Large}),
    roundTripName);

TEST(JpegSaving, IsHighQualityWithoutChromaSubsampling) {
    Folder folder;
    const std::string path = folder / "photo.jpg";
    qvio::saveImage(path, qvio::viewOf(fixtures::smoothImage(40, 30)));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    // The error handler has to be in place before the decompressor is created, as libjpeg reports
    // errors through it from the first call.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    // Reads up to the image data, which is enough: sampling factors and quantization tables are
    // known without decoding a pixel.
    jpeg_read_header(&info, TRUE);
    for (int c = 0; c < 3; ++c) {
        // Factors of 1 for all three components mean that colour is stored at the same resolution
        // as brightness.
        EXPECT_EQ(info.comp_info[c].h_samp_factor, 1);
        EXPECT_EQ(info.comp_info[c].v_samp_factor, 1);
    }
    // Quality q scales the standard tables by 200 - 2q percent: 16 -> 2 at 95.
    ASSERT_NE(info.quant_tbl_ptrs[0], nullptr);
    // Adding 50 before the division rounds to nearest: 16 * 10 + 50 is 210, and 210 / 100 gives 2.
    EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[0], (16 * (200 - 2 * qvio::kJpegQuality) + 50) / 100);
    // The expectation above follows the constant wherever it goes, so the value itself is pinned
    // here.
    EXPECT_EQ(qvio::kJpegQuality, 95);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
}

// Files written by the libraries in each accepted layout: every sample
// lands where it belongs, 16-bit ones mapped to the editor's scale.
struct Layout {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*write)(const std::string& path, const std::vector<std::uint8_t>& icc);
    int bits;
    bool lossy;
};

// Recomputes each sample from the formula the fixtures write with, so no second image is needed.
// Mismatches are counted and reported once; a wrong layout would otherwise fail thousands of
// times.
void expectFileSamples(const qvio::Image& image, bool lossy) {
    int mismatches = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Counts samples, not bytes, so the same index serves row and row16.
                const int i = 3 * x + c;
                if (lossy) {
                    const int want = fixtures::smoothSample(x, y, c, image.width, image.height);
                    if (std::abs(image.row(y)[i] - want) > 3) ++mismatches;
                } else if (image.bits == 8) {
                    if (image.row(y)[i] != fixtures::fileSample(x, y, c, 8)) ++mismatches;
                } else if (image.row16(y)[i] != qvio::fileToHost16(fixtures::fileSample(x, y, c, 16))) {
                    ++mismatches;
                }
            }
    EXPECT_EQ(mismatches, 0);
}

fixtures::TiffKind tiff(int bits, bool separate, bool tiled, std::uint16_t compression,
                        const std::vector<std::uint8_t>& icc) {
    fixtures::TiffKind k;
    k.bits = static_cast<std::uint16_t>(bits);
    k.separatePlanes = separate;
    k.tiled = tiled;
    k.compression = compression;
    k.icc = icc;
    return k;
}

// TIFF tile sides are multiples of 16, so at 37 x 23 the tiles at the right and bottom reach past
// the image and only part of each may be copied.
const Layout kLayouts[] = {
    {"TiffStrips8", [](auto& p, auto& icc) { fixtures::writeTiff(p, 37, 23, tiff(8, false, false, COMPRESSION_NONE, icc)); }, 8, false},
    {"TiffStrips16Lzw", [](auto& p, auto& icc) { fixtures::writeTiff(p, 37, 23, tiff(16, false, false, COMPRESSION_LZW, icc)); }, 16, false},
    {"TiffPlanes16Deflate", [](auto& p, auto& icc) { fixtures::writeTiff(p, 37, 23, tiff(16, true, false, COMPRESSION_ADOBE_DEFLATE, icc)); }, 16, false},
    {"TiffTiles8", [](auto& p, auto& icc) { fixtures::writeTiff(p, 37, 23, tiff(8, false, true, COMPRESSION_NONE, icc)); }, 8, false},
    {"TiffTiledPlanes16", [](auto& p, auto& icc) { fixtures::writeTiff(p, 37, 23, tiff(16, true, true, COMPRESSION_LZW, icc)); }, 16, false},
    {"Png8", [](auto& p, auto& icc) { fixtures::PngKind k; k.icc = icc; fixtures::writePng(p, 37, 23, k); }, 8, false},
    {"Png16", [](auto& p, auto& icc) { fixtures::PngKind k; k.depth = 16; k.icc = icc; fixtures::writePng(p, 37, 23, k); }, 16, false},
    {"Png16Interlaced", [](auto& p, auto& icc) { fixtures::PngKind k; k.depth = 16; k.interlaced = true; k.icc = icc; fixtures::writePng(p, 37, 23, k); }, 16, false},
    {"Jpeg", [](auto& p, auto& icc) { fixtures::writeJpeg(p, 37, 23, 3, icc); }, 8, true},
};

class LayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(LayoutTest, SamplesAndProfileAreRead) {
    Folder folder;
    // Without an extension, the format has to be recognised from the content.
    const std::string path = folder / "photo";
    const auto icc = fixtures::smallProfile();
    GetParam().write(path, icc);
    const qvio::Image image = qvio::loadImage(path);
    ASSERT_EQ(image.width, 37);
    ASSERT_EQ(image.height, 23);
    ASSERT_EQ(image.bits, GetParam().bits);
    EXPECT_EQ(image.icc, icc);
    expectFileSamples(image, GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Files, LayoutTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A saved 16-bit file holds the file scale, as other programs read it.
TEST(Tiff16Saving, FileHoldsTheFullScale) {
    Folder folder;
    const std::string path = folder / "photo.tif";
    const qvio::Image image = fixtures::patternImage(9, 4, 16);
    qvio::saveImage(path, qvio::viewOf(image));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint16_t> row(9 * 3);
    for (int y = 0; y < 4; ++y) {
        // Rows are read in ascending order, as libtiff requires for compressed strips, where it
        // cannot jump to any line.
        ASSERT_GE(TIFFReadScanline(tif, row.data(), y, 0), 0);
        for (int i = 0; i < 27; ++i) ASSERT_EQ(row[i], qvio::hostToFile16(image.row16(y)[i])) << y << " " << i;
    }
    // The buffer still holds the last row. Samples saved on the editor's own scale would show
    // 32768 here.
    EXPECT_EQ(row[26], 65535);  // the last pixel is at full scale
    TIFFClose(tif);
}

// Loading takes what editing the image takes, with a fifth of the memory
// left free: exactly enough memory is enough, a byte less refuses the image
// before it is read, in a sentence with its size, what it needs and what is
// available. A small image needs a few megabytes.
TEST(Limits, AnImageIsLoadedOnlyWhenItCanBeEditedInTheMemoryAvailable) {
    for (const char* name : {"photo.tif", "photo.png", "photo.jpg"})
        for (int bits : {8, 16}) {
            // JPEG holds 8-bit samples only, so there is no 16-bit file to load.
            if (bits == 16 && std::string(name) == "photo.jpg") continue;
            SCOPED_TRACE(testing::Message() << name << " " << bits);
            Folder folder;
            const std::string path = folder / name;
            qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(37, 23, bits)));
            const std::int64_t need = qvio::bytesToEdit(37, 23, bits);
            // A loose ceiling that keeps the fixed part of the estimate small, so that little
            // memory does not bar small images.
            EXPECT_LT(need, 6'000'000);
            qvio::Limits limits;
            limits.availableBytes = need;
            EXPECT_EQ(qvio::loadImage(path, limits).width, 37);
            // One byte less must turn the same file away, which fixes the comparison as "at least"
            // and not "more than".
            limits.availableBytes = need - 1;
            try {
                qvio::loadImage(path, limits);
                ADD_FAILURE() << "loaded";
            } catch (const qvio::Error& e) {
                EXPECT_EQ(std::string(e.what()), "\"" + path + "\" is too large to edit: 37 x 23 pixels with " +
                                                     std::to_string(bits) + "-bit samples needs " +
                                                     qvmisc::memorySizeText(need) + " of memory to be edited, and " +
                                                     qvmisc::memorySizeText(need - 1) + " are available.");
            }
        }
}

TEST(Limits, AnImageOverThePixelLimitIsRefusedBeforeItIsRead) {
    Folder folder;
    const std::string path = folder / "photo.png";
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(37, 23, 8)));
    // Exactly 851 pixels allowed for an image of 851: the limit itself is still accepted, and 850
    // below is not.
    EXPECT_NO_THROW(qvio::loadImage(path, qvio::Limits{37 * 23}));
    try {
        qvio::loadImage(path, qvio::Limits{37 * 23 - 1});
        FAIL() << "loaded";
    } catch (const qvio::Error& e) {
        EXPECT_NE(std::string(e.what()).find("too large to edit: 37 x 23 pixels"), std::string::npos) << e.what();
    }
}

}  // namespace
