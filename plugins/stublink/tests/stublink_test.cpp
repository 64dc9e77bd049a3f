// The GDB stub: framing, core classification, registration, and whole sessions with a
// python3 client of the remote serial protocol and with gdb-multiarch.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fake_core.h"
#include "stublink/rsp_framing.h"
#include "stublink/stublink_plugin.h"
#include "stublink/target_info.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using namespace stublink;

std::string text(const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Feeds the bytes in one go and drains the decoder, writing "<bad>" for a damaged frame. Text
// still waiting for its end gives no entry.
std::vector<std::string> packetsOf(RspPacketDecoder& d, const std::string& in) {
    d.addData(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()));
    std::vector<std::string> out;
    // findPacket has to run before damaged is asked. Each turn ends with consumePacket, for a
    // damaged frame as well, or the loop would meet the same frame again.
    for (bool found; (found = d.findPacket()) || d.damaged(); d.consumePacket())
        out.push_back(found ? std::string(d.getPacket(), d.getPacketLength()) : "<bad>");
    return out;
}

// The checksum is the sum of the payload bytes modulo 256: "g" is 0x67 and "OK" is 0x4f + 0x4b =
// 0x9a, accepted in either case. An acknowledgement and the interrupt byte 0x03 count as packets
// of one character, while stray text before "$" is skipped.
TEST(RspFraming, DecoderFindsPacketsAndDropsDamagedFrames) {
    struct Case {
        std::string in;
        std::vector<std::string> packets;
    } cases[] = {{"+$g#67", {"+", "g"}},
                 {"xy$g#67", {"g"}},
                 {"$#00", {""}},
                 {"$g#67$OK#9A", {"g", "OK"}},
                 {"$g#00$?#3f", {"<bad>", "?"}},
                 {"\x03", {"\x03"}}};
    for (const Case& c : cases) {
        RspPacketDecoder d;
        EXPECT_EQ(packetsOf(d, c.in), c.packets) << c.in;
        // Nothing may stay behind, not even after a damaged frame or skipped bytes.
        EXPECT_EQ(d.pending(), 0u) << c.in;
    }
    RspPacketDecoder d;
    // A frame cut before its checksum digits is held back, and the two digits that arrive later
    // complete it.
    EXPECT_TRUE(packetsOf(d, "$m0,4#").empty());
    EXPECT_EQ(packetsOf(d, "fd"), std::vector<std::string>{"m0,4"});
    // Where the frame lies: "$" and "#" after the bytes stepped over.
    const std::string framed = "xy$g#67";
    ASSERT_TRUE(d.addData(reinterpret_cast<const uint8_t*>(framed.data()), uint32_t(framed.size())));
    ASSERT_TRUE(d.findPacket());
    EXPECT_EQ(d.packetStart(), 2u);
    EXPECT_EQ(d.packetEnd(), 4u);
    d.consumePacket();

    // The decoder reports a damaged frame with the pending data; its caller reports the overrun.
    RspPacketDecoder big;
    // 8191 bytes are the most the decoder holds. One more is refused and empties it, after which
    // it takes frames again.
    std::string chunk(8191, 'x');
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(big.addData(reinterpret_cast<const uint8_t*>(chunk.data()), 8191));
    EXPECT_FALSE(big.addData(reinterpret_cast<const uint8_t*>("y"), 1));
    EXPECT_EQ(big.pending(), 0u);
    EXPECT_EQ(packetsOf(big, "$g#00"), std::vector<std::string>{"<bad>"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The sum printed is the one worked out from "g", against the 00 that was sent. The message
    // starts with a line end of its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nchecksum failed calc:67 != 0 data:$g#00\n");
}

// The digits come out in lower case, and an empty payload is a valid frame. The limit of 8188
// leaves room for "$", "#" and two digits in 8192 bytes.
TEST(RspFraming, EncoderFramesAndItsLimit) {
    RspPacketEncoder e;
    ASSERT_TRUE(e.encode("OK", 2));
    EXPECT_EQ(text(e.frame(), e.frameLength()), "$OK#9a");
    ASSERT_TRUE(e.encode("", 0));
    EXPECT_EQ(text(e.frame(), e.frameLength()), "$#00");
    std::string big(8188, 'a');
    EXPECT_TRUE(e.encode(big.data(), 8188));
    EXPECT_FALSE(e.encode(big.data(), 8189));
}

TEST(TargetInfoTest, ClassificationByNameFloatingPointAndRegisters) {
    // The A15 with 0x10 has floating point but no SIMD and gets 5, with 0x11 it gets 4. The A12
    // with 0x01 has SIMD but no floating point, so the plain list answers 2 before SIMD is
    // considered. The last name is in no list and is known by its 64-bit X0.
    struct Case {
        const char* name;
        int mvfr0; // -1: the core has no MVFR0
        uint32_t variant, kind;
    } cases[] = {{"QEV_Trevik-A53", -1, 6, kCoreV8},  {"QEV_Trevik-M4", 0x10, 1, kCoreV7M},
                 {"QEV_Trevik-M3", -1, 2, kCoreV7},   {"QEV_Trevik-A15", 0x10, 5, kCoreV7},
                 {"QEV_Trevik-A15", 0x11, 4, kCoreV7}, {"QEV_Trevik-A9UP", 0x11, 3, kCoreV7},
                 {"QEV_Trevik-A12", 0x11, 4, kCoreV7}, {"QEV_Trevik-A12", 0x01, 2, kCoreV7}, {"QEV_Trevik-R5", 0x20, 3, kCoreV7},
                 {"QEVTrevikM7CT", -1, 6, kCoreV8}};
    for (const Case& c : cases) {
        // Only the stand-in's 64-bit view makes a core in no list a 64-bit one.
        fake::Core core(c.name, std::string(c.name) == "QEVTrevikM7CT", c.mvfr0);
        TargetInfo t;
        t.setTarget(&core);
        EXPECT_EQ(t.getTargetDescription(), c.variant) << c.name;
        EXPECT_EQ(t.coreKind(), c.kind) << c.name;
    }
    fake::Core a53("QEV_Trevik-A53");
    TargetInfo t;
    t.setTarget(&a53);
    EXPECT_EQ(t.getTargetDescription(), 6u);
    EXPECT_EQ(t.registerCount(), 31u);
    EXPECT_EQ(TargetInfo::getRegisterName(kCoreV8, 32), "PC");
    EXPECT_EQ(TargetInfo::getRegisterName(kCoreV7M, 25), "XPSR");
    // 58, FPSCR, is the last number of this layout; one past it has no name.
    EXPECT_EQ(TargetInfo::getRegisterName(kCoreV7, 59), "");
    uint8_t v[16];
    uint32_t width = 0;
    // Number 32 means PC only because getTargetDescription has already made this a kCoreV8 core.
    EXPECT_EQ(t.readRegister(32, v, width), 0);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(t.readRegister(40, v, width), 1); // V6: the core has none
}

// The groups asked for are the ones the features count, in one request: a core that counts
// none shows no registers.
TEST(TargetInfoTest, RegisterGroupsAreTheOnesTheFeaturesCount) {
    // Lets a test choose how many groups the features announce and records how many were then
    // asked for.
    struct Counted : fake::Core {
        uint32_t groups;
        std::vector<uint32_t> asked;
        explicit Counted(uint32_t n) : fake::Core("QEV_Trevik-A53"), groups(n) {}
        vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* f) override {
            fake::Core::HUVEXfaceGetFeatures(f);
            f->nrRegisterGroups = groups;
            return 0;
        }
        vrtapi::HUVEReturn_t HUVERegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual,
                                              vrtapi::HUVERegGroup_t* g) override {
            asked.push_back(desired);
            return fake::Core::HUVERegGetGroups(index, desired, actual, g);
        }
    };
    // With no group the read fails after three lookups, one in entryFor and two for its messages,
    // so three requests for 0 are recorded. With one group the map is built once and register 0,
    // named R0 before any classification, is found.
    for (uint32_t n : {0u, 1u}) {
        Counted core(n);
        TargetInfo t;
        t.setTarget(&core);
        uint8_t v[16];
        uint32_t width = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(t.readRegister(0, v, width), n == 0 ? 1 : 0) << n;
        testing::internal::GetCapturedStdout();
        // An empty map is built again at each lookup; every request asks for the count.
        ASSERT_FALSE(core.asked.empty());
        // Compares against as many copies of n as there were requests, so the test does not depend
        // on how often the map is built.
        EXPECT_EQ(core.asked, std::vector<uint32_t>(core.asked.size(), n)) << n;
    }
}

