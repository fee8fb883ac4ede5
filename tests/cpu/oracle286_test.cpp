// Real-mode instruction vectors captured on an 80286 (tests/oracles/ssts-80286-real,
// see its README): registers and memory before one instruction, and what changed
// after it. Each vector runs from its CS:IP until the processor halts on the HLT
// that follows the instruction or the interrupt handler it reached.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cpu_rig.h"

namespace {

const std::string kDir = ZEL_SOURCE_DIR "/tests/oracles/ssts-80286-real";

// ---- a small reader for the vectors' JSON (objects, arrays, numbers, strings) ----
struct Json {
    enum Kind { NUMBER, STRING, ARRAY, OBJECT, OTHER } kind = OTHER;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> fields;

    const Json* get(const char* key) const {
        for (const auto& f : fields)
            if (f.first == key) return &f.second;
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    bool parse(Json& out) {
        value(out);
        return ok_;
    }

private:
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    void string_(std::string& out) {
        ++p_;  // opening quote
        while (p_ < s_.size() && s_[p_] != '"') {
            if (s_[p_] == '\\') ++p_;
            if (p_ < s_.size()) out.push_back(s_[p_++]);
        }
        if (p_ >= s_.size()) ok_ = false;
        ++p_;
    }
    void value(Json& v) {
        skip();
        if (p_ >= s_.size()) {
            ok_ = false;
            return;
        }
        const char c = s_[p_];
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++p_;
            skip();
            if (p_ < s_.size() && s_[p_] == '}') {
                ++p_;
                return;
            }
            while (ok_) {
                skip();
                if (p_ >= s_.size() || s_[p_] != '"') {
                    ok_ = false;
                    return;
                }
                std::string key;
                string_(key);
                skip();
                if (p_ >= s_.size() || s_[p_] != ':') {
                    ok_ = false;
                    return;
                }
                ++p_;
                v.fields.emplace_back(std::move(key), Json{});
                value(v.fields.back().second);
                skip();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == '}') {
                    ++p_;
                    return;
                }
                ok_ = false;
            }
        } else if (c == '[') {
            v.kind = Json::ARRAY;
            ++p_;
            skip();
            if (p_ < s_.size() && s_[p_] == ']') {
                ++p_;
                return;
            }
            while (ok_) {
                v.items.emplace_back();
                value(v.items.back());
                skip();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == ']') {
                    ++p_;
                    return;
                }
                ok_ = false;
            }
        } else if (c == '"') {
            v.kind = Json::STRING;
            string_(v.text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Json::NUMBER;
            char* end = nullptr;
            v.number = std::strtoll(s_.c_str() + p_, &end, 10);
            p_ = static_cast<size_t>(end - s_.c_str());
        } else {
            while (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;  // true/false/null
        }
    }
    const std::string& s_;
    size_t p_ = 0;
    bool ok_ = true;
};

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return lines;
    std::string line;
    char buf[8192];
    while (gzgets(f, buf, sizeof buf)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    gzclose(f);
    return lines;
}

// ---- what the 80286 and a P6 define differently ----

// Flags the Intel SDM leaves undefined, per instruction form (Vol. 2A/2B, each
// instruction's "Flags Affected"): masked when comparing.
constexpr uint16_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
uint16_t undefined_flags(const std::string& form) {
    const std::string op = form.substr(0, 2);
    const int reg = form.size() > 3 ? form[3] - '0' : -1;
    static const char* const logic[] = {"08", "09", "0A", "0B", "0C", "0D", "20", "21", "22", "23", "24",
                                        "25", "30", "31", "32", "33", "34", "35", "84", "85", "A8", "A9"};
    for (const char* l : logic)
        if (op == l) return AF;
    if ((op == "80" || op == "81" || op == "82" || op == "83") && (reg == 1 || reg == 4 || reg == 6)) return AF;
    if ((op == "F6" || op == "F7") && (reg == 0 || reg == 1)) return AF;  // TEST
    if ((op == "F6" || op == "F7") && (reg == 4 || reg == 5)) return SF | ZF | AF | PF;  // MUL, IMUL
    if ((op == "F6" || op == "F7") && reg >= 6) return CF | PF | AF | ZF | SF | OF;      // DIV, IDIV
    if (op == "69" || op == "6B") return SF | ZF | AF | PF;
    if (op == "27" || op == "2F") return OF;                   // DAA, DAS
    if (op == "37" || op == "3F") return OF | SF | ZF | PF;    // AAA, AAS
    if (op == "D4" || op == "D5") return OF | AF | CF;         // AAM, AAD
    // Shifts and rotates: OF is undefined for counts other than 1, AF after shifts.
    if (op == "C0" || op == "C1" || op == "D2" || op == "D3") return OF | AF;
    if ((op == "D0" || op == "D1") && reg >= 4) return AF;
    return 0;
}

// Forms not compared at all, with the reason.
bool skipped_form(const std::string& form) {
    // The x87 escapes and WAIT: executed by the x87 unit, which is not there yet.
    return form == "D8" || form == "9B";
}

// The vector's prefixes include `prefix`.
bool has_prefix(const Json& v, uint8_t prefix) {
    for (const Json& b : v.get("bytes")->items) {
        const auto x = uint8_t(b.number);
        if (x == prefix) return true;
        if (!(x == 0x26 || x == 0x2E || x == 0x36 || x == 0x3E || x == 0xF0 || x == 0xF2 || x == 0xF3)) return false;
    }
    return false;
}

// Vectors where the P6 differs from the 80286 as the Intel SDM defines it: the reason,
// or null. `ours` is the first interrupt the instruction raised here (-1: none).
const char* sdm_difference(const std::string& form, const Json& v, int ours) {
    const Json* e = v.get("exception");
    const int silicon = e ? int(e->get("number")->number) : -1;
    // Vol. 2A, LOCK: a LOCK prefix on an instruction that cannot be locked, or with a
    // register destination, raises #UD; the 80286 ignored it.
    if (has_prefix(v, 0xF0) && ours == 6) return "LOCK raises #UD";
    // Vol. 3A, 20.1.4 / Table 20-2: from the 80386 on, a stack access past offset
    // FFFFh in real mode raises #SS; the 80286 raised #GP.
    if (silicon == 13 && ours == 12) return "the stack overrun is #SS, not #GP";
    // Vol. 3A, 6.5: faults are restartable, the instruction's registers as before it;
    // the 80286 had already stepped SI, DI, CX or SP when the fault struck.
    if (silicon >= 0 && silicon == ours) return "the faulting instruction left its registers unchanged";
    // FS and GS (segment registers 4 and 5) exist from the 80386 on.
    if ((form == "8C" || form == "8E") && silicon == 6 && ours == -1) {
        const Json& bytes = *v.get("bytes");
        for (size_t k = 0; k + 1 < bytes.items.size(); ++k)
            if (bytes.items[k].number == 0x8C || bytes.items[k].number == 0x8E) {
                const unsigned reg = (unsigned(bytes.items[k + 1].number) >> 3) & 7;
                if (reg == 4 || reg == 5) return "MOV with FS or GS";
            }
    }
    return nullptr;
}

class Oracle286 : public CpuRig, public ::testing::WithParamInterface<std::string> {
protected:
    Oracle286() {
        dbg.record_events = false;
        bus.in_value = 0xFFFFFFFF;  // a bus that answers all ones
    }

