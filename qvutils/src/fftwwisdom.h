// The user's FFTW wisdom file: where it lives, reading it in when another
// process has changed it, and merging this process's wisdom into it. Every
// call is made under the planner lock (FFTW's wisdom is the planner's).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace qv {

// $XDG_CACHE_HOME/tessora/fftwf-wisdom for an absolute XDG_CACHE_HOME, else
// $HOME/.cache/tessora/fftwf-wisdom; empty without either.
std::string locateFftwWisdom();

class FftwWisdomFile {
public:
    explicit FftwWisdomFile(std::string path) : path_(std::move(path)) {}

    // Imports the file when it is not the one read or written last. A file
    // that exists but cannot be read or parsed is replaced at once by what
    // this process knows. True when wisdom was imported.
    bool refresh();
    // Merges the process's wisdom with the file's, under a lock on the file
    // beside it, and writes the union in place of the file. Shapes other
    // processes wrote meanwhile are kept; where two processes measured one
    // shape, this process's plan replaces the other. False, with nothing
    // changed, when the folder cannot be made or written or the lock is
    // not had within a few seconds.
    bool store();

private:
    // Tells one file from the next: each store renames a new file in.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Identity& o) const;
    };
    // The file's identity, or none (size -1) when it does not exist.
    Identity look() const;
    bool import(const Identity& now);

    std::string path_;
    Identity seen_;
};

}  // namespace qv
