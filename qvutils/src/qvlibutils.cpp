#include "qvutils/qvlibutils.h"

#include <malloc.h>
#include <pmmintrin.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <mutex>

#include "prim/parallel.h"

namespace qv {
namespace {

struct ProgressState {
    ProgressCallback callback = nullptr;
    void* user = nullptr;
    int total = 0;
    int current = 0;
    int step = 0;
};

ProgressState g_progress;

}  // namespace

int cpuCountFrom(long reported, bool ok) {
    if (!ok) return 1;
    if (reported >= 0 && reported <= 32) return static_cast<int>(reported);
    return 1;
}

int cpuCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return cpuCountFrom(n, n >= 0);
}

double memoryBudgetFor(double physicalBytes) {
    return std::clamp(physicalBytes - 3e8, 5e8, 2.9e9);
}

static double systemMemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const double bytes = (pages > 0 && pageSize > 0) ? static_cast<double>(pages) * pageSize : 0.0;
    return memoryBudgetFor(bytes);
}

int getMemoryBudget(double* a, double* b) {
    const double budget = systemMemoryBudget();
    if (a) *a = budget;
    if (b) *b = budget;
    return 1;
}

int getMemoryBudget() { return static_cast<int>(systemMemoryBudget() / 1250); }

int setProgressCallback(ProgressCallback callback, void* user, int total, int step) {
    g_progress = {callback, user, total, 0, step};
    return 1;
}

int resetProgress(int total, int step) {
    g_progress.total = total;
    g_progress.step = step;
    return g_progress.current;
}

int progressKick() {
    if (!g_progress.callback || !g_progress.user) return 1;
    std::lock_guard<std::mutex> lock(prim::sectionLock(prim::SectionLock::Shared));
    const long long next = static_cast<long long>(g_progress.current) + g_progress.step;
    g_progress.current = next >= g_progress.total ? g_progress.total / 2 : static_cast<int>(next);
    return g_progress.callback(g_progress.current, g_progress.total, g_progress.user);
}

int traceMessage(const char*, int) { return 0; }

void setupLibrary() {
    // Denormals flushed and read as zero on the loading thread only.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    g_progress = ProgressState{};
    // Blocks of a megabyte and more (tile planes, area-filter memory) are
    // mapped and returned to the system when freed. Left to itself the
    // allocator raises that limit after the first large free and then
    // keeps such blocks in per-thread heaps, so a call would leave several
    // times its working memory resident.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace qv
