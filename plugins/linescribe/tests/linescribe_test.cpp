// linescribe loaded through the plugin manager over fake cores whose ASPHOR_* sources carry
// the fields the plugin binds; the text files it writes are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "linescribe.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_plugin_run.h"

namespace {

using namespace RZO::v1;
// Each type argument is the C++ type of one field, in record order. fire() takes its values in
// that same order, and the add() calls in the FakeCore constructor must describe the fields in it
// too, because the enum names are attached by field index.
template <class... A>
using Source = mfw::EventSource<A...>;
using Block = mfw::size_and_pointer<64>;
// Short names for the field kinds, so that a field reads as {name, kind, size in bytes} in the
// tables below.
const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, B = FIELD_BOOL, T = FIELD_STRING;

std::string pluginPath() { return vp_testing::buildDir() + "/bin/plugins/linescribe.so"; }

// A component that offers each trace source the plugin can bind, plus PERIODIC. Nothing happens by
// itself: a test calls fire() on a source to play one event and step.fire() to end a step. An
// event fired on a source that has no subscriber leaves no line in the file.
struct FakeCore : vp_testing::TracedComponent {
    Source<uint8_t> coreInfo{"CORE_INFO", ""};
    Source<const char*, const char*, const char*> info{"ASPHOR_INFO", ""};
    // ISA MODE NS PC OPCODE OPCODE_SIZE CCFAIL STREXFAIL PREFETCH DEBUG DISASS INST_COUNT CURRENT_TIME
    Source<uint8_t, uint8_t, uint8_t, uint64_t, uint32_t, uint8_t, bool, bool, bool, bool, const char*, uint64_t,
           uint64_t>
        inst{"ASPHOR_INST", ""};
    // TYPE, VECTOR, INST_COUNT, CURRENT_TIME. The last two are the two possible stamps, as in
    // ASPHOR_INST.
    Source<uint8_t, uint32_t, uint64_t, uint64_t> exc{"ASPHOR_EXC", ""};
    // LOAD ADDR DATA HAS_ATTRS PA NS TYPE SH INNER OUTER
    Source<bool, uint64_t, Block, bool, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t> ls{"ASPHOR_LS", ""};
    // NAME, VALUE, PRES, SIZE. A bit set in PRES is shown as a dash instead of its value, so 0
    // shows the whole register; SIZE is in bits, 32 or 64 in these tests.
    Source<const char*, uint64_t, uint64_t, uint8_t> reg{"ASPHOR_REG", ""};
    Source<uint8_t, uint64_t> br{"ASPHOR_BR", ""};
    // It carries no data. Firing it ends the step, and the next line written then starts with a
    // full prefix again instead of 20 blanks.
    Source<> step{"ASPHOR_STEP", ""};
    Source<Block> blob{"ASPHOR_BLOB", ""};
    // The running instruction count, which the plugin watches when its start parameter is not
    // zero.
    Source<uint64_t> periodic{"PERIODIC", ""};

