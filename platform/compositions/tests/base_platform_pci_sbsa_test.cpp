// The PCIe add-on built through its factory, with doubles standing for its system MMU, root
// complex and DMA block: the values it gives its children, its ports, the decoder's windows
// reached from a master on pvbus_address_map_s (one the decoder refuses among them) and the
// interrupt vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base_platform_pci_sbsa.h"
#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "smmuv3_for_pcie.h"

using Addon = Quorvel_Top_NMS::Component__BasePlatformPCISBSA;
using composition_spies::kTestRank;
using composition_spies::received;

namespace {

using composition_spies::simulation;

// Which double's slave saw which address, in order.
std::vector<std::pair<std::string, uint64_t>>& accesses() {
    static std::vector<std::pair<std::string, uint64_t>> a;
    return a;
}
// Interrupt elements the test's receivers saw set.
std::vector<unsigned>& raised() {
    static std::vector<unsigned> r;
    return r;
}

// Children that ran their reset, in order.
std::vector<std::string>& resetsSeen() {
    static std::vector<std::string> r;
    return r;
}

// A double of a described type: device slaves that record each access, signal outputs and
// masters the test drives (every other port inert).
class Double : public composition_spies::Double {
public:
    Double(const char* type, const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : composition_spies::Double(type, name, c, p) {
        received()[name] = p; // the double replaces the spied factory
    }
    void resetCode(int level) override {
        resetsSeen().push_back(getName());
        composition_spies::Double::resetCode(level);
    }
    void addSlave(const std::string& port) {
        slaves_.emplace_back(pv::BusSlave::create(getName() + "." + port, nullptr, ~uint64_t(0), 4));
        pv::BusSlave& s = *slaves_.back();
        const std::string who = getName() + "." + port;
        s.device->read.bindFunction([who](pv::ReadTransaction tx) {
            accesses().push_back({who, tx.getAddress()});
            gen::setData32(tx, 0);
            return pv::Tx_Result::OK;
        });
        s.device->write.bindFunction([who](pv::WriteTransaction tx) {
            accesses().push_back({who, tx.getAddress()});
            return pv::Tx_Result::OK;
        });
        publishPort(port, &s.pvbus_s);
    }
    // A master published as `port` (element `index` of an array when given); the test drives it.
    pv::TransactionGenerator& addMaster(const std::string& port, int index = -1) {
        masters_.emplace_back(new pv::BusMaster(getName() + "." + port, nullptr));
        if (index < 0)
            publishPort(port, &masters_.back()->pvbus_m);
        else
            publishPortArrayElement(port, &masters_.back()->pvbus_m, static_cast<unsigned>(index));
        generators_.emplace_back(masters_.back()->control.createTransactionGenerator());
        return *generators_.back();
    }
    pv::TransactionGenerator& generator(std::size_t i = 0) { return *generators_.at(i); }
    Quorvel_Top_NMS::Signal_93& addSignal(const std::string& port, int index = -1) {
        signals_.emplace_back(new Quorvel_Top_NMS::Signal_93);
        if (index < 0)
            publishPort(port, signals_.back().get());
        else
            publishPortArrayElement(port, signals_.back().get(), static_cast<unsigned>(index));
        return *signals_.back();
    }
    Quorvel_Top_NMS::Signal_93* signal(const std::string& port) {
        return dynamic_cast<Quorvel_Top_NMS::Signal_93*>(gen::ComponentShell::lookupPort(port));
    }

private:
    std::vector<std::unique_ptr<pv::BusSlave>> slaves_;
    std::vector<std::unique_ptr<pv::BusMaster>> masters_;
    std::vector<std::unique_ptr<pv::TransactionGenerator>> generators_;
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> signals_;
};

class SmmuDouble : public Double {
public:
    SmmuDouble(const char* n, mfw::SimulationContext* c, const mfw::Params& p) : Double("SMMUv3_FOR_PCIE", n, c, p) {
        addSlave("pvbus_control_s");
        addSignal("comb_irpt_ns");
        addSignal("irq_out_gerror_ns");
        addMaster("pvbus_m", 0);
        reapplyParameters();
    }
};
class RootComplexDouble : public Double {
public:
    RootComplexDouble(const char* n, mfw::SimulationContext* c, const mfw::Params& p)
        : Double("PCIeRootComplex", n, c, p) {
        addSlave("pvbus_config_s");
        addSlave("pvbus_mem_s");
        addSignal("intb_m");
        addSignal("serr_m");
        addMaster("pvbus_dma_m");
        reapplyParameters();
    }
};
class DmaDouble : public Double {
public:
    DmaDouble(const char* n, mfw::SimulationContext* c, const mfw::Params& p) : Double("DMA133x4", n, c, p) {
        addSlave("pvbus_register_s");
        for (unsigned i = 0; i < Addon::kInterrupts; ++i) addSignal("irqs", static_cast<int>(i));
        reapplyParameters();
    }
};

// The SMMUv3 model below the wrapper: its register slave, its combined interrupt and its identify
// requests.
class MmuDouble : public Double {
public:
    MmuDouble(const char* n, mfw::SimulationContext* c, const mfw::Params& p) : Double("SMMUv3WRX", n, c, p) {
        addSlave("pvbus_control_s");
        addSignal("irq_out_ns");
        addSignal("irq_out_gerror_ns");
        publishPort("identify", &identify);
        reapplyParameters();
    }
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 identify;
};

void prepare() {
    static bool done = [] {
        simulation();
        composition_spies::installSpies("BasePlatformPCISBSA");
        const int rank = kTestRank + 1;
        gen::registerComponentFactory(
            "SMMUv3_FOR_PCIE", [] { return (mfw::ComponentFactory*)new gen::ComponentFactoryClass<SmmuDouble>("SMMUv3_FOR_PCIE"); }, rank);
        gen::registerComponentFactory(
            "PCIeRootComplex",
            [] { return (mfw::ComponentFactory*)new gen::ComponentFactoryClass<RootComplexDouble>("PCIeRootComplex"); }, rank);
        gen::registerComponentFactory(
            "SMMUv3WRX", [] { return (mfw::ComponentFactory*)new gen::ComponentFactoryClass<MmuDouble>("SMMUv3WRX"); }, rank);
        gen::registerComponentFactory(
            "DMA133x4", [] { return (mfw::ComponentFactory*)new gen::ComponentFactoryClass<DmaDouble>("DMA133x4"); }, rank);
        return true;
    }();
    (void)done;
    received().clear();
    accesses().clear();
    raised().clear();
}

// An add-on whose construction reported an error, as a failed thread-domain setting leaves it.
struct FailedAddon : Addon {
    FailedAddon(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Addon(name, c, p) {
        errorsReported = true;
    }
};

struct Built {
    explicit Built(const mfw::Params& params = {}, bool priorError = false) {
        prepare();
        mfw::ComponentFactory* f = gen::newComponentFactory("BasePlatformPCISBSA");
        EXPECT_TRUE(gen::isModelFactory("BasePlatformPCISBSA"));
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        if (priorError)
            addon.reset(new FailedAddon("pci", simulation().context(), params));
        else
            addon.reset(dynamic_cast<Addon*>(f->instantiate("pci", simulation().context(), params)));
        f->release();
        if (!addon) throw std::runtime_error("the factory built no add-on");
        control.connectTo(addon->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        outside.reset(pv::BusSlave::create("test.outside", nullptr, ~uint64_t(0), 4));
        outside->device->read.bindFunction([](pv::ReadTransaction tx) {
            accesses().push_back({"outside", tx.getAddress()});
            gen::setData32(tx, 0);
            return pv::Tx_Result::OK;
        });
        addon->lookupPort("pvbus_address_map_m")->connectTo(outside->pvbus_s);
        master.reset(new pv::BusMaster("test:cpu", simulation().context()));
        master->pvbus_m.connectTo(*addon->lookupPort("pvbus_address_map_s"));
        generator.reset(master->control.createTransactionGenerator());
    }
    ~Built() {
        control.disconnectAll();
        generator.reset();
        master.reset();
        addon.reset();
    }
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("pci:" + child, name);
    }
    // Where a read at `address` lands: "who@address" of its last recorded access.
    std::string readAt(uint64_t address) {
        accesses().clear();
        uint32_t v = 0;
        if (!generator->read32(address, &v)) return "abort";
        if (accesses().empty()) return "nowhere";
        char at[32];
        std::snprintf(at, sizeof at, "@0x%llx", static_cast<unsigned long long>(accesses().back().second));
        return accesses().back().first + at;
    }
    Double* dbl(const char* instance) { return dynamic_cast<Double*>(addon->child(instance)); }

