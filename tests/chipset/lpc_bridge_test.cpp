// The LPC bridge: reset values, the BIOS windows reaching the flash chip, BIOS write
// enable and lock, the power-management block, APM SMI and the CF9h reset.
#include <gtest/gtest.h>

#include "chipset/chipset_rig.h"

namespace {

using namespace chipset_test;

// Every power-management port these tests use lies at this base plus an offset; the block claims
// 80h ports, so with this base it covers 400h-47Fh.
constexpr uint16_t kPmBase = 0x400;

class Lpc : public ::testing::Test {
protected:
    // The chip name and image size go straight to ChipsetRig; SmallChip and TinyChip reuse this
    // constructor with 0x20000 and 0x10000.
    explicit Lpc(const char* chip = "T256", uint32_t size = 0x40000) : rig(chip, size) {}
    // A word write of 401h to register 40h places the block at kPmBase. Call it before pm_out or
    // pm_in, or no device claims those ports.
    void enable_pm() { rig.lpc_reg(0x40, kPmBase | 1, 2); }
    void pm_out(unsigned offset, unsigned value, unsigned len) { rig.bus.outp(kPmBase + offset, value, len); }
    unsigned pm_in(unsigned offset, unsigned len) { return rig.bus.inp(kPmBase + offset, len); }

    ChipsetRig rig;
};

TEST_F(Lpc, ConfigurationResetValues) {
    struct Case {
        int reg;
        uint32_t value;
    } cases[] = {
        {0x00, 0x24408086}, {0x04, 0x0280000F}, {0x08, 0x06010002}, {0x0C, 0x00800000},
        {0x40, 0x00000001}, {0x4C, 0x00000000}, {0xE0, 0xFF000000}, {0xF0, 0x0000000F},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.bus.cfg_read(0, 31, 0, c.reg, 4), c.value) << std::hex << c.reg;
    // Function 3 of the same device answers with its own identity; the case table above covers
    // function 0 only.
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 3, 0x00, 4), 0x24438086u);  // SMBus function answers too
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 3, 0x08, 4), 0x0C050002u);
}

TEST_F(Lpc, ResetVectorAndTheLegacyWindowShowTheTopOfTheChip) {
    const auto& img = rig.image;
    const size_t n = img.size();
    // 0u - back wraps below 4 GiB. For example, back = 1 gives FFFFFFFFh and 0x100000 - 1 gives
    // FFFFFh, and both must read img[n - 1], so the top of 4 GiB and the top of the legacy window
    // show the same chip bytes.
    for (uint32_t back = 1; back <= 16; ++back) {
        EXPECT_EQ(rig.bus.read_physical_byte(0u - back), img[n - back]);
        EXPECT_EQ(rig.bus.read_physical_byte(0x100000 - back), img[n - back]);
    }
    // FFFC0000h is 4 GiB minus the default 256 KiB image, so it is chip offset 0.
    EXPECT_EQ(rig.bus.read_physical_byte(0xFFFC0000), img[0]);
    // E0000h lies 128 KiB below 1 MiB, so it maps 0x20000 bytes below the image's end.
    EXPECT_EQ(rig.bus.read_physical_byte(0xE0000), img[n - 0x20000]);
    EXPECT_EQ(rig.bus.read_physical_dword(0xFFFFFFF0),
              img[n - 16] | img[n - 15] << 8 | img[n - 14] << 16 | static_cast<uint32_t>(img[n - 13]) << 24);
    const uint8_t* fetch = rig.bus.get_fetch_ptr(0xFFFFFFF0);
    // ASSERT stops the test here, so the vector built on the next line never reads through a null
    // pointer.
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fetch, fetch + 16), std::vector<uint8_t>(img.end() - 16, img.end()));
    // The legacy reset vector gets the very same pointer, so both windows fetch from one buffer.
    EXPECT_EQ(rig.bus.get_fetch_ptr(0xFFFF0), fetch);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

