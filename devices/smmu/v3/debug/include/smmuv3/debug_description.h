// The SMMUv3 registers for debuggers: the description walk over the register data's debug rows
// (groups in walk order, each register with its text, identifier, access and fields) and the
// model's register access by identifier.
#pragma once

#include <cstdint>

#include "smmu/debug_register_visitor.h"
#include "smmu_registers.h"
#include "smmuv3/register_file.h"

namespace smmuv3 {

class smmuv3_arch_model_t;

// The features that decide which registers a debugger sees, from the identification registers.
struct debug_features_t {
    bool secure_implemented = false, secure_el2 = false, pri_supported = false, atos_supported = false;
    bool vatos_supported = false, queues_preset = false, tables_preset = false, mpam_supported = false;
    bool gerror_reason_present = false;

    static debug_features_t of(const smmu_ids_t& f);
    // The debug_feature_t bits present.
    uint16_t bits() const;
};

class v3_debug_description_t : public SMMU::debug_description_t {
public:
    v3_debug_description_t(SMMU::debug_register_visitor_if& visitor, const debug_features_t& features);

    // Every group and register the features allow, in walk order; the last register and group stay
    // open. The fields follow the calling thread's print flags.
    virtual void describe_registers();
    debug_features_t features() const;

    // Each register's describer announces it with the access kind given (0 RO, 1 RW, 2 not
    // described further) and, unless the visitor refuses it or the kind is 2, its fields under
    // the calling thread's print flags; each field describer describes, to a description of the
    // SMMUv3 registers, the register's fields that the field mask (the print flags) shows.
#define VP_SMMU_V3_DESCRIBERS(R)         \
    void describe_##R(uint32_t access); \
    static void describe_##R##_fields(SMMU::debug_description_t& description, uint32_t mask);
    VP_SMMU_V3_REGISTERS(VP_SMMU_V3_DESCRIBERS)
#undef VP_SMMU_V3_DESCRIBERS

    // The features of the walk, set before it.
    bool secure_implemented;   // SMMU_S_IDR1.SECURE_IMPL
    bool secure_el2;           // SMMU_S_IDR1.SEL2 with a Secure side
    bool pri_supported;        // SMMU_IDR0.PRI
    bool atos_supported;       // SMMU_IDR0.ATOS
    bool vatos_supported;      // SMMU_IDR0.VATOS
    bool queues_preset;        // SMMU_IDR1.QUEUES_PRESET
    bool tables_preset;        // SMMU_IDR1.TABLES_PRESET
    bool mpam_supported;       // SMMU_IDR3.MPAM
    bool gerror_reason_present; // SMMU_IDR3 bit 13

    // The field describers of SMMU_IDR2 and of SMMU_IDR4 and SMMU_S_IDR4: neither reads the value
    // or the field's row.
    static void describe_BA_VATOS_field(SMMU::debug_description_t& description, uint64_t value,
                                        const debug_field_row_t& field);
    static void describe_ImpDef_field(SMMU::debug_description_t& description, uint64_t value,
                                      const debug_field_row_t& field);

private:
    using describer_t = void (v3_debug_description_t::*)(uint32_t access);
    static describer_t describer_of(std::size_t row);
    // The walk's entry of a register: the one being walked, else its first in the walk.
    const debug_register_row_t* debug_row(std::size_t row) const;
    bool open_row(std::size_t row, uint32_t access);
    void describe_fields_of(std::size_t row, uint64_t flags);

    const debug_register_row_t* current_ = nullptr;
};

// The whole walk for one visitor: print flags from SMMU_AIDR for its duration, the description
// handed over as identifier printer, every group, then everything closed.
void describe_registers(const smmu_ids_t& features, SMMU::debug_register_visitor_if& visitor);

} // namespace smmuv3
