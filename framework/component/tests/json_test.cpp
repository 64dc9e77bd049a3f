// JSON value, reader and writers; written text is checked with python's json module and jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mfw/json.h"
#include "mfw/json_reader.h"
#include "mfw/json_writer.h"

using mfw::JSONValue;

namespace {
// Runs f and gives back the message of the exception it threw, so that a test can compare the
// whole text. Exceptions of other types are not caught and fail the test on their own.
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const JSONValue::SerializationException& e) {
        return e.what();
    }
    // A text no message equals, so a missing throw shows up as a readable mismatch.
    return "<nothing thrown>";
}

// Returns the reader's verdict, which stays true when stray text follows the value. To notice
// that, a caller has to pass log.
bool readText(const std::string& text, JSONValue& v, std::string* log = nullptr) {
    mfw::JSONStringReader r(text);
    bool ok = r.readDocument(v, false);
    if (log)
        *log = r.getErrors();
    return ok;
}
} // namespace

// Limits are tested in pairs, the last value that fits and the first that does not: 255 and 256,
// 127 and 128, -128 and -129.
TEST(JSONValue, IntegerGettersCheckRange) {
    EXPECT_EQ(JSONValue(255).getUInt8(), 255);
    EXPECT_EQ(thrown([] { JSONValue(256).getUInt8(); }), "Value 256 is too large for uint8");
    EXPECT_EQ(thrown([] { JSONValue(-1).getUInt8(); }), "Value -1 is too small for uint8");
    EXPECT_EQ(JSONValue(127).getInt8(), 127);
    EXPECT_EQ(JSONValue(-128).getInt8(), -128);
    EXPECT_EQ(thrown([] { JSONValue(128).getInt8(); }), "Value 128 is too large for int8");
    EXPECT_EQ(thrown([] { JSONValue(-129).getInt8(); }), "Value -129 is too small for int8");
    EXPECT_EQ(thrown([] { JSONValue(2147483648u).getInt32(); }), "Value 2147483648 is too large for int32");
    EXPECT_EQ(thrown([] { JSONValue(4294967296ull).getUInt32(); }), "Value 4294967296 is too large for uint32");
    // 2 to the power 63, one more than int64 can hold but well within uint64, so one getter throws
    // and the other returns it.
    JSONValue big(9223372036854775808ull);
    EXPECT_EQ(thrown([&] { big.getInt64(); }), "Value 9223372036854775808 is too large for int64");
    EXPECT_EQ(big.getUInt64(), 9223372036854775808ull);
    EXPECT_THROW(JSONValue(-5).getUInt16(), JSONValue::Underflow);
    EXPECT_THROW(JSONValue(70000).getInt16(), JSONValue::Overflow);
    EXPECT_EQ(thrown([] { JSONValue("x").getInt32(); }), "tried to access value of type string as integer");
}

// The kind follows the value and not the C++ type: 0 given as a signed int is UnsignedInteger, and
// so is 2.0, because a whole double within integer range is stored as an integer.
TEST(JSONValue, KindsFromConstruction) {
    EXPECT_EQ(JSONValue(0).kind, JSONValue::UnsignedInteger);
    EXPECT_EQ(JSONValue(-1).kind, JSONValue::NegativeInteger);
    EXPECT_EQ(JSONValue(18446744073709551615ull).kind, JSONValue::UnsignedInteger);
    EXPECT_EQ(JSONValue(2.5).kind, JSONValue::Float);
    EXPECT_EQ(JSONValue(2.0).kind, JSONValue::UnsignedInteger);
    // The sign of negative zero is lost on the way to an integer.
    EXPECT_EQ(JSONValue(-0.0).kind, JSONValue::UnsignedInteger);
    EXPECT_EQ(JSONValue(9223372036854775808.0).getUInt64(), 9223372036854775808ull);
    EXPECT_EQ(JSONValue(-9223372036854775808.0).getInt64(), std::numeric_limits<int64_t>::min());
    // 2 to the power 64 is whole but one past the largest uint64, so it has to stay a Float.
    EXPECT_EQ(JSONValue(18446744073709551616.0).kind, JSONValue::Float);
    EXPECT_EQ(JSONValue(std::nan("")).kind, JSONValue::Float);
    // 2 to the power 53 plus 1 has no exact double. The getter refuses instead of rounding, while
    // 2 to the power 53 itself, just below, converts.
    EXPECT_EQ(thrown([] { JSONValue(9007199254740993ull).getDouble(); }),
              "tried to access value of type integer as floating point");
    EXPECT_EQ(JSONValue(9007199254740992ull).getDouble(), 9007199254740992.0);
    EXPECT_EQ(thrown([] { JSONValue().getBool(); }), "tried to access value of type null as true");
    EXPECT_EQ(thrown([] { JSONValue::makeObject().getString(); }), "tried to access value of type object as string");
}

