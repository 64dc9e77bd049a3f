// The architecture model in its rig: built from a feature set, with a RAM behind the bus
// master whose transaction generator it is given, reached through its interfaces and its
// register port, its sources seen as a plugin sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "event_listener.h"
#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "smmu_registers.h"
#include "smmuv3/access_tags.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

using streams_t = SMMU::recorded_streams_t;

// Records what the model asks of its stall manager. Each terminate request is appended in call
// order, so comparing the whole vector checks how many calls came, for which world and in which
// order. A query for held stalls can answer true for the Non-secure world alone; the Secure world
// reads as having none whatever the test sets.
struct stalls_t : stall_manager_if {
    std::vector<bool> terminated;  // the Non-secure flag of each call
    // The answer has_stalled(true) gives. ControlRegisterMonitor raises it before writing
    // NSSTALLD, because the warning it looks for speaks of Non-secure transactions that are still
    // stalled.
    bool ns_stalled = false;
    void terminate_stalled(bool non_secure) override { terminated.push_back(non_secure); }
    bool has_stalled(bool non_secure) const override { return non_secure && ns_stalled; }
};

// Answers the same annotation for each access, whatever its address, size or direction, so a test
// fills next first and then makes the access it wants marked. The model is given a plain pointer
// to the hook, so the hook has to stay in place as long as accesses are made through it.
struct poison_hook_t : own_access_hook_if {
    poison_annotations_t next;
    poison_annotations_t poison_of(uint64_t, uint32_t, bool) override { return next; }
};

// Keeps the sources in the order the model hands them over, which is the order the registration
// tests compare. The pointers are borrowed: the sources belong to the model, so a sink must not be
// read after its model is gone.
struct sink_t : trace_source_sink_if {
    std::vector<mfw::EventSourceBase*> sources;
    void add_source(mfw::EventSourceBase* s) override { sources.push_back(s); }
    // Index i of the result is the name of sources[i]. The ordering test uses that correspondence
    // to name a source from its position when a field count differs.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (auto* s : sources)
            n.push_back(s->getName());
        return n;
    }
};

// A hazard that only counts how often it is let go. The count tells a release that came once from
// one that came twice, which a flag could not. The bool it is called with plays no part.
struct marker_t : thing_being_inv_hazarded_if {
    int released = 0;
    void on_hazards_dropped(bool) override { ++released; }
    std::ostream& print(std::ostream& os) const override { return os << "marker"; }
};

// A feature set that passes the identification checks: SMMUv3.0 with two stages, terminate
// model only, 48-bit addresses, a Secure side, HTTU off.
smmuv3_arch_features_if features() {
    // Fields not assigned below keep the values the feature set is constructed with, so a test
    // changes just the field it is about and hands the result to build() or
    // configure_from_features().
    smmuv3_arch_features_if f;
    // COHACC (bit 4) is left 0, and the walk read test depends on it: the model then forces
    // cacheable shareable reads to non-shareable. BTM (bit 5) and HTTU (from bit 6) are 0 as well,
    // so tests can switch them on with a plain OR.
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24);
    // Four sizes, each given as a power of two and each 8: StreamID bits, SubstreamID bits,
    // EVENTQS and CMDQS. Expected values elsewhere follow from them: 2^8 = 256 StreamIDs and
    // SubstreamIDs, and the limit 8 quoted in the queue size warnings. Changing one of them here
    // changes those tests too.
    f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR3 = 0;
    f.SMMU_IDR5 = 5 | (1u << 4);  // OAS 48, GRAN4K
    f.SMMU_S_IDR0 = 1u << 24;
    // Bit 31 is what gives the model its Secure side. EnablesAsTheShellReadsThem clears this
    // register and SMMU_S_IDR0 to get a model without one.
    f.SMMU_S_IDR1 = 1u << 31;
    // Revision SMMUv3.0, for which the SMMUv3.1 rules are not applied, so SMMU_IDR3 may stay 0. A
    // test that raises the revision to 1 with this SMMU_IDR3 gets a refused configuration.
    f.SMMU_AIDR = 0x0;
    return f;
}

// A 32-bit register access as software on the register port makes it; a read answers its value.
uint64_t port_access(smmuv3_arch_model_t& m, uint32_t offset, bool non_secure, bool write, uint64_t value) {
    // Eight zeroed bytes although four are transferred, so the full 64-bit argument can be copied
    // in without a size check.
    uint8_t buf[8] = {};
    std::memcpy(buf, &value, 8);
    pv::TransactionRecord rec;
    // The access is four bytes wide whatever the value, so on a little-endian host only bits 31:0
    // of the value leave the buffer. A 64-bit register therefore takes two calls, as with the
    // event queue base: 0xA0 for the low word, then 0xA4 for value >> 32.
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    // The security state travels in the attributes, not in the offset. Callers have to pass false
    // for offsets of the Secure registers such as 0x8020, and true for the Non-secure ones.
    at.setBit(pv::TransactionAttributes::NON_SECURE, non_secure);
    if (write) {
        pv::WriteTransaction tx(offset, &rec, &at);
        // The first argument says whether this is a debugger's access. It is false here, so the
        // write takes the path ordinary software takes; the debug path is exercised by its own
        // tests.
        m.register_write(false, tx);
        return 0;
    }
    pv::ReadTransaction tx(offset, &rec, &at);
    m.register_read(false, tx);
    // The read filled the transaction's data in place, so the answer is taken from the buffer's
    // first four bytes and widened with zeros on return.
    uint32_t v;
    std::memcpy(&v, buf, 4);
    return v;
}

// Builds the bus first and the model last. Members are destroyed in reverse order, so the model
// goes before the stall manager, the streams and the bus it holds pointers to. Keep model the last
// member; anything it is given a pointer to has to be declared above it.
struct Rig : ::testing::Test {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    // 0x10000 bytes of RAM at address 0, where tests plant descriptors and queue entries through
    // gen and read back what the model wrote.
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    // Created from the master in SetUp and not deleted here. The model and the tests share it, so
    // data a test writes with it lands in the same RAM the model's walks read.
    pv::TransactionGenerator* gen = nullptr;
    streams_t streams;
    stalls_t stalls;
    std::unique_ptr<smmuv3_arch_model_t> model;

    // Leaves the model created and wired but neither configured nor reset, since several tests
    // look at exactly that state. The others call build() as their first step.
    void SetUp() override {
        // Removed before resetBypass(), so that the reset runs without a value inherited from the
        // environment the tests were started in.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // Both range ends are inclusive, so the window covers exactly the RAM's 0x10000 bytes.
        // Addresses above it have no target, which the abort tests use (0x20000), and two tests
        // map a recording slave at 0x10000 just behind it.
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        model = create_smmuv3_arch_model();
        // The streams go in before any configuration, because a refused feature set explains
        // itself on the error stream, and the assertions print that text.
        model->set_streams(&streams);
        model->set_transaction_generator(gen);
        model->set_stall_manager(&stalls);
    }
    // Configures and then resets once, the order the model expects: before its first reset it
    // refuses debug accesses. Calling build() again is allowed and gives the model another
    // configuration and another reset, which the dependency mask test does per row. A failed
    // assertion leaves build() alone, not the calling test.
    void build(const smmuv3_arch_features_if& f = features()) {
        ASSERT_TRUE(model->configure_from_features(f)) << streams.error.str();
        model->reset();
    }
    // What the enable handshake will do: acknowledge every control change at once.
    void acknowledge() {
        // Copies each control register into its acknowledge register for both worlds. The silent
        // store changes the value without running the callbacks installed on the register, so the
        // copy is not taken for an event of its own.
        v3_register_bank_t& b = model->registers().bank();
        b.storage(v3::kSMMU_CR0ACK).set_silently(b.storage(v3::kSMMU_CR0).get());
        b.storage(v3::kSMMU_S_CR0ACK).set_silently(b.storage(v3::kSMMU_S_CR0).get());
    }
    // A register access as software on the register port makes it.
    uint64_t access(uint32_t offset, bool non_secure, bool write, uint64_t value = 0) {
        // After a write the acknowledge registers are brought level, whichever register was
        // written, so the next access finds no enable change pending. Reads leave them as they
        // are. Tests that need the acknowledge bits untouched call port_access() directly.
        const uint64_t v = port_access(*model, offset, non_secure, write, value);
        if (write)
            acknowledge();
        return v;
    }
};

// ---- construction ----

TEST_F(Rig, ADebuggersRegisterWriteTakesEffectOrIsRefused) {
    ASSERT_TRUE(model->configure_from_features(features())) << streams.error.str();
    // Differs from port_access() in two places that belong together: the DEBUG attribute on the
    // transaction and true as the first argument of register_write(). It hands back the bus
    // result, which is what this test is about, instead of dropping it.
    auto debugWrite = [&](uint32_t offset, uint32_t value) {
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        at.setBit(pv::TransactionAttributes::DEBUG, true);
        pv::WriteTransaction tx(offset, &rec, &at);
        return model->register_write(true, tx);
    };
    // SMMU_STRTAB_BASE_CFG: before the first reset there is nothing to write.
    EXPECT_FALSE(debugWrite(0x88, 0x1F).isOK());
    // The same write, repeated after the reset, is accepted. The read that follows goes through
    // the ordinary port, so it shows that the debugger's value reached the register and not merely
    // that the call reported success.
    model->reset();
    EXPECT_TRUE(debugWrite(0x88, 0x1F).isOK());
    EXPECT_EQ(access(0x88, true, false), 0x1Fu);
}

// Two separate counters, each answering its present value and then stepping. Debug identifiers
// begin at 2^63, so the top bit alone tells them apart in the traces; drawing two ordinary ones
// leaves the debug counter at its start.
TEST_F(Rig, IdentifiersStartAtZeroAndAtTheDebugBase) {
    EXPECT_EQ(model->next_trans_id(), 0u);
    EXPECT_EQ(model->next_trans_id(), 1u);
    EXPECT_EQ(model->next_debug_trans_id(), uint64_t(1) << 63);
    EXPECT_EQ(model->next_debug_trans_id(), (uint64_t(1) << 63) + 1);
}

// The model's configuration caches are alive from its construction, through resets, until its
// teardown begins.
TEST_F(Rig, TheConfigurationCachesAreAliveUntilTheTeardown) {
    // Reset without a prior configuration: the point is only that a reset does not take the caches
    // down.
    model->reset();
    smmuv3::cc_t* const caches[] = {&model->l1ste_cache(), &model->ste_cache(), &model->l1cd_cache(),
                                    &model->cd_cache()};
    // The four caches have different entry types, so the loop goes through their common base. Both
    // ways of asking are checked, the cache_alive() query and the flag, because they have to
    // agree.
    for (smmuv3::cc_t* c : caches) {
        EXPECT_TRUE(c->cache_alive()) << c->kind();
        EXPECT_TRUE(c->cache_alive_flag()) << c->kind();
    }
}

// The hazard container counts its reset generations from 0x10000; each reset starts the next.
TEST_F(Rig, HazardGenerationsCountFromTheModelsBase) {
    // Read before build(), so this is the base itself. build() configures and resets once and the
    // count goes up by one, so the configuration step does not start a generation.
    EXPECT_EQ(model->hazards().generation, 0x10000u);
    build();
    EXPECT_EQ(model->hazards().generation, 0x10001u);
}

TEST(ArchModelPools, PoolSizesComeFromTheEnvironment) {
    // How many released entries each kind of cache keeps for reuse.
    auto kept = [](auto& cache, unsigned released) {
        // All entries are acquired before the first one is released. Releasing inside the first
        // loop would let the pool hand the same entry out again and the pool would never fill.
        // With 120 released, more than the largest limit expected here (100), pool_size() shows
        // the limit.
        std::vector<decltype(cache.acquire())> e;
        for (unsigned i = 0; i < released; ++i)
            e.push_back(cache.acquire());
        for (auto* x : e)
            cache.release_entry(x);
        return cache.pool_size();
    };
    // A null text means the variable is absent and the defaults 10 and 100 hold. Numbers may be
    // hexadecimal: 0x20 keeps 32. A 0 still keeps one entry, so 1 is the floor. Text that is no
    // number ends at the same floor and adds a warning.
    const struct {
        const char* cc;
        const char* tlb;
        std::size_t cc_kept, tlb_kept;
        bool warned;
    } rows[] = {
        {nullptr, nullptr, 10, 100, false},
        {"0", "0x20", 1, 32, false},
        {"3", "0", 3, 1, false},
        {"lots", "0x", 1, 1, true},  // text that is no number counts as 0
    };
    // Each row either sets or removes both variables, so nothing carries over from the row before
    // it.
    for (const auto& r : rows) {
        if (r.cc) ::setenv("KELVANE_SMMUv3_CC_POOL_SIZE", r.cc, 1);
        else VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3_CC_POOL_SIZE");
        if (r.tlb) ::setenv("KELVANE_SMMUv3_TLB_POOL_SIZE", r.tlb, 1);
        else VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3_TLB_POOL_SIZE");
        ::testing::internal::CaptureStderr();
        // The variables are read while the model is constructed, which is why the capture of
        // stderr encloses just this call and why changing them later would not change this model's
        // pools.
        auto m = create_smmuv3_arch_model();
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kept(m->ste_cache(), 120), r.cc_kept) << r.cc;
        EXPECT_EQ(kept(m->cd_cache(), 120), r.cc_kept) << r.cc;
        EXPECT_EQ(kept(m->tlb(), 120), r.tlb_kept) << r.tlb;
        // One flag covers both variables, so a row has to give either two texts that parse or two
        // that do not. In the last row both are unusable and both names have to appear in the
        // captured text.
        EXPECT_EQ(warnings.find("KELVANE_SMMUv3_CC_POOL_SIZE") != std::string::npos, r.warned) << warnings;
        EXPECT_EQ(warnings.find("KELVANE_SMMUv3_TLB_POOL_SIZE") != std::string::npos, r.warned) << warnings;
    }
    // The environment belongs to the whole process. Left set, these sizes would reach every model
    // that later tests construct.
    VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3_CC_POOL_SIZE");
    VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3_TLB_POOL_SIZE");
}

// SELF_TEST makes the constructor check the identifier's bracketing rules, whatever its value;
// a passing check writes nothing.
TEST_F(Rig, SelfTestVariableChecksTheIdentifierRulesSilently) {
    // The test needs its own models here: the rig's was already constructed in SetUp, before the
    // variable was set.
    for (const char* value : {"1", ""}) {
        ::setenv("SELF_TEST", value, 1);
        ::testing::internal::CaptureStderr();
        // The check runs inside this call, so anything it had to say would be in the captured
        // text. The pointer is tested too, since silence alone would not show that construction
        // finished.
        auto m = create_smmuv3_arch_model();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << value;
        EXPECT_TRUE(m);
    }
    VQMEnvironmentVariables::unset_env("SELF_TEST");
}

// ---- configuration ----

TEST_F(Rig, PrintFlagsFollowTheArchitectureRevision) {
    // The flag is one bit per known minor revision: 0 gives 1, 1 gives 2, 2 gives 4. Anything
    // unknown falls back to 1: minor 3, and also 0x32, whose minor digit is 2 but whose major
    // digit is not 0.
    const struct {
        int64_t aidr;  // -1: as a feature set is constructed
        uint64_t flags;
    } rows[] = {{0x0, 1}, {0x1, 2}, {0x2, 4}, {0x3, 1}, {0x32, 1}, {-1, 1}};
    for (const auto& r : rows) {
        auto m = create_smmuv3_arch_model();
        smmuv3_arch_features_if f;
        if (r.aidr >= 0) {
            f = features();
            f.SMMU_AIDR = uint32_t(r.aidr);
        }
        // The result is not looked at. The row with revision 1 is refused, because features() has
        // no SMMU_IDR3 bits, yet its flags must still be right: they depend on SMMU_AIDR and not
        // on the outcome of the checks.
        m->configure_from_features(f);
        EXPECT_EQ(m->print_flags(), r.flags) << r.aidr;
        // 77 is a value no model uses. It lets the test see both halves of run_operation(): the
        // model's flags in place while the body runs, and the caller's flags back afterwards.
        current_print_flags() = 77;
        uint64_t seen = 0;
        m->run_operation([&] { seen = current_print_flags(); });
        EXPECT_EQ(seen, r.flags);
        EXPECT_EQ(current_print_flags(), 77u) << "restored after the operation";
    }
}

