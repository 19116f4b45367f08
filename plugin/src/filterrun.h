// The filter run (the Start selector): the parameters, the pixels of the
// filter rectangle and the document's profile go into this run's three
// shared-memory channels, the editor runs as a child process while the host
// waits, and on "applied" the edited pixels and the final parameters come
// back into the host.
#pragma once

#include <cstdint>

#include "hostfilter/hostfilter.h"

namespace qvplugin {

// Failure texts of the run (the alert's informative text).
inline constexpr const char* kReportError = "Error: please report this error to Quorvel Works.";

void DoStart();

// Planes 0..2 of rect between the host and a buffer whose rows are rowBytes
// apart; false when the host does not deliver.
bool getInData(const VRect& rect, std::uint8_t* buffer, std::int32_t rowBytes);
bool saveOutData(const VRect& rect, const std::uint8_t* buffer, std::int32_t rowBytes);

// One plane between the host and a buffer whose pixels lie step elements
// apart.
bool getAInPlane(std::int32_t plane, const VRect& rect, std::uint8_t* buffer, std::int32_t rowBytes,
                 std::int32_t step);
bool saveAOutPlane(std::int32_t plane, const VRect& rect, const std::uint8_t* buffer, std::int32_t rowBytes,
                   std::int32_t step);

}  // namespace qvplugin
