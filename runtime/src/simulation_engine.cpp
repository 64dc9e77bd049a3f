// The simulation engine: object, registries, subsystem registry, messages,
// shutdown, life-cycle phases, target registry and run control.
#include "engine_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "mfw/text.h"
#include "mfw/v1_scheduler.h"
#include "vdl/export_layer.h"
#include "vdl/oniv_proxy.h"
#include "vdl/report_capture.h"
#include "vdl/run_requests.h"
#include "mfw/factory.h"
#include "mfw/simulation_singleton.h"
#include "vdl/exported_subsystem.h"
#include "vdl/scheduler_mapping.h"
#include "vqm/banner.h"
#include "vqm/environment.h"
#include "vqm/time_units.h"

namespace vdl {

namespace {

std::mutex g_engineMutex;
std::atomic<SimulationEngine*> g_engine{nullptr};

bool envPresent(const char* name) { return VQMEnvironmentVariables::is_env_present(name); }

const char* yesNo(bool b) { return b ? "true" : "false"; }

// The debug server's global instance outlives its engine until the process ends: its clients stay
// connected and whoever holds its connection interface keeps a live object. Never destroyed, so
// its server threads meet no torn-down object at exit.
void keepUntilTheProcessEnds(std::unique_ptr<oniv::r0master::OnivGlobalInstance> global) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<oniv::r0master::OnivGlobalInstance>>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::move(global));
}

} // namespace

// ---------------------------------------------------------------- access

SimulationEngine* SimulationEngine::create(const char* name, vdl_simcontrol_if* controller) {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    SimulationEngine* e = g_engine.load();
    if (e)
        return e;
    current_report_handler()->info_verbose(500, kEngineId, kEngineFile, 0, "create('%s', %p)", name ? name : "",
                                           static_cast<void*>(controller));
    e = new SimulationEngine(name ? name : "", controller);
    g_engine.store(e);
    // Destroyed at program exit, unless destroy() (a second stop signal) came first.
    static const struct AtExit {
        ~AtExit() { delete g_engine.load(); }
    } atExit;
    (void)atExit;
    return e;
}

SimulationEngine* SimulationEngine::get() {
    SimulationEngine* e = g_engine.load();
    if (!e) {
        std::fprintf(stderr, "Fatal: simulation not properly initialized: did you forget to call vdl_initialize()?\n");
        std::fflush(stderr);
        std::exit(1);
    }
    return e;
}

SimulationEngine* SimulationEngine::instance() { return g_engine.load(); }

void SimulationEngine::destroy() {
    SimulationEngine* e = g_engine.load();
    if (is_initialized())
        VDL_ENGINE_TRACE(0, "destroy()");
    if (e)
        delete e; // the destructor forgets the engine
}

// ---------------------------------------------------------------- construction

