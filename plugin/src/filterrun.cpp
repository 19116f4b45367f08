#include "filterrun.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "alerts.h"
#include "hostrect.h"
#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"
#include "misc/filetrace.h"
#include "plugin.h"
#include "process.h"
#include "scripting.h"
#include "watchdog.h"

namespace qvplugin {
namespace {

// "Fail": the run ends through the error path with this integer error.
constexpr int kRunFailed = 1;

// A run refused before anything was created: the result and the alert are
// already given.
struct Refused {};

// Where one run's geometry lands in the channel; every size in 64 bits.
struct RunGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerChannel = 1;
    std::int32_t rowBytes = 0;
    std::uint64_t pixelBytes = 0;    // height * rowBytes
    std::uint64_t pixelCount = 0;    // the pixel channel's count: pixelBytes + spare
};

// The geometry of rect, or false when it does not fit the channel's 32-bit
// fields or 64-bit sizes.
bool runGeometry(const VRect& rect, int bytesPerChannel, RunGeometry& g) {
    const std::int64_t width = rectWidth(rect);
    const std::int64_t height = rectHeight(rect);
    if (width > INT32_MAX || height > INT32_MAX) return false;
    const std::int64_t rowBytes = qvipc::hostRowBytes(width, 3 * bytesPerChannel);
    if (rowBytes > INT32_MAX) return false;
    std::uint64_t pixelBytes = 0;
    std::uint64_t pixelCount = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(rowBytes), &pixelBytes))
        return false;
    if (__builtin_add_overflow(pixelBytes, qvipc::kRgbSpareBytes, &pixelCount)) return false;
    g.width = static_cast<std::int32_t>(width);
    g.height = static_cast<std::int32_t>(height);
    g.bytesPerChannel = bytesPerChannel;
    g.rowBytes = static_cast<std::int32_t>(rowBytes);
    g.pixelBytes = pixelBytes;
    g.pixelCount = pixelCount;
    return true;
}

// The request of planes lo..hi in and out, with the run's padding and rate.
void request(const VRect& in, std::int16_t inLo, std::int16_t inHi, const VRect& out, std::int16_t outLo,
             std::int16_t outHi) {
    FilterRecord& r = *gFilterRecord;
    SetInRect(in);
    SetOutRect(out);
    SetMaskRect(kEmptyRect);
    r.inLoPlane = inLo;
    r.inHiPlane = inHi;
    r.outLoPlane = outLo;
    r.outHiPlane = outHi;
    if (r.supportsPadding) {
        r.inputPadding = plugInWantsErrorOnBoundsException;
        r.outputPadding = plugInWantsErrorOnBoundsException;
    }
    if (r.samplingSupport) r.inputRate = 0x10000;
}

bool advance() { return gFilterRecord->advanceState && gFilterRecord->advanceState() == 0; }

std::string rectText(const VRect& rect) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %lld %lld", rect.left, rect.top, static_cast<long long>(rectWidth(rect)),
                  static_cast<long long>(rectHeight(rect)));
    return text;
}

// Sample bytes of the document: 1 or 2, or 0 for a mode the plug-in refuses.
int sampleBytes() {
    switch (gFilterRecord->imageMode) {
        case plugInModeBitmap:
        case plugInModeRGBColor: return 1;
        case plugInModeRGB48: return 2;
        default: return 0;
    }
}

// Rows of length bytes, height of them, between two strided buffers.
void copyRows(const std::uint8_t* src, std::int64_t srcStep, std::uint8_t* dst, std::int64_t dstStep,
              std::int64_t length, std::int64_t height) {
    for (std::int64_t row = 0; row < height; ++row)
        std::memcpy(dst + row * dstStep, src + row * srcStep, static_cast<std::size_t>(length));
}

// Whether the host's data and both strides hold rows of length bytes.
bool rowsFit(const void* hostData, std::int64_t hostRowBytes, std::int64_t rowBytes, std::int64_t length) {
    return hostData && hostRowBytes >= length && rowBytes >= length;
}

