#include "ethernet/controller.h"

#include <cstring>

#include "ethernet/controller_config.h"
#include "gen/component_factory.h"
#include "mfw/analytics.h"
#include "mfw/ethernet_view.h"
#include "mfw/parameters.h"
#include "pv/bus_slave.h"
#include "vqm/environment.h"

namespace eth {

namespace {

gen::ShellProperties controllerProperties() {
    gen::ShellProperties p;
    p.componentName = "SMSC_91C111";
    return p;
}

bool present(const mfw::Params& params, const char* name, std::string& value) {
    auto it = params.find(name);
    if (it == params.end()) return false;
    value = it->second;
    return true;
}

} // namespace

EthController::EthController(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("SMSC_91C111", name, context, params, controllerProperties()) {
    defaultMacAddress(mac_);
    std::string v;
    // Settings as the shell keeps them and a debugger reads them back: booleans by the
    // framework's words, the packet memory within its described range.
    enabled_ = boolParameter("enabled");
    if (enabled_) {
        // ethernet_mac is the second name of mac_address, read only without the first.
        const bool given = present(params, "mac_address", v) || present(params, "ethernet_mac", v);
        if (given) setMacAddress(v);
        setPromiscuous(boolParameter("promiscuous"));
        uint32_t requested = 0;
        if (ParameterEntry(params, "cache_size").getUInt32(requested)) memorySize_ = packetMemorySize(requested);
        notLan911x_ = boolParameter("not_lan911x");
    }
    received_ = std::make_unique<mfw::AsyncSignal>("EthController::packet_received", context);
    regs_ = std::make_unique<EthRegisters>(*this);
    hsif_ = std::make_unique<HSIF>(
        this, [](void* self, const std::string& text) { static_cast<EthController*>(self)->debugMessage(text); },
        this);

    slave_ = static_cast<pv::BusSlave*>(
        adoptChild("slave", pv::BusSlave::create(std::string(name) + ":EthController slave", context, 4096, 3)));
    finishControl();
    // Runs after the shell's own disconnect, which forwards it to the children.
    getControlPort().disconnect.bindFunction([this]() { hsif_->Stop(); });
    // Debugger accesses through the bus have the target's effects.
    device_.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    device_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx); });
    // Writes by reference: a copy of the transaction, read across the two stores its caller wrote
    // it with, would wait for both to reach the cache on every data word.
    device_.write.bindFunction([this](const pv::WriteTransaction& tx) { return busWrite(tx); });
    device_.debugWrite.bindFunction([this](const pv::WriteTransaction& tx) { return busWrite(tx); });
    received_->callbackPort().signal.bindFunction([this]() { deliverReceivedPackets(); });
    publishPort("pvbus", &pvbus_);
    publishPort("clock", &clock_);
    publishPort("intr", &intr_);
    publishPort("eth", &eth_);
    publishPort("state", &state_);
    pvbus_.connectTo(slave_->pvbus_s);
    slave_->device.connectTo(device_);
    slave_->setAccess(0, 4096, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    reapplyParameters();
    // A debugger reads back the packet memory the controller uses, not the number clamped into
    // the listed range (out-of-range values arrive with --skip-value-check).
    if (enabled_) {
        int64_t inEffect = memorySize_;
        parameter_write_func(parameter_name_to_id("cache_size"), &inEffect);
    }
}

EthController::~EthController() {
    if (hsif_) hsif_->Stop();
    hsif_.reset();
    regs_.reset();
}

void EthController::interconnectCode() {
    forwardInterconnect();
    std::string variable, type, argument;
    const bool set = VQMEnvironmentVariables::get_env_optional("KELVANE_ETH_INTERFACE", variable);
    chooseInterface(set ? &variable : nullptr, enabled_, type, argument);
    hsif_->Init(type, argument, promiscuous_);
}

void EthController::hardReset() {
    regs_->resetMmuAndPhy();
    hsif_->Reset();
    regs_->resetRegisters();
    regs_->resetBusInterface();
    if (hsif_->synchronous() && !state_.getValue.isUnbound()) {
        state_.setValue(4);
        const uint64_t value = state_.getValue();
        if (value != 0) {
            for (int i = 0; i < 6; ++i) mac_[i] = uint8_t(value >> (8 * i));
            if (macConfigured_) debugMessage(macOverrideMessage(mac_));
        }
        state_.setValue(1);
        state_.setValue(2);
    }
    for (unsigned k = 0; k < 3; ++k) {
        const uint32_t word = uint32_t(mac_[2 * k]) | uint32_t(mac_[2 * k + 1]) << 8;
        regs_->debugWrite(20 + 2 * k, &word, 2);
    }
    hsif_->SetMacAddress(mac_);
}