// A stub on a port the system chooses, attached to the core of a simulation whose first
// target executes no software.
struct Session {
    // No wide registers and not executing: it is there to be passed over.
    fake::Core device{"Device", false};
    fake::Core core;
    fake::Simulation simulation;
    fake::Registry registry{&simulation};
    // Declared after the core, simulation and registry and so destroyed before them; the plugin
    // still calls the core to withdraw its callback.
    std::unique_ptr<Plugin> plugin;
    std::string out, err;

    // The core: a 64-bit one unless the type of a 32-bit one (without the 64-bit view) is given.
    explicit Session(uint32_t memoryAccessSize = 1, bool shutdownOnDisconnect = false, uint32_t selection = 0,
                     const char* type = nullptr, int mvfr0 = -1)
        : core(type ? type : "QEVTrevikM7CT", type == nullptr, mvfr0) {
        // The selection counts executing targets only, so core 0 is the second entry of this list.
        simulation.targets = {{&device, false}, {&core, true}};
        // Port 0 lets the system choose a free one, so sessions do not collide. Parameter 0, the
        // address, is left out and takes its default of the loopback.
        vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""},
                                                 {2, vrtapi::HUVE_PARAM_BOOL, shutdownOnDisconnect ? 1 : 0, ""},
                                                 {3, vrtapi::HUVE_PARAM_INT, selection, ""},
                                                 {4, vrtapi::HUVE_PARAM_INT, memoryAccessSize, ""}};
        // googletest allows one capture per stream at a time, so a Session must not be made while
        // a test is already capturing. The text is kept in out and err for the tests to check.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        plugin.reset(static_cast<Plugin*>(factory()->instantiate("REMOTE_CONNECTION.stublink", 4, values)));
        // Registration connects the plugin to the core and opens the port, so port() is of use
        // only after this.
        status = plugin->RegisterSimulation(&registry);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    uint32_t port() { return plugin->server().socket().getPort(); }
    vrtapi::HUVEReturn_t status = 0;
};

// The first session checks what registration sets up and that destroying the plugin takes its
// callback off the core exactly once. The second asks for core 1 where only core 0 executes: that
// is a warning, and registration still succeeds.
TEST(StublinkPlugin, RegistersWithTheSelectedCoreAndWithdrawsItsCallback) {
    {
        Session s;
        EXPECT_EQ(s.status, 0u) << s.err;
        EXPECT_EQ(s.err, "Debugging core 0\n");
        EXPECT_NE(s.out.find("GDBServer: Listening on:127.0.0.1 port:"), std::string::npos) << s.out;
        // The server itself is the callback, which lets later tests play the simulation by calling
        // modeChange on it.
        EXPECT_EQ(s.core.callback, &s.plugin->server());
        // The server holds the ring its socket drains: 16384 bytes, 16383 of them usable.
        EXPECT_EQ(&s.plugin->server().transmitRing(), &s.plugin->server().socket().transmitRing());
        EXPECT_EQ(s.plugin->server().transmitRing().size(), kTransmitRingBytes);
        // One byte less than the size, as an empty ring keeps one slot unused to tell full from
        // empty.
        EXPECT_EQ(s.plugin->server().transmitRing().freeSpace(), kTransmitRingBytes - 1);
        s.plugin.reset();
        EXPECT_EQ(s.core.callback, nullptr);
        EXPECT_EQ(s.core.removed, 1);
    }
    Session none(1, false, 1);
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.err, "WARNING: Could not find executable core 1\n");
}

