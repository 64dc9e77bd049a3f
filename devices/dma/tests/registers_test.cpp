// The controller's register ports, parameters, trace sources and debug view, through the bus
// masters on its secure and non-secure slave ports and through its debug object.
#include "dma_rig.h"

#include <cstring>
#include <type_traits>

#include "vrtapi/huve_types.h"

using namespace dma_test;

// The rig is built without being initialised (second argument false), so the test steps through
// configure and init itself. There is no debug object before configure, and trace sources appear
// only at init.
TEST(DmaRegisters, AfterInitEveryTraceSourceIsListedWithItsFields) {
    Rig r({}, false);
    EXPECT_EQ(r.dmac().debugObject(), nullptr);
    r.control.configure({});
    EXPECT_EQ(r.trace().getNumOfTraceSources(), 0u) << "nothing before init";
    r.control.init();
    struct Case {
        const char* name;
        uint32_t fields;
    } cases[] = {
        {"register_read", 4}, {"register_write", 4}, {"start_channel_read", 5}, {"channel_read", 7},
        {"start_channel_write", 5}, {"channel_write", 7}, {"inst_dmamov", 3}, {"inst_dmanop", 1},
        {"inst_dmanop_manager", 0}, {"inst_dmasev", 2}, {"inst_dmasev_manager", 1}, {"inst_dmawfe", 2},
        {"inst_dmawfe_manager", 0}, {"ch_evnt_err", 3}, {"ch_evnt_err_unimplemented_irq", 4}, {"mgr_evnt_err", 2},
        {"inst_dmald", 5}, {"inst_dmast", 5}, {"inst_dmago", 3}, {"inst_dmago_no_go", 2}, {"inst_dmaend", 0},
        {"inst_dmakill", 0}, {"inst_dmalp", 3}, {"inst_instruction_not_implemented", 1},
        {"exec_channel_instruction", 2}, {"exec_manager_instruction", 1}, {"fetch_instruction_byte", 4},
    };
    // Together with the loop below, the total shuts out extra sources: 27 distinct names are
    // looked up, so a 28th source would fail here. A source added to the model needs both a row in
    // the table and a new count.
    EXPECT_EQ(r.trace().getNumOfTraceSources(), 27u);
    for (const Case& c : cases) {
        RZO::v1::TraceSource* s = r.source(c.name);
        // The assertion stops the test on a missing name, because the next line dereferences the
        // pointer.
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->getNumFields(), c.fields) << c.name;
    }
    EXPECT_STREQ(r.source("register_write")->getDescription(), "A register write occurred");
    EXPECT_STREQ(r.source("register_read")->getDescription(), "A register read occurred.");
    const RZO::v1::EventFieldType* offset = r.source("register_read")->getFieldByName("offset");
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->getNumEnumValues(), 92u);
    // Channel registers repeat every 0x20 bytes, so channel 7 is at 0x408 + 0xE0 = 0x4E8.
    EXPECT_STREQ(offset->getEnumName(0x408 + 7 * 0x20), "CCR7");
    EXPECT_STREQ(offset->getEnumName(0xE14), "CRD");
    EXPECT_EQ(offset->getEnumName(0x500), nullptr) << "an offset without a name is a plain number";
    EXPECT_STREQ(r.source("exec_manager_instruction")->getField(0)->getEnumName(5), "DMAGO");
    EXPECT_EQ(r.source("exec_channel_instruction")->getField(1)->getEnumName(12), nullptr);
    EXPECT_STREQ(r.source("inst_dmago_no_go")->getField(1)->getEnumName(2), "Thread not stopped.");
}

// Each event holds, in order, whether the access was non-secure (0 from sbus, 1 from nsbus), the
// offset, whether it aborted, and the value. An aborted access is traced with 0xFAFAFAFA in place
// of data, even for a write, so the 1 written below never shows up.
TEST(DmaRegisters, AccessesOtherThanAlignedWordsAbortAndAreTraced) {
    Rig r;
    Recorder reads, writes;
    reads.listen(r.source("register_read"));
    writes.listen(r.source("register_write"));
    uint16_t half = 0;
    uint32_t word = 0;
    EXPECT_FALSE(r.sbus->read16(0x000, &half));
    // The size is right here but the address is not word-aligned. The 16-bit accesses fail the
    // other way round, on an aligned offset with the wrong size.
    EXPECT_FALSE(r.sbus->read32(0x002, &word));
    EXPECT_FALSE(r.nsbus->write16(0x020, 1));
    // One good read through the non-secure port shows that the abort flag and the filler value
    // belong to the refused accesses only.
    EXPECT_TRUE(r.nsbus->read32(0xFE8, &word));
    const std::vector<std::vector<uint64_t>> expectedReads = {
        {0, 0x000, 1, 0xFAFAFAFA}, {0, 0x002, 1, 0xFAFAFAFA}, {1, 0xFE8, 0, 0x04}};
    EXPECT_EQ(reads.events, expectedReads);
    const std::vector<std::vector<uint64_t>> expectedWrites = {{1, 0x020, 1, 0xFAFAFAFA}};
    EXPECT_EQ(writes.events, expectedWrites);
}

