/*
 * Builds the mesh's nodes as sets of register records laid out by a table per kind and revision,
 * and collects them in a NodeSet. createNodeSet checks the configured counts against the limits,
 * chooses revision 1 or 3 and fills the lists. The TableNode base finds its table and makes one
 * record per row; the constructor of the node kind then looks up the records its accessors need
 * and keeps plain pointers to them. Those pointers are valid only while the node lives. Look-ups
 * by name share one index behind a mutex.
 */
#include "hln310/nodes.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "hln310/config.h"
#include "mesh_registers.h"

namespace HLN310Interconnect {

// Needs an exact match of kind and revision and throws when there is none, so a constructed
// TableNode has a table.
const RegisterTable& registerTable(const char* kind, unsigned revision) {
    std::size_t n = 0;
    const RegisterTable* const* tables = registerTables(n);
    for (std::size_t i = 0; i < n; ++i)
        if (tables[i]->revision == revision && std::strcmp(tables[i]->kind, kind) == 0)
            return *tables[i];
    throw std::invalid_argument(std::string("no register table ") + kind + " in revision " + std::to_string(revision));
}

int rowOf(const RegisterTable& table, const std::string& name) {
    // One name index per table, made on first use.
    static std::mutex lock;
    // Keyed by table address, so nodes of one kind and revision share an index. emplace keeps the
    // first row if a name occurs twice. The later find stays under the lock too, since another
    // thread may be adding a table.
    static std::map<const RegisterTable*, std::unordered_map<std::string, int>> index;
    std::lock_guard<std::mutex> g(lock);
    auto& rows = index[&table];
    if (rows.empty())
        for (uint32_t i = 0; i < table.count; ++i)
            rows.emplace(table.rows[i].name, int(i));
    auto it = rows.find(name);
    return it == rows.end() ? -1 : it->second;
}

// records_ is sized from table_, so table_ must be declared before it in the class. Pointers into
// records_ rely on it keeping its size until the destructor.
TableNode::TableNode(const char* kind, unsigned revision, std::string name)
    : ComponentBase(std::move(name)), table_(&registerTable(kind, revision)), records_(table_->count) {}

// Done by hand because the standard does not fix the order in which a vector destroys its
// elements.
TableNode::~TableNode() {
    // Registers go from the last record to the first.
    while (!records_.empty())
        records_.pop_back();
}

void TableNode::defineRegisters(ComponentBase& bank) {
    addRegisters(bank, *table_, records_.data(), records_.size(), calRows_);
}

Register* TableNode::record(const std::string& name) {
    const int row = rowOf(*table_, name);
    return row < 0 ? nullptr : &rowRecord(uint32_t(row));
}

// Expands a run such as X0..X3 into records in number order. Names missing from the table are
// skipped, so the result can be shorter than the run and a position need not equal the number. A
// run whose first number is the larger gives an empty result.
std::vector<Register*> TableNode::group(const std::string& first, const std::string& last) {
    // The run's names differ in one decimal number.
    std::size_t a = 0;
    // Stops at the first digit even where both names agree, so ID10..ID15 is read as 10 to 15 and
    // not as 0 to 5. It follows that only the first number in a name can vary.
    while (a < first.size() && a < last.size() && first[a] == last[a] && !(first[a] >= '0' && first[a] <= '9'))
        ++a;
    std::size_t ea = a, eb = a;
    while (ea < first.size() && first[ea] >= '0' && first[ea] <= '9')
        ++ea;
    while (eb < last.size() && last[eb] >= '0' && last[eb] <= '9')
        ++eb;
    std::vector<Register*> out;
    // The text after the number must be the same in both names: PARTITION0_RNF_VEC1 and
    // PARTITION3_RNF_VEC1 share _RNF_VEC1 and stand for four names.
    if (ea == a || eb == a || first.compare(ea, std::string::npos, last, eb, std::string::npos) != 0)
        throw std::invalid_argument("not a run: " + first + ".." + last);
    const unsigned lo = unsigned(std::stoul(first.substr(a, ea - a))), hi = unsigned(std::stoul(last.substr(a, eb - a)));
    for (unsigned n = lo; n <= hi; ++n)
        if (Register* r = record(first.substr(0, a) + std::to_string(n) + first.substr(ea)))
            out.push_back(r);
    return out;
}

std::vector<Register*> TableNode::group(std::initializer_list<const char*> names) {
    std::vector<Register*> out;
    for (const char* n : names) {
        // An entry holding ".." is split there and expanded as a run. Results keep the order of
        // the list, and unknown names are dropped without leaving a gap.
        const char* dots = std::strstr(n, "..");
        if (dots) {
            for (Register* r : group(std::string(n, dots), std::string(dots + 2)))
                out.push_back(r);
        } else if (Register* r = record(n)) {
            out.push_back(r);
        }
    }
    return out;
}

Register* TableNode::placeholder(std::string_view operation) const {
    // The table names the class: one per kind and revision.
    static std::mutex lock;
    // The key keeps only a view of operation, so its characters must stay alive for the rest of
    // the program, as a string literal's do. The Register is held by pointer, so its address stays
    // the same, and nodes with the same table share it.
    static std::map<std::pair<std::string_view, const RegisterTable*>, std::unique_ptr<Register>> made;
    std::lock_guard<std::mutex> g(lock);
    std::unique_ptr<Register>& r = made[{operation, table_}];
    if (!r)
        r = std::make_unique<Register>();
    return r.get();
}

// Entries must not be null; group and rowsOf add none.
void TableNode::setOpen(const std::vector<Register*>& g, bool open) {
    for (Register* r : g)
        r->setNonSecureAccessible(open);
}

namespace {

// The records of a generated row list.
template <class Rows>
std::vector<Register*> rowsOf(TableNode& node, const Rows& rows) {
    std::vector<Register*> out;
    for (uint16_t r : rows)
        out.push_back(&node.rowRecord(r));
    return out;
}

} // namespace

GCComponentImpl::GCComponentImpl(unsigned revision) : GCComponentBase("CFGM", revision) {
    nodeInfo_ = record("POR_CFGM_NODE_INFO");
    childInfo_ = record("POR_CFGM_CHILD_INFO");
    childPointers_ = group({"POR_CFGM_CHILD_POINTER_0..POR_CFGM_CHILD_POINTER_255"});
    ids_ = group({"POR_CFGM_PERIPH_ID_0_PERIPH_ID_1", "POR_CFGM_PERIPH_ID_2_PERIPH_ID_3", "POR_CFGM_PERIPH_ID_4_PERIPH_ID_5",
                  "POR_CFGM_PERIPH_ID_6_PERIPH_ID_7", "POR_CFGM_COMPONENT_ID_0_COMPONENT_ID_1",
                  "POR_CFGM_COMPONENT_ID_2_COMPONENT_ID_3"});
}

DVMComponentImpl::DVMComponentImpl(unsigned revision) : DVMComponentBase("DN", revision) {
    nodeInfo_ = record("POR_DN_NODE_INFO");
    rnd_ = group({"POR_DN_VMF0_RND..POR_DN_VMF15_RND"});
    rnf0_ = group({"POR_DN_VMF0_RNF0..POR_DN_VMF15_RNF0"});
    // Takes the rows whose first 10 characters are POR_DN_VMF, in table order, so vmf_ also holds
    // the records already in rnd_ and rnf0_.
    for (uint32_t i = 0; i < table().count; ++i)
        if (std::strncmp(table().rows[i].name, "POR_DN_VMF", 10) == 0)
            vmf_.push_back(&rowRecord(i));
}

// One record can be reached in several ways: POR_HNF_SAM_6SN_NODEID is both sam6Sn_ and a member
// of sam_, so a change made through the group shows through the single pointer.
HNFComponentImpl::HNFComponentImpl(unsigned revision) : HNFComponentBase("HNF", revision) {
    nodeInfo_ = record("POR_HNF_NODE_INFO");
    unitInfo_ = record("POR_HNF_UNIT_INFO");
    ppuStatus_ = record("POR_HNF_PPU_PWSR");
    sam6Sn_ = record("POR_HNF_SAM_6SN_NODEID");
    slcTag_ = record("POR_HNF_SLC_CACHE_ACCESS_SLC_TAG");
    slcData_ = record("POR_HNF_SLC_CACHE_ACCESS_SLC_DATA");
    physIds_ = group({"POR_HNF_RN_PHYS_ID0..POR_HNF_RN_PHYS_ID63"});
    qos_ = group({"POR_HNF_QOS_BAND", "POR_HNF_QOS_RESERVATION", "POR_HNF_RN_STARVATION"});
    cfgCtl_ = group({"POR_HNF_CFG_CTL"});
    ppu_ = group({"POR_HNF_PPU_PWPR", "POR_HNF_PPU_DYN_RET_THRESHOLD", "POR_HNF_ABF_LO_ADDR", "POR_HNF_ABF_HI_ADDR",
                  "POR_HNF_ABF_PR"});
    slcLock_ = group({"POR_HNF_SLC_LOCK_WAYS", "POR_HNF_SLC_LOCK_BASE0..POR_HNF_SLC_LOCK_BASE3", "POR_HNF_RNI_REGION_VEC",
                      "POR_HNF_RNF_REGION_VEC", "POR_HNF_RND_REGION_VEC",
                      "POR_HNF_SLCWAY_PARTITION0_RNF_VEC..POR_HNF_SLCWAY_PARTITION3_RNF_VEC", "POR_HNF_RNF_REGION_VEC1",
                      "POR_HNF_SLCWAY_PARTITION0_RNF_VEC1..POR_HNF_SLCWAY_PARTITION3_RNF_VEC1",
                      "POR_HNF_SLCWAY_PARTITION0_RNI_VEC..POR_HNF_SLCWAY_PARTITION3_RNI_VEC",
                      "POR_HNF_SLCWAY_PARTITION0_RND_VEC..POR_HNF_SLCWAY_PARTITION3_RND_VEC", "POR_HNF_RN_REGION_LOCK"});
    // sam_ follows the order of this list: the RN_PHYS_ID run is cut after 31, with five other
    // registers before 32. physIds_ holds the same run uncut.
    sam_ = group({"POR_HNF_SAM_CONTROL", "POR_HNF_SAM_MEMREGION0", "POR_HNF_SAM_MEMREGION1", "POR_HNF_SAM_SN_PROPERTIES",
                  "POR_HNF_SAM_6SN_NODEID", "POR_HNF_RN_PHYS_ID0..POR_HNF_RN_PHYS_ID31", "POR_HNF_SF_CXG_BLOCKED_WAYS",
                  "POR_HNF_CML_PORT_AGGR_GRP0_ADD_MASK", "POR_HNF_CML_PORT_AGGR_GRP1_ADD_MASK",
                  "POR_HNF_CML_PORT_AGGR_GRP0_REG", "POR_HNF_CML_PORT_AGGR_GRP1_REG",
                  "POR_HNF_RN_PHYS_ID32..POR_HNF_RN_PHYS_ID63",
                  "POR_HNF_LDID_MAP_TABLE_REG0..POR_HNF_LDID_MAP_TABLE_REG3"});
    slcDebug_ = group({"POR_HNF_CFG_SLCSF_DBGRD", "POR_HNF_SLC_CACHE_ACCESS_SLC_TAG", "POR_HNF_SLC_CACHE_ACCESS_SLC_DATA",
                       "POR_HNF_SLC_CACHE_ACCESS_SF_TAG", "POR_HNF_SLC_CACHE_ACCESS_SF_TAG1",
                       "POR_HNF_SLC_CACHE_ACCESS_SF_TAG2"});
}

// Codes 1 to 5 double from 128 KiB to 2 MiB, then 6 is 3 MiB and 7 is 4 MiB, so a shift cannot
// replace the table. A size not listed, zero included, gives 0.
uint32_t HNFComponentImpl::slcSizeCode(uint32_t bytes) const {
    switch (bytes) {
    case 0x20000: return 1;
    case 0x40000: return 2;
    case 0x80000: return 3;
    case 0x100000: return 4;
    case 0x200000: return 5;
    case 0x300000: return 6;
    case 0x400000: return 7;
    default: return 0;
    }
}

HNIComponentImpl::HNIComponentImpl(unsigned revision) : HNIComponentBase("HNI", revision) {
    nodeInfo_ = record("POR_HNI_NODE_INFO");
    sam_ = group({"POR_HNI_SAM_ADDRREGION0_CFG..POR_HNI_SAM_ADDRREGION3_CFG"});
    cfgCtl_ = group({"POR_HNI_CFG_CTL"});
}

XPComponentImpl::XPComponentImpl(unsigned revision) : XPComponentBase("MXP", revision) {
    nodeInfo_ = record("POR_MXP_NODE_INFO");
    childInfo_ = record("POR_MXP_CHILD_INFO");
    connect_[0] = record("POR_MXP_DEVICE_PORT_CONNECT_INFO_P0");
    connect_[1] = record("POR_MXP_DEVICE_PORT_CONNECT_INFO_P1");
    ack_[0] = record("POR_MXP_P0_SYSCOACK_STATUS");
    ack_[1] = record("POR_MXP_P1_SYSCOACK_STATUS");
    childPointers_ = group({"POR_MXP_CHILD_POINTER_0..POR_MXP_CHILD_POINTER_15"});
    // Both row lists are copied into vectors so that the two arms of the conditional have one
    // type, whatever the lists' own types are.
    qos_ = rowsOf(*this, revision == 3 ? std::vector<uint16_t>(rev3::MXP::kSecureOverride.begin(), rev3::MXP::kSecureOverride.end())
                                           : std::vector<uint16_t>(rev1::MXP::kSecureOverride.begin(), rev1::MXP::kSecureOverride.end()));
}

template <class Base>
RequestNodeComponent<Base>::RequestNodeComponent(const char* kind, unsigned revision) : Base(kind, revision) {
    const std::string p = std::string("POR_") + kind + "_";
    // The temporary string behind c_str() lives until the end of this statement, which is long
    // enough because group returns records and keeps no names.
    cfgCtl_ = this->group({(p + "CFG_CTL").c_str()});
    portControl_ = this->group(p + "S0_PORT_CONTROL", p + "S2_PORT_CONTROL");
    // Ordered by port, with four registers each. A name the table lacks is skipped, so later
    // entries move up.
    for (int s = 0; s < 3; ++s)
        for (const char* q : {"QOS_CONTROL", "QOS_LAT_TGT", "QOS_LAT_SCALE", "QOS_LAT_RANGE"})
            if (Register* r = this->record(p + "S" + std::to_string(s) + "_" + q))
                qos_.push_back(r);
}

// The constructor template is defined in this source file, so others link against these two
// instantiations; a further base needs its own line.
template class RequestNodeComponent<RNIComponentBase>;
template class RequestNodeComponent<RNDComponentBase>;

RNSAMComponentImpl::RNSAMComponentImpl(unsigned revision) : RNSAMComponentBase("RNSAM", revision) {
    nodeInfo_ = record("POR_RNSAM_NODE_INFO");
    unitInfo_ = record("POR_RNSAM_UNIT_INFO");
    gic_ = record("GIC_MEM_REGION_REG");
    hnCount_ = record("SYS_CACHE_GROUP_HN_COUNT");
    nonHashNodeId_ = record("SYS_CACHE_GRP_NONHASH_NODEID");
    groupRegions_ = group({"SYS_CACHE_GRP_REGION0", "SYS_CACHE_GRP_REGION1"});
    memRegions_ = group({"NON_HASH_MEM_REGION_REG0..NON_HASH_MEM_REGION_REG9"});
    hnNodeIds_ = group({"SYS_CACHE_GRP_HN_NODEID_REG0..SYS_CACHE_GRP_HN_NODEID_REG15"});
    targets_ = group({"NON_HASH_TGT_NODEID0..NON_HASH_TGT_NODEID4"});
    // For revision 1 these three groups stay empty, and cmlPortAggrAddMask then returns 0.
    if (revision == 3) {
        modeCtrl_ = group({"CML_PORT_AGGR_MODE_CTRL_REG", "CML_PORT_AGGR_MODE_CTRL_REG1"});
        aggrGroups_ = group({"CML_PORT_AGGR_GRP0_REG", "CML_PORT_AGGR_GRP1_REG"});
        addMasks_ = group({"CML_PORT_AGGR_GRP0_ADD_MASK", "CML_PORT_AGGR_GRP1_ADD_MASK"});
        memGroup_ = rowsOf(*this, rev3::RNSAM::kSecureOverride);
    } else {
        memGroup_ = rowsOf(*this, rev1::RNSAM::kSecureOverride);
    }
}

uint64_t RNSAMComponentImpl::cmlPortAggrAddMask(uint32_t group) const {
    if (addMasks_.size() < 2)
        return 0;
    // Group 0 reads the first mask, and every other number reads the second.
    return addMasks_[group == 0 ? 0 : 1]->get();
}

CXRAComponentImpl::CXRAComponentImpl(unsigned revision) : CXRAComponentBase("RA", revision) {
    regions_ = group({"POR_CXG_RA_SAM_ADDR_REGION_REG0..POR_CXG_RA_SAM_ADDR_REGION_REG7"});
    ldidToRaid_ = group({"POR_CXG_RA_RNF_LDID_TO_RAID_REG0..POR_CXG_RA_RNF_LDID_TO_RAID_REG7"});
    // CTL and STATUS must alternate, because cxprtclLinkRegister computes the position: the status
    // of link 1 is entry 2 * 1 + 1 = 3. Another order would return the wrong register.
    links_ = group({"POR_CXG_RA_CXPRTCL_LINK0_CTL", "POR_CXG_RA_CXPRTCL_LINK0_STATUS", "POR_CXG_RA_CXPRTCL_LINK1_CTL",
                    "POR_CXG_RA_CXPRTCL_LINK1_STATUS", "POR_CXG_RA_CXPRTCL_LINK2_CTL", "POR_CXG_RA_CXPRTCL_LINK2_STATUS"});
}

Register* CXRAComponentImpl::cxprtclLinkRegister(uint32_t link, uint32_t status) {
    return link < 3 && status < 2 ? at(links_, 2 * link + status) : nullptr;
}

CXHAComponentImpl::CXHAComponentImpl(unsigned revision) : CXHAComponentBase("HA", revision) {
    haId_ = record("POR_CXG_HA_ID");
    raidToLdidVal_ = record("POR_CXG_HA_RNF_RAID_TO_LDID_VAL");
    // The register names differ between the revisions, but both runs fill the same group, so its
    // users need not know the revision.
    raidToLdid_ = revision == 3 ? group({"POR_CXG_HA_RNF_RAID_TO_LDID_REG0..POR_CXG_HA_RNF_RAID_TO_LDID_REG7"})
                                : group({"POR_CXG_HA_RNF_LDID_TO_RAID_REG0..POR_CXG_HA_RNF_LDID_TO_RAID_REG7"});
    links_ = group({"POR_CXG_HA_CXPRTCL_LINK0_CTL", "POR_CXG_HA_CXPRTCL_LINK0_STATUS", "POR_CXG_HA_CXPRTCL_LINK1_CTL",
                    "POR_CXG_HA_CXPRTCL_LINK1_STATUS", "POR_CXG_HA_CXPRTCL_LINK2_CTL", "POR_CXG_HA_CXPRTCL_LINK2_STATUS"});
}

Register* CXHAComponentImpl::cxprtclLinkRegister(uint32_t link, uint32_t status) {
    return link < 3 && status < 2 ? at(links_, 2 * link + status) : nullptr;
}

CXLAComponentImpl::CXLAComponentImpl(unsigned revision) : CXLAComponentBase("CXLA", revision) {
    group_ = revision == 3 ? rowsOf(*this, rev3::CXLA::kSecureOverride) : rowsOf(*this, rev1::CXLA::kSecureOverride);
}

// ---- node set ----

std::vector<TableNode*> NodeSet::all() const {
    // The pointers are borrowed from the set and must not outlive it. The two single nodes come
    // first, if present, then the lists in a fixed order.
    std::vector<TableNode*> out;
    if (cfgmNode)
        out.push_back(cfgmNode.get());
    if (dvmNode)
        out.push_back(dvmNode.get());
    auto add = [&](const auto& list) {
        for (const auto& n : list)
            out.push_back(n.get());
    };
    add(hnfNodes);
    add(hniNodes);
    add(rniNodes);
    add(rndNodes);
    add(dtcNodes);
    add(sbsxNodes);
    add(xpNodes);
    add(rnsamNodes);
    add(cxraNodes);
    add(cxhaNodes);
    add(cxlaNodes);
    return out;
}

namespace {

// Room for every node first, then the nodes, then their names and indexes.
template <class Node, class Base>
void fill(std::vector<std::unique_ptr<Base>>& list, uint32_t n, const char* prefix) {
    if (n == 0)
        return;
    list.reserve(n);
    createNodes<Node>(list, n);
    // Numbers start at 0 within each list. The RNSAM and CXRA names given here can be replaced
    // later by nameAddressMapNodes.
    for (uint32_t j = 0; j < n; ++j) {
        list[j]->setName(prefix + std::to_string(j));
        list[j]->setIndex(j);
    }
}

// The records of one revision, kind by kind.
struct Revision3 {
    using CFGM = rev3::CFGM; using DN = rev3::DN; using HNF = rev3::HNF; using HNI = rev3::HNI;
    using RNI = rev3::RNI; using RND = rev3::RND; using DT = rev3::DT; using SBSX = rev3::SBSX;
    using MXP = rev3::MXP; using RNSAM = rev3::RNSAM; using RA = rev3::RA; using HA = rev3::HA;
    using CXLA = rev3::CXLA;
};
// Must offer the same alias names as Revision3, since fillNodes reads them through R.
struct Revision1 {
    using CFGM = rev1::CFGM; using DN = rev1::DN; using HNF = rev1::HNF; using HNI = rev1::HNI;
    using RNI = rev1::RNI; using RND = rev1::RND; using DT = rev1::DT; using SBSX = rev1::SBSX;
    using MXP = rev1::MXP; using RNSAM = rev1::RNSAM; using RA = rev1::RA; using HA = rev1::HA;
    using CXLA = rev1::CXLA;
};

template <class R>
void fillNodes(NodeSet& s, const hln_base_config& config, uint32_t rnf) {
    s.cfgmNode = std::make_unique<GCComponent<typename R::CFGM>>();
    s.dvmNode = std::make_unique<DVMComponent<typename R::DN>>();
    fill<HNFComponent<typename R::HNF>>(s.hnfNodes, config.hnfCount(), "HNF");
    fill<HNIComponent<typename R::HNI>>(s.hniNodes, config.hniClassCount(), "HNI");
    fill<RNIComponent<typename R::RNI>>(s.rniNodes, config.rniCount(), "RNI");
    fill<RNDComponent<typename R::RND>>(s.rndNodes, config.rndCount(), "RND");
    fill<DTCComponent<typename R::DT>>(s.dtcNodes, config.hntHndCount(), "DTC");
    fill<SBSXComponent<typename R::SBSX>>(s.sbsxNodes, config.sbsxCount(), "SBSX");
    fill<XPComponent<typename R::MXP>>(s.xpNodes, config.meshColumns() * config.meshRows(), "XP");
    // One RNSAM for each requester: rnf 4, two RNIs, one RND, one CXRA and one CXRH make 9.
    fill<RNSAMComponent<typename R::RNSAM>>(
        s.rnsamNodes, rnf + config.rniCount() + config.rndCount() + config.cxraCount() + config.cxrhCount(), "RNSAM");
    // A CXRH adds one node to each of the CXRA, CXHA and CXLA lists, so one CXRA and one CXRH make
    // two CXRA nodes.
    fill<CXRAComponent<typename R::RA>>(s.cxraNodes, config.cxraCount() + config.cxrhCount(), "CXRA");
    fill<CXHAComponent<typename R::HA>>(s.cxhaNodes, config.cxhaCount() + config.cxrhCount(), "CXHA");
    fill<CXLAComponent<typename R::CXLA>>(s.cxlaNodes, config.cxraCount() + config.cxrhCount(), "CXLA");
}

} // namespace

NodeSet createNodeSet(const hln_base_config& config) {
    // Configuration revision 0 uses the revision 1 tables, and every other number uses those of
    // revision 3.
    const unsigned revision = config.revision() == 0 ? 1 : 3;
    // Lists are sized from the counts: counts past the mesh's limits are never built.
    const MeshLimits& l = config.limits();
    // Products and sums are widened to 64 bits first, so large counts cannot wrap round and pass.
    // RNF is checked with its full count, before the division by devicesPerCal.
    const struct {
        const char* what;
        uint64_t count, max;
    } checks[] = {{"XP", uint64_t(config.meshColumns()) * config.meshRows(), l.crosspointsMax},
                  {"HNF", config.hnfCount(), l.hnfMaxCal},
                  {"HNI+HNT+HND", config.hniClassCount(), l.hniClassMax},
                  {"RNF", config.rnfCount(), l.rnfMaxCal},
                  {"RNI + RND", uint64_t(config.rniCount()) + config.rndCount(), l.rniRndMax},
                  {"SBSX", config.sbsxCount(), l.sbsxMax},
                  {"CXRA", config.cxraCount(), l.cxraMax},
                  {"CXHA", config.cxhaCount(), l.cxhaMax},
                  {"CXRH", config.cxrhCount(), l.cxrhMax}};
    // A count equal to its maximum passes. The first one above it throws, before any node is made.
    for (const auto& c : checks)
        if (c.count > c.max)
            throw std::length_error(config.productName() + ": Number of " + c.what + " = " + std::to_string(c.count) +
                                    " MAX = " + std::to_string(c.max));
    NodeSet s;
    // Used only to size the RNSAM list: 8 RNFs with 2 devices per CAL need 4. The division drops a
    // remainder, and devicesPerCal of zero skips it.
    uint32_t rnf = config.rnfCount();
    if (config.typeHasCal(RNF_NODE) && config.limits().devicesPerCal)
        rnf /= config.limits().devicesPerCal;
    if (revision == 3)
        fillNodes<Revision3>(s, config, rnf);
    else
        fillNodes<Revision1>(s, config, rnf);
    return s;
}

} // namespace HLN310Interconnect
