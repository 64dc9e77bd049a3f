// The mesh file's two readers. Messages keep the product's texts and end with the file, the
// line and the column they concern, 1-based.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string_view>

#include "hln310/config.h"
#include "hln310/config_readers.h"
#include "mfw/json.h"

namespace HLN310Interconnect {

namespace {

constexpr std::size_t kMaxRecords = 256 * 2 * 4; // every port of every crosspoint full

} // namespace

void ConfigParserBase::location(std::ostream& err, const std::string& path, uint32_t line, uint32_t column) {
    err << "at " << path << " line " << line << " column " << column << std::endl;
}

namespace {

void locate(std::ostream& err, const std::string& path, TextPosition at) {
    ConfigParserBase::location(err, path, at.line, at.column);
}

// Ends a message that has no end of line of its own before its location.
void endLine(std::ostream& err, const std::ostringstream& text) {
    const std::string s = text.str();
    err << s;
    if (s.empty() || s.back() != '\n')
        err << std::endl;
}

// A dotted-name side: blanks around digits only; no sign.
bool dottedSide(std::string_view s, uint32_t& out) {
    std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
    std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
    if (b == std::string::npos)
        return false;
    uint64_t v = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + uint64_t(s[i] - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    out = uint32_t(v);
    return true;
}

// Refuses when another record would pass the cap.
bool roomForRecord(const std::vector<PlacementRecord>& records, const config_interface& config,
                   const std::string& path, std::ostream& err) {
    if (records.size() < kMaxRecords)
        return true;
    err << config.productName() << " configuration error: In " << path << ": more than " << kMaxRecords
        << " devices placed" << std::endl;
    return false;
}

} // namespace

uint32_t ConfigParserBase::deviceType(std::string_view name, bool& externalSam, const config_interface& config) {
    static const struct {
        const char* name;
        uint32_t type;
        bool externalSam;
    } kNames[] = {{"RNF", RNF_NODE, false},      {"RNFA", RNF_NODE, true},     {"RNFB", RNF_NODE, true},
                  {"RNFAESAM", RNF_NODE, true},  {"RNFBESAM", RNF_NODE, true}, {"RNFEESAM", RNF_NODE, true},
                  {"RNFDESAM", RNF_NODE, true},  {"RNI", RNI_NODE, false},     {"RND", RND_NODE, false},
                  {"HNF", HNF_NODE, false},      {"HNI", HNI_NODE, false},     {"HNT", HNT_NODE, false},
                  {"HND", HND_NODE, false},      {"SNF", SNF_NODE, true},      {"SBSX", SBSX_NODE, false},
                  {"MTSX", SBSX_NODE, false},    {"CXRH", CXRH_NODE, false},   {"NULL", NULL_NODE, false}};
    externalSam = false;
    if (name.size() < 3 || name.size() > 8)
        return INVALID_NODE;
    for (const auto& n : kNames)
        if (n.name[0] == name[0] && name == n.name) {
            externalSam = n.externalSam && !config.forceRnsamInternal();
            return n.type;
        }
    return INVALID_NODE;
}

void ConfigParserBase::setCounts(config_interface& config, const std::array<uint32_t, kNodeTypeCount>& c) {
    config.setRnfCount(c[RNF_NODE]);
    config.setRniCount(c[RNI_NODE]);
    config.setRndCount(c[RND_NODE]);
    config.setHnfCount(c[HNF_NODE]);
    config.setHntCount(c[HNT_NODE]);
    config.setHniClassCount(c[HNI_NODE] + c[HNT_NODE] + c[HND_NODE]);
    config.setSnfCount(c[SNF_NODE]);
    config.setSbsxCount(c[SBSX_NODE]);
}

void ConfigParserBase::sortAndNumber(std::array<uint32_t, kNodeTypeCount>& counts) {
    std::stable_sort(records.begin(), records.end(), [](const PlacementRecord& a, const PlacementRecord& b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        if (a.port != b.port)
            return a.port < b.port;
        return a.nodeId < b.nodeId;
    });
    for (PlacementRecord& r : records)
        if (r.type < kNodeTypeCount)
            r.logicalId = counts[r.type]++;
}

bool ConfigParserBase::parse(config_interface& config, const std::string& path, std::ostream& err) {
    struct stat st {};
    std::ifstream in;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        unopenable(config, path, err);
        return false;
    }
    if (st.st_size > off_t(kMaxFileBytes)) {
        err << config.productName() << " configuration error: " << path << " is larger than "
            << (kMaxFileBytes >> 20) << " MiB" << std::endl;
        locate(err, path, TextPosition());
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseText(config, path, text, err);
}

// ---- JSON form ----

void ConfigParser::unopenable(config_interface&, const std::string& path, std::ostream& err) {
    err << "\nCan not open file " << path << "\n";
}

bool ConfigParser::parseText(config_interface& config, const std::string& path, const std::string& text,
                             std::ostream& err) {
    MeshJSONReader reader(text);
    mfw::JSONValue doc;
    if (!reader.readDocument(doc)) {
        err << "\n Invalid json format in " << path << "\n" << reader.errorText();
        locate(err, path, reader.position());
        return false;
    }
    typeCounts.fill(0);
    // The member a message concerns; its position is looked up only for the message.
    const std::string* member = nullptr;
    auto where = [&] {
        TextPosition at;
        if (member)
            reader.memberPosition(*member, 0, at);
        return at;
    };
    static const std::string kPlacement = "mesh_placement";
    records.reserve(64);
    try {
        config.setMeshRows(uint32_t(doc["mesh_row_size"].getInt32()));
        config.setMeshColumns(uint32_t(doc["mesh_column_size"].getInt32()));
        member = &kPlacement;
        mfw::JSONValue& placement = doc["mesh_placement"];
        if (!placement.isObject())
            throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, placement.kind);
        for (auto it = placement.objectBegin(); it != placement.objectEnd(); ++it) {
            const std::string& name = it->first;
            member = &name;
            const std::string& list = it->second.getString();
            const std::size_t dot = name.find('.');
            uint32_t x = 0, y = 0;
            const std::string_view nv(name);
            if (dot == std::string::npos || !dottedSide(nv.substr(0, dot), x) || !dottedSide(nv.substr(dot + 1), y)) {
                err << "Invalid dotted value in " << name << std::endl;
                locate(err, path, where());
                return false;
            }
            if (list.empty())
                continue;
            const std::string_view lv(list);
            std::size_t start = 0;
            for (uint32_t port = 0; port < 2; ++port) {
                const std::size_t colon = lv.find(':', start);
                const std::string_view segment = lv.substr(start, colon == std::string_view::npos ? lv.npos : colon - start);
                bool valid = !segment.empty() && segment.back() != ',';
                PlacementRecord found[4];
                int placed = 0;
                std::size_t from = 0;
                for (int n = 0; valid && from <= segment.size(); ++n) {
                    const std::size_t comma = segment.find(',', from);
                    const std::string_view device =
                        segment.substr(from, comma == std::string_view::npos ? segment.npos : comma - from);
                    from = comma == std::string_view::npos ? segment.size() + 1 : comma + 1;
                    bool externalSam = false;
                    const uint32_t type = device.empty() ? INVALID_NODE : deviceType(device, externalSam, config);
                    if (n >= 4 || type == INVALID_NODE) {
                        valid = false;
                        break;
                    }
                    if (type == NULL_NODE)
                        continue;
                    PlacementRecord& r = found[placed++];
                    r.type = type;
                    r.x = x;
                    r.y = y;
                    r.port = port;
                    r.externalSam = externalSam;
                }
                if (!valid) {
                    err << "Invalid component list specified for node " << x << "." << y << " in " << segment
                        << std::endl;
                    locate(err, path, where());
                    return false;
                }
                const TextPosition at = placed ? where() : TextPosition();
                for (int k = 0; k < placed; ++k) {
                    if (!roomForRecord(records, config, path, err)) {
                        locate(err, path, at);
                        return false;
                    }
                    found[k].line = at.line;
                    found[k].column = at.column;
                    records.push_back(found[k]);
                }
                if (colon == std::string_view::npos)
                    break;
                start = colon + 1;
            }
        }
    } catch (const mfw::JSONValue::SerializationException&) {
        err << "Missing information in mesh_config_file " << path << std::endl;
        locate(err, path, where());
        return false;
    }
    sortAndNumber(typeCounts);
    setCounts(config, typeCounts);
    return true;
}

// ---- YAML-like form ----

void NonStandardJSONConfigParser::unopenable(config_interface& config, const std::string& path, std::ostream& err) {
    err << std::endl << config.productName() << " configuration error: Can not open file " << path << std::endl;
}

bool NonStandardJSONConfigParser::parseText(config_interface& config, const std::string& path,
                                            const std::string& text, std::ostream& err) {
    const std::string p = config.productName();
    NonStandardJSONReader reader(text);
    mfw::JSONValue doc;
    if (!reader.readDocument(doc)) {
        const TextPosition at = reader.position();
        err << std::endl << p << " configuration error: Invalid YML format in " << path << ": Parsing error at line "
            << at.line << std::endl
            << reader.errorText()
            << "(the file is read in flow form: objects in braces, arrays in brackets, strings in quotes)\n";
        locate(err, path, at);
        return false;
    }
    std::array<uint32_t, kNodeTypeCount> counts{};
    uint32_t highestPort = 0;
    // The member a message concerns, as the n-th of its name; looked up only for messages.
    const char* member = nullptr;
    std::size_t occurrence = 0;
    auto where = [&] {
        TextPosition at;
        if (member)
            reader.memberPosition(member, occurrence, at);
        return at;
    };
    std::size_t names = 0, ids = 0; // members met so far
    records.reserve(64);
    try {
        mfw::JSONValue& size = doc["spec"]["size"];
        const int32_t xs = size["x"].getInt32();
        config.setMeshColumns(uint32_t(xs));
        const int32_t ys = size["y"].getInt32();
        config.setMeshRows(uint32_t(ys));
        mfw::JSONValue& nodes = doc["nodes"];
        const uint64_t count = nodes.arraySize();
        for (uint64_t i = 0; i < count; ++i) {
            mfw::JSONValue& node = nodes.at(i);
            member = "position";
            occurrence = i;
            mfw::JSONValue& device = node["port"]["device"];
            const int32_t x = node["position"]["x"].getInt32();
            const int32_t y = node["position"]["y"].getInt32();
            if (uint32_t(x) >= uint32_t(xs) || uint32_t(y) >= uint32_t(ys)) {
                err << p << " configuration error: In " << path << ": Position of MXP exceeds mesh size. x = "
                    << uint32_t(x) << ", y = " << uint32_t(y) << std::endl;
                locate(err, path, where());
                return false;
            }
            if (!device.isObject())
                throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, device.kind);
            for (uint32_t k = 0; k < config.devicePortsPerCrosspoint(); ++k) {
                const std::string portName = "p" + std::to_string(k);
                if (!device.hasMember(portName) || device[portName].isNull())
                    continue;
                bool cal = false;
                if (device.hasMember("cal")) {
                    mfw::JSONValue& c = device["cal"];
                    if (!c.isObject())
                        throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, c.kind);
                    cal = c.hasMember(portName) && !c[portName].isNull();
                }
                if (cal)
                    config.markPortCal(uint32_t(x), uint32_t(y), k);
                mfw::JSONValue& list = device[portName];
                const uint64_t n = list.arraySize();
                uint64_t previous = 0;
                for (uint64_t j = 0; j < n; ++j) {
                    mfw::JSONValue& d = list.at(j);
                    const std::string& name = d["name"].getString();
                    member = "name";
                    occurrence = names++;
                    bool externalSam = false;
                    const uint32_t type = deviceType(name, externalSam, config);
                    auto head = [&] { return p + " configuration error: In " + path + ": "; };
                    if (type == INVALID_NODE) {
                        std::ostringstream m;
                        m << head() << "Invalid node name " << name << " specified at position x = " << uint32_t(x)
                          << " y = " << uint32_t(y);
                        endLine(err, m);
                        locate(err, path, where());
                        return false;
                    }
                    if (!d.hasMember("id") || d["id"].isNull()) {
                        std::ostringstream m;
                        m << head() << "Invalid node id " << name << " specified at position x = " << uint32_t(x)
                          << " y = " << uint32_t(y) << ". " << std::endl
                          << "Device port: " << portName << " has no node ID value specified.";
                        endLine(err, m);
                        locate(err, path, where());
                        return false;
                    }
                    member = "id";
                    occurrence = ids++;
                    const uint32_t id = d["id"].getUInt32();
                    PlacementRecord r;
                    r.type = type;
                    r.x = uint32_t(x);
                    r.y = uint32_t(y);
                    r.port = k;
                    r.nodeId = id;
                    r.externalSam = externalSam;
                    if (cal) {
                        config.setTypeHasCal(type);
                        r.cal = 1;
                        if (j > 0 && uint64_t(id) != previous + 1) {
                            std::ostringstream m;
                            m << head() << "Invalid node id " << name << " specified at position x = "
                              << uint32_t(x) << " y = " << uint32_t(y) << ". " << std::endl
                              << "Device port: " << portName
                              << " has CAL specified, but child device IDs are not continuous.";
                            endLine(err, m);
                            locate(err, path, where());
                            return false;
                        }
                    }
                    previous = id;
                    if (!roomForRecord(records, config, path, err)) {
                        locate(err, path, where());
                        return false;
                    }
                    member = "name";
                    occurrence = names - 1;
                    const TextPosition at = where();
                    r.line = at.line;
                    r.column = at.column;
                    records.push_back(r);
                    if (name == "MTSX")
                        ++counts[MTU_NODE];
                }
                highestPort = std::max(highestPort, k + 1);
            }
        }
    } catch (const mfw::JSONValue::SerializationException&) {
        err << "Missing information in mesh_config_file " << path << std::endl;
        locate(err, path, where());
        return false;
    }
    sortAndNumber(counts);
    setCounts(config, counts);
    // Counts only this form gives.
    config.setMtsxCount(counts[MTU_NODE]);
    config.setCxrhCount(counts[CXRH_NODE]);
    config.setDevicePortsUsed(highestPort);
    return true;
}

} // namespace HLN310Interconnect