    // `without` lists the sources to leave off the trace interface, which is how a test plays a
    // core that lacks one; they are still built, so the members stay usable. `type` is the
    // component type name that the plugin puts in its messages.
    explicit FakeCore(std::vector<std::string> without = {}, const char* type = "FakeCore") : TracedComponent(type) {
        add(coreInfo, {{"ARCH_PROFILE", U, 1}});
        add(info, {{"ARCH", T, 0}, {"VFP_ARCH", T, 0}, {"EXT", T, 0}});
        add(inst, {{"ISA", E, 1}, {"MODE", E, 1}, {"NS", E, 1}, {"PC", U, 8}, {"OPCODE", U, 4}, {"OPCODE_SIZE", U, 1},
                   {"CCFAIL", B, 1}, {"STREXFAIL", B, 1}, {"PREFETCH", B, 1}, {"DEBUG", B, 1}, {"DISASS", T, 0},
                   {"INST_COUNT", U, 8}, {"CURRENT_TIME", U, 8}});
        for (const auto& e : {std::make_pair(0u, "A"), std::make_pair(1u, "T"), std::make_pair(2u, "O")})
            inst.addEnumValue(0, e.first, e.second);
        inst.addEnumValue(1, 0, "svc");
        inst.addEnumValue(1, 1, "usr");
        // The security names become suffixes of the mode in the trace: SEC gives svc_s, NSEC gives
        // svc_ns, and NA gives the bare mode, as in "usr:".
        for (const auto& e : {std::make_pair(0u, "SEC"), std::make_pair(1u, "NSEC"), std::make_pair(2u, "NA")})
            inst.addEnumValue(2, e.first, e.second);
        add(exc, {{"TYPE", E, 1}, {"VECTOR", U, 4}, {"INST_COUNT", U, 8}, {"CURRENT_TIME", U, 8}});
        exc.addEnumValue(0, 1, "Vexa32");
        exc.addEnumValue(0, 8, "Vexa64");
        exc.addEnumValue(0, 6, "MARCH_NS");
        // Not a name in the plugin's table of exception kinds. Binding reports it on standard
        // error, and an event with this value falls back to kind 0, "Not Defined Exception Type".
        // Tests that compare the whole error text therefore expect this message.
        exc.addEnumValue(0, 3, "Bogus");
        add(ls, {{"LOAD", B, 1}, {"ADDR", U, 8}, {"DATA", U, 0}, {"HAS_ATTRS", B, 1}, {"PA", U, 8}, {"NS", E, 1},
                 {"TYPE", E, 1}, {"SH", E, 1}, {"INNER", E, 1}, {"OUTER", E, 1}});
        for (const auto& e : {std::make_pair(0u, "SEC"), std::make_pair(1u, "NSEC"), std::make_pair(2u, "NA")})
            ls.addEnumValue(5, e.first, e.second);
        ls.addEnumValue(6, 0, "Normal");
        ls.addEnumValue(7, 0, "ISH");
        ls.addEnumValue(8, 0, "");
        ls.addEnumValue(8, 1, "WB");
        ls.addEnumValue(9, 0, "");
        ls.addEnumValue(9, 1, "NC");
        add(reg, {{"NAME", T, 0}, {"VALUE", U, 8}, {"PRES", U, 8}, {"SIZE", U, 1}});
        add(br, {{"TARGET_ISA", E, 1}, {"TARGET_PC", U, 8}});
        br.addEnumValue(0, 0, "A");
        br.addEnumValue(0, 2, "O");
        add(step, {});
        add(blob, {{"DATA", U, 0}});
        add(periodic, {{"INST_COUNT", U, 8}});
        // The address of each member is taken here, so the trace interface points into this object
        // and a FakeCore has to stay where it is while it is in use.
        for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                 &coreInfo, &info, &inst, &exc, &ls, &reg, &br, &step, &blob, &periodic})
            if (std::find(without.begin(), without.end(), s->getName()) == without.end())
                trace.addTraceSource(s);
    }
    struct F {
        const char* name;
        uint32_t kind, size;
    };
    // Static, so that a test with its own small core can describe its sources the same way. A size
    // of 0 marks a field of variable length, a text or a block; it gets 64 as the last argument,
    // the same 64 that Block is declared with.
    static void add(mfw::EventSourceBase& s, std::initializer_list<F> fields) {
        for (const auto& f : fields)
            s.addField(f.name, "", f.kind, f.size, f.size ? 0 : 64);
    }
    // Fires one instruction in mode svc, secure, with a four-byte opcode and no flags. The time is
    // the count plus 5000, so the stamp in the file tells which of the two the plugin used: count
    // 3 prints as 3 or as 5003.
    void instruction(uint64_t count, uint64_t pc = 0x8000, uint8_t isa = 0, const char* disass = "MOV r0,#0") {
        inst.fire(isa, 0, 0, pc, 0xe3a00000u, 4, false, false, false, false, disass, count, 5000 + count);
    }
};

// One run of the plugin over a set of fake cores keyed by component path. `dir` is declared before
// `run`, so it exists before the plugin opens its files and is destroyed after the run that writes
// into it. Tests declare their cores before the Traced object for the same reason.
struct Traced {
    vp_testing::TempDir dir;
    std::unique_ptr<vp_testing::TracePluginRun> run;
    std::string out, err;
    bool registered = false;

