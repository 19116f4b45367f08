// Host <-> float conversion of one 1280 x 1280 tile, both sample widths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qvutils/hostlayout.h"

namespace {

// Each pass converts the interleaved host tile into three float planes and back into the same
// buffer, so a later pass starts from the previous one's output.
void roundTrip(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    const int n = 1280, bytes = qv::psBytesPerSample(code) * 3;
    std::vector<std::uint8_t> host(static_cast<std::size_t>(n) * n * bytes, 100);
    qv::GIMG<float> a(n, n), b(n, n), c(n, n);
    qv::GIMG<float>* planes[3] = {&a, &b, &c};
    for (auto _ : state) {
        qv::psBlockToFloatP3(code, host.data(), n * bytes, n, n, 0, 0, planes);
        qv::psFloatP3ToHost(planes, code, host.data(), n * bytes);
        // Nothing else reads the result, so this keeps the optimiser from dropping the work.
        benchmark::DoNotOptimize(host.data());
    }
    // Items are pixels, not samples: 1280 * 1280 = 1,638,400 a pass.
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(roundTrip)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
