// The plain file trace: line formats, the session header, the checks that
// keep it from writing through a link or into someone else's file, and the
// environment switch. The file operations run on a private folder; only the
// switch test looks at the real trace path, and only to see it untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "misc/filetrace.h"
#include "misc/samples.h"

namespace {

// Runs the trace functions on a file in a private temporary folder and reads the text and mode
// bits back. Each fixture test gets a new folder, in which path_ names a file that does not exist
// until the test or a traced call creates it. traceTo appends one line, while startTraceAt empties
// the file and writes a header, so the tests that put a link or another user's file there call
// both. The switch test goes through the macros instead, and the last test, on narrowing 16-bit
// samples, touches no file.
class TraceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array, not a string literal.
        char templ[] = "/tmp/qvtrace_test_XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/qvtrace.txt";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The mode given to open is filtered by the umask and ignored for a file that exists, so
    // fchmod sets the exact bits; without it 0666 would come out as 0644 under a umask of 022.
    static void write(const std::string& path, const std::string& text, mode_t mode) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::fchmod(fd, mode);
        ::close(fd);
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(TraceFolder, EachValueKindHasItsLineFormat) {
    qvmisc::traceTo(path_.c_str(), "VA-OpenSharedMem(), exception", "CQVIPC_SHM_OPEN_NOT_READY");
    qvmisc::traceTo(path_.c_str(), "VA-count", -1004);
    qvmisc::traceTo(path_.c_str(), "VA-scale", 1.5);
    qvmisc::traceTo(path_.c_str(), "VA-rgb_p", reinterpret_cast<const void*>(0x7f00ab));
    // The cast gives the null pointer a text type, so the expected line is (null) and not a
    // pointer in hexadecimal.
    qvmisc::traceTo(path_.c_str(), "VA-null", static_cast<const char*>(nullptr));
    EXPECT_EQ(read(path_),
              "VA-OpenSharedMem(), exception - CQVIPC_SHM_OPEN_NOT_READY\n"
              "VA-count - -1004\n"
              "VA-scale - 1.500000e+00\n"
              "VA-rgb_p - 0x7f00ab\n"
              "VA-null - (null)\n");
    EXPECT_EQ(modeOf(path_), 0600u) << "created for its owner alone";
}

TEST_F(TraceFolder, ASessionStartsAFreshFileWithTheSystemSummary) {
    write(path_, "old line\n", 0600);
    qvmisc::startTraceAt(path_.c_str(), "Tessora 3 Filter");
    qvmisc::traceTo(path_.c_str(), "VA-after", 1);
    std::istringstream lines(read(path_));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    const std::vector<std::string> starts = {"Tessora 3 Filter new session",
                                             "System Information",
                                             "==================",
                                             "Processor Architecture: ",
                                             "Model: ",
                                             "OS Release: ",
                                             "Number of CPUs: ",
                                             "CPU Frequency: ",
                                             "Physical Memory: ",
                                             "Physical Memory: ",
                                             "==================",
                                             "VA-after - 1"};
    // The exact count shows that the old line is gone, and it must hold before the fixed indexes
    // below are used.
    ASSERT_EQ(got.size(), starts.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(starts[i], 0), 0u) << got[i];
    // 16 is the length of "Number of CPUs: ", and 17 below is that of "Physical Memory: "; stoll
    // throws if no number follows.
    EXPECT_GT(std::stoll(got[6].substr(16)), 0) << "CPU count";
    EXPECT_GT(std::stoll(got[8].substr(17)), 0) << "physical memory in bytes";
}

TEST_F(TraceFolder, ALinkAtThePathIsNotFollowed) {
    const std::string target = dir_ + "/victim.txt";
    write(target, "keep\n", 0600);
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    qvmisc::traceTo(path_.c_str(), "VA-x", 1);
    qvmisc::startTraceAt(path_.c_str(), "title");
    EXPECT_EQ(read(target), "keep\n");

    // A second name of an existing file is refused as well.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    // A hard link is a regular file to lstat, so a test for symbolic links alone would let it
    // through; its link count of 2 sets it apart.
    ASSERT_EQ(::link(target.c_str(), path_.c_str()), 0);
    qvmisc::startTraceAt(path_.c_str(), "title");
    EXPECT_EQ(read(target), "keep\n");
}

TEST_F(TraceFolder, AFileOfAnotherUserIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
    write(path_, "theirs\n", 0666);
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    // Root is not held back by permission bits, so only a check of the owner can keep these two
    // calls out of the file.
    qvmisc::traceTo(path_.c_str(), "VA-x", 1);
    qvmisc::startTraceAt(path_.c_str(), "title");
    EXPECT_EQ(read(path_), "theirs\n") << "neither appended to nor emptied";
}

TEST_F(TraceFolder, OwnFileWithWiderRightsIsNarrowedAndKept) {
    write(path_, "mine\n", 0644);
    qvmisc::traceTo(path_.c_str(), "VA-x", 2);
    EXPECT_EQ(read(path_), "mine\nVA-x - 2\n");
    EXPECT_EQ(modeOf(path_), 0600u);
}

TEST_F(TraceFolder, APipeAtThePathDoesNotBlock) {
    // Opening a pipe for writing waits for a reader unless O_NONBLOCK is given, and there is no
    // reader here.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    qvmisc::traceTo(path_.c_str(), "VA-x", 3);  // returns instead of waiting for a reader
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(TraceFolder, TwoProcessesInterleaveOnlyWholeLines) {
    constexpr int kLines = 300;
    const pid_t child = ::fork();
    // The child leaves through _exit, so it never reaches TearDown, which would delete the folder
    // while the parent still writes there.
    if (child == 0) {
        for (int i = 0; i < kLines; ++i) qvmisc::traceTo(path_.c_str(), "VA-child line with some length", i);
        ::_exit(0);
    }
    for (int i = 0; i < kLines; ++i) qvmisc::traceTo(path_.c_str(), "VQ-parent", i);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    std::istringstream lines(read(path_));
    std::set<std::string> got;
    for (std::string line; std::getline(lines, line);) got.insert(line);
    // The 600 expected lines all differ, so a line torn or joined by the other process would
    // change the set. With the size fixed and each expected line found below, nothing else can be
    // in it.
    ASSERT_EQ(got.size(), 2u * kLines);
    for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(got.count("VQ-parent - " + std::to_string(i)));
        EXPECT_TRUE(got.count("VA-child line with some length - " + std::to_string(i)));
    }
}

TEST(FileTrace, WithoutTheVariableNothingIsWritten) {
    ::unsetenv(qvmisc::kTraceVariable);
    struct stat before {};
    // A trace file may already be on the machine, so its state is compared before and after
    // instead of asking for its absence.
    const bool existed = ::lstat(qvmisc::kTraceFilePath, &before) == 0;
    QVTRACE_INIT("no session");
    QVTRACE("VA-x", 1);
    QVTRACE("VA-x", 1.0);
    QVTRACE("VA-x", "text");
    QVTRACE("VA-x", static_cast<const void*>(nullptr));
    struct stat after {};
    const bool exists = ::lstat(qvmisc::kTraceFilePath, &after) == 0;
    ASSERT_EQ(exists, existed);
    if (exists) {
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
}

TEST(Samples, SixteenBitHostSamplesKeepTheirTopBitsAndSaturate) {
    const struct {
        std::uint16_t in;
        std::uint8_t out;
    } cases[] = {{0, 0}, {127, 0}, {128, 1}, {16384, 128}, {32639, 254}, {32640, 255}, {32768, 255}, {65535, 255}};
    // The cases fit a division by 128 capped at 255: 32639 gives 254, 32640 gives 255, and 32768
    // would give 256, which eight bits would wrap to 0.
    for (const auto& c : cases) EXPECT_EQ(UINT16TOU8(c.in), c.out) << c.in;
    static_assert(UINT16TOU8(32768) == 255);
}

}  // namespace
