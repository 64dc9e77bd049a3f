// The registers as a debugger sees them: the description walk of version 7 and 8 register files
// listed call by call against reviewed golden texts, the walk's filters and identifiers, and the
// register view on a real debug interface, whose reads and writes reach the register file as
// debug accesses by identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "golden_text.h"
#include "mfw/huve_base.h"
#include "register_file_fixture.h"
#include "smmu/huve_register_interface.h"
#include "smmuv2/debug_description.h"

using namespace smmuv2_test;

namespace {

// SES S1TS S2TS NTS SMS, CTTW BTM, NUMSIDB 15, two stream-mapping groups; NUMPAGENDXB 3,
// NUMS2CB 1, SSDTP with three index bits, four banks, the real banks behind their pages; stalls.
product_choice_t product(uint32_t kind) {
    // The cases below clear or change single digits of these two words. In idr0 bit 31 is SES, 30
    // S1TS, 29 S2TS, 28 NTS and 27 SMS, so 0xE800FE02 is the same model without NTS. In idr1 the
    // low byte counts the banks (4), bits 11:8 give the SSD index bits (3), bit 12 is SSDTP and
    // bits 23:16 are NUMS2CB.
    product_choice_t c;
    c.kind = kind;
    c.idr0 = 0xF800FE02;
    c.idr1 = 0x30011304;
    c.stalling = true;
    c.banks = true;
    return c;
}

// Keeps each entry of the listing on one line. A description with a line break would otherwise
// spill over, and field_names() and the in-order search, which both work on line starts, would
// take the spilled text for entries of their own.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Writes every visitor call as a line and notes each breach of the call order.
struct listing_visitor_t : SMMU::debug_register_visitor_if {
    // The listing grows over the visitor's whole life and is not cleared between walks, so the
    // tests take a fresh visitor for each listing they compare.
    std::ostringstream out;
    // Breaches are collected instead of asserted on the spot, because one test expects a breach
    // and compares this list with it.
    std::vector<std::string> breaches;
    // Borrowed from the description that is walking. It is set between the two set_print_id()
    // calls of a walk and null outside them.
    const print_id_if* printer = nullptr;
    // The open state the calls are checked against: a register may be open only inside a group,
    // and fields and layouts only inside a register.
    bool group = false, reg = false;

