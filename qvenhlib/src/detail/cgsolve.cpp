#include "qvenhlib/detail/cgsolve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prim/memory.h"
#include "prim/simd.h"
#include "qvutils/parallel.h"
#include "qvutils/qvlibutils.h"

namespace qv {
namespace {

struct UpperMatrix {
    int n;
    const double* values;
    const int* rowIndex;
    const int* columns;
};

// How the rows are laid out, which decides how the product walks them:
//   General: any order of the entries in a row, repeated columns;
//   FivePoint: every row opens with its one diagonal entry, then holds
//     exactly the columns i + 1 (when i + 1 < n) and i + stride (when
//     i + stride < n, stride >= 2), in this order, so the positions follow
//     from the row and neither rowIndex nor columns need to be read again.
//     A w x h grid's five-point system has this layout.
enum class Layout { General, FivePoint };

struct Shape {
    Layout layout = Layout::General;
    int stride = 0;     // FivePoint: the distance of the entry below
    int bandwidth = 0;  // the largest column - row of any entry
};

// FivePoint: the first position of row j (3 entries a row while there is a
// row below, 2 after; the last row holds 1, so the rows end at
// fivePointRowBegin(n) - 1).
inline int fivePointRowBegin(int n, int stride, int j) {
    const int withBelow = std::max(0, n - stride);
    return j <= withBelow ? 3 * j : withBelow + 2 * j;
}

// Rows in chunks whose bounds follow from n alone. Every sum is taken a
// chunk at a time in row order, and the chunks' sums are added in chunk
// order: the same bits whichever thread works a chunk.
constexpr int kChunkRows = 4096;
constexpr int kMaxChunks = 1024;
// Fewer chunks are not worth waking the team for.
constexpr int kThreadedChunks = 4;

struct Chunks {
    explicit Chunks(int n)
        : n(n),
          rows(static_cast<int>(std::max<std::int64_t>(kChunkRows, (static_cast<std::int64_t>(n) + kMaxChunks - 1) /
                                                                       kMaxChunks))),
          count(static_cast<int>((static_cast<std::int64_t>(n) + rows - 1) / rows)) {}
    int begin(int c) const { return c * rows; }
    int end(int c) const { return static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(c) * rows + rows)); }

    int n, rows, count;
};

// body(c) for every chunk, on the threads when there are enough chunks to
// pay for them.
template <class Body>
void eachCheckedChunk(const Chunks& chunks, Body&& body) {
    parallelFor(0, chunks.count, body, Schedule::Static, chunks.count >= kThreadedChunks);
}

// Whether rows begin .. end-1, all with a row `stride` below, hold their 3
// entries in the FivePoint order, read in branch-free runs of rows.
bool threeEntryRowsHold(const UpperMatrix& a, int stride, int begin, int end) {
    const int* rowIndex = a.rowIndex;
    const int* columns = a.columns;
    unsigned bad = 0;
    int i = begin;
#if defined(__SSE2__)
    // Four rows of 3 entries a step: their row starts and their twelve
    // columns against the expected ones, which advance by 12 and by 4.
    const int b = begin;
    __m128i starts = _mm_setr_epi32(3 * b + 1, 3 * b + 4, 3 * b + 7, 3 * b + 10);
    __m128i expected[3] = {_mm_setr_epi32(b + 1, b + 2, b + 1 + stride, b + 2),
                           _mm_setr_epi32(b + 3, b + 2 + stride, b + 3, b + 4),
                           _mm_setr_epi32(b + 3 + stride, b + 4, b + 5, b + 4 + stride)};
    const __m128i four = _mm_set1_epi32(4), twelve = _mm_set1_epi32(12);
    __m128i same = _mm_cmpeq_epi32(four, four);
    for (; i + 4 <= end; i += 4) {
        const auto* c = reinterpret_cast<const __m128i*>(columns + 3 * i);
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowIndex + i)), starts));
        for (int part = 0; part < 3; ++part) {
            same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(c + part), expected[part]));
            expected[part] = _mm_add_epi32(expected[part], four);
        }
        starts = _mm_add_epi32(starts, twelve);
    }
    bad |= _mm_movemask_epi8(same) != 0xFFFF;
