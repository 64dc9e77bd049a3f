// The page-table identifier: one 64-bit value naming the translation regime and context of a
// cached translation (world, exception level, VMID, ASID, global, ASET, stage 2 only). The
// encoding makes every TLB invalidation scope one half-open interval of the unsigned order.
//   bits 4:0 kind, 20:5 ASID, 36:21 VMID, 37 guest group, 63 Secure world.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace SMMU {

using page_table_id_t = uint64_t;
using id_interval_t = std::pair<page_table_id_t, page_table_id_t>;  // [low, high)

namespace ptid {
enum kind_t : uint32_t {
    invalid_tag = 0, hyp = 1, hyp_aset1 = 2, hyp_asid = 3, ns_mmu_off = 4, stage2_only = 5, ns_global = 6,
    ns_global_aset1 = 7, ns_asid = 8, el3 = 9, s_hyp = 10, s_hyp_aset1 = 11, s_hyp_asid = 12, s_mmu_off = 13,
    s_ns_stage2_only = 14, s_s_stage2_only = 15, s_global = 16, s_global_aset1 = 17, s_asid = 18
};
constexpr page_table_id_t kInvalid = 0;
constexpr page_table_id_t kLast = ~page_table_id_t(0);
constexpr page_table_id_t kEl3 = 0x8000000000000009ull;

inline uint32_t kind_of(page_table_id_t id) { return uint32_t(id & 0x1F); }
inline uint16_t asid_of(page_table_id_t id) { return uint16_t(id >> 5); }
inline uint16_t vmid_of(page_table_id_t id) { return uint16_t(id >> 21); }

// The identifier of a kind with its ASID and VMID (ignored where the kind carries none).
// Inline: every walk's leaf names one.
inline page_table_id_t make(kind_t kind, uint16_t asid = 0, uint16_t vmid = 0) {
    const uint64_t k = kind, a = uint64_t(asid) << 5, v = uint64_t(vmid) << 21;
    switch (kind) {
    case invalid_tag: return kInvalid;
    case hyp: case hyp_aset1: return k;
    case hyp_asid: return a | k;
    case ns_mmu_off: case stage2_only: case ns_global: case ns_global_aset1: return 0x2000000000ull + v + k;
    case ns_asid: return 0x2000000000ull + v + a + k;
    case el3: return kEl3;
    case s_hyp: case s_hyp_aset1: return 0x8000000000000000ull + k;
    case s_hyp_asid: return 0x8000000000000000ull + a + k;
    case s_mmu_off: case s_ns_stage2_only: case s_s_stage2_only: case s_global: case s_global_aset1:
        return 0x8000002000000000ull + v + k;
    case s_asid: return 0x8000002000000000ull + v + a + k;
    }
    return kInvalid;
}
} // namespace ptid

// What the identify rule reads of a translation context.
struct page_table_context_t {
    bool non_secure = true;
    uint32_t ste_config = 0;  // STE.Config, 4 bits
    uint32_t strw = 0;        // STE.STRW: 0 EL1, 1 EL3, 2 EL2
    uint16_t s2vmid = 0;
    uint16_t asid = 0;        // CD ASID
    bool idr0_hyp = false;    // SMMU_IDR0.Hyp
    bool idr0_s2p = false;    // SMMU_IDR0.S2P
    bool s_idr1_sel2 = false; // SMMU_S_IDR1.SEL2
    bool e2h = false;         // SMMU_(S_)CR2.E2H
    bool secure_stage2_ns_ipa = false;  // a Secure stage-2-only stream walks the Non-secure IPA space
};
// The identifier of a context; `strw_decided` tells whether STE.STRW chose it.
page_table_id_t identify_page_table(const page_table_context_t& c, bool* strw_decided = nullptr);
// A global final descriptor's identifier.
inline page_table_id_t make_global_identifier(uint16_t vmid, bool secure, bool aset) {
    return (uint64_t(vmid) << 21) + 0x2000000006ull + (secure ? 0x800000000000000Aull : 0) + (aset ? 1 : 0);
}
// What a context's identifier becomes when its walk ends at a global descriptor.
page_table_id_t global_identifier_for(page_table_id_t context, bool aset);

// Invalidation scopes as intervals; `non_secure` picks the world.
namespace bracketing {
id_interval_t world(bool non_secure);
id_interval_t hyp();
id_interval_t hyp_asid(uint16_t asid);
id_interval_t s_hyp();
id_interval_t s_hyp_asid(uint16_t asid);
id_interval_t ns_non_hyp();
id_interval_t s_non_hyp();
id_interval_t el3();
id_interval_t secure_non_el3();
id_interval_t vmid(bool non_secure, uint16_t vmid);
id_interval_t vmid_s1(bool non_secure, uint16_t vmid);
id_interval_t asid_vmid(bool non_secure, uint16_t asid, uint16_t vmid);
} // namespace bracketing

// "ns-asid:3-vmid:7", "el3", "invalid-tag", "last", "ERROR"; numbers in the stream's base.
std::ostream& print_tlb_tag(page_table_id_t id, std::ostream& os);
void print_tlb_tag(page_table_id_t id);  // to standard error, for debugging

// Every bracketing rule at its edges, one line each (the text the rules and printer give).
std::string bracketing_report();
// The start-up check of the bracketing rules (the models run it under SELF_TEST): the report
// against the text the encoding must give. A mismatch writes both texts to standard error and
// aborts, since every TLB invalidation would then cover the wrong entries.
void page_table_identifier_self_test();
// The check itself: true when `got` is the expected text, else the mismatch block goes to `err`.
bool bracketing_report_matches(const std::string& got, std::ostream& err);

} // namespace SMMU
