// The Tessora effect on a photograph through the exported entry point, with
// the full preset (Tessora size 0.5, feature boost 2, details strength 1,
// edge strength 1, fatten edge 1, the rest default, turned into engine
// arguments by the editor's own conversion), 8-bit and 16-bit.
//
//   bench_tessora photo.ppm [--out dir] [--repeat n] [--no-gmic]
//
// photo.ppm: binary PPM (P6), 8-bit. bench/tessora_compare.py makes a
// 12-megapixel one from the photographs shipped with scikit-image and runs
// this program on it.
//
// Each rendering runs in a child process of its own, so its peak memory is
// that process's alone: the photograph in host layout (source and a
// separate destination, as the editor's final run has them), the engine's
// working memory, nothing else. Printed per depth:
//   tessora <depth>: <seconds> s (best of n), peak <MB> MB, engine <MB> MB
// where "peak" is the child's peak resident set and "engine" its growth
// during the call. The result is written as <dir>/tessora-<depth>.png.
//
// Where gmic is on the PATH the same photograph goes through
//   gmic photo.ppm cartoon 3,200,20,0.25,1.5,8 -o <dir>/gmic-cartoon.png
// in a child process, timed the same way (wall clock, peak resident set),
// and the ratios are printed.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engineargs.h"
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

// What a child reports back through its pipe.
struct Figures {
    double seconds = 0;
    long engineKb = 0;
    int result = 0;
    int width = 0, height = 0;
};

// In the child: read the photograph, render it `repeat` times, keep the
// best time, write the last result.
Figures renderInChild(const std::string& photo, int bits, int repeat, const std::string& out) {
    Figures f;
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
    f.seconds = 1e30;
    const long before = residentKb("VmRSS:");
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f.result = qvTessoraRGB2(&io, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea,
                                 a.contrast, a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength,
                                 a.invDetailsBoost, a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea,
                                 a.edgeStrength, a.reduceSmallSize, a.fattenEdge);
        f.seconds = std::min(f.seconds, seconds(t0));
    }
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

// gmic on the photograph: wall clock and peak resident set of its process.
ChildRun runGmic(const std::string& photo, const std::string& out) {
    ChildRun run;
    std::vector<std::string> args = {"gmic", photo, "cartoon", "3,200,20,0.25,1.5,8", "-o", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, "gmic", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.figures.seconds = seconds(t0);
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s photo.ppm [--out dir] [--repeat n] [--no-gmic]\n", argv[0]);
        return 2;
    }
    const std::string photoPath = argv[1];
    std::string outDir = ".";
    int repeat = 1;
    bool gmic = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) outDir = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-gmic") gmic = false;
    }
    ChildRun ours[2];
    for (int k = 0; k < 2; ++k) {
        const int bits = k == 0 ? 8 : 16;
        const std::string out = outDir + "/tessora-" + std::to_string(bits) + ".png";
        ours[k] = inChild([&] { return renderInChild(photoPath, bits, repeat, out); });
        if (!ours[k].ok || ours[k].figures.result != 1) {
            std::printf("tessora %d-bit: FAILED (result %d)\n", bits, ours[k].figures.result);
            return 1;
        }
        if (k == 0)
            std::printf("photograph %dx%d (%.1f megapixels), %s\n", ours[k].figures.width, ours[k].figures.height,
                        ours[k].figures.width * static_cast<double>(ours[k].figures.height) / 1e6,
                        photoPath.c_str());
        std::printf("tessora %d-bit: %.2f s (best of %d), peak %.0f MB, engine %.0f MB, result %s\n", bits,
                    ours[k].figures.seconds, repeat, ours[k].peakKb / 1024.0, ours[k].figures.engineKb / 1024.0,
                    out.c_str());
    }
    if (!gmic) return 0;
    const std::string gmicOut = outDir + "/gmic-cartoon.png";
    const ChildRun g = runGmic(photoPath, gmicOut);
    if (!g.ok) {
        std::printf("gmic: not run (not installed or failed)\n");
        return 0;
    }
    std::printf("gmic cartoon 3,200,20,0.25,1.5,8: %.2f s, peak %.0f MB, result %s\n", g.figures.seconds,
                g.peakKb / 1024.0, gmicOut.c_str());
    for (int k = 0; k < 2; ++k)
        std::printf("tessora %d-bit against gmic: %.2f of its time, %.2f of its peak memory (target below 0.25)\n",
                    k == 0 ? 8 : 16, ours[k].figures.seconds / g.figures.seconds,
                    static_cast<double>(ours[k].peakKb) / static_cast<double>(g.peakKb));
    return 0;
}
