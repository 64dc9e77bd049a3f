// The cache maintenance port: the cache implements its behaviours, a core or a test drives them.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/port.h"
#include "pv/transaction.h"

namespace pv {

class PVCacheMaintenance : public mfw::Port {
public:
    PVCacheMaintenance();
    // (non-secure only) -> result
    mfw::SlaveConnector<Tx_Result(bool)> clean_all;
    mfw::SlaveConnector<Tx_Result(uint64_t, bool)> clean_by_addr;
    mfw::SlaveConnector<Tx_Result(uint32_t, uint32_t)> clean_by_set_way;
    mfw::SlaveConnector<Tx_Result(bool)> invalidate_all;
    mfw::SlaveConnector<Tx_Result(bool)> clean_and_invalidate_all;
    mfw::SlaveConnector<Tx_Result(uint64_t, bool)> invalidate_by_addr;
    mfw::SlaveConnector<Tx_Result(uint64_t, bool)> clean_and_invalidate_by_addr;
    mfw::SlaveConnector<Tx_Result(uint64_t, bool)> invalidate_by_addr_if_clean;
    mfw::SlaveConnector<Tx_Result(uint32_t, uint32_t)> invalidate_by_set_way;
    mfw::SlaveConnector<Tx_Result(uint32_t, uint32_t)> clean_and_invalidate_by_set_way;
    // (address, attribute word, make unique) -> result
    mfw::SlaveConnector<Tx_Result(uint64_t, uint32_t, bool)> preload;
    mfw::SlaveConnector<void(uint32_t)> setLockDownMask;
    mfw::SlaveConnector<void(uint32_t)> setWayMask;
    mfw::SlaveConnector<void(bool)> setIsInner;
    mfw::SlaveConnector<bool(bool)> isEnabled;
    mfw::SlaveConnector<bool()> isCacheStateModelled;
    mfw::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsSnoopRequests;
    mfw::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsDVM;
    mfw::SlaveConnector<void(bool)> enableLocalDVMMessageProcessing;
    mfw::SlaveConnector<void(bool)> setInnerDomainBoundary;
    mfw::SlaveConnector<void(bool)> setOuterDomainBoundary;
    mfw::SlaveConnector<void(uint32_t, uint32_t, uint32_t)> cacheSizeOverride;
    mfw::SlaveConnector<void(uint64_t)> setBitmapOfUpstreamPortsThatTreatNonSharedAsShared;
    mfw::SlaveConnector<void(bool)> setEnabled;
    mfw::SlaveConnector<void(bool)> setCacheStateModelled;
};

} // namespace pv
