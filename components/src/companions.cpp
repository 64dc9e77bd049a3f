#include "gen/companions.h"

#include <cmath>
#include <utility>

void emmc_writemultipleblocks_callback::run() {
    if (!extCsd_) return;
    for (std::size_t i = 0; i < 4; ++i)
        extCsd_[kSectorCountOffset + i] = static_cast<uint8_t>(blockCount_ >> (8 * i));
}

namespace gen {

SchedulerThreadRunnable::SchedulerThreadRunnable(SchedulerThreadOwner& owner, uint32_t thread, void* user,
                                                 uint64_t stackSize)
    : owner_(owner), name_(owner.runnableName()), number_(thread), user_(user), stackSize_(stackSize) {}

SchedulerThreadRunnable::~SchedulerThreadRunnable() { delete thread_; }

void SchedulerThreadRunnable::threadProc() {
    notStarted_ = false;
    owner_.waitZeroTicks();
    if (owner_.threadProcBound()) owner_.callThreadProc(number_, user_);
    owner_.runnableFinished(this);
}

bool SchedulerThreadRunnable::getThreadProperty(uint32_t property, uint64_t* value) {
    const bool known = property == mfw::v1_scheduler::TP_STACK_SIZE;
    if (value) *value = known ? stackSize_ : 0;
    return known;
}

FrequencyProbeObserver::~FrequencyProbeObserver() {
    if (source_) source_->removeObserver(this);
}

void FrequencyProbeObserver::attach(mfw::v1_scheduler::FrequencySource* source) {
    if (source_ == source) return;
    if (source_) source_->removeObserver(this);
    source_ = source;
    if (source_) source_->addObserver(this);
}

void FrequencyProbeObserver::notifyFrequencyChanged(mfw::v1_scheduler::FrequencySource*) {
    const double now = source_ ? source_->getFrequency() : 0.0;
    const double before = last_;
    last_ = now;
    const bool changed = now != before || std::isnan(now) || std::isnan(before);
    if (changed && handler_) handler_(now);
}

void FrequencyProbeObserver::notifyFrequencySourceDestroyed(mfw::v1_scheduler::FrequencySource*) {
    source_ = nullptr;
    last_ = 0.0;
}

bool MasterIdReporter::report(uint32_t masterId) {
    if (reported_.count(masterId)) return false;
    if (report_) report_->setValue(masterId);
    reported_.insert(masterId);
    return true;
}

} // namespace gen
