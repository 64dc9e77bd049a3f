// Interrupt controllers, cross-trigger component and cluster of the stand-in library.
#include "peripherals.h"

#include <algorithm>
#include <cstring>

#include "pv/bus_master.h"

namespace qev {

namespace {
// Register map of the stand-in interrupt controllers (offsets within the window).
constexpr uint64_t kCtrl = 0x000;        // bit 0: forward pending inputs to the outputs
constexpr uint64_t kType = 0x004;        // read-only: number of inputs
constexpr uint64_t kHighest = 0x008;     // read-only: lowest pending enabled id, or 0x3FF
// Reading the set or the clear block returns the same enable words; two addresses let software
// change one input without a read-modify-write. Input 37 is bit 5 of the word at 0x104.
constexpr uint64_t kEnableSet = 0x100;   // one bit per input, write 1 to enable
constexpr uint64_t kEnableClear = 0x180; // write 1 to disable
constexpr uint64_t kPending = 0x200;     // read-only: input levels
// Input 6 has its byte at 0x806; the value 0x03 there routes it to outputs 0 and 1.
constexpr uint64_t kTargets = 0x800;     // one byte per input: bit c routes it to output c
constexpr uint32_t kNoInterrupt = 0x3FF;
} // namespace

// Builds the ports that the setup asks for and binds the bus callbacks. A count of zero or an
// empty output name leaves those ports out; without outputs, update() has nothing to drive, but
// pending inputs can still be read through the registers.
InterruptController::InterruptController(const std::string& name, mfw::SimulationContext* context,
                                         const Setup& setup, const mfw::Params& params)
    : mfw::Component(name, context), setup_(setup), params_(params) {
    slave_ = pv::BusSlave::create(name + "_busslave", context, setup.windowBytes, 8);
    addChild(slave_);
    // The slave hands bus traffic to device_, whose behaviours are bound below. Write and debug
    // write share one lambda, so a debugger's write has the same effects as the program's.
    slave_->device.connectTo(device_);
    publishSlavePort("pvbus_s", &slave_->pvbus_s);
    device_.read.bindFunction([this](pv::ReadTransaction t) {
        const uint64_t offset = t.getAddress() % setup_.windowBytes;
        const uint32_t bytes = t.getBeatBytes();
        uint8_t buffer[16] = {};
        // Registers are read as whole words, then shifted so that the addressed byte comes first.
        // A one-byte read at 0x802 reads the word at 0x800 and shifts it right by 16 bits.
        const uint64_t v = readRegister(offset & ~uint64_t(3)) >> (8 * (offset & 3));
        for (uint32_t i = 0; i < bytes && i < sizeof buffer; ++i)
            buffer[i] = i < 4 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
        return t.setData(buffer, bytes < sizeof buffer ? bytes : sizeof buffer);
    });
    device_.debugRead.bindFunction([this](pv::ReadTransaction t) {
        const uint64_t offset = t.getAddress() % setup_.windowBytes;
        const uint32_t bytes = t.getBeatBytes();
        uint8_t buffer[16] = {};
        const uint64_t v = readRegister(offset & ~uint64_t(3)) >> (8 * (offset & 3));
        for (uint32_t i = 0; i < bytes && i < 4; ++i)
            buffer[i] = static_cast<uint8_t>(v >> (8 * i));
        return t.setData(buffer, bytes < sizeof buffer ? bytes : sizeof buffer);
    });
    auto write = [this](pv::WriteTransaction t) {
        const uint64_t offset = t.getAddress() % setup_.windowBytes;
        uint8_t buffer[16] = {};
        const uint32_t bytes = t.getBeatBytes() < sizeof buffer ? t.getBeatBytes() : sizeof buffer;
        t.getData(buffer, bytes);
        // Only an aligned write of at least four bytes reaches the word registers. Other writes
        // count in the target table alone, byte by byte, and have no effect elsewhere; the bus
        // gets OK either way.
        if ((offset & 3) == 0 && bytes >= 4) {
            uint32_t v = 0;
            std::memcpy(&v, buffer, 4);
            writeRegister(offset, v);
        } else if (offset >= kTargets && offset < kTargets + inputs_.size()) {
            for (uint32_t i = 0; i < bytes && offset + i < kTargets + inputs_.size(); ++i)
                targets_[offset - kTargets + i] = buffer[i];
            update();
        }
        return pv::Tx_Result::OK;
    };
    device_.write.bindFunction(write);
    device_.debugWrite.bindFunction(write);

    inputs_.create(*this, setup.inputName, setup.inputs);
    // The callback runs on a change of level and recomputes the outputs from the whole state, so
    // the order in which inputs change does not matter.
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        inputs_[i].onChange = [this](bool) { update(); };
    // One enable bit per input, in words rounded up: 33 inputs need two words. All inputs start
    // disabled, while the targets start at 1, which routes each input to output 0.
    enable_.assign((setup.inputs + 31) / 32, 0);
    targets_.assign(setup.inputs, 1);
    if (!setup.outputName.empty()) {
        for (unsigned c = 0; c < setup.outputs; ++c) {
            outputs_.emplace_back(new OutputLine());
            publishPeerPortIndexed(setup.outputName, c, &outputs_.back()->port);
        }
    }
    for (unsigned c = 0; c < setup.cpuInterfaces; ++c) {
        extraOutputs.emplace_back(new OutputLine());
        publishPeerPortIndexed(setup.cpuInterfaceName, c, &extraOutputs.back()->port);
    }
    for (unsigned g = 0; g < setup.ppiGroups; ++g) {
        ppi.emplace_back(new InputLineArray());
        ppi.back()->create(*this, "ppi_in_" + std::to_string(g), 16);
    }
    // A distributor (one private-interrupt group per core) also links to each core's redistributor.
    publishPortArray(*this, redistributors, "redistributor_m", setup.ppiGroups);
    if (setup.busMaster) {
        auto* master = new pv::BusMaster(name + "_busmaster", context);
        addChild(master);
        publishMasterPort("pvbus_m", &master->pvbus_m);
    }
    publishPeerPort("reset", &resetLine.port);
    publishPeerPort("po_reset", &poResetLine.port);
    resetLine.onChange = [this](bool asserted) {
        // Asserting reset clears forwarding and the enables, then update() lowers outputs that
        // were high. The target bytes keep their values, and the release changes nothing.
        if (asserted) {
            control_ = 0;
            std::fill(enable_.begin(), enable_.end(), 0);
            update();
        }
    };
    bindDebugMap(*this);
}

InterruptController::~InterruptController() = default;

// Expects a word-aligned offset, which the bus callbacks ensure by masking the low two bits. It
// changes no state, so debug reads can share it.
uint32_t InterruptController::readRegister(uint64_t offset) {
    if (offset == kCtrl)
        return control_;
    if (offset == kType)
        return static_cast<uint32_t>(inputs_.size());
    if (offset == kHighest) {
        // The scan goes upwards, so the lowest index wins; target bytes and the control bit play
        // no part. With a firstId of 32, pending enabled input 5 reads as 37.
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            if (inputs_[i].asserted && (enable_[i / 32] >> (i % 32) & 1))
                return static_cast<uint32_t>(i + setup_.firstId);
        return kNoInterrupt;
    }
    const uint64_t words = enable_.size() * 4;
    if (offset >= kEnableSet && offset < kEnableSet + words)
        return enable_[(offset - kEnableSet) / 4];
    if (offset >= kEnableClear && offset < kEnableClear + words)
        return enable_[(offset - kEnableClear) / 4];
    if (offset >= kPending && offset < kPending + words) {
        // The word is built from the present line levels. Nothing is latched, so a line that falls
        // is no longer pending. Offset 0x204 gives base 32, and bit 3 of that word stands for
        // input 35.
        const std::size_t base = static_cast<std::size_t>((offset - kPending) / 4) * 32;
        uint32_t v = 0;
        for (std::size_t i = 0; i < 32 && base + i < inputs_.size(); ++i)
            if (inputs_[base + i].asserted) v |= 1u << i;
        return v;
    }
    if (offset >= kTargets && offset < kTargets + targets_.size()) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4 && offset - kTargets + i < targets_.size(); ++i)
            v |= uint32_t(targets_[offset - kTargets + i]) << (8 * i);
        return v;
    }
    return 0; // the rest of the window reads as zero
}

