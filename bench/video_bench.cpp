// Video filters on panned photographs, ours beside the deinterlacers of
// Debian's ffmpeg, in one run.
//
//   bench_video [--photo coffee|astronaut|motorcycle_left] [--frames 12] [--repeat 3]
//
// A scene is a 720 x 576 crop of the photograph (enlarged to leave room for
// the pan) that moves by a known velocity per field period; frame f of the
// interlaced sequence takes its top rows from the scene at field time 2f
// and its bottom rows from time 2f + 1 (top field first; the tests'
// interlaced sets, tests/support/interlaced_sets.h). Every method
// makes one full frame per field time, and each is compared with the true
// scene at that time (PSNR over RGB, the first and last two frames left out
// since not every method has neighbours there).
//
// Everything runs on one thread. ffmpeg runs `format=yuv444p,<filter>,
// format=rgb24` on raw RGB frames; the time of the same pipeline with
// `null` in place of the filter (reading, colour conversion, writing) is
// subtracted, so its ms/frame is the filter's own. Times are medians of
// --repeat runs.
#include <omp.h>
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
#include "interlaced_sets.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/srdizoom.h"
#include "zazor/frameconv.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

using Rgb = frames::Frame;

Rgb blankFrame(int width, int height) {
    Rgb frame;
    frame.width = width;
    frame.height = height;
    frame.channels = 3;
    frame.samples.resize(static_cast<std::size_t>(width) * height * 3);
    return frame;
}

// The photograph enlarged (bilinear, plane by plane) to width x height.
Rgb enlarge(const Rgb& photo, int width, int height) {
    Rgb out = blankFrame(width, height);
    std::vector<std::uint8_t> src(static_cast<std::size_t>(photo.width) * photo.height * 3);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* const sp[3] = {src.data(), src.data() + photo.width * photo.height,
                                 src.data() + 2 * photo.width * photo.height};
    std::uint8_t* const dp[3] = {dst.data(), dst.data() + width * height, dst.data() + 2 * width * height};
    prim::interleavedToPlanar(photo.samples.data(), 3 * photo.width, sp, photo.width, {photo.width, photo.height});
    for (int k = 0; k < 3; ++k)
        prim::resize(sp[k], photo.width, {photo.width, photo.height}, dp[k], width, {width, height},
                     static_cast<double>(width) / photo.width, static_cast<double>(height) / photo.height);
    const std::uint8_t* const cdp[3] = {dp[0], dp[1], dp[2]};
    prim::planarToInterleaved(cdp, width, out.samples.data(), 3 * width, {width, height});
    return out;
}

// A velocity in half pixels a field period.
struct Pan {
    const char* name;
    int halfX, halfY;
};

// The interlaced frames of the pan and its true frames: the photograph is
// enlarged as far as the crop and the whole pan need (a crop of twice the
// size for half-pixel velocities).
frames::InterlacedSet panned(const Rgb& photo, Pan pan, int count) {
    const bool half = pan.halfX % 2 != 0 || pan.halfY % 2 != 0;
    const int scale = half ? 2 : 1;
    const int stepX = half ? pan.halfX : pan.halfX / 2, stepY = half ? pan.halfY : pan.halfY / 2;
    const int rangeX = std::abs(stepX) * 2 * count, rangeY = std::abs(stepY) * 2 * count;
    const double grow = std::max({1.0, (scale * kWidth + rangeX + 2.0) / photo.width,
                                  (scale * kHeight + rangeY + 2.0) / photo.height});
    const Rgb big = enlarge(photo, static_cast<int>(std::ceil(photo.width * grow)),
                            static_cast<int>(std::ceil(photo.height * grow)));
    return frames::interlacedPan(big, count, kWidth, kHeight, stepX >= 0 ? rangeX + 1 : 1,
                                 stepY >= 0 ? rangeY + 1 : 1, pan.halfX, pan.halfY, true);
}

