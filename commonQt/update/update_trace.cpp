/*
 * One process-wide function pointer receives each trace line; setting it to null silences tracing
 * again.
 */
#include "update/update_trace.h"

namespace qvupdate {

namespace {
TraceSink gSink = nullptr;
}

void setTraceSink(TraceSink sink)
{
    gSink = sink;
}

void trace(const char* label, const QVariant& value)
{
    if (gSink)
        gSink(label, value);
}

}  // namespace qvupdate
