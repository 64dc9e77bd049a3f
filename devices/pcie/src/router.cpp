/*
 * Routes configuration, memory and ID-routed accesses to numbered downstream ports. Bus mappers
 * pick the output through the route_ functions, which decide from the tables devices_, bars_ and
 * bridges_. enumerate_devices fills these at reset by probing the devices' configuration space
 * through the same config mapper; afterwards a snooper on configuration writes reads changed
 * registers back and updates BAR bases, bus numbers and windows. init_downstream has to connect
 * the ports before the first reset, since the probes travel over those connections. After a table
 * change the mappers concerned are notified, so that routing is decided afresh.
 */
#include "pcie/router.h"

#include "gen/component_shell.h"
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace pcie {

// Prefix, 16 digits and terminator take 19 characters, which fits the buffer of 24.
std::string hex16(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(v));
    return b;
}

namespace {
// Just the last colon turns into a dot: a.b:c is reported as a.b.c, and a:b:c as a:b.c. A path
// without a colon is returned as it is.
std::string reportedName(const std::string& path) {
    std::string n = path;
    const auto p = n.rfind(':');
    if (p != std::string::npos) n[p] = '.';
    return n;
}
std::string hexNoZeros(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}
} // namespace

// One device line as the router sees it.
struct Transaction_router_t::Tap {
    mfw::Signal port;
    // The last level seen on this line; line_changed compares against it so that a repeated level
    // is not counted twice.
    bool asserted = false;
};

Transaction_router_t::Transaction_router_t(gen::ComponentShell& owner, mfw::SimulationContext* context,
                                           int32_t diagnostics)
    : owner_(owner), name_(reportedName(owner.getHierarchicalName())), diagnostics_(diagnostics) {
    const mfw::Params none;
    // Each mapper has one input and 64 outputs, and output i leads to downstream port i. The
    // owning shell adopts the mapper, so the router keeps a plain pointer.
    auto mapper = [&](const char* n) {
        return static_cast<pv::PVBusMapper*>(
            owner_.adoptChild(n, new pv::PVBusMapper(owner_.childInstanceName(n), context, 1, 64, none)));
    };
    auto logger = [&](const char* n) {
        return static_cast<pv::PVBusLogger*>(
            owner_.adoptChild(n, new pv::PVBusLogger(owner_.childInstanceName(n), context, none)));
    };
    idMapper_ = mapper("id_routed_mapper");
    configMapper_ = mapper("config_mapper");
    deviceMapper_ = mapper("device_mapper");
    probe_ = static_cast<pv::BusMaster*>(
        owner_.adoptChild("probe_master", new pv::BusMaster(owner_.childInstanceName("probe_master"), context)));
    cfgLogger_ = logger("cfglogger");
    deviceLogger_ = logger("devicelogger");
    dmaLogger_ = logger("dmalogger");
    probeRead_ = probe_->control.createTransactionGenerator.invokePointerResult();
    probeWrite_ = probe_->control.createTransactionGenerator.invokePointerResult();

    cfgLogger_->pvbus_m.connectTo(configMapper_->slavePort(0));
    // The probe master enters the config mapper at the same input as software's accesses, just
    // without the logger. Its accesses are routed by the same tables and its writes pass the same
    // snooper, so a device must be in devices_ before it is probed.
    probe_->pvbus_m.connectTo(configMapper_->slavePort(0));
    deviceLogger_->pvbus_m.connectTo(deviceMapper_->slavePort(0));

    configControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap_config(r); });
    deviceControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap_memory(r); });
    idControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap_id_routed(r); });
    configMapper_->control.connectTo(configControl_);
    deviceMapper_->control.connectTo(deviceControl_);
    idMapper_->control.connectTo(idControl_);
}

// Tap is defined in this file, and the owning pointers in taps_ need the complete type to delete
// it.
Transaction_router_t::~Transaction_router_t() = default;

