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

class OnivInstance;

class OnivFunctionDecoder : public OnivInterface {
public:
    using Handler = std::function<void(OnivReceivedRequest&)>;

    // One registered function: its parsed FunctionInfo and the call of its implementation.
    class FunctionMapEntry {
    public:
        virtual ~FunctionMapEntry() = default;
        virtual void invoke(OnivReceivedRequest& request) = 0;
        // Shared by every decoder that registered the same FunctionInfo text.
        std::shared_ptr<const OnivValue> functionInfo;
    };
    // A member function of the implementing object; the decoder owns neither.
    template <class T>
    class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Function = void (T::*)(OnivReceivedRequest&);
        FunctionMapEntryFunctionoid(T* object, Function function) : object_(object), function_(function) {}
        void invoke(OnivReceivedRequest& request) override { (object_->*function_)(request); }

    private:
        T* object_;
        Function function_;
    };

    // The check of argument names against the FunctionInfo "args" is on when
    // ONIV_CHECK_UNSUPPORTED_ARGUMENTS reads as a number other than 0. `owner` is the instance
    // whose connection the decoder's own calls take; without one they take the channel given
    // to setRequestChannel.
    explicit OnivFunctionDecoder(const OnivLogger* logger = nullptr, OnivInstance* owner = nullptr);
    // The entries go in name order; the implementing objects are not touched.
    ~OnivFunctionDecoder() override;

    // A name already registered is an OnivInternalError; FunctionInfo text that does not
    // parse is logged under `loggerName` and what was read of it is kept.
    template <class T>
    void registerFunction(T* object, const std::string& name, void (T::*fn)(OnivReceivedRequest&),
                          const std::string& functionInfoJson, const std::string& loggerName) {
        addEntry(name, std::unique_ptr<FunctionMapEntry>(new FunctionMapEntryFunctionoid<T>(object, fn)),
                 functionInfoJson, loggerName);
    }
    // A function implemented by a callable, for code that has no implementing class.
    void registerFunction(const std::string& name, Handler handler, const std::string& functionInfoJson,
                          const std::string& loggerName);
    void unregisterFunction(const std::string& name);
    bool hasFunction(const std::string& name) const { return functionMap.count(name) != 0; }
    const OnivValue* functionInfo(const std::string& name) const;

    // Requests and notifications are dispatched; responses go to the local response handler.
    void onivHandleMessage(const uint64_t* message) override;
    void onivHandleRequest(const uint64_t* message);

    void forwardResponsesTo(OnivInterface* handler) { localResponseHandler = handler; }
    void setRemoteOnivInterface(OnivInterface* remote) { remoteOnivInterface_ = remote; }
    OnivInterface* remoteOnivInterface() const { return remoteOnivInterface_; }
    bool checksUnsupportedArguments() const { return checkUnsupportedArguments; }
    // Where the decoder's own calls go (the FunctionInfo a proxy function copies from its
    // target); without one, proxy registrations are refused.
    void setRequestChannel(OnivRequestChannel* channel) { requestChannel_ = channel; }
    // The target of a proxy function, or null when the name is none.
    const uint64_t* proxyTarget(const std::string& name) const {
        auto it = proxyFunctions.find(name);
        return it == proxyFunctions.end() ? nullptr : &it->second;
    }

private:
    void addEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry, const std::string& functionInfoJson,
                  const std::string& loggerName);
    void checkArguments(const FunctionMapEntry& entry, OnivReceivedRequest& request);
    void send(const uint64_t* response);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    void handleCheckFunctionSupport(OnivReceivedRequest& request);
    void handleGetFunctionInfo(OnivReceivedRequest& request);
    void handleRegisterProxyFunction(OnivReceivedRequest& request);
    void handleUnregisterProxyFunction(OnivReceivedRequest& request);
    void callProxiedFunction(OnivReceivedRequest& request);
    void registerProxyBuiltins();

    std::map<std::string, std::unique_ptr<FunctionMapEntry>> functionMap;
    std::map<std::string, uint64_t> proxyFunctions;
    OnivInterface* localResponseHandler = nullptr;
    OnivInterface* remoteOnivInterface_ = nullptr;
    const OnivLogger* logger_;
    bool checkUnsupportedArguments = false;
    OnivInstance* owner_;
    OnivRequestChannel* requestChannel_ = nullptr;
};

} // namespace r0master
} // namespace oniv
