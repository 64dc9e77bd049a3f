/*
 * Holds the working parts of register cells and the table-driven printing of registers and
 * structures. A store masks the value, and a change that meets a watched bit runs the cell's
 * thunks and then the condition's pending revoke. Printing walks the rows of a table:
 * field_printed decides whether a field shows, then print_field_label and print_field_value write
 * it. The describe functions use the same steps but add layout, help and properties as verbosity
 * rises. Random reset values come from a shared generator state, so the order of draws matters.
 */
#include "smmuv3/register_access.h"
#include "smmuv3/structure_describers.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "pv/drand48.h"
#include "smmuv3/print_flags.h"
#include "smmu/conditions.h"
#include "smmu/printers.h"
#include "vqm/printers.h"

namespace smmuv3 {

// Linear search, so with duplicate codes the first row wins.
const char* enum_table_t::name_of(uint64_t code) const {
    for (uint16_t i = 0; i < count; ++i)
        if (names[i].value == code)
            return names[i].name;
    return "<unknown>";
}

// Returns a pointer into the row's own table, or nullptr if no field has that name.
const command_field_row_t* command_row_t::field(const char* wanted) const {
    for (uint8_t i = 0; i < field_count; ++i)
        if (std::strcmp(fields[i].name, wanted) == 0)
            return &fields[i];
    return nullptr;
}

std::ostream& print_violations(std::ostream& os, uint32_t w) {
    // Only bits 16 to 29 open the parenthesis; a word with none of them set prints nothing at all.
    if (!(w & 0x3FFF0000u))
        return os;
    os << " (";
    if (w & results::security_violation) os << "security ";
    if (w & results::alignment_violation) os << "alignment ";
    if (w & results::read_write_violation) os << "read/write ";
    if (w & results::access_size_violation) os << "access-size ";
    if (w & results::unpredictable) os << "unpredictable ";
    if (w & results::gasrae_violation) os << "SMMU_SCR1.GASRAE ";
    return os << "violation)";
}

std::ostream& print_access_results(std::ostream& os, uint32_t w) {
    static const char* const high[] = {"is_faulting", "is_non_updating", "security_violation", "alignment_violation",
                                       "read_write_violation", "access_size_violation", "force_fault",
                                       "gasrae_violation"};
    static const char* const low[] = {"read_as_zero", "write_ignored", "imp_def_location", "unpredictable",
                                      "reserved", "read_as_one"};
    os << "results:[ ";
    // high[i] names bit 31 - i and low[i] names bit i, so the order of both arrays is tied to the
    // bit layout. On a stream without boolalpha, 0x80000001 prints "results:[ is_faulting:0x1
    // read_as_zero:1 ]".
    for (int i = 0; i < 8; ++i)
        if (w & (1u << (31 - i))) {
            if (i < 2)
                print_hex8_with_width(os << high[i] << ':', 1, 1) << ' ';
            else
                os << high[i] << ':' << true << ' ';
        }
    for (int i = 0; i < 6; ++i)
        if (w & (1u << i))
            os << low[i] << ':' << true << ' ';
    return os << "]";
}

std::ostream& print_condition_mask(std::ostream& os, uint64_t mask) {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // The pending width is set aside so that it does not pad the fixed text, and is put back for
    // the caller's next output.
    const std::streamsize width = os.width(0);
    os << " with condition mask 0x";
    os.flags(std::ios_base::hex | std::ios_base::right);  // no prefix, case or adjustment of the caller's
    os << std::setw(8) << std::setfill('0') << (mask & 0xFFFFFFFFu);
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

std::ostream& print_cell(std::ostream& os, const register_row_t& row, const register_storage_t& cell) {
    print_register(os, row, cell.get());
    return print_condition_mask(os, cell.condition_mask());
}

// Bits outside valid_ are dropped before the comparison, so writing only to those counts as no
// change. An unchanged value still reaches every_write thunks, but only if written is true.
void register_storage_t::store(uint64_t v, uint64_t condition_bits, bool written) {
    const uint64_t old = value_;
    value_ = v & valid_;
    // Most registers have no thunks and no condition, and most changes meet neither: one test
    // covers all, and the rest stays out of this path.
    if (((old ^ value_) & (watched_ | condition_bits)) || (written && every_write_))
        changed(old, condition_bits);
}

// Out of line, so that a store that meets nothing stays a leaf; a change that meets no thunk
// takes only the condition step, without the thunks' frame.
__attribute__((noinline)) void register_storage_t::changed(uint64_t old, uint64_t condition_bits) {
    if (((old ^ value_) & watched_) || every_write_)
        return call_thunks(old, condition_bits);
    if (condition_ && ((old ^ value_) & condition_bits))
        condition_->process_pending_revoke();
}

// The list size and each entry are read afresh on each round, so a thunk added by a callee is also
// considered in this walk.
__attribute__((always_inline)) inline void register_storage_t::walk_thunks(std::size_t first, uint64_t old, uint64_t now) {
    // Inside call_thunks: a change that several thunks watch is walked without another frame.
    // A callee may add thunks and so move the list: each entry is read where it stands, and
    // only what the call needs is taken out of it before the call.
    if (width_ != 64) {
        // Narrower cells pass both values in one word, the new one on top: old 1 and new 3 give
        // 0x0000000300000001.
        notify_data_changed_thunks_u32(thunks_, (now << 32) | (old & 0xFFFFFFFFu), first);
        return;
    }
    const uint64_t changed = old ^ now;
    for (std::size_t i = first; i < thunks_.size(); ++i) {
        const data_changed_thunk_t& t = thunks_[i];
        if ((t.mask & changed) || t.always || t.every_write) {
            const data_changed_fn fn = t.fn;
            void* const context = t.context;
            invoke(context, fn, t.adjustment, old, now);
        }
    }
}

__attribute__((noinline)) void register_storage_t::call_thunks(uint64_t old, uint64_t condition_bits) {
    // With every_write_ false, met cannot be zero here, because changed() comes this way only for
    // a watched change. The bit count below needs that, as __builtin_ctzll is undefined for zero.
    const uint64_t now = value_, met = (old ^ now) & watched_;
    // Most changes meet one thunk: it is called without the walk. Should it change the list,
    // the walk goes on after it over the list as it now stands, as the walk would.
    std::size_t first = 0;
    // The lowest changed bit picks the candidate, which is used only if its mask covers all the
    // watched bits that changed. With masks 0x0F and 0xF0, a change of 0x03 calls the first thunk
    // directly, while 0x11 leaves 0x10 uncovered and takes the full walk.
    if (!every_write_ && !(met & shared_)) {
        // A cell with one thunk needs no lookup of which one.
        const std::size_t i = one_ ? 0 : sole_[unsigned(__builtin_ctzll(met))];
        const data_changed_thunk_t& t = thunks_[i];
        if (!(met & ~t.mask)) {
            // If the callee changed the list, the generation differs and the walk resumes at the
            // next index. t may dangle after the call, so it is not used again.
            const uint32_t generation = generation_;
            invoke(t.context, t.fn, t.adjustment, old, now);
            first = generation_ != generation ? i + 1 : thunks_.size();
        }
    }
    if (first < thunks_.size())
        walk_thunks(first, old, now);
    // value_ is read again rather than taking now, since a thunk may have stored another value
    // meanwhile. The revoke runs after the thunks, so it follows their effects.
    if (condition_ && ((old ^ value_) & condition_bits))
        condition_->process_pending_revoke();
}

// Runs the matching thunks for a given pair of values without touching value_ or the condition.
void register_storage_t::notify_thunks(uint64_t old_value, uint64_t new_value) { walk_thunks(0, old_value, new_value); }

// Rebuilds what the quick path in call_thunks relies on, so it must run after each change to
// thunks_. shared_ marks bits that need the full walk, and sole_ gives the thunk index for the
// other watched bits. With masks 0x0F and 0x3C, bits 2 and 3 are shared, bits 0 and 1 lead to
// index 0, and bits 4 and 5 to index 1.
void register_storage_t::thunks_changed() {
    ++generation_;
    shared_ = 0;
    runs_whole_ = true;
    every_write_ = false;
    for (const data_changed_thunk_t& t : thunks_) {
        runs_whole_ = runs_whole_ && t.last_of_run;
        every_write_ = every_write_ || t.every_write;
    }
    one_ = thunks_.size() == 1;
    if (thunks_.empty()) {
        sole_.clear();
        return;
    }
    sole_.assign(64, 0);
    uint64_t seen = 0;
    for (std::size_t i = 0; i < thunks_.size(); ++i) {
        const data_changed_thunk_t& t = thunks_[i];
        // A thunk that runs on all changes rules out the quick path for the whole cell. So does an
        // index above 0xFF, which would not fit in a uint8_t entry of sole_.
        if (t.always || i > 0xFF) {
            shared_ = ~uint64_t(0);
            continue;
        }
        shared_ |= seen & t.mask;
        // m &= m - 1 clears the lowest set bit, so the loop visits just the bits not claimed by an
        // earlier thunk.
        for (uint64_t m = t.mask & ~seen; m; m &= m - 1) sole_[unsigned(__builtin_ctzll(m))] = uint8_t(i);
        seen |= t.mask;
    }
}


// Splits a field into bits software may write and bits fixed to value; writable bits keep their
// present contents. fix_bits_23_16(0x0F, 0xA5) fixes bits 23:20 to 0xA and leaves 19:16 alone.
void register_storage_t::fix_field(uint64_t field, uint64_t writable, uint64_t value) {
    preserved_ = (preserved_ & ~field) | (field & ~writable);
    const uint64_t fixed = field & ~writable;
    if (own_preserved_value_)
        preserved_value_ = (preserved_value_ & ~field) | (value & fixed);
    // Goes through store, so fixing a bit to a new value can run thunks like other changes.
    store((value_ & ~fixed) | (value & fixed));
}

// Only adds to the preserved bits: those outside mask keep their state, whereas fix_field can also
// make bits writable again.
void register_storage_t::fix_bits_to_zero(uint64_t mask) {
    preserved_ |= mask & all();
    preserved_value_ &= ~mask;
    store(value_ & ~mask);
}

void register_storage_t::fix_bit2(bool writable, bool value) { fix_field(0x4, writable ? 0x4 : 0, value ? 0x4 : 0); }

void register_storage_t::fix_bits_23_16(uint8_t writable, uint32_t value) {
    fix_field(0xFF0000, uint64_t(writable) << 16, uint64_t(value & 0xFF) << 16);
}

void register_storage_t::fix_bits_15_0(uint16_t writable, uint32_t value) { fix_field(0xFFFF, writable, value & 0xFFFF); }

uint64_t random_u64(uint64_t& state) {
    // The first draw is the high half. It has its own statement because the evaluation order of
    // two draws in one expression would be unspecified.
    const uint64_t hi = pv::drand48Draw(state);
    return hi << 32 | pv::drand48Draw(state);
}

void randomise_field(const random_reset_t& r, register_storage_t& s, unsigned lsb, unsigned width, bool wide) {
    // The draw is made even when randomising is disabled, so the generator advances equally and
    // later fields do not depend on enable. When disabled, the field is written as zero.
    const uint64_t draw = wide ? random_u64(*r.state) : pv::drand48Draw(*r.state);
    const uint64_t v = r.enable ? draw : 0;
    // A shift by 64 is undefined, hence the separate case for full width. For lsb 10 and width 2
    // the mask is 0xC00.
    const uint64_t field = (width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << width) - 1)) << lsb;
    s.write((s.get() & ~field) | ((v << lsb) & field));
}

