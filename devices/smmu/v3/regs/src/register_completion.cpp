// The completions and lines that every register of both families goes through: lanes, the read's
// fixed-bit merge, the write's masks and options, the two reports and the trace lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "smmuv3/register_access.h"
#include "smmuv3/register_members.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {

std::size_t buffer_bytes(const pv::TransactionBase& t) {
    const uint64_t n = remaining_data_bytes(t);
    return t.data() ? std::size_t(n > 4096 ? 4096 : n) : 0;  // fills stay inside the buffer
}

// The line up to the access results, with the violation list and the reason when asked.
std::string line(const v3_register_access_t& a, const register_slot_t& slot, uint64_t value, bool violations,
                 const char* prefix) {
    std::ostringstream os;
    os << prefix;
    pv::printTransactionSummary(os, *a.transaction);
    slot.print(os << "->", value) << "->";
    print_access_results(os, a.results);
    if (violations) {
        print_violations(os, a.results);
        os << a.notes;
    }
    return os.str();
}

// The written data of the access's lanes (unshifted), least significant byte first.
uint64_t written_bytes(const pv::TransactionBase& t, uint64_t lanes) {
    if (!lanes)
        return 0;
    uint8_t bytes[8] = {};
    const std::size_t n = lanes == ~uint64_t(0) ? 8 : 4;
    const std::size_t room = buffer_bytes(t);
    if (room)
        std::memcpy(bytes, t.data(), std::min(n, room));
    uint64_t raw = 0;
    for (std::size_t i = 0; i < n; ++i)
        raw |= uint64_t(bytes[i]) << (8 * i);
    return raw & lanes;
}

void fire_cut(register_trace_sink_if& sink, register_trace_t t, const std::string& text) {
    const std::size_t cap = sink.capacity(t);
    const std::size_t keep = cap ? cap - 1 : 0;
    if (text.size() > keep)
        sink.fire(t, text.substr(0, keep));
    else
        sink.fire(t, text);
}

void difference_entries(std::ostream& os, const register_member_t& m, uint64_t expected, uint64_t after, int digits) {
    const register_row_t* r = m.slot.row;
    const field_row_t* fields = m.diff ? m.diff : r ? r->fields : nullptr;
    const uint16_t count = m.diff ? m.diff_count : r ? r->field_count : 0;
    // Two registers' lists are operations of their own.
    if (r == &v3::table().rows[v3::kSMMU_GERRORN] && !m.v2)
        print_change_SMMU_GERRORN(os, expected, after);
    else if (r == &v3::table().rows[v3::kSMMU_GBPA] && !m.v2)
        print_change_SMMU_GBPA(os, expected, after);
    else if (m.v2)
        for (uint16_t i = 0; i < count; ++i) {
            const field_row_t& f = fields[i];
            if ((f.policies & kPolicyReallySilent) || f.of(expected) == f.of(after))
                continue;
            print_field_value(print_field_label(os << "[", f), f, f.of(expected)) << " -> ";
            print_field_value(print_field_label(os, f), f, f.of(after)) << "]";
        }
    else
        print_change_list(os, fields, count, expected, after);
    if (r && !count && !m.v2) {
        if (digits == 16) {
            print_raw_u64(os, expected) << " -> ";
            print_raw_u64(os, after);
        } else if (digits == 8) {
            print_raw_u32(os, uint32_t(expected)) << " -> ";
            print_raw_u32(os, uint32_t(after));
        } else {
            print_hex_with_width(os, expected, digits) << " -> ";
            print_hex_with_width(os, after, digits);
        }
    }
}

} // namespace

void print_change_list(std::ostream& os, const field_row_t* fields, uint16_t count, uint64_t written, uint64_t current) {
    bool first = true;
    for (uint16_t i = 0; i < count; ++i) {
        const field_row_t& f = fields[i];
        if ((f.policies & kPolicyReallySilent) || f.of(written) == f.of(current))
            continue;
        if (!first)
            os << " ";
        first = false;
        print_field_label(os, f) << "[";
        print_field_value(os, f, f.of(written)) << " -> ";
        print_field_value(os, f, f.of(current)) << "]";
    }
}

