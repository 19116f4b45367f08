// One named shared-memory channel between the host plug-in and the editor:
// a data segment N of count elements followed by 16 guard bytes of value 8,
// and an info segment N + "Info" holding the count and the inter-process
// recursive mutex (shmInfoStruct). The plug-in creates, the editor opens;
// whichever side destroys its object removes both names.
//
// Segments are POSIX shared-memory objects readable and writable by their
// owner alone. A creator never attaches to an existing object: a leftover of
// its own user (a private plain object) is removed first, anything else
// under the name (another user's, other rights, a link) refuses the
// creation. An opener refuses objects that are not private objects of the
// current user, and objects smaller than the info record says.
//
// Failures are plain integer codes: returned by lock, unlock and verifyMem,
// thrown (as int) by the constructors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "ipclib/ipcrecords.h"

enum CQVIPCCode : int {
    CQVIPC_MEMALLOC_FAILURE = -1000,   // creation: the memory could not be had
    CQVIPC_NOT_MAPPED = -1001,         // lock or unlock without an info segment
    CQVIPC_UNLOCK_FAILURE = -1002,     // unlock by a caller that does not hold it
    CQVIPC_SHM_OPEN_NOT_READY = -1004, // a segment could not be opened, or was refused
    CQVIPC_MEMVERIFY_FAILURE = -1005,  // guard bytes after the data overwritten
    CQVIPC_NEWALLOC_FAILURE = -1006,   // creation: other shared-memory failure or refusal
    CQVIPC_BAD_CONTROL_RECORD = -1007, // the control record does not fit its segments
};

namespace qvipc {

inline constexpr std::uint8_t kGuardByte = 8;
inline constexpr std::uint64_t kGuardBytes = 16;
inline constexpr std::chrono::milliseconds kLockTimeout{5000};

// The untyped channel behind CQVIPC<T>.
class SharedChannel {
public:
    // count > 0 creates, 0 opens; throws the channel codes.
    SharedChannel(std::string name, std::uint64_t count, std::size_t elementSize);
    ~SharedChannel();
    SharedChannel(const SharedChannel&) = delete;
    SharedChannel& operator=(const SharedChannel&) = delete;

    std::uint64_t createSharedMem();
    void openSharedMem();
    int lock();
    int lockWithTimeout(std::chrono::milliseconds timeout);
    int unlock();
    void* data() const;
    std::uint64_t count() const;
    int verifyMem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the control record's geometry fits the segments that were really
// opened, every product in 64 bits: width, height and bytesPerChannel
// positive, rowBytes holding width pixels of three samples, height rows
// within the pixel segment, and the profile within its segment. Returns 0 or
// CQVIPC_BAD_CONTROL_RECORD; nothing may be read or written before it says 0.
int checkControlRecord(const IPCParams& record, std::uint64_t pixelBytes, std::uint64_t profileBytes);

// A sentence for the user about a channel code.
const char* channelErrorText(int code);

}  // namespace qvipc

template <class T>
class CQVIPC {
    static_assert(std::is_trivially_copyable_v<T>, "channel elements are copied byte for byte");

public:
    CQVIPC(const char* name, std::uint64_t count) : channel_(name ? name : "", count, sizeof(T)) {}

    std::uint64_t createSharedMem() { return channel_.createSharedMem(); }
    void openSharedMem() { channel_.openSharedMem(); }

    // One try: 0 held (again) by the caller, 1 held by another, -1001.
    int lock() { return channel_.lock(); }
    // Tries until the deadline, with short sleeps: 0, 1 after the timeout, -1001.
    int lockWithTimeout(std::chrono::milliseconds timeout = qvipc::kLockTimeout) {
        return channel_.lockWithTimeout(timeout);
    }
    int unlock() { return channel_.unlock(); }

    T* getDataPtr() const { return static_cast<T*>(channel_.data()); }
    std::uint64_t getCount() const { return channel_.count(); }
    int verifyMem() const { return channel_.verifyMem(); }

private:
    qvipc::SharedChannel channel_;
};
