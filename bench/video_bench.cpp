// Video filters on panned photographs, ours beside the deinterlacers of
// Debian's ffmpeg, in one run.
//
//   bench_video [--photo coffee|astronaut|motorcycle_left] [--frames 12] [--repeat 3]
//               [--part deinterlace|entry|denoise|2x|all]
//
// A scene is a 720 x 576 crop of the photograph (enlarged to leave room for
// the pan) that moves by a known velocity per field period; frame f of the
// interlaced sequence takes its top rows from the scene at field time 2f
// and its bottom rows from time 2f + 1 (top field first; the tests'
// interlaced sets, tests/support/interlaced_sets.h). Every method
// makes one full frame per field time, and each is compared with the true
// scene at that time (PSNR over RGB, the first and last two frames left out
// since not every method has neighbours there), over whole frames and apart
// over the rows a field time keeps and the rows it makes. Every method goes
// through studio YCbCr (ours by its own conversion, ffmpeg's by yuv444p),
// so the PSNR of that round trip alone on the true frames is printed too:
// each side's ceiling.
//
// Everything runs on one thread, except the frame graph's deinterlacing
// node, which is also timed on 4 threads (positions at field rate, so one
// output frame per field time); the enlarging node's time per 2x frame is
// printed after the pans. ffmpeg runs `format=yuv444p,<filter>,
// format=rgb24` on raw RGB frames; the time of the same pipeline with
// `null` in place of the filter (reading, colour conversion, writing) is
// subtracted, so its ms/frame is the filter's own (the deinterlacers' input
// goes through ten times for that). Times are medians of --repeat runs.
//
// Denoising: the pan (static and one pixel a frame) with Gaussian noise of
// sigma 8 and 15 on every sample, our seven-frame temporal filter on whole
// frames against hqdn3d and nlmeans. 2x: the pan's frames halved (by points
// and by 2 x 2 means, and each method's 4 x 4 means of a region twice the
// size: gridPan) and enlarged again, our seven-frame enlargement against
// ffmpeg's Lanczos and bicubic scalers. Both sides one thread, PSNR over
// the frames that have three neighbours on each side.
#include <sys/resource.h>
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/colour.h"
#include "prim/copy.h"
#include "prim/parallel.h"
#include "prim/resize.h"
#include "qvio/formats.h"
#include "zazor/motionsearch.h"
#include "interlaced_sets.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/frame2x.h"
#include "zazor/framediy.h"
#include "zazor/frameconv.h"
#include "zazor/srdizoom.h"
#include "zazor/framedrivers.h"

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

// PSNR over every `step`-th row from row `first` (all rows: 0 and 1).
double psnrRows(const Rgb& a, const Rgb& b, int first, int step) {
    const std::size_t row = static_cast<std::size_t>(a.rowBytes());
    double sum = 0, n = 0;
    for (int y = first; y < a.height; y += step)
        for (std::size_t i = y * row; i < (y + 1) * row; ++i) {
            const double d = static_cast<double>(a.samples[i]) - b.samples[i];
            sum += d * d;
            n += 1;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / sum);
}

double psnr(const Rgb& a, const Rgb& b) { return psnrRows(a, b, 0, 1); }