    void breach(const std::string& what) { breaches.push_back(what); }
    void set_print_id(const print_id_if* p) override {
        // Null and non-null have to alternate, starting with non-null. Equal nullness of the new
        // and the held pointer means the printer was installed twice, or taken away when none was
        // held.
        if ((p != nullptr) == (printer != nullptr)) breach("set_print_id twice");
        printer = p;
    }
    void begin_group(const std::string& name, const std::string& text) override {
        // The printer must be there before the first group, since begin_register() prints its
        // identifier through it. A breach is only noted: the state still moves on, so one mistake
        // does not stop the listing.
        if (group || reg || !printer) breach("begin_group " + name);
        group = true;
        out << "group " << name << " | " << escaped(text) << "\n";
    }
    void end_group() override {
        // A register has to be ended before its group. The end calls write nothing to the listing,
        // which described() relies on when it closes the description before cutting out its text.
        if (!group || reg) breach("end_group");
        group = false;
    }
    // The access number is listed as it comes: 0 read-only, 1 read-write, 2 write-only. A register
    // begun while another is still open is a breach, so a walk has to end each one before the
    // next.
    void begin_register(const std::string& name, const ::TraceEnumDescription& text, uint32_t identifier,
                        uint32_t access, uint32_t bytes) override {
        if (!group || reg) breach("begin_register " + name);
        reg = true;
        out << "  [";
        // The printer is used without a null check, so set_print_id() has to have come first. It
        // must also leave the stream's format as it was, or the byte count after it would come out
        // in hexadecimal.
        printer->print_id(out, identifier);
        out << "] " << name << " access:" << access << " bytes:" << bytes << " | " << escaped(text.description())
            << "\n";
    }
    void end_register() override {
        if (!reg) breach("end_register");
        reg = false;
    }
    // The line is indented by four spaces, between a register's two and a field's six, and that
    // depth is how the helpers below tell the three apart. The name is handed back unchanged, so
    // no renaming by the visitor can hide what the walk asked for.
    std::string name_register_view(const std::string& view) override {
        if (!reg) breach("name_register_view " + view);
        out << "    layout " << view << "\n";
        return view;
    }
    // Leaves no line in the listing, only a possible breach. Golden texts therefore do not show
    // where a register was reopened.
    void reopen_register() override {
        if (!reg) breach("reopen_register");
    }
    // One line for each field: name, most and least significant bit, text, then the named values
    // in braces. Six leading spaces mark it as a field. A value whose name is null is listed with
    // an empty name.
    void add_field(const std::string& name, const ::TraceEnumDescription& text, uint32_t msb,
                   uint32_t lsb) override {
        if (!reg) breach("add_field " + name);
        out << "      " << name << " " << msb << ":" << lsb << " | " << escaped(text.description());
        for (const auto& v : text.values())
            out << " {" << v.first << " " << (v.second ? v.second : "") << "}";
        out << "\n";
    }
};

// Returns everything the visitor holds, not just what this walk added.
std::string walk(const SMMU::register_file_t& file, listing_visitor_t& v) {
    file.describe_registers(v);
    return v.out.str();
}

TEST(SMMUv2DebugWalk, ListingOfEachVersionMatchesItsGolden) {
    // Both versions are built from the same ID words, so the two golden texts differ only by what
    // the version itself decides.
    for (uint32_t kind : {7u, 8u}) {
        rig_t r(product(kind));
        listing_visitor_t v;
        const std::string text = walk(*r.file, v);
        // The message is evaluated only when the expectation fails, that is when the list has an
        // entry, so front() is not reached on an empty list.
        EXPECT_TRUE(v.breaches.empty()) << v.breaches.front();
        EXPECT_EQ(v.printer, nullptr) << "the printer is handed back";
        // Yields debug_walk_kind7.txt and debug_walk_kind8.txt under the golden directory. A
        // wanted change in a description has to be carried into both where it shows on both
        // versions.
        expect_golden_text(text, std::string(VP_SMMUV2_GOLDEN) + "/debug_walk_kind" + std::to_string(kind) + ".txt");
    }
}

// Registers, layouts and groups each model shows or leaves out, from the listing's lines.
TEST(SMMUv2DebugWalk, WhatEachModelShows) {
    // Each case builds one model and looks for one piece of text in its whole listing. Cases come
    // in pairs where possible, one that shows the line and one with a single property changed that
    // does not.
    struct case_t {
        const char* what;
        // For the SSD table, fifteen index bits make 32768 one-bit entries, or 1024 registers of
        // 32 bits, the last at 1023 * 4 = 0xffc. Three index bits make 8 entries, which fit in one
        // register.
        uint32_t kind, idr0, idr1;
        bool stalling;
        // Searched as a plain substring, so the text must be narrow enough. The blank after
        // "SMMU_SSDR1 " keeps it from matching SMMU_SSDR1023, and the bracket in "] SMMU_SMR0"
        // ties the match to the start of a register name.
        const char* line;
        // False means the text must occur nowhere in the listing, under no group and no register.
        bool shown;
    } cases[] = {
        {"the v2 identifier: NS view, 4 bytes", 8, 0xF800FE02, 0x30011304, true, "[ns gr0  W 0x020] SMMU_IDR0 access:0", true},
        {"the secure view prefixes its text", 8, 0xF800FE02, 0x30011304, true, "[   gr0  W 0x020] SMMU_IDR0 access:0 bytes:4 | Secure view: ID Register 0", true},
        {"8 bytes set bit 24", 8, 0xF800FE02, 0x30011304, true, "[   cb3  D 0x020] SMMU_CB3_TTBR0 access:1 bytes:8", true},
        {"global register space 1 of bank 3", 8, 0xF800FE02, 0x30011304, true, "[   gr1  W 0x00c] SMMU_CBAR3 access:1", true},
        {"SMMU_CBA2Rn on version 8", 8, 0xF800FE02, 0x30011304, true, "[   gr1  W 0x80c] SMMU_CBA2R3", true},
        {"no SMMU_CBA2Rn on version 7", 7, 0xF800FE02, 0x30011304, true, "SMMU_CBA2R3", false},
        {"no v8l layout on version 7", 7, 0xF800FE02, 0x30011304, true, "layout v8l", false},
        {"no \"All\" field on version 7", 7, 0xF800FE02, 0x30011304, true, "      All 31:0", false},
        {"no field marked for version 8 on version 7", 7, 0xF800FE02, 0x30011304, true, "EXIDENABLE", false},
        {"version 7 names the control register TTBCR", 7, 0xF800FE02, 0x30011304, true, "SMMU_CB0_TTBCR access", true},
        {"version 8 names it TCR", 8, 0xF800FE02, 0x30011304, true, "SMMU_CB0_TCR access", true},
        {"RESUME with stalls", 8, 0xF800FE02, 0x30011304, true, "SMMU_CB0_RESUME access:2", true},
        {"no RESUME without", 8, 0xF800FE02, 0x30011304, false, "RESUME", false},
        {"nested layout with NTS", 8, 0xF800FE02, 0x30011304, true, "layout st1_st2nested", true},
        {"no nested layout without", 8, 0xE800FE02, 0x30011304, true, "layout st1_st2nested", false},
        {"no secure view without SES", 8, 0x7800FE02, 0x30011304, true, "Secure Global Register Space 0", false},
        {"no SSD group without SES", 8, 0x7800FE02, 0x30011304, true, "ssdr", false},
        {"no stream match registers without SMS", 8, 0xF000FE02, 0x30011304, true, "] SMMU_SMR0", false},
        {"the stream-to-context registers stay", 8, 0xF000FE02, 0x30011304, true, "[ns gr0  W 0xc04] SMMU_S2CR1", true},
        {"no context bank without banks", 8, 0xF800FE02, 0x30001300, true, "group Context Bank", false},
        {"fifteen SSD index bits: 1024 SSD registers", 8, 0xF800FE02, 0x30011F04, true, "[   ssdr W 0xffc] SMMU_SSDR1023 ", true},
        {"three bits: one", 8, 0xF800FE02, 0x30011304, true, "SMMU_SSDR1 ", false},
        {"no SSD table: still one", 8, 0xF800FE02, 0x30010004, true, "[   ssdr W 0x000] SMMU_SSDR0 ", true},
        {"stage 2 only: the stage-2 attribute format", 7, 0xA800FE02, 0x30011304, true, "SMMU_CBAR0 access:1 bytes:4 | Context Bank Attribute Register (Stage 2 format)", true},
        {"stage 2 only: no stage-1 table base 1", 7, 0xA800FE02, 0x30011304, true, "TTBR1", false},
        {"stage 2 only: no hyp invalidations", 8, 0xA800FE02, 0x30011304, true, "SMMU_TLBIALLH", false},
    };
    for (const case_t& c : cases) {
        product_choice_t p = product(c.kind);
        // The ID words have to be replaced before the rig is built, because the register file
        // takes its shape from the product choice at construction.
        p.idr0 = c.idr0;
        p.idr1 = c.idr1;
        p.stalling = c.stalling;
        rig_t r(p);
        listing_visitor_t v;
        const std::string text = walk(*r.file, v);
        EXPECT_TRUE(v.breaches.empty()) << c.what;
        // Compares found with expected in one step, so a line that should be missing fails just as
        // a missing line does.
        EXPECT_EQ(text.find(c.line) != std::string::npos, c.shown) << c.what;
    }
}

TEST(SMMUv2DebugWalk, IdentifiersPrintByTheirSpaceAndNamesTakeTheBank) {
    rig_t r(product(8));
    listing_visitor_t v;
    // Built for bank 127, yet it prints cb3 and cb12 below: the text comes from the identifier
    // passed in, not from the description's own bank. No printer is installed and the visitor's
    // breaches are not looked at, since only return values matter in this test.
    SMMU::gr1_and_cb_debug_description_t d(v, *r.file, 127);
    // A bank's index is padded with the stream's fill (a space by default).
    struct { uint32_t id; const char* text; const char* filled; } ids[] = {
        {0xC0000020, "ns gr0  W 0x020", "ns gr0  W 0x020"}, {0x40000440, "   gr0  W 0x440", "   gr0  W 0x440"},
        {0x21000008, "   gr1  D 0x008", "   gr1  D 0x008"}, {0x10000ffc, "   ssdr W 0xffc", "   ssdr W 0xffc"},
        {0x007F0000, "   cb127W 0x000", "   cb127W 0x000"}, {0x01030020, "   cb3  D 0x020", "   cb3**D 0x020"},
        {0x000C0004, "   cb12 W 0x004", "   cb12*W 0x004"},
    };
    // Each identifier is printed twice, into a plain hexadecimal stream and into one with unusual
    // settings. A number is written after it each time to show whether the stream's own settings
    // survived.
    for (const auto& i : ids) {
        std::ostringstream os;
        os << std::hex;
        // 17 is 0x11, so "11" follows the text only if the stream is still hexadecimal. A printer
        // that left it decimal would give "17".
        d.print_id(os, i.id) << 17;
        EXPECT_EQ(os.str(), std::string(i.text) + "11") << "the stream's format comes back";
        std::ostringstream odd;
        // The width of 5 is pending when print_id() is called. It must not pad the identifier's
        // text and must still apply to the number after it, hence "***17". The upper-case setting
        // must not turn 0x00c into another spelling either, while the fill does reach the padding
        // after a bank number, as in "cb3**D".
        odd << std::showbase << std::uppercase << std::internal << std::setfill('*') << std::setw(5);
        d.print_id(odd, i.id) << 17;
        EXPECT_EQ(odd.str(), std::string(i.filled) + "***17") << "only the caller's fill reaches the text";
    }
    // display_name() takes the bank from the base of the open group, here bits 23:16 of 127 << 16,
    // so a group has to be opened before it is asked.
    d.open_register_group("g", "", 127u << 16);
    EXPECT_EQ(d.display_name("SMMU_CBn_X_CBn_"), "SMMU_CB127_X_CBn_") << "the first only";
    EXPECT_EQ(d.display_name("SMMU_CBAR"), "SMMU_CBAR");
    // With a base in global register space 0 there is no bank number to put in, and the
    // placeholder must stay instead of becoming CB0.
    d.open_register_group("g", "", 0x40000000);
    EXPECT_EQ(d.display_name("SMMU_CBn_X"), "SMMU_CBn_X") << "unchanged in global register space 0";
    // Bit 24 of an identifier marks an 8-byte register. The width decides it in both directions: 4
    // bytes clear a bit that was set, 8 bytes set one that was not.
    EXPECT_EQ(d.id_for_width(0x01000020, 4), 0x00000020u);
    EXPECT_EQ(d.id_for_width(0x00000020, 8), 0x01000020u);
    EXPECT_FALSE(d.skip_register("SMMU_CR0", "(SMMUv2) anything")) << "no register is left out";
    // A layout whose name starts with v8l depends on the version of the model, while v7s is kept
    // on either one.
    EXPECT_EQ(d.skip_layout("v8l_st1"), !d.features().version2);
    EXPECT_FALSE(d.skip_layout("v7s"));
    d.close();
}

// A register with no fields of its own: its name, offset, width and access in the open group.
TEST(SMMUv2DebugWalk, APlainRegisterTakesTheGroupsBaseAndItsWidth) {
    rig_t r(product(8));
    listing_visitor_t v;
    SMMU::gr1_and_cb_debug_description_t d(v, *r.file, 3);
    // register_file_t::describe_registers() installs the printer for a full walk. A test that
    // drives a description by hand has to do it itself before the first group is opened.
    v.set_print_id(&d);
    // The base supplies the bank and each register only its offset: 3 << 16 joined with 0x618 is
    // listed as "cb3  W 0x618".
    d.begin_register_group("g", "", 3u << 16);
    d.describe_plain_register("SMMU_CBn_TLBIALL", "Invalidate all", 0x618, 2);
    // Eight bytes turn the W of the identifier into a D, through bit 24, without changing the
    // offset 0x600.
    d.describe_plain_register_sized("SMMU_CBn_TLBIVA", "Invalidate by VA", 8, 0x600, 2);
    // A register whose layouts follow: read-write, 4 bytes unless given.
    EXPECT_TRUE(d.describe_layout_register("SMMU_CBn_TCR", "Translation Control Register", 0x030));
    // A layout may be opened only while its register is open, which is why the register describer
    // above comes first. The listing gets the layout's line under that register.
    v.open_layout("v7s");
    v.close_layout();
    EXPECT_TRUE(d.describe_layout_register_sized("SMMU_CBn_TTBR0", "Translation Table Base", 8, 0x020, 1));
    // Ends the register and the group still open. It has to come before the printer is taken away.
    d.close();
    v.set_print_id(nullptr);
    EXPECT_TRUE(v.breaches.empty());
    EXPECT_EQ(v.out.str(),
              "group g | \n"
              "  [   cb3  W 0x618] SMMU_CB3_TLBIALL access:2 bytes:4 | Invalidate all\n"
              "  [   cb3  D 0x600] SMMU_CB3_TLBIVA access:2 bytes:8 | Invalidate by VA\n"
              "  [   cb3  W 0x030] SMMU_CB3_TCR access:1 bytes:4 | Translation Control Register\n"
              "    layout v7s\n"
              "  [   cb3  D 0x020] SMMU_CB3_TTBR0 access:1 bytes:8 | Translation Table Base\n");
}

// ---- the named describers ----

// One describer's calls in an open group of a fresh description: what `call` adds after `setup`.
template <class Description, class... Args>
std::string described(const SMMU::register_file_t& file, uint32_t base, const std::function<void(Description&)>& setup,
                      const std::function<void(Description&)>& call, Args... args) {
    // A visitor and a description of its own for each call, so neither an open register nor
    // earlier text can leak from one describer into the next.
    listing_visitor_t v;
    Description d(v, file, args...);
    v.set_print_id(&d);
    // Gives the describer the group it needs. The base decides the view or the bank that a
    // describer without a full identifier will use.
    d.open_register_group("g", "", base);
    // Field describers need an open register, which setup provides. An empty function means the
    // describer under test opens its own.
    if (setup) setup(d);
    // Marks where the group's line and the setup's lines end. Only what comes after this point is
    // returned, so the caller's expectation does not have to repeat them.
    const std::size_t before = v.out.str().size();
    call(d);
    // Closing adds no text, so the part cut out below still holds just the describer's own lines.
    d.close();
    v.set_print_id(nullptr);
    EXPECT_TRUE(v.breaches.empty()) << v.breaches.front();
    // An empty result is meaningful: the describer told the visitor nothing, as for a version 8
    // layout on version 7.
    return v.out.str().substr(before);
}

using gr0_call_t = std::function<void(SMMU::gr0_debug_description_t&)>;
using cb_call_t = std::function<void(SMMU::gr1_and_cb_debug_description_t&)>;

// Picks out the lines with six leading spaces and takes the word after them: "      FADDR 48:0 |
// Fault address" gives FADDR. Register lines start with two spaces and a bracket, layout lines
// with four spaces, so neither is taken.
std::vector<std::string> field_names(const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 6, "      ") == 0) out.push_back(line.substr(6, line.find(' ', 6) - 6));
    return out;
}

