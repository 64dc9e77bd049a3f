#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cpiperclass/parser.h"
#include "cpiperclass/profiles.h"
#include "vp_testing/child_process.h"

namespace {

using namespace CPIPerClass;

struct Built {
    bool ok = false;
    std::string err;
    std::string out;
};

// Reads the text as a class file and builds its profiles into `set`.
Built build(CpuProfileSet& set, const std::string& text) {
    vp_testing::TempDir dir;
    dir.write("cpi.txt", text);
    CPIPerClassParser parser;
    Built b;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    b.ok = parser.ReadFile(dir.file("cpi.txt")) == 0 && set.Build(parser.store());
    b.out = testing::internal::GetCapturedStdout();
    b.err = testing::internal::GetCapturedStderr();
    return b;
}

const std::string kLoads = "DefineClass Loads Mask=0xFC Value=0x10 ISet=V64\n";

TEST(CpiProfiles, DefaultsAndCpisReachTheirProfiles) {
    const struct {
        const char* what;
        std::string file;
        bool ok;
        std::string err;
        // CPU type, code type, opcode, expected cycles
        std::vector<std::tuple<const char*, int, uint32_t, double>> cycles;
    } cases[] = {
        {"nothing", "", true, "", {{"IRX470", 4, 0x10, 1.0}, {"x", 0, 0x10, 1.0}}},
        {"a specific and a general default",
         "Defaults ISet=V64 Cpi=3 CpuType=IRX470\nDefaults ISet=V64 Cpi=2\n", true, "",
         {{"IRX470", 4, 0x10, 3.0}, {"IRX_290", 6, 0x10, 2.0}, {"IRX470", 0, 0x10, 1.0}}},
        {"a class CPI", kLoads + "DefineCpi Loads ISet=V64 Cpi=3\n", true, "",
         {{"IRX470", 4, 0x10, 3.0}, {"IRX470", 4, 0x13, 3.0}, {"IRX470", 4, 0x14, 1.0}, {"IRX470", 0, 0x10, 1.0}}},
        {"a CPI for a CPU type without defaults", kLoads + "DefineCpi Loads ISet=V64 Cpi=3 CpuType=IRX470\n", true, "",
         {{"IRX470", 4, 0x10, 3.0}, {"IRX_290", 4, 0x10, 1.0}}},
        {"a class for V64 given a CPI for any set", kLoads + "DefineCpi Loads ISet=* Cpi=3\n", false,
         "ERROR: Instruction Class or Group 'Loads' has no definition, when Instruction Set is 'V32' and the CPU Type "
         "is 'Default QEV Core'.\n",
         {}},
        {"a class of one CPU type given a CPI for all",
         "DefineClass Loads Mask=0xFC Value=0x10 ISet=V64 CpuType=IRX470\nDefineCpi Loads ISet=V64 Cpi=3\n", false,
         "ERROR: Instruction Class or Group 'Loads' has no definition, when Instruction Set is 'V64' and the CPU Type "
         "is 'Default QEV Core'.\n",
         {}},
        {"a group containing itself", "DefineGroup G ISet=V64 Classes=G\nDefineCpi G ISet=V64 Cpi=2\n", false,
         "ERROR: Circular dependency detected: G contains G\n"
         "ERROR: Instruction Group 'G' could not be expanded, Instruction Set is 'V64' and the CPU Type is 'Default "
         "QEV Core'.\n",
         {}},
        {"a group of an undefined member", "DefineGroup G ISet=V64 Classes=Nope\nDefineCpi G ISet=V64 Cpi=2\n", false,
         "ERROR: Instruction Class 'Nope' has no definition, when Instruction Set is 'V64' and the CPU Type is "
         "'Default QEV Core'.\n",
         {}},
        {"own CPIs before group CPIs, first group first",
         kLoads + "DefineClass Adds Mask=0xFC Value=0x20 ISet=V64\nDefineClass Subs Mask=0xFC Value=0x30 ISet=V64\n"
                  "DefineGroup G ISet=V64 Classes=Loads,Adds\nDefineGroup H ISet=V64 Classes=Adds,Subs\n"
                  "DefineCpi G ISet=V64 Cpi=5\nDefineCpi H ISet=V64 Cpi=7\nDefineCpi Loads ISet=V64 Cpi=3\n",
         true, "", {{"x", 4, 0x10, 3.0}, {"x", 4, 0x20, 5.0}, {"x", 4, 0x30, 7.0}}},
        {"an ambiguous opcode",
         "DefineClass A Mask=0xF0000000 Value=0x10000000 ISet=V64\nDefineClass B Mask=0x0F000000 Value=0x01000000 "
         "ISet=V64\nDefineCpi A ISet=V64 Cpi=2\nDefineCpi B ISet=V64 Cpi=3\n",
         true, "", {{"x", 4, 0x11000000, 3.0}}},
    };
    for (const auto& c : cases) {
        CpuProfileSet set;
        const Built b = build(set, c.file);
        EXPECT_EQ(b.ok, c.ok) << c.what;
        EXPECT_EQ(b.err, c.err) << c.what;
        for (const auto& [cpu, code, opcode, cycles] : c.cycles) {
            HandlerImplementation h(&set.FindProfile(cpu));
            EXPECT_EQ(h.ComputeCpi(opcode, code), cycles) << c.what << " " << cpu << " " << std::hex << opcode;
        }
    }
}

// A class whose representative opcode two other classes claim fails the build's last check.
TEST(CpiProfiles, AnOpcodeClaimedByTwoClassesFailsTheBuildAndAddsNoMapping) {
    CpuProfileSet set;
    const Built b = build(set,
                          "DefineClass A Mask=0xF0000000 Value=0x10000000 ISet=V64\n"
                          "DefineClass B Mask=0x0F000000 Value=0x01000000 ISet=V64\n"
                          "DefineClass C Mask=0xFF000000 Value=0x11000000 ISet=V64 CpuType=IRX470\n"
                          "DefineCpi A ISet=V64 Cpi=2\nDefineCpi B ISet=V64 Cpi=3\n"
                          "MapCpu top.* ToCpuType=IRX470\n");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.err,
              "ERROR: Instruction with opcode:0x11000000 maps to multiple instruction classes in instruction set "
              "\"V64\" (\"B\",\"A\")\n");
    EXPECT_TRUE(set.mappings.empty());
}

