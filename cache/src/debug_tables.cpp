#include "cache/debug_tables.h"

#include <exception>

// The cache tables are served by the debug server's table service: its client headers only.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_instance.h"
#include "mfw/component_interface.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

namespace cache {

std::unique_ptr<oniv::r0master::OnivInstance> createDebugServerInstance(
    mfw::SimulationContext* context, const std::string& path, const std::function<void(const std::string&)>& refused) {
    vrtapi::CAInterfaceRegistry* registry = context ? context->getGlobalInterface() : nullptr;
    if (!registry) return nullptr;
    oniv::r0master::OnivConnectionInterface* connection = oniv::getOnivConnectionInterface(
        mfw::obtainComponentInterface(registry, "huveSimulation", oniv::CAOnivInterface::IFNAME(), 0));
    if (!connection) return nullptr;
    const std::string name = "component." + path;
    std::unique_ptr<oniv::r0master::OnivInstance> instance;
    try {
        instance.reset(new oniv::r0master::OnivInstance(connection, name, oniv::r0master::OnivInstance::THROW_ON_ERROR));
    } catch (const std::exception& e) {
        if (!refused) throw;
        // Another instance holds the name: the cache runs on without its own.
        refused("no debug-server instance " + name + ": " + e.what());
        return nullptr;
    }
    // The engine's bridge attaches to this instance later and would name it after the target.
    instance->keepProperty("componentName", oniv::OnivValue::str("PVCache"));
    return instance;
}

oniv::TableInfo& buildCacheContentTable(oniv::r0master::OnivInstanceTable& tables, const Geometry& g,
                                 oniv::TableReadDelegate read) {
    oniv::TableInfo& t = tables.createTable("Cache Content", std::move(read));
    t.description = "Table view for the cache content";
    t.maxIndex = uint64_t(g.sets) * g.ways - 1;
    t.addColumn("Set", "NumberU64", 64);
    t.addColumn("Way", "NumberU64", 64);
    t.addColumn("Valid", "Boolean", 1);
    t.addColumn("Dirty", "Boolean", 1);
    t.addColumn("Shared", "NumberU64", 2);
    t.addColumn("NS", "Boolean", 1);
    t.addColumn("PAddr", "NumberU64", 64);
    t.addColumn("Data", "NumberU64[]", 8 * uint64_t(g.lineLength));
    return t;
}

oniv::TableInfo& buildGlobalMonitorTable(oniv::r0master::OnivInstanceTable& tables, uint64_t slots,
                                 oniv::TableReadDelegate read) {
    oniv::TableInfo& t = tables.createTable("Cache global monitor", std::move(read));
    t.description = "Table view for the cache global monitor's architectural state";
    t.maxIndex = slots - 1;
    t.addColumn("Master ID", "NumberU64", 64);
    t.addColumn("State", "Boolean", 1);
    t.addColumn("Address", "NumberU64", 64);
    t.addColumn("Secure State", "Boolean", 1);
    t.addColumn("Extent", "NumberU64", 64);
    return t;
}

} // namespace cache