TEST(JSONValue, ObjectsAndArrays) {
    JSONValue o = JSONValue::makeObject();
    o["b"] = 1;
    o["a"] = 2;
    o["ab"] = 3;
    std::string order;
    for (auto it = o.objectBegin(); it != o.objectEnd(); ++it)
        order += it->first + ",";
    // Inserted as b, a, ab but walked in key order, with the prefix "a" ahead of "ab".
    EXPECT_EQ(order, "a,ab,b,");
    // insert leaves an existing member alone and reports false, so a keeps its 2 and the 9 is
    // dropped.
    EXPECT_FALSE(o.insert("a", JSONValue(9)).second);
    EXPECT_EQ(o.getMember("a"), 2);
    EXPECT_EQ(thrown([&] { o.getMember("zz"); }), "JSON object has no key \"zz\"");
    // findMember looks without adding.
    EXPECT_EQ(o.findMember("zz"), nullptr);
    EXPECT_EQ(*o.findMember("ab"), 3);
    EXPECT_EQ(o.objectSize(), 3u);
    // Merely naming a missing key through [] adds it with a null value, and the size grows from 3
    // to 4. Use findMember or getMember to look without changing the object.
    o["new"];
    EXPECT_EQ(o.objectSize(), 4u);
    EXPECT_TRUE(o.getMember("new").isNull());
    JSONValue a = JSONValue::makeArray(3);
    EXPECT_TRUE(a.at(2).isNull());
    EXPECT_EQ(thrown([&] { a.at(3); }), "JSON array index out of range (index 3 but array size 3)");
    EXPECT_EQ(thrown([&] { a["k"]; }), "tried to access value of type array as object");
    EXPECT_EQ(thrown([&] { a.findMember("k"); }), "tried to access value of type array as object");

    // Members in std::string's order: bytes as unsigned characters, a prefix first, at every
    // length (the short keys are compared inline).
    const std::vector<std::string> keys = {std::string("\xff", 1), std::string("a\0", 2), "a", "", "b\x80", "b\x7f",
                                           std::string(16, 'k') + "b", std::string(16, 'k') + "a", std::string(16, 'k'),
                                           std::string(15, 'k') + "\x90", std::string(40, 'z') + "1", std::string(40, 'z')};
    JSONValue ordered = JSONValue::makeObject();
    for (const std::string& k : keys)
        ordered[k] = 1;
    // std::sort on strings supplies the reference order. A signed comparison would put "b\x80"
    // before "b\x7f", and one that stops at a zero byte would take "a\0" for "a". Keys of 15, 16,
    // 17, 40 and 41 bytes that share long prefixes cover both short and long comparisons.
    std::vector<std::string> want = keys, got;
    std::sort(want.begin(), want.end());
    for (auto it = ordered.objectBegin(); it != ordered.objectEnd(); ++it)
        got.push_back(it->first);
    EXPECT_EQ(got, want);
    for (const std::string& k : keys)
        EXPECT_NE(ordered.findMember(k), nullptr);

    // Self assignment and assignment from an own element.
    JSONValue copy = o;
    const JSONValue& self = o; // through a reference, as code that cannot see the alias does
    // An assignment that cleared its target before copying would wipe out its own source here.
    o = self;
    EXPECT_EQ(o, copy);
    JSONValue nested = JSONValue::makeArray(0);
    nested.pushBack(copy);
    // Adding an element may move the array's storage while the argument still refers into it, so
    // the value must be copied out first.
    nested.pushBack(nested.at(0)); // element of itself
    EXPECT_EQ(nested.at(1), copy);
    // The source lives inside the target: the old array may be released only after its element has
    // been taken.
    nested = nested.at(0);
    EXPECT_EQ(nested, copy);
}

TEST(JSONValue, Equality) {
    EXPECT_EQ(JSONValue(5u), JSONValue(5));
    EXPECT_TRUE(JSONValue(5u) == 5.0);
    EXPECT_FALSE(JSONValue(5u) == JSONValue("5"));
    // Both hold the same 64 bits, so a comparison of the raw storage alone would wrongly call them
    // equal. The kinds have to be compared too.
    EXPECT_FALSE(JSONValue(-1) == JSONValue(18446744073709551615ull));
    // Follows the floating-point rule that NaN differs from itself.
    EXPECT_FALSE(JSONValue(std::nan("")) == JSONValue(std::nan("")));
    EXPECT_TRUE(JSONValue("ab") == "ab");
}

// Reads single members, as a reader over a hierarchy file asks for them.
struct MemberReader : mfw::JSONStringReader {
    using mfw::JSONStringReader::JSONStringReader;
    using mfw::JSONStringReader::readMember;
    using mfw::JSONStringReader::readMembers;
};

