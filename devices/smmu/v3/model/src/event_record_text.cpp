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

bool describe_event_fields(const event_describe_context_t& c, const event_record_t& r) {
    const uint8_t n = r.type();
    const event_row_index_t& index = row_index();
    if (!index.count[n] || !c.os)
        return false;
    uint64_t flags = c.flags_override;
    if (!flags)
        flags = current_print_flags();
    if (!flags)
        flags = ~uint64_t(0);
    field_print_context fc;
    fc.os = c.os;
    fc.flags = flags;
    fc.verbosity = c.level;
    if (c.base_indent)
        fc.prefix = *c.base_indent;
    const register_table_t& t = event_fields::table();
    for (unsigned i = index.first[n]; i < unsigned(index.first[n]) + index.count[n]; ++i) {
        const register_row_t& row = t.rows[i];
        const unsigned word = row.key / 8 % 4;
        for (uint16_t k = 0; k < row.field_count; ++k) {
            const field_row_t& f = row.fields[k];
            describe_field(fc, f, f.of(r.w[word]), 64 * word + f.lsb);
        }
    }
    return true;
}

std::ostream& describe_event_record(const event_describe_context_t& c, const event_record_t& r) {
    std::ostream& os = *c.os;
    if (r.w[0] == 0)
        return os << "<invalid-event>";
    const uint8_t n = r.type();
    if (!row_index().count[n])
        return os << "<BAD-EVENT-NUM-" << std::dec << unsigned(n) << ">";
    os << event_name(n) << (c.level ? ":-\n" : ":[ ");
    describe_event_fields(c, r);
    if (!c.level)
        os << "]";
    return os;
}

} // namespace smmuv3
