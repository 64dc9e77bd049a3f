// What a validation harness exchanges with the SMMUv3 component through "validation_port",
// and the component's parameter report. Nothing in the platform connects a harness; the
// harness lies outside the system and its record is trusted as given.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "smmuv3/arch_model.h"
#include "smmuv3/command_queue.h"
#include "smmuv3wrx/ras_injection.h"

namespace SMMUv3WRX {
class fiber_observer_if;
class work_observer_if;
} // namespace SMMUv3WRX

namespace smmuv3 {

// Whether the component has written an error message since it was built.
class is_there_an_error_if {
public:
    virtual ~is_there_an_error_if() = default;
    virtual bool is_there_an_error() const = 0;
};
// The work fibers' state. `work_to_do`: low byte, work can start now; second byte, a fiber is
// pausing. `is_there_work`: the low byte when it is set, else the second byte.
class is_there_work_if {
public:
    virtual ~is_there_work_if() = default;
    uint16_t is_there_work() {
        const uint16_t w = work_to_do();
        return (w & 0xFF) ? (w & 0xFF) : uint16_t(w >> 8);
    }
    virtual uint16_t work_to_do() = 0;
};

// Told every change of a RAS error-record register: the group, the record's index within the
// group (-1 for a register of no record), how it changed, the old and new value and the
// register's name (the product's names where it has them).
class ras_register_monitor_if {
public:
    // A write by software; every other change (a recorded error, status upkeep) is the SMMU's.
    static constexpr uint32_t kSoftwareWrite = 16;
    static constexpr uint32_t kChangedBySmmu = 0;
    virtual ~ras_register_monitor_if() = default;
    virtual void ras_register_changed(uint32_t group, int32_t record_index_in_group, uint32_t change_kind,
                                      uint64_t old_value, uint64_t new_value, const std::string& name) = 0;
};

// The harness's record. The first seven words are the harness's to give: the two observers of
// the work fibers (either may be null) and five settings the component keeps for it. The
// component fills in the two queries. The harness may also give a register observer (the first
// one given stays connected), a RAS observer and the hook asked for errors to inject after each
// transaction group (replacing any given before) and the command queues' observer (likewise);
// the model fills in `model`, the component `ras_injection`, through which the harness injects
// errors into the records.
struct validation_ifs {
    SMMUv3WRX::fiber_observer_if* fiber_observer = nullptr;
    SMMUv3WRX::work_observer_if* work_observer = nullptr;
    uint64_t settings[5] = {};
    const is_there_an_error_if* error_query = nullptr;
    is_there_work_if* work_query = nullptr;
    register_changed_monitor_if* register_observer = nullptr;
    ras_register_monitor_if* ras_observer = nullptr;
    model_validation_t model;
    ras_injection_hook_if* ras_injection_hook = nullptr;
    ras_error_injection_if* ras_injection = nullptr;
    cmdq_observer_if* cmdq_observer = nullptr;
};

} // namespace smmuv3

namespace SMMUv3WRX {

// The report of a described type's parameters, byte-wise by name: "" the component's,
// "TLU_170" the product's. 0 when a report was printed; any other kind prints nothing.
int print_parameter_report(std::ostream& os, const std::string& kind);
// The same report, as the product asks for its own set.
inline void describe_smmu_parameters(std::ostream& os, const std::string& kind) { print_parameter_report(os, kind); }

} // namespace SMMUv3WRX