// Makes the port on first use and publishes it on the owner under its index; at() throws for an
// index outside the array. Through the bound function a device can ask whether this router would
// claim an address.
mfw::PVBus2PCI2PCIDevicePort& Transaction_router_t::downstream(unsigned i) {
    std::unique_ptr<mfw::PVBus2PCI2PCIDevicePort>& p = downstream_.at(i);
    if (!p) {
        p.reset(new mfw::PVBus2PCI2PCIDevicePort);
        p->respond_if_address_is_captured.bindFunction([this](unsigned long a) { return is_address_captured(a); });
        owner_.publishPortArrayElement(downstreamName_, p.get(), i);
    }
    return *p;
}

// Null has two meanings here: the name is no element of the downstream array, or the port exists
// already and was published when downstream() made it.
mfw::Port* Transaction_router_t::lookupDownstream(const std::string& name) {
    const long i = mfw::indexedPortIndex(name, downstreamName_, kDownstreamPorts);
    if (i < 0 || downstream_[i]) return nullptr;
    return &downstream(unsigned(i));
}

void Transaction_router_t::makeAllDownstream() {
    for (unsigned i = 0; i < kDownstreamPorts; ++i) downstream(i);
}

pv::Bus& Transaction_router_t::configInput() { return cfgLogger_->pvbus_s; }
pv::Bus& Transaction_router_t::memoryInput() { return deviceLogger_->pvbus_s; }
pv::Bus& Transaction_router_t::idRoutedInput() { return idMapper_->slavePort(0); }
pv::Bus& Transaction_router_t::dmaOutput() { return dmaLogger_->pvbus_m; }

void Transaction_router_t::message(const std::string& text, int severity) { owner_.message(text, severity); }

// ---- life cycle -----------------------------------------------------------------------------

void Transaction_router_t::init_downstream() {
    collect_port_info();
    connect_downstream_ports();
}

// Starts from an empty list at each call, because enumerate_devices runs it again at reset and
// takes what the devices report then. Ports that were never made or have nothing bound are left
// out, so a position in info_ is not a port number; portIndex keeps that.
void Transaction_router_t::collect_port_info() {
    info_.clear();
    for (unsigned i = 0; i < kDownstreamPorts; ++i) {
        mfw::PVBus2PCI2PCIDevicePort* p = downstream_[i].get();
        if (!p || p->get_port_info.isUnbound()) continue;
        mfw::port_info_t info;
        p->get_port_info(info);
        info.portIndex = i;
        info_.push_back(info);
    }
}

void Transaction_router_t::line_changed(unsigned line, Tap& tap, mfw::Signal::State s) {
    const bool on = s == mfw::Signal::Set;
    if (on == tap.asserted) return;
    tap.asserted = on;
    const uint32_t before = asserted_[line];
    asserted_[line] = on ? before + 1 : before - 1;
    mfw::Signal& out = line < 4 ? intx[line] : serr;
    if (before == 0 && on)
        out.setValue(mfw::Signal::Set);
    else if (before == 1 && !on)
        out.setValue(mfw::Signal::Clear);
}

// A device leaves null what it does not have, such as DMA or a reset input, and that connection is
// skipped.
void Transaction_router_t::connect_downstream_ports() {
    for (const mfw::port_info_t& d : info_) {
        const unsigned i = d.portIndex;
        const uint32_t f = d.routingId & 0xFF;
        if (d.configPort) configMapper_->masterPort(i).connectTo(*d.configPort);
        if (d.memPort) deviceMapper_->masterPort(i).connectTo(*d.memPort);
        if (d.idRoutedPort) idMapper_->masterPort(i).connectTo(*d.idRoutedPort);
        if (d.dmaPort) d.dmaPort->connectTo(dmaLogger_->pvbus_s);
        // PCI-to-PCI bridge rule: upstream pin = (device pin + device number) mod 4.
        const unsigned dev = (f >> 3) & 3;
        auto tap = [&](mfw::Signal* line, unsigned upstream) {
            if (!line) return;
            // The lambda below keeps a reference to the Tap, so the Tap is allocated on its own:
            // when taps_ grows, the pointers move and the object stays in place.
            taps_.emplace_back(new Tap);
            Tap& t = *taps_.back();
            t.port.setValue.bindFunction([this, upstream, &t](mfw::Signal::State s) { line_changed(upstream, t, s); });
            t.port.connectTo(*line);
        };
        for (unsigned pin = 0; pin < 4; ++pin) tap(d.intPort(pin), (pin + dev) & 3);
        tap(d.serrPort, 4);
        if (d.resetPort) downstream_reset.connectTo(*d.resetPort);
        // Peer traffic from a device enters at the memory input again, so the same BARs and
        // windows route it as route accesses from upstream.
        if (d.peerBusPort) d.peerBusPort->connectTo(memoryInput());
    }
}

