// The description walk as its visitor hears it: groups and registers by feature, identifiers,
// access kinds, field forms by architecture revision, and the open/close order.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "smmuv3/debug_description.h"
#include "smmuv3/print_flags.h"

using namespace smmuv3;

namespace {

// Writes every call as one line.
struct recorder_t : SMMU::debug_register_visitor_if {
    std::vector<std::string> calls;
    const print_id_if* printer = nullptr;
    // Counts calls with null as well, so one complete walk leaves it at 2.
    int printers_set = 0;
    void set_print_id(const print_id_if* p) override {
        printer = p;
        ++printers_set;
    }
    void begin_group(const std::string& name, const std::string&) override { calls.push_back("group " + name); }
    void end_group() override { calls.push_back("end group"); }
    void begin_register(const std::string& name, const TraceEnumDescription& text, uint32_t id, uint32_t access,
                        uint32_t bytes) override {
        // Produces, for example, "reg SMMU_CR0 0xa0000020 1 4": name, identifier in hexadecimal,
        // access kind, size in bytes. The stream goes back to decimal for the last two, and "
        // values" is appended only if the register's own text carries value names.
        std::ostringstream os;
        os << "reg " << name << " 0x" << std::hex << id << std::dec << " " << access << " " << bytes
           << (text.size() ? " values" : "");
        calls.push_back(os.str());
    }
    void end_register() override { calls.push_back("end reg"); }
    // Views and reopening leave no line, so a test that counts or compares calls does not see
    // them.
    std::string name_register_view(const std::string& v) override { return v; }
    void reopen_register() override {}
    void add_field(const std::string& name, const TraceEnumDescription& text, uint32_t msb, uint32_t lsb) override {
        std::ostringstream os;
        os << "field " << name << " " << msb << ":" << lsb;
        // Keeps the order in which the names were added to the record, so tests can check the
        // order of a value table and not just its contents.
        for (const auto& p : text.values())
            os << " " << p.first << "=" << p.second;
        calls.push_back(os.str());
    }
    // The registers of one group, in order.
    std::vector<std::string> registers_of(const std::string& group) const {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& c : calls) {
            // rfind with position 0 is a prefix test. "end group" does not begin with "group ", so
            // it is not mistaken for a start. The name is cut out between the fourth character and
            // the next blank: "reg SMMU_CR0 0x..." yields eight characters, SMMU_CR0.
            if (c.rfind("group ", 0) == 0) in = c == "group " + group;
            else if (in && c.rfind("reg ", 0) == 0) out.push_back(c.substr(4, c.find(' ', 4) - 4));
        }
        return out;
    }
    std::vector<std::string> groups() const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("group ", 0) == 0) out.push_back(c.substr(6));
        return out;
    }
    // The blank after the name keeps SMMU_CR0 from matching SMMU_CR0ACK. The first match is
    // returned, and an empty string means the register was not announced.
    std::string line_of(const std::string& reg) const {
        for (const std::string& c : calls)
            if (c.rfind("reg " + reg + " ", 0) == 0) return c;
        return "";
    }
    // Collects the fields between the register's line and its end. An unknown register and a
    // register without fields both give an empty list, so a test for emptiness says little unless
    // line_of shows the register was announced.
    std::vector<std::string> fields_of(const std::string& reg) const {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& c : calls) {
            if (c.rfind("reg ", 0) == 0) in = c.rfind("reg " + reg + " ", 0) == 0;
            else if (in && c.rfind("field ", 0) == 0) out.push_back(c.substr(6));
            else if (c == "end reg") in = false;
        }
        return out;
    }
};

// The baseline of these tests: architecture revision 2 in SMMU_AIDR and no optional feature in the
// registers the walk consults. Each case switches on only what it needs.
smmu_ids_t plain() {
    smmu_ids_t f;
    f.SMMU_AIDR = 2;
    f.SMMU_IDR0 = 0;
    f.SMMU_IDR1 = 0;
    f.SMMU_IDR3 = 0;
    f.SMMU_S_IDR1 = 0;
    return f;
}

// These are the bit positions debug_features_t::of reads, written out again so that a change there
// shows up here. Bit 29 appears twice because kSel2 belongs to SMMU_S_IDR1 and kQueues to
// SMMU_IDR1.
constexpr uint32_t kSecure = 1u << 31, kSel2 = 1u << 29;
constexpr uint32_t kPri = 1u << 16, kAtos = 1u << 15, kVatos = 1u << 20;
constexpr uint32_t kMpam = 1u << 7, kReason = 1u << 13;
constexpr uint32_t kQueues = 1u << 29, kTables = 1u << 30;

// Checked for every case without a Secure side, where no SMMU_S_ register may join the group.
const std::vector<std::string> kIdNonSecure = {"SMMU_IDR0", "SMMU_IDR1", "SMMU_IDR2", "SMMU_IDR3",
                                               "SMMU_IDR4", "SMMU_IDR5", "SMMU_IIDR", "SMMU_AIDR"};