#endif
    for (; i < end; ++i)
        bad |= (rowIndex[i] != 3 * i + 1) | (columns[3 * i] != i + 1) | (columns[3 * i + 1] != i + 2) |
               (columns[3 * i + 2] != i + 1 + stride);
    return !bad;
}

// Whether rowIndex and columns hold the FivePoint layout at this stride
// (>= 2), the rows of 3 entries a chunk at a time. Reads no position beyond
// the entry count rowIndex[n] - 1, which it checks first.
bool hasFivePointLayout(const UpperMatrix& a, int stride, const Chunks& chunks) {
    const int n = a.n, withBelow = std::max(0, n - stride);
    if (a.rowIndex[n] != static_cast<std::int64_t>(withBelow) + 2 * static_cast<std::int64_t>(n)) return false;
    std::atomic<bool> held{true};
    eachCheckedChunk(chunks, [&](int c) {
        const int begin = std::min(chunks.begin(c), withBelow), end = std::min(chunks.end(c), withBelow);
        if (begin < end && !threeEntryRowsHold(a, stride, begin, end)) held.store(false, std::memory_order_relaxed);
    });
    if (!held.load()) return false;
    const int* rowIndex = a.rowIndex;
    const int* columns = a.columns;
    unsigned bad = 0;
    for (int i = withBelow; i < n - 1; ++i) {
        const int begin = withBelow + 2 * i;
        bad |= (rowIndex[i] != begin + 1) | (columns[begin] != i + 1) | (columns[begin + 1] != i + 2);
    }
    const int last = withBelow + 2 * (n - 1);
    bad |= (rowIndex[n - 1] != last + 1) | (columns[last] != n);
    return !bad;
}

// The FivePoint diagonal (the first entry of every row) of rows begin ..
// end-1: false when an entry is not finite and positive.
bool invertFivePointRows(const UpperMatrix& a, int stride, int begin, int end, double* inverseDiagonal) {
    const int n = a.n, withBelow = std::max(0, n - stride);
    const double* values = a.values;
    bool bad = false;
    int i = begin;
#if defined(__SSE2__)
    // Two rows of 3 entries a step, each lane with the scalar loop's test
    // and division.
    const __m128d zero = _mm_setzero_pd(), largest = _mm_set1_pd(std::numeric_limits<double>::max()),
                  one = _mm_set1_pd(1.0);
    __m128d good = _mm_cmpeq_pd(one, one);
    for (const int pairsEnd = std::min(end, withBelow); i + 2 <= pairsEnd; i += 2) {
        const __m128d d = _mm_loadh_pd(_mm_load_sd(values + 3 * i), values + 3 * i + 3);
        good = _mm_and_pd(good, _mm_and_pd(_mm_cmpgt_pd(d, zero), _mm_cmple_pd(d, largest)));
        _mm_storeu_pd(inverseDiagonal + i, _mm_div_pd(one, d));
    }
    bad |= _mm_movemask_pd(good) != 3;
#endif
    for (; i < end; ++i) {
        const double d = values[i <= withBelow ? 3 * i : withBelow + 2 * i];
        bad |= !(d > 0.0 && d <= std::numeric_limits<double>::max());
        inverseDiagonal[i] = 1.0 / d;
    }
    return !bad;
}

// The FivePoint diagonal of all rows, a chunk at a time; false as above.
bool invertFivePointDiagonal(const UpperMatrix& a, int stride, const Chunks& chunks, double* inverseDiagonal) {
    std::atomic<bool> good{true};
    eachCheckedChunk(chunks, [&](int c) {
        if (!invertFivePointRows(a, stride, chunks.begin(c), chunks.end(c), inverseDiagonal))
            good.store(false, std::memory_order_relaxed);
    });
    return good.load();
}