double psnr(const Rgb& a, const Rgb& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const double d = static_cast<double>(a.samples[i]) - b.samples[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.samples.size());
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
        if (r.fields[static_cast<std::size_t>(t)].samples.empty()) continue;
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
                           double* seconds, int threads = 1, int outWidth = kWidth, int outHeight = kHeight) {
    const std::string in = dir + "/in.rgb", out = dir + "/out.rgb";
    {
        std::ofstream f(in, std::ios::binary);
        for (const Rgb& frame : frames)
            f.write(reinterpret_cast<const char*>(frame.samples.data()), static_cast<std::streamsize>(frame.samples.size()));
    }
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string t = std::to_string(threads);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y -threads " + t + " -filter_threads " + t +
                            " -f rawvideo -pix_fmt rgb24 -s " + size + " -r 25 -i " + in +
                            " -vf setfield=tff,format=yuv444p," + filter + ",format=rgb24 -threads " + t +
                            " -f rawvideo -pix_fmt rgb24 " + out;
    int status = 0;
    *seconds = benchsupport::seconds([&] { status = std::system(cmd.c_str()); });
    std::vector<Rgb> result;
    if (status != 0) return result;
    std::ifstream f(out, std::ios::binary);
    for (;;) {
        Rgb frame;
        frame.width = outWidth;
        frame.height = outHeight;
        frame.samples.resize(static_cast<std::size_t>(outWidth) * outHeight * 3);
        if (!f.read(reinterpret_cast<char*>(frame.samples.data()), static_cast<std::streamsize>(frame.samples.size()))) break;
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

// Four-sample pixels, red first (the pipeline's RGBx).
std::vector<std::uint8_t> toRgbx(const Rgb& frame) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frame.width) * frame.height * 4, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frame.width) * frame.height; ++i)
        std::memcpy(&out[4 * i], &frame.samples[3 * i], 3);
    return out;
}

Rgb fromRgbx(const std::vector<std::uint8_t>& px) {
    Rgb frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.samples.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i)
        std::memcpy(&frame.samples[3 * i], &px[4 * i], 3);
    return frame;
}

// The field deinterlacer with the whole frame as one tile: field time t
// keeps field t of frame t / 2 (top field first) and makes the other from
// the frames two before and two after. The parameters of the frame-set
// deinterlacer on clean frames (strength at its floor of 5).
Result fieldDeinterlacer(const std::vector<Rgb>& frames, int repeat) {
    Result r;
    r.name = "deinterlaceFields_8u";
    const int count = static_cast<int>(frames.size());
    r.fields.resize(static_cast<std::size_t>(2 * count));
    std::vector<std::vector<std::uint8_t>> rgbx;
    for (const Rgb& f : frames) rgbx.push_back(toRgbx(f));
    std::vector<double> times;
    std::vector<std::vector<std::uint8_t>> out(static_cast<std::size_t>(2 * count));
    for (int run = 0; run < repeat; ++run) {
        int made = 0;
        for (int t = 4; t < 2 * count - 4; ++t) out[static_cast<std::size_t>(t)] = rgbx[static_cast<std::size_t>(t / 2)];
        const double s = benchsupport::seconds([&] {
            for (int t = 4; t < 2 * count - 4; ++t) {
                const int f = t / 2;
                const std::uint8_t* five[5];
                int strides[5];
                for (int k = 0; k < 5; ++k) {
                    five[k] = rgbx[static_cast<std::size_t>(f - 2 + k)].data();
                    strides[k] = 4 * kWidth;
                }
                zazor::deinterlaceFields_8u<zazor::kRedAtRgbx>(five, strides, 5, out[static_cast<std::size_t>(t)].data(),
                                                               4 * kWidth, kWidth, kHeight, 0, 0, kWidth, kHeight,
                                                               t % 2 == 0, 1, 2, 0, 5.0f, 0.05f, 0.62f);
                ++made;
            }
        });
        times.push_back(s * 1000.0 / std::max(made, 1));
    }
    for (int t = 4; t < 2 * count - 4; ++t) r.fields[static_cast<std::size_t>(t)] = fromRgbx(out[static_cast<std::size_t>(t)]);
    r.msPerFrame = benchsupport::median(times);
    return r;
}

