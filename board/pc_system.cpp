/*
 * Owns one emulated machine: the processor, the device manager and the instrument used for logging
 * and debugging, plus the DMA, interrupt and timing lines these exchange. create resets the clock,
 * then builds the processor and the devices, and connects the processor only after the devices are
 * initialised. destroy and the destructor tear down the processor first, then the devices. The
 * execution mode is kept both here and in the processor, and do_execute_loop chooses its
 * instruction budget from the processor's mode.
 */
#include "vm/pc_system.h"

#include <ctime>
#include <string>

#include "config/vm_options.h"
#include "cpu/cpu.h"
#include "debugger/cmos/cmos_debugger.h"
#include "debugger/cpu_debugger.h"
#include "debugger/media_debuggers.h"
#include "vm/devices.h"
#include "vm/host_clock.h"
#include "vm/host.h"
#include "vm/instrument.h"

CPcSystem* g_machine = nullptr;

CPcSystem::CPcSystem() : instrument(new CInstrument(this)), options(&g_vm_options) {
    // The globals are taken on construction and released in the destructor only if they still
    // point here, so a newer machine's globals are not cleared.
    g_machine = this;
    g_vdbg = instrument;
}

CPcSystem::~CPcSystem() {
    delete cpu;
    cpu = nullptr;
    if (devices) {
        devices->destroy_devices();
        delete devices;
        devices = nullptr;
    }
    if (g_vdbg == instrument) g_vdbg = nullptr;
    if (g_machine == this) g_machine = nullptr;
    delete instrument;
}

static std::string local_ctime() {
    // asctime_r writes 26 bytes including the newline and terminator, which fit in 32. That
    // newline ends the log line that prints the result.
    struct tm t = machine_local_time();
    char buf[32];
    asctime_r(&t, buf);
    return buf;
}

bool CPcSystem::create(IScreenUI* screen) {
    // If the machine is already created, a second call changes nothing.
    if (cpu) return true;
    instrument->log_printf("\n");
    instrument->log_printf("\n");
    instrument->log_printf("VM::create: *** creating new Virtual Machine, local time = %s",
                           local_ctime().c_str());
    instrument->log_printf("\n");

    // The clock and timer table are reset before the devices exist, because init_devices registers
    // the device timer into this fresh table.
    reset_clock(g_vm_options.ips);

    cpu = new CCpu(this);
    devices = new CDevices(instrument);
    // A failed init tears down the partly built machine through destroy before returning false.
    if (!devices->init_devices(this, screen)) {
        destroy();
        return false;
    }
    cpu->connect_to_devices(devices);
    instrument->log_printf("VM::create: *** Virtual Machine created successfuly\n");
    start_execution();
    return true;
}

void CPcSystem::reset_clock(unsigned ips) {
    num_timers = 0;
    ticks_in_period = ticks_left = 0x00000000FFFFFFFFull;
    ips_per_usec = 0;
    for (unsigned i = 0; i < 8; ++i) drq[i] = dack[i] = 0;
    tc = hrq = hlda = 0;
    intr = 0;
    smi_pending = 0;
    counter.period_count = 0;
    // The timer count is cleared just above, then the counter timer is registered as continuous
    // and active.
    counter_timer = register_timer_ticks(&counter, COUNTER_INTERVAL, 1, 1);
    init_ips(ips);
}

void CPcSystem::destroy() {
    stop_execution();
    delete cpu;
    cpu = nullptr;
    if (devices) {
        devices->destroy_devices();
        delete devices;
        devices = nullptr;
    }
    instrument->log_printf("\n");
    instrument->log_printf("VM::destroy: *** Virtual Machine destroyed successfuly, local time = %s",
                           local_ctime().c_str());
    instrument->log_printf("\n");
}

void CPcSystem::create_vdebuggers() {
    int handle = instrument->register_vdebugger(new CCpuVDebugger());
    // Handle 0 must belong to the CPU debugger; any other handle panics.
    if (handle != 0)
        instrument->panic("VM:initialization: CPU VDebugger not the first in the debuggers list");
    instrument->register_vdebugger(new CFloppyVDebugger());
    instrument->register_vdebugger(new CIdeVDebugger());
    instrument->register_vdebugger(new CVgaVDebugger());
    instrument->register_vdebugger(new CCmosVDebugger());
    instrument->init_vdebuggers();
}

void CPcSystem::destroy_vdebuggers() { instrument->destroy_vdebuggers(); }

void CPcSystem::start_execution() {
    execution_mode = EXEC_RUN;
    instrument->on_start_execution();
}

void CPcSystem::break_execution() {
    execution_mode = EXEC_STEP;
    if (cpu) cpu->cpu_mode = EXEC_STEP;
    instrument->on_break_execution();
}

