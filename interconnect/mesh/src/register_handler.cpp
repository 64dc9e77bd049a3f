/*
 * Builds the register space of a configured mesh and turns writes to chosen registers into changes
 * of cache control, coherency and CCIX setup. buildMesh runs buildNodes, which creates the nodes,
 * records their offsets, puts the handler's registers in place of node registers of the same name
 * and fills in the identification words. nodeAtOffset then finds the node for an access, and a
 * bound register calls its post-write method with the index it was bound with. These methods read
 * the new value back from the register and mostly pass it to systemCacheControl_, which may be
 * absent.
 */
#include "hln310/register_handler.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "hln310/port_mask.h"
#include "hln310/register_interface.h"
#include "mfw/model_forge_component.h"

namespace HLN310Interconnect {

namespace {
// The kind sits above the index, so a map sorted by this key keeps nodes of one kind together, in
// index order. Crosspoints are entered under their bare index, which is kind 0. An index must stay
// below 65536 or it would run into the kind.
constexpr uint32_t key(uint32_t kind, uint32_t index) { return kind << 16 | index; }
} // namespace

// The region number is x, y and a six-bit slot made of a, b and c, two bits each. With three y
// bits, x = 1, y = 2, a = 0, b = 1 and c = 1 give 10 * 64 + 5 = 0x285, which is then shifted to a
// byte offset.
uint32_t hln310_register_handler::composeNodeAddress(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t c) const {
    const uint32_t ybits = config_->nodeIdYBits();
    return (((x << ybits | y) << 6) | a << 4 | b << 2 | c) << kRegionShift;
}

uint32_t hln310_register_handler::nodeAddress(uint32_t kind, uint32_t index) const {
    uint32_t placedKind = kind, placedIndex = index, owner = INVALID_NODE;
    // An RNSAM has no place of its own when it belongs to another node: it takes the owner's
    // position, and the owner's kind picks its slot further down. Without an owner it is placed by
    // its own kind and index.
    if (kind == RNSAM_NODE) {
        uint32_t k = 0, i = 0;
        if (config_->rnsamOwner(index, k, i)) {
            owner = placedKind = k;
            placedIndex = i;
        }
    }
    const uint32_t p = config_->placementOf(placedKind, placedIndex);
    // The placement packs x, y, port and device into one byte each: 0x01020100 is x 1, y 2, port
    // 1, device 0.
    const uint32_t x = p >> 24, y = p >> 16 & 0xff, port = p >> 8 & 0xff, d = p & 0xff;
    const bool e = config_->deviceExternalSam(x, y, port, d);
    // By default the slot is the device number and the port. The cases below replace parts of it
    // so that several nodes at one device position get different regions.
    uint32_t a = 0, b = d, c = port;
    switch (kind) {
    case XP_NODE: b = d; c = 2; break;
    case HNI_NODE: case RNI_NODE: case RND_NODE: b = 1; break;
    case HNT_NODE: case HND_NODE: a = 1; b = 1; break;
    case DTC_NODE: b = 3; break;
    case DVM_NODE: case MTU_NODE: b = 2; break;
    case MPAM_NS_NODE: a = 2; break;
    case MPAM_S_NODE: a = 1; break;
    case RNSAM_NODE:
        // Here c is 2, the value crosspoint regions use, so the port moves to a. Port 0 gives slot
        // 0x0A and port 1 slot 0x1A, both apart from the crosspoint's own slot 2. With an external
        // SAM the default slot stands.
        if (owner == RNF_NODE && !e) {
            a = port;
            b = 2;
            c = 2;
        } else if (owner == RNI_NODE || owner == RND_NODE) {
            b = 2;
        } else if (owner == CXHA_NODE || owner == CXRH_NODE) {
            a = 1;
            b = 1;
        }
        break;
    default: break;
    }
    return composeNodeAddress(x, y, a, b, c);
}

uint32_t hln310_register_handler::xpAddress(uint32_t crosspoint) const {
    uint32_t x = 0, y = 0;
    config_->crosspointPosition(crosspoint, x, y);
    // The y field is four bits wide in a 28-bit configuration space and three bits otherwise. With
    // x = 1 and y = 2 in the smaller one the region is 10 * 64 + 2 = 0x282.
    const uint32_t w = config_->configSpaceShift() == 28 ? 4 : 3;
    return ((x << w | y) << 6 | 2) << kRegionShift;
}

// The upper half is the number of devices on the port, the lower half the low 16 bits of its port
// word.
uint32_t hln310_register_handler::xpPortInfo(uint32_t port, uint32_t crosspoint) const {
    return config_->portDeviceCount(crosspoint, port) << 16 | (config_->portWord(crosspoint, port) & 0xffff);
}

// Bit 31 carries the flag, and the address is cut to 28 bits so that it cannot reach that bit. A
// key without a recorded address yields kMissingChild instead.
uint64_t hln310_register_handler::childWord(uint32_t k, bool flag) const {
    auto it = nodeAddresses_.find(k);
    const uint64_t word = it == nodeAddresses_.end() ? kMissingChild : (it->second & 0x0FFFFFFFu);
    return word | uint64_t(flag) << 31;
}

void hln310_register_handler::appendChildPointers(std::vector<uint64_t>& words, uint32_t kind, uint32_t index,
                                                  bool flag) const {
    // The device's own word comes first, but only when enter recorded an address for it. An RN-F
    // is not entered by buildNodes, so it contributes just the word of its RNSAM.
    if (nodeAddresses_.count(key(kind, index)))
        words.push_back(childWord(key(kind, index), flag));
    const uint32_t total = config_->hniClassCount(), d = config_->hndCount();
    switch (kind) {
    case RNF_NODE: case RNI_NODE: case RND_NODE: case CXRA_NODE: case CXRH_NODE: {
        uint32_t r = 0;
        // The caller passes three times the gateway number for a CXRH device, because its agents
        // are entered under 3 * i + j. Dividing by three gives back the gateway for the RNSAM
        // lookup.
        if (config_->rnsamOfRnf(kind, kind == CXRH_NODE ? index / 3 : index, r)) {
            words.push_back(childWord(key(RNSAM_NODE, r), flag));
            if (kind == CXRH_NODE) {
                words.push_back(childWord(key(CXRH_NODE, index + 1), flag));
                // The gateway's third agent has its flag set whatever the device's own flag is.
                words.push_back(childWord(key(CXRH_NODE, index + 2), true));
            }
        }
        break;
    }
    // The HN-D position also hosts the DVM node and the first DTC. The DVM word is the plain
    // offset, without mask or flag, or all ones when no address is recorded.
    case HND_NODE: {
        auto it = nodeAddresses_.find(key(DVM_NODE, 0));
        words.push_back(it == nodeAddresses_.end() ? ~uint64_t(0) : it->second);
        words.push_back(childWord(key(DTC_NODE, 0), flag));
        break;
    }
    case HNT_NODE:
        // Turns the HN-T's index in the HN-I class into its DTC index. With 6 nodes in the class,
        // 1 HN-D and 2 HN-Ts, the second HN-T has index 4 and gets DTC 4 + 2 - 4 = 2, the one
        // buildNodes entered for it.
        words.push_back(childWord(key(DTC_NODE, index + 2 * d - (total - config_->hntCount())), flag));
        break;
    case SBSX_NODE: {
        // Only the first s SBSX devices have an MTU word. Where SBSX devices sit behind a CAL, the
        // MTSX count is divided by the devices per CAL first.
        uint32_t s = config_->mtsxCount();
        if (config_->typeHasCal(SBSX_NODE) && config_->limits().devicesPerCal)
            s /= config_->limits().devicesPerCal;
        if (s && index < s) {
            auto it = nodeAddresses_.find(key(MTU_NODE, index));
            words.push_back(it == nodeAddresses_.end() ? ~uint64_t(0) : it->second);
        }
        break;
    }
    default: break;
    }
}

// Fills the crosspoint's child pointers and returns how many were written, which the caller stores
// as the child count. Ports are taken from the highest down, and sorting happens within one port,
// so a port's children stay together. A crosspoint that does not exist has no children.
uint32_t hln310_register_handler::buildXpChildPointers(uint32_t crosspoint, std::ostream& warn) {
    XPComponentBase* xp = crosspoint < nodes_.xpNodes.size() ? nodes_.xpNodes[crosspoint].get() : nullptr;
    if (!xp)
        return 0;
    uint32_t count = 0;
    for (uint32_t p = std::min(config_->devicePortsUsed(), config_->devicePortsPerCrosspoint()); p-- > 0;) {
        std::vector<uint64_t> words;
        for (uint32_t j = 0; j < config_->limits().devicesPerPort; ++j) {
            uint32_t kind = 0, index = 0;
            bool flag = false;
            // The first empty position ends the port: devices are expected without gaps.
            if (!config_->deviceAt(crosspoint, p, j, kind, index, flag))
                break;
            // Gateway i is handed on as 3 * i, the key index of its first agent.
            appendChildPointers(words, kind, kind == CXRH_NODE ? 3 * index : index, flag);
        }
        // Highest slot fields first; equal ones keep their collection order.
        std::stable_sort(words.begin(), words.end(),
                         [](uint64_t a, uint64_t b) { return (a >> 14 & 0x3f) > (b >> 14 & 0x3f); });
        for (uint64_t w : words) {
            Register* r = xp->childPointerRegister(count);
            // Past the sixteenth, the class's shared placeholder: a child count above 16 would
            // send software past the child-pointer registers.
            if (r == xp->childPointerRegister(XPComponentImpl::kChildPointers)) {
                warn << config_->productName() << ": crosspoint " << xp->name() << " has more than "
                     << XPComponentImpl::kChildPointers << " children; the others are not listed" << std::endl;
                return count;
            }
            r->setValueAndReset(w);
            ++count;
        }
    }
    return count;
}

// Records the address even when node is null, so that child pointers and the memory map can still
// list it. Only a real node is made reachable for accesses. The ordered map serves walks over the
// nodes, the vector serves lookup by region.
void hln310_register_handler::enter(uint32_t k, uint32_t offset, TableNode* node) {
    nodeAddresses_[k] = offset;
    if (node) {
        const uint32_t region = offset >> kRegionShift;
        nodesByRegion_[region] = node;
        // Accesses find their node by index; the space holds at most 2^14 regions.
        if (region >= regionIndex_.size() && region < (1u << 14))
            regionIndex_.resize(region + 1, nullptr);
        // A region past the limit above stays out of the vector, so nodeAtOffset returns null for
        // it although nodesByRegion_ holds the node.
        if (region < regionIndex_.size())
            regionIndex_[region] = node;
    }
}

void hln310_register_handler::registerNodeDebugGroups(qzs::HUVEInterface& debug) {
    for (const auto& [region, node] : nodesByRegion_)
        simple_register_interface::addBankToDebugView(*node, debug, node->name());
}

// Returns null for a region that has no node as well as for one past the end of the index.
TableNode* hln310_register_handler::nodeAtOffset(uint32_t offset) const {
    const uint32_t region = offset >> kRegionShift;
    return region < regionIndex_.size() ? regionIndex_[region] : nullptr;
}

void hln310_register_handler::buildMesh(const hln_base_config& config, ModelForgeComponent& component) {
    std::ostringstream warn;
    buildNodes(config, warn);
    // The warnings are collected first and sent as one message ahead of the map; without warnings
    // nothing is sent.
    if (!warn.str().empty())
        component.message(warn.str(), 0);
    printMemoryMap(component);
}

void hln310_register_handler::buildMesh(const hln_base_config& config, std::ostream& warn) {
    // The warnings go before the map, as one message of the component when there is one.
    std::ostringstream own;
    // With a message function set, the caller's stream receives nothing and the warnings leave
    // through messages_.
    buildNodes(config, messages_ ? own : warn);
    if (messages_ && !own.str().empty())
        messages_(own.str(), 0);
    printMemoryMap();
}

// The order matters. config_ is set before nodeAddress uses it, the nodes exist before the
// register arrays are sized from them, and the addresses are entered before the child pointers are
// built from them. Only a pointer to config is kept, so it has to outlive the handler.
void hln310_register_handler::buildNodes(const hln_base_config& config, std::ostream& warn) {
    config_ = &config;
    hashAt64Bytes_ = config.snfHashing();
    nodes_ = createNodeSet(config); // throws before anything is kept when a count is past its limit
    createHandlerRegisters();

    // Both limits are tested because the configured count and the number of nodes created need not
    // agree.
    auto list = [&](uint32_t kind, uint32_t count, auto& nodes) {
        for (uint32_t i = 0; i < count && i < nodes.size(); ++i)
            enter(key(kind, i), nodeAddress(kind, i), nodes[i].get());
    };
    // hniNodes holds the plain HN-Is first, then the HN-Ts, then the HN-D. With t = 6, d = 1 and
    // hnt = 2, h is 3: nodes 0 to 2 are HN-I, 3 and 4 HN-T, 5 HN-D. The test for h keeps the
    // unsigned subtraction from wrapping.
    const uint32_t t = config.hniClassCount(), d = config.hndCount(), hnt = config.hntCount();
    const uint32_t h = t >= hnt + d ? t - hnt - d : 0;
    list(HNF_NODE, config.hnfCount(), nodes_.hnfNodes);
    list(HNI_NODE, h, nodes_.hniNodes);
    list(RNI_NODE, config.rniCount(), nodes_.rniNodes);
    list(RND_NODE, config.rndCount(), nodes_.rndNodes);
    list(SBSX_NODE, config.sbsxCount(), nodes_.sbsxNodes);
    for (uint32_t i = 0; i < nodes_.xpNodes.size(); ++i)
        enter(i, xpAddress(i), nodes_.xpNodes[i].get());
    list(RNSAM_NODE, uint32_t(nodes_.rnsamNodes.size()), nodes_.rnsamNodes);
    // The key uses the index within the HN-I class, while the address is that of HN-D 0.
    if (t >= d && t - d < nodes_.hniNodes.size())
        enter(key(HND_NODE, t - d), nodeAddress(HND_NODE, 0), nodes_.hniNodes[t - d].get());
    enter(key(CFG_NODE, 0), nodeAddress(CFG_NODE, 0), nodes_.cfgmNode.get());
    enter(key(DVM_NODE, 0), nodeAddress(DVM_NODE, 0), nodes_.dvmNode.get());
    if (!nodes_.dtcNodes.empty())
        enter(key(DTC_NODE, 0), nodeAddress(DTC_NODE, 0), nodes_.dtcNodes[0].get());
    for (uint32_t i = 0; i < hnt; ++i) {
        if (h + i < nodes_.hniNodes.size())
            enter(key(HNT_NODE, h + i), nodeAddress(HNT_NODE, i), nodes_.hniNodes[h + i].get());
        // The DTCs of the HN-Ts follow those counted for the HN-D; appendChildPointers computes
        // the same index.
        if (d + i < nodes_.dtcNodes.size())
            enter(key(DTC_NODE, d + i), nodeAddress(DTC_NODE, d + i), nodes_.dtcNodes[d + i].get());
    }
    // A gateway's three agents sit at its base with bits 17..16 at 0, 1 and 2; gateway i is
    // CXRA and CXHA node (their plain count) + i.
    for (uint32_t i = 0; i < config.cxrhCount(); ++i) {
        const uint32_t base = nodeAddress(CXRH_NODE, i) & 0xFFFCFFFFu;
        // With 2 plain CXRA and 1 plain CXHA nodes, gateway 0 consists of CXRA 2, CXHA 1 and CXLA
        // 2. An agent that was not created stays null, and enter then records its address only.
        TableNode* agents[3] = {config.cxraCount() + i < nodes_.cxraNodes.size() ? nodes_.cxraNodes[config.cxraCount() + i].get() : nullptr,
                                config.cxhaCount() + i < nodes_.cxhaNodes.size() ? nodes_.cxhaNodes[config.cxhaCount() + i].get() : nullptr,
                                config.cxraCount() + i < nodes_.cxlaNodes.size() ? nodes_.cxlaNodes[config.cxraCount() + i].get() : nullptr};
        for (uint32_t j = 0; j < 3; ++j)
            enter(key(CXRH_NODE, 3 * i + j), base + (j << 16), agents[j]);
    }

    // Lent to initNodeIdentification for this call only and cleared afterwards, since the stream
    // belongs to the caller.
    warn_ = &warn;
    bindNodeRegisters();
    initNodeIdentification();
    warn_ = nullptr;
}

// Sizes the array, then binds element i so that op is called with i, which for most arrays is the
// node index. A null op leaves a register that just holds its value.
void hln310_register_handler::bindArray(HandlerArray& array, uint32_t count, HandlerRegister::PostWriteHandler op) {
    createRegisterArray(array, count);
    for (uint32_t i = 0; i < count; ++i)
        array[i].bind(this, i, nullptr, nullptr, op);
}

void hln310_register_handler::createHandlerRegisters() {
    using H = hln310_register_handler;
    const hln_base_config& c = *config_;
    cfgmSecureAccess.bind(this, 0, nullptr, nullptr, &H::onCfgmSecureAccessWrite);
    cfgmIdAccess.setName("GC.CFGM_ID_ACCESS");
    cfgmIdAccess.bind(this, 0, nullptr, nullptr, &H::onCfgmIdAccessWrite);

    bindArray(xpSecureOverride, uint32_t(nodes_.xpNodes.size()), &H::onXpSecureOverrideWrite);
    bindArray(rniSecureOverride, uint32_t(nodes_.rniNodes.size()), &H::onRniSecureOverrideWrite);
    bindArray(rndSecureOverride, uint32_t(nodes_.rndNodes.size()), &H::onRndSecureOverrideWrite);
    bindArray(rndSysCoReq, uint32_t(nodes_.rndNodes.size()), &H::onRndSysCoReqWrite);
    createSysCoReqRegisters(); // through the table: a derived handler may make them its own way

    // Each HN-F has m region registers that need a handler; the count comes from the
    // configuration.
    const uint32_t hnfs = uint32_t(nodes_.hnfNodes.size()), m = c.hnfCallbackRegisters();
    hnfSams_.allocate(c.hnfCount());
    bindArray(hnfAuxCtl, hnfs, &H::onHnfAuxCtlWrite);
    bindArray(hnfPpuPwpr, hnfs, &H::onHnfPpuPwprWrite);
    for (uint32_t k = 0; k < 4; ++k)
        bindArray(hnfSlcLockBase(k), hnfs, &H::onHnfSlcLockBaseWrite);
    bindArray(hnfSlcLockWays, hnfs, &H::onHnfSlcLockWaysWrite);
    bindArray(hnfCfgCtl, hnfs, &H::onHnfCfgCtlWrite);
    bindArray(hnfSamControl, hnfs, &H::onHnfSamControlWrite);
    bindArray(hnfRnfRegionVec, hnfs, &H::onHnfRnfRegionVecWrite);
    // The registers of all HN-Fs lie in one array, m in a row for each. With m = 3, element 7
    // belongs to HN-F 2 and is its region register 1; the handler is given just the 2.
    createRegisterArray(hnfSamMemRegion, hnfs * m);
    for (uint32_t k = 0; k < hnfs * m; ++k)
        hnfSamMemRegion[k].bind(this, k / m, nullptr, nullptr, &H::onHnfSamMemRegionWrite); // the HN-F
    bindArray(hnfSecureOverride, hnfs, &H::onHnfSecureOverrideWrite);
    bindArray(hnfSlcsfDbgrd, hnfs, &H::onHnfSlcsfDbgrdWrite);

    const uint32_t hnis = uint32_t(nodes_.hniNodes.size());
    bindArray(hniAuxCtl, hnis, nullptr); // its value only
    bindArray(hniCfgCtl, hnis, &H::onHniCfgCtlWrite);
    bindArray(hniSecureOverride, hnis, &H::onHniSecureOverrideWrite);
    // The domain controls and the DN auxiliary control share one operation, as a write to either
    // rebuilds the whole set of domains.
    bindArray(dnVmfCtrl, nodes_.dvmNode ? nodes_.dvmNode->vmfCount() : 0, &H::applyVmfDomains);
    dnSecureOverride.bind(this, 0, nullptr, nullptr, &H::onDnSecureOverrideWrite);
    dnAuxCtl.bind(this, 0, nullptr, nullptr, &H::applyVmfDomains);

    // Every requester index: RN-F ports, three per RN-I and RN-D, then the gateways.
    const uint32_t requesters =
        c.rnfCount() + 3 * (c.rniCount() + c.rndCount()) + c.cxraCount() + c.cxhaCount() + 3 * c.cxrhCount();
    samEnabled_.assign(std::max(requesters, c.limits().requesters) + 10, 0);
    const uint32_t rnsams = uint32_t(nodes_.rnsamNodes.size());
    bindArray(rnsamSecureOverride, rnsams, &H::onRnsamSecureOverrideWrite);
    const bool hnfCal = c.typeHasCal(HNF_NODE);
    for (uint32_t i = 0; i < rnsams; ++i) {
        // The status and CAL mode registers have a fixed capacity; an RNSAM past it gets neither,
        // but is still told whether HN-Fs sit behind a CAL.
        if (i < kRnsamCapacity) {
            rnsamStatus[i].bind(this, i, nullptr, nullptr, &H::onRnsamStatusWrite);
            rnsamCalMode[i].bind(this, i, nullptr, nullptr, &H::onCalModeWrite);
        }
        nodes_.rnsamNodes[i]->setHnfCalMode(hnfCal);
    }

    // The index passed on is the flat one here, so the handler has to split it: link register 7 is
    // link 1 of agent 2.
    for (uint32_t i = 0; i < nodes_.cxraNodes.size() && i < kCcixCapacity; ++i) {
        for (uint32_t n = 0; n < kCxraSamRegions; ++n)
            cxraSamRegion[kCxraSamRegions * i + n].bind(this, kCxraSamRegions * i + n, nullptr, nullptr,
                                                        &H::onCxraSamRegionWrite);
        for (uint32_t l = 0; l < 3; ++l)
            cxraLinkCtl[3 * i + l].bind(this, 3 * i + l, nullptr, nullptr, &H::onCxraLinkCtlWrite);
    }
    for (uint32_t i = 0; i < nodes_.cxhaNodes.size() && i < kCcixCapacity; ++i) {
        for (uint32_t l = 0; l < 3; ++l)
            cxhaLinkCtl[3 * i + l].bind(this, 3 * i + l, nullptr, nullptr, &H::onCxhaLinkCtlWrite);
        cxhaAuxCtl[i].bind(this, i, nullptr, nullptr, &H::onCxhaAuxCtlWrite);
    }
    bindArray(cxlaSecureOverride, uint32_t(nodes_.cxlaNodes.size()), &H::onCxlaSecureOverrideWrite);
}

// Lets loops treat the four separate arrays as one family; callers pass 0 to 3.
hln310_register_handler::HandlerArray& hln310_register_handler::hnfSlcLockBase(uint32_t k) {
    switch (k) {
    case 0: return hnfSlcLockBase0;
    case 1: return hnfSlcLockBase1;
    case 2: return hnfSlcLockBase2;
    default: return hnfSlcLockBase3;
    }
}

void hln310_register_handler::bindRegister(TableNode& node, const std::string& fullName, Register& reg) {
    node.replaceRegisterByName(fullName, reg);
}

// The nodes first define their full register sets, then the handler's registers take the place of
// those they share a name with. The names are built from node.name(), so these replacements have
// to come before nameAddressMapNodes changes names.
void hln310_register_handler::bindNodeRegisters() {
    for (TableNode* n : nodes_.all())
        n->defineRegisters(*n);
    const hln_base_config& c = *config_;
    auto bind = [](TableNode& node, const char* name, Register& reg) { bindRegister(node, node.name() + "." + name, reg); };
    bind(*nodes_.cfgmNode, "POR_CFGM_SECURE_ACCESS", cfgmSecureAccess);
    const uint32_t m = c.hnfCallbackRegisters();
    for (uint32_t i = 0; i < nodes_.hnfNodes.size(); ++i) {
        HNFComponentBase& n = *nodes_.hnfNodes[i];
        // i * m + r is the same layout that createHandlerRegisters bound, so the write handler
        // receives the right HN-F.
        for (uint32_t r = 0; r < m; ++r)
            bindRegister(n, n.name() + ".POR_HNF_SAM_MEMREGION" + std::to_string(r), hnfSamMemRegion[i * m + r]);
        bind(n, "POR_HNF_SECURE_REGISTER_GROUPS_OVERRIDE", hnfSecureOverride[i]);
        bind(n, "POR_HNF_CFG_CTL", hnfCfgCtl[i]);
        bind(n, "POR_HNF_AUX_CTL", hnfAuxCtl[i]);
        bind(n, "POR_HNF_CFG_SLCSF_DBGRD", hnfSlcsfDbgrd[i]);
        bind(n, "POR_HNF_SLC_LOCK_WAYS", hnfSlcLockWays[i]);
        for (uint32_t k = 0; k < 4; ++k)
            bindRegister(n, n.name() + ".POR_HNF_SLC_LOCK_BASE" + std::to_string(k), hnfSlcLockBase(k)[i]);
        bind(n, "POR_HNF_SAM_CONTROL", hnfSamControl[i]);
        bind(n, "POR_HNF_RNF_REGION_VEC", hnfRnfRegionVec[i]);
        bind(n, "POR_HNF_PPU_PWPR", hnfPpuPwpr[i]);
    }
    for (uint32_t i = 0; i < nodes_.hniNodes.size(); ++i) {
        bind(*nodes_.hniNodes[i], "POR_HNI_SECURE_REGISTER_GROUPS_OVERRIDE", hniSecureOverride[i]);
        bind(*nodes_.hniNodes[i], "POR_HNI_CFG_CTL", hniCfgCtl[i]);
        bind(*nodes_.hniNodes[i], "POR_HNI_AUX_CTL", hniAuxCtl[i]);
    }
    for (uint32_t x = 0; x < nodes_.xpNodes.size(); ++x)
        bind(*nodes_.xpNodes[x], "POR_MXP_SECURE_REGISTER_GROUPS_OVERRIDE", xpSecureOverride[x]);
    // A crosspoint port's request: only the crosspoint of an RN-F with an RNSAM gets the
    // handler's registers; elsewhere a write keeps its value and is not acknowledged.
    for (uint32_t j = 0; j < c.rnfCount() && j < mxpP0SysCoReq.size() && j < mxpP1SysCoReq.size(); ++j) {
        uint32_t rnsam = 0;
        if (!c.rnsamOfRnf(RNF_NODE, j, rnsam))
            continue;
        const uint32_t x = c.xpIndexOf(RNF_NODE, j);
        if (x >= nodes_.xpNodes.size())
            continue;
        bind(*nodes_.xpNodes[x], "POR_MXP_P0_SYSCOREQ_CTL", mxpP0SysCoReq[j]);
        bind(*nodes_.xpNodes[x], "POR_MXP_P1_SYSCOREQ_CTL", mxpP1SysCoReq[j]);
    }
    for (uint32_t j = 0; j < nodes_.rniNodes.size(); ++j)
        bind(*nodes_.rniNodes[j], "POR_RNI_SECURE_REGISTER_GROUPS_OVERRIDE", rniSecureOverride[j]);
    for (uint32_t j = 0; j < nodes_.rndNodes.size(); ++j) {
        bind(*nodes_.rndNodes[j], "POR_RND_SECURE_REGISTER_GROUPS_OVERRIDE", rndSecureOverride[j]);
        bind(*nodes_.rndNodes[j], "POR_RND_SYSCOREQ_CTL", rndSysCoReq[j]);
    }
    DVMComponentBase& dn = *nodes_.dvmNode;
    bind(dn, "POR_DN_SECURE_REGISTER_GROUPS_OVERRIDE", dnSecureOverride);
    bind(dn, "POR_DN_AUX_CTL", dnAuxCtl);
    // Both the node's group count and the array bound the loop, since the array was sized
    // separately.
    for (uint32_t n = 0; n < dn.vmfCount() && n < dnVmfCtrl.size(); ++n)
        bindRegister(dn, dn.name() + ".POR_DN_VMF" + std::to_string(n) + "_CTRL", dnVmfCtrl[n]);
    // The link registers exist for kCcixCapacity agents; later agents keep the registers they
    // defined themselves.
    for (uint32_t i = 0; i < nodes_.cxhaNodes.size() && i < kCcixCapacity; ++i) {
        CXHAComponentBase& ha = *nodes_.cxhaNodes[i];
        for (uint32_t l = 0; l < 3; ++l)
            bindRegister(ha, ha.name() + ".POR_CXG_HA_CXPRTCL_LINK" + std::to_string(l) + "_CTL", cxhaLinkCtl[3 * i + l]);
        bind(ha, "POR_CXG_HA_AUX_CTL", cxhaAuxCtl[i]);
    }
    for (uint32_t j = 0; j < nodes_.cxlaNodes.size(); ++j)
        bind(*nodes_.cxlaNodes[j], "POR_CXLA_SECURE_REGISTER_GROUPS_OVERRIDE", cxlaSecureOverride[j]);
    // The request-node maps and the CCIX request agents' maps are renamed after their owners;
    // their registers are installed under the names they had.
    nameAddressMapNodes();
    if (c.revision() != 0) // the second register revision
        for (uint32_t j = 0; j < nodes_.rnsamNodes.size() && j < kRnsamCapacity; ++j)
            bindRegister(*nodes_.rnsamNodes[j], "RNSAM" + std::to_string(j) + ".SYS_CACHE_GRP_CAL_MODE_REG", rnsamCalMode[j]);
}

void hln310_register_handler::createSysCoReqRegisters() {
    const uint32_t n = config_->rnfCount();
    bindArray(mxpP0SysCoReq, n, &hln310_register_handler::onP0SysCoReqWrite);
    bindArray(mxpP1SysCoReq, n, &hln310_register_handler::onP1SysCoReqWrite);
}

// Any port other than 0 or 1, or an RN-F past the array, reads as 0.
uint64_t hln310_register_handler::sysCoReqValue(uint32_t which, uint32_t rnf) const {
    const HandlerArray& a = which == 0 ? mxpP0SysCoReq : mxpP1SysCoReq;
    return which < 2 && rnf < a.size() ? a[rnf].get() : 0;
}

// Prints only when the configuration asks for it, and does nothing before buildNodes has set
// config_.
void hln310_register_handler::printMemoryMap(ModelForgeComponent& component) const {
    if (config_ && config_->printHlnConfig())
        component.message(memoryMapText(), hln_base_config::kInfo);
}

void hln310_register_handler::printMemoryMap() const {
    if (config_ && config_->printHlnConfig())
        message(memoryMapText(), hln_base_config::kInfo);
}

namespace {
bool bitOf(uint64_t v, unsigned b) { return (v >> b & 1) != 0; }
// A register that does not exist reads as 0, so the handlers below treat it as having no bits set.
uint64_t valueOf(const Register* r) { return r ? r->get() : 0; }
} // namespace

// Bits 1..0 of the configuration master's secure access: 0 each register as defined, 1 all
// open, 2 all secure-only, 3 no change.
void hln310_register_handler::onCfgmSecureAccessWrite(uint32_t) {
    GCComponentBase* gc = nodes_.cfgmNode.get();
    // Mode 3 has to return here: in the loop below it would act like mode 2 and close the
    // registers.
    const unsigned mode = unsigned(cfgmSecureAccess.get() & 3);
    if (mode == 3)
        return;
    gc->forEachWord([mode](uint32_t, const ComponentBase::Slot& s) {
        if (mode == 0)
            s.reg->restoreSecureDefault();
        else
            s.reg->setNonSecureAccess(mode == 1);
    });
}

void hln310_register_handler::onCfgmIdAccessWrite(uint32_t) {
    const uint64_t v = cfgmIdAccess.get();
    // Bit 0 opens or closes the identification registers as a group; entries that are null are
    // skipped.
    for (Register* r : nodes_.cfgmNode->identificationRegisters())
        if (r)
            r->setNonSecureAccess((v & 1) != 0);
}

// Bits 0 to 5 each open one group of the HN-F's registers. A value of 0x12 sets bits 1 and 4,
// which opens the configuration control and SAM groups and closes the other four.
void hln310_register_handler::onHnfSecureOverrideWrite(uint32_t i) {
    HNFComponentBase* h = nodes_.hnfNodes[i].get();
    const uint64_t v = valueOf(item(hnfSecureOverride, i));
    h->setQosSecureOverride(bitOf(v, 0));
    h->setCfgCtlSecureOverride(bitOf(v, 1));
    h->setPpuSecureOverride(bitOf(v, 2));
    h->setSlcLockSecureOverride(bitOf(v, 3));
    h->setSamSecureOverride(bitOf(v, 4));
    h->setSlcDebugSecureOverride(bitOf(v, 5));
}

void hln310_register_handler::onHniSecureOverrideWrite(uint32_t i) {
    HNIComponentBase* h = nodes_.hniNodes[i].get();
    const uint64_t v = valueOf(item(hniSecureOverride, i));
    // One bit drives both groups of an HN-I.
    h->setSamSecureOverride(bitOf(v, 0));
    h->setCfgCtlSecureOverride(bitOf(v, 0));
}

namespace {
// Shared by RN-I and RN-D, whose classes offer the same three setters; bits 0 to 2 choose the
// groups.
template <class Node>
void requestNodeOverride(Node* r, const Register* reg) {
    const uint64_t v = valueOf(reg);
    r->setCfgCtlSecureOverride(bitOf(v, 0));
    r->setPortControlSecureOverride(bitOf(v, 1));
    r->setQosSecureOverride(bitOf(v, 2));
}
} // namespace

void hln310_register_handler::onRniSecureOverrideWrite(uint32_t i) {
    requestNodeOverride(nodes_.rniNodes[i].get(), item(rniSecureOverride, i));
}

void hln310_register_handler::onRndSecureOverrideWrite(uint32_t i) {
    requestNodeOverride(nodes_.rndNodes[i].get(), item(rndSecureOverride, i));
}

void hln310_register_handler::onDnSecureOverrideWrite(uint32_t) {
    DVMComponentBase* dn = nodes_.dvmNode.get();
    dn->setVmfSecureOverride(bitOf(dnSecureOverride.get(), 0));
}

void hln310_register_handler::onXpSecureOverrideWrite(uint32_t x) {
    XPComponentBase* xp = nodes_.xpNodes[x].get();
    xp->setQosSecureOverride(bitOf(valueOf(item(xpSecureOverride, x)), 0));
}

void hln310_register_handler::onRnsamSecureOverrideWrite(uint32_t i) {
    RNSAMComponentBase* r = nodes_.rnsamNodes[i].get();
    r->setMemRegionSecureOverride(bitOf(valueOf(item(rnsamSecureOverride, i)), 0));
}

void hln310_register_handler::onCxlaSecureOverrideWrite(uint32_t i) {
    CXLAComponentBase* l = nodes_.cxlaNodes[i].get();
    // The CXLA group is controlled by bit 2, not by bit 0 as for the DN, crosspoint and RNSAM.
    l->setSecureGroupOverride(bitOf(valueOf(item(cxlaSecureOverride, i)), 2));
}

// Bit j of v belongs to device j on port p of crosspoint x. With RN-Fs at positions 0 and 1, a
// value of 2 takes the first out of snooping and the second in. A device of another kind still
// uses up its bit, and the first empty position ends the walk.
void hln310_register_handler::applySysCoReqToPort(uint64_t v, uint32_t x, uint32_t p) {
    // RN-F devices take part in coherency by their bit; others consume theirs.
    const hln_base_config& c = *config_;
    for (uint32_t j = 0; j < c.limits().devicesPerPort; ++j) {
        uint32_t kind = 0, index = 0;
        bool ext = false;
        if (!c.deviceAt(x, p, j, kind, index, ext))
            break;
        if (kind == RNF_NODE && systemCacheControl_) {
            // Cache control counts requesters by port number, so the RN-F index has to be
            // translated first.
            const uint32_t r = c.portNumberOf(RNF_NODE, index);
            systemCacheControl_->setSnoopRequester(r, (v >> j & 1) != 0);
            systemCacheControl_->setRequesterMask(r, (v >> j & 1) != 0);
        }
    }
}

// j is the RN-F the register was bound for. The request takes effect on the port before the status
// register echoes it, so software that polls the status finds the change already made.
void hln310_register_handler::onP0SysCoReqWrite(uint32_t j) {
    const uint64_t d = sysCoReqValue(0, j);
    const uint32_t x = config_->xpIndexOf(RNF_NODE, j);
    applySysCoReqToPort(d, x, 0);
    if (x < nodes_.xpNodes.size())
        nodes_.xpNodes[x]->sysCoAckStatusRegister(0)->maskedWrite(d); // acknowledged at once
}

void hln310_register_handler::onP1SysCoReqWrite(uint32_t j) {
    const uint64_t d = sysCoReqValue(1, j);
    const uint32_t x = config_->xpIndexOf(RNF_NODE, j);
    applySysCoReqToPort(d, x, 1);
    // Port 1 reports in its own status register, apart from port 0.
    if (x < nodes_.xpNodes.size())
        nodes_.xpNodes[x]->sysCoAckStatusRegister(1)->maskedWrite(d);
}

// A write has no effect beyond the stored value; onHnfSlcLockWaysWrite calls this too.
void hln310_register_handler::onHnfRnfRegionVecWrite(uint32_t) {}

void hln310_register_handler::onRndSysCoReqWrite(uint32_t i) {
    RNDComponentBase* rnd = nodes_.rndNodes[i].get();
    const uint64_t v = valueOf(item(rndSysCoReq, i));
    // An RN-D holds three requester numbers in a row starting here, as the requester count in
    // createHandlerRegisters assumes.
    const uint32_t r = config_->portNumberOf(RND_NODE, i);
    if (systemCacheControl_) {
        systemCacheControl_->setSnoopRequester(r, (v & 1) != 0);
        systemCacheControl_->setSnoopRequester(r + 1, (v & 2) != 0);
        systemCacheControl_->setSnoopRequester(r + 2, (v & 3) != 0);
    }
    // The acknowledgement is written even without cache control, so software waiting for it does
    // not hang.
    if (Register* ack = rnd->record("POR_RND_SYSCOACK_STATUS"))
        ack->maskedWrite(v);
}

// Bits 0, 16, 32 and 48 switch CAL for groups 0 to 3: 0x0001000000000001 turns on groups 0 and 3.
// The result is shared by the whole handler, so the RNSAM written last decides.
void hln310_register_handler::onCalModeWrite(uint32_t i) {
    const uint64_t v = i < kRnsamCapacity ? rnsamCalMode[i].get() : 0;
    for (unsigned g = 0; g < 4; ++g)
        calGroups_[g] = (v >> (16 * g) & 1) != 0;
}

// Bit 16 sets the one SMP flag of the handler; the home agent written last decides it.
void hln310_register_handler::onCxhaAuxCtlWrite(uint32_t i) {
    smpMode_ = ((i < kCcixCapacity ? cxhaAuxCtl[i].get() : 0) >> 16 & 1) != 0;
}

// The cache keeps its own copy of bit 0, so it has to be told on each write; reapplyAfterReset
// does the same after a reset.
void hln310_register_handler::onHniCfgCtlWrite(uint32_t i) {
    if (systemCacheControl_)
        systemCacheControl_->setHniControl(i, (valueOf(item(hniCfgCtl, i)) & 1) != 0);
}


bool hln310_register_handler::hnfPowered(uint32_t hnf) const {
    Register* s = hnf < nodes_.hnfNodes.size() ? nodes_.hnfNodes[hnf]->ppuStatusRegister() : nullptr;
    // Bits 7..4 of the status hold the power state. States 2 and 3 count as powered, matching the
    // policies onHnfPpuPwprWrite treats as on; a missing register counts as off.
    const uint64_t state = s ? (s->get() >> 4 & 0xf) : 0;
    return state == 2 || state == 3;
}

void hln310_register_handler::onHnfAuxCtlWrite(uint32_t i) {
    // The low 16 bits of the information word are the cache region and the next 16 the group size
    // used for scaling. A group of 0 means there is no region to act on.
    const uint64_t info = hnfRegionInfo(i);
    const uint32_t region = info & 0xffff, group = info >> 16 & 0xffff;
    Register* r = item(hnfAuxCtl, i);
    // For an HN-F without power or region the value stays in the register and the cache is not
    // touched.
    if (!hnfPowered(i) || !group || !r || !systemCacheControl_)
        return;
    const uint64_t v = r->get();
    systemCacheControl_->applyAuxCtlBit4(region, (v >> 4 & 1) != 0);
    systemCacheControl_->applyAuxCtlBit2(region, (v >> 2 & 1) != 0);
    systemCacheControl_->applyAuxCtlBit5(region, (v >> 5 & 1) != 0);
    // Bit 0 is inverted: setting it turns the region's cache off.
    systemCacheControl_->setRegionCacheEnable(region, (v & 1) == 0);
}

void hln310_register_handler::onHnfPpuPwprWrite(uint32_t i) {
    Register* r = item(hnfPpuPwpr, i);
    if (!r)
        return;
    // The policy is in bits 7..4. Writing 0x20 is policy 2: the region is powered and the status
    // then reads as state 2, so hnfPowered becomes true.
    const uint64_t p = r->get(), policy = p >> 4 & 0xf;
    if (policy >= 4)
        return; // not a policy this HN-F knows: nothing changes
    const uint64_t info = hnfRegionInfo(i);
    // The status below is updated even when the HN-F has no region yet.
    if ((info >> 16 & 0xffff) && systemCacheControl_)
        systemCacheControl_->setRegionPowered(info & 0xffff, policy >= 2);
    // The transition is immediate: the status follows the policy.
    if (Register* s = nodes_.hnfNodes[i]->ppuStatusRegister())
        s->maskedWrite(p);
}

// Gathers all four base registers and the way count again on each write, so it serves writes to
// any of them and the order in which software programs them does not matter.
void hln310_register_handler::onHnfSlcLockBaseWrite(uint32_t i) {
    const uint64_t info = hnfRegionInfo(i);
    const uint32_t region = info & 0xffff, group = info >> 16 & 0xffff;
    Register* waysReg = item(hnfSlcLockWays, i);
    if (!group || !waysReg || !systemCacheControl_)
        return;
    uint64_t bases[4] = {};
    uint32_t mask = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        Register* r = item(hnfSlcLockBase(k), i);
        const uint64_t b = r ? r->get() : 0;
        // Bits 47..0 are the address and bit 63 enables the entry. A value of 0x8000000080000000
        // in register 1 gives base 0x80000000 and mask 2.
        bases[k] = b & 0xFFFFFFFFFFFFull;
        mask |= uint32_t(b >> 63) << k;
    }
    const uint32_t ways = config_->hnfCacheWays();
    systemCacheControl_->setLockWays(region, uint32_t(waysReg->get() & 0xf));
    // The size passed is one way over the whole group: four HN-Fs of 1 MB with 16 ways each give 4
    // * 0x10000 = 0x40000. Zero ways give 0 instead of a division by zero.
    systemCacheControl_->setLockBases(bases, mask, ways ? uint64_t(group) * (config_->hnfCacheSize() / ways) : 0, region);
}