// Verifies the rows, writes the reciprocal of every diagonal entry
// (duplicates summed, as the product sums them) and finds the shape.
bool checkRows(const UpperMatrix& a, const Chunks& chunks, double* inverseDiagonal, Shape* shape) {
    const int n = a.n;
    const int nnz = a.rowIndex[n] - 1;
    if (a.rowIndex[0] != 1 || nnz < 0) return false;
    // Every row inside 0 .. nnz before any of its entries is read.
    const int first = a.rowIndex[1] - 1;
    const int stride = first == 3 && first <= nnz ? a.columns[2] - 1 : n;
    if (stride >= 2 && hasFivePointLayout(a, stride, chunks)) {
        shape->layout = Layout::FivePoint;
        shape->stride = stride;
        shape->bandwidth = n > stride ? stride : 1;
        return invertFivePointDiagonal(a, stride, chunks, inverseDiagonal);
    }
    bool fivePoint = stride >= 2;
    int bandwidth = 0;
    for (int i = 0; i < n; ++i) {
        const int begin = a.rowIndex[i] - 1, end = a.rowIndex[i + 1] - 1;
        if (end < begin || end > nnz) return false;
        double diagonal = 0.0;
        int found = 0;
        for (int p = begin; p < end; ++p) {
            const int c = a.columns[p] - 1;
            if (c < i || c >= n) return false;
            bandwidth = std::max(bandwidth, c - i);
            if (c == i) {
                diagonal += a.values[p];
                ++found;
            }
        }
        if (!found || !std::isfinite(diagonal) || !(diagonal > 0.0)) return false;
        if (fivePoint) {
            const bool right = i + 1 < n, below = static_cast<long>(i) + stride < n;
            int p = begin + 1;
            fivePoint = found == 1 && a.columns[begin] - 1 == i && end - begin == 1 + right + below &&
                        (!right || a.columns[p++] - 1 == i + 1) && (!below || a.columns[p] - 1 == i + stride);
        }
        inverseDiagonal[i] = 1.0 / diagonal;
    }
    shape->layout = fivePoint ? Layout::FivePoint : Layout::General;
    shape->stride = fivePoint ? stride : n;
    shape->bandwidth = bandwidth;
    return true;
}

// The strictly lower triangle by rows (the stored upper one transposed):
// row i lists the entries (j, i) of the rows j < i in ascending j, and
// within a row j in its stored order. Owns its arrays.
class LowerRows {
public:
    LowerRows() = default;
    ~LowerRows() {
        prim::vectorFree(start_);
        prim::vectorFree(column_);
        prim::vectorFree(value_);
    }
    LowerRows(const LowerRows&) = delete;
    LowerRows& operator=(const LowerRows&) = delete;

    // False when the arrays cannot be had.
    bool build(const UpperMatrix& a) {
        const int n = a.n;
        std::int64_t entries = 0;
        for (int i = 0; i < n; ++i)
            for (int p = a.rowIndex[i] - 1; p < a.rowIndex[i + 1] - 1; ++p) entries += a.columns[p] - 1 != i;
        start_ = prim::vectorAlloc<int>(static_cast<std::int64_t>(n) + 1);
        column_ = prim::vectorAlloc<int>(std::max<std::int64_t>(entries, 1));
        value_ = prim::vectorAlloc<double>(std::max<std::int64_t>(entries, 1));
        if (!start_ || !column_ || !value_) return false;
        std::fill(start_, start_ + n + 1, 0);
        for (int i = 0; i < n; ++i)
            for (int p = a.rowIndex[i] - 1; p < a.rowIndex[i + 1] - 1; ++p)
                if (a.columns[p] - 1 != i) ++start_[a.columns[p]];
        for (int i = 0; i < n; ++i) start_[i + 1] += start_[i];
        // start_[c] serves as row c's fill position, ending at row c + 1's
        // start; shifting restores the starts.
        for (int i = 0; i < n; ++i)
            for (int p = a.rowIndex[i] - 1; p < a.rowIndex[i + 1] - 1; ++p) {
                const int c = a.columns[p] - 1;
                if (c == i) continue;
                const int t = start_[c]++;
                column_[t] = i;
                value_[t] = a.values[p];
            }
        for (int i = n; i > 0; --i) start_[i] = start_[i - 1];
        start_[0] = 0;
        return true;
    }

    const int* start() const { return start_; }
    const int* column() const { return column_; }
    const double* value() const { return value_; }

private:
    int* start_ = nullptr;
    int* column_ = nullptr;
    double* value_ = nullptr;
};

// One partial sum a chunk, two of them for the passes that take two sums.
struct PartialSums {
    double first[kMaxChunks];
    double second[kMaxChunks];

    static double total(const double* partial, int count) {
        double sum = 0.0;
        for (int c = 0; c < count; ++c) sum += partial[c];
        return sum;
    }
};

// The matrix as the product reads it.
struct Matrix {
    UpperMatrix a;
    Shape shape;
    const LowerRows* lower = nullptr;  // present for the threaded General product

