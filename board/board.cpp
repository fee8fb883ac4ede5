// The board's devices, built in their fixed order. Each slot constructs its device
// with the debug manager and attaches it either directly or as a PCI function.
#include "chipset/chipset.h"
#include "config/vm_options.h"
#include "devices/cmos/cmos.h"
#include "devices/dma/dma.h"
#include "devices/floppy/floppy.h"
#include "devices/ide/ide.h"
#include "devices/keyboard/kbc.h"
#include "devices/parallel/parallel.h"
#include "devices/pic/pic.h"
#include "devices/pit/pit.h"
#include "devices/placeholder/placeholder.h"
#include "devices/serial/serial.h"
#include "devices/vga/vga.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/vdbg.h"

void CDevices::build_board_devices(IScreenUI* screen) {
    // 1 video adapter; 2 CMOS; 3 RAID placeholder (PCI 0:14.0); 4 board placeholder;
    // 5 hard-disk controller; 6 floppy controller; 7 interrupt controller;
    // 8 interval timer; 9 DMA controller; 10 keyboard controller (kbd/controller_type
    // 0 plain, 1 AMI-type); 11 parallel port; 12 serial port.

    // 1 video adapter: a PCI function at vga/pci_bus:pci_dev.pci_fun, or an ISA device
    {
        CVga* d = new CVga(dbg, screen, g_vm_options);
        vga = d;
        vga_on_pci = g_vm_options.vga_is_pci != 0;
        if (vga_on_pci) {
            bool added = false;
            try {
                added = pci_manager->add_pci_device(static_cast<int>(g_vm_options.vga_pci_bus),
                                                    static_cast<int>(g_vm_options.vga_pci_dev),
                                                    static_cast<int>(g_vm_options.vga_pci_fun), d);
            } catch (...) {
                // Nobody owns the adapter yet: it goes before the abort travels on.
                vga = nullptr;
                vga_on_pci = false;
                d->destroy();
                throw;
            }
            // Refused location and the operator carried on: the adapter stays on the
            // ISA bus, so the machine still has its display and the object an owner.
            vga_on_pci = added;
        }
        if (!vga_on_pci) {
            d->init(this);
            d->reset();
        }
    }

    // 2 CMOS
    {
        CCmos* d = new CCmos(dbg, g_vm_options);
        cmos = d;
        cmos_role = d;
        d->init(this);
        d->reset();
    }
    // 3 RAID placeholder, a PCI function at 0:14.0
    pci_manager->add_pci_device(0, 14, 0, new CDummyRaid(dbg));
    // 4 board placeholder memory at FEF00000h
    placeholder = new CDummyDeviceForPelorusZ(dbg);
    placeholder->init(this);
    // 5 hard-disk controller
    hdd = new CHardDrive(dbg, g_vm_options);
    hdd->init(this);
    // 6 floppy controller
    floppy = new CFloppy(dbg, g_vm_options);
    floppy->init(this);
    floppy->reset();
    // 7 interrupt controller
    {
        CPic* d = new CPic(dbg, g_vm_options);
        pic = d;
        pic_role = d;
        d->init(this);
    }
    // 8 interval timer
    {
        CPit* d = new CPit(dbg, g_vm_options);
        pit = d;
        pit_role = d;
        d->init(this);
    }
    // 9 DMA controller, with the floppy controller on its channel 2
    {
        CDma* d = new CDma(dbg, g_vm_options);
        dma = d;
        dma_role = d;
        d->init(this);
        d->set_channel_device(CDma::FLOPPY_DMA_CHAN, floppy);
    }
    // 10 keyboard controller
    keyboard = create_keyboard_controller(g_vm_options.kbd_controller_type, dbg, screen, g_vm_options);
    if (keyboard)
        keyboard->init(this);
    else
        // Firmware without a keyboard controller hangs waiting on port 64h; make the
        // cause visible instead of leaving the operator to find it in a trace.
        dbg->panic("Devices::init: kbd/controller_type = %u is not a keyboard controller model "
                   "(0 plain, 1 AMI-type); the machine has no keyboard controller\n",
                   g_vm_options.kbd_controller_type);
    // 11 parallel port
    parallel = new CParallel(dbg);
    parallel->init(this);
    // 12 serial port
    serial = new CSerial(dbg, g_vm_options, g_host_ui);
    serial->init(this);
}
