#include <gtest/gtest.h>

#include "gen/component_shell.h"
#include "memory_test_util.h"

using memtest::Harness;

namespace {
uint32_t rd32(Harness& h, uint64_t a, const std::string& port) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(h.bus(port).read32(a, &v)) << std::hex << a;
    return v;
}
} // namespace

TEST(WarningMemory, ReadsValueAndWarnsWithDefaults) {
    Harness h("WarningMemory", {{"busslave.size", "0x1000"}, {"read_data", "0x1122334455667788"}});
    h.start();
    auto& bus = h.bus();
    uint8_t b = 0;
    ASSERT_TRUE(bus.read8(0x101, &b));
    EXPECT_EQ(b, 0x77);
    uint16_t s = 0;
    ASSERT_TRUE(bus.read16(0x2, &s));
    EXPECT_EQ(s, 0x5566);
    uint64_t d = 0;
    ASSERT_TRUE(bus.read64(0x8, &d));
    EXPECT_EQ(d, 0x1122334455667788ull);
    uint32_t w = 0;
    ASSERT_TRUE(bus.read32(0x14, &w));
    EXPECT_EQ(w, 0x11223344u);
    ASSERT_TRUE(bus.write16(0x8, 0xBEEF));
    std::string warnings = h.allText(0);
    EXPECT_NE(warnings.find("Invalid access: Read 1 bytes from 0x101.\n"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Invalid access: Write 2 bytes 0xbeef to 0x8. Ignoring.\n"), std::string::npos);
}

TEST(WarningMemory, AbortsAndDebugAccessesStaySilent) {
    struct Case {
        const char* abortReads;
        const char* warnReads;
        bool readOk;
        const char* expected;
    } cases[] = {{"false", "true", true, "Invalid access: Read 4 bytes from 0x10.\n"},
                 {"true", "true", false, "Invalid access: Read 4 bytes from 0x10. Aborting.\n"},
                 {"true", "false", false, ""}};
    for (const Case& c : cases) {
        Harness h("WarningMemory", {{"busslave.size", "0x100"},
                                    {"abort_on_reads", c.abortReads},
                                    {"warn_on_reads", c.warnReads},
                                    {"abort_on_writes", "true"},
                                    {"warning", "Reserved"}});
        h.start();
        uint32_t v = 0;
        EXPECT_EQ(h.bus().read32(0x10, &v), c.readOk);
        std::string expected = c.expected;
        if (!expected.empty()) expected.replace(0, 14, "Reserved");
        EXPECT_EQ(h.allText(0), expected);
        h.messages.clear();
        EXPECT_FALSE(h.bus().write32(0x20, 1));
        EXPECT_NE(h.allText(0).find("Write 4 bytes 0x1 to 0x20. Aborting."), std::string::npos);
        h.messages.clear();
        EXPECT_EQ(h.bus().read32(0x10, &v, true), c.readOk);
        EXPECT_FALSE(h.bus().write32(0x20, 1, true));
        EXPECT_TRUE(h.messages.empty());
    }
}

TEST(DummyAPB, IdentificationGenericAndWritableWords) {
    Harness h("DummyAPB", {{"pvbusslave.size", "0x10000"},
                           {"periphid_24", "0102030405060708090a0bfc"},
                           {"periph_framesize", "4"},
                           {"ram_generic", "10:5 00000020:7"}});
    h.start();
    EXPECT_EQ(rd32(h, 0xFD0, "pvbus_s"), 0x01u);
    EXPECT_EQ(rd32(h, 0xFFC, "pvbus_s"), 0xFCu);
    uint8_t b = 0xFF;
    ASSERT_TRUE(h.bus("pvbus_s").read8(0xFE1, &b));
    EXPECT_EQ(b, 0);
    // "10" matches every address whose low byte is 0x10.
    EXPECT_EQ(rd32(h, 0x110, "pvbus_s"), 5u);
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x210, 9));
    EXPECT_EQ(rd32(h, 0x310, "pvbus_s"), 9u);
    EXPECT_EQ(rd32(h, 0x20, "pvbus_s"), 7u);
    EXPECT_EQ(rd32(h, 0x120, "pvbus_s"), 0u); // 8-digit offset matches exactly
    EXPECT_EQ(h.allText(-2), "");
    // The mask counts the characters of the offset text, its "0x" too: 0x30 matches low 16 bits.
    Harness x("DummyAPB", {{"pvbusslave.size", "0x20000"}, {"ram_generic", "0x30:6 0x0000040:8"}});
    x.start();
    EXPECT_EQ(rd32(x, 0x10030, "pvbus_s"), 6u);
    EXPECT_EQ(rd32(x, 0x130, "pvbus_s"), 0u);
    EXPECT_EQ(rd32(x, 0x40, "pvbus_s"), 8u);
    EXPECT_EQ(rd32(x, 0x1040, "pvbus_s"), 0u);
    // A 16-bit write is refused even where a word is writable.
    EXPECT_FALSE(h.bus("pvbus_s").write16(0x10, 1));
    std::string w = h.allText(0);
    EXPECT_NE(w.find("dev: read access to defined APB interface at 0x0000000120 not implemented in model. The "
                     "'warn_once' parameter is set, so subsequent warnings will be suppressed.\n"),
              std::string::npos)
        << w;
}

