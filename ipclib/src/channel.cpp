/*
 * Creates or opens a pair of shared-memory segments, one holding the elements and one holding
 * their count and an inter-process lock, and maps both. The creating side publishes the count
 * last; the opening side reads it first to learn how large the data segment must be. Failures in
 * either path undo the partial work and leave as int codes. Locking is the caller's task: neither
 * data nor verifyMem takes the lock. checkControlRecord separately tests an image description
 * against the buffer sizes it is given.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "ipclib/cqvipc.h"
#include "misc/filetrace.h"

namespace bip = boost::interprocess;

namespace qvipc {
namespace {

// An atomic that is not lock-free falls back on a lock private to each process, which would not
// exclude the program at the other end.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

constexpr unsigned kPrivateMode = 0600;
// Leaves room for the "Info" suffix: a 200-character data name gives a 204-character info name,
// under Linux's limit of 255 for a file name.
constexpr std::size_t kMaxNameLength = 200;

// A segment that exists but must not be used; the text goes to the trace.
struct Refusal {
    const char* why;
};
// The memory of a new segment could not be had.
struct SizingFailure {
    const char* why;
};

bool isValidName(const std::string& name) {
    const auto allowed = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    return !name.empty() && name.size() <= kMaxNameLength && std::all_of(name.begin(), name.end(), allowed);
}

// count elements and the guard, or false when that does not fit 64 bits
// and the address space.
bool segmentBytes(std::uint64_t count, std::size_t elementSize, std::uint64_t& bytes) {
    constexpr std::uint64_t kMax = std::min<std::uint64_t>(std::numeric_limits<std::size_t>::max(),
                                                           std::numeric_limits<off_t>::max());
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // A zero elementSize is refused first because it is the divisor.
    if (elementSize == 0 || count > (kMax - kGuardBytes) / elementSize) return false;
    bytes = count * elementSize + kGuardBytes;
    return true;
}

int handleOf(const bip::shared_memory_object& shm) { return shm.get_mapping_handle().handle; }

// A private object of the current user: a plain object, rights 0600.
bool isPrivateOwn(int fd, std::uint64_t* size = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the rights must match 0600
    // exactly; 0640 and 0400 both fail.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kPrivateMode;
}

// Removes what an earlier run of this user left under the name; anything
// else found there refuses the creation and stays.
void removeLeftover(const std::string& name) {
    bip::shared_memory_object old;
    try {
        bip::shared_memory_object probe(bip::open_only, name.c_str(), bip::read_only);
        old.swap(probe);
    } catch (const bip::interprocess_exception& e) {
        // Only a missing name lets creation go on; after any other error, such as denied access,
        // the owner is unknown and the name is refused.
        if (e.get_error_code() == bip::not_found_error) return;
        throw Refusal{"a segment name is held by an object that cannot be checked"};
    }
    if (!isPrivateOwn(handleOf(old))) throw Refusal{"a segment name is held by another user or with other rights"};
    bip::shared_memory_object::remove(name.c_str());
}

bip::shared_memory_object createPrivate(const std::string& name, std::uint64_t bytes) {
    // create_only fails if the name exists, so an object that appears after removeLeftover is not
    // adopted.
    bip::shared_memory_object shm(bip::create_only, name.c_str(), bip::read_write, bip::permissions(kPrivateMode));
    try {
        shm.truncate(static_cast<bip::offset_t>(bytes));
    } catch (const bip::interprocess_exception&) {
        throw SizingFailure{"the segment could not be sized"};
    }
    // Reserve the pages now: a full shared-memory file system then fails
    // here instead of killing the process with a bus error on first write.
    const int rc = ::posix_fallocate(handleOf(shm), 0, static_cast<off_t>(bytes));
    // posix_fallocate returns its error instead of setting errno. With EOPNOTSUPP or EINVAL the
    // segment is kept at the size truncate gave it, without the reservation.
    if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) throw SizingFailure{"the segment's memory could not be reserved"};
    return shm;
}

bip::shared_memory_object openPrivate(const std::string& name, std::uint64_t minimumBytes) {
    bip::shared_memory_object shm(bip::open_only, name.c_str(), bip::read_write);
    std::uint64_t size = 0;
    if (!isPrivateOwn(handleOf(shm), &size)) throw Refusal{"segment not private to this user"};
    // Checked before mapping, since touching pages past the object's end would raise a bus error.
    if (size < minimumBytes) throw Refusal{"segment smaller than its record says"};
    return shm;
}

// The kernel's thread id can be compared between processes, which a pthread_t cannot.
std::uint64_t callerThread() { return static_cast<std::uint64_t>(::gettid()); }

template <class T>
std::atomic_ref<T> shared(T& field) {
    return std::atomic_ref<T>(field);
}

}  // namespace

struct SharedChannel::Impl {
    std::string dataName;
    std::string infoName;
    std::size_t elementSize = 0;
    std::uint64_t count = 0;
    bip::shared_memory_object dataShm;
    bip::shared_memory_object infoShm;
    bip::mapped_region dataRegion;
    bip::mapped_region infoRegion;
    shmInfoStruct* info = nullptr;
    std::uint8_t* data = nullptr;
    bool createdInfo = false;
    bool createdData = false;

    // Either side removes the names once it was attached. On POSIX this only unlinks them, so a
    // process that still has the segments mapped keeps its memory. After a failed open info is
    // null and no created flag is set, so the other side's names stay.
    ~Impl() {
        const bool attached = info != nullptr;
        dataRegion = bip::mapped_region();
        infoRegion = bip::mapped_region();
        dataShm = bip::shared_memory_object();
        infoShm = bip::shared_memory_object();
        if (attached || createdInfo) bip::shared_memory_object::remove(infoName.c_str());
        if (attached || createdData) bip::shared_memory_object::remove(dataName.c_str());
    }

    // Releases mappings and handles but leaves the names. A null info also marks the object as not
    // attached, which the destructor and lock rely on.
    void forget() {
        info = nullptr;
        data = nullptr;
        dataRegion = bip::mapped_region();
        infoRegion = bip::mapped_region();
        dataShm = bip::shared_memory_object();
        infoShm = bip::shared_memory_object();
    }

    // Undo a failed creation: only the names this object made go away.
    void dropCreated() {
        forget();
        if (createdInfo) bip::shared_memory_object::remove(infoName.c_str());
        if (createdData) bip::shared_memory_object::remove(dataName.c_str());
        // ~Impl still runs when the SharedChannel constructor throws; without this reset it would
        // remove the names a second time.
        createdInfo = createdData = false;
    }
};

// A count above 0 makes this object the creator; 0 makes it an opener that takes the count from
// the info segment.
SharedChannel::SharedChannel(std::string name, std::uint64_t count, std::size_t elementSize)
    : impl_(std::make_unique<Impl>()) {
    impl_->dataName = std::move(name);
    impl_->infoName = impl_->dataName + "Info";
    impl_->elementSize = elementSize;
    impl_->count = count;
    if (count > 0) {
        createSharedMem();
    } else {
        openSharedMem();
    }
}

SharedChannel::~SharedChannel() = default;

std::uint64_t SharedChannel::createSharedMem() {
    Impl& d = *impl_;
    if (d.info) return d.count;
    std::uint64_t bytes = 0;
    try {
        if (!isValidName(d.dataName)) throw Refusal{"invalid segment name"};
        if (!segmentBytes(d.count, d.elementSize, bytes)) throw SizingFailure{"segment size out of range"};
        removeLeftover(d.infoName);
        removeLeftover(d.dataName);
        d.infoShm = createPrivate(d.infoName, sizeof(shmInfoStruct));
        // Each flag is set only once its segment exists, so dropCreated cannot remove a name that
        // createPrivate failed to claim.
        d.createdInfo = true;
        d.dataShm = createPrivate(d.dataName, bytes);
        d.createdData = true;
        d.infoRegion = bip::mapped_region(d.infoShm, bip::read_write, 0, sizeof(shmInfoStruct));
        d.dataRegion = bip::mapped_region(d.dataShm, bip::read_write, 0, static_cast<std::size_t>(bytes));
    } catch (const SizingFailure&) {
        d.dropCreated();
        QVTRACE("VA-createSharedMem(), exception", "CQVIPC_MEMALLOC_FAILURE");
        throw static_cast<int>(CQVIPC_MEMALLOC_FAILURE);
    } catch (const std::bad_alloc&) {
        d.dropCreated();
        QVTRACE("VA-createSharedMem(), exception", "CQVIPC_MEMALLOC_FAILURE");
        throw static_cast<int>(CQVIPC_MEMALLOC_FAILURE);
    } catch (const Refusal& r) {
        d.dropCreated();
        QVTRACE("VA-createSharedMem(), CQVIPC_NEWALLOC_FAILURE", r.why);
        throw static_cast<int>(CQVIPC_NEWALLOC_FAILURE);
    } catch (const std::exception& e) {
        d.dropCreated();
        QVTRACE("VA-createSharedMem(), CQVIPC_NEWALLOC_FAILURE", e.what());
        throw static_cast<int>(CQVIPC_NEWALLOC_FAILURE);
    }
    d.data = static_cast<std::uint8_t*>(d.dataRegion.get_address());
    std::memset(d.data + (bytes - kGuardBytes), kGuardByte, kGuardBytes);
    // Value-initialisation zeroes the record, so the lock starts free and without an owner.
    d.info = new (d.infoRegion.get_address()) shmInfoStruct{};
    // Stored last with release: an opener whose acquire load sees this count also sees the guard
    // bytes and the cleared lock.
    shared(d.info->count).store(d.count, std::memory_order_release);
    return d.count;
}

void SharedChannel::openSharedMem() {
    Impl& d = *impl_;
    if (d.info) return;
    try {
        if (!isValidName(d.dataName)) throw Refusal{"invalid segment name"};
        d.infoShm = openPrivate(d.infoName, sizeof(shmInfoStruct));
        d.infoRegion = bip::mapped_region(d.infoShm, bip::read_write, 0, sizeof(shmInfoStruct));
        auto* info = static_cast<shmInfoStruct*>(d.infoRegion.get_address());
        // Read once into a local, so the size check, the mapping and d.count use the same number
        // even if the shared field changes.
        const std::uint64_t count = shared(info->count).load(std::memory_order_acquire);
        std::uint64_t bytes = 0;
        if (!segmentBytes(count, d.elementSize, bytes)) throw Refusal{"element count out of range"};
        d.dataShm = openPrivate(d.dataName, bytes);
        d.dataRegion = bip::mapped_region(d.dataShm, bip::read_write, 0, static_cast<std::size_t>(bytes));
        d.count = count;
        d.data = static_cast<std::uint8_t*>(d.dataRegion.get_address());
        d.info = info;
    } catch (const Refusal& r) {
        d.forget();
        QVTRACE("VA-OpenSharedMem(), exception CQVIPC_SHM_OPEN_NOT_READY", r.why);
        throw static_cast<int>(CQVIPC_SHM_OPEN_NOT_READY);
    } catch (const std::exception& e) {
        d.forget();
        if (e.what() && *e.what()) {
            QVTRACE("VA-OpenSharedMem(), exception CQVIPC_SHM_OPEN_NOT_READY", e.what());
        } else {
            QVTRACE("VA-OpenSharedMem(), exception", "CQVIPC_SHM_OPEN_NOT_READY");
        }
        throw static_cast<int>(CQVIPC_SHM_OPEN_NOT_READY);
    }
}

// Tries once without waiting: 0 means held, 1 means another thread or process has it. Each success
// needs its own unlock.
int SharedChannel::lock() {
    shmInfoStruct* info = impl_->info;
    if (!info) return CQVIPC_NOT_MAPPED;
    const std::int32_t pid = ::getpid();
    const std::uint64_t tid = callerThread();
    // Both ids match only when the calling thread is already the holder, because a thread writes
    // its ids here only after winning the lock word.
    if (shared(info->ownerProcess).load(std::memory_order_acquire) == pid &&
        shared(info->ownerThread).load(std::memory_order_acquire) == tid) {
        shared(info->recursion).fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::uint32_t expected = 0;
    if (!shared(info->lockWord).compare_exchange_strong(expected, 1, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
        return 1;
    }
    shared(info->recursion).store(1, std::memory_order_relaxed);
    shared(info->ownerThread).store(tid, std::memory_order_release);
    shared(info->ownerProcess).store(pid, std::memory_order_release);
    return 0;
}

// Polls lock with pauses that double from 100 microseconds up to 6400, then stay at 10
// milliseconds. A timeout of 0 still makes one attempt.
int SharedChannel::lockWithTimeout(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    std::chrono::microseconds pause{100};
    for (;;) {
        const int rc = lock();
        if (rc != 1) return rc;
        const auto now = clock::now();
        if (now >= deadline) return 1;
        // The last pause is cut to the time left: with 3 ms to go, a pause of 6.4 ms becomes 3 ms.
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

int SharedChannel::unlock() {
    shmInfoStruct* info = impl_->info;
    if (!info) return CQVIPC_NOT_MAPPED;
    if (shared(info->ownerProcess).load(std::memory_order_acquire) != ::getpid() ||
        shared(info->ownerThread).load(std::memory_order_acquire) != callerThread()) {
        return CQVIPC_UNLOCK_FAILURE;
    }
    // After three nested locks the count is 3, and only the third unlock brings it to 0 and goes
    // on to free the lock word.
    const std::uint32_t left = shared(info->recursion).load(std::memory_order_relaxed) - 1;
    shared(info->recursion).store(left, std::memory_order_relaxed);
    if (left > 0) return 0;
    // The owner must be cleared while the lock word is still 1. Cleared afterwards, it could wipe
    // the ids of a thread that had just taken the lock.
    shared(info->ownerProcess).store(0, std::memory_order_relaxed);
    shared(info->ownerThread).store(0, std::memory_order_relaxed);
    std::uint32_t expected = 1;
    if (!shared(info->lockWord).compare_exchange_strong(expected, 0, std::memory_order_release,
                                                        std::memory_order_relaxed)) {
        return CQVIPC_UNLOCK_FAILURE;
    }
    return 0;
}

void* SharedChannel::data() const { return impl_->data; }

std::uint64_t SharedChannel::count() const { return impl_->count; }

// Finds writes that ran past the last element by comparing the guard bytes behind it; damage
// inside the elements does not show here.
int SharedChannel::verifyMem() const {
    const Impl& d = *impl_;
    if (!d.data) return CQVIPC_NOT_MAPPED;
    const std::uint8_t* guard = d.data + d.count * d.elementSize;
    for (std::uint64_t i = 0; i < kGuardBytes; ++i) {
        if (guard[i] != kGuardByte) return CQVIPC_MEMVERIFY_FAILURE;
    }
    return 0;
}

int checkControlRecord(const IPCParams& record, std::uint64_t pixelBytes, std::uint64_t profileBytes) {
    if (record.width <= 0 || record.height <= 0 || record.rowBytes <= 0 || record.bytesPerChannel <= 0 ||
        record.iccSize < 0) {
        return CQVIPC_BAD_CONTROL_RECORD;
    }
    const auto width = static_cast<std::uint64_t>(record.width);
    const auto height = static_cast<std::uint64_t>(record.height);
    const auto rowBytes = static_cast<std::uint64_t>(record.rowBytes);
    const std::uint64_t pixelLength = 3 * static_cast<std::uint64_t>(record.bytesPerChannel);
    // A row must hold width pixels of three channels. A 64-byte row at 8 bits gives 64 / 3 = 21,
    // so width 16 passes and 22 is refused.
    if (rowBytes / pixelLength < width) return CQVIPC_BAD_CONTROL_RECORD;
    // Both factors are positive 32-bit values, so the product stays below 2^62 and cannot wrap.
    if (rowBytes * height > pixelBytes) return CQVIPC_BAD_CONTROL_RECORD;
    if (static_cast<std::uint64_t>(record.iccSize) > profileBytes) return CQVIPC_BAD_CONTROL_RECORD;
    return 0;
}

const char* channelErrorText(int code) {
    switch (code) {
        case CQVIPC_MEMALLOC_FAILURE: return "Not enough shared memory for the image.";
        case CQVIPC_NOT_MAPPED: return "The shared memory is not open.";
        case CQVIPC_UNLOCK_FAILURE: return "The shared memory could not be released.";
        case CQVIPC_SHM_OPEN_NOT_READY:
            return "The host plug-in's shared memory could not be opened. Start the editor from the host's "
                   "filter menu, or give it an image file to open.";
        case CQVIPC_MEMVERIFY_FAILURE: return "The shared image memory was damaged.";
        case CQVIPC_NEWALLOC_FAILURE: return "The shared memory could not be created.";
        case CQVIPC_BAD_CONTROL_RECORD: return "The image description from the host does not match its data.";
        default: return "Unknown shared-memory error.";
    }
}

}  // namespace qvipc
