// The exported Tessora effect as a caller sees it: the editor's default and
// full presets turned into engine arguments by the editor's own conversion,
// the tile pipeline behind the export, threads, and hostile arguments.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engineargs.h"
#include "misc/memory.h"
#include "prim/parallel.h"
#include "qvenhlib/tessoraprocess.h"
#include "qvenhlib/tessorarender.h"
#include "qvtessora.h"
#include "qvutils/hostlayout.h"
#include "qvutils/tiling.h"

namespace {

// A photograph-like host image: shading, a few sharp shapes, noise.
std::vector<std::uint8_t> photo(int w, int h, int rowBytes, int bits) {
    // The height is multiplied in size_t so that large images do not overflow int. Padding starts
    // at zero and is not written below.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                // The shading stays within 0.2 and 0.8. The factor k + 1 gives each channel its
                // own wavelength, so the picture is coloured and mixed-up channels would show.
                double v = 0.5 + 0.3 * std::sin(x * 0.013 * (k + 1)) * std::cos(y * 0.021);
                // Patches of 37 x 29 pixels, one in five along a row or column, get hard edges:
                // red and blue go up by 0.25 and green goes down.
                if ((x / 37 + y / 29) % 5 == 0) v += 0.25 * (k == 1 ? -1 : 1);
                // A fixed pattern of 0 to 22 / 400 = 0.055 stands in for noise, so every call with
                // the same size gives the same image.
                v += ((x * 131 + y * 71 + k * 17) % 23) / 400.0;
                // The sum can leave the range: 0.8 + 0.25 + 0.055 = 1.105 at the top, 0.2 - 0.25 =
                // -0.05 for green. Unclamped, the conversion to an unsigned sample would be
                // undefined or too large.
                v = std::min(1.0, std::max(0.0, v));
                std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * rowBytes;
                // Full scale is 255 for 8 bits and 32768, not 65535, for 16 bits. The row step
                // must be even for 16-bit images so that the samples stay aligned.
                if (bits == 8) row[3 * x + k] = static_cast<std::uint8_t>(v * 255.0);
                else reinterpret_cast<std::uint16_t*>(row)[3 * x + k] = static_cast<std::uint16_t>(v * 32768.0);
            }
    return bytes;
}

struct Counts {
    int progress = 0, allocs = 0;
};
int32_t countProgress(int32_t, int32_t, void* user) {
    // The counter arrives through the record's user pointer, so a test that installs this callback
    // must put a Counts there.
    ++static_cast<Counts*>(user)->progress;
    return 1;
}
void* countAlloc(uint64_t size, void* user) {
    ++static_cast<Counts*>(user)->allocs;
    return std::malloc(size);
}
void plainFree(void* block, void*) { std::free(block); }

// The one place where the tests spell out the argument order of the tiled entry. Fifteen of the
// arguments are neighbouring floats, so a swap would compile without complaint.
int32_t render(const QVPSImageIO& io, const TessoraArgs& a) {
    return qvTessoraRGB2(&io, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea, a.contrast,
                         a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength, a.invDetailsBoost,
                         a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea, a.edgeStrength,
                         a.reduceSmallSize, a.fattenEdge);
}

// The defaults change the picture by one step at most, so tests that need a visible effect start
// from this preset.
piParam fullPreset() {
    piParam p = kDefaultParams;
    p.tessoraSize = 0.5;
    p.featureBoost = 2.0;
    p.detailsStrength = 1.0;
    p.edgeStrength = 1.0;
    p.fattenEdge = 1.0;
    return p;
}

TEST(QvTessoraRGB2, DefaultParametersLeaveTheImageWithinOne) {
    // Three tiles across, with their cross-fades.
    const int w = 2600, h = 700;
    for (int bits : {8, 16}) {
        const int rowBytes = w * 3 * bits / 8 + 16;
        const std::vector<std::uint8_t> src = photo(w, h, rowBytes, bits);
        std::vector<std::uint8_t> dst(src.size(), 0);
        // The record's source pointer is not const, hence the cast. Layout 1 is 8-bit and layout 3
        // is 16-bit RGB.
        QVPSImageIO io{bits == 8 ? 1 : 3, const_cast<std::uint8_t*>(src.data()), rowBytes, dst.data(), rowBytes, w, h,
                       1, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(render(io, tessoraArguments(kDefaultParams, w)), 1);
        int worst = 0;
        // Reads 3 * w samples of each row and leaves the 16 bytes of padding out. The limit is one
        // step of the depth at hand, so it is far tighter for 16 bits than for 8.
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < 3 * w; ++i) {
                const std::size_t at = static_cast<std::size_t>(y) * rowBytes;
                const int a = bits == 8 ? src[at + i] : reinterpret_cast<const std::uint16_t*>(&src[at])[i];
                const int b = bits == 8 ? dst[at + i] : reinterpret_cast<const std::uint16_t*>(&dst[at])[i];
                worst = std::max(worst, std::abs(a - b));
            }
        EXPECT_LE(worst, 1) << bits << "-bit";
    }
}

