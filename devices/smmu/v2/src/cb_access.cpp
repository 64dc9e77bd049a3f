// The context-bank half of the register space: one page per bank. Every bank register is a row of
// the data with its access columns; the decode finds the word's row by the bank's kind (a shared
// word's rows select by condition), then the direction's cases, conditions, shape and refusal word
// answer before the row's hook and storage. Invalidation writes queue commands on the bank's TLB
// queue, operation writes launch through the bank's address-translation record. Every refusal
// that is not answered on the spot is turned into the bus result here, by the bank half's own rule.
#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "smmu/random.h"
#include "smmuv2/cb_registers.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_file.h"
#include "smmuv2/register_printers.h"
#include "smmuv2/support.h"
#include "smmuv2/tlb.h"
#include "register_members.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
using smmuv3::v2_access_row_t;
using smmuv3::v2_bit;
using smmuv3::v2_direction_t;
using smmuv3::v2_hook_t;
using smmuv3::v2_predicate_t;
using smmuv3::v2_shape_t;
namespace v2rows = smmuv3::v2;
namespace layouts = smmuv3::v2_layouts;
using members::is_non_secure;
using members::name_member;
using members::row_member;
using members::single_word;

namespace {

bool wide(const pv::TransactionBase& t) {
    return t.getBeatBytes() > 4 || (t.getBeatBytes() == 4 && t.getBeatCount() == 2);
}

register_member_t layout_member(const smmuv3::register_row_t* row) {
    register_member_t m;
    m.slot.row = row;
    m.width = row->width;
    m.v2 = true;
    return m;
}
register_member_t layout_member(layouts::row r) { return layout_member(&layouts::table().rows[r]); }

std::ostream& print_ttbcr(std::ostream& os, uint64_t v) { return print_SMMU_CBn_TTBCR(os, uint32_t(v)); }
// Both views of SMMU_CBn_SCTLR, whatever the bank.
std::ostream& print_sctlr(std::ostream& os, uint64_t v) { return print_SMMU_CBn_SCTLR_Stage1(os, uint32_t(v)); }

// "NAME:[ Address63_12:0x...[000] Reserved:0x... ]": the operation registers' listing.
constexpr v2rows::row kAtsRows[4] = {v2rows::kSMMU_CBn_ATS1PR, v2rows::kSMMU_CBn_ATS1PW, v2rows::kSMMU_CBn_ATS1UR,
                                     v2rows::kSMMU_CBn_ATS1UW};
template <unsigned I>
std::ostream& print_ats_operation(std::ostream& os, uint64_t v) {
    os << v2rows::table().rows[kAtsRows[I]].name << ":[ Address63_12:";
    smmuv3::print_plain_hex_with_width(os, v >> 12, 13) << "[000] ";
    if (v & 0xFFF)
        smmuv3::print_plain_hex_with_width(os << "Reserved:", v & 0xFFF, 3) << " ";
    return os << "]";
}

// The rows whose line is this path's own printer, and the rows that hold a bank's cell.
struct bank_printer_t {
    v2rows::row row;
    std::ostream& (*print)(std::ostream&, uint64_t);
};
constexpr bank_printer_t kBankPrinters[] = {
    {v2rows::kSMMU_CBn_SCTLR, print_sctlr},
    {v2rows::kSMMU_CBn_TTBCR, print_ttbcr},          {v2rows::kSMMU_CBn_PAR, print_SMMU_CBn_PAR},
    {v2rows::kSMMU_CBn_IPAFAR, print_SMMU_CBn_IPAFAR},
    {v2rows::kSMMU_CBn_ATS1PR, print_ats_operation<0>}, {v2rows::kSMMU_CBn_ATS1PW, print_ats_operation<1>},
    {v2rows::kSMMU_CBn_ATS1UR, print_ats_operation<2>}, {v2rows::kSMMU_CBn_ATS1UW, print_ats_operation<3>},
    {v2rows::kSMMU_CBn_TLBIIPAS2_BadAddress, members::print_ipa_upper_word<v2rows::kSMMU_CBn_TLBIIPAS2_BadAddress>},
    {v2rows::kSMMU_CBn_TLBIIPAS2L_BadAddress, members::print_ipa_upper_word<v2rows::kSMMU_CBn_TLBIIPAS2L_BadAddress>},
};
using bank_cell_t = smmuv3::register_storage_t context_bank_t::*;
struct bank_binding_t {
    v2rows::row row;
    bank_cell_t cell;
};
constexpr bank_binding_t kBankCells[] = {
    {v2rows::kSMMU_CBn_SCTLR, &context_bank_t::sctlr},           {v2rows::kSMMU_CBn_ACTLR, &context_bank_t::actlr},
    {v2rows::kSMMU_CBn_TTBCR2, &context_bank_t::ttbcr2},         {v2rows::kSMMU_CBn_TTBR0, &context_bank_t::ttbr0},
    {v2rows::kSMMU_CBn_TTBR1, &context_bank_t::ttbr1},           {v2rows::kSMMU_CBn_TTBCR, &context_bank_t::ttbcr},
    {v2rows::kSMMU_CBn_CONTEXTIDR, &context_bank_t::contextidr}, {v2rows::kSMMU_CBn_PRRR_MAIR0, &context_bank_t::prrr_mair0},
    {v2rows::kSMMU_CBn_NMRR_MAIR1, &context_bank_t::nmrr_mair1}, {v2rows::kSMMU_CBn_PAR, &context_bank_t::par},
    {v2rows::kSMMU_CBn_FSR, &context_bank_t::fsr},               {v2rows::kSMMU_CBn_FAR, &context_bank_t::far},
    {v2rows::kSMMU_CBn_FSYNR0, &context_bank_t::fsynr0},         {v2rows::kSMMU_CBn_FSYNR1, &context_bank_t::fsynr1},
    {v2rows::kSMMU_CBn_IPAFAR, &context_bank_t::ipafar},
};

// The bank kinds' conditions of the closed list; the rest are the file's.
constexpr uint32_t kBankFacts = v2_bit(v2_predicate_t::s2_context) | v2_bit(v2_predicate_t::s2_only_bank) |
                                v2_bit(v2_predicate_t::rw64) | v2_bit(v2_predicate_t::hyp_context) |
                                v2_bit(v2_predicate_t::monitor_context);

constexpr uint32_t kReservedRead = 0x40000011u, kReservedWrite = 0x40000012u;
constexpr uint32_t kUnpredictableRead = 0x40000009u, kUnpredictableWrite = 0x4000000Au;
constexpr uint32_t kWrongSize = 0xC4000000u;
constexpr uint32_t kFsrValid = 0xC00007FEu;
constexpr std::size_t kWords = 0x1000 / 4;
constexpr std::size_t kShared = 3;  // rows at most on one word, as the generator allows

// The size checks of a 64-bit register: the register's own where it has one (the invalidations
// by address refuse a size their check does not know as a wrong size on the bus, so target
// software cannot end the run with a byte store), else a beat of 4 or 8 bytes.
void check_64bit_register(std::size_t row, register_access_t& a) {
    if (access_check_t check = cb_access_check_of(row))
        check(a);
    else
        a.check_32_or_64bit_access();
}

uint64_t sign_extend_55(uint64_t v) { return uint64_t(int64_t(v << 8) >> 8); }

bool holds(uint32_t when, uint32_t unless, uint32_t facts) { return (when & facts) == when && !(unless & facts); }

// The page's words, each the rows that may answer in row order, every row's member and cell, and
// the words whose single read is the cell's value and nothing else, built once from the rows.
struct cb_decode_t {
    std::array<std::array<int16_t, kShared>, kWords> word;
    std::array<register_member_t, v2rows::kRows> member;
    std::array<bank_cell_t, v2rows::kRows> cell{};
    struct quick_t {
        bank_cell_t cell;
        bool wide;        // a 64-bit register: an 8-byte read is whole, the second word its upper half
        int16_t row;      // -1: not quick
        bool conditions;  // the row's cases or conditions must be asked (the file's only)
    };
    std::array<quick_t, kWords> quick;

