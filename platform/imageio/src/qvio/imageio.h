// Loading and saving whole images, whatever the format.
#pragma once

#include <optional>
#include <string>

#include "qvio/image.h"

namespace qvio {

// Reads a TIFF, PNG or JPEG file (recognised by its first bytes). Throws
// Error with a sentence for the user on any failure or refusal.
Image loadImage(const std::string& path, const Limits& limits = {});

// Replaces (or creates) the file at path with the view's pixels and profile,
// in the format the existing file holds, else the one its name gives.
// Throws Error; the old file is then untouched.
void saveImage(const std::string& path, const ImageView& view);

// The format of a file's first bytes, or none.
std::optional<Format> formatOfContent(const std::string& path);
// The format a file name's ending names, or none.
std::optional<Format> formatOfName(const std::string& path);

}  // namespace qvio
