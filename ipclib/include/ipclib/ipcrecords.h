// The records the editor and the host plug-in exchange. The two programs are
// built apart and copy these records byte for byte (parameter handle, shared
// memory), so every offset and size below is wire format, pinned by the
// static_asserts (little-endian, 64-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// The effect's complete parameter set, 144 bytes. A plain value: nothing is
// clamped here; the editor bounds a set it receives to the ranges of its
// controls (paramranges.h).
struct piParam {
    std::int32_t outputMode;       // 0 combined, 1 base only, 2 edges only
    std::int32_t colorspace;       // 0 RGB, 1 YCbCr
    double tessoraSize;            // 0..1, relative to the image
    double featureBoost;           // 0..10
    double detailsStrength;        // 0..2
    double detailsBoost;           // 0.2..5
    double detailsSize;            // 0..1, relative to the image
    double removeSmall;            // 0..0.5, relative to detailsSize
    double removeWeak;             // 0..1
    double brightness;             // -1..1
    double contrast;               // 0..4
    double saturation;             // 0..4
    double saturationBoost;        // 0.2..5
    std::int32_t edgeType;         // 0..7
    std::int32_t inverseEdgeColor; // 0, 1
    double edgeStrength;           // 0..5
    double tessoraEdge;            // 0..1
    double reduceWeak;             // 0..100
    double reduceSmall;            // 0..1, relative to the image
    double fattenEdge;             // 0..10
};

// The defaults of the plug-in's reset and of the editor's default set.
inline constexpr piParam kDefaultParams{
    .outputMode = 0,
    .colorspace = 0,
    .tessoraSize = 0.0,
    .featureBoost = 0.0,
    .detailsStrength = 0.0,
    .detailsBoost = 1.0,
    .detailsSize = 0.2,
    .removeSmall = 0.0,
    .removeWeak = 0.1,
    .brightness = 0.0,
    .contrast = 1.0,
    .saturation = 1.0,
    .saturationBoost = 1.0,
    .edgeType = 0,
    .inverseEdgeColor = 0,
    .edgeStrength = 0.0,
    .tessoraEdge = 0.3,
    .reduceWeak = 10.0,
    .reduceSmall = 0.2,
    .fattenEdge = 0.0,
};

// The channel's control record, 432 bytes. The plug-in fills it before the
// editor starts; the editor writes back only status, message and params.
struct IPCParams {
    std::uint8_t showUI;         // 1: interactive; anything else: apply at once
    std::uint8_t status;         // see ChannelStatus; written last (publishStatus)
    char message[258];           // NUL-terminated error text with status 2
    std::int32_t width;          // pixels a row of the filter rectangle
    std::int32_t height;         // rows
    std::int32_t rowBytes;       // bytes from one row to the next
    std::int32_t bytesPerChannel;// 1: 8-bit, 2: 16-bit on 0..32768
    std::uint8_t reserved0[4];
    piParam params;              // in at the start, out with status 0
    std::int32_t iccSize;        // profile bytes in the profile segment
    std::uint8_t reserved1[4];
};

// The info segment of every channel, 32 bytes: the element count written by
// the creator, then an inter-process recursive mutex (lock word changed only
// by compare-and-swap, owner and recursion count written by the holder).
struct shmInfoStruct {
    std::uint64_t count;
    std::uint32_t lockWord;      // 0 free, 1 taken
    std::uint32_t recursion;
    std::int32_t ownerProcess;   // 0 when free
    std::uint8_t reserved[4];
    std::uint64_t ownerThread;   // 0 when free
};

