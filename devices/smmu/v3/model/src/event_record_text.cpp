/*
 * Turns event records into text from the field table, so that no event needs formatting code of
 * its own. describe_event_record chooses the form, then a describer found by event number prints
 * the fields through describe_fields_of, which walks that event's rows and hands each field to
 * describe_field. The row index and the describer table are built on first use and only read
 * afterwards. Detail level 0 gives one bracketed line and other levels a heading, except for
 * C_BAD_SUBSTREAMID.
 */
#include "smmuv3/event_records.h"

#include <ostream>

#include "smmu_registers.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"
#include "smmuv3/transaction.h"

namespace smmuv3 {

namespace {
// Rows of one event are keyed 0x1000 x number + 0x40 x run + 8 x word, in print order.
constexpr uint32_t kEventKeyShift = 12;

// First row and row count per event number, built once from the table.
struct event_row_index_t {
    uint16_t first[256];
    uint8_t count[256];
    event_row_index_t() {
        const register_table_t& t = event_fields::table();
        for (unsigned n = 0; n < 256; ++n) {
            first[n] = 0;
            count[n] = 0;
        }
        for (std::size_t i = 0; i < t.count; ++i) {
            const uint32_t n = t.rows[i].key >> kEventKeyShift;
            if (n >= 256)
                continue;
            // Only the position of the first row is kept, so the rows of one event must be
            // contiguous in the table: rows 12 to 15 keyed for event 2 give first 12 and count 4.
            if (!count[n])
                first[n] = uint16_t(i);
            ++count[n];
        }
    }
};
const event_row_index_t& row_index() {
    static const event_row_index_t index;
    return index;
}
} // namespace

const char* event_number_value_name(uint32_t number) {
    return number < 256 ? enumerations::event_number.name_of(number) : "<unknown>";
}

std::string make_default_describe_indent() { return "    "; }

namespace {
// The fields of event number `n`, read from the context's record.
std::ostream& describe_fields_of(uint8_t n, const bitfield_describe_context_t& c) {
    std::ostream& os = *c.os;
    const event_row_index_t& index = row_index();
    if (!index.count[n] || !c.record)
        return os;
    uint64_t flags = c.flags_override;
    // An override of 0 counts as not given, so the current print flags apply; if these are 0 too,
    // every flag bit is set.
    if (!flags)
        flags = current_print_flags();
    if (!flags)
        flags = ~uint64_t(0);
    field_print_context fc;
    fc.os = c.os;
    fc.flags = flags;
    fc.verbosity = c.level;
    fc.prefix = c.base_indent ? *c.base_indent : make_default_describe_indent();
    const register_table_t& t = event_fields::table();
    for (unsigned i = index.first[n]; i < unsigned(index.first[n]) + index.count[n]; ++i) {
        const register_row_t& row = t.rows[i];
        // Key 0x2048 is event 2, run 1, word 1: 0x2048 / 8 is 0x409, and % 4 keeps the 1.
        const unsigned word = row.key / 8 % 4;
        for (uint16_t k = 0; k < row.field_count; ++k) {
            const field_row_t& f = row.fields[k];
            // The position handed on counts across the whole record, so a field at lsb 5 of word 1
            // is reported at bit 69.
            describe_field(fc, f, f.of(c.record->w[word]), 64 * word + f.lsb);
        }
    }
    return os;
}

// F_STREAM_DISABLED has no describer: its whole-record printer prints its fields.
std::ostream& describe_stream_disabled_fields(const bitfield_describe_context_t& c) {
    return describe_fields_of(event::F_STREAM_DISABLED, c);
}

using describer_t = std::ostream& (*)(const bitfield_describe_context_t&);
struct describer_table_t {
    describer_t of[256] = {};
    describer_table_t() {
#define VP_SMMUV3_EVENT_DESCRIBER(NAME) of[event::NAME] = &describe_##NAME;
        VP_SMMUV3_EVENT_DESCRIBERS(VP_SMMUV3_EVENT_DESCRIBER)
#undef VP_SMMUV3_EVENT_DESCRIBER
        of[event::F_STREAM_DISABLED] = &describe_stream_disabled_fields;
    }
};
const describer_table_t& describers() {
    static const describer_table_t table;
    return table;
}
} // namespace

#define VP_SMMUV3_EVENT_DESCRIBER(NAME)                                             \
    std::ostream& describe_##NAME(const bitfield_describe_context_t& c) {         \
        return describe_fields_of(event::NAME, c);                                 \
    }
VP_SMMUV3_EVENT_DESCRIBERS(VP_SMMUV3_EVENT_DESCRIBER)
#undef VP_SMMUV3_EVENT_DESCRIBER

bool describe_event_fields(const bitfield_describe_context_t& c, const event_record_t& r) {
    const uint8_t n = r.type();
    const describer_t d = describers().of[n];
    // Nothing is printed and false is returned when the event has no rows, no stream is given or
    // the table slot is still null.
    if (!row_index().count[n] || !c.os || !d)
        return false;
    // The record pointer is set in a copy, which leaves the caller's context as it was.
    bitfield_describe_context_t own = c;
    own.record = &r;
    d(own);
    return true;
}

// Stores the stream in the context it is given; describe_event_record therefore passes its own
// copy.
std::ostream& print_F_STREAM_DISABLED(bitfield_describe_context_t& c, std::ostream& os) {
    c.os = &os;
    os << "F_STREAM_DISABLED" << (c.level ? ":-\n" : ":[ ");
    describe_stream_disabled_fields(c);
    if (!c.level)
        os << "]";
    return os;
}

// Starts from a default context, so the caller's level, flags and indent have no effect here.
std::ostream& print_C_BAD_SUBSTREAMID(const event_record_t& r, std::ostream& os) {
    bitfield_describe_context_t c;
    c.record = &r;
    c.os = &os;
    os << "C_BAD_SUBSTREAMID:[ ";
    describe_C_BAD_SUBSTREAMID(c);
    return os << "]";
}

std::ostream& describe_event_record(const bitfield_describe_context_t& c, const event_record_t& r) {
    std::ostream& os = *c.os;
    // Word 0 alone decides: a record with 0 there prints as invalid whatever its other words hold.
    if (r.w[0] == 0)
        return os << "<invalid-event>";
    const uint8_t n = r.type();
    if (!row_index().count[n])
        return os << "<BAD-EVENT-NUM-" << std::dec << unsigned(n) << ">";
    if (n == event::C_BAD_SUBSTREAMID)
        return print_C_BAD_SUBSTREAMID(r, os);
    bitfield_describe_context_t own = c;
    own.record = &r;
    if (n == event::F_STREAM_DISABLED)
        return print_F_STREAM_DISABLED(own, os);
    os << event_name(n) << (c.level ? ":-\n" : ":[ ");
    describe_event_fields(own, r);
    if (!c.level)
        os << "]";
    return os;
}

} // namespace smmuv3