// The tables are rebuilt first and the mappers told afterwards, so a decision made anew already
// uses the new tables.
void Transaction_router_t::reset_router() {
    enumerate_devices();
    deviceControl_.allBusMapChanging();
    configControl_.allBusMapChanging();
    idControl_.allBusMapChanging();
}

void Transaction_router_t::enumerate_devices() {
    collect_port_info();
    devices_.clear();
    bars_.clear();
    bridges_.clear();
    // Decisions made from the old tables must be gone before the probes below pass through the
    // config mapper.
    configControl_.allBusMapChanging();
    for (const mfw::port_info_t& d : info_) {
        const uint32_t f = d.routingId & 0xFF;
        const uint32_t port = d.portIndex;
        // Two ports reporting the same device and function cannot both be reached. The first keeps
        // the entry; the later one is reported and not probed.
        auto seen = devices_.find(f);
        if (seen != devices_.end()) {
            message(name_ + ": Duplicate device = " + std::to_string(f >> 3) + ", first found on slave " +
                        std::to_string(seen->second.port) + " also found on slave " + std::to_string(port) + "\n",
                    -2);
            continue;
        }
        // Entered before the first probe, because routeDirect finds the target port in this table.
        // The bridge flag starts as false and is corrected once the header type is known.
        devices_[f] = device_entry_t{port, false};
        uint64_t A = uint64_t(f) * 0x1000;
        // Below a bridge each device is probed on bus 1 of the bridge's own bus-number register.
        // That register is at 0x18 whatever f is: at f * 0x1000 + 0x18 on bus 0 lies the register
        // of device f itself (an endpoint's BAR2), which the probing must leave alone.
        if (bridge) {
            // The value means primary 0, secondary 1, subordinate 1, in the layout
            // update_bus_numbers reads. With secondary_bus at 1, routeDirect expects device f at
            // (0x100 + f) * 0x1000; for f = 0x08 that is 0x108000, the same as A after the OR.
            try_write32(0x18, 0x00010100);
            secondary_bus = 1;
            A |= 0x100000;
        }
        uint32_t v = 0;
        try_read32(A + 0x0C, v);
        // The header type is the byte at offset 0x0E, which makes it bits 23:16 of the word read
        // at 0x0C.
        const uint32_t headerType = (v >> 16) & 0xFF;
        const bool type1 = headerType == 1;
        devices_[f].is_bridge = type1;
        if (type1) {
            bridge_entry_t b;
            b.port = port;
            b.devfn = f;
            bridges_.push_back(b);
        }
        // A bridge header has BARs at 0x10 and 0x14, an endpoint header from 0x10 up to 0x24. The
        // loop has no fixed stride: discover_bar returns the next offset and so steps over the
        // upper half of a 64-bit BAR.
        const uint64_t last = A + (type1 ? 0x14 : 0x24);
        uint64_t offset = 0;
        for (uint64_t r = A + 0x10; r <= last;) r = discover_bar(r, port, offset);
        // Bus numbers software gave before the reset do not survive it.
        if (bridge) {
            try_write32(0x18, 0);
            secondary_bus = 0;
        }
    }
}

