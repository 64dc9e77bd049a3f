// Adapter between the engine and one top component made by a factory: owns
// the factory and the top, keeps the parameter tables derived from the
// factory's description, drives the top through "$control" and answers the
// top's quit, message and idle calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "vrtapi/huve_types.h"

namespace mfw { class ComponentFactory; struct SubcomponentInfo; }
namespace vrtapi { class HUVE; class CAInterface; }

namespace vdl {

class SimulationEngine;

class ExportedVirtualSubsystem : public mfw::ComponentWithPorts {
public:
    using HUVEMap = std::map<std::string, vrtapi::CAInterface*>;

    // Takes ownership of factory. A null factory is a fatal report and
    // throws std::runtime_error: nothing can be built without one.
    ExportedVirtualSubsystem(const std::string& name, mfw::ComponentFactory* factory);
    ~ExportedVirtualSubsystem() override;

    unsigned getSubcomponentCount();
    const mfw::SubcomponentInfo* getSubcomponent(unsigned index);

    // Life cycle, driven by the engine.
    void instantiate();
    void configure();
    void init();
    void interconnect();
    void populateHuveMap();
    void reset();
    void interrupt();
    void idle();
    void disconnect();
    void terminate();

    // Parameters, named relative to the top ("diagnostics", "board.cpu0.x").
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterValues();
    // Sorted by name (a stable order).
    std::vector<vrtapi::HUVEParameterInfo_t> getParameterInfos();
    bool setRunTimeParam(const std::string& name, const std::string& value);
    bool getRunTimeParam(const std::string& name, std::string& value);
    vrtapi::HUVE* findParameterTarget(const std::string& name);

    // Loading: queued until reset, then done at once through the targets'
    // debug interfaces. A pattern without "*" names any target below the top;
    // one with "*" selects the software-executing targets it matches.
    std::vector<std::string> findTargetInstances(const std::string& pattern);
    int loadApplication(const std::string& instance, const std::string& file);
    int loadData(const std::string& instance, const std::string& file, const std::string& address);
    // False when any of them failed.
    bool loadPendingApplicationsAndData();

    const HUVEMap& getHuveMap() const { return huveMap; }
    const std::map<std::string, std::string>& getParameterTable() const { return parameters; }
    mfw::ComponentBase* getTop() const { return top; }
    bool isReset() const { return isReset_; }
    bool isTerminated() const { return isTerminated_; }
    // The engine is going away before the subsystem: forget it.
    void detachEngine() { engine = nullptr; }

private:
    void buildParameterTables();
    void controlPortQuit();
    void controlPortMessage(const std::string& text, int severity);
    void controlPortIdle();
    std::string fullName(const std::string& name) const;

    struct PendingApplication { std::string instance, file; };
    struct PendingData { std::string instance, file, address; };

    std::map<std::string, std::string> parameters;
    std::unordered_map<std::string, vrtapi::HUVEParameterValue_t> runTimeValues;
    std::unordered_map<std::string, vrtapi::HUVEParameterInfo_t> parameterInfos;
    SimulationEngine* engine = nullptr;
    mfw::ComponentFactory* factory = nullptr;
    mfw::ComponentBase* top = nullptr;
    mfw::MFWControlProtocol controlPort;
    HUVEMap huveMap;
    std::vector<PendingApplication> pendingApplications;
    std::vector<PendingData> pendingData;
    bool isReset_ = false;
    bool isTerminated_ = false;
};

} // namespace vdl
