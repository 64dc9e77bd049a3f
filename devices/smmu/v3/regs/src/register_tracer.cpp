/*
 * Declares the trace sources for register accesses, and fires the textual ones. The constructor
 * binds each source to a row of k_rows, and define_fields later defines their fields, settles the
 * stderr bypass and connects the sources to the shared hearing words. Those words let a caller
 * find out cheaply whether a source is heard before it builds any text; active() answers the same
 * question source by source. The order of k_rows, sources() and the bits in a hearing word is one
 * and the same, and must be kept in step.
 */
#include "smmuv3/register_tracer.h"

#include <algorithm>
#include <sstream>

namespace smmuv3 {

namespace {
using SMMU::field_kind;
using SMMU::trace_field_row_t;

// Names for the two values of the "ns" field: 0 shows as bus-s and 1 as bus-ns. The list below
// holds a pointer to this array and its length, so the 2 must follow any change here.
const SMMU::value_name_t k_ns_names[] = {{0, "bus-s"}, {1, "bus-ns"}};
const SMMU::value_list_t k_ns{k_ns_names, 2};

#define RAW_DESCRIPTION "The raw register %s transaction. This is the transaction as directed to the register port."
const char* const k_ok_text =
    "Was the access OK? The bus response will always be OK, but is the register access reasonable.";
const trace_field_row_t k_start_read[] = {
    {"id", field_kind::u64, "Id of this transaction. Top bit is set if is a debug transaction."},
    {"address", field_kind::u64, "Address of transaction."},
    {"ns", field_kind::boolean, "Is the transaction non-secure?", &k_ns},
    {"number_of_beats", field_kind::u8, "Number of beats."},
    {"size_of_beat_in_bytes", field_kind::u8, "Size of each beat in bytes."}};
const trace_field_row_t k_end_read[] = {{"id", field_kind::u64, "Id of this transaction."},
                                        {"ok", field_kind::boolean, k_ok_text},
                                        {"read_data", field_kind::bytes, "The data read.", nullptr, 4096}};
const trace_field_row_t k_start_write[] = {
    {"id", field_kind::u64, "Id of this transaction. Top bit is set if is a debug transaction."},
    {"address", field_kind::u64, "Address of transaction"},
    {"ns", field_kind::boolean, "Is the transaction non-secure?", &k_ns},
    {"number_of_beats", field_kind::u8, "Number of beats."},
    {"size_of_beat_in_bytes", field_kind::u8, "Size of each beat in bytes."},
    {"write_data", field_kind::bytes, "The data to write.", nullptr, 4096}};
const trace_field_row_t k_end_write[] = {{"id", field_kind::u64, "Id of this transaction."},
                                         {"ok", field_kind::boolean, k_ok_text}};
const trace_field_row_t k_out[] = {
    {"out", field_kind::string, "The text description of the register value read.", nullptr, 400}};
const trace_field_row_t k_in_written[] = {
    {"in", field_kind::string, "The text description of the register value written.", nullptr, 400}};
const trace_field_row_t k_in_value[] = {
    {"in", field_kind::string, "The text description of the register value.", nullptr, 400}};
const trace_field_row_t k_desc[] = {
    {"desc", field_kind::string, "The textual description of what happened.", nullptr, 120}};

// The constructor picks these rows by position, 0 to 10, so a row inserted in the middle shifts
// each later source onto the wrong name and fields. The six string sources take positions 4 to 9,
// which hearing_word relies on for its bit numbers.
const SMMU::trace_source_row_t k_rows[] = {
    SMMU::make_row("raw_register_start_read",
                   "The raw register read transaction. This is the transaction as directed to the register port.",
                   k_start_read),
    SMMU::make_row("raw_register_end_read",
                   "The raw register read transaction. This is the transaction as directed to the register port.",
                   k_end_read),
    SMMU::make_row("raw_register_start_write",
                   "The raw register write transaction. This is the transaction as directed to the register port.",
                   k_start_write),
    SMMU::make_row("raw_register_end_write",
                   "The raw register write transaction. This is the transaction as directed to the register port.",
                   k_end_write),
    SMMU::make_row("register_read_string", "A text representation of the read of a register.", k_out),
    SMMU::make_row("register_disallowed_read_string",
                   "A text representation of the read of a register that was disallowed.", k_out),
    SMMU::make_row("register_write_string", "A text representation of the write of a register.", k_in_written),
    SMMU::make_row("register_disallowed_write_string",
                   "A text representation of the write of a register write that was disallowed.", k_in_written),
    SMMU::make_row("register_read_reserved",
                   "A text representation of an access to a register address that is reserved.", k_in_value),
    SMMU::make_row("register_write_reserved",
                   "A text representation of an access to a register address that is reserved or a write.to a RES0 "
                   "field in a register.",
                   k_in_value),
    SMMU::make_row("warning_reg_after_doesnt_match_written_value",
                   "A write occurred that tried to set bits in a register, that for one reason or another, failed to "
                   "get written.",
                   k_desc),
};
#undef RAW_DESCRIPTION

// A source without a subscriber still counts as heard when its bypass is active, so both must be
// false before the work for an event may be skipped.
bool source_heard(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }
} // namespace

v3_register_tracer_t::v3_register_tracer_t()
    : raw_register_start_read(k_rows[0]), raw_register_end_read(k_rows[1]), raw_register_start_write(k_rows[2]),
      raw_register_end_write(k_rows[3]), register_read_string(k_rows[4]),
      register_disallowed_read_string(k_rows[5]), register_write_string(k_rows[6]),
      register_disallowed_write_string(k_rows[7]), register_read_reserved(k_rows[8]),
      register_write_reserved(k_rows[9]), warning_reg_after_doesnt_match_written_value(k_rows[10]) {
    // Registering the tracer's own word here puts it first in shared_, the place stop_sharing
    // treats as permanent.
    share_hearing(hearing_);
}

// Connects a word to all sources, whether it arrives before or after define_fields. Before, the
// word only gets kUndefinedBit and is remembered, and define_fields adds the watches; after, the
// watches are added at once. The tracer keeps the word's address, so the word must stay alive
// until stop_sharing or the end of the tracer.
void v3_register_tracer_t::share_hearing(mfw::HearingWord& w) {
    // A word shared twice is left as it is, which keeps it from being watched twice over.
    if (std::find(shared_.begin(), shared_.end(), &w) != shared_.end())
        return;
    shared_.push_back(&w);
    w.set_own(kUndefinedBit, !defined_);
    if (!defined_)
        return;
    const std::vector<mfw::EventSourceBase*> all = sources();
    for (std::size_t i = 0; i < all.size(); ++i)
        w.watch(*all[i], unsigned(i));
}

// Undoes share_hearing for one word. An unknown word is ignored, and so is the first entry, the
// tracer's own hearing_, since hearing_word hands out its address.
void v3_register_tracer_t::stop_sharing(mfw::HearingWord& w) {
    const auto it = std::find(shared_.begin(), shared_.end(), &w);
    if (it == shared_.end() || it == shared_.begin())
        return;
    shared_.erase(it);
    for (mfw::EventSourceBase* s : sources())
        w.unwatch(*s);
    w.set_own(kUndefinedBit, false);
}

// Does its work once; later calls return at the top. Fields are defined first, then the bypass is
// resolved, then the mirrors and hearing words are attached, and defined_ is set last.
void v3_register_tracer_t::define_fields() {
    // The file defines its sources when it is built; the model's registration asks again.
    if (defined_)
        return;
    raw_register_start_read.defineFields();
    raw_register_end_read.defineFields();
    raw_register_start_write.defineFields();
    raw_register_end_write.defineFields();
    for (register_trace_t t : {register_trace_t::read_string, register_trace_t::disallowed_read_string,
                               register_trace_t::write_string, register_trace_t::disallowed_write_string,
                               register_trace_t::read_reserved, register_trace_t::write_reserved})
        text(t)->defineFields();
    warning_reg_after_doesnt_match_written_value.defineFields();
    // Decide the stderr bypass now, so that unheard sources cost one test per fire.
    for (mfw::EventSourceBase* s : sources()) {
        // The bypass has to be resolved before it is read on the next line; bypass_ ends up true
        // if at least one source has it active.
        s->resolveBypass();
        bypass_ = bypass_ || s->isBypassActive();
    }
    // Gives each kind of trace a flag in subscribed_, indexed by the enum value, for its source to
    // keep up to date. The four raw sources have no register_trace_t value and so get no mirror.
    for (unsigned t = 0; t < static_cast<unsigned>(register_trace_t::count); ++t)
        source(static_cast<register_trace_t>(t)).addActiveMirror(&subscribed_[t]);
    const std::vector<mfw::EventSourceBase*> all = sources();
    // Words shared before this point have no watches yet. They are added first and kUndefinedBit
    // is cleared after, so a word does not read as unheard while its sources are still being
    // connected.
    for (mfw::HearingWord* w : shared_) {
        for (std::size_t i = 0; i < all.size(); ++i)
            w->watch(*all[i], unsigned(i));
        w->set_own(kUndefinedBit, false);
    }
    defined_ = true;
}

// The sources hold pointers into subscribed_, so the mirrors are detached here, while both sides
// still exist; members are destroyed only after this body has run.
v3_register_tracer_t::~v3_register_tracer_t() {
    for (unsigned t = 0; t < static_cast<unsigned>(register_trace_t::count); ++t)
        source(static_cast<register_trace_t>(t)).removeActiveMirror(&subscribed_[t]);
}

// Each value below register_trace_t::count must be the warning or have a case in text(), because
// the null that text() gives for others would be dereferenced here.
mfw::EventSourceBase& v3_register_tracer_t::source(register_trace_t t) {
    if (t == register_trace_t::warning)
        return warning_reg_after_doesnt_match_written_value;
    return *text(t);
}

// The position in this list is the bit number passed to watch(), so it has to match the order of
// k_rows: register_read_string is at 4 and the warning at 10.
std::vector<mfw::EventSourceBase*> v3_register_tracer_t::sources() {
    return {&raw_register_start_read,          &raw_register_end_read,   &raw_register_start_write,
            &raw_register_end_write,           &register_read_string,    &register_disallowed_read_string,
            &register_write_string,            &register_disallowed_write_string, &register_read_reserved,
            &register_write_reserved,          &warning_reg_after_doesnt_match_written_value};
}

// Maps a trace kind to its string source. The warning has a different type and falls to the
// default, giving nullptr, so callers deal with it beforehand. The const_cast lets the const
// active() share this switch with the non-const callers.
v3_register_tracer_t::text_t* v3_register_tracer_t::text(register_trace_t t) const {
    auto* self = const_cast<v3_register_tracer_t*>(this);
    switch (t) {
    case register_trace_t::read_string: return &self->register_read_string;
    case register_trace_t::disallowed_read_string: return &self->register_disallowed_read_string;
    case register_trace_t::write_string: return &self->register_write_string;
    case register_trace_t::disallowed_write_string: return &self->register_disallowed_write_string;
    case register_trace_t::read_reserved: return &self->register_read_reserved;
    case register_trace_t::write_reserved: return &self->register_write_reserved;
    default: return nullptr;
    }
}

// The warning is a stream with its own active() test, which is asked in place of source_heard.
bool v3_register_tracer_t::active(register_trace_t t) const {
    if (t == register_trace_t::warning)
        return const_cast<warning_stream_t&>(warning_reg_after_doesnt_match_written_value).active();
    return source_heard(*text(t));
}

// Gives the address of the tracer's hearing word and the mask to test it with, so a caller can
// poll one word without calling active(). The mask includes kUndefinedBit, which makes the test
// succeed until define_fields has run.
const uint32_t* v3_register_tracer_t::hearing_word(register_trace_t t, uint32_t& mask) const {
    // The sources' bits stand in their registration order; the warning's capture has no bit.
    static const register_trace_t order[] = {register_trace_t::read_string, register_trace_t::disallowed_read_string,
                                             register_trace_t::write_string, register_trace_t::disallowed_write_string,
                                             register_trace_t::read_reserved, register_trace_t::write_reserved};
    for (unsigned i = 0; i < sizeof order / sizeof order[0]; ++i)
        if (order[i] == t) {
            // The first four bits belong to the raw sources, hence the offset. For write_string i
            // is 2, so the mask is kUndefinedBit with bit 6 (0x40) added.
            mask = kUndefinedBit | 1u << (4 + i);
            return hearing_.address();
        }
    // For the warning, or any other kind not listed, there is no word to poll: the null return and
    // zero mask leave the caller to use active().
    mask = 0;
    return nullptr;
}

// Sends the text without asking whether anyone listens, so callers wanting to save the formatting
// check active() or the hearing word first. The warning is written as a stream and needs the flush
// to end the message; the other kinds fire in one call.
void v3_register_tracer_t::fire(register_trace_t t, const std::string& s) {
    if (t == register_trace_t::warning) {
        warning_reg_after_doesnt_match_written_value << s;
        warning_reg_after_doesnt_match_written_value.flush();
        return;
    }
    text(t)->fire(s.c_str());
}

// Reports an access refused for its shape, on the read or the write source for disallowed
// accesses. The heard test comes first, so an unobserved access does not pay for the string
// building. Four beats of 4 bytes, for instance, are reported as "number of beats = 4" and "beat
// width      = 4 bytes".
void v3_register_tracer_t::trace_disallowed_access_shape(bool is_read, uint64_t, uint32_t beats, uint32_t width) {
    text_t& s = is_read ? register_disallowed_read_string : register_disallowed_write_string;
    if (!source_heard(s))
        return;
    std::ostringstream os;
    os << "Register access disallowed because it is not a one or two-beat 32-bit access,\n"
       << "or a single 64 bit access:-\n"
       << "    number of beats = " << beats << "\n"
       << "    beat width      = " << width << " bytes\n";
    s.fire(os.str().c_str());
}

} // namespace smmuv3