TEST_F(Lpc, FetchNeedsTheFirmwareHubDecodeBitButReadsDoNot) {
    // Writing 7Fh clears bit 7 of E3h. Fetch pointers then vanish, but ordinary reads still reach
    // the chip.
    rig.lpc_reg(0xE3, 0x7F, 1);
    EXPECT_EQ(rig.bus.get_fetch_ptr(0xFFFFFFF0), nullptr);
    EXPECT_EQ(rig.bus.read_physical_byte(0xFFFFFFF0), rig.image[rig.image.size() - 16]);
    rig.lpc_reg(0xE3, 0x80, 1);
    EXPECT_NE(rig.bus.get_fetch_ptr(0xFFFFFFF0), nullptr);
}

TEST_F(Lpc, FlashWritesNeedBiosWriteEnableAndDecode) {
    // This is 4 GiB minus 256 KiB, the chip's offset 0.
    const uint32_t base = 0u - 0x40000;
    // With reset values, BIOS write enable is clear, so the write is dropped and the chip stays in
    // array-read state.
    rig.bus.write_physical_byte(base + 0x5555, 0xAA);
    EXPECT_EQ(rig.flash->state(), CFlash::FS_JEDEC_READ);
    rig.lpc_reg(0x4E, 0x01, 1);
    // Write enable alone is not enough while bit 7 of E3h is clear.
    rig.lpc_reg(0xE3, 0x7F, 1);
    rig.bus.write_physical_byte(base + 0x5555, 0xAA);
    EXPECT_EQ(rig.flash->state(), CFlash::FS_JEDEC_READ);
    rig.lpc_reg(0xE3, 0xFF, 1);
    rig.bus.write_physical_byte(base + 0x5555, 0xAA);
    // Once both are set, the first unlock byte reaches the chip and moves it out of FS_JEDEC_READ.
    EXPECT_EQ(rig.flash->state(), CFlash::FS_JEDEC_PART_CMD);
    rig.bus.write_physical_byte(base + 0x2AAA, 0x55);
    rig.bus.write_physical_byte(base + 0x5555, 0x90);
    // After the three-cycle sequence ending in 90h, offsets 0 and 1 return the chip's ID bytes
    // instead of the image.
    EXPECT_EQ(rig.bus.read_physical_byte(base), 0xBF);
    EXPECT_EQ(rig.bus.read_physical_byte(base + 1), 0x57);
    rig.bus.write_physical_byte(base, 0xF0);
    // Writing F0h puts the chip back to array reads, so offset 0 shows the image again.
    EXPECT_EQ(rig.bus.read_physical_byte(base), rig.image[0]);
}

TEST_F(Lpc, BiosLockMakesSettingWriteEnableRaiseSmi) {
    enable_pm();
    // pm_out only works here because enable_pm claimed the block first.
    pm_out(0x30, 0x01, 4);  // GBL_SMI_EN
    // Writing 02h sets only the lock. No SMI follows, because write enable is not being set.
    rig.lpc_reg(0x4E, 0x02, 1);
    EXPECT_EQ(rig.bus.smi_count, 0);
    rig.lpc_reg(0x4E, 0x01, 1);
    EXPECT_EQ(rig.bus.smi_count, 1);
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 0, 0x4E, 1), 0x03u);  // still set: the handler decides
    // Clearing bit 0 leaves bit 1: no write can clear the lock.
    rig.lpc_reg(0x4E, 0x00, 1);
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 0, 0x4E, 1), 0x02u);  // the lock stays
    rig.lpc_reg(0x4E, 0x01, 1);
    // Each later attempt to set write enable raises another SMI.
    EXPECT_EQ(rig.bus.smi_count, 2);
    // Only a PCI reset clears both the lock and write enable.
    rig.bus.pci->pci_reset();
    EXPECT_FALSE(rig.lpc->bios_locked());
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 0, 0x4E, 1), 0x00u);
}