// A listen address off the loopback is taken as asked, with no line of its own.
TEST(StublinkPlugin, AnotherListenAddressIsTakenAsAsked) {
    vrtapi::HUVEParameterValue_t values[] = {{0, vrtapi::HUVE_PARAM_STRING, 0, "192.0.2.7"},
                                             {1, vrtapi::HUVE_PARAM_INT, 0, ""}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The plugin is made but not registered. The socket is opened at registration, so the machine
    // need not own the address.
    std::unique_ptr<Plugin> p(static_cast<Plugin*>(factory()->instantiate("stub", 2, values)));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    p.reset();
}

// 250 targets arrive as 100, 100 and 50, and the short third batch ends the enumeration without a
// fourth request. The last core is selected so that all batches must have been used.
TEST(StublinkPlugin, EnumeratesTargetsInBatchesOfAHundred) {
    std::vector<std::unique_ptr<fake::Core>> cores;
    fake::Simulation simulation;
    for (int i = 0; i < 250; ++i) {
        cores.emplace_back(new fake::Core("Core" + std::to_string(i), false));
        simulation.targets.push_back({cores.back().get(), true});
    }
    fake::Registry registry(&simulation);
    vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""}, {3, vrtapi::HUVE_PARAM_INT, 249, ""}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<Plugin> p(static_cast<Plugin*>(factory()->instantiate("stub", 2, values)));
    EXPECT_EQ(p->RegisterSimulation(&registry), 0u);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(simulation.batches, (std::vector<uint32_t>{100, 100, 50}));
    EXPECT_EQ(cores[249]->callback, &p->server());
}

// Covers the factory's answers first and then two ways in which registration fails: no simulation
// in the registry, and an address the socket does not accept.
TEST(StublinkPlugin, FactoryAndRegistrationErrors) {
    RZO::v1::PluginFactory* f = factory();
    uint32_t rev = 0;
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 1, &rev), f);
    EXPECT_EQ(rev, 1u);
    // Revision 1 is the one supported; asking for a newer one gives nothing.
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(f->getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    vrtapi::HUVEParameterInfo_t infos[5];
    EXPECT_EQ(f->getParameterInfos(infos), 0u);
    // The ids have to equal the positions, since the values passed to instantiate name their
    // parameter by id.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_STREQ(infos[0].defaultString, "127.0.0.1");
    EXPECT_EQ(infos[1].defaultValue, 31627);
    // The texts debuggers list; "Shutdown the model" is the product's wording, though only the
    // server ends when the client goes.
    EXPECT_STREQ(infos[1].description, "TCP port the server should listen on");
    EXPECT_STREQ(infos[2].description, "Shutdown the model when the client disconnects");
    EXPECT_STREQ(infos[3].description, "The core to drive with GDB");
    EXPECT_STREQ(infos[4].description, "The access size for memory reads/writes in bytes");
    EXPECT_STREQ(f->getType(), "REMOTE_CONNECTION");

    vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""}};
    std::unique_ptr<Plugin> p(static_cast<Plugin*>(f->instantiate("stub", 1, values)));
    // The cast chooses between the two Registry constructors; a bare nullptr would fit both.
    fake::Registry empty(static_cast<vrtapi::CAInterface*>(nullptr));
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->RegisterSimulation(&empty), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: stub: cannot get huveSimulation component\n");

    vrtapi::HUVEParameterValue_t bad[] = {{0, vrtapi::HUVE_PARAM_STRING, 0, "localhost:x"}, {1, vrtapi::HUVE_PARAM_INT, 0, ""}};
    fake::Simulation simulation;
    fake::Registry registry(&simulation);
    std::unique_ptr<Plugin> q(static_cast<Plugin*>(f->instantiate("stub", 2, bad)));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(q->RegisterSimulation(&registry), 1u); // the address is refused, nothing listens
    testing::internal::GetCapturedStderr();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to open socket:localhost:x port:0 error:2\n"),
              std::string::npos);
}

