// The binding steps of a core: which ones the trace switches select, in which order, and
// that the first failing step ends the binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_core.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/v1_scheduler.h"
#include "stepscribe.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"

namespace {

using namespace stepscribe_test;
using stepscribe::Stream;

// A binding that notes each step it takes and can fail one of them.
struct Noting : stepscribe::Stepscribe::PerComponent {
    // Refers to the list of the owning NotingInstance, so the notes stay readable after the
    // binding object itself is gone, and every binding of one instance appends to the same list.
    std::vector<std::string>& steps;
    // A copy taken when the binding is created; changing the instance's `failing` afterwards has
    // no effect on it. An empty string equals no step name, so then nothing is made to fail.
    std::string failing;
    Noting(stepscribe::Stepscribe& owner, RZO::v1::ComponentTraceInterface* t, const std::string& name, Stream s,
           std::vector<std::string>& steps, std::string failing)
        : PerComponent(owner, t, name, std::move(s)), steps(steps), failing(std::move(failing)) {}
    // The real step has already run when this is entered, because its result is the argument. A
    // step chosen to fail has therefore still done its work and is noted; only its answer turns
    // false. A false from the real step passes through as it is.
    bool note(const char* step, bool result) {
        steps.push_back(step);
        return failing == step ? false : result;
    }
// `#step` turns the method name into the noted text, so the two cannot drift apart. The qualified
// call to PerComponent avoids virtual dispatch, which would call this override again without end.
#define NOTE(step) \
    bool step() override { return note(#step, PerComponent::step()); }
    // The order here means nothing; the notes follow the order of the calls at run time.
    // bindLocalTimeOnly and bindSync are noted too, though the full list expected below lacks
    // them, so that test also fails if either is taken.
    NOTE(bindInstructions) NOTE(bindLocalTimeOnly) NOTE(bindInstStart) NOTE(bindInstEnd)
    NOTE(registerInstructionCounter) NOTE(bindConditionFail) NOTE(bindCoreRegisters) NOTE(bindStatusRegister)
    NOTE(bindSavedStatusRegister) NOTE(bindVfpSingle) NOTE(bindVfpDouble) NOTE(bindVfpQuad) NOTE(bindVfpSystem)
    NOTE(bindCp15Writes) NOTE(bindCp14Writes) NOTE(bindDebugMemoryWrites) NOTE(bindStores) NOTE(bindLoads)
    NOTE(bindTagStores) NOTE(bindTagLoads) NOTE(bindCapTagStores) NOTE(bindCapTagLoads) NOTE(bindEndianness)
    NOTE(bindBusAccesses) NOTE(bindBusAccessesSecond) NOTE(bindExceptions) NOTE(bindExceptionEnd)
    NOTE(bindModeChanges) NOTE(bindDirectBranches) NOTE(bindIndirectBranches) NOTE(bindExceptionReturns)
    NOTE(bindPeriodic) NOTE(bindSync) NOTE(bindSyscalls) NOTE(bindGenericEvents)
#undef NOTE
    bool bindCoreInfo(stepscribe::Subscription** out) override {
        // Written out by hand because this step takes an argument, which NOTE cannot pass on.
        return note("bindCoreInfo", PerComponent::bindCoreInfo(out));
    }
};

struct NotingInstance : stepscribe::Stepscribe {
    std::vector<std::string> steps;
    std::string failing;
    using Stepscribe::Stepscribe;
    // Replaces the plugin's own binding with a Noting one. `failing` is read at this moment, so it
    // has to be set before the registration that leads here.
    PerComponent* createPerComponent(RZO::v1::ComponentTraceInterface* t, const std::string& name,
                                     Stream s) override {
        return new Noting(*this, t, name, std::move(s), steps, failing);
    }
};

// One complete registration of the plugin against a fake core, done by the constructor; the tests
// then read only `status` and `instance->steps`.
struct Binding {
    vp_testing::TempDir dir;
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    vp_testing::ModelContext context{&scheduler};
    FakeCore core;
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    NotingInstance* instance = nullptr;
    vrtapi::HUVEReturn_t status;

    explicit Binding(const std::string& failing) {
        traceManager.reset(new MFWTraceManager({{"top.cpu", &core}}));
        // The trace manager is put in this registry as well as directly in the simulation's
        // registry below, so it can be found by either way.
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        context.components.registerComponent("rzoRegistry", &rzo);
        std::vector<vrtapi::HUVEParameterValue_t> values;
        values.emplace_back(stepscribe::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, dir.file("t.log").c_str());
        values.emplace_back(stepscribe::P_QUIET, vrtapi::HUVE_PARAM_BOOL, 1, "");
        // Relies on the ids between the first and the last trace switch being consecutive. A
        // switch added outside this range would not be turned on here.
        for (uint32_t id = stepscribe::P_TRACE_INSTRUCTIONS; id <= stepscribe::P_TRACE_GENERIC_EVENTS; ++id)
            values.emplace_back(id, vrtapi::HUVE_PARAM_BOOL, 1, "");
        instance = new NotingInstance("TRACE.stepscribe", static_cast<uint32_t>(values.size()), values.data());
        // Must come before RegisterSimulation, where the bindings are created and copy the name.
        instance->failing = failing;
        vrtapi::CAInterfaceRegistry simulation("simulation");
        simulation.registerInterface("mfw.ComponentRegistry", 0, &context.components);
        simulation.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        // Keeps messages of a binding that fails on purpose out of the test output. The captured
        // text is dropped, but it still has to be fetched, since googletest allows one stderr
        // capture at a time.
        testing::internal::CaptureStderr();
        status = instance->RegisterSimulation(&simulation);
        testing::internal::GetCapturedStderr();
    }
    // Runs before any member is destroyed, so the core, the trace manager and the context still
    // exist while the instance is released.
    ~Binding() { instance->release(); }
};

} // namespace

TEST(BindingSteps, EverySwitchOnTakesEveryStepInOrder) {
    Binding r("");
    EXPECT_EQ(r.status, vrtapi::HUVE_STATUS_OK);
    // The start count is within the first quantum: the binding is enabled at once.
    EXPECT_EQ(r.instance->steps,
              (std::vector<std::string>{
                  "bindCoreInfo", "bindInstStart", "bindInstEnd", "bindInstructions", "bindConditionFail",
                  "bindCoreRegisters", "bindStatusRegister", "bindSavedStatusRegister", "bindVfpSingle",
                  "bindVfpDouble", "bindVfpQuad", "bindVfpSystem", "bindCp15Writes", "bindCp14Writes",
                  "bindDebugMemoryWrites", "bindLoads", "bindStores", "bindEndianness", "bindTagLoads",
                  "bindTagStores", "bindCapTagLoads", "bindCapTagStores", "bindBusAccesses",
                  "bindBusAccessesSecond", "bindExceptions", "bindExceptionEnd", "bindModeChanges", "bindSyscalls",
                  "bindDirectBranches", "bindIndirectBranches", "bindExceptionReturns", "bindPeriodic",
                  "bindGenericEvents", "registerInstructionCounter"}));
}

TEST(BindingSteps, TheFirstFailingStepEndsTheBinding) {
    for (const char* failing : {"bindBusAccessesSecond", "bindVfpQuad", "bindTagStores", "bindCapTagLoads"}) {
        Binding r(failing);
        EXPECT_EQ(r.status, vrtapi::HUVE_STATUS_GeneralError) << failing;
        // Calling back() on an empty vector is undefined, so the test stops here if no step was
        // noted.
        ASSERT_FALSE(r.instance->steps.empty());
        EXPECT_EQ(r.instance->steps.back(), failing);
    }
}

// SystemC expects the program to define this function under its C name. It only satisfies that
// reference and runs no test; default visibility lets a shared library find it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
