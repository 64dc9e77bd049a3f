#include "memory/warning_memory.h"

#include <cstring>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties warningProperties() {
    gen::ShellProperties p;
    p.componentName = "WarningMemory";
    p.componentType = "Peripheral";
    p.description = "Memory that prints warnings, and RAZ/WIs or aborts";
    p.documentationFile = "WarningMemory.pdf";
    return p;
}

uint32_t accessBytes(const pv::TransactionBase& tx) { return tx.getBeatBytes(); }
} // namespace

Component__WarningMemory::Component__WarningMemory(const char* name, mfw::SimulationContext* context,
                                                   const mfw::Params& params)
    : gen::ComponentShell("WarningMemory", name, context, params, warningProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* slave = createChild("busslave");
    finishControl();
    device.read.bindFunction([this](pv::ReadTransaction&& tx) { return read(tx); });
    device.write.bindFunction([this](const pv::WriteTransaction& tx) { return write(tx); });
    device.debugRead.bindFunction([this](pv::ReadTransaction&& tx) { return debugRead(tx); });
    device.debugWrite.bindFunction([this](const pv::WriteTransaction& tx) { return debugWrite(tx); });
    publishPort("pvbus", &pvbus);
    pvbus.connectTo(slave->findPort("pvbus_s"));
    slave->findPort("device").connectTo(device);
    reapplyParameters();
}

void Component__WarningMemory::fillReadData(pv::ReadTransaction& tx) const {
    uint64_t value = uintParameter("read_data");
    uint8_t source[8];
    for (int i = 0; i < 8; ++i) source[i] = static_cast<uint8_t>(value >> (8 * i));
    uint32_t bytes = accessBytes(tx);
    if (bytes == 0) return;
    uint8_t out[16] = {};
    // Lanes past the eighth byte of the value read as zero.
    unsigned start = bytes >= 8 ? 0 : static_cast<unsigned>(tx.getAddress() & 7u);
    for (uint32_t i = 0; i < bytes && i < sizeof out; ++i)
        if (start + i < 8) out[i] = source[start + i];
    tx.setData(out, bytes);
}

pv::Tx_Result Component__WarningMemory::read(pv::ReadTransaction& tx) {
    bool warn = boolParameter("warn_on_reads");
    if (boolParameter("abort_on_reads")) {
        if (warn)
            printMessage(0, "%s: Read %d bytes from 0x%lx%s.\n", stringParameter("warning").c_str(),
                         int(accessBytes(tx)), static_cast<unsigned long>(tx.getAddress()), ". Aborting");
        return pv::Tx_Result::ABORT;
    }
    if (warn)
        printMessage(0, "%s: Read %d bytes from 0x%lx%s.\n", stringParameter("warning").c_str(),
                     int(accessBytes(tx)), static_cast<unsigned long>(tx.getAddress()), "");
    fillReadData(tx);
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__WarningMemory::write(const pv::WriteTransaction& tx) {
    bool abort = boolParameter("abort_on_writes");
    if (boolParameter("warn_on_writes")) {
        uint32_t bytes = accessBytes(tx);
        uint8_t b[8] = {};
        tx.getData(b, bytes < 8 ? bytes : 8);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= uint64_t(b[i]) << (8 * i);
        printMessage(0, "%s: Write %d bytes 0x%lx to 0x%lx. %s.\n", stringParameter("warning").c_str(), int(bytes),
                     static_cast<unsigned long>(value), static_cast<unsigned long>(tx.getAddress()),
                     abort ? "Aborting" : "Ignoring");
    }
    return abort ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

pv::Tx_Result Component__WarningMemory::debugRead(pv::ReadTransaction& tx) {
    if (boolParameter("abort_on_reads")) return pv::Tx_Result::ABORT;
    fillReadData(tx);
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__WarningMemory::debugWrite(const pv::WriteTransaction&) {
    return boolParameter("abort_on_writes") ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(WarningMemory, Quorvel_Top_NMS::Component__WarningMemory);