    int rowBegin(int j) const { return fivePointRowBegin(a.n, shape.stride, j); }
};

// Row i of A in: out[i] = lower + (diagonal + upper), where `lower` sums
// the entries left of the diagonal in ascending column and `diagonal` and
// `upper` sum the stored row's entries in their order, each from 0. The
// one-thread sweep and the gather form these same sums.

// The one-thread walk of General rows: rows in ascending order, each adding
// its stored entries' share to the later rows it reaches (so their `lower`
// sums build up in ascending column). Row l is prepared (`prepare(l, e)`
// writes in[l .. e-1]) and out[l] cleared before any row reads or adds to
// it, bandwidth rows ahead of the row in work, so a pass can complete the
// previous iteration's updates on its way. partial: the chunks' sums of
// in' out.
template <class Prepare>
void sweep(const Matrix& m, const Chunks& chunks, double* in, double* out, Prepare prepare, double* partial) {
    const UpperMatrix& a = m.a;
    const double* values = a.values;
    const int* columns = a.columns;
    const int n = a.n;
    int ready = 0;
    for (int chunk = 0; chunk < chunks.count; ++chunk) {
        double sum = 0.0;
        for (int i = chunks.begin(chunk), end = chunks.end(chunk); i < end; ++i) {
            const int needed = static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(i) + m.shape.bandwidth + 1));
            if (ready < needed) {
                if constexpr (!std::is_same_v<Prepare, std::nullptr_t>) prepare(ready, needed);
                std::fill(out + ready, out + needed, 0.0);
                ready = needed;
            }
            const double v = in[i];
            double diagonal = 0.0, upper = 0.0;
            for (int p = a.rowIndex[i] - 1, rowEnd = a.rowIndex[i + 1] - 1; p < rowEnd; ++p) {
                const int c = columns[p] - 1;
                const double e = values[p];
                if (c == i) {
                    diagonal += e * v;
                } else {
                    upper += e * in[c];
                    out[c] += e * v;
                }
            }
            out[i] = out[i] + (diagonal + upper);
            sum += v * out[i];
        }
        partial[chunk] = sum;
    }
}

// The gather form: row i gathers its `lower` sum from the transposed rows
// (FivePoint: from the rows i - stride and i - 1), so rows can be formed
// in any order and no two rows write the same entry.
template <Layout L>
inline double gatherRow(const Matrix& m, int i, const double* in) {
    const UpperMatrix& a = m.a;
    const double* values = a.values;
    const int n = a.n, stride = m.shape.stride;
    const double v = in[i];
    double lower = 0.0, diagonal = 0.0, upper = 0.0;
    if constexpr (L == Layout::FivePoint) {
        if (i >= stride) lower += values[m.rowBegin(i - stride) + 2] * in[i - stride];
        if (i >= 1) lower += values[m.rowBegin(i - 1) + 1] * in[i - 1];
        const int rowBegin = m.rowBegin(i);
        diagonal += values[rowBegin] * v;
        if (i + 1 < n) upper += values[rowBegin + 1] * in[i + 1];
        if (static_cast<long>(i) + stride < n) upper += values[rowBegin + 2] * in[i + stride];
    } else {
        const int* lowerStart = m.lower->start();
        const int* lowerColumn = m.lower->column();
        const double* lowerValue = m.lower->value();
        for (int t = lowerStart[i]; t < lowerStart[i + 1]; ++t) lower += lowerValue[t] * in[lowerColumn[t]];
        for (int p = a.rowIndex[i] - 1, rowEnd = a.rowIndex[i + 1] - 1; p < rowEnd; ++p) {
            const int c = a.columns[p] - 1;
            if (c == i) diagonal += values[p] * v;
            else upper += values[p] * in[c];
        }
    }
    return lower + (diagonal + upper);
}

// Rows begin .. end-1 into out. Returns their sum of in' out.
template <Layout L>
double gatherRows(const Matrix& m, int begin, int end, const double* in, double* out) {
    double sum = 0.0;
    for (int i = begin; i < end; ++i) {
        out[i] = gatherRow<L>(m, i, in);
        sum += in[i] * out[i];
    }
    return sum;
}

