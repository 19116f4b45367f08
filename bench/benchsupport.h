// What the C++ bench drivers share: 8-bit netpbm files (the planes and
// photographs the comparison scripts hand over), wall and processor clocks,
// the median of timed runs, and busy processes that load the machine.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

// An 8-bit image, top row first: one sample a pixel for a PGM, three
// interleaved for a PPM.
struct Image8 {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// A binary netpbm file with this magic and a maximum value of 255; false
// for any other file or a short one.
inline bool readNetpbm(const std::string& path, const std::string& expectedMagic, int channels, Image8* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image->width >> image->height >> maxValue;
    if (!in || magic != expectedMagic || maxValue != 255 || image->width <= 0 || image->height <= 0) return false;
    in.get();
    image->pixels.resize(static_cast<std::size_t>(image->width) * image->height * channels);
    in.read(reinterpret_cast<char*>(image->pixels.data()), static_cast<std::streamsize>(image->pixels.size()));
    return static_cast<bool>(in);
}

inline bool readPgm(const std::string& path, Image8* plane) { return readNetpbm(path, "P5", 1, plane); }
inline bool readPpm(const std::string& path, Image8* image) { return readNetpbm(path, "P6", 3, image); }

// Writes `height` rows of `rowBytes` bytes, the first at `rows` and each
// next one `step` bytes further, under a netpbm header.
inline bool writeNetpbm(const std::string& path, const char* magic, int width, int height, const unsigned char* rows,
                        std::ptrdiff_t step, int rowBytes) {
    std::ofstream out(path, std::ios::binary);
    out << magic << "\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) out.write(reinterpret_cast<const char*>(rows + y * step), rowBytes);
    return static_cast<bool>(out);
}

inline bool writePgm(const std::string& path, const Image8& plane) {
    return writeNetpbm(path, "P5", plane.width, plane.height, plane.pixels.data(), plane.width, plane.width);
}
inline bool writePpm(const std::string& path, const Image8& image) {
    return writeNetpbm(path, "P6", image.width, image.height, image.pixels.data(), 3 * image.width, 3 * image.width);
}

// Elapsed seconds of one call of fn().
template <class Fn>
double seconds(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds the whole process has used so far: on a machine shared
// with other work, differences of it leave out the time the process waited
// for a processor.
inline double processorNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The middle of the values; the upper of the two middle ones for an even
// count.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Elapsed and processor seconds of runs (processor time of all the
// process's threads, so threads that wait by spinning count): the medians,
// the shortest elapsed time and each run's elapsed time in order.
struct Timing {
    double wall = 0, processor = 0, best = 0;
    std::vector<double> runs;
};

// The timing of `repeat` runs of run(), with prepare() before each one and
// left out (a fresh copy of an input the run works in place, say).
template <class Prepare, class Run>
Timing medianTiming(int repeat, Prepare&& prepare, Run&& run) {
    std::vector<double> wall, processor;
    for (int r = 0; r < repeat; ++r) {
        prepare();
        const double c0 = processorNow();
        wall.push_back(seconds(run));
        processor.push_back(processorNow() - c0);
    }
    return {median(wall), median(processor), *std::min_element(wall.begin(), wall.end()), wall};
}

// The lines "<name>: <ms> ms" and "<name> processor: <ms> ms" of a timing.
inline void printMilliseconds(const char* name, const Timing& t) {
    std::printf("%s: %.2f ms\n%s processor: %.2f ms\n", name, 1000.0 * t.wall, name, 1000.0 * t.processor);
    std::fflush(stdout);
}

// The lines "<name> <seconds>" and "<name>_processor <seconds>" of a timing.
inline void printSeconds(const char* name, const Timing& t) {
    std::printf("%s %.6f\n%s_processor %.6f\n", name, t.wall, name, t.processor);
    std::fflush(stdout);
}

// The median elapsed seconds of `repeat` runs of run(), prepare() as above.
template <class Prepare, class Run>
double medianSeconds(int repeat, Prepare&& prepare, Run&& run) {
    return medianTiming(repeat, prepare, run).wall;
}

// Busy processes for the scope: each spins until it is killed.
class BusyLoad {
public:
    explicit BusyLoad(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~BusyLoad() {
        for (pid_t pid : children_) kill(pid, SIGKILL);
        for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> children_;
};

}  // namespace benchsupport
