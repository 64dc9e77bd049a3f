// Global register space 0: every register is a row of the data with its access columns. The
// decode finds the row of the word by world (a world without a row of its own takes the other
// world's), then the direction's shape, refusal word and conditions answer before the row's hook
// and storage, each over the one read and write completion.
#include <array>
#include <cstring>

#include "smmuv2/register_file.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "smmuv2/printers.h"
#include "smmuv2/register_printers.h"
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
using members::is_non_secure;
using members::name_member;
using members::row_member;
using members::single_word;

namespace {

bool wide_access(const pv::TransactionBase& t) {
    return t.getBeatBytes() == 8 || (t.getBeatBytes() == 4 && t.getBeatCount() == 2);
}

constexpr uint32_t kRefusedNonSecure = 0xE0000000u;
constexpr uint32_t kWrongSize = 0xCC000001u;
constexpr uint32_t kNarrow = 0xC4000000u;
constexpr uint32_t kReservedRead = 0x40000011u, kReservedWrite = 0x40000012u;
constexpr uint32_t kBadAddress = 0x40000001u;
constexpr std::size_t kWords = 0x1000 / 4;

// The upper words of the 64-bit invalidations by address, named with their address field.
struct upper_word_t {
    v2rows::row row;
    std::ostream& (*print)(std::ostream&, uint64_t);
};
constexpr upper_word_t kUpperWords[] = {
    {v2rows::kSMMU_STLBIVALM_BadAddress, members::print_va_upper_word<v2rows::kSMMU_STLBIVALM_BadAddress>},
    {v2rows::kSMMU_STLBIVAM_BadAddress, members::print_va_upper_word<v2rows::kSMMU_STLBIVAM_BadAddress>},
    {v2rows::kSMMU_TLBIVALH64_BadAddress, members::print_va_upper_word<v2rows::kSMMU_TLBIVALH64_BadAddress>},
    {v2rows::kSMMU_TLBIVAH64_BadAddress, members::print_va_upper_word<v2rows::kSMMU_TLBIVAH64_BadAddress>},
};

// The page's words by world (0 secure, 1 non-secure), each the row that answers, and every row's
// member (how its lines name it), built once from the rows.
struct gr0_decode_t {
    std::array<std::array<int16_t, kWords>, 2> word;
    // The words whose 4-byte read is the row's value and nothing else (no refusal, condition,
    // override or hook but the identification views): served without a record when unheard.
    std::array<std::array<int16_t, kWords>, 2> quick;
    std::array<register_member_t, v2rows::kRows> member;

    gr0_decode_t() {
        const smmuv3::v2_access_table_t& t = v2rows::access_table();
        const smmuv3::register_table_t& rows = v2rows::table();
        std::array<std::array<int16_t, kWords>, 2> own;
        for (auto& w : own)
            w.fill(-1);
        auto place = [&](const v2_access_row_t& r, uint32_t offset) {
            auto& w = own[r.non_secure_view ? 1 : 0];
            const std::size_t i = offset / 4;
            if (i >= kWords)
                return;
            w[i] = int16_t(r.row);
            if (rows.rows[r.row].width == 64 && i + 1 < kWords)
                w[i + 1] = r.high >= 0 ? r.high : int16_t(r.row);
        };
        for (std::size_t i = 0; i < t.count; ++i) {
            const v2_access_row_t& r = t.rows[i];
            if (r.space != smmuv3::v2_space_t::gr0)
                continue;
            for (uint32_t c = 0; c < r.count; ++c)
                place(r, r.offset + c * uint32_t(r.stride));
        }
        for (std::size_t i = 0; i < t.also_count; ++i)
            if (t.also[i].row >= 0 && t.rows[t.also[i].row].space == smmuv3::v2_space_t::gr0)
                place(t.rows[t.also[i].row], t.also[i].offset);
        for (int world = 0; world < 2; ++world)
            for (std::size_t i = 0; i < kWords; ++i) {
                const int16_t mine = own[world][i];
                word[world][i] = mine >= 0 ? mine : own[1 - world][i];
                quick[world][i] = -1;
                if (word[world][i] < 0)
                    continue;
                const v2_access_row_t& r = t.rows[word[world][i]];
                const v2_direction_t& d = r.read;
                if (d.shape == v2_shape_t::value && !d.refusal && !d.when &&
                    (d.hook == v2_hook_t::none || d.hook == v2_hook_t::id_view) && (world == 0 || r.non_secure_view))
                    quick[world][i] = word[world][i];
            }
        for (std::size_t i = 0; i < t.count; ++i) {
            const v2_access_row_t& r = t.rows[i];
            const smmuv3::register_row_t& row = rows.rows[i];
            // An alias shows its register in that register's own form, "(as ALIAS)" first.
            const v2_access_row_t& own = r.shown >= 0 ? t.rows[r.shown] : r;
            const std::size_t form = r.shown >= 0 ? std::size_t(r.shown) : i;
            if (own.slot == smmuv3::v2_slot_t::fields)
                member[i] = row_member(v2rows::row(form));
            else
                member[i] = name_member(rows.rows[form].name, rows.rows[form].width,
                                        own.slot == smmuv3::v2_slot_t::literal);
            if (r.shown >= 0 && !r.quiet_alias)
                member[i].slot.alias = row.name;
            member[i].diff = own.diff;
            member[i].diff_count = own.diff_count;
            // The upper words of the invalidations by address show the address field.
            for (const upper_word_t& u : kUpperWords)
                if (std::size_t(u.row) == i) {
                    member[i].slot.name = nullptr;
                    member[i].slot.printer = u.print;
                }
            // The address-translation result shows the layout its value selects.
            if (r.read.hook == v2_hook_t::par) {
                member[i].slot.row = nullptr;
                member[i].slot.name = nullptr;
                member[i].slot.printer = i == v2rows::kSMMU_SGPAR ? &SMMU::print_SMMU_SGPAR : &SMMU::print_SMMU_GPAR;
            }
        }
    }
};

// Built at start-up from the constant rows: no guard on the access path.
const gr0_decode_t kDecode;
inline const gr0_decode_t& gr0_decode() { return kDecode; }

}  // namespace

const register_member_t& gr0_register_member(v2rows::row r) { return gr0_decode().member[r]; }

