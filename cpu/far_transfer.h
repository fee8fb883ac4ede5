// Shared by the far-transfer families: the kinds reported to the CPU debugger with
// each far transfer, and the task-switch sources.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Kind word of the far-transfer event (the software-interrupt handlers use 4).
enum : uint32_t { FAR_KIND_CALL = 0, FAR_KIND_RET = 1, FAR_KIND_IRET = 2, FAR_KIND_JMP = 3 };

// Source codes passed to task_switch.
enum : unsigned { TASK_FROM_JUMP = 10, TASK_FROM_CALL = 11, TASK_FROM_IRET = 12 };

// Event 11 to the CPU debugger: kind, the new CS selector, the new EIP.
void far_transfer_event(CCpu* cpu, uint32_t kind);
