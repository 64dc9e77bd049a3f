// How a debugger finds the simulation and its targets: the broker
// ("vrtapi.HUVEBroker2") lists and selects simulations, a selected simulation
// ("vrtapi.HUVESimulation2") lists its debug targets and hands out their
// debug interfaces. Every operation may be called from any thread.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"
#include "vrtapi/huve_types.h"

namespace vrtapi {

class HUVE;

// One simulation as the broker lists it.
struct HUVESimulationInfo_t {
    uint32_t id = 0;
    char name[1024] = {};
    char description[1024] = {};
};

// Simulation-wide notifications to a debugger; called on the thread that
// raises them, never with an engine lock held.
class HUVESimulationCallback : public CAInterface {
public:
    ~HUVESimulationCallback() override = default;
    virtual void simShutdown() = 0;
    virtual void simMessage(const char* message) = 0;
    virtual void simKilled() = 0;
};

// Error reports of a broker to its client (not used by this simulation).
class HUVEErrorCallback : public CAInterface {
public:
    ~HUVEErrorCallback() override = default;
    // Three values whose meaning is the broker's, passed on unchanged, and the message.
    virtual void Error(uint32_t first, uint32_t second, uint32_t third, const char* message) = 0;
};

class HUVESimulation;

// A factory of new simulations (this simulation offers none).
class HUVESimulationFactory : public CAInterface {
public:
    ~HUVESimulationFactory() override = default;
    // What a factory listing shows of it (never null).
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    // The parameters a new simulation takes, from start, at most desired of them.
    virtual HUVEReturn_t GetParameterInfos(uint32_t start, uint32_t desired, HUVEParameterInfo_t* infos,
                                           uint32_t* actual) = 0;
    // A new simulation with the values (up to a parameter id of 0xFFFFFFFF), its notices going to
    // the callbacks as the three flags (message, shut-down, killed) say; null when none is made.
    virtual HUVESimulation* Instantiate(const HUVEParameterValue_t* values, HUVEErrorCallback* error,
                                        HUVESimulationCallback* simulation, const uint8_t enable[3]) = 0;
};

class HUVESimulation : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVESimulation2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~HUVESimulation() override = default;
    // Closes one selection; shutdown true also ends the simulation.
    virtual void Release(bool shutdown) = 0;
    virtual void AddCallbackObject(HUVESimulationCallback* callback) = 0;
    virtual void RemoveCallbackObject(HUVESimulationCallback* callback) = 0;
    virtual HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, HUVETargetInfo_t* infos,
                                        uint32_t* actual) = 0;
    // Null for an unknown id or a target without a debug interface.
    virtual HUVE* GetTarget(uint32_t id) = 0;
};

class HUVEBroker : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "vrtapi.HUVEBroker2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~HUVEBroker() override = default;
    // Closes every selection and drops every simulation callback.
    virtual void Release() = 0;
    virtual HUVEReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, HUVESimulationFactory** factories,
                                                uint32_t* actual) = 0;
    virtual HUVEReturn_t GetSimulationInfos(uint32_t start, uint32_t desired, HUVESimulationInfo_t* infos,
                                            uint32_t* actual) = 0;
    // Null for an unknown id. Each selection is closed by one Release(bool).
    virtual HUVESimulation* SelectSimulation(uint32_t id, HUVEErrorCallback* errorCallback,
                                             HUVESimulationCallback* simulationCallback) = 0;
};

} // namespace vrtapi
