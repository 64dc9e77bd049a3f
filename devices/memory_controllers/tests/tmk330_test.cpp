// The dynamic memory controller: its generated register frame (against the reviewed listing),
// the frame's access rules on the bus, the state machine's table, commits, the direct and
// integration commands, the override and the address-map tables.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "controller_bench.h"
#include "gen/factory_registry.h"
#include "memory_controllers/debug_view.h"
#include "memory_controllers/models.h"
#include "memory_controllers/tmk330.h"
#include "mfw/huve_interface.h"

using namespace mctest;
using Controller = TMK330::TMK330;
namespace reg = TMK330::reg;

namespace {

using TmkBench = BenchOf<Controller>;

// Packs a decoded address into the word the ERR4ADDR0 and ERR5ADDR0 checks compare against: bank
// from bit 28 up, row in bits 27:10, column in bits 9:0. For the values of sample() further down,
// bank 3, row 0x1234 and column 0x56, this gives 0x30000000 | 0x48D000 | 0x56 = 0x3048D056, the
// same word the record-four test expects in ERR4ADDR0.
struct DecodedAddressView {
    explicit DecodedAddressView(const TMK330::DecodedAddress& a) : a(a) {}
    uint32_t addr0() const { return (a.bank << 28) | ((a.row << 10) & 0x0FFFFC00u) | (a.column & 0x3FFu); }
    TMK330::DecodedAddress a;
};

// A path that cannot be opened yields the empty string and raises nothing, so a caller for whom a
// missing file matters has to test for emptiness itself, as the listing test does before it
// compares.
std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The usual trace sources plus the state machine's own. Benches built without this list do not
// record TMK330_ArchStateUpdate, which is why tests that write MEMC_CMD can still expect exact
// trace lists when they use the default, and why this list must be passed wherever an accepted or
// refused command is to be seen.
const std::vector<std::string> kWithState = [] {
    std::vector<std::string> v = kSources;
    v.push_back("TMK330_ArchStateUpdate");
    return v;
}();

// Reads over the register bus and requires the access to succeed. The rule holds for refused reads
// too: a write-only register or an unmapped offset answers success with 0, so a failing access is
// an error in any test that uses this helper.
uint32_t read(TmkBench& b, uint64_t offset) {
    // The start value is one no test expects, so a read that reports success without delivering
    // data shows up as a mismatch and cannot pass as 0.
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(b.apb->read32(offset, &v)) << std::hex << offset;
    return v;
}

// Requires success even where the register block drops the value, because a refused write is
// reported by a trace and not by a bus error. Whether the value arrived has to be checked
// separately.
void write(TmkBench& b, uint64_t offset, uint32_t value) { EXPECT_TRUE(b.apb->write32(offset, value)); }

// Forces a state by assigning the model's register directly: no command is looked up, nothing is
// traced and no waiting thread is notified. The state goes into bits 3:0 and again into bits 7:4,
// the form an accepted command leaves behind, so Ready (3) becomes 0x33. It is also how these
// tests get into Aborted, to which no table entry leads.
void enter(TmkBench& b, uint32_t state) { b.tmk->reg(reg::MEMC_STATUS).value = state | (state << 4); }

// A debugger meets the register block's refusals as the bus does: traced, read as 0, the
// write dropped, and the access itself a success.
TEST(TMK330Frame, DebuggerMeetsTheRefusalsOfTheBus) {
    TmkBench b;
    mfw::HUVEBase& view = *b.tmk->debugObject();
    static vrtapi::HUVERegInfo_t infos[TMK330::kRegisterCount];
    uint32_t listed = 0;
    ASSERT_EQ(view.HUVERegGetMap(0, 0, TMK330::kRegisterCount, &listed, infos), vrtapi::HUVE_STATUS_OK);
    // Turns a register name into the number the debug interface uses, by a linear search of the
    // listing fetched above. An unknown name is reported as a failure and answered with 0, so the
    // case carries on with register number 0 and its later failures are only a consequence.
    auto number = [&](const char* name) {
        for (uint32_t i = 0; i < listed; ++i)
            if (std::string(infos[i].name) == name) return infos[i].regNumber;
        ADD_FAILURE() << "no debug register " << name;
        return 0u;
    };
    struct Case {
        const char* name;
        bool read;
        uint32_t value;    // written
        std::string trace; // the one trace expected
        uint64_t checkOffset;
        uint32_t checkValue;
    };
    // The number in each trace is the register's offset in hexadecimal. For reads the value column
    // is unused. For writes the last column is what the register must still hold:
    // LOW_POWER_CONTROL_NOW keeps its reset value 0x20 although 0x5 was written.
    const Case cases[] = {
        {"MEMC_CMD", true, 0, "TMK_ReadToWriteOnlyRegister 8", 0x008, 0},
        {"INTEG_OUTPUTS", true, 0, "TMK_ReadToWriteOnlyRegister e08", 0xE08, 0},
        {"LOW_POWER_CONTROL_NOW", false, 0x5, "TMK_WriteToReadOnlyRegister 1020", 0x1020, 0x20},
        {"MEMC_STATUS", false, 0x3, "TMK_WriteToReadOnlyRegister 0", 0x000, 0},
        {"ERR0STATUS", false, 0x1, "TMK_WriteToReadOnlyRegister 710", 0x710, 0},
    };
    for (const Case& c : cases) {
        b.recorder.take();
        vrtapi::HUVEReg_t r{};
        r.regNumber = number(c.name);
        // The buffer starts out non-zero so that the zero check below proves the refused read
        // really filled it. All bytes of the buffer are checked, not just the four a 32-bit
        // register needs.
        std::memset(r.bytes, 0xAB, sizeof r.bytes);
        if (!c.read) std::memcpy(r.bytes, &c.value, 4);
        uint32_t done = 0;
        const vrtapi::HUVEReturn_t status =
            c.read ? view.HUVERegRead(1, &r, &done, 1) : view.HUVERegWrite(1, &r, &done, 1);
        EXPECT_EQ(status, vrtapi::HUVE_STATUS_OK) << c.name;
        EXPECT_EQ(done, 1u) << c.name;
        if (c.read) {
            for (uint8_t byte : r.bytes) EXPECT_EQ(byte, 0u) << c.name;
        }
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.name;
        EXPECT_EQ(b.tmk->registerAt(c.checkOffset)->get(), c.checkValue) << c.name;
    }
    // Registers the debugger may reach keep their own road, several in one request.
    vrtapi::HUVEReg_t both[2]{};
    both[0].regNumber = number("MEMC_CMD");
    both[1].regNumber = number("LOW_POWER_CONTROLNEXT");
    uint32_t done = 0;
    // One request mixes a refused register with a readable one. The refusal must not end the
    // request: both count as done, the second still delivers 0x20, and the traces come in request
    // order.
    EXPECT_EQ(view.HUVERegRead(2, both, &done, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(both[1].bytes[0], 0x20u);
    EXPECT_EQ(b.recorder.take(), (std::vector<std::string>{"TMK_ReadToWriteOnlyRegister 8",
                                                           "TMK_RegRead 20,20,LOW_POWER_CONTROLNEXT"}));
}

// Compares the whole generated listing with the stored one, then pins its summary lines, so a
// rewritten golden file alone cannot hide a change in the register counts.
TEST(TMK330Frame, GeneratedListingMatchesTheReviewedOne) {
    const std::string listing = slurp(VP_TMK330_LISTING);
    ASSERT_FALSE(listing.empty());
    // The presence of the variable is enough, whatever its value. The golden file is then
    // overwritten and the test skipped, so such a run compares nothing. The emptiness check stands
    // before this step so that a missing listing cannot replace the golden file with an empty one.
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_TMK330_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_TMK330_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_TMK330_GOLDEN), listing)
        << "(after a reviewed change of the frame data: VP_UPDATE_GOLDEN=1 rewrites " << VP_TMK330_GOLDEN << ")";
    // The counts have to agree with each other, a pair being two registers. Singles are 0 + 54 + 7
    // + 55 = 116 and pairs 34 + 118 = 152, so the total is 116 + 2 * 152 = 420. A frame change
    // that adds a register has to update the group line and the total together, and the counts in
    // the tests below.
    for (const char* line : {"controller TMK330 registers=420 pairs=152\n", "group region singles=0 pairs=34\n",
                             "group controller singles=54 pairs=118\n", "group interrupt singles=7 pairs=0\n",
                             "group ras singles=55 pairs=0\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;
}

TEST(TMK330Frame, MapAndCommitListAsBuilt) {
    TmkBench b;
    EXPECT_EQ(b.tmk->registerMap().size(), TMK330::kRegisterCount);
    EXPECT_EQ(b.tmk->registerMap().size(), 420u);
    // This has to stop the test on a mismatch, because the table below indexes the list up to 151.
    ASSERT_EQ(b.tmk->commitList.size(), 152u);
    struct Commit {
        std::size_t index;
        const char* next;
    };
    // The first 32 pairs belong to the eight regions, four per region in the order minimum low,
    // minimum high, maximum low, maximum high. The index is therefore 4 * region + word: 12 is
    // word 0 of region 3 and 31 is word 3 of region 7. The memory limit follows at 32, and index
    // 151 checks the last pair.
    const Commit order[] = {{0, "ACCESS_ADDRESS_MIN_31_00_0NEXT"}, {3, "ACCESS_ADDRESS_MAX_47_32_0NEXT"},
                            {12, "ACCESS_ADDRESS_MIN_31_00_3NEXT"}, {31, "ACCESS_ADDRESS_MAX_47_32_7NEXT"},
                            {32, "MEMORY_ADDRESS_MAX_31_00NEXT"},  {34, "ADDRESS_CONTROLNEXT"},
                            {36, "ADDRESS_MAPNEXT"},                {37, "LOW_POWER_CONTROLNEXT"},
                            {151, "PHYMSTR_CONTROLNEXT"}};
    for (const Commit& c : order) {
        const TMK330::RegisterPairBase& pair = *b.tmk->commitList[c.index];
        EXPECT_EQ(pair.next->name, c.next) << c.index;
        // The two halves must belong to the same register. The last four characters of the NOW
        // name are its suffix, so LOW_POWER_CONTROL_NOW is cut to LOW_POWER_CONTROL, and with NEXT
        // appended it has to equal the name of the other half.
        EXPECT_EQ(pair.now->name.substr(0, pair.now->name.size() - 4) + "NEXT", c.next);
    }
    EXPECT_EQ(b.tmk->registerAt(0x0B0)->name, "ACCESS_ADDRESS_MIN_31_00_3NEXT");
    // Offsets without a register give a null pointer here, so callers of registerAt have to check
    // before using the result. On the bus, such an offset is answered with a trace and the value
    // 0, as the access-rule cases show for 0x1FD4.
    for (uint64_t hole : {0x00Cu, 0x024u, 0x1018u, 0x1100u, 0x110Cu, 0x1FD4u, 0x1FDCu})
        EXPECT_EQ(b.tmk->registerAt(hole), nullptr) << std::hex << hole;
}

// The controller's frame builds each callback register as its class, bound to its owner: a
// write through the bus reaches the owner's handling.
TEST(TMK330Frame, CallbackRegistersAreTheirClasses) {
    TmkBench b;
    using TMKBaseNS::FieldWord;
    // Each case pairs an offset with a predicate on the register's dynamic type. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointer. For callback
    // classes the predicate also demands a non-null owner, since the right class without an owner
    // would have nothing to hand a write to.
    struct Case {
        uint64_t offset;
        bool (*is)(TMKBaseNS::RegisterBase*);
    };
    const Case cases[] = {
        {reg::MEMC_CMD,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::MemcCmdsRegWithCallback<TMK330::MEMC_CMDS>*>(r);
             return c && c->owner;
         }},
        {reg::DIRECT_CMD,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::DirectCmdRegister<FieldWord>*>(r);
             return c && c->owner;
         }},
        {reg::INTEG_CFG,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::IntegCfgRegisterType*>(r);
             return c && c->owner;
         }},
        {reg::INTERRUPT_CONTROL,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMKBaseNS::InterruptCtrlRegCallback<FieldWord>*>(r);
             return c && c->owner;
         }},
        {reg::INTERRUPT_CLR,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMKBaseNS::InterruptClearRegCallback<FieldWord>*>(r);
             // The extra negative test separates the plain interrupt-clear register from the RAS
             // status registers, so that a frame which built INTERRUPT_CLR as an error status
             // register would be noticed.
             return c && c->owner && !dynamic_cast<TMK330::RasErrStatusRegisterType<FieldWord>*>(r);
         }},
        {reg::ERR0STATUS,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::RasErrStatusRegisterType<FieldWord>*>(r);
             return c && c->owner;
         }},
        {reg::ERR6STATUS,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::RasErrStatusRegisterType<FieldWord>*>(r);
             return c && c->owner;
         }},
        {reg::ERR4STATUS,
         [](TMKBaseNS::RegisterBase* r) {
             // ERR4STATUS and ERR5STATUS have classes of their own, unlike ERR0STATUS and
             // ERR6STATUS, which share one template. The record tests below depend on this
             // difference, because records 4 and 5 are the ones they fill and acknowledge.
             auto* c = dynamic_cast<TMK330::RasErr4StatusRegisterType*>(r);
             return c && c->owner;
         }},
        {reg::ERR5STATUS,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::RasErr5StatusRegisterType*>(r);
             return c && c->owner;
         }},
        {reg::ERR4MISC2,
         [](TMKBaseNS::RegisterBase* r) {
             auto* c = dynamic_cast<TMK330::RasErr4Misc2RegisterType*>(r);
             return c && c->owner;
         }},
        {reg::MEMC_STATUS,
         [](TMKBaseNS::RegisterBase* r) { return !!dynamic_cast<TMKBaseNS::RegisterField<FieldWord>*>(r); }},
        {reg::ADDRESS_MAP,
         [](TMKBaseNS::RegisterBase* r) { return !!dynamic_cast<TMKBaseNS::RegisterField<FieldWord>*>(r); }},
        {reg::LOW_POWER_CONTROL,
         [](TMKBaseNS::RegisterBase* r) { return !!dynamic_cast<TMKBaseNS::RegisterMasked*>(r); }},
    };
    for (const Case& c : cases) {
        TMKBaseNS::RegisterBase* r = b.tmk->registerAt(c.offset);
        // A null pointer must end the test here, since the failure message below reads the
        // register's name through it.
        ASSERT_NE(r, nullptr) << std::hex << c.offset;
        EXPECT_TRUE(c.is(r)) << r->name;
    }
    // Each pair of the commit list is a pair of its halves' class.
    for (const TMK330::RegisterPairBase* p : b.tmk->commitList) {
        // A pair is a template over the class of its halves, so exactly one of the two casts may
        // succeed. The NOW half is then checked against the same answer, because a pair whose
        // class and halves disagree would commit through the wrong type.
        const bool masked = dynamic_cast<const TMK330::RegisterPair<TMKBaseNS::RegisterMasked>*>(p) != nullptr;
        const bool field =
            dynamic_cast<const TMK330::RegisterPair<TMKBaseNS::RegisterField<FieldWord>>*>(p) != nullptr;
        EXPECT_TRUE(masked != field) << p->next->name;
        EXPECT_EQ(masked, dynamic_cast<TMKBaseNS::RegisterMasked*>(p->now) != nullptr) << p->now->name;
    }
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
    // In a restricted-access trace the second field is 1 for a read, and the last two are a mask
    // of permitted states and the bit of the current one. Mask 3 means Config and LowPower; d is
    // binary 1101, so Config, Paused and Ready. DCI_DATA in Recover (5) shows d and 20, as 1 << 5
    // is outside the mask. A write trace holds the offset, the old value, the value after masking
    // and the name.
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
        // A new bench per case keeps the stored values and the state of one case out of the next,
        // so the reset values in the table hold whatever the order of the cases.
        TmkBench b;
        if (c.state) enter(b, c.state);
        if (c.read)
            EXPECT_EQ(read(b, c.offset), c.value) << c.what;
        else
            write(b, c.offset, c.value);
        // Comparing the whole list also proves that nothing else was traced. A refused access must
        // give its refusal alone, without the ordinary read or write trace.
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.what;
        EXPECT_EQ(b.tmk->registerAt(c.checkOffset)->get(), c.checkValue) << c.what;
    }
}

