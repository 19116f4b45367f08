// Library-wide run-time services: the progress channel, processor count,
// memory budget and the trace hook.
#pragma once

#include <cstdint>

namespace qv {

using ProgressCallback = int (*)(int done, int total, void* user);

int cpuCount();
// The rule applied to what the system reports (ok false: the query failed).
int cpuCountFrom(long reported, bool ok);

// Budget in bytes from the physical memory size: size - 3e8, within 5e8..2.9e9.
double memoryBudgetFor(double physicalBytes);
int getMemoryBudget(double* a, double* b);
int getMemoryBudget();

// The bytes the engine may still take before it starts work it could not
// hold: what the system can hand out without paging, lowered to what the
// process's control group and limits allow (see misc/memory.h). Work that
// needs more is refused with its memory code instead of being started.
std::int64_t memoryAvailable();
// Whether work that needs `bytes` more fits in what is available.
inline bool memoryHolds(double bytes) { return bytes <= static_cast<double>(memoryAvailable()); }

namespace test_hooks {
// memoryAvailable() answers `bytes` from now on; a negative value makes it
// ask the system again.
void setMemoryAvailable(std::int64_t bytes);
}  // namespace test_hooks

int setProgressCallback(ProgressCallback callback, void* user, int total, int step);
int resetProgress(int total, int step);
// Advance the library-wide count by one step and report it; the count falls
// back to total / 2 instead of reaching total. Returns the callback's
// answer, or 1 when nothing is armed. Safe from any thread.
int progressKick();

int traceMessage(const char* text, int value);

// Load-time set-up of the floating-point modes and the OpenMP defaults.
void setupLibrary();

}  // namespace qv