// The editor's error text, read within the message field whatever it holds,
// with control characters made harmless for the one-line trace.
std::string editorMessage(const IPCParams& record) {
    std::string text(record.message, strnlen(record.message, sizeof record.message));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// The profile handle's bytes into a new profile channel, or an empty channel
// when the host offers none.
std::unique_ptr<CQVIPC<std::uint8_t>> makeProfileChannel(const std::string& id, IPCParams& record) {
    const FilterRecord& r = *gFilterRecord;
    const std::string name = qvipc::segmentName(qvipc::kIccChannel, id);
    if (!r.canUseICCProfiles || !r.iCCprofileData || r.iCCprofileSize < 1) {
        record.iccSize = 0;
        return std::make_unique<CQVIPC<std::uint8_t>>(name.c_str(), qvipc::kIccEmptyCount);
    }
    const HandleProcs* procs = r.handleProcs;
    const char* bytes = procs && procs->lockProc ? procs->lockProc(r.iCCprofileData, 1) : nullptr;
    if (!bytes) {
        QVTRACE("VA-DoStart(), the profile could not be locked", r.iCCprofileSize);
        throw kRunFailed;
    }
    const auto size = static_cast<std::uint64_t>(r.iCCprofileSize);
    std::unique_ptr<CQVIPC<std::uint8_t>> profile;
    try {
        profile = std::make_unique<CQVIPC<std::uint8_t>>(name.c_str(), size + qvipc::kIccSpareBytes);
        std::memcpy(profile->getDataPtr(), bytes, static_cast<std::size_t>(size));
    } catch (...) {
        if (procs->unlockProc) procs->unlockProc(r.iCCprofileData);
        throw;
    }
    record.iccSize = r.iCCprofileSize;
    if (procs->unlockProc) procs->unlockProc(r.iCCprofileData);
    return profile;
}

class FilterRun {
public:
    void run() {
        QVTRACE("VA-DoStart()", "begin");
        if (!LockHandles()) {
            // The result says which: filterBadParameters or memFullErr.
            showFailureAlert("Error: the host did not pass the filter's parameters.");
            return;
        }
        ReadRegistryParameters();
        std::uint8_t showFlag = 1;
        ReadScriptParameters(&showFlag);
        gIPCProc = nullptr;
        try {
            start(showFlag);
        } catch (const Refused&) {
            drop();
        } catch (int error) {
            drop();
            QVTRACE("VA-DoStart(), exception", error);
            userCanceled(kReportError);
        } catch (const std::exception& e) {
            drop();
            QVTRACE("VA-DoStart(), standard C/C++ exception", e.what());
            userCanceled("Error: C++ exception");
        } catch (...) {
            drop();
            QVTRACE("VA-DoStart(), standard C/C++ exception", "unknown");
            userCanceled("Error: C++ exception");
        }
        gIPCParams = nullptr;
        gIPCProc = nullptr;
    }

private:
    void start(std::uint8_t showFlag) {
        const int mode = is16Bits();
        if (mode < 0) throw Refused{};  // filterBadMode, no alert: the host says why
        const VRect rect = GetFilterRect();
        if (rectWidth(rect) == 0 || rectHeight(rect) == 0) {
            userCanceled("Error: the area to filter is empty.");
            throw Refused{};
        }
        const std::string id = qvipc::newChannelId();

        control_ = std::make_unique<CQVIPC<IPCParams>>(qvipc::segmentName(qvipc::kParamChannel, id).c_str(), 1);
        gIPCParams = control_->getDataPtr();
        if (!gIPCParams) fail("Error: cannot create paramsShMem.");
        IPCParams& record = *gIPCParams;
        record.params = *gParams;
        record.showUI = showFlag ? 1 : 0;
        record.message[0] = 0;
        qvipc::publishStatus(record, qvipc::kStatusPending);

        RunGeometry g;
        if (!runGeometry(rect, mode == 1 ? 2 : 1, g)) fail("Error: cannot create rgbShMem.");
        record.width = g.width;
        record.height = g.height;
        record.bytesPerChannel = g.bytesPerChannel;
        record.rowBytes = g.rowBytes;

        pixels_ = std::make_unique<CQVIPC<std::uint8_t>>(qvipc::segmentName(qvipc::kRgbChannel, id).c_str(),
                                                         g.pixelCount);
        std::uint8_t* rows = pixels_->getDataPtr();
        if (!rows) fail("Error: cannot create rgbShMem.");
        std::memset(rows, 255, static_cast<std::size_t>(g.pixelBytes));
        if (!getInData(rect, rows, g.rowBytes)) fail("Error: getInData failure");

        profile_ = makeProfileChannel(id, record);

        QVTRACE("VA-Create IPC", "begin");
        process_ = std::make_unique<CQVProcess>();
        gIPCProc = process_.get();
        QVTRACE("VA-Create IPC - end, gIPCProc", static_cast<const void*>(gIPCProc));
        QVTRACE("VA-Launch GUI", "begin");
        char programName[] = "Quorvel Tessora";
        char* argv[] = {programName, nullptr};
        const std::string program = editorPath();
        if (!process_->launch(program.c_str(), argv, editorEnvironment(id))) {
            process_.reset();
            gIPCProc = nullptr;
            QVTRACE("VA-doStart()", "Error: launch plug-in failure");
            userCanceled("Error: launch plug-in failure.");
            profile_.reset();
            throw kRunFailed;
        }
        QVTRACE("VA-Launch GUI", "end");
        DoUI();

        if (gData) *gData = 0;
        process_->reap(kEditorExitGrace);
        process_.reset();
        gIPCProc = nullptr;
        profile_.reset();
        const std::uint8_t status = qvipc::readStatus(record);
        QVTRACE("VA-IPC OutStatus", static_cast<int>(status));
        if (status == qvipc::kStatusApplied) {
            applied(rect, g);
            return;
        }
        notApplied(status, record);
    }

    void applied(const VRect& rect, const RunGeometry& g) {
        pixels_->lock();
        if (!saveOutData(rect, pixels_->getDataPtr(), g.rowBytes)) {
            pixels_->unlock();
            fail("Error: saveOutData failure.");
        }
        pixels_->unlock();
        control_->lock();
        *gParams = gIPCParams->params;
        control_->unlock();
        pixels_.reset();
        control_.reset();
        gIPCParams = nullptr;
        DoContinue();
        if (gFilterRecord->advanceState) gFilterRecord->advanceState();
        QVTRACE("VA-DoStart()", "end");
    }

    void notApplied(std::uint8_t status, const IPCParams& record) {
        if (LockHandles()) WriteScriptParameters();
        switch (status) {
            case qvipc::kStatusCancelled:
                userCanceled(nullptr);
                QVTRACE("VA-DoStart()", "User Cancelled");
                pixels_.reset();
                control_.reset();
                return;
            case qvipc::kStatusPending:
                QVTRACE("VA-doStart()", "Error: plug-in has crashed.");
                break;
            case qvipc::kStatusFailed:
                QVTRACE("VA-doStart()", editorMessage(record).c_str());
                break;
            default:
                QVTRACE("VA-doStart()", "Error: unknown.");
                break;
        }
        throw kRunFailed;
    }

    // The step's own alert, then the run fails.
    [[noreturn]] void fail(const char* text) {
        userCanceled(text);
        throw kRunFailed;
    }

    // Whatever the run made, in order: editor first, then the profile, the
    // pixel and the control channel.
    void drop() {
        if (process_) process_->reap(kEditorExitGrace);
        process_.reset();
        gIPCProc = nullptr;
        profile_.reset();
        pixels_.reset();
        control_.reset();
        gIPCParams = nullptr;
    }

    std::unique_ptr<CQVIPC<IPCParams>> control_;
    std::unique_ptr<CQVIPC<std::uint8_t>> pixels_;
    std::unique_ptr<CQVIPC<std::uint8_t>> profile_;
    std::unique_ptr<CQVProcess> process_;
};

}  // namespace

