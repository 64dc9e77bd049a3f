// The SMMUv3 register mechanism: the access-result word, register storage with preserved bits
// and change thunks, the field printer, the register tracer and the one decoder and access
// interpreter that serve every row of the generated tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mfw/event_source.h"
#include "pv/drand48.h"
#include "mfw/bit_field.h"
#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv3/register_rows.h"

namespace SMMU {
class condition_t;
}

namespace reason_codes {
namespace results_t_tmpl_namespace {

// The access-result word: one bit set per access (results:: below names the bits). It reads
// and is written as its 32-bit word.
template <class T>
struct results_t_tmpl : mfw::BitField<results_t_tmpl<T>, unsigned int> {
    constexpr results_t_tmpl(uint32_t word = 0) { this->value = word; }
    constexpr operator uint32_t() const { return this->value; }
    results_t_tmpl& operator|=(uint32_t bits) {
        this->value |= bits;
        return *this;
    }
    results_t_tmpl& operator&=(uint32_t bits) {
        this->value &= bits;
        return *this;
    }
};
// The word of a refused access, thrown by a register's read member or completion and caught by
// its dispatcher.
struct results_t_with_accessors : results_t_tmpl<void> {
    explicit results_t_with_accessors(uint32_t word = 0) : results_t_tmpl<void>(word) {}
    uint32_t results() const { return value; }
};

}  // namespace results_t_tmpl_namespace
}  // namespace reason_codes

namespace smmuv3 {

// ---- access-result word ----
namespace results {
constexpr uint32_t is_faulting = 1u << 31;
constexpr uint32_t is_non_updating = 1u << 30;
constexpr uint32_t security_violation = 1u << 29;
constexpr uint32_t alignment_violation = 1u << 28;
constexpr uint32_t read_write_violation = 1u << 27;
constexpr uint32_t access_size_violation = 1u << 26;
constexpr uint32_t force_fault = 1u << 25;
constexpr uint32_t gasrae_violation = 1u << 24;
constexpr uint32_t read_as_zero = 1u << 0;
constexpr uint32_t write_ignored = 1u << 1;
constexpr uint32_t imp_def_location = 1u << 2;
constexpr uint32_t unpredictable = 1u << 3;
constexpr uint32_t reserved = 1u << 4;
constexpr uint32_t read_as_one = 1u << 5;

constexpr uint32_t kBadSize = 0x44000022;
constexpr uint32_t kReservedRead = 0x40000011;
constexpr uint32_t kReservedWrite = 0x40000012;
constexpr uint32_t kNonSecure = 0x60000000;
constexpr uint32_t kReadOnly = 0x48000002;  // also an ignore condition
constexpr uint32_t kUnpredictable = 0x4000000A;
inline bool refused(uint32_t r) { return r >= 0x40000000u; }
} // namespace results

// "results:[ " then "name:" and the flag's value, and a blank, per set flag (bit 31 down to 24,
// then bit 0 up to 5), then "]": is_faulting and is_non_updating show "0x1", the others true as
// the stream prints a bool.
std::ostream& print_access_results(std::ostream& os, uint32_t word);
// " (security alignment ... violation)" for a refused access's violation flags; nothing when
// none is set.
std::ostream& print_violations(std::ostream& os, uint32_t word);

// What the dispatcher answers besides the bus response (which is OK for every beat).
enum class access_status_t : uint8_t { accepted = 0, unclaimed = 1, refused = 2 };

// ---- storage with change notification ----
using data_changed_fn = void (*)(void* context, uint64_t old_value, uint64_t new_value);
struct data_changed_thunk_t {
    uint64_t mask;  // called when a changed bit meets it
    bool always;    // called on every change
    void* context;  // the target, not owned
    data_changed_fn fn;
    std::ptrdiff_t adjustment = 0;  // added to the target before the call
    // Needs only where a run of changes ends (a reset's draws into one register): such a run
    // may reach it once, with the value before the run and the value after it.
    bool last_of_run = false;
    // Also called on a write that changes nothing (a rewrite of the same value).
    bool every_write = false;
};

// The two invokers every thunk's callee is reached through. A 32-bit change travels packed, the
// new value in bits 63:32 and the old in bits 31:0; a 64-bit change as old and new.
inline void invoke_member_u32(void* target, data_changed_fn callee, std::ptrdiff_t adjustment, uint64_t packed) {
    callee(static_cast<char*>(target) + adjustment, packed & 0xFFFFFFFFu, packed >> 32);
}
inline void invoke_member_u64(void* target, data_changed_fn callee, std::ptrdiff_t adjustment, uint64_t old_value,
                              uint64_t new_value) {
    callee(static_cast<char*>(target) + adjustment, old_value, new_value);
}

// The watcher walk of a 32-bit register: calls, in the order of attachment, every thunk of
// `list` that always fires, hears every write, or whose mask meets a bit that differs between
// the old value (bits 31:0 of `packed`) and the new (bits 63:32). A callee may add thunks: the
// list's length and storage are read again after each call, so those are visited in the same
// pass. Starts at `first`; answers the list's length.
inline std::size_t notify_data_changed_thunks_u32(const std::vector<data_changed_thunk_t>& list, uint64_t packed,
                                                  std::size_t first = 0) {
    const uint64_t changed = (packed ^ (packed >> 32)) & 0xFFFFFFFFu;
    for (std::size_t i = first; i < list.size(); ++i) {
        const data_changed_thunk_t& t = list[i];
        if ((t.mask & changed) || t.always || t.every_write) {
            const data_changed_fn fn = t.fn;
            void* const context = t.context;
            invoke_member_u32(context, fn, t.adjustment, packed);
        }
    }
    return list.size();
}

// A register cell. The SMMUv3 form keeps every bit valid and its preserved bits at whatever
// value they hold. The SMMUv2 form adds a valid-bit mask (other bits read 0), a preserved value
// of its own (set_fixed_bits, configure) and a condition that a write changing a bit under the
// condition mask revokes, after the thunks.
class register_storage_t {
public:
    explicit register_storage_t(uint8_t width = 32) : width_(width), valid_(all()) {}
    uint64_t get() const { return value_; }
    // Where the value lives, for a reader that serves it without a call.
    const uint64_t* value_address() const { return &value_; }
    // The stored word itself, for a completion callback that may change it: no thunk hears that.
    uint64_t& word() { return value_; }
    uint8_t width() const { return width_; }
    uint64_t preserved() const { return preserved_; }
    void set_preserved(uint64_t mask) { preserved_ = mask & all(); }
    // Stores without the preserved bits' rule and without thunks (reset, configuration).
    void set_silently(uint64_t v) { value_ = v & valid_; }
    // Preserved bits keep their value; when the value changed, every thunk whose mask meets
    // the changed bits (or that always fires) is called in order with the old and new values.
    // A thunk added during the walk is visited in the same walk when its condition holds.
    // Then, when a bit under the condition mask changed, the condition's revoke is processed.
    void write(uint64_t v) {
        const uint64_t keep = own_preserved_value_ ? preserved_value_ : (value_ & preserved_);
        store(((v & ~preserved_) | keep) & valid_, condition_mask_, true);
    }
    // A write by the owner of the thunk of `context`, of a value its own state already holds:
    // when that thunk is the cell's only one, no condition rests on the cell and the value is
    // stored as given, nothing would hear the change and it is only stored; otherwise as write.
    void write_by(const void* context, uint64_t v) {
        const uint64_t keep = own_preserved_value_ ? preserved_value_ : (value_ & preserved_);
        const uint64_t stored = ((v & ~preserved_) | keep) & valid_;
        if (one_ && !condition_ && stored == v && thunks_[0].context == context) {
            value_ = stored;
            return;
        }
        store(stored, condition_mask_, true);
    }
    // Fields of absent features read as constants: the bits become preserved at their value.
    void fix_bits_to_zero(uint64_t mask);
    void fix_bit2(bool writable, bool value);
    void fix_bits_23_16(uint8_t writable, uint32_t value);
    void fix_bits_15_0(uint16_t writable, uint32_t value);
    void add_thunk(const data_changed_thunk_t& t) {
        thunks_.push_back(t);
        watched_ |= t.always ? ~uint64_t(0) : t.mask;
        thunks_changed();
    }
    // Drops the thunks of one context (an owner that goes before the register file).
    void remove_thunks(const void* context) {
        watched_ = 0;
        for (std::size_t i = thunks_.size(); i-- > 0;)
            if (thunks_[i].context == context)
                thunks_.erase(thunks_.begin() + std::ptrdiff_t(i));
            else
                watched_ |= thunks_[i].always ? ~uint64_t(0) : thunks_[i].mask;
        thunks_changed();
    }
    std::size_t thunk_count() const { return thunks_.size(); }
    // Every bit a write may change becomes 0 (preserved bits keep theirs); a change is heard
    // by the thunks it meets, as a write's.
    void clear() {
        const uint64_t keep = own_preserved_value_ ? preserved_value_ : (value_ & preserved_);
        store(keep & valid_, condition_mask_);
    }
    // The thunks a change from `old_value` to `new_value` meets, in order, whatever is stored.
    void notify_thunks(uint64_t old_value, uint64_t new_value);
    // Whether a run of changes may be stored as one write: every thunk needs only its end, and
    // no condition counts the steps.
    bool takes_runs_whole() const { return runs_whole_ && !condition_; }
    uint64_t all() const { return width_ == 64 ? ~uint64_t(0) : 0xFFFFFFFFu; }

