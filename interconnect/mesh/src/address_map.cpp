// Software's programming of the HN-F address maps: slave-node targets, SN hashing and memory
// regions. Bad values are reported and left out, never refused.
#include <sstream>

#include "hln310/register_handler.h"
#include "vqm/printers.h"

namespace HLN310Interconnect {

namespace {
constexpr uint32_t kNodeIdMask = 0x7FF;
} // namespace

void hln310_register_handler::bindHnfSam() {
    for (uint32_t h = 0; h < nodes_.hnf.size(); ++h) {
        HNFComponent& n = *nodes_.hnf[h];
        bindEffect(n, "POR_HNF_SAM_CONTROL", [this, h](uint64_t) { onHnfSamControlWrite(h); });
        for (uint32_t r = 0; r < config_->hnfCallbackRegisters(); ++r) {
            const std::string name = "POR_HNF_SAM_MEMREGION" + std::to_string(r);
            bindEffect(n, name.c_str(), [this, h](uint64_t) { onHnfSamMemRegionWrite(h); });
        }
    }
}

int32_t hln310_register_handler::snIndexOf(uint32_t nodeId) const {
    uint32_t kind = INVALID_NODE, index = 0, port = 0;
    if (!config_->lookupNode(nodeId, kind, index, port) || (kind != SNF_NODE && kind != SBSX_NODE))
        return -1;
    return int32_t(port);
}

void hln310_register_handler::onHnfSamControlWrite(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    Register* control = hnfRecord(h, "POR_HNF_SAM_CONTROL");
    Register* six = nodes_.hnf[h]->sam6SnNodeIdRegister();
    const uint64_t c = control ? control->value() : 0, s = six ? six->value() : 0;
    const int32_t sn[6] = {snIndexOf(c & kNodeIdMask),       snIndexOf(c >> 12 & kNodeIdMask),
                           snIndexOf(c >> 24 & kNodeIdMask), snIndexOf(s & kNodeIdMask),
                           snIndexOf(s >> 12 & kNodeIdMask), snIndexOf(s >> 24 & kNodeIdMask)};
    hln310_hnf_sam& R = hnfSams_[h];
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

void hln310_register_handler::onHnfSamMemRegionWrite(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    hnfSams_[h].regionMap.clear();
    announceMapChange();
    for (uint32_t r = 0; r < config_->hnfCallbackRegisters(); ++r) {
        const std::string name = "POR_HNF_SAM_MEMREGION" + std::to_string(r);
        if (Register* reg = hnfRecord(h, name.c_str()))
            addHnfMemRegion(reg->value(), h);
    }
    reportHnfSam(h);
}

void hln310_register_handler::addHnfMemRegion(uint64_t value, uint32_t h) {
    if (!(value >> 63) || h >= hnfSams_.size())
        return;
    const uint32_t id = uint32_t(value & kNodeIdMask);
    uint32_t kind = INVALID_NODE, index = 0, port = 0;
    if (!config_->lookupNode(id, kind, index, port))
        kind = INVALID_NODE;
    const uint64_t start = value & 0x0000FFFFFC000000ull;
    const uint64_t end = start + (uint64_t(1) << ((value >> 12 & 0x1F) + 26)) - 1;
    if (kind != SNF_NODE && kind != SBSX_NODE) {
        traces.invalidTargetNode.fire(kind, id, uint32_t(SNF_NODE));
        return;
    }
    hnfSams_[h].regionMap.assign(start, end, int32_t(port));
}

void hln310_register_handler::checkCacheGroupTargets(uint32_t h) {
    if (h >= hnfSams_.size())
        return;
    const uint64_t w = hnfRegionInfo(h);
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
        const uint64_t end = next == keys.end() ? ~uint64_t(0) : next->first - 1;
        out << "\n";
        print_hex64(out, Hex64{it->first});
        out << " - ";
        print_hex64(out, Hex64{end});
        out << " = ";
        const uint32_t v = uint32_t(it->second);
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

void hln310_register_handler::reportHnfSam(uint32_t h) {
    if (MeshTraceSources::active(traces.hnfsamMemoryMap))
        traces.hnfsamMemoryMap.fire(h, describeHnfSam(hnfSams_[h]).c_str());
}

void hln310_register_handler::announceMapChange() {
    if (mapChanged_)
        mapChanged_();
}

} // namespace HLN310Interconnect
