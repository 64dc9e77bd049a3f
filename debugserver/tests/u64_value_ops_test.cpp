// Reading values, retargeting requests, path updates, packed text, parameter values from
// text, plain splitting, identifiers and plug-in loading.
#include "dbgsrv/oniv_dso.h"
#include "dbgsrv/parameter_value.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_text.h"
#include "dbgsrv/u64_value_ops.h"
#include "u64_words.h"

#include <gtest/gtest.h>

using namespace oniv;
using namespace u64test;

namespace {
std::string plain(const Words& w) {
    std::string t;
    u64JsonToJsonText(Plain, w.data(), w.size(), t);
    return t;
}
Words request(const Words& params) {
    Words w = cat(cat({0, 0x0000000300000007ull, 5}, str("m")), params);
    w[0] = 0xE020000000000000ull | w.size();
    return w;
}
} // namespace

TEST(U64ValueOps, ValueReadingKeepsRawContainersAndRefuses) {
    OnivValue v;
    const Words two = cat(object({member("a", {1})}), {9});
    u64JsonToValue(two.data(), two.size(), v);
    EXPECT_EQ(v.kind, OnivValue::Object);
    EXPECT_EQ(v.bytes.size(), 4u * 8);
    const Words big{0xC000000000000000ull, 0x8000000000000000ull};
    u64JsonToValue(big.data(), 2, v);
    EXPECT_EQ(v.kind, OnivValue::NumberU64);
    EXPECT_EQ(v.number, 1ull << 63);
    EXPECT_EQ(v.bytes.size(), 4u * 8); // the object's words are not the number's field
    EXPECT_EQ(catchError([&] { u64JsonToValue(big.data(), 1, v); }).message, "Out of data.");
    const Words shortObject{0xB000000000000005ull, 1, 0, 0};
    v = OnivValue::u(3);
    EXPECT_EQ(catchError([&] { u64JsonToValue(shortObject.data(), 4, v); }).message, "Out of data.");
    EXPECT_EQ(v, OnivValue::u(3));
    const Words badBool{0xCE00000000000001ull};
    const Thrown boolRefused = catchError([&] { u64JsonToValue(badBool.data(), 1, v); });
    EXPECT_EQ(boolRefused.message, "Cannot convert value to bool.");
    EXPECT_EQ(boolRefused.data, "{name:\"\"}");
    EXPECT_EQ(v, OnivValue::u(3));
    // A null word with other bits set is refused with no data, and leaves a null behind.
    const Words badNull{0xCD00000000000001ull};
    const Thrown nullRefused = catchError([&] { u64JsonToValue(badNull.data(), 1, v); });
    EXPECT_EQ(nullRefused.message, "Got non-Null value when expecting Null.");
    EXPECT_EQ(nullRefused.code, E_type_mismatch);
    EXPECT_EQ(nullRefused.data, "");
    EXPECT_EQ(v.kind, OnivValue::Null);
    // The field a kind does not use keeps what it held.
    v = OnivValue::u(7);
    const Words text = str("ab");
    u64JsonToValue(text.data(), text.size(), v);
    EXPECT_EQ(v.kind, OnivValue::String);
    EXPECT_EQ(v.bytes, "ab");
    EXPECT_EQ(v.number, 7u);
    const Words number{0x1FFFFFFFFFFFFFFFull};
    u64JsonToValue(number.data(), number.size(), v);
    EXPECT_EQ(v.kind, OnivValue::NumberS64);
    EXPECT_EQ(v.number, ~0ull);
    EXPECT_EQ(v.bytes, "ab");
}

TEST(U64ValueOps, RetargetRewritesTheTargetAndAOneWordInstId) {
    struct Case {
        Words params;
        std::string text;
    } cases[] = {
        {object({member("x", {1}), member("instId", {5})}), "{\"x\":1,\"instId\":9}"},
        {object({member("instId", {0xC000000000000000ull, 1ull << 62})}), "{\"instId\":4611686018427387904}"},
        {object({member("x", {1})}), "{\"x\":1}"},
    };
    for (const Case& c : cases) {
        const Words req = request(c.params);
        OnivU64Buffer out;
        retargetRequest(out, req.data(), req.size(), 9);
        const Words w = out.words();
        ASSERT_EQ(w.size(), req.size());
        EXPECT_EQ(w[2], 9u);
        EXPECT_EQ(w[1], req[1]);
        EXPECT_NE(plain(w).find("\"params\":" + c.text), std::string::npos) << plain(w);
    }
    const Words lying{0xE020000000000009ull, 0, 0, 0x2000000000006D01ull};
    OnivU64Buffer out;
    EXPECT_EQ(catchError([&] { retargetRequest(out, lying.data(), lying.size(), 1); }).message,
              "Request length exceeds data length.");
}

TEST(U64ValueOps, SetMemberAtPathKeepsOrCreatesTheWay) {
    struct Case {
        Words source;
        const char* path;
        std::string text;
    } cases[] = {
        {object({member("a", object({member("c", {1})}))}), "a.b", "{\"a\":{\"c\":1,\"b\":2}}"},
        {object({member("a", {7})}), "a.b", "{\"a\":{\"b\":2}}"},
        {{}, "a.b", "{\"a\":{\"b\":2}}"},
        {object({member("x", str("keep")), member("a", {1}), member("a", {3})}), "a",
         "{\"x\":\"keep\",\"a\":2,\"a\":2}"},
        {object({member("x", {1})}), "", "2"},
    };
    for (const Case& c : cases) {
        r0master::OnivU64JsonReader r(c.source);
        OnivU64Buffer out;
        setMemberAtPath(out, r, c.path, {2});
        EXPECT_EQ(plain(out.words()), c.text) << c.path;
        EXPECT_EQ(r.pos, c.source.data() + c.source.size());
    }
    const Words bad{0xB000000000000003ull, 1, 5};
    r0master::OnivU64JsonReader r(bad);
    OnivU64Buffer out;
    EXPECT_EQ(catchError([&] { setMemberAtPath(out, r, "a", {2}); }).message, "Member name is not a string.");
}

