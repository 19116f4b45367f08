// Makes FFTW plans through the engine's planner in this process and prints
// what they are. Arguments, in order:
//   patient | estimate   the planner flag for the plans that follow (until
//                        then the engine's own choice)
//   <n>                  a real n x n forward and inverse plan through
//                        qv::makeFftwPlan, run on a fixed input:
//                        "<flag> <n> <digest of the plans' text> <digest of the output>"
//   known <n>            whether the wisdom holds the patient forward plan
//                        of n x n: "known <n> yes|no"
// and last "wisdom <file>" (the engine's wisdom file, or "-").
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_digest.h"
#include "qvutils/fftwplan.h"

namespace {

std::string planText(fftwf_plan plan) {
    std::lock_guard<std::mutex> lock(qv::fftwPlannerLock());
    char* text = fftwf_sprint_plan(plan);
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

void planAndRun(int n) {
    const int rowLength = 2 * (n / 2 + 1);
    qv::FftwBuffer buffer(static_cast<std::size_t>(n) * rowLength);
    qv::FftwPlan forward(qv::makeFftwPlan(
        [&](unsigned flags) { return fftwf_plan_dft_r2c_2d(n, n, buffer.get(), buffer.complex(), flags); }));
    qv::FftwPlan inverse(qv::makeFftwPlan(
        [&](unsigned flags) { return fftwf_plan_dft_c2r_2d(n, n, buffer.complex(), buffer.get(), flags); }));
    if (!forward || !inverse) {
        std::printf("%d failed\n", n);
        return;
    }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < rowLength; ++x)
            buffer.get()[y * rowLength + x] = x < n ? std::sin(0.37f * x + 0.11f * y * y) + 0.01f * (x ^ y) : 0.0f;
    fftwf_execute_dft_r2c(forward.get(), buffer.get(), buffer.complex());
    const std::string spectrum = byteDigest(buffer.get(), sizeof(float) * n * rowLength);
    fftwf_execute_dft_c2r(inverse.get(), buffer.complex(), buffer.get());
    const bool patient = (qv::fftwPlannerFlags() & FFTW_ESTIMATE) == 0;
    const std::string plans = planText(forward.get()) + planText(inverse.get());
    std::printf("%s %d %s %s %s\n", patient ? "patient" : "estimate", n, byteDigest(plans.data(), plans.size()).c_str(),
                spectrum.c_str(), byteDigest(buffer.get(), sizeof(float) * n * rowLength).c_str());
}

void reportKnown(int n) {
    const int rowLength = 2 * (n / 2 + 1);
    qv::FftwBuffer buffer(static_cast<std::size_t>(n) * rowLength);
    std::lock_guard<std::mutex> lock(qv::fftwPlannerLock());
    fftwf_plan plan =
        fftwf_plan_dft_r2c_2d(n, n, buffer.get(), buffer.complex(), FFTW_PATIENT | FFTW_WISDOM_ONLY);
    std::printf("known %d %s\n", n, plan ? "yes" : "no");
    if (plan) fftwf_destroy_plan(plan);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "patient")) qv::setFftwPlannerFlags(FFTW_PATIENT);
        else if (!std::strcmp(argv[i], "estimate")) qv::setFftwPlannerFlags(FFTW_ESTIMATE);
        else if (!std::strcmp(argv[i], "known") && i + 1 < argc) reportKnown(std::atoi(argv[++i]));
        else planAndRun(std::atoi(argv[i]));
    }
    std::printf("wisdom %s\n", qv::fftwWisdomFile().empty() ? "-" : qv::fftwWisdomFile().c_str());
    return 0;
}
