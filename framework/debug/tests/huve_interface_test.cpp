// The register-table builder of hand-written components' debug classes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mfw/huve_interface.h"

using namespace vrtapi;
using mfw::AccessFuncResult;

namespace {

// Stands for a hand-written component's debug class. The two overrides serve registers whose group
// names no hooks, while readName and writeName are bound as group hooks. The ids they receive are
// the model's, not the debugger's register numbers.
class CacheDebug : public qzs::HUVEInterface {
public:
    CacheDebug() : qzs::HUVEInterface("top.l2", nullptr) {}

    // The id is logged even when the read is then refused. A successful read copies eight bytes
    // whatever the register's width, and an id not seen before reads as zero because the map
    // creates its entry.
    AccessFuncResult readRegisterValue(uint32_t id, uint8_t* value, bool) override {
        reads.push_back(id);
        if (id == failingId)
            return HUVE_STATUS_PermissionDenied;
        std::memcpy(value, &values[id], 8);
        return 0;
    }
    AccessFuncResult writeRegisterValue(uint32_t id, uint8_t* value, bool) override {
        if (id == failingWriteId)
            return HUVE_STATUS_PermissionDenied;
        std::memcpy(&values[id], value, 8);
        return 0;
    }
    AccessFuncResult readName(uint32_t id, uint8_t* value, bool sideEffects) {
        // The offset of 100 tells this hook's entries from those of readRegisterValue in the
        // shared log.
        reads.push_back(100 + id);
        nameSideEffects.push_back(sideEffects);
        // The text is written whatever result follows, so a test can check what a view does with
        // the data of a failing hook.
        std::strcpy(reinterpret_cast<char*>(value), "abc");
        return nameResult;
    }
    AccessFuncResult writeName(uint32_t, uint8_t* value, bool sideEffects) {
        written = reinterpret_cast<const char*>(value);
        nameSideEffects.push_back(sideEffects);
        return nameWriteResult;
    }

    std::map<uint32_t, uint64_t> values;
    std::vector<uint32_t> reads;
    std::string written;
    std::vector<bool> nameSideEffects;
    AccessFuncResult nameResult = 0;
    AccessFuncResult nameWriteResult = 0;
    // All ones matches no id used in these tests, which means that no access fails until a test
    // sets another value.
    uint32_t failingId = 0xFFFFFFFFu;
    uint32_t failingWriteId = 0xFFFFFFFFu;
};

// Finds the debugger's number for a register by walking the map of groups 0 to 7, with room for 16
// registers per group. Groups that answer with an error are skipped, and all ones means that the
// name was not found, so callers check for it before use.
uint32_t numberOf(mfw::HUVEBase& h, const char* name) {
    for (uint32_t g = 0; g < 8; ++g) {
        HUVERegInfo_t info[16];
        uint32_t n = 0;
        if (h.HUVERegGetMap(g, 0, 16, &n, info) != HUVE_STATUS_OK)
            continue;
        for (uint32_t i = 0; i < n; ++i)
            if (std::strcmp(info[i].name, name) == 0)
                return info[i].regNumber;
    }
    return 0xFFFFFFFFu;
}

// Builds two registers with three fields and follows them through the table, the debugger's calls
// and the raw hooks. Fields take table positions of their own: the registers land at 0 and 2, the
// fields at 1, 3 and 4.
TEST(RegisterTableBuilder, CacheInfoExample) {
    CacheDebug d;
    d.addRegisterGroup("INFO");
    EXPECT_EQ(0u, d.addRegister("CACHE_INFO", 0, 64, "info", HUVE_REG_READ_ONLY));
    d.addCompoundRegister("CACHE_INFO_MAX_INDEX", 0, 60, "max index");
    EXPECT_EQ(2u, d.addRegister("CACHE_SEL", 1, 64, "select"));
    d.addCompoundRegister("CACHE_SEL_INDEX", 0, 60, "index");
    d.addField("CACHE_SEL_METHOD", 60, 4, "method", "ByIndex,BySetWay");

    const auto& table = d.registerTable();
    ASSERT_EQ(5u, table.size());
    EXPECT_EQ("CACHE_SEL_METHOD", table[4]->name);
    EXPECT_EQ((std::vector<std::string>{"ByIndex", "BySetWay"}), table[4]->symbols);
    // A field keeps the model id of the register it was added to, here 1, although its own
    // position is 4.
    EXPECT_EQ(1u, table[4]->id);
    EXPECT_EQ("INFO", table[3]->group);
    EXPECT_EQ("CACHE_SEL", d.registerName(2));
    EXPECT_EQ("", d.registerName(5));

    // The debugger: CACHE_SEL is a compound of its two fields.
    const uint32_t sel = numberOf(d, "CACHE_SEL");
    ASSERT_NE(0xFFFFFFFFu, sel);
    uint32_t comps[4];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegGetCompound(sel, 0, 4, &n, comps));
    EXPECT_EQ(2u, n);

