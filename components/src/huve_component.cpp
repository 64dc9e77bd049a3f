#include "gen/huve_component.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "mfw/component.h"
#include "vrtapi/huve_types.h"

namespace gen {

namespace {

constexpr uint32_t kNoPC = 0xFFFFFFFFu;

// Debug targets of the generated component types: name, version, ETFR register id, PC register.
constexpr HUVETraits kTraits[] = {
    {"Quorvel_Top", "", 0, kNoPC},
    {"K4TLM_Quorvel_Board", "unreleased", 0, kNoPC},
    {"PLLControl", "unreleased", 0, kNoPC},
    {"NorvexFlashJ3", "unreleased", 0, kNoPC},
    {"CapabilityTagInvalidator", "unreleased", 0, kNoPC},
    {"RAMDevice", "0.11.34", 0, kNoPC},
    {"KT208_Timer", "0.11.34", 1, kNoPC},
    {"CounterModule", "0.11.34", 0, kNoPC},
    {"DummyAPB", "0.11.34", 0, kNoPC},
    {"MMC", "0.11.34", 1, kNoPC},
    {"KM118_MCI", "0.11.34", 1, kNoPC},
    {"KG106_GPIO", "0.11.34", 1021, kNoPC},
    {"KH137_TRLCD", "0.11.34", 1, kNoPC},
    {"ClockTimerThread", "0.11.34", 0, kNoPC},
    {"ClockTimerThread64", "0.11.34", 0, kNoPC},
    {"SchedulerThread", "0.11.34", 0, kNoPC},
    {"SchedulerThreadEvent", "0.11.34", 0, kNoPC},
    {"KK105_KMI", "0.11.34", 1, kNoPC},
    {"PS2Keyboard", "0.11.34", 0, kNoPC},
    {"PS2Mouse", "0.11.34", 0, kNoPC},
    {"KR103_RTC", "0.11.34", 1, kNoPC},
    {"KS210_SysCtrl", "0.11.34", 1, kNoPC},
    {"K4TLM_Quorvel_SysRegs", "0.11.34", 1, kNoPC},
    {"TestbedGPIOConnector", "unreleased", 0, kNoPC},
    {"KU101_Uart", "unreleased", 1, kNoPC},
    {"KW209_Watchdog", "0.11.34", 1, kNoPC},
    {"K4TLM_Quorvel_CSS", "0.11.34", 0, kNoPC},
    {"MemoryMappedGenericTimer", "unreleased", 0, kNoPC},
    {"ScalableClockControl", "unreleased", 0, kNoPC},
    {"ClockGate", "unreleased", 0, kNoPC},
    {"ClockSelector", "unreleased", 0, kNoPC},
    {"FrequencyProbe", "unreleased", 0, kNoPC},
    {"Fenmoor_DebugUnit", "unreleased", 0, kNoPC},
    {"WarningMemory", "unreleased", 0, kNoPC},
    {"MSIRewriter", "0.11.34", 0, kNoPC},
    {"SwitchedClockControl", "0.11.34", 0, kNoPC},
    {"MemoryMappedGenericWatchdog", "unreleased", 0, kNoPC},
    {"WYQ_204_MCP", "unreleased", 0, kNoPC},
    {"Doru_SCP_MHU", "1.0", 1, kNoPC},
    {"PLOVK_Watchdog", "unreleased", 1, kNoPC},
    {"PVBusExclusiveSquasher", "unreleased", 0, kNoPC},
    {"Vanda2_AddrTran", "0.11.34", 0, kNoPC},
    {"PIK_MCP_Fenmoor", "unreleased", 17, kNoPC},
    {"Vanda2_Timer", "unreleased", 0, kNoPC},
    {"PVBusSecureSquasher", "unreleased", 0, kNoPC},
    {"Vanda2_Privileged_to_Secure_Mapper", "unreleased", 0, kNoPC},
    {"WYQ_204_MemoryElement", "unreleased", 0, kNoPC},
    {"Basal_MemoryElement_TMK_Ruva", "unreleased", 0, kNoPC},
    {"OrGate", "unreleased", 0, kNoPC},
    {"K4TLM_Quorvel_CSS_XBQ250", "0.11.34", 41, kNoPC},
    {"Vanda2_PowerStateGate", "unreleased", 0, kNoPC},
    {"K4TLM_Quorvel_SCP", "unreleased", 0, kNoPC},
    {"Vanda3_PIK_Cluster", "1.0", 1, kNoPC},
    {"Temperature", "unreleased", 0, kNoPC},
    {"WideOrGate", "unreleased", 0, kNoPC},
    {"Vanda4_System_Time_Synchronization_Control", "unreleased", 1, kNoPC},
    {"WideOrGate_12x4", "unreleased", 0, kNoPC},
    {"Vanda3_PIK_Debug", "unreleased", 1, kNoPC},
    {"PowerPolicyUnit", "0.10.0", 1, kNoPC},
    {"Roamer4_PIK_Display", "unreleased", 2097, kNoPC},
    {"Roamer4_PIK_GPU", "unreleased", 2065, kNoPC},
    {"PIK_SCP_WYQ_204", "unreleased", 17, kNoPC},
    {"Vanda4_SecurityControlUnit", "unreleased", 1, kNoPC},
    {"PIK_System_WYQ_204", "unreleased", 2049, kNoPC},
    {"BasePlatformPCISBSA", "unreleased", 0, kNoPC},
    {"DMA133x4", "unreleased", 0, kNoPC},
    {"KD133_DMAC", "1.0", 1, 4},
    {"SMMUv3_FOR_PCIE", "0.11.34", 0, kNoPC},
    {"K4TLM_Quorvel_SoC", "0.11.34", 9, kNoPC},
    {"Basal1_PLLControl", "unreleased", 0, kNoPC},
    {"ClusterClockControl", "unreleased", 0, kNoPC},
    {"K4TLM_Quorvel_SoC_SCC", "unreleased", 5, kNoPC},
    {"Visualisation_sdl2", "unreleased", 0, kNoPC},
    {"VisEventRecorder", "unreleased", 0, kNoPC},
    // The PCIe function wrappers' debug interfaces have names of their own.
    {"PCIeHostBridgeFunction", "0.11.34", 0, kNoPC, "ExerciserEndpointHUVE"},
    {"AHCISATAEndpoint", "0.11.34", 0, kNoPC, "AHCISATAPCIeHUVE"},
    {"ExerciserEndpoint", "0.11.34", 0, kNoPC, "ExerciserPCIeHUVE"},
    {"SMMUv3TestEnginePCI", "0.11.34", 0, kNoPC, "SMMUv3TestEnginePCIeHUVE"},
};

// The base's prefix test: the length must cover more than the prefix (it counts the NUL).
bool matchCommandPrefix(uint32_t commandLength, const char* command, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return command && commandLength > n && std::strncmp(command, prefix, n) == 0;
}

} // namespace

const HUVETraits* findHUVETraits(const char* type) {
    if (!type) return nullptr;
    for (const HUVETraits& t : kTraits)
        if (std::strcmp(t.type, type) == 0) return &t;
    return nullptr;
}

std::unique_ptr<GeneratedHUVE> newNamedHUVE(const char* type, mfw::ComponentBase* owner,
                                            mfw::SimulationContext* context) {
    using Make = std::unique_ptr<GeneratedHUVE> (*)(mfw::ComponentBase*, mfw::SimulationContext*);
    struct Named {
        const char* type;
        Make make;
    };
#define GEN_HUVE_NAMED_ROW(Type)                                                                       \
    {#Type, [](mfw::ComponentBase* o, mfw::SimulationContext* c) -> std::unique_ptr<GeneratedHUVE> {   \
         return std::make_unique<Quorvel_Top_NMS::Component__##Type##_HUVE>(o, c);                      \
     }},
    static const Named kNamed[] = {GEN_HUVE_PLAIN_TYPES(GEN_HUVE_NAMED_ROW)};
#undef GEN_HUVE_NAMED_ROW
    if (!type) return nullptr;
    for (const Named& n : kNamed)
        if (std::strcmp(n.type, type) == 0) return n.make(owner, context);
    return nullptr;
}

