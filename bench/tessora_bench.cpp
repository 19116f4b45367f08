// The Tessora effect on a photograph through the exported entry point, with
// the full preset (Tessora size 0.5, feature boost 2, details strength 1,
// edge strength 1, fatten edge 1, the rest default, turned into engine
// arguments by the editor's own conversion), 8-bit and 16-bit, side by side
// with G'MIC's cartoon filter on the same photograph.
//
//   bench_tessora photo.ppm [--out dir] [--runs n] [--threads n] [--load n]
//                 [--no-gmic] [--no-baseline]
//
// photo.ppm: binary PPM (P6), 8-bit. bench/tessora_compare.py makes a
// 12-megapixel one from the photographs shipped with scikit-image and runs
// this program on it.
//
// Every rendering runs in a child process of its own, so its peak memory is
// that process's alone: the photograph in host layout (source and a
// separate destination, as the editor's final run has them), the engine's
// working memory, nothing else. G'MIC runs as
//   gmic photo.ppm cartoon 3,200,20,0.25,1.5,8 -o <dir>/gmic-cartoon.png
// in a child process too. For each program and run: wall seconds of the
// rendering (G'MIC: of the whole command, reading and writing included),
// CPU seconds of all its threads over the same span, peak resident memory;
// then the medians of the runs and the ratios against G'MIC.
//
//   --threads n   threads for both programs (default: one a
//                 processor of the process). Pin both to cores from
//                 outside: taskset -c 0,1 bench_tessora ... --threads 2
//   --load n      n busy processes (one busy loop each) run beside every
//                 timed rendering, started just before it and stopped after
//   --runs n      renderings of each kind (default 3); medians are printed
//   --no-baseline skips the one-thread renderings (without load) whose CPU
//                 seconds the all-threads CPU seconds are compared with
// The results are written as <dir>/tessora-<depth>.png.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "engineargs.h"
#include "prim/parallel.h"
#include "qvtessora.h"

extern char** environ;

namespace {

// Host rows: 8-bit samples, or 16-bit samples on the host scale 0..32768.
struct HostImage {
    int type = 0, rowBytes = 0;
    std::vector<std::uint8_t> bytes;
};

// The photograph read straight into host rows, so that nothing but the
// image in host layout stays resident.
bool readHostImage(const std::string& path, int bits, HostImage* h, int* width, int* height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    if (!in || magic != "P6" || maxValue != 255 || *width <= 0 || *height <= 0) return false;
    in.get();
    const std::size_t samples = static_cast<std::size_t>(*width) * 3;
    h->type = bits == 8 ? QV_LAYOUT_RGB8 : QV_LAYOUT_RGB16;
    h->rowBytes = static_cast<int>(samples * (bits / 8));
    h->bytes.resize(static_cast<std::size_t>(h->rowBytes) * *height);
    std::vector<std::uint8_t> row(samples);
    for (int y = 0; y < *height; ++y) {
        std::uint8_t* dst = h->bytes.data() + static_cast<std::size_t>(y) * h->rowBytes;
        if (bits == 8) {
            in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(samples));
            continue;
        }
        in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(samples));
        auto* out = reinterpret_cast<std::uint16_t*>(dst);
        for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint16_t>(row[i] * 32768u / 255u);
    }
    return static_cast<bool>(in);
}

