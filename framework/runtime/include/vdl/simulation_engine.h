// The one simulation object of the process: registries, the exported
// subsystems, debug targets, plugins, run control and the life-cycle phases
// that the SystemC wrapper drives (connect, init, reset, end).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vrtapi {
class CAInterface;
class CAInterfaceRegistry;
class HUVE;
struct HUVETargetInfo_t;
} // namespace vrtapi

namespace mfw {
class ComponentWithPorts;
class SimpleComponentRegistry;
namespace v1_scheduler { class SchedulerInterfaceForComponents; }
} // namespace mfw

namespace vdl {

class vdl_simcontrol_if;
class ExportedVirtualSubsystem;
class SimulationContext;

class SimulationEngine {
public:
    // Creates the process's engine once; later calls return it unchanged.
    static SimulationEngine* create(const char* name, vdl_simcontrol_if* controller);
    // The process's engine. Without one: "Fatal: simulation not properly
    // initialized: did you forget to call vdl_initialize()?" and exit(1).
    static SimulationEngine* get();
    // The engine or null; never ends the process.
    static SimulationEngine* instance();
    // Runs the destructor (end phase first when it has not run) and forgets
    // the engine. Call after the run; safe when there is none.
    static void destroy();

    ~SimulationEngine();
    SimulationEngine(const SimulationEngine&) = delete;
    SimulationEngine& operator=(const SimulationEngine&) = delete;

    const std::string& getName() const;
    vdl_simcontrol_if* getController() const;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const;
    SimulationContext& getSimulationContext();
    vrtapi::CAInterfaceRegistry& getInterfaceRegistry();
    mfw::SimpleComponentRegistry& getComponentRegistry();
    // The engine's own component (ports "huveExec", "simExec", "$analytics").
    mfw::ComponentWithPorts& getComponent();
    // "vrtapi.HUVESimulation2", "vrtapi.HUVEBroker2", "mfw.CAOnivInterface", ...
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut);

    // Exported subsystems.
    void setStandalonePlatform(bool on);      // vdl_set_single_qpx
    bool isStandalonePlatform() const;
    void registerSubsystem(ExportedVirtualSubsystem* evs);
    void unregisterSubsystem(ExportedVirtualSubsystem* evs);
    size_t subsystemCount() const;
    // Resolves an instance path to its subsystem; strips the subsystem's name
    // (and ".") from path as it matches.
    ExportedVirtualSubsystem* findSubsystem(std::string& path);

    // Life-cycle phases, each at most once, on the simulation thread.
    void connect();
    void init();
    void reset();
    void end();
    bool isConnected() const;
    bool isInitialized() const;
    bool isResetDone() const;
    bool isEnded() const;
    // True when end() ran after the kernel had elaborated the design.
    bool kernelStarted() const;
    void fullReset();

    // Model messages: 0 warning, 1 info, 2 debug, -1 error, -2 fatal.
    void message(const std::string& text, int severity);
    void setControlPortMessage(bool on);
    uint64_t getErrorCount() const;
    // Counts an error seen elsewhere (e.g. on the limits thread); thread-safe.
    void countError();

    // Shutdown. Off the simulation thread the work is posted to it.
    void shutdown();
    void requestShutdown();
    bool isShuttingDown() const;
    bool isSimulationThread() const;
    std::thread::id simulationThreadId() const;

    // Requests recorded for later phases.
    void addBreakpointRequest(const std::string& instance, uint64_t address,
                              bool threadSpecific, int32_t threadNumber);
    void addStartAddressRequest(const std::string& instance, uint64_t address);
    void addDumpRequest(const std::string& instance, const std::string& file,
                        const std::string& memSpace, uint64_t address, uint64_t size);
    void setRestoreDirectory(const std::string& dir);
    void setSaveDirectory(const std::string& dir);
    void requestInstanceList(const std::string& file);
    void requestRegisterList(const std::string& file, bool checkRegisters = false);
    void requestMemoryList(const std::string& file);
    bool listingRequested() const;

    // Options of the command line.
    void setStatEnabled(bool on);
    bool isStatEnabled() const;
    void setPerformanceIndexEnabled(bool on);
    bool isPerformanceIndexEnabled() const;
    void setQuietStart(bool on);
    void enableDebug(bool startHuveServer);
    bool isDebugEnabled() const;
    void setRunSimulation(bool on);
    void setOnivPortRange(uint16_t minPort, uint16_t maxPort);
    void setCpuTimeLimit(double seconds);
    void setRunTimeLimit(double seconds);
    void setInitialStepCycles(uint64_t cycles);
    double getCpuTimeLimit() const;
    double getRunTimeLimit() const;
    uint64_t getInitialStepCycles() const;

    // Usage records ("$analytics" track_data).
    bool trackData(const std::string& kind, const std::string& name);
    void doAnalytics();

    // Plugins.
    void loadPlugin(const std::string& spec);
    void loadPlugins();
    bool instantiatePlugins();
    void releasePlugins();
    void deletePlugins();
    bool isPluginParameter(const std::string& name);
    bool getPluginParameter(const std::string& name, std::string& value);
    bool setPluginParameter(const std::string& name, const std::string& value);
    std::map<std::string, std::string> getPluginParameterValues();

    // Debug targets. Engine-made descriptions (external == false) are owned
    // by the engine; ids come from a counter that never goes back.
    void registerTarget(vrtapi::HUVETargetInfo_t* info, vrtapi::CAInterface* huve, bool external);
    void unregisterTarget(const std::string& instanceName);
    vrtapi::HUVE* GetTarget(uint32_t id);
    // Copies the description of the target behind `huve`.
    uint32_t huveExecPortGetTargetInfo(vrtapi::HUVE* huve, vrtapi::HUVETargetInfo_t* out);
    std::string firstSoftwareTargetName() const;
    // Registered descriptions in registration order (not owned by the caller).
    std::vector<const vrtapi::HUVETargetInfo_t*> getTargets() const;
    // Instance name -> debug interface, filled in init.
    const std::map<std::string, vrtapi::CAInterface*>& getTargetInterfaces() const;

    // Run control.
    bool broadcastRunOrStep();
    void huveExecPortRun();
    uint32_t huveExecPortStop();
    uint32_t huveExecPortStepCycle();
    uint32_t huveExecPortReset(uint32_t level);
    bool requestStop();
    void simExecPortSimShutdown();
    void simExecPortSimMessage(const std::string& text);
    void simExecPortSimKilled();
    bool getExecMode();
    // Whether a debug call from this thread must be handed to the simulation thread.
    bool getProxyingOK();
    // Threads inherently synchronous with the simulation thread call debug functions directly.
    void registerSynchronousThread(std::thread::id id);

    // Run-state callbacks from the controller.
    void notify_running();
    void notify_stopped();
    void notify_debuggable();
    void notify_idle();

    // Observers of the phases, for tests and tools ("connect", "init", ...).
    using PhaseObserver = void (*)(const char* phase, void* user);
    void setPhaseObserver(PhaseObserver fn, void* user);

    struct Impl;

private:
    SimulationEngine(const char* name, vdl_simcontrol_if* controller);
    void registerTargetOwned(vrtapi::HUVETargetInfo_t* info);
    void initDebug();
    void initCpuTimeLimits();
    void endCpuTimeLimits();
    void printListings();
    void setBreakpoints();
    void dumpMemory();
    void applyStartAddresses();
    void startDebug();
    void endDebug();
    void restoreCheckpoint();
    void saveCheckpoint();
    void createSystemTraceManager();
    void collectStatistics();
    std::unique_ptr<Impl> impl_;
};

} // namespace vdl
