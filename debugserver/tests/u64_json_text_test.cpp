// JSON text of the word form in its five styles, and the error texts of bad data.
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

using namespace oniv;
using namespace u64test;

namespace {
// Keeps the return code beside the text because bad data yields both: the output holds whatever
// was written before the fault, followed by the error text, and a case has to check the two
// together.
struct Text {
    std::string text;
    int rc;
};
Text toText(uint32_t style, const Words& w) {
    Text t;
    t.rc = u64JsonToJsonText(style, w.data(), w.size(), t.text);
    return t;
}
// Lays out the words in message order: header, id, a zero word, the method's string, then the
// params. The id word is present for a notification too, although it is not printed there.
Words request(uint64_t id, const std::string& method, const Words& params, bool notification = false) {
    Words w = cat(cat({0, id, 0}, str(method)), params);
    // The header is filled in last because the size in its low bits counts the whole message,
    // header included, and is known only once the parts are joined. A request and a notification
    // differ only in the top bits, 0xE02 against 0xE12.
    w[0] = (notification ? 0xE120000000000000ull : 0xE020000000000000ull) | w.size();
    return w;
}
} // namespace

TEST(U64JsonText, StylesOfOneMessage) {
    // The id 12 is large enough to get a hex comment in the annotated style, and the empty params
    // show that the pretty style still breaks the line between the braces.
    const Words w = request(12, "instance_getList", object({}));
    struct Case {
        uint32_t style;
        const char* text;
    } cases[] = {
        {Plain, "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"instance_getList\",\"params\":{}}"},
        {Split64, "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"instance_getList\",\"params\":{}}"},
        {Annotated, "{jsonrpc:\"2.0\", id:12 /*0xcu*/, method:\"instance_getList\", params:{}}"},
        {Pretty, "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 12,\n    \"method\": \"instance_getList\",\n    \"params\": {\n    }\n}"},
    };
    for (const Case& c : cases) {
        Text t = toText(c.style, w);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.text, c.text);
    }
    // A notification has no id member at all, even though the words carry an id of 0. The word
    // 0xCD00000000000000 is a null value and is printed as one.
    const Words note = request(0, "m", {0xCD00000000000000ull}, true);
    EXPECT_EQ(toText(Plain, note).text, "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":null}");
}

TEST(U64JsonText, NumbersPerStyle) {
    // A small integer is one word whose bit 60 is its sign, so 0x1FFFFFFFFFFFFFFF reads as -1, and
    // the masks below clear the three tag bits of a negative number. 1 << 60 would look negative
    // in that form, so it follows a 0xC0 word as a full 64-bit value. In the same way the elements
    // after a 0x80 header are raw words: all ones there is 18446744073709551615.
    struct Case {
        // Split64 leaves -2147483647 to 4294967295 as plain numbers and splits the neighbours on
        // both sides. -2147483648 is 0xFFFFFFFF80000000, so its halves are 4294967295 and
        // 2147483648. The annotated style adds hex from 10 upwards and for negatives, where the
        // hex has no u suffix.
        uint32_t style;
        Words words;
        const char* text;
    } cases[] = {
        {Split64, {0xFFFFFFFFull}, "4294967295"},
        {Split64, u64(0x100000000ull), "{\"__OnivU64H\":1,\"__Oniv64L\":0}"},
        {Split64, {uint64_t(-2147483647) & 0x1FFFFFFFFFFFFFFFull}, "-2147483647"},
        {Split64, {uint64_t(-2147483648LL) & 0x1FFFFFFFFFFFFFFFull}, "{\"__OnivS64H\":4294967295,\"__Oniv64L\":2147483648}"},
        {Annotated, {9}, "9"},
        {Annotated, {10}, "10 /*0xau*/"},
        {Annotated, {0xC000000000000000ull, 1ull << 60}, "1152921504606846976 /*0x1000000000000000u*/"},
        {Annotated, {0xC100000000000000ull, uint64_t(-5)}, "-5 /*0xfffffffffffffffb*/"},
        {Annotated, {0x1FFFFFFFFFFFFFFFull}, "-1 /*0xffffffffffffffff*/"},
        // Doubles: for clients the shortest text that reads back, in logs six significant digits.
        {Plain, dbl(2.0), "2"},
        {Plain, dbl(0.1), "0.1"},
        {Plain, dbl(1234567.0), "1234567"},
        {Plain, dbl(1.0 / 3.0), "0.3333333333333333"},
        {Split64, dbl(-2.5), "-2.5"},
        {Plain, dbl(-0.0), "-0.0"},
        {Annotated, dbl(-0.0), "-0"},
        {Pretty, dbl(1e300), "1e+300"},
        {Plain, dbl(1.0 / 0.0), "null"},
        {Split64, dbl(std::nan("")), "null"},
        {Annotated, dbl(2.0), "2"},
        {Annotated, dbl(1234567.0), "1.23457e+06"},
        {Annotated, dbl(1.0 / 3.0), "0.333333"},
        {AnnotatedPretty, dbl(0.1), "0.1"},
        {Annotated, dbl(-1.0 / 0.0), "-inf"},
        {AnnotatedPretty, dbl(1.0 / 0.0), "inf"},
        {Plain, {0x8000000000000002ull, 1, 0xFFFFFFFFFFFFFFFFull}, "[1,18446744073709551615]"},
        {Plain, str("a\t\"\xc3\xa9"), "\"a\\t\\\"\xc3\xa9\""},
        {Pretty, array({{1}, array({})}), "[\n    1,\n    [\n    ]\n]"},
    };
    for (const Case& c : cases) {
        Text t = toText(c.style, c.words);
        EXPECT_EQ(t.rc, 0) << c.text;
        EXPECT_EQ(t.text, c.text);
    }
}

