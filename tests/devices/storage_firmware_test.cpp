// The storage devices and COM1 driven by our firmware ROMs from the reset vector under
// the headless driver, on images made here with Debian's tools (mtools, genisoimage)
// or written sector by sector with a known pattern; then the images and the captured
// output are checked from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/firmware_run.h"

namespace {

using firmware_run::Scratch;

constexpr unsigned CYLS = 64, HEADS = 4, SPT = 17;

// Sector n: n as a little-endian dword, then bytes (n + offset) AND FFh.
std::vector<uint8_t> pattern_sector(uint32_t n) {
    std::vector<uint8_t> s(512);
    for (unsigned i = 0; i < 512; ++i) s[i] = static_cast<uint8_t>(n + i);
    for (unsigned i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(n >> (8 * i));
    return s;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A disk of `sectors` pattern sectors and its geometry file naming it relatively.
std::string make_disk(const Scratch& s, unsigned c, unsigned h, unsigned spt, uint64_t sectors,
                      const std::string& name = "disk") {
    std::ofstream data(s.dir + "/" + name + ".img", std::ios::binary);
    for (uint64_t n = 0; n < sectors; ++n) {
        auto sec = pattern_sector(static_cast<uint32_t>(n));
        data.write(reinterpret_cast<const char*>(sec.data()), 512);
    }
    data.close();
    std::string geo = s.dir + "/" + name + ".geo";
    write_file(geo, std::to_string(c) + " " + std::to_string(h) + " " + std::to_string(spt) + "\n" + name + ".img\n");
    return geo;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

firmware_run::Result run_rom(const Scratch& s, const char* rom, const std::string& extra, unsigned post = 0xAA,
                             const std::string& serial = "") {
    HeadlessOptions o;
    o.config = s.write_vm(firmware_run::image(std::string("tests/") + rom), extra);
    o.until_post = post;
    o.timeout_seconds = 120;
    o.serial = serial;
    return firmware_run::run(o);
}

TEST(StorageFirmware, AtaDiskIdentifyReadWriteErrorsAndCmos) {
    Scratch s;
    std::string geo = make_disk(s, CYLS, HEADS, SPT, CYLS * HEADS * SPT);
    auto r = run_rom(s, "ata_disk", "[ide.primary.master]\npresent=1\npath=" + geo + "\n");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("POST B0h"), std::string::npos);
    // The written sector reached the file when the session closed; its neighbours kept
    // their pattern.
    std::string img = read_file(s.dir + "/disk.img");
    ASSERT_EQ(img.size(), size_t{CYLS * HEADS * SPT * 512});
    for (unsigned i = 0; i < 512; ++i) ASSERT_EQ(static_cast<uint8_t>(img[4000 * 512 + i]), (i & 0xFF) ^ 0xC3) << i;
    auto n199 = pattern_sector(3999), n201 = pattern_sector(4001);
    EXPECT_EQ(img.compare(3999 * 512, 512, std::string(n199.begin(), n199.end())), 0);
    EXPECT_EQ(img.compare(4001 * 512, 512, std::string(n201.begin(), n201.end())), 0);
}

TEST(StorageFirmware, FloppyResetSeekReadWriteThroughDma) {
    Scratch s;
    std::string boot(512, '\0');
    boot[0] = '\xEB';
    boot[1] = '\x3C';
    boot[2] = '\x90';
    boot.replace(0x1F0, 7, "ZELBOOT");
    boot[510] = '\x55';
    boot[511] = '\xAA';
    write_file(s.dir + "/boot.bin", boot);
    std::string img = s.dir + "/a.ima";
    ASSERT_EQ(sh("mformat -C -i " + img + " -f 1440 -B " + s.dir + "/boot.bin :: >/dev/null"), 0);
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(71 * 512);
        f << "SECTOR71";
    }
    auto r = run_rom(s, "floppy_dma", "[floppya]\npath=" + img + "\ntype=1\ninitial_status=1\n");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string data = read_file(img);
    ASSERT_EQ(data.size(), 1474560u);
    // Cylinder 2, head 0, sector 1 is logical sector (2 * 2 + 0) * 18 = 72.
    EXPECT_EQ(data.compare(72 * 512, 4, "ZELW"), 0);
    for (unsigned i = 4; i < 512; ++i) ASSERT_EQ(static_cast<uint8_t>(data[72 * 512 + i]), (i & 0xFF) ^ 0x5A) << i;
    // mtools still reads the file system around it.
    EXPECT_EQ(sh("mdir -i " + img + " :: >/dev/null 2>&1"), 0);
}

TEST(StorageFirmware, UartLoopbackAndOutputToFileAndStandardOutput) {
    Scratch s;
    std::string file = s.dir + "/com1.txt";
    write_file(file, "earlier\n");
    auto r = run_rom(s, "uart_com1", "", 0xAA, file);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(file), "earlier\nzel COM1: hello\r\nsecond line\n");  // appended, bytes as sent

    auto r2 = run_rom(s, "uart_com1", "", 0xAA, "-");
    ASSERT_EQ(r2.code, 0) << r2.out << r2.err;
    EXPECT_NE(r2.out.find("COM1: zel COM1: hello\nCOM1: second line\n"), std::string::npos) << r2.out;

    // The configuration key does the same for a session without --serial.
    std::string file2 = s.dir + "/com1b.txt";
    auto r3 = run_rom(s, "uart_com1", "[serial]\noutput=" + file2 + "\n");
    ASSERT_EQ(r3.code, 0) << r3.out << r3.err;
    EXPECT_EQ(read_file(file2), "zel COM1: hello\r\nsecond line\n");
    EXPECT_EQ(r3.out.find("COM1:"), std::string::npos);
}

TEST(StorageFirmware, AtapiCdromReadsAnIsoImage) {
    Scratch s;
    ASSERT_EQ(sh("mkdir -p " + s.dir + "/iso && echo zel > " + s.dir + "/iso/readme.txt"), 0);
    std::string iso = s.dir + "/cd.iso";
    ASSERT_EQ(sh("genisoimage -quiet -V ZELCD -o " + iso + " " + s.dir + "/iso"), 0);
    auto r = run_rom(s, "atapi_cdrom",
                     "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\ninserted=1\ndev=" + iso + "\n");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
}

TEST(StorageFirmware, AtapiWithoutSuchHostDriveReportsNoMedium) {
    Scratch s;
    auto r = run_rom(s, "atapi_cdrom",
                     "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=1\ninserted=1\ndev=/dev/zel-no-such-sr\n", 0xAB);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("/dev/zel-no-such-sr"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no such drive"), std::string::npos) << r.err;
}

// Images that cannot be used: the operator reads why, the session is built and runs,
// and the guest finds no disk (the ROM's first check, the CMOS, fails: POST EEh).
TEST(StorageFirmware, UnusableDiskImagesAreReportedAndTheSessionGoesOn) {
    struct Case {
        const char* what;
        std::string geo_text;  // empty: no geometry file at all
        uint64_t sectors;      // data file size in sectors (0: none written)
        const char* expected;
    };
    const uint64_t full = CYLS * HEADS * SPT;
    const std::vector<Case> cases = {
        {"missing geometry file", "", 0, "No such file"},
        {"missing data file", "64 4 17\nnothere.img\n", 0, "No such file"},
        {"short image", "64 4 17\ndisk.img\n", full - 1, "too short"},
        {"oversized image", "64 4 17\ndisk.img\n", full + 1, "larger than the geometry"},
        {"geometry not numbers", "sixty four\ndisk.img\n", full, "not \"cylinders heads sectors\""},
        {"impossible geometry", "64 17 17\ndisk.img\n", full, "outside"},
        {"data file is a folder", "64 4 17\nsub\n", 0, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        if (c.sectors) make_disk(s, CYLS, HEADS, SPT, c.sectors);
        mkdir((s.dir + "/sub").c_str(), 0755);
        std::string geo = s.dir + "/g.geo";
        if (!c.geo_text.empty()) write_file(geo, c.geo_text);
        HeadlessOptions o;
        o.config = s.write_vm(firmware_run::image("tests/ata_disk"), "[ide.primary.master]\npresent=1\npath=" + geo + "\n");
        o.until_post = 0xEE;
        o.timeout_seconds = 60;
        auto r = firmware_run::run(o);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("IDE primary master"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

// Floppy images and a CD image that cannot be used: reported by name and reason; the
// floppy drive stays on the controller without a medium (READ DATA ends abnormally, so
// the ROM stops at POST EEh), the CD-ROM answers "no medium" (POST ABh).
TEST(StorageFirmware, UnusableFloppyAndCdImagesAreReported) {
    struct Case {
        const char* what;
        const char* rom;
        const char* section;  // the drive's keys, %s = the image path
        uint64_t bytes;       // image size written (0: none; ~0: a folder)
        unsigned post;
        const char* name;
        const char* reason;
    };
    const uint64_t folder = ~uint64_t{0};
    const std::vector<Case> cases = {
        {"missing floppy image", "floppy_dma", "[floppya]\ntype=1\ninitial_status=1\npath=%s\n", 0, 0xEE,
         "floppy A", "No such file"},
        {"short floppy image", "floppy_dma", "[floppya]\ntype=1\ninitial_status=1\npath=%s\n", 1228800, 0xEE,
         "floppy A", "needs 1474560"},
        {"oversized floppy image", "floppy_dma", "[floppya]\ntype=1\ninitial_status=1\npath=%s\n", 1474560 + 512,
         0xEE, "floppy A", "needs 1474560"},
        {"floppy image is a folder", "floppy_dma", "[floppya]\ntype=1\ninitial_status=1\npath=%s\n", folder,
         0xEE, "floppy A", "not a regular file"},
        {"missing CD image", "atapi_cdrom",
         "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\ninserted=1\ndev=%s\n", 0, 0xAB, "CD-ROM image",
         "No such file"},
        {"CD image shorter than a block", "atapi_cdrom",
         "[ide.primary.slave]\npresent=1\nis_cdrom=1\nraw=0\ninserted=1\ndev=%s\n", 100, 0xAB, "CD-ROM image",
         "shorter than one 2048-byte block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        std::string path = s.dir + "/medium";
        if (c.bytes == folder)
            mkdir(path.c_str(), 0755);
        else if (c.bytes)
            write_file(path, std::string(c.bytes, '\0'));
        char section[512];
        snprintf(section, sizeof section, c.section, path.c_str());
        auto r = run_rom(s, c.rom, section, c.post);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

}  // namespace
