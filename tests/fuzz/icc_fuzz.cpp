// Fuzz target over the bytes of an ICC profile held in memory, as the
// editor hands the document's and the monitor's profiles to the engine.
//
// The first input byte picks the path: bit 0 makes the header's size field
// match the input (so mutations reach the tag parser instead of the size
// check), bit 1 puts the profile on the destination side instead of the
// source side, the rest picks display pixels, 8-bit or 16-bit host rows.
// Whatever the bytes, the answer is 1 or 0, and 0 leaves the pixels as they
// were.
//
// Built with -DICC_FUZZ_SEEDS instead, the same file is a small program that
// writes valid profiles of several kinds into a corpus folder to start from.
#include <lcms2.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/icc_profile.h"

#include "prim/parallel.h"
#include "qvutils/icc.h"

#ifndef ICC_FUZZ_SEEDS

namespace {

constexpr int kWidth = 5, kHeight = 3;

std::vector<std::uint8_t> pixels(int bytesPerRow) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(bytesPerRow) * kHeight);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 53 + 7);
    return px;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prim::setThreadCount(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > INT_MAX) return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> profile(data + 1, data + size);
    if ((mode & 1) && profile.size() >= 4) {
        const auto n = static_cast<std::uint32_t>(profile.size());
        profile[0] = static_cast<std::uint8_t>(n >> 24);
        profile[1] = static_cast<std::uint8_t>(n >> 16);
        profile[2] = static_cast<std::uint8_t>(n >> 8);
        profile[3] = static_cast<std::uint8_t>(n);
    }
    // A copy of exactly the profile's length, so a read past it is seen.
    const std::vector<std::uint8_t> bytes(profile);
    const std::uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    const int n = static_cast<int>(bytes.size());
    const bool asSource = !(mode & 2);
    const std::uint8_t* src = asSource ? p : nullptr;
    const std::uint8_t* dst = asSource ? nullptr : p;
    const int srcSize = asSource ? n : 0, dstSize = asSource ? 0 : n;

    const int kind = (mode >> 2) % 3;
    const int bytesPerRow = kind == 0 ? 4 * kWidth : kind == 1 ? 3 * kWidth : 6 * kWidth;
    std::vector<std::uint8_t> px = pixels(bytesPerRow);
    const std::vector<std::uint8_t> before = px;
    int r;
    if (kind == 0) r = qv::iccConvertQImage(src, srcSize, dst, dstSize, px.data(), bytesPerRow, kWidth, kHeight);
    else r = qv::iccConvert(src, srcSize, dst, dstSize, px.data(), kind == 1, bytesPerRow, kWidth, kHeight);
    if (r != 0 && r != 1) __builtin_trap();
    if (r == 0 && px != before) __builtin_trap();
    if (kind == 0 && r == 1)
        for (int i = 3; i < bytesPerRow * kHeight; i += 4)
            if (px[i] != before[i]) __builtin_trap();  // alpha is never changed
    return 0;
}

#else

namespace {

void save(cmsHPROFILE profile, const std::string& path) {
    if (!profile) return;
    const std::vector<std::uint8_t> bytes = profileBytes(profile);
    if (bytes.empty()) return;
    // One seed for each side and pixel kind: the path byte comes first.
    for (int mode : {0, 1, 2, 4, 7, 8, 11}) {
        std::FILE* f = std::fopen((path + "-" + std::to_string(mode)).c_str(), "wb");
        if (!f) return;
        const auto m = static_cast<std::uint8_t>(mode);
        std::fwrite(&m, 1, 1, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const cmsFloat64Number params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* parametric = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {gamma, parametric, gamma};
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE wide = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};

    save(cmsCreate_sRGBProfile(), dir + "/srgb");
    save(cmsCreateRGBProfile(&d65, &wide, curves), dir + "/wide");
    cmsHPROFILE v2 = cmsCreateRGBProfile(&d65, &wide, curves);
    cmsSetProfileVersion(v2, 2.1);
    save(v2, dir + "/wide-v2");
    save(cmsCreateGrayProfile(cmsD50_xyY(), gamma), dir + "/grey");
    save(cmsCreateLab4Profile(nullptr), dir + "/lab");
    save(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300), dir + "/cmyk-link");
    // A profile built of lookup tables (A2B0 / B2A0) rather than matrices.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    save(cmsTransform2DeviceLink(t, 4.3, 0), dir + "/srgb-lab-link");
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    cmsFreeToneCurve(gamma);
    cmsFreeToneCurve(parametric);
    return 0;
}

#endif