    // The top four bits, 60 to 63, hold 9 and the index below holds 0x123. Reading the method
    // field therefore gives 9, while the first byte of the whole register is 0x23.
    d.values[1] = (0x9ull << 60) | 0x123;
    const uint32_t method = numberOf(d, "CACHE_SEL_METHOD");
    ASSERT_NE(0xFFFFFFFFu, method);
    HUVEReg_t r;
    r.regNumber = method;
    d.reads.clear();
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegRead(1, &r, &n, 0));
    EXPECT_EQ(0x9, r.bytes[0]);
    EXPECT_EQ((std::vector<uint32_t>{1}), d.reads) << "read through its register's hook with the model's id";

    r.regNumber = sel;
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegRead(1, &r, &n, 0));
    EXPECT_EQ(0x23, r.bytes[0]);

    // The raw hooks the builder gives the default implementation: entry 2 is CACHE_SEL, model id 1.
    uint8_t bytes[8] = {};
    d.reads.clear();
    EXPECT_EQ(0u, d.entryRead(table[2].get(), bytes, false));
    EXPECT_EQ((std::vector<uint32_t>{1}), d.reads);
    EXPECT_EQ(0x23, bytes[0]);
    // Only the lowest byte changes; the other seven go back as they were read.
    bytes[0] = 0x45;
    EXPECT_EQ(0u, d.entryWrite(table[2].get(), bytes, false));
    EXPECT_EQ(0x45u, d.values[1] & 0xFF);

    // A field whose register's hook fails passes the hook's failure on; a view that reports its
    // hooks' failures (as the system cache's does) hands it to the debugger, for a read and for
    // a write alike.
    d.setHookFailuresReported(true);
    // From here on the hook refuses model id 1. The direct read names the register by table
    // position 2, the debugger's read goes through the field, and both must report the same
    // refusal.
    d.failingId = 1;
    r.regNumber = method;
    uint64_t word = 0;
    EXPECT_EQ(AccessFuncResult(HUVE_STATUS_PermissionDenied), d.RegisterRead(2, &word, false));
    EXPECT_EQ(HUVE_STATUS_PermissionDenied, d.HUVERegRead(1, &r, &n, 0));
    // Reads work again before the write is made to fail, so the status seen below can come from
    // the write hook alone.
    d.failingId = 0xFFFFFFFFu;
    d.failingWriteId = 1;
    const uint64_t before = d.values[1];
    EXPECT_EQ(AccessFuncResult(HUVE_STATUS_PermissionDenied), d.RegisterWrite(2, &word, false));
    r.regNumber = method;
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.bytes[0] = 0x3;
    EXPECT_EQ(HUVE_STATUS_PermissionDenied, d.HUVERegWrite(1, &r, &n, 0));
    EXPECT_EQ(before, d.values[1]) << "the refused write leaves the register";
}

