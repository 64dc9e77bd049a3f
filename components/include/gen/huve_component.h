// Debug interfaces of the generated component types: the default debug implementation named
// after the type, answering the feature query "GetFeatures" itself.
#pragma once

#include <cstdint>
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
    const char* name = nullptr;        // the debug interface's own name, reported in place of
                                       // the type when given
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
    // `owner` names the base (empty name without one); the context carries the
    // execution-control connection. Unknown types throw std::invalid_argument.
    GeneratedHUVE(const char* type, mfw::ComponentBase* owner, mfw::SimulationContext* context);
    GeneratedHUVE(const HUVETraits& traits, mfw::ComponentBase* owner, mfw::SimulationContext* context);
    ~GeneratedHUVE() override = default;

    // "GetFeatures" matches when commandLength > 11 (the length counts the NUL) and the command
    // starts with it. A null/empty command or, when matched, a null/empty buffer: IllegalArgument.
    // An answer that does not fit is cut (NUL-terminated) and reported as BufferSize.
    vrtapi::HUVEReturn_t HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;

    mfw::ComponentBase* owner() const { return owner_; }
    const HUVETraits& traits() const { return *traits_; }

    // One little-endian space of 8-bit units with one read-write block of `size` bytes covering it;
    // the block's debug accesses go to the given hooks.
    void addMemorySpaceWithBlock(uint32_t spaceId, const char* name, const char* description, const char* blockName,
                                 uint64_t size, mfw::MemMultiWriteHook write, mfw::MemMultiReadHook read);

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
    MemoryHUVE(const char* type, ComponentT* owner, mfw::SimulationContext* context)
        : GeneratedHUVE(type, owner, context), component_(owner) {
        declareMemorySpaces();
    }
    ComponentT* component() const { return component_; }

private:
    void addSpace(uint32_t id, const char* name, const char* description, uint64_t size) {
        ComponentT* c = component_;
        addMemorySpaceWithBlock(
            id, name, description, name, size,
            [c](uint32_t s, uint32_t b, uint64_t o, uint32_t n, const uint64_t* v, bool fx,
                const mfw::HUVEMemAccessInfo& i) { return c->debugWrite(s, b, o, n, v, fx, i); },
            [c](uint32_t s, uint32_t b, uint64_t o, uint32_t n, uint64_t* v, bool fx,
                const mfw::HUVEMemAccessInfo& i) { return c->debugRead(s, b, o, n, v, fx, i); });
    }
    void declareMemorySpaces() {
        const std::string t = traits().type;
        if (t == "NorvexFlashJ3") {
            addSpace(0, "ram_contents", "ram_contents", kNorvexFlashJ3SpaceSize);
        } else if (t == "RAMDevice") {
            addSpace(1, "ram_contents", "ram_contents", kRAMDeviceSpaceSize);
        } else if (t == "KD133_DMAC") {
            addSpace(0, "s_mem", "Secure view of memory", kKD133_DMACSpaceSize);
            addSpace(1, "ns_mem", "Non-secure view of memory", kKD133_DMACSpaceSize);
        }
    }

    ComponentT* component_;
};

} // namespace gen

// Names the debug interface class of a generated type: Quorvel_Top_NMS::Component__<Type>_HUVE.
// Its constructor takes (owner, context).
#define GEN_HUVE_CLASS(Type)                                                                           \
    namespace Quorvel_Top_NMS {                                                                        \
    class Component__##Type##_HUVE : public ::gen::GeneratedHUVE {                                     \
    public:                                                                                            \
        Component__##Type##_HUVE(::mfw::ComponentBase* owner, ::mfw::SimulationContext* context)       \
            : ::gen::GeneratedHUVE(#Type, owner, context) {}                                           \
    };                                                                                                 \
    }
