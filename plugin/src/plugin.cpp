/*
 * Takes one host call from entry point to result. pluginMain guards against exceptions, entry
 * publishes the host's pointers in the globals, and dispatch runs the selector's function, which
 * reads its input from those globals and reports failure through *gResult. The parameters and data
 * live in two host handles that outlast a call, while gParams and gData point into them only
 * between LockHandles and the end of the same call. A selector that needs the contents therefore
 * has to lock the handles again.
 */
#include "plugin.h"

#include <cstdint>
#include <limits>

#include "alerts.h"
#include "filterrun.h"
#include "hostrect.h"
#include "misc/filetrace.h"
#include "scripting.h"

namespace qvplugin {

FilterRecord* gFilterRecord = nullptr;
intptr_t* gDataHandle = nullptr;
std::int16_t* gResult = nullptr;
SPBasicSuite* sSPBasic = nullptr;
piParam* gParams = nullptr;
std::int32_t* gData = nullptr;
IPCParams* gIPCParams = nullptr;
CQVProcess* gIPCProc = nullptr;

namespace {

HandleProcs* handleProcs() { return gFilterRecord ? gFilterRecord->handleProcs : nullptr; }

Handle dataHandle() { return gDataHandle ? reinterpret_cast<Handle>(*gDataHandle) : nullptr; }

// A handle's bytes, when the host gives them at an address a record of T
// may start at.
template <class T>
T* lockAs(HandleProcs& procs, Handle handle) {
    // A null address passes the alignment test and is returned as null, so callers have one
    // failure value to check for both cases.
    char* bytes = procs.lockProc(handle, 1);
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(bytes);
}

// New handles as needed, then the defaults when the result is still clean.
void createAndReset(bool parametersMissing, bool dataMissing) {
    bool ok = true;
    if (parametersMissing) ok = CreateParametersHandle();
    // The data handle is not tried once the first allocation has failed, and the reset below needs
    // both handles locked.
    if (ok && dataMissing) ok = CreateDataHandle();
    if (ok && LockHandles()) {
        InitParameters();
        InitData();
    }
}

void dispatch(std::int16_t selector) {
    switch (selector) {
        case filterSelectorParameters: DoParameters(); break;
        case filterSelectorPrepare: DoPrepare(); break;
        case filterSelectorStart: DoStart(); break;
        case filterSelectorContinue: DoContinue(); break;
        case filterSelectorFinish: DoFinish(); break;
        default: break;
    }
}

void entry(std::int16_t selector, void* record, intptr_t* data, std::int16_t* result) {
    static bool traceStarted = false;
    if (!traceStarted) {
        QVTRACE_INIT("VA-Entry Tessora3");
        traceStarted = true;
    }
    QVTRACE("VA-PluginMain()", "begin");
    // These two are set before any selector work, because the handle functions and every failure
    // report go through them.
    gDataHandle = data;
    gResult = result;
    if (selector == filterSelectorAbout) {
        // About passes an AboutRecord, not a FilterRecord. Clearing the pointer keeps helpers such
        // as setError from using the record of an earlier call.
        gFilterRecord = nullptr;
        sSPBasic = record ? static_cast<AboutRecord*>(record)->sSPBasic : nullptr;
        QVTRACE("VA-Selector", 0);
        DoAbout();
        QVTRACE("VA-PluginMain()", "end");
        return;
    }
    gFilterRecord = static_cast<FilterRecord*>(record);
    if (!gFilterRecord || !gDataHandle) {
        *gResult = filterBadParameters;
        return;
    }
    sSPBasic = gFilterRecord->sSPBasic;
    // Set before dispatch, so that GetFilterRect and the rectangle setters already use the 32-bit
    // set within this selector.
    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
    QVTRACE("VA-Selector", static_cast<int>(selector));
    // The unsigned cast rejects negative selectors with the same comparison: -1 becomes 65535,
    // beyond the last selector.
    if (static_cast<std::uint16_t>(selector) <= filterSelectorFinish) dispatch(selector);
    UnlockHandles();
    QVTRACE("VA-PluginMain()", "end");
}

}  // namespace

void pluginMain(std::int16_t selector, void* record, intptr_t* data, std::int16_t* result) {
    if (!result) return;  // no way to tell the host anything
    try {
        entry(selector, record, data, result);
    } catch (...) {
        // Nothing may reach the host as an exception.
        *result = userCanceledErr;
        QVTRACE("VA-PluginMain()", "exception");
    }
    // Also reached after an exception and after About, so no pointer into a handle's contents is
    // left over for the next call.
    gParams = nullptr;
    gData = nullptr;
}

void DoParameters() {
    QVTRACE("VA-DoParameters() - begin, imageMode", static_cast<int>(gFilterRecord->imageMode));
    bool ok = true;
    if (!gFilterRecord->parameters) ok = CreateParametersHandle();
    // CreateDataHandle stands before && so that it runs even when the parameters handle could not
    // be made; the other order would skip it.
    if (!dataHandle()) ok = CreateDataHandle() && ok;
    if (ok && LockHandles()) {
        InitParameters();
        InitData();
    }
    QVTRACE("VA-DoParameters() - end, gResult", static_cast<int>(*gResult));
}

void DoPrepare() {
    QVTRACE("VA-DoPrepare()", "begin");
    const bool parametersMissing = !gFilterRecord->parameters;
    const bool dataMissing = !dataHandle();
    if (!parametersMissing && !dataMissing) {
        // Existing handles are only locked, so values from an earlier run survive. If either
        // handle is missing, createAndReset puts both back to their defaults.
        LockHandles();
    } else {
        createAndReset(parametersMissing, dataMissing);
    }

    const VRect rect = GetFilterRect();
    std::int64_t area = 0;
    std::int64_t twice = 0;
    std::int64_t fivefold = 0;
    // Each side can approach 2^32, so the area, and more so its multiples, can exceed 64 bits; the
    // checked multiplications catch this before a wrapped size reaches the host.
    if (__builtin_mul_overflow(rectWidth(rect), rectHeight(rect), &area) ||
        __builtin_mul_overflow(area, std::int64_t{2}, &twice) ||
        __builtin_mul_overflow(area, std::int64_t{5}, &fivefold)) {
        // No host can hold such an image.
        *gResult = memFullErr;
        QVTRACE("VA-DoPrepare() - end, image size", "too large");
        return;
    }
    // maxSpace is only ever lowered, while bufferSpace is set outright. A 1000 by 800 rectangle
    // has area 800000, which gives a limit of 1600000 and a bufferSpace of 4000000.
    if (twice < gFilterRecord->maxSpace) gFilterRecord->maxSpace = twice;
    gFilterRecord->bufferSpace = fivefold;
    QVTRACE("VA-DoPrepare() - end, image size", static_cast<double>(area));
}

// Empty rectangles tell the host that no further piece is wanted, which ends its series of
// Continue calls.
void DoContinue() {
    SetInRect(kEmptyRect);
    SetOutRect(kEmptyRect);
    SetMaskRect(kEmptyRect);
}

void DoFinish() {
    QVTRACE("VA-DoFinish()", "begin");
    // The handles were unlocked when the previous selector returned, and WriteScriptParameters
    // takes its values from gParams, so they are locked again first.
    if (LockHandles()) WriteScriptParameters();
    WriteRegistryParameters();
    QVTRACE("VA-DoFinish()", "end");
}

bool LockHandles() {
    HandleProcs* procs = handleProcs();
    if (!gFilterRecord || !gFilterRecord->parameters || !dataHandle() || !procs || !procs->lockProc) {
        *gResult = filterBadParameters;
        return false;
    }
    gParams = lockAs<piParam>(*procs, gFilterRecord->parameters);
    gData = lockAs<std::int32_t>(*procs, dataHandle());
    if (!gParams || !gData) {
        *gResult = memFullErr;
        // Both pointers are cleared even if one lock worked, so other code never sees half a pair.
        // The entry point's UnlockHandles then passes both handles to the host's unlock procedure.
        gParams = nullptr;
        gData = nullptr;
        return false;
    }
    return true;
}

void UnlockHandles() {
    HandleProcs* procs = handleProcs();
    if (procs && procs->unlockProc) {
        if (Handle data = dataHandle()) procs->unlockProc(data);
        // handleProcs() is null without a record, so a non-null procs means gFilterRecord can be
        // followed here.
        if (gFilterRecord->parameters) procs->unlockProc(gFilterRecord->parameters);
    }
    gParams = nullptr;
    gData = nullptr;
}

bool CreateParametersHandle() {
    HandleProcs* procs = handleProcs();
    Handle handle = procs && procs->newProc ? procs->newProc(sizeof(piParam)) : nullptr;
    if (!handle) {
        *gResult = memFullErr;
        return false;
    }
    // Kept in the record, where later selectors find it; its contents are not set until
    // InitParameters runs on the locked handle.
    gFilterRecord->parameters = handle;
    return true;
}

bool CreateDataHandle() {
    HandleProcs* procs = handleProcs();
    Handle handle = procs && procs->newProc ? procs->newProc(sizeof(std::int32_t)) : nullptr;
    if (!handle) {
        *gResult = memFullErr;
        return false;
    }
    *gDataHandle = reinterpret_cast<intptr_t>(handle);
    return true;
}

void InitParameters() {
    if (gParams) *gParams = kDefaultParams;
}

void InitData() {
    if (gData) *gData = 0;
}

// Test for -1 before using the answer as a flag, since -1 also counts as true.
int is16Bits() {
    switch (gFilterRecord->imageMode) {
        case plugInModeBitmap:
        case plugInModeRGBColor: return 0;
        case plugInModeRGB48: return 1;
        default:
            *gResult = filterBadMode;
            return -1;
    }
}

int ReadRegistryParameters() { return 0; }
int WriteRegistryParameters() { return 0; }

}  // namespace qvplugin
