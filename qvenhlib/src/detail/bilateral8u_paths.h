// The two code paths of the 8-bit joint bilateral filter (see
// bilateral8u.cpp), reachable by the tests, which check that both give the
// same bits.
#pragma once

namespace qv::bilateral8u {

// Whether the processor runs the AVX2 path (always false off x86-64).
bool avx2Available();

// true: the baseline path runs whatever the processor; false: the
// processor's support decides again. For tests; not to be called while a
// filter runs.
void forceBaseline(bool force);

}  // namespace qv::bilateral8u
