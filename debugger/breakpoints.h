// Breakpoint table of the CPU debugger: 65536 bucket heads indexed by the low 16 bits
// of the linear address, each a chain of nodes, most recently inserted first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

enum : int { BP_READ = 1, BP_WRITE = 2 };

struct BPoint {
    uint32_t address;
    bool enabled;
    int flags;
    BPoint* next;
};

class BreakPointHash {
public:
    static constexpr unsigned BUCKETS = 65536;

    BreakPointHash();
    ~BreakPointHash();
    BreakPointHash(const BreakPointHash&) = delete;
    BreakPointHash& operator=(const BreakPointHash&) = delete;

    // An existing node of the address is enabled again and gets the new flags;
    // otherwise a new enabled node goes to the head of the bucket.
    void insert_breakpoint(uint32_t address, int flags);
    // Deletes every node of the address.
    void remove_breakpoint(uint32_t address);
    // The first node of the address, or null.
    BPoint* lookup_breakpoint(uint32_t address) const;
    // Every node in bucket order, chain order within a bucket.
    void get_bp_list(std::vector<BPoint*>& list) const;
    void clear();

private:
    std::unique_ptr<BPoint*[]> m_heads;
};
