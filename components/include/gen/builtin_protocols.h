// The framework's own protocols as generated port classes: the life-cycle control
// protocol ("QEV::Builtin.ControlProtocol") and the addressable-port protocol through which a
// composition cuts a ranged bus port into address windows.
#pragma once

#include <map>
#include <string>

#include "gen/port_class.h"
#include "mfw/parameters.h"

namespace cp { class SerializationInterface; }
namespace vrtapi { class CAInterface; }
namespace mfw { class SimulationEngine; }

namespace gen {
using HUVEInterfaceMap = std::map<std::string, vrtapi::CAInterface*>;
}

// Same 20 behaviours, order, kinds and signatures as mfw::MFWControlProtocol, which has
// "setParameterAttribute" besides; binding the two leaves that one unpaired.
#define GEN_BUILTIN_CONTROL_PROTOCOL(X, P)                                                            \
    X(P, Slave, void, configure, (const ::mfw::Params& params), (params))                             \
    X(P, Slave, void, init, (), ())                                                                   \
    X(P, Slave, void, interconnect, (), ())                                                           \
    X(P, Slave, void, reset, (int level), (level))                                                    \
    X(P, Slave, void, loadApplicationFile, (const std::string& file), (file))                         \
    X(P, Slave, void, serializeState, (const char* name, ::cp::SerializationInterface* s), (name, s)) \
    X(P, Slave, void, interrupt, (), ())                                                              \
    X(P, Slave, void, disconnect, (), ())                                                             \
    X(P, Slave, void, terminate, (), ())                                                              \
    X(P, Slave, void, populateHUVEMap, (::gen::HUVEInterfaceMap& map, const std::string& prefix),     \
      (map, prefix))                                                                                  \
    X(P, Slave, void, step, (), ())                                                                   \
    X(P, Slave, std::string, getProperty, (const std::string& key), (key))                            \
    X(P, Slave, std::string, bypass, (const std::string& request), (request))                         \
    X(P, Master, std::string, callSimEngine, (const std::string& request), (request))                 \
    X(P, Slave, void, run, (), ())                                                                    \
    X(P, Slave, void, stop, (), ())                                                                   \
    X(P, Peer, void, idle, (), ())                                                                    \
    X(P, Master, void, quit, (), ())                                                                  \
    X(P, Slave, void, setSimulationEngine, (::mfw::SimulationEngine* engine), (engine))               \
    X(P, Master, void, message, (const std::string& text, int severity), (text, severity))

// "mapRange" covers [start, end] (inclusive) of the implementer's ranged port, seen by the slave
// as [targetStart, targetEnd]; the windows are plain ports, as pv::AddressMapControl hands them out.
#define GEN_BUILTIN_ADDRESSABLE_PORT_PROTOCOL(X, P)                                                   \
    X(P, Slave, ::mfw::Port*, mapRange,                                                               \
      (unsigned long start, unsigned long end, unsigned long targetStart, unsigned long targetEnd),   \
      (start, end, targetStart, targetEnd))                                                           \
    X(P, Slave, ::mfw::Port*, mapDefault, (), ())                                                     \
    X(P, Slave, void, unmapRange, (::mfw::Port* port), (port))

GEN_PORT_CLASS(Builtin__ControlProtocol, GEN_BUILTIN_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(Builtin__AddressablePortProtocol, GEN_BUILTIN_ADDRESSABLE_PORT_PROTOCOL, )