    // ---- the SMMUv2 form ----
    uint64_t valid() const { return valid_; }
    // Bits outside the mask read 0 from now on (the current value loses them silently).
    void set_valid(uint64_t mask) {
        valid_ = mask & all();
        value_ &= valid_;
    }
    // The fixed bits' own value; meaningful once set_fixed_bits or configure ran.
    uint64_t preserved_value() const { return own_preserved_value_ ? preserved_value_ : (value_ & preserved_); }
    bool has_own_preserved_value() const { return own_preserved_value_; }
    // Sets the preserved mask and value without touching the current value.
    void set_fixed_bits(uint64_t mask, uint64_t value) {
        own_preserved_value_ = true;
        preserved_ = mask & all();
        preserved_value_ = value & preserved_;
    }
    // The configuration store: new preserved mask and value, then the current value recomputed
    // as (value & ~mask | preserved value) & valid, with the thunks walked and no condition step.
    void configure(uint64_t mask, uint64_t value) {
        set_fixed_bits(mask, value);
        store(((value_ & ~preserved_) | preserved_value_) & valid_);
    }
    // Adds bits to the preserved set at the given values, keeping the others (configuration).
    void fix_bits(uint64_t mask, uint64_t value) {
        const uint64_t base = preserved_value();
        configure(preserved_ | mask, (base & ~mask) | (value & mask));
    }
    // Frees bits of the preserved set (configuration); the value is recomputed with thunks.
    void free_bits(uint64_t mask) { configure(preserved_ & ~mask, preserved_value() & ~mask); }
    // The condition that translations cached on this register's value rest on; not owned.
    void set_condition(SMMU::condition_t* c, uint64_t mask) {
        condition_ = c;
        condition_mask_ = mask & all();
    }
    SMMU::condition_t* condition() const { return condition_; }
    uint64_t condition_mask() const { return condition_mask_; }

private:
    // Stores and, when the value changed, walks the thunks; then processes the condition's revoke
    // when a bit of `condition_bits` changed. One call serves a whole write.
    // `written`: software's write, which the every-write thunks hear even when it changes nothing.
    void store(uint64_t v, uint64_t condition_bits = 0, bool written = false);
    void changed(uint64_t old, uint64_t condition_bits);
    // The thunks the change meets, in order, then the condition step.
    void call_thunks(uint64_t old, uint64_t condition_bits);
    // Every thunk from `first` on that the change meets, in order.
    void walk_thunks(std::size_t first, uint64_t old, uint64_t now);
    // Through the invoker of the cell's width.
    void invoke(void* target, data_changed_fn callee, std::ptrdiff_t adjustment, uint64_t old, uint64_t now) const {
        if (width_ == 64) invoke_member_u64(target, callee, adjustment, old, now);
        else invoke_member_u32(target, callee, adjustment, (now << 32) | (old & 0xFFFFFFFFu));
    }
    // Recomputes the per-bit dispatch below after the list changed.
    void thunks_changed();
    void fix_field(uint64_t field, uint64_t writable, uint64_t value);
    uint64_t value_ = 0;
    uint64_t preserved_ = 0;
    uint8_t width_;
    bool own_preserved_value_ = false;
    uint64_t valid_;
    uint64_t preserved_value_ = 0;
    SMMU::condition_t* condition_ = nullptr;
    uint64_t condition_mask_ = 0;
    uint64_t watched_ = 0;  // every thunk's mask, all ones with an always thunk
    bool every_write_ = false;  // a thunk hears writes that change nothing
    std::vector<data_changed_thunk_t> thunks_;
    // A change whose watched bits are all one thunk's own is served by that thunk alone,
    // found through its lowest bit: `sole_` names, per bit, the one thunk that watches it, and
    // `shared_` holds the bits that more than one watches (all ones with an always thunk), which
    // take the walk. `generation_` moves with every change of the list, so that a thunk that
    // changes it sends the rest of the change to the walk.
    std::vector<uint8_t> sole_;
    uint64_t shared_ = 0;
    uint32_t generation_ = 0;
    bool runs_whole_ = true;  // no thunk needs every step of a run
    bool one_ = false;        // the list has one thunk
};

// A cell's text: the register's printer, then " with condition mask " and the mask as "0x" and
// eight lower-case hexadecimal digits.
std::ostream& print_condition_mask(std::ostream& os, uint64_t mask);
std::ostream& print_cell(std::ostream& os, const register_row_t& row, const register_storage_t& cell);
template <class Printer>
std::ostream& print_cell(std::ostream& os, const register_storage_t& cell, Printer&& printer) {
    printer(os, cell.get());
    return print_condition_mask(os, cell.condition_mask());
}

// UNKNOWN reset values: draws through pv::drand48Draw on the register file's state; with
// enable false every randomised field becomes 0 and the state still advances.
struct random_reset_t {
    uint64_t* state;
    bool enable;
};
uint64_t random_u64(uint64_t& state);  // first draw in bits 63:32, second in 31:0
// One field (bits lsb+width-1:lsb) from a 32-bit draw, or from random_u64 when wide; written
// through the storage, so preserved bits stay and thunks are walked.
void randomise_field(const random_reset_t& r, register_storage_t& s, unsigned lsb, unsigned width, bool wide = false);
void randomise_cr1_fields(const random_reset_t& r, register_storage_t& s);

// A reset's draws into one register, in draw order, ended by end(). Where the register takes
// runs whole, the fields are gathered and written once, so its thunks are walked once for the
// run; otherwise each field (or whole value) is written as it is drawn, as randomise_field does.
class field_run_t {
public:
    field_run_t(const random_reset_t& r, register_storage_t& s)
        : r_(r), s_(s), whole_(s.takes_runs_whole()), value_(s.get()) {}
    void field(unsigned lsb, unsigned width, bool wide = false) {
        const uint64_t draw = wide ? random_u64(*r_.state) : pv::drand48Draw(*r_.state);
        const uint64_t v = r_.enable ? draw : 0;
        const uint64_t f = (width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << width) - 1)) << lsb;
        if (whole_)
            value_ = (value_ & ~f) | ((v << lsb) & f);
        else
            s_.write((s_.get() & ~f) | ((v << lsb) & f));
    }
    // The whole value, as a plain store in the run.
    void set(uint64_t v) {
        if (whole_)
            value_ = v;
        else
            s_.write(v);
    }
    void end() {
        if (whole_)
            s_.write(value_);
    }

private:
    random_reset_t r_;
    register_storage_t& s_;
    bool whole_;
    uint64_t value_;
};
void randomise_par_fields(const random_reset_t& r, register_storage_t& s);

