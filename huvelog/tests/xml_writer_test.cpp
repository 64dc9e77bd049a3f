/*
 * Checks the XML log writer by writing small logs into a temporary directory and comparing
 * fragments of the resulting text, indentation and newlines included. Many tests are tables that
 * pair a lambda, which makes one or a few writer calls, with the text it must leave; writeOne
 * wraps that lambda in a log of its own and hands back the closed document. Later tests also write
 * the same record in two ways, alone and through a list or a pointer, and require the same
 * children from both. The host name test changes its own process for good, so it runs in a
 * separate one.
 */
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <functional>
#include <string>

#include "fake_target.h"
#include "huvelog/xml_writer.h"
#include "vp_testing/fresh_process.h"

namespace {

using HUVE2Logger::HUVE2LoggerXmlGenRun;
using HUVE2Logger::HUVELoggerXmlGenBase;
using huvelog_test::InTempDir;

// Taken once at program start. The root element's name ends in this number, so it matches only
// logs written by this same process.
const std::string kPid = std::to_string(::getpid());

// Writes one value inside an open log and returns the whole closed document.
std::string writeOne(const std::function<void(HUVE2LoggerXmlGenRun&)>& write) {
    // Declared before the writer, so it is destroyed after it and still exists when the log is
    // read back below.
    InTempDir here;
    {
        // The inner block ends the writer's life before the file is read, so whatever the writer
        // still does on destruction is already in the text that the caller compares.
        HUVE2LoggerXmlGenRun w("HUVElog-unit");
        w.openLog();
        // The value under test becomes a child of this element. Its tags are indented by four
        // spaces and the value's by eight, which is the depth the expected texts in the tables
        // below are written for.
        w.startCall("unit");
        write(w);
        w.writeTag("unit", false, true);
        w.writeTail(true, std::string());
        w.closeLog();
    }
    return vp_testing::TempDir::read(here.logOf("HUVElog-unit"));
}

TEST(XmlWriter, AnEmptyLogIsTheDeclarationTheFiveLineRootAndItsEndTag) {
    InTempDir here;
    {
        HUVE2LoggerXmlGenRun w("HUVElog-unit");
        w.openLog();
        w.closeLog();
    }
    const std::string log = vp_testing::TempDir::read(here.logOf("HUVElog-unit"));
    const std::string root = "HUVElog-unit-" + kPid;
    // rfind with position 0 can match only at the very start, so this is a "begins with" check; a
    // declaration found later in the text would not pass.
    ASSERT_EQ(log.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + "\n time=\"", 0), 0u) << log;
    // The leading quote closes the time value. The fragment therefore fixes the order time,
    // HUVE_version, hostname without depending on the time itself.
    EXPECT_NE(log.find("\"\n HUVE_version=\"HUVE 2.0\"\n hostname=\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"\n OS=\"Linux\">\n</" + root + ">\n"), std::string::npos) << log;
    // One newline follows the declaration, five belong to the root's start tag (name, time,
    // HUVE_version, hostname, OS) and one follows the end tag: 1 + 5 + 1 = 7. One more line
    // anywhere in an empty log breaks this.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
}

// When the system does not give the host name (here the kernel refuses uname, through which the
// C library reads it), the attribute holds what the zeroed buffer holds, marked with a "*".
TEST(XmlWriter, AHostNameThatCannotBeReadIsMarked) {
    // A seccomp filter cannot be removed once installed and would make uname fail for the tests
    // that run after this one, so everything here happens in a process of its own.
    vp_testing::inFreshProcess([] {
        // The program loads the system call number and compares it with uname. On a match it skips
        // 0 instructions and reaches the return that fails the call with EPERM; otherwise it skips
        // 1 and reaches the return that allows it. The jump offsets count instructions, so adding
        // or moving one means adjusting them.
        sock_filter refuseUname[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_uname, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The length is a number of instructions, not of bytes, hence the division by the size of
        // one element; here it is 4.
        const sock_fprog program{static_cast<unsigned short>(sizeof refuseUname / sizeof refuseUname[0]),
                                 refuseUname};
        // The kernel accepts a filter from an unprivileged process only after this flag is set, so
        // this call must come before the next one.
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0) << std::strerror(errno);
        char probe[256] = {};
        // Confirms that the filter has the intended effect before the log is written. If the host
        // name could still be read, the expectation below would be testing the ordinary case.
        ASSERT_NE(::gethostname(probe, sizeof probe - 1), 0);
        InTempDir here;
        {
            HUVE2LoggerXmlGenRun w("HUVElog-unit");
            w.openLog();
            w.closeLog();
        }
        const std::string log = vp_testing::TempDir::read(here.logOf("HUVElog-unit"));
        EXPECT_NE(log.find("\"\n hostname=\"*\"\n OS=\"Linux\">\n"), std::string::npos) << log;
    });
}

