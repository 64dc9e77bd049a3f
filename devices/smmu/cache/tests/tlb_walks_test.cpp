// The TLB walks over a map ordered by tag and last address: the order of every kind of tag, the
// brackets of each invalidation scope, the run at one address, and the walk over every stage-1
// tag of a regime at one address, first over a fixed map and then over seeded random maps whose
// entries the walk must remove exactly.
#include "smmu/tlb_walks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "smmu/self_test_check.h"
#include "smmu/tlb_walks_self_test.h"

using namespace SMMU;
namespace id = SMMU::ptid;

namespace {

using entry_map_t = std::multimap<tlb_entry_key_t, int>;
using const_it = entry_map_t::const_iterator;

// A test entry covers the five addresses that end at its key address.
bool covers(const_it it, uint64_t va) { return it->first.last - va <= 4; }

std::string entry_text(const tlb_entry_key_t& k) {
    std::ostringstream os;
    print_tlb_tag(k.tag, os) << "-" << std::hex << std::setfill('0') << std::setw(16) << k.last;
    return os.str();
}

// The visitor of the walks: one line per run.
struct finder_t {
    std::ostringstream out;
    void operator()(const_it first, const_it end) {
        out << "Found:";
        for (const_it it = first; it != end; ++it)
            out << " " << entry_text(it->first);
        out << "\n";
    }
    std::string take() {
        const std::string s = out.str();
        out.str("");
        return s;
    }
};

// One identifier of the fixed map, with what it is.
struct ident_t {
    page_table_id_t tag;
    bool ns;
    bool hyp;        // a hyp or s-hyp kind
    int vmid;        // -1 for kinds without a VMID
    bool stage1;     // global, global-aset1 or ASID kind of a VMID
};

const uint16_t kAsids[] = {0, 1, 65535};
const uint16_t kVmids[] = {0, 1, 255, 65535};

// The identifiers in the order the map must hold them.
std::vector<ident_t> fixed_identifiers() {
    std::vector<ident_t> v;
    v.push_back({id::make(id::hyp), true, true, -1, false});
    v.push_back({id::make(id::hyp_aset1), true, true, -1, false});
    for (uint16_t a : kAsids)
        v.push_back({id::make(id::hyp_asid, a), true, true, -1, false});
    for (uint16_t vm : kVmids) {
        for (id::kind_t k : {id::ns_mmu_off, id::stage2_only, id::ns_global, id::ns_global_aset1})
            v.push_back({id::make(k, 0, vm), true, false, vm, k == id::ns_global || k == id::ns_global_aset1});
        for (uint16_t a : kAsids)
            v.push_back({id::make(id::ns_asid, a, vm), true, false, vm, true});
    }
    v.push_back({id::kEl3, false, false, -1, false});
    v.push_back({id::make(id::s_hyp), false, true, -1, false});
    v.push_back({id::make(id::s_hyp_aset1), false, true, -1, false});
    for (uint16_t a : kAsids)
        v.push_back({id::make(id::s_hyp_asid, a), false, true, -1, false});
    for (uint16_t vm : kVmids) {
        for (id::kind_t k : {id::s_mmu_off, id::s_ns_stage2_only, id::s_s_stage2_only, id::s_global, id::s_global_aset1})
            v.push_back({id::make(k, 0, vm), false, false, vm, k == id::s_global || k == id::s_global_aset1});
        for (uint16_t a : kAsids)
            v.push_back({id::make(id::s_asid, a, vm), false, false, vm, true});
    }
    return v;
}

struct fixed_map_t {
    std::vector<ident_t> ids = fixed_identifiers();
    entry_map_t map;
    fixed_map_t() {
        int n = 0;
        for (const ident_t& i : ids)
            for (uint64_t a : {0u, 10u})
                map.insert({tlb_entry_key_t{a, i.tag}, n++});
    }
    // "Found:" and every entry whose identifier passes, in the map's order.
    std::string listing(const std::function<bool(const ident_t&)>& pick, std::size_t* count = nullptr) const {
        std::string s = "Found:";
        std::size_t n = 0;
        for (const ident_t& i : ids)
            if (pick(i))
                for (uint64_t a : {0u, 10u}) {
                    s += " " + entry_text({a, i.tag});
                    ++n;
                }
        if (count)
            *count = n;
        return s + "\n";
    }
    std::string bracket(id_interval_t b) const {
        finder_t f;
        do_op_in_bracket(map, b, std::ref(f));
        return f.take();
    }
    std::string regime(uint64_t va, page_table_id_t start) const {
        finder_t f;
        for_each_regime_at_address(map, va, start, [&](page_table_id_t tag) {
            do_op_by_va(
                map, va, tag, [&](const_it it) { return same_key_covering_end(map, it, va, covers); }, std::ref(f));
        });
        return f.take();
    }
    std::string at(uint64_t va, page_table_id_t tag) const {
        finder_t f;
        do_op_by_va(map, va, tag, [&](const_it it) { return same_key_covering_end(map, it, va, covers); },
                            std::ref(f));
        return f.take();
    }
};

#define EXPECT_TEXT(got, expected) EXPECT_TRUE(SMMU::self_test_texts_match(got, expected)) << (got) << "\n---\n" << (expected)

TEST(TlbWalks, TheMapHoldsEveryKindOfTagInTheOrderOfTheInvalidationScopes) {
    fixed_map_t m;
    ASSERT_EQ(m.map.size(), 142u);
    std::size_t n = 0;
    EXPECT_TEXT(m.bracket({id::kInvalid, id::kLast}), m.listing([](const ident_t&) { return true; }, &n));
    EXPECT_EQ(n, 142u);
    const std::string all = m.bracket({id::kInvalid, id::kLast});
    EXPECT_EQ(all.substr(0, 67), "Found: hyp-0000000000000000 hyp-000000000000000a hyp-aset1-00000000");
}

TEST(TlbWalks, EachBracketListsExactlyItsEntries) {
    fixed_map_t m;
    namespace b = bracketing;
    struct case_t {
        std::string name;
        id_interval_t range;
        std::function<bool(const ident_t&)> pick;
        std::size_t count;
    };
    std::vector<case_t> cases = {
        {"world(ns)", b::world(true), [](const ident_t& i) { return i.ns; }, 66},
        {"world(s)", b::world(false), [](const ident_t& i) { return !i.ns; }, 76},
        {"hyp", b::hyp(), [](const ident_t& i) { return i.ns && i.hyp; }, 10},
        {"s_hyp", b::s_hyp(), [](const ident_t& i) { return !i.ns && i.hyp; }, 10},
        {"ns_non_hyp", b::ns_non_hyp(), [](const ident_t& i) { return i.ns && i.vmid >= 0; }, 56},
        {"s_non_hyp", b::s_non_hyp(), [](const ident_t& i) { return !i.ns && i.vmid >= 0; }, 64},
        {"el3", b::el3(), [](const ident_t& i) { return i.tag == id::kEl3; }, 2},
        {"hyp_asid(1)", b::hyp_asid(1), [](const ident_t& i) { return i.tag == id::make(id::hyp_asid, 1); }, 2},
        {"s_hyp_asid(1)", b::s_hyp_asid(1), [](const ident_t& i) { return i.tag == id::make(id::s_hyp_asid, 1); }, 2},
    };
    for (bool ns : {true, false}) {
        for (int v : {0, 1, 255, 65535, 20}) {
            const std::size_t all = v == 20 ? 0 : (ns ? 14 : 16), s1 = v == 20 ? 0 : 10;
            cases.push_back({"vmid " + std::to_string(v), b::vmid(ns, uint16_t(v)),
                             [=](const ident_t& i) { return i.ns == ns && i.vmid == v; }, all});
            cases.push_back({"vmid_s1 " + std::to_string(v), b::vmid_s1(ns, uint16_t(v)),
                             [=](const ident_t& i) { return i.ns == ns && i.vmid == v && i.stage1; }, s1});
        }
    }
    struct asid_case_t {
        bool ns;
        uint16_t asid, vmid;
        std::size_t count;
    };
    for (const asid_case_t& a : std::vector<asid_case_t>{{true, 0, 0, 2},      {true, 0, 1, 2},
                                                        {true, 1, 1, 2},      {true, 65535, 255, 2},
                                                        {false, 65535, 255, 2}, {true, 65535, 65535, 2},
                                                        {false, 65535, 65535, 2}, {false, 20, 1, 0},
                                                        {false, 0, 20, 0},    {false, 20, 20, 0},
                                                        {true, 20, 1, 0},     {true, 0, 20, 0},
                                                        {true, 20, 20, 0}}) {
        const page_table_id_t t = id::make(a.ns ? id::ns_asid : id::s_asid, a.asid, a.vmid);
        cases.push_back({"asid " + std::to_string(a.asid) + " vmid " + std::to_string(a.vmid),
                         b::asid_vmid(a.ns, a.asid, a.vmid), [=](const ident_t& i) { return i.tag == t; }, a.count});
    }
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t n = 0;
        EXPECT_TEXT(m.bracket(c.range), m.listing(c.pick, &n));
        EXPECT_EQ(n, c.count);
    }
}

