// Files the loader refuses: kinds it could not write back unchanged, and
// damaged, cut or hostile files, each with a sentence naming the file and
// never a crash or an allocation of the claimed size.
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fixtures.h"
#include "misc/memory.h"
#include "qvio/imageio.h"

namespace {

using fixtures::Folder;

// Puts files the loader must not accept into a fresh folder and checks the sentence that
// qvio::loadImage throws for each. Unsupported kinds come straight from the fixture writers;
// damaged ones start as valid files whose bytes are read back, cut or patched in place, and
// written again. Every load expected to fail goes through loadFailure, except in the memory test,
// which passes its own limits. An empty result means the file was loaded, and it fails the
// expectations because each looks for some text. An exception of another type is not caught here
// and fails the test by itself.
std::string loadFailure(const std::string& path) {
    try {
        qvio::loadImage(path);
    } catch (const qvio::Error& e) {
        return e.what();
    }
    return "";
}

struct Refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::function<void(const std::string&)> write;
    // A fragment of the message, not the whole of it; the test checks the parts shared by all
    // kinds separately.
    const char* says;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of Refusal. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Sets only what decides the kind. The remaining fields keep the fixture's defaults, and a case
// that needs more, such as a sample format or a second page, changes the returned value before
// writing.
fixtures::TiffKind tiffKind(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits) {
    fixtures::TiffKind k;
    k.photometric = photometric;
    k.samples = samples;
    k.bits = bits;
    return k;
}

fixtures::PngKind pngKind(int colorType, int depth, bool transparentColour = false) {
    fixtures::PngKind k;
    k.colorType = colorType;
    k.depth = depth;
    k.transparentColour = transparentColour;
    return k;
}

const Refusal kRefusals[] = {
    {"TiffGrey", [](auto& p) { fixtures::writeTiff(p, 8, 5, tiffKind(PHOTOMETRIC_MINISBLACK, 1, 8)); }, "a greyscale image"},
    {"TiffPalette", [](auto& p) { fixtures::writeTiff(p, 8, 5, tiffKind(PHOTOMETRIC_PALETTE, 1, 8)); }, "a palette image"},
    {"TiffCmyk", [](auto& p) { fixtures::writeTiff(p, 8, 5, tiffKind(PHOTOMETRIC_SEPARATED, 4, 8)); }, "a CMYK image"},
    {"TiffAlpha", [](auto& p) { fixtures::writeTiff(p, 8, 5, tiffKind(PHOTOMETRIC_RGB, 4, 16)); }, "an alpha"},
    {"TiffFloat", [](auto& p) {
         auto k = tiffKind(PHOTOMETRIC_RGB, 3, 32);
         // Depth alone does not make samples floating-point: 32 bits could also be integers, so
         // the format has to be stated.
         k.sampleFormat = SAMPLEFORMAT_IEEEFP;
         fixtures::writeTiff(p, 8, 5, k);
     }, "floating-point samples"},
    {"Tiff4Bit", [](auto& p) { fixtures::writeTiff(p, 8, 5, tiffKind(PHOTOMETRIC_RGB, 3, 4)); }, "4-bit samples"},
    {"TiffTwoImages", [](auto& p) {
         // Otherwise plain 8-bit RGB, so that only the second page can be the reason for the
         // refusal.
         auto k = tiffKind(PHOTOMETRIC_RGB, 3, 8);
         k.pages = 2;
         fixtures::writeTiff(p, 8, 5, k);
     }, "more than one image"},
    {"PngGrey", [](auto& p) { fixtures::writePng(p, 8, 5, pngKind(PNG_COLOR_TYPE_GRAY, 16)); }, "a greyscale image"},
    {"PngGreyAlpha", [](auto& p) { fixtures::writePng(p, 8, 5, pngKind(PNG_COLOR_TYPE_GRAY_ALPHA, 8)); }, "alpha"},
    {"PngPalette", [](auto& p) { fixtures::writePng(p, 8, 5, pngKind(PNG_COLOR_TYPE_PALETTE, 8)); }, "a palette image"},
    {"PngAlpha", [](auto& p) { fixtures::writePng(p, 8, 5, pngKind(PNG_COLOR_TYPE_RGB_ALPHA, 16)); }, "an alpha channel"},
    {"PngTransparentColour", [](auto& p) { fixtures::writePng(p, 8, 5, pngKind(PNG_COLOR_TYPE_RGB, 8, true)); }, "a transparent colour"},
    {"JpegGrey", [](auto& p) { fixtures::writeJpeg(p, 8, 5, 1); }, "a greyscale image"},
    {"JpegCmyk", [](auto& p) { fixtures::writeJpeg(p, 8, 5, 4); }, "a CMYK image"},
};

class RefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, SaysWhatTheFileHolds) {
    Folder folder;
    // No extension, so one name serves TIFF, PNG and JPEG alike and the loader has only the
    // content to tell them apart.
    const std::string path = folder / "photo";
    GetParam().write(path);
    const std::string message = loadFailure(path);
    // The quoted path and "holds" must be adjacent: the sentence has to be about this file and
    // what is in it.
    EXPECT_NE(message.find("\"" + path + "\" holds " ), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find("saved back unchanged"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Damaged files: a valid file cut at several places, or with a field made
// hostile. The whole load must fail with a sentence, and under the
// sanitizers without a bad access.
struct Damage {
    const char* name;
    // Chooses the format: the file does not exist yet when it is saved, so its name decides.
    const char* ext;
    int bits;
    // Gets the bytes of a complete, valid file and changes them in place; the helpers below rely
    // on finding its headers intact.
    std::function<void(std::vector<std::uint8_t>&)> harm;
    const char* says;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The minimum keeps this a cut: resize alone would pad a shorter file with zeros.
void cutTo(std::vector<std::uint8_t>& bytes, std::size_t size) { bytes.resize(std::min(bytes.size(), size)); }

// The top byte is widened before its shift because it would otherwise be promoted to a signed int,
// which cannot hold 0x80 << 24.
std::uint32_t readLe32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
void writeLe32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first: 70000 is 0x00011170 and becomes 70 11 01 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void writeBe32(std::uint8_t* p, std::uint32_t v) {
    // Highest byte first, with shifts of 24, 16, 8 and 0: 1000000 is 0x000f4240 and becomes 00 0f
    // 42 40.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Sets a one-value tag of a little-endian classic TIFF to a LONG value.
void setTiffTag(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t value) {
    // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a
    // two-byte count of its entries.
    std::uint8_t* ifd = bytes.data() + readLe32(bytes.data() + 4);
    const int count = ifd[0] | ifd[1] << 8;
    for (int i = 0; i < count; ++i) {
        // Each entry takes 12 bytes: tag (2), type (2), count (4) and value (4). Entry 1 therefore
        // starts 14 bytes into the directory.
        std::uint8_t* entry = ifd + 2 + 12 * i;
        if ((entry[0] | entry[1] << 8) != tag) continue;
        // The type is rewritten along with the value because the tag may have been stored as a
        // SHORT. A reader would then take only two bytes, and 70000 would come out as 4464.
        entry[2] = 4;  // LONG
        entry[3] = 0;
        writeLe32(entry + 4, 1);
        // A single LONG fits the entry's four value bytes, so it stands here itself and not as an
        // offset to data elsewhere.
        writeLe32(entry + 8, value);
        return;
    }
    // Reported as a test failure, since an unchanged file would otherwise leave the case testing
    // nothing.
    ADD_FAILURE() << "no tag " << tag;
}

// Sets the size in a PNG's header chunk, with its checksum.
void setPngSize(std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height) {
    // The signature takes 8 bytes and the chunk's length and type 4 each, which puts the width at
    // 16 and the height at 20.
    writeBe32(&bytes[16], width);
    writeBe32(&bytes[20], height);
    // The checksum covers the type and the 13 data bytes, 17 in all from offset 12, so it has to
    // be computed after both sizes are in place. With a stale one the file would be refused for
    // its checksum and the size never judged.
    writeBe32(&bytes[29], static_cast<std::uint32_t>(crc32(0, &bytes[12], 17)));
}

void setJpegSize(std::vector<std::uint8_t>& bytes, int width, int height) {
    // The scan starts past the two-byte start marker, and its bound keeps the last byte written, i
    // + 8, inside the file.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) {
            // After the marker come a two-byte length and the sample precision, then the height
            // before the width, each with its high byte first. Sixteen bits hold at most 65535, so
            // the 65500 used below fits.
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return;
        }
    ADD_FAILURE() << "no baseline frame header";
}

// Flips bits of a PNG chunk's data at an offset.
void harmPngChunk(std::vector<std::uint8_t>& bytes, const char* type, std::size_t at) {
    for (std::size_t i = 8; i + 12 < bytes.size(); ++i)
        if (std::memcmp(&bytes[i], type, 4) == 0) {
            // The data begins right after the four type letters, and "at" counts from there. XOR
            // with a non-zero mask is sure to change the byte, and the chunk's checksum is left as
            // it was, so it no longer matches. An offset past the end of the file throws.
            bytes.at(i + 4 + at) ^= 0x5a;
            return;
        }
    ADD_FAILURE() << "no " << type;
}

// Claims a second ICC chunk in the JPEG's only one.
void dropJpegProfileChunk(std::vector<std::uint8_t>& bytes) {
    static const char tag[] = "ICC_PROFILE";
    // The comparison takes in the string's terminating zero, which belongs to the marker's 12-byte
    // signature.
    for (std::size_t i = 0; i + 14 < bytes.size(); ++i)
        if (std::memcmp(&bytes[i], tag, sizeof tag) == 0) {
            // The signature is followed by the chunk's number and then the number of chunks.
            // Writing 2 into the second makes this chunk 1 of 2, and the other one never comes.
            bytes[i + 13] = 2;
            return;
        }
    ADD_FAILURE() << "no profile chunk";
}

// The expected text shows which check has to catch the harm. A PNG of 1000000 x 1000000 is just
// within libpng's default limit on each side and so reaches the loader's own pixel limit, while a
// width of 0x7fffffff is already stopped by libpng. Likewise 65500 is the largest side libjpeg
// accepts.
const Damage kDamages[] = {
    {"TiffHeaderOnly", "tif", 8, [](auto& b) { cutTo(b, 8); }, "damaged or incomplete"},
    {"TiffHalf", "tif", 16, [](auto& b) { cutTo(b, b.size() / 2); }, "damaged or incomplete"},
    // libtiff writes the profile last and would drop it, cut, with a warning.
    {"TiffLastByte", "tif", 8, [](auto& b) { cutTo(b, b.size() - 1); }, "its colour profile cannot be read"},
    {"TiffStripOutside", "tif", 8, [](auto& b) { setTiffTag(b, TIFFTAG_STRIPOFFSETS, 1u << 30); }, "damaged or incomplete"},
    {"TiffHugeSize", "tif", 8, [](auto& b) {
         setTiffTag(b, TIFFTAG_IMAGEWIDTH, 70000);
         setTiffTag(b, TIFFTAG_IMAGELENGTH, 70000);
     }, "too large to edit"},
    {"PngSignatureOnly", "png", 8, [](auto& b) { cutTo(b, 8); }, "damaged or incomplete"},
    {"PngHalf", "png", 16, [](auto& b) { cutTo(b, b.size() / 2); }, "damaged or incomplete"},
    {"PngLastByte", "png", 8, [](auto& b) { cutTo(b, b.size() - 1); }, "damaged or incomplete"},
    {"PngBadData", "png", 8, [](auto& b) { harmPngChunk(b, "IDAT", 6); }, "damaged or incomplete"},
    // libpng drops a profile it cannot inflate, with a warning (past the
    // 12 bytes of name and method).
    {"PngBadProfileChunk", "png", 8, [](auto& b) { harmPngChunk(b, "iCCP", 40); }, "its colour profile cannot be read"},
    {"PngHugeSize", "png", 8, [](auto& b) { setPngSize(b, 1000000, 1000000); }, "too large to edit"},
    {"PngBeyondLibpngLimit", "png", 8, [](auto& b) { setPngSize(b, 0x7fffffff, 1); }, "damaged or incomplete"},
    {"JpegStartOnly", "jpg", 8, [](auto& b) { cutTo(b, 8); }, "damaged or incomplete"},
    {"JpegHalf", "jpg", 8, [](auto& b) { cutTo(b, b.size() / 2); }, "damaged or incomplete"},
    {"JpegLastByte", "jpg", 8, [](auto& b) { cutTo(b, b.size() - 1); }, "damaged or incomplete"},
    {"JpegProfileChunkMissing", "jpg", 8, dropJpegProfileChunk, "bad ICC marker"},
    {"JpegHugeSize", "jpg", 8, [](auto& b) { setJpegSize(b, 65500, 65500); }, "too large to edit"},
};

class DamageTest : public testing::TestWithParam<Damage> {};

TEST_P(DamageTest, FailsWithASentence) {
    const Damage& d = GetParam();
    Folder folder;
    const std::string path = folder / (std::string("photo.") + d.ext);
    // Saved intact and with a profile first, so that the cases aimed at the profile have one to
    // harm and a failure can only come from the harm.
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(37, 23, d.bits, fixtures::smallProfile())));
    auto bytes = fixtures::readBytes(path);
    d.harm(bytes);
    fixtures::writeBytes(path, bytes);
    const std::string message = loadFailure(path);
    // Only the quoted path is common to all these messages; the words around it differ with the
    // damage.
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(d.says), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Files, DamageTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A file of a few hundred bytes that claims a size within the pixel limit
// but beyond what the memory available allows: refused before the rows are
// allocated, also where the memory available would hold what editing takes
// but leave the system less than a fifth of it.
TEST(MemoryBomb, IsRefusedByTheMemoryAvailable) {
    const std::int64_t side = 32768;  // 2^30 pixels, the most the pixel limit lets through
    Folder folder;
    const std::string path = folder / "bomb.png";
    fixtures::writePng(path, 37, 23, pngKind(PNG_COLOR_TYPE_RGB, 16));
    auto bytes = fixtures::readBytes(path);
    setPngSize(bytes, side, side);
    fixtures::writeBytes(path, bytes);
    // Three samples of two bytes make 6 bytes a pixel, so 2^30 pixels need 6442450944 bytes, more
    // than 32 bits can count.
    const std::int64_t rows = side * side * 6;
    const std::int64_t takes = rows + qvmisc::editingBytes(side, side, side * 6, 16);
    const std::int64_t need = qvio::bytesToEdit(side, side, 16);
    // The last amount is the subtle one. If editing took 100 units, 120 would hold them but leave
    // 20 free, a sixth of the memory; leaving a fifth takes 125.
    for (const std::int64_t available : {takes / 2, takes, takes + takes / 5}) {
        qvio::Limits limits;
        limits.availableBytes = available;
        try {
            qvio::loadImage(path, limits);
            // Does not end the test, so the other amounts are still tried.
            ADD_FAILURE() << "loaded with " << available << " bytes available";
        } catch (const qvio::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\"" + path + "\" is too large to edit: 32768 x 32768 pixels with 16-bit samples needs " +
                          qvmisc::memorySizeText(need) + " of memory to be edited, and " +
                          qvmisc::memorySizeText(available) + " are available.");
        }
    }
}

// Pixel data must lie past the header and inside the file: libtiff would
// read the header's own bytes as pixels, without a word.
TEST(DamagedTiff, StripsAndTilesOutOfPlaceAreRefused) {
    struct Case {
        const char* name;
        bool tiled;
        std::uint16_t tag;
        // A function of the file's size, because the offset just past the end is known only once
        // the file is written.
        std::function<std::uint32_t(std::uint32_t fileSize)> value;
        const char* says;
    };
    // A classic TIFF header takes 8 bytes, so offsets 0 and 6 both fall in it. An offset equal to
    // the file's size is the first one outside.
    const Case cases[] = {
        {"OffsetZero", false, TIFFTAG_STRIPOFFSETS, [](auto) { return 0u; }, "strip 0 overlaps the file's header"},
        {"OffsetInHeader", false, TIFFTAG_STRIPOFFSETS, [](auto) { return 6u; }, "strip 0 overlaps the file's header"},
        {"OffsetAtTheEnd", false, TIFFTAG_STRIPOFFSETS, [](auto size) { return size; },
         "strip 0 lies outside the file"},
        {"TileOffsetZero", true, TIFFTAG_TILEOFFSETS, [](auto) { return 0u; }, "tile 0 overlaps the file's header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string path = folder / "photo.tif";
        fixtures::TiffKind kind;  // uncompressed: any bytes decode
        kind.tiled = c.tiled;
        fixtures::writeTiff(path, 8, 5, kind);
        auto bytes = fixtures::readBytes(path);
        setTiffTag(bytes, c.tag, c.value(static_cast<std::uint32_t>(bytes.size())));
        fixtures::writeBytes(path, bytes);
        EXPECT_EQ(loadFailure(path), "\"" + path + "\" is damaged or incomplete: " + c.says + ".");
    }
}

TEST(NotAnImage, EmptyForeignMissingAndFolderAreNamed) {
    Folder folder;
    fixtures::writeBytes(folder / "empty.png", {});
    fixtures::writeBytes(folder / "text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
    // The slash binds tighter than the plus, so the folder and the name are joined before the
    // quotes go around them.
    EXPECT_EQ(loadFailure(folder / "empty.png"), "\"" + folder / "empty.png" + "\" is not a TIFF, PNG or JPEG file.");
    // The name promises a JPEG, but the content decides.
    EXPECT_EQ(loadFailure(folder / "text.jpg"), "\"" + folder / "text.jpg" + "\" is not a TIFF, PNG or JPEG file.");
    EXPECT_EQ(loadFailure(folder / "missing.tif"),
              "Cannot open \"" + folder / "missing.tif" + "\": No such file or directory.");
    // A folder exists and has a path like any file, so it needs a reason of its own.
    EXPECT_EQ(loadFailure(folder.path()), "Cannot open \"" + folder.path() + "\": it is not a regular file.");
}

}  // namespace
