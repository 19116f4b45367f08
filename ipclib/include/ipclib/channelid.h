// Every run of the plug-in gets its own channel id: the plug-in makes one,
// appends it to the three channel names and hands it to the editor in the
// environment, so the editor's command line stays empty in channel mode and
// two runs never meet or remove each other's segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvipc {

inline constexpr const char* kChannelIdVariable = "QVTESSORA_CHANNEL";

// A fresh id: 32 hexadecimal digits from the system's random source.
std::string newChannelId();

// 1 to 64 letters and digits: nothing that could change what a name means.
bool isValidChannelId(std::string_view id);

// The id the plug-in handed over, when present and valid.
std::optional<std::string> channelIdFromEnvironment();

// base + "_" + id, e.g. "__quorvelTessora_param_1f0c...".
std::string segmentName(std::string_view base, std::string_view id);

}  // namespace qvipc