// One method's output: a frame per field time (empty where it made none)
// and its milliseconds per output frame.
struct Result {
    std::string name;
    std::vector<Rgb> fields;
    double msPerFrame = 0;
    double cpuMsPerFrame = 0;  // processor time, where measured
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

// The means over field times [first, last) of the PSNR of the rows each
// field time keeps (its own field: top rows at even times, top field
// first) and of the rows it makes.
struct RowPsnr {
    double kept = 0, made = 0;
};

RowPsnr meanRowPsnr(const Result& r, const std::vector<Rgb>& truth, int first, int last) {
    RowPsnr sum;
    int n = 0;
    for (int t = first; t < last && t < static_cast<int>(r.fields.size()); ++t) {
        const Rgb& made = r.fields[static_cast<std::size_t>(t)];
        if (made.samples.empty()) continue;
        sum.kept += psnrRows(made, truth[static_cast<std::size_t>(t)], t % 2, 2);
        sum.made += psnrRows(made, truth[static_cast<std::size_t>(t)], 1 - t % 2, 2);
        ++n;
    }
    if (n) sum.kept /= n, sum.made /= n;
    return sum;
}

// ---- ffmpeg ----

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Runs `-vf <chain>` over raw RGB frames (all of the first frame's size) on
// `threads` threads; the output frames (outW x outH, rgb24) in order, or none when
// ffmpeg fails. *seconds receives the wall time of the run.
std::vector<Rgb> runFfmpegChain(const std::vector<Rgb>& frames, const std::string& chain, int outW, int outH,
                                const std::string& dir, double* seconds, int threads = 1) {
    const std::string in = dir + "/in.rgb", out = dir + "/out.rgb";
    {
        std::ofstream f(in, std::ios::binary);
        for (const Rgb& frame : frames)
            f.write(reinterpret_cast<const char*>(frame.samples.data()), static_cast<std::streamsize>(frame.samples.size()));
    }
    const std::string size = std::to_string(frames.front().width) + "x" + std::to_string(frames.front().height);
    const std::string t = std::to_string(threads);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y -threads " + t + " -filter_threads " + t +
                            " -f rawvideo -pix_fmt rgb24 -s " + size + " -r 25 -i " + in + " -vf " + chain +
                            " -threads " + t + " -f rawvideo -pix_fmt rgb24 " + out;
    int status = 0;
    *seconds = benchsupport::seconds([&] { status = std::system(cmd.c_str()); });
    std::vector<Rgb> result;
    if (status != 0) return result;
    std::ifstream f(out, std::ios::binary);
    for (;;) {
        Rgb frame;
        frame.width = outW;
        frame.height = outH;
        frame.samples.resize(static_cast<std::size_t>(outW) * outH * 3);
        if (!f.read(reinterpret_cast<char*>(frame.samples.data()), static_cast<std::streamsize>(frame.samples.size()))) break;
        result.push_back(std::move(frame));
    }
    return result;
}

// The median wall time of `repeat` runs of runFfmpegChain; the frames of
// the last run in *out.
double medianFfmpegChain(const std::vector<Rgb>& frames, const std::string& chain, int outWidth, int outHeight,
                         const std::string& dir, int repeat, std::vector<Rgb>* out, int threads = 1) {
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        double s = 0;
        *out = runFfmpegChain(frames, chain, outWidth, outHeight, dir, &s, threads);
        times.push_back(s);
    }
    return benchsupport::median(times);
}

// The same for a deinterlacing filter: top field first, the filter between
// yuv444p and rgb24.
double medianFfmpeg(const std::vector<Rgb>& frames, const std::string& filter, const std::string& dir, int repeat,
                    std::vector<Rgb>* out, int threads = 1, int outWidth = kWidth, int outHeight = kHeight) {
    return medianFfmpegChain(frames, "setfield=tff,format=yuv444p," + filter + ",format=rgb24", outWidth, outHeight,
                             dir, repeat, out, threads);
}

// The peer deinterlacers at field rate; their time less the null run's.
// A filter's work on a dozen frames (a few ms a field) is lost in the
// noise of ffmpeg's start and of the null run on a busy machine, so the
// frames go through ten times; the time a field is that of all of them and
// the fields kept are those of the first pass (they depend on no frame
// after it: each filter looks one frame ahead at most).
std::vector<Result> peers(const std::vector<Rgb>& frames, int repeat, const std::string& dir) {
    constexpr int kPasses = 10;
    std::vector<Result> out;
    if (!haveFfmpeg()) return out;
    std::vector<Rgb> looped;
    for (int pass = 0; pass < kPasses; ++pass) looped.insert(looped.end(), frames.begin(), frames.end());
    auto medianRun = [&](const std::string& filter, std::vector<Rgb>* fields) {
        return medianFfmpeg(looped, filter, dir, repeat, fields);
    };
    std::vector<Rgb> ignored;
    const double nullSeconds = medianRun("null", &ignored);
    for (const char* filter : {"yadif=mode=1", "bwdif=mode=1", "w3fdif"}) {
        Result r;
        r.name = std::string("ffmpeg ") + filter;
        const double s = medianRun(filter, &r.fields);
        if (r.fields.empty()) continue;
        r.msPerFrame = std::max(0.0, s - nullSeconds) * 1000.0 / static_cast<double>(r.fields.size());
        r.fields.resize(std::min(r.fields.size(), 2 * frames.size()));
        out.push_back(std::move(r));
    }
    return out;
}

// The PSNR (mean over the frames) of the true frames at field times
// [first, last) after the colour round trip alone, RGB -> studio YCbCr ->
// RGB: ours (prim/colour.h) and ffmpeg's (format=yuv444p,null,format=rgb24).
// Every method of the table goes through one of the two, the kept rows too,
// so each is its side's ceiling; a negative figure where ffmpeg failed.
struct RoundTrip {
    double ours = 0, ffmpeg = -1;
};

RoundTrip roundTrip(const std::vector<Rgb>& truth, int first, int last, const std::string& dir) {
    RoundTrip r;
    Result ours, theirs;
    const std::vector<Rgb> frames(truth.begin() + first, truth.begin() + last);
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::uint8_t* const p[3] = {planes.data(), planes.data() + kWidth * kHeight, planes.data() + 2 * kWidth * kHeight};
    const std::uint8_t* const cp[3] = {p[0], p[1], p[2]};
    for (const Rgb& f : frames) {
        Rgb back = blankFrame(kWidth, kHeight);
        prim::rgbToYCbCr(f.samples.data(), 3 * kWidth, p, kWidth, {kWidth, kHeight});
        prim::yCbCrToRgb(cp, kWidth, back.samples.data(), 3 * kWidth, {kWidth, kHeight});
        ours.fields.push_back(std::move(back));
    }
    const int n = static_cast<int>(frames.size());
    r.ours = meanPsnr(ours, frames, 0, n);
    if (!haveFfmpeg()) return r;
    double seconds = 0;
    theirs.fields = runFfmpegChain(frames, "format=yuv444p,null,format=rgb24", kWidth, kHeight, dir, &seconds);
    if (static_cast<int>(theirs.fields.size()) == n) r.ffmpeg = meanPsnr(theirs, frames, 0, n);
    return r;
}

// ---- ours ----

// Four-sample pixels, red first (the pipeline's RGBx).
std::vector<std::uint8_t> toRgbx(const Rgb& frame) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frame.width) * frame.height * 4, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frame.width) * frame.height; ++i)
        std::memcpy(&out[4 * i], &frame.samples[3 * i], 3);
    return out;
}

Rgb fromRgbx(const std::vector<std::uint8_t>& px, int width = kWidth, int height = kHeight) {
    Rgb frame;
    frame.width = width;
    frame.height = height;
    frame.samples.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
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

// ---- the frame graph's nodes ----

// A source frame of the frame graph over the interlaced frames, as studio
// YCbCr planes: position p holds frame p / 1000 (one frame lasts 1000).
class SourceFrames : public zazor::CFrameP<std::uint8_t> {
public:
    explicit SourceFrames(const std::vector<Rgb>* frames) : CFrameP(kWidth, kHeight, 3), frames_(frames) {}
    int computeFrame() override {
        const std::int64_t f = position >= 0 ? position / 1000 : -1;
        if (f < 0 || f >= static_cast<std::int64_t>(frames_->size())) return zazor::kFrameNoImage;
        std::uint8_t* const out[3] = {planes[0].data, planes[1].data, planes[2].data};
        prim::rgbToYCbCr((*frames_)[static_cast<std::size_t>(f)].samples.data(), 3 * kWidth, out, planes[0].step,
                         {kWidth, kHeight});
        return 0;
    }

private:
    const std::vector<Rgb>* frames_;
};

// A node over `window` positions step apart, with spare input frames.
template <class Node>
struct NodeGraph {
    NodeGraph(const std::vector<Rgb>* frames, int window, void* params) : plan(window, 1000, 1000), node(0, 0, 3) {
        for (int i = 0; i < window + 2; ++i) sources.emplace_back(new SourceFrames(frames));
        for (auto& f : sources) slots.push_back(f.get());
        list = {static_cast<int>(slots.size()), slots.data()};
        node.inputs = &list;
        node.schedule = &plan;
        node.params = params;
        node.processChroma = true;
    }
    zazor::WindowSchedule plan;
    std::vector<std::unique_ptr<SourceFrames>> sources;
    std::vector<zazor::Frame*> slots;
    zazor::FrameList list;
    Node node;
};

Rgb nodeToRgb(zazor::CFrameP<std::uint8_t>& node) {
    const int w = node.planes[0].size.width, h = node.planes[0].size.height;
    std::vector<std::uint8_t> xrgb(static_cast<std::size_t>(w) * h * 4);
    node.convertARGB(xrgb.data(), 4 * w, w, h, true, 0);
    Rgb out = blankFrame(w, h);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) std::memcpy(&out.samples[3 * i], &xrgb[4 * i + 1], 3);
    return out;
}

