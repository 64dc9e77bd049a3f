/*
 * Wraps the three bus components in factory objects, so that a caller builds them through the
 * common instantiate interface without naming their classes. The master and decoder factories
 * ignore the parameters they are given. The slave factory reads a size and an access width first,
 * and turns the width into a code before it creates the component.
 */
#include "pv/bus_factories.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"

namespace pv {

namespace {

class BusMasterFactory : public mfw::QZSComponentFactory {
public:
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params&) override {
        return new BusMasterImpl(name, context);
    }
};

class BusSlaveFactory : public mfw::QZSComponentFactory {
public:
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // These starting values go on to the slave unless the parameter entries below overwrite
        // them.
        unsigned long size = 0;
        uint32_t width = 8;
        ParameterEntry(params, "size").getULong(size);
        ParameterEntry(params, "max_access_width").getUInt32(width);
        return BusSlave::create(name, context, size, accessWidthCode(width));
    }
};

class BusDecoderFactory : public mfw::QZSComponentFactory {
public:
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params&) override {
        return new BusDecoder(name, context);
    }
};

} // namespace

mfw::QZSComponentFactory* makeBusMasterFactory() { return new BusMasterFactory(); }
mfw::QZSComponentFactory* makeBusSlaveFactory() { return new BusSlaveFactory(); }
mfw::QZSComponentFactory* makeBusDecoderFactory() { return new BusDecoderFactory(); }

} // namespace pv
