/*
 * Holds the registers of a modelled SMMUv3 and decides what each bus access to them does.
 * configure loads the identification registers, checks them against each other and narrows the
 * remaining registers to the features present; reset then gives the writable registers their reset
 * values. An access enters through decode_register_read or decode_register_write, goes to the
 * bank, and comes back through own_access for rows with special behaviour or through
 * unclaimed_access for offsets that hooks may serve. Queue pointers belong to the queue objects,
 * so their storage is refreshed from the queue on access. Changes to control registers run
 * reaction thunks, whose installation order is their running order.
 */
#include "smmuv3/register_file.h"
#include "smmuv3/register_members.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "pv/drand48.h"
#include "smmu_registers.h"
#include "smmuv3/print_flags.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {
using namespace v3;
// The revision tests of the identification rules, each leaving the version text its messages
// name: "SMMUv3.<v>", with " and higher" unless v is the highest revision the model knows.
struct version_gate_t {
    // revision is the minor number under test and max_minor the highest one known. max_minor
    // affects the wording of version and no comparison.
    unsigned revision, max_minor;
    std::string version;
    // With max_minor 2, v = 1 gives "SMMUv3.1 and higher" and v = 2 gives plain "SMMUv3.2".
    void set_version(unsigned v) { version = "SMMUv3." + std::to_string(v) + (v != max_minor ? " and higher" : ""); }
    // Revision 0; the text names revision 1, where the features it refuses arrive.
    bool is_smmuv3_0() {
        // Returns before touching version, so for a later revision the text stays as the previous
        // test left it.
        if (revision != 0)
            return false;
        set_version(1);
        return true;
    }
    // At least revision v; the text names v.
    bool requires_version(unsigned v) {
        // Set before the comparison, so the text names v even when the answer is false.
        set_version(v);
        return revision >= v;
    }
};

uint64_t oas_size_bits(uint32_t oas) {
    // Indexed by the 3-bit OAS code: 5 gives 48 bits and 6 gives 52. The final 0 keeps the lookup
    // inside the array for code 7, which check_id_registers reports as illegal.
    static const unsigned bits[] = {32, 36, 40, 42, 44, 48, 52, 0};  // 7 names no size
    return bits[oas & 7];
}
} // namespace

// Wires the bank, the tracer, the error state and the queue thunks together. The bank and the
// thunks keep pointers to this object and to its members, so it has to stay at one address for as
// long as they are in use.
v3_register_file_t::v3_register_file_t(const smmu_ids_t& features) : features_(features), bank_(v3::table()) {
    // Each storage starts zeroed and cleared.
    for (std::size_t r = 0; r < v3::kRows; ++r) {
        // The clear has to match the register's width, as the 32-bit and 64-bit storages have
        // separate routines.
        if (bank_.table().rows[r].width == 64)
            preserved_and_thunk_storage_clear_u64(bank_.storage(r), 0);
        else
            preserved_and_thunk_storage_clear_u32(bank_.storage(r), 0);
    }
    tracer_.define_fields();
    bank_.set_tracer(&tracer_);
    bank_.set_hooks(this);
    // Only the four Non-secure queue pointers get a quick read; their Secure counterparts go
    // through pointer_access. The context given here is cast back to this class in
    // quick_pointer_read.
    bank_.set_quick_own_read(kSMMU_CMDQ_PROD, &quick_pointer_read<hook_t::cmdq_prod>, this);
    bank_.set_quick_own_read(kSMMU_CMDQ_CONS, &quick_pointer_read<hook_t::cmdq_cons>, this);
    bank_.set_quick_own_read(kSMMU_EVENTQ_PROD, &quick_pointer_read<hook_t::eventq_prod>, this);
    bank_.set_quick_own_read(kSMMU_EVENTQ_CONS, &quick_pointer_read<hook_t::eventq_cons>, this);
    // Index 0 is Non-secure and index 1 Secure. saved_cmdq_err uses the opposite order, so the two
    // must not share an index.
    gerror_[0].attach(&bank_.storage(kSMMU_GERROR), &bank_.storage(kSMMU_GERRORN), &bank_.storage(kSMMU_GERROR_REASON));
    gerror_[1].attach(&bank_.storage(kSMMU_S_GERROR), &bank_.storage(kSMMU_S_GERRORN),
                      &bank_.storage(kSMMU_S_GERROR_REASON));
    gerror_[0].set_ack_CMDQ_ERR(this);
    gerror_[1].set_ack_CMDQ_ERR(this);
    // The event queues take their base's LOG2SIZE as written: the queue itself caps it at
    // EVENTQS and tells software of the oversized write.
    for (int i = 0; i < 2; ++i) {
        // The binding is a member rather than a local because the thunk keeps its address and uses
        // it long after the constructor returns.
        eventq_size_bindings_[i] = {this, i == 0};
        data_changed_thunk_t t;
        // Bits 4:0 are the LOG2SIZE field; the address bits of the base do not matter to the
        // queue's size.
        t.mask = 0x1F;
        t.always = false;
        t.context = &eventq_size_bindings_[i];
        // A lambda without captures converts to a plain function pointer, so everything it needs
        // has to arrive through ctx. queues_ is looked up when the thunk runs, so a queue object
        // put in place after construction is the one that gets the size.
        t.fn = [](void* ctx, uint64_t, uint64_t new_value) {
            const auto* b = static_cast<const size_binding_t*>(ctx);
            b->file->queues_->eventq_set_size(b->non_secure, unsigned(new_value & 0x1F));
        };
        bank_.storage(i == 0 ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE).add_thunk(t);
    }
}

// Turns the bank's answer into a bus result: a refused access aborts and every other status
// completes as OK. The detailed result bits are collected in a local and dropped here.
pv::Tx_Result v3_register_file_t::decode_register_read(uint64_t sequence, pv::ReadTransaction& tx) {
    uint32_t results = 0;
    return bank_.dispatch_v3_register_read(sequence, tx, results) == access_status_t::refused ? pv::Tx_Result::ABORT
                                                                                               : pv::Tx_Result::OK;
}

pv::Tx_Result v3_register_file_t::decode_register_write(uint64_t sequence, pv::WriteTransaction& tx) {
    uint32_t results = 0;
    return bank_.dispatch_v3_register_write(sequence, tx, results) == access_status_t::refused ? pv::Tx_Result::ABORT
                                                                                                : pv::Tx_Result::OK;
}

// Bit 31 of SMMU_S_IDR1 tells whether a Secure side is implemented. The answer is read from
// storage each time, so it holds good only once configure has loaded the register.
bool v3_register_file_t::secure_side() const { return (get(kSMMU_S_IDR1) >> 31) & 1; }

// Works out the address widths from SMMU_IDR5 and SMMU_IDR0. It has to run before
// check_id_registers, which compares preset addresses with oas_mask_ and tests oas_bits_.
void v3_register_file_t::derive_translation_limits() {
    oas_bits_ = unsigned(oas_size_bits(get(kSMMU_IDR5) & 7));
    // OAS code 5 gives 48 bits and the mask 0xFFFFFFFFFFFF. The illegal code 7 gives width 0 and
    // mask 0, so every address bit then counts as out of range. The widest legal size, 52, keeps
    // the shift well below 64.
    oas_mask_ = (uint64_t(1) << oas_bits_) - 1;
    // Input size: the output size with Vexa64 tables alone, at least 40 bits once the Vexa32
    // long format is there too, 40 with it alone; no table format, no input.
    const unsigned ttf = (uint32_t(get(kSMMU_IDR0)) >> 2) & 3;
    // With both formats an output size of 36 gives 40 and one of 48 gives 48. TTF 2 takes the
    // output size as it is, TTF 1 gives 40 and TTF 0 gives 0.
    ias_bits_ = ttf == 3 ? (oas_bits_ > 40 ? oas_bits_ : 40) : ttf == 2 ? oas_bits_ : ttf == 1 ? 40 : 0;
}

// Runs in full on the first call and as a shorter reset step on later ones. Both streams may be
// null: info gets a summary of the features and error gets the list of broken rules. The return
// value tells whether the model has a usable configuration.
bool v3_register_file_t::configure(std::ostream* info, std::ostream* error) {
    if (info)
    {
        *info << "SMMU Configured as (" << "0.11.34" << "):-\n";
        print_features(*info, features_) << std::endl;
    }
    // Pairs each identification register with its configured value. The values go into storage
    // silently, as loading them is no software write and must not set off thunks.
    const struct {
        row r;
        uint32_t v;
    } ids[] = {{kSMMU_IDR0, features_.SMMU_IDR0},     {kSMMU_IDR1, features_.SMMU_IDR1},
               {kSMMU_IDR2, features_.SMMU_IDR2},     {kSMMU_IDR3, features_.SMMU_IDR3},
               {kSMMU_IDR4, features_.SMMU_IDR4},     {kSMMU_IDR5, features_.SMMU_IDR5},
               {kSMMU_IIDR, features_.SMMU_IIDR},     {kSMMU_AIDR, features_.SMMU_AIDR},
               {kSMMU_MPAMIDR, features_.SMMU_MPAMIDR}, {kSMMU_S_IDR0, features_.SMMU_S_IDR0},
               {kSMMU_S_IDR1, features_.SMMU_S_IDR1}, {kSMMU_S_IDR2, features_.SMMU_S_IDR2},
               {kSMMU_S_IDR3, features_.SMMU_S_IDR3}, {kSMMU_S_IDR4, features_.SMMU_S_IDR4},
               {kSMMU_S_MPAMIDR, features_.SMMU_S_MPAMIDR}};
    // A reset takes SMMU_IDR0 again (the configuration inputs edit it); the other
    // identification registers keep what the first configuration gave them.
    for (const auto& id : ids)
        if (!configure_called_ || id.r == kSMMU_IDR0)
            bank_.storage(id.r).set_silently(id.v);
    // Read back from storage and not from features_, because after the first call the two may
    // differ for the registers that are not reloaded.
    const uint32_t idr0 = uint32_t(get(kSMMU_IDR0)), idr3 = uint32_t(get(kSMMU_IDR3));
    tracer_.secure_implemented = (get(kSMMU_S_IDR1) >> 31) & 1;
    const bool reason_present = (idr3 >> 13) & 1;
    // Each side gets its own MSI bit, bit 13 of its IDR0. PRI is passed as false for the Secure
    // side, which has no PRI queue, while the reason register is present or absent for both
    // together.
    gerror_[0].configure((idr0 >> 13) & 1, (idr0 >> 16) & 1, reason_present);
    gerror_[1].configure((get(kSMMU_S_IDR0) >> 13) & 1, false, reason_present);
    bank_.set_window_size(features_.size_of_register_file);
    bank_.set_allow_non_secure_access_to_SMMU_S_INIT(features_.allows_non_secure_access_to_SMMU_S_INIT());
    // Has to follow the loading of the registers and come before either of the two checks below.
    derive_translation_limits();
    if (configure_called_) {
        // A reset: SMMU_CR2.PTM follows BTM again and the checks report what they find; the
        // registers keep what the first configuration made of them. A check that fails now (a
        // preset base whose loaded value is beyond the output size) fails the model for good.
        follow_btm_at_reset();
        // The result is not tested here: a failing check calls configuration_failed(), and the
        // stored configured_ is what gets returned.
        check_id_registers(error);
        return configured_;
    }
    // Set before the check, so a first call that fails still counts as the first. The derivation,
    // the restrictions and the thunks are then not run, and later calls take the reset branch.
    configure_called_ = true;
    if (!check_id_registers(error))
        return false;
    configured_ = true;
    // The order of these three calls matters. apply_configuration uses the MPAM limits derived
    // here, and the reactions are installed last so that the writes that shape the registers do
    // not run them.
    derive_configuration_values();
    apply_configuration();
    install_reaction_thunks();
    return true;
}

// The smallest all-ones mask covering x: 0 gives 0, 5 gives 7.
static uint32_t mpam_limit(uint32_t x) {
    // Grows the mask by one bit until it covers x, so 5 passes through 1 and 3 before stopping at
    // 7. The callers pass at most 16 bits, which keeps the shift from running out of room.
    uint32_t m = 0;
    while (m < x)
        m = m << 1 | 1;
    return m;
}

// Caches values that follow from the identification registers. It runs once, after the checks have
// passed.
void v3_register_file_t::derive_configuration_values() {
    const uint32_t idr5 = uint32_t(get(kSMMU_IDR5));
    // The smallest supported granule wins: 4 KiB, then 16 KiB, then 64 KiB. The value 0 for none
    // cannot arise after a passed check, which demands at least one granule.
    smallest_granule = (idr5 >> 4) & 1 ? 4096 : (idr5 >> 5) & 1 ? 16384 : (idr5 >> 6) & 1 ? 65536 : 0;
    arch_minor_revision = uint32_t(get(kSMMU_AIDR)) & 0xF;
    if ((get(kSMMU_IDR3) >> 7) & 1) {
        // Packs two masks in one word, the PARTID mask in bits 15:0 and the PMG mask from bit 16
        // up. An id of 0x00010005 has PARTID maximum 5 and PMG maximum 1 and gives 0x00010007.
        auto limits = [](uint32_t id) { return mpam_limit(id & 0xFFFF) | mpam_limit((id >> 16) & 0xFF) << 16; };
        const uint32_t ns_id = uint32_t(get(kSMMU_MPAMIDR));
        ns_mpam_limits = limits(ns_id);
        ns_mpam_id = ns_id & 0xFFFFFF;
        // Without a Secure side the Secure MPAM values are left as they were.
        if (secure_side()) {
            const uint32_t s_id = uint32_t(get(kSMMU_S_MPAMIDR));
            s_mpam_limits = limits(s_id);
            s_mpam_id = s_id & 0xFFFFFF;
        }
    }
    // Revision 0 has 48 address bits and revisions 1 and 2 have 52. For another minor number the
    // mask is left alone; a mask of 0 is taken as 48 bits by base_address_check.
    if (arch_minor_revision == 0)
        arch_address_mask = 0xFFFFFFFFFFFFull;
    else if (arch_minor_revision <= 2)
        arch_address_mask = 0xFFFFFFFFFFFFFull;
    // The field counts 64 KiB pages from the end of the first two pages of the register file. A
    // field of 0 puts the page at 0x20000 and a field of 1 at 0x30000.
    vatos_page_base = ((get(kSMMU_IDR2) & 0x3FF) + 2) * 0x10000;
    s_vatos_page_base = ((get(kSMMU_S_IDR2) & 0x3FF) + 2) * 0x10000;
}

