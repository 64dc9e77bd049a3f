/*
 * Holds the mesh's node records and crosspoints and answers which node sits where, what its node
 * id is and which RNSAM belongs to which requester. The record tables are sized once from the
 * limits; placeNode then ties records to crosspoint ports by pointer, and completeNodeTables
 * derives port and RNSAM numbers from the counts. Look-ups run from kind and index to a record and
 * from a node id back to it. The derived class at the end supplies default counts and the limits,
 * which must be set before the first look-up sizes the tables.
 */
#include "hln310/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace HLN310Interconnect {

const char* nodeTypeName(uint32_t type) {
    // Indexed by the numeric node type, so the order here must follow the enumeration; a moved
    // entry would mislabel nodes in messages and in the dump.
    static const char* const kNames[kNodeTypeCount] = {
        "XP_NODE",   "HNF_NODE",     "HNI_NODE",    "HNT_NODE",  "HND_NODE",  "HNC_NODE",     "RNF_NODE",  "RNI_NODE",
        "RND_NODE",  "DTC_NODE",     "DVM_NODE",    "SNF_NODE",  "CFG_NODE",  "SBSX_NODE",    "RNSAM_NODE", "CXHA_NODE",
        "CXRA_NODE", "CXRH_NODE",    "MTU_NODE",    "MPAM_NS_NODE", "MPAM_S_NODE", "NULL_NODE", "INVALID_NODE"};
    return type < kNodeTypeCount ? kNames[type] : "<unknown>";
}

// ---- base configuration ----

hln_base_config::hln_base_config() {
    // findNode returns this record by reference when nothing matches, and callers recognise it by
    // its address rather than by these values.
    invalid_.portIndex = 0xFFFFFFFF;
    invalid_.rnsamId = 0xFFFFFFFF;
    // The HN-D is a single record outside the tables, so prepareTables does not give it a kind.
    hnd_.kind = HND_NODE;
}

hln_base_config::~hln_base_config() = default;

// Crosspoints keep raw pointers into these vectors, so the tables are built once at full size and
// not resized afterwards. A second build would also wipe the placements, which tablesReady_
// prevents.
void hln_base_config::prepareTables() {
    if (tablesReady_)
        return;
    auto make = [](std::vector<NodeRecord>& t, uint32_t n, uint32_t kind) {
        t.assign(n, NodeRecord());
        for (uint32_t i = 0; i < n; ++i) {
            t[i].logicalIndex = t[i].portIndex = i;
            t[i].kind = kind;
        }
    };
    make(hnf_, limits_.hnfMaxCal, HNF_NODE);
    make(hni_, limits_.hniClassMax, HNI_NODE);
    make(hnt_, limits_.hniClassMax, HNT_NODE);
    make(rnf_, limits_.rnfMaxCal, RNF_NODE);
    make(rni_, limits_.rniRndMax, RNI_NODE);
    make(rnd_, limits_.rndTable, RND_NODE);
    make(snf_, limits_.snfMax, SNF_NODE);
    make(sbsx_, limits_.sbsxMax, SBSX_NODE);
    make(cxra_, limits_.cxraMax, CXRA_NODE);
    make(cxha_, limits_.cxhaMax, CXHA_NODE);
    make(cxrh_, limits_.cxrhMax, CXRH_NODE);
    tablesReady_ = true;
}

// Some kinds borrow another's records: the MPAM nodes use the HN-F table and MTU nodes the SBSX
// table. The HN-I family yields null here, because findNode answers for it before it asks.
std::vector<NodeRecord>* hln_base_config::tableOf(uint32_t kind) {
    switch (kind) {
    case HNF_NODE: case MPAM_NS_NODE: case MPAM_S_NODE: return &hnf_;
    case RNF_NODE: return &rnf_;
    case RNI_NODE: return &rni_;
    case RND_NODE: return &rnd_;
    case SNF_NODE: return &snf_;
    case SBSX_NODE: case MTU_NODE: return &sbsx_;
    case CXHA_NODE: return &cxha_;
    case CXRA_NODE: return &cxra_;
    case CXRH_NODE: return &cxrh_;
    default: return nullptr;
    }
}

