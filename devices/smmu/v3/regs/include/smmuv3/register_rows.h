// The row types of the SMMU register tables that the description generator emits from
// devices/smmu/data (its smmu schema). One interpreter serves every row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smmuv3/field_traits.h"

namespace smmuv3 {

class register_storage_t;
struct data_changed_thunk_t;

// A register field at bits lsb+width-1:lsb of a T: its value decoded from a register value and
// encoded into one (the other bits kept). Like every field it has the default property.
template <class T, unsigned Lsb, unsigned Width>
struct field_traits_t : default_bitfield_properties::default_field_property {
    static constexpr unsigned lsb = Lsb, width = Width;
    static constexpr T mask = T((Width >= sizeof(T) * 8 ? ~T(0) : T((T(1) << Width) - 1)) << Lsb);
    static constexpr T get(T reg) { return T((reg & mask) >> Lsb); }
    static constexpr T set(T reg, T field) { return T((reg & ~mask) | (T(field << Lsb) & mask)); }
};

// N elements of T held as plain words (a register value with no thunks and no preserved bits).
template <class T, unsigned N>
struct array_storage_type_traits {
    using value_type = T;
    static constexpr unsigned elements = N;
    struct storage_type {
        T value[N] = {};
        T get(unsigned i = 0) const { return value[i]; }
        void set(T v, unsigned i = 0) { value[i] = v; }
    };
};

// The same elements with a preserved mask and the data-changed thunks: the register storage
// (register_storage_t) of the register file, one element.
template <class T, unsigned N, class Thunk = data_changed_thunk_t>
struct preserved_and_thunk_array_storage_type_traits {
    using value_type = T;
    using thunk_type = Thunk;
    static constexpr unsigned elements = N;
    using storage_type = register_storage_t;
};

// A value of the storage seen as bits: a field by its traits, read from and written into the
// storage's element 0.
template <class S>
struct bitaddressed_array_rep_type_traits {
    using storage_type_traits = S;
    using value_type = typename S::value_type;
    using storage_type = typename S::storage_type;
    template <class F>
    static value_type get(const storage_type& s) {
        return F::get(s.get());
    }
    template <class F>
    static void set(storage_type& s, value_type field) {
        s.set(F::set(s.get(), field));
    }
};

struct enum_name_t {
    uint32_t value;
    const char* name;
};
struct enum_table_t {
    const char* name;
    const enum_name_t* names;  // ascending codes, or the data file's order for a listed table
    uint16_t count;
    uint8_t width;
    const char* name_of(uint64_t code) const;  // "<unknown>" when not listed
};

// Field print policies, as bits; the order is the generator's.
enum policy_t : uint32_t {
    kPolicyAs = 1u << 0,
    kPolicyOx = 1u << 1,
    kPolicyOxShifted = 1u << 2,
    kPolicyOb = 1u << 3,
    kPolicyAsid = 1u << 4,
    kPolicyVmid = 1u << 5,
    kPolicySid = 1u << 6,
    kPolicyReallySilent = 1u << 7,
    kPolicyNonZero = 1u << 8,
    kPolicyIfFlags = 1u << 9,
    kPolicyNonZeroAndFlags = 1u << 10,
    kPolicyBackported = 1u << 11,
    kPolicyNoName = 1u << 12,
    kPolicyAbbrevAtStart = 1u << 13,
    // Decimal, as without it; the describer names it among the field's properties.
    kPolicyAsUnsigned = 1u << 14,
};

struct field_row_t {
    const char* name;
    uint8_t lsb;
    uint8_t width;
    uint32_t policies;
    uint8_t shift;      // OxShifted
    uint64_t flags;     // the print-flag mask of the flag policies
    uint64_t backport;  // the backport mask of the backported policy
    const enum_table_t* values;
    const char* help;
    bool alias;
    bool has_constant;  // printed as `constant` whatever the register holds
    uint64_t constant;
    uint64_t of(uint64_t reg) const {
        return (reg >> lsb) & (width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << width) - 1));
    }
};

// The closed vocabulary of write conditions and read notes.
enum class predicate_t : uint8_t {
    zero, set, run, guard_ns, guard_s, smmuen_ns, smmuen_s, eventqen_ns, eventqen_s, priqen,
    gerror_irqen_ns, gerror_irqen_s, eventq_irqen_ns, eventq_irqen_s, priq_irqen, smmuen_unacked_ns,
    ns_denied_s_init,
};

