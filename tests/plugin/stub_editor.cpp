// A stand-in for the editor program in channel mode, for the plug-in's
// tests: it opens the run's three channels (id in QVTESSORA_CHANNEL), writes
// what it was given to a report file, and ends the way it is told.
//
//   STUB_EDITOR_MODE    apply      invert every sample, change the parameters, status 0
//                       cancel     status 1
//                       error      status 2 with the message "stub editor failed"
//                       longerror  status 2 with a message filling the field, no NUL
//                       crash      killed by a signal before any status
//                       exit       ends without a status
//                       hang       waits until it is killed
//                       linger     as apply, then ends 0.3 s later
//                       stay       as apply, then waits until it is killed
//   STUB_EDITOR_REPORT  where to write "key value" lines about the run
//                       (written before the mode acts, through a rename)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"

namespace {

// Descriptors above the standard three, other than the listing's own.
int extraDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

bool stdinIsDevNull() {
    struct stat in {};
    struct stat null {};
    return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev &&
           S_ISCHR(in.st_mode);
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out.empty() ? "-" : out;
}

std::string paramsText(const piParam& p) {
    std::ostringstream out;
    out.precision(17);
    out << p.outputMode << ' ' << p.colorspace << ' ' << p.tessoraSize << ' ' << p.featureBoost << ' '
        << p.detailsStrength << ' ' << p.detailsBoost << ' ' << p.detailsSize << ' ' << p.removeSmall << ' '
        << p.removeWeak << ' ' << p.brightness << ' ' << p.contrast << ' ' << p.saturation << ' '
        << p.saturationBoost << ' ' << p.edgeType << ' ' << p.inverseEdgeColor << ' ' << p.edgeStrength << ' '
        << p.tessoraEdge << ' ' << p.reduceWeak << ' ' << p.reduceSmall << ' ' << p.fattenEdge;
    return out.str();
}

void writeReport(const char* path, const std::string& text) {
    if (!path || !*path) return;
    const std::string temporary = std::string(path) + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
    }
    std::rename(temporary.c_str(), path);
}

void invert(std::uint8_t* rows, const IPCParams& r) {
    for (std::int64_t y = 0; y < r.height; ++y) {
        std::uint8_t* row = rows + y * r.rowBytes;
        const std::int64_t samples = std::int64_t{r.width} * 3;
        if (r.bytesPerChannel == 1) {
            for (std::int64_t i = 0; i < samples; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
        } else {
            for (std::int64_t i = 0; i < samples; ++i) {
                std::uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                v = static_cast<std::uint16_t>(32768 - std::min<std::uint16_t>(v, 32768));
                std::memcpy(row + 2 * i, &v, 2);
            }
        }
    }
}

// The bytes after each row's pixels hold 255, the spare bytes after the
// last row 0.
void checkPadding(const std::uint8_t* rows, std::uint64_t count, const IPCParams& r, bool& tails, bool& spare) {
    tails = true;
    const std::int64_t used = std::int64_t{r.width} * 3 * r.bytesPerChannel;
    for (std::int64_t y = 0; y < r.height; ++y)
        for (std::int64_t i = used; i < r.rowBytes; ++i) tails = tails && rows[y * r.rowBytes + i] == 255;
    spare = true;
    for (std::uint64_t i = static_cast<std::uint64_t>(r.height) * r.rowBytes; i < count; ++i)
        spare = spare && rows[i] == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int extraFds = extraDescriptors();
    const bool devNull = stdinIsDevNull();
    const std::string mode = std::getenv("STUB_EDITOR_MODE") ? std::getenv("STUB_EDITOR_MODE") : "apply";
    const std::optional<std::string> id = qvipc::channelIdFromEnvironment();
    if (!id) {
        std::fprintf(stderr, "stub editor: no channel id\n");
        return 3;
    }
    std::unique_ptr<CQVIPC<IPCParams>> control;
    std::unique_ptr<CQVIPC<std::uint8_t>> pixels;
    std::unique_ptr<CQVIPC<std::uint8_t>> profile;
    try {
        control = std::make_unique<CQVIPC<IPCParams>>(qvipc::segmentName(qvipc::kParamChannel, *id).c_str(), 0);
        if (control->lockWithTimeout() != 0) return 4;
        pixels = std::make_unique<CQVIPC<std::uint8_t>>(qvipc::segmentName(qvipc::kRgbChannel, *id).c_str(), 0);
        if (pixels->lockWithTimeout() != 0) return 4;
        profile = std::make_unique<CQVIPC<std::uint8_t>>(qvipc::segmentName(qvipc::kIccChannel, *id).c_str(), 0);
    } catch (int code) {
        std::fprintf(stderr, "stub editor: channel error %d\n", code);
        return 5;
    }
    IPCParams& r = *control->getDataPtr();
    if (qvipc::checkControlRecord(r, pixels->getCount(), profile->getCount()) != 0) {
        qvipc::writeMessage(r, "stub editor: bad control record");
        qvipc::publishStatus(r, qvipc::kStatusFailed);
        return 6;
    }
    bool tails = false;
    bool spare = false;
    checkPadding(pixels->getDataPtr(), pixels->getCount(), r, tails, spare);

    std::ostringstream report;
    report << "pid " << ::getpid() << "\n"
           << "argc " << argc << "\n"
           << "argv0 " << (argc > 0 ? argv[0] : "") << "\n"
           << "extra_fds " << extraFds << "\n"
           << "stdin_devnull " << devNull << "\n"
           << "channel " << *id << "\n"
           << "showUI " << int{r.showUI} << "\n"
           << "status " << int{r.status} << "\n"
           << "width " << r.width << "\nheight " << r.height << "\nrowBytes " << r.rowBytes << "\n"
           << "bytesPerChannel " << r.bytesPerChannel << "\n"
           << "iccSize " << r.iccSize << "\n"
           << "profileCount " << profile->getCount() << "\n"
           << "profile " << hex(profile->getDataPtr(), static_cast<std::size_t>(r.iccSize)) << "\n"
           << "pixelCount " << pixels->getCount() << "\n"
           << "tails255 " << tails << "\n"
           << "spareZero " << spare << "\n"
           << "params " << paramsText(r.params) << "\n";
    writeReport(std::getenv("STUB_EDITOR_REPORT"), report.str());

    const auto applied = [&] {
        invert(pixels->getDataPtr(), r);
        r.params.outputMode = 2;
        r.params.saturation = 2.5;
        r.params.edgeType = 5;
        pixels->unlock();
        control->unlock();
        qvipc::publishStatus(r, qvipc::kStatusApplied);
    };
    if (mode == "apply") {
        applied();
    } else if (mode == "cancel") {
        pixels->unlock();
        control->unlock();
        qvipc::publishStatus(r, qvipc::kStatusCancelled);
    } else if (mode == "error") {
        qvipc::writeMessage(r, "stub editor failed");
        qvipc::publishStatus(r, qvipc::kStatusFailed);
    } else if (mode == "longerror") {
        std::memset(r.message, 'x', sizeof r.message);
        qvipc::publishStatus(r, qvipc::kStatusFailed);
    } else if (mode == "crash") {
        ::raise(SIGKILL);
    } else if (mode == "exit") {
        std::_Exit(0);
    } else if (mode == "hang") {
        for (;;) ::pause();
    } else if (mode == "linger") {
        applied();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (mode == "stay") {
        applied();
        for (;;) ::pause();
    }
    return 0;
}