// Sizes one BAR the usual PCI way: save the value, write ones, read back which bits stick,
// restore. The entry joins bars_ after these writes, so the snooper, which they pass through,
// finds nothing to update for this BAR. The base is recorded here, but the BAR claims no addresses
// until update_bar marks it programmed.
uint64_t Transaction_router_t::discover_bar(uint64_t R, uint32_t port, uint64_t& deviceOffset) {
    const uint32_t V = probe_read32(R);
    bar_entry_t e;
    uint64_t next = R + 4;
    bool add = false;
    const char* kind = nullptr;
    if (((V >> 1) & 3) == 0) {
        const uint32_t O = probe_read32(R);
        probe_write32(R, 0xFFFFFFFFu);
        const uint32_t M = probe_read32(R);
        probe_write32(R, O);
        // A mask of 0xFFFF0000 gives 0x10000 bytes. A BAR that reads back 0 gets size 0 and is not
        // recorded.
        e.size = uint32_t(0u - (M & 0xFFFFFFF0u));
        e.base = O & 0xFFFFFFF0u;
        add = e.size != 0;
        kind = "32";
    } else if (((V >> 1) & 3) == 2) {
        const uint64_t O = probe_read64(R);
        probe_write64(R, ~uint64_t(0));
        const uint64_t M = probe_read64(R);
        probe_write64(R, O);
        // Both halves are probed as one value, so a size of 4 GB or more can be expressed: mask
        // 0xFFFFFFFE00000000 gives 0x200000000.
        e.size = uint64_t(0) - (M & ~uint64_t(0xF));
        e.base = O & ~uint64_t(0xF);
        add = e.size != 0;
        next = R + 8;
        kind = "64";
    }
    if (diagnostics_ != 0) {
        if (kind)
            message(name_ + " Found " + kind + " bit BAR at offset " + hex16(R) + " with size 0x" + hexNoZeros(e.size) +
                        "\n",
                    1);
        else
            message(name_ + " Ignoring unknown BAR at offset " + hex16(R) + " with size 0x0\n", 1);
    }
    if (add) {
        // The low 20 bits hold device, function and register offset but no bus, so the entry stays
        // usable when software renumbers the buses. update_bar adds the bus from the write it
        // sees.
        e.config_lo = R & 0xFFFFF;
        const uint64_t hi = next & 0xFFFFF;
        // A range that would wrap at 20 bits is stored as empty, low above high, and update_bar
        // skips such entries.
        if (hi <= e.config_lo)
            e.config_lo = 1, e.config_hi = 0;
        else
            e.config_hi = hi - 1;
        // A device's BARs are laid end to end in one offset space: sizes 0x10000 and 0x1000 get
        // offsets 0 and 0x10000. route_memory_access sends this offset downstream in place of the
        // bus address.
        e.device_offset = deviceOffset;
        e.port = port;
        bars_.push_back(e);
        deviceOffset += e.size;
    }
    return next;
}

// Closes the bridges in the tables without touching their registers, the devices or the BARs. With
// both bus numbers 0, route_config_access sends nothing through a bridge until the snooper sees
// new numbers written.
void Transaction_router_t::clear_bridge_windows() {
    for (bridge_entry_t& b : bridges_) {
        b.secondary = b.subordinate = 0;
        b.np_base = b.np_limit = b.pf_base = b.pf_limit = 0;
        b.np_programmed = b.pf_programmed = false;
    }
    configControl_.allBusMapChanging();
    deviceControl_.allBusMapChanging();
    idControl_.allBusMapChanging();
}

// ---- probes ---------------------------------------------------------------------------------

bool Transaction_router_t::try_read32(uint64_t a, uint32_t& v) { return probeRead_->read32(a, &v); }
// The try_ functions leave a failure to the caller, while the probe_ functions below print an
// error and carry on.
bool Transaction_router_t::try_read64(uint64_t a, uint64_t& v) { return probeRead_->read64(a, &v); }
bool Transaction_router_t::try_write32(uint64_t a, uint32_t v) { return probeRead_->write32(a, v); }

uint32_t Transaction_router_t::probe_read32(uint64_t a) {
    uint32_t v = 0;
    if (!probeRead_->read32(a, &v))
        message(name_ + ": Failed read at " + hex16(a) +
                    " this indicates a model construction problem as PCI config reads may not fail.\n",
                -2);
    return v;
}
uint64_t Transaction_router_t::probe_read64(uint64_t a) {
    uint64_t v = 0;
    if (!probeRead_->read64(a, &v))
        message(name_ + ": Failed read at " + hex16(a) +
                    " this indicates a model construction problem as PCI config reads may not fail.\n",
                -2);
    return v;
}
void Transaction_router_t::probe_write32(uint64_t a, uint32_t v) {
    if (!probeWrite_->write32(a, v))
        message(name_ + ": Failed write at " + hex16(a) +
                    " this indicates a model construction problem as PCI config writes may not fail.\n",
                -2);
}
void Transaction_router_t::probe_write64(uint64_t a, uint64_t v) {
    if (!probeWrite_->write64(a, v))
        message(name_ + ": Failed write at " + hex16(a) +
                    " this indicates a model construction problem as PCI config writes may not fail.\n",
                -2);
}

