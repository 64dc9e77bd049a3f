// Debug interfaces of the generated component types: the default debug implementation named
// after the type, answering the feature query "GetFeatures" itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "mfw/huve_base.h"

namespace mfw {
class ComponentBase;
class SimulationContext;
} // namespace mfw

namespace gen {

// What one generated type's debug interface reports.
struct HUVETraits {
    const char* type;                  // targetName
    const char* version;               // targetVersion
    uint32_t extendedFeaturesRegNum;   // id of the owner's "ETFR" register
    uint32_t pcRegNum;                 // 0xFFFFFFFF: no program counter
    const char* name = nullptr;        // the debug interface's own name when given; its target
                                       // name is then the owner's instance name
};

// The traits of a generated type, or null.
const HUVETraits* findHUVETraits(const char* type);
// Every generated type, in table order.
const HUVETraits* huveTraits(std::size_t& count);

// The feature string and the command that asks for it.
constexpr const char* kFeaturesCommand = "GetFeatures";
constexpr const char* kFeaturesAnswer = "::PELKAROGEN:";

class GeneratedHUVE : public mfw::HUVEBase {
public:
    // `owner` names the base (empty name without one); `executionControl` carries the
    // execution-control connection. Unknown types throw std::invalid_argument.
    GeneratedHUVE(const char* type, mfw::ComponentBase* owner, mfw::SimulationContext* executionControl);
    GeneratedHUVE(const HUVETraits& traits, mfw::ComponentBase* owner, mfw::SimulationContext* executionControl);
    ~GeneratedHUVE() override = default;

    // "GetFeatures" matches when commandLength > 11 (the length counts the NUL) and the command
    // starts with it. A null/empty command or, when matched, a null/empty buffer: IllegalArgument.
    // An answer that does not fit is cut (NUL-terminated) and reported as BufferSize.
    vrtapi::HUVEReturn_t HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;

    mfw::ComponentBase* owner() const { return owner_; }
    const HUVETraits& traits() const { return *traits_; }

    // One little-endian space of 8-bit units with one read-write block of `size` bytes covering it;
    // the block's debug accesses go to the given hooks. `units`: the access sizes in bytes the
    // block accepts.
    void addMemorySpaceWithBlock(uint32_t spaceId, const char* name, const char* description, const char* blockName,
                                 uint64_t size, mfw::MemMultiWriteHook write, mfw::MemMultiReadHook read,
                                 std::initializer_list<uint32_t> units = {1});

private:
    void applyTraits();

    const HUVETraits* traits_;
    mfw::ComponentBase* owner_;
};

// Sizes of the memory spaces the three memory-owning types declare.
constexpr uint64_t kNorvexFlashJ3SpaceSize = 0x100000000ull; // space 0 "ram_contents"
constexpr uint64_t kRAMDeviceSpaceSize = 0x10000000000ull;        // space 1 "ram_contents"
constexpr uint64_t kKD133_DMACSpaceSize = 0x100000000ull;         // spaces 0 "s_mem", 1 "ns_mem"

// The debug interface of a type whose component has debug memory handlers:
//   AccessFuncResult debugWrite(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
//                               const uint64_t* values, bool sideEffects, const mfw::HUVEMemAccessInfo&);
//   AccessFuncResult debugRead(... uint64_t* values ...);
// declareMemorySpaces() adds the type's spaces ("ram_contents" for NorvexFlashJ3 and
// RAMDevice, "s_mem"/"ns_mem" for KD133_DMAC) bound to them.
template <class ComponentT>
class MemoryHUVE : public GeneratedHUVE {
public:
    MemoryHUVE(const char* type, ComponentT* owner, mfw::SimulationContext* executionControl)
        : GeneratedHUVE(type, owner, executionControl), component_(owner) {
        declareMemorySpaces();
    }
    ComponentT* component() const { return component_; }

private:
    void addSpace(uint32_t id, const char* name, const char* description, uint64_t size,
                  std::initializer_list<uint32_t> units = {1}) {
        ComponentT* c = component_;
        addMemorySpaceWithBlock(
            id, name, description, name, size,
            [c](uint32_t s, uint32_t b, uint64_t o, uint32_t n, const uint64_t* v, bool fx,
                const mfw::HUVEMemAccessInfo& i) { return c->debugWrite(s, b, o, n, v, fx, i); },
            [c](uint32_t s, uint32_t b, uint64_t o, uint32_t n, uint64_t* v, bool fx,
                const mfw::HUVEMemAccessInfo& i) { return c->debugRead(s, b, o, n, v, fx, i); },
            units);
    }
    void declareMemorySpaces() {
        const std::string t = traits().type;
        if (t == "NorvexFlashJ3") {
            addSpace(0, "ram_contents", "ram_contents", kNorvexFlashJ3SpaceSize);
        } else if (t == "RAMDevice") {
            addSpace(1, "ram_contents", "ram_contents", kRAMDeviceSpaceSize);
        } else if (t == "KD133_DMAC") {
            // The controller's views go out as bus accesses of 1, 2, 4 or 8 bytes.
            addSpace(0, "s_mem", "Secure view of memory", kKD133_DMACSpaceSize, {1, 2, 4, 8});
            addSpace(1, "ns_mem", "Non-secure view of memory", kKD133_DMACSpaceSize, {1, 2, 4, 8});
        }
    }