// A describer context without flags of its own shows the address form of the model it runs in,
// as the stream-table base checks show SMMU_STRTAB_BASE; outside any model both forms show.
TEST_F(Rig, ADescriberWithoutFlagsShowsTheModelsRevision) {
    const struct {
        int64_t aidr;  // -1: outside any model
        bool v3_0_form, v3_1_form;
    } rows[] = {{0x0, true, false}, {0x2, false, true}, {-1, true, true}};
    // A revision of -1 stands for a describer that runs outside run_operation(). A model is still
    // built for that row, with revision 0, but it takes no part in the describing.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.aidr);
        auto m = create_smmuv3_arch_model();
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = uint32_t(r.aidr < 0 ? 0 : r.aidr);
        m->configure_from_features(f);
        std::ostringstream os;
        field_print_context c;
        c.os = &os;
        c.verbosity = 1;
        auto describe = [&] { describe_register(c, v3::table().rows[v3::kSMMU_STRTAB_BASE], 0x1000); };
        if (r.aidr < 0) {
            // The zero is set explicitly because other tests assign current_print_flags() and may
            // leave a value behind. The scope object has to be a named local: it lasts until the
            // end of the branch and so covers the call to describe().
            const print_flags_scope_t none(0);
            describe();
        } else
            m->run_operation(describe);
        EXPECT_EQ(os.str().find("ADDR_47_6: ") != std::string::npos, r.v3_0_form) << os.str();
        EXPECT_EQ(os.str().find("ADDR_51_6: ") != std::string::npos, r.v3_1_form) << os.str();
    }
}

// The queue checks' reports show the base register as the model's revision prints it: the 47-bit
// address form on SMMUv3.0, the 51-bit form from SMMUv3.1.
TEST_F(Rig, QueueReportsPrintTheBaseInTheModelsRevision) {
    // One register value, two renderings. In 0x000F000000001009 the size field is 9, the address
    // part 0x1000, and bits 51:48 are all ones. The SMMUv3.0 form stops at bit 47 and prints
    // 0x000000001000; the later form includes the high bits and prints 0xf000000001000.
    const struct {
        uint32_t aidr;
        const char* shown;
        const char* hidden;
    } rows[] = {{0x0, "ADDR_47_5<<5:0x000000001000", "ADDR_51_5"},
                {0x2, "ADDR_51_5<<5:0xf000000001000", "ADDR_47_5"}};
    for (const auto& r : rows) {
        // A new model per row, since only SMMU_IDR0 is taken again by a later configuration. It
        // has to be given the streams, the generator and the stall manager again, as SetUp did for
        // the one it replaces.
        model = create_smmuv3_arch_model();
        model->set_streams(&streams);
        model->set_transaction_generator(gen);
        model->set_stall_manager(&stalls);
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = r.aidr;
        if (r.aidr == 0x2) {  // what SMMUv3.2 requires beside two stages
            // build() asserts that the configuration passes, and an SMMUv3.2 set carrying only the
            // two SMMUv3.1 bits of SMMU_IDR3 is refused, so the rest is added here.
            f.SMMU_IDR0 |= 1u << 9;
            f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
        }
        build(f);
        // LOG2SIZE 9 above EVENTQS 8; bits 51:48 beyond the 48-bit output size.
        const uint64_t base = 0x000F000000001009ull;
        // The register port takes 32 bits at a time, so the base goes in as two words, low word
        // first.
        access(0xA0, true, true, base & 0xFFFFFFFF);
        access(0xA4, true, true, base >> 32);
        // Dropped after the base is written and before the queue is enabled, so the text examined
        // below comes from the enable's check alone.
        streams.warning.str("");
        access(0x20, true, true, 0x4);  // EVENTQEN runs the event queue's check
        const std::string w = streams.warning.str();
        EXPECT_NE(w.find("SMMU_EVENTQ_BASE.LOG2SIZE > SMMU_IDR1.EVENTQS"), std::string::npos) << w;
        EXPECT_NE(w.find(r.shown), std::string::npos) << r.aidr << ": " << w;
        // The form of the other revision must be absent, not just the right one present; a printer
        // running with both flags would show the two side by side.
        EXPECT_EQ(w.find(r.hidden), std::string::npos) << r.aidr << ": " << w;
    }
}

// The size reports as software provokes them on the register port, with the model's own queues:
// a command queue base above CMDQS (8), and event queue pointers spanning 9 of 8 entries.
TEST_F(Rig, QueueSizeReportsNameTheirIdentificationField) {
    build();
    streams.warning.str("");
    // The command queue's size is checked at the write itself, with no enable needed: 10 exceeds
    // CMDQS, and the report gives both numbers.
    access(0x90, true, true, 10);
    EXPECT_EQ(streams.warning.str(), "Write to SMMU_CMDQ_BASE.LOG2SIZE tried to set the size to 10 but effective "
                                     "size is actually\nconstrained to SMMU_IDR0.CMDQS = 8.\n");
    // LOG2SIZE 3 makes a queue of 8 entries at address 0. Pointers for it have three index bits
    // and a wrap bit above them, so distances between them are counted modulo 16.
    access(0xA0, true, true, 3);
    access(0xA4, true, true, 0);
    access(0x20, true, true, 0x4);
    // Clears whatever enabling the queue wrote, because the next comparison is for the whole text.
    streams.warning.str("");
    // SMMU_EVENTQ_CONS becomes 7 while PROD is still 0, both with a clear wrap bit. The fill level
    // is PROD minus CONS modulo 16, so 0 - 7 gives 9, one more than the 8 entries the queue has.
    access(0x100AC, true, true, 7);
    EXPECT_EQ(streams.warning.str(),
              "The event queue has been configured with pointers that give an effective\n"
              "size larger than the table's max size:-\n     CONS: 7\n     PROD: 0\nGives an effective size of:-\n"
              "     9\nbut the actual max size is:-\n     8\nas derived from:-\n     SMMU_EVENTQ_BASE:[ WA:0 "
              "ADDR_47_5<<5:0x000000000000 LOG2SIZE:3 ]\n     SMMU_IDR0.EVENTQS = 8\n");
}

// A later configuration (a reset) takes SMMU_IDR0 again from its feature set; every other
// identification register keeps what the first configuration gave it, as software reads them.
// The identification check marks the feature record once it has applied the SMMUv3.1 rules,
// whether they found a fault or not; an SMMUv3.0 or an unknown major revision never applies them.
TEST(ArchModelConfiguration, TheFeatureRecordShowsWhenTheRevisionOneRulesRan) {
    // The two expected flags are independent: rules says whether the SMMUv3.1 rules were applied,
    // configured whether the set was accepted. The second and third rows differ only in SMMU_IDR3
    // and both mark the record. The last row is refused for its major revision, before those rules
    // are reached.
    const struct {
        const char* what;
        uint32_t aidr, idr3;
        bool configured, rules;
    } cases[] = {
        {"SMMUv3.0", 0x0, 0, true, false},
        {"SMMUv3.1 with its faults (no HAD, no XNX)", 0x1, 0, false, true},
        {"SMMUv3.1 that passes", 0x1, (1u << 2) | (1u << 4), true, true},
        {"SMMUv3.2 without its own features", 0x2, (1u << 2) | (1u << 4), false, true},
        {"major revision 1", 0x11, (1u << 2) | (1u << 4), false, false},
    };
    for (const auto& c : cases) {
        streams_t streams;
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->set_streams(&streams);
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = c.aidr;
        f.SMMU_IDR3 = c.idr3;
        EXPECT_EQ(model->configure_from_features(f), c.configured) << c.what << ": " << streams.error.str();
        // The model and its register file each answer a feature record. Both are compared, so a
        // mark made after the register file took its copy would show up here.
        EXPECT_EQ(model->features().revision_1_rules, c.rules) << c.what;
        EXPECT_EQ(model->registers().features().revision_1_rules, c.rules) << c.what;
    }
}

TEST_F(Rig, AResetTakesOnlySmmuIdr0Again) {
    build();
    // SMMU_IDR1, SMMU_IDR3, SMMU_IDR5 and SMMU_S_IDR1, in that order. The loops derive the
    // security state from the offset: below 0x8000 the access is Non-secure, so just the last one
    // is read as Secure.
    const uint32_t offsets[] = {0x4, 0xC, 0x14, 0x8004};
    uint64_t first[4];
    for (std::size_t i = 0; i < 4; ++i)
        first[i] = access(offsets[i], offsets[i] < 0x8000, false);
    // One bit is changed in each identification register, so each of the four has a new value it
    // could wrongly take over. All the changes still pass the checks; a refused second
    // configuration would prove nothing about which values are kept.
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR0 |= 1u << 5;   // BTM
    f.SMMU_IDR1 ^= 1u << 26;  // ATTR_PERMS_OVR
    f.SMMU_IDR3 |= 1u << 2;   // HAD
    f.SMMU_IDR5 |= 1u << 5;   // GRAN16K
    f.SMMU_S_IDR1 |= 4;       // S_SIDSIZE
    ASSERT_TRUE(model->configure_from_features(f)) << streams.error.str();
    model->reset();
    // The new SMMU_IDR0 has to read back whole, BTM included, while the other registers still
    // answer what was saved before.
    EXPECT_EQ(access(0x0, true, false), f.SMMU_IDR0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(access(offsets[i], offsets[i] < 0x8000, false), first[i]) << std::hex << offsets[i];
}

// A preset stream table base is loaded only after the first check, so one beyond the output
// size is first seen by a reset's check, which then fails the model like the first check would.
TEST_F(Rig, AResetWhoseChecksFailMakesTheModelUnusable) {
    // The limit is the 32-bit output size chosen below. 0xFFFFF000 lies under 2^32 and passes;
    // 0x100000000 is exactly 2^32, the first value that does not fit.
    const struct {
        const char* what;
        uint64_t preset;
        bool usable;
    } rows[] = {{"preset within 32 bits", 0xFFFFF000, true}, {"preset beyond 32 bits", 0x100000000, false}};
    for (const auto& r : rows) {
        streams_t s;
        auto m = create_smmuv3_arch_model();
        m->set_streams(&s);
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR1 |= 1u << 30;         // TABLES_PRESET
        f.SMMU_IDR5 &= ~7u;              // OAS 32 bits
        f.TABLES_PRESET_smmu_strtab_base = r.preset;
        // This passes for both rows. The reset after it puts the preset into the register, and
        // only the configuration after that checks the loaded value, so the three calls have to
        // stay in this order.
        ASSERT_TRUE(m->configure_from_features(f)) << r.what << ": " << s.error.str();
        m->reset();
        EXPECT_EQ(m->configure_from_features(f), r.usable) << r.what;
        EXPECT_EQ(m->is_usable(), r.usable) << r.what;
        EXPECT_EQ(s.error.str().find("have forced SMMU_STRTAB_BASE") != std::string::npos, !r.usable)
            << r.what << ": " << s.error.str();
        // A further reset and configuration must not bring a failed model back, nor harm one that
        // passed.
        m->reset();
        EXPECT_EQ(m->configure_from_features(f), r.usable) << r.what << ": a failed model stays failed";
    }
}

TEST_F(Rig, UnparsableTextsMakeTheModelUnusableWithTheParsersMessage) {
    const struct {
        const char* what;
        // A pointer to member names the text field a row is about, so one loop can set any of the
        // string parameters.
        std::string smmuv3_arch_features_if::*field;
        const char* text;
        bool httu;
        bool usable;
        const char* message;
    } rows[] = {
        {"port set", &smmuv3_arch_features_if::ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID, "1-x",
         false, false, "parameter ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID"},
        {"port above 64", &smmuv3_arch_features_if::imp_def_effective_ATTR_TYPES_OVR_is_false_per_port, "65", false,
         false, "The range 65 specifies a maximum greater than 64.\n"},
        {"port 64", &smmuv3_arch_features_if::non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger,
         "3, 64", false, true, ""},
        {"port set ok", &smmuv3_arch_features_if::ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID,
         "0-2, 63", false, true, ""},
        {"HTTU types, no HTTU", &smmuv3_arch_features_if::httu_memory_types_supported, "rawaWB, bogus", false, true,
         ""},
        {"HTTU types", &smmuv3_arch_features_if::httu_memory_types_supported, "rawaWB, bogus", true, false,
         "Parameter httu_memory_types_supported holds the memory types for which HTTU\nis available.   However, an "
         "error occurred whilst parsing it:-\n    Failed to parse memory type(s): 'bogus'\n    Acceptable memory "
         "types are: so, dv, nGnRnE, "},
        {"HTTU on any type", &smmuv3_arch_features_if::httu_memory_types_supported, "any", true, true, ""},
    };
    for (const auto& r : rows) {
        streams_t s;
        auto m = create_smmuv3_arch_model();
        m->set_streams(&s);
        smmuv3_arch_features_if f = features();
        // Only the named field changes; the others keep their constructed texts, so a failure can
        // be laid to this one. The HTTU texts need the feature bit below as well: without HTTU the
        // same text with an unknown type in it is accepted, since nothing asks for it.
        f.*(r.field) = r.text;
        if (r.httu)
            f.SMMU_IDR0 |= 1u << 6;
        EXPECT_EQ(m->configure_from_features(f), r.usable) << r.what << ": " << s.error.str();
        EXPECT_EQ(m->is_usable(), r.usable) << r.what;
        // For usable rows the expected message is empty and find() succeeds at once, so the check
        // in the branch below, that nothing at all was written, is the one that counts for them.
        EXPECT_NE(s.error.str().find(r.message), std::string::npos) << r.what << ": " << s.error.str();
        if (r.usable) {
            EXPECT_TRUE(s.error.str().empty()) << r.what << ": " << s.error.str();
        }
    }
    auto m = create_smmuv3_arch_model();
    smmuv3_arch_features_if f = features();
    f.ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID = "0-2, 63";
    ASSERT_TRUE(m->configure_from_features(f));
    // The text is "0-2, 63": a range that includes both of its ends and a single port. The ports
    // tested as outside are the direct neighbours, 3 and 62, and 64, one past the highest listed.
    for (unsigned p : {0u, 1u, 2u, 63u})
        EXPECT_TRUE(m->port_in_set(0, p)) << p;
    for (unsigned p : {3u, 62u, 64u})
        EXPECT_FALSE(m->port_in_set(0, p)) << p;
}

TEST_F(Rig, ModelsBuiltAlikeDrawTheSameSeeds) {
    // Both models start from the same constant and neither takes anything from the clock or from
    // the other, so equal configurations draw equal values and runs can be repeated.
    auto a = create_smmuv3_arch_model(), b = create_smmuv3_arch_model();
    a->configure_from_features(features());
    b->configure_from_features(features());
    EXPECT_EQ(a->atc_invalidate_seed(), b->atc_invalidate_seed());
    EXPECT_EQ(a->pri_auto_response_seed(), b->pri_auto_response_seed());
    EXPECT_EQ(a->atc_invalidate_seed() & 0xFFFF, 0x330Eu);
    // The state has moved on from the starting constant, which shows that the two seeds were drawn
    // from the generator while the model was configured.
    EXPECT_NE(a->random_state(), smmuv3_arch_model_t::kRandomSeed);
    EXPECT_EQ(a->identity(), "SMMUv3:SMMUv3_0_WRX");
}

// ---- trace registration ----

// The model's own sources are objects of its nested trace classes, each under the name trace
// plugins ask for.
TEST_F(Rig, TheModelsOwnSourcesAreItsNestedClasses) {
    build();
    mfw::ComponentTrace trace("SMMUv3", "");
    sink_t sink;
    model->register_trace_sources(&trace, &sink);
    using m = smmuv3_arch_model_t;
    // The casts are settled by the compiler: a row builds only if the accessor's type is related
    // to the nested class. The loop then compares addresses, after conversion to the common base,
    // with what the registry returns for the name. Together they tie name, class and object to
    // each other.
    const struct {
        RZO::v1::TraceSource* source;
        const char* name;
    } cases[] = {
        {static_cast<m::ats_initial_trace_t*>(&model->ats_initial_trace()), "smmu_ats_initial"},
        {static_cast<m::ats_reply_success_trace_t*>(&model->ats_reply_success_trace()), "smmu_ats_reply_success"},
        {static_cast<m::ats_reply_failure_trace_t*>(&model->ats_reply_failure_trace()), "smmu_ats_reply_failure"},
        {static_cast<m::trace_initial_transaction_t*>(&model->trace_initial_transaction()),
         "smmu_initial_transaction"},
        {static_cast<m::trace_final_transaction_t*>(&model->trace_final_transaction()),
         "smmu_final_transaction"},
        {static_cast<m::atos_run_set_trace_t*>(&model->atos_run_set_trace()), "atos_run_set"},
        {static_cast<m::atos_starting_trace_t*>(&model->atos_starting_trace()), "atos_starting"},
        {static_cast<m::atos_complete_fault_inv_req_trace_t*>(&model->atos_inv_req_trace()),
         "atos_complete_fault_inv_req"},
        {static_cast<m::atos_complete_fault_trace_t*>(&model->atos_fault_trace()), "atos_complete_fault"},
        {static_cast<m::atos_complete_success_trace_t*>(&model->atos_success_trace()), "atos_complete_success"},
        {static_cast<m::error_vatos_sel_vmid_out_of_range_trace_t*>(&model->error_vatos_sel_vmid_out_of_range()),
         "ArchMsg.Error.vatos_sel_vmid_out_of_range"},
        {static_cast<m::dvm_tlbinvalidate_received_trace_t*>(&model->dvm_received_trace()),
         "dvm_tlbinvalidate_received"},
        {static_cast<m::dvm_tlbinvalidate_complete_trace_t*>(&model->dvm_complete_trace()),
         "dvm_tlbinvalidate_complete"},
        {static_cast<m::what_going_to_do_with_terminated_event_trace_t*>(&model->terminated_event_source()),
         "what_going_to_do_with_terminated_event"},
        {static_cast<m::smmu_poison_data_trace_t*>(&model->poison_source()), "smmu_poison_tw_data"},
        {static_cast<priq_resp_generator_t::pri_resp_trace_t*>(&model->pri_resp_trace()), "smmu_pri_resp"},
        {static_cast<priq_resp_generator_t::pri_resp_nop_trace_t*>(&model->pri_resp_nop_trace()), "smmu_pri_resp_nop"},
    };
    // Checked on the type because the payload, a 32-bit value and a bool, is part of the base
    // class and cannot be seen through the registry pointer.
    static_assert(std::is_base_of_v<SMMU::table_trace_t<void(uint32_t, bool)>,
                                    m::error_vatos_sel_vmid_out_of_range_trace_t>);
    for (const auto& c : cases)
        EXPECT_EQ(trace.getTraceSourceByName(c.name), c.source) << c.name;
}

TEST_F(Rig, SourcesAreRegisteredInOneOrderWithoutDuplicateFields) {
    // Present, this variable would add two more sources at the end and the assertion on the last
    // name would not hold.
    VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3WRX_DEBUG");
    build();
    mfw::ComponentTrace trace("SMMUv3", "");
    sink_t sink;
    model->register_trace_sources(&trace, &sink);
    const std::vector<std::string> names = sink.names();
    // The registry and the sink are two receivers of the same registration and must have been told
    // of the same number of sources. The order is then examined on the sink's list.
    ASSERT_EQ(trace.getNumOfTraceSources(), names.size());
    // Position of a name, or -1 if it was not registered. The -1 is relied on below: it fails each
    // "greater than" comparison, so an absent source cannot pass for one in the right place.
    auto at = [&](const std::string& n) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == n)
                return int(i);
        return -1;
    };
    // Groups in publication order, each group's members consecutive.
    const std::vector<std::vector<std::string>> groups = {
        {"raw_register_start_read"},
        {"sev", "ArchMsg.Warning.sev_lost", "ArchMsg.Warning.msi_lost", "ArchMsg.Warning.msi_address_truncated",
         "interrupt_sent", "interrupt_returned"},
        {"smmu_initial_transaction", "smmu_final_transaction", "atos_run_set", "atos_starting",
         "atos_complete_fault_inv_req", "atos_complete_fault", "atos_complete_success",
         "ArchMsg.Error.vatos_sel_vmid_out_of_range", "ns_cmd_sync_issuing", "s_cmd_sync_issuing",
         "ns_cmd_sync_issued", "s_cmd_sync_issued", "ns_cmd_sync_completed_no_action",
         "s_cmd_sync_completed_no_action", "ns_cmd_sync_completed_with_error", "s_cmd_sync_completed_with_error",
         "ns_cmd_sync_starting_completion_action_irq", "s_cmd_sync_starting_completion_action_irq",
         "ns_cmd_sync_completed_irq", "s_cmd_sync_completed_irq", "ns_cmd_sync_starting_completion_action_sev",
         "s_cmd_sync_starting_completion_action_sev", "ns_cmd_sync_completed_sev", "s_cmd_sync_completed_sev",
         "dvm_tlbinvalidate_received", "dvm_tlbinvalidate_complete", "what_going_to_do_with_terminated_event",
         "smmu_poison_tw_data", "verbose_commentary", "smmu_ats_initial", "smmu_ats_reply_success",
         "smmu_ats_reply_failure", "atc_inv_nop", "smmu_atc_inv", "smmu_atc_inv_completed",
         "ArchMsg.Warning.atc_inv_strange", "smmu_pri_resp", "smmu_pri_resp_nop"},
    };
    // Starts at -1 so that a first group at position 0 is accepted, while an absent one, also -1,
    // is not.
    int last = -1;
    for (const auto& g : groups) {
        // The first name fixes where the group begins and each further name must follow without a
        // gap. Suppose sev were at 10: its six members would fill 10 to 15, last would become 15,
        // and smmu_initial_transaction would have to come at 16 or later.
        const int first = at(g[0]);
        ASSERT_GT(first, last) << g[0];
        for (std::size_t i = 0; i < g.size(); ++i)
            EXPECT_EQ(at(g[i]), first + int(i)) << g[i];
        last = first + int(g.size()) - 1;
    }
    // The caches and the TLB between the proxy and the model's own, then the descriptor reads.
    const int proxy = at("interrupt_returned"), own = at("smmu_initial_transaction");
    for (const char* n : {"l1ste_entry_allocated", "ste_entry_allocated", "l1cd_entry_allocated",
                          "cd_entry_allocated", "tlb_entry_allocated", "start_ptw_read"}) {
        EXPECT_GT(at(n), proxy) << n;
        EXPECT_LT(at(n), own) << n;
    }
    // Within the span the order is partly fixed too: stream table caches, then the context
    // descriptor caches, then the TLB, then the walk reads.
    EXPECT_LT(at("l1ste_entry_allocated"), at("ste_entry_allocated"));
    EXPECT_LT(at("cd_entry_allocated"), at("tlb_entry_allocated"));
    EXPECT_LT(at("tlb_entry_allocated"), at("start_ptw_read"));
    EXPECT_EQ(at("smmu_s_similar_mapped_transaction"), -1);
    EXPECT_EQ(at("smmu_ns_similar_mapped_transaction"), -1);
    for (bool ns : {false, true})
        EXPECT_EQ(model->monitoring(ns).similar_trace().getNumFields(), 0u) << "no fields without the variable";
    EXPECT_EQ(names.back(), "smmu_pri_resp_nop");

    // A set drops duplicates, so equal sizes mean that no name was registered twice. Lookups by
    // name, here and in the other tests, rely on that.
    std::set<std::string> unique_names(names.begin(), names.end());
    EXPECT_EQ(unique_names.size(), names.size());
    // A field name that is already in the set makes insert() answer false. Each registered source
    // must also have at least one field.
    for (mfw::EventSourceBase* s : sink.sources) {
        std::set<std::string> fields;
        for (uint32_t i = 0; i < s->getNumFields(); ++i)
            EXPECT_TRUE(fields.insert(s->getField(i)->getName()).second)
                << s->getName() << " has field " << s->getField(i)->getName() << " twice";
        EXPECT_GT(s->getNumFields(), 0u) << s->getName();
    }

    // A second registration defines nothing again.
    std::vector<uint32_t> counts;
    // Taken before the second registration, so that fields appended to an existing source would
    // show as a larger count.
    for (auto* s : sink.sources)
        counts.push_back(s->getNumFields());
    sink_t again;
    // No registry this time: the model accepts a null one and still reports its sources to the
    // sink, in the same order as before.
    model->register_trace_sources(nullptr, &again);
    ASSERT_EQ(again.sources.size(), sink.sources.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(again.sources[i]->getNumFields(), counts[i]) << names[i];
}

