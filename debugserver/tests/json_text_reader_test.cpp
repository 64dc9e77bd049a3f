// JSON text into the word form, and back through the five text styles with an independent
// JSON parser as the oracle for the Plain and Split64 texts.
#include "dbgsrv/json_u64.h"
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace oniv;
using namespace u64test;

namespace {
// Parses one text into a fresh buffer and returns its words. Nothing is caught here, so a text the
// reader refuses ends the calling test with its exception; tests that expect a refusal call
// jsonTextToU64Json inside catchError instead.
Words parse(const std::string& text) {
    OnivU64Buffer b;
    jsonTextToU64Json(text, b);
    return b.words();
}
} // namespace

// A small integer is its own word; a negative one keeps only its low 61 bits, so -1 alone is
// 0x1FFFFFFFFFFFFFFF. 2^60 (1152921504606846976) would fall among those negatives, so it takes a
// 0xC0 tag word followed by the full value. Large signed values do the same under 0xC1.
TEST(JsonTextReader, WordsOfStrictAndRelaxedText) {
    struct Case {
        // Number prefixes follow C: "010" is octal 8, and "0x1p4" is a hexadecimal double, 16.0.
        // The two-member number object joins its halves, so high 1 and low 2 give 1 * 2^32 + 2 =
        // 0x100000002. An extra member between them is dropped, but without the low half the text
        // stays an ordinary object.
        const char* text;
        // Arrays have two forms. An all-integer array has a 0x80 header holding the element count,
        // then raw 64-bit values, which is why -1 is all ones there. Other arrays, and empty ones,
        // have a 0xA0 header holding the total length in words, itself included, then the count:
        // "[]" is length 2, count 0.
        Words words;
    } cases[] = {
        {"[1, 2 ,3]", {0x8000000000000003ull, 1, 2, 3}},
        {"[1,2,]", {0x8000000000000002ull, 1, 2}},
        {"[]", {0xA000000000000002ull, 0}},
        {"[ ]", {0xA000000000000002ull, 0}},
        {"[-1]", {0x8000000000000001ull, ~uint64_t(0)}},
        {"['a',]", cat({0xA000000000000003ull, 1}, str("a"))},
        {"010", {8}},
        {"0x10", {16}},
        {"-0", {0}},
        {"-9223372036854775808", {0xC100000000000000ull, 0x8000000000000000ull}},
        {"1152921504606846976", {0xC000000000000000ull, 1ull << 60}},
        {"1e3", dbl(1000.0)},
        {"0x1p4", dbl(16.0)},
        {"{a:1,}", object({member("a", {1})})},
        {"{\"b\":true, a:null}", object({member("b", {0xCF00000000000000ull}), member("a", {0xCD00000000000000ull})})},
        {"{__OnivU64H:1,__Oniv64L:2}", {0x100000002ull}},
        {"{__OnivU64H:1,x:3,__Oniv64L:2}", {0x100000002ull}},
        {"{\"__OnivS64H\":4294967295,\"__Oniv64L\":4294967295}", {0x1FFFFFFFFFFFFFFFull}},
        {"{__OnivU64H:1}", object({member("__OnivU64H", {1})})},
        {"\"\\u00e9\\u20ac\"", str("\xc3\xa9\xe2\x82\xac")},
        // \u takes what the C library's base-16 conversion reads wholly from its four characters.
        {"\"\\u 0e9\\u+0e9\\u0xe9\\u0Xe9\\u\t 12a\"", str("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x12" "a")},
        {"\"\\u-000\\u   1\"", str(std::string("\0\x01", 2))},
        // White space is the C library's: vertical tab and form feed too, in every position.
        {"\v1\f", {1}},
        {"\f[true,\v2]", array({{0xCF00000000000000ull}, {2}})},
        {"{\va\f:\v1\f}", object({member("a", {1})})},
        {"[1 ,]", {0x8000000000000001ull, 1}},
        {"{__OnivS64H:1073741824,__Oniv64L:0}", {0xC100000000000000ull, 1ull << 62}},
    };
    for (const Case& c : cases) {
        // The source text is printed on a mismatch because the words alone do not tell which row
        // failed.
        EXPECT_EQ(parse(c.text), c.words) << c.text;
    }
}