// The storage of the rows that hold a value (an alias the storage of the row it shows); the
// others read zero or through their hook.
void register_file_t::bind_gr0_cells() {
    gr0_cells_.assign(v2rows::kRows, gr0_cell_t{});
    auto cell = [&](v2rows::row r, smmuv3::register_storage_t& c) { gr0_cells_[r].cell = &c; };
    auto word = [&](v2rows::row r, uint32_t& w) { gr0_cells_[r].word = &w; };
    cell(v2rows::kSMMU_CR0, SMMU_CR0.cell);
    cell(v2rows::kSMMU_SCR0, SMMU_sCR0.cell);
    cell(v2rows::kSMMU_SCR1, SMMU_sCR1.cell);
    cell(v2rows::kSMMU_GFAR, SMMU_GFAR);
    cell(v2rows::kSMMU_SGFAR, SMMU_SGFAR);
    cell(v2rows::kSMMU_GFSR, SMMU_GFSR);
    cell(v2rows::kSMMU_SGFSR, SMMU_SGFSR);
    cell(v2rows::kSMMU_GFSYNR0, SMMU_GFSYNR0);
    cell(v2rows::kSMMU_SGFSYNR0, SMMU_SGFSYNR0);
    cell(v2rows::kSMMU_GFSYNR1, SMMU_GFSYNR1);
    cell(v2rows::kSMMU_SGFSYNR1, SMMU_SGFSYNR1);
    word(v2rows::kSMMU_GFSYNR2, SMMU_GFSYNR2);
    word(v2rows::kSMMU_SGFSYNR2, SMMU_SGFSYNR2);
    word(v2rows::kSMMU_IDR2, SMMU_IDR2);
    word(v2rows::kSMMU_IDR3, SMMU_IDR3);
    word(v2rows::kSMMU_IDR6, SMMU_IDR6);
    word(v2rows::kSMMU_IDR7, SMMU_IDR7);
    static constexpr v2rows::row kGats[] = {v2rows::kSMMU_GATS1UR,  v2rows::kSMMU_GATS1UW,  v2rows::kSMMU_GATS1PR,
                                            v2rows::kSMMU_GATS1PW,  v2rows::kSMMU_GATS12UR, v2rows::kSMMU_GATS12UW,
                                            v2rows::kSMMU_GATS12PR, v2rows::kSMMU_GATS12PW};
    for (std::size_t i = 0; i < 8; ++i)
        gr0_cells_[kGats[i]].dword = &SMMU_GATS[i];
    gr0_cells_[v2rows::kSMMU_GPAR].dword = &SMMU_GPAR;
    gr0_cells_[v2rows::kSMMU_SGPAR].dword = &SMMU_SGPAR;
    gr0_cells_[v2rows::kSMMU_IDR0].view = 1;
    gr0_cells_[v2rows::kSMMU_IDR1].view = 2;
    const smmuv3::v2_access_table_t& t = v2rows::access_table();
    for (std::size_t i = 0; i < t.count; ++i) {
        if (t.rows[i].shown >= 0)
            gr0_cells_[i] = gr0_cells_[std::size_t(t.rows[i].shown)];
        gr0_cells_[i].wide = v2rows::table().rows[i].width == 64;
    }
}

// The conditions of the closed list that hold for this access.
uint32_t register_file_t::gr0_facts(bool secure) const {
    uint32_t f = 0;
    auto set = [&](v2_predicate_t p, bool on) { f |= on ? v2_bit(p) : 0u; };
    set(v2_predicate_t::secure, secure);
    set(v2_predicate_t::ses, ses_);
    set(v2_predicate_t::v7, architecture_version_ == 7);
    set(v2_predicate_t::v8, architecture_version_ == 8);
    set(v2_predicate_t::s1ts, s1ts_);
    set(v2_predicate_t::s2ts, s2ts_);
    set(v2_predicate_t::nts, (SMMU_IDR0 >> 28) & 1u);
    set(v2_predicate_t::stall, stalling_);
    set(v2_predicate_t::hide_nsgfsynr1_ssd_index, on(hide_nsgfsynr1_ssd_index));
    return f;
}

// The value a row shows: its shown row's storage, or its hook's.
uint64_t register_file_t::gr0_value(const v2_access_row_t& r, const v2_direction_t& d, const access_t& a) const {
    const pv::TransactionBase& t = *a.transaction;
    if (d.hook == v2_hook_t::id_view)
        return r.row == v2rows::kSMMU_IDR0 ? idr0_view(is_non_secure(t)) : idr1_view(is_non_secure(t));
    if (d.hook == v2_hook_t::tlb_status) {
        // GSACTIVE of the access's world (SMMU_NSTLBGSTATUS: the non-secure one). A bus read
        // polls, which may let synced commands commit; so does a refused bus write of the own
        // world's status, never one of SMMU_NSTLBGSTATUS.
        if (!tlb_)
            return 0;
        const bool alias = r.row == v2rows::kSMMU_NSTLBGSTATUS;
        const bool ns = alias || !secure_access(t);
        const bool poll = !a.debug && (a.is_read || !alias);
        return (poll ? tlb_->poll_sync_active(ns, false) : tlb_->sync_active(ns)) != 0;
    }
    const gr0_cell_t& c = gr0_cells_[r.row];
    return c.cell ? c.cell->get() : c.word ? *c.word : c.dword ? *c.dword : 0;
}

// ---- address-translation operations ----

// Supported with stage 1 and either version 7, or version 8 without ATOSNS.
bool register_file_t::ats_supported() const {
    const bool s1ts = (SMMU_IDR0 >> 30) & 1u;
    const bool atosns = (SMMU_IDR0 >> 26) & 1u;
    return s1ts && (architecture_version_ == 7 || (architecture_version_ == 8 && !atosns));
}

void register_file_t::note_no_ats(const pv::TransactionBase& t, const char* name) {
    if (!members::heard(ats.ats_global_operation_doesnt_exist))
        return;  // the text is built only for a listener
    const std::string text = std::string("Attempted access to ") + name +
                             " but the SMMU doesn't support Address Translation Operations";
    fire_trace_event_bool_cstr(ats.ats_global_operation_doesnt_exist, !secure_access(t), text.c_str());
}

// The GATS registers and their aliases and the three views of the status register, each through
// its own handler; the operation's constants come from the register's place (stage 1 and 2 from
// 0x120 on, privileged at bit 4, a write at bit 3 of the offset).
namespace {
using gats_write_t = pv::Tx_Result (*)(pv::Tx_Result&, register_file_t&, register_access_t&, uint64_t&,
                                       bool, bool, bool, bool, bool);
using gats_alias_write_t = pv::Tx_Result (*)(pv::Tx_Result&, register_file_t&, register_access_t&,
                                             uint64_t* const&, bool, bool, bool, bool, bool);
using gats_read_t = pv::Tx_Result& (register_file_t::*)(pv::Tx_Result&, register_access_t&, uint64_t&,
                                                        bool);
using gats_alias_read_t = pv::Tx_Result& (register_file_t::*)(pv::Tx_Result&, register_access_t&,
                                                              uint64_t* const&, bool);
#define VP_SMMU_V2_GATS_ENTRY(N) &SMMU::write_SMMU_##N,
constexpr gats_write_t kGatsWrites[] = {VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ENTRY)};
#undef VP_SMMU_V2_GATS_ENTRY
#define VP_SMMU_V2_GATS_ENTRY(N) &SMMU::write_SMMU_NS##N,
constexpr gats_alias_write_t kGatsAliasWrites[] = {VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ENTRY)};
#undef VP_SMMU_V2_GATS_ENTRY
#define VP_SMMU_V2_GATS_ENTRY(N) &register_file_t::read_SMMU_##N,
constexpr gats_read_t kGatsReads[] = {VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ENTRY)};
#undef VP_SMMU_V2_GATS_ENTRY
#define VP_SMMU_V2_GATS_ENTRY(N) &register_file_t::read_SMMU_NS##N,
constexpr gats_alias_read_t kGatsAliasReads[] = {VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_ENTRY)};
#undef VP_SMMU_V2_GATS_ENTRY
}  // namespace