// The bound is the first logical id that placeNode refuses. Kinds without a case get 0, so none of
// their ids can be placed. For HN-I it is the size of the whole family, HN-T and HN-D included.
uint32_t hln_base_config::placementBound(uint32_t kind) const {
    switch (kind) {
    case HNF_NODE: return hnfCount_;
    case HNI_NODE: return hniClassCount_;
    case HNT_NODE: return hntCount_;
    case HND_NODE: return 1;
    case RNF_NODE: return rnfCount_;
    case RNI_NODE: return rniCount_;
    case RND_NODE: return rndCount_;
    case SNF_NODE: return snfCount_;
    case SBSX_NODE: return sbsxCount_;
    case CXHA_NODE: return cxhaCount_;
    case CXRA_NODE: return cxraCount_;
    case CXRH_NODE: return cxrhCount_;
    default: return 0;
    }
}

// HN-I and HN-T look-ups go by table position; the search further down goes by logicalIndex, which
// an index map may have changed. The reference points into the live tables, so a caller that means
// to modify the record compares it with invalid_ first.
const NodeRecord& hln_base_config::findNode(uint32_t kind, uint32_t index) const {
    auto* self = const_cast<hln_base_config*>(this);
    self->prepareTables();
    switch (kind) {
    case HNI_NODE: return index < hni_.size() ? hni_[index] : invalid_;
    case HNT_NODE: return index < hnt_.size() ? hnt_[index] : invalid_;
    case HND_NODE: case DVM_NODE: case CFG_NODE: return hnd_;
    // DTC 0 is the HN-D and DTC n is HN-T n - 1, so DTC 2 gives hnt_[1].
    case DTC_NODE:
        if (index == 0)
            return hnd_;
        return index - 1 < hnt_.size() ? hnt_[index - 1] : invalid_;
    case RNSAM_NODE: {
        // An RNSAM is the requester that carries it.
        uint32_t owner = 0, ownerIndex = 0;
        // The recursion is one step deep, since rnsamOwner names a requester kind and not another
        // RNSAM.
        return rnsamOwner(index, owner, ownerIndex) ? findNode(owner, ownerIndex) : invalid_;
    }
    default: break;
    }
    const std::vector<NodeRecord>* t = self->tableOf(kind);
    if (!t)
        return invalid_;
    // Records past the configured count exist in the full-size table with their initial indices;
    // stopping at the count keeps them from matching.
    uint32_t count = kind == MTU_NODE ? sbsxCount_ : placementBound(kind == MPAM_NS_NODE || kind == MPAM_S_NODE ? HNF_NODE : kind);
    count = std::min<uint32_t>(count, uint32_t(t->size()));
    for (uint32_t i = 0; i < count; ++i)
        if ((*t)[i].logicalIndex == index)
            return (*t)[i];
    return invalid_;
}

namespace {

// The connection word of a port: the code of the kind of device on it.
uint32_t deviceTypeCode(const NodeRecord& r) {
    switch (r.kind) {
    case HNF_NODE: return 14;
    case HNI_NODE: return 9;
    case HNT_NODE: return 8;
    case HND_NODE: return 10;
    case RNF_NODE: return r.externalSam ? 4 : 5;
    case RNI_NODE: return 1;
    case RND_NODE: return 2;
    case SNF_NODE: return 12;
    case SBSX_NODE: return 13;
    case CXHA_NODE: return 17;
    case CXRA_NODE: return 18;
    case CXRH_NODE: return 19;
    default: return 0;
    }
}

} // namespace