// The client script sends the packets and prints one line for each exchange; this side starts it,
// stops the core at the right moment and checks the transcript and the state of the core
// afterwards.
TEST(StublinkSession, Python3ClientDrivesEveryPacket) {
    Session s(4);
    ASSERT_EQ(s.status, 0u) << s.err;
    vp_testing::ChildOptions opts;
    // The whole run may take 40 seconds and the wait below 20, so a client stuck before its
    // continue is reported with its output while it still has time left.
    opts.timeout = std::chrono::milliseconds(40000);
    vp_testing::ChildProcess client("/usr/bin/python3",
                                    {vp_testing::sourceDir() + "/plugins/stublink/tests/rsp_client.py",
                                     std::to_string(s.port())},
                                    opts);
    // The client prints this once it has resumed the core. The fake core stays running until
    // something reports a stop, so the stop must not be sent earlier.
    if (!client.waitForOutput("CONTINUED", std::chrono::milliseconds(20000))) {
        vp_testing::ChildResult r = client.wait();
        FAIL() << r.out << r.err;
    }
    s.core.callback->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0); // the simulation stops the core
    vp_testing::ChildResult r = client.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The description of a 64-bit core, which names the two feature documents that are then
    // fetched by further packets.
    const std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\"><target><architecture>vexa64"
        "</architecture><xi:include href=\"vexa64-core.xml\"/><xi:include href=\"vexa64-fpu.xml\"/></target>";
    std::string regs;
    for (int i = 0; i < 31; ++i) { // X0..X30 of the fake hold 0x1011 + i
        // Eight bytes of two digits and the terminating zero. Bytes go lowest first, so X0 with
        // 0x1011 reads "1110000000000000".
        char b[17];
        const uint64_t v = 0x1000 + 17 + i;
        for (int k = 0; k < 8; ++k)
            std::snprintf(b + 2 * k, 3, "%02x", static_cast<unsigned>((v >> (8 * k)) & 0xFF));
        regs += b;
    }
    // Each text is searched for anywhere in the transcript, so the order is not checked here.
    // Where a text ends in a line end, the whole reply is fixed, otherwise only its beginning.
    // Register numbers are hexadecimal: "p20" is 32, the PC holding 0x1010, and "p44" is 68, one
    // past the last register, hence "E01". "M1000,4:dead" announces four bytes but brings two.
    for (const std::string& line : {
             std::string("SENT ? GOT +S05"),
             std::string("SENT qSupported:multiprocess+;swbreak+ GOT +PacketSize=fff;multiprocess+;xmlRegisters+;"
                         "qXfer:features:read+"),
             std::string("SENT Hg0 GOT +Ok"), std::string("SENT Hx0 GOT +Ok"), std::string("SENT T1 GOT +OK"),
             std::string("SENT vCont? GOT +;c;C;s;S;t"), std::string("SENT vMustReplyEmpty GOT +\n"),
             std::string("SENT qAttached:1 GOT +\n"), std::string("SENT qC GOT +QC -1"),
             std::string("SENT qCRC:0,4 GOT +QC -1"), std::string("SENT qThreadExtraInfo,1 GOT +what?"),
             std::string("SENT qsThreadInfo GOT +\n"), std::string("SENT C05 GOT +\n"),
             std::string("SENT vKill;1 GOT +\n"),
             "SENT qXfer:features:read:target.xml:0,fff GOT +l" + xml + "\n",
             std::string("SENT qXfer:features:read:vexa64-core.xml:0,20 GOT +l<?xml version=\"1.0\"?>\n<!-- Copyr"),
             std::string("SENT qXfer:features:read:vexa64-core.xml:ffff,20 GOT +l<?xml version=\"1.0\"?>\n<!-- Copyr"),
             std::string("SENT qXfer:features:read:qev-vfp.xml:0,8 GOT +l<?xml version=\"1.0\"?>"),
             "SENT g GOT +" + regs + "\n", std::string("SENT p20 GOT +1010000000000000"),
             std::string("SENT P0=8877665544332211 GOT +OK"), std::string("SENT p0 GOT +8877665544332211"),
             std::string("SENT p44 GOT +E01"), std::string("SENT P44=00 GOT +E01"), std::string("SENT G00 GOT +OK"),
             std::string("SENT m1000,4 GOT +00000000"), std::string("SENT M1000,4:deadbeef GOT +OK"),
             std::string("SENT m1000,4 GOT +deadbeef"), std::string("SENT M1000,4:dead GOT +E01"),
             std::string("SENT M1000,2:zz00 GOT +E01"), std::string("SENT m1000,100000 GOT +E01"),
             std::string("SENT m1000,0 GOT +\n"), std::string("SENT X1000,0: GOT +\n"),
             std::string("SENT mffffffffffffffffff,4 GOT +E01"), std::string("SENT Z0,8000,4 GOT +OK"),
             std::string("SENT z0,8000,4 GOT +OK"), std::string("SENT z0,9000,4 GOT +E01"),
             std::string("SENT ! GOT +OK"), std::string("SENT D GOT +OK"),
             std::string("SENT dt GOT +QEVTrevikM7CT QEVv8  \n"), std::string("BADSUM GOT -+S05"),
             std::string("SPLIT GOT +deadbeef"), std::string("CONTINUED +"), std::string("STOPPED T05"),
             std::string("INTERRUPT GOT +T05"), std::string("INTERRUPT_STOPPED GOT +S05"),
             std::string("STEP GOT +T05"), std::string("SENT QStartNoAckMode GOT +OK"),
             std::string("SENT ? GOT S05\nSENT ? GOT +S05\nDONE")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Documents go whole, whatever stretch was asked for.
    for (const char* asked : {"vexa64-core.xml:0,20", "vexa64-core.xml:ffff,20", "qev-vfp.xml:0,8"}) {
        // Finds the exchange and the start of the one after it. If the first search fails, the
        // second fails as well and the assertion reports it.
        const std::size_t at = r.out.find(std::string("SENT qXfer:features:read:") + asked + " GOT");
        const std::size_t next = r.out.find("\nSENT ", at);
        ASSERT_NE(next, std::string::npos) << asked;
        // "</feature>" and its line end are 11 characters, so this looks at the very end of the
        // reply, just before the next exchange.
        EXPECT_EQ(r.out.substr(next - 11, 11), "</feature>\n") << asked << "\n" << r.out.substr(at, next - at);
    }
    // Two "Z0,8000,4": the first number stays; the "z" cleared it.
    EXPECT_TRUE(s.core.breakpoints.count(2) == 1 && s.core.breakpoints.count(1) == 0);
    EXPECT_EQ(s.core.stops, 1); // the interrupt of a stopped core did not call the core
    // With a unit of 4 the 4-byte reads went as one unit, the 2-byte write as bytes.
    EXPECT_EQ(s.core.accesses.front(), 4u);
}

// One packet and its reply over the connection: the acknowledgement, then a whole frame.
std::string ask(int fd, const std::string& payload) {
    // Sums bytes as unsigned char, since a plain char may be negative, and keeps the low eight
    // bits.
    unsigned sum = 0;
    for (unsigned char c : payload)
        sum += c;
    // "#", two digits and the terminating zero.
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string frame = "$" + payload + tail;
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    std::string got;
    char b[512];
    // A reply may come in pieces, so reading goes on until "$", a "#" after it and two more
    // characters are there. The acknowledgement stays in the result, which is why callers expect
    // "+$OK#9a". The count of 100 limits the reads.
    for (int i = 0; i < 100; ++i) {
        const std::size_t hash = got.find('#', got.find('$'));
        if (got.find('$') != std::string::npos && hash != std::string::npos && got.size() >= hash + 3)
            break;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        // A closed connection or a failed read gives back what has come so far, and the caller's
        // comparison then shows the difference.
        if (n <= 0)
            break;
        got.append(b, static_cast<std::size_t>(n));
    }
    return got;
}

// A continue the core refuses is answered "EXX", which GDB reports as a failure; a refused step
// "E01", so that GDB does not wait for a stop.
TEST(StublinkSession, RefusedContinueAndStepAreAnsweredAtOnce) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    // Set before the client connects, so the server's threads see it from their first command.
    s.core.refuseRun = vrtapi::HUVE_STATUS_IllegalArgument;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    // The sum is 0x45 + 0x58 + 0x58 = 0xf5.
    EXPECT_EQ(ask(fd, "c"), "+$EXX#f5");
    EXPECT_EQ(ask(fd, "s"), "+$E01#a6");
    EXPECT_EQ(ask(fd, "vCont;c"), "+$E01#a6"); // GDB would wait for a stop that never comes
    // The refusals have not changed the state: the stub still answers as for a stopped core.
    EXPECT_EQ(ask(fd, "?"), "+$S05#b8");
    testing::internal::GetCapturedStdout();
    ::close(fd);
    EXPECT_EQ(s.core.continues, 0);
}

