// The image library stand-in: see fake_imageio.h.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/imageio.h"
#include "fake_imageio.h"
#include "qvexport.h"

namespace {

[[maybe_unused]] constexpr int kRowPadding = 5;  // an odd stride shows row arithmetic faults

[[maybe_unused]] std::vector<std::uint8_t> readFile(const char* path) {
    // A file that cannot be opened gives an empty vector, which decodeTestImage refuses, so a
    // missing file needs no check of its own in the loader.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Returns 0 with the record filled, or 1 with the record untouched. The variant is fixed when the
// library is compiled, so each build contains just one of these bodies.
QV_EXPORT int qvImageLoad(const char* path, ImageIOParams* record, char** /*argv*/, int /*reserved*/) {
#if defined(FAKE_LOAD_FAILS)
    (void)path;
    (void)record;
    return 1;
#elif defined(FAKE_LOAD_THROWS)
    (void)path;
    (void)record;
    throw "the test loader refuses";
#elif defined(FAKE_LOAD_HUGE)
    // A record claiming far more pixels than any machine could edit, over a
    // few rows of real memory: the editor must refuse it before touching
    // (or copying) the rows.
    (void)path;
    // Static, so the pointer stays valid after the return. One claimed row is 200000 * 3 + 5 =
    // 600005 bytes, so the 4096 bytes end inside the first row.
    static std::uint8_t rows[4096];
    record->width = kHugeSide;
    record->height = kHugeSide;
    record->rowBytes = kHugeSide * 3 + kRowPadding;
    record->bits = 8;
    record->rgb8 = rows;
    return 0;
#else
    TestImageFile image;
    if (!decodeTestImage(readFile(path), image)) return 1;
    const int sampleBytes = image.bits / 8;
    // For a row of 4 pixels at 16 bits this is 4 * 3 * 2 = 24 bytes, and the padded stride becomes
    // 29.
    const std::size_t packed = static_cast<std::size_t>(image.width) * 3 * sampleBytes;
    const std::size_t rowBytes = packed + kRowPadding;
    // Kept until the program ends, as the editor expects.
    auto* rows = static_cast<std::uint8_t*>(std::calloc(rowBytes * image.height + 8, 1));
    // Copied row by row because the file's rows are packed and the record's are not. The padding
    // keeps the zeros from calloc.
    for (int y = 0; y < image.height; ++y) std::memcpy(rows + y * rowBytes, &image.rows[y * packed], packed);
    record->rowBytes = static_cast<std::int32_t>(rowBytes);
    record->width = image.width;
    record->height = image.height;
    record->bits = image.bits;
    // Only the pointer that matches the depth is set; the other keeps what the caller put there.
    if (image.bits == 8)
        record->rgb8 = rows;
    else
        record->rgb16 = reinterpret_cast<std::uint16_t*>(rows);
    // Without a profile neither icc nor iccLen is written, so the caller has to pass a record in
    // which they are already cleared. Otherwise the profile is a heap block of its own, apart from
    // the rows.
    if (!image.icc.empty()) {
        record->icc = static_cast<std::uint8_t*>(std::malloc(image.icc.size()));
        std::memcpy(record->icc, image.icc.data(), image.icc.size());
        record->iccLen = static_cast<std::int32_t>(image.icc.size());
    }
    return 0;
#endif
}

#ifndef FAKE_WITHOUT_SAVE
// The reverse of the loader: packs the rows, encodes the image and writes the file. Returns 0 on
// success and 1 on failure.
QV_EXPORT int qvImageSave(const char* path, const ImageIOParams* record, int /*reserved*/) {
#if defined(FAKE_SAVE_THROWS)
    (void)path;
    (void)record;
    throw "the test saver refuses";
#elif defined(FAKE_SAVE_FAILS)
    (void)path;
    (void)record;
    return 1;
#else
    TestImageFile image;
    image.width = record->width;
    image.height = record->height;
    image.bits = record->bits;
    if (record->icc) image.icc.assign(record->icc, record->icc + record->iccLen);
    // rowBytes counts bytes at both depths, so the 16-bit rows are addressed through a byte
    // pointer too.
    const auto* rows = record->bits == 8 ? record->rgb8 : reinterpret_cast<const std::uint8_t*>(record->rgb16);
    const std::size_t packed = static_cast<std::size_t>(image.width) * 3 * (image.bits / 8);
    for (int y = 0; y < image.height; ++y) {
        // Steps by the record's stride but appends only the packed part, which drops any padding.
        const std::uint8_t* row = rows + static_cast<std::size_t>(y) * record->rowBytes;
        image.rows.insert(image.rows.end(), row, row + packed);
    }
    const std::vector<std::uint8_t> bytes = encodeTestImage(image);
    // An existing file is replaced. If the file cannot be opened the stream is already in its
    // failed state, the write does nothing and the result is 1.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
#endif
}
#endif
