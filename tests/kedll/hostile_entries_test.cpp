// Every exported entry of the engine against hostile calls: missing
// records and pixels, row steps shorter than a row, rows beyond 32-bit byte
// counts, values beyond the finite range. Each is refused with the entry's
// failure result, and every byte a caller handed over stays as it was.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "qvtessora.h"

namespace {

// Builds a table of calls with something wrong in each, then runs every one on freshly built
// buffers and compares the result and the memory with what they should be. The helpers start from
// arguments that fit together, so that a case spoils one thing and a refusal can be put down to
// it. Calls are stored as functions taking the buffers, because the table is built before any
// buffers exist. Progress calls go to a global counter that the test sets back to zero before each
// call; a refused call must leave it there.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kW = 16, kH = 8;
constexpr std::uint8_t kSentinel = 0xA5;

// The caller's memory of one call: a host image (RGB, 8-bit, a padded row),
// a 16-bit plane, a destination for display pixels and an 8-bit plane, all
// but the host image holding the sentinel.
// A profile on both sides makes the colour stage run whenever the
// conversion before it lets it.
std::vector<std::uint8_t> srgbProfile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    // The profile is saved twice: with a null buffer the library reports the size in n, and the
    // second call fills a vector of that size.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// One set is built per call. The constructor uses no random or outside input for the pixels, so
// two sets built apart hold the same pixels, which is what lets the test compare a used set with
// an untouched one.
struct Buffers {
    // Row steps in bytes, each a little more than the pixels need: 3 * 16 + 5 = 53 for the host,
    // 72 for display, 36 for 16-bit samples, 19 for bytes. The slack means a stray write into the
    // padding shows up in the comparison.
    static constexpr int kHostRow = 3 * kW + 5, kDisplayRow = 4 * kW + 8, kWideRow = 2 * kW + 4, kByteRow = kW + 3;
    std::vector<std::uint8_t> host = std::vector<std::uint8_t>(kHostRow * kH);
    std::vector<std::uint8_t> display = std::vector<std::uint8_t>(kDisplayRow * kH, kSentinel);
    // kWideRow counts bytes while the vector counts samples, hence the halving: 36 / 2 * 8 = 144
    // samples. 0xA5A5 is the sentinel in both bytes.
    std::vector<std::uint16_t> wide = std::vector<std::uint16_t>(kWideRow / 2 * kH, 0xA5A5);
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kByteRow * kH, kSentinel);
    std::vector<std::uint8_t> profile = srgbProfile();
    // The record points into this object's profile vector, so it must not outlive the Buffers it
    // came from.
    QvIccProfiles profiles() const {
        const auto n = static_cast<int32_t>(profile.size());
        return {profile.data(), n, profile.data(), n};
    }
    Buffers() {
        // 29 is odd, so the bytes run through all 256 values before repeating: 3, 32, 61 and so
        // on. A shifted or partly rewritten image therefore differs from the original.
        for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint8_t>(i * 29 + 3);
    }
};

// The effect's fifteen floats, in the order of the processing entry.
struct EffectFloats {
    // All finite, so a call using them unchanged is refused for its other fault and not for a
    // float. The two helpers below hand out the same indices, though the entries take them in
    // different places.
    float v[15] = {0.3f, 400.0f, 0.1f, 0.0f, 0.2f, 1.0f, 0.5f, 1.0f, 900.0f, 40.0f, 0.05f, 300.0f, 0.5f, 20.0f, 1.0f};
};

int progressCalls = 0;
int32_t countProgress(int32_t, int32_t, void*) {
    ++progressCalls;
    return 1;
}

// Calls the tiled entry with the caller's steps and scale; the flags replace one pixel pointer by
// null. The callback sits in the record, so a progress call made before the refusal would be
// counted.
int tiled(Buffers& b, int srcRowBytes, int dstRowBytes, int scale, const EffectFloats& f, bool noSource = false,
          bool noDestination = false) {
    std::uint8_t* src = noSource ? nullptr : b.host.data();
    std::uint8_t* dst = noDestination ? nullptr : b.display.data();
    const QVPSImageIO io{1, src, srcRowBytes, dst, dstRowBytes, kW, kH, scale,
                         nullptr, nullptr, countProgress, nullptr};
    const float* v = f.v;
    return qvTessoraRGB2(&io, 0, 0, 0, 10, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                         v[12], v[13], v[14]);
}

