// The message sink of an instance: its functions by name with their FunctionInfo, the
// dispatch of requests and notifications, and the hand-over of responses.
#pragma once

#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/oniv_value.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace oniv {
namespace r0master {

class OnivFunctionDecoder : public OnivInterface {
public:
    using Handler = std::function<void(OnivReceivedRequest&)>;

    // The check of argument names against the FunctionInfo "args" is on when
    // ONIV_CHECK_UNSUPPORTED_ARGUMENTS reads as a number other than 0.
    explicit OnivFunctionDecoder(const OnivLogger* logger = nullptr);

    // A name already registered is an OnivInternalError; FunctionInfo text that does not
    // parse is logged under `loggerName` and what was read of it is kept.
    void registerFunction(const std::string& name, Handler handler, const std::string& functionInfoJson,
                          const std::string& loggerName);
    template <class T>
    void registerFunction(T* object, const std::string& name, void (T::*fn)(OnivReceivedRequest&),
                          const std::string& functionInfoJson, const std::string& loggerName) {
        registerFunction(name, [object, fn](OnivReceivedRequest& r) { (object->*fn)(r); }, functionInfoJson,
                         loggerName);
    }
    void unregisterFunction(const std::string& name);
    bool hasFunction(const std::string& name) const { return functions_.count(name) != 0; }
    const OnivValue* functionInfo(const std::string& name) const;

    // Requests and notifications are dispatched; responses go to the local response handler.
    void onivHandleMessage(const uint64_t* message) override;
    void onivHandleRequest(const uint64_t* message);

    void forwardResponsesTo(OnivInterface* handler) { localResponseHandler_ = handler; }
    void setRemoteOnivInterface(OnivInterface* remote) { remoteOnivInterface_ = remote; }
    OnivInterface* remoteOnivInterface() const { return remoteOnivInterface_; }
    bool checksUnsupportedArguments() const { return checkUnsupportedArguments_; }
    // Where the decoder's own calls go (the FunctionInfo a proxy function copies from its
    // target); without one, proxy registrations are refused.
    void setRequestChannel(OnivRequestChannel* channel) { requestChannel_ = channel; }
    // The target of a proxy function, or null when the name is none.
    const uint64_t* proxyTarget(const std::string& name) const {
        auto it = proxyFunctions_.find(name);
        return it == proxyFunctions_.end() ? nullptr : &it->second;
    }

private:
    struct Entry {
        Handler handler;
        // Shared by every decoder that registered the same FunctionInfo text.
        std::shared_ptr<const OnivValue> functionInfo;
    };

    void checkArguments(const Entry& entry, OnivReceivedRequest& request);
    void send(const uint64_t* response);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    void handleCheckFunctionSupport(OnivReceivedRequest& request);
    void handleGetFunctionInfo(OnivReceivedRequest& request);
    void handleRegisterProxyFunction(OnivReceivedRequest& request);
    void handleUnregisterProxyFunction(OnivReceivedRequest& request);
    void callProxiedFunction(OnivReceivedRequest& request);
    void registerProxyBuiltins();

    std::map<std::string, Entry> functions_;
    OnivInterface* localResponseHandler_ = nullptr;
    OnivInterface* remoteOnivInterface_ = nullptr;
    const OnivLogger* logger_;
    bool checkUnsupportedArguments_ = false;
    OnivRequestChannel* requestChannel_ = nullptr;
    std::map<std::string, uint64_t> proxyFunctions_;
};

} // namespace r0master
} // namespace oniv
