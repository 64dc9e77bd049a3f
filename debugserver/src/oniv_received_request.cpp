#include "dbgsrv/oniv_received_request.h"

#include "dbgsrv/event_stream.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_caller.h"

namespace oniv {

using r0master::OnivErrorExceptionCString;
using r0master::OnivErrorTypeMismatch;
using r0master::OnivErrorU64JsonEncodingError;
using r0master::OnivErrorUnknownMember;
using r0master::OnivInternalError;
using r0master::OnivU64JsonReader;

const char* const kMalformedRequestText =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional params "
    "(Object).";

namespace {

constexpr U64JsonMemberKey kInstIdKey = U64JsonMemberKey::make("instId");
constexpr U64JsonMemberKey kInstNameKey = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kActionKey = U64JsonMemberKey::make("action");
constexpr U64JsonMemberKey kEsIdKey = U64JsonMemberKey::make("esId");

U64JsonReader parseHeader(OnivU64JsonReader& r, const uint64_t*& messageEnd, const uint64_t*& id, bool& notification,
                          std::string& method) {
    if (r.remaining() < 4) throw OnivErrorU64JsonEncodingError("Out of data.");
    const uint64_t w = *r.pos;
    const unsigned kind = unsigned(w >> 56);
    if (kind != 0xE0 && kind != 0xE1) throw OnivErrorTypeMismatch("Expected request.");
    if (((w >> 48) & 0xFF) != 0x20) throw OnivErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t length = w & 0xFFFFFFFFFFFFull;
    if (length > r.remaining()) throw OnivErrorU64JsonEncodingError("Request length exceeds data length.");
    if (length <= 3) throw OnivErrorU64JsonEncodingError("Malformatted request.");
    messageEnd = r.pos + length;
    id = r.pos + 1;
    notification = kind == 0xE1;
    // Everything after the header stays inside the message.
    r.end = messageEnd;
    r.pos += 3;
    r.readString(method);
    return r.openObject();
}

} // namespace

OnivRequestHeader::OnivRequestHeader(OnivU64JsonReader& r)
    : reader(&r), params(parseHeader(r, messageEnd, idPosition, notification, method)) {}

OnivReceivedRequest::OnivReceivedRequest(const uint64_t* message)
    : OnivReceivedRequest(message, message + (message[0] >> 60 == 0xE ? (message[0] & 0xFFFFFFFFFFFFull) : 1)) {}

OnivReceivedRequest::OnivReceivedRequest(const uint64_t* message, const uint64_t* end)
    : message_(message), reader_(message, end), header_([&]() -> OnivRequestHeader {
          try {
              return OnivRequestHeader(reader_);
          } catch (const r0master::OnivErrorException&) {
              throw OnivErrorExceptionCString(E_malformatted_request, kMalformedRequestText);
          }
      }()) {
    method = header_.method;
}

OnivReceivedRequest::~OnivReceivedRequest() {
    if (open_) {
        try {
            endResponseMessage(response, openIndex_);
        } catch (...) {
        }
    }
}

uint64_t OnivReceivedRequest::getRequestId() const {
    if (header_.notification) throw OnivInternalError("Tried to read request id from a notification");
    return *header_.idPosition;
}

template <class Read>
void OnivReceivedRequest::argument(const U64JsonMemberKey& key, bool mandatory, bool& present, Read read) {
    U64JsonReader& params = header_.params;
    present = params.findMember(key);
    if (!present) {
        if (!mandatory) return;
        OnivErrorUnknownMember e(key);
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw e;
    }
    OnivU64JsonReader& r = *params.reader;
    const uint64_t* const saved = r.end;
    r.end = params.end;
    try {
        read(r);
    } catch (OnivErrorTypeMismatch& e) {
        r.end = saved;
        e.setDataMemberNameFromKey(key);
        e.setErrorCode(E_argument_type_mismatch);
        throw OnivErrorTypeMismatch(e);
    } catch (...) {
        r.end = saved;
        throw;
    }
    r.end = saved;
}

void OnivReceivedRequest::getMandatoryArgString(const U64JsonMemberKey& key, std::string& out) {
    bool present = false;
    argument(key, true, present, [&](OnivU64JsonReader& r) { r.readString(out); });
}

void OnivReceivedRequest::getMandatoryArgU64(const U64JsonMemberKey& key, uint64_t& out) {
    bool present = false;
    argument(key, true, present, [&](OnivU64JsonReader& r) { r.readU64(out); });
}

void OnivReceivedRequest::getMandatoryArgU64Array(const U64JsonMemberKey& key, std::vector<uint64_t>& out) {
    bool present = false;
    argument(key, true, present, [&](OnivU64JsonReader& r) { r.readU64Array(out); });
}

namespace {
// The object argument's own reading, within the params: the reader's end comes back however it ends.
template <class Read>
void readObjectArgument(OnivRequestHeader& header, const U64JsonMemberKey& key, Read read) {
    header.params.findMember(key);
    OnivU64JsonReader& r = *header.params.reader;
    const uint64_t* const saved = r.end;
    r.end = header.params.end;
    try {
        read(r);
    } catch (...) {
        r.end = saved;
        throw;
    }
    r.end = saved;
}
} // namespace

void OnivReceivedRequest::getMandatoryArgMap(const U64JsonMemberKey& key, OnivValueMap& out) {
    bool present = false;
    // Only a non-object names the argument: a member that cannot be read names itself.
    argument(key, true, present, [&](OnivU64JsonReader& r) {
        if (r.getValueType() != OnivValue::Object) throw OnivErrorTypeMismatch("Expected object.");
    });
    readObjectArgument(header_, key, [&](OnivU64JsonReader& r) { r.readValueMap(out); });
}

void OnivReceivedRequest::getMandatoryArgBreakpointAction(const U64JsonMemberKey& key, BreakpointAction& out) {
    bool present = false;
    argument(key, true, present, [&](OnivU64JsonReader& r) {
        if (r.getValueType() != OnivValue::Object) throw OnivErrorTypeMismatch("Expected object.");
    });
    auto member = [](const U64JsonMemberKey& name, const std::function<void()>& read) {
        try {
            read();
        } catch (OnivErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            e.setDataMemberNameFromKey(name);
            throw;
        }
    };
    readObjectArgument(header_, key, [&](OnivU64JsonReader& r) {
        U64JsonReader o = r.openObject();
        CursorCloser<U64JsonReader> closer(o);
        member(kActionKey, [&] { o.getMemberString(kActionKey, out.action); });
        member(kEsIdKey, [&] {
            bool has = false;
            o.getOptionalMemberU64(kEsIdKey, out.esId, has, 0);
        });
    });
}

bool OnivReceivedRequest::getOptionalArgString(const U64JsonMemberKey& key, std::string& out) {
    bool present = false;
    argument(key, false, present, [&](OnivU64JsonReader& r) { r.readString(out); });
    return present;
}

bool OnivReceivedRequest::getOptionalArgBool(const U64JsonMemberKey& key, bool& out) {
    bool present = false;
    argument(key, false, present, [&](OnivU64JsonReader& r) { r.readBool(out); });
    return present;
}

bool OnivReceivedRequest::getOptionalArgU64(const U64JsonMemberKey& key, uint64_t& out) {
    bool present = false;
    argument(key, false, present, [&](OnivU64JsonReader& r) { r.readU64(out); });
    return present;
}

namespace {
void readBoolOrBit(OnivU64JsonReader& r, bool& out) {
    OnivValue v;
    r.readValue(v);
    if (v.kind == OnivValue::Boolean || (v.kind == OnivValue::NumberU64 && v.number <= 1)) out = v.number != 0;
    else throw OnivErrorTypeMismatch("Cannot convert value to bool.");
}
} // namespace

void OnivReceivedRequest::getMandatoryArgBool(const U64JsonMemberKey& key, bool& out) {
    bool present = false;
    argument(key, true, present, [&](OnivU64JsonReader& r) { readBoolOrBit(r, out); });
}

bool OnivReceivedRequest::getOptionalArgBoolOrBit(const U64JsonMemberKey& key, bool& out) {
    bool present = false;
    argument(key, false, present, [&](OnivU64JsonReader& r) { readBoolOrBit(r, out); });
    return present;
}

void OnivReceivedRequest::getMandatoryArgWith(const U64JsonMemberKey& key, const ArgReader& read) {
    bool present = false;
    argument(key, true, present, read);
}

bool OnivReceivedRequest::getOptionalArgWith(const U64JsonMemberKey& key, const ArgReader& read) {
    bool present = false;
    argument(key, false, present, read);
    return present;
}

bool OnivReceivedRequest::getOptionalArgValueMap(const U64JsonMemberKey& key, OnivValueMap& out) {
    if (!header_.params.findMember(key)) return false;
    getMandatoryArgMap(key, out);
    return true;
}

bool OnivReceivedRequest::getOptionalArgStringArray(const U64JsonMemberKey& key, std::vector<std::string>& out) {
    return getOptionalArgWith(key, [&](OnivU64JsonReader& r) {
        // An empty list may come in the packed number form.
        if (r.pos < r.end && *r.pos == 0x8000000000000000ull) {
            ++r.pos;
            out.clear();
            return;
        }
        U64ArrayCursor array = r.openArray();
        const uint64_t* const saved = r.end;
        r.end = array.end;
        std::vector<std::string> strings;
        try {
            for (uint64_t i = 0; i < array.count; ++i) {
                std::string s;
                r.readString(s);
                strings.push_back(std::move(s));
            }
        } catch (...) {
            r.end = saved;
            throw;
        }
        r.end = saved;
        array.close();
        out.swap(strings);
    });
}

void OnivReceivedRequest::writeResponseStart(int32_t code) {
    const uint64_t id = header_.notification ? 0 : *header_.idPosition;
    openIndex_ = response.size();
    uint64_t* w = response.grow(4);
    w[0] = kOpenMessageHeader;
    w[1] = id;
    w[2] = id >> 32;
    w[3] = uint64_t(int64_t(code)); // sign-extended
}

const uint64_t* OnivReceivedRequest::setErrorResponse(int32_t code, const std::string& message,
                                                      const std::string& data) {
    response.clear();
    open_ = false;
    writeResponseStart(0);
    OnivU64JsonWriter::putResponseError(response, openIndex_, code, message);
    if (!data.empty()) {
        try {
            jsonTextToU64Json(data, response);
        } catch (...) {
            endResponseMessage(response, 0);
            throw;
        }
    }
    endResponseMessage(response, 0);
    return response.data();
}

const uint64_t* OnivReceivedRequest::setResponseVoid() {
    writeResponseStart(0);
    OnivU64JsonWriter::putNull(response);
    endResponseMessage(response, openIndex_);
    return response.data();
}

OnivU64Buffer& OnivReceivedRequest::beginResponseResult() {
    writeResponseStart(0);
    open_ = true;
    return response;
}

const uint64_t* OnivReceivedRequest::endResponse() {
    if (open_) {
        endResponseMessage(response, openIndex_);
        open_ = false;
    }
    return response.data();
}

void endResponseMessage(OnivU64Buffer& buffer, size_t index) {
    const uint64_t n = buffer.size() - index;
    if (n > 0xFFFFFFFFFFFFull) throw OnivInternalError("U64JSON encoding error: message too large");
    buffer[index] = 0xE220000000000000ull | n;
}

OnivReceivedResponse::OnivReceivedResponse(const uint64_t* message, const uint64_t* end) : message_(message) {
    OnivU64JsonReader r(message, end);
    end_ = r.openResponse().end;
}

bool OnivReceivedResponse::getError(int32_t& code, std::string& message) {
    if (errorCode() == 0) throw OnivInternalError("Tried to read error from a non-error response");
    code = errorCode();
    OnivU64JsonReader r(message_ + 4, end_);
    r.readString(message);
    return r.pos < end_;
}

const uint64_t* OnivReceivedResponse::getErrorData() {
    if (errorCode() == 0) throw OnivInternalError("Tried to read error data from a non-error response");
    OnivU64JsonReader r(message_ + 4, end_);
    r.skipValue();
    const uint64_t *first = nullptr, *last = nullptr;
    r.valueExtent(first, last);
    return first;
}

const uint64_t* OnivReceivedResponse::getResult() {
    if (errorCode() != 0) throw OnivInternalError("Tried to read result from an error response");
    OnivU64JsonReader r(message_ + 4, end_);
    const uint64_t *first = nullptr, *last = nullptr;
    r.valueExtent(first, last);
    return first;
}

namespace {
bool memberBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& out) {
    if (!object.findMember(key)) return false;
    OnivU64JsonReader& r = *object.reader;
    try {
        r.readBool(out);
    } catch (OnivErrorTypeMismatch& e) {
        e.setDataMemberNameFromKey(key);
        throw OnivErrorTypeMismatch(e);
    }
    return true;
}
} // namespace

void getMandatoryMemberBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& out) {
    if (!memberBool(object, key, out)) throw OnivErrorUnknownMember(key);
}

bool getOptionalMemberBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& out) {
    return memberBool(object, key, out);
}

void writeInstanceInfo(OnivU64Buffer& out, uint64_t instId, const std::string& instName) {
    U64ContainerBuilder object(out, true);
    OnivU64JsonWriter::putEncodedKey(out, kInstIdKey);
    OnivU64JsonWriter::putU64(out, instId);
    object.count();
    OnivU64JsonWriter::putEncodedKey(out, kInstNameKey);
    OnivU64JsonWriter::putString(out, instName);
    object.count();
    object.close();
}

void readInstanceInfo(U64JsonReader& object, InstanceInfo& out) {
    object.getMandatoryMemberU64(kInstIdKey, out.instId);
    object.getMemberString(kInstNameKey, out.instName);
}

} // namespace oniv
