// The flash chip: JEDEC and Intel command sequences, erase geometry, image loading and
// the side file written at destruction.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "chipset/chipset_fakes.h"
#include "devices/flash/flash_chip.h"
#include "devices/flash/flash_db.h"
#include "vm/host.h"

namespace {

using namespace chipset_test;

// Test chips; the shipped database is checked against datasheets elsewhere.
const char* const kDb = R"(
[J256]
vid=0xBF
did=0x57
size=0x40000
dontcare=0x7FFF
type=SECTOR_FIXED|BLOCK_FIXED
ssize=0x1000
bsize=0x4000

[J512]
vid=0xBF
did=0x60
size=0x80000
dontcare=0x7FFF
type=SECTOR_FIXED
ssize=4096

[ANYADDR]
vid=0x01
did=0x02
size=0x10000
dontcare=0
type=SECTOR_FIXED
ssize=0x1000

[VAR]
vid=0xDA
did=0x0B
size=0x40000
dontcare=0x7FFF
type=SECTOR_VAR
slist=0:1FFFF,20000:37FFF,38000:39FFF,3A000:3BFFF,3C000:3FFFF

[VARONE]
vid=0xDA
did=0x0C
size=0x10000
dontcare=0x7FFF
type=SECTOR_VAR
slist=0:7FFF

[PAGE]
vid=0xDA
did=0x45
size=0x10000
dontcare=0x7FFF
type=PAGE_FIXED
psize=128

[INTEL]
vid=0x89
did=0xAD
size=0x80000
automat=AUTOMAT_INTEL
type=SECTOR_FIXED
ssize=0x10000
)";

// Fixture that writes the chip database once and builds CFlash objects from it. Panics and
// messages are collected in a RecordingDbg, and each test destroys the chips it makes.
class FlashChip : public ::testing::Test {
protected:
    void SetUp() override { db_path = dir.write("flashdb.ini", kDb); }

    // A chip built from `image` (written to a file), or from no file when `image` is
    // null.
    CFlash* make(const char* chip, const std::vector<uint8_t>* image) {
        // With no image, the path names a file that does not exist, so construction takes the
        // load-failure path.
        image_path = image ? dir.write_bytes("bios.bin", *image) : dir.file("absent.bin");
        CFlashDB db(db_path.c_str());
        return new CFlash(&dbg, image_path.c_str(), &db, chip);
    }

    // Writes one byte per cycle, in order, as the chip would see them on the bus.
    void jedec(CFlash* f, std::initializer_list<std::pair<uint32_t, uint8_t>> cycles) {
        for (auto [offset, value] : cycles) f->write_flash_byte(offset, value);
    }
    // The two unlock cycles, AAh at 5555h and 55h at 2AAAh, that open every command of this set.
    void unlock(CFlash* f) { jedec(f, {{0x5555, 0xAA}, {0x2AAA, 0x55}}); }
    // The five cycles shared by the erase commands. The sixth, written by the caller, picks chip
    // (10h), sector (30h) or block (50h) erase.
    void erase_prefix(CFlash* f) { jedec(f, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}}); }

    TempDir dir;
    RecordingDbg dbg;
    std::string db_path;
    std::string image_path;
};

TEST_F(FlashChip, JedecAutoselectReadsIdsAndAnyOtherWriteReturnsToArray) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    unlock(f);
    // 90h completes the identify command: offset 0 reads the vendor byte and offset 1 the device
    // byte of the J256 entry.
    f->write_flash_byte(0x5555, 0x90);
    EXPECT_EQ(f->read_flash_byte(0), 0xBF);
    EXPECT_EQ(f->read_flash_byte(1), 0x57);
    EXPECT_EQ(f->read_flash_byte(0x3C002), 0x00);  // bits 17:14 all set
    EXPECT_EQ(f->read_flash_byte(2), 0xFF);
    EXPECT_EQ(f->read_flash_byte(3), 0x00);
    // A write of F0h at any offset returns the chip to array reads.
    f->write_flash_byte(0x1234, 0xF0);
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_READ);
    EXPECT_EQ(f->read_flash_byte(0), image[0]);
    EXPECT_EQ(f->read_flash_byte(1), image[1]);
    EXPECT_TRUE(dbg.panics.empty());
    f->destroy();
}

