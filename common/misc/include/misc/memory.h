// How much memory this process can still take, and what editing an image
// takes, for refusing work that could not be held before any of it is
// allocated. The image library and the editor both decide by these.
#pragma once

#include <cstdint>
#include <string>

namespace qvmisc {

// The system's available memory (what it can hand out without paging
// anything in use, plus free swap), lowered to what the process's control
// group and its address-space and data limits still allow. Figures that
// cannot be read count as no limit; with none readable at all the answer is
// INT64_MAX. Tests fix the figure, so that what they load and refuse does
// not depend on what else the machine is doing: test_hooks below for this
// process, or TESSORA_TEST_AVAILABLE_MEMORY set to a byte count for the
// processes a test starts and the libraries they load (the hook first).
std::int64_t availableMemoryBytes();

// The effect's working memory while it renders a width x height image with
// `bits`-bit samples (16 for anything but 8): a tile's float planes, the
// stages' 8-bit planes and their area filters' memory for the largest tile
// the rendering cuts from an image of that size, the band of host rows the
// tiles are blended in, and the task team's threads. It grows with the
// image up to tiles of 1920 x 1920 pixels; the band grows with the width.
std::int64_t effectWorkingBytes(std::int64_t width, std::int64_t height, int bits);

// What editing an image adds to its rows once they are loaded (`rowBytes`
// apart): the copy of the rows the result is made from (with one row more),
// the display images and the effect's working memory. Saturates at
// INT64_MAX for sizes no memory could hold.
std::int64_t editingBytes(std::int64_t width, std::int64_t height, std::int64_t rowBytes, int bits);

// The memory that must be available before `bytes` are taken: a fifth of it
// stays for the system and the other programs, so `bytes` and a quarter
// more (saturating).
std::int64_t availableMemoryNeeded(std::int64_t bytes);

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
