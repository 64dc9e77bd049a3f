// Port classes of the stand-in core library. They mirror the platform's protocols behaviour by
// behaviour (same names, kinds and signatures), so the compositions bind them unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/connector.h"
#include "mfw/parameters.h"
#include "mfw/port.h"
#include "mfw/standard_ports.h"
#include "vrtapi/huve_types.h"

namespace qev {

// "getValue" and "getRunState", implemented by the core that owns the port.
class InstructionCountPort : public mfw::Port {
public:
    InstructionCountPort() {
        addBehavior("getValue", getValue);
        addBehavior("getRunState", getRunState);
    }
    mfw::MasterConnector<unsigned long()> getValue;
    mfw::MasterConnector<unsigned int()> getRunState;
};

// The system counter's value interface (the cluster only receives it).
class CounterInterfacePort : public mfw::Port {
public:
    CounterInterfacePort() {
        addBehavior("getCounterValue", getCounterValue);
        addBehavior("requestSignalUpdate", requestSignalUpdate);
        addBehavior("signalUpdate", signalUpdate);
        addBehavior("setEnabled", setEnabled);
        addBehavior("requestEventUpdate", requestEventUpdate);
        addBehavior("eventUpdate", eventUpdate);
    }
    mfw::MasterConnector<unsigned long()> getCounterValue;
    mfw::MasterConnector<void(unsigned long)> requestSignalUpdate;
    mfw::SlaveConnector<void()> signalUpdate;
    mfw::SlaveConnector<void(bool)> setEnabled;
    mfw::MasterConnector<void(unsigned long)> requestEventUpdate;
    mfw::SlaveConnector<void()> eventUpdate;
};

// A port of a protocol the stand-ins do not model (cross-trigger, redistributor, P-Channel,
// SCI): published so that compositions bind it; it carries no behaviour.
class InertPort : public mfw::Port {};

// A device's end of a power channel that accepts every request at once: the stand-in cores
// model no power states, so what a power policy unit asks of them is done.
class AcceptingPChannel : public mfw::PChannel {
public:
    AcceptingPChannel() { prequest.bindFunction([](unsigned int) -> uint32_t { return 0; }); }
};

// Publishes `count` ports as name[0..count-1] on `owner`.
template <typename PortType>
inline void publishPortArray(mfw::Component& owner, std::vector<std::unique_ptr<PortType>>& ports,
                              const std::string& name, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        ports.emplace_back(new PortType());
        owner.publishPeerPortIndexed(name, i, ports.back().get());
    }
}

// An input line whose level the owner reads back; `onChange` runs on every new level.
class InputLine {
public:
    InputLine() { port.setValue.bindImplementation(this, &InputLine::set); }
    InputLine(const InputLine&) = delete;
    InputLine& operator=(const InputLine&) = delete;
    void set(mfw::Signal::State s) {
        const bool level = s == mfw::Signal::Set;
        const bool changed = level != asserted;
        asserted = level;
        ++changes;
        if (changed && onChange)
            onChange(level);
    }
    mfw::Signal port;
    bool asserted = false;
    uint64_t changes = 0;
    std::function<void(bool)> onChange;
};

// An array of input lines published as "name[i]".
class InputLineArray {
public:
    void create(mfw::Component& owner, const std::string& name, unsigned count) {
        lines.clear();
        for (unsigned i = 0; i < count; ++i) {
            lines.emplace_back(new InputLine());
            owner.publishPeerPortIndexed(name, i, &lines.back()->port);
        }
    }
    // As create, but each line is made on first need (set up by `setup`, then published): a
    // composition wires a few of a core's interrupt inputs. A line not made is null in `lines`
    // and reads as deasserted. The owner's lookupPort asks `lookup`, its publishDeferredPorts
    // calls `makeAll`.
    void createOnNeed(mfw::Component& owner, const std::string& name, unsigned count,
                      std::function<void(InputLine&)> setup) {
        owner_ = &owner;
        name_ = name;
        setup_ = std::move(setup);
        lines.clear();
        lines.resize(count);
    }
    // The line that `name` spells if it is one not yet made (making it), else null: a line made
    // before was published then, so missing now means unpublished.
    mfw::Port* lookup(const std::string& name) {
        if (!owner_) return nullptr;
        const long i = mfw::indexedPortIndex(name, name_.c_str(), lines.size());
        if (i < 0 || lines[i]) return nullptr;
        return &(*this)[std::size_t(i)].port;
    }
    void makeAll() {
        for (std::size_t i = 0; i < lines.size(); ++i) (*this)[i];
    }
    std::size_t size() const { return lines.size(); }
    InputLine& operator[](std::size_t i) {
        if (!lines[i]) {
            lines[i].reset(new InputLine());
            setup_(*lines[i]);
            owner_->publishPeerPortIndexed(name_, unsigned(i), &lines[i]->port);
        }
        return *lines[i];
    }
    const InputLine& operator[](std::size_t i) const { return *lines[i]; }
    std::vector<std::unique_ptr<InputLine>> lines;

private:
    mfw::Component* owner_ = nullptr;
    std::string name_;
    std::function<void(InputLine&)> setup_;
};

// An output line that remembers the level it drives.
class OutputLine {
public:
    void drive(bool asserted) {
        level = asserted;
        if (!port.setValue.isUnbound())
            port.setValue(asserted ? mfw::Signal::Set : mfw::Signal::Clear);
    }
    mfw::Signal port;
    bool level = false;
};

// Reads a parameter from the instantiation map, falling back to the description's default.
int64_t paramInt(const mfw::Params& params, const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                 const std::string& name);
std::string paramText(const mfw::Params& params, const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                      const std::string& name);

// Binds the control port's "populateHUVEMap" to the component's own map walk.
void bindDebugMap(mfw::Component& component);

} // namespace qev
