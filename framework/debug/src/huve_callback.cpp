// Fan-out of debugger callbacks. Each operation holds the mutex for its whole walk, calls
// included: deliveries from different threads never overlap in a debugger, and a removal that
// returns has no call left running. A callback must therefore not call back into this object
// (register, remove, or make the interface send a callback) from inside a call it receives;
// a message with no one listening for text only looks, and may be raised from there.
#include <algorithm>
#include <cstring>

#include "mfw/huve_base.h"

using namespace vrtapi;

namespace mfw {

struct HUVEBase::CallbackObj::Registration {
    HUVECallbackObj* callback = nullptr;
    uint8_t enable[HUVE_CB_Count] = {};
};

HUVEBase::CallbackObj::CallbackObj() : registry_("HUVEBase::CallbackObj") {
    registry_.registerInterface(HUVECallbackObj::IFNAME(), 0, this);
}

HUVEBase::CallbackObj::~CallbackObj() = default;

CAInterface* HUVEBase::CallbackObj::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    return registry_.ObtainInterface(name, minRev, revOut);
}

HUVEReturn_t HUVEBase::CallbackObj::addCallback(HUVECallbackObj* callback, const uint8_t* enable) {
    if (!callback || !enable)
        return HUVE_STATUS_IllegalArgument;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    for (Registration& r : registrations_)
        if (r.callback == callback) {
            countEnabled(r.enable, -1);
            std::memcpy(r.enable, enable, HUVE_CB_Count);
            countEnabled(r.enable, +1);
            return HUVE_STATUS_OK;
        }
    Registration r;
    r.callback = callback;
    std::memcpy(r.enable, enable, HUVE_CB_Count);
    registrations_.push_back(r);
    countEnabled(r.enable, +1);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::CallbackObj::removeCallback(HUVECallbackObj* callback) {
    if (!callback)
        return HUVE_STATUS_ArgNotSupported;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return r.callback == callback; });
    if (it == registrations_.end())
        return HUVE_STATUS_IllegalArgument;
    countEnabled(it->enable, -1);
    registrations_.erase(it);
    return HUVE_STATUS_OK;
}

void HUVEBase::CallbackObj::countEnabled(const uint8_t* enable, int delta) {
    for (uint32_t kind = 0; kind < HUVE_CB_Count; ++kind)
        if (enable[kind])
            enabledCount_[kind].fetch_add(static_cast<uint32_t>(delta), std::memory_order_release);
}

bool HUVEBase::CallbackObj::anyEnabled(uint32_t kind) const {
    return kind < HUVE_CB_Count && enabledCount_[kind].load(std::memory_order_acquire) > 0;
}

size_t HUVEBase::CallbackObj::registrationCount() {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    return registrations_.size();
}

bool HUVEBase::CallbackObj::walkLocked(uint32_t kind, const std::function<bool(HUVECallbackObj&)>& f) {
    bool called = false;
    for (const Registration& r : registrations_) {
        if (!r.enable[kind])
            continue;
        called = true;
        if (f(*r.callback))
            break;
    }
    return called;
}

bool HUVEBase::CallbackObj::forEach(uint32_t kind, const std::function<bool(HUVECallbackObj&)>& f) {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    return walkLocked(kind, f);
}

uint32_t HUVEBase::CallbackObj::appliOpen(const char* sFileName, const char* mode) {
    uint32_t result = 0xFFFFFFFFu;
    if (!sFileName || !mode)
        return result;
    forEach(HUVE_CB_AppliOpen, [&](HUVECallbackObj& cb) {
        result = cb.appliOpen(sFileName, mode);
        return true;
    });
    return result;
}

void HUVEBase::CallbackObj::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (!actualCount || !buffer)
        return;
    forEach(HUVE_CB_AppliInput, [&](HUVECallbackObj& cb) {
        cb.appliInput(streamId, count, actualCount, buffer);
        return true;
    });
}

void HUVEBase::CallbackObj::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount,
                                        const char* buffer) {
    if (streamId != 1 && streamId != 2)
        return;
    if (!actualCount || !buffer)
        return;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    bool served = walkLocked(HUVE_CB_AppliOutput, [&](HUVECallbackObj& cb) {
        cb.appliOutput(streamId, count, actualCount, buffer);
        return false;
    });
    if (served)
        return;
    // Nobody takes console output as a stream: pass it on as text.
    std::string text(buffer, count);
    walkLocked(HUVE_CB_String, [&](HUVECallbackObj& cb) {
        cb.doString(text.c_str());
        *actualCount = count;
        return false;
    });
}

uint32_t HUVEBase::CallbackObj::appliClose(uint32_t streamID) {
    uint32_t result = 0;
    forEach(HUVE_CB_AppliClose, [&](HUVECallbackObj& cb) {
        result = cb.appliClose(streamID);
        return true;
    });
    return result;
}

void HUVEBase::CallbackObj::doString(const char* stringArg) {
    if (!stringArg)
        return;
    forEach(HUVE_CB_String, [&](HUVECallbackObj& cb) {
        cb.doString(stringArg);
        return false;
    });
}

void HUVEBase::CallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    if (owner_) {
        UserHUVEImplementationProtocol* user = owner_->madeUser();
        if (user && !user->callbackModeChange.isUnbound())
            user->callbackModeChange(newMode, bptNumber);
    }
    walkLocked(HUVE_CB_ModeChange, [&](HUVECallbackObj& cb) {
        cb.modeChange(newMode, bptNumber);
        return false;
    });
}

void HUVEBase::CallbackObj::reset(uint32_t resetLevel) {
    forEach(HUVE_CB_Reset, [&](HUVECallbackObj& cb) {
        cb.reset(resetLevel);
        return false;
    });
}

void HUVEBase::CallbackObj::cycleTick() {
    forEach(HUVE_CB_CycleTick, [&](HUVECallbackObj& cb) {
        cb.cycleTick();
        return false;
    });
}

void HUVEBase::CallbackObj::killInterface() {
    forEach(HUVE_CB_KillInterface, [&](HUVECallbackObj& cb) {
        cb.killInterface();
        return false;
    });
}

uint32_t HUVEBase::CallbackObj::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response) {
    uint32_t result = 0;
    if (!command)
        return result;
    forEach(HUVE_CB_Bypass, [&](HUVECallbackObj& cb) {
        uint32_t r = cb.bypass(commandLength, command, maxResponseLength, response);
        if (r != 0)
            result = r;
        return false;
    });
    return result;
}

uint32_t HUVEBase::CallbackObj::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                             char* response) {
    uint32_t result = 1;
    if (!symbol)
        return result;
    forEach(HUVE_CB_LookupSymbol, [&](HUVECallbackObj& cb) {
        result = cb.lookupSymbol(symbolLength, symbol, maxResponseLength, response);
        return result == 0;
    });
    return result;
}

void HUVEBase::CallbackObj::refresh(uint32_t refreshReason) {
    forEach(HUVE_CB_Refresh, [&](HUVECallbackObj& cb) {
        cb.refresh(refreshReason);
        return false;
    });
}

} // namespace mfw