bool writePng(const std::string& path, const HostImage& img, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    const bool wide = img.type == QV_LAYOUT_RGB16;
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, wide ? 16 : 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3 * (wide ? 2 : 1));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = img.bytes.data() + static_cast<std::size_t>(y) * img.rowBytes;
        if (!wide) {
            std::memcpy(row.data(), src, row.size());
        } else {
            // Host scale 0..32768 to 0..65535, big-endian as PNG stores it.
            const auto* s = reinterpret_cast<const std::uint16_t*>(src);
            for (int i = 0; i < width * 3; ++i) {
                const unsigned v = std::min(65535u, static_cast<unsigned>(s[i]) * 65535u / 32768u);
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// What a child reports back through its pipe.
struct Figures {
    double seconds = 0;
    double cpu = 0;
    long engineKb = 0;
    int result = 0;
    int width = 0, height = 0;
};

// In the child: read the photograph, render it once on `threads` threads
// (0: the runtime's default), write the result.
Figures renderInChild(const std::string& photo, int bits, int threads, const std::string& out) {
    Figures f;
    if (threads > 0) prim::setThreadCount(threads);
    HostImage src;
    if (!readHostImage(photo, bits, &src, &f.width, &f.height)) {
        f.result = -9998;
        return f;
    }
    HostImage dst = src;
    piParam p = kDefaultParams;
    p.tessoraSize = 0.5;
    p.featureBoost = 2.0;
    p.detailsStrength = 1.0;
    p.edgeStrength = 1.0;
    p.fattenEdge = 1.0;
    const TessoraArgs a = tessoraArguments(p, std::max(f.width, f.height));
    QVPSImageIO io{src.type, src.bytes.data(), src.rowBytes, dst.bytes.data(), dst.rowBytes, f.width, f.height, 1,
                   nullptr, nullptr, nullptr, nullptr};
    const long before = residentKb("VmRSS:");
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f.result = qvTessoraRGB2(&io, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea,
                             a.contrast, a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength,
                             a.invDetailsBoost, a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea,
                             a.edgeStrength, a.reduceSmallSize, a.fattenEdge);
    f.seconds = seconds(t0);
    f.cpu = processCpuSeconds() - cpu0;
    f.engineKb = residentKb("VmHWM:") - before;
    if (!out.empty() && !writePng(out, dst, f.width, f.height)) f.result = -9999;
    return f;
}

struct ChildRun {
    Figures figures;
    long peakKb = 0;
    bool ok = false;
};

// Runs fn in a forked child; its peak resident set comes from wait4.
template <class Fn>
ChildRun inChild(Fn&& fn) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Figures f = fn();
        const bool written = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], &run.figures, sizeof run.figures) == static_cast<ssize_t>(sizeof run.figures);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKb = usage.ru_maxrss;
    run.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// gmic on the photograph: wall clock, CPU seconds and peak resident set of
