// The link between a PCI function (or a switch port's upstream side) and the downstream port
// of the bridge above it.
#pragma once

#include "mfw/connector.h"
#include "mfw/port.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"

#include <cstdint>

namespace mfw {

// What a device reports about itself. The caller prepares routingId 1, routingIdCopy 0 and
// empty references, and sets portIndex after the answer.
struct port_info_t {
    uint32_t routingId = 1;     // bus << 8 | device << 3 | function
    uint32_t routingIdCopy = 0; // the same value again
    pv::Bus* configPort = nullptr;
    pv::Bus* idRoutedPort = nullptr;
    Signal* intaPort = nullptr;
    Signal* intbPort = nullptr;
    Signal* intcPort = nullptr;
    Signal* intdPort = nullptr;
    Signal* serrPort = nullptr;
    pv::Bus* memPort = nullptr;
    pv::Bus* dmaPort = nullptr;
    Signal* resetPort = nullptr;
    pv::Bus* peerBusPort = nullptr;
    uint32_t portIndex = 0;

    Signal* intPort(unsigned k) const {
        Signal* const lines[4] = {intaPort, intbPort, intcPort, intdPort};
        return lines[k & 3];
    }
};

// What the upstream side tells a device: the number of the bus it sits on.
struct pcie_bus_properties_t {
    uint32_t busNumber = 0;
};

class PVBus2PCI2PCIDevicePort : public Port {
public:
    PVBus2PCI2PCIDevicePort();
    SlaveConnector<void(port_info_t&)> get_port_info;
    SlaveConnector<void(pcie_bus_properties_t&)> set_bus_properties;
    MasterConnector<bool(unsigned long)> respond_if_address_is_captured;
};

} // namespace mfw