    cb_decode_t() {
        const smmuv3::v2_access_table_t& t = v2rows::access_table();
        const smmuv3::register_table_t& rows = v2rows::table();
        for (auto& w : word)
            w.fill(-1);
        auto place = [&](std::size_t r, uint32_t offset) {
            const std::size_t i = offset / 4;
            for (int16_t& slot : word[i])
                if (slot < 0 || slot == int16_t(r)) {
                    slot = int16_t(r);
                    return;
                }
        };
        auto place_row = [&](std::size_t r, uint32_t offset) {
            place(r, offset);
            if (rows.rows[r].width == 64 && t.rows[r].high < 0)
                place(r, offset + 4);
        };
        for (std::size_t i = 0; i < t.count; ++i)
            if (t.rows[i].space == smmuv3::v2_space_t::cb)
                place_row(i, t.rows[i].offset);
        for (std::size_t i = 0; i < t.also_count; ++i)
            if (t.also[i].row >= 0 && t.rows[t.also[i].row].space == smmuv3::v2_space_t::cb)
                place_row(std::size_t(t.also[i].row), t.also[i].offset);
        // A shared word's rows are tried in row order, as the generator checks them.
        for (auto& w : word)
            std::sort(w.begin(), std::find(w.begin(), w.end(), int16_t(-1)));
        for (const bank_binding_t& b : kBankCells)
            cell[b.row] = b.cell;
        for (std::size_t i = 0; i < t.count; ++i) {
            const v2_access_row_t& r = t.rows[i];
            const smmuv3::register_row_t& row = rows.rows[i];
            if (r.layout)
                member[i] = layout_member(r.layout);
            else if (r.shown >= 0)
                member[i] = row_member(v2rows::row(r.shown), r.quiet_alias ? nullptr : row.name);
            else if (r.slot == smmuv3::v2_slot_t::fields)
                member[i] = row_member(v2rows::row(i));
            else
                member[i] = name_member(row.name, row.width, r.slot == smmuv3::v2_slot_t::literal);
            for (const bank_printer_t& p : kBankPrinters)
                if (std::size_t(p.row) == i) {
                    member[i].slot.row = nullptr;
                    member[i].slot.name = nullptr;
                    member[i].slot.printer = p.print;
                    member[i].width = row.width;
                }
            const v2_access_row_t& own = r.shown >= 0 ? t.rows[r.shown] : r;
            member[i].diff = own.diff;
            member[i].diff_count = own.diff_count;
            if (r.shown >= 0)
                cell[i] = cell[std::size_t(r.shown)];
        }
        for (std::size_t w = 0; w < kWords; ++w) {
            quick[w] = {nullptr, false, -1, false};
            const int16_t first = word[w][0];
            if (first < 0 || word[w][1] >= 0)
                continue;  // no row, or rows chosen by the bank's kind
            const v2_access_row_t& r = t.rows[first];
            const v2_direction_t& d = r.read;
            bool bank_conditions = (d.when | d.unless) & kBankFacts;
            for (uint16_t c = 0; c < d.case_count; ++c)
                bank_conditions |= ((t.cases[d.first_case + c].when | t.cases[d.first_case + c].unless) & kBankFacts) != 0;
            const bool plain_shape =
                d.shape == v2_shape_t::value || d.shape == v2_shape_t::one_beat || d.shape == v2_shape_t::four_or_eight;
            if (!plain_shape || d.refusal || d.hook != v2_hook_t::none || bank_conditions || !cell[first])
                continue;
            quick[w] = {cell[first], rows.rows[first].width == 64, first, d.case_count || d.when || d.unless};
        }
    }

