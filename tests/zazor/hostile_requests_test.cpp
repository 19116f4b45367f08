// Every public entry of the frame library that takes a caller's pixels,
// handed requests it must refuse: a null picture, a row step of half a row,
// sizes whose bytes leave the int range (one of them a 2^20 x 2^20 picture
// described on a small buffer), empty and negative sizes, a count or factor
// outside its range, NaN and infinite settings. Each must give its failure
// value and leave every byte of the buffers it was handed as they were. The
// buffers are exactly as large as a caller believing the description would
// make them, so a read or write past them shows under the sanitizers; guard
// bytes around them show stray writes without.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "prim/core.h"
#include "zazor/blocktiles.h"
#include "zazor/colourconv.h"
#include "zazor/enhance.h"
#include "zazor/enhedge.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/frame.h"
#include "zazor/frameconv.h"
#include "zazor/framediy.h"
#include "zazor/framedrivers.h"
#include "zazor/framep.h"
#include "zazor/framering.h"
#include "zazor/loggabor.h"
#include "zazor/motionsearch.h"
#include "zazor/phaseinterleave.h"
#include "zazor/qvsnfilter.h"
#include "zazor/snfilter.h"
#include "zazor/spectrum.h"
#include "zazor/srdizoom.h"
#include "zazor/tileddrivers.h"
#include "zazor/unblot.h"
#include "zazor/zdwl_entry.h"
#include "zazor/zvgauss11.h"

namespace {

using namespace zazor;
using u8 = unsigned char;
using u16 = unsigned short;

// Each value spoils one aspect of a valid request. The last one, kCases, is the number of cases
// and also stands for the unspoiled request, since it matches none of the special branches in
// Request.
enum Case {
    NullPicture,
    NullOutput,
    HalfRowStep,
    WrappingSize,
    HugeOnSmallBuffer,
    ZeroSize,
    NegativeSize,
    CountOutOfRange,
    NotANumber,
    PlusInfinity,
    MinusInfinity,
    kCases
};
// The names are read by the enum's value, so a new case needs its name at the same position here.
const char* const kCaseNames[kCases] = {"null picture",   "null output",     "half-row step", "wrapping size",
                                        "2^20 x 2^20",    "zero size",       "negative size", "count out of range",
                                        "NaN setting",    "+inf setting",    "-inf setting"};

// What an entry's call receives: the picture as described, and its second
// picture (output, block, field) where it has one.
struct Args {
    // These are plain pointers into the buffers of a Request, valid only as long as that Request
    // lives.
    u8* in;
    u8* out;
    int w, h, step, outStep;
    int count;  // the entry's count, factor, type or index
    float v;    // the entry's float setting
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(in);
    }
    template <class T>
    T* outAs() const {
        return reinterpret_cast<T*>(out);
    }
    // Nine frame pointers, all the picture.
    std::array<u8*, 9> frames() const { return {in, in, in, in, in, in, in, in, in}; }
};

// The test compares done with this value: for such entries it skips the valid request and the
// result, and only the untouched buffers are checked.
constexpr int kVoid = INT_MIN;  // the entry returns nothing

// One row of the table: how to build a valid request for an entry, which parts of it can be
// spoiled, and what the entry answers. The defaults describe a 48 x 40 picture with a row step, no
// second picture, no count, no setting, 1 for success and 0 for a refusal.
struct Entry {
    const char* name;
    int inBytes;               // bytes a pixel of the picture
    int outBytes = 0;          // of the second picture; 0: none
    int outScale = 1;          // the second picture is this many times larger a side
    bool strided = true;       // takes a row step (else rows lie back to back)
    // The count goes into whatever argument the call chooses: a number of frames, a channel count,
    // a field number or a margin.
    int count = 0, badCount = 0;  // equal: nothing to spoil
    bool setting = false;      // a float setting the cases make non-finite
    int done = 1;              // result of a valid request
    int refused = 0;           // result of a refused one
    std::vector<std::pair<Case, int>> except = {};  // cases with results of their own
    std::vector<Case> skip = {};                     // cases that describe no fault here
    // Entries that need larger or specially sized pictures set their own size; buffers and steps
    // follow from it.
    int w = 48, h = 40;        // a valid picture
    std::function<int(const Args&)> call;

    // Results listed in except win over the common refusal value.
    int expected(Case c) const {
        for (const auto& [k, v] : except)
            if (k == c) return v;
        return refused;
    }
};

// The entry's name becomes part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<Entry>& info) { return info.param.name; }
// GoogleTest finds this function by its name and uses it to print the parameter, so a failure
// shows the entry's name instead of the struct's raw bytes.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

// Bytes the second picture has per row, from the first's step.
int outStepOf(const Entry& e, std::int64_t step) {
    // The product is formed in 64 bits before the division. For a 4-byte picture doubled in size,
    // a step of 192 gives 192 * 4 * 2 / 4 = 384. An entry without a second picture gets 0.
    return static_cast<int>(step * e.outBytes * e.outScale / e.inBytes);
}

