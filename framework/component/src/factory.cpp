#include "mfw/factory.h"

namespace mfw {

const SubcomponentInfo* BasicComponentFactory::getSubcomponentInfo(uint32_t index) {
    if (index >= getSubcomponentCount()) return nullptr;
    return &subcomponents_[index];
}

const SubcomponentInfo* BasicComponentFactory::findSubcomponentInfo(const std::string& name) {
    getSubcomponentCount(); // generated factories describe themselves on first use
    for (const SubcomponentInfo& s : subcomponents_)
        if (s.instancePath == name) return &s;
    return nullptr;
}

void BasicComponentFactory::addSubcomponent(const SubcomponentInfo& info, const std::string& name) {
    // Composites re-add every entry of their subtree at each level: copy the name once.
    SubcomponentInfo& e = subcomponents_.emplace_back();
    e.targetInfo = info.targetInfo;
    e.parameterCount = info.parameterCount;
    e.parameterInfos = info.parameterInfos;
    e.instancePath = name;
}

void BasicComponentFactory::addSubcomponentsOf(ComponentFactory& other, const std::string& prefix, bool includeSelf) {
    // The count is asked again before every step: a list may grow while it is read. Copying a
    // factory's list into itself takes the entries it held at the start (and copies each one
    // first, as adding may move it), where asking again would never end.
    const bool self = &other == this;
    const uint32_t fixed = self ? other.getSubcomponentCount() : 0;
    std::string path;
    for (uint32_t i = 0; i < (self ? fixed : other.getSubcomponentCount()); ++i) {
        const SubcomponentInfo* found = other.getSubcomponentInfo(i);
        if (!found) continue;
        const SubcomponentInfo s = *found;
        if (!s.instancePath.empty()) {
            path.assign(prefix).append(1, '.').append(s.instancePath);
            addSubcomponent(s, path);
        } else if (includeSelf) {
            addSubcomponent(s, prefix);
        }
    }
}

ComponentBaseForwarder::~ComponentBaseForwarder() { delete target_; }

std::string ComponentBaseForwarder::getName() const { return target_ ? target_->getName() : std::string(); }
std::string ComponentBaseForwarder::getTypeName() const { return target_ ? target_->getTypeName() : std::string(); }
Node* ComponentBaseForwarder::getParent() const { return target_ ? target_->getParent() : nullptr; }
void ComponentBaseForwarder::setParent(Node* owner) {
    if (target_) target_->setParent(owner);
}
std::string ComponentBaseForwarder::getHierarchicalName() const {
    return target_ ? target_->getHierarchicalName() : std::string();
}
Port& ComponentBaseForwarder::findPort(const std::string& name) {
    return target_ ? target_->findPort(name) : static_cast<Port&>(getNullPort());
}
Port& ComponentBaseForwarder::findPortArrayElement(const std::string& name, int index) {
    return target_ ? target_->findPortArrayElement(name, index) : static_cast<Port&>(getNullPort());
}
Port* ComponentBaseForwarder::lookupPort(const std::string& name) {
    return target_ ? target_->lookupPort(name) : nullptr;
}
Port* ComponentBaseForwarder::lookupPortArrayElement(const std::string& name, int index) {
    return target_ ? target_->lookupPortArrayElement(name, index) : nullptr;
}

namespace {
bool join(int role, Port& inner, Port& outer) {
    switch (role) {
    case ComponentBaseForwarder::MasterRole: return inner.connectTo(outer);
    case ComponentBaseForwarder::SlaveRole:
    case ComponentBaseForwarder::PeerRole: return outer.connectTo(inner);
    default: return false;
    }
}
} // namespace

// The inner port is looked up first, whatever the role: an unknown name is reported also
// when the role then connects nothing.
bool ComponentBaseForwarder::connectPort(int role, const std::string& name, Port& outer) {
    Port& inner = findPort(name);
    return join(role, inner, outer);
}

void ComponentBaseForwarder::connectPortArray(int role, const std::string& name, Port* const* outer, unsigned int count) {
    if (!outer) return;
    for (unsigned int i = 0; i < count; ++i) {
        Port& inner = findPortArrayElement(name, static_cast<int>(i));
        if (outer[i]) join(role, inner, *outer[i]);
    }
}

} // namespace mfw