// ---- decisions ------------------------------------------------------------------------------

namespace {
// A BAR claims nothing before software has written it, even if enumeration found a base in it. The
// end is inclusive, and a range running past the top of the address space is refused: base
// 0xFFFFFFFFFFFFF000 with size 0x2000 would end at 0xFFF.
inline bool inBar(const bar_entry_t& e, uint64_t d) {
    if (!e.programmed || e.size == 0) return false;
    const uint64_t end = e.base + (e.size - 1);
    if (end < e.base) return false;
    return d >= e.base && d <= end;
}
} // namespace

// Looks for a device on the router's own secondary bus, where a device function owns one 4 KB
// page. For bus 1 and devfn 0x10, F is 0x110000, so an access to 0x110010 reaches the device on
// page 0. ID-routed traffic passes attach as false, keeps its address and is not snooped. ~0u
// means no device matched.
unsigned Transaction_router_t::routeDirect(pv::RemapRequest& r, uint64_t b, bool attach, bool trace) {
    for (const auto& [devfn, e] : devices_) {
        const uint32_t F = ((secondary_bus << 8) | devfn) << 12;
        if (b < F || b > uint64_t(F) + 0xFFF) continue;
        if (attach) {
            r.outgoingPage = (r.address & ~uint64_t(0xFFF)) - F;
            if (!r.isRead) {
                r.intermediary = &snooper_;
                // interceptWrite takes this tag apart again to learn which port was written and
                // whether a bridge sits there. Port 5 with a bridge gives 0x10005.
                r.reserved = (e.port & 0xFFFF) | (e.is_bridge ? 0x10000u : 0u);
            }
        }
        if (trace)
            tracer_.direct_config.fire(b, uint32_t(b >> 20) & 0xFF, uint32_t(b >> 15) & 0x1F, uint32_t(b >> 12) & 7);
        return e.port;
    }
    return ~0u;
}

unsigned Transaction_router_t::route_config_access(pv::RemapRequest& r) {
    const uint64_t b = r.address & 0x0FFFFFFF;
    const unsigned direct = routeDirect(r, b, true, true);
    if (direct != ~0u) return direct;
    const uint32_t bus = uint32_t(b >> 20) & 0xFF;
    // Buses further down go through a bridge. A secondary of 0 with a subordinate set takes buses
    // 0 to subordinate, and both at 0 match nothing. The pair 255 and 0, which update_bus_numbers
    // stores for unusable numbers, matches nothing either.
    for (const bridge_entry_t& e : bridges_) {
        const bool match = e.secondary != 0 ? (e.secondary <= bus && bus <= e.subordinate)
                                            : (e.subordinate != 0 && bus <= e.subordinate);
        if (!match) continue;
        tracer_.indirect_config.fire(b, bus, uint32_t(b >> 15) & 0x1F, uint32_t(b >> 12) & 7);
        return e.port;
    }
    if (diagnostics_ != 0) message(name_ + ": Remaped Config Access for " + hex16(r.address) + " to downstream port 3f\n", 1);
    return kUnclaimedOutput;
}

