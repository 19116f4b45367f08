/*
 * Computes row lengths and fills the error text and status byte of the control record.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ipclib/ipcrecords.h"

namespace qvipc {

// The status byte is shared by two processes: only a lock-free atomic
// works across them.
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);

std::int64_t hostRowBytes(std::int64_t width, int bytesPerPixel) {
    const std::int64_t bytes = std::max<std::int64_t>(width, 0) * bytesPerPixel;
    // Five 3-byte pixels give 15 bytes and a row of 16; width 0 also gives 16.
    return bytes / 16 * 16 + 16;
}

void writeMessage(IPCParams& record, std::string_view text) {
    const std::size_t n = std::min(text.size(), kMessageChars);
    std::memcpy(record.message, text.data(), n);
    // At least one byte is left to clear, since n is at most 257 of 258.
    std::memset(record.message + n, 0, sizeof record.message - n);
}

void publishStatus(IPCParams& record, std::uint8_t status) {
    std::atomic_ref<std::uint8_t>(record.status).store(status, std::memory_order_release);
}

std::uint8_t readStatus(const IPCParams& record) {
    // The cast only satisfies atomic_ref; the byte is loaded, not written.
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(record.status)).load(std::memory_order_acquire);
}

}  // namespace qvipc
