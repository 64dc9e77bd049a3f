/*
 * Registers itself as an interface of its owner, if it has one, and withdraws that on destruction,
 * so the owner must outlive it. Added trace sources are remembered and passed on to the component
 * trace.
 */
#include "pv/huve_trace_stub.h"

#include "mfw/component.h"
#include "mfw/component_trace.h"

#include <cstring>

namespace qzs {

namespace {
// strncpy does not terminate a text that fills the space it is given, so the last byte is set by
// hand and longer texts are cut to 1023 characters.
void copyText(char (&dst)[1024], const char* src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = 0;
}
} // namespace

HUVETraceStub::HUVETraceStub(mfw::SimulationContext* context, const std::string& typeName,
                             const std::string& instanceName, mfw::Component* owner)
    : mfw::HUVEBase(instanceName, context), owner_(owner) {
    copyText(typeName_, typeName.c_str());
    copyText(version_, "0.11.34");
    vrtapi::setText(features.targetName, typeName_);
    vrtapi::setText(features.targetVersion, version_);
    if (!owner_) return;
    // What its own "vrtapi.HUVE2" answers, without making its interface table to ask.
    owner_->addHUVEInterface("", static_cast<vrtapi::HUVE*>(this));
    owner_->controlPort().populateHUVEMap.bindFunction(
        [o = owner_](mfw::Component::HUVEMap& map, const std::string& prefix) { o->populateHUVEMap(map, prefix); });
}

HUVETraceStub::~HUVETraceStub() {
    if (owner_) owner_->removeHUVEInterface("");
}

void HUVETraceStub::addTraceSource(mfw::EventSourceBase* source) {
    if (!source) return;
    sources_.push_back(source);
    componentTrace().addTraceSource(source);
}

} // namespace qzs
