// What the debug dump tests share: a private folder for dump files, the
// standard output a call prints, and files no reader may trust.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class DumpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvdump-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

// Runs fn with standard output captured; returns what it printed.
template <class Fn>
std::string printed(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Broken dumps with a two-number header. headerFits: the file could hold
// the header's values, so a frame-library buffer is reallocated before the
// values fail.
struct HostileDump {
    const char* name;
    std::string text;
    bool headerFits;
};

inline std::vector<HostileDump> hostileDumps() {
    return {
        {"empty", "", false},
        {"half header", "10", false},
        {"negative", "-4 8\n", false},
        {"huge", "1000000 1000000\n1 2 3\n", false},
        {"too big a side", "2000000 1\n1\n", false},
        {"truncated", "3 2\n1 2 3 4 5\n", true},
        {"not a number", "2 1\n1 abc\n", true},
        {"trailing junk", "2 1\n1 2x\n", true},
        {"overlong token", "1 1\n" + std::string(200, '1') + "\n", true},
        {"binary", std::string("\x01\x02\xff\x00 7", 6), false},
    };
}
