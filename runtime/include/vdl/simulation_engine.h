// The one simulation object of the process: registries, the exported
// subsystems, debug targets, plugins, run control and the life-cycle phases
// that the SystemC wrapper drives (connect, init, reset, end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vrtapi {
class CAInterface;
class CAInterfaceRegistry;
class HUVE;
class HUVEBroker;
class HUVEErrorCallback;
class HUVESimulation;
class HUVESimulationCallback;
class HUVESimulationFactory;
struct HUVESimulationInfo_t;
struct HUVETargetInfo_t;
struct HUVEParameterInfo_t;
} // namespace vrtapi

namespace cp { class CheckpointInterface; }

namespace oniv {
struct OnivValue;
struct ResourceInfo;
namespace r0master {
class OnivConnectionInterface;
class OnivInterface;
} // namespace r0master
} // namespace oniv

namespace mfw {
class AsyncEvent;
class ComponentWithPorts;
class Runnable;
class TracePluginManager;
class SimpleComponentRegistry;
class HUVEOnivAdapterManager;
namespace v1_scheduler { class SchedulerInterfaceForComponents; }
} // namespace mfw

namespace vdl {

class vdl_simcontrol_if;
class ExportedVirtualSubsystem;
class SimulationContext;
class ReportCapture;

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
    // True when a request of the command line could not be carried out before the run (a
    // breakpoint, a dump, an application or data file, a start address): the run never
    // started, and the process ends with status 1.
    // A requested application or data file was not loaded.
    bool loadFailed() const;
    // A target of the restore directory's board checkpoint did not restore: the board ran half
    // restored after its warning.
    bool restoreFailed() const;
    // A plugin of the command line or the plugin variables did not load: the run went on
    // without it, and ends as failed.
    bool pluginsFailed() const;
    void fullReset();

    // Model messages: 0 warning, 1 info, 2 debug, -1 error, -2 fatal.
    void message(const std::string& text, int severity);
    void setControlPortMessage(bool on);
    uint64_t getErrorCount() const;
    // Counts an error seen elsewhere (e.g. on the limits thread); thread-safe.
    void countError();

    // Shutdown. Off the simulation thread the work is posted to it; it runs
    // there whether the simulation runs or waits in the stopped state.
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
    // The parameter of every described instance of componentType in every subsystem (the top's
    // parameter for an empty type); the setting is made as -C makes it.
    void setParameterOfType(const std::string& componentType, const std::string& parameter,
                            const std::string& value);

    // Options of the command line.
    void setStatEnabled(bool on);
    bool isStatEnabled() const;
    void setPerformanceIndexEnabled(bool on);
    bool isPerformanceIndexEnabled() const;
    void setQuietStart(bool on);
    // Debug mode before init: a HUVE server, or debugOnly, or VQM_ALLOW_DEBUG_PLUGIN turn it
    // on (after init they cannot); otherwise it goes off. runSimulation is taken as given.
    void enableDebug(bool huveServer, bool runSimulation, bool debugOnly);
    // Debug mode on (tools and tests), keeping runSimulation.
    void enableDebug(bool startHuveServer);
    // Call loggers on every target (MFW_ENABLE_HUVE_LOG): on sets the variable; off keeps
    // logging when the variable is present.
    void enableLogging(bool on);
    bool isLoggingEnabled() const;
    // The servers print their port numbers (SERVER_HUVE_PRINT_PORT, ONIV_PRINT_PORT_NUMBER).
    void printPortNumber(bool on);
    bool isDebugEnabled() const;
    bool isHuveServerRequested() const;
    void setRunSimulation(bool on);
    void setOnivPortRange(uint16_t minPort, uint16_t maxPort);
    // The debug server's TCP server on the port range, through the engine's own instance;
    // failures are reported. A running server is not an error (its port is printed again).
    bool startOnivServer(); // true when the server runs afterwards
    void stopOnivServer();
    // The global instance's message log and the transport's verbosity (level - 1).
    void enableOnivLog(unsigned level);
    // The global instance's connection; null without one.
    oniv::r0master::OnivConnectionInterface* getOnivConnectionInterface();
    void setCpuTimeLimit(double seconds);
    void setRunTimeLimit(double seconds);
    void setInitialStepCycles(uint64_t cycles);
    double getCpuTimeLimit() const;
    double getRunTimeLimit() const;
    uint64_t getInitialStepCycles() const;

    // Usage records ("$analytics" track_data).
    bool trackData(const std::string& kind, const std::string& name);
    void doAnalytics();
    // The records received so far, in order; they never leave the process.
    std::vector<std::pair<std::string, std::string>> analyticsRecords() const;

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
    std::map<std::string, std::string> getPluginParameterDescriptions();
    // Makes the plugin manager (tools and tests); null restores the default.
    using PluginManagerFactory = mfw::TracePluginManager* (*)();
    static void setPluginManagerFactory(PluginManagerFactory factory);