unsigned Transaction_router_t::route_memory_access(pv::RemapRequest& r) {
    const uint64_t d = r.address;
    if (diagnostics_ != 0) message(name_ + ": Memory Access for " + hex16(d) + "\n", 1);
    for (const bar_entry_t& e : bars_) {
        if (!inBar(e, d)) continue;
        // The result is a page, and the low 12 bits of the access are kept. With base 0x50000000
        // and device offset 0x10000, an access to 0x50002123 goes out on page 0x12000.
        r.outgoingPage = e.device_offset + (d & ~uint64_t(0xFFF)) - e.base;
        tracer_.direct_memory.fire(d, uint32_t(e.config_lo >> 20) & 0xFF, uint32_t(e.config_lo >> 15) & 0x1F,
                                   uint32_t(e.config_lo >> 12) & 7);
        if (diagnostics_ != 0) {
            char b[24];
            std::snprintf(b, sizeof b, "%016llx",
                          static_cast<unsigned long long>(e.device_offset + d - e.base));
            message(name_ + ": Remapped to downstream port " + std::to_string(e.port) + " at offset " + b + "\n", 1);
        }
        return e.port;
    }
    // Windows are looked at after the BARs, so an address covered by both goes to the device that
    // owns the BAR.
    for (const bridge_entry_t& e : bridges_) {
        if (e.claims(d)) {
            tracer_.indirect_memory.fire(d, (e.devfn >> 8) & 0xFF, (e.devfn >> 3) & 0x1F, e.devfn & 7);
            return e.port;
        }
    }
    r.outgoingPage = 0;
    if (diagnostics_ != 0) message(name_ + ": failed to find a covering bar remapped to RAO\n", 1);
    return kUnclaimedOutput;
}

// Ends differently from configuration routing: an id that nothing claims aborts instead of going
// to kUnclaimedOutput. Bits 28 and up are masked off, since they are not part of bus, device and
// function.
unsigned Transaction_router_t::route_id_routed_access(pv::RemapRequest& r) {
    const uint64_t a = r.address & 0x0FFFFFFF;
    const unsigned direct = routeDirect(r, a, false, false);
    if (direct != ~0u) return direct;
    const uint32_t bus = uint32_t(a >> 20);
    for (const bridge_entry_t& e : bridges_)
        if (e.secondary <= bus && bus <= e.subordinate) return e.port; // both 0 still take bus 0
    return pv::REMAP_TO_ABORT_SINK;
}

// Uses the same tests as route_memory_access, so the answer a device gets agrees with where the
// access would be routed. A change to one has to be made in the other.
bool Transaction_router_t::is_address_captured(uint64_t x) const {
    for (const bar_entry_t& e : bars_)
        if (inBar(e, x)) return true;
    for (const bridge_entry_t& e : bridges_)
        if (e.claims(x)) return true;
    return false;
}

// ---- the snooper ------------------------------------------------------------------------------

pv::Tx_Result Pvbus2pci_snooper_t::interceptRead(uint64_t address, pv::TransactionRecord& tx,
                                             pv::RemapContextTransactionGenerator* ctx) {
    // routeDirect attaches the snooper to writes alone, so a read that arrives here has nothing to
    // track and is passed on.
    return ctx->accessDownstream(address, tx, false);
}

pv::Tx_Result Pvbus2pci_snooper_t::interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                                              pv::RemapContextTransactionGenerator* ctx) {
    // The write goes downstream first, because the handlers below read the registers back and need
    // the value the device kept, which can differ from the data written where bits are read-only
    // or a write is partial.
    const pv::Tx_Result result = ctx->accessDownstream(address, tx, false);
    if (tx.sizeCode < 0 || tx.sizeCode > 6) return result;
    // Size code 2 with one beat is 4 bytes. Empty transfers, like size codes outside 0 to 6, are
    // forwarded but not tracked.
    const uint64_t L = uint64_t(tx.beatCount) << tx.sizeCode;
    if (L == 0) return result;
    const uint64_t s = address & 0xFFF, e = s + L - 1;
    // routeDirect replaced the page on the way down, so the page is taken from the context and the
    // offset from the address. W joins them into the configuration address, bus number included.
    const uint64_t Q = ctx->address & ~uint64_t(0xFFF);
    const uint64_t W = Q | s;
    const uint64_t tag = ctx->reserved;
    const uint32_t port = uint32_t(tag & 0xFFFF);
    // Tests for overlap, not for an exact offset: an 8-byte write at 0x20 covers 0x20 to 0x27 and
    // so updates both windows of a bridge.
    auto hit = [&](uint64_t lo, uint64_t hi) { return s <= hi && e >= lo; };
    if (!(tag & 0x10000)) {
        if (hit(0x10, 0x27)) update_bar(W, L);
        return result;
    }
    if (hit(0x10, 0x17)) update_bar(W, L);
    if (hit(0x18, 0x1B)) update_bus_numbers(W, Q, port);
    if (hit(0x20, 0x23)) update_non_prefetchable_window(W, Q, port);
    if (hit(0x24, 0x2F)) update_prefetchable_window(W, Q, port);
    return result;
}

