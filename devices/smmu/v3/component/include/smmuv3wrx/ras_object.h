// The SMMU's RAS error records as the component holds them: groups of records in the register
// space, their register view, and the errors the model raises on them when its own reads return
// poison. The `ras` parameter chooses the builder; the builders come from the product library,
// which installs them when it is linked.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ras/ras_model.h"
#include "ras/ras_registers.h"
#include "smmuv3/arch_model.h"

namespace smmuv3 {

// The errors the model raises on the records, and the record a poison names.
class SMMU_RAS_raise_errors_if {
public:
    virtual ~SMMU_RAS_raise_errors_if() = default;
    // A table-walk read returned poison: walk kind 1 L1STE, 2 STE, 3 VMS, 4 L1CD, 5 CD, 6 TTD,
    // 7 TTD read for a hardware update; 0 raises nothing. The poison's group and record (all
    // ones: the product's choice) name the record; one that does not exist raises nothing.
    // With `print` one line goes to `out`.
    virtual void raise_consumed_poison(bool print, std::ostream& out, uint64_t trans_id, uint32_t walk_kind,
                                       const poison_annotations_t& poison) = 0;
    // A command fetched with poison from the Secure or Non-secure command queue at `address`.
    virtual void raise_cmdq_poison(bool print, std::ostream& out, bool non_secure, uint64_t address,
                                   const poison_annotations_t& poison) = 0;
    // The record a poison names (all ones: `default_group`, record 0); false, with group and
    // record 0, when it names none.
    virtual bool find_record(uint32_t group_locator, uint32_t record_locator, uint32_t& group,
                             ras::record_id_t& record, uint32_t default_group) = 0;

    // The owners' names for the two raising operations.
    void raise_consumed_poison_error(bool print, std::ostream& out, uint64_t trans_id, uint32_t walk_kind,
                                     const poison_annotations_t& poison) {
        raise_consumed_poison(print, out, trans_id, walk_kind, poison);
    }
    void raise_cmdq_error(bool print, std::ostream& out, bool non_secure, uint64_t address,
                          const poison_annotations_t& poison) {
        raise_cmdq_poison(print, out, non_secure, address, poison);
    }
};

class SMMU_RAS_if : public SMMU_RAS_raise_errors_if {
public:
    // The groups in group order, each at its window in the SMMU register space.
    virtual ras::RAS_set_of_modules_t& groups() = 0;
    // Names and one-line prints of the records' registers.
    virtual ras::RAS_accessor_if& accessor() = 0;
    virtual unsigned group_count() const = 0;
};

// The names of the walk kinds in messages ("none", "l1ste", ... "cas_ttd", "<unknown>").
const char* walk_kind_name(uint32_t walk_kind);

// How a `ras` text becomes records: "tlu170" or "tlu-170" the product's built-in records for
// `number_of_ports` TBUs; any other text a specialised configuration (messages to `messages`,
// `bracketed` set when the text had the bracketed form), empty when refused. `oas_bits` is
// the output address size the records' addresses default to.
struct ras_builders_t {
    std::shared_ptr<SMMU_RAS_if> (*product)(unsigned number_of_ports) = nullptr;
    std::shared_ptr<SMMU_RAS_if> (*specialised)(std::ostream& messages, const std::string& text, unsigned oas_bits,
                                                bool* bracketed) = nullptr;
};
// Installed once by the library that provides them; without them no text builds records.
void set_ras_builders(const ras_builders_t& b);
const ras_builders_t& ras_builders();

} // namespace smmuv3
