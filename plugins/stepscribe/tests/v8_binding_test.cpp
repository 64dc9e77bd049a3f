// The 64-bit core binding reached directly: the subscriptions the variant's attach makes
// through the binding's own operations, and the record offsets and name tables each
// writer keeps from its subscription.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_core.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/v1_scheduler.h"
#include "v8.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"

namespace {

using namespace stepscribe_test;
using stepscribe::Stream;

// Builds an attach against fake trace sources, then looks inside the objects the attach leaves
// behind instead of at the written trace. Binding64 declares the sources, hands them to a fake
// core, registers a Noting64Instance and keeps the resulting status. During that registration the
// instance creates a Noting64, which logs two of the subscription calls before passing them on to
// the real binding. Tests that attach assert the status first, because the core pointer they
// follow is null until the attach has created the core. A further test runs the field decoders on
// a hand-made record.
const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM;

// A 64-bit core binding that notes the two operations the variant adds.
struct Noting64 : stepscribe::PerComponentV8 {
    // Refers to the vector inside Noting64Instance, so the tests read the log through the
    // instance, which has to outlive this object.
    std::vector<std::string>& calls;
    Noting64(stepscribe::StepscribeV8& owner, RZO::v1::ComponentTraceInterface* t, const std::string& name, Stream s,
             std::vector<std::string>& calls)
        : PerComponentV8(owner, t, name, std::move(s)), calls(calls) {}
    bool subscribeSystemRegisters() override {
        calls.push_back("subscribeSystemRegisters");
        return PerComponentV8::subscribeSystemRegisters();
    }
    // The list is noted exactly as received and before the real subscription runs, so the log
    // shows the call and its argument even when that subscription answers false.
    bool subscribeGenericSources(std::string list) override {
        calls.push_back("subscribeGenericSources(" + list + ")");
        return PerComponentV8::subscribeGenericSources(list);
    }
};

struct Noting64Instance : stepscribe::StepscribeV8 {
    std::vector<std::string> calls;
    Noting64* core = nullptr;
    using StepscribeV8::StepscribeV8;
    PerComponent* createPerComponent(RZO::v1::ComponentTraceInterface* t, const std::string& name,
                                     Stream s) override {
        // Overriding the factory puts the noting binding in place of the plain one. A virtual call
        // reaches this override only once the base constructor has finished. The pointer in core
        // is there for the tests to look through; this struct never deletes it, and a second
        // traced component would overwrite it.
        core = new Noting64(*this, t, name, std::move(s), calls);
        return core;
    }
};

// A source's template arguments are the values of one record, in the order in which the
// constructor adds the matching fields, so the two have to change together. The scheduler stands
// before context because context is given its address.
struct Binding64 {
    vp_testing::TempDir dir;
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    vp_testing::ModelContext context{&scheduler};
    // (the fake core's 32-bit system-register sources carry no UPDATED_VALUE)
    FakeCore core{2, {"CP15_WRITE", "CP14_WRITE"}};
    Source<uint8_t, uint64_t> regs{"CORE_REGS64", ""};
    Source<uint32_t, uint64_t, uint64_t> sysreg{"SYSREG_WRITE64", ""}; // REGNUM VALUE UPDATED_VALUE
    Source<uint8_t, Block> sve{"SVE_REG_WRITE", ""};
    Source<uint8_t, uint8_t, uint64_t, uint64_t> cap{"CAPABILITY_REG_WRITE", ""};        // ID TAG POINTER ATTR
    Source<uint32_t, uint8_t, uint64_t, uint64_t> capSys{"CAPABILITY_SYSREG_WRITE", ""}; // REGNUM TAG POINTER ATTR
    Source<uint32_t, uint8_t, uint64_t, uint64_t> capUpdate{"CAPABILITY_SYSREG_UPDATE", ""}; // REG TAG ...
    Source<> signal{"SIGNAL", ""};
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    Noting64Instance* instance = nullptr;
    vrtapi::HUVEReturn_t status;