namespace {
// wide means a 64-bit draw, which advances the generator twice instead of once.
struct draw_t {
    uint8_t lsb, width;
    bool wide;
};
// The draw order repeats run to run; the later, wider draws decide the final values.
constexpr draw_t k_cr1_draws[] = {{10, 2, false}, {8, 2, false}, {6, 2, false}, {6, 6, false},
                                  {4, 2, false},  {2, 2, false}, {0, 2, false}, {0, 6, false}};
// The address draws are 64-bit draws placed at bit 12.
constexpr draw_t k_par_draws[] = {{0, 1, false},   {56, 8, false}, {12, 36, true}, {12, 40, true}, {48, 4, false},
                                  {11, 1, false},  {10, 1, false}, {8, 2, false},  {60, 4, false}, {12, 36, true},
                                  {12, 40, true},  {48, 4, false}, {4, 8, false},  {1, 2, false},  {3, 1, false}};
} // namespace

// The {6, 6} draw covers the three fields drawn before it and the {0, 6} draw those after it.
// Dropping the covered draws would still shift the random sequence for whatever is drawn next.
void randomise_cr1_fields(const random_reset_t& r, register_storage_t& s) {
    field_run_t run(r, s);
    for (const draw_t& d : k_cr1_draws)
        run.field(d.lsb, d.width, d.wide);
    run.end();
}