TEST_F(FlashChip, DontCareMaskDecidesWhichOffsetsAreCommandAddresses) {
    struct Case {
        const char* chip;
        uint32_t first, second, third;
        bool identifies;
    } cases[] = {
        {"J256", 0x15555, 0x0AAAA, 0x35555, true},  // A14-A0 compared
        {"J256", 0x05554, 0x02AAA, 0x05555, false},
        {"ANYADDR", 0x1234, 0x9999, 0x0000, true},  // mask 0: every offset matches
    };
    for (const Case& c : cases) {
        // The J entries take a 256 KiB image and ANYADDR a 64 KiB one, matching their size fields.
        std::vector<uint8_t> image(c.chip[0] == 'J' ? 0x40000 : 0x10000, 0x11);
        CFlash* f = make(c.chip, &image);
        // Command addresses are compared after masking with dontcare. With 7FFFh, 15555h becomes
        // 5555h and 0AAAAh becomes 2AAAh, but 05554h stays 5554h and the sequence fails.
        jedec(f, {{c.first, 0xAA}, {c.second, 0x55}, {c.third, 0x90}});
        EXPECT_EQ(f->state() == CFlash::FS_JEDEC_AUTOSELECT, c.identifies) << c.chip << " " << std::hex << c.first;
        f->destroy();
    }
}

TEST_F(FlashChip, ByteProgramOnlyClearsBits) {
    std::vector<uint8_t> image(0x40000, 0x3C);
    CFlash* f = make("J256", &image);
    unlock(f);
    // A0h starts a byte program, and the data cycle is ANDed into the array: 3Ch with 0Fh gives
    // 0Ch.
    jedec(f, {{0x5555, 0xA0}, {0x100, 0x0F}});
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_READ);
    EXPECT_EQ(f->read_flash_byte(0x100), 0x0C);
    EXPECT_EQ(f->read_flash_byte(0x101), 0x3C);
    f->destroy();
}

TEST_F(FlashChip, EraseCommandsFollowTheGeometry) {
    struct Case {
        const char* chip;
        size_t size;
        uint8_t command;
        uint32_t offset;
        uint32_t first, last;  // erased range; first > last: nothing
    } cases[] = {
        {"J256", 0x40000, 0x30, 0x12345, 0x12000, 0x12FFF},  // 4 KiB sector
        {"J256", 0x40000, 0x50, 0x12345, 0x10000, 0x13FFF},  // 16 KiB block
        {"J512", 0x80000, 0x50, 0x12345, 1, 0},              // no block organisation: reset
        {"VAR", 0x40000, 0x30, 0x39000, 0x38000, 0x39FFF},   // 8 KiB parameter block
        {"VAR", 0x40000, 0x30, 0x21000, 0x20000, 0x37FFF},   // 96 KiB main block
        {"VARONE", 0x10000, 0x30, 0x100, 0x0000, 0x7FFF},    // a list of one sector
        {"PAGE", 0x10000, 0x30, 0x100, 1, 0},                // page chips have no sector erase
        {"J256", 0x40000, 0x10, 0x5555, 0x00000, 0x3FFFF},   // chip erase
    };
    for (const Case& c : cases) {
        const size_t size = c.size;
        std::vector<uint8_t> image(size, 0x00);
        CFlash* f = make(c.chip, &image);
        erase_prefix(f);
        // The command byte erases the unit that holds this offset. For 12345h that is the 4 KiB
        // sector 12000h-12FFFh, or the 16 KiB block 10000h-13FFFh.
        f->write_flash_byte(c.offset, c.command);
        EXPECT_EQ(f->state(), CFlash::FS_JEDEC_READ);
        // Samples every 2 KiB: offsets inside [first, last] must read FFh and all others 00h.
        for (uint32_t a = 0; a < size; a += 0x800) {
            const bool erased = c.first <= c.last && a >= c.first && a <= c.last;
            ASSERT_EQ(f->read_flash_byte(a), erased ? 0xFF : 0x00) << c.chip << " " << std::hex << a;
        }
        // The edges are checked too. In the 4 KiB case, 12FFFh reads FFh while 13000h and 11FFFh
        // read 00h.
        if (c.first <= c.last) {
            EXPECT_EQ(f->read_flash_byte(c.last), 0xFF);
            if (c.last + 1 < size) {
                EXPECT_EQ(f->read_flash_byte(c.last + 1), 0x00);
            }
            if (c.first > 0) {
                EXPECT_EQ(f->read_flash_byte(c.first - 1), 0x00);
            }
        }
        f->destroy();
    }
}