std::ostream& register_slot_t::print_shown(std::ostream& os, uint64_t value) const {
    if (context_printer)
        return context_printer(context, os, value);
    if (row)
        return print_register(os, *row, value, print_flags);
    if (printer)
        return printer(os, value);
    if (literal)
        return os << (name ? name : "");
    return os << (name ? name : "") << ":[ ]";
}

std::ostream& register_slot_t::print(std::ostream& os, uint64_t value) const {
    if (alias)
        os << "(as " << alias << ")";
    if (index >= 0)
        os << index << ":";
    return print_shown(os, value);
}

uint64_t access_lane_mask(const v3_register_access_t& a, bool v2) {
    const uint32_t b = a.transaction->getBeatBytes();
    if (b == 8 || (b == 4 && a.two_beats_are_64 && a.transaction->getBeatCount() == 2))
        return ~uint64_t(0);
    if (b == 1 || b == 2 || b == 4)
        return (uint64_t(1) << (8 * b)) - 1;
    return v2 || b == 0 ? 0 : ~uint64_t(0);
}

uint64_t remaining_data_bytes(const pv::TransactionBase& t) {
    const pv::TransactionRecord* r = t.record();
    const uint32_t beats = t.getBeatCount();
    const uint32_t done = r && r->completedBeats < beats ? r->completedBeats : 0;
    return uint64_t(t.getBeatBytes()) * (beats - done);
}

void fill_read_data(pv::TransactionBase& t, uint8_t byte) {
    if (t.data())
        std::memset(t.data(), byte, remaining_data_bytes(t));
}

void trace_refused_access(register_trace_sink_if& sink, const v3_register_access_t& a, const register_slot_t& slot,
                          uint64_t value) {
    const register_trace_t ds = a.is_read ? register_trace_t::disallowed_read_string
                                          : register_trace_t::disallowed_write_string;
    const register_trace_t rs = a.is_read ? register_trace_t::read_reserved : register_trace_t::write_reserved;
    const bool d = sink.active(ds);
    const bool r = (a.results & (results::unpredictable | results::reserved)) && sink.active(rs);
    if (!d && !r)
        return;
    const std::string text = line(a, slot, value, true, r ? (a.is_read ? "read: " : "write: ") : "");
    if (d)
        fire_cut(sink, ds, text);
    if (r)
        fire_cut(sink, rs, text);
}

void trace_register_value(register_trace_sink_if& sink, const v3_register_access_t& a, const register_slot_t& slot,
                          uint64_t value) {
    const register_trace_t t = a.is_read ? register_trace_t::read_string : register_trace_t::write_string;
    if (sink.active(t))
        fire_cut(sink, t, line(a, slot, value, false, ""));
}

void print_difference_entries(std::ostream& os, const register_member_t& m, uint64_t first, uint64_t second) {
    difference_entries(os, m, first, second, int(m.width / 4));
}

namespace {
// The value's bytes at the start of the data, as many as the lanes cover (4 or 8).
void store_bytes(pv::TransactionBase& t, uint64_t lanes, uint64_t v) {
    const std::size_t room = buffer_bytes(t);
    if (!lanes || !room)
        return;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(v >> (8 * i));
    const std::size_t n = lanes == ~uint64_t(0) ? 8 : 4;
    std::memcpy(t.data(), bytes, std::min(n, room));
}
}  // namespace

uint64_t event_field_load_value(const v3_register_access_t& a) {
    return written_bytes(*a.transaction, access_lane_mask(a, false));
}

void event_field_store_value(v3_register_access_t& a, uint64_t value) {
    store_bytes(*a.transaction, access_lane_mask(a, false), value);
}