// Each case compares the complete list of groups, in order, and the complete register list of one
// group that the feature affects. A register that appears too early, too late or without its
// feature therefore fails the case.
TEST(DescriptionWalk, FeatureCasesDecideGroupsAndRegisters) {
    const struct {
        const char* name;
        // The feature registers that vary between cases; SMMU_IDR1 stays 0 throughout, since the
        // preset bits do not change which registers are shown.
        uint32_t idr0, idr3, s_idr1;
        std::vector<std::string> groups;
        const char* group;               // one group to look into
        std::vector<std::string> regs;   // its registers
    } cases[] = {
        {"no secure side, no PRI, no ATOS", 0, 0, 0,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group"},
         "Non-secure table and queue registers",
         {"SMMU_STRTAB_BASE", "SMMU_STRTAB_BASE_CFG", "SMMU_CMDQ_BASE", "SMMU_CMDQ_CONS", "SMMU_CMDQ_PROD",
          "SMMU_EVENTQ_BASE", "SMMU_EVENTQ_CONS", "SMMU_EVENTQ_PROD", "SMMU_EVENTQ_IRQ_CFG0", "SMMU_EVENTQ_IRQ_CFG1",
          "SMMU_EVENTQ_IRQ_CFG2"}},
        {"PRI adds its six queue registers", kPri, 0, 0,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group"},
         "Non-secure table and queue registers",
         {"SMMU_STRTAB_BASE", "SMMU_STRTAB_BASE_CFG", "SMMU_CMDQ_BASE", "SMMU_CMDQ_CONS", "SMMU_CMDQ_PROD",
          "SMMU_EVENTQ_BASE", "SMMU_EVENTQ_CONS", "SMMU_EVENTQ_PROD", "SMMU_EVENTQ_IRQ_CFG0", "SMMU_EVENTQ_IRQ_CFG1",
          "SMMU_EVENTQ_IRQ_CFG2", "SMMU_PRIQ_BASE", "SMMU_PRIQ_CONS", "SMMU_PRIQ_PROD", "SMMU_PRIQ_IRQ_CFG0",
          "SMMU_PRIQ_IRQ_CFG1", "SMMU_PRIQ_IRQ_CFG2"}},
        {"VATOS without ATOS shows no ATOS group", kVatos, 0, kSecure | kSel2,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Secure control registers", "Secure table and queue registers",
          "Secure GERROR group"},
         "ID registers",
         {"SMMU_IDR0", "SMMU_IDR1", "SMMU_IDR2", "SMMU_IDR3", "SMMU_IDR4", "SMMU_IDR5", "SMMU_IIDR", "SMMU_AIDR",
          "SMMU_S_IDR0", "SMMU_S_IDR1", "SMMU_S_IDR2", "SMMU_S_IDR3", "SMMU_S_IDR4"}},
        {"VATOS without Secure EL2: nine Non-secure, four Secure", kAtos | kVatos, 0, kSecure,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Non-secure ATOS operations", "Secure control registers",
          "Secure table and queue registers", "Secure GERROR group", "Secure ATOS operations"},
         "Secure ATOS operations", {"SMMU_S_GATOS_CTRL", "SMMU_S_GATOS_SID", "SMMU_S_GATOS_ADDR", "SMMU_S_GATOS_PAR"}},
        {"VATOS with Secure EL2", kAtos | kVatos, 0, kSecure | kSel2,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Non-secure ATOS operations", "Secure control registers",
          "Secure table and queue registers", "Secure GERROR group", "Secure ATOS operations"},
         "Secure ATOS operations",
         {"SMMU_S_GATOS_CTRL", "SMMU_S_GATOS_SID", "SMMU_S_GATOS_ADDR", "SMMU_S_GATOS_PAR", "SMMU_S_VATOS_CTRL",
          "SMMU_S_VATOS_SID", "SMMU_S_VATOS_ADDR", "SMMU_S_VATOS_PAR", "SMMU_S_VATOS_SEL"}},
        {"Secure EL2 is ignored without a secure side", kAtos | kVatos, 0, kSel2,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Non-secure ATOS operations"},
         "Non-secure ATOS operations",
         {"SMMU_GATOS_CTRL", "SMMU_GATOS_SID", "SMMU_GATOS_ADDR", "SMMU_GATOS_PAR", "SMMU_VATOS_CTRL",
          "SMMU_VATOS_SID", "SMMU_VATOS_ADDR", "SMMU_VATOS_PAR", "SMMU_VATOS_SEL"}},
        {"MPAM without a secure side", 0, kMpam, 0,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Non-secure MPAM registers"},
         "Non-secure MPAM registers", {"SMMU_MPAMIDR", "SMMU_GMPAM", "SMMU_GBPMPAM"}},
        {"MPAM with a secure side follows the secure groups", 0, kMpam, kSecure,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Secure control registers", "Secure table and queue registers",
          "Secure GERROR group", "Non-secure MPAM registers", "Secure MPAM registers"},
         "Secure MPAM registers", {"SMMU_S_MPAMIDR", "SMMU_S_GMPAM", "SMMU_S_GBPMPAM"}},
        {"the error reason register between GERRORN and GERROR_IRQ_CFG0", 0, kReason, kSecure,
         {"ID registers", "Non-secure control registers", "Non-secure table and queue registers",
          "Non-secure GERROR group", "Secure control registers", "Secure table and queue registers",
          "Secure GERROR group"},
         "Secure GERROR group",
         {"SMMU_S_GERROR", "SMMU_S_GERRORN", "SMMU_S_GERROR_REASON", "SMMU_S_GERROR_IRQ_CFG0",
          "SMMU_S_GERROR_IRQ_CFG1", "SMMU_S_GERROR_IRQ_CFG2"}},
    };
    for (const auto& c : cases) {
        smmu_ids_t f = plain();
        f.SMMU_IDR0 = c.idr0;
        f.SMMU_IDR3 = c.idr3;
        f.SMMU_S_IDR1 = c.s_idr1;
        recorder_t v;
        describe_registers(f, v);
        EXPECT_EQ(v.groups(), c.groups) << c.name;
        EXPECT_EQ(v.registers_of(c.group), c.regs) << c.name;
        // One call hands the description over and one withdraws it with null.
        EXPECT_EQ(v.printers_set, 2) << c.name;
        EXPECT_EQ(v.printer, nullptr) << c.name << ": the printer is withdrawn after the walk";
        // The test is on bit 31 alone, so the case with Secure EL2 but no Secure side is covered
        // too and must show the Non-secure registers only.
        if (!(c.s_idr1 & kSecure)) { EXPECT_EQ(v.registers_of("ID registers"), kIdNonSecure) << c.name; }
    }
}