// Brings PTM, bit 2 of SMMU_CR2, in line with BTM again, since SMMU_IDR0 may have changed at this
// reset. With BTM the bit is written as 1, the value reset_registers also gives it; without BTM it
// is fixed to zero.
void v3_register_file_t::follow_btm_at_reset() {
    const bool btm = (get(kSMMU_IDR0) >> 5) & 1;
    for (row r : {kSMMU_CR2, kSMMU_S_CR2}) {
        // Without a Secure side SMMU_S_CR2 is zero with every bit preserved, and it stays that
        // way.
        if (r == kSMMU_S_CR2 && !secure_side())
            continue;
        register_storage_t& s = bank_.storage(r);
        if (btm) {
            s.fix_bit2(true, false);
            s.write(s.get() | 0x4);
        } else {
            s.fix_bits_to_zero(0x4);
        }
    }
}

// Per register the reactions run in installation order, so the enable update comes before the
// checks and the handshake last.
void v3_register_file_t::install_reaction_thunks() {
    // A second installation would run every reaction twice per change, so the flag makes this a
    // one-time step.
    if (callbacks_registered)
        return;
    callbacks_registered = true;
    using R = register_file_reactions_if;
    // A change of SMMU_CR0 runs five reactions in this order: enable update, CR1 check, stream
    // table check, queue recheck, handshake. Moving an entry changes the order for its register. A
    // new entry needs kReactions to grow with it, as the count sizes this array.
    static const struct {
        row r;
        R::reaction_t what;
    } order[kReactions] = {
        {kSMMU_CR0, R::enable_update_ns},     {kSMMU_S_CR0, R::enable_update_s},   {kSMMU_CR2, R::enable_update_ns},
        {kSMMU_CR1, R::cr1_check_ns},         {kSMMU_S_CR1, R::cr1_check_s},       {kSMMU_CR0, R::cr1_check_ns},
        {kSMMU_S_CR0, R::cr1_check_s},        {kSMMU_STRTAB_BASE, R::strtab_check_ns},
        {kSMMU_S_STRTAB_BASE, R::strtab_check_s}, {kSMMU_STRTAB_BASE_CFG, R::strtab_check_ns},
        {kSMMU_S_STRTAB_BASE_CFG, R::strtab_check_s}, {kSMMU_CR0, R::strtab_check_ns},
        {kSMMU_S_CR0, R::strtab_check_s},     {kSMMU_CR0, R::queue_recheck_ns},    {kSMMU_S_CR0, R::queue_recheck_s},
        {kSMMU_CR0, R::handshake_ns},         {kSMMU_S_CR0, R::handshake_s},
    };
    // One thunk per reaction, in the order above: a register's thunks run in that order.
    for (std::size_t i = 0; i < kReactions; ++i) {
        // Kept in a member array because each thunk holds the address of its binding.
        bindings_[i] = {this, std::size_t(order[i].r), order[i].what};
        data_changed_thunk_t t;
        // Every bit is watched, so the reaction itself has to compare the old and new values when
        // it cares about particular fields.
        t.mask = ~uint64_t(0);
        t.always = false;
        t.context = &bindings_[i];
        t.last_of_run = R::needs_only_run_end(order[i].what);
        t.fn = [](void* ctx, uint64_t old_value, uint64_t new_value) {
            const auto* binding = static_cast<const reaction_binding_t*>(ctx);
            binding->file->run_reaction(binding->what, binding->row, old_value, new_value);
        };
        bank_.storage(bindings_[i].row).add_thunk(t);
    }
}

// Turns a reaction code back into a member call. The handshake is one routine told its side by a
// flag; the other reactions have a routine for each side.
void v3_register_file_t::run_reaction(register_file_reactions_if::reaction_t what, std::size_t row,
                                      uint64_t old_value, uint64_t new_value) {
    using R = register_file_reactions_if;
    switch (what) {
    case R::enable_update_ns: return apply_non_secure_control_to_queues(row, old_value, new_value);
    case R::enable_update_s: return apply_secure_control_to_queues(row, old_value, new_value);
    case R::cr1_check_ns: return check_cr1_attributes_ns(row, old_value, new_value);
    case R::cr1_check_s: return check_cr1_attributes_s(row, old_value, new_value);
    case R::strtab_check_ns: return check_stream_table_configuration_ns(row, old_value, new_value);
    case R::strtab_check_s: return check_stream_table_configuration_s(row, old_value, new_value);
    case R::queue_recheck_ns: return recheck_queue_pointers_ns(row, old_value, new_value);
    case R::queue_recheck_s: return recheck_queue_pointers_s(row, old_value, new_value);
    case R::handshake_ns: return smmuen_handshake_update(true, row, old_value, new_value);
    case R::handshake_s: return smmuen_handshake_update(false, row, old_value, new_value);
    }
}

// Shapes the writable registers to the features present, in one pass after the checks. Later steps
// build on earlier ones: a register may be locked by one step and partly reopened by another, so
// the steps cannot be reordered freely.
void v3_register_file_t::apply_configuration() {
    const uint32_t idr0 = uint32_t(get(kSMMU_IDR0)), idr1 = uint32_t(get(kSMMU_IDR1)),
                   idr3 = uint32_t(get(kSMMU_IDR3)), s_idr0 = uint32_t(get(kSMMU_S_IDR0)),
                   s_idr1 = uint32_t(get(kSMMU_S_IDR1));
    auto bit = [](uint32_t v, unsigned b) { return ((v >> b) & 1) != 0; };
    auto forced = [&](row r, uint64_t mask) { bank_.storage(r).fix_bits_to_zero(mask); };
    // Makes a register read as zero for good. Preservation is lifted first because an earlier step
    // may already have locked the register, in which case the zero would not get in.
    // SMMU_PRIQ_IRQ_CFG0, for one, is handled twice when both PRI and MSI are absent.
    auto ro_zero = [&](row r) {
        bank_.storage(r).set_preserved(0);
        bank_.storage(r).write(0);
        bank_.storage(r).set_preserved(~uint64_t(0));
    };
    // Loads a configured value and then locks all of its bits against later writes. The unlock,
    // write, lock order is the same as in ro_zero, for the same reason.
    auto preset = [&](row r, uint64_t v) {
        bank_.storage(r).set_preserved(0);
        bank_.storage(r).write(v);
        bank_.storage(r).set_preserved(~uint64_t(0));
    };
    // The Secure side, its stage 2 support and PRI each steer several steps below. msi covers the
    // Non-secure side; the Secure side's own MSI bit is tested at the end.
    const bool secure = bit(s_idr1, 31), pri = bit(idr0, 16), msi = bit(idr0, 13), sel2 = bit(s_idr1, 29);
    // Restrictions in order; each makes the fields of an absent feature read as constants.
    if (!bit(idr0, 17)) forced(kSMMU_CR0, 0x1C0), forced(kSMMU_S_CR0, 0x1C0);
    // Without BTM the PTM bit of both CR2 registers is held at zero. follow_btm_at_reset repeats
    // this choice at each later configure.
    if (!bit(idr0, 5)) forced(kSMMU_CR2, 0x4), forced(kSMMU_S_CR2, 0x4);
    // E2H has a meaning only with hypervisor support, so it reads as zero without it.
    if (!bit(idr0, 9)) forced(kSMMU_CR2, 0x1);
    // A SIDSIZE of 0 leaves a single StreamID, and bit 1, RECINVSID, is held at zero.
    if ((idr1 & 0x3F) == 0) forced(kSMMU_CR2, 0x2), forced(kSMMU_S_CR2, 0x2);
    if (!bit(idr0, 10)) forced(kSMMU_CR0, 0x10);
    // Without PRI the queue's enable bit can never be set, and its registers read as zero and
    // ignore writes.
    if (!pri) {
        forced(kSMMU_CR0, 0x2);
        for (row r : {kSMMU_PRIQ_BASE, kSMMU_PRIQ_IRQ_CFG0, kSMMU_PRIQ_IRQ_CFG1, kSMMU_PRIQ_IRQ_CFG2, kSMMU_PRIQ_CONS,
                      kSMMU_PRIQ_PROD})
            ro_zero(r);
    }
    // With MPAM present the limits come from derive_configuration_values, which must have run by
    // now.
    if (bit(idr3, 7)) {
        for (bool s_side : {false, true}) {
            const uint32_t limits = s_side ? s_mpam_limits : ns_mpam_limits;
            // Undoes the packing of the limits: the low half is the PARTID mask and the part above
            // it the PMG mask.
            const uint32_t partid = limits & 0xFFFF, pmg = limits >> 16;
            for (row r : s_side ? std::array<row, 2>{kSMMU_S_GMPAM, kSMMU_S_GBPMPAM}
                                : std::array<row, 2>{kSMMU_GMPAM, kSMMU_GBPMPAM}) {
                bank_.storage(r).fix_bits_23_16(uint8_t(pmg), 0);
                bank_.storage(r).fix_bits_15_0(uint16_t(partid), 0);
                bank_.storage(r).write(get(r) & ~uint64_t((pmg << 16) | partid));
            }
        }
    } else {
        // Without MPAM the four PARTID and PMG registers read as zero on both sides.
        for (row r : {kSMMU_GMPAM, kSMMU_S_GMPAM, kSMMU_GBPMPAM, kSMMU_S_GBPMPAM})
            ro_zero(r);
    }
    // The number of implementation defined bits that software may write in AGBPA. A width of 64 or
    // more leaves the registers without restriction.
    const unsigned n = features_.width_of_agbpa_impdef;
    for (row r : {kSMMU_AGBPA, kSMMU_S_AGBPA})
        if (n < 64) {
            // A width of 8 keeps 0xFF and a width of 0 keeps nothing. From 32 up the whole 32-bit
            // register is kept, and the shift is not used.
            const uint64_t keep = n >= 32 ? 0xFFFFFFFFu : (uint64_t(1) << n) - 1;
            bank_.storage(r).set_preserved(0);
            bank_.storage(r).write(get(r) & keep);
            // The bits outside keep are locked after they have been cleared by the write, so they
            // read as zero from here on.
            bank_.storage(r).set_preserved(~keep);
        }
    if (!bit(idr0, 1)) forced(kSMMU_S_CR0, 0x20);
    if (!bit(idr1, 27))
        for (row r : {kSMMU_GBPA, kSMMU_S_GBPA})
            forced(r, 0x10 | 0xF | 0x3000 | 0xF00);
    // Without the permission overrides, bits 19:16 of the bypass attributes are held at zero. The
    // Secure register also loses bits 15:14, which the Non-secure one does not have as a field.
    if (!bit(idr1, 26)) {
        forced(kSMMU_GBPA, 0xF0000);
        forced(kSMMU_S_GBPA, 0xF0000 | 0xC000);
    }
    // Preset tables: the configured addresses are loaded and made read-only. With REL set they are
    // relative to the SMMU's base, so that base is remembered as an offset and added back by the
    // range check.
    if (bit(idr1, 30)) {
        preset(kSMMU_STRTAB_BASE, features_.TABLES_PRESET_smmu_strtab_base);
        preset(kSMMU_STRTAB_BASE_CFG, features_.TABLES_PRESET_smmu_strtab_base_cfg);
        if (secure) {
            preset(kSMMU_S_STRTAB_BASE, features_.TABLES_PRESET_smmu_s_strtab_base);
            preset(kSMMU_S_STRTAB_BASE_CFG, features_.TABLES_PRESET_smmu_s_strtab_base_cfg);
        }
        if (bit(idr1, 28))
            strtab_preset_offset_ = features_.PRESET_REL_base_address;
    }
    // The queues follow the same scheme, with the PRI queue included only when PRI exists. Writing
    // the event queue's base also passes its size to the queue, as that thunk has been in place
    // since construction.
    if (bit(idr1, 29)) {
        preset(kSMMU_CMDQ_BASE, features_.QUEUES_PRESET_smmu_cmdq_base);
        preset(kSMMU_EVENTQ_BASE, features_.QUEUES_PRESET_smmu_eventq_base);
        if (pri)
            preset(kSMMU_PRIQ_BASE, features_.QUEUES_PRESET_smmu_priq_base);
        if (secure) {
            preset(kSMMU_S_CMDQ_BASE, features_.QUEUES_PRESET_smmu_s_cmdq_base);
            preset(kSMMU_S_EVENTQ_BASE, features_.QUEUES_PRESET_smmu_s_eventq_base);
        }
        if (bit(idr1, 28))
            queue_preset_offset_ = features_.PRESET_REL_base_address;
    }
    // With no Secure side its registers read as zero and ignore writes. Presets for them were
    // skipped above, so nothing is lost by the clearing.
    if (!secure)
        for (row r : {kSMMU_S_CR0, kSMMU_S_CR1, kSMMU_S_CR2, kSMMU_S_GBPA, kSMMU_S_AGBPA, kSMMU_S_STRTAB_BASE,
                      kSMMU_S_STRTAB_BASE_CFG, kSMMU_S_GERROR_IRQ_CFG0, kSMMU_S_GERROR_IRQ_CFG1, kSMMU_S_GERROR_IRQ_CFG2,
                      kSMMU_S_CMDQ_BASE, kSMMU_S_EVENTQ_BASE, kSMMU_S_EVENTQ_IRQ_CFG0, kSMMU_S_EVENTQ_IRQ_CFG1,
                      kSMMU_S_EVENTQ_IRQ_CFG2, kSMMU_S_IRQ_CTRL, kSMMU_S_IRQ_CTRLACK, kSMMU_S_GATOS_CTRL,
                      kSMMU_S_GATOS_SID, kSMMU_S_GATOS_ADDR, kSMMU_S_GATOS_PAR, kSMMU_S_GMPAM, kSMMU_S_GBPMPAM}) {
            bank_.storage(r).set_silently(0);  // directly, without thunks
            bank_.storage(r).set_preserved(~uint64_t(0));
        }
    // With linear tables as the sole format, the format field in bits 17:16 can only hold zero.
    if (((idr0 >> 27) & 3) == 0) forced(kSMMU_STRTAB_BASE_CFG, 0x30000), forced(kSMMU_S_STRTAB_BASE_CFG, 0x30000);
    // Both sides' GATOS registers depend on the one ATOS bit in SMMU_IDR0.
    if (!bit(idr0, 15))
        for (row r : {kSMMU_S_GATOS_CTRL, kSMMU_S_GATOS_SID, kSMMU_S_GATOS_ADDR, kSMMU_S_GATOS_PAR, kSMMU_GATOS_CTRL,
                      kSMMU_GATOS_SID, kSMMU_GATOS_ADDR, kSMMU_GATOS_PAR})
            ro_zero(r);
    if (!bit(idr0, 20))
        for (row r : {kSMMU_VATOS_CTRL, kSMMU_VATOS_SID, kSMMU_VATOS_ADDR, kSMMU_VATOS_PAR, kSMMU_VATOS_SEL})
            ro_zero(r);
    // Bit 53 of the Secure VATOS SID register is made to read as 1. Just that bit is unlocked,
    // written and locked again, so whatever protection the other bits have is left as it was.
    if (secure && bit(idr0, 20) && sel2) {
        register_storage_t& s = bank_.storage(kSMMU_S_VATOS_SID);
        s.set_preserved(s.preserved() & ~(uint64_t(1) << 53));
        s.write(s.get() | uint64_t(1) << 53);
        s.set_preserved(s.preserved() | uint64_t(1) << 53);
    } else {
        for (row r : {kSMMU_S_VATOS_CTRL, kSMMU_S_VATOS_SID, kSMMU_S_VATOS_ADDR, kSMMU_S_VATOS_PAR, kSMMU_S_VATOS_SEL})
            ro_zero(r);
    }
    // A Secure side without Secure EL2 has no stage 2, so its VMID wildcard, E2H and the
    // stage-related address bit are held at zero.
    if (secure && !sel2) forced(kSMMU_S_CR0, 0x1C0), forced(kSMMU_S_CR2, 0x1), forced(kSMMU_S_GATOS_ADDR, 0x10);
    // Without message-signalled interrupts there is no target address, data or attribute to
    // configure, so these registers are locked at zero.
    if (!msi) {
        for (row r : {kSMMU_EVENTQ_IRQ_CFG0, kSMMU_EVENTQ_IRQ_CFG1, kSMMU_EVENTQ_IRQ_CFG2, kSMMU_GERROR_IRQ_CFG0,
                      kSMMU_GERROR_IRQ_CFG1, kSMMU_GERROR_IRQ_CFG2, kSMMU_PRIQ_IRQ_CFG0, kSMMU_PRIQ_IRQ_CFG1,
                      kSMMU_PRIQ_IRQ_CFG2})
            ro_zero(r);
        // Bit 31 of SMMU_PRIQ_IRQ_CFG2 does not belong to the message and stays writable when PRI
        // exists. This has to come after the loop, which has just locked the whole register.
        if (pri)
            bank_.storage(kSMMU_PRIQ_IRQ_CFG2).set_preserved(~uint64_t(0x80000000u));
    }
    // The Secure side has an MSI bit of its own in SMMU_S_IDR0, so its registers are decided apart
    // from the others.
    if (!bit(s_idr0, 13))
        for (row r : {kSMMU_S_EVENTQ_IRQ_CFG0, kSMMU_S_EVENTQ_IRQ_CFG1, kSMMU_S_EVENTQ_IRQ_CFG2,
                      kSMMU_S_GERROR_IRQ_CFG0, kSMMU_S_GERROR_IRQ_CFG1, kSMMU_S_GERROR_IRQ_CFG2})
            ro_zero(r);
}