TEST(TlbWalks, ARegimeWalkVisitsItsGlobalAndAsidTagsThatCoverTheAddress) {
    fixed_map_t m;
    // Global, global-aset1, ASIDs 0, 1 and 65535 of the regime, each with its entry at `last`.
    const auto five = [](page_table_id_t global, page_table_id_t asid0, uint64_t last) {
        std::string s;
        for (page_table_id_t t : {global, global + 1, asid0, asid0 + (1u << 5), asid0 + (uint64_t(65535) << 5)})
            s += "Found: " + entry_text({last, t}) + "\n";
        return s;
    };
    for (bool ns : {true, false}) {
        for (uint16_t v : {0, 1, 20}) {
            SCOPED_TRACE(std::to_string(ns) + " vmid " + std::to_string(v));
            const page_table_id_t g = id::make(ns ? id::ns_global : id::s_global, 0, v);
            const page_table_id_t a0 = id::make(ns ? id::ns_asid : id::s_asid, 0, v);
            const bool present = v != 20;
            EXPECT_EQ(m.regime(0, g), present ? five(g, a0, 0) : "");
            EXPECT_EQ(m.regime(4, g), "");
            EXPECT_EQ(m.regime(6, g), present ? five(g, a0, 10) : "");
            EXPECT_EQ(m.regime(10, g), present ? five(g, a0, 10) : "");
            EXPECT_EQ(m.regime(20, g), "");
        }
    }
    EXPECT_EQ(m.regime(10, id::make(id::hyp)), five(id::make(id::hyp), id::make(id::hyp_asid, 0), 10));
    EXPECT_EQ(m.regime(10, id::make(id::s_hyp)), five(id::make(id::s_hyp), id::make(id::s_hyp_asid, 0), 10));
    EXPECT_EQ(m.regime(10, id::make(id::ns_global, 0, 65535)),
              five(id::make(id::ns_global, 0, 65535), id::make(id::ns_asid, 0, 65535), 10));
    EXPECT_EQ(m.regime(10, id::make(id::s_global, 0, 65535)),
              five(id::make(id::s_global, 0, 65535), id::make(id::s_asid, 0, 65535), 10));
    // Only the first tag of a regime starts one.
    EXPECT_EQ(m.regime(10, id::make(id::ns_mmu_off, 0, 1)), "");
}