// A caller's buffer: `bytes` long, between guard bytes, all set to a pattern.
struct Guarded {
    // The same 64 bytes lie before and after the usable part.
    static constexpr std::size_t kGuard = 64;
    std::vector<u8> mem;
    explicit Guarded(std::int64_t bytes) : mem(static_cast<std::size_t>(bytes) + 2 * kGuard) {
        // Since 131 is odd, the pattern runs through all 256 byte values before it repeats, and
        // neighbouring bytes always differ. A stray fill or shifted copy therefore changes the
        // buffer visibly.
        for (std::size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<u8>(i * 131 + 7);
    }
    u8* data() { return mem.data() + kGuard; }
};

// The bytes a caller believing a description holds: step x height, or the
// valid picture's bytes where the description asks for more.
std::int64_t believedBytes(std::int64_t step, int w, int h, std::int64_t validBytes) {
    // An empty or negative description gives no usable product, so the buffer keeps the valid
    // picture's size.
    if (w <= 0 || h <= 0 || step <= 0) return validBytes;
    // The half-row step of a 48 x 40 picture at 3 bytes gives 72 * 40 = 2880 bytes instead of
    // 5760. The 2^20 square would ask for terabytes, so it gets the valid picture's bytes.
    return std::min(step * h, validBytes);
}

// One request: the case's description on buffers of the believed size.
struct Request {
    // The arguments point into the two buffers below, so a copied Request would still point into
    // the original's memory. Each case builds its own.
    Args args;
    Guarded in, out;
    Request(const Entry& e, Case c)
        : in(believedBytes(step(e, c), width(e, c), height(e, c), validBytes(e))),
          out(e.outBytes ? believedBytes(outStepOf(e, step(e, c)), e.outScale * width(e, c),
                                         e.outScale * height(e, c), validOutBytes(e))
                         : 1) {
        // The arguments are set in the body, after both buffers exist, because they take addresses
        // from them. Only the part named by the case is spoiled; count and setting otherwise hold
        // their valid values, 1.5 for the setting.
        args = {c == NullPicture ? nullptr : in.data(),
                c == NullOutput ? nullptr : out.data(),
                width(e, c),
                height(e, c),
                static_cast<int>(step(e, c)),
                outStepOf(e, step(e, c)),
                c == CountOutOfRange ? e.badCount : e.count,
                c == NotANumber     ? std::numeric_limits<float>::quiet_NaN()
                : c == PlusInfinity ? std::numeric_limits<float>::infinity()
                : c == MinusInfinity ? -std::numeric_limits<float>::infinity()
                                     : 1.5f};
    }
    static int width(const Entry& e, Case c) {
        switch (c) {
            // 2^16 x 2^16 is 2^32 pixels: each side looks harmless, but the product does not fit
            // in an int, and its low 32 bits are 0.
            case WrappingSize: return 1 << 16;
            case HugeOnSmallBuffer: return 1 << 20;
            // Only the width becomes 0; the height stays valid. NegativeSize does the reverse and
            // spoils only the height.
            case ZeroSize: return 0;
            default: return e.w;
        }
    }
    static int height(const Entry& e, Case c) {
        switch (c) {
            case WrappingSize: return 1 << 16;
            case HugeOnSmallBuffer: return 1 << 20;
            // The height is negated and the width and step stay valid, so the sign of the height
            // is the only fault.
            case NegativeSize: return -e.h;
            default: return e.h;
        }
    }
    static std::int64_t step(const Entry& e, Case c) {
        const std::int64_t row = std::int64_t{width(e, c)} * e.inBytes;
        // The half step is rounded down to whole pixels, so that it is too short but still a
        // multiple of the pixel size.
        if (c == HalfRowStep) return row / 2 / e.inBytes * e.inBytes;
        // With a width of 0 the row would be 0 bytes too. The valid step is kept, so that the case
        // tests the empty width and not a zero step.
        return c == ZeroSize ? std::int64_t{e.w} * e.inBytes : row;
    }
    static std::int64_t validBytes(const Entry& e) { return std::int64_t{e.w} * e.h * e.inBytes; }
    static std::int64_t validOutBytes(const Entry& e) {
        // The scale counts once for each side: a doubled 48 x 40 picture at 4 bytes needs 48 * 40
        // * 4 * 2 * 2 = 30720 bytes.
        return std::int64_t{e.w} * e.h * e.outBytes * e.outScale * e.outScale;
    }
};

// The entry's own exceptions are asked first. The remaining rules leave out faults that the entry
// has no argument for, since such a request would be valid and would rightly succeed.
bool applies(const Entry& e, Case c) {
    for (Case s : e.skip)
        if (s == c) return false;
    switch (c) {
        case NullOutput: return e.outBytes > 0;
        case HalfRowStep: return e.strided;
        // Equal values mean that the entry has no count to spoil, or that no value of it is wrong.
        case CountOutOfRange: return e.count != e.badCount;
        case NotANumber:
        case PlusInfinity:
        case MinusInfinity: return e.setting;
        default: return true;
    }
}

// ---- fixed settings the calls share ----

const float kFour[4] = {1.5f, 1.5f, 1.5f, 1.5f};
// These arrays hold valid settings for the calls below, so that in each request only the argument
// under test can be the cause of a refusal.
const float kPhaseWeights[4] = {0.05f, 0.05f, 0.05f, 0.05f};
const int kSlots[2] = {2, 2};
const float kNoise[4] = {4.5f, 4.5f, 4.5f, 4.5f};
const float kSigma2[2] = {1.0f, 1.0f};
const float kWeights8[8] = {1, 1, 1, 1, 1, 1, 1, 1};
const float kThresholds12[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const float kSlopes12[12] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const float kUpper4[4] = {1.2f, 1.2f, 1.2f, 1.2f};
const int kT3[3] = {20, 20, 20};
const NoiseEstimate kEstimate{4.0f, 4.0f, 4.0f};

// A setting array with the case's value first.
std::array<float, 12> withFirst(float v, const float* rest, int n) {
    // The first element is set after the copy, which would otherwise overwrite it. The array has
    // room for 12 values, the most that n may be; places beyond n stay 0.
    std::array<float, 12> a{};
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = rest[i];
    a[0] = v;
    return a;
}

// The entries that take one step per frame get the same step nine times, matching the nine equal
// pointers from frames().
std::array<int, 9> steps(const Args& a) {
    std::array<int, 9> s{};
    s.fill(a.step);
    return s;
}

// Phase images of half the picture's size (a side of at least one pixel).
template <class T>
struct Phases {
    // The default of 24 x 20 is half the table's usual 48 x 40, so that four phases make up one
    // full picture.
    explicit Phases(int w = 24, int h = 20) {
        for (auto& p : p3) p.alloc(w, h);
    }
    ImageBuf3<T> p3[4];
};

const std::vector<Entry>& entries() {
    // The table is built on the first call, so it is ready whenever the test registration asks for
    // it during start-up. Initialisers must follow the order of Entry's members, and each call
    // must hand on every argument that its row declares as spoilable.
    static const std::vector<Entry> table = {
        // ---- enhancement drivers ----
        {.name = "enhanceImage_8u", .inBytes = 3, .count = 3, .badCount = 2, .setting = true,
         .call = [](const Args& a) {
             // The count is the number of channels, passed right after the picture; with 3 bytes a
             // pixel, 2 must be refused. The setting goes into a single argument while its
             // neighbours stay finite.
             return enhanceImage_8u(a.in, a.count, a.step, a.w, a.h, 1.2, 0.01, a.v, 1.5, 2, 0, 0, 0, 0, 0, 0, 0);
         }},
        {.name = "enhanceImage_16s", .inBytes = 6, .setting = true,
         .call = [](const Args& a) {
             return enhanceImage_16s(a.as<short>(), a.step, a.w, a.h, 1.2, 0.01, 1.5, 1.5, a.v, 0, 0, 0, 0, 0, 0, 0);
         }},
        {.name = "enhanceImage_64s", .inBytes = 24, .setting = true,
         .call = [](const Args& a) {
             // The non-finite value goes into two neighbouring settings at once here, so this
             // entry does not tell which of them caused the refusal.
             return enhanceImage_64s(a.as<std::int64_t>(), a.step, a.w, a.h, 1.2, 0.01, 1.5, 1.5, 2, a.v, a.v, 0, 0,
                                     0, 0, 0);
         }},
        {.name = "enhanceImage_C4", .inBytes = 4, .count = 0, .badCount = 2, .setting = true,
         .call = [](const Args& a) {
             // The count is the first argument here, with 0 as a valid choice and 2 as a wrong
             // one.
             return enhanceImage_C4(a.count, a.in, a.step, a.w, a.h, 1.2, 0.01, 1.5, 1.5, 2, 0, 0, 0, 0, a.v, 0.5,
                                    0.1);
         }},
        {.name = "enhanceImageRGB_C3", .inBytes = 3, .setting = true,
         .call = [](const Args& a) {
             return enhanceImageRGB_C3(0, a.in, a.step, a.w, a.h, a.v, 0.01, 1.5, 1.5, 2, 0, 0, 0, 0, 0, 0, 0);
         }},
        {.name = "enhanceFirstChannel_Cn", .inBytes = 4, .count = 4, .badCount = 2, .setting = true,
         .call = [](const Args& a) {
             return enhanceFirstChannel_Cn(0, a.in, a.count, a.step, a.w, a.h, 1.2, a.v, 1.5, 1.5, 2);
         }},
        {.name = "convertRGBToYUV_8u_C3IR", .inBytes = 3,
         .call = [](const Args& a) { return convertRGBToYUV_8u_C3IR(a.in, a.step, a.w, a.h); }},
        {.name = "convertYUVToRGB_8u_C3IR", .inBytes = 3,
         .call = [](const Args& a) { return convertYUVToRGB_8u_C3IR(a.in, a.step, a.w, a.h); }},
        {.name = "scaleChroma_8u_C3IR", .inBytes = 3, .setting = true,
         .call = [](const Args& a) { return scaleChroma_8u_C3IR(a.in, a.step, a.w, a.h, a.v, 1.0f); }},

        // ---- colour conversions, blur, spectrum helpers ----
        {.name = "convertYUVToRGB_16s_C3IR", .inBytes = 6,
         .call = [](const Args& a) { return convertYUVToRGB_16s_C3IR(a.as<short>(), a.step, a.w, a.h); }},
        {.name = "convertRGBToYCbCr_16u_AC4", .inBytes = 8,
         .call = [](const Args& a) { return convertRGBToYCbCr_16u_AC4(a.as<u16>(), a.step, {a.w, a.h}); }},
        {.name = "convertYCbCrToRGB_16u_AC4", .inBytes = 8,
         .call = [](const Args& a) { return convertYCbCrToRGB_16u_AC4(a.as<u16>(), a.step, {a.w, a.h}); }},
        {.name = "guassFilterPlane", .inBytes = 4, .outBytes = 4,
         .call = [](const Args& a) {
             // The second picture serves as both the output and the work plane, so a write through
             // either pointer shows in the same guarded buffer.
             return guassFilterPlane(a.as<float>(), a.step, a.outAs<float>(), a.outStep, a.outAs<float>(), a.outStep,
                                     {a.w, a.h}, 1.5f);
         }},
        {.name = "realToComplex_32f", .inBytes = 4, .outBytes = 8, .done = kVoid,
         .call = [](const Args& a) {
             // The entry reports nothing. The 0 returned by the lambda only satisfies its type,
             // and the test ignores it.
             realToComplex_32f(a.as<float>(), a.step, a.outAs<Complex32f>(), a.outStep, {a.w, a.h});
             return 0;
         }},
        {.name = "mulComplexByReal_32fc", .inBytes = 4, .outBytes = 8, .done = kVoid,
         .call = [](const Args& a) {
             // The second picture is both the complex input and the output, so the null and
             // short-buffer cases strike both pointers together.
             mulComplexByReal_32fc(a.as<float>(), a.step, a.outAs<Complex32f>(), a.outStep, a.outAs<Complex32f>(),
                                   a.outStep, {a.w, a.h});
             return 0;
         }},
        {.name = "complexRealPart_32f", .inBytes = 8, .outBytes = 4, .done = kVoid,
         .call = [](const Args& a) {
             complexRealPart_32f(a.as<Complex32f>(), a.step, a.outAs<float>(), a.outStep, {a.w, a.h});
             return 0;
         }},
        {.name = "scaleToByteHistogram_32f8u", .inBytes = 4, .outBytes = 1, .setting = true, .done = kVoid,
         .call = [](const Args& a) {
             const ImageSize size(a.w, a.h);
             // The histogram is local to the call and is not compared afterwards; the test watches
             // only the two guarded pictures.
             int histogram[256] = {};
             scaleToByteHistogram_32f8u(a.as<float>(), a.step, &size, histogram, a.out, a.outStep, a.v);
             return 0;
         }},
        {.name = "taperLinear_32fc", .inBytes = 8, .setting = true, .done = kVoid,
         .call = [](const Args& a) {
             const ImageSize size(a.w, a.h);
             // The inner rectangle lies well within the valid 48 x 40 picture, so it is no reason
             // for a refusal by itself.
             const ImageRect inner(4, 4, 8, 8);
             taperLinear_32fc(a.as<Complex32f>(), a.step, &size, &inner, a.v);
             return 0;
         }},
        {.name = "applyLUT_8u_C1", .inBytes = 1, .outBytes = 1, .done = kVoid,
         .call = [](const Args& a) {
             const ImageSize size(a.w, a.h);
             u8 table[256];
             // Both buffers start with the same pattern, so an identity table would write bytes
             // that are already there. 255 - i never equals i, which makes every mapped byte a
             // visible change.
             for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(255 - i);
             applyLUT_8u_C1(a.in, a.step, a.out, a.outStep, &size, table);
             return 0;
         }},

        // ---- similarity smoothing entries ----
        {.name = "snSmoothFrames_8u", .inBytes = 3, .strided = false, .count = 3, .badCount = 8, .setting = true,
         .call = [](const Args& a) {
             // All frame pointers lead to the same picture, so the null case makes every frame
             // null at once.
             auto f = a.frames();
             const float t[3] = {a.v, 20, 20}, sigma[3] = {1, 1, 1};
             return snSmoothFrames_8u(f.data(), a.count, 1, a.w, a.h, 8, 8, 16, 16, t, sigma, 0, 4 | 16);
         }},
        {.name = "snSmoothFrames_32f", .inBytes = 6, .strided = false, .count = 3, .badCount = 8, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             void* frames[9];
             // The entry takes an array of void pointers, which is a different type from an array
             // of byte pointers, so the pointers are copied one by one.
             for (int i = 0; i < 9; ++i) frames[i] = f[static_cast<std::size_t>(i)];
             const float t[3] = {20, 20, 20}, sigma[3] = {a.v, 1, 1};
             return snSmoothFrames_32f(1, frames, a.count, 1, a.w, a.h, 8, 8, 16, 16, t, sigma, 0, 1 | 4);
         }},
        {.name = "snSmoothEdge_8uRGB", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             // The thresholds are a local array that can be modified, built anew for each call, so
             // nothing can carry over from one case to the next.
             float t[3] = {20, 20, 20};
             return snSmoothEdge_8uRGB(a.in, a.w, a.h, 16, 16, 16, a.v, 1.5f, 0.5f, 8, t, kFour, 0);
         }},
        {.name = "snSmoothEdge_8uYUV", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             float t[2] = {a.v, 20};
             return snSmoothEdge_8uYUV(a.in, a.w, a.h, 16, 16, 16, 1.0f, 1.5f, 0.5f, 8, t, kFour, 0);
         }},
        {.name = "snSmoothEdge_32fRGB", .inBytes = 6, .strided = false, .setting = true,
         .call = [](const Args& a) {
             float t[3] = {2000, 2000, 2000};
             // The non-finite value sits in the middle sigma here, while the first and third stay
             // valid: an entry that looks only at the first value would let it through.
             const float sigma[3] = {1, a.v, 1};
             return snSmoothEdge_32fRGB(a.as<short>(), a.w, a.h, 16, 16, 16, 1.0f, 1.5f, 0.5f, 8, t, sigma, 0);
         }},
        {.name = "snSmoothEdge_32fYUV", .inBytes = 6, .strided = false, .setting = true,
         .call = [](const Args& a) {
             float t[2] = {2000, 2000};
             return snSmoothEdge_32fYUV(a.as<short>(), a.w, a.h, 16, 16, 16, 1.0f, a.v, 0.5f, 8, t, kFour, 0);
         }},
        {.name = "snSmoothEdge_8u", .inBytes = 1, .strided = false, .setting = true,
         .call = [](const Args& a) {
             return snSmoothEdge_8u(a.in, a.w, a.h, 16, 16, 16, a.v, 1, 1, 1.5f, 0.5f, 8, 0);
         }},
        {.name = "snSmoothEdge_32f", .inBytes = 2, .strided = false, .setting = true,
         .call = [](const Args& a) {
             return snSmoothEdge_32f(a.as<short>(), a.w, a.h, 16, 16, 16, 2000, 1, 1, 1.5f, a.v, 8, 0);
         }},