// The deinterlacing node at field-rate positions (field time t is position
// 500 t: even times keep the top field), with the field driver's
// parameters, on `threads` threads.
Result deinterlaceNode(const std::vector<Rgb>& frames, int repeat, int threads) {
    Result r;
    r.name = "CFrameDIP node, " + std::to_string(threads) + " thr";
    const int count = static_cast<int>(frames.size());
    r.fields.resize(static_cast<std::size_t>(2 * count));
    zazor::DeinterlaceParams params;
    params.strength = 5.0f;
    std::vector<double> times;
    prim::ThreadCountScope threadScope(threads);
    for (int run = 0; run < repeat; ++run) {
        NodeGraph<zazor::CFrameDIP<std::uint8_t>> g(&frames, 5, &params);
        double total = 0;
        int made = 0;
        for (int t = 4; t < 2 * count - 4; ++t) {
            total += benchsupport::seconds([&] { g.node.update(500 * t); });
            if (run == 0) r.fields[static_cast<std::size_t>(t)] = nodeToRgb(g.node);
            ++made;
        }
        times.push_back(total * 1000.0 / std::max(made, 1));
    }
    r.msPerFrame = benchsupport::median(times);
    return r;
}

// The enlarging node over seven frames: milliseconds per 2x frame.
double enlargeNodeMs(const std::vector<Rgb>& frames, int repeat, int threads) {
    zazor::Zoom2XParams params;
    params.newPhaseStrength = params.basePhaseStrength = 5.0f;
    std::vector<double> times;
    prim::ThreadCountScope threadScope(threads);
    const int count = static_cast<int>(frames.size());
    for (int run = 0; run < repeat; ++run) {
        NodeGraph<zazor::CFrame2XP<std::uint8_t>> g(&frames, 7, &params);
        double total = 0;
        int made = 0;
        for (int f = 3; f < count - 3; ++f, ++made) total += benchsupport::seconds([&] { g.node.update(1000 * f); });
        times.push_back(total * 1000.0 / std::max(made, 1));
    }
    return benchsupport::median(times);
}

// The frame-set deinterlacer's one-frame form (tiles of about 128 pixels
// on a team of threads): field time t is the earlier (even t) or later field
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
    prim::ThreadCountScope threadScope(threads);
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
    for (int t = 4; t < 2 * count - 4; ++t) r.fields[static_cast<std::size_t>(t)] = fromRgbx(out[static_cast<std::size_t>(t)]);
    r.msPerFrame = benchsupport::median(times);
    return r;
}

// The video filters of this library as methods over the same frames; each
// returns a frame per field time.
// Run on one thread, as the peers are.
std::vector<Result> ours(const std::vector<Rgb>& frames, int repeat) {
    prim::ThreadCountScope threadScope(1);
    std::vector<Result> out;
    out.push_back(fieldDeinterlacer(frames, repeat));
    out.push_back(tiledDeinterlacer(frames, repeat, 1));
    out.push_back(tiledDeinterlacer(frames, repeat, 4));
    return out;
}

// ---- multi-frame denoising and 2x enlargement ----
// (The pans are the true frames of the interlaced sets: one step a field
// time, so a velocity in half pixels a field period is one in half pixels
// a frame here.)

Rgb withNoise(const Rgb& f, double sigma, unsigned seed) {
    Rgb out = f;
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (std::uint8_t& v : out.samples) v = static_cast<std::uint8_t>(std::clamp(std::lround(v + n(rng)), 0L, 255L));
    return out;
}

// Every second pixel of every second row, or the means of 2 x 2 blocks.
Rgb halved(const Rgb& f, bool area) {
    Rgb out = blankFrame(f.width / 2, f.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int a = f.pixel(2 * x, 2 * y)[c];
                out.pixel(x, y)[c] = static_cast<std::uint8_t>(
                    area ? (a + f.pixel(2 * x + 1, 2 * y)[c] + f.pixel(2 * x, 2 * y + 1)[c] + f.pixel(2 * x + 1, 2 * y + 1)[c] + 2) / 4
                         : a);
            }
    return out;
}

// ---- the two 2x sample grids ----
// ffmpeg's scaler takes low pixel i to stand for high-res coordinate
// 2i + 1/2 (as a 2 x 2 mean does); our enlargement puts output pixel 2i on
// low pixel i. Halving by points favours our grid and halving by means the
// other, by half an output pixel each. The neutral frames come from a
// region P at twice the truth's size: the truth is P's 2 x 2 means, and
// each grid's low frame the means of 4 x 4 blocks of P centred where that
// grid puts its samples: P[4i .. 4i + 3] (truth coordinate 2i + 1/2) for
// the centred grid, P[4i - 1 .. 4i + 2] (truth pixel 2i) for ours. Both
// low sets share the pan; neither has noise.
struct GridPan {
    std::vector<Rgb> truth;     // width x height
    std::vector<Rgb> centred;   // width / 2 x height / 2, the peers' grid
    std::vector<Rgb> onSample;  // the same size, our grid
};

