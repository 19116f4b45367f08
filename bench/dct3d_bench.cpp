// Speed of the block matcher and the 3-D DCT group filter on 128 x 128 tiles
// of noisy photographs, as the 3-D DCT denoiser's finest luminance pass
// meets them.
//
//   bench_dct3d [--repeat 5] [--photos name.png,...]
//
// The photographs are scikit-image's samples (python3-skimage), read as grey
// levels in 0..1, with Gaussian noise of sigma 0.03 (fixed seed) added; 128 x
// 128 tiles are cut every 120 pixels, as the denoiser's tiler cuts them. For
// each matching setting (the finest level's normal and fast settings) and
// for 1 and 8 threads, every tile is matched (CImBMAnn::proc) and then
// filtered (CDCT3DFilter::filterGroup, thresholds 2.7 sigma). With several
// threads the tiles are shared among them, each thread with its own matcher,
// record and filter, as the denoiser's passes share them. Output, medians of
// the runs:
//   <setting> <t> threads: filterGroup <g> groups/s, proc <m> ms/tile, matching/filtering <r>
// (with t threads, ms/tile is the wall time over the number of tiles); on
// one thread also the same figures per second of the thread's processor
// time, which a loaded machine disturbs less.
// No peer: no installed program offers this denoiser.
#include <png.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "prim/parallel.h"
#include "qvenhlib/denoise/dct3dfilter.h"
#include "qvenhlib/denoise/imbmann.h"
#include "qvutils/parallel.h"

namespace {

constexpr int kTile = 128;
constexpr int kTileStep = 120;
constexpr float kSigma = 0.03f;

using Tile = qv::GIMG<float>;

struct Setting {
    const char* name;
    int step;
    int trees;
    int checks;
};

bool readGrey(const std::string& path, int* width, int* height, std::vector<float>* values) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return false;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    values->resize(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i) (*values)[i] = grey[i] / 255.0f;
    return true;
}

std::vector<std::unique_ptr<Tile>> noisyTiles(const std::vector<std::string>& photos) {
    std::vector<std::unique_ptr<Tile>> tiles;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, kSigma);
    for (const std::string& name : photos) {
        int w = 0, h = 0;
        std::vector<float> v;
        if (!readGrey("/usr/lib/python3/dist-packages/skimage/data/" + name, &w, &h, &v)) {
            std::fprintf(stderr, "skipped %s: not readable\n", name.c_str());
            continue;
        }
        for (float& s : v) s += noise(rng);
        for (int y0 = 0; y0 + kTile <= h; y0 += kTileStep)
            for (int x0 = 0; x0 + kTile <= w; x0 += kTileStep) {
                auto tile = std::make_unique<Tile>(kTile, kTile);
                for (int y = 0; y < kTile; ++y)
                    std::copy_n(&v[static_cast<std::size_t>(y0 + y) * w + x0], kTile, tile->row(y));
                tiles.push_back(std::move(tile));
            }
    }
    return tiles;
}

void shapeGrid(qv::CBMMatchGrid& grid, int step) {
    grid.tileWidth = grid.tileHeight = kTile;
    grid.posWidth = grid.posHeight = kTile - 7;
    grid.blockSize = 8;
    grid.step = step;
    grid.k = 8;
    grid.refCols = grid.refRows = (kTile - 8) / step + 1;
    const int entries = grid.refCols * grid.refRows * grid.k;
    grid.matchIndex = new int[entries];
    grid.matchDist = new float[entries];
}

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadCpu();

    static double threadCpu() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double wallSince() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
    double cpuSince() const { return threadCpu() - cpu; }
};

using benchsupport::median;

struct Timing {
    double matching, filtering;        // wall seconds
    double matchingCpu, filteringCpu;  // the calling thread's processor seconds
};

