// An interleaved RGB host image (layout 1 or 3) with padded rows, for the
// tiler tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A small reproducible noise source (xorshift).
struct Noise {
    std::uint32_t state;
    explicit Noise(unsigned seed) : state(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

struct Host {
    int code, w, h, rowBytes;
    std::uint8_t* first;
    std::vector<std::uint8_t> bytes;
    Host(int code, int w, int h)
        : code(code), w(w), h(h), rowBytes(w * 3 * sampleBytes() + 10),
          bytes(static_cast<std::size_t>(rowBytes) * h, 0xA5) {
        first = bytes.data();
    }
    int sampleBytes() const { return code == 3 ? 2 : 1; }
    unsigned sample(int x, int y, int k) const {
        const std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * rowBytes;
        return sampleBytes() == 2 ? reinterpret_cast<const std::uint16_t*>(row)[3 * x + k] : row[3 * x + k];
    }
    void setSample(int x, int y, int k, unsigned v) {
        std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * rowBytes;
        if (sampleBytes() == 2) reinterpret_cast<std::uint16_t*>(row)[3 * x + k] = static_cast<std::uint16_t>(v);
        else row[3 * x + k] = static_cast<std::uint8_t>(v);
    }
    // Noise in every sample; 16-bit samples up to highest16 (by default
    // beyond the host's full scale too).
    void randomise(unsigned seed, unsigned highest16 = 65535) {
        Noise noise(seed);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * rowBytes;
            for (int i = 0; i < w * 3 * sampleBytes(); ++i) row[i] = static_cast<std::uint8_t>(noise.next() >> 24);
            if (sampleBytes() == 2 && highest16 < 65535)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) setSample(x, y, k, sample(x, y, k) % (highest16 + 1));
        }
    }
};
