#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_target.h"

namespace {

using HUVE2Logger::HUVELogger;
using huvelog_test::FakeTarget;
using huvelog_test::InTempDir;
using vp_testing::TempDir;

const std::string kBase = "HUVElog-core";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every occurrence of call n's element (its first opening and any reopenings), up to its end tags.
std::string callText(const std::string& log, const std::string& name, uint32_t n) {
    std::string all;
    for (const std::string& open : {"<" + name + " call_num=\"" + std::to_string(n) + "\"\n",
                                   "<" + name + " call_num=\"" + std::to_string(n) + "\">"}) {
        for (size_t at = log.find(open); at != std::string::npos; at = log.find(open, at + 1)) {
            const size_t end = log.find("</" + name + ">", at);
            all += log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
    }
    return all;
}

// The real peers: xmllint for well-formedness, python3's parser for numbering and closing.
std::string peersSay(const std::string& path) {
    const auto lint = vp_testing::runChild("/usr/bin/xmllint", {"--noout", path});
    if (lint.exitCode != 0) return "xmllint: " + lint.err;
    const auto py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/huvelog/tests/check_call_log.py", path});
    if (py.exitCode != 0) return "python3: " + py.out + py.err;
    return py.out;
}

struct LogRun {
    std::string log;
    std::string out;
    std::string err;
};

// Constructs a logger over `target` in a fresh directory (with `params` as its parameter
// file when given), runs `calls`, destroys the logger and returns the log, checked by the peers.
LogRun logged(FakeTarget& target, const std::function<void(HUVELogger&)>& calls, const char* params = nullptr,
           bool inParams = false) {
    InTempDir here;
    std::string paramFile;
    if (params) {
        here.dir().write("params.txt", params);
        paramFile = here.path("params.txt");
    }
    LogRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        HUVELogger logger(&target, kBase, paramFile);
        logger.setInParamsLogging(inParams);
        calls(logger);
    }
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    r.log = TempDir::read(here.logOf(kBase));
    const std::string peers = peersSay(here.logOf(kBase));
    EXPECT_EQ(peers.rfind("ok ", 0), 0u) << peers << "\n" << r.log;
    return r;
}

TEST(HUVELogger, ANullTargetIsRefusedAndNoLogIsMade) {
    InTempDir here;
    try {
        HUVELogger logger(nullptr, kBase, "");
        FAIL() << "no exception";
    } catch (const HUVE2Logger::HUVELoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised HUVE object");
    }
    EXPECT_NE(::access(here.logOf(kBase).c_str(), F_OK), 0);
}

// Calls reach the target with their arguments and come back with its results; each call
// element has its number, start time, thread and return time, its values and its result.
TEST(HUVELogger, ForwardsEveryCallAndLogsItsValuesAndResult) {
    FakeTarget target;
    uint64_t count = 0;
    const LogRun r = logged(target, [&](HUVELogger& l) {
        EXPECT_EQ(l.HUVEBptClear(7), vrtapi::HUVE_STATUS_IllegalArgument);
        EXPECT_EQ(l.HUVEGetInstructionCount(&count), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(l.HUVEGetPC(), 4096u);
        EXPECT_EQ(l.HUVEExecContinue(), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(l.callCount(), 4u);
    });
    EXPECT_EQ(count, 1234u);
    const std::string root = kBase + "-" + std::to_string(::getpid());
    EXPECT_TRUE(has(r.log, "<" + root + "\n time=\"")) << r.log;
    EXPECT_TRUE(has(r.log, "    <HUVEBptClear call_num=\"1\"\n     call_time=\"")) << r.log;
    EXPECT_TRUE(has(r.log, "\n     threadId=\"")) << r.log;
    const std::string clear = callText(r.log, "HUVEBptClear", 1);
    EXPECT_TRUE(has(clear, "        <return_time>")) << clear;
    EXPECT_TRUE(has(clear, "<breakpointId_in_>7</breakpointId_in_>\n        <return>HUVE_STATUS_IllegalArgument</return>"))
        << clear;
    EXPECT_FALSE(has(clear, "in_params")) << clear; // the in-parameter switch starts off
    EXPECT_TRUE(has(callText(r.log, "HUVEGetInstructionCount", 2), "<instructionCount_out_>1234</")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVEGetPC", 3), "<return>0x0000000000001000</return>")) << r.log;
    const std::string cont = callText(r.log, "HUVEExecContinue", 4);
    EXPECT_EQ(occurrences(cont, "\n        <"), 2u) << cont; // return_time and return only
    EXPECT_TRUE(has(r.log, "    </HUVEExecContinue>\n</" + root + ">\n")) << r.log;
}

TEST(HUVELogger, InParamsShowTheArgumentsBeforeTheCall) {
    FakeTarget target;
    const LogRun r = logged(
        target,
        [](HUVELogger& l) {
            vrtapi::HUVEReg_t regs[2];
            uint32_t read = 99;
            l.HUVERegRead(2, regs, &read, 1);
            l.HUVEExecStop();
        },
        nullptr, true);
    const std::string read = callText(r.log, "HUVERegRead", 1);
    EXPECT_TRUE(has(read, "<in_params>\n            <regCount>2</regCount>")) << read;
    EXPECT_TRUE(has(read, "<numRegsRead>99</numRegsRead>")) << read;
    EXPECT_TRUE(has(read, "<numRegsRead_out_>2</")) << read;
    EXPECT_TRUE(has(read, "<reg_in_out__actualNumber_>")) << read;
    EXPECT_FALSE(has(callText(r.log, "HUVEExecStop", 2), "in_params")) << r.log;
}

// The exception and pipe-stage lists log nothing after the call, not even their result, unless
// the in-parameter switch is on as well; the other lists do not depend on it.
TEST(HUVELogger, ExceptionAndPipeStageListsLogAfterTheCallOnlyWithInParams) {
    for (const bool inParams : {false, true}) {
        FakeTarget target;
        const LogRun r = logged(
            target,
            [](HUVELogger& l) {
                vrtapi::HUVEException_t e[2];
                vrtapi::HUVEPipeStage_t p[2];
                vrtapi::HUVEPipeStageField_t f[2];
                uint32_t actual = 0;
                l.HUVEExecGetExceptions(0, 2, &actual, e);
                l.HUVEExecGetPipeStages(0, 2, &actual, p);
                l.HUVEExecGetPipeStageFields(0, 2, &actual, f);
            },
            nullptr, inParams);
        const std::string exceptions = callText(r.log, "HUVEExecGetExceptions", 1);
        const std::string stages = callText(r.log, "HUVEExecGetPipeStages", 2);
        EXPECT_TRUE(has(exceptions, "<return_time>")) << exceptions;
        EXPECT_TRUE(has(stages, "<return_time>")) << stages;
        EXPECT_EQ(has(exceptions, "<desiredNumOfExceptions_in_>2</"), inParams) << exceptions;
        EXPECT_EQ(has(exceptions, "<return>"), inParams) << exceptions;
        EXPECT_EQ(has(stages, "<pipeStages_out_"), inParams) << stages;
        EXPECT_EQ(has(stages, "<return>"), inParams) << stages;
        const std::string fields = callText(r.log, "HUVEExecGetPipeStageFields", 3);
        EXPECT_TRUE(has(fields, "<desiredNumOfPipeStageFields_in_>2</")) << fields;
        EXPECT_TRUE(has(fields, "<return>")) << fields;
    }
}

// A free comment goes at the tail and the log stays well formed, whatever hyphens it holds.
TEST(HUVELogger, AFreeCommentKeepsTheLogWellFormed) {
    FakeTarget target;
    const LogRun r = logged(target, [](HUVELogger& l) {
        l.writeComment("step -- two <a> & 'b' \"c\"\n\tthree\r\x01\x7f\xe9-");
        l.HUVEExecStop();
    });
    // Markup characters, blanks and line ends are plain text in a comment; what would end it, other
    // control bytes and bytes that need not be UTF-8 are not.
    EXPECT_TRUE(has(r.log, "\n<!-- step -\\x2d two <a> & 'b' \"c\"\n\tthree\r\\x01\x7f\\xe9\\x2d -->\n\n"
                           "    <HUVEExecStop call_num=\"1\"\n"))
        << r.log;
}

TEST(HUVELogger, TheCallWindowDecidesWhichCallsLogTheirValues) {
    const struct {
        const char* params;
        std::vector<uint32_t> full;
    } cases[] = {
        {"fromCallNo=3\ntoCallNo=5\n", {3, 4, 5}},
        {"fromCallNo=7", {7, 8}},
        {"fromCallNo=4\ntoCallNo=4\n", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"toCallNo=2 fromCallNo=9\n", {}},            // only the from-bound: 9 and later
        {"fromCallNo=  +2\ntoCallNo=3x\n", {2, 3}},  // blanks, a sign, a stop at the first non-digit
        {" fromCallNo=3\n\ttoCallNo=5\n", {3, 4, 5}}, // a bound anywhere on its line, after a blank too
        {"", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        FakeTarget target;
        const LogRun r = logged(target, [](HUVELogger& l) {
            for (uint32_t i = 1; i <= 8; ++i) l.HUVEBptClear(i);
        }, c.params);
        for (uint32_t n = 1; n <= 8; ++n) {
            const std::string call = callText(r.log, "HUVEBptClear", n);
            const bool full = std::find(c.full.begin(), c.full.end(), n) != c.full.end();
            EXPECT_TRUE(has(call, "<return_time>")) << c.params << " call " << n;
            EXPECT_EQ(has(call, "<breakpointId_in_>"), full) << c.params << " call " << n << "\n" << call;
            EXPECT_EQ(has(call, "<return>"), full) << c.params << " call " << n;
        }
    }
}

// HUVEGetDisassembler is decided before it has a number: the window is tested with the number it
// would get. Inside, it is logged with that number; outside, it writes nothing and takes none.
TEST(HUVELogger, GetDisassemblerIsTestedWithTheNumberItWouldGet) {
    const struct {
        const char* params;
        bool logged;
        uint32_t next; // the number of the call after it
    } cases[] = {
        {"fromCallNo=2\ntoCallNo=3\n", true, 3},
        {"fromCallNo=3\ntoCallNo=5\n", false, 2},
    };
    for (const auto& c : cases) {
        FakeTarget target;
        const LogRun r = logged(target, [](HUVELogger& l) {
            l.HUVEBptClear(1);
            l.HUVEGetDisassembler();
            l.HUVEBptClear(1);
        }, c.params);
        EXPECT_EQ(has(callText(r.log, "HUVEGetDisassembler", 2), "<return>0x"), c.logged) << c.params << r.log;
        EXPECT_EQ(has(r.log, "<HUVEGetDisassembler"), c.logged) << c.params << r.log;
        EXPECT_TRUE(has(r.log, "<HUVEBptClear call_num=\"" + std::to_string(c.next) + "\"")) << c.params << r.log;
    }
}

TEST(HUVELogger, ParameterFileLinesSwitchValuesOffAndReportWhatTheyCannotRead) {
    const char* const unreadable = " does not represent a valid method identifier, unable to process the line.\n";
    const struct {
        const char* params;
        bool clearValues;   // HUVEBptClear logs its values
        bool refreshValues; // the refresh callback logs its values
        bool typeValues;    // the disassembler's GetType logs its values
        std::string out;
    } cases[] = {
        {"HUVEBptClear\n", false, true, true, ""},
        {"Refresh\n", true, false, true, ""},
        {"GetType", true, true, false, ""},
        {"#HUVEBptClear\n HUVEBptClear\n\n", true, true, true, ""},
        {"HUVEBptClearx\n", true, true, true, std::string("HUVEBptClearx") + unreadable},
        {"HUVEBptClear \r\n", true, true, true, std::string("HUVEBptClear \r") + unreadable},
    };
    for (const auto& c : cases) {
        FakeTarget target;
        huvelog_test::FakeDisassembler* d = &target.disassembler;
        struct Debugger : mfw::HUVEBase::CallbackObj {} debugger;
        const LogRun r = logged(target, [&](HUVELogger& l) {
            l.HUVEBptClear(3);                                       // 1
            l.HUVEXfaceAddCallback(&debugger, nullptr);              // 2
            target.callbacks.back()->refresh(2);                     // 3
            l.HUVEGetDisassembler()->GetType();                      // 4, 5
        }, c.params);
        (void)d;
        EXPECT_EQ(r.out, c.out) << c.params;
        EXPECT_EQ(has(callText(r.log, "HUVEBptClear", 1), "<return>"), c.clearValues) << c.params << r.log;
        EXPECT_EQ(has(callText(r.log, "HUVECallbackObj.refresh", 3), "<refreshReason_in_>2</"), c.refreshValues)
            << c.params << r.log;
        EXPECT_EQ(has(callText(r.log, "HUVEDisassembler.GetType", 5), "<return>HUVE_DISASSEMBLER_TYPE_STANDARD</"),
                  c.typeValues)
            << c.params << r.log;
    }
}

TEST(HUVELogger, CountedListsAreBoundedByTheDesiredCountAndMarked) {
    const struct {
        long reported;
        bool nullActual;
        const char* element;
        size_t items;
    } cases[] = {
        {6, false, "<breakpoints_out__desiredNumber_>", 4},
        {2, false, "<breakpoints_out__actualNumber_>", 2},
        {-1, true, "<breakpoints_out_>", 0},
    };
    for (const auto& c : cases) {
        FakeTarget target;
        target.reported = c.reported;
        const LogRun r = logged(target, [&](HUVELogger& l) {
            vrtapi::HUVEBptDescription_t b[4];
            uint32_t actual = 0;
            l.HUVEBptGetList(0, 4, c.nullActual ? nullptr : &actual, b);
        });
        const std::string call = callText(r.log, "HUVEBptGetList", 1);
        EXPECT_TRUE(has(call, c.element)) << call;
        EXPECT_EQ(occurrences(call, "<bptNumber>"), c.items) << call;
        EXPECT_TRUE(has(call, c.nullActual ? "<actualNumOfBpts_out_>NULL</" : "<desiredNumOfBpts_in_>4</")) << call;
    }
}

// Register names come from the register map, space names from the space list, and cache data
// is logged only while the space's geometry is unknown.
TEST(HUVELogger, LearntTablesNameLaterEntries) {
    FakeTarget target;
    target.reported = 10;
    const LogRun r = logged(target, [](HUVELogger& l) {
        vrtapi::HUVEReg_t regs[2];
        regs[0].regNumber = 5;
        regs[1].regNumber = 9;
        uint32_t n = 0;
        vrtapi::HUVEOverlayAddr_t at;
        uint8_t data[8];
        l.HUVEMemRead(at, 2, 4, data, &n, 0);                              // 1: unknown space
        vrtapi::HUVEMemSpaceInfo_t spaces[2];
        l.HUVEMemGetSpaces(0, 2, &n, spaces);                              // 2
        l.HUVEMemRead(at, 2, 4, data, &n, 0);                              // 3: "Physical"
        vrtapi::HUVERegInfo_t infos[8];
        l.HUVERegGetMap(0, 0, 8, &n, infos);                               // 4: reports 10, records 8
        l.HUVERegRead(2, regs, &n, 0);                                     // 5
        vrtapi::HUVEAddr_t line;
        uint8_t dirty[2] = {2, 0}, valid[2] = {1, 1}; // any byte but 0 is a set flag
        l.HUVECacheRead(line, 2, data, data, dirty, valid, &n, 0);        // 6
        vrtapi::HUVECacheInfo_t info;
        l.HUVEGetCacheInfo(0, &info);                                      // 7
        l.HUVECacheRead(line, 2, data, data, dirty, valid, &n, 0);        // 8
    });
    EXPECT_TRUE(has(callText(r.log, "HUVEMemRead", 1), "<spaceName>unknown memSpaceInfo</")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVEMemRead", 3), "<spaceName>Physical</")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVERegGetMap", 4), "<reg_out__desiredNumber_>")) << r.log;
    const std::string read = callText(r.log, "HUVERegRead", 5);
    EXPECT_TRUE(has(read, "<PC>\n                <regNumber>5</")) << read;
    EXPECT_TRUE(has(read, "<R4_1_>\n                <regNumber>9</")) << read;
    EXPECT_TRUE(has(read, "<bytes>00000000 00000000 00000000 00000010 </bytes>")) << read;
    EXPECT_TRUE(has(callText(r.log, "HUVECacheRead", 6), "<data_out_>unknown ChacheInfo</")) << r.log;
    EXPECT_EQ(occurrences(callText(r.log, "HUVECacheRead", 6), "<bool_array>"), 4u) << r.log;
    EXPECT_EQ(occurrences(callText(r.log, "HUVECacheRead", 6), "<bool_array>true</bool_array>"), 3u) << r.log;
    EXPECT_FALSE(has(callText(r.log, "HUVECacheRead", 8), "ChacheInfo")) << r.log;
}

// Memory data shows one byte per unit, from the buffer's start, never more than the buffer holds.
TEST(HUVELogger, MemoryDataShowsOneBytePerUnit) {
    const struct {
        uint32_t units, size;
        size_t values; // in each of the two entries
    } cases[] = {
        {4, 4, 4}, {1025, 4, 1025}, {0, 4, 0}, {4, 0, 0}, {4, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units of " << c.size);
        FakeTarget target;
        std::vector<uint8_t> data(uint64_t(c.units) * c.size + 1, 0xab);
        std::vector<uint8_t> in(uint64_t(c.units) * c.size + 1, 0xcd);
        const LogRun r = logged(
            target,
            [&](HUVELogger& l) {
                uint32_t done = 0;
                EXPECT_EQ(l.HUVEMemWrite(vrtapi::HUVEOverlayAddr_t{}, c.units, c.size, data.data(), &done, 0),
                          vrtapi::HUVE_STATUS_OK);
                EXPECT_EQ(l.HUVEMemRead(vrtapi::HUVEOverlayAddr_t{}, c.units, c.size, in.data(), &done, 0),
                          vrtapi::HUVE_STATUS_OK);
            },
            nullptr, true);
        // The element's text, or "missing".
        auto entry = [](const std::string& call, const std::string& name) -> std::string {
            const size_t at = call.find("<" + name + ">");
            const size_t end = call.find("</" + name + ">", at);
            return at == std::string::npos || end == std::string::npos ? "missing" : call.substr(at, end - at);
        };
        const std::string write = callText(r.log, "HUVEMemWrite", 1);
        for (const char* name : {"data", "data_in_"}) {
            const std::string e = entry(write, name);
            EXPECT_EQ(occurrences(e, "<value>0xab</value>"), c.values) << name << ": " << e.substr(0, 200);
            EXPECT_EQ(occurrences(e, "<value>"), c.values) << name;
        }
        // Before the read the caller's bytes, after it the target's (0, 1, 2 ...).
        const std::string read = callText(r.log, "HUVEMemRead", 2);
        const std::string before = entry(read, "data"), after = entry(read, "data_out__actualNumber_");
        EXPECT_EQ(occurrences(before, "<value>0xcd</value>"), c.values) << before.substr(0, 200);
        EXPECT_EQ(occurrences(before, "<value>"), c.values);
        EXPECT_EQ(occurrences(after, "<value>"), c.values) << after.substr(0, 200);
        EXPECT_EQ(has(after, "<value>0x00</value>"), c.values != 0) << after.substr(0, 200);
        EXPECT_FALSE(has(r.log, "truncated"));
    }
}

TEST(HUVELogger, ObtainInterfaceAnswersWithTheLoggerForTheDebugInterfaceOnly) {
    FakeTarget target;
    const LogRun r = logged(target, [&](HUVELogger& l) {
        uint32_t rev = 9;
        EXPECT_EQ(l.ObtainInterface("vrtapi.HUVE2", 0, &rev), &l);
        EXPECT_EQ(l.ObtainInterface("vrtapi.HUVE2", 1, nullptr), target.ObtainInterface("vrtapi.HUVE2", 1, nullptr));
        EXPECT_EQ(l.ObtainInterface("vrtapi.HUVE2x", 0, nullptr), nullptr);
        // null pointers the target would refuse are logged as "NULL" and still forwarded
        EXPECT_EQ(l.HUVEGetInstructionCount(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    });
    EXPECT_TRUE(has(callText(r.log, "HUVE.CAInterface.ObtainInterface", 1), "<ifName_in_>vrtapi.HUVE2</")) << r.log;
    EXPECT_FALSE(has(callText(r.log, "HUVE.CAInterface.ObtainInterface", 1), "<return>")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVEGetInstructionCount", 4), "<instructionCount_out_>NULL</")) << r.log;
}

// A target that calls the debugger back from inside a call: the call is closed with its
// "interrupted" comment, the callback has the next number, and the call is reopened after its
// "Continuing call" comment. The debugger's own call from inside the callback nests the same way.
TEST(HUVELogger, ACallbackInsideACallIsNestedWithTheTwoComments) {
    FakeTarget target;
    struct Debugger : mfw::HUVEBase::CallbackObj {
        HUVELogger* logger = nullptr;
        std::vector<uint32_t> modes;
        void modeChange(uint32_t mode, uint32_t) override {
            modes.push_back(mode);
            vrtapi::HUVEReg_t reg;
            uint32_t n = 0;
            logger->HUVERegRead(1, &reg, &n, 0);
        }
    } debugger;
    const LogRun r = logged(target, [&](HUVELogger& l) {
        debugger.logger = &l;
        EXPECT_EQ(l.HUVEXfaceAddCallback(&debugger, nullptr), vrtapi::HUVE_STATUS_OK); // 1
        ASSERT_EQ(target.callbacks.size(), 1u);
        EXPECT_NE(target.callbacks[0], &debugger); // the target holds the callback logger
        target.duringCall = [&] { target.callbacks[0]->modeChange(vrtapi::HUVE_EXECMODE_Run, 0); };
        l.HUVEExecContinue(); // 2, with the callback 3 and the read 4 inside
    });
    EXPECT_EQ(debugger.modes, std::vector<uint32_t>{vrtapi::HUVE_EXECMODE_Run});
    const std::vector<std::string> order = {
        "<HUVEExecContinue call_num=\"2\"\n",
        "    </HUVEExecContinue>\n\n<!-- Call 2 (\"HUVEExecContinue\") interrupted -->\n\n",
        "<HUVECallbackObj.modeChange call_num=\"3\"\n",
        "    </HUVECallbackObj.modeChange>\n\n<!-- Call 3 (\"HUVECallbackObj.modeChange\") interrupted -->\n\n",
        "<HUVERegRead call_num=\"4\"\n",
        "    </HUVERegRead>\n\n<!-- Continuing call 3 (\"HUVECallbackObj.modeChange\") -->\n\n"
        "    <HUVECallbackObj.modeChange call_num=\"3\">\n        <return_time>",
        "<newMode_in_>HUVE_EXECMODE_Run</newMode_in_>",
        "\n<!-- Continuing call 2 (\"HUVEExecContinue\") -->\n\n    <HUVEExecContinue call_num=\"2\">\n"
        "        <return_time>",
        "<return>HUVE_STATUS_OK</return>\n    </HUVEExecContinue>\n</",
    };
    size_t at = 0;
    for (const auto& part : order) {
        const size_t next = r.log.find(part, at);
        ASSERT_NE(next, std::string::npos) << part << "\n" << r.log;
        at = next + part.size();
    }
}

// Two calls on two threads, the first still waiting in the target while the second completes.
TEST(HUVELogger, OverlappingCallsOnTwoThreadsAreClosedAndReopened) {
    FakeTarget target;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    const std::thread::id main = std::this_thread::get_id();
    target.duringCall = [&] {
        if (std::this_thread::get_id() == main) return;
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    const LogRun r = logged(target, [&](HUVELogger& l) {
        std::thread a([&] { l.HUVEExecContinue(); }); // 1, waits
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return inside; });
        }
        l.HUVEExecStop(); // 2, completes while 1 waits
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        a.join();
    });
    const size_t interrupted = r.log.find("<!-- Call 1 (\"HUVEExecContinue\") interrupted -->");
    const size_t second = r.log.find("<HUVEExecStop call_num=\"2\"\n");
    const size_t continuing = r.log.find("<!-- Continuing call 1 (\"HUVEExecContinue\") -->");
    ASSERT_NE(interrupted, std::string::npos) << r.log;
    EXPECT_LT(interrupted, second) << r.log;
    EXPECT_LT(second, continuing) << r.log;
    EXPECT_TRUE(has(r.log.substr(continuing), "<HUVEExecContinue call_num=\"1\">\n        <return_time>")) << r.log;
}

TEST(HUVELogger, CallbackLoggersStandForEachDebuggerObjectOnce) {
    FakeTarget target;
    struct Debugger : mfw::HUVEBase::CallbackObj {} one, never;
    const LogRun r = logged(target, [&](HUVELogger& l) {
        l.HUVEXfaceAddCallback(&one, nullptr);
        l.HUVEXfaceAddCallback(&one, nullptr);
        l.HUVEXfaceAddCallback(nullptr, nullptr);
        ASSERT_EQ(target.callbacks.size(), 3u);
        EXPECT_EQ(target.callbacks[0], target.callbacks[1]);
        EXPECT_EQ(target.callbacks[2], nullptr);
        l.HUVEXfaceRemoveCallback(&never);
        ASSERT_EQ(target.removed.size(), 1u);
        EXPECT_EQ(target.removed[0], nullptr);
        // a callback still running when its debugger is removed may finish: it is not freed yet
        target.callbacks[0]->doString("after");
        l.HUVEXfaceRemoveCallback(&one);
        EXPECT_EQ(target.removed.back(), target.callbacks[0]);
        target.callbacks[0]->doString("late");
    });
    EXPECT_TRUE(has(callText(r.log, "HUVEXfaceAddCallback", 1), "<callback_in_>0x")) << r.log;
    EXPECT_TRUE(has(r.log, "<stringArg_in_>late</")) << r.log;
}

// The engine's registration is still in place when the logger goes: it is withdrawn from the
// target before the callback logger is freed.
TEST(HUVELogger, RegisteredCallbackLoggersAreWithdrawnBeforeTheyAreFreed) {
    FakeTarget target;
    struct Debugger : mfw::HUVEBase::CallbackObj {} one;
    logged(target, [&](HUVELogger& l) { l.HUVEXfaceAddCallback(&one, nullptr); });
    ASSERT_EQ(target.callbacks.size(), 1u);
    ASSERT_EQ(target.removed.size(), 1u);
    EXPECT_EQ(target.removed[0], target.callbacks[0]);
}

TEST(HUVELogger, CallbackEntriesFollowTheirSwitchesAndBounds) {
    FakeTarget target;
    struct Debugger : mfw::HUVEBase::CallbackObj {
        uint32_t appliOpen(const char*, const char* mode) override { return mode ? 1 : 42; }
        void appliInput(uint32_t, uint32_t count, uint32_t* actual, char* buffer) override {
            std::memcpy(buffer, "typed!!!", count);
            *actual = count;
        }
    } debugger;
    const LogRun r = logged(
        target,
        [&](HUVELogger& l) {
            l.HUVEXfaceAddCallback(&debugger, nullptr);                          // 1
            vrtapi::HUVECallbackObj* cb = target.callbacks[0];
            EXPECT_EQ(cb->appliOpen("out.txt", nullptr), 42u);                  // 2
            uint32_t actual = 0;
            cb->appliOutput(1, 5, &actual, "hello world");                      // 3
            char in[5] = {'x', 'x', 'x', 'x', 'x'};
            cb->appliInput(0, 5, &actual, in);                                  // 4
            cb->cycleTick();                                                    // 5
            cb->modeChange(7, 2);                                               // 6
        },
        nullptr, true);
    const std::string open = callText(r.log, "HUVECallbackObj.appliOpen", 2);
    EXPECT_TRUE(has(open, "<mode>NULL</mode>")) << open;
    EXPECT_TRUE(has(open, "<mode_in_>NULL</mode_in_>\n        <return>42</return>")) << open;
    const std::string output = callText(r.log, "HUVECallbackObj.appliOutput", 3);
    EXPECT_TRUE(has(output, "<buffer>hello</buffer>")) << output;
    EXPECT_TRUE(has(output, "<buffer_out_>hello</buffer_out_>")) << output;
    const std::string input = callText(r.log, "HUVECallbackObj.appliInput", 4);
    EXPECT_TRUE(has(input, "<buffer>xxxxx</buffer>")) << input;
    EXPECT_TRUE(has(input, "<buffer_out_>typed</buffer_out_>")) << input;
    EXPECT_EQ(occurrences(callText(r.log, "HUVECallbackObj.cycleTick", 5), "\n        <"), 1u) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVECallbackObj.modeChange", 6), "<newMode_in_>Unknown execution mode: 7</"))
        << r.log;
}

// GetDisassembly of three lines under each switch setting.
TEST(HUVELogger, GetDisassemblyOfThreeLinesUnderEachSwitchSetting) {
    struct Lines : vrtapi::HUVEDisassemblerCB {
        vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void ReceiveModeName(uint32_t, const char*) override {}
        void ReceiveSourceReference(const vrtapi::HUVEAddr_t*, const char*, uint32_t) override {}
        void ReceiveDisassembly(const vrtapi::HUVEAddr_t*, const char*, const char* text) override {
            lines.push_back(text);
        }
        std::vector<std::string> lines;
    };
    const struct {
        const char* params;
        uint32_t request;             // the request's number, 0 for none
        std::vector<uint32_t> lines;  // the lines' numbers
        bool comments;
    } cases[] = {
        {"", 2, {3, 4, 5}, true},
        {"RecieveDisassembly\n", 2, {}, false},
        {"GetDisassembly\n", 0, {2, 3, 4}, false},
    };
    for (const auto& c : cases) {
        FakeTarget target;
        Lines debugger;
        const LogRun r = logged(
            target,
            [&](HUVELogger& l) {
                vrtapi::HUVEDisassembler* d = l.HUVEGetDisassembler(); // 1
                ASSERT_NE(d, &target.disassembler);
                vrtapi::HUVEAddr_t at{0, 0x8000}, next;
                EXPECT_EQ(d->GetDisassembly(&debugger, at, next, 0, 3), 0u);
                EXPECT_EQ(next.addr, 0x800cu);
                EXPECT_EQ(target.disassembler.callbackSeen, dynamic_cast<vrtapi::HUVEDisassemblerCB*>(d));
                l.HUVEExecStop();
            },
            c.params, true);
        EXPECT_EQ(debugger.lines, (std::vector<std::string>{"mov r0, r0", "mov r1, r0", "mov r2, r0"})) << c.params;
        const std::string addr = [&] {
            char b[64];
            std::snprintf(b, sizeof b, "disassembler_address=\"0x%016llx\"",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&target.disassembler)));
            return std::string(b);
        }();
        EXPECT_EQ(occurrences(r.log, "<HUVEDisassembler.GetDisassembly call_num="), c.request ? 1u + c.comments : 0u)
            << c.params << r.log;
        if (c.request) {
            const std::string request = callText(r.log, "HUVEDisassembler.GetDisassembly", c.request);
            EXPECT_TRUE(has(request, addr)) << request;
            EXPECT_TRUE(has(request, "<in_params>")) << request;
            for (const char* e : {"<callback_in_>", "<address_in_>", "<nextAddr_out_>", "<mode_in_>",
                                  "<desiredCount_in_>3</", "<return>HUVE_DISASSEMBLER_STATUS_OK</"})
                EXPECT_TRUE(has(request, e)) << e << "\n" << request;
        }
        EXPECT_EQ(has(r.log, "interrupted"), c.comments) << c.params;
        EXPECT_EQ(has(r.log, "<!-- Continuing call 2 (\"HUVEDisassembler.GetDisassembly\") -->"), c.comments);
        EXPECT_EQ(occurrences(r.log, "<HUVEDisassemblerCB.ReceiveDisassembly call_num="), c.lines.size());
        for (uint32_t n : c.lines) {
            const std::string line = callText(r.log, "HUVEDisassemblerCB.ReceiveDisassembly", n);
            EXPECT_TRUE(has(line, addr)) << n << "\n" << r.log;
            EXPECT_TRUE(has(line, "<opcodes_out_>e1a00000</")) << n << "\n" << r.log;
        }
    }
}

// Each debugger receives the lines of its own request, even when two requests overlap.
TEST(HUVELogger, TwoDebuggersOnOneDisassemblerReceiveOnlyTheirOwnLines) {
    struct Lines : vrtapi::HUVEDisassemblerCB {
        vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void ReceiveModeName(uint32_t, const char* name) override { lines.push_back(name); }
        void ReceiveSourceReference(const vrtapi::HUVEAddr_t*, const char*, uint32_t) override {}
        void ReceiveDisassembly(const vrtapi::HUVEAddr_t*, const char*, const char* text) override {
            lines.push_back(text);
        }
        std::vector<std::string> lines;
    } first, second;
    FakeTarget target;
    logged(target, [&](HUVELogger& l) {
        vrtapi::HUVEDisassembler* d = l.HUVEGetDisassembler();
        std::mutex m;
        std::condition_variable cv;
        int stage = 0;
        target.disassembler.duringLine = [&](uint32_t i) {
            if (i != 1) return;
            std::unique_lock<std::mutex> lock(m);
            if (stage == 0) { // the first request waits after its first line for the second one
                stage = 1;
                cv.notify_all();
                cv.wait(lock, [&] { return stage == 2; });
            }
        };
        std::thread a([&] {
            vrtapi::HUVEAddr_t at, next;
            d->GetDisassembly(&first, at, next, 0, 2);
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return stage == 1; });
        }
        d->GetModeNames(&second);
        {
            std::lock_guard<std::mutex> lock(m);
            stage = 2;
        }
        cv.notify_all();
        a.join();
    });
    EXPECT_EQ(first.lines, (std::vector<std::string>{"mov r0, r0", "mov r1, r0"}));
    EXPECT_EQ(second.lines, (std::vector<std::string>{"vexa32", "pinna"}));
}

TEST(HUVELogger, DisassemblerRequestsAndTheirValueTexts) {
    FakeTarget target;
    target.disassembler.type = 5;
    target.disassembler.insnType = 2;
    target.disassembler.status = 0xffffffffu;
    struct Names : vrtapi::HUVEDisassemblerCB {
        vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        void ReceiveModeName(uint32_t, const char*) override {}
        void ReceiveSourceReference(const vrtapi::HUVEAddr_t*, const char*, uint32_t) override {}
        void ReceiveDisassembly(const vrtapi::HUVEAddr_t*, const char*, const char*) override {}
    } names;
    FakeTarget other;
    const LogRun r = logged(target, [&](HUVELogger& l) {
        vrtapi::HUVEDisassembler* d = l.HUVEGetDisassembler();      // 1
        EXPECT_EQ(l.HUVEGetDisassembler(), d);                       // 2: the same stand-in
        EXPECT_EQ(d->GetType(), 5u);                                 // 3
        uint32_t t = 0;
        vrtapi::HUVEAddr_t at;
        EXPECT_EQ(d->GetInstructionType(at, t), 0xffffffffu);        // 4
        EXPECT_EQ(t, 2u);
        d->GetModeNames(&names);                                     // 5, lines 6 and 7
        // the callback face answers interface requests with the target's disassembler
        auto* face = dynamic_cast<vrtapi::HUVEDisassemblerCB*>(d);
        EXPECT_EQ(face->ObtainInterface("x", 0, nullptr), &target.disassembler); // 8
        {
            HUVELogger second(&other, "HUVElog-other", "");
            vrtapi::HUVEDisassembler* o = second.HUVEGetDisassembler();
            EXPECT_NE(o, d);
        }
        target.hasDisassembler = false;
        EXPECT_EQ(l.HUVEGetDisassembler(), nullptr);                 // 9
    });
    EXPECT_TRUE(has(callText(r.log, "HUVEDisassembler.GetType", 3), "<return>Invalid disassembler type: 0x5\\x0a</"))
        << r.log;
    const std::string insn = callText(r.log, "HUVEDisassembler.GetInstructionType", 4);
    EXPECT_TRUE(has(insn, "<insn_type_out_>Invalid disassembler instruction type: 0x2</")) << insn;
    EXPECT_TRUE(has(insn, "<return>Invalid disassembler status value: 0xffffffff\\x0a</")) << insn;
    EXPECT_TRUE(has(callText(r.log, "HUVEDisassembler.GetModeNames", 5), "<callback_out_>0x")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVEDisassemblerCB.ReceiveModeName", 7), "<modename_out_>pinna</")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVE.CAInterface.ObtainInterface", 8), "disassembler_address=")) << r.log;
    EXPECT_TRUE(has(callText(r.log, "HUVEGetDisassembler", 9), "<return>NULL</")) << r.log;
}

