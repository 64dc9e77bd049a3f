// The UART's side of the in-band commands: where their output and requests go.
#include "serial/ku101_uart.h"

// In-band commands ask the debug server: its request header only.
#include "dbgsrv/instance_requests.h"
#include "mfw/huve_base.h"

namespace Quorvel_Top_NMS {

void Component__KU101_Uart::dc4InfoMessage(const std::string& text) { message(text, 1); }

// Straight to the terminal: no FIFO, output file, trace or shutdown matching.
void Component__KU101_Uart::dc4SerialCharacter(uint8_t c) { dataTransmit(c); }

void Component__KU101_Uart::dc4RequestStop() {
    if (mfw::HUVEBase* huve = debugObject()) huve->stopSimulation();
}

dbgsrv::InstanceRequests* Component__KU101_Uart::dc4DebugInstance() {
    dbgsrv::InstanceDirectory* directory = dbgsrv::instanceDirectory();
    if (!directory) return nullptr;
    auto name = debugServerProperties().find("name");
    return directory->findInstance(name != debugServerProperties().end() ? name->second
                                                                          : "component." + getHierarchicalName());
}

} // namespace Quorvel_Top_NMS