void Pvbus2pci_snooper_t::update_bar(uint64_t W, uint64_t L) {
    Transaction_router_t& t = router_;
    const uint64_t lo = W & 0xFFFFF, hi = lo + L - 1;
    if (t.diagnostics_ >= 2) t.message(t.name_ + ": Intercepted write to BAR at address " + hex16(W) + "\n", 1);
    for (bar_entry_t& b : t.bars_) {
        if (b.config_hi < b.config_lo || b.config_lo > hi || b.config_hi < lo) continue;
        if (t.diagnostics_ >= 2) t.message(t.name_ + ": Bar is known flushing address map\n", 1);
        t.deviceControl_.allBusMapChanging();
        // The stored range has no bus, so it comes from the write. A write to 0x00110010 finds the
        // entry with config_lo 0x10010, and P becomes 0x00110010: bus 1, device 2, function 0.
        const uint64_t P = b.config_lo | (W & 0x0FF00000);
        const uint32_t bus = uint32_t(P >> 20) & 0xFF, dev = uint32_t(P >> 15) & 0x1F, fn = uint32_t(P >> 12) & 7;
        if (b.config_hi - b.config_lo == 3) {
            uint32_t v = 0;
            // If the read-back fails, the entry keeps its old base.
            if (!t.try_read32(P, v)) continue;
            b.base = v & 0xFFFFFFF0u;
            b.programmed = true;
            if (t.diagnostics_ >= 2) {
                char x[16];
                std::snprintf(x, sizeof x, "%08x", unsigned(b.base));
                t.message(t.name_ + ": Updated destination of 32 bit BAR to 0x" + x + "\n", 1);
            }
            t.tracer_.bar32_update.fire(uint32_t(P & 0xFFF), uint32_t(b.base), bus, dev, fn);
        } else if (b.config_hi - b.config_lo == 7) {
            // Software may write the halves separately. Either write overlaps the entry and
            // rereads all 8 bytes, so base holds the full new address after the second one.
            uint64_t v = 0;
            if (!t.try_read64(P, v)) continue;
            b.base = v & ~uint64_t(0xF);
            b.programmed = true;
            if (t.diagnostics_ >= 2)
                t.message(t.name_ + ": Updated destination of 64 bit BAR to " + hex16(b.base) + "\n", 1);
            t.tracer_.bar64_update.fire(uint32_t(P & 0xFFF), b.base, bus, dev, fn);
        } else {
            t.message(t.name_ + ": Model Inconsistency intercepted write for illegal BAR size\n", -2);
        }
    }
}

namespace {
std::string hexPort(uint32_t p) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", p);
    return b;
}
} // namespace

void Pvbus2pci_snooper_t::update_bus_numbers(uint64_t W, uint64_t Q, uint32_t port) {
    Transaction_router_t& t = router_;
    const uint64_t R = Q | 0x18;
    if (t.diagnostics_ >= 2)
        t.message(t.name_ + ": Intercepted write to Bridge bus configuration at address " + hex16(W) + "\n", 1);
    uint32_t v = 0;
    bool matched = false;
    if (t.try_read32(R, v)) {
        uint32_t primary = v & 0xFF, secondary = (v >> 8) & 0xFF, subordinate = (v >> 16) & 0xFF;
        t.tracer_.bus_cfg_update.fire(uint32_t(R >> 20) & 0xFF, uint32_t(R >> 15) & 0x1F, uint32_t(R >> 12) & 7,
                                      primary, secondary, subordinate);
        // A secondary bus has to lie above the primary. Otherwise the range is stored as 255 to 0,
        // which no bus fits: a register of 0 ends that way, while 0x00030100 opens buses 1 to 3.
        if (primary >= secondary) secondary = 255, subordinate = 0;
        t.configControl_.allBusMapChanging();
        // Configuration and ID-routed accesses are both decided by bus number, so both mappers are
        // told; memory routing does not depend on it.
        t.idControl_.allBusMapChanging();
        for (bridge_entry_t& b : t.bridges_)
            if (b.port == port) {
                b.secondary = secondary;
                b.subordinate = subordinate;
                matched = true;
            }
    }
    // A failed read-back ends here too, so the message does not prove that the port has no bridge
    // entry.
    if (!matched)
        t.message(t.name_ + ": Unable to update bridge bus configuration for config access for " + hex16(W) +
                      ". Bridge config entry not found for downstream port number " + hexPort(port) + "\n",
                  -2);
}