TEST(U64ValueOps, PackedText) {
    EXPECT_EQ(packStringWords(""), Words{0});
    EXPECT_EQ(packStringWords("abcdefgh"), (Words{8, 0x6867666564636261ull}));
    EXPECT_EQ(packStringWords("abcdefghi"), (Words{9, 0x6867666564636261ull, 0x69}));
}

TEST(ParameterValueFromText, TableOfTexts) {
    ParameterDescription unsignedParam{"p", "numeric", {}};
    ParameterDescription signedParam{"s", "numericSigned", {}};
    ParameterDescription fp{"f", "numericFp", {}};
    struct Case {
        const ParameterDescription* d;
        const char* text;
        int32_t rc;
        Words words;
    } cases[] = {
        {&unsignedParam, "0x10", 0, {16}},  {&unsignedParam, "16", 0, {16}},     {&unsignedParam, "020", 0, {16}},
        {&unsignedParam, "0b10000", 0, {16}}, {&unsignedParam, "09", E_invalid_numeric_value, {}},
        {&unsignedParam, "4k", 0, {4096}},  {&unsignedParam, "1P", 0, {1ull << 50}},
        {&unsignedParam, "0x4k", E_invalid_numeric_value, {}}, {&unsignedParam, "4kb", E_invalid_numeric_value, {}},
        {&unsignedParam, "  12 ", 0, {12}}, {&unsignedParam, "12 x", E_invalid_numeric_value, {}},
        {&unsignedParam, "", 0, {0}},       {&unsignedParam, "-1", E_invalid_numeric_value, {}},
        {&signedParam, "-1", 0, {~uint64_t(0)}},
        {&unsignedParam, "18446744073709551616", 0, {0, 1}},
        {&signedParam, "-2147483648", 0, {0xFFFFFFFF80000000ull}},
        {&fp, "1.5", 0, {0x3FF8000000000000ull}}, {&fp, "1.5 ", E_invalid_numeric_value, {}}, {&fp, "", 0, {0}},
    };
    for (const Case& c : cases) {
        NamedValue out;
        out.value = OnivValue::str("before");
        EXPECT_EQ(parameterValueFromText(out, c.text, *c.d), c.rc) << c.text;
        EXPECT_EQ(out.name, c.d->name);
        if (c.rc != 0) {
            EXPECT_EQ(out.value, OnivValue::str("before")) << c.text;
            continue;
        }
        OnivValue expected;
        expected.setFromU64Vector(c.words);
        EXPECT_EQ(out.value, expected) << c.text;
    }
    ParameterDescription e{"e", "numeric", {{OnivValue::u(3), "THREE", ""}, {OnivValue::d(1.0), "ONE", ""}}};
    NamedValue out;
    EXPECT_EQ(parameterValueFromText(out, "THREE", e), 0);
    OnivValue three;
    three.setFromU64Vector({3});
    EXPECT_EQ(out.value, three);
    EXPECT_EQ(parameterValueFromText(out, "ONE", e), E_invalid_numeric_value);
    EXPECT_EQ(parameterValueFromText(out, "three", e), E_invalid_numeric_value);
}

TEST(TextUtils, PlainSplitterIdentifiersAndCase) {
    std::vector<std::string> out{"stale"};
    splitString(out, "", ' ', 0, false);
    EXPECT_TRUE(out.empty());
    splitString(out, "a,,b", ',', 0, false);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
    splitString(out, "GET / HTTP/1.1 x", ' ', 2, false);
    EXPECT_EQ(out, (std::vector<std::string>{"GET", "/", "HTTP/1.1 x"}));
    splitString(out, " a : \"b,c\" ", ':', 0, true);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "\"b,c\""}));
    EXPECT_EQ(makeIdentifier("3d-view"), "_3d_view");
    EXPECT_EQ(makeIdentifier("a.b"), "a_b");
    EXPECT_EQ(makeIdentifier(""), "");
    EXPECT_TRUE(equalsIgnoreCase("Content-Length", "content-length"));
    EXPECT_TRUE(startsWithIgnoreCase("Upgrade: websocket", "UPGRADE:"));
    EXPECT_TRUE(startsWithIgnoreCase("x", ""));
    EXPECT_FALSE(startsWithIgnoreCase("x", "xy"));
    EXPECT_NE(getProcessId(), 0u);
}

TEST(OnivDso, RefusesMissingFilesAndUnknownSymbols) {
    Thrown t = catchError([] { OnivDso dso("/nonexistent/plugin.so"); });
    EXPECT_EQ(t.code, E_error_loading_dso);
    EXPECT_EQ(t.message, "Failed to open DSO \"/nonexistent/plugin.so\"");
    OnivDso libc("libc.so.6");
    EXPECT_NE(libc.getSymbol("getpid"), nullptr);
    EXPECT_EQ(libc.findLibrarySymbol("getpid"), libc.getSymbol("getpid"));
    // Both names refuse an unknown symbol alike.
    for (auto lookup : {&OnivDso::getSymbol, &OnivDso::findLibrarySymbol}) {
        t = catchError([&] { (libc.*lookup)("no_such_symbol_here"); });
        EXPECT_EQ(t.className, "OnivInternalError");
        EXPECT_EQ(t.message.rfind("Failed to find symbol \"no_such_symbol_here\": ", 0), 0u) << t.message;
        EXPECT_NE(t.message.find("undefined symbol"), std::string::npos);
    }
}
