// DMA133x4 built through its registered factory: the register decoder seen through a bus master
// on `pvbus_register_s`, the stream identities its controllers' transactions carry into RAM
// below `pvbus_m`, the stream-list faults of init, and the interrupt routing onto `irqs`.
#include "dma_rig.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "dma/dma133x4.h"
#include "pv/remap.h"

using namespace dma_test;
using Quorvel_Top_NMS::Component__DMA133x4;

namespace {

// A complete bench around one device: the bus master cpu drives the register port, and the
// device's own traffic passes the recording tap on its way to RAM. Member order matters. The
// context is built from ctrl, and destruction runs in reverse, so probes, RAM and tap go before
// the device, and the device goes before its clocks and context.
struct Quad {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    mfw::MasterClock master{"top:master", &ctx};
    mfw::ClockDivider clock{"top:clk", &ctx, 1000000, 1};
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<int, std::string>> messages;
    AttributeTap tap{&ctx, "top:tap"};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0, 3)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* sbus = nullptr;
    pv::TransactionGenerator* nsbus = nullptr;
    std::vector<std::unique_ptr<Probe>> irqs;

    explicit Quad(const mfw::Params& params = {}) {
        dma::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("DMA133x4");
        if (!f) throw std::runtime_error("no factory for DMA133x4");
        device.reset(f->instantiate("top:dma", &ctx, params));
        f->release();
        // Bound before configure and init, so that the faults reported during init are captured.
        // The pair stores the severity first, although the callback receives it second.
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(device->findPort("$control"));
        clock.clockIn().connectTo(master.clockOut());
        clock.clockOut().connectTo(device->findPort("clk_in"));
        // RAM covers the whole address range, so a program may use whatever addresses it likes
        // without an access fault.
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        tap.recording = true;
        device->findPort("pvbus_m").connectTo(tap.modifier->findPort("pvbus_s"));
        tap.modifier->findPort("pvbus_m").connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(device->findPort("pvbus_register_s"));
        sbus = cpu->control.createTransactionGenerator();
        nsbus = cpu->control.createTransactionGenerator();
        // Both generators drive the same bus port and differ just in this mark, so a test picks
        // the security of an access by picking the generator.
        nsbus->setNonSecure(true);
        for (unsigned k = 0; k < Component__DMA133x4::kIrqs; ++k) {
            // The probes are held by pointer because their ports are connected at once and must
            // keep their addresses while the vector grows.
            irqs.push_back(std::make_unique<Probe>());
            device->findPortArrayElement("irqs", int(k)).connectTo(irqs.back()->port);
        }
        // The wiring above is finished before these calls, since init already asks the bus for
        // generators and reset may start the timer.
        control.configure({});
        control.init();
        control.reset(0);
    }
    ~Quad() {
        // The bus master goes while the device still exists. The sbus and nsbus pointers came from
        // it and must not be used afterwards.
        cpu.reset();
        control.terminate();
    }
    Component__DMA133x4& dma() { return *dynamic_cast<Component__DMA133x4*>(device.get()); }
    Quorvel_Top_NMS::Component__KD133_DMAC& dmac(unsigned n) {
        for (mfw::ComponentBase* c : dma().childComponents())
            if (c->getName() == "dmac" + std::to_string(n)) return *dynamic_cast<Quorvel_Top_NMS::Component__KD133_DMAC*>(c);
        throw std::logic_error("no controller");
    }
    // Writes straight into the RAM's storage, so loading a program leaves no entry in the tap. The
    // pointer is fetched anew for every byte, so nothing is assumed about how far one storage
    // block reaches.
    void load(uint64_t address, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            uint64_t limit = 0;
            *ram->getWriteStorage(address + i, &limit) = bytes[i];
        }
    }
    // Joins the texts of severity -2 in order of arrival. An empty result means that none was
    // reported.
    std::string fatal() const {
        std::string s;
        for (const auto& m : messages)
            if (m.first == -2) s += m.second;
        return s;
    }
    void runFor(double seconds) { sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC)); }
};

} // namespace

