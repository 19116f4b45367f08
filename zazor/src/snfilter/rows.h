// Row loops of the 8-bit members, with a vector path where the machine has
// one: the weight look-up of a tap and the sums it feeds.
#pragma once

#include <cstdint>

namespace zazor::snfilter {

// out[x] = table[|f[x] - z[x]|]; chunks is bytetable::chunksOf(table)
// (0 reads the table one sample at a time).
void absDiffLookUp(const std::uint8_t* f, const std::uint8_t* z, const std::uint8_t* table, int chunks,
                   std::uint8_t* out, int n);

// wsum += weight, vsum += weight * f.
void addWeightedBytes(const std::uint8_t* weight, const std::uint8_t* f, float* wsum, float* vsum, int n);

}  // namespace zazor::snfilter