void EthController::resetCode(int level) {
    hardReset();
    forwardReset(level);
}

pv::Tx_Result EthController::busRead(pv::ReadTransaction tx) {
    const uint32_t width = tx.getBeatBytes();
    if (width == 0) return pv::Tx_Result(pv::Tx_Result::ABORT);
    uint32_t value = 0;
    if (enabled_) {
        const uint32_t offset = uint32_t(tx.getAddress() & 0xFFF);
        const bool ok = width <= 4 && regs_->read(offset, &value, width);
        regs_->updateInterrupt();
        if (!ok) {
            if (notLan911x_ && offset == 0x64) value = 0xFFFFFFFFu;
            else if (notLan911x_ && offset == 0x84) value = 0;
            else return pv::Tx_Result(pv::Tx_Result::ABORT);
        }
    }
    switch (width) {
    case 1: tx.setData(&value, 1); return pv::Tx_Result(pv::Tx_Result::OK);
    case 2: tx.setData(&value, 2); return pv::Tx_Result(pv::Tx_Result::OK);
    case 4: tx.setData(&value, 4); return pv::Tx_Result(pv::Tx_Result::OK);
    default: return pv::Tx_Result(pv::Tx_Result::ABORT);
    }
}

pv::Tx_Result EthController::busWrite(const pv::WriteTransaction& tx) {
    // Whole words to the data register inside a page, the bulk of a transmit, apart from the
    // rest: they save no registers. A word that leaves its page goes the general way.
    if (tx.getBeatBytes() == 4 && enabled_ && (tx.getAddress() & 0xFFF) == 8 && regs_->bank() == 2) {
        uint32_t value;
        tx.getData(&value, 4);
        if (regs_->writeDataWordInPage(value)) {
            if (regs_->updateStatus()) return changeLevel();
            return pv::Tx_Result(pv::Tx_Result::OK);
        }
    }
    return busWriteOther(tx);
}

__attribute__((noinline)) pv::Tx_Result EthController::changeLevel() {
    regs_->changeLevel();
    return pv::Tx_Result(pv::Tx_Result::OK);
}

__attribute__((noinline)) pv::Tx_Result EthController::busWriteOther(const pv::WriteTransaction& tx) {
    const uint32_t width = tx.getBeatBytes();
    if (width != 1 && width != 2 && width != 4) return pv::Tx_Result(pv::Tx_Result::ABORT);
    if (!enabled_) return pv::Tx_Result(pv::Tx_Result::OK);
    uint32_t value = 0;
    // Constant sizes: a copy of a known size is a load, not a library call.
    if (width == 4) tx.getData(&value, 4);
    else if (width == 2) tx.getData(&value, 2);
    else tx.getData(&value, 1);
    const bool ok = regs_->write(uint32_t(tx.getAddress() & 0xFFF), &value, width);
    regs_->updateInterrupt();
    return pv::Tx_Result(ok ? pv::Tx_Result::OK : pv::Tx_Result::ABORT);
}

void EthController::setInterrupt(bool asserted) {
    if (!intr_.setValue.isUnbound()) intr_.setValue(asserted ? mfw::Signal::Set : mfw::Signal::Clear);
}

void EthController::raiseEvent(int code) {
    switch (code) {
    case 1: regs_->resetMmuAndPhy(); break;
    case 2: regs_->startMmuCommand(); break;
    case 3: {
        uint64_t table = 0;
        regs_->getMulticastTable(&table);
        hsif_->SetMulticastTable(&table);
        break;
    }
    default: break;
    }
}

void EthController::setMacAddress(const std::string& text) {
    const bool generated = setMacAddressFromText(text, mac_);
    macConfigured_ = true;
    debugMessage(macAddressMessage(generated, mac_));
}

void EthController::packetAvailable() {
    if (hsif_->synchronous()) deliverReceivedPackets();
    else received_->signal();
}