void hln310_register_handler::onHnfSlcLockWaysWrite(uint32_t i) {
    Register* r = item(hnfSlcLockWays, i);
    if (!r)
        return;
    const uint64_t v = r->get(), w = v & 0xf;
    // 12 ways are accepted only when the cache has more than 12. The count itself reaches the
    // cache through onHnfSlcLockBaseWrite, which reads this register again.
    if (w == 0 || w == 1 || w == 2 || w == 4 || w == 8 || (w == 12 && config_->hnfCacheWays() > 12)) {
        onHnfSlcLockBaseWrite(i);
        onHnfRnfRegionVecWrite(i);
    } else
        r->maskedWrite(v & 0x3F00); // unsupported: the way count is cleared, nothing is locked
}

// Performs one debug read: the written value selects the set, way and word, and the result lands
// in the data or tag access register for software to pick up. Nothing is read from an HN-F without
// power or region.
void hln310_register_handler::onHnfSlcsfDbgrdWrite(uint32_t i) {
    const uint64_t info = hnfRegionInfo(i);
    const uint32_t region = info & 0xffff, group = info >> 16 & 0xffff;
    Register* r = item(hnfSlcsfDbgrd, i);
    if (!group || !hnfPowered(i) || !r)
        return;
    HNFComponentBase& n = *nodes_.hnfNodes[i];
    const uint64_t u = r->get();
    // Bits 25..24 choose data (1) or tag (2), bits 19..16 the way and bits 22..20 the 8-byte word;
    // bits 11..0 are the set within this HN-F.
    const uint32_t select = u >> 24 & 3, way = u >> 16 & 0xf, word = u >> 20 & 7;
    const uint32_t ways = config_->hnfCacheWays(), line = config_->limits().cacheLineBytes;
    const uint32_t wayBytes = ways ? config_->hnfCacheSize() / ways : 0;
    // The cache model numbers sets across the group, so the HN-F's position is added. With 1 MB,
    // 16 ways and 64-byte lines an HN-F has 0x400 sets, and set 5 of the HN-F at position 2
    // becomes 0x805.
    const uint32_t set = uint32_t(u & 0xfff) + uint32_t(info >> 32) * (line ? wayBytes / line : 0);
    // The word field picks the line's word in the on-chip memory as it does in the cache.
    if (ocm_ && (ocm_->isOcmRegion(region) || way < ocm_->ocmWays(region))) {
        // The store holds the group's ways one after another. For four HN-Fs with 64 KB ways, set
        // 0x805, way 1, word 3 is at 0x20140 + 0x40000 + 0x18 = 0x60158. On-chip memory has no
        // tags, so a tag read changes nothing.
        if (select == 1 && n.slcDataAccessRegister())
            n.slcDataAccessRegister()->maskedWrite(
                ocm_->readOcmWord(region, (set << config_->limits().cacheLineShift) + way * group * wayBytes + word * 8));
        return;
    }
    if (!systemCacheControl_)
        return;
    if (select == 1 && n.slcDataAccessRegister())
        n.slcDataAccessRegister()->maskedWrite(systemCacheControl_->readCacheData(region, set, way, word));
    else if (select == 2 && n.slcTagAccessRegister())
        n.slcTagAccessRegister()->maskedWrite(systemCacheControl_->readCacheTag(region, set, way));
}