    // The row of a word for this bank: the first whose selection holds.
    const v2_access_row_t* row(uint32_t offset, uint32_t facts) const {
        if (offset >= kWords * 4)
            return nullptr;
        const smmuv3::v2_access_table_t& t = v2rows::access_table();
        for (int16_t c : word[offset / 4]) {
            if (c < 0)
                break;
            if (holds(t.rows[c].select, t.rows[c].select_unless, facts))
                return &t.rows[c];
        }
        return nullptr;
    }
};

const cb_decode_t kDecode;

// The direction's shape for this access: its first case that holds, else reserved when its
// conditions do not hold, else its own.
v2_shape_t shape_of(const v2_direction_t& d, uint32_t facts) {
    const smmuv3::v2_case_t* cases = v2rows::access_table().cases;
    for (uint16_t c = 0; c < d.case_count; ++c) {
        const smmuv3::v2_case_t& k = cases[d.first_case + c];
        if (holds(k.when, k.unless, facts))
            return k.shape;
    }
    return holds(d.when, d.unless, facts) ? d.shape : v2_shape_t::reserved;
}

// The commands of the bank's invalidation registers, built from the written value.
void build_command(v2rows::row row, uint32_t offset, const context_bank_t& b, uint64_t v,
                   tlb_invalidation_command_t& c) {
    const bool rw64 = b.cba2r.get() & 1;
    const bool hyp = b.is_hypervisor_context(), monitor = b.is_monitor_context();
    const bool ns_bank = b.index_below_bank_limit();
    const uint16_t vmid = uint16_t(b.vmid());
    const bool as16 = (b.ttbcr2.get() >> 4) & 1;
    switch (row) {
    case v2rows::kSMMU_CBn_TLBIVA_64: case v2rows::kSMMU_CBn_TLBIVA:
        if (rw64) {
            c.address = sign_extend_55((v << 12) & 0x00FFFFFFFFFFF000ull);
            c.asid = uint16_t(as16 ? v >> 48 : (v >> 48) & 0xFF);
        } else {
            c.address = v & 0xFFFFF000u;
            c.asid = uint16_t(v & 0xFF);
        }
        c.command = hyp ? tlbi_vah : monitor ? stlbi_vam : tlbi_va;
        if (hyp || monitor)
            c.asid = 0;
        c.vmid = hyp || monitor ? 0 : vmid;
        c.ns = !(hyp || monitor) && ns_bank;
        break;
    case v2rows::kSMMU_CBn_TLBIVAAL_64: case v2rows::kSMMU_CBn_TLBIVAA:
        c.address = rw64 ? sign_extend_55((v << 12) & 0x00FFFFFFFFFFF000ull) : v & 0xFFFFF000u;
        c.command = tlbi_vaa;
        c.vmid = vmid;
        c.ns = ns_bank;
        c.last_level = offset == 0x628;
        break;
    case v2rows::kSMMU_CBn_TLBIASID:
        c.command = tlbi_asid;
        c.asid = uint16_t(rw64 && as16 ? v & 0xFFFF : v & 0xFF);
        c.vmid = vmid;
        c.ns = ns_bank;
        break;
    case v2rows::kSMMU_CBn_TLBIALL:
        c.command = hyp ? tlbi_allh : monitor ? stlbi_allm : ns_bank ? tlbi_vmids1 : stlbi_all;
        c.vmid = !hyp && !monitor && ns_bank ? vmid : 0;
        c.ns = !hyp && !monitor && ns_bank;
        break;
    default:  // TLBIIPAS2, TLBIIPAS2L
        c.command = tlbi_ipas2;
        c.address = (v << 12) & 0x0000FFFFFFFFF000ull;
        c.vmid = vmid;
        c.ns = true;
        c.last_level = row == v2rows::kSMMU_CBn_TLBIIPAS2L;
        break;
    }
}

}  // namespace

const register_member_t& cb_register_member(v2rows::row r) { return kDecode.member[r]; }

// A raised refusal of a bank page: zeros for a read; a debugger gets ABORT, a bus access OK but
// for a configuration fault of the access check before version 8.
pv::Tx_Result register_file_t::abandon_bank_access(access_t& a) {
    if (a.is_read)
        fill_read_data_with_zeros(static_cast<const pv::ReadTransaction&>(*a.transaction));
    if (a.debug)
        return pv::Tx_Result::ABORT;
    if (architecture_version_ == 8)
        return pv::Tx_Result::OK;
    if ((a.results & results::is_faulting) && (a.results & results::force_fault)) {
        pv::Tx_Result r = pv::Tx_Result::OK;
        return report_configuration_access_fault(r, *a.transaction, a.is_read, false);
    }
    return pv::Tx_Result::OK;
}