// Set and clear act on the bits written as 1 and leave the other inputs alone. Each accepted write
// ends in update(), because these registers decide what the outputs show.
void InterruptController::writeRegister(uint64_t offset, uint32_t value) {
    const uint64_t words = enable_.size() * 4;
    if (offset == kCtrl) {
        control_ = value & 1;
    } else if (offset >= kEnableSet && offset < kEnableSet + words) {
        enable_[(offset - kEnableSet) / 4] |= value;
    } else if (offset >= kEnableClear && offset < kEnableClear + words) {
        enable_[(offset - kEnableClear) / 4] &= ~value;
    } else if (offset >= kTargets && offset < kTargets + targets_.size()) {
        for (std::size_t i = 0; i < 4 && offset - kTargets + i < targets_.size(); ++i)
            targets_[offset - kTargets + i] = static_cast<uint8_t>(value >> (8 * i));
    } else {
        return; // read-only or unused: ignored
    }
    update();
}

// Recomputes each output as the OR of its asserted, enabled and routed inputs, or low while
// forwarding is off. An output stays high until its last contributing input falls, is disabled or
// is routed elsewhere.
void InterruptController::update() {
    for (std::size_t c = 0; c < outputs_.size(); ++c) {
        bool level = false;
        if (control_ & 1)
            for (std::size_t i = 0; i < inputs_.size() && !level; ++i)
                level = inputs_[i].asserted && (enable_[i / 32] >> (i % 32) & 1) && (targets_[i] >> c & 1);
        // Driving on a change alone spares listeners repeated levels.
        if (level != outputs_[c]->level)
            outputs_[c]->drive(level);
    }
}

