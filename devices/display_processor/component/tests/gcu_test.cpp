// The global control unit through the display window: the mode requests, the configuration
// commit and the output units' frames, the interrupt line as the distributor sees it, the soft
// reset, and the shared block's table services.
#include <gtest/gtest.h>

#include <type_traits>

#include "dpu/gcu.h"
#include "dpu_rig.h"

using dputest::Listener;
using dputest::Rig;

namespace {

constexpr uint64_t kRaw = 0xA0, kClear = 0xA4, kMask = 0xA8, kIrqStatus = 0xAC, kStatus = 0xB0, kControl = 0xD0,
                   kCval0 = 0xD4, kCval1 = 0xD8, kGlbIrq = 0x10;

std::string joined(const Listener& l) {
    std::string s;
    for (const auto& e : l.events) {
        for (const auto& f : e) s += f + ",";
        s += ";";
    }
    return s;
}

} // namespace

TEST(W39Gcu, ModeRequestTable) {
    struct Case {
        uint32_t cur, req;
        uint32_t status;      // GCU_STATUS after the request
        const char* changes;  // ModeChange events of the request
        const char* invalid;  // InvalidModeChangeRequest events
    } cases[] = {
        {0, 0, 0x00000000, "", ""},
        {0, 1, 0x00000300, "0,1,;1,0,;", ""},
        {0, 2, 0x00000000, "0,2,;2,0,;", ""},
        {0, 3, 0x80000003, "0,3,;", ""},
        {0, 4, 0x80000004, "0,4,;", ""},
        {0, 5, 0x80000005, "0,5,;", ""},
        {0, 6, 0x00000000, "", ""},
        {0, 7, 0x00000000, "", ""},
        {3, 0, 0x00000000, "3,0,;", ""},
        {3, 1, 0x80000003, "", "3,1,;"},
        {3, 2, 0x80000003, "", "3,2,;"},
        {3, 3, 0x80000003, "", ""},
        {3, 4, 0x80000003, "", "3,4,;"},
        {3, 5, 0x80000005, "3,5,;", ""},
        {4, 0, 0x00000000, "4,0,;", ""},
        {4, 1, 0x80000004, "", "4,1,;"},
        {4, 3, 0x80000004, "", "4,3,;"},
        {4, 5, 0x80000005, "4,5,;", ""},
        {5, 0, 0x00000000, "5,0,;", ""},
        {5, 2, 0x80000005, "", "5,2,;"},
        {5, 3, 0x80000003, "5,3,;", ""},
        {5, 4, 0x80000004, "5,4,;", ""},
        {5, 7, 0x80000005, "", ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.cur) rig.write(kControl, c.cur);
        ASSERT_EQ(rig.read(kStatus) & 7, c.cur);
        rig.write(kClear, 0x813);
        Listener changes, invalid;
        changes.listen(rig.source("ArchMsg.Info.GCU.ModeChange"));
        invalid.listen(rig.source("ArchMsg.Warning.GCU.InvalidModeChangeRequest"));
        rig.write(kControl, c.req);
        const std::string where = std::to_string(c.cur) + " -> " + std::to_string(c.req);
        EXPECT_EQ(rig.read(kStatus), c.status) << where;
        EXPECT_EQ(joined(changes), c.changes) << where;
        EXPECT_EQ(joined(invalid), c.invalid) << where;
        EXPECT_EQ(rig.read(kRaw), *c.changes ? 0x10u : 0u) << where;
        EXPECT_EQ(rig.read(kControl), c.req) << where; // the request stays
        EXPECT_EQ(rig.dpu->gcu().isTBUConnected(), c.req == 1 && c.cur == 0) << where;
    }
}

