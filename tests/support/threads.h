// Runs a piece of a test on a chosen number of threads.
#pragma once

#include "prim/parallel.h"

// run() with the runtime set to `threads` threads, giving back what run()
// gives; the thread count is restored after.
template <class Run>
auto onThreads(int threads, Run&& run) {
    prim::ThreadCountScope scope(threads);
    return run();
}
