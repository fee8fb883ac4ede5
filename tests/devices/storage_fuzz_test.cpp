// Random ATA register sequences and random ATAPI packets thrown at the IDE channel of a
// built machine (disk master, CD-ROM slave on an ISO made by genisoimage), with virtual
// time running between accesses so delayed completions interleave. Under the sanitizer
// build any out-of-bounds access or undefined operation stops the test; afterwards the
// channel must still answer a plain IDENTIFY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/vm_options.h"
#include "vm/devices.h"
#include "vm/host.h"
#include "vm/pc_system.h"
#include "vm/session.h"

namespace {

// Host UI that discards every message, POST code and console byte, and answers each panic with
// PANIC_IGNORE instead of waiting on a dialog.
class QuietHost final : public IHostUI {
public:
    int panic_dialog(const char*) override { return PANIC_IGNORE; }
    void message_box(const char*, MessageIcon) override {}
    void on_post_code(unsigned) override {}
    void on_bios_message(const char*) override {}
    void on_debug_console(const char*, size_t) override {}
};

// Swaps the global g_host_ui for the lifetime of the object and puts the previous one back on
// destruction. In IdeFuzz the guard is declared before machine and session, so it is destroyed
// after them and the quiet host is still installed while they are torn down.
struct HostScope {
    explicit HostScope(IHostUI* h) : previous(g_host_ui) { g_host_ui = h; }
    ~HostScope() { g_host_ui = previous; }
    IHostUI* previous;
};

class IdeFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zel-idefuzz-XXXXXX";
        dir = mkdtemp(tmpl);
        session.set_flash_db(std::string(ZEL_SOURCE_DIR) + "/flashdb.ini");
        {
            std::ofstream img(dir + "/d.img", std::ios::binary);
            // 512 × 16 × 4 × 16 = 524288 bytes, exactly the 1024 sectors of the 16-cylinder,
            // 4-head, 16-sector geometry written next.
            std::vector<char> zero(512 * 16 * 4 * 16, 0);
            img.write(zero.data(), static_cast<std::streamsize>(zero.size()));
        }
        std::ofstream(dir + "/d.geo") << "16 4 16\nd.img\n";
        ASSERT_EQ(std::system(("mkdir -p " + dir + "/iso && echo x > " + dir + "/iso/x.txt && genisoimage -quiet -o " +
                               dir + "/c.iso " + dir + "/iso")
                                  .c_str()),
                  0);
        // A 256 KB ROM filled with 90h whose reset vector, 16 bytes below the top, holds EB FE, a
        // jump to itself, so the CPU spins and only the test touches the ports.
        std::vector<uint8_t> rom(0x40000, 0x90);
        rom[0x3FFF0] = 0xEB;
        rom[0x3FFF1] = 0xFE;
        std::ofstream(dir + "/rom.bin", std::ios::binary).write(reinterpret_cast<char*>(rom.data()), rom.size());
        std::ofstream vm(dir + "/m.vm");
        // The log goes into the temporary directory so TearDown removes it with the images.
        vm << "[memory]\nmegs=8\n[sysboard]\nrom=" << dir << "/rom.bin\nflash=SST49LF002A\n"
           << "[ide.primary.master]\npresent=1\npath=" << dir << "/d.geo\n"
           << "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\ninserted=1\ndev=" << dir << "/c.iso\n"
           << "[misc]\nlogfilename=" << dir << "/m.log\nhdd_command_delay=50\n";
        vm.close();
        ASSERT_TRUE(session.open(dir + "/m.vm"));
        ASSERT_EQ(session.go(false, nullptr, nullptr), CreateResult::Created);
        dev = machine.devices;
    }
    void TearDown() override {
        // The session is closed before the directory holding its disk, ISO and ROM files is
        // removed.
        session.close();
        std::filesystem::remove_all(dir);
    }
    void ticks(unsigned n) {
        for (unsigned i = 0; i < n; ++i) machine.tick();
    }
    unsigned status() { return dev->inp(0x1F7, 1); }
    // Waits (virtual time) for BSY to drop.
    bool settle() {
        // Gives up after 2000 polls of 10 ticks each, so at most 20000 ticks of virtual time.
        for (int i = 0; i < 2000; ++i) {
            if (!(status() & 0x80)) return true;
            ticks(10);
        }
        return false;
    }
    // Pulses SRST (bit 2 of the device control register at 3F6h), selects the drive (A0h master,
    // B0h slave), issues the command and expects DRQ (08h) with the given first data word, e.g.
    // ECh on the disk or A1h on the CD-ROM.
    void identify_still_works(unsigned drive, unsigned cmd, uint16_t word0) {
        dev->outp(0x3F6, 0x04, 1);  // software reset pulse brings both devices back
        dev->outp(0x3F6, 0x00, 1);
        dev->outp(0x1F6, drive ? 0xB0 : 0xA0, 1);
        ASSERT_TRUE(settle());
        dev->outp(0x1F7, cmd, 1);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(status() & 0x08);
        EXPECT_EQ(dev->inp(0x1F0, 2), word0);
    }

    QuietHost host;
    HostScope guard{&host};
    std::string dir;
    CPcSystem machine;
    CSession session{machine};
    CDevices* dev = nullptr;
};