// Each draw is a separate write to the cell, and later ones overwrite earlier ones: {4, 8}
// replaces bits 11:4, and the last {48, 4} replaces the top four bits of the 40-bit address draw.
void randomise_par_fields(const random_reset_t& r, register_storage_t& s) {
    for (const draw_t& d : k_par_draws)
        randomise_field(r, s, d.lsb, d.width, d.wide);
}

// page is an address without its low 12 bits, which the "[000]" stands for: page 0x80 prints as
// 0x0000000000080[000].
std::ostream& print_page_address_13(std::ostream& os, uint64_t page) {
    return print_hex_with_width(os, page, 13) << "[000]";
}
std::ostream& print_page_address_10(std::ostream& os, uint64_t page) {
    return print_hex_with_width(os, page, 10) << "[000]";
}
std::ostream& print_page_address_9(std::ostream& os, uint64_t page) {
    return print_hex_with_width(os, page, 9) << "[000]";
}

// Changes its argument in place and returns it, so callers that still need the shorter prefix must
// pass a copy.
std::string& append_indent8(std::string& text) { return text.append("        "); }

std::ostream& print_flag_bits(std::ostream& os, const flag_bits_t& bits) {
    return print_masked_bits_u64(os, MaskedBits64{bits.value, bits.care, uint32_t(bits.width < 0 ? 0 : bits.width)});
}

