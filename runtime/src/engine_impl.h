// Internal state of the simulation engine, shared by its source files.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_simulation.h"
#include "dbgsrv/instance_simulation_time.h"
#include "huvelog/huve_logger.h"
#include "mfw/huve_oniv_adapter.h"
#include "mfw/sync.h"
#include "vdl/huve_callback_obj.h"
#include "mfw/v1_scheduler.h"
#include "vdl/async_event.h"
#include "vrtapi/huve_simulation.h"
#include "vdl/export_layer.h"
#include "vdl/report_handler.h"
#include "vdl/simcontroller.h"
#include "mfw/simple_component_registry.h"
#include "mfw/trace_plugin_manager.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "vdl/simulation_context.h"
#include "vdl/simulation_engine.h"
#include "vdl/statistics.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"
#include "cp/checkpoint.h"


namespace vdl {

class scheduler_mapping;
class TargetBreakpoints;
struct TargetBreakpointsDeleter {
    void operator()(TargetBreakpoints* t) const;
};

constexpr const char* kEngineFile = "Framework/Runtime/VDLSimulationEngine";
constexpr const char* kEngineId = "SimulationEngine";

#define VDL_ENGINE_TRACE(line, ...) \
    ::vdl::current_report_handler()->info_verbose(500, ::vdl::kEngineId, ::vdl::kEngineFile, line, __VA_ARGS__)

// The engine's component part: its ports "huveExec", "simExec", "$analytics".
class EngineComponent;
EngineComponent* makeEngineComponent(SimulationEngine* engine, const std::string& name);
void engineBindAndPublish(EngineComponent& c);
mfw::ComponentWithPorts& engineComponentBase(EngineComponent& c);
// Bound optional master behaviours of "huveExec"; false when unbound.
bool engineCallbackModeChangeRun(EngineComponent& c);
bool engineCallbackModeChangeStop(EngineComponent& c);
bool engineCallbackReset(EngineComponent& c);
bool engineCallbackMessage(EngineComponent& c, const std::string& text);
void destroyEngineComponent(EngineComponent* c);

struct EngineComponentDeleter {
    void operator()(EngineComponent* c) const { destroyEngineComponent(c); }
};

struct BreakpointRequest {
    std::string instance;
    uint64_t address;
    bool threadSpecific;
    int32_t threadNumber;
};
struct StartAddressRequest {
    std::string instance;
    uint64_t address;
};
struct DumpRequest {
    std::string instance, file, memSpace;
    uint64_t address, size;
};

struct TargetRecord {
    vrtapi::HUVETargetInfo_t* info;
    bool owned; // made by the engine
};

// Forwards the controller's run-state callbacks to the engine.
class EngineCallbacks : public vdl_simcallback_if {
public:
    explicit EngineCallbacks(SimulationEngine* e) : engine(e) {}
    void notify_running() override { engine->notify_running(); }
    void notify_stopped() override { engine->notify_stopped(); }
    void notify_debuggable() override { engine->notify_debuggable(); }
    void notify_idle() override { engine->notify_idle(); }

private:
    SimulationEngine* engine;
};

// The scheduler calls the engine back on the simulation thread to drain the queue.
class EngineSchedulerCallback : public mfw::v1_scheduler::SchedulerCallback {
public:
    explicit EngineSchedulerCallback(SimulationEngine* e) : engine(e) {}
    const char* getName() override { return engine->getName().c_str(); }
    void schedulerCallback() override;

private:
    SimulationEngine* engine;
};

// The engine as a debugger's broker and simulation.
class EngineBroker : public vrtapi::HUVEBroker {
public:
    explicit EngineBroker(SimulationEngine* e) : engine(e) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t minRev, uint32_t* rev) override {
        return engine->ObtainInterface(n, minRev, rev);
    }
    void Release() override { engine->releaseBroker(); }
    vrtapi::HUVEReturn_t GetSimulationFactories(uint32_t s, uint32_t d, vrtapi::HUVESimulationFactory** f,
                                                uint32_t* a) override {
        return engine->GetSimulationFactories(s, d, f, a);
    }
    vrtapi::HUVEReturn_t GetSimulationInfos(uint32_t s, uint32_t d, vrtapi::HUVESimulationInfo_t* i,
                                            uint32_t* a) override {
        return engine->GetSimulationInfos(s, d, i, a);
    }
    vrtapi::HUVESimulation* SelectSimulation(uint32_t id, vrtapi::HUVEErrorCallback* e,
                                             vrtapi::HUVESimulationCallback* cb) override {
        return engine->SelectSimulation(id, e, cb);
    }

private:
    SimulationEngine* engine;
};

