// Building the mesh configuration from the component's parameters and the mesh file: the
// parameter readings, the count and placement checks, automatic placement, the HN-I family's
// numbering, the port-to-node-id maps and the dump.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "hln310/config.h"
#include "hln310/config_readers.h"
#include "hln310/port_mask.h"
#include "vqm/environment.h"

namespace HLN310Interconnect {

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4. Zero is refused
// separately, as it would pass that test.
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// An unsigned integer in C notation filling the whole word.
bool parseWord(const std::string& word, uint64_t& out) {
    // strtoull accepts a sign and would turn -1 into the largest 64-bit number, so signed words
    // are refused before it sees them.
    if (word.empty() || word.size() > 63 || word[0] == '-' || word[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this word's.
    errno = 0;
    char* end = nullptr;
    // Base 0 follows the prefix: 0x10 is 16, 010 is octal 8 and 10 is ten. out is written even
    // when the word is then refused, so callers must look at the result first.
    out = std::strtoull(word.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

std::string hexText(const PortMask256& m) {
    std::ostringstream os;
    m.print(os);
    return os.str();
}

// A bit-set parameter limited to its lowest n bits (all of it for n = 0 or n >= 256).
PortMask256 limitedSet(const std::string& text, uint32_t n) {
    PortMask256 m;
    // Text that does not parse counts as the empty set here; configure has its own check that
    // reports such text.
    if (!m.parseHex(text, n >= 256 ? 0 : n))
        m.clear();
    return m;
}

} // namespace

// The shift doubles as the found mark, 0 meaning no known unit. KB and KiB both mean 1024 bytes,
// and the spelling is case-sensitive.
uint32_t hln_base_config::cacheSizeUnitShift(const std::string& suffix) {
    if (suffix == "KB" || suffix == "KiB")
        return 10;
    if (suffix == "MB" || suffix == "MiB")
        return 20;
    return 0;
}

// Returns the size in bytes, or 0xFFFFFFFF for text it cannot read. That value is not among the
// sizes configure accepts, so a bad text is reported there.
uint32_t hln_base_config::parseCacheSize(const std::string& text) {
    std::string number = text;
    uint32_t shift = 0;
    // The two-letter units are tried first, then the three-letter ones. 128KB gives 128 << 10 =
    // 131072; 1MiB fails on iB, matches MiB and gives 1 << 20. The length tests make sure at least
    // one character is left for the number.
    if (text.size() > 2 && (shift = cacheSizeUnitShift(text.substr(text.size() - 2))) != 0)
        number = text.substr(0, text.size() - 2);
    else if (text.size() >= 4 && (shift = cacheSizeUnitShift(text.substr(text.size() - 3))) != 0)
        number = text.substr(0, text.size() - 3);
    const std::size_t first = number.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return 0xFFFFFFFFu;
    const std::size_t last = number.find_first_of(" \t\n", first);
    // Keeps the first blank-separated word, so the space in 128 KB does no harm.
    const std::string word = number.substr(first, last == std::string::npos ? std::string::npos : last - first);
    uint64_t v = 0;
    // The limit is tested before shifting, so no high bits can be lost: with KB the largest number
    // accepted is 4194303, which gives 0xFFFFFC00. The last test covers sizes without a unit.
    if (!parseWord(word, v) || (shift && v > (uint64_t(0xFFFFFFFFu) >> shift)) || (v << shift) > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    return uint32_t(v << shift);
}

std::string hln_base_config::snoopEnableString() const { return hexText(limitedSet(snoopText_, rnfCount_)); }

// Bit n of the result stands for requester port n, RN-Fs lowest. With 2 RN-Fs, 1 RN-D, 1 RN-I and
// 3 ports each, a text of 3F moves up by 2 to FC, the RN-D's ports 2 to 4 keep 1C, and a snoop set
// of 3 makes it 1F.
std::string hln_base_config::dvmEnableString() const {
    const uint32_t stride = limits_.rnPortCount;
    PortMask256 rndPorts;
    for (uint32_t i = 0; i < rndCount_; ++i) {
        // Relies on the port numbers being final, so this is meaningful after completeNodeTables
        // and the index maps have run.
        const uint32_t first = findNode(RND_NODE, i).portIndex;
        for (uint32_t b = 0; b < stride; ++b)
            rndPorts.set(first + b);
    }
    PortMask256 m = limitedSet(dvmText_, (rndCount_ + rniCount_) * stride);
    m.shiftLeft(rnfCount_);
    // The parameter covers RN-D and RN-I ports alike; this step drops the RN-I bits.
    m.andAssign(rndPorts);
    m.orAssign(limitedSet(snoopText_, rnfCount_));
    return hexText(m);
}

// Uses the same bit layout as the DVM string, but RN-I bits are kept, as nothing is masked out
// after the shift.
std::string hln_base_config::sciEnableString() const {
    PortMask256 m = limitedSet(rniSciText_, (rniCount_ + rndCount_) * limits_.rnPortCount);
    m.shiftLeft(rnfCount_);
    m.orAssign(limitedSet(rnfSciText_, rnfCount_));
    return hexText(m);
}

// Gathers every broken rule before reporting, so the user sees them together rather than one per
// run. Success means that no line was written.
bool hln_base_config::checkCounts(std::ostream& err) const {
    std::ostringstream lines;
    auto rule = [&](bool broken, const char* what, uint64_t n, uint32_t max, uint32_t min) {
        if (broken)
            lines << "Number of " << what << " = " << n << " MAX = " << max << " MIN = " << min << "\n";
    };
    const uint64_t xps = uint64_t(columns_) * rows_;
    const uint32_t hnfMax = effectiveHnfMax(), rnfMax = effectiveRnfMax();
    rule(xps > limits_.crosspointsMax, "XP", xps, limits_.crosspointsMax, 1);
    // Without CAL the HN-F count must also be a power of two, so 6 is refused although it lies
    // between the printed MIN and MAX.
    rule(hnfCount_ == 0 || hnfCount_ > hnfMax || (!isCalEnabled(HNF_NODE) && !isPowerOfTwo(hnfCount_)), "HNF", hnfCount_,
         hnfMax, 1);
    rule(hniClassCount_ == 0 || hniClassCount_ > limits_.hniClassMax, "HNI+HNT+HND", hniClassCount_,
         limits_.hniClassMax, 1);
    rule(rnfCount_ == 0 || rnfCount_ > rnfMax, "RNF", rnfCount_, rnfMax, 1);
    rule(cxraCount_ > limits_.cxraMax, "CXRA", cxraCount_, limits_.cxraMax, 0);
    rule(cxhaCount_ > limits_.cxhaMax, "CXHA", cxhaCount_, limits_.cxhaMax, 0);
    rule(cxrhCount_ > limits_.cxrhMax, "CXRH", cxrhCount_, limits_.cxrhMax, 0);
    rule(sbsxCount_ > limits_.sbsxMax, "SBSX", sbsxCount_, limits_.sbsxMax, 0);
    rule(snfCount_ > limits_.snfMax, "SNF", snfCount_, limits_.snfMax, 0);
    // Summed in 64 bits, so that two huge counts cannot wrap round to a small total and pass.
    const uint64_t sn = uint64_t(snfCount_) + sbsxCount_;
    rule(sn == 0 || sn > limits_.snfSbsxMax, "SNF + SBSX", sn, limits_.snfSbsxMax, 1);
    const uint64_t rn = uint64_t(rniCount_) + rndCount_;
    rule(rn == 0 || rn > limits_.rniRndMax, "RNI + RND", rn, limits_.rniRndMax, 1);
    // Its return value is not needed here: a failure writes into lines, and that is what the test
    // below looks at.
    checkMeshSize(lines);
    if (lines.str().empty())
        return true;
    err << "Invalid configuration specified\n" << lines.str();
    return false;
}

// Needs more than two crosspoints, so 1 by 2 is refused and 1 by 3 accepted. This also catches a
// zero row or column count, which the XP rule in checkCounts does not.
bool hln_base_config::checkMeshSize(std::ostream& err) const {
    if (columns_ > limits_.columnsMax || rows_ > limits_.rowsMax || uint64_t(columns_) * rows_ <= 2) {
        err << "Number of XP rows = " << rows_ << " MAX = " << limits_.rowsMax << " MIN = 1 (if cols > 2)\n";
        err << "Number of XP cols = " << columns_ << " MAX = " << limits_.columnsMax << " MIN = 1 (if rows > 2)\n";
        return false;
    }
    return true;
}

// Here a is the configured count and b the number placed. Too few is an error, while too many
// gives a warning and still returns true.
bool hln_base_config::comparePlacementCount(std::ostream& err, uint32_t a, uint32_t b, uint32_t kind) const {
    const char* name = nodeTypeName(kind);
    if (b < a) {
        err << "\nThe mesh placement does not provide placement for " << a - b << " " << name << "S.\n"
            << "The number of " << name << "S configured in parameter = " << a
            << " while mesh placement has information for only " << b << " nodes.\n";
        return false;
    }
    if (b > a)
        err << "\nWARNING:The mesh placement provides placement for more than expected " << name << "S.\n"
            << "The number of " << name << " configured in parameter = " << a
            << " while mesh placement has information for " << b << " nodes.\n"
            << "The extra mesh placement information will be ignored. \n";
    return true;
}

// Counts how many records of a kind have a crosspoint and compares that with the configuration. It
// is meant for placements read from a mesh file and must follow the placeNode calls.
bool hln_base_config::checkPlacementCoverage(std::ostream& err) const {
    auto placed = [](const std::vector<NodeRecord>& t, uint32_t n) {
        uint32_t c = 0;
        for (uint32_t i = 0; i < std::min<uint32_t>(n, uint32_t(t.size())); ++i)
            c += t[i].crosspoint >= 0;
        return c;
    };
    auto compare = [&](uint32_t a, uint32_t b, uint32_t kind) { return comparePlacementCount(err, a, b, kind); };
    // The family count includes the HN-Ts and the HN-D, so they are taken off to get the plain
    // HN-Is. The test first keeps the unsigned subtraction from wrapping when the counts disagree.
    const uint32_t plainHni = hniClassCount_ >= hntCount_ + hndCount_ ? hniClassCount_ - hntCount_ - hndCount_ : 0;
    bool ok = true;
    // The &= operator does not short-circuit, so a shortage of one kind does not hide the messages
    // for the next.
    ok &= compare(rnfCount_, placed(rnf_, effectiveRnfMax()), RNF_NODE);
    ok &= compare(rniCount_, placed(rni_, uint32_t(rni_.size())), RNI_NODE);
    ok &= compare(rndCount_, placed(rnd_, uint32_t(rnd_.size())), RND_NODE);
    ok &= compare(hnfCount_, placed(hnf_, effectiveHnfMax()), HNF_NODE);
    ok &= compare(plainHni, placed(hni_, uint32_t(hni_.size())), HNI_NODE);
    ok &= compare(hntCount_, placed(hnt_, uint32_t(hnt_.size())), HNT_NODE);
    ok &= compare(snfCount_, placed(snf_, uint32_t(snf_.size())), SNF_NODE);
    // The HN-D is compared with a fixed 1: a mesh file has to place it whatever the other counts
    // are.
    ok &= compare(1, hnd_.crosspoint >= 0 ? 1 : 0, HND_NODE);
    ok &= compare(cxraCount_, placed(cxra_, uint32_t(cxra_.size())), CXRA_NODE);
    ok &= compare(cxhaCount_, placed(cxha_, uint32_t(cxha_.size())), CXHA_NODE);
    ok &= compare(cxrhCount_, placed(cxrh_, uint32_t(cxrh_.size())), CXRH_NODE);
    return ok;
}

// ---- automatic placement ----

bool hln_base_config::attachNode(uint32_t crosspoint, uint32_t port, NodeRecord& r) {
    // Checks the range but not whether the port is taken. The automatic placement calls it with a
    // port that findFreePort has just found empty.
    if (crosspoint >= crosspoints_.size() || port >= kMaxPorts)
        return false;
    Crosspoint& xp = crosspoints_[crosspoint];
    r.crosspoint = int32_t(crosspoint);
    r.port = port;
    r.device = uint32_t(xp.devices[port].size());
    xp.devices[port].push_back(&r);
    // These codes must match deviceTypeCode, which placeNode uses; xpPortDeviceType returns
    // whichever was stored, so automatic and file placement have to agree.
    switch (r.kind) {
    case HNF_NODE: xp.deviceType[port] = 14; break;
    case HNI_NODE: xp.deviceType[port] = 9; break;
    case HNT_NODE: xp.deviceType[port] = 8; break;
    case HND_NODE: xp.deviceType[port] = 10; break;
    case RNF_NODE: xp.deviceType[port] = r.externalSam ? 4 : 5; break;
    case RNI_NODE: xp.deviceType[port] = 1; break;
    case RND_NODE: xp.deviceType[port] = 2; break;
    case SNF_NODE: xp.deviceType[port] = 12; break;
    case SBSX_NODE: xp.deviceType[port] = 13; break;
    case CXHA_NODE: xp.deviceType[port] = 17; break;
    case CXRA_NODE: xp.deviceType[port] = 18; break;
    case CXRH_NODE: xp.deviceType[port] = 19; break;
    default: xp.deviceType[port] = 0; break;
    }
    return true;
}

// Finds an empty port on a crosspoint whose other ports do not hold the same kind. With an RN-I on
// port 0, a second RN-I is refused port 1 but an HN-F gets it. Passing INVALID_NODE switches the
// kind test off, as no placed node has that kind.
bool hln_base_config::findFreePort(uint32_t crosspoint, uint32_t kind, uint32_t& port) const {
    if (crosspoint >= crosspoints_.size())
        return false;
    const Crosspoint& xp = crosspoints_[crosspoint];
    // The limit comes from the product and kMaxPorts from the array size; the smaller one keeps
    // the index inside the array.
    const uint32_t ports = std::min<uint32_t>(limits_.devicePortsPerXp, kMaxPorts);
    for (uint32_t p = 0; p < ports; ++p) {
        if (!xp.devices[p].empty())
            continue;
        bool sameKindElsewhere = false;
        // Looking at the first device of a port is enough, because devices sharing a port are of
        // one kind.
        for (uint32_t q = 0; q < ports; ++q)
            if (q != p && !xp.devices[q].empty() && xp.devices[q].front()->kind == kind)
                sameKindElsewhere = true;
        if (!sameKindElsewhere) {
            port = p;
            return true;
        }
    }
    return false;
}

// Walks row 0, the last row, the left column and the right column, and takes the first fit. In a 3
// by 3 mesh the order is 0, 1, 2, 6, 7, 8, 3, then 2 again and 5. On failure crosspoint still
// holds the last one tried, so callers may use it only after true.
bool hln_base_config::findEdgeXp(uint32_t kind, uint32_t& crosspoint, uint32_t& port) const {
    auto at = [&](uint32_t x, uint32_t y) {
        crosspoint = y * columns_ + x;
        return findFreePort(crosspoint, kind, port);
    };
    for (uint32_t x = 0; x < columns_; ++x)
        if (at(x, 0))
            return true;
    // The test on rows_ comes first because rows_ - 1 would wrap for an empty mesh.
    for (uint32_t x = 0; rows_ && x < columns_; ++x)
        if (at(x, rows_ - 1))
            return true;
    for (uint32_t y = 1; rows_ > 2 && y + 1 < rows_; ++y)
        if (at(0, y))
            return true;
    // Starts at y 0 and so tries that corner a second time; it was refused before and is refused
    // again, which changes nothing.
    for (uint32_t y = 0; rows_ >= 2 && columns_ && y + 1 < rows_; ++y)
        if (at(columns_ - 1, y))
            return true;
    return false;
}

// Places nodes in a fixed order, each taking the first free port, so the order of the steps
// decides the result. With no plain HN-I, one RN-I, one SN-F and one RN-F on a 2 by 2 mesh, the
// RN-I gets crosspoint 0 port 0, the SN-F crosspoint 0 port 1 and the RN-F crosspoint 1 port 0.
// Moving a step would change node ids for existing setups.
bool hln_base_config::autoPlace(std::ostream& err) {
    prepareTables();
    if (!crosspointsReady()) {
        err << "Invalid " << productName_ << " configuration. The mesh of " << columns_ << " x " << rows_
            << " XP is larger than " << limits_.crosspointsMax << " XP\n";
        return false;
    }
    auto fail = [&](const std::string& text) {
        err << "Invalid " << productName_ << " configuration. " << text << "\n";
        return false;
    };
    // Shared by the lambdas below: a successful search leaves its answer in these two, and
    // attachNode must use it before the next search.
    uint32_t xp = 0, port = 0;
    auto onEdge = [&](std::vector<NodeRecord>& t, uint32_t n, uint32_t kind, const char* text) {
        for (uint32_t i = 0; i < std::min<uint32_t>(n, uint32_t(t.size())); ++i) {
            // First looks for an edge crosspoint without a node of this kind, then accepts any
            // free edge port. This spreads a kind out while there is room.
            if (!findEdgeXp(kind, xp, port) && !findEdgeXp(INVALID_NODE, xp, port))
                return fail(text + std::to_string(i));
            attachNode(xp, port, t[i]);
        }
        return true;
    };
    const uint32_t plainHni = hniClassCount_ >= hntCount_ + hndCount_ ? hniClassCount_ - hntCount_ - hndCount_ : 0;
    if (!onEdge(rni_, rniCount_, RNI_NODE, "Cannot find any edge XP to place rni node rni") ||
        !onEdge(rnd_, rndCount_, RND_NODE, "Cannot find any edge XP to place rnd node rnd") ||
        !onEdge(hni_, plainHni, HNI_NODE, "Cannot find any edge XP to place hni node hni") ||
        !onEdge(snf_, snfCount_, SNF_NODE, "Cannot find any edge XP to place snf node snf") ||
        !onEdge(sbsx_, sbsxCount_, SBSX_NODE, "Cannot find any edge XP to place sbsx node sbsx"))
        return false;
    const uint32_t count = uint32_t(crosspoints_.size());
    // Starts at crosspoint 1, so this fallback does not offer crosspoint 0.
    auto anyFrom1 = [&]() {
        for (xp = 1; xp < count; ++xp)
            if (findFreePort(xp, INVALID_NODE, port))
                return true;
        return false;
    };
    for (uint32_t i = 0; i < std::min<uint32_t>(rnfCount_, uint32_t(rnf_.size())); ++i) {
        // RN-Fs prefer the edge too but may fall back to an inner crosspoint, unlike the kinds
        // placed by onEdge.
        if (!findEdgeXp(RNF_NODE, xp, port) && !anyFrom1())
            return fail("Cannot find any XP to place rnf node RNF" + std::to_string(i));
        attachNode(xp, port, rnf_[i]);
    }
    for (uint32_t i = 0; i < std::min<uint32_t>(hnfCount_, uint32_t(hnf_.size())); ++i) {
        bool found = false;
        // HN-Fs go inside the mesh first, column by column. The interior needs at least 3 columns
        // and 3 rows; a 3 by 3 mesh has just crosspoint 4 there. Smaller meshes go straight to the
        // fallback.
        for (uint32_t x = 1; columns_ >= 3 && x + 1 < columns_ && !found; ++x)
            for (uint32_t y = 1; y + 1 < rows_ && !found; ++y)
                if (findFreePort(y * columns_ + x, INVALID_NODE, port)) {
                    // findFreePort sets the port but not the crosspoint, so the crosspoint has to
                    // be recorded here.
                    xp = y * columns_ + x;
                    found = true;
                }
        if (!found && count >= 2)
            found = anyFrom1();
        if (!found)
            return fail("Cannot find any XP to place hnf node HNF" + std::to_string(i));
        attachNode(xp, port, hnf_[i]);
    }
    for (uint32_t j = 0; j < std::min<uint32_t>(hntCount_, uint32_t(hnt_.size())); ++j) {
        // Searched with the HN-I kind, so an HN-T keeps off crosspoints where a plain HN-I already
        // sits. There is no second attempt without that condition, and the HN-D below is treated
        // the same way.
        if (!findEdgeXp(HNI_NODE, xp, port))
            return fail("Cannot find any XP to place HNT node");
        attachNode(xp, port, hnt_[j]);
    }
    if (!findEdgeXp(HNI_NODE, xp, port))
        return fail("Cannot find any XP to place HND node");
    attachNode(xp, port, hnd_);
    return onEdge(cxra_, cxraCount_, CXRA_NODE, "Cannot find any edge XP to place cxra node cxra") &&
           onEdge(cxha_, cxhaCount_, CXHA_NODE, "Cannot find any edge XP to place cxha node cxha") &&
           onEdge(cxrh_, cxrhCount_, CXRH_NODE, "Cannot find any edge XP to place cxrh node cxrh");
}

// ---- numbering ----

bool hln_base_config::registerNodeIds(const NodeRecord* records, uint32_t n, std::ostream& err, const char* name,
                                      std::map<uint32_t, const NodeRecord*>& ids) const {
    // Stops at the first unplaced record or repeated id of this group. The ids map is passed in
    // and shared across groups, so a clash between two different kinds is found as well.
    for (uint32_t i = 0; i < n; ++i) {
        const NodeRecord& r = records[i];
        if (r.crosspoint < 0) {
            err << "\nNo valid node placement specified for component " << name << i << "\n";
            return false;
        }
        auto it = ids.find(nodeIdOf(r));
        if (it != ids.end()) {
            err << "\nNode placement for component " << name << i << " conflicts with "
                << nodeTypeName(it->second->kind) << it->second->logicalIndex << "\n";
            return false;
        }
        ids[nodeIdOf(r)] = &r;
    }
    return true;
}

// The id map lives only for this call; what remains is the verdict and the messages. It must run
// after assignHnPorts, which puts the HN-T and HN-D copies into the HN-I table that is read here.
bool hln_base_config::buildNodeIdMap(std::ostream& err) const {
    std::map<uint32_t, const NodeRecord*> ids;
    auto enter = [&](const NodeRecord* records, uint32_t n, const char* name) {
        return registerNodeIds(records, n, err, name, ids);
    };
    auto table = [&](const std::vector<NodeRecord>& t, uint32_t n, const char* name) {
        return enter(t.data(), std::min<uint32_t>(n, uint32_t(t.size())), name);
    };
    const uint32_t plainHni = hniClassCount_ >= hntCount_ + hndCount_ ? hniClassCount_ - hntCount_ - hndCount_ : 0;
    // Every kind is checked, each to its first fault, so that one report names them all.
    // The HN-I family through its copies in the HN-I table, which holds it in port order.
    auto hniFrom = [&](uint32_t first, uint32_t n, const char* name) {
        // A group starting past the end of the table is acceptable when it is empty; otherwise the
        // length is cut to the records that exist.
        return first >= hni_.size() ? n == 0 : enter(hni_.data() + first, std::min<uint32_t>(n, uint32_t(hni_.size()) - first), name);
    };
    const uint32_t d = hniClassCount_ >= hndCount_ ? hniClassCount_ - hndCount_ : 0;
    // In the lines that follow, the call stands to the left of && so that it runs even after an
    // earlier kind has failed.
    bool ok = table(hnf_, hnfCount_, "HNF");
    ok = hniFrom(0, plainHni, "HNI") && ok;
    ok = hniFrom(plainHni, hntCount_, "HNT") && ok;
    ok = table(rnf_, rnfCount_, "RNF") && ok;
    ok = table(rni_, rniCount_, "RNI") && ok;
    ok = table(rnd_, rndCount_, "RND") && ok;
    ok = table(snf_, snfCount_, "SNF") && ok;
    ok = table(sbsx_, sbsxCount_, "SBSX") && ok;
    ok = hniFrom(d, hndCount_ ? 1 : 0, "HND") && ok;
    ok = table(cxra_, cxraCount_, "CXRA") && ok;
    ok = table(cxha_, cxhaCount_, "CXHA") && ok;
    ok = table(cxrh_, cxrhCount_, "CXRH") && ok;
    return ok;
}

// Describes one index map parameter: whose records it renumbers, how many entries it must have and
// how an index becomes a port. The pointers refer to live records in the tables.
struct hln_base_config::MapKind {
    uint32_t kind;                 // the kind the messages name
    std::vector<NodeRecord*> range; // the records remapped, in table order
    uint32_t count;                 // ports read
    // Node kinds an id in the map may resolve to. This is wider than kind for the HN-I family and
    // for RN-I, whose map may also name RN-Ds.
    std::vector<uint32_t> accepted;
    // With 4 RN-Fs and 1 RN-D, the RN-I map has stride 3 and base 3 * 1 + 4 = 7, so index 2 gives
    // port 13.
    uint32_t stride, base;          // port index = stride * m + base
};

// Checks the whole map before it changes a record, so a failed or ended map leaves the numbering
// as it was. The first loop turns index to node id into node id to index, and the second walks the
// records and looks each one up by its id.
hln_base_config::MapResult hln_base_config::applyIndexMap(const std::string& value, const MapKind& k,
                                                          std::ostream& err) {
    // The parameter holds bare members, so braces are added to make it a document the reader can
    // take.
    const std::string text = "{" + value + "}";
    NonStandardJSONStringReader reader(text);
    mfw::JSONValue doc;
    if (!reader.readDocument(doc) || !doc.isObject()) {
        err << "\n Invalid format of port to nodeid map in '" << value << "'\n";
        return MapResult::kFailed;
    }
    // Member names as written, blanks around them dropped.
    std::map<std::string, const mfw::JSONValue*> members;
    for (auto it = doc.objectBegin(); it != doc.objectEnd(); ++it) {
        std::string name = it->first;
        const std::size_t a = name.find_first_not_of(" \t\n"), b = name.find_last_not_of(" \t\n");
        name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
        // emplace does not overwrite, so when a name occurs twice the first entry met is kept.
        members.emplace(name, &it->second);
    }
    std::map<uint32_t, uint32_t> portOf;
    // Indices 0 to count - 1 must all be present. Members with other names are not looked at.
    for (uint32_t i = 0; i < k.count; ++i) {
        auto m = members.find(std::to_string(i));
        if (m == members.end() || !m->second->isInteger()) {
            err << "\nWARNING: Unable to find entry for index " << i << " in nodeid string '" << value << "' for "
                << nodeTypeName(k.kind);
            return MapResult::kEnded;
        }
        const mfw::JSONValue& v = *m->second;
        // A node id is 32 bits: a negative or wider number names no node.
        if (v.getKind() == mfw::JSONValue::NegativeInteger || v.getUInt64() > 0xFFFFFFFFull) {
            // Negating in unsigned arithmetic gives the magnitude without overflow even for the
            // smallest 64-bit number; -5 prints as -0x5. The stream goes back to decimal
            // afterwards because later text shares it.
            err << "\nNodeid " << (v.getKind() == mfw::JSONValue::NegativeInteger ? "-0x" : "0x") << std::hex
                << (v.getKind() == mfw::JSONValue::NegativeInteger ? 0 - uint64_t(v.getInt64()) : v.getUInt64()) << std::dec
                << " is not a valid " << nodeTypeName(k.kind) << " in nodeid string '" << value << "'\n";
            return MapResult::kFailed;
        }
        const uint32_t id = v.getUInt32();
        uint32_t kind = 0, index = 0, port = 0;
        if (!lookupNode(id, kind, index, port) ||
            std::find(k.accepted.begin(), k.accepted.end(), kind) == k.accepted.end()) {
            err << "\nNodeid 0x" << std::hex << id << std::dec << " is not a valid " << nodeTypeName(k.kind)
                << " in nodeid string '" << value << "'\n";
            return MapResult::kFailed;
        }
        // A node can have just one index, so a second entry for the same id is refused instead of
        // overwriting the first.
        if (portOf.count(id)) {
            err << "\nDuplicate entry found for nodeid " << id << " in nodeid string '" << value << "'\n";
            return MapResult::kFailed;
        }
        portOf[id] = i;
    }
    for (NodeRecord* r : k.range) {
        // nodeIdOf depends on the placement and not on the indices, so ids stay stable while the
        // records are being renumbered.
        auto it = portOf.find(nodeIdOf(*r));
        // A record whose id the map does not name gets index 0.
        const uint32_t m = it == portOf.end() ? 0 : it->second;
        r->logicalIndex = m;
        r->portIndex = k.stride * m + k.base;
    }
    return MapResult::kApplied;
}

// A failed map is reported under its kind's heading; one that ended at a missing entry says only that.
void hln_base_config::mapIndexToNodeId(const std::string& value, const MapKind& k, const Report& report) {
    // Collects the text apart from other messages, so that it can be put behind the heading and
    // sent as one report.
    std::ostringstream err;
    switch (applyIndexMap(value, k, err)) {
    case MapResult::kApplied: break;
    case MapResult::kEnded: report(err.str(), kFatal); break;
    case MapResult::kFailed:
        report("\nWARNING: Unable to map " + std::string(nodeTypeName(k.kind)) + "S to node index from parameter." +
                   err.str(),
               kFatal);
        break;
    }
}

// Numbers the HN-I family in steps that build on each other: default numbers, mesh order if placed
// automatically, the user's map, then the copies into the HN-I table and its sort. Placement must
// be complete, because both the mesh order and the map work from where the nodes sit.
void hln_base_config::assignHnPorts(const mfw::Params& params, bool automatic, const Report& report) {
    const uint32_t total = hniClassCount_;
    const uint32_t d = total >= hndCount_ ? total - hndCount_ : 0;
    // With a family of 4, one HN-T and one HN-D, the plain HN-Is are 0 and 1, the HN-T is 2 and
    // the HN-D is 3.
    const uint32_t firstHnt = total >= hntCount_ + hndCount_ ? total - hntCount_ - hndCount_ : 0;
    hnd_.logicalIndex = hnd_.portIndex = d;
    // -1 means unset and is resolved at the end, when the HN-D's final number is known.
    int32_t port = int32_t(mfw::getIntParameter(params, "default_hni_port", 0xFFFFFFFF, 0, -1));
    for (uint32_t j = 0; j < hntCount_ && j < hnt_.size(); ++j)
        hnt_[j].logicalIndex = hnt_[j].portIndex = firstHnt + j;
    // The HN-I family in one list: the plain HN-Is, the HN-Ts, the HN-D.
    std::vector<NodeRecord*> family;
    // Pointers, not copies, so renumbering through this list changes the real records, including
    // the HN-D outside the tables.
    for (uint32_t i = 0; i < firstHnt && i < hni_.size(); ++i)
        family.push_back(&hni_[i]);
    for (uint32_t j = 0; j < hntCount_ && j < hnt_.size(); ++j)
        family.push_back(&hnt_[j]);
    if (hndCount_)
        family.push_back(&hnd_);
    if (automatic) {
        // Numbered in mesh order, unplaced records last.
        std::vector<NodeRecord*> order = family;
        // Sorts pointers, so the records stay where the crosspoints point to. Order is by row,
        // column, port and device.
        std::stable_sort(order.begin(), order.end(), [&](const NodeRecord* a, const NodeRecord* b) {
            if ((a->crosspoint < 0) != (b->crosspoint < 0))
                return a->crosspoint >= 0;
            // Two unplaced records compare as equal, which the sort requires of its comparison;
            // being stable, it keeps their family order.
            if (a->crosspoint < 0)
                return false;
            const Crosspoint &A = crosspoints_[a->crosspoint], &B = crosspoints_[b->crosspoint];
            if (A.y != B.y)
                return A.y < B.y;
            if (A.x != B.x)
                return A.x < B.x;
            if (a->port != b->port)
                return a->port < b->port;
            return a->device < b->device;
        });
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i]->logicalIndex = order[i]->portIndex = i;
    }
    const std::string map = mfw::getStringParameter(params, "hni_index_to_nodeid", "");
    if (!map.empty()) {
        // Must come before the copies below are made: they are taken by value, so a later change
        // to an HN-T or the HN-D would not reach them.
        mapIndexToNodeId(map, MapKind{HNI_NODE, family, total, {HNI_NODE, HNT_NODE, HND_NODE}, 1, 0}, report);
    }
    // The HN-I table ends with copies of the HN-Ts and the HN-D, so a look-up by HN-I number
    // finds every member of the family; the whole family is then kept in port order, so that
    // routing finds port n at position n even after the map moved an HN-T or the HN-D.
    for (uint32_t j = 0; j < hntCount_ && j < hnt_.size() && firstHnt + j < hni_.size(); ++j)
        hni_[firstHnt + j] = hnt_[j];
    if (hndCount_ && d < hni_.size())
        hni_[d] = hnd_;
    // Sorts the family's part of the table; unused records behind it must not mix in, as their
    // initial port numbers could fall among the real ones.
    const std::size_t members = std::min<std::size_t>(total, hni_.size());
    std::stable_sort(hni_.begin(), hni_.begin() + members,
                     [](const NodeRecord& a, const NodeRecord& b) { return a.portIndex < b.portIndex; });
    // The crosspoints follow the plain HN-Is to their new positions; the HN-Ts and the HN-D
    // stay attached through their own records.
    for (uint32_t i = 0; i < members; ++i) {
        const NodeRecord& r = hni_[i];
        // The sort moved records by value, so the stored pointers still aim at the old positions.
        // Only plain HN-Is are re-aimed; the copies are skipped by their kind, which keeps hnt_
        // and hnd_ as the attached records.
        if (r.kind == HNI_NODE && r.crosspoint >= 0 && size_t(r.crosspoint) < crosspoints_.size() && r.port < kMaxPorts &&
            r.device < crosspoints_[r.crosspoint].devices[r.port].size())
            crosspoints_[r.crosspoint].devices[r.port][r.device] = &hni_[i];
    }
    // Unset, the default port is the HN-D's, wherever the map put it.
    if (port == -1)
        port = int32_t(hnd_.portIndex);
    defaultHniPort_ = uint32_t(port);
    // An explicit default port is accepted only when it is the HN-D's own number. In a family of 4
    // numbered by default, that is 3.
    if (hnd_.portIndex != uint32_t(port)) {
        std::ostringstream os;
        os << productName_ << " HND index = " << hnd_.portIndex << " does not match the default_hni_port value = " << port
           << ".Please review the HNI indexes and default_hni_port";
        report(os.str(), kFatal);
    }
}

// ---- the dump ----

std::string hln_base_config::dumpText() const {
    // Prints the grid first and then the node ids by kind, so it should run after the numbering is
    // final.
    std::ostringstream os;
    const std::string rule30(30, '-'), rule25(25, '-');
    os << "\n" << rule30 << "\n " << productName_ << " Mesh Configuration\n" << rule30 << "\n\n";
    const uint32_t ports = limits_.devicePortsPerXp;
    for (uint32_t i = 0; i < crosspoints_.size(); ++i) {
        const uint32_t x = i % columns_, y = i / columns_;
        os << "XP" << i << "(" << x << "," << y << ") = (";
        for (uint32_t p = 0; p < ports; ++p) {
            // The reference has to bind to something even for a port beyond the array, so port 0
            // stands in and the count below is forced to 0, which prints NULL.
            const std::vector<NodeRecord*>& devices = p < kMaxPorts ? crosspoints_[i].devices[p] : crosspoints_[i].devices[0];
            const std::size_t c = p < kMaxPorts ? devices.size() : 0;
            std::string text;
            if (c == 1) {
                text = std::string(nodeTypeName(devices[0]->kind)) + std::to_string(devices[0]->logicalIndex);
            } else if (c >= 2 && c <= 4) {
                text = "[ CAL ] - ";
                for (std::size_t k = 0; k < c; ++k)
                    text += (k ? ", " : "") + std::string(nodeTypeName(devices[k]->kind)) +
                            std::to_string(devices[k]->logicalIndex);
            } else {
                text = "NULL";
            }
            if (p == 0)
                os << std::right << std::setw(10) << text << ":";
            else
                os << std::left << std::setw(10) << text << ")  ";
        }
        // Resets the alignment that the second port's column changed, since it would otherwise
        // stay in force for the next crosspoint.
        os << std::right;
        if (x == columns_ - 1 && i != 0)
            os << "\n\n";
    }
    os << "\n\n";
    const uint32_t plainHni = hniClassCount_ >= hntCount_ + hndCount_ ? hniClassCount_ - hntCount_ - hndCount_ : 0;
    const struct {
        uint32_t kind, count;
    } kinds[] = {{RNF_NODE, rnfCount_}, {RNI_NODE, rniCount_}, {RND_NODE, rndCount_}, {HNF_NODE, hnfCount_},
                 {HNI_NODE, plainHni},  {HNT_NODE, hntCount_}, {SNF_NODE, snfCount_}, {HND_NODE, 1},
                 {SBSX_NODE, sbsxCount_}, {CXRA_NODE, cxraCount_}, {CXHA_NODE, cxhaCount_}, {CXRH_NODE, cxrhCount_},
                 {MTU_NODE, mtsxCount_}};
    for (const auto& k : kinds) {
        // Kinds with no nodes are left out, heading included.
        if (!k.count)
            continue;
        const char* name = nodeTypeName(k.kind);
        os << rule25 << "\n" << name << " NODE_ID VALUES\n" << rule25 << "\n\n";
        for (uint32_t i = 0; i < k.count; ++i) {
            const NodeRecord& r = findNode(k.kind, i);
            os << "  " << name << i << " = 0x" << std::hex << nodeIdOf(r) << std::dec;
            switch (k.kind) {
            case HNI_NODE: case HNT_NODE: case HND_NODE: os << "\tpvbus_m_hni[" << r.portIndex << "]"; break;
            case RNF_NODE: os << "\tpvbus_s_rnf[" << r.portIndex << "]"; break;
            case RNI_NODE: case RND_NODE: {
                // An RN-I or RN-D owns three consecutive ports, counted here from the end of the
                // RN-Fs. With 4 RN-Fs, port index 7 gives q 3 and prints 3, 4 and 5.
                const uint32_t q = r.portIndex - rnfCount_;
                os << "\tpvbus_s_rni[" << q << "]  \tpvbus_s_rni[" << q + 1 << "]  \tpvbus_s_rni[" << q + 2 << "]";
                break;
            }
            case SNF_NODE: os << "\tpvbus_m_snf[" << r.portIndex << "]"; break;
            default: break;
            }
            os << "\n";
            // Leaves a gap after indices 4, 8, 12 and so on, which makes the first block five
            // lines long and the later ones four.
            if (i && i % 4 == 0)
                os << "\n\n";
        }
        os << "\n\n";
    }
    return os.str();
}

// ---- the sequence ----

void hln_base_config::readRevision(const mfw::Params& params, const Report& report) {
    // An absent parameter selects r1p1. An unknown name is reported and revision_ keeps the value
    // it had.
    const std::string rev = mfw::getStringParameter(params, "revision", "r1p1");
    if (rev == "r1p1")
        revision_ = 0;
    else if (rev == "r3p0")
        revision_ = 1;
    else
        report(productName_ + ": Invalid Component Revision (" + rev + ")", kFatal);
}

// Runs the whole build in an order that matters: parameters, mesh file, count checks, placement,
// numbering, index maps, RNSAM ids, dump. Each stage reads what the earlier ones wrote. Problems
// go to report, and the code carries on if that call returns, so later stages cope with partly
// filled data.
void hln_base_config::configure(const mfw::Params& params, const Report& report, const std::string& exeDir) {
    prepareTables();
    readRevision(params, report);
    // The base's low bits, by the size known now (the file is read later).
    const uint64_t base = uint64_t(mfw::getIntParameter(params, "periphbase", 0x2C000000, 0, -1));
    // Clears the low address bits so the base is aligned to the configuration space. If that space
    // took 28 bits, 0x2C000000 would become 0x20000000. The 64-bit one keeps shifts of 32 and more
    // defined.
    periphbase_ = base & ~((uint64_t(1) << configSpaceAddressBits()) - 1);
    const std::string file = mfw::getStringParameter(params, "mesh_config_file", "");
    const std::string sizeText = mfw::getStringParameter(params, "hnf_cache_size", "128KB");
    const uint32_t size = parseCacheSize(sizeText);
    snfHashing_ = mfw::getBoolParameter(params, "enable_snf_hashing", false);
    // Absent parameters take their listed defaults, as the component's own parameter values do.
    forceRnsamInternal_ = mfw::getBoolParameter(params, "force_rnsam_internal", true);
    printHlnConfig_ = mfw::getBoolParameter(params, "print_hln_config", false);
    skipConfigCheck_ = mfw::getBoolParameter(params, "skip_hln_config_check", false);
    printHlnCcixConfig_ = mfw::getBoolParameter(params, "print_hln_ccix_config", false);
    const struct {
        const char* variable;
        bool* flag;
        const char* parameter;
    } switches[] = {{"KELVANE_HLN_INTERNAL_RNSAM", &forceRnsamInternal_, "force_rnsam_internal"},
                    {"KELVANE_HLN_DUMP_CONFIG", &printHlnConfig_, "print_hln_config"},
                    {"KELVANE_HLN_SKIP_CONFIG_CHECK", &skipConfigCheck_, "skip_hln_config_check"},
                    {"KELVANE_CCIX_CONFIG_DUMP", &printHlnCcixConfig_, "print_hln_ccix_config"}};
    // The mere presence of a variable turns its switch on, whatever its value, and it overrides a
    // parameter set to false. It cannot turn a switch off.
    for (const auto& s : switches)
        if (VQMEnvironmentVariables::is_env_present(s.variable)) {
            std::printf("\nWarning: %s is deprecated. Please use the parameter - %s\n", s.variable, s.parameter);
            std::fflush(stdout);
            *s.flag = true;
        }
    // Zero is a valid size too, although the message does not list it. The failure value of
    // parseCacheSize matches none of these.
    const uint32_t valid[] = {0, 128u << 10, 256u << 10, 512u << 10, 1u << 20, 2u << 20, 3u << 20, 4u << 20};
    if (std::find(std::begin(valid), std::end(valid), size) == std::end(valid)) {
        report("Invalid value of hnf_cache_size specified. Valid values are 128KB, 256KB, 512KB, 1MB, 2MB, 3MB, 4MB",
               kFatal);
    } else {
        hnfCacheSize_ = size;
        // 3 MB needs 12 ways to keep the number of sets a power of two: 3145728 / (12 * 64) =
        // 4096, while 16 ways would give 3072.
        hnfCacheWays_ = size == (3u << 20) ? 12 : 16;
    }
    const struct {
        const char* name;
        const char* fallback;
        std::string* text;
    } sets[] = {{"acchannelen_rnf", "0", &snoopText_},
                {"acchannelen_rni", "0", &dvmText_},
                {"rnf_sci_enable", "0x0", &rnfSciText_},
                {"rni_sci_enable", "0x0", &rniSciText_}};
    for (const auto& s : sets) {
        *s.text = mfw::getStringParameter(params, s.name, s.fallback);
        PortMask256 m;
        // Parses without a bit limit just to validate the text. The raw text is what is kept, and
        // the enable strings cut it to the node counts when they are asked for.
        if (!m.parseHex(*s.text, 0))
            report(std::string("Invalid value of ") + s.name + " parameter.", kFatal);
    }
    // The mesh file: read now, placed after the checks.
    std::unique_ptr<ConfigParserBase> reader;
    std::string path = file;
    if (file.empty()) {
        report("HLN mesh config file not provided, please mention using 'mesh_config_file' parameter.", kFatal);
    } else {
        std::ifstream probe(file);
        if (!probe.is_open() && !exeDir.empty())
            path = exeDir + "/" + file;
        reader = makeConfigParser(isJsonPath(file));
        std::ostringstream err;
        if (!reader->parse(*this, path, err))
            report(err.str(), kFatal);
    }
    if (skipConfigCheck_) {
        report("Skipping HLN mesh config check\n", kInfo);
    } else {
        std::ostringstream err;
        if (!checkCounts(err))
            report(err.str(), kFatal);
    }
    // The result can be ignored: both placement paths test the size again and report a mesh that
    // is too large.
    crosspointsReady();
    if (reader) {
        std::ostringstream err;
        bool placed = true;
        // Stops at the first record that fails. Coverage is then not checked, because the nodes
        // not yet placed would add misleading shortage messages.
        for (const PlacementRecord& r : reader->records)
            if (!placeNode(r.x, r.y, r.port, r.type, r.logicalId, r.externalSam != 0, err)) {
                report(err.str(), kFatal);
                placed = false;
                break;
            }
        if (placed && !checkPlacementCoverage(err))
            report(err.str(), kFatal);
    } else {
        std::ostringstream err;
        if (!autoPlace(err))
            report(err.str(), kFatal);
    }
    // Port numbers of the request and memory-side kinds and the RNSAM numbering; the HN-I
    // family is numbered next.
    completeNodeTables();
    // These kinds have no port numbering here, so the initial values from prepareTables are
    // cleared and a look-up reports port 0 for them.
    for (auto* t : {&cxra_, &cxha_, &cxrh_})
        for (NodeRecord& r : *t)
            r.portIndex = 0;
    // Passes true for automatic when there was no mesh file, which numbers the HN-I family by
    // position in the mesh instead of by table order.
    assignHnPorts(params, !reader, report);
    {
        std::ostringstream err;
        if (!buildNodeIdMap(err))
            report(err.str(), kFatal);
    }
    // Collects pointers to the configured records, cut to the table size. They stay valid through
    // the maps because the tables are not resized.
    auto firstOf = [](std::vector<NodeRecord>& t, uint32_t n) {
        std::vector<NodeRecord*> v;
        for (uint32_t i = 0; i < std::min<uint32_t>(n, uint32_t(t.size())); ++i)
            v.push_back(&t[i]);
        return v;
    };
    // The bases below repeat the layout of completeNodeTables: RN-Fs first, then RN-Ds, then
    // RN-Is, with SBSX after the SN-Fs. An identity map therefore reproduces the default port
    // numbers.
    const uint32_t stride = limits_.rnPortCount;
    const struct {
        const char* parameter;
        MapKind kind;
    } maps[] = {
        {"rnf_index_to_nodeid", {RNF_NODE, firstOf(rnf_, rnfCount_), rnfCount_, {RNF_NODE}, 1, 0}},
        {"rni_index_to_nodeid",
         {RNI_NODE, firstOf(rni_, rniCount_), rniCount_, {RNI_NODE, RND_NODE}, stride, stride * rndCount_ + rnfCount_}},
        {"rnd_index_to_nodeid", {RND_NODE, firstOf(rnd_, rndCount_), rndCount_, {RND_NODE}, stride, rnfCount_}},
        {"snf_index_to_nodeid", {SNF_NODE, firstOf(snf_, snfCount_), snfCount_, {SNF_NODE}, 1, 0}},
        {"sbsx_index_to_nodeid", {SBSX_NODE, firstOf(sbsx_, sbsxCount_), sbsxCount_, {SBSX_NODE}, 1, snfCount_}},
    };
    for (const auto& m : maps) {
        const std::string value = mfw::getStringParameter(params, m.parameter, "");
        // Without a map the numbers from completeNodeTables stand.
        if (value.empty())
            continue;
        mapIndexToNodeId(value, m.kind, report);
    }
    // Repeated because the maps may have changed the logical order, and RNSAM ids are handed out
    // in that order to the RN-Fs and the other requesters.
    numberRnsams();
    // Comes last so that the dump shows the indices and ports after mapping.
    dumpConfiguration(report);
}

void hln_base_config::dumpConfiguration(const Report& report) const {
    if (printHlnConfig_)
        report(dumpText(), kInfo);
}

} // namespace HLN310Interconnect