std::ostream& print_hex_with_width(std::ostream& os, uint64_t value, int32_t digits) {
    const std::ios::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width(0);  // the caller's width is for its next output, not "0x"
    os << "0x";
    os.setf(std::ios::hex, std::ios::basefield);
    os.setf(std::ios::right, std::ios::adjustfield);
    os.fill('0');
    // A negative count means no padding. The count is a minimum, so larger values are not cut.
    os.width(digits < 0 ? 0 : digits);
    os << value;
    os.fill(fill);
    os.width(width);
    os.flags(flags);
    return os;
}

// print_hex_with_width writes its own "0x" but leaves showbase as the caller set it, so the flag
// is cleared here to keep non-zero values from getting a second prefix.
std::ostream& print_plain_hex_with_width(std::ostream& os, uint64_t value, int32_t digits) {
    const std::ios::fmtflags flags = os.flags();
    os.unsetf(std::ios::showbase);
    print_hex_with_width(os, value, digits);
    os.flags(flags);
    return os;
}

// Widening to 64 bits makes the stream print a number; a uint8_t would come out as a character.
std::ostream& print_hex8_with_width(std::ostream& os, uint8_t value, int32_t digits) {
    return print_hex_with_width(os, value, digits);
}

std::ostream& print_hex64_smmu(std::ostream& os, uint64_t value) { return print_hex_with_width(os, value, 16); }

bool field_printed(const field_row_t& f, uint64_t v, uint64_t flags) {
    const uint32_t p = f.policies;
    // Zero flags mean no preference and are widened to 0xff for the flag tests. The backported
    // test below uses the raw flags, so zero passes it.
    const uint64_t g = flags ? flags : 0xff;
    if (p & kPolicyReallySilent)
        return false;
    if ((p & kPolicyNonZero) && v == 0)
        return false;
    if ((p & kPolicyIfFlags) && (g & f.flags) == 0)
        return false;
    if ((p & kPolicyNonZeroAndFlags) && (v == 0 || (g & f.flags) == 0))
        return false;
    // With f.flags 4 and f.backport 2, flags 4 show the field, flags 2 show it only when non-zero,
    // and flags 1 hide it.
    if ((p & kPolicyBackported) && flags != 0 && (flags & f.flags) == 0 && ((flags & f.backport) == 0 || v == 0))
        return false;
    return true;
}