// The checks all come before the first change to the record or the port, so a refusal leaves both
// as they were and puts the reason in err.
bool hln_base_config::placeNode(uint32_t x, uint32_t y, uint32_t port, uint32_t type, uint32_t logicalId,
                                bool externalSam, std::ostream& err) {
    prepareTables();
    if (x >= columns_ || y >= rows_) {
        err << "\nMESH PLACEMENT ERROR: Dotted node number " << x << "." << y
            << " exceeds the maximum number of XP. Mesh Size is " << columns_ << "," << rows_ << "\n";
        return false;
    }
    // The mesh's own bounds, before any table grows from the file's numbers.
    if (uint64_t(columns_) * rows_ > limits_.crosspointsMax || port >= limits_.devicePortsPerXp ||
        port >= kMaxPorts) {
        err << "\nMESH PLACEMENT ERROR: Node " << x << "." << y << " port " << port << " lies outside the "
            << limits_.crosspointsMax << " XP of " << limits_.devicePortsPerXp << " ports the mesh can hold\n";
        return false;
    }
    crosspointsReady();
    Crosspoint& xp = crosspoints_[y * columns_ + x];
    std::vector<NodeRecord*>& devices = xp.devices[port];
    // An occupied port takes another device when CAL is enabled on it, the kind is the same and
    // there is room. Looking at the last device is enough for the kind, since the earlier ones
    // passed the same test.
    if (!devices.empty()) {
        if (!xp.cal[port]) {
            err << "\nMESH PLACEMENT ERROR: Multiple node placement specified for node " << x << "." << y << "\n\n";
            return false;
        }
        if (devices.back()->kind != type) {
            err << "\nMESH PLACEMENT ERROR: Multiple node placement with different types specified for node " << x
                << "." << y << " while CAL is enabled\n\n";
            return false;
        }
        if (devices.size() >= limits_.devicesPerPort) {
            err << "\nMESH PLACEMENT ERROR: More than " << limits_.devicesPerPort
                << " devices specified for node " << x << "." << y << "\n\n";
            return false;
        }
    }
    const uint32_t bound = placementBound(type);
    if (logicalId >= bound) {
        err << "MESH PLACEMENT ERROR: Index of Component " << nodeTypeName(type) << logicalId
            << " exceeds maximum number " << bound << "\n";
        return false;
    }
    NodeRecord& r = const_cast<NodeRecord&>(findNode(type, logicalId));
    // Reached when a configured count is larger than the table: the id passes the bound but has no
    // record. Going on would write the placement into the shared invalid record.
    if (&r == &invalid_) {
        err << "MESH PLACEMENT ERROR: Invalid Component " << nodeTypeName(type) << " specified for placement.\n";
        return false;
    }
    // crosspoint stays negative until a record is placed, so this stops one logical node from
    // sitting on two ports.
    if (r.crosspoint >= 0) {
        err << "\nMESH PLACEMENT ERROR: Multiple node placement specified for node " << nodeTypeName(type) << logicalId
            << "\n";
        return false;
    }
    // Must be set before deviceTypeCode runs, which picks 4 or 5 for an RN-F from it.
    r.externalSam = externalSam;
    r.crosspoint = int32_t(y * columns_ + x);
    r.port = port;
    // Taken before push_back, so the first device on the port gets 0 and the second 1; the value
    // becomes the low bits of the node id.
    r.device = uint32_t(devices.size());
    devices.push_back(&r);
    xp.deviceType[port] = deviceTypeCode(r);
    return true;
}

// The product is formed in 64 bits because 65536 by 65536 would wrap to 0 in 32 bits and pass the
// limit. When the number of crosspoints changes, the grid starts afresh, and earlier placements
// and CAL flags are gone.
bool hln_base_config::crosspointsReady() {
    if (uint64_t(columns_) * rows_ > limits_.crosspointsMax)
        return false;
    if (crosspoints_.size() != columns_ * rows_) {
        crosspoints_.assign(columns_ * rows_, Crosspoint());
        for (uint32_t j = 0; j < crosspoints_.size(); ++j) {
            // Crosspoints are numbered row by row: with 4 columns, number 6 is x 2, y 1.
            crosspoints_[j].x = j % columns_;
            crosspoints_[j].y = j / columns_;
        }
    }
    return true;
}

