// The debug server's text and environment helpers.
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/text_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace oniv;

TEST(ParseBoolText, WordsNumbersAndRefusals) {
    struct Case {
        const char* text;
        bool value, error;
    } cases[] = {{" Enabled\n", true, false}, {"YES", true, false}, {"f", false, false},  {"disabled", false, false},
                 {"0x10", true, false},        {"0", false, false},  {"010", true, false}, {"0.0", false, false},
                 {"1e-3", true, false},        {"-2", true, false},  {"maybe", false, true}, {"", false, true},
                 {" \t", false, true},          {"99999999999999999999999", true, false}};
    for (const Case& c : cases) {
        bool error = !c.error;
        EXPECT_EQ(parseBoolText(c.text, error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A number must be the whole text: one followed by a zero byte and more is no number, and
    // a string value holding it is not true.
    for (const std::string& text : {std::string("1\0x", 3), std::string("0x1\0", 4), std::string("2.5\0", 4)}) {
        bool error = false;
        EXPECT_FALSE(parseBoolText(text, error)) << text.c_str();
        EXPECT_TRUE(error) << text.c_str();
        EXPECT_FALSE(OnivValue::str(text).isTrue()) << text.c_str();
    }
}

TEST(NameMatchesPrefix, WholeDotLevelsOnly) {
    EXPECT_TRUE(nameMatchesPrefix("a", "a"));
    EXPECT_TRUE(nameMatchesPrefix("a.b", "a"));
    EXPECT_FALSE(nameMatchesPrefix("ab", "a"));
    EXPECT_TRUE(nameMatchesPrefix("x", ""));
    EXPECT_TRUE(nameMatchesPrefix("component.root.ram.bank0", "component.root.ram"));
    EXPECT_FALSE(nameMatchesPrefix("component.root.ramdevice", "component.root.ram"));
}

TEST(GetEnvU64, PrefixesAndDefault) {
    setenv("DBGSRV_TEST_NUMBER", "0x20", 1);
    EXPECT_EQ(getEnvU64("DBGSRV_TEST_NUMBER", 7), 32u);
    setenv("DBGSRV_TEST_NUMBER", "abc", 1);
    EXPECT_EQ(getEnvU64("DBGSRV_TEST_NUMBER", 7), 0u);
    unsetenv("DBGSRV_TEST_NUMBER");
    EXPECT_EQ(getEnvU64("DBGSRV_TEST_NUMBER", 7), 7u);
}

// One value through its format, as the error texts and the annotated comments write it; what
// would pass 79 characters is cut there.
TEST(TextUtils, FormatU64WritesOneValueCutAt79Characters) {
    struct Case {
        uint64_t value;
        const char* format;
        std::string text;
    } cases[] = {
        {0x9000000000000000ull, "0x%llX.", "0x9000000000000000."},
        {0xC5ull, "0x%llX)", "0xC5)"},
        {12, "%#llxu", "0xcu"},
        {0, "%#llx", "0"},
        {~0ull, "%llu", "18446744073709551615"},
        {7, "%078llu", std::string(77, '0') + "7"},
        {7, "%080llu", std::string(79, '0')},
    };
    for (const Case& c : cases) EXPECT_EQ(oniv::formatU64(c.value, c.format), c.text) << c.format;
}
