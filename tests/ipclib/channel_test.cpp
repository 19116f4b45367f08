// The channel across two processes: the test plays the host plug-in and
// forks a child that plays the editor (or the other way round). A child
// reports through its exit code; channel codes thrown in a child come back
// as 100 + (-code - 1000), e.g. 104 for -1004.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"
#include "ipclib/ipcrecords.h"

namespace {

using namespace std::chrono_literals;

// Runs the shared-memory channel between real processes and checks pixels, profile, parameters,
// locks and names. PluginSide creates and fills three segments, spawn forks a child that opens
// them by name, and editorRun does the editor's work there. waitForStatus has to come before
// exitCodeOf, which reaps the child. A channel object removes its names when it is destroyed, so a
// child that returns from its function takes them away, while one that leaves through std::_Exit
// keeps them for later steps. Other tests plant, cut or abandon segments and check what the
// constructor throws.
constexpr int kChildFailed = 90;

// Runs fn in a forked child and gives the parent its pid. The child leaves with _exit, so objects
// inherited from the parent, such as a captured PluginSide, are not destroyed there and their
// names stay; objects local to fn are destroyed as it returns. Code 98 stands for an exception
// that is not an int, 99 for a void fn that ran to its end.
template <class Fn>
pid_t spawn(Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
            } else {
                code = fn();
            }
        } catch (int e) {
            code = 100 + (-e - 1000);
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    return pid;
}

