/*
 * Wraps the DMA controller model as a simulation component and connects it to buses, clock, timer,
 * reset and interrupt lines. Register accesses come in through two slave children, are checked for
 * size and alignment, and go to the model with a flag that says which port they used. The model
 * answers through callbacks for messages, wake-ups, aborts and interrupts. The constructor builds
 * and wires the children; initCode then hands the model its transaction generators and settings,
 * and reset may arm the first wake-up. Debugger memory accesses bypass the register path and leave
 * through a generator of the bus master child.
 */
#include "dma/kd133_dmac.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "clocks/clock_controls.h"
#include "gen/component_factory.h"
#include "gen/huve_component.h"
#include "kd133registers_registers.h"
#include "mfw/huve_base.h"
#include "pv/transaction.h"
#include "pv/random_context_generator.h"
#include "pv/transaction_generator.h"
#include "vrtapi/huve_types.h"

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties dmacProperties() {
    gen::ShellProperties p;
    p.componentName = "KD133_DMAC";
    return p;
}

// The debug view: the register table's rows that carry a view name, in the view's order.
std::vector<gen::ShellRegister> viewRegisters() {
    std::vector<gen::ShellRegister> out;
    for (std::size_t i = 0; i < dma::regs::kViewCount; ++i) {
        const dma::regs::Row& r = dma::regs::kRows[dma::regs::kViewRows[i]];
        out.push_back({r.viewName, r.offset, r.width, r.text, 0});
    }
    return out;
}

// The security bit is left out here because debugAccess adds it per request from the space number.
constexpr uint32_t kDebugAttributes = pv::TransactionAttributes::DEBUG | pv::TransactionAttributes::PRIVILEGED;

// Keeps the low 32 bits, so a parameter of -1 becomes 0xFFFFFFFF.
uint32_t u32(int64_t v) { return static_cast<uint32_t>(v); }

} // namespace

// The order matters: the children must exist before their control ports are taken over, and the
// connections at the end look up ports on the pointers that createChild returned.
Component__KD133_DMAC::Component__KD133_DMAC(const char* name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : gen::ComponentShell("KD133_DMAC", name, context, params, dmacProperties(), viewRegisters()) {
    // A 4 KiB register window on each slave, whatever the user gave.
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* busslave_ns = createChild("busslave_ns", {{"size", "4096"}});
    mfw::ComponentBase* busmaster = createChild("busmaster");
    mfw::ComponentBase* timer = createChild("timer");
    const char* const children[] = {"busslave", "busslave_ns", "busmaster", "timer"};
    // The loop is bounded by child_control, not by the name list, so children needs at least as
    // many names as child_control has elements, in matching order.
    for (std::size_t k = 0; k < child_control.size(); ++k) useChildControlPort(children[k], child_control[k]);
    finishControl();
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::defineDebugInterface);
    // These five bindings are the model's way back into the component. initCode passes the
    // protocol of model_port to the model, so they have to be in place before then.
    model_port.message_printer.bindImplementation(this, &Component__KD133_DMAC::message_printer);
    model_port.wakeup_in_ticks.bindImplementation(this, &Component__KD133_DMAC::wakeup_in_ticks);
    model_port.cancel_wakeup_timer.bindImplementation(this, &Component__KD133_DMAC::cancel_wakeup_timer);
    model_port.update_abort.bindImplementation(this, &Component__KD133_DMAC::update_abort);
    model_port.update_irq.bindImplementation(this, &Component__KD133_DMAC::update_irq);
    // The port decides the security of an access: device_s passes false and device_ns passes true,
    // and the transaction's own attributes are not consulted. Debug accesses share the functions
    // of ordinary ones, so they have the same register side effects and fire the same traces.
    device_s.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx, false); });
    device_s.debugRead.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx, false); });
    device_s.write.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx, false); });
    device_s.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx, false); });
    device_ns.read.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx, true); });
    device_ns.debugRead.bindFunction([this](pv::ReadTransaction tx) { return busRead(tx, true); });
    device_ns.write.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx, true); });
    device_ns.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return busWrite(tx, true); });
    // Acts when the signal is set and ignores its release. The model is reset before forwardReset,
    // the same order as in resetCode.
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s != mfw::Signal::Set) return;
        powerOnReset(0);
        forwardReset(0);
    });
    timer_in.signal.bindFunction([this]() -> unsigned int { return timerExpired(); });
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_s_ns", &pvbus_s_ns);
    publishPort("clk_in", &clk_in);
    publishPort("reset_in", &reset_in);
    publishPort("pvbus_m", &pvbus_m);
    for (unsigned i = 0; i < irq_master_port.size(); ++i)
        publishPortArrayElement("irq_master_port", &irq_master_port[i], i);
    publishPort("irq_abort_master_port", &irq_abort_master_port);
    auto connect = [&](mfw::Port& a, mfw::Port& b) {
        // A refused connection throws out of the constructor, so a partly wired component is not
        // handed to the caller.
        if (!a.connectTo(b)) throw std::runtime_error(std::string(name) + ": a KD133_DMAC connection failed");
    };
    // A register access runs from the outer port through the slave child to device_s or device_ns.
    // The model's own traffic runs the other way, from the busmaster child to pvbus_m.
    connect(pvbus_s, busslave->findPort("pvbus_s"));
    connect(pvbus_s_ns, busslave_ns->findPort("pvbus_s"));
    connect(busslave->findPort("device"), device_s);
    connect(busslave_ns->findPort("device"), device_ns);
    connect(busmaster->findPort("pvbus_m"), pvbus_m);
    connect(clk_in, timer->findPort("clk_in"));
    connect(timer->findPort("timer_callback"), timer_in);
    connect(timer_control, timer->findPort("timer_control"));
    connect(master_control, busmaster->findPort("control"));
    reapplyParameters();
}