// Every source the model registers is an object of its own class, named in the model: the
// registry's pointer is one of that class (a debugger's view of it too).
TEST_F(Rig, SourcesAreObjectsOfTheirNamedClasses) {
    build();
    sink_t sink;
    model->register_trace_sources(nullptr, &sink);
    using M = smmuv3::smmuv3_arch_model_t;
    using similar = smmuv3::pmcg_monitoring_remap_transaction_intermediary_t::smmu_similar_mapped_transaction_trace_t;
    // Each row carries a function because the class to test for is a template argument of the cast
    // and cannot be stored as data. The cast's pointer turns into the bool: null, hence false, if
    // the object is of another class.
    const std::vector<std::pair<const char*, std::function<bool(mfw::EventSourceBase*)>>> rows = {
        {"smmu_initial_transaction", [](mfw::EventSourceBase* s) { return dynamic_cast<M::trace_initial_transaction_t*>(s); }},
        {"smmu_final_transaction", [](mfw::EventSourceBase* s) { return dynamic_cast<M::trace_final_transaction_t*>(s); }},
        {"atos_run_set", [](mfw::EventSourceBase* s) { return dynamic_cast<M::atos_run_set_trace_t*>(s); }},
        {"atos_starting", [](mfw::EventSourceBase* s) { return dynamic_cast<M::atos_starting_trace_t*>(s); }},
        {"atos_complete_fault_inv_req",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::atos_complete_fault_inv_req_trace_t*>(s); }},
        {"atos_complete_fault", [](mfw::EventSourceBase* s) { return dynamic_cast<M::atos_complete_fault_trace_t*>(s); }},
        {"atos_complete_success",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::atos_complete_success_trace_t*>(s); }},
        {"ArchMsg.Error.vatos_sel_vmid_out_of_range",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::error_vatos_sel_vmid_out_of_range_trace_t*>(s); }},
        {"ns_cmd_sync_issuing", [](mfw::EventSourceBase* s) { return dynamic_cast<M::ns_cmd_sync_issuing_trace_t*>(s); }},
        {"ns_cmd_sync_issued", [](mfw::EventSourceBase* s) { return dynamic_cast<M::ns_cmd_sync_issued_trace_t*>(s); }},
        {"s_cmd_sync_issuing", [](mfw::EventSourceBase* s) { return dynamic_cast<M::s_cmd_sync_issuing_trace_t*>(s); }},
        {"s_cmd_sync_issued", [](mfw::EventSourceBase* s) { return dynamic_cast<M::s_cmd_sync_issued_trace_t*>(s); }},
        {"ns_cmd_sync_completed_no_action",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::ns_cmd_sync_completed_no_action_trace_t*>(s); }},
        {"s_cmd_sync_completed_with_error",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::s_cmd_sync_completed_with_error_trace_t*>(s); }},
        {"ns_cmd_sync_starting_completion_action_irq",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::ns_cmd_sync_starting_completion_action_irq_trace_t*>(s); }},
        {"s_cmd_sync_completed_irq",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::s_cmd_sync_completed_irq_trace_t*>(s); }},
        {"ns_cmd_sync_starting_completion_action_sev",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::ns_cmd_sync_starting_completion_action_sev_trace_t*>(s); }},
        {"s_cmd_sync_completed_sev",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::s_cmd_sync_completed_sev_trace_t*>(s); }},
        {"dvm_tlbinvalidate_received",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::dvm_tlbinvalidate_received_trace_t*>(s); }},
        {"dvm_tlbinvalidate_complete",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::dvm_tlbinvalidate_complete_trace_t*>(s); }},
        {"what_going_to_do_with_terminated_event",
         [](mfw::EventSourceBase* s) { return dynamic_cast<M::what_going_to_do_with_terminated_event_trace_t*>(s); }},
        {"smmu_poison_tw_data", [](mfw::EventSourceBase* s) { return dynamic_cast<M::smmu_poison_data_trace_t*>(s); }},
        {"verbose_commentary", [](mfw::EventSourceBase* s) { return dynamic_cast<M::verbose_commentary_t*>(s); }},
        {"smmu_ats_initial", [](mfw::EventSourceBase* s) { return dynamic_cast<M::ats_initial_trace_t*>(s); }},
        {"smmu_ats_reply_success", [](mfw::EventSourceBase* s) { return dynamic_cast<M::ats_reply_success_trace_t*>(s); }},
        {"smmu_ats_reply_failure", [](mfw::EventSourceBase* s) { return dynamic_cast<M::ats_reply_failure_trace_t*>(s); }},
        {"l1ste_entry_allocated",
         [](mfw::EventSourceBase* s) { return dynamic_cast<smmuv3::l1ste_cc_t::trace_entry_allocated_obj_t*>(s); }},
        {"ste_entry_allocated",
         [](mfw::EventSourceBase* s) { return dynamic_cast<smmuv3::ste_cc_t::trace_entry_allocated_obj_t*>(s); }},
        {"l1cd_entry_allocated",
         [](mfw::EventSourceBase* s) { return dynamic_cast<smmuv3::l1cd_cc_t::trace_entry_allocated_obj_t*>(s); }},
        {"cd_entry_allocated",
         [](mfw::EventSourceBase* s) { return dynamic_cast<smmuv3::cd_cc_t::trace_entry_allocated_obj_t*>(s); }},
    };
    // Unlike the accessor test, this one starts from the pointer the sink was given and asks for
    // its run-time class. A source built as a plain base object would have the right name and
    // still fail here.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        mfw::EventSourceBase* found = nullptr;
        for (auto* s : sink.sources)
            if (std::string(s->getName()) == r.first)
                found = s;
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(r.second(found));
    }
    // The commentary is a stream over its source class, which is a trace class and no stream.
    using commentary_stream = mfw::no_defer_stream_to_trace_source_t<M::verbose_commentary_t, 220u>;
    // Two facts about the class alone: its lines are limited to 220 characters by its base, and it
    // is no stream itself. The stream comes from the template wrapped around it, which the casts
    // on the object below confirm.
    static_assert(std::is_base_of_v<SMMU::string_trace_t<220>, M::verbose_commentary_t>);
    static_assert(!std::is_base_of_v<std::ostream, M::verbose_commentary_t>);
    mfw::EventSourceBase* commentary = &model->commentary();
    EXPECT_NE(dynamic_cast<commentary_stream*>(commentary), nullptr);
    EXPECT_NE(dynamic_cast<mfw::fsostream*>(commentary), nullptr);
    // The trace class keeps the stream's flag of whether its last piece held text.
    M::verbose_commentary_t& source = model->commentary();
    EXPECT_FALSE(source.last_piece_non_empty);
    // The flag is false before anything is written. The text is followed by std::flush so that the
    // piece is finished by the time the flag is read again.
    model->commentary().stream() << "a" << std::flush;
    EXPECT_TRUE(source.last_piece_non_empty);
    // The two debugging sources (published only while their variable is present), named by the model.
    for (bool ns : {false, true}) {
        // Reached through the monitoring object of each world, since without the debug variable
        // they are not in the sink's list.
        mfw::EventSourceBase* s = &model->monitoring(ns).similar_trace();
        EXPECT_NE(dynamic_cast<similar*>(s), nullptr);
        EXPECT_STREQ(s->getName(), ns ? "smmu_ns_similar_mapped_transaction" : "smmu_s_similar_mapped_transaction");
    }
}