namespace {

// The global instance's route past its proxy: the target is looked up again when the message
// runs on the simulation thread, since it may have left meanwhile.
class OnivDirectRoute : public oniv::r0master::OnivInterface {
public:
    explicit OnivDirectRoute(oniv::r0master::OnivGlobalInstance* global) : global_(global) {}
    void onivHandleMessage(const uint64_t* message) override { global_->deliverDirect(message); }

private:
    oniv::r0master::OnivGlobalInstance* global_;
};

// The engine as the debug server's proxy: messages for instances of the simulation thread
// reach them there, through the engine's one queue.
class EngineOnivProxy : public oniv::r0master::OnivProxyInterface {
public:
    EngineOnivProxy(SimulationEngine* engine, oniv::r0master::OnivGlobalInstance* global)
        : engine_(engine), direct_(global) {}
    // Instance 0 serves every thread itself: its registry has its own locks, and a caller
    // registering has no instId a dropped message could be answered through.
    void deliverMessage(oniv::r0master::OnivInterface* target, uint64_t instId, const uint64_t* message) override {
        if (instId == 0 || engine_->isSynchronousThread())
            return target->onivHandleMessage(message);
        const uint32_t rc =
            engine_->deliverOnivMessage(&direct_, message, static_cast<size_t>(message[0] & 0xFFFFFFFFFFFFull));
        if (rc != 0) throw oniv::r0master::OnivErrorException(static_cast<int32_t>(rc));
    }
    int32_t processMessages(bool wait) override {
        // Waits of the server's callers come back now and then: a call with a deadline
        // looks at its clock between them.
        return static_cast<int32_t>(engine_->processOnivMessages(wait, 100));
    }

private:
    SimulationEngine* engine_;
    OnivDirectRoute direct_;
};

// The debug server's instance 0; "mfw.CAOnivInterface" hands out its connection.
void createDebugServerGlobalInstance(SimulationEngine::Impl& d) {
    using namespace oniv;
    d.onivGlobalInstance.reset(new r0master::OnivGlobalInstance);
    d.onivInterface.reset(new CAOnivInterface(d.onivGlobalInstance.get()));
    d.onivDirectory.reset(new dbgsrv::InstanceCallDirectory(d.onivGlobalInstance.get()));
    if (!dbgsrv::instanceDirectory()) dbgsrv::instanceDirectory() = d.onivDirectory.get();
}

// The delegates of the engine instance's checkpoint service: the engine's own checkpoint only.
int32_t saveEngineCheckpointDelegate(SimulationEngine* engine, const std::string& directory) {
    return static_cast<int32_t>(engine->saveEngineCheckpoint(directory));
}
int32_t restoreEngineCheckpointDelegate(SimulationEngine* engine, const std::string& directory) {
    return static_cast<int32_t>(engine->restoreEngineCheckpoint(directory));
}

// The engine's own instance 1 ("framework.SimulationEngine", answering simulationTime_get), made
// last of a construction that found its scheduler.
void setupOnivInstance(SimulationEngine* engine, SimulationEngine::Impl& d) {
    using namespace oniv;
    d.onivInstance.reset(new r0master::OnivLocalInstance(*d.onivGlobalInstance, "framework.SimulationEngine"));
    d.onivInstance->setProperty("componentName", OnivValue::str("vdl::SimulationEngine"));
    // The engine's own calls (the server's switches, the plugins the server hosts) give up
    // on a peer that never answers rather than hold the simulation thread.
    d.onivInstance->requestContext().timeout = std::chrono::milliseconds(5000);
    r0master::OnivInstance::setServiceThreadCheck(
        [](void* c) {
            auto* impl = static_cast<SimulationEngine::Impl*>(c);
            return impl->simulationThread.load() == std::this_thread::get_id() || impl->self->isSynchronousThread();
        },
        &d);
    // The time service registers its proxies on instance 0 before messages take the engine's
    // queue: the proxies' descriptions are read from this instance at once.
    d.onivEventService = &d.onivInstance->getServices().event();
    d.onivSimulationTime.reset(new r0master::OnivInstanceSimulationTime(d.onivInstance.get()));
    d.onivSimulationTime->setEventHandler(d.onivEventService);
    d.onivSimulationTime->setSimulationTimeRunDelegate(engine, [](void* e) {
        static_cast<SimulationEngine*>(e)->broadcastRunOrStep();
        return int32_t(E_ok);
    });
    d.onivSimulationTime->setSimulationTimeStopDelegate(engine, [](void* e) {
        static_cast<SimulationEngine*>(e)->requestStop();
        return int32_t(E_ok);
    });
    d.onivSimulationTime->setSimulationTimeGetDelegate(engine, [](void* e, uint64_t* ticks, uint64_t* hz, bool* running) {
        return static_cast<int32_t>(static_cast<SimulationEngine*>(e)->getSimulationTime(ticks, hz, running));
    });
    d.onivSimulation.reset(new r0master::OnivInstanceSimulation(d.onivInstance.get()));
    d.onivSimulation->setEventHandler(d.onivEventService);
    d.onivSimulation->setShutdownDelegate(engine, [](void* e) {
        static_cast<SimulationEngine*>(e)->requestShutdown();
        return int32_t(E_ok);
    });
    d.onivSimulation->setResetDelegate(engine, [](void* e, const SimulationResetArgs* args) {
        return static_cast<int32_t>(static_cast<SimulationEngine*>(e)->simulationReset(args->allowPartialReset ? 1u : 0u));
    });
    // Instantiation parameters for clients: the descriptions asked for once and kept.
    d.onivSimulation->setParameterInfoCacheMode(r0master::OnivInstanceSimulation::AskOnce);
    d.onivSimulation->setParameterInfoDelegate(engine, [](void* e, std::vector<ResourceInfo>* list) {
        static_cast<SimulationEngine*>(e)->getDebugParameterInfos(*list);
        return int32_t(E_ok);
    });
    d.onivSimulation->setSetValueDelegate(engine, [](void* e, const InstantiationParameterValue* v) {
        return static_cast<int32_t>(static_cast<SimulationEngine*>(e)->setParameterFromDebugValue(v->name, v->value));
    });
    engine->registerCheckpointDelegates();
    // Two read-only resources to look into the engine with.
    r0master::OnivInstanceResource& resources = d.onivInstance->getServices().resource();
    resources.beginResourceGroup("Simulation",
                                 "Internal state of the simulation engine. This is mainly for debugging purposes "
                                 "and the interface may change any time.",
                                 ~uint64_t(0), "");
    const std::pair<const char*, const char*> engineResources[] = {
        {"ThreadIdSimulation", "Thread id (as in std::this_thread::get_id() of the simulation thread."},
        {"ThreadIdResourceRd", "Thread id (as in std::this_thread::get_id() of the thread which read this register. "
                               "This should be identical to ThreadIdSimulation."}};
    for (const auto& [name, text] : engineResources) {
        ResourceEntry& r = resources.addResource("string", name, text);
        r.rwMode = "r";
        r.read = [engine](const ResourceEntry& self, ResourceReadResult& out) {
            std::string value;
            const uint32_t rc = engine->readEngineResource(self.name, value);
            if (rc == 0) out.strings.push_back(value);
            return static_cast<int32_t>(rc);
        };
        r.write = [engine](const ResourceEntry& self, const ResourceWriteValue& value) {
            return static_cast<int32_t>(engine->writeEngineResource(self.name, value.text));
        };
    }
    // Its registration and subscriptions are answered before messages take the engine's queue.
    d.onivProxy.reset(new EngineOnivProxy(engine, d.onivGlobalInstance.get()));
    d.onivGlobalInstance->setOnivProxyInterface(d.onivProxy.get());
}

} // namespace

// Clients save and restore the engine's own checkpoint through its instance, when it has one.
void SimulationEngine::registerCheckpointDelegates() {
    Impl& d = *impl_;
    if (!d.checkpoint || !d.onivInstance)
        return;
    oniv::r0master::OnivInstanceCheckpoint& checkpoints = d.onivInstance->getServices().checkpoint();
    checkpoints.setCheckpointSaveDelegate(
        [this](const std::string& dir) { return saveEngineCheckpointDelegate(this, dir); });
    checkpoints.setCheckpointRestoreDelegate(
        [this](const std::string& dir) { return restoreEngineCheckpointDelegate(this, dir); });
}

SimulationEngine::Impl::Impl(SimulationEngine* s, const std::string& n)
    : self(s), name(n), simulationContext(s, &interfaceRegistry) {
    simulationThread.store(std::this_thread::get_id());
}

