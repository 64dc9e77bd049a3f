// The GPU component through its real neighbours: a bus master on its register window, the
// stand-in GPU model library behind it, a RAM behind its bus master, its signal ports, its
// control port's messages, trace subscribers and its debug interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_rig.h"
#include "vrtapi/huve_types.h"

using gpu_test::Rig;

namespace {

// Drives a GPU component from the outside, through its bus window, lines, control messages and
// debugger, and judges it by values read back, traces, log messages and driven levels. Each test
// builds its own Rig, so no model state passes from one to the next. The component has two stages:
// construction creates the ports and register objects, and init() makes the model, fills the
// register map and applies the settings. Bus and debugger accesses then meet in one traced
// register path, and the model calls back through static functions for memory, interrupts and log
// lines. Tests that look at traces clear the records first when earlier steps have left some.
TEST(GpuComponent, PublishesItsPortsChildrenAndRevision) {
    Rig r(false, {{"revision", "r9p9 any"}, {"busslave.size", "12"}, {"busmaster.x.y", "1"}, {".busslave", "2"}});
    for (const char* p : {"pvbus_m", "pvbus_s", "irq_gpu", "irq_job", "irq_mmu", "prot_mode_m0", "gpu_reset"})
        EXPECT_NE(nullptr, r.gpu->lookupPort(p)) << p;
    EXPECT_EQ("r9p9 any", r.gpu->revision());
    EXPECT_EQ("css.gpu.busslave", r.gpu->busSlave()->getHierarchicalName());
    EXPECT_EQ("css.gpu.busmaster", r.gpu->busMaster()->getHierarchicalName());
    // Built, not set up: no model, no register map, checks off.
    EXPECT_FALSE(r.gpu->hasModel());
    EXPECT_EQ(nullptr, r.gpu->registerAt(0));
    EXPECT_TRUE(r.gpu->registerMap.empty());
    // The register objects exist as soon as the component is built, while the offset map used for
    // lookups is filled only by set-up. That is why 646 objects are counted here although
    // registerAt(0) has just given null.
    EXPECT_EQ(646u, r.gpu->registers().size());
    EXPECT_EQ(1, r.gpu->functionCache().majorVersion());
    // The window is 64 KiB whatever busslave.size says: the last word answers (with no model, 0).
    EXPECT_EQ(0u, r.read(0xFFFC));
    Rig plain;
    EXPECT_EQ("r0p0", plain.gpu->revision());
}

// The access kind of the register chooses the event, and the offset is printed in decimal: 0x0180
// becomes 384. A write trace carries the old value, then the new one. An offset without a register
// has no name to print, so its second field gives the direction, 1 for a read and 0 for a write.
TEST(GpuComponent, AccessesAreTracedByTheRegisterAtTheirOffset) {
    struct Case {
        uint32_t offset;
        bool write;
        const char* trace;
    } cases[] = {
        {0x0000, false, "INFO_ReadRegister 0,1476395024,GPU_ID"},
        {0x0024, false, "WARN_ReadToWriteOnlyRegister 36,GPU_IRQ_CLEAR"},
        {0x002C, true, "WARN_WriteToReadOnlyRegister 44,GPU_IRQ_STATUS"},
        {0x0E20, true, "WARN_WriteToReadOnlyRegister 3616,STACK_PWRON_LO"},
        {0x0180, true, "INFO_WriteRegister 384,0,1,SHADER_PWRON_LO"},
        {0x0180, false, "WARN_ReadToWriteOnlyRegister 384,SHADER_PWRON_LO"},
        {0x0310, false, "INFO_ReadRegister 784,0,THREAD_TLS_ALLOC"},
        {0x1004, false, "INFO_ReadRegister 4100,0,JOB_IRQ_CLEAR"},
        {0x19A0, false, "WARN_ReadToWriteOnlyRegister 6560,JOB_SLOT3_JS_COMMAND"},
        {0x19A4, true, "WARN_WriteToReadOnlyRegister 6564,JOB_SLOT3_JS_STATUS"},
        {0x24F8, true, "INFO_WriteRegister 9464,0,1,MMU_AS3_AS_FAULTEXTRA_LO"},
        {0x2498, false, "WARN_ReadToWriteOnlyRegister 9368,MMU_AS2_AS_COMMAND"},
        {0x0048, false, "WARN_AccessToUnimplementedRegister 72,1"},
        {0x1018, true, "WARN_AccessToUnimplementedRegister 4120,0"},
        {0x256C, false, "WARN_AccessToUnimplementedRegister 9580,1"},
        {0x2800, true, "WARN_AccessToUnimplementedRegister 10240,0"},
        {0x0FF0, false, "WARN_AccessToUnimplementedRegister 4080,1"},
    };
    // A new Rig for each case keeps registers and traces from leaking into the next one, so the
    // old value in a write trace is the one left by set-up.
    for (const Case& c : cases) {
        Rig r;
        r.init();
        // The bus write succeeds even for a read-only or unimplemented offset; the mismatch shows
        // up only as a WARN trace.
        if (c.write)
            EXPECT_TRUE(r.write(c.offset, 1));
        else
            r.read(c.offset);
        // Comparing the whole list also proves that an access gives exactly one trace. The read
        // that fetches the old value for a write trace must therefore stay silent.
        EXPECT_EQ(std::vector<std::string>{c.trace}, r.traces.lines()) << std::hex << c.offset;
    }
}

// The second write shows where the old value comes from: after 5 was stored, writing 7 is traced
// as 40,5,7, so the register is read before the model gets the new value.
TEST(GpuComponent, WritesReadTheOldValueAndAlwaysReachTheModel) {
    Rig r;
    r.init();
    r.write(0x0028, 5); // GPU_IRQ_MASK
    r.write(0x0028, 7);
    r.write(0x0000, 0x1234); // GPU_ID is read-only: traced as such, the model decides
    std::vector<std::string> accesses;
    for (const std::string& l : r.traces.lines())
        if (l.rfind("INFO_Irq", 0) != 0) accesses.push_back(l); // the stand-in tells every mask write
    EXPECT_EQ((std::vector<std::string>{"INFO_WriteRegister 40,0,5,GPU_IRQ_MASK",
                                        "INFO_WriteRegister 40,5,7,GPU_IRQ_MASK",
                                        "WARN_WriteToReadOnlyRegister 0,GPU_ID"}),
              accesses);
    EXPECT_EQ(7u, r.gpu->readRegister(0x0028));
    EXPECT_EQ(0x58000010u, r.read(0));
}

// A register access has to be 32 bits wide and 4-byte aligned. Halfword, byte and doubleword
// accesses fail even at a valid offset, and so does a word at 0x0002 or 0x002A.
TEST(GpuComponent, OnlyAlignedWordAccessesReachTheModel) {
    Rig r;
    r.init();
    uint16_t h = 0;
    uint8_t b = 0;
    uint32_t w = 0;
    uint64_t d = 0;
    EXPECT_FALSE(r.bus->read16(0x0000, &h));
    EXPECT_FALSE(r.bus->read32(0x0002, &w));
    EXPECT_FALSE(r.bus->read8(0x0028, &b));
    EXPECT_FALSE(r.bus->read64(0x0000, &d));
    EXPECT_FALSE(r.bus->write16(0x0028, 7));
    EXPECT_FALSE(r.bus->write32(0x002A, 7));
    // Refused accesses stop ahead of the register path, so they leave no trace at all, not even a
    // warning.
    EXPECT_TRUE(r.traces.lines().empty());
    EXPECT_EQ(0u, r.gpu->readRegister(0x0028)); // the mask was never written
}

// Pastes a register name into its class name twice: GPU_ID gives
// duv::Reg<duv::GPU_ID_t_tmpl_namespace::GPU_ID_t_with_accessors>. The argument must be the bare
// register name, because ## does not expand macros.
#define DUV_CLASS(X) duv::Reg<duv::X##_t_tmpl_namespace::X##_t_with_accessors>

TEST(GpuComponent, EachRegisterIsAnObjectOfItsOwnClassInConstructionOrder) {
    Rig r;
    r.init();
    const std::vector<duv::VeskRegister>& table = duv::veskRegisterTable();
    const auto& objects = r.gpu->registers();
    ASSERT_EQ(table.size(), objects.size());
    // Three views have to agree index by index: the static table, the component's list of objects
    // and the lookup by offset. The lookup must return the very same object, not an equal one.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(table[i].name, objects[i]->getName()) << i;
        EXPECT_EQ(objects[i], r.gpu->registerAt(table[i].offset)) << table[i].name;
        if (i > 0) { // members of the component, built in this order
            // The addresses are compared as integers, since ordering pointers to separate objects
            // with < is not specified by the language. Rising addresses follow from members being
            // declared in table order.
            EXPECT_LT(reinterpret_cast<uintptr_t>(objects[i - 1]), reinterpret_cast<uintptr_t>(objects[i])) << i;
        }
    }
    // The samples cover plain registers and the repeated blocks. Job slots are 0x80 apart from
    // 0x1800, so slot 10 starts at 0x1800 + 10 * 0x80 = 0x1D00. Address spaces are 0x40 apart from
    // 0x2400, so the last word of number 15 is 0x2400 + 15 * 0x40 + 0x3C = 0x27FC.
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(GPU_ID)*>(r.gpu->registerAt(0x0000)));
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(THREAD_TLS_ALLOC)*>(r.gpu->registerAt(0x0310)));
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(JS15_FEATURES)*>(r.gpu->registerAt(0x00FC)));
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(JOB_SLOT10_JS_HEAD_LO)*>(r.gpu->registerAt(0x1D00)));
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(MMU_IRQ_CLEAR)*>(r.gpu->registerAt(0x2004)));
    EXPECT_NE(nullptr, dynamic_cast<DUV_CLASS(MMU_AS15_AS_FAULTEXTRA_HI)*>(r.gpu->registerAt(0x27FC)));
    // The negative check gives the casts above their meaning: they would also succeed if all
    // registers shared one class.
    EXPECT_EQ(nullptr, dynamic_cast<DUV_CLASS(GPU_ID)*>(r.gpu->registerAt(0x0004)));
    // The masked class keeps its bits of the model's value, the whole value stays the reset value.
    duv::VeskRegBase* mmu = r.gpu->registerAt(0x0014);
    EXPECT_EQ(mmu->resetValue & 0xFFFFu, mmu->getValue());
    EXPECT_FALSE(mmu->isTraceSuppressed());
}