    std::unique_ptr<Addon> addon;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
    std::unique_ptr<pv::BusSlave> outside;
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<pv::TransactionGenerator> generator;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

TEST(PciAddon, ChildrenInTableOrderWithTheValuesTheAddonGives) {
    Built b({{"mem0_start", "0x60000000"}, {"pcie_rc.mem32_start", "0x1000"}, {"pcie_rc.hierarchy_file_name", "h.json"},
             {"pci_smmuv3_msirewriter.label", "7"}, {"GITS_TRANSLATE64R_OFFSET", "-1"},
             {"ITS0-base", "0xFFFFFFFFFFFFFFFF"}, {"mem0_end", "0x6FFFFFFF"}});
    const auto& children = b.addon->childComponents();
    ASSERT_EQ(7u, children.size());
    const char* const order[] = {"pvbusdecoder", "tbu0_pre_smmu_logger", "smmulogger", "pci_smmuv3_msirewriter",
                                 "pci_smmuv3", "pcie_rc", "dma133x4"};
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(order[i], children[i]->getName());
    struct Case {
        const char* child;
        const char* parameter;
        const char* value;
    };
    const Case cases[] = {
        {"pci_smmuv3_msirewriter", "ITS0-base", "18446744073709551615"},
        {"pci_smmuv3_msirewriter", "GITS_TRANSLATE64R_OFFSET", "0"},
        {"pci_smmuv3_msirewriter", "label", "1"},
        {"pci_smmuv3", "enable_device_id_checks", "true"},
        {"pcie_rc", "cfg_start", "1073741824"},
        {"pcie_rc", "cfg_end_incl", "1342177279"},
        {"pcie_rc", "mem32_start", "1610612736"},
        {"pcie_rc", "mem32_end_incl", "1879048191"},
        {"pcie_rc", "mem64_start", "274877906944"},
        {"pcie_rc", "mem64_end_incl", "549755813887"},
        {"pcie_rc", "ur_rao_wi", "false"},
        {"pcie_rc", "hierarchy_file_name", "h.json"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, b.param(c.child, c.parameter)) << c.child << "." << c.parameter;
    EXPECT_EQ("System", b.control.getProperty("component_type"));
    EXPECT_EQ("PCI addon for the Base Platform", b.control.getProperty("description"));
    EXPECT_TRUE(b.addon->refusedWindows().empty());
}

TEST(PciAddon, PublishesItsNinePortsAndTheInterruptVector) {
    Built b;
    for (const char* n : {"pvbus_address_map_s", "pvbus_address_map_m", "system_reset", "sev_out", "interrupts[0]",
                          "interrupts[223]", "pvbus_pci_dma_m", "smmu_tbu_pvbus_m", "pvbus_id_routed_s", "clk_in"})
        EXPECT_NE(nullptr, b.addon->lookupPort(n)) << n;
    for (const char* n : {"interrupts[224]", "tmp_addressmap_control"}) EXPECT_EQ(nullptr, b.addon->lookupPort(n)) << n;
}

// The prior-errors message does not keep the reset from the children.
TEST(PciAddon, AResetAfterPriorErrorsStillResetsEveryChild) {
    resetsSeen().clear(); // earlier cases' platforms were reset too
    Built clean;
    const size_t children = resetsSeen().size();
    EXPECT_GT(children, 0u);
    resetsSeen().clear();
    Built b({}, true);
    ASSERT_FALSE(b.messages.empty());
    EXPECT_EQ((std::pair<std::string, int>{"Shutting down due to prior errors.", -2}), b.messages.front());
    EXPECT_EQ(children, resetsSeen().size());
}

TEST(PciAddonWindows, AccessesReachTheirTargets) {
    struct Case {
        const char* name;
        mfw::Params params;
        uint64_t address;
        const char* lands;
    };
    const Case cases[] = {
        {"smmu first", {}, 0x2B400000, "pci_smmuv3.pvbus_control_s@0x0"},
        {"dma last word", {}, 0x2B5FFFFC, "dma133x4.pvbus_register_s@0xffffc"},
        {"config", {}, 0x40000000, "pcie_rc.pvbus_config_s@0x40000000"},
        {"mem32 last word", {}, 0x5FFFFFFC, "pcie_rc.pvbus_mem_s@0x5ffffffc"},
        {"mem64", {}, 0x4000000000, "pcie_rc.pvbus_mem_s@0x4000000000"},
        {"above mem32", {}, 0x60000000, "outside@0x60000000"},
        {"below smmu", {}, 0x2B3FFFFC, "outside@0x2b3ffffc"},
        {"2^43", {}, uint64_t(1) << 43, "outside@0x80000000000"},
        {"config over the fixed windows",
         {{"cfg_start", "0x2B400000"}, {"cfg_end", "0x2B5FFFFF"}},
         0x2B500000,
         "pcie_rc.pvbus_config_s@0x2b500000"},
    };
    for (const Case& c : cases) {
        Built b(c.params);
        EXPECT_EQ(c.lands, b.readAt(c.address)) << c.name;
    }
}

TEST(PciAddonWindows, ARefusedWindowIsLeftUnconnectedAndReportedByTheDecoderAlone) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::unique_ptr<Built> b(
        new Built({{"mem0_start", "0x60000000"}, {"mem0_end", "0x50000000"}, {"mem1_end", "0x3FFFFFF000"}}));
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(2u, b->addon->refusedWindows().size());
    EXPECT_EQ("pcie_rc.pvbus_mem_s", b->addon->refusedWindows()[0]);
    // The decoder says why; the add-on adds no line of its own.
    EXPECT_NE(std::string::npos, printed.find("pci.pvbusdecoder: mapRange(0x60000000, 0x50000000, 0x60000000, "
                                              "0x50000000) refused: the last address is below the first"))
        << printed;
    for (const auto& m : b->messages) EXPECT_EQ(std::string::npos, m.first.find("window")) << m.first;
    EXPECT_EQ(std::string::npos, printed.find("not connected")) << printed;
    // The addresses stay with the catch-all window; the config window still works.
    EXPECT_EQ("outside@0x58000000", b->readAt(0x58000000));
    EXPECT_EQ("pcie_rc.pvbus_config_s@0x40000000", b->readAt(0x40000000));
}

TEST(PciAddonPaths, DmaLeavesTowardsTheOutsideMmuAndSmmuTrafficIsLabelledAndRewritten) {
    Built b(mfw::Params{{"ITS0-base", "0x2F020000"}});
    struct Seen {
        std::string port;
        uint64_t address;
        uint32_t masterId;
    };
    std::vector<Seen> seen;
    std::unique_ptr<pv::BusSlave> tbu(pv::BusSlave::create("test.tbu", nullptr, ~uint64_t(0), 4));
    std::unique_ptr<pv::BusSlave> dma(pv::BusSlave::create("test.dma", nullptr, ~uint64_t(0), 4));
    for (auto* s : {tbu.get(), dma.get()}) {
        const std::string who = s == tbu.get() ? "smmu_tbu_pvbus_m" : "pvbus_pci_dma_m";
        s->device->write.bindFunction([&seen, who](pv::WriteTransaction tx) {
            seen.push_back({who, tx.getAddress(), tx.getAttributes() ? tx.getAttributes()->masterId : 0});
            return pv::Tx_Result::OK;
        });
        b.addon->lookupPort(who)->connectTo(s->pvbus_s);
    }
    pv::TransactionGenerator& rc = b.dbl("pcie_rc")->generator();
    rc.setMasterID(0x12);
    ASSERT_TRUE(rc.write32(0x80001000, 1));
    pv::TransactionGenerator& smmu = b.dbl("pci_smmuv3")->generator();
    smmu.setMasterID(0x34);
    ASSERT_TRUE(smmu.write32(0x90000000, 2));
    ASSERT_TRUE(smmu.write32(0x2F030040, 3)); // GITS_TRANSLATER of ITS0
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("smmu_tbu_pvbus_m", seen[0].port);
    EXPECT_EQ(0x80001000u, seen[0].address);
    EXPECT_EQ(0x12u, seen[0].masterId);
    EXPECT_EQ("pvbus_pci_dma_m", seen[1].port);
    EXPECT_EQ(0x90000000u, seen[1].address);
    EXPECT_EQ(0x10034u, seen[1].masterId);
    EXPECT_EQ("pvbus_pci_dma_m", seen[2].port);
    EXPECT_EQ(0x2F030048u, seen[2].address); // ITS0-base + GITS_TRANSLATE64R_OFFSET
    EXPECT_EQ(0x10034u, seen[2].masterId);
    // The root complex's DMA never reaches the add-on's own system MMU.
    for (const auto& a : accesses()) EXPECT_NE(0u, a.first.find("pci_smmuv3")) << a.first;
}

TEST(PciAddonInterrupts, SourcesReachTheirVectorElements) {
    Built b;
    Quorvel_Top_NMS::Signal_93 sinks[Addon::kInterrupts];
    for (unsigned i = 0; i < Addon::kInterrupts; ++i) {
        sinks[i].setValue.bindFunction([i](mfw::Signal::State s) {
            if (s == mfw::Signal::Set) raised().push_back(i);
        });
        b.addon->lookupPort("interrupts[" + std::to_string(i) + "]")->connectTo(sinks[i]);
    }
    struct Case {
        const char* child;
        const char* port;
        unsigned element;
    };
    const Case cases[] = {{"pcie_rc", "intb_m", 169},      {"pcie_rc", "serr_m", 175},
                          {"pci_smmuv3", "comb_irpt_ns", 71}, {"pci_smmuv3", "irq_out_gerror_ns", 79},
                          {"dma133x4", "irqs[169]", 169},  {"dma133x4", "irqs[0]", 0},
                          {"dma133x4", "irqs[223]", 223}};
    for (const Case& c : cases) {
        raised().clear();
        Quorvel_Top_NMS::Signal_93* out = b.dbl(c.child)->signal(c.port);
        ASSERT_NE(nullptr, out) << c.child << "." << c.port;
        out->setValue(mfw::Signal::Set);
        EXPECT_EQ(std::vector<unsigned>{c.element}, raised()) << c.child << "." << c.port;
    }
}

// Each element is a plain port, not a Signal_93: one peer "setValue" connector under the signal
// protocol, which a signal port outside still connects to.
TEST(PciAddonInterrupts, EachElementIsAPlainPortWithOnePeerSetValue) {
    Built b;
    for (unsigned i = 0; i < Addon::kInterrupts; ++i) {
        const std::string name = "interrupts[" + std::to_string(i) + "]";
        mfw::Port* p = b.addon->lookupPort(name);
        ASSERT_NE(nullptr, p) << name;
        EXPECT_EQ(nullptr, dynamic_cast<Quorvel_Top_NMS::Signal_93*>(p)) << name;
        EXPECT_EQ("QEV::mfw.Signal", p->getProtocolId()) << name;
        ASSERT_EQ(1u, p->behaviors().size()) << name;
        EXPECT_EQ("setValue", p->behaviors()[0].first) << name;
        EXPECT_NE(nullptr, dynamic_cast<mfw::PeerConnector<void(mfw::Signal::State)>*>(p->behaviors()[0].second))
            << name;
        Quorvel_Top_NMS::Signal_93 outside;
        EXPECT_TRUE(outside.isCompatibleWith(p)) << name;
    }
}

// A DMA base that selects a shared element is taken as given: both sources drive the element
// and the add-on says nothing of it.
TEST(PciAddonInterrupts, ADmaBaseOnASharedElementIsTakenSilently) {
    const mfw::Params cases[] = {{{"dma133x4.dmac0_intack_id_base", "100"}},
                                 {{"dma133x4.master_dmac_intack_id_base", "207"}}};
    for (const mfw::Params& params : cases) {
        Built b(params);
        for (const auto& m : b.messages) ADD_FAILURE() << params.begin()->first << ": " << m.first;
        Quorvel_Top_NMS::Signal_93 sink;
        std::vector<mfw::Signal::State> seen;
        sink.setValue.bindFunction([&seen](mfw::Signal::State s) { seen.push_back(s); });
        b.addon->lookupPort("interrupts[71]")->connectTo(sink);
        b.dbl("dma133x4")->signal("irqs[71]")->setValue(mfw::Signal::Set);
        b.dbl("pci_smmuv3")->signal("comb_irpt_ns")->setValue(mfw::Signal::Clear);
        EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), seen);
    }
}

namespace {
using Wrapper = Quorvel_Top_NMS::Component__SMMUv3_FOR_PCIE;

// The wrapper built through its own (model) factory, with the model double as `mmu`.
struct BuiltWrapper {
    explicit BuiltWrapper(const mfw::Params& params = {}) {
        prepare();
        mfw::ComponentFactory* f = new_SMMUv3_FOR_PCIE_ComponentFactoryClass();
        wrapper.reset(dynamic_cast<Wrapper*>(f->instantiate("smmu", simulation().context(), params)));
        f->release();
        if (!wrapper) throw std::runtime_error("the factory built no wrapper");
        mmu = dynamic_cast<MmuDouble*>(wrapper->child("mmu"));
        if (!mmu) throw std::runtime_error("mmu is not the double");
    }
    const std::string& param(const std::string& name) {
        return composition_spies::receivedParameter("smmu:mmu", name);
    }
    std::unique_ptr<Wrapper> wrapper;
    MmuDouble* mmu = nullptr;
};
} // namespace

// A debugger's access by an id neither type has is refused with the type's own line on stdout.
TEST(PciAddon, UndefinedParameterIdsAreRefusedByBothTypes) {
    Built addon;
    BuiltWrapper wrapper;
    const std::pair<gen::ComponentShell*, const char*> types[] = {
        {addon.addon.get(), "BasePlatformPCISBSA"}, {wrapper.wrapper.get(), "SMMUv3_FOR_PCIE"}};
    for (const auto& t : types) {
        int64_t v = 0;
        std::string s;
        testing::internal::CaptureStdout();
        EXPECT_EQ(1u, t.first->parameter_read_func(0x10000000, &v));
        EXPECT_EQ(1u, t.first->parameter_write_func(0x10000000, &v));
        EXPECT_EQ(1u, t.first->parameter_read_string_func(0x10000000, &s));
        EXPECT_EQ(1u, t.first->parameter_write_string_func(0x10000000, &s));
        EXPECT_EQ(3u, t.first->parameter_read_func(0x10000000, nullptr));
        // Neither type has a text parameter: without a text the id is still refused with its line.
        EXPECT_EQ(1u, t.first->parameter_read_string_func(0x10000015, nullptr));
        EXPECT_EQ(1u, t.first->parameter_write_string_func(0x10000015, nullptr));
        const std::string type = t.second;
        EXPECT_EQ("error: Component__" + type + "::parameter_read_func: undefined parameter id '0x10000000'\n" +
                      "error: Component__" + type + "::parameter_write_func: undefined parameter id '0x10000000'\n" +
                      "error: Component__" + type +
                      "::parameter_read_string_func: undefined parameter id '0x10000000'\n" + "error: Component__" +
                      type + "::parameter_write_string_func: undefined parameter id '0x10000000'\n" +
                      "error: Component__" + type +
                      "::parameter_read_string_func: undefined parameter id '0x10000015'\n" + "error: Component__" +
                      type + "::parameter_write_string_func: undefined parameter id '0x10000015'\n",
                  testing::internal::GetCapturedStdout());
    }
}

// The add-on's ten parameters by id, and names to ids as its parameter code translates them.
TEST(PciAddon, ParameterNamesById) {
    Built addon;
    const std::map<uint32_t, std::string> byId = {
        {0x10000013, "GITS_TRANSLATE64R_OFFSET"}, {0x10000014, "ITS0-base"}, {0x10000015, "cfg_end"},
        {0x10000016, "cfg_start"},  {0x10000017, "enable_device_id_checks"}, {0x10000018, "mem0_end"},
        {0x10000019, "mem0_start"}, {0x1000001A, "mem1_end"}, {0x1000001B, "mem1_start"}, {0x100000E3, "ur_rao_wi"}};
    EXPECT_EQ(byId, addon.addon->parameterNamesById);
    for (const auto& e : byId) EXPECT_EQ(e.first, addon.addon->parameterNameToId(e.second)) << e.second;
    EXPECT_EQ(0u, addon.addon->parameterNameToId("cfg_begin"));
}

// A debugger's write keeps the low 32 bits of the model's values, unclamped; the flag is the
// word's truth.
TEST(SmmuWrapper, ParameterWritesKeepTheLowWord) {
    BuiltWrapper b;
    struct Case {
        uint32_t id;
        int64_t written, read;
    };
    const Case cases[] = {{0x10000131, 0x1FFFFFFFFll, 0xFFFFFFFFll},
                          {0x10000132, 0x100000005ll, 5},
                          {0x10000132, -1, 0xFFFFFFFFll},
                          {0x10000017, 2, 1},
                          {0x10000017, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(0u, b.wrapper->parameter_write_func(c.id, &c.written)) << std::hex << c.id;
        int64_t v = 0;
        ASSERT_EQ(0u, b.wrapper->parameter_read_func(c.id, &v)) << std::hex << c.id;
        EXPECT_EQ(c.read, v) << std::hex << c.id << " " << c.written;
    }
}

TEST(SmmuWrapper, GivesTheModelThePcieIdentificationValues) {
    struct Case {
        mfw::Params params;
        const char* parameter;
        const char* value;
    };
    const Case cases[] = {
        {{}, "SMMU_IDR0", "135259839"},
        {{}, "SMMU_IDR1", "242457888"},
        {{}, "SMMU_IDR3", "20"},
        {{}, "SMMU_IDR5", "65629"},
        {{}, "SMMU_AIDR", "1"},
        {{}, "number_of_ports", "1"},
        {{}, "seed", "305419896"},
        {{}, "enable_device_id_checks", "1"},
        {{}, "smmu_msi_device_id", "0"},
        {{}, "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID", "0-63"},
        {{{"mmu.SMMU_IDR0", "0x1234"}}, "SMMU_IDR0", "0x1234"},
        {{{"mmu.SMMU_IDR1", "0x100000000"}}, "SMMU_IDR1", "4294967295"},
        {{{"mmu.smmu_msi_device_id", "77"}}, "smmu_msi_device_id", "77"},
        {{{"enable_device_id_checks", "FALSE"}}, "enable_device_id_checks", "0"},
    };
    for (const Case& c : cases) {
        BuiltWrapper b(c.params);
        EXPECT_EQ(c.value, b.param(c.parameter)) << c.parameter;
    }
    BuiltWrapper b;
    mfw::MFWControlProtocol control;
    control.connectTo(b.wrapper->findPort("$control"));
    EXPECT_EQ("Peripheral", control.getProperty("component_type"));
    EXPECT_EQ("0.11.34", control.getProperty("version"));
    EXPECT_EQ("System MMUv3 configured for PCI-E Sub-system", control.getProperty("description"));
    control.disconnectAll();
}

TEST(SmmuWrapper, AnswersTheModelsIdentifyFromTheExtendedId) {
    BuiltWrapper b;
    struct Case {
        uint64_t extendedId;
        bool nonSecure;
        uint32_t streamId, substreamId;
    };
    const Case cases[] = {
        {0x4000000500000012ull, true, 0x12, 5},
        {0xC000000500000012ull, false, 0x12, 5},
        {0x0000000500000012ull, true, 0x12, 0xFFFFFFFFu},
        {0x80000000FFFFFFFFull, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x7FF00000000000ABull | (1ull << 62), true, 0xAB, 0},
    };
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.extraWord = c.extendedId;
        bool nonSecure = !c.nonSecure;
        unsigned streamId = 0, substreamId = 0;
        b.mmu->identify.identify(3, &a, &nonSecure, &streamId, &substreamId);
        EXPECT_EQ(c.nonSecure, nonSecure) << std::hex << c.extendedId;
        EXPECT_EQ(c.streamId, streamId) << std::hex << c.extendedId;
        EXPECT_EQ(c.substreamId, substreamId) << std::hex << c.extendedId;
    }
}

TEST(SmmuWrapper, PassesRegisterAccessesAndInterruptsStraightThrough) {
    BuiltWrapper b;
    pv::BusMaster master("test:smmu_cpu", simulation().context());
    master.pvbus_m.connectTo(*b.wrapper->lookupPort("pvbus_control_s"));
    std::unique_ptr<pv::TransactionGenerator> gen(master.control.createTransactionGenerator());
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x44, &v));
    ASSERT_FALSE(accesses().empty());
    EXPECT_EQ("mmu.pvbus_control_s", accesses().back().first);
    EXPECT_EQ(0x44u, accesses().back().second);
    Quorvel_Top_NMS::Signal_93 ns, gerror;
    std::vector<std::string> seen;
    ns.setValue.bindFunction([&](mfw::Signal::State) { seen.push_back("comb_irpt_ns"); });
    gerror.setValue.bindFunction([&](mfw::Signal::State) { seen.push_back("irq_out_gerror_ns"); });
    b.wrapper->lookupPort("comb_irpt_ns")->connectTo(ns);
    b.wrapper->lookupPort("irq_out_gerror_ns")->connectTo(gerror);
    b.mmu->signal("irq_out_ns")->setValue(mfw::Signal::Set);
    b.mmu->signal("irq_out_gerror_ns")->setValue(mfw::Signal::Set);
    EXPECT_EQ((std::vector<std::string>{"comb_irpt_ns", "irq_out_gerror_ns"}), seen);
    for (const char* n : {"pvbus_s[0]", "pvbus_s[63]", "pvbus_m[63]", "pvbus_m_tw_msi_qs", "comb_irpt_s", "reset_in",
                          "clk_in", "sev_out", "pvbus_id_routed_m"})
        EXPECT_NE(nullptr, b.wrapper->lookupPort(n)) << n;
    EXPECT_EQ(nullptr, b.wrapper->lookupPort("identify_port"));
}