// The frame-set deinterlacer's one-frame form (tiles of about 128 pixels
// on the OpenMP team): field time t is the earlier (even t) or later field
// of frame t / 2, from the frames two before and two after.
Result tiledDeinterlacer(const std::vector<Rgb>& frames, int repeat, int threads) {
    Result r;
    r.name = "deinterlace5Frames_Y " + std::to_string(threads) + "t";
    const int count = static_cast<int>(frames.size());
    r.fields.resize(static_cast<std::size_t>(2 * count));
    std::vector<std::vector<std::uint8_t>> rgbx;
    for (const Rgb& f : frames) rgbx.push_back(toRgbx(f));
    std::vector<std::vector<std::uint8_t>> out(static_cast<std::size_t>(2 * count));
    for (int t = 4; t < 2 * count - 4; ++t) out[static_cast<std::size_t>(t)] = rgbx[static_cast<std::size_t>(t / 2)];
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
        int made = 0;
        const double s = benchsupport::seconds([&] {
            for (int t = 4; t < 2 * count - 4; ++t) {
                unsigned char* five[5];
                for (int k = 0; k < 5; ++k) five[k] = rgbx[static_cast<std::size_t>(t / 2 - 2 + k)].data();
                zazor::deinterlace5Frames_Y(five, 5, 4 * kWidth, kWidth, kHeight, out[static_cast<std::size_t>(t)].data(),
                                            5.0f, 4 * kWidth, 0, t % 2 == 0);
                ++made;
            }
        });
        times.push_back(s * 1000.0 / std::max(made, 1));
    }
    omp_set_num_threads(before);
    for (int t = 4; t < 2 * count - 4; ++t) r.fields[static_cast<std::size_t>(t)] = fromRgbx(out[static_cast<std::size_t>(t)]);
    r.msPerFrame = benchsupport::median(times);
    return r;
}

// The video filters of this library as methods over the same frames; each
// returns a frame per field time.
// Run on one thread, as the peers are.
std::vector<Result> ours(const std::vector<Rgb>& frames, int repeat) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    std::vector<Result> out;
    out.push_back(fieldDeinterlacer(frames, repeat));
    omp_set_num_threads(before);
    out.push_back(tiledDeinterlacer(frames, repeat, 1));
    out.push_back(tiledDeinterlacer(frames, repeat, 4));
    return out;
}

// ---- the deinterlace-and-zoom entry ----

struct EntryRow {
    std::string name;
    double ms = 0, psnr = 0;
};