// The configuration registers per parameter set, with each field masked to its width.
TEST(DmaRegisters, ConfigurationRegistersFollowTheParameters) {
    // Count fields hold the parameter minus one: three cache lines give 2 from bit 4 of CR1, hence
    // 0x25. A parameter of 0 therefore becomes -1, which is all ones from the field's first bit,
    // as in 0xFFFFFFF2 for no cache lines.
    struct Case {
        const char* what;
        mfw::Params params;
        uint32_t cr0, cr1, crd, cr3, periph2;
    } cases[] = {
        {"defaults", {}, 0, 2, 0x00F30302, 0, 0x04},
        {"no interrupts, 4 channels, 64-bit", {{"p_max_irqs", "0"}, {"p_max_channels", "4"},
          {"p_axi_bus_width_param", "64"}, {"p_controller_nsecure", "true"}, {"p_irq_nsecure", "0x5"},
          {"revision", "r1p1"}}, 0, 2, 0x00F30303, 0x5, 0x24},
        {"unsupported width and revision", {{"p_axi_bus_width_param", "48"}, {"p_cache_line_words", "8"},
          {"p_cache_lines", "3"}, {"revision", "r2p0"}}, 0, 0x25, 0x00F30302, 0, 0xFF},
        // A parameter of 0 sets every bit from its field upwards.
        {"parameters of 0", {{"p_max_periph", "0"}, {"p_cache_lines", "0"}, {"p_buffer_depth", "0"},
          {"p_lsq_read_size", "0"}}, 2 | (7u << 4) | 0xFFFFF000u, 0xFFFFFFF2u, 0xFFFF0302u, 0, 0x04},
    };
    // The default CR0: periph present, boots, 8 channels, 32 peripherals, 32 interrupts.
    const uint32_t defaultCr0 = 1 | 2 | (7u << 4) | (31u << 12) | (31u << 17);
    // The first three rows carry a placeholder 0 for CR0 and get their value here. The default
    // works out as 0x003FF073, and the second row as 0xFFFFF037, where bit 2 stands for the
    // non-secure controller. Only the last row states its CR0 in the table.
    cases[0].cr0 = defaultCr0;
    cases[1].cr0 = 1 | 2 | 4 | (3u << 4) | (31u << 12) | 0xFFFE0000u; // p_max_irqs 0: all ones from bit 17
    cases[2].cr0 = defaultCr0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Capturing has to begin before the rig is built, since the constructor runs init and the
        // revision text is printed there.
        testing::internal::CaptureStdout();
        Rig r(c.params);
        // An unknown revision text is said on standard output at init.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.periph2 == 0xFF ? " Unknown revision string r2p0 for KD133\n" : "");
        EXPECT_EQ(r.read(CR0), c.cr0);
        EXPECT_EQ(r.read(CR1), c.cr1);
        // CR2 reports the reset program counter, which no row changes.
        EXPECT_EQ(r.read(CR2), 0x60000000u);
        EXPECT_EQ(r.read(CR3), c.cr3);
        EXPECT_EQ(r.read(CRD), c.crd);
        EXPECT_EQ(r.read(PERIPH_ID_2), c.periph2);
        EXPECT_EQ(r.read(PCELL_ID_0), 0x0Du);
        EXPECT_EQ(r.read(0xFFC), 0xB1u);
    }
}

