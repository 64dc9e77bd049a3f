#include "pcie/device_port.h"

namespace mfw {

PVBus2PCI2PCIDevicePort::PVBus2PCI2PCIDevicePort() {
    addBehavior("get_port_info", get_port_info);
    addBehavior("set_bus_properties", set_bus_properties);
    addBehavior("respond_if_address_is_captured", respond_if_address_is_captured);
}

} // namespace mfw

#include "pcie/client_port.h"

namespace mfw {

PCIDevice2Client_port_t::PCIDevice2Client_port_t() {
    addBehavior("generate_MSI_X", generate_MSI_X);
    addBehavior("identify", identify);
    addBehavior("get_PRI_client_interface", get_PRI_client_interface);
}

} // namespace mfw