        // ---- oriented edge filter entries ----
        {.name = "zdwlEdge_C1", .inBytes = 1, .strided = false, .count = 8, .badCount = 6, .setting = true,
         .call = [](const Args& a) {
             // The count of 8 agrees with the eight weights passed at the end; 6 is the count to
             // be refused.
             return zdwlEdge_C1(0, a.in, a.w, a.h, 8, 8, a.v, 1.2f, 0.5f, 0.1f, 1.0f, 24, 16, 0, kSigma2, a.count, 1,
                                kWeights8);
         }},
        {.name = "zdwlFilter_C1", .inBytes = 1, .strided = false, .count = 4, .badCount = 5, .setting = true,
         .call = [](const Args& a) {
             return zdwlFilter_C1(0, a.in, a.w, a.h, 12, 12, a.v, 24, 16, 0, kThresholds12, kSlopes12, kUpper4,
                                  a.count, 2);
         }},
        {.name = "zdwlFilter_C3", .inBytes = 3, .strided = false, .count = 4, .badCount = 0, .setting = true,
         .call = [](const Args& a) {
             // Only the first of the twelve thresholds takes the case's value. For the valid
             // request that is 1.5 in place of 2.
             const auto t = withFirst(a.v, kThresholds12, 12);
             return zdwlFilter_C3(0, a.in, a.w, a.h, 12, 12, 0.1f, 24, 16, 0, t.data(), kSlopes12, kUpper4, a.count,
                                  2);
         }},
        {.name = "zdwlDenoise_RGB", .inBytes = 4, .outBytes = 4, .count = 4, .badCount = 3, .setting = true,
         .call = [](const Args& a) {
             // Here the picture and the output each have a step of their own, both derived from
             // the same described width.
             return zdwlDenoise_RGB(0, a.in, a.step, a.w, a.h, 4, a.v, 4, 16, 16, a.out, a.outStep, kThresholds12,
                                    kSlopes12, kUpper4, a.count, 2);
         }},
        {.name = "zdwlEnhance_16s_P3", .inBytes = 3, .strided = false, .count = 8, .badCount = 5, .setting = true,
         .call = [](const Args& a) {
             // The setting falls in the later group of arguments, while the same position in the
             // next entry's early group is tested there.
             return zdwlEnhance_16s_P3(0, a.in, a.w, a.h, 8, 8, 40, 1.2f, 0.5f, 0.1f, 1, 0, 1, 1, 24, 16, 0, kSigma2,
                                       a.count, 5, kSigma2, a.v, 0, kWeights8);
         }},
        {.name = "zdwlEnhance_16u_C3", .inBytes = 3, .strided = false, .count = 8, .badCount = 5, .setting = true,
         .call = [](const Args& a) {
             return zdwlEnhance_16u_C3(0, a.in, a.w, a.h, 8, 16, 40, 1.2f, 0.5f, a.v, 1, 0, 1, 1, 24, 8, 0, kSigma2,
                                       a.count, 5, kSigma2, 1.0f, 1, 0, kWeights8);
         }},