TEST(DmaRegisters, AnUnsupportedBusWidthWarnsAtEveryReset) {
    Rig r(mfw::Params{{"p_axi_bus_width_param", "48"}});
    const std::string warning = "Invalid parameter value for AXI bus width. \nValid values: 32, 64, 128.\nDefaulting to 32.";
    // Counts messages of severity 0 whose text matches exactly; each comparison adds 0 or 1.
    auto count = [&] {
        std::size_t n = 0;
        for (const auto& m : r.messages) n += m.first == 0 && m.second == warning;
        return n;
    };
    // Start-up may warn more than once, so the test fixes only a minimum here and then checks that
    // one reset adds exactly one message.
    const std::size_t first = count();
    EXPECT_GE(first, 1u);
    r.control.reset(0);
    EXPECT_EQ(count(), first + 1);
    // The low three bits of CRD encode the bus width: 2 is 32 bits, the fallback, and 3 is 64
    // bits.
    EXPECT_EQ(r.read(CRD) & 7, 2u);
}

// Which accesses the security state allows: the manager's registers for a secure access or a
// non-secure manager, a channel's for a secure access or a non-secure channel.
TEST(DmaRegisters, NonSecureAccessesSeeOnlyNonSecureThreads) {
    // Bit 1 of p_irq_nsecure makes event 1 non-secure. That is the event both channels wait for,
    // so the two differ only in their own security.
    Rig r(mfw::Params{{"p_controller_boots", "false"}, {"p_irq_nsecure", "0x2"}});
    r.load(0x1000, Program().wfe(1).end().bytes);
    r.go(2, 0x1000);          // secure channel 2
    r.go(3, 0x1000, true);    // non-secure channel 3
    // Simulated time must pass so that both channels fetch their program and come to rest at the
    // wait before their registers are read.
    r.runFor(1e-4);
    // INTEN is given a non-zero value first, so that the 0 read through the non-secure port below
    // can only mean a refused access.
    r.write(INTEN, 0x3);
    EXPECT_EQ(r.read(INTEN), 0x3u);
    EXPECT_EQ(r.read(DSR, true), 0u) << "secure manager";
    EXPECT_EQ(r.read(INTEN, true), 0u);
    r.write(INTEN, 0, true);
    EXPECT_EQ(r.read(INTEN), 0x3u) << "a non-secure write to a secure manager is ignored";
    EXPECT_EQ(r.read(CSR0 + 2 * 8, true), 0u);
    // CSR and CPC registers are 8 bytes apart per channel. The low four bits are the thread's
    // state, here 4 while it waits for the event, and bit 21 marks the channel as non-secure.
    EXPECT_EQ(r.read(CSR0 + 3 * 8, true) & 0xF, 4u);
    EXPECT_EQ(r.read(CSR0 + 3 * 8, true) >> 21 & 1, 1u);
    // The wait instruction takes two bytes from 0x1000, so a channel held in it shows 0x1002.
    EXPECT_EQ(r.read(CPC0 + 3 * 8, true), 0x1002u);
    EXPECT_EQ(r.read(CPC0 + 2 * 8), 0x1002u);
    EXPECT_EQ(r.read(PERIPH_ID_2, true), 0x04u) << "identification needs no security";
}

// The first argument of debugInstruction picks a channel thread (true) or the manager (false), the
// second the channel. The instruction's own second byte names the channel to start, which is why
// channel 1 is checked to be still stopped.
TEST(DmaRegisters, DebugInstructionsRunOnTheManagerAndNamedChannel) {
    Rig r;
    // A DMAGO sent to channel thread 0 is undefined there and faults the manager.
    r.debugInstruction(true, 0, {0xA0, 0x01, 0, 0, 0, 0});
    EXPECT_EQ(r.model().managerStatus(), qzs_kd133::DMAC::Faulting);
    EXPECT_EQ(r.model().channel(1).status, qzs_kd133::DMAC::Stopped);
    EXPECT_NE(r.text(-1).find("DMAC133: channel thread 0 undefined instruction."), std::string::npos);
    EXPECT_EQ(r.read(FSRD), 1u);
    EXPECT_TRUE(r.abort.high());
    // DBGCMD other than 0 does nothing; DMAKILL for the manager ends the fault.
    r.write(DBGINST0, 0x01u << 16);
    // DBGINST0 only holds the instruction, with its first byte at bit 16; the write to DBGCMD is
    // what runs it. The ignored command leaves it in place, so the later write of 0 still finds
    // the DMAKILL.
    r.write(DBGCMD, 1);
    EXPECT_EQ(r.read(FSRD), 1u);
    r.write(DBGCMD, 0);
    EXPECT_EQ(r.read(FSRD), 0u);
    EXPECT_FALSE(r.abort.high());
    EXPECT_EQ(r.read(DBGSTATUS), 0u);
}

