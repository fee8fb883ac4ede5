/*
 * Implements the GDB remote commands against the emulated CPU and its debugger. handle dispatches
 * on a packet's first byte to register, memory, breakpoint, resume and query helpers, and returns
 * an Answer saying what to send and whether to resume. Registers are numbered as in the
 * description from target_xml, which register_size, read_register and write_register all follow.
 * Breakpoints placed for the client are recorded in m_exec and m_data, so that z, forget_client
 * and stop_reply act only on those and not on ones the debugger already had. Memory goes through
 * linear-to-physical translation of the current paging state, one byte at a time.
 */
#include "debugger/gdb/gdb_stub.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chipset/host_bridge.h"
#include "cpu/cpu.h"
#include "debugger/cpu_debugger.h"
#include "debugger/expr_eval.h"
#include "debugger/gdb/gdb_packet.h"
#include "vm/devices.h"
#include "vm/pc_system.h"

namespace {

// Byte size of each register, in target-description order.
unsigned register_size(unsigned n) {
    // ST0..ST7 travel as 10-byte x87 values and XMM0..XMM7 as 16 bytes; every other register,
    // segment selectors included, is 4 bytes.
    if (n >= CGdbStub::REG_ST0 && n < CGdbStub::REG_FCTRL) return 10;
    if (n >= CGdbStub::REG_XMM0 && n < CGdbStub::REG_MXCSR) return 16;
    return 4;
}

// Segment register order of the description (cs ss ds es fs gs) as the processor's index.
const unsigned k_seg_order[6] = {SEG_REG_CS, SEG_REG_SS, SEG_REG_DS, SEG_REG_ES, SEG_REG_FS, SEG_REG_GS};

// An m request for more is answered with only its first 4096 bytes, that is 8192 hex digits.
constexpr uint32_t MAX_MEMORY_PACKET = 4096;  // bytes per m/M request (fits PacketSize in hex)

std::string hex_string(const std::string& text) { return gdb_hex(text.data(), text.size()); }

}  // namespace

