// The GPU's factory: its one description entry, the product class's life-cycle handlers and
// the 16-bit register offsets, over the stand-in GPU model library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

#include "mfw/vesk_r58_factory.h"
#include "vrtapi/huve_types.h"

namespace {

TEST(Vesk_R58Factory, DescribesOneTypeWithTheRevisionParameter) {
    for (int round = 0; round < 2; ++round) { // the shared records survive a released factory
        mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
        ASSERT_EQ(1u, f->getSubcomponentCount());
        const mfw::SubcomponentInfo* self = f->getSubcomponent(0);
        EXPECT_EQ("", self->instancePath);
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
    // RTLD_NOW makes an unresolved symbol fail here, with dlerror() in the message, rather than in
    // a later call. RTLD_LOCAL keeps the library's symbols from serving others loaded afterwards.
    ASSERT_NE(nullptr, dlopen(VP_NOVESK, RTLD_NOW | RTLD_LOCAL)) << dlerror();
    mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("css:gpu", nullptr, {{"revision", "r0p0"}}));
    // Released before the component is used: the component must not depend on the factory that
    // made it, and unique_ptr alone ends its life.
    f->release();
    auto* gpu = dynamic_cast<VESK_R58_NS::Vesk_R58*>(c.get());
    ASSERT_NE(nullptr, gpu);
    EXPECT_EQ("r0p0", gpu->revision());
    // Construction only stores the parameters given to it. The model appears with init() and goes
    // with terminate(), so reads between the two are the ones that reach registers.
    EXPECT_FALSE(gpu->hasModel());
    EXPECT_FALSE(gpu->initialised());

    // The handlers are reached through the component's control port.
    gpu->controlPort().init();
    EXPECT_TRUE(gpu->hasModel());
    EXPECT_EQ(5u, gpu->lastConfiguration()[0]); // requested type 6
    EXPECT_EQ("Vesk_R58", gpu->debugInterface().targetName());
    EXPECT_TRUE(gpu->initialised());
    EXPECT_EQ(0x58000010u, gpu->registerAt(0)->resetValue);
    gpu->controlPort().terminate();
    EXPECT_FALSE(gpu->hasModel());
    // Register 0 had a non-zero reset value above, so this 0 shows that the read no longer reaches
    // the model.
    EXPECT_EQ(0u, gpu->read(0)); // no model: 0, nothing reached
}

TEST(Vesk_R58Factory, RegisterAddressesAreCutToTheWindow) {
    ASSERT_NE(nullptr, dlopen(VP_NOVESK, RTLD_NOW | RTLD_LOCAL)) << dlerror();
    // Built without the factory and with no parameters; init() is called on the object itself
    // here, not through the control port.
    VESK_R58_NS::Vesk_R58 gpu("gpu", nullptr, {});
    gpu.init();
    // Only the low 16 bits of an address count: 0x10028 and 0xFFFF0028 both become 0x0028, so the
    // value written through one is read through the other. 0x2D000000 becomes 0 and reads the
    // first register.
    gpu.write(0x10028, 0xCAFE, true); // GPU_IRQ_MASK
    EXPECT_EQ(0xCAFEu, gpu.readRegister(0x0028));
    EXPECT_EQ(0xCAFEu, gpu.read(0xFFFF0028u));
    EXPECT_EQ(0x58000010u, gpu.read(0x2D000000u));
}

} // namespace