class EngineSimulation : public vrtapi::HUVESimulation {
public:
    explicit EngineSimulation(SimulationEngine* e) : engine(e) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t minRev, uint32_t* rev) override {
        return engine->ObtainInterface(n, minRev, rev);
    }
    void Release(bool shutdown) override { engine->releaseSimulation(shutdown); }
    void AddCallbackObject(vrtapi::HUVESimulationCallback* cb) override { engine->AddCallbackObject(cb); }
    void RemoveCallbackObject(vrtapi::HUVESimulationCallback* cb) override { engine->RemoveCallbackObject(cb); }
    vrtapi::HUVEReturn_t GetTargetInfos(uint32_t s, uint32_t d, vrtapi::HUVETargetInfo_t* i, uint32_t* a) override {
        return engine->GetTargetInfos(s, d, i, a);
    }
    vrtapi::HUVE* GetTarget(uint32_t id) override { return engine->GetTarget(id); }

private:
    SimulationEngine* engine;
};

struct SimulationEngine::Impl {
    explicit Impl(SimulationEngine* self, const std::string& name);

    SimulationEngine* self;
    std::string name;

    std::vector<BreakpointRequest> breakpointRequests;
    std::vector<StartAddressRequest> startAddressRequests;
    std::vector<DumpRequest> dumpRequests;
    std::string restoreDirectory, saveDirectory;
    bool restoreFailed = false;           // the board came back half restored: the run counts as failed
    bool loadFailed = false;              // a requested application or data file was not loaded
    std::vector<std::string> failedPlugins;  // entries of the lists that did not load (the manager said why)
    std::vector<std::thread::id> synchronousThreads;  // guarded by syncThreadsMutex
    mutable std::mutex syncThreadsMutex;
    bool controlPortMessage = false;
    bool standalonePlatform = false;

    // Registration order; names are unique.
    std::vector<ExportedVirtualSubsystem*> subsystems;

    vrtapi::CAInterfaceRegistry interfaceRegistry{"vdl::SimulationContext::m_interfaceRegistry"};
    mfw::SimpleComponentRegistry componentRegistry{&interfaceRegistry};
    SimulationContext simulationContext;
    vrtapi::CAInterfaceRegistry huveSimulationRegistry{"vdl::SimulationEngine::m_huveSimulationInterfaceRegistry"};
    vrtapi::CAInterfaceRegistry rzoRegistry{"vdl::SimulationEngine::m_rzoInterfaceRegistry"};
    vrtapi::CAInterfaceRegistry schedulerRegistry{"vdl::SimulationEngine::m_schedulerInterfaceRegistry"};

    // The debug server's instance 0, its "mfw.CAOnivInterface" and the engine's instance 1.
    // Declared first: the global instance uses it until it goes.
    std::unique_ptr<oniv::r0master::OnivProxyInterface> onivProxy;
    std::unique_ptr<oniv::r0master::OnivGlobalInstance> onivGlobalInstance;
    std::unique_ptr<oniv::CAOnivInterface> onivInterface;
    std::unique_ptr<oniv::r0master::OnivLocalInstance> onivInstance;
    oniv::r0master::OnivInstanceEvent* onivEventService = nullptr; // the instance's own
    std::unique_ptr<oniv::r0master::OnivInstanceSimulationTime> onivSimulationTime; // lives as long as the engine
    std::unique_ptr<oniv::r0master::OnivInstanceSimulation> onivSimulation;
    // Components' requests through their own instances (the UART's in-band commands).
    std::unique_ptr<dbgsrv::InstanceCallDirectory> onivDirectory;
    // Every debug target as a debug-server instance, from init to the end of debugging.
    std::unique_ptr<mfw::HUVEOnivAdapterManager> onivTargetBridge;
    // Code breakpoints of the software targets through those instances; gone before the bridge.
    std::vector<std::unique_ptr<TargetBreakpoints, TargetBreakpointsDeleter>> targetBreakpoints;

    vdl_simcontrol_if* controller = nullptr;
    scheduler_mapping* mapping = nullptr;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    bool constructionComplete = false;

    // Debug targets, guarded by targetMutex (debuggers read them from their threads).
    mutable std::recursive_mutex targetMutex;
    std::vector<TargetRecord> targets;
    std::unordered_map<std::string, vrtapi::HUVETargetInfo_t*> targetsByName;
    std::unordered_map<uint32_t, std::string> targetNamesById;
    std::map<std::string, vrtapi::CAInterface*> targetInterfaces;
    std::unordered_map<vrtapi::CAInterface*, std::string> targetInterfaceNames;
    std::map<std::string, vrtapi::CAInterface*> externalTargets;
    uint32_t nextTargetId = 0;

