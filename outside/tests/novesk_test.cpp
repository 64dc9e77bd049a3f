// The stand-in GPU model library through its twelve entry points, resolved by name as the GPU
// component resolves them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include "novesk/novesk_api.h"
#include "outside/test_core.h"

namespace {

struct Library {
    void* handle = nullptr;
    template <class F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    Library() { handle = dlopen((vp_outside::standinDirectory() + "/libnovesk.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
};

struct Interrupts {
    std::vector<std::pair<int, int>> calls;
    static void callback(novesk_handle*, void* user, int number, int set) {
        static_cast<Interrupts*>(user)->calls.emplace_back(number, set);
    }
};

struct Model {
    Library lib;
    novesk_handle* h = nullptr;
    Interrupts irq;
    decltype(&novesk_reg_read) read = lib.get<decltype(&novesk_reg_read)>("novesk_reg_read");
    decltype(&novesk_reg_write) write = lib.get<decltype(&novesk_reg_write)>("novesk_reg_write");
    Model() {
        const uint32_t config[NOVESK_CONFIG_WORDS] = {5, 0, 0, 1, 0};
        EXPECT_EQ(0, lib.get<decltype(&novesk_create)>("novesk_create")(&h, config));
        novesk_callback cb{NOVESK_CB_INTERRUPT, &irq, reinterpret_cast<void*>(&Interrupts::callback)};
        EXPECT_EQ(0, lib.get<decltype(&novesk_set_callback)>("novesk_set_callback")(h, &cb));
    }
    ~Model() { lib.get<decltype(&novesk_destroy)>("novesk_destroy")(h); }
    uint32_t reg(uint32_t offset) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(0, read(h, &v, offset));
        return v;
    }
};

TEST(NoveskStandin, OffersTheTwelveEntryPointsAtApiVersion8) {
    Library lib;
    ASSERT_NE(nullptr, lib.handle) << dlerror();
    for (const char* name : {"novesk_api_version", "novesk_create", "novesk_destroy", "novesk_errstr",
                             "novesk_set_callback", "novesk_get_info", "novesk_reset", "novesk_reg_read",
                             "novesk_reg_write", "novesk_reg_read_raw", "novesk_reg_write_raw", "novesk_int_state"})
        EXPECT_NE(nullptr, dlsym(lib.handle, name)) << name;
    EXPECT_EQ(8, lib.get<decltype(&novesk_api_version)>("novesk_api_version")());
}

TEST(NoveskStandin, IdentificationAndPresentMasks) {
    Model m;
    EXPECT_EQ(0x58000010u, m.reg(0x0000));
    EXPECT_EQ(0xFFu, m.reg(0x0018));  // AS_PRESENT
    EXPECT_EQ(0x7u, m.reg(0x001C));   // JS_PRESENT
    EXPECT_EQ(0xFu, m.reg(0x0100));   // SHADER_PRESENT_LO
    m.write(m.h, 0x0000, 0x1234);     // read-only
    EXPECT_EQ(0x58000010u, m.reg(0x0000));
    uint32_t v = 0;
    EXPECT_NE(0, m.read(m.h, &v, 0x10000)); // outside the window
    EXPECT_NE(0, m.read(m.h, nullptr, 0));
}

TEST(NoveskStandin, InterruptBlocksFollowRawStatusClearMaskAndStatus) {
    struct Block {
        uint32_t base;
        int number;
    };
    for (const Block& b : {Block{0x0020, 0}, Block{0x1000, 1}, Block{0x2000, 2}}) {
        Model m;
        m.write(m.h, b.base, 0x5); // raw status raised, masked off
        EXPECT_EQ(0x5u, m.reg(b.base));
        EXPECT_EQ(0x0u, m.reg(b.base + 12));
        EXPECT_TRUE(m.irq.calls.empty() || m.irq.calls.back().second == 0);
        m.write(m.h, b.base + 8, 0x4); // unmask bit 2: the line rises
        EXPECT_EQ(0x4u, m.reg(b.base + 12));
        ASSERT_FALSE(m.irq.calls.empty());
        EXPECT_EQ(std::make_pair(b.number, 1), m.irq.calls.back());
        EXPECT_EQ(0u, m.reg(b.base + 4)); // CLEAR reads as zero
        m.write(m.h, b.base + 4, 0x4);
        EXPECT_EQ(0x1u, m.reg(b.base));
        EXPECT_EQ(std::make_pair(b.number, 0), m.irq.calls.back());
        m.write(m.h, b.base + 12, 0xFF); // STATUS is read-only
        EXPECT_EQ(0x0u, m.reg(b.base + 12));
    }
}

TEST(NoveskStandin, JobStartCompletesAtOnceAndRaisesTheJobInterrupt) {
    Model m;
    m.write(m.h, 0x1008, 0xFFFF); // JOB_IRQ_MASK
    m.write(m.h, 0x1800 + 0x80 * 2 + 0x20, 1); // JS2_COMMAND start
    EXPECT_EQ(1u << 2, m.reg(0x1000));
    EXPECT_EQ(1u, m.reg(0x1800 + 0x80 * 2 + 0x24)); // JS_STATUS done
    ASSERT_FALSE(m.irq.calls.empty());
    EXPECT_EQ(std::make_pair(1, 1), m.irq.calls.back());
    uint32_t state = 0;
    EXPECT_EQ(0, m.lib.get<decltype(&novesk_int_state)>("novesk_int_state")(m.h, &state));
    EXPECT_EQ(2u, state);
    // Next-job registers: the head moves into the current job when started.
    m.write(m.h, 0x1800 + 0x40, 0xABC0);
    m.write(m.h, 0x1800 + 0x60, 1);
    EXPECT_EQ(0xABC0u, m.reg(0x1800));
    EXPECT_EQ(0x5u, m.reg(0x1000));
    EXPECT_EQ(0, m.lib.get<decltype(&novesk_reset)>("novesk_reset")(m.h));
    EXPECT_EQ(0u, m.reg(0x1000));
    EXPECT_EQ(std::make_pair(1, 0), m.irq.calls.back());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
