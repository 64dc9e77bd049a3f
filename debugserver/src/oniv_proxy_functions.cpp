// Proxy functions: a name one instance offers while another implements it. Calls are passed
// on to the target with its instId; the target answers the caller directly.
#include "dbgsrv/event_source_info.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/u64_json_text.h"
#include "dbgsrv/u64_value_ops.h"

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kTargetInstId = U64JsonMemberKey::make("targetInstId");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");
constexpr U64JsonMemberKey kDescription = U64JsonMemberKey::make("description");
constexpr U64JsonMemberKey kArgs = U64JsonMemberKey::make("args");
constexpr U64JsonMemberKey kRetval = U64JsonMemberKey::make("retval");

struct FunctionInfo {
    std::string description;
    std::map<std::string, FunctionArgInfo> args;
    FunctionArgInfo retval;
};

void readFunctionInfoMap(OnivU64JsonReader& r, std::map<std::string, FunctionInfo>& out) {
    out.clear();
    U64JsonReader functions = r.openObject();
    CursorCloser<U64JsonReader> closer(functions);
    for (uint64_t i = 0; i < functions.memberCount && r.pos < functions.end; ++i) {
        std::string name;
        r.readString(name, true);
        FunctionInfo info;
        U64JsonReader o = r.openObject();
        CursorCloser<U64JsonReader> infoCloser(o);
        o.getMemberString(kDescription, info.description);
        if (!o.findMember(kArgs)) throw OnivErrorUnknownMember(kArgs);
        U64JsonReader args = r.openObject();
        for (uint64_t k = 0; k < args.memberCount && r.pos < args.end; ++k) {
            std::string arg;
            r.readString(arg, true);
            readFunctionArgInfo(r, info.args[arg]);
        }
        args.close();
        if (!o.findMember(kRetval)) throw OnivErrorUnknownMember(kRetval);
        readFunctionArgInfo(r, info.retval);
        out[name] = std::move(info);
    }
}

void writeFunctionInfo(OnivU64Buffer& out, const FunctionInfo& info) {
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putEncodedKey(out, kDescription);
    OnivU64JsonWriter::putString(out, info.description);
    o.count();
    OnivU64JsonWriter::putEncodedKey(out, kArgs);
    U64ContainerBuilder args(out, true);
    for (const auto& a : info.args) {
        OnivU64JsonWriter::putString(out, a.first);
        writeFunctionArgInfo(out, a.second);
        args.count();
    }
    args.close();
    o.count();
    OnivU64JsonWriter::putEncodedKey(out, kRetval);
    writeFunctionArgInfo(out, info.retval);
    o.count();
    o.close();
}

const char kInternal[] =
    "This is an internal function of the debug server's own machinery: clients never need to call it.";

} // namespace