// The three sources carry modes: each field a 4-byte enumeration naming the six modes, as a
// plugin that subscribes finds it and reads the fired values back by name.
static_assert(std::is_same_v<std::underlying_type_t<DPU_V1::GCU_mode_t>, uint32_t>);
static_assert(DPU_V1::GCU_mode_t_last == 6 && DPU_V1::DO01_ACTIVE == 5 && DPU_V1::INACTIVE == 0);
static_assert(std::is_base_of_v<trace_source_t<void(DPU_V1::GCU_mode_t)>,
                                DPU_V1::GCU::traceConfigValidInWrongMode_t>);
static_assert(std::is_base_of_v<trace_source_t<void(DPU_V1::GCU_mode_t, DPU_V1::GCU_mode_t)>,
                                DPU_V1::GCU::traceInvalidModeChangeRequest_t>);
static_assert(std::is_base_of_v<trace_source_t<void(DPU_V1::GCU_mode_t, DPU_V1::GCU_mode_t)>,
                                DPU_V1::GCU::traceModeChange_t>);

TEST(W39Gcu, TheModeSourcesCarryTheModeEnumeration) {
    const char* const kNames[] = {"INACTIVE", "TBU_CONNECT", "TBU_DISCONNECT", "DO0_ACTIVE", "DO1_ACTIVE",
                                  "DO01_ACTIVE"};
    struct Case {
        const char* source;
        std::vector<std::pair<const char*, const char*>> fields;
        std::vector<std::pair<uint64_t, uint32_t>> writes; // (offset, value) in order
        const char* heard;                                  // the events, each field by its name
    } cases[] = {
        {"ArchMsg.Warning.GCU.ConfigValidInWrongMode",
         {{"MODE", "GCU mode when CVAL was received"}},
         {{kControl, 4}, {kCval0, 1}},
         "DO1_ACTIVE,;"},
        {"ArchMsg.Warning.GCU.InvalidModeChangeRequest",
         {{"CUR_MODE", "Current mode"}, {"REQ_MODE", "Requested mode"}},
         {{kControl, 5}, {kControl, 2}},
         "DO01_ACTIVE,TBU_DISCONNECT,;"},
        {"ArchMsg.Info.GCU.ModeChange",
         {{"OLD_MODE", "Old mode"}, {"NEW_MODE", "New mode"}},
         {{kControl, 1}, {kControl, 3}},
         "INACTIVE,TBU_CONNECT,;TBU_CONNECT,INACTIVE,;INACTIVE,DO0_ACTIVE,;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Rig rig;
        mfw::EventSourceBase& s = rig.source(c.source);
        ASSERT_EQ(s.getNumFields(), c.fields.size());
        for (uint32_t i = 0; i < c.fields.size(); ++i) {
            const RZO::v1::EventFieldType* f = s.getField(i);
            EXPECT_STREQ(f->getName(), c.fields[i].first);
            EXPECT_STREQ(f->getDescription(), c.fields[i].second);
            EXPECT_EQ(f->getKind(), uint32_t(RZO::v1::FIELD_ENUM));
            EXPECT_EQ(f->getSize(), 4u);
            ASSERT_EQ(f->getNumEnumValues(), 6u);
            for (uint32_t v = 0; v < 6; ++v) EXPECT_STREQ(f->getEnumName(v), kNames[v]) << v;
            EXPECT_EQ(f->getEnumName(DPU_V1::GCU_mode_t_last), nullptr);
        }
        Listener heard;
        heard.listen(s);
        for (const auto& w : c.writes) rig.write(w.first, w.second);
        std::string named;
        for (const auto& e : heard.events) {
            for (uint32_t i = 0; i < e.size(); ++i) {
                const char* name = s.getField(i)->getEnumName(uint32_t(std::stoul(e[i])));
                named += std::string(name ? name : "?") + ",";
            }
            named += ";";
        }
        EXPECT_EQ(named, c.heard);
    }
}

TEST(W39Gcu, ConfigValidStartsTheSelectedOutputs) {
    struct Case {
        uint32_t mode;
        uint64_t cval;
        uint32_t frames0, frames1;
        uint32_t raw;       // commit bits raised
        uint32_t pending;   // the CVAL register afterwards
        bool wrongMode;
    } cases[] = {
        {0, kCval0, 0, 0, 0, 1, true},  {3, kCval0, 1, 1, 1, 0, false}, {3, kCval1, 0, 0, 0, 1, true},
        // Output 0 starts first and finds nothing latched yet (output 1's commit latches both).
        {4, kCval1, 0, 1, 2, 0, false}, {4, kCval0, 0, 0, 0, 1, true},  {5, kCval0, 1, 0, 1, 0, false},
        {5, kCval1, 0, 1, 2, 0, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.mode) rig.write(kControl, c.mode);
        rig.write(kClear, 0x813);
        Listener wrong;
        wrong.listen(rig.source("ArchMsg.Warning.GCU.ConfigValidInWrongMode"));
        rig.write(c.cval, 1);
        const std::string where = "mode " + std::to_string(c.mode) + " cval " + std::to_string(c.cval);
        EXPECT_EQ(rig.dpu->pipelines()[0].dou->framesShown(), c.frames0) << where;
        EXPECT_EQ(rig.dpu->pipelines()[1].dou->framesShown(), c.frames1) << where;
        EXPECT_EQ(rig.read(kRaw), c.raw) << where;
        EXPECT_EQ(rig.read(c.cval), c.pending) << where;
        EXPECT_EQ(joined(wrong), c.wrongMode ? std::to_string(c.mode) + ",;" : "") << where;
        EXPECT_EQ((rig.read(kStatus) >> 4) & 1, c.wrongMode ? 1u : 0u) << where;
        EXPECT_FALSE(rig.dpu->pipelines()[0].dou->isActive());
    }
}

// One CONFIG_VALID register per pipeline, behind the ten fixed registers: named by its pipeline,
// no description, read-write, holding bit 0 only, cleared by the soft reset; nothing beyond them.
// The write handlers are the GCU's named operations: each call acts as the bus write of its
// register does, read back through the bus.
TEST(W39Gcu, TheWriteHandlersAreTheGcusOperations) {
    Rig rig;
    DPU_V1::GCU& gcu = rig.dpu->gcu();
    const pv::TransactionAttributes attrs{};
    using Handler = void (DPU_V1::GCU::*)(unsigned int, const pv::TransactionAttributes&, IRegister*);
    struct Step {
        const char* what;
        Handler handler; // null: the bus write
        uint64_t offset;
        uint32_t value, status, raw;
    } steps[] = {
        {"status: only bit 4 follows", &DPU_V1::GCU::statusWritten, kStatus, 0xFFFFFFFF, 0x10, 0},
        {"status by the bus", nullptr, kStatus, 0, 0, 0},
        {"control: DO0_ACTIVE", &DPU_V1::GCU::controlWritten, kControl, 3, 0x80000003, 0x10},
        {"clear of the mode-change bit", &DPU_V1::GCU::irqClearWritten, kClear, 0x10, 0x80000003, 0},
        {"control by the bus: INACTIVE", nullptr, kControl, 0, 0, 0x10},
        {"clear by the bus", nullptr, kClear, 0x10, 0, 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.handler) (gcu.*st.handler)(st.value, attrs, gcu.findRegister(st.offset));
        else rig.write(st.offset, st.value);
        EXPECT_EQ(rig.read(kStatus), st.status);
        EXPECT_EQ(rig.read(kRaw), st.raw);
        EXPECT_EQ(gcu.findRegister(kClear)->value(), 0u);
    }
}

TEST(W39Gcu, OneConfigValidRegisterPerPipeline) {
    Rig rig;
    DPU_V1::BlockDirectory& dir = *rig.dpu->shared().blockDirectory(DPU_V1::GlobalSharedBlock::kCombined);
    DPU_V1::BlockComponent& gcu = *dir.at(0);
    ASSERT_EQ(rig.dpu->pipelines().size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint64_t at = kCval0 + 4 * i;
        const IRegister* r = gcu.findRegister(at);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->name(), "GCU_CONFIG_VALID" + std::to_string(i));
        EXPECT_EQ(r->description(), "");
        EXPECT_TRUE(r->isReadable() && r->isWritable());
        EXPECT_FALSE(r->markerFlag());
        EXPECT_EQ(r->mask(), 1u);
        EXPECT_EQ(r->resetValue(), 0u);
        rig.write(at, 0xFFFFFFFE);
        EXPECT_EQ(rig.read(at), 0u) << i;
        rig.write(at, 0xFFFFFFFF); // INACTIVE: the commit stays pending
        EXPECT_EQ(rig.read(at), 1u) << i;
    }
    EXPECT_EQ(gcu.findRegister(kCval1 + 4), nullptr);
    EXPECT_EQ(gcu.registers().rbegin()->first, kCval1);
    rig.write(kControl, 0x10000);
    EXPECT_EQ(rig.read(kCval0) | rig.read(kCval1), 0u);
}

