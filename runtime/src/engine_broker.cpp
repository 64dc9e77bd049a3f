// The debugger-facing side of the engine: broker, simulation interface,
// simulation callbacks, the "simExec" notifications and the debug-server
// delegates of run control.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "engine_impl.h"
#include "vdl/oniv_proxy.h"
#include "vdl/scheduler_mapping.h"

namespace vdl {

namespace {
const char* yesNo(bool b) { return b ? "true" : "false"; }
} // namespace

vrtapi::HUVEBroker* SimulationEngine::getHUVEBroker() { return &impl_->broker; }
vrtapi::HUVESimulation* SimulationEngine::getHUVESimulation() { return &impl_->simulation; }

// ---------------------------------------------------------------- broker

uint32_t SimulationEngine::GetSimulationFactories(uint32_t, uint32_t, vrtapi::HUVESimulationFactory** factories,
                                                  uint32_t* actual) {
    VDL_ENGINE_TRACE(0, "GetSimulationFactories()");
    return factories && actual ? vrtapi::HUVE_STATUS_CmdNotSupported : vrtapi::HUVE_STATUS_IllegalArgument;
}

uint32_t SimulationEngine::GetSimulationInfos(uint32_t start, uint32_t desired, vrtapi::HUVESimulationInfo_t* infos,
                                              uint32_t* actual) {
    VDL_ENGINE_TRACE(0, "GetSimulationInfos()");
    if (!actual || !infos || desired == 0)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    if (start != 0) {
        *actual = 0;
        return vrtapi::HUVE_STATUS_OK;
    }
    infos[0].id = 0;
    vrtapi::setText(infos[0].name, impl_->name);
    vrtapi::setText(infos[0].description, impl_->name);
    *actual = 1;
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::HUVESimulation* SimulationEngine::SelectSimulation(uint32_t id, vrtapi::HUVEErrorCallback*,
                                                           vrtapi::HUVESimulationCallback* simulationCallback) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "SelectSimulation(simulationId=%u)", id);
    if (id != 0)
        return nullptr;
    if (simulationCallback)
        AddCallbackObject(simulationCallback);
    {
        mfw::MutexLock lock(d.selectMutex);
        ++d.selectCount;
    }
    return &d.simulation;
}

void SimulationEngine::releaseBroker() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "Release()");
    {
        mfw::MutexLock lock(d.callbackMutex);
        d.callbackObjects.clear();
    }
    {
        mfw::MutexLock lock(d.selectMutex);
        d.selectCount = 0;
    }
}

void SimulationEngine::releaseSimulation(bool shutdownRequested) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "Release(shutdown=%s)", yesNo(shutdownRequested));
    uint32_t left;
    {
        mfw::MutexLock lock(d.selectMutex);
        if (d.selectCount > 0)
            --d.selectCount;
        left = d.selectCount;
    }
    // A component asked for shutdown while a debugger held the simulation:
    // the last release carries it out.
    if ((shutdownRequested || (left == 0 && d.shutdownNotified.load())) && !d.shuttingDown.load())
        shutdown();
}

uint32_t SimulationEngine::getSelectCount() const {
    mfw::MutexLock lock(impl_->selectMutex);
    return impl_->selectCount;
}

// ---------------------------------------------------------------- simulation

void SimulationEngine::AddCallbackObject(vrtapi::HUVESimulationCallback* callback) {
    VDL_ENGINE_TRACE(0, "AddCallbackObject(callbackObj=%p)", static_cast<void*>(callback));
    if (!callback)
        return;
    mfw::MutexLock lock(impl_->callbackMutex);
    impl_->callbackObjects.push_back(callback);
}

void SimulationEngine::RemoveCallbackObject(vrtapi::HUVESimulationCallback* callback) {
    VDL_ENGINE_TRACE(0, "RemoveCallbackObject(callbackObj=%p)", static_cast<void*>(callback));
    if (!callback)
        return;
    mfw::MutexLock lock(impl_->callbackMutex);
    auto& v = impl_->callbackObjects;
    v.erase(std::remove(v.begin(), v.end(), callback), v.end());
}