// In texts, markup characters become entities, while a newline, a tab or the byte 0xe9 becomes a
// visible backslash code, so a value cannot break the line layout. In element names, a character
// that does not fit becomes one underscore: in a<b c="d" the equals sign and the quote after it
// give the two underscores in a_b_c__d_. A leading digit is replaced as well, so 9x gives _x, and
// an empty name becomes emptyIdent.
TEST(XmlWriter, TextsAreEscapedAndNamesFollowTheElementNameRule) {
    // The last argument of writeHex is a minimum number of digits. 0x1f with 8 is padded to
    // 0x0000001f, 0x1234 with 2 keeps its four digits, and 0 with 0 still prints one digit. A
    // width of 20 pads beyond the 16 digits a 64-bit value can fill.
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> write;
        const char* expected;
    } cases[] = {
        {[](auto& w) { w.writeText("t", "a<b&'\""); }, "<t>a&lt;b&amp;&apos;&quot;</t>"},
        {[](auto& w) { w.writeText("t", "\n\t\xe9"); }, "<t>\\x0a\\x09\\xe9</t>"},
        {[](auto& w) { w.writeUnsigned("breakpointId[in]", 3); }, "<breakpointId_in_>3</breakpointId_in_>"},
        {[](auto& w) { w.writeUnsigned("9x", 1); }, "<_x>1</_x>"},
        {[](auto& w) { w.writeUnsigned("", 2); }, "<emptyIdent>2</emptyIdent>"},
        {[](auto& w) { w.writeUnsigned("a<b c=\"d\"", 2); }, "<a_b_c__d_>2</a_b_c__d_>"},
        {[](auto& w) { w.writeCString("s", nullptr); }, "<s>NULL</s>"},
        {[](auto& w) { w.writeBoundedText("s", "abcdef", 3); }, "<s>abc</s>"},
        {[](auto& w) { w.writeHex("h", 0x1f, 8); }, "<h>0x0000001f</h>"},
        {[](auto& w) { w.writeHex("h", 0x1234, 2); }, "<h>0x1234</h>"},
        {[](auto& w) { w.writeHex("h", 0x1f, 20); }, "<h>0x0000000000000000001f</h>"},
        {[](auto& w) { w.writeHex("h", 0, 0); }, "<h>0x0</h>"},
        {[](auto& w) { w.writePointer("p", nullptr); }, "<p>NULL</p>"},
        {[](auto& w) {
             uint8_t b[16];
             // Each byte holds its own index, so the output shows the order: the last byte, 0f,
             // comes first and byte 0 comes last, in four groups of four bytes, with a space after
             // the last group too.
             for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(i);
             w.writeWord128("w", b);
         },
         "<w>0f0e0d0c 0b0a0908 07060504 03020100 </w>"},
        {[](auto& w) { w.writeEndianness("e", 3); }, "<e>0x00000003</e>"},
        {[](auto& w) { w.writeEndianness("e", 1); }, "<e>LE</e>"},
        {[](auto& w) { w.writeBoolArray("f", nullptr, 3); }, "<f>\n            <bool_array>NULL</bool_array>\n        </f>"},
        {[](auto& w) { w.writeU64Array("q", nullptr, 3, false); }, "<int>NULL</int>"},
    };
    for (const auto& c : cases) {
        // Every row gets a fresh log, so text left by an earlier row cannot satisfy a later one.
        const std::string log = writeOne(c.write);
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.expected << "\n" << log;
    }
}

