// Hostile calls of the engine's library entries: planes without pixels (a
// released image), planes whose rows lie closer than a row, values beyond
// the finite range. Every image and array a call receives is registered in
// an Arena, which remembers its bytes; a refused call must leave them all.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvutils/img.h"

namespace hostile {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The values every float parameter is tried with.
inline const float kNonFinite[] = {kNaN, kInf, -kInf};

// One- and three-channel images are the engine's GIMG and IMG3.
template <class T, int N>
using ImageOf = std::conditional_t<N == 1, qv::GIMG<T>, std::conditional_t<N == 3, qv::IMG3<T>, qv::IMG<T, N>>>;

class Arena {
public:
    // An owned image of w x h filled with a pattern of values in [0, 1)
    // (integer samples: a pattern over their range).
    template <class T, int N = 1>
    ImageOf<T, N>* image(int w, int h) {
        auto img = std::make_shared<ImageOf<T, N>>(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * N; ++x) img->row(y)[x] = patternValue<T>(x * 7 + y * 13);
        held_.push_back(img);
        watch(img.get());
        return img.get();
    }
    // An image object of w x h whose pixels are gone.
    template <class T, int N = 1>
    ImageOf<T, N>* released(int w, int h) {
        auto img = std::make_shared<ImageOf<T, N>>(w, h);
        img->release();
        held_.push_back(img);
        return img.get();
    }

    // An image of w x h over a caller's buffer whose rows lie one pixel
    // closer than a row.
    template <class T, int N = 1>
    ImageOf<T, N>* shortRows(int w, int h) {
        const int step = (w - 1) * N * static_cast<int>(sizeof(T));
        const std::size_t length = static_cast<std::size_t>(step) * h + w * N * sizeof(T);
        auto bytes = std::make_shared<std::vector<unsigned char>>(length, 0x5A);
        auto img = std::make_shared<ImageOf<T, N>>(w, h, reinterpret_cast<T*>(bytes->data()), step);
        held_.push_back(bytes);
        held_.push_back(img);
        watchBytes(bytes->data(), bytes->size());
        return img.get();
    }

    // An image of w x h that is not usable, either way.
    enum class Spoilt { Released, ShortRows };
    template <class T, int N = 1>
    ImageOf<T, N>* spoilt(Spoilt how, int w, int h) {
        return how == Spoilt::Released ? released<T, N>(w, h) : shortRows<T, N>(w, h);
    }

    // Any memory a refused call must leave as it is.
    void watchBytes(const void* p, std::size_t n) {
        ranges_.push_back({static_cast<const unsigned char*>(p), n});
    }

    std::vector<std::vector<unsigned char>> snapshot() const {
        std::vector<std::vector<unsigned char>> out;
        for (const auto& r : ranges_) out.emplace_back(r.first, r.first + r.second);
        for (const auto& read : readers_) out.push_back(read());
        return out;
    }

    // Keeps any object alive for the case.
    template <class T>
    T* keep(std::shared_ptr<T> p) {
        held_.push_back(p);
        return p.get();
    }

    // Any image made elsewhere (a transform's band, an object's work
    // image): its whole pixels, from its first row, are remembered.
    template <class T, int N>
    void watch(const qv::IMG<T, N>* img) {
        readers_.push_back([img] {
            std::vector<unsigned char> bytes;
            for (int y = 0; y < img->height; ++y) {
                const auto* row = reinterpret_cast<const unsigned char*>(prim::rowAt(img->base, img->step, y));
                bytes.insert(bytes.end(), row, row + img->width * qv::IMG<T, N>::pixelBytes);
            }
            return bytes;
        });
    }

private:
    template <class T>
    static T patternValue(int k) {
        if constexpr (std::is_floating_point_v<T>) return static_cast<T>((k % 97) / 97.0);
        else return static_cast<T>(k * 2654435761u >> 8);
    }

    std::vector<std::shared_ptr<void>> held_;
    std::vector<std::pair<const unsigned char*, std::size_t>> ranges_;
    std::vector<std::function<std::vector<unsigned char>()>> readers_;
};

inline const Arena::Spoilt kSpoilt[] = {Arena::Spoilt::Released, Arena::Spoilt::ShortRows};
inline std::string describe(Arena::Spoilt how) {
    return how == Arena::Spoilt::Released ? "without pixels" : "with rows closer than a row";
}

// One hostile call: `prepare` makes its inputs in the arena and returns
// the call itself, which gives the entry's result (entries without one give
// 0). Exceptions come back as the integer code they carry.
struct Call {
    std::string what;
    int expected;
    std::function<std::function<int()>(Arena&)> prepare;
};

// Every call gives its expected result and leaves what it was handed.
inline void expectRefusedUntouched(const std::vector<Call>& calls) {
    for (const Call& c : calls) {
        Arena arena;
        const std::function<int()> call = c.prepare(arena);
        const auto before = arena.snapshot();
        int result = 0;
        try {
            result = call();
        } catch (int code) {
            result = code;
        }
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_TRUE(arena.snapshot() == before) << c.what << ": what the call was handed changed";
    }
}

}  // namespace hostile
