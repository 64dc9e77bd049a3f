// Register records: the write and reset rule of every kind, the callback kinds' calls to their
// owners, and NEXT/_NOW pairs with commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_controllers/registers.h"

using namespace TMKBaseNS;

namespace {

struct Step {
    bool reset; // reset instead of a write
    uint32_t write;
    uint32_t expect;
};

struct MaskCase {
    const char* what;
    RegisterKind kind;
    uint32_t resetValue, mask;
    std::vector<Step> steps;
};

TEST(Registers, WriteAndResetRulesOfTheStoringKinds) {
    const MaskCase cases[] = {
        {"masked word keeps bits outside its mask", RegisterKind::Masked, 0, 0x33333333,
         {{false, 0xFFFFFFFF, 0x33333333}, {false, 0, 0}}},
        {"masked reset is not masked", RegisterKind::Masked, 0x12000113, 0x3,
         {{true, 0, 0x12000113}, {false, 0xFFFFFFFC, 0x12000110}, {false, 0x3, 0x12000113}}},
        {"field mask 0 always reads 0 (ERR0STATUS-like)", RegisterKind::Field, 0xFFFFFFFF, 0,
         {{true, 0, 0}, {false, 0xFFFFFFFF, 0}}},
        {"field word ADDRESS_MAP", RegisterKind::Field, 0, 0xFFFFF003, {{false, 0xFFFFFFFF, 0xFFFFF003}}},
        {"field reset is masked", RegisterKind::Field, 0xFFFFFFFF, 0x00001377, {{true, 0, 0x1377}}},
        {"RAS status ignores every write", RegisterKind::RasStatus, 0, 0xFFF0FFFF,
         {{false, 0xFFFFFFFF, 0}, {true, 0, 0}}},
    };
    for (const MaskCase& c : cases) {
        Register r("R", c.resetValue, c.mask, Access::ReadWrite, c.kind);
        for (const Step& s : c.steps) {
            if (s.reset)
                r.reset();
            else
                r.set(s.write);
            EXPECT_EQ(r.get(), s.expect) << c.what;
        }
    }
}

TEST(Registers, ConstructionStartsInTheResetState) {
    Register masked("M", 0x12000113, 0x3, Access::ReadWrite, RegisterKind::Masked);
    Register field("F", 0xFFFFFFFF, 0xFFFFF003, Access::ReadOnly, RegisterKind::Field);
    EXPECT_EQ(masked.get(), 0x12000113u);
    EXPECT_EQ(field.get(), 0xFFFFF003u);
    EXPECT_EQ(masked.readStateMask, 0xFFFFFFFFu);
    EXPECT_EQ(masked.writeStateMask, 0xFFFFFFFFu);
    EXPECT_EQ(masked.description, "");
}

struct Owner : InterruptManagerInterface, RegisterWriteHandler {
    std::vector<std::string> calls;
    bool accept = true;
    void clearInterrupts(uint32_t v) override { calls.push_back("clear " + std::to_string(v)); }
    void updateInterrupts() override { calls.push_back("update"); }
    bool commandWritten(Register& r, uint32_t v) override {
        calls.push_back("command " + std::to_string(v) + " holding " + std::to_string(r.get()));
        return accept;
    }
    void registerWritten(Register& r, uint32_t previous) override {
        calls.push_back("written " + std::to_string(r.get()) + " was " + std::to_string(previous));
    }
    void recordWritten(Register& r, uint32_t v) override {
        calls.push_back("record " + std::to_string(v));
        r.value = v & 0xF;
    }
};

TEST(Registers, CallbackKindsTellTheirOwnersInOrder) {
    struct Case {
        const char* what;
        RegisterKind kind;
        uint32_t mask;
        bool accept;
        uint32_t write;
        uint32_t expect;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"INTERRUPT_CLR: clear with the whole value, store, update", RegisterKind::InterruptClear, 0x3F0, true,
         0xFFFFFFFF, 0x3F0, {"clear 4294967295", "update"}},
        {"INTERRUPT_CONTROL: store, update", RegisterKind::InterruptCtrl, 0x3F0, true, 0x1234, 0x230, {"update"}},
        {"MEMC_CMD taken", RegisterKind::Command, 0x7, true, 0xB, 0x3, {"command 11 holding 5"}},
        {"MEMC_CMD refused keeps its value", RegisterKind::Command, 0x7, false, 0x3, 0x5, {"command 3 holding 5"}},
        {"DIRECT_CMD stores then acts", RegisterKind::StoreAndNotify, 0x37FF0F0F, true, 0xFFFFFFFF, 0x37FF0F0F,
         {"written 939462415 was 5"}},
        {"RAS record applies the write itself", RegisterKind::RasRecord, 0xFFFFFFFF, true, 0x1234, 0x4,
         {"record 4660"}},
        {"ERR1STATUS calls nothing", RegisterKind::RasStatus, 0xFFF0FFFF, true, 0xFFFFFFFF, 0, {}},
    };
    for (const Case& c : cases) {
        Owner o;
        o.accept = c.accept;
        Register r("R", 5, c.mask, Access::ReadWrite, c.kind);
        r.value = 5;
        r.setOwner(static_cast<InterruptManagerInterface*>(&o));
        r.setOwner(static_cast<RegisterWriteHandler*>(&o));
        r.set(c.write);
        EXPECT_EQ(r.get(), c.expect) << c.what;
        EXPECT_EQ(o.calls, c.calls) << c.what;
        // A reset never asks the owner.
        o.calls.clear();
        r.reset();
        EXPECT_TRUE(o.calls.empty()) << c.what;
    }
}

TEST(Registers, PairsCommitNextIntoNow) {
    // Field pair: NOW shows the old value until commit, then NEXT & field mask.
    Register next("ADDRESS_MAPNEXT", 0, 0xFFFFF003, Access::ReadWrite, RegisterKind::Field);
    Register now("ADDRESS_MAP_NOW", 0, 0xFFFFF003, Access::ReadOnly, RegisterKind::Field);
    RegisterPair p{&next, &now};
    next.set(0xFFFFFFFF);
    EXPECT_EQ(now.get(), 0u);
    p.commit();
    EXPECT_EQ(now.get(), 0xFFFFF003u);
    EXPECT_EQ(next.get(), 0xFFFFF003u);

    // Masked pair: bits of NOW outside the mask (from its reset value) survive a commit.
    Register mnext("XNEXT", 0x12000113, 0x3, Access::ReadWrite, RegisterKind::Masked);
    Register mnow("X_NOW", 0x12000113, 0x3, Access::ReadOnly, RegisterKind::Masked);
    RegisterPair m{&mnext, &mnow};
    mnext.value = 0xFFFFFFFE;
    m.commit();
    EXPECT_EQ(mnow.get(), 0x12000112u);
    EXPECT_EQ(mnext.get(), 0xFFFFFFFEu);
}

} // namespace
