#include "memory_controllers/tmk_ruva.h"

#include <cstdio>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/bus_mapper.h"
#include "pv/metadata_controller.h"
#include "vqm/printers.h"

namespace TMK_Ruva_ns {

namespace {

// The metadata controller is described as a type of its own, its parameters listed like any
// other component's.
mfw::ComponentFactory* newMetadataControllerFactory() {
    return new gen::DescribedFactory(
        "PVMetadataController",
        [](const char* name, mfw::SimulationContext* context, const mfw::Params& params) -> mfw::ComponentBase* {
            return new pv::MetaData::MetaDataController(name, context, params);
        });
}
gen::ComponentFactoryRegistration metadataRegistration("PVMetadataController", &newMetadataControllerFactory,
                                                       gen::kModelRank);

gen::ShellProperties ruvaProperties() {
    gen::ShellProperties p;
    p.componentName = "TMK_Ruva";
    // The dynamic controller's two flags keep their rule.
    p.plainBooleans = true;
    return p;
}

// The debug view's frame: the dynamic controller's rows, then the capability registers.
std::vector<TMKBaseNS::RegisterRow> frame() {
    std::vector<TMKBaseNS::RegisterRow> rows = TMK330::registerTable();
    const std::vector<TMKBaseNS::RegisterRow>& own = registerTable();
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

const char* const kModeNames[] = {"Pass-Through mode", "QEV PPD memory map mode", "Basal mode",
                                  "Basal with two sockets mode"};

std::string hex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

bool inUse(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }

} // namespace

void TraceAddressGeneration::defineFields() {
    defaultNameAndDescription("TMK_Ruva_AddressGeneration",
                              "DISPLAY Address generation: Mode %{MODE}, original address %{ORIGINAL}, translated "
                              "%{TRANSLATED}, and shuttered: %{SHUTTER}.");
    TraceEnumDescription modes("Translation mode configured.");
    for (uint32_t v = 0; v < 4; ++v) modes.addValue(v, kModeNames[v]);
    addField("MODE", modes, 3, 4);
    addField("ORIGINAL", "Original transaction address.", 0, 8);
    addField("TRANSLATED", "Address after translating.", 0, 8);
    addField("SHUTTER", "Address after shuttering.", 0, 8);
}

void TraceTagAddressGeneration::defineFields() {
    defaultNameAndDescription("TMK_Ruva_TagAddressGeneration",
                              "DISPLAY Tag address generation: original address %{ORIGINAL}, tag DA %{TAG_DA}, tag "
                              "byte offset %{TAG_OFFSET}, tag index within byte %{TAG_INDEX}, and tag address without "
                              "shuttering %{TAG_PA}.");
    addField("ORIGINAL", "Original address.", 0, 8);
    addField("TAG_DA", "Address of the tag cache line in memory.", 0, 8);
    addField("TAG_OFFSET", "Byte-aligned offset of the tag inside a cache line.", 0, 8);
    addField("TAG_INDEX", "Index of the tag inside the byte.", 0, 1);
    addField("TAG_PA", "PA address of the tag without shuttering.", 0, 8);
}

TMK_Ruva::TMK_Ruva(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : TMK330::TMK330("TMK_Ruva", ruvaProperties(), frame(), name, context, params, true) {
    setTargetName("TMK-Ruva");
    // The metadata controller always runs, whatever the user asks of it.
    mfw::Params mdParams = childParameters("metadata_controller");
    mdParams["is_enabled"] = "1";
    mfw::ComponentFactory* md = gen::newComponentFactory("PVMetadataController");
    metadata_ = adoptChild("metadata_controller",
                           md->instantiate(childInstanceName("metadata_controller"), context, mdParams));
    md->release();
    remapper_ = static_cast<pv::PVBusMapper*>(adoptChild(
        "remapper", new pv::PVBusMapper(childInstanceName("remapper"), context, 1, 64, childParameters("remapper"))));
    connectInternalPorts();
    addCapabilityRegisters();

    // The controller's own reading, not the shell's: "true" in any case is 1, any other text a
    // 32-bit number in C notation ("yes" is 0), unclamped.
    diagnostics_ = static_cast<int32_t>(getIntParameterByName(params, "diagnostics", 0));
    alternateTagCalc_ = getIntParameterByName(params, "alternate_tag_calc", 0) != 0;
    if (diagnostics_ != 0)
        message(getName() + ": Alternate tag calculation enabled = " + (alternateTagCalc_ ? "1" : "0") + "\n",
                1);
}

TMK_Ruva::~TMK_Ruva() = default;

void TMK_Ruva::connectInternalPorts() {
    apb_pvbus_s.connectTo(registerSlave().pvbus_s);
    registerSlave().device.connectTo(devicePort());
    filter_pvbus_s.connectTo(filter().pvbus_s);
    filter().control.connectTo(filterControl());
    remapper_->control.connectTo(remapperControl);
    remapperControl.remap.bindFunction([this](pv::RemapRequest& r) { return onRemap(0, r); });
    filter().pvbus_m.connectTo(remapper_->findPort("pvbus_s"));
    remapper_->masterPort(0).connectTo(metadata_->findPort("pvbus_s"));
    metadata_->findPort("pvbus_m").connectTo(filter_pvbus_m);
}

void TMK_Ruva::addCapabilityRegisters() { registerRows(registerTable()); }

void TMK_Ruva::registerAddressTraceSources(mfw::ComponentTrace& traceInterface) {
    if (!*addressTrace_.getName()) addressTrace_.defineFields();
    traceInterface.addTraceSource(&addressTrace_);
    if (!*tagTrace_.getName()) tagTrace_.defineFields();
    traceInterface.addTraceSource(&tagTrace_);
}

std::unique_ptr<mfw::HUVEBase> TMK_Ruva::createDebugObject() {
    std::unique_ptr<mfw::HUVEBase> view = ::TMK330::TMK330::createDebugObject();
    if (view) registerAddressTraceSources(view->componentTrace());
    return view;
}

uint64_t TMK_Ruva::computeTagAddress(uint64_t a) {
    const uint32_t ctl = reg(reg::MEMORY_ADDRESS_CTL).value, ctl2 = reg(reg::MEMORY_ADDRESS_CTL2).value;
    uint64_t tagBase = (uint64_t(ctl2) << 32) | (ctl & 0xFFFFF000u);
    if (alternateTagCalc_) tagBase <<= 2;
    const uint64_t tagPa = tagBase + (a >> 7);
    if (tagBase != 0 && a >= tagBase)
        message(getName() + ": A non-capability load/store is attempted to the tag region\n" +
                    "TagBase_h: " + hex(ctl2, 8) + "\n" + "TagBase_l: " + hex(ctl >> 12, 8) + "\n" +
                    "TagBase  : " + hex(tagBase, 16) + "\n" + "T&S_addr : " + hex(a, 16) + "\n",
                0);
    if (inUse(tagTrace_)) tagTrace_.fire(a, a >> 13, (a >> 7) & 0x3F, static_cast<uint8_t>((a >> 4) & 7), tagPa);
    return tagPa;
}

uint32_t TMK_Ruva::onRemap(uint32_t outputIndex, pv::RemapRequest& request) {
    const uint64_t t = request.address;
    if (inUse(addressTrace_)) {
        const uint64_t page = t & ~uint64_t(0xFFF);
        const auto mode = static_cast<::TMK330::ADDR_MAP_MODE_type_t>(
            reg(::TMK330::reg::ADDRESS_MAP + TMKBaseNS::kPairNowOffset).value & 3u);
        addressTrace_.fire(mode, page, translateAddress(page), shutterAddress(page));
    }
    if (inUse(tagTrace_) || diagnostics_ == 4) computeTagAddress(shutterAddress(t));
    return outputIndex;
}

} // namespace TMK_Ruva_ns

// The controller's factory; a debugger names it so.
class TMK_RuvaComponentFactory : public gen::ComponentFactoryClass<TMK_Ruva_ns::TMK_Ruva> {
public:
    TMK_RuvaComponentFactory() : gen::ComponentFactoryClass<TMK_Ruva_ns::TMK_Ruva>("TMK_Ruva") {}
};
mfw::ComponentFactory* makeTMK_RuvaComponentFactory() { return new TMK_RuvaComponentFactory(); }
mfw::ComponentFactory* new_TMK_Ruva_ComponentFactoryClass() { return makeTMK_RuvaComponentFactory(); }
static gen::ComponentFactoryRegistration gTMK_RuvaRegistration("TMK_Ruva", &makeTMK_RuvaComponentFactory);
