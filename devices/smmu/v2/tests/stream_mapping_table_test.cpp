#include "smmuv2/stream_mapping_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/trace_listener.h"

namespace {

using SMMU::stream_mapping_table_t;

// Watches every condition of the table the way a model's deferral owner does: a signalled
// condition's group is handed here, and the test names which condition it was.
struct watcher_t : SMMU::deferred_revoke_if {
    std::vector<SMMU::condition_t::ConditionRemapDecisionGroup*> handed;
    SMMU::conditions_t set;
    stream_mapping_table_t& table;
    explicit watcher_t(stream_mapping_table_t& t) : table(t) {
        current() = this;
        set.deferral_owner = this;
        for (unsigned g = 0; g < stream_mapping_table_t::kGroups; ++g)
            set.add(t.entry(g));
        set.add(t.no_match(false));
        set.add(t.no_match(true));
    }
    void defer(SMMU::condition_t::ConditionRemapDecisionGroup* g) override { handed.push_back(g); }
    // Names of the signalled conditions since the last call: group numbers, "s" and "ns".
    std::set<std::string> take(stream_mapping_table_t& t) {
        std::set<std::string> names;
        for (auto* g : handed) {
            for (unsigned i = 0; i < stream_mapping_table_t::kGroups; ++i)
                if (g == t.entry(i).group())
                    names.insert(std::to_string(i));
            if (g == t.no_match(false).group())
                names.insert("s");
            if (g == t.no_match(true).group())
                names.insert("ns");
        }
        for (auto* g : handed)
            g->finish_deferred_revoke();
        handed.clear();
        return names;
    }
    ~watcher_t() override {
        for (auto* g : handed)
            g->finish_deferred_revoke();
        set.clear();
        // The table's conditions outlive the watcher.
        for (unsigned g = 0; g < stream_mapping_table_t::kGroups; ++g)
            table.entry(g).group()->deferral_owner = nullptr;
        table.no_match(false).group()->deferral_owner = nullptr;
        table.no_match(true).group()->deferral_owner = nullptr;
        current() = nullptr;
    }
    // Where a transaction's conditions hand their revokes, as the model's controller does.
    static watcher_t*& current() {
        static watcher_t* w = nullptr;
        return w;
    }
};

stream_mapping_table_t::configuration_t config(bool matching = true) {
    stream_mapping_table_t::configuration_t c;
    c.numsmrg = 8;
    c.nsnumsmrgo = 4;  // 0-3 Non-secure, 4-7 Secure
    c.smr_implemented = 0xFFFF7FFFu;
    c.s2cr_implemented = 0x0FFF0FFFu;
    c.stream_matching = matching;
    return c;
}

uint32_t smr(uint32_t mask, uint32_t id, bool valid = true) { return (valid ? 0x80000000u : 0) | (mask << 16) | id; }

struct matched_t {
    unsigned count;
    int entry;
    std::set<std::string> conditions;
};

matched_t match(stream_mapping_table_t& t, uint16_t sid, bool ns) {
    SMMU::conditions_t conditions;
    conditions.deferral_owner = watcher_t::current();
    SMMU::smt_match_t m;
    m.trans_id = 77;
    m.stream_id = sid;
    m.non_secure = ns;
    m.conditions = &conditions;
    t.match(m);
    std::ostringstream os;
    conditions.print(os);
    matched_t r{m.match_count, m.matched_entry, {}};
    for (unsigned g = 0; g < stream_mapping_table_t::kGroups; ++g)
        if (conditions.contains(t.entry(g)))
            r.conditions.insert(std::to_string(g));
    if (conditions.contains(t.no_match(false)))
        r.conditions.insert("s");
    if (conditions.contains(t.no_match(true)))
        r.conditions.insert("ns");
    return r;
}

struct table_fixture : ::testing::Test {
    SMMU::smmu_allocator_t allocator;
    stream_mapping_table_t table;
    void SetUp() override {
        allocator.deferral_enabled = false;
        table.set_allocator(&allocator);
        table.smrg_matched.defineFields();
        table.exidenable_changed.defineFields();
        table.reset(config(), 0xC0FFEE);
        for (unsigned g = 0; g < 8; ++g) {
            table.write_smr(g, 0);
            table.write_s2cr(g, 0);
        }
    }
};

TEST_F(table_fixture, MatchingTakesEveryGroupOfTheSideThatAcceptsTheStream) {
    table.write_smr(1, smr(0x000F, 0x120));  // 0x120-0x12F
    table.write_smr(2, smr(0x0000, 0x125));
    table.write_smr(3, smr(0x7FFF, 0, false));
    table.write_smr(5, smr(0x0000, 0x125));  // Secure side
    vp_testing::TraceListener heard;
    heard.listen(table.smrg_matched);
    const struct {
        uint16_t sid;
        bool ns;
        unsigned count;
        int entry;
        std::set<std::string> conditions;
    } cases[] = {
        {0x125, true, 2, 1, {"1", "2"}},
        {0x12A, true, 1, 1, {"1"}},
        {0x130, true, 0, -1, {"ns"}},
        {0x8125, true, 0, -1, {"ns"}},  // bit 15 never matches a 15-bit group
        {0x125, false, 1, 5, {"5"}},
        {0x126, false, 0, -1, {"s"}},
    };
    for (const auto& c : cases) {
        const matched_t r = match(table, c.sid, c.ns);
        EXPECT_EQ(r.count, c.count) << std::hex << c.sid;
        EXPECT_EQ(r.entry, c.entry) << std::hex << c.sid;
        EXPECT_EQ(r.conditions, c.conditions) << std::hex << c.sid;
    }
    ASSERT_EQ(heard.events.size(), 4u);
    EXPECT_EQ(heard.events[0], (std::vector<std::string>{"77", "1",
                                                         "smt_entry[SMMU_SMRn_nEXID:[ VALID:1 MASK:0x000f ID:0x0120 ], "
                                                         "1:SMMU_S2CRn_Translation:[ transientcfg_use_trans "
                                                         "instcfg_use_trans privcfg_use_trans WACFG:waracfg_use_trans "
                                                         "RACFG:waracfg_use_trans nscfg_use_trans s2crtype_translate "
                                                         "memattr_so MTCFG:0 EXIDVALID:0 shcfg_use_trans CBNDX:0 ]]"}));
    EXPECT_EQ(heard.events[1][1], "2");
    EXPECT_EQ(heard.events[3][1], "5");
}

TEST_F(table_fixture, ExtendedGroupsMatchSixteenBitsWhenExidValid) {
    auto c = config();
    c.smr_implemented = 0xFFFFFFFFu;  // bit 15 is EXID's
    table.reset(c, 9);
    for (unsigned g = 0; g < 8; ++g) {
        table.write_smr(g, 0);
        table.write_s2cr(g, 0);
    }
    watcher_t w(table);
    vp_testing::TraceListener changed;
    changed.listen(table.exidenable_changed);
    table.set_exidenable(true, true);
    // Every Non-secure group changes form and the side's no-match decisions go too; the Secure
    // side keeps its decisions.
    EXPECT_EQ(w.take(table), (std::set<std::string>{"0", "1", "2", "3", "ns"}));
    ASSERT_EQ(changed.events.size(), 1u);
    EXPECT_EQ(changed.events[0], (std::vector<std::string>{"1", "1"}));  // which SMMU_CR0, then value
    table.set_exidenable(true, true);
    EXPECT_EQ(changed.events.size(), 1u) << "no change, no event";

    table.write_smr(0, 0x000F8125u);  // EXMASK 0x000F, EXID 0x8125
    EXPECT_EQ(match(table, 0x8125, true).count, 0u) << "EXIDVALID is clear";
    w.take(table);
    table.write_s2cr(0, 0x400);
    EXPECT_EQ(w.take(table), (std::set<std::string>{"0", "ns"})) << "valid now; no other group shares its streams";
    EXPECT_EQ(match(table, 0x812A, true).conditions, std::set<std::string>{"0"});
    EXPECT_EQ(match(table, 0x0125, true).conditions, std::set<std::string>{"ns"});
    std::ostringstream os;
    table.entry(0).print(os);
    EXPECT_EQ(os.str().rfind("smt_entry[SMMU_SMRn_EXID:[ EXMASK:0x000f EXID:0x8125 ], 0:SMMU_S2CRn_Translation:[ ", 0), 0u)
        << os.str();

    table.set_exidenable(false, true);
    EXPECT_EQ(w.take(table), (std::set<std::string>{"4", "5", "6", "7", "s"}));
    EXPECT_EQ(changed.events.back(), (std::vector<std::string>{"0", "1"}));
}

TEST_F(table_fixture, MatchingFollowsEveryChangeOfAGroupsForm) {
    auto c = config();
    c.smr_implemented = 0xFFFFFFFFu;  // bit 15 is EXID's
    table.reset(c, 9);
    for (unsigned g = 0; g < 8; ++g) {
        table.write_smr(g, 0);
        table.write_s2cr(g, 0);
    }
    // Each step changes one thing; then the StreamIDs' first matching group (-1 none) of the
    // Non-secure side.
    const struct {
        const char* step;
        std::function<void()> change;
        int at_0125, at_8125, at_812a;
    } steps[] = {
        {"SMR valid", [&] { table.write_smr(0, smr(0x000F, 0x120)); }, 0, -1, -1},
        {"SMR invalid", [&] { table.write_smr(0, smr(0x000F, 0x120, false)); }, -1, -1, -1},
        {"EXIDVALID", [&] { table.write_s2cr(0, 0x400); }, -1, -1, -1},
        {"extended pattern", [&] { table.write_smr(0, 0x000F8125u); }, -1, -1, -1},
        {"EXIDENABLE on", [&] { table.set_exidenable(true, true); }, -1, 0, 0},
        {"EXIDVALID clear", [&] { table.write_s2cr(0, 0); }, -1, -1, -1},
        {"EXIDVALID again", [&] { table.write_s2cr(0, 0x400); }, -1, 0, 0},
        {"EXMASK none", [&] { table.write_smr(0, 0x00008125u); }, -1, 0, -1},
        {"EXIDENABLE off", [&] { table.set_exidenable(true, false); }, -1, -1, -1},
        {"15-bit group", [&] { table.write_smr(1, smr(0x7FFF, 0)); }, 1, -1, -1},
        {"reset and SMRs cleared",
         [&] {
             table.reset(c, 9);
             for (unsigned g = 0; g < 8; ++g)
                 table.write_smr(g, 0);
         },
         -1, -1, -1},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(match(table, 0x0125, true).entry, s.at_0125) << s.step;
        EXPECT_EQ(match(table, 0x8125, true).entry, s.at_8125) << s.step;
        EXPECT_EQ(match(table, 0x812A, true).entry, s.at_812a) << s.step;
    }
}

TEST_F(table_fixture, AnSmrWriteSignalsTheGroupsItsOldOrNewPatternOverlaps) {
    table.write_smr(1, smr(0x00FF, 0x100));  // 0x100-0x1FF
    table.write_smr(2, smr(0x0000, 0x105));
    table.write_smr(3, smr(0x0000, 0x305));
    table.write_smr(6, smr(0x0000, 0x105));  // the Secure side is never touched
    watcher_t w(table);
    const struct {
        uint32_t value;
        std::set<std::string> signalled;
    } writes[] = {
        // Neither value valid: only the group's own decisions.
        {smr(0x00FF, 0x100, false), {"0"}},
        // Groups 1 and 2 share StreamIDs with 0x100-0x1FF; 3 does not. New decisions may match.
        {smr(0x00FF, 0x100), {"0", "1", "2", "ns"}},
        // The old pattern's groups and the new one's.
        {smr(0x00FF, 0x300), {"0", "1", "2", "3", "ns"}},
        // Group 1 stays signalled by the table's old rule (masked id bits against its own).
        {smr(0x00FF, 0x300, false), {"0", "1", "3"}},
        {smr(0x00FF, 0x300, false), {}},
        // That rule signals every group for a pattern without mask bits.
        {smr(0x0000, 0x777), {"0", "1", "2", "3", "ns"}},
    };
    for (const auto& c : writes) {
        table.write_smr(0, c.value);
        EXPECT_EQ(w.take(table), c.signalled) << std::hex << c.value;
    }
}

// A change of a group's SMR the table did not write itself (a read's callback changed it): the
// groups either value overlaps are signalled when one of them is valid; the side's no-match
// condition when the group itself is.
TEST_F(table_fixture, AnSmrChangeRefreshesTheMatchesItsValuesOverlap) {
    table.write_smr(1, smr(0x00FF, 0x100));  // 0x100-0x1FF
    table.write_smr(2, smr(0x0000, 0x105));
    table.write_smr(3, smr(0x0000, 0x305));
    table.write_smr(6, smr(0x0000, 0x105));  // the Secure side is never touched
    watcher_t w(table);
    const struct {
        const char* what;
        unsigned group;
        uint32_t valid_smr;  // what the group itself holds
        uint32_t old_value, new_value;
        bool refresh;  // refresh_matches itself, whatever the values
        std::set<std::string> signalled;
    } cases[] = {
        {"neither value valid", 0, 0, smr(0x00FF, 0x100, false), smr(0x00FF, 0x300, false), false, {}},
        // Both patterns count: 0x300-0x3FF takes group 3 in, 0x100-0x1FF groups 1 and 2.
        {"the new value valid, the group not", 0, 0, smr(0x00FF, 0x300, false), smr(0x00FF, 0x100), false,
         {"1", "2", "3"}},
        {"the old value valid, the group valid", 0, smr(0x00FF, 0x300), smr(0x0000, 0x305), smr(0x00FF, 0x300, false),
         false, {"1", "2", "3", "ns"}},
        // A pattern without mask bits signals every group by the table's old rule, as a write does.
        {"refreshed with neither valid", 0, 0, smr(0x0000, 0x105, false), smr(0x0000, 0x105, false), true,
         {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        table.write_smr(c.group, c.valid_smr);
        w.take(table);
        if (c.refresh)
            table.refresh_matches(c.group, c.old_value, c.new_value);
        else
            table.smr_changed(c.group, c.old_value, c.new_value);
        EXPECT_EQ(w.take(table), c.signalled);
    }
}

TEST(StreamMappingTable, ResetDrawsUnknownValuesUnderTheImplementedBits) {
    for (bool matching : {true, false}) {
        stream_mapping_table_t a, b;
        a.reset(config(matching), 1234);
        b.reset(config(matching), 1234);
        bool any_random = false;
        for (unsigned g = 0; g < 8; ++g) {
            uint32_t smr_a, s2cr_a, smr_b, s2cr_b;
            a.read_smr(g, smr_a);
            b.read_smr(g, smr_b);
            a.read_s2cr(g, s2cr_a);
            b.read_s2cr(g, s2cr_b);
            EXPECT_EQ(smr_a, smr_b) << "the same seed draws the same values";
            EXPECT_EQ(s2cr_a, s2cr_b);
            EXPECT_EQ(smr_a & ~config().smr_implemented, 0u);
            EXPECT_EQ(s2cr_a & ~config().s2cr_implemented, 0u);
            if (!matching) {
                EXPECT_EQ(smr_a, 0u) << "stream indexing has no SMR";
            }
            any_random = any_random || s2cr_a;
        }
        EXPECT_TRUE(any_random);
        EXPECT_TRUE(a.initialised());
    }
    // The generator: rand48 from the seed, two steps a draw.
    stream_mapping_table_t t;
    t.reset(config(), 0);
    stream_mapping_table_t u;
    u.reset(config(), 1);
    uint32_t x, y;
    t.read_s2cr(0, x);
    u.read_s2cr(0, y);
    EXPECT_NE(x, y);
}

TEST_F(table_fixture, StreamIndexingSelectsTheEntryOfTheSidesRange) {
    table.reset(config(false), 5);
    watcher_t w(table);
    EXPECT_EQ(match(table, 2, true).conditions, std::set<std::string>{"2"});
    EXPECT_EQ(match(table, 4, true).conditions, std::set<std::string>{"ns"});
    EXPECT_EQ(match(table, 4, false).conditions, std::set<std::string>{"4"});
    EXPECT_EQ(match(table, 9, false).conditions, std::set<std::string>{"s"});
    uint32_t v = 1;
    table.write_smr(2, 0xFFFFFFFFu);
    table.read_smr(2, v);
    EXPECT_EQ(v, 0u) << "every SMR bit is held 0";
}

// A group that the StreamID indexes has no match register to show, unless its side takes
// extended ids: then the entry (a condition, printed wherever it is) shows the extended form of its
// match register first, as every extended entry does.
TEST_F(table_fixture, AnIndexedEntryShowsItsMatchRegisterOnlyInTheExtendedForm) {
    table.reset(config(false), 5);
    std::ostringstream plain, extended;
    table.entry(2).print(plain);
    table.set_exidenable(true, true);
    table.entry(2).print(extended);
    EXPECT_EQ(plain.str().rfind("smt_entry[2:SMMU_S2CRn_", 0), 0u) << plain.str();
    EXPECT_EQ(extended.str().rfind("smt_entry[SMMU_SMRn_EXID:[ EXMASK:0x0000 EXID:0x0000 ], 2:SMMU_S2CRn_", 0), 0u)
        << extended.str();
}

TEST_F(table_fixture, GroupsBeyondTheImplementedOnesReadZeroIgnoreWritesAndAreTraced) {
    struct owner_t : SMMU::smt_owner_if {
        std::vector<std::string> lines;
        void trace_register_access(bool, const std::string& text) override { lines.push_back(text); }
    } owner;
    table.set_owner(&owner);
    uint32_t data = 0xDEAD;
    EXPECT_EQ(table.read_smr(8, data, "ns-priv"), uint32_t(SMMU::smt_read_as_zero));
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(table.write_s2cr(200, 0x1234, "ns-priv"), uint32_t(SMMU::smt_write_ignored));
    ASSERT_EQ(owner.lines.size(), 2u);
    EXPECT_EQ(owner.lines[0],
              "ns-priv->SMMU_STREAM_MAPPING_TABLE_NON_EXISTENT_REGISTER_GROUP:[ ]->results:[ read_as_zero:1 ]");
    EXPECT_EQ(owner.lines[1],
              "write: ns-priv->SMMU_STREAM_MAPPING_TABLE_NON_EXISTENT_REGISTER_GROUP:[ ]->results:[ write_ignored:1 ]");
    std::ostringstream os;
    SMMU::print_smt_access_results(os, 0xA0000001u);
    SMMU::print_smt_violations(os, 0x3D000008u);
    EXPECT_EQ(os.str(), "results:[ is_faulting:0x1 security_violation:1 read_as_zero:1 ] (security alignment read/write "
                        "access-size unpredictable SMMU_SCR1.GASRAE violation)");
}

TEST_F(table_fixture, PrintedFormsListTheValidGroups) {
    table.write_smr(2, smr(0x0003, 0x044));
    table.write_s2cr(2, 0x00020000u);
    std::ostringstream os;
    table.print(os);
    EXPECT_EQ(os.str(),
              "SMMU_SMR0..7 should be bits : --------_--------_0-------_--------\n"
                  "    smt_entry[SMMU_SMRn_nEXID:[ VALID:1 MASK:0x0003 ID:0x0044 ], 2:SMMU_S2CRn_Fault:[ Reserved0:0 "
                  "Reserved1:0 s2crtype_fault Reserved2:0 EXIDVALID:0 Reserved3:0 ]]\n");
    // A caller's stream keeps its own base after the table or an entry is printed into it.
    std::ostringstream hex;
    hex << std::hex;
    table.print(hex) << 255 << " ";
    table.entry(2).print(hex) << 255;
    std::ostringstream entry;
    table.entry(2).print(entry);
    EXPECT_EQ(hex.str(), os.str() + "ff " + entry.str() + "ff");
    std::ostringstream smrn;
    SMMU::print_SMMU_SMRn(smrn, smr(0x0003, 0x044));
    EXPECT_EQ(smrn.str(), "SMMU_SMRn:[ VALID_careful:1 MASK_careful:3 ID_careful:68 EXMASK_careful:32771 "
                          "EXID_careful:68 ]");
    EXPECT_STREQ(SMMU::s2cr_type_name(2), "s2crtype_fault");
    EXPECT_STREQ(SMMU::s2cr_type_name(4), "<unknown>");
    std::ostringstream names;
    table.no_match(false).print(names);
    names << " ";
    table.no_match(true).print(names);
    EXPECT_EQ(names.str(), "no_match_any_secure_smt_entry no_match_any_non_secure_smt_entry");
}

}  // namespace
