#include "misc/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace qvmisc {

namespace {

// Bytes a pixel of the editor's 32-bit display images: the image, its view
// and the preview.
constexpr std::int64_t kDisplayBytesPerPixel = 12;

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

std::atomic<std::int64_t> g_setAvailable{-1};  // negative: ask the system

// A "Name:   123 kB" line of /proc/meminfo, in bytes.
std::optional<std::int64_t> meminfoBytes(const std::string& name) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::int64_t kilobytes = 0;
    std::string unit;
    while (in >> key >> kilobytes) {
        std::getline(in, unit);
        if (key == name + ":") return kilobytes * 1024;
    }
    return std::nullopt;
}

// The first number in a file; "max" (no limit) and anything unreadable give
// nothing.
std::optional<std::int64_t> numberIn(const std::string& path) {
    std::ifstream in(path);
    std::int64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

// The process's control group path in the given hierarchy ("" for the
// unified one, else the controller's name), from /proc/self/cgroup.
std::optional<std::string> cgroupPath(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::istringstream names(controllers);
        bool match = controller.empty() && controllers.empty();
        for (std::string name; !match && std::getline(names, name, ',');) match = name == controller;
        if (match) return line.substr(second + 1);
    }
    return std::nullopt;
}

// limit - usage of a control group's files, looked for in the group's own
// folder and, inside a container whose root is the group, at the top.
std::optional<std::int64_t> cgroupHeadroom(const std::string& root, const std::string& controller,
                                           const char* limitFile, const char* usageFile) {
    const std::optional<std::string> path = cgroupPath(controller);
    if (!path) return std::nullopt;
    for (const std::string& folder : {root + *path, root}) {
        const std::optional<std::int64_t> limit = numberIn(folder + "/" + limitFile);
        const std::optional<std::int64_t> usage = numberIn(folder + "/" + usageFile);
        if (!usage) continue;  // not the group's folder
        if (!limit) return std::nullopt;  // "max": no limit
        return std::max<std::int64_t>(0, *limit - *usage);
    }
    return std::nullopt;
}

// Pages of the process's address space (field 0) or data (field 5) in
// /proc/self/statm, in bytes.
std::optional<std::int64_t> statmBytes(int field) {
    std::ifstream in("/proc/self/statm");
    std::int64_t value = 0;
    for (int i = 0; i <= field; ++i)
        if (!(in >> value)) return std::nullopt;
    return value * ::sysconf(_SC_PAGESIZE);
}

std::optional<std::int64_t> rlimitHeadroom(int resource, int statmField) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::optional<std::int64_t> used = statmBytes(statmField);
    if (!used) return std::nullopt;
    const auto allowed = static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, kUnlimited));
    return std::max<std::int64_t>(0, allowed - *used);
}

// The byte count a test fixed in TESSORA_TEST_AVAILABLE_MEMORY, if any.
std::optional<std::int64_t> fixedByTest() {
    const char* text = std::getenv("TESSORA_TEST_AVAILABLE_MEMORY");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end || value < 0) return std::nullopt;
    return value;
}

// Sums and products of byte counts, held at INT64_MAX instead of wrapping.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kUnlimited : sum;
}
std::int64_t times(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kUnlimited : product;
}

// The render cuts tiles of 1280 pixels a side; a side shorter than one and
// a half of that is one tile (rounded up to 16), a longer one gets tiles of
// at most 1920. So no tile side exceeds the image side rounded up to 16, nor
// 1920.
constexpr std::int64_t kLargestTileSide = 1920;
std::int64_t tileSideFor(std::int64_t side) { return std::min(kLargestTileSide, (side + 15) / 16 * 16); }

// A tile pixel's share of the working memory: 12 bytes of float planes, 7
// of the stages' 8-bit planes, and the work memory of up to seven stages
// running at once (two 8-bit planes and an area filter's touched memory
// each). Measured on photographs, flat planes and noise, 8- and 16-bit,
// 1 to 32 threads, from 37 x 23 to 9000 x 6000 pixels: the rendering took
// at most 47 bytes a pixel of the tile assumed here, beside the band.
constexpr std::int64_t kBytesPerTilePixel = 56;
// The team's threads (stacks, arenas) and the small records of a rendering.
constexpr std::int64_t kRenderOverhead = std::int64_t{4} << 20;

}  // namespace

namespace test_hooks {
void setAvailableMemoryBytes(std::int64_t bytes) { g_setAvailable.store(bytes, std::memory_order_relaxed); }
}  // namespace test_hooks

std::int64_t availableMemoryBytes() {
    if (const std::int64_t set = g_setAvailable.load(std::memory_order_relaxed); set >= 0) return set;
    if (const std::optional<std::int64_t> fixed = fixedByTest()) return *fixed;
    std::int64_t available = kUnlimited;
    const auto lower = [&](std::optional<std::int64_t> bound) {
        if (bound) available = std::min(available, *bound);
    };
    if (const std::optional<std::int64_t> memory = meminfoBytes("MemAvailable"))
        lower(*memory + meminfoBytes("SwapFree").value_or(0));
    lower(cgroupHeadroom("/sys/fs/cgroup", "", "memory.max", "memory.current"));
    lower(cgroupHeadroom("/sys/fs/cgroup/memory", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes"));
    lower(rlimitHeadroom(RLIMIT_AS, 0));
    lower(rlimitHeadroom(RLIMIT_DATA, 5));
    return available;
}

std::int64_t effectWorkingBytes(std::int64_t width, std::int64_t height, int bits) {
    const std::int64_t tileRows = tileSideFor(height);
    const std::int64_t tile = times(kBytesPerTilePixel, times(tileSideFor(width), tileRows));
    // The band: the tile's rows and one more, each the image's row of host
    // samples and 8 bytes.
    const std::int64_t bandRow = plus(times(width, 3 * (bits == 8 ? 1 : 2)), 8);
    return plus(plus(tile, times(tileRows + 1, bandRow)), kRenderOverhead);
}

std::int64_t editingBytes(std::int64_t width, std::int64_t height, std::int64_t rowBytes, int bits) {
    const std::int64_t copy = times(rowBytes, plus(height, 1));
    const std::int64_t display = times(kDisplayBytesPerPixel, times(width, height));
    return plus(plus(copy, display), effectWorkingBytes(width, height, bits));
}

std::int64_t availableMemoryNeeded(std::int64_t bytes) { return plus(bytes, bytes / 4); }

std::string memorySizeText(std::int64_t bytes) {
    char text[32];
    if (bytes < 1000 * 1000) {
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 999) / 1000));
    } else {
        const bool giga = bytes >= 1000LL * 1000 * 1000;
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / (giga ? 1e9 : 1e6),
                      giga ? "GB" : "MB");
    }
    return text;
}

}  // namespace qvmisc
