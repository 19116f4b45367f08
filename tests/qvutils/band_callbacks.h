// Allocation callbacks of a host that count their calls and can refuse.
#pragma once

#include <cstdint>

struct BandCallbacks {
    int allocations = 0, frees = 0;
    std::uint64_t lastSize = 0;
    bool refuse = false;
    static void* alloc(std::uint64_t size, void* user) {
        auto* c = static_cast<BandCallbacks*>(user);
        c->lastSize = size;
        if (c->refuse) return nullptr;
        ++c->allocations;
        return new std::uint8_t[size];
    }
    static void release(void* block, void* user) {
        ++static_cast<BandCallbacks*>(user)->frees;
        delete[] static_cast<std::uint8_t*>(block);
    }
};