std::ostream& print_field_label(std::ostream& os, const field_row_t& f) {
    if (f.policies & kPolicyNoName)
        return os;
    if (f.policies & kPolicyAbbrevAtStart) {
        // The search starts at the second character, so a leading underscore stays: "_AB_CD" is
        // cut to "_AB". An empty name is not searched, as name + 1 would lie past its terminator.
        const char* cut = f.name[0] ? std::strchr(f.name + 1, '_') : nullptr;
        os.write(f.name, cut ? cut - f.name : std::strlen(f.name));
    } else {
        os << f.name;
    }
    // A shift that is not a multiple of 4 cannot be shown as trailing hex zeros, so the label
    // carries it instead.
    if ((f.policies & kPolicyOxShifted) && f.shift % 4)
        os << "<<" << unsigned(f.shift);
    return os << ":";
}

// The first matching policy decides the format, so the order of the tests is their priority.
// Without one, the value prints in the stream's current base.
std::ostream& print_field_value(std::ostream& os, const field_row_t& f, uint64_t v, bool one_bit_as_bool,
                                bool plain_hex) {
    const uint32_t p = f.policies;
    auto* const hex_of = plain_hex ? &print_plain_hex_with_width : &print_hex_with_width;
    if (p & kPolicyAs)
        return os << (f.values ? f.values->name_of(v) : "<unknown>");
    // The caller's base stays the caller's.
    if (p & kPolicyAsid)
        return SMMU::print_decimal(os << "asid:", v);
    if (p & kPolicyVmid)
        return SMMU::print_decimal(os << "vmid:", v);
    if (p & kPolicySid)
        return SMMU::print_decimal(os << "sid:", v);
    if (p & kPolicyOx)
        return hex_of(os, v, (f.width + 3) / 4);
    if (p & kPolicyOxShifted) {
        if (f.shift == 12 && (f.width + 3) / 4 == 13 && !plain_hex)
            return print_page_address_13(os, v);
        // Whole hex digits of shift appear as zeros in brackets: width 8, shift 4 and value 0xAB
        // give 0xab[0]. Otherwise the value is shifted and printed in full: width 6, shift 5 and
        // value 1 give 0x020.
        if (f.shift % 4 == 0) {
            hex_of(os, v, (f.width + 3) / 4);
            return os << "[" << std::string(f.shift / 4, '0') << "]";
        }
        return hex_of(os, f.shift < 64 ? v << f.shift : 0, (f.width + f.shift + 3) / 4);
    }
    if (p & kPolicyOb)
        return print_0b_u64(os, Bits64{v, f.width});
    // Passing a bool lets a boolalpha stream print true or false.
    if (one_bit_as_bool && f.width == 1)
        return os << (v != 0);
    return os << v;
}

std::ostream& print_register(std::ostream& os, const register_row_t& r, uint64_t value, uint64_t flags,
                             bool one_bit_as_bool, bool plain_hex) {
    // A printer without flags of its own prints by the revision of the model it runs in.
    if (!flags)
        flags = current_print_flags();
    os << r.name << ":[ ";
    print_register_fields(os, r, value, flags, one_bit_as_bool, plain_hex);
    return os << "]";
}

void print_register_fields(std::ostream& os, const register_row_t& r, uint64_t value, uint64_t flags,
                           bool one_bit_as_bool, bool plain_hex) {
    if (!flags)
        flags = current_print_flags();
    // A register without fields prints as one raw number, 8 digits for 32 bits, unless its row
    // says it has no value.
    if (!r.field_count && !r.no_value) {
        (plain_hex ? print_plain_hex_with_width : print_hex_with_width)(os, value, r.width / 4);
        os << " ";
    }
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const field_row_t& f = r.fields[i];
        const uint64_t v = f.of(value);
        if (!field_printed(f, v, flags))
            continue;
        print_field_label(os, f);
        print_field_value(os, f, v, one_bit_as_bool, plain_hex);
        os << " ";
    }
}

std::ostream& print_descriptor(std::ostream& os, const register_row_t& r, uint64_t value) {
    // Must be constructed before std::dec goes into the stream, so that it saves the caller's
    // format.
    SMMU::saved_stream_format_t keep(os);
    return print_register(os << std::dec, r, value, current_print_flags());
}

const char* register_trace_name(register_trace_t t) {
    // The names follow the order of the register_trace_t enumerators. The modulo by count wraps a
    // stray value instead of indexing with it directly.
    static const char* const names[] = {"register_read_string", "register_disallowed_read_string",
                                        "register_write_string", "register_disallowed_write_string",
                                        "register_read_reserved", "register_write_reserved",
                                        "warning_reg_after_doesnt_match_written_value"};
    return names[static_cast<unsigned>(t) % static_cast<unsigned>(register_trace_t::count)];
}