// Runs all 54 combinations of six states and nine command values, each on its own bench. The
// expectations come from the controller's own table, so the loop checks how a result is carried
// out; the checks at the end cover the table's size and that it never leads into Aborted.
TEST(TMK330StateMachine, EveryStateAndCommand) {
    const char* const names[] = {"Config", "LowPower", "Paused", "Ready", "Aborted", "Recover"};
    for (uint32_t s = 0; s <= 5; ++s)
        for (uint32_t cmd : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x13u}) {
            TmkBench b({}, kWithState);
            enter(b, s);
            // Command 5 is planted so that a refused command can be told from an accepted one:
            // after a refusal the register must still read 5, while an accepted command stores its
            // own low three bits.
            b.tmk->reg(reg::MEMC_CMD).value = 5; // an earlier accepted command
            auto it = Controller::stateTable().find({s, cmd});
            const bool taken = it != Controller::stateTable().end();
            // A refused command reports 6 as its next state in the trace, one past the last real
            // state, while the status register keeps the old one.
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
            // On success both copies of the state move together, so Go from Config gives 0x33. On
            // refusal neither may change.
            EXPECT_EQ(b.tmk->reg(reg::MEMC_STATUS).value, taken ? (next | next << 4) : (s | s << 4)) << what.str();
            EXPECT_EQ(b.tmk->reg(reg::MEMC_CMD).value, taken ? (cmd & 7) : 5u) << what.str();
            // Bit 0 marks the info as valid and bit 1 marks the command as refused, so an accepted
            // command gives 1 and a refused one 3. Both kinds of command raise status bit 8.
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
    // The first Go sets bit 8. The second event finds it still pending and adds the overflow bit
    // 16 places higher, giving 0x1000100. The info then loses its valid bit but keeps the refused
    // bit, hence 0x2, and the upper info word goes back to 0. MEMC_CMD still holds the accepted 3.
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
    // Accepted commands that end in Ready notify once, even Execute, which starts there, while a
    // direct commit notifies nobody. The case 0x0100000C shows that bits above the command field
    // do not stop 0xC from being recognised. Go on its own does not commit, so a sequence that
    // relies on new NEXT values has to commit them separately.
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
        // All ones are written to three NEXT halves, so the values read back later also show each
        // register's write mask. The three sit at positions 32, 37 and 151 of the commit list,
        // which makes sure a commit runs through to its last pair.
        write(b, reg::MEMORY_ADDRESS_MAX_31_00, 0xFFFFFFFF);
        write(b, reg::LOW_POWER_CONTROL, 0xFFFFFFFF);
        write(b, reg::PHYMSTR_CONTROL, 0xFFFFFFFF);
        // Only the difference counts, so notifications made while the bench was set up do not
        // disturb the case.
        const int before = b.scheduler.signals.at(0)->notifies;
        write(b, c.offset, c.value);
        // The NOW half lies 0x1000 above its NEXT half. With a commit it shows the masked value,
        // without one the reset value: for the memory limit 0xFFFF001F against 0x10.
        EXPECT_EQ(read(b, reg::MEMORY_ADDRESS_MAX_31_00 + 0x1000), c.commits ? 0xFFFF001Fu : 0x10u) << c.what;
        EXPECT_EQ(read(b, reg::LOW_POWER_CONTROL + 0x1000), c.commits ? 0xFEu : 0x20u) << c.what;
        EXPECT_EQ(read(b, reg::PHYMSTR_CONTROL + 0x1000), c.commits ? 0x33331F11u : 0u) << c.what;
        EXPECT_EQ(b.scheduler.signals.at(0)->notifies - before, c.notifies) << c.what;
    }
}

