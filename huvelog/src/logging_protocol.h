// The per-call sequence every logged operation, callback and disassembler request follows.
#pragma once

#include <type_traits>

#include "huvelog/huve_logger.h"

namespace HUVE2Logger {

// The in_params writer of an operation without arguments: no in_params element at all.
struct NoArgs {
    void operator()(HUVE2LoggerXmlGenRun&) const {}
};

inline uint32_t HUVELogger::beginCall(const char* name, uint64_t address) {
    if (!address) return writer_->startCall(name);
    writer_->enterCall(name);
    writer_->nextCallNumber();
    writer_->writeRunCallStartTag(name, address);
    return writer_->currentCallNumber();
}

inline void HUVELogger::endCall(const char* name) {
    writer_->writeTag(name, false, true);
    writer_->writeTail(true, std::string());
}

// The lock is never held while the target runs, so a call arriving meanwhile (another thread,
// or a callback of this one) is logged at once with the next number.
template <class Fwd, class In, class Out, class Learn, class Begun>
auto HUVELogger::run(const char* name, const uint8_t& sw, uint64_t address, In&& in, Fwd&& forward, Out&& out,
                     Learn&& learn, Begun&& begun) -> decltype(forward()) {
    using R = decltype(forward());
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t n = beginCall(name, address);
    begun();
    if (!std::is_same<std::decay_t<In>, NoArgs>::value && inParams_ && logsValues(sw, n)) {
        writer_->openElement("in_params");
        in(*writer_);
        writer_->closeElement("in_params");
    }
    writer_->writeTail(false, name);
    lock.unlock();
    if constexpr (std::is_void<R>::value) {
        forward();
        lock.lock();
        learn();
        writer_->continueCall(n, name);
        if (logsValues(sw, n)) out(*writer_);
        endCall(name);
    } else {
        R result = forward();
        lock.lock();
        learn();
        writer_->continueCall(n, name);
        if (logsValues(sw, n)) out(*writer_, result);
        endCall(name);
        return result;
    }
}

} // namespace HUVE2Logger