// The rounded mean of channel c over the n x n block of `big` at (x0, y0).
std::uint8_t blockMean(const Rgb& big, int x0, int y0, int n, int c) {
    int sum = 0;
    for (int y = y0; y < y0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x) sum += big.pixel(x, y)[c];
    return static_cast<std::uint8_t>((sum + n * n / 2) / (n * n));
}

// `count` frames, truth width x height, of the photograph moving by
// (stepX, stepY) pixels of P a frame (P = the photograph enlarged as far as
// the crop at twice the size and the pan need).
GridPan gridPan(const Rgb& photo, int count, int width, int height, int stepX, int stepY) {
    const int rangeX = std::abs(stepX) * (count - 1), rangeY = std::abs(stepY) * (count - 1);
    // Room for our grid's first block, which starts one pixel before P.
    constexpr int kRoom = 2;
    const double grow = std::max({1.0, (2.0 * width + rangeX + 2 * kRoom) / photo.width,
                                  (2.0 * height + rangeY + 2 * kRoom) / photo.height});
    const Rgb big = enlarge(photo, static_cast<int>(std::ceil(photo.width * grow)),
                            static_cast<int>(std::ceil(photo.height * grow)));
    const int originX = kRoom + (stepX > 0 ? rangeX : 0), originY = kRoom + (stepY > 0 ? rangeY : 0);
    GridPan out;
    for (int t = 0; t < count; ++t) {
        // P(0, 0) at time t, in the enlarged photograph (panFrames' rule).
        const int px = originX - t * stepX, py = originY - t * stepY;
        Rgb truth = blankFrame(width, height), centred = blankFrame(width / 2, height / 2), onSample = centred;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) truth.pixel(x, y)[c] = blockMean(big, px + 2 * x, py + 2 * y, 2, c);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x)
                for (int c = 0; c < 3; ++c) {
                    centred.pixel(x, y)[c] = blockMean(big, px + 4 * x, py + 4 * y, 4, c);
                    onSample.pixel(x, y)[c] = blockMean(big, px + 4 * x - 1, py + 4 * y - 1, 4, c);
                }
        out.truth.push_back(std::move(truth));
        out.centred.push_back(std::move(centred));
        out.onSample.push_back(std::move(onSample));
    }
    return out;
}

// Our seven-frame method on frames [3, n - 3) of `in`: one output frame
// for each, through fn(window of 7 RGBx frames, destination).
Result ourWindows(const std::string& name, const std::vector<Rgb>& in, int outW, int outH, int repeat,
                  const std::function<void(const std::uint8_t* const*, int, std::uint8_t*)>& fn) {
    std::vector<std::vector<std::uint8_t>> rgbx;
    for (const Rgb& f : in) rgbx.push_back(toRgbx(f));
    Result r;
    r.name = name;
    r.fields.resize(in.size());
    const int outputs = static_cast<int>(in.size()) - 6;
    std::vector<std::vector<std::uint8_t>> dst(static_cast<std::size_t>(std::max(outputs, 0)),
                                               std::vector<std::uint8_t>(static_cast<std::size_t>(outW) * outH * 4, 0));
    const double s = benchsupport::medianSeconds(repeat, [] {}, [&] {
        for (int t = 3; t < static_cast<int>(in.size()) - 3; ++t) {
            const std::uint8_t* window[7];
            for (int k = 0; k < 7; ++k) window[k] = rgbx[static_cast<std::size_t>(t - 3 + k)].data();
            fn(window, 4 * in.front().width, dst[static_cast<std::size_t>(t - 3)].data());
        }
    });
    for (int t = 3; t < static_cast<int>(in.size()) - 3; ++t)
        r.fields[static_cast<std::size_t>(t)] = fromRgbx(dst[static_cast<std::size_t>(t - 3)], outW, outH);
    r.msPerFrame = s * 1000.0 / std::max(outputs, 1);
    return r;
}

// Processor seconds the finished child processes (the ffmpeg runs) used.
double childProcessorNow() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// ffmpeg filters on the same frames, less the time of the bare chain (wall
// medians, and the mean processor time of the runs).
std::vector<Result> ffmpegFilters(const std::vector<Rgb>& in, const std::vector<std::pair<std::string, std::string>>& filters,
                                  int outW, int outH, int repeat, const std::string& dir) {
    std::vector<Result> out;
    if (!haveFfmpeg()) return out;
    const auto run = [&](const std::string& chain, int w, int h, std::vector<Rgb>* frames, double* cpu) {
        const double before = childProcessorNow();
        const double wall = medianFfmpegChain(in, chain, w, h, dir, repeat, frames);
        *cpu = (childProcessorNow() - before) / repeat;
        return wall;
    };
    std::vector<Rgb> ignored;
    double bareCpu = 0;
    const double bare = run("null", in.front().width, in.front().height, &ignored, &bareCpu);
    for (const auto& [name, chain] : filters) {
        Result r;
        r.name = "ffmpeg " + name;
        double cpu = 0;
        const double s = run(chain, outW, outH, &r.fields, &cpu);
        if (r.fields.empty()) continue;
        r.msPerFrame = std::max(0.0, s - bare) * 1000.0 / static_cast<double>(r.fields.size());
        r.cpuMsPerFrame = std::max(0.0, cpu - bareCpu) * 1000.0 / static_cast<double>(r.fields.size());
        out.push_back(std::move(r));
    }
    return out;
}

void printTable(const std::string& title, const std::vector<Result>& all, const std::vector<Rgb>& truth) {
    std::printf("\n%s\n  %-34s %10s %10s\n", title.c_str(), "method", "ms/frame", "PSNR dB");
    const int n = static_cast<int>(truth.size());
    for (const Result& r : all)
        std::printf("  %-34s %10.1f %10.2f\n", r.name.c_str(), r.msPerFrame, meanPsnr(r, truth, 3, n - 3));
}

