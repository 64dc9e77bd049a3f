// The marshaller: versions and gates, call-type names, primitive and string forms, and the
// refusal of values the message cannot hold.
#include "huveserver/marshaller.h"

#include <gtest/gtest.h>

#include <set>

using namespace vrtapi;

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return v;
}

TEST(HuveMarshaller, StartsAtTwoPointZeroAndNameLengthFollowsTheVersion) {
    HUVEMarshaller m;
    EXPECT_EQ(m.version(), 0x20000u);
    EXPECT_EQ(m.nameLength(), 64);
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x20000, 64}, {0x60000, 64}, {0x6FFFF, 64}, {0x70000, 1024}, {0x70001, 1024}, {0x20000, 64}};
    for (auto [version, length] : cases) {
        EXPECT_EQ(m.setVersion(version), length) << std::hex << version;
        EXPECT_EQ(m.version(), version);
        EXPECT_EQ(m.nameLength(), length);
    }
}

TEST(HuveMarshaller, Gates) {
    // Versions: 2.0 2.1 3.0 3.1 4.0 6.0 6.1 6.5 7.0
    const uint32_t versions[] = {0x20000, 0x20001, 0x30000, 0x30001, 0x40000, 0x60000, 0x60001, 0x60005, 0x70000};
    struct Row {
        Gate gate;
        const char* open; // one character per version
    };
    const Row rows[] = {
        {Gate::Always, "111111111"},        {Gate::Exactly20, "100000000"}, {Gate::Is20or30, "101000000"},
        {Gate::After20, "011111111"},       {Gate::After20UpTo30, "011000000"}, {Gate::After30, "000111111"},
        {Gate::Before60, "111110000"},      {Gate::From60, "000001111"},    {Gate::Above60, "000000111"},
        {Gate::From70, "000000001"},
    };
    HUVEMarshaller m;
    for (const Row& row : rows)
        for (size_t i = 0; i < std::size(versions); ++i) {
            m.setVersion(versions[i]);
            EXPECT_EQ(m.open(row.gate), row.open[i] == '1') << "gate " << int(row.gate) << " at " << std::hex
                                                             << versions[i];
        }
}

TEST(HuveMarshaller, NamesOfMessages) {
    HUVEMarshaller m;
    struct Case {
        std::vector<uint32_t> header;
        const char* name;
    };
    const Case cases[] = {
        {{0, 37}, "ZOBI_PROFILE_GETTRACE"},
        {{0, 38}, "Unknown Call"},
        {{0, 101}, "Unknown Call"},
        {{0, 171}, "HUVESimulationFactory_Instantiate"},
        {{0, 172}, "Unknown Call"},
        {{0, 0}, "ZOBI_XFACE_ADDREF"},
        {{0, 98}, "ZOBI_CACHE_GETINFO"},
        {{0, 129}, "ZOBI_GET_DISASSEMBLER"},
        {{0, 130}, "Unknown Call"},
        {{0, 138}, "HUVE_BPT_READ"},
        {{1, 15}, "HUVE_CB_ProfileRegisterHazard"},
        {{2, 15}, "HUVE_CB_ProfileRegisterHazard"},
        {{1, 16}, "Unknown Call"},
        {{1, 169}, "Unknown Call"},
        {{4, 0}, "Unknown Call Type"},
        {{3, 7, 0, 160}, "RQB_XFACE_CONNECT"},
        {{3, 7, 3, 0}, "Unknown Call Type"},
        {{3, 7, 1, 0}, "HUVE_CB_AppliOpen"},
        {{3, 7}, "Unknown Call Type"}, // a sequenced header needs four words
    };
    for (const Case& c : cases)
        EXPECT_STREQ(m.nameOfMessage(c.header.data(), c.header.size()), c.name) << c.header[0] << "," << c.header[1];
    EXPECT_STREQ(m.nameOfCall(0, 160), "RQB_XFACE_CONNECT");
    EXPECT_STREQ(m.nameOfCall(5, 0), "Unknown Call Type");
}

TEST(HuveMarshaller, CallNamesRunInFourRuns) {
    HUVEMarshaller m;
    EXPECT_EQ(m.callNameCount(), 103u);
    EXPECT_EQ(m.callbackNameCount(), 16u);
    std::set<std::string> names;
    for (uint32_t n = 0; n < 300; ++n) {
        const bool named = n <= 37 || (n >= 98 && n <= 100) || (n >= 102 && n <= 129) || (n >= 138 && n <= 171);
        const std::string name = m.nameOfCall(0, n);
        EXPECT_EQ(name != "Unknown Call", named) << n;
        if (named) names.insert(name);
    }
    EXPECT_EQ(names.size(), 103u); // no name twice
}