// The numbers of "c", "s", "i", "H" and "m" are the value of all their digits: leading zeros do
// not cut them.
TEST(StublinkSession, NumbersAreReadWhateverTheirLeadingZeros) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    // With the digits that follow, the numbers are 20 or more digits long, past the 16 that fill
    // 64 bits, so a reader that stops after a fixed count of digits would get them wrong.
    const std::string zeros(16, '0');
    struct Case {
        std::string packet;
        const char* written; // the program counter's write, as told
        uint32_t stepCount;  // 0: a continue
        const char* told;
    };
    // The value after "i" is the address, the one after the comma the number of steps, which is 1
    // when left out. In the last packet "z" counts as a digit 0, so "3z00" reads as 0x3000.
    for (const Case& c : std::vector<Case>{
             {"s" + zeros + "1000", "=0x0000000000001000\n", 1, "step at 0x1000"},
             {"i" + zeros + "2000," + zeros + "2", "=0x0000000000002000\n", 2, "Cycle step addr:2000 step:2\n"},
             {"i" + zeros + "2800", "=0x0000000000002800\n", 1, "Cycle step addr:2800 step:1\n"},
             {"c" + zeros + "3000", "=0x0000000000003000\n", 0, "resume at 0x3000\n"},
             {"c" + zeros + "0000000000000000000000003z00", "=0x0000000000003000\n", 0, "resume at 0x3000\n"}}) {
        testing::internal::CaptureStdout();
        // "d3" turns the debug lines on, which the checks below read, and "d2" turns them off
        // again. The flag is global and would otherwise stay on for the tests that follow.
        EXPECT_EQ(ask(fd, "d3"), "+$OK#9a");
        const int continues = s.core.continues;
        std::string got;
        if (c.stepCount) {
            // The fake core reports the end of a step during the call itself, so the stop reply
            // comes without further help.
            got = ask(fd, c.packet);
        } else {
            // A continue is acknowledged at once but answered only after a stop. ask would wait
            // here for a frame that this very thread has to bring about, so the packet is sent by
            // hand.
            unsigned sum = 0;
            for (unsigned char ch : c.packet)
                sum += ch;
            char tail[4];
            std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
            const std::string frame = "$" + c.packet + tail;
            ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
            for (int i = 0; i < 2000000 && s.core.continues == continues; ++i) // catches a hang only
                std::this_thread::yield();
            ASSERT_EQ(s.core.continues, continues + 1) << c.packet;
            // The counter shows that the core was resumed; now the test plays the simulation and
            // stops it, which releases the "T05" reply.
            s.core.callback->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0);
            char b[64];
            for (int i = 0; i < 100 && got.find('#') == std::string::npos; ++i) {
                const ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n <= 0)
                    break;
                got.append(b, static_cast<std::size_t>(n));
            }
        }
        EXPECT_EQ(ask(fd, "d2"), "+$OK#9a");
        const std::string out = testing::internal::GetCapturedStdout();
        // Starts at "$" to leave the acknowledgement out.
        EXPECT_EQ(got.substr(got.find('$')), "$T05#b9") << c.packet;
        // The program counter is written as R15, not PC, because no target description was asked
        // for and the stub still uses the 32-bit layout.
        EXPECT_NE(out.find(std::string("Register Write R15(Dwarf:0x0f Huve:0x0f)") + c.written), std::string::npos)
            << c.packet << "\n" << out;
        if (c.stepCount) {
            EXPECT_EQ(s.core.lastStepCount, c.stepCount) << c.packet;
        }
        EXPECT_NE(out.find(c.told), std::string::npos) << c.packet << "\n" << out;
    }
    testing::internal::CaptureStdout();
    const std::string on = ask(fd, "d3");
    // 33 digits of which only the last counts; the debug line below shows the thread number that
    // was understood.
    const std::string thread = ask(fd, "Hg" + zeros + zeros + "7");
    const std::string memory = ask(fd, "m" + zeros + "1000," + zeros + "2");
    const std::string off = ask(fd, "d2");
    const std::string out = testing::internal::GetCapturedStdout();
    // Joined, the two replies show that logging was switched on before the packets between them
    // and off after.
    EXPECT_EQ(on + off, "+$OK#9a+$OK#9a");
    EXPECT_EQ(thread, "+$Ok#ba");
    EXPECT_EQ(memory, "+$0000#c0");
    EXPECT_NE(out.find("Hg thread:7\n"), std::string::npos) << out;
    ::close(fd);
}

// Input the decoder cannot take is told on standard output, every time, and the next frame is
// still served.
// With RSP logging on, each chunk the socket sends is printed as text with its length.
TEST(StublinkSession, RspLoggingPrintsEachChunkSent) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    // Its own reply is already logged, because the switch takes effect before the answer is sent.
    EXPECT_EQ(ask(fd, "d1"), "+$OK#9a");
    EXPECT_EQ(ask(fd, "?"), "+$S05#b8");
    EXPECT_EQ(ask(fd, "d0"), "+$OK#9a"); // its acknowledgement and reply leave unlogged
    ::close(fd);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string sent;
    // "RSP Tx->" is 8 characters long and so is " length:", hence the two offsets of 8 below.
    for (std::size_t at = out.find("RSP Tx->"); at != std::string::npos; at = out.find("RSP Tx->", at + 1)) {
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << out;
        const std::string line = out.substr(at + 8, end - at - 8);
        // Searched from the end, as the chunk's own text stands before it.
        const std::size_t mark = line.rfind(" length:");
        ASSERT_NE(mark, std::string::npos) << line;
        // mark is the number of characters before " length:", that is the chunk's size, and must
        // equal the number printed.
        EXPECT_EQ(std::to_string(mark), line.substr(mark + 8)) << line;
        sent += line.substr(0, mark);
    }
    // How the bytes are split into chunks is not fixed, so the pieces are joined and compared as a
    // whole.
    EXPECT_EQ(sent, "+$OK#9a+$S05#b8") << out;
}