void OnivFunctionDecoder::registerProxyBuiltins() {
    registerFunction(
        this, "instance_registerProxyFunction", &OnivFunctionDecoder::handleRegisterProxyFunction,
        std::string("{\"description\":\"Register a proxy function which transparently forwards all calls to a target "
                    "instance. This can be used to expose a function on a proxy instance while it is implemented in "
                    "the target instance. The main use case is to add global functions to the global instance and "
                    "implement them in another instance.\\n") +
            kInternal +
            "\\nCalling this function for an already registered function (proxy or normal function) returns "
            "E_function_already_registered. The target instance must already be registered in the global instance "
            "and the function must already be registered in the target instance before calling this function.\","
            "\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\",\"type\":"
            "\"NumberU64\"},\"name\":{\"description\":\"Name of the proxy function. If this function is not supported "
            "by the target instance, E_unknown_function_name is returned.\",\"type\":\"String\"},\"targetInstId\":{"
            "\"description\":\"Calls to the proxy function are transparently forwarded to this instance. If this is "
            "not a valid instance id, E_unknown_instance_id is returned. If this is missing, the instance id in the "
            "request id is used as the target instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":["
            "\"E_unknown_instance_id\",\"E_unknown_function_name\",\"E_function_already_registered\"],\"retval\":{"
            "\"description\":\"Function has no return value.\",\"type\":\"Null\"}}",
        "OnivFunctionDecoder");
    registerFunction(
        this, "instance_unregisterProxyFunction", &OnivFunctionDecoder::handleUnregisterProxyFunction,
        std::string("{\"description\":\"Unregister proxy function. This is the counterpart of "
                    "instance_registerProxyFunction(). ") +
            kInternal +
            "\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\","
            "\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the proxy function. If this function was not "
            "registered as a proxy function, E_unknown_function_name is returned.\",\"type\":\"String\"}},\"errors\":["
            "\"E_unknown_instance_id\",\"E_unknown_function_name\"],\"retval\":{\"description\":\"Function has no "
            "return value.\",\"type\":\"Null\"}}",
        "OnivFunctionDecoder");
}

void OnivFunctionDecoder::handleRegisterProxyFunction(OnivReceivedRequest& request) {
    std::string name;
    request.getMandatoryArgString(kName, name);
    uint64_t target = request.isNotification() ? 0 : request.getRequestId() >> 32;
    request.getOptionalArgU64(kTargetInstId, target);
    auto refuse = [&](int32_t code, const std::string& message) {
        answer(request, request.setErrorResponse(code, message, std::string()));
    };
    if (functionMap.count(name))
        return refuse(E_function_already_registered,
                      "function was already registered, either as a proxy or a non-proxy function");
    OnivRequest ask;
    ask.beginWithMethodName("instance_getFunctionInfo", target);
    if (!name.empty()) ask.writer.putMemberString(kPrefix, name);
    bool answered = false;
    try {
        OnivRequestChannel* channel = owner_ ? &owner_->requestContext() : requestChannel_;
        answered = channel && sendRequestAndWaitForResponse(*channel, ask, false);
    } catch (const OnivErrorException&) {
        answered = false;
    }
    if (!answered) return refuse(E_unknown_function_name, "error getting function info for proxy function");
    std::map<std::string, FunctionInfo> infos;
    OnivU64JsonReader r(ask.resultBegin, ask.resultEnd);
    readFunctionInfoMap(r, infos);
    auto it = infos.find(name);
    if (it == infos.end()) return refuse(E_unknown_function_name, "proxy function " + name + " not known in target instance");
    OnivU64Buffer words;
    writeFunctionInfo(words, it->second);
    std::string text;
    u64JsonToJsonText(Plain, words.data(), words.size(), text);
    registerFunction(this, name, &OnivFunctionDecoder::callProxiedFunction, text, "OnivFunctionDecoder");
    proxyFunctions[name] = target;
    answer(request, request.setResponseVoid());
}

void OnivFunctionDecoder::handleUnregisterProxyFunction(OnivReceivedRequest& request) {
    std::string name;
    request.getMandatoryArgString(kName, name);
    if (!proxyFunctions.erase(name)) {
        return answer(request, request.setErrorResponse(E_unknown_function_name,
                                                        "function was not previously registered as proxy function",
                                                        std::string()));
    }
    unregisterFunction(name);
    answer(request, request.setResponseVoid());
}

void OnivFunctionDecoder::callProxiedFunction(OnivReceivedRequest& request) {
    auto it = proxyFunctions.find(request.method);
    if (it == proxyFunctions.end())
        throw OnivInternalError("OnivFunctionDecoder::callProxiedFunction() called for unregistered function");
    const uint64_t* m = request.messageWords();
    OnivU64Buffer copy;
    retargetRequest(copy, m, m[0] & 0xFFFFFFFFFFFFull, it->second);
    if (remoteOnivInterface_) remoteOnivInterface_->onivHandleMessage(copy.data());
}

} // namespace r0master
} // namespace oniv
