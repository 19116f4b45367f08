// FFTW plans made and destroyed from many threads at once, under the
// engine's one planner lock, the planner flag setting and the buffers.
// (Wisdom and the planner's environment setting: fftw_wisdom_test.cpp.)
#include "qvutils/fftwplan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

TEST(FftwPlans, PatientUnlessSetOtherwise) {
    const unsigned before = qv::fftwPlannerFlags();
    EXPECT_EQ(before, static_cast<unsigned>(FFTW_PATIENT));
    qv::setFftwPlannerFlags(FFTW_ESTIMATE);
    EXPECT_EQ(qv::fftwPlannerFlags(), static_cast<unsigned>(FFTW_ESTIMATE));
    qv::setFftwPlannerFlags(before);
}

TEST(FftwPlans, ThreadsMakeUseAndDestroyPlansAtOnce) {
    qv::setFftwPlannerFlags(FFTW_ESTIMATE);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const int n = 8 + 2 * ((t + round) % 9);  // even sizes 8..24
                const int rowLength = n + 2;
                qv::FftwBuffer buffer(static_cast<std::size_t>(n) * rowLength);
                qv::FftwPlan plan(qv::makeFftwPlan([&](unsigned flags) {
                    return fftwf_plan_dft_r2c_2d(n, n, buffer.get(), buffer.complex(), flags);
                }));
                if (!plan) {
                    ++wrong;
                    continue;
                }
                // A unit impulse at the origin has every coefficient 1.
                for (int i = 0; i < n * rowLength; ++i) buffer.get()[i] = 0.0f;
                buffer.get()[0] = 1.0f;
                fftwf_execute_dft_r2c(plan.get(), buffer.get(), buffer.complex());
                for (int i = 0; i < n * (n / 2 + 1); ++i)
                    if (std::fabs(buffer.complex()[i][0] - 1.0f) > 1e-6f || buffer.complex()[i][1] != 0.0f) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    qv::setFftwPlannerFlags(FFTW_PATIENT);
}

TEST(FftwPlans, BuffersAndPlansMoveTheirOwnership) {
    qv::FftwBuffer empty(0);
    EXPECT_FALSE(empty);
    // A count whose bytes wrap around to a few: no buffer rather than a
    // small one.
    qv::FftwBuffer wrapped(std::numeric_limits<std::size_t>::max() / sizeof(float) + 2);
    EXPECT_FALSE(wrapped);
    qv::FftwBuffer buffer(64);
    float* data = buffer.get();
    qv::FftwBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.get(), data);
    EXPECT_FALSE(buffer);
    qv::FftwPlan none;
    EXPECT_FALSE(none);
}

}  // namespace