    // log: the temporary directory's "asphor" unless given; count stamps: the instruction count.
    Traced(std::map<std::string, vrtapi::CAInterface*> cores, const std::string& settings = "",
           const char* log = nullptr, bool countStamps = true) {
        // The settings stand between bars and the plugin's path comes last. With "|start=1000|"
        // the text reads "|log=DIR/asphor||use_instr_cnt_as_timestamp=1||start=1000|PATH", so
        // extra settings must bring their own bars.
        run.reset(new vp_testing::TracePluginRun(
            cores, "|log=" + (log ? std::string(log) : dir.file("asphor")) + "|" +
                       (countStamps ? "|use_instr_cnt_as_timestamp=1|" : "") + settings + pluginPath()));
        // Taken once, after loading and registration. What the plugin prints later, from a handler
        // or on release, is not in these strings; tests that need it capture the stream
        // themselves.
        out = run->out;
        err = run->err;
        registered = run->registered;
    }
    void release() { run->release(); }
    // The plugin runs in this process, so flushing every open C stream puts its buffered lines on
    // disk and a test can read the file before the release. A file that does not exist reads as
    // "", which the tests use to show that none was written.
    std::string file(const std::string& name) {
        std::fflush(nullptr);
        std::ifstream in(dir.file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Consecutive values make the byte order visible: the first four bytes print as 04030201, with the
// highest address on the left.
const uint8_t kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::string kHeader = "Asphor Text Rev 3t\n";
// The prefix is 20 columns wide. The first line of a step fills it with the stamp, the unit and
// ES; the later lines of that step have blanks there.
const std::string kBlank(20, ' ');

} // namespace

// The same vector reads differently by kind: 3 is HardFault, Secure HardFault or Non Secure
// HardFault for kinds 4, 5 and 6. Kinds 3 and 4 print the vector as a signed number, so 0xfffffff8
// becomes -8, while kinds 1, 2, 8 and 9 print it in hexadecimal. A vector without a name still
// gives a text that says so.
TEST(LinescribeVectors, TextsByKindAndVector) {
    const struct {
        uint32_t kind, vector;
        const char* text;
    } rows[] = {
        {0, 5, "Not Defined Exception Type"},
        {1, 0x08, "[0x08] System Call"},
        {1, 0x1c, "[0x1c] FIQ Interrupt"},
        {1, 0x20, "[0x20] (Invalid Vexa32 Vector)"},
        {2, 0x18, "[0x18] Virtual IRQ Interrupt"},
        {2, 0x04, "[0x04] (Invalid Vexa32 Virtual Vector)"},
        {3, 0xfffffff8u, "[-8] Array Bound Check"},
        {3, 0xfffffffcu, "[-4] Null Pointer Check"},
        {3, 5, "[5] (Invalid Pinna2EE Vector)"},
        {4, 1, "[1] Reset"},
        {5, 1, "[1] Reset"},
        {6, 1, "[1] (Invalid Non Secure Vector)"},
        {4, 3, "[3] HardFault"},
        {5, 3, "[3] Secure HardFault"},
        {6, 3, "[3] Non Secure HardFault"},
        {4, 7, "[7] (Invalid Vector)"},
        {5, 7, "[7] SecureFault"},
        {6, 7, "[7] (Invalid Non Secure Vector)"},
        {5, 12, "[12] Secure Debug Monitor"},
        {4, 13, "[13] (Invalid Vector)"},
        {4, 20, "[20] External Interrupt"},
        {6, 20, "[20] External Interrupt"},
        {5, 20, "[20] Secure External Interrupt"},
        {4, 0xffffffffu, "[-1] (Invalid Vector)"},
        {5, 0, "[0] (Invalid Secure Vector)"},
        {7, 0, "Return"},
        {8, 0x000, "[0x000] Synchronous Current EL with SP_EL0"},
        {8, 0x280, "[0x280] IRQ Current EL with SP_ELx"},
        {8, 0x780, "[0x780] SError Lower EL using Vexa32"},
        {8, 0x40, "[0x040] Invalid Vexa64 Vector"},
        {9, 0x000, "[0x000] Invalid Virtual Vexa64 Vector"},
        {9, 0x480, "[0x480] vIRQ Lower EL using Vexa64"},
        {9, 0x600, "[0x600] Invalid Virtual Vexa64 Vector"},
        {10, 0, "Reset"},
        {11, 0, "Debug Halt Mode Entry"},
        {12, 0, "Debug Halt Mode Exit"},
        {13, 0, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(linescribe::vectorText(r.kind, r.vector), r.text) << r.kind << " " << r.vector;
}

TEST(LinescribeLines, InstructionsExceptionsRegistersMemoryAndBranches) {
    FakeCore core;
    Traced t({{"top.cluster0.cpu0", &core}});
    ASSERT_TRUE(t.registered) << t.err;
    // the binding messages carry no line end; the registration line does
    EXPECT_EQ(t.err, "Registering on component top.cluster0.cpu0\nEnum value 'Bogus' of field 'TYPE' from source 'ASPHOR_EXC' missing from mapping");
    // Two instructions in one step: the first gives the step its stamp, 1234, and the second
    // prints behind blanks, so its count of 1235 appears nowhere in the file.
    core.instruction(1234);
    core.instruction(1235, 0x8004);
    core.reg.fire("r0", 0x12345678, 0, 32);
    core.step.fire();
    core.reg.fire("r1", 0x12345678, 0xffffffff, 32); // no instruction yet: the blank prefix
    // The mask covers four whole hexadecimal digits, so those turn into dashes and the rest stays:
    // 1234----.
    core.reg.fire("r2", 0x12345678, 0xffff, 32);
    // Bit 0 is part of a digit. One digit cannot show that, so the whole value is written in
    // binary, in groups of four, with a dash for the masked bit: the last digit, 8, becomes 100-.
    core.reg.fire("r3", 0x12345678, 1, 32);
    core.reg.fire("x4", 0x1122334455667788ull, 0, 64);
    core.reg.fire("x5", 0x1122334455667788ull, 0x0000ffff00000000ull, 64);
    core.step.fire();
    // Memory is shown in rows of 16 bytes with the word at the highest address on the left.
    // Address 0x8004 is in row 0x8000, second word, hence the third column; bytes that were not
    // accessed are dots.
    core.ls.fire(true, 0x8004, Block{4, kBytes}, false, 0, 0, 0, 0, 0, 0);
    // Eight bytes from 0x800c cross a row boundary and give two lines, the higher row first: bytes
    // 5 to 8 at 0x8010, then bytes 1 to 4 at 0x8000. The physical address is split into rows in
    // the same way, 0x80008010 and 0x80008000.
    core.ls.fire(false, 0x800c, Block{8, kBytes}, true, 0x8000800c, 1, 0, 0, 1, 1);
    // An access of no bytes writes no line.
    core.ls.fire(true, 0x9000, Block{0, kBytes}, false, 0, 0, 0, 0, 0, 0);
    core.br.fire(0, 0x9000);
    core.step.fire();
    // A two-byte opcode prints four digits and is padded, so the columns after it stay in place.
    // This is the first instruction of a new step, so 7 is its stamp.
    core.inst.fire(0, 0, 1, 0x8000, 0x4770, 2, true, false, false, false, "BX lr", 7, 0);
    // A prefetch abort has no opcode to show: dashes take its place, and the line ends after the
    // mode.
    core.inst.fire(0, 1, 2, 0x8002, 0, 4, false, false, true, false, "", 8, 0);
    // With the debug flag set, EDITR stands where the address would be. STREXFAIL prints as EXFAIL
    // in the column that CCFAIL uses.
    core.inst.fire(0, 1, 2, 0x8002, 1, 4, false, true, false, true, "STREX", 9, 0);
    core.exc.fire(1, 8, 10, 0);
    core.step.fire();
    // With ISA O the address takes 16 digits. CCFAIL is set here too, yet the expected line does
    // not show it, unlike the A instruction above.
    core.inst.fire(2, 0, 0, 0xffff000000001000ull, 0xd503201f, 4, true, false, false, false, "NOP", 11, 0);
    core.ls.fire(true, 0xffff000000002000ull, Block{4, kBytes}, false, 0, 0, 0, 0, 0, 0);
    core.br.fire(2, 0xffff000000003000ull);
    core.exc.fire(3, 0, 12, 0);
    core.step.fire();
    const std::string expected =
        kHeader +
        "       1234 tic ES  (00008000:e3a00000) A svc_s:          MOV r0,#0\n" + kBlank +
        "(00008004:e3a00000) A svc_s:          MOV r0,#0\n" + kBlank + "R r0 12345678\n" +
        "                ES  R r1 --------\n" + kBlank + "R r2 1234----\n" + kBlank +
        "R r3 0001 0010 0011 0100 0101 0110 0111 100-\n" + kBlank + "R x4 1122334455667788\n" + kBlank +
        "R x5 1122----55667788\n" +
        "                ES  LD 00008000 ........ ........ 04030201 ........ \n" + kBlank +
        "ST 00008010 ........ ........ ........ 08070605   NS:0080008010    Normal ISH IWB ONC\n" + kBlank +
        "ST 00008000 04030201 ........ ........ ........   NS:0080008000    Normal ISH IWB ONC\n" + kBlank +
        "BR (00009000) A\n" +
        "          7 tic ES  (00008000:4770)     A svc_ns:  CCFAIL BX lr\n" + kBlank +
        "(00008002:--------) A usr:\n" + kBlank + "(EDITR   :00000001) A usr:     EXFAIL STREX\n" + kBlank +
        "EXC [0x08] System Call\n" +
        "         11 tic ES  (ffff000000001000:d503201f) O svc_s:          NOP\n" + kBlank +
        "LD ffff000000002000 ........ ........ ........ 04030201 \n" + kBlank + "BR (ffff000000003000) O\n" +
        kBlank + "EXC Not Defined Exception Type\n";
    // The file name is the log setting, the component path without its first part, and ".log":
    // top.cluster0.cpu0 writes to asphor.cluster0.cpu0.log.
    EXPECT_EQ(t.file("asphor.cluster0.cpu0.log"), expected);
}

TEST(LinescribeLines, SixtyFourBitMaskWithAPartialUpperHalfShowsEveryBit) {
    FakeCore core;
    Traced t({{"top.cpu", &core}});
    ASSERT_TRUE(t.registered) << t.err;
    // The mask has bit 48 alone, which covers part of a digit in the upper half, so the value has
    // to come out in binary.
    core.reg.fire("x0", 0, 0x0001000000000000ull, 64);
    t.release();
    const std::string all = t.file("asphor.cpu.log");
    const std::string line = all.substr(kHeader.size() + 20 + 5); // after prefix and "R x0 "
    ASSERT_EQ(line.size(), 64u + 15u + 1u) << all;                 // 64 bits, 15 group blanks, newline
    // Bit 48 has 15 bits to its left, and these bring 3 group blanks with them, so the dash is at
    // 15 + 3 = 18. Searching from both ends shows that it is the one dash on the line.
    EXPECT_EQ(line.find('-'), 18u);
    EXPECT_EQ(line.rfind('-'), 18u);
}

TEST(LinescribeLines, WrappingAccessIsClampedAtTheTopOfTheAddressSpace) {
    FakeCore core;
    Traced t({{"top.cpu", &core}});
    ASSERT_TRUE(t.registered) << t.err;
    // ISA 2 comes first in the step because an instruction sets the address width that the
    // following loads and stores print with; the address below needs all 16 digits.
    core.instruction(0, 0x8000, 2);
    // Two of the four bytes fit, at the last two addresses. They are the top half of the row's
    // highest word, so that word reads 0201 followed by dots.
    core.ls.fire(true, 0xfffffffffffffffeull, Block{4, kBytes}, false, 0, 0, 0, 0, 0, 0);
    core.step.fire();
    EXPECT_NE(t.file("asphor.cpu.log").find("LD fffffffffffffff0 0201.... ........ ........ ........ \n"),
              std::string::npos)
        << t.file("asphor.cpu.log");
}

TEST(LinescribeLines, EnumerationValuesOutsideTheirNames) {
    FakeCore core;
    Traced t({{"top.cpu", &core}});
    ASSERT_TRUE(t.registered) << t.err;
    // Capturing starts after registration, so the binding messages stay out of the comparison.
    testing::internal::CaptureStderr();
    core.br.fire(1, 0x10); // inside the table without a name: empty, no message
    core.br.fire(5, 0x20); // beyond it: the message and "<error>"
    core.step.fire();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid input enum value 5");
    // The branch line shows one character of the ISA text: '?' for the value without a name and
    // '<', the first of "<error>", for the value beyond the table.
    EXPECT_EQ(t.file("asphor.cpu.log"), kHeader + "                ES  BR (00000010) ?\n" + kBlank + "BR (00000020) <\n");
}

// A register name of fixed size that fills its field has no zero byte inside it: it ends at the
// field's end, and a shorter one at its zero byte.
TEST(LinescribeLines, ATextThatFillsItsFieldEndsThere) {
    struct Core : vp_testing::TracedComponent {
        Source<uint8_t> coreInfo{"CORE_INFO", ""};
        Source<uint64_t, uint64_t, uint64_t, uint8_t> reg{"ASPHOR_REG", ""};
        Core() : TracedComponent("Core") {
            FakeCore::add(coreInfo, {{"ARCH_PROFILE", U, 1}});
            // NAME is declared with size 8, so its characters lie inside the record, where
            // FakeCore's NAME has size 0 and passes a pointer. The source's first type is
            // therefore uint64_t, and the characters are packed into that number.
            FakeCore::add(reg, {{"NAME", T, 8}, {"VALUE", U, 8}, {"PRES", U, 8}, {"SIZE", U, 1}});
            trace.addTraceSource(&coreInfo);
            trace.addTraceSource(&reg);
        }
    } core;
    Traced t({{"top.cpu", &core}});
    // The core offers no other ASPHOR_* source, and registration still succeeds; missing sources
    // cost a message each, not the run.
    ASSERT_TRUE(t.registered) << t.err;
    core.reg.fire(0x3033323130435243ull, 1, 0, 32); // "CRC01230", all eight bytes
    // The lowest byte of the number comes first in memory on a little-endian host: 0x52 is 'R',
    // 0x33 is '3', and the zero bytes above them end the text.
    core.reg.fire(0x3352ull, 2, 0, 32);             // "R3"
    t.release();
    EXPECT_EQ(t.file("asphor.cpu.log"), kHeader + "                ES  R CRC01230 00000001\n" + kBlank + "R R3 00000002\n");
}

// Released at the simulation's end, the plugin ends its files and leaves its subscriptions: no
// record comes after the release.
TEST(LinescribePlugin, AReleasedCoreEndsItsFileAndLeavesItsSubscriptions) {
    FakeCore a;
    Traced t({{"top.a", &a}});
    ASSERT_TRUE(t.registered) << t.err;
    a.instruction(1);
    EXPECT_TRUE(a.inst.isActive());
    t.release();
    EXPECT_TRUE(a.inst.isActive());
    EXPECT_EQ(t.file("asphor.a.log").substr(0, kHeader.size()), kHeader);
}

// A core whose trace interface is older than revision 2 is passed over without a word.
TEST(LinescribePlugin, ACoreOfAnOlderTraceRevisionIsSkipped) {
    FakeCore a, old;
    // The older core sits under top.old as "cpu", so its file would have been asphor.old.cpu.log.
    vp_testing::OlderTraceDirectory dir("cpu", old);
    Traced t({{"top.a", &a}, {"top.old", &dir}});
    ASSERT_TRUE(t.registered) << t.err;
    EXPECT_TRUE(a.inst.isActive());
    EXPECT_FALSE(old.inst.isActive());
    EXPECT_EQ(t.err, "Registering on component top.a\n"
                     "Enum value 'Bogus' of field 'TYPE' from source 'ASPHOR_EXC' missing from mapping");
    t.release();
    EXPECT_EQ(t.file("asphor.old.cpu.log"), "");
}

TEST(LinescribePlugin, ComponentsStartLogAndErrors) {
    {
        // Only the listed components, whatever the spaces between them.
        FakeCore a, b, c;
        Traced t({{"top.a", &a}, {"top.b", &b}, {"top.c", &c}}, "|component=top.a  top.c|");
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_TRUE(a.inst.isActive());
        EXPECT_FALSE(b.inst.isActive());
        EXPECT_TRUE(c.inst.isActive());
        EXPECT_EQ(t.file("asphor.a.log"), kHeader);
    }
    {
        // A listed path that no processor core has gets no file and no message.
        FakeCore a, b;
        Traced t({{"top.a", &a}, {"top.b", &b}}, "|component=top.a b top.q|");
        ASSERT_TRUE(t.registered) << t.err;
        EXPECT_TRUE(a.inst.isActive());
        // "b" in the list does not select top.b: an entry has to be the full path of a component.
        EXPECT_FALSE(b.inst.isActive());
        EXPECT_EQ(t.err, "Registering on component top.a\n"
                         "Enum value 'Bogus' of field 'TYPE' from source 'ASPHOR_EXC' missing from mapping");
        t.release();
        EXPECT_EQ(t.file("asphor.b.log"), "");
        EXPECT_EQ(t.file("asphor.q.log"), "");
    }
    {
        // A later start subscribes only PERIODIC; the first of its records that reports the
        // start or more binds the sources, and the instructions from then on are traced.
        FakeCore a;
        Traced t({{"top.a", &a}}, "|start=1000|");
        ASSERT_TRUE(t.registered) << t.err;
        const std::vector<const mfw::EventSourceBase*> traced{&a.inst, &a.exc, &a.ls, &a.reg, &a.br, &a.step, &a.blob};
        EXPECT_TRUE(a.periodic.isActive());
        for (const mfw::EventSourceBase* s : traced)
            EXPECT_FALSE(s->isActive());
        // This step comes before the start. ASPHOR_INST has no subscriber yet, so instruction 998
        // must be missing from the file.
        a.instruction(998);
        a.step.fire();
        a.periodic.fire(999);
        EXPECT_FALSE(a.inst.isActive());
        // The count need not hit the start exactly: 1003 is the first value at or above 1000. This
        // one record binds all the traced sources and drops PERIODIC.
        a.periodic.fire(1003);
        for (const mfw::EventSourceBase* s : traced)
            EXPECT_TRUE(s->isActive());
        EXPECT_FALSE(a.periodic.isActive());
        a.instruction(1003, 0x9000);
        a.reg.fire("r1", 3, 0, 32);
        a.step.fire();
        testing::internal::CaptureStderr();
        t.release();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(t.file("asphor.a.log"), kHeader + "       1003 tic ES  (00009000:e3a00000) A svc_s:          MOV r0,#0\n" +
                                              kBlank + "R r1 00000003\n");
    }
    {
        // A run that ends before the start leaves the header alone, without a word.
        FakeCore a;
        Traced t({{"top.a", &a}}, "|start=100000|");
        a.periodic.fire(5000);
        a.periodic.fire(10000);
        testing::internal::CaptureStderr();
        t.release();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(t.file("asphor.a.log"), kHeader);
    }
    {
        // Without PERIODIC a later start never comes: only the header. The message names the
        // component by the type name its trace interface reports.
        FakeCore a({"PERIODIC"}, "QEV_Trevik-A53");
        Traced t({{"top.a", &a}}, "|start=5|");
        EXPECT_EQ(t.err, "Registering on component top.a\n"
                         "Could not find trace source 'PERIODIC' on component 'QEV_Trevik-A53'");
        EXPECT_FALSE(a.inst.isActive());
    }
    {
        // A missing source is named; the others are traced.
        FakeCore a({"ASPHOR_REG"}, "QEV_Trevik-M3");
        Traced t({{"top.a", &a}});
        // The binding messages end without a line break, so the two run together. Their order
        // follows the binding order, in which ASPHOR_EXC comes before ASPHOR_REG.
        EXPECT_EQ(t.err, "Registering on component top.a\nEnum value 'Bogus' of field 'TYPE' from source 'ASPHOR_EXC' missing from mapping"
                         "Could not find trace source 'ASPHOR_REG' on component 'QEV_Trevik-M3'");
        EXPECT_TRUE(a.inst.isActive());
    }
    {
        // A file that cannot be opened: the message, and that core traces nothing.
        FakeCore a;
        Traced t({{"top.a", &a}}, "", "/nonexistent-dir/asphor");
        // A log file that cannot be opened does not make the registration fail; it concerns that
        // core alone.
        ASSERT_TRUE(t.registered);
        EXPECT_NE(t.err.find("Could not open asphor output file '/nonexistent-dir/asphor.a.log': "), std::string::npos)
            << t.err;
        EXPECT_FALSE(a.inst.isActive());
        a.instruction(1);
    }
    {
        // "-": every core on standard output, each with its header.
        FakeCore a, b;
        Traced t({{"top.a", &a}, {"top.b", &b}}, "", "-");
        ASSERT_TRUE(t.registered);
        // The headers were written while the plugin loaded and are already in t.out, so this
        // capture holds trace lines and no header.
        testing::internal::CaptureStdout();
        a.instruction(3);
        a.step.fire();
        t.release();
        EXPECT_EQ(t.out, kHeader + kHeader);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "          3 tic ES  (00008000:e3a00000) A svc_s:          MOV r0,#0\n");
    }
}

TEST(LinescribePlugin, SimulatedTimeStampsAndBlobChecks) {
    {
        // Simulated time in the scheduler's unit.
        FakeCore a;
        // Without the count setting the stamp is CURRENT_TIME and the unit column reads " ps"
        // instead of "tic". The exception below has time 6000, but it is the second line of its
        // step, so that time is not printed.
        Traced t({{"top.a", &a}}, "", nullptr, false);
        ASSERT_TRUE(t.registered) << t.err;
        a.instruction(3); // CURRENT_TIME 5003
        a.exc.fire(1, 0, 4, 6000);
        a.step.fire();
        t.release();
        EXPECT_EQ(t.file("asphor.a.log"), kHeader + "       5003  ps ES  (00008000:e3a00000) A svc_s:          MOV r0,#0\n" +
                                              kBlank + "EXC [0x00] Reset\n");
    }
    FakeCore b;
    Traced s({{"top.b", &b}});
    ASSERT_TRUE(s.registered) << s.err;
    testing::internal::CaptureStderr();
    // The check looks at the most significant 8 bits of each value: they are 0 in the first and
    // 0xC5 in the second. The second is reported and the first passes in silence.
    const uint64_t good = 0, bad = 0xC500000000000000ull;
    b.blob.fire(Block{8, reinterpret_cast<const uint8_t*>(&good)});
    b.blob.fire(Block{8, reinterpret_cast<const uint8_t*>(&bad)});
    const std::string err = testing::internal::GetCapturedStderr();
    // The encoding error is reported inside the handler and leaves nothing behind.
    EXPECT_NE(err.find("Invalid MSB8 in uint64_t 0xC500000000000000."), std::string::npos) << err;
    EXPECT_EQ(err.find("uint64_t 0x0."), std::string::npos) << err;
}

TEST(LinescribeFactory, ParametersAndInterfaces) {
    linescribe::AsphorFactory& f = linescribe::pluginFactory();
    EXPECT_EQ(f.getNumberOfParameters(), 4u);
    EXPECT_STREQ(f.getType(), "TRACE");
    EXPECT_STREQ(f.nameText(), "AsphorFactory");
    EXPECT_STREQ(f.secondText(), "0");
    EXPECT_EQ(f.getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    // getParameterInfos() is given no length, so the array must have room for the four entries
    // that getNumberOfParameters() announces.
    vrtapi::HUVEParameterInfo_t p[4];
    ASSERT_EQ(f.getParameterInfos(p), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(p[0].name, "component");
    EXPECT_STREQ(p[1].name, "start");
    EXPECT_STREQ(p[2].name, "log");
    EXPECT_STREQ(p[2].defaultString, "asphor");
    EXPECT_STREQ(p[3].name, "use_instr_cnt_as_timestamp");
    EXPECT_EQ(p[3].dataType, uint32_t(vrtapi::HUVE_PARAM_INT));
    uint32_t rev = 0;
    // The second argument is the lowest revision the caller accepts. The factory offers revision 1
    // of PluginFactory0, so a request for 2 gets null; the instance below offers revision 0 of
    // PluginInstance0 and refuses 1 in the same way.
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, &rev), static_cast<vrtapi::CAInterface*>(&f));
    auto* i = static_cast<RZO::v0::PluginInstance*>(f.instantiate("x", 0, nullptr));
    EXPECT_EQ(i->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
    EXPECT_NE(i->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
    vrtapi::CAInterfaceRegistry empty{"empty"};
    EXPECT_EQ(i->RegisterSimulation(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    EXPECT_EQ(static_cast<linescribe::TextAsphorPlugin*>(i)->registerSimulation(nullptr),
              vrtapi::HUVE_STATUS_IllegalArgument);
    // release() deletes the instance, so `i` must not be used after this line. The factory's own
    // release() does nothing.
    i->release();
    std::vector<std::string> tokens;
    // One round cuts off the first piece and returns the rest, the same result as the path part of
    // a log file name.
    EXPECT_EQ(linescribe::splitTokens("top.cluster0.cpu0", ".", 1, tokens), "cluster0.cpu0");
    // The limit ~0u is far above the number of pieces, so the text is used up and nothing is left.
    // Two spaces in a row give no empty piece, which is why spacing in the component parameter
    // does not matter.
    EXPECT_EQ(linescribe::splitTokens("a  b c", " ", ~0u, tokens), "");
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LinescribePlatform, ListsItsParameters) {
    vp_testing::ChildOptions o;
    // Plugin settings from the environment of whoever runs the tests would otherwise reach the
    // child process and could change what it lists.
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE"};
    vp_testing::ChildResult r = vp_testing::runPlatform({"--plugin", pluginPath(), "-l"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each parameter is listed under the factory's type, TRACE, then the plugin's name, and shows
    // its default value. The leading line break ties the match to the start of a line.
    for (const char* line : {"\nTRACE.linescribe.component= ", "\nTRACE.linescribe.start=0 ",
                             "\nTRACE.linescribe.log=asphor ", "\nTRACE.linescribe.use_instr_cnt_as_timestamp=0 "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Tracing waits for the end of the first step whose PERIODIC count reaches the start.
TEST(LinescribePlatform, TracingStartsAtTheStepThatReachesTheStart) {
    struct Case {
        const char* name;
        int loops; // three instructions each, then HALT
        bool traced;
    };
    // 3,002 instructions are one step of the stand-in's quantum; 30,002 are several.
    const Case cases[] = {{"a start inside the only step", 1000, false}, {"a start in the first of several steps", 10000, true}};
    const std::string core = "Quorvel_Top.css.cluster0.cpu0";
    for (const Case& c : cases) {
        vp_testing::TempDir dir;
        dir.write("count.s", "start:\n        LI   r1, " + std::to_string(c.loops) +
                                 "\nloop:\n        ADDI r1, r1, -1\n        CMPI r1, 0\n        BNE  loop\n        HALT\n");
        ASSERT_EQ(vp_testing::assembleCoreProgram(dir.file("count.s"), dir.file("count.elf")).exitCode, 0) << c.name;
        vp_testing::ChildOptions o;
        o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE"};
        o.timeout = std::chrono::milliseconds(120000);
        // The start, 2995, is below the 3,002 instructions of the short program, so that program
        // does reach it, but inside its single step. The second entry of the component list lacks
        // the top-level name and so matches no core.
        const vp_testing::ChildResult r = vp_testing::runPlatform(
            vp_testing::withBoardDemoSettings(
                {"--plugin", pluginPath(), "-C", "TRACE.linescribe.component=" + core + " css.cluster1.cpu0", "-C",
                 "TRACE.linescribe.start=2995", "-C", "TRACE.linescribe.log=" + dir.file("asphor"), "-C",
                 "TRACE.linescribe.use_instr_cnt_as_timestamp=1", "-a", "css.cluster0.cpu0=" + dir.file("count.elf"),
                 "--simlimit", "0.01"}),
            o);
        ASSERT_TRUE(r.exited) << c.name << "\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        // a listed path that names no core is passed over in silence
        EXPECT_EQ(r.err.find("linescribe"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("cluster1"), std::string::npos) << c.name << "\n" << r.err;
        const std::string trace = vp_testing::TempDir::read(dir.file("asphor.css.cluster0.cpu0.log"));
        // The count is seen at the end of the step, and by then the short program has halted.
        // Nothing is left to trace, and the file has its header alone.
        if (!c.traced) {
            EXPECT_EQ(trace, kHeader) << c.name;
            continue;
        }
        ASSERT_EQ(trace.rfind(kHeader, 0), 0u) << c.name;
        // strtoll skips the blanks that pad the stamp column and stops at the unit, which leaves
        // the first stamp.
        const long long first = std::strtoll(trace.c_str() + kHeader.size(), nullptr, 10);
        // A step holds at least the 3,002 instructions of the short program, and tracing begins
        // after the step that passed the start. The first stamp is therefore 3002 or more, not
        // 2995.
        EXPECT_GE(first, 3002) << c.name << "\n" << trace.substr(0, 400);
        EXPECT_NE(trace.find(" tic ES  (08000020:00000041) Q Run_ns:         HALT r0, r0, r0, #0\n"), std::string::npos)
            << c.name;
    }
}

// A core that ends before the start writes only the header and nothing on standard error; the
// run's statistics still count what it ran (one it could not fetch or decode is no instruction
// run; a load that failed is).
TEST(LinescribePlatform, ACoreThatEndsBeforeTheStartWritesOnlyTheHeader) {
    struct Case {
        const char* name;
        const char* program;
        long long ran;
    };
    // The counts follow from where each program stops: LI and HALT make 2; the undefined word adds
    // nothing to LI; the branch to nowhere counts itself but not the failed fetch; the failed load
    // counts, and the HALT after it does not run.
    const Case cases[] = {
        {"halted", "        LI   r1, 5\n        HALT\n", 2},
        {"an undefined instruction", "        LI   r1, 5\n        .dword 0xff\n", 1},
        {"a fetch from nowhere", "        LI   r1, 5\n        B    0x7ff00000\n", 2},
        {"a load from nowhere", "        LI   r1, 0x7ff00000\n        LDD  r2, [r1]\n        HALT\n", 2},
    };
    const std::string core = "Quorvel_Top.css.cluster0.cpu0";
    for (const Case& c : cases) {
        vp_testing::TempDir dir;
        dir.write("p.s", std::string("start:\n") + c.program);
        ASSERT_EQ(vp_testing::assembleCoreProgram(dir.file("p.s"), dir.file("p.elf")).exitCode, 0) << c.name;
        vp_testing::ChildOptions o;
        o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE"};
        o.timeout = std::chrono::milliseconds(120000);
        const vp_testing::ChildResult r = vp_testing::runPlatform(
            vp_testing::withBoardDemoSettings({"--plugin", pluginPath(), "-C", "TRACE.linescribe.component=" + core, "-C",
                                               "TRACE.linescribe.start=1000", "-C",
                                               "TRACE.linescribe.log=" + dir.file("asphor"), "-a",
                                               "css.cluster0.cpu0=" + dir.file("p.elf"), "--stat", "--simlimit",
                                               "0.01"}),
            o);
        ASSERT_TRUE(r.exited) << c.name << "\n" << r.err;
        // "NAME : x MIPS ( N Inst)"
        const std::size_t row = r.out.find("\n" + core + " ");
        ASSERT_NE(row, std::string::npos) << c.name << "\n" << r.out;
        // The row's number in brackets is the instruction count, so parsing starts just after the
        // first '(' that follows the core's name.
        EXPECT_EQ(std::strtoll(r.out.c_str() + r.out.find('(', row) + 1, nullptr, 10), c.ran) << c.name << "\n" << r.out;
        EXPECT_EQ(r.err.find("linescribe"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("asphor.css.cluster0.cpu0.log")), kHeader) << c.name;
    }
}

TEST(LinescribePlatform, TracesTheDemoOnTheBoard) {
    // The stand-in cores offer the text-trace sources: the demo's first core writes lines.
    vp_testing::TempDir dir;
    vp_testing::ChildOptions o;
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS", "VQM_PLUGINS_VERBOSE", "VQM_TRACE_PLUGINS_VERBOSE"};
    o.timeout = std::chrono::milliseconds(120000);
    vp_testing::ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"--plugin", pluginPath(), "-C",
                                           "TRACE.linescribe.component=Quorvel_Top.css.cluster0.cpu0", "-C",
                                           "TRACE.linescribe.log=" + dir.file("asphor"), "-C",
                                           "TRACE.linescribe.use_instr_cnt_as_timestamp=1", "-a",
                                           "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "-C", "board.uart0.shutdown_tag=", "--simlimit", "0.0001"}),
        o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Registering on component Quorvel_Top.css.cluster0.cpu0\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err; // every source and field is there
    const std::string trace = vp_testing::TempDir::read(dir.file("asphor.css.cluster0.cpu0.log"));
    // The stamped lines are the first of their steps, the R and LD lines follow behind the 20
    // blanks, and the last text is a BNE whose condition did not hold. Several texts stop before
    // their operands or values, so they match as prefixes.
    ASSERT_EQ(trace.rfind(kHeader, 0), 0u) << trace.substr(0, 400);
    // The demo's first instructions: LA r1 (LI, LUI), then the load of the claim word.
    for (const char* line : {"\n          0 tic ES  (08000000:00000101) Q Run_ns:         LI r1, r0, r0, #",
                             "\n          2 tic ES  (08000010:00010313) Q Run_ns:         LDD r3, r1, r0, #0\n",
                             "\n                    R X1 0000000008", "\n                    LD 0800",
                             "CCFAIL BNE r0, r0, r0, #"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace.substr(0, 2000);
}

// SystemC expects the program to define sc_main. Nothing in these tests calls it; the definition
// satisfies the reference, and default visibility keeps the symbol visible to shared libraries
// even if the build hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