// Pairs that share 21 or 31 bits: the representative opcode is the lowest word of the shared bits
// no pair prohibits, however far up it lies; with every word prohibited the class has none.
TEST(CpiProfiles, ARepresentativeOpcodeIsSoughtAmongAllSharedBits) {
    std::string everyBitSet; // each of bits 0 to 30 prohibited clear, and 0 once more
    for (int j = 0; j < 31; ++j)
        everyBitSet += " ProhibitedMask=0x" + [&] {
            char t[16];
            std::snprintf(t, sizeof t, "%X", 1u << j);
            return std::string(t);
        }() + " ProhibitedValue=0";
    everyBitSet += " ProhibitedMask=0x7FFFFFFF ProhibitedValue=0";
    const struct {
        const char* what;
        std::string pairs;
        bool ok;
        uint32_t opcode; // of the class when found, and a word it prohibits
        uint32_t prohibited;
    } cases[] = {
        {"21 shared bits, the first free word past 2^20",
         " ProhibitedMask=0x100000 ProhibitedValue=0 ProhibitedMask=0x1FFFFF ProhibitedValue=0x100000"
         " ProhibitedMask=0xFFFFF ProhibitedValue=0xFFFFF",
         true, 0x80100001u, 0x80100000u},
        {"31 shared bits, only the last word free", everyBitSet, true, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {"31 shared bits, every word prohibited",
         " ProhibitedMask=1 ProhibitedValue=0 ProhibitedMask=1 ProhibitedValue=1"
         " ProhibitedMask=0x7FFFFFFE ProhibitedValue=0 ProhibitedMask=0x7FFFFFFE ProhibitedValue=2",
         false, 0, 0},
    };
    for (const auto& c : cases) {
        CpuProfileSet set;
        const Built b = build(set, "DefineClass Wide Mask=0x80000000 Value=0x80000000 ISet=V64" + c.pairs +
                                       "\nDefineCpi Wide ISet=V64 Cpi=3\n");
        EXPECT_EQ(b.ok, c.ok) << c.what;
        EXPECT_EQ(b.err, c.ok ? "" : "ERROR: Couldn't find an opcode which could match this instruction.\n") << c.what;
        if (!c.ok) continue;
        HandlerImplementation h(&set.FindProfile("IRX470"));
        EXPECT_EQ(h.ComputeCpi(c.opcode, 4), 3.0) << c.what;
        EXPECT_EQ(h.ComputeCpi(c.prohibited, 4), 1.0) << c.what;
    }
}

TEST(CpiProfiles, GroupChainsAreBoundedAt64Levels) {
    for (int chain : {65, 66}) {
        std::string file = kLoads;
        for (int i = 0; i < chain; ++i)
            file += "DefineGroup G" + std::to_string(i) + " ISet=V64 Classes=" +
                    (i + 1 < chain ? "G" + std::to_string(i + 1) : std::string("Loads")) + "\n";
        file += "DefineCpi G0 ISet=V64 Cpi=2\n";
        CpuProfileSet set;
        const Built b = build(set, file);
        EXPECT_EQ(b.ok, chain == 65) << chain;
        EXPECT_EQ(b.err.find("ERROR: Aparently endless group indirection detected: G0 contains G1 contains"), chain == 65 ? std::string::npos : 0u)
            << b.err.substr(0, 200);
    }
}

TEST(CpiProfiles, InstancesMapThroughTheirPatternsFirstMatchFirst) {
    CpuProfileSet set;
    const Built b = build(set, kLoads + "DefineCpi Loads ISet=V64 Cpi=3 CpuType=IRX470\n"
                                        "MapCpu a*b ToCpuType=IRX470\nMapCpu top.cpu* ToCpuType=IRX_290\n"
                                        "MapCpu * ToCpuType=QEV_Trevik-M7\n");
    ASSERT_TRUE(b.ok) << b.err;
    const struct {
        const char* instance;
        const char* cpu;
        const char* line;
    } cases[] = {
        {"ab", "IRX470", "CPIPerClassPlugin:ab matched a*b (mapped to IRX470)\n"},
        {"axxb", "IRX470", "CPIPerClassPlugin:axxb matched a*b (mapped to IRX470)\n"},
        // each segment is taken at its first occurrence only: "b" at 1 does not end the name
        {"abxb", "QEV_Trevik-M7", "CPIPerClassPlugin:abxb matched * (mapped to QEV_Trevik-M7)\n"},
        {"xtop.cpu0", "QEV_Trevik-M7", "CPIPerClassPlugin:xtop.cpu0 matched * (mapped to QEV_Trevik-M7)\n"},
        {"top.cpu0", "IRX_290", "CPIPerClassPlugin:top.cpu0 matched top.cpu* (mapped to IRX_290)\n"},
        {"", "QEV_Trevik-M7", "CPIPerClassPlugin: matched * (mapped to QEV_Trevik-M7)\n"},
    };
    for (const auto& c : cases) {
        std::string cpu = "unset";
        testing::internal::CaptureStdout();
        EXPECT_TRUE(set.MatchInstance(c.instance, cpu));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(cpu, c.cpu);
    }
    EXPECT_EQ(&set.FindProfile("IRX470"), &set.profiles.front());
    EXPECT_EQ(set.FindProfile("IRX_290").name, "Default QEV Core");
    // a second build adds to the first; a handler taken before keeps its profile
    HandlerImplementation h(&set.FindProfile("IRX470"));
    const Built more = build(set, "DefineClass Adds Mask=0xFC Value=0x20 ISet=V64\n"
                                  "DefineCpi Adds ISet=V64 Cpi=4 CpuType=IRX_290\n");
    ASSERT_TRUE(more.ok) << more.err;
    EXPECT_EQ(h.ComputeCpi(0x10, 4), 3.0);
    EXPECT_EQ(HandlerImplementation(&set.FindProfile("IRX_290")).ComputeCpi(0x20, 4), 4.0);
}

TEST(CpiProfiles, CodeTypesSelectTheInstructionSet) {
    CpuProfileSet set;
    const Built b = build(set, kLoads + "DefineClass Half Mask=0xFF00 Value=0xB500 ISet=Pinna\n"
                                        "DefineClass Wide Mask=0x00FF0000 Value=0 ISet=Pinna\n"
                                        "DefineCpi Loads ISet=V64 Cpi=3\nDefineCpi Half ISet=Pinna Cpi=2\n"
                                        "DefineCpi Wide ISet=Pinna Cpi=9\n");
    ASSERT_TRUE(b.ok) << b.err;
    HandlerImplementation h(&set.FindProfile("x"));
    EXPECT_EQ(h.ComputeCpi(0x10, 4), 3.0);
    EXPECT_EQ(h.ComputeCpi(0x10, 6), 3.0);
    EXPECT_EQ(h.ComputeCpi(0x10, 0), 1.0);
    EXPECT_EQ(h.ComputeCpi(0x0000B500, 1), 2.0); // 16-bit: the 32-bit class is passed over
    EXPECT_EQ(h.ComputeCpi(0xF000B500, 1), 9.0);
    testing::internal::CaptureStderr();
    for (int code : {2, 2, 5, 7, -1}) EXPECT_EQ(h.ComputeCpi(0x10, code), 0.0) << code;
    // every call says so
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CPIPerClas plugin doesn't support Borvane Code\nCPIPerClas plugin doesn't support Borvane Code\n"
              "Unknown code type passed to ComputeCpi\nUnknown code type passed to ComputeCpi\n"
              "Unknown code type passed to ComputeCpi\n");
}

} // namespace