void hln310_register_handler::applyVmfDomains(uint32_t) {
    if (!systemCacheControl_)
        return;
    // The domains are cleared and built anew each time, so a group that software has disabled
    // disappears without special handling.
    systemCacheControl_->clearDvmDomains();
    DVMComponentBase& dn = *nodes_.dvmNode;
    if (dnAuxCtl.get() & 1)
        return; // domains disabled: every requester is in one domain
    const hln_base_config& c = *config_;
    const uint32_t rnf = c.rnfCount();
    // Drops bits for RN-Fs that do not exist: 4 RN-Fs give 0xF. Shifting a 64-bit value by 64 is
    // undefined, hence the separate case from 64 on.
    const uint64_t rnfMask = rnf <= 63 ? (uint64_t(1) << rnf) - 1 : ~uint64_t(0);
    const uint32_t groups = nodes_.dvmNode ? nodes_.dvmNode->vmfCount() : 0;
    for (uint32_t n = 0; n < groups; ++n) {
        const uint64_t v = valueOf(item(dnVmfCtrl, n));
        // Bit 0 enables the group; a disabled one adds no domain.
        if (!(v & 1))
            continue;
        PortMask256 set;
        const uint64_t rnd = dn.vmfRndRegister(n) ? dn.vmfRndRegister(n)->get() : 0;
        for (uint32_t i = 0; i < 64 && i < c.rndCount(); ++i)
            if (rnd >> i & 1) {
                // Each RN-D bit stands for the node's three requester ports, while an RN-F bit
                // below is one port with the same number.
                const uint32_t p = c.portNumberOf(RND_NODE, i);
                set.set(p);
                set.set(p + 1);
                set.set(p + 2);
            }
        const uint64_t rnf0 = (dn.vmfRnf0Register(n) ? dn.vmfRnf0Register(n)->get() : 0) & rnfMask;
        for (uint32_t i = 0; i < 64; ++i)
            if (rnf0 >> i & 1)
                set.set(i);
        // The port set is handed over as hexadecimal text, highest word first, as PortMask256
        // prints it.
        std::ostringstream text;
        set.print(text);
        systemCacheControl_->addDvmDomain(uint32_t(v >> 1 & 0xffff), uint32_t(v >> 32 & 0xffff), text.str());
    }
}