TEST(QvTessoraRGB2, EqualsThePipelineOnTheSamePlanes) {
    // 200 x 150 is a single tile of 208 x 160 (the extra pixels repeat the
    // border); at scale 2 the arguments are reduced and the edge kind made
    // fine.
    const int w = 200, h = 150, rowBytes = 3 * w;
    const std::vector<std::uint8_t> src = photo(w, h, rowBytes, 8);
    for (int scale : {1, 2}) {
        piParam p = fullPreset();
        p.edgeType = 4;
        // The arguments are made for the width at full size, 400 at scale 2, and the export
        // reduces them itself. The expected side must do the same through argumentsAtScale below.
        const TessoraArgs args = tessoraArguments(p, w * scale);
        std::vector<std::uint8_t> dst(src.size(), 0);
        QVPSImageIO io{1, const_cast<std::uint8_t*>(src.data()), rowBytes, dst.data(), rowBytes, w, h, scale,
                       nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(render(io, args), 1);

        int blockW = 0, blockH = 0, step = 0;
        // The tile has to be as large as the one the export works on, because the repeated border
        // beyond the picture feeds the filters. The step is not used: a single tile has no
        // neighbour.
        qv::computeBlockSplit(w, 1280, 0.4f, &blockW, &step);
        qv::computeBlockSplit(h, 1280, 0.4f, &blockH, &step);
        std::unique_ptr<qv::GIMG<float>> planes[3];
        // Plain pointers for the calls below; the planes stay owned by the array above.
        qv::GIMG<float>* tile[3];
        for (int k = 0; k < 3; ++k) {
            planes[k] = std::make_unique<qv::GIMG<float>>(blockW, blockH);
            tile[k] = planes[k].get();
        }
        ASSERT_EQ(qv::psBlockToFloatP3(1, src.data(), rowBytes, w, h, 0, 0, tile), 1);
        // The engine has its own type of the same name, filled here field by field in order. A
        // field added or moved in either type has to be followed here.
        const qv::TessoraArgs a = qv::argumentsAtScale(
            qv::TessoraArgs{args.colorspace, args.edgeMode, args.reduceWeak, args.featureBoost, args.tessoraArea,
                            args.contrast, args.brightness, args.saturation, args.invSaturationBoost,
                            args.detailsStrength, args.invDetailsBoost, args.detailsArea, args.removeSmallArea,
                            args.removeWeak, args.edgeArea, args.edgeStrength, args.reduceSmallSize,
                            args.fattenEdge},
            scale);
        // A separate array is needed: a pointer to the derived plane converts to its base, but an
        // array of such pointers does not.
        qv::IMG<float, 1>* planesOfTile[3] = {tile[0], tile[1], tile[2]};
        qv::tessoraProcessTile(planesOfTile, a);
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The processing leaves its result in the same planes. They are scaled by 256,
                    // so a value of 1.0 comes to 256 and must saturate to 255.
                    const auto expected = prim::roundSaturate<std::uint8_t>(tile[k]->row(y)[x] * 256.0f);
                    // Differing samples are summed up, so a mismatch gives one figure instead of
                    // up to 90000 messages.
                    differing += dst[static_cast<std::size_t>(y) * rowBytes + 3 * x + k] != expected;
                }
        EXPECT_EQ(differing, 0) << "scale " << scale;
    }
}