// Address-translation operations exist with stage 1, on version 7 or on 8 without ATOSNS, and
// never on a stage-2 bank.
bool register_file_t::cb_ats_operation_exists(const char* name, uint16_t bank) {
    const bool v7 = architecture_version_ == 7, v8 = architecture_version_ == 8;
    const bool implemented = s1ts_ && (v7 || (v8 && !((SMMU_IDR0 >> 26) & 1)));
    const bool stage2 = bank_registers_->bank(bank).type() == 0;
    if (implemented && !stage2)
        return true;
    if (ats.ats_cb_operation_doesnt_exist.isActive()) {
        std::string text = name;
        text += implemented ? " access but context bank is a stage 2 only bank, so there are no ATS operations."
                            : " access but Address Translation Operations are not supported by the implementation.";
        fire_trace_event_u32_cstr(ats.ats_cb_operation_doesnt_exist, bank, text.c_str());
    }
    return false;
}

// The conditions of the closed list that hold for this access on this bank.
uint32_t register_file_t::bank_facts(const context_bank_t& b, bool secure) const {
    uint32_t f = gr0_facts(secure);
    auto set = [&](v2_predicate_t p, bool on) { f |= on ? v2_bit(p) : 0u; };
    set(v2_predicate_t::s2_context, b.type() == 0);
    set(v2_predicate_t::s2_only_bank, b.index_below_second_limit());
    set(v2_predicate_t::rw64, b.cba2r.get() & 1);
    set(v2_predicate_t::hyp_context, b.is_hypervisor_context());
    set(v2_predicate_t::monitor_context, b.is_monitor_context());
    return f;
}

// ---- reads ----

// The quick read's table: every word of a bank page whose single read is its cell's value, per
// world (the secure view's words first), with the file's conditions asked here, and the banks
// that exist. The bank's own conditions, its world, GASRAE and the product stay on every access.
void register_file_t::bind_quick_cb() {
    quick_cb_start_ = quick_cb_bound_ = 0;
    quick_cb_words_.clear();
    quick_cb_whole_.clear();
    // The quick read tells a bank's world from this file's SMMU_sCR1: banks not (yet) set up
    // with it go the full way. Banks are set up once, so a table bound here stays right.
    if (!implementation_ || !bank_registers_ || dispatcher_ || bank_registers_->environment().scr1 != &SMMU_sCR1.cell)
        return;
    constexpr bool kLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const context_bank_t& b0 = bank_registers_->bank(0);
    const char* base = reinterpret_cast<const char*>(&b0);
    quick_cb_words_.assign(2 * kWords, 0);
    quick_cb_whole_.assign(2 * kWords, 0);
    for (std::size_t world = 0; world < 2; ++world) {
        const uint32_t facts = gr0_facts(world == 0);
        for (std::size_t i = 0; i < kWords; ++i) {
            const cb_decode_t::quick_t& q = kDecode.quick[i];
            if (q.row < 0)
                continue;
            const v2_direction_t& d = v2rows::access_table().rows[q.row].read;
            if (q.conditions && shape_of(d, facts) != d.shape)
                continue;
            const bool high = q.wide && (i & 1);
            const char* at = reinterpret_cast<const char*>((b0.*q.cell).value_address()) + (high == kLittle ? 4 : 0);
            quick_cb_words_[world * kWords + i] = uint32_t(at - base);
            quick_cb_whole_[world * kWords + i] = q.wide && !high ? 1 : 0;
        }
    }
    // The non-secure half serves a non-secure reader, and every reader without SES, each only
    // the banks below SMMU_sCR1's count; the secure view's reader sees every bank.
    const uint32_t* secure = quick_cb_words_.data();
    const uint32_t* non_secure = secure + kWords;
    quick_cb_words_of_[1] = non_secure;
    quick_cb_whole_of_[1] = quick_cb_whole_.data() + kWords;
    quick_cb_open_[1] = 0;
    quick_cb_gasrae_[1] = ses_ ? 1u << 24 : 0;
    quick_cb_words_of_[0] = ses_ ? secure : non_secure;
    quick_cb_whole_of_[0] = quick_cb_whole_.data() + (ses_ ? 0 : kWords);
    quick_cb_open_[0] = ses_ ? 0xFF : 0;
    quick_cb_gasrae_[0] = 0;
    // Existence is the bank's from its set-up on: the bound ends before the first bank without it.
    unsigned present = 0;
    for (unsigned n = 0; n < kMaxContextBanks; ++n) {
        quick_cb_bank_[n] = reinterpret_cast<const char*>(&bank_registers_->bank(n));
        if (present == n && bank_registers_->bank(n).exists())
            present = n + 1;
    }
    quick_cb_cbar_ = std::size_t(reinterpret_cast<const char*>(&b0.cbar) - base);
    const uint64_t half = uint64_t(num_pages_) * page_size_;
    quick_cb_start_ = smmu_base_ + half;
    quick_cb_shift_ = page_size_ == 4096 ? 12 : 16;
    quick_cb_bound_ = std::min<uint64_t>(half, uint64_t(present) << quick_cb_shift_);
    quick_cb_off_page_ = (page_size_ - 1) & ~uint64_t(0xFFC);
    // A window among the bank pages (it never crosses a page) sends its bank's page and every
    // later one the full way, which serves the window first.
    if (window_past_gr0_ && id_window_offset >= half && id_window_offset - half < quick_cb_bound_)
        quick_cb_bound_ = ((id_window_offset - half) >> quick_cb_shift_) << quick_cb_shift_;
}