// Pins the exact message as well as the class. Most messages quote the input from the point of
// failure to its end, so they also fix how far the reader had got: for "08.5" the octal 0 is
// consumed and '8.5' is left over.
TEST(JsonTextReader, RefusalsAndTheirTexts) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"['a', ]", "syntax error at ']', expected JSON value"},
        // Only a comma directly before the bracket adds no element.
        {"[1, ]", "syntax error at ']', expected JSON value"},
        {"[1,\n]", "syntax error at ']', expected JSON value"},
        // "08" is read as the integer 0: the rest is no part of the number.
        {"08.5", "unexpected text after end of JSON value ('8.5')"},
        {"0x.8", "unexpected text after end of JSON value ('x.8')"},
        {"{'a':1}", "unexpected char in object at ''a':1}', expected member name"},
        {"truex", "unexpected text after end of JSON value ('x')"},
        {"\"abc", "syntax error in string: missing closing quote (unexpected end of string)"},
        {"\"\\u12", "syntax error in string: unexpected end of string in \\u espace"},
        {"\"\\uzzzz\"", "syntax error in string: syntax error in \\u espace 'zzzz'"},
        {"\"\\q\"", "syntax error in string: unknown escape sequence '\\q'"},
        // Four characters the base-16 conversion reads wholly, to a code of at most 0xFFFF: a
        // "-" that wraps names none.
        {"\"\\u-001\"", "syntax error in string: syntax error in \\u espace '-001'"},
        {"\"\\u 0x \"", "syntax error in string: syntax error in \\u espace ' 0x '"},
        {"\"\\u+   \"", "syntax error in string: syntax error in \\u espace '+   '"},
        {"\"\\u12 3\"", "syntax error in string: syntax error in \\u espace '12 3'"},
        {"-9223372036854775809", "integer value out of range at '-9223372036854775809' (must be representable as "
                                 "uint64_t or int64_t)"},
        {"18446744073709551616", "integer value out of range at '18446744073709551616' (must be representable as "
                                 "uint64_t or int64_t)"},
        {"", "unexpected end of string or missing JSON value"},
        {"{a 1}", "syntax error in object: expected colon after member name at '1}'"},
        {"[1 x]", "syntax error in array: expected , or ] after value at 'x]'"},
        {"{a:1 x}", "syntax error in object: expected , or } after value at 'x}'"},
    };
    for (const Case& c : cases) {
        // Each row needs its own buffer, since a failed parse leaves the words written so far in
        // it.
        OnivU64Buffer b;
        Thrown t = catchError([&] { jsonTextToU64Json(c.text, b); });
        EXPECT_EQ(t.className, "OnivErrorJsonParseError") << c.text;
        EXPECT_EQ(t.code, E_json_parse_error);
        EXPECT_EQ(t.message, c.message);
    }
    // A zero byte ends the text: a value before it stands, a value it cuts fails as at the end.
    const struct {
        // Built with an explicit length, because constructing from the literal alone would stop at
        // the first zero byte. The length must be kept in step with the literal. In the last row
        // the literal is split after \0, as "\034" would be read as one octal escape.
        std::string text;
        Words words;
        // Selects the branch in the loop below: with a message only the error text is compared,
        // and without one the words are.
        const char* message; // null: read
    } zeros[] = {
        {std::string("true\0x", 6), {0xCF00000000000000ull}, nullptr},
        {std::string("[1]\0", 4), {0x8000000000000001ull, 1}, nullptr},
        {std::string("{\"a\":1}\0}", 9), object({member("a", {1})}), nullptr},
        {std::string("\0true", 5), {}, "unexpected end of string or missing JSON value"},
        {std::string("\"a\0b\"", 5), {}, "syntax error in string: missing closing quote (unexpected end of string)"},
        {std::string("\"\\u12\0" "34\"", 9), {}, "syntax error in string: unexpected end of string in \\u espace"},
    };
    for (const auto& z : zeros) {
        OnivU64Buffer b;
        const Thrown t = catchError([&] { jsonTextToU64Json(z.text, b); });
        if (z.message) {
            EXPECT_EQ(t.message, z.message) << z.text.size();
        } else {
            EXPECT_FALSE(t.thrown) << t.message;
            EXPECT_EQ(b.words(), z.words) << z.text.size();
        }
    }
    // A failure leaves closed containers behind.
    OnivU64Buffer b;
    // The thrown error is deliberately not looked at; only the buffer matters. The text breaks off
    // inside an array inside an object, at an x that is no value.
    catchError([&] { jsonTextToU64Json("{a:[true, x", b); });
    std::string text;
    // Writing the buffer back as text works only if the headers of both open containers were
    // completed with the lengths and counts reached so far.
    EXPECT_EQ(u64JsonToJsonText(Plain, b.data(), b.size(), text), 0) << text;
    EXPECT_EQ(text, "{\"a\":[true]}");
    // Deep nesting from a peer ends in an error, not a stack overflow.
    std::string deep(100000, '[');
    OnivU64Buffer d;
    EXPECT_EQ(catchError([&] { jsonTextToU64Json(deep, d); }).className, "OnivErrorJsonParseError");
}

