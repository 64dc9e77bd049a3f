/*
 * Shared steps for building a composed component from its static description. createChildren makes
 * the children a type's row lists, and wire then runs the type's connections and returns a report
 * of them. While a PlaceholderSummary lives on the thread, wire adds its placeholders there
 * instead of printing connection lines, so one line() can cover several compositions.
 */
#include "composition_steps.h"

#include <algorithm>
#include <stdexcept>

#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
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

// Children are created in row order, so the order of the description's rows is the creation order.
// An unknown type throws before any child is made.
void createChildren(gen::ComponentShell& self, const char* type,
                    const std::function<FixedValues(const std::string& instance)>& fixed) {
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    if (!row) throw std::logic_error(std::string("no description of component type ") + type);
    for (uint32_t i = 0; i < row->childCount; ++i) {
        const std::string instance = row->children[i].instance;
        self.createChild(instance, fixed(instance));
    }
}

// Registration comes before the lookup so that the child's type can be found. The factory is
// released at once, as the call is made for the effect of obtaining it. An unknown type or
// instance does nothing.
void obtainFactoryFirst(const char* type, const char* instance) {
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    for (uint32_t i = 0; row && i < row->childCount; ++i) {
        if (std::string(row->children[i].instance) != instance) continue;
        Quorvel_Top_NMS::registerPlatformFactories();
        if (mfw::ComponentFactory* f = gen::newComponentFactory(row->children[i].type)) f->release();
    }
}

ConnectionReport wire(gen::ComponentShell& self, const char* type, const OwnPortLookup& own,
                      Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& tmp, MissingPorts missing) {
    tmp.setName("tmp_addressmap_control");
    tmp.setParent(&self);
    PlaceholderSummary* summary = PlaceholderSummary::active();
    ConnectionReport report = runConnections(self, type, own, tmp, [&self, summary](const std::string& line) {
        if (!summary) self.message(line, 1);
    }, missing);
    if (summary) summary->add(report.placeholders);
    return report;
}

namespace {
// Per thread, so compositions built on different threads do not mix their placeholders.
thread_local PlaceholderSummary* activeSummary = nullptr;
} // namespace

// Summaries nest like a stack: the newest collects, and its destructor puts the outer one back.
// They must therefore end in reverse order of creation, on the thread that made them.
PlaceholderSummary::PlaceholderSummary() : outer_(activeSummary) { activeSummary = this; }

PlaceholderSummary::~PlaceholderSummary() { activeSummary = outer_; }

PlaceholderSummary* PlaceholderSummary::active() { return activeSummary; }

void PlaceholderSummary::add(const std::vector<ConnectionReport::Placeholder>& found) {
    found_.insert(found_.end(), found.begin(), found.end());
}

// Sorts a copy by path, so the text does not depend on wiring order. Two entries end as "a (T): 3,
// b (U): 1" plus a newline; none gives an empty string without one.
std::string PlaceholderSummary::line() const {
    if (found_.empty()) return "";
    std::vector<ConnectionReport::Placeholder> sorted = found_;
    std::sort(sorted.begin(), sorted.end(),
              [](const ConnectionReport::Placeholder& a, const ConnectionReport::Placeholder& b) { return a.path < b.path; });
    std::string out = std::to_string(sorted.size()) + " placeholders (models not built yet; connections not made):";
    const char* sep = " ";
    for (const ConnectionReport::Placeholder& p : sorted) {
        out += sep + p.path + " (" + p.type + "): " + std::to_string(p.missed);
        sep = ", ";
    }
    return out + "\n";
}

} // namespace compositions