// Each byte that needs an escape, and the plain bytes beside them, at every place of strings
// of every length up to a few words, in both string forms, as a value and as a member's name.
TEST(U64JsonText, StringBytesAtEveryPlaceAndLength) {
    // The plain bytes are picked for being easy to confuse with escaped ones. Space follows the
    // last control byte 0x1f, '!' and '#' surround the quote, '[' and ']' surround the backslash,
    // and 0xa2 and 0xdc are the quote and the backslash with the top bit set. Bytes from 0x7f up
    // pass through unchanged, even where they are not valid UTF-8.
    struct Byte {
        char c;
        const char* text;
    } bytes[] = {
        {'\0', "\\u0000"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'\n', "\\n"}, {'"', "\\\""},
        {'\\', "\\\\"},    {' ', " "},          {'!', "!"},          {'#', "#"},   {'[', "["},
        {']', "]"},        {'\x7f', "\x7f"},    {'\x80', "\x80"},    {'\xa2', "\xa2"}, {'\xdc', "\xdc"},
        {'\xff', "\xff"},
    };
    // Forty bytes fill five words, so the special byte lands at each offset within a word, in full
    // words and in partly filled last ones. Length 0 has no place to put a byte and is checked
    // after the loop.
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const Byte& b : bytes) {
                std::string s(length, 'x');
                s[at] = b.c;
                const std::string quoted = "\"" + std::string(at, 'x') + b.text + std::string(length - at - 1, 'x') + "\"";
                // The second string form: a 0xCC header with the byte length in its low bits, then
                // the bytes packed eight to a word. The word count rounds up, so 9 bytes take (9 +
                // 7) / 8 = 2 words. The resize must come before the copy, which writes straight
                // into those words.
                Words tagged = {0xCC00000000000000ull | length};
                tagged.resize(1 + (length + 7) / 8);
                std::memcpy(&tagged[1], s.data(), length);
                for (const Words& w : {str(s), tagged}) {
                    Text t = toText(Plain, w);
                    EXPECT_EQ(t.rc, 0);
                    EXPECT_EQ(t.text, quoted) << "length " << length << " at " << at;
                }
                Text t = toText(Plain, object({member(s, {1})}));
                EXPECT_EQ(t.text, "{" + quoted + ":1}") << "length " << length << " at " << at;
            }
        }
    }
    EXPECT_EQ(toText(Plain, str("")).text, "\"\"");
    // The annotated style drops the quotes around a member's name but still escapes the name's own
    // bytes.
    EXPECT_EQ(toText(Annotated, object({member("a\"b", {1})})).text, "{a\\\"b:1}");
}