// Classes nest by containment; an opcode takes the CPI of the deepest class that matches it,
// the first match at each level, and a prohibited pair sends it on to the next class or the
// table's default.
TEST(CpiProfiles, AnOpcodeTakesTheDeepestMatchingClass) {
    CoreProfile p("nested");
    p.SetDefaultCpi(1, 1.5);
    p.AddEntry(1, 0xF0000000u, 0x10000000u, {}, "A", 2, 4);
    p.AddEntry(1, 0xFF000000u, 0x12000000u, {}, "AX", 3, 4);
    p.AddEntry(1, 0xFFF00000u, 0x12300000u, {}, "AXW", 4, 4);
    p.AddEntry(1, 0xFF000000u, 0x14000000u, {{0x00F00000u, 0x00500000u}}, "AY", 6, 4);
    p.AddEntry(1, 0xF0000000u, 0x20000000u, {{0x0F000000u, 0x01000000u}}, "B", 5, 4);
    p.SortEntries();
    HandlerImplementation h(&p);
    mfw::CpiPluginHandlerInterface& core = h;
    const std::pair<uint32_t, double> cases[] = {
        {0x10000000u, 2}, {0x12000000u, 3}, {0x12300000u, 4}, {0x123FFFFFu, 4}, {0x12400000u, 3},
        {0x14000000u, 6}, {0x14500000u, 2}, // AY's prohibited pair: its parent's CPI
        {0x20000000u, 5}, {0x21000000u, 1.5}, {0x30000000u, 1.5},
    };
    for (const auto& [opcode, cycles] : cases) {
        EXPECT_EQ(core.ComputeCpi(opcode, 4), cycles) << std::hex << opcode;
        EXPECT_EQ(LookupCpi(p, opcode, 1), cycles) << std::hex << opcode;
    }
}