// A pair needs a quoted key, a ':' and a value. A comma after the value is not part of the pair
// and does not make the read fail.
TEST(JSONReader, ReadsOneMemberByThePairRule) {
    struct {
        const char* text;
        bool ok;
        const char* key;
        int64_t value;
    } const cases[] = {{"\"a\": 1", true, "a", 1}, {"\"bus\" : 7 ,", true, "bus", 7},
                       {"\"a\" 1", false, "", 0},   {"1: 2", false, "", 0}};
    for (const auto& c : cases) {
        MemberReader r(c.text);
        std::string key;
        JSONValue value;
        EXPECT_EQ(r.readMember(key, value), c.ok) << c.text;
        // After a failed read, key and value are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Members are read as long as a comma follows. In "\"b\": 2 , \"a\": 1 }" the read also takes the
// blank after the 1 and stops on the '}' at offset 16, leaving it to the caller. Anything but a
// comma ends the list with success, such as the x at offset 7, whereas a comma with no member
// behind it is a failure that keeps what was already stored.
TEST(JSONReader, ReadsMembersUpToTheLastComma) {
    struct {
        const char* text;
        bool ok;
        const char* json; // what was stored
        std::size_t offset; // where the read stopped
        const char* errors;
    } const cases[] = {
        {"\"b\": 2 , \"a\": 1 }", true, "{\"a\":1,\"b\":2}", 16, ""},
        {"\"a\": 1, \"a\": 3", true, "{\"a\":3}", 14, ""},
        {"\"a\": 1 x", true, "{\"a\":1}", 7, ""},
        {"1", false, "{}", 0, ""},
        {"\"a\": 1, }", false, "{\"a\":1}", 8, "Invalid object, expecting another member after ','"},
    };
    for (const auto& c : cases) {
        MemberReader r(c.text);
        JSONValue members = JSONValue::makeObject();
        EXPECT_EQ(r.readMembers(members), c.ok) << c.text;
        JSONValue want;
        ASSERT_TRUE(readText(c.json, want)) << c.json;
        EXPECT_EQ(members, want) << c.text;
        EXPECT_EQ(r.offset(), c.offset) << c.text;
        // An empty expectation means that the log is not compared for that case.
        if (*c.errors) {
            EXPECT_NE(r.getErrors().find(c.errors), std::string::npos) << r.getErrors();
        }
    }
}

TEST(JSONReader, ReadsJsonAndItsExtensions) {
    JSONValue v;
    // The members come out sorted, so "a" is first although the text has "b" first.
    ASSERT_TRUE(readText(" \n{\"b\":1, \"a\":[true,false,null]}\n ", v));
    EXPECT_EQ(v.objectBegin()->first, "a");
    EXPECT_EQ(v.getMember("a").arraySize(), 3u);
    // A repeated key is accepted by default: one member remains, with the last value.
    ASSERT_TRUE(readText("{\"a\":1,\"a\":2}", v));
    EXPECT_EQ(v.objectSize(), 1u);
    EXPECT_EQ(v.getMember("a"), 2);
    // A comma before ']' is allowed and adds no element. Before '}' it is an error, as the next
    // test shows.
    ASSERT_TRUE(readText("[1,2,]", v));
    EXPECT_EQ(v.arraySize(), 2u);
    EXPECT_EQ(v.at(1), 2);
    for (const char* empty : {"[]", "{}", "[ ]", "{ }"}) {
        ASSERT_TRUE(readText(empty, v)) << empty;
    }
    struct Case {
        const char* text;
        JSONValue want;
    } cases[] = {
        {"0x1F", JSONValue(31)},
        {"0X1f", JSONValue(31)},
        {"0", JSONValue(0)},
        {"-0", JSONValue(0)},
        {"-12", JSONValue(-12)},
        {"1.5", JSONValue(1.5)},
        {"2.0", JSONValue(2)},
        {"2e0", JSONValue(2)},
        {"-3.0E0", JSONValue(-3)},
        {"18446744073709551615", JSONValue(18446744073709551615ull)},
        {"-9223372036854775808", JSONValue(std::numeric_limits<long long>::min())},
        {"0xffffffffffffffff", JSONValue(18446744073709551615ull)},
        {"1e-400", JSONValue(0)},
        {"\"a\\u0041\\n\"", JSONValue("aA\n")},
        {"\"\\u00e9\"", JSONValue("\xe9")},
        {"\"\\\"\\\\\\/\\b\\f\\r\\t\"", JSONValue("\"\\/\b\f\r\t")},
        {"true", JSONValue(true)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(readText(c.text, v)) << c.text;
        EXPECT_EQ(v, c.want) << c.text;
        // Equality treats 5u and 5.0 as the same, so the kind is compared on its own to prove that
        // "2.0" and "2e0" end up as integers.
        EXPECT_EQ(v.kind, c.want.kind) << c.text;
    }
}

TEST(JSONReader, RejectsMalformedTextWithPosition) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "Number has no integral part"},
        {"nul", "Invalid value"},
        {"[1, tru]", "Invalid value"},
        {"[,1]", "Number has no integral part"},
        {"{\"a\":1,}", "Invalid object, expecting another member after ','"},
        // A missing ':', ',', '}' or ']' has no message of its own: the alternatives tried
        // where the value started show instead.
        {"{\"a\" 1}", "Invalid string"},
        {"[1 2]", "Invalid string"},
        {"[1", "Invalid string"},
        {"{\"a\":1 \"b\":2}", "Invalid string"},
        {"{\"a\":[1,2}", "Invalid pair"},
        {"{\"a\":1", "Invalid string"},
        {"-0x1", "Negative hexadecimal number"},
        {"0x", "Hexadecimal number has no digits"},
        {"012", "Invalid non-zero number with leading zero"},
        {"1.", "Number has a decimal point but no fractional digits"},
        {"1e", "Number has exponent with no digits"},
        {"1e+", "Number has exponent with no digits"},
        {".5", "Number has no integral part"},
        {"+1", "Number has no integral part"},
        {"18446744073709551616", "Number out of range"},
        {"-9223372036854775809", "Number out of range"},
        {"0x10000000000000000", "Number out of range"},
        {"1e400", "Number out of range"},
        {"\"\\u0100\"", "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range"},
        {"\"\\u00\"", "\\u must be followed by 4 hex digits in the range 0000-00FF"},
        {"\"ab\\u00\"", "\\u must be followed by 4 hex digits in the range 0000-00FF"},
        {"\"a\tb\"", "Invalid string"},
        {"\"a\xc3\xa9\"", "Invalid string"},
        {"\"\\x\"", "Invalid string"},
        {"\"abc", "Invalid string"},
        {std::string("[\"a\0\"]", 6), "Invalid string"},
        {"{\"a\":}", "Invalid pair"},
    };
    for (const auto& c : cases) {
        // Starts with a 7 so that the null found below must come from the failed read.
        JSONValue v(7);
        std::string log;
        EXPECT_FALSE(readText(c.text, v, &log)) << c.text;
        EXPECT_TRUE(v.isNull()) << c.text;
        if (c.message) {
            // Searches the log instead of comparing all of it, because alternatives tried earlier
            // may have left messages in front of the expected one.
            EXPECT_NE(log.find(std::string("Error: ") + c.message + "\nat line "), std::string::npos)
                << c.text << " gave " << log;
        }
    }
    std::string log;
    JSONValue v;
    EXPECT_FALSE(readText("[1, x]", v, &log));
    // Lines and columns count from 0: in "[1, x]" the x is the fifth character, column 4.
    EXPECT_NE(log.find("\nat line 0 column 4\n"), std::string::npos) << log;
    EXPECT_FALSE(readText("[\n  x", v, &log));
    EXPECT_NE(log.find("\nat line 1 column 2\n"), std::string::npos) << log;
    EXPECT_FALSE(readText("{\"a\": [1,\n 2 3]}", v, &log));
    EXPECT_EQ(log, "Error: Number has no integral part\nat line 0 column 0\nError: Invalid string\nat line 0 column 0\n"
                   "Error: Number has no integral part\nat line 0 column 6\nError: Invalid string\nat line 0 column 6\n"
                   "Error: Invalid pair\nat line 1 column 3\n");
    for (const char* missing : {"{\"a\" 1}", "[1 2]", "{\"a\":1"}) {
        // All three break off inside an object or array for want of a mark, so the log holds just
        // what was tried at the very first character.
        EXPECT_FALSE(readText(missing, v, &log));
        EXPECT_EQ(log, "Error: Number has no integral part\nat line 0 column 0\nError: Invalid string\nat line 0 column 0\n")
            << missing;
    }
}

