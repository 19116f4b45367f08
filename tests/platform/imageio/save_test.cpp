// Saving replaces a file only once the new one is complete: owner, group
// and mode, links, read-only files and folders, a disk that fills up half
// way, and the choice of format.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "fixtures.h"
#include "qvio/formats.h"
#include "qvio/imageio.h"

namespace {

using fixtures::Folder;

std::string saveFailure(const std::string& path, const qvio::Image& image) {
    try {
        qvio::saveImage(path, qvio::viewOf(image));
    } catch (const qvio::Error& e) {
        return e.what();
    }
    return "";
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

// Runs check as an ordinary user, whose permissions are enforced: at once
// when we are one, else in a child that gives up root for "nobody". The
// check returns what went wrong, or nothing.
void asOrdinaryUser(const std::function<std::string()>& check) {
    if (::geteuid() != 0) {
        const std::string failure = check();
        EXPECT_EQ(failure, "");
        return;
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failure = (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
                                  ? check()
                                  : "cannot become nobody";
        if (!failure.empty() && ::write(pipeFds[1], failure.data(), failure.size()) < 0) failure.clear();
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string failure;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
}

TEST(Saving, KeepsPermissionsAndLeavesOnlyTheFile) {
    Folder folder;
    const std::string path = folder / "photo.png";
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(12, 7, 8)));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(12, 7, 16)));
    EXPECT_EQ(modeOf(path) & 07777, 0640u);
    EXPECT_EQ(qvio::loadImage(path).bits, 16);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.png"});
}

TEST(Saving, ThroughALinkReplacesTheFileItNames) {
    Folder folder;
    const std::string real = folder / "real.tif";
    const std::string link = folder / "link.tif";
    qvio::saveImage(real, qvio::viewOf(fixtures::patternImage(12, 7, 8)));
    ASSERT_EQ(::symlink("real.tif", link.c_str()), 0);
    qvio::saveImage(link, qvio::viewOf(fixtures::patternImage(5, 3, 8)));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    EXPECT_EQ(qvio::loadImage(real).width, 5);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.tif", "real.tif"}));
}

// A link whose file does not exist yet (here at the end of a chain, in
// another folder) is followed all the same: the links stay links.
TEST(Saving, ThroughADanglingLinkWritesTheFileItNames) {
    Folder folder;
    ASSERT_EQ(::mkdir((folder / "photos").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("photos/new.png", (folder / "first.png").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "first.png").c_str(), (folder / "second.png").c_str()), 0);
    qvio::saveImage(folder / "second.png", qvio::viewOf(fixtures::patternImage(5, 3, 16)));
    EXPECT_TRUE(S_ISLNK(modeOf(folder / "first.png")));
    EXPECT_TRUE(S_ISLNK(modeOf(folder / "second.png")));
    EXPECT_EQ(qvio::loadImage(folder / "photos/new.png").bits, 16);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"first.png", "photos", "second.png"}));
}

// The new file takes the old one's place in the folder; another name of the
// old file (a hard link) keeps what it held.
TEST(Saving, AHardLinkKeepsTheOldContent) {
    Folder folder;
    const std::string path = folder / "photo.png", other = folder / "other.png";
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(12, 7, 8)));
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(5, 3, 8)));
    EXPECT_EQ(qvio::loadImage(path).width, 5);
    EXPECT_EQ(qvio::loadImage(other).width, 12);
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Saved by the superuser, a file keeps its owner, group and mode (the
// set-user-id bit too, which a change of owner clears).
TEST(Saving, KeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another user";
    Folder folder;
    const std::string path = folder / "photo.tif";
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(12, 7, 8)));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 04750), 0);
    qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(5, 3, 8)));
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
    EXPECT_EQ(qvio::loadImage(path).width, 5);
}

// Saved by an ordinary user who may write another user's file: the owner
// becomes the one saving, the group stays where the user belongs to it, the
// mode stays.
TEST(Saving, AnOrdinaryUserKeepsWhatItMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to set up another user's file";
    struct Case {
        gid_t group;     // of the file, owned by the superuser
        gid_t groupAfter;  // saved by "nobody" (65534, group 65534)
    };
    for (const Case c : {Case{65534, 65534}, Case{0, 65534}}) {
        SCOPED_TRACE(c.group);
        Folder folder;
        ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
        const std::string path = folder / "photo.png";
        qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(12, 7, 8)));
        ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        asOrdinaryUser([&]() -> std::string {
            const std::string failure = saveFailure(path, fixtures::patternImage(5, 3, 8));
            if (!failure.empty()) return failure;
            const struct stat st = statOf(path);
            if (st.st_uid != 65534 || st.st_gid != c.groupAfter || (st.st_mode & 07777) != 0666)
                return "owner " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) + ", mode " +
                       std::to_string(st.st_mode & 07777);
            return "";
        });
    }
}