TEST(GpuComponent, SetUpFillsResetValuesListsRegistersThenTurnsChecksOn) {
    Rig r;
    // Before set-up the window is there but nothing answers: reads 0, writes dropped.
    EXPECT_EQ(0u, r.read(0));
    r.init();
    EXPECT_TRUE(r.traces.lines().empty()); // the fill's reads were not traced
    // The fill asks the model for each value, so these numbers come from the model behind the
    // component and match what a bus read of the same offset returns.
    EXPECT_EQ(0x58000010u, r.gpu->registerAt(0x0000)->resetValue);
    EXPECT_EQ(0x07120206u, r.gpu->registerAt(0x0004)->resetValue);
    EXPECT_EQ(0x2830u, r.gpu->registerAt(0x0014)->getValue()); // MMU_FEATURES, masked to its 16 bits
    // The offset map: one entry per register, ascending, the last MMU_AS15_AS_FAULTEXTRA_HI.
    const std::map<uint64_t, duv::VeskRegBase*>& map = r.gpu->registerMap;
    ASSERT_EQ(646u, map.size());
    EXPECT_EQ(0x0000u, map.begin()->first);
    EXPECT_EQ(0x27FCu, map.rbegin()->first);
    EXPECT_EQ("MMU_AS15_AS_FAULTEXTRA_HI", map.rbegin()->second->getName());
    // The map is sparse. Offsets between registers have no entry, and that absence is what makes
    // an access count as unimplemented.
    for (uint64_t hole : {0x0048u, 0x0FF0u, 0x1018u, 0x242Cu})
        EXPECT_EQ(0u, map.count(hole)) << std::hex << hole;
    for (const auto& entry : map)
        EXPECT_EQ(entry.second, r.gpu->registerAt(static_cast<uint32_t>(entry.first))) << entry.second->getName();
    duv::VeskBase_HUVE& d = r.gpu->debugInterface();
    EXPECT_EQ("Vesk_R58", d.targetName());
    const auto& table = d.registerTable();
    ASSERT_EQ(646u, table.size());
    uint32_t last = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ("Default", table[i]->group);
        // Strictly rising ids also rule out duplicates, so a debugger can name a register by its
        // id alone.
        if (i) { EXPECT_GT(table[i]->id, last); }
        last = table[i]->id;
    }
    // Gives the table size for a name that is not listed. In the checks below, a missing left-hand
    // name becomes size + 1, which no position can equal, so it fails instead of passing by
    // chance.
    auto position = [&](const std::string& n) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i]->name == n) return i;
        return table.size();
    };
    EXPECT_EQ(position("COHERENCY_ENABLE") + 1, position("THREAD_TLS_ALLOC"));
    EXPECT_EQ(position("THREAD_TLS_ALLOC") + 1, position("STACK_PRESENT_LO"));
    // The debugger reads through the same path as the bus, with the same traces.
    uint8_t value[8] = {};
    // A hook returns 0 for success and puts a 32-bit register into the first four bytes of the
    // buffer, in host byte order; the memcpy turns them back into a number without an unaligned
    // access.
    EXPECT_EQ(0u, table[0]->readHook(table[0]->id, value, true));
    uint32_t v;
    std::memcpy(&v, value, 4);
    EXPECT_EQ(0x58000010u, v);
    EXPECT_EQ(std::vector<std::string>{"INFO_ReadRegister 0,1476395024,GPU_ID"}, r.traces.lines());
    // A second set-up makes a new model and lists nothing twice.
    r.gpu->init();
    EXPECT_EQ(646u, d.registerTable().size());
    EXPECT_EQ(0x58000010u, r.read(0));
}