// Denoising a noisy pan: temporalFilterFrames_8u over whole frames with the
// pipeline's settings (strength from the noise the pipeline would estimate,
// about 1.14 sigma for Gaussian RGB noise) against hqdn3d and nlmeans.
void denoiseSection(const Rgb& photo, int count, int repeat, const std::string& dir) {
    for (const Pan& pan : {Pan{"static", 0, 0}, Pan{"(1,0)", 2, 0}})
        for (const double sigma : {8.0, 15.0}) {
            const frames::InterlacedSet scene = panned(photo, pan, (count + 1) / 2);
            std::vector<Rgb> clean, noisy;
            for (int t = 0; t < count; ++t) {
                clean.push_back(scene.truth[static_cast<std::size_t>(t)]);
                noisy.push_back(withNoise(clean.back(), sigma, 100 + t));
            }
            const float strength = std::max(4.0f, static_cast<float>(1.136 * sigma));
            const int slots[2] = {3, 3};
            std::vector<Result> all;
            all.push_back(ourWindows("temporalFilterFrames_8u", noisy, kWidth, kHeight, repeat,
                                     [&](const std::uint8_t* const* w, int step, std::uint8_t* dst) {
                                         const int steps[7] = {step, step, step, step, step, step, step};
                                         zazor::temporalFilterFrames_8u<0>(0, w, steps, kWidth, kHeight, 7, strength,
                                                                           1.1f, 0.125f, 1.0f, 0.62f, 0, 0, kWidth,
                                                                           kHeight, dst, step, slots, 0);
                                     }));
            const std::string s = std::to_string(static_cast<int>(sigma));
            for (Result& r : ffmpegFilters(noisy,
                                           {{"hqdn3d", "format=yuv444p,hqdn3d,format=rgb24"},
                                            {"hqdn3d=6:4:9:6", "format=yuv444p,hqdn3d=6:4:9:6,format=rgb24"},
                                            {"nlmeans=s=" + s, "format=yuv444p,nlmeans=s=" + s + ",format=rgb24"}},
                                           kWidth, kHeight, repeat, dir))
                all.push_back(std::move(r));
            Result input;
            input.name = "(noisy input)";
            input.fields = noisy;
            all.push_back(std::move(input));
            printTable("denoise, pan " + std::string(pan.name) + ", sigma " + s, all, clean);
        }
}

// zoom2X5Frames_8u with the pipeline's settings on noise-free frames (phase
// 0 kept, the others merged), one 2x frame for each window of seven.
Result ourEnlargement(const std::vector<Rgb>& small, int repeat) {
    const int w = small.front().width, h = small.front().height;
    const float strength[4] = {0.5f, 4, 4, 4}, base[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
    const float chroma[4] = {1, 1, 1, 1}, balance[4] = {0.62f, 0.62f, 0.62f, 0.62f};
    const int slots[2] = {3, 3};
    const double before = benchsupport::processorNow();
    Result r = ourWindows("zoom2X5Frames_8u", small, 2 * w, 2 * h, repeat,
                          [&](const std::uint8_t* const* win, int step, std::uint8_t* dst) {
                              const int steps[7] = {step, step, step, step, step, step, step};
                              zazor::zoom2X5Frames_8u<0>(win, steps, w, h, 7, 0, 1.2f, 0, w, h, dst, 8 * w, strength,
                                                         base, chroma, slots, balance, 0);
                          });
    // The mean over the runs (the frame conversions around them are a
    // small part).
    const double outputs = static_cast<double>(small.size()) - 6;
    r.cpuMsPerFrame = (benchsupport::processorNow() - before) * 1000.0 / (repeat * outputs);
    return r;
}

// ffmpeg's single-frame scalers on the same frames. On a dozen small frames
// the scaler's work is a small part of ffmpeg's run, so the frames go
// through ten times (the time a frame is that of all of them) and the
// results keep the first pass.
std::vector<Result> peerEnlargements(const std::vector<Rgb>& small, int repeat, const std::string& dir) {
    const int w = small.front().width, h = small.front().height;
    std::vector<Rgb> looped;
    for (int pass = 0; pass < 10; ++pass) looped.insert(looped.end(), small.begin(), small.end());
    std::vector<Result> out = ffmpegFilters(looped,
                                            {{"scale lanczos", "scale=2*iw:2*ih:flags=lanczos"},
                                             {"scale bicubic", "scale=2*iw:2*ih:flags=bicubic"}},
                                            2 * w, 2 * h, repeat, dir);
    for (Result& r : out) r.fields.resize(std::min(r.fields.size(), small.size()));
    return out;
}

// One line of the 2x summary: ours and the two scalers under one measure.
struct EnlargeFigures {
    std::string pan, measure;
    double db[3] = {0, 0, 0}, ms[3] = {0, 0, 0}, cpu[3] = {0, 0, 0};  // ours, Lanczos, bicubic
};

EnlargeFigures enlargeFigures(const std::string& pan, const std::string& measure, const std::vector<Result>& all,
                              const std::vector<Rgb>& truth) {
    EnlargeFigures f{pan, measure};
    const int n = static_cast<int>(truth.size());
    for (const Result& r : all) {
        const int k = r.name == "zoom2X5Frames_8u" ? 0 : r.name == "ffmpeg scale lanczos" ? 1
                    : r.name == "ffmpeg scale bicubic"                               ? 2 : -1;
        if (k < 0) continue;
        f.db[k] = meanPsnr(r, truth, 3, n - 3);
        f.ms[k] = r.msPerFrame;
        f.cpu[k] = r.cpuMsPerFrame;
    }
    return f;
}

// 2x: the pan at 720 x 576 is the truth, under three measures: the low
// frames are its halves by points (our grid), by 2 x 2 means (the scalers'
// grid), or each method's own 4 x 4 means of a region twice the truth's
// size (gridPan; for the first pan the methods also run on the other grid,
// to show that each does best on its own). Ours against ffmpeg's
// single-frame scalers, one thread each.
void enlargeSection(const Rgb& photo, int count, int repeat, const std::string& dir) {
    std::vector<EnlargeFigures> summary;
    bool first = true;
    for (const Pan& pan : {Pan{"(2,0)", 4, 0}, Pan{"(1,2)", 2, 4}, Pan{"(1,1)", 2, 2}}) {
        const frames::InterlacedSet scene = panned(photo, pan, (count + 1) / 2);
        const std::vector<Rgb> truth(scene.truth.begin(), scene.truth.begin() + count);
        for (const bool area : {false, true}) {
            std::vector<Rgb> small;
            for (const Rgb& t : truth) small.push_back(halved(t, area));
            std::vector<Result> all;
            all.push_back(ourEnlargement(small, repeat));
            for (Result& r : peerEnlargements(small, repeat, dir)) all.push_back(std::move(r));
            const std::string measure = area ? "halved by 2 x 2 means" : "halved by points";
            printTable("2x, pan " + std::string(pan.name) + " (high-res pixels a frame), " + measure, all, truth);
            summary.push_back(enlargeFigures(pan.name, measure, all, truth));
        }
        // P moves by two of its pixels for each truth pixel.
        const GridPan grid = gridPan(photo, count, kWidth, kHeight, pan.halfX, pan.halfY);
        std::vector<Result> all;
        all.push_back(ourEnlargement(grid.onSample, repeat));
        for (Result& r : peerEnlargements(grid.centred, repeat, dir)) all.push_back(std::move(r));
        if (first) {
            Result crossed = ourEnlargement(grid.centred, repeat);
            crossed.name += " (centred grid)";
            all.push_back(std::move(crossed));
            for (Result& r : peerEnlargements(grid.onSample, repeat, dir)) {
                r.name += " (our grid)";
                all.push_back(std::move(r));
            }
        }
        printTable("2x, pan " + std::string(pan.name) + " (high-res pixels a frame), 4 x 4 means on each grid", all,
                   grid.truth);
        summary.push_back(enlargeFigures(pan.name, "4 x 4 means on each grid", all, grid.truth));
        first = false;
    }
    std::printf("\n2x summary: zoom2X5Frames_8u (ours) against ffmpeg's scalers, one thread each; ms a frame,\n"
                "wall (medians) and processor (means), ratio = ours / Lanczos\n"
                "  %-6s %-25s %7s %7s %7s %7s %8s %7s %6s %8s %7s %6s\n",
                "pan", "low frames", "ours dB", "Lanczos", "bicubic", "ours-L", "wall", "Lanczos", "ratio", "cpu",
                "Lanczos", "ratio");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const EnlargeFigures& f : summary)
        std::printf("  %-6s %-25s %7.2f %7.2f %7.2f %+7.2f %8.1f %7.1f %6.1f %8.1f %7.1f %6.1f\n", f.pan.c_str(),
                    f.measure.c_str(), f.db[0], f.db[1], f.db[2], f.db[0] - f.db[1], f.ms[0], f.ms[1],
                    ratio(f.ms[0], f.ms[1]), f.cpu[0], f.cpu[1], ratio(f.cpu[0], f.cpu[1]));
}

