// A device for tests that serves nothing unless told to: no ports, no memory, no DMA
// cycles, no timer. A test derives from it and overrides only what it observes.
#pragma once

#include "vm/device.h"

class TestDevice : public CPortDevice {
public:
    TestDevice() : CPortDevice(nullptr) {}
    void reset() override {}
    void destroy() override {}
    unsigned io_read(unsigned, unsigned) override { return 0xFFFFFFFFu; }
    void io_write(unsigned, unsigned, unsigned) override {}
    const char* get_name() const override { return "test device"; }
};