TEST(StublinkSession, OverrunAndDamagedFramesAreToldOnStandardOutput) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 9001 bytes without a "#" are more than the 8191 the decoder holds.
    const std::string endless = "$" + std::string(9000, 'a'); // a frame that cannot fit
    EXPECT_EQ(::send(fd, endless.data(), endless.size(), 0), static_cast<ssize_t>(endless.size()));
    // What is left of the endless frame is stepped over, and the next "$" starts a frame that is
    // served as usual.
    EXPECT_EQ(ask(fd, "?"), "+$S05#b8");
    // Twelve rounds, to show that the message is not dropped after the first few. A good frame
    // follows each damaged one to prove the connection still works.
    for (int i = 0; i < 12; ++i) {
        const std::string damaged = "$g#00";
        EXPECT_EQ(::send(fd, damaged.data(), damaged.size(), 0), static_cast<ssize_t>(damaged.size()));
        char nak = 0;
        EXPECT_EQ(::recv(fd, &nak, 1, 0), 1); // the damaged frame is dealt with before the next comes
        EXPECT_EQ(nak, '-');
        EXPECT_EQ(ask(fd, "?"), "+$S05#b8");
    }
    ::close(fd);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("packet buffer overrun, data lost"), std::string::npos) << out;
    // The message has no line end of its own: the next one's opens the line.
    EXPECT_NE(out.find("data lost\nchecksum failed"), std::string::npos) << out;
    const std::string line = "\nchecksum failed calc:67 != 0 data:$g#00\n";
    std::size_t lines = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++lines;
    // One message for each damaged frame.
    EXPECT_EQ(lines, 12u) << out;
}

// The breakpoints are set at 9000, 8000 and 7000 and get the numbers 1, 2 and 3 from the core. The
// listing comes back in address order, so 7000 with number 3 stands first, and hardware and
// software kinds are mixed.
TEST(StublinkSession, BreakpointListingGoesByAddressWhateverTheKind) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, "d3"), "+$OK#9a");
    EXPECT_EQ(ask(fd, "Z1,9000,4"), "+$OK#9a");
    EXPECT_EQ(ask(fd, "Z0,8000,4"), "+$OK#9a");
    EXPECT_EQ(ask(fd, "Z1,7000,4"), "+$OK#9a");
    // The capture spans this one packet, so that the debug lines of the "Z" packets stay out of
    // the exact comparison below.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask(fd, "db"), "+$OK#9a");
    const std::string listing = testing::internal::GetCapturedStdout();
    // The first memory access reads the core's extended features; this core has no such register.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask(fd, "m1000,4"), "+$00000000#80");
    const std::string features = testing::internal::GetCapturedStdout();
    EXPECT_NE(features.find("ERROR: Retrieving extended feature registers failed.\n"
                            "HUVEXfaceGetFeatures extended feature=\n"),
              std::string::npos)
        << features;
    // An address never set is handed to the core as breakpoint 0; the core has none.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask(fd, "z0,6000,4"), "+$E01#a6");
    const std::string unset = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ask(fd, "d2"), "+$OK#9a");
    ::close(fd);
    EXPECT_EQ(listing, "00007000 0x3\n00008000 0x2\n00009000 0x1\ndebug logging:On RSP logging:Off\n");
    // rfind with position 0 tests for the beginning only; further debug lines may follow.
    EXPECT_EQ(unset.rfind("Clear breakpoint 0 at 0x00006000\nunable to clear breakpoint 0 at 0x00006000\n", 0), 0u)
        << unset;
    // The failed clear has taken none of the three away.
    EXPECT_EQ(s.core.breakpoints.size(), 3u);
}

// The length is read before the data: a zero length needs no ":". The breakpoint type is a
// 32-bit number; 2 to 4 are memory breakpoints and every other type a program breakpoint.
TEST(StublinkSession, ZeroLengthWritesAndEveryBreakpointType) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    const int fd = vp_testing::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    struct Case {
        const char* packet;
        const char* reply;
        int type; // the kind the core was asked for, -1 when nothing was set
    };
    // The type is read as hexadecimal: "Z10000" is type 0x10000, "Zffffffff" still fits 32 bits
    // and "Z100000000" does not, so it is refused. "M1000,4" promises four bytes and brings none.
    const Case cases[] = {
        {"M1000,0", "+$OK#9a", -1},
        {"M1000,0:", "+$OK#9a", -1},
        {"X1000,0", "+$#00", -1},
        {"x1000,0", "+$#00", -1},
        {"M1000,4", "+$E01#a6", -1},
        {"Z1,a000,4", "+$OK#9a", vrtapi::HUVE_BPT_PROGRAM},
        {"Z4,a100,4", "+$OK#9a", vrtapi::HUVE_BPT_MEMORY},
        {"Z5,a200,4", "+$OK#9a", vrtapi::HUVE_BPT_PROGRAM},
        {"Z10000,b000,4", "+$OK#9a", vrtapi::HUVE_BPT_PROGRAM},
        {"Zffffffff,c000,4", "+$OK#9a", vrtapi::HUVE_BPT_PROGRAM},
        {"Z100000000,d000,4", "+$E01#a6", -1},
    };
    for (const Case& c : cases) {
        // The number the core would give out next. It stays the same if nothing is set; otherwise
        // it is the number of the new breakpoint, under which its kind is looked up.
        const uint32_t before = s.core.nextBreakpoint;
        EXPECT_EQ(ask(fd, c.packet), c.reply) << c.packet;
        if (c.type < 0) {
            EXPECT_EQ(s.core.nextBreakpoint, before) << c.packet;
        } else {
            ASSERT_EQ(s.core.breakpointTypes.count(before), 1u) << c.packet;
            EXPECT_EQ(s.core.breakpointTypes[before], static_cast<uint32_t>(c.type)) << c.packet;
        }
    }
    EXPECT_EQ(s.core.accesses.size(), 0u); // no zero-length write reached the core
    // What follows the numbers of "m" and "p" is not read.
    EXPECT_EQ(ask(fd, "m1000,2:"), "+$0000#c0");
    // The target description tells the 64-bit core's register numbers.
    EXPECT_EQ(ask(fd, "qXfer:features:read:target.xml:0,fff").rfind("+$l<?xml", 0), 0u);
    // Number 0x20 is the PC only after the request above has classified the core. The sum is
    // sixteen times 0x30 plus 2, 0x302, of which 02 is sent.
    EXPECT_EQ(ask(fd, "p20:"), "+$1010000000000000#02");
    // A breakpoint is cleared with the same wide types with which it was set.
    EXPECT_EQ(ask(fd, "zffffffff,c000,4"), "+$OK#9a");
    EXPECT_EQ(ask(fd, "z10000,b000,4"), "+$OK#9a");
    ::close(fd);
    // Five were set and two cleared.
    EXPECT_EQ(s.core.breakpoints.size(), 3u);
}

