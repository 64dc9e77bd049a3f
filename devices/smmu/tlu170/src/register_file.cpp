/*
 * Holds the product's own TCU and TBU registers and serves the reads and writes that reach them.
 * impdef_access routes a request by address window to product_access, which unpacks the
 * transaction into a product_access_t, lets access() find the register and apply its rules, then
 * traces and packs the answer; quick_unclaimed_read is a shorter way for plain reads. The two
 * storage helpers, word() and wide(), hold the size, security and write-mask rules. The SCR words
 * decide what Non-secure accesses may reach, and reset() must give the file its owner before the
 * port count is right. The rest prints register values and describes the registers to a debugger.
 */
#include "tlu170/register_file.h"

#include <cstring>
#include <sstream>

#include "vqm/printers.h"
#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv3/print_flags.h"

namespace TLU170 {

namespace results = smmuv3::results;

namespace {

// Bits of the TCU and TBU SCR words. A set bit opens a group of registers to Non-secure accesses;
// the masked word is handed to word() or wide() as the permission, where 0 means Secure only.
constexpr uint32_t kNsUarch = 1u << 0, kNsRas = 1u << 1;
constexpr uint32_t kSecureOnly = 0;  // a permission no Non-secure access passes
// Limits the access lines only; the warning about bits that did not take is sent at full length.
constexpr std::size_t kTraceTextMax = 399;
constexpr const char* kSmmuenNote = "\nIgnored as: An SMMUEN is high\n";

// PIDR4..PIDR7, PIDR0..PIDR3, CIDR0..CIDR3 of a TBU from 0xFD0 (rows kPIDR4_TBU on, in that
// order); the two revision words are filled in at the access.
constexpr uint32_t kTbuIdentification[12] = {0x06, 0, 0, 0, 0xA8, 0xC5, 0, 0, 0x0D, 0xF0, 0x05, 0xB1};
// The row is worked out from the address as kPIDR4_TBU + (x - 0xFD0) / 4, so the rows must stay
// adjacent and in the order of the table above.
static_assert(smmuv3::tlu170::kCIDR3_TBU - smmuv3::tlu170::kPIDR4_TBU == 11, "one row per identification word");

bool is_identification_row(int row) {
    return row >= smmuv3::tlu170::kPIDR4_TBU && row <= smmuv3::tlu170::kCIDR3_TBU;
}

bool is_identification(uint32_t x) { return x >= 0xFD0 && x <= 0xFFC; }
bool is_errgen(uint32_t x) { return x == 0x8EC0 || x == 0x8EC4; }

} // namespace

// Puts the index where the register's name wants it. Node and identification registers get it at
// the end (TCU_NODE_CTRL5), other TBU registers after the third letter (TBU_CTRL with index 2
// becomes TBU2_CTRL). TCU registers with a single copy keep their bare name.
std::string register_name(int row, unsigned index) {
    namespace rows = smmuv3::tlu170;
    std::string name = smmuv3::tlu170::table().rows[row].name;
    if (row == rows::kTCU_NODE_CTRL || row == rows::kTCU_NODE_STATUS || is_identification_row(row))
        name += std::to_string(index);
    else if (row >= rows::kTBU_CTRL)
        name.insert(3, std::to_string(index));
    return name;
}

std::ostream& print_register_value(std::ostream& os, int row, unsigned index, uint64_t value, uint64_t print_flags) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    // An identification word prints as its name, the TBU number and the value.
    if (is_identification_row(row))
        return smmuv3::print_hex_with_width(os << register_name(row, index) << ":", uint32_t(value), 8);
    // The table printer starts its text with the bare name. Printing to a buffer first allows that
    // name to be cut off by its length and the numbered one put in its place.
    std::ostringstream text;
    smmuv3::print_register(text, r, value, print_flags);
    return os << register_name(row, index) << text.str().substr(std::strlen(r.name));
}

std::ostream& print_register_changes(std::ostream& os, int row, uint64_t requested, uint64_t current) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    bool first = true;
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const smmuv3::field_row_t& f = r.fields[i];
        // Alias fields are left out, so a changed bit is not told a second time under another
        // name. If nothing differs, the output is empty.
        if (f.alias || f.of(requested) == f.of(current)) continue;
        if (!first) os << " ";
        first = false;
        smmuv3::print_field_label(os, f) << "[";
        smmuv3::print_field_value(os, f, f.of(requested)) << " -> ";
        smmuv3::print_field_value(os, f, f.of(current)) << "]";
    }
    return os;
}

namespace rows = smmuv3::tlu170;

