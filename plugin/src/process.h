// The editor as a child process of the host.
//
// The child is started with posix_spawn: nothing of the host's process runs
// between the fork and the exec, its signal dispositions and mask start
// from the defaults (a host that ignores SIGCHLD or blocks signals passes
// neither on), standard input reads /dev/null, and no descriptor beyond the
// standard three reaches it. It gets the host's environment with this run's
// channel id. The plug-in always reaps it, so no zombie stays in the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvplugin {

// The test override of the editor's path, read with secure_getenv.
inline constexpr const char* kEditorOverrideVariable = "TESSORA_TEST_EDITOR";

// The editor program: the override when set, else the path fixed at build
// time.
std::string editorPath();

// The environment for the editor: the host's, with kChannelIdVariable set to
// channelId (any earlier value dropped).
std::vector<std::string> editorEnvironment(const std::string& channelId);

struct CQVProcess {
    std::int32_t pid = 0;     // the editor's process id once started
    std::int32_t status = 0;  // its wait status, once reaped by the plug-in
    bool reaped = false;      // no child is left to wait for

    // Starts path with argv (null-terminated) and the environment; false
    // when it could not be started (the reason goes to the trace).
    bool launch(const char* path, char* const* argv, const std::vector<std::string>& environment);

    // One look at the child: true while it runs; false once it has ended
    // (reaped here) or is no longer this process's child.
    bool isRunning();

    // Waits up to grace for the child to end, then kills it, and reaps it.
    void reap(std::chrono::milliseconds grace);
};

// How long an editor that has reported its outcome may take to end.
inline constexpr std::chrono::milliseconds kEditorExitGrace{2000};

}  // namespace qvplugin
