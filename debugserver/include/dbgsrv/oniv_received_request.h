// A call as an instance receives it: the parsed header, typed arguments, and the one
// response the handler writes.
#pragma once

#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_writer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oniv {

struct InstanceInfo;
struct BreakpointAction;

// The header of a request or notification: method, params view, end, id position.
class OnivRequestHeader {
public:
    // The reader stands at a message header; it is left at the params' first member.
    explicit OnivRequestHeader(r0master::OnivU64JsonReader& reader);
    // Leaves the reader after the params object, the end of a well-formed message.
    ~OnivRequestHeader() { params.close(); }
    OnivRequestHeader(const OnivRequestHeader&) = default;
    OnivRequestHeader& operator=(const OnivRequestHeader&) = default;

    r0master::OnivU64JsonReader* reader;
    std::string method;
    U64JsonReader params;
    const uint64_t* messageEnd;
    const uint64_t* idPosition;
    bool notification;
};

// The message of the E_malformatted_request refusal of a request that cannot be decoded.
extern const char* const kMalformedRequestText;

class OnivReceivedRequest {
public:
    // Any decoding failure is OnivErrorExceptionCString E_malformatted_request.
    explicit OnivReceivedRequest(const uint64_t* message);
    // A request whose words end at `end` (a length beyond it is refused).
    OnivReceivedRequest(const uint64_t* message, const uint64_t* end);
    ~OnivReceivedRequest();
    OnivReceivedRequest(const OnivReceivedRequest&) = delete;
    OnivReceivedRequest& operator=(const OnivReceivedRequest&) = delete;

    bool isNotification() const { return header_.notification; }
    uint64_t getRequestId() const;
    // Word 2: the instance the call is for.
    uint64_t targetInstId() const { return message_[2]; }
    const uint64_t* messageWords() const { return message_; }
    const U64JsonReader& params() const { return header_.params; }

    // Missing: E_missing_mandatory_argument "Missing mandatory argument."; the wrong kind:
    // E_argument_type_mismatch; both name the argument.
    void getMandatoryArgString(const U64JsonMemberKey& key, std::string& out);
    void getMandatoryArgU64(const U64JsonMemberKey& key, uint64_t& out);
    void getMandatoryArgU64Array(const U64JsonMemberKey& key, std::vector<uint64_t>& out);
    void getMandatoryArgMap(const U64JsonMemberKey& key, OnivValueMap& out);
    // An object of the string "action" and the optional number "esId" (0 when absent); a member
    // of the wrong kind names that member, a value that is no object the argument.
    void getMandatoryArgBreakpointAction(const U64JsonMemberKey& key, BreakpointAction& out);
    // true, false, 0 or 1; anything else: E_argument_type_mismatch "Cannot convert value to bool.".
    void getMandatoryArgBool(const U64JsonMemberKey& key, bool& out);
    bool getOptionalArgBoolOrBit(const U64JsonMemberKey& key, bool& out);
    // True and filled when present; false and untouched when absent.
    bool getOptionalArgString(const U64JsonMemberKey& key, std::string& out);
    bool getOptionalArgBool(const U64JsonMemberKey& key, bool& out);
    bool getOptionalArgU64(const U64JsonMemberKey& key, uint64_t& out);

    bool getOptionalArgValueMap(const U64JsonMemberKey& key, OnivValueMap& out);
    bool getOptionalArgStringArray(const U64JsonMemberKey& key, std::vector<std::string>& out);
    // Composite arguments: `read` gets the reader on the value, bounded by the parameters; a
    // type mismatch it throws names the argument.
    using ArgReader = std::function<void(r0master::OnivU64JsonReader&)>;
    void getMandatoryArgWith(const U64JsonMemberKey& key, const ArgReader& read);
    bool getOptionalArgWith(const U64JsonMemberKey& key, const ArgReader& read);

    // The finished error response (data: JSON text, empty for none); earlier content goes.
    const uint64_t* setErrorResponse(int32_t code, const std::string& message, const std::string& data);
    // The finished success response with a null result.
    const uint64_t* setResponseVoid();
    // The buffer, ready for the one result value; endResponse() finishes it.
    OnivU64Buffer& beginResponseResult();
    const uint64_t* endResponse();
    bool responseOpen() const { return open_; }
    OnivU64Buffer& responseBuffer() { return response; }

    std::string method;
    OnivU64Buffer response;

private:
    template <class Read>
    void argument(const U64JsonMemberKey& key, bool mandatory, bool& present, Read read);
    void writeResponseStart(int32_t code);

    const uint64_t* message_;
    r0master::OnivU64JsonReader reader_;
    OnivRequestHeader header_;
    bool open_ = false;
    size_t openIndex_ = 0;
};

// A received response: its error, error data or result.
class OnivReceivedResponse {
public:
    explicit OnivReceivedResponse(const uint64_t* message, const uint64_t* end);
    int32_t errorCode() const { return int32_t(uint32_t(message_[3])); }
    // True when error data follows the message.
    bool getError(int32_t& code, std::string& message);
    const uint64_t* getErrorData();
    const uint64_t* getResult();

private:
    const uint64_t* message_;
    const uint64_t* end_;
};

// Mandatory and optional boolean members of an object.
void getMandatoryMemberBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& out);
bool getOptionalMemberBool(U64JsonReader& object, const U64JsonMemberKey& key, bool& out);

// {"instId": id, "instName": name}, and its reader.
void writeInstanceInfo(OnivU64Buffer& out, uint64_t instId, const std::string& instName);
void readInstanceInfo(U64JsonReader& object, InstanceInfo& out);

// The response header at `index` once the response is complete.
void endResponseMessage(OnivU64Buffer& buffer, size_t index);

} // namespace oniv
