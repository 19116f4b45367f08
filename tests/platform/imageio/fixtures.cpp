/*
 * Produces the pixels, profiles and files that the image library is tested with, and reads bytes
 * and markers back from finished files. Samples are pure functions of position, so a test can work
 * out what a pixel must be without asking the code that wrote it. The TIFF and PNG writers take
 * theirs from fileSample through fileRun, which lays them out in the depth and channel order of
 * the file; the JPEG writer uses smoothSample. The writers check with fatal GoogleTest assertions,
 * which leave only the writer itself, so the calling test carries on after a failure.
 */
#include "fixtures.h"

#include "../../support/icc_profile.h"

#include <dirent.h>
#include <lcms2.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <gtest/gtest.h>

namespace fixtures {

Folder::Folder() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/qvimageio_test_XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    // mkdtemp creates the folder for its owner only; the chmod that follows lets other users enter
    // and read.
    path_ = templ;
    ::chmod(path_.c_str(), 0755);
}

// Restores the permissions first, because rm cannot delete entries from a folder that a test has
// made read-only.
Folder::~Folder() {
    ::chmod(path_.c_str(), 0755);
    // ADD_FAILURE records the problem without throwing, which a destructor must not do.
    if (std::system(("rm -rf '" + path_ + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
}

std::vector<std::string> Folder::names() const {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order, and tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators pass on whitespace and zero bytes unchanged. A missing file gives an
    // empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Made once: a saved profile carries the time it was saved, and tests compare
// what a file keeps with a second call's bytes.
std::vector<std::uint8_t> smallProfile() {
    // Built at the first call and then kept; callers get their own copy and may change it.
    static const std::vector<std::uint8_t> bytes = srgbProfile();
    return bytes;
}

namespace {

std::vector<std::uint8_t> buildLargeProfile() {
    // Three distinct tabulated curves of 30000 entries: about 180 KB.
    constexpr int kEntries = 30000;
    // The curves differ, so none can be stored once and shared: 3 * 30000 entries of 2 bytes are
    // 180000 bytes. A JPEG marker holds less than 65536, so the profile needs at least three of
    // them.
    cmsToneCurve* curves[3];
    std::vector<cmsUInt16Number> table(kEntries);
    for (int c = 0; c < 3; ++c) {
        // Gives exponents 1.8, 2.0 and 2.2.
        const double gamma = 1.8 + 0.2 * c;
        // Dividing by kEntries - 1 makes the position run from 0 to exactly 1, so a curve starts
        // at 0 and ends at 65535. Adding 0.5 rounds to the nearest value where the cast alone
        // would cut off.
        for (int i = 0; i < kEntries; ++i)
            table[i] = static_cast<cmsUInt16Number>(65535.0 * std::pow(i / double(kEntries - 1), gamma) + 0.5);
        // Little CMS copies the table, so the same vector can be refilled for the next channel.
        curves[c] = cmsBuildTabulatedToneCurve16(nullptr, kEntries, table.data());
    }
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copies of the curves, so they can be freed before it is turned
    // into bytes.
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    return profileBytes(profile);
}

}  // namespace

std::vector<std::uint8_t> largeProfile() {
    static const std::vector<std::uint8_t> bytes = buildLargeProfile();
    return bytes;
}

qvio::Image patternImage(int width, int height, int bits, const std::vector<std::uint8_t>& icc) {
    qvio::Image image = qvio::allocateImage("pattern", width, height, bits, {});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Position within the row, counted in samples and not in bytes, for both depths.
                const int i = 3 * x + c;
                // The 8-bit sum wraps at 256: x = 1, y = 2, c = 1 gives 7 + 26 + 85 = 118. The
                // 16-bit sum is taken modulo 32769, so 32768 remains possible: x = 15, y = 0, c =
                // 0 gives 34665 - 32769 = 1896.
                if (bits == 8)
                    image.row(y)[i] = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 85) & 255);
                else
                    image.row16(y)[i] = static_cast<std::uint16_t>((x * 2311 + y * 977 + c * 10007) % 32769);
            }
    // Both ends of the scale in every channel.
    for (int c = 0; c < 3; ++c) {
        // The first pixel gets the lowest value and the last pixel the highest, since the formula
        // alone need not reach either in a small image. In a 1 by 1 image both are the same pixel
        // and the highest value stays.
        if (bits == 8) {
            image.row(0)[c] = 0;
            image.row(height - 1)[3 * (width - 1) + c] = 255;
        } else {
            image.row16(0)[c] = 0;
            image.row16(height - 1)[3 * (width - 1) + c] = 32768;
        }
    }
    image.icc = icc;
    return image;
}

std::uint16_t fileSample(int x, int y, int c, int bits) {
    // The first two pixels of the top row are fixed at the ends of the scale, so a file needs a
    // width of at least 2 to hold both.
    if (x == 0 && y == 0) return 0;
    if (x == 1 && y == 0) return bits == 8 ? 255 : 65535;
    if (bits == 8) return static_cast<std::uint16_t>((x * 11 + y * 29 + c * 91) & 255);
    // Wraps at 65536: x = 20, y = 0, c = 0 gives 81980 - 65536 = 16444.
    return static_cast<std::uint16_t>((x * 4099 + y * 1531 + c * 21845) & 0xffff);
}

std::uint8_t smoothSample(int x, int y, int c, int width, int height) {
    // The ramp ends at exactly 255 in the last column: with width 16, x = 5 gives 85 and x = 15
    // gives 255. max avoids a division by zero when the image is one pixel wide.
    if (c == 0) return static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
    if (c == 1) return static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
    return 200;
}

qvio::Image smoothImage(int width, int height, const std::vector<std::uint8_t>& icc) {
    qvio::Image image = qvio::allocateImage("smooth", width, height, 8, {});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) image.row(y)[3 * x + c] = smoothSample(x, y, c, width, height);
    image.icc = icc;
    return image;
}