pv::Tx_Result register_file_t::gats_access(access_t& a, const v2_access_row_t& r, bool secure) {
    pv::Tx_Result result = pv::Tx_Result::OK;
    const bool debug = a.debug;
    if ((a.is_read ? r.read.hook : r.write.hook) == v2_hook_t::gats_status) {
        const bool alias = r.row == v2rows::kSMMU_NSGATSR;
        if (a.is_read)
            return alias ? read_SMMU_NSGATSR(result, a, debug, true)
                   : secure ? read_SMMU_SGATSR(result, a, debug, false)
                            : read_SMMU_GATSR(result, a, debug, false);
        return alias ? write_SMMU_NSGATSR(result, a) : secure ? write_SMMU_SGATSR(result, a) : write_SMMU_GATSR(result, a);
    }
    const bool alias = r.shown >= 0;
    const uint32_t index = (a.offset & 0x3F) >> 3;
    uint64_t* storage = gr0_cells_[r.row].dword;
    if (a.is_read)
        return alias ? (this->*kGatsAliasReads[index])(result, a, storage, debug)
                     : (this->*kGatsReads[index])(result, a, *storage, debug);
    const bool s12 = index >= 4, privileged = (index & 2) != 0, read = (index & 1) == 0;
    return alias ? kGatsAliasWrites[index](result, *this, a, storage, s12, debug, privileged, read, true)
                 : kGatsWrites[index](result, *this, a, *storage, s12, debug, privileged, read, false);
}

namespace {
// The event's text of a refused status write: a non-secure writer's names SMMU_GATSR whichever
// view it wrote.
const char* gatsr_write_text(bool non_secure, v2rows::row row) {
    return non_secure                     ? "Write of SMMU_GATSR is ignored"
           : row == v2rows::kSMMU_NSGATSR ? "Write of SMMU_NSGATSR is ignored"
                                          : "Write of SMMU_SGATSR is ignored";
}
}  // namespace

pv::Tx_Result& register_file_t::read_gatsr(pv::Tx_Result& result, access_t& a, v2rows::row row, bool is_alias) {
    const char* name = v2rows::table().rows[row].name;
    if (!ats_supported()) {
        note_no_ats(*a.transaction, name);
        return read_SMMU_ATS_RESERVED(result, a);
    }
    const register_member_t& m = gr0_register_member(row);
    if (results::refused(a.results)) {
        result = smmuv3::finish_register_read(sink_, a, m, 0);
        return result;
    }
    const bool ns = !secure_access(*a.transaction);
    const bool active = ats.global_operation(ns || is_alias).maybe_fire_random_hook(a.debug);
    if (members::heard(ats.ats_global_atsr_read))
        fire_trace_event_u8_bool_bool(ats.ats_global_atsr_read, uint8_t(ns ? 0 : is_alias ? 1 : 2), a.debug, active);
    result = smmuv3::finish_register_read(sink_, a, m, active ? 1 : 0);
    return result;
}

pv::Tx_Result register_file_t::write_gatsr(pv::Tx_Result& result, access_t& a, v2rows::row row) {
    if (!ats_supported()) {
        note_no_ats(*a.transaction, v2rows::table().rows[row].name);
        return write_SMMU_ATS_RESERVED(result, a);
    }
    // Refused, the line showing ACTIVE as 0 whatever was written.
    a.results |= 0x48000002u;
    write_trace_of(row)(a, 0, true);
    const bool ns = !secure_access(*a.transaction);
    if (members::heard(ats.ats_global_operation_doesnt_exist))
        fire_trace_event_bool_cstr(ats.ats_global_operation_doesnt_exist, ns, gatsr_write_text(ns, row));
    result = pv::Tx_Result::OK;
    return result;
}

pv::Tx_Result& register_file_t::read_SMMU_GATSR(pv::Tx_Result& result, access_t& a, bool, bool is_alias) {
    return read_gatsr(result, a, v2rows::kSMMU_GATSR, is_alias);
}
pv::Tx_Result& register_file_t::read_SMMU_SGATSR(pv::Tx_Result& result, access_t& a, bool, bool is_alias) {
    return read_gatsr(result, a, v2rows::kSMMU_SGATSR, is_alias);
}
pv::Tx_Result& register_file_t::read_SMMU_NSGATSR(pv::Tx_Result& result, access_t& a, bool, bool is_alias) {
    return read_gatsr(result, a, v2rows::kSMMU_NSGATSR, is_alias);
}
pv::Tx_Result register_file_t::write_SMMU_GATSR(pv::Tx_Result& result, access_t& a) {
    return write_gatsr(result, a, v2rows::kSMMU_GATSR);
}
pv::Tx_Result register_file_t::write_SMMU_SGATSR(pv::Tx_Result& result, access_t& a) {
    return write_gatsr(result, a, v2rows::kSMMU_SGATSR);
}
pv::Tx_Result register_file_t::write_SMMU_NSGATSR(pv::Tx_Result& result, access_t& a) {
    return write_gatsr(result, a, v2rows::kSMMU_NSGATSR);
}