namespace {
// The bytes the SMMUv2 data movers take by the access-size code, within the buffer.
std::size_t data_value_bytes(const v3_register_access_t& a) {
    const pv::TransactionBase& t = *a.transaction;
    const pv::TransactionRecord* r = t.record();
    if (!r || !t.data())
        return 0;
    std::size_t n = 0;
    switch (r->sizeCode) {
    case 0: n = 1; break;
    case 1: n = 2; break;
    case 2: n = a.beat_pair_is_64bit && r->beatCount == 2 ? 8 : 4; break;
    case 3: n = 8; break;
    default: return 0;
    }
    return std::min(n, buffer_bytes(t));
}
}  // namespace

void store_read_data_value(v3_register_access_t& a, uint64_t value) {
    const std::size_t n = data_value_bytes(a);
    for (std::size_t i = 0; i < n; ++i)
        a.transaction->data()[i] = uint8_t(value >> (8 * i));
}

uint64_t load_write_data_value(const v3_register_access_t& a) {
    const std::size_t n = data_value_bytes(a);
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= uint64_t(a.transaction->data()[i]) << (8 * i);
    return v;
}

void access_data_set_all_ones(v3_register_access_t& a) { fill_read_data(*a.transaction, 0xFF); }

void access_data_set_all_zeros(v3_register_access_t& a) { fill_read_data(*a.transaction, 0); }

void event_field_set_all_ones(v3_register_access_t& a) { access_data_set_all_ones(a); }

void event_field_set_all_zeros(v3_register_access_t& a) { access_data_set_all_zeros(a); }

const char* memattr_name(uint64_t code) { return enumerations::memattr.name_of(code); }

std::ostream& print_shareability(std::ostream& os, uint64_t code) { return os << enumerations::v3sh.name_of(code); }

std::ostream& print_atostype_name(std::ostream& os, uint64_t code) {
    return os << enumerations::atostype.name_of(code);
}

std::ostream& print_cerror_name(std::ostream& os, uint64_t code) { return os << enumerations::cerror.name_of(code); }

std::ostream& print_tablequeue_name(std::ostream& os, uint64_t code) {
    return os << enumerations::tablequeue.name_of(code);
}

std::ostream& print_cacheability(std::ostream& os, uint64_t code) { return print_tablequeue_name(os, code); }

std::ostream& print_stallmodel_name(std::ostream& os, uint64_t code) {
    return os << enumerations::stallmodel.name_of(code);
}

std::ostream& print_strtabfmt_name(std::ostream& os, uint64_t code) {
    return os << enumerations::strtabfmt.name_of(code);
}

const char* atosfault_name(uint64_t code) { return enumerations::atosfault.name_of(code); }

std::ostream& print_raw_u64(std::ostream& os, uint64_t value) { return print_hex_with_width(os, value, 16); }

std::ostream& print_raw_u32(std::ostream& os, uint32_t value) { return print_hex_with_width(os, value, 8); }

