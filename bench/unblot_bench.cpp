// Speed of the JPEG artefact removal on a decoded JPEG picture.
//
//   bench_unblot decoded.ppm [--out cleaned.ppm] [--repeat 3] [--quality 30] [--mode 2] [--grid 1]
//
// Times zq_unBlot on the 8-bit RGB picture (a fresh copy for every run), on
// the default thread count and on one thread. The quality
// and mode (0x02: YCbCr with chroma halved both ways) should be those the
// picture was compressed with. Output, one line (the median elapsed
// seconds, then the median processor seconds of all threads):
//   unblot <w>x<h> G <g> N <n>: threads <t> median <s> s; threads 1 median <s> s; <runs> runs;
//   processor <s> s, threads 1 <s> s
// --out writes the result of the last run.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "zazor/unblot.h"

int main(int argc, char** argv) {
    std::string path, output;
    int repeat = 3, quality = 30, mode = 2, grid = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--out" && value) output = argv[++i];
        else if (arg == "--repeat" && value) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--quality" && value) quality = std::atoi(argv[++i]);
        else if (arg == "--mode" && value) mode = std::atoi(argv[++i]);
        else if (arg == "--grid" && value) grid = std::atoi(argv[++i]);
        else path = arg;
    }
    benchsupport::Image8 picture;
    if (!benchsupport::readPpm(path, &picture)) {
        std::cerr << "cannot read the PPM picture " << path << "\n";
        return 1;
    }
    benchsupport::Image8 work;
    int count = 0;
    const auto prepare = [&] { work = picture; };
    const auto run = [&] {
        count = zazor::zq_unBlot(0, work.pixels.data(), 3, 3 * work.width, work.width, work.height, quality, mode,
                                 grid);
    };
    const int threads = prim::threadCount();
    const benchsupport::Timing all = benchsupport::medianTiming(repeat, prepare, run);
    prim::setThreadCount(1);
    const benchsupport::Timing one = benchsupport::medianTiming(repeat, prepare, run);
    prim::setThreadCount(threads);
    std::cout << "unblot " << picture.width << "x" << picture.height << " G " << grid << " N " << count
              << ": threads " << threads << " median " << all.wall << " s; threads 1 median " << one.wall << " s; "
              << repeat << " runs; processor " << all.processor << " s, threads 1 " << one.processor << " s\n";
    if (!output.empty() && !benchsupport::writePpm(output, work)) {
        std::cerr << "cannot write " << output << "\n";
        return 1;
    }
    return count > 0 ? 0 : 1;
}