TEST(JSONReader, AlternativesAreTriedInOrderFromWhereTheLastStopped) {
    // A failed alternative keeps what it consumed and its messages; the next starts there.
    const std::string numberAndString = "Error: Number has no integral part\nat line 0 column 0\n"
                                        "Error: Invalid string\nat line 0 column 0\n";
    struct Case {
        std::string text;
        JSONValue want;
        std::string log;
    } cases[] = {
        {"tfalse", JSONValue(false), "Error: Invalid value\nat line 0 column 1\n"},
        {"n5", JSONValue(5), "Error: Invalid value\nat line 0 column 1\n"},
        {"\"x\"", JSONValue("x"), "Error: Number has no integral part\nat line 0 column 0\n"},
        {"{}", JSONValue::makeObject(), numberAndString},
        {"[]", JSONValue::makeArray(0), numberAndString},
        {"[1,2,]", JSONValue::makeArray(0), numberAndString + "Error: Number has no integral part\nat line 0 column 5\n"
                                                              "Error: Invalid string\nat line 0 column 5\n"},
        {"12", JSONValue(12), ""},
        {"null", JSONValue(), ""},
    };
    // The array for "[1,2,]" is filled in here, since makeArray gives an empty one. The index must
    // follow any change to the order of the cases.
    cases[5].want.pushBack(1).pushBack(2);
    for (const auto& c : cases) {
        JSONValue v(7);
        std::string log;
        // In "tfalse" the word true takes the 't' and fails at column 1, and false then starts
        // from there and succeeds. "n5" reads as 5 in the same way. A log with messages in it
        // therefore does not mean that the read failed.
        EXPECT_TRUE(readText(c.text, v, &log)) << c.text << ": " << log;
        EXPECT_EQ(v, c.want) << c.text;
        EXPECT_EQ(log, c.log) << c.text;
        // The stream reader tries the same alternatives.
        std::istringstream in(c.text);
        // Both readers must leave the same log, not just the same value.
        mfw::JSONStreamReader stream(in);
        JSONValue w;
        EXPECT_TRUE(stream.readDocument(w, false)) << c.text;
        EXPECT_EQ(stream.getErrors(), c.log) << c.text;
    }
    // A value no alternative reads leaves the messages of each that logs.
    JSONValue v;
    std::string log;
    EXPECT_FALSE(readText("abc", v, &log));
    // No word begins with 'a', so those alternatives say nothing, and the log holds the messages
    // of the number and the string.
    EXPECT_EQ(log, numberAndString);
    // A number, string or object broken after its first character is no value, also where
    // another alternative could read on from there.
    for (const char* broken : {"-\"x\"", "1.[2]", "-[1]", "\"a\\[1]\"", "{\"a\" [1, 2]}", "{\"a\": {\"b\" [1]}}"}) {
        // On a wrong success the message prints what the text was taken for.
        EXPECT_FALSE(readText(broken, v, &log)) << broken << " read as " << mfw::JSONStreamWriter(false, false).toString(v);
        EXPECT_TRUE(v.isNull()) << broken;
    }
}

TEST(JSONReader, TextAfterTheValueIsLoggedAndTheValueKept) {
    struct Case {
        std::string text;
        JSONValue want;
        const char* at;
    } cases[] = {
        {"1 2", JSONValue(1), "at line 0 column 2\n"},
        {"0x1F.5", JSONValue(31), "at line 0 column 4\n"},
        {"{\"a\":1}\n x", JSONValue::makeObject(), "at line 1 column 1\n"},
        {std::string("1\0", 2), JSONValue(1), "at line 0 column 1\n"},
    };
    // Completes the expected value of the third case, whose text is {"a":1} and then an x on the
    // next line.
    cases[2].want["a"] = 1;
    for (const auto& c : cases) {
        const std::string logged = std::string("Error: Non-whitespace characters found after object\n") + c.at;
        mfw::JSONStringReader strings(c.text);
        JSONValue v;
        // Stray text is logged but does not fail the read: "1 2" gives 1, with the 2 reported at
        // column 2. A zero byte counts as text as well, not as the end.
        EXPECT_TRUE(strings.readDocument(v, false)) << c.text;
        EXPECT_EQ(v, c.want) << c.text;
        const std::string& all = strings.getErrors();
        ASSERT_GE(all.size(), logged.size()) << c.text;
        // Just the tail is compared, because an object has already logged the number and string
        // that were tried before it.
        EXPECT_EQ(all.substr(all.size() - logged.size()), logged) << c.text;
        std::istringstream in(c.text);
        mfw::JSONStreamReader stream(in);
        JSONValue w;
        EXPECT_TRUE(stream.readDocument(w, false)) << c.text;
        EXPECT_EQ(w, c.want) << c.text;
        EXPECT_EQ(stream.getErrors(), all) << c.text;
        // Asked to allow it, nothing is logged.
        mfw::JSONStringReader allowed(c.text);
        EXPECT_TRUE(allowed.readDocument(v, true));
        // The log must be the same apart from the final message, so allowing trailing text
        // silences nothing else.
        EXPECT_EQ(allowed.getErrors(), all.substr(0, all.size() - logged.size())) << c.text;
    }
}