// ---- block motion search ----

// The frames with a little fixed noise (-3..3 on every sample), so that no
// block matches exactly, as in real footage.
std::vector<Rgb> withFixedNoise(const std::vector<Rgb>& frames) {
    std::vector<Rgb> out = frames;
    std::uint32_t state = 12345u;
    for (Rgb& frame : out)
        for (std::uint8_t& v : frame.samples) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + static_cast<int>(state >> 29) - 3, 0, 255));
        }
    return out;
}

// motionSearchBlocks_8u, exhaustive and diamond, between consecutive
// progressive frames with a little noise (16 x 16 blocks, +-7 pixels, zero
// predictors) beside ffmpeg's mestimate with the same block size and range
// (esa, ds): blocks
// per second and, for ours, the share of blocks that found the pan's true
// half-pel vector.
void motionSearch(const std::vector<Rgb>& truth, Pan pan, int repeat, const std::string& dir) {
    constexpr int kRange = 7, kMargin = 8;
    const int cols = (kWidth - 2 * kMargin) / 16, rows = (kHeight - 2 * kMargin) / 16;
    const std::vector<Rgb> frames = withFixedNoise(truth);
    std::vector<std::vector<std::uint8_t>> luma;
    for (const Rgb& frame : frames) luma.push_back(frames::lumaOf(frame).samples);
    const int pairs = static_cast<int>(luma.size()) - 1;
    // Frame t + 1 is frame t moved by the pan: its blocks match frame t
    // one pan back, in half pixels.
    const int trueX = -pan.halfX, trueY = -pan.halfY;
    std::printf("  %-32s %12s %10s\n", "motion search", "blocks/s", "true");
    for (const int method : {0, 1}) {
        std::vector<int> vx(static_cast<std::size_t>(cols) * rows), vy(vx.size());
        int hits = 0;
        const double s = benchsupport::medianSeconds(
            repeat, [&] { hits = 0; },
            [&] {
                for (int t = 0; t < pairs; ++t) {
                    std::fill(vx.begin(), vx.end(), 0);
                    std::fill(vy.begin(), vy.end(), 0);
                    zazor::motionSearchBlocks_8u(vx.data(), vy.data(), luma[static_cast<std::size_t>(t)].data(),
                                                 luma[static_cast<std::size_t>(t) + 1].data(), kWidth, kMargin,
                                                 kMargin, cols, rows, kRange, kRange, method);
                    for (std::size_t i = 0; i < vx.size(); ++i) hits += vx[i] == trueX && vy[i] == trueY;
                }
            });
        const double blocks = static_cast<double>(cols) * rows * pairs;
        const char* name = method == 0 ? "ours exhaustive + 8 half-pel" : "ours diamond + half-pel guess";
        std::printf("  %-32s %12.0f %9.1f%%\n", name, blocks / s, 100.0 * hits / blocks);
    }
    if (!haveFfmpeg()) return;
    // ffmpeg covers the whole frame (edge blocks included) and estimates
    // whole-pixel vectors only.
    const double ffBlocks = static_cast<double>((kWidth + 15) / 16) * ((kHeight + 15) / 16) * pairs;
    std::vector<Rgb> ignored;
    auto medianRun = [&](const std::string& filter) { return medianFfmpeg(frames, filter, dir, repeat, &ignored); };
    const double nullSeconds = medianRun("null");
    for (const char* method : {"esa", "ds"}) {
        const double sec =
            medianRun(std::string("mestimate=method=") + method + ":mb_size=16:search_param=" + std::to_string(kRange));
        std::printf("  %-32s %12.0f %10s\n", (std::string("ffmpeg mestimate ") + method).c_str(),
                    ffBlocks / std::max(1e-9, sec - nullSeconds), "-");
    }
}

