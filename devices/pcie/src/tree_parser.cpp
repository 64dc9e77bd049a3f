#include "pcie/tree_parser.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "gen/factory_registry.h"
#include "mfw/json_reader.h"
#include "mfw/text.h"
#include "pcie/bridge.h"
#include "pcie/endpoint.h"

namespace pcie {

namespace {

const char kDownstream[] = "__downstream__";
constexpr size_t kDownstreamLength = sizeof(kDownstream) - 1;

bool isDownstreamKey(const std::string& key) {
    return key.size() >= kDownstreamLength && key[0] == '_' && key.compare(0, kDownstreamLength, kDownstream) == 0;
}

// A downstream port is named by its key's text after "__downstream__", so keys that read as one
// number still name two ports; what could split an instance path becomes "_".
std::string portSuffix(const std::string& key) {
    std::string s = key.substr(kDownstreamLength);
    for (char& c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return s;
}

size_t countNodes(const std::vector<PCIeTreeNode>& nodes) {
    size_t n = nodes.size();
    for (const PCIeTreeNode& c : nodes) n += countNodes(c.children);
    return n;
}

// A letter, then letters, digits and underscores: nothing that could split an instance path.
// A C identifier not starting with '_'; a name holding a NUL is none.
bool isDeviceName(const std::string& name) {
    return name.find('\0') == std::string::npos && mfw::isCIdentifier(name.c_str()) && name[0] != '_';
}

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return buf;
}

// Whole numbers only, including whole floating-point ones (1.0, 1e3).
enum class IntegerForm { NotInteger, Negative, TooLarge, Value };
IntegerForm integerOf(const mfw::JSONValue& v, int64_t& out) {
    switch (v.getKind()) {
    case mfw::JSONValue::UnsignedInteger:
        if (v.rawUnsigned() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return IntegerForm::TooLarge;
        out = static_cast<int64_t>(v.rawUnsigned());
        return IntegerForm::Value;
    case mfw::JSONValue::NegativeInteger:
        return v.rawSigned() < 0 ? IntegerForm::Negative : (out = 0, IntegerForm::Value);
    case mfw::JSONValue::Float: {
        const double d = v.rawDouble();
        if (!std::isfinite(d) || d != std::floor(d)) return IntegerForm::NotInteger;
        if (d < 0) return IntegerForm::Negative;
        if (d >= 9223372036854775808.0) return IntegerForm::TooLarge;
        out = static_cast<int64_t>(d);
        return IntegerForm::Value;
    }
    default:
        return IntegerForm::NotInteger;
    }
}

std::string defaultText(const vrtapi::HUVEParameterInfo_t& info) {
    if (info.dataType == vrtapi::HUVE_PARAM_STRING) return info.defaultString;
    return std::to_string(info.defaultValue);
}

const std::string* param(const PCIeTreeNode& n, std::string_view a, std::string_view b) {
    const std::string* v = n.find(a);
    return v ? v : n.find(b);
}

} // namespace

PCIeNodeParams::PCIeNodeParams(const std::map<std::string, std::string>& p) {
    entries_.reserve(p.size());
    for (const auto& e : p) entries_.push_back(Entry{nullptr, e.first, e.second});
}

PCIeNodeParams::iterator PCIeNodeParams::slot(std::string_view name) {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return e.name() < n; });
}

PCIeNodeParams::iterator PCIeNodeParams::find(std::string_view name) {
    auto it = slot(name);
    return it != entries_.end() && it->name() == name ? it : entries_.end();
}

PCIeNodeParams::const_iterator PCIeNodeParams::find(std::string_view name) const {
    return const_cast<PCIeNodeParams*>(this)->find(name);
}

const std::string& PCIeNodeParams::at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("no parameter '" + std::string(name) + "'");
    return it->value;
}

// The entry of a name, added without a name when new (the caller names it).
PCIeNodeParams::Entry& PCIeNodeParams::put(std::string_view name) {
    if (entries_.empty() || entries_.back().name() < name) return entries_.emplace_back();
    auto it = slot(name);
    if (it != entries_.end() && it->name() == name) return *it;
    return *entries_.emplace(it);
}

std::string& PCIeNodeParams::operator[](std::string_view name) {
    Entry& e = put(name);
    if (e.name().empty() && !name.empty()) e.own = name;
    return e.value;
}

void PCIeNodeParams::set(std::string_view name, std::string value) { (*this)[name] = std::move(value); }

