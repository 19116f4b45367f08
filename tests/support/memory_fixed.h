// Every test process sees the same memory available, whatever else the
// machine is doing: what the libraries refuse, or which way they take, for
// lack of memory, and what the editors a test starts load, then depends on
// the test alone. A test of the memory rule gives its own figure.
#pragma once

#include <cstdlib>

// Bytes; tests that expect the figure in a message read it from here.
inline constexpr char kTestAvailableMemory[] = "8000000000";

inline void fixTheMemoryAvailable() { ::setenv("TESSORA_TEST_AVAILABLE_MEMORY", kTestAvailableMemory, 0); }