void DoStart() { FilterRun().run(); }

bool getInData(const VRect& rect, std::uint8_t* buffer, std::int32_t rowBytes) {
    QVTRACE("VA-getInData()", "begin");
    request(rect, 0, 2, kEmptyRect, 0, 2);
    if (!advance()) return false;
    QVTRACE("VA-getInData(), inRect", rectText(rect).c_str());
    if (buffer) {
        const int bytes = sampleBytes();
        const std::int64_t length = rectWidth(rect) * 3 * bytes;
        const FilterRecord& r = *gFilterRecord;
        if (bytes == 0 || !rowsFit(r.inData, r.inRowBytes, rowBytes, length)) return false;
        copyRows(static_cast<const std::uint8_t*>(r.inData), r.inRowBytes, buffer, rowBytes, length, rectHeight(rect));
    }
    QVTRACE("VA-getInData() - end", static_cast<const void*>(buffer));
    return true;
}

bool saveOutData(const VRect& rect, const std::uint8_t* buffer, std::int32_t rowBytes) {
    QVTRACE("VA-saveOutData()", "begin");
    request(kEmptyRect, 0, 2, rect, 0, 2);
    if (!advance()) return false;
    QVTRACE("VA-saveOutData(), outRect", rectText(rect).c_str());
    if (buffer) {
        const int bytes = sampleBytes();
        const std::int64_t length = rectWidth(rect) * 3 * bytes;
        const FilterRecord& r = *gFilterRecord;
        if (bytes == 0 || !rowsFit(r.outData, r.outRowBytes, rowBytes, length)) return false;
        copyRows(buffer, rowBytes, static_cast<std::uint8_t*>(r.outData), r.outRowBytes, length, rectHeight(rect));
    }
    QVTRACE("VA-saveOutData()", "end");
    return true;
}