TEST(QvTessoraRGB2, SameResultWithOneOrEightThreads) {
    const int w = 700, h = 520, rowBytes = 3 * w;
    const std::vector<std::uint8_t> src = photo(w, h, rowBytes, 8);
    const TessoraArgs args = tessoraArguments(fullPreset(), w);
    std::vector<std::uint8_t> out[2];
    for (int run = 0; run < 2; ++run) {
        // The count holds for one turn of the loop, so the first render has one thread and the
        // second eight.
        prim::ThreadCountScope scope(run == 0 ? 1 : 8);
        out[run].assign(src.size(), 0);
        QVPSImageIO io{1, const_cast<std::uint8_t*>(src.data()), rowBytes, out[run].data(), rowBytes, w, h, 1,
                       nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(render(io, args), 1);
    }
    EXPECT_EQ(out[0], out[1]);
    // Without this, a render that did nothing would pass the comparison above.
    EXPECT_NE(out[0], src) << "the preset changes the picture";
}

// Two bands of tiles (1920 x 960 gets tiles 1280 x 640): with the
// destination equal to the source the second band must still read the
// source rows that the first band has finished. The tone stage alone keeps
// it quick and changes every sample, so a row rendered twice shows.
TEST(QvTessoraRGB2, InPlaceGivesTheBytesOfASeparateDestination) {
    const int w = 1920, h = 960;
    piParam tone = kDefaultParams;
    tone.contrast = 1.8;
    tone.brightness = 0.15;
    tone.saturation = 1.6;
    const TessoraArgs args = tessoraArguments(tone, w);
    for (int bits : {8, 16}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit");
        // Ten more bytes per row make the step differ from the pixel width, and the even number
        // keeps 16-bit rows aligned.
        const int rowBytes = w * 3 * bits / 8 + 10;
        const std::vector<std::uint8_t> src = photo(w, h, rowBytes, bits);
        std::vector<std::uint8_t> apart(src.size(), 0), inPlace = src;
        QVPSImageIO io{bits == 8 ? 1 : 3, const_cast<std::uint8_t*>(src.data()), rowBytes, apart.data(), rowBytes,
                       w, h, 1, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(render(io, args), 1);
        // The same record is used again with both pointers on a copy of the source, so the
        // destination is the one thing that differs between the renders.
        io.src = io.dst = inPlace.data();
        ASSERT_EQ(render(io, args), 1);
        for (int y = 0; y < h; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * rowBytes;
            // A length in bytes despite its name: 1920 * 3 * 2 = 11520 for 16 bits, without the
            // padding. Comparing row by row lets a failure name the first row that is wrong.
            const std::size_t samples = static_cast<std::size_t>(w) * 3 * bits / 8;
            ASSERT_EQ(std::memcmp(&inPlace[at], &apart[at], samples), 0) << "row " << y;
        }
    }
}

// Light edges drawn over a brightened photograph reach past the host's
// full scale; neither export may hand the host such a sample.
TEST(QvTessoraExports, SixteenBitResultsStayWithinTheHostsFullScale) {
    const int w = 240, h = 180, rowBytes = 6 * w;
    piParam p = fullPreset();
    p.brightness = 0.9;
    p.contrast = 2.5;
    p.inverseEdgeColor = 1;
    const TessoraArgs a = tessoraArguments(p, w);
    const std::vector<std::uint8_t> src = photo(w, h, rowBytes, 16);
    auto highest = [&](const std::vector<std::uint8_t>& image) {
        const auto* samples = reinterpret_cast<const std::uint16_t*>(image.data());
        // The rows have no padding (6 * w bytes), so half the byte count is exactly the number of
        // samples.
        return *std::max_element(samples, samples + image.size() / 2);
    };

    std::vector<std::uint8_t> tiled(src.size(), 0);
    const QVPSImageIO io{3, const_cast<std::uint8_t*>(src.data()), rowBytes, tiled.data(), rowBytes, w, h, 1,
                         nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(render(io, a), 1);
    // Equality says two things: no sample lies above full scale, and at least one reaches it, so
    // the arguments do drive the result up to the limit.
    EXPECT_EQ(highest(tiled), 32768);

    std::vector<std::uint8_t> whole = src;
    // This entry takes the arguments in another order: the four nulls follow the eighth float, and
    // the three integers are spread among the rest. It also overwrites its input, which is why it
    // gets a copy.
    ASSERT_EQ(qvTessoraRGB(whole.data(), 3, rowBytes, w, h, 1, a.featureBoost, a.tessoraArea, a.contrast, a.brightness,
                           a.saturation, a.invSaturationBoost, a.detailsStrength, a.invDetailsBoost, nullptr, nullptr,
                           nullptr, nullptr, a.colorspace, a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeMode,
                           a.edgeArea, a.edgeStrength, a.reduceWeak, a.reduceSmallSize, a.fattenEdge),
              1);
    EXPECT_EQ(highest(whole), 32768);
}

TEST(QvTessoraRGB2, InvalidRecordsNeverCallBack) {
    const int w = 40, h = 30, rowBytes = 3 * w;
    std::vector<std::uint8_t> src = photo(w, h, rowBytes, 8), dst(src.size());
    Counts counts;
    const TessoraArgs args = tessoraArguments(kDefaultParams, w);
    for (int spoil = 0; spoil < 3; ++spoil) {
        // Built anew in each round, so each refusal has one cause. All three callbacks are set
        // here, as the test is about their not being reached.
        QVPSImageIO io{1, src.data(), rowBytes, dst.data(), rowBytes, w, h, 1, countAlloc, plainFree, countProgress,
                       &counts};
        if (spoil == 0) io.scale = 0;
        if (spoil == 1) io.srcRowBytes = 0;
        if (spoil == 2) io.dst = nullptr;
        EXPECT_EQ(render(io, args), -3) << spoil;
    }
    // Neither count can go below zero, so a sum of zero means both are zero.
    EXPECT_EQ(counts.progress + counts.allocs, 0);
    EXPECT_EQ(qvTessoraRGB2(nullptr, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0), -3);
}

// The destination inside a buffer with margins and padded rows, all holding
// a pattern that the call must leave as it is.
struct GuardedImage {
    static constexpr int kMargin = 256, kPad = 7;
    static constexpr std::uint8_t kPattern = 0xA5;
    // The order of these members matters: the buffer's size is computed from rowBytes, which must
    // be initialised before it. For 40 x 30 in 8 bits a row is 120 + 7 = 127 bytes and the buffer
    // 512 + 3810 = 4322.
    int w, h, bits, rowBytes;
    std::vector<std::uint8_t> buffer;
    GuardedImage(int w, int h, int bits)
        : w(w), h(h), bits(bits), rowBytes(3 * w * bits / 8 + kPad),
          buffer(2 * kMargin + static_cast<std::size_t>(rowBytes) * h, kPattern) {}
    std::uint8_t* first() { return buffer.data() + kMargin; }
    bool outsideUntouched() const {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Signed, because bytes in the front margin lie before the image: index 0 gives -256.
            const std::ptrdiff_t inside = static_cast<std::ptrdiff_t>(i) - kMargin;
            // A byte is a pixel when it lies within the rows and before the padding. With rows of
            // 127 bytes, offset 119 is the last pixel byte of the first row, 120 to 126 are
            // padding, and 127 starts the next row.
            const bool pixel = inside >= 0 && inside < static_cast<std::ptrdiff_t>(rowBytes) * h &&
                               inside % rowBytes < rowBytes - kPad;
            if (!pixel && buffer[i] != kPattern) return false;
        }
        return true;
    }
};

// Finite values however far out give a defined result; values beyond the
// finite range are refused (-3) with the destination as it was.
TEST(QvTessoraRGB2, HostileArgumentsGiveADefinedResultInsideTheDestination) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Not a number and the infinities are to be refused. The rest are finite and must render:
    // negative, close to the largest float either way, and 1e-42, which is below the normal range.
    const float floats[] = {nan, inf, -inf, -1.0f, -3e38f, 3e38f, 1e-42f};
    const int ints[] = {std::numeric_limits<int>::min(), -1001, -1, 8, 999, 1000, 2000,
                        std::numeric_limits<int>::max()};
    using A = TessoraArgs;
    // Pointers to members let one loop spoil each field in turn. A field added to the arguments is
    // not tested until it is listed here.
    float A::*const floatFields[] = {&A::featureBoost,    &A::tessoraArea,        &A::contrast,
                                     &A::brightness,      &A::saturation,         &A::invSaturationBoost,
                                     &A::detailsStrength, &A::invDetailsBoost,    &A::detailsArea,
                                     &A::removeSmallArea, &A::removeWeak,         &A::edgeArea,
                                     &A::edgeStrength,    &A::reduceSmallSize,    &A::fattenEdge};
    int A::*const intFields[] = {&A::colorspace, &A::edgeMode, &A::reduceWeak};

    const int w = 40, h = 30;
    const TessoraArgs base = tessoraArguments(fullPreset(), 400);
    // Renders the same input into two guarded buffers and compares them whole. Equal bytes show
    // that the result does not hang on leftover memory, which would be unlikely to match twice.
    auto check = [&](const TessoraArgs& a, int bits, int scale, const char* what, int expected = 1) {
        const int srcRowBytes = 3 * w * bits / 8;
        const std::vector<std::uint8_t> src = photo(w, h, srcRowBytes, bits);
        GuardedImage first(w, h, bits), second(w, h, bits);
        for (GuardedImage* g : {&first, &second}) {
            QVPSImageIO io{bits == 8 ? 1 : 3, const_cast<std::uint8_t*>(src.data()), srcRowBytes, g->first(),
                           g->rowBytes, w, h, scale, nullptr, nullptr, nullptr, nullptr};
            EXPECT_EQ(render(io, a), expected) << what;
        }
        EXPECT_TRUE(first.outsideUntouched()) << what;
        EXPECT_EQ(first.buffer, second.buffer) << what << ": the same result every time";
        if (expected != 1) {
            // A new guarded image holds nothing but the pattern, so equality means that no pixel
            // was written either, which the check of the margins cannot tell.
            EXPECT_EQ(first.buffer, GuardedImage(w, h, bits).buffer) << what << ": refused, nothing written";
        }
    };
    for (std::size_t f = 0; f < std::size(floatFields); ++f)
        for (float v : floats) {
            TessoraArgs a = base;
            a.*floatFields[f] = v;
            // The text is a temporary that lives until the call ends, long enough for the messages
            // inside check. The finite test picks the result: 3e38 is still a float and must give
            // 1, while infinity must give -3.
            check(a, 8, 1, ("float argument " + std::to_string(f) + " = " + std::to_string(v)).c_str(),
                  std::isfinite(v) ? 1 : -3);
        }
    for (std::size_t f = 0; f < std::size(intFields); ++f)
        for (int v : ints) {
            TessoraArgs a = base;
            a.*intFields[f] = v;
            // Integers have no value that is refused, so the default expectation of 1 stands.
            // Scale 2 sends them through the reduction of the arguments as well.
            check(a, 8, 2, ("integer argument " + std::to_string(f) + " = " + std::to_string(v)).c_str());
        }
    TessoraArgs allNaN = base;
    for (float A::*field : floatFields) allNaN.*field = nan;
    check(allNaN, 16, 1, "every float NaN, 16-bit", -3);
    TessoraArgs allHuge = base;
    for (float A::*field : floatFields) allHuge.*field = 3e38f;
    // The largest scale is still a legal one, so together with floats near the limit it must
    // render and not be refused.
    check(allHuge, 16, std::numeric_limits<int>::max(), "every float huge, largest scale");
}

// The editor's preview and its preset thumbnails render at the same time on
// two threads, each on a team of its own: each render gives the bytes it
// gives alone.
TEST(QvTessoraRGB2, TwoRendersAtOnceGiveTheirOwnResults) {
    struct Render {
        int w, h, bits;
        std::vector<std::uint8_t> src, alone, together;
        // The record points into this object and dst, so both must stay in place, at their size,
        // until the render is over.
        QVPSImageIO io(std::vector<std::uint8_t>& dst) {
            const int rowBytes = w * 3 * bits / 8;
            return {bits == 8 ? 1 : 3, src.data(), rowBytes, dst.data(), rowBytes, w, h, 1,
                    nullptr, nullptr, nullptr, nullptr};
        }
    };
    // Different sizes and depths, so anything the two renders shared by mistake would hardly leave
    // both results intact.
    Render renders[2] = {{330, 250, 8, {}, {}, {}}, {250, 190, 16, {}, {}, {}}};
    for (Render& r : renders) {
        r.src = photo(r.w, r.h, r.w * 3 * r.bits / 8, r.bits);
        r.alone.assign(r.src.size(), 0);
        // Sized before the second thread starts, so no vector is resized while the renders run.
        // The results rendered alone are also finished by then.
        r.together.assign(r.src.size(), 0);
        ASSERT_EQ(render(r.io(r.alone), tessoraArguments(fullPreset(), r.w)), 1);
    }
    int results[2] = {0, 0};
    auto again = [&](int i) {
        // Each call touches only its own index, so the two threads need no lock. The codes are
        // stored and checked after the join.
        results[i] = render(renders[i].io(renders[i].together), tessoraArguments(fullPreset(), renders[i].w));
    };
    std::thread other(again, 1);
    again(0);
    other.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i], 1) << i;
        EXPECT_EQ(renders[i].together, renders[i].alone) << i;
    }
}

