// Loading of the outside core-model library and the core factory table. Every table entry
// checks the library's version and asks it for a new factory (no caching): release each one.
#pragma once

#include <string>

#include "mfw/factory.h"

namespace mfw {

class ShimFactory;

// The library handle; loaded beside the executable on first success, never closed. Throws
// std::runtime_error with the three loader lines when no attempt succeeds (nothing is cached,
// so the next call tries again).
void* loadCoreModelLibrary();

// A new ShimFactory (one reference) for the core type. Throws std::runtime_error with the
// texts of the version check, the missing entry points or the library's own error text.
// KELVANE_DISABLE_VERSIONCHECK reading true accepts any version.
ShimFactory* createCoreFactory(const std::string& coreType);

// The core type under which the library offers the application-processor cluster.
constexpr const char* kClusterCoreType = "QEVTobrunx2CT";

// The entries the platform's compositions call.
namespace core_factory_table {
ComponentFactory* QEV_Trevik_M7();   // "QEV_Trevik-M7": component type QEVTrevikM7CT
ComponentFactory* IRX470();          // the compute subsystem's interrupt controller
ComponentFactory* IRX_290();         // the board's interrupt controller
ComponentFactory* v8ECT_Component(); // the cross-trigger component
ComponentFactory* QEVTobrunx2CT();   // the application-processor cluster
} // namespace core_factory_table

} // namespace mfw