// Group bases in identifier form: bit 30 selects global register space 0, bit 31 its non-secure
// view, and bits 23:16 hold a bank number when no space bit is set. Bank 3 is therefore
// 0x00030000.
constexpr uint32_t kNsGr0 = 0xC0000000u, kGr0 = 0x40000000u, kBank3 = 3u << 16;

// A register, its field lists, single fields, variants and the view-decided registers, each called
// on its own: the register it adds with its identifier, name and text, and its fields in order.
TEST(SMMUv2Describers, EachAddsItsRegisterAndFields) {
    // The describers are the common base's, whichever walk calls them.
    using base_t = SMMU::smmu_debug_description_t;
    // A pointer to member has the type of the class that declares the member, even when it is
    // named through a derived class. These checks fail to compile if a describer moves to another
    // class or its parameters change.
    static_assert(std::is_same<decltype(&base_t::describe_field_PD1), void (base_t::*)()>::value, "");
    static_assert(std::is_same<decltype(&base_t::describe_SMMU_sCR0_fields), void (base_t::*)()>::value, "");
    static_assert(std::is_same<decltype(&base_t::describe_SMMU_CBn_TTBRm_layout_v7s),
                               void (base_t::*)(const std::string&)>::value, "");
    // The by-offset describers share this shape: offset with its view bit, access, replacement
    // name where an empty one keeps the describer's own, and whether the text gets the secure-view
    // prefix.
    static_assert(std::is_same<decltype(&base_t::describe_SMMU_TLBIVAH),
                               void (base_t::*)(uint32_t, uint32_t, const std::string&, bool)>::value, "");
    // Opens a register for the describers that add only fields. Without it each add_field() would
    // be a breach. Its line falls before the cut in described() and does not show in the result.
    const gr0_call_t plain_gr0 = [](SMMU::gr0_debug_description_t& d) {
        d.describe_plain_register("SMMU_X", "x", 0, 1);
    };
    const cb_call_t plain_cb = [](SMMU::gr1_and_cb_debug_description_t& d) {
        d.describe_plain_register("SMMU_X", "x", 0, 1);
    };
    // Fields are expected in the order they are described, from the high bits down to CLIENTPD at
    // bit 0.
    const std::vector<std::string> cr0 = {"WACFG", "RACFG", "SHCFG", "SMCFCFG", "MTCFG", "MemAttr", "BSU",
                                          "FB", "PTM", "VMIDPNE", "USFCFG", "STALLD", "TRANSIENTCFG", "GCFGFIE",
                                          "GCFGFRE", "EXIDENABLE", "GFIE", "GFRE", "CLIENTPD"};
    std::vector<std::string> cr0_v7 = cr0;
    // Counting from 0, entry 15 is EXIDENABLE, the one field of this register that version 7 does
    // not have. A field put in before it in the list above shifts this index.
    cr0_v7.erase(cr0_v7.begin() + 15);
    // Differs from the non-secure list in two places: NSCFG comes first, and VMIDPNE is missing.
    const std::vector<std::string> scr0 = {"NSCFG", "WACFG", "RACFG", "SHCFG", "SMCFCFG", "MTCFG", "MemAttr",
                                           "BSU", "FB", "PTM", "USFCFG", "STALLD", "TRANSIENTCFG", "GCFGFIE",
                                           "GCFGFRE", "EXIDENABLE", "GFIE", "GFRE", "CLIENTPD"};
    const std::vector<std::string> sctlr1 = {"UCI", "NSCFG", "WACFG", "RACFG", "SHCFG", "MTCFG", "MemAttr",
                                             "TRANSIENTCFG", "ASIDPNE", "UWXN", "WXN", "HUPCF", "CFCFG", "CFIE",
                                             "CFRE", "E", "AFFD", "AFE", "TRE", "M"};
    // Not a subset of the stage 1 list: FB, BSU and PTW appear only here, while the ASID,
    // write-execute and access flag fields appear only in stage 1.
    const std::vector<std::string> sctlr2 = {"WACFG", "RACFG", "SHCFG", "FB", "MemAttr", "BSU", "PTW",
                                             "HUPCF", "CFCFG", "CFIE", "CFRE", "E", "AFFD", "M"};
    const std::vector<std::string> gfsr = {"MULTI", "UUT", "EF", "CAF", "UCIF", "UCBF", "SMCF", "USF", "ICF"};
    // The secure status register has PF between UUT and EF, which the non-secure one lacks. The
    // cases use this difference to tell which field set a view chose.
    const std::vector<std::string> sgfsr = {"MULTI", "UUT", "PF", "EF", "CAF", "UCIF", "UCBF", "SMCF", "USF", "ICF"};
    const std::vector<std::string> gfsynr1 = {"SSD_Index", "StreamID"};
    // A case fills either the gr0 pair or the cb pair and leaves the other null. That choice also
    // selects which description class runs it.
    struct case_t {
        const char* what;
        // The base is more than a place: for global register space 0 it also decides the view the
        // description is built with, and so which of two registers a view-decided describer lists.
        uint32_t kind, base;
        gr0_call_t gr0_setup, gr0;
        cb_call_t cb_setup, cb;
        // Compared as a prefix, so a case may give a whole line, several lines or only a
        // beginning. An empty string is special and demands that nothing at all is listed.
        const char* first_line;  // the listing's first line, or its start
        // Compared as a whole and in order. A write-only register is expected to have no fields,
        // even where the read-write form of the same register lists many.
        std::vector<std::string> fields;
    } cases[] = {
        {"a register by name with its non-secure layout", 8, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_CR0("SMMU_CR0", "Configuration Register 0", 4, 0x80000000u, 1); }, nullptr,
         nullptr, "  [ns gr0  W 0x000] SMMU_CR0 access:1 bytes:4 | Configuration Register 0\n", cr0},
        {"version 7 hides EXIDENABLE", 7, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_CR0("SMMU_CR0", "Configuration Register 0", 4, 0x80000000u, 1); }, nullptr,
         nullptr, "  [ns gr0  W 0x000] SMMU_CR0", cr0_v7},
        {"write-only: no field", 8, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_CR0("SMMU_CR0", "Configuration Register 0", 4, 0x80000000u, 2); }, nullptr,
         nullptr, "  [ns gr0  W 0x000] SMMU_CR0 access:2 bytes:4 | Configuration Register 0\n", {}},
        {"the secure field list", 8, kGr0, plain_gr0, [](auto& d) { d.describe_SMMU_sCR0_fields(); }, nullptr,
         nullptr, "      NSCFG 29:28 | Non-Secure Configuration\\n0xb00 -- Use APROTNS as presented with transaction"
                  "\\n0xb01 -- RESERVED\\n0xb10 -- Secure\\n0xb11 -- Non-Secure {0 nscfg_use_trans} "
                  "{1 nscfg_reserved} {2 nscfg_secure} {3 nscfg_non_secure}\n", scr0},
        {"one field", 8, kNsGr0, plain_gr0, [](auto& d) { d.describe_SMMU_CR0_CLIENTPD(); }, nullptr, nullptr,
         "      CLIENTPD 0:0 | Client Port Disable\n", {"CLIENTPD"}},
        {"memory attributes: the first name of a value wins", 8, kNsGr0, plain_gr0,
         [](auto& d) { d.describe_SMMU_CR0_MemAttr(); }, nullptr, nullptr,
         "      MemAttr 19:16 | Memory Attributes (used if MTCFG == 1) {0 memattr_so} {1 memattr_dv} "
         "{2 memattr_v8_nGRE} {3 memattr_v8_GRE} {4 memattr_reserved_4} {5 memattr_oNC_iNC} {6 memattr_oNC_iWT} "
         "{7 memattr_oNC_iWB} {8 memattr_reserved_8} {9 memattr_oWT_iNC} {10 memattr_oWT_iWT} {11 memattr_oWT_iWB} "
         "{12 memattr_reserved_12} {13 memattr_oWB_iNC} {14 memattr_oWB_iWT} {15 memattr_oWB_iWB}\n", {"MemAttr"}},
        {"GFAR in the non-secure view with a replacement name", 8, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_GFAR(0x40, "SMMU_Y"); }, nullptr, nullptr,
         "  [ns gr0  D 0x040] SMMU_Y access:1 bytes:8 | Non-Secure Global Fault Address Register\n"
         "      FADDR 48:0 | Fault address\n", {"FADDR"}},
        {"GFAR in the secure view", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_GFAR(0x40, ""); }, nullptr,
         nullptr, "  [   gr0  D 0x040] SMMU_SGFAR access:1 bytes:8 | Secure Global Fault Address Register\n",
         {"FADDR"}},
        {"NSGFAR write-only", 8, kGr0, nullptr,
         [](auto& d) { d.describe_SMMU_NSGFAR("SMMU_NSGFAR", "Non-Secure Global Fault Address Register", 8, 0x440, 2); },
         nullptr, nullptr, "  [   gr0  D 0x440] SMMU_NSGFAR access:2 bytes:8 | Non-Secure Global Fault Address Register\n",
         {}},
        {"GFSRRESTORE takes bit 31 from the view", 8, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_GFSRRESTORE(0x4c, ""); }, nullptr, nullptr,
         "  [ns gr0  W 0x04c] SMMU_GFSRRESTORE access:2 bytes:4 | Non-Secure Global Fault Status Register\n", {}},
        {"GFSR by the view: non-secure", 8, kNsGr0, nullptr, [](auto& d) { d.describe_SMMU_GFSR(0x48, ""); }, nullptr,
         nullptr, "  [ns gr0  W 0x048] SMMU_GFSR access:1 bytes:4 | Non-Secure Global Fault Status Register\n", gfsr},
        {"GFSR by the view: secure, with PF", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_GFSR(0x48, ""); },
         nullptr, nullptr, "  [   gr0  W 0x048] SMMU_SGFSR access:1 bytes:4 | Secure Global Fault Status Register\n",
         sgfsr},
        {"NSGFSR by offset", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_NSGFSR(0x448, 1, "", false); }, nullptr,
         nullptr, "  [   gr0  W 0x448] SMMU_NSGFSR access:1 bytes:4 | Non-Secure Global Fault Status Register\n", gfsr},
        {"NSGFSR with the prefix", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_NSGFSR(0x448, 1, "", true); },
         nullptr, nullptr,
         "  [   gr0  W 0x448] SMMU_NSGFSR access:1 bytes:4 | Secure view: Non-Secure Global Fault Status Register\n",
         gfsr},
        {"the GFSR field sets", 8, kNsGr0, plain_gr0, [](auto& d) { d.describe_SMMU_GFSR_fields(); }, nullptr,
         nullptr, "      MULTI 31:31 | Multiple Error Condition\n", gfsr},
        {"the SGFSR field set", 8, kGr0, plain_gr0, [](auto& d) { d.describe_SMMU_SGFSR_fields(); }, nullptr,
         nullptr, "      MULTI 31:31 | Multiple Error Condition\n", sgfsr},
        {"GFSYNR1 by the view: non-secure", 8, kNsGr0, nullptr, [](auto& d) { d.describe_SMMU_GFSYNR1(0x54, ""); },
         nullptr, nullptr,
         "  [ns gr0  W 0x054] SMMU_GFSYNR1 access:1 bytes:4 | Non-Secure Global Fault Syndrome Register 1\n",
         gfsynr1},
        {"GFSYNR1 by the view: secure", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_GFSYNR1(0x54, ""); },
         nullptr, nullptr, "  [   gr0  W 0x054] SMMU_SGFSYNR1 access:1 bytes:4 | Secure Global Fault Syndrome Register 1\n",
         gfsynr1},
        {"NSGFSYNR1 by name", 8, kGr0, nullptr,
         [](auto& d) { d.describe_SMMU_NSGFSYNR1("SMMU_NSGFSYNR1", "Non-Secure Global Fault Syndrome Register 1", 4,
                                                 0x454, 1); },
         nullptr, nullptr,
         "  [   gr0  W 0x454] SMMU_NSGFSYNR1 access:1 bytes:4 | Non-Secure Global Fault Syndrome Register 1\n",
         gfsynr1},
        {"a by-offset TLB invalidation with a replacement name", 8, kNsGr0, nullptr,
         [](auto& d) { d.describe_SMMU_TLBIVAH(0x80000078u, 2, "SMMU_TLBIVAH", false); }, nullptr, nullptr,
         "  [ns gr0  W 0x078] SMMU_TLBIVAH access:2 bytes:4 | TLB Invalidate Hyp entries by VA (32 bit write)\n", {}},
        {"eight bytes", 8, kGr0, nullptr, [](auto& d) { d.describe_SMMU_STLBIVAM(0xa8, 2, "", false); }, nullptr,
         nullptr, "  [   gr0  D 0x0a8] SMMU_STLBIVAM access:2 bytes:8 | (SMMUv2) TLB Invalidate Mon entries by VA (64 bit write)\n",
         {}},
        {"ID register 0 prefixed in the secure view", 7, kGr0, nullptr,
         [](auto& d) { d.describe_SMMU_IDR0(0x20, 0, "", true); }, nullptr, nullptr,
         "  [   gr0  W 0x020] SMMU_IDR0 access:0 bytes:4 | Secure view: ID Register 0\n",
         {"SES", "S1TS", "S2TS", "NTS", "SMS", "PTFS", "NUMIRPT", "CTTW", "BTM", "NUMSIDB", "NUMSMRG"}},
        {"SGFSYNR0 on version 7", 7, kGr0, nullptr,
         [](auto& d) { d.describe_SMMU_SGFSYNR0("SMMU_SGFSYNR0", "Secure Global Fault Syndrome Register 0", 4, 0x50, 1); },
         nullptr, nullptr, "  [   gr0  W 0x050] SMMU_SGFSYNR0 access:1",
         {"NSATTR", "NSSTATE", "IND", "PNU", "WNR"}},
        {"SCTLR Stage 1 by offset, renamed", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_SCTLR_Stage1(0, 1, "SMMU_CBn_SCTLR", false); },
         "  [   cb3  W 0x000] SMMU_CB3_SCTLR access:1 bytes:4 | System Control Register\n", sctlr1},
        {"SCTLR Stage 2 with the prefix", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_SCTLR_Stage2(0, 1, "", true); },
         "  [   cb3  W 0x000] SMMU_CB3_SCTLR_Stage2 access:1 bytes:4 | Secure view: System Control Register\n", sctlr2},
        {"SCTLR Stage 1 write-only", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_SCTLR_Stage1(0, 2, "", false); },
         "  [   cb3  W 0x000] SMMU_CB3_SCTLR_Stage1 access:2", {}},
        {"IPAFAR", 8, kBank3, nullptr, nullptr, nullptr, [](auto& d) { d.describe_SMMU_CBn_IPAFAR(0x70, 1, "", false); },
         "  [   cb3  D 0x070] SMMU_CB3_IPAFAR access:1 bytes:8 | (SMMUv2) Intermediate Physical Address Fault Address Register\n"
         "      FADDR 47:12 | Fault Intermediate Physical Address.\n", {"FADDR", "SharedWithFAR"}},
        {"TLBIVAL through the TLBIVA describer", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_TLBIVA(0x620, 2, "SMMU_CBn_TLBIVAL", false); },
         "  [   cb3  D 0x620] SMMU_CB3_TLBIVAL access:2 bytes:8 | Invalidate TLB by VA (for context bank)\n", {}},
        {"the CBAR stage 2 variant", 7, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBARn_layout_st2("st2"); },
         "    layout st2\n"
         "      IRPTNDX 31:24 | Interrupt Index, the context interrupt number to raise for faults\n"
         "      TYPE 17:16 | The type field of the register -- determines format {0 cbartype_st2} "
         "{1 cbartype_st1_st2bypass} {2 cbartype_st1_st2fault} {3 cbartype_st1_st2nested}\n"
         "      VMID 7:0 | The VMID to identify with this context, only used if the translation is a stage2 only\n",
         {"IRPTNDX", "TYPE", "VMID"}},
        {"the CBAR stage-2-only fields", 8, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBARn_st2_fields(); }, "      IRPTNDX 31:24", {"IRPTNDX", "TYPE", "VMID"}},
        {"the v8l variant on version 8", 8, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); }, "    layout v8l\n", {"ASID16", "BaseAddress48"}},
        {"no v8l variant on version 7", 7, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); }, "", {}},
        {"the 40-bit base address alone", 7, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_field_BaseAddress40(); }, "      BaseAddress40 39:0 | Base address\n",
         {"BaseAddress40"}},
        {"CBA2R of eight bytes, write-only", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBA2Rn("SMMU_CBA2R3", "(SMMUv2) Context Bank Attribute 2 Register", 8, 0x2000080cu, 2); },
         "  [   gr1  D 0x80c] SMMU_CBA2R3 access:2 bytes:8 | (SMMUv2) Context Bank Attribute 2 Register\n", {}},
        {"CBFRSYNRA by name", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) {
             // The offset's own bit 29 places the register in global register space 1 although the
             // open group is bank 3, so it is listed as "gr1  W 0x40c". 0x40c is 0x400 plus 4
             // bytes for each of the three banks before it.
             d.describe_SMMU_CBFRSYNRAn("SMMU_CBFRSYNRA3", "Context Bank Fault Restricted Syndrome Register A", 4,
                                        0x2000040cu, 1);
         },
         "  [   gr1  W 0x40c] SMMU_CBFRSYNRA3 access:1 bytes:4 | Context Bank Fault Restricted Syndrome Register A\n",
         {"SSD_Index", "StreamID"}},
        {"TCR2 by name", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_TCR2("SMMU_CBn_TCR2", "(SMMUv2) TCR2", 4, 0x10, 1); },
         "  [   cb3  W 0x010] SMMU_CB3_TCR2 access:1 bytes:4 | (SMMUv2) TCR2\n", {"NSCFG1", "SEP", "NSCFG0", "TBI1", "TBI0", "AS", "PASize"}},
        {"FSR by name", 8, kBank3, nullptr, nullptr, nullptr,
         [](auto& d) { d.describe_SMMU_CBn_FSR("SMMU_CBn_FSR", "Fault Status Register", 4, 0x58, 1); },
         "  [   cb3  W 0x058] SMMU_CB3_FSR access:1 bytes:4 | Fault Status Register\n",
         {"MULTI", "SS", "Format", "UUT", "ASF", "TLBLKF", "TLBMCF", "EF", "PF", "AFF", "TF"}},
        {"the long-descriptor stage 1 TCR fields", 8, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TCR_v7l_st1_fields(); }, "      EAE 31:31",
         {"EAE", "NSCFG1", "SH1", "ORGN1", "IRGN1", "EPD1", "A1", "T1SZ", "NSCFG0", "SH0", "ORGN0", "IRGN0", "EPD0",
          "T0SZ"}},
        {"the TCR and CBAR fields one by one", 8, kBank3, nullptr, nullptr, plain_cb,
         [](auto& d) {
             // The fields come out in the order of these calls and not by bit number. EAE is
             // expected twice because the short and the long format each describe it.
             d.describe_field_TCR_EAE_short();
             d.describe_field_PD1();
             d.describe_field_PD0();
             d.describe_field_TCR_EAE_long();
             d.describe_field_SH1();
             d.describe_field_ORGN1();
             d.describe_field_IRGN1();
             d.describe_field_EPD1();
             d.describe_field_A1();
             d.describe_field_SH0();
             d.describe_field_ORGN0();
             d.describe_field_IRGN0();
             d.describe_field_EPD0();
             d.describe_field_CBAR_IRPTNDX();
             d.describe_field_CBAR_TYPE();
             d.describe_field_CBAR_VMID();
         },
         "      EAE 31:31",
         {"EAE", "PD1", "PD0", "EAE", "SH1", "ORGN1", "IRGN1", "EPD1", "A1", "SH0", "ORGN0", "IRGN0", "EPD0",
          "IRPTNDX", "TYPE", "VMID"}},
    };
    for (const case_t& c : cases) {
        rig_t r(product(c.kind));
        // The last argument goes to the description's constructor: the view for global register
        // space 0, derived from the base so that the two cannot disagree, and the bank number for
        // the other class.
        const std::string text =
            c.gr0 ? described<SMMU::gr0_debug_description_t>(*r.file, c.base, c.gr0_setup, c.gr0, c.base == kNsGr0)
                  : described<SMMU::gr1_and_cb_debug_description_t>(*r.file, c.base, c.cb_setup, c.cb, 3u);
        // Only as many characters as the case gives are compared, and the full text is printed on
        // failure, since a mismatch may lie further down.
        EXPECT_EQ(text.compare(0, std::strlen(c.first_line), c.first_line), 0) << c.what << "\n" << text;
        EXPECT_EQ(field_names(text), c.fields) << c.what << "\n" << text;
        // An empty prefix matches every text, so the case that expects silence needs this check of
        // the whole result.
        if (!*c.first_line) {
            EXPECT_EQ(text, "") << c.what;
        }
    }
    // The stream-mapping registers have a description class of their own, which does not fit the
    // table's two function types and is therefore tried apart.
    rig_t r(product(8));
    EXPECT_EQ(described<SMMU::gr0_smrg_debug_description_t>(
                  *r.file, kNsGr0, [](auto& d) { d.describe_plain_register("SMMU_X", "x", 0, 1); },
                  [](auto& d) { d.describe_SMMU_S2CRn_TYPE(); }, true),
              "      TYPE 17:16 | The type of translation this register describes (affects format) "
              "{0 s2crtype_translate} {1 s2crtype_bypass} {2 s2crtype_fault} {3 s2crtype_reserved}\n");
}

