// Breakpoints kept by the default debug implementation, and single stepping.
#include <gtest/gtest.h>

#include "exec_fixture.h"
#include "mfw/breakpoint.h"

using namespace vrtapi;
using namespace fixture;

namespace {

// The buffer starts zeroed, so when the interface has nothing to report and leaves it alone the
// result is the empty string. Tests rely on that to show that a call left no error text.
std::string errorText(mfw::HUVEBase& h) {
    char text[2048] = {};
    uint32_t n = 0;
    h.HUVEXfaceGetError(sizeof text, &n, text);
    return text;
}

// Numbers are searched for upwards from the last one given, so each step of this test depends on
// the numbers handed out and cleared before it.
TEST(Breakpoints, NumbersSkipZeroAllOnesAndNumbersInUse) {
    Target t(nullptr);
    uint32_t id = 0;
    auto r = programAt(0x10);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(1u, id);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(2u, id);
    // Clearing 1 does not make it the next number: the search goes on from 2, the last one given,
    // so the set that follows gets 3.
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptClear(1));
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(3u, id);

    // Wrapping: 0xFFFFFFFF and 0 are skipped, 1 is free again, 2 and 3 are taken.
    t.setLastBreakpointNumber(0xFFFFFFFEu);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(1u, id);
    // The starting point is the same as before, but 1 was taken by the previous set. With 1, 2 and
    // 3 in use the search now runs on to 4.
    t.setLastBreakpointNumber(0xFFFFFFFEu);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(4u, id);
}

// The number is given out once a request has passed the checks of its type, address and
// condition; a watch refused after that (its space or register, or what they allow) has used one.
TEST(Breakpoints, RefusedWatchesUseANumberEarlierRefusalsDoNot) {
    // One watch request that is refused, placed between two accepted program breakpoints. The
    // first of these gets 1; the second gets 3 if the refused watch had already drawn number 2,
    // and 2 if it was turned away before a number was drawn.
    struct Case {
        const char* what;
        uint32_t type;
        uint8_t trigger;
        uint32_t space;
        uint64_t addr;
        uint32_t regNumber;
        HUVEReturn_t status;
        uint32_t next; // the number the following program breakpoint gets
    };
    const Case cases[] = {
        {"memory write watch the space does not allow", HUVE_BPT_MEMORY, HUVE_BPT_TRIGGER_ON_WRITE, 0, 0x10, 0, 5, 3},
        {"memory watch of a space the listing lacks", HUVE_BPT_MEMORY, HUVE_BPT_TRIGGER_ON_WRITE, 2, 0x10, 0, 1, 3},
        {"register read watch the register does not allow", HUVE_BPT_REGISTER, HUVE_BPT_TRIGGER_ON_READ, 0, 0, 2, 5,
         3},
        {"register the map does not list", HUVE_BPT_REGISTER, HUVE_BPT_TRIGGER_ON_READ, 0, 0, 40, 1, 3},
        {"memory watch without a trigger", HUVE_BPT_MEMORY, 0, 0, 0x10, 0, 3, 2},
        {"memory watch outside every block", HUVE_BPT_MEMORY, HUVE_BPT_TRIGGER_ON_WRITE, 0, 0x1800, 0, 1, 2},
    };
    for (const Case& c : cases) {
        // A fresh target for each case restarts the numbering, which the expected values 1 and
        // `next` depend on.
        Target t(nullptr);
        uint32_t rev = 0;
        auto* dbg = static_cast<HUVE*>(t.ObtainInterface("vrtapi.HUVE2", 0, &rev));
        ASSERT_NE(nullptr, dbg);
        HUVETargetFeatures_t f;
        ASSERT_EQ(HUVE_STATUS_OK, dbg->HUVEXfaceGetFeatures(&f)); // counts spaces 0 and 1 only
        // The space is declared with id 7 but requests name it as 2, its place after spaces 0 and
        // 1. Its block starts at 0, so address 0x10 passes the address check, and the refusal
        // comes later, from the lookup in the listing, when a number has already been drawn.
        t.AddMemorySpace("late", "", 7, 8, 0xFF, 0);
        uint32_t multiples[32] = {1};
        ASSERT_NE(nullptr, t.addMemoryBlock(7, "late", "", 0, 0, 0x100, 0, HUVE_MEM_ReadWrite, multiples, &t));
        uint32_t id = 0;
        auto p = programAt(0x10);
        ASSERT_EQ(HUVE_STATUS_OK, dbg->HUVEBptSet(&p, &id));
        ASSERT_EQ(1u, id);
        auto w = programAt(c.addr, c.type);
        w.triggerType = c.trigger;
        w.address.location.spaceId = c.space;
        w.regNumber = c.regNumber;
        EXPECT_EQ(c.status, dbg->HUVEBptSet(&w, &id)) << c.what;
        // The id variable still held 1 from the accepted breakpoint, so a zero here shows that a
        // refusal overwrites the caller's value.
        EXPECT_EQ(0u, id) << c.what;
        // Repeating the accepted request makes the numbering visible: what it gets tells whether
        // the refusal in between consumed a number.
        ASSERT_EQ(HUVE_STATUS_OK, dbg->HUVEBptSet(&p, &id));
        EXPECT_EQ(c.next, id) << c.what;
        HUVEBptDescription_t list[4];
        uint32_t n = 0;
        ASSERT_EQ(HUVE_STATUS_OK, dbg->HUVEBptGetList(0, 4, &n, list));
        EXPECT_EQ(2u, n) << c.what << ": the refused watch is not listed";
    }
}

