// A short digest of bytes, for telling results of different processes
// apart in text output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// FNV-1a over the bytes, as 16 hexadecimal digits.
inline std::string byteDigest(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}