// All optional features are on, so registers of every group can be looked up in a single walk.
TEST(DescriptionWalk, EachRegisterWithItsDebuggerAccessAndIdentifier) {
    smmu_ids_t f = plain();
    f.SMMU_IDR0 = kAtos | kVatos | kPri;
    f.SMMU_IDR3 = kReason | kMpam;
    f.SMMU_S_IDR1 = kSecure | kSel2;
    // The identifiers can be checked by hand: 0xc0000118 has bit 31 set (Non-secure), 8 in bits
    // 30:27 and offset 0x118, which agrees with the size 8 at the end of its line. 0x20008060 has
    // bit 31 clear, size 4 and offset 0x8060.
    const struct {
        const char* reg;
        const char* line;
    } cases[] = {
        {"SMMU_IDR0", "reg SMMU_IDR0 0xa0000000 0 4"},
        {"SMMU_CR0", "reg SMMU_CR0 0xa0000020 1 4"},
        {"SMMU_CR0ACK", "reg SMMU_CR0ACK 0xa0000024 0 4"},
        // The debugger's own access, the reverse of the bus's for the error and acknowledge
        // registers and the operation results.
        {"SMMU_GERROR", "reg SMMU_GERROR 0xa0000060 1 4"},
        {"SMMU_GERRORN", "reg SMMU_GERRORN 0xa0000064 0 4"},
        {"SMMU_S_GERROR", "reg SMMU_S_GERROR 0x20008060 1 4"},
        {"SMMU_S_GERRORN", "reg SMMU_S_GERRORN 0x20008064 0 4"},
        {"SMMU_IRQ_CTRLACK", "reg SMMU_IRQ_CTRLACK 0xa0000054 1 4"},
        {"SMMU_GATOS_PAR", "reg SMMU_GATOS_PAR 0xc0000118 1 8"},
        {"SMMU_VATOS_PAR", "reg SMMU_VATOS_PAR 0xc0020a18 1 8"},
        {"SMMU_S_GATOS_PAR", "reg SMMU_S_GATOS_PAR 0x40008118 1 8"},
        {"SMMU_S_VATOS_PAR", "reg SMMU_S_VATOS_PAR 0x40040a18 1 8"},
        {"SMMU_EVENTQ_PROD", "reg SMMU_EVENTQ_PROD 0xa00100a8 1 4"},
        {"SMMU_VATOS_SEL", "reg SMMU_VATOS_SEL 0xa0000180 1 4"},
        // The one Secure register a debugger reaches as non-secure.
        {"SMMU_S_INIT", "reg SMMU_S_INIT 0xa000803c 1 4"},
        {"SMMU_S_STRTAB_BASE", "reg SMMU_S_STRTAB_BASE 0x40008080 1 8"},
        {"SMMU_GERROR_REASON", "reg SMMU_GERROR_REASON 0xa0000078 0 4"},
        {"SMMU_STRTAB_BASE", "reg SMMU_STRTAB_BASE 0xc0000080 1 8"},
        {"SMMU_CMDQ_BASE", "reg SMMU_CMDQ_BASE 0xc0000090 1 8"},
    };
    recorder_t v;
    describe_registers(f, v);
    for (const auto& c : cases)
        EXPECT_EQ(v.line_of(c.reg), c.line) << c.reg;
    // The error reason registers are announced without fields. The table above has already shown
    // that SMMU_GERROR_REASON is there, so its empty list is not the result of a missing register.
    EXPECT_TRUE(v.fields_of("SMMU_GERROR_REASON").empty());
    EXPECT_TRUE(v.fields_of("SMMU_S_GERROR_REASON").empty());
}

// Each preset bit must make its own base registers read-only and leave the other kind alone: with
// kTables, SMMU_CMDQ_BASE keeps access 1, and with kQueues, SMMU_STRTAB_BASE and its configuration
// register do.
TEST(DescriptionWalk, PresetBasesAreReadOnlyWithTheirFields) {
    const struct {
        uint32_t idr1;
        const char* reg;
        uint32_t access;
    } cases[] = {
        {kTables, "SMMU_STRTAB_BASE", 0},    {kTables, "SMMU_S_STRTAB_BASE", 0}, {kTables, "SMMU_CMDQ_BASE", 1},
        {kQueues, "SMMU_CMDQ_BASE", 0},      {kQueues, "SMMU_S_CMDQ_BASE", 0},   {kQueues, "SMMU_EVENTQ_BASE", 0},
        {kQueues, "SMMU_S_EVENTQ_BASE", 0},  {kQueues, "SMMU_PRIQ_BASE", 0},     {kQueues, "SMMU_STRTAB_BASE", 1},
        {kQueues, "SMMU_STRTAB_BASE_CFG", 1},
    };
    for (const auto& c : cases) {
        smmu_ids_t f = plain();
        // PRI and the Secure side are switched on so that SMMU_PRIQ_BASE and the Secure bases are
        // announced at all.
        f.SMMU_IDR0 = kPri;
        f.SMMU_IDR1 = c.idr1;
        f.SMMU_S_IDR1 = kSecure;
        recorder_t v;
        describe_registers(f, v);
        const std::string line = v.line_of(c.reg);
        // Stops here for a missing register, as the parsing below would have nothing to read.
        ASSERT_FALSE(line.empty()) << c.reg;
        std::istringstream in(line);
        std::string word, name, id;
        // 9 is no access kind, so a line that ends before its fourth word cannot pass for a match.
        uint32_t access = 9;
        in >> word >> name >> id >> access;
        EXPECT_EQ(access, c.access) << c.reg << " under IDR1 0x" << std::hex << c.idr1;
        // Being preset changes the access to 0, not to 2, so the fields must still follow.
        EXPECT_FALSE(v.fields_of(c.reg).empty()) << c.reg;
    }
}