// Positions outside the mesh are ignored without a message. The flag has to be set before a second
// device goes on the port, because placeNode reads it at that moment.
void hln_base_config::enablePortCal(uint32_t x, uint32_t y, uint32_t port) {
    if (x >= columns_ || y >= rows_ || port >= kMaxPorts || !crosspointsReady())
        return;
    crosspoints_[x + y * columns_].cal[port] = true;
}

// Packs x, y, a port bit and two device bits. A mesh of up to 4 by 4 shifts x by 5, so x 1, y 1,
// port 1, device 0 gives 32 + 8 + 4 = 0x2C; larger meshes shift x further to give y more bits. An
// unplaced record yields 0, which is also the id of crosspoint 0, port 0, device 0, so callers
// that must tell them apart test crosspoint first.
uint32_t hln_base_config::nodeIdOf(const NodeRecord& r) const {
    if (r.crosspoint < 0 || size_t(r.crosspoint) >= crosspoints_.size())
        return 0;
    const Crosspoint& xp = crosspoints_[r.crosspoint];
    if (!wideMesh()) {
        const unsigned s = columns_ > limits_.narrowSpacingMax || rows_ > limits_.narrowSpacingMax ? 6 : 5;
        return xp.x << s | xp.y << 3 | r.port << 2 | r.device;
    }
    return xp.x << 7 | xp.y << 3 | r.port << 2 | r.device;
}

// Leaves the outputs alone when no placed record has this id. The HN-I table may hold copies of
// HN-Ts and the HN-D, and a copy can be hit first; it carries its own kind and numbers, so the
// answer is the same.
bool hln_base_config::lookupNode(uint32_t nodeId, uint32_t& kind, uint32_t& index, uint32_t& port) const {
    const_cast<hln_base_config*>(this)->prepareTables();
    auto match = [&](const NodeRecord& r) {
        if (r.crosspoint < 0 || nodeIdOf(r) != nodeId)
            return false;
        kind = r.kind;
        index = r.logicalIndex;
        port = r.portIndex;
        return true;
    };
    for (const auto* t : {&hnf_, &hni_, &hnt_, &rnf_, &rni_, &rnd_, &snf_, &sbsx_, &cxra_, &cxha_, &cxrh_})
        for (const NodeRecord& r : *t)
            if (match(r))
                return true;
    return match(hnd_);
}

// A scratch record at port 0, device 0 gives the crosspoint's id, with the low three bits zero.
uint32_t hln_base_config::xpNodeId(uint32_t crosspoint) const {
    if (crosspoint >= crosspoints_.size())
        return 0;
    NodeRecord r;
    r.crosspoint = int32_t(crosspoint);
    r.port = r.device = 0;
    return nodeIdOf(r);
}

// Goes by table position, so an index map that changes logicalIndex does not change the result.
uint32_t hln_base_config::rnfNodeIdAt(uint32_t position) const {
    return position < rnf_.size() ? nodeIdOf(rnf_[position]) : 0;
}

// The node's own port index comes first, then those of the other devices on its port in order of
// placement. An unknown id gives an empty list.
std::vector<uint32_t> hln_base_config::portIndicesSharingPort(uint32_t nodeId) const {
    std::vector<uint32_t> ports;
    uint32_t kind = 0, index = 0, port = 0;
    if (!lookupNode(nodeId, kind, index, port))
        return ports;
    ports.push_back(port);
    const NodeRecord& r = findNode(kind, index);
    if (r.crosspoint < 0 || size_t(r.crosspoint) >= crosspoints_.size() || r.port >= kMaxPorts)
        return ports;
    for (const NodeRecord* other : crosspoints_[r.crosspoint].devices[r.port])
        if (nodeIdOf(*other) != nodeId)
            ports.push_back(other->portIndex);
    return ports;
}

