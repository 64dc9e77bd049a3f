// What every cache shows a debugger: its debug-server instance "component.<path>" and the
// descriptions of the tables "Cache Content" and "Cache global monitor"; the rows come from
// each cache's own readers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cache/tag_ram.h"
// The tables are rows of the debug server's table service (its client header only).
#include "dbgsrv/instance_table.h"

namespace mfw {
class SimulationContext;
}
namespace oniv {
namespace r0master {
class OnivInstance;
}
} // namespace oniv

namespace cache {

// The instance on the debug server the context publishes (none without one), with the property
// "componentName" "PVCache". A name another instance holds is told to `refused` and gives none;
// without `refused` the debug server's refusal is thrown on.
std::unique_ptr<oniv::r0master::OnivInstance> createDebugServerInstance(
    mfw::SimulationContext* context, const std::string& path, const std::function<void(const std::string&)>& refused);

// "Cache Content": one row per set and way.
oniv::TableInfo& buildCacheContentTable(oniv::r0master::OnivInstanceTable& tables, const Geometry& g,
                                 oniv::TableReadDelegate read);
// "Cache global monitor": one row per monitor slot.
oniv::TableInfo& buildGlobalMonitorTable(oniv::r0master::OnivInstanceTable& tables, uint64_t slots,
                                 oniv::TableReadDelegate read);

} // namespace cache
