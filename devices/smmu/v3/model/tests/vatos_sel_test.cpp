// The VATOS VMID selection on an implementation with 8-bit VMIDs: a wider VMID written by
// software is explained on the commentary and reported as an architectural error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "event_listener.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// `streams` is declared before `model`, which is given a pointer to it, so it outlives the model
// on destruction.
struct rig_t {
    SMMU::recorded_streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    Listener errors, commentary;

    // Builds a configured model whose two switches decide the outcome: `vmid16` sets IDR0 bit 18
    // for 16-bit VMIDs, and `sel2` sets S_IDR1 bit 29, without which the secure register reads as
    // 0 in these tests.
    rig_t(bool vmid16, bool sel2) {
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        // Two stages, Hyp, ATOS and VATOS.
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 15) |
                      (1u << 20) | (1u << 9) | (vmid16 ? 1u << 18 : 0);
        f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);  // HAD XNX FWB STT RIL BBML1
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_S_IDR0 = 1u << 24;
        f.SMMU_S_IDR1 = (1u << 31) | (sel2 ? 1u << 29 : 0);
        f.SMMU_AIDR = 2;  // SEL2 needs SMMUv3.2
        EXPECT_TRUE(model->configure_from_features(f)) << streams.error.str();
        // The first reset runs before either listener is attached, so nothing it reports can be
        // counted as a result of a test's write.
        model->reset();
        model->register_trace_sources(nullptr, nullptr);
        errors.listen(vatos_sel_source());
        commentary.listen(model->commentary());
    }
    // Finds the source by registering again with a sink that is shown the sources and keeps a
    // pointer to the one with the wanted name. The name must match exactly, because the result is
    // dereferenced without a check.
    mfw::EventSourceBase& vatos_sel_source() {
        struct sink_t : trace_source_sink_if {
            mfw::EventSourceBase* found = nullptr;
            void add_source(mfw::EventSourceBase* s) override {
                if (std::string(s->getName()) == "ArchMsg.Error.vatos_sel_vmid_out_of_range") found = s;
            }
        } sink;
        model->register_trace_sources(nullptr, &sink);
        return *sink.found;
    }
    // A 32-bit write from software on the register port.
    void write(uint32_t offset, bool non_secure, uint32_t value) {
        // The value fills the first 4 of 8 zeroed bytes, and the access size of 4 set below makes
        // this a 32-bit write.
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, non_secure);
        pv::WriteTransaction tx(offset, &rec, &at);
        model->register_write(false, tx);
    }
    // Puts back the newline between events, since each commentary event carries one line.
    // Multi-line messages can then be searched as a single string.
    std::string text() const {
        std::string t;
        for (const auto& e : commentary.events)
            t += e[0] + "\n";
        return t;
    }
};

} // namespace

// A report needs a VMID above 0xFF in bits 15:0 and an 8-bit implementation. 0x1FF gives "511 1",
// whereas 0x10005 is cut to 5 and stays silent.
TEST(VatosSel, AVmidAboveEightBitsIsReported) {
    struct case_t {
        const char* what;
        bool vmid16, sel2, non_secure;
        uint32_t value;
        const char* event;  // "vmid ssd_ns", or "" for none
    } const cases[] = {
        {"511", false, true, true, 0x1FF, "511 1"},
        {"255 is in range", false, true, true, 0xFF, ""},
        {"256", false, true, true, 0x100, "256 1"},
        {"bits 31:16 are not looked at", false, true, true, 0x10005, ""},
        {"16-bit VMIDs", true, true, true, 0x1FF, ""},
        {"secure", false, true, false, 0x300, "768 0"},
        {"secure without SEL2", false, false, false, 0x300, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own rig, so neither recorded events nor a register value from an
        // earlier case can affect it.
        rig_t r(c.vmid16, c.sel2);
        r.write(c.non_secure ? 0x180 : 0x8180, c.non_secure, c.value);
        std::string got;
        // Events are joined with no separator, so a duplicate would read "511 1511 1" and fail the
        // comparison. This checks the count as well as the content.
        for (const auto& e : r.errors.events)
            got += e[0] + " " + e[1];
        EXPECT_EQ(got, c.event);
        // Commentary and error event must appear together or not at all.
        EXPECT_EQ(r.text().empty(), std::string(c.event).empty());
        // The register keeps what was written.
        EXPECT_EQ(r.model->registers().get(c.non_secure ? v3::kSMMU_VATOS_SEL : v3::kSMMU_S_VATOS_SEL) & 0xFFFF,
                  c.sel2 || c.non_secure ? c.value & 0xFFFF : 0u);
    }
    // The commentary names the register and the VMID, one event a line; rewriting the same value
    // says nothing.
    rig_t r(false, false);
    r.write(0x180, true, 0x1FF);
    // `rfind` with position 0 can match only at the start of the string, so this is a prefix test
    // and no other commentary may come first.
    EXPECT_EQ(r.text().rfind("SMMU_VATOS_SEL programmed with an out-of-bound value for this\n"
                             "implementation as indicated by SMMU_IDR0.VMID16:-\n    SMMU_VATOS_SEL:[ VMID:511 ]\n"
                             "    SMMU_IDR0:[",
                             0),
              0u)
        << r.text();
    // Searched for anywhere in the text, because the IDR0 field list before it is not pinned down
    // by this test.
    EXPECT_NE(r.text().find("\nThis suggests the computation of the VMID is incorrect and may allow\n"
                            "the VM access to streams that it should not be allowed access to.\n"
                            "The top 8 bits will be ignored.\n"),
              std::string::npos)
        << r.text();
    // The error count must stay at 1 as well: the check reacts to a changed value, not to each
    // write.
    r.write(0x180, true, 0x1FF);
    EXPECT_EQ(r.errors.events.size(), 1u);
    // A reset's UNKNOWN value is not software's programming.
    for (int i = 0; i < 4; ++i)
        r.model->reset();
    // The listeners have been attached since construction, so a report raised during any of the
    // four resets would raise the count above 1.
    EXPECT_EQ(r.errors.events.size(), 1u);
}