// The register describers' second names list exactly what the first ones do, on either version.
TEST(SMMUv2Describers, SecondNamesListAsTheFirst) {
    // Used as the setup for both names of a pair, so that they start from the same open register
    // and differ only in the describer called.
    const cb_call_t plain_cb = [](SMMU::gr1_and_cb_debug_description_t& d) {
        d.describe_plain_register("SMMU_X", "x", 0, 1);
    };
    // Here gr0 cases have no setup of their own. One that lists only fields opens its register
    // inside the call, and that line then counts as part of both results.
    struct case_t {
        const char* what;
        gr0_call_t gr0_first, gr0_second;
        cb_call_t cb_setup, cb_first, cb_second;
    } cases[] = {
        {"plain register", [](auto& d) { d.describe_plain_register("SMMU_X", "x", 0x10, 2); },
         [](auto& d) { d.add_plain_register("SMMU_X", "x", 0x10, 2); }, nullptr, nullptr, nullptr},
        {"sized plain register", [](auto& d) { d.describe_plain_register_sized("SMMU_X", "x", 8, 0x18, 1); },
         [](auto& d) { d.add_plain_register("SMMU_X", "x", 8, 0x18, 1); }, nullptr, nullptr, nullptr},
        {"TLBIVAH", [](auto& d) { d.describe_SMMU_TLBIVAH(0x68, 2, "SMMU_TLBIVAH", false); },
         [](auto& d) { d.describe_SMMU_TLBIVAH_32(0x68, 2, "SMMU_TLBIVAH", false); }, nullptr, nullptr, nullptr},
        {"secure CR0 fields",
         [](auto& d) {
             // The register is opened in the same words in both halves, so any difference in the
             // two texts comes from the field describer after it.
             d.describe_plain_register("SMMU_SCR0", "s", 0, 1);
             d.describe_SMMU_sCR0_fields();
         },
         [](auto& d) {
             d.describe_plain_register("SMMU_SCR0", "s", 0, 1);
             d.describe_SMMU_SCR0_fields();
         },
         nullptr, nullptr, nullptr},
        {"SCTLR stage 1", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBn_SCTLR_st1_fields(); },
         [](auto& d) { d.describe_SMMU_CBn_SCTLR_Stage1_fields(); }},
        {"SCTLR stage 2", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBn_SCTLR_st2_fields(); },
         [](auto& d) { d.describe_SMMU_CBn_SCTLR_Stage2_fields(); }},
        {"TTBR v7s", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBn_TTBRm_layout_v7s("v7s"); },
         [](auto& d) { d.describe_SMMU_CBn_TTBR_v7s("v7s"); }},
        {"TTBR v7l", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBn_TTBRm_layout_v7l("v7l"); },
         [](auto& d) { d.describe_SMMU_CBn_TTBR_v7l("v7l"); }},
        {"TTBR v8l", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); },
         [](auto& d) { d.describe_SMMU_CBn_TTBR_v8l("v8l"); }},
        {"TTBR BaseAddress40", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_field_BaseAddress40(); },
         [](auto& d) { d.describe_SMMU_CBn_TTBR_BaseAddress40(); }},
        {"TCR v8l st1", nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TCR_layout_v8l_st1("v8l_st1"); },
         [](auto& d) { d.describe_SMMU_CBn_TCR_v8l_st1("v8l_st1"); }},
        {"TCR v7l st2", nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TCR_layout_v7l_st2("v7l_st2"); },
         [](auto& d) { d.describe_SMMU_CBn_TCR_v7l_st2("v7l_st2"); }},
        {"TCR v8l st2", nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBn_TCR_layout_v8l_st2("v8l_st2"); },
         [](auto& d) { d.describe_SMMU_CBn_TCR_v8l_st2("v8l_st2"); }},
        {"CBAR st2", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBARn_layout_st2("st2"); },
         [](auto& d) { d.describe_SMMU_CBARn_st2("st2"); }},
        {"CBAR nested", nullptr, nullptr, plain_cb,
         [](auto& d) { d.describe_SMMU_CBARn_layout_st1_st2nested("st1_st2nested"); },
         [](auto& d) { d.describe_SMMU_CBARn_st1_st2nested("st1_st2nested"); }},
        {"CBAR stage-2 fields", nullptr, nullptr, plain_cb, [](auto& d) { d.describe_SMMU_CBARn_st2_fields(); },
         [](auto& d) { d.describe_SMMU_CBARn_Stage2_fields(); }},
    };
    // Both versions are needed because some pairs list nothing on version 7: equality there shows
    // that the second name skips a layout just as the first does.
    for (uint32_t kind : {7u, 8u}) {
        rig_t r(product(kind));
        for (const case_t& c : cases) {
            // The two names run on separate descriptions of the same register file, so the second
            // cannot be affected by a register or layout the first left open.
            const std::string first =
                c.gr0_first ? described<SMMU::gr0_debug_description_t>(*r.file, kGr0, nullptr, c.gr0_first, false)
                            : described<SMMU::gr1_and_cb_debug_description_t>(*r.file, kBank3, c.cb_setup,
                                                                              c.cb_first, 3u);
            const std::string second =
                c.gr0_second ? described<SMMU::gr0_debug_description_t>(*r.file, kGr0, nullptr, c.gr0_second, false)
                             : described<SMMU::gr1_and_cb_debug_description_t>(*r.file, kBank3, c.cb_setup,
                                                                               c.cb_second, 3u);
            EXPECT_EQ(second, first) << c.what << " on version " << kind;
            // Two empty texts would be equal without proving anything. On version 8 each pair must
            // list something, while on version 7 the v8l layouts are rightly empty.
            if (kind == 8) {
                EXPECT_NE(first, "") << c.what;
            }
        }
        listing_visitor_t v;
        SMMU::gr1_and_cb_debug_description_t d(v, *r.file, 3);
        // skip_variant() must answer as skip_layout() does, for names that depend on the version
        // and for names that do not.
        for (const char* name : {"v7s", "v8l", "v8l_st2", "st2"})
            EXPECT_EQ(d.skip_variant(name), d.skip_layout(name)) << name << " on version " << kind;
    }
}