// A request that must be turned away, with the fields that differ from a plain program breakpoint
// and the exact answer expected.
struct Refusal {
    const char* what;
    uint32_t type;
    uint8_t trigger;
    uint64_t addr;
    uint32_t space;
    HUVEReturn_t status;
    const char* message; // after "Error in HUVE: HUVEBptSet(): "
};

TEST(Breakpoints, RefusalsGiveTheirStatusAndMessage) {
    // Type 6 and HUVE_BPT_USER_DEFINED share one wording but differ in status, 3 against 5, so
    // both columns matter. Address 0x1800 lies in the gap between the block that ends at 0x1000
    // and the one that holds 0x2004.
    const Refusal cases[] = {
        {"no trigger", HUVE_BPT_MEMORY, 0, 0x10, 0, 3,
         "No trigger type bit set in 'triggerType' for breakpoint of type 'HUVE_BPT_MEMORY'."},
        {"trigger 8", HUVE_BPT_MEMORY, 8, 0x10, 0, 3,
         "Unsupported trigger type bit set in 'triggerType' for breakpoint of type 'HUVE_BPT_MEMORY'."},
        {"register trigger 0", HUVE_BPT_REGISTER, 0, 0, 0, 3,
         "No trigger type bit set in 'triggerType' for breakpoint of type 'HUVE_BPT_REGISTER'."},
        {"exception", HUVE_BPT_EXCEPTION, 0, 0x10, 0, 5,
         "Breakpoint type 'vrtapi::HUVE_BPT_EXCEPTION' is not supported."},
        {"type 6", 6, 0, 0x10, 0, 3, "Unknown and unsupported breakpoint type '6'."},
        {"user defined", HUVE_BPT_USER_DEFINED, 0, 0x10, 0, 5, "Unknown and unsupported breakpoint type '32768'."},
        {"unknown space", HUVE_BPT_PROGRAM, 0, 0x10, 7, 1, "Cannot find memory space requested by breakpoint."},
        {"between blocks", HUVE_BPT_PROGRAM, 0, 0x1800, 0, 1, "Breakpoint for invalid address requested."},
        {"space without blocks", HUVE_BPT_PROGRAM, 0, 0x0, 1, 1, "Breakpoint for invalid address requested."},
    };
    for (const Refusal& c : cases) {
        Target t(nullptr);
        auto r = programAt(c.addr, c.type);
        r.triggerType = c.trigger;
        r.address.location.spaceId = c.space;
        // Starting from 99 proves that the refusal itself writes the zero checked below.
        uint32_t id = 99;
        EXPECT_EQ(c.status, t.HUVEBptSet(&r, &id)) << c.what;
        EXPECT_EQ(0u, id) << c.what;
        EXPECT_EQ(std::string("Error in HUVE: HUVEBptSet(): ") + c.message, errorText(t)) << c.what;
        EXPECT_TRUE(t.programBreakpoints().empty() && t.memoryBreakpoints().empty()) << c.what;
    }
}

