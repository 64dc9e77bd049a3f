// Requests a component sends through its own debug-server instance and waits for, with the
// value rules callers apply to the answers. The debug server provides the instances; until it
// is connected no instance exists and every request fails with E_not_connected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_value.h"
#include "mfw/json.h"

namespace dbgsrv {

// One debug-server instance as a caller sees it. A request runs on the calling thread and
// returns only with the answer, so an implementation must serve it without needing that
// thread (the simulation thread calls it from inside a bus write).
class InstanceRequests {
public:
    virtual ~InstanceRequests() = default;
    // Sends `method` with the parameter object `params` ("instId" included; 0 is the global
    // instance). True: `result` holds the answer. False: `error` holds the code and `result`
    // is left as it was.
    virtual bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                         int32_t& error) = 0;
};

// Where a component finds its instance ("component." and its hierarchical name).
class InstanceDirectory {
public:
    virtual ~InstanceDirectory() = default;
    // Null when the simulation has no debug-server connection or no such instance.
    virtual InstanceRequests* findInstance(const std::string& instanceName) = 0;
};

// The process's directory, installed by the debug server (and by tests); null when none.
inline InstanceDirectory*& instanceDirectory() {
    static InstanceDirectory* directory = nullptr;
    return directory;
}

// A request through a possibly missing instance: no instance fails with E_not_connected.
inline bool sendRequest(InstanceRequests* instance, const std::string& method, const mfw::JSONValue& params,
                        mfw::JSONValue& result, int32_t& error) {
    if (!instance) {
        error = oniv::E_not_connected;
        return false;
    }
    return instance->request(method, params, result, error);
}

// A parameter object holding "instId".
inline mfw::JSONValue instanceParams(uint64_t instId) {
    mfw::JSONValue p = mfw::JSONValue::makeObject();
    p["instId"] = mfw::JSONValue(static_cast<unsigned long long>(instId));
    return p;
}

// The value as the debug server's generic value (containers in their word form), so that
// one truth rule serves both: OnivValue::isTrue.
oniv::OnivValue toOnivValue(const mfw::JSONValue& v);

// The text of a property value, as the generic value displays itself.
inline std::string valueText(const mfw::JSONValue& v) { return toOnivValue(v).toDisplayString(); }

// Serves requests in the word form by asking a JSON-valued instance: decodes the request,
// asks `target` (none: E_not_connected) and hands the response to `replies`.
class InstanceRequestsPeer : public oniv::r0master::OnivInterface {
public:
    InstanceRequestsPeer(InstanceRequests* target, oniv::r0master::OnivInterface& replies)
        : target_(target), replies_(replies) {}
    void onivHandleMessage(const uint64_t* message) override;

private:
    InstanceRequests* target_;
    oniv::r0master::OnivInterface& replies_;
};

// A request channel over a JSON-valued instance, for the typed calls of the word form.
class InstanceRequestsChannel {
public:
    explicit InstanceRequestsChannel(InstanceRequests* target) : peer_(target, channel_.pending) {
        channel_.peer = &peer_;
    }
    oniv::OnivCaller quietCaller() { return oniv::OnivCaller(&channel_, false); }

private:
    oniv::r0master::OnivRequestChannel channel_;
    InstanceRequestsPeer peer_;
};

// Requests through a debug-server instance of this process: its call adapter sends them (the
// instance's id in the request id) and waits for the answers.
class InstanceCallRequests : public InstanceRequests {
public:
    explicit InstanceCallRequests(oniv::r0master::OnivInstance* instance) : instance_(instance) {}
    bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                 int32_t& error) override;
    // The same with JSON texts: `params` an object (its "instId" names the target, 0 when
    // absent); the answer's result, or its error message, in Plain text. Returns the code.
    int32_t call(const std::string& method, const std::string& params, std::string& result);

private:
    oniv::r0master::OnivInstance* instance_;
};

// The instances of this process registered on a connection, found by name.
class InstanceCallDirectory : public InstanceDirectory {
public:
    explicit InstanceCallDirectory(oniv::r0master::OnivConnectionInterface* connection) : connection_(connection) {}
    InstanceRequests* findInstance(const std::string& instanceName) override;

private:
    oniv::r0master::OnivConnectionInterface* connection_;
    std::mutex mutex_;
    std::map<oniv::r0master::OnivInstance*, std::unique_ptr<InstanceCallRequests>> requests_;
};

} // namespace dbgsrv
