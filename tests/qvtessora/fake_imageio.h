// A stand-in for the image input/output library, built under its base name
// in folders of its own. It reads and writes a plain test format instead of
// real image files:
//
//   "TFI1", then int32 width, height, bits (8 or 16) and profile length,
//   the profile bytes, then the rows, packed (3 samples a pixel).
//
// The loader hands out rows with a padded stride. Variants, chosen when the
// library is built: the loader fails (FAKE_LOAD_FAILS), throws
// (FAKE_LOAD_THROWS) or claims an 8-bit image of kHugeSide x kHugeSide
// pixels whatever the file holds (FAKE_LOAD_HUGE), the saver throws
// (FAKE_SAVE_THROWS) or fails (FAKE_SAVE_FAILS), or the saver is missing
// (FAKE_WITHOUT_SAVE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kHugeSide = 200000;

struct TestImageFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bits = 8;
    std::vector<std::uint8_t> icc;
    std::vector<std::uint8_t> rows;  // packed
};

// The file's bytes for an image, and back (false for anything else).
std::vector<std::uint8_t> encodeTestImage(const TestImageFile& image);
bool decodeTestImage(const std::vector<std::uint8_t>& bytes, TestImageFile& image);