// The ranges include both ends and do not overlap, so the order of the tests is free. Keys in the
// gaps, such as 0xF00, get the last name.
const char* location_hook_name(uint32_t key) {
    if (key >= 0xE00 && key <= 0xEFF) return "access_page0_imp_def";
    if (key >= 0xFD0 && key <= 0xFFC) return "access_identification_registers";
    if (key >= 0x1000 && key <= 0x3FFF) return "access_page0_extension";
    if (key >= 0x8E00 && key <= 0x8EFF) return "access_secure_imp_def";
    if (key >= 0x9000 && key <= 0xBFFF) return "access_secure_extension";
    if (key >= 0x20E00 && key <= 0x20EFF) return "access_vatos_imp_def";
    return "access_other_location";
}

// Returns the first field with this name and the index of its 64-bit word. The row key counts
// bytes: 0x18 gives word 3, and 0x48 wraps to word 1 within the 64-byte structure.
structure_field_t find_structure_field(const register_table_t& block, const char* name) {
    for (std::size_t r = 0; r < block.count; ++r) {
        const register_row_t& row = block.rows[r];
        for (uint16_t i = 0; i < row.field_count; ++i)
            if (std::strcmp(row.fields[i].name, name) == 0)
                return {&row.fields[i], unsigned(row.key / 8 % 8)};
    }
    return {nullptr, 0};
}

std::ostream& print_structure(std::ostream& os, const char* label, const register_table_t& block,
                              const uint64_t* words, std::size_t count, uint64_t flags) {
    // A structure's numbers are decimal whatever base the caller's stream is in.
    SMMU::saved_stream_format_t keep(os);
    os << std::dec << label << ":[ ";
    for (std::size_t r = 0; r < block.count; ++r) {
        const register_row_t& row = block.rows[r];
        const std::size_t w = row.key / 8 % 8;
        // Words beyond count read as zero, so a short array is never read past its end.
        const uint64_t value = w < count ? words[w] : 0;
        for (uint16_t i = 0; i < row.field_count; ++i) {
            const field_row_t& f = row.fields[i];
            const uint64_t v = f.of(value);
            // Zero flags go straight to field_printed, without the fallback to
            // current_print_flags() that print_register has.
            if (!field_printed(f, v, flags))
                continue;
            print_field_label(os, f);
            print_field_value(os, f, v) << " ";
        }
    }
    return os << "]";
}

namespace {
// `bits` places (64 or a register's 32), top bit first, "_" between bytes: the bit where the
// mask is set, "-" elsewhere.
std::ostream& bit_pattern(std::ostream& os, uint64_t value, uint64_t mask, uint32_t bits = 64) {
    if (bits <= 32)
        return print_masked_bits(os, MaskedBits32{uint32_t(value), uint32_t(mask), bits});
    return print_flag_bits(os, flag_bits_t{value, mask, 64});
}

// Writes one line per policy bit, each starting with pp. A field with no policy and no constant,
// or with only kPolicyAs, is handed to a describer of its own.
void property_lines(std::ostream& os, const std::string& pp, const field_row_t& f) {
    const uint32_t p = f.policies;
    if (!f.has_constant && p == 0)
        return describe_properties_none(os, pp);
    if (!f.has_constant && p == kPolicyAs)
        return describe_properties_list(os, pp);
    if (f.has_constant)
        print_hex64_smmu(os << pp << "constant<", f.constant) << ">\n";
    if (p & kPolicyAs)
        os << pp << "as<<some-type>>\n";
    if (p & kPolicyAsid)
        os << pp << "as<asid_t>\n";
    if (p & kPolicyVmid)
        os << pp << "as<vmid_t>\n";
    if (p & kPolicySid)
        os << pp << "as<streamid_t>\n";
    if (p & kPolicyOx)
        os << pp << "Ox\n";
    if (p & kPolicyOb)
        os << pp << "Ob<0>\n";
    if (p & kPolicyOxShifted)
        os << pp << "OxShifted<" << unsigned(f.shift) << ">\n";
    if (p & kPolicyNoName)
        os << pp << "no_name\n";
    if (p & kPolicyReallySilent)
        os << pp << "really_silent\n";
    if (p & kPolicyAsUnsigned)
        os << pp << "as<unsigned>\n";
    if (p & kPolicyNonZero)
        os << pp << "print_only_non_zero\n";
    if (p & kPolicyIfFlags)
        print_hex64_smmu(os << pp << "print_if_current_print_flags<", f.flags) << ">\n";
    if (p & kPolicyBackported) {
        SMMU::print_policy_backported_feature(os << pp, f.backport, f.flags) << "\n";
    }
    if (p & kPolicyNonZeroAndFlags)
        print_hex64_smmu(os << pp << "print_if_non_zero_and_current_print_flags<", f.flags) << ">\n";
}
} // namespace