TEST(GpuComponent, DebuggerSeesAccessKindsAsTheNamedConstants) {
    Rig r;
    r.init();
    vrtapi::HUVE* huve = static_cast<vrtapi::HUVE*>(r.gpu->debugInterface().ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    ASSERT_NE(nullptr, huve);
    struct Case {
        const char* name;
        uint32_t attribute;
    } cases[] = {{"GPU_ID", vrtapi::HUVE_REG_READ_ONLY},
                 {"GPU_IRQ_CLEAR", vrtapi::HUVE_REG_WRITE_ONLY},
                 {"GPU_IRQ_RAWSTAT", vrtapi::HUVE_REG_READ_WRITE},
                 {"MMU_AS15_AS_FAULTEXTRA_HI", vrtapi::HUVE_REG_READ_WRITE},
                 {"JOB_SLOT15_JS_COMMAND", vrtapi::HUVE_REG_WRITE_ONLY}};
    uint32_t groups = 0;
    vrtapi::HUVERegGroup_t group[4];
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 4, &groups, group));
    ASSERT_EQ(1u, groups);
    EXPECT_STREQ("Default", group[0].name);
    EXPECT_EQ(646u, group[0].numRegsInGroup);
    uint32_t count = 0;
    // There is room for more than the 646 expected entries, so a surplus register would raise the
    // count instead of being cut off by the buffer.
    std::vector<vrtapi::HUVERegInfo_t> infos(700);
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(group[0].groupID, 0, 700, &count, infos.data()));
    ASSERT_EQ(646u, count);
    for (const Case& c : cases) {
        // Without this flag, a register missing from the debugger's map would skip the attribute
        // checks and the case would pass unnoticed.
        bool found = false;
        for (uint32_t i = 0; i < count; ++i)
            if (std::string(infos[i].name) == c.name) {
                found = true;
                EXPECT_EQ(c.attribute, infos[i].attribute) << c.name;
                EXPECT_EQ(32u, infos[i].bitsWide) << c.name;
            }
        EXPECT_TRUE(found) << c.name;
    }
}

