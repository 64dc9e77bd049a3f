// The GPU component's construction as its bus factories see it: this program's own bus factories
// stand in for the bus library's, log each step and make the real bus master and slave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_rig.h"
#include "pv/bus_factories.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"

namespace {

std::vector<std::string> steps;

class LoggedFactory : public mfw::QZSComponentFactory {
public:
    explicit LoggedFactory(bool master) : master_(master) { steps.push_back(kind() + " factory made"); }
    ~LoggedFactory() override { steps.push_back(kind() + " factory released"); }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        steps.push_back(name + " made");
        if (master_)
            return new pv::BusMaster(name, context);
        unsigned long size = 0;
        ParameterEntry(params, "size").getULong(size);
        return pv::BusSlave::create(name, context, size, pv::accessWidthCode(8));
    }

private:
    std::string kind() const { return master_ ? "master" : "slave"; }
    bool master_;
};

} // namespace

namespace pv {
mfw::QZSComponentFactory* makeBusMasterFactory() { return new LoggedFactory(true); }
mfw::QZSComponentFactory* makeBusSlaveFactory() { return new LoggedFactory(false); }
} // namespace pv

namespace {

// Master factory then slave factory; both go, master first, once both sub-components exist.
TEST(GpuConstruction, BothBusFactoriesGoMasterFirstOnceBothSubComponentsExist) {
    steps.clear();
    gpu_test::Rig r;
    EXPECT_EQ(std::vector<std::string>({"master factory made", "slave factory made", "css.gpu:busslave made",
                                        "css.gpu:busmaster made", "master factory released",
                                        "slave factory released"}),
              steps);
    // The window still answers through the slave the released factory made.
    r.init();
    EXPECT_EQ(0x58000010u, r.read(0));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