// Out of line: the 8-byte read is the rare one, and the 4-byte one stays short inline.
bool register_file_t::quick_cb_read_wide(pv::Tx_Result& outcome, pv::ReadTransaction& tx, uint64_t in_half,
                                         bool debug) {
    return quick_cb_read<true>(outcome, tx, in_half, debug);
}

void register_file_t::check_cb_imp_def_access(bool is_debug, access_t& a, imp_def_if::access_check_t check) {
    a.debug = is_debug;
    if (check_imp_def_access(a.debug, a, check, "SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS"))
        return;
    trace_v2_register_refusal(sink_, a, layout_member(layouts::kSMMU_CBn_IMP_DEF_DISALLOWED_ACCESS).slot, 0, true);
    throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
}

context_bank_t* register_file_t::enter_context_bank(access_t& a, uint16_t bank, bool secure, uint32_t direction) {
    const pv::TransactionBase& t = *a.transaction;
    // The product's check first, then the bank's existence and world, then GASRAE.
    try {
        check_cb_imp_def_access(a.debug, a, &imp_def_if::check_cb_access);
    } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
        return nullptr;  // the refusal is in a.results, which the caller's completion reports
    }
    // The index is checked against the 128 banks and NUMCB before any bank is touched.
    const bool exists = bank_registers_ && bank < kMaxContextBanks && bank_registers_->bank(bank).exists();
    if (!exists || (!secure && !bank_registers_->bank(bank).index_below_bank_limit())) {
        a.results |= (single_word(t) ? 0x40000000u : 0xC4000000u) | direction;
        if (a.is_read)
            trace_v2_register_refusal(sink_, a,
                kDecode.member[exists ? v2rows::kSMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK
                                      : v2rows::kSMMU_CBn_NONEXISTENT_BANK].slot,
                0, true);
        else if (exists)
            trace_SMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK_write(a, 0);
        else
            trace_SMMU_CBn_NONEXISTENT_BANK_write(a, 0);
        return nullptr;
    }
    context_bank_t& b = bank_registers_->bank(bank);
    if (b.type() == 0 && !check_gasrae(a))
        return nullptr;
    a.offset = uint32_t(t.getAddress() & (page_size_ - 1) & ~uint64_t(3));
    a.offset_valid = true;
    return &b;
}