SimulationEngine::SimulationEngine(const char* name, vdl_simcontrol_if* controller)
    : impl_(new Impl(this, name)) {
    Impl& d = *impl_;
    d.interfaceRegistry.registerInterface("mfw.ComponentRegistry", 0, &d.componentRegistry);
    d.controller = controller;
    d.component.reset(makeEngineComponent(this, d.name));

    createDebugServerGlobalInstance(d);
    d.huveLogEnabled = envPresent("MFW_ENABLE_HUVE_LOG");
    d.validationMode = envPresent("KELVANE_VALIDATION");
    VDL_ENGINE_TRACE(0, "SimulationEngine('%s', %p)", d.name.c_str(), static_cast<void*>(controller));

    d.mapping = controller ? controller->get_scheduler_mapping() : nullptr;
    if (!d.mapping) {
        current_report_handler()->error("get scheduler failed", kEngineFile, 0, "%s: null pointer returned",
                                        d.name.c_str());
        return;
    }
    d.scheduler = dynamic_cast<mfw::v1_scheduler::SchedulerInterfaceForComponents*>(
        d.mapping->ObtainInterface("mfw.SchedulerInterfaceForComponents", 1, nullptr));
    if (!d.scheduler) {
        current_report_handler()->error("get scheduler failed", kEngineFile, 0, "%s: %s:%u: interface not found",
                                        d.name.c_str(), "mfw.SchedulerInterfaceForComponents", 1u);
        return;
    }

    d.componentRegistry.registerComponent("scheduler", &d.schedulerRegistry);
    d.schedulerRegistry.registerInterface("mfw.SchedulerInterfaceForComponents", 1, d.scheduler);
    d.componentRegistry.registerComponent("huveSimulation", &d.huveSimulationRegistry);
    d.componentRegistry.registerComponent("rzoRegistry", &d.rzoRegistry);
    d.huveSimulationRegistry.registerInterface(vrtapi::HUVESimulation::IFNAME(), 0, &d.simulation);
    d.huveSimulationRegistry.registerInterface(vrtapi::HUVEBroker::IFNAME(), 0, &d.broker);
    d.huveSimulationRegistry.registerInterface(oniv::CAOnivInterface::IFNAME(), 0, d.onivInterface.get());
    // The bridge to the debug server finds the connection beside the component registry.
    if (auto* global = static_cast<vrtapi::CAInterfaceRegistryIF*>(d.interfaceRegistry.ObtainInterface(
            vrtapi::CAInterfaceRegistryIF::IFNAME(), vrtapi::CAInterfaceRegistryIF::IFREVISION(), nullptr)))
        global->registerInterface(oniv::CAOnivInterface::IFNAME(), 0, d.onivInterface.get());
    // Plugins find the engine's checkpoint beside the simulation interface from the start.
    getEngineCheckpoint();

    controller->add_callback(&d.callbacks);
    d.callbacksRegistered = true;
    engineBindAndPublish(*d.component);

    std::string proxying;
    if (VQMEnvironmentVariables::get_env_optional("VQM_VDL_DISABLE_HUVE_PROXYING", proxying)) {
        bool err = false;
        bool disable = mfw::parseBool(proxying, &err);
        d.marshallingEnabled = !(disable && !err);
        if (!d.marshallingEnabled)
            current_report_handler()->warning(
                "disabling thread marshalling", kEngineFile, 0, "%s",
                "Marshalling Oniv and HUVE function calls onto the simulation thread is globally\n"
                "disabled because VQM_VDL_DISABLE_HUVE_PROXYING is set to 1.\n"
                "This is only safe when calling Oniv or HUVE functions from threads which are\n"
                "inherently synchronized with the simulation thread (e.g. while the simulation\n"
                "thread is blocked by a surrounding tool).\n"
                "Calling Oniv or HUVE functions from threads without any additional\n"
                "synchronization will lead to random crashes or other misbehavior.\n"
                "The intended way is to not set this environment variable and instead declare\n"
                "each thread that is inherently synchronous with the simulation thread by\n"
                "calling vdl_register_synchronous_thread(). For these threads the marshalling is\n"
                "then disabled.");
    }
    addSynchronousThread(d.simulationThread.load());
    setupOnivInstance(this, d);
    // The debug server may be asked for by the environment before any command line.
    std::string startServer;
    if (VQMEnvironmentVariables::get_env_optional("ONIV_START_SERVER", startServer) ||
        VQMEnvironmentVariables::get_env_optional("ONIV_ALLOW_REMOTE_CONNECTION", startServer)) {
        bool err = false;
        if (mfw::parseBool(startServer, &err) && !err)
            startOnivServer();
    }
    d.constructionComplete = true;
}

SimulationEngine::~SimulationEngine() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "~SimulationEngine()");
    if (!d.ended)
        end();
    deletePlugins();
    // Messages go straight to their targets from now on; the queued ones are dropped, their
    // senders answered.
    if (d.onivGlobalInstance)
        d.onivGlobalInstance->setOnivProxyInterface(nullptr);
    // Queued work is never run now; blocking posters are released.
    processDebug(true);
    if (d.scheduler && !d.schedulerCallbackWithdrawn.exchange(true))
        d.scheduler->removeCallback(&d.schedulerCallback);
    for (ExportedVirtualSubsystem* s : d.subsystems)
        s->detachEngine();
    d.subsystems.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        for (TargetRecord& t : d.targets)
            if (t.owned)
                delete t.info;
        d.targets.clear();
        d.targetsByName.clear();
    }
    if (d.callbacksRegistered && d.controller)
        d.controller->remove_callback(&d.callbacks);
    d.callbacksRegistered = false;
    // Instance 1 leaves before instance 0 goes.
    if (dbgsrv::instanceDirectory() == d.onivDirectory.get()) dbgsrv::instanceDirectory() = nullptr;
    oniv::r0master::OnivInstance::setServiceThreadCheck(nullptr, nullptr);
    d.targetBreakpoints.clear();
    d.onivTargetBridge.reset();
    d.onivDirectory.reset();
    d.onivInstance.reset();
    d.onivInterface.reset();
    if (d.onivGlobalInstance)
        keepUntilTheProcessEnds(std::move(d.onivGlobalInstance));
    SimulationEngine* self = this;
    g_engine.compare_exchange_strong(self, nullptr);
    d.component.reset();
}

// ---------------------------------------------------------------- accessors

