/*
 * Puts a set of registers on a memory-mapped bus and reports accesses to them through trace
 * sources. A bus transaction is reduced to a RegisterAccess, the handler looks up the register at
 * its offset, and a shared check rejects reserved, secure-only and wrongly sized accesses before
 * the register is read or written. A null register or a zero status becomes a bus abort; anything
 * else completes as OK. The trace fields are defined in the constructor, ahead of any bus traffic.
 * Separate helpers list a bank in a debugger's register view and reset its values.
 */
#include "hln310/register_interface.h"

#include "hln310/mesh_trace.h"
#include "hln310/register_handler_base.h"

namespace HLN310Interconnect {

namespace {

// Guards each fire in this file, so event arguments such as the register read-back are not
// evaluated when nobody listens.
bool enabled(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }

template <class Source>
void offsetField(Source* s) {
    trace_source_details::base& b = *s;
    b.addField(s, "OFFSET", "Offset of address within the HLN310.", 0, 4);
}
template <class Source>
void valueField(Source* s, const char* text) {
    trace_source_details::base& b = *s;
    b.addField(s, "VALUE", text, 0, 8);
}
template <class Source>
void nameField(Source* s, const char* text) {
    trace_source_details::base& b = *s;
    b.addField(s, "REG_NAME", text, 5, 0, 40);
}
template <class Source>
void nsField(Source* s) {
    trace_source_details::base& b = *s;
    b.addField(s, "NS", "Access is non-secure.", 2, 1);
}

} // namespace

// Fields are added in the same order as the arguments of the matching fire() call: offset, value,
// read-back value, non-secure flag, name. Change both together.
void simple_register_interface::write_trace_t::defineFields() {
    defaultNameAndDescription("MemoryMapped_Write", "Trace write to a memory-mapped register.");
    offsetField(this);
    valueField(this, "Value written.");
    addField("UPDATED_VALUE",
             "New value read back from the register; for write-only registers this will be equal to VALUE.", 0, 8);
    nsField(this);
    nameField(this, "Name of the register being written.");
}

void simple_register_interface::read_trace_t::defineFields() {
    defaultNameAndDescription("MemoryMapped_Read", "Trace read from a memory-mapped register.");
    offsetField(this);
    valueField(this, "Value returned.");
    nsField(this);
    nameField(this, "Name of the register being read.");
}

// The %{...} placeholders in the message pick fields by name, so REG_NAME and VALUE must stay
// defined below.
void simple_register_interface::trace_write_read_only_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg",
                              "DISPLAY Read-only register %{REG_NAME} attempting to be written with value %{VALUE}.");
    offsetField(this);
    valueField(this, "Value written.");
    nameField(this, "Name of the register being written.");
}

void simple_register_interface::trace_read_write_only_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg",
                              "DISPLAY Write-only register %{REG_NAME} attempting to be read.");
    offsetField(this);
    nameField(this, "Name of the register being read.");
}

// There is no REG_NAME field because no register exists at a reserved offset.
void simple_register_interface::trace_write_reserved_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.MemoryMapped_WriteReserved",
                              "DISPLAY Reserved location attempting to be written with value %{VALUE}.");
    offsetField(this);
    valueField(this, "Value written.");
}

void simple_register_interface::trace_read_reserved_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.MemoryMapped_ReadReserved", "DISPLAY Reserved location attempting to be read.");
    offsetField(this);
}

void simple_register_interface::trace_nsaccess_to_secure_register_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.MemoryMapped_NonSecureAccess",
                              "DISPLAY Secure location attempting to be read from non-secure regime.");
    offsetField(this);
}

// Creates no bus slave and leaves spaceSize unset; attachBusSlave() must run before the bus can
// reach the registers. Only a pointer to the handler is kept, so it must outlive this component.
simple_register_interface::simple_register_interface(const std::string& name, mfw::SimulationContext* context,
                                                     const RegisterHandlerBase& registers)
    : mfw::Component(name, context), slaveName_(name + ":bus_slave"), handler(&registers) {
    writeTrace.defineFields();
    readTrace.defineFields();
    writeReadOnlyTrace.defineFields();
    readWriteOnlyTrace.defineFields();
    writeReservedTrace.defineFields();
    readReservedTrace.defineFields();
    nonSecureTrace.defineFields();
}

