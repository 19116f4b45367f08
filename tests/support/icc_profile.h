// ICC profiles as the bytes a host image or a file carries.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

// The profile's bytes; the profile is closed.
inline std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline std::vector<std::uint8_t> srgbProfile() { return profileBytes(cmsCreate_sRGBProfile()); }