TEST(JSONReader, PullStepsReadWhatTheTreeReads) {
    // An object walked member by member, strings by readText and other values as trees, against
    // readDocument of the same text: the same members, accepted and refused alike.
    const std::string texts[] = {
        "{}", " { \"a\" : \"x\\n\\u0041\" , \"b\": [1, {\"c\": null}], \"a\": \"y\" } ", "{\"k\": {\"z\": 1}}",
        "{\"a\": \"\"}", "{\"a\": 1,}", "{\"a\" 1}", "{\"a\": 1 \"b\": 2}", "{\"a\": 1} x", "{\"a\": \"b", "[1]", "",
        "{\"a\": tru}", "{\"a\": \"\\u0100\"}", "{\"\\u0062\": 2, \"a\": 1}",
    };
    // Each text goes through both ways of reading. The walk calls beginDocument, beginObject, then
    // readKey, one value and nextMember for each member, and endDocument at the end, stopping at
    // the first step that fails.
    for (const std::string& text : texts) {
        JSONValue tree;
        mfw::JSONStringReader treeReader(text);
        const bool treeOk = treeReader.readDocument(tree, false);
        mfw::JSONStringReader r(text);
        JSONValue walked = JSONValue::makeObject();
        bool more = false, ok = true;
        r.beginDocument();
        ok = r.beginObject(more);
        while (ok && more) {
            std::string key, s;
            JSONValue v;
            ok = r.readKey(key);
            // Peeks at the next character to choose the step, as readText takes just strings. If
            // the text has run out, offset equals its size, and indexing a const string there
            // yields a zero character.
            if (ok && text[r.offset()] == '"') {
                ok = r.readText(s);
                v = JSONValue(s);
            } else if (ok) {
                ok = r.readValue(v);
            }
            if (ok) {
                // Overwrites an earlier member of the same key, which matches the tree's rule that
                // the last value wins.
                walked.insertOrAssign(std::move(key), std::move(v));
                ok = r.nextMember(more);
            }
        }
        ok = ok && r.endDocument();
        // "[1]" is a valid document but no object, so the walk must refuse it although the tree
        // reader accepts it.
        EXPECT_EQ(ok, treeOk && tree.isObject()) << text;
        if (ok) {
            EXPECT_EQ(walked, tree) << text;
            EXPECT_EQ(r.offset(), treeReader.offset()) << text;
        }
    }
    // Nesting counts the levels the steps opened.
    mfw::JSONStringReader r("{\"a\": {\"b\": [[1]]}}");
    // The object opened by beginObject is level 1, the inner object 2, and the two arrays 3 and 4,
    // so the second '[' goes over the limit. If the step's own level were not counted, the value's
    // three levels would fit and the read would succeed.
    r.setMaxDepth(3);
    bool more;
    std::string key;
    JSONValue v;
    r.beginDocument();
    ASSERT_TRUE(r.beginObject(more) && more && r.readKey(key));
    EXPECT_FALSE(r.readValue(v));
    EXPECT_NE(r.getErrors().find("Nesting too deep"), std::string::npos) << r.getErrors();
}

TEST(JSONReader, NestingLimitAndBoundedLog) {
    // Far more levels than allowed: the reader must stop at its limit and report it, where
    // unlimited recursion could exhaust the stack. 500 levels, below, are still accepted.
    std::string deep(100000, '[');
    JSONValue v;
    std::string log;
    EXPECT_FALSE(readText(deep, v, &log));
    EXPECT_NE(log.find("Nesting too deep"), std::string::npos);
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(readText(ok, v));

    // A large valid document reads whole; each value that is no number or string has left
    // its alternatives' messages, with the place of the last one.
    std::string doc = "[";
    for (int i = 0; i < 10000; ++i)
        doc += "{\"a\":\"x\",\"b\":[1,2.5]},\n";
    doc += "{}]";
    mfw::JSONStringReader r(doc);
    ASSERT_TRUE(r.readDocument(v, false));
    EXPECT_EQ(v.arraySize(), 10001u);
    const std::string& all = r.getErrors();
    // rfind with position 0 tests whether the log starts with this text, which comes from trying a
    // number at the opening '['.
    EXPECT_EQ(all.rfind("Error: Number has no integral part\nat line 0 column 0\n", 0), 0u) << all.substr(0, 200);
    const std::string last = "Error: Invalid string\nat line 10000 column 0\n";
    ASSERT_GE(all.size(), last.size());
    EXPECT_EQ(all.compare(all.size() - last.size(), last.size(), last), 0) << all.substr(all.size() - 200);

    // Every level of a deep broken document adds its messages; the log keeps them all.
    std::string broken;
    // Each repeat is 5 characters long, so the x stands at column 400 * 5 = 2000. No level is
    // closed, and each of the 400 pairs reports its own failure.
    for (int i = 0; i < 400; ++i)
        broken += "{\"a\":";
    broken += "x";
    std::string blog;
    EXPECT_FALSE(readText(broken, v, &blog));
    size_t pairs = 0;
    for (size_t at = blog.find("Error: Invalid pair\n"); at != std::string::npos; at = blog.find("Error: Invalid pair\n", at + 1))
        ++pairs;
    EXPECT_EQ(pairs, 400u);
    EXPECT_NE(blog.find("Error: Number has no integral part\nat line 0 column 2000\n"), std::string::npos);
}

