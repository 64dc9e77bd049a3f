// Software's programming of the HN-F address maps: slave-node targets, SN hashing and memory
// regions. Bad values are reported and left out, never refused.
#include <algorithm>
#include <sstream>

#include "hln310/register_handler.h"
#include "hln310/system_cache_routing.h"
#include "vqm/printers.h"

namespace HLN310Interconnect {

namespace {
// Turns what software writes into the HN-F and RNSAM registers into the lookup structures that
// request decoding reads. A write to an HN-F's address map sets that HN-F's slave-node targets,
// its hash bits and its memory regions. An RNSAM status write enables its requester and, when no
// RNSAM is currently the source, rebuilds the request-node map from the first one that is ready.
// That rebuild clears the old groups, then enters the hashed groups, the non-hashed regions and
// the GIC region in turn, each range tying a route to a target group. Both paths go through
// announceMapChange, so that decisions cached from the former map are dropped.
constexpr uint32_t kNodeIdMask = 0x7FF;
} // namespace

// Answers the node's port number, which is also what addHnfMemRegion stores in a region map, so
// both kinds of target read alike. An unknown id or a node that is neither SN-F nor SBSX gives -1,
// which callers take as "not set".
int32_t hln310_register_handler::snIndexOf(uint32_t nodeId) const {
    uint32_t kind = INVALID_NODE, index = 0, port = 0;
    if (!config_->lookupNode(nodeId, kind, index, port) || (kind != SNF_NODE && kind != SBSX_NODE))
        return -1;
    return int32_t(port);
}

// Reads the whole state again from both registers, so a write to either leaves the same result.
// Hashing is taken up only when the needed targets resolve: three for the three-SN hash, six for
// the six-SN one. Otherwise the flags end up false and the decode falls back to defaultSn.
void hln310_register_handler::onHnfSamControlWrite(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    Register* control = item(hnfSamControl, h);
    Register* six = nodes_.hnfNodes[h]->sam6SnNodeIdRegister();
    // Node ids lie 12 bits apart, three to a register: targets 0 to 2 come from the control
    // register and 3 to 5 from the second one. A null register reads as 0.
    const uint64_t c = control ? control->get() : 0, s = six ? six->get() : 0;
    const int32_t sn[6] = {snIndexOf(c & kNodeIdMask),       snIndexOf(c >> 12 & kNodeIdMask),
                           snIndexOf(c >> 24 & kNodeIdMask), snIndexOf(s & kNodeIdMask),
                           snIndexOf(s >> 12 & kNodeIdMask), snIndexOf(s >> 24 & kNodeIdMask)};
    hln310_hnf_sam& R = hnfSams_[h];
    // Must be stored before checkCacheGroupTargets, which compares this HN-F's defaultSn with
    // those of its group.
    R.defaultSn = sn[0];
    checkCacheGroupTargets(h);
    bool three = false, sixSn = false;
    if (sn[0] >= 0 && sn[1] >= 0 && sn[2] >= 0) {
        R.invertTopBit = (c >> 63 & 1) != 0;
        R.topBit0 = uint32_t(c >> 40 & 0x3F);
        R.topBit1 = uint32_t(c >> 48 & 0x3F);
        if ((c >> 37 & 1) && sn[3] >= 0 && sn[4] >= 0 && sn[5] >= 0) {
            for (int i = 0; i < 6; ++i)
                R.snTargets[i] = sn[i];
            R.topBit2 = uint32_t(c >> 56 & 0x3F);
            sixSn = true;
        }
        if (c >> 36 & 1) {
            R.topBit2 = 0;
            for (int i = 0; i < 3; ++i)
                R.snTargets[i] = sn[i];
            three = true;
        }
    }
    R.threeSn = three;
    R.sixSn = sixSn;
    announceMapChange();
    reportHnfSam(h);
}

// Rebuilds the map from all of this HN-F's region registers, because the range a register held
// before the write is no longer known and could not be taken out singly.
void hln310_register_handler::onHnfSamMemRegionWrite(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    hnfSams_[h].regionMap.clear();
    announceMapChange();
    const uint32_t m = config_->hnfCallbackRegisters();
    for (uint32_t r = 0; r < m; ++r)
        if (Register* reg = item(hnfSamMemRegion, h * m + r))
            addHnfMemRegion(reg->get(), h);
    reportHnfSam(h);
}

void hln310_register_handler::addHnfMemRegion(uint64_t value, uint32_t h) {
    // Bit 63 marks the region valid; without it the register adds nothing and nothing is reported.
    if (!(value >> 63) || h >= hnfSams_.size())
        return;
    const uint32_t id = uint32_t(value & kNodeIdMask);
    uint32_t kind = INVALID_NODE, index = 0, port = 0;
    if (!config_->lookupNode(id, kind, index, port))
        kind = INVALID_NODE;
    const uint64_t start = value & 0x0000FFFFFC000000ull;
    // The size field counts doublings of 64 MiB: a field of 2 gives 2^28 bytes, 256 MiB. The end
    // is inclusive, as assign is given it throughout.
    const uint64_t end = start + (uint64_t(1) << ((value >> 12 & 0x1F) + 26)) - 1;
    if (kind != SNF_NODE && kind != SBSX_NODE) {
        traces.invalidTargetNode.fire(kind, id, uint32_t(SNF_NODE));
        return;
    }
    hnfSams_[h].regionMap.assign(start, end, int32_t(port));
}

// Finds out whether the HN-Fs of one cache group disagree on their default slave node, and writes
// the verdict to the members of the group, not just to h. Each member's groupSn is its own
// default, or -1 when an unset default was met.
void hln310_register_handler::checkCacheGroupTargets(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    const uint64_t w = hnfRegionInfo(h);
    // The region word holds the region number in bits 0 to 15 and the group's HN-F count in bits
    // 16 to 31. A lone HN-F, or one in no group (word 0), has nobody to disagree with.
    if ((w >> 16 & 0xFFFF) < 2) {
        hnfSams_[h].groupMismatch = false;
        return;
    }
    const uint32_t region = uint32_t(w & 0xFFFF);
    if (region >= regionGroups_.size() || regionGroups_[region] >= targetGroups_.size())
        return;
    const std::vector<uint32_t>& L = targetGroups_[regionGroups_[region]].targets;
    const uint32_t count = uint32_t(hnfSams_.size());
    if (L.empty() || L.front() >= count)
        return;
    const int32_t c = hnfSams_[h].defaultSn;
    bool anyUnset = false;
    size_t last = 0;
    // Stops at the first member whose default differs from c, so last marks either that member or
    // the end of the list. With defaults 0, 0, 2 and c = 0 it stops at position 2, and the
    // comparison after the loop yields a mismatch.
    for (size_t i = 0; i < L.size(); ++i) {
        if (L[i] >= count)
            return;
        last = i;
        const int32_t sn = hnfSams_[L[i]].defaultSn;
        anyUnset = anyUnset || sn == -1;
        if (sn != c)
            break;
    }
    const bool mismatch = hnfSams_[L[last]].defaultSn != c;
    for (uint32_t m : L) {
        hnfSams_[m].groupMismatch = mismatch;
        hnfSams_[m].groupSn = anyUnset ? -1 : hnfSams_[m].defaultSn;
    }
}

std::string hln310_register_handler::describeHnfSam(const hln310_hnf_sam& R) {
    std::ostringstream out;
    const auto& keys = R.regionMap.ranges();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        auto next = std::next(it);
        // The map keeps only where each range begins, so a range ends one below the next key and
        // the last one runs to the top of the address space.
        const uint64_t end = next == keys.end() ? ~uint64_t(0) : next->first - 1;
        out << "\n";
        print_hex64(out, Hex64{it->first});
        out << " - ";
        print_hex64(out, Hex64{end});
        out << " = ";
        const uint32_t v = uint32_t(it->second);
        // The value -1, meaning no memory region, becomes a huge unsigned number here and falls
        // through to the hash targets or the default, the same order in which hashedSn chooses.
        if (v < 32) {
            out << "SNF" << v;
        } else if (R.sixSn || R.threeSn) {
            for (int i = 0; i < (R.sixSn ? 6 : 3); ++i)
                out << (i ? " SNF" : "SNF") << R.snTargets[i];
        } else if (uint32_t(R.defaultSn) < 32) {
            out << "SNF" << R.defaultSn;
        } else {
            out << "INVALID_NODE";
        }
    }
    return out.str();
}

