// Image files of the stand-in host, read and written through the image
// library: one host document (rows, bit depth, profile) a file.
#pragma once

#include <optional>
#include <string>

#include "standin/filterhost.h"

namespace standin {

// The document in the file at path; none, with the library's sentence in
// *error when one is given, when it cannot be read.
std::optional<HostImage> loadImageFile(const std::string& path, char** argv = nullptr, std::string* error = nullptr);

// Writes the document to path through the library (a temporary renamed over
// the target); false, with the sentence in *error, when it cannot.
bool saveImageFile(const std::string& path, HostImage& image, std::string* error = nullptr);

}  // namespace standin
