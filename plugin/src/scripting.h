// The parameters of a recorded filter step: the host keeps them as a
// scripting descriptor (twenty typed values under four-character keys),
// which the plug-in reads when a run starts and writes when it ends, so a
// replayed step runs with the same parameters. Whether the editor shows its
// window comes from the host's play setting.
#pragma once

#include <array>
#include <cstdint>

#include "hostfilter/hostfilter.h"
#include "ipclib/ipcrecords.h"

namespace qvplugin {

struct ScriptKey {
    DescriptorKeyID key;
    std::int32_t piParam::*integer;  // one of the two is set
    double piParam::*real;
};

// The twenty keys in the order they are written (contrast before
// brightness).
extern const std::array<ScriptKey, 20> kScriptKeys;

// Reads the host's descriptor into gParams (locked) and sets *showFlag from
// the play setting; returns the answer of closing the descriptor, or 0.
std::int16_t ReadScriptParameters(std::uint8_t* showFlag);

// Writes all twenty keys from gParams as the new descriptor; 0, or
// descriptorNoWriteTokenErr when the host gives no write token.
std::int16_t WriteScriptParameters();

}  // namespace qvplugin
