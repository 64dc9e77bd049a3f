// The dynamic memory controller: its generated register frame (against the reviewed listing),
// the frame's access rules on the bus, the state machine's table, commits, the direct and
// integration commands, the override and the address-map tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "controller_bench.h"
#include "memory_controllers/tmk330.h"

using namespace mctest;
using Controller = TMK330::TMK330;
namespace reg = TMK330::reg;

namespace {

using TmkBench = BenchOf<Controller>;

std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::vector<std::string> kWithState = [] {
    std::vector<std::string> v = kSources;
    v.push_back("TMK330_ArchStateUpdate");
    return v;
}();

uint32_t read(TmkBench& b, uint64_t offset) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(b.apb->read32(offset, &v)) << std::hex << offset;
    return v;
}

void write(TmkBench& b, uint64_t offset, uint32_t value) { EXPECT_TRUE(b.apb->write32(offset, value)); }

void enter(TmkBench& b, uint32_t state) { b.tmk->reg(reg::MEMC_STATUS).value = state | (state << 4); }

TEST(TMK330Frame, GeneratedListingMatchesTheReviewedOne) {
    const std::string listing = slurp(VP_TMK330_LISTING);
    ASSERT_FALSE(listing.empty());
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_TMK330_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_TMK330_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_TMK330_GOLDEN), listing)
        << "(after a reviewed change of the frame data: VP_UPDATE_GOLDEN=1 rewrites " << VP_TMK330_GOLDEN << ")";
    for (const char* line : {"controller TMK330 registers=420 pairs=152\n", "group region singles=0 pairs=34\n",
                             "group controller singles=54 pairs=118\n", "group interrupt singles=7 pairs=0\n",
                             "group ras singles=55 pairs=0\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;
}

TEST(TMK330Frame, MapAndCommitListAsBuilt) {
    TmkBench b;
    EXPECT_EQ(b.tmk->registerMap().size(), TMK330::kRegisterCount);
    EXPECT_EQ(b.tmk->registerMap().size(), 420u);
    ASSERT_EQ(b.tmk->pairs().size(), 152u);
    struct Commit {
        std::size_t index;
        const char* next;
    };
    const Commit order[] = {{0, "ACCESS_ADDRESS_MIN_31_00_0NEXT"}, {3, "ACCESS_ADDRESS_MAX_47_32_0NEXT"},
                            {12, "ACCESS_ADDRESS_MIN_31_00_3NEXT"}, {31, "ACCESS_ADDRESS_MAX_47_32_7NEXT"},
                            {32, "MEMORY_ADDRESS_MAX_31_00NEXT"},  {34, "ADDRESS_CONTROLNEXT"},
                            {36, "ADDRESS_MAPNEXT"},                {37, "LOW_POWER_CONTROLNEXT"},
                            {151, "PHYMSTR_CONTROLNEXT"}};
    for (const Commit& c : order) {
        EXPECT_EQ(b.tmk->pairs()[c.index].next->name, c.next) << c.index;
        EXPECT_EQ(b.tmk->pairs()[c.index].now->name.substr(0, b.tmk->pairs()[c.index].now->name.size() - 4) + "NEXT",
                  c.next);
    }
    EXPECT_EQ(b.tmk->registerAt(0x0B0)->name, "ACCESS_ADDRESS_MIN_31_00_3NEXT");
    for (uint64_t hole : {0x00Cu, 0x024u, 0x1018u, 0x1100u, 0x110Cu, 0x1FD4u, 0x1FDCu})
        EXPECT_EQ(b.tmk->registerAt(hole), nullptr) << std::hex << hole;
}

TEST(TMK330Frame, AccessRulesOnTheBus) {
    struct Case {
        const char* what;
        uint32_t state;
        bool read;
        uint64_t offset;
        uint32_t value;       // written, or expected when read
        std::string trace;    // the one trace expected
        uint64_t checkOffset; // read back through the model afterwards
        uint32_t checkValue;
    };
    const Case cases[] = {
        {"NEXT after reset", 0, true, 0x020, 0x20, "TMK_RegRead 20,20,LOW_POWER_CONTROLNEXT", 0x1020, 0x20},
        {"NEXT takes its mask, NOW waits", 0, false, 0x020, 0xFFFFFFFF,
         "TMK_RegWrite 20,20,fe,LOW_POWER_CONTROLNEXT", 0x1020, 0x20},
        {"NOW is read-only", 0, false, 0x1020, 1, "TMK_WriteToReadOnlyRegister 1020", 0x1020, 0x20},
        {"MEMC_CMD is write-only", 0, true, 0x008, 0, "TMK_ReadToWriteOnlyRegister 8", 0x008, 0},
        {"DIRECT_CMD is write-only", 0, true, 0x10C, 0, "TMK_ReadToWriteOnlyRegister 10c", 0x10C, 0},
        {"INTEG_OUTPUTS is write-only", 0, true, 0xE08, 0, "TMK_ReadToWriteOnlyRegister e08", 0xE08, 0},
        {"FORMAT_CONTROL in Ready", 3, false, 0x018, 0, "TMK_RestrictedAccessToRegister 18,0,FORMAT_CONTROL,3,8",
         0x018, 0x12000113},
        {"FEATURE_CONFIG in Ready", 3, false, 0x130, 0, "TMK_RestrictedAccessToRegister 130,0,FEATURE_CONFIG,3,8",
         0x130, 0x18E0},
        {"QUEUE_ALLOCATE_CONTROL_127_096 in Ready", 3, false, 0x154, 1,
         "TMK_RestrictedAccessToRegister 154,0,QUEUE_ALLOCATE_CONTROL_127_096,3,8", 0x154, 0},
        {"FORMAT_CONTROL in LowPower", 1, false, 0x018, 0, "TMK_RegWrite 18,12000113,12000110,FORMAT_CONTROL", 0x018,
         0x12000110},
        {"DCI_DATA read in LowPower", 1, true, 0x11C, 0, "TMK_RestrictedAccessToRegister 11c,1,DCI_DATA,d,2", 0x11C, 0},
        {"DCI_DATA write in Recover", 5, false, 0x11C, 1, "TMK_RestrictedAccessToRegister 11c,0,DCI_DATA,d,20", 0x11C,
         0},
        {"DIRECT_ADDR read in Aborted", 4, true, 0x108, 0, "TMK_RegRead 108,0,DIRECT_ADDR", 0x108, 0},
        {"DIRECT_ADDR write in LowPower", 1, false, 0x108, 1, "TMK_RestrictedAccessToRegister 108,0,DIRECT_ADDR,d,2",
         0x108, 0},
        {"DCI_STRB read in LowPower", 1, true, 0x118, 0xF, "TMK_RegRead 118,f,DCI_STRB", 0x118, 0xF},
        {"ERR0CTLR0 in Ready", 3, false, 0x708, 1, "TMK_RestrictedAccessToRegister 708,0,ERR0CTLR0,3,8", 0x708, 0},
        {"ADDRESS_MAP takes its field mask", 0, false, 0x01C, 0xFFFFFFFF,
         "TMK_RegWrite 1c,0,fffff003,ADDRESS_MAPNEXT", 0x01C, 0xFFFFF003},
        {"MEMC_STATUS is read-only", 0, false, 0x000, 3, "TMK_WriteToReadOnlyRegister 0", 0x000, 0},
        {"a hole between identification registers", 0, true, 0x1FD4, 0, "TMK_AccessToUnimplementedRegister 1,1fd4",
         0x1FD0, 0x14},
        {"ERR1STATUS takes no write", 0, false, 0x750, 0xFFFFFFFF, "TMK_RegWrite 750,0,0,ERR1STATUS", 0x750, 0},
    };
    for (const Case& c : cases) {
        TmkBench b;
        if (c.state) enter(b, c.state);
        if (c.read)
            EXPECT_EQ(read(b, c.offset), c.value) << c.what;
        else
            write(b, c.offset, c.value);
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.what;
        EXPECT_EQ(b.tmk->registerAt(c.checkOffset)->get(), c.checkValue) << c.what;
    }
}

TEST(TMK330StateMachine, EveryStateAndCommand) {
    const char* const names[] = {"Config", "LowPower", "Paused", "Ready", "Aborted", "Recover"};
    for (uint32_t s = 0; s <= 5; ++s)
        for (uint32_t cmd : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x13u}) {
            TmkBench b({}, kWithState);
            enter(b, s);
            b.tmk->reg(reg::MEMC_CMD).value = 5; // an earlier accepted command
            auto it = Controller::stateTable().find({s, cmd});
            const bool taken = it != Controller::stateTable().end();
            const uint32_t next = taken ? it->second : 6;
            std::ostringstream what;
            what << names[s] << " command 0x" << std::hex << cmd;
            write(b, reg::MEMC_CMD, cmd);
            std::ostringstream trace;
            trace << "TMK330_ArchStateUpdate " << (taken ? 1 : 0) << "," << std::hex << cmd << "," << s << "," << next;
            std::vector<std::string> events = b.recorder.take();
            std::vector<std::string> expected = {trace.str()};
            // The register block traces the write either way; a refused command leaves the value.
            expected.push_back("TMK_RegWrite 8,5," + std::to_string(taken ? (cmd & 7) : 5) + ",MEMC_CMD");
            EXPECT_EQ(events, expected) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::MEMC_STATUS).value, taken ? (next | next << 4) : (s | s << 4)) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::MEMC_CMD).value, taken ? (cmd & 7) : 5u) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::ARCH_FSM_INT_INFO_31_00).value, taken ? 0x1u : 0x3u) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::INTERRUPT_STATUS).value, 0x100u) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::ARCH_FSM_INT_INFO_63_32).value, 0x80000000u) << what.str();
        }
    // The table itself: 17 entries, none leading into Aborted.
    EXPECT_EQ(Controller::stateTable().size(), 17u);
    for (const auto& e : Controller::stateTable()) EXPECT_NE(e.second, 4u);
}