std::ostream& print_TCU_CTRL(std::ostream& os, uint32_t value, uint64_t print_flags) {
    return print_register_value(os, rows::kTCU_CTRL, 0, value, print_flags);
}
std::ostream& print_TCU_CTRL_changes(std::ostream& os, uint32_t requested, uint32_t current) {
    return print_register_changes(os, rows::kTCU_CTRL, requested, current);
}
std::ostream& print_TCU_CFG(std::ostream& os, uint32_t value) {
    return print_register_value(os, rows::kTCU_CFG, 0, value);
}
std::ostream& print_TCU_STATUS(std::ostream& os, uint32_t value) {
    return print_register_value(os, rows::kTCU_STATUS, 0, value);
}
std::ostream& print_TCU_QOS(std::ostream& os, uint32_t value) {
    return print_register_value(os, rows::kTCU_QOS, 0, value);
}
std::ostream& print_TCU_QOS_changes(std::ostream& os, uint32_t requested, uint32_t current) {
    return print_register_changes(os, rows::kTCU_QOS, requested, current);
}
std::ostream& print_TCU_SCR(std::ostream& os, uint32_t value) {
    return print_register_value(os, rows::kTCU_SCR, 0, value);
}
std::ostream& print_TCU_SCR_changes(std::ostream& os, uint32_t requested, uint32_t current) {
    return print_register_changes(os, rows::kTCU_SCR, requested, current);
}
std::ostream& print_TCU_NODE_CTRL(std::ostream& os, uint32_t value) {
    // Printed as node 0 and then cut at the first colon, which drops the "0" from the name. The
    // text must contain that colon, because substr throws when find returns npos.
    std::ostringstream numbered;
    print_register_value(numbered, rows::kTCU_NODE_CTRL, 0, value);
    // The bare word is the register's name alone.
    const std::string text = numbered.str();
    return os << "TCU_NODE_CTRL" << text.substr(text.find(':'));
}
std::ostream& print_TCU_NODE_CTRL_changes(std::ostream& os, uint32_t requested, uint32_t current) {
    return print_register_changes(os, rows::kTCU_NODE_CTRL, requested, current);
}
std::ostream& print_TCU_NODE_CTRLn(std::ostream& os, unsigned node, uint32_t value) {
    return print_register_value(os, rows::kTCU_NODE_CTRL, node, value);
}
std::ostream& print_TCU_NODE_STATUSn(std::ostream& os, unsigned node, uint32_t value) {
    return print_register_value(os, rows::kTCU_NODE_STATUS, node, value);
}

} // namespace TLU170

namespace smmuv3 {

using namespace TLU170;

// With no owner yet the answer is 1. The upper limit keeps each loop and index built on this
// inside the arrays, which have kMaxPorts entries.
unsigned tlu170_register_file_t::ports() const {
    const unsigned n = owner_ ? owner_->port_count() : 1;
    return n > kMaxPorts ? kMaxPorts : n;
}

void tlu170_register_file_t::reset(smmuv3::mmu_backward_if& owner, bool sec_override) {
    // Must come first: ports() and node_status() below ask the owner, and without it would answer
    // for one connected port.
    owner_ = &owner;
    tcu_ctrl_ = 0;
    tcu_qos_ = 0;
    tcu_cfg_ = kTcuCfg;
    // Runs over the whole array, not just the ports in use, so entries past the current count are
    // 0 and not left from an earlier run.
    for (unsigned n = 0; n < kMaxPorts; ++n) {
        node_ctrl_[n] = 0;
        node_status_[n] = n < ports() ? node_status(n) : 0;
    }
    tcu_errgen_ = 0;
    // 0xB sets all the writable bits of TCU_SCR, so sec_override opens the registers to Non-secure
    // accesses from reset on.
    tcu_scr_ = sec_override ? 0xB : 0;
    for (unsigned n = 0; n < ports(); ++n) reset_tbu(n, sec_override);
    // Told last, when the SCR words already hold their reset values, so that an owner reading them
    // back sees the new state.
    owner.secure_control_changed();
}

void tlu170_register_file_t::reset_tbu(unsigned n, bool sec_override) {
    if (n >= kMaxPorts) return;
    tbu_ctrl_[n] = 0;
    // Replaces only the two permission bits and keeps the rest of the word. sec_override sets
    // both.
    tbu_scr_[n] = (tbu_scr_[n] & ~3u) | (sec_override ? 3u : 0u);
    tbu_errgen_[n] = 0;
}


// The debugger's announcement of one register: its identifier carries its width in bytes in
// bits 30:27 and its address. The print-flags word is the calling thread's, read for each field:
// outside the model's operations it is 0 and every field is announced.
bool tlu170_register_file_t::tlu170_debug_description_t::announce(int row, unsigned index, uint32_t address,
                                                           unsigned access) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    // A 32-bit register at 0x8E00 has 4 bytes and gets the identifier 0x20008E00. The address must
    // stay below bit 27, or it would run into the width.
    const uint32_t bytes = r.width / 8;
    return open_register(register_name(row, index), r.description, (bytes << 27) | address, access, bytes);
}

