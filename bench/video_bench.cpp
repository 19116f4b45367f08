// Video filters on panned photographs, ours beside the deinterlacers of
// Debian's ffmpeg, in one run.
//
//   bench_video [--photo coffee|astronaut|motorcycle_left|PATH] [--frames 12] [--repeat 3]
//
// A scene is a 720 x 576 crop of the photograph (enlarged to leave room for
// the pan) that moves by a known velocity per field period; frame f of the
// interlaced sequence takes its top rows from the scene at field time 2f
// and its bottom rows from time 2f + 1 (top field first). Every method
// makes one full frame per field time, and each is compared with the true
// scene at that time (PSNR over RGB, the first and last two frames left out
// since not every method has neighbours there).
//
// ffmpeg runs `format=yuv444p,<filter>,format=rgb24` on raw RGB frames with
// one thread; the time of the same pipeline with `null` in place of the
// filter (reading, colour conversion, writing) is subtracted, so its
// ms/frame is the filter's own. Times are medians of --repeat runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/copy.h"
#include "prim/resize.h"
#include "qvio/formats.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

// Interleaved 8-bit RGB, rows without padding.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
    std::uint8_t* at(int x, int y) { return px.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
    const std::uint8_t* at(int x, int y) const {
        return px.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

Rgb loadPhoto(const std::string& nameOrPath) {
    const std::string path = nameOrPath.find('/') != std::string::npos
                                 ? nameOrPath
                                 : "/usr/lib/python3/dist-packages/skimage/data/" + nameOrPath + ".png";
    Rgb photo;
    if (!std::filesystem::exists(path)) return photo;
    const qvio::Image image = qvio::loadPng(path, qvio::Limits{});
    photo.width = image.width;
    photo.height = image.height;
    photo.px.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < 3 * image.width; ++x)
            photo.px[static_cast<std::size_t>(y) * image.width * 3 + x] =
                image.bits == 16 ? static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(image.row(y))[x] >> 8)
                                 : image.row(y)[x];
    return photo;
}

// The photograph enlarged (bilinear, plane by plane) to width x height.
Rgb enlarge(const Rgb& photo, int width, int height) {
    Rgb out;
    out.width = width;
    out.height = height;
    out.px.resize(static_cast<std::size_t>(width) * height * 3);
    std::vector<std::uint8_t> src(static_cast<std::size_t>(photo.width) * photo.height * 3);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* const sp[3] = {src.data(), src.data() + photo.width * photo.height,
                                 src.data() + 2 * photo.width * photo.height};
    std::uint8_t* const dp[3] = {dst.data(), dst.data() + width * height, dst.data() + 2 * width * height};
    prim::interleavedToPlanar(photo.px.data(), 3 * photo.width, sp, photo.width, {photo.width, photo.height});
    for (int k = 0; k < 3; ++k)
        prim::resize(sp[k], photo.width, {photo.width, photo.height}, dp[k], width, {width, height},
                     static_cast<double>(width) / photo.width, static_cast<double>(height) / photo.height);
    const std::uint8_t* const cdp[3] = {dp[0], dp[1], dp[2]};
    prim::planarToInterleaved(cdp, width, out.px.data(), 3 * width, {width, height});
    return out;
}

// A moving scene: velocity (vx, vy) frame pixels per field period, in
// halves. Half-pixel velocities come from a photograph twice the size
// panned by whole pixels and reduced by 2 x 2 area averages.
struct Pan {
    const char* name;
    double vx, vy;
};

class Scene {
public:
    Scene(const Rgb& photo, Pan pan, int fields) : pan_(pan) {
        scale_ = (pan.vx != std::floor(pan.vx) || pan.vy != std::floor(pan.vy)) ? 2 : 1;
        const int rangeX = static_cast<int>(std::ceil(std::abs(pan.vx) * fields)),
                  rangeY = static_cast<int>(std::ceil(std::abs(pan.vy) * fields));
        const int needW = kWidth + rangeX + 2, needH = kHeight + rangeY + 2;
        const double grow = std::max({1.0, static_cast<double>(needW) / photo.width,
                                      static_cast<double>(needH) / photo.height});
        big_ = enlarge(photo, static_cast<int>(std::ceil(photo.width * grow)) * scale_,
                       static_cast<int>(std::ceil(photo.height * grow)) * scale_);
        originX_ = pan.vx < 0 ? 1 : rangeX + 1;
        originY_ = pan.vy < 0 ? 1 : rangeY + 1;
    }

    // The true frame at field time t.
    Rgb at(int t) const {
        Rgb frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.px.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
        const int s = scale_;
        const int ox = static_cast<int>(std::lround((originX_ - pan_.vx * t) * s)),
                  oy = static_cast<int>(std::lround((originY_ - pan_.vy * t) * s));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int j = 0; j < s; ++j)
                        for (int i = 0; i < s; ++i) sum += big_.at(ox + s * x + i, oy + s * y + j)[c];
                    frame.at(x, y)[c] = static_cast<std::uint8_t>((sum + s * s / 2) / (s * s));
                }
        return frame;
    }

private:
    Pan pan_;
    int scale_ = 1, originX_ = 0, originY_ = 0;
    Rgb big_;
};

// Frame f: top rows from field time 2f, bottom rows from 2f + 1.
Rgb interlace(const Rgb& top, const Rgb& bottom) {
    Rgb frame = top;
    const std::size_t row = static_cast<std::size_t>(kWidth) * 3;
    for (int y = 1; y < kHeight; y += 2)
        std::memcpy(frame.px.data() + y * row, bottom.px.data() + y * row, row);
    return frame;
}