// One flag stands alone after the prefix, several are joined in braces, and no flag gives an empty
// element. Bits above the named ones are shifted down and printed as one hex number: trigger type
// 13 is 1 + 4 + 8, where 1 is READ, 4 is MODIFY and 8 >> 3 gives 0x1. For the features, 0x41 gives
// PROGRAM and 0x40 >> 6, again 0x1.
TEST(XmlWriter, FlagTextsAndEnumerationFallbacks) {
    // The enumeration rows sit on both sides of a limit, such as status 11, which has a name, and
    // 12, which falls back to a message with the number. The fallback is hexadecimal except for
    // execution modes, which print it in decimal. Breakpoint types have gaps: 6 is invalid
    // although 0x8000 is named, so a plain upper bound could not decide it.
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> write;
        const char* expected;
    } cases[] = {
        {[](auto& w) { w.writeBptTriggerType("t", 1); }, "<t>HUVE_BPT_TRIGGER_ON_READ</t>"},
        {[](auto& w) { w.writeBptTriggerType("t", 3); }, "<t>HUVE_BPT_TRIGGER_ON_{READ, WRITE}</t>"},
        {[](auto& w) { w.writeBptTriggerType("t", 4); }, "<t>HUVE_BPT_TRIGGER_ON_MODIFY</t>"},
        {[](auto& w) { w.writeBptTriggerType("t", 8); }, "<t>HUVE_BPT_TRIGGER_ON_0x1</t>"},
        {[](auto& w) { w.writeBptTriggerType("t", 13); }, "<t>HUVE_BPT_TRIGGER_ON_{READ, MODIFY, 0x1}</t>"},
        {[](auto& w) { w.writeBptTriggerType("t", 0); }, "<t></t>"},
        {[](auto& w) { w.writeBptFeatures("f", 0x41); }, "<f>HUVE_TARGET_FEATURE_BPT_{PROGRAM, 0x1}</f>"},
        {[](auto& w) { w.writeBptFeatures("f", 0x20); }, "<f>HUVE_TARGET_FEATURE_BPT_EXCEPTION</f>"},
        {[](auto& w) { w.writeExecModeName("m", 6); }, "<m>Unknown execution mode: 6</m>"},
        {[](auto& w) { w.writeExecModeName("m", 5); }, "<m>HUVE_EXECMODE_RunUnconditionally</m>"},
        {[](auto& w) { w.writeStatus("r", 12); }, "<r>Invalid return type: 0xc</r>"},
        {[](auto& w) { w.writeStatus("r", 11); }, "<r>HUVE_STATUS_PermissionDenied</r>"},
        {[](auto& w) { w.writeValueDataType("d", 4); }, "<d>Invalid value data type: 0x4</d>"},
        {[](auto& w) { w.writeBptType("b", 0x8000); }, "<b>HUVE_BPT_USER_DEFINED</b>"},
        {[](auto& w) { w.writeBptType("b", 6); }, "<b>Invalid bpt type: 0x6</b>"},
        {[](auto& w) { w.writeBptType("b", 0xffffffffu); }, "<b>Invalid bpt type: 0xffffffff</b>"},
        {[](auto& w) { w.writeBptConditionOperator("c", 9); }, "<c>HUVE_BPT_COND_LESS_THAN_UNSIGNED</c>"},
        {[](auto& w) { w.writeBptConditionOperator("c", 11); }, "<c>Invalid breakpoint condition operator: 0xb</c>"},
        {[](auto& w) { w.writeBptConfigure("c", 2); }, "<c>Invalid HUVEBptConfigure value: 0x2</c>"},
        {[](auto& w) { w.writeExceptionAction("a", 2); }, "<a>HUVE_EXCEPTION_Pulse</a>"},
        {[](auto& w) { w.writeFactorySeverity("s", 3); }, "<s>Invalid factory severity code: 0x3</s>"},
        {[](auto& w) { w.writeFactoryErrorCode("e", 14); }, "<e>Invalid factory error code: 0xe</e>"},
        {[](auto& w) { w.writeRegDisplay("d", 10); }, "<d>Invalid reg display: 0xa</d>"},
        {[](auto& w) { w.writeMemReadWrite("m", 2); }, "<m>HUVE_MEM_ReadWrite</m>"},
    };
    for (const auto& c : cases) {
        const std::string log = writeOne(c.write);
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.expected << "\n" << log;
    }
}

