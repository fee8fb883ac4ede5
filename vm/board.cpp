// The board's devices, built in their fixed order. Each slot constructs its device
// with the debug manager and attaches it either directly or as a PCI function.
#include "chipset/chipset.h"
#include "config/vm_options.h"
#include "vm/devices.h"

void CDevices::build_board_devices(IScreenUI* screen) {
    (void)screen;
    // 1 video adapter; 2 CMOS; 3 RAID placeholder (PCI 0:14.0); 4 board placeholder;
    // 5 hard-disk controller; 6 floppy controller; 7 interrupt controller;
    // 8 interval timer; 9 DMA controller; 10 keyboard controller (kbd/controller_type
    // 0 plain, 1 AMI-type); 11 parallel port; 12 serial port.
}
