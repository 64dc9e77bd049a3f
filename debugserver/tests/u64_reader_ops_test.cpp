// The reader's signed, floating, string, value, map, array and response operations, and the
// whole-object decoders of resource descriptions, read results and simulation time.
#include "dbgsrv/u64_json_reader.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace oniv;
using namespace u64test;
using oniv::r0master::OnivU64JsonReader;

TEST(U64ReaderNumbers, SignedAndDoubleConversionTable) {
    struct Case {
        Words words;
        const char* s64Error; // null: reads as s64
        int64_t s64;
        const char* doubleError;
        double d;
    } cases[] = {
        {{5}, nullptr, 5, nullptr, 5.0},
        {{0xFFFFFFFFFFFFFFFFull}, "Cannot convert non-numeric type or high positive number to NumberS64.", 0, nullptr,
         18446744073709551615.0},
        {{0x1FFFFFFFFFFFFFFFull}, nullptr, -1, nullptr, -1.0},
        {{0xC000000000000000ull, 0x8000000000000000ull}, "Cannot convert high positive number to NumberS64.", 0,
         nullptr, 9223372036854775808.0},
        {{0xC100000000000000ull, ~uint64_t(0)}, nullptr, -1, nullptr, -1.0},
        {dbl(-2.75), nullptr, -2, nullptr, -2.75},
        {dbl(9223372036854775808.0), "Double out of range when converting to NumberS64.", 0, nullptr,
         9223372036854775808.0},
        {dbl(std::nan("")), "Double out of range when converting to NumberS64.", 0, nullptr, std::nan("")},
        {{0xCE00000000000000ull}, nullptr, 0, nullptr, 0.0},
        {{0xCF00000000000000ull}, nullptr, 1, nullptr, 1.0},
        {str("x"), "Cannot convert non-numeric type or high positive number to NumberS64.", 0,
         "Cannot convert non-numeric type to double.", 0},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        int64_t s = 0;
        Thrown t = catchError([&] { r.readS64(s); });
        if (c.s64Error) {
            EXPECT_EQ(t.message, c.s64Error);
            EXPECT_EQ(r.pos, c.words.data());
        } else {
            EXPECT_FALSE(t.thrown) << t.message;
            EXPECT_EQ(s, c.s64);
            EXPECT_EQ(r.pos, c.words.data() + c.words.size());
        }
        OnivU64JsonReader rd(c.words);
        double d = 0;
        t = catchError([&] { rd.readDouble(d); });
        if (c.doubleError) {
            EXPECT_EQ(t.message, c.doubleError);
        } else if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_EQ(d, c.d);
        }
    }
    // The edge cases of the unsigned reader around 2^64.
    const Words nearWords = dbl(18446744073709549568.0), overWords = dbl(18446744073709551616.0);
    OnivU64JsonReader near(nearWords);
    EXPECT_EQ(near.readU64(), 0xFFFFFFFFFFFFF800ull);
    OnivU64JsonReader over(overWords);
    EXPECT_EQ(catchError([&] { over.readU64(); }).message, "Double out of range when converting to NumberU64.");
}

TEST(U64ReaderStrings, SizesOfBothFormsAndTheMemberNameMode) {
    struct Case {
        std::string text;
        size_t words;
    } cases[] = {{"", 1}, {"abcdef", 1}, {"abcdefg", 1}, {"abcdefgh", 2}, {std::string(255, 'a'), 32},
                 {std::string(256, 'a'), 33}, {std::string("abcdef\x1f"), 2}};
    for (const Case& c : cases) {
        const Words w = str(c.text);
        EXPECT_EQ(w.size(), c.words) << c.text.size();
        EXPECT_EQ(OnivU64JsonReader::elementSizeInWords(w[0]), c.words);
        OnivU64JsonReader r(w);
        std::string out;
        r.readString(out);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(r.pos, w.data() + w.size());
    }
    const Words number{7};
    OnivU64JsonReader v(number), m(number);
    std::string out;
    Thrown t = catchError([&] { v.readString(out); });
    EXPECT_EQ(t.className, "OnivErrorTypeMismatch");
    EXPECT_EQ(t.message, "Value is not a string.");
    t = catchError([&] { m.readString(out, true); });
    EXPECT_EQ(t.className, "OnivErrorU64JsonEncodingError");
    EXPECT_EQ(t.message, "Member name is not a string.");
}