// The baselines of the storage writes (the interpreter uses the same code).
inline void preserved_and_thunk_storage_write_u32(register_storage_t& s, uint32_t v) { s.write(v); }
inline void preserved_and_thunk_storage_write_u64(register_storage_t& s, uint64_t v) { s.write(v); }
// A write of one element of the storage, with notification.
inline void preserved_and_thunk_storage_write_indexed_u64(register_storage_t& storage, unsigned index,
                                                          uint64_t value) {
    (void)index;  // every storage has one element
    storage.write(value);
}
// The storage's one element cleared: its writable bits become 0.
inline void preserved_and_thunk_storage_clear_u32(register_storage_t& s, unsigned index) {
    (void)index;  // every storage has one element
    s.clear();
}
inline void preserved_and_thunk_storage_clear_u64(register_storage_t& s, unsigned index) {
    (void)index;
    s.clear();
}
// A subscription to every bit of the storage (not fired on every change): the target's operation,
// through the invoker of the storage's width.
inline void data_changed_thunk_append_u32(register_storage_t& s, void* target, data_changed_fn operation) {
    s.add_thunk({~uint64_t(0), false, target, operation});
}
inline void data_changed_thunk_append_u64(register_storage_t& s, void* target, data_changed_fn operation) {
    s.add_thunk({~uint64_t(0), false, target, operation});
}
// The thunk walks: a 32-bit change packed (new value in bits 63:32, old in 31:0), a 64-bit one as
// old and new.
inline void notify_data_changed_thunks_u32(register_storage_t& s, uint64_t packed) {
    s.notify_thunks(packed & 0xFFFFFFFFu, packed >> 32);
}
inline void notify_data_changed_thunks_u64(register_storage_t& s, uint64_t old_value, uint64_t new_value) {
    s.notify_thunks(old_value, new_value);
}
// A 32-bit storage holding `value`, with no thunks and nothing preserved: a register-typed
// temporary for printing and comparing.
inline register_storage_t storage_from_value(uint64_t value) {
    register_storage_t s(32);
    s.set_silently(value);
    return s;
}
// The reset's random source under its register file's name, its 64-bit draw (0 with the source
// disabled, the generator advancing alike) and the draw of one bit (bit 0 of a 32-bit draw).
using reset_random_source_t = random_reset_t;
inline uint64_t reset_random_u64(const reset_random_source_t& r) {
    const uint64_t v = random_u64(*r.state);
    return r.enable ? v : 0;
}
template <unsigned Bit>
void reset_randomize_bit_u64(register_storage_t& s, const reset_random_source_t& r) {
    randomise_field(r, s, Bit, 1);
}

// ---- field printer ----
// Print flags: bit 0x1 SMMUv3.0, 0x2 SMMUv3.1, 0x4 SMMUv3.2; 0 sets no revision.
bool field_printed(const field_row_t& f, uint64_t value, uint64_t print_flags);
// `one_bit_as_bool`: a plain one-bit field is inserted as a bool, so the stream's boolalpha shows.
// `plain_hex`: a hex field's digits ignore the stream's showbase (its "0x" is written once).
std::ostream& print_field_value(std::ostream& os, const field_row_t& f, uint64_t value, bool one_bit_as_bool = false,
                                bool plain_hex = false);
std::ostream& print_field_label(std::ostream& os, const field_row_t& f);
// NAME:[ FIELD:value ... ] in the compact form; a register without fields shows its raw value,
// unless its row says it shows none (NAME:[ ]). Flags 0 take the thread's current print flags.
std::ostream& print_register(std::ostream& os, const register_row_t& r, uint64_t value, uint64_t print_flags = 0,
                             bool one_bit_as_bool = false, bool plain_hex = false);
// The field list between "[ " and "]" of print_register: each printed field and a blank.
void print_register_fields(std::ostream& os, const register_row_t& r, uint64_t value, uint64_t print_flags = 0,
                           bool one_bit_as_bool = false, bool plain_hex = false);
std::ostream& print_hex_with_width(std::ostream& os, uint64_t value, int32_t digits);
// A page number (an address shifted right by 12): 13 digits as print_hex_with_width, then "[000]".
std::ostream& print_page_address_13(std::ostream& os, uint64_t page);
// The same with 10 and 9 digits.
std::ostream& print_page_address_10(std::ostream& os, uint64_t page);
std::ostream& print_page_address_9(std::ostream& os, uint64_t page);
// Eight blanks added to `text` (the property lines' indent); the text is returned.
std::string& append_indent8(std::string& text);
// The bit pattern of `width` places of a 64-bit value: its bit where `care` is set, "-" elsewhere,
// "_" after every bit whose index is a non-zero multiple of 8; the stream's settings kept.
struct flag_bits_t {
    uint64_t value;
    uint64_t care;
    int width;
};
std::ostream& print_flag_bits(std::ostream& os, const flag_bits_t& bits);
// As print_hex_with_width with showbase off for the number, given back afterwards.
std::ostream& print_plain_hex_with_width(std::ostream& os, uint64_t value, int32_t digits);
std::ostream& print_hex8_with_width(std::ostream& os, uint8_t value, int32_t digits);
// "0x" and 16 digits.
std::ostream& print_hex64_smmu(std::ostream& os, uint64_t value);
// A one-word structure (a level-1 descriptor) as print_register writes it under the thread's
// print flags, its numbers in decimal whatever base the stream is in.
std::ostream& print_descriptor(std::ostream& os, const register_row_t& r, uint64_t value);

// Stream table entry and context descriptor fields (the ste_fields and cd_fields blocks: one
// row per 64-bit word of the eight-word structure). A field's compact form is its label, its
// value text and one blank; the value is taken already shifted down and is not masked, so a
// value beyond the field's enumeration prints "<unknown>".
struct structure_field_t {
    const field_row_t* field;  // null when the block has no such field
    unsigned word;
};
structure_field_t find_structure_field(const register_table_t& block, const char* name);
std::ostream& print_structure_field(std::ostream& os, const field_row_t& f, uint64_t value);
// The describer's printer context: the words described, the stream, print flags (0: the thread's
// print flags decide), verbosity 0 to 3 (above 3 as 3) and the line prefix; the property prefix is
// the line prefix and eight blanks.
struct field_print_context {
    const uint64_t* words = nullptr;
    std::ostream* os = nullptr;
    uint64_t flags = 0;
    uint32_t verbosity = 0;
    std::string prefix = "    ";
    // The width of the layout notes' bit patterns: the word's (64) or a register's.
    uint32_t pattern_bits = 64;
};
// A describer object: the printer context and the words of the structure a field describer walks.
struct field_describer_t {
    const field_print_context* context;
    const uint64_t* words;
};
// One field at the context's verbosity: header, value part, separator, description, layout and
// properties as the level asks; `lsb` is the field's absolute low bit in the structure.
void describe_field(const field_print_context& c, const field_row_t& f, uint64_t value, unsigned lsb);
// The same format for a field of any kind of row, once it has been chosen for printing: `lsb`
// is its absolute low bit and `word_lsb` its place in the 64-bit word that holds it. `value`
// writes the value part (null: really silent) and `properties` the property lines, each one
// after the property prefix it is given.
struct field_text_t {
    const char* name;
    const char* help;
    unsigned lsb, word_lsb, width;
    bool has_constant;
    uint64_t constant;
};
} // namespace smmuv3

namespace SMMU {
// The memory types of a MemAttr field; two codes also carry a reserved name, which no text shows
// (a code prints under its first name).
enum memattr_t : uint8_t {
    memattr_so = 0, memattr_dv = 1, memattr_v8_nGRE = 2, memattr_reserved_2 = 2, memattr_v8_GRE = 3,
    memattr_reserved_3 = 3, memattr_reserved_4 = 4, memattr_oNC_iNC = 5, memattr_oNC_iWT = 6, memattr_oNC_iWB = 7,
    memattr_reserved_8 = 8, memattr_oWT_iNC = 9, memattr_oWT_iWT = 10, memattr_oWT_iWB = 11, memattr_reserved_12 = 12,
    memattr_oWB_iNC = 13, memattr_oWB_iWT = 14, memattr_oWB_iWB = 15,
};
} // namespace SMMU