// Hooks belong to the current group and are carried into the next one unless it names its own. A
// starts with none and falls back to the object's methods, B binds the name hooks, and C inherits
// them.
TEST(RegisterTableBuilder, GroupsKeepHooksUnlessGivenAndAlwaysTakeIsPseudo) {
    CacheDebug d;
    d.addRegisterGroup("A", {}, {}, 1);
    d.addRegister("R0", 7, 32, "");
    d.setCurrentGroup("B", qzs::HUVEInterface::hook(&d, &CacheDebug::readName),
                      qzs::HUVEInterface::hook(&d, &CacheDebug::writeName), 0);
    d.addRegisterWithFields("NAME", 3, 8, "name");
    d.setCurrentGroup("C"); // hooks stay those of B
    EXPECT_EQ(2u, d.addRegisterString("ALIAS", 4, 8, ""));

    HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegGetGroups(0, 4, &n, groups));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(1, groups[0].isPseudo);
    EXPECT_EQ(0, groups[1].isPseudo);

    d.values[7] = 0x55;
    HUVEReg_t r;
    r.regNumber = numberOf(d, "R0");
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegRead(1, &r, &n, 0));
    EXPECT_EQ(0x55, r.bytes[0]) << "first group: the object's own readRegisterValue";

    // A string register reads through the group's hook.
    std::string text;
    EXPECT_EQ(0u, d.RegisterReadString(1, text, false));
    EXPECT_EQ("abc", text);
    d.nameResult = HUVE_STATUS_GeneralError;
    EXPECT_EQ(HUVE_STATUS_GeneralError, d.RegisterReadString(1, text, false));
    EXPECT_EQ(0u, d.RegisterWriteString(1, "xyz", false));
    EXPECT_EQ("xyz", d.written);
    // The third register was declared with B's hooks still in force.
    d.reads.clear();
    r.regNumber = numberOf(d, "ALIAS");
    d.HUVERegRead(1, &r, &n, 0);
    // 104 is 100 plus ALIAS's id 4, so the read went through readName and not through the object's
    // own readRegisterValue.
    EXPECT_EQ((std::vector<uint32_t>{104}), d.reads);

    // Positions outside the table call nothing.
    uint64_t words[2] = {};
    EXPECT_EQ(0u, d.RegisterRead(99, words, false));
    EXPECT_EQ(0u, d.RegisterReadString(-1, text, false));
}

TEST(RegisterTableBuilder, StringRegisterHooksGetTheDebuggersSideEffectFlag) {
    CacheDebug d;
    d.addRegisterGroup("B", qzs::HUVEInterface::hook(&d, &CacheDebug::readName),
                       qzs::HUVEInterface::hook(&d, &CacheDebug::writeName), 0);
    d.addRegisterWithFields("NAME", 3, 8, "name");
    const uint32_t number = numberOf(d, "NAME");
    ASSERT_NE(0xFFFFFFFFu, number);
    for (uint8_t flag : {uint8_t(1), uint8_t(0)}) {
        d.nameSideEffects.clear();
        HUVEReg_t r;
        r.regNumber = number;
        uint32_t n = 0;
        ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegRead(1, &r, &n, flag));
        r.regNumber = number;
        std::memset(r.bytes, 0, sizeof r.bytes);
        std::memcpy(r.bytes, "xy", 2);
        d.HUVERegWrite(1, &r, &n, flag);
        // Two entries, one for the read and one for the write. A write that read the register
        // first would add a third and fail here.
        EXPECT_EQ((std::vector<bool>{flag != 0, flag != 0}), d.nameSideEffects) << "flag " << int(flag);
    }
}

