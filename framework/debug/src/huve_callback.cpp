// Fan-out of debugger callbacks. The registration list is guarded by the mutex,
// but debuggers are called outside it: a callback commonly calls back into the
// debug interface (sets a breakpoint, writes a register), which ends in a refresh
// through this same object.
#include <algorithm>
#include <cstring>
#include <thread>

#include "mfw/huve_base.h"

using namespace vrtapi;

namespace mfw {

struct HUVEBase::CallbackObj::Registration {
    HUVECallbackObj* callback = nullptr;
    uint8_t enable[HUVE_CB_Count] = {};
    bool removed = false;
    // Threads inside a call to this registration (a thread may nest).
    std::vector<std::thread::id> active;
};

HUVEBase::CallbackObj::CallbackObj() : registry_("HUVEBase::CallbackObj") {
    registry_.registerOwnInterfaces();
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
    for (auto& r : registrations_)
        if (r->callback == callback) {
            std::memcpy(r->enable, enable, HUVE_CB_Count);
            return HUVE_STATUS_OK;
        }
    auto r = std::make_shared<Registration>();
    r->callback = callback;
    std::memcpy(r->enable, enable, HUVE_CB_Count);
    registrations_.push_back(std::move(r));
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::CallbackObj::removeCallback(HUVECallbackObj* callback) {
    if (!callback)
        return HUVE_STATUS_ArgNotSupported;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const std::shared_ptr<Registration>& r) { return r->callback == callback; });
    if (it == registrations_.end())
        return HUVE_STATUS_IllegalArgument;
    std::shared_ptr<Registration> r = *it;
    registrations_.erase(it);
    r->removed = true;
    // Wait for calls running on other threads; a call on this thread (removal from
    // inside the callback itself) is the caller's own and cannot be waited for.
    const std::thread::id self = std::this_thread::get_id();
    auto othersActive = [&] {
        return std::any_of(r->active.begin(), r->active.end(), [&](std::thread::id t) { return t != self; });
    };
    while (othersActive())
        idle_.wait(mutex_);
    return HUVE_STATUS_OK;
}

bool HUVEBase::CallbackObj::anyEnabled(uint32_t kind) {
    if (kind >= HUVE_CB_Count)
        return false;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    for (auto& r : registrations_)
        if (r->enable[kind])
            return true;
    return false;
}

size_t HUVEBase::CallbackObj::registrationCount() {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    return registrations_.size();
}

HUVEBase::CallbackObj::RegList HUVEBase::CallbackObj::enabledFor(uint32_t kind) {
    RegList out;
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    for (auto& r : registrations_)
        if (r->enable[kind])
            out.push_back(r);
    return out;
}

bool HUVEBase::CallbackObj::enter(Registration& r) {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    if (r.removed)
        return false;
    r.active.push_back(std::this_thread::get_id());
    return true;
}

void HUVEBase::CallbackObj::leave(Registration& r) {
    MutexLock lock(mutex_, "HUVEBase::CallbackObj");
    auto it = std::find(r.active.begin(), r.active.end(), std::this_thread::get_id());
    if (it != r.active.end())
        r.active.erase(it);
    if (r.removed)
        idle_.broadcast();
}

bool HUVEBase::CallbackObj::forEach(uint32_t kind, const std::function<bool(HUVECallbackObj&)>& f) {
    bool called = false;
    for (auto& r : enabledFor(kind)) {
        if (!enter(*r))
            continue;
        struct Leave {
            CallbackObj* self;
            Registration* r;
            ~Leave() { self->leave(*r); }
        } guard{this, r.get()};
        called = true;
        if (f(*r->callback))
            break;
    }
    return called;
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
    bool served = forEach(HUVE_CB_AppliOutput, [&](HUVECallbackObj& cb) {
        cb.appliOutput(streamId, count, actualCount, buffer);
        return false;
    });
    if (served)
        return;
    // Nobody takes console output as a stream: pass it on as text.
    std::string text(buffer, count);
    forEach(HUVE_CB_String, [&](HUVECallbackObj& cb) {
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
    if (owner_) {
        UserHUVEImplementationProtocol* user = owner_->madeUser();
        if (user && !user->callbackModeChange.isUnbound())
            user->callbackModeChange(newMode, bptNumber);
    }
    forEach(HUVE_CB_ModeChange, [&](HUVECallbackObj& cb) {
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