// The text is costly to build, so it is made only when the trace source is active.
void hln310_register_handler::reportHnfSam(uint32_t h) {
    if (MeshTraceSources::active(traces.hnfsamMemoryMap))
        traces.hnfsamMemoryMap.fire(h, describeHnfSam(hnfSams_[h]).c_str());
}

void hln310_register_handler::announceMapChange() {
    if (systemCache_)
        systemCache_->announceBusMapChange();
    if (mapChanged_)
        mapChanged_();
}

} // namespace HLN310Interconnect

namespace HLN310Interconnect {

namespace {
// A 32-bit region descriptor: [start, end], or false when not valid.
bool descriptorRange(uint32_t d, uint64_t& start, uint64_t& end) {
    if (!(d & 1))
        return false;
    start = uint64_t(d >> 9 & 0x3FFFFF) << 26;
    end = start + (uint64_t(1) << ((d >> 4 & 0x1F) + 26)) - 1;
    return true;
}
// Picks the low half for an even i and the high half for an odd one. A null register gives 0,
// whose clear valid bit makes descriptorRange turn it down.
uint32_t half(Register* r, uint32_t i) { return r ? uint32_t(r->get() >> (32 * (i & 1))) : 0; }
// Four ids share a register, 12 bits apart: k = 5 reads bits 12 to 22 of the register the caller
// chose with k / 4.
uint32_t nodeIdEntry(Register* r, uint32_t k) { return r ? uint32_t(r->get() >> (12 * (k & 3))) & 0x7FF : 0; }
} // namespace

uint32_t hln310_register_handler::rnsamRequester(uint32_t i, uint32_t& kind) const {
    const hln_base_config& c = *config_;
    uint32_t index = 0;
    kind = INVALID_NODE;
    if (!c.rnsamOwner(i, kind, index))
        return 0xFFFFFFFFu;
    const uint32_t port = c.portNumberOf(kind, index);
    // Each RN-I and RN-D takes three numbers, each RN-F one: 4 RN-F, 2 RN-I and 1 RN-D make the
    // base 13, so CXRA 1 becomes requester 14.
    const uint32_t base = c.rnfCount() + 3 * (c.rniCount() + c.rndCount());
    if (kind == CXRA_NODE)
        return base + index;
    if (kind == CXRH_NODE)
        return base + c.cxhaCount() + index;
    return port;
}

// Works in two parts. First the enable bit is passed to each requester this RNSAM serves, and the
// cache drops what it holds for their ports. Then, if there is no source RNSAM in force, the first
// one with a ready status becomes the source and the whole request-node map is built from its
// registers.
void hln310_register_handler::onRnsamStatusWrite(uint32_t i) {
    if (i >= nodes_.rnsamNodes.size())
        return;
    const hln_base_config& c = *config_;
    Register* status = i < kRnsamCapacity ? &rnsamStatus[i] : nullptr;
    const bool f = status && (status->get() >> 1 & 1);
    uint32_t kind = INVALID_NODE, owner = 0;
    const uint32_t v = rnsamRequester(i, kind);
    // The cache is told the requester's port number; a CCIX requester's index lies past the ports.
    if (systemCacheControl_ && v != 0xFFFFFFFFu && c.rnsamOwner(i, kind, owner))
        systemCacheControl_->invalidateUpstreamPort(c.portNumberOf(kind, owner));
    setSamEnabled(v, f);
    // RN-F devices sharing a CAL port share its RNSAM.
    if (kind == RNF_NODE && c.typeHasCal(RNF_NODE)) {
        const uint32_t xp = c.xpIndexOf(RNF_NODE, owner), port = c.placementOf(RNF_NODE, owner) >> 8 & 0xff;
        for (uint32_t j = 0; j < c.limits().devicesPerPort; ++j) {
            uint32_t other = INVALID_NODE, index = 0;
            bool ext = false;
            // Devices on a port are numbered from 0 without gaps as far as this loop is concerned:
            // the first one absent ends the search.
            if (!c.deviceAt(xp, port, j, other, index, ext))
                break;
            if (other != RNF_NODE || index == owner)
                continue;
            const uint32_t r = c.portNumberOf(RNF_NODE, index);
            setSamEnabled(r, f);
            if (systemCacheControl_)
                systemCacheControl_->invalidateUpstreamPort(r);
        }
    }
    // An RN-I or RN-D has three consecutive requester numbers; v was handled above, and these are
    // the other two.
    if (kind == RNI_NODE || kind == RND_NODE)
        for (uint32_t k = 1; k <= 2; ++k) {
            if (systemCacheControl_)
                systemCacheControl_->invalidateUpstreamPort(v + k);
            setSamEnabled(v + k, f);
        }
    // The source is kept while the enable byte at its own RNSAM number is set.
    if (samSourceRnsam_ == 0xFFFFFFFFu || !samEnabled(samSourceRnsam_)) {
        for (uint32_t k = 0; k < nodes_.rnsamNodes.size(); ++k) {
            Register* s = k < kRnsamCapacity ? &rnsamStatus[k] : nullptr;
            // Takes only a status of exactly 2, the enable bit alone; any other bit set passes the
            // RNSAM over.
            if (!s || s->get() != 2)
                continue;
            samSourceRnsam_ = k;
            // Everything from the former map has to go before new entries are made: targetUsed
            // would otherwise find old targets in the list and refuse them, and region numbers
            // would not start again at 0.
            targetGroups_.clear();
            groupMap_.clear();
            regionMap_.clear();
            routeMap_.clear();
            regionCount_ = 0;
            if (systemCacheControl_)
                systemCacheControl_->resetRegions();
            announceMapChange();
            if (ocm_)
                ocm_->resetAllRegions();
            // A nonzero word means the HN-F already belongs to a group, so words left from the
            // former map would have its HN-Fs refused below.
            std::fill(hnfRegionInfo_.begin(), hnfRegionInfo_.end(), uint64_t(0));
            RNSAMComponentBase& r = *nodes_.rnsamNodes[k];
            // The hashed groups go first, so a later single region that names a target of theirs
            // is the one to be reported and left out.
            programSysCacheGroups(r);
            programNonHashedRegions(r);
            addGicMemRegion(r);
            // Runs over all HN-Fs once the groups stand. One that the new map puts in no group has
            // a zero word, which clears a groupMismatch kept from the former map.
            for (uint32_t h = 0; h < hnfSams_.size(); ++h)
                checkCacheGroupTargets(h);
            if (MeshTraceSources::active(traces.rnsamMemoryMap))
                traces.rnsamMemoryMap.fire(rnsamMemoryMapText().c_str());
            break;
        }
    }
    // Enabling a second RNSAM does not reprogram the map, which stays that of the source; it is
    // only reported.
    if (samSourceRnsam_ != i && samSourceRnsam_ != 0xFFFFFFFFu && f)
        traces.rnsamNotUnique.fire(i);
    // A live CCIX link learns the new map.
    if (anyCcixLinkUp())
        sendCcixConfiguration();
}

bool hln310_register_handler::targetUsed(uint32_t kind, uint32_t index) const {
    for (const TargetGroup& g : targetGroups_) {
        if (uint32_t(g.nodeType) != kind)
            break;
        if (std::find(g.targets.begin(), g.targets.end(), index) != g.targets.end())
            return true;
    }
    return false;
}

// Enters a range served by one node, with the type from the descriptor choosing the route. A
// region that is turned down returns early, so the trace at the end tells only of those entered.
void hln310_register_handler::addMemoryRegion(uint64_t start, uint64_t end, uint32_t nodeId, uint32_t type) {
    uint32_t kind = INVALID_NODE, x = 0;
    if (!config_->lookupNodeIndex(nodeId, kind, x))
        kind = INVALID_NODE;
    if (targetUsed(kind, x)) {
        traces.hashTargetAlreadyUsed.fire(nodeId, kind);
        return;
    }
    const uint64_t bytes = config_->hnfCacheSize();
    switch (type) {
    case 0: {
        if (kind != HNF_NODE) {
            traces.invalidTargetNode.fire(kind, nodeId, uint32_t(HNF_NODE));
            return;
        }
        if (hnfRegionInfo(x) != 0) {
            fire_trace_event_u32(traces.hnfMultipleScgGroup, x);
            return;
        }
        if (regionCount_ >= kHnfRegionEntries)
            return; // no region number left
        // Groups and regions are numbered apart, since an HN-I range takes a group but no region
        // number; regionGroups_ leads from a region back to its group.
        const uint32_t g = addTargetGroup(start, end, 0, HNF_NODE, x), r = regionCount_++;
        regionGroups_[r] = g;
        regionMap_.assign(start, end, int32_t(r));
        if (systemCacheControl_)
            systemCacheControl_->defineRegion(r, bytes);
        if (ocm_)
            ocm_->defineOcmRegion(r, start, end, uint32_t(bytes));
        // The count of 1 in bits 16 and up keeps the word nonzero even for region 0, which is how
        // a later region sees that this HN-F is taken.
        setHnfRegionInfo(x, r | 0x10000u);
        refreshHnfSettings(x);
        break;
    }
    case 2: {
        if (regionCount_ >= kHnfRegionEntries)
            return;
        addTargetGroup(start, end, ccixRoute_, CXRA_NODE, x);
        const uint32_t g = addTargetGroup(start, end, 0, CXRA_NODE, x), r = regionCount_++;
        regionGroups_[r] = g;
        regionMap_.assign(start, end, int32_t(r));
        if (systemCacheControl_)
            systemCacheControl_->defineRegion(r, bytes);
        break;
    }
    case 1: {
        if (kind != HNI_NODE && kind != HNT_NODE && kind != HND_NODE) {
            traces.invalidTargetNode.fire(kind, nodeId, uint32_t(HNI_NODE));
            return;
        }
        uint32_t port = 0;
        config_->lookupNodePort(nodeId, kind, port);
        // Route values from hniRouteBase_ up carry the HN-I port number, so the routing needs no
        // second lookup to find the port.
        addTargetGroup(start, end, hniRouteBase_ + port, HNI_NODE, x);
        break;
    }
    default:
        addTargetGroup(start, end, hniRouteBase_, HNC_NODE, x);
        break;
    }
    traces.addMemoryRegion.fire(type, start, end);
}

void hln310_register_handler::addGicMemRegion(RNSAMComponentBase& rnsam) {
    Register* r = rnsam.gicMemRegionRegister();
    const uint64_t v = r ? r->get() : 0;
    if (!(v & 1))
        return;
    const uint64_t start = v & 0x0000FFFFFFFF0000ull;
    // The size field counts doublings of 64 KiB: 0 gives 64 KiB and 7 gives 8 MiB. Node id and
    // type come from the same register, so the region then follows the rules of any other
    // single-node range.
    addMemoryRegion(start, start + (uint64_t(1) << (16 + (v >> 4 & 7))) - 1, uint32_t(v >> 52 & 0x7FF), uint32_t(v >> 2 & 3));
}

void hln310_register_handler::programNonHashedRegions(RNSAMComponentBase& rnsam) {
    for (uint32_t i = 0; i < config_->rnsamNonHashRegions(); ++i) {
        uint64_t start = 0, end = 0;
        const uint32_t d = half(rnsam.nonHashMemRegionRegister(i / 2), i);
        if (!descriptorRange(d, start, end))
            continue;
        addMemoryRegion(start, end, nodeIdEntry(rnsam.nonHashTargetNodeIdRegister(i / 4), i), d >> 2 & 3);
        if (cxraSamProgrammed_ && (d >> 2 & 3) == 2) {
            const auto& keys = cxraSamMap_.ranges();
            auto it = keys.find(start);
            // The CXRA map must hold this very range: a key at start, and the next key right after
            // end, or no next key when end is the top of the address space.
            const bool match = it != keys.end() && (std::next(it) == keys.end() ? end == ~uint64_t(0) : std::next(it)->first == end + 1);
            if (!match)
                traces.rnsamAndCxrasamMismatch.fire();
        }
    }
}

// Goes through the four group descriptors. One marked non-hashed is entered as a single-node
// region; the others gather c targets, and one bad target drops the whole group, so that the hash
// never picks from a partial list.
void hln310_register_handler::programSysCacheGroups(RNSAMComponentBase& rnsam) {
    const uint64_t counts = rnsam.hnCountRegister() ? rnsam.hnCountRegister()->get() : 0;
    const uint32_t hnfs = config_->hnfCount();
    auto count = [&](uint32_t i) { return uint32_t(counts >> (8 * i)) & 0x7F; };
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t start = 0, end = 0;
        const uint32_t d = half(rnsam.sysCacheGroupRegionRegister(i / 2), i);
        if (!descriptorRange(d, start, end))
            continue;
        const uint32_t t = d >> 2 & 3;
        if (d & 2) {
            addMemoryRegion(start, end, nodeIdEntry(rnsam.nonHashNodeIdRegister(), i), t);
            continue;
        }
        const uint32_t c = count(i);
        // The hash yields a whole number of bits, so the count must be a power of two: 6 & 5 is 4
        // and is refused, 8 & 7 is 0 and passes. Zero passes too and is skipped next, without a
        // report.
        if (c > hnfs || (c & (c - 1))) {
            traces.invalidScgCount.fire(i, c);
            continue;
        }
        // A group of more than eight HN-F takes the node-id registers of the next group.
        if (c == 0 || (count(0) >= 64 && i != 0) || (count(0) > 8 && i == 1) || (count(2) > 8 && i == 3))
            continue;
        static constexpr uint32_t kExpected[4] = {HNF_NODE, HNI_NODE, CXRA_NODE, INVALID_NODE};
        const uint32_t expected = kExpected[t];
        TargetGroup g;
        g.calPairs = calGroups_[i];
        bool ok = true;
        for (uint32_t j = 0; j < c && ok; ++j) {
            // Each group starts two registers after the one before, which is room for eight ids;
            // id j = 5 of group 1 is entry 1 of register 3.
            const uint32_t id = nodeIdEntry(rnsam.hnNodeIdRegister(2 * i + j / 4), j);
            uint32_t kind = INVALID_NODE, x = 0, port = 0;
            const bool known = config_->lookupNode(id, kind, x, port);
            const bool typeOk = expected == CXRA_NODE ? (kind == CXRA_NODE || kind == CXRH_NODE) : kind == expected;
            // A CAL partner past the HN-F count is kept: the decode answers no target for it.
            if (!known || !typeOk) {
                traces.invalidTargetNode.fire(known ? kind : uint32_t(INVALID_NODE), id, expected);
                ok = false;
            } else if (targetUsed(kind, x)) {
                traces.hashTargetAlreadyUsed.fire(id, kind);
                ok = false;
            } else if (kind == HNF_NODE && hnfRegionInfo(x) != 0) {
                fire_trace_event_u32(traces.hnfMultipleScgGroup, x);
                ok = false;
            } else {
                g.nodeType = int32_t(kind);
                g.targets.push_back(x);
                // Partners stand next to each other, so the lowest bit of the hash index chooses
                // within a pair.
                if (g.calPairs)
                    g.targets.push_back(x + 1);
            }
        }
        if (!ok || regionCount_ >= kHnfRegionEntries)
            continue;
        // The base-2 logarithm of c, 8 giving 3. It relies on c being nonzero, as __builtin_clz is
        // undefined for 0; the skip above sees to that.
        g.hashBits = 31 - __builtin_clz(c);
        // Copied because g is moved into the group list in the next step, while the targets are
        // still needed for the region words.
        const std::vector<uint32_t> targets = g.targets;
        const uint32_t gi = addTargetGroup(start, end, 0, std::move(g)), r = regionCount_++;
        regionGroups_[r] = gi;
        regionMap_.assign(start, end, int32_t(r));
        const uint64_t bytes = uint64_t(config_->hnfCacheSize()) * c;
        if (systemCacheControl_)
            systemCacheControl_->defineRegion(r, bytes);
        if (ocm_)
            ocm_->defineOcmRegion(r, start, end, uint32_t(bytes));
        traces.addMemoryRegion.fire(t, start, end);
        if (expected == HNF_NODE) {
            // The word is region, count and position: region 1, four HN-Fs, position 2 gives
            // 0x200040001. It must be written before checkCacheGroupTargets, which finds the group
            // through it.
            for (uint32_t p = 0; p < targets.size(); ++p)
                setHnfRegionInfo(targets[p], r | uint64_t(c) << 16 | uint64_t(p) << 32);
            checkCacheGroupTargets(targets.front());
            refreshHnfSettings(targets.front());
        }
    }
}

std::string hln310_register_handler::rnsamMemoryMapText() const {
    std::ostringstream out;
    const auto& keys = groupMap_.ranges();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        auto next = std::next(it);
        out << "\n ";
        print_hex64(out, Hex64{it->first});
        out << " - ";
        print_hex64(out, Hex64{next == keys.end() ? ~uint64_t(0) : next->first - 1});
        out << " =";
        // Covers both an address range with no group, whose value is -1, and a number past the
        // group list.
        if (it->second < 0 || uint32_t(it->second) >= targetGroups_.size()) {
            out << " INVALID_NODE";
            continue;
        }
        const TargetGroup& g = targetGroups_[it->second];
        for (uint32_t t : g.targets)
            out << " " << nodeTypeName(uint32_t(g.nodeType)) << t;
    }
    return out.str();
}

} // namespace HLN310Interconnect