TEST(U64ReaderValues, ClassifiesAndCapturesEveryKind) {
    const Words obj = object({member("a", {1})});
    const Words packed{0x8000000000000002ull, 4, 5};
    struct Case {
        Words words;
        uint32_t kind;
        uint64_t number;
        std::string display;
    } cases[] = {
        {{0xCD00000000000000ull}, OnivValue::Null, 0, "null"},
        {{0xCF00000000000000ull}, OnivValue::Boolean, 1, "true"},
        {{255}, OnivValue::NumberU64, 255, "0xff"},
        {{0xC000000000000000ull, 1ull << 62}, OnivValue::NumberU64, 1ull << 62, "0x4000000000000000"},
        {{0x1FFFFFFFFFFFFFF0ull}, OnivValue::NumberS64, uint64_t(-16), "-0x10"},
        {dbl(0.5), OnivValue::NumberDouble, 0x3FE0000000000000ull, "0.5"},
        {str("hi"), OnivValue::String, 0, "hi"},
        {packed, OnivValue::Array, 0, "[4,5]"},
        {obj, OnivValue::Object, 0, "{\"a\":1}"},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        EXPECT_EQ(r.getValueType(), c.kind);
        OnivValue v;
        r.readValue(v);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.number, c.number);
        EXPECT_EQ(v.toDisplayString(), c.display);
        EXPECT_EQ(r.pos, c.words.data() + c.words.size());
        if (c.kind >= OnivValue::Array) { EXPECT_EQ(v.bytes.size(), c.words.size() * 8); }
    }
    const Words badNull{0xCD00000000000001ull};
    OnivU64JsonReader r(badNull);
    OnivValue v;
    EXPECT_EQ(catchError([&] { r.readValue(v); }).message, "Got non-Null value when expecting Null.");
    EXPECT_EQ(r.pos, badNull.data());
    const Words invalid{0xD000000000000000ull};
    OnivU64JsonReader ri(invalid);
    EXPECT_EQ(catchError([&] { ri.readValue(v); }).message, "Invalid MSB4 in uint64_t 0xD000000000000000.");
}

TEST(U64ReaderValues, ValueMapKeepsTheLastOfEqualNamesAndNamesMismatches) {
    const Words w = cat(object({member("x", {1}), member("y", str("t")), member("x", {2})}), {99});
    OnivU64JsonReader r(w);
    OnivValueMap m{{"old", OnivValue::u(1)}};
    r.readValueMap(m);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m["x"], OnivValue::u(2));
    EXPECT_EQ(m["y"], OnivValue::str("t"));
    EXPECT_EQ(r.pos, w.data() + w.size() - 1);
    const Words bad = object({member("flag", {0xCD00000000000007ull})});
    OnivU64JsonReader rb(bad);
    Thrown t = catchError([&] { rb.readValueMap(m); });
    EXPECT_EQ(t.message, "Got non-Null value when expecting Null.");
    EXPECT_EQ(t.data, "{name:\"flag\"}");
    EXPECT_EQ(rb.pos, bad.data() + bad.size());
}

TEST(U64ReaderValues, SignedAndAnyKindMembersByKey) {
    const Words w = object({member("code", {0x1FFFFFFFFFFFFFFFull}), member("data", str("d")), member("flag", {7})});
    OnivU64JsonReader r(w);
    U64JsonReader o = r.openObject();
    int64_t code = 0;
    o.getMemberS64(U64JsonMemberKey::make("code"), code);
    EXPECT_EQ(code, -1);
    OnivValue v = OnivValue::u(5);
    EXPECT_FALSE(o.getOptionalMemberValue(U64JsonMemberKey::make("none"), v));
    EXPECT_EQ(v, OnivValue::u(5));
    EXPECT_TRUE(o.getOptionalMemberValue(U64JsonMemberKey::make("data"), v));
    EXPECT_EQ(v, OnivValue::str("d"));
    const Thrown missing = catchError([&] { o.getMemberS64(U64JsonMemberKey::make("none"), code); });
    EXPECT_EQ(missing.className, "OnivErrorUnknownMember");
    EXPECT_EQ(missing.data, "{name:\"none\"}");
    const Words bad = object({member("code", str("x")), member("data", {0xCD00000000000001ull})});
    OnivU64JsonReader rb(bad);
    U64JsonReader ob = rb.openObject();
    const Thrown text = catchError([&] { ob.getMemberS64(U64JsonMemberKey::make("code"), code); });
    EXPECT_EQ(text.code, E_type_mismatch);
    EXPECT_EQ(text.data, "{name:\"code\"}");
    const Thrown null = catchError([&] { ob.getOptionalMemberValue(U64JsonMemberKey::make("data"), v); });
    EXPECT_EQ(null.message, "Got non-Null value when expecting Null.");
    EXPECT_EQ(null.data, "{name:\"data\"}");
}