TEST_F(FlashChip, PageProgramTakesOnePageThenReturnsToArrayReads) {
    std::vector<uint8_t> image(0x10000, 0xFF);
    CFlash* f = make("PAGE", &image);
    unlock(f);
    // After A0h a page chip takes psize (128) data writes and then returns to reads.
    f->write_flash_byte(0x5555, 0xA0);
    for (uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(f->state(), CFlash::FS_JEDEC_BYTE_PROGRAM);
        f->write_flash_byte(0x200 + i, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_READ);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(f->read_flash_byte(0x200 + i), i);
    f->write_flash_byte(0x300, 0x00);  // not a program cycle any more
    EXPECT_EQ(f->read_flash_byte(0x300), 0xFF);
    f->destroy();
}


// W29C020 datasheet, page write: after the software-protected command (AAh 5555h,
// 55h 2AAAh, A0h 5555h) bytes are loaded into one 128-byte page; the page is erased and
// programmed when no byte follows within the byte-load window (TBLCO), so bytes not
// loaded become FFh; what follows the window is a command again, never page data.
TEST_F(FlashChip, PageWriteEndsWithTheByteLoadWindowAndErasesTheRestOfThePage) {
    auto bus = std::make_unique<RecordingBus>();
    RecordingBus& clock = *bus;
    // The chip reads its time from this bus clock, which the test advances by hand. It starts at
    // 1000 us rather than 0.
    clock.usec = 1000;
    std::vector<uint8_t> image(0x10000, 0x00);
    CFlash* f = make("PAGE", &image);
    f->set_clock(&clock);
    unlock(f);
    f->write_flash_byte(0x5555, 0xA0);
    for (uint32_t i = 0; i < 3; ++i) {
        f->write_flash_byte(0x210 + i, static_cast<uint8_t>(0xA5 + i));
        // Each byte arrives exactly one window after the one before it, so the load goes on.
        clock.usec += CFlash::kByteLoadWindowUsec;  // just within the window each time
    }
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_BYTE_PROGRAM);
    EXPECT_EQ(f->read_flash_byte(0x210), 0x00) << "not yet programmed";
    // One more microsecond puts the next write outside the window.
    clock.usec += 1;  // the window has passed: the page is programmed
    // The identify command that follows is a command, not page data.
    jedec(f, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
    EXPECT_EQ(f->read_flash_byte(0), 0xDA);
    EXPECT_EQ(f->read_flash_byte(1), 0x45);
    f->write_flash_byte(0, 0xF0);
    // The page 200h-27Fh reads A5h-A7h at 210h-212h and FFh everywhere else. Over an image of 00h,
    // this shows the page was erased before it was programmed.
    for (uint32_t i = 0; i < 0x80; ++i) {
        const uint8_t want = (i >= 0x10 && i < 0x13) ? static_cast<uint8_t>(0xA5 + i - 0x10) : 0xFF;
        ASSERT_EQ(f->read_flash_byte(0x200 + i), want) << std::hex << i;
    }
    EXPECT_EQ(f->read_flash_byte(0x1FF), 0x00) << "the page before is untouched";
    EXPECT_EQ(f->read_flash_byte(0x280), 0x00) << "the page after is untouched";
    // A page still loading when the session ends is programmed before the side file.
    unlock(f);
    f->write_flash_byte(0x5555, 0xA0);
    f->write_flash_byte(0x405, 0x11);
    f->destroy();
    auto side = TempDir::read_bytes(image_path + ".modified");
    ASSERT_EQ(side.size(), image.size());
    EXPECT_EQ(side[0x405], 0x11);
    // The side file shows page 400h-47Fh erased except for 405h, and 480h untouched.
    EXPECT_EQ(side[0x400], 0xFF);
    EXPECT_EQ(side[0x47F], 0xFF);
    EXPECT_EQ(side[0x480], 0x00);
}

TEST_F(FlashChip, IntelProgramEraseStatusAndIdentify) {
    std::vector<uint8_t> image(0x80000, 0xF0);
    CFlash* f = make("INTEL", &image);
    // The automat entry starts in its own read state, not the one used by the AAh/55h command set.
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_READ);
    // 40h sets up a program at 1000h, and the next write at the same address is the data: F0h AND
    // 3Ch gives 30h. After that, reads return the status register.
    f->write_flash_byte(0x1000, 0x40);
    f->write_flash_byte(0x1000, 0x3C);
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_READ_STATUS_REG);
    EXPECT_EQ(f->read_flash_byte(0x0), 0x80);  // WSMS: ready
    // 50h clears the status error bits (mask 3Ah) and leaves the ready bit 80h.
    f->write_flash_byte(0, 0x50);
    EXPECT_EQ(f->read_flash_byte(0x0) & 0x3A, 0);  // error bits clear, WSMS still ready
    f->write_flash_byte(0, 0x90);
    EXPECT_EQ(f->read_flash_byte(0), 0x89);
    EXPECT_EQ(f->read_flash_byte(1), 0xAD);
    EXPECT_EQ(f->read_flash_byte(2), 0x00);
    f->write_flash_byte(0, 0xFF);
    EXPECT_EQ(f->read_flash_byte(0x1000), 0x30);
    EXPECT_EQ(f->read_flash_byte(0x1001), 0xF0);

    // 20h and then D0h at 23456h erase the ssize (64 KiB) sector that holds it, 20000h-2FFFFh. The
    // bytes on either side keep F0h.
    f->write_flash_byte(0x23456, 0x20);
    f->write_flash_byte(0x23456, 0xD0);
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_READ_STATUS_REG);
    f->write_flash_byte(0, 0xFF);
    EXPECT_EQ(f->read_flash_byte(0x1FFFF), 0xF0);
    EXPECT_EQ(f->read_flash_byte(0x20000), 0xFF);
    EXPECT_EQ(f->read_flash_byte(0x2FFFF), 0xFF);
    EXPECT_EQ(f->read_flash_byte(0x30000), 0xF0);
    EXPECT_TRUE(dbg.panics.empty());
    f->destroy();
}

