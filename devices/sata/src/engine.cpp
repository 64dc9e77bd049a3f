#include "pv/transaction_generator.h"
#include "sata/ahci.h"
#include "virtio/legacy.h"

#include <algorithm>
#include <cstring>

namespace ahci_ns {

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

pv::TransactionAttributes dmaAttributes(uint32_t word) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    a.masterId = 0xFFFFFFFF;
    return a;
}

// Offset in the received-FIS area and the PxIS bit of each FIS type.
struct FisPlace {
    uint8_t type;
    uint32_t offset;
    int bit;
};
const FisPlace kPlaces[] = {{0x41, 0x00, 2}, {0x5F, 0x20, 1}, {0x34, 0x40, 0}, {0xA1, 0x58, 3}};
} // namespace

command_engine_t::command_engine_t(ahci_sata_t& controller)
    : controller_(controller), readAttributes_(dmaAttributes(0x1BB | 0x800)),
      writeAttributes_(dmaAttributes(0x177 | 0x800)) {}

// Devices go from port 31 down, each joining its worker before its store closes.
command_engine_t::~command_engine_t() {
    for (uint32_t p = kPorts; p-- > 0;) devices_[p].reset();
}

AhciTrace& command_engine_t::trace() { return controller_.trace(); }

void command_engine_t::create_devices(const std::vector<std::string>& paths, const std::string& forceMode,
                                   bool runAsync) {
    for (uint32_t i = 0; i < paths.size() && i < kPorts; ++i) {
        devices_[i].reset();
        devices_[i] = std::make_unique<sata_device_t>(*this, int(i));
        devices_[i]->init(paths[i], forceMode, runAsync);
    }
}

void command_engine_t::mark_port_implemented(uint32_t port) {
    ahci_registers_t& r = controller_.registers();
    r.get_ghc_register(0x0C).value |= 1u << port;
    uint32_t& cap = r.get_ghc_register(0x00).value;
    cap = (cap & ~0x1Fu) | std::max(cap & 0x1F, port);
}

void command_engine_t::mark_port_attached(uint32_t port) {
    controller_.registers().get_port_register(port, 0x28).value = 0x133;
    mark_port_implemented(port);
}

void command_engine_t::set_current_slot(uint32_t port, uint32_t slot) { ports_[port].currentSlot = slot; }

// `count` consecutive slots from the current one; the slot processed last, 0 when none ran.
uint32_t command_engine_t::process_command_list(uint32_t port, uint32_t count) {
    port_cmd_state_t& p = ports_[port];
    if (!p.running || !count) return 0;
    uint32_t last = 0;
    for (uint32_t n = 0; n < count && p.currentSlot < 32; ++n) {
        last = p.currentSlot;
        // A port without a disk drops its commands: nothing is fetched.
        if (devices_[port]) process_command(port, last);
        ++p.currentSlot;
    }
    return last;
}

void command_engine_t::slotDone(uint32_t port, uint32_t slot) {
    controller_.registers().get_port_register(port, 0x34).value &= ~(1u << slot);
}

void command_engine_t::process_command(uint32_t port, uint32_t slot) {
    ahci_registers_t& r = controller_.registers();
    AhciTrace& t = trace();
    const uint64_t base = uint64_t(r.get_port_register(port, 0x04).value) << 32 | r.get_port_register(port, 0x00).value;
    cmd_header_t& h = ports_[port].header;
    h = cmd_header_t();
    h.address = base + 32ull * slot;
    dma_read(port, h.address, 32, h.raw);
    const uint32_t dw0 = le32(h.raw);
    h.prdLength = dw0 >> 16;
    h.prdByteCount = le32(h.raw + 4);
    h.write = uint8_t((dw0 >> 6) & 1);
    h.cfisLength = uint8_t(std::min<uint32_t>(dw0 & 0x1F, 8));
    h.tableBase = (uint64_t(le32(h.raw + 12)) << 32 | le32(h.raw + 8)) & ~uint64_t(0x7F);
    if (t.header.on())
        t.header.fire(uint8_t(port), h.tableBase, uint16_t(h.prdLength), h.prdByteCount, h.write != 0, h.cfisLength);
    uint8_t cfis[32] = {};
    const uint32_t length = h.cfisLength * 4u;
    dma_read(port, h.tableBase, length, cfis);
    if (t.cfis.on()) t.cfis.fire(uint8_t(port), AhciTrace::Bytes<32>{length, cfis});
    devices_[port]->handle_command_fis(cfis, length, slot);
}

void command_engine_t::deliver_fis(uint32_t port, const fis_t& fis) {
    AhciTrace& t = trace();
    if (t.fis.on()) t.fis.fire(uint8_t(port), AhciTrace::Bytes<32>{std::min<uint32_t>(fis.length, 32), fis.bytes});
    ahci_registers_t& r = controller_.registers();
    const uint64_t base = uint64_t(r.get_port_register(port, 0x0C).value) << 32 | r.get_port_register(port, 0x08).value;
    uint32_t offset = 0x60;
    for (const FisPlace& p : kPlaces)
        if (p.type == fis.bytes[0]) {
            offset = p.offset;
            if (fis.bytes[1] & 0x40) raise_port_interrupt(port, uint32_t(p.bit));
        }
    dma_write(port, base + offset, fis.length, fis.bytes);
}

