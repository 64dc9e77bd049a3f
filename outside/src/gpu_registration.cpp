// The GPU over the outside GPU model library, found by type name like the outside cores; it
// replaces the placeholder of css.gpu. The product class lives with the plugin manager.
#include "gen/factory_registry.h"
#include "mfw/vesk_r58_factory.h"

// The compute subsystem's creator of its GPU's factory.
mfw::ComponentFactory* makeVesk_R58Factory() { return mfw::newVesk_R58ComponentFactory(); }

namespace {
const gen::ComponentFactoryRegistration kGpu("Vesk_R58", &makeVesk_R58Factory);
}
