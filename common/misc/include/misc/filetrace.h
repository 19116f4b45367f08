// The plain file trace shared by the editor and the host plug-in.
//
// Nothing is written unless the environment variable QVTRACE is set. Each
// call opens the trace file, appends one line with a single write and closes
// it again, so the editor and the plug-in can both append and their lines
// interleave only at line boundaries. The file is opened without following a
// link, created readable by its owner alone, and skipped when it is not a
// plain file of the current user with one name; failures are silent.
#pragma once

#include <string>

void QVTRACE(const char* label, const void* value);  // "%s - %p"
void QVTRACE(const char* label, double value);      // "%s - %e"
void QVTRACE(const char* label, const char* value); // "%s - %s"
void QVTRACE(const char* label, int value);         // "%s - %d"

// Starts a new trace file: the session title and a summary of the system.
void QVTRACE_INIT(const char* title);

namespace qvmisc {

inline constexpr const char* kTraceFilePath = "/tmp/qvtrace.txt";
inline constexpr const char* kTraceVariable = "QVTRACE";

bool traceEnabled();

// The file operations behind QVTRACE, on any path. They return whether the
// text reached the file.
bool appendToTraceFile(const char* path, const std::string& text);
bool restartTraceFile(const char* path, const std::string& text);

// "Processor Architecture: ...\n" ... the lines of the session header.
std::string systemSummary();

}  // namespace qvmisc