// Whether a sanitizer adds its own memory to every allocation.
constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GCC announces its address and thread sanitizers by macros, while Clang answers through
    // __has_feature, the one place where the memory sanitizer is asked about. That question has
    // its own nested condition because a compiler without __has_feature could not parse it.
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Kilobytes of one line of /proc/self/status ("VmHWM:", "VmRSS:").
long statusKilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    // A search limited to position 0 tests whether the line begins with the key. The number
    // conversion skips the blanks after it and stops at the unit, so "VmHWM:   5120 kB" gives
    // 5120.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    // -1 when no line has the key, which no real figure can be.
    return -1;
}

// The editor admits an image only when the memory available holds what
// rendering it takes (misc/memory.h). The rendering's peak resident memory
// stays within that figure: for a single tile, and for several of the
// largest kind; on noise, where the area filters touch the most of their
// memory, with more threads than stages.
TEST(QvTessoraRGB2, TakesNoMoreMemoryThanTheEditorAllowsForIt) {
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers' own memory is counted too";
    struct Case {
        int w, h, bits;
    };
    prim::ThreadCountScope sixteen(16);
    for (const Case c : {Case{900, 640, 16}, Case{2000, 1500, 8}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.bits << "-bit");
        const int rowBytes = c.w * 3 * c.bits / 8;
        // The destination is filled with ones and the source with noise before measuring, so their
        // pages already count as resident. What is measured later is what the rendering itself
        // adds.
        std::vector<std::uint8_t> src(static_cast<std::size_t>(rowBytes) * c.h), dst(src.size(), 1);
        std::mt19937 random(5);
        for (std::uint8_t& b : src) b = static_cast<std::uint8_t>(random());
        // Samples are little-endian, so the odd bytes are the high ones; clearing the top bit
        // limits a sample to 0x7fff = 32767.
        if (c.bits == 16)  // keep samples on the host's 0..32768 scale
            for (std::size_t i = 1; i < src.size(); i += 2) src[i] &= 0x7f;
        const QVPSImageIO io{c.bits == 8 ? 1 : 3, src.data(), rowBytes, dst.data(), rowBytes, c.w, c.h, 1,
                             nullptr, nullptr, nullptr, nullptr};
        const TessoraArgs args = tessoraArguments(fullPreset(), std::max(c.w, c.h));
        // The peak starts again from what the process holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // The stream above is a temporary, closed at the end of its statement, so the reset has
        // reached the system before the peak is read here.
        const long before = statusKilobytes("VmHWM:");
        ASSERT_EQ(render(io, args), 1);
        // The system reports kilobytes. The difference is widened to 64 bits before the
        // multiplication, since 2097152 kB already makes 2 GiB, more than a 32-bit int holds.
        const std::int64_t taken = std::int64_t{statusKilobytes("VmHWM:") - before} * 1024;
        EXPECT_LE(taken, qvmisc::effectWorkingBytes(c.w, c.h, c.bits));
    }
}