Component__KD133_DMAC::~Component__KD133_DMAC() = default;

// 0xFF marks an unknown name and initCode tests for it, so a real revision must not use that code.
uint32_t Component__KD133_DMAC::revisionCode(const std::string& revision) {
    if (revision == "r0p0") return 0x04;
    if (revision == "r1p0") return 0x14;
    if (revision == "r1p1") return 0x24;
    if (revision == "r1p2") return 0x34;
    return 0xFF;
}

// initCode calls this once and gives the model the result, so a parameter changed after init does
// not reach the model by this way. The finished structure passes through bounded before it is
// used.
qzs_kd133::DMAC::config_t Component__KD133_DMAC::configuration() const {
    qzs_kd133::DMAC::config_t c;
    c.revision = revisionCode(stringParameter("revision"));
    c.fifo_size = u32(intParameter("fifo_size"));
    c.max_transfer = u32(intParameter("max_transfer"));
    c.generate_clear = boolParameter("generate_clear");
    c.activate_delay = u32(intParameter("activate_delay"));
    c.p_max_irqs = u32(intParameter("p_max_irqs"));
    c.p_buffer_depth = u32(intParameter("p_buffer_depth"));
    c.p_lsq_read_size = u32(intParameter("p_lsq_read_size"));
    c.p_lsq_write_size = u32(intParameter("p_lsq_write_size"));
    c.p_read_issuing_capability = u32(intParameter("p_read_issuing_capability"));
    c.p_write_issuing_capability = u32(intParameter("p_write_issuing_capability"));
    c.p_axi_bus_width_param = u32(intParameter("p_axi_bus_width_param"));
    c.p_cache_line_words = u32(intParameter("p_cache_line_words"));
    c.p_cache_lines = u32(intParameter("p_cache_lines"));
    c.p_max_channels = u32(intParameter("p_max_channels"));
    c.p_controller_nsecure = boolParameter("p_controller_nsecure");
    c.p_irq_nsecure = u32(intParameter("p_irq_nsecure"));
    c.p_periph_nsecure = boolParameter("p_periph_nsecure");
    c.p_controller_boots = boolParameter("p_controller_boots");
    c.p_reset_pc = u32(intParameter("p_reset_pc"));
    c.p_max_periph = u32(intParameter("p_max_periph"));
    // Builds the names p_perip_request_acceptance_0 to p_perip_request_acceptance_31, one
    // parameter per array element.
    for (unsigned n = 0; n < 32; ++n)
        c.p_perip_request_acceptance[n] =
            u32(intParameter(("p_perip_request_acceptance_" + std::to_string(n)).c_str()));
    return qzs_kd133::DMAC::bounded(c);
}