TEST(Breakpoints, FeaturesConditionsAndPointersAreChecked) {
    // The second argument is a mask with one bit per breakpoint type, at the position of the
    // type's number. Only the program bit is set here, so a range breakpoint is refused for its
    // type although its address is valid.
    Target t(nullptr, 1u << HUVE_BPT_PROGRAM);
    uint32_t id = 0;
    auto r = programAt(0x10, HUVE_BPT_PROGRAM_RANGE);
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptSet(&r, &id));
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): Breakpoints of type 'HUVE_BPT_PROGRAM_RANGE' are not supported in this "
              "model.",
              errorText(t));

    r = programAt(0x10);
    r.formalCondition.conditionOperator = HUVE_BPT_COND_LESS_THAN_UNSIGNED;
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptSet(&r, &id));
    EXPECT_NE(std::string::npos, errorText(t).find("Unsupported condition operator"));

    r = programAt(0x10);
    setText(r.conditions, "x == 1");
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptSet(&r, &id));
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): Free form breakpoint conditions are not supported.", errorText(t));
    r.useFormalCondition = 1; // the text is then ignored
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));

    // A null request and a null id pointer share one message, which names both arguments and,
    // unlike the other messages checked in this test, ends in a newline.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, t.HUVEBptSet(nullptr, &id));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, t.HUVEBptSet(&r, nullptr));
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n",
              errorText(t));
}

TEST(Breakpoints, ConditionIsCompletedAndRangesMustFitABlock) {
    Target t(nullptr);
    uint32_t id = 0;
    // The request is an in and out argument. It goes in with useFormalCondition 0, EQUALS and no
    // condition text, and comes back as a formal, unconditional one, so a caller that reuses the
    // struct sees the changed fields.
    auto r = programAt(0x10);
    r.useFormalCondition = 0;
    r.formalCondition.conditionOperator = HUVE_BPT_COND_EQUALS;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&r, &id));
    EXPECT_EQ(1, r.useFormalCondition);
    EXPECT_EQ(HUVE_BPT_COND_UNCONDITIONAL, r.formalCondition.conditionOperator);

    // The block ends at 0x1000. A range of 16 from 0xFF8 would reach 0x1008 and is refused; from
    // 0xFF0 it ends exactly at 0x1000 and fits.
    auto range = programAt(0x1000 - 8, HUVE_BPT_PROGRAM_RANGE);
    range.sizeOfAddressRange = 16;
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptSet(&range, &id));
    range.address.location.addr = 0x1000 - 16;
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&range, &id));
    // Start plus size would wrap here: 0xFF0 + 0xFFFFFFFFFFFFFFFF gives 0xFEF, which lies below
    // the block's end. A check that merely compared that sum with the end would let the range
    // through.
    range.sizeOfAddressRange = ~0ull; // must not wrap around
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptSet(&range, &id));
}

TEST(Breakpoints, MemoryAndRegisterBreakpointsReadTheirValue) {
    Target t(nullptr);
    uint32_t id = 0;
    auto m = programAt(0x2004, HUVE_BPT_MEMORY);
    m.triggerType = HUVE_BPT_TRIGGER_ON_WRITE;
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptSet(&m, &id)) << "space does not allow write watches";
    t.allowWatch(true, true);
    // The byte must be in place before the breakpoint is set, because setting it reads the watched
    // location and keeps the result as lastValue, the value later changes are measured against.
    t.ram[0x2004] = 0xAB;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&m, &id));
    ASSERT_EQ(1u, t.memoryBreakpoints().size());
    EXPECT_EQ(1u, t.memoryBreakpoints()[0].unitSize);
    EXPECT_EQ(8u, t.memoryBreakpoints()[0].unitWidth);
    EXPECT_EQ(0xABu, t.memoryBreakpoints()[0].lastValue);

    auto reg = programAt(0, HUVE_BPT_REGISTER);
    reg.regNumber = 1;
    reg.triggerType = HUVE_BPT_TRIGGER_ON_READ;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&reg, &id));
    EXPECT_EQ(0x11u, t.registerBreakpoints()[0].lastValue);
    EXPECT_EQ(32u, t.registerBreakpoints()[0].unitWidth);
    // Two different refusals follow: register 2 exists but does not allow a read watch, while 40
    // is not in the register map at all. They differ in status, and the second names the index in
    // its message.
    reg.regNumber = 2;
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptSet(&reg, &id));
    reg.regNumber = 40;
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptSet(&reg, &id));
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): No register with index 40 found when querying registers for register "
              "breakpoint.",
              errorText(t));

    // Enabling re-reads; a reset re-reads and clears the status word.
    t.r1Value = 0x22;
    uint32_t regId = t.registerBreakpoints()[0].id;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptConfigure(regId, HUVE_BPT_Disable));
    HUVEBptRequest_t back;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptRead(regId, &back));
    EXPECT_EQ(0u, back.enabled);
    // The register already holds 0x22, yet disabling keeps the old 0x11. The stored value is
    // brought up to date by the enabling that follows, so a change made while the breakpoint was
    // off does not count as one seen by it.
    EXPECT_EQ(0x11u, t.registerBreakpoints()[0].lastValue);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptConfigure(regId, HUVE_BPT_Enable));
    EXPECT_EQ(0x22u, t.registerBreakpoints()[0].lastValue);
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptConfigure(77, HUVE_BPT_Enable));
    EXPECT_EQ("Error in HUVE: HUVEBptConfigure(): No breakpoint with id=77 found.", errorText(t));
}

