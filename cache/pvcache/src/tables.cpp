// The cache's debug-server instance "component.<path>" and the two tables a debugger reads:
// "Cache Content" (one row per set and way) and "Cache global monitor" (one row per monitor slot).
#include "pvcache/pvcache.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cache/debug_tables.h"
// The cache component's tables are served by the debug server's table service: its client
// headers only.
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_table.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "mfw/huve_interface.h"

namespace PVCache {

namespace {

// Rows [first, first + count) of a table of n rows: the existing ones through `row`, and an
// error entry for each index past the end (the table may have shrunk since it was declared).
// The service has kept first + count - 1 within the table as declared.
template <class Row>
int32_t readRows(uint64_t n, uint64_t first, uint64_t count, oniv::TableReadResult& out, const char* missing,
                 Row row) {
    if (first >= n) return int32_t(oniv::E_index_out_of_range);
    for (uint64_t i = first; i - first < count; ++i) {
        if (i >= n) {
            out.error.push_back(oniv::TableCellError{i, missing, int32_t(oniv::E_index_out_of_range)});
            continue;
        }
        oniv::TableRecord r;
        r.index = i;
        row(i, r.row);
        out.data.push_back(std::move(r));
    }
    return int32_t(oniv::E_ok);
}

} // namespace

std::unique_ptr<mfw::HUVEBase> ZeroAndNonZeroCache::createDebugObject() {
    std::unique_ptr<qzs::HUVEInterface> h =
        cache::makeCacheDebugInterface(getName(), simulationContext, type_ == "PVCache64" ? "PVCache64" : "PVCache");
    // As many monitor groups as the table has rows.
    view_.declare(*h, *this, trackerOn_,
                  uint32_t(std::max<uint64_t>(cache::TagAndDataRam::kMonitorSlots,
                                              offMonitor_ ? offMonitor_->config.number_of_monitors : 0)));
    return h;
}

void ZeroAndNonZeroCache::createDebugServerInstance() {
    debugServer_.reset();
    // A refused registration (the name is taken) stops the construction.
    debugServer_ = cache::createDebugServerInstance(simulationContext, getHierarchicalName(), nullptr);
    if (!debugServer_) {
        // Without a debug-server connection the instance and its tables are made all the same,
        // on no connection.
        auto instance = std::make_unique<oniv::r0master::OnivInstance>(
            nullptr, "component." + getHierarchicalName(), oniv::r0master::OnivInstance::THROW_ON_ERROR);
        instance->keepProperty("componentName", oniv::OnivValue::str("PVCache"));
        debugServer_ = std::move(instance);
    }
    oniv::r0master::OnivInstanceTable& tables = debugServer_->getServices().table();
    if (engine_->policy().sized)
        cache::buildCacheContentTable(tables, engine_->geometry(),
                               [this](const oniv::TableInfo&, uint64_t first, uint64_t count, oniv::TableReadResult& out) {
                                   return readCacheContentTable(first, count, out);
                               });
    // The own 48 slots or the unmodelled monitor's, whichever is larger; rows past the current
    // source's count are answered with the error entry.
    if (trackerOn_)
        cache::buildGlobalMonitorTable(
            tables, std::max<uint64_t>(cache::TagAndDataRam::kMonitorSlots, offMonitor_->config.number_of_monitors),
            [this](const oniv::TableInfo&, uint64_t first, uint64_t count, oniv::TableReadResult& out) {
                return readGlobalMonitorTable(first, count, out);
            });
}

int32_t ZeroAndNonZeroCache::readCacheContentTable(uint64_t first, uint64_t count, oniv::TableReadResult& out) {
    const cache::Geometry& g = engine_->geometry();
    const uint64_t n = engine_->policy().sized ? uint64_t(g.sets) * g.ways : 0;
    cache::TagAndDataRam& ram = engine_->ram();
    return readRows(n, first, count, out, "Entire cache entry", [&](uint64_t i, oniv::OnivValueMap& row) {
        const uint64_t t = ram.tagOf(uint32_t(i));
        row["Set"] = oniv::OnivValue::u(i / g.ways);
        row["Way"] = oniv::OnivValue::u(i % g.ways);
        row["Valid"] = oniv::OnivValue::b(t & cache::tag::Valid);
        row["Dirty"] = oniv::OnivValue::b(t & cache::tag::Dirty);
        row["Shared"] = oniv::OnivValue::u(cache::tag::domain(t));
        row["NS"] = oniv::OnivValue::b(t & cache::kNonSecureBit);
        row["PAddr"] = oniv::OnivValue::u(t & 0x00FFFFFFFFFFFFF8ull);
        // Eight bytes a number, the first byte least significant; the last one zero-padded.
        std::vector<uint64_t> words((g.lineLength + 7) / 8, 0);
        const uint8_t* bytes = ram.dataOf(uint32_t(i));
        for (uint32_t b = 0; b < g.lineLength; ++b) words[b / 8] |= uint64_t(bytes[b]) << (8 * (b % 8));
        oniv::OnivValue data;
        data.setFromU64Vector(words);
        row["Data"] = data;
    });
}

int32_t ZeroAndNonZeroCache::readGlobalMonitorTable(uint64_t first, uint64_t count, oniv::TableReadResult& out) {
    // Read at each call: switching modelling on shows the own slots from then on.
    const bool own = modelled_;
    const uint64_t n = own ? cache::TagAndDataRam::kMonitorSlots : offMonitor_->config.number_of_monitors;
    const cache::TagAndDataRam::Monitor& m = engine_->ram().monitor();
    const uint32_t line = engine_->geometry().lineLength;
    return readRows(n, first, count, out, "Entire monitor entry", [&](uint64_t i, oniv::OnivValueMap& row) {
        const uint32_t s = uint32_t(i);
        bool open;
        uint64_t master, tagged;
        if (own) {
            open = m.entry[s] != cache::kNoEntry;
            master = open ? m.master[s] : 0;
            tagged = open ? m.range[s].start : 0;
        } else {
            open = offMonitor_->isMonitorExclusive(s);
            master = offMonitor_->getMonitorMasterId(s);
            tagged = (offMonitor_->getMonitorAddress(s) & cache::kAddressMask) |
                     (offMonitor_->getMonitorNonSecure(s) ? cache::kNonSecureBit : 0);
        }
        row["Master ID"] = oniv::OnivValue::u(master);
        row["State"] = oniv::OnivValue::b(open);
        row["Address"] = oniv::OnivValue::u(tagged & cache::kAddressMask);
        row["Secure State"] = oniv::OnivValue::b(tagged >> 63);
        row["Extent"] = oniv::OnivValue::u(open ? line : 0);
    });
}

} // namespace PVCache
