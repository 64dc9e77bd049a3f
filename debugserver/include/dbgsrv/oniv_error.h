// Exceptions of the debug server: an error code, a message and a data text (JSON or empty).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace oniv {

struct U64JsonMemberKey;

enum OnivErrorCode : int32_t {
    E_ok = 0,
    E_no_response_yet = 1,
    E_unknown_instance_id = 0xE100,
    E_data_size_error = 0xE102,
    E_unknown_event_source = 0xE104,
    E_unknown_event_field = 0xE105,
    E_unknown_event_stream_id = 0xE106,
    E_unknown_disassembly_mode = 0xE107,
    E_invalid_context = 0xE10C,
    E_instance_already_registered = 0xE10F,
    E_function_not_supported_by_instance = 0xE110,
    E_unsupported_argument_name = 0xE111,
    E_unsupported_argument_value = 0xE112,
    E_unknown_event_source_id = 0xE115,
    E_missing_mandatory_argument = 0xE11A,
    E_not_supported_for_event_source = 0xE11B,
    E_not_a_counter = 0xE11C,
    E_unsupported_breakpoint_type = 0xE121,
    E_unsupported_argument_combination = 0xE122,
    E_invalid_rwMode = 0xE123,
    E_unknown_breakpoint_id = 0xE124,
    E_unknown_function_name = 0xE127,
    E_not_connected = 0xE129,
    E_argument_type_mismatch = 0xE12C,
    E_connection_refused = 0xE130,
    E_timeout = 0xE131,
    E_socket_error = 0xE133,
    E_not_compatible = 0xE135,
    E_already_connected = 0xE136,
    E_error_reading_resource = 0xE139,
    E_error_writing_resource = 0xE13A,
    E_not_implemented = 0xE13B,
    E_error_setting_breakpoint = 0xE13D,
    E_error_deleting_breakpoint = 0xE13E,
    E_error_creating_event_stream = 0xE13F,
    E_error_enabling_event_stream = 0xE140,
    E_error_disabling_event_stream = 0xE141,
    E_error_memory_abort = 0xE142,
    E_current_thread_does_not_have_a_message_queue = 0xE145,
    E_server_already_running = 0xE146,
    E_server_not_running = 0xE147,
    E_error_loading_dso = 0xE148,
    E_invalid_plugin = 0xE149,
    E_plugin_already_loaded = 0xE14A,
    E_invalid_breakpoint_condition = 0xE14C,
    E_function_already_registered = 0xE14F,
    E_error_saving_checkpoint = 0xE151,
    E_error_restoring_checkpoint = 0xE152,
    E_internal_error = 0xEF00,
    E_type_mismatch = 0xEF10,
    E_unknown_member = 0xEF11,
    E_json_parse_error = 0xEF12,
    E_invalid_numeric_value = 0xEF13,
    E_u64json_encoding_error = -176,
    E_malformatted_request = -177,
    E_malformatted_response = -178,
};

// "E_ok", "E_type_mismatch", ...; "(unknown error code 0x%04llx)" (or "-0x...") otherwise.
std::string errorCodeName(int32_t code);

// A byte string as JSON string text: the quote, the backslash and control bytes escaped,
// everything else (UTF-8 included) unchanged; in double quotes when `quote` is set.
std::string quoteJsonString(const std::string& text, bool quote = true);

namespace r0master {

class OnivErrorException : public std::exception {
public:
    explicit OnivErrorException(int32_t code) : code_(code) {}
    OnivErrorException(const OnivErrorException& other) : std::exception(other), code_(other.code_) {}
    ~OnivErrorException() override = default;

    // Class name, "(errorCode=" and the code's name, the message and the data when not empty, ")".
    const char* what() const noexcept override;
    virtual std::string getMessage() const { return std::string(); }
    virtual void setMessage(const std::string&) {}
    virtual std::string getData() const { return std::string(); }
    virtual const char* getClassName() const { return "OnivErrorException"; }

    int32_t getErrorCode() const { return code_; }
    void setErrorCode(int32_t code) { code_ = code; what_.clear(); }

protected:
    int32_t code_;
    mutable std::string what_;
};

class OnivErrorExceptionString : public OnivErrorException {
public:
    OnivErrorExceptionString(int32_t code, std::string message, std::string data = std::string())
        : OnivErrorException(code), message_(std::move(message)), data_(std::move(data)) {}
    OnivErrorExceptionString(const OnivErrorExceptionString& other) = default;

    std::string getMessage() const override { return message_; }
    void setMessage(const std::string& m) override { message_ = m; what_.clear(); }
    std::string getData() const override { return data_; }
    const char* getClassName() const override { return "OnivErrorExceptionString"; }

    void setData(const std::string& d) { data_ = d; what_.clear(); }
    // Data text "{name:" + the name as a quoted JSON string + "}".
    void setDataMemberName(const std::string& name);
    void setDataMemberNameFromKey(const U64JsonMemberKey& key);

protected:
    std::string message_;
    std::string data_;
};

// A value of the wrong kind; the reader's position stays on the value.
class OnivErrorTypeMismatch : public OnivErrorExceptionString {
public:
    explicit OnivErrorTypeMismatch(const std::string& message, const std::string& memberName = std::string(),
                                   int32_t code = E_type_mismatch);
    OnivErrorTypeMismatch(const OnivErrorTypeMismatch& other) = default;
    const char* getClassName() const override { return "OnivErrorTypeMismatch"; }
};

// Malformed or truncated data in the compact form.
class OnivErrorU64JsonEncodingError : public OnivErrorExceptionString {
public:
    explicit OnivErrorU64JsonEncodingError(const std::string& message)
        : OnivErrorExceptionString(E_u64json_encoding_error, message) {}
    OnivErrorU64JsonEncodingError(const OnivErrorU64JsonEncodingError& other) = default;
    const char* getClassName() const override { return "OnivErrorU64JsonEncodingError"; }
};

} // namespace r0master
} // namespace oniv