// An unplaced or unknown node gives 0, the same answer as a node on crosspoint 0.
uint32_t hln_base_config::xpIndexOf(uint32_t kind, uint32_t index) const {
    const NodeRecord& r = findNode(kind, index);
    return r.crosspoint < 0 ? 0 : uint32_t(r.crosspoint);
}

bool hln_base_config::xpPosition(uint32_t crosspoint, uint32_t& x, uint32_t& y) const {
    if (crosspoint >= crosspoints_.size())
        return false;
    x = crosspoints_[crosspoint].x;
    y = crosspoints_[crosspoint].y;
    return true;
}

// One byte per field: x 1, y 2, port 1, device 0 gives 0x01020100. An unplaced node gives 0.
uint32_t hln_base_config::packedPosition(uint32_t kind, uint32_t index) const {
    const NodeRecord& r = findNode(kind, index);
    uint32_t x = 0, y = 0;
    if (r.crosspoint < 0 || !xpPosition(uint32_t(r.crosspoint), x, y))
        return 0;
    return x << 24 | y << 16 | r.port << 8 | r.device;
}

bool hln_base_config::xpPortDevice(uint32_t crosspoint, uint32_t port, uint32_t position, uint32_t& kind,
                               uint32_t& index, bool& externalSam) const {
    if (crosspoint >= crosspoints_.size() || port >= kMaxPorts ||
        position >= crosspoints_[crosspoint].devices[port].size())
        return false;
    const NodeRecord& r = *crosspoints_[crosspoint].devices[port][position];
    kind = r.kind;
    index = r.logicalIndex;
    externalSam = r.externalSam;
    return true;
}

uint32_t hln_base_config::xpPortDeviceCount(uint32_t crosspoint, uint32_t port) const {
    if (crosspoint >= crosspoints_.size() || port >= kMaxPorts)
        return 0;
    return uint32_t(crosspoints_[crosspoint].devices[port].size());
}

uint32_t hln_base_config::xpPortDeviceType(uint32_t crosspoint, uint32_t port) const {
    if (crosspoint >= crosspoints_.size() || port >= kMaxPorts)
        return 0;
    return crosspoints_[crosspoint].deviceType[port];
}

bool hln_base_config::xpPortHasCal(uint32_t crosspoint, uint32_t port) const {
    return crosspoint < crosspoints_.size() && port < kMaxPorts && crosspoints_[crosspoint].cal[port];
}

bool hln_base_config::xpPortDeviceFlag(uint32_t x, uint32_t y, uint32_t port, uint32_t position) const {
    if (x >= columns_ || y >= rows_)
        return false;
    uint32_t kind = 0, index = 0;
    bool ext = false;
    return xpPortDevice(y * columns_ + x, port, position, kind, index, ext) && ext;
}

// Under CAL, devicesPerCal RN-Fs share one RNSAM, so 8 RN-Fs in pairs count as 4. Testing
// devicesPerCal first avoids a division by zero.
uint32_t hln_base_config::rnfRnsamCount() const {
    return isCalEnabled(RNF_NODE) && limits_.devicesPerCal ? rnfCount_ / limits_.devicesPerCal : rnfCount_;
}

// Needs the final counts. In a family of 4 with one HN-T and one HN-D, the HN-T gets index 2 and
// the HN-D index 3.
void hln_base_config::completeNodeTables() {
    prepareTables();
    hntHndCount_ = hntCount_ + hndCount_;
    const uint32_t total = hniClassCount_;
    if (total >= hndCount_)
        hnd_.logicalIndex = hnd_.portIndex = total - hndCount_;
    const uint32_t hniOnly = total >= hntCount_ + hndCount_ ? total - hntCount_ - hndCount_ : 0;
    for (uint32_t j = 0; j < hntCount_ && j < hnt_.size(); ++j)
        hnt_[j].logicalIndex = hnt_[j].portIndex = hniOnly + j;
    // Requester numbers: RN-F first, then three per RN-D and per RN-I; SBSX after the SN-F.
    const uint32_t stride = limits_.rnLogicalStride;
    for (uint32_t i = 0; i < std::min<uint32_t>(rndCount_, uint32_t(rnd_.size())); ++i)
        rnd_[i].portIndex = rnfCount_ + stride * i;
    for (uint32_t i = 0; i < std::min<uint32_t>(rniCount_, uint32_t(rni_.size())); ++i)
        rni_[i].portIndex = rnfCount_ + stride * (rndCount_ + i);
    for (uint32_t i = 0; i < std::min<uint32_t>(sbsxCount_, uint32_t(sbsx_.size())); ++i)
        sbsx_[i].portIndex = snfCount_ + i;
    numberRnsams();
}

