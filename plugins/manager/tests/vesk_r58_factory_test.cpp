// The GPU's factory: its one description entry, the product class's life-cycle handlers and
// the 16-bit register offsets, against the GPU register model's interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mfw/vesk_r58_factory.h"
#include "vrtapi/huve_types.h"

namespace {

TEST(Vesk_R58Factory, DescribesOneTypeWithTheRevisionParameter) {
    for (int round = 0; round < 2; ++round) { // the shared records survive a released factory
        mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
        ASSERT_EQ(1u, f->getSubcomponentCount());
        const mfw::SubcomponentInfo* self = f->getSubcomponentInfo(0);
        EXPECT_EQ("", self->instanceName);
        EXPECT_STREQ("Vesk_R58", self->targetInfo->targetName);
        EXPECT_STREQ("unreleased", self->targetInfo->version);
        EXPECT_STREQ("QEV Vesk-R58 GPU", self->targetInfo->description);
        EXPECT_STREQ("Peripheral", self->targetInfo->componentType);
        EXPECT_FALSE(self->targetInfo->executesSoftware);
        ASSERT_EQ(1u, self->parameterCount);
        const vrtapi::HUVEParameterInfo_t& p = self->parameterInfos[0];
        EXPECT_EQ(0u, p.id);
        EXPECT_STREQ("revision", p.name);
        EXPECT_EQ(vrtapi::HUVE_PARAM_STRING, p.dataType);
        EXPECT_STREQ("r0p0", p.defaultString);
        EXPECT_EQ(0u, p.isRunTime);
        EXPECT_STREQ("Revision of the RTL that the model represents. Valid values: r0p0", p.description);
        f->release();
    }
}

TEST(Vesk_R58Factory, ComponentRunsItsLifeCycleThroughTheRegisterModel) {
    mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("css:gpu", nullptr, {{"revision", "r0p0"}}));
    f->release();
    auto* gpu = dynamic_cast<VESK_R58_NS::Vesk_R58*>(c.get());
    ASSERT_NE(nullptr, gpu);
    EXPECT_EQ(5, gpu->modelCode());
    EXPECT_EQ("r0p0", gpu->parameters().at("revision"));
    EXPECT_FALSE(gpu->initialised());

    // The handlers are reached through the component's control port.
    gpu->controlPort().init();
    EXPECT_EQ(6, gpu->requestedType());
    EXPECT_EQ("Vesk_R58", gpu->debugTargetName());
    EXPECT_TRUE(gpu->tablesBuilt());
    EXPECT_TRUE(gpu->initialised());
    gpu->controlPort().reset(2);
    EXPECT_EQ(1, gpu->resets());
    EXPECT_EQ(2, gpu->lastResetLevel());
    gpu->controlPort().terminate();
    EXPECT_TRUE(gpu->terminated());
}

TEST(Vesk_R58Factory, RegisterOffsetsAreCutToSixteenBits) {
    VESK_R58_NS::Vesk_R58 gpu("gpu", nullptr, {});
    EXPECT_EQ(0u, gpu.writeRegister(0x10004, 0xCAFE));
    EXPECT_EQ(0xCAFEu, gpu.readRegister16(0x0004));
    EXPECT_EQ(0xCAFEu, gpu.readRegister(0x0004));
    EXPECT_EQ(0xCAFEu, gpu.readRegister(0xFFFF0004u));
    EXPECT_EQ(0u, gpu.readRegister(0x0008));
}

} // namespace
