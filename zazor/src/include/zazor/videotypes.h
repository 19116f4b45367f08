// Types the deinterlace-and-zoom pipeline shares with its tiled drivers.
#pragma once

namespace zazor {

// Per-channel noise levels of a frame (integer values 1..254 once
// estimated).
struct NoiseEstimate {
    float noiseY;
    float noiseCb;
    float noiseCr;
};

// Progress in permille; a return of 0 asks the run to stop; a null function
// means no reports and no stop.
using FrameProgressFn = int (*)(void* user, int permille);

}  // namespace zazor