TEST(TlbWalks, TheRunAtAnAddressIsTheFirstNodeNotBelowItWhenThatCoversIt) {
    fixed_map_t m;
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::hyp_aset1), id::make(id::s_hyp), id::make(id::s_hyp_aset1),
                              id::make(id::hyp_asid, 1), id::make(id::s_hyp_asid, 1), id::kEl3,
                              id::make(id::s_s_stage2_only, 0, 1), id::make(id::s_ns_stage2_only, 0, 1)}) {
        SCOPED_TRACE(entry_text({0, t}));
        EXPECT_EQ(m.at(8, t), "Found: " + entry_text({10, t}) + "\n");
    }
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::s_hyp), id::make(id::hyp_asid, 1),
                              id::make(id::s_hyp_asid, 1), id::kEl3})
        EXPECT_EQ(m.at(20, t), "");
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::s_hyp), id::kEl3})
        EXPECT_EQ(m.at(4, t), "");
    EXPECT_EQ(m.at(6, id::kEl3), "Found: el3-000000000000000a\n");
    EXPECT_EQ(m.at(0, id::kEl3), "Found: el3-0000000000000000\n");
}

TEST(TlbWalks, TheCoveringSearchSkipsWhatItIsToldToAndChecksTheTag) {
    entry_map_t m;
    const page_table_id_t t = id::make(id::ns_asid, 3, 7);
    m.insert({{10, t}, 1});  // skipped below
    m.insert({{20, t}, 2});
    m.insert({{30, id::make(id::ns_asid, 4, 7)}, 3});
    const auto skip_one = [](const_it it) { return it->second == 1; };
    const auto skip_none = [](const_it) { return false; };
    EXPECT_EQ(tlb_find_covering(m, t, 8, skip_none, covers)->second, 1);
    EXPECT_EQ(tlb_find_covering(m, t, 8, skip_one, covers), m.end());  // 20 does not cover 8
    EXPECT_EQ(tlb_find_covering(m, t, 16, skip_one, covers)->second, 2);
    EXPECT_EQ(tlb_find_covering(m, t, 26, skip_none, covers), m.end());  // the next tag's entry
}