uint32_t SimulationEngine::GetTargetInfos(uint32_t start, uint32_t desired, vrtapi::HUVETargetInfo_t* infos,
                                          uint32_t* actual) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "GetTargetInfos(desiredNumberOfTargetInfos=%u)", desired);
    if (!infos || !actual)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    if (start >= d.targets.size()) {
        *actual = 0;
        return vrtapi::HUVE_STATUS_OK;
    }
    uint32_t n = 0;
    for (size_t i = start; i < d.targets.size() && n < desired; ++i, ++n) {
        vrtapi::HUVETargetInfo_t& out = infos[n];
        out = *d.targets[i].info;
        VDL_ENGINE_TRACE(0,
                         "GetTargetInfos(%p): instanceName='%s', id=%u, targetName='%s', executesSoftware=%s, "
                         "componentType='%s'",
                         static_cast<void*>(&out), vrtapi::getText(out.instanceName).c_str(), out.id,
                         vrtapi::getText(out.targetName).c_str(), out.executesSoftware ? "yes" : "no",
                         vrtapi::getText(out.componentType).c_str());
        if (d.standalonePlatform) {
            const std::string name = vrtapi::getText(out.instanceName);
            const size_t dot = name.find('.');
            if (dot != std::string::npos)
                vrtapi::setText(out.instanceName, name.substr(dot + 1));
        }
    }
    *actual = n;
    return vrtapi::HUVE_STATUS_OK;
}

// ---------------------------------------------------------------- "simExec" notifications

void SimulationEngine::simExecPortSimShutdown() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "simExecPortSimShutdown()");
    std::vector<vrtapi::HUVESimulationCallback*> copy;
    {
        mfw::MutexLock lock(d.callbackMutex);
        copy = d.callbackObjects;
    }
    d.shutdownNotified.store(true);
    for (vrtapi::HUVESimulationCallback* cb : copy)
        cb->simShutdown();
    // A debugger that hears of it decides (its last Release ends the run).
    if (copy.empty() && !d.shuttingDown.load())
        shutdown();
}

void SimulationEngine::simExecPortSimMessage(const std::string& text) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "simExecPortSimMessage()");
    std::vector<vrtapi::HUVESimulationCallback*> copy;
    {
        mfw::MutexLock lock(d.callbackMutex);
        copy = d.callbackObjects;
    }
    for (vrtapi::HUVESimulationCallback* cb : copy)
        cb->simMessage(text.c_str());
    if (!copy.empty())
        return;
    if (d.component && engineCallbackMessage(*d.component, text))
        return;
    std::fputs(("\n" + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void SimulationEngine::simExecPortSimKilled() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "simExecPortSimKilled()");
    std::vector<vrtapi::HUVESimulationCallback*> copy;
    {
        mfw::MutexLock lock(d.callbackMutex);
        copy.swap(d.callbackObjects);
    }
    for (vrtapi::HUVESimulationCallback* cb : copy)
        cb->simKilled();
    if (!d.shuttingDown.load())
        shutdown();
}

// ---------------------------------------------------------------- debug-server delegates

uint32_t SimulationEngine::simulationTimeRun() {
    if (impl_->controller)
        impl_->controller->run();
    return 0;
}

uint32_t SimulationEngine::simulationTimeStop() {
    if (impl_->controller)
        impl_->controller->stop();
    return 0;
}

uint32_t SimulationEngine::getSimulationTime(uint64_t* time, uint64_t* ticksPerSecond, bool* running) {
    Impl& d = *impl_;
    if (time)
        *time = d.scheduler ? d.scheduler->getCurrentSimulatedTime() : 0;
    if (ticksPerSecond) {
        const double res = d.scheduler ? d.scheduler->getSimulatedTimeResolution() : 0.0;
        *ticksPerSecond = res > 0.0 ? static_cast<uint64_t>(1.0 / res + 0.5) : 0;
    }
    if (running)
        *running = d.controller && d.controller->is_running();
    return 0;
}

uint32_t SimulationEngine::simulationReset(uint32_t flags) {
    Impl& d = *impl_;
    if (!(flags & 1u) && !d.standalonePlatform)
        return E_full_reset_not_supported;
    if (d.controller && d.controller->is_running())
        return E_simulation_running;
    // On the asking thread: with marshalling the debug server's call already arrives on the
    // simulation thread; without it the caller is in step with it (it may be holding it).
    fullReset();
    return 0;
}

namespace {
std::string threadText(std::thread::id id) {
    std::ostringstream os;
    os << id; // a default id prints "thread::id of a non-executing thread"
    return os.str();
}
} // namespace

uint32_t SimulationEngine::readEngineResource(const std::string& resource, std::string& value) {
    if (resource == "ThreadIdSimulation") {
        value = threadText(impl_->simulationThread.load());
        return 0;
    }
    if (resource == "ThreadIdResourceRd") {
        value = threadText(std::this_thread::get_id());
        return 0;
    }
    return E_unknown_resource_id;
}

uint32_t SimulationEngine::writeEngineResource(const std::string& resource, const std::string&) {
    if (resource == "ThreadIdSimulation" || resource == "ThreadIdResourceRd")
        return E_error_writing_read_only_resource;
    return E_unknown_resource_id;
}

} // namespace vdl