namespace smmuv3 {

// The names of the enumerated fields: a memory type, and the shareability, ATOS translation
// type, command error and cacheability names the printers write.
const char* memattr_name(uint64_t code);
std::ostream& print_shareability(std::ostream& os, uint64_t code);
std::ostream& print_atostype_name(std::ostream& os, uint64_t code);
std::ostream& print_cerror_name(std::ostream& os, uint64_t code);
std::ostream& print_tablequeue_name(std::ostream& os, uint64_t code);
// The same names under the value printers' name for them.
std::ostream& print_cacheability(std::ostream& os, uint64_t code);
std::ostream& print_stallmodel_name(std::ostream& os, uint64_t code);
std::ostream& print_strtabfmt_name(std::ostream& os, uint64_t code);
const char* atosfault_name(uint64_t code);
// A register without a field layout: "0x" and 16 (8) zero-filled digits, the stream's
// formatting kept.
std::ostream& print_raw_u64(std::ostream& os, uint64_t value);
std::ostream& print_raw_u32(std::ostream& os, uint32_t value);

// A field's layout note: "(n-bits , [h:l], @lsb:M1 @0:M0)", "(1-bit , bit[b], ...)" for one bit,
// M1 the field's mask in place and M0 at bit 0, as bit patterns `bits` wide (the place in the
// pattern is the field's own unless `pattern_lsb` gives another).
std::ostream& print_field_layout(std::ostream& os, unsigned lsb, unsigned width, unsigned bits, int pattern_lsb = -1);
// The layout notes the register groups share, one printer per field place: name, low bit, width
// and the pattern width of the register.
#define VP_SMMU_V3_FIELD_LAYOUTS(X)                                                                              \
    X(b7, 7, 1, 32) X(b6, 6, 1, 32) X(9_0, 0, 10, 32) X(5_4, 4, 2, 32) X(31_0, 0, 32, 32) X(3_0, 0, 4, 32)       \
    X(b20, 20, 1, 32) X(b31, 31, 1, 32) X(b4, 4, 1, 32) X(19_0, 0, 20, 32) X(23_0, 0, 24, 32)                   \
    X(30_24, 24, 7, 32) X(47_2_w64, 2, 46, 64) X(47_5_w64, 5, 43, 64) X(4_0_w64, 0, 5, 64)                     \
    X(51_2_w64, 2, 50, 64) X(51_48_w64, 48, 4, 64) X(51_5_w64, 5, 47, 64) X(b62_w64, 62, 1, 64)            \
    X(23_16, 16, 8, 32) X(15_0, 0, 16, 32)
#define VP_SMMU_V3_LAYOUT_PRINTER(N, L, W, B) std::ostream& print_field_layout_##N(std::ostream& os);
VP_SMMU_V3_FIELD_LAYOUTS(VP_SMMU_V3_LAYOUT_PRINTER)
#undef VP_SMMU_V3_LAYOUT_PRINTER
// The one-bit notes at bits 0, 1 and 2 of the structure describers.
std::ostream& print_bitfield_layout_bit0(std::ostream& os);
std::ostream& print_bitfield_layout_bit1(std::ostream& os);
std::ostream& print_bitfield_layout_bit2(std::ostream& os);
// The labels of the shifted address fields in the difference lists: the field's name, "<<", its
// shift and ":"; and the IMPDEF field's label.
#define VP_SMMU_V3_ADDRESS_LABELS(X)                                                                             \
    X(ADDR_47_6, 6) X(ADDR_51_6, 6) X(ADDR_47_5, 5) X(ADDR_51_5, 5) X(MSIAddress_47_2, 2) X(MSIAddress_51_2, 2)
#define VP_SMMU_V3_LABEL_PRINTER(N, S) std::ostream& print_##N##_label(std::ostream& os);
VP_SMMU_V3_ADDRESS_LABELS(VP_SMMU_V3_LABEL_PRINTER)
#undef VP_SMMU_V3_LABEL_PRINTER
std::ostream& print_IMPDEF_label(std::ostream& os);
void describe_field_text(const field_print_context& c, const field_text_t& f,
                         const std::function<void(std::ostream&)>& value,
                         const std::function<void(std::ostream&, const std::string&)>& properties);
// A one-word structure or register value: its name, ":[ ", its fields, and "]" at verbosity 0;
// the layout notes' patterns are as wide as the register.
std::ostream& describe_register(const field_print_context& c, const register_row_t& r, uint64_t value);
// `label`, ":[ ", every field of the block's rows at the context's verbosity, and "]" at 0.
std::ostream& describe_structure(const field_print_context& c, const char* label, const register_table_t& block,
                                 const uint64_t* words, std::size_t count);

// A structure of 64-bit words as its block lists it: `label`, ":[ ", the printed fields of every
// row in row order (a row reads the word that bits 5:3 of its key name), "]". Flags 0 print
// every version's fields.
std::ostream& print_structure(std::ostream& os, const char* label, const register_table_t& block,
                              const uint64_t* words, std::size_t count, uint64_t flags);
// The field's value read from the structure's eight words.
uint64_t structure_field_value(const structure_field_t& f, const uint64_t words[8]);

// ---- tracer ----
enum class register_trace_t : uint8_t {
    read_string, disallowed_read_string, write_string, disallowed_write_string, read_reserved, write_reserved,
    warning, count
};
const char* register_trace_name(register_trace_t t);

// Where the tracer's lines go: the component maps each kind to its trace source.
class register_trace_sink_if {
public:
    virtual bool active(register_trace_t t) const = 0;
    virtual void fire(register_trace_t t, const std::string& text) = 0;
    // The characters a line on the source may hold: longer lines are cut to one less.
    virtual std::size_t capacity(register_trace_t t) const {
        (void)t;
        return 400;
    }
    // A word the sink keeps whose `mask` bits are all clear while a line of `t` would reach
    // nobody (it may hold them when active would answer false too); null when it keeps none,
    // and then only active answers. The word lives as long as the sink.
    virtual const uint32_t* hearing_word(register_trace_t t, uint32_t& mask) const {
        (void)t;
        mask = 0;
        return nullptr;
    }
    virtual ~register_trace_sink_if() = default;
};

// ---- the access record ----
// The stream in the slot, made (empty) and stored there first when the slot holds none; the
// slot owns it.
std::ostringstream& get_or_create_ostringstream(std::unique_ptr<std::ostringstream>& slot);

// An access record's notes: a text stream made on the first note, owned by the record and freed
// with it, so an access without notes allocates nothing.
struct access_notes_t {
    std::unique_ptr<std::ostringstream> stream;

