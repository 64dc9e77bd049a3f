// The compact-form readers and the description decoders, against literal word arrays.
#include "dbgsrv/u64_json_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace oniv;
using oniv::r0master::OnivErrorTypeMismatch;
using oniv::r0master::OnivErrorU64JsonEncodingError;
using oniv::r0master::OnivU64JsonReader;
using Words = std::vector<uint64_t>;

namespace {

constexpr uint64_t kFalse = 0xCE00000000000000ull;
constexpr uint64_t kTrue = 0xCF00000000000000ull;

// Object of the given members (already encoded name + value words).
Words object(std::initializer_list<Words> members) {
    Words w{0, members.size()};
    for (const Words& m : members) w.insert(w.end(), m.begin(), m.end());
    w[0] = 0xB000000000000000ull | w.size();
    return w;
}
Words member(const char* name, const Words& value) {
    const U64JsonMemberKey k = U64JsonMemberKey::make(name);
    Words w(k.words, k.words + k.count);
    w.insert(w.end(), value.begin(), value.end());
    return w;
}
Words cat(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Thrown {
    std::string className, message, data;
    int32_t code = 0;
};
Thrown catchError(const std::function<void()>& f) {
    try {
        f();
    } catch (const r0master::OnivErrorExceptionString& e) {
        return {e.getClassName(), e.getMessage(), e.getData(), e.getErrorCode()};
    }
    return {};
}

} // namespace

TEST(U64JsonKey, EncodesNamesAsTheShortStringForm) {
    struct Case {
        const char* name;
        Words words;
    } cases[] = {
        {"instId", {0x20644974736E6906ull}},
        {"code", {0x20000065646F6304ull}},
        {"message", {0x6567617373656D07ull}},
        {"instName", {0x6D614E74736E6908ull, 0x0000000000000065ull}},
        {"", {0x2000000000000000ull}},
    };
    for (const Case& c : cases) {
        const U64JsonMemberKey k = U64JsonMemberKey::make(c.name);
        EXPECT_EQ(Words(k.words, k.words + k.count), c.words) << c.name;
        EXPECT_EQ(k.name(), c.name);
    }
}

TEST(U64JsonReader, ReadsUnsignedNumbersInEveryEncoding) {
    double d = 4096.75;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    struct Case {
        Words words;
        uint64_t value;
        size_t consumed;
    } cases[] = {
        {{5}, 5, 1},
        {{0x0FFFFFFFFFFFFFFFull}, 0x0FFFFFFFFFFFFFFFull, 1},
        {{0xFFFFFFFFFFFFFFFFull}, 0xFFFFFFFFFFFFFFFFull, 1},
        {{0xC000000000000000ull, 0x8000000000000000ull}, 0x8000000000000000ull, 2},
        {{0xC100000000000000ull, 77}, 77, 2},
        {{0xCA00000000000000ull, bits}, 4096, 2},
        {{kFalse}, 0, 1},
        {{kTrue}, 1, 1},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        uint64_t v = 0;
        r.readU64(v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(size_t(r.pos - c.words.data()), c.consumed);
    }
}

TEST(U64JsonReader, RefusesNumbersItCannotConvertAndStaysOnTheValue) {
    double neg = -1.0, big = 1e30;
    uint64_t nb, bb;
    std::memcpy(&nb, &neg, 8);
    std::memcpy(&bb, &big, 8);
    struct Case {
        Words words;
        const char* cls;
        const char* message;
    } cases[] = {
        {{0x1FFFFFFFFFFFFFFFull}, "OnivErrorTypeMismatch", "Cannot convert negative number to NumberU64."},
        {{0xC100000000000000ull, ~uint64_t(0)}, "OnivErrorTypeMismatch", "Cannot convert negative number to NumberU64."},
        {{0xCA00000000000000ull, nb}, "OnivErrorTypeMismatch", "Double out of range when converting to NumberU64."},
        {{0xCA00000000000000ull, bb}, "OnivErrorTypeMismatch", "Double out of range when converting to NumberU64."},
        {{0x2000000000000000ull}, "OnivErrorTypeMismatch", "Cannot convert non-numeric type to Number."},
        {{0xCD00000000000000ull}, "OnivErrorTypeMismatch", "Cannot convert non-numeric type to Number."},
        {{0xC000000000000000ull}, "OnivErrorU64JsonEncodingError", "Out of data."},
        {{}, "OnivErrorU64JsonEncodingError", "Out of data."},
        // Words of no kind are values of the wrong kind here, as for every typed read.
        {{0x9000000000000001ull}, "OnivErrorTypeMismatch", "Cannot convert non-numeric type to Number."},
        {{0xC9FFFFFFFFFFFFFFull}, "OnivErrorTypeMismatch", "Cannot convert non-numeric type to Number."},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        uint64_t v = 99;
        Thrown t = catchError([&] { r.readU64(v); });
        EXPECT_EQ(t.className, c.cls) << c.message;
        EXPECT_EQ(t.message, c.message);
        // A mismatch names its member; one raised outside a member names none.
        EXPECT_EQ(t.data, c.cls == std::string("OnivErrorTypeMismatch") ? "{name:\"\"}" : "");
        EXPECT_EQ(v, 99u);
        EXPECT_EQ(r.pos, c.words.data());
    }
}

// Words of no kind (top bits 0x9 and 0xD, the unused 0xC bytes) are refused by the typed
// reads as values of the wrong kind, staying on the value; only reads of any value (skip,
// readValue) call them malformed.
TEST(U64JsonReader, TypedReadsRefuseWordsOfNoKindAsMismatches) {
    struct Case {
        const char* read;
        std::function<void(OnivU64JsonReader&)> call;
        const char* message;
    } cases[] = {
        {"readS64", [](OnivU64JsonReader& r) { r.readS64(); },
         "Cannot convert non-numeric type or high positive number to NumberS64."},
        {"readDouble", [](OnivU64JsonReader& r) { r.readDouble(); }, "Cannot convert non-numeric type to double."},
        {"readString", [](OnivU64JsonReader& r) { std::string s; r.readString(s); }, "Value is not a string."},
        {"readU64Array", [](OnivU64JsonReader& r) { std::vector<uint64_t> v; r.readU64Array(v); },
         "Expected an array of uint64_t (msb = 0x8 or msb = 0xa)"},
    };
    for (const uint64_t word : {0x9000000000000000ull, 0xD000000000000007ull, 0xC500000000000000ull}) {
        for (const Case& c : cases) {
            const Words w{word};
            OnivU64JsonReader r(w);
            Thrown t = catchError([&] { c.call(r); });
            EXPECT_EQ(t.className, "OnivErrorTypeMismatch") << c.read << std::hex << " 0x" << word;
            EXPECT_EQ(t.message, c.message) << std::hex << word;
            EXPECT_EQ(r.pos, w.data());
        }
        const Words w{word};
        OnivU64JsonReader r(w);
        OnivValue v;
        EXPECT_EQ(catchError([&] { r.readValue(v); }).className, "OnivErrorU64JsonEncodingError");
    }
}

TEST(U64JsonReader, ReadsBooleansOnlyFromTheirExactWords) {
    for (auto [w, expect] : {std::pair<uint64_t, bool>{0, false}, {kFalse, false}, {1, true}, {kTrue, true}}) {
        Words words{w};
        OnivU64JsonReader r(words);
        bool b = !expect;
        r.readBool(b);
        EXPECT_EQ(b, expect);
    }
    for (uint64_t w : {uint64_t(2), kFalse | 1, kTrue | 1, uint64_t(0x2000000000000000ull)}) {
        Words words{w};
        OnivU64JsonReader r(words);
        bool b = true;
        Thrown t = catchError([&] { r.readBool(b); });
        EXPECT_EQ(t.message, "Cannot convert value to bool.");
        EXPECT_EQ(t.code, E_type_mismatch);
        EXPECT_EQ(r.pos, words.data());
    }
}

TEST(U64JsonReader, ReadsShortAndLongStringsAndRefusesTruncatedText) {
    {
        Words w{0x6567617373656D07ull};
        OnivU64JsonReader r(w);
        std::string s;
        r.readString(s);
        EXPECT_EQ(s, "message");
    }
    {
        Words w{0xCC00000000000007ull, 0x0001020304056162ull}; // 7 bytes, the seventh a control byte
        OnivU64JsonReader r(w);
        std::string s;
        r.readString(s);
        EXPECT_EQ(s, std::string("ba\x05\x04\x03\x02\x01", 7));
        EXPECT_EQ(r.pos, w.data() + 2);
    }
    for (Words w : {Words{0x6D614E74736E6908ull}, Words{0xCC00000000000100ull, 0}, Words{0xCCFFFFFFFFFFFFFFull}}) {
        OnivU64JsonReader r(w);
        std::string s;
        EXPECT_EQ(catchError([&] { r.readString(s); }).message, "Out of data.");
    }
    Words w{5};
    OnivU64JsonReader r(w);
    std::string s;
    EXPECT_EQ(catchError([&] { r.readString(s); }).message, "Value is not a string.");
}

TEST(U64JsonReader, ReadsUnsignedArraysPackedAndPlain) {
    Words packed{0x8000000000000003ull, 7, 0xF000000000000001ull, 9};
    OnivU64JsonReader r(packed);
    Words out{1, 2, 3, 4, 5};
    r.readU64Array(out);
    EXPECT_EQ(out, (Words{7, 0xF000000000000001ull, 9}));

    Words plain{0xA000000000000005ull, 2, 0xC000000000000000ull, 0x1000000000000000ull, 3};
    OnivU64JsonReader p(plain);
    p.readU64Array(out);
    EXPECT_EQ(out, (Words{0x1000000000000000ull, 3}));
    EXPECT_EQ(p.pos, plain.data() + 5);

    struct Case {
        Words words;
        const char* message;
    } bad[] = {
        {{0x8000000000000004ull, 1, 2}, "Out of data."},
        {{0x8FFFFFFFFFFFFFFFull}, "Out of data."},
        {{0xA000000000000009ull, 1, 1}, "Out of data."},
        {{0xA000000000000001ull, 0}, "Malformatted array."},
        // The count claims more elements than the array's words hold.
        {{0xA000000000000003ull, 0x0FFFFFFFFFFFFFFFull, 4, 5, 6}, "Out of data."},
        {{0xA000000000000003ull, 1, 0x1FFFFFFFFFFFFFFFull}, "Cannot convert negative number to NumberU64."},
        {{0xB000000000000002ull, 0}, "Expected an array of uint64_t (msb = 0x8 or msb = 0xa)"},
    };
    for (const Case& c : bad) {
        OnivU64JsonReader b(c.words);
        Words keep{42};
        EXPECT_EQ(catchError([&] { b.readU64Array(keep); }).message, c.message);
        // A refused array leaves no stale words behind.
        EXPECT_TRUE(keep.empty()) << c.message;
    }
    OnivU64JsonReader atEnd(packed.data() + packed.size(), packed.data() + packed.size());
    Words kept{42};
    EXPECT_EQ(catchError([&] { atEnd.readU64Array(kept); }).message, "Out of data.");
    EXPECT_EQ(kept, Words{42});
}

TEST(U64JsonReader, OpenObjectChecksTheHeaderAgainstTheData) {
    struct Case {
        Words words;
        const char* cls;
        const char* message;
    } cases[] = {
        {{5}, "OnivErrorTypeMismatch", "Expected object."},
        {{}, "OnivErrorU64JsonEncodingError", "Out of data."},
        {{0xB000000000000002ull}, "OnivErrorU64JsonEncodingError", "Out of data."},
        {{0xB000000000000005ull, 0, 0, 0}, "OnivErrorU64JsonEncodingError", "Object length exceeds data length."},
        {{0xB000000000000001ull, 0}, "OnivErrorU64JsonEncodingError", "Malformatted object."},
        {{0xB000000000000000ull, 0}, "OnivErrorU64JsonEncodingError", "Malformatted object."},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        Thrown t = catchError([&] { r.openObject(); });
        EXPECT_EQ(t.className, c.cls);
        EXPECT_EQ(t.message, c.message);
    }
    Words empty{0xB000000000000002ull, 0, 77};
    OnivU64JsonReader r(empty);
    U64JsonReader o = r.openObject();
    EXPECT_EQ(o.end, empty.data() + 2);
    EXPECT_EQ(o.memberCount, 0u);
    EXPECT_EQ(r.pos, empty.data() + 2);
}

TEST(U64JsonReader, FindMemberSkipsByEncodedSizesWithinTheData) {
    const Words o = cat(object({member("instName", {0xCC00000000000009ull, 0, 0}),
                                member("a", {0x8000000000000001ull, 4}), member("b", {6})}),
                        Words{0x2000000000006301ull, 7});
    OnivU64JsonReader r(o);
    U64JsonReader obj = r.openObject();
    EXPECT_TRUE(obj.findMember(U64JsonMemberKey::make("b")));
    EXPECT_EQ(*r.pos, 6u);
    EXPECT_TRUE(obj.findMember(U64JsonMemberKey::make("a")));
    // A miss walks every member: the reader ends at the object's end, not where it stood, and
    // a member after the object is not one of its own.
    EXPECT_FALSE(obj.findMember(U64JsonMemberKey::make("inst")));
    EXPECT_EQ(r.pos, obj.end);
    EXPECT_TRUE(obj.findMember(U64JsonMemberKey::make("a")));
    EXPECT_FALSE(obj.findMember(U64JsonMemberKey::make("c")));
    EXPECT_EQ(r.pos, obj.end);

    // A value that claims more words than the object holds, though the data has them: the walk
    // passes it within the data and ends beyond the object, without its members.
    Words lying = cat(object({member("x", {0x8000000000000005ull})}), Words{1, 2, 3, 4, 5, 0x2000000000006201ull, 6});
    OnivU64JsonReader l(lying);
    U64JsonReader lo = l.openObject();
    EXPECT_FALSE(lo.findMember(U64JsonMemberKey::make("b")));
    EXPECT_EQ(l.pos, lying.data() + 9);
    // One that runs past the data as well leaves the reader at the data's end.
    Words past = cat(object({member("x", {0x8000000000000005ull})}), Words{1, 2});
    OnivU64JsonReader pr(past);
    U64JsonReader po = pr.openObject();
    EXPECT_EQ(catchError([&] { po.findMember(U64JsonMemberKey::make("b")); }).message, "Out of data.");
    EXPECT_EQ(pr.pos, pr.end);

    // A name without a value at the end of the data: walking past it is out of data; finding it
    // puts the reader at the end, where its value cannot be read.
    Words cut{0xB000000000000003ull, 1, 0x2000000000006201ull};
    OnivU64JsonReader c(cut);
    U64JsonReader co = c.openObject();
    EXPECT_EQ(catchError([&] { co.findMember(U64JsonMemberKey::make("c")); }).message, "Out of data.");
    EXPECT_EQ(c.pos, c.end);
    EXPECT_TRUE(co.findMember(U64JsonMemberKey::make("b")));
    EXPECT_EQ(c.pos, c.end);
    EXPECT_EQ(catchError([&] { c.readU64(); }).message, "Out of data.");

    // The walk goes by position: a count word of 0 hides no member.
    Words uncounted = object({member("b", {6})});
    uncounted[1] = 0;
    OnivU64JsonReader u(uncounted);
    U64JsonReader uo = u.openObject();
    EXPECT_TRUE(uo.findMember(U64JsonMemberKey::make("b")));
    EXPECT_EQ(*u.pos, 6u);

    Words invalid = object({member("x", {0xD000000000000000ull})});
    OnivU64JsonReader i(invalid);
    U64JsonReader io = i.openObject();
    EXPECT_EQ(catchError([&] { io.findMember(U64JsonMemberKey::make("b")); }).message,
              "Invalid MSB4 in uint64_t 0xD000000000000000.");
}

// A member's value is read within the data, also where it runs past its object's end; closing
// the object still leaves the reader at that end.
TEST(U64JsonReader, MemberValuesAreReadWithinTheData) {
    const U64JsonMemberKey text = U64JsonMemberKey::make("abcdefghijklmnopq");
    Words w = object({member("a", Words(text.words, text.words + text.count))});
    w[0] -= 2;
    {
        OnivU64JsonReader r(w);
        U64JsonReader o = r.openObject();
        std::string s;
        o.getMemberString(U64JsonMemberKey::make("a"), s);
        EXPECT_EQ(s, "abcdefghijklmnopq");
        bool present = false;
        s.clear();
        o.getOptionalMemberString(U64JsonMemberKey::make("a"), s, present, std::string("none"));
        EXPECT_TRUE(present);
        EXPECT_EQ(s, "abcdefghijklmnopq");
    }
    {
        OnivU64JsonReader r(w);
        OnivValueMap m;
        r.readValueMap(m);
        ASSERT_EQ(m.count("a"), 1u);
        EXPECT_EQ(m["a"].toDisplayString(), "abcdefghijklmnopq");
        EXPECT_EQ(r.pos, w.data() + 4);
    }
    // Past the data, it is out of data.
    w.pop_back();
    OnivU64JsonReader r(w);
    U64JsonReader o = r.openObject();
    std::string s;
    EXPECT_EQ(catchError([&] { o.getMemberString(U64JsonMemberKey::make("a"), s); }).message,
              "Out of data.");
}

// The member readers over an object cursor, keyed by encoded names: each member present, then
// absent (the default and present false, or the unknown-member error), then of the wrong kind
// (the mismatch names the member).
TEST(U64JsonReader, MemberReadersOverACursorByEncodedKey) {
    const Words w = object({member("s", {0x2000000000786F02ull}), member("u", {0x1234}), member("b", {kTrue}),
                            member("v", {0xA000000000000004ull, 2, 7, 9})});
    const EncodedMemberKey s = EncodedMemberKey::make("s"), u = EncodedMemberKey::make("u"),
                           b = EncodedMemberKey::make("b"), v = EncodedMemberKey::make("v"),
                           none = EncodedMemberKey::make("none");
    struct Case {
        const char* what;
        std::function<std::string(U64JsonReader&)> read;
        std::string expected;
    };
    const Case cases[] = {
        {"mandatory string", [&](U64JsonReader& o) { std::string out; getMandatoryMemberString(o, s, out); return out; },
         "ox"},
        {"mandatory u64", [&](U64JsonReader& o) { uint64_t out = 0; getMandatoryMemberU64(o, u, out); return std::to_string(out); },
         "4660"},
        {"optional string",
         [&](U64JsonReader& o) {
             std::string out;
             bool present = false;
             getOptionalMemberString(o, s, out, present, "d");
             return out + (present ? "+" : "-");
         },
         "ox+"},
        {"optional u64 vector",
         [&](U64JsonReader& o) {
             std::vector<uint64_t> out;
             bool present = false;
             getOptionalMemberU64Vector(o, v, out, present, {5});
             return std::to_string(out.size()) + ":" + std::to_string(out.at(0)) + std::to_string(out.at(1)) +
                    (present ? "+" : "-");
         },
         "2:79+"},
        {"optional bool",
         [&](U64JsonReader& o) {
             bool out = false, present = false;
             getOptionalMemberBool(o, b, out, present, false);
             return std::string(out ? "true" : "false") + (present ? "+" : "-");
         },
         "true+"},
        {"optional u64",
         [&](U64JsonReader& o) {
             uint64_t out = 0;
             bool present = false;
             getOptionalMemberU64(o, u, out, present, 3);
             return std::to_string(out) + (present ? "+" : "-");
         },
         "4660+"},
        {"absent optional string",
         [&](U64JsonReader& o) {
             std::string out = "x";
             bool present = true;
             getOptionalMemberString(o, none, out, present, "d");
             return out + (present ? "+" : "-");
         },
         "d-"},
        {"absent optional u64 vector",
         [&](U64JsonReader& o) {
             std::vector<uint64_t> out{1, 2, 3};
             bool present = true;
             getOptionalMemberU64Vector(o, none, out, present, {5});
             return std::to_string(out.size()) + ":" + std::to_string(out.at(0)) + (present ? "+" : "-");
         },
         "1:5-"},
        {"absent optional bool",
         [&](U64JsonReader& o) {
             bool out = false, present = true;
             getOptionalMemberBool(o, none, out, present, true);
             return std::string(out ? "true" : "false") + (present ? "+" : "-");
         },
         "true-"},
        {"absent mandatory u64",
         [&](U64JsonReader& o) {
             uint64_t out = 0;
             return catchError([&] { getMandatoryMemberU64(o, none, out); }).className;
         },
         "OnivErrorUnknownMember"},
        {"mismatched u64 vector",
         [&](U64JsonReader& o) {
             std::vector<uint64_t> out;
             bool present = false;
             const Thrown t = catchError([&] { getOptionalMemberU64Vector(o, s, out, present, {}); });
             return t.className + " " + t.data;
         },
         "OnivErrorTypeMismatch {name:\"s\"}"},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(w);
        U64JsonReader o = r.openObject();
        EXPECT_EQ(c.read(o), c.expected) << c.what;
    }
}

TEST(DescriptionDecoders, EmptyObjectsGiveTheDefaults) {
    Words w = cat(object({}), Words{123});
    OnivU64JsonReader r(w);
    ResourceParameterInfo p;
    p.defaultData = {1};
    p.defaultString = "x";
    p.min = {2};
    p.max = {3};
    p.initOnly = p.topology = true;
    U64JsonReader::readParameterInfo(r, p);
    EXPECT_TRUE(p.defaultData.empty() && p.defaultString.empty() && p.min.empty() && p.max.empty());
    EXPECT_FALSE(p.initOnly || p.topology);
    EXPECT_EQ(*r.pos, 123u);

    OnivU64JsonReader q(w);
    ResourceRegisterInfo g;
    g.canonicalRn = 5;
    g.hasCanonicalRn = g.hasAddressOffset = true;
    g.lsbOffset = 0;
    g.writeMask = {1};
    g.resetString = "r";
    U64JsonReader::readRegisterInfo(q, g);
    EXPECT_EQ(g.canonicalRn, 0u);
    EXPECT_FALSE(g.hasCanonicalRn);
    EXPECT_EQ(g.lsbOffset, ~uint64_t(0));
    EXPECT_TRUE(g.writeMask.empty() && g.resetData.empty() && g.resetString.empty());
    EXPECT_EQ(g.addressOffset, 0u);
    EXPECT_FALSE(g.hasAddressOffset);
}

TEST(DescriptionDecoders, DecodeMembersInAnyOrderAndSkipUnknownOnes) {
    const Words full = object({member("defaultData", {0x8000000000000002ull, 10, 11}),
                               member("defaultString", {0x20000000006F6E02ull}),
                               member("min", {0xA000000000000003ull, 1, 0}), member("max", {0x8000000000000001ull, 99}),
                               member("initOnly", {1}), member("topology", {kTrue}), member("zzzExtra", {7})});
    const Words reversed = object({member("zzzExtra", {7}), member("topology", {kTrue}), member("initOnly", {1}),
                                   member("max", {0x8000000000000001ull, 99}), member("min", {0xA000000000000003ull, 1, 0}),
                                   member("defaultString", {0x20000000006F6E02ull}),
                                   member("defaultData", {0x8000000000000002ull, 10, 11})});
    for (const Words& o : {full, reversed}) {
        Words w = cat(o, Words{0xABCull});
        OnivU64JsonReader r(w);
        ResourceParameterInfo p;
        U64JsonReader::readParameterInfo(r, p);
        EXPECT_EQ(p.defaultData, (Words{10, 11}));
        EXPECT_EQ(p.defaultString, "no");
        EXPECT_EQ(p.min, Words{0});
        EXPECT_EQ(p.max, Words{99});
        EXPECT_TRUE(p.initOnly);
        EXPECT_TRUE(p.topology);
        EXPECT_EQ(*r.pos, 0xABCu);
    }

    Words reg = object({member("addressOffset", {0}), member("canonicalRn", {0xC000000000000000ull, 1ull << 62}),
                        member("resetString", {0x2000000000000000ull}), member("resetData", {0x8000000000000001ull, 3})});
    OnivU64JsonReader r(reg);
    ResourceRegisterInfo g;
    U64JsonReader::readRegisterInfo(r, g);
    EXPECT_EQ(g.canonicalRn, 1ull << 62);
    EXPECT_TRUE(g.hasCanonicalRn);
    EXPECT_EQ(g.addressOffset, 0u);
    EXPECT_TRUE(g.hasAddressOffset);
    EXPECT_EQ(g.resetData, Words{3});
    EXPECT_EQ(g.lsbOffset, ~uint64_t(0));
    EXPECT_EQ(r.pos, reg.data() + reg.size());
}

TEST(DescriptionDecoders, TypeMismatchNamesTheMemberAndLeavesTheReaderAfterTheObject) {
    // "initOnly" as a string.
    Words p = cat(object({member("defaultData", {0x8000000000000001ull, 4}), member("initOnly", {0x2000000000006101ull})}),
                  Words{0xEEull});
    OnivU64JsonReader r(p);
    ResourceParameterInfo info;
    Thrown t = catchError([&] { U64JsonReader::readParameterInfo(r, info); });
    EXPECT_EQ(t.className, "OnivErrorTypeMismatch");
    EXPECT_EQ(t.message, "Cannot convert value to bool.");
    EXPECT_EQ(t.data, "{name:\"initOnly\"}");
    EXPECT_EQ(t.code, E_type_mismatch);
    EXPECT_EQ(info.defaultData, Words{4});
    EXPECT_EQ(*r.pos, 0xEEu);

    // "lsbOffset" as a string, after "canonicalRn" was stored; "addressOffset" keeps its old value.
    Words g = object({member("lsbOffset", {0x2000000000006101ull}), member("canonicalRn", {3}),
                      member("addressOffset", {9})});
    OnivU64JsonReader q(g);
    ResourceRegisterInfo reg;
    reg.addressOffset = 55;
    t = catchError([&] { U64JsonReader::readRegisterInfo(q, reg); });
    EXPECT_EQ(t.message, "Cannot convert non-numeric type to Number.");
    EXPECT_EQ(t.data, "{name:\"lsbOffset\"}");
    EXPECT_EQ(reg.canonicalRn, 3u);
    EXPECT_TRUE(reg.hasCanonicalRn);
    EXPECT_EQ(reg.addressOffset, 55u);
    EXPECT_EQ(q.pos, g.data() + g.size());

    // A negative number for an unsigned member.
    Words n = object({member("canonicalRn", {0x1FFFFFFFFFFFFFFFull})});
    OnivU64JsonReader nr(n);
    t = catchError([&] { U64JsonReader::readRegisterInfo(nr, reg); });
    EXPECT_EQ(t.message, "Cannot convert negative number to NumberU64.");
    EXPECT_EQ(t.data, "{name:\"canonicalRn\"}");
}

TEST(DescriptionDecoders, EncodingErrorsPassUnchangedAndNothingIsWrittenWhenTheObjectIsBad) {
    ResourceParameterInfo info;
    info.defaultString = "kept";
    Words notObject{7};
    OnivU64JsonReader r(notObject);
    Thrown t = catchError([&] { U64JsonReader::readParameterInfo(r, info); });
    EXPECT_EQ(t.message, "Expected object.");
    EXPECT_EQ(info.defaultString, "kept");

    // A member value that runs past the object: no member name in the data.
    Words cut = object({member("min", {0x8000000000000003ull, 1})});
    OnivU64JsonReader c(cut);
    t = catchError([&] { U64JsonReader::readParameterInfo(c, info); });
    EXPECT_EQ(t.className, "OnivErrorU64JsonEncodingError");
    EXPECT_EQ(t.message, "Out of data.");
    EXPECT_EQ(t.data, "");
    EXPECT_EQ(t.code, E_u64json_encoding_error);
}

TEST(DescriptionDecoders, NestedObjectCannotReachPastItsParent) {
    // The inner object claims 6 words; the outer member holds only 4, the buffer more.
    Words inner{0xB000000000000006ull, 1, U64JsonMemberKey::make("min").words[0], 0x8000000000000001ull};
    Words outer = object({member("parameterInfo", inner)});
    outer.insert(outer.end(), {5, 0x2000000000000000ull});
    OnivU64JsonReader r(outer);
    U64JsonReader o = r.openObject();
    ResourceInfo res;
    Thrown t = catchError([&] { o.readResourceInfo(res); });
    EXPECT_EQ(t.message, "Object length exceeds data length.");
}

TEST(DescriptionDecoders, ResourceInfoRelabelsMismatchesWithTheOuterMember) {
    Words good = object({member("name", {0x2000000000006101ull}),
                         member("registerInfo", object({member("lsbOffset", {4})}))});
    OnivU64JsonReader r(good);
    U64JsonReader o = r.openObject();
    ResourceInfo res;
    res.hasParameterInfo = true;
    res.parameterInfo.initOnly = true;
    o.readResourceInfo(res);
    EXPECT_FALSE(res.hasParameterInfo);
    EXPECT_FALSE(res.parameterInfo.initOnly);
    EXPECT_TRUE(res.hasRegisterInfo);
    EXPECT_EQ(res.registerInfo.lsbOffset, 4u);

    Words bad = object({member("parameterInfo", object({member("topology", {5})}))});
    OnivU64JsonReader b(bad);
    U64JsonReader bo = b.openObject();
    Thrown t = catchError([&] { bo.readResourceInfo(res); });
    EXPECT_EQ(t.message, "Cannot convert value to bool.");
    EXPECT_EQ(t.data, "{name:\"parameterInfo\"}");
}

TEST(OnivErrors, WhatTextsAndQuotedNames) {
    r0master::OnivErrorTypeMismatch e("Cannot convert value to bool.");
    e.setDataMemberName(std::string("a\"b\\c\t\x1b", 7));
    EXPECT_EQ(e.getData(), "{name:\"a\\\"b\\\\c\\t\\u001b\"}");
    EXPECT_STREQ(e.what(), "OnivErrorTypeMismatch(errorCode=E_type_mismatch, message=Cannot convert value to bool., "
                           "data={name:\"a\\\"b\\\\c\\t\\u001b\"})");
    r0master::OnivErrorException plain(0x1234);
    EXPECT_STREQ(plain.what(), "OnivErrorException(errorCode=(unknown error code 0x1234))");
    EXPECT_EQ(errorCodeName(-5), "(unknown error code -0x0005)");
    EXPECT_EQ(errorCodeName(-176), "E_u64json_encoding_error");
}

// Literal word arrays as a debug client sends them (little-endian words on the wire).
TEST(DescriptionDecoders, GoldenWordArrays) {
    // {"lsbOffset": 4, "resetString": "ab", "writeMask": packed [0xFF], "canonicalRn": 2^61 in two words}
    const Words reg{0xB000000000000010ull, 0x0000000000000004ull, 0x7366664F62736C09ull, 0x0000000000007465ull,
                    0x0000000000000004ull, 0x745374657365720Bull, 0x00000000676E6972ull, 0x2000000000626102ull,
                    0x614D657469727709ull, 0x0000000000006B73ull, 0x8000000000000001ull, 0x00000000000000FFull,
                    0x63696E6F6E61630Bull, 0x000000006E526C61ull, 0xC000000000000000ull, 0x2000000000000000ull};
    OnivU64JsonReader r(reg);
    ResourceRegisterInfo g;
    U64JsonReader::readRegisterInfo(r, g);
    EXPECT_EQ(g.lsbOffset, 4u);
    EXPECT_EQ(g.resetString, "ab");
    EXPECT_EQ(g.writeMask, Words{0xFF});
    EXPECT_EQ(g.canonicalRn, 1ull << 61);
    EXPECT_TRUE(g.hasCanonicalRn);
    EXPECT_FALSE(g.hasAddressOffset);
    EXPECT_EQ(r.pos, reg.data() + reg.size());

    // {"defaultString": "no hello!" (long form), "initOnly": true, "max": [2, 7, 0xFFFFFFFFFFFFFFFF] as an array}
    const Words par{0xB00000000000000Full, 0x0000000000000003ull, 0x746C75616665640Dull, 0x0000676E69727453ull,
                    0xCC00000000000009ull, 0x6F6C6C6568206F6Eull, 0x0000000000000021ull, 0x6C6E4F74696E6908ull,
                    0x0000000000000079ull, 0xCF00000000000000ull, 0x2000000078616D03ull, 0xA000000000000004ull,
                    0x0000000000000002ull, 0x0000000000000007ull, 0xFFFFFFFFFFFFFFFFull};
    OnivU64JsonReader p(par);
    ResourceParameterInfo info;
    U64JsonReader::readParameterInfo(p, info);
    EXPECT_EQ(info.defaultString, "no hello!");
    EXPECT_TRUE(info.initOnly);
    EXPECT_FALSE(info.topology);
    EXPECT_EQ(info.max, (Words{7, 0xFFFFFFFFFFFFFFFFull}));
    EXPECT_TRUE(info.min.empty());
    EXPECT_EQ(p.pos, par.data() + par.size());
}
