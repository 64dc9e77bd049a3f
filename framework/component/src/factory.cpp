#include "mfw/factory.h"

namespace mfw {

const SubcomponentInfo* BasicComponentFactory::getSubcomponentInfo(uint32_t index) {
    if (index >= getSubcomponentCount()) return nullptr;
    return &subcomponents_[index];
}

const SubcomponentInfo* BasicComponentFactory::findSubcomponentInfo(const std::string& name) {
    getSubcomponentCount(); // generated factories describe themselves on first use
    for (const SubcomponentInfo& s : subcomponents_)
        if (s.instanceName == name) return &s;
    return nullptr;
}

void BasicComponentFactory::addSubcomponent(const SubcomponentInfo& info, const std::string& name) {
    SubcomponentInfo copy = info;
    copy.instanceName = name;
    subcomponents_.push_back(copy);
}

void BasicComponentFactory::addSubcomponentsOf(ComponentFactory& other, const std::string& prefix, bool includeSelf) {
    for (uint32_t i = 0; i < other.getSubcomponentCount(); ++i) {
        const SubcomponentInfo* s = other.getSubcomponentInfo(i);
        if (!s) continue;
        if (!s->instanceName.empty())
            addSubcomponent(*s, prefix + "." + s->instanceName);
        else if (includeSelf)
            addSubcomponent(*s, prefix);
    }
}

} // namespace mfw
