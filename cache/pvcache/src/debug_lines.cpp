// "peekLine" and "pokeLine" of the debug-RAM port: one line by address, by entry index or by set
// and way, where indexes past the phantom entries in use name the buffers of accesses in flight.
// Every copy stays within the caller's buffers.
#include <algorithm>
#include <cstring>

#include "pvcache/pvcache.h"

namespace PVCache {

namespace {

const cache::inflight_transaction_buffer_modification_if* inflightBufferView(const cache::GCache& g, uint32_t position) {
    const cache::inflight_transaction_buffer_modification_if* found = nullptr;
    uint32_t n = 0;
    g.inFlight().forEach([&](const cache::inflight_transaction_buffer_modification_if& b) {
        if (n++ == position && !b.span().empty()) found = &b;
    });
    return found;
}

// Bytes a peek copies of a line of `line` bytes, or -1 when the buffer cannot take it.
int64_t copyLength(const pv::PVCache_DebugLine& out, uint64_t line, pv::PVCache_DebugLine& report) {
    if (line > out.length) return out.length;
    if (line < out.length) {
        if (!out.allowShorter) return -1;
        report.actualLength = uint32_t(line);
    }
    return int64_t(line);
}

} // namespace

bool ZeroAndNonZeroCache::peekLine(const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& out) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    cache::GCache& g = *engine_;
    out.statusValid = false;
    const cache::GCache::DebugSelection s = g.selectDebugLine(l);
    const uint32_t regular = g.regularEntries();
    out.index = s.index == cache::kNoEntry ? 0 : s.index;
    out.set = out.way = 0xFFFFFFFFu;
    if (s.index != cache::kNoEntry && s.index < regular) {
        out.set = s.index / g.geometry().ways;
        out.way = s.index % g.geometry().ways;
    }
    out.valid = out.unique = out.dirty = out.iHittable = out.oHittable = out.nonSecure = false;
    out.busyAny = out.busyWriteBack = out.inFlight = false;
    out.domain = 0;
    out.address = 0;
    auto zero = [&] {
        if (out.data) std::memset(out.data, 0, out.length);
    };
    if (!s.found) {
        zero();
        return false;
    }
    const uint32_t total = g.ram().entryCount();
    if (s.index >= g.ram().phantomUsedEnd) {
        if (const cache::inflight_transaction_buffer_modification_if* b = inflightBufferView(g, s.index - g.ram().phantomUsedEnd))
            return g.readInFlightEntry(*b, s.index, out, true);
        if (s.index >= total) {
            zero();
            return false;
        }
    }
    const uint32_t e = s.index;
    const uint64_t t = g.ram().tagOf(e);
    if (!(t & cache::tag::Valid)) {
        zero();
        return true;
    }
    out.valid = true;
    out.unique = t & cache::tag::Unique;
    out.dirty = t & cache::tag::Dirty;
    out.iHittable = t & cache::tag::IHittable;
    out.oHittable = t & cache::tag::OHittable;
    out.domain = cache::tag::domain(t);
    if (g.hazards().enabled()) {
        out.busyAny = g.hazards().isLineBusy(e, ACE::Default);
        out.busyWriteBack = g.hazards().isLineBusy(e, ACE::WriteBack);
    }
    out.nonSecure = t & cache::kNonSecureBit;
    out.address = t & 0x00FFFFFFFFFFFFF8ull;
    const int64_t n = copyLength(out, g.geometry().lineLength, out);
    if (n < 0) {
        zero();
        return false;
    }
    if (out.data && n) std::memcpy(out.data, g.ram().dataOf(e), size_t(n));
    if (out.status) {
        const uint32_t granules = std::min<uint32_t>(uint32_t(n) / 16, out.statusLength);
        std::memcpy(out.status, g.ram().statusOf(e), granules);
        out.statusValid = true;
    }
    return true;
}

bool ZeroAndNonZeroCache::pokeLine(const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& in) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    cache::GCache& g = *engine_;
    const cache::GCache::DebugSelection s = g.selectDebugLine(l);
    // Only entries take a poke. An index past the entries in use names, while an access holds it,
    // the buffer a peek shows there: refused like the indexes past every entry.
    if (!s.found || s.index >= g.ram().entryCount()) return false;
    if (s.index >= g.ram().phantomUsedEnd && inflightBufferView(g, s.index - g.ram().phantomUsedEnd)) return false;
    const uint32_t e = s.index;
    uint64_t& tag = g.ram().tagRef(e);
    if (!in.valid) {
        tag &= ~(cache::tag::Valid | cache::tag::RMon | cache::tag::WMon | cache::tag::Prefetched);
        g.ram().refreshSignature(e);
        return true;
    }
    const uint64_t t = cache::tag::Valid | (in.unique ? cache::tag::Unique : 0) | (in.dirty ? cache::tag::Dirty : 0) |
                       (in.address & 0x00FFFFFFFFFFFFF8ull) | (in.iHittable ? cache::tag::IHittable : 0) |
                       (in.oHittable ? cache::tag::OHittable : 0) |
                       (uint64_t(in.domain & 3) << cache::tag::DomainShift) |
                       (in.nonSecure ? cache::kNonSecureBit : 0);
    g.ram().pokeTag(e, t);
    const uint32_t n = std::min(g.geometry().lineLength, in.length);
    if (in.data && n) std::memcpy(g.ram().dataOf(e), in.data, n);
    if (in.status && in.statusValid) {
        // The line's metadata, one byte per 16 bytes of the line however few data bytes came with
        // it, never past the caller's buffer.
        const uint32_t granules = std::min(in.statusLength, g.geometry().lineLength / 16);
        std::memcpy(g.ram().statusOf(e), in.status, granules);
    }
    return true;
}

} // namespace PVCache