namespace {

// Samples of one pixel run as the file holds them.
std::vector<std::uint8_t> fileRun(int x0, int y, int count, int plane, int perPixel, int bits) {
    const int bytes = bits / 8;
    // Reserves at least 4 bytes a sample whatever the depth, which also covers depths below 8,
    // where bytes is 0. The run is therefore often longer than its data, and callers must take
    // only the part they need.
    std::vector<std::uint8_t> run(static_cast<std::size_t>(count) * perPixel * std::max(bytes, 4));
    for (int i = 0; i < count; ++i)
        for (int s = 0; s < perPixel; ++s) {
            // For interleaved data c is the position in the pixel; the % 3 below makes a fourth
            // sample repeat the first channel.
            const int c = plane >= 0 ? plane : s;
            // 32-bit samples start from the 8-bit value and are divided by 255, so 51 is stored as
            // 0.2 and the range is 0 to 1.
            const std::uint16_t v = fileSample(x0 + i, y, c % 3, bits == 16 ? 16 : 8);
            // Counts samples; the casts below turn it into the right byte offset for each depth.
            const std::size_t at = static_cast<std::size_t>(i) * perPixel + s;
            if (bits == 16)
                reinterpret_cast<std::uint16_t*>(run.data())[at] = v;
            else if (bits == 32)
                reinterpret_cast<float*>(run.data())[at] = v / 255.0f;
            else
                run[at] = static_cast<std::uint8_t>(v);
        }
    return run;
}

}  // namespace

void writeTiff(const std::string& path, int width, int height, const TiffKind& kind) {
    // "w8" makes libtiff write a BigTIFF file.
    TIFF* tif = TIFFOpen(path.c_str(), kind.big ? "w8" : "w");
    ASSERT_NE(tif, nullptr);
    for (int page = 0; page < kind.pages; ++page) {
        // TIFFSetField takes variable arguments and cannot convert them, so each value must be
        // passed with the type its tag expects. All tags are set again for each page because
        // writing a directory starts an empty one.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, kind.sampleFormat);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     std::uint16_t(kind.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
        // RGB has three colours, so a fourth sample must be declared as an extra one, here as
        // alpha not multiplied into the colours. With other photometric kinds the four samples are
        // left as they are.
        if (kind.samples == 4 && kind.photometric == PHOTOMETRIC_RGB) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            // libtiff reads 1 << bits entries from each of the three tables. Using one ramp for
            // all three makes the colours grey, and 257 stretches 255 to 65535.
            std::vector<std::uint16_t> ramp(std::size_t{1} << kind.bits);
            for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * 257);
            TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
        }
        // 0 leaves the tag out of the file.
        if (kind.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, kind.orientation);
        if (!kind.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(kind.icc.size()), kind.icc.data());
        // Separate planes mean one pass per channel with one sample a pixel; otherwise a single
        // pass carries all the samples.
        const int planes = kind.separatePlanes ? kind.samples : 1;
        const int perPixel = kind.separatePlanes ? 1 : kind.samples;
        if (kind.tiled) {
            // TIFF requires tile sides to be multiples of 16.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            for (int p = 0; p < planes; ++p)
                for (int ty = 0; ty < height; ty += 16)
                    for (int tx = 0; tx < width; tx += 16) {
                        // Tiles are written at full size even at the right and bottom edges; what
                        // lies outside the image stays zero. At width 20 the second tile has 4
                        // real pixels a row.
                        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
                        const std::size_t runBytes = tile.size() / 16;
                        for (int r = 0; r < 16 && ty + r < height; ++r) {
                            const auto run = fileRun(tx, ty + r, std::min(16, width - tx),
                                                     kind.separatePlanes ? p : -1, perPixel, kind.bits);
                            // Takes only as much as a tile row holds, because the run may be
                            // longer: 16 RGB pixels of 8 bits need 48 bytes, while fileRun returns
                            // 192.
                            std::copy_n(run.begin(), std::min(run.size(), runBytes), tile.begin() + r * runBytes);
                        }
                        ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)), 0);
                    }
        } else {
            // An image of more than 5 rows is split into several strips; 13 rows make strips of 5,
            // 5 and 3.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5u);
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < height; ++y) {
                    auto run = fileRun(0, y, width, kind.separatePlanes ? p : -1, perPixel, kind.bits);
                    if (kind.bits < 8) run.assign(run.size(), 0);  // packed samples: content does not matter
                    ASSERT_GE(TIFFWriteScanline(tif, run.data(), y, static_cast<std::uint16_t>(p)), 0);
                }
        }
        // Completes the page and starts the next one.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

