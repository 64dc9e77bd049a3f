// The one runner of a composition's connection rows (the "connections" section of its
// description data): every row made in table order, address windows cut through the
// temporary addressable port, children found by instance name.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gen/builtin_protocols.h"

namespace mfw {
class ComponentBase;
class ComponentWithPorts;
class Port;
} // namespace mfw

namespace compositions {

struct ConnectionReport {
    std::size_t rows = 0;                       // rows of the table
    std::size_t made = 0;                       // connections made
    std::size_t toNullPort = 0;                 // rows joined to the null port (MissingPorts::ChildReports)
    std::map<unsigned, std::size_t> madeByGroup; // group -> connections made
    // Children built by a placeholder: instance -> rows left out because a port was missing.
    std::map<std::string, std::size_t> placeholderMisses;
    // Every child built by a placeholder, in child order, with the rows left out for it.
    struct Placeholder {
        std::string path; // hierarchical name
        std::string type;
        std::size_t missed = 0;
    };
    std::vector<Placeholder> placeholders;
    double seconds = 0; // wall time of the run
};

// What a port that a modelled child lacks does to the run.
enum class MissingPorts {
    Refused,      // std::runtime_error naming the composition, the row, the child and the port
    ChildReports, // the child's own findPort reports it; the row is joined to the null port
};

// A port of the composition itself by name (published or internal), or null.
using OwnPortLookup = std::function<mfw::Port*(const std::string& name)>;

// Makes every connection row of `type` between the children of `self` and its own ports.
// `tmp` is the composition's temporary addressable port: for a range row it is bound to the
// decoder's port, asked for the window and unbound again. A port missing on a modelled child is
// handled as `missing` says (one missing on the composition always throws); a placeholder child's missing ports are counted, and each such child gets one
// information line "<path> is a placeholder (<type>): N connections not made" through `report`
// (placeholders without a missing row get none).
ConnectionReport runConnections(mfw::ComponentWithPorts& self, const char* type, const OwnPortLookup& own,
                                Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& tmp,
                                const std::function<void(const std::string&)>& report,
                                MissingPorts missing = MissingPorts::Refused);

// The child a composition of `type` built for a child row's instance name, or null.
mfw::ComponentBase* childByInstance(const std::vector<mfw::ComponentBase*>& built, const char* type,
                                    const std::string& instance);

} // namespace compositions
