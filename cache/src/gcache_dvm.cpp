// Instruction-cache invalidations by DVM message: the cache is physically tagged, so a virtual
// invalidation drops every line of the worlds it names; dirty lines are dropped without their
// data, reported at verbosity 2 or more.
#include "cache/gcache.h"

#include <iostream>

#include "cache/config_check.h"
#include "pv/dvm_message.h"

namespace cache {

namespace {

// Turns instruction-cache invalidate messages into dropped lines, and tells the caller which ports
// to select. Both direction entry points fill their port sets and run the same handler, which
// ignores direction and port. A physical message with an address drops at most one line through
// the hazard queue; one without an address, or a virtual one, drops the non-secure lines or those
// of both worlds. The virtual scope is chosen first, and its counters are bumped even if no line
// is then hit.
enum Scope { None, BothWorlds, NonSecureOnly };

// What a virtual instruction-cache invalidation drops, by regime and security, counted by its kind.
Scope virtualScope(const DVM::VirtualInstructionCacheInvalidate& v, const char*& message, DvmCounts& counts) {
    switch (v.exceptionLevel) {
    case 2: // guest
        if (v.security == 2) {
            ++counts.secureByAsidAndVa;
            message = "VirtualInstructionCacheInvalidate Secure by ASID and VA hit dirty lines";
            return BothWorlds;
        }
        if (v.security == 3) {
            ++(v.asidValid ? counts.guestByVa : counts.guestAll);
            message = v.asidValid ? "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines"
                                  : "VirtualInstructionCacheInvalidate GuestOS All and hit dirty lines";
            return NonSecureOnly;
        }
        return None;
    case 3: // hyp
        ++counts.hypervisor;
        message = "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines";
        return NonSecureOnly;
    case 0: // hyp+guest
        // Other security values leave before the counter, so they neither count nor drop anything.
        if (v.security != 0 && v.security != 3) return None;
        ++counts.allInvalidates;
        message = "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines";
        return v.security == 0 ? BothWorlds : NonSecureOnly;
    default: return None;
    }
}

} // namespace

// Returns true only when a dirty line was dropped. A clean line is released either way; a dirty
// one stays when ifClean is set.
bool GCache::invalidateByAddress(uint64_t tagged, const char* message, bool ifClean) {
    const uint64_t mask = geometry_.lineMask;
    const uint64_t line = tagged & ~mask;
    // Queues on the whole line, not the byte named: with a lineMask of 0x3F, 0x1234 covers 0x1200
    // to 0x123F.
    simple_hazard_checker::QueueScope queue(hazards_, AddrRange{line, line | mask}, ACE::MakeInvalid);
    deferred_.flush();
    uint32_t e = kNoEntry;
    // The lookup is repeated after each wait, because an entry index found earlier may no longer
    // hold this line.
    for (;;) {
        e = findEntry(line);
        if (e == kNoEntry || !hazards_.enabled() || !hazards_.isLineBusyAny(e) || !hazards_.recordRemovedSignal())
            break;
        hazards_.waitForFewerBusyEntries(); // the line may have moved or gone meanwhile
    }
    if (e == kNoEntry) return false;
    const uint64_t t = ram_.tagOf(e);
    const bool dirty = t & tag::Dirty;
    bool dropped = false;
    if (dirty && !ifClean) {
        if (message && *message && verbosity > 1) {
            std::cerr << name_ << ": " << message << "\n    ";
            printTagEntry(std::cerr, t) << std::endl;
        }
        markClean(e);
        dropped = true;
    }
    if (!dirty || !ifClean) releaseEntry(e);
    deferred_.flush();
    return dropped;
}

uint32_t GCache::handleInstructionCacheDVM(bool, uint32_t, const DVM::Message* m) {
    // With local processing off or a null message the answer is still ok, and no line or counter
    // changes.
    if (!localDvmProcessing || !m) return DVM::ok;
    if (m->kind == DVM::PhysicalInstructionCacheInvalidateKind) {
        const auto& p = static_cast<const DVM::PhysicalInstructionCacheInvalidate&>(*m);
        ++dvmCounts.physicalInvalidates;
        if (p.physicalAddressPresent) {
            const uint64_t a = p.physicalAddress & kAddressMask;
            if (p.security == 2)
                invalidateByAddress(a, "ICIMVAU (secure) received that hits dirty lines", false);
            else
                invalidateByAddress(a | kNonSecureBit, "ICIMVAU (non-secure) received that hits dirty lines",
                                         false);
        } else {
            // Without an address, security 2 reaches both worlds, whereas with one it reaches the
            // secure line alone.
            if (p.security != 2)
                invalidateAllNonSecure(nullptr);
            else
                invalidateAllBothWorlds(nullptr);
        }
    } else if (m->kind == DVM::VirtualInstructionCacheInvalidateKind) {
        const char* message = nullptr;
        const Scope s = virtualScope(static_cast<const DVM::VirtualInstructionCacheInvalidate&>(*m), message, dvmCounts);
        if (s != None) {
            if (s == NonSecureOnly)
                invalidateAllNonSecure(message);
            else
                invalidateAllBothWorlds(message);
        }
    }
    return DVM::ok;
}

namespace {
void allPorts(PortSet& s) {
    for (uint64_t& w : s) w = ~uint64_t(0);
}
// Values with the top bit set turn negative and become 0: 0xFFFFFFFF gives 0, while 5 stays 5.
int32_t notBelowOk(uint32_t r) { return int32_t(r) > 0 ? int32_t(r) : 0; }
} // namespace

int32_t GCache::dvmMessageFromUpstream(PortSet& upstreamPorts, PortSet& downstreamPorts, uint32_t port,
                                       const DVM::Message* m) {
    allPorts(upstreamPorts);
    allPorts(downstreamPorts);
    return notBelowOk(handleInstructionCacheDVM(true, port, m));
}

int32_t GCache::dvmMessageFromDownstream(PortSet& upstreamPorts, uint32_t port, const DVM::Message* m) {
    allPorts(upstreamPorts);
    return notBelowOk(handleInstructionCacheDVM(false, port, m));
}

} // namespace cache
