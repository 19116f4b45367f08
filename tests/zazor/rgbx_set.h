// RGBx images with a padded row step, as the deinterlace-and-zoom pipeline
// takes and writes them: one image, and a set of eight frames of one size.
#pragma once

#include <cstddef>
#include <vector>

struct RgbxImage {
    int w, h, stride;
    std::vector<unsigned char> px;
    RgbxImage(int w_, int h_, unsigned char fill = 0)
        : w(w_), h(h_), stride(4 * w_ + 8), px(std::size_t(stride) * h_, fill) {}
    unsigned char* at(int x, int y) { return px.data() + std::size_t(y) * stride + 4 * x; }
};

struct RgbxSet {
    int w, h, stride;
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned char*> pointers;
    RgbxSet(int w_, int h_) : w(w_), h(h_), stride(4 * w_ + 8), frames(8) {
        for (auto& f : frames) f.assign(std::size_t(stride) * h, 0);
        bind();
    }
    // A copy points at its own frames.
    RgbxSet(const RgbxSet& other) : w(other.w), h(other.h), stride(other.stride), frames(other.frames) { bind(); }
    RgbxSet& operator=(const RgbxSet&) = delete;
    void bind() {
        pointers.clear();
        for (auto& f : frames) pointers.push_back(f.data());
    }
};