// FivePoint rows begin .. end-1 that have all four neighbours (stride <= i
// < n - stride, where row i starts at 3 i): gatherRow's sums without its
// tests, and the rows' in' out added to sum in row order within the same
// loop, so that the chain of additions runs while the loads stream. The
// explicit additions to 0 keep gatherRow's bits, the sign of a zero
// included.
double fivePointInterior(const Matrix& m, int begin, int end, const double* __restrict in, double* __restrict out,
                         double sum) {
    const double* __restrict values = m.a.values;
    const long stride = m.shape.stride;
    long i = begin;
#if defined(__SSE2__)
    // Two rows a step: rows i and i+1 hold their entries (diagonal, right,
    // below) one after another in values; their left entries are the right
    // entries of rows i-1 and i, their upper ones the below entries of rows
    // i-stride and i+1-stride. Each lane does the scalar loop's operations
    // on its row, and the two rows' terms join the sum in row order.
    const __m128d zero = _mm_setzero_pd();
    for (; i + 2 <= end; i += 2) {
        const double* row = values + 3 * i;
        const double* above = values + 3 * (i - stride);
        const __m128d a = _mm_loadu_pd(row), b = _mm_loadu_pd(row + 2), c = _mm_loadu_pd(row + 4);
        const __m128d diagonalEntry = _mm_shuffle_pd(a, b, 2), rightEntry = _mm_shuffle_pd(a, c, 1),
                      belowEntry = _mm_shuffle_pd(b, c, 2);
        const __m128d leftEntry = _mm_loadh_pd(_mm_load_sd(row - 2), row + 1);
        const __m128d aboveEntry = _mm_loadh_pd(_mm_load_sd(above + 2), above + 5);
        const __m128d v = _mm_loadu_pd(in + i);
        __m128d lower = _mm_add_pd(zero, _mm_mul_pd(aboveEntry, _mm_loadu_pd(in + i - stride)));
        lower = _mm_add_pd(lower, _mm_mul_pd(leftEntry, _mm_loadu_pd(in + i - 1)));
        const __m128d diagonal = _mm_add_pd(zero, _mm_mul_pd(diagonalEntry, v));
        __m128d upper = _mm_add_pd(zero, _mm_mul_pd(rightEntry, _mm_loadu_pd(in + i + 1)));
        upper = _mm_add_pd(upper, _mm_mul_pd(belowEntry, _mm_loadu_pd(in + i + stride)));
        const __m128d o = _mm_add_pd(lower, _mm_add_pd(diagonal, upper));
        _mm_storeu_pd(out + i, o);
        const __m128d t = _mm_mul_pd(v, o);
        sum += _mm_cvtsd_f64(t);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
    }
#endif
    for (; i < end; ++i) {
        double lower = 0.0 + values[3 * (i - stride) + 2] * in[i - stride];
        lower += values[3 * (i - 1) + 1] * in[i - 1];
        const double diagonal = 0.0 + values[3 * i] * in[i];
        double upper = 0.0 + values[3 * i + 1] * in[i + 1];
        upper += values[3 * i + 2] * in[i + stride];
        const double o = lower + (diagonal + upper);
        out[i] = o;
        sum += in[i] * o;
    }
    return sum;
}

// FivePoint rows begin .. end-1 into out, the interior ones by the loop
// above. Returns sum with the rows' in' out added in row order.
double fivePointRows(const Matrix& m, int begin, int end, const double* in, double* out, double sum) {
    const int n = m.a.n, stride = m.shape.stride;
    const int interiorBegin = std::clamp(stride, begin, end);
    const int interiorEnd = std::clamp(static_cast<int>(std::max<std::int64_t>(0, static_cast<std::int64_t>(n) - stride)),
                                       interiorBegin, end);
    for (int i = begin; i < interiorBegin; ++i) {
        out[i] = gatherRow<Layout::FivePoint>(m, i, in);
        sum += in[i] * out[i];
    }
    sum = fivePointInterior(m, interiorBegin, interiorEnd, in, out, sum);
    for (int i = interiorEnd; i < end; ++i) {
        out[i] = gatherRow<Layout::FivePoint>(m, i, in);
        sum += in[i] * out[i];
    }
    return sum;
}

// Rows a step of the one-thread walk prepares and then multiplies. Short
// steps keep the prepared rows in the first-level cache and every array's
// stream running through the whole pass, where whole chunks made the
// preparation's streams and the product's take turns.
constexpr int kSweepStepRows = 64;