TEST(HUVELogger, AParameterFileThatCannotBeOpenedLeavesFullLogging) {
    FakeTarget target;
    InTempDir here;
    testing::internal::CaptureStderr();
    {
        HUVELogger logger(&target, kBase, here.path("absent.txt"));
        logger.HUVEBptClear(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unable to open parameter file \"" + here.path("absent.txt") + "\"\n");
    EXPECT_TRUE(has(TempDir::read(here.logOf(kBase)), "<breakpointId_in_>1</"));
}

// A log that cannot be written, whatever stands in its place: calls are still forwarded.
TEST(HUVELogger, AnUnwritableLogStillForwardsEveryCall) {
    const struct {
        const char* what;
        std::function<void(const InTempDir&, const std::string&)> plant;
        bool untouched; // what stood there is unchanged
    } cases[] = {
        {"a directory", [](const InTempDir&, const std::string& log) { ::mkdir(log.c_str(), 0755); }, false},
        {"a link", [](const InTempDir& d, const std::string& log) {
             d.dir().write("victim", "keep");
             EXPECT_EQ(::symlink(d.path("victim").c_str(), log.c_str()), 0);
         }, true},
        {"a fifo", [](const InTempDir&, const std::string& log) { ::mkfifo(log.c_str(), 0644); }, false},
    };
    for (const auto& c : cases) {
        InTempDir here;
        c.plant(here, here.logOf(kBase));
        FakeTarget target;
        testing::internal::CaptureStderr();
        {
            HUVELogger logger(&target, kBase, "");
            EXPECT_EQ(logger.HUVEBptClear(7), vrtapi::HUVE_STATUS_IllegalArgument) << c.what;
            EXPECT_EQ(logger.HUVEGetPC(), 4096u) << c.what;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(err, "HUVELogger: Unable to open logfile \"" + kBase + "-" + std::to_string(::getpid()) +
                                 ".xml\".\n    Error given by OS: "))
            << c.what << ": " << err;
        if (c.untouched) { EXPECT_EQ(TempDir::read(here.path("victim")), "keep"); }
    }
}

TEST(HUVELogger, ASlashInTheInstanceNameStaysInTheWorkingDirectory) {
    FakeTarget target;
    InTempDir here;
    ::mkdir(here.path("HUVElog-a").c_str(), 0755);
    {
        HUVELogger logger(&target, "HUVElog-a/b", "");
        EXPECT_EQ(logger.logPath(), "HUVElog-a_b-" + std::to_string(::getpid()) + ".xml");
    }
    EXPECT_EQ(peersSay(here.logOf("HUVElog-a_b")).rfind("ok 0", 0), 0u);
}

TEST(HUVELogger, OneLoggerPerLogNameIsFoundThroughTheSharedLookup) {
    FakeTarget target;
    InTempDir here;
    EXPECT_EQ(HUVELogger::find(kBase), nullptr);
    {
        HUVELogger logger(&target, kBase, "");
        EXPECT_EQ(HUVELogger::find(kBase), &logger);
        EXPECT_EQ(HUVELogger::find(kBase + "x"), nullptr);
    }
    EXPECT_EQ(HUVELogger::find(kBase), nullptr);
}

TEST(HUVELogger, SwitchSettersChangeOnlyTheirGroups) {
    FakeTarget target;
    const LogRun r = logged(target, [](HUVELogger& l) {
        l.setBreakpointMethodLogging(false);
        l.setMethodLogging(52, false); // out of range: ignored
        l.HUVEBptClear(1);             // 1
        l.HUVEExecStop();              // 2
        l.setAllMethodLogging(false);
        l.HUVEExecStop();              // 3
        l.writeComment("a <note>");
        l.setMethodLogging(18, true);  // HUVEExecStop
        l.HUVEExecStop();              // 4
    });
    EXPECT_FALSE(has(callText(r.log, "HUVEBptClear", 1), "<return>"));
    EXPECT_TRUE(has(callText(r.log, "HUVEExecStop", 2), "<return>"));
    EXPECT_FALSE(has(callText(r.log, "HUVEExecStop", 3), "<return>"));
    EXPECT_TRUE(has(callText(r.log, "HUVEExecStop", 4), "<return>"));
    EXPECT_TRUE(has(r.log, "\n<!-- a <note> -->\n\n")) << r.log;
}

} // namespace