// Walks the same registers under three values of SMMU_AIDR and compares the fields that differ.
// Revisions 1 and 2 expect equal lists, because flags 2 and 4 both satisfy the mask 6 that version
// 2 fields are tested against.
TEST(DescriptionWalk, RevisionMasksChooseTheAddressForms) {
    // SMMU_AIDR 0 walks as SMMUv3.0 (flags 1), 1 as SMMUv3.1 (2), 2 as SMMUv3.2 (4).
    const struct {
        uint32_t aidr;
        std::vector<std::string> strtab, s_idr2, idr3, s_gatos_addr;
    } cases[] = {
        {0, {"RA 62:62", "ADDR_47_6 47:6"}, {"Reserved 31:0"}, {"PPS 5:5", "HAD 2:2"},
         {"ADDR_63_12 63:12", "TYPE 11:10 0=atostype_reserved 1=atostype_va_ipa 2=atostype_ipa_pa 3=atostype_va_pa",
          "PnU 9:9", "RnW 8:8", "InD 7:7", "HTTUI 6:6"}},
        {1, {"RA 62:62", "ADDR_51_6 51:6"}, {"BA_S_VATOS 9:0"},
         {"BBML 12:11 0=bbml_l0_no_support 1=bbml_l1_use_nT 2=bbml_l2_always_works 3=bbml_l3_reserved", "RIL 10:10",
          "STT 9:9", "FWB 8:8", "MPAM 7:7", "PPS 5:5", "HAD 2:2", "PBHA 3:3", "XNX 4:4"},
         {"ADDR_63_12 63:12", "TYPE 11:10 0=atostype_reserved 1=atostype_va_ipa 2=atostype_ipa_pa 3=atostype_va_pa",
          "PnU 9:9", "RnW 8:8", "InD 7:7", "HTTUI 6:6", "NS 4:4"}},
        {2, {"RA 62:62", "ADDR_51_6 51:6"}, {"BA_S_VATOS 9:0"},
         {"BBML 12:11 0=bbml_l0_no_support 1=bbml_l1_use_nT 2=bbml_l2_always_works 3=bbml_l3_reserved", "RIL 10:10",
          "STT 9:9", "FWB 8:8", "MPAM 7:7", "PPS 5:5", "HAD 2:2", "PBHA 3:3", "XNX 4:4"},
         {"ADDR_63_12 63:12", "TYPE 11:10 0=atostype_reserved 1=atostype_va_ipa 2=atostype_ipa_pa 3=atostype_va_pa",
          "PnU 9:9", "RnW 8:8", "InD 7:7", "HTTUI 6:6", "NS 4:4"}},
    };
    for (const auto& c : cases) {
        smmu_ids_t f = plain();
        f.SMMU_AIDR = c.aidr;
        // Both features are needed for SMMU_S_GATOS_ADDR, whose NS field is missing under revision
        // 0.
        f.SMMU_IDR0 = kAtos;
        f.SMMU_S_IDR1 = kSecure;
        recorder_t v;
        describe_registers(f, v);
        EXPECT_EQ(v.fields_of("SMMU_STRTAB_BASE"), c.strtab) << c.aidr;
        EXPECT_EQ(v.fields_of("SMMU_S_IDR2"), c.s_idr2) << c.aidr;
        EXPECT_EQ(v.fields_of("SMMU_IDR3"), c.idr3) << c.aidr;
        EXPECT_EQ(v.fields_of("SMMU_S_GATOS_ADDR"), c.s_gatos_addr) << c.aidr;
        // One field of SMMU_IDR5 is not shown for revision 0.
        EXPECT_EQ(v.fields_of("SMMU_IDR5").size(), c.aidr == 0 ? 5u : 6u) << c.aidr;
    }
    // Flags 0 (every revision) show both forms, the SMMUv3.0 one first.
    smmu_ids_t f = plain();
    f.SMMU_S_IDR1 = kSecure;
    recorder_t v;
    {
        // The description is built directly, without the scope that describe_registers would set
        // up, so the walk runs under the thread's own print flags. The SMMU_AIDR value in f plays
        // no part, since debug_features_t::of does not read it.
        v3_debug_description_t d(v, debug_features_t::of(f));
        d.describe_registers();
        d.close();
    }
    // With no revision chosen, fields that cover the same bits in different revisions appear next
    // to each other.
    EXPECT_EQ(v.fields_of("SMMU_STRTAB_BASE"), (std::vector<std::string>{"RA 62:62", "ADDR_47_6 47:6", "ADDR_51_6 51:6"}));
    EXPECT_EQ(v.fields_of("SMMU_S_IDR2"), (std::vector<std::string>{"Reserved 31:0", "BA_S_VATOS 9:0"}));
}