    access_notes_t() = default;
    access_notes_t(const access_notes_t& other) { *this = other; }
    access_notes_t& operator=(const access_notes_t& other) {
        if (this != &other) {
            stream.reset();
            if (other.stream)
                get_or_create_ostringstream(stream) << other.stream->str();
        }
        return *this;
    }
    // The notes replaced by `text`.
    access_notes_t& operator=(const std::string& text) {
        stream.reset();
        get_or_create_ostringstream(stream) << text;
        return *this;
    }
    access_notes_t& operator+=(const char* text) {
        get_or_create_ostringstream(stream) << text;
        return *this;
    }
    access_notes_t& operator+=(const std::string& text) {
        get_or_create_ostringstream(stream) << text;
        return *this;
    }
    std::string str() const { return stream ? stream->str() : std::string(); }
    // The slot as the owning stream pointer it is: a handler may attach a stream of its own.
    void reset(std::ostringstream* fresh = nullptr) { stream.reset(fresh); }
    std::ostringstream* get() const { return stream.get(); }
    std::ostringstream& operator*() const { return *stream; }
    std::ostringstream* operator->() const { return stream.get(); }
    explicit operator bool() const { return bool(stream); }
};
inline bool operator==(const access_notes_t& notes, std::nullptr_t) { return !notes; }
inline bool operator!=(const access_notes_t& notes, std::nullptr_t) { return bool(notes); }

// The record's one text slot, which the families name `notes`, `reason` and `commentary`.
struct access_notes_slot_t {
    union {
        access_notes_t notes;
        access_notes_t reason;
        access_notes_t commentary;
    };
    access_notes_slot_t() : notes() {}
    access_notes_slot_t(const access_notes_slot_t& other) : notes(other.notes) {}
    access_notes_slot_t& operator=(const access_notes_slot_t& other) {
        notes = other.notes;
        return *this;
    }
    ~access_notes_slot_t() { notes.~access_notes_t(); }
};
inline std::ostream& operator<<(std::ostream& os, const access_notes_t& notes) {
    if (notes.stream)
        os << notes.stream->str();
    return os;
}
inline bool operator==(const access_notes_t& notes, const std::string& text) { return notes.str() == text; }
inline bool operator==(const access_notes_t& notes, const char* text) { return notes.str() == text; }

// Both families' completions and lines work on this record. Where a family names an item its own
// way, an anonymous union gives the item all its names over one storage (the text slot's, from
// its base).
struct v3_register_access_t : access_notes_slot_t {
    pv::TransactionBase* transaction = nullptr;
    bool is_read = true;
    union {  // a debug access (bit 63 of the sequence number): it records no fault
        bool debug_origin = false;
        bool debug_access;
        bool debug;
    };
    uint32_t offset = 0;
    union {
        bool offset_valid = false;  // `offset` has been filled in
        bool has_offset;
    };
    union {  // a 4-byte access of two beats is one 8-byte access
        bool two_beat_is_64bit = true;
        bool two_beats_are_64;
        bool paired_beats;
        bool wide_pair;
        bool access_checked;
        bool beat_pair_is_64bit;
    };
    reason_codes::results_t_tmpl_namespace::results_t_tmpl<void> results = 0;
    // Bits a read takes from ignored_value instead of the register, and that a write is held
    // to (it cannot change them and is reported when it tries).
    union {
        uint64_t ignored_mask = 0;
        uint64_t override_mask;
        uint64_t preserved_mask;
    };
    union {
        uint64_t ignored_value = 0;
        uint64_t override_value;
        uint64_t preserved_value;
    };
    union {  // further bits a write leaves unchanged without a warning
        uint64_t silent_mask = 0;
        uint64_t ignore_mask;
        uint64_t preserve_mask;
        uint64_t excluded_mask;
        uint64_t write_exclude_mask;
    };
    union {  // the reason the ignored-bits warning gives after "because:-"
        const char* ignored_reason = nullptr;
        const char* preserved_reason;
        const char* because;
        const char* ignore_reason;
    };
    // Set by the SMMUv2 64-bit register check for a single 4-byte access to the register's low
    // word.
    bool low_word_only = false;
    union {  // a 32-bit write also clears bits 63:32 of a 64-bit register
        bool write_zero_extends = false;
        bool zero_upper;
        bool zero_extends;
    };
    bool write_one_to_clear = false;  // only bits written as 1 change, to 0
    bool write_one_to_set = false;    // only bits written as 1 change, to 1
    union {  // no ignored-bits warning, no mismatch report
        bool skip_write_checks = false;
        bool no_warnings;
        bool no_ignore_check;
        bool quiet;
    };
    union {
        bool written = false;
        bool write_applied;
        bool write_performed;
    };
    union {  // the bits the write lets through, as the completion computed them
        uint64_t writable_mask = 0;
        uint64_t write_mask;
    };
    // Where the access's lines go, for an outer window that serves it (null: nobody hears them).
    register_trace_sink_if* sink = nullptr;
    // Called once an accepted access is complete, after its line, with the caller's three words
    // and the register's value as the access left it; the bus dispatchers leave it unset. An
    // SMMUv2 read or write hands it the storage itself (an alias: its slot); the record's results
    // as the callback leaves them give the status.
    union {
        uint64_t callback_args[3] = {0, 0, 0};
        struct {
            uint64_t callback_data, callback_arg1, callback_arg2;
        };
    };
    union {
        void (*callback)(const uint64_t (&args)[3], uint64_t& value) = nullptr;
        void (*on_access)(const uint64_t (&args)[3], uint64_t& value);
    };
};
// The record's own conditions: the access is ignored (read-only) or unpredictable, the text after
// "\nIgnored as: " or "\nUnpredictable as: " in its message.
void ignored_as(v3_register_access_t& a, const char* text);
void unpredictable_as(v3_register_access_t& a, const char* text);
// The same marks under the write decoder's names.
inline void mark_write_ignored(v3_register_access_t& a, const char* text) { ignored_as(a, text); }
inline void mark_write_unpredictable(v3_register_access_t& a, const char* text) { unpredictable_as(a, text); }
// The transaction's data as an access record reaches it: the written value of its lanes (one beat;
// two 4-byte beats as one 64-bit value with two_beat_is_64bit), a value stored at the start of
// the read data at the access's size, and the whole read data filled with ones or zeros.
uint64_t event_field_load_value(const v3_register_access_t& a);
void event_field_store_value(v3_register_access_t& a, uint64_t value);
// The SMMUv2 register code's read-data store, by the access-size code: 1, 2, 4 or 8 bytes from the
// start of the read data (4-byte beats in a pair with beat_pair_is_64bit are 8 bytes); no size
// or a wider one stores nothing.
void store_read_data_value(v3_register_access_t& a, uint64_t value);
// Its write-data loader by the same rules: the written value zero-extended to 64 bits, 0 without
// a size the store serves.
uint64_t load_write_data_value(const v3_register_access_t& a);
void event_field_set_all_ones(v3_register_access_t& a);
void event_field_set_all_zeros(v3_register_access_t& a);
// The fills themselves: every byte of the access's data (beat count times beat size; nothing
// without a beat size) set to 0xFF or 0x00.
void access_data_set_all_ones(v3_register_access_t& a);
void access_data_set_all_zeros(v3_register_access_t& a);

// The handle a register's read member is given: the access and the register's storage; the
// member clears the access once it has served the read.
struct access_handle_t {
    v3_register_access_t* access = nullptr;
    register_storage_t* storage = nullptr;
};

// The access's completion callback, when it has one.
inline void call_completion(const v3_register_access_t& a, uint64_t value) {
    if (a.on_access) a.on_access(a.callback_args, value);
}
// The same with the caller's word itself: what the callback leaves there stays.
inline void call_completion_on(const v3_register_access_t& a, uint64_t& value) {
    if (a.on_access) a.on_access(a.callback_args, value);
}

// ---- the one completion and line mechanism of both register families ----
// How a register shows in a line: its row's fields, a printer, its name alone ("NAME:[ ]"), or a
// literal ("Reserved"); an alias writes "(as ALIAS)" first and then the register it shows.
struct register_slot_t {
    const register_row_t* row = nullptr;
    uint64_t print_flags = 0;
    std::ostream& (*printer)(std::ostream&, uint64_t) = nullptr;
    const char* name = nullptr;
    bool literal = false;
    const char* alias = nullptr;
    int index = -1;  // a register of a group: "n:" before it in the lines, not in the prior value
    // A printer with its own context (an outer window's register).
    std::ostream& (*context_printer)(const void* context, std::ostream&, uint64_t) = nullptr;
    const void* context = nullptr;
    std::ostream& print(std::ostream& os, uint64_t value) const;
    // The shown register without the alias text (the difference report).
    std::ostream& print_shown(std::ostream& os, uint64_t value) const;
};

// One register as the completions see it. The SMMUv2 rules (v2): a refused read returns 0xFF
// bytes with read_as_one, a read merges the record's fixed bits, bytes of the read data that the
// access does not store read zero, only 1-, 2-, 4- and 8-byte beats have lanes, and the difference
// entries are "[FIELD:w -> FIELD:s]" with nothing between them.
struct register_member_t {
    register_slot_t slot;
    uint8_t width = 32;
    bool v2 = false;
    // The difference report's fields when they are not the shown row's (a printer's register).
    const field_row_t* diff = nullptr;
    uint16_t diff_count = 0;
    // SMMUv2 read-back reports print the prior value's register text within these bits; a write
    // completion takes the storage's valid bits (its store mask) unless the listing is kept as given.
    uint64_t listing = ~uint64_t(0);
    bool listing_kept = false;
    // The stream-mapping writes keep their write mask in 64 bits: an 8-byte access's upper lanes
    // stay in it, and in the ignored-bit report, though only the low 32 bits are stored; a write
    // that zero-extends (to the low word only) takes bits 63:32 into it as a 64-bit register does.
    bool wide_write_mask = false;
};

// The bytes an access covers, unshifted: all ones for 8 bytes (or a pair of 4-byte beats with
// two_beat_is_64bit).
uint64_t access_lane_mask(const v3_register_access_t& a, bool v2);
// The data bytes from data() on: a bus that hands a device one beat at a time advances data()
// past the beats it completed.
uint64_t remaining_data_bytes(const pv::TransactionBase& t);
void fill_read_data(pv::TransactionBase& t, uint8_t byte);
// The line of a refused access on the disallowed source and, for an unpredictable or reserved
// result, on the reserved source ("read: "/"write: " first exactly then); each target gets the
// line cut to its capacity. Nothing is formatted while no target is heard.
// The access's sink, or one that hears nothing.
register_trace_sink_if& sink_of(const v3_register_access_t& a);
void trace_refused_access(register_trace_sink_if& sink, const v3_register_access_t& a, const register_slot_t& slot,
                          uint64_t value);
// The line of a completed access on register_read_string or register_write_string.
void trace_register_value(register_trace_sink_if& sink, const v3_register_access_t& a, const register_slot_t& slot,
                          uint64_t value);
// The completions' own lines: a refused read or write, and an accepted read's value.
inline void trace_register_read_access(register_trace_sink_if& sink, const v3_register_access_t& a,
                                       const register_slot_t& slot, uint64_t value) {
    trace_refused_access(sink, a, slot, value);
}
inline void trace_register_write_access(register_trace_sink_if& sink, const v3_register_access_t& a,
                                        const register_slot_t& slot, uint64_t value) {
    trace_refused_access(sink, a, slot, value);
}
inline void trace_register_read_value(register_trace_sink_if& sink, const v3_register_access_t& a,
                                      const register_slot_t& slot, uint64_t value) {
    trace_register_value(sink, a, slot, value);
}
// A read of `value`: refused (results at or above is_non_updating) it fills the data and traces
// the refusal; accepted it merges, shifts by the lane, stores and traces the value. ABORT when
// is_faulting is set, else OK.
pv::Tx_Result finish_register_read(register_trace_sink_if& sink, v3_register_access_t& a,
                                   const register_member_t& m, uint64_t value, bool trace = true);
// The same read of the register's own word: the callback gets that word (an alias: its slot, the
// word that holds where the register it shows lives), and what it leaves there stays. A 32-bit
// word takes back the low half of what the callback leaves.
pv::Tx_Result finish_register_read_on(register_trace_sink_if& sink, v3_register_access_t& a,
                                      const register_member_t& m, uint64_t& location, bool trace = true);
pv::Tx_Result finish_register_read_on(register_trace_sink_if& sink, v3_register_access_t& a,
                                      const register_member_t& m, uint32_t& location, bool trace = true);
// A write into the storage (its valid mask is the store mask, its preserved bits the fixed bits,
// its thunks and condition the hooks): the masks and write options, the ignored-bit and
// difference reports on the warning source, the write-value line. A refused write is only traced.
// Without `trace` nothing is emitted. ABORT when is_faulting is set, else OK.
pv::Tx_Result finish_register_write(register_trace_sink_if& sink, v3_register_access_t& a,
                                    const register_member_t& m, register_storage_t& s, bool trace = true);
// A mismatch report's difference entries from one value to another, as the report lists them.
void print_difference_entries(std::ostream& os, const register_member_t& m, uint64_t first, uint64_t second);
// The change list of a mismatch report: "NAME:[written -> current]" (an unnamed field without
// "NAME:") for each field, in order, whose two values differ, one blank between items.
void print_change_list(std::ostream& os, const field_row_t* fields, uint16_t count, uint64_t written, uint64_t current);
// After a store of d under the lanes w that left `after`: the difference report and the
// write-value line (a write served without the record's masks still reports).
void report_register_write(register_trace_sink_if& sink, const v3_register_access_t& a, const register_member_t& m,
                           uint64_t old, uint64_t d, uint64_t w, uint64_t after, bool trace = true);

// A register of an outer window in the register space (the RAS error records), served as a
// register row is: its width, its value, byte writes into it and its text.
class window_register_if {
public:
    virtual unsigned bytes() const = 0;  // 4 or 8
    virtual uint64_t read(bool debug) = 0;
    // `count` bytes of `value` (least significant first) at byte `offset` of the register.
    virtual void write(unsigned offset, unsigned count, uint64_t value, bool debug) = 0;
    virtual std::ostream& print(std::ostream& os, uint64_t value) const = 0;
    virtual ~window_register_if() = default;
};
// One access to such a register after its checks (the record's results): a refused one is traced
// with the register's text (the dispatcher then zeroes a read's data); a read stores the register's
// value in the access's lanes and is traced; a write changes only the bits of its lanes, with the
// smallest writes that cover them, and reports written bits that did not stick (the values in the
// register's width, the difference as the two values) before its line.
void read_ras_window(v3_register_access_t& a, window_register_if& r);
// A RAS register's current value (4 or 8 bytes, read as a debugger reads) in the register's own
// printed form.
std::ostream& print_ras_register_value_u32(window_register_if& r, std::ostream& os);
std::ostream& print_ras_register_value_u64(window_register_if& r, std::ostream& os);
void write_ras_window(v3_register_access_t& a, window_register_if& r);
// The lines of a refused access of a window register (a read's data filled first).
void trace_ras_window_disallowed_read(v3_register_access_t& a, window_register_if& r);
void trace_ras_window_disallowed_write(v3_register_access_t& a, window_register_if& r);

class register_changed_monitor_if;

// An unclaimed access as the product's hook gets it: for a read its access record and read
// transaction, for a write its record and write transaction (the other pair null); the hook sets
// `handled` when it served the access.
struct impdef_access_request {
    v3_register_access_t* read_access = nullptr;
    pv::ReadTransaction* read_transaction = nullptr;
    v3_register_access_t* write_access = nullptr;
    pv::WriteTransaction* write_transaction = nullptr;
    bool handled = false;
};
// The same request as the product's register access family names it.
using register_access_request = impdef_access_request;
// The request of one access, not handled yet.
impdef_access_request impdef_access_request_of(v3_register_access_t& a);

// What the owner decides for rows that name an own-kind hook and for offsets that hold no
// register (performance monitors, RAS records, product hooks). A hook answers through the
// record: it may set results bits and fill read data.
class register_hooks_if {
public:
    // Own-kind registers: the owner serves the access; false leaves it to the storage.
    virtual bool own_access(std::size_t row, v3_register_access_t& a, class v3_register_bank_t& bank) {
        (void)row; (void)a; (void)bank;
        return false;
    }
    // An offset that no row claims is offered in turn to the performance-monitor counter
    // groups, the RAS error-record window and the product hook named for its area
    // (location_hook_name); each answers true when it served the access.
    virtual bool pmu_access(uint32_t key, v3_register_access_t& a) {
        (void)key; (void)a;
        return false;
    }
    virtual bool ras_window_access(uint32_t key, v3_register_access_t& a) {
        (void)key; (void)a;
        return false;
    }
    virtual bool product_access(const char* hook, uint32_t key, v3_register_access_t& a) {
        (void)hook; (void)key; (void)a;
        return false;
    }
    // The product hook's turn as a request; by default product_access answers it.
    virtual void impdef_access(const char* hook, uint32_t key, impdef_access_request& request) {
        request.handled =
            product_access(hook, key, request.read_access ? *request.read_access : *request.write_access);
    }
    // The three turns above in their order, in one call from the bank.
    virtual bool unclaimed_access(uint32_t key, v3_register_access_t& a);
    // An unheard aligned 4-byte read of such an offset (its key as unclaimed_access gets it),
    // without the record: `served` with the value when the owner's first turn would only read it
    // (accepted, untraced, no side effect); `passed` when every turn of the owner would decline
    // it, leaving the later owners to answer; `left` leaves the read to unclaimed_access. Having
    // changed only what that sets again.
    enum class quick_read_t : uint8_t { served, passed, left };
    virtual quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) {
        (void)key; (void)tx; (void)value;
        return quick_read_t::left;
    }
    // Which of those turns the owner takes part in (an owner asking others in turn skips the
    // rest): the turns it overrides.
    enum : unsigned { kPmuTurn = 1, kRasTurn = 2, kProductTurn = 4, kEveryTurn = 7 };
    virtual unsigned unclaimed_turns() const { return kEveryTurn; }
    // The register file's reset: the error records first (with the reset's kind), the
    // counter groups after the registers. A counter-group reset names its group (-1: every group).
    virtual void reset_records(unsigned kind) { (void)kind; }
    virtual void reset_pmu_counter_groups(int32_t index) { (void)index; }
    // A counter group's update, its four authentication inputs (Secure invasive, Non-secure
    // invasive, Secure non-invasive, Non-secure non-invasive), and its query, a capture of its
    // counters into its shadow registers; a group the owner does not have is left alone.
    virtual void pmu_update(int32_t group, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                            bool ns_non_invasive) {
        (void)group; (void)s_invasive; (void)ns_invasive; (void)s_non_invasive; (void)ns_non_invasive;
    }
    virtual void pmu_query(int32_t group) { (void)group; }
    // The owner's own configuration problems, appended to the identification report (each
    // message ends its line); nothing when all is well.
    virtual void append_configuration_errors(std::ostream& os) const { (void)os; }
    // Whether the owner reserves any register offset in [first, last].
    virtual bool reserves_offsets(uint64_t first, uint64_t last) const {
        (void)first; (void)last;
        return false;
    }
    // The validation peer's monitor, handed to the counter groups when it is attached.
    virtual void set_register_observer(register_changed_monitor_if* m) { (void)m; }
    virtual ~register_hooks_if() = default;
};

