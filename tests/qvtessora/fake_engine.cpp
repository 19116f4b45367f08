// The export macro first: the engine header then marks the entry points.
#include "qvexport.h"

#include "fake_engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// A test that runs the editor as a separate process chooses the result of
// the effect through the environment.
FakeEngineState initialState() {
    // Without the variable the result keeps its default of 1. Text that is not a number becomes 0
    // through atoi, and the effect then writes no pixels.
    FakeEngineState s;
    if (const char* result = std::getenv("FAKE_ENGINE_RESULT")) s.result = std::atoi(result);
    return s;
}

// Filled while the library is being loaded, so the environment variable has to be set before that.
// A later change of the result goes through the pointer from fakeEngineState.
FakeEngineState state = initialState();
std::mutex recording;  // one call records at a time

// Guards gateClosed alone. It is separate from the recording mutex so that a run waiting at the
// gate does not keep a run with progress from being recorded.
std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateClosed = false;

// Unused by the variant built without the effect.
[[maybe_unused]] void passGate() {
    // wait_for returns the predicate's value: true as soon as the gate is open, false when it is
    // still closed after 10 seconds. In the second case the gate is opened for good, so later runs
    // do not each wait again. The recording mutex is taken here while the gate's is held, so a
    // caller must not hold it already.
    std::unique_lock lock(gateMutex);
    if (gateOpened.wait_for(lock, std::chrono::seconds(10), [] { return !gateClosed; })) return;
    gateClosed = false;
    const std::lock_guard record(recording);
    state.gateTimedOut = true;
}

}  // namespace

// Hands out the live record, not a copy: tests read the recorded values from it and can set result
// and fill for later calls.
QV_EXPORT FakeEngineState* fakeEngineState() { return &state; }

QV_EXPORT void fakeEngineHoldUnreported(bool hold) {
    {
        // The flag changes under the mutex, so a waiting run cannot miss the change between
        // testing it and going to sleep. Closing also notifies, but the woken runs test the flag
        // again and keep waiting.
        const std::lock_guard lock(gateMutex);
        gateClosed = hold;
    }
    gateOpened.notify_all();
}

#ifndef FAKE_WITHOUT_TESSORA
QV_EXPORT int32_t qvTessoraRGB2(const QVPSImageIO* io, int32_t reserved, int32_t colorspace, int32_t edgeMode,
                                int32_t reduceWeak, float featureBoost, float tessoraArea, float contrast,
                                float brightness, float saturation, float invSaturationBoost, float detailsStrength,
                                float invDetailsBoost, float detailsArea, float removeSmallArea, float removeWeak,
                                float edgeArea, float edgeStrength, float reduceSmallSize, float fattenEdge) {
    // Must come before the recording lock: passGate takes that mutex itself on a timeout, and a
    // waiting run would block all others.
    if (!io->progressProc) passGate();
    // Held until the return, so also during the callbacks below; a callback must not call this
    // function again.
    const std::lock_guard lock(recording);
    FakeEngineState& s = state;
    ++s.tessoraCalls;
    if (!io->progressProc) ++s.unreportedCalls;
    // Copies the record with its pointers, not the pixels behind them, which stay the caller's.
    s.io = *io;
    s.reserved = reserved;
    s.colorspace = colorspace;
    s.edgeMode = edgeMode;
    s.reduceWeak = reduceWeak;
    s.featureBoost = featureBoost;
    s.tessoraArea = tessoraArea;
    s.contrast = contrast;
    s.brightness = brightness;
    s.saturation = saturation;
    s.invSaturationBoost = invSaturationBoost;
    s.detailsStrength = detailsStrength;
    s.invDetailsBoost = invDetailsBoost;
    s.detailsArea = detailsArea;
    s.removeSmallArea = removeSmallArea;
    s.removeWeak = removeWeak;
    s.edgeArea = edgeArea;
    s.edgeStrength = edgeStrength;
    s.reduceSmallSize = reduceSmallSize;
    s.fattenEdge = fattenEdge;
    if (io->allocProc && io->freeProc) {
        void* block = io->allocProc(4096, io->user);
        s.blockTaken = block != nullptr;
        io->freeProc(block, io->user);
    }
    if (io->progressProc) {
        // The answers are only recorded; a 0 from the callback does not stop the run.
        s.progressAnswers[0] = io->progressProc(0, 10000, io->user);
        s.progressAnswers[1] = io->progressProc(10000, 10000, io->user);
    }
    if (s.result == 1) {
        // Three samples of one or two bytes. Inverting byte by byte also inverts a 16-bit sample
        // as a whole, in either byte order: 0x1234 becomes 0xEDCB, which is 65535 - 0x1234. Bytes
        // past the packed row are left alone.
        const int pixelBytes = io->type == QV_LAYOUT_RGB16 ? 6 : 3;
        for (int y = 0; y < io->height; ++y) {
            const uint8_t* in = io->src + static_cast<long>(y) * io->srcRowBytes;
            uint8_t* out = io->dst + static_cast<long>(y) * io->dstRowBytes;
            for (int i = 0; i < io->width * pixelBytes; ++i) out[i] = static_cast<uint8_t>(255 - in[i]);
        }
    }
    return s.result;
}
#endif

#ifndef FAKE_WITHOUT_CONVERSION
QV_EXPORT int32_t PSImageICC2QImage(const QvIccProfiles* profiles, const QVPSImage* image, uint8_t* dst,
                                    int32_t bytesPerLine, int32_t width, int32_t height, float scale) {
    FakeEngineState& s = state;
    ++s.convertCalls;
    s.profiles = *profiles;
    s.image = *image;
    s.dst = dst;
    s.bytesPerLine = bytesPerLine;
    s.width = width;
    s.height = height;
    s.scale = scale;
    // Fills width pixels of 4 bytes in each row and steps by bytesPerLine, so padding at a row's
    // end stays untouched. The source image is never read.
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<long>(y) * bytesPerLine);
        for (int x = 0; x < width; ++x) row[x] = s.fill;
    }
    return 1;
}
#endif