void PCIeNodeParams::setShared(const std::string& name, std::string value) {
    Entry& e = put(name);
    if (e.name().empty() && !name.empty()) {
        e.shared = &name;
        e.own.clear();
    }
    e.value = std::move(value);
}

std::map<std::string, std::string> PCIeNodeParams::toMap() const {
    std::map<std::string, std::string> m;
    for (const Entry& e : entries_) m.emplace_hint(m.end(), std::string(e.name()), e.value);
    return m;
}

bool PCIeNodeParams::operator==(const PCIeNodeParams& o) const {
    return std::equal(entries_.begin(), entries_.end(), o.entries_.begin(), o.entries_.end(),
                      [](const Entry& a, const Entry& b) { return a.name() == b.name() && a.value == b.value; });
}

const std::string* PCIeTreeNode::find(std::string_view key) const {
    auto it = params.find(key);
    if (it != params.end()) return &it->value;
    if (!defaults) return nullptr;
    auto d = defaults->find(key);
    return d == defaults->end() ? nullptr : &d->second;
}

std::map<std::string, std::string> PCIeTreeNode::allParams() const {
    if (!defaults) return params.toMap();
    std::map<std::string, std::string> all(defaults->begin(), defaults->end());
    for (const auto& p : params) all[std::string(p.name())] = p.value;
    return all;
}

parameter_table_t fabricParameterTableFor(const std::string& kind) {
    if (kind == "bridge") return bridge_parameter_map();
    // A kind's table is its wrapper type's, as that type lists it ("endpoint.*" and the
    // device's own); without the wrapper, the endpoint function's alone.
    auto endpointTable = [](const std::map<std::string, int64_t>& overrides) {
        parameter_table_t t;
        for (const auto& e : buildParameterDescriptionMap(makePCIeEndpointFactory, overrides, {}))
            t.emplace("endpoint." + e.first, e.second);
        return t;
    };
    static const struct {
        const char* kind;
        factory_creator_t wrapper;
    } kinds[] = {{"hostbridge", [] { return gen::newComponentFactory("PCIeHostBridgeFunction"); }},
                 {"exerciser", [] { return gen::newComponentFactory("ExerciserEndpoint"); }},
                 {"ahci", [] { return gen::newComponentFactory("AHCISATAEndpoint"); }},
                 {"smmuv3testengine", [] { return gen::newComponentFactory("SMMUv3TestEnginePCI"); }}};
    for (const auto& k : kinds) {
        if (kind != k.kind) continue;
        parameter_table_t t = buildParameterDescriptionMap(k.wrapper, {}, {});
        if (!t.empty()) return t;
        // The host bridge function's BAR 0 is 4 KiB unless the file says otherwise.
        return endpointTable(kind == "hostbridge" ? std::map<std::string, int64_t>{{"bar0_log2_size", 12}}
                                                  : std::map<std::string, int64_t>{});
    }
    return {};
}

bool buildRootBridgeParameters(uint64_t cfgStart, uint64_t cfgEnd, uint64_t mem32Start, uint64_t mem32End,
                               uint64_t mem64Start, uint64_t mem64End, parameter_table_t& table,
                               std::string& error) {
    table.clear();
    // A reversed window maps nothing: the tree below it could never be reached.
    if (cfgStart > cfgEnd) {
        error = "configuration window " + hex(cfgStart) + ":" + hex(cfgEnd) + " is reversed";
        return false;
    }
    if (mem32Start > mem32End) {
        error = "32-bit memory window " + hex(mem32Start) + ":" + hex(mem32End) + " is reversed";
        return false;
    }
    if (mem64Start > mem64End) {
        error = "64-bit memory window " + hex(mem64Start) + ":" + hex(mem64End) + " is reversed";
        return false;
    }
    auto add = [&](const char* name, const char* description, uint64_t min, uint64_t max, uint64_t def) {
        table.emplace(name, vrtapi::HUVEParameterInfo_t(0, name, description, static_cast<int64_t>(min),
                                                        static_cast<int64_t>(max), static_cast<int64_t>(def), ""));
    };
    // The last start that leaves a whole 1 MiB window below cfgEnd. A region shorter than that
    // gives bounds no root bridge meets (compared as signed numbers, a wrapped bound is negative).
    add("ecam_start", "ECAM base address", cfgStart, cfgEnd - 0xFFFFF, cfgStart);
    add("ecam_end_incl", "ECAM end address", cfgStart + 0xFFFFF, cfgEnd, cfgEnd);
    add("mem32_start", "32-bit memory window base address", mem32Start, mem32End, mem32Start);
    add("mem32_end_incl", "32-bit memory window end address", mem32Start, mem32End, mem32End);
    add("mem64_start", "64-bit memory window base address", mem64Start, mem64End, mem64Start);
    add("mem64_end_incl", "64-bit memory window end address", mem64Start, mem64End, mem64End);
    return true;
}

