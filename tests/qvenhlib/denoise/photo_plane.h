// A luminance plane of one of the photographs of Debian's python3-skimage
// package, for tests that need natural image content.
#pragma once

#include <memory>
#include <string>

#include "qvutils/img.h"

namespace denoise_test {

// The top-left width x height part of the photograph's luminance
// (0.299 R + 0.587 G + 0.114 B, scaled to 0..1), or null when the package
// or the file is absent.
std::unique_ptr<qv::GIMG<float>> photoLuminance(const std::string& name, int width, int height);

}  // namespace denoise_test