pv::Tx_Result register_file_t::read_context_bank(access_t& a, uint16_t bank) {
    pv::ReadTransaction& t = static_cast<pv::ReadTransaction&>(*a.transaction);
    a.access_checked = true;
    auto done = [&](pv::Tx_Result r) { return results::refused(a.results) ? abandon_bank_access(a) : r; };
    const bool secure = secure_access(t);
    context_bank_t* entered = enter_context_bank(a, bank, secure, 1);
    if (!entered)
        return abandon_bank_access(a);
    context_bank_t& b = *entered;

    const smmuv3::v2_access_table_t& table = v2rows::access_table();
    const uint32_t facts = bank_facts(b, secure);
    const v2_access_row_t* r = kDecode.row(a.offset, facts);
    v2_shape_t shape = r ? shape_of(r->read, facts) : v2_shape_t::absent;
    if (shape == v2_shape_t::absent) {
        r = &table.rows[v2rows::kSMMU_CBn_RESERVED];  // a word without a register
        shape = r->read.shape;
    }
    auto read = [&](const register_member_t& m, uint64_t value) {
        return done(smmuv3::finish_register_read(sink_, a, m, value));
    };
    // Answered on the spot: zeros and OK, for a debugger too.
    auto answered = [&](uint32_t word, const register_member_t& m) -> pv::Tx_Result {
        a.results |= word;
        smmuv3::finish_register_read(sink_, a, m, 0);
        a.results = 0;
        return pv::Tx_Result::OK;
    };
    const v2_direction_t& d = r->read;
    const register_member_t& m = kDecode.member[r->row];
    switch (shape) {
    case v2_shape_t::reserved: return answered(kReservedRead, kDecode.member[v2rows::kReserved]);
    case v2_shape_t::unpredictable:
        a.results |= kUnpredictableRead;
        trace_v2_register_read_unpredictable(a);
        a.results = 0;
        return pv::Tx_Result::OK;
    case v2_shape_t::ignored:
        a.results |= 0x40000001u;
        return read(layout_member(layouts::kSMMU_CBn_IGNORED), 0);
    case v2_shape_t::bad_address:
        a.results |= 0x40000001u;
        if (r->row == v2rows::kSMMU_CBn_TLBIIPAS2L_BadAddress)
            trace_read_SMMU_CBn_TLBIIPAS2L_BadAddress(a, 0);
        else if (r->row == v2rows::kSMMU_CBn_TLBIIPAS2_BadAddress)
            trace_read_SMMU_CBn_TLBIIPAS2_BadAddress(a, 0);
        else
            trace_v2_register_read(sink_, a, m.slot, 0, true);
        a.results = 0;
        return pv::Tx_Result::OK;
    case v2_shape_t::by_address_high:
        a.results |= d.refusal;
        return read(layout_member(wide(t) ? layouts::kSMMU_CBn_TLBInvalidate_BadAddress_64
                                          : layouts::kSMMU_CBn_TLBInvalidate_BadAddress_32),
                    0);
    case v2_shape_t::one_beat:
        if (!single_word(t))
            a.results |= kWrongSize;
        break;
    case v2_shape_t::four_or_eight:
        check_64bit_register(r->row, a);
        break;
    default:
        break;
    }
    // An operation register of a bank without operations is reserved, before its own refusal.
    if (d.hook == v2_hook_t::cb_operation && !check_cb_ats_available(v2rows::table().rows[r->row].name, bank))
        return answered(kReservedRead, kDecode.member[v2rows::kReserved]);
    a.results |= d.refusal;
    const bank_cell_t cell = kDecode.cell[r->row];
    const bool v8 = architecture_version_ == 8;
    switch (d.hook) {
    case v2_hook_t::fsr: {
        uint32_t v = uint32_t(b.fsr.get());
        if (v8)
            v = (v & kFsrValid & ~0x600u) | ((b.translation_format() << 9) & 0x600u);
        return read(m, v);
    }
    case v2_hook_t::par: {
        uint64_t v = b.par.get();
        if (!v8)
            v = (v & ~uint64_t(0x300)) | 1;
        else if (v & 1)
            v = (v & ~uint64_t(0x300)) | ((uint64_t(b.translation_format()) << 8) & 0x300);
        const pv::Tx_Result result = read(m, v);
        // Any read, a debugger's too, stores the value read back.
        b.par.set_silently((v & ~b.par.preserved()) | b.par.preserved_value());
        return result;
    }
    case v2_hook_t::ipafar: {
        const bool nts = (SMMU_IDR0 >> 28) & 1;
        const uint64_t v =
            (nts ? ((b.ipafar.preserved() & b.far.get()) | b.ipafar.get()) : b.far.get()) & 0xFFFFFFFFFFFFull;
        const pv::Tx_Result result = read(m, v);
        if (nts)
            b.ipafar.set_silently((b.ipafar.get() & 0xFFFF000000000FFFull) | (v & 0x0000FFFFFFFFF000ull));
        return result;
    }
    case v2_hook_t::cb_status: {
        // A bus read may first complete the bank's pending sync; a debugger only looks.
        uint32_t v = 0;
        if (bank_tlb_)
            v = (a.debug ? tlb_invalidation_command_queue_t::bank_sync_active(*bank_tlb_, bank)
                         : tlb_invalidation_command_queue_t::advance_bank_sync(*bank_tlb_, bank, false)) & 1u;
        read_completion_t<uint32_t*> holder{&a, &v};
        uint32_t status = 0;
        return done(pv::Tx_Result(read_SMMU_CBn_TLBSTATUS(status, holder, true)));
    }
    case v2_hook_t::cb_operation: {
        pv::Tx_Result result = pv::Tx_Result::OK;
        if (r->row == v2rows::kSMMU_CBn_ATSR)
            return done(read_SMMU_CBn_ATSR(result, *this, a, bank, a.debug));
        // PR, PW, UR, UW: privileged before unprivileged, read before write.
        const unsigned i = (r->offset - table.rows[kAtsRows[0]].offset) >> 3;
        return done(read_ats_operation_register(result, *this, a, &SMMU_CBn_ATS[bank][i], bank, a.debug, i < 2,
                                                (i & 1) == 0));
    }
    default:
        if (r->row == v2rows::kSMMU_CBn_ATS_HIGH_WORD) {
            pv::Tx_Result result = pv::Tx_Result::OK;
            return done(read_ignored_word(result, *this, a));
        }
        if (cell)  // the register's storage itself: a caller's callback gets it
            return done(read_through_holder(a, m, (b.*cell).word()));
        return read(m, 0);
    }
}

// ---- writes ----