TEST(Dma133x4, TheDecoderSelectsControllerAndSecurityPort) {
    Quad q;
    struct Case {
        uint64_t address;
        bool ns;
        bool ok;
        uint32_t expected; // periph_id_2 of the window's controller, or its DSR
    } cases[] = {
        {0x00FE8, false, true, 0x04}, {0x10FE8, true, true, 0x04}, {0x2FFE8, false, true, 0x04},
        {0x40000, false, false, 0},   {0x80000, true, false, 0},   {0xFF000, false, false, 0},
        {0x100FE8, false, true, 0x04},
    };
    // A controller's window is 0x10000 bytes: 0x10FE8 is offset 0xFE8 of controller 1, and 0x2FFE8
    // is offset 0xFFE8 of controller 2, which wraps to 0xFE8. Addresses from 0x40000 to 0xFF000 in
    // the table are refused, while 0x100FE8 answers again. The value 0x04 is the code of revision
    // r0p0 and is the same for the controllers read here, so this loop cannot tell them apart.
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ((c.ns ? q.nsbus : q.sbus)->read32(c.address, &v), c.ok) << std::hex << c.address;
        if (c.ok) { EXPECT_EQ(v, c.expected) << std::hex << c.address; }
    }
    // Which controller and which port: the register traces of the controller behind the window.
    Recorder r1;
    r1.listen(q.dmac(1).debugObject()->componentTrace().getTraceSourceByName("register_read"));
    uint32_t v = 0;
    ASSERT_TRUE(q.sbus->read32(0x10004, &v));
    ASSERT_TRUE(q.nsbus->read32(0x10004, &v));
    // An event holds the non-secure flag, offset, abort flag and value. The two reads use the same
    // address, so the first field shows that the generator's security chose the port.
    const std::vector<std::vector<uint64_t>> expected = {{0, 0x004, 0, 0}, {1, 0x004, 0, 0}};
    EXPECT_EQ(r1.events, expected);
    Recorder r2;
    r2.listen(q.dmac(2).debugObject()->componentTrace().getTraceSourceByName("register_read"));
    ASSERT_TRUE(q.sbus->read32(0x2F000, &v));
    ASSERT_EQ(r2.events.size(), 1u);
    EXPECT_EQ(r2.events[0][1], 0x000u) << "0x2F000 is offset 0xF000 of the window, which the 4 KiB slave wraps";
    // The slaves' own size entries reach them but the register window stays 4 KiB.
    Quad sized({{"dmac0.busslave.size", "256"}, {"dmac0.busslave_ns.size", "256"}});
    // Offset 0xFE8 lies far beyond 256 bytes, so reading 0x04 there shows that the smaller size
    // did not take effect.
    for (bool ns : {false, true}) {
        ASSERT_TRUE((ns ? sized.nsbus : sized.sbus)->read32(0x00FE8, &v)) << ns;
        EXPECT_EQ(v, 0x04u) << ns;
    }
}