void describe_field(const field_print_context& c, const field_row_t& f, uint64_t v, unsigned lsb) {
    const uint32_t level = c.verbosity > 3 ? 3 : c.verbosity;
    const bool silent = f.policies & kPolicyReallySilent;
    // Print-only-non-zero holds at verbosity 0 only; really silent fields still show a header.
    field_row_t test = f;
    // The policies are changed on a copy, so the shared table row stays as it is.
    test.policies &= ~uint32_t(kPolicyReallySilent);
    if (level >= 1)
        test.policies &= ~uint32_t(kPolicyNonZero);
    // A context without flags of its own prints by the model's revision.
    if (!field_printed(test, v, c.flags ? c.flags : current_print_flags()))
        return;
    const field_text_t t{f.name, f.help, lsb, f.lsb, f.width, f.has_constant, f.constant};
    std::function<void(std::ostream&)> value;
    // A really silent field leaves value empty, which makes describe_field_text print nothing at
    // verbosity 0 and a name without a value above that. The lambdas capture by reference, which
    // works because they are called before this function returns.
    if (!silent)
        value = [&](std::ostream& os) {
            print_field_label(os, f);
            print_field_value(os, f, v);
        };
    describe_field_text(c, t, value, [&](std::ostream& os, const std::string& pp) { property_lines(os, pp, f); });
}

std::ostream& print_field_layout(std::ostream& os, unsigned lsb, unsigned width, unsigned bits, int pattern_lsb) {
    SMMU::saved_stream_format_t keep(os);
    os << std::dec;
    // pattern_lsb places the mask when lsb counts across a whole structure. A field at bit 68 is
    // shown as 68 but shifted by 4, since a shift of 64 or more is undefined.
    const unsigned at = pattern_lsb < 0 ? lsb : unsigned(pattern_lsb);
    const uint64_t mask0 = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    const uint64_t in_place = mask0 << at;
    os << "(";
    if (width == 1)
        os << "1-bit , bit[" << lsb << "]";
    else
        os << width << "-bits , [" << (lsb + width - 1) << ":" << lsb << "]";
    bit_pattern(os << ", @lsb:", in_place, in_place, bits);
    bit_pattern(os << " @0:", mask0, mask0, bits);
    return os << ")";
}

// Each list entry becomes a function print_field_layout_N, with L, W and B passed as lsb, width
// and pattern bits.
#define VP_SMMU_V3_LAYOUT_PRINTER(N, L, W, B) \
    std::ostream& print_field_layout_##N(std::ostream& os) { return print_field_layout(os, L, W, B); }
VP_SMMU_V3_FIELD_LAYOUTS(VP_SMMU_V3_LAYOUT_PRINTER)
#undef VP_SMMU_V3_LAYOUT_PRINTER
std::ostream& print_bitfield_layout_bit0(std::ostream& os) { return print_field_layout(os, 0, 1, 32); }
std::ostream& print_bitfield_layout_bit1(std::ostream& os) { return print_field_layout(os, 1, 1, 32); }
std::ostream& print_bitfield_layout_bit2(std::ostream& os) { return print_field_layout(os, 2, 1, 32); }

// #N and #S are stringised, so the label is a fixed literal with the shift in it.
#define VP_SMMU_V3_LABEL_PRINTER(N, S) \
    std::ostream& print_##N##_label(std::ostream& os) { return os << #N "<<" #S ":"; }
VP_SMMU_V3_ADDRESS_LABELS(VP_SMMU_V3_LABEL_PRINTER)
#undef VP_SMMU_V3_LABEL_PRINTER
std::ostream& print_IMPDEF_label(std::ostream& os) { return os << "IMPDEF:"; }

