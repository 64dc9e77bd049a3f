/*
 * Presents two counter cores as one 4 KiB register block on the bus. A transaction is checked for
 * size and alignment, its offset picks the counter and the register, and the work is passed to
 * that core. Debug accesses take the same path, so a debug write restarts a count just as a normal
 * one does.
 */
#include "timers/dual_timer.h"

#include "gen/component_shell.h"
#include "timers/bus_access.h"

namespace timers {

namespace {
constexpr uint32_t kIdentification[8] = {0x08, 0x12, 0x15, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
}

DualTimerCore::DualTimerCore(CounterModuleCore& counter0, CounterModuleCore& counter1)
    : counter0_(counter0), counter1_(counter1) {
    device.read.bindImplementation(this, &DualTimerCore::read);
    device.write.bindImplementation(this, &DualTimerCore::write);
    device.debugRead.bindImplementation(this, &DualTimerCore::read);
    device.debugWrite.bindImplementation(this, &DualTimerCore::write);
}

uint32_t DualTimerCore::readRegister(uint32_t offset) {
    offset &= 0xFFF & ~3u;
    // One table byte per word: offset 0xFF0 gives index 4, and the masking above keeps the index
    // at 7 or less.
    if (offset >= 0xFE0) return kIdentification[(offset - 0xFE0) / 4];
    if (offset >= 0x40) return 0;
    // The counters occupy 0x20 bytes apiece, so offset 0x28 is register 0x08 of the second one.
    CounterModuleCore& c = offset < 0x20 ? counter0_ : counter1_;
    switch (offset & 0x1F) {
    case 0x00: return c.getLoad();
    case 0x04: return c.getValue();
    case 0x08: return c.readControl();
    case 0x0C: return 0xFF;
    case 0x10: return c.getRIS();
    case 0x14: return c.getMIS();
    case 0x18: return c.getBGLoad();
    default: return 0;
    }
}

void DualTimerCore::writeRegister(uint32_t offset, uint32_t value) {
    offset &= 0xFFF;
    // Writes to the identification area or to an unaligned offset are dropped without an error.
    if (offset >= 0x40 || (offset & 3) != 0) return;
    CounterModuleCore& c = offset < 0x20 ? counter0_ : counter1_;
    switch (offset & 0x1F) {
    case 0x00: c.setLoad(value); break;
    case 0x08: c.writeControl(value); break;
    case 0x0C: c.clearInterrupt(); break;
    case 0x18: c.setBGLoad(value); break;
    default: break;
    }
}

pv::Tx_Result DualTimerCore::read(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    if (bytes == 0 || bytes > 4 || !isAligned(t.getAddress(), bytes)) return pv::Tx_Result::ABORT;
    gen::setData32(t, readRegister(static_cast<uint32_t>(t.getAddress())));
    return pv::Tx_Result::OK;
}

pv::Tx_Result DualTimerCore::write(pv::WriteTransaction t) {
    // Registers are written whole, so narrower writes abort although narrower reads are accepted.
    if (accessBytes(t) != 4 || !isAligned(t.getAddress(), 4)) return pv::Tx_Result::ABORT;
    writeRegister(static_cast<uint32_t>(t.getAddress()), gen::getData32(t));
    return pv::Tx_Result::OK;
}

} // namespace timers