// Watched spaces and registers are those the listings give debuggers.
TEST(Breakpoints, WatchesNeedAListedSpaceOrRegister) {
    Target t(nullptr);
    // Watches are allowed on the target's own spaces, so the acceptance in space 0 further down
    // can succeed and the refusals are about the listing.
    t.allowWatch(true, true);
    HUVETargetFeatures_t f;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEXfaceGetFeatures(&f)); // counts the two spaces
    // A space declared after the count is served but not listed for watching.
    t.AddMemorySpace("late", "", 7, 8, 0xFF, 0);
    uint32_t multiples[32] = {1};
    ASSERT_NE(nullptr, t.addMemoryBlock(7, "late", "", 0, 0, 0x100, 0, HUVE_MEM_ReadWrite, multiples, &t));
    uint32_t id = 99;
    auto m = programAt(0x10, HUVE_BPT_MEMORY);
    m.triggerType = HUVE_BPT_TRIGGER_ON_WRITE;
    m.address.location.spaceId = 2;
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptSet(&m, &id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): No memory space with index 2 found when querying for memory breakpoint.",
              errorText(t));
    EXPECT_TRUE(t.memoryBreakpoints().empty());
    // The same request with just the space changed is accepted, which shows that its trigger and
    // address were not the reason for the refusal.
    m.address.location.spaceId = 0;
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&m, &id));

    // A register in no group is not in the map.
    mfw::HUVERegisterDescriptor hidden;
    // The descriptor allows read watches, so permission is not what stops the request. The request
    // names it as 3, its position after the target's three registers, and not by its registerId of
    // 9; the empty group list keeps it out of the map.
    hidden.name = "HIDDEN";
    hidden.groups = "";
    hidden.registerId = 9;
    hidden.bitsWide = 32;
    hidden.storage = &t.roValue;
    hidden.readBptAllowed = 1;
    ASSERT_EQ(1, t.AddRegister(hidden));
    auto reg = programAt(0, HUVE_BPT_REGISTER);
    reg.triggerType = HUVE_BPT_TRIGGER_ON_READ;
    reg.regNumber = 3;
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptSet(&reg, &id));
    EXPECT_EQ("Error in HUVE: HUVEBptSet(): No register with index 3 found when querying registers for register "
              "breakpoint.",
              errorText(t));
    EXPECT_TRUE(t.registerBreakpoints().empty());
}

TEST(BreakpointObjects, UnitSizesAndValueReads) {
    // Converts a width in bits to whole bytes: 12 bits round up to 2, and 65 bits, which would
    // need 9, are capped at 8. A width of 0 gives 0.
    EXPECT_EQ(2u, mfw::Breakpoint::unitSizeFor(12));
    EXPECT_EQ(8u, mfw::Breakpoint::unitSizeFor(65));
    EXPECT_EQ(0u, mfw::Breakpoint::unitSizeFor(0));
    EXPECT_EQ(1u, mfw::Breakpoint::unitSizeFor(8));

    Target t(nullptr);
    mfw::Breakpoint program(5, programAt(0x10));
    // A program breakpoint watches no value, so reading one gives zero.
    EXPECT_EQ(0u, program.GetCurrentValue(&t));

    // A number past the table reads as OK with nothing read: zero, and no error.
    auto past = programAt(0, HUVE_BPT_REGISTER);
    past.regNumber = 55;
    EXPECT_EQ(0u, mfw::Breakpoint(5, past).GetCurrentValue(&t));
    EXPECT_EQ("", errorText(t));

    // A register whose read hook fails: the read is not refused, and its value is what the hook left.
    mfw::HUVERegisterDescriptor failing;
    failing.name = "BAD";
    failing.groups = "core";
    failing.registerId = 3;
    failing.bitsWide = 32;
    // The hook stores a value first and then reports failure, so the test can tell whether the
    // value survives a failed read.
    failing.intRead = [](int32_t, uint64_t* words, bool) {
        words[0] = 0x1234;
        return mfw::AccessFuncResult(1);
    };
    ASSERT_EQ(1, t.AddRegister(failing));
    auto r = programAt(0, HUVE_BPT_REGISTER);
    r.regNumber = 3; // after PC, R1 and RO
    mfw::Breakpoint reg(6, r);
    EXPECT_EQ(0x1234u, reg.GetCurrentValue(&t));
    EXPECT_EQ("", errorText(t));

    auto m = programAt(0x1800, HUVE_BPT_MEMORY);
    mfw::Breakpoint mem(7, m);
    // HUVEBptSet fills in the unit size, but this object is built directly, so the test has to set
    // it. Address 0x1800 is in no block, so the read fails: the result is zero and, unlike in the
    // register cases above, an error text is left.
    mem.unitSize = 1;
    EXPECT_EQ(0u, mem.GetCurrentValue(&t));
    EXPECT_EQ("Error in HUVE: Breakpoint::GetCurrentValue: Could not read memory value", errorText(t));

    // Several bytes, little-endian.
    t.ram[0x20] = 0x34;
    t.ram[0x21] = 0x12;
    mfw::Breakpoint wide(8, programAt(0x20, HUVE_BPT_MEMORY));
    // With two bytes the lower address supplies the low part: 0x34 + (0x12 << 8) = 0x1234.
    wide.unitSize = 2;
    EXPECT_EQ(0x1234u, wide.GetCurrentValue(&t));
}

