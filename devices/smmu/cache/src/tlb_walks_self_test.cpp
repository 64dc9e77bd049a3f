/*
 * Checks the TLB walks in two ways, both through the same walk templates the TLB uses. The fixed
 * part files a known set of tags, runs each bracket or address walk with a visitor that writes
 * down what it is given, and compares that text with one built from the identifier list instead of
 * the map. The random part fills a map while recording which entries the regime walk has to
 * remove, then lets the walk erase them and compares. All random choices come from one shared
 * state, so the order of the draws decides every later map.
 */
#include "smmu/tlb_walks_self_test.h"

#include <functional>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "pv/drand48.h"
#include "smmu/self_test_check.h"
#include "smmu/tlb_walks.h"

namespace SMMU {

namespace id = ptid;

namespace {

using const_it = tlb_test_map_t::const_iterator;

// An entry covers last - 4 to last. The subtraction is unsigned, so an address above `last` wraps
// to a huge number and fails: last 10 covers 6 to 10, while 11 gives 2^64 - 1.
bool covers(const_it it, uint64_t va) { return it->first.last - va <= 4; }

// The walks' visitor: "Found:" and the run's entries, one line per run.
struct finder_t {
    std::ostringstream out;
    // Called once per run, so the text shows how a walk grouped the entries as well as which ones
    // it found.
    void operator()(const_it first, const_it end) {
        out << "Found:";
        for (const_it it = first; it != end; ++it)
            out << " " << tlb_test_entry_text(it->first);
        out << "\n";
    }
    // Empties the stream as well, so the next text starts afresh.
    std::string take() {
        const std::string s = out.str();
        out.str("");
        return s;
    }
};

// One identifier of the fixed map and what it is, for the expected texts.
struct ident_t {
    page_table_id_t tag;
    bool ns;
    bool hyp;     // a hyp or s-hyp kind
    int vmid;     // -1 for kinds without a VMID
    bool stage1;  // global, global-aset1 or ASID kind of a VMID
};

// The ASIDs and VMIDs include both ends of the 16-bit range, where stepping to the next value
// could carry into the neighbouring field.
const uint16_t kAsids[] = {0, 1, 65535};
const uint16_t kVmids[] = {0, 1, 255, 65535};
// With five addresses to an entry, last 10 covers 6 to 10 and last 0 answers for address 0, which
// leaves 1 to 5 as a gap that must miss.
const uint64_t kLasts[] = {0, 10};

// The identifiers in the order they are inserted, which is the order the map must hold.
std::vector<ident_t> fixed_identifiers() {
    std::vector<ident_t> v;
    v.push_back({id::make(id::hyp), true, true, -1, false});
    v.push_back({id::make(id::hyp_aset1), true, true, -1, false});
    for (uint16_t a : kAsids)
        v.push_back({id::make(id::hyp_asid, a), true, true, -1, false});
    // The VMID is the outer loop because its bits lie above those of the ASID and the kind. Kinds
    // without an ASID are made with ASID 0 and come before the ASID kind.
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
    // The secure side has two stage 2 kinds where the non-secure side has one, so a VMID gives
    // eight identifiers here against seven above.
    for (uint16_t vm : kVmids) {
        for (id::kind_t k : {id::s_mmu_off, id::s_ns_stage2_only, id::s_s_stage2_only, id::s_global, id::s_global_aset1})
            v.push_back({id::make(k, 0, vm), false, false, vm, k == id::s_global || k == id::s_global_aset1});
        for (uint16_t a : kAsids)
            v.push_back({id::make(id::s_asid, a, vm), false, false, vm, true});
    }
    return v;
}

// The map under test with the list it was built from. `ids` must stay declared before `map` is
// filled from it. It comes to 71 identifiers, 5 + 28 + 1 + 5 + 32, and two entries for each, 142
// in all.
struct fixed_map_t {
    const char* file;
    std::vector<ident_t> ids = fixed_identifiers();
    tlb_test_map_t map;

