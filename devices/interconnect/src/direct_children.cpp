/*
 * Builds child components by type name and passes the parent's lifecycle and control calls on to
 * them. A child comes either from the parent's static description or from a factory found at run
 * time. A factory-built child goes through adoptChild, which stores a control protocol for it in
 * controls_. The init, reset, terminate and bound control calls then walk controls_ in adoption
 * order, skipping calls that the child left unbound.
 */
#include "interconnect/direct_children.h"

#include <stdexcept>

#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"

namespace interconnect {

// Picks out the entries addressed to one child and strips their prefix: for instance "mapper",
// "mapper.size" becomes "size". The dot belongs to the prefix, so "mapper2.size" does not match.
mfw::Params DirectChildShell::childParameters(const mfw::Params& params, const std::string& instance) {
    mfw::Params out;
    const std::string prefix = instance + ".";
    for (const auto& p : params)
        if (p.first.compare(0, prefix.size(), prefix) == 0) out[p.first.substr(prefix.size())] = p.second;
    return out;
}

mfw::ComponentBase* DirectChildShell::adoptChild(mfw::ComponentBase* child) {
    addChild(child);
    controls_.emplace_back(new Quorvel_Top_NMS::Builtin__ControlProtocol_93);
    controls_.back()->connectTo(child->findPort("$control"));
    return child;
}

// A child found in the parent's row receives just the `fixed` values; `params` is used on the
// factory path alone. Throws when no factory knows the type or the factory builds nothing, so the
// result of that path is not null.
mfw::ComponentBase* DirectChildShell::createDirectChild(const std::string& type, const std::string& instance,
                                                        const mfw::Params& params,
                                                        const std::vector<std::pair<std::string, std::string>>& fixed) {
    // A child the description lists is built from its row, through the filter kept there, so
    // its listing and its debug view agree with the parent's description.
    if (const static_descriptions::TypeRow* row = static_descriptions::findType(typeName().c_str()))
        for (uint32_t i = 0; i < row->childCount; ++i)
            if (instance == row->children[i].instance && type == row->children[i].type) return createChild(instance, fixed);
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    if (!f) throw std::runtime_error(getHierarchicalName() + ": no factory for component type " + type);
    mfw::Params p = childParameters(params, instance);
    // Written after the inherited parameters, so a fixed value wins over one of the same name.
    for (const auto& e : fixed) p[e.first] = e.second;
    mfw::ComponentBase* child = f->instantiate(getHierarchicalName() + "." + instance, context(), p);
    // Released ahead of the null check, so the throw below does not leave the factory held.
    f->release();
    if (!child) throw std::runtime_error(getHierarchicalName() + ": component type " + type + " built no " + instance);
    return adoptChild(child);
}

// The functions look through controls_ when they are called, not when they are bound, so a child
// adopted later is reached too. They capture `this` and must not be called after the shell is
// gone.
void DirectChildShell::finishDirectControl() {
    finishControl();
    mfw::MFWControlProtocol& c = getControlPort();
    c.configure.bindFunction([this](const mfw::Params& p) {
        for (auto& k : controls_)
            if (!k->configure.isUnbound()) k->configure(p);
    });
    c.interconnect.bindFunction([this]() {
        for (auto& k : controls_)
            if (!k->interconnect.isUnbound()) k->interconnect();
    });
    c.disconnect.bindFunction([this]() {
        for (auto& k : controls_)
            if (!k->disconnect.isUnbound()) k->disconnect();
    });
    c.step.bindFunction([this]() {
        for (auto& k : controls_)
            if (!k->step.isUnbound()) k->step();
    });
    c.loadApplicationFile.bindFunction([this](const std::string& f) {
        for (auto& k : controls_)
            if (!k->loadApplicationFile.isUnbound()) k->loadApplicationFile(f);
    });
}

void DirectChildShell::initCode() {
    forwardInit();
    for (auto& c : controls_)
        if (!c->init.isUnbound()) c->init();
}

void DirectChildShell::resetCode(int level) {
    forwardReset(level);
    for (auto& c : controls_)
        if (!c->reset.isUnbound()) c->reset(level);
}

void DirectChildShell::terminateCode() {
    forwardTerminate();
    for (auto& c : controls_)
        if (!c->terminate.isUnbound()) c->terminate();
}

} // namespace interconnect