TEST(JSONReader, StreamReader) {
    std::istringstream empty("");
    JSONValue v;
    EXPECT_FALSE(mfw::JSONStreamReader(empty).readDocument(v, false));
    std::istringstream t("true");
    EXPECT_TRUE(mfw::JSONStreamReader(t).readDocument(v, false));
    EXPECT_EQ(v.kind, JSONValue::True);
    // The length is given explicitly, as a plain literal would end at the zero byte.
    std::istringstream nul(std::string("1\0", 2));
    mfw::JSONStreamReader r(nul);
    EXPECT_TRUE(r.readDocument(v, false));
    EXPECT_EQ(v, 1);
    EXPECT_NE(r.getErrors().find("Non-whitespace characters found after object\nat line 0 column 1"), std::string::npos);
    std::istringstream two("{\"a\" : [1,\n 2]}  ");
    mfw::JSONStreamReader counted(two);
    EXPECT_TRUE(counted.readDocument(v, false));
    EXPECT_EQ(v.getMember("a").at(1), 2);
    EXPECT_EQ(counted.line(), 1u);
    EXPECT_EQ(counted.column(), 6u); // the blanks after the value too
    EXPECT_TRUE(two.eof()) << "the end was met";
    // The stream is left just after what the read took.
    std::istringstream rest("[1]x");
    // Trailing text is allowed here, so the reader stops behind ']' and the x is still there for
    // the next reader of the stream.
    EXPECT_TRUE(mfw::JSONStreamReader(rest).readDocument(v, true));
    EXPECT_FALSE(rest.eof());
    EXPECT_EQ(rest.get(), 'x');
    // A stream that is not good gives nothing.
    std::istringstream failed("1");
    // The text would be valid; the state of the stream alone makes the read fail.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(mfw::JSONStreamReader(failed).readDocument(v, false));
}

