// The engine's exclusive monitor while cache state is modelled: one reservation per master on
// the entry its exclusive read hit, cleared by stores and invalidations as the rules say.
#include "cache/gcache.h"

namespace cache {

void GCache::recordExclusiveLoad(const RequestRecord& r) {
    TagAndDataRam::Monitor& m = ram_.monitor();
    constexpr uint32_t kSlots = TagAndDataRam::kMonitorSlots;
    // The master's own slot, else the first free one below the highest in use, else the next in
    // turn (a table with nothing in use starts there too).
    uint32_t slot = kNoEntry, firstFree = kNoEntry;
    for (uint32_t s = 0; s < kSlots && (m.occupied >> s); ++s) {
        const bool used = (m.occupied >> s) & 1;
        if (used && m.master[s] == r.attributes.masterId) {
            slot = s;
            break;
        }
        if (!used && firstFree == kNoEntry) firstFree = s;
    }
    if (slot == kNoEntry) slot = firstFree;
    if (slot == kNoEntry) {
        slot = m.nextVictim;
        m.nextVictim = (m.nextVictim + 1) % kSlots;
    }
    const bool held = (m.occupied >> slot) & 1;
    const uint32_t old = held ? m.entry[slot] : kNoEntry;
    if (held && m.master[slot] != r.attributes.masterId) {
        // Taken over: the other master's reservation is closed first, told as a clearing while
        // the slot still holds it, and counted as lost.
        if (onReservationCleared) onReservationCleared(m.master[slot], m.range[slot]);
        ++reservationCounts.lost;
    }
    m.occupied |= uint64_t(1) << slot;
    m.entry[slot] = r.entry;
    m.master[slot] = r.attributes.masterId;
    m.range[slot] = r.range();
    ram_.setWriteMonitored(r.entry);
    if (old != kNoEntry && old != r.entry && old < ram_.entryCount()) ram_.updateMonitorBits(old);
    ++reservationCounts.set;
    if (onReservationSet) onReservationSet(m.master[slot], m.range[slot]);
}

bool GCache::checkExclusiveStore(const RequestRecord& r) {
    TagAndDataRam::Monitor& m = ram_.monitor();
    uint32_t slot = kNoEntry; // a master holds one slot at most
    for (uint32_t s = 0; s < TagAndDataRam::kMonitorSlots && slot == kNoEntry; ++s)
        if (((m.occupied >> s) & 1) && m.master[s] == r.attributes.masterId) slot = s;
    if (slot == kNoEntry) {
        ++reservationCounts.withoutReservation;
        return false;
    }
    const bool same = m.entry[slot] == r.entry;
    const AddrRange loaded = m.range[slot];
    auto count = [&](bool passed) {
        if (!passed)
            ++reservationCounts.failed;
        else if (r.range().start == loaded.start && r.range().end == loaded.end)
            ++reservationCounts.passedSameRange;
        else
            ++reservationCounts.passedOtherRange;
        return passed;
    };
    if (!drawInStoreExclusiveCheck) {
        // A store-exclusive to another line fails and, by the mismatch rule, ends the
        // reservation; one that passes is cleared with the write that follows.
        if (!same && reservationRules.stexAddressMismatch) {
            const uint32_t watched = m.entry[slot];
            clearReservation(slot);
            if (watched < ram_.entryCount()) ram_.updateMonitorBits(watched);
        }
        return count(same);
    }
    // The general cache component: every check that finds the master's reservation draws (its
    // failures look like a lost reservation), and the reservation goes by the stex rules.
    const uint32_t draw = storeExclusiveRandom.draw();
    const bool passed = same && draw % 100 >= storeExclusiveFailPercent;
    if (same ? reservationRules.stexSuccess : reservationRules.stexAddressMismatch) {
        const uint32_t watched = m.entry[slot];
        clearReservation(slot);
        if (watched < ram_.entryCount()) ram_.updateMonitorBits(watched);
    }
    return count(passed);
}

pv::Tx_Result TagAndDataRam::clearMonitorsOnStore(GCache& owner, const RequestRecord& r) {
    Monitor& m = monitor_;
    if (!m.occupied) return pv::Tx_Result::OK;
    const bool x = r.attributes.isExclusive();
    const GCache::ReservationRules& rules = owner.reservationRules;
    // A far atomic from the reserving master goes by its own rule, a plain store by the store's.
    const bool sameMaster = r.atomic ? rules.atomicFromSameMaster : rules.storeFromSameMaster;
    bool cleared = false;
    for (uint32_t s = 0; s < kMonitorSlots; ++s) {
        if (!((m.occupied >> s) & 1)) continue;
        const bool mine = m.master[s] == r.attributes.masterId;
        const bool clear = m.entry[s] == r.entry ? (!mine || (x ? rules.stexSuccess : sameMaster))
                                                 : (mine && x && rules.stexAddressMismatch);
        if (!clear) continue;
        owner.clearReservation(s);
        cleared = true;
    }
    if (cleared) {
        ++owner.reservationCounts.clearingPasses;
        updateMonitorBits(r.entry);
    }
    return pv::Tx_Result::OK;
}

void GCache::clearReservation(uint32_t slot) {
    TagAndDataRam::Monitor& m = ram_.monitor();
    if (slot >= TagAndDataRam::kMonitorSlots || !((m.occupied >> slot) & 1)) return;
    // The trace and the pulse go out while the slot still holds the reservation; a listener told
    // at once sees it until they return.
    if (onReservationCleared) onReservationCleared(m.master[slot], m.range[slot]);
    ++reservationCounts.cleared;
    m.occupied &= ~(uint64_t(1) << slot);
    m.entry[slot] = kNoEntry;
}

} // namespace cache