// The one-thread walk of FivePoint rows: the gather form a step at a time,
// its rows prepared up to the farthest row the step reads first; the sums
// still go a chunk at a time.
template <class Prepare>
void fivePointSweep(const Matrix& m, const Chunks& chunks, double* in, double* out, Prepare prepare, double* partial) {
    const int n = m.a.n;
    int ready = 0;
    for (int chunk = 0; chunk < chunks.count; ++chunk) {
        double sum = 0.0;
        for (int begin = chunks.begin(chunk), chunkEnd = chunks.end(chunk); begin < chunkEnd;) {
            const int end = std::min(chunkEnd, begin + kSweepStepRows);
            if constexpr (!std::is_same_v<Prepare, std::nullptr_t>) {
                const int needed = static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(end) + m.shape.bandwidth));
                prepare(ready, needed);
                ready = needed;
            }
            sum = fivePointRows(m, begin, end, in, out, sum);
            begin = end;
        }
        partial[chunk] = sum;
    }
}

// The passes of an iteration on the calling thread alone.
template <Layout L>
class OneThread {
public:
    OneThread(const Matrix& m, const Chunks& chunks) : m_(m), chunks_(chunks) {}

    template <class Body>
    void eachChunk(Body&& body) {
        for (int c = 0; c < chunks_.count; ++c) body(c);
    }

    // The chunks from the last: a pass after a product then starts on the
    // rows the product left in the cache.
    template <class Body>
    void eachChunkFromLast(Body&& body) {
        for (int c = chunks_.count - 1; c >= 0; --c) body(c);
    }

    // out = A in; rows l .. e-1 prepared by prepare(l, e) first. Returns
    // in' out.
    template <class Prepare>
    double multiply(double* in, double* out, Prepare prepare, double* partial) {
        if constexpr (L == Layout::FivePoint) fivePointSweep(m_, chunks_, in, out, prepare, partial);
        else sweep(m_, chunks_, in, out, prepare, partial);
        return PartialSums::total(partial, chunks_.count);
    }

private:
    const Matrix& m_;
    const Chunks& chunks_;
};

// The chunks of a pass taken one at a time by whichever thread is free:
// the calling thread and helpers on a sleeping team, so a thread held up
// delays one chunk, and nobody spins while the others work.
class ChunkPass {
public:
    template <class Body>
    ChunkPass(int count, Body& body)
        : count_(count), run_([](void* b, int c) { (*static_cast<Body*>(b))(c); }), body_(&body) {}

    void work() {
        for (int c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) run_(body_, c);
    }

private:
    std::atomic<int> next_{0};
    int count_;
    void (*run_)(void*, int);
    void* body_;
};

struct AbandonedPass {};

template <Layout L>
class Threaded {
public:
    Threaded(const Matrix& m, const Chunks& chunks, TaskTeam& team, int helpers)
        : m_(m), chunks_(chunks), team_(team), helpers_(helpers) {}

    template <class Body>
    void eachChunk(Body&& body) {
        ChunkPass pass(chunks_.count, body);
        TaskTeam::Latch done(team_, helpers_);
        for (int t = 0; t < helpers_; ++t)
            team_.add([&pass, &done] {
                pass.work();
                done.arrive();
            });
        pass.work();
        // Nothing in a pass raises; should the team have failed all the
        // same (a task not queued), the solve stops here, and TaskTeam::run
        // raises the team's first error.
        if (!team_.helpUntil(done)) throw AbandonedPass{};
    }

    // Whichever thread is free takes the next chunk.
    template <class Body>
    void eachChunkFromLast(Body&& body) {
        eachChunk(body);
    }

    template <class Prepare>
    double multiply(double* in, double* out, Prepare prepare, double* partial) {
        if constexpr (!std::is_same_v<Prepare, std::nullptr_t>)
            eachChunk([&](int c) { prepare(chunks_.begin(c), chunks_.end(c)); });
        eachChunk([&](int c) {
            if constexpr (L == Layout::FivePoint) partial[c] = fivePointRows(m_, chunks_.begin(c), chunks_.end(c), in, out, 0.0);
            else partial[c] = gatherRows<L>(m_, chunks_.begin(c), chunks_.end(c), in, out);
        });
        return PartialSums::total(partial, chunks_.count);
    }

private:
    const Matrix& m_;
    const Chunks& chunks_;
    TaskTeam& team_;
    int helpers_;
};

