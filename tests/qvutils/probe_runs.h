// Probe programs run as other processes, each with a cache folder of its
// own, and what they print.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace probe_runs {

// A fresh folder, removed with its contents.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessora-fft-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Output {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// A started process whose output is read when it ends.
class Started {
public:
    // `environment`: VAR=value words for env(1), on top of this process's
    // environment without the planner setting and the cache folders.
    Started(const std::string& environment, const std::string& program, const std::string& arguments)
        : pipe_(::popen(("env -u TESSORA_FFTW_PLANNER -u XDG_CACHE_HOME " + environment + " '" + program + "' " +
                         arguments)
                            .c_str(),
                        "r")) {}
    Output finish() {
        Output out;
        if (!pipe_) return out;
        std::string text;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe_)) > 0;) text.append(chunk, n);
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) out.lines.push_back(line);
        return out;
    }
    ~Started() {
        if (pipe_) ::pclose(pipe_);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

private:
    FILE* pipe_;
};

inline Output run(const std::string& environment, const std::string& program, const std::string& arguments = "") {
    return Started(environment, program, arguments).finish();
}

}  // namespace probe_runs
