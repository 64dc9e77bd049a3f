// The construction steps every composition of the platform shares: its "System" properties,
// its children from its description rows with the values it fixes, and its wiring through the
// connection rows with the temporary addressable port.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/component_shell.h"

namespace compositions {

using FixedValues = std::vector<std::pair<std::string, std::string>>;

// component_type "System", version "unreleased".
gen::ShellProperties systemProperties(const char* type, const char* description);

// Every child row of `type` in table order, each with the values `fixed` gives for its instance.
// Throws std::logic_error when the type has no description.
void createChildren(gen::ComponentShell& self, const char* type,
                    const std::function<FixedValues(const std::string& instance)>& fixed);

// Obtains the factory of the child `instance` of `type` (and releases it) before any child is
// made: a core library that cannot make its core then fails the construction with nothing built.
void obtainFactoryFirst(const char* type, const char* instance);

// Names `tmp` "tmp_addressmap_control" with `self` as owner and makes the type's connection
// rows; placeholder lines go out as information messages, unless a PlaceholderSummary is
// gathering them.
ConnectionReport wire(gen::ComponentShell& self, const char* type, const OwnPortLookup& own,
                      Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& tmp,
                      MissingPorts missing = MissingPorts::Refused);

// While one exists on this thread (the top builds its tree inside one), every composition
// wired below hands it its placeholder children instead of sending a line for each, so that
// the whole tree's placeholders make one line.
class PlaceholderSummary {
public:
    PlaceholderSummary();
    ~PlaceholderSummary();
    PlaceholderSummary(const PlaceholderSummary&) = delete;
    PlaceholderSummary& operator=(const PlaceholderSummary&) = delete;

    static PlaceholderSummary* active();
    void add(const std::vector<ConnectionReport::Placeholder>& found);
    const std::vector<ConnectionReport::Placeholder>& placeholders() const { return found_; }
    // "N placeholders (models not built yet; connections not made): a (T): n, ...\n", or "".
    std::string line() const;

private:
    PlaceholderSummary* outer_;
    std::vector<ConnectionReport::Placeholder> found_;
};

} // namespace compositions
