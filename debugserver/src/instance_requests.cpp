#include "dbgsrv/instance_requests.h"

#include "dbgsrv/json_u64.h"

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
    const uint64_t id = message[1];
    const bool answer = kind == 0xE0;
    oniv::OnivU64Buffer response;
    int32_t error = oniv::E_ok;
    std::string errorText;
    try {
        const uint64_t length = message[0] & 0xFFFFFFFFFFFFull;
        if (length < 4) throw oniv::r0master::OnivErrorU64JsonEncodingError("Malformatted request.");
        oniv::r0master::OnivU64JsonReader r(message + 3, message + length);
        std::string method;
        r.readString(method);
        const uint64_t* first = nullptr;
        const uint64_t* last = nullptr;
        r.valueExtent(first, last);
        const mfw::JSONValue params = oniv::u64ToJsonValue(first, uint64_t(last - first));
        mfw::JSONValue result;
        if (!target_) {
            error = oniv::E_not_connected;
        } else if (target_->request(method, params, result, error)) {
            error = oniv::E_ok;
            if (answer) {
                uint64_t* w = response.grow(4);
                w[1] = id;
                w[2] = id >> 32;
                oniv::jsonValueToU64(result, response);
                response[0] = 0xE220000000000000ull | response.size();
            }
        } else if (error == oniv::E_ok) {
            error = oniv::E_internal_error; // a failure must not read as success
        }
        if (error != oniv::E_ok) errorText = oniv::errorCodeToString(error);
    } catch (const oniv::r0master::OnivErrorException& e) {
        error = e.getErrorCode();
        errorText = e.getMessage();
    }
    if (!answer) return;
    if (error != oniv::E_ok) {
        response.clear();
        oniv::buildErrorResponse(response, id, error, errorText);
    }
    replies_.onivHandleMessage(response.data());
}

} // namespace dbgsrv