namespace {

// libpng reports errors by a longjmp to the setjmp below. A jump past C++ objects with destructors
// is undefined, so this function must hold none; the vectors and the open file belong to writePng.
bool writePngFile(std::FILE* f, int width, int height, const PngKind* kind, png_bytepp rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Reached a second time, with a nonzero value, when a later libpng call fails.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, kind->depth, kind->colorType,
                 kind->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(i), png_byte(i)};
    // The entry count must fit the depth: depth 4 allows 16 colours, the first 16 greys of the
    // table.
    if (kind->colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << kind->depth);
    if (kind->transparentColour) {
        png_color_16 colour{};
        colour.red = colour.green = colour.blue = 7;
        // A null alpha table with a count of 0 selects the form with a single transparent colour,
        // here 7, 7, 7 for an RGB image.
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (!kind->icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, kind->icc.data(),
                     static_cast<png_uint_32>(kind->icc.size()));
    png_write_info(png, info);
    // PNG stores 16-bit samples with the high byte first, while fileRun leaves them in memory
    // order. The swap belongs after the header is written and before the rows.
    if (kind->depth == 16) png_set_swap(png);
    // Also runs the seven Adam7 passes when interlacing is on, so the rows are handed over only
    // once.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writePng(const std::string& path, int width, int height, const PngKind& kind) {
    // Must agree with the number of samples libpng expects for the colour type, or it would read
    // past the end of a row.
    int channels = 3;
    if (kind.colorType == PNG_COLOR_TYPE_GRAY || kind.colorType == PNG_COLOR_TYPE_PALETTE) channels = 1;
    if (kind.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
    if (kind.colorType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
    const int bytes = kind.depth == 16 ? 2 : 1;
    // Each row has one spare byte that is left out of the copy below: 4 RGB pixels of 8 bits give
    // 13 bytes, of which 12 are filled.
    std::vector<std::vector<std::uint8_t>> data(height, std::vector<std::uint8_t>(std::size_t(width) * channels * bytes + 1));
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) {
        // Below 8 bits the rows stay zero, so the pixels all have value 0; one byte a pixel is
        // more than the packed row needs.
        if (kind.depth >= 8) {
            const auto run = fileRun(0, y, width, -1, channels, kind.depth);
            std::copy_n(run.begin(), data[y].size() - 1, data[y].begin());
        }
        rows[y] = data[y].data();
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const bool ok = writePngFile(f, width, height, &kind, rows.data());
    // Closed before the result is asserted, so a failed write does not leave the file open.
    std::fclose(f);
    ASSERT_TRUE(ok);
}

void writeJpeg(const std::string& path, int width, int height, int components, const std::vector<std::uint8_t>& icc,
               const std::vector<std::uint8_t>& app1) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // Must be set before jpeg_set_defaults, which derives the colour space of the file from it.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // Has to follow jpeg_set_defaults, which would put its own sampling factors back.
    for (int c = 0; c < components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    // Markers can be written only after compression has started and before the first row.
    if (!app1.empty()) jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    // libjpeg splits a long profile over as many markers as it needs.
    if (!icc.empty()) jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[std::size_t(x) * components + c] = smoothSample(x, y, c % 3, width, height);
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&info, &rowPointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

}  // namespace fixtures

namespace fixtures {

std::vector<std::vector<std::uint8_t>> jpegApp1(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> segments;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // An unreadable file gives the same empty list as a file without such segments.
    if (!f) return segments;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    // Must come before the header is read, since libjpeg otherwise skips these markers. The limit
    // of 0xffff keeps a segment of the greatest possible length whole.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    // The metadata stands before the image data, so no pixels are decoded.
    jpeg_read_header(&info, TRUE);
    // The segments are copied because the marker list is freed together with the decoder.
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) segments.emplace_back(m->data, m->data + m->data_length);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return segments;
}

}  // namespace fixtures
