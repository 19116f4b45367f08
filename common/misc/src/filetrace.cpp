#include "misc/filetrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvmisc {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

const char* orNull(const char* text) { return text ? text : "(null)"; }

// Opens the trace file for appending. The path is fixed and sits in a shared
// folder, so the open never follows a link, never blocks on a pipe planted
// there, and the file is used only when it is a plain file of this user with
// a single name. A file of ours with wider rights is narrowed to the owner.
int openTraceFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const bool usable =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    if (!usable) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string firstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

long long numberIn(const char* path) {
    const std::string text = firstLineOf(path);
    return text.empty() ? 0 : std::atoll(text.c_str());
}

bool appendToTraceFile(const char* path, const std::string& text) {
    const int fd = openTraceFile(path);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text);
    ::close(fd);
    return ok;
}

bool restartTraceFile(const char* path, const std::string& text) {
    // Truncated only after the checks, so a file that is not ours is never
    // emptied.
    const int fd = openTraceFile(path);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, text);
    ::close(fd);
    return ok;
}

}  // namespace

bool traceEnabled() { return std::getenv(kTraceVariable) != nullptr; }

std::string systemSummary() {
    struct utsname names {};
    const bool haveNames = ::uname(&names) == 0;
    std::string model = firstLineOf("/sys/devices/virtual/dmi/id/product_name");
    if (model.empty()) model = "unknown";
    // The counts are printed in full: a frequency in hertz or a memory size
    // in bytes no longer fits 32 bits.
    const long long pageSize = ::sysconf(_SC_PAGESIZE);
    const long long cpuHz = numberIn("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq") * 1000;
    std::string out;
    out += format("Processor Architecture: %s\n", haveNames ? names.machine : "unknown");
    out += format("Model: %s\n", model.c_str());
    out += format("OS Release: %s\n", haveNames ? names.release : "unknown");
    out += format("Number of CPUs: %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));
    out += format("CPU Frequency: %lld\n", cpuHz);
    out += format("Physical Memory: %lld\n", ::sysconf(_SC_PHYS_PAGES) * pageSize);
    out += format("Physical Memory: %lld\n", ::sysconf(_SC_AVPHYS_PAGES) * pageSize);
    return out;
}

void traceTo(const char* path, const char* label, const void* value) {
    appendToTraceFile(path, format("%s - %p\n", orNull(label), value));
}

void traceTo(const char* path, const char* label, double value) {
    appendToTraceFile(path, format("%s - %e\n", orNull(label), value));
}

void traceTo(const char* path, const char* label, const char* value) {
    appendToTraceFile(path, format("%s - %s\n", orNull(label), orNull(value)));
}

void traceTo(const char* path, const char* label, int value) {
    appendToTraceFile(path, format("%s - %d\n", orNull(label), value));
}

void startTraceAt(const char* path, const char* title) {
    std::string text = format("%s new session\n", orNull(title));
    text += "System Information\n==================\n";
    text += systemSummary();
    text += "==================\n";
    restartTraceFile(path, text);
}

}  // namespace qvmisc

void QVTRACE(const char* label, const void* value) {
    if (qvmisc::traceEnabled()) qvmisc::traceTo(qvmisc::kTraceFilePath, label, value);
}

void QVTRACE(const char* label, double value) {
    if (qvmisc::traceEnabled()) qvmisc::traceTo(qvmisc::kTraceFilePath, label, value);
}

void QVTRACE(const char* label, const char* value) {
    if (qvmisc::traceEnabled()) qvmisc::traceTo(qvmisc::kTraceFilePath, label, value);
}

void QVTRACE(const char* label, int value) {
    if (qvmisc::traceEnabled()) qvmisc::traceTo(qvmisc::kTraceFilePath, label, value);
}

void QVTRACE_INIT(const char* title) {
    if (qvmisc::traceEnabled()) qvmisc::startTraceAt(qvmisc::kTraceFilePath, title);
}