// Checks the lists of value names and the order of fields, which follows the tables and not the
// bit positions.
TEST(DescriptionWalk, ValueNamesAndFieldOrder) {
    smmu_ids_t f = plain();
    f.SMMU_S_IDR1 = kSecure;
    recorder_t v;
    describe_registers(f, v);
    EXPECT_EQ(v.fields_of("SMMU_S_IDR0"),
              (std::vector<std::string>{"STALL_MODEL 25:24 0=stallmodel_stall_and_terminate 1=stallmodel_terminate_only "
                                        "2=stallmodel_stall_only 3=stallmodel_reserved",
                                        "MSI 13:13"}));
    const auto gbpa = v.fields_of("SMMU_S_GBPA");
    // The Secure register has one field more than its Non-secure counterpart, and that field,
    // NSCFG, comes first.
    ASSERT_EQ(gbpa.size(), 9u);
    EXPECT_EQ(gbpa[0].substr(0, 12), "NSCFG 15:14 ");
    EXPECT_EQ(v.fields_of("SMMU_GBPA").size(), 8u);
    const std::string memattr = v.fields_of("SMMU_GBPA").back();
    // The blank in front keeps a value such as 12 from matching "2=", and the one behind keeps a
    // longer name from matching. As describe_field keeps the first name given to a value, no name
    // with reserved_2 may appear in the list.
    EXPECT_NE(memattr.find(" 2=memattr_v8_nGRE "), std::string::npos) << memattr;
    EXPECT_EQ(memattr.find("reserved_2"), std::string::npos) << memattr;
    const auto idr0 = v.fields_of("SMMU_IDR0");
    ASSERT_EQ(idr0.size(), 23u);
    // Indexes the twentieth field, so this fails if a field is added or removed ahead of it.
    EXPECT_EQ(idr0[19], "VMID16 18:18") << "described between COHACC and TTF";
    EXPECT_EQ(v.fields_of("SMMU_IDR5").back(),
              "OAS 2:0 0=oas_32bits 1=oas_36bits 2=oas_40bits 3=oas_42bits 4=oas_44bits 5=oas_48bits 6=oas_52bits");
    EXPECT_EQ(v.fields_of("SMMU_GERROR").size(), 8u);
    EXPECT_EQ(v.fields_of("SMMU_S_GERROR").size(), 6u);
    EXPECT_EQ(v.fields_of("SMMU_CR0"), (std::vector<std::string>{"VMW 8:6", "ATSCHK 4:4", "CMDQEN 3:3",
                                                                 "EVENTQEN 2:2", "PRIQEN 1:1", "SMMUEN 0:0"}));
    // The fault codes come in their table's order, the three model codes at the top first.
    recorder_t atos;
    // The Secure side is still on from above, so both the Non-secure and the Secure result
    // register are announced in this second walk.
    f.SMMU_IDR0 = kAtos;
    describe_registers(f, atos);
    for (const char* par : {"SMMU_GATOS_PAR", "SMMU_S_GATOS_PAR"}) {
        std::string faultcode;
        for (const std::string& field : atos.fields_of(par))
            if (field.rfind("FAULTCODE ", 0) == 0) faultcode = field;
        // 114 is the length of the expected text, so the comparison covers the bit range and the
        // first four value names and ignores the rest of the list.
        EXPECT_EQ(faultcode.substr(0, 114),
                  "FAULTCODE 11:4 255=atosfault_INV_REQ 254=atosfault_INV_STAGE 253=atosfault_INTERNAL_ERR "
                  "2=atosfault_C_BAD_STREAMID")
            << par;
        // The text after the last blank is the last name in the list.
        EXPECT_EQ(faultcode.substr(faultcode.rfind(' ') + 1), "37=atosfault_F_VMS_FETCH") << par;
    }
}

// Follows the whole call sequence with two counters that may only be 0 or 1 when something starts:
// registers do not nest, groups do not nest, and a group starts with no register open.
TEST(DescriptionWalk, OpensAndClosesInOrder) {
    recorder_t v;
    describe_registers(plain(), v);
    // Without this check the access to the last two calls could run outside the vector.
    ASSERT_GE(v.calls.size(), 4u);
    EXPECT_EQ(v.calls[0], "group ID registers") << "the first group closes nothing";
    EXPECT_EQ(v.calls.back(), "end group");
    // The last register ends before its group does, in the order close() sends them.
    EXPECT_EQ(v.calls[v.calls.size() - 2], "end reg");
    int open_regs = 0, open_groups = 0;
    for (const std::string& c : v.calls) {
        if (c.rfind("group ", 0) == 0) {
            EXPECT_EQ(open_regs, 0) << "a group opens only after its predecessor's register closed";
            EXPECT_EQ(open_groups, 0);
            ++open_groups;
        } else if (c == "end group") {
            --open_groups;
        } else if (c.rfind("reg ", 0) == 0) {
            EXPECT_EQ(open_regs, 0) << c;
            ++open_regs;
        } else if (c == "end reg") {
            --open_regs;
        }
    }
    // Both counters back at 0 mean that every start got exactly one end by the time the walk
    // returned.
    EXPECT_EQ(open_regs, 0);
    EXPECT_EQ(open_groups, 0);
}

// A group opened under any of its names closes the open register and group first, then opens;
// its base goes into the identifiers of the group's registers.
TEST(DescriptionWalk, EachGroupOpenerClosesWhatIsOpenFirst) {
    using opener_t = void (SMMU::debug_description_t::*)(const std::string&, const std::string&, uint32_t);
    // Taken as member pointers so that the same sequence runs through each name; all of them must
    // produce identical calls.
    for (const opener_t open : {&SMMU::debug_description_t::open_register_group,
                                &SMMU::debug_description_t::begin_register, &SMMU::debug_description_t::begin_group}) {
        recorder_t v;
        v3_debug_description_t d(v, debug_features_t{});
        (d.*open)("first", "", 0);
        d.open_register("R", "", 0xa000002c, 1, 4);
        (d.*open)("second", "", 0x100);
        // Base 0x100 is OR'ed into the identifier, so the visitor hears 0xa0000120. The register R
        // in the first group, whose base is 0, keeps its identifier.
        d.open_register("S", "", 0xa0000020, 1, 4);
        d.close();
        EXPECT_EQ(v.calls, (std::vector<std::string>{"group first", "reg R 0xa000002c 1 4", "end reg", "end group",
                                                     "group second", "reg S 0xa0000120 1 4", "end reg", "end group"}));
        // close() does not reset the base, and both names of the union show the same value.
        EXPECT_EQ(d.group_base_id, 0x100u);
        EXPECT_EQ(d.group_base, 0x100u);
        // A base set under the walk's name is the one the next register takes.
        d.group_base = 0x200;
        // No group is open any more, yet the register is announced: open_register does not ask for
        // a group and uses whatever base is set. Here 0xa0000024 with 0x200 gives 0xa0000224.
        d.open_register("T", "", 0xa0000024, 1, 4);
        EXPECT_EQ(v.calls.back(), "reg T 0xa0000224 1 4");
    }
}

