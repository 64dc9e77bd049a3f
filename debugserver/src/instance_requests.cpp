#include "dbgsrv/instance_requests.h"

#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_received_request.h"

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

} // namespace dbgsrv