// The programmed sequence: the memory limit and a region through their NEXT halves, a direct
// commit, then Go.
void program(TmkBench& b, uint32_t maxLow, uint32_t maxHigh,
             const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& regions = {}) {
    // Assumes a controller in Config. In the low word, bits 31:16 belong to the top address, bit 4
    // chooses the response to a refusal and bits 3:0 are the default permissions. So 0xFFFF0004
    // with a high word of 0xF puts the top at 0xF_FFFF_FFFF and gives the default region
    // permission 0x4.
    write(b, reg::MEMORY_ADDRESS_MAX_31_00, maxLow);
    write(b, reg::MEMORY_ADDRESS_MAX_47_32, maxHigh);
    // Each region needs four words, in the order minimum low, minimum high, maximum low, maximum
    // high. The inner loop always reads four, so a shorter vector would be read past its end.
    // Regions lie 0x10 apart.
    for (const auto& r : regions)
        for (uint32_t k = 0; k < 4; ++k) write(b, reg::ACCESS_ADDRESS_MIN_31_00_0 + 0x10 * r.first + 4 * k, r.second[k]);
    // The commit has to be explicit because Go does not carry it out. Without it the controller
    // would reach Ready with the reset limit, under which everything above 0xFFFF is above memory.
    write(b, reg::DIRECT_CMD, 0xC);
    write(b, reg::MEMC_CMD, 3);
    // Drops the traces of the setup, so callers can compare the recorder's contents with the
    // traces of their own accesses alone.
    b.recorder.take();
}

// The same address is read in three states. The data path keeps its decision for a page, so a
// state change that left the old decision in place would make the second read fail or the third
// succeed.
TEST(TMK330AccessCheck, StateChangesDropTheDataPathDecisions) {
    TmkBench b;
    // Off a scheduler thread an access that would have to wait is refused at once. Otherwise the
    // reads in Config and in Paused would go to sleep, with nothing in this test to wake them.
    b.scheduler.onThread = false;
    uint32_t v = 0;
    EXPECT_FALSE(b.data->read32(0x80001000, &v)); // Config: refused at once off a scheduler thread
    program(b, 0xFFFF001F, 0xFFF);                 // all memory, default permissions 0xF
    EXPECT_TRUE(b.data->read32(0x80001000, &v));  // Ready: asked again and served
    write(b, reg::MEMC_CMD, 2);
    EXPECT_FALSE(b.data->read32(0x80001000, &v)); // Paused
}

TEST(TMK330AccessCheck, DecisionsByDirectionSecurityAndRegion) {
    struct Case {
        const char* what;
        bool nonSecure;
        bool read;
        uint64_t address;
        uint32_t master;
        bool permitted;
        std::string trace;
        uint32_t info; // FAILED_ACCESS_INT_INFO_31_00 afterwards: valid bit 0, master id in 7:1,
                       // 1 in bit 12, the write bit 13, decision bits 19:10 in 23:14, bit 24 unless
                       // above the top
    };
    // Default region grants secure read only (0x4); region 1 covers 0x8000_0000..0x8000_FFFF with
    // non-secure read only (0x1); memory ends at 0xF_FFFF_FFFF.
    const Case cases[] = {
        {"non-secure write to a read-only region", true, false, 0x80000010, 0x5, false,
         "TMK_CheckPermissions 0,0,80000000,1,5,0,1", 0x0100B00B},
        {"non-secure read in the region", true, true, 0x80000010, 0x5, true,
         "TMK_CheckPermissions 1,1,80000000,1,5,0,0", 0},
        {"secure read in the default region", false, true, 0x90000000, 0x1FF, true,
         "TMK_CheckPermissions 1,1,90000000,0,1ff,0,0", 0},
        {"secure write in the default region", false, false, 0x90000000, 0x1FF, false,
         "TMK_CheckPermissions 0,0,90000000,0,1ff,0,1", 0x014030FF},
        {"above the top of memory", false, true, 0x1000000000, 0x2, false,
         "TMK_CheckPermissions 0,1,1000000000,0,2,1,0", 0x00801005},
    };
    for (const Case& c : cases) {
        TmkBench b;
        b.scheduler.onThread = false;
        // The low bits of a region's minimum word are its permissions and the upper ones its base,
        // so 0x80000001 is base 0x8000_0000 with permission 0x1. The maximum word 0x80000000
        // covers its whole last 64 KB, which puts the end at 0x8000_FFFF.
        program(b, 0xFFFF0004, 0xF, {{1, {0x80000001, 0x0, 0x80000000, 0x0}}});
        pv::TransactionAttributes a;
        a.setBit(pv::TransactionAttributes::NON_SECURE, c.nonSecure);
        a.masterId = c.master;
        b.data->setTransactionAttributes(a);
        uint32_t v = 0;
        const bool ok = c.read ? b.data->read32(c.address, &v) : b.data->write32(c.address, 1);
        // The response bit (MEMORY_ADDRESS_MAX_31_00 bit 4) is clear: refusals are ignored, not aborted.
        EXPECT_TRUE(ok) << c.what;
        // The address in the trace is that of the page and not of the access: 0x80000010 is
        // reported as 80000000. A master id is traced in full here, while the info word keeps only
        // seven bits of it.
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.what;
        // The first case traced: valid bit 1, master 5 << 1 = 0xA, bits 12 and 13 = 0x3000, region
        // 1's decision bit 11 moved to bit 15 = 0x8000, and bit 24. Together they give 0x0100B00B.
        // Master 0x1FF loses its upper bits, so the low byte of its info is 0xFF. A permitted
        // access leaves the word at 0.
        EXPECT_EQ(b.tmk->reg(reg::FAILED_ACCESS_INT_INFO_31_00).value, c.info) << c.what;
        EXPECT_EQ(b.tmk->reg(reg::INTERRUPT_STATUS).value & 0x10u, c.permitted ? 0u : 0x10u) << c.what;
    }
}

// The counterpart of the refusals above: there the response bit is clear and a refused access
// still reports success, here 0xFFFF0010 sets bit 4 and the same kind of refusal has to reach the
// master as a failure.
TEST(TMK330AccessCheck, TheResponseBitChoosesAbort) {
    TmkBench b;
    b.scheduler.onThread = false;
    program(b, 0xFFFF0010, 0xF); // default permissions 0, response bit set
    uint32_t v = 0;
    EXPECT_FALSE(b.data->read32(0x80000000, &v));
}

