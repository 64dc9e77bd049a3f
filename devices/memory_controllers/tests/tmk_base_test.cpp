// The controller base through a small controller: register accesses on the bus and through the
// debug view, their refusals and traces, the reset input, the data path through the security
// filter and the thread signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "controller_bench.h"
#include "memory_controllers/debug_view.h"
#include "mfw/event_source.h"
#include "vqm/environment.h"

using namespace mctest;

namespace {

// The size code is the base-2 logarithm of the access width in bytes: 0 is 8-bit, 1 is 16-bit, 2
// is 32-bit and 3 is 64-bit. An abort means the bus call itself returns false, unlike the register
// refusals in the next test, which return true and fire a trace.
TEST(ControllerBase, AccessesThatAreNotAligned32BitWordsAbortWithoutATrace) {
    Bench b;
    struct Case {
        const char* what;
        bool read;
        uint64_t address;
        int32_t sizeCode;
    };
    // The size is judged before the offset is looked up. The last case shows it: 0x400 has no
    // register, yet a 64-bit read there aborts silently instead of firing the
    // unimplemented-register trace.
    const Case cases[] = {
        {"8-bit read", true, 0x8, 0},   {"16-bit read", true, 0x8, 1},   {"64-bit read", true, 0x8, 3},
        {"unaligned 32-bit read", true, 0xA, 2}, {"8-bit write", false, 0x8, 0}, {"16-bit write", false, 0x8, 1},
        {"64-bit write", false, 0x8, 3}, {"unaligned 32-bit write", false, 0x9, 2},
        {"64-bit read of nothing", true, 0x400, 3},
    };
    for (const Case& c : cases) {
        // Eight bytes hold the widest access. They are not zero, so a write that slipped through
        // to CTRL at 0x8 would show up in the final check: a 32-bit store of these bytes would
        // leave 0x00030201 after the 0x33333333 write mask.
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const bool ok = c.read ? b.apb->read(c.address, c.sizeCode, data, false, nullptr)
                               : b.apb->write(c.address, c.sizeCode, data, false, nullptr);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{}) << c.what;
    }
    EXPECT_EQ(b.tmk->registerAt(0x8)->get(), 0u);
}