const std::string& SimulationEngine::getName() const { return impl_->name; }
vdl_simcontrol_if* SimulationEngine::getController() const { return impl_->controller; }
mfw::v1_scheduler::SchedulerInterfaceForComponents* SimulationEngine::getScheduler() const {
    return impl_->scheduler;
}
SimulationContext& SimulationEngine::getSimulationContext() { return impl_->simulationContext; }
vrtapi::CAInterfaceRegistry& SimulationEngine::getInterfaceRegistry() { return impl_->interfaceRegistry; }
mfw::SimpleComponentRegistry& SimulationEngine::getComponentRegistry() { return impl_->componentRegistry; }
mfw::ComponentWithPorts& SimulationEngine::getComponent() { return engineComponentBase(*impl_->component); }

vrtapi::CAInterface* SimulationEngine::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    VDL_ENGINE_TRACE(0, "ObtainInterface()");
    return impl_->huveSimulationRegistry.ObtainInterface(name, minRev, revOut);
}

void SimulationEngine::setStandalonePlatform(bool on) { impl_->standalonePlatform = on; }
bool SimulationEngine::isStandalonePlatform() const { return impl_->standalonePlatform; }
bool SimulationEngine::isConnected() const { return impl_->connected; }
bool SimulationEngine::isInitialized() const { return impl_->initialized; }
bool SimulationEngine::isResetDone() const { return impl_->resetDone; }
bool SimulationEngine::isEnded() const { return impl_->ended; }
bool SimulationEngine::kernelStarted() const { return impl_->kernelStarted; }
bool SimulationEngine::isShuttingDown() const { return impl_->shuttingDown.load(); }
bool SimulationEngine::isSimulationThread() const {
    return std::this_thread::get_id() == impl_->simulationThread.load();
}
std::thread::id SimulationEngine::simulationThreadId() const { return impl_->simulationThread.load(); }
void SimulationEngine::setPhaseObserver(PhaseObserver fn, void* user) {
    impl_->phaseObserver = fn;
    impl_->phaseObserverUser = user;
}

// ---------------------------------------------------------------- requests and options

void SimulationEngine::addBreakpointRequest(const std::string& instance, uint64_t address, bool threadSpecific,
                                            int32_t threadNumber) {
    impl_->breakpointRequests.push_back({instance, address, threadSpecific, threadNumber});
}
void SimulationEngine::addStartAddressRequest(const std::string& instance, uint64_t address) {
    impl_->startAddressRequests.push_back({instance, address});
}
void SimulationEngine::addDumpRequest(const std::string& instance, const std::string& file,
                                      const std::string& memSpace, uint64_t address, uint64_t size) {
    impl_->dumpRequests.push_back({instance, file, memSpace, address, size});
}
void SimulationEngine::setRestoreDirectory(const std::string& dir) { impl_->restoreDirectory = dir; }
void SimulationEngine::setSaveDirectory(const std::string& dir) { impl_->saveDirectory = dir; }
void SimulationEngine::requestInstanceList(const std::string& file) {
    impl_->listInstancesRequested = true;
    impl_->listInstancesFile = file;
}
void SimulationEngine::requestRegisterList(const std::string& file, bool checkRegisters) {
    impl_->listRegistersRequested = true;
    impl_->listRegistersFile = file;
    if (checkRegisters)
        impl_->checkRegisters = true;
}
void SimulationEngine::setParameterOfType(const std::string& componentType, const std::string& parameter,
                                          const std::string& value) {
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(impl_->subsystems)) {
        if (componentType.empty()) {
            s->setParameter(parameter, value);
            continue;
        }
        const unsigned n = s->getSubcomponentCount();
        for (unsigned i = 0; i < n; ++i) {
            const mfw::SubcomponentInfo* entry = s->getSubcomponent(i);
            if (entry && entry->targetInfo && vrtapi::getText(entry->targetInfo->targetName) == componentType)
                s->setParameter(entry->instancePath + "." + parameter, value);
        }
    }
}

void SimulationEngine::requestMemoryList(const std::string& file) {
    impl_->listMemoryRequested = true;
    impl_->listMemoryFile = file;
}
bool SimulationEngine::listingRequested() const {
    return impl_->listInstancesRequested || impl_->listMemoryRequested || impl_->listRegistersRequested;
}
void SimulationEngine::setStatEnabled(bool on) { impl_->statEnabled = on; }
bool SimulationEngine::isStatEnabled() const { return impl_->statEnabled; }
void SimulationEngine::setPerformanceIndexEnabled(bool on) { impl_->performanceIndexEnabled = on; }
bool SimulationEngine::isPerformanceIndexEnabled() const { return impl_->performanceIndexEnabled; }
void SimulationEngine::setQuietStart(bool on) { impl_->quietStart = on; }
bool SimulationEngine::isDebugEnabled() const { return impl_->debugEnabled; }
void SimulationEngine::setRunSimulation(bool on) { impl_->runSimulation = on; }
void SimulationEngine::setOnivPortRange(uint16_t minPort, uint16_t maxPort) {
    impl_->onivPortMin = minPort;
    impl_->onivPortMax = maxPort;
}
void SimulationEngine::setCpuTimeLimit(double seconds) { impl_->cpuTimeLimit = seconds; }
void SimulationEngine::setRunTimeLimit(double seconds) { impl_->runTimeLimit = seconds; }
void SimulationEngine::setInitialStepCycles(uint64_t cycles) { impl_->initialStepCycles = cycles; }
double SimulationEngine::getCpuTimeLimit() const { return impl_->cpuTimeLimit; }
double SimulationEngine::getRunTimeLimit() const { return impl_->runTimeLimit; }
uint64_t SimulationEngine::getInitialStepCycles() const { return impl_->initialStepCycles; }

bool SimulationEngine::trackData(const std::string& kind, const std::string& name) {
    if (impl_->analyticsClosed)
        return false;
    impl_->analyticsRecords.emplace_back(kind, name);
    return true;
}

std::vector<std::pair<std::string, std::string>> SimulationEngine::analyticsRecords() const {
    return {impl_->analyticsRecords.begin(), impl_->analyticsRecords.end()};
}

void SimulationEngine::doAnalytics() {
    if (impl_->name.find("Validation_") != std::string::npos)
        return;
    VDL_ENGINE_TRACE(0, "doAnalytics()");
    impl_->analyticsClosed = true;
}

// ---------------------------------------------------------------- subsystems

