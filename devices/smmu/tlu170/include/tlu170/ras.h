// The product's RAS error records: one single-record group for the TCU at 0x8E80 and one per
// TBU at 0x48E80 + k * 0x20000 (ras "tlu170"), or a TCU group and TBU groups read from a
// "kind_0(TBU0(node(...)), TBU1(...), ...)" text in 4 KiB frames at 0x43000 + k * 0x20000.
// Group 0 is the TCU, group k + 1 TBU k. Table-walk and command-fetch poison become
// uncorrected errors (IERR the walk kind or 0x12, SERR 0x15).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "ras/ras_model.h"
#include "ras/ras_registers.h"
#include "smmu_registers.h"
#include "smmuv3wrx/ras_object.h"

namespace smmuv3 {

// The product's layouts of a record's first three registers over a storage S (a register value
// of one word): the row of the tlu170 table that names, masks and prints them.
#define TLU170_RAS_ENTRY_TRAITS(NAME)                                                            \
    template <class S>                                                                           \
    struct NAME##_with_storage_type_traits_t {                                                   \
        using storage_type_traits = S;                                                           \
        static const register_row_t& row() { return tlu170::table().rows[tlu170::k##NAME]; }     \
        static void printFields(ras::bitfield_print_context_t& context, uint64_t value) {        \
            ras::print_row_fields(row(), context, value);                                        \
        }                                                                                        \
    };
TLU170_RAS_ENTRY_TRAITS(TCU_ERRFR)
TLU170_RAS_ENTRY_TRAITS(TCU_ERRCTLR)
TLU170_RAS_ENTRY_TRAITS(TCU_ERRSTATUS)
TLU170_RAS_ENTRY_TRAITS(TBU_ERRFR)
TLU170_RAS_ENTRY_TRAITS(TBU_ERRCTLR)
TLU170_RAS_ENTRY_TRAITS(TBU_ERRSTATUS)
#undef TLU170_RAS_ENTRY_TRAITS

// The six entry classes: the framework's record register type printed through the product's
// layout.
template <template <typename> class A, template <class> class Traits>
using tlu170_ras_entry_t = ras::ras_reg_accessor_t::reg_t<A<int>, Traits<array_storage_type_traits<unsigned long, 1>>>;
using TCU_ERRFR_entry_t = tlu170_ras_entry_t<ras::template2_ERRnFR_t, TCU_ERRFR_with_storage_type_traits_t>;
using TCU_ERRCTLR_entry_t = tlu170_ras_entry_t<ras::template2_ERRnCTLR_t, TCU_ERRCTLR_with_storage_type_traits_t>;
using TCU_ERRSTATUS_entry_t = tlu170_ras_entry_t<ras::template2_ERRnSTATUS_t, TCU_ERRSTATUS_with_storage_type_traits_t>;
using TBU_ERRFR_entry_t = tlu170_ras_entry_t<ras::template2_ERRnFR_t, TBU_ERRFR_with_storage_type_traits_t>;
using TBU_ERRCTLR_entry_t = tlu170_ras_entry_t<ras::template2_ERRnCTLR_t, TBU_ERRCTLR_with_storage_type_traits_t>;
using TBU_ERRSTATUS_entry_t = tlu170_ras_entry_t<ras::template2_ERRnSTATUS_t, TBU_ERRSTATUS_with_storage_type_traits_t>;

class imp_def_kind_0_SMMU_RAS_t : public SMMU_RAS_if {
public:
    static constexpr uint64_t kTcuBase = 0x8E80, kTbuBase = 0x48E80, kSpecialisedTbuBase = 0x43000,
                              kTbuStride = 0x20000;

    // The TCU's group and `tbu_groups` single-record TBU groups, all with the same options.
    imp_def_kind_0_SMMU_RAS_t(unsigned tbu_groups, const ras::RAS_module_options_t& options,
                  const ras::RAS_single_record_params_t& record);

    ras::RAS_set_of_modules_t& groups() override { return groups_; }
    ras::RAS_accessor_if& accessor() override { return *accessor_; }
    ras::ras_reg_accessor_t& registers() { return *accessor_; }
    unsigned group_count() const override { return group_count_; }
    unsigned tbu_group_count() const { return tbu_groups_; }
    void raise_consumed_poison(bool print, std::ostream& out, uint64_t trans_id, uint32_t walk_kind,
                               const smmuv3::poison_annotations_t& poison) override;
    void raise_cmdq_poison(bool print, std::ostream& out, bool non_secure, uint64_t address,
                           const smmuv3::poison_annotations_t& poison) override;
    bool find_record(uint32_t group_locator, uint32_t record_locator, uint32_t& group, ras::record_id_t& record,
                     uint32_t default_group) override;

    // The set takes the name and the accessor, binds it and tells every group its index.
    void attach(std::string_view name);
    // A group read from a specialised text, in its 4 KiB frame after the TBUs before it.
    void add_specialised_tbu(std::unique_ptr<ras::RAS_module_if> group);
    // The product's names and layouts for the first three registers of every record.
    void install_product_entries();

private:
    bool record_error(uint32_t group_locator, uint32_t record_locator, const ras::RAS_error_syndrome_t& s);

    ras::RAS_set_of_modules_t groups_;
    std::shared_ptr<ras::ras_reg_accessor_t> accessor_;
    unsigned tbu_groups_ = 0;
    unsigned group_count_ = 0;
};

} // namespace smmuv3

namespace TLU170 {

using smmuv3::imp_def_kind_0_SMMU_RAS_t;

// The built-in records of "tlu170" for `number_of_ports` TBUs (at most 62 are built).
std::shared_ptr<imp_def_kind_0_SMMU_RAS_t> make_tlu170_ras(unsigned number_of_ports);
// The records of a specialised text; empty when it is refused, its reasons on `messages`.
std::shared_ptr<imp_def_kind_0_SMMU_RAS_t> make_specialised_ras(std::ostream& messages, const std::string& text,
                                                    unsigned oas_bits, bool* bracketed);
// Makes the two builders the component's: "tlu170" and specialised texts build these records.
void install_ras_builders();
// Output address size in bits of an SMMU_IDR5.OAS encoding; 0 for one without a size.
unsigned oas_to_bits(unsigned oas);

} // namespace TLU170
