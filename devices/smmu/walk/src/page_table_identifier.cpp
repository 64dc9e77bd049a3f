/*
 * Reduces a stream's translation settings to one comparable id, the TLB tag, and gives for each
 * scope the range of ids it covers. identify_page_table picks the kind of id and fills in ASID and
 * VMID, and global_identifier_for derives the tag without the ASID. The bracketing functions
 * return half-open intervals and depend on how ids sort: within the VMID-tagged kinds of a world,
 * by VMID, then kind, then ASID. bracketing_report prints the intervals at their edges, and the
 * self test compares that text with a fixed copy.
 */
#include "smmu/page_table_identifier.h"

#include <iostream>
#include <cstdlib>
#include <sstream>

namespace SMMU {

using namespace ptid;

// Returns kInvalid when the settings do not describe a usable regime. strw_decided may be null;
// otherwise it is cleared first and set only once the STRW field is consulted, so it can be true
// even though the result is kInvalid.
page_table_id_t identify_page_table(const page_table_context_t& c, bool* strw_decided) {
    if (strw_decided)
        *strw_decided = false;
    // Bit 0 is skipped and the next three bits hold the configuration: 5 is stage 1 only, 6 stage
    // 2 only, 7 both. Lower values enable neither stage and so get no tag. For example, 0xD gives
    // 6.
    const uint32_t config = (c.ste_config >> 1) & 7;
    if (config < 5)
        return kInvalid;
    if (config == 6 || config == 7) {
        if (!c.non_secure && !c.s_idr1_sel2)
            return kInvalid;
        // With both stages active the tag needs ASID and VMID together. STRW is not looked at on
        // this path, so strw_decided stays false.
        if (config == 7)
            return make(c.non_secure ? ns_asid : s_asid, c.asid, c.s2vmid);
        if (c.non_secure)
            return make(stage2_only, 0, c.s2vmid);
        // Secure stage 2 has one kind for each IPA space, so entries of the two spaces under the
        // same VMID do not match each other.
        return make(c.secure_stage2_ns_ipa ? s_ns_stage2_only : s_s_stage2_only, 0, c.s2vmid);
    }
    // Only stage 1 translates from here on. The VMID still takes part for a non-secure stream when
    // stage 2 is implemented; otherwise it is forced to 0, so a leftover s2vmid cannot split
    // entries that belong together.
    const uint16_t vmid = (c.non_secure && c.idr0_s2p) ? c.s2vmid : 0;
    // Without hypervisor support a non-secure stream ignores STRW, which is why this return comes
    // before strw_decided is set.
    if (c.non_secure && !c.idr0_hyp)
        return make(ns_asid, c.asid, vmid);
    if (strw_decided)
        *strw_decided = true;
    switch (c.strw) {
    case 0: return make(c.non_secure ? ns_asid : s_asid, c.asid, vmid);
    case 1: return c.non_secure ? kInvalid : kEl3;
    case 2:
        // e2h decides whether the hypervisor regime is tagged by ASID. Without it the context's
        // ASID is ignored, and all such contexts of one world share a single tag.
        if (c.non_secure)
            return c.e2h ? make(hyp_asid, c.asid) : make(hyp);
        if (!c.s_idr1_sel2)
            return kInvalid;
        return c.e2h ? make(s_hyp_asid, c.asid) : make(s_hyp);
    default: return kInvalid;
    }
}

// Drops the ASID and keeps the VMID where the kind has one. For hypervisor kinds aset matters only
// if the context had an ASID: hyp_asid with aset becomes hyp_aset1, while hyp stays hyp. Feeding
// hyp_aset1 back in gives hyp, so pass the context's own id and not an earlier result.
page_table_id_t global_identifier_for(page_table_id_t context, bool aset) {
    const uint32_t k = kind_of(context);
    switch (k) {
    case hyp: case hyp_aset1: case hyp_asid: return make(aset && k == hyp_asid ? hyp_aset1 : hyp);
    case s_hyp: case s_hyp_aset1: case s_hyp_asid: return make(aset && k == s_hyp_asid ? s_hyp_aset1 : s_hyp);
    case ns_mmu_off: case stage2_only: case ns_global: case ns_global_aset1: case ns_asid:
        return make_global_identifier(vmid_of(context), false, aset);
    case s_mmu_off: case s_ns_stage2_only: case s_s_stage2_only: case s_global: case s_global_aset1: case s_asid:
        return make_global_identifier(vmid_of(context), true, aset);
    default: return context;  // el3 and invalid-tag carry no global form
    }
}

namespace bracketing {
// The worlds meet at kEl3, which ends the non-secure range and opens the secure one. EL3 entries
// therefore count as secure, and no id lies in both.
id_interval_t world(bool non_secure) { return non_secure ? id_interval_t{make(ptid::hyp), kEl3} : id_interval_t{kEl3, kLast}; }
// Ends at the first VMID-tagged id, ns_mmu_off with VMID 0, and so takes in the hypervisor ids
// with and without an ASID.
id_interval_t hyp() { return {make(ptid::hyp), make(ns_mmu_off, 0, 0)}; }
id_interval_t hyp_asid(uint16_t a) {
    // The end is the id of the next ASID. At 0xFFFF adding one would wrap to 0 and put the end
    // before the start, so the first id of the next group is used: hyp_asid(65535) is
    // [hyp-asid:65535, ns-mmu-off-vmid:0).
    return {make(ptid::hyp_asid, a), a == 0xFFFF ? make(ns_mmu_off, 0, 0) : make(ptid::hyp_asid, uint16_t(a + 1))};
}
id_interval_t s_hyp() { return {make(ptid::s_hyp), make(s_mmu_off, 0, 0)}; }
id_interval_t s_hyp_asid(uint16_t a) {
    return {make(ptid::s_hyp_asid, a), a == 0xFFFF ? make(s_mmu_off, 0, 0) : make(ptid::s_hyp_asid, uint16_t(a + 1))};
}
id_interval_t ns_non_hyp() { return {make(ns_mmu_off, 0, 0), kEl3}; }
id_interval_t s_non_hyp() { return {make(s_mmu_off, 0, 0), kLast}; }
id_interval_t el3() { return {kEl3, make(ptid::s_hyp)}; }
id_interval_t secure_non_el3() { return {make(ptid::s_hyp), kLast}; }

namespace {
// Excluded end of the VMID ranges, normally the lowest id of the next VMID. VMID 65535 has no
// successor, so its range runs to the end of the group, kEl3 or kLast; v + 1 would wrap to 0 and
// place the end before the start.
page_table_id_t vmid_end(bool ns, uint16_t v) {
    if (v == 0xFFFF)
        return ns ? kEl3 : kLast;
    return make(ns ? ns_mmu_off : s_mmu_off, 0, uint16_t(v + 1));
}
} // namespace

// Starts at the MMU-off kind, the lowest that carries a VMID, so one interval takes in MMU-off,
// stage 2 only, global and ASID ids. This holds only while ids sort by VMID before kind.
id_interval_t vmid(bool ns, uint16_t v) { return {make(ns ? ns_mmu_off : s_mmu_off, 0, v), vmid_end(ns, v)}; }
// Starting at the global kind leaves out the MMU-off and stage 2 only ids, which sort lower. What
// remains for this VMID is the global and ASID ids.
id_interval_t vmid_s1(bool ns, uint16_t v) { return {make(ns ? ns_global : s_global, 0, v), vmid_end(ns, v)}; }
// Global ids sort below the ASID kind and so are not covered. After ASID 65535 comes the next
// VMID: asid_vmid(true, 65535, 1) ends at ns-mmu-off-vmid:2.
id_interval_t asid_vmid(bool ns, uint16_t a, uint16_t v) {
    const kind_t k = ns ? ns_asid : s_asid;
    return {make(k, a, v), a == 0xFFFF ? vmid_end(ns, v) : make(k, uint16_t(a + 1), v)};
}
} // namespace bracketing

// The prefixes are indexed by kind number, so their order has to follow kind_t, and a new kind
// also needs the bounds 19 and 18 changed. An ASID kind prints as prefix plus fields, for example
// ns-asid:1-vmid:0.
std::ostream& print_tlb_tag(page_table_id_t id, std::ostream& os) {
    static const char* const prefixes[19] = {
        "invalid-tag", "hyp", "hyp-aset1", "hyp-", "ns-mmu-off-", "stage2_only-", "ns-global-", "ns-global-aset1-",
        "ns-", "el3", "s-hyp", "s-hyp-aset1", "s-hyp-", "s-mmu-off-", "s-ns-stage2_only-", "s-s-stage2_only-",
        "s-global-", "s-global-aset1-", "s-"};
    const uint32_t k = kind_of(id);
    // kLast has no prefix of its own but closes the secure intervals, so it must still print by
    // name.
    if (k > 18)
        return os << (id == kLast ? "last" : "ERROR");
    os << prefixes[k];
    switch (k) {
    case hyp_asid: case s_hyp_asid: os << "asid:" << asid_of(id); break;
    case ns_mmu_off: case stage2_only: case ns_global: case ns_global_aset1:
    case s_mmu_off: case s_ns_stage2_only: case s_s_stage2_only: case s_global: case s_global_aset1:
        os << "vmid:" << vmid_of(id);
        break;
    case ns_asid: case s_asid: os << "asid:" << asid_of(id) << "-" << "vmid:" << vmid_of(id); break;
    default: break;
    }
    return os;
}

void print_tlb_tag(page_table_id_t id) { print_tlb_tag(id, std::cerr); }

// Produces 16 fixed lines, then 10 for each of 9 VMIDs, 106 in all. The text is compared exactly
// with kBracketingExpected, so a change to a label, its padding, the order of the lines or a
// printed tag needs the same change there.
std::string bracketing_report() {
    std::ostringstream os;
    auto line = [&](const std::string& label, const id_interval_t& r) {
        os << label;
        print_tlb_tag(r.first, os) << ", ";
        print_tlb_tag(r.second, os) << ")\n";
    };
    namespace b = bracketing;
    line("bracketing_world( true )  = [", b::world(true));
    line("bracketing_world( false ) = [", b::world(false));
    line("bracketing_hyp()          = [", b::hyp());
    line("bracketing_hyp_asid(0)    = [", b::hyp_asid(0));
    line("bracketing_hyp_asid(1)    = [", b::hyp_asid(1));
    line("bracketing_hyp_asid(MAX-1)= [", b::hyp_asid(0xFFFE));
    line("bracketing_hyp_asid(MAX)  = [", b::hyp_asid(0xFFFF));
    line("bracketing_s_hyp()        = [", b::s_hyp());
    line("bracketing_s_hyp_asid(0)  = [", b::s_hyp_asid(0));
    line("bracketing_s_hyp_asid(1)  = [", b::s_hyp_asid(1));
    line("bracketing_s_hyp_asid(MAX-1)= [", b::s_hyp_asid(0xFFFE));
    line("bracketing_s_hyp_asid(MAX)  = [", b::s_hyp_asid(0xFFFF));
    line("bracketing_ns_non_hyp()   = [", b::ns_non_hyp());
    line("bracketing_s_non_hyp()   = [", b::s_non_hyp());
    line("bracketing_el3()          = [", b::el3());
    line("bracketing_secure_non_el3 = [", b::secure_non_el3());
    // 254 to 256 straddle the 8-bit boundary, where a VMID cut to 8 bits would show, and 65535
    // takes the branch in vmid_end that avoids the wrap.
    for (uint32_t v : {0u, 1u, 10u, 100u, 254u, 255u, 256u, 65534u, 65535u}) {
        const std::string vm = "vmid:" + std::to_string(v) + " ) = [";
        line("bracketing_VMID( true, " + vm, b::vmid(true, uint16_t(v)));
        line("bracketing_VMID( false, " + vm, b::vmid(false, uint16_t(v)));
        line("bracketing_VMIDS1( true, " + vm, b::vmid_s1(true, uint16_t(v)));
        line("bracketing_VMIDS1( false, " + vm, b::vmid_s1(false, uint16_t(v)));
        // ASID 65535 with VMID 65535 meets both wrap cases at once, so its interval ends at el3 or
        // last.
        for (uint32_t a : {0u, 1u, 65535u}) {
            const std::string am = "asid:" + std::to_string(a) + ", " + vm;
            line("bracketing_ASID_VMID( true, " + am, b::asid_vmid(true, uint16_t(a), uint16_t(v)));
            line("bracketing_ASID_VMID( false, " + am, b::asid_vmid(false, uint16_t(a), uint16_t(v)));
        }
    }
    return os.str();
}

namespace {
// What the bracketing rules and the printer give; one line per scope at its edges.
const char* const kBracketingExpected = R"BRACKETS(bracketing_world( true )  = [hyp, el3)
bracketing_world( false ) = [el3, last)
bracketing_hyp()          = [hyp, ns-mmu-off-vmid:0)
bracketing_hyp_asid(0)    = [hyp-asid:0, hyp-asid:1)
bracketing_hyp_asid(1)    = [hyp-asid:1, hyp-asid:2)
bracketing_hyp_asid(MAX-1)= [hyp-asid:65534, hyp-asid:65535)
bracketing_hyp_asid(MAX)  = [hyp-asid:65535, ns-mmu-off-vmid:0)
bracketing_s_hyp()        = [s-hyp, s-mmu-off-vmid:0)
bracketing_s_hyp_asid(0)  = [s-hyp-asid:0, s-hyp-asid:1)
bracketing_s_hyp_asid(1)  = [s-hyp-asid:1, s-hyp-asid:2)
bracketing_s_hyp_asid(MAX-1)= [s-hyp-asid:65534, s-hyp-asid:65535)
bracketing_s_hyp_asid(MAX)  = [s-hyp-asid:65535, s-mmu-off-vmid:0)
bracketing_ns_non_hyp()   = [ns-mmu-off-vmid:0, el3)
bracketing_s_non_hyp()   = [s-mmu-off-vmid:0, last)
bracketing_el3()          = [el3, s-hyp)
bracketing_secure_non_el3 = [s-hyp, last)
bracketing_VMID( true, vmid:0 ) = [ns-mmu-off-vmid:0, ns-mmu-off-vmid:1)
bracketing_VMID( false, vmid:0 ) = [s-mmu-off-vmid:0, s-mmu-off-vmid:1)
bracketing_VMIDS1( true, vmid:0 ) = [ns-global-vmid:0, ns-mmu-off-vmid:1)
bracketing_VMIDS1( false, vmid:0 ) = [s-global-vmid:0, s-mmu-off-vmid:1)
bracketing_ASID_VMID( true, asid:0, vmid:0 ) = [ns-asid:0-vmid:0, ns-asid:1-vmid:0)
bracketing_ASID_VMID( false, asid:0, vmid:0 ) = [s-asid:0-vmid:0, s-asid:1-vmid:0)
bracketing_ASID_VMID( true, asid:1, vmid:0 ) = [ns-asid:1-vmid:0, ns-asid:2-vmid:0)
bracketing_ASID_VMID( false, asid:1, vmid:0 ) = [s-asid:1-vmid:0, s-asid:2-vmid:0)
bracketing_ASID_VMID( true, asid:65535, vmid:0 ) = [ns-asid:65535-vmid:0, ns-mmu-off-vmid:1)
bracketing_ASID_VMID( false, asid:65535, vmid:0 ) = [s-asid:65535-vmid:0, s-mmu-off-vmid:1)
bracketing_VMID( true, vmid:1 ) = [ns-mmu-off-vmid:1, ns-mmu-off-vmid:2)
bracketing_VMID( false, vmid:1 ) = [s-mmu-off-vmid:1, s-mmu-off-vmid:2)
bracketing_VMIDS1( true, vmid:1 ) = [ns-global-vmid:1, ns-mmu-off-vmid:2)
bracketing_VMIDS1( false, vmid:1 ) = [s-global-vmid:1, s-mmu-off-vmid:2)
bracketing_ASID_VMID( true, asid:0, vmid:1 ) = [ns-asid:0-vmid:1, ns-asid:1-vmid:1)
bracketing_ASID_VMID( false, asid:0, vmid:1 ) = [s-asid:0-vmid:1, s-asid:1-vmid:1)
bracketing_ASID_VMID( true, asid:1, vmid:1 ) = [ns-asid:1-vmid:1, ns-asid:2-vmid:1)
bracketing_ASID_VMID( false, asid:1, vmid:1 ) = [s-asid:1-vmid:1, s-asid:2-vmid:1)
bracketing_ASID_VMID( true, asid:65535, vmid:1 ) = [ns-asid:65535-vmid:1, ns-mmu-off-vmid:2)
bracketing_ASID_VMID( false, asid:65535, vmid:1 ) = [s-asid:65535-vmid:1, s-mmu-off-vmid:2)
bracketing_VMID( true, vmid:10 ) = [ns-mmu-off-vmid:10, ns-mmu-off-vmid:11)
bracketing_VMID( false, vmid:10 ) = [s-mmu-off-vmid:10, s-mmu-off-vmid:11)
bracketing_VMIDS1( true, vmid:10 ) = [ns-global-vmid:10, ns-mmu-off-vmid:11)
bracketing_VMIDS1( false, vmid:10 ) = [s-global-vmid:10, s-mmu-off-vmid:11)
bracketing_ASID_VMID( true, asid:0, vmid:10 ) = [ns-asid:0-vmid:10, ns-asid:1-vmid:10)
bracketing_ASID_VMID( false, asid:0, vmid:10 ) = [s-asid:0-vmid:10, s-asid:1-vmid:10)
bracketing_ASID_VMID( true, asid:1, vmid:10 ) = [ns-asid:1-vmid:10, ns-asid:2-vmid:10)
bracketing_ASID_VMID( false, asid:1, vmid:10 ) = [s-asid:1-vmid:10, s-asid:2-vmid:10)
bracketing_ASID_VMID( true, asid:65535, vmid:10 ) = [ns-asid:65535-vmid:10, ns-mmu-off-vmid:11)
bracketing_ASID_VMID( false, asid:65535, vmid:10 ) = [s-asid:65535-vmid:10, s-mmu-off-vmid:11)
bracketing_VMID( true, vmid:100 ) = [ns-mmu-off-vmid:100, ns-mmu-off-vmid:101)
bracketing_VMID( false, vmid:100 ) = [s-mmu-off-vmid:100, s-mmu-off-vmid:101)
bracketing_VMIDS1( true, vmid:100 ) = [ns-global-vmid:100, ns-mmu-off-vmid:101)
bracketing_VMIDS1( false, vmid:100 ) = [s-global-vmid:100, s-mmu-off-vmid:101)
bracketing_ASID_VMID( true, asid:0, vmid:100 ) = [ns-asid:0-vmid:100, ns-asid:1-vmid:100)
bracketing_ASID_VMID( false, asid:0, vmid:100 ) = [s-asid:0-vmid:100, s-asid:1-vmid:100)
bracketing_ASID_VMID( true, asid:1, vmid:100 ) = [ns-asid:1-vmid:100, ns-asid:2-vmid:100)
bracketing_ASID_VMID( false, asid:1, vmid:100 ) = [s-asid:1-vmid:100, s-asid:2-vmid:100)
bracketing_ASID_VMID( true, asid:65535, vmid:100 ) = [ns-asid:65535-vmid:100, ns-mmu-off-vmid:101)
bracketing_ASID_VMID( false, asid:65535, vmid:100 ) = [s-asid:65535-vmid:100, s-mmu-off-vmid:101)
bracketing_VMID( true, vmid:254 ) = [ns-mmu-off-vmid:254, ns-mmu-off-vmid:255)
bracketing_VMID( false, vmid:254 ) = [s-mmu-off-vmid:254, s-mmu-off-vmid:255)
bracketing_VMIDS1( true, vmid:254 ) = [ns-global-vmid:254, ns-mmu-off-vmid:255)
bracketing_VMIDS1( false, vmid:254 ) = [s-global-vmid:254, s-mmu-off-vmid:255)
bracketing_ASID_VMID( true, asid:0, vmid:254 ) = [ns-asid:0-vmid:254, ns-asid:1-vmid:254)
bracketing_ASID_VMID( false, asid:0, vmid:254 ) = [s-asid:0-vmid:254, s-asid:1-vmid:254)
bracketing_ASID_VMID( true, asid:1, vmid:254 ) = [ns-asid:1-vmid:254, ns-asid:2-vmid:254)
bracketing_ASID_VMID( false, asid:1, vmid:254 ) = [s-asid:1-vmid:254, s-asid:2-vmid:254)
bracketing_ASID_VMID( true, asid:65535, vmid:254 ) = [ns-asid:65535-vmid:254, ns-mmu-off-vmid:255)
bracketing_ASID_VMID( false, asid:65535, vmid:254 ) = [s-asid:65535-vmid:254, s-mmu-off-vmid:255)
bracketing_VMID( true, vmid:255 ) = [ns-mmu-off-vmid:255, ns-mmu-off-vmid:256)
bracketing_VMID( false, vmid:255 ) = [s-mmu-off-vmid:255, s-mmu-off-vmid:256)
bracketing_VMIDS1( true, vmid:255 ) = [ns-global-vmid:255, ns-mmu-off-vmid:256)
bracketing_VMIDS1( false, vmid:255 ) = [s-global-vmid:255, s-mmu-off-vmid:256)
bracketing_ASID_VMID( true, asid:0, vmid:255 ) = [ns-asid:0-vmid:255, ns-asid:1-vmid:255)
bracketing_ASID_VMID( false, asid:0, vmid:255 ) = [s-asid:0-vmid:255, s-asid:1-vmid:255)
bracketing_ASID_VMID( true, asid:1, vmid:255 ) = [ns-asid:1-vmid:255, ns-asid:2-vmid:255)
bracketing_ASID_VMID( false, asid:1, vmid:255 ) = [s-asid:1-vmid:255, s-asid:2-vmid:255)
bracketing_ASID_VMID( true, asid:65535, vmid:255 ) = [ns-asid:65535-vmid:255, ns-mmu-off-vmid:256)
bracketing_ASID_VMID( false, asid:65535, vmid:255 ) = [s-asid:65535-vmid:255, s-mmu-off-vmid:256)
bracketing_VMID( true, vmid:256 ) = [ns-mmu-off-vmid:256, ns-mmu-off-vmid:257)
bracketing_VMID( false, vmid:256 ) = [s-mmu-off-vmid:256, s-mmu-off-vmid:257)
bracketing_VMIDS1( true, vmid:256 ) = [ns-global-vmid:256, ns-mmu-off-vmid:257)
bracketing_VMIDS1( false, vmid:256 ) = [s-global-vmid:256, s-mmu-off-vmid:257)
bracketing_ASID_VMID( true, asid:0, vmid:256 ) = [ns-asid:0-vmid:256, ns-asid:1-vmid:256)
bracketing_ASID_VMID( false, asid:0, vmid:256 ) = [s-asid:0-vmid:256, s-asid:1-vmid:256)
bracketing_ASID_VMID( true, asid:1, vmid:256 ) = [ns-asid:1-vmid:256, ns-asid:2-vmid:256)
bracketing_ASID_VMID( false, asid:1, vmid:256 ) = [s-asid:1-vmid:256, s-asid:2-vmid:256)
bracketing_ASID_VMID( true, asid:65535, vmid:256 ) = [ns-asid:65535-vmid:256, ns-mmu-off-vmid:257)
bracketing_ASID_VMID( false, asid:65535, vmid:256 ) = [s-asid:65535-vmid:256, s-mmu-off-vmid:257)
bracketing_VMID( true, vmid:65534 ) = [ns-mmu-off-vmid:65534, ns-mmu-off-vmid:65535)
bracketing_VMID( false, vmid:65534 ) = [s-mmu-off-vmid:65534, s-mmu-off-vmid:65535)
bracketing_VMIDS1( true, vmid:65534 ) = [ns-global-vmid:65534, ns-mmu-off-vmid:65535)
bracketing_VMIDS1( false, vmid:65534 ) = [s-global-vmid:65534, s-mmu-off-vmid:65535)
bracketing_ASID_VMID( true, asid:0, vmid:65534 ) = [ns-asid:0-vmid:65534, ns-asid:1-vmid:65534)
bracketing_ASID_VMID( false, asid:0, vmid:65534 ) = [s-asid:0-vmid:65534, s-asid:1-vmid:65534)
bracketing_ASID_VMID( true, asid:1, vmid:65534 ) = [ns-asid:1-vmid:65534, ns-asid:2-vmid:65534)
bracketing_ASID_VMID( false, asid:1, vmid:65534 ) = [s-asid:1-vmid:65534, s-asid:2-vmid:65534)
bracketing_ASID_VMID( true, asid:65535, vmid:65534 ) = [ns-asid:65535-vmid:65534, ns-mmu-off-vmid:65535)
bracketing_ASID_VMID( false, asid:65535, vmid:65534 ) = [s-asid:65535-vmid:65534, s-mmu-off-vmid:65535)
bracketing_VMID( true, vmid:65535 ) = [ns-mmu-off-vmid:65535, el3)
bracketing_VMID( false, vmid:65535 ) = [s-mmu-off-vmid:65535, last)
bracketing_VMIDS1( true, vmid:65535 ) = [ns-global-vmid:65535, el3)
bracketing_VMIDS1( false, vmid:65535 ) = [s-global-vmid:65535, last)
bracketing_ASID_VMID( true, asid:0, vmid:65535 ) = [ns-asid:0-vmid:65535, ns-asid:1-vmid:65535)
bracketing_ASID_VMID( false, asid:0, vmid:65535 ) = [s-asid:0-vmid:65535, s-asid:1-vmid:65535)
bracketing_ASID_VMID( true, asid:1, vmid:65535 ) = [ns-asid:1-vmid:65535, ns-asid:2-vmid:65535)
bracketing_ASID_VMID( false, asid:1, vmid:65535 ) = [s-asid:1-vmid:65535, s-asid:2-vmid:65535)
bracketing_ASID_VMID( true, asid:65535, vmid:65535 ) = [ns-asid:65535-vmid:65535, el3)
bracketing_ASID_VMID( false, asid:65535, vmid:65535 ) = [s-asid:65535-vmid:65535, last)
)BRACKETS";
const char* const kDashes = "----------------------------------------------------------------------\n";
} // namespace

// An exact match returns true and writes nothing. On a difference both texts go to err in full,
// and what happens next is left to the caller.
bool bracketing_report_matches(const std::string& got, std::ostream& err) {
    if (got == kBracketingExpected)
        return true;
    err << kDashes << "devices/smmu/walk/SMMUPageTableIdentifier:757: **ERROR**:-\n"
        << "Expected:-\n" << kBracketingExpected << kDashes << "Got:-\n" << got << kDashes;
    // The self test calls std::abort right after a mismatch, and abort does not flush streams, so
    // the report is pushed out here.
    err.flush();
    return false;
}

// Ends the process on a mismatch instead of returning a status, so a normal return means the
// intervals and tags print as expected.
void page_table_identifier_self_test() {
    if (!bracketing_report_matches(bracketing_report(), std::cerr))
        std::abort();
}

} // namespace SMMU
