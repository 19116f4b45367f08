// A file written in place of another: the data goes to a temporary file in
// the target's folder, which is renamed over the target only once it is
// complete and on disk. Until then, and after any failure, the target is
// untouched and the temporary is removed.
#pragma once

#include <cstdio>
#include <string>

namespace qvio {

class ReplacementFile {
public:
    // Prepares to replace `path`, following symbolic links to the file they
    // name, also when that file does not exist yet. Refuses a target that
    // exists but is not a writable regular file. The temporary gets the
    // target's owner and group as far as the process may give them, and its
    // mode.
    explicit ReplacementFile(const std::string& path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The file that will be replaced.
    const std::string& target() const { return target_; }
    bool targetExists() const { return targetExists_; }

    // Hands the temporary's descriptor over; the taker closes it.
    int takeDescriptor();
    // Renames the temporary over the target. The data must be flushed,
    // synced and closed.
    void commit();

    // "Cannot save "<path>": <reason>."
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void failWithErrno(const std::string& what) const;

private:
    std::string path_;
    std::string target_;
    std::string temp_;
    bool targetExists_ = false;
    int fd_ = -1;
    bool committed_ = false;
};

// A stream over the temporary's descriptor.
std::FILE* openStream(ReplacementFile& file);
// Flushes, syncs and closes a stream written by a writer; throws through
// file.fail on any error, and closes the stream in every case.
void closeSynced(std::FILE* stream, const ReplacementFile& file);

}  // namespace qvio
