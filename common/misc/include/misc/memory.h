// How much memory this process can still take, for refusing work that could
// not be held before any of it is allocated.
#pragma once

#include <cstdint>
#include <string>

namespace qvmisc {

// The system's available memory (what it can hand out without paging
// anything in use, plus free swap), lowered to what the process's control
// group and its address-space and data limits still allow. Figures that
// cannot be read count as no limit; with none readable at all the answer is
// INT64_MAX.
std::int64_t availableMemoryBytes();

// Whether work that needs `bytes` more fits in what is available: work
// that does not is refused before it starts, instead of running the system
// out of pages part way.
inline bool availableMemoryHolds(double bytes) { return bytes <= static_cast<double>(availableMemoryBytes()); }

namespace test_hooks {
// availableMemoryBytes() answers `bytes` from now on, whatever the system
// says; a negative value makes it ask the system again.
void setAvailableMemoryBytes(std::int64_t bytes);
}  // namespace test_hooks

// A byte count for a sentence: "512 KB", "36.6 MB", "21.6 GB" (powers of
// 1000, one decimal from MB up).
std::string memorySizeText(std::int64_t bytes);

}  // namespace qvmisc