    explicit fixed_map_t(const char* f) : file(f) {
        // The values only number the insertions. The map sorts by key, so a listing that agrees
        // with `ids` shows that the key order is the intended one.
        int n = 0;
        for (const ident_t& i : ids)
            for (uint64_t a : kLasts)
                map.insert({tlb_entry_key_t{a, i.tag}, n++});
    }
    // One line listing every entry of the identifiers that pass, in the map's order.
    std::string listing(const std::function<bool(const ident_t&)>& pick) const {
        // Built from `ids` without looking at the map. When nothing passes, the text is still
        // "Found:" and a newline, which is what an empty bracket has to give.
        std::string s = "Found:";
        for (const ident_t& i : ids)
            if (pick(i))
                for (uint64_t a : kLasts)
                    s += " " + tlb_test_entry_text({a, i.tag});
        return s + "\n";
    }
    std::string bracket(id_interval_t b) const {
        finder_t f;
        // The visitor goes in by reference, because text written to a copy of it would be lost.
        do_op_in_bracket(map, b, std::ref(f));
        return f.take();
    }
    // The outer walk supplies the regime's tags and the inner one hands over each tag's run at the
    // address. A regime with no entry there gives an empty text, not a bare "Found:" as a bracket
    // does.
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
    // Takes the caller's line, so a report points at the check that failed and not at this helper.
    void check(unsigned line, const std::string& got, const std::string& expected) const {
        check_string_output(file, line, got, expected.c_str());
    }
};

// The regime's global, global-aset1 and ASID 0, 1 and 65535 tags, each with its entry at `last`.
std::string five_lines(page_table_id_t global, page_table_id_t asid0, uint64_t last) {
    // Adding 1 to the global tag gives the ASET 1 kind, and ASIDs count from bit 5. Each tag forms
    // a run of its own, hence five lines instead of one.
    std::string s;
    for (page_table_id_t t : {global, global + 1, asid0, asid0 + (1u << 5), asid0 + (uint64_t(65535) << 5)})
        s += "Found: " + tlb_test_entry_text({last, t}) + "\n";
    return s;
}

}  // namespace

std::string tlb_test_entry_text(const tlb_entry_key_t& key) {
    std::ostringstream os;
    // The tag is printed first because setw applies only to the next item. Last 10 is written as
    // 000000000000000a.
    print_tlb_tag(key.tag, os) << "-" << std::hex << std::setfill('0') << std::setw(16) << key.last;
    return os.str();
}

void tlb_entry_order_self_test(const char* file) {
    namespace b = bracketing;
    // One constant map serves all the checks, so none depends on what an earlier one did.
    const fixed_map_t m(file);
    const auto all = [](const ident_t&) { return true; };
    const auto none = [](const ident_t&) { return false; };
    // 1: the whole map in order.
    m.check(__LINE__, m.bracket({id::kInvalid, id::kLast}), m.listing(all));
    // 2: the brackets.
    m.check(__LINE__, m.bracket(b::world(true)), m.listing([](const ident_t& i) { return i.ns; }));
    m.check(__LINE__, m.bracket(b::world(false)), m.listing([](const ident_t& i) { return !i.ns; }));
    for (uint16_t v : kVmids)
        for (bool ns : {true, false})
            m.check(__LINE__, m.bracket(b::vmid(ns, v)),
                    m.listing([=](const ident_t& i) { return i.ns == ns && i.vmid == v; }));
    // No identifier has VMID 20, and it lies between two that exist, so a bracket that reaches too
    // far on either side would show entries of 1 or 255.
    for (bool ns : {true, false})
        m.check(__LINE__, m.bracket(b::vmid(ns, 20)), m.listing(none));
    // The stage 1 bracket has to leave out the MMU-off and stage 2 kinds of the same VMID, which
    // the whole-VMID bracket above includes.
    for (uint16_t v : kVmids)
        for (bool ns : {true, false})
            m.check(__LINE__, m.bracket(b::vmid_s1(ns, v)),
                    m.listing([=](const ident_t& i) { return i.ns == ns && i.vmid == v && i.stage1; }));
    for (bool ns : {true, false})
        m.check(__LINE__, m.bracket(b::vmid_s1(ns, 20)), m.listing(none));
    m.check(__LINE__, m.bracket(b::hyp()), m.listing([](const ident_t& i) { return i.ns && i.hyp; }));
    m.check(__LINE__, m.bracket(b::s_hyp()), m.listing([](const ident_t& i) { return !i.ns && i.hyp; }));
    // Hyp kinds carry -1 as their VMID, so this test keeps exactly the entries that belong to a
    // VMID.
    m.check(__LINE__, m.bracket(b::ns_non_hyp()), m.listing([](const ident_t& i) { return i.ns && i.vmid >= 0; }));
    m.check(__LINE__, m.bracket(b::el3()), m.listing([](const ident_t& i) { return i.tag == id::kEl3; }));
    struct asid_case_t {
        bool ns;
        uint16_t asid, vmid;
    };
    // Expects both entries of the tag, last 0 and last 10, since a bracket ignores addresses.
    const auto one_tag = [&](bool ns, uint16_t a, uint16_t v) {
        const page_table_id_t t = id::make(ns ? id::ns_asid : id::s_asid, a, v);
        return m.listing([=](const ident_t& i) { return i.tag == t; });
    };
    const asid_case_t present[] = {{true, 0, 0},       {true, 0, 1},         {true, 1, 1},         {true, 65535, 255},
                                   {false, 65535, 255}, {true, 65535, 65535}, {false, 65535, 65535}};
    for (const asid_case_t& c : present)
        m.check(__LINE__, m.bracket(b::asid_vmid(c.ns, c.asid, c.vmid)), one_tag(c.ns, c.asid, c.vmid));
    for (bool ns : {false, true}) {
        // An unknown ASID in a known VMID, a known ASID in an unknown VMID, and neither known.
        const asid_case_t absent[] = {{ns, 20, 1}, {ns, 0, 20}, {ns, 20, 20}};
        for (const asid_case_t& c : absent)
            m.check(__LINE__, m.bracket(b::asid_vmid(c.ns, c.asid, c.vmid)), m.listing(none));
    }
    // 3: the regime walk from a VMID's global tag.
    const auto regime_of = [&](bool ns, uint16_t v, uint64_t va, bool found, uint64_t last) {
        const page_table_id_t g = id::make(ns ? id::ns_global : id::s_global, 0, v);
        const page_table_id_t a0 = id::make(ns ? id::ns_asid : id::s_asid, 0, v);
        m.check(__LINE__, m.regime(va, g), found && v != 20 ? five_lines(g, a0, last) : "");
    };
    const uint16_t kRegimeVmids[] = {0, 1, 20};
    for (bool ns : {true, false})
        for (uint16_t v : kRegimeVmids)
            regime_of(ns, v, 0, true, 0);
    // Address 4 falls in the gap: it is above last 0 and below 6, where the entry ending at 10
    // starts.
    for (bool ns : {false, true})
        for (uint16_t v : kRegimeVmids)
            regime_of(ns, v, 4, false, 0);
    // 6 and 10 are the lowest and the highest address the second entry covers, which tests both
    // ends of its range.
    for (bool ns : {true, false})
        for (uint64_t va : {6u, 10u})
            for (uint16_t v : kRegimeVmids)
                regime_of(ns, v, va, true, 10);
    // Address 20 is past each tag's last entry, so the next one in the map belongs to another tag
    // and must not be taken for a hit.
    for (bool ns : {false, true})
        for (uint16_t v : kRegimeVmids)
            regime_of(ns, v, 20, false, 0);
    // 4: the run of one tag at an address.
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::hyp_aset1), id::make(id::s_hyp), id::make(id::s_hyp_aset1),
                              id::make(id::hyp_asid, 1), id::make(id::s_hyp_asid, 1), id::kEl3,
                              id::make(id::s_s_stage2_only, 0, 1), id::make(id::s_ns_stage2_only, 0, 1)})
        m.check(__LINE__, m.at(8, t), "Found: " + tlb_test_entry_text({10, t}) + "\n");
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::s_hyp), id::make(id::hyp_asid, 1),
                              id::make(id::s_hyp_asid, 1), id::kEl3})
        m.check(__LINE__, m.at(20, t), "");
    // The next entry of the tag, ending at 10, exists but does not reach down to 4, so finding a
    // later key is not enough for a hit.
    for (page_table_id_t t : {id::make(id::hyp), id::make(id::s_hyp), id::kEl3})
        m.check(__LINE__, m.at(4, t), "");
    // 5: the hyp ASID brackets and the secure VMIDs.
    m.check(__LINE__, m.bracket(b::hyp_asid(1)),
            m.listing([](const ident_t& i) { return i.tag == id::make(id::hyp_asid, 1); }));
    // The secure hyp tags differ from the hyp ones in kind, so the same ASID must not bring in
    // entries of the other world.
    m.check(__LINE__, m.bracket(b::s_hyp_asid(1)),
            m.listing([](const ident_t& i) { return i.tag == id::make(id::s_hyp_asid, 1); }));
    m.check(__LINE__, m.bracket(b::s_non_hyp()), m.listing([](const ident_t& i) { return !i.ns && i.vmid >= 0; }));
    // 6: the regime walk from hyp and s-hyp.
    m.check(__LINE__, m.regime(10, id::make(id::hyp)), five_lines(id::make(id::hyp), id::make(id::hyp_asid, 0), 10));
    m.check(__LINE__, m.regime(10, id::make(id::s_hyp)),
            five_lines(id::make(id::s_hyp), id::make(id::s_hyp_asid, 0), 10));
}

