// 8- and 16-bit arithmetic with and without a scale factor against the
// exact rule: every u8 pair, and s16 / u16 samples across their range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "prim/arith.h"

using namespace prim;

namespace {

// v * 2^-sf, halves to even, saturated to T.
template <class T>
long long expected(long long v, int sf) {
    if (sf > 0) {
        const long long d = 1LL << sf;
        long long q = v >= 0 ? v / d : -((-v + d - 1) / d);  // floor
        const long long r = v - q * d;
        if (2 * r > d || (2 * r == d && (q & 1))) ++q;
        v = q;
    } else if (sf < 0) {
        v *= 1LL << -sf;
    }
    const long long lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
    return v < lo ? lo : (v > hi ? hi : v);
}

enum class Op { Add, Sub, Mul, AddC, SubC, MulC };

// The constant forms take c (by default the middle sample of b).
template <class T>
void checkAll(const std::vector<T>& a, const std::vector<T>& b, Op op, int sf, int withConstant = -1) {
    const int n = static_cast<int>(a.size());
    std::vector<T> d(a.size()), inPlace = a;
    const int step = n * static_cast<int>(sizeof(T));
    const T c = withConstant >= 0 ? static_cast<T>(withConstant) : b[n / 2];
    switch (op) {
        case Op::Add: add(a.data(), step, b.data(), step, d.data(), step, {n, 1}, sf); break;
        case Op::Sub: sub(a.data(), step, b.data(), step, d.data(), step, {n, 1}, sf); break;
        case Op::Mul: mul(a.data(), step, b.data(), step, d.data(), step, {n, 1}, sf); break;
        case Op::AddC: addC(c, inPlace.data(), step, {n, 1}, sf); break;
        case Op::SubC: subC(c, inPlace.data(), step, {n, 1}, sf); break;
        case Op::MulC: mulC(c, inPlace.data(), step, {n, 1}, sf); break;
    }
    const bool constant = op == Op::AddC || op == Op::SubC || op == Op::MulC;
    for (int i = 0; i < n; ++i) {
        const long long x = a[i], y = constant ? c : b[i];
        const bool sum = op == Op::Add || op == Op::AddC, difference = op == Op::Sub || op == Op::SubC;
        const long long exact = sum ? x + y : difference ? x - y : x * y;
        ASSERT_EQ(static_cast<long long>(constant ? inPlace[i] : d[i]), expected<T>(exact, sf))
            << "op " << static_cast<int>(op) << " sf " << sf << ": " << x << ", " << y;
    }
}

TEST(NarrowArithmetic, EveryByteAndSixteenBitSamplesFollowTheExactRule) {
    std::vector<u8> a8, b8;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) a8.push_back(static_cast<u8>(x)), b8.push_back(static_cast<u8>(y));
    std::mt19937 rng(9);
    std::vector<s16> a16, b16;
    std::vector<u16> au, bu;
    for (int i = 0; i < 20000; ++i) {
        a16.push_back(static_cast<s16>(rng())), b16.push_back(static_cast<s16>(rng()));
        au.push_back(static_cast<u16>(rng())), bu.push_back(static_cast<u16>(rng()));
    }
    a16.push_back(-32768), b16.push_back(-32768), au.push_back(65535), bu.push_back(65535);
    for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::AddC, Op::SubC, Op::MulC})
        for (int sf : {0, 1, 2, 4, 5, 8, 15, 30, 31, -1, -3}) {
            checkAll(a8, b8, op, sf);
            checkAll(a16, b16, op, sf);
            checkAll(au, bu, op, sf);
        }
}

TEST(NarrowArithmetic, ByteConstantsAcrossTheirRange) {
    // Every byte with constants from 0 to 255 (the gains and offsets of the
    // effect's edge and detail maps among them): the 16-bit lane forms of
    // the small scale factors must give the exact rule too.
    std::vector<u8> a8;
    for (int x = 0; x < 256; ++x) a8.push_back(static_cast<u8>(x));
    for (Op op : {Op::AddC, Op::SubC, Op::MulC})
        for (int sf : {0, 1, 3, 4, 5, 7, 8, 9})
            for (int c : {1, 2, 10, 16, 37, 128, 200, 254, 255}) checkAll(a8, a8, op, sf, c);
}

}  // namespace
