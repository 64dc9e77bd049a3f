// The interrupt outputs: context pins with several drivers, the combined pin of each world, the
// global pins, and the world of a pin counted by the banks that drive it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "smmuv2/interrupt_pins.h"

using namespace SMMU;

namespace {

// The signal ports' view: every level driven, in order.
struct wiggles_t : smmu_output_pin_wiggle_if {
    std::vector<std::string> driven;
    void wiggle_context_interrupt(unsigned pin, bool level) override {
        driven.push_back("cb" + std::to_string(pin) + "=" + std::to_string(level));
    }
    void wiggle_combined_context_interrupt(bool ns, bool level) override {
        driven.push_back(std::string(ns ? "ns" : "s") + "-combined=" + std::to_string(level));
    }
    void wiggle_global_configuration_interrupt(bool ns, bool level) override {
        driven.push_back(std::string(ns ? "NSgCfgIrpt" : "gCfgIrpt") + "=" + std::to_string(level));
    }
    void wiggle_global_interrupt(bool ns, bool level) override {
        driven.push_back(std::string(ns ? "NSgIrpt" : "gIrpt") + "=" + std::to_string(level));
    }
    std::vector<std::string> take() {
        std::vector<std::string> d;
        d.swap(driven);
        return d;
    }
};

using levels_t = std::vector<std::string>;

struct pins_rig_t {
    wiggles_t wiggles;
    interrupt_pins_t pins;
    explicit pins_rig_t(uint32_t count = 16, uint32_t nsnumcbo = 8) {
        pins.set_pin_wiggle(count, &wiggles);
        pins.set_non_secure_context_bank_count(nsnumcbo);
        pins.drive_initial_pin_states();
        wiggles.take();
    }
};

TEST(SMMUv2InterruptPins, APinIsHighWhileAnyBankDrivesIt) {
    pins_rig_t r;
    r.pins.context_bank_interrupt_request(1, 5, true);
    EXPECT_EQ(r.wiggles.take(), (levels_t{"cb5=1", "ns-combined=1"}));
    r.pins.context_bank_interrupt_request(2, 5, true);
    EXPECT_TRUE(r.wiggles.take().empty()) << "a second driver changes no level";
    r.pins.context_bank_interrupt_request(1, 5, false);
    EXPECT_TRUE(r.wiggles.take().empty());
    r.pins.context_bank_interrupt_request(2, 5, false);
    EXPECT_EQ(r.wiggles.take(), (levels_t{"cb5=0", "ns-combined=0"}));
    r.pins.set_global_interrupt(true, true);
    r.pins.set_global_interrupt(true, true);
    r.pins.set_global_configuration_interrupt(false, true);
    EXPECT_EQ(r.wiggles.take(), (levels_t{"NSgIrpt=1", "gCfgIrpt=1"})) << "an unchanged level drives nothing";
    r.pins.check();
}

// Every start counts one driver more and every stop one less, also a bank's second start of the
// same pin and a start of another pin before the first is stopped: the dump counts the drivers. A
// stop that no start of the bank's matches takes no driver away.
TEST(SMMUv2InterruptPins, EveryStartAndStopOfABankCounts) {
    struct step_t {
        uint16_t bank;
        uint32_t pin;
        bool asserting;
        levels_t driven;
        const char* pins;  // the dump's lines of pins 5 and 6
    };
    const struct {
        const char* what;
        std::vector<step_t> steps;
    } cases[] = {
        {"one bank starts a pin twice",
         {{1, 5, true, {"cb5=1", "ns-combined=1"}, "5] : 1 drivers asserted|6] : 0"},
          {1, 5, true, {}, "5] : 2 drivers asserted|6] : 0"},
          {1, 5, false, {}, "5] : 1 drivers asserted|6] : 0"},
          {1, 5, false, {"cb5=0", "ns-combined=0"}, "5] : 0|6] : 0"}}},
        {"one bank starts a second pin before it stops the first",
         {{1, 5, true, {"cb5=1", "ns-combined=1"}, "5] : 1 drivers asserted|6] : 0"},
          {1, 6, true, {"cb6=1"}, "5] : 1 drivers asserted|6] : 1 drivers asserted"},
          {1, 5, false, {"cb5=0"}, "5] : 0|6] : 1 drivers asserted"},
          {1, 6, false, {"cb6=0", "ns-combined=0"}, "5] : 0|6] : 0"}}},
        {"a bank stops a pin it never started",
         {{1, 5, true, {"cb5=1", "ns-combined=1"}, "5] : 1 drivers asserted|6] : 0"},
          {2, 5, false, {}, "5] : 1 drivers asserted|6] : 0"},
          {2, 6, false, {}, "5] : 1 drivers asserted|6] : 0"},
          {1, 5, false, {"cb5=0", "ns-combined=0"}, "5] : 0|6] : 0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pins_rig_t r;
        for (const step_t& s : c.steps) {
            SCOPED_TRACE(std::to_string(s.bank) + (s.asserting ? " starts " : " stops ") + std::to_string(s.pin));
            r.pins.context_bank_interrupt_request(s.bank, s.pin, s.asserting);
            EXPECT_EQ(r.wiggles.take(), s.driven);
            std::ostringstream os;
            EXPECT_NO_THROW(r.pins.print(os));
            const std::string dump = os.str();
            std::string pins;
            for (const char* p : {"[         5", "[         6"}) {
                const std::size_t at = dump.find(p) + 10;
                pins += (pins.empty() ? "" : "|") + dump.substr(at, dump.find('\n', at) - at);
            }
            EXPECT_EQ(pins, s.pins);
        }
    }
}

TEST(SMMUv2InterruptPins, TheFirstResetDrivesEveryOutputLowOnce) {
    wiggles_t w;
    interrupt_pins_t pins;
    pins.set_pin_wiggle(2, &w);
    pins.set_non_secure_context_bank_count(2);
    pins.drive_initial_pin_states();
    EXPECT_EQ(w.take(), (levels_t{"cb0=0", "cb1=0", "s-combined=0", "ns-combined=0", "gCfgIrpt=0", "NSgCfgIrpt=0",
                                  "gIrpt=0", "NSgIrpt=0"}));
    pins.drive_initial_pin_states();
    EXPECT_TRUE(w.take().empty());
}

// Banks that choose their pin by an interrupt index drive pins of other numbers than their own.
struct world_case_t {
    const char* what;
    uint16_t bank;
    uint32_t pin;
    uint32_t nsnumcbo_after;
    levels_t raised, moved;
};

TEST(SMMUv2InterruptPins, APinCountsInTheWorldOfTheBanksThatDriveIt) {
    const world_case_t cases[] = {
        {"a Non-secure bank on a pin above NSNUMCBO", 2, 12, 1, {"cb12=1", "ns-combined=1"},
         {"s-combined=1", "ns-combined=0"}},
        {"a Secure bank on a pin below NSNUMCBO", 10, 3, 12, {"cb3=1", "s-combined=1"},
         {"s-combined=0", "ns-combined=1"}},
        {"a bank that stays in its world", 2, 12, 4, {"cb12=1", "ns-combined=1"}, {}},
        // The count is NSNUMCBO's 8 bits: 258 is 2, below the Secure bank.
        {"a count past eight bits keeps only them", 10, 3, 258, {"cb3=1", "s-combined=1"}, {}},
    };
    for (const world_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        pins_rig_t r(16, 8);
        r.pins.context_bank_interrupt_request(c.bank, c.pin, true);
        EXPECT_EQ(r.wiggles.take(), c.raised);
        EXPECT_NO_THROW(r.pins.check());
        // SMMU_SCR1.NSNUMCBO moves the bank; its count moves with it.
        EXPECT_NO_THROW(r.pins.set_non_secure_context_bank_count(c.nsnumcbo_after));
        EXPECT_EQ(r.wiggles.take(), c.moved);
        r.pins.context_bank_interrupt_request(c.bank, c.pin, false);
        EXPECT_NO_THROW(r.pins.check());
        EXPECT_FALSE(r.pins.combined_level(false));
        EXPECT_FALSE(r.pins.combined_level(true));
    }
}

TEST(SMMUv2InterruptPins, TheDumpShowsLevelsDriversAndCounts) {
    pins_rig_t r(2, 1);
    r.pins.context_bank_interrupt_request(0, 1, true);
    r.pins.set_global_interrupt(false, true);
    std::ostringstream os;
    r.pins.print(os);
    EXPECT_EQ(os.str(),
              "Interrupt pins:-\n"
              "    SMMU_gCfgIrpt [    secure] : 0\n"
              "    SMMU_gCfgIrpt [non-secure] : 0\n"
              "    SMMU_gIrpt    [    secure] : 1\n"
              "    SMMU_gIrpt    [non-secure] : 0\n"
              "    context pin   [         0] : 0\n"
              "    context pin   [         1] : 1 drivers asserted\n"
              "Count of     secure context pins driven : 0\n"
              "Count of non-secure context pins driven : 1\n");
}

// The default bundle over signal ports: each output is a line of its array, heard by the port
// connected to it; an array left out drives nothing.
TEST(SMMUv2InterruptPins, TheDefaultBundleDrivesSevenSignalArrays) {
    signal_port_array_t cfg_s(1), cfg_ns(1), g_s(1), g_ns(1), context(4), combined_s(1);
    default_pin_bundle_t bundle({&cfg_s, &cfg_ns, &g_s, &g_ns, &context, &combined_s, nullptr});
    std::vector<std::string> heard;
    std::vector<std::unique_ptr<mfw::Signal>> inputs;
    const auto hear = [&](mfw::Signal& out, const std::string& name) {
        inputs.emplace_back(new mfw::Signal);
        inputs.back()->setValue.bindFunction([&heard, name](mfw::Signal::State st) {
            heard.push_back(name + "=" + (st == mfw::Signal::Set ? "1" : "0"));
        });
        ASSERT_TRUE(out.connectTo(*inputs.back()));
    };
    hear(cfg_s.port(0), "SMMU_gCfgIrpt");
    hear(cfg_ns.port(0), "SMMU_NSgCfgIrpt");
    hear(g_s.port(0), "SMMU_gIrpt");
    hear(g_ns.port(0), "SMMU_NSgIrpt");
    for (unsigned i = 0; i < 4; ++i)
        hear(context.port(i), "cb" + std::to_string(i));
    hear(combined_s.port(0), "s-combined");

    interrupt_pins_t pins;
    pins.set_pin_wiggle(4, &bundle);
    pins.set_non_secure_context_bank_count(2);
    pins.drive_initial_pin_states();
    EXPECT_EQ(heard, (levels_t{"cb0=0", "cb1=0", "cb2=0", "cb3=0", "s-combined=0", "SMMU_gCfgIrpt=0",
                               "SMMU_NSgCfgIrpt=0", "SMMU_gIrpt=0", "SMMU_NSgIrpt=0"}))
        << "the Non-secure combined pin has no array";
    heard.clear();
    pins.context_bank_interrupt_request(3, 3, true);  // a Secure bank
    pins.context_bank_interrupt_request(1, 1, true);  // a Non-secure bank: its combined pin goes nowhere
    pins.set_global_interrupt(true, true);
    pins.set_global_configuration_interrupt(false, true);
    bundle.wiggle_context_interrupt(9, true);  // beyond the array's lines
    EXPECT_EQ(heard, (levels_t{"cb3=1", "s-combined=1", "cb1=1", "SMMU_NSgIrpt=1", "SMMU_gCfgIrpt=1"}));
}

}  // namespace
