#include "dbgsrv/instance_requests.h"

#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_text.h"

#include <memory>

namespace dbgsrv {

using oniv::OnivValue;

OnivValue toOnivValue(const mfw::JSONValue& v) {
    switch (v.getKind()) {
    case mfw::JSONValue::Null: return OnivValue::null();
    case mfw::JSONValue::True: return OnivValue::b(true);
    case mfw::JSONValue::False: return OnivValue::b(false);
    case mfw::JSONValue::UnsignedInteger: return OnivValue::u(v.rawUnsigned());
    case mfw::JSONValue::NegativeInteger: return OnivValue::s(v.rawSigned());
    case mfw::JSONValue::Float: return OnivValue::d(v.rawDouble());
    case mfw::JSONValue::String: return OnivValue::str(v.getString());
    default: {
        oniv::OnivU64Buffer words;
        oniv::jsonValueToU64(v, words);
        return OnivValue::fromWords(v.isArray() ? OnivValue::Array : OnivValue::Object, words.data(), words.size());
    }
    }
}

void InstanceRequestsPeer::onivHandleMessage(const uint64_t* message) {
    const uint64_t kind = message[0] >> 56;
    if (kind != 0xE0 && kind != 0xE1) return; // this peer only serves calls
    const bool answer = kind == 0xE0;
    std::unique_ptr<oniv::OnivReceivedRequest> request;
    int32_t error = oniv::E_ok;
    std::string errorText;
    try {
        request.reset(new oniv::OnivReceivedRequest(message));
        const oniv::U64JsonReader& p = request->params();
        const uint64_t* const first = p.firstMember - 2;
        const mfw::JSONValue params = oniv::u64ToJsonValue(first, uint64_t(p.end - first));
        mfw::JSONValue result;
        if (!target_) {
            error = oniv::E_not_connected;
        } else if (target_->request(request->method, params, result, error)) {
            if (!answer) return;
            oniv::jsonValueToU64(result, request->beginResponseResult());
            replies_.onivHandleMessage(request->endResponse());
            return;
        } else if (error == oniv::E_ok) {
            error = oniv::E_internal_error; // a failure must not read as success
        }
        errorText = oniv::errorCodeToString(error);
    } catch (const oniv::r0master::OnivErrorException& e) {
        error = e.getErrorCode();
        errorText = e.getMessage();
    }
    if (!answer) return;
    if (request) {
        replies_.onivHandleMessage(request->setErrorResponse(error, errorText, std::string()));
    } else {
        oniv::OnivU64Buffer response;
        oniv::buildErrorResponse(response, message[1], error, errorText);
        replies_.onivHandleMessage(response.data());
    }
}

namespace {

const oniv::U64JsonMemberKey kInstId = oniv::U64JsonMemberKey::make("instId");

// The target named by "instId" of a parameter object (0 when absent).
uint64_t targetOf(const oniv::OnivU64Buffer& object) {
    uint64_t target = 0;
    if (object.empty()) return target;
    oniv::r0master::OnivU64JsonReader r(object.data(), object.data() + object.size());
    oniv::U64JsonReader o = r.openObject();
    if (o.findMember(kInstId)) r.readU64(target);
    return target;
}

// Copies the members of a parameter object but "instId" into the open request.
void copyParams(oniv::r0master::OnivRequest& request, const oniv::OnivU64Buffer& object) {
    if (object.empty()) return;
    oniv::r0master::OnivU64JsonReader r(object.data(), object.data() + object.size());
    oniv::U64JsonReader o = r.openObject();
    oniv::OnivU64Buffer& params = *request.writer.params;
    for (uint64_t i = 0; i < o.memberCount && r.pos < o.end; ++i) {
        std::string name;
        r.readString(name, true);
        const uint64_t* first = nullptr;
        const uint64_t* last = nullptr;
        r.valueExtent(first, last);
        r.pos = last;
        if (name == "instId") continue;
        oniv::OnivU64JsonWriter::putString(params, name);
        params.append(first, size_t(last - first));
        ++params[request.writer.paramsHeaderIndex + 1];
    }
}

int32_t send(oniv::r0master::OnivInstance* instance, const std::string& method, const oniv::OnivU64Buffer& object,
             oniv::OnivU64Buffer& result, std::string& errorText) {
    if (!instance) {
        errorText = "Not connected.";
        return oniv::E_not_connected;
    }
    oniv::r0master::OnivRequest request;
    request.beginWithMethodName(method.c_str(), targetOf(object));
    copyParams(request, object);
    oniv::r0master::OnivRequestChannel& channel = instance->requestContext();
    if (!oniv::sendRequestAndWaitForResponse(channel, request, false)) {
        errorText = oniv::formatResponseError(request);
        return request.errorCode == oniv::E_ok ? int32_t(oniv::E_internal_error) : request.errorCode;
    }
    result.append(request.resultBegin, size_t(request.resultEnd - request.resultBegin));
    return oniv::E_ok;
}

} // namespace

bool InstanceCallRequests::request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                                   int32_t& error) {
    oniv::OnivU64Buffer object, answer;
    std::string text;
    try {
        oniv::jsonValueToU64(params, object);
        error = send(instance_, method, object, answer, text);
    } catch (const oniv::r0master::OnivErrorException& e) {
        error = e.getErrorCode() == oniv::E_ok ? int32_t(oniv::E_internal_error) : e.getErrorCode();
    }
    if (error != oniv::E_ok) return false;
    result = oniv::u64ToJsonValue(answer.data(), answer.size());
    return true;
}

int32_t InstanceCallRequests::call(const std::string& method, const std::string& params, std::string& result) {
    oniv::OnivU64Buffer object, answer;
    result.clear();
    int32_t error = oniv::E_ok;
    try {
        if (!params.empty()) oniv::jsonTextToU64Json(params, object);
        error = send(instance_, method, object, answer, result);
    } catch (const oniv::r0master::OnivErrorException& e) {
        error = e.getErrorCode() == oniv::E_ok ? int32_t(oniv::E_internal_error) : e.getErrorCode();
        result = e.getMessage();
    }
    if (error == oniv::E_ok) oniv::u64JsonToJsonText(oniv::Plain, answer.data(), answer.size(), result);
    return error;
}

InstanceRequests* InstanceCallDirectory::findInstance(const std::string& instanceName) {
    oniv::r0master::OnivInstance* instance = oniv::r0master::OnivInstance::findInProcess(connection_, instanceName);
    if (!instance) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<InstanceCallRequests>& r = requests_[instance];
    if (!r) r.reset(new InstanceCallRequests(instance));
    return r.get();
}

} // namespace dbgsrv