// ---- seeded random maps ----

random_tlbi_test_t::random_tlbi_test_t(uint64_t& state, const char* f, std::ostream& r)
    : x(state), file(f), reports(r) {}

// Adding, removing or reordering a draw anywhere changes every later map and the state the rest of
// the self test goes on with.
uint32_t random_tlbi_test_t::draw() { return pv::drand48Draw(x); }
// Uses up one draw whatever the percentage; 0 is never true and 100 always is.
bool random_tlbi_test_t::chance(uint32_t p) { return draw() % 100 < p; }
uint16_t random_tlbi_test_t::r16() { return uint16_t(draw()); }
uint64_t random_tlbi_test_t::r64() {
    // The high half is drawn in a statement of its own, because the order of two draws inside one
    // expression would not be fixed.
    const uint64_t hi = draw();
    return (hi << 32) | draw();
}
// The near case gives exactly the last addresses, address to address + 4, whose entries cover the
// address.
uint64_t random_tlbi_test_t::random_address() { return chance(near_address) ? address + draw() % 5 : r64(); }
uint16_t random_tlbi_test_t::random_vmid() { return chance(same_vmid) ? vmid : r16(); }
bool random_tlbi_test_t::random_world() {
    // Three draws in four keep the run's world and the rest toss a coin, so about 87.5% of the
    // entries share it.
    if (chance(75))
        return ns;
    return draw() % 100 < 50;
}
// The cast wraps, so a base of 65535 gives 65535, 0, 1, 2 and 3.
uint16_t random_tlbi_test_t::random_asid() { return chance(near_asid) ? uint16_t(asid_base + draw() % 5) : r16(); }

