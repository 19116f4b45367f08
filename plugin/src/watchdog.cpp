/*
 * Holds the calling thread until the editor run is over. DoUI installs a fresh controller, then
 * blocks in its showWindow loop, which sleeps one tick and polls the shared record and process.
 * The return value carries no outcome; that stays in gIPCParams.
 */
#include "watchdog.h"

#include <time.h>

#include <cerrno>

#include "ipclib/ipcrecords.h"
#include "misc/filetrace.h"
#include "plugin.h"
#include "process.h"

namespace qvplugin {
namespace {

// One controller per run, replacing the previous run's.
std::unique_ptr<DissolveController> gDissolveController;

// Sleeps until the absolute time on the monotonic clock, through signals
// the host may catch.
void sleepUntil(const timespec& when) {
    // clock_nanosleep returns its error instead of setting errno; the deadline is absolute, so a
    // retry never lengthens the wait.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

void addTo(timespec& t, std::chrono::nanoseconds by) {
    // Nanoseconds past one second carry over: 950000000 + 100000000 gives 1 s and 50000000 ns.
    const long long ns = t.tv_nsec + by.count();
    t.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
}

}  // namespace

DissolveController* DissolveController::dissolveController() { return gDissolveController.get(); }

int DissolveController::showWindow() {
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    do {
        // Stepping from the previous deadline, not from now, keeps the time checks take from
        // accumulating as drift.
        addTo(next, kWatchdogTick);
        sleepUntil(next);
    } while (checkAliveOnTimerExpery());
    return 0;
}

bool DissolveController::checkAliveOnTimerExpery() {
    // Without a record or process there is nothing to wait for, so the loop ends after its first
    // tick.
    if (!gIPCParams || !gIPCProc) return false;
    if (qvipc::readStatus(*gIPCParams) != qvipc::kStatusPending) return false;
    return gIPCProc->isRunning();
}

int initializeCocoaDissolve() {
    gDissolveController = std::make_unique<DissolveController>();
    return 0;
}

void orderWindowFrontDissolve() {
    if (DissolveController* controller = DissolveController::dissolveController()) controller->showWindow();
}

int DoUI() {
    initializeCocoaDissolve();
    orderWindowFrontDissolve();
    QVTRACE("VA-DoUI()", "end");
    return 1;
}

}  // namespace qvplugin
