// ROM images loaded into a device's ROM array and image files mapped read/write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "config/vm_options.h"
#include "fakes.h"
#include "vm/instrument.h"
#include "vm/pc_system.h"
#include "vm/rom.h"

namespace {
using namespace vmtest;

// Each test builds a fresh machine, a temporary folder and a scripted host. The host records the
// panics and message boxes the loader raises, and the log opened in SetUp collects the loader's
// messages for the tests to search.
class Rom : public ::testing::Test {
protected:
    // The options are global, so they are reset before each test; otherwise dbg.message set by one
    // test would stay on for the next.
    void SetUp() override {
        g_vm_options.set_defaults();
        log = dir.file("rom.log");
        machine.instrument->open_log(log.c_str());
    }
    // Byte i of the file is seed + 7*i cut to 8 bits, so every position has a known value: seed 3
    // gives 3, 10, 17 and so on.
    std::string write(const std::string& name, size_t size, uint8_t seed) {
        std::string p = dir.file(name);
        FILE* f = fopen(p.c_str(), "wb");
        for (size_t i = 0; i < size; ++i) fputc(static_cast<uint8_t>(seed + i * 7), f);
        fclose(f);
        return p;
    }
    ScriptedHost host;
    HostGuard guard{&host};
    CPcSystem machine;
    TempDir dir;
    std::string log;
};

// With a requested size of 0 the image lands at offset 0 whatever its length: the 0x8000 bytes
// fill 0 to 0x7FFF, and byte 0x8000 keeps the 0xEE fill. With dbg.message on, the log names the
// path and size=0.
TEST_F(Rom, SizeZeroPlacesTheFileAtTheStart) {
    g_vm_options.dbg.message = 1;
    std::string p = write("a.bin", 0x8000, 3);
    std::vector<uint8_t> region(0x10000, 0xEE);
    EXPECT_EQ(loadROM(p.c_str(), region.data(), 0, 0x10000), 1);
    EXPECT_EQ(region[0], 3);
    EXPECT_EQ(region[0x7FFF], static_cast<uint8_t>(3 + 0x7FFF * 7));
    EXPECT_EQ(region[0x8000], 0xEE);
    EXPECT_NE(read_file(log).find("load_ROM: ROM BIOS in ApolloPro133 RAM '" + p + "', size=0\n"),
              std::string::npos);
}

// A 0x8000-byte file asked to fill 0x10000 bytes ends at the region's end, so it starts at 0x10000
// - 0x8000 = 0x8000. The mismatch is only logged, not a panic, and the call still returns 1.
TEST_F(Rom, ShortFileIsRightAlignedAndTheRestUntouched) {
    std::string p = write("b.bin", 0x8000, 9);
    std::vector<uint8_t> region(0x10000, 0xEE);
    EXPECT_EQ(loadROM(p.c_str(), region.data(), 0x10000, 0x10000), 1);
    EXPECT_EQ(region[0x7FFF], 0xEE);
    EXPECT_EQ(region[0x8000], 9);
    EXPECT_EQ(region[0xFFFF], static_cast<uint8_t>(9 + 0x7FFF * 7));
    EXPECT_NE(read_file(log).find("loadROM: file_size != size!\n"), std::string::npos);
    EXPECT_TRUE(host.panics.empty());
}

// Four failures each return 0 with one panic: a missing file, an empty file, and a 0x1001-byte
// file against a 0x1000 region, once with an explicit size and once with size 0. No byte of the
// region changes in any of them.
TEST_F(Rom, MissingEmptyAndOversizedImagesPanicAndLeaveTheRegion) {
    std::vector<uint8_t> region(0x1000, 0xEE);
    std::string missing = dir.file("none.bin");
    EXPECT_EQ(loadROM(missing.c_str(), region.data(), 0x1000, 0x1000), 0);
    std::string empty = write("empty.bin", 0, 0);
    EXPECT_EQ(loadROM(empty.c_str(), region.data(), 0x1000, 0x1000), 0);
    std::string big = write("big.bin", 0x1001, 1);
    EXPECT_EQ(loadROM(big.c_str(), region.data(), 0x1000, 0x1000), 0);
    EXPECT_EQ(loadROM(big.c_str(), region.data(), 0, 0x1000), 0);
    ASSERT_EQ(host.panics.size(), 4u);
    EXPECT_EQ(host.panics[0], "loadROM: couldn't open ROM image file '" + missing + "': No such file or directory.\n");
    EXPECT_EQ(host.panics[1], "loadROM: read failed on ROM BIOS image\n");
    // Only the path is required in the oversized message.
    EXPECT_NE(host.panics[2].find(big), std::string::npos);
    EXPECT_EQ(host.boxes.size(), 1u);  // the system-error box of the empty read
    for (uint8_t b : region) ASSERT_EQ(b, 0xEE);
}

// When the host answers a panic with PANIC_ABORT, the loader does not return 0 but lets
// PanicException propagate to the caller.
TEST_F(Rom, AbortUnwindsOutOfTheLoader) {
    host.answer = PANIC_ABORT;
    std::vector<uint8_t> region(16);
    EXPECT_THROW(loadROM(dir.file("none").c_str(), region.data(), 16, 16), PanicException);
}

// A path that does not exist yet is created at the requested length, zero-filled, and the third
// argument receives 0; it starts at 99 to show that it is written.
TEST_F(Rom, ProjectionCreatesAFileOfTheLength) {
    std::string p = dir.file("cmos.img");
    uint32_t before = 99;
    uint8_t* view = get_rw_file_projection(p.c_str(), 256, &before);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(before, 0u);
    view[255] = 0x5A;
    // The change is flushed and the view released before the file is read back through ordinary
    // I/O.
    flush_rw_file_projection(view, 256);
    release_rw_file_projection(view, 256);
    std::string content = read_file(p);
    ASSERT_EQ(content.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(content[255]), 0x5A);
    EXPECT_EQ(content[0], 0);
}

// A regular file of 128 or 512 bytes against a 256-byte image is refused, with the reason given in
// the fourth argument, and is neither truncated nor extended. A FIFO is refused as not a regular
// file. A file of exactly 256 bytes is mapped with its contents: seed 3 puts 3 + 7 = 10 at byte 1.
TEST_F(Rom, ProjectionRefusesAFileOfAnotherSizeOrKindWithoutTouchingIt) {
    for (size_t size : {size_t{128}, size_t{512}}) {
        std::string p = write("img" + std::to_string(size), size, 40);
        const std::string before = read_file(p);
        std::string why;
        EXPECT_EQ(get_rw_file_projection(p.c_str(), 256, nullptr, &why), nullptr);
        EXPECT_EQ(why, std::to_string(size) + " bytes, not the 256 of the image");
        EXPECT_EQ(read_file(p), before);
    }
    const std::string fifo = dir.file("fifo.img");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_EQ(get_rw_file_projection(fifo.c_str(), 256, nullptr, &why), nullptr);
    EXPECT_EQ(why, "not a regular file");
    std::string same = write("same.img", 256, 3);
    uint8_t* view = get_rw_file_projection(same.c_str(), 256, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[1], 10);
    release_rw_file_projection(view, 256);
}

// A file in a folder that does not exist gives null.
TEST_F(Rom, ProjectionOfAnUnreachablePathIsNull) {
    EXPECT_EQ(get_rw_file_projection("/nonexistent-dir/x.img", 256, nullptr), nullptr);
}

}  // namespace