class ProgressSteps {
public:
    explicit ProgressSteps(bool on) : on_(on) {}
    void step() {
        if (on_ && ++count_ > 20) {
            progressKick();
            count_ = 0;
        }
    }

private:
    bool on_;
    int count_ = 0;
};

// x += alpha p, then p = z + beta p on rows begin .. end-1.
void updateDirection(long begin, long end, double alpha, double beta, const double* __restrict z, double* __restrict x,
                     double* __restrict p) {
    PRIM_SIMD
    for (long i = begin; i < end; ++i) {
        x[i] += alpha * p[i];
        p[i] = z[i] + beta * p[i];
    }
}

// r -= alpha q on rows begin .. end-1, with r'r into *rr and r'z into
// *rz, both summed in row order; with the preconditioner z = r times the
// reciprocal diagonal replaces q (without it, z is r).
template <bool Jacobi>
void updateResidual(long begin, long end, double alpha, const double* __restrict inverseDiagonal,
                    double* __restrict r, double* __restrict q, double* rr, double* rz) {
    double rrSum = 0.0, rzSum = 0.0;
    long i = begin;
#if defined(__SSE2__)
    // Two rows a step, each lane doing the scalar loop's operations on its
    // row; the lanes join the sums in row order.
    const __m128d a = _mm_set1_pd(alpha);
    for (; i + 2 <= end; i += 2) {
        const __m128d ri = _mm_sub_pd(_mm_loadu_pd(r + i), _mm_mul_pd(a, _mm_loadu_pd(q + i)));
        _mm_storeu_pd(r + i, ri);
        const __m128d squares = _mm_mul_pd(ri, ri);
        rrSum += _mm_cvtsd_f64(squares);
        rrSum += _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares));
        __m128d products = squares;
        if constexpr (Jacobi) {
            const __m128d zi = _mm_mul_pd(ri, _mm_loadu_pd(inverseDiagonal + i));
            _mm_storeu_pd(q + i, zi);
            products = _mm_mul_pd(ri, zi);
        }
        rzSum += _mm_cvtsd_f64(products);
        rzSum += _mm_cvtsd_f64(_mm_unpackhi_pd(products, products));
    }
#endif
    for (; i < end; ++i) {
        const double ri = r[i] - alpha * q[i];
        r[i] = ri;
        rrSum += ri * ri;
        if constexpr (Jacobi) {
            const double zi = ri * inverseDiagonal[i];
            q[i] = zi;
            rzSum += ri * zi;
        } else {
            rzSum += ri * ri;
        }
    }
    *rr = rrSum;
    *rz = rzSum;
}

