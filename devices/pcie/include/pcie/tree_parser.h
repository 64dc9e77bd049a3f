// The PCIe hierarchy file: a JSON document of root bridges, root ports, switches and endpoints,
// read into a tree of nodes the root complex builds from. A read checks the whole file, keeps
// one message line per problem and, on any problem, hands back an empty tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mfw/json.h"
#include "vrtapi/huve_types.h"

namespace pcie {

enum class PCIeTreeNodeKind : int { Endpoint = 0, Bridge = 1, RootBridge = 2 };

// A node's own parameters, sorted by name in one vector: a node holds a handful, and a large
// file reads thousands of nodes, so one allocation per node instead of several per entry. A name
// may be shared from a table the parameters hold (the kind's defaults), not copied.
class PCIeNodeParams {
public:
    struct Entry {
        const std::string* shared = nullptr; // the name, held by the shared table
        std::string own;                     // the name, when not shared
        std::string value;
        std::string_view name() const { return shared ? std::string_view(*shared) : std::string_view(own); }
    };
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    PCIeNodeParams() = default;
    PCIeNodeParams(const std::map<std::string, std::string>& p);

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(size_t n) { entries_.reserve(n); }

    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    const std::string& at(std::string_view name) const; // throws std::out_of_range when absent
    // The value of a name, added empty when new.
    std::string& operator[](std::string_view name);
    // Sets a name's value; a name that sorts after every other is appended without a search.
    void set(std::string_view name, std::string value);
    // The same, naming the entry by a string that `names` (given to holdNames) keeps alive.
    void setShared(const std::string& name, std::string value);
    void holdNames(std::shared_ptr<const void> names) { names_ = std::move(names); }

    std::map<std::string, std::string> toMap() const;
    bool operator==(const PCIeNodeParams& o) const;

private:
    iterator slot(std::string_view name);
    Entry& put(std::string_view name);
    std::vector<Entry> entries_;
    std::shared_ptr<const void> names_;
};

struct PCIeTreeNode {
    PCIeTreeNodeKind kind = PCIeTreeNodeKind::Endpoint;
    std::string name; // dotted path from level 0; empty for a switch's downstream port
    // What the file gives and the reader sets; they win over the defaults.
    PCIeNodeParams params;
    // Every parameter of the node's kind with its default, one table shared by every node of
    // that kind (null when the node has none): a large file copies no defaults per node.
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> defaults;
    std::vector<PCIeTreeNode> children;

    // A parameter's value: from params, else from the defaults; null when neither has it.
    const std::string* find(std::string_view name) const;
    // The whole set the node's component is built from: the defaults, then params over them.
    std::map<std::string, std::string> allParams() const;
};

using parameter_table_t = std::map<std::string, vrtapi::HUVEParameterInfo_t>;
// The parameter table of a kind word ("bridge", "exerciser", ...); empty for an unknown word.
using parameter_table_for_t = std::function<parameter_table_t(const std::string& kind)>;

// The tables the fabric knows today: "bridge" is the PCIe bridge's own; the endpoint kinds
// give the endpoint function's parameters under "endpoint." (the host bridge's with a 4 KiB
// BAR 0), until their wrappers add their devices' own.
parameter_table_t fabricParameterTableFor(const std::string& kind);

// The six window parameters a root bridge must give, bounded by the root complex's own
// windows. A reversed window gives no table and `error` says why.
bool buildRootBridgeParameters(uint64_t cfgStart, uint64_t cfgEnd, uint64_t mem32Start, uint64_t mem32End,
                               uint64_t mem64Start, uint64_t mem64End, parameter_table_t& table,
                               std::string& error);

class PCIeTreeParser {
public:
    static constexpr uint64_t kMaxFileBytes = 16u << 20;
    static constexpr unsigned kMaxDepth = 32;           // levels of devices below level 0
    static constexpr unsigned kMaxLevelMembers = 63;    // members of one object of devices
    static constexpr unsigned kMaxRootBridges = 64;
    static constexpr unsigned kMaxBelowRootBridge = 63; // a host bridge's device ports
    static constexpr unsigned kMaxBelowPort = 62;       // a PCIe bridge's port 62 is its own space

    explicit PCIeTreeParser(parameter_table_t rootBridgeParameters,
                            parameter_table_for_t tableFor = fabricParameterTableFor);

    bool readFile(const std::string& path, std::vector<PCIeTreeNode>& tree);
    // The parameter table of a device kind word ("exerciser", "bridge", ...); empty for any other.
    parameter_table_t parameterTableFor(const std::string& kind) const;
    bool readHierarchy(const mfw::JSONValue& root, std::vector<PCIeTreeNode>& tree);

    uint32_t errorCount() const { return errorCount_; }
    std::string text() const { return out_.str(); }

private:
    using range_list_t = std::vector<std::pair<uint64_t, uint64_t>>;

    void reset();
    std::ostream& message();
    void readLevel(const mfw::JSONValue& object, std::vector<PCIeTreeNode>& children, const std::string& prefix,
                   unsigned depth);
    bool matchDeviceKey(const std::string& kind, const std::string& key, const std::string& nodeName,
                        std::string& deviceName);
    bool readRootBridge(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                        unsigned depth);
    void readRootBridgeParameters(PCIeTreeNode& node, const mfw::JSONValue& object);
    bool readDownstreamLevels(PCIeTreeNode& node, const mfw::JSONValue& value, unsigned depth);
    bool readRootPort(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                      unsigned depth);
    bool readSwitch(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                    unsigned depth);
    bool parseDownstreamKey(const std::string& key, uint32_t& number, const std::string& parentName);
    bool readEndpoint(PCIeTreeNode& node, const std::string& kind, const mfw::JSONValue& value,
                      const std::string& deviceName);
    bool readDeviceParameters(PCIeTreeNode& node, const std::string& kind, const mfw::JSONValue& object);
    // `sharedName`, when given, is `name` as the node's defaults keep it.
    bool convertParameter(PCIeTreeNode& node, const std::string& name, const vrtapi::HUVEParameterInfo_t& info,
                          const mfw::JSONValue& value, const std::string* sharedName = nullptr);
    void checkChildren(const std::string& parentName, const std::vector<PCIeTreeNode>& children,
                       unsigned limit);
    struct NameTable;
    void checkNames(const std::vector<PCIeTreeNode>& nodes, NameTable& seen);

    std::ostringstream out_;
    range_list_t ecamRanges, mem32Ranges, mem64Ranges;
    parameter_table_t rootBridgeParameters_;
    parameter_table_for_t tableFor_;
    struct KindTable {
        parameter_table_t table;
        std::shared_ptr<const std::map<std::string, std::string, std::less<>>> defaults;
        // A name as a file writes it to its entry: the name itself, else "endpoint.<name>",
        // else "<kind>.<name>".
        struct Named {
            const parameter_table_t::value_type* entry;
            const std::string* sharedName; // the same name, as the defaults table keeps it
        };
        std::unordered_map<std::string, Named> byFileName;
    };
    std::map<std::string, KindTable> tables_; // by kind word, asked once per parser
    uint32_t errorCount_ = 0;
};

} // namespace pcie
