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

#include "pv/drand48.h"
#include "smmu/self_test_check.h"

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
        for_each_in_bracket(map, b, std::ref(f));
        return f.take();
    }
    std::string regime(uint64_t va, page_table_id_t start) const {
        finder_t f;
        for_each_regime_at_address(map, va, start, [&](page_table_id_t tag) {
            for_each_at_address(
                map, va, tag, [&](const_it it) { return same_key_covering_end(map, it, va, covers); }, std::ref(f));
        });
        return f.take();
    }
    std::string at(uint64_t va, page_table_id_t tag) const {
        finder_t f;
        for_each_at_address(map, va, tag, [&](const_it it) { return same_key_covering_end(map, it, va, covers); },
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

struct random_tlbi_test_t {
    uint64_t& x;
    bool ns = true;
    uint16_t vmid = 60605;
    uint64_t address = 0x81FE9E6A146630EFull;
    uint32_t asid_base = 27912;
    uint32_t near_address = 50, same_vmid = 50, populate = 15, near_asid = 10;
    entry_map_t expected, m;
    uint64_t runs = 0, removed = 0, failures = 0;
    std::string first_report;

    explicit random_tlbi_test_t(uint64_t& state) : x(state) {}

    uint32_t draw() { return pv::drand48Draw(x); }
    bool chance(uint32_t p) { return draw() % 100 < p; }
    uint16_t r16() { return uint16_t(draw()); }
    uint64_t r64() {
        const uint64_t hi = draw();
        return (hi << 32) | draw();
    }
    uint64_t random_address() { return chance(near_address) ? address + draw() % 5 : r64(); }
    uint16_t random_vmid() { return chance(same_vmid) ? vmid : r16(); }
    bool random_world() {
        if (chance(75))
            return ns;
        return draw() % 100 < 50;
    }
    uint16_t random_asid() { return chance(near_asid) ? uint16_t(asid_base + draw() % 5) : r16(); }
    static page_table_id_t global(bool w, uint16_t v) { return id::make(w ? id::ns_global : id::s_global, 0, v); }

    void add_entry(uint64_t last, page_table_id_t tag) {
        const uint32_t k = id::kind_of(tag);
        const bool is_expected = (k == 6 || k == 8 || k == 16 || k == 18) && id::vmid_of(tag) == vmid &&
                                 ((tag >> 63) == 0) == ns && last - address <= 4;
        const tlb_entry_key_t key{last, tag};
        if (!is_expected) {
            m.insert({key, 0});
            return;
        }
        const entry_map_t::iterator at = expected.lower_bound(key);
        if (at != expected.end() && at->first.tag == tag && at->first.last - last <= 4)
            return;
        if (at != expected.begin()) {
            const entry_map_t::iterator before = std::prev(at);
            if (before->first.tag == tag && last - before->first.last <= 4)
                return;
        }
        expected.insert({key, 0});
        m.insert({key, 0});
    }

    void run(unsigned asid_entries) {
        expected.clear();
        m.clear();
        ++runs;
        if (chance(populate))
            add_entry(random_address(), id::make(id::hyp));
        if (chance(populate))
            add_entry(random_address(), id::kEl3);
        do {
            if (chance(populate)) {
                const uint16_t v = random_vmid();
                const bool w = random_world();
                add_entry(random_address(), id::make(w ? id::ns_mmu_off : id::s_mmu_off, 0, v));
            }
            if (chance(populate)) {
                const uint16_t v = random_vmid();
                const bool w = random_world();
                add_entry(random_address(), global(w, v));
            }
        } while (draw() % 100 <= 19);
        for (unsigned i = 0; i < asid_entries; ++i) {
            const uint16_t v = chance(same_vmid) ? vmid : r16();
            const uint16_t a = random_asid();
            const bool w = random_world();
            add_entry(random_address(), id::make(w ? id::ns_asid : id::s_asid, a, v));
        }
        entry_map_t found;
        for_each_regime_at_address(m, address, global(ns, vmid), [&](page_table_id_t tag) {
            for_each_at_address(
                m, address, tag, [&](const_it it) { return same_key_covering_end(m, it, address, covers); },
                [&](const_it first, const_it end) {
                    for (const_it it = first; it != end; ++it) {
                        const entry_map_t::iterator e = expected.find(it->first);
                        if (e == expected.end())
                            throw std::runtime_error("Unexpected entry was given to this by "
                                                     "do_op_by_va_for_all_asid_all_global\n");
                        found.insert(*e);
                        expected.erase(e);
                        ++removed;
                    }
                    m.erase(first, end);
                });
        });
        if (!expected.empty() && failures++ == 0)
            first_report = report(found);
    }

    std::string report(const entry_map_t& found) const {
        std::ostringstream os;
        os << "Not all expected entries were removed from the map:-\nns = " << (ns ? 1 : 0) << " vmid:" << vmid << " 0x"
           << std::hex << std::setfill('0') << std::setw(16) << address << "\n";
        for (const auto& [title, map] : {std::pair<const char*, const entry_map_t*>{"expected", &expected},
                                         {"m", &m}}) {
            os << "Remaining elements in '" << title << "':-\n";
            for (const auto& e : *map)
                os << "    " << entry_text(e.first) << "\n";
        }
        os << "Found entries are:-\n";
        for (const auto& e : found)
            os << "    " << entry_text(e.first) << "\n";
        return os.str();
    }

    void draw_parameters() {
        near_asid = draw() % 100;
        populate = draw() % 100;
        same_vmid = 50 + draw() % 50;
        near_address = 50 + draw() % 50;
        ns = draw() % 100 < 50;
        switch (draw() % 20) {
        case 0: vmid = 0; break;
        case 1: vmid = 255; break;
        case 2: vmid = 65535; break;
        default: vmid = r16(); break;
        }
        address = r64();
        switch (draw() % 20) {
        case 0: asid_base = 0; break;
        case 1: asid_base = 65535; break;
        default: asid_base = r16(); break;
        }
    }

    void iterations(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            for (unsigned asids : {1u, 5u, 10u, 50u})
                run(asids);
    }
};

constexpr uint64_t kRandomStart = 0x29DE25BD59C4ull;

TEST(TlbWalks, SeededRandomMapsLoseExactlyTheEntriesOfTheRegimeAtTheAddress) {
    uint64_t x = kRandomStart;
    random_tlbi_test_t t(x);
    t.run(0);
    EXPECT_EQ(t.removed, 0u);
    t.iterations(512);
    EXPECT_EQ(t.runs, 2049u);
    EXPECT_EQ(t.failures, 0u) << t.first_report;
    // The fixed parameters make the walk remove something in many runs.
    EXPECT_GT(t.removed, 1000u);
}

TEST(TlbWalks, ExpectedEntriesLeftBehindAreReportedWithBothMaps) {
    uint64_t x = kRandomStart;
    random_tlbi_test_t t(x);
    t.add_entry(t.address + 4, random_tlbi_test_t::global(true, t.vmid));  // expected
    t.add_entry(t.address + 5, random_tlbi_test_t::global(true, t.vmid));  // too far
    t.add_entry(t.address + 2, random_tlbi_test_t::global(true, t.vmid));  // overlaps the first: dropped
    EXPECT_EQ(t.expected.size(), 1u);
    EXPECT_EQ(t.m.size(), 2u);
    EXPECT_EQ(t.report({}), "Not all expected entries were removed from the map:-\n"
                            "ns = 1 vmid:60605 0x81fe9e6a146630ef\n"
                            "Remaining elements in 'expected':-\n"
                            "    ns-global-vmid:60605-81fe9e6a146630f3\n"
                            "Remaining elements in 'm':-\n"
                            "    ns-global-vmid:60605-81fe9e6a146630f3\n"
                            "    ns-global-vmid:60605-81fe9e6a146630f4\n"
                            "Found entries are:-\n");
}

// 512 drawn parameter sets of 512 iterations each: the CTest label LONG_TESTS runs it.
TEST(TlbWalks, DISABLED_LongSeededRandomMaps) {
    uint64_t x = kRandomStart;
    random_tlbi_test_t t(x);
    t.run(0);
    t.iterations(512);
    for (unsigned outer = 0; outer < 512; ++outer) {
        t.draw_parameters();
        t.iterations(512);
        t.expected.clear();
        t.m.clear();
    }
    EXPECT_EQ(t.runs, 2049u + 512u * 512u * 4u);
    EXPECT_EQ(t.failures, 0u) << t.first_report;
}

} // namespace