void command_engine_t::raise_port_interrupt(uint32_t port, uint32_t bit) {
    ahci_registers_t& r = controller_.registers();
    r.get_port_register(port, 0x10).value |= 1u << bit;
    if (!(r.get_port_register(port, 0x14).value & (1u << bit))) return;
    r.get_ghc_register(0x08).value |= 1u << port;
    r.raise_msi_if_pending();
    AhciTrace& t = trace();
    if (t.portInterrupt.on()) t.portInterrupt.fire(uint8_t(port), port_intr_enum_t(bit));
}

bool command_engine_t::dma_read(uint32_t port, uint64_t address, uint32_t length, uint8_t* buffer) {
    AhciTrace& t = trace();
    const uint64_t done =
        length ? mfw_virtio::pageBoundedTransfer(generator_, readAttributes_, false, address, buffer, length) : 0;
    if (length && done == length) {
        if (t.dataRead.on()) t.dataRead.fire(uint8_t(port), address, AhciTrace::Bytes<4096>{std::min(length, 4096u), buffer});
        return true;
    }
    if (t.dataReadAbort.on()) t.dataReadAbort.fire(uint8_t(port), address, true, length);
    return false;
}

bool command_engine_t::dma_write(uint32_t port, uint64_t address, uint32_t length, const uint8_t* buffer) {
    AhciTrace& t = trace();
    if (t.dataWrite.on()) t.dataWrite.fire(uint8_t(port), address, AhciTrace::Bytes<4096>{std::min(length, 4096u), buffer});
    if (length && mfw_virtio::pageBoundedTransfer(generator_, writeAttributes_, true, address, const_cast<uint8_t*>(buffer),
                                                  length) == length)
        return true;
    if (t.dataWriteAbort.on()) t.dataWriteAbort.fire(uint8_t(port), address, true, length);
    return false;
}

// False when an entry could not be read: the transfer then fails.
bool command_engine_t::collect_prd_entries(uint32_t port, std::vector<prd_entry_t>& list) {
    const cmd_header_t& h = ports_[port].header;
    AhciTrace& t = trace();
    for (uint32_t i = 0; i < h.prdLength; ++i) {
        uint8_t e[16] = {};
        if (!dma_read(port, h.tableBase + 0x80 + 16ull * i, 16, e)) return false;
        const uint64_t address = uint64_t(le32(e + 4)) << 32 | le32(e);
        const uint32_t dw3 = le32(e + 12);
        const uint32_t bytes = (dw3 & 0x3FFFFF) + 1;
        list.push_back({address, bytes});
        if (t.prdtEntry.on()) t.prdtEntry.fire(uint8_t(port), address, bytes, (dw3 >> 31) != 0);
    }
    return true;
}

bool command_engine_t::transfer_to_target(uint32_t port, const uint8_t* buffer, uint32_t size) {
    if (!size) return false;
    std::vector<prd_entry_t> list;
    if (!collect_prd_entries(port, list)) {
        controller_.warning("DMA data write error");
        return false;
    }
    if (list.empty()) {
        controller_.warning("No PRDT entries available");
        return false;
    }
    uint32_t sent = 0;
    for (const prd_entry_t& p : list) {
        if (sent >= size) break;
        const uint32_t n = std::min(p.bytes, size - sent);
        if (!dma_write(port, p.address, n, buffer + sent)) {
            controller_.warning("DMA data write error");
            return false;
        }
        sent += n;
    }
    return add_prd_byte_count(port, sent);
}

bool command_engine_t::transfer_from_target(uint32_t port, uint8_t* buffer, uint32_t size) {
    if (!size) return false;
    std::vector<prd_entry_t> list;
    if (!collect_prd_entries(port, list)) {
        controller_.warning("DMA data read error");
        return false;
    }
    if (list.empty()) {
        controller_.warning("No PRDT entries available");
        return false;
    }
    uint32_t got = 0;
    for (const prd_entry_t& p : list) {
        if (got >= size) break;
        const uint32_t n = std::min(p.bytes, size - got);
        if (!dma_read(port, p.address, n, buffer + got)) {
            controller_.warning("DMA data read error");
            return false;
        }
        got += n;
    }
    return add_prd_byte_count(port, got);
}

// Adds the bytes moved to the header's PRD byte count in target memory.
bool command_engine_t::add_prd_byte_count(uint32_t port, uint32_t n) {
    const uint64_t a = ports_[port].header.address + 4;
    uint8_t b[4] = {};
    dma_read(port, a, 4, b);
    const uint32_t v = le32(b) + n;
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    return dma_write(port, a, 4, b);
}

void command_engine_t::completeAsync() {
    for (auto& d : devices_)
        if (d) d->drainCompletions();
}

} // namespace ahci_ns