TEST(XmlWriter, RecordsAreWrittenFieldByFieldWithTheirNullAndListForms) {
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> write;
        // Each fragment is searched for from the start of the log, so a row proves that all of
        // them are present but not in which order they come.
        std::vector<const char*> expected;
    } cases[] = {
        {[](auto& w) { w.writeTargetFeatures("f", nullptr); }, {"        <f>NULL</f>\n    </unit>"}},
        {[](auto& w) { w.writeBptRequest("r", nullptr); }, {"        <r>NULL</r>\n    </unit>"}},
        {[](auto& w) {
             // Fields not set here are expected as 0, so these rows depend on the record types
             // zeroing their own members.
             vrtapi::HUVETargetFeatures_t f;
             // Two fields set to 1 come out differently: this one as the number 1, the next one as
             // the word true. The form belongs to the field.
             f.fOverlaySupportAvailable = 1;
             f.nExtendedTargetFeaturesRegNumValid = 1;
             w.writeTargetFeatures("f", &f);
         },
         {"<fOverlaySupportAvailable>1</", "<nExtendedTargetFeaturesRegNumValid>true</",
          "<canCompleteMultipleInstructionsPerCycle>0</canCompleteMultipleInstructionsPerCycle>\n        </f>"}},
        {[](auto& w) { w.writeParameterInfoList("params", nullptr, 3); },
         {"<params>\n            <param>NULL</param>\n        </params>"}},
        {[](auto& w) {
             // A valid pointer with a count of 0 gives an element with no items, unlike the null
             // pointer in the row above, which gives one item reading NULL whatever the count
             // says.
             vrtapi::HUVEBptDescription_t d;
             w.writeBptDescriptionList("breakpoints", &d, 0);
         },
         {"<breakpoints>\n        </breakpoints>"}},
        {[](auto& w) {
             // Each item is named after the parameter, under the element name rule: mem.size keeps
             // its dot, 2nd becomes _nd, and the third, which has no name, becomes emptyIdent.
             vrtapi::HUVEParameterInfo_t p[3];
             vrtapi::setText(p[0].name, "mem.size");
             vrtapi::setText(p[1].name, "2nd");
             // Limits are written as unsigned 64-bit numbers, so -1 appears as
             // 18446744073709551615.
             p[0].minValue = -1;
             p[0].maxValue = 0x100000000;
             w.writeParameterInfoList("params", p, 3);
         },
         {"<mem.size>", "<_nd>", "<emptyIdent>", "<minValue>18446744073709551615</",
          "<maxValue>4294967296</"}},
        {[](auto& w) {
             vrtapi::HUVEBptRequest_t r;
             // 0x100000000 is 4294967296, one more than 32 bits can hold. A writer that narrowed
             // the value on the way would print 0.
             r.sizeOfAddressRange = 0x100000000;
             r.address.location.addr = 0x80000000;
             w.writeBptRequest("request", &r);
         },
         {"<sizeOfAddressRange>4294967296</", "<addr>0x0000000080000000</",
          "<spaceName>unknown memSpaceInfo</"}},
        {[](auto& w) {
             vrtapi::HUVEExecMode_t m;
             m.number = 7;
             w.writeExecModeList("modes", &m, 1);
         },
         {"<number>Unknown execution mode: 7</"}},
        {[](auto& w) {
             vrtapi::HUVERegInfo_t r[3];
             vrtapi::setText(r[0].name, "R0[1]");
             // Display 5 makes the symbols a record, here with a count of 0 and a NULL entry
             // because nothing was set. A register with another display gets a sentence in place
             // of that record.
             r[1].display = 5;
             r[2].display = 10;
             r[2].symbols.numSymbols = 4;
             w.writeRegInfoList("reg", r, 3);
         },
         {"<R0_1_>", "<symbols>Register is not of type HUVE_REGTYPE_SYMBOL</symbols>",
          "<symbols>\n                    <numSymbols>0</numSymbols>\n                    <Symbols>NULL</Symbols>",
          "<display>Invalid reg display: 0xa</display>"}},
        {[](auto& w) {
             vrtapi::HUVEMemBlockInfo_t b;
             vrtapi::setText(b.name, "ram");
             b.startAddr = 0x100000000;
             w.writeMemBlockInfoList("memBlocks", &b, 1);
         },
         {"<ram>", "<startAddr>0x0000000100000000</"}},
        {[](auto& w) {
             vrtapi::HUVEMemSpaceInfo_t s;
             vrtapi::setText(s.memSpaceName, "Physical");
             // The minimum address is written in decimal, while a block's start address in the row
             // above is hexadecimal with 16 digits.
             s.minAddress = 0x100000000;
             w.writeMemSpaceInfoList("memSpaces", &s, 1);
         },
         {"<Physical>", "<minAddress>4294967296</"}},
        {[](auto& w) { w.writeCacheInfo("cacheInfo", nullptr); }, {"<cacheInfo>NULL</cacheInfo>"}},
        {[](auto& w) {
             vrtapi::HUVERegGroup_t g[3];
             // The third group is compared in full down to its closing tag, which shows that the
             // last item of a list is complete and that unset fields are still written.
             for (int i = 0; i < 3; ++i) vrtapi::setText(g[i].name, ("G" + std::to_string(i)).c_str());
             w.writeRegGroupList("reg", g, 3);
         },
         {"<G0>\n", "<G1>\n", "<G2>\n                <groupID>0</groupID>\n                <description></description>\n"
                               "                <numRegsInGroup>0</numRegsInGroup>\n            </G2>"}},
    };
    for (const auto& c : cases) {
        const std::string log = writeOne(c.write);
        for (const char* e : c.expected) EXPECT_NE(log.find(e), std::string::npos) << e << "\n" << log;
    }
    // a block's access sizes always show all 32 entries
    vrtapi::HUVEMemBlockInfo_t b;
    const std::string log = writeOne([&](auto& w) { w.writeMemBlockInfoList("memBlocks", &b, 1); });
    size_t values = 0;
    // Starting again at at + 1 leaves the current match behind; starting at at would find the same
    // one forever.
    for (size_t at = log.find("<value>"); at != std::string::npos; at = log.find("<value>", at + 1)) ++values;
    EXPECT_EQ(values, 32u) << log;
}