void CPcSystem::continue_execution(bool run) {
    ExecutionMode mode = run ? EXEC_RUN : EXEC_STEP;
    execution_mode = mode;
    if (cpu) cpu->cpu_mode = mode;
    instrument->on_continue_execution(mode);
}

void CPcSystem::stop_execution() {
    execution_mode = EXEC_STOP;
    instrument->on_stop_execution();
}

// Without a processor the mode reads as stopped, whatever execution_mode holds.
ExecutionMode CPcSystem::get_execution_mode() const { return cpu ? execution_mode : EXEC_STOP; }

// Resets requested from outside are always hard resets.
void CPcSystem::reset(int source) { reset_machine(ResetKind::Hard, static_cast<unsigned>(source)); }

static const char* reset_source_name(unsigned source) {
    switch (source) {
    case RESET_SOURCE_SHUTDOWN: return "processor shutdown";
    case RESET_SOURCE_KBC: return "keyboard controller";
    case RESET_SOURCE_PORT92: return "port 92h";
    case RESET_SOURCE_CF9: return "reset control CF9h";
    default: return "machine";
    }
}

void CPcSystem::reset_machine(ResetKind kind, unsigned source) {
    instrument->log_printf("VM::reset: %s reset by the %s\n", kind == ResetKind::Hard ? "hard" : "processor (INIT)",
                           reset_source_name(source));
    // The board is reset before the processor, so A20 is already open when the processor restarts.
    if (devices) devices->reset_board(kind);
    if (cpu) cpu->reset(source);
}

void CPcSystem::do_execute_loop() {
    if (!cpu) return;
    // The instruction budget depends on the processor mode: modes 0, 1 and 2 run 0, 1 and 1000
    // instructions, and any higher value runs 0.
    static const unsigned budget[3] = {0, 1, 1000};
    unsigned mode = static_cast<unsigned>(cpu->cpu_mode);
    try {
        cpu->multiStep(mode < 3 ? budget[mode] : 0);
    } catch (const PanicException&) {
        // Each failure path switches to step mode, and the check at the end turns that into a
        // stop, so execution halts until it is continued.
        break_execution();
    } catch (const char* text) {
        std::string dump;
        dump_cpu_info(cpu, dump);
        std::string msg = std::string("Exception::\n") + text + "\n\nCPU state dump:\n\n" + dump;
        if (g_host_ui)
            g_host_ui->message_box(msg.c_str(), MSG_ERROR);
        else
            fprintf(stderr, "%s\n", msg.c_str());
        break_execution();
    } catch (...) {
        std::string dump;
        dump_cpu_info(cpu, dump);
        std::string msg =
            "Unhandled exception in the main CPU loop during instruction decoding or "
            "execution.\n\nCPU state dump:\n\n" + dump;
        if (g_host_ui)
            g_host_ui->message_box(msg.c_str(), MSG_ERROR);
        else
            fprintf(stderr, "%s\n", msg.c_str());
        break_execution();
    }
    // A step runs only once: after one pass in step mode the processor is stopped.
    if (cpu->cpu_mode == EXEC_STEP) cpu->cpu_mode = EXEC_STOP;
}

void CPcSystem::init_ips(unsigned ips) {
    // For example, 50,000,000 instructions per second gives 50 instructions per microsecond.
    ips_per_usec = ips * 1e-6;
    instrument->log_if_printf(g_vm_options.dbg.message,
                              "VM::init_ips: Instructions-Per-Second  = %u\n", ips);
}

// For example, 64 MiB gives 65536.
unsigned CPcSystem::get_memory_in_k() const { return g_vm_options.megs * 1024; }

unsigned short CPcSystem::GetPort80Value() const { return devices ? devices->post_code : 0; }

void CPcSystem::set_DRQ(unsigned channel, unsigned level) {
    // Only channels 0 to 7 are valid; anything higher panics.
    if (channel > 7) {
        instrument->panic("set_DRQ() channel > 7\n");
        return;
    }
    drq[channel] = level;
    if (devices) devices->drq(channel, level);
}

void CPcSystem::set_HRQ(unsigned level) {
    hrq = level;
    // A raised HRQ marks an event as pending so that the processor notices it. A lowered HRQ also
    // drops HLDA.
    if (level) {
        if (cpu) cpu->event_pending = 1;
    } else {
        hlda = 0;
    }
}

void CPcSystem::raise_HLDA() {
    // HLDA is high only while the DMA controller's call runs, then falls again.
    hlda = 1;
    if (devices) devices->raise_hlda();
    hlda = 0;
}

void CPcSystem::set_TC(unsigned level) { tc = level; }

void CPcSystem::set_DACK(unsigned channel, unsigned level) {
    if (channel < 8) dack[channel] = level;
}

void CPcSystem::set_INTR(unsigned level) {
    intr = level;
    if (cpu) cpu->set_INTR(level);
}

void CPcSystem::lower_SMI() {
    smi_pending = 1;
    if (cpu) cpu->lower_SMI();
}