// A debugger's write of a read-only register and read of a write-only one reach the GPU model as
// the bus's do, with the same trace and value, and are answered with success.
TEST(GpuComponent, DebuggerAccessesAgainstTheKindAreTheBusAccesses) {
    Rig r;
    r.init();
    vrtapi::HUVE* huve = static_cast<vrtapi::HUVE*>(r.gpu->debugInterface().ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    ASSERT_NE(nullptr, huve);
    uint32_t count = 0;
    std::vector<vrtapi::HUVERegInfo_t> infos(700);
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 700, &count, infos.data()));
    struct Case {
        const char* name;
        uint32_t offset;
        bool write;
    } cases[] = {{"GPU_ID", 0x0000, true}, {"GPU_IRQ_CLEAR", 0x0024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The search ends at count, because the rest of the 700 entries were never filled in.
        const auto info = std::find_if(infos.begin(), infos.begin() + count,
                                       [&](const vrtapi::HUVERegInfo_t& i) { return std::string(i.name) == c.name; });
        ASSERT_NE(info, infos.begin() + count);
        // The records are emptied before the bus access and again before the debugger's, so that
        // the two lists can be compared as wholes.
        r.traces.records.clear();
        uint32_t busValue = 0;
        if (c.write) {
            ASSERT_TRUE(r.write(c.offset, 0x5A));
        } else {
            busValue = r.read(c.offset);
        }
        const std::vector<std::string> bus = r.traces.lines();
        ASSERT_FALSE(bus.empty());
        r.traces.records.clear();
        vrtapi::HUVEReg_t q;
        // The debugger addresses a register by the number from its own map, not by the bus offset,
        // so this goes through the published listing as well.
        q.regNumber = info->regNumber;
        std::memset(q.bytes, 0, sizeof q.bytes);
        // With the other bytes zero this is the word 0x5A on a little-endian host, the value the
        // bus wrote above. For the read case it is a marker: a read that left the buffer alone
        // would hand back 0x5A.
        q.bytes[0] = 0x5A;
        uint32_t n = 0;
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, c.write ? huve->HUVERegWrite(1, &q, &n, 1) : huve->HUVERegRead(1, &q, &n, 1));
        // The count reports how many registers were handled, so an access against the register's
        // kind counts as done rather than skipped.
        EXPECT_EQ(1u, n);
        if (!c.write) {
            uint32_t v = 0;
            std::memcpy(&v, q.bytes, 4);
            EXPECT_EQ(busValue, v);
        }
        EXPECT_EQ(bus, r.traces.lines());
    }
}

// Set while out of reset starts a reset (the model is reset, protected mode ends); any other
// value, a second Set too, ends it without calling the model.
// The steps of the register paths answer on their own: the trace part of a write fires the
// write's event without reaching the model, the debugger's hooks take the bus path, and the
// reset input's behaviour is the line's.
TEST(GpuComponent, RegisterPathStepsAnswerOnTheirOwn) {
    Rig r;
    r.init();
    ASSERT_NE(nullptr, r.gpu->modelHandle());
    r.write(0x0028, 5); // GPU_IRQ_MASK
    r.traces.records.clear();
    // The call takes the new value before the old one, while the trace prints the old one first:
    // value 7 and old 5 give 40,5,7. The two warnings drop both values, so the 1 and 2 given for
    // GPU_ID appear nowhere.
    struct Case {
        uint32_t offset, value, old;
        const char* trace;
    } cases[] = {
        {0x0028, 7, 5, "INFO_WriteRegister 40,5,7,GPU_IRQ_MASK"},
        {0x0000, 1, 2, "WARN_WriteToReadOnlyRegister 0,GPU_ID"},
        {0x0FF0, 1, 0, "WARN_AccessToUnimplementedRegister 4080,0"},
    };
    for (const Case& c : cases) {
        r.traces.records.clear();
        r.gpu->traceRegisterWrite(c.offset, c.value, c.old);
        EXPECT_EQ(std::vector<std::string>{c.trace}, r.traces.lines()) << c.offset;
    }
    r.traces.records.clear();
    EXPECT_EQ(5u, r.gpu->readRegister(0x0028)); // the model never saw the traced writes
    duv::VeskBase_HUVE& d = r.gpu->debugInterface();
    uint8_t bytes[4] = {9, 0, 0, 0};
    // The hook is called with the register's bus offset as its id, and the 9 has to come back
    // through the read hook below, which shows that this write does reach the model.
    EXPECT_EQ(0u, d.writeRegisterHook(0x0028, bytes, true));
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_EQ(0u, d.readRegisterHook(0x0028, bytes, true));
    EXPECT_EQ(9u, bytes[0]);
    r.gpu->onGpuReset(mfw::Signal::Set);
    EXPECT_TRUE(r.gpu->inReset());
    // While in reset the window answers 0 instead of passing the read on to the model.
    EXPECT_EQ(0u, r.read(0x0028));
    r.gpu->onGpuReset(mfw::Signal::Clear);
    EXPECT_FALSE(r.gpu->inReset());
}