// Created on first use, together with the transaction generator, so a mesh that sends no CCIX
// message has no extra bus master.
pv::BusMaster& hln310_register_handler::busMaster() {
    if (!busMaster_) {
        busMaster_ = std::make_unique<pv::BusMaster>("cml_cfg_m", nullptr);
        cmlGenerator_ = busMaster_->control.createRandomContextTransactionGenerator();
    }
    return *busMaster_;
}

void hln310_register_handler::onCxraLinkCtlWrite(uint32_t index) {
    // Three links per agent share the array: index 7 is link 1 of agent 2. Register 0 of the link
    // is its control and register 1 its status.
    CXRAComponentBase* g = nodes_.cxraNodes[index / 3].get();
    onLinkCtlWrite(index < cxraLinkCtl.size() ? cxraLinkCtl[index].get() : 0, g->cxprtclLinkRegister(index % 3, 0),
                   g->cxprtclLinkRegister(index % 3, 1), true);
}

void hln310_register_handler::onCxhaLinkCtlWrite(uint32_t index) {
    CXHAComponentBase* g = nodes_.cxhaNodes[index / 3].get();
    onLinkCtlWrite(index < cxhaLinkCtl.size() ? cxhaLinkCtl[index].get() : 0, g->cxprtclLinkRegister(index % 3, 0),
                   g->cxprtclLinkRegister(index % 3, 1), false);
}

