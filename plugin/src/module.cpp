// The loadable module's one exported symbol: the host's entry point.
#include "hostfilter/hostfilter.h"
#include "plugin.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* record, intptr_t* data,
                                                                  int16_t* result) {
    qvplugin::pluginMain(selector, record, data, result);
}
