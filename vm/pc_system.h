// The virtual machine: owns the processor, the device manager and the debug manager,
// keeps the virtual clock with its timer table and the DMA/interrupt lines, and runs
// execution slices.
#pragma once

#include <cstdint>

#include "vm/device.h"
#include "vm/types.h"

class CCpu;
class CDevices;
class CInstrument;
class CVMSessionOptions;
class IScreenUI;

// One entry of the machine's timer table.
struct system_timer {
    uint64_t period;         // ticks
    uint64_t ticks_to_fire;  // ticks left, counted from the start of the current period
    uint32_t active;
    uint32_t continuous;     // 0 = one-shot
    uint32_t triggered;      // set during timer_handler for the timers that expire this round
    IDevice* device;
};

class CPcSystem final : public IVirtualMachine {
public:
    static constexpr uint64_t COUNTER_INTERVAL = 100000;
    static constexpr unsigned MAX_TIMERS = 16;

    CPcSystem();
    ~CPcSystem();
    CPcSystem(const CPcSystem&) = delete;
    CPcSystem& operator=(const CPcSystem&) = delete;

    bool create(IScreenUI* screen);
    void destroy();
    void create_vdebuggers();
    void destroy_vdebuggers();

    // IVirtualMachine
    void start_execution() override;
    void break_execution() override;
    void continue_execution(bool run) override;
    void stop_execution() override;
    ExecutionMode get_execution_mode() const override;
    void reset(int source) override;
    // The one reset path of the machine: every reset source (keyboard controller,
    // port 92h, CF9h, the processor's shutdown, the operator) ends here.
    void reset_machine(ResetKind kind, unsigned source);

    // Runs one execution slice.
    void do_execute_loop();

    void init_ips(unsigned ips);
    unsigned get_memory_in_k() const;
    unsigned short GetPort80Value() const;

    // DMA and interrupt lines.
    void set_DRQ(unsigned channel, unsigned level);
    void set_HRQ(unsigned level);
    void raise_HLDA();
    void set_TC(unsigned level);
    void set_DACK(unsigned channel, unsigned level);
    void set_INTR(unsigned level);
    void lower_SMI();

    // Virtual clock.
    // The clock as a new machine starts it: empty table, the Counter as timer 0.
    void reset_clock(unsigned ips);
    int register_timer(IDevice* device, unsigned usec, unsigned continuous, unsigned active);
    int register_timer_ticks(IDevice* device, uint64_t ticks, unsigned continuous, unsigned active);
    void activate_timer(unsigned index, unsigned usec, unsigned continuous);
    void activate_timer_ticks(unsigned index, uint64_t ticks, unsigned continuous);
    void deactivate_timer(unsigned index);
    void timer_handler();
    uint64_t time_ticks() const;
    void start_timers() {}
    // One tick of virtual time: the processor calls this once per executed
    // instruction, string iteration or halted pass.
    inline void tick() {
        if (--ticks_left == 0) timer_handler();
    }
    // Converts microseconds to ticks; never 0 for a non-zero request, so that a
    // tiny interval at a low `ips` cannot make a period of 0 and stop time.
    uint64_t usec_to_ticks(unsigned usec) const;

    CInstrument* instrument;
    // The settings the machine hands to the processor it creates.
    const CVMSessionOptions* options;
    CCpu* cpu = nullptr;
    CDevices* devices = nullptr;
    ExecutionMode execution_mode = EXEC_STOP;

    // Counts periods of COUNTER_INTERVAL ticks so that the elapsed tick count can be
    // reconstructed at any moment.
    class Counter final : public CByteBusDevice<IDevice> {
    public:
        uint64_t period_count = 0;
        void init(IDeviceManager*) override {}
        void reset() override {}
        void destroy() override {}
        unsigned io_read(unsigned, unsigned) override { return 0xFFFFFFFFu; }
        void io_write(unsigned, unsigned, unsigned) override {}
        unsigned char read_bus_byte(unsigned) override { return 0xFF; }
        void write_bus_byte(unsigned, unsigned char) override {}
        unsigned char* get_bus_fetch_ptr(unsigned) override { return nullptr; }
        unsigned char dma_write() override { return 0xFF; }
        void dma_read(unsigned char) override {}
        void timer(int) override { ++period_count; }
        const char* get_name() const override { return "PC System Counter"; }
    };
    Counter counter;
    int counter_timer = 0;

    system_timer timers[MAX_TIMERS] = {};
    unsigned num_timers = 0;
    uint64_t ticks_in_period = 0;
    uint64_t ticks_left = 0;
    double ips_per_usec = 0;

    uint32_t drq[8] = {};
    uint32_t dack[8] = {};
    uint32_t tc = 0, hrq = 0, hlda = 0;
    uint32_t intr = 0;
    uint32_t smi_pending = 0;

private:
    void synchronise_timers();
    void shorten_period(uint64_t ticks);
};

// The machine of this process (there is exactly one while it exists).
extern CPcSystem* g_machine;
