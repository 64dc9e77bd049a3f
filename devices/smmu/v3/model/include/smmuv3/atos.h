// Address translation operations for software: setting RUN in an ATOS group's control register
// (SMMU_GATOS_CTRL, SMMU_VATOS_CTRL and their Secure twins) asks the host for ATOS work; the
// work runs each pending group's request through the translation path and writes its PAR.
#pragma once

#include <cstdint>

#include "smmuv3/arch_model.h"

namespace smmuv3 {

struct translation_result_t;

// The INV_REQ reasons of "atos_complete_fault_inv_req".
namespace atos_inv_req {
constexpr uint8_t type_was_reserved = 0, no_stage1 = 1, no_stage2 = 2, ipa_pa_but_substream = 3,
                  two_stages_not_implemented = 4, secure_stage2_without_sel2 = 5, vatos_requires_va_ipa = 6;
}

// A product may change a successful translation's SH, ATTR and size before PAR is built from
// them (the Device rule for SH still follows).
class atos_result_hook_if {
public:
    virtual ~atos_result_hook_if() = default;
    virtual void adjust_atos_result(uint8_t& shareability, uint8_t& attributes, uint64_t& size) = 0;
};

// PAR.ATTR of an output: Device nGnRnE 0x00 to GRE 0x0C, else the outer and inner nibbles.
uint8_t par_attributes(const SMMU::memory_attributes_t& a);

class atos_operations_t {
public:
    explicit atos_operations_t(smmuv3_arch_model_t& model) : model_(model) {}
    atos_operations_t(const atos_operations_t&) = delete;
    atos_operations_t& operator=(const atos_operations_t&) = delete;

    // Watches the four control registers (once).
    void attach();
    // Tells the model's signal mechanism, for each world, which groups have RUN set and are not
    // running (bit 0 GATOS, bit 1 VATOS); a world with none is not told. Without a mechanism
    // the work waits for run_pending.
    void signal_atos_work();
    // One world's pending groups, as the host's ATOS fiber runs them (nothing in Service
    // Failure Mode, and then 0). The host is then told what still waits, and the answer is
    // that world's groups still waiting.
    uint32_t run_atos(bool non_secure, uint32_t which);
    uint32_t run_pending();
    // After a model reset: nothing is pending or busy.
    void reset();

    // One Non-secure or Secure group's operation, given its registers by row: its translation,
    // its PAR and the store that clears RUN. Nothing when the group is busy or RUN is 0.
    void run_atos(std::size_t sid_register, std::size_t addr_register, std::size_t ctrl_register,
                  std::size_t par_register, bool is_vatos);
    void run_secure_atos(std::size_t sid_register, std::size_t addr_register, std::size_t ctrl_register,
                         std::size_t par_register, bool is_vatos);
    // PAR of a finished translation of the given TYPE: the fault form, or 0 (FAULT 0) when the
    // translation succeeded and the success form is to be built.
    uint64_t atos_result_to_par(const translation_result_t& result, uint32_t type) const;
    // The thunk on each control register: every change asks whether RUN wants work.
    static void atos_run_set_thunk(void* binding, uint64_t old_value, uint64_t new_value);
    static void on_ATOS_CTRL_changed(void* binding, uint64_t old_value, uint64_t new_value) {
        atos_run_set_thunk(binding, old_value, new_value);
    }

private:
    struct group_t;
    void run_set(unsigned group);
    // The group's operation, Secure or Non-secure by its index.
    void run_ATOS_operation(unsigned group);
    void run_operation(unsigned group, std::size_t sid_register, std::size_t addr_register, std::size_t ctrl_register,
                       std::size_t par_register);
    uint32_t pending_mask(bool non_secure) const;

    smmuv3_arch_model_t& model_;
    bool busy_[4] = {false, false, false, false};  // Secure GATOS, GATOS, Secure VATOS, VATOS
    struct binding_t {
        atos_operations_t* owner;
        unsigned group;
    } bindings_[4] = {};
    bool attached_ = false;
};

} // namespace smmuv3