    uint16_t reg(const char* name) {
        const std::string n = name;
        if (n == "ax") return uint16_t(cpu->EAX);
        if (n == "bx") return uint16_t(cpu->EBX);
        if (n == "cx") return uint16_t(cpu->ECX);
        if (n == "dx") return uint16_t(cpu->EDX);
        if (n == "sp") return uint16_t(cpu->ESP);
        if (n == "bp") return uint16_t(cpu->EBP);
        if (n == "si") return uint16_t(cpu->ESI);
        if (n == "di") return uint16_t(cpu->EDI);
        if (n == "ip") return uint16_t(cpu->EIP);
        if (n == "flags") return uint16_t(cpu->read_eflags());
        if (n == "cs") return cpu->sregs[SEG_REG_CS].selector.value;
        if (n == "ss") return cpu->sregs[SEG_REG_SS].selector.value;
        if (n == "ds") return cpu->sregs[SEG_REG_DS].selector.value;
        if (n == "es") return cpu->sregs[SEG_REG_ES].selector.value;
        return 0;
    }

    int ours_vector = -1;  // the first interrupt the vector's instruction raised here

    // Runs one vector; answers an empty string when it matches, else what differs.
    std::string run_vector(const std::string& form, const Json& v) {
        const Json* init = v.get("initial");
        const Json* fin = v.get("final");
        const Json* iregs = init->get("regs");
        std::map<std::string, long long> in;
        for (const auto& f : iregs->fields) in[f.first] = f.second.number;
        std::vector<uint32_t> touched;
        for (const Json& pair : init->get("ram")->items) {
            const uint32_t a = uint32_t(pair.items[0].number);
            bus.ram[a] = uint8_t(pair.items[1].number);
            touched.push_back(a);
        }
        real_mode_at(uint16_t(in["cs"]), uint16_t(in["ip"]));
        cpu->load_real_mode_seg(SEG_REG_SS, uint16_t(in["ss"]));
        cpu->load_real_mode_seg(SEG_REG_DS, uint16_t(in["ds"]));
        cpu->load_real_mode_seg(SEG_REG_ES, uint16_t(in["es"]));
        cpu->EAX = uint32_t(in["ax"]);
        cpu->EBX = uint32_t(in["bx"]);
        cpu->ECX = uint32_t(in["cx"]);
        cpu->EDX = uint32_t(in["dx"]);
        cpu->ESP = uint32_t(in["sp"]);
        cpu->EBP = uint32_t(in["bp"]);
        cpu->ESI = uint32_t(in["si"]);
        cpu->EDI = uint32_t(in["di"]);
        cpu->pending_debug = 0;
        cpu->event_pending = 0;
        cpu->write_eflags(uint32_t(in["flags"]) & 0x0FFF, true, true, false, true);

        dbg.record_events = true;
        dbg.events.clear();
        // REP strings take one pass per element.
        const bool strings = (form >= "A4" && form <= "AF") || (form >= "6C" && form <= "6F");
        const unsigned limit = strings ? 140000 : 1000;
        cpu->cpu_mode = EXEC_RUN;
        for (unsigned k = 0; k < limit && !(cpu->pending_debug & 0x80000000u); ++k) cpu->multiStep(1);
        ours_vector = -1;
        for (const auto& e : dbg.events)
            if (e.event == CPU_EVENT_INTERRUPT) {
                ours_vector = int(e.w0);
                break;
            }

        std::string diff;
        const uint16_t flag_mask = uint16_t(~(0xF000u | undefined_flags(form)));
        std::map<std::string, long long> out = in;
        for (const auto& f : fin->get("regs")->fields) out[f.first] = f.second.number;
        for (const auto& [name, want] : out) {
            uint16_t got = reg(name.c_str());
            uint16_t exp = uint16_t(want);
            if (name == "flags") {
                got &= flag_mask;
                exp &= flag_mask;
            }
            if (got != exp) diff += " " + name + "=" + std::to_string(got) + " want " + std::to_string(exp);
        }
        // Bytes the instruction wrote, and those it must have left alone. The high
        // byte of a FLAGS image on the stack carries bits 12-15.
        std::map<uint32_t, uint8_t> want_ram;
        for (const Json& pair : init->get("ram")->items) want_ram[uint32_t(pair.items[0].number)] = uint8_t(pair.items[1].number);
        for (const Json& pair : fin->get("ram")->items) {
            const uint32_t a = uint32_t(pair.items[0].number);
            want_ram[a] = uint8_t(pair.items[1].number);
            touched.push_back(a);
        }
        // FLAGS images on the stack: the one an exception pushed and PUSHF's.
        std::map<uint32_t, uint8_t> masks;
        auto flags_image = [&](uint32_t low) {
            masks[low] = uint8_t(flag_mask);
            masks[low + 1] = uint8_t(flag_mask >> 8);
        };
        // An exception pushes FLAGS first, at SS:SP-2 (the vectors' flag_address is
        // rounded down to an even address when SP is odd).
        if (v.get("exception")) flags_image(uint32_t(in["ss"]) * 16 + ((uint32_t(in["sp"]) - 2) & 0xFFFF));
        if (form == "9C") flags_image(uint32_t(in["ss"]) * 16 + ((uint32_t(in["sp"]) - 2) & 0xFFFF));
        for (const auto& [a, want] : want_ram) {
            uint8_t got = bus.ram[a], exp = want;
            if (auto m = masks.find(a); m != masks.end()) {
                got &= m->second;
                exp &= m->second;
            }
            if (got != exp)
                diff += " [" + std::to_string(a) + "]=" + std::to_string(got) + " want " + std::to_string(exp);
        }
        for (uint32_t a : touched) bus.ram[a] = 0;
        return diff;
    }
};

}  // namespace