// A string register's hook result reaches the debugger from a view that reports its hooks'
// failures; every other view answers OK with what the hook left.
TEST(RegisterTableBuilder, AStringHooksResultIsWhatTheDebuggerHearsFromAReportingView) {
    // Pairs the view's reporting switch with a hook result. Where reporting is off, a hook's
    // GeneralError still comes out as OK; where it is on, the hook's own status is passed through
    // unchanged.
    struct Case {
        bool reported;
        AccessFuncResult hook;
        HUVEReturn_t expected;
    };
    for (const Case& c : {Case{false, 0, HUVE_STATUS_OK}, Case{false, HUVE_STATUS_GeneralError, HUVE_STATUS_OK},
                          Case{true, 0, HUVE_STATUS_OK},
                          Case{true, HUVE_STATUS_GeneralError, HUVE_STATUS_GeneralError},
                          Case{true, HUVE_STATUS_PermissionDenied, HUVE_STATUS_PermissionDenied}}) {
        SCOPED_TRACE(testing::Message() << "reported " << c.reported << ", hook " << c.hook);
        CacheDebug d;
        d.addRegisterGroup("B", qzs::HUVEInterface::hook(&d, &CacheDebug::readName),
                           qzs::HUVEInterface::hook(&d, &CacheDebug::writeName), 0);
        d.addRegisterWithFields("NAME", 3, 8, "name");
        d.setHookFailuresReported(c.reported);
        d.nameResult = c.hook;
        d.nameWriteResult = c.hook;
        HUVEReg_t r;
        r.regNumber = numberOf(d, "NAME");
        // 99 is neither of the expected counts, so the call has to set n itself: 1 for a register
        // done, 0 when the failure is reported.
        uint32_t n = 99;
        EXPECT_EQ(c.expected, d.HUVERegRead(1, &r, &n, 0));
        EXPECT_EQ(c.expected == HUVE_STATUS_OK ? 1u : 0u, n);
        if (c.expected == HUVE_STATUS_OK) {
            EXPECT_STREQ("abc", reinterpret_cast<const char*>(r.bytes)) << "what the hook wrote";
        }
        std::memset(r.bytes, 0, sizeof r.bytes);
        std::memcpy(r.bytes, "xy", 2);
        n = 99;
        EXPECT_EQ(c.expected, d.HUVERegWrite(1, &r, &n, 0));
        EXPECT_EQ(c.expected == HUVE_STATUS_OK ? 1u : 0u, n);
        // The hook receives the text in all five cases, as its result is known only after it has
        // run.
        EXPECT_EQ("xy", d.written);
    }
}

TEST(RegisterTableBuilder, SymbolListsSplitAtEveryComma) {
    using V = std::vector<std::string>;
    EXPECT_EQ(V{}, qzs::HUVEInterface::splitSymbols(""));
    EXPECT_EQ((V{"ByIndex", "BySetWay"}), qzs::HUVEInterface::splitSymbols("ByIndex,BySetWay"));
    // Three commas give four entries: the empty pieces between and behind them are kept. The next
    // case shows that blanks are not trimmed either.
    EXPECT_EQ((V{"A", "", "B", ""}), qzs::HUVEInterface::splitSymbols("A,,B,"));
    EXPECT_EQ((V{" a", "b "}), qzs::HUVEInterface::splitSymbols(" a,b "));
}

// The kind chosen by the adding method decides how the debugger is told to display the register.
// The last argument for S arrives as its DWARF index, 9, and its list "off,on" as two symbols.
TEST(RegisterTableBuilder, KindsReachTheDescriptorsAndFieldsTakePositions) {
    CacheDebug d;
    d.addRegisterGroup("G");
    EXPECT_EQ(0u, d.addFloatRegister("F", 1, 64, "f"));
    EXPECT_EQ(1u, d.addSymbolRegister("S", 2, 2, "s", "off,on", HUVE_REG_READ_WRITE, 0, 9));
    d.addCompoundRegister(std::string("S_LOW"), 0, 1, std::string("low"));
    d.addCompoundRegister("S_HIGH", 1, 1, "high");
    EXPECT_EQ(4u, d.addRegister("AFTER", 3, 8, "")) << "the two fields took positions 2 and 3";

    HUVERegInfo_t info[8];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, d.HUVERegGetMap(0, 0, 8, &n, info));
    ASSERT_GE(n, 3u);
    EXPECT_EQ(HUVE_REGTYPE_FLOAT, info[0].display);
    EXPECT_STREQ("%g", info[0].fpFormat);
    EXPECT_EQ(HUVE_REGTYPE_SYMBOL, info[1].display);
    ASSERT_EQ(2u, info[1].symbols.numSymbols);
    EXPECT_STREQ("on", info[1].symbols.symbols[1]);
    EXPECT_EQ(9, info[1].dwarfIndex);

    // A field with no register before it is ignored.
    CacheDebug empty;
    // Keeps whatever the call prints out of the test log; the text itself is not checked.
    testing::internal::CaptureStderr();
    empty.addField("ORPHAN", 0, 1, "", "");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(empty.registerTable().empty());
}

} // namespace