// An unclaimed raw offset in 0x40000-0x4FFFF (no VATOS) reaches the hooks with this bit set.
constexpr uint32_t kRawOffsetTag = 0x40000000u;

// Hook names of unclaimed keys, by range.
const char* location_hook_name(uint32_t key);

class v3_register_tracer_t;

// A validation peer's monitor: told every change of the listed registers (offset, new value,
// name), synchronously inside the write that made it.
class register_changed_monitor_if {
public:
    virtual void register_changed_u32(uint32_t offset, uint32_t value, const char* name) = 0;
    virtual void register_changed_u64(uint32_t offset, uint64_t value, const char* name) = 0;
    // SMMU_(S_)CMDQ_CONS written with another value: is_non_secure 1 or 0, the index and ERR.
    virtual void cmdq_cons_written(uint32_t is_non_secure, uint32_t index, uint32_t err) {
        (void)is_non_secure; (void)index; (void)err;
    }
    virtual ~register_changed_monitor_if() = default;
};
// The validation client's observer of register changes, under the register file's name for it.
using register_observer_if = register_changed_monitor_if;

// The dispatch word of an access: 1 accepted (also unclaimed offsets and absent gated
// registers), 2 refused by the register's rules. It is the raw traces' "ok".
inline uint32_t dispatch_word(access_status_t s) { return s == access_status_t::refused ? 2u : 1u; }