    // Debug targets. Engine-made descriptions (external == false) are owned
    // by the engine; ids come from a counter that never goes back. The
    // registry is locked: debugger threads may read it at any time.
    void registerTarget(vrtapi::HUVETargetInfo_t* info, vrtapi::CAInterface* huve, bool external);
    void unregisterTarget(const std::string& instanceName);
    // The target's debug interface; under debug logging its call logger, so that every
    // debugger handed a target (debug server, GDB stub, plugins) is logged.
    vrtapi::HUVE* GetTarget(uint32_t id);
    // Copies the description of the target behind `huve`.
    uint32_t huveExecPortGetTargetInfo(vrtapi::HUVE* huve, vrtapi::HUVETargetInfo_t* out);
    std::string firstSoftwareTargetName() const;
    bool hasTarget(const std::string& instanceName) const;
    // Whether the engine still holds a debug interface under the name (a registered target or a
    // component of a debug map); an unregistered target is no longer held and may be gone.
    bool holdsTargetInterface(const std::string& instanceName) const;
    // The debug-server instances of the targets, made at init; null before and after debugging.
    mfw::HUVEOnivAdapterManager* getTargetBridge() const;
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
    // "simExec" stop and stopAndFatalError: traced, then requestStop.
    void simExecPortStop();
    void simExecPortStopAndFatalError();
    void simExecPortSimShutdown();
    void simExecPortSimMessage(const std::string& text);
    void simExecPortSimKilled();
    bool getExecMode();
    // Whether a debug call from this thread must be handed to the simulation thread.
    bool getProxyingOK();
    // Threads inherently synchronous with the simulation thread call debug functions directly.
    void registerSynchronousThread(std::thread::id id);
    void addSynchronousThread(std::thread::id id);
    bool isSynchronousThread() const;
    bool isMarshallingEnabled() const;

    // --- Work handed to the simulation thread (any thread).
    // Queues an event: a running simulation thread runs it at its next
    // synchronisation point, a stopped one at once. The queue owns a
    // fire-and-forget event from here on; a blocking one is waited for by its
    // poster (MFWAsyncEvent::wait). Once the run ends or shuts down, queued
    // events are discarded.
    void postOnivMessage(mfw::AsyncEvent* event);
    // Runs fn on the simulation thread. Blocking: returns once it ran (true)
    // or was dropped (false); on the simulation thread or a synchronous
    // thread it runs at once. Fire and forget: always queued; true.
    bool callOnSimulationThread(std::function<void()> fn, bool blocking);
    // Drains the queue on the calling thread (reject: discard everything).
    void processDebug(bool reject = false);
    // A synchronous thread drains the queue itself; wait: block until
    // something is queued. 57669 for any other thread, else 0.
    // waitLimitMs: return after that long even with nothing to do (0: no limit).
    uint32_t processOnivMessages(bool wait, uint32_t waitLimitMs = 0);
    // A debug-server request for `connection` (the debug server's own handler, e.g. the
    // global instance's direct route): handled at once on a synchronous thread or without
    // marshalling, else queued. The copy never reads past receivedWords; a request with a bad
    // header, or dropped as the run ends, is answered with an error through `replies` (null:
    // the engine's global instance, which routes the answer to its sender).
    uint32_t deliverOnivMessage(oniv::r0master::OnivInterface* connection, const uint64_t* message,
                                size_t receivedWords, oniv::r0master::OnivInterface* replies = nullptr);
    // "huveExec" runRunnable: runs the runnable on the simulation thread.
    // 0 when it ran, 8 (busy) when refused, dropped or given up.
    uint32_t huveExecPortRunRunnable(mfw::Runnable& runnable);

    // --- Broker and simulation interfaces for debuggers (any thread).
    vrtapi::HUVEBroker* getHUVEBroker();
    vrtapi::HUVESimulation* getHUVESimulation();
    uint32_t GetSimulationFactories(uint32_t start, uint32_t desired, vrtapi::HUVESimulationFactory** factories,
                                    uint32_t* actual);
    uint32_t GetSimulationInfos(uint32_t start, uint32_t desired, vrtapi::HUVESimulationInfo_t* infos,
                                uint32_t* actual);
    vrtapi::HUVESimulation* SelectSimulation(uint32_t id, vrtapi::HUVEErrorCallback* errorCallback,
                                             vrtapi::HUVESimulationCallback* simulationCallback);
    void releaseBroker();                   // HUVEBroker::Release()
    void releaseSimulation(bool shutdown);  // HUVESimulation::Release(bool)
    void AddCallbackObject(vrtapi::HUVESimulationCallback* callback);
    void RemoveCallbackObject(vrtapi::HUVESimulationCallback* callback);
    uint32_t GetTargetInfos(uint32_t start, uint32_t desired, vrtapi::HUVETargetInfo_t* infos, uint32_t* actual);
    uint32_t getSelectCount() const;