struct condition_row_t {
    char kind;  // 'I' ignored, 'U' unpredictable
    const char* text;
    predicate_t predicate;
    int16_t reg;  // the register the predicate reads, -1 for none
    uint8_t lsb;
    uint8_t width;
    bool otherwise;  // tested only when the condition before did not hold
};

enum class access_kind_t : uint8_t { plain, own, gated };
enum class gate_t : uint8_t { none, mpam, sel2 };
enum class hook_t : uint8_t {
    none, cr1, gerror, gerrorn, gerror_reason, cmdq_base, cmdq_prod, cmdq_cons, eventq_prod, eventq_cons,
    update_flag, smmuen,
};

struct register_row_t {
    const char* name;
    uint32_t key;
    uint8_t width;
    bool secure;
    bool world_checks;  // the secure-side and world tests of a Secure register
    access_kind_t kind;
    gate_t gate;
    hook_t hook;
    bool read_only;
    const field_row_t* fields;
    uint16_t field_count;
    const condition_row_t* conditions;
    uint16_t condition_count;
    int16_t held_ack;     // the acknowledge register whose differences hold bits, or -1
    const char* because;  // the held bits' reason
    int16_t note_reg;     // the control register whose RUN bit adds the read note, or -1
    const char* note;
    uint8_t note_lsb;
    int16_t monitor;  // position in the change monitor's list, or -1
    const char* description;
    bool no_value;  // without fields, the text is NAME:[ ] and shows no raw value
    // The write-difference report's own fields and order, or null for the row's fields.
    const field_row_t* diff;
    uint16_t diff_count;
};

// The SMMUv2 access columns, one per register row of a block keyed by register identifiers; the
// orders are the generator's. A direction's shape says how the access is answered before its own
// hook: value (the completion over the row's value), reserved, unpredictable, ignored, bad_address
// (the high word of a wide register), one_beat (anything but a single 32-bit beat refused),
// wide (anything but 8 bytes or a pair of 4-byte beats refused), no_narrow (any size but 4 or 8
// bytes refused as a wrong size and nothing else, a misaligned beat as an alignment fault),
// four_or_eight (4- or 8-byte beats, any other size refused as a wrong size), absent (as a word
// without a register: the page's default row), by_address_high (the upper word of a by-address
// invalidation: the refusal word with the bad-address line of the access's width). `refusal` is
// added to every access of that direction; a direction whose `when` does not hold (or one of whose
// `unless` holds) reads and writes as reserved. A context-bank direction's cases come first: the
// first whose conditions hold gives the shape. Context-bank rows may share a word, each with its
// `select` conditions, tried in row order; a row's line may be a layout of another block or the
// access path's own printer.
enum class v2_space_t : uint8_t { none, gr0, gr1, ssd, cb };
enum class v2_slot_t : uint8_t { fields, name, literal, printer };
enum class v2_shape_t : uint8_t {
    value, reserved, unpredictable, ignored, bad_address, one_beat, wide, no_narrow, four_or_eight, absent, by_address_high,
};
enum class v2_predicate_t : uint8_t {
    secure, ses, v7, v8, s1ts, s2ts, nts, ops, stall, s2_context, s2_only_bank, rw64, hyp_context, monitor_context,
    hide_nsgfsynr1_ssd_index,
};
constexpr uint32_t v2_bit(v2_predicate_t p) { return 1u << unsigned(p); }
enum class v2_hook_t : uint8_t {
    none, stalld, hide_ssd_index, id_view, tlb_command, tlb_sync, tlb_status, gats, gats_status, cb_tlb_command,
    cb_sync, cb_status, cb_operation, resume, par, fsr, ipafar, imp_def, stream_mapping, ssd_table,
};
struct v2_direction_t {
    v2_shape_t shape;
    uint32_t refusal;
    uint32_t when;       // v2_bit()s that must all hold
    v2_hook_t hook;
    uint32_t hook_when;  // v2_bit()s under which the hook applies (0: always)
    bool one_to_clear;
    bool quiet;          // no ignored-bit or difference report
    uint32_t unless;     // v2_bit()s none of which may hold
    uint16_t first_case;  // into the table's cases
    uint16_t case_count;
};
// A shape taken when every `when` bit holds and no `unless` bit does.
struct v2_case_t {
    uint32_t when;
    uint32_t unless;
    v2_shape_t shape;
};
struct v2_access_row_t {
    uint16_t row;
    int16_t shown;  // the row an alias shows (its storage and fields), or -1
    int16_t high;   // the pseudo-register a 64-bit row's upper word answers as, or -1
    v2_space_t space;
    uint16_t offset;  // within the page
    bool non_secure_view;
    bool quiet_alias;  // an alias printed as the shown row alone
    v2_slot_t slot;
    bool zero_only;  // a write leaves it zero whatever is written
    uint64_t store_mask;
    uint16_t count;   // copies (per bank, group or word), 1 for one register
    uint16_t stride;  // bytes between copies
    v2_direction_t read, write;
    const field_row_t* diff;  // the difference report's own fields, or null for the row's
    uint16_t diff_count;
    uint32_t select;         // a shared context-bank word: v2_bit()s that must all hold for this row
    uint32_t select_unless;  // and none of these
    const register_row_t* layout;  // the line's layout (another block's row), or null for the row's own
};
struct v2_also_t {
    int16_t row;  // -1 in an empty list
    uint16_t offset;
};
struct v2_access_table_t {
    const v2_access_row_t* rows;
    std::size_t count;
    const v2_also_t* also;  // further offsets of rows, in the row's space and view
    std::size_t also_count;
    const v2_case_t* cases;
    std::size_t case_count;
};