TEST(U64JsonText, ResponsesAndErrorObjects) {
    // Code 0 makes the response print a result; the nonzero codes below print an error, whose
    // payload is the message string and, optionally, one more value printed as data.
    EXPECT_EQ(toText(Plain, response(3, 0, {0xCD00000000000000ull})).text,
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":null}");
    EXPECT_EQ(toText(Plain, response(3, 57600, str("x"))).text,
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":57600,\"message\":\"x\"}}");
    // In the annotated style this code is followed by its symbolic name, where an ordinary number
    // of that size would get its hex form.
    EXPECT_EQ(toText(Annotated, response(3, 61202, cat(str("x"), object({member("name", str("a"))})))).text,
              "{jsonrpc:\"2.0\", id:3, error:{code:61202 /*E_json_parse_error*/, message:\"x\", data:{name:\"a\"}}}");
    // Split ids and codes follow the number rules; only the lowest code is split.
    EXPECT_EQ(toText(Split64, response(0x100000000ull, INT32_MIN, str("x"))).text,
              "{\"jsonrpc\":\"2.0\",\"id\":{\"__OnivU64H\":1,\"__Oniv64L\":0},\"error\":{\"code\":"
              "{\"__OnivS64H\":4294967295,\"__Oniv64L\":2147483648},\"message\":\"x\"}}");
    // Both numbers sit on the last value before splitting starts, one step inside the pair above.
    EXPECT_EQ(toText(Split64, response(4294967295ull, -2147483647, str("x"))).text,
              "{\"jsonrpc\":\"2.0\",\"id\":4294967295,\"error\":{\"code\":-2147483647,\"message\":\"x\"}}");
    // The error object's members one level deeper than the message's.
    EXPECT_EQ(toText(Pretty, response(3, 5, cat(str("x"), array({{1}})))).text,
              "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 3,\n    \"error\": {\n        \"code\": 5,\n        \"message\": "
              "\"x\",\n        \"data\": [\n            1\n        ]\n    }\n}");
}