PCIeTreeParser::PCIeTreeParser(parameter_table_t rootBridgeParameters, parameter_table_for_t tableFor)
    : rootBridgeParameters_(std::move(rootBridgeParameters)), tableFor_(std::move(tableFor)) {}

void PCIeTreeParser::reset() {
    errorCount_ = 0;
    out_.str("");
    out_.clear();
    ecamRanges.clear();
    mem32Ranges.clear();
    mem64Ranges.clear();
    // The kind tables stay: they are the same for every read of this parser.
}

std::ostream& PCIeTreeParser::message() {
    ++errorCount_;
    return out_;
}

bool PCIeTreeParser::readFile(const std::string& path, std::vector<PCIeTreeNode>& tree) {
    reset();
    tree.clear();
    // Unbuffered: the pieces below are read straight into place.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(path, std::ios::binary);
    if (!in.is_open()) {
        message() << path << ": open failed\n";
        return false;
    }
    // Read in pieces up to one byte past the limit, so a huge file never lands in memory.
    std::string content;
    // One allocation for a file of known size (a pipe or a growing file just grows it).
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) content.reserve(static_cast<size_t>(std::min<std::streamoff>(size, kMaxFileBytes + 1)));
    in.clear();
    char piece[65536];
    while (content.size() <= kMaxFileBytes) {
        in.read(piece, sizeof piece);
        if (in.gcount() <= 0) break;
        content.append(piece, static_cast<size_t>(in.gcount()));
    }
    // What could be read is the content: a folder, which opens but gives no bytes, is empty.
    if (content.size() > kMaxFileBytes) {
        message() << path << ": file larger than 16 MiB\n";
        return false;
    }
    if (content.empty()) {
        message() << path << ": empty file\n";
        return false;
    }
    const size_t nul = content.find('\0');
    mfw::JSONStringReader reader(content.data(), nul == std::string::npos ? content.size() : nul);
    mfw::JSONValue root;
    if (!reader.readDocument(root, false)) {
        message() << path << ": JSON reader failed (" << reader.getErrors() << ")\n";
        return false;
    }
    return readHierarchy(root, tree);
}

// The names seen so far, in one open-addressed table sized for the whole tree: a large file
// names thousands of nodes, and a node-based set would allocate once per name.
struct PCIeTreeParser::NameTable {
    std::vector<std::string_view> slots; // an empty view is a free slot: every name kept has text
    size_t mask;
    explicit NameTable(size_t names) {
        size_t size = 16;
        while (size < names * 2) size *= 2;
        slots.resize(size);
        mask = size - 1;
    }
    // False when the name is already there.
    bool insert(std::string_view name) {
        for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask) {
            if (slots[i].empty()) {
                slots[i] = name;
                return true;
            }
            if (slots[i] == name) return false;
        }
    }
};

bool PCIeTreeParser::readHierarchy(const mfw::JSONValue& root, std::vector<PCIeTreeNode>& tree) {
    reset();
    if (!root.isObject()) {
        message() << "Invalid object at level 0 of hierarchy\n";
        tree.clear();
        return false;
    }
    readLevel(root, tree, "", 0);
    // The names live in the tree until the check ends.
    NameTable seen(countNodes(tree));
    checkNames(tree, seen);
    if (errorCount_ == 0) return true;
    tree.clear();
    return false;
}