const HUVETraits* huveTraits(std::size_t& count) {
    count = sizeof kTraits / sizeof kTraits[0];
    return kTraits;
}

namespace {
const HUVETraits& requireTraits(const char* type) {
    const HUVETraits* t = findHUVETraits(type);
    if (!t) throw std::invalid_argument(std::string("no debug interface for component type '") + (type ? type : "") + "'");
    return *t;
}
} // namespace

GeneratedHUVE::GeneratedHUVE(const char* type, mfw::ComponentBase* owner, mfw::SimulationContext* executionControl)
    : GeneratedHUVE(requireTraits(type), owner, executionControl) {}

// A type whose interface has a name of its own (the PCIe function wrappers) makes its interface
// under that name and reports the wrapper's instance name as its target.
GeneratedHUVE::GeneratedHUVE(const HUVETraits& traits, mfw::ComponentBase* owner,
                             mfw::SimulationContext* executionControl)
    : mfw::HUVEBase(traits.name ? std::string(traits.name) : owner ? owner->getName() : std::string(),
                    executionControl),
      traits_(&traits), owner_(owner) {
    applyTraits();
}

namespace {
// The text and its NUL over the start of the field; the bytes after it keep the base's default.
template <std::size_t N>
void writeOverStart(char (&dst)[N], const char* text) {
    const std::size_t n = text ? ::strnlen(text, N - 1) : 0;
    if (n) std::memcpy(dst, text, n);
    dst[n] = '\0';
}
} // namespace