void hln_base_config::numberRnsams() {
    // RN-F devices in device slot 0, in logical order, then the other requesters.
    uint32_t next = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(rnfCount_, uint32_t(rnf_.size())); ++i) {
        // Cleared on each run, because the numbering is repeated after index maps have changed the
        // logical order.
        rnf_[i].hasRnsam = false;
        rnf_[i].rnsamId = 0xFFFFFFFF;
    }
    for (uint32_t k = 0; k < std::min<uint32_t>(rnfCount_, uint32_t(rnf_.size())); ++k) {
        NodeRecord& r = const_cast<NodeRecord&>(findNode(RNF_NODE, k));
        if (&r == &invalid_ || r.device != 0)
            continue;
        r.hasRnsam = true;
        r.rnsamId = next++;
    }
    // By the owner's logical index, which an index-to-node-id map may have moved off its
    // table position: the ids then agree with the owner that findNode gives for them.
    const uint32_t f = rnfRnsamCount();
    const uint32_t end = f + rndCount_ + rniCount_ + cxraCount_ + cxrhCount_;
    for (uint32_t id = f; id < end; ++id) {
        // This works before the records are marked, because rnsamOwner derives ids from f upwards
        // from the counts alone.
        NodeRecord& r = const_cast<NodeRecord&>(findNode(RNSAM_NODE, id));
        if (&r == &invalid_)
            continue;
        r.hasRnsam = true;
        r.rnsamId = id;
    }
}

// An RN-F in a later device slot carries no RNSAM of its own and gives false, with the output
// untouched.
bool hln_base_config::rnsamIdOf(uint32_t kind, uint32_t index, uint32_t& rnsam) const {
    switch (kind) {
    case RNF_NODE: case RNI_NODE: case RND_NODE: case CXRA_NODE: case CXRH_NODE: break;
    default: return false;
    }
    const NodeRecord& r = findNode(kind, index);
    if (&r == &invalid_ || !r.hasRnsam)
        return false;
    rnsam = r.rnsamId;
    return true;
}

bool hln_base_config::rnsamOwner(uint32_t id, uint32_t& kind, uint32_t& index) const {
    const uint32_t f = rnfRnsamCount();
    if (id < f) {
        for (uint32_t i = 0; i < std::min<uint32_t>(rnfCount_, uint32_t(rnf_.size())); ++i)
            if (rnf_[i].hasRnsam && rnf_[i].rnsamId == id) {
                kind = RNF_NODE;
                index = rnf_[i].logicalIndex;
                return true;
            }
        return false;
    }
    // One rule for every request kind: RN-D, RN-I, then the CCIX request agents and gateways.
    const struct {
        uint32_t kind, count;
    } after[] = {{RND_NODE, rndCount_}, {RNI_NODE, rniCount_}, {CXRA_NODE, cxraCount_}, {CXRH_NODE, cxrhCount_}};
    uint32_t first = f;
    for (const auto& a : after) {
        // Earlier ranges are ruled out by now, so id is at least first and the unsigned difference
        // cannot wrap. With f 2, one RN-D and two RN-Is, id 4 is tested as 4 - 3 = 1 and gives
        // RN-I 1.
        if (id - first < a.count) {
            kind = a.kind;
            index = id - first;
            return true;
        }
        first += a.count;
    }
    return false;
}

