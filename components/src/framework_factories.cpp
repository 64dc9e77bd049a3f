// Factories by type name of the framework's own components, and placeholders for every
// described type that has no model yet.
#include <array>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/async_signal.h"
#include "mfw/clock.h"
#include "mfw/clock_timer.h"
#include "pv/bus_factories.h"
#include "pv/bus_logger.h"
#include "pv/bus_mapper.h"
#include "pv/exclusive_monitor_component.h"
#include "static_descriptions.h"

namespace gen {

namespace {

// FactoryCreator takes no argument, so each described type gets a creator of its own:
// creator I makes the placeholder of the I-th described type.
constexpr std::size_t kMaxDescribedTypes = 512;

template <std::size_t I>
mfw::ComponentFactory* newPlaceholderOfType() {
    std::size_t count = 0;
    const static_descriptions::TypeRow* rows = static_descriptions::types(count);
    return I < count ? newPlaceholderFactory(rows[I].type) : nullptr;
}

template <std::size_t... I>
constexpr std::array<FactoryCreator, sizeof...(I)> placeholderCreators(std::index_sequence<I...>) {
    return {{&newPlaceholderOfType<I>...}};
}

constexpr auto kPlaceholderCreators = placeholderCreators(std::make_index_sequence<kMaxDescribedTypes>());

mfw::ComponentFactory* newBusSlave() { return pv::makeBusSlaveFactory(); }
mfw::ComponentFactory* newBusMaster() { return pv::makeBusMasterFactory(); }
mfw::ComponentFactory* newBusDecoder() { return pv::makeBusDecoderFactory(); }
mfw::ComponentFactory* newBusMapper() { return pv::makePVBusMapperFactory(); }
mfw::ComponentFactory* newBusModifier() { return pv::makePVBusModifierFactory(); }
mfw::ComponentFactory* newBusModifierx2() { return pv::makePVBusModifierx2Factory(); }
// Bus components with description data: described from the data, built by the bus framework.
template <auto MakeBusFactory>
mfw::ComponentBase* instantiateThroughBusFactory(const char* name, mfw::SimulationContext* context,
                                                 const mfw::Params& params) {
    mfw::ComponentFactory* f = MakeBusFactory();
    mfw::ComponentBase* c = nullptr;
    try {
        c = f->instantiate(name, context, params);
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    return c;
}
mfw::ComponentFactory* newBusLogger() {
    return new DescribedFactory("PVBusLogger", &instantiateThroughBusFactory<&pv::makePVBusLoggerFactory>);
}
mfw::ComponentFactory* newExclusiveMonitor() {
    return new DescribedFactory("PVBusExclusiveMonitor",
                                     &instantiateThroughBusFactory<&pv::makePVBusExclusiveMonitorFactory>);
}
mfw::ComponentFactory* newClockTimer() { return mfw::newClockTimerFactory(); }
mfw::ComponentFactory* newClockTimer64() { return mfw::ClockTimer64Factory::create(); }
mfw::ComponentFactory* newMasterClock() { return mfw::MasterClockFactory::create(); }

// The framework's components are the real thing, not placeholders.
const std::pair<const char*, gen::FactoryCreator> kFramework[] = {
        {"PVBusSlave", &newBusSlave},
        {"PVBusMaster", &newBusMaster},
        {"pv::BusDecoder", &newBusDecoder},
        {"pv::PVBusMapper", &newBusMapper},
        {"pv::PVBusModifier", &newBusModifier},
        {"pv::PVBusModifierx2", &newBusModifierx2},
        {"PVBusExclusiveMonitor", &newExclusiveMonitor},
        {"PVBusLogger", &newBusLogger},
        {"mfw::ClockDivider", &mfw::newClockDividerFactory},
        {"mfw::ClockTimer", &newClockTimer},
        {"mfw::ClockTimer64", &newClockTimer64},
        {"mfw::MasterClock", &newMasterClock},
        {"mfw::AsyncSignal", &mfw::AsyncSignalFactory::create},
};

void registerAll() {
    for (const auto& f : kFramework)
        registerComponentFactory(f.first, f.second, kModelRank);

    std::size_t count = 0;
    const static_descriptions::TypeRow* rows = static_descriptions::types(count);
    if (count > kMaxDescribedTypes)
        throw std::length_error("more described component types than placeholder creators: raise kMaxDescribedTypes");
    for (std::size_t i = 0; i < count; ++i)
        registerComponentFactory(rows[i].type, kPlaceholderCreators[i], kPlaceholderRank);
}

} // namespace

bool isFrameworkCreator(FactoryCreator creator) {
    for (const auto& f : kFramework)
        if (f.second == creator) return true;
    return false;
}

void registerFrameworkFactories() {
    static std::once_flag once;
    std::call_once(once, registerAll);
}

} // namespace gen
