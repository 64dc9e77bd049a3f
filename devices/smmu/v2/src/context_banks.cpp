/*
 * Sets up the context banks and holds their registers to what the ID registers say is implemented.
 * The container copies its environment, seeds a generator and configures the banks in index order;
 * each one draws its own seed, fixes its register bits, attaches conditions and watchers, and
 * resets to drawn values. After that, register writes drive the work: watchers update interrupts,
 * pending fault state and stalled transactions. Queries such as the ASID, VMID and regime key are
 * worked out from the live registers at each call. Banks point back into the container and its
 * environment, so setup must come before use and neither may move afterwards.
 */
#include "smmuv2/context_banks.h"

#include <sstream>
#include <stdexcept>

#include "smmu/page_table_identifier.h"
#include "smmu/printers.h"
#include "smmu/random.h"

namespace SMMU {

namespace {

constexpr uint64_t kAll = ~uint64_t(0);

// An inverted range gives zero, and `hi` of 63 takes the all-ones path because shifting a 64-bit
// value by 64 is undefined. For example, bits_from(4, 7) is 0xFF with the low four bits removed,
// 0xF0.
uint64_t bits_from(unsigned lo, unsigned hi) {  // bits hi:lo
    if (lo > hi)
        return 0;
    const uint64_t top = hi >= 63 ? kAll : ((uint64_t(1) << (hi + 1)) - 1);
    return top & ~((uint64_t(1) << lo) - 1);
}

// Only the bits of `m` may differ from zero: a mask the implementation gives for a register's
// writable bits.
void limit_to(smmuv3::register_storage_t& r, uint64_t m) { r.configure(r.preserved() | ~m, r.preserved_value() & m); }

}  // namespace

std::ostream& print_context_id(uint16_t index, std::ostream& os) {
    if (index == kNoContextBank)
        return os << "invalid_context_id";
    // std::dec stays set on a stream once used, so the format is held across the write.
    const saved_stream_format_t keep(os);
    return os << "context_id:" << std::dec << index;
}

std::string context_id_text(uint16_t index) {
    std::ostringstream os;
    print_context_id(index, os);
    return os.str();
}

// ---- conditions ----

std::ostream& context_bank_t::cb_condition_t::print(std::ostream& os) const {
    const saved_stream_format_t keep(os);
    return os << "condition-on-context-bank-" << std::dec << bank_->bank_index();
}

std::ostream& context_bank_t::HUPCF_FSR_condition::print(std::ostream& os) const {
    os << "HUPCF_condition on ";
    return print_context_id(bank_->bank_index(), os);
}

// ---- a bank ----

context_bank_t::context_bank_t() {
    // The walk features until configuration gives the bank's own.
    oas = 40;
    short_ttbr_split = pxn_short = hpd32 = asid16_long32 = false;
    nesting = honour_ng = address_size_faults = walk_disable_hook = false;
    vmid16 = hpd = xnx = capable_52bit = large_va_64k = false;
    txsz_out_of_range_is_fault = hw_access_flag = hw_dirty_state = false;
    // Asked, it changes nothing: the model's reads apply the walk-read stand-in themselves.
    fetch_attribute_hook = true;
    fwb = small_tables = sel2 = false;
    // Every cell keeps a preserved value of its own, starting with none.
    const struct {
        smmuv3::register_storage_t* cell;
        uint64_t valid;
    } cells[] = {
        {&cbar, kAll},          {&cba2r, 0x3},        {&cbfrsynra, 0x7FFFFFFF}, {&ipafar, 0x0000FFFFFFFFFFFF},
        {&fsynr1, kAll},        {&fsynr0, 0x00FF0F7F}, {&far, kAll},             {&fsr, 0xC00007FE},
        {&par, kAll},           {&nmrr_mair1, kAll},  {&prrr_mair0, kAll},      {&contextidr, kAll},
        {&ttbcr, kAll},         {&ttbr1, kAll},       {&ttbr0, kAll},           {&ttbcr2, 0x4003C077},
        {&actlr, kAll},         {&sctlr, kAll},
    };
    // The valid mask is set before any bits are fixed. Registers with a narrower mask, such as
    // CBA2R with 0x3, hold just those bits.
    for (const auto& c : cells) {
        c.cell->set_valid(c.valid);
        c.cell->set_fixed_bits(0, 0);
    }
    // Only the masks matter here, as no condition is attached yet. configure_registers reads each
    // mask back with condition_mask() and pairs it with the bank's own condition, so a mask
    // changed here changes what is guarded later.
    cbar.set_condition(nullptr, 0x00FFFFFF);
    cba2r.set_condition(nullptr, 0xFFFFFFFF);
    nmrr_mair1.set_condition(nullptr, 0xFFFFFFFF);
    prrr_mair0.set_condition(nullptr, 0xFFFFFFFF);
    contextidr.set_condition(nullptr, 0x000000FF);
    ttbcr.set_condition(nullptr, 0x80400000);
    ttbr1.set_condition(nullptr, 0xFFFF000000000000);
    ttbr0.set_condition(nullptr, 0xFFFF000000000000);
    ttbcr2.set_condition(nullptr, 0xFFFFFFFF);
    sctlr.set_condition(nullptr, 0xFFFFFFFF);
    stalled.owner = this;
}

context_bank_t::~context_bank_t() = default;

// IDR1 bits 23:16 count the stage-2-only banks, which come first: with a count of 4, banks 0 to 3
// qualify and bank 4 does not. Without an environment the answer is false.
bool context_bank_t::is_stage2_only() const { return env_ && index_ < ((env_->idr1 >> 16) & 0xFF); }

bool context_bank_t::supports_nested() const {
    return env_ && ((env_->idr0 >> 28) & 1) && index_ >= ((env_->idr1 >> 16) & 0xFF);
}

// The monitor needs all three: a secure bank, both RW64 and MONC set in CBA2R, and TYPE 1.
// is_hypervisor_context excludes this case, so a bank is never both.
bool context_bank_t::is_el3_context() const {
    return !is_non_secure() && (cba2r.get() & 3) == 3 && type() == 1;
}

bool context_bank_t::is_hypervisor_context() const {
    return type() == 1 && ((cbar.get() >> 10) & 1) && !is_el3_context();
}

// Secure banks and TYPE 1 banks with CBAR bit 10 set have no VMID, so the low byte of their CBAR
// must not leak into TLB keys as one.
uint32_t context_bank_t::vmid() const {
    if (!is_non_secure())
        return 0;
    if (type() == 1 && ((cbar.get() >> 10) & 1))
        return 0;
    return uint32_t(cbar.get() & 0xFF);
}

// TTBCR bit 22 chooses which TTBR carries the ASID. A 64-bit bank uses 16 bits if TTBCR2 bit 4 is
// set and 8 otherwise: a TTBR starting 0x1234 gives 0x1234 or 0x34. The 32-bit long format takes 8
// bits from the TTBR, and the short format takes them from CONTEXTIDR instead.
uint32_t context_bank_t::asid() const {
    const uint64_t tcr = ttbcr.get();
    const uint64_t ttbr = ((tcr >> 22) & 1) ? ttbr1.get() : ttbr0.get();
    if (rw64())
        return uint32_t(((ttbcr2.get() >> 4) & 1) ? ttbr >> 48 : (ttbr >> 48) & 0xFF);
    if ((tcr >> 31) & 1)
        return uint32_t(ttbr >> 48) & 0xFF;
    return uint32_t(contextidr.get()) & 0xFF;
}

uint64_t context_bank_t::translation_regime_key(unsigned stage) const {
    // Any secure bank with VA64 and MONC is keyed as the monitor's, whatever its type.
    if (!is_non_secure() && (cba2r.get() & 3) == 3)
        return ptid::kEl3;
    // The order of these tests matters. Hypervisor entries carry neither ASID nor VMID, so they
    // must be caught before the cases that would add them.
    if (is_hypervisor_context())
        return ptid::make(ptid::hyp);
    // Any stage other than 1 is keyed by VMID alone, so nested banks sharing a VMID get the same
    // stage-2 key whatever their ASIDs.
    if (type() == 0 || stage != 1)
        return ptid::make(ptid::stage2_only, 0, uint16_t(vmid()));
    if (is_non_secure())
        return ptid::make(ptid::ns_asid, uint16_t(asid()), uint16_t(vmid()));
    return ptid::make(ptid::s_asid, uint16_t(asid()), 0);
}

bool context_bank_t::uses_long_descriptor_format() const {
    if (rw64())
        return true;
    // Secure banks follow the same rule: their world decides nothing of the format.
    return type() == 0 || is_hypervisor_context() || ((ttbcr.get() >> 31) & 1);
}

// The result is 0 for the short format, 1 for the long one and 2 for the 64-bit one. A 32-bit bank
// that fails the limit test is short unless it is TYPE 1, even if TTBCR bit 31 is set.
uint32_t context_bank_t::translation_format() const {
    if (rw64())
        return 2;
    if (!index_below_bank_limit() && type() != 1)
        return 0;
    return is_hypervisor_context() || ((ttbcr.get() >> 31) & 1) || type() == 0 ? 1 : 0;
}

// The two worlds see sCR1 bit 24 with opposite sense: when it is clear the non-secure view is true
// and the secure one false. With no sCR1 it counts as clear.
bool context_bank_t::gasrae_view() const {
    const bool gasrae = env_ && env_->scr1 && ((env_->scr1->get() >> 24) & 1);
    return is_non_secure() ? !gasrae : gasrae;
}

// CBAR bits 15:8 are written by software and may name anything, so the number is checked against
// both the implemented count and the array size. Null is a normal answer that callers have to
// handle. The type of the named bank is not checked here.
const context_bank_t* context_bank_t::stage2_bank() const {
    if (type() == 0)
        return this;
    if (type() != 3 || !banks_)
        return nullptr;
    const unsigned n = unsigned(cbar.get() >> 8) & 0xFF;
    return n < banks_->bank_count() && n < kContextBankCount ? &banks_->banks[n] : nullptr;
}

bool context_bank_t::v8_formats() const { return env_ && PTFSv8_supported(env_->idr2) != 0; }

// Replaces the constructor's defaults and dereferences the environment, so `env_` must already be
// set.
void context_bank_t::fill_walk_features() {
    const context_bank_environment_t& e = *env_;
    sctlr_compact_layout = 1;
    per_range_walk_security = 1;
    // The bank answers the walker's unpredictable stage-2 cases itself, through its decide_
    // methods, which pass them on to the implementation if there is one.
    stage2_unpredictable = this;
    impdef = e.memory_attributes;
    SMMU::WalkFeatures::walk_attributes = this;
    no_52bit_with_64k = false;
    walk_address_mask_ = e.imp_def ? e.imp_def->walk_address_mask() : kAll;
    oas = e.output_address_size;
    short_ttbr_split = true;
    nesting = true;
    honour_ng = (e.idr0 >> 31) & 1;
    pxn_short = pxn_short_extension = true;
    hpd32 = false;
    address_size_faults = e.version == 8;
    walk_disable_hook = true;
    vmid16 = hpd = xnx = capable_52bit = large_va_64k = false;
    minimum_ipa_size = 0;
    txsz_out_of_range_is_fault = asid16_long32 = hw_access_flag = hw_dirty_state = false;
    fetch_attribute_hook = true;
    fwb = small_tables = sel2 = false;
}

// Each step leans on the one before: the features and registers read the environment, and the
// reset needs both the fixed bits in place and the generator seeded.
void context_bank_t::configure(uint16_t index, context_banks_t& banks, const context_bank_environment_t& env) {
    index_ = index;
    banks_ = &banks;
    env_ = &env;
    // One draw from the container's generator seeds this bank's own. The seed therefore depends on
    // how many banks were configured earlier, and changing that order changes the reset values.
    random = rand48_seed_state(random32(banks.random));
    fill_walk_features();
    configure_registers();
    if (env.wait_and_signal)
        stalled.waiter = env.wait_and_signal->new_signal(context_id_text(index_));
    stalled.owner = this;
    reset();
}

// Later steps narrow or reopen bits set by earlier ones, so their order is part of the result.
// Banks past NUMCB also pass through here: they skip the large middle part but still get
// conditions, watchers and a PAR mask.
void context_bank_t::configure_registers() {
    const context_bank_environment_t& e = *env_;
    const uint32_t idr0 = e.idr0;
    const bool ses = (idr0 >> 31) & 1, s1ts = (idr0 >> 30) & 1, s2ts = (idr0 >> 29) & 1, nts = (idr0 >> 28) & 1;
    const bool atosns = (idr0 >> 26) & 1, exids = (idr0 >> 8) & 1;
    const uint32_t ptfs = (idr0 >> 24) & 3, numsidb = (idr0 >> 9) & 0xF;
    const uint32_t numcb = e.idr1 & 0xFF, nums2cb = (e.idr1 >> 16) & 0xFF;
    const bool v7 = e.version == 7, v8 = e.version == 8;
    const bool stage2_only = index_ < nums2cb;
    const bool stage1_capable = !stage2_only;

    // 1-5: what SCTLR, FSYNR0 and TTBCR2 read whatever the bank.
    if (s1ts && stage1_capable)
        sctlr.configure(s2ts ? 0x80000800 : 0x80200800, 0);
    else if (s2ts)
        sctlr.configure(0xF0101E06, 0x6);  // TRE and AFE read as one
    else
        sctlr.configure(0, 0);
    if (s1ts && stage1_capable && v7)
        sctlr.fix_bits(1u << 30, 0);
    // Without the security extensions there is no non-secure choice to make or report, so SCTLR
    // bits 29:28 and FSYNR0 bit 8 stay zero.
    if (!ses) {
        sctlr.fix_bits(0x30000000, 0);
        fsynr0.fix_bits(0x100, 0);
    }
    // With stage 1 present, version 7 leaves these bits alone whatever IDR0 bit 26 says, while
    // version 8 fixes them once that bit is set.
    if (!s1ts || (!v7 && !v8) || (v8 && atosns)) {
        fsynr0.fix_bits(0x200, 0);
        ttbcr2.fix_bits(0x60, 0x60);
    }
    if (!e.transient_hints && !s2ts)
        sctlr.fix_bits(0xC000, 0);

    if (index_ >= numcb) {
        // Not implemented: the registers that tell read as zero.
        for (smmuv3::register_storage_t* r : {&cbar, &cba2r, &cbfrsynra, &ttbr0, &ttbr1, &sctlr})
            r->configure(kAll, 0);
    } else {
        // For a stage-2-only bank the fixed zeros cover CBAR 23:8, the type field included, so
        // software cannot turn it into anything but TYPE 0.
        cbar.configure(~uint64_t(e.cbar_writable_mask) | (stage2_only ? 0x00FFFF00 : 0), 0);
        if (v8_formats()) {
            // PTFS of 2 or more means no 32-bit table format is implemented, so RW64 is stuck at
            // one.
            if (ptfs >= 2)
                cba2r.fix_bits(1, 1);
            if (!(ses && stage1_capable))
                cba2r.fix_bits(2, 0);
            // `h` collects the TTBCR bits that software cannot change and `w` the values they read
            // as. Bit 31 reads as one wherever the short format is not available.
            uint64_t h = 0, w = 0;
            if (stage2_only || !s1ts) {
                if (s2ts) {
                    h = 0xFFF88000;
                    w = 0x80000000;
                }
            } else {
                h = ptfs == 0 ? 0x8040 : 0x80008040;
                w = ptfs == 0 ? 0 : 0x80000000;
                // Bit 6 belongs to the stage-2 start level field, so it has to stay writable when
                // this bank may also serve as a stage 2.
                if (s2ts)
                    h &= ~uint64_t(0x40);
            }
            ttbcr.configure(h, w);
            ttbr0.configure(ttbr0.preserved(), 0);
            ttbr0.set_silently(ttbr0.get() & 0x0000FFFFFFFFFFF8);
            if (stage2_only)
                ttbcr2.configure(kAll, 0);
            // These are the base address bits above the implemented output size but below bit 48,
            // and never any below bit 40. A 44-bit mask gives 0xF00000000000; a 36-bit one still
            // gives only 0xFF0000000000.
            const uint64_t s = ~(e.output_address_mask | 0xFFFFFFFFFF) & 0xFFFFFFFFFFFF;
            ttbr1.configure(s, 0);
            ttbr0.configure(0x4, 0);
            ttbr0.set_silently(ttbr0.get() & ~s);
        } else if (ptfs <= 1) {
            // With 32-bit formats alone, CBA2R reads as zero, so the bank cannot be switched to
            // 64-bit tables and TTBCR2 has nothing to extend.
            ttbcr2.configure(kAll, 0);
            cba2r.configure(kAll, 0);
            for (smmuv3::register_storage_t* r : {&ttbr0, &ttbr1}) {
                r->configure(r->preserved(), 0);
                r->set_silently(r->get() & ~bits_from(56, 63));
            }
            if (stage1_capable && ptfs == 1)
                ttbcr.configure(0x80388078, 0x80000000);
            if (stage2_only) {
                ttbcr.fix_bits(0xFFFFC020, 0x80000000);
                ttbr0.set_silently(ttbr0.get() & 0x000000FFFFFFFFF8);
            }
            // Bits 47:40 are cleared in both TTBRs, which leaves a 40-bit base below the ASID
            // field at 55:48.
            for (smmuv3::register_storage_t* r : {&ttbr0, &ttbr1}) {
                r->configure(0x0000FF0000000000, 0);
                r->set_silently(r->get() & ~bits_from(40, 47));
            }
        }
        // No stage 1 means no ASID, no memory attribute tables and no second table base, so those
        // registers read as zero.
        if (stage2_only) {
            for (smmuv3::register_storage_t* r : {&contextidr, &prrr_mair0, &nmrr_mair1, &ttbr1})
                r->configure(kAll, 0);
            ttbcr.fix_bits(1u << 31, 1u << 31);
            if (v7) {
                ttbr0.configure(0xFFFFFF0000000000, 0);
                ttbr0.set_silently(ttbr0.get() & 0x000000FFFFFFFFFF);
            } else if (v8) {
                ttbr0.configure(0xFFFF000000000007, 0);
                ttbr0.set_silently(ttbr0.get() & 0x0000FFFFFFFFFFF8);
            }
            sctlr.configure(0xF0101E06, 0x6);
            // Bit 13 governs stage-1 walks that pass through stage 2, so on version 7 it is
            // writable only when both stages and nesting are implemented.
            if (v7 && (!s1ts || !s2ts || !nts))
                sctlr.fix_bits(1u << 13, 0);
            if (!e.bank_nsattr)
                fsynr0.fix_bits(0x100, 0);
        } else if (!e.private_asid_namespace) {
            sctlr.fix_bits(1u << 12, 0);
        }
        // SCTLR bit 7 asks for a stall and FSR bit 30 reports one. set_stall_disable relies on the
        // first staying fixed here, since it never frees the bit without stalling.
        if (!e.stalling) {
            sctlr.fix_bits(0x80, 0);
            fsr.fix_bits(1u << 30, 0);
        }
        // 13: SSD index and StreamID bits beyond the implementation's widths keep their values.
        if (e.ssd_index_width != 15)
            cbfrsynra.fix_bits(bits_from(16 + e.ssd_index_width, 30), cbfrsynra.get());
        // NUMSIDB gives the StreamID width: at 10, bits 15:10 are fixed. Extended StreamIDs use
        // the whole field, so nothing is fixed for them.
        if (!exids && numsidb < 16)
            cbfrsynra.fix_bits(bits_from(numsidb, 15), cbfrsynra.get());
        // Must follow the two width limits above, because the implementation's mask may reopen
        // bits they have just fixed.
        cbfrsynra.free_bits(e.cbfrsynra_mask);
        limit_to(far, e.fault_address_mask);
        limit_to(ipafar, e.ipa_fault_address_mask);
        // 15: the nested syndrome carries a stage-1 bank number of NUMCB's width. A nested pair's
        // stage-2 faults are recorded in its stage-2 bank: with nesting implemented every bank
        // keeps it, the stage-2-only ones above all.
        if (nts) {
            if (numcb == 1) {
                fsynr0.fix_bits(0xFF0000, fsynr0.get());
            } else {
                // The largest bank number sets the width: 16 banks need bit_width(15) = 4 bits, so
                // FSYNR0 bits 23:20 are fixed. More than 128 banks fill all eight and leave
                // nothing to fix.
                const unsigned w = bit_width(numcb - 1);
                if (w < 8)
                    fsynr0.fix_bits(bits_from(16 + w, 23), fsynr0.get());
            }
        } else {
            fsynr0.fix_bits(0x00FF020C, 0);
        }
        if (v7) {
            fsr.fix_bits(0x780, 0);
            fsynr0.fix_bits(0x4, 0);
        } else {
            fsr.fix_bits(0x600, 0);
        }
        limit_to(actlr, e.actlr_mask);
    }

    // 16, 17: conditions and watchers.
    for (smmuv3::register_storage_t* r : {&cbar, &cba2r, &nmrr_mair1, &prrr_mair0, &contextidr, &ttbcr, &ttbr1, &ttbr0, &ttbcr2,
                             &sctlr})
        r->set_condition(&condition, r->condition_mask());
    // Four registers feed the interrupt line, each watched only in the bits that matter: any FSR
    // bit, SCTLR bit 6 (the interrupt enable), CBAR 31:24 (the interrupt index) and sCR1 23:16.
    fsr.add_thunk({0xFFFFFFFF, false, this, interrupt_watcher});
    sctlr.add_thunk({0x40, false, this, interrupt_watcher});
    cbar.add_thunk({0xFF000000, false, this, interrupt_watcher});
    // sCR1 is shared by all the banks and lies outside them, so this leaves a pointer to the bank
    // in another object. The container's destructor takes it out again.
    if (e.scr1)
        e.scr1->add_thunk({0x00FF0000, false, this, interrupt_watcher});
    // Only stalled transactions can be replayed, so nothing is watched without stalling. The
    // implementation is asked about CBAR with true and about CBA2R with false.
    if (e.stalling && e.imp_def) {
        if (e.imp_def->register_write_forces_replay(true))
            cbar.add_thunk({0xFFFFFFFF, false, this, cbar_replay_watcher});
        if (e.imp_def->register_write_forces_replay(false))
            cba2r.add_thunk({0xFFFFFFFF, false, this, cba2r_replay_watcher});
    }
    // SCTLR bits 7 and 8 and any FSR bit can change whether later transactions are held back by an
    // outstanding fault.
    sctlr.add_thunk({0x180, false, this, hupcf_watcher});
    fsr.add_thunk({0xFFFFFFFF, false, this, hupcf_watcher});

    // 18: a bank that does not exist gets these two as well.
    actlr.set_silently(actlr.preserved_value());
    // 19: the PAR bits that a translation result may hold.
    if (stage2_only) {
        par.configure(kAll, 0);
    } else {
        const uint64_t p = e.output_address_mask;
        // The masks are built per table format: `g0` for short results, `o` for long ones, and `f`
        // for the non-secure bit of 64-bit ones. Without the security extensions bit 9 is missing
        // from all three.
        uint64_t g0, o, f;
        if (ses) {
            g0 = 0xBFFFFFFFF;
            o = v7 ? 0xFF0000FFFFFFFA00 : ((p & 0xFFFFFFF000) | 0xFF00000000000A00);
            f = 0x200;
        } else {
            g0 = 0xBFFFFFDFF;
            o = v7 ? 0xFF0000FFFFFFF800 : ((p & 0xFFFFFFF000) | 0xFF00000000000800);
            f = 0;
        }
        // The format is chosen at run time, so PAR must hold the union of what is implemented:
        // both 32-bit layouts for PTFS 0, the long one for 1, and none of them for 2 or more.
        uint64_t g = ptfs == 0 ? (g0 | o) : ptfs == 1 ? (o | 0xB800001BF) : 0;
        if (v8_formats())
            g |= (p & 0xFFFFFFFFF000) | 0xFF00000BA00009BF | f;
        limit_to(par, g);
    }
}

// Stalled transactions are released before any register changes. The generator is not reseeded, so
// a second reset gives other values than the first.
void context_bank_t::reset() {
    if (stalled.waiter && env_ && env_->wait_and_signal)
        stalled.release();
    // Every call advances the bank's generator, so a register's reset value depends on its place
    // in this sequence. Adding, removing or swapping a draw changes all the values after it.
    auto draw = [this]() { return uint64_t(random32(random)); };
    sctlr.write(draw() & 0xFFFFFF1F);  // CFRE, CFIE, CFCFG as preserved
    fsr.write(draw() & 0x800007FE);    // SS as preserved
    cba2r.write(draw() & 0x2);         // MONC drawn, RW64 as preserved
    cbar.write(draw());
    fsynr1.write(0);
    cbfrsynra.write(draw());
    ipafar.write(draw());
    (void)draw();
    // The draw thrown away just above still counts: without it FSYNR0 and each drawn register
    // after it would take different values.
    fsynr0.write(draw());
    far.write(draw());
    for (smmuv3::register_storage_t* r : {&nmrr_mair1, &prrr_mair0, &contextidr, &ttbcr, &ttbr1, &ttbr0, &ttbcr2})
        r->write(draw());
    actlr.write(0);
}

void context_bank_t::interrupt_watcher(void* bank, uint64_t, uint64_t) {
    static_cast<context_bank_t*>(bank)->update_context_interrupt();
}

// An unimplemented bank has these watchers too, so existence is checked before any pending revoke
// is processed.
void context_bank_t::hupcf_watcher(void* bank, uint64_t, uint64_t) {
    context_bank_t& b = *static_cast<context_bank_t*>(bank);
    if (b.exists())
        b.hupcf_fsr_condition.process_pending_revoke();
}

void context_bank_t::fsr_observer_watcher(void* bank, uint64_t old_value, uint64_t new_value) {
    context_bank_t& b = *static_cast<context_bank_t*>(bank);
    b.banks_->notify_fsr_changed(b.index_, uint32_t(old_value), uint32_t(new_value));
}

void context_bank_t::cbar_replay_watcher(void* bank, uint64_t, uint64_t) {
    static_cast<context_bank_t*>(bank)->stalled.replay_on_cbar_write();
}

void context_bank_t::cba2r_replay_watcher(void* bank, uint64_t, uint64_t) {
    static_cast<context_bank_t*>(bank)->stalled.replay_on_cba2r_write();
}

// ---- the container ----

context_banks_t::context_banks_t() = default;

// The thunks on sCR1 hold raw pointers to the banks and that register may outlive them, so a later
// write would call into freed memory if they stayed.
context_banks_t::~context_banks_t() {
    if (set_up_ && env_.scr1)
        for (context_bank_t& b : banks)
            env_.scr1->remove_thunks(&b);
}

// The generator is used once, for the seed, and set_up_with drops the pointer from the stored
// copy, so it need not outlive this call.
void context_banks_t::set_up(const context_bank_environment_t& env) {
    if (!env.random)
        throw std::runtime_error("SMMU: the context banks need a generator to seed from");
    set_up_with(env, random32(*env.random));
}

// ID values and widths are copied as they stand now, whereas the control registers are passed as
// pointers to their cells. A later write to sCR1 is therefore seen by the banks, but a later
// change to an ID register is not.
context_bank_environment_t context_banks_t::environment_of(register_file_t& f) {
    context_bank_environment_t e;
    e.idr0 = f.SMMU_IDR0;
    e.idr1 = f.SMMU_IDR1;
    e.idr2 = f.SMMU_IDR2;
    e.version = f.architecture_version();
    e.stalling = f.stalling_supported();
    e.transient_hints = f.transient_hints();
    e.private_asid_namespace = f.asid_private_namespace();
    e.bank_nsattr = f.context_bank_flag();
    e.non_secure_stalld_all_banks = f.non_secure_stall_disable_all();
    e.cbar_writable_mask = f.cbar_writable_mask();
    e.ssd_index_width = f.ssd_index_bits();
    e.actlr_mask = f.context_bank_mask_a();
    e.cbfrsynra_mask = f.context_bank_mask_b();
    e.fault_address_mask = f.fault_address_mask();
    e.ipa_fault_address_mask = f.ipa_fault_address_mask();
    e.output_address_mask = f.output_address_mask();
    e.output_address_size = f.output_address_size();
    e.cr0 = &f.SMMU_CR0.cell;
    e.scr0 = &f.SMMU_sCR0.cell;
    e.scr1 = &f.SMMU_sCR1.cell;
    e.imp_def = f.implementation();
    e.memory_attributes = f.memory_attributes();
    e.wait_and_signal = f.get_wait_and_signal();
    e.interrupts = &f;
    return e;
}

void context_banks_t::set_up(register_file_t& file) {
    context_bank_environment_t e = environment_of(file);
    const uint32_t seed = file.draw();
    // The streams come last, as the banks' first resets say nothing.
    set_up_with(e, seed);
    // environment_of leaves the streams unset, so they are filled in here, both in the container
    // and in the environment the banks refer to.
    streams = &file.get_streams();
    env_.streams = streams;
}

// Works once only: a second call throws, since configuring again would add every watcher a second
// time.
void context_banks_t::set_up_with(const context_bank_environment_t& env, uint32_t seed) {
    if (set_up_)
        throw std::runtime_error("SMMU: the context banks are already set up");
    set_up_ = true;
    // The banks are given a reference to this copy, not to the caller's object, which may go away
    // after the call.
    env_ = env;
    env_.random = nullptr;
    // A policy supplied by the caller wins over the implementation's own. This has to be settled
    // before the banks are configured, along with the generator, from which each bank draws.
    if (!env_.attribute_policy && env_.imp_def)
        env_.attribute_policy = env_.imp_def->attribute_override_record();
    bake_context = env_.imp_def ? env_.imp_def->attribute_bake_context() : nullptr;
    random = rand48_seed_state(seed);
    interrupts = env_.interrupts;
    // The whole array is configured, not just the implemented banks, so that a bank past NUMCB has
    // its registers set to read as zero.
    for (unsigned i = 0; i < kContextBankCount; ++i)
        banks[i].configure(uint16_t(i), *this, env_);
    streams = env_.streams;
}

void context_banks_t::reset_all() {
    for (context_bank_t& b : banks)
        b.reset();
}

void context_banks_t::set_fsr_observer(notify_fsr_changed_if* observer) {
    // The watchers go in on the first call and stay; later calls only swap the observer. Adding
    // them each time would report one FSR change several times over.
    if (!fsr_watchers_installed_) {
        fsr_watchers_installed_ = true;
        for (context_bank_t& b : banks)
            b.fsr.add_thunk({0xFFFFFFFF, false, &b, context_bank_t::fsr_observer_watcher});
    }
    fsr_observer = observer;
}

void context_banks_t::set_stall_disable(bool non_secure, bool disable, bool all_banks) {
    for (context_bank_t& b : banks) {
        // Unimplemented banks are skipped, as freeing bit 7 would make part of an SCTLR that must
        // read as zero writable. With `all_banks` set, `non_secure` is ignored.
        if (!b.exists() || (!all_banks && b.is_non_secure() != non_secure))
            continue;
        if (disable)
            b.sctlr.fix_bits(0x80, 0);
        else if (env_.stalling)  // without stalling CFCFG stays zero
            b.sctlr.free_bits(0x80);
    }
}

// A row is found by its address in the registration order, not by name, and its position there is
// the index of its slot. Slots of sources that belong to other owners are left untouched.
void context_banks_t::fill_slots(source_slots_t& slots) {
    auto place = [&](const trace_source_row_t& row, source_slot_t slot) {
        for (std::size_t i = 0; i < kTraceSourceCount; ++i)
            if (k_registration_order[i].row == &row)
                slots[i] = slot;
    };
#define SMMUV2_PLACE(name) place(v2_rows::name, slot_of(name));
    // The list macro expands to one place() call per context bank source, so a source added to
    // that list gets its slot without a change here.
    SMMUV2_CONTEXT_BANK_SOURCES(SMMUV2_PLACE)
#undef SMMUV2_PLACE
}

}  // namespace SMMU