// The handler is called directly, without a client. The 8-byte read is tried in units of 4,
// refused and repeated in bytes; the 6-byte read adds one access in bytes. Each access is one call
// for the whole length, not one call per unit.
TEST(StublinkSession, MemoryUnitsFallBackToBytes) {
    Session s(4);
    // Makes the core refuse every read in units larger than a byte.
    s.core.refuseAbove = 1;
    RspMessageHandler& h = s.plugin->server().handler();
    h.handlePacket("m1000,8", 7);
    h.handlePacket("m1000,6", 7);
    EXPECT_EQ(s.core.accesses, (std::vector<uint32_t>{4, 1, 1}));
}

// The server's ring holds 16383 bytes. A python3 client that sends 400 memory reads (each
// answered with a 4096-character frame) before it reads anything, with a small receive buffer,
// gets all 400 frames whole: a reply waits for room in the ring and never goes out cut short.
TEST(StublinkSession, RepliesToAClientThatFallsBehindArriveWhole) {
    Session s(4);
    ASSERT_EQ(s.status, 0u) << s.err;
    EXPECT_EQ(s.plugin->server().transmitRing().size(), 16384u);
    // One slot of the ring stays empty, so a reply of 4101 bytes with its acknowledgement fits
    // three times and not a fourth.
    EXPECT_EQ(s.plugin->server().transmitRing().free(), 16383u);
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    // The script sends all requests first and then checks each frame's sum and that its payload is
    // 4096 zeros, since nothing has written to this memory. 0x800 bytes give 4096 digits. A
    // timeout in the script ends it without the expected line.
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {"-c",
         "import socket,sys\n"
         "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_RCVBUF,4096); s.settimeout(30)\n"
         "s.connect(('127.0.0.1',int(sys.argv[1])))\n"
         "p=b'm1000,800'; f=b'$'+p+b'#%02x'%(sum(p)&255)\n"
         "s.sendall(f*400)\n"
         "got=b''; frames=0; bad=0\n"
         "while frames<400:\n"
         " c=s.recv(65536)\n"
         " if not c: break\n"
         " got+=c\n"
         " while True:\n"
         "  i=got.find(b'$'); j=got.find(b'#',i) if i>=0 else -1\n"
         "  if j<0 or len(got)<j+3: break\n"
         "  q=got[i+1:j]\n"
         "  if int(got[j+1:j+3],16)!=sum(q)&255 or q!=b'0'*4096: bad+=1\n"
         "  frames+=1; got=got[j+3:]\n"
         "print('frames',frames,'bad',bad)\n",
         std::to_string(s.port())},
        opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.out.find("frames 400 bad 0"), std::string::npos) << r.out << r.err;
}

// The first client gets an answer and leaves, and a later one has to find the port closed.
TEST(StublinkSession, ShutdownOnDisconnectServesOneClient) {
    Session s(1, true);
    ASSERT_EQ(s.status, 0u);
    vp_testing::ChildResult first = vp_testing::runChild(
        "/usr/bin/python3", {"-c",
                             "import socket,sys; s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=5);"
                             "s.sendall(b'$?#3f'); print(s.recv(100)); s.close()",
                             std::to_string(s.port())});
    EXPECT_NE(first.out.find("S05"), std::string::npos) << first.out << first.err;
    // The server notices the departure on its own thread, so the state is polled, for up to two
    // seconds.
    for (int i = 0; i < 200 && s.plugin->server().socket().getPort() != 0 &&
                    s.plugin->server().socket().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Waits another second and a half before it tries, to give the listener time to close.
    vp_testing::ChildResult second = vp_testing::runChild(
        "/usr/bin/python3", {"-c",
                             "import socket,sys,time\ntime.sleep(1.5)\ntry:\n s=socket.create_connection(('127.0.0.1',"
                             "int(sys.argv[1])),timeout=5); print('connected')\nexcept OSError: print('refused')",
                             std::to_string(s.port())});
    EXPECT_NE(second.out.find("refused"), std::string::npos) << second.out << second.err;
}

// "maint packet" sends a packet as it stands and prints the raw reply, so real GDB can be held to
// the exact texts. The architecture is set by hand because the one named in the description is
// unknown to GDB.
TEST(StublinkSession, GdbMultiarchConnectsAndSendsRawPackets) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    const std::string target = "target remote 127.0.0.1:" + std::to_string(s.port());
    vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        {"-nx", "-batch", "-ex", "set remotetimeout 5", "-ex", "set architecture aarch64", "-ex", target, "-ex", "maint packet m1000,4", "-ex",
         "maint packet M1000,4:01020304", "-ex", "maint packet m1000,4", "-ex", "maint packet Z0,8000,4", "-ex",
         "maint packet z0,8000,4", "-ex", "maint packet qXfer:features:read:target.xml:0,fff", "-ex",
         "maint packet p20", "-ex", "stepi", "-ex", "info registers pc", "-ex", "detach"},
        opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    // GDB spreads its messages over both streams, so they are searched together.
    const std::string all = r.out + r.err;
    for (const char* line : {"received: \"00000000\"", "received: \"OK\"", "received: \"01020304\"",
                             "received: \"1010000000000000\"", "<architecture>vexa64</architecture>",
                             "pc             0x1018"}) // stepi moved the core one instruction
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    // The hex pairs are stored in the order written, so the first byte is 01.
    EXPECT_EQ(s.core.byteAt(0x1000), 1);
}