void PCIeTreeParser::readLevel(const mfw::JSONValue& object, std::vector<PCIeTreeNode>& children,
                               const std::string& prefix, unsigned depth) {
    if (depth > kMaxDepth) {
        message() << prefix << ": more than " << kMaxDepth << " levels of devices\n";
        return;
    }
    static const std::string kinds[] = {"rootport", "switch", "rootbridge", "ahci", "exerciser", "hostbridge",
                                        "smmuv3testengine"};
    unsigned members = 0, rootBridges = 0;
    // One slot per member up to the most a level may hold: the nodes never move while read.
    children.reserve(children.size() + std::min<uint64_t>(object.objectSize(), kMaxLevelMembers + 1));
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it) {
        ++members;
        PCIeTreeNode node;
        node.name = prefix.empty() ? std::string() : prefix + ".";
        std::string deviceName;
        bool matched = false;
        const size_t slash = it->first.find('/');
        for (const std::string& k : kinds) {
            if (k.size() != slash || !matchDeviceKey(k, it->first, node.name, deviceName)) continue;
            matched = true;
            node.name += deviceName;
            bool keep;
            if (k == "rootport") {
                keep = readRootPort(node, it->second, deviceName, depth);
            } else if (k == "switch") {
                keep = readSwitch(node, it->second, deviceName, depth);
            } else if (k == "rootbridge") {
                ++rootBridges;
                keep = readRootBridge(node, it->second, deviceName, depth);
            } else {
                keep = readEndpoint(node, k, it->second, deviceName);
            }
            if (keep) children.push_back(std::move(node));
            break;
        }
        if (!matched) message() << node.name << ": unknown device kind in '" << it->first << "'\n";
    }
    if (depth == 0 && members == 0) {
        message() << "No devices in hierarchy\n";
        return;
    }
    if (depth == 0 && rootBridges > 0) {
        if (rootBridges > kMaxRootBridges)
            message() << ": maximum rootbridge count limit(" << kMaxRootBridges << ") exceeded\n";
        if (rootBridges < members)
            message() << "non-rootbridge devices cannot be at level 0 of hierarchy"
                      << " when rootbridge is also present at level 0\n";
        return;
    }
    if (depth > 0 && rootBridges > 0) {
        message() << prefix << ": rootbridge not allowed at hierarchical level > 0\n";
        return;
    }
    if (members > kMaxLevelMembers) {
        if (depth > 0) out_ << prefix << ": ";
        message() << "More than " << kMaxLevelMembers << " devices not allowed at same hierarchical level\n";
    }
}

bool PCIeTreeParser::matchDeviceKey(const std::string& kind, const std::string& key, const std::string& nodeName,
                                    std::string& deviceName) {
    if (key.size() <= kind.size() || key.compare(0, kind.size(), kind) != 0 || key[kind.size()] != '/')
        return false;
    deviceName = key.substr(kind.size() + 1);
    if (isDeviceName(deviceName)) return true;
    ++errorCount_;
    deviceName = kind + "noname" + std::to_string(errorCount_);
    out_ << nodeName << key << ": Bad device name. "
         << "C identifier not starting with '_', expected. Setting name to " << deviceName << "\n";
    return true;
}

bool PCIeTreeParser::readRootBridge(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                                    unsigned depth) {
    if (!value.isObject()) {
        message() << node.name << ": invalid object\n";
        return false;
    }
    readRootBridgeParameters(node, value);
    if (!readDownstreamLevels(node, value, depth)) return false;
    checkChildren(node.name, node.children, kMaxBelowRootBridge);
    node.kind = PCIeTreeNodeKind::RootBridge;
    node.params["name"] = deviceName;
    return true;
}

void PCIeTreeParser::readRootBridgeParameters(PCIeTreeNode& node, const mfw::JSONValue& object) {
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it)
        if (!rootBridgeParameters_.count(it->first) && !isDownstreamKey(it->first))
            message() << node.name << ": unknown parameter '" << it->first << "'\n";
    for (const auto& p : rootBridgeParameters_) {
        if (object.hasMember(p.first)) {
            if (!convertParameter(node, p.first, p.second, object.getMember(p.first))) ++errorCount_;
        } else {
            message() << node.name << ": parameter '" << p.first << "' not found\n";
        }
    }
    struct Window {
        const char* start;
        const char* end;
        const char* label;
        range_list_t* list;
    } windows[] = {{"ecam_start", "ecam_end_incl", ": ECAM range ", &ecamRanges},
                   {"mem32_start", "mem32_end_incl", ": MEM32 range ", &mem32Ranges},
                   {"mem64_start", "mem64_end_incl", ": MEM64 range ", &mem64Ranges}};
    for (const Window& w : windows) {
        auto s = node.params.find(w.start), e = node.params.find(w.end);
        if (s == node.params.end() || e == node.params.end()) continue;
        const uint64_t start = std::strtoull(s->value.c_str(), nullptr, 10);
        const uint64_t end = std::strtoull(e->value.c_str(), nullptr, 10);
        if (w.list == &ecamRanges) {
            const uint64_t size = end - start + 1;
            if (size < 0x100000) message() << node.name << ": ECAM range size < 1MB\n";
        }
        bool bad = start > end;
        for (const auto& r : *w.list)
            if (start <= r.second && end >= r.first) bad = true;
        if (bad)
            message() << node.name << w.label << hex(start) << ":" << hex(end) << " is invalid\n";
        else
            w.list->emplace_back(start, end);
    }
}