// A description that leaves one register out: the visitor never hears of it, yet the next
// register start still sends a close for it.
struct skipping_t : v3_debug_description_t {
    using v3_debug_description_t::v3_debug_description_t;
    // Reached through the default intercept_register, which passes the question on to this hook.
    bool skip_register(const std::string& name, const std::string&) override { return name == "SMMU_CR1"; }
    bool skip_field(const std::string& name, const std::string&) override { return name == "NSCFG"; }
};

// The same through the walk's own hooks, with a register renamed.
struct intercepting_t : v3_debug_description_t {
    using v3_debug_description_t::v3_debug_description_t;
    bool intercept_register(const std::string& name, const std::string&) override { return name == "SMMU_CR1"; }
    bool intercept_field(const std::string& name, const std::string&) override { return name == "NSCFG"; }
    // Changes only the name the visitor hears. The hooks that decide whether to leave a register
    // out are asked with the table's name, SMMU_CR2.
    std::string map_register_name(const std::string& name) override {
        return name == "SMMU_CR2" ? "CR2" : name;
    }
};

// Runs one description that overrides the skip hooks and one that overrides the intercept hooks,
// and expects the same calls from both apart from the renamed register.
TEST(DescriptionWalk, InterceptedRegistersAndFieldsAreLeftOut) {
    smmu_ids_t f = plain();
    f.SMMU_S_IDR1 = kSecure;
    {
        recorder_t skipped, intercepted;
        skipping_t by_skip(skipped, debug_features_t::of(f));
        by_skip.describe_registers();
        by_skip.close();
        intercepting_t by_intercept(intercepted, debug_features_t::of(f));
        by_intercept.describe_registers();
        by_intercept.close();
        // After renaming, the old name must be gone and the new one present; otherwise the
        // comparison below would prove nothing about the mapping.
        EXPECT_EQ(intercepted.line_of("SMMU_CR2"), "");
        ASSERT_NE(intercepted.line_of("CR2"), "");
        // Applies the renaming to the other recording by hand. "reg SMMU_CR2 " has 13 characters,
        // so substr(13) keeps the identifier, access and size.
        std::vector<std::string> renamed = skipped.calls;
        for (std::string& c : renamed)
            if (c.rfind("reg SMMU_CR2 ", 0) == 0) c = "reg CR2 " + c.substr(13);
        EXPECT_EQ(intercepted.calls, renamed) << "either hook leaves the same registers and fields out";
    }
    recorder_t v;
    skipping_t d(v, debug_features_t::of(f));
    d.describe_registers();
    d.close();
    EXPECT_EQ(v.line_of("SMMU_CR1"), "");
    // Eight instead of the nine fields ValueNamesAndFieldOrder expects, since NSCFG is left out.
    EXPECT_EQ(v.fields_of("SMMU_S_GBPA").size(), 8u);
    // SMMU_CR0ACK's close, then the taken SMMU_CR1's, then SMMU_CR2 starts.
    const auto cr2 = std::find(v.calls.begin(), v.calls.end(), v.line_of("SMMU_CR2"));
    // Guards the three steps backwards from the iterator.
    ASSERT_GE(cr2 - v.calls.begin(), 3);
    EXPECT_EQ(*(cr2 - 1), "end reg");
    EXPECT_EQ(*(cr2 - 2), "end reg");
    // Before the two ends comes a field of the register ahead of SMMU_CR1, which shows that the
    // fields of the taken register were not handed over.
    EXPECT_EQ((cr2 - 3)->rfind("field ", 0), 0u) << *(cr2 - 3);
    // Two ends in a row occur only where a taken register was closed without ever having been
    // announced. One register is taken, so one such pair is expected in the whole walk.
    std::size_t doubled = 0;
    for (std::size_t i = 1; i < v.calls.size(); ++i)
        doubled += v.calls[i] == "end reg" && v.calls[i - 1] == "end reg";
    EXPECT_EQ(doubled, 1u) << "only the taken register adds a close";
}

// Marks what the walk state holds when each register is taken, and counts the unused hook.
struct marking_t : skipping_t {
    using skipping_t::skipping_t;
    bool skip_register(const std::string& name, const std::string& text) override {
        // Written down before the decision is made. If the previous register's mark were still set
        // at this point, the entry would carry the suffix.
        seen.push_back(name + (register_intercepted ? " after a taken one" : ""));
        return skipping_t::skip_register(name, text);
    }
    bool skip_name(const std::string&) override {
        // Returns true and counts the call, so a walk that did consult this hook would be noticed
        // by the counter.
        ++spare_calls;
        return true;
    }
    bool spare_hook() override {
        ++spare_calls;
        return true;
    }
    std::vector<std::string> seen;
    int spare_calls = 0;
};

