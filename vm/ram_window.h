// The processor's direct path to guest RAM: the host memory behind it, its size, the
// A20 mask, and a generation number that moves whenever an address may change between
// RAM and the bus (the chipset's PAM and SMRAM registers, any configuration write
// through the memory controller's ports, the A20 gate). The processor keeps the
// routing of recently used pages and asks again only when the generation has moved.
#pragma once

#include <cstdint>

class IRamRouting {
public:
    // Whether an access at `addr` (below the RAM size) is made on RAM rather than sent
    // to the bus. An answer holds for the whole 4-KiB page of `addr`.
    virtual bool routes_read_to_ram(uint32_t addr, bool data_read) = 0;
    virtual bool routes_write_to_ram(uint32_t addr) = 0;
    virtual uint8_t* ram_host() const = 0;
    virtual uint32_t ram_bytes() const = 0;

protected:
    ~IRamRouting() = default;
};

struct ram_window_t {
    uint8_t* host = nullptr;  // null: no RAM to reach directly
    uint32_t size = 0;
    uint32_t a20_mask = 0xFFFFFFFFu;
    uint32_t generation = 1;
    IRamRouting* routing = nullptr;
};