// The frame size is a signed 32-bit member: a wider value, given or written by a debugger,
// keeps its low word and reads back sign-extended.
TEST(DummyAPB, FrameSizeReadsBackAsASignedWord) {
    Harness h("DummyAPB", {{"pvbusslave.size", "0x10000"},
                           {"periphid_24", "0102030405060708090a0bfc"},
                           {"periph_framesize", "0x100000040"}});
    h.start();
    EXPECT_EQ(h.allText(-2), "") << "the member holds 64";
    auto* shell = dynamic_cast<gen::ComponentShell*>(h.component.get());
    ASSERT_TRUE(shell && shell->debugObject());
    memtest::DebugParameter frame(*shell->debugObject(), "periph_framesize");
    EXPECT_EQ(frame.read(), 64);
    const struct {
        int64_t written, readBack;
    } cases[] = {{0x1FFFFFFFFll, -1}, {0x80000004ll, -2147483644ll}, {0x7FFFFFFFll, 0x7FFFFFFFll}, {-4, -4},
                 {int64_t(0xFFFFFFFF00000004ull), 4}};
    for (const auto& c : cases) {
        frame.write(c.written);
        EXPECT_EQ(frame.read(), c.readBack) << c.written;
    }
}

TEST(DummyAPB, WarnsOnceOrEveryTimeAndFails) {
    Harness h("DummyAPB", {{"pvbusslave.size", "0x1000"}, {"warn_once", "false"}});
    h.start();
    rd32(h, 0x40, "pvbus_s");
    rd32(h, 0x40, "pvbus_s");
    ASSERT_TRUE(h.bus("pvbus_s").write32(0x44, 0xAB));
    ASSERT_EQ(h.messages.size(), 3u);
    EXPECT_EQ(h.messages[2].text,
              "dev: write of 0x000000ab to defined APB interface at 0x0000000044 not implemented in model.\n");

    Harness f("DummyAPB", {{"pvbusslave.size", "0x1000"}, {"fail", "true"}});
    f.start();
    uint32_t v;
    EXPECT_FALSE(f.bus("pvbus_s").read32(0x8, &v));
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].text,
              "dev: read access to defined APB interface at 0x0000000008 instance not present in this model "
              "configuration, aborting\n");
}

// Offsets and values are read as numbers, not as digit strings: an offset text of nine
// characters is a valid number whose mask is all ones. A number is read as far as its digits go
// and keeps its low 32 bits; no such text ends the run.
TEST(DummyAPB, ListNumbersTakeAnyCountOfDigits) {
    Harness h("DummyAPB", {{"pvbusslave.size", "0x1000"}, {"ram_generic", "000000010:3 20:000000007 0x00000030:9"}});
    h.start();
    EXPECT_EQ(h.allText(-2), "");
    EXPECT_EQ(rd32(h, 0x10, "pvbus_s"), 3u);
    EXPECT_EQ(rd32(h, 0x20, "pvbus_s"), 7u);
    EXPECT_EQ(rd32(h, 0x30, "pvbus_s"), 9u);
    EXPECT_EQ(rd32(h, 0x110, "pvbus_s"), 0u); // nine characters: mask 0xFFFFFFFF
    struct Case {
        const char* list;
        uint64_t address;
        uint32_t value;
    } cases[] = {
        {"10:5z", 0x10, 5},                // the value stops at 'z'
        {"10g:6", 0x10, 6},                // the offset stops at 'g'; three characters: mask 0xfff
        {"10:1ffffffff", 0x10, 0xFFFFFFFF}, // beyond 32 bits: the low 32
        {"100000000:1", 0x0, 1},           // offset 0, nine characters
        {"10:", 0x10, 0},                  // no digits: 0
    };
    for (const Case& c : cases) {
        Harness one("DummyAPB", {{"pvbusslave.size", "0x1000"}, {"ram_generic", c.list}});
        one.start();
        EXPECT_EQ(one.allText(-2), "") << c.list;
        EXPECT_EQ(rd32(one, c.address, "pvbus_s"), c.value) << c.list;
    }
}