    // --- Debug-server delegates (simulation time, reset, resources).
    uint32_t simulationTimeRun();
    uint32_t simulationTimeStop();
    uint32_t getSimulationTime(uint64_t* time, uint64_t* ticksPerSecond, bool* running);
    uint32_t simulationReset(uint32_t flags);
    uint32_t readEngineResource(const std::string& resource, std::string& value);
    uint32_t writeEngineResource(const std::string& resource, const std::string& value);
    // Instantiation parameters for debuggers: a string, or one 64-bit word (57602 for more,
    // 61200 for another kind), written with setParameter; the descriptions as resources.
    uint32_t setParameterFromDebugValue(const std::string& name, const oniv::OnivValue& value);
    void getDebugParameterInfos(std::vector<oniv::ResourceInfo>& list);

    // Run-state callbacks from the controller.
    void notify_running();
    void notify_stopped();
    void notify_debuggable();
    void notify_idle();

    // Observers of the phases, for tests and tools ("connect", "init", ...).
    using PhaseObserver = void (*)(const char* phase, void* user);
    void setPhaseObserver(PhaseObserver fn, void* user);

    // --- targets, listings, loading, checkpoints ---
    // Parameters by full name: plugin, external target, then subsystem
    // ("*.NAME" writes NAME on every subsystem).
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterValues();
    std::vector<vrtapi::HUVEParameterInfo_t> getParameterInfos();
    bool isExternalParameter(const std::string& name);
    bool getExternalParameter(const std::string& name, std::string& value);
    bool setExternalParameter(const std::string& name, const std::string& value);
    std::map<std::string, std::string> getExternalParameterValues();
    std::map<std::string, std::string> getExternalParameterDescriptions();
    // Reports every error of the file, then ends the process (status 1) on any. With `say`,
    // each error is one line given to it instead (a refused setting with the reasons the
    // models gave, which are then not shown as reports), the closing line too.
    void readConfigurationFile(const std::string& path,
                               const std::function<void(const std::string&)>& say = nullptr);
    // Applications and data, routed to subsystems (queued there until reset)
    // or, for applications, to outside targets.
    void loadApplicationEverywhere(const std::string& file);
    void loadApplicationAt(const std::string& pattern, const std::string& file);
    void loadDataEverywhere(const std::string& file, const std::string& address);
    void loadDataAt(const std::string& pattern, const std::string& file, const std::string& address);
    // Breakpoints and start addresses of the command line (init and reset); false when any
    // was not set.
    bool applyBreakpointRequests();
    bool applyStartAddressRequests();
    // Listings and dumps (init); the listings write to out.
    void listInstances(std::ostream& out);
    void listRegisters(std::ostream& out);
    void listMemorySpaces(std::ostream& out);
    // False when any dump was not made (the report says why).
    bool performMemoryDumps();
    // Every target with a checkpoint, then the engine (what --save and
    // --restore do at the end and the start of the run). A restore that leaves some target of
    // a board checkpoint behind reports an error and returns false.
    void saveAllCheckpoints(const std::string& directory);
    bool restoreAllCheckpoints(const std::string& directory);
    // The engine's checkpoint object ("CheckpointInterface0" of "huveSimulation"),
    // made on first use; null without a scheduler.
    cp::CheckpointInterface* getEngineCheckpoint();
    // The engine's own checkpoint only: 0, 57681 (save) or 57682 (restore).
    uint32_t saveEngineCheckpoint(const std::string& directory);
    uint32_t restoreEngineCheckpoint(const std::string& directory);
    // Gives the engine's debug-server instance the delegates of those two (only when the
    // engine has its checkpoint object).
    void registerCheckpointDelegates();
    // --- end of targets, listings, loading, checkpoints ---

    struct Impl;

private:
    SimulationEngine(const char* name, vdl_simcontrol_if* controller);
    void registerTargetOwned(vrtapi::HUVETargetInfo_t* info);
    static vrtapi::HUVE* handedDebugInterface(vrtapi::CAInterface* iface);
    void initDebug();
    // One call logger per target under debug logging, made before the debug-server instances
    // and the plugins, which are handed the targets through the loggers.
    void createHuveLoggers();
    void initCpuTimeLimits();
    void endCpuTimeLimits();
    void runThread();
    void stepInitialCycles();
    void runShutdownWork();
    void printListings();
    bool setBreakpoints();
    bool dumpMemory();
    bool applyStartAddresses();
    void startDebug();
    void endDebug();
    bool restoreCheckpoint();
    bool loadRequestedFiles();
    void saveCheckpoint();
    void createSystemTraceManager();
    void createTargetBridge();
    void addTargetBreakpoints();
    void collectStatistics();
    std::unique_ptr<Impl> impl_;
};

} // namespace vdl