TEST(W39Gcu, ConsumingAPendingCommitLatchesThePipelines) {
    Rig rig;
    rig.write(kControl, 3);   // DO0_ACTIVE
    rig.write(kCval1, 1);     // wrong mode: stays pending
    rig.write(kCval0, 0);     // a withdrawn CVAL consumes nothing
    auto& dou0 = *rig.dpu->pipelines()[0].dou;
    auto& dou1 = *rig.dpu->pipelines()[1].dou;
    EXPECT_EQ(dou0.latches() + dou1.latches(), 0u);
    EXPECT_FALSE(rig.dpu->gcu().consumeConfigValid(0));
    EXPECT_TRUE(rig.dpu->gcu().consumeConfigValid(1));
    EXPECT_EQ(dou0.latches(), 1u); // every pipeline outside DO01_ACTIVE
    EXPECT_EQ(dou1.latches(), 1u);
    EXPECT_EQ(rig.read(kRaw) & 3, 2u);
    EXPECT_EQ(rig.read(kCval1), 0u);
    EXPECT_FALSE(rig.dpu->gcu().consumeConfigValid(1));
}

TEST(W39Gcu, InterruptLineFollowsTheGlobalStatus) {
    Rig rig;
    rig.write(kMask, 1);
    rig.write(kControl, 3);
    rig.write(kCval0, 1); // commit of pipeline 0: raw bit 0
    EXPECT_EQ(rig.read(kIrqStatus), 1u);
    EXPECT_EQ(rig.read(kGlbIrq), 1u);
    EXPECT_EQ(rig.irq0Calls, std::vector<mfw::Signal::State>{mfw::Signal::Set});
    rig.write(kClear, 0x813);
    EXPECT_EQ(rig.read(kGlbIrq), 0u);
    EXPECT_EQ(rig.irq0Calls.back(), mfw::Signal::Clear);
    // Unmasking a raw bit already set waits for the next update; a clear of 0 is one.
    rig.write(kControl, 0); // mode change: raw bit 4
    rig.write(kMask, 0x11);
    EXPECT_EQ(rig.irq0Calls.size(), 2u);
    rig.write(kClear, 0);
    EXPECT_EQ(rig.irq0Calls.size(), 3u);
    EXPECT_EQ(rig.irq0Calls.back(), mfw::Signal::Set);
    // A reset that finds the line asserted forgets its level and drives nothing; the next rise
    // sets it again.
    rig.control.reset(0);
    EXPECT_EQ(rig.irq0Calls.size(), 3u);
    EXPECT_EQ(rig.read(kGlbIrq), 0u);
    rig.control.reset(0);
    EXPECT_EQ(rig.irq0Calls.size(), 3u);
    rig.write(kMask, 0x10);
    rig.write(kControl, 4);
    EXPECT_EQ(rig.irq0Calls.size(), 4u);
    EXPECT_EQ(rig.irq0Calls.back(), mfw::Signal::Set);
}