// Asks each hook in turn and stops at the first that claims part of the range. last is inclusive:
// reset passes base + 0xFFFF for a 64 KiB page.
bool v3_register_file_t::pmu_reserved_overlap(uint64_t first, uint64_t last) const {
    for (const register_hooks_if* h : outer_)
        if (h->reserves_offsets(first, last))
            return true;
    return false;
}

// Text added here lands in the same buffer as the built-in checks, so a hook fails the
// configuration simply by writing something.
void v3_register_file_t::append_pmu_configuration_errors(std::ostream& os) const {
    for (const register_hooks_if* h : outer_)
        h->append_configuration_errors(os);
}

// Tests the identification registers and the hooks' settings as a whole. Messages are gathered
// instead of stopping at the first, so one run shows every broken rule, and an empty buffer means
// success. The call also has side effects: it marks the configuration as failed, and it switches
// on the revision 1 rules in features_.
bool v3_register_file_t::check_id_registers(std::ostream* error) {
    const uint32_t idr0 = uint32_t(get(kSMMU_IDR0)), idr1 = uint32_t(get(kSMMU_IDR1)),
                   idr2 = uint32_t(get(kSMMU_IDR2)), idr3 = uint32_t(get(kSMMU_IDR3)),
                   idr5 = uint32_t(get(kSMMU_IDR5)), aidr = uint32_t(get(kSMMU_AIDR)),
                   s_idr0 = uint32_t(get(kSMMU_S_IDR0)), s_idr1 = uint32_t(get(kSMMU_S_IDR1));
    auto bit = [](uint32_t v, unsigned b) { return (v >> b) & 1; };
    // Both ends are inclusive: bits(v, 10, 6) shifts by 6 and masks with 0x1F. The field must be
    // narrower than 32 bits, as a shift by 32 is undefined; the widest one used here has 16.
    auto bits = [](uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); };
    // Renders a register with its fields as text, so a message can show the values it complains
    // about.
    auto describe = [&](row r) {
        std::ostringstream os;
        print_register(os, bank_.table().rows[r], get(r));
        return os.str();
    };
    auto address = [](uint64_t v) {
        std::ostringstream os;
        print_hex64(os, Hex64{v});
        return os.str();
    };
    const unsigned s2p = bit(idr0, 0), s1p = bit(idr0, 1), hyp = bit(idr0, 9), ats = bit(idr0, 10),
                   ns1ats = bit(idr0, 11), atos = bit(idr0, 15), pri = bit(idr0, 16), vmw = bit(idr0, 17),
                   vatos = bit(idr0, 20), st_level = bits(idr0, 28, 27), stall = bits(idr0, 25, 24);
    const unsigned sidsize = bits(idr1, 5, 0), ssidsize = bits(idr1, 10, 6), priqs = bits(idr1, 15, 11),
                   eventqs = bits(idr1, 20, 16), cmdqs = bits(idr1, 25, 21);
    const unsigned secure = bit(s_idr1, 31);
    const uint64_t size = features_.size_of_register_file;
    std::ostringstream t;
    // A linear table is accepted up to 6 bits of StreamID, so a SIDSIZE of 6 passes and 7 is
    // reported.
    if (sidsize > 6 && st_level == 0)
        t << "SMMU_IDR1.SIDSIZE is " << sidsize << " but SMMU_IDR0.ST_LEVEL indicates only linear Stream Tables\n"
          << "are supported.  A StreamID wider than 6 bits requires 2-level Stream Tables.\n\n";
    if (!s1p && ssidsize)
        t << "Stage 1 is not present, so therefore there is no meaning to SubstreamIDs.\n"
          << "However, the SubstreamID width, SMMU_IDR1.SSIDSIZE, is " << ssidsize << ".\n";
    if (!s1p && !s2p)
        t << "SMMU_IDR0.S1P and S2P indicate neither stage 1 nor stage 2 translations are\nsupported.\n\n";
    if (!s2p && hyp)
        t << "SMMU_IDR0.S2P and Hyp indicates stage 2 translations are not supported, but\n"
          << "Hypervisor translations are supported.\n\n";
    if (vatos) {
        if (!atos)
            t << "SMMU_IDR0.VATOS/ATOS indicates VATOS support when ATOS is not supported.\n\n";
        if (!(s1p && s2p))
            t << "SMMU_IDR0.VATOS indicates VATOS support for which both stages of translation\n"
              << "need to be supported, but SMMU_IDR0.S1P/S2P does not indicate two stages of\n"
              << "translation are supported.\n\n";
        // BA_VATOS 1 puts the 64 KiB frame at 0x30000, so the register file must be at least
        // 0x40000 bytes. A size of 0 means zero-based transactions and gives no bound to test. The
        // arithmetic is 64-bit to match the size.
        const uint64_t base = (uint64_t(bits(idr2, 9, 0)) + 2) * 0x10000;
        if (size && base + 0x10000 > size)
            t << "SMMU_IDR0.VATOS indicates VATOS support but SMMU_IDR2.BA_VATOS indicates the VATOS\n"
              << "frame is outside the size of the register file:-\n"
              << "    " << describe(kSMMU_IDR0) << "\n    " << describe(kSMMU_IDR2) << "\n"
              << "    size_of_register_file = " << address(size) << "\n"
              << "    base address of VATOS frame = " << address(base) << "\n";
    } else if (bits(idr2, 9, 0)) {
        t << "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS is non-zero.\n"
          << "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS != 0\n\n";
    }
    if (hyp && !s1p)
        t << "SMMU_IDR0.Hyp indicates hypervisor support, but SMMU_IDR0.S1P == 0 and indicates\n"
          << "no stage 1 support.\n\n";
    // Subtracting 1 and masking clears the lowest set bit, which leaves 0 for a power of two. A
    // size of 0x30000 leaves 0x20000 and is reported. The size must have this form because it
    // doubles as an address mask.
    if (size && (size & (size - 1)))
        t << "The size_of_register_file given to the SMMU model is:-\n    " << address(size) << "\n"
          << "is not a power of two or zero.\n"
          << "The transactions given to the SMMU's register port are either:-\n"
          << "    * zero-based -- and size_of_register_file == 0\n"
          << "    * are non-zero based and the offset into the register file is\n"
          << "      obtained by (addr & (size_of_register_file - 1))\n\n";
    if (pri && !ats)
        t << "SMMU_IDR0.PRI indicates that the Page Request Interface is supported but ATS is not.\n"
          << "PRI cannot exist without ATS.\n\n";
    if (ns1ats && !ats)
        t << "SMMU_IDR0.NS1ATS indicates no support for stage 1 only ATS, but ATS isn't supported\n";
    if (ns1ats && !s1p)
        t << "SMMU_IDR0.NS1ATS indicates no support for stage 1 only ATS, but stage 1 isn't supported\n";
    if (bits(idr5, 2, 0) == 7)
        t << "SMMU_IDR5.OAS has an illegal value " << bits(idr5, 2, 0) << "\n\n";
    if (st_level >= 2)
        t << "SMMU_IDR0.ST_LEVEL has an illegal value " << st_level << "\n\n";
    if (stall == 3)
        t << "SMMU_IDR0.STALL_MODE: has an illegal value " << "3" << "\n\n";
    const unsigned s_stall = bits(s_idr0, 25, 24);
    if (secure && s_stall != stall)
        t << "SMMU_IDR0.STALL_MODEL is " << enumerations::stallmodel.name_of(stall)
          << " and SMMU_S_IDR0.STALL_MODEL is " << enumerations::stallmodel.name_of(s_stall) << "\n"
          << "The two must be identical as the interpretation is that SMMU_S_IDR0.STALL_MODEL is\n"
          << "what the hardware is capable of and the SMMU_IDR0.STALL_MODEL is what model the\n"
          << "secure world is allowing the non-secure world to use after being modified by\n"
          << "SMMU_S_CR0.NSSTALLD.\n\n";
    // Where a Secure side exists its stall model describes what the hardware can do, so that one
    // is held against STALL_MAX.
    const unsigned effective = secure ? s_stall : stall;
    const unsigned stall_max = bits(idr5, 31, 16);
    // Model 1 means no stalls and requires STALL_MAX to be 0; the other models need it to be at
    // least 1.
    if (effective == 1 && stall_max)
        t << "Stalls are not supported but SMMU_IDR5.STALL_MAX is non-zero\n"
          << "If the stall model is not supported then the SMMU should report\n"
          << "that zero stalled transactions can be supported.\n\n";
    if (effective != 1 && !stall_max)
        t << "Stalls are supported but SMMU_IDR5.STALL_MAX is 0\n"
          << "If the stall model is supported then at least one stalled transaction\n"
          << "should be supported.\n\n";
    if (bits(idr0, 22, 21) == 1)
        t << "SMMU_IDR0.TTENDIAN has an illegal value " << "1" << "\n\n";
    if (bits(idr0, 7, 6) == 3)
        t << "SMMU_IDR0.HTTU has an illegal value " << "3" << "\n\n";
    // REL says how preset addresses are to be read, so it has nothing to apply to without preset
    // tables or queues.
    if (bit(idr1, 28) && !bit(idr1, 30) && !bit(idr1, 29))
        t << "SMMU_IDR1.REL is 1 but neither the TABLES_PRESET or QUEUES_PRESET is true.\n\n";
    // Preset tables and queues are read-only, so an address beyond the output size can never
    // be mended by software.
    {
        // Bits above this limit are left out of the range test: 48 bits when the configuration
        // asks for it, else the width of the architecture revision.
        const uint64_t limit = features_.limit_preset_addresses_to_48_bits ? 0xFFFFFFFFFFFFull : arch_address_mask;
        // Reports a preset base that has an address bit above the output size. With a 44-bit
        // output size, an address of 0x100000000000 has bit 44 set and fails. The value comes from
        // storage, so it is the preset one once apply_configuration has loaded it.
        auto preset_check = [&](row r, const char* what, uint64_t mask, uint64_t offset) {
            const uint64_t addr = (get(r) & mask) + offset;
            if (!(addr & ~oas_mask_ & limit))
                return;
            t << "SMMU_IDR1." << what << " and the parameters have forced " << bank_.table().rows[r].name << "\n"
              << "to be read-only as:-\n    " << describe(r) << "\n";
            if (bit(idr1, 28))
                t << "The address is relative to the base of the SMMU which has been\n"
                  << "configured as:-\n    " << offset << "\n";
            t << "But the output address is out of range of the OAS as given by:-\n    " << describe(kSMMU_IDR5) << "\n";
        };
        // The masks keep the address fields alone: bits 51:6 for a stream table base and bits 51:5
        // for a queue base. Flags and LOG2SIZE must not enter the comparison.
        const uint64_t tables = 0xFFFFFFFFFFFC0ull, queues = 0xFFFFFFFFFFFE0ull;
        if (bit(idr1, 30)) {
            preset_check(kSMMU_STRTAB_BASE, "TABLES_PRESET", tables, strtab_preset_offset_);
            if (secure)
                preset_check(kSMMU_S_STRTAB_BASE, "TABLES_PRESET", tables, strtab_preset_offset_);
        }
        if (bit(idr1, 29)) {
            preset_check(kSMMU_CMDQ_BASE, "QUEUES_PRESET", queues, queue_preset_offset_);
            if (secure)
                preset_check(kSMMU_S_CMDQ_BASE, "QUEUES_PRESET", queues, queue_preset_offset_);
            preset_check(kSMMU_EVENTQ_BASE, "QUEUES_PRESET", queues, queue_preset_offset_);
            if (secure)
                preset_check(kSMMU_S_EVENTQ_BASE, "QUEUES_PRESET", queues, queue_preset_offset_);
            if (pri)
                preset_check(kSMMU_PRIQ_BASE, "QUEUES_PRESET", queues, queue_preset_offset_);
        }
    }
    // These are base-2 logarithms, so 19 stands for a queue of 524288 entries.
    if (cmdqs > 19)
        t << "SMMU_IDR1.CMDQS = " << cmdqs << " is greater than the maximum of 19.\n\n";
    if (eventqs > 19)
        t << "SMMU_IDR1.EVENTQS = " << eventqs << " is greater than the maximum of 19.\n\n";
    if (pri && priqs > 19)
        t << "SMMU_IDR1.PRIQS = " << priqs << " is greater than the maximum of 19.\n\n";
    if (bit(idr3, 5) && !pri)
        t << "SMMU_IDR3.PPS is one, but SMMU_IDR0.PRI == 0 which indicates no PRI capability\nof the SMMU.\n\n";
    if (bit(idr3, 5) && !ssidsize)
        t << "SMMU_IDR3.PPS is one, but SMMU_IDR1.SSIDSIZE == 0 which indicates no SubstreamID/PASID\n"
          << "supported and so it can't generate a PASID prefix for an auto-response of a PRI Request.\n\n";
    if (ssidsize > 20)
        t << "SMMU_IDR1.SSIDSIZE = " << ssidsize << " is greater than the maximum of 20.\n\n";
    if (ssidsize && !s1p)
        t << "SMMU_IDR1.SSIDSIZE is non-zero (" << ssidsize << ") but SMMU_IDR0.S1P == 0 which\n"
          << "indicates no stage 1 support is present.  SubStreamIDs are only used for stage 1.\n\n";
    if (sidsize > 32)
        t << "SMMU_IDR1.SIDSIZE = " << sidsize << " which is greater than the allowed maximum of 32.\n\n";
    if (secure && !s1p)
        t << "SMMU_S_IDR1.SECURE_IMPL indicates a secure side is implemented.  Thus stage 1 must be\n"
          << "implemented.  However, SMMU_IDR0.S1P indicates that it is not.\n\n";
    // secure is bit 31 of s_idr1, so a non-zero s_idr1 in this branch means that some lower bit is
    // set.
    if (!secure && (s_idr0 || s_idr1 || get(kSMMU_S_IDR2) || get(kSMMU_S_IDR3)))
        t << "SMMU_S_IDR1.SECURE_IMPL indicates that no secure side is implemented. Thus all secure ID registers\n"
          << "should read as zero.  However, one or more do not:-\n"
          << "    " << describe(kSMMU_S_IDR0) << "\n    " << describe(kSMMU_S_IDR1) << "\n    "
          << describe(kSMMU_S_IDR2) << "\n    " << describe(kSMMU_S_IDR3) << "\n\n";
    if (!bit(idr5, 4) && !bit(idr5, 5) && !bit(idr5, 6))
        t << "SMMU_IDR5.GRAN{4,16,64}K indicate no granules sizes are supported, at least one has to be.\n\n";
    if (bit(idr0, 2) && !bit(idr5, 4))
        t << "SMMU_IDR5.GRAN4K is 0 but SMMU_IDR0.TTF[0] is 1 and so indicates that Vexa32 translactions\n"
          << "are available.  All Vexa32 translations are based around 4 KiB granules.\n\n";
    if (vmw && !s2p)
        t << "SMMU_IDR0.VMW has to be zero if SMMU_IDR0.S2P == 0 as if S2P == 0 then no stage 2 is present\n"
          << "and so there can be no VMIDs.\n\n";
    if (bit(idr3, 2) && !s1p)
        t << "SMMU_IDR3.HAD is set, but Stage 1 is not supported by SMMU_IDR0.S1P.  Only\nStage1 has HAD.\n\n";
    if (bits(aidr, 7, 4) != 0 || bits(aidr, 3, 0) > 2)
        t << "SMMU_AIDR specifies an unsupported architecture version:-\n    " << describe(kSMMU_AIDR) << "\n\n";
    // Revision-dependent rules, skipped for another major revision.
    version_gate_t gate{bits(aidr, 3, 0), 2, {}};
    // A reference, so each message prints the version that the latest gate test has set.
    const std::string& version = gate.version;
    auto T = [&]() { return version + "\n\n"; };
    const unsigned had = bit(idr3, 2), pbha = bit(idr3, 3), xnx = bit(idr3, 4), mpam = bit(idr3, 7),
                   fwb = bit(idr3, 8), stt = bit(idr3, 9), ril = bit(idr3, 10), bbml = bits(idr3, 12, 11);
    const uint32_t mpamidr = uint32_t(get(kSMMU_MPAMIDR)), s_mpamidr = uint32_t(get(kSMMU_S_MPAMIDR));
    // Indexed by the two-bit BBML field, so four names cover every value.
    static const char* const bbml_names[] = {"bbml_l0", "bbml_l1_use_nT", "bbml_l2_always_works", "bbml_l3_reserved"};
    if (bits(aidr, 7, 4) == 0) {
        if (gate.is_smmuv3_0()) {
            if (pbha) t << "SMMU_IDR3.PBHA is set, but this is only supported in " << T();
            if (xnx) t << "SMMU_IDR3.XNX is set, but this is only supported in " << T();
            if (bits(idr5, 11, 10)) t << "SMMU_IDR5.VAX is set, but this is only supported in " << T();
            // Of the legal sizes, 52 bits is the one beyond what revision 0 allows.
            if (oas_bits_ > 48)
                t << "SMMU_IDR5.OAS indicate an output address size of " << oas_bits_
                  << " bits, but that is illegal in SMMUv3.0.\n\n";
        }
        // From here the rules turn round: what revision 0 forbids becomes mandatory, here with the
        // stage it belongs to.
        if (gate.requires_version(1)) {
            if (had && !s1p) t << "SMMU_IDR3.HAD must be false if an implementation does not support stage 1\n\n";
            if (!had && s1p)
                t << "SMMU_IDR3.HAD must be true for an SMMUv3.1 and higher implementation supporting stage 1\n\n";
            if (xnx && !s2p) t << "SMMU_IDR3.XNX must be false if an implementation does not support stage 2\n\n";
            if (!xnx && s2p)
                t << "SMMU_IDR3.XNX must be true for an SMMUv3.1 and higher implementation supporting stage 2\n\n";
            const uint32_t ptr_choice = features_.imp_def_S1ContextPtr_out_of_range;
            if (ptr_choice != 0 && ptr_choice != 5)
                t << "imp_def_S1ContextPtr_out_of_range control the behaviour when STE.S1ContextPtr\n"
                  << "is out of range of IAS/OAS.  SMMUv3.0 had more freedom as to what are acceptable\n"
                  << "behaviours.  In SMMUv3.1 then only options 0 and 5 are valid.\n\n";
            // A lasting effect of the check: later users of features_ see that revision 1
            // behaviour applies. It is set even if other rules fail.
            features_.revision_1_rules = true;
        }
        // The test is made again to set version as well; requires_version has changed the text
        // since the first one.
        if (gate.is_smmuv3_0()) {
            if (fwb) t << "SMMU_IDR3.FWB is set, but this is only supported in " << T();
            if (stt) t << "SMMU_IDR3.STT is set, but this is only supported in " << T();
            if (mpam) t << "SMMU_IDR3.MPAM is set, but this is only supported in " << T();
            if (mpamidr) t << "SMMU_MPAMIDR is non-zero but this is only supported in " << T();
            if (s_mpamidr) t << "SMMU_S_MPAMIDR is non-zero but this is only supported in " << T();
            if (ril) t << "SMMU_IDR3.RIL is set, but this is only supported in " << T();
            if (bbml) {
                t << "SMMU_IDR3.BBML is " << bbml_names[bbml] << ", but this is only supported in" << T();
                if (bbml == 3) t << "SMMU_IDR3.BBML is set to a reserved encoding (3)\n\n";
            }
            if (bit(s_idr1, 29)) t << "SMMU_S_IDR1.SEL2 is set, but this is only supported in " << T();
        } else {
            if (secure && bit(s_idr1, 29)) {
                if (!stt)
                    t << "SMMU_IDR3.STT is clear, indicating no support for small page tables.\n"
                      << "However, support is mandatory if Secure EL2 or Secure Stage 2\n"
                      << "is supported as indicated by SMMU_S_IDR1.SEL2:-\n    " << describe(kSMMU_S_IDR1) << "\n\n";
                // Secure EL2 needs both stages, and each absent stage gets a message of its own.
                for (unsigned stage : {1u, 2u})
                    if ((stage == 1 && !s1p) || (stage == 2 && !s2p))
                        t << "SMMU_S_IDR1.SEL2 indicates support for Secure EL2 and Secure stage 2 support.\n"
                          << "However, Stage " << stage << " is not supported as indicated by SMMU_IDR0.S" << stage
                          << "P:-\n    " << describe(kSMMU_IDR0) << "\n    " << describe(kSMMU_S_IDR1) << "\n\n";
            }
            if (!mpam) {
                if (mpamidr) t << "SMMU_MPAMIDR is non-zero but SMMU_IDR3.MPAM indicates no MPAM support.\n\n";
                if (s_mpamidr) t << "SMMU_S_MPAMIDR is non-zero but SMMU_IDR3.MPAM indicates no MPAM support.\n\n";
            } else if (!mpamidr && !s_mpamidr) {
                t << "SMMU_MPAMIDR and SMMU_S_MPAMIDR are both 0 but SMMU_IDR3.MPAM\n"
                  << "indicates support for MPAM.   This is unlikely to be a useful\nconfiguration.\n\n";
            }
        }
        // Sets version to "SMMUv3.2" for the messages below, without "and higher" because 2 is the
        // highest revision known here.
        if (gate.requires_version(2)) {
            if (!fwb) t << "SMMU_IDR3.FWB must be true for an " << version << " implementation.\n\n";
            if (s1p && s2p && !hyp)
                t << "From SMMUv3.2, then if stage 1 and stage 2 are implemented then Hypervisor\n"
                  << "translations must be supported as well, as indicated by SMMU_IDR0.Hyp.\n    "
                  << describe(kSMMU_IDR0) << "\n\n";
            if (bbml == 0)
                t << "SMMU_IDR3.BBML indicates no support for Break Before Make" << ".\n" << "However, for an "
                  << version << " implementation then it must be supported as\nLevel 1 or Level 2.\n\n";
            if (bbml == 3) t << "SMMU_IDR3.BBML is set to a reserved encoding (3)\n\n";
            if (!ril)
                t << "SMMU_IDR3.RIL is false indicating no support for range-based TLB invalidation\n"
                  << "and level hints.  However, this feature must be supported for " << version << ".\n\n";
            if (!stt)
                t << "SMMU_IDR3.STT is false indicating no support for small page tables.  However,\n"
                  << "this feature must be supported for " << version << ".\n\n";
        }
    }
    append_pmu_configuration_errors(t);
    const std::string text = t.str();
    if (text.empty())
        return true;
    // Called whether or not there is an error stream, so a caller that wants no text still gets a
    // failed model.
    configuration_failed();
    if (error) {
        *error << "Illegal configuration give to the model:-\n";
        for (row r : {kSMMU_IDR0, kSMMU_IDR1, kSMMU_IDR2, kSMMU_IDR3, kSMMU_IDR4, kSMMU_IDR5, kSMMU_IIDR, kSMMU_AIDR,
                      kSMMU_MPAMIDR, kSMMU_S_IDR0, kSMMU_S_IDR1, kSMMU_S_IDR2, kSMMU_S_IDR3, kSMMU_S_IDR4,
                      kSMMU_S_MPAMIDR})
            *error << "   " << describe(r) << "\n";
        *error << "   size_of_register_file : " << address(size) << "\n"
               << "Detected errors are:-\n" << text << std::endl;
    }
    return false;
}

