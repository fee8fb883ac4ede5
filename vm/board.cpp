// The board's devices, built in their fixed order. Each slot constructs its device
// with the debug manager and attaches it either directly or as a PCI function.
#include "chipset/chipset.h"
#include "config/vm_options.h"
#include "devices/vga/vga.h"
#include "vm/devices.h"

void CDevices::build_board_devices(IScreenUI* screen) {
    (void)screen;
    // 1 video adapter; 2 CMOS; 3 RAID placeholder (PCI 0:14.0); 4 board placeholder;
    // 5 hard-disk controller; 6 floppy controller; 7 interrupt controller;
    // 8 interval timer; 9 DMA controller; 10 keyboard controller (kbd/controller_type
    // 0 plain, 1 AMI-type); 11 parallel port; 12 serial port.

    // 1 video adapter: a PCI function at vga/pci_bus:pci_dev.pci_fun, or an ISA device
    {
        CVga* d = new CVga(dbg, screen);
        vga = d;
        vga_on_pci = g_vm_options.vga_is_pci != 0;
        if (vga_on_pci) {
            pci_manager->add_pci_device(static_cast<int>(g_vm_options.vga_pci_bus),
                                        static_cast<int>(g_vm_options.vga_pci_dev),
                                        static_cast<int>(g_vm_options.vga_pci_fun), d);
        } else {
            d->init(this);
            d->reset();
        }
    }
}
