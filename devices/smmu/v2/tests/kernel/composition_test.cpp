// The SMMUv2 model as a wrapper composes it: a DMA master whose accesses a bus mapper hands the
// model, page tables and data in one RAM, software on the register port, the default pin bundle
// over signal ports, and a trace plugin built as its own module that subscribes through the
// model's component trace.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "kernel/model_rig.h"

using namespace smmuv2_test;

namespace {

constexpr uint32_t kUSFCFG_ = 1u << 10;

// The plugin, loaded as a trace plugin is: by path, through its exported entry points only.
struct trace_plugin_t {
    void* handle = dlopen(VP_SMMUV2_TRACE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    int (*subscribe)(vrtapi::CAInterface*, const char*) = nullptr;
    size_t (*take_lines)(char*, size_t) = nullptr;
    int (*unsubscribe)() = nullptr;
    trace_plugin_t() {
        if (!handle)
            return;
        subscribe = reinterpret_cast<int (*)(vrtapi::CAInterface*, const char*)>(dlsym(handle, "record_subscribe"));
        take_lines = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(handle, "record_take"));
        unsubscribe = reinterpret_cast<int (*)()>(dlsym(handle, "record_unsubscribe"));
    }
    ~trace_plugin_t() {
        if (unsubscribe)
            unsubscribe();
        if (handle)
            dlclose(handle);
    }
    // What the plugin received since the last call.
    std::string take() {
        std::string text(take_lines(nullptr, 0) + 1, '\0');
        text.resize(take_lines(&text[0], text.size()));
        return text;
    }
};

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(SMMUv2Composition, ADmaMastersFaultsStallAndDvmReachThePinsAndATracePlugin) {
    dma_rig_t r;
    trace_plugin_t plugin;
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    ASSERT_TRUE(plugin.subscribe && plugin.take_lines && plugin.unsubscribe);
    ASSERT_EQ(plugin.subscribe(&r.trace,
                               "add_ns_context_fault,add_s_global_fault,start_stall_transaction,"
                               "end_stall_transaction,dvm_tlbinvalidate_received,dvm_tlbinvalidate_complete,"
                               "smmu_irpt_context_interrupt_pin,smmu_irpt_combined_context_interrupt_pin,"
                               "smmu_iprt_xgirpt"),
              9);
    r.build_tables();
    invalidate_groups(r);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, kTtbcr64, kTtbcr2, 0x10000, kM | kCFIE);

    // The device's write goes through the tables in memory and lands where they say.
    ASSERT_TRUE(r.dma_write(0x1010, 0xD00D));
    EXPECT_EQ(r.get32(0x40010), 0xD00Du);
    EXPECT_EQ(plugin.take(), "") << "nothing the plugin hears happened";

    // A context fault: VA 0x2000 has no page. The bank records it and raises its pin and the
    // Non-secure combined pin on the signal ports.
    EXPECT_TRUE(r.dma_write(0x2010, 1)) << "CFRE clear: answered OK";
    EXPECT_EQ(r.bank_reg(4, kFSR) & 0xFFu, 0x2u) << "TF";
    EXPECT_TRUE(r.pins.context[4]);
    EXPECT_TRUE(r.pins.combined[1]);
    EXPECT_FALSE(r.pins.combined[0]);
    std::string heard = plugin.take();
    EXPECT_EQ(heard.find("add_ns_context_fault context_bank=0x4 SMMU_CBn_FSR=0x2 "), 0u) << heard;
    EXPECT_TRUE(has_line(heard, "smmu_irpt_context_interrupt_pin interrupt_pin=0x4 asserted=0x1")) << heard;
    EXPECT_TRUE(has_line(heard, "smmu_irpt_combined_context_interrupt_pin ns=0x1 asserted=0x1")) << heard;
    // Software clears the fault: both pins drop.
    r.bank_reg(4, kFSR, 0x2);
    EXPECT_FALSE(r.pins.context[4]);
    EXPECT_FALSE(r.pins.combined[1]);
    EXPECT_EQ(r.pins.combined_changes, (std::vector<std::string>{"ns=1", "ns=0"}));
    plugin.take();