TEST_F(IdeFuzz, RandomRegisterSequences) {
    std::mt19937 rng(12345);
    // Nine ports, matching the rng() % 9 below.
    const unsigned ports[] = {0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6};
    const unsigned commands[] = {0x10, 0x20, 0x21, 0x30, 0x31, 0x40, 0x70, 0x90, 0x91, 0xA0, 0xA1,
                                 0xC4, 0xC5, 0xC6, 0xE5, 0xE7, 0xEC, 0x08, 0xFF, 0x00};
    for (int i = 0; i < 200000; ++i) {
        unsigned port = ports[rng() % 9];
        // The data port is read or written as 1, 2 or 4 bytes (1 << 0..2); every other register is
        // one byte wide.
        unsigned len = (port == 0x1F0) ? (1u << (rng() % 3)) : 1;
        if (rng() % 2) {
            dev->inp(static_cast<unsigned short>(port), len);
        } else {
            unsigned v = rng();
            // The command register only gets opcodes from the list, including 00h and FFh, so most
            // writes reach a command handler instead of a random byte.
            if (port == 0x1F7) v = commands[rng() % (sizeof commands / sizeof commands[0])];
            if (port == 0x3F6 && rng() % 4) v &= ~0x04u;  // mostly out of reset
            dev->outp(static_cast<unsigned short>(port), v, len);
        }
        // On about one iteration in eight, up to 199 ticks pass before the next access.
        if (rng() % 8 == 0) ticks(rng() % 200);
    }
    identify_still_works(0, 0xEC, 0x0040);
}

TEST_F(IdeFuzz, RandomAtapiPackets) {
    std::mt19937 rng(777);
    const uint8_t opcodes[] = {0x00, 0x03, 0x12, 0x1B, 0x1E, 0x25, 0x28, 0x2B, 0x42,
                               0x43, 0x55, 0x5A, 0xA8, 0xBD, 0xBE, 0xFF, 0x46, 0x51};
    // Selects the slave, the CD-ROM, for every packet.
    dev->outp(0x1F6, 0xB0, 1);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(settle());
        // Features is usually 0, and the byte-count high register is zero two times in three, so
        // most transfers ask for small chunks.
        dev->outp(0x1F1, rng() % 4 ? 0 : rng() & 0xFF, 1);
        dev->outp(0x1F4, rng() & 0xFF, 1);
        dev->outp(0x1F5, rng() % 3 ? rng() & 0xFF : 0, 1);
        dev->outp(0x1F7, 0xA0, 1);
        ASSERT_TRUE(settle());
        if (!(status() & 0x08)) continue;  // refused (DMA/overlap requested)
        uint8_t p[12];
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
        p[0] = opcodes[rng() % (sizeof opcodes)];
        if (rng() % 2) p[2] = p[3] = 0;  // small block addresses, often inside the disc
        // The 12-byte packet goes out as six little-endian words.
        for (int w = 0; w < 6; ++w) dev->outp(0x1F0, p[2 * w] | (p[2 * w + 1] << 8), 2);
        // Drain whatever data the command offers, bounded.
        for (int guard_count = 0; guard_count < 70000; ++guard_count) {
            if (!settle()) FAIL() << "stuck busy after opcode " << int(p[0]);
            if (!(status() & 0x08)) break;
            dev->inp(0x1F0, 2);
        }
        // Roughly one packet in 50 is followed by a channel reset, then the slave is selected
        // again so the next packet still reaches the CD-ROM.
        if (rng() % 50 == 0) {
            dev->outp(0x3F6, 0x04, 1);
            dev->outp(0x3F6, 0x00, 1);
            dev->outp(0x1F6, 0xB0, 1);
        }
    }
    identify_still_works(1, 0xA1, 0x85C0);
}

}  // namespace