// ---- the register bank: storage for every row, one decoder and one interpreter ----
class v3_register_bank_t {
public:
    explicit v3_register_bank_t(const register_table_t& table);
    // The tracer outlives the bank.
    ~v3_register_bank_t();
    // Slots point into storage_: a copy would point into the original.
    v3_register_bank_t(const v3_register_bank_t&) = delete;
    v3_register_bank_t& operator=(const v3_register_bank_t&) = delete;

    const register_table_t& table() const { return *table_; }
    register_storage_t& storage(std::size_t row) { return storage_[row]; }
    const register_storage_t& storage(std::size_t row) const { return storage_[row]; }
    int find(const char* name) const;  // the row of a register, -1 when none

    void set_trace_sink(register_trace_sink_if* s) {
        sink_ = s;
        if (!tracer_)
            hearing_.set_own(~uint32_t(0), s != nullptr);
    }
    // The tracer is also the text sink; its raw sources see every port transaction.
    void set_tracer(v3_register_tracer_t* t);
    void set_hooks(register_hooks_if* h) { hooks_ = h; }
    // An unheard plain read of an own-kind row (Non-secure, 32 bits, without a note) about to be
    // served from its storage: `fn` does what own_access would do before the storage is read,
    // leaving the value in the row's storage, and answers the read with answer_quick_read and
    // store_quick_data (bit 63 of `sequence` marks a debugger). A function per row rather than a
    // hook that finds the row's kind again: the pointer registers are read in polling loops, and
    // the bank jumps to it with the read's own arguments. One owner: every row's function gets
    // the last context given. Rows without one take the whole way.
    using quick_own_read_fn = pv::Tx_Result (*)(void* context, uint64_t sequence, pv::ReadTransaction& tx,
                                                access_status_t* status, uint32_t* results_out);
    void set_quick_own_read(std::size_t row, quick_own_read_fn fn, void* context);
    // The answer of one accepted aligned 4-byte quick read but its data: where the four bytes go
    // (least significant first, store_quick_data). Before the value is known, so that an owner's
    // calls for it need keep little.
    static uint8_t* answer_quick_read(pv::ReadTransaction& tx, access_status_t* status, uint32_t* results_out) {
        pv::TransactionRecord& rec = *tx.record();
        if (rec.beatStatus)
            *rec.beatStatus = pv::Tx_Result::OK;
        rec.completedBeats = 1;
        if (status) *status = access_status_t::accepted;
        if (results_out) *results_out = 0;
        return rec.data;
    }
    static void store_quick_data(uint8_t* data, uint32_t v) {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = uint8_t(v >> (8 * i));
        std::memcpy(data, bytes, 4);
    }
    void set_window_size(uint64_t size) {
        window_ = size;
        // Keeps the two low bits, so the quick paths see an unaligned offset as one.
        window_mask_ = (size ? size - 1 : ~uint64_t(0)) | 3;
    }
    void set_allow_non_secure_access_to_SMMU_S_INIT(bool on) { allow_ns_s_init_ = on; }
    void set_print_flags(uint64_t f) { print_flags_ = f; }
    // Adds one change thunk per listed register, in the list's order, for each observer given.
    void connect_register_changed_monitor(register_changed_monitor_if* m);
    // The listed rows in the monitor's order.
    std::vector<std::size_t> monitored_rows() const;

    // The register-port entries: every beat answers OK (EXCLUSIVEABORT for an exclusive burst
    // that would be split); the status says how the (last) access was treated. One or two
    // aligned 4-byte beats or one aligned 8-byte beat go to the dispatch once, longer aligned
    // bursts beat by beat; other shapes are refused with the shape text and zeroed read data.
    // The bus's form, without the status words.
    pv::Tx_Result read(uint64_t sequence, pv::ReadTransaction& tx);
    pv::Tx_Result read(uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                       uint32_t* results_out = nullptr);
    pv::Tx_Result write(uint64_t sequence, pv::WriteTransaction& tx, access_status_t* status = nullptr,
                        uint32_t* results_out = nullptr);

    // The decoder's key for an offset (VATOS pages mapped), or ~0 for a raw VATOS key.
    // The same, answering the raw traces' "ok": every dispatch of the transaction accepted it.
    bool register_port_read(uint64_t access_id, pv::ReadTransaction& tx);
    bool register_port_write(uint64_t access_id, pv::WriteTransaction& tx);
    // The interpreter's completions, for hooks that set up the record themselves (own-kind
    // registers, counter groups with their write-one modes).
    pv::Tx_Result complete_read(v3_register_access_t& a, std::size_t row);
    pv::Tx_Result complete_write(v3_register_access_t& a, std::size_t row);
    // The family path of one row for an owner that prepared the record (its own results and
    // notes are kept): the kind's checks, held bits, conditions and the completion.
    access_status_t serve_row(std::size_t row, v3_register_access_t& a);
    // The access family every SMMUv3 register has, instantiated over its row, for a record the
    // dispatcher has checked, with the register's storage. trace_v3_register_read fills a refused
    // read's data and describes it, trace_v3_register_read_value describes an accepted read,
    // read_v3_register serves a read through its request (a refused one is described and its
    // results thrown as reason_codes::results_t_tmpl_namespace::results_t_with_accessors; a
    // served one clears the request's access), trace_v3_register_write describes a refused write
    // and write_v3_register serves a write; write_v3_register_request is the front routine of the
    // registers with an Update flag: a refused write is described and thrown, an accepted one is
    // served with its lines whatever `emit` says. The handlers return 2 when the record's results
    // are faulting, else 1. Without `emit` nothing is described and no report is written, except
    // the line of an accepted read.
    template <std::size_t Row>
    void trace_v3_register_read(v3_register_access_t& a, register_storage_t& r, bool emit = true);
    template <std::size_t Row>
    void trace_v3_register_read_value(v3_register_access_t& a, register_storage_t& r);
    template <std::size_t Row>
    uint32_t read_v3_register(access_handle_t& request, bool emit = true);
    template <std::size_t Row>
    void trace_v3_register_write(v3_register_access_t& a, register_storage_t& r, bool emit = true);
    template <std::size_t Row>
    uint32_t write_v3_register(v3_register_access_t& a, register_storage_t& r, bool emit = true);
    template <std::size_t Row>
    uint32_t write_v3_register_request(access_handle_t& request, bool emit = true);
    // The same family under each register's own names: trace_R_disallowed_read, trace_R_read,
    // read_R, trace_R_disallowed_write and write_R; and the completions the decoders call,
    // complete_read_R and complete_write_R, which answer ABORT for a faulting access and OK
    // otherwise, with their traces trace_disallowed_read_R, trace_read_R and
    // trace_disallowed_write_R.
#define VP_SMMU_V3_ACCESS_MEMBERS(R)                                                             \
    void trace_##R##_disallowed_read(v3_register_access_t& a, register_storage_t& r);           \
    void trace_##R##_read(v3_register_access_t& a, register_storage_t& r);                      \
    uint32_t read_##R(access_handle_t& h);                                                      \
    void trace_##R##_disallowed_write(v3_register_access_t& a, register_storage_t& r);          \
    uint32_t write_##R(v3_register_access_t& a, register_storage_t& r);                         \
    void trace_disallowed_read_##R(v3_register_access_t& a, register_storage_t& r);             \
    void trace_read_##R(v3_register_access_t& a, register_storage_t& r);                        \
    pv::Tx_Result complete_read_##R(access_handle_t& h);                                        \
    void trace_disallowed_write_##R(v3_register_access_t& a, register_storage_t& r);            \
    pv::Tx_Result complete_write_##R(v3_register_access_t& a, register_storage_t& r);
    VP_SMMU_V3_REGISTERS(VP_SMMU_V3_ACCESS_MEMBERS)
#undef VP_SMMU_V3_ACCESS_MEMBERS
    // One access of an accepted shape through the register rows (no port tracing).
    access_status_t dispatch_v3_register_read(uint64_t sequence, pv::ReadTransaction& tx, uint32_t& results);
    access_status_t dispatch_v3_register_write(uint64_t sequence, pv::WriteTransaction& tx, uint32_t& results);
    // The register file's dispatch by offset, for reads and for writes.
    access_status_t dispatch_register_read(uint64_t access_id, pv::ReadTransaction& tx, uint32_t& results) {
        return dispatch_v3_register_read(access_id, tx, results);
    }
    access_status_t dispatch_register_write(uint64_t access_id, pv::WriteTransaction& tx, uint32_t& results) {
        return dispatch_v3_register_write(access_id, tx, results);
    }
    // The port hands each access, or each piece of a split burst, to these.
    access_status_t register_read_dispatch(uint64_t access_id, pv::ReadTransaction& tx, uint32_t& results) {
        return dispatch_register_read(access_id, tx, results);
    }
    access_status_t register_write_dispatch(uint64_t access_id, pv::WriteTransaction& tx, uint32_t& results) {
        return dispatch_register_write(access_id, tx, results);
    }
    access_status_t dispatch_register_access(uint64_t access_id, pv::ReadTransaction& tx, uint32_t& results) {
        return register_read_dispatch(access_id, tx, results);
    }
    access_status_t dispatch_register_access(uint64_t access_id, pv::WriteTransaction& tx, uint32_t& results) {
        return register_write_dispatch(access_id, tx, results);
    }