CrossTrigger::CrossTrigger(const std::string& name, mfw::SimulationContext* context) : mfw::Component(name, context) {
    publishPortArray(*this, cti, "cti", 4);
    bindDebugMap(*this);
}

Cluster::Cluster(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
    : mfw::Component(name, context), params_(params) {
    // Both cores share this bus master. The cluster adds it as its own child and publishes it; the
    // cores receive it through their setup instead of creating one each.
    auto* master = new pv::BusMaster(name + "_busmaster", context);
    addChild(master);
    publishMasterPort("pvbus_m0", &master->pvbus_m);
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("cntvalueb", &cntvalueb);
    publishPeerPort("event", &event.port);
    publishPeerPort("broadcastouter", &broadcastouter.port);
    publishPeerPort("broadcastcachemaint", &broadcastcachemaint.port);
    publishPeerPort("sporeset", &sporeset.port);
    const unsigned kCores = 2;
    publishPeerPort("sci_m", &sci_m);
    publishPeerPort("pchannel_cluster", &pchannel_cluster);
    publishPortArray(*this, cti, "cti", kCores);
    publishPortArray(*this, redistributors, "gicv3_redistributor_s", kCores);
    publishPortArray(*this, pchannel_core, "pchannel_core", kCores);
    cfgte.create(*this, "cfgte", kCores);
    cfgend.create(*this, "cfgend", kCores);
    cryptodisable.create(*this, "cryptodisable", kCores);
    vinithi.create(*this, "vinithi", kCores);
    reset.create(*this, "reset", kCores);
    cpuporeset.create(*this, "cpuporeset", kCores);
    static const char* const kTimerOutputs[] = {"CNTPNSIRQ", "CNTPSIRQ", "CNTHVIRQ", "CNTVIRQ", "CNTHPIRQ",
                                               "vcpumntirq", "ctidbgirq", "pmuirq", "commirq"};
    timerOutputs.resize(sizeof kTimerOutputs / sizeof kTimerOutputs[0]);
    // Indexed by signal first, then by core: timerOutputs[3][1] is CNTVIRQ of core 1.
    for (std::size_t k = 0; k < timerOutputs.size(); ++k)
        for (unsigned c = 0; c < kCores; ++c) {
            timerOutputs[k].emplace_back(new OutputLine());
            publishPeerPortIndexed(kTimerOutputs[k], c, &timerOutputs[k].back()->port);
        }
    for (unsigned c = 0; c < kCores; ++c) {
        core_clk_in.emplace_back(new mfw::ClockSignal());
        publishPeerPortIndexed("core_clk_in", c, core_clk_in.back().get());
        rvbaraddr.emplace_back(new mfw::ValuePort64());
        publishPeerPortIndexed("rvbaraddr", c, rvbaraddr.back().get());
        CoreSetup setup;
        setup.typeName = "QEVTobrunx2CT";
        setup.coreType = "QEVTobrunx2CT";
        setup.coreNumber = c;
        setup.sharedMaster = master;
        setup.archProfile = 2;
        auto* core = new TestCore(name + ":cpu" + std::to_string(c), context, setup);
        addChild(core);
        cores_.push_back(core);
        publishPeerPortIndexed("ticks", c, &core->ticks);
        // The core's clock port is joined to its own core_clk_in, so the two cores can run at
        // different rates.
        core->clk_in.connectTo(*core_clk_in.back());
        reset[c].onChange = [core](bool asserted) { core->holdInReset(asserted); };
        cpuporeset[c].onChange = [core](bool asserted) { core->holdInReset(asserted); };
    }
    bindDebugMap(*this);
}

} // namespace qev
