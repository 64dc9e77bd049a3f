#include "composition_steps.h"

#include <stdexcept>

#include "static_descriptions.h"

namespace compositions {

gen::ShellProperties systemProperties(const char* type, const char* description) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = "System";
    p.description = description;
    p.version = "unreleased";
    return p;
}

void createChildren(gen::ComponentShell& self, const char* type,
                    const std::function<FixedValues(const std::string& instance)>& fixed) {
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    if (!row) throw std::logic_error(std::string("no description of component type ") + type);
    for (uint32_t i = 0; i < row->childCount; ++i) {
        const std::string instance = row->children[i].instance;
        self.createChild(instance, fixed(instance));
    }
}

ConnectionReport wire(gen::ComponentShell& self, const char* type, const OwnPortLookup& own,
                      Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& tmp) {
    tmp.setName("tmp_addressmap_control");
    tmp.setParent(&self);
    return runConnections(self, type, own, tmp, [&self](const std::string& line) { self.message(line, 1); });
}

} // namespace compositions
