// Stand-ins for the chipset and flash tests: a debug manager that records log lines and
// panics (answering Ignore, or Abort by throwing), and a device manager whose memory
// goes to a given memory controller and whose port table, SMI and reset lines can be
// inspected. Also temporary files for images and flash databases.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chipset/chipset.h"
#include "vm/device.h"
#include "vm/vdbg.h"
#include "support/recording_dbg.h"

// Kept apart from the helpers of other test folders linked into the same executables.
namespace chipset_test {

// Records log lines and panics; the chipset reads its log levels from `levels`.
class RecordingDbg final : public RecordingDbgManager {};

// Ports go to whoever registered them; memory goes to the memory controller.
class RecordingBus final : public IDeviceManager {
public:
    IMemoryController* mc = nullptr;
    IDevice* readers[65536] = {};
    IDevice* writers[65536] = {};
    int smi_count = 0, pci_resets = 0;
    std::vector<unsigned> cpu_resets;
    bool smiact = false;
    IPCIManager* pci = nullptr;  // when set, generate_pci_reset runs pci_reset
    ISMBusController* smbus = nullptr;  // when set, SMBus devices attach to it
    uint64_t usec = 0;                   // virtual time, set by the test

    uint64_t time_usec() override { return usec; }

    unsigned inp(unsigned short port, unsigned len) override {
        if (!readers[port]) return len == 1 ? 0xFF : len == 2 ? 0xFFFF : 0xFFFFFFFFu;
        return readers[port]->io_read(port, len);
    }
    void outp(unsigned short port, unsigned value, unsigned len) override {
        if (writers[port]) writers[port]->io_write(port, value, len);
    }
    void register_io_read_handler(IDevice* d, unsigned port) override { readers[port & 0xFFFF] = d; }
    void unregister_io_read_handler(IDevice*, unsigned port) override { readers[port & 0xFFFF] = nullptr; }
    void register_io_write_handler(IDevice* d, unsigned port) override { writers[port & 0xFFFF] = d; }
    void unregister_io_write_handler(IDevice*, unsigned port) override { writers[port & 0xFFFF] = nullptr; }
    unsigned char read_physical_byte(unsigned a) override { return mc->read_physical_byte(a); }
    void write_physical_byte(unsigned a, unsigned char v) override { mc->write_physical_byte(a, v); }
    unsigned short read_physical_word(unsigned a) override { return mc->read_physical_word(a); }
    void write_physical_word(unsigned a, unsigned short v) override { mc->write_physical_word(a, v); }
    unsigned read_physical_dword(unsigned a) override { return mc->read_physical_dword(a); }
    void write_physical_dword(unsigned a, unsigned v) override { mc->write_physical_dword(a, v); }
    unsigned char* get_fetch_ptr(unsigned a) override { return mc->get_fetch_ptr(a); }
    void register_additional_memory(IDevice* d, unsigned b, unsigned l) override {
        mc->register_additional_memory(d, b, l);
    }
    void unregister_additional_memory(IDevice* d, unsigned b, unsigned l) override {
        mc->unregister_additional_memory(d, b, l);
    }
    void register_smbus_device(ISMBusDevice* d, unsigned char a) override {
        if (smbus) smbus->register_smbus_device(d, a);
    }
    void unregister_smbus_device(ISMBusDevice* d, unsigned char a) override {
        if (smbus) smbus->unregister_smbus_device(d, a);
    }
    int register_timer(IDevice*, unsigned, unsigned, unsigned) override { return 0; }
    void register_irq(unsigned, const char*) override {}
    void unregister_irq(unsigned, const char*) override {}
    void trigger_irq(unsigned) override {}
    void untrigger_irq(unsigned) override {}
    unsigned char IAC() override { return 0xFF; }
    void set_gate_a20(unsigned char) override {}
    unsigned get_gate_a20() override { return 1; }
    void drq(unsigned, unsigned) override {}
    void raise_hlda() override {}
    void lower_SMI() override { ++smi_count; }
    bool is_SMIACT() override { return smiact; }
    int reset_signal(PCS_OP) override { return 0; }
    void generate_pci_reset() override {
        ++pci_resets;
        if (pci) pci->pci_reset();
    }
    void generate_cpu_reset(unsigned source) override { cpu_resets.push_back(source); }
    void peek_physical(unsigned a, unsigned len, void* buf) override {
        for (unsigned n = 0; n < len; ++n) {
            unsigned char* p = mc->get_fetch_ptr(a + n);
            static_cast<unsigned char*>(buf)[n] = p ? *p : 0xFF;
        }
    }

    // Configuration mechanism #1 helpers.
    void cfg_address(int bus, int dev, int fn, int reg) {
        outp(0xCF8, 0x80000000u | (bus << 16) | (dev << 11) | (fn << 8) | (reg & 0xFC), 4);
    }
    unsigned cfg_read(int bus, int dev, int fn, int reg, unsigned len) {
        cfg_address(bus, dev, fn, reg);
        return inp(static_cast<unsigned short>(0xCFC + (reg & 3)), len);
    }
    void cfg_write(int bus, int dev, int fn, int reg, unsigned value, unsigned len) {
        cfg_address(bus, dev, fn, reg);
        outp(static_cast<unsigned short>(0xCFC + (reg & 3)), value, len);
    }
};

// A fresh folder under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel_chipset_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = file(name);
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static std::vector<uint8_t> read_bytes(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

// An image whose byte i is a function of i (so a misplaced byte shows), optionally
// with a marker at the top (the reset vector's bytes).
inline std::vector<uint8_t> pattern_image(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xFF);
    return v;
}

}  // namespace chipset_test
