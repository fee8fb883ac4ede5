// Test rig for the processor: a fake debug manager (CPU debugger at handle 0, events
// and panics recorded), a flat-memory device manager with a port log, and the
// machine object only for its clock and signal lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "vm/device.h"
#include "vm/pc_system.h"
#include "vm/vdbg.h"
#include "support/fake_bus.h"
#include "support/recording_dbg.h"

// The CPU debugger is handle 0; its events are kept with their first data words.
class FakeDbg final : public RecordingDbgManager {
public:
    struct Event {
        int event;
        uint32_t w0, w1, w2;
    };
    std::vector<Event> events;
    bool record_events = true;

    int handle_for(const GUID& id) override { return id == IDVD_CpuVirtualDebugger ? 0 : -1; }
    void on_event(int, int event, void* data) override {
        if (!record_events || event < 2) return;
        const uint32_t* w = static_cast<const uint32_t*>(data);
        unsigned words = (event == 6 || event == 7 || event == 11) ? 3 : (event == 10 || event >= 14) ? 2 : 1;
        events.push_back({event, w[0], words > 1 ? w[1] : 0, words > 2 ? w[2] : 0});
    }
    size_t count(int event) const {
        size_t n = 0;
        for (const auto& e : events) n += e.event == event;
        return n;
    }
};

// 16 MB of RAM at 0 and a 64-KB ROM image aliased at the top of the 4-GB space.
using FlatBus = FakeBus;

class CpuRig : public ::testing::Test {
protected:
    CpuRig() {
        g_vdbg = &dbg;
        machine.ticks_left = machine.ticks_in_period = uint64_t(1) << 40;
        cpu = std::make_unique<CCpu>(&machine);
        cpu->connect_to_devices(&bus);
        dbg.events.clear();
    }
    ~CpuRig() override {
        cpu.reset();
        g_vdbg = nullptr;
    }

    void load(uint32_t physical, const std::vector<uint8_t>& bytes) {
        for (size_t n = 0; n < bytes.size(); ++n) *bus.at(physical + uint32_t(n)) = bytes[n];
    }
    void put32(uint32_t physical, uint32_t v) { bus.write_physical_dword(physical, v); }
    uint32_t get32(uint32_t physical) { return bus.read_physical_dword(physical); }
    uint16_t get16(uint32_t physical) { return bus.read_physical_word(physical); }

    // Real mode at cs:ip with a stack at 0000:8000 and DS = ES = 0.
    void real_mode_at(uint16_t cs, uint16_t ip) {
        cpu->load_real_mode_seg(SEG_REG_CS, cs);
        cpu->load_real_mode_seg(SEG_REG_SS, 0);
        cpu->load_real_mode_seg(SEG_REG_DS, 0);
        cpu->load_real_mode_seg(SEG_REG_ES, 0);
        cpu->EIP = ip;
        cpu->ESP = 0x8000;
        cpu->bytesleft = 0;
        cpu->need_decode = 1;
    }
    // Executes exactly n instructions.
    void step(unsigned n) {
        cpu->cpu_mode = EXEC_STEP;
        if (cpu->need_decode) cpu->multiStep(1);
        for (unsigned k = 0; k < n; ++k) cpu->multiStep(1);
    }
    // Runs until halted (HLT) or `limit` slices.
    void run_to_halt(unsigned limit = 1000) {
        cpu->cpu_mode = EXEC_RUN;
        for (unsigned k = 0; k < limit && !(cpu->pending_debug & 0x80000000u); ++k) cpu->multiStep(1);
    }

    FakeDbg dbg;
    CPcSystem machine;
    FlatBus bus;
    std::unique_ptr<CCpu> cpu;
};