// The entry on `threads` threads making frame 3's later field of the eight
// frames at the source size (1x) or twice it (2x, PSNR after the means of
// every 2 x 2 block, for ours and the peers' alike),
// beside ffmpeg chains on as many threads; ffmpeg's time is that of the
// whole run (16 field frames) less a null run, divided by 16.
std::vector<EntryRow> entryRows(const frames::InterlacedSet& set, int scale, int threads, int repeat,
                                const std::string& dir) {
    std::vector<EntryRow> rows;
    const int outW = scale * kWidth, outH = scale * kHeight;
    const Rgb& truth = set.truth[7];
    {
        EntryRow r;
        r.name = "deinterlaceAndZoom " + std::to_string(threads) + "t";
        std::vector<double> times;
        Rgb result;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        for (int run = 0; run < repeat; ++run) {
            std::vector<std::vector<std::uint8_t>> rgbx;
            for (const Rgb& f : set.frames) rgbx.push_back(toRgbx(f));
            std::vector<unsigned char*> ptr;
            for (auto& f : rgbx) ptr.push_back(f.data());
            std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 4);
            times.push_back(benchsupport::seconds([&] {
                zazor::deinterlaceAndZoom(ptr.data(), 8, 4 * kWidth, kWidth, kHeight, out.data(), 1.0f, 0.0f, 0.0f,
                                          0.0f, 4 * outW, outW, outH, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
            }));
            result.width = outW, result.height = outH, result.channels = 3;
            result.samples.resize(static_cast<std::size_t>(outW) * outH * 3);
            for (std::size_t i = 0; i < static_cast<std::size_t>(outW) * outH; ++i)
                std::memcpy(&result.samples[3 * i], &out[4 * i], 3);
        }
        omp_set_num_threads(before);
        r.ms = benchsupport::median(times) * 1000.0;
        r.psnr = psnr(scale == 1 ? result : frames::halve(result), truth);
        rows.push_back(r);
    }
    if (!haveFfmpeg()) return rows;
    auto medianRun = [&](const std::string& filter, std::vector<Rgb>* out) {
        std::vector<double> times;
        for (int run = 0; run < repeat; ++run) {
            double s = 0;
            *out = runFfmpeg(set.frames, filter, dir, &s, threads, outW, outH);
            times.push_back(s);
        }
        return benchsupport::median(times);
    };
    std::vector<Rgb> ignored;
    const std::string scaleTo = scale == 1 ? std::string()
                                           : ",scale=" + std::to_string(outW) + ":" + std::to_string(outH) +
                                                 ":flags=lanczos";
    const double nullSeconds = medianRun("null" + scaleTo, &ignored);
    for (const char* chain : {"bwdif=mode=1,hqdn3d", "bwdif=mode=1,nlmeans"}) {
        EntryRow r;
        r.name = std::string("ffmpeg ") + chain + (scale == 1 ? "" : ",scale lanczos") + " " +
                 std::to_string(threads) + "t";
        std::vector<Rgb> fields;
        const double s = medianRun(chain + scaleTo, &fields);
        if (fields.size() < 8) continue;
        r.ms = std::max(0.0, s - nullSeconds) * 1000.0 / static_cast<double>(fields.size());
        r.psnr = psnr(scale == 1 ? fields[7] : frames::halve(fields[7]), truth);
        rows.push_back(r);
    }
    return rows;
}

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
    const Rgb photo = frames::loadSamplePhoto(options.photo);
    if (photo.empty()) {
        std::printf("%s; nothing to measure\n", frames::missingPhotoMessage(options.photo).c_str());
        return 0;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tessora-video-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Pan pans[] = {{"static", 0, 0},   {"(1,0)", 2, 0},     {"(2,0)", 4, 0},
                        {"(-3,0)", -6, 0},  {"(1/2,0)", 1, 0},   {"(0,2 field rows)", 0, 8}};
    std::printf("%d x %d, %d frames (%d fields) of %s; PSNR over field times %d..%d; one thread each\n",
                kWidth, kHeight, options.frames, 2 * options.frames, options.photo.c_str(), 4,
                2 * options.frames - 5);
    for (const Pan& pan : pans) {
        const frames::InterlacedSet set = panned(photo, pan, options.frames);
        const std::vector<Rgb>& truth = set.truth;
        std::vector<Result> all = ours(set.frames, options.repeat);
        for (Result& r : peers(set.frames, options.repeat, dir.string())) all.push_back(std::move(r));
        std::printf("\npan %s per field\n  %-24s %10s %10s\n", pan.name, "method", "ms/frame", "PSNR dB");
        for (const Result& r : all)
            std::printf("  %-24s %10.2f %10.2f\n", r.name.c_str(), r.msPerFrame,
                        meanPsnr(r, truth, 4, 2 * options.frames - 4));
    }
    std::printf("\nthe deinterlace-and-zoom entry: frame 3's later field of 8 frames, 4 threads each\n");
    for (const Pan& pan : {pans[1], pans[2], pans[5]}) {
        const frames::InterlacedSet set = panned(photo, pan, 8);
        for (int scale : {1, 2}) {
            std::printf("\npan %s per field, %dx\n  %-44s %10s %10s\n", pan.name, scale, "method", "ms/frame",
                        "PSNR dB");
            for (const EntryRow& r : entryRows(set, scale, 4, options.repeat, dir.string()))
                std::printf("  %-44s %10.2f %10.2f\n", r.name.c_str(), r.ms, r.psnr);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