// Register numbers must match the REG_ constants: eax is 0 and the rest follow consecutively (eip
// 8, eflags 9, cs..gs 10..15, st0..st7 16..23, fctrl..fop 24..31), with xmm0 pinned at 32, mxcsr
// at 40 and cr0 at 41.
const char* CGdbStub::target_xml() {
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
           "<target version=\"1.0\">\n"
           "<architecture>i386</architecture>\n"
           "<feature name=\"org.gnu.gdb.i386.core\">\n"
           "<flags id=\"i386_eflags\" size=\"4\">"
           "<field name=\"CF\" start=\"0\" end=\"0\"/><field name=\"\" start=\"1\" end=\"1\"/>"
           "<field name=\"PF\" start=\"2\" end=\"2\"/><field name=\"AF\" start=\"4\" end=\"4\"/>"
           "<field name=\"ZF\" start=\"6\" end=\"6\"/><field name=\"SF\" start=\"7\" end=\"7\"/>"
           "<field name=\"TF\" start=\"8\" end=\"8\"/><field name=\"IF\" start=\"9\" end=\"9\"/>"
           "<field name=\"DF\" start=\"10\" end=\"10\"/><field name=\"OF\" start=\"11\" end=\"11\"/>"
           "<field name=\"NT\" start=\"14\" end=\"14\"/><field name=\"RF\" start=\"16\" end=\"16\"/>"
           "<field name=\"VM\" start=\"17\" end=\"17\"/><field name=\"AC\" start=\"18\" end=\"18\"/>"
           "<field name=\"VIF\" start=\"19\" end=\"19\"/><field name=\"VIP\" start=\"20\" end=\"20\"/>"
           "<field name=\"ID\" start=\"21\" end=\"21\"/></flags>\n"
           "<reg name=\"eax\" bitsize=\"32\" type=\"int32\" regnum=\"0\"/>\n"
           "<reg name=\"ecx\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"edx\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"ebx\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"esp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
           "<reg name=\"ebp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
           "<reg name=\"esi\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"edi\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"eip\" bitsize=\"32\" type=\"code_ptr\"/>\n"
           "<reg name=\"eflags\" bitsize=\"32\" type=\"i386_eflags\"/>\n"
           "<reg name=\"cs\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"ss\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"ds\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"es\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"fs\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"gs\" bitsize=\"32\" type=\"int32\"/>\n"
           "<reg name=\"st0\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st1\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st2\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st3\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st4\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st5\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st6\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"st7\" bitsize=\"80\" type=\"i387_ext\"/>\n"
           "<reg name=\"fctrl\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"fstat\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"ftag\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"fiseg\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"fioff\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"foseg\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"fooff\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "<reg name=\"fop\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n"
           "</feature>\n"
           "<feature name=\"org.gnu.gdb.i386.sse\">\n"
           "<vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>\n"
           "<vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/>\n"
           "<vector id=\"v16i8\" type=\"int8\" count=\"16\"/>\n"
           "<vector id=\"v8i16\" type=\"int16\" count=\"8\"/>\n"
           "<vector id=\"v4i32\" type=\"int32\" count=\"4\"/>\n"
           "<vector id=\"v2i64\" type=\"int64\" count=\"2\"/>\n"
           "<union id=\"vec128\"><field name=\"v4_float\" type=\"v4f\"/><field name=\"v2_double\" type=\"v2d\"/>"
           "<field name=\"v16_int8\" type=\"v16i8\"/><field name=\"v8_int16\" type=\"v8i16\"/>"
           "<field name=\"v4_int32\" type=\"v4i32\"/><field name=\"v2_int64\" type=\"v2i64\"/>"
           "<field name=\"uint128\" type=\"uint128\"/></union>\n"
           "<reg name=\"xmm0\" bitsize=\"128\" type=\"vec128\" regnum=\"32\"/>\n"
           "<reg name=\"xmm1\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm2\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm3\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm4\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm5\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm6\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"xmm7\" bitsize=\"128\" type=\"vec128\"/>\n"
           "<reg name=\"mxcsr\" bitsize=\"32\" type=\"int\" group=\"vector\"/>\n"
           "</feature>\n"
           "<feature name=\"org.zel.i386.system\">\n"
           "<reg name=\"cr0\" bitsize=\"32\" type=\"int32\" regnum=\"41\" group=\"system\"/>\n"
           "<reg name=\"cr2\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"cr3\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"cr4\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"gdtr_base\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"gdtr_limit\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"idtr_base\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "<reg name=\"idtr_limit\" bitsize=\"32\" type=\"int32\" group=\"system\"/>\n"
           "</feature>\n"
           "</target>\n";
}

// Null when no machine is attached; handle checks for this before using any helper that
// dereferences it.
CCpu* CGdbStub::cpu() const { return m_machine ? m_machine->cpu : nullptr; }

// Returns the register as hex of its register_size bytes. A 32-bit value is copied out in host
// byte order, so on a little-endian host EAX=0x12345678 reads as 78563412, the order gdb expects
// for i386.
std::string CGdbStub::read_register(unsigned n) const {
    CCpu* c = cpu();
    uint8_t bytes[16] = {};
    uint32_t v = 0;
    if (n < 8) {
        v = c->gen_reg[n];
    } else if (n == REG_EIP) {
        v = c->EIP;
    } else if (n == REG_EFLAGS) {
        v = c->read_eflags();
    } else if (n < REG_ST0) {
        // Only the 16-bit selector is reported, zero-extended to 32 bits; base and limit stay in
        // the segment cache.
        v = c->sregs[k_seg_order[n - REG_CS]].selector.value;
    } else if (n < REG_FCTRL) {
        // ST(i) counts from the stack top, so phys maps it to a physical slot; the 10 bytes are
        // the 64-bit significand followed by sign and exponent.
        const x87::Fp80& r = c->fpu.regs[c->fpu.phys(n - REG_ST0)];
        memcpy(bytes, &r.sig, 8);
        memcpy(bytes + 8, &r.se, 2);
        return gdb_hex(bytes, 10);
    } else if (n < REG_XMM0) {
        switch (n - REG_FCTRL) {
        case 0: v = c->fpu.control_word; break;
        case 1: v = c->fpu.status(); break;
        case 2: v = c->fpu.tag_word; break;
        // fiseg and fop share one field: the low 16 bits hold the code selector and bits 16..26
        // the 11-bit opcode, read in the default case.
        case 3: v = c->fpu.code_selector_opcode & 0xFFFF; break;
        case 4: v = c->fpu.instruction_offset; break;
        case 5: v = c->fpu.operand_selector; break;
        case 6: v = c->fpu.operand_offset; break;
        default: v = (c->fpu.code_selector_opcode >> 16) & 0x7FF; break;
        }
    } else if (n < REG_MXCSR) {
        return gdb_hex(c->xmm[n - REG_XMM0], 16);
    } else if (n == REG_MXCSR) {
        v = 0x1F80;  // the reset value (Intel SDM Vol. 1, 10.2.3)
    } else {
        // Ordered as the description from cr0 (41) to idtr_limit (48), indexed by n minus REG_CR0.
        const uint32_t sys[8] = {c->cr0, c->cr2, c->cr3, c->cr4, c->gdtr.base, c->gdtr.limit,
                                 c->idtr.base, c->idtr.limit};
        v = sys[n - REG_CR0];
    }
    memcpy(bytes, &v, 4);
    return gdb_hex(bytes, 4);
}