// Writes one line per register, in a fixed order with the Non-secure and Secure registers side by
// side. The text has no newline at the end.
std::ostream& v3_register_file_t::print_registers(std::ostream& os) const {
    // A leading '=' marks a set printed on one line: "=SMMU_GERROR" stands for SMMU_GERROR,
    // SMMU_GERRORN and, where implemented, SMMU_GERROR_REASON.
    static const char* const order[] = {
        "SMMU_IDR0", "SMMU_IDR1", "SMMU_IDR2", "SMMU_IDR3", "SMMU_IDR4", "SMMU_IDR5", "SMMU_IIDR", "SMMU_AIDR",
        "SMMU_S_IDR0", "SMMU_S_IDR1", "SMMU_S_IDR2", "SMMU_S_IDR3", "SMMU_S_IDR4", "SMMU_CR0", "SMMU_S_CR0",
        "SMMU_CR0ACK", "SMMU_S_CR0ACK", "SMMU_CR1", "SMMU_S_CR1", "SMMU_CR2", "SMMU_S_CR2", "SMMU_GBPA", "SMMU_S_GBPA",
        "SMMU_AGBPA", "SMMU_S_AGBPA", "SMMU_STRTAB_BASE", "SMMU_S_STRTAB_BASE", "SMMU_STRTAB_BASE_CFG",
        "SMMU_S_STRTAB_BASE_CFG", "SMMU_CMDQ_BASE", "SMMU_S_CMDQ_BASE", "SMMU_CMDQ_CONS", "SMMU_S_CMDQ_CONS",
        "SMMU_CMDQ_PROD", "SMMU_S_CMDQ_PROD", "SMMU_STATUSR", "=SMMU_GERROR", "=SMMU_S_GERROR",
        "SMMU_GERROR_IRQ_CFG0", "SMMU_S_GERROR_IRQ_CFG0", "SMMU_GERROR_IRQ_CFG1", "SMMU_S_GERROR_IRQ_CFG1",
        "SMMU_GERROR_IRQ_CFG2", "SMMU_S_GERROR_IRQ_CFG2", "SMMU_IRQ_CTRL", "SMMU_IRQ_CTRLACK", "SMMU_S_IRQ_CTRL",
        "SMMU_S_IRQ_CTRLACK", "SMMU_EVENTQ_BASE", "SMMU_S_EVENTQ_BASE", "SMMU_EVENTQ_CONS", "SMMU_S_EVENTQ_CONS",
        "SMMU_EVENTQ_PROD", "SMMU_S_EVENTQ_PROD", "SMMU_EVENTQ_IRQ_CFG0", "SMMU_S_EVENTQ_IRQ_CFG0",
        "SMMU_EVENTQ_IRQ_CFG1", "SMMU_S_EVENTQ_IRQ_CFG1", "SMMU_EVENTQ_IRQ_CFG2", "SMMU_S_EVENTQ_IRQ_CFG2",
        "SMMU_PRIQ_BASE", "SMMU_PRIQ_IRQ_CFG0", "SMMU_PRIQ_IRQ_CFG1", "SMMU_PRIQ_IRQ_CFG2", "SMMU_PRIQ_CONS",
        "SMMU_PRIQ_PROD", "SMMU_GATOS_CTRL", "SMMU_S_GATOS_CTRL", "SMMU_VATOS_CTRL", "SMMU_S_VATOS_CTRL",
        "SMMU_GATOS_SID", "SMMU_S_GATOS_SID", "SMMU_VATOS_SID", "SMMU_S_VATOS_SID", "SMMU_GATOS_ADDR",
        "SMMU_S_GATOS_ADDR", "SMMU_VATOS_ADDR", "SMMU_S_VATOS_ADDR", "SMMU_GATOS_PAR", "SMMU_S_GATOS_PAR",
        "SMMU_VATOS_PAR", "SMMU_S_VATOS_PAR", "SMMU_VATOS_SEL", "SMMU_S_VATOS_SEL", "SMMU_S_INIT", "SMMU_MPAMIDR",
        "SMMU_S_MPAMIDR", "SMMU_GMPAM", "SMMU_S_GMPAM", "SMMU_GBPMPAM", "SMMU_S_GBPMPAM"};
    const bool reason = (get(kSMMU_IDR3) >> 13) & 1;
    auto one = [&](const char* name) {
        // The result is used as an index straight away, so each name in the list has to be spelled
        // as in the table.
        const int row = bank_.find(name);
        const register_row_t& r = bank_.table().rows[row];
        // The queue pointers are the queues' own: their storage is refreshed only by accesses.
        const bool pointer = r.hook == hook_t::cmdq_prod || r.hook == hook_t::cmdq_cons ||
                             r.hook == hook_t::eventq_prod || r.hook == hook_t::eventq_cons;
        // The cast is needed because read_pointer is not const. That function makes no random
        // draw, so printing does not shift the sequence that later accesses use. Without queues
        // the stored value is shown.
        const uint64_t v = pointer && queues_ ? const_cast<v3_register_file_t*>(this)->read_pointer(r.hook, !r.secure)
                                              : bank_.storage(std::size_t(row)).get();
        // SMMU_CR0 and SMMU_S_CR0 print as their conditions (the dependency mask when it
        // leaves bits out); the others by their own printer, as their print members write it.
        if (row == int(v3::kSMMU_CR0)) {
            cr0_.print(os);
            return;
        }
        if (row == int(v3::kSMMU_S_CR0)) {
            s_cr0_.print(os);
            return;
        }
        os << r.name << ":[ ";
        fields_printer_of(std::size_t(row))(os, v);
        os << "]";
    };
    bool first = true;
    for (const char* name : order) {
        os << (first ? "\t" : "\n\t");
        first = false;
        if (name[0] == '=') {  // a global error set on one line
            const std::string base = name + 1;
            one(base.c_str());
            os << ", ";
            one((base + "N").c_str());
            if (reason) {
                os << ", ";
                one((base + "_REASON").c_str());
            }
            continue;
        }
        one(name);
    }
    return os;
}

