// SMMUv3 event records as the event queue carries them: four 64-bit words, built from what
// the transaction knows when an access fails.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace smmuv3 {

struct event_record_t {
    uint64_t w[4] = {0, 0, 0, 0};
    uint8_t type() const { return uint8_t(w[0]); }
};

// One event type's view of a record: the same 32 bytes. A default view carries its own event
// number and nothing else; one made from a record keeps every byte, whatever its number.
template <uint8_t N>
struct event_view_t : event_record_t {
    static constexpr uint8_t number = N;
    event_view_t() { w[0] = N; }
    explicit event_view_t(const event_record_t& r) : event_record_t(r) {}
};

namespace event {
enum type_t : uint8_t {
    F_UUT = 0x01, C_BAD_STREAMID = 0x02, F_STE_FETCH = 0x03, C_BAD_STE = 0x04, F_BAD_ATS_TREQ = 0x05,
    F_STREAM_DISABLED = 0x06, F_TRANSL_FORBIDDEN = 0x07, C_BAD_SUBSTREAMID = 0x08, F_CD_FETCH = 0x09,
    C_BAD_CD = 0x0A, F_WALK_EABT = 0x0B, F_TRANSLATION = 0x10, F_ADDR_SIZE = 0x11, F_ACCESS = 0x12,
    F_PERMISSION = 0x13, F_TLB_CONFLICT = 0x20, F_CFG_CONFLICT = 0x21, E_PAGE_REQUEST = 0x24, F_VMS_FETCH = 0x25,
    F_RPF = 0x26
};
} // namespace event

enum fault_class_t : uint32_t { class_CD = 0, class_TT = 1, class_IN = 2 };

// What the records read of the failing access.
struct fault_access_t {
    uint64_t streamtag = 0;          // bits 55:24 StreamID, bit 20 set without SubstreamID, 19:0 SubstreamID
    uint32_t output_attributes = 0;  // bus attribute word: bit 10 privileged, bit 12 instruction
    bool is_read = true;             // access kind read
    uint64_t input_address = 0;
};

// The stage and place of a fault: S2, NSIPA (only with S2), CLASS and the IPA.
struct fault_site_t {
    bool stage2 = false;
    bool nsipa = false;
    fault_class_t cls = class_IN;
    uint64_t ipa = 0;
};

// Word 0 with the usual SubstreamID rule (SSV and the SubstreamID, or all ones without one).
uint64_t event_word0(uint64_t streamtag, uint8_t type);

// F_TRANSLATION, F_ADDR_SIZE, F_ACCESS, F_PERMISSION, F_TLB_CONFLICT (no CLASS); word 3 the
// IPA of a stage-2 fault, masked with `ipa_mask` and bits 51:12.
event_record_t translation_class_record(uint8_t type, const fault_access_t& a, const fault_site_t& s,
                                        uint64_t ipa_mask);
// F_WALK_EABT: word 3 the descriptor address, bits 51:3, masked with `fetch_mask`.
event_record_t walk_external_abort_record(const fault_access_t& a, const fault_site_t& s, uint64_t address,
                                          uint64_t fetch_mask);
// The model's F_WALK_EABT: CLASS CD, TT or IN by what the stage-2 walk was doing, TT at stage 1.
event_record_t walk_external_abort_at(const fault_access_t& a, bool is_stage2, bool is_doing_CD_IPA_translation,
                                      bool is_doing_stage2_pagewalk_for_stage1, uint64_t address, bool nsipa,
                                      uint64_t fetch_mask);
// F_STE_FETCH, F_CD_FETCH, F_VMS_FETCH: word 3 the fetch address, bits 51:3.
event_record_t fetch_fault_record(uint8_t type, uint64_t streamtag, uint64_t fetch_address);
// C_BAD_STREAMID, C_BAD_STE, C_BAD_CD: word 0 only.
event_record_t configuration_record(uint8_t type, uint64_t streamtag);
// Never SSV; SubstreamID 0 when the access has none.
event_record_t bad_substreamid_record(uint64_t streamtag);
event_record_t stream_disabled_record(uint64_t streamtag);
event_record_t translation_forbidden_record(const fault_access_t& a);

struct ats_request_t {
    bool no_write = false;
    bool execute = false;
    bool privileged = false;
    uint32_t span = 0;
};
event_record_t bad_ats_request_record(const fault_access_t& a, const ats_request_t& r);

// ---- record text ----
// The value name of an event number ("num_F_UUT", ...; 0x26 is "num_aAAbbCCdd"), "<unknown>"
// for a number the model does not raise.
const char* event_number_value_name(uint32_t number);

// How a record is described: level 0 one line, 1 a field a line, 2 with descriptions and bit
// layouts, 3 with properties. Print flags: the override when not 0, else the thread's current
// flags when not 0, else every revision's fields.
struct bitfield_describe_context_t {
    const event_record_t* record = nullptr;  // the view being described
    std::ostream* os = nullptr;
    uint64_t flags_override = 0;
    uint32_t level = 0;
    const std::string* base_indent = nullptr;  // none: make_default_describe_indent()
};
// The base indent of a context without one: four blanks.
std::string make_default_describe_indent();
// The record's fields in print order, nothing before or after; false for a number without a
// layout (nothing printed).
bool describe_event_fields(const bitfield_describe_context_t& c, const event_record_t& r);
// NAME:[ fields ] at level 0, NAME:-\n and a field a line above; "<invalid-event>" for an empty
// first word, "<BAD-EVENT-NUM-n>" for an unknown number. F_STREAM_DISABLED and
// C_BAD_SUBSTREAMID records go to their whole-record printers.
std::ostream& describe_event_record(const bitfield_describe_context_t& c, const event_record_t& r);

// One describer per event type: the fields of the context's record, read as that type, in the
// type's order, nothing before or after them.
#define VP_SMMUV3_EVENT_DESCRIBERS(X)                                                                   \
    X(F_UUT) X(C_BAD_STREAMID) X(F_STE_FETCH) X(C_BAD_STE) X(F_BAD_ATS_TREQ) X(F_TRANSL_FORBIDDEN)     \
    X(C_BAD_SUBSTREAMID) X(F_CD_FETCH) X(C_BAD_CD) X(F_WALK_EABT) X(F_TRANSLATION) X(F_ADDR_SIZE)     \
    X(F_ACCESS) X(F_PERMISSION) X(F_TLB_CONFLICT) X(F_CFG_CONFLICT) X(E_PAGE_REQUEST) X(F_VMS_FETCH) \
    X(F_RPF)
#define VP_SMMUV3_EVENT_DESCRIBER(NAME) std::ostream& describe_##NAME(const bitfield_describe_context_t& c);
VP_SMMUV3_EVENT_DESCRIBERS(VP_SMMUV3_EVENT_DESCRIBER)
#undef VP_SMMUV3_EVENT_DESCRIBER
// The whole F_STREAM_DISABLED record at the context's level, with `os` made the context's
// stream; the whole C_BAD_SUBSTREAMID record, compact, through a context of its own.
std::ostream& print_F_STREAM_DISABLED(bitfield_describe_context_t& c, std::ostream& os);
std::ostream& print_C_BAD_SUBSTREAMID(const event_record_t& r, std::ostream& os);

const char* ste_fetch_event_name();
const char* vms_fetch_event_name();

} // namespace smmuv3
