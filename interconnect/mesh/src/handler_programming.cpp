// The register handler's look-ups by configuration offset and address, the HN-F cache controls
// that turn system cache into on-chip memory, and the CXRA address map.
#include <iostream>

#include "hln310/register_handler.h"
#include "hln310/system_cache_routing.h"

namespace HLN310Interconnect {

namespace {
constexpr uint32_t kOcmRegions = 16; // the on-chip memory's region numbers
} // namespace

// Only the low 32 bits of the offset count. nodeAtOffset picks the node, and the bits below
// kRegionShift are the register's offset inside it.
Register* hln310_register_handler::registerAt(uint64_t offset) const {
    const uint32_t low = uint32_t(offset);
    TableNode* n = nodeAtOffset(low);
    return n ? n->registerAt(low & ((1u << kRegionShift) - 1)) : nullptr;
}

uint32_t hln310_register_handler::lookupTargetType(uint64_t address) {
    const int32_t g = groupMap_.lookup(address);
    return g < 0 || uint32_t(g) >= targetGroups_.size() ? uint32_t(INVALID_NODE) : uint32_t(targetGroups_[g].nodeType);
}

// Without a messages_ callback the text goes to report_, or to std::cout when that is null;
// severity is dropped there and no newline is added.
void hln310_register_handler::message(const std::string& text, int severity) const {
    if (messages_)
        messages_(text, severity);
    else
        (report_ ? *report_ : std::cout) << text;
}

// Applies two bits of the control register: bit 10 marks the whole region as on-chip memory, bit 9
// locks ways through applySlcWayLock.
void hln310_register_handler::onHnfCfgCtlWrite(uint32_t h) {
    Register* status = h < nodes_.hnfNodes.size() ? nodes_.hnfNodes[h]->ppuStatusRegister() : nullptr;
    Register* control = item(hnfCfgCtl, h);
    if (!status || !control)
        return;
    // Only status bytes 32 to 63 go on; bytes from 0x80 turn negative in int8_t and fail the same
    // test. A zero in info bits 31:16 also stops the call.
    const int8_t s = int8_t(status->get() & 0xff);
    const uint64_t info = hnfRegionInfo(h), v = control->get();
    if (s < 32 || s > 63 || !(info >> 16 & 0xffff))
        return;
    const uint32_t region = uint32_t(info & 0xffff);
    const bool whole = (v >> 10 & 1) != 0;
    if (ocm_ && region < kOcmRegions)
        ocm_->markOcmRegion(region, whole);
    if (systemCacheControl_)
        systemCacheControl_->setOcmRegion(region, whole);
    applySlcWayLock(h, (v >> 9 & 1) != 0);
}

void hln310_register_handler::applySlcWayLock(uint32_t h, bool lock) {
    const uint64_t info = hnfRegionInfo(h);
    const uint32_t region = uint32_t(info & 0xffff), group = uint32_t(info >> 16 & 0xffff);
    Register* waysReg = item(hnfSlcLockWays, h);
    if (!group || !waysReg)
        return;
    const bool ocm = ocm_ && region < kOcmRegions;
    // Old ranges go before the lock is tested, so clearing the lock or setting zero ways leaves no
    // stale range behind.
    if (ocm)
        ocm_->clearRanges(region);
    const uint32_t w = uint32_t(waysReg->get() & 0xf);
    if (systemCacheControl_)
        systemCacheControl_->setWayLockRegion(region, lock);
    if (!lock || !w)
        return;
    const uint32_t ways = config_->hnfCacheWays();
    // Bytes that one way gives across the group: group 4, a 0x100000-byte cache and 16 ways make 4
    // * 0x10000 = 0x40000. A way count of zero gives 0, and no range is added below.
    const uint64_t e = uint64_t(group) * (ways ? config_->hnfCacheSize() / ways : 0);
    if (ocm)
        ocm_->setOcmWays(region, w);
    // The bytes each lock base locks, by the locked-way count.
    uint64_t sizes[4] = {};
    // The four sizes add up to w * e: 12 ways give 2e + 2e + 4e + 4e. A count without a case
    // leaves them zero and adds no range.
    switch (w) {
    case 1: sizes[0] = e; break;
    case 2: sizes[0] = sizes[1] = e; break;
    case 4: sizes[0] = sizes[1] = sizes[2] = sizes[3] = e; break;
    case 8: sizes[0] = sizes[1] = sizes[2] = sizes[3] = 2 * e; break;
    case 12: sizes[0] = sizes[1] = 2 * e, sizes[2] = sizes[3] = 4 * e; break;
    default: break;
    }
    // A base counts when its bit 63 is set; its low 48 bits are the start address. Zero sizes are
    // skipped, so w = 2 uses bases 0 and 1 only.
    for (uint32_t k = 0; k < 4 && ocm; ++k) {
        Register* b = item(hnfSlcLockBase(k), h);
        if (b && (b->get() >> 63) && sizes[k])
            ocm_->addRange(region, b->get() & 0xFFFFFFFFFFFFull, uint32_t(sizes[k]));
    }
    if (ocm && MeshTraceSources::active(traces.ocmRegionMap))
        traces.ocmRegionMap.fire(ocm_->describeRanges().c_str());
}

// Replays the write handlers for one HN-F, so that state derived from its registers follows their
// present values.
void hln310_register_handler::refreshHnfSettings(uint32_t h) {
    if (h >= nodes_.hnfNodes.size())
        return;
    onHnfAuxCtlWrite(h);
    onHnfCfgCtlWrite(h);
    for (uint32_t k = 0; k < 4; ++k)
        onHnfSlcLockBaseWrite(h);
    onHnfRnfRegionVecWrite(h);
    onHnfPpuPwprWrite(h);
}

// k counts regions across the CXRA nodes, kCxraSamRegions to a node, as bindCxraRegisters lays
// them out. An index out of range reads as 0, whose clear bit 63 ends the call.
void hln310_register_handler::onCxraSamRegionWrite(uint32_t k) {
    const uint64_t v = k / kCxraSamRegions < nodes_.cxraNodes.size() && k < cxraSamRegion.size() ? cxraSamRegion[k].get() : 0;
    if (!(v >> 63))
        return;
    const uint32_t haid = uint32_t(v >> 52 & 0x3F);
    const uint64_t start = v & 0x000FFFFFFFFF0000ull;
    // The end is inclusive. The low six bits code the size from 64 KiB up: code 0 gives 1 << 16
    // bytes and code 4 gives 1 << 20, so start 0x80000000 ends at 0x800FFFFF.
    const uint64_t end = start + (uint64_t(1) << (((v & 0x3F) + 16) & 63)) - 1;
    traces.addCxraMemoryRegion.fire(haid, start, end);
    // The region should begin on a route map key, end just before the next key and target a
    // CXRA_NODE. A mismatch only fires the trace; the region is still assigned below.
    if (samSourceRnsam_ != 0xFFFFFFFFu) {
        const auto& keys = routeMap_.ranges();
        auto it = keys.find(start);
        bool match = it != keys.end();
        if (match) {
            auto next = std::next(it);
            match = next == keys.end() ? end == ~uint64_t(0) : next->first == end + 1;
        }
        match = match && lookupTargetType(start) == CXRA_NODE;
        if (!match)
            traces.rnsamAndCxrasamMismatch.fire();
    }
    cxraSamMap_.assign(start, end, int32_t(haid));
    cxraSamProgrammed_ = true;
}

void hln310_register_handler::nameAddressMapNodes() {
    for (uint32_t k = 0; k < nodes_.rnsamNodes.size(); ++k) {
        uint32_t kind = INVALID_NODE, index = 0;
        std::string owner;
        if (config_->rnsamOwner(k, kind, index))
            switch (kind) {
            case RNF_NODE: owner = "RNF" + std::to_string(k); break;
            case RND_NODE: owner = "RND" + std::to_string(index); break;
            case RNI_NODE: owner = "RNI" + std::to_string(index); break;
            case CXRA_NODE: owner = "CXRA" + std::to_string(index); break;
            // Numbers continue after the configured CXHA count: with cxhaCount() 2, index 1
            // becomes CXHA3.
            case CXRH_NODE: owner = "CXHA" + std::to_string(config_->cxhaCount() + index); break; // the gateway's home agent
            default: break;
            }
        if (owner.empty()) {
            writeRnsamIdentification(k); // no owner: it keeps its name
            installRnsamRegisters(k, nodes_.rnsamNodes[k]->name());
        } else {
            bindRnsamRegisters(k, owner + ".RNSAM");
        }
    }
    for (uint32_t i = 0; i < nodes_.cxraNodes.size(); ++i)
        bindCxraRegisters(i, "CXRA" + std::to_string(i) + ".RASAM");
}

void hln310_register_handler::installRnsamRegisters(uint32_t k, const std::string& m) {
    RNSAMComponentBase& r = *nodes_.rnsamNodes[k];
    bindRegister(r, m + ".POR_RNSAM_SECURE_REGISTER_GROUPS_OVERRIDE", rnsamSecureOverride[k]);
    if (k < kRnsamCapacity)
        bindRegister(r, m + ".RNSAM_STATUS", rnsamStatus[k]);
}

// Node info holds the index from bit 32, the node id in bits 31:16 and 0xf at the bottom: k = 2
// with id 0x44 gives 0x20044000F.
void hln310_register_handler::writeRnsamIdentification(uint32_t k) {
    const hln_base_config& c = *config_;
    RNSAMComponentBase& s = *nodes_.rnsamNodes[k];
    // Written as reset values too: a reset brings them back.
    if (Register* r = s.nodeInfoRegister())
        r->setValueAndReset(uint64_t(k) << 32 | (c.nodeIdByIndex(RNSAM_NODE, k) & 0xffff) << 16 | 0xf);
    const uint64_t regions = c.rnsamNonHashRegions(), groups = c.rnsamGroupRegions(), hnf = c.hnfCount();
    // The field positions depend on whether HN-Fs sit behind a CAL: 20 regions, 4 groups and 8
    // HN-Fs give 0x1400040008 with one and 0x5108 without.
    if (Register* r = s.unitInfoRegister())
        r->setValueAndReset(c.typeHasCal(HNF_NODE) ? regions << 32 | groups << 16 | hnf : regions << 10 | groups << 6 | hnf);
}

void hln310_register_handler::bindRnsamRegisters(uint32_t k, const std::string& newName) {
    RNSAMComponentBase& r = *nodes_.rnsamNodes[k];
    const std::string m = r.name();
    r.setName(newName);
    r.setIndex(k);
    writeRnsamIdentification(k);
    installRnsamRegisters(k, m); // under the name its registers were given
}

void hln310_register_handler::bindCxraRegisters(uint32_t i, const std::string& newName) {
    CXRAComponentBase& g = *nodes_.cxraNodes[i];
    const std::string m = g.name();
    g.setName(newName);
    g.setIndex(i);
    // Nodes from kCcixCapacity on are renamed and indexed, but no registers are bound for them.
    if (i >= kCcixCapacity)
        return;
    for (uint32_t n = 0; n < kCxraSamRegions; ++n)
        bindRegister(g, m + ".POR_CXG_RA_SAM_ADDR_REGION_REG" + std::to_string(n), cxraSamRegion[kCxraSamRegions * i + n]);
    for (uint32_t l = 0; l < 3; ++l)
        bindRegister(g, m + ".POR_CXG_RA_CXPRTCL_LINK" + std::to_string(l) + "_CTL", cxraLinkCtl[3 * i + l]);
}

// The second argument 1 selects the status register, whose bit 0 means up. A missing register
// counts as down, and the first link found up ends the search.
bool hln310_register_handler::anyCcixLinkUp() const {
    for (const auto& n : nodes_.cxraNodes)
        for (uint32_t l = 0; l < 3; ++l)
            if (Register* s = n->cxprtclLinkRegister(l, 1); s && (s->get() & 1))
                return true;
    for (const auto& n : nodes_.cxhaNodes)
        for (uint32_t l = 0; l < 3; ++l)
            if (Register* s = n->cxprtclLinkRegister(l, 1); s && (s->get() & 1))
                return true;
    return false;
}

} // namespace HLN310Interconnect