    std::unique_ptr<EngineComponent, EngineComponentDeleter> component;
    EngineCallbacks callbacks{self};
    bool callbacksRegistered = false;

    // Plugins.
    mfw::TracePluginManager* pluginManager = nullptr;
    std::map<std::string, vrtapi::HUVEParameterInfo_t> pluginParameterInfos;
    std::vector<std::string> pluginParameterOrder;
    std::map<std::string, std::string> pluginParameterValues;
    TracePluginInstancesManager* pluginInstances = nullptr;
    MFWTraceManager* systemTraceManager = nullptr;

    // Flags (written on the simulation thread).
    bool connected = false;
    bool initialized = false;
    bool resetDone = false;
    std::atomic<bool> ended{false};
    bool kernelStarted = false;
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> shutdownPosted{false};
    bool debugEnabled = false;
    bool runSimulation = true;
    bool startHuveServer = false;
    std::atomic<std::thread::id> simulationThread;
    bool debugStarted = false;            // guarded by onivQueueMutex
    mfw::Mutex onivQueueMutex;
    mfw::Condition onivQueueCondition;   // broadcast after every event queued
    std::deque<mfw::AsyncEvent*> onivMessageQueue;
    EngineSchedulerCallback schedulerCallback{self};
    std::atomic<bool> schedulerCallbackWithdrawn{false};
    bool marshallingEnabled = true;
    // Shutdown work waiting for the simulation thread (running or stopped).
    std::atomic<bool> shutdownWorkPending{false};
    bool huveLogEnabled = false;
    // Made by createHuveLoggers, freed by endDebug: callback objects first, then the loggers.
    std::vector<std::unique_ptr<HUVE2Logger::HUVELogger>> huveLoggers;
    // The logger standing in for each target (by instance name); guarded by targetMutex.
    std::map<std::string, HUVE2Logger::HUVELogger*> huveLoggerOf;
    std::vector<std::unique_ptr<HUVECallbackObj>> huveCallbackObjects;
    bool statEnabled = false;
    bool performanceIndexEnabled = false;
    std::atomic<bool> shutdownNotified{false};
    bool quietStart = false;
    bool validationMode = false;
    bool bannerPrinted = false;

    bool listInstancesRequested = false;
    std::string listInstancesFile;
    bool listRegistersRequested = false;
    bool checkRegisters = false;
    std::string listRegistersFile;
    bool listMemoryRequested = false;
    std::string listMemoryFile;

    mfw::Mutex selectMutex;
    uint32_t selectCount = 0;
    mfw::Mutex callbackMutex;
    std::vector<vrtapi::HUVESimulationCallback*> callbackObjects;  // guarded by callbackMutex
    EngineBroker broker{self};
    EngineSimulation simulation{self};

    double cpuTimeLimit = -1.0;
    uint64_t initialStepCycles = 0;
    double runTimeLimit = -1.0;
    mfw::Event limitsEvent{1, 0};        // manual reset: the run ends
    mfw::Event resetEvent{1, 0};         // manual reset: the reset phase is over
    std::thread limitsThread;
    uint16_t onivPortMin = 7100, onivPortMax = 7163;

    bool analyticsClosed = false;
    std::deque<std::pair<std::string, std::string>> analyticsRecords;

    std::atomic<uint64_t> errorCount{0};
    RunStatistics statistics;

    // --- targets, listings, loading, checkpoints ---
    std::vector<vrtapi::HUVERegInfo_t> allRegisters;    // register listing: the last all-groups map
    std::vector<uint32_t> registerListCache;             // ids listed as compound members
    std::map<std::string, vrtapi::HUVEParameterInfo_t> externalParameterInfos;
    std::map<std::string, std::string> externalParameterValues;
    // full name -> (registered instance, the parameter's own name)
    std::map<std::string, std::pair<std::string, std::string>> externalParameterOwners;
    std::unique_ptr<cp::CheckpointInterface> checkpoint; // the engine's own record

    PhaseObserver phaseObserver = nullptr;
    void* phaseObserverUser = nullptr;

    void phase(const char* p) {
        if (phaseObserver)
            phaseObserver(p, phaseObserverUser);
    }
    // The phases reach the debug server's clients; right after instantiation the
    // pre-instantiation functions give way to simulation_reset.
    void notifySimulationPhase(int phase) {
        if (!onivSimulation)
            return;
        uint64_t ticks = 0;
        self->getSimulationTime(&ticks, nullptr, nullptr);
        onivSimulation->notifySimulationPhase(ticks, phase);
        if (phase == 3)
            onivSimulation->registerPostInstantiationFunctions();
    }
};

} // namespace vdl