TEST(Breakpoints, ListReadAndClearWalkProgramRegisterMemory) {
    Target t(nullptr);
    t.allowWatch(true, true);
    uint32_t id = 0;
    // The memory breakpoint is set first and so gets the lowest number, which makes the walk order
    // differ from the order of the numbers.
    auto mem = programAt(0x30, HUVE_BPT_MEMORY);
    mem.triggerType = HUVE_BPT_TRIGGER_ON_MODIFY;
    mem.temporary = 1;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&mem, &id)); // 1, memory list
    auto p = programAt(0x40);
    p.temporary = 1;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&p, &id)); // 2, program list
    p.temporary = 0;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptSet(&p, &id)); // 3, program list

    HUVEBptDescription_t list[4];
    uint32_t n = 9;
    // The arguments are the start position and the number wanted. The walk is 2, 3, 1, so starting
    // at position 1 skips breakpoint 2. The start is a position in the walk and not a breakpoint
    // number.
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptGetList(1, 2, &n, list));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(3u, list[0].bptNumber); // walk order: program 2, 3, then memory 1
    EXPECT_EQ(1u, list[1].bptNumber);
    EXPECT_EQ(HUVE_BPT_MEMORY, list[1].bptInfo.type);
    // Ten are asked for with room for four. That works because three exist and the count returned
    // is what was found, not what was requested.
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptGetList(0, 10, &n, list));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, t.HUVEBptGetList(0, 1, nullptr, list));
    EXPECT_EQ("Error in HUVE: HUVEBptGetList(): pointer 'actualNumOfBpts' must not be zero.", errorText(t));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, t.HUVEBptGetList(0, 1, &n, nullptr));
    EXPECT_EQ("Error in HUVE: HUVEBptGetList(): pointer 'breakpoints' must not be zero.", errorText(t));

    HUVEBptRequest_t back;
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEBptRead(42, &back));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, t.HUVEBptRead(1, nullptr));

    Recorder dbg;
    auto en = enableAll();
    // Registered after the breakpoints are set, so the recorder sees just the notices caused by
    // the clears below.
    t.HUVEXfaceAddCallback(&dbg, en.data());
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEBptClear(0xFFFFFFFFu)); // both temporary ones
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEBptGetList(0, 10, &n, list));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(3u, list[0].bptNumber);
    // With no temporary breakpoint left, the all-ones request is an error and not a silent
    // success. The numbering skips 0xFFFFFFFF, so this value cannot be mistaken for a real
    // breakpoint.
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptClear(0xFFFFFFFFu));
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEBptClear(9));
    // Removing two temporary breakpoints in one call gives a single refresh, and the two failed
    // clears give none.
    EXPECT_EQ((std::vector<std::string>{"refresh:4"}), dbg.events);
    // The recorder is declared after the target and so is destroyed first; it must be unregistered
    // before that, or the target would keep a pointer to a dead object.
    t.HUVEXfaceRemoveCallback(&dbg);
}

TEST(Breakpoints, HitsAreReportedToTheDebuggers) {
    Target t(nullptr);
    Recorder dbg;
    auto en = enableAll();
    t.HUVEXfaceAddCallback(&dbg, en.data());
    // No breakpoint 7 was ever set here: the hit is reported with the number handed in, without
    // needing an entry in the lists.
    t.notifyBreakpointHit(7);
    EXPECT_EQ((std::vector<std::string>{"mode:2,7"}), dbg.events);
    t.HUVEXfaceRemoveCallback(&dbg);
}