void SimulationEngine::registerSubsystem(ExportedVirtualSubsystem* evs) {
    if (!evs)
        return;
    Impl& d = *impl_;
    const std::string name = evs->getName();
    VDL_ENGINE_TRACE(0, "registerSubsystem(): evsPtr->getName()='%s'", name.c_str());
    for (ExportedVirtualSubsystem* s : d.subsystems)
        if (s->getName() == name) {
            current_report_handler()->error("QPX already exists", kEngineFile, 0, "'%s'", name.c_str());
            return;
        }
    if (d.standalonePlatform && !d.subsystems.empty()) {
        current_report_handler()->error(
            "QPX already exists", kEngineFile, 0,
            "vdl::vdl_set_single_qpx() called but multiple QPXes are attempting to be registered.(%s)", name.c_str());
        return;
    }
    // The first subsystem prints the banner, unless it is disabled (every run but --version).
    if (!d.bannerPrinted && !envPresent("VQM_VDL_DISABLE_BANNER")) {
        d.bannerPrinted = true;
        std::string banner = envPresent("VQM_VDL_PRINT_VALIDATION_PLATFORM_BANNER")
                                 ? makeVersionBanner("YKV Target Model", "0.11.34", true, "Nov 14 2022") + "\n"
                                 : vqm::platformVersionLine() + "\n";
        std::fputs(banner.c_str(), stdout);
        std::fflush(stdout);
    }
    d.subsystems.push_back(evs);

    const unsigned n = evs->getSubcomponentCount();
    for (unsigned i = 0; i < n; ++i) {
        const mfw::SubcomponentInfo* entry = evs->getSubcomponent(i);
        if (!entry || !entry->targetInfo)
            continue;
        auto* copy = new vrtapi::HUVETargetInfo_t(*entry->targetInfo);
        std::string instance = name;
        if (!entry->instancePath.empty())
            instance += "." + entry->instancePath;
        vrtapi::setText(copy->instanceName, instance);
        vrtapi::setText(copy->systemName, "Model Forge:" + d.name);
        registerTargetOwned(copy);
    }
}

void SimulationEngine::registerTargetOwned(vrtapi::HUVETargetInfo_t* info) {
    Impl& d = *impl_;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    const size_t before = d.targets.size();
    registerTarget(info, nullptr, false);
    if (d.targets.size() > before)
        d.targets.back().owned = true;
    else
        delete info; // refused (duplicate name)
}

void SimulationEngine::unregisterSubsystem(ExportedVirtualSubsystem* evs) {
    if (!evs)
        return;
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "unregisterSubsystem(): evsPtr->getName()='%s'", evs->getName().c_str());
    // A subsystem that was refused at registration must not end the run.
    if (std::find(d.subsystems.begin(), d.subsystems.end(), evs) == d.subsystems.end())
        return;
    if (!d.ended)
        end();
    d.subsystems.erase(std::remove(d.subsystems.begin(), d.subsystems.end(), evs), d.subsystems.end());
}

size_t SimulationEngine::subsystemCount() const { return impl_->subsystems.size(); }

template <class Op>
static void forEachSubsystem(SimulationEngine::Impl& d, Op op) {
    // A copy: a subsystem may unregister while we walk.
    std::vector<ExportedVirtualSubsystem*> list = d.subsystems;
    for (ExportedVirtualSubsystem* s : list) {
        if (d.shuttingDown.load())
            return;
        op(*s);
    }
}

ExportedVirtualSubsystem* SimulationEngine::findSubsystem(std::string& path) {
    Impl& d = *impl_;
    if (d.standalonePlatform && d.subsystems.size() == 1) {
        const std::string& n = d.subsystems.front()->getName();
        if (path.compare(0, n.size(), n) != 0)
            return d.subsystems.front();
    }
    for (ExportedVirtualSubsystem* s : d.subsystems) {
        const std::string& n = s->getName();
        if (path.compare(0, n.size(), n) != 0)
            continue;
        if (path.size() == n.size()) {
            path.clear();
            return s;
        }
        if (path[n.size()] == '.') {
            path.erase(0, n.size() + 1);
            return s;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- messages

void SimulationEngine::setControlPortMessage(bool on) { impl_->controlPortMessage = on; }
uint64_t SimulationEngine::getErrorCount() const { return impl_->errorCount.load(); }
void SimulationEngine::countError() { impl_->errorCount.fetch_add(1); }

void SimulationEngine::message(const std::string& text, int severity) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "message('%s')", d.name.c_str());
    vdl_report_handler_if* h = d.controller ? d.controller->get_report_handler() : current_report_handler();
    const char* id = d.name.c_str();
    const bool shown = d.standalonePlatform && d.controlPortMessage;
    switch (severity) {
    case -1:
        d.errorCount.fetch_add(1);
        h->error(id, "(unknown)", 0, "%s", text.c_str());
        break;
    case -2:
        d.errorCount.fetch_add(1);
        h->fatal(id, "(unknown)", 0, "%s", text.c_str());
        requestShutdown();
        break;
    case 0:
        h->warning(id, "(unknown)", 0, "%s", text.c_str());
        break;
    case 2:
        h->info_verbose(shown ? 0 : 500, id, "(unknown)", 0, "%s", text.c_str());
        break;
    default:
        if (shown)
            h->info_verbose(0, id, "(unknown)", 0, "%s", text.c_str());
        else
            h->info(id, "(unknown)", 0, "%s", text.c_str());
        break;
    }
}

// ---------------------------------------------------------------- shutdown

void SimulationEngine::shutdown() {
    Impl& d = *impl_;
    d.shuttingDown.store(true);
    if (d.shutdownPosted.exchange(true))
        return;
    d.shutdownWorkPending.store(true);
    // Models and the kernel are touched only on the simulation thread.
    if (isSimulationThread() || !d.mapping) {
        runShutdownWork();
        return;
    }
    // A running simulation thread takes it at its next synchronisation point,
    // a stopped one when it is woken (notify_debuggable); whichever comes first.
    d.mapping->post_to_simulation_thread([] {
        if (SimulationEngine* e = SimulationEngine::instance())
            e->runShutdownWork();
    });
    if (d.controller)
        d.controller->wake_waiting_thread();
}

void SimulationEngine::runShutdownWork() {
    Impl& d = *impl_;
    if (!d.shutdownWorkPending.exchange(false))
        return;
    // Every subsystem, not cut short by the flag.
    std::vector<ExportedVirtualSubsystem*> list = d.subsystems;
    for (ExportedVirtualSubsystem* s : list)
        s->interrupt();
    if (d.controller)
        d.controller->shutdown();
}

void SimulationEngine::requestShutdown() {
    if (!impl_->shuttingDown.load())
        shutdown();
}

// ---------------------------------------------------------------- phases

void SimulationEngine::connect() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "connect()");
    if (std::this_thread::get_id() != d.simulationThread.load()) {
        VDL_ENGINE_TRACE(0, "connect(): simulation started in a thread different from where vdl_initialize() was called");
        d.simulationThread.store(std::this_thread::get_id());
    }
    if (d.connected)
        return;
    d.connected = true;
    d.kernelStarted = true;
    d.phase("connect");

    loadPlugins();
    if (!instantiatePlugins()) {
        if (!d.shuttingDown.load())
            shutdown();
        return;
    }
    d.notifySimulationPhase(0);
    d.notifySimulationPhase(1);
    d.notifySimulationPhase(2);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.instantiate(); });
    d.notifySimulationPhase(3);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.configure(); });
    d.notifySimulationPhase(4);
    d.notifySimulationPhase(5);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.init(); });
    d.notifySimulationPhase(6);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.interconnect(); });
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.populateHuveMap(); });
    d.notifySimulationPhase(7);
}

