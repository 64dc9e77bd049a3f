#include <cstring>

#include "smmuv3/arch_model.h"

namespace smmuv3 {

void smmuv3_arch_model_t::validation_hook(model_validation_t& v) {
    std::memset(v.version, 0, sizeof v.version);
    std::memcpy(v.version, "0.11.34", 7);
    v.interface_number = 34;
    v.register_count = static_cast<uint32_t>(registers_.bank().table().count);
    v.model = this;
    // The harness's observer stays connected for the life of the register file; the event
    // queues tell it the PROD values they write themselves.
    if (!v.register_observer) return;
    registers_.connect_register_changed_monitor(v.register_observer);
    registers_.queues().eventq_set_register_observer(true, v.register_observer);
    registers_.queues().eventq_set_register_observer(false, v.register_observer);
}

} // namespace smmuv3
