// What the CPU debugger asks the processor to report while the machine runs. The
// processor sends an event only when its receiver acts on it, so an idle debugger
// costs one predictable branch per instruction instead of two calls through the
// debug manager.
#pragma once

#include <cstdint>
#include <cstring>

// Linear addresses at which a decode must be reported (execution breakpoints, the
// run-to target). Both bitmaps are hashed: a page bitmap by linear page number modulo
// 64K pages, consulted once per prefetch window, and an address bitmap by the low 19
// bits of the address, consulted per instruction only inside a marked page. A marked
// address may be a false positive (the debugger then finds nothing to do); an
// address that was never marked is never reported.
struct CpuDecodeWatch {
    static constexpr unsigned PAGE_BITS = 16;
    static constexpr unsigned ADDR_BITS = 19;
    uint64_t pages[(1u << PAGE_BITS) / 64];
    uint64_t addrs[(1u << ADDR_BITS) / 64];

    void clear() {
        std::memset(pages, 0, sizeof pages);
        std::memset(addrs, 0, sizeof addrs);
    }
    void mark(uint32_t linear) {
        const uint32_t p = (linear >> 12) & ((1u << PAGE_BITS) - 1);
        const uint32_t a = linear & ((1u << ADDR_BITS) - 1);
        pages[p >> 6] |= uint64_t(1) << (p & 63);
        addrs[a >> 6] |= uint64_t(1) << (a & 63);
    }
    bool page_marked(uint32_t linear) const {
        const uint32_t p = (linear >> 12) & ((1u << PAGE_BITS) - 1);
        return (pages[p >> 6] >> (p & 63)) & 1;
    }
    bool addr_marked(uint32_t linear) const {
        const uint32_t a = linear & ((1u << ADDR_BITS) - 1);
        return (addrs[a >> 6] >> (a & 63)) & 1;
    }
};

// Pages holding a data breakpoint: a data access is reported only when its first
// byte lies in a marked page (linear page number modulo 64K pages; a false positive
// costs one look-up in the debugger).
struct CpuDataWatch {
    static constexpr unsigned PAGE_BITS = 16;
    uint64_t pages[(1u << PAGE_BITS) / 64];

    void clear() { std::memset(pages, 0, sizeof pages); }
    void mark(uint32_t linear) {
        const uint32_t p = (linear >> 12) & ((1u << PAGE_BITS) - 1);
        pages[p >> 6] |= uint64_t(1) << (p & 63);
    }
    bool page_marked(uint32_t linear) const {
        const uint32_t p = (linear >> 12) & ((1u << PAGE_BITS) - 1);
        return (pages[p >> 6] >> (p & 63)) & 1;
    }
};