TEST(TMK330StateMachine, SecondEventMarksTheOverflowAndInvalidatesTheInfo) {
    TmkBench b({}, kWithState);
    write(b, reg::MEMC_CMD, 3); // Go
    write(b, reg::MEMC_CMD, 3); // refused in Ready
    EXPECT_EQ(b.tmk->reg(reg::INTERRUPT_STATUS).value, 0x1000100u);
    EXPECT_EQ(b.tmk->reg(reg::ARCH_FSM_INT_INFO_31_00).value, 0x2u);
    EXPECT_EQ(b.tmk->reg(reg::ARCH_FSM_INT_INFO_63_32).value, 0u);
    EXPECT_EQ(b.tmk->reg(reg::MEMC_CMD).value, 3u);
}

// NEXT values come into force only through Execute/ExecuteDrain in Ready or DIRECT_CMD 0xC.
TEST(TMK330StateMachine, CommitsAndWakeUps) {
    struct Case {
        const char* what;
        uint32_t state;
        uint64_t offset;
        uint32_t value;
        bool commits;
        int notifies;
    };
    const Case cases[] = {
        {"Go from Config", 0, reg::MEMC_CMD, 3, false, 1},
        {"Execute in Ready", 3, reg::MEMC_CMD, 4, true, 1},
        {"ExecuteDrain in Ready", 3, reg::MEMC_CMD, 5, true, 1},
        {"Go from Paused", 2, reg::MEMC_CMD, 3, false, 1},
        {"Config from Ready", 3, reg::MEMC_CMD, 0, false, 0},
        {"DIRECT_CMD 0xC in Config", 0, reg::DIRECT_CMD, 0xC, true, 0},
        {"DIRECT_CMD 0xC with other bits in Paused", 2, reg::DIRECT_CMD, 0x0100000C, true, 0},
        {"DIRECT_CMD 0xB", 0, reg::DIRECT_CMD, 0xB, false, 0},
        {"DIRECT_CMD 0xC in LowPower is refused", 1, reg::DIRECT_CMD, 0xC, false, 0},
    };
    for (const Case& c : cases) {
        TmkBench b;
        enter(b, c.state);
        write(b, reg::MEMORY_ADDRESS_MAX_31_00, 0xFFFFFFFF);
        write(b, reg::LOW_POWER_CONTROL, 0xFFFFFFFF);
        write(b, reg::PHYMSTR_CONTROL, 0xFFFFFFFF);
        const int before = b.scheduler.signals.at(0)->notifies;
        write(b, c.offset, c.value);
        EXPECT_EQ(read(b, reg::MEMORY_ADDRESS_MAX_31_00 + 0x1000), c.commits ? 0xFFFF001Fu : 0x10u) << c.what;
        EXPECT_EQ(read(b, reg::LOW_POWER_CONTROL + 0x1000), c.commits ? 0xFEu : 0x20u) << c.what;
        EXPECT_EQ(read(b, reg::PHYMSTR_CONTROL + 0x1000), c.commits ? 0x33331F11u : 0u) << c.what;
        EXPECT_EQ(b.scheduler.signals.at(0)->notifies - before, c.notifies) << c.what;
    }
}