// its process.
ChildRun runGmic(const std::string& photo, const std::string& out, int threads) {
    ChildRun run;
    std::vector<std::string> args = {"gmic", photo, "cartoon", "3,200,20,0.25,1.5,8", "-o", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env.emplace_back(*e);
    if (threads > 0) env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, "gmic", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.figures.seconds = seconds(t0);
    run.figures.cpu = cpuSeconds(usage);
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Busy processes beside a timed run.
using benchsupport::BusyLoad;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The runs of one program: medians of wall seconds, CPU seconds and peak
// memory.
struct Series {
    std::string name;
    std::vector<double> wall, cpu, peakMb;
    void add(const ChildRun& r) {
        wall.push_back(r.figures.seconds);
        cpu.push_back(r.figures.cpu);
        peakMb.push_back(static_cast<double>(r.peakKb) / 1024.0);
    }
    double wallMedian() const { return median(wall); }
    double cpuMedian() const { return median(cpu); }
    double peakMedian() const { return median(peakMb); }
};

void printRun(const char* name, int run, const ChildRun& r) {
    std::printf("  run %d  %-16s %7.2f s wall %8.2f s CPU %7.0f MB peak\n", run, name, r.figures.seconds,
                r.figures.cpu, static_cast<double>(r.peakKb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s photo.ppm [--out dir] [--runs n] [--threads n] [--load n] [--no-gmic] "
                     "[--no-baseline]\n",
                     argv[0]);
        return 2;
    }
    const std::string photoPath = argv[1];
    std::string outDir = ".";
    int runs = 3, threads = 0, load = 0;
    bool gmic = true, baseline = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) outDir = argv[++i];
        else if ((a == "--runs" || a == "--repeat") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--load" && i + 1 < argc) load = std::max(0, std::atoi(argv[++i]));
        else if (a == "--no-gmic") gmic = false;
        else if (a == "--no-baseline") baseline = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("load average before: %s; %d cores available; threads %s; %d busy processes beside each timed "
                "rendering; %d runs each\n",
                loadAverage().c_str(), cores, threads > 0 ? std::to_string(threads).c_str() : "default", load, runs);
    std::fflush(stdout);

    Series ours[2] = {{"tessora 8-bit", {}, {}, {}}, {"tessora 16-bit", {}, {}, {}}};
    Series theirs{"gmic cartoon", {}, {}, {}};
    Series oneThread[2] = {{"tessora 8-bit", {}, {}, {}}, {"tessora 16-bit", {}, {}, {}}};
    const std::string gmicOut = outDir + "/gmic-cartoon.png";
    for (int run = 1; run <= runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            const int bits = k == 0 ? 8 : 16;
            const std::string out = outDir + "/tessora-" + std::to_string(bits) + ".png";
            ChildRun r;
            {
                BusyLoad busy(load);
                r = inChild([&] { return renderInChild(photoPath, bits, threads, out); });
            }
            if (!r.ok || r.figures.result != 1) {
                std::printf("tessora %d-bit: FAILED (result %d)\n", bits, r.figures.result);
                return 1;
            }
            if (run == 1 && k == 0)
                std::printf("photograph %dx%d (%.1f megapixels), %s; results in %s\n", r.figures.width,
                            r.figures.height, r.figures.width * static_cast<double>(r.figures.height) / 1e6,
                            photoPath.c_str(), outDir.c_str());
            printRun(ours[k].name.c_str(), run, r);
            ours[k].add(r);
        }
        if (gmic) {
            ChildRun g;
            {
                BusyLoad busy(load);
                g = runGmic(photoPath, gmicOut, threads);
            }
            if (!g.ok) {
                std::printf("gmic: not run (not installed or failed)\n");
                gmic = false;
            } else {
                printRun(theirs.name.c_str(), run, g);
                theirs.add(g);
            }
        }
        std::fflush(stdout);
    }
    if (baseline) {
        for (int run = 1; run <= runs; ++run)
            for (int k = 0; k < 2; ++k) {
                const ChildRun r = inChild([&] { return renderInChild(photoPath, k == 0 ? 8 : 16, 1, ""); });
                if (!r.ok || r.figures.result != 1) return 1;
                printRun((oneThread[k].name + " 1t").c_str(), run, r);
                oneThread[k].add(r);
            }
    }

    std::printf("\nmedians of %d runs (load average after: %s)\n", runs, loadAverage().c_str());
    std::printf("  %-16s %9s %10s %9s\n", "program", "wall s", "CPU s", "peak MB");
    for (const Series* s : {&ours[0], &ours[1], &theirs}) {
        if (s->wall.empty()) continue;
        std::printf("  %-16s %9.2f %10.2f %9.0f\n", s->name.c_str(), s->wallMedian(), s->cpuMedian(),
                    s->peakMedian());
    }
    for (int k = 0; k < 2; ++k) {
        if (!theirs.wall.empty())
            std::printf("%s against gmic: %.2f of its time, %.2f of its CPU seconds, %.2f of its peak memory\n",
                        ours[k].name.c_str(), ours[k].wallMedian() / theirs.wallMedian(),
                        ours[k].cpuMedian() / theirs.cpuMedian(), ours[k].peakMedian() / theirs.peakMedian());
        if (baseline)
            std::printf("%s: %.2f CPU s on one thread (%.2f s wall, no load); these threads used %.2f times "
                        "that CPU time\n",
                        ours[k].name.c_str(), oneThread[k].cpuMedian(), oneThread[k].wallMedian(),
                        ours[k].cpuMedian() / oneThread[k].cpuMedian());
    }
    return 0;
}