    explicit Binding64(bool updatedRegisters) {
        FakeCore::add(regs, {{"ID", E, 1}, {"VALUE", U, 8}});
        FakeCore::add(sysreg, {{"REGNUM", E, 4}, {"VALUE", U, 8}, {"UPDATED_VALUE", U, 8}});
        sysreg.addEnumValue(0, 0x4000, "SCTLR_EL1");
        // Size 0 stands for a VALUE of variable length, which pairs with the Block in the source's
        // type.
        FakeCore::add(sve, {{"ID", E, 1}, {"VALUE", U, 0}});
        FakeCore::add(cap, {{"ID", E, 1}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        cap.addEnumValue(0, 0x102, "c2"); // named by its low byte
        FakeCore::add(capSys, {{"REGNUM", E, 4}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        capSys.addEnumValue(0, 1, "DDC");
        FakeCore::add(capUpdate, {{"REG", E, 4}, {"TAG", U, 1}, {"POINTER", U, 8}, {"ATTR", U, 8}});
        capUpdate.addEnumValue(0, 7, "RCSP_EL0");
        // The sources have different template types, so a vector of base pointers lets one loop
        // add them. They have to be in the core before RegisterSimulation, which is when the
        // attach looks for them.
        for (mfw::EventSourceBase* s : std::vector<mfw::EventSourceBase*>{&regs, &sysreg, &sve, &cap, &capSys,
                                                                           &capUpdate, &signal})
            core.trace.addTraceSource(s);
        traceManager.reset(new MFWTraceManager({{"top.cpu", &core}}));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        context.components.registerComponent("rzoRegistry", &rzo);
        std::vector<vrtapi::HUVEParameterValue_t> values;
        values.emplace_back(stepscribe::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, dir.file("t.log").c_str());
        values.emplace_back(stepscribe::P_QUIET, vrtapi::HUVE_PARAM_BOOL, 1, "");
        values.emplace_back(stepscribe::P_UPDATED_REGISTERS, vrtapi::HUVE_PARAM_BOOL, updatedRegisters ? 1 : 0, "");
        instance = new Noting64Instance("TRACE.stepscribe", static_cast<uint32_t>(values.size()), values.data());
        // This registry is local and ends with the constructor, so it serves the registration
        // alone. The trace manager is offered here directly as well as through the rzo registry
        // held by the component registry.
        vrtapi::CAInterfaceRegistry simulation("simulation");
        simulation.registerInterface("mfw.ComponentRegistry", 0, &context.components);
        simulation.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        // What the registration prints is captured and thrown away. A failure still shows in
        // status, which each test using this fixture asserts before going on.
        testing::internal::CaptureStderr();
        status = instance->RegisterSimulation(&simulation);
        testing::internal::GetCapturedStderr();
    }
    // The destructor body runs before the members are destroyed, so the sources, the core and the
    // trace manager still exist while the instance is released.
    ~Binding64() { instance->release(); }
};

} // namespace

TEST(V8Binding, AttachCallsTheSystemRegisterThenTheGenericSubscription) {
    Binding64 b(false);
    ASSERT_EQ(b.status, vrtapi::HUVE_STATUS_OK);
    // Comparing the whole vector fixes the number and order of the calls as well as the list text:
    // a repeated, swapped or missing call fails here.
    EXPECT_EQ(b.instance->calls, (std::vector<std::string>{"subscribeSystemRegisters",
                                                           "subscribeGenericSources(INFO_EXCEPTION_REASON,SIGNAL)"}));
    // SIGNAL is offered, INFO_EXCEPTION_REASON is not: one generic writer.
    ASSERT_TRUE(b.instance->core && b.instance->core->genericParts);
    EXPECT_FALSE(b.instance->core->genericParts->next);
}

TEST(V8Binding, WritersKeepTheOffsetsAndNamesOfTheirSubscriptions) {
    // Records carry the class id in their first two bytes; the requested fields follow packed.
    for (bool updated : {false, true}) {
        // The setting is a plugin parameter given at construction, so each round needs its own
        // attach. The same offsets must come out of both.
        Binding64 b(updated);
        ASSERT_EQ(b.status, vrtapi::HUVE_STATUS_OK) << updated;
        Noting64& c = *b.instance->core;
        ASSERT_TRUE(c.reg64Part && c.sysregPart && c.vectorRegPart && c.capRegPart && c.capSysRegPart &&
                    c.capSysRegUpdatePart);
        EXPECT_FALSE(c.capDecodedPart); // decoded capabilities are off by default
        EXPECT_EQ(c.reg64Part->idOffset, 2);
        // The one-byte ID at 2 puts the value at 2 + 1 = 3; the four-byte REGNUM below puts its
        // value at 2 + 4 = 6.
        EXPECT_EQ(c.reg64Part->valueOffset, 3);
        // The value field is UPDATED_VALUE or VALUE: either is the second one requested.
        EXPECT_EQ(c.sysregPart->regnumOffset, 2);
        EXPECT_EQ(c.sysregPart->valueOffset, 6);
        // REGNUM is four bytes wide, so its name is kept under the full number, unlike the names
        // of one-byte ids.
        EXPECT_EQ(c.sysregPart->regnumNames.at(0x4000), "SCTLR_EL1");
        EXPECT_EQ(c.vectorRegPart->idOffset, 2);
        EXPECT_EQ(c.vectorRegPart->idSize, 1u);
        EXPECT_EQ(c.capRegPart->idOffset, 2);
        EXPECT_EQ(c.capRegPart->tagOffset, 3);
        EXPECT_EQ(c.capRegPart->pointerOffset, 4);
        // ID lies at 2, TAG at 3 and POINTER at 4 to 11, which leaves 12 for ATTR.
        EXPECT_EQ(c.capRegPart->attrOffset, 12);
        EXPECT_EQ(c.capRegPart->names.at(2), "c2");
        EXPECT_EQ(c.capSysRegPart->regnumOffset, 2);
        EXPECT_EQ(c.capSysRegPart->regnumNames.at(1), "DDC");
        EXPECT_EQ(c.capSysRegUpdatePart->regnumOffset, 2);
        EXPECT_EQ(c.capSysRegUpdatePart->regnumNames.at(7), "RCSP_EL0");
        EXPECT_EQ(c.capSysRegUpdatePart->attrOffset, 15); // after a 4-byte REG, TAG and POINTER
        // A writer that no subscription has set reads nowhere.
        stepscribe::AsphorCapabilityRegWriteDecodedPart fresh(*b.instance, c);
        // Subscribed fields start at 2, so -1 cannot be mistaken for a real offset.
        for (auto o : {fresh.regOffset, fresh.tagOffset, fresh.baseOffset, fresh.limitOffset, fresh.permUserOffset,
                       fresh.objectTypeOffset, fresh.valueOffset})
            EXPECT_EQ(o, -1);
    }
}

// C linkage and default visibility keep the plain name exported even in a build that hides symbols
// by default.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

TEST(V8Binding, TraceFieldDecodersFormatThroughTheirBase) {
    using stepscribe::SimpleTraceField;
    // Neither source is added to a core; they just carry names for the ENUM rows. The names in
    // KINDS share the prefix IRQ_, which the expected texts leave out. In SINGLE the one name is
    // its own common prefix, so ONLY is expected to shrink to nothing.
    Source<uint32_t> kinds{"KINDS", ""}, single{"SINGLE", ""};
    FakeCore::add(kinds, {{"KIND", E, 4}});
    kinds.addEnumValue(0, 0, "IRQ_SEND");
    kinds.addEnumValue(0, 1, "IRQ_RECV");
    FakeCore::add(single, {{"KIND", E, 4}});
    single.addEnumValue(0, 3, "ONLY");
    // The value lies at offset 2, after the class id.
    uint8_t record[16] = {};
    const struct {
        SimpleTraceField::Type type;
        uint16_t size;
        uint64_t value;
        mfw::EventSourceBase* source;
        const char* text;
    } rows[] = {
        {SimpleTraceField::BOOL, 1, 2, nullptr, "1"},
        {SimpleTraceField::BOOL, 1, 0, nullptr, "0"},
        {SimpleTraceField::U8, 1, 0x5, nullptr, "0x05"},
        {SimpleTraceField::U16, 2, 0xab, nullptr, "0x00ab"},
        {SimpleTraceField::U32, 4, 0xa, nullptr, "0x0000000a"},
        {SimpleTraceField::U64, 8, 0x1234, nullptr, "0x0000000000001234"},
        {SimpleTraceField::ENUM, 4, 0x1f, nullptr, "UNKNOWN_0x1f"},
        {SimpleTraceField::ENUM, 4, 0, &kinds, "SEND"},
        {SimpleTraceField::ENUM, 4, 1, &kinds, "RECV"},
        {SimpleTraceField::ENUM, 4, 3, &single, ""},
    };
    for (const auto& r : rows) {
        SimpleTraceField decoder(r.type);
        stepscribe::SimpleTraceFieldBase& base = decoder;
        base.bind(r.source, "KIND");
        // Eight bytes are copied whatever the field's size: they end at 2 + 8 = 10, within the
        // 16-byte record, and overwrite what the previous row left. The narrower rows rely on a
        // little-endian host, where the low bytes come first.
        std::memcpy(record + 2, &r.value, 8);
        stepscribe::Field f;
        f.offset = 2;
        f.size = r.size;
        // The U64 row expects 18 characters from a buffer built with 16, so it also relies on that
        // number not cutting the text.
        stepscribe::LineBuffer out(16);
        base.format(out, f, record);
        EXPECT_EQ(out.str(), r.text) << r.text;
    }
}

TEST(V8Binding, TheWriteOutOperationsAnswerByBothTheirNames) {
    Binding64 b(false);
    ASSERT_EQ(b.status, vrtapi::HUVE_STATUS_OK);
    Noting64& c = *b.instance->core;
    stepscribe::OutputBuffer out(64);
    // Nothing is pending after the attach; a written-out line leaves with the drop.
    c.writePending(out, 7, "clk");
    // Both calls share one buffer, and the header check below compares its whole content, so
    // nothing may be left in it here.
    c.writeRegisterLines(out, 7, "clk");
    EXPECT_EQ(out.str(), "");
    c.dropPending();
    stepscribe::AsphorReg64Part part(*b.instance, c);
    part.writeLineHeader(out, 12, "clk");
    EXPECT_EQ(out.str(), "12 clk "); // the one traced core has an empty display name
    // The complete write-out advances the instruction count by one; the flush alone does not.
    const uint64_t before = b.instance->globalCount;
    b.instance->flushRecords();
    EXPECT_EQ(b.instance->globalCount, before);
    b.instance->writeOutAll();
    EXPECT_EQ(b.instance->globalCount, before + 1);
    // Called directly after a finished attach, the subscription must still answer true.
    EXPECT_TRUE(c.subscribeInstructions());
}
