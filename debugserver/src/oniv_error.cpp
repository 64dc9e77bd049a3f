#include "dbgsrv/oniv_error.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_text.h"

#include <cstdio>

namespace oniv {

const char* errorCodeToCString(int32_t code) {
    switch (code) {
#define ONIV_ERROR_CASE(name, value) \
    case name: return #name;
        ONIV_ERROR_CODES(ONIV_ERROR_CASE)
#undef ONIV_ERROR_CASE
    default: return "(unknown error code)";
    }
}

std::string errorCodeToString(int32_t code) {
    const char* name = errorCodeToCString(code);
    if (name[0] != '(') return name;
    char buf[128];
    const long long v = code;
    if (v < 0)
        std::snprintf(buf, sizeof buf, "(unknown error code -0x%04llx)", -v);
    else
        std::snprintf(buf, sizeof buf, "(unknown error code 0x%04llx)", v);
    return buf;
}

std::string quoteJsonString(const std::string& text, bool quote) {
    std::string out;
    out.reserve(text.size() + 2);
    writeJsonString(out, text.data(), text.size(), quote);
    return out;
}

namespace r0master {

const char* OnivErrorException::what() const noexcept {
    try {
        if (what_.empty()) {
            std::string w = getClassName();
            w += "(errorCode=" + errorCodeToString(code_);
            const std::string m = getMessage();
            if (!m.empty()) w += ", message=" + m;
            const std::string d = getData();
            if (!d.empty()) w += ", data=" + d;
            w += ")";
            what_ = w;
        }
        return what_.c_str();
    } catch (...) {
        return "OnivErrorException";
    }
}

void OnivErrorExceptionString::setDataMemberName(const std::string& name) {
    data_ = "{name:" + quoteJsonString(name) + "}";
}

void OnivErrorExceptionString::setDataMemberNameFromKey(const U64JsonMemberKey& key) {
    setDataMemberName(key.name());
}

OnivErrorTypeMismatch::OnivErrorTypeMismatch(const std::string& message, const std::string& memberName,
                                             int32_t code)
    : OnivErrorExceptionString(code, message) {
    setDataMemberName(memberName);
}

OnivErrorUnknownMember::OnivErrorUnknownMember(const U64JsonMemberKey& key)
    : OnivErrorExceptionString(E_unknown_member, "Unknown object member.") {
    setDataMemberNameFromKey(key);
}

} // namespace r0master
} // namespace oniv