// One group, register, memory space or block is an element of its own name; details and
// symbols are records of the given name. The lists write each item the same way.
TEST(XmlWriter, SingleRegisterAndMemoryRecordsAndTheirParts) {
    vrtapi::HUVERegGroup_t g;
    vrtapi::setText(g.name, "R0[1]");
    vrtapi::setText(g.description, "a<b");
    g.groupID = 3;
    g.numRegsInGroup = 2;
    // This flag has no element of its own: the expected text closes the group right after
    // numRegsInGroup.
    g.isPseudo = 1;
    vrtapi::HUVERegInfo_t r;
    vrtapi::setText(r.name, "pc");
    r.regNumber = 7;
    // Expected as 18446744073709551615, which is -1 extended to 64 bits, and not as 255.
    r.hasSideEffects = 0xFF;
    r.details.type = 1;
    r.details.count = 4;
    r.display = 5;
    // The names leave no trace in the log: with a non-null pointer the record holds just
    // numSymbols. A null pointer adds a Symbols element reading NULL, even when the count is 9.
    // The record keeps a pointer to this array, so the array must live as long as r is written.
    const char* names[] = {"on", "off"};
    r.symbols.numSymbols = 2;
    r.symbols.symbols = names;
    vrtapi::HUVEMemSpaceInfo_t m;
    vrtapi::setText(m.memSpaceName, "Physical");
    m.maxAddress = 0xFFFF;
    // Larger than maxAddress on purpose of format alone: the maximum is expected as 16 hex digits
    // and the minimum as plain decimal, so the two fields cannot share one helper call.
    m.minAddress = 0x100000000;
    vrtapi::HUVEMemBlockInfo_t b;
    vrtapi::setText(b.name, "ram");
    b.startAddr = 0x100000000;
    // 2 is HUVE_MEM_ReadWrite, so 3 has no name and must give the fallback message.
    b.readWrite = 3;
    // Eight spaces, the depth of a direct child of the unit element that writeOne opens.
    const std::string in = "        ";
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> write;
        std::string expected;
    } cases[] = {
        {[&](auto& w) { w.writeRegGroup(g); },
         in + "<R0_1_>\n" + in + "    <groupID>3</groupID>\n" + in + "    <description>a&lt;b</description>\n" + in +
             "    <numRegsInGroup>2</numRegsInGroup>\n" + in + "</R0_1_>\n"},
        {[&](auto& w) { w.writeRegDetails("details", r.details); },
         in + "<details>\n" + in + "    <type>HUVE_REGTYPE_Compound</type>\n" + in + "    <count>4</count>\n" + in +
             "</details>\n"},
        {[&](auto& w) { w.writeRegSymbols("symbols", 9, nullptr); },
         in + "<symbols>\n" + in + "    <numSymbols>9</numSymbols>\n" + in + "    <Symbols>NULL</Symbols>\n" + in +
             "</symbols>\n"},
        {[&](auto& w) { w.writeRegSymbols("symbols", 2, names); },
         in + "<symbols>\n" + in + "    <numSymbols>2</numSymbols>\n" + in + "</symbols>\n"},
        {[&](auto& w) { w.writeRegInfo(r); },
         in + "<pc>\n" + in + "    <description></description>\n" + in + "    <regNumber>7</regNumber>\n" + in +
             "    <bitsWide>0</bitsWide>\n" + in + "    <hasSideEffects>18446744073709551615</hasSideEffects>\n" +
             in + "    <details>\n" + in + "        <type>HUVE_REGTYPE_Compound</type>\n" + in +
             "        <count>4</count>\n" + in + "    </details>\n" + in +
             "    <display>HUVE_REGTYPE_SYMBOL</display>\n" + in + "    <symbols>\n" + in +
             "        <numSymbols>2</numSymbols>\n" + in + "    </symbols>\n" + in + "    <fpFormat></fpFormat>\n"},
        {[&](auto& w) { w.writeMemSpaceInfo(m); },
         in + "<Physical>\n" + in + "    <description></description>\n" + in + "    <memSpaceId>0</memSpaceId>\n" +
             in + "    <bitsPerMau>0</bitsPerMau>\n" + in + "    <maxAddress>0x000000000000ffff</maxAddress>\n" +
             in + "    <nrMemBlocks>0</nrMemBlocks>\n" + in + "    <isProgramMemory>0</isProgramMemory>\n" + in +
             "    <minAddress>4294967296</minAddress>\n"},
        {[&](auto& w) { w.writeMemBlockInfo(b); },
         in + "<ram>\n" + in + "    <description></description>\n" + in + "    <id>0</id>\n" + in +
             "    <parentID>0</parentID>\n" + in + "    <startAddr>0x0000000100000000</startAddr>\n"},
        {[&](auto& w) { w.writeMemBlockInfo(b); }, in + "    <readWrite>Invalid mem read write: 0x3</readWrite>\n"},
    };
    for (const auto& c : cases) {
        const std::string log = writeOne(c.write);
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.expected << "\n" << log;
    }
    // Each self-named record closes under its own name, once.
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> single, list;
        const char* closing;
    } named[] = {
        {[&](auto& w) { w.writeRegInfo(r); }, [&](auto& w) { w.writeRegInfoList("regs", &r, 1); }, "</pc>"},
        {[&](auto& w) { w.writeMemSpaceInfo(m); }, [&](auto& w) { w.writeMemSpaceInfoList("spaces", &m, 1); },
         "</Physical>"},
        {[&](auto& w) { w.writeMemBlockInfo(b); }, [&](auto& w) { w.writeMemBlockInfoList("blocks", &b, 1); },
         "</ram>"},
        {[&](auto& w) { w.writeRegGroup(g); }, [&](auto& w) { w.writeRegGroupList("groups", &g, 1); }, "</R0_1_>"},
    };
    for (const auto& c : named) {
        const std::string one = writeOne(c.single), listed = writeOne(c.list);
        // The search for a second closing tag starts one character after the first, so any
        // repetition is found. A missing tag stops the test here, since the positions computed
        // below would mean nothing.
        const size_t close = one.find(c.closing);
        ASSERT_NE(close, std::string::npos) << one;
        EXPECT_EQ(one.find(c.closing, close + 1), std::string::npos) << one;
        // The list's item is the single form one level deeper.
        const size_t open = one.find("        <"), end = close + std::string(c.closing).size();
        std::string deeper;
        // Copies the record line by line with four more spaces in front of each. The newline after
        // the closing tag sits exactly at end, so it is still copied and at becomes end + 1, which
        // ends the loop. The comparison thus covers whole lines.
        for (size_t at = open; at < end;) {
            const size_t nl = one.find('\n', at);
            const size_t stop = nl == std::string::npos || nl > end ? end : nl + 1;
            deeper += "    " + one.substr(at, stop - at);
            at = stop;
        }
        EXPECT_NE(listed.find(deeper), std::string::npos) << deeper << "\n" << listed;
    }
}

