/*
 * Packs faults into event records of four 64-bit words. Word 0 holds the event number and the
 * stream identity taken from the streamtag, word 1 the access and fault details, word 2 the input
 * address and word 3 an IPA or fetch address. Most builders start from event_word0; those for
 * events with a narrower word 0 assemble it themselves. The functions keep no state.
 */
#include "smmuv3/event_records.h"

#include "smmu/assert.h"

namespace smmuv3 {

namespace {
constexpr uint64_t kBits51to12 = 0x000FFFFFFFFFF000ull, kBits51to3 = 0x000FFFFFFFFFFFF8ull;

// Bit 20 of the streamtag is inverted: set means that there is no SubstreamID.
bool has_ssid(uint64_t streamtag) { return !((streamtag >> 20) & 1); }
uint64_t stream_id(uint64_t streamtag) { return (streamtag >> 24) & 0xFFFFFFFFull; }
} // namespace

// StreamID 5 with SubstreamID 3 gives 0x0000000500003800 | type. Without a SubstreamID, bit 11 is
// 0 and the 20-bit field reads all ones.
uint64_t event_word0(uint64_t streamtag, uint8_t type) {
    const bool ssv = has_ssid(streamtag);
    const uint64_t ssid = ssv ? (streamtag & 0xFFFFF) : 0xFFFFF;
    return (stream_id(streamtag) << 32) | (ssid << 12) | (uint64_t(ssv) << 11) | type;
}

event_record_t translation_class_record(uint8_t type, const fault_access_t& a, const fault_site_t& s,
                                        uint64_t ipa_mask) {
    event_record_t r;
    r.w[0] = event_word0(a.streamtag, type);
    uint64_t w1 = 0;
    if (a.output_attributes & (1u << 10)) w1 |= 1ull << 33;  // PnU
    if (a.output_attributes & (1u << 12)) w1 |= 1ull << 34;  // InD
    if (a.is_read) w1 |= 1ull << 35;                         // RnW
    // The NSIPA bit is recorded only together with the stage 2 bit, so a stage 1 fault drops
    // s.nsipa.
    if (s.stage2) {
        w1 |= 1ull << 39;
        if (s.nsipa) w1 |= 1ull << 38;
    }
    if (type != event::F_TLB_CONFLICT)
        w1 |= uint64_t(s.cls & 3) << 40;
    if (type == event::F_PERMISSION && s.stage2 && s.cls == class_TT)
        w1 |= 1ull << 44;  // TTRnW
    r.w[1] = w1;
    r.w[2] = a.input_address;
    // IPA 0x80001234 is stored as 0x80001000, further cut by the caller's mask. For F_WALK_EABT,
    // word 3 belongs to walk_external_abort_record.
    if (type != event::F_WALK_EABT && s.stage2)
        r.w[3] = s.ipa & ipa_mask & kBits51to12;
    return r;
}

event_record_t walk_external_abort_record(const fault_access_t& a, const fault_site_t& s, uint64_t address,
                                          uint64_t fetch_mask) {
    event_record_t r = translation_class_record(event::F_WALK_EABT, a, s, 0);
    // A descriptor address keeps bits down to 3, so 0x80001234 becomes 0x80001230.
    r.w[3] = address & fetch_mask & kBits51to3;
    return r;
}

event_record_t walk_external_abort_at(const fault_access_t& a, bool is_stage2, bool is_doing_CD_IPA_translation,
                                      bool is_doing_stage2_pagewalk_for_stage1, uint64_t address, bool nsipa,
                                      uint64_t fetch_mask) {
    // The two flags choose different classes for a stage 2 fault and may not both be set. With
    // neither set, the walk was for the input address itself (class_IN); a stage 1 fault is
    // class_TT whatever they say.
    SMMU_ASSERT((is_doing_CD_IPA_translation && is_doing_stage2_pagewalk_for_stage1) == false);
    fault_site_t s;
    s.stage2 = is_stage2;
    s.nsipa = is_stage2 && nsipa;
    s.cls = !is_stage2 ? class_TT : is_doing_CD_IPA_translation ? class_CD
                                  : is_doing_stage2_pagewalk_for_stage1 ? class_TT
                                                                        : class_IN;
    return walk_external_abort_record(a, s, address, fetch_mask);
}

event_record_t fetch_fault_record(uint8_t type, uint64_t streamtag, uint64_t fetch_address) {
    event_record_t r;
    r.w[0] = event_word0(streamtag, type);
    r.w[3] = fetch_address & kBits51to3;
    return r;
}

event_record_t configuration_record(uint8_t type, uint64_t streamtag) {
    event_record_t r;
    r.w[0] = event_word0(streamtag, type);
    return r;
}

// Differs from event_word0 in two ways: bit 11 stays clear, and a missing SubstreamID is written
// as 0 instead of all ones.
event_record_t bad_substreamid_record(uint64_t streamtag) {
    event_record_t r;
    const uint64_t ssid = has_ssid(streamtag) ? (streamtag & 0xFFFFF) : 0;
    r.w[0] = (stream_id(streamtag) << 32) | (ssid << 12) | event::C_BAD_SUBSTREAMID;
    return r;
}

event_record_t stream_disabled_record(uint64_t streamtag) {
    event_record_t r;
    r.w[0] = (stream_id(streamtag) << 32) | event::F_STREAM_DISABLED;
    return r;
}

event_record_t translation_forbidden_record(const fault_access_t& a) {
    event_record_t r;
    r.w[0] = (stream_id(a.streamtag) << 32) | event::F_TRANSL_FORBIDDEN;
    r.w[1] = a.is_read ? (1ull << 35) : 0;
    r.w[2] = a.input_address;
    return r;
}

event_record_t bad_ats_request_record(const fault_access_t& a, const ats_request_t& q) {
    event_record_t r;
    r.w[0] = event_word0(a.streamtag, event::F_BAD_ATS_TREQ);
    const bool ssid = has_ssid(a.streamtag);
    // Bits 29 and 28 need a SubstreamID as well as the request flag. A request without one that
    // allows writes and has span 2 gives 0xC0000002.
    r.w[1] = (1ull << 31) | (q.no_write ? 0 : (1ull << 30)) | (ssid && q.execute ? (1ull << 29) : 0) |
             (ssid && q.privileged ? (1ull << 28) : 0) | (q.span & 0xF);
    r.w[2] = a.input_address;
    return r;
}

const char* ste_fetch_event_name() { return "F_STE_FETCH"; }
const char* vms_fetch_event_name() { return "F_VMS_FETCH"; }

} // namespace smmuv3