TEST(TMK330StateMachine, StateChangesDropTheDataPathDecisions) {
    TmkBench b;
    uint32_t v = 0;
    EXPECT_FALSE(b.data->read32(0x80001000, &v)); // Config: refused
    write(b, reg::MEMC_CMD, 3);
    EXPECT_TRUE(b.data->read32(0x80001000, &v)); // Ready: asked again and served
    write(b, reg::MEMC_CMD, 2);
    EXPECT_FALSE(b.data->read32(0x80001000, &v)); // Paused
}

TEST(TMK330Commands, IntegrationConfigFlagsOnRisingBits) {
    TmkBench b;
    struct Step {
        uint32_t value;
        bool pending1, pending2;
        uint32_t stored;
    };
    const Step steps[] = {{0x6, true, true, 0x6}, {0x6, false, false, 0x6}, {0x2, false, false, 0x2},
                          {0xF, false, true, 0x7}, {0x0, false, false, 0x0}, {0x2, true, false, 0x2}};
    for (const Step& s : steps) {
        write(b, reg::INTEG_CFG, s.value);
        EXPECT_EQ(b.tmk->injectPending1(), s.pending1) << s.value;
        EXPECT_EQ(b.tmk->injectPending2(), s.pending2) << s.value;
        EXPECT_EQ(read(b, reg::INTEG_CFG), s.stored) << s.value;
    }
}

