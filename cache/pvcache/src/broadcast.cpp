// How far a request the cache sends downstream is broadcast: below the domain the broadcast
// inputs leave coherent, an operation is rewritten for a downstream side that does not take
// part in coherence (or not sent at all).
#include "pvcache/pvcache.h"

namespace PVCache {

namespace {
using namespace ACE;
constexpr uint32_t kDomainAndPromotion = (3u << 8) | (1u << 23);
bool isMaintenance(ace_operation_t op) { return op == CleanShared || op == CleanInvalid || op == MakeInvalid; }
} // namespace

ace_operation_t BroadcastSettings::plan(uint32_t port, ace_operation_t op, uint32_t& w) {
    if (op > DebugWrite || !broadcastDecision(*this, port, op, w)) return op;
    const uint8_t m = isMaintenance(op) ? maintenanceMap(op) : generalMap(op);
    if ((m & 0x7F) == NoOperation) return NoOperation;
    if (m & 0x80) w &= ~kDomainAndPromotion;
    return ace_operation_t(m & 0x7F);
}

// A write-back that stays inside this cache's domain is rewritten for the side below or, for an
// Evict, not sent at all (the engine then drops the line).
ace_operation_t ZeroAndNonZeroCache::planWriteBack(uint32_t port, ace_operation_t op, uint32_t& w) {
    if (!modelledFor((w & pv::TransactionAttributes::NON_SECURE) != 0)) return op;
    return broadcast_.plan(port, op, w);
}

// A write around the cache stays inside the domain when the broadcast decision keeps it here.
bool ZeroAndNonZeroCache::writeEndsHere(uint32_t port, ace_operation_t op, uint32_t w) {
    if (op > DebugWrite || !modelledFor((w & pv::TransactionAttributes::NON_SECURE) != 0)) return false;
    return broadcastDecision(broadcast_, port, op, w);
}

// Asked whether or not the cache state is modelled: an atomic no line here holds goes below either way.
bool ZeroAndNonZeroCache::farAtomicEndsHere(uint32_t port, ace_operation_t& op, uint32_t& w) {
    if (op > DebugWrite || !broadcastDecision(broadcast_, port, op, w)) return false;
    const uint8_t m = broadcast_.generalMap(op);
    if ((m & 0x7F) != NoOperation) op = ace_operation_t(m & 0x7F);
    if (m & 0x80) w &= ~kDomainAndPromotion;
    return true;
}

bool ZeroAndNonZeroCache::keptInsideDomain(uint32_t port, ace_operation_t op, uint32_t w) {
    return broadcastDecision(broadcast_, port, op, w);
}

uint8_t ZeroAndNonZeroCache::mappedOperation(ace_operation_t op) {
    return isMaintenance(op) ? broadcast_.maintenanceMap(op) : broadcast_.generalMap(op);
}

// Sent through the control port's message behaviour; dropped when nothing is bound there.
void ZeroAndNonZeroCache::reportSignalProblem(const std::string& text, int severity) {
    if (getControlPort().message.isUnbound()) return;
    message(getHierarchicalName() + ": " + text, severity);
}

} // namespace PVCache