bool CGdbStub::write_register(unsigned n, const uint8_t* bytes, size_t size) {
    CCpu* c = cpu();
    // Any payload not exactly the register's width is refused; for example 4 bytes for st0 fail.
    if (size != register_size(n)) return false;
    uint32_t v = 0;
    if (size == 4) memcpy(&v, bytes, 4);
    if (n < 8) {
        c->gen_reg[n] = v;
    } else if (n == REG_EIP) {
        c->EIP = v;
        // Prefetched bytes belong to the old EIP and are discarded so execution resumes from the
        // new address.
        c->invalidate_prefetch_q();
    } else if (n == REG_EFLAGS) {
        c->write_eflags(v, true, true, true, true);
    } else if (n < REG_ST0) {
        // Loading a selector in protected mode reads descriptors and may fault: only
        // real mode takes a new value here; an unchanged value is always accepted.
        const unsigned s = k_seg_order[n - REG_CS];
        // Only the low 16 bits are compared, since that is all a read reports.
        if (c->sregs[s].selector.value == (v & 0xFFFF)) return true;
        // Values above 0xFFFF do not fit a selector and are refused.
        if (!c->real_mode() || v > 0xFFFF) return false;
        c->load_seg_reg(s, static_cast<uint16_t>(v));
        // A new CS changes where code is fetched from, so the prefetch queue is flushed as for
        // EIP.
        if (s == SEG_REG_CS) c->invalidate_prefetch_q();
    } else if (n < REG_FCTRL) {
        x87::Fp80& r = c->fpu.regs[c->fpu.phys(n - REG_ST0)];
        memcpy(&r.sig, bytes, 8);
        memcpy(&r.se, bytes + 8, 2);
    } else if (n < REG_XMM0) {
        switch (n - REG_FCTRL) {
        case 0: c->fpu.control_word = static_cast<uint16_t>(v); break;
        case 2: c->fpu.tag_word = static_cast<uint16_t>(v); break;
        case 4: c->fpu.instruction_offset = v; break;
        case 6: c->fpu.operand_offset = v; break;
        default: return false;  // fields packed with others: read-only here
        }
    } else if (n < REG_MXCSR) {
        memcpy(c->xmm[n - REG_XMM0], bytes, 16);
    } else {
        return false;  // MXCSR and the system registers change only through the guest
    }
    return true;
}

std::string CGdbStub::read_memory(const std::string& args) const {
    size_t pos = 0;
    uint32_t address, length;
    // The arguments must be exactly hex ADDR, a comma and hex LENGTH; any other shape is E01.
    if (!gdb_parse_hex32(args, &pos, &address) || pos >= args.size() || args[pos] != ',') return "E01";
    ++pos;
    if (!gdb_parse_hex32(args, &pos, &length) || pos != args.size()) return "E01";
    if (length > MAX_MEMORY_PACKET) length = MAX_MEMORY_PACKET;
    CCpu* c = cpu();
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        unsigned physical;
        // Each byte is translated on its own because a range can cross a page boundary; the first
        // byte with no mapping ends the read.
        if (!c->dbg_xlate_linear2physical(address + i, &physical)) break;
        uint8_t b;
        c->dbg_read_physical(physical, 1, &b);
        bytes.push_back(b);
    }
    // A read whose first byte has no translation fails; otherwise the readable part.
    if (bytes.empty() && length) return "E14";
    // For example "ffe,4" with the page at 0x1000 unmapped returns only the two bytes at 0xffe and
    // 0xfff.
    return gdb_hex(bytes.data(), bytes.size());
}

