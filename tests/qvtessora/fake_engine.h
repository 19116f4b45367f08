// A stand-in for the engine library, built as a shared library under the
// engine's base name: it records how the editor calls its two entry points.
// qvTessoraRGB2 reports progress, takes and returns a block through the
// record's callbacks and, when it succeeds, writes 255 - v for every source
// byte of every row; PSImageICC2QImage fills the display pixels with one
// colour. A separate process chooses the effect's result with FAKE_ENGINE_RESULT.
//
// Calls may come from two threads (the preview on the GUI thread, preset
// thumbnails on the panel's worker); they are recorded one at a time. A test
// can hold the runs without progress (thumbnails) at a gate: each waits there
// until the gate opens, or 10 s at most, after which the gate stays open and
// gateTimedOut says so (a caller that never lets the test open it fails the
// test instead of hanging it).
#pragma once

#include <cstdint>

#include "qvtessora.h"

struct FakeEngineState {
    std::int32_t result = 1;  // what qvTessoraRGB2 returns
    std::uint32_t fill = 0xff336699u;

    int tessoraCalls = 0;
    int unreportedCalls = 0;  // of them, runs without a progress callback
    bool gateTimedOut = false;
    QVPSImageIO io{};
    std::int32_t reserved = -1;
    std::int32_t colorspace = -1;
    std::int32_t edgeMode = -1;
    std::int32_t reduceWeak = -1;
    float featureBoost, tessoraArea, contrast, brightness, saturation, invSaturationBoost, detailsStrength,
        invDetailsBoost, detailsArea, removeSmallArea, removeWeak, edgeArea, edgeStrength, reduceSmallSize,
        fattenEdge;
    std::int32_t progressAnswers[2] = {-1, -1};
    bool blockTaken = false;

    int convertCalls = 0;
    QvIccProfiles profiles{};
    QVPSImage image{};
    std::uint8_t* dst = nullptr;
    std::int32_t bytesPerLine = 0, width = 0, height = 0;
    float scale = 0;
};

using FakeEngineStateFn = FakeEngineState* (*)();
// fakeEngineHoldUnreported(true) closes the gate, (false) opens it.
using FakeEngineHoldFn = void (*)(bool);
