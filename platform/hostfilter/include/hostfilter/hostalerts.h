/* A host that wants to show a plug-in's alerts in its own windows offers this
 * suite through SPBasicSuite.AcquireSuite. A plug-in loaded into the host's
 * process must not start a GUI toolkit of its own; without the suite it
 * writes its alerts to the standard error stream.
 */
#ifndef HOSTFILTER_HOSTALERTS_H
#define HOSTFILTER_HOSTALERTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kHostAlertSuite "Host Alert Suite for Plug-ins"
#define kHostAlertSuiteVersion1 1

enum { hostAlertWarning = 0, hostAlertInformational = 1 };

typedef struct HostAlertSuite1 {
    /* Shows a modal alert with buttonCount buttons (at least one; the first
     * is the default) and returns the index of the one chosen, or -1 when
     * the alert could not be shown. Texts are UTF-8. */
    int32_t (*showAlert)(const char* title, const char* text, int32_t style, const char* const* buttons,
                         int32_t buttonCount);
} HostAlertSuite1;

#ifdef __cplusplus
}
#endif

#endif /* HOSTFILTER_HOSTALERTS_H */