// Only a debugger reads the stored value; a bus read is a read/write violation.
#define VP_SMMU_V2_GATS_READS(N)                                                                                    \
    pv::Tx_Result& register_file_t::read_SMMU_##N(pv::Tx_Result& result, access_t& a, uint64_t& storage,           \
                                                   bool is_debug) {                                                 \
        if (!ats_supported()) {                                                                                     \
            note_no_ats(*a.transaction, "SMMU_" #N);                                                               \
            return read_SMMU_ATS_RESERVED(result, a);                                                               \
        }                                                                                                           \
        if (!is_debug)                                                                                              \
            a.results |= 0x48000001u;                                                                               \
        return read_register_value(result, a, gr0_register_member(v2rows::kSMMU_##N), storage, true);               \
    }                                                                                                               \
    pv::Tx_Result& register_file_t::read_SMMU_NS##N(pv::Tx_Result& result, access_t& a, uint64_t* const& storage,   \
                                                     bool is_debug) {                                               \
        if (!ats_supported()) {                                                                                     \
            note_no_ats(*a.transaction, "SMMU_NS" #N);                                                             \
            return read_SMMU_ATS_RESERVED(result, a);                                                               \
        }                                                                                                           \
        if (!is_debug)                                                                                              \
            a.results |= 0x48000001u;                                                                               \
        return read_register_value(result, a, gr0_register_member(v2rows::kSMMU_NS##N), *storage, true);            \
    }
VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_READS)
#undef VP_SMMU_V2_GATS_READS

// A debugger starts no operation. The value is written through the register (or its alias), then
// the operation starts in the world's slot (an alias's: the non-secure one).
pv::Tx_Result register_file_t::write_gats_register(pv::Tx_Result& result, access_t& a, v2rows::row row,
                                                   uint64_t& storage, bool is_s12, bool is_debug, bool is_privileged,
                                                   bool is_read, bool is_alias) {
    const char* name = v2rows::table().rows[row].name;
    if (!ats_supported()) {
        note_no_ats(*a.transaction, name);
        return write_SMMU_ATS_RESERVED(result, a);
    }
    if (is_debug)
        a.results |= 0x48000002u;
    if (results::refused(a.results)) {
        write_trace_of(row)(a, storage, true);
        result = pv::Tx_Result::OK;
        return result;
    }
    smmuv3::register_storage_t cell{64};
    cell.set_silently(storage);
    value_write_of(row)(result, a, cell, true);
    storage = cell.get();
    const bool slot_ns = is_alias || !ses_ || is_non_secure(*a.transaction);
    ats.global_operation(slot_ns)
        .launch_global(name, uint16_t(storage & 0xFF), storage & ~uint64_t(0xFFF), is_s12, false,
                                is_privileged, is_read);
    return result;
}

#define VP_SMMU_V2_GATS_WRITES(N)                                                                                  \
    pv::Tx_Result write_SMMU_##N(pv::Tx_Result& result, register_file_t& file, register_access_t& a,    \
                                 uint64_t& storage, bool is_s12, bool is_debug, bool is_privileged, bool is_read,  \
                                 bool is_alias) {                                                                  \
        return file.write_gats_register(result, a, v2rows::kSMMU_##N, storage, is_s12, is_debug, is_privileged,    \
                                        is_read, is_alias);                                                        \
    }                                                                                                              \
    pv::Tx_Result write_SMMU_NS##N(pv::Tx_Result& result, register_file_t& file, register_access_t& a,  \
                                   uint64_t* const& storage, bool is_s12, bool is_debug, bool is_privileged,       \
                                   bool is_read, bool is_alias) {                                                  \
        return file.write_gats_register(result, a, v2rows::kSMMU_NS##N, *storage, is_s12, is_debug, is_privileged, \
                                        is_read, is_alias);                                                        \
    }
VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_WRITES)
#undef VP_SMMU_V2_GATS_WRITES

// ---- stream-mapping groups ----

namespace {
std::ostream& print_s2cr(std::ostream& os, uint64_t v) { return SMMU::print_SMMU_S2CRn(os, uint32_t(v)); }
}  // namespace

// A group that does not exist or that the access may not see: the product's configuration access
// fault when it asks for one, else zeros and the pseudo-register's line, answered OK. A group's
// own access goes through the completions, the line naming the group.
pv::Tx_Result register_file_t::stream_mapping_access(access_t& a, const v2_access_row_t& r, bool secure) {
    pv::TransactionBase& t = *a.transaction;
    const bool smr = r.row == v2rows::kSMMU_SMRn;
    const unsigned n = (a.offset - r.offset) / 4;
    auto absent = [&](const char* name) -> pv::Tx_Result {
        if (implementation_->smrg_access_faults()) {
            if (a.is_read)
                smmuv3::fill_read_data(t, 0);
            pv::Tx_Result result = pv::Tx_Result::OK;
            smrg_configuration_access_fault(result, n, t, a.is_read, a.debug);
            a.results = 0;  // answered by the owner
            return result;
        }
        a.results |= a.is_read ? 0x40000001u : 0x40000002u;
        const register_member_t m = name_member(name);
        if (a.is_read)
            smmuv3::finish_register_read(sink_, a, m, 0);
        else
            trace_v2_register_refusal(sink_, a, m.slot, 0, true);
        a.results = 0;  // answered here: OK
        return pv::Tx_Result::OK;
    };
    if (n >= numsmrg_)
        return absent("SMMU_STREAM_MAPPING_TABLE_NON_EXISTENT_REGISTER_GROUP");
    if (!((ses_ && secure) || n < non_secure_groups_))
        return absent("SMMU_STREAM_MAPPING_TABLE_INACCESSIBLE_REGISTER_GROUP");
    const register_member_t m = stream_mapping_member(smr, n);
    uint32_t value = 0;
    if (smr)
        stream_mapping_table.read_smr(n, value);
    else
        stream_mapping_table.read_s2cr(n, value);
    // The caller's callback may change the group's register: it is called here, with the
    // register, and what it leaves is stored through the table, which matches again.
    const auto on_access = a.on_access;
    a.on_access = nullptr;
    auto store = [&](uint32_t v) {
        if (smr)
            stream_mapping_table.write_smr(n, v);
        else
            stream_mapping_table.write_s2cr(n, v);
    };
    if (a.is_read) {
        if (smr && !stream_mapping_table.configuration().stream_matching)
            a.results |= 0x40000001u;  // no stream matching: the match registers read as zero
        const pv::Tx_Result result = smmuv3::finish_register_read(sink_, a, m, value);
        if (on_access && !results::refused(a.results)) {
            uint64_t stored = value;
            on_access(a.callback_args, stored);
            if (uint32_t(stored) != value)
                store(uint32_t(stored));
        }
        return result;
    }
    const stream_mapping_table_t::configuration_t& c = stream_mapping_table.configuration();
    smmuv3::register_storage_t cell{32};
    cell.set_valid(smr ? c.smr_implemented : c.s2cr_implemented);
    cell.set_silently(value);
    uint32_t status = 1;
    if (smr)
        write_smr_with_report(status, a, cell, n, true);
    else
        write_s2cr_with_report(status, a, cell, n, true);
    if (results::refused(a.results))
        return pv::Tx_Result::OK;
    uint64_t stored = cell.get();
    if (on_access)
        on_access(a.callback_args, stored);
    store(uint32_t(stored));
    return status == 2 ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

// A group's register as its line shows it: the group's index, its fields or printer.
register_member_t register_file_t::stream_mapping_member(bool smr, unsigned group) const {
    register_member_t m;
    m.v2 = true;
    m.width = 32;
    m.slot.index = int(group);
    if (smr)
        m.slot.row = &smmuv3::v2_layouts::table().rows[smmuv3::v2_layouts::kSMMU_SMRn];
    else
        m.slot.printer = print_s2cr;
    const v2_access_row_t& own = v2rows::access_table().rows[smr ? v2rows::kSMMU_SMRn : v2rows::kSMMU_S2CRn];
    m.diff = own.diff;
    m.diff_count = own.diff_count;
    return m;
}

uint32_t& register_file_t::write_smr_with_report(uint32_t& slot, access_t& a, smmuv3::register_storage_t& cell,
                                                 unsigned group, bool report) {
    return write_group_register(slot, a, cell, stream_mapping_member(true, group), report);
}

uint32_t& register_file_t::write_s2cr_with_report(uint32_t& slot, access_t& a, smmuv3::register_storage_t& cell,
                                                  unsigned group, bool report) {
    return write_group_register(slot, a, cell, stream_mapping_member(false, group), report);
}

namespace {
// Where the lines of a write without its report go: nobody hears them.
struct unreported_t final : smmuv3::register_trace_sink_if {
    bool active(smmuv3::register_trace_t) const override { return false; }
    void fire(smmuv3::register_trace_t, const std::string&) override {}
};
}  // namespace

// A refused write is traced as refused; an accepted one updates the cell, with the reports.
uint32_t& register_file_t::write_group_register(uint32_t& slot, access_t& a, smmuv3::register_storage_t& cell,
                                                register_member_t m, bool report) {
    unreported_t unreported;
    smmuv3::register_trace_sink_if& sink = report ? static_cast<smmuv3::register_trace_sink_if&>(sink_) : unreported;
    m.listing_kept = true;  // a group's report lists every field the access asked for
    m.wide_write_mask = true;
    // A write to the low word alone takes bits 63:32 into its mask, as a 64-bit register's does.
    if (a.low_word_only)
        a.zero_upper = true;
    if (results::refused(a.results))
        trace_v2_register_write(sink, a, m.slot, cell.get(), true);
    else
        smmuv3::finish_register_write(sink, a, m, cell);
    slot = (a.results & results::is_faulting) ? 2u : 1u;
    return slot;
}

// ---- global register space 1 ----

namespace {
std::ostream& print_cbar(std::ostream& os, uint64_t v) { return SMMU::print_SMMU_CBARn(os, uint32_t(v)); }

// The rows of page 1's words, and their line forms.
struct gr1_decode_t {
    std::array<int16_t, kWords> word;
    gr1_decode_t() {
        word.fill(-1);
        const smmuv3::v2_access_table_t& t = v2rows::access_table();
        for (std::size_t i = 0; i < t.count; ++i) {
            const v2_access_row_t& r = t.rows[i];
            if (r.space != smmuv3::v2_space_t::gr1)
                continue;
            for (uint32_t c = 0; c < r.count; ++c)
                if ((r.offset + c * uint32_t(r.stride)) / 4 < kWords)
                    word[(r.offset + c * uint32_t(r.stride)) / 4] = int16_t(i);
        }
    }
};
const gr1_decode_t kGr1Decode;
}  // namespace

// The banks' attribute registers: each world its banks (the secure world all); a bank that is
// not implemented or not the access's reads zero and keeps its value, answered OK. Any other
// offset is reserved, a wrong size (version 8: 4 or 8 bytes, else 4) refused on the bus too.
pv::Tx_Result register_file_t::gr1_access(access_t& a) {
    pv::TransactionBase& t = *a.transaction;
    a.access_checked = false;  // a pair of 4-byte beats is one 4-byte value here
    const bool secure = secure_access(t);
    const std::size_t i = a.offset / 4;
    const int16_t found = i < kWords ? kGr1Decode.word[i] : int16_t(-1);
    const v2_access_row_t* r = found >= 0 ? &v2rows::access_table().rows[found] : nullptr;
    const uint32_t facts = gr0_facts(secure);
    if (!r || (r->read.when & facts) != r->read.when) {
        const uint32_t b = t.getBeatBytes();
        const bool wrong = architecture_version_ == 8 ? (b != 4 && b != 8) : b != 4;
        if (a.is_read) {
            // An undecoded word reads as the space's zero word, as global register space 0's
            // reserved words do; only a wrong size refuses it.
            if (wrong)
                a.results |= kNarrow;
            const pv::Tx_Result result = smmuv3::finish_register_read_on(sink_, a, name_member("SMMU_RESERVED"), gr1_reserved_);
            a.results = 0;  // answered here
            return result;
        }
        a.results |= 0x48000002u | (wrong ? kNarrow : 0u);
        trace_v2_register_refusal(sink_, a, name_member("SMMU_RESERVED").slot, 0, true);
        a.results = 0;  // answered here: a wrong size aborts the bus access too
        return wrong ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
    }
    const unsigned which = r->row == v2rows::kSMMU_CBARn ? 0 : r->row == v2rows::kSMMU_CBFRSYNRAn ? 1 : 2;
    const unsigned n = (a.offset - r->offset) / 4;
    const register_member_t& m = gr1_register_member(v2rows::row(r->row));
    smmuv3::register_storage_t* cbar = context_banks_ ? context_banks_->attribute_register(n, 0) : nullptr;
    smmuv3::register_storage_t* cell = context_banks_ ? context_banks_->attribute_register(n, which) : nullptr;
    const bool implemented = cbar && cell && cbar->preserved() != 0xFFFFFFFFu;
    if (!implemented || !(secure || n < non_secure_bank_count())) {
        a.results |= a.is_read ? 0x40000001u : 0x40000002u;
        if (a.is_read)
            smmuv3::finish_register_read(sink_, a, m, cell ? cell->get() : 0);
        else if (which == 0)
            trace_SMMU_CBARn_write(a, cell ? cell->get() : 0);
        else if (which == 1)
            trace_SMMU_CBFRSYNRAn_write(a, cell ? cell->get() : 0);
        else
            trace_SMMU_CBA2Rn_write(a, cell ? cell->get() : 0);
        a.results = 0;  // answered here: OK
        return pv::Tx_Result::OK;
    }
    if (which == 1 && !secure) {
        a.override_mask = 0x7FFF0000;  // SSD_Index: the secure world's
        a.override_value = 0;
    }
    if (a.is_read)
        return read_through_holder(a, m, cell->word());
    pv::Tx_Result result = pv::Tx_Result::OK;
    return which == 0 ? write_SMMU_CBARn_value(result, a, *cell)
           : which == 1 ? write_SMMU_CBFRSYNRAn_value(result, a, *cell)
                        : write_SMMU_CBA2Rn_value(result, a, *cell);
}

const register_member_t& gr1_register_member(v2rows::row row) {
    static const std::vector<register_member_t> members = [] {
        std::vector<register_member_t> m(v2rows::kRows);
        const smmuv3::v2_access_table_t& t = v2rows::access_table();
        for (v2rows::row r : {v2rows::kSMMU_CBARn, v2rows::kSMMU_CBFRSYNRAn, v2rows::kSMMU_CBA2Rn}) {
            if (r == v2rows::kSMMU_CBARn) {
                m[r].slot.printer = print_cbar;  // the layout its TYPE selects
                m[r].v2 = true;
            } else {
                m[r] = row_member(r);
            }
            m[r].diff = t.rows[r].diff;
            m[r].diff_count = t.rows[r].diff_count;
        }
        m[v2rows::kSMMU_SSDRn] = row_member(v2rows::kSMMU_SSDRn);
        return m;
    }();
    return members[row];
}

// ---- implementation-defined registers ----

namespace {
// The access as the product's hooks see it.
SMMU::imp_def_register_access_t product_access(const register_access_t& a, bool secure) {
    const pv::TransactionBase& t = *a.transaction;
    SMMU::imp_def_register_access_t access;
    access.offset = a.offset;
    access.is_read = a.is_read;
    const uint32_t beat = t.getBeatBytes();
    access.data = t.data() && beat <= 8 && smmuv3::remaining_data_bytes(t) >= beat ? t.data() : nullptr;
    access.size = access.data ? beat : 0;
    access.non_secure = !secure;
    access.privileged = !t.getAttributes() || t.getAttributes()->isPrivileged();
    return access;
}
}  // namespace

// An otherwise unassigned offset the product claims: "SMMU_GR0_IMP_DEF_REGISTER", a scratch zero
// (kind 2 faults). Answers false when the product does not claim it.

bool register_file_t::claim_gr0_register_read(access_t& a, bool secure, pv::Tx_Result& result) {
    unsigned kind = 0;
    imp_def_register_access_t access = product_access(a, secure);
    if (!implementation_->read_imp_def_register(kind, access))
        return false;
    if (kind == 2)
        a.results |= 0xC0000000u;
    read_SMMU_GR0_IMP_DEF_REGISTER(result, a);
    if (results::refused(a.results)) {
        a.results = 0;  // answered here: zeros and OK, for a debugger too
        result = pv::Tx_Result::OK;
    }
    return true;
}

bool register_file_t::claim_gr0_register_write(access_t& a, bool secure, pv::Tx_Result& result) {
    unsigned kind = 0;
    imp_def_register_access_t access = product_access(a, secure);
    if (!implementation_->write_imp_def_register(kind, access))
        return false;
    if (kind == 2)
        a.results |= 0xC0000000u;
    write_SMMU_GR0_IMP_DEF_REGISTER(result, a);
    if (results::refused(a.results)) {
        a.results = 0;  // answered here: OK
        result = pv::Tx_Result::OK;
    }
    return true;
}

pv::Tx_Result register_file_t::imp_def_access(access_t& a, const v2_access_row_t& r, bool secure) {
    if (results::refused(a.results)) {
        if (a.is_read)
            return smmuv3::finish_register_read(sink_, a, gr0_decode().member[r.row], 0);
        trace_v2_register_refusal(sink_, a, gr0_decode().member[r.row].slot, 0, true);
        return pv::Tx_Result::OK;
    }
    imp_def_register_access_t access = product_access(a, secure);
    imp_def_if& p = *implementation_;
    switch (r.row) {
    case v2rows::kSMMU_sCR2: case v2rows::kSMMU_NSCR2: {
        const unsigned copy = r.row == v2rows::kSMMU_NSCR2 ? 1 : 0;
        return a.is_read ? p.read_cr2(copy, access) : p.write_cr2(copy, access);
    }
    case v2rows::kSMMU_sACR: case v2rows::kSMMU_NSACR: {
        const unsigned copy = r.row == v2rows::kSMMU_NSACR ? 1 : 0;
        return a.is_read ? p.read_acr(copy, access) : p.write_acr(copy, access);
    }
    default: {
        const unsigned n = r.row == v2rows::kSMMU_IDR5 ? 5 : 4;
        return a.is_read ? p.read_imp_def_id_register(n, access) : p.write_imp_def_id_register(n, access);
    }
    }
}

// ---- reads ----

// The quick read's table: every plain word of each world that no identification window covers.
void register_file_t::bind_quick_gr0() {
    static const uint32_t kZero = 0;
    constexpr bool kLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const gr0_decode_t& decode = gr0_decode();
    quick_gr0_words_.assign(2 * kWords, 0);
    for (std::size_t world = 0; world < 2; ++world)
        for (std::size_t i = 0; i < kWords; ++i) {
            const int16_t row = decode.quick[world][i];
            if (row < 0 || uint64_t(4 * i) - id_window_offset < 4 * uint64_t(id_window.size()))
                continue;
            const gr0_cell_t& c = gr0_cells_[std::size_t(row)];
            const bool high = (i & 1) && c.wide;
            // The byte offset of a 64-bit value's word in the host's order.
            const uintptr_t half = high == kLittle ? 4 : 0;
            const void* at = &kZero;
            if (c.view && world == 1 && ses_) {
                // A non-secure reader of a file with SES sees the views.
                quick_gr0_words_[kWords + i] = c.view == 1 ? kQuickIdr0View : kQuickIdr1View;
                continue;
            }
            if (c.view)
                at = high ? &kZero : c.view == 1 ? &SMMU_IDR0 : &SMMU_IDR1;
            else if (c.cell)
                at = reinterpret_cast<const char*>(c.cell->value_address()) + half;
            else if (c.word)
                at = high ? &kZero : c.word;
            else if (c.dword)
                at = reinterpret_cast<const char*>(c.dword) + half;
            quick_gr0_words_[world * kWords + i] = reinterpret_cast<uintptr_t>(at);
        }
    quick_gr0_ = dispatcher_ ? nullptr : quick_gr0_words_.data();
    quick_gr0_stop_.set_own(kNoQuickTable, !quick_gr0_);
}

// The page's implementation-defined checks: a refused access's note, then its line as the
// pseudo-register's (a read's data zero).
bool register_file_t::check_gr0_imp_def_read_access(access_t& a) {
    if (check_imp_def_access(a.debug, a, &imp_def_if::check_gr0_access, "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS"))
        return true;
    smmuv3::fill_read_data(*a.transaction, 0);
    trace_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
    return false;
}

bool register_file_t::check_gr0_write_access(bool is_debug, access_t& a) {
    a.debug = is_debug;  // the check's debug bit
    if (check_imp_def_access(a.debug, a, &imp_def_if::check_gr0_access, "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS"))
        return true;
    trace_SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS_write(a, 0);
    return false;
}

pv::Tx_Result register_file_t::read_gr0(access_t& a) {
    pv::ReadTransaction& t = static_cast<pv::ReadTransaction&>(*a.transaction);
    if (!check_gasrae(a))
        return pv::Tx_Result::OK;
    if (!check_gr0_imp_def_read_access(a))
        return pv::Tx_Result::OK;
    a.access_checked = true;
    const gr0_decode_t& decode = gr0_decode();
    const smmuv3::v2_access_table_t& table = v2rows::access_table();
    const bool secure = secure_access(t);
    const std::size_t i = a.offset / 4;
    const int16_t found = i < kWords ? decode.word[secure ? 0 : 1][i] : int16_t(-1);
    const v2_access_row_t* r = found >= 0 ? &table.rows[found] : nullptr;
    pv::Tx_Result claimed = pv::Tx_Result::OK;
    if (!r && claim_gr0_register_read(a, secure, claimed))
        return claimed;
    const uint32_t facts = r && r->read.when ? gr0_facts(secure) : 0;
    if (!r || (r->read.when & facts) != r->read.when || r->read.shape == v2_shape_t::reserved ||
        r->read.shape == v2_shape_t::unpredictable || r->read.shape == v2_shape_t::ignored) {
        a.results |= kReservedRead;
        smmuv3::finish_register_read_on(sink_, a, decode.member[v2rows::kReserved], gr0_reserved_);
        a.results &= ~results::is_non_updating;  // answered here: OK with zeros
        return pv::Tx_Result::OK;
    }
    const v2_direction_t& d = r->read;
    const register_member_t& m = decode.member[r->row];
    switch (d.shape) {
    case v2_shape_t::bad_address:
        a.results |= kBadAddress;
        smmuv3::finish_register_read(sink_, a, m, 0);
        a.results = 0;  // answered here
        return pv::Tx_Result::OK;
    case v2_shape_t::no_narrow:
        if (!check_64bit_register_access(a))
            return smmuv3::finish_register_read(sink_, a, m, 0);
        break;
    case v2_shape_t::one_beat:
        if (!single_word(t))
            a.results |= kWrongSize;
        break;
    case v2_shape_t::wide:
        if (!wide_access(t))
            a.results |= kWrongSize;
        break;
    default:
        break;
    }
    if (d.hook == v2_hook_t::imp_def)
        return imp_def_access(a, *r, secure);
    if (d.hook == v2_hook_t::stream_mapping)
        return stream_mapping_access(a, *r, secure);
    if (!secure && !r->non_secure_view)
        a.results |= kRefusedNonSecure;
    a.results |= d.refusal;
    if (d.hook == v2_hook_t::gats || d.hook == v2_hook_t::gats_status)
        return gats_access(a, *r, secure);
    if (d.hook == v2_hook_t::hide_ssd_index && (d.hook_when & gr0_facts(secure)) == d.hook_when) {
        a.override_mask = 0x7FFF0000;  // SSD_Index reads zero
        a.override_value = 0;
    }
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (!(d.refusal & results::read_as_zero) && (d.hook == v2_hook_t::id_view || d.hook == v2_hook_t::tlb_status)) {
        // A word composed for this one read goes through a holder as a register's does: a
        // caller's callback gets that word (an alias: its slot).
        uint32_t composed = uint32_t(gr0_value(*r, d, a));
        if (r->row == v2rows::kSMMU_NSTLBGSTATUS && results::refused(a.results))
            throw_read_failure_NSTLBGSTATUS(a, composed, true);
        return read_through_holder(a, m, composed);
    }
    if (!(d.refusal & results::read_as_zero)) {
        // The row's storage itself: a caller's callback gets it (an alias: its slot).
        if (r->row == v2rows::kSMMU_CR0)
            return read_SMMU_CR0(result, a, SMMU_CR0);
        if (r->row == v2rows::kSMMU_SCR0)
            return read_SMMU_SCR0(result, a, SMMU_sCR0);
        if (r->row == v2rows::kSMMU_NSCR0) {
            SMMU_CR0_reg_t* const shown = &SMMU_CR0;
            return read_SMMU_NSCR0(result, a, shown);
        }
        if (r->row == v2rows::kSMMU_RESERVED)
            return read_SMMU_RESERVED(result, a, gr0_reserved_);
        const gr0_cell_t& c = gr0_cells_[r->row];
        if (c.cell)
            return read_through_holder(a, m, c.cell->word());
        if (c.word)
            return read_through_holder(a, m, *c.word);
        if (c.dword)
            return read_through_holder(a, m, *c.dword);
    }
    return smmuv3::finish_register_read(sink_, a, m, (d.refusal & results::read_as_zero) ? 0 : gr0_value(*r, d, a));
}

// The three views of SMMU_sCR0 through their holders (the alias: the slot that holds where
// SMMU_CR0 lives).
pv::Tx_Result& register_file_t::read_SMMU_CR0(pv::Tx_Result& result, access_t& a, SMMU_CR0_reg_t& reg) {
    result = read_through_holder(a, gr0_register_member(v2rows::kSMMU_CR0), reg.cell.word());
    return result;
}

pv::Tx_Result& register_file_t::read_SMMU_SCR0(pv::Tx_Result& result, access_t& a, SMMU_SCR0_reg_t& reg) {
    result = read_through_holder(a, gr0_register_member(v2rows::kSMMU_SCR0), reg.cell.word());
    return result;
}

pv::Tx_Result& register_file_t::read_SMMU_NSCR0(pv::Tx_Result& result, access_t& a,
                                                 SMMU_CR0_reg_t* const& reg) {
    result = read_through_holder(a, gr0_register_member(v2rows::kSMMU_NSCR0), reg->cell.word());
    return result;
}

// ---- writes ----

namespace {
// The commands of the global TLB maintenance registers: the kind, whether the register's value
// is written (on a scratch value) and what of it the command takes.
enum class operand_t : uint8_t { none, vmid, address_32, address_64 };
struct tlb_command_row_t {
    v2rows::row row;
    SMMU::tlb_invalidate_kind_t kind;
    operand_t operand;
    bool last_level;
};
constexpr tlb_command_row_t kTlbCommands[] = {
    {v2rows::kSMMU_STLBIALL, SMMU::stlbi_all, operand_t::none, false},
    {v2rows::kSMMU_TLBIVMID, SMMU::tlbi_vmid, operand_t::vmid, false},
    {v2rows::kSMMU_TLBIALLNSNH, SMMU::tlbi_allnsnh, operand_t::none, false},
    {v2rows::kSMMU_TLBIALLH, SMMU::tlbi_allh, operand_t::none, false},
    {v2rows::kSMMU_TLBIVAH_32, SMMU::tlbi_vah, operand_t::address_32, false},
    {v2rows::kSMMU_STLBIVALM, SMMU::stlbi_vam, operand_t::address_64, true},
    {v2rows::kSMMU_STLBIVAM, SMMU::stlbi_vam, operand_t::address_64, false},
    {v2rows::kSMMU_TLBIVALH64, SMMU::tlbi_vah, operand_t::address_64, true},
    {v2rows::kSMMU_TLBIVMIDS1, SMMU::tlbi_vmids1, operand_t::vmid, false},
    {v2rows::kSMMU_STLBIALLM, SMMU::stlbi_allm, operand_t::none, false},
    {v2rows::kSMMU_TLBIVAH64, SMMU::tlbi_vah, operand_t::address_64, false},
};
}  // namespace

// A TLB maintenance or sync register written without refusal: the value written on a scratch
// value (its line), then the command on the queue of the access's world; a debugger's command
// or sync completes at once.
pv::Tx_Result register_file_t::gr0_tlb_write(access_t& a, const v2_access_row_t& r, bool secure) {
    const bool ns = !secure;
    const bool debug = a.debug;
    const register_member_t& m = gr0_decode().member[r.row];
    if (r.write.hook == v2_hook_t::tlb_sync) {
        if (tlb_)
            tlb_->sync(r.row == v2rows::kSMMU_NSTLBGSYNC || ns, debug);
        return pv::Tx_Result::OK;
    }
    const tlb_command_row_t* c = nullptr;
    for (const tlb_command_row_t& k : kTlbCommands)
        if (k.row == r.row)
            c = &k;
    if (!c)
        return pv::Tx_Result::OK;
    tlb_invalidation_command_t command;
    command.command = c->kind;
    command.ns = c->kind == tlbi_vmid || c->kind == tlbi_vmids1;
    command.last_level = c->last_level;
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (c->operand != operand_t::none) {
        smmuv3::register_storage_t scratch{m.width};
        // A single 32-bit beat of a 64-bit command register leaves the upper word zero.
        if (m.width == 64 && !wide_access(*a.transaction))
            a.zero_upper = true;
        value_write_of(r.row)(result, a, scratch, true);
        if (results::refused(a.results))
            return result;
        const uint64_t v = scratch.get();
        if (c->operand == operand_t::vmid)
            command.vmid = uint16_t(v & 0xFF);
        else if (c->operand == operand_t::address_32)
            command.address = v & 0xFFFFF000u;
        else
            command.address = (v << 12) & 0x00FFFFFFFFFFF000ull;
    }
    if (tlb_)
        tlb_->submit_global_command(ns, command, debug);
    return result;
}

pv::Tx_Result register_file_t::write_gr0(access_t& a) {
    pv::WriteTransaction& t = static_cast<pv::WriteTransaction&>(*a.transaction);
    if (!check_gasrae_for_write(a))
        return pv::Tx_Result::OK;
    if (!check_gr0_write_access(a.debug, a))
        return pv::Tx_Result::OK;
    a.access_checked = true;
    const gr0_decode_t& decode = gr0_decode();
    const smmuv3::v2_access_table_t& table = v2rows::access_table();
    const bool secure = secure_access(t);
    const std::size_t i = a.offset / 4;
    const int16_t found = i < kWords ? decode.word[secure ? 0 : 1][i] : int16_t(-1);
    const v2_access_row_t* r = found >= 0 ? &table.rows[found] : nullptr;
    // A refusal's line is the register's own write report; a reserved word's is "Reserved".
    auto refuse = [&](uint32_t word, std::size_t row, uint64_t value) {
        a.results |= word;
        if (row == v2rows::kReserved)
            trace_v2_register_write(a, true);
        else
            write_trace_of(row)(a, value, true);
        return pv::Tx_Result::OK;
    };
    // Answered here: OK whatever the word.
    auto answered = [&](uint32_t word, std::size_t row) {
        refuse(word, row, 0);
        a.results &= ~results::is_non_updating;
        return pv::Tx_Result::OK;
    };
    pv::Tx_Result claimed = pv::Tx_Result::OK;
    if (!r && claim_gr0_register_write(a, secure, claimed))
        return claimed;
    if (!r)
        return answered(kReservedWrite, v2rows::kReserved);
    const v2_direction_t& d = r->write;
    const uint32_t facts = gr0_facts(secure);
    if ((d.when & facts) != d.when || d.shape == v2_shape_t::reserved || d.shape == v2_shape_t::unpredictable ||
        d.shape == v2_shape_t::ignored)
        return answered(kReservedWrite, v2rows::kReserved);
    // The upper word of a by-address command register: ignored, nothing queued.
    if (d.shape == v2_shape_t::bad_address)
        return answered(0x40000002u, r->row);
    // Any size but 4 or 8 bytes is refused as a wrong size (never an exception); a misaligned
    // beat as an alignment fault.
    if (d.shape == v2_shape_t::no_narrow && !check_64bit_register_write(a))
        return refuse(0, r->row, 0);
    if (d.hook == v2_hook_t::imp_def)
        return imp_def_access(a, *r, secure);
    if (d.hook == v2_hook_t::stream_mapping)
        return stream_mapping_access(a, *r, secure);
    if ((d.shape == v2_shape_t::one_beat && !single_word(t)) || (d.shape == v2_shape_t::wide && !wide_access(t)))
        a.results |= kNarrow;
    if (!secure && !r->non_secure_view)
        a.results |= kRefusedNonSecure;
    a.results |= d.refusal;
    if (d.hook == v2_hook_t::gats || d.hook == v2_hook_t::gats_status)
        return gats_access(a, *r, secure);
    const bool command = d.hook == v2_hook_t::tlb_command || d.hook == v2_hook_t::tlb_sync;
    if (results::refused(a.results))
        return refuse(0, r->row, command ? 0 : gr0_value(*r, d, a));
    a.write_one_to_clear = d.one_to_clear;
    a.no_ignore_check = d.quiet || command;  // command registers take no ignored-bit check
    if (command)
        return gr0_tlb_write(a, *r, secure);
    if (d.hook == v2_hook_t::hide_ssd_index && (d.hook_when & facts) == d.hook_when) {
        a.override_mask = 0x7FFF0000;  // SSD_Index is never changed by the non-secure world
        a.override_value = 0;
    }
    const std::size_t shown = r->shown >= 0 ? std::size_t(r->shown) : r->row;
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (r->row == v2rows::kSMMU_RESERVED) {
        held_reserved_write_t holder{&a, &gr0_reserved_};
        return complete_held_reserved_write(result, holder, true);
    }
    // The register's own value write (an alias's: through it into the register it shows).
    const value_write_t value_write = value_write_of(r->row);
    if (table.rows[shown].zero_only) {
        smmuv3::register_storage_t zero{32};
        zero.set_valid(0);  // reads zero whatever is written
        return value_write(result, a, zero, true);
    }
    const gr0_cell_t& c = gr0_cells_[shown];
    if (c.cell) {
        const uint64_t before = c.cell->get();
        value_write(result, a, *c.cell, true);
        if (d.hook == v2_hook_t::stalld && ((before ^ c.cell->get()) & 0x100) && context_banks_) {
            // The copy written decides the world and its scope flag (SMMU_NSCR0 writes the non-secure one).
            const bool ns_copy = table.rows[shown].non_secure_view;
            context_banks_->update_bank_flags(ns_copy, (c.cell->get() >> 8) & 1, ns_copy ? stalld_all_banks_ns : stalld_all_banks_s);
        }
        return result;
    }
    if (c.dword) {
        smmuv3::register_storage_t cell{64};
        cell.set_silently(*c.dword);
        value_write(result, a, cell, true);
        *c.dword = cell.get();
        return result;
    }
    if (c.word) {
        // A plain word: the completion works on a cell that holds it.
        smmuv3::register_storage_t cell{32};
        cell.set_silently(*c.word);
        value_write(result, a, cell, true);
        *c.word = uint32_t(cell.get());
        return result;
    }
    return answered(kReservedWrite, v2rows::kReserved);
}

}  // namespace SMMU