std::string CGdbStub::write_memory(const std::string& args, bool binary) {
    size_t pos = 0;
    uint32_t address, length;
    if (!gdb_parse_hex32(args, &pos, &address) || pos >= args.size() || args[pos] != ',') return "E01";
    ++pos;
    if (!gdb_parse_hex32(args, &pos, &length) || pos >= args.size() || args[pos] != ':') return "E01";
    ++pos;
    // No packet carries more than MAX_PAYLOAD bytes, so a larger count could never match the data
    // and is refused before allocating.
    if (length > CGdbPacketReader::MAX_PAYLOAD) return "E01";
    std::vector<uint8_t> bytes(length);
    if (binary) {
        // The framing already removed the '}' escapes.
        if (args.size() - pos != length) return "E01";
        memcpy(bytes.data(), args.data() + pos, length);
    } else if (args.size() - pos != 2u * length ||
               !gdb_unhex(args.data() + pos, args.size() - pos, bytes.data(), length)) {
        return "E01";
    }
    CCpu* c = cpu();
    // Every byte must translate before any is written.
    std::vector<unsigned> physical(length);
    // Checking every translation first means a write reaching into an unmapped page changes
    // nothing at all.
    for (uint32_t i = 0; i < length; ++i)
        if (!c->dbg_xlate_linear2physical(address + i, &physical[i])) return "E14";
    for (uint32_t i = 0; i < length; ++i) c->write_physical(physical[i], 1, &bytes[i]);
    // The write may have changed code already fetched, so the prefetch queue is discarded.
    c->invalidate_prefetch_q();
    return "OK";
}

std::string CGdbStub::breakpoint(const std::string& args, bool insert) {
    // type,addr,kind
    if (args.size() < 2 || args[1] != ',') return "E01";
    const int type = args[0] - '0';
    size_t pos = 2;
    uint32_t address, kind;
    if (!gdb_parse_hex32(args, &pos, &address) || pos >= args.size() || args[pos] != ',') return "E01";
    ++pos;
    if (!gdb_parse_hex32(args, &pos, &kind)) return "E01";
    // Conditions and commands after ';' are not evaluated here: gdb evaluates them.
    if (pos != args.size() && args[pos] != ';') return "E01";
    // Software (0) and hardware (1) breakpoints are both served by the debugger's execution
    // breakpoints at the linear address.
    if (type == 0 || type == 1) {
        if (insert) {
            // A breakpoint the debugger already had is not put in m_exec, so a later z0 or the
            // client leaving does not remove it.
            if (!m_debugger->has_exec_breakpoint(address)) {
                m_debugger->add_exec_breakpoint(address);
                m_exec.insert(address);
            }
        } else if (m_exec.erase(address)) {
            m_debugger->remove_exec_breakpoint(address);
        }
        return "OK";
    }
    if (type >= 2 && type <= 4) {
        // A watchpoint becomes one data breakpoint per byte: "2,1000,4" covers 0x1000 through
        // 0x1003. kind must be 1..16.
        if (kind == 0 || kind > 16) return "E01";
        // Types 2, 3 and 4 are write, read and access watchpoints.
        const int flags = type == 2 ? BP_WRITE : type == 3 ? BP_READ : (BP_READ | BP_WRITE);
        for (uint32_t i = 0; i < kind; ++i) {
            const uint32_t a = address + i;
            if (insert) {
                m_debugger->add_data_breakpoint(a, flags);
                // The type is kept per address so stop_reply can name watch, rwatch or awatch.
                m_data[a] = type;
            } else if (m_data.erase(a)) {
                m_debugger->remove_data_breakpoint(a);
            }
        }
        return "OK";
    }
    // An empty reply tells gdb this breakpoint type is not supported.
    return "";
}

// Removes only what was recorded for the client; works even with no debugger, just clearing the
// sets.
void CGdbStub::forget_client() {
    if (m_debugger) {
        for (uint32_t a : m_exec) m_debugger->remove_exec_breakpoint(a);
        for (const auto& [a, type] : m_data) m_debugger->remove_data_breakpoint(a);
    }
    m_exec.clear();
    m_data.clear();
}

