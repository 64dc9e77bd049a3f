// Checkpoints of the simulation: every target that offers "CheckpointInterface0",
// then the engine's own record (the scheduler settings) under "SIMULATIONENGINE".
#include "engine_impl.h"

#include <dirent.h>

#include <stdexcept>

#include "cp/checkpoint.h"
#include "mfw/component_interface.h"
#include "vdl/checkpoint_stream.h"

namespace vdl {

namespace {

constexpr const char* kEngineComponent = "SIMULATIONENGINE";
constexpr uint32_t kErrorSavingCheckpoint = 57681;
constexpr uint32_t kErrorRestoringCheckpoint = 57682;

#define CP_WARN(type, ...) current_report_handler()->warning(type, kEngineFile, __LINE__, __VA_ARGS__)

// The engine's checkpoint object: one section "root" holding
// "vdl::Scheduler": [{global_quantum, min_sync_latency, current_simulated_time}].
class VDLSimulationEngineCP : public cp::BaseCheckpoint {
public:
    VDLSimulationEngineCP(vrtapi::CAInterface* huveSimulation, SimulationEngine* e)
        : cp::BaseCheckpoint(huveSimulation), engine(e) {}

    std::string getComponentTypeName() override { return "vdl::SimulationEngine"; }

    void serialize(cp::StreamInterface*, int32_t operation) override {
        cp::SerializationInterface* s = restoreFromStream("root");
        mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine->getScheduler();
        if (!scheduler)
            throw std::runtime_error("no scheduler");
        if (operation == 0) {
            uint64_t quantum = scheduler->getGlobalQuantum();
            uint64_t latency = scheduler->getMinSyncLatency();
            uint64_t now = scheduler->getCurrentSimulatedTime();
            s->start_array("vdl::Scheduler", nullptr);
            s->start_object(nullptr);
            s->field("global_quantum", &quantum);
            s->field("min_sync_latency", &latency);
            s->field("current_simulated_time", &now);
            s->end_object(nullptr);
            s->end_array("vdl::Scheduler");
            return;
        }
        // Each setting is taken as it is read; the serializer's checks fail what does not fit.
        s->start_array("vdl::Scheduler", nullptr);
        s->start_object(nullptr);
        uint64_t quantum = 0, latency = 0;
        s->field("global_quantum", &quantum);
        scheduler->setGlobalQuantum(quantum);
        s->field("min_sync_latency", &latency);
        scheduler->setMinSyncLatency(latency);
        s->end_object(nullptr);
        s->end_array("vdl::Scheduler");
    }

private:
    SimulationEngine* engine;
};

} // namespace

// The engine's checkpoint object, made once the simulation interface exists.
static cp::CheckpointInterface* engineCheckpoint(SimulationEngine& e, SimulationEngine::Impl& d) {
    if (d.checkpoint)
        return d.checkpoint.get();
    if (!d.scheduler)
        return nullptr;
    vrtapi::CAInterface* huveSimulation = d.huveSimulationRegistry.ObtainInterface("vrtapi.HUVESimulation2", 0, nullptr);
    if (!huveSimulation)
        return nullptr;
    d.checkpoint.reset(new VDLSimulationEngineCP(huveSimulation, &e));
    d.huveSimulationRegistry.registerInterface(cp::CheckpointInterface::IFNAME(), 0, d.checkpoint.get());
    return d.checkpoint.get();
}

// Whether the directory holds a record of any target (not only the engine's own record).
static bool holdsTargetRecords(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return false;
    bool found = false;
    const std::string engine = std::string(kEngineComponent) + "-";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.compare(0, engine.size(), engine) != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Saves (or restores) every target with a checkpoint, one after the other, then the engine. A
// restore from a directory with target records that leaves any target behind returns false:
// such a board is half restored.
static bool runCheckpoint(SimulationEngine& e, SimulationEngine::Impl& d, const std::string& directory, bool save) {
    const char* type = save ? "save command failed" : "restore command failed";
    std::vector<std::pair<uint32_t, std::string>> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        for (const TargetRecord& t : d.targets)
            targets.emplace_back(t.info->id, vrtapi::getText(t.info->instanceName));
    }
    std::vector<std::string> failed;
    // Each target is looked up only when its turn comes: an earlier target's checkpoint may
    // change what a later one offers.
    for (const auto& [id, instance] : targets) {
        vrtapi::HUVE* huve = e.GetTarget(id);
        if (!huve)
            continue;
        auto* target = dynamic_cast<cp::CheckpointInterface*>(
            huve->ObtainInterface(cp::CheckpointInterface::IFNAME(), 0, nullptr));
        if (!target)
            continue;
        VDLStreamInterface streams(directory, instance);
        const bool ok = streams.isUsable() && (save ? target->save(&streams) : target->restore(&streams));
        if (!ok) {
            CP_WARN(type, save ? "Target %s checkpoint did not save correctly.\n"
                               : "Target %s checkpoint did not restore correctly.\n",
                    instance.c_str());
            failed.push_back(instance);
        }
    }
    const bool whole = save || failed.empty() || !holdsTargetRecords(directory);
    engineCheckpoint(e, d);
    vrtapi::CAInterface* simulation =
        mfw::obtainComponentInterface(&d.interfaceRegistry, "huveSimulation", "vrtapi.HUVESimulation2", 0, nullptr);
    auto* own = simulation ? dynamic_cast<cp::CheckpointInterface*>(
                                 simulation->ObtainInterface(cp::CheckpointInterface::IFNAME(), 0, nullptr))
                           : nullptr;
    if (!own)
        return whole;
    VDLStreamInterface streams(directory, kEngineComponent);
    const bool ok = streams.isUsable() && (save ? own->save(&streams) : own->restore(&streams));
    if (!ok)
        CP_WARN(type, "%s", save ? "Simulation engine checkpoint did not save correctly.\n"
                                 : "Simulation engine checkpoint did not restore correctly.\n");
    return whole;
}

cp::CheckpointInterface* SimulationEngine::getEngineCheckpoint() { return engineCheckpoint(*this, *impl_); }

void SimulationEngine::saveAllCheckpoints(const std::string& directory) { runCheckpoint(*this, *impl_, directory, true); }

bool SimulationEngine::restoreAllCheckpoints(const std::string& directory) {
    return runCheckpoint(*this, *impl_, directory, false);
}

void SimulationEngine::saveCheckpoint() { saveAllCheckpoints(impl_->saveDirectory); }

bool SimulationEngine::restoreCheckpoint() { return restoreAllCheckpoints(impl_->restoreDirectory); }

uint32_t SimulationEngine::saveEngineCheckpoint(const std::string& directory) {
    cp::CheckpointInterface* own = engineCheckpoint(*this, *impl_);
    if (!own)
        return 0;
    VDLStreamInterface streams(directory, kEngineComponent);
    if (!streams.isUsable() || !own->save(&streams)) {
        CP_WARN("save command failed", "%s", "Simulation engine checkpoint did not save correctly.\n");
        return kErrorSavingCheckpoint;
    }
    return 0;
}

uint32_t SimulationEngine::restoreEngineCheckpoint(const std::string& directory) {
    cp::CheckpointInterface* own = engineCheckpoint(*this, *impl_);
    if (!own)
        return 0;
    VDLStreamInterface streams(directory, kEngineComponent);
    if (!streams.isUsable() || !own->restore(&streams)) {
        CP_WARN("restore command failed", "%s", "Simulation engine checkpoint did not restore correctly.\n");
        return kErrorRestoringCheckpoint;
    }
    return 0;
}

} // namespace vdl
