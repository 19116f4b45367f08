// The building blocks of the video filters on one 720 x 576 frame: one pair
// candidate with its keys plus its ranked insertion into a four-slot work
// buffer, and one constant-velocity displacement search over five frames.
// Printed as nanoseconds a pixel (median of repeated runs, wall and
// processor time), for profiling the filters built on them; there is no
// outside program that does the same steps.
//
// Usage: bench_video_candidates [--repeat N]
// Timed on one thread (as inside the filters' tile loops), then on all
// threads.
// Frames are cut from motorcycle_left.png of python3-skimage, panned by
// (2, -2) a frame, where installed; a smooth synthetic texture otherwise.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvio/formats.h"
#include "zazor/framesearch.h"
#include "zazor/multiframe.h"
#include "zazor/paircandidates.h"

using namespace zazor;

namespace {

constexpr int kWidth = 720, kHeight = 576, kFrames = 5, kPanX = 2, kPanY = -2;

// Frame f at (x, y): the source at (x - f * panX + ox, y - f * panY + oy),
// luma from BT.601, chroma planes from green and blue.
void buildFrames(std::vector<ImageBuf3<unsigned char>>& frames, const char** source) {
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/motorcycle_left.png";
    qvio::Image photo;
    bool havePhoto = false;
    try {
        photo = qvio::loadPng(path, qvio::Limits{});
        havePhoto = photo.bits == 8 && photo.width >= 741 && photo.height >= 500;
    } catch (...) {
    }
    *source = havePhoto ? "motorcycle_left (tiled where the frame is larger)" : "synthetic texture";
    for (int f = 0; f < kFrames; ++f) {
        frames[f].alloc(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int sx = x - f * kPanX + 10, sy = y - f * kPanY + 10;
                int r, g, b;
                if (havePhoto) {
                    // Mirror-tile the photo: 720 x 576 frames exceed its size.
                    const int px = (sx / photo.width) % 2 ? photo.width - 1 - sx % photo.width : sx % photo.width;
                    const int py = (sy / photo.height) % 2 ? photo.height - 1 - sy % photo.height : sy % photo.height;
                    const unsigned char* p = photo.row(py) + 3 * px;
                    r = p[0], g = p[1], b = p[2];
                } else {
                    r = static_cast<int>(128 + 60 * std::sin(0.11 * sx) * std::cos(0.07 * sy));
                    g = static_cast<int>(128 + 50 * std::sin(0.05 * (sx + sy)));
                    b = 128;
                }
                frames[f].plane[0][y * frames[f].step + x] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
                frames[f].plane[1][y * frames[f].step + x] = static_cast<unsigned char>(g);
                frames[f].plane[2][y * frames[f].step + x] = static_cast<unsigned char>(b);
            }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));

    std::vector<ImageBuf3<unsigned char>> frames(kFrames);
    const char* source = "";
    buildFrames(frames, &source);

    // Candidate region: the frame less a margin covering the largest
    // displacement read (2 frames x 4 pixels + the pan).
    const int margin = 16;
    const int rw = kWidth - 2 * margin, rh = kHeight - 2 * margin;
    ImageBuf<unsigned char> K, L, T;
    ImageBuf3<unsigned char> O;
    K.alloc(rw, rh);
    L.alloc(rw, rh);
    T.alloc(rw, rh);
    O.alloc(rw, rh);
    MultiFrameBufferP3 buffer;
    buffer.init(rw, rh, margin, margin, 4, true, false);
    const int c = kFrames / 2;

    auto candidate = [&] {
        shiftPairCandidate_8u_P3(frames[c], frames[c + 1], 32, 96, margin, margin, margin + kPanX, margin + kPanY,
                                 margin + 3 * kPanX, margin + 3 * kPanY, K, O, L, T);
        buffer.insertCandidate(K, O, L, 0, 3);
    };
    const ImageSize searchRegion{kWidth - 2 * margin, kHeight - 2 * margin};
    int dx = 0, dy = 0;
    auto search = [&] { searchFrameShift(frames.data(), c, margin, margin, &searchRegion, 4, 4, &dx, &dy); };

    auto measure = [&](auto&& run, double pixels, const char* what) {
        std::vector<double> wall, cpu;
        run();  // warm caches and pages
        for (int r = 0; r < repeat; ++r) {
            const double p0 = benchsupport::processorNow();
            wall.push_back(benchsupport::seconds(run));
            cpu.push_back(benchsupport::processorNow() - p0);
        }
        std::printf("%-52s %9.2f ns/px wall  %9.2f ns/px cpu\n", what, 1e9 * benchsupport::median(wall) / pixels,
                    1e9 * benchsupport::median(cpu) / pixels);
    };
    std::printf("frames: %d x %d, %d frames, pan (%d, %d) a frame; source: %s; median of %d runs\n", kWidth, kHeight,
                kFrames, kPanX, kPanY, source, repeat);
    // The filters call these on worker threads of their tile loops, where
    // the primitives run on that one thread; called from outside a parallel
    // loop the primitives spread large planes over the threads.
    const int team = prim::threadCount();
    for (const int threads : {1, team}) {
        prim::ThreadCountScope scope(threads);
        std::printf("-- %d thread%s\n", threads, threads == 1 ? "" : "s");
        measure(candidate, static_cast<double>(rw) * rh, "shiftPairCandidate_8u_P3 + insertCandidate (4 slots)");
        measure(search, static_cast<double>(searchRegion.width) * searchRegion.height,
                "searchFrameShift (c = 2, hr = vr = 4)");
    }
    std::printf("search result: (%d, %d) for a pan of (%d, %d)\n", dx, dy, kPanX, kPanY);
    return 0;
}
