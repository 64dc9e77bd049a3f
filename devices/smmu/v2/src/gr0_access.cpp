// Global register space 0: the views of the banked registers by world, the identification
// registers' non-secure views, the fault registers' write modes and the refusals, each over the
// one read and write completion.
#include "smmuv2/register_file.h"
#include "smmuv2/register_printers.h"
#include "register_members.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
namespace v2rows = smmuv3::v2;
using members::is_non_secure;
using members::name_member;
using members::row_member;

namespace {

bool single_word(const pv::TransactionBase& t) { return t.getBeatBytes() == 4 && t.getBeatCount() != 2; }
bool wide_access(const pv::TransactionBase& t) {
    return t.getBeatBytes() == 8 || (t.getBeatBytes() == 4 && t.getBeatCount() == 2);
}



std::ostream& print_gr0_denied(std::ostream& os, uint64_t v) {
    os << "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ ";
    print_All_field(os, uint32_t(v));
    return os << " ]";
}

constexpr uint32_t kRefusedNonSecure = 0xE0000000u;
constexpr uint32_t kReservedRead = 0x40000011u, kReservedWrite = 0x40000012u;
constexpr uint32_t kReadOnlyWrite = 0x48000002u;

}  // namespace

// ---- reads ----

pv::Tx_Result register_file_t::read_gr0(access_t& a) {
    pv::ReadTransaction& t = static_cast<pv::ReadTransaction&>(*a.transaction);
    if (!check_gasrae(a))
        return pv::Tx_Result::OK;
    if (!check_area(a, imp_def_if::gr0_area, "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS")) {
        register_member_t m;
        m.slot.printer = print_gr0_denied;
        m.v2 = true;
        smmuv3::fill_read_data(t, 0);
        smmuv3::trace_refused_access(sink_, a, m.slot, 0);
        return pv::Tx_Result::OK;
    }
    a.wide_pair = true;
    const bool secure = secure_access(t);
    const bool ns = !secure;
    auto read = [&](const register_member_t& m, uint64_t value) {
        return smmuv3::complete_register_read(sink_, a, m, value);
    };
    // A refusal: the read data, the register's line; the entry converts the word.
    auto refuse = [&](uint32_t word, const register_member_t& m, uint64_t value) {
        a.results |= word;
        return smmuv3::complete_register_read(sink_, a, m, value);
    };
    auto reserved = [&]() {
        a.results |= kReservedRead;
        smmuv3::complete_register_read(sink_, a, name_member("Reserved", 32, true), 0);
        a.results &= ~(results::is_non_updating);  // answered here: OK with zeros
        return pv::Tx_Result::OK;
    };
    // A write-only register: 0x48000001 for a single 32-bit read, 0xCC000001 for any other.
    auto write_only = [&](const register_member_t& m) {
        return refuse(single_word(t) ? 0x48000001u : 0xCC000001u, m, 0);
    };
    const bool v7 = architecture_version_ == 7;
    switch (a.offset) {
    case 0x000:
        return secure ? read(row_member(v2rows::kSMMU_SCR0), SMMU_sCR0.value())
                      : read(row_member(v2rows::kSMMU_CR0), SMMU_CR0.value());
    case 0x004:
        if (!secure)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_SCR1), SMMU_sCR1.value());
        return read(row_member(v2rows::kSMMU_SCR1), SMMU_sCR1.value());
    case 0x00C: case 0x014: case 0x018: case 0x01C: case 0x05C:
        return read(name_member("SMMU_RESERVED"), 0);
    case 0x020: return read(row_member(v2rows::kSMMU_IDR0), idr0_view(is_non_secure(t)));
    case 0x024: return read(row_member(v2rows::kSMMU_IDR1), idr1_view(is_non_secure(t)));
    case 0x028: return read(row_member(v2rows::kSMMU_IDR2), SMMU_IDR2);
    case 0x02C: return read(row_member(v2rows::kSMMU_IDR3), SMMU_IDR3);
    case 0x038: return read(row_member(v2rows::kSMMU_IDR6), SMMU_IDR6);
    case 0x03C: return read(row_member(v2rows::kSMMU_IDR7), SMMU_IDR7);
    case 0x040: case 0x044:
        return secure ? read(row_member(v2rows::kSMMU_SGFAR), SMMU_SGFAR.get())
                      : read(row_member(v2rows::kSMMU_GFAR), SMMU_GFAR.get());
    case 0x048:
        return secure ? read(row_member(v2rows::kSMMU_SGFSR), SMMU_SGFSR.get())
                      : read(row_member(v2rows::kSMMU_GFSR), SMMU_GFSR.get());
    case 0x04C:
        return secure ? refuse(0xC8000000u, row_member(v2rows::kSMMU_SGFSR), SMMU_SGFSR.get())
                      : refuse(0xC8000000u, row_member(v2rows::kSMMU_GFSR, "SMMU_GFSRRESTORE"), SMMU_GFSR.get());
    case 0x050:
        return secure ? read(row_member(v2rows::kSMMU_SGFSYNR0), SMMU_SGFSYNR0.get())
                      : read(row_member(v2rows::kSMMU_GFSYNR0), SMMU_GFSYNR0.get());
    case 0x054:
        if (secure)
            return read(row_member(v2rows::kSMMU_SGFSYNR1), SMMU_SGFSYNR1.get());
        a.override_mask = 0x7FFF0000;  // SSD_Index reads zero in the non-secure view
        a.override_value = 0;
        return read(row_member(v2rows::kSMMU_GFSYNR1), SMMU_GFSYNR1.get());
    case 0x058:
        return secure ? read(row_member(v2rows::kSMMU_SGFSYNR2), SMMU_SGFSYNR2)
                      : read(row_member(v2rows::kSMMU_GFSYNR2), SMMU_GFSYNR2);
    case 0x060:
        if (!single_word(t))
            a.results |= 0xC4000000u;
        if (ns)
            a.results |= kRefusedNonSecure;
        return refuse(0x48000001u, name_member("SMMU_STLBIALL"), 0);
    case 0x064: return write_only(row_member(v2rows::kSMMU_TLBIVMID));
    case 0x068: return write_only(name_member("SMMU_TLBIALLNSNH"));
    case 0x06C: return write_only(name_member("SMMU_TLBIALLH"));
    case 0x070: return write_only(name_member(ns ? "SMMU_TLBGSYNC" : "SMMU_STLBGSYNC"));
    case 0x074:
        // The invalidation queue's sync state belongs to the TLB: no sync is pending here.
        return secure ? read(row_member(v2rows::kSMMU_STLBGSTATUS), 0) : read(row_member(v2rows::kSMMU_TLBGSTATUS), 0);
    case 0x078: return write_only(row_member(v2rows::kSMMU_TLBIVAH_32));
    case 0x0A0: case 0x0A8:
        if (v7)
            return reserved();
        // A 1- or 2-byte access is refused as a wrong size (never an exception).
        if (t.getBeatBytes() < 4)
            return refuse(0xC4000000u, row_member(a.offset == 0x0A0 ? v2rows::kSMMU_STLBIVALM : v2rows::kSMMU_STLBIVAM), 0);
        return refuse(ns ? 0xE8000001u : 0x48000001u,
                      row_member(a.offset == 0x0A0 ? v2rows::kSMMU_STLBIVALM : v2rows::kSMMU_STLBIVAM), 0);
    case 0x0A4: case 0x0AC: case 0x0B4: case 0x0C4: {
        if (v7)
            return reserved();
        const char* name = a.offset == 0x0A4   ? "SMMU_STLBIVALM_BadAddress"
                           : a.offset == 0x0AC ? "SMMU_STLBIVAM_BadAddress"
                           : a.offset == 0x0B4 ? "SMMU_TLBIVALH64_BadAddress"
                                               : "SMMU_TLBIVAH64_BadAddress";
        a.results |= 0x40000001u;
        smmuv3::complete_register_read(sink_, a, name_member(name), 0);
        a.results = 0;  // answered here
        return pv::Tx_Result::OK;
    }
    case 0x0B0: case 0x0C0:
        if (v7)
            return reserved();
        return refuse(wide_access(t) ? 0x48000001u : 0xCC000001u,
                      row_member(a.offset == 0x0B0 ? v2rows::kSMMU_TLBIVALH64 : v2rows::kSMMU_TLBIVAH64), 0);
    case 0x0B8:
        return v7 ? reserved() : write_only(row_member(v2rows::kSMMU_TLBIVMIDS1));
    case 0x0BC:
        return v7 || ns ? reserved() : write_only(name_member("SMMU_STLBIALLM"));
    case 0x400:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_CR0, "SMMU_NSCR0"), SMMU_CR0.value());
        return read(row_member(v2rows::kSMMU_CR0, "SMMU_NSCR0"), SMMU_CR0.value());
    case 0x440: case 0x444:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFAR, "SMMU_NSGFAR"), SMMU_GFAR.get());
        return read(row_member(v2rows::kSMMU_GFAR, "SMMU_NSGFAR"), SMMU_GFAR.get());
    case 0x448:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSR"), SMMU_GFSR.get());
        return read(row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSR"), SMMU_GFSR.get());
    case 0x44C:
        return refuse(0xC8000000u | (ns ? kRefusedNonSecure : 0), row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSRRESTORE"),
                      SMMU_GFSR.get());
    case 0x450:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSYNR0, "SMMU_NSGFSYNR0"), SMMU_GFSYNR0.get());
        return read(row_member(v2rows::kSMMU_GFSYNR0, "SMMU_NSGFSYNR0"), SMMU_GFSYNR0.get());
    case 0x454:
        if (ns)
            a.results |= kRefusedNonSecure;
        if (on(erratum_nsgfsynr1_bits_30_16)) {
            a.override_mask = 0x7FFF0000;
            a.override_value = 0;
        }
        return read(row_member(v2rows::kSMMU_GFSYNR1, "SMMU_NSGFSYNR1"), SMMU_GFSYNR1.get());
    case 0x458:
        if (ns)
            a.results |= kRefusedNonSecure;
        return read(row_member(v2rows::kSMMU_GFSYNR2), SMMU_GFSYNR2);
    case 0x470: return write_only(name_member("SMMU_NSTLBGSYNC"));
    case 0x474:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_TLBGSTATUS, "SMMU_NSTLBGSTATUS"), 0);
        return read(row_member(v2rows::kSMMU_TLBGSTATUS, "SMMU_NSTLBGSTATUS"), 0);
    default:
        break;
    }
    // The stream-mapping groups and the address-translation registers are served elsewhere;
    // until then they and every other offset read as reserved.
    return reserved();
}