TEST(SingleStep, RefusalsBeforeAnythingRuns) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    // A non-zero third argument is refused, and so is a count other than 1. A non-zero second
    // argument asks for cycles instead, and that request goes to the engine with its count of 5,
    // whose answer is returned.
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEExecSingleStep(1, 0, 1));
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, t.HUVEExecSingleStep(2, 0, 0));
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, t.HUVEExecSingleStep(5, 1, 0)) << "the engine's stepCycle answer";
    EXPECT_EQ(5u, engine.cycles);
    engine.mode = HUVE_EXECMODE_Run;
    EXPECT_EQ(HUVE_STATUS_TargetBusy, t.HUVEExecSingleStep(1, 0, 0));
    // None of the requests above, refused or passed on as cycles, started a run.
    EXPECT_EQ(0, engine.runs);
}

TEST(SingleStep, StepBreakpointEndsTheStepEveryTime) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    Recorder dbg;
    auto en = enableAll();
    t.HUVEXfaceAddCallback(&dbg, en.data());

    // Several rounds are needed because a marker or breakpoint left over from one step would make
    // the next one answer TargetBusy. The program counter moves too, 0x100, 0x104, 0x108, so a
    // stale address would show.
    for (int round = 0; round < 3; ++round) {
        t.pcValue = 0x100 + 4 * round;
        ASSERT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0)) << round;
        ASSERT_EQ(1u, t.programBreakpoints().size());
        // This refers to an entry in the target's own list. The hit reported below removes that
        // entry, so the reference must not be used after that call.
        const mfw::Breakpoint& step = t.programBreakpoints()[0];
        EXPECT_EQ(HUVE_BPT_INST_STEP, step.request.type);
        EXPECT_EQ(t.pcValue, step.request.address.location.addr);
        // While a step by breakpoint is pending the marker holds the breakpoint's number; -1 means
        // that no step is pending.
        EXPECT_EQ(static_cast<int32_t>(step.id), t.stepMarker());
        EXPECT_EQ(HUVE_STATUS_TargetBusy, t.HUVEExecSingleStep(1, 0, 0)) << "a step is pending";
        engine.huveExec.callbackModeChangeRun();
        dbg.events.clear();
        // The model stops at the step's breakpoint, then the engine stops.
        t.notifyBreakpointHit(step.id);
        EXPECT_EQ(-1, t.stepMarker());
        EXPECT_TRUE(t.programBreakpoints().empty());
        EXPECT_TRUE(dbg.events.empty()) << "the step's own breakpoint is not passed on";
        engine.huveExec.callbackModeChangeStop();
        EXPECT_EQ((std::vector<std::string>{"mode:0,0"}), dbg.events) << "one stop, the engine's";
    }
    EXPECT_EQ(3, engine.runs);

    // A step that ends by the simulation stopping frees the next one as well.
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0));
    // The run notice has to come first: it is what ties the following stop to this step. No
    // breakpoint is hit, so the stop itself must clear the marker and remove the step's
    // breakpoint.
    engine.huveExec.callbackModeChangeRun();
    engine.huveExec.callbackModeChangeStop();
    EXPECT_EQ(-1, t.stepMarker());
    EXPECT_TRUE(t.programBreakpoints().empty());
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0));
    t.HUVEXfaceRemoveCallback(&dbg);
}

// A target whose program counter lies in the space its "PC_MEMSPACE" register names.
class BankedTarget : public mfw::HUVEBase {
public:
    explicit BankedTarget(mfw::SimulationContext* context) : mfw::HUVEBase("top.dsp", context) {
        // Handles step breakpoints and names register 0 as the program counter, which must agree
        // with the position of "PC" in the table below.
        features.handledBreakpoints = HUVE_TARGET_FEATURE_BPT_INST_STEP;
        features.nPCRegNum = 0;
        uint32_t multiples[32] = {1};
        // Both spaces have a block over the same addresses, so 0x40 is valid in either and the
        // space chosen for the step cannot be explained by the address check.
        for (uint32_t id : {0u, 1u}) {
            AddMemorySpace(id ? "data" : "program", "", id, 8, 0xFFFF, id == 0);
            addMemoryBlock(id, "ram", "", 0, 0, 0x1000, 0, HUVE_MEM_ReadWrite, multiples, nullptr);
        }
        mfw::HUVERegisterDescriptor regs[2];
        regs[0].name = "PC";
        regs[1].name = "PC_MEMSPACE";
        mfw::HUVERegisterHooks hooks[2];
        // Hooks are matched to descriptors by position, hooks[0] with regs[0]. They point at
        // members of this object, so tests change the registers by assigning pc and space, and the
        // object must stay where it is. The widths set below, 64 and 32 bits, match those members.
        hooks[0].storage = &pc;
        hooks[1].storage = &space;
        for (int i = 0; i < 2; ++i) {
            regs[i].groups = "core";
            regs[i].registerId = i;
            regs[i].bitsWide = i ? 32 : 64;
            regs[i].hasHooks = 1;
        }
        constructTables(regs, 2, hooks, 2, nullptr, 0, nullptr, 0);
    }
    uint64_t pc = 0x40;
    uint32_t space = 1;
};

