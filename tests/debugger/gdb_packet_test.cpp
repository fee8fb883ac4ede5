// The GDB remote protocol's framing and the stub's answers without a machine: checked
// packets, escapes, bad checksums, oversized and truncated input, and a fuzz run of
// random and mutated byte streams through the reader and the command handler (under
// the sanitizer build every out-of-bounds access fails the run).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debugger/gdb/gdb_packet.h"
#include "debugger/gdb/gdb_stub.h"

namespace {

struct Fed {
    std::vector<std::string> packets;
    unsigned bad = 0, interrupts = 0;
};

Fed feed(CGdbPacketReader& r, const std::string& bytes) {
    Fed f;
    for (char c : bytes) {
        switch (r.feed(static_cast<uint8_t>(c))) {
        case CGdbPacketReader::PACKET: f.packets.push_back(r.payload()); break;
        case CGdbPacketReader::BAD: ++f.bad; break;
        case CGdbPacketReader::INTERRUPT: ++f.interrupts; break;
        case CGdbPacketReader::NONE: break;
        }
    }
    return f;
}

TEST(GdbPacket, FramesAndChecksums) {
    struct Case {
        std::string bytes;
        std::vector<std::string> packets;
        unsigned bad, interrupts;
    } cases[] = {
        {"$g#67", {"g"}, 0, 0},
        {"+$qSupported:swbreak+#c3", {}, 1, 0},          // wrong checksum
        {"$m0,4#fd$?#3f", {"m0,4", "?"}, 0, 0},
        {"$g#6", {}, 0, 0},                               // truncated: nothing yet
        {"$g#zz", {}, 1, 0},                              // not hexadecimal
        {"\x03", {}, 0, 1},
        {"$X0,1:}]#", {}, 0, 0},
        {"$ab$g#67", {"g"}, 1, 0},                        // a packet restarted inside one
        {"-+junk$?#3F", {"?"}, 0, 0},                     // upper-case checksum digits
    };
    for (const Case& c : cases) {
        CGdbPacketReader r;
        Fed f = feed(r, c.bytes);
        EXPECT_EQ(f.packets, c.packets) << c.bytes;
        EXPECT_EQ(f.bad, c.bad) << c.bytes;
        EXPECT_EQ(f.interrupts, c.interrupts) << c.bytes;
    }
}

TEST(GdbPacket, EscapesRoundTrip) {
    const std::string payload = std::string("X0,4:") + "#$}*";
    const std::string framed = gdb_frame(payload);
    EXPECT_EQ(framed.find('#'), framed.size() - 3);  // only the terminator is a '#'
    CGdbPacketReader r;
    Fed f = feed(r, framed);
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0], payload);
}

TEST(GdbPacket, OversizedPacketIsRefusedAndTheNextOneWorks) {
    std::string body(CGdbPacketReader::MAX_PAYLOAD + 100, 'a');
    CGdbPacketReader r;
    Fed f = feed(r, gdb_frame(body) + gdb_frame("?"));
    EXPECT_EQ(f.bad, 1u);
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0], "?");
    // Exactly the largest payload passes.
    f = feed(r, gdb_frame(std::string(CGdbPacketReader::MAX_PAYLOAD, 'b')));
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0].size(), CGdbPacketReader::MAX_PAYLOAD);
}

TEST(GdbPacket, HexHelpersRejectBadInput) {
    uint8_t out[4];
    EXPECT_TRUE(gdb_unhex("0aFf", 4, out, 2));
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_FALSE(gdb_unhex("0a", 2, out, 2));
    EXPECT_FALSE(gdb_unhex("0g", 2, out, 1));
    size_t pos = 0;
    uint32_t v;
    EXPECT_FALSE(gdb_parse_hex32("123456789", &pos, &v));  // nine digits
    EXPECT_TRUE(gdb_parse_hex32("ffffffff,", &pos, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(pos, 8u);
}

TEST(GdbStub, WithoutAMachineOnlyTheDescriptionIsServed) {
    CGdbStub stub(nullptr, nullptr);
    EXPECT_NE(stub.handle("qSupported:multiprocess+").reply.find("qXfer:features:read+"), std::string::npos);
    std::string xml;
    for (unsigned offset = 0;;) {
        char request[64];
        snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,100", offset);
        const std::string r = stub.handle(request).reply;
        ASSERT_FALSE(r.empty());
        xml += r.substr(1);
        offset += static_cast<unsigned>(r.size() - 1);
        if (r[0] == 'l') break;
        ASSERT_EQ(r[0], 'm');
    }
    EXPECT_EQ(xml, CGdbStub::target_xml());
    EXPECT_EQ(stub.handle("g").reply, "E01");
    EXPECT_EQ(stub.handle("m0,10").reply, "E01");
}

// Random and mutated streams: the reader never returns a payload over the bound, and
// the stub answers every packet without touching a machine it does not have.
TEST(GdbPacket, FuzzedStreams) {
    std::mt19937 rng(19);
    const std::vector<std::string> seeds = {
        "qSupported:xmlRegisters=i386", "qXfer:features:read:target.xml:0,ffb", "m0,ffffffff", "M10,2:zz",
        "X0,3:a", "Z2,500,1", "z0,fffffff0,1", "P8=0000", "p99999999", "G00", "vCont;s:1", "qRcmd,7265",
        "c", "s1234", "D", "?", "H g0", "qRcmd,zz"};
    CGdbPacketReader reader;
    CGdbStub stub(nullptr, nullptr);
    for (int round = 0; round < 20000; ++round) {
        std::string payload = seeds[rng() % seeds.size()];
        const unsigned edits = rng() % 4;
        for (unsigned e = 0; e < edits && !payload.empty(); ++e) {
            const size_t at = rng() % payload.size();
            switch (rng() % 3) {
            case 0: payload[at] = static_cast<char>(rng()); break;
            case 1: payload.erase(at, 1); break;
            default: payload.insert(at, 1 + rng() % 40, static_cast<char>(rng())); break;
            }
        }
        std::string bytes = rng() % 5 ? gdb_frame(payload) : payload;  // sometimes unframed
        if (rng() % 7 == 0) bytes.resize(rng() % (bytes.size() + 1));  // truncated
        for (char c : bytes) {
            if (reader.feed(static_cast<uint8_t>(c)) != CGdbPacketReader::PACKET) continue;
            ASSERT_LE(reader.payload().size(), CGdbPacketReader::MAX_PAYLOAD);
            stub.handle(reader.payload());
        }
    }
}

}  // namespace
