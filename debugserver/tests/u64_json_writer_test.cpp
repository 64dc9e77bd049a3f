// The request writer's golden words, the value writer and the generic value's conversions.
#include "dbgsrv/u64_json_writer.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace oniv;
using namespace u64test;

TEST(U64Writer, RequestStartOfTheWorkedExample) {
    OnivU64Buffer b;
    OnivU64JsonWriter w;
    w.beginRequest(b, "instanceRegistry_getList", 0);
    w.endMessage();
    const Words expected{0xE12000000000000Bull, 0, 0, 0x636E6174736E6918ull, 0x7274736967655265ull,
                         0x73694C7465675F79ull, 0x74, 0xB000000000000004ull, 1, 0x20644974736E6906ull, 0};
    EXPECT_EQ(b.words(), expected);
    w.endMessage(); // idempotent
    EXPECT_EQ(b.words(), expected);
    // A member after a close, closed again, updates both lengths.
    w.putMemberString(U64JsonMemberKey::make("prefix"), "ab");
    w.endMessage();
    EXPECT_EQ(b[0], 0xE12000000000000Dull);
    EXPECT_EQ(b[7], 0xB000000000000006ull);
    EXPECT_EQ(b[8], 2u);
    // The encoded-key form closes at once, with the same words.
    OnivU64Buffer k;
    OnivU64JsonWriter kw;
    kw.beginRequest(k, U64JsonMemberKey::make("instance_getPr"), 5);
    EXPECT_EQ(k[0] >> 56, 0xE1u);
    EXPECT_EQ(k[0] & 0xFFFFFFFFFFFFull, k.size());
}