    uint32_t key_of(uint64_t address) const;
    // The row a key reaches (second keys of 32-bit rows, either half of 64-bit rows), or -1.
    int row_of_key(uint32_t key) const;
    bool gated_present(const register_row_t& r) const;
    // The interrupt enables that guard the MSI configuration registers: the enable bit of
    // SMMU_IRQ_CTRL (SMMU_S_IRQ_CTRL) or of its acknowledge; the PRI queue's also needs PRI and MSI.
    bool gerror_irq_enabled() const;
    bool s_gerror_irq_enabled() const;
    bool eventq_irq_enabled() const;
    bool s_eventq_irq_enabled() const;
    bool priq_irq_enabled() const;
    // The same tests under the condition table's names.
    bool gerror_irqen_effective() const { return gerror_irq_enabled(); }
    bool s_gerror_irqen_effective() const { return s_gerror_irq_enabled(); }
    bool eventq_irqen_effective() const { return eventq_irq_enabled(); }
    bool s_eventq_irqen_effective() const { return s_eventq_irq_enabled(); }
    bool priq_irqen_effective() const { return priq_irq_enabled(); }
    bool secure_impl() const;
    // An access to an offset no register claims: offered to the counter groups, the error
    // records and the location hooks in turn; when none serves it, it is reserved and traced
    // (false).
    bool read_unallocated_location(uint32_t key, v3_register_access_t& a) { return read_impdef_or_reserved(key, a); }
    bool write_unallocated_location(uint32_t key, v3_register_access_t& a) {
        return write_impdef_or_reserved(key, a);
    }

private:
    template <class Tx>
    bool port(uint64_t access_id, Tx& tx, access_status_t& last_status, uint32_t& last_results);
    // The common access served without the interpreter's record and without a fire, while
    // none would be heard: one aligned 4-byte beat of a plain Non-secure register (reads are
    // decided in read itself). False (nothing done) leaves it to the traced port path.
    struct key_slot_t;
    enum class read_way_t : uint8_t { quick, own, unclaimed_key, unclaimed, traced };
    read_way_t read_way(const pv::ReadTransaction& tx, const key_slot_t*& slot, uint32_t& key) const;
    void serve_quick_read(const key_slot_t& slot, pv::TransactionRecord& rec);
    pv::Tx_Result unclaimed_read(uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                                 uint32_t* results_out);
    pv::Tx_Result unclaimed_key_read(uint32_t key, uint64_t sequence, pv::ReadTransaction& tx,
                                     access_status_t* status, uint32_t* results_out);
    pv::Tx_Result hooked_read(uint32_t key, uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                              uint32_t* results_out);
    bool quick_write(uint64_t sequence, pv::WriteTransaction& tx);
    const key_slot_t* quick_slot(const pv::TransactionBase& tx, uint8_t need) const;
    pv::Tx_Result traced_read(uint64_t sequence, pv::ReadTransaction& tx, access_status_t* status,
                              uint32_t* results_out);
    pv::Tx_Result traced_write(uint64_t sequence, pv::WriteTransaction& tx, access_status_t* status,
                               uint32_t* results_out);
    uint64_t reg(int row) const { return row < 0 ? 0 : storage_[row].get(); }
    bool irq_enabled(int ctl, int ack, unsigned bit) const;
    bool unclaimed_taken(uint32_t key, v3_register_access_t& a);
    bool holds(const condition_row_t& c, const pv::TransactionBase& t) const;
    uint32_t kind_checks(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_rw(const register_row_t& r, const v3_register_access_t& a) const;
    uint32_t check_access_ro32(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_secure_rw32(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_secure_ro32(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    // The 64-bit kinds: the row's width gives the size rule, the rest is the 32-bit kind's.
    uint32_t check_access_ro64(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_secure_rw64(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_secure_ro64(const register_row_t& r, const v3_register_access_t& a, bool is_read) const;
    uint32_t check_access_size32(const register_row_t& r, const v3_register_access_t& a) const;
    bool active(register_trace_t t) const;
    void trace_v3_register_read(v3_register_access_t& a);
    void trace_v3_register_write(v3_register_access_t& a);
    bool read_impdef_or_reserved(uint32_t key, v3_register_access_t& a);
    bool write_impdef_or_reserved(uint32_t key, v3_register_access_t& a);
    register_member_t member(std::size_t row) const;
    using read_member_t = pv::Tx_Result (v3_register_bank_t::*)(access_handle_t& h);
    using write_member_t = pv::Tx_Result (v3_register_bank_t::*)(v3_register_access_t& a, register_storage_t& r);
    static read_member_t read_member_of(std::size_t row);
    static write_member_t write_member_of(std::size_t row);
    // The sink as the completions see it: the tracer's heard test, its lines.
    struct bank_sink_t final : register_trace_sink_if {
        v3_register_bank_t* bank;
        explicit bank_sink_t(v3_register_bank_t* b) : bank(b) {}
        bool active(register_trace_t t) const override { return bank->active(t); }
        void fire(register_trace_t t, const std::string& text) override { bank->sink_->fire(t, text); }
        std::size_t capacity(register_trace_t t) const override { return bank->sink_->capacity(t); }
    };
    bank_sink_t bank_sink_{this};

    const register_table_t* table_;
    std::vector<register_storage_t> storage_;
    std::vector<std::pair<uint32_t, int16_t>> keys_;
    // Rows by key for keys below kPagedKeys: a 4 KiB page's first slot in page_slots_ (-1 for a
    // page without rows), then one slot per 4-byte key.
    static constexpr uint32_t kPagedKeys = 1u << 20;
    enum : uint8_t { kQuickRead = 1, kQuickWrite = 2, kQuickOwnRead = 4 };
    struct key_slot_t {
        // With kQuickRead the key's four bytes in its storage (read as one host-order word), else
        // null: the quick read loads it and then its word.
        const unsigned char* read_bytes = nullptr;
        register_storage_t* storage = nullptr;  // the row's, for the quick paths
        int16_t row = -1;    // -1 for none
        uint8_t quick = 0;   // kQuickRead, kQuickWrite, kQuickOwnRead
        uint8_t lane = 0;    // the key's bit offset in its row
        quick_own_read_fn own = nullptr;  // with kQuickOwnRead
    };
    void* own_context_ = nullptr;
    std::vector<int32_t> page_first_;
    std::vector<key_slot_t> page_slots_;
    // The first slot of each page below 0x20000, where an offset is its own key (a page without
    // rows has a spare page of empty slots): one load fewer than page_first_ on the quick paths.
    static constexpr uint32_t kLowPages = 0x20000 >> 12;
    key_slot_t* low_pages_[kLowPages] = {};
    uint64_t window_mask_ = 0xFFFFF;
    struct monitor_target_t {
        register_changed_monitor_if* monitor;
        const register_row_t* row;
    };
    std::deque<monitor_target_t> monitor_targets_;  // grows at the end only, so thunks keep their context
    register_trace_sink_if* sink_ = nullptr;
    v3_register_tracer_t* tracer_ = nullptr;
    // Whether an access may be heard, in one word beside the slots: the tracer's copy (its sources
    // keep it), or without a tracer every bit set while a sink takes lines.
    mfw::HearingWord hearing_;
    register_hooks_if* hooks_ = nullptr;
    uint64_t window_ = 0x100000;
    bool allow_ns_s_init_ = false;
    bool port_ok_ = true;
    uint64_t print_flags_ = 0;
    int idr0_, idr2_, idr3_, aidr_, s_idr1_, s_idr2_, cr0_, cr0ack_, s_cr0_, s_cr0ack_, irq_, irqack_, s_irq_,
        s_irqack_;
};

} // namespace smmuv3