std::string CGdbStub::stop_reply(int signal) {
    m_last_signal = signal;
    char text[64];
    // "T" and the signal in two hex digits, for example T05 for signal 5.
    snprintf(text, sizeof text, "T%02x", signal);
    std::string reply = text;
    if (m_debugger) {
        const CpuDebugStop& s = m_debugger->last_stop();
        if (s.kind == CpuDebugStop::DATA_READ || s.kind == CpuDebugStop::DATA_WRITE) {
            auto it = m_data.find(s.address);
            // An address the client did not watch takes its reason from the stop kind: write gives
            // watch, read gives rwatch.
            const int type = it != m_data.end() ? it->second : (s.kind == CpuDebugStop::DATA_WRITE ? 2 : 3);
            // Produces for example "watch:1000;" after the signal.
            snprintf(text, sizeof text, "%s:%x;", type == 2 ? "watch" : type == 3 ? "rwatch" : "awatch", s.address);
            reply += text;
        } else if (s.kind == CpuDebugStop::BREAKPOINT && m_exec.count(s.instruction) && s.instruction == s.eip) {
            // gdb's pc is EIP: it takes a breakpoint stop at a pc where it set none for a
            // stale one and silently resumes, so the reason is named only where the
            // linear address and EIP agree (CS base 0); elsewhere it sees a SIGTRAP.
            reply += "hwbreak:;";
        }
        // The recorded stop is consumed once its reason has been added.
        m_debugger->clear_stop();
    }
    return reply;
}

std::string CGdbStub::query(const std::string& packet) {
    // rfind with position 0 tests only for a prefix.
    if (packet.rfind("qSupported", 0) == 0) {
        char text[128];
        // PacketSize is given in hex, as the protocol requires.
        snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+",
                 CGdbPacketReader::MAX_PAYLOAD);
        return text;
    }
    if (packet.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        const std::string args = packet.substr(strlen("qXfer:features:read:target.xml:"));
        size_t pos = 0;
        uint32_t offset, length;
        if (!gdb_parse_hex32(args, &pos, &offset) || pos >= args.size() || args[pos] != ',') return "E01";
        ++pos;
        if (!gdb_parse_hex32(args, &pos, &length) || pos != args.size()) return "E01";
        const std::string xml = target_xml();
        // An offset at or past the end answers "l" with no data, which ends gdb's reads.
        if (offset >= xml.size()) return "l";
        // Escaping may double a byte: keep the chunk within the packet size.
        length = std::min<uint32_t>(length, CGdbPacketReader::MAX_PAYLOAD / 2);
        const std::string chunk = xml.substr(offset, length);
        // "l" marks the last chunk and "m" says more follows: with a 100-byte description, "0,3c"
        // gets "m" and 60 bytes, then "3c,3c" gets "l" and the last 40.
        return (offset + chunk.size() >= xml.size() ? "l" : "m") + chunk;
    }
    // Other qXfer objects get an error rather than the empty "unsupported" reply.
    if (packet.rfind("qXfer:", 0) == 0) return "E00";
    if (packet == "qAttached") return "1";
    // The single processor is reported as thread 1.
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (packet.rfind("qRcmd,", 0) == 0) {
        const std::string hex = packet.substr(6);
        // The command arrives as hex: an odd digit count is malformed, and more than 2048 digits
        // (1024 characters) is refused.
        if (hex.size() % 2 || hex.size() > 2048) return "E01";
        std::string command(hex.size() / 2, '\0');
        if (!gdb_unhex(hex.data(), hex.size(), reinterpret_cast<uint8_t*>(command.data()), command.size()))
            return "E01";
        // The monitor's text goes back hex-encoded in one reply.
        return hex_string(monitor(command));
    }
    return "";
}

