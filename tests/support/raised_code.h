// The engine's classes report failure by throwing their integer code.
#pragma once

#include <functional>

// The code fn throws, 0 when it returns.
inline int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (int code) {
        return code;
    }
    return 0;
}
