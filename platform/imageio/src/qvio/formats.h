// One reader and one writer per file format. Readers refuse what they could
// not write back unchanged; writers write into a ReplacementFile, which the
// caller commits.
#pragma once

#include <string>

#include "qvio/image.h"
#include "qvio/replacement.h"

namespace qvio {

Image loadTiff(const std::string& path, const Limits& limits);
Image loadPng(const std::string& path, const Limits& limits);
Image loadJpeg(const std::string& path, const Limits& limits);

void saveTiff(ReplacementFile& file, const ImageView& view);
void savePng(ReplacementFile& file, const ImageView& view);
void saveJpeg(ReplacementFile& file, const ImageView& view);

// Quality of the JPEG files written, 0..100.
constexpr int kJpegQuality = 95;

}  // namespace qvio