void Component__KD133_DMAC::initCode() {
    forwardInit();
    // Without a debug object the trace pointer is null, and both the register traces and the model
    // are given that null.
    mfw::ComponentTrace* trace = debugObject() ? &debugObject()->componentTrace() : nullptr;
    registerTraces_.define(trace);
    debug_generator = master_control.createRandomContextTransactionGenerator();
    pv::TransactionGenerator* reads[qzs_kd133::DMAC::kChannels];
    pv::TransactionGenerator* writes[qzs_kd133::DMAC::kChannels];
    for (unsigned n = 0; n < qzs_kd133::DMAC::kChannels; ++n) {
        reads[n] = master_control.createTransactionGenerator.invokePointerResult();
        writes[n] = master_control.createTransactionGenerator.invokePointerResult();
        // A generator pointer can be null, so it is tested before use. The master ID is the
        // channel number, shared by the channel's read and write generators, which lets a bus
        // listener tell the channels apart. The two fetch generators get no ID here.
        if (reads[n]) reads[n]->setMasterID(n);
        if (writes[n]) writes[n]->setMasterID(n);
    }
    pv::TransactionGenerator* fetchSecure = master_control.createTransactionGenerator.invokePointerResult();
    pv::TransactionGenerator* fetchNonSecure = master_control.createTransactionGenerator.invokePointerResult();
    const std::string& revision = stringParameter("revision");
    // An unknown revision is reported but does not stop the start: the model is still initialised,
    // with 0xFF as the code that goes into the configuration.
    if (revisionCode(revision) == 0xFF) std::printf(" Unknown revision string %s for KD133\n", revision.c_str());
    model_.init(reads, writes, fetchSecure, fetchNonSecure, &model_port.protocol(), configuration(), trace);
}

void Component__KD133_DMAC::powerOnReset(int level) {
    (void)level;
    // The model returns the delay to its first wake-up. Zero means that it wants none, and the
    // timer is then left as it is.
    const unsigned ticks = model_.powerOnReset();
    if (ticks != 0) timer_control.set(ticks);
}

void Component__KD133_DMAC::resetCode(int level) {
    powerOnReset(level);
    forwardReset(level);
}

// The timer takes its next delay from the return value, so requests the model makes during the
// heartbeat are collected in pendingTicks_ and merged here. If signalHeartBeat returns 10 and the
// model also asked for 8 and then 6, the result is 6. With a return of 0, which stands for no
// request, the result is also 6.
unsigned Component__KD133_DMAC::timerExpired() {
    inTimer_ = true;
    pendingTicks_ = 0;
    const unsigned ticks = model_.signalHeartBeat();
    inTimer_ = false;
    if (pendingTicks_ == 0) return ticks;
    return ticks == 0 ? pendingTicks_ : std::min(ticks, pendingTicks_);
}

void Component__KD133_DMAC::message_printer(unsigned int severity, std::string text) {
    // Translates the model's severities 0 to 4 into the simulator's numbers; 4 becomes -2, for
    // example. Higher values are dropped before they can index past the table.
    static const int kSeverity[5] = {0, -1, 2, 1, -2};
    if (severity > 4) return;
    // The text is passed as an argument and not as the format, so a percent sign in a model
    // message is printed as it stands.
    printMessage(kSeverity[severity], "%s", text.c_str());
}

void Component__KD133_DMAC::wakeup_in_ticks(unsigned int ticks) {
    if (inTimer_) {
        // Zero means that nothing was asked yet, so the first request is taken as it is and later
        // ones can just bring the time forward.
        pendingTicks_ = pendingTicks_ == 0 ? ticks : std::min(pendingTicks_, ticks);
        return;
    }
    timer_control.set(ticks);
}

void Component__KD133_DMAC::cancel_wakeup_timer() { timer_control.cancel(); }