// ---- seeded random maps ----

TEST(TlbWalks, SeededRandomMapsLoseExactlyTheEntriesOfTheRegimeAtTheAddress) {
    uint64_t x = kTlbRemovalSelfTestStart;
    std::ostringstream reports;
    random_tlbi_test_t t(x, "walks", reports);
    t.run(0);
    EXPECT_EQ(t.removed, 0u);
    t.iterations(512);
    EXPECT_EQ(t.runs, 2049u);
    EXPECT_EQ(t.failures, 0u) << reports.str();
    EXPECT_EQ(reports.str(), "");
    // The fixed parameters make the walk remove something in many runs.
    EXPECT_GT(t.removed, 1000u);
}

TEST(TlbWalks, ExpectedEntriesLeftBehindAreReportedWithBothMaps) {
    uint64_t x = kTlbRemovalSelfTestStart;
    std::ostringstream reports;
    random_tlbi_test_t t(x, "walks", reports);
    t.add_entry(t.address + 4, random_tlbi_test_t::global(true, t.vmid));  // expected
    t.add_entry(t.address + 5, random_tlbi_test_t::global(true, t.vmid));  // too far
    t.add_entry(t.address + 2, random_tlbi_test_t::global(true, t.vmid));  // overlaps the first: dropped
    EXPECT_EQ(t.expected.size(), 1u);
    EXPECT_EQ(t.m.size(), 2u);
    EXPECT_EQ(t.report_text({}), "Not all expected entries were removed from the map:-\n"
                                 "ns = 1 vmid:60605 0x81fe9e6a146630ef\n"
                                 "Remaining elements in 'expected':-\n"
                                 "    ns-global-vmid:60605-81fe9e6a146630f3\n"
                                 "Remaining elements in 'm':-\n"
                                 "    ns-global-vmid:60605-81fe9e6a146630f3\n"
                                 "    ns-global-vmid:60605-81fe9e6a146630f4\n"
                                 "Found entries are:-\n");
    // An expected entry the walk cannot reach (it is in no map it walks) is reported after the
    // removal, with what was found, and the runs go on.
    t.expected.insert({{t.address + 1, id::make(id::ns_asid, 7, t.vmid)}, 0});
    t.remove_at_address();
    EXPECT_EQ(t.failures, 1u);
    const std::string r = reports.str();
    EXPECT_EQ(r.rfind("walks:", 0), 0u) << "the head names the source given";
    EXPECT_NE(r.find(": *** ERROR *** Not all expected entries were removed from the map:-\n"
                     "ns = 1 vmid:60605 0x81fe9e6a146630ef\n"
                     "Remaining elements in 'expected':-\n"
                     "    ns-asid:7-vmid:60605-81fe9e6a146630f0\n"
                     "Remaining elements in 'm':-\n"
                     "    ns-global-vmid:60605-81fe9e6a146630f4\n"
                     "Found entries are:-\n"
                     "    ns-global-vmid:60605-81fe9e6a146630f3\n"),
              std::string::npos)
        << r;
    EXPECT_TRUE(t.m.size() == 1u && t.expected.size() == 1u);
}

