// The chipset as the machine sees it: a memory controller that routes every physical
// access, a PCI manager, and (when present) an SMBus controller.
#pragma once

#include "vm/device.h"

class CPciDevice;
class IOptionsStorage;
class IVDbgManager;

class IMemoryController {
public:
    virtual unsigned char read_physical_byte(unsigned addr) = 0;
    virtual void write_physical_byte(unsigned addr, unsigned char value) = 0;
    virtual unsigned short read_physical_word(unsigned addr) = 0;
    virtual void write_physical_word(unsigned addr, unsigned short value) = 0;
    virtual unsigned read_physical_dword(unsigned addr) = 0;
    virtual void write_physical_dword(unsigned addr, unsigned value) = 0;
    virtual unsigned char* get_fetch_ptr(unsigned addr) = 0;
    virtual void register_additional_memory(IDevice* device, unsigned base, unsigned size) = 0;
    virtual void unregister_additional_memory(IDevice* device, unsigned base, unsigned size) = 0;
    // The routing the processor's direct RAM path follows; null: none.
    virtual IRamRouting* ram_routing() { return nullptr; }

protected:
    ~IMemoryController() = default;
};

class IPCIManager {
public:
    // False (after the panic) when the function was not placed: the caller keeps it.
    virtual bool add_pci_device(int bus, int device, int function, CPciDevice* f) = 0;
    virtual void pci_init(IDeviceManager* manager) = 0;
    virtual void pci_reset() = 0;

protected:
    ~IPCIManager() = default;
};

class CChipSet {
public:
    virtual void destroy() = 0;
    virtual IMemoryController* get_mem_ctrlr() = 0;
    virtual IPCIManager* get_pci_manager() = 0;
    virtual ISMBusController* get_smbus_controller() = 0;

protected:
    virtual ~CChipSet() = default;
};

// The machine's one chipset; null when it cannot be built. `flash_chip` names the BIOS
// flash chip in the storage's flash database, `rom_image` the file it holds.
CChipSet* CreateChipset(IOptionsStorage* storage, IVDbgManager* dbg, const char* flash_chip, const char* rom_image);
// Copies "Intel:i815:Rev1" (at most size bytes with the terminator); returns bytes copied.
int GetChipsetId(char* buffer, int size);
