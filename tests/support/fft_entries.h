// Every user of FFTW plans in the engine, run the way its callers run it on
// one 8-bit RGB picture: the bytes of what it makes, to compare the runs of
// different processes, and how long its first call took, set-up (where the
// plans are made) and run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fft_entries {

// Interleaved R, G, B, rows packed, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

struct Result {
    int code = 0;  // the entry's own result code (0 or 1 where it succeeds)
    std::vector<unsigned char> bytes;
    double setupSeconds = 0.0;  // the call that plans (the pyramid's: the whole denoise)
    double runSeconds = 0.0;    // the call after it
};

struct Entry {
    const char* name;
    Result (*run)(const Picture& picture);
};

const std::vector<Entry>& entries();
const Entry* find(const std::string& name);

// A picture with edges, gradients and reproducible noise, for tests.
Picture noisyPattern(int width, int height);

}  // namespace fft_entries