// Blocks until the child ends and reaps it, so it works once for a pid. Death by a signal gives
// -1, which no exit code from 0 to 255 can equal.
int exitCodeOf(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string shmPath(const std::string& name) { return "/dev/shm/" + name; }

// lstat looks at the name itself, so a symbolic link counts as present even when its target is
// gone.
bool exists(const std::string& name) {
    struct stat st {};
    return ::lstat(shmPath(name).c_str(), &st) == 0;
}

// Gives the int that fn throws, or 0 when it throws nothing. An exception of another type passes
// through to gtest, which reports it as a failure.
int thrownBy(const std::function<void()>& fn) {
    try {
        fn();
    } catch (int e) {
        return e;
    }
    return 0;
}

// The three channel names of one run.
struct RunNames {
    // Declared first because members are initialised in declaration order and the three names are
    // built from it.
    std::string id = qvipc::newChannelId();
    std::string param = qvipc::segmentName(qvipc::kParamChannel, id);
    std::string rgb = qvipc::segmentName(qvipc::kRgbChannel, id);
    std::string icc = qvipc::segmentName(qvipc::kIccChannel, id);
};

// Within one row of the 5 by 3 test image the 15 values differ, so a shifted column or channel
// shows. The largest is 10 * 2 + 3 * 4 + 2 = 34, which leaves room in a byte for a seed of 100.
std::uint8_t pixelValue(int x, int y, int c) { return static_cast<std::uint8_t>(10 * y + 3 * x + c); }

// What the plug-in sets up for one run: control record, pixels, profile.
struct PluginSide {
    static constexpr int kWidth = 5, kHeight = 3;
    RunNames names;
    std::vector<std::uint8_t> profile{'a', 'c', 's', 'p', 1, 2, 3, 4, 5, 6};
    // Five pixels of three bytes take 15 bytes, which gives rows of 16 with one padding byte. This
    // member, names and profile must stay above the channels, whose initialisers use them.
    std::int64_t rowBytes = qvipc::hostRowBytes(kWidth, 3);
    // A count above zero creates the segment; the editor opens the same name with a count of 0.
    CQVIPC<IPCParams> param{names.param.c_str(), 1};
    CQVIPC<std::uint8_t> rgb{names.rgb.c_str(), static_cast<std::uint64_t>(rowBytes * kHeight) + qvipc::kRgbSpareBytes};
    CQVIPC<std::uint8_t> icc{names.icc.c_str(), profile.size() + qvipc::kIccSpareBytes};

    explicit PluginSide(std::uint8_t seed = 0) {
        IPCParams& r = *param.getDataPtr();
        r.showUI = 1;
        r.width = kWidth;
        r.height = kHeight;
        r.rowBytes = static_cast<std::int32_t>(rowBytes);
        r.bytesPerChannel = 1;
        r.params = kDefaultParams;
        r.params.tessoraSize = 0.5;
        r.iccSize = static_cast<std::int32_t>(profile.size());
        // Set before a child is forked: status 0 means applied, so waitForStatus must find the
        // pending value until the editor writes its own.
        qvipc::publishStatus(r, qvipc::kStatusPending);
        // Fills the padding too, so a padding byte inverted by mistake would show as 0 instead of
        // 255.
        std::memset(rgb.getDataPtr(), 255, static_cast<std::size_t>(rowBytes * kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) rgb.getDataPtr()[y * rowBytes + 3 * x + c] = pixelValue(x, y, c) + seed;
        std::memcpy(icc.getDataPtr(), profile.data(), profile.size());
    }

    // Waits until the editor publishes a status or ends.
    std::uint8_t waitForStatus(pid_t editor) {
        // Waits at least five seconds in steps of 1 ms; after that the pending status is the
        // answer.
        for (int i = 0; i < 5000; ++i) {
            const std::uint8_t s = qvipc::readStatus(*param.getDataPtr());
            if (s != qvipc::kStatusPending) return s;
            siginfo_t info{};
            // WNOWAIT leaves the ended child for exitCodeOf to reap. With WNOHANG the call also
            // succeeds while the child still runs, leaving si_pid at 0, hence the comparison with
            // editor. The status is then read once more, because the editor may have published it
            // between the first read and its end.
            if (::waitid(P_PID, static_cast<id_t>(editor), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == editor)
                return qvipc::readStatus(*param.getDataPtr());
            std::this_thread::sleep_for(1ms);
        }
        return qvipc::kStatusPending;
    }
};

// The editor's side of a normal run: open, lock, check, invert the pixels,
// change one parameter, release and publish status 0.
int editorRun(const RunNames& names, const std::vector<std::uint8_t>& expectedProfile) {
    // The return codes 1 to 8 tell the parent which step failed. The record is locked before the
    // pixels; the profile segment is opened without a lock.
    CQVIPC<IPCParams> param(names.param.c_str(), 0);
    if (param.lockWithTimeout(1s) != 0) return 1;
    CQVIPC<std::uint8_t> rgb(names.rgb.c_str(), 0);
    if (rgb.lockWithTimeout(1s) != 0) return 2;
    if (rgb.verifyMem() != 0) return 3;
    CQVIPC<std::uint8_t> icc(names.icc.c_str(), 0);
    IPCParams& r = *param.getDataPtr();
    // The sizes in the record come from shared memory, so they are checked against the opened
    // segments before the loops below rely on them.
    if (qvipc::checkControlRecord(r, rgb.getCount(), icc.getCount()) != 0) return 4;
    // The size is compared first, so memcmp runs only on a profile of the expected length.
    if (r.iccSize != static_cast<int>(expectedProfile.size()) ||
        std::memcmp(icc.getDataPtr(), expectedProfile.data(), expectedProfile.size()) != 0)
        return 5;
    if (r.params.tessoraSize != 0.5) return 6;
    for (int y = 0; y < r.height; ++y) {
        std::uint8_t* row = rgb.getDataPtr() + static_cast<std::int64_t>(y) * r.rowBytes;
        for (int i = 0; i < 3 * r.width; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
    }
    // Shows that the inversion stayed inside the pixel data and left the guard bytes whole.
    if (rgb.verifyMem() != 0) return 7;
    r.params.featureBoost = 7.0;
    if (rgb.unlock() != 0 || param.unlock() != 0) return 8;
    // Comes after both unlocks, because the plug-in takes this status as leave to lock and read.
    // The mapping outlives the lock, so r is still valid here.
    qvipc::publishStatus(r, qvipc::kStatusApplied);
    return 0;
}

TEST(Channel, PixelsProfileAndParametersTravelToTheEditorAndBack) {
    PluginSide plugin;
    const pid_t editor = spawn([&] { return editorRun(plugin.names, plugin.profile); });
    EXPECT_EQ(plugin.waitForStatus(editor), qvipc::kStatusApplied);
    ASSERT_EQ(exitCodeOf(editor), 0);

    // Status 0 means the data is complete and both locks are free.
    EXPECT_EQ(plugin.rgb.lock(), 0);
    EXPECT_EQ(plugin.param.lock(), 0);
    const IPCParams& r = *plugin.param.getDataPtr();
    EXPECT_EQ(r.params.featureBoost, 7.0);
    EXPECT_EQ(r.params.tessoraSize, 0.5);
    for (int y = 0; y < PluginSide::kHeight; ++y)
        for (int x = 0; x < PluginSide::kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(plugin.rgb.getDataPtr()[y * plugin.rowBytes + 3 * x + c], 255 - pixelValue(x, y, c));
    EXPECT_EQ(plugin.rgb.getDataPtr()[5 * 3], 255) << "padding after a row is left as the plug-in wrote it";
    EXPECT_EQ(plugin.rgb.verifyMem(), 0);

    // The editor's objects removed the names; the plug-in's mappings stay.
    for (const auto* name : {&plugin.names.param, &plugin.names.rgb, &plugin.names.icc}) {
        EXPECT_FALSE(exists(*name)) << *name;
        EXPECT_FALSE(exists(*name + "Info")) << *name;
    }
}

TEST(Channel, SegmentsArePrivateToTheirOwner) {
    PluginSide plugin;
    for (const auto* name : {&plugin.names.param, &plugin.names.rgb, &plugin.names.icc}) {
        for (const std::string& n : {*name, *name + "Info"}) {
            struct stat st {};
            ASSERT_EQ(::lstat(shmPath(n).c_str(), &st), 0) << n;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask also covers the set-id and sticky bits, so the mode must be exactly 0600.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << n;
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(shmPath(plugin.names.param).c_str(), &st), 0);
    // The record takes 432 bytes and 16 guard bytes follow it.
    EXPECT_EQ(st.st_size, 432 + 16);
    ASSERT_EQ(::stat(shmPath(plugin.names.param + "Info").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
}

TEST(Channel, BrokenGuardBytesAreSeenByTheOtherSide) {
    // These are the first and the last of the 16 guard bytes. Each round sets up a new PluginSide,
    // since a broken guard stays broken.
    for (int offset : {0, 15}) {
        PluginSide plugin;
        const pid_t editor = spawn([&] {
            CQVIPC<std::uint8_t> rgb(plugin.names.rgb.c_str(), 0);
            if (rgb.verifyMem() != 0) return 1;
            // Elements are bytes here, so getCount() is the index of the first byte after the
            // data.
            rgb.getDataPtr()[rgb.getCount() + offset] = 7;
            return 0;
        });
        ASSERT_EQ(exitCodeOf(editor), 0);
        EXPECT_EQ(plugin.rgb.verifyMem(), CQVIPC_MEMVERIFY_FAILURE) << "guard byte " << offset;
    }
}

TEST(Channel, OpeningAMissingChannelThrows1004AndLeavesNothing) {
    const RunNames names;
    EXPECT_EQ(thrownBy([&] { CQVIPC<IPCParams> param(names.param.c_str(), 0); }), CQVIPC_SHM_OPEN_NOT_READY);
    EXPECT_FALSE(exists(names.param));
    EXPECT_FALSE(exists(names.param + "Info"));

    // An info segment without its data segment is no channel either.
    {
        CQVIPC<std::uint8_t> half(names.rgb.c_str(), 64);
        ::unlink(shmPath(names.rgb).c_str());
        EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> rgb(names.rgb.c_str(), 0); }), CQVIPC_SHM_OPEN_NOT_READY);
    }
    // Checked after half is destroyed, so its cleanup has to cope with a data name that is already
    // gone.
    EXPECT_FALSE(exists(names.rgb + "Info"));
}

TEST(Channel, InvalidNamesAreRefused) {
    for (const char* name : {"", "../etc/passwd", "a/b", "x y"}) {
        // The same bad name gives two codes: a count of 16 asks for creation, 0 for opening.
        EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(name, 16); }), CQVIPC_NEWALLOC_FAILURE) << name;
        EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(name, 0); }), CQVIPC_SHM_OPEN_NOT_READY) << name;
    }
    EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(nullptr, 0); }), CQVIPC_SHM_OPEN_NOT_READY);
}

