// The register cell and the shared block's registry, as the blocks use them.
#include <gtest/gtest.h>

#include <vector>

#include "dpu/blocks.h"

namespace {
using BlockIdRegister = Register<DPU_V1::BLOCK_ID_t_tmpl_namespace::BLOCK_ID_t_with_accessors>;
using Coeff13Register = Register<DPU_V1::L_CONVERSION_COEFF_13BIT_t>;
using ArchIdRegister = Register<DPU_V1::GLB_ARCH_ID_t_tmpl_namespace::GLB_ARCH_ID_t_with_accessors>;
using LtCoeffRegister = Register<DPU_V1::LT_COEFF_t_tmpl_namespace::LT_COEFF_t_with_accessors>;
} // namespace

// Every register class keeps its type's defined bits; a bound handler is called with the
// register itself and decides what it then holds.
TEST(W39Register, CellsKeepTheirDefinedBitsAndLetHandlersDecide) {
    BlockIdRegister id(0x42, DPU_V1::kReadOnly, "R", "");
    Coeff13Register coeff13(0x42, DPU_V1::kWriteOnly, "R", "");
    ArchIdRegister word(0x42, DPU_V1::kReadWrite, "R", "");
    BlockIdRegister handled(0x42, DPU_V1::kReadWrite, "R", "");
    struct Case {
        IRegister* reg;
        uint32_t mask;
        uint32_t written;
        bool handler;
        uint32_t held;
        bool readable, writable;
    } cases[] = {
        {&id, 0xFFFF, 0x12345678, false, 0x5678, true, false},
        {&coeff13, 0x1FFF, 0xFFFF, false, 0x1FFF, false, true},
        {&word, ~0u, 0xCAFEF00D, false, 0xCAFEF00D, true, true},
        {&handled, 0xFFFF, 0x12345678, true, 0x0042, true, true},
    };
    for (const Case& c : cases) {
        IRegister& r = *c.reg;
        EXPECT_EQ(r.mask(), c.mask);
        uint32_t seen = 0;
        IRegister* self = nullptr;
        if (c.handler)
            r.setHandler([&](unsigned int v, const pv::TransactionAttributes&, IRegister* reg) {
                seen = v;
                self = reg;
            });
        r.write(c.written, pv::TransactionAttributes{});
        EXPECT_EQ(r.value(), c.held);
        EXPECT_EQ(r.read(), c.held);
        if (c.handler) {
            EXPECT_EQ(seen, c.written);
            EXPECT_EQ(self, &r);
        }
        EXPECT_EQ(r.isReadable(), c.readable);
        EXPECT_EQ(r.isWritable(), c.writable);
        r.assign(0xFFFFFFFF, false); // a model-side store without the handler
        EXPECT_EQ(r.value(), c.mask);
    }
    LtCoeffRegister r;
    EXPECT_EQ(r.name(), "UNINITIALISED");
    EXPECT_EQ(r.description(), "");
    EXPECT_EQ(r.access(), DPU_V1::kReadOnly);
    EXPECT_FALSE(r.markerFlag());
    LtCoeffRegister coeff(0, DPU_V1::kReadWrite, "LTCOEFF0", "");
    coeff.configure("LTCOEFF0", "", DPU_V1::kReadWrite, 0x1ABCD, true);
    EXPECT_EQ(coeff.value(), 0x0BCDu);
    coeff.setValue(7);
    coeff.reset();
    EXPECT_EQ(coeff.value(), 0x0BCDu);
    EXPECT_TRUE(coeff.markerFlag());
    // A register moved into a block's vector takes its handler and strings along.
    BlockIdRegister moving(1, DPU_V1::kReadWrite, "MOVED", "text");
    uint32_t calls = 0;
    moving.setHandler([&](unsigned int v, const pv::TransactionAttributes&, IRegister* reg) {
        ++calls;
        reg->setValue(v + 1);
    });
    std::vector<BlockIdRegister> held;
    held.push_back(std::move(moving));
    held.back().write(4, pv::TransactionAttributes{});
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(held.back().value(), 5u);
    EXPECT_EQ(held.back().name(), "MOVED");
    EXPECT_EQ(held.back().description(), "text");
}

TEST(W39SharedBlock, InstancesCountPerTypeInCreationOrder) {
    DPU_V1::GlobalSharedBlock s("css:display_processor", 0x4000);
    struct Case {
        uint32_t type;
        uint32_t instance;
    } cases[] = {{8, 0}, {8, 0}, {255, 15}, {255, 15}, {33, 0}, {33, 1}, {10, 0}, {64, 0}, {5, 3}, {6, 4}};
    for (const Case& c : cases) EXPECT_EQ(s.nextInstance(c.type), c.instance) << c.type;
    // The coefficient blocks were made first: three layer-transform and four scaler blocks.
    EXPECT_EQ(s.blockDirectory(2)->size(), 7u);
    EXPECT_EQ(s.blockDirectory(0)->size(), 0u);
    EXPECT_EQ(s.blockDirectory(3), nullptr);
    // An offset already held keeps its first block.
    DPU_V1::BlockComponent other("OTHER", 0x4000);
    s.registerBlock(&other, 0x4000, 1);
    EXPECT_EQ(s.blockDirectory(1)->at(0x4000)->name(), "LT_COEFF_0");
}