TEST(TMK330AccessCheck, DebugAccesses) {
    {
        // With the pass-through on, a debug access skips both the wait for Ready and the
        // permission check. The address is above the top and the controller is in Config, so
        // either step would have left a trace or an interrupt status, and both are required to
        // stay empty.
        TmkBench b(mfw::Params{{"passthrough_debug_access", "true"}});
        uint32_t v = 0;
        EXPECT_TRUE(b.data->read32(0x1000000000, &v, true)); // above the top, in Config
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{});
        EXPECT_EQ(b.tmk->reg(reg::INTERRUPT_STATUS).value, 0u);
    }
    TmkBench b;
    uint32_t v = 0;
    // Without the pass-through a debug access obeys the state but never sleeps: it gives the
    // blocking trace and fails at once. The empty wait list below confirms that no thread was put
    // to sleep for it.
    EXPECT_FALSE(b.data->read32(0x80000000, &v, true));
    EXPECT_EQ(b.recorder.take(), std::vector<std::string>{"TMK_BlockingTransactions 1,80000000,0,ffffffff"});
    EXPECT_TRUE(b.scheduler.waited.empty());
    // The refusal was not kept: after the programmed Go the same debug read is served.
    program(b, 0xFFFF001F, 0xFFF);
    EXPECT_TRUE(b.data->read32(0x80000000, &v, true));
}

// An ordinary access on a scheduler thread sleeps while the controller is in Config and is decided
// only once it is Ready. The limit is committed beforehand and only Go is left out, so that the
// state alone holds the access back.
TEST(TMK330AccessCheck, AnAccessInConfigWaitsUntilGo) {
    TmkBench b(mfw::Params{}, kWithState);
    write(b, reg::MEMORY_ADDRESS_MAX_31_00, 0xFFFF001F);
    write(b, reg::MEMORY_ADDRESS_MAX_47_32, 0xFFF);
    write(b, reg::DIRECT_CMD, 0xC);
    b.recorder.take();
    int wakeUps = 0;
    // Another thread writes Go while this one sleeps; the first wake-up still finds Config.
    b.scheduler.whileAsleep = [&] {
        // The first wake-up changes nothing, so the access has to look at the state again and go
        // back to sleep. Code that took any wake-up as a sign of Ready would go on after the first
        // one.
        if (++wakeUps == 2) b.tmk->writeRegister(reg::MEMC_CMD, 3, true);
    };
    uint32_t v = 0;
    EXPECT_TRUE(b.data->read32(0x80000000, &v));
    EXPECT_EQ(wakeUps, 2);
    const std::vector<std::string> events = b.recorder.take();
    // Two blocking traces, one per sleep, then the state change, the trace of the MEMC_CMD write,
    // which is not compared here, and the permission check last. The order shows that the decision
    // is made after Go and not while the access waits.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "TMK_BlockingTransactions 1,80000000,0,ffffffff");
    EXPECT_EQ(events[1], "TMK_BlockingTransactions 1,80000000,0,ffffffff");
    EXPECT_EQ(events[2], "TMK330_ArchStateUpdate 1,3,0,3");
    EXPECT_EQ(events[4], "TMK_CheckPermissions 1,1,80000000,0,ffffffff,0,0");
}

// The route an access gets once Ready is kept for its page, also when a commit in Config
// dropped every decision while it slept: the next access to the page is not checked again.
TEST(TMK330AccessCheck, ARouteDecidedAfterTheWaitIsKeptForThePage) {
    for (const bool commitWhileAsleep : {false, true}) {
        for (const bool permitted : {true, false}) {
            TmkBench b;
            // Default permissions: all (0xF) or none (0x0); the response bit is clear.
            write(b, reg::MEMORY_ADDRESS_MAX_31_00, permitted ? 0xFFFF000F : 0xFFFF0000);
            write(b, reg::MEMORY_ADDRESS_MAX_47_32, 0xFFF);
            write(b, reg::DIRECT_CMD, 0xC);
            b.recorder.take();
            int wakeUps = 0;
            b.scheduler.whileAsleep = [&] {
                ++wakeUps;
                // With the commit, the first wake-up drops the decisions while the state is still
                // Config, so the access sleeps a second time and Go comes on the next wake-up.
                // Without it, Go comes on the first one. This is why two wake-ups are expected in
                // one case and one in the other.
                if (commitWhileAsleep && wakeUps == 1) b.tmk->writeRegister(reg::DIRECT_CMD, 0xC, true);
                else b.tmk->writeRegister(reg::MEMC_CMD, 3, true);
            };
            const std::string what = std::string(commitWhileAsleep ? "commit while asleep, " : "") +
                                     (permitted ? "permitted" : "refused");
            uint32_t v = 0;
            EXPECT_TRUE(b.data->read32(0x80000000, &v)) << what;
            EXPECT_EQ(wakeUps, commitWhileAsleep ? 2 : 1) << what;
            const std::vector<std::string> first = b.recorder.take();
            // Counts only the permission checks, because the list also holds the blocking traces
            // and those of the register writes made during the sleep.
            EXPECT_EQ(std::count_if(first.begin(), first.end(),
                                    [](const std::string& e) { return e.rfind("TMK_CheckPermissions", 0) == 0; }),
                      1)
                << what;
            const uint32_t info = b.tmk->reg(reg::FAILED_ACCESS_INT_INFO_31_00).value;
            b.scheduler.whileAsleep = nullptr;
            // Another word of the same page. With no trace at all there was neither a wait nor a
            // new check, so the route must have come from the decision kept after the first
            // access.
            EXPECT_TRUE(b.data->read32(0x80000004, &v)) << what;
            EXPECT_EQ(b.recorder.take(), std::vector<std::string>{}) << what;
            // A refused page is recorded once: no second record sets the overflow bit.
            EXPECT_EQ(b.tmk->reg(reg::FAILED_ACCESS_INT_INFO_31_00).value, info) << what;
        }
    }
}

// A caller that is not a scheduler thread cannot be put to sleep, so the access fails at once
// after one blocking trace. The first trace field is 0 because this is a write.
TEST(TMK330AccessCheck, OffAThreadAnAccessAbortsWithTheBlockingTrace) {
    TmkBench b;
    b.scheduler.onThread = false;
    EXPECT_FALSE(b.data->write32(0x80000000, 1));
    EXPECT_EQ(b.recorder.take(), std::vector<std::string>{"TMK_BlockingTransactions 0,80000000,0,ffffffff"});
    EXPECT_TRUE(b.scheduler.waited.empty());
}

TEST(TMK330Regions, DecisionWords) {
    struct Case {
        const char* what;
        bool override;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> regions;
        uint64_t address;
        // Bits 3:0 are the granted permissions, bits 17:10 tell which of the regions 0 to 7
        // contain the address, bit 18 means the default region and bit 19 an address above the top
        // of memory.
        uint32_t word;
    };
    // Tracing the last case: regions 2 and 5 set bits 12 and 15, which is 0x9000, and 5 & 4 leaves
    // permission 4, so the word is 0x9004. After reset the eight regions all cover 0 to 0xFFFF and
    // grant nothing, hence 0x3FC00. The override leaves those regions alone, so low memory stays
    // refused while 0x10000 falls into the default region with 0x4000F.
    const Case cases[] = {
        {"after reset everything above 0xFFFF is above memory", false, {}, 0x10000, 0x80000},
        {"after reset 0..0xFFFF lies in all eight regions with nothing granted", false, {}, 0x8000, 0x3FC00},
        {"override: low memory still refused", true, {}, 0xFFFF, 0x3FC00},
        {"override: the default region grants everything", true, {}, 0x10000, 0x4000F},
        {"override: the top is 0x0FFF_FFFF_FFFF", true, {}, 0x0FFFFFFFFFFFull, 0x4000F},
        {"override: one above the top", true, {}, 0x100000000000ull, 0x80000},
        {"overlapping regions grant only what both grant", true,
         {{2, {0x80000005, 0, 0x80000000, 0}}, {5, {0x80000004, 0, 0x80000000, 0}}}, 0x8000FFFF, 0x9004},
    };
    for (const Case& c : cases) {
        TmkBench b(mfw::Params{{"override_default_config", c.override ? "true" : "false"}});
        for (const auto& r : c.regions)
            for (uint32_t k = 0; k < 4; ++k)
                b.tmk->reg(reg::ACCESS_ADDRESS_MIN_31_00_0 + 0x10 * r.first + 4 * k).value = r.second[k];
        // The words were put straight into the NEXT halves of the model, without the bus. They
        // count for a decision only after this commit copies them into the NOW halves.
        if (!c.regions.empty()) b.tmk->commitNextRegisters();
        EXPECT_EQ(b.tmk->allRegions().decideAccess(c.address, 0), c.word) << c.what;
    }
}

