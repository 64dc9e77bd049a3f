// The SMMUv3 component's register pages as software and a trace plugin see them: every access
// through the register port is one line on the register tracer's sources, heard through the
// component's trace interface, with the register printed field by field under the model's
// revision; offsets no register claims answer as reserved; the mismatch report of a write whose
// bits did not stick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/event_source.h"
#include "pv/bus_master.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vp_testing/trace_listener.h"

namespace {

constexpr uint32_t kIdr0Base =
    (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 10) | (1u << 9);  // with ATS, Hyp
constexpr uint32_t kAtos = 1u << 15, kVatos = 1u << 20, kPri = 1u << 16;

struct Features {
    unsigned revision = 1;  // SMMU_AIDR.ArchMinorRev
    uint32_t idr0_extra = kAtos | kVatos | kPri;
    uint32_t s_idr1 = 1u << 31;  // a Secure side
    bool zero_reset = true;      // UNKNOWN fields reset to 0
    mfw::Params extra;           // further parameters, over the rig's
};

mfw::Params parameters(const Features& f) {
    auto dec = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["SMMU_AIDR"] = dec(f.revision);
    p["SMMU_IDR0"] = dec(kIdr0Base | f.idr0_extra);
    // HAD and XNX, which SMMUv3.1 and later ask of stage 1 and stage 2; FWB, STT, RIL and BBML level 1,
    // which SMMUv3.2 asks.
    const uint32_t v3_2 = (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    p["SMMU_IDR3"] = dec(f.revision ? (1u << 2) | (1u << 4) | (f.revision >= 2 ? v3_2 : 0) : 0);
    // The bypass attributes may override every incoming attribute.
    p["SMMU_IDR1"] = dec((1u << 27) | (1u << 26) | (16u << 0) | (8u << 6) | (8u << 11) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4));
    p["SMMU_S_IDR0"] = dec(1u << 24);
    p["SMMU_S_IDR1"] = dec(f.s_idr1);
    p["SMMU_S_IDR2"] = "1";  // the Secure VATOS page at 0x30000, above the Non-secure one
    p["imp_def_reset_unknown_fields_to_zero"] = f.zero_reset ? "true" : "false";
    for (const auto& e : f.extra) p[e.first] = e.second;
    return p;
}

// Software's master on the register port; the register tracer's sources taken from the
// component's trace interface by name.
struct Rig {
    explicit Rig(const Features& f = Features())
        : smmu("top.smmu", nullptr, parameters(f)), cpu("top.cpu", nullptr) {
        cpu.pvbus_m.connectTo(smmu.pvbus_control_s);
        sw = cpu.control.createTransactionGenerator();
        smmu.controlConfigure(parameters(f));
        smmu.controlInit();
        smmu.controlReset(0);
    }
    vp_testing::TraceListener& hear(const char* source) {
        auto* s = dynamic_cast<mfw::EventSourceBase*>(
            smmu.debugObject()->componentTrace().getTraceSourceByName(source));
        EXPECT_NE(s, nullptr) << source;
        std::unique_ptr<vp_testing::TraceListener>& l = listeners[source];
        if (!l) {
            l.reset(new vp_testing::TraceListener);
            if (s) l->listen(*s);
        }
        return *l;
    }
    // The lines a source heard, each event's text in turn.
    std::vector<std::string> lines(const char* source) {
        std::vector<std::string> out;
        for (const auto& e : hear(source).events)
            out.push_back(e.empty() ? std::string() : e.back());
        return out;
    }
    // The warning source's text: it hears one event per line (the lines here are short).
    std::string joined(const char* source) {
        std::string all;
        for (const std::string& l : lines(source)) all += l + "\n";
        return all;
    }
    void clear() {
        for (auto& l : listeners) l.second->events.clear();
    }
    void write(uint32_t offset, uint64_t v, bool secure, unsigned bytes = 4) {
        sw->setNonSecure(!secure);
        ASSERT_TRUE(bytes == 8 ? sw->write64(offset, v) : sw->write32(offset, uint32_t(v))) << std::hex << offset;
    }
    uint64_t read(uint32_t offset, bool secure, unsigned bytes = 4) {
        sw->setNonSecure(!secure);
        uint64_t v = 0;
        uint32_t w = 0;
        EXPECT_TRUE(bytes == 8 ? sw->read64(offset, &v) : sw->read32(offset, &w)) << std::hex << offset;
        return bytes == 8 ? v : w;
    }
    SMMUv3WRX::SMMUv3WRX_t smmu;
    pv::BusMaster cpu;
    pv::TransactionGenerator* sw = nullptr;
    std::map<std::string, std::unique_ptr<vp_testing::TraceListener>> listeners;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// The address translation request registers, the VATOS selections, the PRI queue base, the
// status and Secure identification registers show their fields in the trace lines; the Secure
// bypass attributes lead with NSCFG.
TEST(RegisterPages, TraceLinesShowTheFieldsOfEveryRegister) {
    const struct Case {
        const char* what;
        unsigned revision;
        uint32_t s_idr1;
        uint32_t offset;  // of the VATOS page at 0x20000 and the Secure one at 0x30000
        uint64_t value;
        bool secure;
        unsigned bytes;
        const char* line;  // the register's part of the register_write_string line
    } cases[] = {
        {"GATOS stream", 1, 1u << 31, 0x108, (1ull << 52) | (3ull << 32) | 7, false, 8,
         "->SMMU_GATOS_SID:[ SSID_VALID:1 SUBSTREAMID:3 STREAMID:sid:7 ]->"},
        {"GATOS stream, the model's bit silent", 1, 1u << 31, 0x10C, (1u << 21) | 3, false, 4,
         "->SMMU_GATOS_SID:[ SSID_VALID:0 SUBSTREAMID:3 STREAMID:sid:0 ]->"},
        {"Secure GATOS stream", 1, 1u << 31, 0x810C, 0x200000, true, 4,
         "->SMMU_S_GATOS_SID:[ SSEC:1 SSID_VALID:0 SUBSTREAMID:0 STREAMID:sid:0 ]->"},
        {"GATOS address", 1, 1u << 31, 0x110, (0x123456789ull << 12) | (2u << 10) | (1u << 9) | (1u << 7) | 0x10,
         false, 8, "->SMMU_GATOS_ADDR:[ ADDR_63_12:0x0000123456789[000] TYPE:atostype_ipa_pa PnU:1 RnW:0 InD:1 HTTUI:0 ]->"},
        {"Secure GATOS address, SMMUv3.1 with NS clear", 1, 1u << 31, 0x8110, 0x80000D00, true, 8,
         "->SMMU_S_GATOS_ADDR:[ ADDR_63_12:0x0000000080000[000] TYPE:atostype_va_pa PnU:0 RnW:1 InD:0 HTTUI:0 ]->"},
        {"Secure GATOS address, SMMUv3.2", 2, (1u << 31) | (1u << 29), 0x8110, 0x80000D00, true, 8,
         "->SMMU_S_GATOS_ADDR:[ ADDR_63_12:0x0000000080000[000] TYPE:atostype_va_pa PnU:0 RnW:1 InD:0 HTTUI:0 NS:0 ]->"},
        {"VATOS address", 1, 1u << 31, 0x20A10, ~uint64_t(0), false, 8,
         "->SMMU_VATOS_ADDR:[ ADDR_63_12:0xfffffffffffff[000] TYPE:atostype_va_pa PnU:1 RnW:1 InD:1 HTTUI:1 ]->"},
        {"VATOS stream", 1, 1u << 31, 0x20A08, 5, false, 8,
         "->SMMU_VATOS_SID:[ SSID_VALID:0 SUBSTREAMID:0 STREAMID:sid:5 ]->"},
        {"Secure VATOS stream", 2, (1u << 31) | (1u << 29), 0x30A08, 0x0010000700000005ull, true, 8,
         "->SMMU_S_VATOS_SID:[ RES1_SSEC:1 SSID_VALID:1 SUBSTREAMID:7 STREAMID:sid:5 ]->"},
        {"Secure VATOS address", 2, (1u << 31) | (1u << 29), 0x30A10, 0, true, 8,
         "->SMMU_S_VATOS_ADDR:[ ADDR_63_12:0x0000000000000[000] TYPE:atostype_reserved PnU:0 RnW:0 InD:0 HTTUI:0 ]->"},
        {"VATOS selection", 1, 1u << 31, 0x180, (0x1234u << 16) | 5, false, 4, "->SMMU_VATOS_SEL:[ VMID:5 ]->"},
        {"Secure VATOS selection", 2, (1u << 31) | (1u << 29), 0x8180, 300, true, 4,
         "->SMMU_S_VATOS_SEL:[ VMID:300 ]->"},
        {"PRI queue base", 1, 1u << 31, 0xC0, (1ull << 62) | 0x1000 | 3, false, 8,
         "->SMMU_PRIQ_BASE:[ WA:1 ADDR_51_5<<5:0x0000000001000 LOG2SIZE:3 ]->"},
        {"Secure bypass attributes", 1, 1u << 31, 0x8044, 0x80008000, true, 4,
         "->SMMU_S_GBPA:[ nscfg_secure Update:0 ABORT:0 instcfg_use_trans privcfg_use_trans v3shcfg_nsh ALLOCCFG:0 "
         "MTCFG:0 memattr_so ]->"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Features f;
        f.revision = c.revision;
        f.s_idr1 = c.s_idr1;
        Rig r(f);
        r.hear("register_write_string");
        r.hear("register_disallowed_write_string");
        r.write(c.offset, c.value, c.secure, c.bytes);
        EXPECT_TRUE(r.lines("register_disallowed_write_string").empty()) << r.joined("register_disallowed_write_string");
        const std::vector<std::string> l = r.lines("register_write_string");
        ASSERT_EQ(l.size(), 1u);
        EXPECT_TRUE(has(l[0], c.line)) << l[0];
    }
    // Reads of the read-only words print their fields too.
    Rig r;
    r.hear("register_read_string");
    r.read(0x40, false);
    r.read(0x800C, true);
    const std::vector<std::string> l = r.lines("register_read_string");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(has(l[0], "->SMMU_STATUSR:[ DORMANT:0 ]->")) << l[0];
    EXPECT_TRUE(has(l[1], "->SMMU_S_IDR3:[ Reserved:0 SAMS:0 Reserved2:0 ]->")) << l[1];
}

// A Secure PAR shows NSIPA on SMMUv3.1 only when it is set, always on SMMUv3.2.
TEST(RegisterPages, SecureParShowsNsipaByRevision) {
    for (unsigned revision : {1u, 2u}) {
        SCOPED_TRACE(revision);
        Rig r(Features{revision, kAtos, 1u << 31, true, {}});
        r.hear("register_read_string");
        EXPECT_EQ(r.read(0x8118, true, 8), 0u);
        const std::vector<std::string> l = r.lines("register_read_string");
        ASSERT_EQ(l.size(), 1u);
        EXPECT_TRUE(has(l[0], "->SMMU_S_GATOS_PAR:[ NS:0 " + std::string(revision == 2 ? "NSIPA:0 " : "") + "FAULT:0 "))
            << l[0];
    }
}

// SMMU_CR2's bits above its three fields belong to no field: they are kept as written and read
// back, while its lines show only PTM, RECINVSID and E2H.
TEST(RegisterPages, SmmuCr2KeepsTheBitsOfNoField) {
    Rig r;
    r.hear("register_write_string");
    r.write(0x2C, 0xA5A5A5A3, false);
    EXPECT_EQ(r.read(0x2C, false), 0xA5A5A5A3u);
    const std::vector<std::string> l = r.lines("register_write_string");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(has(l[0], "->SMMU_CR2:[ PTM:0 RECINVSID:1 E2H:1 ]->results:[ ]")) << l[0];
}

// The mismatch report of a write whose bits did not all stick: the prior and current values in
// the register's width, the written data and its lanes in 64 bits, the fields that differ.
TEST(RegisterPages, MismatchReportOfBitsThatDidNotStick) {
    const struct Case {
        const char* what;
        unsigned revision;
        uint32_t s_idr1;
        uint32_t offset;
        uint64_t value;
        unsigned bytes;
        const char* report;
    } cases[] = {
        // Without broadcast TLB maintenance SMMU_S_CR2.PTM is fixed.
        {"a 32-bit register", 1, 1u << 31, 0x802C, 4, 4,
         "Prior value: 0x00000000:-\n    SMMU_S_CR2:[ PTM:0 RECINVSID:0 ]\n"
         "attempt to write 0x0000000000000004 with mask 0x00000000ffffffff\n"
         "and got 0x00000000 difference is (written value -> current value):-\n    PTM:[1 -> 0]\n"
         "current value:-\n    SMMU_S_CR2:[ PTM:0 RECINVSID:0 ]\n"},
        // Without Secure EL2 the Secure GATOS request's NS bit is fixed at 0.
        {"NS of the Secure GATOS address", 2, 1u << 31, 0x8110, 0x10, 8,
         "attempt to write 0x0000000000000010 with mask 0xffffffffffffffff\nand got 0x0000000000000000 difference is "
         "(written value -> current value):-\n    NS:[1 -> 0]\n"},
        // With Secure EL2 the Secure VATOS stream's SSEC is fixed at 1.
        {"RES1_SSEC of the Secure VATOS stream", 2, (1u << 31) | (1u << 29), 0x30A08, 0, 8,
         "and got 0x0020000000000000 difference is (written value -> current value):-\n    RES1_SSEC:[0 -> 1]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(Features{c.revision, kAtos | kVatos, c.s_idr1, true, {}});
        r.hear("warning_reg_after_doesnt_match_written_value");
        r.write(c.offset, c.value, true, c.bytes);
        const std::string w = r.joined("warning_reg_after_doesnt_match_written_value");
        EXPECT_TRUE(has(w, c.report)) << w;
    }
}

// SMMU_GMPAM keeps its PARTID and PMG within the widths SMMU_MPAMIDR gives: the bits above are
// kept at 0, not refused, and the mismatch report lists each field cut, one space apart.
TEST(RegisterPages, MpamIdentifiersAreCutToTheirWidths) {
    const struct {
        const char* what;
        uint32_t mpamidr, written, kept;
        const char* differences;  // the report's difference line, or null for no report
    } cases[] = {
        {"PARTID_MAX 0xff", 0xFF, 0x1FF, 0xFF, "    SO_PARTID:[0x01ff -> 0x00ff]\n"},
        {"PARTID_MAX 0x105 has nine bits", 0x105, 0x1FF, 0x1FF, nullptr},
        {"PMG_MAX 1", (1u << 16) | 0xFF, 0x30000, 0x10000, "    SO_PMG:[0x03 -> 0x01]\n"},
        {"both", (1u << 16) | 0xFF, 0x301FF, 0x100FF, "    SO_PMG:[0x03 -> 0x01] SO_PARTID:[0x01ff -> 0x00ff]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Features f;
        f.revision = 2;
        const uint32_t v3_2 = (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
        f.extra["SMMU_IDR3"] = std::to_string((1u << 2) | (1u << 4) | v3_2 | (1u << 7));  // with MPAM
        f.extra["SMMU_MPAMIDR"] = std::to_string(c.mpamidr);
        Rig r(f);
        r.hear("warning_reg_after_doesnt_match_written_value");
        r.write(0x138, c.written, false);
        EXPECT_EQ(r.read(0x138, false), c.kept);
        const std::string w = r.joined("warning_reg_after_doesnt_match_written_value");
        if (!c.differences) {
            EXPECT_EQ(w, "");
            continue;
        }
        EXPECT_TRUE(has(w, std::string("difference is (written value -> current value):-\n") + c.differences +
                               "current value:-\n"))
            << w;
    }
}

// An offset that no register claims, and a register the revision does not have, read as zero
// and ignore writes; their line shows "Reserved" and goes where a refused access's line goes.
TEST(RegisterPages, ReservedOffsetsAreTracedLikeRefusedAccesses) {
    const struct Case {
        const char* what;
        uint32_t offset;
        bool is_read;
        bool reserved_heard;
        const char* line;
    } cases[] = {
        {"a read, the disallowed source alone", 0xE00, true, false,
         "->Reserved->results:[ is_non_updating:0x1 read_as_zero:1 reserved:1 ]"},
        {"a read, both sources", 0xE00, true, true, "read: "},
        {"a write, the disallowed source alone", 0x3F0, false, false,
         "->Reserved->results:[ is_non_updating:0x1 write_ignored:1 reserved:1 ]"},
        {"a write, both sources", 0x3F0, false, true, "write: "},
        {"MPAM on SMMUv3.0", 0x138, true, false, "->Reserved->results:[ is_non_updating:0x1 read_as_zero:1 reserved:1 ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Features f;
        if (c.offset == 0x138) f.revision = 0;
        Rig r(f);
        const char* disallowed = c.is_read ? "register_disallowed_read_string" : "register_disallowed_write_string";
        const char* reserved = c.is_read ? "register_read_reserved" : "register_write_reserved";
        r.hear(disallowed);
        if (c.reserved_heard) r.hear(reserved);
        if (c.is_read)
            EXPECT_EQ(r.read(c.offset, false), 0u);
        else
            r.write(c.offset, 0x5, false);
        const std::vector<std::string> d = r.lines(disallowed);
        ASSERT_EQ(d.size(), 1u);
        if (c.reserved_heard) {
            EXPECT_EQ(d[0].rfind(c.line, 0), 0u) << d[0];
            EXPECT_EQ(r.lines(reserved), d);
        } else {
            EXPECT_EQ(d[0].rfind(c.is_read ? "read: " : "write: ", 0), std::string::npos) << d[0];
            EXPECT_TRUE(has(d[0], c.line)) << d[0];
        }
    }
}

// The identification registers at the top of the page answer their 8-bit values and are traced
// under their own names with their whole value; a write changes nothing and is refused as a write
// of a read-only register; without them the offsets are reserved.
TEST(RegisterPages, IdentificationRegistersAnswerTheirBlockUnderTheirNames) {
    Features f;
    f.extra = {{"imp_def_PID0", "167"}, {"imp_def_PID1", "197"}, {"imp_def_PID2", "43"}, {"imp_def_PID3", "16"},
               {"imp_def_PID4", "6"}, {"imp_def_has_PID_CID", "true"}};
    Rig r(f);
    const struct {
        uint32_t offset;
        const char* name;
        uint32_t value;
    } rows[] = {{0xFD0, "PID4", 6},    {0xFD4, "PID5", 0},    {0xFD8, "PID6", 0},    {0xFDC, "PID7", 0},
                {0xFE0, "PID0", 0xA7}, {0xFE4, "PID1", 197},  {0xFE8, "PID2", 43},   {0xFEC, "PID3", 16},
                {0xFF0, "CID0", 0x0D}, {0xFF4, "CID1", 0xF0}, {0xFF8, "CID2", 0x05}, {0xFFC, "CID3", 0xB1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        r.clear();
        r.hear("register_read_string");
        r.hear("register_disallowed_write_string");
        EXPECT_EQ(r.read(row.offset, false), row.value);
        char value[16];
        std::snprintf(value, sizeof value, "0x%08x", row.value);
        const std::string shown = std::string("->") + row.name + ":" + value + "->";
        ASSERT_EQ(r.lines("register_read_string").size(), 1u);
        EXPECT_TRUE(has(r.lines("register_read_string")[0], shown + "results:[ ]")) << r.lines("register_read_string")[0];
        r.write(row.offset, 0xFF, false);
        EXPECT_EQ(r.read(row.offset, true), row.value);
        ASSERT_EQ(r.lines("register_disallowed_write_string").size(), 1u);
        EXPECT_TRUE(has(r.lines("register_disallowed_write_string")[0],
                        shown + "results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ] "
                                "(read/write violation)"))
            << r.lines("register_disallowed_write_string")[0];
    }
    // A wrong size answers zeros and is refused with the register's line.
    r.clear();
    r.hear("register_disallowed_read_string");
    EXPECT_EQ(r.read(0xFF0, false, 8), 0u);
    ASSERT_EQ(r.lines("register_disallowed_read_string").size(), 1u);
    EXPECT_TRUE(has(r.lines("register_disallowed_read_string")[0], "->CID0:0x0000000d->results:[ is_non_updating:0x1 "))
        << r.lines("register_disallowed_read_string")[0];

    f.extra["imp_def_has_PID_CID"] = "false";
    Rig without(f);
    without.hear("register_disallowed_read_string");
    EXPECT_EQ(without.read(0xFF0, false), 0u);
    ASSERT_EQ(without.lines("register_disallowed_read_string").size(), 1u);
    EXPECT_TRUE(has(without.lines("register_disallowed_read_string")[0], "->Reserved->"))
        << without.lines("register_disallowed_read_string")[0];
}