TEST(HuveMarshaller, AddressWidth) {
    HUVEMarshaller m;
    struct Case {
        uint32_t version;
        std::vector<uint8_t> bytes;
        uint64_t decoded;
    };
    const Case cases[] = {
        {0x20000, bytesOf({5, 0, 0, 0}), 5},
        {0x20001, bytesOf({5, 0, 0, 0, 1, 0, 0, 0}), 0x100000005ull},
        {0x30000, bytesOf({5, 0, 0, 0, 1, 0, 0, 0}), 0x100000005ull},
    };
    for (const Case& c : cases) {
        m.setVersion(c.version);
        WireWriter w;
        m.putAddr(w, 0x100000005ull);
        EXPECT_EQ(w.bytes(), c.bytes);
        WireReader r(w.bytes());
        uint64_t a = 0;
        ASSERT_TRUE(m.getAddr(r, a));
        EXPECT_EQ(a, c.decoded);
    }
}

TEST(HuveMarshaller, IntegersAreLittleEndian) {
    HUVEMarshaller m;
    WireWriter w;
    m.putU8(w, 0x01);
    m.putBool(w, true);
    m.putU16(w, 0x0302);
    m.putU32(w, 0x07060504);
    m.putU64(w, 0x0f0e0d0c0b0a0908ull);
    m.putU32Since(w, 0xFFFFFFFF); // closed at 2.0
    EXPECT_EQ(w.bytes(), bytesOf({1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    WireReader r(w.bytes());
    uint8_t a;
    bool b;
    uint16_t c;
    uint32_t d, e = 42;
    uint64_t f;
    ASSERT_TRUE(m.getU8(r, a) && m.getBool(r, b) && m.getU16(r, c) && m.getU32(r, d) && m.getU64(r, f) &&
                m.getU32Since(r, e));
    EXPECT_EQ(e, 42u); // untouched when the gate is closed
    EXPECT_EQ(f, 0x0f0e0d0c0b0a0908ull);
    // Any non-zero byte reads as true.
    const auto seven = bytesOf({7});
    WireReader t(seven);
    ASSERT_TRUE(m.getBool(t, b));
    EXPECT_TRUE(b);
}

TEST(HuveMarshaller, ReadingPastTheEndFailsAndStaysFailed) {
    HUVEMarshaller m;
    const auto three = bytesOf({1, 2, 3});
    WireReader r(three);
    uint32_t v = 99;
    EXPECT_FALSE(m.getU32(r, v));
    EXPECT_EQ(v, 99u);
    EXPECT_NE(r.error().find("message ends"), std::string::npos) << r.error();
    uint8_t b;
    EXPECT_FALSE(m.getU8(r, b)); // the reader stays failed
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(HuveMarshaller, BoundedStrings) {
    HUVEMarshaller m;
    struct Case {
        const char* what;
        std::vector<uint8_t> wire;
        int64_t limit;
        bool skip;
        bool ok;
        std::string text;
        size_t consumed;
    };
    const Case cases[] = {
        {"stops after the NUL", bytesOf({'a', 'b', 0, 'c'}), 64, true, true, "ab", 3},
        {"limit reached: next byte is the terminator", bytesOf({'a', 'b', 'c', 'x', 'y'}), 3, true, true, "abc", 4},
        {"limit reached, no skip", bytesOf({'a', 'b', 'c', 'x'}), 3, false, true, "abc", 3},
        {"limit 0 consumes one byte", bytesOf({'z', 'q'}), 0, true, true, "", 1},
        {"limit 0, no skip, consumes nothing", bytesOf({'z'}), 0, false, true, "", 0},
        {"NUL short of a limit past the end", bytesOf({'a', 0}), 100000, true, true, "a", 2},
        {"no NUL before the end", bytesOf({'a', 'b'}), 64, true, false, "", 0},
        {"terminator byte missing", bytesOf({'a', 'b'}), 2, true, false, "", 0},
        {"limit 0 at the end", {}, 0, true, false, "", 0},
    };
    for (const Case& c : cases) {
        WireReader r(c.wire);
        std::string s;
        EXPECT_EQ(m.getString(r, s, c.limit, c.skip), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(s, c.text) << c.what;
            EXPECT_EQ(r.position(), c.consumed) << c.what;
        }
    }
    // Encoding: at most limit-1 characters and a NUL.
    WireWriter w;
    m.putString(w, "abcdef", 4);
    m.putString(w, "abc", 1);
    m.putString(w, nullptr, 8);
    EXPECT_EQ(w.bytes(), bytesOf({'a', 'b', 'c', 0, 0, 0}));
}

TEST(HuveMarshaller, WholeAndLengthPrefixedStrings) {
    HUVEMarshaller m;
    WireWriter w;
    m.putWholeString(w, nullptr);
    m.putWholeString(w, "hi");
    m.putStdString(w, "");
    m.putStdString(w, "ok");
    EXPECT_EQ(w.bytes(), bytesOf({0, 'h', 'i', 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 'o', 'k', 0}));
    WireReader r(w.bytes());
    std::string a, b, c, d;
    ASSERT_TRUE(m.getWholeString(r, a) && m.getWholeString(r, b) && m.getStdString(r, c) && m.getStdString(r, d));
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "hi");
    EXPECT_EQ(c, "");
    EXPECT_EQ(d, "ok");

    // A whole string keeps its first 1000 characters and still consumes the rest.
    WireWriter big;
    m.putWholeString(big, std::string(1500, 'w').c_str());
    m.putU8(big, 9);
    WireReader br(big.bytes());
    std::string s;
    uint8_t after = 0;
    ASSERT_TRUE(m.getWholeString(br, s) && m.getU8(br, after));
    EXPECT_EQ(s.size(), 1000u);
    EXPECT_EQ(after, 9);

    struct Refusal {
        const char* what;
        std::vector<uint8_t> wire;
        bool std;
    };
    const Refusal refusals[] = {
        {"whole string without a NUL", bytesOf({'a', 'b'}), false},
        {"length beyond the message", bytesOf({9, 0, 0, 0, 'a', 0}), true},
        {"length cut short", bytesOf({5, 0}), true},
        {"huge length", bytesOf({0xff, 0xff, 0xff, 0xff, 'a'}), true},
    };
    for (const Refusal& f : refusals) {
        WireReader fr(f.wire);
        std::string out;
        EXPECT_FALSE(f.std ? m.getStdString(fr, out) : m.getWholeString(fr, out)) << f.what;
        EXPECT_FALSE(fr.error().empty()) << f.what;
    }
    // Zero length: the empty string; no NUL in the bytes: all of them.
    const auto zero = bytesOf({0, 0, 0, 0});
    WireReader zr(zero);
    std::string z = "x";
    ASSERT_TRUE(m.getStdString(zr, z));
    EXPECT_EQ(z, "");
    const auto full = bytesOf({2, 0, 0, 0, 'a', 'b'});
    WireReader fr(full);
    ASSERT_TRUE(m.getStdString(fr, z));
    EXPECT_EQ(z, "ab");
}

TEST(HuveMarshaller, OpenNames) {
    HUVEMarshaller m; // name length 64
    WireWriter w;
    m.putOpenName(w, std::string(64, 'g').c_str());
    m.putOpenName(w, "short");
    EXPECT_EQ(w.size(), 64u + 6u);
    WireReader r(w.bytes());
    char a[1024], b[1024];
    ASSERT_TRUE(m.getOpenName(r, a, sizeof a) && m.getOpenName(r, b, sizeof b));
    EXPECT_EQ(std::string(a), std::string(64, 'g'));
    EXPECT_STREQ(b, "short");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(HuveMarshaller, StringListsTravelAfterTwoPointZero) {
    HUVEMarshaller m;
    WireWriter w;
    m.putStringList(w, {"a", "b"});
    EXPECT_EQ(w.size(), 0u);
    m.setVersion(0x20001);
    m.putStringList(w, {"a", "bc"});
    EXPECT_EQ(w.bytes(), bytesOf({2, 0, 0, 0, 'a', 0, 'b', 'c', 0}));
    WireReader r(w.bytes());
    std::vector<std::string> l;
    ASSERT_TRUE(m.getStringList(r, l));
    EXPECT_EQ(l, (std::vector<std::string>{"a", "bc"}));
    const auto huge = bytesOf({0xff, 0xff, 0xff, 0x0f, 'a', 0});
    WireReader hr(huge);
    EXPECT_FALSE(m.getStringList(hr, l));
}

} // namespace
