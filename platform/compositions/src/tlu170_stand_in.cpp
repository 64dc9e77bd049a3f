// A stand-in for the system-MMU product "TLU_170" until its model lands: an MMU in global
// bypass. Each client port tbs_pvbus_s[i] passes its transactions unchanged to tbm_pvbus_m[i];
// it has no programming interface, interrupts or identification, so rows naming those ports
// stay unmade and are reported as a placeholder's. It registers at the placeholder rank at
// static initialisation, before the described placeholders, so the model's factory at model
// rank replaces it without any change here.
#include <array>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "gen/factory_registry.h"
#include "gen/partial_stand_in.h"
#include "pv/bus_ports.h"
#include "pv/metadata_controller.h"

namespace Quorvel_Top_NMS {
namespace {

// The compute subsystem's rows name at most four port pairs.
constexpr unsigned kPortPairs = 4;

gen::ShellProperties bypassProperties() {
    gen::ShellProperties p;
    p.componentName = "TLU_170";
    p.componentType = "Bus";
    return p;
}

class Tlu170Bypass : public gen::ComponentShell, public gen::PartialStandIn {
public:
    Tlu170Bypass(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
        : gen::ComponentShell("TLU_170", name, context, params, bypassProperties()) {
        finishControl();
        for (unsigned i = 0; i < kPortPairs; ++i) {
            pv::passBusThrough(clients_[i], outputs_[i]);
            publishPortArrayElement("tbs_pvbus_s", &clients_[i], i);
            publishPortArrayElement("tbm_pvbus_m", &outputs_[i], i);
        }
        reapplyParameters();
    }

private:
    std::array<pv::Bus, kPortPairs> clients_, outputs_;
};

mfw::ComponentFactory* newTlu170Bypass() { return new gen::ComponentFactoryClass<Tlu170Bypass>("TLU_170"); }
gen::ComponentFactoryRegistration tlu170Bypass("TLU_170", &newTlu170Bypass, gen::kPlaceholderRank);

} // namespace

// Named by the platform's factories, so that programs linking the archive keep the registration.
void linkTlu170Bypass() { (void)&tlu170Bypass; }

} // namespace Quorvel_Top_NMS