void hln310_register_handler::onLinkCtlWrite(uint64_t v, Register* control, Register* status, bool requestAgent) {
    // The gateway's own control register follows the handler's: the event propagation reads it.
    if (control)
        control->set(v);
    // Bit 0 sends the configuration to the other side. Only a request agent also prints it, so
    // programming both agents of a link does not print it twice.
    if (v & 1) {
        sendCcixConfiguration();
        if (requestAgent)
            printCcixConfiguration();
    }
    if (!status)
        return;
    // Bit 1 of the control raises status bit 0 and clears status bit 1; bit 3 raises status bit 2.
    // With control 0xB a status of 2 becomes 5.
    uint64_t st = status->get();
    if (v & 2)
        st = (st & ~uint64_t(2)) | 1; // link up at once: no training delay
    if (v & 8)
        st |= 4;
    status->set(st);
}

// Describes the chip by its first HN-F and first home agent. The words are a header, the n
// physical id registers, eight RAID-to-LDID registers and their valid register.
std::vector<uint64_t> hln310_register_handler::ccixConfigWords() const {
    std::vector<uint64_t> w;
    if (nodes_.hnfNodes.empty() || nodes_.cxhaNodes.empty())
        return w; // nothing to describe
    HNFComponentBase& h = *nodes_.hnfNodes[0];
    CXHAComponentBase& ha = *nodes_.cxhaNodes[0];
    const uint64_t n = h.rnPhysIdRegisterCount();
    // The header holds n in its low bits and the total word count from bit 50: header, n ids,
    // eight maps and one valid word make n + 10, so 32 id registers give 42.
    w.push_back((n & 0x3FF) | 1u << 13 | ((n + 10) & 0x3FF) << 50 | uint64_t(1) << 60);
    for (uint32_t r = 0; r < n; ++r)
        w.push_back(h.rnPhysIdRegister(r)->get());
    // A missing register is sent as 0 so that the words after it keep their positions.
    for (uint32_t r = 0; r < 8; ++r)
        w.push_back(ha.rnfRaidToLdidRegister(r) ? ha.rnfRaidToLdidRegister(r)->get() : 0);
    w.push_back(ha.rnfRaidToLdidValRegister() ? ha.rnfRaidToLdidValRegister()->get() : 0);
    return w;
}

