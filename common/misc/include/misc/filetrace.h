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

// What QVTRACE and QVTRACE_INIT do once the variable is set, on any path.
void traceTo(const char* path, const char* label, const void* value);
void traceTo(const char* path, const char* label, double value);
void traceTo(const char* path, const char* label, const char* value);
void traceTo(const char* path, const char* label, int value);
void startTraceAt(const char* path, const char* title);

// "Processor Architecture: ...\n" ... the lines of the session header.
std::string systemSummary();

}  // namespace qvmisc
