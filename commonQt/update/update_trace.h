// The update check, the preferences dialog and the Help menu write their
// trace lines here. Start-up points the sink at the editor's trace; until then
// lines go nowhere.
#pragma once

#include <QVariant>

namespace qvupdate {

using TraceSink = void (*)(const char* label, const QVariant& value);

void setTraceSink(TraceSink sink);
void trace(const char* label, const QVariant& value);

// Writes the label with "begin" now and with "end" when the scope is left.
class TraceScope {
public:
    explicit TraceScope(const char* label) : label(label) { trace(label, QStringLiteral("begin")); }
    ~TraceScope() { trace(label, QStringLiteral("end")); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* label;
};

}  // namespace qvupdate