// Checks the public walk state at three points: while registers are being judged, after the walk
// and after close().
TEST(DescriptionWalk, TakenRegisterIsMarkedUntilItCloses) {
    smmu_ids_t f = plain();
    f.SMMU_S_IDR1 = kSecure;
    f.SMMU_IDR0 = kAtos;
    recorder_t v;
    marking_t d(v, debug_features_t::of(f));
    EXPECT_TRUE(d.secure_implemented);
    EXPECT_TRUE(d.atos_supported);
    EXPECT_FALSE(d.vatos_supported);
    EXPECT_FALSE(d.mpam_supported);
    // The qualified calls run the base class defaults and bypass the overrides, so they do not add
    // to spare_calls.
    EXPECT_FALSE(d.SMMU::debug_description_t::skip_name("SMMU_CR0"));
    EXPECT_FALSE(d.SMMU::debug_description_t::spare_hook());
    d.describe_registers();
    // SMMU_CR2 starts while the taken SMMU_CR1 is still open; the close clears the mark.
    const auto cr1 = std::find(d.seen.begin(), d.seen.end(), "SMMU_CR1");
    // Needed before the iterator is used; the next line makes sure that an entry follows it.
    ASSERT_NE(cr1, d.seen.end());
    ASSERT_NE(cr1 + 1, d.seen.end());
    EXPECT_EQ(*(cr1 + 1), "SMMU_CR2");
    // open_register closes the previous register before it asks the hook, so not one entry may
    // show the mark, not even SMMU_CR2 right after the taken SMMU_CR1.
    EXPECT_EQ(std::count_if(d.seen.begin(), d.seen.end(),
                            [](const std::string& s) { return s.find(" after ") != std::string::npos; }),
              0);
    EXPECT_FALSE(d.register_intercepted);
    // describe_registers leaves the last register and group open on purpose of its contract; the
    // mark is off because the last register was not a taken one.
    EXPECT_TRUE(d.register_open);
    EXPECT_TRUE(d.group_open);
    EXPECT_EQ(d.group_base_id, 0u);
    d.close();
    EXPECT_FALSE(d.register_open);
    EXPECT_FALSE(d.group_open);
    EXPECT_EQ(d.spare_calls, 0) << "no walk consults the spare hooks";

    // Every register taken: the last one stays open and marked until the walk is closed.
    struct taking_all_t : v3_debug_description_t {
        using v3_debug_description_t::v3_debug_description_t;
        // Leaves out every register while the groups are still announced, so register_open and the
        // visitor's view differ as much as they can.
        bool skip_register(const std::string&, const std::string&) override { return true; }
    };
    recorder_t none;
    taking_all_t all(none, debug_features_t::of(f));
    all.describe_registers();
    // With the walk over and no later start to close it, the last taken register keeps both its
    // flags until close().
    EXPECT_TRUE(all.register_intercepted);
    EXPECT_TRUE(all.register_open);
    EXPECT_EQ(none.line_of("SMMU_CR0"), "");
    all.close();
    EXPECT_FALSE(all.register_intercepted);
    EXPECT_FALSE(all.register_open);
}

// The hooks under their other names answer as the hooks do, overridden or not; the visitor takes
// the description under either name.
TEST(DescriptionWalk, HooksAnswerUnderTheirOtherNames) {
    struct mapping_t : v3_debug_description_t {
        using v3_debug_description_t::v3_debug_description_t;
        // Adding the size makes both arguments visible in the result: 0x20008000 with 4 bytes
        // becomes 0x20008004.
        uint32_t map_register_id(uint32_t identifier, uint32_t bytes) override { return identifier + bytes; }
        bool skip_name(const std::string& name) override { return name == "SMMU_CR0"; }
    };
    recorder_t v;
    // Uses the defaults, so register_id returns the identifier unchanged and no name is skipped.
    v3_debug_description_t plain_d(v, debug_features_t{});
    mapping_t mapped(v, debug_features_t{});
    EXPECT_EQ(plain_d.register_id(0x20008000, 4), 0x20008000u);
    EXPECT_FALSE(plain_d.skip_register_named("SMMU_CR0"));
    EXPECT_EQ(mapped.register_id(0x20008000, 4), 0x20008004u);
    EXPECT_TRUE(mapped.skip_register_named("SMMU_CR0"));
    EXPECT_FALSE(mapped.skip_register_named("SMMU_CR1"));
    v.set_description(&mapped);
    EXPECT_EQ(v.printer, &mapped);
    v.set_description(nullptr);
    EXPECT_EQ(v.printer, nullptr);
    // Building a description does not hand it to the visitor, so only the two explicit calls are
    // counted.
    EXPECT_EQ(v.printers_set, 2);
}

TEST(DescriptionWalk, PrintsIdentifiers) {
    recorder_t v;
    v3_debug_description_t d(v, debug_features_t{});
    // Covers both security states, both sizes and offsets that need padding or fill all five
    // digits: 0x40040a18 has bit 31 clear, size 8 and offset 0x40a18.
    const struct {
        uint32_t id;
        const char* text;
    } cases[] = {{0xa000001c, "ns 4B 0x0001c"}, {0x20008000, "   4B 0x08000"}, {0xc0000080, "ns 8B 0x00080"},
                 {0xa00100cc, "ns 4B 0x100cc"}, {0x40040a18, "   8B 0x40a18"}};
    for (const auto& c : cases) {
        std::ostringstream os;
        // Upper-case digits and a '*' fill would both change the text if the caller's settings
        // reached it.
        os << std::uppercase << std::setfill('*');
        // The 17 printed afterwards shows that the caller's number format came back.
        d.print_id(os, c.id) << 17;
        EXPECT_EQ(os.str(), std::string(c.text) + "17") << std::hex << c.id;
        // A caller's base prefix, left adjustment and pending width neither reach the text nor go.
        std::ostringstream odd;
        // The pending width of 4 must survive the call. The following 17 is then written as 0x11,
        // exactly four characters, so no '*' is added.
        odd << std::showbase << std::left << std::hex << std::setfill('*') << std::setw(4);
        d.print_id(odd, c.id) << 17;
        EXPECT_EQ(odd.str(), std::string(c.text) + "0x11") << std::hex << c.id;
    }
}

} // namespace