TEST(Dma133x4, ControllersTransactionsCarryTheirStreamIdentities) {
    // By default controller n fetches with stream 64 + n, reads with 16n + channel and writes with
    // 16n + 8 + channel. Controller 2 channel 3 therefore gives 66, 35 and 43. A plain number
    // stands for a stream without substream; extendedId builds the others.
    struct Case {
        const char* what;
        mfw::Params params;
        unsigned controller, channel;
        uint64_t fetch, read, write;
    } cases[] = {
        {"defaults, controller 2 channel 3", {}, 2, 3, 66, 35, 43},
        {"substream on a write list", {{"dmac1_write_data_streams", "1:5, 2,3,4,5,6,7,8"}}, 1, 0, 65, 16,
         dma::extendedId(1, true, 5, false)},
        {"secure controller", {{"dmac1_write_data_streams", "1:5, 2,3,4,5,6,7,8"}, {"dmac1_ssd", "false"}}, 1, 1,
         dma::extendedId(65, false, 0, true), dma::extendedId(17, false, 0, true), dma::extendedId(2, false, 0, true)},
        {"blanks around numbers and separators", {{"dmac1_write_data_streams", " 1 : 5 ,\t2 ,3,4,5,6,7,8 \n"}}, 1, 0,
         65, 16, dma::extendedId(1, true, 5, false)},
        {"hex and octal items", {{"dmac0_read_data_streams", "0x10, 017, 9, 3,4,5,6,7"}}, 0, 1, 64, 15, 9},
    };
    // In the last case the read stream 15 is the octal item 017. The write stream 9 is the default
    // 8 + 1 and does not come from the 9 in the read list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Quad q(c.params);
        EXPECT_EQ(q.fatal(), "");
        // The controller's manager is non-secure by the composition's filters: a non-secure channel.
        Program p;
        // One load and one store between different addresses, then the end, so that the tap sees
        // fetches, a read and a write.
        p.movSAR(0x8000).movDAR(0x9000).movCCR(ccr(true, 2, 1, true, 2, 1, 2, 2)).ld().st().end();
        q.load(0x1000, p.bytes);
        Program go;
        go.go(c.channel, 0x1000, true);
        const uint64_t base = 0x10000ull * c.controller;
        // The start instruction has six bytes. Bytes 0 and 1 go into the upper half of DBGINST0
        // and bytes 2 to 5 into DBGINST1, lowest first.
        uint8_t x[6] = {};
        for (unsigned i = 0; i < 6; ++i) x[i] = go.bytes[i];
        ASSERT_TRUE(q.nsbus->write32(base + DBGINST0, uint32_t(x[0]) << 16 | uint32_t(x[1]) << 24));
        ASSERT_TRUE(q.nsbus->write32(base + DBGINST1, uint32_t(x[2]) | x[3] << 8 | x[4] << 16 | uint32_t(x[5]) << 24));
        // This write starts the instruction, so both instruction words must be in place before it.
        ASSERT_TRUE(q.nsbus->write32(base + DBGCMD, 0));
        q.runFor(1e-3);
        EXPECT_EQ(q.dmac(c.controller).model().channel(c.channel).status, qzs_kd133::DMAC::Stopped);
        bool fetch = false, read = false, write = false;
        // Fetches show master ID 0xFFFF, and data transactions show the channel number that
        // initCode gave the generators. Reads and writes share that number, so they are told apart
        // by order: the first is the load and what follows is taken as the store. A program with a
        // second load would break this.
        for (const pv::TransactionAttributes& s : q.tap.seen) {
            if (s.masterId == 0xFFFF) { fetch = true; EXPECT_EQ(s.extraWord, c.fetch); }
            else if (s.masterId == c.channel && !read) { read = true; EXPECT_EQ(s.extraWord, c.read); }
            else if (s.masterId == c.channel) { write = true; EXPECT_EQ(s.extraWord, c.write); }
        }
        // Without this check a run that produced no traffic would pass, because the comparisons
        // sit inside the loop.
        EXPECT_TRUE(fetch && read && write);
    }
}

