// Running the stand-in host program as a separate process, and image files
// written and read through the image library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../plugin/images.h"
#include "standin/imagefiles.h"

// Starts a program with a changed environment, waits for it with a time limit, and hands back its
// exit code and output as strings. Output goes to files in the test's directory, not through
// pipes, so a child that prints a lot can't block while the parent only polls for its end. The
// files are read back once the child has ended, and the report's problem lines are then picked out
// of the kept standard output.
extern char** environ;

namespace hosttest {

struct ProgramRun {
    int exitCode = -1;  // -1: did not end normally
    std::string out;
    std::string err;
};

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs argv with the environment changed by env (an empty value removes the
// variable) and its output kept; killed after timeout.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const plugintest::TempDir& dir,
                             std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited entries that env names are dropped here, so a variable set below doesn't
        // appear twice.
        if (!env.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) environment.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers refer to the strings inside environment, which must stay unchanged until the
    // spawn.
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const std::string out = dir.file("stdout.txt");
    const std::string err = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ProgramRun run;
    // posix_spawn doesn't search PATH, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.err = "cannot start " + argv[0];
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // After the kill, the blocking waitpid reaps the child so that no zombie is left.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.err = "timed out";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = fileText(out);
    run.err = fileText(err);
    return run;
}

// The "problem ..." lines of the host's report.
inline std::vector<std::string> problems(const ProgramRun& run) {
    std::vector<std::string> found;
    std::size_t at = 0;
    // Text "problem a\nproblem b" gives two entries; the last has no newline, so end is npos,
    // substr takes the rest, and the next find from npos ends the loop.
    while ((at = run.out.find("problem ", at)) != std::string::npos) {
        const std::size_t end = run.out.find('\n', at);
        found.push_back(run.out.substr(at, end - at));
        at = end;
    }
    return found;
}

using standin::loadImageFile;

inline bool saveImageFile(const std::string& path, standin::HostImage image) {
    return standin::saveImageFile(path, image);
}

}  // namespace hosttest