TEST_F(Lpc, AcpiBaseMovesThePowerManagementPorts) {
    rig.lpc_reg(0x40, 0x0401, 2);
    // The block fills both the reader and writer tables from the base up to base + 7Fh, and the
    // port just past it stays free.
    EXPECT_EQ(rig.bus.readers[0x400], rig.lpc);
    EXPECT_EQ(rig.bus.writers[0x47F], rig.lpc);
    EXPECT_EQ(rig.bus.readers[0x480], nullptr);
    rig.lpc_reg(0x40, 0x0800, 2);  // bit 0 is read-only
    EXPECT_EQ(rig.bus.cfg_read(0, 31, 0, 0x40, 2), 0x0801u);
    // Moving the base releases the old range before the new one is claimed.
    EXPECT_EQ(rig.bus.readers[0x400], nullptr);
    EXPECT_EQ(rig.bus.readers[0x47F], nullptr);
    EXPECT_EQ(rig.bus.readers[0x800], rig.lpc);
    EXPECT_EQ(rig.bus.writers[0x87F], rig.lpc);
    // A byte write to 41h changes only the high byte, so the base goes from 800h to 900h.
    rig.lpc_reg(0x41, 0x09, 1);  // a byte of the register moves it too
    EXPECT_EQ(rig.bus.readers[0x800], nullptr);
    EXPECT_EQ(rig.bus.readers[0x900], rig.lpc);
    // A dword write of 0 makes acpi_base() report 0 and releases the 900h block.
    rig.lpc_reg(0x40, 0, 4);
    EXPECT_EQ(rig.lpc->acpi_base(), 0);
    EXPECT_EQ(rig.bus.readers[0x900], nullptr);
    EXPECT_EQ(rig.bus.readers[0x97F], nullptr);
}

TEST_F(Lpc, RegisterWriteRules) {
    enable_pm();
    struct Case {
        unsigned offset, len, write, read;
    } cases[] = {
        {0x02, 2, 0xFFFF, 0x0521},          // PM1_EN
        {0x04, 4, 0xFFFFFFFF, 0x00003C03},  // PM1_CNT: bit 2 reads 0
        {0x10, 4, 0xFFFFFFFF, 0x000001E0},  // PROC_CNT
        {0x20, 1, 0xFF, 0x01},
        {0x2A, 2, 0xFFFF, 0x0F7D},
        {0x2E, 2, 0xFFFF, 0xFFDB},
        {0x30, 4, 0xFFFFFFFF, 0x0000687F},  // SMI_EN
        {0x48, 2, 0xFFFF, 0x3C2F},
        {0x14, 1, 0xFF, 0x00},              // LV2: writes ignored
        {0x50, 1, 0x12, 0xFF},              // unlisted
        {0x61, 1, 0x77, 0x77},              // TCO: stored as written
    };
    // The cases share one rig and run in order, so each earlier write stays in effect for later
    // ones. Each read uses the same width as its write, so the value read back shows the bits the
    // register keeps.
    for (const Case& c : cases) {
        pm_out(c.offset, c.write, c.len);
        EXPECT_EQ(pm_in(c.offset, c.len), c.read) << std::hex << c.offset;
    }
}

TEST_F(Lpc, StatusRegistersClearOnlyTheBitsWrittenAsOne) {
    enable_pm();
    // These checks come before any write, so they see the TCO registers' reset values.
    EXPECT_EQ(pm_in(0x61, 1), 0x04u);  // TCO reset values
    EXPECT_EQ(pm_in(0x66, 1), 0x04u);
    EXPECT_EQ(pm_in(0x70, 1), 0x03u);
    // Only APMC_EN is set, without GBL_SMI_EN, so the write to B2h below records status but raises
    // no SMI.
    pm_out(0x30, 0x20, 4);  // APMC_EN
    rig.bus.outp(0xB2, 0x55, 1);
    EXPECT_EQ(pm_in(0x34, 4), 0x20u);  // APM_STS
    // Writing 0, or ones everywhere except bit 5, leaves APM_STS set. Only a 1 in bit 5 clears it,
    // and a byte-wide write is enough.
    pm_out(0x34, 0, 4);
    EXPECT_EQ(pm_in(0x34, 4), 0x20u);
    pm_out(0x34, 0xFFFEFFDF, 4);  // everything but APM_STS
    EXPECT_EQ(pm_in(0x34, 4), 0x20u);
    pm_out(0x34, 0x20, 1);
    EXPECT_EQ(pm_in(0x34, 4), 0u);
}