// Each identification pair is read as a hexadecimal number: "0g" is 0, not an error.
TEST(DummyAPB, IdentificationPairsAreReadAsNumbers) {
    Harness h("DummyAPB", {{"pvbusslave.size", "0x1000"},
                           {"periphid_24", "0g1122334455667788990a1b"},
                           {"periph_framesize", "4"}});
    h.start();
    EXPECT_EQ(h.allText(-2), "");
    EXPECT_EQ(rd32(h, 0xFD0, "pvbus_s"), 0x00u);
    EXPECT_EQ(rd32(h, 0xFD4, "pvbus_s"), 0x11u);
    EXPECT_EQ(rd32(h, 0xFFC, "pvbus_s"), 0x1Bu);
}

TEST(DummyAPB, ConfigurationErrorsAreFatal) {
    struct Case {
        mfw::Params params;
        const char* expected;
    } cases[] = {
        {{{"periphid_24", "0102"}, {"periph_framesize", "4"}}, "dev: periph_id string 0102 is not 24 characters long\n"},
        {{{"periphid_24", "0102030405060708090a0b0c"}}, "dev: periph_framesize value -1 should be 4 or 64\n"},
        {{{"ram_generic", "10"}}, "dev: field '10' in a generic-addresses definition has no colon\n"},
        // Every space ends a field: a doubled or trailing one leaves an empty field.
        {{{"ram_generic", "10:5  20:7"}}, "dev: field '' in a generic-addresses definition has no colon\n"},
        {{{"periphid_generic", "10:5 "}}, "dev: field '' in a generic-addresses definition has no colon\n"},
        {{{"ram_generic", " 10:5"}}, "dev: field '' in a generic-addresses definition has no colon\n"},
        {{{"periphid_generic", "fd0:1"}, {"ram_generic", "d0:2"}}, "Overlap between fd0/fff and d0/ff\n"},
    };
    for (const Case& c : cases) {
        Harness h("DummyAPB", c.params);
        h.start();
        EXPECT_EQ(h.allText(-2), c.expected);
    }
}

// Every memory device hands its debug tables over by setupDebugInterface; a debugger listing all
// registers finds "ETFR" under the number the target advertises.
TEST(MemoryDevices, EachTypeHandsItsDebugTablesOverBySetUp) {
    const char* const types[] = {"NorvexFlashJ3", "CapabilityTagInvalidator", "RAMDevice", "DummyAPB",
                                 "MMC", "KM118_MCI", "KS210_SysCtrl", "K4TLM_Quorvel_SysRegs",
                                 "Fenmoor_DebugUnit", "WarningMemory"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        Harness h(type, {});
        h.start();
        auto* shell = dynamic_cast<gen::ComponentShell*>(h.component.get());
        ASSERT_TRUE(shell && shell->debugObject());
        EXPECT_EQ(shell->debugTablesHandOver(), gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
        mfw::HUVEBase& huve = *shell->debugObject();
        std::vector<vrtapi::HUVERegInfo_t> regs(512);
        uint32_t got = 0;
        ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 512, &got, regs.data()), vrtapi::HUVE_STATUS_OK);
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(huve.HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
        uint32_t etfr = got;
        for (uint32_t i = 0; i < got; ++i)
            if (std::string(regs[i].name) == "ETFR") etfr = i;
        ASSERT_LT(etfr, got);
        EXPECT_EQ(regs[etfr].regNumber, features.nExtendedTargetFeaturesRegNum);
    }
}