std::vector<uint64_t> hln310_register_handler::ccixAddressWords() const {
    // (start, end, value) records: an empty first one, the address map's HN and CXRA ranges
    // (none until software programs the map), the home agent's id last.
    std::vector<uint64_t> w = {0, 0, 0};
    if (nodes_.cxhaNodes.empty())
        return w;
    // Turns each run of a map into one record, with the filter also supplying its value. A run
    // ends one byte before the next key, or at the top of the address space for the last. Keys
    // 0x80000000 with 1 and 0xC0000000 with -1 give the record 0x80000000, 0xBFFFFFFF, 1.
    auto records = [&w](const AddressRangeMap& map, auto value) {
        const auto& keys = map.ranges();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            uint64_t v = 0;
            if (!value(it->second, v))
                continue;
            auto next = std::next(it);
            w.insert(w.end(), {it->first, next == keys.end() ? ~uint64_t(0) : next->first - 1, v});
        }
    };
    records(groupMap_, [this](int32_t g, uint64_t& v) {
        // A run without a group, or with a number past the table, gives no record.
        if (g < 0 || uint32_t(g) >= targetGroups_.size())
            return false;
        const int32_t t = targetGroups_[g].nodeType;
        // Local HN-F and HN-I ranges share one all-ones value; a remote range carries its home
        // agent id instead.
        v = 0xFFFFFFFFu;
        return t == HNF_NODE || t == HNI_NODE;
    });
    records(cxraSamMap_, [](int32_t haid, uint64_t& v) {
        v = uint32_t(haid);
        return haid != -1;
    });
    Register* id = nodes_.cxhaNodes[0]->haIdRegister();
    w.insert(w.end(), {0, 0, id ? id->get() : 0});
    return w;
}