TEST(Channel, ImpossibleSizesFailAsAllocation) {
    const RunNames names;
    // This many records of 432 bytes come to about 4.3 times 2^64 bytes, so a plain 64-bit product
    // would wrap around to a smaller size.
    EXPECT_EQ(thrownBy([&] { CQVIPC<IPCParams> c(names.param.c_str(), ~0ull / 100); }), CQVIPC_MEMALLOC_FAILURE);
    EXPECT_FALSE(exists(names.param));
    EXPECT_FALSE(exists(names.param + "Info")) << "a failed creation removes what it made";
}

TEST(Channel, LockIsRecursiveForItsHolderAndBusyForOthers) {
    PluginSide plugin;
    EXPECT_EQ(plugin.rgb.lock(), 0);
    EXPECT_EQ(plugin.rgb.lock(), 0);
    EXPECT_EQ(plugin.rgb.unlock(), 0);  // still held once

    const pid_t other = spawn([&] {
        CQVIPC<std::uint8_t> rgb(plugin.names.rgb.c_str(), 0);
        // lock() answers 1 when another holds the lock. An unlock() by someone who does not hold
        // it is an error and leaves the lock with its holder, as the steps after this child show.
        if (rgb.lock() != 1) return 1;
        if (rgb.lockWithTimeout(30ms) != 1) return 2;  // gives up instead of spinning forever
        if (rgb.unlock() != CQVIPC_UNLOCK_FAILURE) return 3;
        std::_Exit(0);  // leave the names to the test
    });
    EXPECT_EQ(exitCodeOf(other), 0);

    // Another thread of the holder's process is another holder too.
    int fromThread = -5;
    std::thread([&] { fromThread = plugin.rgb.lock(); }).join();
    EXPECT_EQ(fromThread, 1);

    EXPECT_EQ(plugin.rgb.unlock(), 0);
    EXPECT_EQ(plugin.rgb.unlock(), CQVIPC_UNLOCK_FAILURE) << "released: nothing left to release";
    // A fresh process can take the lock only if the last unlock really freed it. It leaves without
    // giving the lock back, so a step added after this one would find it taken.
    const pid_t next = spawn([&] {
        CQVIPC<std::uint8_t> rgb(plugin.names.rgb.c_str(), 0);
        const int rc = rgb.lock();
        std::_Exit(rc == 0 ? 0 : 1);
    });
    EXPECT_EQ(exitCodeOf(next), 0);
}

