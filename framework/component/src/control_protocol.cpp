#include "mfw/control_protocol.h"

namespace mfw {

MFWControlProtocol::MFWControlProtocol() {
    // Every component has two of these ports: the identifier's text is made once.
    static const std::string id("QEV::Builtin.ControlProtocol");
    setProtocolId(id);
    // Kept by pointer, as literals would be, and added in one step; never freed, as ports may
    // outlive static destruction.
    static const std::string* const names = new const std::string[21]{
        "configure", "init", "interconnect", "reset", "loadApplicationFile", "serializeState", "interrupt",
        "disconnect", "terminate", "populateHUVEMap", "step", "getProperty", "bypass", "callSimEngine", "run",
        "stop", "idle", "quit", "setSimulationEngine", "message", "setParameterAttribute"};
    Connectable* const behaviours[] = {&configure, &init, &interconnect, &reset, &loadApplicationFile, &serializeState,
                                       &interrupt, &disconnect, &terminate, &populateHUVEMap, &step, &getProperty,
                                       &bypass, &callSimEngine, &run, &stop, &idle, &quit, &setSimulationEngine,
                                       &message, &setParameterAttribute};
    static_assert(sizeof behaviours / sizeof behaviours[0] == 21, "a name for each behaviour");
    addStaticBehaviors(names, behaviours, 21);
}

} // namespace mfw