// The random state moves on even when the result is replaced by 0, so turning random reset values
// off does not change which draws come later.
uint32_t v3_register_file_t::draw() { return enable_ ? pv::drand48Draw(random_state_) : (pv::drand48Draw(random_state_), 0u); }

// Follows the rule of draw: take the number first and decide afterwards whether to use it.
uint64_t v3_register_file_t::draw64() {
    const uint64_t v = random_u64(random_state_);
    return enable_ ? v : 0;
}

void v3_register_file_t::field(std::size_t row, unsigned lsb, unsigned width, bool wide) {
    randomise_field({&random_state_, enable_}, bank_.storage(row), lsb, width, wide);
}

// Puts the model in its reset state: first the hooks' records, then the random policy and the
// pointer bookkeeping, then the registers. configure has to have run before, since the values
// depend on the output size and the queue size limits.
void v3_register_file_t::reset(unsigned kind) {
    for (register_hooks_if* h : outer_)
        h->reset_records(kind);
    // Has to be set before the first call of draw, which consults it.
    enable_ = !features_.imp_def_reset_unknown_fields_to_zero;
    const random_reset_t rr{&random_state_, enable_};
    // The command queues' UNKNOWN errors, Secure then Non-secure.
    saved_cmdq_err[0] = draw() % 5;
    // The remainder gives an error code from 0 to 4. Index 0 is Secure and index 1 Non-secure.
    saved_cmdq_err[1] = draw() % 5;
    // The first write to each software-owned queue pointer after a reset goes to the monitor even
    // if the value does not change.
    for (bool& flag : report_next_pointer_write)
        flag = true;
    if (queues_ == &queue_stand_in_)
        queue_stand_in_ = queue_stand_in_t();
    reset_registers(rr);
    reset_pmu_counter_groups(-1);
    if ((get(kSMMU_IDR0) >> 20) & 1) {
        // Checks that the 64 KiB VATOS page does not share offsets with a range the hooks reserve;
        // BA_VATOS 0 gives 0x20000 to 0x2FFFF. A clash is only reported, and the reset itself is
        // complete by then.
        const uint64_t base = ((get(kSMMU_IDR2) & 0x3FF) + 2) * 0x10000;
        if (pmu_reserved_overlap(base, base + 0xFFFF) && error_) {
            *error_ << "The VATOS region of the SMMUv3 is at register offset ";
            print_hex64(*error_, Hex64{base});
            *error_ << "\nHowever, this collides with a region that the implementation has reserved\n"
                    << "for the PMU.\n" << std::endl;
        }
    }
}