// Compares the last four characters, case included: mesh.json passes and mesh.JSON does not. The
// dot itself is not checked.
bool hln_base_config::isJsonPath(const std::string& path) {
    return path.size() >= 5 && path.compare(path.size() - 4, 4, "json") == 0;
}

std::unique_ptr<ConfigParserBase> hln_base_config::makeConfigParser(bool jsonForm) {
    if (jsonForm)
        return std::make_unique<ConfigParser>();
    return std::make_unique<NonStandardJSONConfigParser>();
}

// Stops at the first record that cannot be placed, and records placed before it stay placed.
// readPath is filled before parsing, so it names the file tried even when parsing fails.
bool hln_base_config::readMeshFile(const std::string& path, const std::string& exeDir, std::ostream& err,
                                   std::string* readPath) {
    if (path.empty()) {
        err << "HLN mesh config file not provided, please mention using 'mesh_config_file' parameter.";
        return false;
    }
    std::string resolved = path;
    std::ifstream probe(path);
    if (!probe.is_open() && !exeDir.empty())
        resolved = exeDir + "/" + path;
    probe.close();
    if (readPath)
        *readPath = resolved;
    std::unique_ptr<ConfigParserBase> reader = makeConfigParser(isJsonPath(path));
    if (!reader->parse(*this, resolved, err))
        return false;
    for (const PlacementRecord& r : reader->records)
        if (!placeNode(r.x, r.y, r.port, r.type, r.logicalId, r.externalSam != 0, err))
            return false;
    completeNodeTables();
    return true;
}

// ---- the product ----

hln310_configuration::hln310_configuration() {
    // These counts and the 2 by 2 mesh meet the lower limits that checkCounts applies.
    hnfCount_ = 1;
    hniClassCount_ = 1;
    hntCount_ = 0;
    rnfCount_ = 1;
    rniCount_ = 1;
    rndCount_ = 0;
    snfCount_ = 1;
    sbsxCount_ = 0;
    mtsxCount_ = 0;
    cxraCount_ = cxhaCount_ = cxrhCount_ = 0;
    columns_ = 2;
    rows_ = 2;
    devicePortsUsed_ = 2;
    hnfCacheSize_ = 262144;
    rnsamNonHashRegions_ = 10;
    rnsamGroupRegions_ = 4;
    hnfCallbackRegisters_ = 2;
    defaultHniPort_ = 0;
    hnfCacheWays_ = 16;
    snfHashing_ = false;
    calByType_.fill(false);
    setLimits();
}

// Several values depend on each other. 16 by 16 gives the 256 crosspoints, and 2 ports with 4
// devices each just fill the port and device bits of nodeIdOf. requestersCal is 64 + 32 * 3 = 160
// and requesters is 32 + 32 * 3 = 128, so changing a factor means changing the sum.
void hln310_configuration::setLimits() {
    MeshLimits& l = limits_;
    l.cacheLineBytes = 64;
    l.cacheLineShift = 6;
    l.hnfMax = 32;
    l.hnfMaxCal = 64;
    l.hniClassMax = 16;
    l.rnfMax = 32;
    l.rnfMaxCal = 64;
    l.rniRndMax = 32;
    l.rnLogicalStride = 3;
    l.rndTable = 32;
    l.sbsxMax = 8;
    l.snfMax = 8;
    l.snfSbsxMax = 16;
    l.cxraMax = l.cxhaMax = l.cxrhMax = 6;
    l.columnsMax = l.rowsMax = 16;
    l.crosspointsMax = 256;
    l.devicePortsPerXp = 2;
    l.devicesPerPort = 4;
    l.requestersCal = 160;
    l.requesters = 128;
    l.devicesPerCal = 2;
    l.narrowSpacingMax = 4;
    // completeNodeTables numbers ports with rnLogicalStride, while the index maps and the enable
    // strings use this value; the two must stay equal or a map would shift the ports.
    l.rnPortCount = 3;
    productName_ = "HLN310";
}

} // namespace HLN310Interconnect