TEST_F(Rig, FieldsAndValueNamesAsAPluginListsThem) {
    build();
    sink_t sink;
    model->register_trace_sources(nullptr, &sink);
    // Looks a source up by name and answers null if there is none, so callers assert on the result
    // before they use it wherever the name comes from a table.
    auto source = [&](const char* n) -> mfw::EventSourceBase* {
        for (auto* s : sink.sources)
            if (std::string(s->getName()) == n)
                return s;
        return nullptr;
    };
    // A field that is not there and a field without value names both count 0. That is why the ok
    // field of interrupt_returned is looked up by position below as well.
    auto enum_count = [](mfw::EventSourceBase* s, const char* field) {
        const auto* f = s->getFieldByName(field);
        return f ? f->getNumEnumValues() : 0u;
    };
    const struct {
        const char* source;
        uint32_t fields;
        const char* field;
        uint32_t names;
    } rows[] = {
        {"interrupt_sent", 13, "kind", 12},
        {"interrupt_returned", 14, "ok", 0},
        {"ArchMsg.Warning.msi_lost", 2, "kind", 7},
        {"smmu_poison_tw_data", 8, "what", 11},
        {"verbose_commentary", 1, "output", 0},
        {"smmu_ats_reply_failure", 3, "failure", 2},
        {"smmu_ats_reply_failure", 3, "event", 20},
        {"smmu_ats_reply_failure", 3, "state", 100},
        {"ns_cmd_sync_completed_with_error", 2, "cerror", 5},
        {"what_going_to_do_with_terminated_event", 13, "why_report_decision", 10},
        {"TLB.tlb_entry_invalidated", 2, "reason", 9},
        {"atos_complete_fault_inv_req", 3, "why", 7},
        {"atos_complete_fault", 9, "fault_faultcode", 18},
    };
    // The field total is compared beside the names, so adding a field to one of these sources
    // needs the number here changed with it.
    for (const auto& r : rows) {
        mfw::EventSourceBase* s = source(r.source);
        ASSERT_NE(s, nullptr) << r.source;
        EXPECT_EQ(s->getNumFields(), r.fields) << r.source;
        EXPECT_EQ(enum_count(s, r.field), r.names) << r.source << "." << r.field;
    }
    // Both interrupt sources have 13 fields in which index 12 is checked: in interrupt_sent it is
    // the last, mpam_ns, while in interrupt_returned it is ok and one more field follows.
    EXPECT_STREQ(source("interrupt_returned")->getField(12)->getName(), "ok");
    EXPECT_STREQ(source("interrupt_sent")->getField(12)->getName(), "mpam_ns");
    const auto* kind = source("ArchMsg.Warning.msi_lost")->getFieldByName("kind");
    // Names are looked up by value here. The seven kinds have the values 0 to 6, so 7 is the first
    // without a name and must answer null.
    EXPECT_STREQ(kind->getEnumName(6), "gerror_ns");
    EXPECT_EQ(kind->getEnumName(7), nullptr);
    const auto* reason = source("TLB.tlb_entry_invalidated")->getFieldByName("reason");
    // getEnumValue() goes by position in the list, while getEnumName() goes by value. The
    // difference matters where the values have gaps: the ninth and last reason, at position 8, has
    // the value 131.
    EXPECT_STREQ(reason->getEnumValue(5).name, "httu_not_tried");
    EXPECT_EQ(reason->getEnumValue(8).value, 131u);
    // The ATOS value lists: the reasons of an INV_REQ and the PAR's fault codes.
    const auto* why = source("atos_complete_fault_inv_req")->getFieldByName("why");
    EXPECT_STREQ(why->getEnumName(0), "type_was_reserved");
    EXPECT_STREQ(why->getEnumName(6), "vatos_requires_atos_type_va_ipa");
    const auto* code = source("atos_complete_fault")->getFieldByName("fault_faultcode");
    // The 18 fault codes are spread widely: 255 and 37 have names while 1 has none. A lookup by
    // position would not find the first two.
    EXPECT_STREQ(code->getEnumName(255), "atosfault_INV_REQ");
    EXPECT_STREQ(code->getEnumName(37), "atosfault_F_VMS_FETCH");
    EXPECT_EQ(code->getEnumName(1), nullptr);
    EXPECT_EQ(source("verbose_commentary")->getField(0)->getMaxSize(), 220u);
    // An ATS reply's attributes: 32-bit fields, the cacheabilities named by the full attribute
    // list, the shareability a plain number.
    mfw::EventSourceBase* reply = source("smmu_ats_reply_success");
    ASSERT_NE(reply, nullptr);
    // The shareability is the odd one out: an unsigned number without names. The rest are
    // enumerations, and all of them are four bytes wide.
    const struct {
        const char* field;
        uint32_t kind, names;
    } ats[] = {{"inner", RZO::v1::FIELD_ENUM, 30},    {"outer", RZO::v1::FIELD_ENUM, 30},
               {"shareability", RZO::v1::FIELD_UNSIGNED, 0}, {"state", RZO::v1::FIELD_ENUM, 100},
               {"privcfg", RZO::v1::FIELD_ENUM, 4},   {"instcfg", RZO::v1::FIELD_ENUM, 4}};
    for (const auto& a : ats) {
        const auto* f = reply->getFieldByName(a.field);
        ASSERT_NE(f, nullptr) << a.field;
        EXPECT_EQ(f->getKind(), a.kind) << a.field;
        EXPECT_EQ(f->getSize(), 4u) << a.field;
        EXPECT_EQ(f->getNumEnumValues(), a.names) << a.field;
    }
    EXPECT_STREQ(reply->getFieldByName("inner")->getEnumName(14), "rawaWT");
    // 31 is a valid value although the list has just 30 names, so the attribute values have gaps
    // and the name count must not be used as their upper limit.
    EXPECT_STREQ(reply->getFieldByName("outer")->getEnumName(31), "trrawaWB");
}

// The remapping, ATS and ATOS sources carry the texts a plugin user reads in the source listing;
// the final record opens with the initial record's thirteen fields, texts included.
TEST_F(Rig, TransactionAtsAndAtosSourcesDescribeThemselves) {
    build();
    sink_t sink;
    model->register_trace_sources(nullptr, &sink);
    auto source = [&](const std::string& n) -> mfw::EventSourceBase* {
        for (auto* s : sink.sources)
            if (s->getName() == n)
                return s;
        return nullptr;
    };
    // The texts are compared to the letter, line breaks included, because they are what a user of
    // a plugin reads. A row with a null field is about the source's own description.
    const struct {
        const char* source;
        const char* field;  // nullptr: the source's own text
        const char* text;
    } rows[] = {
        {"smmu_ats_initial", nullptr, "This is the initial ATS request."},
        {"smmu_ats_initial", "ssd_ns", "Incoming SSD, only non-secure ATS requests are legal."},
        {"smmu_ats_initial", "pasid_execute_requested",
         "If there is a PASID (substreamid != ~0u) then this represents\nthe requester asking for execution "
         "permissions."},
        {"smmu_ats_reply_success", "translated_address",
         "If RW!=0 && U != 0, then the Translated Address that a TranslatedAccess\ncan be made with"},
        {"smmu_ats_reply_success", "instcfg", "The STE.INSTCFG field"},
        {"smmu_initial_transaction", "trans_id", "Transaction id.  Top bit set if debug transaction."},
        {"smmu_initial_transaction", "substreamid",
         "The SubstreamID of the transaction or 0xFFFFffff if no SubstreamID."},
        {"smmu_final_transaction", "stag_if_stalling",
         "This is the STAG used by the transaction if it is going to stall.  It is ~0u if it is not going\nto "
         "stall."},
        {"smmu_final_transaction", "output_vmid", "The output VMID/GBPA.IMPDEF or ~0u if not valid."},
        {"atos_starting", nullptr, "The ATOS operation is starting."},
        {"atos_starting", "vatos_vmid", "The VMID of the VATOS operation, or ~0u if not a VATOS operation."},
        {"atos_complete_fault_inv_req", nullptr,
         "The ATOS operation completed, faulted and generated an INV_REQ response."},
        {"atos_complete_fault", nullptr, "The ATOS operation completed with a fault.\n"},
        {"atos_complete_fault", "effective_st1translate",
         "Because of the settings and/or the ATOS type then the effective st1translate can be different."},
        {"atos_complete_success", nullptr, "The ATOS operation completed successfully.\n"},
        {"atos_complete_success", "par_ns", "The PAR.NS field, for an SSD-ns request then this will always be 0."},
    };
    for (const auto& r : rows) {
        mfw::EventSourceBase* s = source(r.source);
        ASSERT_NE(s, nullptr) << r.source;
        // Has to leave the row early: there is no field name to look up, and the code after it
        // would pass the null on to getFieldByName().
        if (!r.field) {
            EXPECT_STREQ(s->getDescription(), r.text) << r.source;
            continue;
        }
        const auto* f = s->getFieldByName(r.field);
        ASSERT_NE(f, nullptr) << r.source << "." << r.field;
        EXPECT_STREQ(f->getDescription(), r.text) << r.source << "." << r.field;
    }
    EXPECT_EQ(std::string(source("smmu_initial_transaction")->getDescription()).rfind(
                  "This is the transaction group request to remap is going to start one set of remapping.\n", 0),
              0u);
    // A plugin may read both records with the same code for the first 13 fields, so position, name
    // and text have to match pairwise. A field added to the initial record therefore belongs at
    // the same place in the final record too; the other 11 fields of the final record come after.
    mfw::EventSourceBase* initial = source("smmu_initial_transaction");
    mfw::EventSourceBase* final_ = source("smmu_final_transaction");
    ASSERT_EQ(initial->getNumFields(), 13u);
    ASSERT_EQ(final_->getNumFields(), 24u);
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_STREQ(initial->getField(i)->getName(), final_->getField(i)->getName());
        EXPECT_STREQ(initial->getField(i)->getDescription(), final_->getField(i)->getDescription())
            << initial->getField(i)->getName();
    }
}

// Each CMD_SYNC step's Secure source lists the Non-secure source's fields and its text with
// "Secure" for "Non-secure"; the DVM sources name their fields as a plugin shows them.
TEST_F(Rig, CmdSyncAndDvmSourcesAsAPluginListsThem) {
    build();
    sink_t sink;
    model->register_trace_sources(nullptr, &sink);
    auto source = [&](const std::string& n) -> mfw::EventSourceBase* {
        for (auto* s : sink.sources)
            if (s->getName() == n)
                return s;
        return nullptr;
    };
    // Joined with ns_cmd_sync_ and s_cmd_sync_, these eight steps give the sixteen source names,
    // so both worlds are checked for each step by one loop.
    const char* steps[] = {"issuing", "issued", "completed_no_action", "completed_with_error",
                           "starting_completion_action_irq", "completed_irq", "starting_completion_action_sev",
                           "completed_sev"};
    for (const char* step : steps) {
        mfw::EventSourceBase* ns = source(std::string("ns_cmd_sync_") + step);
        mfw::EventSourceBase* s = source(std::string("s_cmd_sync_") + step);
        ASSERT_TRUE(ns && s) << step;
        // "Non-secure" is ten characters long. The prefix is asserted first, so cutting ten
        // characters leaves " CMD_SYNC ..." and putting "Secure" in front must give the Secure
        // text exactly.
        const std::string text = ns->getDescription();
        ASSERT_EQ(text.rfind("Non-secure CMD_SYNC ", 0), 0u) << text;
        EXPECT_EQ("Secure" + text.substr(10), std::string(s->getDescription())) << step;
        ASSERT_EQ(ns->getNumFields(), s->getNumFields()) << step;
        EXPECT_STREQ(ns->getField(0)->getName(), "cons_incl_wrap");
        // Names and sizes are compared by position, so a field moved in just one of the two worlds
        // is found as well as one that was renamed.
        for (uint32_t i = 0; i < ns->getNumFields(); ++i) {
            EXPECT_STREQ(ns->getField(i)->getName(), s->getField(i)->getName()) << step;
            EXPECT_EQ(ns->getField(i)->getSize(), s->getField(i)->getSize()) << step;
        }
    }
    EXPECT_STREQ(source("ns_cmd_sync_issuing")->getDescription(),
                 "Non-secure CMD_SYNC is starting to issue, we are going to start accounting for\nwhich things have "
                 "to be part of the prior set of things that have to complete\nbefore the CMD_SYNC can complete.");
    const auto* cerror = source("s_cmd_sync_completed_with_error")->getFieldByName("cerror");
    // The names run from 0 to 4, which agrees with the count of five; 5 is the first value without
    // one.
    EXPECT_STREQ(cerror->getEnumName(4), "baaBBccDD");
    EXPECT_EQ(cerror->getEnumName(5), nullptr);

    mfw::EventSourceBase* dvm = source("dvm_tlbinvalidate_received");
    ASSERT_NE(dvm, nullptr);
    EXPECT_STREQ(dvm->getDescription(), "A DVM message for a TLB Invalidate has been received");
    ASSERT_EQ(dvm->getNumFields(), 17u);
    EXPECT_STREQ(dvm->getFieldByName("prot")->getDescription(),
                 "The protection level for which this TLB Invalidate will operate on.");
    EXPECT_STREQ(dvm->getFieldByName("address")->getDescription(), "The VA or IPA to use if match_address.");
    EXPECT_STREQ(dvm->getFieldByName("translation_table_level")->getDescription(),
                 "The leaf level of the translation table.");
    // For these two fields the values 0 and 1 have no names, so a zero in the trace shows as a
    // bare number and is not mistaken for a level or a world. NS is the value 3.
    for (const char* f : {"prot", "security_world"}) {
        EXPECT_EQ(dvm->getFieldByName(f)->getEnumName(0), nullptr) << f;
        EXPECT_EQ(dvm->getFieldByName(f)->getEnumName(1), nullptr) << f;
    }
    EXPECT_STREQ(dvm->getFieldByName("security_world")->getEnumName(3), "NS");
    EXPECT_EQ(dvm->getFieldByName("tg")->getSize(), 4u);
    EXPECT_EQ(dvm->getFieldByName("translation_table_level")->getSize(), 4u);
    EXPECT_STREQ(source("dvm_tlbinvalidate_complete")->getDescription(), "The DVM TLB Invalidate message completed.");
}

TEST_F(Rig, SimilarMappedSourcesOnlyWithTheDebugVariable) {
    ::setenv("KELVANE_SMMUv3WRX_DEBUG", "", 1);
    build();
    mfw::ComponentTrace trace("SMMUv3", "");
    sink_t sink;
    model->register_trace_sources(&trace, &sink);
    // The variable matters up to the registration just done. It is removed at once, before the
    // assertions, because an ASSERT that fails returns from the test and would leave it set for
    // the tests that follow.
    VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3WRX_DEBUG");
    const auto names = sink.names();
    ASSERT_GE(names.size(), 2u);
    // The pair comes after all other sources, Secure first, so publishing it does not move any
    // other source's position.
    EXPECT_EQ(names[names.size() - 2], "smmu_s_similar_mapped_transaction");
    EXPECT_EQ(names.back(), "smmu_ns_similar_mapped_transaction");
    EXPECT_GE(trace.indexOfTraceSource("smmu_ns_similar_mapped_transaction"), 0);
    // Eight fields with the variable set while the model was built and registered; without it the
    // same objects have none.
    EXPECT_EQ(sink.sources.back()->getNumFields(), 8u);
}

// ---- operations ----

TEST_F(Rig, DebugReadsBeforeTheFirstResetAnswerZero) {
    ASSERT_TRUE(model->configure_from_features(features()));
    debug_register_access_t a;
    // The word packs the whole request: bit 31 the Non-secure world, bits 30:27 the size, and the
    // register offset in the low bits.
    a.word = (1u << 31) | (4u << 27) | 0x2C;  // SMMU_CR2, 4 bytes, Non-secure
    // A value that cannot be left standing unnoticed: the refused read has to overwrite it with 0.
    a.data = 0x1234;
    // A refused read shows itself in the return value, 0, and in the status 2 of each byte. The
    // performed field reads 4 all the same, so a caller should go by the result and not by that
    // field.
    EXPECT_EQ(model->debug_read(a), 0u);
    EXPECT_EQ(a.data, 0u);
    EXPECT_EQ(a.performed, 4u);
    for (uint8_t s : a.byte_status)
        EXPECT_EQ(s, 2u);
    model->reset();
    // The same request again, unchanged, now answers 4 bytes. Only the reset lies between the two
    // calls.
    EXPECT_EQ(model->debug_read(a), 4u);
    EXPECT_EQ(a.data, model->registers().get(v3::kSMMU_CR2)) << "SMMU_CR2 after reset";
    // Two debug reads were made, yet one debug identifier has been used, and the ordinary counter
    // still stands at its first value.
    EXPECT_EQ(model->next_debug_trans_id(), (uint64_t(1) << 63) + 1) << "the debug read took the first debug id";
    EXPECT_EQ(model->next_trans_id(), 0u);
}