TEST(W39Gcu, BlockInterruptInputs) {
    struct Case {
        uint32_t type, index, bit; // bit 32: none
    } cases[] = {{1, 0, 8}, {1, 1, 9}, {2, 0, 16}, {2, 1, 17}, {3, 0, 24}, {3, 1, 25}, {0, 0, 32}, {1, 2, 32}, {4, 0, 32}};
    for (const Case& c : cases) {
        Rig rig; // GCU_IRQ_MASK 0: it masks only the GCU's own sources
        auto input = rig.dpu->gcu().getGLB_IRQUpdateFunction(c.type, c.index);
        input(true);
        EXPECT_EQ(rig.read(kGlbIrq), c.bit < 32 ? 1u << c.bit : 0u) << c.type << "," << c.index;
        EXPECT_EQ(rig.irq0Calls.size(), c.bit < 32 ? 1u : 0u);
        input(false);
        EXPECT_EQ(rig.read(kGlbIrq), 0u);
        EXPECT_EQ(rig.irq0Calls.size(), c.bit < 32 ? 2u : 0u);
    }
}

TEST(W39Gcu, StatusWritesChangeOnlyTheWrongModeBit) {
    Rig rig;
    rig.write(kControl, 1); // TBU connect: bits 8, 9
    rig.write(kControl, 5);
    ASSERT_EQ(rig.read(kStatus), 0x80000305u);
    rig.write(kStatus, 0xFFFFFFFF);
    EXPECT_EQ(rig.read(kStatus), 0x80000315u);
    rig.write(kStatus, 0);
    EXPECT_EQ(rig.read(kStatus), 0x80000305u);
}