TEST_F(FlashChip, IntelConfirmAtAnotherAddressPanicsAndKeepsTheState) {
    std::vector<uint8_t> image(0x80000, 0xFF);
    CFlash* f = make("INTEL", &image);
    f->write_flash_byte(0x10, 0x40);
    // The data cycle is at 11h, not the latched 10h. It panics and the program state is kept, so
    // the retry at 10h still completes.
    f->write_flash_byte(0x11, 0x00);
    ASSERT_EQ(dbg.panics.size(), 1u);
    EXPECT_NE(dbg.panics[0].find("INTERNAL ERROR: address != latch_address(0x00000010)"), std::string::npos);
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_PROGRAM_STATE);
    f->write_flash_byte(0x10, 0x00);
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_READ_STATUS_REG);
    f->write_flash_byte(0x0, 0x20);
    // 99h is not the confirm byte. It panics, and the chip stays waiting in the erase state.
    f->write_flash_byte(0x0, 0x99);
    ASSERT_EQ(dbg.panics.size(), 2u);
    EXPECT_NE(dbg.panics[1].find("ERROR: invalid byte in ERASE state"), std::string::npos);
    EXPECT_EQ(f->state(), CFlash::FS_INTEL_BLOCK_ERASE);
    f->destroy();
}

TEST_F(FlashChip, FetchPointerBypassesTheStateMachineButDataReadsDoNot) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    unlock(f);
    // The fetch pointer points straight into the array at that offset. It leaves the half-entered
    // command, its state and its length of 2, as they were.
    const uint8_t* p = f->get_flash_fetch_ptr(0x3FFF0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], image[0x3FFF0]);
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_PART_CMD);
    EXPECT_EQ(f->command_length(), 2u);
    // An offset equal to the chip's size gives null.
    EXPECT_EQ(f->get_flash_fetch_ptr(0x40000), nullptr);

    f->destroy();
}

// Reads between the cycles of a command, and between a program command and its data,
// see the array; the command goes on (the chip is still in read mode until the data
// cycle programs it).
TEST_F(FlashChip, ReadsWithinCommandSequencesGiveArrayDataAndKeepTheSequence) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    unlock(f);
    // A read after the unlock cycles returns array data and keeps the sequence at two cycles.
    EXPECT_EQ(f->read_flash_byte(0x10), image[0x10]);
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_PART_CMD);
    f->write_flash_byte(0x5555, 0xA0);
    EXPECT_EQ(f->read_flash_byte(0x11), image[0x11]);
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_BYTE_PROGRAM);
    // The data cycle still programs, so 10h reads 00h afterwards.
    f->write_flash_byte(0x10, 0x00);
    EXPECT_EQ(f->read_flash_byte(0x10), 0x00);
    EXPECT_TRUE(dbg.panics.empty()) << dbg.panics.front();
    f->destroy();
}