// A non-secure manager may start only non-secure channels and signal only the events
// p_irq_nsecure gives it.
TEST(DmaRegisters, TheNonSecureManagerIsHeldToItsRules) {
    // A DMAGO is the opcode, the channel and a little-endian start address, here 0x1000; 0xA2
    // instead of 0xA0 asks for a non-secure channel. A DMASEV keeps its event number from bit 3 of
    // the second byte. FTRD shows a refused DMAGO in bit 4 and a refused event in bit 5.
    struct Case {
        const char* what;
        std::vector<uint8_t> instruction;
        bool faults;
        uint32_t ftrd;
    } cases[] = {
        {"secure DMAGO", {0xA0, 0x01, 0, 0x10, 0, 0}, true, 1u << 4},
        {"non-secure DMAGO", {0xA2, 0x01, 0, 0x10, 0, 0}, false, 0},
        {"DMASEV on an allowed event", {0x34, 3 << 3}, false, 0},
        {"DMASEV on a secure event", {0x34, 4 << 3}, true, 1u << 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x8 has only bit 3 set, so event 3 is open to the non-secure manager and event 4 is not.
        Rig r({{"p_controller_boots", "false"}, {"p_controller_nsecure", "true"}, {"p_irq_nsecure", "0x8"}});
        // The permitted DMAGO starts channel 1 at 0x1000, so there has to be an instruction to
        // fetch.
        r.load(0x1000, {0x00});
        Recorder err;
        err.listen(r.source("mgr_evnt_err"));
        // The last argument sends the debug writes through the non-secure port, which can reach
        // the manager's registers because the manager itself is non-secure.
        r.debugInstruction(false, 0, c.instruction, true);
        EXPECT_EQ(r.model().managerStatus() == qzs_kd133::DMAC::Faulting, c.faults);
        EXPECT_EQ(r.read(FTRD, true), c.ftrd);
        // Bit 9 of DSR tells that the manager is non-secure; it holds whether or not the
        // instruction faulted.
        EXPECT_EQ(r.read(DSR, true) >> 9 & 1, 1u);
        // Only the refused event is compared with the mgr_evnt_err trace; its first field is the
        // event number, 4.
        if (c.ftrd == 1u << 5) {
            const std::vector<std::vector<uint64_t>> expected = {{4, 14}};
            EXPECT_EQ(err.events, expected);
        }
    }
}

// There are three stages: a start value is brought into range (40 interrupts become 32), a later
// debugger write is stored without a range check (1000 stays 1000), and the model goes on using
// what it was given at init.
TEST(DmaRegisters, ParameterWritesKeepTheLowWordAndNeverReachTheModelAfterInit) {
    Rig r(mfw::Params{{"p_max_irqs", "40"}, {"p_max_channels", "12"}, {"p_controller_boots", "false"}});
    auto& d = r.dmac();
    int64_t v = 0;
    ASSERT_EQ(d.parameter_read_func(d.parameterIdByName("p_max_irqs"), &v), 0u);
    EXPECT_EQ(v, 32);
    ASSERT_EQ(d.parameter_read_func(d.parameterIdByName("p_max_channels"), &v), 0u);
    EXPECT_EQ(v, 12) << "no limit on the stored count";
    // The field holds channels minus one, so 7 means eight channels although the parameter reads
    // 12.
    EXPECT_EQ(r.read(CR0) >> 4 & 0x1F, 7u) << "the model still has eight channels";
    EXPECT_EQ(r.text(0), "") << "ranges apply without a message";
    // What a debugger's write leaves: integers in 32-bit members (read back zero-extended),
    // booleans as 0 or 1, whatever the value.
    struct Write {
        const char* name;
        int64_t written, read;
    } writes[] = {{"p_max_irqs", 1000, 1000},      {"p_max_channels", 0, 0},
                  {"fifo_size", 0x100000000ll, 0}, {"generate_clear", 2, 1},
                  {"p_reset_pc", 0x80000000ll, 0x80000000ll}, {"p_controller_boots", 1, 1}};
    for (const Write& w : writes) {
        const uint32_t id = d.parameterIdByName(w.name);
        EXPECT_EQ(d.parameter_write_func(id, &w.written), 0u) << w.name;
        ASSERT_EQ(d.parameter_read_func(id, &v), 0u) << w.name;
        EXPECT_EQ(v, w.read) << w.name;
    }
    EXPECT_EQ(r.text(0), "");
    // The integer reader returns 1 for a text parameter; the string reader takes the same id.
    EXPECT_EQ(d.parameter_read_func(0x10000102, &v), 1u) << "revision is a text";
    std::string text;
    EXPECT_EQ(d.parameter_read_string_func(0x10000102, &text), 0u);
    EXPECT_EQ(text, "r0p0");
    // The model keeps the record it was given at init, across resets, run-time parameters too.
    const uint32_t cr0 = r.read(CR0);
    // The writes above left 0 channels and boots set to true. Had the reset taken them over, CR0
    // would change in its channel field and in bit 1, and CR2 would become 0x80000000.
    r.control.reset(0);
    EXPECT_EQ(r.read(CR2), 0x60000000u);
    EXPECT_EQ(r.read(CR0), cr0);
    EXPECT_EQ(r.read(CR0) >> 1 & 1, 0u) << "the controller still does not boot";
    EXPECT_EQ(r.read(DSR), 0u);
    // Channel 7 is the last of eight, so starting it shows that the stored count of 0 is not in
    // use.
    r.go(7, 0x1000);
    EXPECT_EQ(r.model().channel(7).status, qzs_kd133::DMAC::Executing) << "the init record's eight channels";
}

// The debug map a parent collects: the controller under its own name and its children under
// the controller's name, each child's map merged in; ids by name with the two edge names.
TEST(DmaRegisters, TheDebugMapHoldsTheControllerAndItsChildren) {
    Rig r;
    auto& d = r.dmac();
    gen::ComponentShell::HUVEMap map;
    d.populateHUVEMapImpl(map, "");
    const std::string name = d.getName();
    ASSERT_EQ(map.count(name), 1u) << name;
    EXPECT_EQ(map.at(name), d.debugObject());
    // The merge puts the prefix before each key, giving "<name>.extra" and "<name>.busslave". The
    // null pointer makes the replaced entry recognisable.
    d.mergeChildHUVEMap(name + ".", {{"extra", d.debugObject()}, {"busslave", nullptr}});
    // Collecting into a fresh map shows that the merged entries are kept by the component and not
    // just added to the first map.
    gen::ComponentShell::HUVEMap again;
    d.populateHUVEMapImpl(again, "");
    EXPECT_EQ(again.count(name + ".extra"), 1u);
    // at() throws on a missing key, so this requires an entry that exists and holds null, not one
    // that was dropped.
    EXPECT_EQ(again.at(name + ".busslave"), nullptr) << "an entry of the same key is replaced";
    struct Name {
        const char* name;
        uint32_t id;
    } names[] = {{"", 0xFFFFFFFFu}, {"no_such", 0u}, {"revision", 0x10000102u}};
    for (const Name& n : names) EXPECT_EQ(d.parameterIdByName(n.name), n.id) << "'" << n.name << "'";
    // The register cells are zero after a reset whatever was stored in them.
    d.register_cells(84) = 7;
    r.control.reset(0);
    EXPECT_EQ(d.register_cells(0), 0u);
    EXPECT_EQ(d.register_cells(84), 0u);
    // The trace classes carry their sources' names.
    static_assert(std::is_base_of<qzs_kd133::DMACTraces::Transfer, qzs_kd133::DMAC::start_channel_read_trace_t>::value,
                  "start_channel_read's class");
    // These checks are made at compile time: a changed trace class or member type stops the build,
    // not the test run.
    static_assert(std::is_same<decltype(d.model().traces().fetch_instruction_byte),
                               qzs_kd133::DMAC::fetch_instruction_byte_trace_t>::value,
                  "fetch_instruction_byte's class");
    static_assert(std::is_same<decltype(d.registerTraces().register_read),
                               Quorvel_Top_NMS::Component__KD133_DMAC::register_read_trace_t>::value,
                  "register_read's class");
}

TEST(DmaRegisters, NoChannelsLeavesEveryChannelOutOfReach) {
    Rig r(mfw::Params{{"p_controller_boots", "false"}, {"p_max_channels", "0"}});
    // Starting at -1 makes sure that the 0 below was written by the call.
    int64_t v = -1;
    ASSERT_EQ(r.dmac().parameter_read_func(r.dmac().parameterIdByName("p_max_channels"), &v), 0u);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(r.text(0), "");
    // Zero channels minus one is all ones, and the five-bit mask leaves 0x1F. The field alone
    // therefore can't be read as a count of 32; the DMAGO that follows has no effect.
    EXPECT_EQ(r.read(CR0) >> 4 & 0x1F, 0x1Fu);
    r.go(0, 0x1000);
    EXPECT_EQ(r.model().channel(0).status, qzs_kd133::DMAC::Stopped);
}

TEST(DmaRegisters, ResetLowersRaisedLinesAndTheAbortLine) {
    Rig r;
    // With every INTEN bit set, a DMASEV raises the interrupt line of its event.
    r.write(INTEN, 0xFFFFFFFFu);
    r.debugInstruction(false, 0, {0x34, 3 << 3});
    r.debugInstruction(false, 0, {0x34, 17 << 3});
    // The single byte 0x0E faults the manager, which raises the abort line.
    r.debugInstruction(false, 0, {0x0E});
    EXPECT_TRUE(r.irq[3].high());
    EXPECT_TRUE(r.irq[17].high());
    EXPECT_TRUE(r.abort.high());
    r.control.reset(0);
    // The recorded levels are the changes sent out, so the reset must send one low for each raised
    // line and nothing for the others.
    EXPECT_EQ(r.irq[3].levels, std::vector<bool>({true, false}));
    EXPECT_EQ(r.irq[17].levels, std::vector<bool>({true, false}));
    EXPECT_EQ(r.abort.levels, std::vector<bool>({true, false}));
    r.control.reset(0);
    EXPECT_EQ(r.abort.levels.size(), 2u) << "a second reset sends nothing";
    EXPECT_EQ(r.read(INTEN), 0u);
    // The reset input resets the model when it is set, and does nothing when it clears.
    Quorvel_Top_NMS::Signal_93 line;
    ASSERT_TRUE(line.connectTo(r.device->findPort("reset_in")));
    r.debugInstruction(false, 0, {0x0E});
    EXPECT_TRUE(r.abort.high());
    // The abort line is raised again first, so that a reset on Clear would be visible as a drop.
    line.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(r.abort.high());
    line.setValue(mfw::Signal::Set);
    EXPECT_FALSE(r.abort.high());
    EXPECT_EQ(r.read(FSRD), 0u);
}

TEST(DmaRegisters, TheDebugViewShowsTheRegistersAndBothMemorySpaces) {
    Rig r;
    mfw::HUVEBase& huve = *r.dmac().debugObject();
    static vrtapi::HUVERegInfo_t info[90];
    uint32_t got = 0;
    // Room for 90 entries is offered although 86 are expected, so that surplus registers would
    // show in the count and not be cut off.
    ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 90, &got, info), 0u);
    ASSERT_EQ(got, 86u);
    // The listing is what the component's debug items hand over at configure.
    EXPECT_EQ(r.dmac().debugTablesHandOver(), gen::ComponentShell::DebugTablesHandOver::defineDebugInterface);
    EXPECT_STREQ(info[0].name, "DS");
    EXPECT_STREQ(info[1].name, "DPC");
    EXPECT_EQ(info[1].display, uint32_t(vrtapi::HUVE_REGTYPE_PC));
    EXPECT_EQ(info[2].display, uint32_t(vrtapi::HUVE_REGTYPE_HEX));
    EXPECT_STREQ(info[3].name, "ES");
    // Per-channel registers are listed kind by kind, eight at a time: CS0 at 17 puts CPC0 at 25
    // and SA_0 at 33. A register inserted earlier in the list shifts these positions and the
    // numbers used for debug writes.
    EXPECT_STREQ(info[17].name, "CS0");
    EXPECT_STREQ(info[25].name, "CPC0");
    EXPECT_STREQ(info[33].name, "SA_0");
    EXPECT_STREQ(info[84].name, "pcell_id_3");
    EXPECT_STREQ(info[84].description, "Component Identification Register 3");
    EXPECT_STREQ(info[85].name, "ETFR");
    // Debug register writes act as secure writes, untraced.
    Recorder writes;
    writes.listen(r.source("register_write"));
    vrtapi::HUVEReg_t reg;
    reg.regNumber = 2; // INTEN, the view's third register
    reg.bytes[0] = 0x7;
    uint32_t written = 0;
    ASSERT_EQ(huve.HUVERegWrite(1, &reg, &written, 1), 0u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(r.read(INTEN), 0x7u);
    EXPECT_TRUE(writes.events.empty());
    // Memory: four bytes read back as one little-endian unit, through the bus master.
    r.load(0x4000, {0x11, 0x22, 0x33, 0x44});
    uint64_t values[2] = {0xAA, 0xBB};
    // debugMemoryRead and debugMemoryWrite take the address in units, not bytes, so byte address
    // 0x4000 is divided by the unit size of 4. The arguments are memory space, address, count,
    // values and unit size.
    EXPECT_EQ(r.dmac().debugMemoryRead(0, 0x4000 / 4, 1, values, 4), 0u);
    EXPECT_EQ(values[0], 0x44332211u);
    values[0] = 0x01020304;
    EXPECT_EQ(r.dmac().debugMemoryWrite(1, 0x4004 / 4, 1, values, 4), 0u);
    EXPECT_EQ(r.memory(0x4004, 4), std::vector<uint8_t>({4, 3, 2, 1}));
    // The non-secure view reads as a privileged, non-secure debug access of master 0.
    r.tap.recording = true;
    EXPECT_EQ(r.dmac().debugMemoryRead(1, 0x4000 / 4, 1, values, 4), 0u);
    r.tap.recording = false;
    ASSERT_FALSE(r.tap.seen.empty());
    EXPECT_EQ(r.tap.seen.back().attributeWord, 0x40C00u);
    EXPECT_EQ(r.tap.seen.back().masterId, 0u);
    // A long read is one debug access on the bus, and comes back whole.
    std::vector<uint8_t> bytes(2400);
    // The low byte of i * 13 gives 00 0D 1A 27 for the first unit, which is 0x271A0D00 as a
    // little-endian word. Neighbouring bytes differ, so swapped or shifted bytes would be noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
    r.load(0x10000, bytes);
    std::vector<uint64_t> many(600);
    r.tap.seen.clear();
    r.tap.recording = true;
    EXPECT_EQ(r.dmac().debugMemoryRead(0, 0x10000 / 4, 600, many.data(), 4), 0u);
    r.tap.recording = false;
    EXPECT_EQ(r.tap.seen.size(), 1u) << "one access for the whole request";
    r.tap.seen.clear();
    r.tap.recording = true;
    EXPECT_EQ(r.dmac().debugMemoryWrite(0, 0x20000 / 4, 600, many.data(), 4), 0u);
    r.tap.recording = false;
    EXPECT_EQ(r.tap.seen.size(), 1u) << "one access for the whole write";
    // Offset 2396 is the last of the 600 four-byte units, so this catches a transfer that stops
    // short.
    EXPECT_EQ(r.memory(0x20000 + 2396, 4), std::vector<uint8_t>(bytes.begin() + 2396, bytes.end()));
    EXPECT_EQ(many[0], 0x271A0D00u);
    EXPECT_EQ(many[599], uint64_t(bytes[2396]) | uint64_t(bytes[2397]) << 8 | uint64_t(bytes[2398]) << 16 |
                             uint64_t(bytes[2399]) << 24);
    values[0] = 0xAA;
    EXPECT_EQ(r.dmac().debugMemoryRead(0, Rig::kErrorBase / 4, 1, values, 4),
              uint32_t(vrtapi::HUVE_STATUS_PermissionDenied));
    EXPECT_EQ(values[0], 0xAAu) << "a refused read leaves the values";
    // Here a bad space or unit size is an illegal argument, while the debug object answers an
    // unsupported unit size with ArgNotSupported.
    EXPECT_EQ(r.dmac().debugMemoryRead(16, 0, 1, values, 4), uint32_t(vrtapi::HUVE_STATUS_IllegalArgument));
    EXPECT_EQ(r.dmac().debugMemoryRead(0, 0, 1, values, 16), uint32_t(vrtapi::HUVE_STATUS_IllegalArgument));
}