// A register that skip_register took: its variant describers ask nothing and tell the visitor nothing.
TEST(SMMUv2Describers, NoVariantFollowsARegisterSkipRegisterTook) {
    // Takes each register for itself, so nothing reaches the visitor through the normal path, and
    // counts how often a layout is asked about.
    struct refusing_t : SMMU::gr1_and_cb_debug_description_t {
        using SMMU::gr1_and_cb_debug_description_t::gr1_and_cb_debug_description_t;
        int variants_asked = 0;
        // True means the description has dealt with the register and the visitor is not told of
        // it. The base class answers false, so no register is left out there.
        bool skip_register(const std::string&, const std::string&) override { return true; }
        // Counts and then answers as the base does. The count alone shows whether the layout
        // describers stopped earlier, which the listing could not tell from a layout that was
        // refused.
        bool skip_layout(const std::string& name) override {
            ++variants_asked;
            return SMMU::gr1_and_cb_debug_description_t::skip_layout(name);
        }
    };
    rig_t r(product(8));
    listing_visitor_t v;
    refusing_t d(v, *r.file, 3);
    v.set_print_id(&d);
    d.open_register_group("g", "", kBank3);
    // The register is refused here, and the description has to remember that for the layout
    // describers that follow.
    d.describe_plain_register_sized("SMMU_CBn_TTBR0", "Translation Table Base Register 0", 8, 0x20, 1);
    d.describe_SMMU_CBn_TTBRm_layout_v7s("v7s");
    d.describe_SMMU_CBARn_layout_st2("st2");
    d.describe_SMMU_CBARn_layout_st1_st2nested("st1_st2nested");
    // The close is what passes end_register() to the visitor. The visitor never saw the register
    // begin, so it notes the one breach expected below.
    d.close();
    v.set_print_id(nullptr);
    // The taken register is still ended, as every open register is; nothing else reaches the visitor.
    EXPECT_EQ(v.breaches, std::vector<std::string>{"end_register"});
    EXPECT_EQ(v.out.str(), "group g | \n");
    // Zero shows that the decision about the register comes first: no layout may even be asked
    // about once its register was taken.
    EXPECT_EQ(d.variants_asked, 0);
}

