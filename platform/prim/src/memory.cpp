#include "prim/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace prim {
namespace {

std::atomic<int> g_failures{0};
std::atomic<int> g_passes{0};
// Vector allocations are counted apart from the images'.
std::atomic<int> g_vectorFailures{0};
std::atomic<int> g_vectorPasses{0};

std::atomic<int> g_fillByte{-1};

void* filledForTests(void* block, std::int64_t bytes) {
    const int byte = g_fillByte.load(std::memory_order_relaxed);
    if (block && byte >= 0) std::memset(block, byte, static_cast<std::size_t>(bytes));
    return block;
}

bool consumeInjected(std::atomic<int>& passes, std::atomic<int>& failures) {
    int pass = passes.load(std::memory_order_relaxed);
    while (pass > 0)
        if (passes.compare_exchange_weak(pass, pass - 1, std::memory_order_relaxed)) return false;
    int n = failures.load(std::memory_order_relaxed);
    while (n != 0) {
        if (n < 0) return true;
        if (failures.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

bool consumeInjectedFailure() { return consumeInjected(g_passes, g_failures); }

std::int64_t roundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

// Blocks of megabytes (tile planes, area-filter memory) start on a 2 MiB
// boundary and ask for transparent huge pages: such a block is mapped afresh
// for every call, and first-touch page faults on small pages cost a large
// part of a preview's time and as much as the area filter's flood.
constexpr std::int64_t kHugePage = std::int64_t{2} << 20;

void* alignedBlock(std::int64_t bytes) {
    if (bytes < kHugePage) return std::aligned_alloc(kAlignment, static_cast<std::size_t>(roundUp(bytes, kAlignment)));
    const std::int64_t rounded = roundUp(bytes, kHugePage);
    void* block = std::aligned_alloc(kHugePage, static_cast<std::size_t>(rounded));
#ifdef MADV_HUGEPAGE
    if (block) madvise(block, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
#endif
    return block;
}

}  // namespace

void* imageAllocBytes(std::int64_t rowBytes, int rows, int* step) {
    if (step) *step = 0;
    const bool refused = consumeInjectedFailure();
    if (rowBytes <= 0 || rows <= 0) return nullptr;
    const std::int64_t padded = roundUp(rowBytes, kAlignment);
    // The step is a 32-bit value everywhere it travels.
    if (padded > std::numeric_limits<int>::max()) return nullptr;
    if (step) *step = static_cast<int>(padded);
    if (refused) return nullptr;
    const std::int64_t total = padded * rows;
    if (total / rows != padded) return nullptr;
    return filledForTests(alignedBlock(total), total);
}

void imageFree(void* block) { std::free(block); }

void* fallbackAllocBytes(std::int64_t bytes) {
    if (bytes <= 0 || static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) return nullptr;
    if (consumeInjectedFailure()) return nullptr;
    return filledForTests(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)], bytes);
}

void* vectorAllocBytes(std::int64_t bytes) {
    if (bytes <= 0) return nullptr;
    if (consumeInjected(g_vectorPasses, g_vectorFailures)) return nullptr;
    return alignedBlock(bytes);
}

void vectorFree(void* block) { std::free(block); }

namespace test_hooks {
void failImageAllocations(int count, int after) {
    g_passes.store(after > 0 ? after : 0, std::memory_order_relaxed);
    g_failures.store(count, std::memory_order_relaxed);
}

void failVectorAllocations(int count, int after) {
    g_vectorPasses.store(after > 0 ? after : 0, std::memory_order_relaxed);
    g_vectorFailures.store(count, std::memory_order_relaxed);
}

void fillNewImageBlocks(int byte) { g_fillByte.store(byte < 0 ? -1 : (byte & 0xff), std::memory_order_relaxed); }
}  // namespace test_hooks

}  // namespace prim
