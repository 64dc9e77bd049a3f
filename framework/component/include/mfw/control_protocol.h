// The life-cycle control port of every component ("$control").
#pragma once

#include "mfw/parameters.h"
#include "mfw/port.h"

#include <map>
#include <string>

namespace cp { class SerializationInterface; }
namespace vrtapi { class CAInterface; }

namespace mfw {

class SimulationEngine;

// Slave behaviours flow from a parent down to its children, master behaviours
// ("callSimEngine", "quit", "message") from a child up to its ancestors.
class MFWControlProtocol : public Port {
public:
    using HUVEMap = std::map<std::string, vrtapi::CAInterface*>;

    MFWControlProtocol();

    SlaveConnector<void(const Params&)> configure;
    SlaveConnector<void()> init;
    SlaveConnector<void()> interconnect;
    SlaveConnector<void(int)> reset;
    SlaveConnector<void(const std::string&)> loadApplicationFile;
    SlaveConnector<void(const char*, cp::SerializationInterface*)> serializeState;
    SlaveConnector<void()> interrupt;
    SlaveConnector<void()> disconnect;
    SlaveConnector<void()> terminate;
    SlaveConnector<void(HUVEMap&, const std::string&)> populateHUVEMap;
    SlaveConnector<void()> step;
    SlaveConnector<std::string(const std::string&)> getProperty;
    SlaveConnector<std::string(const std::string&)> bypass;
    MasterConnector<std::string(const std::string&)> callSimEngine;
    SlaveConnector<void()> run;
    SlaveConnector<void()> stop;
    PeerConnector<void()> idle;
    MasterConnector<void()> quit;
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;
    // (text, severity): 0 warning, 1 info, 2 debug, -1 error, -2 fatal.
    MasterConnector<void(const std::string&, int)> message;
    SlaveConnector<void(const std::string&, const std::string&, const std::string&)> setParameterAttribute;
};

} // namespace mfw