void hln310_register_handler::sendCcixMessage(const std::vector<uint64_t>& words) {
    if (words.empty())
        return;
    // Called for its side effect: it creates the generator used below.
    busMaster();
    pv::TransactionAttributes t;
    t.setServiceKind(pv::ServiceCcixConfig);
    std::vector<uint64_t> payload = words; // the receiver may consume it in place
    (void)cmlGenerator_->sendServiceRequest(payload.size() * sizeof(uint64_t), payload.data(), &t, 0, nullptr);
}

// Without an HN-F or a home agent the messages have nothing to describe.
void hln310_register_handler::sendCcixConfig() {
    if (!nodes_.hnfNodes.empty() && !nodes_.cxhaNodes.empty())
        sendCcixMessage(ccixConfigWords());
}

void hln310_register_handler::sendCcixAddressRanges() {
    if (!nodes_.hnfNodes.empty() && !nodes_.cxhaNodes.empty())
        sendCcixMessage(ccixAddressWords());
}

// The address ranges go out before the configuration words, and forwarding is switched on only
// after both.
void hln310_register_handler::sendCcixConfiguration() {
    sendCcixAddressRanges();
    sendCcixConfig();
    if (systemCacheControl_)
        systemCacheControl_->setCcixForwarding(true);
}

void hln310_register_handler::printCcixConfiguration() const {
    if (config_->printHlnCcixConfig())
        std::cout << ccixConfigurationText() << std::flush;
}

// Lists, for each HN-F, the remote chips found in its physical id registers. Entries are counted
// two to a register and judged in runs of R, the number of local RN-Fs.
std::string hln310_register_handler::ccixConfigurationText() const {
    const hln_base_config& c = *config_;
    std::ostringstream out;
    const std::string rule(68, '-');
    out << rule << "\nSW CCIX configuration from HNF_RN_PHYS_ID register for : " << c.instanceName() << "\n" << rule << "\n";
    const uint32_t R = c.rnfCount();
    for (uint32_t h = 0; h < nodes_.hnfNodes.size(); ++h) {
        const HNFComponentBase& n = *nodes_.hnfNodes[h];
        std::vector<uint64_t> P;
        uint32_t a = 0, o = 0, e = 0;
        for (uint32_t r = 0; r < n.rnPhysIdRegisterCount(); ++r) {
            const uint64_t v = const_cast<HNFComponentBase&>(n).rnPhysIdRegister(r)->get();
            // Lower entry: valid bit 31; upper entry: valid when bit 62 or 63 is set.
            const struct { uint32_t id; bool valid, remote; } entries[2] = {
                {uint32_t(v & 0x7FF), (v >> 31 & 1) != 0, (v >> 16 & 1) != 0},
                {uint32_t(v >> 32 & 0x7FF), (v >> 62 & 3) != 0, (v >> 48 & 1) != 0}};
            for (const auto& en : entries) {
                // The first R entries are the chip's own RN-Fs, which initNodeIdentification
                // wrote.
                if (e++ < R)
                    continue;
                if (en.valid && en.remote) {
                    // A chip counts only when its whole run is valid and remote, and it is listed
                    // by the last id of the run. With R = 4, entries 4 to 7 must all qualify and
                    // entry 7 is shown; a single invalid one leaves a = 3, o = 1 and no chip.
                    if (++a == R)
                        P.push_back(en.id);
                } else {
                    ++o;
                }
                if (a + o == R)
                    a = o = 0;
            }
        }
        out << "HNF[" << h << "]\tNumber of Remote chips configured : " << P.size() << "\t CCIX Node IDs : [";
        for (uint64_t id : P)
            out << "0x" << std::hex << id << std::dec << " ,";
        out << " ]\n";
        // Each CXRA node and each gateway is expected to lead to one remote chip.
        const uint64_t configured = uint64_t(c.cxraCount()) + c.cxrhCount();
        if (configured != P.size())
            out << "Warning : Number of remote chips not configured : " << std::hex << configured - P.size() << std::dec
                << ". Still QXL forwards the snoop request to this remote chips providing chip is connected and active\n";
    }
    return out.str();
}

std::string hln310_register_handler::memoryMapText() const {
    const std::string rule(27, '-');
    std::ostringstream out;
    out << "\n" << rule << "\n" << config_->productName() << " Memory Map\n" << rule << "\n";
    uint32_t previous = INVALID_NODE, pairs = 0;
    // The map is sorted by kind and then index, so a change of kind starts a new block. Within a
    // block two nodes share a line: the third one finds pairs odd and begins the next.
    for (const auto& [k, offset] : nodeAddresses_) {
        const uint32_t type = k >> 16, index = k & 0xffff;
        if (type == previous) {
            if (pairs % 2)
                out << "\n";
            ++pairs;
        } else {
            out << "\n\n";
            pairs = 0;
        }
        out << "  Base Address of " << std::setw(11) << (nodeTypeName(type) + std::to_string(index)) << " = 0x"
            << std::hex << config_->periphbase() + offset << std::dec;
        previous = type;
    }
    out << "\n\n";
    return out.str();
}