void SimulationEngine::init() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "init()");
    if (d.initialized)
        return;
    d.initialized = true;
    d.phase("init");

    std::unique_lock<std::recursive_mutex> targetLock(d.targetMutex);
    for (ExportedVirtualSubsystem* s : d.subsystems)
        for (const auto& kv : s->getHuveMap())
            d.targetInterfaces[kv.first] = kv.second;
    d.targetInterfaceNames.clear();
    for (const auto& kv : d.targetInterfaces)
        d.targetInterfaceNames[kv.second] = kv.first;
    // A parent may publish a child through a proxy; the child's own debug object, which asks
    // for its description with itself, is known under the same name.
    for (const auto& kv : d.targetInterfaces) {
        if (!kv.second)
            continue;
        vrtapi::CAInterface* own = kv.second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr);
        if (own && own != kv.second)
            d.targetInterfaceNames.emplace(own, kv.first);
    }

    // Dense ids in registration order; targets no subsystem knows are dropped.
    uint32_t counter = 0;
    d.targetNamesById.clear();
    std::vector<TargetRecord> kept;
    for (TargetRecord& t : d.targets) {
        std::string n = vrtapi::getText(t.info->instanceName);
        if (!d.targetInterfaces.count(n)) {
            VDL_ENGINE_TRACE(0, "init(): skipping '%s'", n.c_str());
            d.targetsByName.erase(n);
            if (t.owned)
                delete t.info;
            continue;
        }
        t.info->id = counter;
        d.targetNamesById[counter] = n;
        ++counter;
        kept.push_back(t);
    }
    d.targets.swap(kept);
    d.nextTargetId = counter;
    targetLock.unlock();

    createSystemTraceManager();
    createHuveLoggers();
    createTargetBridge();

    // The simulation starts in the stopped state. Asked for before the plug-ins register: from
    // then on their servers take debuggers' calls, and this stop would drop a continue taken
    // before it.
    huveExecPortStop();
    if (d.pluginInstances && !d.pluginInstances->RegisterSimulation(&d.interfaceRegistry)) {
        current_report_handler()->error("register plug-ins failed", kEngineFile, 0, "%s", d.name.c_str());
        if (!d.shuttingDown.load())
            shutdown();
        return;
    }

    initDebug();
    VDL_ENGINE_TRACE(0, "initStatistics(): m_statEnabled=%s", yesNo(d.statEnabled));
    d.statistics.initStatistics(d.statEnabled, !d.subsystems.empty());
    d.notifySimulationPhase(8);

    // Listings (instances, memory, registers) end the run before it starts. A breakpoint or a
    // dump that cannot be made is a warning of its own; the run goes on.
    printListings();
    if (!listingRequested()) {
        initCpuTimeLimits();
        setBreakpoints();
        dumpMemory();
        return;
    }
    if (!d.shuttingDown.load())
        shutdown();
}

void SimulationEngine::createSystemTraceManager() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "instantiatePlugins()");
    if (d.systemTraceManager)
        return;
    std::map<std::string, vrtapi::CAInterface*> components;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        components = d.targetInterfaces;
    }
    d.systemTraceManager = new MFWTraceManager(components);
    d.rzoRegistry.registerInterface("SystemTraceInterface1", 0, d.systemTraceManager);
}

void SimulationEngine::reset() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "reset()");
    if (d.resetDone)
        return;
    d.resetDone = true;
    d.phase("reset");

    if (!d.subsystems.empty() && d.scheduler) {
        if (d.scheduler->getGlobalQuantum() < 100)
            current_report_handler()->warning(d.name.c_str(), kEngineFile, 0, "%s",
                                              "global quantum too small, simulation speed might be impacted");
        if (d.scheduler->getMinSyncLatency() < 100)
            current_report_handler()->warning(d.name.c_str(), kEngineFile, 0, "%s",
                                              "minimum synchronization latency too small, simulation speed might be impacted");
    }
    d.notifySimulationPhase(9);
    d.notifySimulationPhase(10);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.reset(); });
    d.notifySimulationPhase(11);
    d.notifySimulationPhase(12);
    if (!loadRequestedFiles())
        return;
    startDebug();
    if (!d.restoreDirectory.empty())
        d.restoreFailed = !restoreCheckpoint();

    d.resetEvent.set();
    if (d.debugEnabled && !d.runSimulation)
        return;
    d.phase("run");
    // A cycle limit is a cycle step of the first core, made before the run starts (a core
    // refuses a step while the simulation runs); the core stops the run at its end.
    if (d.initialStepCycles != 0)
        stepInitialCycles();
    huveExecPortRun();
    if (!d.quietStart && d.validationMode) {
        std::fputs("Simulation is started\n", stdout);
        std::fflush(stdout);
    }
}