simple_register_interface::simple_register_interface(const std::string& name, mfw::SimulationContext* context,
                                                     const RegisterHandlerBase& registers, uint32_t size)
    : simple_register_interface(name, context, registers) {
    attachBusSlave(context, size);
}

// A second call returns at once and its size is ignored.
void simple_register_interface::attachBusSlave(mfw::SimulationContext* context, uint32_t size) {
    if (slave_)
        return; // once: the bus side is made with the component
    // accessOf() uses spaceSize - 1 as an address mask, so the size must be a power of two.
    spaceSize = size;
    // Beats wider than 8 bytes reach the registers as 8-byte beats.
    slave_.reset(pv::BusSlave::create(slaveName_, context, size, 3));
    addChild(slave_.get());
    publishSlavePort("pvbus_s", &slave_->pvbus_s);
    // The four callbacks differ only in direction and in the debug flag. They capture this, and
    // are bound before the slave is connected to the port.
    device.read.bindFunction([this](pv::ReadTransaction&& t) { return busRead(t, false); });
    device.write.bindFunction([this](const pv::WriteTransaction& t) { return busWrite(t, false); });
    device.debugRead.bindFunction([this](pv::ReadTransaction&& t) { return busRead(t, true); });
    device.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return busWrite(t, true); });
    slave_->device.connectTo(device);
    slave_->setAccess(0, spaceSize, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
}

// The port and the child link are withdrawn while the slave still exists, since both refer to it.
// Nothing was published if no slave was attached.
simple_register_interface::~simple_register_interface() {
    if (!slave_)
        return;
    unpublishPort("pvbus_s");
    removeChild(slave_.get()); // the slave is deleted here, with the port it serves
}

// A transaction without attributes counts as secure. A beat of neither 8 nor 4 bytes leaves both
// width flags false, which reach() later rejects. The caller fills in the debug flag.
RegisterAccess simple_register_interface::accessOf(const pv::TransactionBase& tx, bool read) const {
    RegisterAccess a;
    a.nonSecure = tx.getAttributes() && tx.getAttributes()->isNonSecure();
    a.isRead = read;
    a.is64 = tx.getBeatBytes() == 8;
    a.is32 = tx.getBeatBytes() == 4;
    // Keeps only the offset within the space: with a size of 0x10000, address 0x12345 gives
    // 0x2345.
    a.offset = uint32_t(tx.getAddress()) & (spaceSize - 1);
    return a;
}

// Debug reads take the same path as ordinary ones, events included; only a.debug lets the register
// tell them apart.
pv::Tx_Result simple_register_interface::busRead(pv::ReadTransaction& tx, bool debug) {
    RegisterAccess a = accessOf(tx, true);
    a.debug = debug;
    return readRegisterAccess(a, tx) ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::ABORT);
}

pv::Tx_Result simple_register_interface::busWrite(const pv::WriteTransaction& tx, bool debug) {
    RegisterAccess a = accessOf(tx, false);
    a.debug = debug;
    return writeRegisterAccess(a, tx) ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::ABORT);
}

// Returns the register, or null when the access must abort. The order decides which event fires: a
// reserved offset is reported first whatever the width or security, then a non-secure access to a
// secure-only register. The callback lets reads and writes report reserved offsets through their
// own trace sources.
template <class Reserved>
Register* simple_register_interface::reach(const RegisterAccess& a, Reserved&& reserved) {
    Register* r = handler->registerAt(a.offset);
    if (!r) {
        reserved();
        return nullptr;
    }
    if (r->isSecureOnly() && a.nonSecure) {
        if (enabled(nonSecureTrace))
            fire_trace_event_u32(nonSecureTrace, a.offset);
        return nullptr;
    }
    // Accesses of 1, 2 or 16 bytes to a register fail without an event.
    return a.is64 || a.is32 ? r : nullptr;
}

bool simple_register_interface::readRegisterAccess(const RegisterAccess& a, pv::ReadTransaction& tx) {
    Register* const r = reach(a, [&] {
        if (enabled(readReservedTrace))
            fire_trace_event_u32(readReservedTrace, a.offset);
    });
    if (!r)
        return false;
    uint64_t value = 0;
    // Starts as success, so reading a write-only register completes OK on the bus.
    uint32_t status = 1;
    if (r->isWriteOnly()) {
        // No register value is read: the transaction's data is left as the requester gave it,
        // and the event reports 0.
        if (enabled(readWriteOnlyTrace))
            readWriteOnlyTrace.fire(a.offset, r->name().c_str());
    } else {
        if (a.is64) {
            status = r->read64(a, &value);
            tx.setData64(value);
        } else {
            uint32_t word = 0;
            status = r->read32(a, &word);
            value = word;
            tx.setData32(word);
        }
    }
    // Also fires for write-only registers and for reads whose status is 0.
    if (enabled(readTrace))
        readTrace.fire(a.offset, value, a.nonSecure != 0, r->name().c_str());
    return status != 0;
}