std::string CGdbStub::monitor(const std::string& line) {
    std::string command = line, argument;
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
        command = line.substr(0, space);
        // The argument starts at the first non-space after the command, so "break   10" gives
        // "10"; only spaces after the command leave it empty.
        argument = line.substr(line.find_first_not_of(' ', space) == std::string::npos
                                   ? line.size()
                                   : line.find_first_not_of(' ', space));
    }
    CCpu* c = cpu();
    char text[160];
    if (command == "regs") {
        std::string dump;
        dump_cpu_info(c, dump);
        static const char* names[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
        for (unsigned s = 0; s < 6; ++s) {
            snprintf(text, sizeof text, "%s=%04X base %08X limit %08X\n", names[s], c->sregs[s].selector.value,
                     c->sregs[s].cache.base, c->sregs[s].cache.byte_limit);
            dump += text;
        }
        snprintf(text, sizeof text, "mode %s, CS:EIP %04X:%08X = linear %08X\n",
                 c->v8086_mode() ? "virtual-8086" : c->real_mode() ? "real" : "protected",
                 c->sregs[SEG_REG_CS].selector.value, c->EIP, c->cs_base() + c->EIP);
        return dump + text;
    }
    if (command == "linear" || command == "break") {
        uint32_t linear;
        // The argument is an address expression such as SEG:OFF, turned into a linear address by
        // eval_cpu_address against the current CPU state.
        if (argument.empty() || !eval_cpu_address(argument.c_str(), &linear, c))
            return "cannot evaluate the address expression '" + argument + "'\n";
        if (command == "break") {
            // Added as Z0 would add it and recorded in m_exec, so it is removed with the client's
            // other breakpoints.
            if (!m_debugger->has_exec_breakpoint(linear)) {
                m_debugger->add_exec_breakpoint(linear);
                m_exec.insert(linear);
            }
            snprintf(text, sizeof text, "breakpoint at linear %08X\n", linear);
        } else {
            snprintf(text, sizeof text, "%08X\n", linear);
        }
        return text;
    }
    if (command == "post") {
        if (!post_code) return "no POST code seen\n";
        snprintf(text, sizeof text, "POST %02Xh\n", *post_code);
        return text;
    }
    if (command == "pci") {
        // The functions present on bus 0, from their configuration space as it stands
        // (nothing is read through the configuration ports, so nothing changes).
        auto* bridge = m_machine->devices ? dynamic_cast<CHostBridge*>(m_machine->devices->pci_manager) : nullptr;
        if (!bridge) return "no PCI bus\n";
        std::string list;
        for (int device = 0; device < 32; ++device) {
            for (int function = 0; function < 8; ++function) {
                const CPciDevice* f = bridge->function_at(0, device, function);
                if (!f) continue;
                const uint8_t* c = f->config_space();
                // Vendor and device IDs are little-endian words at offsets 0 and 2; the class
                // prints as base class, subclass and programming interface from bytes 0x0B, 0x0A
                // and 0x09.
                snprintf(text, sizeof text, "00:%02x.%d %04x:%04x class %02x%02x%02x\n", device, function,
                         c[0] | c[1] << 8, c[2] | c[3] << 8, c[0x0B], c[0x0A], c[0x09]);
                list += text;
            }
        }
        return list.empty() ? "no PCI function on bus 0\n" : list;
    }
    if (command == "trace") {
        if (argument.empty()) return "usage: monitor trace FILE|off\n";
        if (argument == "off") {
            m_debugger->stop_tracing();
            return "trace off\n";
        }
        if (!m_debugger->start_tracing(argument.c_str(), "gdb monitor trace"))
            return "cannot create the trace file '" + argument + "': " + strerror(errno) + "\n";
        return "tracing to " + argument + "\n";
    }
    if (command == "reset") {
        m_machine->reset(0);
        return "reset\n";
    }
    return "commands: regs, linear SEG:OFF, post, pci, break EXPR, trace FILE|off, reset\n";
}