// The applications and data asked for before the run, then the start addresses. A file that
// cannot be loaded is its warning and the run goes on; the run's status tells that it failed.
bool SimulationEngine::loadRequestedFiles() {
    Impl& d = *impl_;
    bool loaded = true;
    forEachSubsystem(d, [&loaded](ExportedVirtualSubsystem& s) {
        loaded = s.loadPendingApplicationsAndData() && loaded;
    });
    if (!loaded && !d.shuttingDown.load())
        d.loadFailed = true;
    if (!d.shuttingDown.load())
        applyStartAddresses();
    return true;
}

bool SimulationEngine::loadFailed() const { return impl_->loadFailed; }

bool SimulationEngine::restoreFailed() const { return impl_->restoreFailed; }

void SimulationEngine::end() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "end()");
    if (d.ended)
        return;
    d.ended = true;
    d.phase("end");
    runShutdownWork();

    // Without elaboration (--version) the kernel was never started: no
    // simulation callbacks, no kernel stop, no statistics.
    if (d.kernelStarted) {
        d.notifySimulationPhase(16);
        simExecPortSimShutdown();
        if (!d.shuttingDown.load())
            shutdown();
    }
    if (d.callbacksRegistered && d.controller)
        d.controller->remove_callback(&d.callbacks);
    d.callbacksRegistered = false;
    endCpuTimeLimits();
    // A platform that never reached init (a component ended the process while the tree was being
    // built) has no start sample to measure from and no state worth a checkpoint.
    if (d.kernelStarted && d.initialized)
        collectStatistics();
    if (!d.saveDirectory.empty() && d.initialized)
        saveCheckpoint();
    endDebug();

    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems))
        s->disconnect();
    d.notifySimulationPhase(17);
    d.notifySimulationPhase(18);
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems))
        s->terminate();
    d.notifySimulationPhase(19);
    releasePlugins();
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        d.huveLoggerOf.clear();
    }
    d.huveLoggers.clear();
    if (d.kernelStarted && d.initialized) {
        VDL_ENGINE_TRACE(0, "printStatistics(): m_statEnabled=%s", yesNo(d.statEnabled));
        double simulated = d.scheduler ? d.scheduler->getCurrentSimulatedTimeSeconds() : 0.0;
        if (d.statistics.printStatistics(d.statEnabled, d.name, simulated))
            d.statEnabled = false;
    }
    // Singletons only the simulation held go now.
    mfw::details::SimulationSingletonRegistry::releaseRegistry(&d.simulationContext);
    mfw::forgetSimulationScheduler(d.simulationContext.getGlobalInterface());
}

void SimulationEngine::collectStatistics() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "collectStatistics(): m_statEnabled=%s", yesNo(d.statEnabled));
    d.statistics.collectStatistics(d.statEnabled);
    if (!d.statEnabled)
        return;
    for (const TargetRecord& t : d.targets) {
        if (!t.info->executesSoftware)
            continue;
        // The count is asked of the interface the target hands out for "vrtapi.HUVE2".
        vrtapi::HUVE* target = GetTarget(t.info->id);
        vrtapi::HUVE* huve =
            target ? dynamic_cast<vrtapi::HUVE*>(target->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr)) : nullptr;
        uint64_t count = 0;
        if (huve && huve->HUVEGetInstructionCount(&count) == vrtapi::HUVE_STATUS_OK)
            d.statistics.recordInstructionCount(vrtapi::getText(t.info->instanceName), count);
    }
}

void SimulationEngine::fullReset() {
    Impl& d = *impl_;
    {
        mfw::MutexLock lock(d.onivQueueMutex);
        d.debugStarted = false;
    }
    d.notifySimulationPhase(13);
    d.notifySimulationPhase(14);
    forEachSubsystem(d, [](ExportedVirtualSubsystem& s) { s.reset(); });
    d.notifySimulationPhase(15);
    {
        mfw::MutexLock lock(d.onivQueueMutex);
        d.debugStarted = true;
    }
    if (d.component)
        engineCallbackReset(*d.component);
}

// ---------------------------------------------------------------- targets

void SimulationEngine::registerTarget(vrtapi::HUVETargetInfo_t* info, vrtapi::CAInterface* huve, bool external) {
    if (!info)
        return;
    Impl& d = *impl_;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    const std::string n = vrtapi::getText(info->instanceName);
    if (d.targetsByName.count(n)) {
        current_report_handler()->warning(n.c_str(), kEngineFile, 0, "%s", "target already registered");
        return;
    }
    // Ids never go back, so no two registered targets share one.
    info->id = d.nextTargetId++;
    vrtapi::setText(info->systemName, "Model Forge:" + d.name);
    d.targets.push_back({info, !external}); // engine-registered descriptions are the engine's
    d.targetsByName[n] = info;
    d.targetNamesById[info->id] = n;
    if (huve) {
        d.targetInterfaces[n] = huve;
        d.targetInterfaceNames[huve] = n;
        if (external)
            d.externalTargets[n] = huve;
    }
    VDL_ENGINE_TRACE(0, "registerTarget(%p, %p): instanceName='%s', id=%u, targetName='%s', componentType='%s'",
                     static_cast<void*>(info), static_cast<void*>(huve), n.c_str(), info->id,
                     vrtapi::getText(info->targetName).c_str(), vrtapi::getText(info->componentType).c_str());
}