TEST(QvTessoraRGB, ExportedInPlaceEntryRendersAndRefuses) {
    const int w = 120, h = 90, rowBytes = 3 * w;
    std::vector<std::uint8_t> data = photo(w, h, rowBytes, 8);
    const std::vector<std::uint8_t> before = data;
    const TessoraArgs a = tessoraArguments(fullPreset(), w);
    // Works on the shared image, and a successful call overwrites it. The refusals therefore come
    // first, and the rendering last.
    auto call = [&](int type, int scale) {
        return qvTessoraRGB(data.data(), type, rowBytes, w, h, scale, a.featureBoost, a.tessoraArea, a.contrast,
                            a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength, a.invDetailsBoost,
                            nullptr, nullptr, nullptr, nullptr, a.colorspace, a.detailsArea, a.removeSmallArea,
                            a.removeWeak, a.edgeMode, a.edgeArea, a.edgeStrength, a.reduceWeak, a.reduceSmallSize,
                            a.fattenEdge);
    };
    // A layout this entry does not render has a code of its own, -2, apart from the -3 for a bad
    // scale.
    EXPECT_EQ(call(7, 1), -2);
    EXPECT_EQ(data, before);
    EXPECT_EQ(call(1, 0), -3);
    EXPECT_EQ(call(1, 1), 1);
    // The image still equals the copy if the refusals kept their hands off it, so a difference
    // here comes from the last call.
    EXPECT_NE(data, before);
}

}  // namespace
