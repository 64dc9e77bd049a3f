#include "ahciregisters_registers.h"
#include "pv/transaction.h"
#include "sata/ahci.h"

#include <cstring>

namespace ahci_ns {

namespace {

constexpr uint32_t kGhcEnd = 0x2C;
constexpr uint32_t kPortBase = 0x100, kPortEnd = 0x1100;

static_assert(regs::kRowCount == 11 + ahci_registers_t::kPortRegisters, "register table and port set differ");

ahci_register_t fromRow(const regs::Row& row) {
    ahci_register_t r;
    r.value = r.reset = row.reset;
    r.writeMask = row.writeMask;
    r.writable = row.writeMask != 0;
    r.abbreviation = row.name;
    r.description = row.text;
    r.hook = row.hook;
    return r;
}

// The port set's rows in offset order; PxVS answers at 0x70 to 0x7C.
int portRowOf(uint32_t portOffset) {
    if (portOffset >= 0x70) portOffset = 0x70;
    for (std::size_t i = 11; i < regs::kRowCount; ++i)
        if (regs::kRows[i].offset == portOffset) return int(i - 11);
    return -1;
}

} // namespace

int ahci_registers_t::slotOf(uint32_t portOffset) { return portRowOf(portOffset & 0x7C); }

ahci_registers_t::ahci_registers_t(ahci_sata_t& controller) : controller_(controller) {
    for (uint32_t i = 0; i < 11; ++i) ghc_.regs[i] = fromRow(regs::kRows[i]);
    for (uint32_t p = 0; p < kPorts; ++p) {
        ports_[p].attach(*this, p);
        for (std::size_t i = 11; i < regs::kRowCount; ++i) ports_[p].regs[i - 11] = fromRow(regs::kRows[i]);
    }
}

ahci_register_t& ahci_registers_t::scratch() {
    scratch_.value = 0;
    return scratch_;
}

ahci_register_t& ahci_registers_t::get_ghc_register(uint32_t offset) {
    if (offset < kGhcEnd && !(offset & 3)) return ghc_.regs[offset / 4];
    if (offset < kGhcEnd) invalidWindowOffset(offset);
    return scratch();
}

ahci_register_t& ahci_registers_t::get_port_register(uint32_t port, uint32_t portOffset) {
    const int s = (portOffset & 3) || portOffset > 0x7C ? -1 : slotOf(portOffset);
    if (port < kPorts && s >= 0) return ports_[port].regs[size_t(s)];
    AhciTrace& t = controller_.trace();
    if (t.invalidRegister.on()) t.invalidRegister.fire(portOffset, uint8_t(port));
    return scratch();
}

// One 32-bit read of a register, traced; `valid` false for an offset without one. `window`
// names an access outside both spaces; `upper` is the upper half of a 64-bit read of the global
// space, a global access even past its last register.
uint32_t ahci_registers_t::read32(uint64_t o, bool& valid, uint64_t window, bool upper) {
    AhciTrace& t = controller_.trace();
    valid = true;
    if (o < kGhcEnd || upper) return ghc_.read(uint32_t(o), valid);
    if (o >= kPortBase && o < kPortEnd) return ports_[uint32_t(o - kPortBase) >> 7].read(uint32_t(o) & 0x7C, valid);
    if (t.invalidRegister.on()) t.invalidRegister.fire(window, 0xFF);
    valid = false;
    return 0;
}

uint32_t ghc_registers_t::read(uint32_t offset, bool& valid) {
    AhciTrace& t = file_.controller_.trace();
    uint32_t v = 0;
    valid = offset < kGhcEnd;
    if (valid) v = regs[offset / 4].value;
    else if (t.invalidRegister.on()) t.invalidRegister.fire(offset, 0xFF);
    if (t.ghcRead.on()) t.ghcRead.fire(offset, ghc_enum_t(offset), v);
    return v;
}

void ghc_registers_t::write(uint32_t offset, uint32_t value, uint32_t lanes) {
    AhciTrace& t = file_.controller_.trace();
    if (t.ghcWrite.on()) t.ghcWrite.fire(offset, ghc_enum_t(offset), value);
    if (offset >= kGhcEnd) {
        if (t.invalidRegister.on()) t.invalidRegister.fire(offset, 0xFF);
        return;
    }
    file_.store(regs[offset / 4], value, lanes, -1);
}

uint32_t port_registers_t::read(uint32_t off, bool& valid) {
    AhciTrace& t = file_->controller_.trace();
    const int s = ahci_registers_t::slotOf(off);
    valid = s >= 0;
    if (!valid) {
        if (t.invalidRegister.on()) t.invalidRegister.fire(off, uint8_t(port_));
        return 0;
    }
    const uint32_t v = regs[size_t(s)].value;
    if (t.portRead.on()) t.portRead.fire(uint8_t(port_), off, port_enum_t(off), v);
    return v;
}

void port_registers_t::write(uint32_t off, uint32_t value, uint32_t lanes) {
    AhciTrace& t = file_->controller_.trace();
    if (t.portWrite.on()) t.portWrite.fire(uint8_t(port_), off, port_enum_t(off), value);
    const int s = ahci_registers_t::slotOf(off);
    if (s < 0) {
        if (t.invalidRegister.on()) t.invalidRegister.fire(off, uint8_t(port_));
        return;
    }
    file_->store(regs[size_t(s)], value, lanes, int(port_));
}

// A port offset without a register is reported here too: a narrow write looks it up before its
// own write does.
uint32_t ahci_registers_t::peek(uint64_t o) {
    if (o < kGhcEnd) return ghc_.regs[o / 4].value;
    if (o >= kPortBase && o < kPortEnd) {
        const uint32_t p = uint32_t(o - kPortBase) >> 7, off = uint32_t(o) & 0x7C;
        const int s = slotOf(off);
        if (s >= 0) return ports_[p].regs[size_t(s)].value;
        AhciTrace& t = controller_.trace();
        if (t.invalidRegister.on()) t.invalidRegister.fire(off, uint8_t(p));
    }
    return 0;
}

// The access routine: hook by name, then the mask. `lanes` are the bytes the access wrote, so
// the port write-one-to-clear registers clear only what was written; GHC.IS takes the merged word,
// pending port interrupts keep their bits.
void ahci_registers_t::store(ahci_register_t& r, uint32_t w, uint32_t lanes, int port) {
    if (!r.writable) return;
    command_engine_t& e = controller_.engine();
    uint32_t& reg = r.value;
    const uint32_t mask = r.writeMask;
    uint32_t merge = w;
    const std::string hook = r.hook;
    if (hook == "clear") {
        merge = reg & ~(w & mask & lanes);
    } else if (hook == "ghc") {
        merge = w & ~1u; // HR reads 0
        if (w & 1) controller_.controller_reset();
        if ((w & 2) && !(reg & 2) && ghc_.regs[2].value != 0) {
            reg |= 2;
            raise_msi_if_pending();
        }
    } else if (hook == "is") {
        const uint32_t old = reg;
        uint32_t next = old & ~w;
        for (uint32_t i = 0; i < kPorts; ++i)
            if (ports_[i].regs[4].value & ports_[i].regs[5].value) next |= 1u << i;
        if ((old & ~next) && next) {
            reg = next;
            if (ghc_.regs[1].value & 2) send_msi();
        }
        merge = next;
    } else if (hook == "enable") {
        const uint32_t old = reg;
        const uint32_t next = (w & mask) | (old & ~mask);
        reg = next;
        const uint32_t newly = next & ~old & ports_[port].regs[4].value;
        for (uint32_t b = 0; b < 32; ++b)
            if (newly & (1u << b)) e.raise_port_interrupt(uint32_t(port), b);
        merge = next;
    } else if (hook == "command") {
        e.set_running(uint32_t(port), w & 1);
    } else if (hook == "issue") {
        reg = 0;
        // Each run of consecutive issued slots is one hand-off, lowest first, so a slot that was
        // not issued is never fetched.
        if (!w) e.set_current_slot(uint32_t(port), 0);
        for (uint32_t s = 0; s < 32;) {
            if (!(w >> s & 1)) {
                ++s;
                continue;
            }
            uint32_t n = 0;
            while (s + n < 32 && (w >> (s + n) & 1)) ++n;
            e.set_current_slot(uint32_t(port), s);
            e.process_command_list(uint32_t(port), n);
            s += n;
        }
        return; // PxCI reads 0: the engine took the commands over
    }
    reg = (merge & mask) | (reg & ~mask);
}

void ahci_registers_t::write32(uint64_t o, uint32_t value, uint32_t lanes, uint64_t window, bool upper) {
    AhciTrace& t = controller_.trace();
    if (o < kGhcEnd || upper) return ghc_.write(uint32_t(o), value, lanes);
    if (o >= kPortBase && o < kPortEnd)
        return ports_[uint32_t(o - kPortBase) >> 7].write(uint32_t(o) & 0x7C, value, lanes);
    if (t.invalidRegister.on()) t.invalidRegister.fire(window, 0xFF);
}

namespace {
// The next register of a 64-bit access: the following global one, or the same port's.
uint64_t nextOf(uint64_t o) {
    if (o >= kPortBase && o < kPortEnd) return (o & ~uint64_t(0x7F)) | ((o + 4) & 0x7C);
    return o + 4;
}
// A 64-bit access at a port's last register runs past its set: the upper half has no register
// (it must not wrap round to PxCLB of the same port).
bool upperPastPort(uint64_t o) { return o >= kPortBase && o < kPortEnd && (o & 0x7C) == 0x7C; }
bool inside(uint64_t o) { return o < kGhcEnd || (o >= kPortBase && o < kPortEnd); }
// 0 to 3 for 8 to 64 bits; 4 and up for wider powers of two; 0xFF for other sizes. Of one beat:
// a burst reaches the window a beat at a time, each call owning one beat of the data buffer.
uint32_t widthCode(const pv::TransactionBase& tx) {
    const int32_t code = tx.record()->sizeCode;
    return code < 0 ? 0xFFu : uint32_t(code);
}
uint64_t dataOf(const pv::WriteTransaction& tx, uint32_t bytes) {
    uint64_t v = 0;
    tx.getData(&v, bytes);
    return v;
}
} // namespace

pv::Tx_Result ahci_registers_t::read(pv::ReadTransaction tx) {
    const uint64_t o = tx.getAddress();
    const uint64_t a = o & ~uint64_t(3);
    const uint32_t width = widthCode(tx);
    bool valid = false;
    const uint32_t v = read32(a, valid, o);
    switch (width) {
    case 0: { const uint8_t b = uint8_t(v >> (8 * (o & 3))); tx.setData(&b, 1); break; }
    case 1: { const uint16_t h = uint16_t(v >> (16 * ((o >> 1) & 1))); tx.setData(&h, 2); break; }
    case 2: tx.setData(&v, 4); break;
    case 3: {
        uint32_t w = 0;
        if (upperPastPort(a)) invalidPortOffset(a);
        else if (inside(a)) w = read32(nextOf(a), valid, o + 4, a < kGhcEnd);
        else invalidWindowOffset(o + 4); // outside both spaces, even where the next word starts a port
        const uint64_t d = uint64_t(v) | (uint64_t(w) << 32);
        tx.setData(&d, 8);
        break;
    }
    default: {
        AhciTrace& t = controller_.trace();
        if (t.invalidWidth.on()) t.invalidWidth.fire(o, v, width);
        // Such a read returns zeros in its own beat.
        std::memset(tx.data(), 0, tx.getBeatBytes());
        break;
    }
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result ahci_registers_t::write(pv::WriteTransaction tx) {
    const uint64_t o = tx.getAddress();
    const uint64_t a = o & ~uint64_t(3);
    const uint32_t width = widthCode(tx);
    switch (width) {
    case 0: {
        const uint32_t s = 8 * (o & 3);
        write32(a, (peek(a) & ~(0xFFu << s)) | (uint32_t(dataOf(tx, 1)) << s), 0xFFu << s, o);
        break;
    }
    case 1: {
        const uint32_t s = 16 * ((o >> 1) & 1);
        write32(a, (peek(a) & ~(0xFFFFu << s)) | (uint32_t(dataOf(tx, 2)) << s), 0xFFFFu << s, o);
        break;
    }
    case 2: write32(a, uint32_t(dataOf(tx, 4)), ~0u, o); break;
    case 3: {
        const uint64_t d = dataOf(tx, 8);
        if (!inside(a)) {
            write32(a, 0, ~0u, o);
            break;
        }
        write32(a, uint32_t(d), ~0u, o);
        if (upperPastPort(a)) invalidPortOffset(a);
        else write32(nextOf(a), uint32_t(d >> 32), ~0u, o + 4, a < kGhcEnd);
        break;
    }
    default: {
        AhciTrace& t = controller_.trace();
        if (t.invalidWidth.on()) t.invalidWidth.fire(o, 0, width);
        write32(a, 0, ~0u, o);
        break;
    }
    }
    return pv::Tx_Result::OK;
}

// The port offset just past the set (0x80), reported as any port offset without a register.
void ahci_registers_t::invalidPortOffset(uint64_t o) {
    AhciTrace& t = controller_.trace();
    if (t.invalidRegister.on()) t.invalidRegister.fire(0x80, uint8_t((o - kPortBase) >> 7));
}

void ahci_registers_t::invalidWindowOffset(uint64_t o) {
    AhciTrace& t = controller_.trace();
    if (t.invalidRegister.on()) t.invalidRegister.fire(o, 0xFF);
}

void ahci_registers_t::raise_msi_if_pending() {
    if ((ghc_.regs[1].value & 2) && ghc_.regs[2].value) send_msi();
}

void ahci_registers_t::send_msi() {
    controller_.msi(0);
    AhciTrace& t = controller_.trace();
    if (t.msi.on()) t.msi.fire(0, ghc_.regs[2].value);
}

} // namespace ahci_ns