TEST(U64ReaderContainers, ArraysCountsSkipsAndExtents) {
    const Words a = array({{1}, str("abc")});
    OnivU64JsonReader r(a);
    U64ArrayCursor c = r.openArray();
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(r.pos, a.data() + 2);
    c.close();
    EXPECT_EQ(r.pos, a.data() + a.size());
    struct Case {
        Words words;
        const char* message;
    } refusals[] = {
        {{0xA000000000000003ull, 1u << 30, 0}, "Malformatted array."}, // a count no words can hold
        {{0xA000000000000001ull, 0}, "Malformatted array."},
        {{0xA000000000000009ull, 0}, "Array length exceeds data length."},
        {{0xB000000000000002ull, 0}, "Expected array."},
        {{0xA000000000000002ull}, "Out of data."},
    };
    for (const auto& f : refusals) {
        OnivU64JsonReader rr(f.words);
        EXPECT_EQ(catchError([&] { rr.openArray(); }).message, f.message);
    }
    const Words truncated{0xA000000000000009ull, 0, 0};
    OnivU64JsonReader s(truncated);
    EXPECT_EQ(catchError([&] { s.skipValue(); }).message, "Out of data.");
    EXPECT_EQ(s.pos, truncated.data() + truncated.size());
    OnivU64JsonReader e(truncated);
    const uint64_t *first = nullptr, *last = nullptr;
    EXPECT_EQ(catchError([&] { e.valueExtent(first, last); }).message, "Out of data.");
    EXPECT_EQ(e.pos, truncated.data());
    const Words zero{0xB000000000000000ull, 0};
    OnivU64JsonReader z(zero);
    EXPECT_EQ(catchError([&] { z.skipValue(); }).message, "Malformatted object.");
}

TEST(U64ReaderContainers, FindMemberSkipsASimilarLongNameWhole) {
    const Words w = object({member("abcdefgXXXXXXXXX", object({member("z", {1})})), member("abcdefgYYYYYYYYY", {7})});
    OnivU64JsonReader r(w);
    U64JsonReader o = r.openObject();
    ASSERT_TRUE(o.findMember(U64JsonMemberKey::make("abcdefgYYYYYYYYY")));
    EXPECT_EQ(r.readU64(), 7u);
    const Words empty = object({});
    OnivU64JsonReader re(empty);
    U64JsonReader eo = re.openObject();
    EXPECT_FALSE(eo.findMember(U64JsonMemberKey::make("a")));
}