#define QV_WIRE_OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "::" #field)
static_assert(sizeof(piParam) == 144 && alignof(piParam) == 8);
QV_WIRE_OFFSET(piParam, outputMode, 0);
QV_WIRE_OFFSET(piParam, colorspace, 4);
QV_WIRE_OFFSET(piParam, tessoraSize, 8);
QV_WIRE_OFFSET(piParam, featureBoost, 16);
QV_WIRE_OFFSET(piParam, detailsStrength, 24);
QV_WIRE_OFFSET(piParam, detailsBoost, 32);
QV_WIRE_OFFSET(piParam, detailsSize, 40);
QV_WIRE_OFFSET(piParam, removeSmall, 48);
QV_WIRE_OFFSET(piParam, removeWeak, 56);
QV_WIRE_OFFSET(piParam, brightness, 64);
QV_WIRE_OFFSET(piParam, contrast, 72);
QV_WIRE_OFFSET(piParam, saturation, 80);
QV_WIRE_OFFSET(piParam, saturationBoost, 88);
QV_WIRE_OFFSET(piParam, edgeType, 96);
QV_WIRE_OFFSET(piParam, inverseEdgeColor, 100);
QV_WIRE_OFFSET(piParam, edgeStrength, 104);
QV_WIRE_OFFSET(piParam, tessoraEdge, 112);
QV_WIRE_OFFSET(piParam, reduceWeak, 120);
QV_WIRE_OFFSET(piParam, reduceSmall, 128);
QV_WIRE_OFFSET(piParam, fattenEdge, 136);

static_assert(sizeof(IPCParams) == 432 && alignof(IPCParams) == 8);
QV_WIRE_OFFSET(IPCParams, showUI, 0);
QV_WIRE_OFFSET(IPCParams, status, 1);
QV_WIRE_OFFSET(IPCParams, message, 2);
QV_WIRE_OFFSET(IPCParams, width, 260);
QV_WIRE_OFFSET(IPCParams, height, 264);
QV_WIRE_OFFSET(IPCParams, rowBytes, 268);
QV_WIRE_OFFSET(IPCParams, bytesPerChannel, 272);
QV_WIRE_OFFSET(IPCParams, params, 280);
QV_WIRE_OFFSET(IPCParams, iccSize, 424);

static_assert(sizeof(shmInfoStruct) == 32);
QV_WIRE_OFFSET(shmInfoStruct, count, 0);
QV_WIRE_OFFSET(shmInfoStruct, lockWord, 8);
QV_WIRE_OFFSET(shmInfoStruct, recursion, 12);
QV_WIRE_OFFSET(shmInfoStruct, ownerProcess, 16);
QV_WIRE_OFFSET(shmInfoStruct, ownerThread, 24);
#undef QV_WIRE_OFFSET

static_assert(std::is_trivially_copyable_v<piParam> && std::is_standard_layout_v<piParam>);
static_assert(std::is_trivially_copyable_v<IPCParams> && std::is_standard_layout_v<IPCParams>);
static_assert(std::is_trivially_copyable_v<shmInfoStruct> && std::is_standard_layout_v<shmInfoStruct>);

namespace qvipc {

// Base names of the three channels; each run appends its own channel id.
inline constexpr std::string_view kParamChannel = "__quorvelTessora_param";
inline constexpr std::string_view kRgbChannel = "__quorvelTessora_rgb";
inline constexpr std::string_view kIccChannel = "__quorvelTessora_srcIcc";

// Spare bytes after the pixel rows, and the profile segment's extra room.
inline constexpr std::uint64_t kRgbSpareBytes = 64;
inline constexpr std::uint64_t kIccSpareBytes = 100;
inline constexpr std::uint64_t kIccEmptyCount = 16;

enum ChannelStatus : std::uint8_t {
    kStatusApplied = 0,
    kStatusCancelled = 1,
    kStatusFailed = 2,
    kStatusPending = 255,
};

// Room for the text in IPCParams::message, its NUL excluded.
inline constexpr std::size_t kMessageChars = 257;

// Bytes from one host row to the next: the row's length rounded up to a
// multiple of 16, and 16 more when it already is one (16 pixels at 8 bits
// give 64). Negative widths count as 0.
std::int64_t hostRowBytes(std::int64_t width, int bytesPerPixel);

// Error text with status 2, cut to kMessageChars and always terminated; the
// bytes after it are cleared.
void writeMessage(IPCParams& record, std::string_view text);

// The status is the publication flag: everything handed back is written
// before it (release); the other side reads it before the data (acquire).
void publishStatus(IPCParams& record, std::uint8_t status);
std::uint8_t readStatus(const IPCParams& record);

}  // namespace qvipc