bool simple_register_interface::writeRegisterAccess(const RegisterAccess& a, const pv::WriteTransaction& tx) {
    // Fetched before the lookup because the reserved event reports it. Starting from zero keeps
    // the bytes a short beat does not supply at 0.
    uint64_t value = 0;
    // Of an access that is not 8 bytes wide, the low word; of a narrower one, only its own bytes.
    tx.getData(&value, a.is64 ? 8 : std::min<uint32_t>(tx.getBeatBytes(), 4));
    Register* const r = reach(a, [&] {
        if (enabled(writeReservedTrace))
            writeReservedTrace.fire(a.offset, value);
    });
    if (!r)
        return false;
    uint32_t status = 1;
    // The first match wins: read-only, then reset-on-write, then a real store. A write to a
    // read-only register changes nothing yet still returns OK.
    if (r->isReadOnly()) {
        if (enabled(writeReadOnlyTrace))
            writeReadOnlyTrace.fire(a.offset, value, r->name().c_str());
    } else if (r->isResetOnWrite()) {
        // The written value is ignored; any write restores the reset state.
        r->reset();
    } else if (a.is64 && !r->isNarrow()) {
        status = r->write64(a, value);
    } else {
        // Takes 4-byte writes and also 8-byte writes to narrow registers, which lose their upper
        // half: 0x1122334455667788 stores 0x55667788.
        status = r->write32(a, uint32_t(value));
    }
    // get() runs after the store, so the event shows what the register really holds, which may
    // differ from the value written.
    if (enabled(writeTrace))
        writeTrace.fire(a.offset, value, r->get(), a.nonSecure != 0, r->name().c_str());
    return status != 0;
}

// The debugger's accesses go straight to the bank by key, bypassing reach() and this component's
// trace events. The callbacks hold a pointer to the bank, so it must outlive their use.
void simple_register_interface::addBankToDebugView(NodeBank& bank, qzs::HUVEInterface& debug,
                                                   const std::string& group) {
    NodeBank* b = &bank;
    debug.addRegisterGroup(
        group.c_str(),
        [b](uint32_t id, uint8_t* value, bool) -> mfw::AccessFuncResult {
            return b->debugReadRegister(id, value) == 0 ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
        },
        [b](uint32_t id, uint8_t* value, bool) -> mfw::AccessFuncResult {
            uint64_t v = 0;
            // Builds the value from the top byte down, with value[0] lowest: bytes 78 56 34 12 00
            // 00 00 00 give 0x12345678. All eight bytes are read, so the buffer must hold that
            // many.
            for (int i = 7; i >= 0; --i)
                v = v << 8 | value[i];
            return b->debugWriteRegister(id, &v) == 0 ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
        });
    const Register* previous = nullptr;
    bank.forEachWord([&](uint32_t key, const RegisterSlot& s) {
        // A register filling several consecutive words is visited once per word; it is listed only
        // under the first key. This relies on those visits being adjacent.
        if (s.reg == previous)
            return;
        previous = s.reg;
        const uint32_t attribute =
            s.reg->isReadOnly() ? vrtapi::HUVE_REG_READ_ONLY : s.reg->isWriteOnly() ? vrtapi::HUVE_REG_WRITE_ONLY : vrtapi::HUVE_REG_READ_WRITE;
        debug.addRegisterString(s.reg->name(), key, 64, s.reg->secondName(), attribute, 0, vrtapi::HUVE_REGTYPE_HEX, -1);
    });
}

// Has no duplicate check, so a register that fills two words is reset twice.
void simple_register_interface::resetBank(NodeBank& bank) {
    // Values only: the secure-only flags keep what the overrides last made them.
    bank.forEachWord([](uint32_t, const RegisterSlot& s) { s.reg->reset(); });
}

} // namespace HLN310Interconnect
