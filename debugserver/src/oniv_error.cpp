#include "dbgsrv/oniv_error.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstdio>

namespace oniv {

namespace {
struct CodeName {
    int32_t code;
    const char* name;
};
#define ONIV_CODE(n) {n, #n}
const CodeName kNames[] = {
    ONIV_CODE(E_ok), ONIV_CODE(E_no_response_yet), ONIV_CODE(E_unknown_instance_id), ONIV_CODE(E_data_size_error),
    ONIV_CODE(E_unknown_event_source), ONIV_CODE(E_unknown_event_field), ONIV_CODE(E_unknown_event_stream_id),
    ONIV_CODE(E_unknown_disassembly_mode), ONIV_CODE(E_invalid_context), ONIV_CODE(E_instance_already_registered),
    ONIV_CODE(E_function_not_supported_by_instance), ONIV_CODE(E_unsupported_argument_name),
    ONIV_CODE(E_unsupported_argument_value), ONIV_CODE(E_unknown_event_source_id),
    ONIV_CODE(E_missing_mandatory_argument), ONIV_CODE(E_not_supported_for_event_source),
    ONIV_CODE(E_not_a_counter), ONIV_CODE(E_unsupported_breakpoint_type),
    ONIV_CODE(E_unsupported_argument_combination), ONIV_CODE(E_invalid_rwMode), ONIV_CODE(E_unknown_breakpoint_id),
    ONIV_CODE(E_unknown_function_name), ONIV_CODE(E_not_connected), ONIV_CODE(E_argument_type_mismatch),
    ONIV_CODE(E_connection_refused), ONIV_CODE(E_timeout), ONIV_CODE(E_socket_error), ONIV_CODE(E_not_compatible),
    ONIV_CODE(E_already_connected), ONIV_CODE(E_error_reading_resource), ONIV_CODE(E_error_writing_resource),
    ONIV_CODE(E_not_implemented), ONIV_CODE(E_error_setting_breakpoint), ONIV_CODE(E_error_deleting_breakpoint),
    ONIV_CODE(E_error_creating_event_stream), ONIV_CODE(E_error_enabling_event_stream),
    ONIV_CODE(E_error_disabling_event_stream), ONIV_CODE(E_error_memory_abort),
    ONIV_CODE(E_current_thread_does_not_have_a_message_queue), ONIV_CODE(E_server_already_running),
    ONIV_CODE(E_server_not_running), ONIV_CODE(E_error_loading_dso), ONIV_CODE(E_invalid_plugin),
    ONIV_CODE(E_plugin_already_loaded), ONIV_CODE(E_invalid_breakpoint_condition),
    ONIV_CODE(E_function_already_registered), ONIV_CODE(E_error_saving_checkpoint),
    ONIV_CODE(E_error_restoring_checkpoint), ONIV_CODE(E_internal_error), ONIV_CODE(E_type_mismatch),
    ONIV_CODE(E_unknown_member), ONIV_CODE(E_json_parse_error), ONIV_CODE(E_invalid_numeric_value),
    ONIV_CODE(E_u64json_encoding_error), ONIV_CODE(E_malformatted_request), ONIV_CODE(E_malformatted_response),
};
#undef ONIV_CODE
} // namespace

std::string errorCodeName(int32_t code) {
    for (const CodeName& c : kNames)
        if (c.code == code) return c.name;
    char buf[64];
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
    if (quote) out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    if (quote) out += '"';
    return out;
}

namespace r0master {

const char* OnivErrorException::what() const noexcept {
    try {
        if (what_.empty()) {
            std::string w = getClassName();
            w += "(errorCode=" + errorCodeName(code_);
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
    what_.clear();
}

void OnivErrorExceptionString::setDataMemberNameFromKey(const U64JsonMemberKey& key) {
    setDataMemberName(key.name());
}

OnivErrorTypeMismatch::OnivErrorTypeMismatch(const std::string& message, const std::string& memberName,
                                             int32_t code)
    : OnivErrorExceptionString(code, message) {
    if (!memberName.empty()) setDataMemberName(memberName);
}

} // namespace r0master
} // namespace oniv