// The board's names reach the same steps: the device port's behaviours, the traced register
// reads and writes, the register map, the reset input and the debugger's list.
TEST(GpuComponent, TheBoardsNamesReachTheSameSteps) {
    Rig r;
    r.init();
    ASSERT_NE(nullptr, r.gpu->modelHandle());
    uint8_t data[4] = {};
    pv::TransactionRecord rec;
    // One record serves all the transactions below. Its size must be 4, since only whole words are
    // accepted, and its data pointer is shared by writes and reads.
    pv::setTransactionAccessSize(rec, 4);
    rec.data = data;
    pv::TransactionAttributes attributes;
    using Write = pv::Tx_Result (duv::Vesk_Component::*)(pv::WriteTransaction);
    using Read = pv::Tx_Result (duv::Vesk_Component::*)(pv::ReadTransaction);
    // Pointers to member functions let one loop check the normal and the debug behaviours of the
    // port against the same expectations.
    struct Case {
        Write write;
        Read read;
        uint8_t value;
    } cases[] = {
        {&duv::Vesk_Component::busWrite, &duv::Vesk_Component::busRead, 5},
        {&duv::Vesk_Component::busDebugWrite, &duv::Vesk_Component::busDebugRead, 6},
    };
    for (const Case& c : cases) {
        // Only the lowest byte is set; the others are still zero from the initialiser or from the
        // previous read, so the register receives exactly 5 and then 6.
        data[0] = c.value;
        EXPECT_TRUE((*r.gpu.*c.write)(pv::WriteTransaction(0x0028, &rec, &attributes)).isOK());
        EXPECT_EQ(uint32_t(c.value), r.read(0x0028)); // GPU_IRQ_MASK
        std::memset(data, 0, sizeof data);
        EXPECT_TRUE((*r.gpu.*c.read)(pv::ReadTransaction(0x0028, &rec, &attributes)).isOK());
        EXPECT_EQ(c.value, data[0]);
        // The same record fails at 0x0029, so the alignment rule holds inside the behaviours
        // themselves and for debug reads too.
        EXPECT_FALSE((*r.gpu.*c.read)(pv::ReadTransaction(0x0029, &rec, &attributes)).isOK());
    }
    r.traces.records.clear();
    r.gpu->writeRegisterValue(0x0028, 7);
    EXPECT_EQ(7u, r.gpu->readRegisterValue(0x0028));
    // The old value 6 was left by the debug write in the loop. The order matters as well: the
    // write is traced before the model acts on it, so the interrupt trace raised by the new mask
    // comes second.
    EXPECT_EQ((std::vector<std::string>{"INFO_WriteRegister 40,6,7,GPU_IRQ_MASK",
                                        "INFO_IrqGpuControl 0,GPU interrupt request,0",
                                        "INFO_ReadRegister 40,7,GPU_IRQ_MASK"}),
              r.traces.lines());
    r.gpu->fillRegisterMap(); // the map is the same; the reset values are read anew
    ASSERT_NE(nullptr, r.gpu->registerAt(0x0028));
    // The fill records whatever the model holds at that moment. Run again on a model in use, it
    // makes the current 7 the reset value, not the value from set-up.
    EXPECT_EQ(7u, r.gpu->registerAt(0x0028)->resetValue);
    r.gpu->resetLineChanged(mfw::Signal::Set);
    EXPECT_TRUE(r.gpu->inReset());
    r.gpu->resetLineChanged(mfw::Signal::Clear);
    EXPECT_FALSE(r.gpu->inReset());
    // Listing again under another name also renames the target that the debugger sees.
    r.gpu->debugInterface().listRegisters("Board");
    EXPECT_EQ("Board", r.gpu->debugInterface().targetName());

    Rig fresh; // the set-up by its other name, not through the control port
    EXPECT_FALSE(fresh.gpu->initialised());
    fresh.gpu->setUp();
    EXPECT_TRUE(fresh.gpu->initialised());
    EXPECT_TRUE(fresh.gpu->hasModel());
    EXPECT_EQ("Vesk_R58", fresh.gpu->debugInterface().targetName());
}

// Set works as a toggle here: three in a row trace 1, 0, 1 and reset the model twice. Clear always
// traces 0, even when no reset was running. The mask of 7 is lost as soon as a reset has started,
// so it survives only the lone Clear.
TEST(GpuComponent, ResetLineSetStartsAResetAndEveryOtherValueEndsIt) {
    using S = mfw::Signal;
    struct Case {
        std::vector<S::State> drive;
        std::vector<std::string> traces;
        bool inReset;
        bool maskSurvives;
        std::size_t resets; // times protected mode was dropped for a reset
    } cases[] = {
        {{S::Set}, {"INFO_Reset 1"}, true, false, 1},
        {{S::Set, S::Set}, {"INFO_Reset 1", "INFO_Reset 0"}, false, false, 1},
        {{S::Set, S::Clear}, {"INFO_Reset 1", "INFO_Reset 0"}, false, false, 1},
        {{S::Clear}, {"INFO_Reset 0"}, false, true, 0},
        {{S::Set, S::Set, S::Clear}, {"INFO_Reset 1", "INFO_Reset 0", "INFO_Reset 0"}, false, false, 1},
        {{S::Set, S::Set, S::Set}, {"INFO_Reset 1", "INFO_Reset 0", "INFO_Reset 1"}, true, false, 2},
    };
    for (const Case& c : cases) {
        Rig r;
        r.init();
        r.write(0x0028, 7);
        r.traces.records.clear();
        for (S::State s : c.drive) r.lines["gpu_reset"].setValue(s);
        EXPECT_EQ(c.traces, r.traces.lines()) << c.drive.size();
        EXPECT_EQ(c.inReset, r.gpu->inReset()) << c.drive.size();
        // Protected mode is dropped once at the start of each reset and not at its end, so the
        // number of levels driven on this port counts the resets.
        EXPECT_EQ(c.resets, r.levels["prot_mode_m0"].size()) << c.drive.size();
        for (S::State l : r.levels["prot_mode_m0"]) EXPECT_EQ(S::Clear, l);
        r.traces.records.clear();
        // The read has to come before the write, because the expected traces depend on it: 40,1
        // stands for the read and 40,0 for the write.
        const uint32_t mask = r.read(0x0028);
        r.write(0x0028, 3);
        if (c.inReset) {
            EXPECT_EQ(0u, mask);
            EXPECT_EQ((std::vector<std::string>{"INFO_AccessInReset 40,1", "INFO_AccessInReset 40,0"}),
                      r.traces.lines());
            // After release the mask reads 0 and not 3, so a write made during reset is discarded
            // rather than held back until later.
            r.lines["gpu_reset"].setValue(S::Clear);
            EXPECT_EQ(0u, r.gpu->readRegister(0x0028)); // the model was reset, the write dropped
        } else {
            EXPECT_EQ(c.maskSurvives ? 7u : 0u, mask) << c.drive.size();
        }
    }
}