struct register_table_t {
    const char* block;
    const register_row_t* rows;
    std::size_t count;
};

// The registers a debugger sees, group by group in walk order, with their debug texts. A field's
// version says under which architecture revisions it is shown: 0 always, 1 the SMMUv3.0 form
// (print flags 0 or bit 0), 2 the later forms (print flags 0, bit 1 or bit 2).
struct debug_field_row_t {
    const char* name;
    uint8_t msb;
    uint8_t lsb;
    const char* help;
    const enum_table_t* values;
    uint8_t version;
};

// Features a debug row may need (every bit it names must be present).
enum debug_feature_t : uint16_t {
    kDebugSecure = 1 << 0,
    kDebugSecureEl2 = 1 << 1,
    kDebugPri = 1 << 2,
    kDebugAtos = 1 << 3,
    kDebugVatos = 1 << 4,
    kDebugMpam = 1 << 5,
    kDebugGerrorReason = 1 << 6,
};

struct debug_register_row_t {
    uint16_t row;          // index into the block's register table
    uint32_t identifier;   // bit 31 Non-secure, 30:27 bytes, 26:0 offset
    const char* text;
    uint16_t needs;        // debug_feature_t bits
    uint8_t access;        // 0 read-only, 1 read-write (the bus access)
    uint8_t read_only_if;  // 0 never, 1 tables preset, 2 queues preset
    const debug_field_row_t* fields;
    uint16_t field_count;
};

struct debug_group_row_t {
    const char* name;
    const char* text;
    uint16_t needs;
    const debug_register_row_t* registers;
    uint16_t register_count;
};

struct debug_walk_t {
    const debug_group_row_t* groups;
    std::size_t count;
};

