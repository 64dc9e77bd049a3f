// Register records: the write and reset rule of every kind, the callback kinds' calls to their
// owners, and NEXT/_NOW pairs with commit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "memory_controllers/registers.h"
#include "memory_controllers/tmk330.h"

using namespace TMKBaseNS;

namespace {

// One action on a register and the value get() must return after it. `write` is unused when
// `reset` is true.
struct Step {
    bool reset; // reset instead of a write
    uint32_t write;
    uint32_t expect;
};

// The steps of a case run in order on one register, so each starts from the value the step before
// it left.
struct MaskCase {
    const char* what;
    RegisterKind kind;
    uint32_t resetValue, mask;
    std::vector<Step> steps;
};

// The register a frame row builds, by the framework or, for its own kinds, by the controller.
std::unique_ptr<RegisterBase> build(RegisterKind kind, uint32_t resetValue, uint32_t mask,
                                    Access access = Access::ReadWrite) {
    const RegisterRow row{"R", 0x10, resetValue, mask, access, kind};
    // The controller's factory is asked first and returns null for a kind it does not build; the
    // framework's factory then takes the row.
    std::unique_ptr<RegisterBase> r = TMK330::TMK330::makeRegister(row, "R", access);
    // The explicit move is needed: inside the conditional expression `r` is an lvalue, and a
    // unique_ptr cannot be copied.
    return r ? std::move(r) : makeRegister(row, "R", access);
}

TEST(Registers, WriteAndResetRulesOfTheStoringKinds) {
    // A masked register computes (old & ~mask) | (written & mask): 0x12000113 with mask 0x3 and
    // 0xFFFFFFFC written gives 0x12000110. Its reset value is taken whole, bits outside the mask
    // included. A field ands both writes and resets with its mask, so reset value 0xFFFFFFFF under
    // 0x1377 reads 0x1377.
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
        std::unique_ptr<RegisterBase> r = build(c.kind, c.resetValue, c.mask);
        for (const Step& s : c.steps) {
            if (s.reset)
                r->reset();
            else
                r->set(s.write);
            EXPECT_EQ(r->get(), s.expect) << c.what;
        }
    }
}

// Neither reset() nor set() is called here, so the values come from the constructors alone: the
// masked word whole, the field already cut to its mask, 0xFFFFFFFF & 0xFFFFF003.
TEST(Registers, ConstructionStartsInTheResetState) {
    RegisterMasked masked(0x12000113, 0x3, Access::ReadWrite, 0xFFFFFFFF, 0xFFFFFFFF, "M");
    RegisterField<FieldWord> field(0xFFFFFFFF, Access::ReadOnly, "F", "", 0xFFFFF003);
    EXPECT_EQ(masked.get(), 0x12000113u);
    EXPECT_EQ(masked.writeMask(), 0x3u);
    EXPECT_EQ(field.get(), 0xFFFFF003u);
    EXPECT_EQ(field.fieldMask(), 0xFFFFF003u);
    EXPECT_EQ(masked.readStateMask, 0xFFFFFFFFu);
    EXPECT_EQ(masked.writeStateMask, 0xFFFFFFFFu);
    EXPECT_EQ(masked.description, "");
}

