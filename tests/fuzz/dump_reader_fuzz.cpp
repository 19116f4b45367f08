// libFuzzer target: the debug dump readers on arbitrary file contents.
// The first byte picks the reader (and a channel number), the rest is the
// file. A crash, a sanitizer report, a damaged guard row (an uncaught 103)
// or a runaway allocation is a finding; a refused file is not.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qvutils/debugdump.h"
#include "zazor/debugdump.h"

namespace {

std::filesystem::path g_dir;
std::string g_path;

void removeDir() { std::filesystem::remove_all(g_dir); }

template <class Image>
void readEngine(Image& img, int (*reader)(const char*, Image*)) {
    reader(g_path.c_str(), &img);
    img.release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_dir = pattern;
    g_path = (g_dir / "dump.txt").string();
    std::atexit(removeDir);
    // The readers report on standard output; keep the fuzzer's log readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    const char* path = g_path.c_str();
    const int which = data[0] % 11;
    const int channel = data[0] / 11 % 5;  // 0 is refused, 4 exceeds most headers
    try {
        switch (which) {
            case 0: { zazor::ImageBuf<float> b; b.alloc(4, 3); zazor::readTxt_32f(path, b); break; }
            case 1: { zazor::ImageBuf<std::uint8_t> b; b.alloc(4, 3); zazor::readTxt_8u(path, b); break; }
            case 2: { zazor::ImageBufC3<std::uint8_t> b; b.alloc(4, 3); zazor::readTxt_8u(path, b); break; }
            case 3: { zazor::ImageBuf<float> b; zazor::readTxt_32f(path, b); break; }
            case 4: { qv::IMG3<float> i(4, 3); readEngine<qv::IMG<float, 3>>(i, qv::readTxt_32f); break; }
            case 5: { qv::IMG3<std::uint8_t> i(4, 3); readEngine<qv::IMG<std::uint8_t, 3>>(i, qv::readTxt_8u); break; }
            case 6: { qv::GIMG<std::uint8_t> i(4, 3); readEngine<qv::IMG<std::uint8_t, 1>>(i, qv::readTxt_8u); break; }
            case 7: { qv::GIMG<short> i(4, 3); readEngine<qv::IMG<short, 1>>(i, qv::readTxt_16s); break; }
            case 8: { qv::GIMG<float> i(4, 3); qv::readTxtChannel_32f(path, &i, channel); i.release(); break; }
            case 9: { qv::GIMG<short> i(4, 3); qv::readTxtChannel_16s(path, &i, channel); i.release(); break; }
            case 10: { qv::GIMG<float> i(4, 3); readEngine<qv::IMG<float, 1>>(i, qv::readTxtCrop_32f); break; }
        }
    } catch (const qv::MemoryException&) {
        // A header the file can back may still ask for more than there is.
    }
    return 0;
}
