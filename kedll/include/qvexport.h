// Plain C entry points of the engine library. Nothing else is visible.
#pragma once

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

#include "qvtessora.h"
