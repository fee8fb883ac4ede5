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

class FakeDbg final : public IVDbgManager {
public:
    struct Event {
        int event;
        uint32_t w0, w1, w2;
    };
    std::vector<Event> events;
    std::vector<std::string> panics;
    bool record_events = true;

    int register_vdebugger(IVDebugger*) override { return 0; }
    int get_vdebugger_handle(const GUID& id) override { return id == _IDVD_CpuVirtualDebugger ? 0 : -1; }
    IVDebugger* get_vdebugger_by_id(const GUID&) const override { return nullptr; }
    void init_vdebuggers() override {}
    void destroy_vdebuggers() override {}
    void send_event(int, int event, void* data) override {
        if (!record_events || event < 2) return;
        const uint32_t* w = static_cast<const uint32_t*>(data);
        unsigned words = (event == 6 || event == 7 || event == 11) ? 3 : (event == 10 || event >= 14) ? 2 : 1;
        events.push_back({event, w[0], words > 1 ? w[1] : 0, words > 2 ? w[2] : 0});
    }
    void send_event_u(int h, int e, void* d) override { send_event(h, e, d); }
    void on_start_execution() override {}
    void on_break_execution() override {}
    void on_continue_execution(ExecutionMode) override {}
    void on_stop_execution() override {}
    void on_idle_update() override {}
    void clogf(int, int, const char*, ...) override {}
    void ulogf(const char*, ...) override {}
    void vlogf(const char*, va_list) override {}
    bool panic(const char* format, ...) override {
        char buf[512];
        va_list args;
        va_start(args, format);
        vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        panics.push_back(buf);
        return false;
    }
    int get_log_level(const char*) const override { return 0; }
    void log_printf(const char*, ...) override {}
    void log_if_printf(int, const char*, ...) override {}
    size_t count(int event) const {
        size_t n = 0;
        for (const auto& e : events) n += e.event == event;
        return n;
    }
};

// 16 MB of RAM at 0 and a 64-KB ROM image aliased at the top of the 4-GB space.
class FlatBus final : public IDeviceManager {
public:
    static constexpr uint32_t RAM_SIZE = 16u << 20;
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0x90);
    struct PortAccess {
        bool write;
        uint16_t port;
        uint32_t value;
        unsigned len;
    };
    std::vector<PortAccess> ports;
    uint32_t in_value = 0;
    uint8_t iac_vector = 0x08;

    uint8_t* at(uint32_t a) {
        if (a >= 0xFFFF0000u) return &rom[a - 0xFFFF0000u];
        if (a < RAM_SIZE) return &ram[a];
        return nullptr;
    }
    unsigned inp(unsigned short port, unsigned len) override {
        ports.push_back({false, port, 0, len});
        return in_value;
    }
    void outp(unsigned short port, unsigned value, unsigned len) override {
        ports.push_back({true, port, value, len});
    }
    void register_io_read_handler(IDevice*, unsigned) override {}
    void unregister_io_read_handler(IDevice*, unsigned) override {}
    void register_io_write_handler(IDevice*, unsigned) override {}
    void unregister_io_write_handler(IDevice*, unsigned) override {}
    unsigned char read_physical_byte(unsigned a) override {
        uint8_t* p = at(a);
        return p ? *p : 0xFF;
    }
    void write_physical_byte(unsigned a, unsigned char v) override {
        if (uint8_t* p = at(a)) *p = v;
    }
    unsigned short read_physical_word(unsigned a) override {
        return uint16_t(read_physical_byte(a) | (read_physical_byte(a + 1) << 8));
    }
    void write_physical_word(unsigned a, unsigned short v) override {
        write_physical_byte(a, uint8_t(v));
        write_physical_byte(a + 1, uint8_t(v >> 8));
    }
    unsigned read_physical_dword(unsigned a) override {
        return read_physical_word(a) | (unsigned(read_physical_word(a + 2)) << 16);
    }
    void write_physical_dword(unsigned a, unsigned v) override {
        write_physical_word(a, uint16_t(v));
        write_physical_word(a + 2, uint16_t(v >> 16));
    }
    unsigned char* get_fetch_ptr(unsigned a) override { return at(a); }
    void register_additional_memory(IDevice*, unsigned, unsigned) override {}
    void unregister_additional_memory(IDevice*, unsigned, unsigned) override {}
    void register_smbus_device(ISMBusDevice*, unsigned char) override {}
    void unregister_smbus_device(ISMBusDevice*, unsigned char) override {}
    int register_timer(IDevice*, unsigned, unsigned, unsigned) override { return 0; }
    void register_irq(unsigned, const char*) override {}
    void unregister_irq(unsigned, const char*) override {}
    void trigger_irq(unsigned) override {}
    void untrigger_irq(unsigned) override {}
    unsigned char IAC() override { return iac_vector; }
    void set_gate_a20(unsigned char) override {}
    unsigned get_gate_a20() override { return 1; }
    void drq(unsigned, unsigned) override {}
    void raise_hlda() override {}
    void lower_SMI() override {}
    bool is_SMIACT() override { return false; }
    int reset_signal(PCS_OP) override { return 0; }
    void generate_pci_reset() override {}
    void generate_cpu_reset(unsigned) override {}
    void peek_physical(unsigned a, unsigned len, void* buf) override {
        for (unsigned n = 0; n < len; ++n) {
            unsigned char* p = at(a + n);
            static_cast<unsigned char*>(buf)[n] = p ? *p : 0xFF;
        }
    }
};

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