namespace {

// One plane's elements between the host's packed rows and a buffer whose
// elements lie step apart.
bool planeRows(bool in, std::int32_t plane, const VRect& rect, std::uint8_t* buffer, std::int32_t rowBytes,
               std::int32_t step) {
    const auto p = static_cast<std::int16_t>(plane);
    if (in) {
        request(rect, p, p, kEmptyRect, 0, 0);
    } else {
        request(kEmptyRect, 0, 0, rect, p, p);
    }
    if (!advance()) return false;
    if (!buffer) return true;
    const int bytes = sampleBytes();
    const std::int64_t width = rectWidth(rect);
    const FilterRecord& r = *gFilterRecord;
    void* hostData = in ? r.inData : r.outData;
    const std::int64_t hostRowBytes = in ? r.inRowBytes : r.outRowBytes;
    if (bytes == 0 || step < 1 || !hostData || hostRowBytes < width * bytes ||
        rowBytes < ((width - 1) * step + 1) * bytes)
        return false;
    auto* host = static_cast<std::uint8_t*>(hostData);
    for (std::int64_t row = 0; row < rectHeight(rect); ++row) {
        std::uint8_t* hostRow = host + row * hostRowBytes;
        std::uint8_t* bufferRow = buffer + row * rowBytes;
        for (std::int64_t i = 0; i < width; ++i) {
            std::uint8_t* element = bufferRow + i * step * bytes;
            if (in)
                std::memcpy(element, hostRow + i * bytes, static_cast<std::size_t>(bytes));
            else
                std::memcpy(hostRow + i * bytes, element, static_cast<std::size_t>(bytes));
        }
    }
    return true;
}

}  // namespace

bool getAInPlane(std::int32_t plane, const VRect& rect, std::uint8_t* buffer, std::int32_t rowBytes,
                 std::int32_t step) {
    return planeRows(true, plane, rect, buffer, rowBytes, step);
}

bool saveAOutPlane(std::int32_t plane, const VRect& rect, const std::uint8_t* buffer, std::int32_t rowBytes,
                   std::int32_t step) {
    return planeRows(false, plane, rect, const_cast<std::uint8_t*>(buffer), rowBytes, step);
}

}  // namespace qvplugin
