// Every FFT user of the engine run in two processes on the same picture,
// with the estimating planner the tests use: the same bytes from each.
// (Patient plans made from the wisdom file are compared on photographs by
// bench/fftw_plans_compare.py.)
#include <gtest/gtest.h>

#include "probe_runs.h"

namespace {

TEST(FftUsers, TwoProcessesMakeTheSameBytes) {
    probe_runs::TempFolder cache;
    const std::string environment = "TESSORA_FFTW_PLANNER=estimate XDG_CACHE_HOME=" + cache.path();
    const probe_runs::Output first = probe_runs::run(environment, FFT_USERS_PROBE);
    const probe_runs::Output second = probe_runs::run(environment, FFT_USERS_PROBE);
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(second.exitCode, 0);
    ASSERT_EQ(first.lines.size(), 10u);
    for (std::size_t i = 0; i < first.lines.size(); ++i) {
        const std::string& line = first.lines[i];
        // "<entry> <code> <digest>": each entry ran to its success code.
        const std::string code = line.substr(line.find(' ') + 1, 2);
        EXPECT_TRUE(code == "0 " || code == "1 ") << line;
        EXPECT_EQ(second.lines.at(i), line);
    }
}

}  // namespace