TEST(Channel, WaitingForALockHeldElsewhereEndsAtTheTimeout) {
    PluginSide plugin;
    // ready tells the test that the child holds the lock, release tells the child to let go.
    // Without the first, the test could reach the lock before the child and would not see the
    // timeout.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = spawn([&] {
        CQVIPC<IPCParams> param(plugin.names.param.c_str(), 0);
        if (param.lock() != 0) std::_Exit(1);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) std::_Exit(2);
        if (::read(release[0], &c, 1) != 1) std::_Exit(3);
        std::_Exit(param.unlock() == 0 ? 0 : 4);
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(plugin.param.lockWithTimeout(50ms), 1);
    // Must come before exitCodeOf: the child sits in its read until this byte arrives, so waiting
    // for its end first would hang.
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    EXPECT_EQ(exitCodeOf(holder), 0);
    EXPECT_EQ(plugin.param.lockWithTimeout(1s), 0) << "free again once the holder lets go";
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(Channel, LeftoversOfACrashedRunAreReplacedByAFreshChannel) {
    const RunNames names;
    const pid_t crashed = spawn([&] {
        CQVIPC<IPCParams> param(names.param.c_str(), 1);
        if (param.lock() != 0) std::_Exit(1);
        std::_Exit(0);  // no destructor: names, and a taken lock, stay behind
    });
    ASSERT_EQ(exitCodeOf(crashed), 0);
    ASSERT_TRUE(exists(names.param + "Info"));

    // Creation replaces what the crashed run left under these names, unlike the foreign objects in
    // PlantedObjects. If the old info record were kept, lock() would meet the dead child's lock.
    CQVIPC<IPCParams> fresh(names.param.c_str(), 1);
    EXPECT_EQ(fresh.lock(), 0) << "the new info record starts free";
    EXPECT_EQ(fresh.getCount(), 1u);
    EXPECT_EQ(fresh.verifyMem(), 0);
}

// The ways in which a planted object differs from a genuine segment: rights wider than 0600, a
// link instead of a regular file, or another owner.
enum class Plant { WiderRights, SymbolicLink, OtherUser };

// Puts an object under a segment name that the channel code did not make.
void plant(const std::string& name, Plant kind, std::vector<std::string>& cleanup) {
    // The assertions below return from the function they stand in, which gtest allows only in a
    // void function, so the paths go out through cleanup.
    const std::string path = shmPath(name);
    if (kind == Plant::SymbolicLink) {
        const std::string target = path + "_target";
        // The target is a regular file with mode 0600 and the test's own owner, so the link is
        // what sets this case apart.
        const int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4096), 0);
        ::close(fd);
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        cleanup.push_back(target);
    } else {
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4096), 0);
        if (kind == Plant::WiderRights) {
            // Done with fchmod, since the umask could take bits away from a mode given to open.
            ASSERT_EQ(::fchmod(fd, 0666), 0);
        }
        if (kind == Plant::OtherUser) {
            ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        }
        ::close(fd);
    }
    cleanup.push_back(path);
}

