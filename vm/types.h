// Basic machine-wide types: execution modes and the virtual-machine control interface.
#pragma once

#include <cstdint>

enum ExecutionMode : int32_t {
    EXEC_STOP = 0,  // stopped (never started, or stopped); a slice executes nothing
    EXEC_STEP = 1,  // in break: executes the pending instruction, decodes the next one, holds
    EXEC_RUN = 2,   // running: slices of up to 2000 instructions
};

// Through this interface the user interface and the virtual debuggers start,
// break, continue and stop emulation.
class IVirtualMachine {
public:
    virtual void start_execution() = 0;
    virtual void break_execution() = 0;
    virtual void continue_execution(bool run) = 0;
    virtual void stop_execution() = 0;
    virtual ExecutionMode get_execution_mode() const = 0;
    virtual void reset(int source) = 0;

protected:
    ~IVirtualMachine() = default;
};