// The pixel pointer is passed apart from the buffers so that a case can give null or another
// plane. From v[8] on, the integers stand between the floats here, whereas the tiled entry takes
// them all in front.
int inPlace(Buffers& b, std::uint8_t* data, int rowBytes, const EffectFloats& f) {
    const float* v = f.v;
    return qvTessoraRGB(data, 1, rowBytes, kW, kH, 1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], nullptr,
                        nullptr, countProgress, &b, 0, v[8], v[9], v[10], 0, v[11], v[12], 10, v[13], v[14]);
}

// The record borrows the host pixels of b. Callers change a field of the returned copy to spoil
// it, which leaves the buffers alone.
QVPSImage hostRecord(Buffers& b, int rowBytes = Buffers::kHostRow) { return {1, b.host.data(), rowBytes, kW, kH, 1}; }

struct HostileCall {
    std::string what;
    int expected;
    // Runs later, after the function that built it has returned, so the lambdas stored here
    // capture their values by copy and receive the buffers as an argument.
    std::function<int(Buffers&)> call;
};

std::vector<HostileCall> hostileCalls() {
    std::vector<HostileCall> calls;
    const EffectFloats fine;
    // The processing entries: -3 before any callback or pixel.
    const int row = Buffers::kHostRow, out = Buffers::kDisplayRow;
    calls.push_back({"qvTessoraRGB2 without a record", -3, [](Buffers&) {
                         return qvTessoraRGB2(nullptr, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
                     }});
    calls.push_back({"qvTessoraRGB2 without source pixels", -3,
                     [=](Buffers& b) { return tiled(b, row, out, 1, fine, true); }});
    calls.push_back({"qvTessoraRGB2 without destination pixels", -3,
                     [=](Buffers& b) { return tiled(b, row, out, 1, fine, false, true); }});
    // A row of 16 RGB pixels takes 48 bytes; 47 is the longest step that is still too short.
    calls.push_back({"qvTessoraRGB2, source rows short", -3,
                     [=](Buffers& b) { return tiled(b, 3 * kW - 1, out, 1, fine); }});
    calls.push_back({"qvTessoraRGB2, destination rows short", -3,
                     [=](Buffers& b) { return tiled(b, row, 3 * kW - 1, 1, fine); }});
    calls.push_back({"qvTessoraRGB2, scale 0", -3, [=](Buffers& b) { return tiled(b, row, out, 0, fine); }});
    calls.push_back({"qvTessoraRGB without pixels", -3, [=](Buffers& b) { return inPlace(b, nullptr, row, fine); }});
    // The bytes plane holds 152 bytes, less than the 47 * 8 = 376 this call describes, so the
    // refusal has to come before the pixels are touched.
    calls.push_back({"qvTessoraRGB, rows short", -3,
                     [=](Buffers& b) { return inPlace(b, b.bytes.data(), 3 * kW - 1, fine); }});
    for (int i = 0; i < 15; ++i)
        for (float bad : {kNaN, kInf, -kInf}) {
            // A new set for each turn, so exactly one float is bad. Fifteen places, three values
            // and two entries make 90 calls.
            EffectFloats f;
            f.v[i] = bad;
            const std::string value = " float " + std::to_string(i) + " = " + std::to_string(bad);
            calls.push_back({"qvTessoraRGB2," + value, -3, [=](Buffers& b) { return tiled(b, row, out, 1, f); }});
            calls.push_back({"qvTessoraRGB," + value, -3,
                             [=](Buffers& b) { return inPlace(b, b.host.data(), Buffers::kHostRow, f); }});
        }

    // The preview conversions: -3, nothing written, for either factor.
    for (float scale : {1.0f, 1.5f}) {
        const std::string at = " at " + std::to_string(scale);
        using Convert = std::function<int(Buffers&, const QVPSImage*, std::uint8_t*, int, int, int)>;
        // Both conversions are brought to one signature so that the same six faults can be tried
        // on each. The profile variant builds its record inside the lambda, where it lives until
        // the call returns.
        const std::pair<const char*, Convert> converters[] = {
            {"PSImage2QImage",
             [=](Buffers&, const QVPSImage* image, std::uint8_t* dst, int step, int w, int h) {
                 return PSImage2QImage(image, dst, step, w, h, scale);
             }},
            {"PSImageICC2QImage",
             [=](Buffers& b, const QVPSImage* image, std::uint8_t* dst, int step, int w, int h) {
                 const QvIccProfiles profiles = b.profiles();
                 return PSImageICC2QImage(&profiles, image, dst, step, w, h, scale);
             }}};
        for (const auto& [name, convert] : converters) {
            const std::string n = name;
            calls.push_back({n + " without an image record" + at, -3,
                             [=](Buffers& b) { return convert(b, nullptr, b.display.data(), out, kW, kH); }});
            calls.push_back({n + " without host pixels" + at, -3, [=](Buffers& b) {
                                 QVPSImage image = hostRecord(b);
                                 image.data = nullptr;
                                 return convert(b, &image, b.display.data(), out, kW, kH);
                             }});
            // 3 * 16 - 3 = 45 bytes, one whole pixel less than the row needs.
            calls.push_back({n + ", host rows short" + at, -3, [=](Buffers& b) {
                                 const QVPSImage image = hostRecord(b, 3 * kW - 3);
                                 return convert(b, &image, b.display.data(), out, kW, kH);
                             }});
            calls.push_back({n + ", host rows beyond 32 bits" + at, -3, [=](Buffers& b) {
                                 QVPSImage image = hostRecord(b);
                                 // The row would need 1073741823 * 3 = 3221225469 bytes, more than
                                 // INT_MAX. Wrapped to 32 bits that is negative, and the step of
                                 // 53 would pass a plain comparison, so the check has to be made
                                 // in a wider type.
                                 image.width = INT_MAX / 2;
                                 image.height = 1;
                                 return convert(b, &image, b.display.data(), out, kW, 1);
                             }});
            calls.push_back({n + " without a destination" + at, -3, [=](Buffers& b) {
                                 const QVPSImage image = hostRecord(b);
                                 return convert(b, &image, nullptr, out, kW, kH);
                             }});
            // Display pixels take four bytes each: 60 is given where 64 are needed.
            calls.push_back({n + ", destination rows short" + at, -3, [=](Buffers& b) {
                                 const QVPSImage image = hostRecord(b);
                                 return convert(b, &image, b.display.data(), 4 * kW - 4, kW, kH);
                             }});
        }
    }
    // Nothing to convert, but the colour stage would cover the destination.
    for (const auto& [what, step, w] : {std::tuple{"no destination", out, kW}, std::tuple{"rows short", 4 * kW - 4, kW},
                                        std::tuple{"rows beyond 32 bits", INT_MAX, INT_MAX / 4 + 1}})
        calls.push_back({std::string("PSImageICC2QImage, an empty image into ") + what, -3, [=](Buffers& b) {
                             const QvIccProfiles profiles = b.profiles();
                             // Width and height are 0, so the host side has nothing to object to,
                             // and the refusal must come from checking the destination. In the
                             // last case the row needs 536870912 * 4 = 2147483648 bytes, one more
                             // than the step of INT_MAX.
                             const QVPSImage empty{1, b.host.data(), row, 0, 0, 1};
                             // Compared as a string because what is a plain character pointer, and
                             // two equal literals need not share an address.
                             std::uint8_t* dst = std::string(what) == "no destination" ? nullptr : b.display.data();
                             return PSImageICC2QImage(&profiles, &empty, dst, step, w, kH, 1.0f);
                         }});

    // Auto-level, in place on the host-sized 8-bit buffer: 0.
    const int bytesRow = Buffers::kByteRow;
    calls.push_back({"qvPreviewAutoLevel without pixels", 0,
                     [](Buffers&) { return qvPreviewAutoLevel(nullptr, 3 * kW, kW, kH, 200.0f); }});
    calls.push_back({"qvPreviewAutoLevel, rows short", 0,
                     [](Buffers& b) {
                         // The plane's rows are 19 bytes long, so the width is cut to 16 / 3 = 5
                         // RGB pixels. They need 15 bytes and the step says 14.
                         return qvPreviewAutoLevel(b.bytes.data(), kW / 3 * 3 - 1, kW / 3, kH, 200.0f);
                     }});
    for (float bad : {kNaN, kInf, -kInf})
        calls.push_back({"qvPreviewAutoLevel, target " + std::to_string(bad), 0, [=](Buffers& b) {
                             // Pixels, step and size all fit here, which leaves the target as the
                             // one reason to refuse.
                             return qvPreviewAutoLevel(b.bytes.data(), bytesRow, kW / 3, kH, bad);
                         }});
    // The faults are tried with each mode from 0 to 4, since a check made in one mode's branch
    // would not cover the others. Mode 5 is left out: library_test.cpp gets 0 for it even with
    // good pixels, so it would prove nothing.
    for (int mode = 0; mode <= 4; ++mode) {
        const std::string m = " mode " + std::to_string(mode);
        calls.push_back({"qvRGB2YCbCrAutoLevel without pixels" + m, 0,
                         [=](Buffers&) { return qvRGB2YCbCrAutoLevel(nullptr, 3 * kW, kW, kH, mode, 200); }});
        calls.push_back({"qvRGB2YCbCrAutoLevel, rows short" + m, 0, [=](Buffers& b) {
                             return qvRGB2YCbCrAutoLevel(b.bytes.data(), kW / 3 * 3 - 1, kW / 3, kH, mode, 200);
                         }});
    }

    // The plane conversions: 0.
    const int wideRow = Buffers::kWideRow;
    calls.push_back({"psC1U8toU15 without a source", 0,
                     [=](Buffers& b) { return psC1U8toU15(nullptr, kW, kW, kH, b.wide.data(), wideRow); }});
    calls.push_back({"psC1U8toU15 without a destination", 0,
                     [=](Buffers& b) { return psC1U8toU15(b.host.data(), kW, kW, kH, nullptr, wideRow); }});
    calls.push_back({"psC1U8toU15, source rows short", 0,
                     [=](Buffers& b) { return psC1U8toU15(b.host.data(), kW - 1, kW, kH, b.wide.data(), wideRow); }});
    // Steps are in bytes for 16-bit planes too: 16 samples need 32 and get 30.
    calls.push_back({"psC1U8toU15, destination rows short", 0,
                     [=](Buffers& b) { return psC1U8toU15(b.host.data(), kW, kW, kH, b.wide.data(), 2 * kW - 2); }});
    // 1073741824 samples of two bytes need 2147483648 bytes, one more than the largest step an int
    // can state. The source step is ample, so the destination alone is at fault.
    calls.push_back({"psC1U8toU15, a destination row beyond 32 bits", 0, [=](Buffers& b) {
                         return psC1U8toU15(b.host.data(), INT_MAX, INT_MAX / 2 + 1, 1, b.wide.data(), INT_MAX);
                     }});
    calls.push_back({"psC1U15toU8 without a source", 0,
                     [=](Buffers& b) { return psC1U15toU8(nullptr, wideRow, kW, kH, b.bytes.data(), bytesRow); }});
    calls.push_back({"psC1U15toU8 without a destination", 0, [=](Buffers& b) {
                         // The host bytes serve as 16-bit samples. At 32 bytes a row the 8 rows
                         // take 256 of the 424 bytes, so everything but the missing destination is
                         // in order.
                         return psC1U15toU8(reinterpret_cast<const std::uint16_t*>(b.host.data()), 2 * kW, kW, kH,
                                            nullptr, bytesRow);
                     }});
    calls.push_back({"psC1U15toU8, source rows short", 0, [=](Buffers& b) {
                         return psC1U15toU8(reinterpret_cast<const std::uint16_t*>(b.host.data()), 2 * kW - 2, kW,
                                            kH, b.bytes.data(), bytesRow);
                     }});
    calls.push_back({"psC1U15toU8, destination rows short", 0, [=](Buffers& b) {
                         return psC1U15toU8(reinterpret_cast<const std::uint16_t*>(b.host.data()), 2 * kW, kW, kH,
                                            b.bytes.data(), kW - 1);
                     }});
    // The mirror of the widening case: here the source row needs 2147483648 bytes, while INT_MAX
    // is plenty for the destination's single bytes.
    calls.push_back({"psC1U15toU8, a source row beyond 32 bits", 0, [=](Buffers& b) {
                         return psC1U15toU8(reinterpret_cast<const std::uint16_t*>(b.host.data()), INT_MAX,
                                            INT_MAX / 2 + 1, 1, b.bytes.data(), INT_MAX);
                     }});
    return calls;
}

TEST(ExportedEntries, RefuseHostileCallsAndLeaveTheCallersMemory) {
    for (const HostileCall& c : hostileCalls()) {
        // Fresh buffers for each call, so damage done by one case is not blamed on the next.
        Buffers b;
        const Buffers before;
        progressCalls = 0;
        EXPECT_EQ(c.call(b), c.expected) << c.what;
        EXPECT_EQ(progressCalls, 0) << c.what;
        // Whole vectors are compared, row padding included, so a write past a row's pixels counts
        // as well. The expectations do not stop the loop: one run names all the calls that fail.
        EXPECT_TRUE(b.host == before.host && b.display == before.display && b.wide == before.wide &&
                    b.bytes == before.bytes)
            << c.what << ": the caller's memory changed";
    }
}

// The two set-up entries take nothing that could be refused: 0, always.
TEST(ExportedEntries, SetUpEntriesAnswerZero) {
    for (int v : {INT_MIN, -1, 0, 1, INT_MAX}) EXPECT_EQ(qvSetupLib(v), 0);
    EXPECT_EQ(setDebugTrace(), 0);
}

}  // namespace