TEST_F(FlashChip, OffsetsOutsideTheChipPanicAndReadErased) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    unlock(f);
    // Reading at the chip's size panics and returns FFh.
    EXPECT_EQ(f->read_flash_byte(0x40000), 0xFF);
    // A write far outside the chip also panics and drops the partial unlock, leaving array-read
    // mode.
    f->write_flash_byte(0xFFFFFFFF, 0x00);
    ASSERT_EQ(dbg.panics.size(), 2u);
    EXPECT_NE(dbg.panics[0].find("0x00040000 is outside the chip"), std::string::npos);
    EXPECT_EQ(f->state(), CFlash::FS_JEDEC_READ);
    f->destroy();
}

TEST_F(FlashChip, ReadsWhileThePanicDialogIsOpenAreSideEffectFree) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    std::vector<int> seen;
    // The callback runs inside the panic, so its read happens while the chip is still handling the
    // faulting access.
    dbg.during_panic = [&] {
        seen.push_back(f->read_flash_byte(5));
        seen.push_back(static_cast<int>(f->state()));
    };
    f->write_flash_byte(0x5555, 0xAA);
    f->read_flash_byte(0x40000);  // outside the chip
    dbg.during_panic = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    // Inside the panic, a read returns FFh even for an offset in range, and the state stays at the
    // one-cycle partial command.
    EXPECT_EQ(seen[0], 0xFF);
    EXPECT_EQ(seen[1], static_cast<int>(CFlash::FS_JEDEC_PART_CMD));
    EXPECT_EQ(f->read_flash_byte(5), image[5]);  // busy flag gone afterwards
    f->destroy();
}

TEST_F(FlashChip, SmallerImageFillsTheTopOfTheChip) {
    auto image = pattern_image(0x40000);
    // A 256 KiB image in the 512 KiB J512 is placed in the top half, so offsets below 40000h read
    // erased FFh.
    CFlash* f = make("J512", &image);
    EXPECT_TRUE(f->image_loaded());
    EXPECT_EQ(f->read_flash_byte(0x3FFFF), 0xFF);
    EXPECT_EQ(f->read_flash_byte(0x40000), image[0]);
    EXPECT_EQ(f->read_flash_byte(0x7FFFF), image[0x3FFFF]);
    f->destroy();
}

TEST_F(FlashChip, DestructionWritesTheWholeArrayBesideTheImageOnly) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    unlock(f);
    jedec(f, {{0x5555, 0xA0}, {0x10, 0x00}});
    // The side file is named after the image path with ".modified" added.
    const std::string modified = f->modified_path();
    EXPECT_EQ(modified, image_path + ".modified");
    f->destroy();
    auto side = TempDir::read_bytes(modified);
    ASSERT_EQ(side.size(), image.size());
    EXPECT_EQ(side[0x10], 0x00);
    // Apart from the programmed byte, the side file equals the image, and the image file itself is
    // unchanged.
    side[0x10] = image[0x10];
    EXPECT_EQ(side, image);
    EXPECT_EQ(TempDir::read_bytes(image_path), image);
}

TEST_F(FlashChip, UntouchedChipWritesNoSideFile) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    EXPECT_EQ(f->read_flash_byte(0x10), image[0x10]);
    // Identify and reset leave the array as it was, so no side file is written.
    jedec(f, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}, {0, 0xF0}});  // IDs only
    f->destroy();
    EXPECT_FALSE(std::filesystem::exists(image_path + ".modified"));
}