bool PCIeTreeParser::readDownstreamLevels(PCIeTreeNode& node, const mfw::JSONValue& value, unsigned depth) {
    for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
        if (!isDownstreamKey(it->first)) continue;
        if (!it->second.isObject()) {
            message() << node.name << ": invalid __downstream__ object\n";
            return false;
        }
        readLevel(it->second, node.children, node.name, depth + 1);
    }
    return true;
}

bool PCIeTreeParser::readRootPort(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                                  unsigned depth) {
    if (!value.isObject()) {
        message() << node.name << ": invalid object\n";
        return false;
    }
    readDeviceParameters(node, "bridge", value);
    if (!readDownstreamLevels(node, value, depth)) return false;
    checkChildren(node.name, node.children, kMaxBelowPort);
    node.kind = PCIeTreeNodeKind::Bridge;
    node.params["name"] = deviceName;
    node.params["port_type"] = "4";
    return true;
}

bool PCIeTreeParser::readSwitch(PCIeTreeNode& node, const mfw::JSONValue& value, const std::string& deviceName,
                                unsigned depth) {
    if (!value.isObject()) {
        message() << node.name << ": invalid object\n";
        return false;
    }
    readDeviceParameters(node, "bridge", value);
    std::string acs = "0";
    if (const std::string* a = param(node, "acs_supported", "bridge.acs_supported"))
        acs = (*a == "0" || a->empty()) ? "0" : "1";
    for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
        uint32_t number = 0;
        if (!parseDownstreamKey(it->first, number, node.name)) continue;
        if (!it->second.isObject()) {
            message() << node.name << ": invalid __downstream__ object\n";
            return false;
        }
        PCIeTreeNode port;
        port.kind = PCIeTreeNodeKind::Bridge;
        port.params["name"] = deviceName + "_downstream" + portSuffix(it->first);
        port.params["port_type"] = "6";
        port.params["device_number"] = std::to_string(number);
        port.params["acs_supported"] = acs;
        readLevel(it->second, port.children, node.name, depth + 1);
        checkChildren(node.name + "." + it->first, port.children, kMaxBelowPort);
        node.children.push_back(std::move(port));
    }
    // The upstream port is a bridge too; repeated port numbers can give it more than it has ports.
    checkChildren(node.name, node.children, kMaxBelowPort);
    node.kind = PCIeTreeNodeKind::Bridge;
    node.params["name"] = deviceName + "_upstream";
    node.params["port_type"] = "5";
    return true;
}

bool PCIeTreeParser::parseDownstreamKey(const std::string& key, uint32_t& number, const std::string& parentName) {
    if (!isDownstreamKey(key)) return false;
    const char* rest = key.c_str() + kDownstreamLength;
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(rest, &stop, 10);
    if (stop == rest || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        message() << parentName << "." << key << ": bad format. Expected '__downstream__<device_number>'\n";
        return false;
    }
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
    if (u > 31) {
        message() << parentName << "." << key << ": device number '" << u << "' out of range [0,31]\n";
        return false;
    }
    number = u;
    return true;
}

bool PCIeTreeParser::readEndpoint(PCIeTreeNode& node, const std::string& kind, const mfw::JSONValue& value,
                                  const std::string& deviceName) {
    if (!value.isObject()) {
        message() << node.name << ": invalid object\n";
        return false;
    }
    // "device_kind" sorts before the table's names and "name" after them.
    // The kind, the file's entries and the name, in one allocation.
    node.params.reserve(value.objectSize() + 2);
    node.params.set("device_kind", kind);
    if (!readDeviceParameters(node, kind, value)) return false;
    node.kind = PCIeTreeNodeKind::Endpoint;
    node.params.set("name", deviceName);
    return true;
}

parameter_table_t PCIeTreeParser::parameterTableFor(const std::string& kind) const {
    return tableFor_ ? tableFor_(kind) : parameter_table_t();
}

