#include "connection_runner.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "gen/component_factory.h"
#include "mfw/component.h"
#include "mfw/port.h"
#include "pv/bus_ports.h"
#include "static_descriptions.h"

namespace compositions {

namespace {

struct Child {
    mfw::ComponentBase* component = nullptr;
    const char* type = "";
    bool placeholder = false;
};

class Runner {
public:
    Runner(mfw::ComponentWithPorts& self, const char* type, const OwnPortLookup& own, MissingPorts missing)
        : self_(self), type_(type), own_(own), missing_(missing) {
        const static_descriptions::TypeRow* t = static_descriptions::findType(type);
        std::map<std::string, mfw::ComponentBase*> byName;
        for (mfw::ComponentBase* c : self.getChildren()) byName[c->getName()] = c;
        for (uint32_t i = 0; t && i < t->childCount; ++i) {
            Child c;
            auto it = byName.find(t->children[i].instance);
            c.component = it == byName.end() ? nullptr : it->second;
            c.type = t->children[i].type;
            c.placeholder = c.component && gen::isPlaceholder(c.component);
            children_[t->children[i].instance] = c;
            order_.push_back(t->children[i].instance);
        }
        // The rows name the children with the texts the child rows use: where those are one
        // object, the child is found by the pointer.
        for (uint32_t i = 0; t && i < t->childCount; ++i)
            byText_.push_back({t->children[i].instance, &children_.find(t->children[i].instance)->second});
        std::sort(byText_.begin(), byText_.end(),
                  [](const std::pair<const char*, Child*>& a, const std::pair<const char*, Child*>& b) {
                      return std::less<const char*>()(a.first, b.first);
                  });
    }

    // The port, or null for a missing port of a placeholder child (counted); throws otherwise.
    mfw::Port* find(const char* instance, const char* port, std::size_t row, const char* text) {
        if (instance[0] == '\0') {
            if (mfw::Port* p = own_(port)) return p;
            throw std::runtime_error(error(row, text, "the composition has no port '" + std::string(port) + "'"));
        }
        const Child* c = byText(instance);
        if (!c) {
            auto it = children_.find(instance);
            if (it != children_.end()) c = &it->second;
        }
        if (!c || !c->component)
            throw std::runtime_error(error(row, text, "no child '" + std::string(instance) + "'"));
        if (mfw::Port* p = c->component->lookupPort(port)) return p;
        if (c->placeholder) return nullptr;
        if (missing_ == MissingPorts::ChildReports) return &c->component->findPort(port);
        throw std::runtime_error(error(row, text, "child '" + std::string(instance) + "' (" + c->type +
                                                      ") has no port '" + port + "'"));
    }

    void missed(const char* fromInstance, const char* toInstance, ConnectionReport& report) {
        // Charged to the placeholder that lacks the port (the first one, when both do).
        const char* who = fromInstance[0] && child(fromInstance).placeholder ? fromInstance : toInstance;
        ++report.placeholderMisses[who];
    }

    const Child& child(const char* instance) {
        auto it = children_.find(instance);
        return it != children_.end() ? it->second : children_[instance];
    }
    const Child& child(const std::string& instance) { return child(instance.c_str()); }

    std::vector<ConnectionReport::Placeholder> placeholders(const std::map<std::string, std::size_t>& misses) const {
        std::vector<ConnectionReport::Placeholder> out;
        for (const std::string& instance : order_) {
            const Child& c = children_.at(instance);
            if (!c.placeholder) continue;
            auto m = misses.find(instance);
            out.push_back({c.component->getHierarchicalName(), c.type, m == misses.end() ? 0 : m->second});
        }
        return out;
    }

private:
    // The child whose row names it with this very text, or null.
    const Child* byText(const char* instance) const {
        auto it = std::lower_bound(byText_.begin(), byText_.end(), instance,
                                   [](const std::pair<const char*, Child*>& e, const char* p) {
                                       return std::less<const char*>()(e.first, p);
                                   });
        return it != byText_.end() && it->first == instance ? it->second : nullptr;
    }

    std::string error(std::size_t row, const char* text, const std::string& what) const {
        return self_.getHierarchicalName() + " (" + type_ + "): connection row " + std::to_string(row + 1) + " (" +
               text + "): " + what;
    }

    mfw::ComponentWithPorts& self_;
    std::string type_;
    const OwnPortLookup& own_;
    MissingPorts missing_;
    std::map<std::string, Child, std::less<>> children_; // looked up by the rows' C strings
    std::vector<std::string> order_; // child order of the description
    std::vector<std::pair<const char*, Child*>> byText_; // by the rows' pointers, into children_
};

} // namespace

ConnectionReport runConnections(mfw::ComponentWithPorts& self, const char* type, const OwnPortLookup& own,
                                Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& tmp,
                                const std::function<void(const std::string&)>& report, MissingPorts missing) {
    const auto began = std::chrono::steady_clock::now();
    ConnectionReport out;
    std::size_t count = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections(type, count);
    out.rows = count;
    Runner runner(self, type, own, missing);
    for (std::size_t i = 0; i < count; ++i) {
        const static_descriptions::ConnectionRow& r = rows[i];
        mfw::Port* from = runner.find(r.fromInstance, r.fromPort, i, r.text);
        mfw::Port* to = runner.find(r.toInstance, r.toPort, i, r.text);
        if (!from || !to) {
            runner.missed(r.fromInstance, r.toInstance, out);
            continue;
        }
        if (r.isRange) {
            tmp.connectTo(*from);
            mfw::Port* window = tmp.mapRange.invokeA(r.rangeStart, r.rangeEnd, r.remapStart, r.remapEnd);
            if (!window) {
                tmp.disconnectFrom(*from);
                throw std::runtime_error(self.getHierarchicalName() + " (" + type + "): connection row " +
                                         std::to_string(i + 1) + " (" + r.text + "): the decoder made no window");
            }
            // The window joins its target while the control port still holds the decoder.
            window->connectTo(*to);
            tmp.disconnectFrom(*from);
        } else {
            from->connectTo(*to);
        }
        if (from == &mfw::getNullPort() || to == &mfw::getNullPort()) {
            ++out.toNullPort;
            continue;
        }
        ++out.made;
        ++out.madeByGroup[r.group];
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (const auto& m : out.placeholderMisses) {
        const Child& c = runner.child(m.first);
        report(c.component->getHierarchicalName() + " is a placeholder (" + c.type + "): " +
               std::to_string(m.second) + " connections not made\n");
    }
    out.placeholders = runner.placeholders(out.placeholderMisses);
    return out;
}

mfw::ComponentBase* childByInstance(const std::vector<mfw::ComponentBase*>& built, const char* type,
                                    const std::string& instance) {
    const static_descriptions::TypeRow* row = static_descriptions::findType(type);
    for (uint32_t i = 0; row && i < row->childCount && i < built.size(); ++i)
        if (instance == row->children[i].instance) return built[i];
    return nullptr;
}

} // namespace compositions