// An output nobody listens to is left alone.
void Component__KD133_DMAC::update_abort(bool level) {
    if (irq_abort_master_port.setValue.isUnbound()) return;
    irq_abort_master_port.setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

void Component__KD133_DMAC::update_irq(unsigned int resource, bool level) {
    // The size test has to come first, because it keeps the index of the second test inside the
    // array.
    if (resource >= irq_master_port.size() || irq_master_port[resource].setValue.isUnbound()) return;
    irq_master_port[resource].setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

pv::Tx_Result Component__KD133_DMAC::busRead(pv::ReadTransaction tx, bool ns) {
    const uint32_t address = static_cast<uint32_t>(tx.getAddress());
    // Registers are reached by aligned four-byte beats. Other accesses end in an abort before the
    // model sees them, so they have no side effect; the trace still shows them, with the abort
    // flag set and a fixed filler in place of a value.
    if (tx.getBeatBytes() != 4 || address % 4 != 0) {
        registerTraces_.register_read.fire(ns, address & 0xFFF, true, 0xFAFAFAFAu);
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    // The low 12 bits select the register, so address 0xF000 reads offset 0x000. The model is read
    // once and that value goes to both trace and bus, because a second read could repeat a side
    // effect.
    const uint32_t value = model_.readRegister(address & 0xFFF, ns);
    registerTraces_.register_read.fire(ns, address & 0xFFF, false, value);
    tx.setData(&value, 4);
    return pv::Tx_Result(pv::Tx_Result::OK);
}

pv::Tx_Result Component__KD133_DMAC::busWrite(pv::WriteTransaction tx, bool ns) {
    const uint32_t address = static_cast<uint32_t>(tx.getAddress());
    if (tx.getBeatBytes() != 4 || address % 4 != 0) {
        registerTraces_.register_write.fire(ns, address & 0xFFF, true, 0xFAFAFAFAu);
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    uint32_t value = 0;
    tx.getData(&value, 4);
    model_.writeRegister(address & 0xFFF, value, ns);
    // Fired after the model has taken the write, so whatever the write sets off in the model comes
    // before this event.
    registerTraces_.register_write.fire(ns, address & 0xFFF, false, value);
    return pv::Tx_Result(pv::Tx_Result::OK);
}

// Uses the secure view and passes the address on unmasked, so the caller gives the register offset
// itself.
uint32_t Component__KD133_DMAC::registerRead(uint32_t address) { return model_.readRegister(address, false); }

void Component__KD133_DMAC::registerWrite(uint32_t address, uint32_t value) {
    model_.writeRegister(address, value, false);
}

// One debug access per request, as DebugRead or DebugWrite through the random-context
// generator: a bus listener sees the debugger's request as it was made.
mfw::AccessFuncResult Component__KD133_DMAC::debugAccess(bool write, uint32_t space, uint64_t offset, uint32_t count,
                                                         uint64_t* values, uint32_t unit) {
    // Requests up to this many bytes, such as 128 units of 8, use the stack; larger ones are
    // allocated.
    constexpr std::size_t kLocalBuffer = 1024;
    // A space number holds the master ID above a security bit: space 5 is master 2, non-secure.
    // Spaces from 16 up are refused.
    const uint32_t master = space / 2;
    if (master >= 8) return vrtapi::HUVE_STATUS_IllegalArgument;
    // The size code is the base-two logarithm of the unit, so 8 bytes give 3.
    int32_t sizeCode = -1;
    switch (unit) {
    case 1: sizeCode = 0; break;
    case 2: sizeCode = 1; break;
    case 4: sizeCode = 2; break;
    case 8: sizeCode = 3; break;
    default: return vrtapi::HUVE_STATUS_IllegalArgument;
    }
    if (!debug_generator) return vrtapi::HUVE_STATUS_GeneralError;
    if (count == 0) return vrtapi::HUVE_STATUS_OK;
    pv::TransactionAttributes a;
    a.attributeWord = kDebugAttributes | ((space & 1) ? pv::TransactionAttributes::NON_SECURE : 0u);
    a.masterId = master;
    // The count is widened before the multiplication, so the product is formed in size_t and not
    // in 32 bits.
    const std::size_t bytes = std::size_t(count) * unit;
    uint8_t local[kLocalBuffer];
    std::unique_ptr<uint8_t[]> allocated;
    uint8_t* buffer = local;
    if (bytes > kLocalBuffer) {
        // The nothrow form turns a failed allocation into a status for the debugger instead of an
        // exception.
        allocated.reset(new (std::nothrow) uint8_t[bytes]);
        if (!allocated) return vrtapi::HUVE_STATUS_GeneralError;
        buffer = allocated.get();
    }
    // Values are laid out lowest byte first: 0x11223344 with a unit of 4 becomes 44 33 22 11. Bits
    // above the unit's width are dropped.
    if (write)
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t b = 0; b < unit; ++b) buffer[std::size_t(i) * unit + b] = uint8_t(values[i] >> (8 * b));
    pv::CoherentOperationRecord op;
    op.aceOperation = write ? ACE::DebugWrite : ACE::DebugRead;
    pv::AccessContext c;
    c.sizeCode = sizeCode;
    c.data = buffer;
    c.beatCount = count;
    // Offsets count units, not bytes: offset 0x100 with a unit of 4 is byte address 0x400.
    const uint64_t address = offset * unit;
    const pv::Tx_Result r = write ? debug_generator->writeWithContext(&a, &op, address, c)
                                  : debug_generator->readWithContext(&a, &op, address, c);
    // The caller's values are filled in after this test, so a failed read leaves them unchanged.
    if (r != pv::Tx_Result::OK) return vrtapi::HUVE_STATUS_PermissionDenied;
    if (!write)
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            for (uint32_t b = 0; b < unit; ++b) v |= uint64_t(buffer[std::size_t(i) * unit + b]) << (8 * b);
            values[i] = v;
        }
    return vrtapi::HUVE_STATUS_OK;
}

mfw::AccessFuncResult Component__KD133_DMAC::debugMemoryRead(uint32_t space, uint64_t address, uint32_t count,
                                                             uint64_t* values, uint32_t unit) {
    return debugAccess(false, space, address, count, values, unit);
}

mfw::AccessFuncResult Component__KD133_DMAC::debugMemoryWrite(uint32_t space, uint64_t address, uint32_t count,
                                                              const uint64_t* values, uint32_t unit) {
    // debugAccess has one signature for both directions. With write set it just reads from values,
    // so the cast does not lead to a change of the caller's data.
    return debugAccess(true, space, address, count, const_cast<uint64_t*>(values), unit);
}

mfw::AccessFuncResult Component__KD133_DMAC::debugWrite(uint32_t space, uint32_t, uint64_t offset, uint32_t count,
                                                        const uint64_t* values, bool,
                                                        const mfw::HUVEMemAccessInfo& info) {
    // A unit size of zero counts as single bytes, because debugAccess refuses a unit of 0.
    return debugMemoryWrite(space, offset, count, values, info.bytesPerUnit ? info.bytesPerUnit : 1);
}

mfw::AccessFuncResult Component__KD133_DMAC::debugRead(uint32_t space, uint32_t, uint64_t offset, uint32_t count,
                                                       uint64_t* values, bool, const mfw::HUVEMemAccessInfo& info) {
    return debugMemoryRead(space, offset, count, values, info.bytesPerUnit ? info.bytesPerUnit : 1);
}

vrtapi::HUVEReturn_t Component__KD133_DMAC_HUVE::HUVERegGetMap(uint32_t groupID, uint32_t start, uint32_t desired,
                                                              uint32_t* actual, vrtapi::HUVERegInfo_t* reg) {
    const vrtapi::HUVEReturn_t r =
        gen::MemoryHUVE<Component__KD133_DMAC>::HUVERegGetMap(groupID, start, desired, actual, reg);
    if (r != vrtapi::HUVE_STATUS_OK || !actual || !reg) return r;
    // The base class may return a slice that begins at start, so position i says nothing about the
    // table row. Entries are matched by name instead, and those that name a program counter row
    // are marked as such.
    for (uint32_t i = 0; i < *actual; ++i)
        for (std::size_t k = 0; k < dma::regs::kViewCount; ++k) {
            const dma::regs::Row& row = dma::regs::kRows[dma::regs::kViewRows[k]];
            if (row.viewKind == dma::regs::ViewKind::ProgramCounter && std::strcmp(reg[i].name, row.viewName) == 0)
                reg[i].display = vrtapi::HUVE_REGTYPE_PC;
        }
    return r;
}

void Component__KD133_DMAC::defineDebugItems() { ComponentShell::buildDebugRegisterMap(); }

void Component__KD133_DMAC::mergeChildHUVEMap(const std::string& prefix, const HUVEMap& childMap) {
    ComponentShell::addChildHUVEEntries(prefix, childMap);
}

std::unique_ptr<mfw::HUVEBase> Component__KD133_DMAC::createDebugObject() {
    return std::make_unique<Component__KD133_DMAC_HUVE>(this, context());
}

} // namespace Quorvel_Top_NMS

// A call ties the caller to this object file and on to the clock models. The test fixture makes it
// before asking for a factory by name.
void dma::linkModels() { clocks::linkModels(); }

GEN_COMPONENT_FACTORY(KD133_DMAC, Quorvel_Top_NMS::Component__KD133_DMAC);
