/*
 * Moves the filter's parameters between the host's scripting descriptor and gParams. One table,
 * kScriptKeys, pairs each key with a piParam field and drives both directions: reading looks up
 * whichever key the host delivers, and writing walks the table from start to end. Both need
 * gParams locked to move values, and both work through a host token that is opened, used and
 * closed. They also replace or clear the descriptor handle in the host's record, so that a
 * disposed handle does not stay there.
 */
#include "scripting.h"

#include "misc/filetrace.h"
#include "plugin.h"

namespace qvplugin {
namespace {

// Setting one member pointer and leaving the other null is what marks the value's type; readValue
// and WriteScriptParameters branch on it.
constexpr ScriptKey integerKey(char a, char b, char c, char d, std::int32_t piParam::*field) {
    return ScriptKey{HOSTFILTER_FOURCC(a, b, c, d), field, nullptr};
}
constexpr ScriptKey floatKey(char a, char b, char c, char d, double piParam::*field) {
    return ScriptKey{HOSTFILTER_FOURCC(a, b, c, d), nullptr, field};
}

const ScriptKey* findKey(DescriptorKeyID key) {
    for (const ScriptKey& k : kScriptKeys)
        if (k.key == key) return &k;
    return nullptr;
}

// The value of the key just met, by its type in the table; 0 when stored.
OSErr readValue(const ReadDescriptorProcs& procs, PIReadDescriptor token, const ScriptKey& k, piParam& params) {
    if (k.integer) {
        std::int32_t value = 0;
        // A host without the needed procedure is reported like an unknown key, which ends the
        // reading loop.
        if (!procs.getIntegerProc) return descriptorUnknownKeyErr;
        const OSErr err = procs.getIntegerProc(token, &value);
        // On an error the field keeps the value it had, so a failed read does not put a 0 into the
        // parameters.
        if (err == 0) params.*k.integer = value;
        return err;
    }
    double value = 0;
    if (!procs.getFloatProc) return descriptorUnknownKeyErr;
    const OSErr err = procs.getFloatProc(token, &value);
    if (err == 0) params.*k.real = value;
    return err;
}

void disposeHandle(Handle handle) {
    // Does nothing for a null handle or when the host offers no dispose procedure, so callers need
    // no checks of their own.
    if (handle && gFilterRecord && gFilterRecord->handleProcs && gFilterRecord->handleProcs->disposeProc)
        gFilterRecord->handleProcs->disposeProc(handle);
}

}  // namespace

// A piParam field without a row here is neither recorded nor replayed. A new row also needs the
// array size raised, here and in the header, and the first row doubles as the expected key when a
// descriptor is opened.
const std::array<ScriptKey, 20> kScriptKeys{
    integerKey('o', 'm', 'd', '_', &piParam::outputMode),
    integerKey('s', 'c', 's', '_', &piParam::colorspace),
    floatKey('t', 's', 's', 'z', &piParam::tessoraSize),
    floatKey('f', 't', 'b', 't', &piParam::featureBoost),
    floatKey('d', 't', 'k', '_', &piParam::detailsStrength),
    floatKey('d', 't', 'b', 't', &piParam::detailsBoost),
    floatKey('d', 't', 'l', 'g', &piParam::detailsSize),
    floatKey('d', 't', 's', 'm', &piParam::removeSmall),
    floatKey('d', 't', 't', 'h', &piParam::removeWeak),
    floatKey('l', 'k', '_', '_', &piParam::contrast),
    floatKey('l', 'b', '_', '_', &piParam::brightness),
    floatKey('s', 'a', 't', '_', &piParam::saturation),
    floatKey('s', 't', 'b', 't', &piParam::saturationBoost),
    integerKey('d', 'm', 'd', '_', &piParam::edgeType),
    integerKey('d', 'i', 'n', 'v', &piParam::inverseEdgeColor),
    floatKey('d', 'k', '_', '_', &piParam::edgeStrength),
    floatKey('d', 't', 's', 'r', &piParam::tessoraEdge),
    floatKey('d', 't', '_', '_', &piParam::reduceWeak),
    floatKey('d', 's', '_', '_', &piParam::reduceSmall),
    floatKey('e', 'f', 't', 'n', &piParam::fattenEdge),
};

std::int16_t ReadScriptParameters(std::uint8_t* showFlag) {
    QVTRACE("VA-ReadScriptParameters()", "begin");
    PIDescriptorParameters* desc = gFilterRecord ? gFilterRecord->descriptorParameters : nullptr;
    if (!desc) {
        QVTRACE("VA-ReadScriptParameters()", "return descParams == NULL");
        return 0;
    }
    const ReadDescriptorProcs* procs = desc->readDescriptorProcs;
    if (!procs) {
        QVTRACE("VA-ReadScriptParameters()", "return readProcs == NULL");
        return 0;
    }
    OSErr result = 0;
    if (desc->descriptor) {
        QVTRACE("VA:ReadScriptParameters()", "Reading param...");
        // The list ends with 0 and names only the first key; the loop below still accepts any key
        // of the table, in any order.
        const DescriptorKeyID expected[] = {kScriptKeys[0].key, 0};
        PIReadDescriptor token =
            procs->openReadDescriptorProc ? procs->openReadDescriptorProc(desc->descriptor, expected) : nullptr;
        if (token) {
            OSErr pending = 0;
            DescriptorKeyID key = 0;
            DescriptorTypeID type = 0;
            std::int32_t flags = 0;
            // The first error ends the loop, but values already stored stay. If the third key is
            // unknown, the first two have changed gParams and the remaining fields keep what they
            // held before.
            while (pending == 0 && procs->getKeyProc && procs->getKeyProc(token, &key, &type, &flags)) {
                const ScriptKey* k = findKey(key);
                if (!k) {
                    pending = descriptorUnknownKeyErr;
                } else if (gParams) {
                    // Without locked parameters the keys are still walked through, but no value is
                    // fetched.
                    pending = readValue(*procs, token, *k, *gParams);
                }
            }
            // The answer of closing takes precedence; pending is returned only when the host has
            // no close procedure.
            result = procs->closeReadDescriptorProc ? procs->closeReadDescriptorProc(token) : pending;
            disposeHandle(desc->descriptor);
            // Cleared along with the disposal, so that WriteScriptParameters does not dispose of
            // the same handle again. If no token was opened, the descriptor stays as it was.
            desc->descriptor = nullptr;
        }
        // Set only when the host supplied a descriptor. On the other paths *showFlag is left
        // alone, so the caller must give it a starting value.
        if (showFlag) *showFlag = desc->playInfo == plugInDialogDisplay ? 1 : 0;
    }
    QVTRACE("VA-ReadScriptParameters() - return", static_cast<int>(result));
    return result;
}

std::int16_t WriteScriptParameters() {
    QVTRACE("VA:WriteScriptParameters()", "begin");
    PIDescriptorParameters* desc = gFilterRecord ? gFilterRecord->descriptorParameters : nullptr;
    // A host without scripting support, or parameters that are not locked, counts as nothing to
    // write and not as an error.
    if (!desc || !desc->writeDescriptorProcs || !gParams) return 0;
    const WriteDescriptorProcs& procs = *desc->writeDescriptorProcs;
    PIWriteDescriptor token = procs.openWriteDescriptorProc ? procs.openWriteDescriptorProc() : nullptr;
    // Returning here leaves the host's previous descriptor in place, since it is disposed of only
    // after the new values have been put.
    if (!token) return descriptorNoWriteTokenErr;
    for (const ScriptKey& k : kScriptKeys) {
        if (k.integer) {
            if (procs.putIntegerProc) procs.putIntegerProc(token, k.key, gParams->*k.integer);
        } else {
            // putFloatProc takes the address of the value, so it is given a local copy and not a
            // pointer into the locked handle.
            const double value = gParams->*k.real;
            if (procs.putFloatProc) procs.putFloatProc(token, k.key, &value);
        }
    }
    disposeHandle(desc->descriptor);
    desc->descriptor = nullptr;
    // Stays null if the host has no close procedure, and the record then holds no descriptor
    // instead of the one just disposed of.
    PIDescriptorHandle written = nullptr;
    if (procs.closeWriteDescriptorProc) procs.closeWriteDescriptorProc(token, &written);
    desc->descriptor = written;
    desc->recordInfo = plugInDialogOptional;
    QVTRACE("VA:WriteScriptParameters()", "written");
    return 0;
}

}  // namespace qvplugin