void Pvbus2pci_snooper_t::update_non_prefetchable_window(uint64_t W, uint64_t Q, uint32_t port) {
    Transaction_router_t& t = router_;
    const uint64_t R = Q | 0x20;
    if (t.diagnostics_ >= 2)
        t.message(t.name_ + ": Intercepted write to Bridge non-prefetchable memory configuration at address " +
                      hex16(W) + "\n",
                  1);
    uint32_t V = 0;
    bool matched = false;
    if (t.try_read32(R, V)) {
        // The low half of the register holds the base and the high half the limit, both in 1 MB
        // steps. V = 0x40104000 gives base 0x40000000 and, with the low 20 bits filled, limit
        // 0x401FFFFF. The mask also removes the limit half that the shift moved above bit 31.
        const uint64_t base = (uint64_t(V) << 16) & 0xFFF00000u;
        const uint64_t limit = uint32_t(V | 0xFFFFF);
        t.deviceControl_.allBusMapChanging();
        for (bridge_entry_t& b : t.bridges_)
            if (b.port == port) {
                t.tracer_.non_prefetchable_update.fire(uint32_t(R >> 20) & 0xFF, uint32_t(R >> 15) & 0x1F,
                                                       uint32_t(R >> 12) & 7, base, limit);
                b.np_base = base;
                b.np_limit = limit;
                b.np_programmed = true;
                matched = true;
            }
    }
    if (!matched)
        t.message(t.name_ + ": Unable to update bridge non-prefetch device memory configuration for config access for " +
                      hex16(W) + ". Bridge config entry not found for downstream port number " + hexPort(port) + "\n",
                  -2);
}

// Works like the non-prefetchable window but can reach above 4 GB. A write to the base, the limit
// or either upper word leads here, and the registers are read again, so the order in which
// software writes them does not matter.
void Pvbus2pci_snooper_t::update_prefetchable_window(uint64_t W, uint64_t Q, uint32_t port) {
    Transaction_router_t& t = router_;
    if (t.diagnostics_ >= 2)
        t.message(t.name_ + ": Intercepted write to Bridge prefetchable memory configuration at address " + hex16(W) +
                      "\n",
                  1);
    uint32_t V = 0;
    bool matched = false;
    if (t.try_read32(Q + 0x24, V)) {
        uint64_t base = (uint64_t(V) << 16) & 0xFFF00000u;
        uint64_t limit = uint32_t(V | 0xFFFFF);
        uint32_t upper = 0;
        // Bit 0 of the base and bit 16 of the limit say whether an upper word applies. V =
        // 0x00110001 with 8 in both upper words gives base 0x800000000 and limit 0x8001FFFFF.
        if (V & 1) {
            t.try_read32(Q + 0x28, upper);
            base |= uint64_t(upper) << 32;
        }
        if (V & 0x10000) {
            // Cleared so that the base's upper word is not carried into the limit.
            upper = 0;
            t.try_read32(Q + 0x2C, upper);
            limit |= uint64_t(upper) << 32;
        }
        // Windows steer memory accesses alone, so telling the device mapper is enough.
        t.deviceControl_.allBusMapChanging();
        for (bridge_entry_t& b : t.bridges_)
            if (b.port == port) {
                t.tracer_.prefetchable_update.fire(uint32_t(Q >> 20) & 0xFF, uint32_t(Q >> 15) & 0x1F,
                                                   uint32_t(Q >> 12) & 7, base, limit);
                b.pf_base = base;
                b.pf_limit = limit;
                b.pf_programmed = true;
                matched = true;
            }
    }
    if (!matched)
        t.message(t.name_ + ": Unable to update bridge prefetchable memory configuration for config access for " +
                      hex16(W) + ". Bridge config entry not found for downstream port number " + hexPort(port) + "\n",
                  -2);
}

} // namespace pcie