double psnr(const Rgb& a, const Rgb& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.px.size(); ++i) {
        const double d = static_cast<double>(a.px[i]) - b.px[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.px.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// One method's output: a frame per field time (empty where it made none)
// and its milliseconds per output frame.
struct Result {
    std::string name;
    std::vector<Rgb> fields;
    double msPerFrame = 0;
};

// The mean PSNR against the truth over field times [first, last).
double meanPsnr(const Result& r, const std::vector<Rgb>& truth, int first, int last) {
    double sum = 0;
    int n = 0;
    for (int t = first; t < last && t < static_cast<int>(r.fields.size()); ++t) {
        if (r.fields[static_cast<std::size_t>(t)].px.empty()) continue;
        sum += psnr(r.fields[static_cast<std::size_t>(t)], truth[static_cast<std::size_t>(t)]);
        ++n;
    }
    return n ? sum / n : 0.0;
}

// ---- ffmpeg ----

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Runs the filter chain over the frames; the output frames in order, or
// none when ffmpeg fails. *seconds receives the wall time of the run.
std::vector<Rgb> runFfmpeg(const std::vector<Rgb>& frames, const std::string& filter, const std::string& dir,
                           double* seconds) {
    const std::string in = dir + "/in.rgb", out = dir + "/out.rgb";
    {
        std::ofstream f(in, std::ios::binary);
        for (const Rgb& frame : frames)
            f.write(reinterpret_cast<const char*>(frame.px.data()), static_cast<std::streamsize>(frame.px.size()));
    }
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y -threads 1 -filter_threads 1 -f rawvideo "
                            "-pix_fmt rgb24 -s " + size + " -r 25 -i " + in +
                            " -vf setfield=tff,format=yuv444p," + filter +
                            ",format=rgb24 -threads 1 -f rawvideo -pix_fmt rgb24 " + out;
    int status = 0;
    *seconds = benchsupport::seconds([&] { status = std::system(cmd.c_str()); });
    std::vector<Rgb> result;
    if (status != 0) return result;
    std::ifstream f(out, std::ios::binary);
    for (;;) {
        Rgb frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.px.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
        if (!f.read(reinterpret_cast<char*>(frame.px.data()), static_cast<std::streamsize>(frame.px.size()))) break;
        result.push_back(std::move(frame));
    }
    return result;
}

// The peer deinterlacers at field rate; their time less the null run's.
std::vector<Result> peers(const std::vector<Rgb>& frames, int repeat, const std::string& dir) {
    std::vector<Result> out;
    if (!haveFfmpeg()) return out;
    auto medianRun = [&](const std::string& filter, std::vector<Rgb>* fields) {
        std::vector<double> times;
        for (int r = 0; r < repeat; ++r) {
            double s = 0;
            *fields = runFfmpeg(frames, filter, dir, &s);
            times.push_back(s);
        }
        return benchsupport::median(times);
    };
    std::vector<Rgb> ignored;
    const double nullSeconds = medianRun("null", &ignored);
    for (const char* filter : {"yadif=mode=1", "bwdif=mode=1", "w3fdif"}) {
        Result r;
        r.name = std::string("ffmpeg ") + filter;
        const double s = medianRun(filter, &r.fields);
        if (r.fields.empty()) continue;
        r.msPerFrame = std::max(0.0, s - nullSeconds) * 1000.0 / static_cast<double>(r.fields.size());
        out.push_back(std::move(r));
    }
    return out;
}

// ---- ours ----

// The video filters of this library as methods over the same frames; each
// returns a frame per field time. Filled in as the filters are built.
std::vector<Result> ours(const std::vector<Rgb>& /*frames*/, int /*repeat*/) { return {}; }

struct Options {
    std::string photo = "coffee";
    int frames = 12;
    int repeat = 3;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--photo") o.photo = value;
        else if (key == "--frames") o.frames = std::max(6, std::atoi(value.c_str()));
        else if (key == "--repeat") o.repeat = std::max(1, std::atoi(value.c_str()));
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const Rgb photo = loadPhoto(options.photo);
    if (photo.px.empty()) {
        std::printf("photograph %s not found (python3-skimage); nothing to measure\n", options.photo.c_str());
        return 0;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tessora-video-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Pan pans[] = {{"static", 0, 0},      {"(1,0)", 1, 0},   {"(2,0)", 2, 0},
                        {"(-3,0)", -3, 0},     {"(0.5,0)", 0.5, 0}, {"(0,2 field rows)", 0, 4}};
    std::printf("%d x %d, %d frames (%d fields) of %s; PSNR over field times %d..%d; ffmpeg with one thread\n",
                kWidth, kHeight, options.frames, 2 * options.frames, options.photo.c_str(), 4,
                2 * options.frames - 5);
    for (const Pan& pan : pans) {
        const Scene scene(photo, pan, 2 * options.frames);
        std::vector<Rgb> truth, frames;
        for (int t = 0; t < 2 * options.frames; ++t) truth.push_back(scene.at(t));
        for (int f = 0; f < options.frames; ++f)
            frames.push_back(interlace(truth[static_cast<std::size_t>(2 * f)],
                                       truth[static_cast<std::size_t>(2 * f + 1)]));
        std::vector<Result> all = ours(frames, options.repeat);
        for (Result& r : peers(frames, options.repeat, dir.string())) all.push_back(std::move(r));
        std::printf("\npan %s per field\n  %-24s %10s %10s\n", pan.name, "method", "ms/frame", "PSNR dB");
        for (const Result& r : all)
            std::printf("  %-24s %10.2f %10.2f\n", r.name.c_str(), r.msPerFrame,
                        meanPsnr(r, truth, 4, 2 * options.frames - 4));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
