// The error-code table and the exception family's descriptions.
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/u64_json_reader.h"

#include <gtest/gtest.h>

#include <string>

using namespace oniv;
using namespace oniv::r0master;

TEST(OnivErrorCodes, NamesEveryCodeAndFallsBackAtTheBlockBoundaries) {
    int named = 0;
    for (int32_t c = -300; c < 0x10000; ++c)
        if (errorCodeToCString(c)[0] != '(') ++named;
    EXPECT_EQ(named, 96);
    struct Case {
        int32_t code;
        const char* cname;
        const char* name;
    } cases[] = {
        {0, "E_ok", "E_ok"},
        {1, "E_no_response_yet", "E_no_response_yet"},
        {0xE0FF, "(unknown error code)", "(unknown error code 0xe0ff)"},
        {0xE100, "E_unknown_instance_id", "E_unknown_instance_id"},
        {0xE155, "E_unsupported_option_combination", "E_unsupported_option_combination"},
        {0xE156, "(unknown error code)", "(unknown error code 0xe156)"},
        {0xEF00, "E_internal_error", "E_internal_error"},
        {0xEF01, "(unknown error code)", "(unknown error code 0xef01)"},
        {0xEF13, "E_invalid_numeric_value", "E_invalid_numeric_value"},
        {0xEF14, "(unknown error code)", "(unknown error code 0xef14)"},
        {-176, "E_u64json_encoding_error", "E_u64json_encoding_error"},
        {-177, "E_malformatted_request", "E_malformatted_request"},
        {-178, "E_malformatted_response", "E_malformatted_response"},
        {-175, "(unknown error code)", "(unknown error code -0x00af)"},
        {-5, "(unknown error code)", "(unknown error code -0x0005)"},
        {65535, "(unknown error code)", "(unknown error code 0xffff)"},
        {70000, "(unknown error code)", "(unknown error code 0x11170)"},
        {0xE145, "E_current_thread_does_not_have_a_message_queue", "E_current_thread_does_not_have_a_message_queue"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(errorCodeToCString(c.code), c.cname) << c.code;
        EXPECT_EQ(errorCodeToString(c.code), c.name) << c.code;
    }
}

TEST(OnivErrorExceptions, DescribeThemselvesInOneLine) {
    struct Case {
        std::string what, className;
    } cases[] = {
        {OnivErrorUnknownMember(U64JsonMemberKey::make("instId")).what(), "OnivErrorUnknownMember"},
        {OnivErrorTypeMismatch("Expected object.").what(), "OnivErrorTypeMismatch"},
        {OnivErrorException(0xE145).what(), "OnivErrorException"},
        {OnivErrorExceptionString(E_timeout, "", "{x:1}").what(), "OnivErrorExceptionString"},
        {OnivErrorTypeMismatch("m", "a\"b\\c").what(), "OnivErrorTypeMismatch"},
        {OnivErrorExceptionCString(E_not_connected, "gone").what(), "OnivErrorExceptionCString"},
        {OnivInternalError("bad").what(), "OnivInternalError"},
        {OnivErrorJsonParseError("no").what(), "OnivErrorJsonParseError"},
        {OnivErrorU64JsonEncodingError("Out of data.").what(), "OnivErrorU64JsonEncodingError"},
    };
    const char* expected[] = {
        "OnivErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., data={name:\"instId\"})",
        "OnivErrorTypeMismatch(errorCode=E_type_mismatch, message=Expected object., data={name:\"\"})",
        "OnivErrorException(errorCode=E_current_thread_does_not_have_a_message_queue)",
        "OnivErrorExceptionString(errorCode=E_timeout, data={x:1})",
        "OnivErrorTypeMismatch(errorCode=E_type_mismatch, message=m, data={name:\"a\\\"b\\\\c\"})",
        "OnivErrorExceptionCString(errorCode=E_not_connected, message=gone)",
        "OnivInternalError(errorCode=E_internal_error, message=bad)",
        "OnivErrorJsonParseError(errorCode=E_json_parse_error, message=no)",
        "OnivErrorU64JsonEncodingError(errorCode=E_u64json_encoding_error, message=Out of data.)",
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].what, expected[i]);
        EXPECT_EQ(cases[i].what.substr(0, cases[i].className.size()), cases[i].className);
    }
}

TEST(OnivErrorExceptions, DescriptionIsBuiltOnceAndCopiesBuildTheirOwn) {
    OnivErrorExceptionString e(E_timeout, "first");
    const char* w = e.what();
    e.setMessage("second");
    EXPECT_EQ(e.what(), w);
    EXPECT_STREQ(w, "OnivErrorExceptionString(errorCode=E_timeout, message=first)");
    EXPECT_EQ(e.getMessage(), "second");
    {
        OnivErrorExceptionString copy(e);
        EXPECT_NE(copy.what(), w);
        EXPECT_STREQ(copy.what(), "OnivErrorExceptionString(errorCode=E_timeout, message=second)");
    }
    EXPECT_STREQ(e.what(), "OnivErrorExceptionString(errorCode=E_timeout, message=first)");
}

TEST(OnivErrorExceptions, QuotesControlBytesAndKeepsUtf8) {
    EXPECT_EQ(quoteJsonString("a\tb\"\x1b\xc3\xa9"), "\"a\\tb\\\"\\u001b\xc3\xa9\"");
    EXPECT_EQ(quoteJsonString("x\n", false), "x\\n");
}

// An undecodable 64-bit-word message: the encoding error's code and no text.
TEST(OnivErrorExceptions, UndecodableWordMessageThrowsTheEncodingErrorWithoutText) {
    try {
        throwOnivErrorException();
        ADD_FAILURE() << "nothing thrown";
    } catch (const OnivErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_u64json_encoding_error);
        EXPECT_EQ(e.getMessage(), "");
    }
}