TEST(TMK330Regions, MasksAndCommit) {
    TmkBench b;
    // Offset 0x30 is region 3. A maximum address keeps only its upper 16 bits, so region limits
    // move in steps of 64 KB.
    write(b, reg::ACCESS_ADDRESS_MAX_31_00_0 + 0x30, 0xFFFFFFFF);
    EXPECT_EQ(read(b, reg::ACCESS_ADDRESS_MAX_31_00_0 + 0x30), 0xFFFF0000u);
    write(b, reg::MEMORY_ADDRESS_MAX_31_00, 0x12345678);
    // The memory limit keeps bits 31:16 and 4:0, so 0x12345678 becomes 0x12340018. After the
    // commit this reads as top address 0x1234FFFF, with the low 16 bits filled with ones,
    // permission 0x8 and the response bit set.
    EXPECT_EQ(read(b, reg::MEMORY_ADDRESS_MAX_31_00), 0x12340018u);
    EXPECT_EQ(b.tmk->allRegions().topAddress(), 0xFFFFu); // not committed
    write(b, reg::DIRECT_CMD, 0xC);
    EXPECT_EQ(b.tmk->allRegions().topAddress(), 0x1234FFFFu);
    EXPECT_EQ(b.tmk->allRegions().defaultPermissions(0), 0x8u);
    EXPECT_TRUE(b.tmk->allRegions().responseBit());
}

// Follows the failed-access interrupt through a refusal, a clear, an overflow and the recovery
// from it. The steps build on each other, since each expected status depends on what the earlier
// ones left pending.
TEST(TMK330Interrupts, FailedAccessSequence) {
    TmkBench b(mfw::Params{}, kWithState);
    b.recorder.subscribe(b.tmk->debugObject()->componentTrace(), {"TMK330_Interrupt"});
    b.scheduler.onThread = false;
    std::vector<mfw::Signal::State> failed, any;
    Quorvel_Top_NMS::Signal_93 failedProbe, anyProbe;
    failedProbe.setValue.bindFunction([&](mfw::Signal::State s) { failed.push_back(s); });
    anyProbe.setValue.bindFunction([&](mfw::Signal::State s) { any.push_back(s); });
    b.tmk->findPort("failed_access_interrupt_signal").connectTo(failedProbe);
    b.tmk->findPort("all_or_interrupt_signal").connectTo(anyProbe);
    program(b, 0xFFFF0000, 0xF); // nothing granted
    // The Go inside program() has raised the state machine's event in bit 8. It is cleared first
    // so that the status read later holds the failed access alone.
    write(b, reg::INTERRUPT_CLR, 0x3F0); // the state commands' event
    write(b, reg::INTERRUPT_CONTROL, 0x10);
    b.recorder.take();
    // Connecting and programming may already have driven the probes. Emptying both lists here lets
    // the exact comparison below count only what the refused read causes.
    failed.clear();
    any.clear();
    uint32_t v = 0;
    b.data->read32(0x80000000, &v);
    EXPECT_EQ(read(b, reg::INTERRUPT_STATUS), 0x10u);
    EXPECT_EQ(failed, std::vector<mfw::Signal::State>{mfw::Signal::Set});
    EXPECT_EQ(any.back(), mfw::Signal::Set);
    std::vector<std::string> events = b.recorder.take();
    // The number in the interrupt trace is the status bit less 4: bit 4, the failed access, is 0,
    // and bit 8, the state machine, is 4. The trace marks a line being raised, so the clear that
    // follows adds none.
    EXPECT_EQ(std::count(events.begin(), events.end(), "TMK330_Interrupt 0"), 1);
    write(b, reg::INTERRUPT_CLR, 0x10);
    EXPECT_EQ(read(b, reg::INTERRUPT_STATUS), 0u);
    EXPECT_EQ(failed.back(), mfw::Signal::Clear);
    EXPECT_EQ(any.back(), mfw::Signal::Clear);
    events = b.recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "TMK330_Interrupt 0"), 0);
    // Two refusals without a clear: overflow, info invalid; a clear and a third: valid again.
    b.data->read32(0x80001000, &v);
    // The two reads use different pages, also different from the first one. A page's refusal is
    // kept, so a second read of the same page would not be recorded and could not set the overflow
    // bit.
    b.data->read32(0x80002000, &v);
    EXPECT_EQ(read(b, reg::INTERRUPT_STATUS), 0x100010u);
    EXPECT_EQ(read(b, reg::FAILED_ACCESS_INT_INFO_31_00) & 1u, 0u);
    EXPECT_EQ(read(b, reg::FAILED_ACCESS_INT_INFO_63_32), 0u);
    write(b, reg::INTERRUPT_CLR, 0x3FF);
    EXPECT_EQ(read(b, reg::INTERRUPT_STATUS), 0x100000u); // overflow bits stay
    b.data->write32(0x80003000, 1);
    // The new event finds bit 4 clear and replaces the old overflow mark, so the status is 0x10
    // and not 0x100010. This is how the overflow bit goes away, as a write to INTERRUPT_CLR leaves
    // it standing.
    EXPECT_EQ(read(b, reg::INTERRUPT_STATUS), 0x10u);
    EXPECT_EQ(read(b, reg::FAILED_ACCESS_INT_INFO_31_00) & 0x2001u, 0x2001u); // valid, a write
    EXPECT_EQ(read(b, reg::FAILED_ACCESS_INT_INFO_63_32), 0x80000000u);
}

// An interrupt line is raised and traced only if something is connected to it, while the combined
// line works whether or not the individual one has a peer. The probes are therefore bound at
// different points of the test.
TEST(TMK330Interrupts, LinesWithoutPeersAndTheArchFsmLine) {
    TmkBench b(mfw::Params{}, kWithState);
    b.recorder.subscribe(b.tmk->debugObject()->componentTrace(), {"TMK330_Interrupt"});
    b.scheduler.onThread = false;
    std::vector<mfw::Signal::State> any, fsm;
    Quorvel_Top_NMS::Signal_93 anyProbe, fsmProbe;
    anyProbe.setValue.bindFunction([&](mfw::Signal::State s) { any.push_back(s); });
    b.tmk->findPort("all_or_interrupt_signal").connectTo(anyProbe);
    program(b, 0xFFFF0000, 0xF);
    write(b, reg::INTERRUPT_CONTROL, 0x10);
    uint32_t v = 0;
    b.data->read32(0x80000000, &v);
    EXPECT_EQ(any.back(), mfw::Signal::Set); // the failed-access line itself has no peer
    std::vector<std::string> events = b.recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "TMK330_Interrupt 0"), 0);
    // With the arch-FSM line bound and its status pending, every control write fires it again.
    fsmProbe.setValue.bindFunction([&](mfw::Signal::State s) { fsm.push_back(s); });
    b.tmk->findPort("arch_fsm_interrupt_signal").connectTo(fsmProbe);
    // The state event of program() was never cleared, so bit 8 is still pending when its enable is
    // written. The second, identical write is deliberate: the line is driven on the write itself
    // and not only on a change of the enables.
    write(b, reg::INTERRUPT_CONTROL, 0x3F0);
    write(b, reg::INTERRUPT_CONTROL, 0x3F0);
    events = b.recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "TMK330_Interrupt 4"), 2);
    EXPECT_EQ(fsm, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Set}));
    // All enables 0: every line clear though the status stays.
    write(b, reg::INTERRUPT_CONTROL, 0);
    EXPECT_EQ(fsm.back(), mfw::Signal::Clear);
    EXPECT_EQ(any.back(), mfw::Signal::Clear);
}

TEST(TMK330Commands, IntegrationConfigFlagsOnRisingBits) {
    TmkBench b;
    struct Step {
        uint32_t value;
        bool pending1, pending2;
        uint32_t stored;
    };
    // A flag is set only if its bit goes from 0 to 1 in this very write, and any other write
    // withdraws it. Writing 0x6 twice therefore ends with both flags off. From 0x2 to 0xF only bit
    // 2 rises, so only the second flag is set, and the register keeps three bits, 0x7. The steps
    // share one bench because each depends on the value stored before it.
    const Step steps[] = {{0x6, true, true, 0x6}, {0x6, false, false, 0x6}, {0x2, false, false, 0x2},
                          {0xF, false, true, 0x7}, {0x0, false, false, 0x0}, {0x2, true, false, 0x2}};
    for (const Step& s : steps) {
        write(b, reg::INTEG_CFG, s.value);
        EXPECT_EQ(b.tmk->injectPending1(), s.pending1) << s.value;
        EXPECT_EQ(b.tmk->injectPending2(), s.pending2) << s.value;
        EXPECT_EQ(read(b, reg::INTEG_CFG), s.stored) << s.value;
    }
}