TEST(TMK330Construction, OverrideParameterAndReset) {
    struct Case {
        const char* text;
        bool on;
    };
    const Case cases[] = {{"true", true}, {"1", true},   {"yes", true}, {"0", false},
                          {"false", false}, {"FALSE", false}, {"", false}};
    for (const Case& c : cases) {
        TmkBench b(mfw::Params{{"override_default_config", c.text}});
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(read(b, reg::MEMC_STATUS), c.on ? 0x3u : 0x0u) << c.text;
            for (uint64_t half : {uint64_t(0), uint64_t(0x1000)}) {
                EXPECT_EQ(read(b, reg::MEMORY_ADDRESS_MAX_31_00 + half), c.on ? 0xFFFF001Fu : 0x10u) << c.text;
                EXPECT_EQ(read(b, reg::MEMORY_ADDRESS_MAX_47_32 + half), c.on ? 0xFFFu : 0x0u) << c.text;
            }
            EXPECT_EQ(b.tmk->isReady(), c.on) << c.text;
            write(b, reg::MEMC_CMD, 1); // leave the state, then reset
            b.resetDriver.setValue(mfw::Signal::Set);
            b.resetDriver.setValue(mfw::Signal::Clear);
        }
    }
    TmkBench quiet;
    EXPECT_FALSE(quiet.tmk->passthroughFlag());
    TmkBench pass(mfw::Params{{"passthrough_debug_access", "true"}});
    EXPECT_TRUE(pass.tmk->passthroughFlag());
}

// The override is an entry into Ready: threads that began waiting before it wake.
TEST(TMK330Construction, OverrideAtResetWakesWaiters) {
    TmkBench b(mfw::Params{{"override_default_config", "true"}});
    write(b, reg::MEMC_CMD, 0); // Config
    const int before = b.scheduler.signals.at(0)->notifies;
    b.control.reset(0);
    EXPECT_TRUE(b.tmk->isReady());
    EXPECT_EQ(b.scheduler.signals.at(0)->notifies, before + 1);
}

TEST(TMK330Construction, PortsAndAddressMaps) {
    TmkBench b;
    for (const char* port : {"arch_fsm_interrupt_signal", "interrupt_cfh_master", "interrupt_fh_master",
                             "interrupt_combined_oflow_master", "all_or_interrupt_signal", "apb_pvbus_s",
                             "filter_pvbus_s", "filter_pvbus_m", "reset_signal", "failed_access_interrupt_signal"})
        EXPECT_NE(b.tmk->lookupPort(port), nullptr) << port;
    struct Case {
        bool tableA;
        uint64_t in, out;
    };
    const Case cases[] = {{true, 0x880000010ull, 0x80000010ull}, {true, 0x7FFFFFFFull, 0x7FFFFFFFull},
                          {true, 0x80000000ull, 0x0ull},         {true, 0xFFFFFFFFFFFull, 0xFFFFFFFFFFFull - 0x88000000000ull + 0x8000000000ull},
                          {false, 0x8080000000ull, 0x80000000ull}, {false, 0xBFFFFFFFFFFFull, 0xBFFFFFFFFFFFull - 0x10000000000ull + 0x8000000000ull},
                          {false, 0x100000000ull, 0x100000000ull}};
    for (const Case& c : cases)
        EXPECT_EQ(Controller::translate(c.tableA ? b.tmk->addressMapA() : b.tmk->addressMapB(), c.in), c.out)
            << std::hex << c.in;
    EXPECT_EQ(b.tmk->addressMapA().size(), 4u);
    EXPECT_EQ(b.tmk->addressMapB().size(), 3u);
}

TEST(TMK330Construction, StateTraceCarriesItsNamesAndValueNames) {
    TmkBench b;
    RZO::v1::TraceSource* s = b.tmk->debugObject()->componentTrace().getTraceSourceByName("TMK330_ArchStateUpdate");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->getDescription(),
                 "Attempt to change architectural state due to command. DISPLAY TMK330 %{SUCCESS:(FAILED|SUCCESS)} "
                 "CMD Rcvd: %{CMD} CURRENT_STATE: %{CURRENT_STATE} NEW_STATE: %{NEW_STATE}.");
    std::vector<std::string> fields;
    for (uint32_t i = 0; i < s->getNumFields(); ++i) fields.push_back(s->getField(i)->getName());
    EXPECT_EQ(fields, (std::vector<std::string>{"SUCCESS", "CMD", "CURRENT_STATE", "NEW_STATE"}));
    EXPECT_EQ(b.tmk->debugObject()->componentTrace().getNumOfTraceSources(), 10u);
}

} // namespace