// ---- the deinterlace-and-zoom entry ----

struct EntryRow {
    std::string name;
    double ms = 0, psnr = 0;
    double cpuMs = 0;  // processor time of all threads
};

// The entry on `threads` threads making frame 3's later field of the eight
// frames (ours from oursFrames, the chains from peerFrames) at the source
// size (1x) or twice it (2x), beside ffmpeg chains on as many threads; each
// compared with `truth`, after the means of every 2 x 2 block where the
// output is twice the truth's size. ffmpeg's time is that of the whole run
// (16 field frames) less a null run, divided by 16.
std::vector<EntryRow> entryRows(const std::vector<Rgb>& oursFrames, const std::vector<Rgb>& peerFrames,
                                const Rgb& truth, int scale, int threads, int repeat, const std::string& dir) {
    std::vector<EntryRow> rows;
    const int outW = scale * kWidth, outH = scale * kHeight;
    const auto against = [&](const Rgb& out) { return psnr(out.width == truth.width ? out : frames::halve(out), truth); };
    {
        EntryRow r;
        r.name = "deinterlaceAndZoom " + std::to_string(threads) + "t";
        std::vector<double> times, cpu;
        Rgb result;
        prim::ThreadCountScope threadScope(threads);
        for (int run = 0; run < repeat; ++run) {
            std::vector<std::vector<std::uint8_t>> rgbx;
            for (const Rgb& f : oursFrames) rgbx.push_back(toRgbx(f));
            std::vector<unsigned char*> ptr;
            for (auto& f : rgbx) ptr.push_back(f.data());
            std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 4);
            const double cpu0 = benchsupport::processorNow();
            times.push_back(benchsupport::seconds([&] {
                zazor::deinterlaceAndZoom(ptr.data(), 8, 4 * kWidth, kWidth, kHeight, out.data(), 1.0f, 0.0f, 0.0f,
                                          0.0f, 4 * outW, outW, outH, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
            }));
            cpu.push_back(benchsupport::processorNow() - cpu0);
            result.width = outW, result.height = outH, result.channels = 3;
            result.samples.resize(static_cast<std::size_t>(outW) * outH * 3);
            for (std::size_t i = 0; i < static_cast<std::size_t>(outW) * outH; ++i)
                std::memcpy(&result.samples[3 * i], &out[4 * i], 3);
        }
        r.ms = benchsupport::median(times) * 1000.0;
        r.cpuMs = benchsupport::median(cpu) * 1000.0;
        r.psnr = against(result);
        rows.push_back(r);
    }
    if (!haveFfmpeg()) return rows;
    // The wall median; the mean processor time of the runs in *cpu.
    auto medianRun = [&](const std::string& filter, std::vector<Rgb>* out, double* cpu) {
        const double cpu0 = childProcessorNow();
        const double wall = medianFfmpeg(peerFrames, filter, dir, repeat, out, threads, outW, outH);
        *cpu = (childProcessorNow() - cpu0) / repeat;
        return wall;
    };
    std::vector<Rgb> ignored;
    double nullCpu = 0;
    const std::string scaleTo = scale == 1 ? std::string()
                                           : ",scale=" + std::to_string(outW) + ":" + std::to_string(outH) +
                                                 ":flags=lanczos";
    const double nullSeconds = medianRun("null" + scaleTo, &ignored, &nullCpu);
    for (const char* chain : {"bwdif=mode=1,hqdn3d", "bwdif=mode=1,nlmeans"}) {
        EntryRow r;
        r.name = std::string("ffmpeg ") + chain + (scale == 1 ? "" : ",scale lanczos") + " " +
                 std::to_string(threads) + "t";
        std::vector<Rgb> fields;
        double cpu = 0;
        const double s = medianRun(chain + scaleTo, &fields, &cpu);
        if (fields.size() < 8) continue;
        r.ms = std::max(0.0, s - nullSeconds) * 1000.0 / static_cast<double>(fields.size());
        r.cpuMs = std::max(0.0, cpu - nullCpu) * 1000.0 / static_cast<double>(fields.size());
        r.psnr = against(fields[7]);
        rows.push_back(r);
    }
    return rows;
}

void printEntryRows(const std::string& title, const std::vector<EntryRow>& rows) {
    std::printf("\n%s\n  %-52s %10s %10s %10s\n", title.c_str(), "method", "ms/frame", "cpu ms", "PSNR dB");
    for (const EntryRow& r : rows)
        std::printf("  %-52s %10.2f %10.2f %10.2f\n", r.name.c_str(), r.ms, r.cpuMs, r.psnr);
}

// One line of the entry's summary: ours against the better chain, and the
// time against the nlmeans chain's.
struct EntryFigures {
    std::string pan, measure;
    double ours = 0, best = 0, oursMs = 0, nlmeansMs = 0, oursCpu = 0, nlmeansCpu = 0;
};

EntryFigures entryFigures(const std::string& pan, const std::string& measure, const std::vector<EntryRow>& rows) {
    EntryFigures f{pan, measure};
    if (rows.empty()) return f;
    f.ours = rows.front().psnr;
    f.oursMs = rows.front().ms;
    f.oursCpu = rows.front().cpuMs;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].name.find(" (") != std::string::npos) continue;  // another grid's rows
        f.best = std::max(f.best, rows[i].psnr);
        if (rows[i].name.find("nlmeans") == std::string::npos) continue;
        f.nlmeansMs = rows[i].ms;
        f.nlmeansCpu = rows[i].cpuMs;
    }
    return f;
}

// Frames of the low frames at field times 0 .. 15, top field first.
std::vector<Rgb> interlaced(const std::vector<Rgb>& low) {
    std::vector<Rgb> out;
    for (std::size_t f = 0; f + 1 < low.size(); f += 2) out.push_back(frames::weave(low[f], low[f + 1]));
    return out;
}