TEST(JsonTextReader, JsonRpcObjectsTakeTheMessageFormAtAnyDepth) {
    const Words method = str("f");
    // instId comes first whatever its place in the text, and appears again at its own position
    // among the members. Both request rows below give these words although one of them lists
    // everything in another order.
    const Words params = object({member("instId", {3}), member("x", {1}), member("instId", {3})});
    // A request is a header, the id, the instId, the method string and the params. The low bits of
    // the header count all words including itself, hence 3 plus the two sizes. Here id is 7 and
    // instId 3.
    const Words request = cat(cat({0xE020000000000000ull | (3 + method.size() + params.size()), 7, 3}, method), params);
    // Params missing from the text become an object holding just instId 0.
    const Words onlyInst = object({member("instId", {0})});
    // Without an id the header changes from 0xE020 to 0xE120 and the id word is 0.
    const Words notification = cat(cat({0xE120000000000000ull | (3 + method.size() + onlyInst.size()), 0, 0}, method),
                                   onlyInst);
    const Words hi = str("hi");
    struct Case {
        const char* text;
        // In a response the third word is the id shifted right by 32: 0x500000001 is followed by
        // 5. The fourth is the error code, 0 for a result, and then comes the result or the
        // message string. Joining hi.size() to the 4 with "|" equals adding only while the size is
        // below 4.
        Words words;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"method\":\"f\",\"params\":{\"x\":1,\"instId\":3},\"id\":7}", request},
        {"{ id: 7, params : { x : 1, instId : 3 }, method : 'f', jsonrpc : '2.0' }", request},
        {"{jsonrpc:'2.0',method:'f'}", notification},
        {"{jsonrpc:'2.0',id:0x500000001,result:9}", {0xE220000000000005ull, 0x500000001ull, 5, 0, 9}},
        {"{jsonrpc:'2.0',id:1,error:{code:-5,message:'hi'}}",
         cat({0xE220000000000004ull | hi.size(), 1, 0, uint64_t(-5)}, hi)},
        {"[{jsonrpc:'2.0',id:2,result:null}]",
         {0xA000000000000007ull, 1, 0xE220000000000005ull, 2, 0, 0, 0xCD00000000000000ull}},
        // Not messages: another member, another version, no method.
        {"{jsonrpc:'2.0',method:'f',x:1}", object({member("jsonrpc", str("2.0")), member("method", method),
                                                   member("x", {1})})},
        {"{jsonrpc:'1.0',id:1,result:2}", object({member("jsonrpc", str("1.0")), member("id", {1}),
                                                  member("result", {2})})},
        {"{jsonrpc:'2.0',params:{}}", object({member("jsonrpc", str("2.0")), member("params", object({}))})},
        // A signed number object is no id; an unsigned one is.
        {"{jsonrpc:'2.0',id:{__OnivS64H:0,__Oniv64L:5},result:1}",
         object({member("jsonrpc", str("2.0")), member("id", {5}), member("result", {1})})},
        {"{jsonrpc:'2.0',id:{__OnivU64H:0,__Oniv64L:5},result:1}", {0xE220000000000005ull, 5, 0, 0, 1}},
        {"[{__OnivS64H:0,__Oniv64L:9},{jsonrpc:'2.0',id:{__OnivS64H:0,__Oniv64L:5},result:1}]",
         array({{9}, object({member("jsonrpc", str("2.0")), member("id", {5}), member("result", {1})})})},
        // A message's id wraps a "-" below the signed range to its two's complement.
        {"{\"jsonrpc\":\"2.0\",\"method\":\"f\",\"id\":-9223372036854775809}",
         cat(cat({0xE020000000000000ull | (3 + method.size() + onlyInst.size()), 0x7FFFFFFFFFFFFFFFull, 0}, method),
             onlyInst)},
        {"{jsonrpc:'2.0',id : -0xFFFFFFFFFFFFFFFF,result:1}", {0xE220000000000005ull, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.words) << c.text;
    struct Refusal {
        const char* text;
        // These texts have the shape of a message but a bad part, so they fail instead of falling
        // back to an ordinary object as the "not messages" rows do.
        const char* className;
    } refusals[] = {
        {"{jsonrpc:'2.0',method:'f',params:[1]}", "OnivErrorTypeMismatch"},
        {"{jsonrpc:'2.0',method:'f',params:{instId:'a'}}", "OnivErrorTypeMismatch"},
        {"{jsonrpc:'2.0',id:1,error:{message:'m'}}", "OnivErrorUnknownMember"},
        {"{jsonrpc:'2.0',id:1,error:{code:1}}", "OnivErrorUnknownMember"},
    };
    // Outside a message such an id is out of range as any other number, failing where it
    // stands with the words before it.
    auto range = [](const std::string& rest) {
        // Rest is everything from the number to the end of the text, not just the number, because
        // the message quotes all of it.
        return "integer value out of range at '" + rest + "' (must be representable as uint64_t or int64_t)";
    };
    // One below the lowest int64_t. Wrapped as a message id it is 2^64 - 2^63 - 1 =
    // 0x7FFFFFFFFFFFFFFF, the value expected in the accepted row above.
    const std::string wide = "-9223372036854775809";
    const Words id = str("id");
    const Words version = cat(member("jsonrpc", str("2.0")), id);
    // The object as it stands when the id fails: the count is already 2 since the name "id" was
    // written, though no value follows it. An enclosing array, by contrast, still counts 0
    // elements.
    const Words partial = cat({0xB000000000000002ull + version.size(), 2}, version);
    struct Wide {
        const char* text;
        std::string message;
        // Empty means the words are not compared for that row. The second row also has a syntax
        // error further on, at x, yet the id is what must be reported. The last row shows the
        // limit of wrapping: a magnitude of 2^64 does not fit 64 bits and is refused even in a
        // message.
        Words words;
    } wides[] = {
        {"{\"id\":-9223372036854775809}", range(wide + "}"), cat({0xB000000000000002ull + id.size(), 1}, id)},
        {"[{jsonrpc:'2.0',id:-9223372036854775809,result:[1 x]}]", range(wide + ",result:[1 x]}]"),
         cat({0xA000000000000002ull + partial.size(), 0}, partial)},
        {"{jsonrpc:'2.0',id:-9223372036854775809,method:'f',x:1}", range(wide + ",method:'f',x:1}"),
         partial},
        {"{jsonrpc:'2.0',method:'f',params:{id:-9223372036854775809}}", range(wide + "}}"), {}},
        {"{jsonrpc:'2.0',id:-18446744073709551616,result:1}",
         range("-18446744073709551616,result:1}"), {}},
    };
    for (const Wide& w : wides) {
        OnivU64Buffer b;
        const Thrown t = catchError([&] { jsonTextToU64Json(w.text, b); });
        EXPECT_EQ(t.className, "OnivErrorJsonParseError") << w.text;
        EXPECT_EQ(t.message, w.message) << w.text;
        if (!w.words.empty()) { EXPECT_EQ(b.words(), w.words) << w.text; }
    }
    for (const Refusal& r : refusals) {
        OnivU64Buffer b;
        EXPECT_EQ(catchError([&] { jsonTextToU64Json(r.text, b); }).className, r.className) << r.text;
    }
    // A member of an error response of the wrong type is named in the error's data.
    struct Mismatch {
        const char* text;
        // Null where only the class and the data are checked.
        const char* message;
        // Compared as text, in the relaxed spelling with an unquoted member name.
        const char* data;
    } mismatches[] = {
        {"{jsonrpc:'2.0',id:1,error:{code:'x',message:'m'}}", "Cannot convert non-numeric type or high positive number to NumberS64.",
         "{name:\"code\"}"},
        {"{jsonrpc:'2.0',id:1,error:{code:[1],message:'m'}}", nullptr, "{name:\"code\"}"},
        {"{jsonrpc:'2.0',id:1,error:{code:3,message:4}}", "Value is not a string.", "{name:\"message\"}"},
    };
    for (const Mismatch& m : mismatches) {
        OnivU64Buffer b;
        const Thrown t = catchError([&] { jsonTextToU64Json(m.text, b); });
        EXPECT_EQ(t.className, "OnivErrorTypeMismatch") << m.text;
        if (m.message) { EXPECT_EQ(t.message, m.message) << m.text; }
        EXPECT_EQ(t.data, m.data) << m.text;
    }
}

TEST(JsonTextRoundTrip, PlainAndSplitTextsParseElsewhereToTheSameNumbers) {
    // Values sit on the edges where a writer could go wrong: both 64-bit extremes, either side of
    // 2^32, the lowest 32-bit signed number and its neighbour, 2^60, a negative zero, and 0.1,
    // which needs enough digits to read back as the same double.
    const char* texts[] = {
        "{\"u\":18446744073709551615,\"s\":-9223372036854775808,\"small\":[1,2,3],\"d\":0.1,\"t\":\"a\\tb\","
        "\"n\":null,\"o\":{\"x\":[true,false,\"\\u001b\"]},\"big\":1152921504606846976,\"neg\":-1}",
        "[4294967295,4294967296,-2147483647,-2147483648,1e300,-0.0]",
    };
    for (const char* t : texts) {
        const Words w = parse(t);
        // The expected value comes from the original text through the other parser, so a mistake
        // shared by this reader and this writer would still show.
        const nlohmann::json expected = nlohmann::json::parse(t);
        for (uint32_t style : {Plain, Split64}) {
            std::string out;
            ASSERT_EQ(u64JsonToJsonText(style, w.data(), w.size(), out), 0);
            // Throws on anything but strict JSON, so this also checks that both styles quote their
            // names and escape control characters.
            nlohmann::json got = nlohmann::json::parse(out);
            if (style == Split64) {
                // Recombine the split numbers before comparing.
                std::function<void(nlohmann::json&)> join = [&](nlohmann::json& j) {
                    if (j.is_object() && j.size() == 2 && j.contains("__Oniv64L")) {
                        // Read before j is assigned, since the assignment replaces the object that
                        // holds both halves.
                        const uint64_t low = j["__Oniv64L"].get<uint64_t>();
                        // The name of the high half carries the signedness. The signed case is
                        // also assembled unsigned and converted last: 0x80000000 shifted left by
                        // 32, with low 0, becomes -9223372036854775808.
                        if (j.contains("__OnivU64H"))
                            j = (j["__OnivU64H"].get<uint64_t>() << 32) | low;
                        else
                            j = int64_t((j["__OnivS64H"].get<uint64_t>() << 32) | low);
                        return;
                    }
                    // Descends into arrays and ordinary objects alike, since split numbers can
                    // occur at any depth.
                    if (j.is_structured())
                        for (auto& e : j) join(e);
                };
                join(got);
            }
            EXPECT_EQ(got, expected) << out;
            // And the text reads back to the same words.
            EXPECT_EQ(parse(out), w) << out;
        }
    }
    // Non-finite doubles are written as null, which JSON can read.
    const Words inf = dbl(INFINITY);
    std::string out;
    u64JsonToJsonText(Plain, inf.data(), inf.size(), out);
    EXPECT_TRUE(nlohmann::json::parse(out).is_null());
}