TEST(U64ReaderResponses, OpenResponseChecksInOrder) {
    struct Case {
        Words words;
        const char* message;
    } cases[] = {
        {{0xE220000000000004ull, 0, 0, 0}, "Out of data."},
        {{0xE020000000000005ull, 0, 0, 0, 0}, "Expected response."},
        {{0xE221000000000005ull, 0, 0, 0, 0}, "Unrecognised JSON-RPC version"},
        {{0xE220000000000006ull, 0, 0, 0, 0}, "Response length exceeds data length."},
        {{0xE220000000000004ull, 0, 0, 0, 0}, "Malformatted response."},
        {{0xE220000000000005ull, 0, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        OnivU64JsonReader r(c.words);
        U64ResponseCursor cursor;
        Thrown t = catchError([&] { cursor = r.openResponse(); });
        if (!c.message) {
            EXPECT_FALSE(t.thrown);
            EXPECT_EQ(cursor.end, c.words.data() + 5);
            EXPECT_EQ(r.pos, c.words.data() + 1);
        } else {
            EXPECT_EQ(t.message, c.message);
        }
    }
}

TEST(ClientDecoders, ResourceInfoWithEveryMemberAndItsDefaults) {
    const Words full = object({
        member("rscId", {4}), member("name", str("R0")), member("cname", str("r0")),
        member("description", str("d")), member("format", str("f")), member("bitWidth", {32}),
        member("type", str("numericSigned")),
        member("enums", array({object({member("value", {1}), member("symbol", str("ON"))})})),
        member("rwMode", str("r")), member("subRscId", {9}),
        member("tags", object({member("isInstructionCounter", {0xCF00000000000000ull})})),
        member("parentRscId", {2}), member("registerInfo", object({member("lsbOffset", {3})})),
    });
    OnivU64JsonReader r(full);
    ResourceInfo info;
    readResourceInfo(r, info);
    EXPECT_EQ(r.pos, full.data() + full.size());
    EXPECT_EQ(info.rscId, 4u);
    EXPECT_EQ(info.name, "R0");
    EXPECT_EQ(info.cname, "r0");
    EXPECT_EQ(info.format, "f");
    EXPECT_EQ(info.bitWidth, 32u);
    ASSERT_EQ(info.enums.size(), 1u);
    EXPECT_EQ(info.enums[0].value, OnivValue::u(1));
    EXPECT_EQ(info.enums[0].symbol, "ON");
    EXPECT_EQ(info.subRscId, 9u);
    EXPECT_TRUE(info.tags.at("isInstructionCounter").isTrue());
    EXPECT_EQ(info.parentRscId, 2u);
    EXPECT_TRUE(info.hasRegisterInfo);
    EXPECT_EQ(info.registerInfo.lsbOffset, 3u);
    EXPECT_FALSE(info.hasParameterInfo);

    const Words least = object({member("name", str("n")), member("cname", str("c")), member("bitWidth", {1})});
    OnivU64JsonReader rl(least);
    ResourceInfo d;
    readResourceInfo(rl, d);
    EXPECT_EQ(d.rscId, ~uint64_t(0));
    EXPECT_EQ(d.subRscId, ~uint64_t(0));
    EXPECT_EQ(d.parentRscId, ~uint64_t(0));
    EXPECT_TRUE(d.enums.empty());
    EXPECT_TRUE(d.tags.empty());

    struct Bad {
        Words words;
        const char* message;
        const char* data;
    } bad[] = {
        {object({member("name", str("n")), member("bitWidth", {1})}), "Unknown object member.", "{name:\"cname\"}"},
        {object({member("name", str("n")), member("cname", str("c")), member("bitWidth", str("x"))}),
         "Cannot convert non-numeric type to Number.", "{name:\"bitWidth\"}"},
        {object({member("name", str("n")), member("cname", str("c")), member("bitWidth", {1}),
                 member("enums", {0xA000000000000003ull, 0xFFFFFFFFFFFull, 0})}),
         "Malformatted array.", ""},
    };
    for (const Bad& b : bad) {
        OnivU64JsonReader rb(b.words);
        ResourceInfo x;
        Thrown t = catchError([&] { readResourceInfo(rb, x); });
        EXPECT_EQ(t.message, b.message);
        EXPECT_EQ(t.data, b.data);
        EXPECT_EQ(rb.pos, b.words.data() + b.words.size());
    }
}

TEST(ClientDecoders, ReadResultAndSimulationTime) {
    const Words w = object({member("data", {0x8000000000000001ull, 42}), member("strings", array({str("a"), str("b")})),
                            member("error", {0x8000000000000000ull})});
    OnivU64JsonReader r(w);
    ResourceReadResult out;
    readResourceReadResult(r, out);
    EXPECT_EQ(out.data, Words{42});
    EXPECT_EQ(out.strings, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(out.undefinedBits.empty());
    const Words noData = object({member("strings", array({}))});
    OnivU64JsonReader rn(noData);
    EXPECT_EQ(catchError([&] { readResourceReadResult(rn, out); }).data, "{name:\"data\"}");

    const Words time = object({member("ticks", {100}), member("other", str("skip me")), member("tickHz", {1000}),
                               member("running", {1})});
    OnivU64JsonReader rt(time);
    SimulationTimeObject t;
    readSimulationTimeObject(rt, t);
    EXPECT_EQ(t.ticks, 100u);
    EXPECT_EQ(t.tickHz, 1000u);
    EXPECT_TRUE(t.running);
    EXPECT_EQ(rt.pos, time.data() + time.size());
    struct Bad {
        Words words;
        const char* className;
        const char* data;
    } bad[] = {
        {object({member("ticks", {1}), member("tickHz", {1})}), "OnivErrorUnknownMember", "{name:\"running\"}"},
        {object({member("ticks", {1}), member("tickHz", {1}), member("running", {2})}), "OnivErrorTypeMismatch",
         "{name:\"running\"}"},
        {object({member("tickHz", {1}), member("running", {1})}), "OnivErrorUnknownMember", "{name:\"ticks\"}"},
    };
    for (const Bad& b : bad) {
        OnivU64JsonReader rb(b.words);
        Thrown e = catchError([&] { readSimulationTimeObject(rb, t); });
        EXPECT_EQ(e.className, b.className);
        EXPECT_EQ(e.data, b.data);
    }
}