Timing runOnce(const std::vector<std::unique_ptr<Tile>>& tiles, const Setting& setting,
               std::vector<std::unique_ptr<qv::CBMMatchGrid>>& grids) {
    const int count = static_cast<int>(tiles.size());
    const float table[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Each thread with a matcher and a filter of its own.
    const auto slots = static_cast<std::size_t>(prim::threadCount());
    std::vector<std::unique_ptr<qv::CImBMAnn>> matchers(slots);
    const Clock matchStart;
    prim::parallelForSlots(
        0, count,
        [&](int t, int slot) {
            auto& matcher = matchers[static_cast<std::size_t>(slot)];
            if (!matcher) matcher = std::make_unique<qv::CImBMAnn>(setting.trees, setting.checks, 0.5f);
            if (matcher->proc(*tiles[t], *grids[t]) != 1) throw 1;
        },
        prim::Schedule::Dynamic);
    const double matching = matchStart.wallSince(), matchingCpu = matchStart.cpuSince();
    std::vector<std::unique_ptr<Tile>> work(count);
    for (int t = 0; t < count; ++t) {
        work[t] = std::make_unique<Tile>(kTile, kTile);
        for (int y = 0; y < kTile; ++y) std::copy_n(tiles[t]->row(y), kTile, work[t]->row(y));
    }
    std::vector<std::unique_ptr<qv::CDCT3DFilter>> filters(slots);
    const Clock filterStart;
    prim::parallelForSlots(
        0, count,
        [&](int t, int slot) {
            auto& filter = filters[static_cast<std::size_t>(slot)];
            if (!filter) {
                filter = std::make_unique<qv::CDCT3DFilter>();
                if (filter->setup(*grids[0], table, 0.0f) != 1) throw 1;
            }
            if (filter->filterGroup(*work[t], *grids[t], 2.7f * kSigma) != 0) throw 1;
        },
        prim::Schedule::Dynamic);
    const double filtering = filterStart.wallSince(), filteringCpu = filterStart.cpuSince();
    return {matching, filtering, matchingCpu, filteringCpu};
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    std::vector<std::string> photos = {"astronaut.png", "coffee.png", "chelsea.png", "camera.png"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--photos" && i + 1 < argc) {
            photos.clear();
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');) photos.push_back(name);
        } else {
            std::fprintf(stderr, "usage: bench_dct3d [--repeat n] [--photos a.png,b.png]\n");
            return 2;
        }
    }
    const auto tiles = noisyTiles(photos);
    if (tiles.empty()) {
        std::fprintf(stderr, "no photograph found (install python3-skimage)\n");
        return 1;
    }
    std::printf("%zu tiles of %dx%d, noise sigma %.2f\n", tiles.size(), kTile, kTile, kSigma);
    const Setting settings[] = {{"normal (step 2, 2 trees, 24 checks)", 2, 2, 24},
                                {"fast (step 3, 1 tree, 16 checks)", 3, 1, 16}};
    for (const Setting& setting : settings) {
        std::vector<std::unique_ptr<qv::CBMMatchGrid>> grids;
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            grids.push_back(std::make_unique<qv::CBMMatchGrid>());
            shapeGrid(*grids.back(), setting.step);
        }
        const double groups = static_cast<double>(tiles.size()) * grids[0]->refCols * grids[0]->refRows;
        for (int threads : {1, 8}) {
            prim::ThreadCountScope scope(threads);
            std::vector<double> matching, filtering, matchingCpu, filteringCpu;
            for (int r = 0; r < repeat; ++r) {
                const Timing t = runOnce(tiles, setting, grids);
                matching.push_back(t.matching);
                filtering.push_back(t.filtering);
                matchingCpu.push_back(t.matchingCpu);
                filteringCpu.push_back(t.filteringCpu);
            }
            const double m = median(matching), f = median(filtering);
            const double perTile = 1000.0 / static_cast<double>(tiles.size());
            std::printf("%s %d threads: filterGroup %.0f groups/s, proc %.2f ms/tile, matching/filtering %.2f\n",
                        setting.name, threads, groups / f, perTile * m, m / f);
            if (threads == 1) {
                const double mc = median(matchingCpu), fc = median(filteringCpu);
                std::printf("    per processor second: filterGroup %.0f groups/s, proc %.2f ms/tile, "
                            "matching/filtering %.2f\n",
                            groups / fc, perTile * mc, mc / fc);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