TEST(W39Gcu, SoftResetWithNoActiveOutputCompletesAtOnce) {
    Rig rig;
    rig.write(kControl, 3);
    rig.write(kCval1, 1); // pending in the wrong mode
    rig.write(kClear, 0x813);
    Listener changes;
    changes.listen(rig.source("ArchMsg.Info.GCU.ModeChange"));
    rig.write(kControl, 0x10003);
    EXPECT_FALSE(rig.dpu->gcu().softResetPending());
    EXPECT_EQ(rig.read(kControl), 0u);
    EXPECT_EQ(rig.read(kStatus), 0x80000010u); // bit 31 and the wrong-mode bit keep their values
    EXPECT_EQ(rig.read(kCval1), 0u);
    EXPECT_EQ(rig.read(kRaw), 0u);
    EXPECT_TRUE(changes.events.empty());
}

TEST(W39SharedBlock, LookupTables) {
    Rig rig;
    Listener inv, fwd;
    inv.listen(rig.source("ArchMsg.Info.SharedBlock.InvalidInvGammaLUTType"));
    fwd.listen(rig.source("ArchMsg.Info.SharedBlock.traceFwdLUTTypeInvalid"));
    DPU_V1::GlobalSharedBlock& s = rig.dpu->shared();
    struct Case {
        bool inverse;
        uint32_t selector;
        int entry;
        uint16_t value;
    } cases[] = {{true, 0x50, 31, 819}, {true, 0x50, 32, 877}, {false, 0x52, 64, 4096}, {true, 0x51, 48, 4069},
                 {false, 0x51, 49, 4096}, {true, 0x53, 10, 0}, {false, 0, 0, 0}, {true, 0x4F, 64, 0}};
    for (const Case& c : cases) {
        const uint16_t* t = c.inverse ? s.getInvLUT(c.selector) : s.getFwdLUT(c.selector);
        EXPECT_EQ(t[c.entry], c.value) << std::hex << c.selector;
    }
    EXPECT_EQ(joined(inv), "83,;79,;");
    EXPECT_EQ(joined(fwd), "0,;");
    // A register write is seen by the next request; each service keeps its own snapshot.
    const uint16_t* forward = s.getFwdLUT(0x52);
    rig.write(0x4280, 0xFFFF); // LTCOEFF0 of LT_COEFF_1
    EXPECT_EQ(s.getInvLUT(0x51)[0], 0x1FFF);
    EXPECT_EQ(forward[1], 52);
}
