// The engine library as the editor sees it: loaded by path, entry points
// resolved by name, floating-point modes set on the loading thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <xmmintrin.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "prim/parallel.h"
#include "qvtessora.h"

namespace {

constexpr unsigned kFlushToZero = 1u << 15;
constexpr unsigned kDenormalsAreZero = 1u << 6;

TEST(Library, LoadingSetsFlushToZeroOnTheLoadingThreadOnly) {
    std::uint32_t before = _mm_getcsr();
    _mm_setcsr(before & ~(kFlushToZero | kDenormalsAreZero));
    // A thread that exists before the load keeps its own modes.
    std::atomic<bool> loaded{false};
    unsigned other = 0;
    std::thread existing([&] {
        while (!loaded.load()) std::this_thread::yield();
        other = _mm_getcsr();
    });
    void* lib = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const unsigned csr = _mm_getcsr();
    EXPECT_TRUE(csr & kFlushToZero);
    EXPECT_TRUE(csr & kDenormalsAreZero);
    loaded = true;
    existing.join();
    EXPECT_FALSE(other & kFlushToZero) << "other threads keep their own modes";

    using SetupLib = int (*)(int);
    using DebugTrace = int (*)();
    using U8toU15 = int (*)(const std::uint8_t*, int, int, int, std::uint16_t*, int);
    using U15toU8 = int (*)(const std::uint16_t*, int, int, int, std::uint8_t*, int);
    auto setup = reinterpret_cast<SetupLib>(dlsym(lib, "qvSetupLib"));
    auto trace = reinterpret_cast<DebugTrace>(dlsym(lib, "setDebugTrace"));
    auto up = reinterpret_cast<U8toU15>(dlsym(lib, "psC1U8toU15"));
    auto down = reinterpret_cast<U15toU8>(dlsym(lib, "psC1U15toU8"));
    ASSERT_TRUE(setup && trace && up && down);
    EXPECT_EQ(setup(-5), 0);
    EXPECT_EQ(setup(5), 0);
    EXPECT_EQ(trace(), 0);

    const std::uint8_t in[3] = {0, 7, 255};
    std::uint16_t mid[3];
    std::uint8_t out[3];
    EXPECT_EQ(up(in, 3, 3, 1, mid, 6), 1);
    EXPECT_EQ(down(mid, 6, 3, 1, out, 3), 1);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(mid[2], 32768);
    // A temporary too wide to allocate is answered with a code, not a crash.
    EXPECT_EQ(down(mid, INT_MAX, INT_MAX / 2, 2, out, INT_MAX / 2 + 1), 112 - 1000);
    _mm_setcsr(before);
}

int threadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count the caller sets for itself holds in the engine it loads
// by name, as the editor's thumbnail thread needs: with a count of one the
// engine's loops start no thread, with four they start three. Each count in
// a fresh process, which has no threads of the pool yet.
TEST(Library, TheCallersThreadCountHoldsInTheEngine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int threads : {1, 4}) {
        EXPECT_EXIT(
            {
                prim::setThreadCount(threads);
                void* lib = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
                using U8toU15 = int (*)(const std::uint8_t*, int, int, int, std::uint16_t*, int);
                auto up = reinterpret_cast<U8toU15>(dlsym(lib, "psC1U8toU15"));
                if (!up) std::_Exit(100);
                const int side = 1000;  // rows enough to be shared among threads
                std::vector<std::uint8_t> in(static_cast<std::size_t>(side) * side, 7);
                std::vector<std::uint16_t> out(in.size());
                const int before = threadsOfThisProcess();
                up(in.data(), side, side, side, out.data(), 2 * side);
                std::_Exit(threadsOfThisProcess() - before);
            },
            testing::ExitedWithCode(threads - 1), "")
            << threads << " threads";
    }
}

// The preview and auto-level exports, resolved by name like the editor does.
struct Engine {
    using Plain = int (*)(const QVPSImage*, std::uint8_t*, int, int, int, float);
    using Level = int (*)(std::uint8_t*, int, int, int, float);
    using Modes = int (*)(std::uint8_t*, int, int, int, int, int);
    void* lib = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    Plain plain = reinterpret_cast<Plain>(dlsym(lib, "PSImage2QImage"));
    PSImageICC2QImageFn managed = reinterpret_cast<PSImageICC2QImageFn>(dlsym(lib, "PSImageICC2QImage"));
    Level autoLevel = reinterpret_cast<Level>(dlsym(lib, "qvPreviewAutoLevel"));
    Modes modes = reinterpret_cast<Modes>(dlsym(lib, "qvRGB2YCbCrAutoLevel"));
    ~Engine() {
        if (lib) dlclose(lib);
    }
};