TEST(SingleStep, StepBreakpointLiesInTheSpaceOfThePcMemSpaceRegister) {
    FakeEngine engine;
    FakeContext context(&engine);
    BankedTarget t(&context);
    HUVE& debugger = t;
    // A debugger reads the features and lists the registers before it steps.
    HUVETargetFeatures_t f;
    ASSERT_EQ(HUVE_STATUS_OK, debugger.HUVEXfaceGetFeatures(&f));
    HUVERegInfo_t regs[2];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, debugger.HUVERegGetMap(HUVE_REG_ALLGROUPS, 0, 2, &n, regs));
    // Using both values shows that the register is read anew for each step: a fixed space, or one
    // remembered from the first step, would fail one of the rounds.
    for (uint32_t space : {1u, 0u}) {
        t.space = space;
        ASSERT_EQ(HUVE_STATUS_OK, debugger.HUVEExecSingleStep(1, 0, 0));
        HUVEBptDescription_t listed;
        ASSERT_EQ(HUVE_STATUS_OK, debugger.HUVEBptGetList(0, 1, &n, &listed));
        ASSERT_EQ(1u, n);
        EXPECT_EQ(HUVE_BPT_INST_STEP, listed.bptInfo.type);
        EXPECT_EQ(0x40u, listed.bptInfo.address.location.addr);
        EXPECT_EQ(space, listed.bptInfo.address.location.spaceId);
        // Ends the pending step and removes its breakpoint; otherwise the second round would be
        // answered with TargetBusy.
        t.notifyBreakpointHit(listed.bptNumber);
    }
}

TEST(SingleStep, FailedRunRemovesTheStepBreakpoint) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    // The step's preparations must be undone when the engine refuses to run. A marker left behind
    // would block every later step as pending, and its breakpoint would stay in the list.
    engine.runResult = HUVE_STATUS_TargetBusy;
    EXPECT_EQ(HUVE_STATUS_TargetBusy, t.HUVEExecSingleStep(1, 0, 0));
    EXPECT_EQ(-1, t.stepMarker());
    EXPECT_TRUE(t.programBreakpoints().empty());
}

TEST(SingleStep, UnconnectedInterfaceCannotStep) {
    Target t(nullptr);
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, t.HUVEExecSingleStep(1, 0, 0));
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, t.HUVEExecSingleStep(1, 1, 0));
    EXPECT_EQ(-1, t.stepMarker());
    EXPECT_TRUE(t.programBreakpoints().empty());
}

// The component's instruction counter makes the step a counted one.
class CountingComponent : public mfw::ComponentWithPorts {
public:
    CountingComponent() : mfw::ComponentWithPorts("cpu") {
        // Binding the method makes the count available to whatever is connected to the port. A
        // target connected to it steps by count and sets no breakpoint.
        port.GetInstructionCount.bindImplementation(this, &CountingComponent::count);
    }
    HUVEReturn_t count(unsigned long& n) {
        // The count is written even when the result is an error, so a caller has to look at the
        // status before using it.
        n = instructions;
        return result;
    }
    mfw::HUVEProtocol port;
    unsigned long instructions = 1234;
    HUVEReturn_t result = HUVE_STATUS_OK;
};

TEST(SingleStep, ByInstructionCountWhenTheComponentCounts) {
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    CountingComponent cpu;
    t.huveProtocolPort().connectTo(cpu.port);
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0));
    // Zero marks a step by count. It cannot clash with a step breakpoint's number, because the
    // numbering skips zero, nor with -1 for no step.
    EXPECT_EQ(0, t.stepMarker());
    EXPECT_EQ(1234u, t.stepStartCount());
    EXPECT_TRUE(t.programBreakpoints().empty());
    EXPECT_EQ(HUVE_STATUS_TargetBusy, t.HUVEExecSingleStep(1, 0, 0));
    engine.huveExec.callbackModeChangeRun();
    engine.huveExec.callbackModeChangeStop();
    EXPECT_EQ(-1, t.stepMarker());

    // When the counter reports an error the step is refused with that status. It does not fall
    // back to a step breakpoint and does not start the engine, so the number of runs stays at 1.
    cpu.result = HUVE_STATUS_GeneralError;
    EXPECT_EQ(HUVE_STATUS_GeneralError, t.HUVEExecSingleStep(1, 0, 0));
    EXPECT_EQ(1, engine.runs);
    t.huveProtocolPort().disconnectFrom(cpu.port);
}