bool PCIeTreeParser::readDeviceParameters(PCIeTreeNode& node, const std::string& kind, const mfw::JSONValue& object) {
    auto cached = tables_.find(kind);
    if (cached == tables_.end()) {
        KindTable k;
        k.table = parameterTableFor(kind);
        auto defaults = std::make_shared<std::map<std::string, std::string, std::less<>>>();
        for (const auto& p : k.table) defaults->emplace_hint(defaults->end(), p.first, defaultText(p.second));
        k.defaults = std::move(defaults);
        cached = tables_.emplace(kind, std::move(k)).first;
        // Filled after the move, so the entries it points at are the kept table's.
        KindTable& kept = cached->second;
        const std::string endpointPrefix = "endpoint.", kindPrefix = kind + ".";
        auto named = [&kept](const parameter_table_t::value_type& p) {
            return KindTable::Named{&p, &kept.defaults->find(p.first)->first};
        };
        for (const auto& p : kept.table) kept.byFileName.emplace(p.first, named(p));
        for (const std::string& prefix : {endpointPrefix, kindPrefix})
            for (const auto& p : kept.table)
                if (p.first.compare(0, prefix.size(), prefix) == 0)
                    kept.byFileName.emplace(p.first.substr(prefix.size()), named(p));
    }
    const parameter_table_t& table = cached->second.table;
    if (table.empty()) {
        message() << node.name << ": unknown device kind '" << kind << "'\n";
        return false;
    }
    node.defaults = cached->second.defaults;
    node.params.holdNames(node.defaults); // the names below point into it
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it) {
        if (isDownstreamKey(it->first)) continue;
        auto p = cached->second.byFileName.find(it->first);
        if (p == cached->second.byFileName.end()) {
            message() << node.name << ": unknown parameter '" << it->first << "'\n";
            continue;
        }
        const KindTable::Named& n = p->second;
        if (!convertParameter(node, n.entry->first, n.entry->second, it->second, n.sharedName)) ++errorCount_;
    }
    return true;
}

bool PCIeTreeParser::convertParameter(PCIeTreeNode& node, const std::string& name,
                                      const vrtapi::HUVEParameterInfo_t& info, const mfw::JSONValue& value,
                                      const std::string* sharedName) {
    std::string text, problem;
    int64_t n = 0;
    switch (info.dataType) {
    case vrtapi::HUVE_PARAM_STRING:
        if (value.isString())
            text = value.getString();
        else
            problem = "invalid data type, STRING expected";
        break;
    case vrtapi::HUVE_PARAM_BOOL:
        if (value.isBool()) {
            text = value.getBool() ? "1" : "0";
        } else {
            const IntegerForm f = integerOf(value, n);
            if (f == IntegerForm::NotInteger)
                problem = "invalid data type error, BOOL(true/false or 1/0) expected";
            else if (f != IntegerForm::Value || n > 1)
                problem = "invalid BOOL value";
            else
                text = n ? "1" : "0";
        }
        break;
    case vrtapi::HUVE_PARAM_INT: {
        const IntegerForm f = integerOf(value, n);
        if (f == IntegerForm::NotInteger)
            problem = "invalid data type error, INT expected";
        else if (f != IntegerForm::Value || n < info.minValue || n > info.maxValue)
            problem = "out of range error, [" + std::to_string(info.minValue) + ", " + std::to_string(info.maxValue) +
                      "] expected";
        else
            text = std::to_string(n);
        break;
    }
    default:
        return true;
    }
    if (!problem.empty()) {
        out_ << node.name << "." << name << ": " << problem << "\n";
        return false;
    }
    // A file's keys come sorted, and so do their table names: most land at the end.
    if (sharedName)
        node.params.setShared(*sharedName, std::move(text));
    else
        node.params.set(name, std::move(text));
    return true;
}

void PCIeTreeParser::checkChildren(const std::string& parentName, const std::vector<PCIeTreeNode>& children,
                                   unsigned limit) {
    if (children.size() > limit)
        message() << parentName << ": more than " << limit << " devices below one port\n";
}

// Every port and device becomes a child of the root complex under its "name": one name, one child.
void PCIeTreeParser::checkNames(const std::vector<PCIeTreeNode>& nodes, NameTable& seen) {
    for (const PCIeTreeNode& n : nodes) {
        const std::string* name = n.kind == PCIeTreeNodeKind::RootBridge ? nullptr : n.find("name");
        if (name && !name->empty() && !seen.insert(*name))
            message() << (n.name.empty() ? *name : n.name) << ": device name used twice\n";
        checkNames(n.children, seen);
    }
}

} // namespace pcie
