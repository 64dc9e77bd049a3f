#include "cache/cache_base.h"

#include <iostream>

namespace pv {

std::ostream& CacheBase::verboseStream() { return std::cerr; }
std::ostream& CacheBase::errorStream() { return std::cerr; }

Tx_Result CacheBase::viewRead(uint64_t address, bool nonSecure, int32_t sizeCode, uint64_t count,
                              uint8_t* destination) {
    return debugView_->viewRead(address, nonSecure, sizeCode, count, destination);
}

uint64_t CacheBase::getSetsAndWays() const { return debugView_->getSetsAndWays(); }
uint32_t CacheBase::getLineLength() const { return debugView_->getLineLength(); }
bool CacheBase::isCacheModelled() const { return debugView_->isCacheModelled(); }
uint32_t CacheBase::getNumberOfEntries() const { return debugView_->getNumberOfEntries(); }
uint32_t CacheBase::setWayToEntry(uint32_t set, uint32_t way) const { return debugView_->setWayToEntry(set, way); }
uint64_t CacheBase::entryToSetWay(uint32_t entry) const { return debugView_->entryToSetWay(entry); }
uint64_t CacheBase::getEntryTag(uint32_t entry) const { return debugView_->getEntryTag(entry); }
const uint8_t* CacheBase::getEntryView(uint32_t entry) const { return debugView_->getEntryView(entry); }
bool CacheBase::isMonitorEntryExclusive(uint32_t i) const { return debugView_->isMonitorEntryExclusive(i); }
uint64_t CacheBase::getMonitorEntryAddress(uint32_t i) const { return debugView_->getMonitorEntryAddress(i); }
uint32_t CacheBase::getMonitorEntryMaster(uint32_t i) const { return debugView_->getMonitorEntryMaster(i); }
uint32_t CacheBase::getNumberOfMonitorEntries() const { return debugView_->getNumberOfMonitorEntries(); }
bool CacheBase::isCacheStateModelledForDebug() const { return debugView_->isCacheStateModelledForDebug(); }

} // namespace pv