// When the image's folder cannot take the side file, the flash contents go to the
// user's data folder and the operator is told, as an error, where they are.
TEST_F(FlashChip, SideFileThatCannotBeWrittenGoesToTheDataFolder) {
    auto image = pattern_image(0x40000);
    CFlash* f = make("J256", &image);
    // A directory at the side-file path makes the write fail whatever the permissions.
    std::filesystem::create_directory(image_path + ".modified");  // in the way, even for root
    const std::string data_home = dir.file("data");
    // The old value of XDG_DATA_HOME is saved and restored after destroy, so later tests see the
    // environment they started with.
    const char* old = getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    unlock(f);
    jedec(f, {{0x5555, 0xA0}, {0x10, 0x00}});
    f->destroy();
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    // The fallback path is the data folder, then zel/, then the image's file name with
    // ".modified".
    const std::string fallback = data_home + "/zel/bios.bin.modified";
    ASSERT_EQ(dbg.told.size(), 1u);
    EXPECT_EQ(dbg.told_icons[0], MSG_ERROR);
    EXPECT_NE(dbg.told[0].find("cannot be written to '" + image_path + ".modified'"), std::string::npos)
        << dbg.told[0];
    EXPECT_NE(dbg.told[0].find("saved to '" + fallback + "'"), std::string::npos) << dbg.told[0];
    auto side = TempDir::read_bytes(fallback);
    ASSERT_EQ(side.size(), image.size());
    EXPECT_EQ(side[0x10], 0x00);
}

TEST_F(FlashChip, UnloadableImagePanicsAndNeverReplacesAnEarlierSideFile) {
    // A side file from an earlier run sits beside absent.bin, the path used when no image is
    // given.
    const std::string earlier = dir.write("absent.bin.modified", "what the last run flashed");
    // One byte larger than the 256 KiB J256.
    std::vector<uint8_t> big(0x40001, 0x00);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* image;
        std::string why;
    } cases[] = {{"missing file", nullptr, "No such file or directory"},
                 {"larger than the chip", &big, "262145 bytes, more than the 262144 of chip `J256'"}};
    for (const Case& c : cases) {
        dbg.panics.clear();
        CFlash* f = make("J256", c.image);
        ASSERT_EQ(dbg.panics.size(), 1u) << c.what;
        // rfind from position 0 checks that the panic text starts with the expected prefix.
        EXPECT_EQ(dbg.panics[0].rfind("flash::ctor: can't load FLASH image `" + image_path + "': " + c.why, 0), 0u)
            << dbg.panics[0];
        EXPECT_FALSE(f->image_loaded());
        // A chip with no image loaded reads FFh.
        EXPECT_EQ(f->read_flash_byte(0x3FFFF), 0xFF);
        f->destroy();
    }
    // Neither failed load writes a side file. The earlier side file keeps its text, and bios.bin
    // still holds the oversized bytes.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bios.bin.modified")));
    auto kept = TempDir::read_bytes(earlier);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "what the last run flashed");
    EXPECT_EQ(TempDir::read_bytes(dir.file("bios.bin")), big);
}

TEST_F(FlashChip, EmptyImageIsRefused) {
    std::vector<uint8_t> empty;
    // A zero-byte file is not loaded and raises one panic.
    CFlash* f = make("J256", &empty);
    EXPECT_FALSE(f->image_loaded());
    EXPECT_EQ(dbg.panics.size(), 1u);
    f->destroy();
}

TEST_F(FlashChip, ImagePathNamingAFolderOrFifoIsRefusedWithoutBlocking) {
    const std::string folder = dir.file("folder.bin");
    const std::string fifo = dir.file("fifo.bin");
    std::filesystem::create_directory(folder);
    // Opening a FIFO for reading blocks until a writer appears, so this test would hang if the
    // loader opened it that way.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        dbg.panics.clear();
        CFlashDB db(db_path.c_str());
        // Built directly rather than through make, so the image path is the folder or the FIFO
        // itself.
        CFlash* f = new CFlash(&dbg, path.c_str(), &db, "J256");
        EXPECT_FALSE(f->image_loaded()) << path;
        EXPECT_EQ(dbg.panics.size(), 1u) << path;
        f->destroy();
        EXPECT_FALSE(std::filesystem::exists(path + ".modified"));
    }
}

TEST_F(FlashChip, AbortInTheLoadPanicLeavesNothingBehind) {
    // With abort_panics set, the load-failure panic throws PanicException out of the constructor.
    dbg.abort_panics = true;
    EXPECT_THROW(make("J256", nullptr), PanicException);
}

TEST_F(FlashChip, UndescribedChipThrowsTheDesignText) {
    auto image = pattern_image(0x1000);
    try {
        // A chip name missing from the database makes the constructor throw a C string.
        make("NO_SUCH_CHIP", &image);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "ERROR::flash::ctor: can't find flash description!");
    }
}

}  // namespace