// What stops a save, and that the old file and the folder are as they were.
struct Blocked {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    const char* says;
};

class BlockedSaveTest : public testing::TestWithParam<Blocked> {};

TEST_P(BlockedSaveTest, LeavesTheOriginalAndNoTemporary) {
    const Blocked& b = GetParam();
    Folder folder;
    const std::string path = folder / "photo.jpg";
    qvio::saveImage(path, qvio::viewOf(fixtures::smoothImage(20, 10)));
    const auto before = fixtures::readBytes(path);
    ASSERT_EQ(::chmod(path.c_str(), b.fileMode), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), b.folderMode), 0);
    asOrdinaryUser([&]() -> std::string {
        const std::string message = saveFailure(path, fixtures::smoothImage(30, 10));
        const std::string want = "Cannot save \"" + path + "\": " + b.says;
        if (message.rfind(want, 0) != 0) return "message: " + message;
        return "";
    });
    EXPECT_EQ(fixtures::readBytes(path), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, BlockedSaveTest,
    testing::Values(Blocked{"ReadOnlyFolder", 0555, 0666, "cannot write in the folder"},
                    Blocked{"ReadOnlyFile", 0777, 0444, "the file cannot be written"}),
    [](const testing::TestParamInfo<Blocked>& info) { return std::string(info.param.name); });

// The disk fills up (a file size limit) while the new file is written.
class FullDiskTest : public testing::TestWithParam<const char*> {};

TEST_P(FullDiskTest, LeavesTheOriginalAndNoTemporary) {
    Folder folder;
    const std::string path = folder / (std::string("photo.") + GetParam());
    qvio::saveImage(path, qvio::viewOf(fixtures::smoothImage(10, 10)));
    const auto before = fixtures::readBytes(path);
    ASSERT_LT(before.size(), 4000u);

    // Noise does not compress: the new file needs far more than the limit.
    qvio::Image noise = fixtures::patternImage(120, 80, 8);
    std::mt19937 random(7);
    for (std::int64_t i = 0; i < noise.rowBytes * noise.height; ++i) noise.pixels[i] = static_cast<std::uint8_t>(random());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = saveFailure(path, noise);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message.rfind("Cannot save \"" + path + "\": ", 0), 0u) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(fixtures::readBytes(path), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{std::string("photo.") + GetParam()});
}

// The descriptor this process holds open on a file in `folder`, or -1.
int descriptorIn(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.parent_path() == folder) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// A disk with no room at all: the new file's descriptor is swapped for one
// on /dev/full, where every write fails with ENOSPC.
TEST_P(FullDiskTest, SaysTheSystemsReason) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const std::map<std::string, void (*)(qvio::ReplacementFile&, const qvio::ImageView&)> writers = {
        {"tif", qvio::saveTiff}, {"png", qvio::savePng}, {"jpg", qvio::saveJpeg}};
    Folder folder;
    const std::string path = folder / (std::string("photo.") + GetParam());
    const qvio::Image image = fixtures::smoothImage(300, 200);
    std::string message;
    try {
        qvio::ReplacementFile file(path);
        const int fd = descriptorIn(folder.path());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup3(full, fd, O_CLOEXEC), fd);
        writers.at(GetParam())(file, qvio::viewOf(image));
        file.commit();
    } catch (const qvio::Error& e) {
        message = e.what();
    }
    ::close(full);
    EXPECT_EQ(message.rfind("Cannot save \"" + path + "\": ", 0), 0u) << message;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_TRUE(folder.names().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDiskTest, testing::Values("tif", "png", "jpg"));

