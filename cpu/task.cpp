// The current task's inner-level stacks (Intel SDM Vol. 3A, 7.2.1, Figures 7-2 and
// 7-11) and the entry point of the hardware task switch.
#include "cpu/cpu.h"
#include "vm/vdbg.h"

// Busy TSS types are accepted as well: after a switch by IRET, TR caches the busy
// descriptor it returned to, and that task's stacks are still the ones to use.
void CCpu::get_SS_ESP_from_TSS(unsigned pl, uint16_t* ss, uint32_t* esp) {
    if (!tr.cache.valid) g_vdbg->panic("get_SS_ESP_from_TSS: TR.cache invalid\n");
    const uint16_t tr_error = tr.selector.value & 0xFFFC;
    switch (tr.cache.type) {
    case 9: case 11:
        if (pl * 8 + 11 > tr.cache.byte_limit) exception(10, tr_error, false);
        *ss = system_read_word(tr.cache.base + pl * 8 + 8);
        *esp = system_read_dword(tr.cache.base + pl * 8 + 4);
        break;
    case 1: case 3:
        if (pl * 4 + 6 > tr.cache.limit) exception(10, tr_error, false);
        *ss = system_read_word(tr.cache.base + pl * 4 + 4);
        *esp = system_read_word(tr.cache.base + pl * 4 + 2);
        break;
    default:
        // No stack to name: a null SS makes the caller's own check raise #TS.
        g_vdbg->panic("get_SS_ESP_from_TSS: TR is bogus type (%u)\n", unsigned(tr.cache.type));
        *ss = 0;
        *esp = 0;
        break;
    }
}

void CCpu::task_switch(selector_t* selector, descriptor_t*, unsigned source, uint32_t, uint32_t) {
    g_vdbg->panic("task_switch(): task switching is not implemented (selector %04X, source %u)\n",
                  selector->value, source);
}