        // ---- SUSAN unit ----
        {.name = "qvsn_8u", .inBytes = 1, .strided = false, .setting = true,
         .except = {{NotANumber, 1}, {PlusInfinity, 1}, {MinusInfinity, 1}},
         .call = [](const Args& a) { return qvsn_8u(a.in, a.w, a.h, 0, 0, 0, a.v, 0, 20, 0, 0, 1850, 2650); }},
        {.name = "susanSmoothingKernel", .inBytes = 1, .strided = false, .setting = true,
         .call = [](const Args& a) {
             // The brightness table is made before the call and released after it whether or not
             // the call refuses. The result is kept in r so that the release comes before the
             // return.
             u8* base = nullptr;
             susanBrightnessLut(&base, 20, 2);
             const int r = susanSmoothingKernel(0, a.in, a.w, a.h, base, a.v);
             susanReleaseBrightnessLut(base);
             return r;
         }},
        {.name = "susanResponse37", .inBytes = 1, .outBytes = 4, .strided = false,
         .call = [](const Args& a) {
             u8* base = nullptr;
             // The response and corner entries build their table with 6 as the last argument where
             // the smoothing entry uses 2.
             susanBrightnessLut(&base, 20, 6);
             const int r = susanResponse37(a.in, a.outAs<int>(), base, 1850, a.w, a.h);
             susanReleaseBrightnessLut(base);
             return r;
         }},
        {.name = "susanCorners", .inBytes = 1, .outBytes = 4, .strided = false,
         .call = [](const Args& a) {
             u8* base = nullptr;
             susanBrightnessLut(&base, 20, 6);
             // The corner list is made at its full fixed size, so that the capacity is never the
             // reason for a result.
             std::vector<SusanCorner> list(kSusanCornerListSize);
             const int r = susanCorners(a.in, a.outAs<int>(), base, 1850, list.data(), a.w, a.h);
             susanReleaseBrightnessLut(base);
             return r;
         }},
        {.name = "susanEdgeDraw", .inBytes = 1, .outBytes = 1, .strided = false,
         .call = [](const Args& a) { return susanEdgeDraw(a.in, a.out, a.w, a.h, 0) != 0; }},
        {.name = "directionalMedian3_8u_C1", .inBytes = 1, .outBytes = 1, .strided = false,
         .call = [](const Args& a) { return directionalMedian3_8u_C1(a.in, a.out, a.w, a.h, 1, 1, 16, 16); }},
        {.name = "directionalMedian3_8u_Pn", .inBytes = 3, .outBytes = 3, .strided = false, .count = 1, .badCount = 0,
         .call = [](const Args& a) {
             return directionalMedian3_8u_Pn(a.in, a.out, a.w, a.h, 0, 1, a.count, 8, 1);
         }},
        {.name = "susan_smoothing_8uC1", .inBytes = 1, .outBytes = 1, .strided = false, .setting = true,
         .call = [](const Args& a) { return susan_smoothing_8uC1(a.in, a.out, a.w, a.h, 8, 8, a.v, 16, 16, 20); }},
        {.name = "susanSmoothingRun_8uC1", .inBytes = 1, .strided = false, .setting = true,
         .call = [](const Args& a) { return susanSmoothingRun_8uC1(a.in, a.w, a.h, 8, 8, 16, a.v, 16, 20, 2, 1); }},
        {.name = "susan_smoothing_8uPn", .inBytes = 2, .outBytes = 1, .strided = false, .count = 2, .badCount = 0,
         .setting = true,
         .call = [](const Args& a) {
             // Two bytes a pixel make room for the two planes that the count announces. The bad
             // setting is the second plane's weight, and the run form below spoils the first.
             const float weight[2] = {1.0f, a.v};
             return susan_smoothing_8uPn(a.in, a.out, a.w, a.h, a.count, 8, 1.5f, 8, 16, 16, 20, weight);
         }},
        {.name = "susanSmoothingRun_8uPn", .inBytes = 2, .strided = false, .count = 0, .badCount = 5, .setting = true,
         .call = [](const Args& a) {
             const float weight[2] = {a.v, 1.0f};
             return susanSmoothingRun_8uPn(a.in, a.w, a.h, 2, a.count, 8, 1.5f, 8, 16, 16, 20, weight, 2, 1);
         }},
        {.name = "susanSmoothing_8uCn", .inBytes = 3, .outBytes = 3, .strided = false, .count = 3, .badCount = 0,
         .setting = true,
         .call = [](const Args& a) {
             // The position of the bad sigma changes from entry to entry: second here, first in
             // the run form, third in the guided form.
             const float sigma[3] = {1.5f, a.v, 1.5f};
             return susanSmoothing_8uCn(a.in, a.out, a.count, a.w, a.h, 8, 8, 16, 16, kT3, sigma);
         }},
        {.name = "susanSmoothingRun_8uCn", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             const float sigma[3] = {a.v, 1.5f, 1.5f};
             return susanSmoothingRun_8uCn(a.in, 3, a.w, a.h, 8, 8, 16, 16, kT3, sigma, 2, 1);
         }},
        {.name = "susanSmoothingGuided_8uC3", .inBytes = 3, .outBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             // The last sigma is the bad one, so a check that stops after the first or second
             // channel would not catch it.
             const float sigma[3] = {1.5f, 1.5f, a.v};
             return susanSmoothingGuided_8uC3(a.in, a.out, a.w, a.h, 8, 8, 16, 16, kT3, sigma, 0);
         }},
        {.name = "susanSmoothingRun_8uC3", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             const float sigma[3] = {a.v, 1.5f, 1.5f};
             return susanSmoothingRun_8uC3(a.in, a.w, a.h, 8, 8, 16, 16, kT3, sigma, 2, 1);
         }},
        {.name = "susanSmoothingFrames_8uC3", .inBytes = 6, .outBytes = 3, .strided = false, .count = 2,
         .badCount = 1, .setting = true,
         .call = [](const Args& a) {
             // Six bytes a pixel hold two pictures of three bytes, matching the count of 2 given
             // as the number of frames.
             const float sigma[3] = {a.v, 1.5f, 1.5f};
             return susanSmoothingFrames_8uC3(a.in, a.out, a.w, a.h, a.count, 8, 8, 16, 16, kT3, sigma);
         }},
        {.name = "susanSmoothingRunFrames_8uC3", .inBytes = 6, .outBytes = 3, .strided = false, .count = 0,
         .badCount = 2, .setting = true,
         .call = [](const Args& a) {
             const float sigma[3] = {1.5f, a.v, 1.5f};
             // The order of the pictures is turned round compared with the entry before: the
             // output comes first and the frames second.
             return susanSmoothingRunFrames_8uC3(a.out, a.in, a.w, a.h, 2, 8, 8, 16, 16, a.count, kT3, sigma, 2, 1);
         }},

        // ---- JPEG artefact removal ----
        {.name = "unblotRoundTrip", .inBytes = 3,
         .call = [](const Args& a) {
             // The JPEG buffer of 65536 bytes belongs to the call. What the round trip leaves in
             // it is not compared.
             std::vector<u8> jpeg(1 << 16);
             return unblotRoundTrip(a.in, a.step, a.w, a.h, jpeg.data(), static_cast<int>(jpeg.size()), 1, 0, 75);
         }},
        {.name = "zq_unBlot", .inBytes = 3, .count = 8, .badCount = 0, .done = 1,
         .call = [](const Args& a) { return zq_unBlot(0, a.in, 3, a.step, a.w, a.h, 75, 0, a.count); }},
        {.name = "zq_unBlotEdge", .inBytes = 3, .setting = true,
         .call = [](const Args& a) {
             // Only the first channel's threshold is spoiled; the upper limits stay at 1.
             const float threshold[3] = {a.v, 0.0f, 0.0f}, upper[3] = {1, 1, 1};
             return zq_unBlotEdge(0, a.in, 3, a.step, a.w, a.h, 75, 0, 8, threshold, upper);
         }},
        {.name = "unblotRefine_16s_C1", .inBytes = 3, .setting = true,
         .call = [](const Args& a) {
             const float threshold[3] = {0.2f, 0.2f, 0.05f}, amount[3] = {1, 1, 1};
             return unblotRefine_16s_C1(0, a.in, 3, a.step, a.w, a.h, 0.5f, 1.0f, 0.5f, a.v, 2, threshold, amount);
         }},

        // ---- deinterlace-and-zoom stages ----
        {.name = "detectFieldOrder", .inBytes = 4, .count = 4, .badCount = 3, .setting = true, .done = 1,
         .refused = -1, .except = {{ZeroSize, 1}, {NegativeSize, 1}}, .w = 500, .h = 400,
         .call = [](const Args& a) {
             auto f = a.frames();
             const int r = detectFieldOrder(f.data(), a.count, a.step, a.w, a.h, a.v);
             // Either field order, 2 or 3, is a good answer for this noise-like picture, so both
             // are folded into 1 to fit the single success value. Other results pass unchanged,
             // which keeps the refusal of -1 visible.
             return r == 2 || r == 3 ? 1 : r;
         }},
        {.name = "measureFieldPair_8u", .inBytes = 1, .outBytes = 1,
         .call = [](const Args& a) {
             // The six results go to a local array. The second field comes from the second guarded
             // picture and shares the first one's step, as the entry takes only one.
             double out[6];
             return measureFieldPair_8u(a.in, a.out, a.step, a.w, a.h, out);
         }},
        {.name = "noiseEstYCbCr", .inBytes = 4, .count = 8, .badCount = 0,
         .call = [](const Args& a) {
             auto f = a.frames();
             // The estimate starts at zero and is local, so only the result and the untouched
             // frames are checked.
             NoiseEstimate e{};
             return noiseEstYCbCr(f.data(), a.count, a.step, a.w, a.h, e);
         }},
        {.name = "DeinterlaceFrames", .inBytes = 4, .setting = true, .refused = -1,
         .call = [](const Args& a) {
             auto f = a.frames();
             // The bad value travels inside the noise estimate, as its first component, and not as
             // an argument of its own.
             const NoiseEstimate e{a.v, 4, 4};
             return DeinterlaceFrames(f.data(), 8, a.step, a.w, a.h, e, 2, nullptr, nullptr, 0, 1000);
         }},
        {.name = "deinterlace5Frames_Y", .inBytes = 4, .outBytes = 4, .count = 5, .badCount = 4, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             return deinterlace5Frames_Y(f.data(), a.count, a.step, a.w, a.h, a.out, a.v, a.outStep, 0, 1);
         }},
        {.name = "denoiseAndEnhance_v5", .inBytes = 4, .outBytes = 4, .count = 7, .badCount = 11, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             // Of the two neighbouring strengths the first takes the case's value here; in the
             // doubling entry that follows, it is the second.
             return denoiseAndEnhance_v5(f.data(), a.count, a.step, a.w, a.h, a.out, a.v, 1.1f, a.outStep, kEstimate,
                                         nullptr, nullptr, 0, 1000);
         }},
        {.name = "denoiseAnd2X_v5", .inBytes = 4, .outBytes = 4, .outScale = 2, .count = 7, .badCount = 5,
         .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             return denoiseAnd2X_v5(f.data(), a.count, a.step, a.w, a.h, a.out, 1.0f, a.v, a.outStep, kEstimate,
                                    nullptr, nullptr, 0, 1000);
         }},
        {.name = "cropToOutput", .inBytes = 4, .outBytes = 4, .count = 0, .badCount = -4,
         .call = [](const Args& a) {
             // The one count is used for all four margins: 0 crops nothing, and -4 would start
             // outside the picture on every side.
             return cropToOutput(a.in, a.step, a.w, a.h, a.count, a.count, a.count, a.count, a.out, a.outStep, a.w,
                                 a.h);
         }},
        {.name = "stretchLevels_8uAC4", .inBytes = 4, .setting = true,
         .call = [](const Args& a) { return stretchLevels_8uAC4(a.in, a.step, a.w, a.h, a.v, 1.0f); }},
        {.name = "enhanceOutput", .inBytes = 4, .setting = true,
         .call = [](const Args& a) { return enhanceOutput(a.in, a.step, a.w, a.h, 1.0f, 1.0, 1.0, 1.0f, a.v); }},
        {.name = "deinterlaceAndZoom", .inBytes = 4, .outBytes = 4, .count = 8, .badCount = 7,
         .except = {{NullPicture, -2}, {NullOutput, -5}, {HalfRowStep, -4}, {WrappingSize, -3},
                    {HugeOnSmallBuffer, -3}, {ZeroSize, -3}, {NegativeSize, -3}, {CountOutOfRange, -1}},
         .call = [](const Args& a) {
             auto f = a.frames();
             // This entry names its faults: -1 for the count, -2 for a null picture, -3 for a
             // size, -4 for the step and -5 for a null output. The form without grain below
             // answers 0 to all of them.
             return deinterlaceAndZoom(f.data(), a.count, a.step, a.w, a.h, a.out, 1.0f, 1.0f, 1.0f, 1.0f, a.outStep,
                                       a.w, a.h, 0, 0, 0, 0, 1, 0, nullptr, nullptr);
         }},
        {.name = "deinterlaceAndZoomNoGrain", .inBytes = 4, .outBytes = 4, .count = 8, .badCount = 7,
         .call = [](const Args& a) {
             auto f = a.frames();
             return deinterlaceAndZoomNoGrain(f.data(), a.count, a.step, a.w, a.h, a.out, 1.0f, 1.0f, 1.0f, 1.0f,
                                              a.outStep, a.w, a.h, 0, 0, 0, 0, 1, nullptr, nullptr);
         }},

        // ---- tiled drivers and block transfer ----
        // A negative side counts as its magnitude.
        {.name = "deinterlaceTiled_8u", .inBytes = 4, .outBytes = 4, .count = 5, .badCount = 4, .setting = true,
         .skip = {NegativeSize}, .w = 96, .h = 160,
         .call = [](const Args& a) {
             auto f = a.frames();
             // This picture is larger than the table's default at 96 x 160, and the guarded
             // buffers grow with it.
             return deinterlaceTiled_8u(f.data(), a.count, a.step, a.w, a.h, a.out, a.v, a.outStep, 0, 1);
         }},
        {.name = "temporalFilterTiled_8u", .inBytes = 4, .outBytes = 4, .count = 7, .badCount = 11, .setting = true,
         .w = 64, .h = 64,
         .call = [](const Args& a) {
             auto f = a.frames();
             return temporalFilterTiled_8u(f.data(), a.count, a.step, a.w, a.h, a.out, a.v, 1.0f, a.outStep,
                                           kEstimate, nullptr, nullptr, 0, 1000);
         }},
        {.name = "zoom2XTiled_8u", .inBytes = 4, .outBytes = 4, .outScale = 2, .count = 7, .badCount = 5,
         .setting = true, .w = 64, .h = 64,
         .call = [](const Args& a) {
             auto f = a.frames();
             // The output is twice as large a side, so the described output step is twice the
             // input's, and a null or short output is tested on the larger buffer.
             return zoom2XTiled_8u(f.data(), a.count, a.step, a.w, a.h, a.out, 1.0f, a.v, a.outStep, kEstimate,
                                   nullptr, nullptr, 0, 1000);
         }},
        {.name = "copyBlockFromRgbx_8u", .inBytes = 4, .outBytes = 3,
         .call = [](const Args& a) {
             // The destination block comes first and the source picture second, so the table's
             // second picture is the one written here.
             return copyBlockFromRgbx_8u(a.out, a.outStep, a.w, a.h, a.in, a.step, a.w, a.h, 0, 0);
         }},
        {.name = "copyBlockFromXrgb_16u16s", .inBytes = 8, .outBytes = 6,
         .call = [](const Args& a) {
             // This entry counts its steps in 16-bit samples, so the byte steps are halved: 48
             // pixels of 6 bytes are 288 bytes, or 144 samples.
             return copyBlockFromXrgb_16u16s(a.outAs<short>(), a.outStep / 2, a.w, a.h, a.as<u16>(), a.step / 2, a.w,
                                             a.h, 0, 0);
         }},
        {.name = "copyBlockToRgbx_8u", .inBytes = 4, .outBytes = 3,
         .call = [](const Args& a) {
             // Here the direction is reversed: the first picture is the one written and the second
             // is the block read from.
             return copyBlockToRgbx_8u(a.in, a.step, 0, 0, a.w, a.h, a.out, a.outStep, 0, 0);
         }},
        {.name = "copyBlockToXrgb_16s16u", .inBytes = 8, .outBytes = 6,
         .call = [](const Args& a) {
             // Both steps are again halved into samples, as in the copy the other way.
             return copyBlockToXrgb_16s16u(a.as<u16>(), a.step / 2, 0, 0, a.w, a.h, a.outAs<short>(), a.outStep / 2, 0,
                                           0);
         }},
        {.name = "convertFrameRGBToYCbCr", .inBytes = 4, .count = 0, .badCount = 3,
         .call = [](const Args& a) { return convertFrameRGBToYCbCr(a.count, a.in, a.step, a.w, a.h); }},
        {.name = "convertFrameYCbCrToRGB", .inBytes = 8, .count = 1, .badCount = 3,
         .call = [](const Args& a) { return convertFrameYCbCrToRGB(a.count, a.in, a.step, a.w, a.h); }},
        {.name = "swapRedBlue_8u_C4", .inBytes = 4,
         .call = [](const Args& a) { return swapRedBlue_8u_C4(a.in, a.step, a.w, a.h); }},

        // ---- frame-level drivers ----
        {.name = "temporalFilterFrames_8u", .inBytes = 4, .outBytes = 4, .count = 7, .badCount = 6, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             auto s = steps(a);
             // The frames come as an array of pointers and an array of steps, and the spoiled step
             // reaches every frame alike.
             return temporalFilterFrames_8u<kRedAtRgbx>(0, f.data(), s.data(), a.w, a.h, a.count, a.v, 1, 0.05f, 1,
                                                        0.62f, 0, 0, 16, 16, a.out, a.outStep, kSlots, 0);
         }},
        {.name = "temporalFilterFramesTile_8u", .inBytes = 3, .strided = false, .count = 1, .badCount = 5,
         .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             return temporalFilterFramesTile_8u(f.data(), a.count, a.w, a.h, kSlots, kNoise, 6, 1, 0.05f, 1, a.v, 0);
         }},
        {.name = "temporalFilterFramesTile_16s", .inBytes = 6, .strided = false, .count = 1, .badCount = 4,
         .call = [](const Args& a) {
             auto f = a.frames();
             short* frames[9];
             // The table holds byte pointers, so each frame pointer is turned into a pointer to
             // short for the 16-bit entry.
             for (int i = 0; i < 9; ++i) frames[i] = reinterpret_cast<short*>(f[static_cast<std::size_t>(i)]);
             return temporalFilterFramesTile_16s(frames, a.count, a.w, a.h, 0);
         }},
        {.name = "zoom2X5Frames_8u", .inBytes = 4, .outBytes = 4, .outScale = 2, .count = 7, .badCount = 6,
         .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             auto s = steps(a);
             const float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
             // The output step is passed apart from the frame steps and follows from the doubled
             // width.
             return zoom2X5Frames_8u<kRedAtRgbx>(f.data(), s.data(), a.w, a.h, a.count, 0, a.v, 0, 16, 16, a.out,
                                                 a.outStep, kFour, kPhaseWeights, kFour, kSlots, balance, 0);
         }},
        {.name = "zoom2XEnhance_8u", .inBytes = 4, .outBytes = 4, .outScale = 2, .count = 7, .badCount = 6,
         .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             auto s = steps(a);
             float balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
             return zoom2XEnhance_8u<kRedAtRgbx>(f.data(), s.data(), a.w, a.h, a.count, 0, a.v, 0, 16, 16, a.out,
                                                 a.outStep, kFour, kPhaseWeights, kSlots, balance, 0);
         }},
        {.name = "zoom2X5FramesTile_8u", .inBytes = 3, .outBytes = 3, .outScale = 2, .strided = false, .count = 3,
         .badCount = 2, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             // The case's value is the last of the four balances, so a check has to cover the
             // whole array to find it.
             const float balance[4] = {0.62f, 0.62f, 0.62f, a.v};
             return zoom2X5FramesTile_8u(f.data(), a.count, a.w, a.h, a.out, kFour, 1, kPhaseWeights, kFour, kSlots,
                                         balance, kNoise, kNoise, 0);
         }},
        {.name = "zoom2X7Frames_8u", .inBytes = 3, .outBytes = 3, .outScale = 2, .strided = false, .count = 3,
         .badCount = 4, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             // In contrast to the entry above, the first of four values is the bad one here.
             const float strength[4] = {a.v, 6, 6, 6};
             return zoom2X7Frames_8u(f.data(), a.count, a.w, a.h, a.out, strength, kPhaseWeights, 2, 0);
         }},
        {.name = "zoom2XInPlace_8u", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             return zoom2XInPlace_8u(a.in, a.w, a.h, kFour, kPhaseWeights, 1, 1.5f, a.v, 2.0f, 0);
         }},
        {.name = "zoom2XInPlace_16s", .inBytes = 6, .strided = false, .setting = true,
         .call = [](const Args& a) {
             return zoom2XInPlace_16s(a.as<short>(), a.w, a.h, kFour, kPhaseWeights, 1, a.v, 1.0f, 2.0f, 0);
         }},
        {.name = "upsample2xChannel_8u", .inBytes = 3, .outBytes = 3, .outScale = 2, .count = 2, .badCount = 3,
         .call = [](const Args& a) {
             return upsample2xChannel_8u(a.in, 3, a.step, a.w, a.h, a.out, a.outStep, a.count, 2);
         }},

        // ---- frame conversions ----
        {.name = "xrgbToPlanes_8u32f", .inBytes = 4,
         .call = [](const Args& a) {
             // The planes are a valid 16 x 16 window into the picture and need far less than the
             // valid 48 x 40, so only the description of the picture can be at fault.
             ImageBuf3<float> planes(16, 16);
             ImageBuf<u8> scratch;
             return xrgbToPlanes_8u32f<kRedAtXrgb>(a.in, a.step, a.w, a.h, 0, 0, planes, scratch);
         }},
        {.name = "xrgbToYCbCrBufs_16s", .inBytes = 8,
         .call = [](const Args& a) {
             ImageBuf<short> Y, Cb, Cr;
             // The three buffers must have the window's size before the call; the scratch planes
             // are left empty.
             Y.alloc(16, 16), Cb.alloc(16, 16), Cr.alloc(16, 16);
             ImageBuf3<short> scratch;
             return xrgbToYCbCrBufs_16s<kRedAtXrgb>(a.as<u16>(), a.step, a.w, a.h, 0, 0, Y, Cb, Cr, scratch);
         }},
        {.name = "xrgbToLuma_8u_C1", .inBytes = 4,
         .call = [](const Args& a) {
             ImageBuf<u8> luma;
             luma.alloc(16, 16);
             return xrgbToLuma_8u_C1<kRedAtXrgb>(a.in, a.step, a.w, a.h, 0, 0, luma);
         }},
        {.name = "planesToXrgb_32f16u", .inBytes = 8,
         .call = [](const Args& a) {
             ImageBuf3<float> planes(16, 16);
             ImageBuf<u16> scratch;
             // The scratch plane gets the window's 16 x 16 before the call, unlike in the opposite
             // conversion above.
             scratch.alloc(16, 16);
             return planesToXrgb_32f16u<kRedAtXrgb>(planes, 0, 0, a.as<u16>(), a.step, a.w, a.h, 0, 0, 16, 16,
                                                    scratch);
         }},
        {.name = "yCbCrToXrgb_8u_P3", .inBytes = 4,
         .call = [](const Args& a) {
             // Here the guarded picture is the output: the window is written into it, so a missed
             // refusal shows as changed bytes.
             ImageBuf3<u8> planes(16, 16), scratch(16, 16);
             return yCbCrToXrgb_8u_P3<kRedAtXrgb>(planes, 0, 0, a.in, a.step, a.w, a.h, 0, 0, 16, 16, 1, scratch);
         }},
        {.name = "rgbToYCbCr_8u_C3P3", .inBytes = 3, .done = kVoid,
         .call = [](const Args& a) {
             // The planes take the picture's width where it is valid, 1 to 48, and fall back to 16
             // otherwise. Without that the test would itself try to allocate planes of 2^16 or
             // 2^20 columns, or none.
             ImageBuf3<u8> ycbcr(a.w > 0 && a.w <= 48 ? a.w : 16, 16), scratch;
             rgbToYCbCr_8u_C3P3(a.in, a.step, a.w, a.h, ycbcr, scratch);
             return 0;
         }},
        {.name = "yCbCrToRgb_8u_P3C3", .inBytes = 3, .strided = false,
         .call = [](const Args& a) {
             // The planes keep the size of the valid picture in every case, so in the size cases
             // they no longer agree with what is asked for.
             ImageBuf3<u8> planes(48, 40), scratch;
             return yCbCrToRgb_8u_P3C3(planes, a.in, a.w, a.h, 1, scratch);
         }},
        {.name = "yuvToRgb_16s_P3C3", .inBytes = 6, .strided = false, .done = kVoid,
         .call = [](const Args& a) {
             ImageBuf3<short> planes(48, 40);
             yuvToRgb_16s_P3C3(planes, a.as<short>(), a.w, a.h, 1);
             return 0;
         }},
        {.name = "extractField_8uC3", .inBytes = 3, .outBytes = 3, .strided = false, .count = 1, .badCount = 2,
         .done = kVoid,
         .call = [](const Args& a) {
             // The count is the field number, which may be 0 or 1. The bad value here is 2, just
             // above the range, and the entry below uses -1, just under it.
             extractField_8uC3(a.count, a.in, a.w, a.h, a.out);
             return 0;
         }},
        {.name = "insertField_16sC3", .inBytes = 6, .outBytes = 6, .strided = false, .count = 0, .badCount = -1,
         .done = kVoid,
         .call = [](const Args& a) {
             insertField_16sC3(a.count, a.as<short>(), a.w, a.h, a.outAs<short>());
             return 0;
         }},

        // ---- field deinterlacing ----
        {.name = "deinterlaceFields_8u", .inBytes = 4, .outBytes = 4, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             auto s = steps(a);
             // The region of 24 x 20 starts at the corner and lies inside the valid picture, so
             // the frames, the output and the float setting remain as the things to refuse.
             return deinterlaceFields_8u<kRedAtXrgb>(f.data(), s.data(), 5, a.out, a.outStep, a.w, a.h, 0, 0, 24, 20,
                                                     1, 1, 2, 0, a.v, 0.05f, 0.62f);
         }},
        {.name = "deinterlaceFieldsTile_8u", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             return deinterlaceFieldsTile_8u(f.data(), a.w, a.h, 1, 1, 2, a.v, 0.05f, 1, 0.62f, kNoise, 0);
         }},
        {.name = "deinterlaceFields9_8u", .inBytes = 3, .strided = false, .setting = true,
         .call = [](const Args& a) {
             auto f = a.frames();
             // The bad value stands for one strength among otherwise fixed settings; there is no
             // row step to spoil, since rows lie back to back.
             return deinterlaceFields9_8u(f.data(), a.w, a.h, 1, 1, 0, a.v, 6, 2);
         }},
        {.name = "extractFieldWindowYCbCr_8u_AC4P3", .inBytes = 4, .count = 1, .badCount = 3, .done = kVoid,
         .call = [](const Args& a) {
             ImageBuf3<u8> ycbcr(16, 8), scratch;
             // The window starts at (-4, -4), outside the picture. That alone is allowed by the
             // entry's contract with this table, so the faults under test remain the field number,
             // the size, the step and the pointer.
             extractFieldWindowYCbCr_8u_AC4P3<kRedAtXrgb>(a.in, a.step, a.w, a.h, -4, -4, a.count, ycbcr, scratch);
             return 0;
         }},
        {.name = "extractFieldWindow_16s_C1", .inBytes = 2, .count = 2, .badCount = -1, .done = kVoid,
         .call = [](const Args& a) {
             ImageBuf<short> dst;
             dst.alloc(16, 8);
             // The destination is local and the picture is only read, so in this entry the guarded
             // check can show only stray writes; bad reads are left to the sanitizers.
             extractFieldWindow_16s_C1(a.as<short>(), a.step, a.w, a.h, 4, 4, a.count, dst);
             return 0;
         }},
        {.name = "mergeFieldWindowsYCbCr_8u_P3AC4", .inBytes = 4, .count = 0, .badCount = 2, .done = kVoid,
         .call = [](const Args& a) {
             ImageBuf3<u8> current(24, 16), made(24, 16), scratch(24, 16);
             // The merged window is placed at (8, 8) and measures 24 x 16, which ends at (32, 24)
             // and thus fits in the valid picture.
             mergeFieldWindowsYCbCr_8u_P3AC4<kRedAtXrgb>(current, made, 0, 0, a.in, a.step, a.w, a.h, 8, 8, 24, 16,
                                                         a.count, 1, scratch);
             return 0;
         }},
        {.name = "mergeFieldWindows_8u_C1", .inBytes = 1, .count = 1, .badCount = 3, .done = kVoid,
         .call = [](const Args& a) {
             ImageBuf<u8> current, made;
             // Two fields of 20 rows make up the 40 rows of the picture, each as wide as the
             // picture itself.
             current.alloc(48, 20), made.alloc(48, 20);
             mergeFieldWindows_8u_C1(current, made, 0, 0, a.in, a.step, a.w, a.h, 0, 0, 48, 40, a.count);
             return 0;
         }},
        {.name = "mergeFieldsYCbCr_8u_P3C3", .inBytes = 3, .strided = false, .count = 0, .badCount = 5,
         .done = kVoid,
         .call = [](const Args& a) {
             // Both fields keep their valid size in all cases; the field number 5 is far outside 0
             // and 1.
             ImageBuf3<u8> current(48, 20), made(48, 20), scratch;
             mergeFieldsYCbCr_8u_P3C3(current, made, a.in, a.w, a.h, a.count, 1, scratch);
             return 0;
         }},

        // ---- phases into enlarged pictures ----
        // The output's width is the phases' (the argument is not read).
        {.name = "interleave2xPhases_8u_P3C3", .inBytes = 3, .done = kVoid, .skip = {ZeroSize},
         .call = [](const Args& a) {
             // The four phases are uninitialised by the test, as their samples do not matter: a
             // refused call must not copy any of them into the picture.
             Phases<u8> p;
             ImageBuf3<u8> scratch;
             interleave2xPhases_8u_P3C3(p.p3[0], p.p3[1], p.p3[2], p.p3[3], a.in, a.step, a.w, a.h, 1, scratch);
             return 0;
         }},
        {.name = "interleave2xPhases_16s_P3C3", .inBytes = 6, .done = kVoid, .skip = {ZeroSize},
         .call = [](const Args& a) {
             Phases<short> p;
             // The step is in samples of 16 bits here, hence the division by 2, while the 8-bit
             // form above takes bytes.
             interleave2xPhases_16s_P3C3(p.p3[0], p.p3[1], p.p3[2], p.p3[3], a.as<short>(), a.step / 2, a.w, a.h, 1);
             return 0;
         }},
        {.name = "interleave2xPhasesBlock_8u_P3AC4", .inBytes = 4,
         .call = [](const Args& a) {
             Phases<u8> p;
             ImageBuf3<u8> scratch;
             // Unlike the two whole-picture forms, this block form returns a result, so its
             // refusals are checked by value as well.
             return interleave2xPhasesBlock_8u_P3AC4<kRedAtXrgb>(p.p3[0], p.p3[1], p.p3[2], p.p3[3], 0, 0, a.in,
                                                                 a.step, a.w, a.h, 0, 0, 24, 20, 1, scratch);
         }},

        // ---- motion search ----
        {.name = "motionSearchBlocks_8u", .inBytes = 1, .count = 1, .badCount = 1, .w = 64, .h = 64,
         .call = [](const Args& a) {
             // The arrays hold one vector for each block of the valid request: 64 / 32 = 2 rows of
             // 2 columns. For the 2^20 square the counts become 32768 a side while the arrays stay
             // at four, so the entry must refuse before it writes a vector.
             int vx[4] = {}, vy[4] = {};
             const int rows = a.h / 32, columns = a.w / 32;
             // The same picture is given as both images to compare, and the two share one step.
             return motionSearchBlocks_8u(vx, vy, a.in, a.in, a.step, 16, 16, columns, rows, 2, 2, a.count);
         }},
    };
    return table;
}