TEST_F(Lpc, PmTimerCountsByteReads) {
    enable_pm();
    // Each byte read returns the current count and then steps it.
    EXPECT_EQ(pm_in(0x08, 1), 0x00u);
    EXPECT_EQ(pm_in(0x08, 1), 0x01u);
    EXPECT_EQ(pm_in(0x08, 1), 0x02u);
    // A dword read: two word reads, high word first, each high byte first.
    EXPECT_EQ(pm_in(0x08, 4), 0x00000006u);  // byte 3 of 3, byte 2 of 4, byte 1 of 5, byte 0 of 6
    // Seven byte reads in all, three single ones and four inside the dword, leave the timer at 7.
    EXPECT_EQ(rig.lpc->pm_timer(), 7u);
}

TEST_F(Lpc, ApmControlWriteRaisesSmiWhenEnabled) {
    struct Case {
        uint32_t smi_en;
        bool status_set;
        int smis;
    } cases[] = {
        {0x21, true, 1},  // GBL_SMI_EN and APMC_EN
        {0x20, true, 0},  // global SMI disabled: status only
        {0x00, false, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh ChipsetRig, so SMI counts and status start from reset and the
        // fixture's rig is untouched.
        ChipsetRig r;
        r.lpc_reg(0x40, kPmBase | 1, 2);
        r.bus.outp(kPmBase + 0x30, c.smi_en, 4);
        r.bus.outp(0xB2, 0xA5, 1);
        // The written byte is latched whatever SMI_EN holds.
        EXPECT_EQ(r.lpc->apm_control(), 0xA5);
        // APM_STS follows APMC_EN (bit 5) alone, while an SMI also needs bit 0; for example, 21h
        // gives one SMI and 20h gives none.
        EXPECT_EQ((r.bus.inp(kPmBase + 0x34, 4) & 0x20) != 0, c.status_set) << std::hex << c.smi_en;
        EXPECT_EQ(r.bus.smi_count, c.smis) << std::hex << c.smi_en;
    }
}

TEST_F(Lpc, WordWriteToApmControlAlsoFillsTheStatusPort) {
    // A word write at B2h puts its low byte in B2h and its high byte in B3h.
    rig.bus.outp(0xB2, 0x12C3, 2);
    EXPECT_EQ(rig.bus.inp(0xB2, 1), 0xC3u);
    EXPECT_EQ(rig.bus.inp(0xB3, 1), 0x12u);
    // A byte write at B3h replaces only the high byte of the word read back from B2h.
    rig.bus.outp(0xB3, 0x34, 1);
    EXPECT_EQ(rig.bus.inp(0xB2, 2), 0x34C3u);
}

// ICH2 RST_CNT: a reset starts when RST_CPU (bit 2) goes from 0 to 1; SYS_RST (bit 1)
// makes it hard (PCIRST# as well), otherwise it is INIT# alone.
TEST_F(Lpc, ResetControlPortRequestsResetsAfterThePanic) {
    struct Case {
        std::vector<unsigned> writes;
        const char* text;  // the last write's panic
        // cpu is how many CPU resets are recorded, each tagged RESET_SOURCE_CF9, and pci is how
        // many PCI resets.
        int cpu, pci;
    } cases[] = {
        {{0x06}, "PCI-to-LPC Bridge::io_write[0CF9]: hard pci reset\n", 1, 1},
        {{0x02}, "PCI-to-LPC Bridge::io_write[0CF9]: soft pci reset\n", 0, 0},
        {{0x04}, "PCI-to-LPC Bridge::io_write[0CF9]: hard reset\n", 1, 0},
        {{0x0E}, "PCI-to-LPC Bridge::io_write[0CF9]: hard pci reset with power cycling\n", 1, 1},
        {{0x02, 0x06}, "PCI-to-LPC Bridge::io_write[0CF9]: hard pci reset\n", 1, 1},
        {{0x04, 0x04}, "PCI-to-LPC Bridge::io_write[0CF9]: hard reset\n", 1, 0},
        {{0x04, 0x00, 0x06}, "PCI-to-LPC Bridge::io_write[0CF9]: hard pci reset\n", 2, 1},
    };
    for (const Case& c : cases) {
        ChipsetRig r;
        for (unsigned v : c.writes) r.bus.outp(0xCF9, v, 1);
        // Every write to CF9h panics, even one that starts no reset. For example, {04h, 04h}
        // panics twice but gives one CPU reset, because bit 2 does not rise again; {04h, 00h, 06h}
        // rises twice and gives two.
        ASSERT_EQ(r.dbg.panics.size(), c.writes.size());
        EXPECT_EQ(r.dbg.panics.back(), c.text);
        EXPECT_EQ(r.bus.cpu_resets, std::vector<unsigned>(c.cpu, RESET_SOURCE_CF9)) << c.text;
        EXPECT_EQ(r.bus.pci_resets, c.pci) << c.text;
    }
    // With abort_panics set, the panic throws before any reset is requested, which shows that
    // resets are requested only after the panic returns.
    rig.dbg.abort_panics = true;
    EXPECT_THROW(rig.bus.outp(0xCF9, 0x06, 1), PanicException);
    EXPECT_TRUE(rig.bus.cpu_resets.empty());
    EXPECT_EQ(rig.bus.pci_resets, 0);
}

class SmallChip : public Lpc {
protected:
    SmallChip() : Lpc("T128", 0x20000) {}
};

TEST_F(SmallChip, LegacyWindowWritesReachTheWholeChip) {
    // E3h keeps its reset value FFh (the top byte of the dword at E0h), so setting write enable
    // alone opens the chip.
    rig.lpc_reg(0x4E, 0x01, 1);
    // program sends the three-cycle unlock with command A0h through the given window, then writes
    // the data byte at addr.
    auto program = [&](uint32_t window, uint32_t addr, uint8_t v) {
        rig.bus.write_physical_byte(window + 0x5555, 0xAA);
        rig.bus.write_physical_byte(window + 0x2AAA, 0x55);
        rig.bus.write_physical_byte(window + 0x5555, 0xA0);
        rig.bus.write_physical_byte(addr, v);
    };
    // E0000h is chip offset 0 and FFFFFh is 1FFFFh, so these two programs reach both ends of the
    // 128 KiB chip.
    program(0xE0000, 0xE0000, 0x00);
    program(0xE0000, 0xFFFFF, 0x00);
    EXPECT_EQ(rig.flash->get_flash_fetch_ptr(0)[0], 0x00);
    EXPECT_EQ(rig.flash->get_flash_fetch_ptr(0x1FFFF)[0], 0x00);
    // Offset 1 keeps its image byte, so each program changes a single byte.
    EXPECT_EQ(rig.flash->get_flash_fetch_ptr(1)[0], rig.image[1]);
    // FFFE0000h is 4 GiB minus 128 KiB, the same chip byte 0, and it now reads 0.
    EXPECT_EQ(rig.bus.read_physical_byte(0xFFFE0000), 0x00);
    EXPECT_TRUE(rig.dbg.panics.empty());
}

class TinyChip : public Lpc {
protected:
    TinyChip() : Lpc("T64", 0x10000) {}
};

TEST_F(TinyChip, WindowBelowFourGigabytesAndWriteGate) {
    rig.bus.write_physical_byte(0xFFFF0000, 0xAA);  // 4 GiB - 64 KiB = chip offset 0: dropped
    // BIOS write enable was never set, so the chip stays in array-read state.
    EXPECT_EQ(rig.flash->state(), CFlash::FS_JEDEC_READ);
    // The page just below the 64 KiB window has no owner.
    EXPECT_EQ(rig.host->page_owner(0xFFFEF000), nullptr);
    EXPECT_EQ(rig.bus.read_physical_byte(0xFFFF0000), rig.image[0]);
    // Below the chip's part of the legacy window nothing drives the bus: all ones,
    // and the chip is not asked.
    EXPECT_EQ(rig.bus.read_physical_byte(0xE0000), 0xFF);
    EXPECT_EQ(rig.bus.read_physical_dword(0xEFFFC), 0xFFFFFFFFu);
    // The message after << is built only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(rig.dbg.panics.empty()) << rig.dbg.panics.front();
    // F0000h is where this 64 KiB chip starts in the legacy window.
    EXPECT_EQ(rig.bus.read_physical_byte(0xF0000), rig.image[0]);
}

}  // namespace