void SimulationEngine::unregisterTarget(const std::string& instanceName) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "unregisterTarget('%s')", instanceName.c_str());
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    auto it = d.targetsByName.find(instanceName);
    if (it == d.targetsByName.end())
        return;
    vrtapi::HUVETargetInfo_t* info = it->second;
    auto ti = d.targetInterfaces.find(instanceName);
    if (ti != d.targetInterfaces.end()) {
        d.targetInterfaceNames.erase(ti->second);
        d.targetInterfaces.erase(ti);
    }
    d.externalTargets.erase(instanceName);
    auto byId = d.targetNamesById.find(info->id);
    if (byId != d.targetNamesById.end() && byId->second == instanceName)
        d.targetNamesById.erase(byId);
    bool owned = false;
    for (auto t = d.targets.begin(); t != d.targets.end();) {
        if (t->info == info) {
            owned = owned || t->owned;
            t = d.targets.erase(t);
        } else {
            ++t;
        }
    }
    d.targetsByName.erase(it);
    if (owned)
        delete info;
}

vrtapi::HUVE* SimulationEngine::GetTarget(uint32_t id) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "GetTarget(id=%u)", id);
    vrtapi::CAInterface* iface = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        auto n = d.targetNamesById.find(id);
        if (n == d.targetNamesById.end())
            return nullptr;
        auto i = d.targetInterfaces.find(n->second);
        if (i == d.targetInterfaces.end() || !i->second)
            return nullptr;
        auto logger = d.huveLoggerOf.find(n->second);
        if (logger != d.huveLoggerOf.end())
            return logger->second;
        iface = i->second;
    }
    return handedDebugInterface(iface);
}

vrtapi::HUVE* SimulationEngine::handedDebugInterface(vrtapi::CAInterface* iface) {
    if (!iface)
        return nullptr;
    // A parent's proxy of its child is used as it is: the child's own object, which its
    // ObtainInterface gives, would bypass the parent's filter.
    if (auto* h = dynamic_cast<vrtapi::HUVE*>(iface))
        return h;
    return dynamic_cast<vrtapi::HUVE*>(iface->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
}

uint32_t SimulationEngine::huveExecPortGetTargetInfo(vrtapi::HUVE* huve, vrtapi::HUVETargetInfo_t* out) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "huveExecPortGetTargetInfo(huve=%p, targetInfo=%p)", static_cast<void*>(huve),
                     static_cast<void*>(out));
    if (!huve || !out)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    auto n = d.targetInterfaceNames.find(static_cast<vrtapi::CAInterface*>(huve));
    if (n == d.targetInterfaceNames.end())
        return vrtapi::HUVE_STATUS_IllegalArgument;
    auto t = d.targetsByName.find(n->second);
    if (t == d.targetsByName.end())
        return vrtapi::HUVE_STATUS_IllegalArgument;
    *out = *t->second;
    return vrtapi::HUVE_STATUS_OK;
}

std::string SimulationEngine::firstSoftwareTargetName() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->targetMutex);
    for (const TargetRecord& t : impl_->targets)
        if (t.info->executesSoftware)
            return vrtapi::getText(t.info->instanceName);
    return std::string();
}

std::vector<const vrtapi::HUVETargetInfo_t*> SimulationEngine::getTargets() const {
    std::vector<const vrtapi::HUVETargetInfo_t*> out;
    std::lock_guard<std::recursive_mutex> lock(impl_->targetMutex);
    for (const TargetRecord& t : impl_->targets)
        out.push_back(t.info);
    return out;
}

const std::map<std::string, vrtapi::CAInterface*>& SimulationEngine::getTargetInterfaces() const {
    return impl_->targetInterfaces;
}

// ---------------------------------------------------------------- run control

bool SimulationEngine::broadcastRunOrStep() {
    if (impl_->controller)
        impl_->controller->run();
    return !impl_->subsystems.empty();
}

void SimulationEngine::huveExecPortRun() {
    VDL_ENGINE_TRACE(0, "huveExecPortRun()");
    broadcastRunOrStep();
}

uint32_t SimulationEngine::huveExecPortStop() {
    VDL_ENGINE_TRACE(0, "huveExecPortStop()");
    if (impl_->controller)
        impl_->controller->stop();
    return vrtapi::HUVE_STATUS_OK;
}

uint32_t SimulationEngine::huveExecPortStepCycle() {
    VDL_ENGINE_TRACE(0, "huveExecPortStepCycle()");
    return vrtapi::HUVE_STATUS_CmdNotSupported;
}

void SimulationEngine::simExecPortStop() {
    VDL_ENGINE_TRACE(0, "simExecPortStop()");
    requestStop();
}

void SimulationEngine::simExecPortStopAndFatalError() {
    VDL_ENGINE_TRACE(0, "simExecPortStopAndFatalError()");
    requestStop();
}

bool SimulationEngine::requestStop() {
    if (impl_->controller)
        impl_->controller->stop();
    return true;
}

// A stop asked for and not yet taken counts as taken: whoever heard of it (a debugger told of a
// breakpoint) may ask for the next run or step, which the stop's acknowledgement then starts.
bool SimulationEngine::getExecMode() {
    return impl_->controller && impl_->controller->is_running() && !impl_->controller->is_stopping();
}

void SimulationEngine::notify_running() {
    VDL_ENGINE_TRACE(0, "notify_running()");
    // The execution port hears of the change before the time service's subscribers do.
    if (impl_->component)
        engineCallbackModeChangeRun(*impl_->component);
    if (impl_->onivSimulationTime)
        impl_->onivSimulationTime->emitSimulationTimeEvent(0);
}

void SimulationEngine::notify_stopped() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "notify_stopped()");
    if (d.component)
        engineCallbackModeChangeStop(*d.component);
    if (d.onivSimulationTime)
        d.onivSimulationTime->emitSimulationTimeEvent(0);
    if (d.debugEnabled)
        return;
    uint32_t selections;
    {
        mfw::MutexLock lock(d.selectMutex);
        selections = d.selectCount;
    }
    // Nobody can resume a stopped simulation: end it.
    if (selections == 0 && !d.shuttingDown.load())
        shutdown();
}

void SimulationEngine::notify_idle() {
    Impl& d = *impl_;
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems)) {
        if (d.shuttingDown.load())
            return;
        s->idle();
    }
}

} // namespace vdl
