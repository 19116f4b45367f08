/*
 * Makes and checks the id that keeps one run's segment names apart from another's, and joins it to
 * a base name. The 32 hex characters of newChannelId pass isValidChannelId.
 */
#include "ipclib/channelid.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace qvipc {

std::string newChannelId() {
    unsigned char bytes[16];
    // A failed or short read is not topped up: random_device refills all 16 bytes.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

bool isValidChannelId(std::string_view id) {
    const auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), alnum);
}

std::optional<std::string> channelIdFromEnvironment() {
    const char* value = std::getenv(kChannelIdVariable);
    if (!value || !isValidChannelId(value)) return std::nullopt;
    return std::string(value);
}

// With kParamChannel and a new id the name has 22 + 1 + 32 = 55 characters.
std::string segmentName(std::string_view base, std::string_view id) {
    std::string name(base);
    name += '_';
    name += id;
    return name;
}

}  // namespace qvipc