// Values are cut to whole numbers: 0.9 counts as 0, and 2.5 counts as 2, the one value
// callOnTargetAPI accepts. For the other names any non-zero number sets the bit, and a later 0
// does not clear it. A name without a number takes the last number read, even across a blank line,
// so a bare modelAddrSpaceLog is set after "callOnTargetAPI 2" but not after "modelJobSlotLog 0".
// Names must match exactly, including case.
TEST(GpuComponent, SettingsFileOnlyEverSetsItsBits) {
    struct Case {
        const char* file;
        uint32_t model;
        uint32_t component;
    } cases[] = {
        {"modelJobSlotLog 1\nmodelJobSlotLog 0\n", 1, 0},
        {"callOnTargetAPI 1\n", 0, 0},
        {"callOnTargetAPI 2.5\n", 4, 0},
        {"callOnTargetAPI 3\n", 0, 0},
        {"modelAddrSpaceLog -1\n", 2, 0},
        {"modelAddrSpaceLog 0.9\n", 0, 0},
        {"ModelJobSlotLog 1\n", 0, 0},
        {"modelJobSlotLogX 1\n", 0, 0},
        {"ignoreHostRenderer 1\n", 0, 1},
        {"modelJobSlotLog 1e300\nmodelAddrSpaceLog -1e300\n", 3, 0},
        {"modelJobSlotLog 1\nmodelAddrSpaceLog\n", 3, 0},
        {"callOnTargetAPI 2\nignoreHostRenderer\n", 4, 1},
        {"modelJobSlotLog 1\ncallOnTargetAPI 2\n\nmodelAddrSpaceLog\n", 7, 0},
        {"modelJobSlotLog 0\nmodelAddrSpaceLog\n", 0, 0},
        {"\n   \nmodelAddrSpaceLog 1", 2, 0},
    };
    for (const Case& c : cases) {
        gpu_test::InTempDir here;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before init() reads it from the current directory.
        std::ofstream(here.dir + "/settings.ini") << c.file;
        Rig r;
        r.init();
        EXPECT_EQ(c.model, r.gpu->modelOptions()) << c.file;
        EXPECT_EQ(c.component, r.gpu->ignoreHostImages()) << c.file;
        // The model's option bits travel as the fifth word of its configuration record;
        // ignoreHostRenderer stays in the component and never shows up there.
        EXPECT_EQ(c.model, r.gpu->lastConfiguration()[4]) << c.file;
        EXPECT_TRUE(r.said(1, "GPU model reads settings.ini file at " + here.dir + "\n")) << c.file;
    }
}

// The long line ends in a valid setting to catch a reader that takes it in pieces. If the tail
// were parsed as a line of its own, callOnTargetAPI 2 would add bit 4 and the result would be 5
// instead of 1.
TEST(GpuComponent, OverlongSettingsLinesAreSkippedWhole) {
    gpu_test::InTempDir here;
    std::ofstream(here.dir + "/settings.ini") << std::string(5000, 'x') << " callOnTargetAPI 2\n"
                                              << "modelJobSlotLog 1\n";
    Rig r;
    r.init();
    EXPECT_EQ(1u, r.gpu->modelOptions());
}

TEST(GpuComponent, WithoutSettingsTheDefaultsHold) {
    gpu_test::InTempDir here;
    Rig r;
    r.init();
    EXPECT_EQ(0u, r.gpu->modelOptions());
    EXPECT_TRUE(r.said(0, "GPU model fails to read settings.ini! Default configuration options will be used."));
    // The failure message says "fails to read settings.ini", which does not contain "reads
    // settings.ini", so this search matches only the success message.
    for (auto& m : r.messages) EXPECT_EQ(std::string::npos, m.second.find("reads settings.ini")) << m.second;
    // The stand-in names the five words it was created with.
    EXPECT_TRUE(r.said(1, "novesk: model type 5, variant words 0 0 1, options 0x0"));
}

// The first word is not the requested number: 5 becomes 6, 6 becomes 5 and 2 becomes 8. Numbers
// outside 0 to 7 are refused with false.
TEST(GpuComponent, ConfigurationRecordFollowsTheRequestedType) {
    struct Case {
        int type;
        bool ok;
        uint32_t words[4];
    } cases[] = {{0, true, {1, 0, 1, 0}}, {1, true, {2, 0, 0, 1}}, {2, true, {8, 1, 0, 0}},
                 {3, true, {3, 0, 0, 1}}, {4, true, {4, 0, 0, 1}}, {5, true, {6, 0, 0, 1}},
                 {6, true, {5, 0, 0, 1}}, {7, true, {7, 0, 0, 1}}, {8, false, {}},
                 {-1, false, {}}};
    for (const Case& c : cases) {
        // The record starts out full of nines, a value no expected word has, so a word left
        // unwritten would be noticed.
        uint32_t record[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(c.ok, duv::Vesk_Component::modelConfiguration(c.type, 0x5, record)) << c.type;
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(c.words[i], record[i]) << c.type << " word " << i;
            EXPECT_EQ(0x5u, record[4]);
        }
    }
    Rig r;
    try {
        // An unknown type has to throw before any model exists, which the hasModel() check after
        // the handler confirms.
        r.gpu->initModel(8);
        FAIL() << "type 8 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("css.gpu : Unknown type of GPU model requested", e.what());
    }
    EXPECT_FALSE(r.gpu->hasModel());
}