class PlantedObjects : public ::testing::TestWithParam<Plant> {};

TEST_P(PlantedObjects, AreNeitherOpenedNorReplaced) {
    if (GetParam() == Plant::OtherUser && ::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's object";
    // The first round plants the info segment with no data segment beside it, the second plants
    // the data segment with an info segment in place.
    for (const char* suffix : {"Info", ""}) {
        const RunNames names;
        std::vector<std::string> cleanup;
        if (*suffix == '\0') {
            // A genuine info segment, a planted data segment.
            plant(names.rgb + "Info", Plant::WiderRights, cleanup);
            ::chmod(shmPath(names.rgb + "Info").c_str(), 0600);
        }
        plant(names.rgb + suffix, GetParam(), cleanup);

        EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(names.rgb.c_str(), 0); }), CQVIPC_SHM_OPEN_NOT_READY)
            << "open, planted " << (*suffix ? "info" : "data");
        EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(names.rgb.c_str(), 64); }), CQVIPC_NEWALLOC_FAILURE)
            << "create, planted " << (*suffix ? "info" : "data");
        struct stat st {};
        EXPECT_EQ(::lstat(shmPath(names.rgb + suffix).c_str(), &st), 0) << "the planted object stays";
        for (const auto& path : cleanup) ::unlink(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Channel, PlantedObjects,
                         ::testing::Values(Plant::WiderRights, Plant::SymbolicLink, Plant::OtherUser),
                         [](const auto& info) {
                             // A new Plant value needs its own case: it would otherwise fall to
                             // the default and repeat OtherUser, and gtest requires distinct
                             // names.
                             switch (info.param) {
                                 case Plant::WiderRights: return "WiderRights";
                                 case Plant::SymbolicLink: return "SymbolicLink";
                                 default: return "OtherUser";
                             }
                         });

TEST(Channel, AShortDataSegmentIsRefused) {
    const RunNames names;
    CQVIPC<std::uint8_t> rgb(names.rgb.c_str(), 1000);
    // The segment was created for 1000 elements but its file now holds 500 bytes. Access to mapped
    // pages beyond a file's end raises SIGBUS, so an opener must notice the missing bytes before
    // it uses them.
    ASSERT_EQ(::truncate(shmPath(names.rgb).c_str(), 500), 0);
    EXPECT_EQ(thrownBy([&] { CQVIPC<std::uint8_t> c(names.rgb.c_str(), 0); }), CQVIPC_SHM_OPEN_NOT_READY);
}

TEST(Channel, TwoConcurrentRunsKeepTheirOwnSegments) {
    PluginSide first(0);
    // The seed makes the two images differ, so pixels that reach the wrong run show: the first
    // sample comes back as 255 in one and as 155 in the other.
    PluginSide second(100);
    ASSERT_NE(first.names.rgb, second.names.rgb);
    const pid_t a = spawn([&] { return editorRun(first.names, first.profile); });
    const pid_t b = spawn([&] { return editorRun(second.names, second.profile); });
    EXPECT_EQ(first.waitForStatus(a), qvipc::kStatusApplied);
    EXPECT_EQ(second.waitForStatus(b), qvipc::kStatusApplied);
    EXPECT_EQ(exitCodeOf(a), 0);
    EXPECT_EQ(exitCodeOf(b), 0);
    EXPECT_EQ(first.rgb.getDataPtr()[0], 255 - pixelValue(0, 0, 0));
    EXPECT_EQ(second.rgb.getDataPtr()[0], 255 - (pixelValue(0, 0, 0) + 100));

    // A third run's end removes only its own names.
    RunNames other;
    // A new run is needed here, because the editors above have already removed the names of first
    // and second.
    PluginSide alive;
    { CQVIPC<std::uint8_t> gone(other.rgb.c_str(), 16); }
    EXPECT_TRUE(exists(alive.names.rgb));
    EXPECT_TRUE(exists(alive.names.rgb + "Info"));
}

}  // namespace
