// The two exported functions. Loaded images are kept here until the
// process ends, so the rows and profiles handed out stay valid (the library
// is linked so that it is never unloaded before that). A failure leaves as a
// thrown char* to a per-thread text; nothing else leaves these functions.
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "qvimageio.h"
#include "qvio/imageio.h"

#define QVIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLoadedMutex;
std::vector<std::unique_ptr<qvio::Image>> gLoaded;

thread_local char gFailure[2048];

void setFailure(const char* text) { std::snprintf(gFailure, sizeof gFailure, "%s", text); }

void keep(std::unique_ptr<qvio::Image> image) {
    std::lock_guard<std::mutex> lock(gLoadedMutex);
    gLoaded.push_back(std::move(image));
}

qvio::ImageView viewOf(const ImageIOParams& params) {
    qvio::ImageView view;
    view.bits = params.bits == 8 ? 8 : 16;
    view.pixels = view.bits == 8 ? params.rgb8 : reinterpret_cast<const std::uint8_t*>(params.rgb16);
    view.rowBytes = params.rowBytes;
    view.width = params.width;
    view.height = params.height;
    view.icc = params.icc;
    view.iccLen = params.icc ? params.iccLen : 0;
    return view;
}

// Runs `work` for the file at `path` (`verb` "load" or "save", `done`
// "loaded" or "saved"): 0 when it succeeds; otherwise the failure it set,
// or the sentence for what it raised, leaves as the thrown text.
template <class Work>
int runOrThrow(const char* verb, const char* done, const char* path, Work work) {
    try {
        if (!path || !*path) setFailure("No image file was named.");
        else if (work()) return 0;
    } catch (const std::bad_alloc&) {
        std::snprintf(gFailure, sizeof gFailure, "There is not enough memory to %s \"%s\".", verb, path);
    } catch (const std::exception& e) {
        setFailure(e.what());
    } catch (...) {
        std::snprintf(gFailure, sizeof gFailure, "\"%s\" cannot be %s.", path, done);
    }
    throw static_cast<char*>(gFailure);
}

}  // namespace

QVIO_EXPORT int qvImageLoad(const char* path, ImageIOParams* params, char** /*argv*/, int /*reserved*/) {
    return runOrThrow("load", "loaded", path, [&] {
        if (!params) {
            setFailure("No image record was given.");
            return false;
        }
        auto image = std::make_unique<qvio::Image>(qvio::loadImage(path));
        qvio::Image& kept = *image;
        keep(std::move(image));
        ImageIOParams filled{};
        if (kept.bits == 8)
            filled.rgb8 = kept.pixels.get();
        else
            filled.rgb16 = kept.row16(0);
        filled.rowBytes = static_cast<std::int32_t>(kept.rowBytes);
        filled.width = kept.width;
        filled.height = kept.height;
        filled.icc = kept.icc.empty() ? nullptr : kept.icc.data();
        filled.iccLen = static_cast<std::int32_t>(kept.icc.size());
        filled.bits = kept.bits;
        *params = filled;
        return true;
    });
}

QVIO_EXPORT int qvImageSave(const char* path, const ImageIOParams* params, int /*reserved*/) {
    return runOrThrow("save", "saved", path, [&] {
        if (!params) {
            setFailure("No image record was given.");
            return false;
        }
        qvio::saveImage(path, viewOf(*params));
        return true;
    });
}
