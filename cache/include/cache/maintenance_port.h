// The cache maintenance port: the cache implements its behaviours, a core or a test drives them.
// Maintenance answers nothing: a refusal in reset is reported on the cache's error stream, and a
// line whose write-back fails stays valid and dirty, counted and reported.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/port.h"
#include "pv/transaction.h"
#include "pv/transaction_attributes.h"

namespace pv {

class PVCacheMaintenance : public mfw::Port {
public:
    PVCacheMaintenance();
    mfw::SlaveConnector<void()> clean_all;
    // (address, non-secure only)
    mfw::SlaveConnector<void(uint64_t, bool)> clean_by_addr;
    // (set, way, non-secure only)
    mfw::SlaveConnector<void(uint32_t, uint32_t, bool)> clean_by_set_way;
    mfw::SlaveConnector<void()> invalidate_all;
    mfw::SlaveConnector<void()> clean_and_invalidate_all;
    mfw::SlaveConnector<void(uint64_t, bool)> invalidate_by_addr;
    mfw::SlaveConnector<void(uint64_t, bool)> clean_and_invalidate_by_addr;
    mfw::SlaveConnector<void(uint64_t, bool)> invalidate_by_addr_if_clean;
    mfw::SlaveConnector<void(uint32_t, uint32_t, bool)> invalidate_by_set_way;
    mfw::SlaveConnector<void(uint32_t, uint32_t, bool)> clean_and_invalidate_by_set_way;
    // (attributes, address, make unique, in/out word)
    mfw::SlaveConnector<Tx_Result(const MemoryAttributes&, uint64_t, bool, uint64_t&)> preload;
    mfw::SlaveConnector<bool(const MemoryAttributes&, uint64_t)> find_in_cache;
    mfw::SlaveConnector<void(uint32_t)> setLockDown;
    mfw::SlaveConnector<uint32_t()> getLockDown;
    mfw::SlaveConnector<void(bool)> setIsInner;
    mfw::SlaveConnector<bool(bool)> getEnabled;
    // (enable, non-secure)
    mfw::SlaveConnector<void(bool, bool)> setEnabled;
    mfw::SlaveConnector<void(bool)> setCacheStateModelled;
    mfw::SlaveConnector<bool()> getCacheStateModelled;
    mfw::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsSnoopRequests;
    mfw::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsDVM;
    mfw::SlaveConnector<void(bool)> enableLocalDVMMessageProcessing;
    // (line length in bytes, sets, ways)
    mfw::SlaveConnector<void(uint32_t, uint32_t, uint32_t)> cacheSizeOverride;
    mfw::SlaveConnector<void(uint64_t)> setBitmapOfUpstreamPortsThatTreatNonSharedAsShared;
    mfw::SlaveConnector<void(uint64_t)> setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared;
};

} // namespace pv