TEST(TMK330Commands, InjectionOnTheNextPermittedWrite) {
    struct Case {
        const char* what;
        std::vector<uint32_t> integ;
        uint32_t queueFill; // words of QUEUE_ALLOCATE_CONTROL set to all ones, from the first
        std::vector<uint32_t> kinds;
        uint32_t entry;
    };
    // Either bit alone gives a kind 4 record, and both together give one record of kind 5 in place
    // of two. The entry is the first free queue entry: one full word gives 32. With four full
    // words there is none, and 255 stands for that; only its low seven bits, 0x7F, reach the
    // record.
    const Case cases[] = {
        {"bit 1: kind 4, once", {0x2}, 0, {4}, 0},
        {"bits 1 and 2: kind 5", {0x6}, 1, {5}, 32},
        {"written twice: withdrawn", {0x6, 0x6}, 0, {}, 0},
        {"every queue entry taken", {0x4}, 4, {4}, 255},
    };
    for (const Case& c : cases) {
        TmkBench b;
        b.scheduler.onThread = false;
        // This has to come before program(), because the queue registers refuse writes once the
        // controller is Ready.
        for (uint32_t w = 0; w < c.queueFill; ++w) write(b, reg::QUEUE_ALLOCATE_CONTROL_031_000 + 4 * w, 0xFFFFFFFF);
        program(b, 0xFFFF000F, 0xF);
        // The request is made after Go and is then still waiting when the accesses start. A second
        // identical write is no rising edge, so it withdraws the request.
        for (uint32_t v : c.integ) write(b, reg::INTEG_CFG, v);
        uint32_t v = 0;
        b.data->read32(0x80000040, &v); // reads never inject
        // The read before this must leave the request untouched, and this write takes it. The
        // later write goes to another address, so the address check below also shows which of the
        // two was recorded.
        b.data->write32(0x80000044, 1);
        b.data->write32(0x80000048, 1);
        std::vector<uint32_t> kinds;
        if (b.tmk->reg(reg::ERR4STATUS).value) kinds.push_back(4);
        if (b.tmk->reg(reg::ERR5STATUS).value) kinds.push_back(5);
        EXPECT_EQ(kinds, c.kinds) << c.what;
        if (!c.kinds.empty()) {
            const uint64_t misc1 = c.kinds[0] == 4 ? reg::ERR4MISC1 : reg::ERR5MISC1;
            // The queue entry sits in bits 10:4 of the MISC1 word, so entry 32 adds 0x200. The
            // mask on the expected side brings 255 down to what the field can hold.
            EXPECT_EQ((b.tmk->reg(misc1).value >> 4) & 0x7Fu, c.entry & 0x7Fu) << c.what;
            // The record holds the decode of the write's own address, not of its page.
            const DecodedAddressView d(b.tmk->decodeDramAddress(b.tmk->shutterAddress(0x80000044)));
            const uint64_t addr0 = c.kinds[0] == 4 ? reg::ERR4ADDR0 : reg::ERR5ADDR0;
            EXPECT_EQ(b.tmk->reg(addr0).value, d.addr0()) << c.what;
        }
        // An injection consumes its request bits; a withdrawn request leaves them stored.
        EXPECT_EQ(read(b, reg::INTEG_CFG), c.kinds.empty() ? c.integ.back() : 0u) << c.what;
    }
}

TEST(TMK330Dram, DecodeByTheGeometryInForce) {
    struct Case {
        const char* what;
        uint32_t decodeControl; // committed into DECODE_CONTROL_NOW; 0 keeps the reset value
        uint64_t address;
        TMK330::DecodedAddress expect; // row, coordinate24, coordinate29, bank, column, byteOffset
        bool warns;
    };
    // With the reset geometry 0x12345678 splits like this: the low four bits are the byte offset
    // 0x8, bits 13:4 the column 0x167, the bank 0x1 starts at bit 14 and the row is the address
    // shifted right by 17, 0x91A. The first address for bank select shift 1 gives bank 1 either
    // way; the second, with address bits 7:6 equal to 2, is the one that tells the two rules
    // apart.
    const Case cases[] = {
        {"reset geometry", 0, 0x12345678, {0x91A, 0, 0, 0x1, 0x167, 0x8}, false},
        {"two equal orders: the default order, with the warning", 0x1A2000, 0x12345678, {0x91A, 0, 0, 0x1, 0x167, 0x8},
         true},
        {"an order of 0", 0x1A1000 & ~0x1C00u, 0x12345678, {0x91A, 0, 0, 0x1, 0x167, 0x8}, true},
        {"bank select shift 1: bank bits 1:0 from address bits 7:6", 0x1A3010, 0x12345678,
         {0x91A, 0, 0, 0x1, 0x167, 0x8}, false},
        {"bank select shift 1, address bits 7:6 = 2", 0x1A3010, (0x12345680 & ~0x40ull) | 0x80,
         {0x91A, 0, 0, 0x2, 0x168, 0x0}, false},
    };
    for (const Case& c : cases) {
        TmkBench b;
        if (c.decodeControl) {
            // The value is assigned to the model directly, so the mask is applied here by hand.
            // The decode uses the geometry in force, which makes the commit that follows
            // necessary.
            b.tmk->reg(reg::DECODE_CONTROL).value = c.decodeControl & 0x3FFC70u;
            b.tmk->commitNextRegisters();
        }
        b.messages.clear();
        const TMK330::DecodedAddress d = b.tmk->decodeDramAddress(c.address);
        EXPECT_EQ(d.row, c.expect.row) << c.what;
        EXPECT_EQ(d.coordinate24, c.expect.coordinate24) << c.what;
        EXPECT_EQ(d.coordinate29, c.expect.coordinate29) << c.what;
        EXPECT_EQ(d.bank, c.expect.bank) << c.what;
        EXPECT_EQ(d.column, c.expect.column) << c.what;
        EXPECT_EQ(d.byteOffset, c.expect.byteOffset) << c.what;
        // Exactly one warning for an order field that cannot be used, and none for a valid one.
        // Decoding still goes on with the default order, which is why these cases expect the same
        // coordinates as the reset geometry.
        EXPECT_EQ(b.messages.size(), c.warns ? 1u : 0u) << c.what;
        if (c.warns && !b.messages.empty()) {
            EXPECT_EQ(b.messages[0],
                      "Unsupported range or invalid order value in decode_control register. Using default values.");
        }
    }
}