// An entry the walk hands over that was not expected stops the runs with an error.
TEST(TlbWalks, AnUnexpectedEntryGivenToTheRemovalIsAnError) {
    uint64_t x = kTlbRemovalSelfTestStart;
    std::ostringstream reports;
    random_tlbi_test_t t(x, "walks", reports);
    t.m.insert({{t.address, random_tlbi_test_t::global(true, t.vmid)}, 0});  // removed, never expected
    try {
        t.remove_at_address();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unexpected entry was given to this by do_op_by_va_for_all_asid_all_global\n");
    }
}

// 512 drawn parameter sets of 512 iterations each: the CTest label LONG_TESTS runs it.
TEST(TlbWalks, DISABLED_LongSeededRandomMaps) {
    uint64_t x = kTlbRemovalSelfTestStart;
    std::ostringstream reports;
    random_tlbi_test_t t(x, "walks", reports);
    t.run(0);
    t.iterations(512);
    t.long_runs();
    EXPECT_EQ(t.runs, 2049u + 512u * 512u * 4u);
    EXPECT_EQ(t.failures, 0u) << reports.str();
}

// The start-up form of the fixed map's checks passes (a failing text would end this process).
TEST(TlbWalks, TheStartUpCheckOfTheFixedMapPasses) {
    testing::internal::CaptureStderr();
    tlb_entry_order_self_test("walks");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A key in the pattern's commentary form is the tag (its numbers in the stream's base), a blank
// and "0x" with 16 lower-case digits, whatever the caller's stream was set to; the caller's flags
// and fill are still there for what it writes next.
TEST(TlbKeys, TheCommentaryFormLeavesTheCallersStreamAsItWas) {
    const tlb_entry_key_t key{0x1f, id::make(id::ns_asid, 5, 7)};
    const struct {
        const char* stream;
        std::function<void(std::ostream&)> set;
        const char* tag;
        const char* after;  // 255 written after the key in a width of 6
    } cases[] = {
        {"plain", [](std::ostream&) {}, "ns-asid:5-vmid:7", "   255"},
        {"hex, base shown, upper case", [](std::ostream& os) { os << std::hex << std::showbase << std::uppercase; },
         "ns-asid:0X5-vmid:0X7", "  0XFF"},
        {"fill '*', left", [](std::ostream& os) { os << std::setfill('*') << std::left; }, "ns-asid:5-vmid:7",
         "255***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        std::ostringstream os;
        c.set(os);
        print_cache_key(os, key) << std::setw(6) << 255;
        EXPECT_EQ(os.str(), std::string(c.tag) + " 0x000000000000001f" + c.after);
    }
}

} // namespace