// Each register's own describer announces it, with the access kind it is given, and its fields
// as the walk does; the walk reaches every register through them.
TEST(DescriptionWalk, EachRegistersDescriberAnnouncesItAsTheWalkDoes) {
    // Nearly every optional group is switched on so that the loop below compares as many registers
    // as possible.
    smmu_ids_t f = plain();
    f.SMMU_IDR0 = kAtos | kVatos | kPri;
    f.SMMU_IDR3 = kReason | kMpam;
    f.SMMU_S_IDR1 = kSecure | kSel2;
    recorder_t walk;
    describe_registers(f, walk);
    using describer_t = void (v3_debug_description_t::*)(uint32_t);
    const struct {
        const char* name;
        describer_t describe;
    } registers[] = {
#define VP_DESCRIBER_CASE(R) {#R, &v3_debug_description_t::describe_##R},
        VP_SMMU_V3_REGISTERS(VP_DESCRIBER_CASE)
#undef VP_DESCRIBER_CASE
    };
    // The scope inside describe_registers ended when it returned. Without this one the describers
    // would run under the thread's own flags and could show fields of other revisions than the
    // recorded walk.
    print_flags_scope_t scope(print_flags_of_aidr(f.SMMU_AIDR));
    std::size_t described = 0;
    for (const auto& r : registers) {
        const std::string line = walk.line_of(r.name);
        // Registers that the walk did not announce are passed over, so the count below is what
        // proves the loop did any work.
        if (line.empty()) continue;  // not a debugger's register under these features
        ++described;
        // The line ends in a blank, the access digit, a blank and the size digit. Searching
        // backwards from the access digit finds the blank in front of it; for "... 1 4" the result
        // is 1. This relies on a one-digit size and on no " values" at the end.
        const uint32_t access = uint32_t(line[line.rfind(' ', line.size() - 3) + 1] - '0');
        recorder_t one;
        v3_debug_description_t d(one, debug_features_t::of(f));
        (d.*r.describe)(access);
        // The describer is called without a group and without close(), so only the register's line
        // and its fields are expected, with no ends.
        std::vector<std::string> expected = {line};
        for (const std::string& field : walk.fields_of(r.name))
            expected.push_back("field " + field);
        EXPECT_EQ(one.calls, expected) << r.name;
        // Kind 2 announces the register and leaves its fields out.
        recorder_t bare;
        v3_debug_description_t d2(bare, debug_features_t::of(f));
        (d2.*r.describe)(2);
        ASSERT_EQ(bare.calls.size(), 1u) << r.name;
        // Both lines are cut in front of the access kind, leaving name and identifier to compare,
        // since the kind differs by intent.
        EXPECT_EQ(bare.calls[0].substr(0, bare.calls[0].rfind(' ', bare.calls[0].size() - 3)),
                  line.substr(0, line.rfind(' ', line.size() - 3)))
            << r.name;
    }
    // Fails if names stop matching and the loop skips most registers without comparing them.
    EXPECT_GT(described, 80u);
    recorder_t cr0;
    v3_debug_description_t d(cr0, debug_features_t::of(f));
    // Called on its own, the field describer sends fields although no register is open; it takes
    // the mask it is given and does not look at the thread's flags.
    v3_debug_description_t::describe_SMMU_CR0_fields(d, uint32_t(current_print_flags()));
    EXPECT_EQ(cr0.calls, std::vector<std::string>({"field VMW 8:6", "field ATSCHK 4:4", "field CMDQEN 3:3",
                                                   "field EVENTQEN 2:2", "field PRIQEN 1:1", "field SMMUEN 0:0"}));
    // The field mask chooses the fields by revision: SMMU_S_IDR2 shows its SMMUv3.0 field under 1,
    // its SMMUv3.1 field under 2.
    const struct {
        uint32_t mask;
        std::vector<std::string> calls;
    } masks[] = {{1, {"field Reserved 31:0"}}, {2, {"field BA_S_VATOS 9:0"}}};
    // A new recorder for each mask keeps the fields of one from appearing in the other's list.
    for (const auto& m : masks) {
        recorder_t fields;
        v3_debug_description_t by_mask(fields, debug_features_t::of(f));
        v3_debug_description_t::describe_SMMU_S_IDR2_fields(by_mask, m.mask);
        EXPECT_EQ(fields.calls, m.calls) << m.mask;
    }
}

namespace {

// SMMU_IDR2's BA_VATOS and the ImpDef field of SMMU_IDR4 and SMMU_S_IDR4 have describers of their
// own, which the walk runs inside the register it opened.
TEST(DescriptionWalk, TheIdentificationFieldDescribersHandOverTheirField) {
    smmu_ids_t f = plain();
    // The Secure side is what brings SMMU_S_IDR4 into the walk.
    f.SMMU_IDR0 = kAtos | kVatos;
    f.SMMU_S_IDR1 = kSecure | kSel2;
    recorder_t walk;
    describe_registers(f, walk);
    EXPECT_EQ(walk.fields_of("SMMU_IDR2"), std::vector<std::string>({"BA_VATOS 9:0"}));
    EXPECT_EQ(walk.fields_of("SMMU_IDR4"), std::vector<std::string>({"ImpDef 31:0"}));
    EXPECT_EQ(walk.fields_of("SMMU_S_IDR4"), std::vector<std::string>({"ImpDef 31:0"}));
    // An empty row is enough, as the two describers use fixed names and bit ranges and read
    // neither the row nor the value.
    const debug_field_row_t none{};
    const struct {
        // Plain function pointers suffice because these describers are static members.
        void (*describe)(SMMU::debug_description_t&, uint64_t, const debug_field_row_t&);
        // BA_VATOS is tried with 0x3FF and with 0 to show that the value does not change what is
        // handed over.
        uint64_t value;
        const char* call;
    } rows[] = {
        {&v3_debug_description_t::describe_BA_VATOS_field, 0x3FF, "field BA_VATOS 9:0"},
        {&v3_debug_description_t::describe_BA_VATOS_field, 0, "field BA_VATOS 9:0"},
        {&v3_debug_description_t::describe_ImpDef_field, 0xFFFFFFFFu, "field ImpDef 31:0"},
    };
    for (const auto& r : rows) {
        recorder_t one;
        v3_debug_description_t d(one, debug_features_t::of(f));
        r.describe(d, r.value, none);
        // Exactly one call is expected: the describer adds its field without opening or closing a
        // register.
        EXPECT_EQ(one.calls, std::vector<std::string>({r.call}));
    }
}

} // namespace
