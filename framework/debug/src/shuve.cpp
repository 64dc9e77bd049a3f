// The system debug view, the global name filter and the version line.
#include "mfw/shuve.h"

#include <exception>

#include "mfw/huve_base.h"
#include "vqm/banner.h"
#include "vqm/glob.h"

using namespace vrtapi;

namespace mfw {

CAInterface* SHUVE::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return owner_->ObtainInterface(ifName, minRev, actualRev);
}
HUVEReturn_t SHUVE::HUVEXfaceGetFeatures(HUVETargetFeatures_t* f) { return owner_->HUVEXfaceGetFeatures(f); }
HUVEReturn_t SHUVE::HUVEXfaceGetError(uint32_t max, uint32_t* actual, char* text) {
    return owner_->HUVEXfaceGetError(max, actual, text);
}
HUVEReturn_t SHUVE::HUVEGetTargetInfo(HUVETargetInfo_t* info) { return owner_->HUVEGetTargetInfo(info); }
HUVEReturn_t SHUVE::HUVEGetParameters(uint32_t start, uint32_t desired, uint32_t* actual, HUVEParameterInfo_t* p) {
    return owner_->HUVEGetParameters(start, desired, actual, p);
}
HUVEReturn_t SHUVE::HUVEGetParameterInfo(const char* name, HUVEParameterInfo_t* p) {
    return owner_->HUVEGetParameterInfo(name, p);
}
HUVEReturn_t SHUVE::HUVEGetParameterValues(uint32_t count, uint32_t* actual, HUVEParameterValue_t* v) {
    return owner_->HUVEGetParameterValues(count, actual, v);
}
HUVEReturn_t SHUVE::HUVESetParameters(uint32_t count, const HUVEParameterValue_t* v, HUVEFactoryErrorMessage_t* e) {
    return owner_->HUVESetParameters(count, v, e);
}
HUVEReturn_t SHUVE::HUVEExecStop() {
    owner_->stopSimulation();
    return HUVE_STATUS_OK;
}
HUVEReturn_t SHUVE::HUVEGetInstructionCount(uint64_t* count) { return owner_->HUVEGetInstructionCount(count); }
HUVEReturn_t SHUVE::HUVERegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, HUVERegGroup_t* g) {
    return owner_->HUVERegGetGroups(index, desired, actual, g);
}
HUVEReturn_t SHUVE::HUVERegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                  HUVERegInfo_t* r) {
    return owner_->HUVERegGetMap(group, start, desired, actual, r);
}
HUVEReturn_t SHUVE::HUVERegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                       uint32_t* components) {
    return owner_->HUVERegGetCompound(reg, index, desired, actual, components);
}
HUVEReturn_t SHUVE::HUVERegWrite(uint32_t count, const HUVEReg_t* reg, uint32_t* written, uint8_t side) {
    return owner_->HUVERegWrite(count, reg, written, side);
}
HUVEReturn_t SHUVE::HUVERegRead(uint32_t count, HUVEReg_t* reg, uint32_t* read, uint8_t side) {
    return owner_->HUVERegRead(count, reg, read, side);
}
uint64_t SHUVE::HUVEGetPC() { return owner_->HUVEGetPC(); }
uint64_t SHUVE::HUVEGetPC(bool* isVirtual) { return owner_->HUVEGetPC(isVirtual); }
HUVEReturn_t SHUVE::HUVEMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, HUVEMemSpaceInfo_t* s) {
    return owner_->HUVEMemGetSpaces(start, desired, actual, s);
}
HUVEReturn_t SHUVE::HUVEMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                     HUVEMemBlockInfo_t* b) {
    return owner_->HUVEMemGetBlocks(space, index, desired, actual, b);
}
// Callers are on the simulation thread already: never hand these over.
HUVEReturn_t SHUVE::HUVEMemWrite(HUVEOverlayAddr_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                 uint32_t* actual, uint8_t side) {
    return owner_->memWriteDirect(a, units, size, data, actual, side);
}
HUVEReturn_t SHUVE::HUVEMemRead(HUVEOverlayAddr_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                                uint8_t side) {
    return owner_->memReadDirect(a, units, size, data, actual, side);
}
HUVEReturn_t SHUVE::HUVEBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, HUVEBptDescription_t* b) {
    return owner_->HUVEBptGetList(start, desired, actual, b);
}
HUVEReturn_t SHUVE::HUVEBptRead(uint32_t id, HUVEBptRequest_t* b) { return owner_->HUVEBptRead(id, b); }
HUVEReturn_t SHUVE::HUVEBptSet(HUVEBptRequest_t* request, uint32_t* id) { return owner_->HUVEBptSet(request, id); }
HUVEReturn_t SHUVE::HUVEBptClear(uint32_t id) { return owner_->HUVEBptClear(id); }
HUVEReturn_t SHUVE::HUVEBptConfigure(uint32_t id, HUVEBptConfigure_t c) { return owner_->HUVEBptConfigure(id, c); }
HUVEDisassembler* SHUVE::HUVEGetDisassembler() {
    return static_cast<HUVEDisassembler*>(owner_->ObtainInterface("vrtapi.SHUVEDisassembler2", 0, nullptr));
}

std::string versionLine() { return vqm::platformVersionLine(); }

} // namespace mfw

namespace {
GlobalSystemAttributes* g_current = nullptr;
}

GlobalSystemAttributes::GlobalSystemAttributes() { g_current = this; }

GlobalSystemAttributes::~GlobalSystemAttributes() {
    if (g_current == this)
        g_current = nullptr;
}

GlobalSystemAttributes* GlobalSystemAttributes::instance() { return g_current; }

void GlobalSystemAttributes::addDisablingRule(const std::string& pattern) {
    if (!pattern.empty())
        rules_.push_back({pattern, false});
}

void GlobalSystemAttributes::addEnablingRule(const std::string& pattern) {
    if (!pattern.empty())
        rules_.push_back({pattern, true});
}

bool GlobalSystemAttributes::isEnabled(const std::string& name) const {
    if (name.empty())
        return false;
    bool enabled = true;
    for (const Rule& r : rules_) {
        bool match = false;
        try {
            match = GlobStyleMatch(r.pattern, name);
        } catch (const std::exception&) {
            // A malformed pattern matches nothing.
        }
        if (match)
            enabled = r.enabled;
    }
    return enabled;
}
