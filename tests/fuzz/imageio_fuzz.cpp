// Fuzz target over whole image files, as the editor opens them: the bytes
// become a file in memory and go through the loader with a small pixel
// limit. Whatever the bytes, the load gives an image or an Error. An image
// that loads must save again in its own format and load back the same
// (TIFF and PNG exactly, JPEG in size and profile): the editor writes back
// every file it opened.
//
// Built with -DIMAGEIO_FUZZ_SEEDS instead, the same file is a small program
// that writes valid files of every format, depth and profile into a corpus
// folder to start from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvio/imageio.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A reference ICC profile header with a valid tag count of zero is enough
// for the writers; the seeds carry a real-looking one.
std::vector<std::uint8_t> seedProfile() {
    std::vector<std::uint8_t> p(132, 0);
    p[3] = 132;                                 // size
    std::memcpy(&p[12], "mntr", 4);             // class
    std::memcpy(&p[16], "RGB ", 4);             // colour space
    std::memcpy(&p[20], "XYZ ", 4);             // connection space
    std::memcpy(&p[36], "acsp", 4);             // signature
    p[8] = 2;                                   // version 2.0
    p[68] = 0x00; p[69] = 0x00; p[70] = 0xf6; p[71] = 0xd6;  // D50 X
    p[72] = 0x00; p[73] = 0x01; p[74] = 0x00; p[75] = 0x00;  // D50 Y
    p[76] = 0x00; p[77] = 0x00; p[78] = 0xd3; p[79] = 0x2d;  // D50 Z
    return p;
}

}  // namespace

#ifndef IMAGEIO_FUZZ_SEEDS

namespace {

std::string gFolder;

std::string extensionOf(qvio::Format f) {
    return f == qvio::Format::Tiff ? ".tif" : f == qvio::Format::Png ? ".png" : ".jpg";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "scratch-XXXXXX";  // in the work folder the script runs in
    check(::mkdtemp(templ) != nullptr);
    gFolder = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("image", MFD_CLOEXEC);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // A fixed memory figure: what loads does not depend on the machine.
    const qvio::Limits limits{std::int64_t{1} << 16, std::int64_t{1} << 30};
    try {
        const qvio::Image image = qvio::loadImage(path, limits);
        check(image.width > 0 && image.height > 0 && (image.bits == 8 || image.bits == 16));
        const auto format = qvio::formatOfContent(path);
        check(format.has_value());
        // Saved over a copy of the input, so what the writers take from the
        // file they replace (TIFF form and orientation, JPEG segments) is
        // read from the fuzzed bytes too.
        const std::string copy = gFolder + "/copy" + extensionOf(*format);
        std::FILE* f = std::fopen(copy.c_str(), "wb");
        check(f && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0);
        qvio::saveImage(copy, qvio::viewOf(image));
        const qvio::Image again = qvio::loadImage(copy, limits);
        check(again.width == image.width && again.height == image.height && again.bits == image.bits);
        check(again.icc == image.icc);
        if (*format != qvio::Format::Jpeg)
            check(std::memcmp(again.pixels.get(), image.pixels.get(),
                              static_cast<std::size_t>(image.rowBytes * image.height)) == 0);
    } catch (const qvio::Error&) {
        // A refusal or a damaged file: the expected answer to most inputs.
    }
    ::close(fd);
    return 0;
}

#else

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::uint8_t> profile = seedProfile();
    for (const char* ext : {"tif", "png", "jpg"})
        for (int bits : {8, 16})
            for (bool withProfile : {false, true}) {
                if (std::string(ext) == "jpg" && bits == 16) continue;
                qvio::Image image = qvio::allocateImage("seed", 13, 7, bits, {});
                for (std::int64_t i = 0; i < image.rowBytes * image.height; ++i)
                    image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
                if (bits == 16)
                    for (std::int64_t i = 0; i < image.rowBytes / 2 * image.height; ++i) image.row16(0)[i] &= 0x7fff;
                if (withProfile) image.icc = profile;
                const std::string path = dir + "/seed-" + std::to_string(bits) + (withProfile ? "-icc." : ".") + ext;
                try {
                    qvio::saveImage(path, qvio::viewOf(image));
                } catch (const qvio::Error& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    return 1;
                }
            }
    return 0;
}

#endif