// Every register's reset value: the control registers 0, the rest drawn where the architecture
// leaves them UNKNOWN (with the random-reset context), the interrupt and ATOS controls 0.
void v3_register_file_t::reset_registers(const random_reset_t& rr) {
    // The acknowledge registers are cleared before the controls, so reactions to the SMMU_CR0
    // writes already find them at 0. From here on the order and number of draws decide which value
    // each register gets from a given seed, so adding or moving one changes the later values too.
    cr0ack_.write(0);
    s_cr0ack_.write(0);
    cr0_.write(0);
    s_cr0_.write(0);
    randomise_cr1_fields(rr, bank_.storage(kSMMU_CR1));
    randomise_cr1_fields(rr, bank_.storage(kSMMU_S_CR1));
    for (row r : {kSMMU_CR2, kSMMU_S_CR2}) {
        // Both numbers are drawn for each register even when a feature is absent. E2H 1 with
        // RECINVSID 0 gives the value 5, as bit 2 is set in every case.
        const uint64_t e2h = draw() & 1, recinvsid = draw() & 1;
        store(r, e2h | recinvsid << 1 | 1u << 2);
    }
    // Bit 31 is the update flag of the bypass registers and is stripped from the configured value,
    // so no update appears to be pending after reset. The step is left out when the reactions
    // object says that it sets these attributes itself.
    if (!reactions_ || !reactions_->sets_bypass_attributes_at_reset()) {
        store(kSMMU_GBPA, features_.reset_value_of_SMMU_GBPA & ~0x80000000u);
        store(kSMMU_S_GBPA, features_.reset_value_of_SMMU_S_GBPA & ~0x80000000u);
    }
    // Address fields of the two kinds of base register: bits 51:6 for stream tables and bits 51:5
    // for queues.
    const uint64_t addr_51_6 = ((uint64_t(1) << 52) - 1) & ~uint64_t(0x3F);
    const uint64_t addr_51_5 = ((uint64_t(1) << 52) - 1) & ~uint64_t(0x1F);
    for (row r : {kSMMU_STRTAB_BASE, kSMMU_S_STRTAB_BASE}) {
        field_run_t run(rr, bank_.storage(r));
        // Masking with the output size keeps the drawn address in range, so a random reset value
        // does not cause an address warning of its own.
        run.set((draw64() << 6) & oas_mask_ & addr_51_6);  // whole: the other bits become 0
        run.field(62, 1);
        run.end();
    }
    for (row r : {kSMMU_STRTAB_BASE_CFG, kSMMU_S_STRTAB_BASE_CFG}) {
        field_run_t run(rr, bank_.storage(r));
        run.field(16, 2);
        run.field(6, 5);
        run.field(0, 6);
        run.end();
    }
    // Fills a queue base in three steps: the size, then an in-range address beside it, then bit
    // 62. The remainder takes max_log2 + 1 so that the maximum can occur: a limit of 19 gives
    // sizes from 0 to 19. For an event queue, storing the size also passes it on to the queue.
    auto queue_base = [&](row r, unsigned max_log2) {
        const uint64_t log2 = draw() % (max_log2 + 1);
        store(r, log2);
        // Keeps the size just stored and replaces everything above it.
        store(r, (get(r) & 0x1F) | ((draw64() << 5) & oas_mask_ & addr_51_5));
        field(r, 62, 1);
    };
    const uint32_t idr1 = uint32_t(get(kSMMU_IDR1));
    queue_base(kSMMU_CMDQ_BASE, (idr1 >> 21) & 0x1F);
    queue_base(kSMMU_S_CMDQ_BASE, (idr1 >> 21) & 0x1F);
    gerror_[0].reset();
    gerror_[1].reset();
    // The three fields overlap: bits 47:2, then 51:2, then 51:48. Where they meet the later draw
    // decides, but each one is part of the sequence, so dropping one would shift what follows.
    auto irq_cfg0 = [&](row r) {
        field(r, 2, 46, true);
        field(r, 2, 50, true);
        field(r, 48, 4);
    };
    auto irq_cfg2 = [&](row r) {
        field(r, 4, 2);
        field(r, 0, 4);
    };
    irq_cfg0(kSMMU_GERROR_IRQ_CFG0);
    irq_cfg0(kSMMU_S_GERROR_IRQ_CFG0);
    store(kSMMU_GERROR_IRQ_CFG1, draw());
    store(kSMMU_S_GERROR_IRQ_CFG1, draw());
    irq_cfg2(kSMMU_GERROR_IRQ_CFG2);
    irq_cfg2(kSMMU_S_GERROR_IRQ_CFG2);
    queue_base(kSMMU_EVENTQ_BASE, (idr1 >> 16) & 0x1F);
    queue_base(kSMMU_S_EVENTQ_BASE, (idr1 >> 16) & 0x1F);
    irq_cfg0(kSMMU_EVENTQ_IRQ_CFG0);
    irq_cfg0(kSMMU_S_EVENTQ_IRQ_CFG0);
    store(kSMMU_EVENTQ_IRQ_CFG1, draw());
    store(kSMMU_S_EVENTQ_IRQ_CFG1, draw());
    irq_cfg2(kSMMU_EVENTQ_IRQ_CFG2);
    irq_cfg2(kSMMU_S_EVENTQ_IRQ_CFG2);
    // The third size limit, PRIQS in bits 15:11; the command queue used bits 25:21 and the event
    // queue bits 20:16.
    queue_base(kSMMU_PRIQ_BASE, (idr1 >> 11) & 0x1F);
    irq_cfg0(kSMMU_PRIQ_IRQ_CFG0);
    store(kSMMU_PRIQ_IRQ_CFG1, draw());
    // Bit 31 is drawn apart from the attributes, as it is the one bit that stays writable when PRI
    // exists without MSI.
    field(kSMMU_PRIQ_IRQ_CFG2, 31, 1);
    irq_cfg2(kSMMU_PRIQ_IRQ_CFG2);
    // A pointer has a flag in bit 31 and an index with its wrap bit in bits 19:0, which is room
    // for the largest queue of 2^19 entries.
    field(kSMMU_PRIQ_CONS, 31, 1);
    field(kSMMU_PRIQ_CONS, 0, 20);
    field(kSMMU_PRIQ_PROD, 31, 1);
    field(kSMMU_PRIQ_PROD, 0, 20);
    for (row r : {kSMMU_IRQ_CTRL, kSMMU_S_IRQ_CTRL, kSMMU_IRQ_CTRLACK, kSMMU_S_IRQ_CTRLACK, kSMMU_S_GATOS_CTRL})
        store(r, 0);
    // twice is set for the Secure register, where bit 53 is drawn two times and the second draw
    // counts.
    auto sid = [&](row r, bool twice) {
        field(r, 53, 1);
        if (twice)
            field(r, 53, 1);
        field(r, 52, 1);
        field(r, 32, 20);
        field(r, 0, 32);
    };
    // Covers bits 63:12 and 11:10 and the single bits 9, 8, 7, 6 and 4; bit 5 is not drawn. The
    // Secure register gets a second draw of bit 4.
    auto addr = [&](row r, bool twice) {
        field(r, 12, 52, true);
        field(r, 10, 2);
        for (unsigned b : {9u, 8u, 7u, 6u, 4u})
            field(r, b, 1);
        if (twice)
            reset_randomize_bit_u64<4>(bank_.storage(r), rr);
    };
    sid(kSMMU_S_GATOS_SID, true);
    addr(kSMMU_S_GATOS_ADDR, true);
    // The Secure result register takes two single-bit draws ahead of the fields it shares with the
    // others.
    reset_randomize_bit_u64<10>(bank_.storage(kSMMU_S_GATOS_PAR), rr);
    reset_randomize_bit_u64<3>(bank_.storage(kSMMU_S_GATOS_PAR), rr);
    randomise_par_fields(rr, bank_.storage(kSMMU_S_GATOS_PAR));
    store(kSMMU_GATOS_CTRL, 0);
    sid(kSMMU_GATOS_SID, false);
    addr(kSMMU_GATOS_ADDR, false);
    randomise_par_fields(rr, bank_.storage(kSMMU_GATOS_PAR));
    store(kSMMU_VATOS_CTRL, 0);
    // The Secure VATOS interface is reset like the others: a reset during an operation must
    // not leave RUN set, or every later write to it would be refused.
    store(kSMMU_S_VATOS_CTRL, 0);
    sid(kSMMU_VATOS_SID, false);
    addr(kSMMU_VATOS_ADDR, false);
    randomise_par_fields(rr, bank_.storage(kSMMU_VATOS_PAR));
    field(kSMMU_VATOS_SEL, template_SMMU_VATOS_SEL_traits::VMID_traits::lsb, template_SMMU_VATOS_SEL_traits::VMID_traits::width);
    for (row r : {kSMMU_S_INIT, kSMMU_GMPAM, kSMMU_S_GMPAM, kSMMU_GBPMPAM, kSMMU_S_GBPMPAM})
        store(r, 0);
}

// The registers whose access has a front routine of its own: each routine makes its register's
// checks and serves the row (true: the access is done).
bool v3_register_file_t::own_access(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    // Sends the access by the hook kind in its row. A false result means that nothing has been
    // served and the bank should handle the row in the ordinary way; the outer hooks are asked
    // just for rows whose kind has no case here.
    const register_row_t& r = bank.table().rows[row];
    const bool ns = !r.secure;
    switch (r.hook) {
    case hook_t::gerrorn:
        // SFM_ERR stays active until reset: software cannot write it, and that is no warning.
        a.silent_mask |= uint64_t(1) << gerror_t::SFM_ERR;
        // The read goes back to the bank, but with the silent mask already set.
        if (a.is_read)
            return false;
        return ns ? write_gerrorn(row, a, bank) : write_s_gerrorn(row, a, bank);
    case hook_t::gerror:
        if (!a.is_read)
            return ns ? reject_write_gerror(row, a, bank) : reject_write_s_gerror(row, a, bank);
        return false;
    case hook_t::gerror_reason:
        // Read-only rows over the error state's storage: a read is the row's own.
        if (!a.is_read)
            return ns ? refuse_write_SMMU_GERROR_REASON(row, a, bank) : refuse_write_SMMU_S_GERROR_REASON(row, a, bank);
        return false;
    case hook_t::cmdq_prod:
        if (!a.is_read)
            return ns ? handle_SMMU_CMDQ_PROD_write(row, a) : handle_SMMU_S_CMDQ_PROD_write(row, a);
        return pointer_access(row, a);
    case hook_t::cmdq_cons:
        // Both directions share one path, since even a read needs the UNKNOWN error drawn and the
        // value fetched from the queue.
        return a.is_read ? read_v3_cmdq_cons(row, a) : write_v3_cmdq_cons(row, a);
    case hook_t::eventq_prod:
        if (!a.is_read)
            return ns ? write_eventq_prod(row, a) : write_s_eventq_prod(row, a);
        return pointer_access(row, a);
    case hook_t::eventq_cons:
        return pointer_access(row, a);
    case hook_t::cmdq_base:
        return a.is_read ? read_v3_cmdq_base(row, a) : write_v3_cmdq_base(row, a);
    case hook_t::cr1:
        return a.is_read ? read_v3_cr1(row, a, bank) : write_v3_cr1(row, a, bank);
    default:
        break;
    }
    for (register_hooks_if* h : outer_)
        if (h->own_access(row, a, bank)) return true;
    return false;
}

// Serves both sides: the error state is picked by the row's secure flag, so the Secure wrapper can
// forward here unchanged.
bool v3_register_file_t::write_gerrorn(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    // The write's own trace comes first; the acknowledgements it makes follow it.
    gerror_t& g = gerror_[bank.table().rows[row].secure ? 1 : 0];
    g.hold_gerrorn_update();
    bank.serve_row(row, a);
    g.update_gerrorn();
    return true;
}

bool v3_register_file_t::write_s_gerrorn(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    return write_gerrorn(row, a, bank);
}

// GERROR is read-only: its row refuses the write, traces it and answers the refusal.
bool v3_register_file_t::reject_write_gerror(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    bank.serve_row(row, a);
    return true;
}

bool v3_register_file_t::reject_write_s_gerror(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    return reject_write_gerror(row, a, bank);
}

// GERROR_REASON likewise: every write is refused and traced with the reason word it leaves alone.
bool v3_register_file_t::refuse_write_SMMU_GERROR_REASON(std::size_t row, v3_register_access_t& a,
                                                         v3_register_bank_t& bank) {
    bank.serve_row(row, a);
    return true;
}

bool v3_register_file_t::refuse_write_SMMU_S_GERROR_REASON(std::size_t row, v3_register_access_t& a,
                                                           v3_register_bank_t& bank) {
    return refuse_write_SMMU_GERROR_REASON(row, a, bank);
}

// This handler and the pointer handlers after it only forward. pointer_access works out the queue,
// the side and the direction from the row and the access.
bool v3_register_file_t::handle_SMMU_CMDQ_PROD_write(std::size_t row, v3_register_access_t& a) {
    return pointer_access(row, a);
}
bool v3_register_file_t::handle_SMMU_S_CMDQ_PROD_write(std::size_t row, v3_register_access_t& a) {
    return pointer_access(row, a);
}
bool v3_register_file_t::read_v3_cmdq_cons(std::size_t row, v3_register_access_t& a) { return pointer_access(row, a); }
bool v3_register_file_t::write_v3_cmdq_cons(std::size_t row, v3_register_access_t& a) { return pointer_access(row, a); }
bool v3_register_file_t::write_eventq_prod(std::size_t row, v3_register_access_t& a) { return pointer_access(row, a); }
bool v3_register_file_t::write_s_eventq_prod(std::size_t row, v3_register_access_t& a) {
    return pointer_access(row, a);
}
bool v3_register_file_t::read_v3_cmdq_base(std::size_t row, v3_register_access_t& a) {
    return cmdq_base_access(row, a);
}
bool v3_register_file_t::write_v3_cmdq_base(std::size_t row, v3_register_access_t& a) {
    return cmdq_base_access(row, a);
}

bool v3_register_file_t::read_v3_cr1(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    bank.serve_row(row, a);
    return true;
}

// The table fields are held while translation may be on, the queue fields while a queue may run.
bool v3_register_file_t::write_v3_cr1(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) {
    const bool ns = !bank.table().rows[row].secure;
    // A control bit counts as on while it is set in either SMMU_CR0 or its acknowledge register.
    // That covers both directions of a change, so a field is not released halfway through a
    // switch-off.
    const uint64_t c = get(ns ? kSMMU_CR0 : kSMMU_S_CR0), k = get(ns ? kSMMU_CR0ACK : kSMMU_S_CR0ACK);
    // 0xE covers the PRI, event and command queue enables. The Secure side has no PRI queue, hence
    // 0xC.
    const bool smmuen = (c | k) & 1, queues_off = !((c | k) & (ns ? 0xE : 0xC));
    // Bits 11:6 hold the table attributes and bits 5:0 the queue attributes. With all off nothing
    // is held; translation alone holds 0xFC0, a queue alone 0x03F, and both together 0xFFF.
    a.override_mask = queues_off ? (smmuen ? 0xFC0 : 0) : (smmuen ? 0xFFF : 0x03F);
    // The held fields take the register's present value in place of the written one, and the rest
    // of the write goes through.
    a.override_value = get(row);
    a.ignored_reason = ns ? "Preserved due to un-ACKed changes in SMMU_CR0" : "Preserved due to un-ACKed changes in SMMU_S_CR0";
    bank.serve_row(row, a);
    return true;
}
// The Non-secure queue pointers' unheard reads: pointer_access's steps before the row is served
// (the draw, the working value into the storage); the bank then reads the storage as serve_row
// would.
template <hook_t H>
pv::Tx_Result v3_register_file_t::quick_pointer_read(void* context, uint64_t sequence, pv::ReadTransaction& tx,
                                                     access_status_t* status, uint32_t* results_out) {
    // The context is the object pointer registered in the constructor.
    auto* f = static_cast<v3_register_file_t*>(context);
    uint8_t* data = v3_register_bank_t::answer_quick_read(tx, status, results_out);
    // A sequence number with the top bit set makes no draw, which matches the debug_origin test in
    // pointer_access: such a read leaves the random sequence alone. The draw does not go through
    // draw(), so it yields a value even when random reset values are turned off.
    if (H == hook_t::cmdq_cons && !(sequence >> 63))
        f->saved_cmdq_err[1] = pv::drand48Draw(f->random_state_) % 5;
    // Fixed at compile time by the template argument, so a quick read needs no table lookup.
    constexpr std::size_t row = H == hook_t::cmdq_prod   ? kSMMU_CMDQ_PROD
                                : H == hook_t::cmdq_cons ? kSMMU_CMDQ_CONS
                                : H == hook_t::eventq_prod ? kSMMU_EVENTQ_PROD
                                                           : kSMMU_EVENTQ_CONS;
    const uint32_t v = f->read_pointer(H, true);
    register_storage_t& s = f->bank_.storage(row);
    // Stored silently, because refreshing the working copy is not a write by software.
    s.set_silently(v);
    v3_register_bank_t::store_quick_data(data, uint32_t(s.get()));
    return pv::Tx_Result::OK;
}

