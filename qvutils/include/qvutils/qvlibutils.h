// Library-wide run-time services: the progress channel, processor count,
// memory budget and the trace hook.
#pragma once

namespace qv {

using ProgressCallback = int (*)(int done, int total, void* user);

int cpuCount();
// The rule applied to what the system reports (ok false: the query failed).
int cpuCountFrom(long reported, bool ok);

// Budget in bytes from the physical memory size: size - 3e8, within 5e8..2.9e9.
double memoryBudgetFor(double physicalBytes);
int getMemoryBudget(double* a, double* b);
int getMemoryBudget();

int setProgressCallback(ProgressCallback callback, void* user, int total, int step);
int resetProgress(int total, int step);
// Advance the library-wide count by one step and report it; the count falls
// back to total / 2 instead of reaching total. Returns the callback's
// answer, or 1 when nothing is armed. Safe from any thread.
int progressKick();

int traceMessage(const char* text, int value);

// Load-time set-up of the floating-point modes and the allocator.
void setupLibrary();

}  // namespace qv