// The parameter is a whole table row, so each entry becomes a test of its own and a failure does
// not hide the entries after it.
class HostileRequests : public testing::TestWithParam<Entry> {};

TEST_P(HostileRequests, AreRefusedWithTheOutputsUntouched) {
    const Entry& e = GetParam();
    if (e.done != kVoid) {
        // The unspoiled request must succeed first. Otherwise a wrong setting in the table could
        // make every case look like a correct refusal.
        Request valid(e, kCases);
        ASSERT_EQ(e.call(valid.args), e.done) << "the table's own request is valid";
    }
    for (int k = 0; k < kCases; ++k) {
        const Case c = static_cast<Case>(k);
        if (!applies(e, c)) continue;
        SCOPED_TRACE(kCaseNames[k]);
        // Each case gets fresh buffers, so damage done in one case cannot show up in the next.
        Request r(e, c);
        // The copies include the guard bytes, so the comparison after the call covers the
        // surroundings of both pictures too.
        const std::vector<u8> in = r.in.mem, out = r.out.mem;
        const int result = e.call(r.args);
        if (e.done != kVoid) {
            EXPECT_EQ(result, e.expected(c));
        }
        // The vectors are compared inside EXPECT_TRUE so that a failure prints this short message
        // and not thousands of bytes.
        EXPECT_TRUE(r.in.mem == in) << "the picture changed";
        EXPECT_TRUE(r.out.mem == out) << "the second picture changed";
    }
}