// The records the lists hold, and those given by pointer, have a form for one record by value:
// the element of the given name with the record's children, as the list writes each item.
TEST(XmlWriter, OneRecordByValueIsTheElementOfItsGivenName) {
    vrtapi::HUVEExecMode_t mode;
    mode.number = 7;
    vrtapi::HUVEResetLevel_t level;
    vrtapi::HUVEException_t exception;
    vrtapi::HUVEPipeStage_t stage;
    vrtapi::HUVEPipeStageField_t field;
    vrtapi::HUVETargetInfo_t info;
    vrtapi::HUVEParameterInfo_t parameter;
    vrtapi::HUVEFactoryErrorMessage_t error;
    const struct {
        std::function<void(HUVE2LoggerXmlGenRun&)> one, list;
        // Looked for behind twelve spaces, the depth of a record's children. A bare "<" accepts
        // whichever element comes there and so asks just for a child to exist.
        const char* child;
    } cases[] = {
        {[&](auto& w) { w.writeExecMode("one", mode); }, [&](auto& w) { w.writeExecModeList("l", &mode, 1); },
         "<number>Unknown execution mode: 7</number>"},
        {[&](auto& w) { w.writeResetLevel("one", level); },
         [&](auto& w) { w.writeResetLevelList("l", &level, 1); }, "<"},
        {[&](auto& w) { w.writeException("one", exception); },
         [&](auto& w) { w.writeExceptionList("l", &exception, 1); }, "<"},
        {[&](auto& w) { w.writePipeStage("one", stage); }, [&](auto& w) { w.writePipeStageList("l", &stage, 1); },
         "<"},
        {[&](auto& w) { w.writePipeStageField("one", field); },
         [&](auto& w) { w.writePipeStageFieldList("l", &field, 1); }, "<pipeStageId>0</pipeStageId>"},
        {[&](auto& w) { w.writeTargetInfo("one", info); }, [&](auto& w) { w.writeTargetInfo("one", &info); }, "<"},
        {[&](auto& w) { w.writeParameterInfo("one", parameter); },
         [&](auto& w) { w.writeParameterInfo("one", &parameter); }, "<"},
        {[&](auto& w) { w.writeFactoryErrorMessage("one", error); },
         [&](auto& w) { w.writeFactoryErrorMessage("one", &error); }, "<"},
    };
    for (const auto& c : cases) {
        const std::string one = writeOne(c.one), other = writeOne(c.list);
        const size_t open = one.find("        <one>\n"), close = one.find("        </one>\n");
        ASSERT_NE(open, std::string::npos) << one;
        ASSERT_NE(close, std::string::npos) << one;
        // The opening line is 14 characters long: eight spaces, five for the tag and the newline.
        // What remains up to the closing line is the children, each line with its newline.
        const std::string body = one.substr(open + 14, close - open - 14);
        // Also guards the comparison below: an empty body would give an empty item, and an empty
        // string is found in every log.
        EXPECT_NE(body.find(std::string("            ") + c.child), std::string::npos) << one;
        // The list's item (or the pointer form) holds the same children.
        std::string item;
        // A list puts its items inside an l element, one level deeper, so four spaces are added
        // per line; the pointer form has the same depth and needs none. The body must end in a
        // newline: without one, find would return npos, nl would wrap to 0 and the loop would
        // start over.
        for (size_t at = 0; at < body.size();) {
            const size_t nl = body.find('\n', at) + 1;
            item += (other.find("<l>") != std::string::npos ? "    " : "") + body.substr(at, nl - at);
            at = nl;
        }
        EXPECT_NE(other.find(item), std::string::npos) << item << "\n" << other;
    }
}

// A text field without a NUL is written up to its width and nothing beyond.
TEST(XmlWriter, AFullTextFieldStopsAtItsWidth) {
    vrtapi::HUVETargetInfo_t info;
    // Fills the field to its last byte, so no NUL marks the end and the writer has to stop by the
    // field's width.
    std::memset(info.targetName, 'x', sizeof info.targetName);
    std::memset(info.instanceName, 'y', sizeof info.instanceName);
    // The letters after this NUL stay in the field but must not be written: the first NUL ends the
    // text before the width does.
    info.instanceName[3] = 0;
    const std::string log = writeOne([&](auto& w) { w.writeTargetInfo("targetInfo", &info); });
    // The closing tag directly after 1024 letters shows that no byte from beyond the field was
    // added.
    EXPECT_NE(log.find("<targetName>" + std::string(1024, 'x') + "</targetName>"), std::string::npos);
    EXPECT_NE(log.find("<instanceName>yyy</instanceName>"), std::string::npos);
}

} // namespace
