// Runs every FFT user of the engine on one noisy picture in this process
// and prints a line per entry: its name, its result code and a digest of
// the bytes it made. Two processes that plan alike print the same lines.
//
//   fft_users_probe [width height]
#include <cstdio>
#include <cstdlib>

#include "byte_digest.h"
#include "fft_entries.h"

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 144;
    const int height = argc > 2 ? std::atoi(argv[2]) : 128;
    const fft_entries::Picture picture = fft_entries::noisyPattern(width, height);
    for (const fft_entries::Entry& entry : fft_entries::entries()) {
        const fft_entries::Result r = entry.run(picture);
        std::printf("%s %d %s\n", entry.name, r.code, byteDigest(r.bytes.data(), r.bytes.size()).c_str());
    }
    return 0;
}