INSTANTIATE_TEST_SUITE_P(FrameLibrary, HostileRequests, testing::ValuesIn(entries()), caseName);

// ---- the classes' set-up and processing ----

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rows are read through the step and cut at the width, so padding between rows does not take part
// in comparisons.
template <class T>
std::vector<T> samplesOf(const ImageBuf<T>& b) {
    std::vector<T> v;
    for (int y = 0; y < b.size.height; ++y) {
        const T* row = prim::rowAt(static_cast<const T*>(b.data), b.step, y);
        v.insert(v.end(), row, row + b.size.width);
    }
    return v;
}

// The added x ^ y, from 0 to 15, gives the plane some structure, so a result computed from it
// would hardly equal the plane that was there before.
void fillPlane(ImageBuf<float>& b, float value) {
    b.alloc(16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) prim::rowAt(b.data, b.step, y)[x] = value + static_cast<float>(x ^ y);
}

// A frame that exists at every position, with planes of 48 x 40.
class StillFrame : public CFrameP<u8> {
public:
    // The computation reports success without doing anything, so a refusal seen in the tests below
    // comes from the node under test and not from its inputs.
    StillFrame() : CFrameP<u8>(48, 40, 3) {}
    int computeFrame() override { return 0; }
};

// These cases cannot use the table above, because their faults lie in the fields of objects and
// not in a call's arguments.
struct ClassCase {
    const char* name;
    int expected;
    // The call's result; *untouched is set to whether its outputs kept
    // their contents.
    std::function<int(bool* untouched)> call;
};