page_table_id_t random_tlbi_test_t::global(bool w, uint16_t v) {
    return id::make(w ? id::ns_global : id::s_global, 0, v);
}

void random_tlbi_test_t::add_entry(uint64_t last, page_table_id_t tag) {
    const uint32_t k = id::kind_of(tag);
    // Computed without the walk. The global and ASID kinds count as stage 1 entries of the regime;
    // ASET 1 kinds are not listed, as the runs never file them. Bit 63 clear means non-secure, and
    // the unsigned difference rejects a `last` below the address.
    const bool is_expected = (k == id::ns_global || k == id::ns_asid || k == id::s_global || k == id::s_asid) &&
                             id::vmid_of(tag) == vmid && ((tag >> 63) == 0) == ns && last - address <= 4;
    const tlb_entry_key_t key{last, tag};
    if (!is_expected) {
        // Entries the walk must leave alone may overlap or repeat, which the multimap allows.
        m.insert({key, 0});
        return;
    }
    // The ranges of one tag may not overlap: an expected entry within 4 of another is dropped.
    const tlb_test_map_t::iterator at = expected.lower_bound(key);
    // Looks at the nearest entry at or above the new one; equal keys are caught here too. With 12
    // already expected, a new 10 is dropped because 12 - 10 is 2.
    if (at != expected.end() && at->first.tag == tag && at->first.last - last <= 4)
        return;
    // The neighbour below has to be checked as well. As expected last addresses all lie within
    // address to address + 4, a tag keeps one expected entry at most, unless that range wraps past
    // the top address.
    if (at != expected.begin()) {
        const tlb_test_map_t::iterator before = std::prev(at);
        if (before->first.tag == tag && last - before->first.last <= 4)
            return;
    }
    expected.insert({key, 0});
    m.insert({key, 0});
}