// The size in bits 30:27 is a byte count, as in the identifiers debuggers are given: a 4-byte
// identifier reads one 32-bit register, an 8-byte one a 64-bit register; other sizes are not
// performed.
TEST_F(Rig, DebugAccessesTakeTheirSizeInBytes) {
    build();
    // Two writes of 32 bits make up one 64-bit register, so that the 8-byte row below has
    // something in both halves: 0x5 above 0x00012340 reads back as 0x0000000500012340.
    access(0x80, true, true, 0x12340);  // SMMU_STRTAB_BASE, low word
    access(0x84, true, true, 0x5);      // and its high word
    const struct {
        const char* what;
        uint32_t word;
        uint32_t performed;
        uint64_t data;
    } rows[] = {
        {"SMMU_CR2 by its 4-byte identifier", (1u << 31) | (4u << 27) | 0x2C, 4, model->registers().get(v3::kSMMU_CR2)},
        {"SMMU_STRTAB_BASE by its 8-byte identifier", (1u << 31) | (8u << 27) | 0x80, 8, 0x0000000500012340ull},
        {"a size of 3", (1u << 31) | (3u << 27) | 0x2C, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        debug_register_access_t a;
        a.word = row.word;
        // Both halves hold set bits beforehand, so a 4-byte read has to clear the upper half as
        // well, and a refused one the whole of it.
        a.data = 0xFFFF0000FFFF0000ull;
        EXPECT_EQ(model->debug_read(a), row.performed);
        EXPECT_EQ(a.data, row.data);
        // All eight statuses are the same, also for a 4-byte access: 0 if it was performed and 2
        // if it was not. Bytes beyond the size are not marked separately.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(a.byte_status[i], row.performed ? 0u : 2u) << i;
    }
    // A 4-byte debug write changes the register it names and nothing beside it.
    const uint64_t base = model->registers().get(v3::kSMMU_STRTAB_BASE);
    debug_register_access_t w;
    w.word = (1u << 31) | (4u << 27) | 0x88;  // SMMU_STRTAB_BASE_CFG
    // The upper half is filled with ones that must be ignored. Taken as 64 bits, the value would
    // run on into the register's neighbour; the test reads SMMU_STRTAB_BASE back to see that it
    // has not moved.
    w.data = 0xFFFFFFFF00000006ull;
    EXPECT_EQ(model->debug_write(w), 4u);
    EXPECT_EQ(model->registers().get(v3::kSMMU_STRTAB_BASE_CFG), 6u);
    EXPECT_EQ(model->registers().get(v3::kSMMU_STRTAB_BASE), base);
}

// A debugger's long burst before the first reset, through a bus slave that hands it over one
// beat at a time: not performed, zeros, and nothing written past the master's buffer.
TEST_F(Rig, DebugBurstsBeforeTheFirstResetStayInsideTheirBuffer) {
    ASSERT_TRUE(model->configure_from_features(features()));
    // A second master with its own slave, apart from the rig's bus, because here the model is the
    // target of the access. The slave's debug read callback passes each beat on to the model.
    std::unique_ptr<pv::BusMaster> debugger(new pv::BusMaster("top.debugger", nullptr));
    std::unique_ptr<pv::BusSlave> port(pv::BusSlave::create("top.smmu.regs", nullptr, ~uint64_t(0), 4));
    debugger->pvbus_m.connectTo(port->pvbus_s);
    port->control->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    pv::Device& device = port->device;
    device.debugRead.bindFunction([&](pv::ReadTransaction t) { return model->register_read(true, t); });
    pv::TransactionGenerator* g = debugger->control.createTransactionGenerator();
    // The code is the logarithm of the beat size: 2 means 4 bytes and 3 means 8. With 64 beats the
    // bursts are 256 and 512 bytes long.
    for (const int32_t size_code : {2, 3}) {
        const std::size_t n = (std::size_t(1) << size_code) * 64;
        // The last 64 bytes are a guard area and the fill value is not zero. Afterwards the first
        // n bytes must all be 0 and all 64 guard bytes unchanged, which fails if a beat is
        // answered with more bytes than it has.
        std::vector<uint8_t> buffer(n + 64, 0x5C);
        std::vector<uint8_t> statuses(64, 0);
        EXPECT_FALSE(g->readBurst(0x0, buffer.data(), size_code, 64, true, statuses.data())) << size_code;
        EXPECT_NE(statuses[0], uint8_t(pv::Tx_Result::OK)) << size_code;
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + std::ptrdiff_t(n), 0), std::ptrdiff_t(n));
        EXPECT_EQ(std::count(buffer.begin() + std::ptrdiff_t(n), buffer.end(), 0x5C), 64) << size_code;
    }
}