void GeneratedHUVE::applyTraits() {
    writeOverStart(features.targetName, traits_->name ? (owner_ ? owner_->getName().c_str() : "") : traits_->type);
    writeOverStart(features.targetVersion, traits_->version);
    features.fProfilingAvailable = false;
    features.nExtendedTargetFeaturesRegNumValid = true;
    features.nExtendedTargetFeaturesRegNum = traits_->extendedFeaturesRegNum;
    features.nPCRegNum = traits_->pcRegNum;
}

vrtapi::HUVEReturn_t GeneratedHUVE::HUVEXfaceBypass(uint32_t commandLength, const char* command,
                                                    uint32_t maxResponseLength, char* response) {
    if (!command || commandLength == 0) return vrtapi::HUVE_STATUS_IllegalArgument;
    if (!matchCommandPrefix(commandLength, command, kFeaturesCommand))
        return mfw::HUVEBase::HUVEXfaceBypass(commandLength, command, maxResponseLength, response);
    if (maxResponseLength == 0 || !response) return vrtapi::HUVE_STATUS_IllegalArgument;
    std::strncpy(response, kFeaturesAnswer, maxResponseLength);
    response[maxResponseLength - 1] = '\0';
    // Debuggers take the cut text as the answer; the status stays a success.
    return vrtapi::HUVE_STATUS_OK;
}

void GeneratedHUVE::addMemorySpaceWithBlock(uint32_t spaceId, const char* name, const char* description,
                                            const char* blockName, uint64_t size, mfw::MemMultiWriteHook write,
                                            mfw::MemMultiReadHook read, std::initializer_list<uint32_t> units) {
    AddMemorySpace(name, description, spaceId, 8, size - 1, 0, /*little-endian*/ 1, 0, 0, 0);
    uint32_t multiples[32] = {};
    std::size_t n = 0;
    for (uint32_t u : units)
        if (n < 31) multiples[n++] = u;
    mfw::HUVEMemBlock* block = addMemoryBlock(spaceId, blockName, blockName, 0xFFFF, 0, size, 0,
                                              vrtapi::HUVE_MEM_ReadWrite, multiples, nullptr, 0, 0);
    if (!block) return;
    block->multiWrite = std::move(write);
    block->multiRead = std::move(read);
}

} // namespace gen