TEST(U64Writer, NumbersAndStringsTakeTheirShortestForm) {
    struct Case {
        Words got, expected;
    } cases[] = {
        {u64(0x0FFFFFFFFFFFFFFFull), {0x0FFFFFFFFFFFFFFFull}},
        {u64(0x1000000000000000ull), {0xC000000000000000ull, 0x1000000000000000ull}},
        {u64(0xF000000000000000ull), {0xF000000000000000ull}},
        {str("abcdef"), {0x2066656463626106ull}},
        {str("abcdefg"), {0x6766656463626107ull}},
        {str("abcdef\x1f"), {0xCC00000000000007ull, 0x001F666564636261ull}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(str(std::string(256, 'a')).size(), 33u);
    EXPECT_EQ(str(std::string(256, 'a'))[0], 0xCC00000000000100ull);
    OnivU64Buffer b;
    OnivU64JsonWriter::putValue(b, OnivValue::s(-1));
    OnivU64JsonWriter::putValue(b, OnivValue::u(1ull << 60));
    OnivU64JsonWriter::putValue(b, OnivValue::s(INT64_MIN));
    OnivU64JsonWriter::putValue(b, OnivValue::b(false));
    OnivU64JsonWriter::putS64(b, -(int64_t(1) << 60));
    OnivU64JsonWriter::putS64(b, -(int64_t(1) << 60) - 1);
    OnivU64JsonWriter::putValue(b, OnivValue());
    EXPECT_EQ(b.words(), (Words{0x1FFFFFFFFFFFFFFFull, 0xC000000000000000ull, 1ull << 60, 0xC100000000000000ull,
                                0x8000000000000000ull, 0xCE00000000000000ull, 0x1000000000000000ull, 0xC100000000000000ull,
                                uint64_t(-(int64_t(1) << 60) - 1), 0xCD00000000000000ull}));
}

TEST(U64Writer, ValuesReadBackThroughTheReader) {
    std::map<std::string, OnivValue> m{{"a", OnivValue::u(7)}, {"b", OnivValue::str("x")},
                                       {"c", OnivValue::d(-0.25)}, {"d", OnivValue::s(-5)}};
    OnivValue list;
    list.setFromU64Vector({1, 2});
    m["e"] = list;
    OnivU64Buffer b;
    OnivU64JsonWriter::putValueMap(b, m);
    const Words all = b.words();
    r0master::OnivU64JsonReader r(all);
    OnivValueMap back;
    r.readValueMap(back);
    EXPECT_EQ(back, m);
}

TEST(U64Writer, AResponseErrorReplacesWhatFollowedItsCode) {
    // An open response after one word of other data, holding a result of two words.
    OnivU64Buffer b;
    b.push(42);
    const Words open{kOpenMessageHeader, 0x0000000700000001ull, 7, 0, 0xC000000000000000ull, 1ull << 62};
    b.append(open.data(), open.size());
    OnivU64JsonWriter::putResponseError(b, 1, -5, "no");
    EXPECT_EQ(b.words(), cat(Words{42, kOpenMessageHeader, 0x0000000700000001ull, 7, 0xFFFFFFFFFFFFFFFBull}, str("no")));
    // A buffer that ends inside the header is filled out to the code first.
    OnivU64Buffer shortOne;
    shortOne.push(kOpenMessageHeader);
    OnivU64JsonWriter::putResponseError(shortOne, 0, 57600, "");
    EXPECT_EQ(shortOne.words(), (Words{kOpenMessageHeader, 0, 0, 57600, 0x2000000000000000ull}));
}

// The reserved header is the placeholder and 0, over whatever the buffer's growth left there.
TEST(U64Writer, AReservedHeaderIsThePlaceholderAndZero) {
    OnivU64Buffer b;
    b.push(0x77);
    b.push(0x55);
    b.truncate(1); // the word after the first one held data before
    EXPECT_EQ(OnivU64JsonWriter::reserveMessageHeader(b), 1u);
    EXPECT_EQ(b.words(), (Words{0x77, 0xC9FFFFFFFFFFFFFFull, 0}));
    EXPECT_EQ(OnivU64JsonWriter::reserveMessageHeader(b), 3u);
    EXPECT_EQ(b.size(), 5u);
}

TEST(U64Writer, ArraysAndBooleanMembersCountThemselves) {
    OnivU64Buffer b;
    b.push(0x77); // the array need not start the buffer
    const size_t at = OnivU64JsonWriter::beginArray(b);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(b.words(), (Words{0x77, kOpenContainerHeader, 0}));
    {
        U64ContainerBuilder object(b, true);
        OnivU64JsonWriter::putMemberBool(object, U64JsonMemberKey::make("dontStop"), true);
        OnivU64JsonWriter::putMemberBool(object, U64JsonMemberKey::make("x"), false);
        object.close();
    }
    ++b[at + 1];
    b[at] = 0xA000000000000000ull | (b.size() - at);
    const Words obj = object({member("dontStop", {0xCF00000000000000ull}), member("x", {0xCE00000000000000ull})});
    Words expected{0x77, 0xA000000000000000ull | (obj.size() + 2), 1};
    expected = cat(expected, obj);
    EXPECT_EQ(b.words(), expected);
    // The reader takes both members back by key.
    r0master::OnivU64JsonReader r(b.data() + 3, b.data() + b.size());
    U64JsonReader o = r.openObject();
    bool dontStop = false, x = true, present = false;
    o.getOptionalMemberBool(U64JsonMemberKey::make("dontStop"), dontStop, present, false);
    EXPECT_TRUE(present);
    EXPECT_TRUE(dontStop);
    o.getOptionalMemberBool(U64JsonMemberKey::make("x"), x, present, true);
    EXPECT_FALSE(x);
}

TEST(OnivValueConversions, StrictConversionsAndTheirRefusals) {
    struct Case {
        OnivValue v;
        const char* u64Error;
        const char* s64Error;
        const char* boolError;
    } cases[] = {
        {OnivValue::s(-1), "Not implicitly converting negative integer to NumberU64.", nullptr, "Not implicitly converting non-0/1 integer to bool."},
        {OnivValue::u(1ull << 63), nullptr, "Not implicitly converting high positive integer to NumberS64.", "Not implicitly converting non-0/1 integer to bool."},
        {OnivValue::u((1ull << 63) - 1), nullptr, nullptr, "Not implicitly converting non-0/1 integer to bool."},
        {OnivValue::u(1), nullptr, nullptr, nullptr},
        {OnivValue::d(1.0), "Not implicitly converting Null/String/Array/Object/NumberDouble to NumberU64.",
         "Not implicitly converting Null/String/Array/Object/NumberDouble to NumberS64.",
         "Not implicitly converting Null/String/Array/Object/NumberDouble to bool."},
    };
    for (const Case& c : cases) {
        Thrown t = catchError([&] { c.v.getAsU64(); });
        EXPECT_EQ(t.message, c.u64Error ? c.u64Error : "");
        t = catchError([&] { c.v.getAsS64(); });
        EXPECT_EQ(t.message, c.s64Error ? c.s64Error : "");
        t = catchError([&] { c.v.getAsBool(); });
        EXPECT_EQ(t.message, c.boolError ? c.boolError : "");
    }
    EXPECT_EQ(OnivValue::s(-1).getAsS64(), -1);
    EXPECT_TRUE(OnivValue::u(1).getAsBool());
    uint64_t n = 0;
    EXPECT_EQ(catchError([&] { OnivValue().getU64JsonDataForObjectOrArray(n); }).message,
              "getU64JsonDataForObjectOrArray() may only be called for Object or Array.");
    const Words empty{0xB000000000000002ull, 0};
    OnivValue::fromWords(OnivValue::Object, empty.data(), 2).getU64JsonDataForObjectOrArray(n);
    EXPECT_EQ(n, 2u);
    const uint8_t bytes[] = {1, 2, 3};
    OnivValue packed;
    packed.setFromBytes(bytes, 3);
    EXPECT_EQ(packed.bytes.size(), 16u);
    uint64_t w[2];
    std::memcpy(w, packed.bytes.data(), 16);
    EXPECT_EQ(w[0], 0x8000000000000001ull);
    EXPECT_EQ(w[1], 0x0000000000030201ull);
    OnivValue none;
    none.setFromU64Vector({});
    EXPECT_TRUE(none.isZeroOrEmpty());
    EXPECT_FALSE(none.isTrue());
}

TEST(OnivValueConversions, TruthOfEveryKind) {
    auto words = [](uint32_t kind, Words w) { return OnivValue::fromWords(kind, w.data(), w.size()); };
    struct Case {
        OnivValue v;
        bool truth;
    } cases[] = {
        {OnivValue(), false},
        {OnivValue::b(false), false},
        {OnivValue::u(2), true},
        {OnivValue::s(0), false},
        {OnivValue::d(-0.0), false},
        {OnivValue::d(std::nan("")), true},
        {OnivValue::str("true"), true},
        {OnivValue::str(" Enabled\n"), true},
        {OnivValue::str("0x10"), true},
        {OnivValue::str("0.0"), false},
        {OnivValue::str("1e-3"), true},
        {OnivValue::str("maybe"), false},
        {OnivValue::str("on"), false},
        {words(OnivValue::Array, {0xA000000000000002ull, 0}), false},
        {words(OnivValue::Array, {0x8000000000000001ull, 0}), true},
        {words(OnivValue::Object, {0xB000000000000004ull, 1, 0x2000000000000161ull, 1}), true},
        {words(OnivValue::Message, {0xE020000000000003ull, 0, 0}), false},
        {words(OnivValue::Message, {0xE220000000000004ull, 0, 0, 0}), false},
        {OnivValue::fromWords(OnivValue::Object, nullptr, 0), false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].v.isTrue(), cases[i].truth) << i;
}