CGdbStub::Answer CGdbStub::handle(const std::string& packet) {
    Answer a;
    // An empty packet gets an empty reply.
    if (packet.empty()) {
        a.reply = "";
        return a;
    }
    const char op = packet[0];
    const std::string args = packet.substr(1);
    // Without a machine only the queries that need none are answered.
    if (!cpu() || !m_debugger) {
        // Capabilities and the target description need no CPU, so gdb can connect before a machine
        // exists.
        if (op == 'q' && (packet.rfind("qSupported", 0) == 0 || packet.rfind("qXfer:", 0) == 0)) {
            a.reply = query(packet);
        } else if (op == 'D') {
            a.reply = "OK";
            a.resume = DETACH;
        } else if (op == 'k') {
            // The protocol has no reply to k.
            a.send = false;
            a.resume = KILL;
        } else {
            a.reply = "E01";
        }
        return a;
    }
    switch (op) {
    case '?':
        a.reply = stop_reply(m_last_signal);
        break;
    case 'g': {
        // All REG_COUNT registers concatenated in description order.
        for (unsigned n = 0; n < REG_COUNT; ++n) a.reply += read_register(n);
        break;
    }
    case 'G': {
        // All registers or none: the sizes must add up and every write must be allowed.
        size_t total = 0;
        // The sum of all register widths; the hex must be exactly twice as long.
        for (unsigned n = 0; n < REG_COUNT; ++n) total += register_size(n);
        std::vector<uint8_t> bytes(total);
        if (args.size() != total * 2 || !gdb_unhex(args.data(), args.size(), bytes.data(), total)) {
            a.reply = "E01";
            break;
        }
        size_t at = 0;
        bool ok = true;
        for (unsigned n = 0; n < REG_COUNT; ++n) {
            const unsigned size = register_size(n);
            // Unchanged read-only registers pass.
            if (gdb_hex(bytes.data() + at, size) != read_register(n)) ok &= write_register(n, bytes.data() + at, size);
            at += size;
        }
        a.reply = ok ? "OK" : "E01";
        break;
    }
    case 'p': {
        size_t pos = 0;
        uint32_t n;
        // The register number is hex and must be below REG_COUNT.
        if (!gdb_parse_hex32(args, &pos, &n) || pos != args.size() || n >= REG_COUNT)
            a.reply = "E01";
        else
            a.reply = read_register(n);
        break;
    }
    case 'P': {
        size_t pos = 0;
        uint32_t n;
        if (!gdb_parse_hex32(args, &pos, &n) || pos >= args.size() || args[pos] != '=' || n >= REG_COUNT) {
            a.reply = "E01";
            break;
        }
        ++pos;
        const unsigned size = register_size(n);
        uint8_t bytes[16];
        // The value must be exactly two hex digits per byte of the register's width.
        if (args.size() - pos != 2u * size || !gdb_unhex(args.data() + pos, args.size() - pos, bytes, size))
            a.reply = "E01";
        else
            a.reply = write_register(n, bytes, size) ? "OK" : "E01";
        break;
    }
    case 'm':
        a.reply = read_memory(args);
        break;
    case 'M':
        a.reply = write_memory(args, false);
        break;
    case 'X':
        a.reply = write_memory(args, true);
        break;
    case 'c':
    case 's':
        // "c ADDR" / "s ADDR" resume elsewhere.
        if (!args.empty()) {
            size_t pos = 0;
            uint32_t address;
            if (!gdb_parse_hex32(args, &pos, &address) || pos != args.size()) {
                a.reply = "E01";
                break;
            }
            cpu()->EIP = address;
            cpu()->invalidate_prefetch_q();
        }
        // No reply now; the resume is handed to the server in the Answer.
        a.send = false;
        a.resume = op == 'c' ? CONTINUE : STEP;
        break;
    case 'v':
        if (packet == "vCont?") {
            // Lists the actions the vCont branch below accepts.
            a.reply = "vCont;c;C;s;S;t";
        } else if (packet.rfind("vCont;", 0) == 0) {
            // One thread: the first action decides (c/C continue, s/S step, t stays stopped).
            const char action = packet.size() > 6 ? packet[6] : 0;
            if (action == 'c' || action == 'C') {
                a.send = false;
                a.resume = CONTINUE;
            } else if (action == 's' || action == 'S') {
                a.send = false;
                a.resume = STEP;
            } else if (action == 't') {
                // A stop reply with signal 0, which also becomes the signal '?' reports.
                a.reply = stop_reply(0);
            } else {
                a.reply = "E01";
            }
        } else {
            a.reply = "";  // vMustReplyEmpty and the others this target does not have
        }
        break;
    case 'Z':
    case 'z':
        a.reply = breakpoint(args, op == 'Z');
        break;
    case 'H':
    case 'T':
        a.reply = "OK";  // one processor: thread 1 is always selected and alive
        break;
    case 'D':
        // Detach and kill first remove the client's breakpoints; the server then closes the
        // connection.
        forget_client();
        a.reply = "OK";
        a.resume = DETACH;
        break;
    case 'k':
        forget_client();
        a.send = false;
        a.resume = KILL;
        break;
    case 'q':
        a.reply = query(packet);
        break;
    default:
        // Any other command gets the empty reply meaning unsupported.
        a.reply = "";
        break;
    }
    return a;
}