namespace {
// A stream buffer over a text that shows `window` characters at a time (0: no get area at all,
// every character through uflow), as pipes and small file buffers do.
class ChunkedBuf : public std::streambuf {
public:
    ChunkedBuf(std::string text, std::size_t window) : text_(std::move(text)), window_(window) {}

protected:
    // Shows the next character without consuming it. With a window, the get area is moved forward
    // once it is used up. Without one, the character at at_ is returned and at_ stays put.
    int_type underflow() override {
        if (window_ == 0)
            return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof();
        if (gptr() && gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // gptr() is null until the first window is set, so the first call starts at 0. Later calls
        // step over the window just finished. A repeated call at the end adds it once more, which
        // does no harm, as at_ then stays at or beyond the size.
        if (gptr())
            at_ += std::size_t(egptr() - eback());
        if (at_ >= text_.size())
            return traits_type::eof();
        // The last window may be shorter: 10 characters with a window of 7 are shown as 7 and then
        // 3.
        const std::size_t n = std::min(window_, text_.size() - at_);
        char* b = &text_[at_];
        // The get area points straight into text_, so the string must not be changed while the
        // buffer is in use.
        setg(b, b, b + n);
        return traits_type::to_int_type(*b);
    }
    // Without a get area there is no pointer for the base class to advance, so at_ is moved here.
    // This is the one difference from underflow in that mode.
    int_type uflow() override {
        if (window_ != 0)
            return std::streambuf::uflow();
        return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof();
    }

private:
    std::string text_;
    std::size_t window_;
    // The start of the current window, or the next character when there is no window.
    std::size_t at_ = 0;
};
} // namespace

TEST(JSONReader, StreamReaderOverSmallWindowsAndNoWindow) {
    const std::string text = "{\"ab\" : [1,\n 22, \"xyz\"],\n \"c\": tru}rest";
    for (std::size_t window : {0u, 1u, 3u, 7u, 4096u}) {
        SCOPED_TRACE(window);
        ChunkedBuf buf(text, window);
        std::istream in(&buf);
        JSONValue v;
        {
            mfw::JSONStreamReader r(in);
            EXPECT_FALSE(r.readDocument(v, true));
            // Every message is placed where the text in memory places it, across every refill.
            mfw::JSONStringReader whole(text);
            EXPECT_FALSE(whole.readDocument(v, true));
            EXPECT_EQ(r.getErrors(), whole.getErrors());
            EXPECT_NE(r.getErrors().find("Invalid value\nat line 2 column 9\n"), std::string::npos) << r.getErrors();
        }
        ChunkedBuf good("{\"ab\" : [1,\n 22, \"xyz\"]} x", window);
        std::istream in2(&good);
        {
            mfw::JSONStreamReader r(in2);
            // Trailing text is allowed, so the read ends right behind the '}' at column 11 and the
            // reader stands at column 12. The blank after it is left in the stream, unlike in a
            // read that checks for trailing text.
            ASSERT_TRUE(r.readDocument(v, true)) << r.getErrors();
            EXPECT_EQ(v.getMember("ab").at(1), 22);
            EXPECT_EQ(v.getMember("ab").at(2), "xyz");
            EXPECT_EQ(r.line(), 1u);
            EXPECT_EQ(r.column(), 12u);
            // The stream stands just after what the read took, while the reader still lives.
            EXPECT_EQ(in2.get(), ' ');
        }
        EXPECT_EQ(in2.get(), 'x');
    }
}

// The first flag selects hexadecimal and the second the indented layout. Indenting puts each
// member on its own line but keeps an array on one, and an empty object still gets its line break.
TEST(JSONWriter, LayoutsAndEscapes) {
    JSONValue o = JSONValue::makeObject();
    o["b"] = JSONValue::makeArray(0);
    o["b"].pushBack(1).pushBack(2);
    o["a"] = 1;
    EXPECT_EQ(mfw::JSONStreamWriter(false, false).toString(o), "{\"a\":1,\"b\":[1,2]}");
    EXPECT_EQ(mfw::JSONStreamWriter(false, true).toString(o), "{\n    \"a\" : 1,\n    \"b\" : [1, 2]\n}");
    EXPECT_EQ(mfw::JSONStreamWriter(false, true).toString(JSONValue::makeObject()), "{\n}");
    EXPECT_EQ(mfw::JSONStreamWriter(false, false).toString(JSONValue::makeObject()), "{}");
    EXPECT_EQ(mfw::JSONStreamWriter(false, true).toString(JSONValue::makeArray(0)), "[]");
    mfw::JSONStreamWriter hex(true, false);
    EXPECT_EQ(hex.toString(JSONValue(255)), "0xff");
    EXPECT_EQ(hex.toString(JSONValue(0)), "0x0");
    // Hexadecimal applies to values from 0 up. A negative number stays decimal, as the reader
    // refuses "-0x1".
    EXPECT_EQ(hex.toString(JSONValue(-1)), "-1");
    EXPECT_EQ(mfw::JSONStreamWriter().toString(JSONValue("\t/\x1f\x7f\xe9\"\\")), "\"\\t/\\u001f\\u007f\\u00e9\\\"\\\\\"");
    JSONValue q = JSONValue::makeObject();
    q["a\"b"] = true;
    EXPECT_EQ(mfw::JSONStreamWriter().toString(q), "{\"a\\\"b\":true}");

    std::ostringstream os;
    // The stream's own number format must neither leak into the output nor be changed by it: 17 is
    // written as "17" and not "11", and the 255 sent afterwards still comes out as "ff".
    os << std::hex;
    mfw::JSONStreamWriter().write(os, JSONValue(17));
    EXPECT_EQ(os.str(), "17");
    os << 255;
    EXPECT_EQ(os.str(), "17ff");
}

TEST(JSONWriter, CheckpointLayout) {
    JSONValue o = JSONValue::makeObject();
    o["flags"] = JSONValue::makeArray(0);
    o["flags"].pushBack(true).pushBack(false).pushBack(true);
    o["count"] = 17;
    o["version"] = JSONValue::makeArray(0);
    o["version"].pushBack(1).pushBack(0).pushBack(0);
    o["component"] = "x";
    // component and version go first and the remaining members follow in key order, so count comes
    // before flags.
    EXPECT_EQ(mfw::JSONCheckpointWriter(false, true).toString(o),
              "{\n    \"component\" : \"x\",\n    \"version\" : [1, 0, 0],\n    \"count\" : 17,\n"
              "    \"flags\" : [true, false, true]\n}");
    JSONValue only = JSONValue::makeObject();
    only["version"] = 1;
    EXPECT_EQ(mfw::JSONCheckpointWriter(false, false).toString(only), "{\"version\" : 1}");
    JSONValue arr = JSONValue::makeArray(0);
    JSONValue inner = JSONValue::makeObject();
    inner["a"] = 1;
    inner["component"] = 2;
    arr.pushBack(inner);
    // The special order applies to objects inside an array as well; plain key order would put "a"
    // first.
    EXPECT_EQ(mfw::JSONCheckpointWriter(false, false).toString(arr), "[{\"component\" : 2,\"a\" : 1}]");
}

TEST(JSONWriter, DoublesRoundTripExactly) {
    const double values[] = {1234567.5, 0.1, 1e-7, 123456.789, 1.0 / 3.0, -2.5e-300, 1e300,
                             18446744073709551616.0, 5e-324, std::numeric_limits<double>::max()};
    // The list goes from the smallest subnormal to the largest double. 18446744073709551616.0 is
    // whole but too big for an integer, and as bare digits the reader would reject it as out of
    // range, so its written form must show that it is floating point.
    for (double d : values) {
        JSONValue a = JSONValue::makeArray(0);
        a.pushBack(JSONValue(d));
        std::string text = mfw::JSONStreamWriter().toString(a);
        JSONValue back;
        ASSERT_TRUE(readText(text, back)) << text;
        EXPECT_EQ(back.at(0).getDouble(), d) << text;
    }
    // JSON has no NaN, so it is written as null and does not survive a round trip.
    EXPECT_EQ(mfw::JSONStreamWriter().toString(JSONValue(std::nan(""))), "null");
}

TEST(JSONWriter, OutputPassesRealJsonTools) {
    JSONValue root = JSONValue::makeObject();
    // A tab, quotes and the byte 0xFF: each must be escaped for the other tools to accept the
    // file.
    root["component"] = "top.cpu\t\"q\"\xff";
    root["version"] = JSONValue::makeArray(0);
    root["version"].pushBack(0).pushBack(11).pushBack(34);
    // Written as a subtraction because 9223372036854775808 does not fit a long long literal.
    root["neg"] = -9223372036854775807ll - 1;
    root["big"] = 18446744073709551615ull;
    root["f"] = 0.1;
    root["e"] = 1e-300;
    root["nested"] = JSONValue::makeArray(0);
    JSONValue inner = JSONValue::makeObject();
    inner["x"] = JSONValue();
    inner["empty"] = JSONValue::makeObject();
    root["nested"].pushBack(inner).pushBack(JSONValue::makeArray(0));
    char path[] = "/tmp/json_test_XXXXXX";
    // Fills in the X characters of path, which must therefore be a writable array, and creates the
    // file. The descriptor is closed at once, as the file is reopened by name below.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (int layout = 0; layout < 3; ++layout) {
        {
            // The inner block closes the stream, which flushes it, before the other programs open
            // the file.
            std::ofstream f(path);
            if (layout == 2)
                mfw::JSONCheckpointWriter(false, true).write(f, root);
            else
                mfw::JSONStreamWriter(false, layout == 1).write(f, root);
        }
        std::string py = std::string("python3 -m json.tool ") + path + " >/dev/null";
        EXPECT_EQ(std::system(py.c_str()), 0) << layout;
        // With -e, jq also fails when the expression is false, so the exit status covers the
        // values and not just the syntax.
        std::string jq = std::string("jq -e '.version[2] == 34 and .neg == -9223372036854775808 and .f == 0.1' ") +
                         path + " >/dev/null";
        EXPECT_EQ(std::system(jq.c_str()), 0) << layout;
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        JSONValue back;
        ASSERT_TRUE(readText(ss.str(), back));
        EXPECT_EQ(back, root);
    }
    std::remove(path);
}