TEST(Dma133x4, StreamListFaultsAreReportedOnceAtInit) {
    // The caret's column is the length of the text before the quoted string plus the index of the
    // character at fault. For the trailing comma that is 58 + 15, and for the instruction list 63
    // + 5, which points at the colon. The wide values are the first that no longer fit: 4294967296
    // needs 33 bits and 0x100000 needs 21.
    struct Case {
        const char* what;
        mfw::Params params;
        std::string report;
    } cases[] = {
        {"trailing comma", {{"dmac0_read_data_streams", "0,1,2,3,4,5,6,7,"}},
         "dmac0_read_data_streams : Had trouble parsing the string '0,1,2,3,4,5,6,7,'\n" + std::string(58 + 15, ' ') +
             "^-- HERE\n"},
        {"a letter", {{"dmac0_write_data_streams", "0,1,x,3,4,5,6,7"}},
         "dmac0_write_data_streams: Had trouble parsing the string '0,1,x,3,4,5,6,7'\n" + std::string(58 + 4, ' ') +
             "^-- HERE\n"},
        {"seven items", {{"dmac0_read_data_streams", "0,1,2,3,4,5,6"}},
         "dmac0_read_data_streams: Doesn't have eight pairs describing each of the channels.\n"},
        {"nine items", {{"dmac3_write_data_streams", "0,1,2,3,4,5,6,7,8"}},
         "dmac3_write_data_streams: Doesn't have eight pairs describing each of the channels.\n"},
        {"wide stream", {{"dmac2_read_data_streams", "4294967296,1,2,3,4,5,6,7"}},
         "dmac2: channel 0 has a streamid of 4294967296 which is > 32 bits.\n"},
        // A minus sign reads as strtoull reads it: far above 32 bits.
        {"a minus sign", {{"dmac2_read_data_streams", "-1,1,2,3,4,5,6,7"}},
         "dmac2: channel 0 has a streamid of 18446744073709551615 which is > 32 bits.\n"},
        {"a comma and blanks after a range", {{"dmac0_read_data_streams", "0,1,2,3,4,5,6,7:1, \t"}}, ""},
        {"wide substream", {{"dmac2_read_data_streams", "0,1:0x100000,2,3,4,5,6,7"}},
         "dmac2: channel 1 has a substreamid of 1048576 which is > 20 bits.\n"},
        {"three instruction streams", {{"dmac_instruction_read_streams", "64,65,66"}},
         "dmac_instruction_read_streams: Should have four stream specifications.\n"},
        {"instruction colon without substream", {{"dmac_instruction_read_streams", "64,65:,66,67"}},
         "dmac_instruction_read_streams: Had trouble parsing the string '64,65:,66,67'\n" + std::string(63 + 5, ' ') +
             "^-- HERE\n"},
        {"private interrupt base", {{"dmac2_intack_id_base", "5"}},
         " dmac2_intack_id_base specified a private peripheral or SGI interrupt number -- should be 0 to ignore "
         "interrupts, or > 31\n"},
        {"a comma and a blank is fine", {{"dmac0_read_data_streams", "0,1,2,3,4,5,6,7, "}}, ""},
        {"bases 0 and 32 are fine", {{"dmac0_intack_id_base", "32"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Quad q(c.params);
        // The whole text is compared, so a second copy of a report or an extra message fails the
        // case. An accepted list must give no fatal text at all.
        EXPECT_EQ(q.fatal(), c.report.empty() ? "" : "top.dma:-\n" + c.report);
    }
    Quad wide({{"dmac2_read_data_streams", "4294967296,1,2,3,4,5,6,7"}, {"dmac2_write_data_streams", "0,1:0x100000,2,3,4,5,6,7"}});
    EXPECT_EQ(wide.dma().readStream(2, 0), 0u) << "stored cut to 32 bits";
    // 0x100000 cut to 20 bits is 0, yet the channel still counts as having a substream.
    EXPECT_EQ(wide.dma().writeStream(2, 1), dma::extendedId(1, true, 0, false));
}

TEST(Dma133x4, InterruptsReachTheirElementsOrAreTracedAsLost) {
    // The managers are non-secure: p_irq_nsecure 0 would refuse their events.
    Quad q({{"dmac0_intack_id_base", "32"}, {"master_dmac_intack_id_base", "100"}, {"dmac1_intack_id_base", "250"},
            {"dmac0.p_irq_nsecure", "0xFFFFFFFF"}, {"dmac1.p_irq_nsecure", "0xFFFFFFFF"},
            {"dmac2.p_irq_nsecure", "0xFFFFFFFF"}, {"dmac3.p_irq_nsecure", "0xFFFFFFFF"}});
    EXPECT_EQ(q.dma().debugTablesHandOver(), gen::ComponentShell::DebugTablesHandOver::defineDebugInterface);
    mfw::ComponentTrace& trace = q.dma().debugObject()->componentTrace();
    // The recorders are attached before the first event is raised, because the checks below
    // compare complete event lists.
    Recorder routed, lost, master, masterLost;
    routed.listen(trace.getTraceSourceByName("interrupt"));
    lost.listen(trace.getTraceSourceByName("interrupt_lost"));
    master.listen(trace.getTraceSourceByName("interrupt_master"));
    masterLost.listen(trace.getTraceSourceByName("interrupt_master_lost"));
    // Each source is an object of its own trace class, as a trace listing names it.
    const std::pair<const char*, const char*> classes[] = {
        {"interrupt", "Quorvel_Top_NMS::Component__DMA133x4::interrupt_trace_t"},
        {"interrupt_lost", "Quorvel_Top_NMS::Component__DMA133x4::interrupt_lost_trace_t"},
        {"interrupt_master", "Quorvel_Top_NMS::Component__DMA133x4::interrupt_master_trace_t"},
        {"interrupt_master_lost", "Quorvel_Top_NMS::Component__DMA133x4::interrupt_master_lost_trace_t"},
    };
    for (const auto& c : classes) {
        RZO::v1::TraceSource* source = trace.getTraceSourceByName(c.first);
        ASSERT_NE(source, nullptr) << c.first;
        int status = 0;
        // The demangled name is allocated with malloc, so it has to be released with free. The
        // status is checked first, since a failure gives no name to compare.
        char* name = abi::__cxa_demangle(typeid(*source).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0) << c.first;
        EXPECT_STREQ(name, c.second);
        std::free(name);
    }
    // Makes a controller's manager signal an event through the debug registers. The event number
    // sits in bits 3 to 7 of the second instruction byte, so event 7 gives 0x38. INTEN is set
    // first so that the event raises an interrupt line. A failed ASSERT in here leaves just the
    // lambda, not the test.
    auto sev = [&](unsigned controller, unsigned event) {
        const uint64_t base = 0x10000ull * controller;
        ASSERT_TRUE(q.nsbus->write32(base + INTEN, 0xFFFFFFFFu));
        ASSERT_TRUE(q.nsbus->write32(base + DBGINST0, uint32_t(0x34) << 16 | uint32_t(event << 3) << 24));
        ASSERT_TRUE(q.nsbus->write32(base + DBGCMD, 0));
    };
    sev(0, 7);
    EXPECT_TRUE(q.irqs[7]->high()) << "base 32, line 7: element 7";
    ASSERT_EQ(routed.events.size(), 1u);
    // The fields are controller, base, interrupt number and level: 32 + 7 is 39. Elements start at
    // number 32, so 39 lands on element 7.
    EXPECT_EQ(routed.events[0], std::vector<uint64_t>({0, 32, 39, 1}));
    sev(1, 10);  // 250 + 10 has no element
    sev(2, 3);   // base 0
    EXPECT_EQ(lost.events, std::vector<std::vector<uint64_t>>({{1, 10, 1}, {2, 3, 1}}));
    // An undefined debug instruction aborts controller 2's manager: master base 100 -> element 70.
    ASSERT_TRUE(q.nsbus->write32(0x20000 + DBGINST0, uint32_t(0x0E) << 16));
    ASSERT_TRUE(q.nsbus->write32(0x20000 + DBGCMD, 0));
    EXPECT_TRUE(q.irqs[70]->high());
    // The master base is shared and the controller number is added: 100 + 2 is 102, which is
    // element 70.
    EXPECT_EQ(master.events, std::vector<std::vector<uint64_t>>({{2, 100, 102, 1}}));
    EXPECT_TRUE(masterLost.events.empty());
    // A debugger's base beyond the elements is kept as written, so the line is lost.
    const int64_t far = 1000;
    ASSERT_EQ(q.dma().parameter_write_func(q.dma().parameterIdByName("dmac3_intack_id_base"), &far), 0u);
    sev(3, 0);
    EXPECT_EQ(lost.events.back(), std::vector<uint64_t>({3, 0, 1}));
    // The lost line of controller 3 must not show up as routed too, so the count stays at the one
    // event of controller 0.
    EXPECT_EQ(routed.events.size(), 1u);
    // An empty list means that the line was not driven at all, which is stricter than finding it
    // low.
    for (unsigned k = 0; k < Component__DMA133x4::kIrqs; ++k)
        if (k != 7 && k != 70) { EXPECT_TRUE(q.irqs[k]->levels.empty()) << k; }
}

// The interrupt bases are signed 32-bit words: a debugger write keeps its low word, so all
// ones is -1 and 0x1_0000_0010 is 16; the range is not applied again.
TEST(Dma133x4, ParametersAreHeldAs32BitWords) {
    Quad q;
    for (uint32_t id = 0x100000ea; id <= 0x100000ee; ++id) {
        for (auto [wide, want] : {std::pair<int64_t, int64_t>{0x1ffffffff, -1}, {0x100000010, 16}, {1000, 1000}}) {
            // Starts at a value that none of the cases expects, so a read that stores nothing is
            // noticed.
            int64_t back = -7;
            EXPECT_EQ(q.dma().parameter_write_func(id, &wide), 0u) << std::hex << id;
            EXPECT_EQ(q.dma().parameter_read_func(id, &back), 0u) << std::hex << id;
            EXPECT_EQ(back, want) << std::hex << id << " " << wide;
        }
    }
}

TEST(Dma133x4, ParametersAreClampedAndTheFiltersSetTheControllers) {
    // 300 is above the range and is cut to 255 at construction. The later write of 1000 takes the
    // other path and stays as it is.
    Quad q({{"dmac0_intack_id_base", "300"}, {"dmac1.p_controller_boots", "true"}});
    int64_t v = 0;
    ASSERT_EQ(q.dma().parameter_read_func(0x100000ea, &v), 0u);
    EXPECT_EQ(v, 255);
    const int64_t big = 1000;
    q.dma().parameter_write_func(0x100000eb, &big);
    q.dma().parameter_read_func(0x100000eb, &v);
    EXPECT_EQ(v, 1000) << "only construction applies the range";
    EXPECT_EQ(q.dma().parameter_read_func(0x100000fb, &v), 0u);
    EXPECT_EQ(v, 1);
    // The refusal is printed to standard output, so it has to be captured around the call. The ID
    // just below, 0x100000fb, was accepted, so this pair marks the end of the ID range.
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.dma().parameter_read_func(0x100000fc, &v), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__DMA133x4::parameter_read_func: undefined parameter id '0x100000fc'\n");
    // The controllers answer ids outside their table, or of the other kind, the same way.
    auto& d = q.dmac(0);
    std::string text;
    const int64_t one = 1;
    const std::string r1 = "r1p0";
    struct Call {
        const char* function;
        uint32_t id;
        std::function<uint32_t()> call;
    } calls[] = {
        {"parameter_read_func", 0x10000102, [&] { return uint32_t(d.parameter_read_func(0x10000102, &v)); }},
        {"parameter_read_string_func", 0x100000fe, [&] { return uint32_t(d.parameter_read_string_func(0x100000fe, &text)); }},
        {"parameter_write_func", 0x10000131, [&] { return uint32_t(d.parameter_write_func(0x10000131, &one)); }},
        {"parameter_write_string_func", 0x100000ea, [&] { return uint32_t(d.parameter_write_string_func(0x100000ea, &r1)); }},
    };
    for (const Call& c : calls) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), 1u) << c.function;
        char expected[128];
        std::snprintf(expected, sizeof expected, "error: Component__KD133_DMAC::%s: undefined parameter id '0x%08x'\n",
                      c.function, c.id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    // The same ID was refused as a number in the loop above and works as a string here, so that
    // refusal came from the kind and not from the ID.
    EXPECT_EQ(d.parameter_read_string_func(0x10000102, &text), 0u);
    EXPECT_EQ(text, "r0p0");
    // The entry was given for dmac1, and dmac2 shows that it did not spread.
    EXPECT_TRUE(q.dmac(1).boolParameter("p_controller_boots"));
    EXPECT_FALSE(q.dmac(2).boolParameter("p_controller_boots"));
    EXPECT_TRUE(q.dmac(2).boolParameter("p_controller_nsecure"));
    // The shift binds tighter than the mask, so this takes bit 9 of the register at offset 0. It
    // shows that the setting reached the model and not just the parameter table.
    EXPECT_EQ(q.dmac(2).model().readRegister(0x000, true) >> 9 & 1, 1u) << "non-secure manager";
}

DMA_TEST_SC_MAIN