// Sorts the outer hooks by the kinds of unclaimed access they want, and builds the single order
// used for quick reads. It has to run again whenever outer_ changes. A hook can be in several of
// the turn lists but appears once in quick_order_.
void v3_register_file_t::sort_turns() {
    pmu_turn_.clear();
    ras_turn_.clear();
    product_turn_.clear();
    for (register_hooks_if* h : outer_) {
        const unsigned t = h->unclaimed_turns();
        if (t & kPmuTurn) pmu_turn_.push_back(h);
        if (t & kRasTurn) ras_turn_.push_back(h);
        if (t & kProductTurn) product_turn_.push_back(h);
    }
    quick_order_.clear();
    for (unsigned first : {unsigned(kPmuTurn), unsigned(kRasTurn), unsigned(kProductTurn)}) {
        // Remembers where the product hooks begin in quick_order_, so that quick_chain_read can
        // stop short of them.
        if (first == kProductTurn) quick_product_first_ = quick_order_.size();
        for (register_hooks_if* h : outer_) {
            const unsigned t = h->unclaimed_turns();
            // t & (0u - t) isolates the lowest set bit, so 6 gives 2. A hook with several turns is
            // therefore placed once, and one with none is left out.
            if (t && (t & (0u - t)) == first) quick_order_.push_back(h);  // its lowest turn
        }
    }
}

register_hooks_if::quick_read_t v3_register_file_t::quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx,
                                                                         uint32_t& value) {
    // One hook ahead of the product turn (the counter groups alone) answers for all: its answer is
    // the file's.
    if (quick_order_.size() == 1 && quick_product_first_ == 1)
        return quick_order_.front()->quick_unclaimed_read(key, tx, value);
    return quick_chain_read(key, tx, value);
}

// Asks the hooks in order and returns the first answer other than passed. With no hooks at all the
// result is passed.
__attribute__((noinline)) register_hooks_if::quick_read_t v3_register_file_t::quick_chain_read(uint32_t key,
                                                                                              pv::ReadTransaction& tx,
                                                                                              uint32_t& value) {
    // The identification block answers before the product hooks: the chain is cut there.
    const std::size_t n = quick_order_.size();
    // Offsets 0xFD0 to 0xFFC belong to the identification registers, which impdef_access serves
    // ahead of the product hooks. The cut applies only if there is a product hook to keep from
    // answering too early.
    const bool cut = key >= 0xFD0 && key <= 0xFFC && quick_product_first_ < n;
    register_hooks_if* const* h = quick_order_.data();
    register_hooks_if* const* const stop = h + (cut ? quick_product_first_ : n);
    for (; h != stop; ++h) {
        const quick_read_t r = (*h)->quick_unclaimed_read(key, tx, value);
        if (r != quick_read_t::passed) return r;
    }
    // After a cut the answer is left and not passed, as the product hooks have not been asked and
    // the identification block still has its turn.
    return cut ? quick_read_t::left : quick_read_t::passed;
}

// The first hook that returns true takes the access, so with overlapping claims the order of the
// hooks decides.
bool v3_register_file_t::pmu_access(uint32_t key, v3_register_access_t& a) {
    for (register_hooks_if* h : pmu_turn_)
        if (h->pmu_access(key, a)) return true;
    return false;
}
bool v3_register_file_t::ras_window_access(uint32_t key, v3_register_access_t& a) {
    for (register_hooks_if* h : ras_turn_)
        if (h->ras_window_access(key, a)) return true;
    return false;
}

// Enters the product turn directly, without the PMU and RAS turns that unclaimed_access tries
// first. The qualified name calls this class's own impdef_access, whatever a derived class may
// override.
bool v3_register_file_t::product_access(const char* hook, uint32_t key, v3_register_access_t& a) {
    impdef_access_request request = impdef_access_request_of(a);
    v3_register_file_t::impdef_access(hook, key, request);
    return request.handled;
}

void v3_register_file_t::impdef_access(const char* hook, uint32_t key, impdef_access_request& request) {
    // A request carries either a read or a write access, and the write is used when there is no
    // read. One of the two must therefore be set.
    v3_register_access_t& a = request.read_access ? *request.read_access : *request.write_access;
    // The identification block comes first. If the features hold no value for the key, the product
    // hooks still get their chance.
    if (key >= 0xFD0 && key <= 0xFFC && read_identification_register(key, a)) {
        request.handled = true;
        return;
    }
    // These hooks return nothing and report success through request.handled, which is tested after
    // each so that two hooks do not serve the same access.
    for (register_hooks_if* h : product_turn_) {
        h->impdef_access(hook, key, request);
        if (request.handled) return;
    }
}

// Fixes the order of the turns for an offset that no row covers: PMU, then RAS, then
// identification and product. The short-circuit stops at the first that serves the access, and
// false leaves it unclaimed.
bool v3_register_file_t::unclaimed_access(uint32_t key, v3_register_access_t& a) {
    if (v3_register_file_t::pmu_access(key, a) || v3_register_file_t::ras_window_access(key, a))
        return true;
    impdef_access_request request = impdef_access_request_of(a);
    v3_register_file_t::impdef_access(location_hook_name(key), key, request);
    return request.handled;
}

// The identification registers' layout: one 8-bit field.
const field_row_t PID_CID[1] = {{"ID", 0, 8, 0, 0, 0, 0, nullptr, "ID field.", false, false, 0}};

std::ostream& print_pid_cid_fields(const field_print_context& c, uint64_t value) {
    // Works on a copy, so the caller's context keeps its own pattern width. The output still goes
    // to the same stream.
    field_print_context own = c;
    own.pattern_bits = 32;
    describe_field(own, PID_CID[0], PID_CID[0].of(value), PID_CID[0].lsb);
    return *c.os;
}

namespace {

// Builds a read-only 32-bit row for one identification register. These rows live outside the
// bank's table and serve to name the register and format its value in traces.
register_row_t id_row(const char* name, uint32_t key) {
    register_row_t r{};
    r.name = name;
    r.key = key;
    r.width = 32;
    r.read_only = true;
    r.fields = PID_CID;
    r.field_count = 1;
    r.held_ack = r.note_reg = r.monitor = -1;
    return r;
}
// Their access lines show the name and the whole value, not the field.
std::ostream& print_id_value(const void* context, std::ostream& os, uint64_t value) {
    // Room enough for "0x", eight digits and the terminator, 11 characters in all.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(value & 0xFFFFFFFFu));
    return os << static_cast<const register_row_t*>(context)->name << ":" << text;
}
// In address order, which puts PID4 to PID7 before PID0. read_identification_register computes an
// index from the offset, so the order must not change.
const register_row_t kIdRows[12] = {id_row("PID4", 0xFD0), id_row("PID5", 0xFD4), id_row("PID6", 0xFD8),
                                    id_row("PID7", 0xFDC), id_row("PID0", 0xFE0), id_row("PID1", 0xFE4),
                                    id_row("PID2", 0xFE8), id_row("PID3", 0xFEC), id_row("CID0", 0xFF0),
                                    id_row("CID1", 0xFF4), id_row("CID2", 0xFF8), id_row("CID3", 0xFFC)};

} // namespace

// Answers reads and also refuses writes, in spite of its name. A false result means that the
// features define no value for the key and nothing has been done. The key must lie within 0xFD0 to
// 0xFFC, which impdef_access tests before calling.
bool v3_register_file_t::read_identification_register(uint32_t key, v3_register_access_t& a) {
    uint32_t value = 0;
    if (!features_.read_imp_def_id_register(key, value))
        return false;
    // Offset 0xFE0 gives 0x10 / 4 = 4, the row of PID0, and 0xFFC gives 11, the last one.
    const std::size_t i = (key - 0xFD0) / 4;
    auto& tx = *a.transaction;
    // Only a single beat of 4 bytes is accepted; other shapes are refused as a bad size.
    const bool four = tx.getBeatBytes() == 4 && tx.getBeatCount() == 1;
    register_member_t m;
    m.slot.row = &kIdRows[i];
    m.slot.context_printer = print_id_value;
    m.slot.context = &kIdRows[i];
    // Read-only: a write changes nothing and is traced as refused, under the register's name.
    if (!four)
        a.results |= results::kBadSize;
    if (!a.is_read)
        a.results |= results::kReadOnly;
    // A refused access is traced with the value it would have met but is not finished as a read.
    // Both ways count as handled, so no product hook sees the access afterwards.
    if (results::refused(a.results))
        trace_refused_access(sink_of(a), a, m.slot, value);
    else
        finish_register_read(sink_of(a), a, m, value, true);
    return true;
}

// ---- the queue pointer registers ----

uint32_t v3_register_file_t::read_pointer(hook_t h, bool ns) {
    // Builds the register value from the queue's own state, without changing anything in this
    // object. The command queue's PROD is cut to 24 bits, while the event queue's pointers are
    // passed whole so that their top flag survives.
    switch (h) {
    case hook_t::cmdq_prod: return cmdq(ns).read_prod() & 0xFFFFFF;
    case hook_t::eventq_prod: return eventq(ns).read_prod();
    case hook_t::eventq_cons: return eventq(ns).read_cons();
    default: break;
    }
    // CONS with ERR: the queue's error while CMDQ_ERR is active, else the UNKNOWN value.
    const gerror_t& g = gerror_[ns ? 0 : 1];
    // gerror_ has Non-secure at index 0 and saved_cmdq_err has it at index 1, hence the opposite
    // selections.
    const uint32_t err = g.active(gerror_t::CMDQ_ERR) ? cmdq(ns).read_cerror() : saved_cmdq_err[ns ? 1 : 0];
    // The error goes in bits 30:24 above the 24-bit index: error 2 with index 0x15 reads as
    // 0x02000015.
    return ((err & 0x7F) << 24) | (cmdq(ns).read_cons() & 0xFFFFFF);
}

