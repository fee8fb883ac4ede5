// The flash database: key parsing, refusal of broken descriptions, and the shipped
// flashdb.ini checked chip by chip against the datasheets' identification and geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "chipset/chipset_fakes.h"
#include "config/vm_options.h"
#include "devices/flash/flash_chip.h"
#include "devices/flash/flash_db.h"

namespace {

using namespace chipset_test;

// Fixture that builds a CFlashDB from INI text written into a temporary folder, so each test can
// state its own database inline.
class FlashDb : public ::testing::Test {
protected:
    // Each call rewrites the same "db.ini" in the fixture's folder and opens a fresh CFlashDB on
    // it, so a loop over cases sees only the current body.
    CFlashDB db_with(const std::string& body) { return CFlashDB(dir.write("db.ini", body).c_str()); }
    TempDir dir;
};

// The automat value maps to the numbers below: an absent key gives 0x10, BYTE|WORD gives 0x11, any
// combination with AUTOMAT_INTEL gives 0x20, and an unknown word gives 0.
TEST_F(FlashDb, ProtocolWords) {
    struct Case {
        const char* line;
        int type;
    } cases[] = {
        {"", 0x10},  // absent: JEDEC byte-wide
        {"automat=AUTOMAT_INTEL\n", 0x20},
        {"automat=AUTOMAT_JEDEC_BYTE\n", 0x10},
        {"automat=AUTOMAT_JEDEC_WORD\n", 0x11},
        {"automat=AUTOMAT_JEDEC_BYTE|AUTOMAT_JEDEC_WORD\n", 0x11},
        {"automat=AUTOMAT_JEDEC_BYTE|AUTOMAT_INTEL\n", 0x20},
        {"automat=SOMETHING\n", 0},
    };
    for (const Case& c : cases) {
        // Every case carries vid=1 because a section without a nonzero vendor id does not open
        // (see ChipsWithoutVendorIdDoNotExist).
        CFlashDB db = db_with(std::string("[C]\nvid=1\n") + c.line);
        ASSERT_TRUE(db.open_flash_description("C"));
        EXPECT_EQ(db.get_automation_type(), c.type) << c.line;
    }
}

// Words combine with '|', and spaces around the bar are accepted. SECTOR_VAR|BLOCK_FIXED still
// yields 0x02, so the block word adds nothing there. Empty or unknown values give 0.
TEST_F(FlashDb, OrganisationWords) {
    struct Case {
        const char* line;
        int type;
    } cases[] = {
        {"", 0},
        {"type=\n", 0},
        {"type=SECTOR_FIXED\n", 0x01},
        {"type=SECTOR_FIXED|BLOCK_FIXED\n", 0x11},
        {"type=SECTOR_FIXED | BLOCK_VAR\n", 0x21},
        {"type=SECTOR_VAR\n", 0x02},
        {"type=SECTOR_VAR|BLOCK_FIXED\n", 0x02},
        {"type=PAGE_FIXED\n", 0x03},
        {"type=WHATEVER\n", 0},
    };
    for (const Case& c : cases) {
        CFlashDB db = db_with(std::string("[C]\nvid=1\n") + c.line);
        ASSERT_TRUE(db.open_flash_description("C"));
        EXPECT_EQ(db.get_flash_type(), c.type) << c.line;
    }
}

// Section C mixes forms: "87" is decimal, "0X7fff" uses an upper-case prefix, and "junk" cannot be
// parsed. Sections D to F each hold one value that check_description must name.
TEST_F(FlashDb, NumbersAreDecimalOrPrefixedHex) {
    CFlashDB db = db_with("[C]\nvid=0xBF\ndid=87\nsize=0x40000\ndontcare=0X7fff\nssize=junk\n"
                          "[D]\nvid=1\nsize=0x100040000\n[E]\nvid=1\nsize=0x40000 ; 256 KiB\n[F]\nvid=1\nautomat=FOO\n");
    ASSERT_TRUE(db.open_flash_description("c"));  // names compare without case
    EXPECT_EQ(db.get_vendor_id(), 0xBFu);
    EXPECT_EQ(db.get_device_id(), 87u);
    EXPECT_EQ(db.get_chip_size(), 0x40000u);
    EXPECT_EQ(db.get_dontcare_mask(), 0x7FFFu);
    // The unparsable ssize reads as 0, the same as a missing key; only check_description tells the
    // two apart.
    EXPECT_EQ(db.get_sector_size(), 0);
    EXPECT_EQ(db.get_block_size(), 0);  // absent
    db.close_flash_description();
    EXPECT_EQ(db.get_vendor_id(), 0u);  // nothing open
    // A number past 32 bits, trailing text or an unknown word is named, never wrapped.
    struct Bad {
        const char* chip;
        const char* why;
    } bad[] = {{"C", "`ssize=junk' is not a 32-bit number"},
               {"D", "`size=0x100040000' is not a 32-bit number"},
               {"E", "`size=0x40000 ; 256 KiB' is not a 32-bit number"},
               {"F", "`automat=FOO' names no command set (AUTOMAT_JEDEC_BYTE, AUTOMAT_JEDEC_WORD, AUTOMAT_INTEL)"}};
    // check_description takes a chip name and works after close_flash_description, so no
    // description has to be open.
    for (const Bad& b : bad) {
        std::string why;
        EXPECT_FALSE(db.check_description(b.chip, &why)) << b.chip;
        EXPECT_EQ(why, b.why);
    }
}

TEST_F(FlashDb, ChipsWithoutVendorIdDoNotExist) {
    // A has no vid, B has vid=0, and Z has no section. All three fail to open, and chip_names
    // lists only C.
    CFlashDB db = db_with("[A]\ndid=1\n[B]\nvid=0\n[C]\nvid=0x20\n");
    EXPECT_FALSE(db.open_flash_description("A"));
    EXPECT_FALSE(db.open_flash_description("B"));
    EXPECT_FALSE(db.open_flash_description("Z"));
    EXPECT_TRUE(db.open_flash_description("C"));
    EXPECT_EQ(db.chip_names(), std::vector<std::string>{"C"});
}

// A list is comma-separated start:end pairs in hex, with spaces allowed around the entries. An
// empty value gives no list at all, not a list of zero parts.
TEST_F(FlashDb, PartLists) {
    struct Case {
        const char* value;
        std::vector<part_t> parts;  // empty: no list
    } cases[] = {
        {"0:FFFF,10000:17FFF", {{0, 0xFFFF}, {0x10000, 0x17FFF}}},
        {"0:7fff, 8000:BFFF ,C000:FFFF", {{0, 0x7FFF}, {0x8000, 0xBFFF}, {0xC000, 0xFFFF}}},
        {"0:7FFF", {{0, 0x7FFF}}},  // a list of one
        {"", {}},
    };
    for (const Case& c : cases) {
        CFlashDB db = db_with(std::string("[C]\nvid=1\nslist=") + c.value + "\n");
        ASSERT_TRUE(db.open_flash_description("C"));
        part_list_t* list = db.get_sector_list();
        if (c.parts.empty()) {
            EXPECT_EQ(list, nullptr) << c.value;
        } else {
            ASSERT_NE(list, nullptr) << c.value;
            ASSERT_EQ(list->count, static_cast<int>(c.parts.size()));
            for (size_t i = 0; i < c.parts.size(); ++i) {
                EXPECT_EQ(list->parts[i].start, c.parts[i].start);
                EXPECT_EQ(list->parts[i].end, c.parts[i].end);
            }
        }
        db.free_part_list(list);
        // No blist key is present, so the block list stays null whatever slist holds.
        EXPECT_EQ(db.get_block_list(), nullptr);
    }
}

// Each body must fail in two places. check_description must fail with a reason naming the faulty
// key. create_BIOS_flash must throw a C string containing "is unusable".
TEST_F(FlashDb, BrokenDescriptionsAreRefusedWithTheirReason) {
    struct Case {
        const char* body;
        const char* reason;
    } cases[] = {
        {"size=0\n", "`size'"},
        {"size=1000\n", "`size'"},
        {"size=0x2000000\n", "`size'"},
        {"size=0x10000\ntype=SECTOR_FIXED\n", "`ssize'"},
        {"size=0x10000\ntype=SECTOR_FIXED|BLOCK_FIXED\nssize=0x1000\n", "`bsize'"},
        {"size=0x10000\ntype=PAGE_FIXED\n", "`psize'"},
        {"size=0x10000\ntype=SECTOR_VAR\nslist=0:7FFF,8000:1FFFF\n", "outside the chip"},
        {"size=0x10000\ntype=SECTOR_VAR\nslist=0:7FFF,8000-FFFF\n", "`slist'"},
        {"size=0x10000\ntype=SECTOR_FIXED|BLOCK_VAR\nssize=0x1000\nblist=0:7FFF,zz:FFFF\n", "`blist'"},
    };
    // create_BIOS_flash is given an existing ROM file, so the refusal checked below comes from the
    // description.
    auto image = pattern_image(0x1000);
    const std::string rom = dir.write_bytes("rom.bin", image);
    for (const Case& c : cases) {
        CFlashDB db = db_with(std::string("[C]\nvid=1\n") + c.body);
        std::string why;
        EXPECT_FALSE(db.check_description("C", &why)) << c.body;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        RecordingDbg dbg;
        try {
            // destroy runs only if a chip was built against expectations; the ADD_FAILURE after it
            // records that case.
            db.create_BIOS_flash(&dbg, "C", rom.c_str())->destroy();
            ADD_FAILURE() << "built a chip from: " << c.body;
        } catch (const char* text) {
            EXPECT_NE(std::string(text).find("is unusable"), std::string::npos) << text;
        }
    }
}

TEST_F(FlashDb, MissingDatabaseFileIsNamedInTheError) {
    // Constructing on a missing file does not throw here. The error comes from create_BIOS_flash,
    // and its text must contain the database's file name.
    CFlashDB db(dir.file("nowhere.ini").c_str());
    RecordingDbg dbg;
    try {
        db.create_BIOS_flash(&dbg, "C", dir.file("rom.bin").c_str());
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_NE(std::string(text).find("nowhere.ini"), std::string::npos) << text;
    }
}

// The shipped database, against the datasheets: identification bytes (JEDEC software
// ID / Intel Read Identifier), size, command set, and the erase unit that a sector
// erase clears.
struct ShippedChip {
    const char* name;
    uint8_t vid, did;
    uint32_t size;
    bool intel;
    // For a chip without sector erase, unit_first is set above unit_last (1 and 0). The test reads
    // that pair as "nothing should be erased".
    uint32_t erase_probe;  // an offset inside an erase unit
    uint32_t unit_first, unit_last;
};

const ShippedChip kShipped[] = {
    {"SST49LF002A", 0xBF, 0x57, 0x40000, false, 0x12345, 0x12000, 0x12FFF},  // 4 KByte sectors
    {"SST49LF004A", 0xBF, 0x60, 0x80000, false, 0x7F001, 0x7F000, 0x7FFFF},
    {"SST49LF008A", 0xBF, 0x5A, 0x100000, false, 0x80000, 0x80000, 0x80FFF},
    {"Intel82802AB", 0x89, 0xAD, 0x80000, true, 0x71234, 0x70000, 0x7FFFF},  // 64 KByte blocks
    {"Intel82802AC", 0x89, 0xAC, 0x100000, true, 0x00010, 0x00000, 0x0FFFF},
    {"W49F002U", 0xDA, 0x0B, 0x40000, false, 0x3D000, 0x3C000, 0x3FFFF},      // 16 KByte boot block
    {"W29C020", 0xDA, 0x45, 0x40000, false, 0, 1, 0},                        // no sector erase
};

// Lets gtest print a failing parameter by its chip name instead of its raw bytes.
void PrintTo(const ShippedChip& chip, std::ostream* os) { *os << chip.name; }

class ShippedDatabase : public ::testing::TestWithParam<ShippedChip> {
protected:
    std::string db_path = std::string(ZEL_SOURCE_DIR) + "/flashdb.ini";
};

// Compares the sorted name lists in both directions. A chip added to flashdb.ini fails here until
// it also appears in kShipped.
TEST(ShippedDatabaseList, EveryDescribedChipIsCheckedHere) {
    CFlashDB db((std::string(ZEL_SOURCE_DIR) + "/flashdb.ini").c_str());
    std::vector<std::string> names = db.chip_names();
    std::vector<std::string> tested;
    for (const ShippedChip& c : kShipped) tested.emplace_back(c.name);
    std::sort(names.begin(), names.end());
    std::sort(tested.begin(), tested.end());
    EXPECT_EQ(names, tested);
}

TEST_P(ShippedDatabase, LoadsAndIdentifiesAsItsDatasheetSays) {
    const ShippedChip& chip = GetParam();
    TempDir dir;
    CFlashDB db(db_path.c_str());
    std::string why;
    ASSERT_TRUE(db.check_description(chip.name, &why)) << why;

    // The image is all 0x00, so bytes an erase sets to 0xFF stand out from untouched ones.
    std::vector<uint8_t> image(chip.size, 0x00);
    const std::string rom = dir.write_bytes("bios.bin", image);
    RecordingDbg dbg;
    IFlash* f = db.create_BIOS_flash(&dbg, chip.name, rom.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_chip_size(), chip.size);
    // The chip sits at the top of the 4 GiB space. For 0x40000 bytes, 0u - 0x40000 wraps to
    // 0xFFFC0000.
    EXPECT_EQ(f->get_4GB_base(), 0u - chip.size);
    EXPECT_EQ(f->get_vendor_id(), chip.vid);
    EXPECT_EQ(f->get_device_id(), chip.did);

    // Identify through the chip's own command set, as a flash utility would.
    if (chip.intel) {
        f->write_flash_byte(0, 0x90);
    } else {
        // JEDEC software-ID entry: 0xAA to 0x5555, 0x55 to 0x2AAA, then 0x90 to 0x5555. After it,
        // offsets 0 and 1 read back the vendor and device id.
        f->write_flash_byte(0x5555, 0xAA);
        f->write_flash_byte(0x2AAA, 0x55);
        f->write_flash_byte(0x5555, 0x90);
    }
    EXPECT_EQ(f->read_flash_byte(0), chip.vid);
    EXPECT_EQ(f->read_flash_byte(1), chip.did);
    // 0xFF (Intel read array) or 0xF0 (JEDEC reset) leaves identification mode. Offset 0 then
    // shows the image's 0x00 again.
    f->write_flash_byte(0, chip.intel ? 0xFF : 0xF0);
    EXPECT_EQ(f->read_flash_byte(0), 0x00);

    // Erase one unit through the command set and see exactly that unit erased.
    if (chip.intel) {
        // Intel erase setup 0x20 and confirm 0xD0 go to an address inside the block. The trailing
        // 0xFF returns to read-array mode, so the reads below see data rather than status.
        f->write_flash_byte(chip.erase_probe, 0x20);
        f->write_flash_byte(chip.erase_probe, 0xD0);
        f->write_flash_byte(0, 0xFF);
    } else {
        // JEDEC erase prefix: the unlock pair, 0x80, then the unlock pair again. The 0x30 sent to
        // the probe address selects the sector to clear.
        for (auto [o, v] : std::initializer_list<std::pair<uint32_t, uint8_t>>{
                 {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}}) {
            f->write_flash_byte(o, v);
        }
        f->write_flash_byte(chip.erase_probe, 0x30);
    }
    const bool erases = chip.unit_first <= chip.unit_last;
    if (erases) {
        EXPECT_EQ(f->read_flash_byte(chip.unit_first), 0xFF);
        EXPECT_EQ(f->read_flash_byte(chip.unit_last), 0xFF);
        // The neighbour checks are skipped at the chip's edges. Intel82802AC's unit starts at 0,
        // and SST49LF004A's ends at 0x7FFFF, the chip's last byte.
        if (chip.unit_first > 0) {
            EXPECT_EQ(f->read_flash_byte(chip.unit_first - 1), 0x00);
        }
        if (chip.unit_last + 1 < chip.size) {
            EXPECT_EQ(f->read_flash_byte(chip.unit_last + 1), 0x00);
        }
    } else {
        // W29C020 has no sector erase, so the byte at the probe (offset 0) stays 0x00.
        EXPECT_EQ(f->read_flash_byte(chip.erase_probe), 0x00);
    }
    // gtest streams the message only on failure, so front() is reached only when panics is
    // non-empty.
    EXPECT_TRUE(dbg.panics.empty()) << dbg.panics.front();
    f->destroy();
}

// The test names come from the chip names, so every name in kShipped must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Chips, ShippedDatabase, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<ShippedChip>& info) { return std::string(info.param.name); });

}  // namespace