// The SMMUv2 registers a debugger sees. A row shows when its condition holds on the model (stage 1,
// stage 2, nested translation, stalls, the second architecture version); in global register
// space 0 a null name leaves the row out of that view, and `prefixed` puts the secure view's
// prefix before its text; `numbered` rows (global register space 1, whose offset carries bit 29)
// take the bank after their name and four times it on their offset.
enum class v2_debug_when_t : uint8_t {
    always, s1, s2, v2, not_v2, stall, s1_and_s2, s1_not_s2, s2_not_s1, not_s2_only, v2_and_s1, v2_and_s2,
    s1_or_v2, s1_s2_nts
};
struct v2_debug_field_row_t {
    const char* name;
    uint8_t msb;
    uint8_t lsb;
    const char* help;
    const enum_table_t* values;
};
// The named describers of the SMMUv2 description classes, by form: one field of a list, a field
// list, a variant (named by its caller), a register by name (name, text, width, offset and access
// from the caller), by offset (its own name, text and width) or by view (name and text by the
// group's view, its own width and access). A row or layout that calls one names its index.
enum class v2_describer_form_t : uint8_t { field, fields, variant, by_name, by_offset, by_view };
constexpr uint16_t kNoV2Describer = 0xFFFF;
struct v2_debug_describer_row_t {
    const char* name;
    v2_describer_form_t form;
    const char* ns_name;  // by offset: the default name; by view: the non-secure view's
    const char* s_name;   // by view: the secure view's
    const char* ns_text;
    const char* s_text;
    uint8_t bytes;        // by offset and by view
    uint8_t access;       // by view
    const v2_debug_field_row_t* fields;
    uint16_t field_count;
    const v2_debug_field_row_t* s_fields;  // by view: the secure view's (the same list unless given)
    uint16_t s_field_count;
};
struct v2_debug_layout_row_t {
    const char* name;
    v2_debug_when_t when;
    const v2_debug_field_row_t* fields;
    uint16_t field_count;
    uint16_t describer;  // kNoV2Describer: the fields are the layout's own
};
struct v2_debug_register_row_t {
    const char* ns_name;
    const char* s_name;
    const char* ns_text;
    const char* s_text;
    uint32_t offset;
    uint8_t bytes;
    uint8_t access;  // 0 read-only, 1 read-write, 2 write-only
    v2_debug_when_t when;
    bool prefixed;
    bool numbered;
    const v2_debug_field_row_t* ns_fields;
    uint16_t ns_field_count;
    const v2_debug_field_row_t* s_fields;
    uint16_t s_field_count;
    const v2_debug_layout_row_t* layouts;
    uint8_t layout_count;
    uint16_t ns_describer;  // per view: kNoV2Describer, or the describer the walk calls for the register
    uint16_t s_describer;
};
struct v2_debug_table_t {
    const v2_debug_register_row_t* rows;
    uint16_t count;
};
struct v2_debug_walk_t {
    v2_debug_table_t global_space_0;
    v2_debug_table_t context_bank;
    const v2_debug_layout_row_t* stream_to_context;
    uint8_t stream_to_context_count;
    const v2_debug_field_row_t* ssd;
    uint16_t ssd_count;
    const v2_debug_describer_row_t* describers;
    uint16_t describer_count;
};

// Command records: 128 bits as two words, bit n in word n / 64. A field lies in one word.
// hex: "0x" and a digit per four bits; shifted: the byte address (the field moved up by `shift`)
// after the name and "<<shift".
enum class command_form_t : uint8_t { dec, enumerated, vmid, asid, stag, page, hex, shifted };
// The check steps a command row runs in order (the command check gives their meaning).
enum class command_check_t : uint8_t {
    s1p, s2p, hyp, sel2, ns_ssec, secure_only, ats, sams, pri, resp, stall_model, vms, sid_nop, sid_step,
    sid_range, atc_sid, pri_sid, ssid_cd, ssid, vmid, vmid_s2_note, vmid_s_note, asid, asid_e2h, asid_s_e2h,
    range_va, range_ipa, v30, msi_oas, cs, g_note, atc_size,
};

struct command_field_row_t {
    const char* name;
    uint8_t lsb;  // 0 to 127
    uint8_t width;
    command_form_t form;
    const enum_table_t* values;
    const char* description;
    uint32_t policies;  // kPolicyIfFlags, kPolicyBackported, kPolicyReallySilent, kPolicyAsUnsigned
    uint64_t flags;     // the print-flag mask of the flag policies
    uint8_t shift;      // shifted
    uint64_t of(const uint64_t (&words)[2]) const {
        const uint64_t w = words[lsb >> 6] >> (lsb & 63);
        return width >= 64 ? w : w & ((uint64_t(1) << width) - 1);
    }
};

struct command_row_t {
    const char* name;
    uint8_t opcode;
    bool secure_only;
    const command_check_t* checks;
    uint8_t check_count;
    const command_field_row_t* fields;
    uint8_t field_count;
    const command_field_row_t* field(const char* name) const;
};

struct command_table_t {
    const command_row_t* rows;
    std::size_t count;
    const int16_t* index;  // by opcode, -1 for none
    const command_row_t* find(uint32_t opcode) const {
        return opcode < 256 && index[opcode] >= 0 ? &rows[index[opcode]] : nullptr;
    }
};

} // namespace smmuv3