TEST(Saving, FormatFollowsTheFileElseItsName) {
    Folder folder;
    // A PNG named .jpg stays a PNG (and keeps 16 bits); new files follow
    // their names, upper case too.
    const std::string misnamed = folder / "misnamed.jpg";
    qvio::saveImage(folder / "seed.png", qvio::viewOf(fixtures::patternImage(6, 4, 8)));
    ASSERT_EQ(::rename((folder / "seed.png").c_str(), misnamed.c_str()), 0);
    const qvio::Image deep = fixtures::patternImage(6, 4, 16);
    qvio::saveImage(misnamed, qvio::viewOf(deep));
    EXPECT_EQ(qvio::formatOfContent(misnamed), qvio::Format::Png);
    EXPECT_EQ(qvio::loadImage(misnamed).bits, 16);

    qvio::saveImage(folder / "new.TIFF", qvio::viewOf(deep));
    EXPECT_EQ(qvio::formatOfContent(folder / "new.TIFF"), qvio::Format::Tiff);
    qvio::saveImage(folder / "new.jpeg", qvio::viewOf(fixtures::smoothImage(6, 4)));
    EXPECT_EQ(qvio::formatOfContent(folder / "new.jpeg"), qvio::Format::Jpeg);

    EXPECT_EQ(saveFailure(folder / "new.bmp", deep),
              "Cannot save \"" + folder / "new.bmp" +
                  "\": the file name does not end in .tif, .tiff, .png, .jpg or .jpeg.");
    EXPECT_EQ(saveFailure(folder / "deep.jpg", deep),
              "Cannot save \"" + folder / "deep.jpg" + "\": JPEG files hold 8-bit samples only.");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"misnamed.jpg", "new.TIFF", "new.jpeg"}));
}

// Writing back keeps what the old file says about itself: a TIFF's
// compression (where it is one we write), form and orientation, a JPEG's
// Exif and XMP segments. The rows stay in the order the file stores them.
TEST(Saving, TiffKeepsCompressionFormAndOrientation) {
    struct Case {
        std::uint16_t compression;
        bool big;
        std::uint16_t orientation;
        std::uint16_t written;
    };
    const Case cases[] = {
        {COMPRESSION_NONE, false, ORIENTATION_RIGHTTOP, COMPRESSION_NONE},
        {COMPRESSION_ADOBE_DEFLATE, true, 0, COMPRESSION_ADOBE_DEFLATE},
        {COMPRESSION_PACKBITS, false, ORIENTATION_BOTLEFT, COMPRESSION_PACKBITS},
        {COMPRESSION_CCITTRLE, false, 0, COMPRESSION_LZW},  // one we do not write: LZW
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        Folder folder;
        const std::string path = folder / "photo.tif";
        fixtures::TiffKind kind;
        kind.compression = c.compression;
        kind.big = c.big;
        kind.orientation = c.orientation;
        if (c.compression == COMPRESSION_CCITTRLE) {  // a bilevel codec: made with plain RGB, then relabelled
            fixtures::writeTiff(path, 8, 4, fixtures::TiffKind{});
            TIFF* tif = TIFFOpen(path.c_str(), "r+");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
            TIFFRewriteDirectory(tif);
            TIFFClose(tif);
        } else {
            fixtures::writeTiff(path, 8, 4, kind);
        }
        qvio::saveImage(path, qvio::viewOf(fixtures::patternImage(8, 4, 16)));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t compression = 0, orientation = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        EXPECT_EQ(compression, c.written);
        EXPECT_EQ(TIFFIsBigTIFF(tif) != 0, c.big);
        EXPECT_EQ(orientation, c.orientation ? c.orientation : ORIENTATION_TOPLEFT);
        TIFFClose(tif);
        EXPECT_EQ(std::memcmp(qvio::loadImage(path).pixels.get(), fixtures::patternImage(8, 4, 16).pixels.get(), 8 * 4 * 6), 0);
    }
}

TEST(Saving, JpegKeepsItsExifSegments) {
    Folder folder;
    const std::string path = folder / "photo.jpg";
    std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    exif.resize(300, 0x5a);
    fixtures::writeJpeg(path, 16, 8, 3, fixtures::smallProfile(), exif);
    const qvio::Image image = qvio::loadImage(path);
    qvio::saveImage(path, qvio::viewOf(image));
    EXPECT_EQ(fixtures::jpegApp1(path), std::vector<std::vector<std::uint8_t>>{exif});
    EXPECT_EQ(qvio::loadImage(path).icc, fixtures::smallProfile());

    // A new file has none.
    qvio::saveImage(folder / "new.jpg", qvio::viewOf(image));
    EXPECT_TRUE(fixtures::jpegApp1(folder / "new.jpg").empty());
}

TEST(Saving, RefusesRowsThatCannotHoldTheImage) {
    Folder folder;
    qvio::Image image = fixtures::patternImage(6, 4, 8);
    qvio::ImageView view = qvio::viewOf(image);
    view.rowBytes = 17;
    try {
        qvio::saveImage(folder / "photo.png", view);
        FAIL() << "saved";
    } catch (const qvio::Error& e) {
        EXPECT_NE(std::string(e.what()).find("rows of 17 bytes cannot hold 6 pixels"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(folder.names().empty());
}

}  // namespace