TEST(TMK330Dram, TranslationAndShuttering) {
    struct Case {
        const char* what;
        uint32_t addressMap;
        std::vector<std::pair<uint32_t, uint32_t>> shutters; // register index, value
        uint64_t in;
        uint64_t translated;
        uint64_t shuttered;
    };
    // Translation moves a window down and leaves addresses outside any window as they are;
    // shuttering then works on the translated result. In mode 3, 0x40080000000 first loses bit 42
    // and becomes 0x80000000, which maps to 0. A shutter field of 1 lets bit 6 take bit 7, and 3
    // lets bit 47 take bit 50. The source bit stays, so 0x80 becomes 0xC0.
    const Case cases[] = {
        {"mode 1, first window", 1, {}, 0x80001000, 0x1000, 0x1000},
        {"mode 1, end of the first window", 1, {}, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {"mode 1, second window", 1, {}, 0x880000000, 0x80000000, 0x80000000},
        {"mode 1, between windows", 1, {}, 0x100000000, 0x100000000, 0x100000000},
        {"mode 2", 2, {}, 0x8080000000, 0x80000000, 0x80000000},
        {"mode 2, third range", 2, {}, 0x10000000000, 0x8000000000, 0x8000000000},
        {"mode 2, outside", 2, {}, 0xC00000000000, 0xC00000000000, 0xC00000000000},
        {"mode 3 cuts to 42 bits first", 3, {}, 0x40080000000, 0x0, 0x0},
        {"mode 3 below 2^42", 3, {}, 0x3FFFFFFFFFF, 0x37FFFFFFFFF, 0x37FFFFFFFFF},
        {"mode 0 with bit 12: bit 28 cleared", 0x1000, {}, 0x10000000, 0x10000000, 0x0},
        {"bit 6 takes bit 7", 0, {{0, 0x1}}, 0x80, 0x80, 0xC0},
        {"bit 6 takes bit 7 (clear)", 0, {{0, 0x1}}, 0x40, 0x40, 0x0},
        {"bit 47 takes bit 50", 0, {{5, 0x30}}, uint64_t(1) << 50, uint64_t(1) << 50, (uint64_t(1) << 50) | (uint64_t(1) << 47)},
    };
    for (const Case& c : cases) {
        TmkBench b;
        b.tmk->reg(reg::ADDRESS_MAP).value = c.addressMap;
        for (const auto& s : c.shutters) b.tmk->reg(reg::ADDRESS_SHUTTER_31_00 + 4 * s.first).value = s.second;
        b.tmk->commitNextRegisters();
        EXPECT_EQ(b.tmk->translateAddress(c.in), c.translated) << c.what;
        // Called with the original address and not with the translated one, because shutterAddress
        // translates first. Passing it an already translated address would apply the window twice.
        EXPECT_EQ(b.tmk->shutterAddress(c.in), c.shuttered) << c.what;
    }
}

// The four words form one map of 128 entries in which a set bit means taken, and the lowest clear
// bit wins. Filling one word moves the answer to 32, and with only the last bit left it is 127. A
// full map gives -1, which callers must be ready for.
TEST(TMK330Dram, FirstFreeQueueEntry) {
    TmkBench b;
    EXPECT_EQ(b.tmk->firstFreeQueueEntry(), 0);
    b.tmk->reg(reg::QUEUE_ALLOCATE_CONTROL_031_000).value = 0xFFFFFFFF;
    EXPECT_EQ(b.tmk->firstFreeQueueEntry(), 32);
    b.tmk->reg(reg::QUEUE_ALLOCATE_CONTROL_063_032).value = 0xFFFFFFFF;
    b.tmk->reg(reg::QUEUE_ALLOCATE_CONTROL_095_064).value = 0xFFFFFFFF;
    b.tmk->reg(reg::QUEUE_ALLOCATE_CONTROL_127_096).value = 0x7FFFFFFF;
    EXPECT_EQ(b.tmk->firstFreeQueueEntry(), 127);
    b.tmk->reg(reg::QUEUE_ALLOCATE_CONTROL_127_096).value = 0xFFFFFFFF;
    EXPECT_EQ(b.tmk->firstFreeQueueEntry(), -1);
}

// The values differ from field to field, so a record that mixed up two of them would not give the
// expected words. Both kinds of record use them, and a test that needs another address changes a
// single field.
TMK330::DecodedAddress sample() {
    TMK330::DecodedAddress a;
    a.row = 0x1234;
    a.column = 0x56;
    a.bank = 3;
    a.coordinate24 = 1;
    a.coordinate29 = 2;
    return a;
}

TEST(TMK330Ras, ResetValuesAndARecordFour) {
    TmkBench b(mfw::Params{}, kWithState);
    b.recorder.subscribe(b.tmk->debugObject()->componentTrace(), {"TMK330_DetectedRASError"});
    // The seven error records lie 0x40 apart, and their first registers all read the same value
    // after reset.
    for (uint64_t fr : {0x700u, 0x740u, 0x780u, 0x7C0u, 0x800u, 0x840u, 0x880u}) EXPECT_EQ(read(b, fr), 0x9AAu);
    EXPECT_EQ(read(b, reg::ERR0CTLR1), 0xF0u);
    std::vector<mfw::Signal::State> cfh;
    Quorvel_Top_NMS::Signal_93 probe;
    probe.setValue.bindFunction([&](mfw::Signal::State s) { cfh.push_back(s); });
    b.tmk->findPort("interrupt_cfh_master").connectTo(probe);
    // Bit 3 enables the line probed here. It is written while the controller is still in Config,
    // because this register refuses writes in Ready.
    write(b, reg::ERR0CTLR0, 0x8); // in Config
    b.recorder.take();
    b.tmk->ras().recordRasError(4, 0, sample());
    struct Want {
        uint64_t offset;
        uint32_t value;
    };
    // ADDR0 is bank 3, row 0x1234 and column 0x56 packed together. The low bits of MISC1 hold the
    // bank, with queue entry 0 above them. The counter in MISC2 starts at 1, and ERRGSR shows the
    // record by its own bit, 1 << 4.
    for (const Want& w : {Want{reg::ERR4ADDR0, 0x3048D056}, Want{reg::ERR4ADDR1, 0x11}, Want{reg::ERR4MISC0, 0x9048D056},
                          Want{reg::ERR4MISC1, 0xA0000003}, Want{reg::ERR4STATUS, 0xC5000006}, Want{reg::ERR4MISC2, 1},
                          Want{reg::ERRGSR, 0x10}})
        EXPECT_EQ(read(b, w.offset), w.value) << std::hex << w.offset;
    EXPECT_EQ(cfh.back(), mfw::Signal::Set);
    std::vector<std::string> events = b.recorder.take();
    EXPECT_EQ(events.front(), "TMK330_DetectedRASError 4");
    // A wrong acknowledge changes nothing; the right one clears the record and the line.
    write(b, reg::ERR4STATUS, 0xC5000007);
    // The acknowledge differed from the status in its lowest bit only, and that is enough to have
    // it ignored: record and line stay as they were. Writing back the value just read clears both.
    EXPECT_EQ(read(b, reg::ERR4STATUS), 0xC5000006u);
    EXPECT_EQ(cfh.back(), mfw::Signal::Set);
    write(b, reg::ERR4STATUS, 0xC5000006);
    EXPECT_EQ(read(b, reg::ERR4STATUS), 0u);
    EXPECT_EQ(cfh.back(), mfw::Signal::Clear);
    // The acknowledge removes only the top bit of MISC0 and keeps the address of the last error,
    // so 0x9048D056 becomes 0x1048D056.
    EXPECT_EQ(read(b, reg::ERR4MISC0), 0x1048D056u);
    EXPECT_EQ(read(b, reg::ERRGSR), 0u);
}

TEST(TMK330Ras, RecordFourCounterOverflow) {
    TmkBench b;
    std::vector<mfw::Signal::State> oflow;
    Quorvel_Top_NMS::Signal_93 probe;
    probe.setValue.bindFunction([&](mfw::Signal::State s) { oflow.push_back(s); });
    b.tmk->findPort("interrupt_combined_oflow_master").connectTo(probe);
    write(b, reg::ERR0CTLR0, 0x100);
    // The counter is set to one below its limit so that a single error overflows it. Bit 15 of the
    // register then reads as the overflow mark: 0x7FFF + 1 = 0x8000.
    write(b, reg::ERR4MISC2, 0x7FFF);
    b.tmk->ras().recordRasError(4, 0, sample());
    EXPECT_EQ(read(b, reg::ERR4MISC2), 0x8000u);
    // Compared with a plain record, 0xC5000006, the overflow adds bits 27 and 25. Together with
    // bit 8 of ERR0CTLR0, written above, it raises the combined overflow line.
    EXPECT_EQ(read(b, reg::ERR4STATUS), 0xCF000006u);
    EXPECT_EQ(oflow.back(), mfw::Signal::Set);
    b.tmk->ras().recordRasError(4, 0, sample()); // valid and overflowed: counted nowhere
    EXPECT_EQ(read(b, reg::ERR4MISC2), 0x8000u);
    write(b, reg::ERR4MISC2, 0);
    EXPECT_EQ(read(b, reg::ERR4MISC2), 0u);
    // Writing 0 to the counter also takes the overflow out of the status. The expected value works
    // out to 0xC5000006, so the record itself stays valid and only bits 27 and 25 go, along with
    // the line.
    EXPECT_EQ(read(b, reg::ERR4STATUS), (0xC5000006u & ~0x02000000u) | 0x01000000u);
    EXPECT_EQ(oflow.back(), mfw::Signal::Clear);
}

TEST(TMK330Ras, RecordFive) {
    TmkBench b;
    std::vector<mfw::Signal::State> fh;
    Quorvel_Top_NMS::Signal_93 probe;
    probe.setValue.bindFunction([&](mfw::Signal::State s) { fh.push_back(s); });
    b.tmk->findPort("interrupt_fh_master").connectTo(probe);
    write(b, reg::ERR0CTLR0, 0x4);
    b.tmk->ras().recordRasError(5, 9, sample());
    EXPECT_EQ(read(b, reg::ERR5STATUS), 0xC4800006u);
    EXPECT_EQ(read(b, reg::ERR5MISC2), 1u);
    // Entry 9 lands in bits 10:4 as 0x90 and bank 3 below it, which gives the low byte 0x93.
    EXPECT_EQ(read(b, reg::ERR5MISC1), 0xA0000093u);
    EXPECT_EQ(read(b, reg::ERRGSR), 0x20u);
    EXPECT_EQ(fh.back(), mfw::Signal::Set);
    b.tmk->ras().recordRasError(5, 9, sample()); // not acknowledged: overflow only
    // An error that meets an unacknowledged record adds bit 27 and nothing else; the counter stays
    // at 1. The acknowledge that follows therefore has to carry the new status, 0xCC800006, and
    // not the one read before.
    EXPECT_EQ(read(b, reg::ERR5STATUS), 0xCC800006u);
    EXPECT_EQ(read(b, reg::ERR5MISC2), 1u);
    write(b, reg::ERR5STATUS, 0xCC800006);
    EXPECT_EQ(read(b, reg::ERR5STATUS), 0u);
    EXPECT_EQ(fh.back(), mfw::Signal::Clear);
    // With ERRGSR bit 5 written by software the next record leaves MISC0/MISC1 and MV alone.
    write(b, reg::ERRGSR, 0x20);
    const uint32_t misc0 = read(b, reg::ERR5MISC0);
    TMK330::DecodedAddress other = sample();
    other.row = 0x1;
    b.tmk->ras().recordRasError(5, 1, other);
    // Bit 26 is missing here, which marks the MISC words as not belonging to this error. The
    // address is still replaced: row 1 shifted by 10 is 0x400, and with column 0x56 and bank 3 it
    // reads 0x30000456. The counter goes to 2, so the earlier acknowledge had not reset it.
    EXPECT_EQ(read(b, reg::ERR5STATUS), 0xC0800006u);
    EXPECT_EQ(read(b, reg::ERR5MISC0), misc0);
    EXPECT_EQ(read(b, reg::ERR5ADDR0), 0x30000456u);
    EXPECT_EQ(read(b, reg::ERR5MISC2), 2u);
    // Other kinds do nothing.
    b.tmk->ras().recordRasError(3, 0, sample());
    EXPECT_EQ(read(b, reg::ERR5MISC2), 2u);
}

TEST(TMK330Construction, OverrideParameterAndReset) {
    struct Case {
        const char* text;
        bool on;
    };
    // Off only for "false" in any case, "0" and the empty text; any other text is on, without
    // a warning.
    const Case cases[] = {{"true", true},   {"1", true},     {"yes", true},   {"0", false},
                          {"false", false}, {"FALSE", false}, {"FaLsE", false}, {"", false},
                          {"no", true},     {"off", true},   {"2", true},     {"00", true},
                          {"0x0", true},    {" 0", true},    {"abc", true}};
    for (const Case& c : cases) {
        // Captures standard error around the construction, since a complaint about the parameter's
        // text would appear there and is not wanted for any of these values.
        testing::internal::CaptureStderr();
        TmkBench b(mfw::Params{{"override_default_config", c.text}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
        EXPECT_EQ(b.tmk->overrideFlag(), c.on) << c.text;
        // The first round looks at the controller as constructed, the second after a reset pulse,
        // because the override has to be applied again by each reset and not once at the start.
        for (int round = 0; round < 2; ++round) {
            // The override puts only the state itself into the status register, 0x3, unlike an
            // accepted Go, which leaves 0x33.
            EXPECT_EQ(read(b, reg::MEMC_STATUS), c.on ? 0x3u : 0x0u) << c.text;
            // Both halves must hold the override's values. If only the NOW half did, the next
            // commit would copy the old NEXT value over it and undo the override.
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
    for (const Case& c : cases) {
        TmkBench pass(mfw::Params{{"passthrough_debug_access", c.text}});
        EXPECT_EQ(pass.tmk->passthroughFlag(), c.on) << c.text;
    }
}

// The override is an entry into Ready: threads that began waiting before it wake.
TEST(TMK330Construction, OverrideAtResetWakesWaiters) {
    TmkBench b(mfw::Params{{"override_default_config", "true"}});
    write(b, reg::MEMC_CMD, 0); // Config
    // Taken after construction and after the Config command, because the override has already
    // entered Ready once by then. Only the notification caused by the reset below may be counted.
    const int before = b.scheduler.signals.at(0)->notifies;
    b.control.reset(0);
    EXPECT_TRUE(b.tmk->isReady());
    EXPECT_EQ(b.scheduler.signals.at(0)->notifies, before + 1);
}

// Debuggers see the controller as "TMK-330", with every mapped register in "Default" and no
// other group.
TEST(TMK330Construction, DebugViewTargetName) {
    TmkBench b;
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(b.tmk->debugObject()->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "TMK-330");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    EXPECT_EQ(features.nrRegisterGroups, 1u);
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(b.tmk->debugObject()->HUVERegGetGroups(0, 4, &n, groups), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(groups[0].name, "Default");
    EXPECT_EQ(groups[0].numRegsInGroup, 420u);
}

// A debugger finds the controller in the debug map as the hand-written components'
// register-table interface "TMKBase": it has no feature command of its own, and its registers
// read what the bus reads.
TEST(TMK330Construction, TheDebugMapHoldsTheRegisterTableInterfaceWithNoFeatureCommand) {
    TmkBench b;
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    // This has to stop the test, because the subscript below would insert a null entry for a
    // missing name.
    ASSERT_EQ(map.count(b.tmk->getName()), 1u);
    vrtapi::CAInterface* entry = map[b.tmk->getName()];
    EXPECT_NE(dynamic_cast<qzs::HUVEInterface*>(entry), nullptr);
    EXPECT_NE(dynamic_cast<TMKBaseNS::TMKBase_HUVE*>(entry), nullptr);
    auto* view = dynamic_cast<mfw::HUVEBase*>(entry);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getInstanceName(), "TMKBase");
    uint32_t rev = 0;
    // The interface is asked for by name, as a debugger would do it, and the rest of the test goes
    // through the pointer obtained here and not through the model's own object.
    auto* huve = static_cast<vrtapi::HUVE*>(entry->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    // The marker shows that an unknown command leaves the caller's buffer untouched, in addition
    // to returning the error status.
    char answer[64] = "-";
    EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand);
    EXPECT_STREQ(answer, "-");
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "TMK-330");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    vrtapi::HUVERegInfo_t first;
    uint32_t listed = 0;
    ASSERT_EQ(huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1, &listed, &first), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(listed, 1u);
    // The register map is ordered by offset, so its first entry is the lowest register. The debug
    // listing must start with the same one, and the map's key then serves as the bus offset for
    // comparing the two reads.
    const auto lowest = b.tmk->registerMap().begin();
    EXPECT_EQ(std::string(first.name), lowest->second->name);
    vrtapi::HUVEReg_t r;
    r.regNumber = first.regNumber;
    uint32_t done = 0;
    ASSERT_EQ(huve->HUVERegRead(1, &r, &done, 1), vrtapi::HUVE_STATUS_OK);
    uint32_t seen = 0;
    std::memcpy(&seen, r.bytes, 4);
    EXPECT_EQ(seen, read(b, lowest->first));
}

TEST(TMK330Construction, BuiltByTypeName) {
    memory_controllers_models::linkAll();
    mfw::ComponentFactory* f = gen::newComponentFactory("TMK330");
    ASSERT_NE(f, nullptr);
    // A debugger shows the factory by its class.
    int status = -1;
    // The demangled name is in a buffer from malloc, so it has to be given back with free and not
    // with delete.
    char* cls = abi::__cxa_demangle(typeid(*f).name(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(cls, "TMK330ComponentFactory");
    std::free(cls);
    // Scheduler and context are declared before the component so that they are destroyed after it,
    // since the component was built with a pointer to the context.
    mctest::Scheduler scheduler;
    vp_testing::ModelContext context(&scheduler);
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("mem:tmk", &context, {{"override_default_config", "1"}}));
    // The factory is given back while the component lives on: from here on only the unique pointer
    // owns the component, and the factory must not be used again.
    f->release();
    auto* tmk = dynamic_cast<Controller*>(c.get());
    ASSERT_NE(tmk, nullptr);
    EXPECT_TRUE(tmk->isReady());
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
    // An address inside a range is moved by that range's offset, and one outside comes back
    // unchanged, as 0x7FFFFFFF and 0x100000000 do. In the first case 0x880000010 less 0x800000000
    // gives 0x80000010. The upper ranges do not map to 0 but start at 0x8000000000, which is why
    // their expected values add it back.
    const Case cases[] = {{true, 0x880000010ull, 0x80000010ull}, {true, 0x7FFFFFFFull, 0x7FFFFFFFull},
                          {true, 0x80000000ull, 0x0ull},         {true, 0xFFFFFFFFFFFull, 0xFFFFFFFFFFFull - 0x88000000000ull + 0x8000000000ull},
                          {false, 0x8080000000ull, 0x80000000ull}, {false, 0xBFFFFFFFFFFFull, 0xBFFFFFFFFFFFull - 0x10000000000ull + 0x8000000000ull},
                          {false, 0x100000000ull, 0x100000000ull}};
    for (const Case& c : cases)
        EXPECT_EQ(Controller::translate(c.tableA ? b.tmk->ppdRanges() : b.tmk->basalRanges(), c.in), c.out)
            << std::hex << c.in;
    EXPECT_EQ(b.tmk->ppdRanges().size(), 4u);
    EXPECT_EQ(b.tmk->basalRanges().size(), 3u);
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
    // The order of the fields is the order of the values in the recorded text.
    // TMK330_ArchStateUpdate 1,3,0,3 therefore reads as success, command 3, from state 0 to state
    // 3, and changing the order would break the traces expected in the tests above.
    EXPECT_EQ(fields, (std::vector<std::string>{"SUCCESS", "CMD", "CURRENT_STATE", "NEW_STATE"}));
    EXPECT_EQ(b.tmk->debugObject()->componentTrace().getNumOfTraceSources(), 12u);
    RZO::v1::TraceSource* r = b.tmk->debugObject()->componentTrace().getTraceSourceByName("TMK330_DetectedRASError");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->getDescription(), "TMK330 RAS error detected. DISPLAY TMK330 RAS_ERROR: %{RAS_ERROR}.");
    RZO::v1::TraceSource* i = b.tmk->debugObject()->componentTrace().getTraceSourceByName("TMK330_Interrupt");
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->getDescription(), "TMK330 interrupt raised. DISPLAY TMK330 INTERRUPT_RAISED: %{INTERRUPT_RAISED}.");
}

} // namespace