TEST(JSONReader, AgreesWithPythonOnValidDocuments) {
    // Python writes, this reader reads: the values agree.
    char path[] = "/tmp/json_py_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string cmd = std::string("python3 -c 'import json,sys; json.dump({\"a\": [1, -2, 3.25, \"s\\u00e9x\", None, True],"
                                  " \"b\": {\"c\": 1e-5}}, open(sys.argv[1], \"w\"), indent=2)' ") + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(path);
    JSONValue v;
    mfw::JSONStreamReader r(in);
    ASSERT_TRUE(r.readDocument(v, false)) << r.getErrors();
    EXPECT_EQ(v.getMember("a").at(1), -2);
    EXPECT_EQ(v.getMember("a").at(2), 3.25);
    EXPECT_EQ(v.getMember("a").at(3), "s\xe9x");
    EXPECT_EQ(v.getMember("b").getMember("c").getDouble(), 1e-5);
    std::remove(path);
}

TEST(JSONReader, RefusesRepeatedKeysWhenAsked) {
    const std::string text = "{\"a\":{\"x\":1,\n\"x\":2},\"b\":{\"x\":3}}";
    JSONValue v;
    ASSERT_TRUE(readText(text, v)); // by default the last value wins
    mfw::JSONStringReader r(text);
    r.setRefuseRepeatedKeys(true);
    EXPECT_FALSE(r.readDocument(v));
    EXPECT_NE(r.getErrors().find("Error: Repeated key 'x'\nat line 1 column 5\n"), std::string::npos) << r.getErrors();
    // The same key in two objects is no repeat.
    mfw::JSONStringReader ok("{\"a\":{\"x\":1},\"b\":{\"x\":3}}");
    ok.setRefuseRepeatedKeys(true);
    EXPECT_TRUE(ok.readDocument(v));
    // Keys in any order: a repeat behind a larger key is found, keys out of order are no repeat.
    const struct {
        const char* text;
        bool accepted;
    } orders[] = {{"{\"b\":1,\"c\":2,\"b\":3}", false}, {"{\"c\":1,\"a\":2,\"b\":3}", true},
                  {"{\"a\":1,\"b\":2,\"b\":3}", false}, {"{\"a\":1,\"a\":2}", false}};
    for (const auto& o : orders) {
        mfw::JSONStringReader any(o.text);
        any.setRefuseRepeatedKeys(true);
        // {"b","c","b"} repeats a key that is not the latest one, so comparing each key with its
        // predecessor would miss it. {"c","a","b"} is merely unsorted and must pass.
        EXPECT_EQ(any.readDocument(v), o.accepted) << o.text;
    }
}

// Documents read on threads that then end, released on another: each comes back whole, and
// the blocks freed by one thread serve the next thread's reads instead of growing the pool.
TEST(JSONValue, DocumentsReadOnEndedThreadsAreWholeAndTheirMemoryIsReused) {
    JSONValue doc = JSONValue::makeObject();
    JSONValue list = JSONValue::makeArray(0);
    for (int i = 0; i < 3000; ++i) {
        JSONValue o = JSONValue::makeObject();
        o["component"] = "top.cluster.cpu" + std::to_string(i);
        o["sp"] = -static_cast<long long>(i);
        o["flags"] = JSONValue::makeArray(0);
        o["flags"].pushBack(i % 2 == 0).pushBack(std::to_string(i));
        list.pushBack(std::move(o));
    }
    doc["entries"] = std::move(list);
    const std::string text = mfw::JSONStreamWriter(false, false).toString(doc);
    std::size_t warm = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<JSONValue> read(4);
        // The thread allocates the documents and ends, and this thread then reads and frees them,
        // so memory crosses from one thread to the other in each round.
        std::thread reader([&] {
            for (JSONValue& v : read)
                ASSERT_TRUE(readText(text, v));
            read.push_back(read.front()); // a copy made there as well
        });
        // Must come before the loop below; until then the other thread may still be writing to the
        // vector.
        reader.join();
        for (const JSONValue& v : read) {
            ASSERT_EQ(v, doc);
            ASSERT_EQ(mfw::JSONStreamWriter(false, false).toString(v), text);
        }
        // Gives back all five documents, the four that were read and the copy, before the pool is
        // measured.
        read.clear();
        // The first rounds may still grow the pool. The figure after the third one is the
        // baseline, and nine more rounds must not raise it.
        if (round == 2)
            warm = mfw::json_pool::reservedBytes();
    }
    EXPECT_EQ(mfw::json_pool::reservedBytes(), warm);
}
