// PVBusSlaveMemoryCP: saves a bus slave's backed memory as the stream "root" (the list of
// regions, "base" and "size") and the stream "data" (their bytes, concatenated), and restores it.
#pragma once

#include "cp/checkpoint.h"
#include "pv/bus_ports.h"

namespace pv {

class PVBusSlaveMemoryCP : public cp::BaseCheckpoint {
public:
    explicit PVBusSlaveMemoryCP(vrtapi::CAInterface* owner) : cp::BaseCheckpoint(owner) {}
    ~PVBusSlaveMemoryCP() override = default;
    // The device's control port, connected to the slave's "control".
    void setControlPort(BusSlaveControl* port) { control_ = port; }
    void serialize(cp::StreamInterface* streams, int32_t mode) override;

private:
    void saveRegions(cp::StreamInterface* streams);
    void restoreRegions(cp::StreamInterface* streams);
    BusSlaveControl* control_ = nullptr;
};

} // namespace pv