void tlu170_register_file_t::tlu170_debug_description_t::announce_fields(int row) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    const std::vector<smmuv3::enum_name_t> no_values;
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const smmuv3::field_row_t& f = r.fields[i];
        if (!smmuv3::field_printed(f, 0, smmuv3::current_print_flags())) continue;
        // The describer takes the highest and lowest bit: a field with lsb 4 and width 2 is
        // announced as 5 down to 4.
        describe_field(f.name, f.help, f.lsb + f.width - 1u, f.lsb, no_values);
    }
}

// Announces the fields of this exact name and, unlike announce_fields, does not ask the print
// flags. No match announces nothing.
void tlu170_register_file_t::tlu170_debug_description_t::announce_field(int row, const char* name) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    const std::vector<smmuv3::enum_name_t> no_values;
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const smmuv3::field_row_t& f = r.fields[i];
        if (std::strcmp(f.name, name) == 0) describe_field(f.name, f.help, f.lsb + f.width - 1u, f.lsb, no_values);
    }
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_TCU_CTRL_fields() {
    announce_fields(smmuv3::tlu170::kTCU_CTRL);
}

// The fields are announced only if the visitor accepted the register itself. The access code is 0
// for a read-only row and 1 otherwise.
void tlu170_register_file_t::tlu170_debug_description_t::describe_TCU_control_registers() {
    namespace rows = smmuv3::tlu170;
    const smmuv3::register_table_t& t = rows::table();
    if (announce(rows::kTCU_CTRL, 0, t.rows[rows::kTCU_CTRL].key, t.rows[rows::kTCU_CTRL].read_only ? 0 : 1))
        describe_TCU_CTRL_fields();
    for (int row : {rows::kTCU_QOS, rows::kTCU_CFG, rows::kTCU_STATUS, rows::kTCU_SCR})
        if (announce(row, 0, t.rows[row].key, t.rows[row].read_only ? 0 : 1)) announce_fields(row);
    // Node registers exist once for each port, 4 bytes apart: for node 3 they are at 0x900C and
    // 0x940C, the same places tcu_access decodes.
    for (unsigned n = 0; n < file_.ports(); ++n) {
        for (int row : {rows::kTCU_NODE_CTRL, rows::kTCU_NODE_STATUS})
            if (announce(row, n, (row == rows::kTCU_NODE_CTRL ? 0x9000 : 0x9400) + 4 * n,
                         t.rows[row].read_only ? 0 : 1))
                announce_fields(row);
    }
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_ERRFR_FI() {
    announce_field(smmuv3::tlu170::kTCU_ERRFR, "FI");
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_ERRFR_ED() {
    announce_field(smmuv3::tlu170::kTCU_ERRFR, "ED");
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_TCU_frame() {
    namespace rows = smmuv3::tlu170;
    const smmuv3::register_table_t& t = rows::table();
    describe_TCU_control_registers();
    // For ERRFR only the FI and ED fields are announced, by name, instead of the row's whole list.
    // The TBU copy is treated in the same way.
    if (announce(rows::kTCU_ERRFR, 0, t.rows[rows::kTCU_ERRFR].key, t.rows[rows::kTCU_ERRFR].read_only ? 0 : 1)) {
        describe_ERRFR_FI();
        describe_ERRFR_ED();
    }
    for (int row : {rows::kTCU_ERRCTLR, rows::kTCU_ERRSTATUS, rows::kTCU_ERRGEN})
        if (announce(row, 0, t.rows[row].key, t.rows[row].read_only ? 0 : 1)) announce_fields(row);
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_TBU_register(int row, unsigned access, unsigned n,
                                                                        unsigned stride) {
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[row];
    // Copy n lies n strides above the row's key. With access 2 the register is announced without
    // its fields.
    if (!announce(row, n, r.key + n * stride, access) || access == 2) return;
    if (row == smmuv3::tlu170::kTBU_ERRFR) {
        describe_ERRFR_FI();
        describe_ERRFR_ED();
        return;
    }
    announce_fields(row);
}

// Makes one describer for each TBU register, all with the same parameters and forwarding to
// describe_TBU_register. The string parameter is unused, so the text that describe_TBU_frame
// passes has no effect on the names.
#define TLU170_TBU_DESCRIBER(name)                                                                                 \
    void tlu170_register_file_t::tlu170_debug_description_t::describe_##name(unsigned access, unsigned n, unsigned stride, \
                                                                      const std::string&) {                        \
        describe_TBU_register(smmuv3::tlu170::k##name, access, n, stride);                                         \
    }
TLU170_TBU_DESCRIBER(TBU_CTRL)
TLU170_TBU_DESCRIBER(TBU_SCR)
TLU170_TBU_DESCRIBER(TBU_ERRFR)
TLU170_TBU_DESCRIBER(TBU_ERRCTLR)
TLU170_TBU_DESCRIBER(TBU_ERRSTATUS)
TLU170_TBU_DESCRIBER(TBU_ERRGEN)
#undef TLU170_TBU_DESCRIBER

void tlu170_register_file_t::tlu170_debug_description_t::describe_TBU_frame(unsigned n) {
    const std::string tbu = "TBU";
    describe_TBU_CTRL(1, n, kTbuFrameSize, tbu);
    describe_TBU_SCR(1, n, kTbuFrameSize, tbu);
    describe_TBU_ERRFR(0, n, kTbuFrameSize, tbu);
    describe_TBU_ERRCTLR(1, n, kTbuFrameSize, tbu);
    describe_TBU_ERRSTATUS(1, n, kTbuFrameSize, tbu);
    describe_TBU_ERRGEN(1, n, kTbuFrameSize, tbu);
}

// The description object works on a reference to this file and lives only for this call. close()
// comes after the last group has been announced.
void tlu170_register_file_t::describe_registers(SMMU::debug_register_visitor_if& v) const {
    tlu170_debug_description_t d(v, *this);
    d.describe_all();
    d.close();
}

void tlu170_register_file_t::tlu170_debug_description_t::describe_all() {
    open_register_group("TCU Registers", "Translation Control Unit Registers", 0);
    describe_TCU_frame();
    for (unsigned n = 0; n < file_.ports(); ++n) {
        open_register_group("TBU" + std::to_string(n) + " Registers", "Translation Bus Unit Registers", 0);
        describe_TBU_frame(n);
    }
}

// The plain load first, as the register file does on its own accesses.
bool tlu170_register_file_t::active(smmuv3::register_trace_t t) const {
    // sink_ is used without a null check here and in listened() and trace(), so callers must test
    // it first, as product_access does. Only warnings go on to ask the sink's own active().
    if (!sink_->heard(t)) return false;
    return t == smmuv3::register_trace_t::warning ? sink_->active(t) : true;
}

// Most accesses have no listener: two plain loads decide it before any text is built.
inline bool tlu170_register_file_t::listened(const product_access_t& p, const smmuv3::v3_register_access_t& a) const {
    using smmuv3::register_trace_t;
    // May say yes for a write whose bits all took; trace() makes the exact check. It must not say
    // no where trace() would have fired, because the caller then skips trace() altogether.
    if (p.wrote && sink_->heard(register_trace_t::warning)) return true;
    const bool refused = smmuv3::results::refused(a.results);
    return sink_->heard(refused ? (p.is_read ? register_trace_t::disallowed_read_string
                                             : register_trace_t::disallowed_write_string)
                                : (p.is_read ? register_trace_t::read_string : register_trace_t::write_string));
}

void tlu170_register_file_t::trace(const product_access_t& p, const smmuv3::v3_register_access_t& a) {
    namespace results = smmuv3::results;
    using smmuv3::register_trace_t;
    const smmuv3::register_row_t& r = smmuv3::tlu170::table().rows[p.row];
    const uint64_t flags = owner_ ? owner_->print_flags() : 0;
    // Bits written that did not take (outside the register's writable bits).
    if (p.wrote && ((p.value ^ p.written) & p.lanes) && !a.skip_write_checks && active(register_trace_t::warning)) {
        const int digits = int(r.width / 4);
        std::ostringstream os;
        os << "Prior value: ";
        smmuv3::print_hex_with_width(os, p.before, digits) << ":-\n    ";
        // The prior value under the register's bare name, the current one under its numbered name.
        smmuv3::print_register(os, r, p.before, flags) << "\nattempt to write ";
        print_hex64(os, Hex64{p.written}) << " with mask ";
        print_hex64(os, Hex64{p.lanes}) << "\nand got ";
        smmuv3::print_hex_with_width(os, p.value, digits) << " difference is (written value -> current value):-\n    ";
        // The expression takes the written bits inside the lanes and the prior bits outside them.
        // It is the value the register would hold if each written bit had stuck, so untouched
        // lanes show no difference.
        print_register_changes(os, p.row, p.before ^ ((p.before ^ p.written) & p.lanes), p.value);
        os << "\ncurrent value:-\n    ";
        print_register_value(os, p.row, p.index, p.value, flags) << "\n";
        sink_->fire(register_trace_t::warning, os.str());
    }
    // Judged by the access record's results, into which product_access has already merged the ones
    // found here. A refusal noted earlier by the caller thus counts too.
    const bool refused = results::refused(a.results);
    const register_trace_t kind = refused ? (p.is_read ? register_trace_t::disallowed_read_string
                                                       : register_trace_t::disallowed_write_string)
                                          : (p.is_read ? register_trace_t::read_string : register_trace_t::write_string);
    if (!active(kind)) return;
    std::ostringstream os;
    pv::printTransactionSummary(os, *a.transaction);
    os << "->";
    print_register_value(os, p.row, p.index, p.value, flags);
    os << "->";
    smmuv3::print_access_results(os, a.results);
    if (refused) {
        smmuv3::print_violations(os, a.results);
        os << a.notes;
    }
    std::string text = os.str();
    if (text.size() > kTraceTextMax) text.resize(kTraceTextMax);  // as the register file cuts its lines
    sink_->fire(kind, text);
}

// Uses the numbering of the RAS groups: node 0 is the TCU and node k the TBU k - 1. Node 0 has
// returned before the subtraction, so it cannot wrap, and a node past the last TBU is not
// permitted.
bool tlu170_register_file_t::non_secure_ras_permitted(unsigned node) const {
    if (node == 0) return (tcu_scr_ & kNsRas) != 0;
    return node - 1 < kMaxPorts && (tbu_scr_[node - 1] & kNsRas) != 0;
}

uint32_t tlu170_register_file_t::node_status(unsigned n) {
    // Bit 1: the node is a root complex's ATS connection; bit 0: it is connected (out of reset).
    const bool in_reset = owner_ && owner_->is_tbu_in_reset(n);
    const bool rc = owner_ && owner_->is_pcie_rc_port(n);
    return (rc ? 2u : 0u) | (in_reset ? 0u : 1u);
}

// Common path of the 32-bit registers. The checks collect refusals in a.results; then a read
// returns the word, or 0 if refused, and a write stores the bits in mask. A mask of 0 makes the
// register read-only. Nothing is stored on a refusal, and a.wrote stays as it was, which callers
// and the trace use to know that a write really happened.
void tlu170_register_file_t::word(product_access_t& a, uint32_t& storage, uint32_t mask, uint32_t permission, bool size_check,
                           bool smmuen_guard) {
    if (size_check && (a.beat_bytes != 4 || a.beats != 1)) a.results |= results::kBadSize;
    if (!permission && a.non_secure) a.results |= results::kNonSecure;
    // Set before the checks can end the access, so that the trace of a refused access shows the
    // word as it stands.
    a.value = storage;
    if (a.is_read) {
        a.data = results::refused(a.results) ? 0 : storage;
        return;
    }
    if (mask == 0) {
        a.results |= results::kReadOnly;
    } else if (smmuen_guard && owner_ && owner_->is_any_smmuen_high()) {
        // Told also beside a size or security refusal.
        a.results |= results::kReadOnly;
        a.note = kSmmuenNote;
    }
    if (results::refused(a.results)) return;
    // An 8-byte beat or a pair of beats (a TBU register has no size check) writes all 64 lanes:
    // a high word that cannot be stored is written bits that did not take.
    const bool whole = a.beat_bytes == 8 || a.beats == 2;
    a.wrote = true;
    a.before = storage;
    // For a narrow write only the low 32 bits count. For a whole one all 64 are kept, so a nonzero
    // high half shows up against the 32-bit stored value and leads to the warning in trace().
    a.written = whole ? a.data : uint32_t(a.data);
    a.lanes = whole ? ~uint64_t(0) : 0xFFFFFFFFu;
    // Bits outside the mask keep their old value. With TCU_NODE_CTRL's mask 0x13, writing 0xFF
    // over 0 stores 0x13.
    storage = (storage & ~mask) | (uint32_t(a.data) & mask);
    a.value = storage;
}

// The 64-bit counterpart of word() for the ERRGEN registers, which can be reached whole or one
// half at a time. It has no size check and no SMMUEN guard.
void tlu170_register_file_t::wide(product_access_t& a, uint64_t& storage, uint64_t mask, uint32_t permission) {
    if (!permission && a.non_secure) a.results |= results::kNonSecure;
    // The low address bits choose the half: at 0x8EC0 the shift is 0, at 0x8EC4 it is 32.
    const unsigned shift = 8 * (a.offset & 7);
    const bool whole = a.beat_bytes == 8 || a.beats == 2;
    a.value = storage;
    if (a.is_read) {
        const uint64_t v = storage >> shift;
        a.data = results::refused(a.results) ? 0 : whole ? v : uint32_t(v);
        return;
    }
    if (results::refused(a.results)) return;
    const uint64_t written = whole ? a.data : (a.data & 0xFFFFFFFFu) << shift;
    const uint64_t lanes = whole ? ~uint64_t(0) : uint64_t(0xFFFFFFFFu) << shift;
    // Limits the write to the register's writable bits within the half addressed. With mask 0xF, a
    // 4-byte write at 0x8EC4 leaves m at 0 and changes nothing.
    const uint64_t m = mask & lanes;
    a.wrote = true;
    a.before = storage;
    a.written = written;
    a.lanes = lanes;
    storage = (storage & ~m) | (written & m);
    a.value = storage;
}

// A read takes the same way: the checks come first, then the stored word or the write.
void tlu170_register_file_t::write_TCU_CTRL(product_access_t& a, uint32_t& storage) {
    // All 32 bits can be written. A Non-secure access needs bit 0 of TCU_SCR, and writes are
    // refused while an SMMUEN is high.
    word(a, storage, 0xFFFFFFFFu, tcu_scr_ & kNsUarch, true, true);
}

void tlu170_register_file_t::write_TCU_QOS(product_access_t& a, uint32_t& storage) {
    // As for TCU_CTRL, but the top four bits are not stored.
    word(a, storage, 0x0FFFFFFFu, tcu_scr_ & kNsUarch, true, true);
}

void tlu170_register_file_t::write_TCU_SCR(product_access_t& a, uint32_t& storage) {
    // Bits 0, 1 and 3 can be written, and only by a Secure access, so Non-secure software cannot
    // grant itself the permissions kept here. Writes stay possible while an SMMUEN is high.
    word(a, storage, 0xB, kSecureOnly, true, false);
}

void tlu170_register_file_t::write_TCU_NODE_CTRLn(product_access_t& a, unsigned node) {
    // node indexes the array directly; tcu_access has already held it below ports().
    word(a, node_ctrl_[node], 0x13, tcu_scr_ & kNsUarch, true, true);
}

// Returns false when no TCU register lies at the offset, with the access left untouched. Each case
// sets a.row before the checks, so that a refused access can still be traced under its register's
// name.
bool tlu170_register_file_t::tcu_access(product_access_t& a) {
    const uint32_t o = a.offset & ~3u;
    const uint32_t uarch = tcu_scr_ & kNsUarch;
    namespace rows = smmuv3::tlu170;
    switch (o) {
    case 0x8E00: a.row = rows::kTCU_CTRL; write_TCU_CTRL(a, tcu_ctrl_); return true;
    case 0x8E04: a.row = rows::kTCU_QOS; write_TCU_QOS(a, tcu_qos_); return true;
    case 0x8E08: a.row = rows::kTCU_CFG; word(a, tcu_cfg_, 0, uarch, true, false); return true;
    case 0x8E10: a.row = rows::kTCU_STATUS; word(a, tcu_status_, 0, uarch, true, false); return true;
    case 0x8E18:
        a.row = rows::kTCU_SCR;
        write_TCU_SCR(a, tcu_scr_);
        // Only a write that was really carried out is told to the owner; reads and refused writes
        // leave the permissions as they were.
        if (a.wrote && owner_) owner_->secure_control_changed();
        return true;
    case 0x8EC0:
    case 0x8EC4: a.row = rows::kTCU_ERRGEN; wide(a, tcu_errgen_, 0xF, tcu_scr_ & kNsRas); return true;
    default: break;
    }
    // The range follows the port count: with 2 ports 0x9000 and 0x9004 are registers, while 0x9008
    // is none and falls through to false.
    if (o >= 0x9000 && o < 0x9000 + 4 * ports()) {
        a.row = rows::kTCU_NODE_CTRL;
        a.index = (o - 0x9000) / 4;
        write_TCU_NODE_CTRLn(a, a.index);
        return true;
    }
    if (o >= 0x9400 && o < 0x9400 + 4 * ports()) {
        const unsigned n = (o - 0x9400) / 4;
        a.row = rows::kTCU_NODE_STATUS;
        a.index = n;
        // Worked out afresh at each access, since a TBU may have entered or left reset since the
        // last one. The stored copy is only there for word() to read.
        node_status_[n] = node_status(n);
        word(a, node_status_[n], 0, uarch, true, false);
        return true;
    }
    return false;
}

bool tlu170_register_file_t::is_tbu_register(uint32_t offset) const {
    // Tested before the subtraction, which would wrap for an offset below the frames.
    if (offset < kTbuFrames) return false;
    const uint32_t n = (offset - kTbuFrames) / kTbuFrameSize, x = offset & (kTbuFrameSize - 1) & ~3u;
    return n < ports() && (is_identification(x) || x == 0x8E00 || x == 0x8E18 || is_errgen(x));
}

bool tlu170_register_file_t::tbu_access(unsigned n, uint32_t x, product_access_t& a) {
    namespace rows = smmuv3::tlu170;
    a.index = n;
    // x is already word-aligned. Index 6 (0xFE8) and index 7 (0xFEC) carry the revision: r2p1
    // answers 0x2A and 0x10. The other words come from the table as they are.
    if (is_identification(x)) {
        // No size or security check; a write is always refused.
        a.row = rows::kPIDR4_TBU + int((x - 0xFD0) / 4);
        uint32_t v = kTbuIdentification[(x - 0xFD0) / 4];
        if (x == 0xFE8) v = (revision_ << 4) | 0xA;
        if (x == 0xFEC) v = patch_ << 4;
        a.value = v;
        if (a.is_read)
            a.data = v;
        else
            a.results |= results::kReadOnly;
        return true;
    }
    switch (x) {
    // Each TBU goes by its own SCR, so Non-secure access can be open for one TBU and closed for
    // another. Unlike the TCU's words, these take an access of another size and do not look at
    // SMMUEN.
    case 0x8E00: a.row = rows::kTBU_CTRL; word(a, tbu_ctrl_[n], 0x1D, tbu_scr_[n] & kNsUarch, false, false); return true;
    case 0x8E18: a.row = rows::kTBU_SCR; word(a, tbu_scr_[n], 0x3, kSecureOnly, false, false); return true;
    case 0x8EC0:
    case 0x8EC4: a.row = rows::kTBU_ERRGEN; wide(a, tbu_errgen_[n], 0x3, tbu_scr_[n] & kNsRas); return true;
    default: return false;
    }
}

// Splits the space at 0x20000: below lies the TCU, above it the TBU frames. False means that no
// product register is there. The offset within the frame is cut to a word address before it is
// decoded.
bool tlu170_register_file_t::access(product_access_t& a) {
    const uint32_t o = a.offset;
    if (o < 0x20000) return tcu_access(a);
    if (!is_tbu_register(o)) return false;
    return tbu_access((o - kTbuFrames) / kTbuFrameSize, o & (kTbuFrameSize - 1) & ~3u, a);
}

register_hooks_if::quick_read_t tlu170_register_file_t::quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx,
                                                                             uint32_t& value) {
    const pv::TransactionAttributes* at = tx.getAttributes();
    // A transaction without attributes is taken as Secure, as in product_access.
    const bool non_secure = at && at->isNonSecure();
    if (!sink_ || !sink_->heard(smmuv3::register_trace_t::read_string)) {
        // The TCU's words first, as word() reads them: the configuration and status words are
        // polled.
        const uint32_t* storage = nullptr;
        switch (key) {
        case 0x8E00: storage = &tcu_ctrl_; break;
        case 0x8E04: storage = &tcu_qos_; break;
        case 0x8E08: storage = &tcu_cfg_; break;
        case 0x8E10: storage = &tcu_status_; break;
        default: break;
        }
        // The Non-secure test is the one word() makes for these four registers. A read that fails
        // it goes on to access(), which records the refusal.
        if (storage && (!non_secure || (tcu_scr_ & kNsUarch))) {
            value = *storage;
            return quick_read_t::served;
        }
    }
    product_access_t p;  // one aligned 4-byte beat
    // The tag is removed only here, so the switch above does not match a tagged key; access()
    // serves it instead.
    p.offset = key & ~smmuv3::kRawOffsetTag;
    p.non_secure = non_secure;
    if (!access(p)) return quick_read_t::passed;
    // A refusal or a listener takes the whole way, which repeats the read.
    if (p.results || (sink_ && sink_->heard(smmuv3::register_trace_t::read_string))) return quick_read_t::left;
    value = uint32_t(p.data);
    return quick_read_t::served;
}

void tlu170_register_file_t::impdef_access(const char* hook, uint32_t key, register_access_request& request) {
    (void)hook;
    // The tag is stripped only to choose the window; the handlers get the key as it came. The
    // windows do not overlap, so the order of the tests does not affect the choice.
    const uint32_t o = key & ~smmuv3::kRawOffsetTag;
    if (o >= 0x8E00 && o <= 0x8EFF)
        access_window_8E00(key, request);
    else if (o >= 0x9000 && o <= 0xBFFF)
        access_window_9000(key, request);
    else if (o >= 0xE00 && o <= 0xEFF)
        access_window_0E00(key, request);
    else if (o >= 0xFD0 && o <= 0xFFC)
        access_window_0FD0(key, request);
    else if (o >= 0x1000 && o <= 0x3FFF)
        access_window_1000(key, request);
    else if (o >= 0x20E00 && o <= 0x20EFF)
        access_window_20E00(key, request);
    else
        access_other(key, request);
}

namespace {
smmuv3::v3_register_access_t& record_of(register_access_request& request) {
    // A request carries its record in one of two pointers. The read one is tried first, and if it
    // is null the write one must be set, as it is used without a check.
    return request.read_access ? *request.read_access : *request.write_access;
}
} // namespace

void tlu170_register_file_t::access_window_8E00(uint32_t key, register_access_request& request) {
    // handled stays false when no product register lies at the key, which tells the caller that
    // the access was not taken here.
    request.handled = product_access("access_window_8E00", key, record_of(request));
}

void tlu170_register_file_t::access_window_9000(uint32_t key, register_access_request& request) {
    request.handled = product_access("access_window_9000", key, record_of(request));
}

void tlu170_register_file_t::access_other(uint32_t key, register_access_request& request) {
    request.handled = product_access("access_other", key, record_of(request));
}

// Carries one transaction through the register file: unpack, access(), merge the results, trace,
// then fill in the read data. False means that nothing was done, either for lack of a transaction
// or because no register is there.
bool tlu170_register_file_t::product_access(const char* hook, uint32_t key, smmuv3::v3_register_access_t& a) {
    (void)hook;
    if (!a.transaction) return false;
    pv::TransactionBase& tx = *a.transaction;
    product_access_t p;
    p.offset = key & ~smmuv3::kRawOffsetTag;
    p.is_read = a.is_read;
    const pv::TransactionAttributes* at = tx.getAttributes();
    p.non_secure = at && at->isNonSecure();
    p.beat_bytes = tx.getBeatBytes();
    p.beats = tx.getBeatCount();
    if (!p.is_read) {
        // A transaction may hold more or fewer than 8 bytes. The copy stops at 8 and missing bytes
        // stay 0, so neither buffer is overrun.
        const std::size_t n = std::size_t(p.beat_bytes) * p.beats;
        uint8_t bytes[8] = {};
        std::memcpy(bytes, tx.data(), n < 8 ? n : 8);
        // Puts the bytes together with the lowest address as the lowest byte, whatever the host's
        // byte order: 78 56 34 12 becomes 0x12345678.
        for (unsigned i = 0; i < 8; ++i) p.data |= uint64_t(bytes[i]) << (8 * i);
    }
    if (!access(p)) return false;
    // Merged before tracing, because listened() and trace() choose between the normal and the
    // refused line by the combined results.
    a.results |= p.results;
    if (p.note) a.notes += p.note;
    if (sink_ && p.row >= 0 && listened(p, a)) trace(p, a);
    if (p.is_read && p.beat_bytes == 4 && p.beats == 1 && (tx.getAddress() & 3) == 0) {
        // The common shape: one aligned word, its bytes in place.
        uint8_t* d = tx.data();
        // Written byte by byte, lowest first, the reverse of how write data is unpacked. A refused
        // read carries 0 in p.data from word() or wide(), so zeros are returned.
        for (unsigned i = 0; i < 4; ++i) d[i] = uint8_t(p.data >> (8 * i));
    } else if (p.is_read) {
        auto& rt = static_cast<pv::ReadTransaction&>(tx);
        // Cleared first, so that beats which the register does not fill read as 0 and not as old
        // buffer contents.
        std::memset(tx.data(), 0, std::size_t(p.beat_bytes) * p.beats);
        if (p.beat_bytes == 8 || p.beats == 2)
            std::memcpy(tx.data(), &p.data, 8);
        else
            rt.setData32(uint32_t(p.data));
    }
    return true;
}

} // namespace smmuv3

namespace TLU170 {

std::unique_ptr<smmuv3::tlu170_register_file_t> createProductRegisterFile(int kind, const std::string& version_text) {
    // Only kind 1 has this register file; any other gives null, which the caller must expect.
    if (kind != 1) return nullptr;
    revision_t r;
    // Text that does not parse still gives a register file, with both numbers all ones, a pair
    // that is not in the list of supported revisions. No message is made here; readProductVersion
    // reports the bad version.
    if (!parseRevisionText(version_text, r)) r = {0xFFFFFFFFu, 0xFFFFFFFFu};
    return std::unique_ptr<smmuv3::tlu170_register_file_t>(new smmuv3::tlu170_register_file_t(r.r, r.p));
}

} // namespace TLU170
