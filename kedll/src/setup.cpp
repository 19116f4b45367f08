// Load-time set-up and the two set-up entry points that a host may call.
#include "qvexport.h"
#include "qvutils/qvlibutils.h"

__attribute__((constructor)) static void qvLibraryLoaded() { qv::setupLibrary(); }

QV_EXPORT int qvSetupLib(int) { return 0; }

QV_EXPORT int setDebugTrace() { return 0; }