TEST(U64JsonText, BadDataGivesItsErrorTextAndNeverThrows) {
    Words overlong = request(1, "m", object({}));
    // The stated length and the data both grow by one word, so the length still fits the data. The
    // mismatch shows only after the params have been written, which is why the expected text
    // contains them but no closing brace.
    overlong[0] += 1;
    overlong.push_back(0);
    // A stated length one short: the params are still read whole, up to the end of the data.
    Words short_ = request(1, "m", object({}));
    short_[0] -= 1;
    // The expected text includes the output written before the fault, so it also fixes when a
    // check happens: the leftover word in {1, 2} is noticed after the 1 is out, while a wrong
    // version stops right after the opening brace. In {0xCC00000000000009, 0} nine bytes need two
    // words and only one follows.
    struct Case {
        uint32_t style;
        Words words;
        const char* text;
    } cases[] = {
        {Plain, {}, "(encoding error: no JSON data)"},
        {Plain, {1, 2}, "1(encoding error: not all data consumed)"},
        {7, {1}, "(encoding error: invalid JSON format)"},
        {Plain, overlong, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{}(encoding error: incorrect message size)"},
        {Plain, short_, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{}(encoding error: incorrect message size)"},
        {Plain, {0xE021000000000004ull, 0, 0, 0x2000000000000000ull}, "{(encoding error: invalid jsonrpc version)"},
        {Plain, {0x9000000000000000ull}, "(encoding error: unknown MSB4 in uint64_t 0x9000000000000000)"},
        {Plain, {0xC500000000000000ull}, "(encoding error: unknown MSB8 in uint64_t 0xC500000000000000)"},
        {Plain, {0xA000000000000005ull, 3}, "(encoding error: array too long)"},
        {Plain, {0xB000000000000001ull}, "(encoding error: object too long)"},
        {Plain, {0xB000000000000001ull, 0}, "(encoding error: object too long)"},
        {Plain, {0xA000000000000000ull, 0}, "(encoding error: array too long)"},
        {Plain, {0xC000000000000000ull}, "(encoding error: missing data for U64)"},
        {Plain, {0xCC00000000000009ull, 0}, "(encoding error: missing data for string)"},
        {Plain, {0x2000000000000009ull}, "(encoding error: string too long)"},
        {Plain, {0xE220000000000003ull, 0, 0}, "{\"jsonrpc\":\"2.0\",\"id\":0,(encoding error: message too long)"},
    };
    for (const Case& c : cases) {
        Text t = toText(c.style, c.words);
        EXPECT_EQ(t.rc, E_u64json_encoding_error) << c.text;
        EXPECT_EQ(t.text, c.text);
    }
    // A deep nest of arrays from a peer stops with an error instead of exhausting the stack.
    Words deep;
    for (int i = 0; i < 100000; ++i) {
        // The length counts the array's own header and everything nested in it, two words a level
        // plus the final 0. The innermost level states 3 and the outermost 200001, the whole
        // vector, so the lengths are consistent and depth is the only thing left to reject.
        deep.push_back(0xA000000000000000ull | (2 * (100000 - i) + 1));
        deep.push_back(1);
    }
    deep.push_back(0);
    Text t = toText(Plain, deep);
    EXPECT_EQ(t.rc, E_u64json_encoding_error);
    // Only the error text is searched for, because the brackets written before it depend on the
    // depth limit, which this test does not fix.
    EXPECT_NE(t.text.find("(encoding error: nesting too deep)"), std::string::npos);
}

TEST(U64JsonText, ValueToStringAndDump) {
    EXPECT_EQ(u64JsonValueToString(nullptr), "(null)");
    const Words v{0x8000000000000001ull, 255};
    // No length is passed, so the value's own header has to tell where it ends. The text comes in
    // the annotated style.
    EXPECT_EQ(u64JsonValueToString(v.data()), "[255 /*0xffu*/]");
    std::ostringstream out;
    dumpU64JsonMessage("P: ", out, v.data(), true);
    EXPECT_EQ(out.str(), "P: OnivMessage: [\n    255 /*0xffu*/\n]\nsize=2, data=0x8000000000000001, 0xff\n");
    // The size is decimal whatever base the stream was left in.
    Words sixteen(17, 0);
    // Sixteen elements and the header make 17 words. If the size followed the stream's hex base it
    // would read 11, so this length tells the two apart.
    sixteen[0] = 0x8000000000000010ull;
    std::ostringstream hex;
    hex << std::hex;
    dumpU64JsonMessage("", hex, sixteen.data(), true);
    EXPECT_NE(hex.str().find("\nsize=17, data=0x8000000000000010, 0x0,"), std::string::npos) << hex.str();
    // A stream's width does not pad the text, and it is left in decimal.
    std::ostringstream stream;
    // The width of 10 would pad the five characters of [255] if it reached them, and a base left
    // in hex would turn the 255 written afterwards into ff.
    stream << std::hex << std::setw(10);
    EXPECT_EQ(u64JsonToJsonText(Plain, v.data(), v.size(), stream), 0);
    stream << 255;
    EXPECT_EQ(stream.str(), "[255]255");
}

// Each style's own writer takes one value and leaves the position after it: two values in a
// row are written one at a time; an error leaves the position at the end.
TEST(U64JsonText, EachStylesWriterWritesOneValueAndMovesOn) {
    using Writer = int (*)(const uint64_t*&, const uint64_t*, std::string&, unsigned, bool);
    // The writers share one signature, so a single loop can hold them all to the same contract:
    // advance the position by reference and append to the string.
    struct Case {
        uint32_t style;
        Writer writer;
    } cases[] = {{Plain, writeTextPlain},
                 {Split64, writeTextSplit64},
                 {Pretty, writeTextPretty},
                 {Annotated, writeTextAnnotated},
                 {AnnotatedPretty, writeTextAnnotatedPretty}};
    const Words first = request(12, "instance_getList", object({}));
    const Words second = u64(0x100000000ull);
    const Words both = cat(first, second);
    for (const Case& c : cases) {
        std::string text;
        const uint64_t* p = both.data();
        const uint64_t* const end = both.data() + both.size();
        // Words still follow the first message here and the writer returns 0. Treating leftover
        // data as an error is up to the whole-text function, not the writers.
        EXPECT_EQ(c.writer(p, end, text, 0, true), 0) << c.style;
        EXPECT_EQ(p, both.data() + first.size()) << c.style;
        EXPECT_EQ(text, toText(c.style, first).text) << c.style;
        EXPECT_EQ(c.writer(p, end, text, 0, true), 0) << c.style;
        EXPECT_EQ(p, end) << c.style;
        // The second call added to the string without clearing it, so the text is the two values
        // back to back with no separator.
        EXPECT_EQ(text, toText(c.style, first).text + toText(c.style, second).text) << c.style;
        // The extra word 1 would be a valid value by itself. The position must skip it too, so
        // that a caller looping until the end stops after an error instead of reading on from the
        // middle of bad data.
        const Words bad = {0x9000000000000000ull, 1};
        p = bad.data();
        // Needed because the writers append: the two values written above would otherwise stand
        // before the error text.
        text.clear();
        EXPECT_EQ(c.writer(p, bad.data() + bad.size(), text, 0, true), -176) << c.style;
        EXPECT_EQ(p, bad.data() + bad.size()) << c.style;
        EXPECT_EQ(text, "(encoding error: unknown MSB4 in uint64_t 0x9000000000000000)") << c.style;
    }
}