    // A stall: the bank stalls on the fault until software mends the table, clears the fault and
    // resumes it from another fiber; the retried access lands.
    r.bank_reg(4, kSCTLR, kM | kCFIE | kCFCFG);
    bool ok = false, done = false;
    r.spawn([&](fiber_t*) {
        ok = r.dma_write(0x2010, 0xBEEF);
        done = true;
    });
    r.spawn([&](fiber_t* f) {
        r.pool->wait_ticks(2, f);
        EXPECT_FALSE(done) << "stalled";
        EXPECT_EQ(r.bank_reg(4, kFSR) & 0x400000FFu, (1u << 30) | 0x2u) << "SS and TF";
        EXPECT_TRUE(r.pins.context[4]);
        r.put64(0x12000 + 16, 0x42000 | 3 | kAF | kISH | kAP1);
        r.bank_reg(4, kFSR, r.bank_reg(4, kFSR));
        r.bank_reg(4, kRESUME, 0);  // retry
    });
    r.run();
    EXPECT_TRUE(done);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.get32(0x42010), 0xBEEFu);
    heard = plugin.take();
    EXPECT_NE(heard.find("start_stall_transaction trans_id=0x2 context_id=0x4 head_of_line=0x1 "
                         "reason_for_stall=ts_page_walk_failed_for_st1_translation\n"),
              std::string::npos)
        << heard;
    EXPECT_TRUE(has_line(heard, "end_stall_transaction trans_id=0x2 context_id=0x4 unstall_state=replay")) << heard;
    EXPECT_LT(heard.find("start_stall_transaction"), heard.find("end_stall_transaction"));

    // A global fault of a Secure transaction that carries the Non-secure attribute: an
    // unidentified stream, recorded in the Secure registers with NSATTR, raising SMMU_gIrpt.
    r.secure_reg(0, kUSFCFG_ | kGFIE);
    r.stream_id = 9;
    r.ssd = smmu_t::kSsdSecure;
    r.dev->setNonSecure(true);
    EXPECT_TRUE(r.dma_write(0x5010, 1)) << "GFRE clear: answered OK";
    EXPECT_EQ(r.secure_reg(kGFSR), 0x2u) << "USF";
    EXPECT_EQ(r.secure_reg(kGFSYNR0), 0x22u) << "WNR and NSATTR";
    EXPECT_TRUE(r.pins.global[0]) << "SMMU_gIrpt";
    heard = plugin.take();
    // SMMU_SGFSYNR1: SSD_SECURE's low bits as the SSD index, stream 9.
    EXPECT_TRUE(has_line(heard, "add_s_global_fault SMMU_SGFSR=0x2 SMMU_SGFSYNR0=0x22 SMMU_SGFSYNR1=0x7fff0009 "
                                "SMMU_SGFAR=0x5010 going_to_be_lost=0x0"))
        << heard;
    EXPECT_TRUE(has_line(heard, "smmu_iprt_xgirpt is_non_secure=0x0 asserted=0x1")) << heard;
    r.stream_id = kStream;
    r.ssd = smmu_t::kSsdNonSecure;

    // A DVM invalidation of the page the device used: received, completed, and the next access
    // walks again.
    const uint64_t walks = r.model->walks();
    smmu_if& wrapper_view = *r.model;  // what a wrapper holds
    DVM::TLBInvalidate m;
    m.exceptionLevel = 2;
    m.security = 3;
    m.vmidValid = m.asidValid = m.addressPresent = true;
    m.address = 0x1000;
    EXPECT_EQ(wrapper_view.dvm_tlb_invalidate(m), 0u);
    heard = plugin.take();
    EXPECT_EQ(heard,
              "dvm_tlbinvalidate_received prot=el1_os security_world=NS match_vmid=0x1 vmid=0x0 match_asid=0x1 "
              "asid=0x0 match_address=0x1 address=0x1000 by_ipa=0x0 stage1_only=0x0 last_level=0x0 "
              "ignored=not_ignored\n"
              "dvm_tlbinvalidate_complete\n");
    ASSERT_TRUE(r.dma_write(0x1014, 0xCAFE));
    EXPECT_EQ(r.model->walks(), walks + 1) << "the invalidated entry is walked again";
    EXPECT_EQ(r.get32(0x40014), 0xCAFEu);
    EXPECT_EQ(plugin.unsubscribe(), 0);
}

// A register access reaches the plugin with every byte it carried, in bus order.
TEST(SMMUv2Composition, ATracePluginHearsTheBytesOfEachRegisterAccess) {
    dma_rig_t r;
    trace_plugin_t plugin;
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    ASSERT_TRUE(plugin.subscribe && plugin.take_lines && plugin.unsubscribe);
    ASSERT_EQ(plugin.subscribe(&r.trace, "register_write,register_read"), 2);
    r.secure_reg(kSMR0, 0x80000000u | kStream);
    const uint32_t back = r.secure_reg(kSMR0);
    const std::string heard = plugin.take();
    auto ends = [&](const std::string& head, const std::string& tail) {
        for (std::size_t at = 0; at < heard.size();) {
            std::size_t end = heard.find('\n', at);
            if (end == std::string::npos) end = heard.size();
            const std::string line = heard.substr(at, end - at);
            at = end + 1;
            if (line.rfind(head, 0) == 0 && line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        return false;
    };
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, " value=[%02x %02x %02x %02x]", back & 0xFF, (back >> 8) & 0xFF,
                  (back >> 16) & 0xFF, back >> 24);
    EXPECT_TRUE(ends("register_write ", " value=[03 00 00 80]")) << heard;
    EXPECT_TRUE(ends("register_read ", bytes)) << heard;
    EXPECT_EQ(plugin.unsubscribe(), 0);
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
