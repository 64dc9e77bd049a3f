// With the trace bypass on and nobody subscribed, the product's sources still print: a broadcast
// TLB invalidate from the system side prints its received and completed lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gen/factory_registry.h"
#include "mfw/event_source.h"
#include "pv/dvm_message.h"
#include "tlu170/ras.h"
#include "tlu170/tlu170.h"
#include "vqm/environment.h"

namespace {

TEST(SMMUTraceBypass, ADvmInvalidatePrintsItsLinesWithoutAPlugin) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    TLU170::install_ras_builders();
    mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<TLU170::TLU170_t> smmu{
        static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, {{"number_of_ports", "1"}}))};
    f->release();
    // Configured as the platform does: its debug object holds the sources.
    smmu->controlConfigure({{"number_of_ports", "1"}});
    smmu->controlInit();
    smmu->controlReset(0);
    ASSERT_NE(nullptr, smmu->debugObject());
    smmu->model().registers().bank().storage(smmuv3::v3::kSMMU_CR2).set_silently(0);  // PTM clear
    DVM::TLBInvalidate m;
    m.exceptionLevel = 2;  // el1_os
    m.security = 3;        // NS
    m.vmidValid = true;
    m.vmid = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DVM::ok, smmu->handle_upstream_dvm_message(0, &m));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, out.find("dvm_tlbinvalidate_received")) << out;
    EXPECT_NE(std::string::npos, out.find("dvm_tlbinvalidate_complete")) << out;
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

} // namespace
