// Text files of the engine base written in place of the old ones.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv {

// A text file being written: a temporary beside the target, renamed over it
// by commit(), so a reader sees the old file or the whole new one. A target
// that exists and is not a regular file (a terminal, a pipe) is written
// directly.
class TextWriter {
public:
    explicit TextWriter(const char* path) : path_(path) {
        struct stat st;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(path, "w");
            return;
        }
        temp_ = path_ + ".XXXXXX";
        const int fd = mkstemp(temp_.data());
        if (fd < 0) {
            temp_.clear();
            return;
        }
        fchmod(fd, 0644);
        file_ = fdopen(fd, "w");
        if (!file_) {
            close(fd);
            discard();
        }
    }

    ~TextWriter() {
        if (file_) std::fclose(file_);
        discard();
    }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* file() { return file_; }

    bool commit() {
        const bool written = std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || !closed) return false;
        if (temp_.empty()) return true;
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) return false;
        temp_.clear();
        return true;
    }

private:
    void discard() {
        if (!temp_.empty()) unlink(temp_.c_str());
        temp_.clear();
    }

    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

}  // namespace qv