namespace {

// A core asks again and again for the same few opcodes, and each code type classifies against its
// own set: every answer is the one the profile gives, however many opcodes share the handler's
// slots and in whatever order they come.
TEST(CpiProfiles, RepeatedOpcodesKeepTheirOwnCodeTypesCpi) {
    CoreProfile p("sets");
    p.SetDefaultCpi(Utils::V32, 1.25);
    p.SetDefaultCpi(Utils::V64, 1.5);
    p.SetDefaultCpi(Utils::Pinna, 1.75);
    p.SetDefaultCpi(Utils::P2XE, 2.25);
    p.AddEntry(Utils::V32, 0x000000F0u, 0x00000010u, {}, "Low32", 3, 4);
    p.AddEntry(Utils::V64, 0x000000F0u, 0x00000010u, {}, "Low64", 4, 4);
    p.AddEntry(Utils::V64, 0x000000FFu, 0x00000012u, {{0x00000F00u, 0x00000300u}}, "Low64X", 6, 4);
    p.AddEntry(Utils::V64, 0x0F000000u, 0x01000000u, {}, "High64", 7, 4);
    p.AddEntry(Utils::Pinna, 0x0000FF00u, 0x0000B500u, {}, "Half", 8, 2);
    p.AddEntry(Utils::Pinna, 0xE8000000u, 0xE8000000u, {}, "Wide", 9, 4);
    p.AddEntry(Utils::P2XE, 0x000000F0u, 0x00000010u, {}, "LowX", 10, 2);
    p.SortEntries();
    const std::pair<int, int> codeTypes[] = {
        {0, Utils::V32}, {1, Utils::Pinna}, {3, Utils::P2XE}, {4, Utils::V64}, {6, Utils::V64}};
    std::vector<uint32_t> opcodes = {0, 0x10, 0x12, 0x312, 0x01000010u, 0x0000B500u, 0xE800B500u, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 1500; ++i) opcodes.push_back(i * 0x01010113u); // far more than the slots
    {
        // a handler that has answered nothing yet still tells of an unknown code type
        HandlerImplementation fresh(&p);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fresh.ComputeCpi(0, -1), 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown code type passed to ComputeCpi\n");
    }
    HandlerImplementation h(&p);
    mfw::CpiPluginHandlerInterface& core = h;
    testing::internal::CaptureStderr();
    const struct {
        const char* order;
        size_t first, step;
    } passes[] = {{"forward", 0, 1}, {"again", 0, 1}, {"backward", opcodes.size() - 1, opcodes.size() - 1},
                  {"strided", 3, 7}};
    for (const auto& pass : passes)
        for (size_t k = 0, i = pass.first; k < opcodes.size(); ++k, i = (i + pass.step) % opcodes.size())
            for (const auto& [code, set] : codeTypes) {
                const uint32_t opcode = opcodes[i];
                ASSERT_EQ(core.ComputeCpi(opcode, code), LookupCpi(p, opcode, set))
                    << pass.order << " code " << code << " opcode " << std::hex << opcode;
                // unsupported code types between them stay unsupported, the empty slot's too
                for (int bad : {2, 5, 7, 8, -1, -2147483647 - 1}) ASSERT_EQ(core.ComputeCpi(opcode, bad), 0.0) << bad;
                ASSERT_EQ(core.ComputeCpi(0, -1), 0.0);
            }
    // One line for each unsupported call: per step the six codes and the empty slot's.
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string borvane = "CPIPerClas plugin doesn't support Borvane Code\n",
                      unknown = "Unknown code type passed to ComputeCpi\n";
    const size_t steps = std::size(passes) * opcodes.size() * std::size(codeTypes);
    std::string expected;
    for (size_t k = 0; k < steps; ++k) {
        expected += borvane;
        for (int n = 0; n < 6; ++n) expected += unknown;
    }
    EXPECT_TRUE(said == expected) << said.size() << " bytes, not " << expected.size();
    // the answers do differ between the sets for the same opcode
    EXPECT_EQ(core.ComputeCpi(0x10, 0), 3.0);
    EXPECT_EQ(core.ComputeCpi(0x10, 4), 4.0);
    EXPECT_EQ(core.ComputeCpi(0x10, 3), 10.0);
    EXPECT_EQ(core.ComputeCpi(0x312, 4), 4.0);
    EXPECT_EQ(core.ComputeCpi(0xE800B500u, 1), 9.0);
}

} // namespace