// The kinds a frame row builds, each as its class in the register tree.
TEST(Registers, EveryKindIsBuiltAsItsClass) {
    using namespace TMK330;
    // These relations are checked at compile time, so a changed base class stops the build of this
    // file instead of failing a test.
    static_assert(std::is_base_of<RegisterBase, RegisterMasked>::value, "masked word");
    static_assert(std::is_base_of<RegisterBase, RegisterField<FieldWord>>::value, "field word");
    static_assert(std::is_base_of<RegisterField<FieldWord>, InterruptRegisterFieldWithCallback<FieldWord>>::value,
                  "interrupt callbacks are fields");
    // The ERRnSTATUS and ERR4MISC2 types must stay convertible to the interrupt-clear class, which
    // lets one cast to the interrupt callback base reach setOwner() on them.
    static_assert(std::is_base_of<InterruptClearRegCallback<FieldWord>, RasErrStatusRegisterType<FieldWord>>::value &&
                      std::is_base_of<InterruptClearRegCallback<FieldWord>, RasErr4StatusRegisterType>::value &&
                      std::is_base_of<InterruptClearRegCallback<FieldWord>, RasErr5StatusRegisterType>::value &&
                      std::is_base_of<InterruptClearRegCallback<FieldWord>, RasErr4Misc2RegisterType>::value,
                  "the RAS registers clear interrupts");
    static_assert(std::is_base_of<TMK330RegisterFieldWithCallback<MEMC_CMDS>, MemcCmdsRegWithCallback<MEMC_CMDS>>::value &&
                      std::is_base_of<TMK330RegisterFieldWithCallback<FieldWord>, DirectCmdRegister<FieldWord>>::value &&
                      std::is_base_of<TMK330RegisterFieldWithCallback<FieldWord>, IntegCfgRegisterType>::value,
                  "the controller's command registers");
    static_assert(std::is_base_of<RegisterPairBase, RegisterPair<RegisterMasked>>::value, "pairs");
    static_assert(!std::is_copy_constructible<RegisterMasked>::value, "registers are not copied");
    static_assert(MEMC_CMDS::fieldMask == 0x7u, "MEMC_CMD keeps bits 2:0");

    struct Case {
        const char* what;
        RegisterKind kind;
        // The offset matters as well as the kind: the three RasRecord rows differ only in name and
        // offset, yet each must yield a different class.
        uint64_t offset;
        // A plain function pointer, which the captureless lambdas convert to. Their !! makes the
        // return type bool; without it they would return a pointer and not convert. As
        // dynamic_cast also accepts derived classes, a row proves "this class or one below it":
        // the "field" check would accept an interrupt register too.
        bool (*is)(RegisterBase*);
    };
    const Case cases[] = {
        {"masked", RegisterKind::Masked, 0x10, [](RegisterBase* r) { return !!dynamic_cast<RegisterMasked*>(r); }},
        {"field", RegisterKind::Field, 0x10,
         [](RegisterBase* r) { return !!dynamic_cast<RegisterField<FieldWord>*>(r); }},
        {"INTERRUPT_CLR", RegisterKind::InterruptClear, 0x508,
         [](RegisterBase* r) { return !!dynamic_cast<InterruptClearRegCallback<FieldWord>*>(r); }},
        {"INTERRUPT_CONTROL", RegisterKind::InterruptCtrl, 0x500,
         [](RegisterBase* r) { return !!dynamic_cast<InterruptCtrlRegCallback<FieldWord>*>(r); }},
        {"ERR1STATUS", RegisterKind::RasStatus, reg::ERR1STATUS,
         [](RegisterBase* r) { return !!dynamic_cast<RasErrStatusRegisterType<FieldWord>*>(r); }},
        {"ERR4STATUS", RegisterKind::RasRecord, reg::ERR4STATUS,
         [](RegisterBase* r) { return !!dynamic_cast<RasErr4StatusRegisterType*>(r); }},
        {"ERR5STATUS", RegisterKind::RasRecord, reg::ERR5STATUS,
         [](RegisterBase* r) { return !!dynamic_cast<RasErr5StatusRegisterType*>(r); }},
        {"ERR4MISC2", RegisterKind::RasRecord, reg::ERR4MISC2,
         [](RegisterBase* r) { return !!dynamic_cast<RasErr4Misc2RegisterType*>(r); }},
        {"MEMC_CMD", RegisterKind::Command, reg::MEMC_CMD,
         [](RegisterBase* r) { return !!dynamic_cast<MemcCmdsRegWithCallback<MEMC_CMDS>*>(r); }},
        {"DIRECT_CMD", RegisterKind::DirectCmd, reg::DIRECT_CMD,
         [](RegisterBase* r) { return !!dynamic_cast<DirectCmdRegister<FieldWord>*>(r); }},
        {"INTEG_CFG", RegisterKind::IntegCfg, reg::INTEG_CFG,
         [](RegisterBase* r) { return !!dynamic_cast<IntegCfgRegisterType*>(r); }},
    };
    for (const Case& c : cases) {
        const RegisterRow row{c.what, c.offset, 0, 0xFFFFFFFF, Access::ReadWrite, c.kind};
        // The leading :: is required. The using-directive above makes the class TMK330 visible
        // beside the namespace of the same name, so an unqualified TMK330 would be ambiguous.
        std::unique_ptr<RegisterBase> r = ::TMK330::TMK330::makeRegister(row, c.what, Access::ReadWrite);
        if (!r) r = makeRegister(row, c.what, Access::ReadWrite);
        // Stops the test when neither factory built the register, since the next checks
        // dereference it.
        ASSERT_TRUE(r) << c.what;
        EXPECT_TRUE(c.is(r.get())) << c.what;
        EXPECT_EQ(r->name, c.what);
    }
}

// Logs the calls in the order they arrive, with the clear argument in decimal, so that one vector
// comparison checks order, count and value.
struct Owner : InterruptManagerInterface {
    std::vector<std::string> calls;
    void clearInterrupts(uint32_t v) override { calls.push_back("clear " + std::to_string(v)); }
    void updateInterrupts() override { calls.push_back("update"); }
};