// Puts the registers of the reachable nodes back to their reset values, then passes the HN-I
// controls on. The second step has to follow the first, since it reads the values the reset
// leaves.
void hln310_register_handler::reapplyAfterReset() {
    // The nodes software reaches, in the order of their regions; a node no region answers for
    // is out of every write's reach.
    for (const auto& [region, node] : nodesByRegion_)
        simple_register_interface::resetBank(*node);
    // The decoding, CAL groups and SMP mode stay as the last writes made them: a reset runs no
    // post-write operation, and software rebuilds them when it programs the registers again.
    // The cache keeps HN-I controls of its own: tell it the reset values.
    for (uint32_t i = 0; systemCacheControl_ && i < config_->hniClassCount() && i < nodes_.hniNodes.size(); ++i)
        if (Register* r = item(hniCfgCtl, i))
            systemCacheControl_->setHniControl(i, (r->get() & 1) != 0);
}

// Fills the read-only description software uses to discover the mesh. Values are stored as reset
// values too, so they survive reapplyAfterReset. It needs the addresses from enter and the
// registers from bindNodeRegisters.
void hln310_register_handler::initNodeIdentification() {
    const hln_base_config& c = *config_;
    // Warnings are discarded when no stream has been lent through warn_.
    std::ostringstream dropped;
    std::ostream& warn = warn_ ? *warn_ : dropped;
    // The word holds the index from bit 32, the node id in bits 31..16 and the type below. HN-F 3
    // with id 0x24 gives 0x300240005.
    auto nodeInfo = [&](Register* r, uint32_t type, uint32_t nodeId, uint32_t index) {
        if (r)
            r->setValueAndReset(uint64_t(index) << 32 | (nodeId & 0xffff) << 16 | type);
    };
    const uint32_t xps = uint32_t(nodes_.xpNodes.size());
    nodeInfo(nodes_.cfgmNode->nodeInfoRegister(), 0x2, c.nodeIdByIndex(CFG_NODE, 0), 0);
    nodes_.cfgmNode->childInfoRegister()->setValueAndReset(xps | 0x100u << 16);
    // Crosspoints are the children of the configuration node. Their keys are the bare indices, and
    // one without an address gets all ones.
    for (uint32_t i = 0; i < xps; ++i) {
        auto it = nodeAddresses_.find(i);
        if (Register* r = nodes_.cfgmNode->childPointerRegister(i))
            r->setValueAndReset(it == nodeAddresses_.end() ? ~uint64_t(0) : it->second);
    }
    xpChildCounts_.assign(xps, 0);
    for (uint32_t j = 0; j < xps; ++j) {
        XPComponentBase& xp = *nodes_.xpNodes[j];
        uint32_t x = 0, y = 0;
        c.crosspointPosition(j, x, y);
        const uint32_t ybits = c.nodeIdYBits();
        // The position of x in the id depends on the mesh size. For x = 1, y = 2 the id is 0x30
        // with two y bits, 0x50 with three, and 0x90 once a side exceeds eight.
        const uint32_t id = c.meshColumns() <= 8 && c.meshRows() <= 8 ? (x << (ybits == 2 ? 5 : 6) | y << 3) : (x << 7 | y << 3);
        nodeInfo(xp.nodeInfoRegister(), 0x6, id, j);
        for (uint32_t p = 0; p < c.devicePortsPerCrosspoint(); ++p)
            xp.devicePortConnectInfoRegister(p)->setValueAndReset(xpPortInfo(p, j));
        // The pointers are built first because the child count written next is the number actually
        // listed, which can be less than the number of devices.
        xpChildCounts_[j] = buildXpChildPointers(j, warn);
        xp.childInfoRegister()->setValueAndReset(xpChildCounts_[j] | 0x100u << 16);
    }
    nodeInfo(nodes_.dvmNode->nodeInfoRegister(), 0x1, c.nodeIdByIndex(DVM_NODE, 0), 0);
    // The size code does not depend on the node: the first HN-F gives it.
    const uint32_t sizeCode = nodes_.hnfNodes.empty() ? 0 : nodes_.hnfNodes[0]->slcSizeCode(c.hnfCacheSize());
    for (uint32_t i = 0; i < nodes_.hnfNodes.size(); ++i) {
        HNFComponentBase& n = *nodes_.hnfNodes[i];
        nodeInfo(n.nodeInfoRegister(), 0x5, c.nodeIdByIndex(HNF_NODE, i), i);
        // Two RN-Fs share a register, the odd one in the upper half. With three RN-Fs register 1
        // holds RN-F 2 below and 0 above, so the unused half has no valid bit. Remote entries are
        // left for software to fill.
        for (uint32_t r = 0; r < n.rnPhysIdRegisterCount(); ++r) {
            auto phys = [&](uint32_t rnf) -> uint64_t {
                return rnf < c.rnfCount() ? (0x80000000u | c.nodeIdByIndex(RNF_NODE, rnf)) : 0;
            };
            n.rnPhysIdRegister(r)->setValueAndReset(phys(2 * r) | phys(2 * r + 1) << 32);
        }
        n.unitInfoRegister()->setValueAndReset((sizeCode & 7) | 1u << 29);
    }
    const uint32_t t = c.hniClassCount(), d = c.hndCount(), hnt = c.hntCount();
    for (uint32_t i = 0; i < nodes_.hniNodes.size(); ++i) {
        // Splits the class by the same layout buildNodes uses: with 6 nodes, 1 HN-D and 2 HN-Ts,
        // index 4 is HN-T 1. The index stored in the register stays the one within the class.
        const uint32_t kind = i >= t - d ? HND_NODE : i >= t - d - hnt ? HNT_NODE : HNI_NODE;
        const uint32_t idx = kind == HND_NODE ? 0 : kind == HNT_NODE ? i - (t - d - hnt) : i;
        nodeInfo(nodes_.hniNodes[i]->nodeInfoRegister(), 0x4, c.nodeIdByIndex(kind, idx), i);
    }
    for (uint32_t i = 0; i < nodes_.rniNodes.size(); ++i)
        nodeInfo(nodes_.rniNodes[i]->nodeInfoRegister(), 0xa, c.nodeIdByIndex(RNI_NODE, i), i);
    for (uint32_t i = 0; i < nodes_.rndNodes.size(); ++i)
        nodeInfo(nodes_.rndNodes[i]->nodeInfoRegister(), 0xd, c.nodeIdByIndex(RND_NODE, i), i);
    for (uint32_t i = 0; i < nodes_.sbsxNodes.size(); ++i)
        nodeInfo(nodes_.sbsxNodes[i]->nodeInfoRegister(), 0x7, c.nodeIdByIndex(SBSX_NODE, i), i);
    for (uint32_t i = 0; i < nodes_.dtcNodes.size(); ++i)
        nodeInfo(nodes_.dtcNodes[i]->nodeInfoRegister(), 0x3, c.nodeIdByIndex(DTC_NODE, i), i);
    // The RNSAMs took theirs when their registers were bound.
    for (uint32_t i = 0; i < nodes_.cxraNodes.size(); ++i)
        nodeInfo(nodes_.cxraNodes[i]->nodeInfoRegister(), 0x100, c.nodeIdByIndex(i < c.cxraCount() ? CXRA_NODE : CXRH_NODE,
                                                                           i < c.cxraCount() ? i : i - c.cxraCount()), i);
    // Plain home agents come first and gateways after them, so the gateway number is i less the
    // plain count.
    for (uint32_t i = 0; i < nodes_.cxhaNodes.size(); ++i)
        nodeInfo(nodes_.cxhaNodes[i]->nodeInfoRegister(), 0x101, c.nodeIdByIndex(i < c.cxhaCount() ? CXHA_NODE : CXRH_NODE,
                                                                           i < c.cxhaCount() ? i : i - c.cxhaCount()), i);
    // A CXLA belongs to a request agent, hence the CXRA count divides plain nodes from gateways
    // here too.
    for (uint32_t i = 0; i < nodes_.cxlaNodes.size(); ++i)
        nodeInfo(nodes_.cxlaNodes[i]->nodeInfoRegister(), 0x102, c.nodeIdByIndex(i < c.cxraCount() ? CXRA_NODE : CXRH_NODE,
                                                                           i < c.cxraCount() ? i : i - c.cxraCount()), i);
}

} // namespace HLN310Interconnect