TEST_F(Rig, OperationsRestoreThePrintFlagsOnEveryExit) {
    build();
    // A value that differs from the model's own 1, so that a missing restore can be seen.
    current_print_flags() = 9;
    // reset_exception is the one exception run_operation() keeps to itself: it ends the operation
    // and turns into the result false. Any other, like the runtime_error below, goes on to the
    // caller. The flags have to be put back on both ways out.
    EXPECT_FALSE(model->run_operation([&] {
        EXPECT_EQ(current_print_flags(), 1u);
        throw reset_exception();
    }));
    EXPECT_EQ(current_print_flags(), 9u);
    EXPECT_THROW(model->run_operation([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(current_print_flags(), 9u);
    // A register access runs inside an operation: a change thunk sees the model's flags.
    register_storage_t& cr2 = model->registers().bank().storage(v3::kSMMU_CR2);
    uint64_t seen = 0;
    // Captures nothing and so converts to a plain function pointer; what it needs arrives through
    // the context pointer registered with it.
    auto see = [](void* c, uint64_t, uint64_t) { *static_cast<uint64_t*>(c) = current_print_flags(); };
    cr2.add_thunk({0, true, &seen, see});
    // Flipping a bit of the present value makes sure the register really changes. Writing the
    // value it already has might not run the callback at all.
    access(0x2C, true, true, cr2.get() ^ 2);  // RECINVSID
    // The context address is the key by which the callback is removed. It must go before seen
    // does, since it writes through that address.
    cr2.remove_thunks(&seen);
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(current_print_flags(), 9u);
}

TEST_F(Rig, PriResponsesReleaseTheirHazardSetOnce) {
    build();
    marker_t m;
    // Two responses are now outstanding. The marker rests on the set they share and may go only
    // when both are completed, not at the first completion.
    model->pri_response_sent();
    model->pri_response_sent();
    hazard_set_add(model->pri_response_hazards(), &m);
    model->pri_response_completed();
    EXPECT_EQ(m.released, 0);
    model->pri_response_completed();
    EXPECT_EQ(m.released, 1);
    // One completion too many must neither release the marker again nor take the count below zero;
    // the last check reads it as 0.
    model->pri_response_completed();  // nothing outstanding
    EXPECT_EQ(m.released, 1);
    EXPECT_EQ(model->outstanding_pri_responses(), 0u);
}

TEST_F(Rig, HostInvalidateAllCompletesWhenNothingHoldsIt) {
    // No transaction or walk holds a hazard after a plain build(), so the request is complete by
    // the time it returns, and completeness reads true before and after it.
    build();
    invalidate_all_if& host = *model;  // the view the shell's invalidate-all takes
    EXPECT_TRUE(host.invalidate_all_complete());
    EXPECT_TRUE(host.invalidate_all());
    EXPECT_TRUE(host.invalidate_all_complete());
}

// Decisions revoked inside an operation stay valid until it ends, then die newest first; the
// drain alone does the same.
TEST_F(Rig, DeferredRevokesAreDrainedAsTheOperationEnds) {
    build();
    // Writes its name to a shared log when its revoke is completed, not when revoke() is called.
    // The log's order is therefore the order in which the conditions really die.
    struct named_condition_t : SMMU::condition_t {
        named_condition_t(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
        std::ostream& print(std::ostream& os) const override { return os << name; }
        void revoke_completed() override { log->push_back(name); }
        std::string name;
        std::vector<std::string>* log;
    };
    std::vector<std::string> log;
    named_condition_t a("A", &log), b("B", &log), c("C", &log);
    // Naming the model as the owner of each group is what makes a revoke wait in the model's
    // queue. Without an owner there would be nothing for the drain to do.
    for (named_condition_t* x : {&a, &b, &c})
        x->group()->deferral_owner = model.get();
    EXPECT_TRUE(model->run_operation([&] {
        a.revoke();
        b.revoke();
        EXPECT_TRUE(log.empty()) << "still inside the operation";
    }));
    // A was revoked before B, yet B completes first: the queue is emptied from its newest entry
    // backwards. C is absent, as it has not been revoked so far.
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));
    // Revoked outside any operation, so there is no end of an operation to empty the queue. The
    // revoke stays counted as deferred until the explicit drain.
    c.revoke();
    EXPECT_EQ(model->deferred_count(), 1u);
    model->drainRemapDecisionGroups();
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(model->deferred_count(), 0u);
    // The conditions are locals and the model outlives them, so they are detached from it before
    // they go out of scope.
    for (named_condition_t* x : {&a, &b, &c})
        x->group()->deferral_owner = nullptr;
}

// ---- reset and the control-register monitor ----

TEST_F(Rig, ControlRegisterMonitor) {
    build();
    // A second reset on purpose. Had it installed the callbacks a second time, the single change
    // below would be reported twice, and the comparison with a vector of one entry would fail.
    model->reset();  // callbacks stay installed once
    stalls.terminated.clear();
    // Non-secure SMMU_CR0 at 0x20, Secure SMMU_S_CR0 at 0x8020, SMMU_STRTAB_BASE_CFG 0x88.
    access(0x8020, false, true, 1);  // Secure SMMUEN on
    // Drops what the Secure enable may have recorded, so that the next comparison sees the
    // Non-secure write alone.
    stalls.terminated.clear();
    access(0x20, true, true, 1 << 2);  // Non-secure change with SMMUEN still clear
    ASSERT_EQ(stalls.terminated, std::vector<bool>({true})) << "one callback, Non-secure only";
    // The split written against the one the model uses. 6, 8 and 10 are taken as they are;
    // anything else, here 7, 11 and 0, counts as 6.
    const struct {
        uint32_t split;
        uint32_t effective;
    } rows[] = {{6, 6}, {7, 6}, {8, 8}, {10, 10}, {11, 6}, {0, 6}};
    for (const auto& r : rows) {
        // The split field starts at bit 6, so a split of 8 is written as 0x200. The write by
        // itself is not enough for this test: the value is looked at after SMMU_CR0 has changed.
        access(0x88, true, true, r.split << 6);
        // Reads the register and flips bit 2, so the write is a change in each round whatever the
        // previous one left there.
        access(0x20, true, true, (access(0x20, true, false) ^ 4));  // any change of SMMU_CR0
        EXPECT_EQ(model->effective_split(1), r.effective) << r.split;
    }
    stalls.terminated.clear();
    // Set before the write, because the model asks the stall manager during it. Bit 0 stays set in
    // the value, so NSSTALLD is the only thing that changes in SMMU_S_CR0.
    stalls.ns_stalled = true;
    access(0x8020, false, true, 1 | (1u << 9));  // NSSTALLD with Non-secure stalls held
    EXPECT_EQ(stalls.terminated, std::vector<bool>({true}));
    EXPECT_NE(streams.warning.str().find("SMMU_S_CR0.NSSTALLD is true but there are stalled non-secure transactions.\n"
                                         "This is unusual"),
              std::string::npos);
    // Clearing the enable ends the stalls of the Secure world itself, so the last call recorded
    // carries false, where NSSTALLD had ended the Non-secure ones.
    access(0x8020, false, true, 0);
    EXPECT_EQ(stalls.terminated.back(), false) << "Secure SMMUEN cleared";
}

// SMMU_CR0 and SMMU_S_CR0 are the register file's register objects and their own conditions: a
// write through the port that changes a bit under the register's dependency mask revokes the
// decisions taken on it, a change outside the mask leaves them standing.
TEST_F(Rig, ControlRegisterZeroIsItsOwnConditionUnderItsDependencyMask) {
    build();
    // Compares addresses: the condition handed out is the register object seen through its base
    // class and not a separate object kept in step with it.
    EXPECT_EQ(&model->cr0_condition(true), static_cast<SMMU::condition_t*>(&model->registers().cr0()));
    EXPECT_EQ(&model->cr0_condition(false), static_cast<SMMU::condition_t*>(&model->registers().s_cr0()));
    // With the mask ~(1 << 2), a write of 1 << 2 touches just the excluded bit and the decision
    // stands, while 1 << 3 is under the mask and revokes it. The last two rows show the same for
    // the Secure register, once with a full mask and once with a mask that leaves the written bit
    // out.
    const struct {
        bool non_secure;
        uint32_t offset, mask, value;
        bool revoked;
    } rows[] = {
        {true, 0x20, 0xFFFFFFFFu, 1u << 2, true},       // EVENTQEN
        {true, 0x20, ~(1u << 2), 1u << 2, false},       // outside the mask
        {true, 0x20, ~(1u << 2), 1u << 3, true},        // CMDQEN, under it
        {false, 0x8020, 0xFFFFFFFFu, 1u << 2, true},    // the Secure register
        {false, 0x8020, 1u << 3, 1u << 2, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.offset) + " " + std::to_string(r.value));
        // Reset for each row, so that the bit about to be written is clear again and the write is
        // a real change.
        build();
        if (r.non_secure)
            model->registers().cr0().set_dependency_mask(r.mask);
        else
            model->registers().s_cr0().set_dependency_mask(r.mask);
        SMMU::conditions_t decision;
        // Stands for a translation that relied on the register's value. The condition must be
        // valid at this point, or the check after the write would say nothing.
        decision.add(model->cr0_condition(r.non_secure));
        EXPECT_FALSE(model->cr0_condition(r.non_secure).is_revoked());
        access(r.offset, r.non_secure, true, r.value);
        // Needed above all in the rows that expect no revoke: a write that had been dropped would
        // leave the decision standing as well.
        EXPECT_EQ(access(r.offset, r.non_secure, false) & r.value, r.value) << "the write took effect";
        EXPECT_EQ(model->cr0_condition(r.non_secure).is_revoked(), r.revoked);
        // The decision is let go before the next row resets the model, and both masks are opened
        // fully again, so a narrow mask cannot reach a later row.
        decision.clear();
        model->registers().cr0().set_dependency_mask(0xFFFFFFFFu);
        model->registers().s_cr0().set_dependency_mask(0xFFFFFFFFu);
    }
}

TEST_F(Rig, AnUnusableModelIgnoresResets) {
    build();
    // Service failure mode serves as the evidence here. A working reset leaves it, as the next
    // test shows, so still being in it afterwards means the reset had no effect.
    model->enter_service_failure_mode();
    EXPECT_TRUE(model->in_service_failure_mode());
    model->make_unusable();
    model->reset();
    EXPECT_TRUE(model->in_service_failure_mode()) << "the reset did nothing";
    EXPECT_FALSE(model->configure_from_features(features()));
}

TEST_F(Rig, ResetLeavesServiceFailureMode) {
    build();
    // A translation still stands under the old condition: the mode waits for it.
    SMMU::conditions_t translation;
    translation.add(model->sfm_condition().get_condition());
    model->enter_service_failure_mode();
    // Entering is done in two steps. enter_service_failure_mode() asks for the mode, and the
    // update puts it in force only when nothing rests on the old condition any more. The held
    // translation keeps this first update from doing so.
    model->update_acknowledgements();
    EXPECT_FALSE(model->sfm_condition().in_force());
    translation.clear();
    model->update_acknowledgements();
    EXPECT_TRUE(model->sfm_condition().in_force());
    // Once the mode is in force there is a new condition for the translations made under it. The
    // next update revokes that one in turn, so they are decided afresh while the mode itself stays
    // in force.
    SMMU::condition_t& fresh = model->sfm_condition().get_condition();
    translation.add(fresh);
    model->update_acknowledgements();
    EXPECT_TRUE(fresh.is_revoked()) << "the host's update renews the condition";
    EXPECT_TRUE(model->sfm_condition().in_force());
    // The last holder lets go before the reset, which then has no old translation to wait for.
    translation.clear();
    model->reset();
    EXPECT_FALSE(model->in_service_failure_mode());
    EXPECT_FALSE(model->sfm_condition().in_force());
}

TEST_F(Rig, SInitMarkerClearsInvAllOnRelease) {
    build();
    register_storage_t& s_init = model->registers().bank().storage(v3::kSMMU_S_INIT);
    int watched = 0;
    // Counts the changes made to the register. In the first row it is 1, from the marker clearing
    // the bit and not from the test setting it, since the test uses the silent store.
    data_changed_thunk_t t{1, false, &watched, [](void* c, uint64_t, uint64_t) { ++*static_cast<int*>(c); }};
    s_init.add_thunk(t);
    // The bit is cleared, and the watcher told, only on a plain release. A preserved bit cannot be
    // cleared and stays 1, and a release that follows the start of a new hazard generation belongs
    // to the time before the reset and is ignored.
    const struct {
        const char* what;
        bool held, by_reset;
        uint64_t after;
        int watchers;
    } rows[] = {
        {"released", false, false, 0, 1},
        {"held by the mask", true, false, 1, 0},
        {"released by a reset", false, true, 1, 0},
    };
    for (const auto& r : rows) {
        watched = 0;
        // The mask is lifted before the bit is planted and put on afterwards, so the mask left by
        // an earlier row cannot keep the 1 out.
        s_init.set_preserved(0);
        s_init.set_silently(1);
        s_init.set_preserved(r.held ? 1 : 0);
        hazard_set set;
        hazard_set_attach(set, model->hazards(), false);
        hazard_set_add(set, &model->s_init_marker());
        // Starting a new generation while the set is still attached to the old one is what a reset
        // during an invalidation looks like to the marker.
        if (r.by_reset)
            hazard_container_new_generation(model->hazards());
        hazard_set_release_all(set);
        EXPECT_EQ(s_init.get(), r.after) << r.what;
        EXPECT_EQ(watched, r.watchers) << r.what;
    }
    // The second row's mask was already lifted by the third; this keeps the register writable
    // whichever row comes last.
    s_init.set_preserved(0);
}

// Secure software's SMMU_S_INIT.INV_ALL: the host bound as its listener hears once, with the
// register's value, when the invalidation is complete: at once with nothing in flight, else when
// the last transaction that could use an invalidated entry lets go. INV_ALL then reads 0.
TEST_F(Rig, SInitInvalidateAllTellsTheHostWithTheRegisterValue) {
    // Keeps each value it is told, so the test can check that there was one notification and not
    // several, and what it carried.
    struct listener_t : invalidate_all_listener_if {
        std::vector<uint64_t> heard;
        void s_init_invalidate_all_done(uint64_t s_init) override { heard.push_back(s_init); }
    } l;
    build();
    host_binding_t b;
    b.s_init_listener = &l;
    model->bind_host(b);
    // The listener receives 1, the register's value with INV_ALL still set, although the register
    // reads 0 right afterwards: the value is taken before the bit is cleared.
    access(0x803C, false, true, 1);  // SMMU_S_INIT.INV_ALL, nothing in flight
    EXPECT_EQ(l.heard, std::vector<uint64_t>{1});
    EXPECT_EQ(access(0x803C, false, false), 0u);
    l.heard.clear();
    hazard_set walk;  // a walk in flight
    // Attaching the set to the model's container makes it one of the things an invalidation has to
    // wait for. The write that follows therefore returns with INV_ALL still 1 and the listener not
    // yet told.
    hazard_set_attach(walk, model->hazards(), true);
    access(0x803C, false, true, 1);
    EXPECT_TRUE(l.heard.empty());
    EXPECT_EQ(access(0x803C, false, false), 1u) << "INV_ALL stays while the walk may use what it read";
    // The release completes the invalidation from inside this call: when it returns, the listener
    // has been told and the bit is clear. Code that lets go of hazards must be ready for such
    // calls.
    hazard_set_release_all(walk);
    EXPECT_EQ(l.heard, std::vector<uint64_t>{1});
    EXPECT_EQ(access(0x803C, false, false), 0u);
}

// ---- own accesses ----

struct OwnAccesses : Rig {
    // Record the events of the two sources these tests examine: the commentary, a line per event,
    // and the poison reports, one event with its fields per poisoned access.
    Listener commentary, poison;
    // One event per line.
    std::string text() const {
        // Joins the first field of each commentary event, so that messages spread over several
        // lines can be searched as one string.
        std::string t;
        for (const auto& e : commentary.events)
            t += e[0] + "\n";
        return t;
    }
    void SetUp() override {
        Rig::SetUp();
        build();
        // The first registration, without receivers, takes place before anything listens. The
        // second one collects the sources in a sink, from which the poison source is picked by
        // name; registering again does not define the fields twice.
        model->register_trace_sources(nullptr, nullptr);
        commentary.listen(model->commentary());
        sink_t sink;
        model->register_trace_sources(nullptr, &sink);
        for (auto* s : sink.sources)
            if (std::string(s->getName()) == "smmu_poison_tw_data")
                poison.listen(*s);
    }
};

TEST_F(OwnAccesses, NonCoherentWalkReadsGoOutNonShareable) {
    // The note appears only when the model really has something to change, that is for cacheable
    // memory marked as shareable. A non-cacheable access keeps its shareability, and one that is
    // non-shareable already needs no change.
    const struct {
        uint32_t attributes;
        bool noted;
    } rows[] = {
        {0xFF | (3u << 8), true},  // inner and outer write-back, shareable
        {0x33 | (2u << 8), false}, // non-cacheable: unchanged
        {0xFF, false},             // already non-shareable
    };
    for (const auto& r : rows) {
        commentary.events.clear();
        pv::TransactionAttributes a;
        a.attributeWord = r.attributes | pv::TransactionAttributes::NON_SECURE;
        uint8_t data[8];
        poison_annotations_t p;
        const auto res = model->read_table_walk_data(make_kind_tag(5, ~uint64_t(0), 1), a, 0x100, data, 8, 0, p);
        EXPECT_TRUE(res.isOK());
        // Compares presence with expectation in both directions, so a note on an unchanged access
        // fails just as a missing one does.
        EXPECT_EQ(text().find(" (COHACC=0 so forced to non-shareable)") != std::string::npos, r.noted) << text();
    }
}

TEST_F(OwnAccesses, A64ByteReadPrintsFourLinesOfTwoBeats) {
    // Doubleword i holds the digit i repeated, so a value shows where it came from. Byte offset 16
    // in the buffer is the third doubleword, address 0x210, and must read 0x2222222222222222.
    for (unsigned i = 0; i < 8; ++i)
        ASSERT_TRUE(gen->write64(0x200 + 8 * i, 0x1111111111111111ull * i));
    pv::TransactionAttributes a;
    uint8_t data[64];
    poison_annotations_t p;
    ASSERT_TRUE(model->read_table_walk_data(make_kind_tag(1, ~uint64_t(0), 1), a, 0x200, data, 64, 0, p).isOK());
    uint64_t third;
    std::memcpy(&third, data + 16, 8);
    EXPECT_EQ(third, 0x2222222222222222ull);
    const std::string t = text();
    EXPECT_NE(t.find("Performing a Table Walk read as:-\n    "), std::string::npos) << t;
    EXPECT_NE(t.find(" of size 64B"), std::string::npos) << t;
    // 64 bytes print as four lines of 16, each opening with its own address and holding two 8-byte
    // values. The value 0 is printed in full as well.
    EXPECT_NE(t.find("got:-\n    0x0000000000000200: 0x0000000000000000 0x1111111111111111 \n"
                     "    0x0000000000000210: 0x2222222222222222 0x3333333333333333 \n"
                     "    0x0000000000000220: 0x4444444444444444 0x5555555555555555 \n"
                     "    0x0000000000000230: 0x6666666666666666 0x7777777777777777 "),
              std::string::npos)
        << t;
    EXPECT_TRUE(poison.events.empty()) << "poison stays clean without a hook";
}

TEST_F(OwnAccesses, PoisonIsReportedWhenTheMemorySideMarksIt) {
    poison_hook_t hook;
    // One bit per beat: 0xD is 1101 in binary, so beats 0, 2 and 3 are marked. Neighbouring beats
    // are joined in the text, which gives "0, 2-3".
    hook.next.beats = 0xD;
    hook.next.group = 2;
    model->set_own_access_hook(&hook);
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::NON_SECURE;
    uint8_t data[32];
    poison_annotations_t p;
    model->read_table_walk_data(make_kind_tag(1, ~uint64_t(0), 3), a, 0x300, data, 32, 0, p);
    // The mark reaches the caller through its own argument as well as the trace, so the walk can
    // act on the poison.
    EXPECT_EQ(p.beats, 0xDu);
    ASSERT_EQ(poison.events.size(), 1u);
    // The second field is the address, 0x300, which is 768 in decimal. The sixth is the beat mask,
    // 0xD or 13, and the seventh the group number that was given to the hook.
    EXPECT_EQ(poison.events[0], (std::vector<std::string>{"1", "768", "4", "3", "0", "13", "2", "4294967295"}));
    EXPECT_NE(text().find("\nAnnotations: Poisoned beats: 0, 2-3 group_id:2"), std::string::npos) << text();
}

// A queue write's finish line ends with the annotation the memory side gave, right after the result.
TEST_F(OwnAccesses, AQueueWriteEndsItsFinishLineWithThePoisonAnnotation) {
    poison_hook_t hook;
    // 0x2F is 101111 in binary: beats 0 to 3 and 5, printed as "0-3, 5".
    hook.next.beats = 0x2F;
    model->set_own_access_hook(&hook);
    // Stored silently, so the entry can be written to address 0x1000 without the checks and
    // handshakes that a write on the register port would bring with it.
    model->registers().bank().storage(v3::kSMMU_EVENTQ_BASE).set_silently(0x1000);
    const uint64_t words[4] = {0x10, 0x20, 0x30, 0x40};
    pv::TransactionAttributes a;
    // 0xFFF is the mask for offsets into the queue and 0x40 the offset of the entry, so the four
    // words go to 0x1040 and the bytes after it.
    EXPECT_TRUE(model->write_event_queue_entry(true, 0xFFF, 0x40, words, 32, a));
    EXPECT_NE(text().find(" -- result is okPoisoned beats: 0-3, 5\n"), std::string::npos) << text();
    // The hook is a local, and the model would otherwise keep pointing at it after this function
    // returns.
    model->set_own_access_hook(nullptr);
}

// With host-supplied identities a walk read and a queue write carry their tag to the memory
// behind the table-walk port: its 64-bit value in the extended id, its word in the user flags.
// Without them the given attributes go out as they came.
TEST_F(OwnAccesses, OwnAccessesCarryTheirTagWhenTheHostSuppliesIdentities) {
    std::vector<pv::TransactionAttributes> seen;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, 0x1000, 3)};
    pv::Device device;
    // Called once per beat of 8 bytes, the width this slave was created with, and not once per
    // access. It saves a copy of the attributes as they arrive at the memory.
    device.read.bindFunction([&](pv::ReadTransaction t) {
        seen.push_back(*t.getAttributes());
        std::memset(t.data(), 0, t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([&](pv::WriteTransaction t) {
        seen.push_back(*t.getAttributes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    ASSERT_TRUE(slave->device.connectTo(device));
    // Behind the RAM's window, so both targets exist side by side; bus address 0x10000 arrives at
    // the slave as 0.
    decoder->mapRange(0x10000, 0x10FFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
    model->registers().bank().storage(v3::kSMMU_EVENTQ_BASE).set_silently(0x10000);
    const structure_access_tag_t tag = make_kind_tag(0x1234, ~uint64_t(0), 1);
    const queue_access_tag_t queue = make_event_queue_tag(true, 0x1000, 0x40, false);
    // The same attribute values go in for both settings, so any difference at the memory comes
    // from the flag alone.
    for (const bool identities : {true, false}) {
        model->set_transaction_generator_with_flag(gen, identities);
        seen.clear();
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        a.userFlags = 0xABCD;
        a.extraWord = 0x5678;
        uint8_t data[8];
        poison_annotations_t p;
        ASSERT_TRUE(model->read_table_walk_data(tag, a, 0x10100, data, 8, 0, p).isOK());
        const uint64_t words[4] = {1, 2, 3, 4};
        ASSERT_TRUE(model->write_event_queue_entry(true, 0xFFF, 0x40, words, 32, a));
        // 8 bytes read are one beat and 32 bytes written are four, so index 0 is the walk read and
        // 1 to 4 belong to the queue write. The loops below rely on this order.
        ASSERT_EQ(seen.size(), 5u) << identities << ": the read, then the write's four beats";
        EXPECT_EQ(seen[0].extraWord, identities ? tag.trans_id : 0x5678u) << identities;
        EXPECT_EQ(seen[0].userFlags, identities ? tag.word : 0xABCDu) << identities;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].extraWord, identities ? queue.value : 0x5678u) << identities << i;
            EXPECT_EQ(seen[i].userFlags, identities ? queue.word : 0xABCDu) << identities << i;
        }
        // Only the extended id and the user flags may be replaced. Memory type, security and
        // master id have to arrive as they were given, with identities and without.
        for (const pv::TransactionAttributes& s : seen) {
            EXPECT_EQ(s.attributeWord, a.attributeWord) << identities;
            EXPECT_EQ(s.masterId, a.masterId) << identities << ": the first word stays";
            EXPECT_EQ(s.serviceWord, a.serviceWord) << identities << ": the second word's high half stays";
        }
    }
}

// The own-access hook sees each walk read and queue write on its way out, after the feature set's
// hook, and what it changes is what reaches memory.
TEST_F(OwnAccesses, TheOwnAccessHookSeesEachAccessOnItsWayOut) {
    // Notes each access and then overwrites the user flags. The attributes are passed by
    // reference, so the change is made to the very ones that go out on the bus.
    struct outgoing_t : own_access_hook_if {
        std::vector<std::string> seen;
        poison_annotations_t poison_of(uint64_t, uint32_t, bool) override { return {}; }
        void outgoing_own_access(pv::TransactionAttributes& a, uint64_t address, uint32_t bytes, bool is_read,
                                 bool is_cas) override {
            seen.push_back(std::to_string(address) + (is_read ? " read " : " write ") + std::to_string(bytes) +
                           (is_cas ? " cas" : ""));
            a.userFlags = 0x77;
        }
    } hook;
    std::vector<uint32_t> at_memory;
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.seen", nullptr, 0x1000, 3)};
    pv::Device device;
    device.read.bindFunction([&](pv::ReadTransaction t) {
        at_memory.push_back(t.getAttributes()->userFlags);
        std::memset(t.data(), 0, t.getBeatBytes());
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.write.bindFunction([&](pv::WriteTransaction t) {
        at_memory.push_back(t.getAttributes()->userFlags);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    ASSERT_TRUE(slave->device.connectTo(device));
    decoder->mapRange(0x10000, 0x10FFF, 0, 0xFFF)->connectTo(slave->pvbus_s);
    model->registers().bank().storage(v3::kSMMU_EVENTQ_BASE).set_silently(0x10000);
    // Host identities are switched off because they would write the access's tag into the user
    // flags, the same word this hook changes.
    model->set_transaction_generator_with_flag(gen, false);
    model->set_own_access_hook(&hook);
    pv::TransactionAttributes a;
    a.attributeWord = pv::TransactionAttributes::NON_SECURE;
    a.userFlags = 0xABCD;
    uint8_t data[16];
    poison_annotations_t p;
    ASSERT_TRUE(model->read_table_walk_data(make_kind_tag(1, ~uint64_t(0), 1), a, 0x10100, data, 16, 0, p).isOK());
    const uint64_t words[4] = {1, 2, 3, 4};
    ASSERT_TRUE(model->write_event_queue_entry(true, 0xFFF, 0x40, words, 32, a));
    model->set_own_access_hook(nullptr);
    // In decimal, 65792 is 0x10100, the address of the walk read, and 65600 is 0x10040, the queue
    // base plus 0x40. The hook is asked once for a whole access.
    EXPECT_EQ(hook.seen, (std::vector<std::string>{"65792 read 16", "65600 write 32"}));
    // At the memory the counts are per beat: 16 / 8 = 2 for the read and 32 / 8 = 4 for the write,
    // each with the hook's 0x77 and none with the 0xABCD passed in.
    EXPECT_EQ(at_memory, std::vector<uint32_t>(2 + 4, 0x77u)) << "the read's two beats, the write's four";
}

TEST_F(OwnAccesses, AnAbortedQueueWriteFails) {
    // 0x1000 lies in the RAM, while nothing is mapped at 0x20000, so the bus aborts the write and
    // the model has to report that as false.
    const struct {
        uint64_t base;
        bool ok;
    } rows[] = {{0x1000, true}, {0x20000, false}};
    for (const auto& r : rows) {
        commentary.events.clear();
        model->registers().bank().storage(v3::kSMMU_EVENTQ_BASE).set_silently(r.base);
        const uint64_t words[4] = {0x10, 0x20, 0x30, 0x40};
        pv::TransactionAttributes a;
        EXPECT_EQ(model->write_event_queue_entry(true, 0xFFF, 0x40, words, 32, a), r.ok) << std::hex << r.base;
        const std::string t = text();
        // The commentary tells the result and, in both cases, the data that was sent, so a lost
        // record can still be found in the trace.
        EXPECT_NE(t.find(std::string(" -- result is ") + (r.ok ? "ok" : "ABORT")), std::string::npos) << t;
        EXPECT_NE(t.find("\n    0x0000000000000010 0x0000000000000020 \n    0x0000000000000030 0x0000000000000040 "),
                  std::string::npos)
            << t;
        if (r.ok) {
            uint64_t v = 0;
            // The entry starts at 0x1000 + 0x40. Its second word, 8 bytes further, shows that the
            // data went to the right place in the right order.
            ASSERT_TRUE(gen->read64(0x1040 + 8, &v));
            EXPECT_EQ(v, 0x20u);
        }
    }
}

// ---- teardown ----

TEST(ArchModelTeardown, AHeldDvmMarkerOutlivesTheModel) {
    // Declared before the holder and outside the inner scope, so both are still there when the
    // model has been destroyed and the marker has yet to be released.
    hazard_container outer;  // the holder's owner outlives the model
    hazard_set holder;
    hazard_set_attach(holder, outer, false);
    uint8_t flag = 1;
    {
        auto m = create_smmuv3_arch_model();
        dvm_thing_being_hazarded_t::t_t* live = m->dvm_hazards().acquire();
        // The marker points at the caller's byte. The model's teardown sets it to 0, although the
        // marker itself is still held at that time.
        live->flag = &flag;
        m->dvm_hazards().acquire();  // idle: goes with the model
        hazard_set_add(holder, live);
        // Held or not, both markers are on the live list up to the end of the scope. The teardown
        // then has to treat them differently: delete the idle one and let go of the held one.
        EXPECT_EQ(m->dvm_hazards().live_count(), 2u);
    }
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(holder.references.size(), 1u);
    auto* survivor = static_cast<dvm_thing_being_hazarded_t::t_t*>(holder.references[0].hazard);
    // From here on the marker is responsible for itself. It has no owner to go back to and is in
    // no list, so the last release has to delete it instead of returning it to a pool.
    EXPECT_TRUE(survivor->delete_when_released);
    EXPECT_EQ(survivor->owner, nullptr);
    EXPECT_FALSE(survivor->listed);
    EXPECT_FALSE(survivor->in_list());
    hazard_set_release_all(holder);  // the last release deletes it
}

// The model's teardown calls nobody back: a receiver still registered on a marker (its
// frame may already be gone) is neither woken then nor by the survivor's last release.
TEST(ArchModelTeardown, TheModelsTeardownWakesNoWaitingReceiver) {
    // Counts calls and does nothing else. The waiters are declared outside the model's scope, so
    // that the count can still be read after the teardown.
    struct counting_waiter_t : dvm_waiter_if {
        int calls = 0;
        void released() override { ++calls; }
    };
    counting_waiter_t held_waiter, idle_waiter;
    hazard_container outer;
    hazard_set holder;
    hazard_set_attach(holder, outer, false);
    {
        auto m = create_smmuv3_arch_model();
        dvm_thing_being_hazarded_t::t_t* held = m->dvm_hazards().acquire();
        // Set by hand to what a receiver waiting for the end of a DVM sync leaves behind: the sync
        // is running and a waiter is registered.
        held->syncing = true;
        held->waiter = &held_waiter;
        hazard_set_add(holder, held);
        dvm_thing_being_hazarded_t::t_t* idle = m->dvm_hazards().acquire();
        idle->syncing = true;
        idle->waiter = &idle_waiter;
    }
    EXPECT_EQ(held_waiter.calls, 0);
    EXPECT_EQ(idle_waiter.calls, 0);
    // This last release deletes the marker that outlived its model; its waiter must have been
    // forgotten by then.
    hazard_set_release_all(holder);
    EXPECT_EQ(held_waiter.calls, 0);
}

// A marker deleted while its tracker still lists it (live, pooled or current) leaves the
// lists; the model's teardown then never reaches it.
TEST(ArchModelTeardown, ADeletedMarkerLeavesItsTrackersLists) {
    // give_back() puts a marker into the pool and acquire() takes from the pool before making a
    // new one, so pooled and live are the same object. At the deletes, live is back in the pool
    // and current is the one marker still out.
    auto m = create_smmuv3_arch_model();
    dvm_thing_being_hazarded_t& tracker = m->dvm_hazards();
    dvm_thing_being_hazarded_t::t_t* pooled = tracker.acquire();
    tracker.give_back(pooled);
    dvm_thing_being_hazarded_t::t_t* live = tracker.acquire();  // takes the pooled one again
    dvm_thing_being_hazarded_t::t_t* current = tracker.acquire();
    tracker.give_back(live);
    ASSERT_EQ(tracker.live_count(), 1u);
    ASSERT_EQ(tracker.free_count(), 1u);
    ASSERT_EQ(tracker.current(), current);
    // The destructor itself takes the marker out of the pool; the count drops without the tracker
    // being asked.
    delete live;
    EXPECT_EQ(tracker.free_count(), 0u);
    // The marker handed out last is also remembered as the current one. Deleting it has to clear
    // that pointer as well as the list entry.
    delete current;
    EXPECT_EQ(tracker.live_count(), 0u);
    EXPECT_EQ(tracker.current(), nullptr);
    // A new marker is made afresh rather than taken from a pool that still held a deleted one.
    dvm_thing_being_hazarded_t::t_t* next = tracker.acquire();
    EXPECT_EQ(tracker.live_count(), 1u);
    // The value marks a constructed marker that has not been destroyed, so this shows that
    // acquire() did not return one of the deleted objects.
    EXPECT_EQ(next->alive, dvm_thing_being_hazarded_t::t_t::kAlive);
}

// A marker deleted from the middle of a list joins its neighbours: the tracker still reaches
// the markers on either side of it.
TEST(ArchModelTeardown, AMarkerDeletedMidListJoinsItsNeighbours) {
    dvm_thing_being_hazarded_t tracker;
    dvm_thing_being_hazarded_t::t_t* first = tracker.acquire();
    dvm_thing_being_hazarded_t::t_t* middle = tracker.acquire();
    dvm_thing_being_hazarded_t::t_t* last = tracker.acquire();
    for (auto* t : {first, middle, last})
        EXPECT_TRUE(t->listed && t->in_list());
    // The middle one has a neighbour on each side. If the destructor did not join them, the walk
    // over the list in complete_all() would stop early or step into the deleted marker.
    delete middle;
    EXPECT_EQ(tracker.live_count(), 2u);
    // Completes the two that remain and moves them from the live list to the pool, as the two
    // counts show.
    tracker.complete_all();
    EXPECT_EQ(tracker.live_count(), 0u);
    EXPECT_EQ(tracker.free_count(), 2u);
    // The pool hands out the two that were left, oldest first.
    EXPECT_EQ(tracker.acquire(), first);
    EXPECT_EQ(tracker.acquire(), last);
    EXPECT_EQ(tracker.free_count(), 0u);
}

TEST(ArchModelMarkers, DvmMarkerPrint) {
    // The annotations are optional: with no tokens and no sync running just the name is printed,
    // and each of the two adds its own bracket, tokens first.
    dvm_thing_being_hazarded_t tracker;
    auto* t = tracker.acquire();
    std::ostringstream a, b;
    t->print(a);
    EXPECT_EQ(a.str(), "DVM sync hazard object");
    t->hazard_tokens = 3;
    t->syncing = true;
    t->print(b);
    EXPECT_EQ(b.str(), "DVM sync hazard object (3 hazard tokens) (Currently syncing...)");
    // The count was set by hand and no tokens stand behind it, so it is put back before the
    // tracker is destroyed.
    t->hazard_tokens = 0;
}

// The exception keeps the very text it was thrown with and answers it as a standard exception.
TEST(ArchModelMarkers, ABadDvmTlbiAnswersItsText) {
    static const char* const texts[] = {"A range TLBI DVM operation must have a TG",
                                        "A by-single-address TLBI DVM operation must have NUM == 0 and SCALE == 0"};
    for (const char* text : texts) {
        try {
            throw smmuv3_val::bad_make_DVM_TLBI(text);
        } catch (const std::exception& e) {
            // Compares the pointers, not the characters: the exception keeps the address it was
            // given. The text therefore has to outlive the exception, which string literals do and
            // a temporary string would not.
            EXPECT_EQ(e.what(), text);
            EXPECT_STREQ(e.what(), text);
            continue;
        }
        ADD_FAILURE() << "not thrown as a standard exception: " << text;
    }
}

// The SMMU_S_INIT marker shows the register as its printer does; only INV_ALL (bit 0) counts.
TEST(ArchModelMarkers, SInitMarkerPrintsTheRegister) {
    auto m = create_smmuv3_arch_model();
    std::ostringstream cleared, pending;
    m->s_init_marker().print(cleared);
    EXPECT_EQ(cleared.str(), "SMMU_S_INIT:[ INV_ALL:0 ]");
    // 3 sets bit 1 as well, and the printed form still shows nothing but INV_ALL:1.
    m->registers().bank().storage(v3::kSMMU_S_INIT).write(3);
    m->s_init_marker().print(pending);
    EXPECT_EQ(pending.str(), "SMMU_S_INIT:[ INV_ALL:1 ]");
}

} // namespace

namespace {

TEST_F(Rig, TheTransactionViewAndTheHostBinding) {
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR5 = 5 | (1u << 5) | (1u << 6);  // GRAN16K and GRAN64K, no GRAN4K
    // Bit 26 is ATTR_PERMS_OVR, the feature behind attribute_overrides_implemented() below;
    // features() leaves it clear.
    f.SMMU_IDR1 |= 1u << 26;
    build(f);
    // The same model through the narrower interface its transactions use, so these checks also
    // cover what that view offers.
    transaction_to_model_if& t = *model;
    EXPECT_EQ(t.fetch_address_mask(), (uint64_t(1) << 48) - 1);
    EXPECT_EQ(t.ipa_address_mask(), (uint64_t(1) << 48) - 1);
    EXPECT_TRUE(t.attribute_overrides_implemented());
    // The smallest granule the feature set offers: with GRAN4K left out, 16 KB is the least. The
    // two limits that follow are 2^8, from the StreamID and SubstreamID sizes in SMMU_IDR1.
    EXPECT_EQ(model->atc_min_granule(), 16384u);
    EXPECT_EQ(model->atc_max_streamids(), 256u);
    EXPECT_EQ(model->atc_max_substreamids(), 256u);
    // Sets bit 6 of one ATOS address register. Of the five indices tested, 1 and 4 have to read
    // true and the others false, and both accessors must give the same answer for each index.
    model->registers().bank().storage(v3::kSMMU_S_GATOS_ADDR).set_silently(1u << 6);
    const bool httui[5] = {false, true, false, false, true};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.atos_httu_inhibited(i), httui[i]) << i;
        EXPECT_EQ(t.indexed_control_bit(i), httui[i]) << i;
    }
    // SIF is read under the control registers' condition: a change revokes what rests on it.
    SMMU::conditions_t c;
    // The answer comes with an obligation: the condition it depends on is added to the caller's
    // set, so that the caller learns when the answer is out of date.
    EXPECT_FALSE(t.secure_instruction_fetch_enabled(c));
    EXPECT_EQ(c.size(), 1u);
    // Bit 5 of SMMU_S_CR0 is the SIF bit. The change turns the answer to true and revokes what was
    // decided on the old one; release_all() reports that to the holder.
    access(0x8020, false, true, 1u << 5);
    EXPECT_TRUE(t.secure_instruction_fetch_enabled(c));
    EXPECT_TRUE(c.release_all()) << "the condition was revoked by the change";

    // The binding works in both directions. The caller fills in what it offers, here nothing, and
    // the model writes its version and interface number into the same structure and leaves the
    // reserved words zero.
    host_binding_t b;
    model->bind_host(b);
    EXPECT_STREQ(b.version, "0.11.34");
    EXPECT_EQ(b.interface_number, 34u);
    EXPECT_EQ(b.reserved[0] | b.reserved[1] | b.reserved[2], 0u);
}

// The input-address mask follows IAS, except that the large-grain flag asks for 48 bits; the
// 48-bit structure-address setting is the same setting.
TEST_F(Rig, TheInputAddressMaskIs48BitsUnderTheLargeGrainFlag) {
    // OAS 2 means 40 bits and 6 means 52. Under either flag the input mask is 48 bits, which
    // widens it in the second row and narrows it in the last two, while the mask for the model's
    // own fetches keeps to the output size throughout.
    const struct {
        uint32_t oas;  // SMMU_IDR5.OAS
        bool large_grain, limit48;
        uint64_t ipa, fetch;
    } rows[] = {{2, false, false, 0xFFFFFFFFFFull, 0xFFFFFFFFFFull},
                {2, true, false, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFull},
                {6, false, false, 0xFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull},
                {6, true, false, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull},
                {6, false, true, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFull}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.oas) + (r.large_grain ? " large grain" : "") + (r.limit48 ? " limit48" : ""));
        auto m = create_smmuv3_arch_model();
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR5 = r.oas | (1u << 4);
        f.large_grain = r.large_grain;
        f.limit_preset_addresses_to_48_bits = r.limit48;
        // The result is not examined; only the masks that come from the feature set matter here.
        m->configure_from_features(f);
        transaction_to_model_if& t = *m;
        EXPECT_EQ(t.ipa_address_mask(), r.ipa);
        EXPECT_EQ(t.fetch_address_mask(), r.fetch);
    }
}

TEST_F(Rig, ImplementationChoices) {
    // Setting 2 draws from the model's rand48 state: two steps, the draw's bits 30:0 from the
    // first and bit 31 from the second, true when the draw is below 50 modulo 100.
    const auto step = [](uint64_t x) { return (x * 0x5DEECE66Dull + 11) & ((uint64_t(1) << 48) - 1); };
    // Settings 0 and 1 are never and always, 2 asks for a draw, and the larger values tried, 3 and
    // 7, count as always.
    const struct {
        uint32_t setting;
        int always_true;  // 1 always, 0 never, -1 drawn
    } rows[] = {{0, 0}, {1, 1}, {3, 1}, {7, 1}, {2, -1}};
    for (bool second : {false, true})
        for (const auto& r : rows) {
            SCOPED_TRACE(std::to_string(r.setting) + (second ? " b" : " a"));
            // A new model for each combination, so each starts from the same random state and the
            // outcome does not depend on the order of the rows.
            auto m = create_smmuv3_arch_model();
            smmuv3_arch_features_if f = features();
            (second ? f.httu_early_st2_permission_fault_if_af_update_at_stage1
                    : f.ats_split_stage_dbm_update_do_with_ATSRequest) = r.setting;
            m->configure_from_features(f);
            transaction_to_model_if& t = *m;
            int yes = 0, differs_from_low_bit = 0;
            for (int i = 0; i < 64; ++i) {
                // The expected states are computed from the state before the call, so the test
                // predicts each answer exactly and needs no tolerance.
                const uint64_t before = m->random_state(), x1 = step(before), x2 = step(x1);
                // The state has 48 bits, so x1 >> 17 leaves 31 bits for positions 30:0, and
                // position 31 is the same bit of the second state. Both steps are taken for a
                // single draw, which is why the state afterwards must equal x2.
                const uint32_t draw = uint32_t(x1 >> 17) | uint32_t(x2 & 0x80000000u);
                const bool answer = second ? t.impdef_choice_b() : t.impdef_choice_a();
                yes += answer;
                if (r.always_true != -1) {
                    // Matters for repeatable runs: a fixed setting must not shift the sequence
                    // that other draws are taken from.
                    EXPECT_EQ(m->random_state(), before) << "a fixed choice draws nothing";
                    continue;
                }
                EXPECT_EQ(m->random_state(), x2) << i;
                EXPECT_EQ(answer, draw % 100 < 50) << i << " draw " << draw;
                // Tells the threshold rule from a shortcut that takes the low bit. For a draw of 2
                // the rule says true, since 2 is below 50, while the low bit is 0. At least one
                // such draw has to turn up among the 64.
                differs_from_low_bit += (draw % 100 < 50) != bool(draw & 1);
            }
            if (r.always_true == 1) EXPECT_EQ(yes, 64);
            else if (r.always_true == 0) EXPECT_EQ(yes, 0);
            else EXPECT_TRUE(yes > 0 && yes < 64 && differs_from_low_bit > 0);
        }
}

} // namespace

namespace {

TEST_F(OwnAccesses, QueueSlotsAndTheirMpam) {
    // Commands come from the command queue of their world, PRI records go to the PRI queue.
    v3_register_bank_t& b = model->registers().bank();
    b.storage(v3::kSMMU_CMDQ_BASE).set_silently(0x2000 | 0x7);  // LOG2SIZE bits are not address
    b.storage(v3::kSMMU_S_CMDQ_BASE).set_silently(0x3000);
    b.storage(v3::kSMMU_PRIQ_BASE).set_silently(0x4000);
    // Different values are planted at the same offset, 0x10, of the two command queues, so a read
    // that went to the other world's queue would return the wrong one.
    ASSERT_TRUE(gen->write64(0x2010, 0xC0DE));
    ASSERT_TRUE(gen->write64(0x3010, 0x5EC));
    const struct {
        bool non_secure;
        uint64_t value;
    } rows[] = {{true, 0xC0DE}, {false, 0x5EC}};
    for (const auto& r : rows) {
        uint64_t v = 0;
        poison_annotations_t p;
        pv::TransactionAttributes a;
        ASSERT_TRUE(model->read_command_queue_entry(r.non_secure, 0xFF, 0x10, reinterpret_cast<uint8_t*>(&v), 8, a, p));
        EXPECT_EQ(v, r.value) << r.non_secure;
    }
    const uint64_t record[2] = {0xAB, 0xCD};
    pv::TransactionAttributes a;
    // The record goes to 0x4000 + 0x20, and its second word is read back from 0x4028.
    ASSERT_TRUE(model->write_pri_queue_entry(0xFF, 0x20, record, 16, a));
    uint64_t v = 0;
    ASSERT_TRUE(gen->read64(0x4028, &v));
    EXPECT_EQ(v, 0xCDu);
    // PARTID 5 with PMG 2 is printed; PARTID_MAX 3 limits it to 1.
    b.storage(v3::kSMMU_GMPAM).set_silently(0x020005);
    b.storage(v3::kSMMU_MPAMIDR).set_silently(0xFFFF);
    EXPECT_EQ(model->own_mpam(true), 0x020005u);
    b.storage(v3::kSMMU_MPAMIDR).set_silently(3);
    // The limit works as a mask and not as a ceiling: 5 & 3 is 1, where a ceiling would give 3.
    // The PMG of 2 in the upper part stays. The Secure world has its own register, untouched here,
    // and reads 0.
    EXPECT_EQ(model->own_mpam(true), 0x020001u);
    EXPECT_EQ(model->own_mpam(false), 0u);
    commentary.events.clear();
    model->write_pri_queue_entry(0xFF, 0x20, record, 16, a);
    // The printed PARTID is the limited one, 1, and not the 5 that software wrote into SMMU_GMPAM.
    EXPECT_NE(text().find(" PARTID:0x0001-PMG:0x02  of size 16B"), std::string::npos) << text();
}

TEST_F(Rig, EventQueueEnableAcknowledgement) {
    build();
    register_storage_t& ack = model->registers().bank().storage(v3::kSMMU_CR0ACK);
    int heard = 0;
    data_changed_thunk_t t{4, false, &heard, [](void* c, uint64_t, uint64_t) { ++*static_cast<int*>(c); }};
    ack.add_thunk(t);
    // heard is a running total. Setting the bit counts once, setting it again adds nothing, and
    // clearing it brings the total to 2, while the register shows the bit each time.
    const struct {
        bool enable;
        uint64_t ack;
        int heard;
    } rows[] = {{true, 4, 1}, {true, 4, 1}, {false, 0, 2}};
    for (const auto& r : rows) {
        model->set_eventq_enable_ack(1, r.enable);
        EXPECT_EQ(ack.get() & 4, r.ack);
        EXPECT_EQ(heard, r.heard) << "the value in place calls no callback";
    }
    // Index 0 is the Secure world: its own acknowledge register takes the bit, and the callback on
    // the Non-secure one stays silent.
    model->set_eventq_enable_ack(0, true);
    EXPECT_EQ(model->registers().get(v3::kSMMU_S_CR0ACK) & 4, 4u);
    EXPECT_EQ(heard, 2);
}

} // namespace

namespace {

// The queues' acknowledgements and pointers: a value already in place calls no callback.
TEST_F(Rig, QueueAcknowledgementsAndPointers) {
    build();
    v3_register_bank_t& b = model->registers().bank();
    // Each operation may touch just its own bit or register. Clearing CMDQEN (bit 3) takes 0xF to
    // 0x7 and 0xD to 0x5; PRIQEN is bit 1 and takes 0x1 to 0x3 and back. The pointers are replaced
    // as a whole, wrap and overflow bits included.
    const struct {
        const char* what;
        std::size_t row;
        std::function<void()> op;
        uint64_t before, after;
        bool heard;
    } rows[] = {
        {"CMDQEN cleared, Non-secure", v3::kSMMU_CR0ACK, [&] { model->clear_cmdq_enable_ack(1); }, 0xF, 0x7, true},
        {"CMDQEN already clear", v3::kSMMU_CR0ACK, [&] { model->clear_cmdq_enable_ack(1); }, 0x7, 0x7, false},
        {"CMDQEN cleared, Secure", v3::kSMMU_S_CR0ACK, [&] { model->clear_cmdq_enable_ack(0); }, 0xD, 0x5, true},
        {"PRIQEN set", v3::kSMMU_CR0ACK, [&] { model->set_priq_enable_ack(true); }, 0x1, 0x3, true},
        {"PRIQEN cleared", v3::kSMMU_CR0ACK, [&] { model->set_priq_enable_ack(false); }, 0x3, 0x1, true},
        {"PRIQ_PROD moved", v3::kSMMU_PRIQ_PROD, [&] { model->set_priq_prod(0x80000005u); }, 0x4, 0x80000005u, true},
        {"PRIQ_PROD in place", v3::kSMMU_PRIQ_PROD, [&] { model->set_priq_prod(0x4); }, 0x4, 0x4, false},
        {"PRIQ_CONS moved", v3::kSMMU_PRIQ_CONS, [&] { model->set_priq_cons(0x9); }, 0x1, 0x9, true},
    };
    for (const auto& r : rows) {
        register_storage_t& s = b.storage(r.row);
        // Lifts the mask of fixed bits and then plants the starting value silently, so each row
        // starts from exactly the value in its table entry.
        s.set_preserved(0);
        s.set_silently(r.before);
        int heard = 0;
        s.add_thunk(data_changed_thunk_t{0, true, &heard, [](void* c, uint64_t, uint64_t) { ++*static_cast<int*>(c); }});
        r.op();
        EXPECT_EQ(s.get(), r.after) << r.what;
        EXPECT_EQ(heard != 0, r.heard) << r.what;
        s.set_silently(0);
    }
}

TEST_F(Rig, EnablesAsTheShellReadsThem) {
    // Enable and acknowledge are given different values in the first two rows, so a mix-up between
    // the registers would show.
    const struct {
        bool secure;
        uint32_t cr0, cr0ack, s_cr0, s_cr0ack;
        bool e, ea, se, sea;
    } rows[] = {
        {true, 1, 0, 1, 1, true, false, true, true},
        {true, 0, 1, 0, 0, false, true, false, false},
        {false, 1, 1, 1, 1, true, true, false, false},  // no Secure side: the Secure pair reads false
    };
    for (const auto& r : rows) {
        auto m = create_smmuv3_arch_model();
        smmuv3_arch_features_if f = features();
        // Both Secure identification registers are cleared. The Secure enables are still written
        // with 1 below, and the model must report false for them because it has no Secure side.
        if (!r.secure) {
            f.SMMU_S_IDR1 = 0;
            f.SMMU_S_IDR0 = 0;
        }
        ASSERT_TRUE(m->configure_from_features(f));
        // The reset comes before the silent stores, since it would otherwise overwrite them.
        m->reset();
        v3_register_bank_t& b = m->registers().bank();
        b.storage(v3::kSMMU_CR0).set_silently(r.cr0);
        b.storage(v3::kSMMU_CR0ACK).set_silently(r.cr0ack);
        b.storage(v3::kSMMU_S_CR0).set_silently(r.s_cr0);
        b.storage(v3::kSMMU_S_CR0ACK).set_silently(r.s_cr0ack);
        // The Secure pair starts out true, so the false expected without a Secure side has to be
        // written by the call; leaving the outputs alone would fail.
        bool e = false, ea = false, se = true, sea = true;
        m->get_enables(&e, &ea, &se, &sea);
        EXPECT_EQ(e, r.e);
        EXPECT_EQ(ea, r.ea);
        EXPECT_EQ(se, r.se);
        EXPECT_EQ(sea, r.sea);
        m->get_enables(nullptr, nullptr, nullptr, nullptr);  // every output may be absent
        bool flags[4] = {false, false, true, true};
        // The second accessor is called on the same state and must give the same four answers in
        // the same order.
        m->get_smmuen_flags(&flags[0], &flags[1], &flags[2], &flags[3]);
        EXPECT_EQ(flags[0], r.e);
        EXPECT_EQ(flags[1], r.ea);
        EXPECT_EQ(flags[2], r.se);
        EXPECT_EQ(flags[3], r.sea);
    }
}

TEST_F(OwnAccesses, CfgiVmsPidmOnlyComments) {
    // The whole commentary is compared, so the command has to write this one line and nothing
    // else.
    model->cmd_cfgi_vms_pidm();
    EXPECT_EQ(text(), "CMD_CFGI_VMS_PIDM has no effect on this implementation.\n");
}

} // namespace

namespace {

TEST_F(OwnAccesses, AddressesAreLimitedToTheOutputSize) {
    ASSERT_TRUE(gen->write64(0x280, 0xFEED));
    // With 48 output bits, bits 48 and 63 are cut off and those addresses arrive at 0x280. Bit 47
    // is still part of the address, so the last one goes far beyond the RAM and fails on the bus.
    const struct {
        uint64_t address;
        bool reaches;
    } rows[] = {{0x280, true}, {(uint64_t(1) << 48) | 0x280, true}, {(uint64_t(1) << 63) | 0x280, true},
                {(uint64_t(1) << 47) | 0x280, false}};
    for (const auto& r : rows) {
        uint64_t v = 0;
        poison_annotations_t p;
        pv::TransactionAttributes a;
        const bool ok = model->read_table_walk_data(make_kind_tag(1, ~uint64_t(0), 1), a, r.address,
                                                    reinterpret_cast<uint8_t*>(&v), 8, 0, p)
                            .isOK();
        EXPECT_EQ(ok, r.reaches) << std::hex << r.address;
        if (r.reaches) {
            EXPECT_EQ(v, 0xFEEDu) << std::hex << r.address;
        }
    }
}

} // namespace

namespace {

TEST_F(Rig, TheInterruptProxyFollowsTheMpamRegisters) {
    build();
    v3_register_bank_t& b = model->registers().bank();
    // Only bits 23:0, PARTID and PMG, are passed on: 0x81020005 arrives as 0x020005, and
    // 0x7F000000 as 0. The last row also shows that the proxy goes back to 0 after it held
    // something else.
    const struct {
        std::size_t row;
        unsigned which;
        uint32_t value, seen;
    } rows[] = {{v3::kSMMU_GMPAM, 1, 0x81020005u, 0x020005u}, {v3::kSMMU_S_GMPAM, 0, 0x00FFFFFFu, 0xFFFFFFu},
                {v3::kSMMU_GMPAM, 1, 0x7F000000u, 0u}};  // the world's index: 1 Non-secure, 0 Secure
    // Without MPAM the fields read as fixed zeros: make them writable to watch the proxy follow.
    b.storage(v3::kSMMU_GMPAM).set_preserved(0);
    b.storage(v3::kSMMU_S_GMPAM).set_preserved(0);
    for (const auto& r : rows) {
        // An ordinary store and not a silent one, because the proxy learns of the new value
        // through the callbacks on the register.
        b.storage(r.row).write(r.value);
        EXPECT_EQ(model->proxy_mpam(r.which), r.seen) << std::hex << r.value;
    }
}

TEST(ArchModelCommentary, TheLargeGrainBanner) {
    auto m = create_smmuv3_arch_model();
    Listener l;
    // The sources have to be registered and the listener attached before the configuration, since
    // the banner is written while it runs.
    m->register_trace_sources(nullptr, nullptr);
    l.listen(m->commentary());
    smmuv3_arch_features_if f = features();
    // Revision 1 without the SMMU_IDR3 bits it requires is refused elsewhere in these tests, so
    // the result is not used here; the banner has to appear regardless.
    f.SMMU_AIDR = 1;
    f.large_grain = true;
    m->configure_from_features(f);
    const std::string dashes(70, '-');
    // Five lines in all, with dashes first and the indented warning in the middle, one event for
    // each line.
    ASSERT_EQ(l.events.size(), 5u);
    EXPECT_EQ(l.events[0][0], dashes);
    EXPECT_EQ(l.events[2][0], std::string(21, ' ') + "BEWARE LARGE GRAIN HACK IN PLACE");
}

} // namespace

// A reset writes each of SMMU_(S_)CR1 and SMMU_(S_)STRTAB_BASE(_CFG) once for its field draws
// when only the model's checks and attributes watch it, and field by field when a monitor hears
// the steps. Either way the registers, the queue attributes, the words on the streams and the
// handshakes end the same, from a state in which the checks would speak had they seen an enabled
// SMMU with reserved encodings.
TEST_F(Rig, ResetsEndTheSameWhetherOrNotAMonitorHearsEachDraw) {
    // Keeps each change as "name=value" text, so the steps of one register can be counted by
    // prefix. Being connected is also what makes the second model's reset go field by field.
    struct monitor_t : register_changed_monitor_if {
        std::vector<std::string> heard;
        void register_changed_u32(uint32_t, uint32_t value, const char* name) override {
            heard.push_back(std::string(name) + "=" + std::to_string(value));
        }
        void register_changed_u64(uint32_t, uint64_t value, const char* name) override {
            heard.push_back(std::string(name) + "=" + std::to_string(value));
        }
    } monitor;
    // The second model gets its own streams and stall manager, so what each model says and does
    // can be compared afterwards. They are declared before it and so outlive it.
    streams_t heard_streams;
    stalls_t heard_stalls;
    std::unique_ptr<smmuv3_arch_model_t> heard = create_smmuv3_arch_model();
    heard->set_streams(&heard_streams);
    heard->set_transaction_generator(gen);
    heard->set_stall_manager(&heard_stalls);
    ASSERT_TRUE(model->configure_from_features(features())) << streams.error.str();
    ASSERT_TRUE(heard->configure_from_features(features())) << heard_streams.error.str();
    // Connected after the configuration and before the first reset, so the changes of that first
    // reset are heard as well.
    heard->registers().connect_register_changed_monitor(&monitor);
    // Goes to the port directly and not through the rig's access(), which would acknowledge the
    // write, and would do so for the rig's model only. The two models must be treated alike.
    auto write = [](smmuv3_arch_model_t& m, uint32_t offset, bool non_secure, uint32_t value) {
        port_access(m, offset, non_secure, true, value);
    };
    struct Step {
        const char* what;
        uint32_t offset;  // 0: none before the reset
        bool non_secure;
        uint32_t value;
    } steps[] = {
        {"the first reset", 0, true, 0},
        {"after SMMU_CR1 with reserved table and queue encodings", 0x28, true, 0xF3F},
        {"after SMMU_CR0 enabling the SMMU and its queues", 0x20, true, 0xF},
        {"after SMMU_S_CR1 with reserved encodings", 0x8028, false, 0xF3F},
        {"after SMMU_S_CR0 enabling the Secure side", 0x8020, false, 0xD},
        {"after SMMU_STRTAB_BASE_CFG", 0x88, true, 0x1F},
    };
    bool steps_heard = false;
    for (const Step& s : steps) {
        if (s.offset) {
            write(*model, s.offset, s.non_secure, s.value);
            write(*heard, s.offset, s.non_secure, s.value);
        }
        // Cleared after the writes and before the resets, so what is counted below comes from the
        // reset alone.
        monitor.heard.clear();
        model->reset();
        heard->reset();
        // Covers the whole register table and not just the registers drawn in two ways, since a
        // side effect of a step could end up in any of them.
        for (std::size_t row = 0; row < v3::kRows; ++row)
            ASSERT_EQ(model->registers().get(row), heard->registers().get(row)) << s.what << " "
                                                                              << v3::table().rows[row].name;
        using C = control_registers_t;
        for (C::queue_access_t q : {C::cmdq_ns, C::cmdq_s, C::eventq_ns, C::eventq_s, C::priq_ns})
            EXPECT_EQ(model->control().queue_attributes(q).attributeWord,
                      heard->control().queue_attributes(q).attributeWord)
                << s.what;
        // The streams are not cleared between the steps, so each comparison covers everything said
        // so far, from the configuration on.
        EXPECT_EQ(streams.warning.str(), heard_streams.warning.str()) << s.what;
        EXPECT_EQ(streams.error.str(), heard_streams.error.str()) << s.what;
        EXPECT_EQ(stalls.terminated, heard_stalls.terminated) << s.what;
        // A reset that wrote SMMU_CR1 in one go would be heard once at most. More than one entry
        // in some step proves that the two models really took different paths.
        std::size_t cr1_steps = 0;
        for (const std::string& h : monitor.heard)
            cr1_steps += h.rfind("SMMU_CR1=", 0) == 0;
        steps_heard = steps_heard || cr1_steps > 1;
    }
    EXPECT_TRUE(steps_heard) << "the monitor hears SMMU_CR1's draws one by one";
    // Shows that the checks had something to report during the steps. Equal but empty streams
    // would satisfy the comparisons above without testing them.
    EXPECT_NE(streams.warning.str().find("SMMU_CR1.QUEUE_* uses a reserved value"), std::string::npos)
        << "the checks speak while the SMMU is on\n" << streams.warning.str();
}