// The engine tells a run's stop on the simulation thread, and a step may be asked for between
// the run's end and that notice (a debugger answering the breakpoint, or a step asked as the
// simulation first stops): that stop is not the step's. The step ends at the stop of the run
// that began after it, or at its own breakpoint; one asked for after a told stop, at the next stop.
TEST(SingleStep, OnlyAStopAfterTheStepWasAskedForEndsIt) {
    struct Case {
        const char* name;
        const char* before;  // notices told before the step is asked for
        const char* after;   // notices told after, 'r' Run, 's' Stop
        std::vector<int32_t> markers; // the step marker after each notice of `after`
    };
    // In the first case no stop has been told yet, so the first 's' belongs to earlier activity
    // and leaves the marker at 0; 'r' then begins the step's run and the next 's' ends it. In the
    // last case "rs" was told beforehand, nothing is outstanding, and a lone 's' ends the step at
    // once.
    const std::vector<Case> cases = {
        {"the first stop told late", "", "srs", {0, 0, -1}},
        {"a breakpoint's stop told late", "r", "srs", {0, 0, -1}},
        {"a stop told before the step", "rs", "rs", {0, -1}},
        {"the run resumed before its stop", "r", "rs", {0, -1}},
        {"a stop told, then no run", "rs", "s", {-1}},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        FakeContext context(&engine);
        Target t(&context);
        // Stepping by count keeps the marker at a plain 0 while the step is pending, so the
        // expected lists need no breakpoint numbers.
        CountingComponent cpu;
        t.huveProtocolPort().connectTo(cpu.port);
        auto tell = [&](char notice) {
            if (notice == 'r')
                engine.huveExec.callbackModeChangeRun();
            else
                engine.huveExec.callbackModeChangeStop();
        };
        for (const char* n = c.before; *n; ++n)
            tell(*n);
        ASSERT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0)) << c.name;
        std::vector<int32_t> markers;
        for (const char* n = c.after; *n; ++n) {
            tell(*n);
            markers.push_back(t.stepMarker());
        }
        EXPECT_EQ(c.markers, markers) << c.name;
        t.huveProtocolPort().disconnectFrom(cpu.port);
    }
    // The step's own breakpoint ends it whatever stop is still to be told.
    FakeEngine engine;
    FakeContext context(&engine);
    Target t(&context);
    // A run is told before the step is asked for, so its stop is still outstanding and must not
    // end the step when it arrives below. No counter is connected here, so the step uses a
    // breakpoint.
    engine.huveExec.callbackModeChangeRun();
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0));
    // The number is copied now because the marker goes back to -1 once the step ends.
    const uint32_t step = static_cast<uint32_t>(t.stepMarker());
    engine.huveExec.callbackModeChangeStop();
    EXPECT_EQ(static_cast<int32_t>(step), t.stepMarker());
    engine.huveExec.callbackModeChangeRun();
    t.notifyBreakpointHit(step);
    EXPECT_EQ(-1, t.stepMarker());
    EXPECT_TRUE(t.programBreakpoints().empty());
    EXPECT_EQ(HUVE_STATUS_OK, t.HUVEExecSingleStep(1, 0, 0));
}

// A component that takes breakpoints over sees every call as it was made.
class TakeOver : public mfw::ComponentWithPorts {
public:
    TakeOver() : mfw::ComponentWithPorts("owner") {}
    HUVEReturn_t set(HUVEBptRequest_t* r, uint32_t*) {
        // Records whether the null pointer got through, and answers with a status that can be
        // recognised when it comes back to the caller.
        sawNull = r == nullptr;
        return 6;
    }
    bool sawNull = false;
};

TEST(Breakpoints, ComponentTakeOverGetsTheCallUnchecked) {
    Target t(nullptr);
    TakeOver owner;
    t.userImplementationPort().HUVEBptSet.bindImplementation(&owner, &TakeOver::set);
    uint32_t id = 0;
    // The default implementation would reject the null request with IllegalArgument. With the
    // method bound, the component receives the call first, its 6 is returned as it is, and the
    // target's own list stays empty.
    EXPECT_EQ(6u, t.HUVEBptSet(nullptr, &id));
    EXPECT_TRUE(owner.sawNull);
    EXPECT_TRUE(t.programBreakpoints().empty());
}

} // namespace