TEST(Registers, InterruptCallbackKindsTellTheirOwnersInOrder) {
    struct Case {
        const char* what;
        RegisterKind kind;
        uint32_t mask;
        uint32_t write;
        uint32_t expect;
        std::vector<std::string> calls;
    };
    // The clear call gets the value as written, 0xFFFFFFFF = 4294967295, while the register stores
    // it masked, 0x3F0. For INTERRUPT_CONTROL, 0x1234 & 0x3F0 = 0x230 is stored.
    const Case cases[] = {
        {"INTERRUPT_CLR: clear with the whole value, store, update", RegisterKind::InterruptClear, 0x3F0,
         0xFFFFFFFF, 0x3F0, {"clear 4294967295", "update"}},
        {"INTERRUPT_CONTROL: store, update", RegisterKind::InterruptCtrl, 0x3F0, 0x1234, 0x230, {"update"}},
        {"ERR1STATUS calls nothing", RegisterKind::RasStatus, 0xFFF0FFFF, 0xFFFFFFFF, 0, {}},
    };
    for (const Case& c : cases) {
        Owner o;
        std::unique_ptr<RegisterBase> r = build(c.kind, 5, c.mask);
        // Set directly, past the write rule and the owner, to give every kind the same nonzero
        // start. ERR1STATUS then has to read 0 after the write, neither this 5 nor the written
        // value.
        r->value = 5;
        // The owner is attached only after construction. The reference cast throws std::bad_cast
        // if a row names a kind without an owner.
        dynamic_cast<InterruptRegisterFieldWithCallback<FieldWord>&>(*r).setOwner(&o);
        r->set(c.write);
        EXPECT_EQ(r->get(), c.expect) << c.what;
        EXPECT_EQ(o.calls, c.calls) << c.what;
        // A reset never asks the owner.
        o.calls.clear();
        // The log was emptied just before, so any entry found now can only come from this reset.
        r->reset();
        EXPECT_TRUE(o.calls.empty()) << c.what;
    }
}

TEST(Registers, PairsCommitNextIntoNow) {
    // Field pair: NOW shows the old value until commit, then NEXT & field mask.
    const RegisterRow field{"ADDRESS_MAP", 0x24, 0, 0xFFFFF003, Access::ReadWrite, RegisterKind::Field};
    std::unique_ptr<TMK330::RegisterPairBase> p = TMK330::makeRegisterPair(field);
    // On a null pair the cast also gives null, so this assertion guards the dereferences below as
    // well as checking the type.
    ASSERT_TRUE(dynamic_cast<TMK330::RegisterPair<RegisterField<FieldWord>>*>(p.get()));
    EXPECT_EQ(p->next->name, "ADDRESS_MAPNEXT");
    EXPECT_EQ(p->now->name, "ADDRESS_MAP_NOW");
    EXPECT_EQ(p->next->accessKind, Access::ReadWrite);
    // NOW is read-only although the row says ReadWrite: its value is meant to change through
    // commit(), while writes go to NEXT.
    EXPECT_EQ(p->now->accessKind, Access::ReadOnly);
    p->next->set(0xFFFFFFFF);
    EXPECT_EQ(p->now->get(), 0u);
    p->commit();
    EXPECT_EQ(p->now->get(), 0xFFFFF003u);
    EXPECT_EQ(p->next->get(), 0xFFFFF003u);

    // Masked pair: bits of NOW outside the mask (from its reset value) survive a commit.
    const RegisterRow masked{"LOW_POWER_CONTROL", 0x20, 0x12000113, 0x3, Access::ReadWrite};
    std::unique_ptr<TMK330::RegisterPairBase> m = TMK330::makeRegisterPair(masked);
    ASSERT_TRUE(dynamic_cast<TMK330::RegisterPair<RegisterMasked>*>(m.get()));
    EXPECT_EQ(m->next->name, "LOW_POWER_CONTROLNEXT");
    EXPECT_EQ(m->now->name, "LOW_POWER_CONTROL_NOW");
    // Written past set() on purpose. set() would mask the value and leave NEXT at 0x12000112, and
    // the masking done by the commit itself would not show.
    m->next->value = 0xFFFFFFFE;
    m->commit();
    // (0x12000113 & ~0x3) | (0xFFFFFFFE & 0x3) = 0x12000110 | 0x2. The commit only reads NEXT,
    // which keeps its unmasked value.
    EXPECT_EQ(m->now->get(), 0x12000112u);
    EXPECT_EQ(m->next->get(), 0xFFFFFFFEu);
}

} // namespace