// A debugger reads and writes both memory views through the debug object in units of 1, 2, 4
// and 8 bytes, each unit little-endian, through the controller's bus master.
TEST(DmaRegisters, TheMemoryViewsTakeUnitsOfOneTwoFourAndEightBytesFromADebugger) {
    Rig r;
    mfw::HUVEBase& huve = *r.dmac().debugObject();
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (uint32_t space : {0u, 1u})
        for (uint32_t unit : {1u, 2u, 4u, 8u}) {
            const std::string what = "space " + std::to_string(space) + " unit " + std::to_string(unit);
            // Memory is loaded again on every pass because the write at the end of the previous
            // one replaced the bytes.
            r.load(0x4000, bytes);
            vrtapi::HUVEOverlayAddr_t a;
            a.location.spaceId = space;
            // Unlike debugMemoryRead, the debug object takes a byte address whatever the unit
            // size.
            a.location.addr = 0x4000;
            // Each pass moves the same eight bytes, as eight units of 1 down to one unit of 8, so
            // one expected array serves all sizes.
            const uint32_t units = 8 / unit;
            uint8_t data[8] = {};
            uint32_t done = 0;
            r.tap.seen.clear();
            r.tap.recording = true;
            EXPECT_EQ(huve.HUVEMemRead(a, units, unit, data, &done, 0), uint32_t(vrtapi::HUVE_STATUS_OK)) << what;
            r.tap.recording = false;
            EXPECT_EQ(done, units) << what;
            EXPECT_EQ(std::vector<uint8_t>(data, data + 8), bytes) << what;
            ASSERT_FALSE(r.tap.seen.empty()) << what;
            // The two spaces differ only in 0x800, the bit that marks the access as non-secure.
            EXPECT_EQ(r.tap.seen.back().attributeWord, space ? 0x40C00u : 0x40400u) << what;
            uint64_t value = 0;
            std::memcpy(&value, data, unit);
            // The full width is a case of its own because shifting a 64-bit value by 64 is
            // undefined. For two bytes the mask is 0xFFFF and the result 0x2211.
            EXPECT_EQ(value, unit == 8 ? 0x8877665544332211ull : (0x8877665544332211ull & ((1ull << (8 * unit)) - 1)))
                << what << ": the lowest address is the least significant byte";
            const uint8_t written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            EXPECT_EQ(huve.HUVEMemWrite(a, units, unit, written, &done, 0), uint32_t(vrtapi::HUVE_STATUS_OK)) << what;
            EXPECT_EQ(done, units) << what;
            EXPECT_EQ(r.memory(0x4000, 8), std::vector<uint8_t>(written, written + 8)) << what;
        }
    // Other sizes are refused before any bus access.
    for (uint32_t unit : {3u, 16u}) {
        vrtapi::HUVEOverlayAddr_t a;
        a.location.spaceId = 0;
        a.location.addr = 0x4000;
        uint8_t data[16] = {};
        uint32_t done = 0;
        r.tap.seen.clear();
        r.tap.recording = true;
        EXPECT_EQ(huve.HUVEMemRead(a, 1, unit, data, &done, 0), uint32_t(vrtapi::HUVE_STATUS_ArgNotSupported)) << unit;
        r.tap.recording = false;
        EXPECT_TRUE(r.tap.seen.empty()) << unit;
    }
}