// Verbosity adds detail in steps: 0 gives the value and a space, 1 a prefixed line with the name,
// 2 the help text and bit layout, and 3 the properties. Higher values count as 3.
void describe_field_text(const field_print_context& c, const field_text_t& f,
                         const std::function<void(std::ostream&)>& value,
                         const std::function<void(std::ostream&, const std::string&)>& properties) {
    std::ostream& os = *c.os;
    const uint32_t level = c.verbosity > 3 ? 3 : c.verbosity;
    if (!value && level == 0)
        return;
    // Bit numbers and widths in decimal; the caller gets its stream back as it gave it.
    SMMU::saved_stream_format_t keep(os);
    os << std::dec;
    if (level >= 1)
        os << c.prefix << f.name << ": ";
    if (value)
        value(os);
    os << (level >= 1 ? "\n" : " ");
    if (level < 2)
        return;
    if (f.help && *f.help)
        os << c.prefix << "    " << f.help << "\n";
    const uint64_t mask0 = f.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << f.width) - 1;
    const uint64_t in_place = mask0 << f.word_lsb;
    os << c.prefix << "    ";
    if (f.has_constant) {  // the constant as the field holds it, at bit 0 like the "@0" pattern
        os << "(";
        if (f.width == 1)
            os << "1-bit , bit[" << f.lsb << "]";
        else
            os << f.width << "-bits , [" << (f.lsb + f.width - 1) << ":" << f.lsb << "]";
        bit_pattern(os << ", @lsb:", in_place, in_place, c.pattern_bits);
        bit_pattern(os << " const:", f.constant, mask0, c.pattern_bits);
        os << ")";
    } else {
        print_field_layout(os, f.lsb, f.width, c.pattern_bits, f.word_lsb);
    }
    os << "\n";
    if (level < 3)
        return;
    os << c.prefix << "    Properties:\n";
    if (properties) {
        // Works on a copy because append_indent8 extends the string it is given, and c.prefix must
        // stay unchanged for the next field.
        std::string indent = c.prefix;
        properties(os, append_indent8(indent));
    }
    os << "\n";
}

std::ostream& describe_register(const field_print_context& c, const register_row_t& r, uint64_t value) {
    std::ostream& os = *c.os;
    os << r.name << ":[ ";
    field_print_context own = c;
    // The context is copied so that the pattern length can follow this register's width without
    // changing the caller's context.
    own.pattern_bits = r.width <= 32 ? 32 : 64;
    for (uint16_t i = 0; i < r.field_count; ++i)
        describe_field(own, r.fields[i], r.fields[i].of(value), r.fields[i].lsb);
    // Above verbosity 0 each field ends its own line, so the closing bracket is written only for
    // the one-line form.
    if (c.verbosity == 0)
        os << "]";
    return os;
}

// Field positions are given across the whole structure: lsb 4 in word 1 is shown as bit 68. Unlike
// describe_register, it keeps the caller's pattern_bits.
std::ostream& describe_structure(const field_print_context& c, const char* label, const register_table_t& block,
                                 const uint64_t* words, std::size_t count) {
    std::ostream& os = *c.os;
    os << label << ":[ ";
    for (std::size_t r = 0; r < block.count; ++r) {
        const register_row_t& row = block.rows[r];
        const std::size_t w = row.key / 8 % 8;
        const uint64_t value = w < count ? words[w] : 0;
        for (uint16_t i = 0; i < row.field_count; ++i)
            describe_field(c, row.fields[i], row.fields[i].of(value), unsigned(64 * w + row.fields[i].lsb));
    }
    if (c.verbosity == 0)
        os << "]";
    return os;
}

// Prints the field whatever its policies say about hiding, as field_printed is not asked.
std::ostream& print_structure_field(std::ostream& os, const field_row_t& f, uint64_t value) {
    print_field_label(os, f);
    return print_field_value(os, f, value) << ' ';
}

// Pairs with find_structure_field: its not-found result has a null field and reads as 0 here, so
// callers that must tell a missing field from a zero one have to check the pointer.
uint64_t structure_field_value(const structure_field_t& f, const uint64_t words[8]) {
    return f.field && f.word < 8 ? f.field->of(words[f.word]) : 0;
}

} // namespace smmuv3