// One routine for the four pointer registers: the working value comes from the queue, the family
// path serves it from the row's storage, the queue takes what was written, then the checks, the
// monitor and the report of bits the queue did not keep.
bool v3_register_file_t::pointer_access(std::size_t row, v3_register_access_t& a) {
    const register_row_t& r = bank_.table().rows[row];
    const hook_t h = r.hook;
    // The local cmdq hides the member function of that name, which is why the calls below are
    // written this->cmdq(ns).
    const bool ns = !r.secure, cmdq = h == hook_t::cmdq_prod || h == hook_t::cmdq_cons;
    const bool prod = h == hook_t::cmdq_prod || h == hook_t::eventq_prod;
    if (h == hook_t::cmdq_cons && !a.debug_origin)  // drawn before every other step
        saved_cmdq_err[ns ? 1 : 0] = pv::drand48Draw(random_state_) % 5;
    // Kept from before the write, so the monitor can later tell a real change from a rewrite of
    // the same value.
    const uint32_t current = read_pointer(h, ns);
    register_storage_t& s = bank_.storage(row);
    // Refreshed silently, so that thunks take the update for what it is and not for a software
    // write. Without this step serve_row would work from a stale pointer.
    s.set_silently(current);
    const uint64_t cr0 = get(ns ? kSMMU_CR0 : kSMMU_S_CR0), ack = get(ns ? kSMMU_CR0ACK : kSMMU_S_CR0ACK);
    const unsigned enable_bit = cmdq ? 3 : 2;
    // Event queue PROD and command queue CONS are the indices that the SMMU itself moves. A write
    // to them while the queue is enabled, or while an enable or disable is not yet acknowledged,
    // is marked as unpredictable.
    if (!a.is_read && (h == hook_t::eventq_prod || h == hook_t::cmdq_cons) && (((cr0 | ack) >> enable_bit) & 1)) {
        a.results |= results::kUnpredictable;
        get_or_create_ostringstream(a.notes.stream)
            << (cmdq ? "\nUnpredictable as: Guarded by SMMU_s_CR0.CMDQEN\n" : "\nUnpredictable as: Guarded by SMMU_s_CR0.EVENTQEN\n");
    }
    bank_.serve_row(row, a);
    // A read is complete here, and a refused write must not reach the queue.
    if (a.is_read || results::refused(a.results))
        return true;
    // Taken from storage and not from the transaction, so the row's own masking has already been
    // applied.
    const uint32_t v = uint32_t(s.get());
    switch (h) {
    case hook_t::cmdq_prod: queues_->cmdq_write_prod(ns, v & 0xFFFFFF); break;
    case hook_t::cmdq_cons:
        // The written ERR bits are only reported: software cannot plant a command error.
        this->cmdq(ns).write_cons(v & 0xFFFFFF);
        break;
    // Event queue pointers are handed over whole, including the flag in bit 31.
    case hook_t::eventq_prod: eventq(ns).write_prod(v); break;
    default: eventq(ns).write_cons(v); break;
    }
    // The pointers that software owns, command queue PROD and event queue CONS. They get the
    // configuration check and the first-write report.
    const bool front = h == hook_t::cmdq_prod || h == hook_t::eventq_cons;
    if (front && (ns || secure_side()))
        check_queue_configuration(ns);
    if (monitor_) {
        if (front) {
            // Four flags: command queue Secure 0 and Non-secure 1, event queue Secure 2 and
            // Non-secure 3.
            bool& first = report_next_pointer_write[(h == hook_t::cmdq_prod ? 0 : 2) + (ns ? 1 : 0)];
            const uint32_t shown = h == hook_t::cmdq_prod ? v & 0xFFFFFF : v;  // bits 31:24 never reach the queue
            // The first write after a reset is reported even when it repeats the present value;
            // later ones are reported only on a change.
            if (first || shown != current) {
                first = false;
                monitor_->register_changed_u32(r.key, shown, r.name);
            }
        } else if (v != current) {
            if (h == hook_t::cmdq_cons)
                monitor_->cmdq_cons_written(ns ? 1 : 0, v & 0xFFFFFF, (v >> 24) & 0x7F);
            else
                monitor_->register_changed_u32(r.key, v, r.name);
        }
    }
    if (tracer_.active(register_trace_t::warning)) {
        // Read back from the queue, which may have dropped bits above its size. For command queue
        // CONS the error field is left out, since software cannot set it.
        const uint32_t actual = h == hook_t::cmdq_cons ? this->cmdq(ns).read_cons() & 0xFFFFFF : read_pointer(h, ns);
        // 24 bits are compared for the command queue and 20 for the event queue, so the event
        // queue's flag in bit 31 does not cause a warning.
        const uint32_t compared = cmdq ? 0xFFFFFF : 0xFFFFF;
        // The XOR leaves the bits that were not kept: if a queue holds 5 pointer bits, a written
        // 0x40 reads back as 0 and is reported.
        if ((v ^ actual) & compared) {
            std::ostream& os = tracer_.warning_reg_after_doesnt_match_written_value;
            os << (prod ? "Written PROD to one the SMMU will use.\n" : "Written CONS different to one the SMMU will use.\n")
               << "    Written   : ";
            print_register(os, r, v, current_print_flags()) << "\n    Actual    : ";
            print_register(os, r, actual, current_print_flags()) << "\nBits written above " << (cmdq ? "CMDQ_BASE" : "EVENTQ_BASE")
                                          << ".LOG2SIZE may be lost in an implementation.\nThe model will set them to zero.";
            // The advice only while the queue is off: software cannot change its size otherwise.
            if (!((cr0 >> enable_bit) & 1))
                os << "  Thus for architectural correctness you should\nfirst set LOG2SIZE and then write to PROD/CONS.";
            os << std::endl;
        }
    }
    return true;
}

// Serves the command queue base and passes the size on to the queue. The event queue does this
// through a thunk instead; here the size is limited to CMDQS before the queue gets it.
bool v3_register_file_t::cmdq_base_access(std::size_t row, v3_register_access_t& a) {
    const register_row_t& r = bank_.table().rows[row];
    const bool ns = !r.secure;
    if (!a.is_read) {
        // Sampled before the row is served, so the tests describe the queue as the write found it.
        const bool idle = queues_->cmdq_disabled_and_idle(ns), preset = (get(kSMMU_IDR1) >> 29) & 1;
        const bool enabled = (get(ns ? kSMMU_CR0 : kSMMU_S_CR0) >> 3) & 1;
        // A preset base is read-only, which settles the matter, so the other two conditions are
        // not looked at.
        if (preset) {
            a.results |= results::kReadOnly;
            get_or_create_ostringstream(a.notes.stream) << "\nIgnored as: SMMU_IDR1.QUEUES_PRESET == 1\n";
        } else {
            if (enabled) {
                a.results |= results::kUnpredictable;
                get_or_create_ostringstream(a.notes.stream) << "\nUnpredictable as: SMMU_s_CR0.CMDQEN == 1\n";
            }
            // Separate from the enable test: a queue whose enable bit is already low but which has
            // not come to rest gives this note alone.
            if (!idle) {
                a.results |= results::kUnpredictable;
                get_or_create_ostringstream(a.notes.stream)
                    << "\nUnpredictable as: SMMU_s_CR0.CMDQEN must be low and synchronised\n";
            }
        }
    }
    bank_.serve_row(row, a);
    if (a.is_read || results::refused(a.results))
        return true;
    const uint64_t base = get(row);
    // The effective size is the smaller of the two: LOG2SIZE 12 with CMDQS 8 gives 8. The register
    // goes on showing 12, as only the queue is given the limited value.
    const unsigned n = unsigned(base & 0x1F), q = unsigned(get(kSMMU_IDR1) >> 21) & 0x1F, e = n < q ? n : q;
    const bool warn = streams_ && streams_->warning_stream_active();
    if (e != n && warn)
        streams_->warning_stream() << "Write to " << r.name << ".LOG2SIZE tried to set the size to " << n
                                   << " but effective size is actually\nconstrained to SMMU_IDR0.CMDQS = " << q << "."
                                   << std::endl;
    queues_->cmdq_set_size(ns, e);
    if (warn)
        base_address_check(streams_->warning_stream(),
                           "The command queue has been configured with a base pointer that is larger\n", row);
    return true;
}

// Warns when a base register holds an address beyond the output size. It changes nothing: the
// register keeps its value. Callers have to make sure that the stream is active.
void v3_register_file_t::base_address_check(std::ostream& os, const char* first, std::size_t base_row) {
    const uint64_t a = get(base_row) & 0xFFFFFFFFFFFE0ull;
    // Bits above 48 are left out if the configuration limits addresses so, or while
    // arch_address_mask is still 0.
    const uint64_t range = features_.limit_preset_addresses_to_48_bits || !arch_address_mask ? 0xFFFFFFFFFFFFull
                                                                                                : arch_address_mask;
    // With a 40-bit output size a base of 0x10000000000 has bit 40 set and is reported, while
    // 0xFFFFFFFFE0 passes.
    if (!(a & ~oas_mask_ & range))
        return;
    os << first << "that the output address size (as given by SMMU_IDR5.OAS()):-\n     ";
    // The model's revision decides which address form the values show.
    const uint64_t flags = current_print_flags();
    print_register(os, bank_.table().rows[base_row], get(base_row), flags) << "\n     ";
    print_register(os, bank_.table().rows[kSMMU_IDR5], get(kSMMU_IDR5), flags)
        << "\nThe model will ignore the bits above those representable in the output\naddress size" << std::endl;
}

// Checks both queues of one side, each against its own base register. An absent Secure side has
// nothing to check.
void v3_register_file_t::check_queue_configuration(bool ns) {
    if (!ns && !secure_side())
        return;
    const register_storage_t& cr0 = bank_.storage(ns ? kSMMU_CR0 : kSMMU_S_CR0);
    check_cmdq_size(cr0, bank_.storage(ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE), cmdq(ns));
    check_eventq_configuration(cr0, bank_.storage(ns ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE), eventq(ns));
}

// A disabled queue is skipped, since software may still be part way through setting it up. The
// layout of SMMU_CR0 serves the Secure register too, as the enable bit is in the same place.
void v3_register_file_t::check_cmdq_size(const register_storage_t& cr0, const register_storage_t& base,
                                         cmdq_if& queue) {
    if (!template_SMMU_CR0_traits::CMDQEN_traits::get(uint32_t(cr0.get())))
        return;
    check_queue_size(true, queue.non_secure(), base, queue.read_cons(), queue.read_prod());
}

void v3_register_file_t::check_eventq_configuration(const register_storage_t& cr0, const register_storage_t& base,
                                                    eventq_if& queue) {
    if (!template_SMMU_CR0_traits::EVENTQEN_traits::get(uint32_t(cr0.get())))
        return;
    check_queue_size(false, queue.non_secure(), base, queue.read_cons(), queue.read_prod());
}

// One check for both queues: the size against SMMU_IDR1, the pointers' span, the base address.
void v3_register_file_t::check_queue_size(bool cmdq, bool ns, const register_storage_t& base_reg, uint32_t cons_raw,
                                          uint32_t prod_raw) {
    // Without streams there is nowhere to report to, and the check has no other effect.
    if (!streams_)
        return;
    const std::size_t base_row = cmdq ? (ns ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE)
                                      : (ns ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE);
    // The command queue's size and span reports are the model's errors, the event queue's its
    // warnings; both base checks are warnings, whatever the error stream does.
    if (cmdq ? streams_->error_stream_active() : streams_->warning_stream_active())
        report_queue_size(cmdq ? streams_->error_stream() : streams_->warning_stream(), cmdq, base_row, base_reg,
                          cons_raw, prod_raw);
    // Tested on its own, so the address warning appears even when the size report above was
    // silent.
    if (streams_->warning_stream_active())
        base_address_check(streams_->warning_stream(),
                           cmdq ? "The command queue has been configured with a base pointer that is larger\n"
                                : "The event queue has been configured with a base pointer that is larger\n",
                           base_row);
}

// Makes two tests on one queue: the configured size against the implementation's limit, and the
// distance between the pointers against the size in effect. Both can report in the same call.
void v3_register_file_t::report_queue_size(std::ostream& os, bool cmdq, std::size_t base_row,
                                           const register_storage_t& base_reg, uint32_t cons_raw, uint32_t prod_raw) {
    const register_row_t& base = bank_.table().rows[base_row];
    const uint64_t flags = current_print_flags();  // the model's revision picks the address form
    const char* what = cmdq ? "command" : "event";
    const char* field = cmdq ? "CMDQS" : "EVENTQS";
    const uint32_t idr1 = uint32_t(get(kSMMU_IDR1));
    using idr1_t = template_SMMU_IDR1_traits;
    const unsigned l = unsigned(template_SMMU_CMDQ_BASE_traits::LOG2SIZE_traits::get(base_reg.get()));
    const unsigned q = cmdq ? idr1_t::CMDQS_traits::get(idr1) : idr1_t::EVENTQS_traits::get(idr1);
    if (l > q) {
        os << base.name << ".LOG2SIZE > SMMU_IDR1." << field << "\nThe " << what
           << " queue has attempted to be configured to be larger than the\nimplementation supports."
           << (cmdq ? "   " : "  ") << "The size of the " << what << " queue is capped at\nthe implementation's size.     ";
        print_register(os, base, base_reg.get(), flags) << "\n     ";
        print_SMMU_IDR1(uint32_t(idr1), os, flags) << std::endl;
    }
    // The span test uses the limited size, since that is the size the queue really has.
    const unsigned n = l < q ? l : q;
    // Pointers carry one wrap bit above the index, so they repeat after twice the number of
    // entries: size 3 gives 8 entries and a span of 16. The checks limit both queue sizes to 19,
    // which keeps the shifts in range.
    const uint32_t span = 2u << n, entries = 1u << n;
    const uint32_t c = cons_raw & (span - 1), p = prod_raw & (span - 1);
    // Equal pointers, wrap bit included, mean an empty queue.
    if (c != p) {
        // With a span of 16, CONS 14 and PROD 3 give 16 + 3 - 14 = 5 used entries, which is fine
        // for 8. CONS 2 and PROD 12 give 10, more than the queue can hold. Exactly 8 is a full
        // queue and is not reported.
        const uint32_t used = c < p ? p - c : span + p - c;
        if (used > entries) {
            os << "The " << what << " queue has been configured with pointers that give an effective\n"
               << "size larger than the table's max size:-\n     CONS: " << cons_raw << "\n     PROD: " << prod_raw
               << "\nGives an effective size of:-\n     " << used << "\nbut the actual max size is:-\n     " << entries
               << "\nas derived from:-\n     ";
            // The two queues' reports name different registers for the same ID field.
            print_register(os, base, base_reg.get(), flags)
                << (cmdq ? "\n     SMMU_IDR1." : "\n     SMMU_IDR0.") << field << " = " << q << std::endl;
        }
    }
}

// This printer and those after it take the layout from the shared v3 table, so they need no
// register file object.
std::ostream& print_SMMU_IDR1(uint32_t value, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_IDR1], value, print_flags);
}
std::ostream& print_SMMU_IDR2(uint32_t value, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_IDR2], value, print_flags);
}
std::ostream& print_SMMU_IDR4(uint32_t value, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_IDR4], value, print_flags);
}
// Takes the storage in place of a value and reads it at the time of the call, as the two printers
// below do.
std::ostream& print_SMMU_VATOS_SEL(const register_storage_t& reg, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_VATOS_SEL], reg.get(), print_flags);
}
std::ostream& print_SMMU_S_VATOS_SEL(const register_storage_t& reg, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_S_VATOS_SEL], reg.get(), print_flags);
}
std::ostream& print_SMMU_S_INIT(const register_storage_t& reg, std::ostream& os, uint64_t print_flags) {
    return print_register(os, v3::table().rows[v3::kSMMU_S_INIT], reg.get(), print_flags);
}

} // namespace smmuv3