DMA_TEST_SC_MAIN

// The model's side of the controller: one peer port whose five behaviours, in the protocol's
// order, are what the model's calls arrive at; a behaviour nobody bound reports the call.
TEST(DmaModelPort, TheModelsCallsArriveAtThePortsBehavioursInOrder) {
    // The port is used alone, without a controller or rig, so only the binding and the order of
    // its behaviours are tested.
    Quorvel_Top_NMS::KD133CppToKora_93 port;
    std::vector<std::string> names;
    for (const auto& b : port.behaviors()) names.emplace_back(b.first.view());
    EXPECT_EQ(names, (std::vector<std::string>{"message_printer", "wakeup_in_ticks", "cancel_wakeup_timer",
                                               "update_abort", "update_irq"}));
    std::vector<std::string> log;
    // The handler gets its own copy of the text and alters it after logging; the check on text
    // further down shows that the caller's string is untouched.
    port.message_printer.bindFunction([&](unsigned s, std::string t) {
        log.push_back(std::to_string(s) + " " + t);
        t += " (changed)";
    });
    port.wakeup_in_ticks.bindFunction([&](unsigned t) { log.push_back("wake " + std::to_string(t)); });
    port.update_abort.bindFunction([&](bool l) { log.push_back(l ? "abort high" : "abort low"); });
    port.update_irq.bindFunction([&](unsigned r, bool l) { log.push_back("irq " + std::to_string(r) + (l ? "+" : "-")); });
    // The model calls through this protocol reference, so the calls below take the path the
    // model's own calls take.
    protocol_KD133CppToKora& host = port.protocol();
    std::string text = "Channel 3 fault";
    host.message_printer(1, text);
    host.wakeup_in_ticks(1);
    host.update_abort(true);
    host.update_irq(31, false);
    EXPECT_EQ(text, "Channel 3 fault");
    ::testing::internal::CaptureStderr();
    // cancel_wakeup_timer is the one behaviour left unbound. The call returns after its report on
    // standard error, and the log compared below gains no entry from it.
    host.cancel_wakeup_timer();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
    EXPECT_EQ(log, (std::vector<std::string>{"1 Channel 3 fault", "wake 1", "abort high", "irq 31-"}));
}