// GDB takes the target descriptions of the 32-bit cores: it knows the feature documents by their
// names and registers, so it uses them rather than rejecting them for its defaults. (The 64-bit
// description names the architecture "vexa64", which GDB does not know: it reads none of it.)
TEST(StublinkSession, GdbMultiarchTakesTheTargetDescriptions) {
    const struct {
        const char* type;
        int mvfr0;
        std::vector<const char*> registers; // as "maint print registers" names them
    } cases[] = {
        {"QEV_Trevik-A9UP", 0x11, {" r12 ", " cpsr ", " d15 ", " fpscr "}}, // core and VFPv2
        {"QEV_Trevik-A12", 0x11, {" r12 ", " cpsr ", " d31 ", " fpscr "}},  // core and VFPv3
    };
    for (const auto& c : cases) {
        // Giving a type leaves out the 64-bit registers, so X0 cannot turn these cores into 64-bit
        // ones.
        Session s(1, false, 0, c.type, c.mvfr0);
        ASSERT_EQ(s.status, 0u) << s.err;
        vp_testing::ChildOptions opts;
        opts.timeout = std::chrono::milliseconds(60000);
        const vp_testing::ChildResult r = vp_testing::runChild(
            "/usr/bin/gdb-multiarch",
            {"-nx", "-batch", "-ex", "set remotetimeout 5", "-ex", "set architecture arm", "-ex",
             "target remote 127.0.0.1:" + std::to_string(s.port()), "-ex", "maint print registers", "-ex", "detach"},
            opts);
        ASSERT_TRUE(r.exited) << r.out << r.err;
        const std::string all = r.out + r.err;
        // The text GDB prints when it finds a description unusable. It would then carry on with
        // its default registers, so the session alone would not show the failure.
        EXPECT_EQ(all.find("rejected target-supplied description"), std::string::npos) << c.type << "\n" << all;
        // d15 against d31 tells the two descriptions apart: the A9UP is classified as 3 and the
        // A12 as 4.
        for (const char* name : c.registers)
            EXPECT_NE(all.find(name), std::string::npos) << name << "\n" << all;
    }
}

TEST(StublinkSession, GdbMultiarchInterruptsARunningCore) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess gdb("/usr/bin/gdb-multiarch",
                                 {"-nx", "-batch", "-ex", "set remotetimeout 5", "-ex", "set architecture aarch64",
                                  "-ex", "target remote 127.0.0.1:" + std::to_string(s.port()), "-ex", "continue",
                                  "-ex", "info registers pc", "-ex", "detach"},
                                 opts);
    // Up to 20 seconds for GDB to start, connect and resume the core. An interrupt sent before
    // that would hit GDB while it is still connecting.
    for (int i = 0; i < 2000 && s.core.continues == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s.core.continues == 0) {
        // GDB would otherwise keep running until its timeout; killed, it hands over its output for
        // the failure message at once.
        gdb.signal(SIGKILL);
        vp_testing::ChildResult r = gdb.wait();
        FAIL() << r.out << r.err;
    }
    // The core keeps running until GDB's Ctrl-C reaches it through the listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing but the interrupt may stop the core; without this check a stray stop would look like
    // a success.
    EXPECT_EQ(s.core.stops, 0);
    // GDB answers the signal by sending the interrupt byte, the stub then stops the core, and its
    // stop report comes back as "T05". Signal 5 is SIGTRAP, the name looked for below.
    gdb.signal(SIGINT);
    vp_testing::ChildResult r = gdb.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(s.core.stops, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("SIGTRAP"), std::string::npos) << r.out << r.err;
}

TEST(StublinkSession, GdbMultiarchStopsAtABreakpoint) {
    Session s;
    ASSERT_EQ(s.status, 0u) << s.err;
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess gdb("/usr/bin/gdb-multiarch",
                                 {"-nx", "-batch", "-ex", "set remotetimeout 5", "-ex", "set architecture aarch64",
                                  "-ex", "target remote 127.0.0.1:" + std::to_string(s.port()), "-ex",
                                  "break *0x1020", "-ex", "continue", "-ex", "info registers pc", "-ex", "detach"},
                                 opts);
    // Polls because GDB runs as a process of its own. The breakpoint is inserted before the
    // continue, so once the counter moves it is in the map.
    for (int i = 0; i < 2000 && s.core.continues == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(s.core.continues, 0);
    uint32_t number = 0;
    {
        // The server's threads use the same map. The block ends before setPC, which takes this
        // mutex itself and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(s.core.mutex);
        ASSERT_EQ(s.core.breakpoints.size(), 1u); // GDB inserted it with "Z0" before resuming
        number = s.core.breakpoints.begin()->first;
        EXPECT_EQ(s.core.breakpoints.begin()->second, 0x1020u);
    }
    // The program counter must be in place before the stop is reported, as GDB asks for it as soon
    // as it hears of the stop.
    s.core.setPC(0x1020);
    // The event carries the number the core gave out when the breakpoint was set.
    s.core.callback->modeChange(vrtapi::HUVE_EXECMODE_Bpt, number); // the simulation hits it
    vp_testing::ChildResult r = gdb.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    // The 1 here is GDB's own breakpoint number, not the core's.
    EXPECT_NE(r.out.find("Breakpoint 1, 0x0000000000001020"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("pc             0x1020"), std::string::npos) << r.out << r.err;
}

} // namespace
