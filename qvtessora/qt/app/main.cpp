// The editor program: without arguments it works for the host plug-in
// through the shared-memory channel; with an image file it edits that file.
#include <unistd.h>

#include <cstdlib>

#include "app/startup.h"

namespace {

// The OpenMP runtime reads its waiting policy once, when it is loaded, before
// main. By default idle threads spin at every barrier before they sleep; on a
// desktop the editor shares the cores with the host and other programs, and a
// spinning team there slowed renderings many times over. Unless the user chose
// a policy, the program starts again at once with passive waiting (same
// process, arguments and environment); if that cannot be done it carries on.
void restartWithPassiveWaiting(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY")) return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    restartWithPassiveWaiting(argv);
    return runEditor(argc, argv);
}