// The entry at 1x and 2x on each pan, 4 threads each side. 2x is measured
// twice: its output halved by 2 x 2 means against the 1x truth, and against
// a truth at twice the size whose low frames are each grid's 4 x 4 means
// (gridPan; the interlacing made from them as from the scene; for the
// first pan the methods also run on the other grid).
void entrySection(const Rgb& photo, const std::vector<Pan>& pans, int repeat, const std::string& dir) {
    std::printf("\nthe deinterlace-and-zoom entry: frame 3's later field of 8 frames, 4 threads each\n");
    std::vector<EntryFigures> summary;
    bool first = true;
    for (const Pan& pan : pans) {
        const frames::InterlacedSet set = panned(photo, pan, 8);
        for (int scale : {1, 2}) {
            const std::vector<EntryRow> rows = entryRows(set.frames, set.frames, set.truth[7], scale, 4, repeat, dir);
            printEntryRows("pan " + std::string(pan.name) + " per field, " + std::to_string(scale) + "x", rows);
            summary.push_back(entryFigures(pan.name, scale == 1 ? "1x" : "2x, halved output", rows));
        }
        // A half low pixel is two pixels of P.
        const GridPan grid = gridPan(photo, 16, 2 * kWidth, 2 * kHeight, 2 * pan.halfX, 2 * pan.halfY);
        const std::vector<Rgb> onSample = interlaced(grid.onSample), centred = interlaced(grid.centred);
        std::vector<EntryRow> rows = entryRows(onSample, centred, grid.truth[7], 2, 4, repeat, dir);
        if (first)
            for (EntryRow& r : entryRows(centred, onSample, grid.truth[7], 2, 4, repeat, dir)) {
                r.name += r.name.rfind("ffmpeg", 0) == 0 ? " (our grid)" : " (centred grid)";
                rows.push_back(std::move(r));
            }
        printEntryRows("pan " + std::string(pan.name) + " per field, 2x, 4 x 4 means on each grid", rows);
        summary.push_back(entryFigures(pan.name, "2x, 4 x 4 means on each grid", rows));
        first = false;
    }
    std::printf("\nentry summary: deinterlaceAndZoom (ours) against the better ffmpeg chain, 4 threads each; ms a\n"
                "frame, wall and processor (all threads), ratio = ours / the nlmeans chain\n"
                "  %-17s %-28s %7s %7s %7s %8s %8s %6s %8s %8s %6s\n",
                "pan", "measure", "ours dB", "best", "ours-b", "wall", "nlmeans", "ratio", "cpu", "nlmeans", "ratio");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const EntryFigures& f : summary)
        std::printf("  %-17s %-28s %7.2f %7.2f %+7.2f %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f\n", f.pan.c_str(),
                    f.measure.c_str(), f.ours, f.best, f.ours - f.best, f.oursMs, f.nlmeansMs,
                    ratio(f.oursMs, f.nlmeansMs), f.oursCpu, f.nlmeansCpu, ratio(f.oursCpu, f.nlmeansCpu));
}

struct Options {
    std::string photo = "coffee";
    int frames = 12;
    int repeat = 3;
    std::string part = "all";  // deinterlace, entry, denoise, 2x or all
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--photo") o.photo = value;
        else if (key == "--frames") o.frames = std::max(6, std::atoi(value.c_str()));
        else if (key == "--repeat") o.repeat = std::max(1, std::atoi(value.c_str()));
        else if (key == "--part") o.part = value;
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
    std::printf("%d x %d, %d frames (%d fields) of %s; PSNR over field times %d..%d; one thread each\n", kWidth,
                kHeight, options.frames, 2 * options.frames, options.photo.c_str(), 4, 2 * options.frames - 5);
    if (options.part == "all" || options.part == "deinterlace") {
        for (const Pan& pan : pans) {
            const frames::InterlacedSet set = panned(photo, pan, options.frames);
            const std::vector<Rgb>& truth = set.truth;
            std::vector<Result> all = ours(set.frames, options.repeat);
            all.push_back(deinterlaceNode(set.frames, options.repeat, 4));
            all.push_back(deinterlaceNode(set.frames, options.repeat, 1));
            for (Result& r : peers(set.frames, options.repeat, dir.string())) all.push_back(std::move(r));
            const int first = 4, last = 2 * options.frames - 4;
            std::printf("\npan %s per field\n  %-24s %10s %10s %10s %10s\n", pan.name, "method", "ms/frame",
                        "PSNR dB", "kept rows", "made rows");
            for (const Result& r : all) {
                const RowPsnr rows = meanRowPsnr(r, truth, first, last);
                std::printf("  %-24s %10.2f %10.2f %10.2f %10.2f\n", r.name.c_str(), r.msPerFrame,
                            meanPsnr(r, truth, first, last), rows.kept, rows.made);
            }
            const RoundTrip trip = roundTrip(truth, first, last, dir.string());
            std::printf("  colour round trip of the true frames alone (each side's ceiling): ours %.2f dB, "
                        "ffmpeg %.2f dB\n",
                        trip.ours, trip.ffmpeg);
            motionSearch(truth, pan, options.repeat, dir.string());
        }
        const frames::InterlacedSet still = panned(photo, pans[1], options.frames);
        std::printf("\nCFrame2XP node, %d x %d to %d x %d: %.2f ms/frame on 4 threads, %.2f on one\n", kWidth, kHeight,
                    2 * kWidth, 2 * kHeight, enlargeNodeMs(still.frames, options.repeat, 4),
                    enlargeNodeMs(still.frames, options.repeat, 1));
    }
    if (options.part == "all" || options.part == "entry")
        entrySection(photo, {pans[1], pans[2], pans[5]}, options.repeat, dir.string());
    // Single thread on both sides; seven-frame windows need at least 7.
    prim::setThreadCount(1);
    const int multiFrames = std::max(options.frames, 7);
    if (options.part == "all" || options.part == "denoise") denoiseSection(photo, multiFrames, options.repeat, dir.string());
    if (options.part == "all" || options.part == "2x") enlargeSection(photo, multiFrames, options.repeat, dir.string());
    std::filesystem::remove_all(dir);
    return 0;
}
