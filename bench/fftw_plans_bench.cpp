// One FFT user of the engine run once in this process, as its caller runs
// it, on an RGB photograph; driven by fftw_plans_compare.py, which starts
// it in fresh processes with an empty and with a filled wisdom cache.
//
//   bench_fftw_plans <entry> photo.ppm
//   bench_fftw_plans --list
//
// The planner is the engine's default (patient, with the user's wisdom
// file under XDG_CACHE_HOME) unless TESSORA_FFTW_PLANNER says otherwise.
// Output, one line:
//   <entry> code <c> setup <s> run <s> digest <16 hex digits>
// with the seconds of the call that plans (set-up) and of the run after it.
#include <cstdio>
#include <cstring>

#include "benchsupport.h"
#include "byte_digest.h"
#include "fft_entries.h"

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--list")) {
        for (const fft_entries::Entry& e : fft_entries::entries()) std::printf("%s\n", e.name);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fftw_plans <entry> photo.ppm | --list\n");
        return 2;
    }
    const fft_entries::Entry* entry = fft_entries::find(argv[1]);
    benchsupport::Image8 image;
    if (!entry || !benchsupport::readPpm(argv[2], &image)) {
        std::fprintf(stderr, "unknown entry or unreadable picture\n");
        return 2;
    }
    const fft_entries::Picture picture{image.width, image.height, image.pixels};
    const fft_entries::Result r = entry->run(picture);
    std::printf("%s code %d setup %.4f run %.4f digest %s\n", entry->name, r.code, r.setupSeconds, r.runSeconds,
                byteDigest(r.bytes.data(), r.bytes.size()).c_str());
    return 0;
}