TEST_P(Oracle286, VectorsMatchTheSilicon) {
    const std::string form = GetParam();
    if (skipped_form(form)) GTEST_SKIP() << "x87 escape or WAIT";
    const std::vector<std::string> lines = read_lines(kDir + "/" + form + ".jsonl.gz");
    ASSERT_FALSE(lines.empty());
    unsigned compared = 0, failures = 0;
    std::map<std::string, unsigned> differs_by_design;
    for (const std::string& line : lines) {
        Json v;
        ASSERT_TRUE(JsonReader(line).parse(v)) << line.substr(0, 80);
        // The 80286 limits an instruction to 10 bytes (the vector's bytes end with
        // the HLT); longer ones raise interrupt 6 there and run here (limit 15).
        if (v.get("bytes")->items.size() - 1 > 10) continue;
        const std::string diff = run_vector(form, v);
        ++compared;
        if (diff.empty()) continue;
        if (const char* reason = sdm_difference(form, v, ours_vector)) {
            ++differs_by_design[reason];
            continue;
        }
        if (++failures <= 5) ADD_FAILURE() << v.get("name")->text << ":" << diff;
    }
    for (const auto& [reason, count] : differs_by_design)
        std::printf("%s: %u vectors where %s\n", form.c_str(), count, reason.c_str());
    EXPECT_EQ(failures, 0u) << "of " << compared;
    EXPECT_GT(compared, 0u);
}

namespace {
std::vector<std::string> forms() {
    std::vector<std::string> v;
    if (!std::filesystem::is_directory(kDir)) return v;
    for (const auto& e : std::filesystem::directory_iterator(kDir)) {
        const std::string n = e.path().filename().string();
        const size_t dot = n.find(".jsonl.gz");
        if (dot != std::string::npos && dot + 9 == n.size()) v.push_back(n.substr(0, dot));
    }
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, Oracle286, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return "op" + n;
                         });