// The length of 96 is a multiple of each non-zero beat size in the table, so no case fails merely
// because of a remainder. Sizes 3 and 32 end with status 1 although nothing was copied; only size
// 0 is reported by the job, as 0x41.
TEST(GpuComponent, CopyJobsMoveBytesWithTheBeatSizeTheyName) {
    struct Case {
        uint32_t beat;
        uint32_t status;
        bool copied;
    } cases[] = {{1, 1, true},  {2, 1, true},  {4, 1, true},   {8, 1, true},
                 {16, 1, true}, {3, 1, false}, {32, 1, false}, {0, 0x41, false}};
    for (const Case& c : cases) {
        Rig r;
        r.init();
        r.write(0x1008, 1); // JOB_IRQ_MASK: slot 0
        std::vector<uint8_t> data(96);
        // The bytes run from 0x30 to 0x8F without repeating, so a shifted or partly done copy
        // cannot compare equal.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x30 + i);
        r.poke(0x2000, data.data(), data.size());
        gpu_test::Descriptor d{1, c.beat, 96, 0, 0x2000, 0x3000, 0};
        r.poke(0x1000, &d, sizeof d);
        // Only messages from the job itself may be searched for "failed" below.
        r.messages.clear();
        startJob(r, 0x1000);
        EXPECT_EQ(c.status, r.gpu->readRegister(0x1824)) << c.beat; // JOB_SLOT0_JS_STATUS
        const std::vector<uint8_t> completion = r.peek(0x1020, 4);
        // The job also writes its status back into memory, 0x20 bytes past the start of the
        // descriptor; the low 16 bits are put together from little-endian bytes and must equal the
        // register.
        EXPECT_EQ(c.status, completion[0] | completion[1] << 8) << c.beat;
        EXPECT_EQ(c.copied, r.peek(0x3000, 96) == data) << c.beat;
        // Other beat sizes reach the memory with no width: it moves nothing and answers OK.
        for (auto& m : r.messages) EXPECT_EQ(std::string::npos, m.second.find("failed")) << c.beat << m.second;
        // Every job ends with the job interrupt, driven and traced.
        ASSERT_FALSE(r.levels["irq_job"].empty()) << c.beat;
        EXPECT_EQ(mfw::Signal::Set, r.levels["irq_job"].back());
        const std::vector<std::string> lines = r.traces.lines();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "INFO_IrqJobControl 1,JOB interrupt request,1"));
    }
}