pv::Tx_Result finish_register_read(register_trace_sink_if& sink, v3_register_access_t& a,
                                   const register_member_t& m, uint64_t value, bool trace) {
    pv::TransactionBase& t = *a.transaction;
    if (results::refused(a.results)) {
        // The data the refusal reads as, before its line; an SMMUv3 dispatcher zeroes it after.
        if (a.results & results::read_as_one)
            event_field_set_all_ones(a);
        else
            event_field_set_all_zeros(a);
        if (trace)
            trace_register_read_access(sink, a, m.slot, value);
        return (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    }
    const uint64_t all = m.width == 64 ? ~uint64_t(0) : 0xFFFFFFFFu;
    uint64_t word = value & all;
    // Ignored bits read as the record's value for them.
    word = ((a.override_value & a.override_mask) | (word & ~a.override_mask)) & all;
    const unsigned lane = unsigned(t.getAddress() & (m.width / 8 - 1)) * 8;
    const uint64_t mask = access_lane_mask(a, m.v2);
    if (m.v2) {
        // A size the store serves first zeroes the access's bytes: the second beat of a pair
        // read as one 4-byte value must not hand back what the master's buffer held.
        const pv::TransactionRecord* r = t.record();
        const std::size_t room = buffer_bytes(t);
        if (room && r && r->sizeCode >= 0 && r->sizeCode <= 3)
            std::memset(t.data(), 0, room);
        store_read_data_value(a, word >> lane);
    } else
        event_field_store_value(a, (word >> lane) & mask);
    if (trace)
        trace_register_read_value(sink, a, m.slot, value);
    call_completion(a, value);
    return (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

namespace {
template <class Word>
pv::Tx_Result read_on(register_trace_sink_if& sink, v3_register_access_t& a, const register_member_t& m,
                      Word& location, bool trace) {
    // The callback comes after the line, below, with the word itself.
    const auto callback = a.on_access;
    a.on_access = nullptr;
    finish_register_read(sink, a, m, location, trace);
    a.on_access = callback;
    if (callback && !results::refused(a.results)) {
        if (m.slot.alias) {
            uint64_t slot = uint64_t(reinterpret_cast<std::uintptr_t>(&location));
            call_completion_on(a, slot);
        } else if constexpr (std::is_same<Word, uint64_t>::value) {
            call_completion_on(a, location);  // the word itself: its address is the register's
        } else {
            uint64_t word = location;
            call_completion_on(a, word);
            location = Word(word);
        }
    }
    // The status is the record's as the callback leaves it: a callback may fault the access.
    return (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}
}  // namespace

pv::Tx_Result finish_register_read_on(register_trace_sink_if& sink, v3_register_access_t& a,
                                      const register_member_t& m, uint64_t& location, bool trace) {
    return read_on(sink, a, m, location, trace);
}

pv::Tx_Result finish_register_read_on(register_trace_sink_if& sink, v3_register_access_t& a,
                                      const register_member_t& m, uint32_t& location, bool trace) {
    return read_on(sink, a, m, location, trace);
}

void report_register_write(register_trace_sink_if& sink, const v3_register_access_t& a, const register_member_t& m,
                           uint64_t old, uint64_t d, uint64_t w, uint64_t after, bool trace) {
    const bool reports = trace && !a.skip_write_checks;
    if (reports && ((after ^ d) & w) && sink.active(register_trace_t::warning)) {
        // The register's values in its width; the written data and its lanes in 64 bits whatever the
        // register.
        const int digits = int(m.width / 4);
        const int lanes = 16;
        const uint64_t listed = m.v2 ? m.listing : ~uint64_t(0);
        std::ostringstream os;
        os << "Prior value: ";
        print_hex_with_width(os, old, digits) << ":-\n    ";
        m.slot.print_shown(os, old & listed) << "\nattempt to write ";
        print_hex_with_width(os, d, lanes) << " with mask ";
        print_hex_with_width(os, w, lanes) << "\nand got ";
        print_hex_with_width(os, after, digits) << " difference is (written value -> current value):-\n    ";
        // The fields compare the value asked for with the value stored, whatever the store drops;
        // a register with one field over its whole width compares within the listing.
        const field_row_t* fields = m.diff ? m.diff : m.slot.row ? m.slot.row->fields : nullptr;
        const uint16_t count = m.diff ? m.diff_count : m.slot.row ? m.slot.row->field_count : 0;
        const bool whole = count == 1 && fields[0].lsb == 0 && fields[0].width >= m.width;
        const uint64_t expected = old ^ (w & (d ^ old));
        difference_entries(os, m, whole ? expected & listed : expected, after, digits);
        os << "\ncurrent value:-\n    ";
        m.slot.print(os, after) << "\n";
        sink.fire(register_trace_t::warning, os.str());
    }
    if (trace)
        trace_register_value(sink, a, m.slot, after);
}

pv::Tx_Result finish_register_write(register_trace_sink_if& sink, v3_register_access_t& a,
                                    const register_member_t& m, register_storage_t& s, bool trace) {
    // The status is the record's as the callback leaves it: a callback may fault the access.
    const auto status = [&a] {
        return (a.results & results::is_faulting) ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    };
    if (results::refused(a.results)) {
        if (trace)
            trace_register_write_access(sink, a, m.slot, s.get());
        return status();
    }
    pv::TransactionBase& t = *a.transaction;
    const unsigned width = s.width();
    const unsigned lane = unsigned(t.getAddress() & (width / 8 - 1)) * 8;
    const uint64_t all = s.all();
    const uint64_t lanes = access_lane_mask(a, m.v2);
    // The SMMUv2 rules keep the lanes and the data in 64 bits: what an 8-byte write puts above a
    // 32-bit register never reads back, and the difference report says so.
    const uint64_t wide = m.v2 ? ~uint64_t(0) : all;
    // The width mask shifted to the access's lanes.
    uint64_t lane_mask = (lanes << lane) & wide;
    uint64_t d = ((m.v2 ? load_write_data_value(a) : event_field_load_value(a)) << lane) & wide;
    a.written = true;
    uint64_t mk = lane_mask & (m.wide_write_mask ? ~uint64_t(0) : all) & ~(a.override_mask | a.silent_mask);
    if (a.write_zero_extends && (width == 64 || m.wide_write_mask)) {
        mk |= 0xFFFFFFFF00000000ull;
        lane_mask |= 0xFFFFFFFF00000000ull;
        d &= 0xFFFFFFFFu;
    }
    if (a.write_one_to_clear) {
        mk &= d;
        lane_mask &= d;
        d = 0;
    }
    if (a.write_one_to_set) {  // with both modes nothing is written
        mk &= d;
        lane_mask &= d;
    }
    a.write_mask = mk;
    const bool reports = trace && !a.skip_write_checks;
    if (reports && ((a.override_value ^ d) & a.override_mask & lane_mask & all) && sink.active(register_trace_t::warning)) {
        std::ostringstream os;
        os << "Some bits of the value written are ignored:-\n    write value : ";
        print_masked_hex_u64(os, MaskedHex64{d, mk});
        os << "\n";
        if (a.preserved_reason)
            os << "because:-\n    " << a.preserved_reason;
        os << "\n";
        sink.fire(register_trace_t::warning, os.str());
    }
    const uint64_t old = s.get();
    s.write((d & mk) | (old & ~mk));
    if (m.v2 && !m.listing_kept) {
        // The register's valid bits are its listing mask.
        register_member_t listed = m;
        listed.listing = m.listing & s.valid();
        report_register_write(sink, a, listed, old, d, lane_mask, s.get(), trace);
    } else {
        report_register_write(sink, a, m, old, d, lane_mask, s.get(), trace);
    }
    if (m.v2 && m.slot.alias) {
        // An alias hands on its slot, the word that holds where the register it shows lives.
        uint64_t slot = uint64_t(reinterpret_cast<std::uintptr_t>(&s.word()));
        call_completion_on(a, slot);
    } else if (m.v2) {
        call_completion_on(a, s.word());
    } else {
        call_completion(a, s.get());
    }
    return status();
}

namespace {

register_slot_t window_slot(const window_register_if& r) {
    register_slot_t slot;
    slot.context = &r;
    slot.context_printer = [](const void* c, std::ostream& os, uint64_t v) -> std::ostream& {
        return static_cast<const window_register_if*>(c)->print(os, v);
    };
    return slot;
}

// A sink that hears nothing, for an access nobody listens to.
struct deaf_sink_t final : register_trace_sink_if {
    bool active(register_trace_t) const override { return false; }
    void fire(register_trace_t, const std::string&) override {}
};

} // namespace

// A refused access is traced with the register's text as a debugger reads it (a read's data
// filled first, as any register's refused read).
void trace_ras_window_disallowed_read(v3_register_access_t& a, window_register_if& r) {
    if (a.results & results::read_as_one)
        event_field_set_all_ones(a);
    else
        event_field_set_all_zeros(a);
    trace_refused_access(sink_of(a), a, window_slot(r), r.read(true));
}

void trace_ras_window_disallowed_write(v3_register_access_t& a, window_register_if& r) {
    trace_refused_access(sink_of(a), a, window_slot(r), r.read(true));
}

register_trace_sink_if& sink_of(const v3_register_access_t& a) {
    static deaf_sink_t deaf;
    return a.sink ? *a.sink : deaf;
}

std::ostream& print_ras_register_value_u32(window_register_if& r, std::ostream& os) {
    return r.print(os, uint32_t(r.read(true)));
}

std::ostream& print_ras_register_value_u64(window_register_if& r, std::ostream& os) {
    return r.print(os, r.read(true));
}

void read_ras_window(v3_register_access_t& a, window_register_if& r) {
    if (results::refused(a.results)) {
        trace_ras_window_disallowed_read(a, r);
        return;
    }
    register_trace_sink_if& sink = sink_of(a);
    const register_slot_t slot = window_slot(r);
    register_member_t m;
    m.slot = slot;
    m.width = uint8_t(r.bytes() * 8);
    // The callback comes after the line, below.
    const auto callback = a.on_access;
    a.on_access = nullptr;
    const uint64_t value = r.read(a.debug_origin);
    finish_register_read(sink, a, m, value, false);
    a.on_access = callback;
    // The line shows the register as a debugger sees it after the read.
    trace_register_value(sink, a, slot, r.read(true));
    call_completion(a, value);
}

void write_ras_window(v3_register_access_t& a, window_register_if& r) {
    if (results::refused(a.results)) {
        trace_ras_window_disallowed_write(a, r);
        return;
    }
    register_trace_sink_if& sink = sink_of(a);
    const register_slot_t slot = window_slot(r);
    // The masks and the merge of a register row's write, on a copy of the register.
    const unsigned width = r.bytes() * 8;
    register_storage_t copy{uint8_t(width)};
    const uint64_t old = r.read(a.debug_origin);
    copy.set_silently(old);
    register_member_t m;
    m.slot = slot;
    m.width = uint8_t(width);
    // The callback comes after the line, below.
    const auto callback = a.on_access;
    a.on_access = nullptr;
    finish_register_write(sink, a, m, copy, false);
    a.on_access = callback;
    const uint64_t next = copy.get(), mask = a.write_mask;
    // The smallest writes that cover the written bits.
    if (mask == copy.all()) {
        r.write(0, r.bytes(), next, a.debug_origin);
    } else if (width == 64 && mask == 0xFFFFFFFFu) {
        r.write(0, 4, next, a.debug_origin);
    } else if (width == 64 && mask == 0xFFFFFFFF00000000ull) {
        r.write(4, 4, next >> 32, a.debug_origin);
    } else {
        for (unsigned b = 0; b < r.bytes(); ++b)
            if ((mask >> (8 * b)) & 0xFF)
                r.write(b, 1, next >> (8 * b), a.debug_origin);
    }
    const uint64_t cur = r.read(a.debug_origin);
    const pv::TransactionBase& t = *a.transaction;
    const unsigned lane = unsigned(t.getAddress() & (r.bytes() - 1)) * 8;
    const uint64_t unshifted = access_lane_mask(a, false);
    const uint64_t lanes = (unshifted << lane) & copy.all();
    const uint64_t data = (written_bytes(t, unshifted) << lane) & copy.all();
    if (!a.skip_write_checks && ((cur ^ data) & lanes) && sink.active(register_trace_t::warning)) {
        const int digits = int(width / 4);
        std::ostringstream os;
        os << "Prior value: ";
        print_hex_with_width(os, old, digits) << ":-\n    ";
        print_hex_with_width(os, old, digits) << "\nattempt to write ";
        print_hex64_smmu(os, data) << " with mask ";
        print_hex64_smmu(os, lanes) << "\nand got ";
        print_hex_with_width(os, cur, digits) << " difference is (written value -> current value):-\n    ";
        print_hex_with_width(os, old ^ ((data ^ old) & lanes), digits) << " -> ";
        print_hex_with_width(os, cur, digits) << "\ncurrent value:-\n    ";
        r.print(os, cur) << "\n";
        sink.fire(register_trace_t::warning, os.str());
    }
    trace_register_value(sink, a, slot, r.read(true));
    call_completion(a, cur);
}

} // namespace smmuv3