    ComponentT* component_;
};

} // namespace gen

// Names the debug interface class of a generated type: Quorvel_Top_NMS::Component__<Type>_HUVE.
// Its constructor takes (owner, executionControl).
#define GEN_HUVE_CLASS(Type)                                                                           \
    namespace Quorvel_Top_NMS {                                                                        \
    class Component__##Type##_HUVE : public ::gen::GeneratedHUVE {                                     \
    public:                                                                                            \
        Component__##Type##_HUVE(::mfw::ComponentBase* owner, ::mfw::SimulationContext* executionControl) \
            : ::gen::GeneratedHUVE(#Type, owner, executionControl) {}                                  \
    };                                                                                                 \
    }

// The debug interface class of a memory-owning type, declared after its component class:
// Quorvel_Top_NMS::Component__<Type>_HUVE, constructed with (owner, executionControl).
#define GEN_MEMORY_HUVE_CLASS(Type)                                                                    \
    namespace Quorvel_Top_NMS {                                                                        \
    class Component__##Type##_HUVE : public ::gen::MemoryHUVE<Component__##Type> {                    \
    public:                                                                                            \
        Component__##Type##_HUVE(Component__##Type* owner, ::mfw::SimulationContext* executionControl) \
            : ::gen::MemoryHUVE<Component__##Type>(#Type, owner, executionControl) {}                  \
    };                                                                                                 \
    }

// The table's types whose debug interface is the plain one. The memory-owning types
// (NorvexFlashJ3, RAMDevice, KD133_DMAC) declare theirs beside their components.
#define GEN_HUVE_PLAIN_TYPES(X)                                                                        \
    X(Quorvel_Top) X(K4TLM_Quorvel_Board) X(PLLControl) X(CapabilityTagInvalidator) X(KT208_Timer) \
    X(CounterModule) X(DummyAPB) X(MMC) X(KM118_MCI) X(KG106_GPIO) X(KH137_TRLCD)                  \
    X(ClockTimerThread) X(ClockTimerThread64) X(SchedulerThread) X(SchedulerThreadEvent)           \
    X(KK105_KMI) X(PS2Keyboard) X(PS2Mouse) X(KR103_RTC) X(KS210_SysCtrl) X(K4TLM_Quorvel_SysRegs) \
    X(TestbedGPIOConnector) X(KU101_Uart) X(KW209_Watchdog) X(K4TLM_Quorvel_CSS)                   \
    X(MemoryMappedGenericTimer) X(ScalableClockControl) X(ClockGate) X(ClockSelector)              \
    X(FrequencyProbe) X(Fenmoor_DebugUnit) X(WarningMemory) X(MSIRewriter) X(SwitchedClockControl) \
    X(MemoryMappedGenericWatchdog) X(WYQ_204_MCP) X(Doru_SCP_MHU) X(PLOVK_Watchdog)                \
    X(PVBusExclusiveSquasher) X(Vanda2_AddrTran) X(PIK_MCP_Fenmoor) X(Vanda2_Timer)                \
    X(PVBusSecureSquasher) X(Vanda2_Privileged_to_Secure_Mapper) X(WYQ_204_MemoryElement)          \
    X(Basal_MemoryElement_TMK_Ruva) X(OrGate) X(K4TLM_Quorvel_CSS_XBQ250) X(Vanda2_PowerStateGate) \
    X(K4TLM_Quorvel_SCP) X(Vanda3_PIK_Cluster) X(Temperature) X(WideOrGate)                        \
    X(Vanda4_System_Time_Synchronization_Control) X(WideOrGate_12x4) X(Vanda3_PIK_Debug)           \
    X(PowerPolicyUnit) X(Roamer4_PIK_Display) X(Roamer4_PIK_GPU) X(PIK_SCP_WYQ_204)                \
    X(Vanda4_SecurityControlUnit) X(PIK_System_WYQ_204) X(BasePlatformPCISBSA) X(DMA133x4)         \
    X(SMMUv3_FOR_PCIE) X(K4TLM_Quorvel_SoC) X(Basal1_PLLControl) X(ClusterClockControl)            \
    X(K4TLM_Quorvel_SoC_SCC) X(Visualisation_sdl2) X(VisEventRecorder) X(PCIeHostBridgeFunction)   \
    X(AHCISATAEndpoint) X(ExerciserEndpoint) X(SMMUv3TestEnginePCI)

GEN_HUVE_PLAIN_TYPES(GEN_HUVE_CLASS)

namespace gen {
// The debug interface a plain table type's component builds: an object of its named class
// Quorvel_Top_NMS::Component__<type>_HUVE. Null for any other type.
std::unique_ptr<GeneratedHUVE> newNamedHUVE(const char* type, mfw::ComponentBase* owner,
                                            mfw::SimulationContext* executionControl);
} // namespace gen