pv::Tx_Result register_file_t::write_context_bank(access_t& a, uint16_t bank) {
    pv::WriteTransaction& t = static_cast<pv::WriteTransaction&>(*a.transaction);
    a.access_checked = true;
    auto done = [&](pv::Tx_Result r) { return results::refused(a.results) ? abandon_bank_access(a) : r; };
    const bool secure = secure_access(t);
    context_bank_t* entered = enter_context_bank(a, bank, secure, 2);
    if (!entered)
        return abandon_bank_access(a);
    context_bank_t& b = *entered;

    const smmuv3::v2_access_table_t& table = v2rows::access_table();
    const uint32_t facts = bank_facts(b, secure);
    const v2_access_row_t* r = kDecode.row(a.offset, facts);
    v2_shape_t shape = r ? shape_of(r->write, facts) : v2_shape_t::absent;
    if (shape == v2_shape_t::absent) {
        r = &table.rows[v2rows::kSMMU_CBn_RESERVED];  // a word without a register
        shape = r->write.shape;
    }
    // The row's own value write and write report.
    const value_write_t value_write = cb_value_write_of(r->row);
    const write_trace_t write_trace = cb_write_trace_of(r->row);
    pv::Tx_Result result = pv::Tx_Result::OK;
    auto write = [&](smmuv3::register_storage_t& cell) { return done(value_write(result, a, cell, true)); };
    auto refuse = [&](uint32_t word, write_trace_t trace, uint64_t value) {
        a.results |= word;
        trace(a, value, true);
        return abandon_bank_access(a);
    };
    auto answered = [&](uint32_t word, const register_member_t& m) -> pv::Tx_Result {
        a.results |= word;
        trace_v2_register_write(sink_, a, m.slot, 0, true);
        a.results = 0;
        return pv::Tx_Result::OK;
    };
    const v2_direction_t& d = r->write;
    const register_member_t& m = kDecode.member[r->row];
    switch (shape) {
    case v2_shape_t::reserved: return answered(kReservedWrite, kDecode.member[v2rows::kReserved]);
    case v2_shape_t::unpredictable:
        a.results |= kUnpredictableWrite;
        trace_v2_register_write_unpredictable(a);
        a.results = 0;
        return pv::Tx_Result::OK;
    case v2_shape_t::ignored:
        try {
            a.results |= 0x40000002u;
            held_ignored_write_t holder{&a, 0};
            complete_held_ignored_write(result, holder, true);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
        }
        return abandon_bank_access(a);
    case v2_shape_t::bad_address: return answered(0x40000002u, m);
    case v2_shape_t::by_address_high:
        return refuse(d.refusal,
                      wide(t) ? &trace_SMMU_CBn_TLBInvalidate_BadAddress_64_write
                              : &trace_SMMU_CBn_TLBInvalidate_BadAddress_32_write,
                      0);
    case v2_shape_t::one_beat:
        if (!single_word(t))
            a.results |= kWrongSize;
        break;
    case v2_shape_t::four_or_eight:
        // A single 32-bit beat of a 64-bit invalidation register leaves the upper word zero.
        check_64bit_register(r->row, a);
        if (a.low_word_only && d.hook == v2_hook_t::cb_tlb_command)
            a.zero_upper = true;
        break;
    default:
        break;
    }
    // An operation register of a bank without operations is reserved, before its own refusal.
    if (d.hook == v2_hook_t::cb_operation && !check_cb_ats_available(v2rows::table().rows[r->row].name, bank))
        return answered(kReservedWrite, kDecode.member[v2rows::kReserved]);
    a.results |= d.refusal;
    a.write_one_to_clear = d.one_to_clear;
    if (d.quiet)
        a.no_ignore_check = true;
    const bank_cell_t cell = kDecode.cell[r->row];
    switch (d.hook) {
    case v2_hook_t::cb_tlb_command: {
        // The written value through a scratch cell with the register's store mask, then the
        // command on the bank's queue. Only the 32-bit formats are quiet: a 64-bit format reports
        // the bits its mask drops.
        smmuv3::register_storage_t scratch{uint8_t(v2rows::table().rows[r->row].width)};
        scratch.set_valid(r->store_mask);
        value_write(result, a, scratch, true);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        tlb_invalidation_command_t c;
        build_command(v2rows::row(r->row), a.offset, b, scratch.get(), c);
        if (bank_tlb_)
            bank_tlb_->queue_context_bank_invalidation(bank, c, a.debug);
        return result;
    }
    case v2_hook_t::cb_sync:
        if (results::refused(a.results))
            return refuse(0, write_trace, 0);
        if (bank_tlb_)
            bank_tlb_->sync_context_bank(bank, b.index_below_bank_limit(), false);
        return pv::Tx_Result(pv::Tx_Result::OK);
    case v2_hook_t::cb_status:
        // Refused, yet traced as a write showing the sync state, like its read.
        try {
            throw_after_tlbstatus_write_trace(a, bank_tlb_ && bank_tlb_->context_bank_sync_active(bank) ? 1 : 0);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
        }
        return abandon_bank_access(a);
    case v2_hook_t::resume: {
        smmuv3::register_storage_t resume{32};
        resume.set_valid(1);
        resume.set_silently(b.stalled.last_tnr);
        a.no_ignore_check = true;
        write_SMMU_CBn_RESUME_value(result, a, resume);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.stalled.write(uint32_t(resume.get()));
        return pv::Tx_Result::OK;
    }
    case v2_hook_t::fsr:
        // The clear never writes SS, the restore neither SS nor Format.
        a.override_mask = r->row == v2rows::kSMMU_CBn_FSRRESTORE ? 0x40000600u : 0x40000000u;
        a.override_value = b.fsr.get();
        return write(b.fsr);
    case v2_hook_t::par: {
        uint64_t v = b.par.get();
        if (architecture_version_ != 8)
            v = (v & ~uint64_t(0x300)) | 1;
        else if (v & 1)
            v = (v & ~uint64_t(0x300)) | ((uint64_t(b.translation_format()) << 8) & 0x300);
        smmuv3::register_storage_t presented{64};
        presented.set_silently(v);
        write_SMMU_CBn_PAR_value(result, a, presented);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.par.write(presented.get());
        return pv::Tx_Result::OK;
    }
    case v2_hook_t::ipafar: {
        if (!((SMMU_IDR0 >> 28) & 1))  // without nesting the register only shows the fault address
            return refuse(0x48000002u, &trace_SMMU_CBn_IPAFAR_write, b.far.get() & 0xFFFFFFFFFFFFull);
        smmuv3::register_storage_t presented{64};
        presented.set_valid(0xFFFFFFFFFFFFull);  // a write keeps bits 47:0; the report tells of the rest
        presented.set_silently(b.ipafar.get() | (b.far.get() & b.ipafar.preserved()));
        write_SMMU_CBn_IPAFAR_value(result, a, presented);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.ipafar.set_silently((b.ipafar.get() & 0xFFFF000000000FFFull) | (presented.get() & 0x0000FFFFFFFFF000ull));
        return result;
    }
    case v2_hook_t::cb_operation: {
        if (r->row == v2rows::kSMMU_CBn_ATSR)
            return done(write_SMMU_CBn_ATSR(result, *this, a, bank, a.debug));
        using handler_t = pv::Tx_Result (*)(pv::Tx_Result&, register_file_t&, register_access_t&, uint64_t&,
                                            uint16_t, bool, bool, bool);
        static constexpr handler_t kHandlers[4] = {write_SMMU_CBn_ATS1PR, write_SMMU_CBn_ATS1PW,
                                                   write_SMMU_CBn_ATS1UR, write_SMMU_CBn_ATS1UW};
        const unsigned i = (r->offset - table.rows[kAtsRows[0]].offset) >> 3;
        return done(kHandlers[i](result, *this, a, SMMU_CBn_ATS[bank][i], bank, a.debug, i < 2, !(i & 1)));
    }
    default:
        if (r->row == v2rows::kSMMU_CBn_ATS_HIGH_WORD) {
            try {
                return done(write_SMMU_CBn_ATS_upper_word(result, *this, a));
            } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors&) {
                return abandon_bank_access(a);
            }
        }
        break;
    }
    if (r->zero_only) {
        // A write leaves the word 0 whatever is written; a bank's own word (SMMU_CBn_FSYNR1)
        // shows its prior value in the report and is cleared.
        smmuv3::register_storage_t zero{32};
        zero.set_silently(cell ? (b.*cell).get() : 0);
        zero.set_fixed_bits(zero.all(), 0);
        const pv::Tx_Result written = write(zero);
        if (cell && a.write_performed)
            (b.*cell).write(0);
        return written;
    }
    if (!cell) {
        // A word of the access's own, holding 0: what the write leaves there is only reported.
        smmuv3::register_storage_t word{uint8_t(v2rows::table().rows[r->row].width)};
        return write(word);
    }
    return write(b.*cell);
}

