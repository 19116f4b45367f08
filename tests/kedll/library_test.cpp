// The engine library as the editor sees it: loaded by path, entry points
// resolved by name, floating-point modes set on the loading thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdint>
#include <thread>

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
    // A temporary too large to allocate is answered with a code, not a crash.
    EXPECT_LT(down(mid, 6, 1 << 30, 1 << 20, out, 3), 0);
    _mm_setcsr(before);
}

}  // namespace