// The iteration in three steps: the direction update (with the previous
// iteration's x += alpha p), the product q = A p with p'q, and the
// residual update r -= alpha q with the two norms. On one thread the first
// two are one pass over the rows (the update running ahead of the product).
// With the preconditioner the residual pass leaves z (r times the
// reciprocal diagonal) in q, whose product is then spent: the direction
// update reads z there, before the product overwrites it, instead of r and
// the diagonal. The residual pass and the closing x += alpha p go from the
// last chunk, where the product ended, and the product from the first,
// where the residual pass ended, so each starts on rows still in the cache.
template <bool Jacobi, class Passes>
int iterate(Passes& passes, const Chunks& chunks, const double* b, double* x, double tolerance, double* work,
            int limit) {
    const long n = chunks.n;
    double* p = work;
    double* q = work + n;
    double* r = work + 2 * n;
    const double* inverseDiagonal = work + 3 * n;
    const double* z = Jacobi ? q : r;
    ProgressSteps steps(Jacobi);
    PartialSums sums;

    passes.multiply(x, q, nullptr, sums.first);
    steps.step();
    passes.eachChunkFromLast([&](int c) {
        double rr = 0.0, rz = 0.0;
        for (int i = chunks.begin(c), end = chunks.end(c); i < end; ++i) {
            const double ri = b[i] - q[i];
            r[i] = ri;
            rr += ri * ri;
            if (Jacobi) {
                const double zi = ri * inverseDiagonal[i];
                q[i] = zi;
                rz += ri * zi;
            } else {
                rz += ri * ri;
            }
        }
        sums.first[c] = rr;
        sums.second[c] = rz;
    });
    const double rr0 = PartialSums::total(sums.first, chunks.count);
    double rz = PartialSums::total(sums.second, chunks.count);
    if (rr0 == 0.0) return 0;
    if (!std::isfinite(rr0)) return -1;
    if (Jacobi) steps.step();

    const double threshold = tolerance * rr0;
    double alpha = 0.0, beta = 0.0;
    int k = 0;
    while (k < limit) {
        const bool first = k == 0;
        const double pq = passes.multiply(
            p, q,
            [&](int begin, int end) {
                if (first) std::copy(z + begin, z + end, p + begin);
                else updateDirection(begin, end, alpha, beta, z, x, p);
            },
            sums.first);
        steps.step();
        // A breakdown leaves x at the last iterate: the pass has completed
        // its updates on every row.
        if (!std::isfinite(pq) || !(pq > 0.0)) return -1;
        alpha = rz / pq;
        // The iteration at the limit stops whatever the residual: only x
        // is left to update.
        if (++k == limit) break;
        passes.eachChunkFromLast([&](int c) {
            updateResidual<Jacobi>(chunks.begin(c), chunks.end(c), alpha, inverseDiagonal, r, q, &sums.first[c],
                                   &sums.second[c]);
        });
        const double rr = PartialSums::total(sums.first, chunks.count);
        const double rzNext = PartialSums::total(sums.second, chunks.count);
        if (rr <= threshold) break;
        if (Jacobi) steps.step();
        beta = rzNext / rz;
        rz = rzNext;
    }
    if (k > 0)
        passes.eachChunkFromLast([&](int c) {
            for (int i = chunks.begin(c), end = chunks.end(c); i < end; ++i) x[i] += alpha * p[i];
        });
    return k;
}

template <bool Jacobi, Layout L>
int iterateOnThreads(const Matrix& m, const Chunks& chunks, const double* b, double* x, double tolerance,
                     double* work, int limit) {
    const int threads = prim::teamSize();
    LowerRows lower;
    if (threads > 1 && chunks.count >= kThreadedChunks && (L == Layout::FivePoint || lower.build(m.a))) {
        Matrix threaded = m;
        threaded.lower = &lower;
        TaskTeam team;
        int result = 0;
        team.run([&] {
            Threaded<L> passes(threaded, chunks, team, threads - 1);
            result = iterate<Jacobi>(passes, chunks, b, x, tolerance, work, limit);
        });
        return result;
    }
    // Small systems, one thread, or no memory for the transposed rows: the
    // same sums on the calling thread.
    OneThread<L> passes(m, chunks);
    return iterate<Jacobi>(passes, chunks, b, x, tolerance, work, limit);
}

template <bool Jacobi>
int conjugateGradients(const UpperMatrix& a, const double* b, double* x, double tolerance, double* work, int limit) {
    Matrix m{a, {}, nullptr};
    const Chunks chunks(a.n);
    if (!checkRows(a, chunks, work + 3 * static_cast<long>(a.n), &m.shape)) return -1;
    if (m.shape.layout == Layout::FivePoint)
        return iterateOnThreads<Jacobi, Layout::FivePoint>(m, chunks, b, x, tolerance, work, limit);
    return iterateOnThreads<Jacobi, Layout::General>(m, chunks, b, x, tolerance, work, limit);
}

bool usable(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs,
            const double* x, const double* work, double tolerance) {
    return n >= 1 && values && rowIndex && columns && rhs && x && work && std::isfinite(tolerance);
}

}  // namespace

int pcgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
             double tolerance, double* work, int maxIterations) {
    if (!usable(n, values, rowIndex, columns, rhs, x, work, tolerance)) return -1;
    return conjugateGradients<true>({n, values, rowIndex, columns}, rhs, x, tolerance, work, maxIterations);
}

int cgSolve(int n, const double* values, const int* rowIndex, const int* columns, const double* rhs, double* x,
            double tolerance, double* work, int maxIterations) {
    if (!usable(n, values, rowIndex, columns, rhs, x, work, tolerance)) return -1;
    return conjugateGradients<false>({n, values, rowIndex, columns}, rhs, x, tolerance, work,
                                     std::min(n, maxIterations));
}

}  // namespace qv