pv::Tx_Result register_file_t::write_cb_ats_operation(pv::Tx_Result& result, access_t& a, const char* name,
                                                      uint64_t& storage, uint16_t bank, bool is_debug,
                                                      bool is_privileged, bool is_read) {
    context_bank_t& b = bank_registers_->bank(bank);
    // The written lanes replace the register's bytes; nothing is reported.
    smmuv3::register_storage_t op{64};
    op.set_silently(storage);
    std::size_t row = kAtsRows[0];
    for (v2rows::row r : kAtsRows)
        if (std::strcmp(v2rows::table().rows[r].name, name) == 0)
            row = r;
    write_register_value(result, a, kDecode.member[row], op, false);
    if (results::refused(a.results))
        return result;
    storage = op.get();
    // The result register holds an unpredictable value until the operation ends.
    b.par.write(random64_rand48(b.random));
    if (ats_t::ats_operation_t* o = ats.context_bank_operation(bank))
        o->launch_context_bank(name, op.get() & ~uint64_t(0xFFF), is_debug, is_privileged, is_read);
    result = pv::Tx_Result::OK;
    return result;
}

pv::Tx_Result register_file_t::read_cb_ats_operation(pv::Tx_Result& result, access_t& a, uint64_t& cell,
                                                     uint16_t bank, bool is_debug, bool is_privileged, bool is_read) {
    result = pv::Tx_Result::OK;
    if (is_debug)
        return result;  // the buffer as it was, no line
    const v2rows::row row = kAtsRows[(is_privileged ? 0 : 2) + (is_read ? 0 : 1)];
    a.results |= 0x48000001u;
    trace_v2_register_read(sink_, a, kDecode.member[row].slot, cell, true);
    if (ats.ats_cb_operation_doesnt_exist.isActive()) {
        const std::string text =
            std::string("Read of ") + v2rows::table().rows[row].name + " but this is a write-only register.";
        fire_trace_event_u8_cstr(ats.ats_cb_operation_doesnt_exist, uint8_t(bank), text.c_str());
    }
    return result;
}

pv::Tx_Result register_file_t::read_cb_atsr(pv::Tx_Result& result, access_t& a, uint16_t bank, bool is_debug) {
    ats_t::ats_operation_t* op = ats.context_bank_operation(bank);
    const bool active = op && op->maybe_fire_random_hook(is_debug);
    fire_trace_event_u8_bool_bool(ats.ats_cb_atsr_read, uint8_t(bank), is_debug, active);
    result = smmuv3::finish_register_read(sink_, a, kDecode.member[v2rows::kSMMU_CBn_ATSR], active ? 1 : 0);
    return result;
}

pv::Tx_Result register_file_t::read_cb_ignored_word(pv::Tx_Result& result, access_t& a) {
    result = smmuv3::finish_register_read(sink_, a, layout_member(layouts::kSMMU_CBn_IGNORED), 0);
    return result;
}

pv::Tx_Result register_file_t::write_cb_atsr(pv::Tx_Result& result, access_t& a, uint16_t bank) {
    trace_SMMU_CBn_ATSR_write(a, 0);
    if (ats.ats_cb_operation_doesnt_exist.isActive())
        fire_trace_event_u8_cstr(ats.ats_cb_operation_doesnt_exist, uint8_t(bank), "Write of SMMU_CBn_ATSR is ignored");
    result = pv::Tx_Result::OK;
    return result;
}

}  // namespace SMMU
