#include "fftwwisdom.h"

#include <fcntl.h>
#include <fftw3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qvutils/textdump.h"

namespace qv {
namespace {

constexpr const char* kFolder = "tessora";
constexpr const char* kFileName = "fftwf-wisdom";

std::string folderOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder and every missing folder above it, made for the user alone
// (the XDG rule for a cache folder that did not exist). A folder above
// that exists may refuse the attempt with another error than EEXIST.
bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST && !isFolder(part)) return false;
        if (slash == std::string::npos) break;
    }
    return isFolder(folder);
}

// An exclusive lock on a file beside the wisdom, shared by every process
// that writes it. A process holds it only to read, merge and write the
// wisdom, so one that waits longer than this is waiting on a stuck one.
class WriterLock {
public:
    explicit WriterLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0) return;
        using namespace std::chrono;
        const auto giveUp = steady_clock::now() + seconds(3);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || steady_clock::now() > giveUp) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    ~WriterLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

std::string locateFftwWisdom() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/" + kFolder + "/" + kFileName;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.cache/" + kFolder + "/" + kFileName;
    return {};
}

bool FftwWisdomFile::Identity::operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

FftwWisdomFile::Identity FftwWisdomFile::look() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FftwWisdomFile::import(const Identity& now) {
    seen_ = now;
    return fftwf_import_wisdom_from_filename(path_.c_str()) != 0;
}

bool FftwWisdomFile::refresh() {
    const Identity now = look();
    if (now.size < 0 || now == seen_) return false;
    if (import(now)) return true;
    // FFTW leaves its wisdom as it was when a file does not parse.
    store();
    return false;
}

bool FftwWisdomFile::store() {
    const std::string folder = folderOf(path_);
    if (!makeFolders(folder)) return false;
    const WriterLock lock(path_ + ".lock");
    if (!lock) return false;
    // Wisdom already in memory wins over the file's for the same shape.
    if (const Identity now = look(); now.size >= 0 && !(now == seen_)) import(now);
    char* text = fftwf_export_wisdom_to_string();
    if (!text) return false;
    textdump::TextWriter out(path_.c_str());
    const bool written = out.isOpen() && std::fputs(text, out.file()) >= 0 && out.commit();
    std::free(text);
    // A crash before the data reach the disk can leave an empty file: it
    // does not parse, so the next process replaces it.
    if (written) seen_ = look();
    return written;
}

}  // namespace qv
