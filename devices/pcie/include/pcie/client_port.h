// The port between a PCIe endpoint ("client_m") and the device model behind it ("client_s").
#pragma once

#include "mfw/connector.h"
#include "mfw/port.h"
#include "pv/remap.h"

#include <cstdint>

class pcie_client_device_pri_if;

namespace mfw {

class PCIDevice2Client_port_t : public Port {
public:
    PCIDevice2Client_port_t();
    // Implemented by the endpoint: 1 written and OK, 0xFFFFFFFF written and not OK, 0 nothing written.
    MasterConnector<int(unsigned int)> generate_MSI_X;
    // Implemented by the device (optional): the PASID of a request, left as is when it has none.
    SlaveConnector<void(const pv::RemapRequest&, unsigned int*)> identify;
    SlaveConnector<pcie_client_device_pri_if*()> get_PRI_client_interface;
};

} // namespace mfw
