// The debug manager's interface, the virtual-debugger plug-in interface and the
// panic exception. Every component logs and panics through IVDbgManager.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "vm/guid.h"
#include "vm/host.h"
#include "vm/types.h"

class IUserInterface;
class IOptionsStorage;
class IVDbgManager;

class IVDebugger {
public:
    virtual void init(IVirtualMachine* machine, IVDbgManager* manager, IUserInterface* ui,
                      IOptionsStorage* storage) = 0;
    // Releases its windows and itself.
    virtual void destroy() = 0;
    virtual void receive_event(int event, void* data) = 0;
    virtual void on_start_execution() = 0;
    virtual void on_break_execution() = 0;
    virtual void on_continue_execution(ExecutionMode mode) = 0;
    virtual void on_stop_execution() = 0;
    virtual void on_panic() = 0;
    virtual void on_idle_update() = 0;
    virtual const char* get_name() const = 0;
    virtual const GUID& get_id() const = 0;
    virtual ~IVDebugger() = default;
};

#if defined(__GNUC__)
#define ZEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZEL_PRINTF(fmt, args)
#endif

class IVDbgManager {
public:
    virtual int register_vdebugger(IVDebugger* debugger) = 0;
    virtual int get_vdebugger_handle(const GUID& id) = 0;
    virtual IVDebugger* get_vdebugger_by_id(const GUID& id) const = 0;
    virtual void init_vdebuggers() = 0;
    virtual void destroy_vdebuggers() = 0;
    virtual void send_event(int handle, int event, void* data) = 0;
    virtual void send_event_u(int handle, int event, void* data) = 0;
    virtual void on_start_execution() = 0;
    virtual void on_break_execution() = 0;
    virtual void on_continue_execution(ExecutionMode mode) = 0;
    virtual void on_stop_execution() = 0;
    virtual void on_idle_update() = 0;
    virtual void clogf(int level, int min_level, const char* format, ...) ZEL_PRINTF(4, 5) = 0;
    virtual void ulogf(const char* format, ...) ZEL_PRINTF(2, 3) = 0;
    virtual void vlogf(const char* format, va_list args) = 0;
    virtual bool panic(const char* format, ...) ZEL_PRINTF(2, 3) = 0;
    virtual int get_log_level(const char* name) const = 0;
    virtual ~IVDbgManager() = default;
    virtual void log_printf(const char* format, ...) ZEL_PRINTF(2, 3) = 0;
    virtual void log_if_printf(int flag, const char* format, ...) ZEL_PRINTF(3, 4) = 0;
    // Tells the operator what the machine could not do for them (a message box on
    // the desktop, standard error without a host); the text is not logged.
    virtual void tell_operator(const char* text, MessageIcon icon) = 0;
};

// Unwinds emulation after a panic answered with Abort. The text is formatted
// like printf into an 8192-byte buffer.
class PanicException {
public:
    PanicException() { text_[0] = 0; }
    explicit PanicException(const char* format, ...) ZEL_PRINTF(2, 3);
    const char* what() const { return text_; }

private:
    char text_[8192];
};

// The process-wide debug manager (the machine's), reachable by every component.
extern IVDbgManager* g_vdbg;

// Events sent by the processor to the CPU debugger (handle 0).
enum CpuDebugEvent : int {
    CPU_EVENT_CREATED = 0,
    CPU_EVENT_DESTROYED = 1,
    CPU_EVENT_DECODED = 2,
    CPU_EVENT_EXECUTED = 3,
    CPU_EVENT_VREAD = 4,
    CPU_EVENT_VWRITE = 5,
    CPU_EVENT_LREAD = 6,
    CPU_EVENT_LWRITE = 7,
    CPU_EVENT_BRANCH_TAKEN = 8,
    CPU_EVENT_NEAR_TRANSFER = 10,
    CPU_EVENT_FAR_TRANSFER = 11,
    CPU_EVENT_INTERRUPT = 12,
    CPU_EVENT_EXCEPTION = 13,
    CPU_EVENT_PORT_IN = 14,
    CPU_EVENT_PORT_OUT = 15,
};
