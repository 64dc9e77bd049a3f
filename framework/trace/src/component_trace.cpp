#include "mfw/component_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mfw/event_source.h"
#include "vqm/environment.h"
#include "vrtapi/huve.h"

namespace mfw {

namespace {
void copyText(char* out, const char* text) {
    std::size_t n = text ? strnlen(text, vrtapi::HUVE_TEXT_SIZE - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}
bool nameLess(const EventSourceBase* a, const EventSourceBase* b) {
    return std::strcmp(a->getName(), b->getName()) < 0;
}
} // namespace

ComponentTrace::ComponentTrace() { readShowHiddenSetting(); }

ComponentTrace::ComponentTrace(const char* targetName, const char* featuresText) {
    features_ = std::make_unique<vrtapi::HUVETargetFeatures_t>();
    copyText(features_->targetName, targetName);
    copyText(features_->targetVersion, featuresText);
    featuresFetched_ = true;
    readShowHiddenSetting();
}

ComponentTrace::~ComponentTrace() {
    destroying_ = true;
    for (EventSourceBase* s : visible_)
        s->forgetOwner();
    for (EventSourceBase* s : hidden_)
        s->forgetOwner();
    for (EventSourceBase* s : owned_)
        delete s;
}

void ComponentTrace::readShowHiddenSetting() {
    std::string value;
    if (VQMEnvironmentVariables::get_env_optional("KELVANE_SHOW_HIDDEN_TRACE_SOURCES", value))
        showHidden_ = std::strtol(value.c_str(), nullptr, 0) != 0;
}

vrtapi::CAInterface* ComponentTrace::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (name && std::strcmp(name, IFNAME()) == 0 && minRev <= IFREVISION()) {
        if (revOut)
            *revOut = IFREVISION();
        return this;
    }
    return ownerInterface_ ? ownerInterface_->ObtainInterface(name, minRev, revOut) : nullptr;
}

void ComponentTrace::sortLists() {
    if (!visibleSorted_) {
        std::sort(visible_.begin(), visible_.end(), nameLess);
        visibleSorted_ = true;
    }
    if (!hiddenSorted_) {
        std::sort(hidden_.begin(), hidden_.end(), nameLess);
        hiddenSorted_ = true;
    }
}

EventSourceBase* ComponentTrace::find(std::vector<EventSourceBase*>& list, const char* name, int32_t* index) {
    auto it = std::lower_bound(list.begin(), list.end(), name, [](const EventSourceBase* s, const char* n) {
        return std::strcmp(s->getName(), n) < 0;
    });
    if (it == list.end() || std::strcmp((*it)->getName(), name) != 0)
        return nullptr;
    if (index)
        *index = static_cast<int32_t>(it - list.begin());
    return *it;
}

uint32_t ComponentTrace::getNumOfTraceSources() { return static_cast<uint32_t>(visible_.size()); }

RZO::v1::TraceSource* ComponentTrace::getTraceSource(uint32_t index) {
    sortLists();
    return index < visible_.size() ? visible_[index] : nullptr;
}

RZO::v1::TraceSource* ComponentTrace::getTraceSourceByName(const char* name) {
    if (!name)
        return nullptr;
    sortLists();
    if (EventSourceBase* s = find(visible_, name, nullptr))
        return s;
    return find(hidden_, name, nullptr);
}

uint32_t ComponentTrace::getNumOfHiddenTraceSources() { return static_cast<uint32_t>(hidden_.size()); }

RZO::v1::TraceSource* ComponentTrace::getHiddenTraceSource(uint32_t index) {
    sortLists();
    return index < hidden_.size() ? hidden_[index] : nullptr;
}

int32_t ComponentTrace::indexOfTraceSource(const char* name) {
    if (!name)
        return -1;
    sortLists();
    int32_t index = -1;
    return find(visible_, name, &index) ? index : -1;
}

int32_t ComponentTrace::indexOfSource(const EventSourceBase* source) {
    sortLists();
    auto it = std::find(visible_.begin(), visible_.end(), source);
    return it == visible_.end() ? -1 : static_cast<int32_t>(it - visible_.begin());
}

const vrtapi::HUVETargetFeatures_t* ComponentTrace::getComponentFeatures() {
    if (!features_) features_ = std::make_unique<vrtapi::HUVETargetFeatures_t>();
    if (!featuresFetched_) {
        features_->targetName[0] = 0;
        features_->targetVersion[0] = 0;
        if (ownerInterface_) {
            auto* huve =
                static_cast<vrtapi::HUVE*>(ownerInterface_->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
            if (huve && huve->HUVEXfaceGetFeatures(features_.get()) == vrtapi::HUVE_STATUS_OK) {
                featuresFetched_ = true;
            } else {
                // Whatever a failed call left behind is not an answer.
                *features_ = vrtapi::HUVETargetFeatures_t();
            }
        }
    }
    return features_.get();
}

const char* ComponentTrace::getComponentFeaturesText() { return getComponentFeatures()->targetVersion; }

void ComponentTrace::addTraceSource(EventSourceBase* source) {
    if (!source)
        return;
    source->setOwner(this);
    if (visible_.empty())
        visible_.reserve(4); // a component most often has a few
    visible_.push_back(source);
    visibleSorted_ = false;
}

void ComponentTrace::addOwnedTraceSource(EventSourceBase* source) {
    if (!source)
        return;
    owned_.push_back(source);
    addTraceSource(source);
}

void ComponentTrace::addHiddenTraceSource(EventSourceBase* source) {
    if (!source)
        return;
    if (showHidden_) {
        addTraceSource(source);
        return;
    }
    source->setOwner(this);
    hidden_.push_back(source);
    hiddenSorted_ = false;
}

void ComponentTrace::addOwnedHiddenTraceSource(EventSourceBase* source) {
    if (!source)
        return;
    owned_.push_back(source);
    addHiddenTraceSource(source);
}

void ComponentTrace::removeTraceSource(EventSourceBase* source) {
    if (destroying_)
        return;
    visible_.erase(std::remove(visible_.begin(), visible_.end(), source), visible_.end());
    hidden_.erase(std::remove(hidden_.begin(), hidden_.end(), source), hidden_.end());
    owned_.erase(std::remove(owned_.begin(), owned_.end(), source), owned_.end());
}

} // namespace mfw