// Each case builds its own objects and reports in two ways: the returned value, and whether the
// state it watches is unchanged.
const std::vector<ClassCase>& classCases() {
    static const std::vector<ClassCase> cases = {
        {"EnhEdge with a NaN gain", 0,
         [](bool* untouched) {
             EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
             // The gain is spoiled after construction, so the check has to happen when the picture
             // is processed; one in the constructor would come too early.
             e.gain = kNaN;
             ImageBuf<float> src, dst;
             fillPlane(src, 1), fillPlane(dst, 7);
             const auto before = samplesOf(dst);
             const int r = e.enhance(src, dst);
             *untouched = samplesOf(dst) == before;
             return r;
         }},
        {"EnhEdge with an infinite scale", 0,
         [](bool* untouched) {
             // Here the bad value goes in through the constructor, and the refusal is still
             // expected from the later call.
             EnhEdge e(1.5f, 1.5f, 0.01f, std::numeric_limits<double>::infinity(), 1.0);
             ImageBuf<float> src, dst;
             fillPlane(src, 1), fillPlane(dst, 7);
             const auto before = samplesOf(dst);
             const int r = e.enhance(src, dst);
             *untouched = samplesOf(dst) == before;
             return r;
         }},
        {"EnhEdge on a picture without samples", 0,
         [](bool* untouched) {
             EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
             ImageBuf<float> src, dst;
             fillPlane(dst, 7);
             // The size is written by hand without an allocation, which describes 16 x 12 samples
             // where there are none. A check of the size alone would accept it.
             src.size = {16, 12};
             const auto before = samplesOf(dst);
             const int r = e.enhance(src, dst);
             *untouched = samplesOf(dst) == before;
             // The size is set back to empty before the buffer goes out of scope, so that it is
             // destroyed in a consistent state.
             src.size = {};
             return r;
         }},
        {"enhancePlanes_32f with a NaN refinement", 0,
         [](bool* untouched) {
             EnhanceParams p;
             p.refineSigmaX = kNaN;
             ImageBuf<float> a, b, c;
             // The three planes start from different values. Only the first is compared after the
             // refusal.
             fillPlane(a, 1), fillPlane(b, 2), fillPlane(c, 3);
             const auto before = samplesOf(a);
             const int r = enhancePlanes_32f(p, a, b, c);
             *untouched = samplesOf(a) == before;
             return r;
         }},
        {"LogGaborBank statistics with a NaN gain", 0,
         [](bool* untouched) {
             LogGaborBank bank(4);
             LogGaborStats stats{};
             // The bank's own statistics are read first and a single gain is replaced, so the NaN
             // is the only thing that can make them unacceptable. The gain of 1 must survive, so
             // nothing may be stored before the check.
             bank.getStatistics(stats);
             stats.gain[1] = kNaN;
             const int r = bank.setStatistics(stats);
             *untouched = bank.gain[1] == 1.0f;
             return r;
         }},
        {"LogGaborBank input with a size and no samples", 0,
         [](bool* untouched) {
             LogGaborBank bank(4);
             ImageBuf<u8> input;
             input.size = {40, 30};
             // The output must keep its 128 x 128 size: a refused input may not make the bank
             // resize itself to 40 x 30.
             const int r = bank.denoise(input);
             input.size = {};
             *untouched = bank.output->size == ImageSize(128, 128);
             return r;
         }},
        {"WindowSchedule longer than its positions", kFrameTooFewPlanes,
         [](bool* untouched) {
             WindowSchedule schedule(4, 2, 2);
             // The count is raised past the fixed number of positions after construction. Filling
             // that many would run over the end of the array, so the refusal has to come before
             // the first position is written.
             schedule.count = kMaxSchedulePositions + 8;
             const int r = schedule.schedule(100);
             *untouched = schedule.positions[0] == 0;
             return r;
         }},
        {"Frame::update with a schedule longer than the list", kFrameTooFewPlanes,
         [](bool* untouched) {
             StillFrame a, b, node;
             Frame* slots[2] = {&a, &b};
             FrameList list{2, slots};
             WindowSchedule schedule(5, 2, 2);
             node.inputs = &list;
             node.schedule = &schedule;
             // The schedule wants five frames and the list has two. Both inputs must still be at
             // the invalid position afterwards, so the lengths are compared before any input is
             // updated.
             const int r = node.update(100);
             *untouched = a.position == kInvalidPosition && b.position == kInvalidPosition;
             return r;
         }},
        {"CFrameDIP without its parameters", kFrameDIBadCount,
         [](bool* untouched) {
             StillFrame in[5];
             Frame* slots[5] = {&in[0], &in[1], &in[2], &in[3], &in[4]};
             FrameList list{5, slots};
             WindowSchedule schedule(5, 1, 2);
             // Inputs and schedule are complete and agree at five frames; only the parameters are
             // left unset.
             CFrameDIP<u8> node(48, 40, 1);
             node.inputs = &list;
             node.schedule = &schedule;
             const auto before = samplesOf(node.planes[0]);
             const int r = node.update(100);
             *untouched = samplesOf(node.planes[0]) == before;
             return r;
         }},
        {"CFrameDIP with a period of 0", kFrameDIBadCount,
         [](bool* untouched) {
             StillFrame in[5];
             Frame* slots[5] = {&in[0], &in[1], &in[2], &in[3], &in[4]};
             FrameList list{5, slots};
             WindowSchedule schedule(5, 1, 2);
             // The period is cleared after a valid construction, while the parameters are present
             // this time, so the period is the only fault.
             schedule.period = 0;
             DeinterlaceParams params;
             CFrameDIP<u8> node(48, 40, 1);
             node.inputs = &list;
             node.schedule = &schedule;
             node.params = &params;
             const auto before = samplesOf(node.planes[0]);
             // computeFrame is called directly and not through update, so the zero period meets
             // the node's own check without the schedule being run first.
             const int r = node.computeFrame();
             *untouched = samplesOf(node.planes[0]) == before;
             return r;
         }},
        {"convertARGB into a half-row step", kFrameTooFewPlanes,
         [](bool* untouched) {
             StillFrame f;
             std::vector<u8> dst(48 * 2 * 40, 9);
             const auto before = dst;
             // A row of 48 ARGB pixels takes 192 bytes, and the step given is 96. The buffer is
             // just as large as that step suggests, so full rows written into it would run past
             // its end.
             const int r = f.convertARGB(dst.data(), 48 * 2, 48, 40, false, 0);
             *untouched = dst == before;
             return r;
         }},
        {"CFrameRing::setFrame of a frame without samples", 0,
         [](bool* untouched) {
             CFrameRing ring;
             ring.init(16, 12, 2, 0);
             ImageBufC3<u8> rgb;
             rgb.size = {16, 12};
             // The size agrees with the ring and the index is valid, so only the missing samples
             // can cause the refusal. The slot must stay empty, without planes allocated for it.
             const int r = ring.setFrame(0, rgb);
             rgb.size = {};
             *untouched = !ring.Y[0];
             return r;
         }},
    };
    return cases;
}

TEST(HostileSettings, ClassesRefuseWhatTheyCannotUse) {
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.name);
        // The flag starts as false, so a case that never sets it fails instead of passing
        // unnoticed.
        bool untouched = false;
        EXPECT_EQ(c.call(&untouched), c.expected);
        EXPECT_TRUE(untouched);
    }
}

}  // namespace