// The group walks call the describers: each describer's calls, made on its own with the arguments
// the walk passes, come out of the walk of its group in this order, with no field added beside them.
TEST(SMMUv2Describers, TheGroupWalksCallThemInOrder) {
    using gr0_t = SMMU::gr0_debug_description_t;
    using cb_t = SMMU::gr1_and_cb_debug_description_t;
    // An empty function, which described() skips. It marks steps whose describer opens its own
    // register.
    const gr0_call_t none_gr0;
    const auto plain = [](auto& d) { d.describe_plain_register("SMMU_X", "x", 0, 1); };
    // For describers that list the bare fields of a layout the walk opens itself. The layout's
    // line is put straight on the visitor, without asking skip_layout(), and belongs to the setup,
    // so the block searched for is the fields alone.
    const auto opened = [](const char* variant) {
        return [variant](cb_t& d) {
            d.describe_plain_register("SMMU_X", "x", 0, 1);
            d.visitor->name_register_view(variant);
        };
    };
    // The setup's text is not looked for in the walk. Only the call's text becomes a block.
    struct step_t {
        gr0_call_t setup, call;
    };
    struct cb_step_t {
        cb_call_t setup, call;
    };
    // The steps must stand in the order of the walk, because the search only moves forward. Some
    // describers take an offset with bit 31 set for the non-secure view, others such as GFAR take
    // the bare offset and find the view from the open group.
    const std::vector<step_t> ns = {
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_CR0("SMMU_CR0", "Configuration Register 0", 4, 0x80000000u, 1); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_CR2("SMMU_CR2", "Configuration Register 2", 4, 0x80000008u, 1); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR0(0x80000020u, 0, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR1("SMMU_IDR1", "ID Register 1", 4, 0x80000024u, 0); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR2("SMMU_IDR2", "ID Register 2", 4, 0x80000028u, 0); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_GFAR(0x40, ""); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_GFSRRESTORE(0x4c, ""); }},
        {none_gr0, [](gr0_t& d) {
             d.describe_SMMU_GFSYNR0("SMMU_GFSYNR0", "Non-Secure Global Fault Syndrome Register 0", 4, 0x80000050u, 1);
         }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVMID(0x80000064u, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIALLNSNH(0x80000068u, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIALLH(0x8000006cu, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVALH64(0x800000b0u, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVAH64(0x800000c0u, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVAH(0x80000078u, 2, "SMMU_TLBIVAH", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVMIDS1(0x800000b8u, 2, "", false); }},
    };
    // The secure walk carries the shared registers with the prefix flag set, and those of the
    // secure view alone without it, such as the STLBI ones.
    const std::vector<step_t> secure = {
        {none_gr0, [](gr0_t& d) {
             // Register and fields form one block, so the walk must list them next to each other
             // with nothing in between.
             d.describe_plain_register("SMMU_SCR0", "Secure Configuration Register 0", 0, 1);
             d.describe_SMMU_sCR0_fields();
         }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_SCR1("SMMU_SCR1", "Secure Configuration Register 1", 4, 0x4, 1); }},
        {none_gr0, [](gr0_t& d) {
             // The secure register has its own name and text but the same field list as the
             // non-secure one, so a change to that list shows in both views.
             d.describe_plain_register("SMMU_SCR2", "Secure Configuration Register 2", 0x8, 1);
             d.describe_SMMU_CR2_fields();
         }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR0(0x20, 0, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR1("SMMU_IDR1", "ID Register 1", 4, 0x24, 0); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_IDR2("SMMU_IDR2", "ID Register 2", 4, 0x28, 0); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_GFAR(0x40, ""); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_GFSRRESTORE(0x4c, ""); }},
        {none_gr0, [](gr0_t& d) {
             d.describe_SMMU_SGFSYNR0("SMMU_SGFSYNR0", "Secure Global Fault Syndrome Register 0", 4, 0x50, 1);
         }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVMID(0x64, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIALLNSNH(0x68, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIALLH(0x6c, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVALH64(0xb0, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVAH64(0xc0, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVAH(0x78, 2, "SMMU_TLBIVAH", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_STLBIVALM(0xa0, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_STLBIVAM(0xa8, 2, "", false); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_TLBIVMIDS1(0xb8, 2, "", true); }},
        {none_gr0, [](gr0_t& d) { d.describe_SMMU_STLBIALLM(0xbc, 2, "", false); }},
        {none_gr0, [](gr0_t& d) {
             // The secure view reaches the non-secure registers at their usual offset plus 0x400:
             // 0x000 becomes 0x400 here, and further down 0x40 becomes 0x440 and 0x50 becomes
             // 0x450.
             d.describe_plain_register("SMMU_NSCR0", "Configuration Register 0", 0x400, 1);
             d.describe_SMMU_CR0_fields();
         }},
        {none_gr0, [](gr0_t& d) {
             d.describe_SMMU_NSGFAR("SMMU_NSGFAR", "Non-Secure Global Fault Address Register", 8, 0x440, 1);
         }},
        {none_gr0, [](gr0_t& d) {
             d.describe_SMMU_NSGFSYNR0("SMMU_NSGFSYNR0", "Non-Secure Global Fault Syndrome Register 0", 4, 0x450, 1);
         }},
    };
    // Bank 3 with both stages and nesting.
    const std::vector<cb_step_t> bank = {
        {plain, [](cb_t& d) { d.describe_SMMU_CBARn_layout_st2("st2"); }},
        {opened("st1_st2bypass"), [](cb_t& d) { d.describe_SMMU_CBARn_st1_st2bypass_fields(); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBARn_layout_st1_st2nested("st1_st2nested"); }},
        {nullptr, [](cb_t& d) {
             // Registers of global register space 1 are listed within the bank's walk. Bank 3 has
             // its entry at 0x800 + 3 * 4 = 0x80c.
             d.describe_SMMU_CBA2Rn("SMMU_CBA2R3", "(SMMUv2) Context Bank Attribute 2 Register", 4, 0x2000080cu, 1);
         }},
        {opened("st1"), [](cb_t& d) { d.describe_SMMU_CBn_SCTLR_st1_fields(); }},
        {opened("st2"), [](cb_t& d) { d.describe_SMMU_CBn_SCTLR_st2_fields(); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v7s("v7s"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v7l("v7l"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v7s("v7s"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v7l("v7l"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TCR_layout_v8l_st1("v8l_st1"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TCR_layout_v7l_st2("v7l_st2"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TCR_layout_v8l_st2("v8l_st2"); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_CONTEXTIDR("SMMU_CBn_CONTEXTIDR", "Context ID Register", 4, 0x34, 1); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_FAR("SMMU_CBn_FAR", "Fault Address Register", 8, 0x60, 1); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_FSYNR0("SMMU_CBn_FSYNR0", "Fault Syndrome Register 0", 4, 0x68, 1); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_IPAFAR(0x70, 1, "", false); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_TLBIVA(0x600, 2, "", false); }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_TLBIVA(0x620, 2, "SMMU_CBn_TLBIVAL", false); }},
    };
    // Bank 3 of a stage-2-only model, and the System Control Register of a stage-1-only one.
    const std::vector<cb_step_t> stage2_bank = {
        {nullptr, [](cb_t& d) {
             // With stage 2 alone there is one possible format, so the fields hang directly on the
             // register and no layout line comes between.
             d.describe_plain_register("SMMU_CBAR3", "Context Bank Attribute Register (Stage 2 format)", 0x2000000cu, 1);
             d.describe_SMMU_CBARn_st2_fields();
         }},
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_SCTLR_Stage2(0, 1, "SMMU_CBn_SCTLR", false); }},
        {opened("v7l"), [](cb_t& d) { d.describe_field_BaseAddress40(); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TTBRm_layout_v8l("v8l"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TCR_layout_v7l_st2("v7l_st2"); }},
        {plain, [](cb_t& d) { d.describe_SMMU_CBn_TCR_layout_v8l_st2("v8l_st2"); }},
    };
    // One step is enough here: with stage 1 alone the System Control Register is a plain register
    // with the stage 1 fields instead of one with two layouts.
    const std::vector<cb_step_t> stage1_bank = {
        {nullptr, [](cb_t& d) { d.describe_SMMU_CBn_SCTLR_Stage1(0, 1, "SMMU_CBn_SCTLR", false); }},
    };

    // Each block must start a line of the walk at or after `at`; the line after a whole register
    // is no further field of it.
    const auto expect_in_order = [](const std::string& walked, const std::vector<std::string>& blocks,
                                    const std::string& what) {
        // The position behind the last match. It never goes back, which is what makes the order of
        // the blocks count and keeps two blocks from sharing text.
        std::size_t at = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // An empty block would be found everywhere and prove nothing. The assertion leaves
            // only this lambda, so the remaining passes still run.
            ASSERT_FALSE(blocks[i].empty()) << what << " step " << i;
            // A find in the middle of a line is passed over. It would otherwise let a block match
            // the tail of another line, and the search continues one character further on.
            std::size_t found = walked.find(blocks[i], at);
            while (found != std::string::npos && found != 0 && walked[found - 1] != '\n')
                found = walked.find(blocks[i], found + 1);
            ASSERT_NE(found, std::string::npos) << what << " step " << i << ":\n" << blocks[i];
            at = found + blocks[i].size();
            // Only a block that starts with a register line is checked for a further field. Six
            // spaces after it would be a field the describer alone did not list. A layout line has
            // four and is allowed. At the very end of the walk the comparison sees an empty rest
            // and passes.
            if (blocks[i].compare(0, 3, "  [") == 0) {
                EXPECT_NE(walked.compare(at, 6, "      "), 0) << what << " step " << i << " adds a field more";
            }
        }
    };
    // One of the two step lists is set and the other is null, and this decides which description
    // walks. non_secure matters only for global register space 0.
    struct pass_t {
        const char* what;
        // 0xA800FE02 drops the bits for stage 1 and nesting, 0xC800FE02 those for stage 2 and
        // nesting. SES and SMS stay set in each.
        uint32_t idr0;
        bool non_secure;
        const std::vector<step_t>* gr0;
        const std::vector<cb_step_t>* cb;
    } passes[] = {
        {"non-secure global register space 0", 0xF800FE02, true, &ns, nullptr},
        {"secure global register space 0", 0xF800FE02, false, &secure, nullptr},
        {"context bank 3", 0xF800FE02, true, nullptr, &bank},
        {"context bank 3, stage 2 only", 0xA800FE02, true, nullptr, &stage2_bank},
        {"context bank 3, stage 1 only", 0xC800FE02, true, nullptr, &stage1_bank},
    };
    for (const pass_t& p : passes) {
        product_choice_t choice = product(8);
        choice.idr0 = p.idr0;
        rig_t r(choice);
        listing_visitor_t v;
        std::vector<std::string> blocks;
        if (p.gr0) {
            // The view is the argument's, not the description's own.
            gr0_t d(v, *r.file, !p.non_secure);
            v.set_print_id(&d);
            // The walk under test. The blocks for comparison are made afterwards by described(),
            // each with a visitor of its own, so they do not mix with this listing.
            d.describe_view(p.non_secure);
            d.close();
            for (const step_t& s : *p.gr0)
                blocks.push_back(described<gr0_t>(*r.file, p.non_secure ? kNsGr0 : kGr0, s.setup, s.call, p.non_secure));
        } else {
            cb_t d(v, *r.file, 3);
            v.set_print_id(&d);
            // Walks the bank named at construction, including its registers in global register
            // space 1.
            d.describe_registers();
            d.close();
            for (const cb_step_t& s : *p.cb)
                blocks.push_back(described<cb_t>(*r.file, kBank3, s.setup, s.call, 3u));
        }
        v.set_print_id(nullptr);
        EXPECT_TRUE(v.breaches.empty()) << p.what;
        expect_in_order(v.out.str(), blocks, p.what);
    }
}

// ---- the register view on a real debug interface ----

struct view_rig_t {
    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The view holds on to the debug interface and the access object to the register
    // file, so both of those come earlier.
    rig_t r;
    mfw::HUVEBase huve;
    SMMU::HUVERegisterInterface view{huve};
    SMMU::register_file_debug_access_t access{*r.file};
    // Only the first entry of a name is kept. That suits registers, whose names include the bank
    // and the layout, but a field name such as WNR belongs to several registers and has to be
    // looked up through child_infos().
    std::map<std::string, vrtapi::HUVERegInfo_t> regs;
    std::vector<vrtapi::HUVERegInfo_t> all;

    explicit view_rig_t(uint32_t kind) : r(product(kind)) {
        // Connects the view to the register file: describing gives it the identifiers, and this
        // object is what later reads and writes go to.
        view.set_target(&access);
        r.file->describe_registers(view);
        // Sized generously and cut down to the reported count below, so that no unused entry is
        // taken for a register.
        all.resize(4000);
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, uint32_t(all.size()), &n, all.data()),
                  vrtapi::HUVE_STATUS_OK);
        all.resize(n);
        for (const auto& i : all)
            regs.emplace(i.name, i);
    }
    bool has(const std::string& name) const { return regs.count(name) != 0; }
    // The pointers lead into `all`, which is no longer resized after construction. An unknown name
    // makes at() throw, which fails the test.
    std::vector<const vrtapi::HUVERegInfo_t*> child_infos(const std::string& name) {
        const vrtapi::HUVERegInfo_t& p = regs.at(name);
        // One place more than the announced count, so a surplus child would still be returned and
        // seen, and the buffer is not empty for a register without children.
        std::vector<uint32_t> ids(p.details.count + 1);
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVERegGetCompound(p.regNumber, 0, uint32_t(ids.size()), &n, ids.data()),
                  vrtapi::HUVE_STATUS_OK);
        std::vector<const vrtapi::HUVERegInfo_t*> out;
        // Follows the order the interface gives its children in, which lets a test compare field
        // names as a list. A number with no entry in `all` adds nothing.
        for (uint32_t i = 0; i < n; ++i)
            for (const auto& a : all)
                if (a.regNumber == ids[i]) out.push_back(&a);
        return out;
    }
    std::vector<std::string> children(const std::string& name) {
        std::vector<std::string> out;
        for (const vrtapi::HUVERegInfo_t* i : child_infos(name))
            out.push_back(i->name);
        return out;
    }
    // The bytes are copied whatever the status is, so a caller may use the value only after
    // HUVE_STATUS_OK.
    vrtapi::HUVEReturn_t read(const std::string& name, uint64_t& value) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regs.at(name).regNumber;
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = huve.HUVERegRead(1, &q, &n, 1);
        std::memcpy(&value, q.bytes, 8);
        return s;
    }
    // Passes eight bytes whatever the register's width. The status alone tells whether the write
    // was accepted.
    vrtapi::HUVEReturn_t write(const std::string& name, uint64_t value) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regs.at(name).regNumber;
        std::memcpy(q.bytes, &value, 8);
        uint32_t n = 0;
        return huve.HUVERegWrite(1, &q, &n, 1);
    }
};

TEST(SMMUv2DebugView, ListsEveryLayoutUnderTheRegistersOwnName) {
    for (uint32_t kind : {7u, 8u}) {
        view_rig_t v(kind);
        const std::string k = " (version " + std::to_string(kind) + ")";
        EXPECT_TRUE(v.has("SMMU_CB3_TTBR0.v7s")) << k;
        EXPECT_TRUE(v.has("SMMU_CB3_TTBR0.v7l")) << k;
        // A layout is entered as register name, dot, layout name. If the name were built on the
        // previous layout's, the second would come out as v7s.v7l.
        EXPECT_FALSE(v.has("SMMU_CB3_TTBR0.v7s.v7l")) << "each layout from the register's own name" << k;
        EXPECT_EQ(v.has("SMMU_CB3_TTBR0.v8l"), kind == 8) << k;
        EXPECT_EQ(v.regs.at("SMMU_CB3_TTBR0.v7l").bitsWide, 64u) << k;
        EXPECT_EQ(v.children("SMMU_CB3_TTBR0.v7l"), (std::vector<std::string>{"ASID8", "BaseAddress40"})) << k;
        // The access numbers of the walk arrive at the interface as attributes: a status register
        // can only be read, an invalidation only written.
        EXPECT_EQ(v.regs.at("SMMU_CB3_TLBSTATUS").attribute, vrtapi::HUVE_REG_READ_ONLY) << k;
        EXPECT_EQ(v.regs.at("SMMU_CB3_TLBIVA").attribute, vrtapi::HUVE_REG_WRITE_ONLY) << k;
        EXPECT_TRUE(v.has("SMMU_CBAR3.st1_st2nested")) << k;
        EXPECT_TRUE(v.has("SMMU_S2CR1.fault")) << k;
    }
    view_rig_t v8(8);
    EXPECT_EQ(v8.children("SMMU_CB3_TTBR0.v8l"), (std::vector<std::string>{"ASID16", "BaseAddress48"}));
}

TEST(SMMUv2DebugView, ReadsAndWritesReachTheRegisterFileAsDebugAccesses) {
    view_rig_t v(8);
    uint64_t value = 0;
    ASSERT_EQ(v.read("SMMU_IDR2", value), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(value, v.r.file->SMMU_IDR2);
    // Asserted and not just expected, because back() below needs at least one recorded check.
    ASSERT_FALSE(v.r.product->checks.empty());
    EXPECT_EQ(v.r.product->checks.back().offset, 0x028u);
    // The product sees the access with bit 18 of the attributes set, which separates a debugger's
    // read from a device's own transaction.
    EXPECT_NE(v.r.product->checks.back().attributes & (1u << 18), 0u) << "a debug access";

    // 0x00200402 sets bits 21, 10 and 1. The stored value is compared under the same mask, since
    // the other bits of the register are not the subject here.
    ASSERT_EQ(v.write("SMMU_CR0", 0x00200402), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v.r.file->SMMU_CR0.value() & 0x00200402, 0x00200402u) << "SMCFCFG, USFCFG and GFRE written";
    ASSERT_EQ(v.read("SMMU_CR0", value), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(value, v.r.file->SMMU_CR0.value());
    // An 8-byte register goes whole.
    ASSERT_EQ(v.write("SMMU_GFAR", 0x123456789ABCull), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(v.read("SMMU_GFAR", value), vrtapi::HUVE_STATUS_OK);
    // Bits outside kGFARValid are not kept, so the expected value is masked in the same way as the
    // stored one.
    EXPECT_EQ(value, 0x123456789ABCull & SMMU::register_file_t::kGFARValid);
    // A refused debug access fails for the debugger: the product's check faults it.
    v.r.product->set_access_check(1);
    EXPECT_NE(v.read("SMMU_IDR2", value), vrtapi::HUVE_STATUS_OK);
    // Lets accesses through again. The bank accesses that follow would be refused without it.
    v.r.product->set_access_check(2);
    // A bank's 8-byte register, whole, in bank 3 alone.
    ASSERT_EQ(v.write("SMMU_CB3_TTBR0.v8l", 0x0005000012345000ull), vrtapi::HUVE_STATUS_OK);
    // The mask keeps bits 63:48, where the written value holds 5, and bits 31:12, where it holds
    // 0x12345000. The remaining bits are left open.
    const uint64_t stored = v.r.banks->bank(3).ttbr0.get();
    EXPECT_EQ(stored & 0xFFFF0000FFFFF000ull, 0x0005000012345000ull);
    EXPECT_NE(v.r.banks->bank(2).ttbr0.get(), stored);
    // Written through one layout and read through another: the layouts are only different names
    // for the same bytes.
    ASSERT_EQ(v.read("SMMU_CB3_TTBR0.v7l", value), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(value, stored) << "every layout reads the one register";
    // A field write keeps the register's other bits.
    ASSERT_EQ(v.write("SMMU_CB3_FSYNR0", 0), vrtapi::HUVE_STATUS_OK);
    uint32_t number = 0;
    // Searches the children of this one register, because other registers have a field called WNR
    // too. The number stays 0 if there is none, which the assertion below catches.
    for (const vrtapi::HUVERegInfo_t* i : v.child_infos("SMMU_CB3_FSYNR0"))
        if (std::string(i->name) == "WNR") number = i->regNumber;
    ASSERT_NE(number, 0u);
    vrtapi::HUVEReg_t q;
    q.regNumber = number;
    uint64_t one = 1;
    std::memcpy(q.bytes, &one, 8);
    uint32_t n = 0;
    // The field's number takes the field's value, not the register's: the 1 is moved to bit 4 on
    // the way, and the whole register then reads 1 << 4 = 0x10.
    ASSERT_EQ(v.huve.HUVERegWrite(1, &q, &n, 1), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(v.read("SMMU_CB3_FSYNR0", value), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(value, 0x10u) << "WNR is bit 4";
}

TEST(SMMUv2DebugAccess, RefusesIdentifiersThatNameNoRegister) {
    rig_t r(product(8));
    SMMU::register_file_debug_access_t a(*r.file);
    // A valid identifier has at most one of the space bits 30, 29 and 28, bit 31 only together
    // with bit 30, bit 24 if and only if 8 bytes are asked for, a bank number that exists, and an
    // aligned offset in the low twelve bits. Each refused case breaks one of these rules.
    struct { uint32_t id, bytes; bool ok; const char* what; } cases[] = {
        {0xC0000024, 4, true, "SMMU_IDR1, non-secure view"},
        {0x40000024, 4, true, "SMMU_IDR1, secure view"},
        {0xC1000040, 8, true, "SMMU_GFAR"},
        {0xC0000040, 8, false, "8 bytes asked of a 4-byte identifier"},
        {0xC1000040, 4, false, "4 bytes asked of an 8-byte identifier"},
        {0x80000024, 4, false, "the non-secure view outside global register space 0"},
        {0x60000024, 4, false, "two spaces"},
        {0xC2000024, 4, false, "an unused bit"},
        {0xC0001024, 4, false, "an unused offset bit"},
        {0xC0000026, 4, false, "misaligned"},
        {0xC0030024, 4, false, "a bank number in global register space 0"},
        {0x01030020, 8, true, "SMMU_CB3_TTBR0"},
        {0x01040020, 8, false, "bank 4 of four"},
        {0x01FF0020, 8, false, "bank 255"},
        {0x2003000C, 4, true, "SMMU_CBAR3"},
        {0x2004000C, 4, false, "SMMU_CBAR of a missing bank"},
    };
    for (const auto& c : cases) {
        // The write puts back what the read just returned, or 0 if the read was refused, so an
        // accepted case does not bring a new value into the file.
        uint64_t v = 0;
        EXPECT_EQ(a.debug_read(c.id, &v, c.bytes), c.ok) << c.what;
        // The answer tells whether the identifier names a register, not whether a value was
        // stored: the read-only SMMU_IDR1 also accepts the write.
        EXPECT_EQ(a.debug_write(c.id, &v, c.bytes), c.ok) << c.what;
    }
    // Uses an identifier that is accepted above, so the refusal can come only from the register
    // file not being configured.
    rig_t unconfigured{rig_t::unconfigured_t()};
    SMMU::register_file_debug_access_t b(*unconfigured.file);
    uint64_t v = 0;
    EXPECT_FALSE(b.debug_read(0xC0000024, &v, 4)) << "before configuration";
}

} // namespace

namespace {

// Each access moves the identifier's own bytes, whole: a write takes only the value's low bytes
// of a 4-byte register, and a read answers the register alone whatever the value held before.
TEST(SMMUv2DebugAccess, ValuesGoWholeInTheirOwnBytes) {
    rig_t r(product(8));
    SMMU::register_file_debug_access_t a(*r.file);
    // The stored values are read straight from the bank, without the debug path, so an error that
    // a write and a read shared would still show.
    SMMU::context_bank_t& b3 = r.banks->bank(3);
    struct {
        const char* what;
        uint32_t id, bytes;
        // For a 4-byte register the two differ: of 0xDEADBEEF44BB00FF only 0x44BB00FF may arrive.
        // For SMMU_GFAR they may differ by the bits the register does not keep.
        uint64_t written, stored;
        const smmuv3::register_storage_t* storage;
    } cases[] = {
        {"SMMU_CB3_TTBR0, 8 bytes", 0x01030020, 8, 0x0005000012345000ull, 0x0005000012345000ull, &b3.ttbr0},
        {"SMMU_CB3_FAR, 8 bytes", 0x01030060, 8, 0x0000123456789ABCull, 0x0000123456789ABCull, &b3.far},
        {"SMMU_CB3_MAIR0, 4 bytes under a high word", 0x00030038, 4, 0xDEADBEEF44BB00FFull, 0x44BB00FFull,
         &b3.prrr_mair0},
        {"SMMU_CB3_CONTEXTIDR, 4 bytes under a high word", 0x00030034, 4, 0xFFFFFFFFA5A5A5A5ull, 0xA5A5A5A5ull,
         &b3.contextidr},
        {"SMMU_GFAR, 8 bytes", 0xC1000040, 8, 0x0000123456789ABCull,
         0x0000123456789ABCull & SMMU::register_file_t::kGFARValid, &r.file->SMMU_GFAR},
    };
    for (const auto& c : cases) {
        // A register of the same bank that none of the cases writes. A write that was too wide or
        // went to a wrong place could change it.
        const uint64_t other = b3.sctlr.get();
        uint64_t v = c.written;
        ASSERT_TRUE(a.debug_write(c.id, &v, c.bytes)) << c.what;
        EXPECT_EQ(v, c.written) << c.what << ": a write leaves the caller's value";
        EXPECT_EQ(c.storage->get(), c.stored) << c.what;
        EXPECT_EQ(b3.sctlr.get(), other) << c.what << ": the neighbours keep theirs";
        // Reads over zeros, ones and a mixed pattern. A 4-byte read that left the upper half alone
        // would pass over zeros but return 0xFFFFFFFF in the high word over ones.
        for (uint64_t before : {uint64_t(0), ~uint64_t(0), uint64_t(0x0123456789ABCDEFull)}) {
            v = before;
            ASSERT_TRUE(a.debug_read(c.id, &v, c.bytes)) << c.what;
            EXPECT_EQ(v, c.stored) << c.what << std::hex << ", read over 0x" << before;
        }
    }
    // A read-only word: the secure view reads the register, the non-secure view its own word.
    uint64_t secure = ~uint64_t(0), non_secure = ~uint64_t(0), non_secure_over_zero = 0;
    ASSERT_TRUE(a.debug_read(0x40000024u, &secure, 4));
    ASSERT_TRUE(a.debug_read(0xC0000024u, &non_secure, 4));
    // The same read once over ones and once over zeros. Equal results show that nothing of the
    // caller's old value remains, without having to name the word itself.
    ASSERT_TRUE(a.debug_read(0xC0000024u, &non_secure_over_zero, 4));
    EXPECT_EQ(secure, r.file->SMMU_IDR1);
    EXPECT_EQ(non_secure, non_secure_over_zero);
    // The register is 4 bytes wide, so the upper half of the 8-byte value has to be cleared by the
    // read.
    EXPECT_EQ(non_secure >> 32, 0u);
    // A refused read leaves the caller's value.
    uint64_t v = 0x5555;
    // Bank 4 of a model with banks 0 to 3. A caller that ignores the result still finds the value
    // it put in, not a zero that could pass for a register's content.
    EXPECT_FALSE(a.debug_read(0x01040020, &v, 8));
    EXPECT_EQ(v, 0x5555u);
}

} // namespace
