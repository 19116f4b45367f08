// The wait for the editor. The host stays modal on its own thread while the
// editor runs: every 0.1 s the watchdog reads the control record's status
// (without a lock; the editor publishes it last) and looks whether the
// editor process is still there. The wait ends at the first tick that finds
// a status other than pending, or the editor gone.
#pragma once

#include <chrono>
#include <memory>

namespace qvplugin {

inline constexpr std::chrono::milliseconds kWatchdogTick{100};

class DissolveController {
public:
    // The controller of the current run.
    static DissolveController* dissolveController();

    // Runs the wait until checkAliveOnTimerExpery ends it; 0.
    int showWindow();

    // One tick: true to keep waiting. Reads gIPCParams and gIPCProc.
    bool checkAliveOnTimerExpery();
};

// Runs the watchdog for the current run; returns 1 once the wait has ended.
int DoUI();
// Makes the run's controller; 0.
int initializeCocoaDissolve();
// Runs the wait of the run's controller.
void orderWindowFrontDissolve();

}  // namespace qvplugin