void random_tlbi_test_t::run(unsigned asid_entries) {
    expected.clear();
    m.clear();
    ++runs;
    // Hyp, EL3 and MMU-off entries are never expected. They lie around the regime in the map to
    // catch a walk that starts too early or runs on too far.
    if (chance(populate))
        add_entry(random_address(), id::make(id::hyp));
    if (chance(populate))
        add_entry(random_address(), id::kEl3);
    // The body runs at least once and repeats for draws 0 to 19 of 100, so one time in five.
    do {
        if (chance(populate)) {
            // VMID and world are drawn in separate statements, which leaves a single random call
            // among the arguments and so a fixed draw order.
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
    remove_at_address();
}

void random_tlbi_test_t::remove_at_address() {
    tlb_test_map_t found;
    // Runs the walk on `m` itself, which shrinks as it goes: the visitor erases each run it is
    // given, so the walk must find its next tag without the erased iterators.
    for_each_regime_at_address(m, address, global(ns, vmid), [&](page_table_id_t tag) {
        do_op_by_va(
            m, address, tag, [&](const_it it) { return same_key_covering_end(m, it, address, covers); },
            [&](const_it first, const_it end) {
                for (const_it it = first; it != end; ++it) {
                    // Whether an entry is expected depends on its key alone, so a key found here
                    // cannot stand for an entry meant to stay. Since each match is erased, an
                    // entry handed over twice throws as well.
                    const tlb_test_map_t::iterator e = expected.find(it->first);
                    if (e == expected.end())
                        throw std::runtime_error("Unexpected entry was given to this by "
                                                 "do_op_by_va_for_all_asid_all_global\n");
                    found.insert(*e);
                    expected.erase(e);
                    ++removed;
                }
                // Erased only after the loop, which still reads the keys through these iterators.
                m.erase(first, end);
            });
    });
    if (expected.empty())
        return;
    // Reached when the walk missed something. Only this case is counted and reported; a wrongly
    // removed entry has already left by the exception.
    ++failures;
    reports << file << ":" << __LINE__ << ": *** ERROR *** " << report_text(found) << std::flush;
}

std::string random_tlbi_test_t::report_text(const tlb_test_map_t& found) const {
    std::ostringstream os;
    // The VMID is written in decimal before std::hex, which then stays in force for the address.
    os << "Not all expected entries were removed from the map:-\nns = " << (ns ? 1 : 0) << " vmid:" << vmid << " 0x"
       << std::hex << std::setfill('0') << std::setw(16) << address << "\n";
    // What is left in `m` includes entries that rightly stay, so a missed one is recognised by its
    // also being listed under `expected`.
    for (const auto& [title, map] :
         {std::pair<const char*, const tlb_test_map_t*>{"expected", &expected}, {"m", &m}}) {
        os << "Remaining elements in '" << title << "':-\n";
        for (const auto& e : *map)
            os << "    " << tlb_test_entry_text(e.first) << "\n";
    }
    os << "Found entries are:-\n";
    for (const auto& e : found)
        os << "    " << tlb_test_entry_text(e.first) << "\n";
    return os.str();
}

// The VMID and address percentages stay between 50 and 99, so that many entries hit the regime,
// while the other two range from 0 to 99 and may leave a map nearly bare or crowded.
void random_tlbi_test_t::draw_parameters() {
    near_asid = draw() % 100;
    populate = draw() % 100;
    same_vmid = 50 + draw() % 50;
    near_address = 50 + draw() % 50;
    ns = draw() % 100 < 50;
    // Each boundary VMID comes up one time in twenty; a plain 16-bit draw would hardly ever give
    // them.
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

// Four runs per iteration, so `n` of 512 makes 2048 runs.
void random_tlbi_test_t::iterations(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        for (unsigned asids : {1u, 5u, 10u, 50u})
            run(asids);
}

// Comes to 512 times 2048 runs, 1,048,576 in all, each parameter set going on from the state the
// last one left.
void random_tlbi_test_t::long_runs() {
    for (unsigned outer = 0; outer < 512; ++outer) {
        draw_parameters();
        iterations(512);
        expected.clear();
        m.clear();
    }
}

} // namespace SMMU
