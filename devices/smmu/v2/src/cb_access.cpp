// The context-bank half of the register space: one page per bank. Reads and writes decode the
// page offset by the bank's kind (stage 2, hypervisor, monitor, 64-bit), the architecture version
// and the access size; invalidation writes queue commands on the bank's TLB queue, operation
// writes launch through the bank's address-translation record. Every refusal that is not
// answered on the spot is turned into the bus result here, by the bank half's own rule.
#include <sstream>

#include "smmu/random.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_file.h"
#include "smmuv2/register_printers.h"
#include "smmuv2/tlb.h"
#include "register_members.h"

namespace SMMU {

namespace results = smmuv3::results;
using smmuv3::register_member_t;
namespace v2rows = smmuv3::v2;
namespace layouts = smmuv3::v2_layouts;
using members::is_non_secure;
using members::name_member;
using members::row_member;

namespace {

bool single_word(const pv::TransactionBase& t) { return t.getBeatBytes() == 4 && t.getBeatCount() != 2; }
// One or two 4-byte beats, or one 8-byte beat: what a 64-bit register takes.
bool word_or_double(const pv::TransactionBase& t) { return t.getBeatBytes() == 4 || t.getBeatBytes() == 8; }
bool wide(const pv::TransactionBase& t) {
    return t.getBeatBytes() > 4 || (t.getBeatBytes() == 4 && t.getBeatCount() == 2);
}

register_member_t layout_member(layouts::row r) {
    register_member_t m;
    m.slot.row = &layouts::table().rows[r];
    m.width = m.slot.row->width;
    m.v2 = true;
    return m;
}

register_member_t printer_member(std::ostream& (*p)(std::ostream&, uint64_t), uint8_t width, const char* alias = nullptr) {
    register_member_t m;
    m.slot.printer = p;
    m.slot.alias = alias;
    m.width = width;
    m.v2 = true;
    return m;
}

std::ostream& print_ttbcr(std::ostream& os, uint64_t v) { return print_SMMU_CBn_TTBCR(os, uint32_t(v)); }

// A member whose difference report compares its own list of fields.
register_member_t with_differences(register_member_t m, layouts::row r) {
    const auto& row = layouts::table().rows[r];
    m.diff = row.fields;
    m.diff_count = row.field_count;
    return m;
}

// "NAME:[ Address63_12:0x...[000] Reserved:0x... ]": the operation registers' listing.
const char* const kAtsNames[4] = {"SMMU_CBn_ATS1PR", "SMMU_CBn_ATS1PW", "SMMU_CBn_ATS1UR", "SMMU_CBn_ATS1UW"};
template <unsigned I>
std::ostream& print_ats_operation(std::ostream& os, uint64_t v) {
    os << kAtsNames[I] << ":[ Address63_12:";
    smmuv3::print_hex_with_width(os, v >> 12, 13) << "[000] ";
    if (v & 0xFFF)
        smmuv3::print_hex_with_width(os << "Reserved:", v & 0xFFF, 3) << " ";
    return os << "]";
}
constexpr std::ostream& (*kAtsPrinters[4])(std::ostream&, uint64_t) = {
    print_ats_operation<0>, print_ats_operation<1>, print_ats_operation<2>, print_ats_operation<3>};

constexpr uint32_t kReservedRead = 0x40000011u, kReservedWrite = 0x40000012u;
constexpr uint32_t kUnpredictableRead = 0x40000009u, kUnpredictableWrite = 0x4000000Au;
constexpr uint32_t kWrongSize = 0xC4000000u;
constexpr uint32_t kFsrValid = 0xC00007FEu;

bool performance_offset(uint32_t o) {
    switch (o) {
    case 0xF00: case 0xF04: case 0xF20: case 0xF24: case 0xF40: case 0xF44: case 0xF48: case 0xF4C:
    case 0xF50: case 0xF58: case 0xFB8:
        return true;
    default:
        return false;
    }
}

uint64_t sign_extend_55(uint64_t v) { return uint64_t(int64_t(v << 8) >> 8); }

// The bank words whose single read is the cell's value and nothing else, by word of the page.
struct quick_bank_word_t {
    smmuv3::register_storage_t context_bank_t::*cell;
    bool wide;    // a 64-bit register: an 8-byte read is whole, the second word its upper half
    bool stage1;  // there only with stage 1
};
constexpr std::size_t kQuickBankWords = 0x70 / 4;
constexpr quick_bank_word_t kQuickBank[kQuickBankWords] = {
    {&context_bank_t::sctlr, false, false},      {&context_bank_t::actlr, false, false},
    {nullptr, false, false},                     {nullptr, false, false},
    {&context_bank_t::ttbcr2, false, false},     {nullptr, false, false},
    {nullptr, false, false},                     {nullptr, false, false},
    {&context_bank_t::ttbr0, true, false},       {&context_bank_t::ttbr0, true, false},
    {&context_bank_t::ttbr1, true, false},       {&context_bank_t::ttbr1, true, false},
    {&context_bank_t::ttbcr, false, false},      {&context_bank_t::contextidr, false, false},
    {&context_bank_t::prrr_mair0, false, true},  {&context_bank_t::nmrr_mair1, false, true},
    {nullptr, false, false},                     {nullptr, false, false},
    {nullptr, false, false},                     {nullptr, false, false},
    {nullptr, false, false},                     {nullptr, false, false},
    {nullptr, false, false},                     {nullptr, false, false},
    {&context_bank_t::far, true, false},         {&context_bank_t::far, true, false},
    {&context_bank_t::fsynr0, false, false},     {&context_bank_t::fsynr1, false, false},
};

}  // namespace

// A raised refusal of a bank page: zeros for a read; a debugger gets ABORT, a bus access OK but
// for a configuration fault of the access check before version 8.
pv::Tx_Result register_file_t::abandon_bank_access(access_t& a) {
    if (a.is_read)
        smmuv3::fill_read_data(*a.transaction, 0);
    if (a.debug_origin)
        return pv::Tx_Result::ABORT;
    if (architecture_version_ == 8)
        return pv::Tx_Result::OK;
    if ((a.results & results::is_faulting) && (a.results & results::force_fault)) {
        pv::Tx_Result r = pv::Tx_Result::OK;
        configuration_access_fault(r, *a.transaction, a.is_read, false);
        return r;
    }
    return pv::Tx_Result::OK;
}

// Address-translation operations exist with stage 1, on version 7 or on 8 without ATOSNS, and
// never on a stage-2 bank.
bool register_file_t::bank_ats_supported(uint16_t bank, const char* name) {
    const bool v7 = architecture_version_ == 7, v8 = architecture_version_ == 8;
    const bool implemented = s1ts_ && (v7 || (v8 && !((SMMU_IDR0 >> 26) & 1)));
    const bool stage2 = bank_registers_->bank(bank).type() == 0;
    if (implemented && !stage2)
        return true;
    if (ats.ats_cb_operation_doesnt_exist.isActive()) {
        std::string text = name;
        text += implemented ? " access but context bank is a stage 2 only bank, so there are no ATS operations."
                            : " access but Address Translation Operations are not supported by the implementation.";
        ats.ats_cb_operation_doesnt_exist.fire(uint8_t(bank), text.c_str());
    }
    return false;
}

// ---- reads ----

// A single read of a plain bank register (one aligned 4-byte beat, or one 8-byte beat of a 64-bit
// register) with no source heard: the checks the page requires (the product's, asked once, the
// bank's existence and world, GASRAE on stage-2 banks) and the value, without the record and the
// completion. Anything else, or a refusal, goes the full way.
bool register_file_t::quick_bank_read(pv::Tx_Result& outcome, pv::ReadTransaction& tx, bool debug) {
    const pv::TransactionRecord* rec = tx.record();
    if (!rec || rec->beatCount != 1 || rec->completedBeats || !tx.data() || dispatcher_ || !implementation_ ||
        !bank_registers_)
        return false;
    const bool eight = rec->sizeCode == 3;
    if (rec->sizeCode != 2 && !eight)
        return false;
    const uint64_t global = uint64_t(numpage_) * page_size_;
    const uint64_t rel = tx.getAddress() - smmu_base_;
    if (window_past_gr0_ && rel - window_offset_ < 4 * uint64_t(window_.size()))
        return false;  // the product's identification window comes first, wherever it lies
    const uint64_t in_half = rel - global;
    const uint64_t offset = in_half & (page_size_ - 1);
    if (in_half >= global || offset >= 4 * kQuickBankWords || (offset & (eight ? 7 : 3)))
        return false;
    const quick_bank_word_t& w = kQuickBank[offset >> 2];
    // An 8-byte read of a 32-bit register is refused as a wrong size: the full way.
    if (!w.cell || (eight && !w.wide) || (w.stage1 && !s1ts_))
        return false;
    if (accessor.register_read.mayBeHeard() || accessor.register_read_string.mayBeHeard())
        return false;
    const uint64_t bank = in_half >> (page_size_ == 4096 ? 12 : 16);
    if (bank >= kMaxContextBanks)
        return false;
    context_bank_t& b = bank_registers_->bank(unsigned(bank));
    if (!b.exists())
        return false;
    const bool ns = is_non_secure(tx);
    // The bank's world as is_non_secure() tells it, from the environment every bank of the set
    // shares: one load fewer on the way.
    const smmuv3::register_storage_t* scr1 = bank_registers_->environment().scr1;
    const bool ns_bank = !scr1 || bank < (scr1->get() & 0xFF);
    if ((!(ses_ && !ns) && !ns_bank) || (ses_ && ns && b.type() == 0 && (SMMU_sCR1.value() & (1u << 24))))
        return false;  // the full way reports the world's or GASRAE's refusal
    // Little kept across the product's call: the cell and the word's shift.
    const smmuv3::register_storage_t& cell = b.*w.cell;
    const unsigned shift = w.wide && (offset & 4) ? 32 : 0;
    const unsigned answer = implementation_->check_register_access(
        imp_def_if::cb_area, uint32_t(tx.getAddress() & 0xFFF), members::check_attributes(tx, debug), 0);
    if (answer <= 1) {
        area_answer_ = int(answer);  // the full way reports this answer without asking again
        return false;
    }
    const uint64_t value = cell.get() >> shift;
    uint8_t* d = tx.data();
    d[0] = uint8_t(value);
    d[1] = uint8_t(value >> 8);
    d[2] = uint8_t(value >> 16);
    d[3] = uint8_t(value >> 24);
    if (eight) {
        d[4] = uint8_t(value >> 32);
        d[5] = uint8_t(value >> 40);
        d[6] = uint8_t(value >> 48);
        d[7] = uint8_t(value >> 56);
    }
    outcome = pv::Tx_Result::OK;
    return true;
}

pv::Tx_Result register_file_t::read_context_bank(access_t& a, uint16_t bank) {
    pv::ReadTransaction& t = static_cast<pv::ReadTransaction&>(*a.transaction);
    a.wide_pair = true;
    const bool v7 = architecture_version_ == 7, v8 = architecture_version_ == 8;
    auto done = [&](pv::Tx_Result r) { return results::refused(a.results) ? abandon_bank_access(a) : r; };
    // The entry checks: the product's, then the bank's existence and world, then GASRAE.
    if (!check_area(a, imp_def_if::cb_area, "SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS")) {
        smmuv3::trace_refused_access(sink_, a, layout_member(layouts::kSMMU_CBn_IMP_DEF_DISALLOWED_ACCESS).slot, 0);
        return abandon_bank_access(a);
    }
    const bool secure = secure_access(t);
    // The index is checked against the 128 banks and NUMCB before any bank is touched.
    const bool exists = bank_registers_ && bank < kMaxContextBanks && bank_registers_->bank(bank).exists();
    if (!exists || (!secure && !bank_registers_->bank(bank).is_non_secure())) {
        a.results |= single_word(t) ? 0x40000001u : 0xC4000001u;
        smmuv3::trace_refused_access(
            sink_, a,
            name_member(exists ? "SMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK" : "SMMU_CBn_NONEXISTENT_BANK").slot, 0);
        return abandon_bank_access(a);
    }
    context_bank_t& b = bank_registers_->bank(bank);
    if (b.type() == 0 && !check_gasrae(a))
        return abandon_bank_access(a);
    a.offset = uint32_t(t.getAddress() & (page_size_ - 1) & ~uint64_t(3));

    const bool rw64 = b.cba2r.get() & 1;
    const bool stage2 = b.type() == 0;
    const bool hyp_or_monitor = b.is_hypervisor_context() || b.is_el3_context();
    auto read = [&](const register_member_t& m, uint64_t value) {
        return done(smmuv3::complete_register_read(sink_, a, m, value));
    };
    auto read32 = [&](const register_member_t& m, uint64_t value) {
        if (!single_word(t))
            a.results |= kWrongSize;
        return read(m, value);
    };
    auto read64 = [&](const register_member_t& m, uint64_t value) {
        if (!word_or_double(t))
            a.results |= kWrongSize;
        return read(m, value);
    };
    auto refuse = [&](uint32_t word, const register_member_t& m, uint64_t value) {
        a.results |= word;
        return read(m, value);
    };
    // Answered on the spot: zeros and OK, for a debugger too.
    auto answered = [&](uint32_t word, const register_member_t& m) -> pv::Tx_Result {
        a.results |= word;
        smmuv3::complete_register_read(sink_, a, m, 0);
        a.results = 0;
        return pv::Tx_Result::OK;
    };
    auto reserved = [&]() -> pv::Tx_Result { return answered(kReservedRead, name_member("Reserved", 32, true)); };
    auto write_only = [&](const register_member_t& m) { return refuse(single_word(t) ? 0x48000001u : 0xCC000001u, m, 0); };
    // The 64-bit invalidation registers take 4- and 8-byte accesses; any other is refused as a
    // wrong size.
    auto write_only64 = [&](uint32_t word, const register_member_t& m) {
        return refuse(word_or_double(t) ? word : word | kWrongSize, m, 0);
    };
    auto ignored = [&]() -> pv::Tx_Result {
        if (v7)
            return answered(kUnpredictableRead, name_member("Unpredictable", 32, true));
        return refuse(0x40000001u, layout_member(layouts::kSMMU_CBn_IGNORED), 0);
    };

    switch (a.offset) {
    case 0x000: return read32(layout_member(layouts::kSMMU_CBn_SCTLR_Stage1), b.sctlr.get());
    case 0x004: return read32(row_member(v2rows::kSMMU_CBn_ACTLR), b.actlr.get());
    case 0x008:
        if (!stalling_)
            break;
        return write_only(row_member(v2rows::kSMMU_CBn_RESUME));
    case 0x010: return read32(row_member(v2rows::kSMMU_CBn_TTBCR2), b.ttbcr2.get());
    case 0x020: case 0x024: return read64(layout_member(layouts::kSMMU_CBn_TTBR), b.ttbr0.get());
    case 0x028: case 0x02C: return read64(layout_member(layouts::kSMMU_CBn_TTBR), b.ttbr1.get());
    case 0x030: return read32(printer_member(print_ttbcr, 32), b.ttbcr.get());
    case 0x034: return read32(row_member(v2rows::kSMMU_CBn_CONTEXTIDR), b.contextidr.get());
    case 0x038:
        if (!s1ts_)
            break;
        return read32(row_member(v2rows::kSMMU_CBn_PRRR_MAIR0), b.prrr_mair0.get());
    case 0x03C:
        if (!s1ts_)
            break;
        return read32(row_member(v2rows::kSMMU_CBn_NMRR_MAIR1), b.nmrr_mair1.get());
    case 0x050: case 0x054: {
        if ((v7 && !s1ts_) || b.is_stage2_only())
            break;
        uint64_t v = b.par.get();
        if (!v8)
            v = (v & ~uint64_t(0x300)) | 1;
        else if (v & 1)
            v = (v & ~uint64_t(0x300)) | ((uint64_t(b.uses_long_descriptor_format()) << 8) & 0x300);
        const pv::Tx_Result r = read(printer_member(print_SMMU_CBn_PAR, 64), v);
        // A debugger's look leaves the cell as it is.
        if (!a.debug_origin)
            b.par.set_silently((v & ~b.par.preserved()) | b.par.preserved_value());
        return r;
    }
    case 0x058: {
        uint32_t v = uint32_t(b.fsr.get());
        if (v8)
            v = (v & kFsrValid & ~0x600u) | ((b.uses_long_descriptor_format() << 9) & 0x600u);
        return read32(row_member(v2rows::kSMMU_CBn_FSR), v);
    }
    case 0x05C:
        return refuse(single_word(t) ? 0xC8000000u : 0xCC000000u, row_member(v2rows::kSMMU_CBn_FSR, "SMMU_CBn_FSRRESTORE"),
                      b.fsr.get());
    case 0x060: case 0x064: return read64(row_member(v2rows::kSMMU_CBn_FAR), b.far.get());
    case 0x068: return read32(row_member(v2rows::kSMMU_CBn_FSYNR0), b.fsynr0.get());
    case 0x06C: return read32(row_member(v2rows::kSMMU_CBn_FSYNR1), b.fsynr1.get());
    case 0x070: case 0x074: {
        if (v7 || !s2ts_)
            break;
        const bool nts = (SMMU_IDR0 >> 28) & 1;
        const uint64_t v =
            (nts ? ((b.ipafar.preserved() & b.far.get()) | b.ipafar.get()) : b.far.get()) & 0xFFFFFFFFFFFFull;
        const pv::Tx_Result r = read64(row_member(v2rows::kSMMU_CBn_IPAFAR), v);
        if (nts && !a.debug_origin)
            b.ipafar.set_silently((b.ipafar.get() & 0xFFFF000000000FFFull) | (v & 0x0000FFFFFFFFF000ull));
        return r;
    }
    case 0x600: case 0x620:
        if (stage2)
            return reserved();
        if (rw64)
            return write_only64(0x48000001u, row_member(v2rows::kSMMU_CBn_TLBIVA_64));
        return refuse(0x48000001u, layout_member(layouts::kSMMU_CBn_TLBIVA_32), 0);
    case 0x604: case 0x624:
        if (v7 || stage2)
            return reserved();
        return refuse(0xC0000000u, layout_member(wide(t) ? layouts::kSMMU_CBn_TLBInvalidate_BadAddress_64
                                                         : layouts::kSMMU_CBn_TLBInvalidate_BadAddress_32),
                      0);
    case 0x608: case 0x628:
        if (stage2)
            return reserved();
        if (hyp_or_monitor)
            return ignored();
        if (rw64)
            return write_only64(0xC8000000u, row_member(v2rows::kSMMU_CBn_TLBIVAAL_64));
        return refuse(0xC8000000u, layout_member(layouts::kSMMU_CBn_TLBIVAAL_32), 0);
    case 0x60C: case 0x62C:
        if (stage2)
            return reserved();
        return refuse(0xC0000000u, layout_member(wide(t) ? layouts::kSMMU_CBn_TLBInvalidate_BadAddress_64
                                                         : layouts::kSMMU_CBn_TLBInvalidate_BadAddress_32),
                      0);
    case 0x610:
        if (stage2)
            return reserved();
        if (hyp_or_monitor)
            return ignored();
        return write_only(row_member(v2rows::kSMMU_CBn_TLBIASID));
    case 0x618:
        if (stage2)
            return reserved();
        return write_only(name_member("SMMU_CBn_TLBIALL"));
    case 0x630: case 0x638:
        if (v7 || !stage2)
            return reserved();
        return write_only64(0x48000001u,
                            row_member(a.offset == 0x630 ? v2rows::kSMMU_CBn_TLBIIPAS2 : v2rows::kSMMU_CBn_TLBIIPAS2L));
    case 0x634: case 0x63C:
        if (v7 || !stage2)
            return reserved();
        return answered(0x40000001u, name_member(a.offset == 0x634 ? "SMMU_CBn_TLBIIPAS2_BadAddress"
                                                                   : "SMMU_CBn_TLBIIPAS2L_BadAddress", 64));
    case 0x7F0:
        if (v7 && stage2 && !rw64)
            return reserved();
        return write_only(name_member("SMMU_CBn_TLBSYNC"));
    case 0x7F4: {
        if (v7 && stage2 && !rw64)
            return reserved();
        // A bus read may first complete the bank's pending sync; a debugger only looks.
        uint32_t v = 0;
        if (bank_tlb_)
            v = (a.debug_origin ? bank_tlb_->peek_context_bank_status(bank)
                                : bank_tlb_->read_context_bank_status(bank, false)) & 1u;
        return read(row_member(v2rows::kSMMU_CBn_TLBSTATUS), v);
    }
    case 0x800: case 0x808: case 0x810: case 0x818: {
        const unsigned i = (a.offset - 0x800) >> 3;
        if (!bank_ats_supported(bank, kAtsNames[i]))
            return reserved();
        if (a.debug_origin)
            return pv::Tx_Result(pv::Tx_Result::OK);  // the buffer as it was, no line
        a.results |= 0x48000001u;
        smmuv3::trace_refused_access(sink_, a, printer_member(kAtsPrinters[i], 64).slot, SMMU_CBn_ATS[bank][i]);
        if (ats.ats_cb_operation_doesnt_exist.isActive()) {
            const std::string text = std::string("Read of ") + kAtsNames[i] + " but this is a write-only register.";
            ats.ats_cb_operation_doesnt_exist.fire(uint8_t(bank), text.c_str());
        }
        return abandon_bank_access(a);
    }
    case 0x804: case 0x80C: case 0x814: case 0x81C:
        if (v7)
            return reserved();
        return read(layout_member(layouts::kSMMU_CBn_IGNORED), 0);
    case 0x8F0: {
        if (!bank_ats_supported(bank, "SMMU_CBn_ATSR"))
            return reserved();
        ats_t::ats_operation_t* op = ats.context_bank_operation(bank);
        const bool active = op && op->maybe_fire_random_hook(a.debug_origin);
        ats.ats_cb_atsr_read.fire(uint8_t(bank), a.debug_origin, active);
        return read(row_member(v2rows::kSMMU_CBn_ATSR), active ? 1 : 0);
    }
    default:
        if (performance_offset(a.offset))
            return refuse(single_word(t) ? 0x40000001u : 0xC4000001u,
                          layout_member(layouts::kSMMU_CBn_UNIMPLEMENTED_PERFORMANCE), 0);
        break;
    }
    return read32(name_member("SMMU_CBn_RESERVED"), 0);
}

// ---- writes ----

pv::Tx_Result register_file_t::write_context_bank(access_t& a, uint16_t bank) {
    pv::WriteTransaction& t = static_cast<pv::WriteTransaction&>(*a.transaction);
    a.wide_pair = true;
    const bool v7 = architecture_version_ == 7;
    auto done = [&](pv::Tx_Result r) { return results::refused(a.results) ? abandon_bank_access(a) : r; };
    if (!check_area(a, imp_def_if::cb_area, "SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS")) {
        smmuv3::trace_refused_access(sink_, a, layout_member(layouts::kSMMU_CBn_IMP_DEF_DISALLOWED_ACCESS).slot, 0);
        return abandon_bank_access(a);
    }
    const bool secure = secure_access(t);
    const bool exists = bank_registers_ && bank < kMaxContextBanks && bank_registers_->bank(bank).exists();
    if (!exists || (!secure && !bank_registers_->bank(bank).is_non_secure())) {
        a.results |= single_word(t) ? 0x40000002u : 0xC4000002u;
        smmuv3::trace_refused_access(
            sink_, a,
            name_member(exists ? "SMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK" : "SMMU_CBn_NONEXISTENT_BANK").slot, 0);
        return abandon_bank_access(a);
    }
    context_bank_t& b = bank_registers_->bank(bank);
    if (b.type() == 0 && !check_gasrae(a))
        return abandon_bank_access(a);
    a.offset = uint32_t(t.getAddress() & (page_size_ - 1) & ~uint64_t(3));

    const bool rw64 = b.cba2r.get() & 1;
    const bool stage2 = b.type() == 0;
    const bool hyp = b.is_hypervisor_context(), monitor = b.is_el3_context();
    const bool ns_bank = b.is_non_secure();
    auto write = [&](const register_member_t& m, smmuv3::register_storage_t& cell) {
        return done(smmuv3::complete_register_write(sink_, a, m, cell));
    };
    auto write32 = [&](const register_member_t& m, smmuv3::register_storage_t& cell) {
        if (!single_word(t))
            a.results |= kWrongSize;
        return write(m, cell);
    };
    auto write64 = [&](const register_member_t& m, smmuv3::register_storage_t& cell) {
        if (!word_or_double(t))
            a.results |= kWrongSize;
        return write(m, cell);
    };
    auto refuse = [&](uint32_t word, const register_member_t& m, uint64_t value) {
        a.results |= word;
        smmuv3::trace_refused_access(sink_, a, m.slot, value);
        return abandon_bank_access(a);
    };
    auto answered = [&](uint32_t word, const register_member_t& m) -> pv::Tx_Result {
        a.results |= word;
        smmuv3::trace_refused_access(sink_, a, m.slot, 0);
        a.results = 0;
        return pv::Tx_Result::OK;
    };
    auto reserved = [&]() -> pv::Tx_Result { return answered(kReservedWrite, name_member("Reserved", 32, true)); };
    auto ignored = [&]() -> pv::Tx_Result {
        if (v7)
            return answered(kUnpredictableWrite, name_member("Unpredictable", 32, true));
        return refuse(0x40000002u, layout_member(layouts::kSMMU_CBn_IGNORED), 0);
    };
    auto bad_address = [&]() {
        return refuse(0xC0000000u, layout_member(wide(t) ? layouts::kSMMU_CBn_TLBInvalidate_BadAddress_64
                                                         : layouts::kSMMU_CBn_TLBInvalidate_BadAddress_32),
                      0);
    };
    // An invalidation register: the written value through a scratch cell with the register's
    // store mask, then the command on the bank's queue. The 64-bit forms take one or two 4-byte
    // beats or one 8-byte beat; any other size is refused as a wrong size.
    auto invalidate = [&](const register_member_t& m, bool wide_register, uint64_t store_mask, bool single_only,
                          auto&& build) {
        if (wide_register) {
            if (!word_or_double(t))
                a.results |= kWrongSize;
            else if (single_word(t))
                a.zero_upper = true;
        } else if (single_only && !single_word(t)) {
            a.results |= kWrongSize;
        }
        smmuv3::register_storage_t scratch{uint8_t(wide_register ? 64 : 32)};
        scratch.set_valid(store_mask);
        a.no_warnings = true;
        const pv::Tx_Result r = smmuv3::complete_register_write(sink_, a, m, scratch);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        tlb_invalidate_command_t c;
        build(c, scratch.get());
        if (bank_tlb_)
            bank_tlb_->queue_context_bank_command(bank, c, a.debug_origin);
        return r;
    };
    const uint16_t vmid = uint16_t(b.vmid());
    const bool as16 = (b.ttbcr2.get() >> 4) & 1;

    switch (a.offset) {
    case 0x000:
        return write32(with_differences(layout_member(layouts::kSMMU_CBn_SCTLR_Stage1), layouts::kSMMU_CBn_SCTLR_differences),
                       b.sctlr);
    case 0x004: return write32(row_member(v2rows::kSMMU_CBn_ACTLR), b.actlr);
    case 0x008: {
        if (!stalling_)
            break;
        smmuv3::register_storage_t resume{32};
        resume.set_valid(1);
        resume.set_silently(b.stalled.last_tnr);
        a.no_warnings = true;
        if (!single_word(t))
            a.results |= kWrongSize;
        smmuv3::complete_register_write(sink_, a, row_member(v2rows::kSMMU_CBn_RESUME), resume);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.stalled.write_resume(uint32_t(resume.get()));
        return pv::Tx_Result::OK;
    }
    case 0x010: return write32(row_member(v2rows::kSMMU_CBn_TTBCR2), b.ttbcr2);
    case 0x020: case 0x024:
        return write64(with_differences(layout_member(layouts::kSMMU_CBn_TTBR), layouts::kSMMU_CBn_TTBR_differences),
                       b.ttbr0);
    case 0x028: case 0x02C:
        return write64(with_differences(layout_member(layouts::kSMMU_CBn_TTBR), layouts::kSMMU_CBn_TTBR_differences),
                       b.ttbr1);
    case 0x030:
        return write32(with_differences(printer_member(print_ttbcr, 32), layouts::kSMMU_CBn_TTBCR_differences), b.ttbcr);
    case 0x034: return write32(row_member(v2rows::kSMMU_CBn_CONTEXTIDR), b.contextidr);
    case 0x038:
        if (!s1ts_)
            break;
        return write32(row_member(v2rows::kSMMU_CBn_PRRR_MAIR0), b.prrr_mair0);
    case 0x03C:
        if (!s1ts_)
            break;
        return write32(row_member(v2rows::kSMMU_CBn_NMRR_MAIR1), b.nmrr_mair1);
    case 0x050: case 0x054: {
        if ((v7 && !s1ts_) || b.is_stage2_only())
            break;
        uint64_t v = b.par.get();
        if (architecture_version_ != 8)
            v = (v & ~uint64_t(0x300)) | 1;
        else if (v & 1)
            v = (v & ~uint64_t(0x300)) | ((uint64_t(b.uses_long_descriptor_format()) << 8) & 0x300);
        smmuv3::register_storage_t presented{64};
        presented.set_silently(v);
        smmuv3::complete_register_write(
            sink_, a, with_differences(printer_member(print_SMMU_CBn_PAR, 64), layouts::kSMMU_CBn_PAR_differences),
            presented);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.par.write(presented.get());
        return pv::Tx_Result::OK;
    }
    case 0x058:
        a.write_one_to_clear = true;
        a.override_mask = 0x40000000;  // SS is never written
        a.override_value = b.fsr.get();
        return write32(row_member(v2rows::kSMMU_CBn_FSR), b.fsr);
    case 0x05C:
        a.no_warnings = true;
        a.override_mask = 0x40000600;  // SS and Format are never written
        a.override_value = b.fsr.get();
        return write32(row_member(v2rows::kSMMU_CBn_FSR, "SMMU_CBn_FSRRESTORE"), b.fsr);
    case 0x060: case 0x064:
        if (!word_or_double(t))
            a.results |= kWrongSize;
        return write(row_member(v2rows::kSMMU_CBn_FAR), b.far);
    case 0x068: return write32(row_member(v2rows::kSMMU_CBn_FSYNR0), b.fsynr0);
    case 0x06C: return write32(row_member(v2rows::kSMMU_CBn_FSYNR1), b.fsynr1);
    case 0x070: case 0x074: {
        if (v7 || !s2ts_)
            break;
        if (!word_or_double(t))
            a.results |= kWrongSize;
        if (!((SMMU_IDR0 >> 28) & 1))  // without nesting the register only shows the fault address
            return refuse(0x48000002u, row_member(v2rows::kSMMU_CBn_IPAFAR), b.far.get() & 0xFFFFFFFFFFFFull);
        smmuv3::register_storage_t presented{64};
        presented.set_silently((b.ipafar.get() | (b.far.get() & b.ipafar.preserved())) & 0xFFFFFFFFFFFFull);
        const pv::Tx_Result r = smmuv3::complete_register_write(sink_, a, row_member(v2rows::kSMMU_CBn_IPAFAR), presented);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        b.ipafar.set_silently((b.ipafar.get() & 0xFFFF000000000FFFull) | (presented.get() & 0x0000FFFFFFFFF000ull));
        return r;
    }
    case 0x600: case 0x620: {
        if (stage2)
            return reserved();
        auto command = [&](tlb_invalidate_command_t& c, uint64_t v) {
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
        };
        return rw64 ? invalidate(row_member(v2rows::kSMMU_CBn_TLBIVA_64), true, 0xFFFF0FFFFFFFFFFFull, false, command)
                    : invalidate(layout_member(layouts::kSMMU_CBn_TLBIVA_32), false, 0xFFFFF0FFu, false, command);
    }
    case 0x604: case 0x624:
        if (v7 || stage2)
            return reserved();
        return bad_address();
    case 0x608: case 0x628: {
        if (stage2)
            return reserved();
        if (hyp || monitor)
            return ignored();
        auto command = [&](tlb_invalidate_command_t& c, uint64_t v) {
            c.address = rw64 ? sign_extend_55((v << 12) & 0x00FFFFFFFFFFF000ull) : v & 0xFFFFF000u;
            c.command = tlbi_vaa;
            c.vmid = vmid;
            c.ns = ns_bank;
            c.last_level = a.offset == 0x628;
        };
        return rw64 ? invalidate(row_member(v2rows::kSMMU_CBn_TLBIVAAL_64), true, 0xFFFFFFFFFFFull, false, command)
                    : invalidate(layout_member(layouts::kSMMU_CBn_TLBIVAAL_32), false, 0xFFFFF000u, false, command);
    }
    case 0x60C: case 0x62C:
        if (stage2)
            return reserved();
        return bad_address();
    case 0x610:
        if (stage2)
            return reserved();
        if (hyp || monitor)
            return ignored();
        return invalidate(row_member(v2rows::kSMMU_CBn_TLBIASID), false, 0xFFFF, true,
                          [&](tlb_invalidate_command_t& c, uint64_t v) {
                              c.command = tlbi_asid;
                              c.asid = uint16_t(rw64 && as16 ? v & 0xFFFF : v & 0xFF);
                              c.vmid = vmid;
                              c.ns = ns_bank;
                          });
    case 0x618:
        if (stage2)
            return reserved();
        return invalidate(name_member("SMMU_CBn_TLBIALL"), false, 0, true, [&](tlb_invalidate_command_t& c, uint64_t) {
            c.command = hyp ? tlbi_allh : monitor ? stlbi_allm : ns_bank ? tlbi_vmids1 : stlbi_all;
            c.vmid = !hyp && !monitor && ns_bank ? vmid : 0;
            c.ns = !hyp && !monitor && ns_bank;
        });
    case 0x630: case 0x638:
        if (v7 || !stage2)
            return reserved();
        return invalidate(row_member(a.offset == 0x630 ? v2rows::kSMMU_CBn_TLBIIPAS2 : v2rows::kSMMU_CBn_TLBIIPAS2L),
                          true, 0xFFFFFFFFFull, false, [&](tlb_invalidate_command_t& c, uint64_t v) {
                              c.command = tlbi_ipas2;
                              c.address = (v << 12) & 0x0000FFFFFFFFF000ull;
                              c.vmid = vmid;
                              c.ns = true;
                              c.last_level = a.offset == 0x638;
                          });
    case 0x634: case 0x63C:
        if (v7 || !stage2)
            return reserved();
        return answered(0x40000002u, name_member(a.offset == 0x634 ? "SMMU_CBn_TLBIIPAS2_BadAddress"
                                                                   : "SMMU_CBn_TLBIIPAS2L_BadAddress", 64));
    case 0x7F0:
        if (v7 && stage2 && !rw64)
            return reserved();
        if (!single_word(t))
            return refuse(kWrongSize, name_member("SMMU_CBn_TLBSYNC"), 0);
        if (bank_tlb_)
            bank_tlb_->sync_context_bank(bank, ns_bank, false);
        return pv::Tx_Result(pv::Tx_Result::OK);
    case 0x7F4:
        if (v7 && stage2 && !rw64)
            return reserved();
        return refuse(0x48000002u, row_member(v2rows::kSMMU_CBn_TLBSTATUS),
                      bank_tlb_ ? bank_tlb_->peek_context_bank_status(bank) & 1u : 0);
    case 0x800: case 0x808: case 0x810: case 0x818: {
        const unsigned i = (a.offset - 0x800) >> 3;
        if (!bank_ats_supported(bank, kAtsNames[i]))
            return reserved();
        // The written lanes replace the register's bytes; nothing is reported.
        smmuv3::register_storage_t cell{64};
        cell.set_silently(SMMU_CBn_ATS[bank][i]);
        smmuv3::complete_register_write(sink_, a, printer_member(kAtsPrinters[i], 64), cell, false);
        if (results::refused(a.results))
            return abandon_bank_access(a);
        SMMU_CBn_ATS[bank][i] = cell.get();
        // The result register holds an unpredictable value until the operation ends.
        b.par.write(random64(b.random));
        if (ats_t::ats_operation_t* op = ats.context_bank_operation(bank))
            op->start_cb_operation(kAtsNames[i], cell.get() & ~uint64_t(0xFFF), a.debug_origin, i < 2, !(i & 1));
        return pv::Tx_Result::OK;
    }
    case 0x804: case 0x80C: case 0x814: case 0x81C: {
        if (v7)
            return reserved();
        smmuv3::register_storage_t zero{32};
        zero.set_valid(0);
        return write(layout_member(layouts::kSMMU_CBn_IGNORED), zero);
    }
    case 0x8F0: {
        if (!bank_ats_supported(bank, "SMMU_CBn_ATSR"))
            return reserved();
        a.results |= 0x48000002u;
        smmuv3::trace_refused_access(sink_, a, row_member(v2rows::kSMMU_CBn_ATSR).slot, 0);
        if (ats.ats_cb_operation_doesnt_exist.isActive())
            ats.ats_cb_operation_doesnt_exist.fire(uint8_t(bank), "Write of SMMU_CBn_ATSR is ignored");
        return abandon_bank_access(a);
    }
    default:
        if (performance_offset(a.offset))
            return refuse(single_word(t) ? 0x40000002u : 0xC4000002u,
                          layout_member(layouts::kSMMU_CBn_UNIMPLEMENTED_PERFORMANCE), 0);
        break;
    }
    smmuv3::register_storage_t zero{32};
    zero.set_valid(0);  // stays 0 whatever is written
    return write32(name_member("SMMU_CBn_RESERVED"), zero);
}

}  // namespace SMMU