// ---- writes ----

pv::Tx_Result register_file_t::write_gr0(access_t& a) {
    pv::WriteTransaction& t = static_cast<pv::WriteTransaction&>(*a.transaction);
    if (!check_gasrae(a))
        return pv::Tx_Result::OK;
    if (!check_area(a, imp_def_if::gr0_area, "SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS")) {
        register_member_t m;
        m.slot.printer = print_gr0_denied;
        m.v2 = true;
        smmuv3::trace_refused_access(sink_, a, m.slot, 0);
        return pv::Tx_Result::OK;
    }
    a.wide_pair = true;
    const bool secure = secure_access(t);
    const bool ns = !secure;
    auto write = [&](const register_member_t& m, smmuv3::register_storage_t& cell) {
        return smmuv3::complete_register_write(sink_, a, m, cell);
    };
    // A plain word: the completion works on a cell that holds it.
    auto write_word = [&](const register_member_t& m, uint32_t& word) {
        smmuv3::register_storage_t cell{32};
        cell.set_silently(word);
        const pv::Tx_Result r = smmuv3::complete_register_write(sink_, a, m, cell);
        word = uint32_t(cell.get());
        return r;
    };
    auto refuse = [&](uint32_t word, const register_member_t& m, uint64_t value) {
        a.results |= word;
        smmuv3::trace_refused_access(sink_, a, m.slot, value);
        return pv::Tx_Result::OK;
    };
    auto reserved = [&]() {
        a.results |= kReservedWrite;
        smmuv3::trace_refused_access(sink_, a, name_member("Reserved", 32, true).slot, 0);
        a.results &= ~results::is_non_updating;  // answered here
        return pv::Tx_Result::OK;
    };
    const bool v7 = architecture_version_ == 7;
    switch (a.offset) {
    case 0x000: {
        control_register_t& copy = secure ? SMMU_sCR0 : SMMU_CR0;
        const uint32_t before = copy.value();
        const pv::Tx_Result r = write(row_member(secure ? v2rows::kSMMU_SCR0 : v2rows::kSMMU_CR0), copy.cell);
        if (((before ^ copy.value()) & 0x100) && context_banks_)
            context_banks_->set_stall_disable(!secure, (copy.value() >> 8) & 1,
                                              secure ? s_stalld_all_ : ns_stalld_all_);
        return r;
    }
    case 0x004:
        if (!secure)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_SCR1), SMMU_sCR1.value());
        return write(row_member(v2rows::kSMMU_SCR1), SMMU_sCR1.cell);
    case 0x00C: case 0x014: case 0x018: case 0x01C: case 0x05C: {
        smmuv3::register_storage_t zero{32};
        zero.set_valid(0);  // reads zero whatever is written
        return write(name_member("SMMU_RESERVED"), zero);
    }
    case 0x020: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR0), idr0_view(is_non_secure(t)));
    case 0x024: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR1), idr1_view(is_non_secure(t)));
    case 0x028: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR2), SMMU_IDR2);
    case 0x02C: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR3), SMMU_IDR3);
    case 0x038: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR6), SMMU_IDR6);
    case 0x03C: return refuse(kReadOnlyWrite, row_member(v2rows::kSMMU_IDR7), SMMU_IDR7);
    case 0x074:
        return refuse(kReadOnlyWrite, row_member(secure ? v2rows::kSMMU_STLBGSTATUS : v2rows::kSMMU_TLBGSTATUS), 0);
    case 0x040: case 0x044:
        return secure ? write(row_member(v2rows::kSMMU_SGFAR), SMMU_SGFAR) : write(row_member(v2rows::kSMMU_GFAR), SMMU_GFAR);
    case 0x048:
        a.write_one_to_clear = true;
        return secure ? write(row_member(v2rows::kSMMU_SGFSR), SMMU_SGFSR) : write(row_member(v2rows::kSMMU_GFSR), SMMU_GFSR);
    case 0x04C:
        a.no_warnings = true;
        return secure ? write(row_member(v2rows::kSMMU_SGFSR), SMMU_SGFSR)
                      : write(row_member(v2rows::kSMMU_GFSR, "SMMU_GFSRRESTORE"), SMMU_GFSR);
    case 0x050:
        return secure ? write(row_member(v2rows::kSMMU_SGFSYNR0), SMMU_SGFSYNR0)
                      : write(row_member(v2rows::kSMMU_GFSYNR0), SMMU_GFSYNR0);
    case 0x054:
        if (secure)
            return write(row_member(v2rows::kSMMU_SGFSYNR1), SMMU_SGFSYNR1);
        a.override_mask = 0x7FFF0000;  // SSD_Index is never changed by the non-secure world
        a.override_value = 0;
        return write(row_member(v2rows::kSMMU_GFSYNR1), SMMU_GFSYNR1);
    case 0x058:
        return secure ? write_word(row_member(v2rows::kSMMU_SGFSYNR2), SMMU_SGFSYNR2)
                      : write_word(row_member(v2rows::kSMMU_GFSYNR2), SMMU_GFSYNR2);
    case 0x0A0: case 0x0A8:
        if (v7)
            return reserved();
        // A 1- or 2-byte write is refused as a wrong size (never an exception).
        if (t.getBeatBytes() < 4)
            return refuse(0xC4000000u, row_member(a.offset == 0x0A0 ? v2rows::kSMMU_STLBIVALM : v2rows::kSMMU_STLBIVAM), 0);
        return reserved();
    case 0x448:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSR"), SMMU_GFSR.get());
        a.write_one_to_clear = true;
        return write(row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSR"), SMMU_GFSR);
    case 0x44C:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSRRESTORE"), SMMU_GFSR.get());
        a.no_warnings = true;
        return write(row_member(v2rows::kSMMU_GFSR, "SMMU_NSGFSRRESTORE"), SMMU_GFSR);
    case 0x450:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSYNR0, "SMMU_NSGFSYNR0"), SMMU_GFSYNR0.get());
        return write(row_member(v2rows::kSMMU_GFSYNR0, "SMMU_NSGFSYNR0"), SMMU_GFSYNR0);
    case 0x454:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSYNR1, "SMMU_NSGFSYNR1"), SMMU_GFSYNR1.get());
        if (on(erratum_nsgfsynr1_bits_30_16)) {
            a.override_mask = 0x7FFF0000;
            a.override_value = 0;
        }
        return write(row_member(v2rows::kSMMU_GFSYNR1, "SMMU_NSGFSYNR1"), SMMU_GFSYNR1);
    case 0x458:
        if (ns)
            return refuse(kRefusedNonSecure, row_member(v2rows::kSMMU_GFSYNR2), SMMU_GFSYNR2);
        return write_word(row_member(v2rows::kSMMU_GFSYNR2), SMMU_GFSYNR2);
    default:
        break;
    }
    // TLB maintenance, the stream-mapping groups and the address-translation registers are
    // served elsewhere; until then they and every other offset are reserved.
    return reserved();
}

}  // namespace SMMU
