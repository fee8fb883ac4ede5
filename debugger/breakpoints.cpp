/*
 * Keeps breakpoints in a fixed array of singly linked chains. The bucket is the address masked
 * with BUCKETS - 1, which picks the low bits because BUCKETS is a power of two. The table owns
 * every node: insert reuses a node of the same address, and remove and clear delete nodes, so
 * pointers from lookup or the list stay valid only until those calls.
 */
#include "debugger/breakpoints.h"

// The trailing () value-initializes the heads, so every chain starts empty.
BreakPointHash::BreakPointHash() : m_heads(new BPoint*[BUCKETS]()) {}

BreakPointHash::~BreakPointHash() { clear(); }

void BreakPointHash::insert_breakpoint(uint32_t address, int flags) {
    BPoint*& head = m_heads[address & (BUCKETS - 1)];
    for (BPoint* p = head; p; p = p->next) {
        if (p->address == address) {
            p->enabled = true;
            p->flags = flags;
            return;
        }
    }
    head = new BPoint{address, true, flags, head};
}

void BreakPointHash::remove_breakpoint(uint32_t address) {
    // Walking a pointer to the link lets the head and inner nodes be unlinked the same way, and
    // the loop goes on after a deletion, so duplicates of the address all go.
    BPoint** link = &m_heads[address & (BUCKETS - 1)];
    while (BPoint* p = *link) {
        if (p->address == address) {
            *link = p->next;
            delete p;
        } else {
            link = &p->next;
        }
    }
}

BPoint* BreakPointHash::lookup_breakpoint(uint32_t address) const {
    for (BPoint* p = m_heads[address & (BUCKETS - 1)]; p; p = p->next)
        if (p->address == address) return p;
    return nullptr;
}

void BreakPointHash::get_bp_list(std::vector<BPoint*>& list) const {
    list.clear();
    for (unsigned b = 0; b < BUCKETS; ++b)
        for (BPoint* p = m_heads[b]; p; p = p->next) list.push_back(p);
}

void BreakPointHash::clear() {
    for (unsigned b = 0; b < BUCKETS; ++b) {
        while (BPoint* p = m_heads[b]) {
            m_heads[b] = p->next;
            delete p;
        }
    }
}