std::vector<std::uint8_t> srgbProfile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// A 6 x 4 host image of 8-bit (layout 1) or 16-bit (layout 3) samples.
struct HostImage {
    std::vector<std::uint8_t> bytes;
    QVPSImage record;
    explicit HostImage(int type) : bytes(4 * 40), record{type, nullptr, 40, 6, 4, 1} {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        if (type == 3)
            for (std::size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 0x7F;  // within 0..32767
        record.data = bytes.data();
    }
};

constexpr int kW = 9, kH = 6, kStep = 4 * kW + 4;
using DisplayBytes = std::vector<std::uint8_t>;
DisplayBytes blank() { return DisplayBytes(kStep * kH, 0xC3); }

TEST(PreviewExports, WithoutProfilesBothGiveTheSameBytes) {
    Engine e;
    ASSERT_TRUE(e.lib && e.plain && e.managed);
    const QvIccProfiles none{nullptr, 0, nullptr, 0};
    for (int type : {1, 3})
        for (float scale : {1.0f, 1.5f, 0.7f}) {
            HostImage img(type);
            DisplayBytes a = blank(), b = blank(), c = blank();
            EXPECT_EQ(e.plain(&img.record, a.data(), kStep, kW, kH, scale), 1);
            EXPECT_EQ(e.managed(&none, &img.record, b.data(), kStep, kW, kH, scale), 1);
            EXPECT_EQ(e.managed(nullptr, &img.record, c.data(), kStep, kW, kH, scale), 1);
            EXPECT_EQ(a, b) << type << " at " << scale;
            EXPECT_EQ(a, c);
            EXPECT_EQ(a[3], 255);
        }
}

TEST(PreviewExports, SrgbOnBothSidesIsTheIdentityWithinOne) {
    Engine e;
    const std::vector<std::uint8_t> srgb = srgbProfile();
    const QvIccProfiles both{srgb.data(), static_cast<int32_t>(srgb.size()), srgb.data(),
                             static_cast<int32_t>(srgb.size())};
    HostImage img(1);
    DisplayBytes plain = blank(), managed = blank();
    ASSERT_EQ(e.plain(&img.record, plain.data(), kStep, kW, kH, 1.5f), 1);
    ASSERT_EQ(e.managed(&both, &img.record, managed.data(), kStep, kW, kH, 1.5f), 1);
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(managed[i], plain[i], 1) << i;
}

TEST(PreviewExports, FailuresComeBackAsTheirCodes) {
    Engine e;
    const std::vector<std::uint8_t> srgb = srgbProfile();
    HostImage img(1);
    DisplayBytes unmanaged = blank();
    ASSERT_EQ(e.plain(&img.record, unmanaged.data(), kStep, kW, kH, 1.0f), 1);

    // Grey layouts: -3 before anything is written, colour work included.
    const QvIccProfiles both{srgb.data(), static_cast<int32_t>(srgb.size()), srgb.data(),
                             static_cast<int32_t>(srgb.size())};
    for (int type : {7, 8}) {
        HostImage grey(type);
        DisplayBytes d = blank();
        EXPECT_EQ(e.plain(&grey.record, d.data(), kStep, kW, kH, 1.0f), -3);
        EXPECT_EQ(e.managed(&both, &grey.record, d.data(), kStep, kW, kH, 1.0f), -3);
        EXPECT_EQ(d, blank());
    }

    // A damaged profile: 0, with the unmanaged pixels in place.
    std::vector<std::uint8_t> cut(srgb.begin(), srgb.begin() + srgb.size() / 2);
    const QvIccProfiles damaged{cut.data(), static_cast<int32_t>(cut.size()), nullptr, 0};
    DisplayBytes d = blank();
    EXPECT_EQ(e.managed(&damaged, &img.record, d.data(), kStep, kW, kH, 1.0f), 0);
    EXPECT_EQ(d, unmanaged);

    // A resize plane too high to allocate: -1001, nothing written.
    DisplayBytes wide = blank();
    EXPECT_EQ(e.plain(&img.record, wide.data(), kStep, kW, INT_MAX, 2.0f), -1001);
    EXPECT_EQ(e.managed(&both, &img.record, wide.data(), kStep, kW, INT_MAX, 2.0f), -1001);
    EXPECT_EQ(wide, blank());

    // The copy fits but the colour stage's scratch cannot: -500, the
    // unmanaged pixels stay.
    DisplayBytes one = blank(), oneUnmanaged = blank();
    ASSERT_EQ(e.plain(&img.record, oneUnmanaged.data(), kStep, 400'000'000, 1, 1.0f), 1);
    EXPECT_EQ(e.managed(&both, &img.record, one.data(), kStep, 400'000'000, 1, 1.0f), -500);
    EXPECT_EQ(one, oneUnmanaged);
}

TEST(AutoLevelExports, BrightenAndReportFailures) {
    Engine e;
    ASSERT_TRUE(e.autoLevel && e.modes);
    std::uint8_t px[6] = {10, 20, 5, 30, 40, 15};  // channel means 20, 30, 10
    EXPECT_EQ(e.autoLevel(px, 6, 2, 1, 60.0f), 1);
    const std::uint8_t bright[6] = {19, 38, 9, 56, 75, 28};  // times 15/8, halves to even
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], bright[i]) << i;

    EXPECT_EQ(e.modes(px, 6, 2, 1, 5, 60), 0);
    EXPECT_EQ(e.modes(px, 6, 2, 1, 3, 1), 1);
    EXPECT_EQ(px[0], px[1]);
    // The component planes cannot be allocated: 113 - 1000, image unchanged.
    std::uint8_t before[6];
    std::copy(px, px + 6, before);
    EXPECT_EQ(e.modes(px, 6, 1, 800'000'000, 1, 0), 113 - 1000);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], before[i]);
}

}  // namespace
