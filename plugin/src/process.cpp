/*
 * Starts the editor as a child process and follows it until it is gone. editorPath and
 * editorEnvironment supply what launch needs, and launch hands them to posix_spawn with the clean
 * state SpawnSetup builds. After that isRunning polls without blocking, and reap polls through it
 * until a deadline before killing the child. The reaped flag links these steps: once it is set,
 * the pid is neither waited for nor signalled again.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "ipclib/channelid.h"
#include "misc/filetrace.h"

extern char** environ;

#ifndef TESSORA_EDITOR_PATH
#error "TESSORA_EDITOR_PATH: the installed editor program, a build setting"
#endif

namespace qvplugin {
namespace {

// The spawn attributes and file actions, released on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        // Each success is remembered separately, because the destructor may only destroy an object
        // whose init worked.
        okAttributes_ = posix_spawnattr_init(&attributes_) == 0;
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (okAttributes_) posix_spawnattr_destroy(&attributes_);
        if (okActions_) posix_spawn_file_actions_destroy(&actions_);
    }
    // A copy would destroy the same attributes and file actions a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Default dispositions for every signal, an empty mask, stdin from
    // /dev/null, and every descriptor above the standard three closed.
    int prepare() {
        if (!okAttributes_ || !okActions_) return ENOMEM;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        // The system does not allow the dispositions of SIGKILL and SIGSTOP to be changed, so they
        // are left out of the set.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigemptyset(&none);
        if (int rc = posix_spawnattr_setsigdefault(&attributes_, &all); rc != 0) return rc;
        if (int rc = posix_spawnattr_setsigmask(&attributes_, &none); rc != 0) return rc;
        // The signal set and mask stored above have no effect until these flags ask for them.
        if (int rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK); rc != 0)
            return rc;
        if (int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0)
            return rc;
        return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool okAttributes_ = false;
    bool okActions_ = false;
};

}  // namespace

std::string editorPath() {
    const char* override = secure_getenv(kEditorOverrideVariable);
    // An empty override counts as unset. secure_getenv also gives null when the process runs with
    // raised privileges, so the built-in path is used then.
    if (override && *override) return override;
    return TESSORA_EDITOR_PATH;
}

std::vector<std::string> editorEnvironment(const std::string& channelId) {
    // The equals sign is part of the prefix, so a variable whose name merely begins with the same
    // letters is kept.
    const std::string prefix = std::string(qvipc::kChannelIdVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).starts_with(prefix)) continue;
        env.emplace_back(*e);
    }
    env.push_back(prefix + channelId);
    return env;
}

bool CQVProcess::launch(const char* path, char* const* argv, const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // These pointers borrow the strings of environment, which must stay unchanged until
    // posix_spawn returns. The cast only meets its parameter type.
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    SpawnSetup setup;
    int rc = setup.prepare();
    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno, which is why the trace below
    // formats rc.
    if (rc == 0) rc = posix_spawn(&child, path, setup.actions(), setup.attributes(), argv, envp.data());
    pid = rc == 0 ? static_cast<std::int32_t>(child) : -1;
    QVTRACE("VA-launch(), posix_spawn()", static_cast<int>(pid));
    if (rc != 0) {
        QVTRACE("VA-launch(), posix_spawn(), error", (std::string(path) + ": " + std::strerror(rc)).c_str());
        // With no child to wait for, isRunning answers false at once and reap returns without
        // sending a signal.
        reaped = true;
        return false;
    }
    reaped = false;
    return true;
}

bool CQVProcess::isRunning() {
    // The pid test matters because waitpid with 0 or -1 would accept other children of the host
    // and take their status away.
    if (reaped || pid <= 0) return false;
    int wstatus = 0;
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == 0) return true;
    // An interrupted call says nothing about the child, so it counts as running and the next look
    // decides.
    if (r == -1 && errno == EINTR) return true;
    if (r == pid) {
        // This is the raw wait status, not the exit code: on Linux, exit code 3 is stored as 768.
        status = wstatus;
        QVTRACE("VA-waitpid(), editor ended, status", wstatus);
    } else {
        // Reaped by someone else: a host that ignores SIGCHLD, or its own
        // handler.
        QVTRACE("VA-waitpid(), editor gone", std::strerror(errno));
    }
    reaped = true;
    return false;
}

void CQVProcess::reap(std::chrono::milliseconds grace) {
    using clock = std::chrono::steady_clock;
    // A steady clock keeps the grace period unaffected by changes to the system time. With a grace
    // of 0, a child still running at the first look is killed immediately.
    const auto deadline = clock::now() + grace;
    while (isRunning()) {
        if (clock::now() >= deadline) {
            QVTRACE("VA-reap(), the editor did not end; killed", static_cast<int>(pid));
            ::kill(pid, SIGKILL);
            int wstatus = 0;
            pid_t r = -1;
            do {
                r = ::waitpid(pid, &wstatus, 0);
            } while (r == -1 && errno == EINTR);
            // If the wait fails because the child was already collected elsewhere, status keeps
            // its earlier value.
            if (r == pid) status = wstatus;
            reaped = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qvplugin