TEST(GpuComponent, MemoryCallbacksAnswerTheirStatuses) {
    Rig r;
    r.init();
    uint8_t buffer[16] = {};
    // The second argument carries the component back into the static callback. If it is null, the
    // answer is 3 and no bus is involved.
    EXPECT_EQ(3, duv::Vesk_Component::onModelMemoryRead(nullptr, nullptr, 0x0, 4, 1, 0, buffer));
    EXPECT_EQ(3, duv::Vesk_Component::onModelMemoryWrite(nullptr, nullptr, 0x0, 4, 1, 0, buffer));
    // Four beats of four bytes fill the 16-byte buffer exactly; a larger beat count would run past
    // its end.
    EXPECT_EQ(0, duv::Vesk_Component::onModelMemoryRead(nullptr, r.gpu.get(), 0x0, 4, 4, 0, buffer));
    // Where the bus aborts, the model hears 5.
    r.ram->setAccess(0xF0000, Rig::kRamBytes, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
    EXPECT_EQ(5, duv::Vesk_Component::onModelMemoryWrite(nullptr, r.gpu.get(), 0xF0000, 4, 1, 0, buffer));
    bool warned = false;
    // Only the start of the message is compared, because the text after "0X" is not fixed by this
    // test.
    for (auto& m : r.messages) warned |= m.second.rfind("GPU model failed to write to 0xf0000 (4 bytes * 1 beats) from 0X", 0) == 0;
    EXPECT_TRUE(warned);
}

// Every beat size reaches the bus, one it has no width for as width -1; only a missing buffer
// stops a request before the bus.
TEST(GpuComponent, MemoryRequestsReachTheBusWithTheWidthOfTheirBeatSize) {
    Rig r;
    r.init();
    std::unique_ptr<pv::BusSlave> window(pv::BusSlave::create("top:window", &r.ctx, 0x1000, 4));
    // Device mode sends each beat to the bound functions below, where its width code can be
    // recorded; the RAM of the rig would hide it.
    window->setAccess(0, 0x1000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    pv::Device device;
    std::vector<std::pair<char, int32_t>> seen; // direction and width code of each beat
    device.read.bindFunction([&](pv::ReadTransaction t) {
        seen.emplace_back('r', t.record()->sizeCode);
        // For a beat without a width the callback still runs, so the pointer is checked before the
        // fill.
        if (t.data()) std::memset(t.data(), 0x5A, t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([&](pv::WriteTransaction t) {
        seen.emplace_back('w', t.record()->sizeCode);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    window->device.connectTo(device);
    r.gpu->findPort("pvbus_m").connectTo(window->pvbus_s);
    // The code is the base-2 logarithm of the beat size, 0 for 1 byte up to 4 for 16 bytes.
    // Everything else, 0 included, becomes -1 and still gets the answer 0.
    const struct {
        uint32_t bytes;
        int32_t code;
    } cases[] = {{1, 0}, {2, 1}, {3, -1}, {4, 2}, {8, 3}, {16, 4}, {32, -1}, {0, -1}};
    for (const auto& c : cases) {
        uint8_t buffer[32] = {};
        seen.clear();
        r.messages.clear();
        EXPECT_EQ(0, duv::Vesk_Component::onModelMemoryRead(nullptr, r.gpu.get(), 0x40, c.bytes, 1, 0, buffer))
            << c.bytes;
        EXPECT_EQ(0, duv::Vesk_Component::onModelMemoryWrite(nullptr, r.gpu.get(), 0x40, c.bytes, 1, 0, buffer))
            << c.bytes;
        EXPECT_EQ((std::vector<std::pair<char, int32_t>>{{'r', c.code}, {'w', c.code}}), seen) << c.bytes;
        EXPECT_TRUE(r.messages.empty()) << c.bytes;
    }
    seen.clear();
    EXPECT_EQ(5, duv::Vesk_Component::onModelMemoryRead(nullptr, r.gpu.get(), 0x40, 4, 1, 0, nullptr));
    EXPECT_TRUE(seen.empty());
}

// The beat count is the bus's to judge: an empty burst and one of more than a mebibyte of beats
// are issued as the model asks.
TEST(GpuComponent, MemoryBurstsReachTheBusWhateverTheirBeatCount) {
    Rig r;
    r.init();
    // The largest burst covers 0x200000 bytes from address 0x10, which fits well inside these 4
    // MiB, so no case can fail for leaving the memory.
    constexpr uint64_t kBytes = 0x400000;
    std::unique_ptr<pv::BusSlave> dram(pv::BusSlave::create("top:dram", &r.ctx, kBytes, 3));
    dram->setAccess(0, kBytes, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    r.gpu->findPort("pvbus_m").connectTo(dram->pvbus_s);
    for (uint32_t beats : {0u, 1u, 0x100001u, 0x200000u}) {
        // The extra element keeps data() from being null when there are no beats, as a null buffer
        // would be answered with 5. It also stays 0 in both vectors, so a read that stores
        // something other than zero past the end is caught by the comparison.
        std::vector<uint8_t> out(beats + 1, 0), in(beats + 1, 0);
        // The odd factor 7 makes the bytes run through all 256 values before they repeat, so
        // misplaced beats show up.
        for (uint32_t i = 0; i < beats; ++i) out[i] = uint8_t(i * 7 + beats);
        r.messages.clear();
        EXPECT_EQ(0, duv::Vesk_Component::onModelMemoryWrite(nullptr, r.gpu.get(), 0x10, 1, beats, 0, out.data()))
            << beats;
        EXPECT_EQ(0, duv::Vesk_Component::onModelMemoryRead(nullptr, r.gpu.get(), 0x10, 1, beats, 0, in.data()))
            << beats;
        EXPECT_EQ(out, in) << beats;
        EXPECT_TRUE(r.messages.empty()) << beats << ": " << (r.messages.empty() ? "" : r.messages[0].second);
    }
}

TEST(GpuComponent, InterruptsProtectedModeAndLogLinesReachTheBoard) {
    Rig r;
    r.init();
    r.write(0x0028, 0x100); // GPU_IRQ_MASK: reset completed
    r.write(0x0030, 1);     // GPU_COMMAND soft reset
    ASSERT_FALSE(r.levels["irq_gpu"].empty());
    EXPECT_EQ(mfw::Signal::Set, r.levels["irq_gpu"].back());
    EXPECT_EQ("INFO_IrqGpuControl 0,GPU interrupt request,1", r.traces.lines().back());
    r.write(0x0024, 0x100); // GPU_IRQ_CLEAR
    EXPECT_EQ(mfw::Signal::Clear, r.levels["irq_gpu"].back());
    r.write(0x2008, 1); // MMU_IRQ_MASK: the stand-in tells every mask write
    EXPECT_EQ("INFO_IrqMmuControl 2,MMU interrupt request,0", r.traces.lines().back());

    // The level on prot_mode_m0 follows the model's own state here, while a reset also drives it
    // to Clear.
    r.write(0x0030, 0x10); // the stand-in's protected mode on
    EXPECT_EQ(mfw::Signal::Set, r.levels["prot_mode_m0"].back());
    r.write(0x0030, 0x11);
    EXPECT_EQ(mfw::Signal::Clear, r.levels["prot_mode_m0"].back());

    const std::size_t before = r.traces.records.size();
    const std::size_t driven = r.levels["irq_job"].size();
    // Interrupt numbers 0, 1 and 2 stand for GPU, job and MMU. Number 3 must end in a log message
    // alone, hence the comparison of traces and driven levels with the counts taken before.
    duv::Vesk_Component::onModelInterrupt(nullptr, r.gpu.get(), 3, 1);
    EXPECT_TRUE(r.said(-1, "GPU model received unknown interupt 3 set 1!"));
    EXPECT_EQ(before, r.traces.records.size());
    EXPECT_EQ(driven, r.levels["irq_job"].size());
    // Any non-zero state counts as raised, so 7 drives Set just as 1 does.
    duv::Vesk_Component::onModelInterrupt(nullptr, r.gpu.get(), 1, 7);
    EXPECT_EQ(mfw::Signal::Set, r.levels["irq_job"].back());

    struct Level {
        int level;
        int severity;
    } levels[] = {{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}, {5, 1}, {-3, 1}};
    // Levels from -2 to 2 pass through unchanged as severities; anything outside that range, such
    // as 5 or -3, is reported as 1.
    for (const Level& l : levels) {
        const std::string text = "line at " + std::to_string(l.level);
        duv::Vesk_Component::onModelLog(nullptr, r.gpu.get(), l.level, text.c_str());
        EXPECT_TRUE(r.said(l.severity, text)) << l.level;
    }
}

TEST(GpuComponent, AComponentResetEndsProtectedModeAndResetsTheModel) {
    Rig r;
    r.init();
    r.write(0x0028, 7);     // GPU_IRQ_MASK
    r.write(0x0030, 0x10);  // protected mode on
    // This reset comes as a control port message and not over the gpu_reset line. It clears the
    // mask and protected mode but does not put the component into its in-reset state, so accesses
    // are answered at once.
    r.control.reset(0);
    EXPECT_EQ(mfw::Signal::Clear, r.levels["prot_mode_m0"].back());
    EXPECT_EQ(0u, r.read(0x0028));
    EXPECT_FALSE(r.gpu->inReset()); // the reset line is another matter
}

TEST(GpuComponent, TerminateClearsTheModelSoLaterAccessesAreHarmless) {
    Rig r;
    r.init();
    r.control.terminate();
    EXPECT_FALSE(r.gpu->hasModel());
    EXPECT_EQ(0u, r.read(0x0000));
    // Without a model a write is still accepted on the bus and simply has no effect, so a master
    // that is still running gets no bus error.
    EXPECT_TRUE(r.write(0x0028, 1));
    r.control.terminate(); // twice is harmless
}

} // namespace

// The SystemC library expects the program to supply sc_main. The checks run through GoogleTest, so
// the body does nothing; C linkage and default visibility let the library find the symbol by its
// plain name.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