void EthController::deliverReceivedPackets() {
    while (hsif_->HasPacket()) {
        const uint32_t n = hsif_->NextPacketSize();
        if (!regs_->canReceive(n)) {
            // A synchronous interface cannot hold the frame: it is dropped.
            if (hsif_->synchronous()) hsif_->ReleasePacket(hsif_->TakePacket());
            break;
        }
        PktBuffer* b = hsif_->TakePacket();
        regs_->receiveFrame(b->length, b->status, b->data);
        hsif_->ReleasePacket(b);
    }
    regs_->updateInterrupt();
}

namespace {

// The debug view's update after an access, out of line: a bus access's own stays in line, with
// no call and no frame.
__attribute__((noinline)) void updateAfterDebugAccess(EthRegisters& r) { r.updateInterrupt(); }

// Debugger reads and writes by register index, 16 bits at a time (8-bit registers keep their
// neighbour). A disabled controller answers 0 and ignores writes.
class ControllerView : public ::EthControllerHUVE {
public:
    ControllerView(EthController& c, mfw::SimulationContext* context) : ::EthControllerHUVE(&c, context), c_(c) {}
    mfw::AccessFuncResult RegisterRead(int32_t id, uint64_t* words, bool sideEffects) override {
        uint32_t v = 0;
        if (c_.enabled() && id >= 0 && id < int32_t(EthRegisters::kBytes)) {
            if (sideEffects) banked(uint32_t(id), [&](EthRegisters& r, uint32_t offset, unsigned width) {
                    r.read(offset, &v, width);
                });
            else c_.registers().debugRead(uint32_t(id), &v, 2);
        }
        words[0] = v & (bits(id) == 8 ? 0xFFu : 0xFFFFu);
        return 0;
    }
    mfw::AccessFuncResult RegisterWrite(int32_t id, const uint64_t* words, bool sideEffects) override {
        if (!c_.enabled() || id < 0 || id >= int32_t(EthRegisters::kBytes)) return 0;
        const uint32_t v = uint32_t(words[0]);
        if (sideEffects)
            banked(uint32_t(id), [&](EthRegisters& r, uint32_t offset, unsigned width) { r.write(offset, &v, width); });
        else c_.registers().debugWrite(uint32_t(id), &v, bits(id) == 8 ? 1 : 2);
        return 0;
    }

private:
    // An access with side effects is the target's own: the register's bank is selected for it
    // and the bank the target had is put back afterwards.
    template <typename Access>
    void banked(uint32_t index, Access access) {
        EthRegisters& r = c_.registers();
        // The bank select answers in every bank: it is the target's, not saved and put back.
        if (index % 16 >= 14) {
            access(r, index % 16, 2u);
            updateAfterDebugAccess(r);
            return;
        }
        uint32_t saved = 0;
        r.debugRead(14, &saved, 1);
        const uint32_t bank = index / 16;
        r.debugWrite(14, &bank, 1);
        access(r, index % 16, bits(int32_t(index)) == 8 ? 1u : 2u);
        r.debugWrite(14, &saved, 1);
        updateAfterDebugAccess(r);
    }
    static uint32_t bits(int32_t id) {
        uint32_t count = 0;
        const RegisterRow* rows = registerTable(&count);
        for (uint32_t i = 0; i < count; ++i)
            if (int32_t(rows[i].offset) == id) return rows[i].bits;
        return 16;
    }
    EthController& c_;
};

} // namespace

std::unique_ptr<mfw::HUVEBase> EthController::createDebugObject() {
    return std::make_unique<ControllerView>(*this, context());
}

void linkModels() {}

EthControllerFactory::EthControllerFactory() : gen::ComponentFactoryClass<EthController>("SMSC_91C111") {
    // The listing shows the address an unset mac_address gives.
    uint8_t mac[6];
    defaultMacAddress(mac);
    gen::setOwnDefaultText("SMSC_91C111", "mac_address", macText(mac));
}

mfw::ComponentBase* EthControllerFactory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                                      const mfw::Params& params) {
    // The usage record goes to the engine's in-process analytics port only.
    if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
        mfw::sendAnalyticsRecord(engine, "QevIP", "SMSC_91C111");
    return gen::ComponentFactoryClass<EthController>::instantiate(name, context, params);
}

mfw::ComponentFactory* makeEthControllerFactory() { return new EthControllerFactory(); }

} // namespace eth

static ::gen::ComponentFactoryRegistration ethControllerRegistration("SMSC_91C111", &eth::makeEthControllerFactory);
