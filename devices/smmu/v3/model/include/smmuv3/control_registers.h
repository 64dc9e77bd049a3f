// What the model does when software changes its control registers: the CR0 apply steps, the
// SMMUEN and Update handshakes, the enable-time stream-table checks. The queues are reached
// through queue_controls_if until they exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "pv/transaction_attributes.h"
#include "smmuv3/handshakes.h"
#include "smmuv3/register_file.h"

namespace smmuv3 {

class smmuv3_arch_model_t;

// The queues' side of the control registers (index: Non-secure true).
class queue_controls_if {
public:
    virtual ~queue_controls_if() = default;
    // The command queue's E2H view (SMMU_CR2.E2H, SMMU_S_CR2.E2H) and its enable.
    virtual void cmdq_control(bool non_secure, bool e2h, bool s_e2h, bool enable) = 0;
    virtual void eventq_enable(bool non_secure, bool enable) = 0;
    // SMMU_IDR0.STALL_MODEL as the Non-secure command queue sees it.
    virtual void cmdq_stall_model(uint32_t stall_model) = 0;
};

class control_registers_t : public register_file_reactions_if, public warnings_if {
public:
    enum update_reg_t : unsigned { gbpa, s_gbpa, gmpam, s_gmpam, gbpmpam, s_gbpmpam, update_regs };

    explicit control_registers_t(smmuv3_arch_model_t& model);
    // Once, when the model is built: the pairs and the Update-flag registers on their storage.
    void set_up();
    void set_queue_controls(queue_controls_if* q) { queues_ = q; }
    // Around the register file's reset: the handshakes restart, the Update-flag registers are
    // set, then the apply steps run once.
    void before_register_reset();
    void after_register_reset();

    generic_smmuen_t& smmuen(bool non_secure) { return smmuen_[non_secure ? 0 : 1]; }
    reg_with_Update_base_t& update_reg(unsigned which) { return update_[which % update_regs]; }
    // The twelve published sources in order: the two SMMUEN pairs, then SMMU_GBPA and
    // SMMU_S_GBPA, each write, update, old-set.
    template <class F>
    void for_each_published_source(F&& f) {
        for (generic_smmuen_t& p : smmuen_) {
            f(p.write_trace, p.write_trace);
            f(p.update_trace, p.update_trace);
            f(p.old_set_trace, p.old_set_trace);
        }
        for (unsigned i : {unsigned(gbpa), unsigned(s_gbpa)}) {
            f(update_[i].write_trace, update_[i].write_trace);
            f(update_[i].update_trace, update_[i].update_trace);
            f(update_[i].old_set_trace, update_[i].old_set_trace);
        }
    }
    // The attributes of the SMMU's queue accesses from SMMU_(S_)CR1.QUEUE_* and the bases' hints.
    enum queue_access_t : unsigned { cmdq_ns, cmdq_s, eventq_ns, eventq_s, priq_ns, queue_accesses };
    const pv::TransactionAttributes& queue_attributes(queue_access_t which) const { return queue_attrs_[which]; }
    // Recompute one security state's queue attributes; with `report`, explain them on the
    // commentary. The register thunks call them on a change, the reset silently.
    void update_non_secure_queue_walk_attributes(bool report);
    void update_secure_queue_walk_attributes(bool report);
    // How often the stream-table check ran (either state), for the check's callers.
    uint64_t stream_table_checks() const { return strtab_checks_; }

    // What the register changes set off, one routine each: the queue enables and acknowledge
    // bits of SMMU_(S_)CR0, the CR1 attribute notes, the stream-table notes (both only with a
    // warning stream), the queue pointer re-check and the SMMUEN handshake.
    void apply_non_secure_control_to_queues();
    void apply_secure_control_to_queues();
    void check_cr1_attributes_ns();
    void check_cr1_attributes_s();
    void check_stream_table_configuration_ns();
    void check_stream_table_configuration_s();
    void recheck_queue_pointers_ns();
    void recheck_queue_pointers_s();
    void smmuen_handshake_update(bool non_secure);

    // register_file_reactions_if
    void react(reaction_t what, std::size_t row, uint64_t old_value, uint64_t new_value) override;
    bool sets_bypass_attributes_at_reset() const override { return true; }
    // warnings_if
    bool warnings_wanted() override;
    std::ostream& warning_stream() override;

private:
    void update_queue_walk_attributes(bool non_secure, bool report);
    void run_reaction(reaction_t what);
    bool warnings_active() const;
    void apply_cr0();
    void apply_s_cr0();
    void enable_time_stream_table_check(bool non_secure);
    void check_cr0_cr1_settings(bool non_secure);
    uint64_t get(std::size_t row) const;
    register_storage_t& storage(std::size_t row);

    smmuv3_arch_model_t& model_;
    queue_controls_if* queues_ = nullptr;
    generic_smmuen_t smmuen_[2];  // Non-secure, Secure
    reg_with_Update_base_t update_[update_regs];
    uint64_t strtab_checks_ = 0;
    pv::TransactionAttributes queue_attrs_[queue_accesses];
    bool resetting_ = false;
    bool attribute_thunks_ = false;
    struct attribute_binding_t {
        control_registers_t* owner;
        bool non_secure;
    } attribute_bindings_[2] = {};
};

} // namespace smmuv3