TEST(ControllerBase, RefusalsAnswerOkAndFireExactlyOneTraceInTheirOrder) {
    struct Case {
        const char* what;
        bool inReset;
        bool read;
        uint64_t offset;
        std::string trace;
    };
    // A trace is written as its name followed by the fields in declaration order, in hex without a
    // prefix. In "c,0,WRITE_LOCKED,0,ffffffff" the offset is 0xC, READ is 0 for a write, then come
    // the register name, its restrictions (0, no state allowed) and the current state.
    const Case cases[] = {
        // Reset first: even an unimplemented or read-only offset fires only the reset trace.
        {"read in reset", true, true, 0x400, "TMK_AccessInResetState"},
        {"write in reset", true, false, 0x000, "TMK_AccessInResetState"},
        {"unimplemented read", false, true, 0x400, "TMK_AccessToUnimplementedRegister 1,400"},
        {"unimplemented write", false, false, 0x404, "TMK_AccessToUnimplementedRegister 0,404"},
        {"read of a write-only register", false, true, 0x004, "TMK_ReadToWriteOnlyRegister 4"},
        {"write of a read-only register", false, false, 0x000, "TMK_WriteToReadOnlyRegister 0"},
        {"write of a _NOW half", false, false, 0x1020, "TMK_WriteToReadOnlyRegister 1020"},
        {"write outside the write states", false, false, 0x00C,
         "TMK_RestrictedAccessToRegister c,0,WRITE_LOCKED,0,ffffffff"},
        {"read outside the read states", false, true, 0x010,
         "TMK_RestrictedAccessToRegister 10,1,READ_LOCKED,0,ffffffff"},
    };
    for (const Case& c : cases) {
        // A new bench for each case keeps one refusal's register values, reset level and recorded
        // traces from reaching the next.
        Bench b;
        if (c.inReset) b.resetDriver.setValue(mfw::Signal::Set);
        // The bench has to record a reset while it is built, or back() would have no element. For
        // the in-reset cases this snapshot is taken after the signal is set, so it holds the
        // values of that latest reset.
        const std::vector<uint32_t> before = b.tmk->resets.back();
        // The filler value proves that a refused read really stores 0 and does not just leave the
        // caller's variable alone.
        uint32_t v = 0xDEADBEEF;
        if (c.read) {
            ASSERT_TRUE(b.apb->read32(c.offset, &v)) << c.what;
            EXPECT_EQ(v, 0u) << c.what;
        } else {
            ASSERT_TRUE(b.apb->write32(c.offset, 0xFFFFFFFF)) << c.what;
        }
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.what;
        // A refused write changes nothing.
        std::vector<uint32_t> after;
        // The values are taken straight from the register objects, because a bus read could not
        // show the write-only or read-locked ones. The map runs in offset order, the same order as
        // the snapshot it is compared with.
        for (const auto& e : b.tmk->registerMap()) after.push_back(e.second->get());
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST(ControllerBase, AcceptedAccessesTraceOffsetValuesAndName) {
    Bench b;
    uint32_t v = 0;
    // The write trace reports what was stored, not what was sent: 0xFFFFFFFF passes the mask as
    // 0x33333333. In the same way 0xF written to CMD is traced as 7.
    ASSERT_TRUE(b.apb->write32(0x008, 0xFFFFFFFF));
    ASSERT_TRUE(b.apb->read32(0x008, &v));
    EXPECT_EQ(v, 0x33333333u);
    ASSERT_TRUE(b.apb->read32(0x000, &v));
    EXPECT_EQ(v, 0x1377u);
    ASSERT_TRUE(b.apb->write32(0x004, 0xF)); // write-only: written, never read back
    ASSERT_TRUE(b.apb->write32(0x020, 0x3));
    // The _NOW half sits 0x1000 above its NEXT register, so 0x020 pairs with 0x1020.
    ASSERT_TRUE(b.apb->read32(0x1020, &v));
    EXPECT_EQ(v, 0x1u); // _NOW shows the old value until a commit
    // The commit is called on the pair directly. It copies the pending 0x3 into the _NOW half and
    // adds no trace of its own, as the expected list shows only the two reads around it.
    b.tmk->pairs.at(0)->commit();
    ASSERT_TRUE(b.apb->read32(0x1020, &v));
    EXPECT_EQ(v, 0x3u);
    const std::vector<std::string> expected = {
        "TMK_RegWrite 8,0,33333333,CTRL",
        "TMK_RegRead 8,33333333,CTRL",
        "TMK_RegRead 0,1377,STATUS",
        "TMK_RegWrite 4,0,7,CMD",
        "TMK_RegWrite 20,1,3,LOW_POWER_CONTROLNEXT",
        "TMK_RegRead 1020,1,LOW_POWER_CONTROL_NOW",
        "TMK_RegRead 1020,3,LOW_POWER_CONTROL_NOW",
    };
    EXPECT_EQ(b.recorder.take(), expected);
    // The second row at 0x008 was ignored.
    EXPECT_EQ(b.tmk->registerAt(0x008)->name, "CTRL");
}

TEST(ControllerBase, RegisterNamesAreCutToTheFieldSize) {
    Bench b;
    uint32_t v = 0;
    ASSERT_TRUE(b.apb->read32(0x030, &v));
    const std::vector<std::string> events = b.recorder.take();
    ASSERT_EQ(events.size(), 1u);
    const std::string prefix = "TMK_RegRead 30,abcd,";
    // This check must be fatal: substr below throws if the event is shorter than the prefix.
    ASSERT_EQ(events[0].compare(0, prefix.size(), prefix), 0) << events[0];
    const std::string name = events[0].substr(prefix.size());
    // A 64-character field may or may not give up its last place to a terminator, so both 63 and
    // 64 characters are accepted. The comparison after that requires the start of the name to be
    // the part that is kept.
    EXPECT_LE(name.size(), 64u);
    EXPECT_GE(name.size(), 63u);
    EXPECT_EQ(name, kLongName.substr(0, name.size()));
}

TEST(ControllerBase, ResetSignalResetsEveryRegisterAndRefusesUntilCleared) {
    Bench b;
    ASSERT_TRUE(b.apb->write32(0x008, 0x11111111));
    // Writing 0xA and committing moves both halves of the pair off their reset value 0x1, so the
    // reset has to restore each of them.
    ASSERT_TRUE(b.apb->write32(0x020, 0xA));
    b.tmk->pairs.at(0)->commit();
    // The field is set directly because the bus refuses writes to STATUS. The reset must bring
    // back 0x1377 even for a value no bus access could have changed.
    b.tmk->registerAt(0x000)->value = 0; // a status the model changed itself
    // Resets are counted from here, since building the bench has already recorded some.
    const std::size_t resets = b.tmk->resets.size();
    b.resetDriver.setValue(mfw::Signal::Set);
    ASSERT_EQ(b.tmk->resets.size(), resets + 1);
    // In offset order: STATUS, CMD, CTRL, WRITE_LOCKED, READ_LOCKED, NEXT, long name, _NOW.
    const std::vector<uint32_t> resetValues = {0x1377, 0, 0, 0x5, 0x6, 0x1, 0xABCD, 0x1};
    EXPECT_EQ(b.tmk->resets.back(), resetValues);
    // Drops the traces of the two setup writes, so the next take holds only the accesses made in
    // reset.
    b.recorder.take();
    uint32_t v = 1;
    ASSERT_TRUE(b.apb->read32(0x008, &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(b.apb->write32(0x008, 0x3));
    EXPECT_EQ(b.recorder.take(), (std::vector<std::string>{"TMK_AccessInResetState", "TMK_AccessInResetState"}));
    // Staying set resets again on each Set; Clear resets nothing.
    b.resetDriver.setValue(mfw::Signal::Clear);
    EXPECT_EQ(b.tmk->resets.size(), resets + 1);
    // WRITE_LOCKED refuses writes but may be read, so getting its reset value 0x5 shows that
    // normal reads work again.
    ASSERT_TRUE(b.apb->read32(0x00C, &v));
    EXPECT_EQ(v, 0x5u);
    // The simulation's own reset resets too, and leaves the block usable.
    ASSERT_TRUE(b.apb->write32(0x008, 0x3));
    b.control.reset(0);
    EXPECT_EQ(b.tmk->resets.size(), resets + 2);
    ASSERT_TRUE(b.apb->read32(0x008, &v));
    EXPECT_EQ(v, 0u);
}

// The debug view lists the registers in offset order in "Default", its only group, and its
// reads and writes meet the bus's refusals and traces.
TEST(ControllerBase, DebugViewAccessesMeetTheSameRefusals) {
    // The wrong-way accesses at the end return success to the debugger although nothing was read
    // or written, so only the trace and the register value reveal a refusal.
    Bench b;
    vrtapi::HUVE* huve = b.tmk->debugObject();
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(features.nrRegisterGroups, 1u);
    // There is room for more groups than expected, so an unwanted second one would show up in the
    // count instead of being cut off.
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVERegGetGroups(0, 4, &n, groups), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(groups[0].name, "Default");
    vrtapi::HUVERegInfo_t all[16];
    uint32_t listed = 0;
    ASSERT_EQ(huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 16, &listed, all), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(listed, b.tmk->registerMap().size());
    vrtapi::HUVERegInfo_t info[16];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVERegGetMap(groups[0].groupID, 0, 16, &count, info), vrtapi::HUVE_STATUS_OK);
    std::vector<std::string> names;
    // The view hands out its own register numbers, which need not equal the offsets. The test
    // finds them by matching names against the register map, which works because the names in the
    // bench's table differ from one another.
    std::map<uint32_t, uint32_t> idOf; // offset -> debug register number
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(info[i].name);
        const std::string n = info[i].name;
        for (const auto& e : b.tmk->registerMap())
            if (e.second->name == n) idOf[static_cast<uint32_t>(e.first)] = info[i].regNumber;
    }
    // The debug view gives the long name in full; only the trace field cuts it.
    const std::vector<std::string> expectedNames = {"STATUS",      "CMD",   "CTRL",
                                                    "WRITE_LOCKED", "READ_LOCKED", "LOW_POWER_CONTROLNEXT",
                                                    kLongName,     "LOW_POWER_CONTROL_NOW"};
    EXPECT_EQ(names, expectedNames);
    // The view lists what its register table builds: the map's registers in offset order.
    const std::vector<gen::ShellRegister> table = TMKBase_HUVE::buildRegisterTable(testTable());
    ASSERT_EQ(table.size(), b.tmk->registerMap().size());
    // The table and the map are walked in step. The fatal size check above keeps the iterator from
    // running past the end of the map.
    auto mapped = b.tmk->registerMap().begin();
    for (const gen::ShellRegister& r : table) {
        EXPECT_EQ(r.offset, mapped->first);
        EXPECT_EQ(r.name, mapped->second->name);
        EXPECT_STREQ(r.group, "Default");
        ++mapped;
    }

    struct Case {
        const char* what;
        bool read;
        // Holds the register's offset, which idOf turns into the debug number before the call.
        uint32_t id;
        uint32_t value;
        std::string trace;
        uint32_t readBack;
    };
    // The cases share one bench and depend on their order: the accepted read expects the
    // 0x33333333 left by the write before it.
    const Case cases[] = {
        {"accepted write", false, 0x008, 0xFFFFFFFF, "TMK_RegWrite 8,0,33333333,CTRL", 0x33333333},
        {"accepted read", true, 0x008, 0, "TMK_RegRead 8,33333333,CTRL", 0x33333333},
        {"restricted write", false, 0x00C, 1, "TMK_RestrictedAccessToRegister c,0,WRITE_LOCKED,0,ffffffff", 0},
        {"restricted read", true, 0x010, 0, "TMK_RestrictedAccessToRegister 10,1,READ_LOCKED,0,ffffffff", 0},
    };
    for (const Case& c : cases) {
        vrtapi::HUVEReg_t reg;
        reg.regNumber = idOf.at(c.id);
        std::memcpy(reg.bytes, &c.value, 4);
        uint32_t done = 0;
        if (c.read) {
            EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK) << c.what;
            uint32_t v = 0;
            std::memcpy(&v, reg.bytes, 4);
            EXPECT_EQ(v, c.readBack) << c.what;
        } else {
            EXPECT_EQ(huve->HUVERegWrite(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK) << c.what;
        }
        EXPECT_EQ(b.recorder.take(), std::vector<std::string>{c.trace}) << c.what;
    }
    // The wrong direction reaches the register block, which refuses it with its trace as on the
    // bus: the read gives 0, the write changes nothing, the debugger is answered with success.
    {
        vrtapi::HUVEReg_t reg;
        reg.regNumber = idOf.at(0x004);
        // Filled with 0xAB so that the zeros checked below can only come from the refused read,
        // over the whole buffer.
        std::memset(reg.bytes, 0xAB, sizeof reg.bytes);
        uint32_t done = 0;
        EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK);
        for (uint8_t byte : reg.bytes) EXPECT_EQ(byte, 0u);
        reg.regNumber = idOf.at(0x000);
        // The buffer still holds the zeros from the refused read, so an accepted write would have
        // wiped out the 0x1377 in STATUS.
        EXPECT_EQ(huve->HUVERegWrite(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(b.tmk->registerAt(0x000)->get(), 0x1377u);
        EXPECT_EQ(b.recorder.take(),
                  (std::vector<std::string>{"TMK_ReadToWriteOnlyRegister 4", "TMK_WriteToReadOnlyRegister 0"}));
    }
    // CTRL was readable through the view a moment ago; in reset the same read succeeds for the
    // debugger but fires only the reset trace.
    b.resetDriver.setValue(mfw::Signal::Set);
    vrtapi::HUVEReg_t reg;
    reg.regNumber = idOf.at(0x008);
    uint32_t done = 0;
    EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(b.recorder.take(), std::vector<std::string>{"TMK_AccessInResetState"});
}

TEST(ControllerBase, TraceSourcesCarryTheirNamesDescriptionsAndFields) {
    Bench b;
    mfw::ComponentTrace& trace = b.tmk->debugObject()->componentTrace();
    struct Case {
        const char* name;
        const char* description;
        std::vector<std::string> fields;
    };
    // The field order matters, because it is the order of the values in the recorded events that
    // the other tests compare. A form such as %{READ:(WRITE|READ)} picks its text by value: 0
    // gives WRITE and 1 gives READ.
    const Case cases[] = {
        {"TMK_RegRead",
         "Register read. DISPLAY TMK Register Offset: %{REG_OFFSET} Value: %{VALUE} RegName: %{REG_NAME}.",
         {"REG_OFFSET", "VALUE", "REG_NAME"}},
        {"TMK_RegWrite",
         "Register written. DISPLAY TMK Register Offset: %{REG_OFFSET} Updated: From value %{VALUE} To value "
         "%{UPDATED_VALUE} RegName: %{REG_NAME}.",
         {"REG_OFFSET", "VALUE", "UPDATED_VALUE", "REG_NAME"}},
        {"TMK_RestrictedAccessToRegister",
         "Register access restricted and not allowed in current TMK state. DISPLAY TMK Register Offset: "
         "%{REG_OFFSET} Access Type: %{READ:(WRITE|READ)} RegName: %{REG_NAME} Access Restrictions "
         "%{REG_RESTRICTIONS} TMK Arch State %{TMK_STATE}.",
         {"REG_OFFSET", "READ", "REG_NAME", "REG_RESTRICTIONS", "TMK_STATE"}},
        {"TMK_CheckPermissions",
         "Permission check performed. DISPLAY TMK %{SUCCESS:(FAILED|SUCCESS)} TYPE: %{READ:(WRITE|READ)} ADDRESS: "
         "%{ADDR} NS: %{NS:(SECURE|NONSECURE)} MASTERID: %{MASTER_ID} OUTSIDE_DEFAULT: %{OUTSIDE_DEFAULT:(NO|YES)} "
         "QF_FAIL: %{QF_FAIL:(NO|YES)}.",
         {"SUCCESS", "READ", "ADDR", "NS", "MASTER_ID", "OUTSIDE_DEFAULT", "QF_FAIL"}},
        {"TMK_BlockingTransactions",
         "Blocking transaction detected. DISPLAY TMK BLOCKED TRANSACTION. TYPE: %{READ:(WRITE|READ)} ADDRESS: "
         "%{ADDR} NS: %{NS:(SECURE|NONSECURE)} MASTERID: %{MASTER_ID}.",
         {"READ", "ADDR", "NS", "MASTER_ID"}},
        {"TMK_WriteToReadOnlyRegister",
         "Write to a read only register. DISPLAY TMK Register Write to address: %{ADDR} FAILED as the register is "
         "read-only.",
         {"ADDR"}},
        {"TMK_ReadToWriteOnlyRegister",
         "Read to a write only register. DISPLAY TMK Register Read to address: %{ADDR} FAILED as the register is "
         "write-only.",
         {"ADDR"}},
        {"TMK_AccessToUnimplementedRegister",
         "Accessed an unimplemented register. DISPLAY TMK Register %{READ:(WRITE|READ)} to address: %{ADDR} FAILED "
         "as the register is unimplemented.",
         {"READ", "ADDR"}},
        {"TMK_AccessInResetState", "Register accessed while in reset state. DISPLAY TMK Register access in reset state.",
         {}},
    };
    for (const Case& c : cases) {
        RZO::v1::TraceSource* s = trace.getTraceSourceByName(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_STREQ(s->getDescription(), c.description) << c.name;
        std::vector<std::string> fields;
        for (uint32_t i = 0; i < s->getNumFields(); ++i) fields.push_back(s->getField(i)->getName());
        EXPECT_EQ(fields, c.fields) << c.name;
    }
    // Equal to the number of cases above, so a source added without a row here fails the test.
    EXPECT_EQ(trace.getNumOfTraceSources(), 9u);
}

TEST(ControllerBase, BypassPrintsTheRecordsOnStandardError) {
    // The variable is set and the bypass state reset before the bench exists, so the controller is
    // built and used entirely under the new setting.
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    std::string out;
    {
        Bench b;
        // Capturing starts after the bench is built, so only output from the three reads and the
        // reset is collected.
        testing::internal::CaptureStderr();
        uint32_t v = 0;
        ASSERT_TRUE(b.apb->read32(0x008, &v));
        ASSERT_TRUE(b.apb->read32(0x400, &v));
        b.resetDriver.setValue(mfw::Signal::Set);
        ASSERT_TRUE(b.apb->read32(0x008, &v));
        out = testing::internal::GetCapturedStderr();
    }
    // Puts the process-wide setting back, after the bench is gone, so later tests run without the
    // bypass.
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    // The printed form differs from the recorder's: fields carry their names, numbers have a 0x
    // prefix and the READ flag appears as Y.
    EXPECT_NE(out.find("TMK_RegRead: REG_OFFSET: 0x8 VALUE: 0x0 REG_NAME: CTRL"), std::string::npos) << out;
    EXPECT_NE(out.find("TMK_AccessToUnimplementedRegister: READ: Y ADDR: 0x400"), std::string::npos) << out;
    EXPECT_NE(out.find("TMK_AccessInResetState"), std::string::npos) << out;
}

TEST(ControllerBase, DataPathAsksTheControllerOncePerPage) {
    Bench b;
    ASSERT_TRUE(b.data->write32(0x1234, 0xCAFE));
    uint32_t v = 0;
    ASSERT_TRUE(b.data->read32(0x1234, &v));
    EXPECT_EQ(v, 0xCAFEu);
    ASSERT_TRUE(b.data->read32(0x1238, &v));
    // Refused with the abort flag: the filter aborts (no configuration word inside a controller).
    EXPECT_FALSE(b.data->read32(0x20000, &v));
    // Only a lower bound, for the pages 0x1000 and 0x20000: whether the write and the read of the
    // first page share one question is left open.
    ASSERT_GE(b.tmk->asked.size(), 2u);
    // The controller is asked about a 4 KB page, so the low 12 bits are clear: an access to 0x1234
    // is asked as 0x1000.
    for (const auto& a : b.tmk->asked) EXPECT_EQ(a.page & 0xFFF, 0u);
    const std::size_t asked = b.tmk->asked.size();
    ASSERT_TRUE(b.data->read32(0x2FFC, &v));
    EXPECT_EQ(b.tmk->asked.size(), asked + 1); // a new page
    ASSERT_TRUE(b.data->read32(0x2FF8, &v));
    EXPECT_EQ(b.tmk->asked.size(), asked + 1); // the decision is kept
    // The controller's own revocation (a reset) makes the filter ask again.
    b.tmk->limit = 0;
    b.control.reset(0);
    EXPECT_FALSE(b.data->read32(0x2FF8, &v));
    EXPECT_EQ(b.tmk->asked.size(), asked + 2);
}

TEST(ControllerBase, ThreadSignalIsNamedAfterTheInstanceAndWakesWaiters) {
    Bench b;
    // Exactly one signal is created for the controller, and its name is the instance name "tmk0"
    // followed directly by "rwAllowSignal".
    ASSERT_EQ(b.scheduler.signals.size(), 1u);
    EXPECT_EQ(b.scheduler.signals[0]->name, "tmk0rwAllowSignal");
    EXPECT_EQ(b.tmk->rwAllowSignal(), b.scheduler.signals[0]);
    // The wait comes before the notify on the same thread, so the bench's scheduler has to record
    // it and return rather than block. The checks below make sure that waiting and notifying use
    // the same signal.
    EXPECT_TRUE(b.tmk->waitRWAllowed());
    ASSERT_EQ(b.scheduler.waited.size(), 1u);
    EXPECT_EQ(b.scheduler.waited[0], b.scheduler.signals[0]);
    b.tmk->notifyRWAllowed();
    EXPECT_EQ(b.scheduler.signals[0]->notifies, 1);
}

} // namespace
