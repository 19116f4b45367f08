#include "qvio/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qvio/image.h"

namespace qvio {

namespace {

std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

std::string nameOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string temporaryName(const std::string& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    // Long names would go past the system's limit on a name's length.
    const std::string base = name.size() <= 200 ? "." + name + "." : ".qvimageio-";
    return folder + "/" + base + tag;
}

// The name a chain of symbolic links ends at, followed even when that name
// does not exist yet: saving through a link writes the file it names.
// Relative links count from their own folder.
std::string endOfLinks(const std::string& path) {
    std::string name = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
        if (n < 0) return name;
        link.resize(static_cast<std::size_t>(n));
        name = link.front() == '/' ? link : folderOf(name) + "/" + link;
    }
    errno = ELOOP;
    return {};
}

void syncFolder(const std::string& folder) {
    // Makes the rename itself durable; a folder that cannot be synced
    // still holds the complete new file.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& path) : path_(path), target_(path) {
    if (path.empty()) fail("no file name was given");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        targetExists_ = true;
        if (!S_ISREG(st.st_mode)) fail("it is not a regular file");
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) failWithErrno("cannot resolve the path");
        target_ = resolved;
        if (::access(target_.c_str(), W_OK) != 0) failWithErrno("the file cannot be written");
    } else if (errno != ENOENT) {
        failWithErrno("cannot look at the file");
    } else {
        target_ = endOfLinks(path);
        if (target_.empty()) failWithErrno("cannot look at the file");
    }

    const std::string folder = folderOf(target_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = temporaryName(folder, nameOf(target_));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) failWithErrno("cannot write in the folder " + quoted(folder));
    }
    if (fd_ < 0) fail("cannot make a temporary file in the folder " + quoted(folder));

    if (!targetExists_) return;
    // Giving a file away needs the privilege to, keeping its group only
    // membership of it; what cannot be kept stays the process's own.
    const bool ownerKept = ::fchown(fd_, st.st_uid, st.st_gid) == 0;
    if (!ownerKept && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) { /* the group stays ours too */ }
    // The mode last: a change of owner clears the set-id bits it restores.
    if (::fchmod(fd_, st.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(temp_.c_str());
        errno = error;
        failWithErrno("cannot set the file's permissions");
    }
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

int ReplacementFile::takeDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ReplacementFile::commit() {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::fsync(fd) != 0 || ::close(fd) != 0) failWithErrno("cannot write the file");
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) failWithErrno("cannot replace the file");
    committed_ = true;
    syncFolder(folderOf(target_));
}

void ReplacementFile::fail(const std::string& reason) const {
    throw Error("Cannot save " + quoted(path_) + ": " + reason + ".");
}

void ReplacementFile::failWithErrno(const std::string& what) const {
    fail(what + " (" + std::strerror(errno) + ")");
}

std::FILE* openStream(ReplacementFile& file) {
    const int fd = file.takeDescriptor();
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
        file.failWithErrno("cannot write the file");
    }
    return stream;
}

void closeSynced(std::FILE* stream, const ReplacementFile& file) {
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    int error = ok ? 0 : errno;
    if (ok && ::fsync(::fileno(stream)) != 0) {
        ok = false;
        error = errno;
    }
    if (std::fclose(stream) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        errno = error;
        file.failWithErrno("cannot write the file");
    }
}

}  // namespace qvio
