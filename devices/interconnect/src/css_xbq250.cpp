/*
 * Models an interconnect that decodes addresses in stages. Accesses enter through a logger into
 * masterdecoder, which sends them to external ports, to the secure filter or, for the rest, to
 * periphdecoder. That decoder serves peripherals directly and passes protected ranges to filters,
 * whose permission callbacks here judge the security attribute and, for glimtrace, the address and
 * security8. What the main secure filter lets through is decoded again by securedecoder, which
 * reaches the register block, the trusted SRAM mapper and the secure ports. The wiring is done
 * once in the constructor; reset and writes to security8 revoke group_, so that kept glimtrace
 * answers are decided anew.
 */
#include "interconnect/css_xbq250.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "gen/component_factory.h"
#include "pv/bus_logger.h"
#include "pv/bus_mapper.h"
#include "pv/bus_slave.h"

namespace Quorvel_Top_NMS {

namespace {
// Two offsets for one register: reads and writes at either end up in regs_[0].
constexpr uint32_t kSecurity8 = 0x028, kSecurity8Alias = 0x01C;
// Both ends are inclusive: (0x1FFC - 0x1FD0) / 4 + 1 gives the 12 identification words.
constexpr uint32_t kIdFirst = 0x1FD0, kIdLast = 0x1FFC;
// PID4..PID7, PID0..PID3, ID0..ID3 from 0x1FD0; PID2 (index 6) comes from the revision.
constexpr uint32_t kIdResetValues[12] = {0x04, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
// regs_[0] holds security8, so identification word i sits at 1 + i. PID2 is at 0x1FE8, (0x1FE8 -
// 0x1FD0) / 4 = 6, hence slot 7.
constexpr unsigned kPid2 = 1 + 6;

gen::ShellProperties nicProperties() {
    gen::ShellProperties p;
    p.componentName = "K4TLM_Quorvel_CSS_XBQ250";
    p.componentType = "System";
    p.description = "K4TLM Quorvel CSS XBQ-250 component";
    return p;
}

// Same order as regs_: security8 first, then the identification words by rising offset. The alias
// offset of security8 has no entry of its own.
std::vector<gen::ShellRegister> nicRegisters() {
    return {{"security8", kSecurity8, 32, "security8", 0, "NIC security"},
            {"PID4", 0x1FD0, 32, "Peripheral Identification 4", 1, "ID"},
            {"PID5", 0x1FD4, 32, "Peripheral Identification 5", 1, "ID"},
            {"PID6", 0x1FD8, 32, "Peripheral Identification 6", 1, "ID"},
            {"PID7", 0x1FDC, 32, "Peripheral Identification 7", 1, "ID"},
            {"PID0", 0x1FE0, 32, "Peripheral Identification 0", 1, "ID"},
            {"PID1", 0x1FE4, 32, "Peripheral Identification 1", 1, "ID"},
            {"PID2", 0x1FE8, 32, "Peripheral Identification 2", 1, "ID"},
            {"PID3", 0x1FEC, 32, "Peripheral Identification 3", 1, "ID"},
            {"ID0", 0x1FF0, 32, "Component Identification 0", 1, "ID"},
            {"ID1", 0x1FF4, 32, "Component Identification 1", 1, "ID"},
            {"ID2", 0x1FF8, 32, "Component Identification 2", 1, "ID"},
            {"ID3", 0x1FFC, 32, "Component Identification 3", 1, "ID"}};
}

// The external bus ports in publishing order; arrays of four are listed once with a count.
struct PortRow {
    const char* name;
    unsigned count; // 0: a single port
};
// The constructor walks this table twice, once to create the ports and once to publish them. A row
// with count 4 takes four neighbouring slots in ports_. The names must match those that
// buildMaps() looks up.
constexpr PortRow kPorts[] = {
    {"xkp_pvbus_s", 0}, {"xkp_cacheable_pvbus_s", 0}, {"eaxim_pvbus_m0", 0}, {"eaxim_pvbus_m1", 0},
    {"eaxim_pvbus_m2", 0}, {"eaxim_pvbus_m3", 0}, {"gic_pvbus_m", 0}, {"periph_debug_scp_pvbus_m", 0},
    {"periph_element_pvbus_m", 0}, {"xkp_nic_periph_pvbus_s", 0}, {"sram_pvbus_m", 0}, {"secure_sram_pvbus_m", 0},
    {"secure_rom_pvbus_m", 0}, {"rom_pvbus_m", 0}, {"shared_scp_pvbus_m", 0}, {"shared_mcp_pvbus_m", 0},
    {"gt_stm_pvbus_m", 0}, {"gtimer_pvbus_m", 0}, {"secure_gtimer_pvbus_m", 0},
    {"generic_watchdog_ctl_pvbus_m", 0}, {"generic_watchdog_ref_pvbus_m", 0}, {"secure_watchdog_ctl_pvbus_m", 0},
    {"secure_watchdog_ref_pvbus_m", 0}, {"uart_pvbus_m", 0}, {"secure_tmk_apb_pvbus_m", 4},
    {"scratch_sram_pvbus_m", 0}, {"debug_regions_pvbus_m", 0}, {"tmk_mgr_pvbus_m", 4}, {"tmk_sensor_pvbus_m", 4},
    {"tmk_prof_pvbus_m", 4}, {"ap_uart_pvbus_m", 0}, {"ap_uart1_pvbus_m", 0}, {"ap_sec_uart_pvbus_m", 0},
    {"ap_refclk_cntctl_pvbus_m", 0}, {"ap_refclk_cntbase0_pvbus_m", 0}, {"ap_refclk_cntbase1_pvbus_m", 0},
    {"smmu_pvbus_m", 0}, {"dpu_smmu_pvbus_m", 0}, {"graphics_pvbus_m", 0}, {"dpu_pvbus_m", 0},
};

// Lower-case digits without a prefix; the callers write the 0x themselves.
std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// The position matters: entry i yields a PID2 of 0x0B + 0x10 * i, so r0p3 reads 0x3B and r1p0
// reads 0x4B. The search loop in loadResetValues() has its bound of 5 written out, so a new entry
// needs that changed as well.
const char* const kRevisions[] = {"r0p0", "r0p1", "r0p2", "r0p3", "r1p0"};
} // namespace

Component__K4TLM_Quorvel_CSS_XBQ250::Component__K4TLM_Quorvel_CSS_XBQ250(const char* name,
                                                                         mfw::SimulationContext* context,
                                                                         const mfw::Params& params)
    : gen::ComponentShell("K4TLM_Quorvel_CSS_XBQ250", name, context, params, nicProperties(),
                                     nicRegisters()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    // A debugger write prints and traces as the one register write, with no read before it.
    debugWritesAreBusWrites();
    // Creates all ports before any pointer to one is handed out: publishing is a second loop
    // further down, when ports_ has reached its full size.
    for (const PortRow& r : kPorts) {
        if (r.count == 0) {
            ports_.emplace_back();
            portNames_.push_back(r.name);
        } else {
            for (unsigned i = 0; i < r.count; ++i) {
                ports_.emplace_back();
                // Gives names such as "tmk_mgr_pvbus_m[2]", the form in which buildMaps() asks for
                // array elements.
                portNames_.push_back(std::string(r.name) + "[" + std::to_string(i) + "]");
            }
        }
    }

    masterdecoder_ = decoderChild("masterdecoder");
    securedecoder_ = decoderChild("securedecoder");
    periphdecoder_ = decoderChild("periphdecoder");
    secureFilter_ = createChild("secure_filter");
    secureScpFilter_ = createChild("secure_scp_filter");
    glimtraceFilter_ = createChild("glimtrace_filter");
    // The 0x100000 equals the length of the window 0x2A100000 to 0x2A1FFFFF that securedecoder
    // maps onto this slave from zero.
    gpvSlave_ = adoptChild("interconnect_nic_gpvSlave",
                           pv::BusSlave::create(childInstanceName("interconnect_nic_gpvSlave"), context, 0x100000, 16));
    // Target for addresses without an owner: the catch-all of periphdecoder and the part of the
    // trusted SRAM window beyond the configured size both end here, where reads and writes abort.
    reservedMem_ = createChild("reserved_Mem", {{"warning", "Access to AP's reserved memory region"},
                                                {"abort_on_reads", "true"},
                                                {"abort_on_writes", "true"}});
    // One slave port and two master ports: trustedSramRemap() picks port 0 for the SRAM or port 1
    // for reserved memory.
    trustedSramMap_ = adoptChild("trustedSRAM_addr_map",
                                 new pv::PVBusMapper(childInstanceName("trustedSRAM_addr_map"), context, 1, 2,
                                                     childParameters("trustedSRAM_addr_map")));
    logger_ = adoptChild("nic_buslogger", new pv::PVBusLogger(childInstanceName("nic_buslogger"), context,
                                                              childParameters("nic_buslogger")));
    finishControl();

    // One control serves two filters: buildMaps() connects it to secure_filter and to
    // secure_scp_filter, so a change in secureCheck() affects both.
    secure_filter_control.checkPermission.bindFunction(
        [this](const pv::TransactionAttributes* a, unsigned long page, bool isRead, pv::RemapRequest&, bool& flag) {
            return secureCheck(a, page, isRead, flag);
        });
    // The filter stays enabled even with disable_security set; that parameter is looked at inside
    // the check, which then lets the access pass.
    secure_filter_control.isEnabled.bindFunction([] { return true; });
    glimtrace_filter_control.checkPermission.bindFunction(
        [this](const pv::TransactionAttributes* a, unsigned long page, bool isRead, pv::RemapRequest& r, bool& flag) {
            return glimtraceCheck(a, page, isRead, r, flag);
        });
    glimtrace_filter_control.isEnabled.bindFunction([] { return true; });
    gpv_device.read.bindFunction([this](pv::ReadTransaction t) { return gpvRead(t); });
    // Debug accesses share the handlers of bus accesses, so they meet the same size and security
    // tests and print the same diagnostics.
    gpv_device.debugRead.bindFunction([this](pv::ReadTransaction t) { return gpvRead(t); });
    gpv_device.write.bindFunction([this](pv::WriteTransaction t) { return gpvWrite(t); });
    gpv_device.debugWrite.bindFunction([this](pv::WriteTransaction t) { return gpvWrite(t); });
    trustedSRAM_remap_control.remap.bindFunction([this](pv::RemapRequest& r) { return trustedSramRemap(r); });

    // Publish in table order; array elements under "name[index]".
    std::size_t k = 0;
    // k must advance exactly as the creating loop filled ports_; a different order would publish
    // ports under the wrong names.
    for (const PortRow& r : kPorts) {
        if (r.count == 0)
            publishPort(r.name, &ports_[k++]);
        else
            for (unsigned i = 0; i < r.count; ++i) publishPortArrayElement(r.name, &ports_[k++], i);
    }
    // Runs after the ports exist and the callbacks are bound, because it finds ports by name and
    // connects the controls.
    buildMaps();
    reapplyParameters();
}

Component__K4TLM_Quorvel_CSS_XBQ250::~Component__K4TLM_Quorvel_CSS_XBQ250() = default;

// Creates a child and insists on its type. A null or different component makes the cast yield null
// and throws at construction, so the rest of the class can use the decoder pointers without
// testing them.
pv::BusDecoder* Component__K4TLM_Quorvel_CSS_XBQ250::decoderChild(const char* instance) {
    auto* d = dynamic_cast<pv::BusDecoder*>(createChild(instance));
    if (!d) throw std::logic_error(getHierarchicalName() + ": child '" + instance + "' is not a bus decoder");
    return d;
}

// Linear search over the names built in the constructor. An unknown name throws, so a misspelt
// port in the map stops construction instead of leaving a range unconnected.
PVBus_93& Component__K4TLM_Quorvel_CSS_XBQ250::port(const std::string& name) {
    for (std::size_t i = 0; i < portNames_.size(); ++i)
        if (portNames_[i] == name) return ports_[i];
    throw std::logic_error("K4TLM_Quorvel_CSS_XBQ250 has no port " + name);
}

// Adds the inclusive range first to last to a decoder and connects it to target. With fromZero the
// target sees offsets: for 0x2A100000 to 0x2A1FFFFF, an access to 0x2A100028 arrives as 0x28.
// Without it the address travels unchanged.
void Component__K4TLM_Quorvel_CSS_XBQ250::mapRange(pv::BusDecoder* decoder, uint64_t first, uint64_t last,
                                                   bool fromZero, mfw::Port& target) {
    const uint64_t tf = fromZero ? 0 : first;
    // A single control port is shared by all decoders, so it is attached for this one call and
    // detached again.
    tmpAddressMapControl_.connectTo(decoder->pvbus_m_range);
    mfw::Port* range = tmpAddressMapControl_.mapRange(first, last, tf, tf + (last - first));
    if (range) range->connectTo(target);
    // Detached before the throw, so the control does not stay tied to a decoder that refused its
    // range.
    tmpAddressMapControl_.disconnectFrom(decoder->pvbus_m_range);
    if (!range) throw std::logic_error(getHierarchicalName() + ": a decoder refused its range");
}

// Wires everything in the order the accesses take. Within a decoder the order of the mapRange()
// calls is part of the map, as a later range overrides an earlier one where they overlap.
void Component__K4TLM_Quorvel_CSS_XBQ250::buildMaps() {
    tmpAddressMapControl_.setName("tmp_addressmap_control");
    tmpAddressMapControl_.setParent(this);
    mfw::Port& secureFilterIn = secureFilter_->findPort("pvbus_s");
    mfw::Port& secureScpIn = secureScpFilter_->findPort("pvbus_s");
    mfw::Port& glimtraceIn = glimtraceFilter_->findPort("pvbus_s");
    mfw::Port& reserved = reservedMem_->findPort("pvbus");
    auto* sramMap = static_cast<pv::PVBusMapper*>(trustedSramMap_);
    // Names for the fromZero argument: same keeps the full address, zero makes the target see
    // offsets from the start of the range.
    const bool same = false, zero = true;

    // Entrance: both slave ports through the logger into masterdecoder.
    port("xkp_pvbus_s").connectTo(logger_->findPort("pvbus_s"));
    port("xkp_cacheable_pvbus_s").connectTo(logger_->findPort("pvbus_s"));
    logger_->findPort("pvbus_m").connectTo(masterdecoder_->pvbus_s);

    // masterdecoder: the catch-all first, so every later range wins over it.
    mapRange(masterdecoder_, 0x0, 0x7FFFFFFFFFull, same, port("xkp_nic_periph_pvbus_s"));
    mapRange(masterdecoder_, 0x08000000, 0x1FFFFFFF, same, port("eaxim_pvbus_m0"));
    mapRange(masterdecoder_, 0x60000000, 0x7FFFFFFF, same, port("eaxim_pvbus_m2"));
    mapRange(masterdecoder_, 0x20000000, 0x2185FFFF, same, port("eaxim_pvbus_m1"));
    mapRange(masterdecoder_, 0x22000000, 0x220FFFFF, same, port("eaxim_pvbus_m1"));
    mapRange(masterdecoder_, 0x22100000, 0x2210FFFF, same, port("eaxim_pvbus_m1"));
    mapRange(masterdecoder_, 0x500000000ull, 0x48FFFFFFFFull, same, port("eaxim_pvbus_m3"));
    mapRange(masterdecoder_, 0x30000000, 0x31FFFFFF, same, port("gic_pvbus_m"));
    // The one protected range that masterdecoder sends straight to the filter; the others take the
    // route through periphdecoder. The address is kept because securedecoder matches on it again.
    mapRange(masterdecoder_, 0x2A100000, 0x2A1FFFFF, same, secureFilterIn);
    // Beyond the catch-all no default is bound: the decoder aborts such an address itself.

    // The secure path.
    secureFilter_->findPort("control").connectTo(secure_filter_control);
    secureFilter_->findPort("pvbus_m").connectTo(securedecoder_->pvbus_s);
    // Mapped from zero so that the callbacks see register offsets: an access to 0x2A101FE8 arrives
    // as 0x1FE8 and reads PID2.
    mapRange(securedecoder_, 0x2A100000, 0x2A1FFFFF, zero, gpvSlave_->findPort("pvbus_s"));
    static_cast<pv::BusSlave*>(gpvSlave_)->device.connectTo(gpv_device);
    // Opens the whole slave for reading and writing in device mode, so that accesses go to the
    // gpv_device callbacks.
    static_cast<pv::BusSlave*>(gpvSlave_)->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE,
                                                     pv::ACCESSMODE_DEVICE);
    // Must keep the address, since trustedSramRemap() compares it with 0x04000000.
    mapRange(securedecoder_, 0x04000000, 0x0407FFFF, same, sramMap->slavePort(0));
    mapRange(securedecoder_, 0x00000000, 0x0007FFFF, same, port("secure_rom_pvbus_m"));
    mapRange(securedecoder_, 0x2A4B0000, 0x2A4BFFFF, zero, port("ap_sec_uart_pvbus_m"));
    // The instances lie 0x100000 apart. For i = 2 the base is 0x4E200000, and the range 0x4E210000
    // to 0x4E21FFFF goes to tmk_mgr_pvbus_m[2] as 0 to 0xFFFF.
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        const std::string n = "[" + std::to_string(i) + "]";
        mapRange(securedecoder_, base + 0x10000, base + 0x1FFFF, zero, port("tmk_mgr_pvbus_m" + n));
    }
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        mapRange(securedecoder_, base + 0x20000, base + 0x2FFFF, zero, port("tmk_sensor_pvbus_m[" + std::to_string(i) + "]"));
    }
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        mapRange(securedecoder_, base, base + 0xFFFF, zero, port("secure_tmk_apb_pvbus_m[" + std::to_string(i) + "]"));
    }

    // periphdecoder, again with its catch-all first.
    port("xkp_nic_periph_pvbus_s").connectTo(periphdecoder_->pvbus_s);
    // Whatever no later range claims goes to reserved memory, which warns and aborts.
    mapRange(periphdecoder_, 0x0, 0x7FFFFFFFFFull, same, reserved);
    // Protected ranges go to the filter with their address kept, because securedecoder behind it
    // picks the target by that address. Mapping from zero here would make the second lookup miss;
    // the shift to zero, where wanted, is done there.
    mapRange(periphdecoder_, 0x04000000, 0x0407FFFF, same, secureFilterIn);
    sramMap->control.connectTo(trustedSRAM_remap_control);
    sramMap->masterPort(0).connectTo(port("secure_sram_pvbus_m"));
    // Catches accesses inside the SRAM window but above the size chosen by trustedSRAM_config.
    sramMap->masterPort(1).connectTo(reserved);
    mapRange(periphdecoder_, 0x00000000, 0x0007FFFF, same, secureFilterIn);
    mapRange(periphdecoder_, 0x05000000, 0x05007FFF, zero, port("rom_pvbus_m"));
    mapRange(periphdecoder_, 0x06000000, 0x0607FFFF, zero, port("sram_pvbus_m"));
    // The address is kept because glimtraceCheck() compares page addresses. From masterdecoder
    // just the parts it does not claim itself arrive: 0x20000000 to 0x2185FFFF and 0x22000000 to
    // 0x2210FFFF leave through eaxim_pvbus_m1.
    mapRange(periphdecoder_, 0x20000000, 0x29FFFFFF, same, glimtraceIn);
    glimtraceFilter_->findPort("control").connectTo(glimtrace_filter_control);
    glimtraceFilter_->findPort("pvbus_m").connectTo(port("debug_regions_pvbus_m"));
    mapRange(periphdecoder_, 0x2A400000, 0x2A40FFFF, zero, port("ap_uart_pvbus_m"));
    mapRange(periphdecoder_, 0x2A410000, 0x2A41FFFF, zero, port("ap_uart1_pvbus_m"));
    // This filter leads straight to shared_scp_pvbus_m with no second decoder behind it, so the
    // port receives full addresses, as it does from the unfiltered ranges below.
    mapRange(periphdecoder_, 0x2A420000, 0x2A42FFFF, same, secureScpIn);
    mapRange(periphdecoder_, 0x2A430000, 0x2A43FFFF, same, secureScpIn);
    mapRange(periphdecoder_, 0x45400000, 0x454BFFFF, same, secureScpIn);
    secureScpFilter_->findPort("control").connectTo(secure_filter_control);
    secureScpFilter_->findPort("pvbus_m").connectTo(port("shared_scp_pvbus_m"));
    mapRange(periphdecoder_, 0x2A440000, 0x2A44FFFF, zero, port("generic_watchdog_ctl_pvbus_m"));
    mapRange(periphdecoder_, 0x2A450000, 0x2A45FFFF, zero, port("generic_watchdog_ref_pvbus_m"));
    mapRange(periphdecoder_, 0x2A480000, 0x2A48FFFF, zero, port("secure_watchdog_ctl_pvbus_m"));
    mapRange(periphdecoder_, 0x2A490000, 0x2A49FFFF, zero, port("secure_watchdog_ref_pvbus_m"));
    // First of two hops: the filter checks the access, then securedecoder maps the same range from
    // zero onto ap_sec_uart_pvbus_m.
    mapRange(periphdecoder_, 0x2A4B0000, 0x2A4BFFFF, same, secureFilterIn);
    mapRange(periphdecoder_, 0x2A800000, 0x2A80FFFF, same, port("shared_scp_pvbus_m"));
    mapRange(periphdecoder_, 0x2A840000, 0x2A8BFFFF, same, port("shared_scp_pvbus_m"));
    mapRange(periphdecoder_, 0x2A810000, 0x2A81FFFF, zero, port("ap_refclk_cntctl_pvbus_m"));
    mapRange(periphdecoder_, 0x2A820000, 0x2A82FFFF, zero, port("ap_refclk_cntbase1_pvbus_m"));
    mapRange(periphdecoder_, 0x2A830000, 0x2A83FFFF, zero, port("ap_refclk_cntbase0_pvbus_m"));
    mapRange(periphdecoder_, 0x2CC00000, 0x2CDFFFFF, zero, port("dpu_pvbus_m"));
    mapRange(periphdecoder_, 0x2CE00000, 0x2CEFFFFF, zero, port("dpu_smmu_pvbus_m"));
    mapRange(periphdecoder_, 0x2D000000, 0x2DFFFFFF, zero, port("graphics_pvbus_m"));
    mapRange(periphdecoder_, 0x2E000000, 0x2E003FFF, zero, port("scratch_sram_pvbus_m"));
    mapRange(periphdecoder_, 0x44100000, 0x4445FFFF, same, port("shared_scp_pvbus_m"));
    // First hop for the manager windows. This loop and those at offsets 0x20000 and 0 need
    // matching ranges in securedecoder; a window present in one decoder alone would not reach its
    // port.
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        mapRange(periphdecoder_, base + 0x10000, base + 0x1FFFF, same, secureFilterIn);
    }
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        mapRange(periphdecoder_, base + 0x20000, base + 0x2FFFF, same, secureFilterIn);
    }
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        // Unlike its neighbours this window goes directly to its port, so it is mapped from zero
        // here and has no entry in securedecoder.
        mapRange(periphdecoder_, base + 0x30000, base + 0x3FFFF, zero, port("tmk_prof_pvbus_m[" + std::to_string(i) + "]"));
    }
    mapRange(periphdecoder_, 0x45000000, 0x450BFFFF, same, port("shared_scp_pvbus_m"));
    mapRange(periphdecoder_, 0x45200000, 0x452BFFFF, same, port("shared_scp_pvbus_m"));
    mapRange(periphdecoder_, 0x4C400000, 0x4C42FFFF, same, port("shared_mcp_pvbus_m"));
    mapRange(periphdecoder_, 0x4D000000, 0x4DFFFFFF, same, port("debug_regions_pvbus_m"));
    for (unsigned i = 0; i < 4; ++i) {
        const uint64_t base = 0x4E000000ull + i * 0x100000ull;
        mapRange(periphdecoder_, base, base + 0xFFFF, same, secureFilterIn);
    }
    mapRange(periphdecoder_, 0x4F400000, 0x4F4FFFFF, zero, port("smmu_pvbus_m"));
}

// ---- life cycle -------------------------------------------------------------------------------

void Component__K4TLM_Quorvel_CSS_XBQ250::initCode() {
    // Printed whatever the diagnostics level, so that a run without security checks is visible in
    // the output.
    if (boolParameter("disable_security")) std::cout << "WARNING: CSS XBQ-250 security DISABLED" << std::endl;
    if (diagnostics() >= 1) message("CSS_250.init() start\n", 1);
    forwardInit();
    if (diagnostics() >= 1) message("CSS_250.init() done\n", 1);
}

// Clears the registers, resets the children, then loads the reset values, so the identification
// registers read 0 while forwardReset() runs. The revocation comes last, when security8 has its
// final value.
void Component__K4TLM_Quorvel_CSS_XBQ250::resetCode(int level) {
    for (uint32_t& r : regs_) r = 0;
    if (diagnostics() >= 1) std::cout << getName() << "::reset()" << std::endl;
    forwardReset(level);
    loadResetValues();
    // security8 is 0 again: passes decided on its bit 0 must be asked again.
    group_.revokeAll();
}

// Fills regs_ from the table and then replaces PID2 according to the revision parameter, which is
// read afresh at each reset.
void Component__K4TLM_Quorvel_CSS_XBQ250::loadResetValues() {
    regs_[0] = 0;
    for (unsigned i = 0; i < 12; ++i) regs_[1 + i] = kIdResetValues[i];
    const std::string& rev = stringParameter("revision");
    uint32_t pid2 = 0x0B;
    bool known = false;
    for (unsigned i = 0; i < 5; ++i)
        if (rev == kRevisions[i]) {
            // For "r0p2" i is 2 and PID2 becomes 0x0B + 0x20 = 0x2B.
            pid2 = 0x0B + 0x10 * i;
            known = true;
        }
    // An unknown revision is reported but not fatal: pid2 still has its starting value 0x0B, the
    // one for r0p0.
    if (!known) message(getInstancePath() + ": revision " + rev + " not recognised, using r0p0\n", -1);
    regs_[kPid2] = pid2;
}

// ---- GPV registers ----------------------------------------------------------------------------

uint32_t Component__K4TLM_Quorvel_CSS_XBQ250::registerRead(uint32_t offset) {
    if (diagnostics() >= 1) std::cout << "CSS_NIC::registerRead(addr=0x" << hex(offset) << ")" << std::endl;
    if (offset == kSecurity8 || offset == kSecurity8Alias) return regs_[0];
    // Offsets that are not a multiple of 4 fall through to the error. 0x1FE8 passes and gives
    // regs_[1 + 0x18 / 4] = regs_[7], which is PID2.
    if (offset >= kIdFirst && offset <= kIdLast && (offset & 3) == 0) return regs_[1 + (offset - kIdFirst) / 4];
    char text[96];
    std::snprintf(text, sizeof text, ": Access(read) Error: Invalid address 0x%08x\n", offset);
    message(getInstancePath() + text, 0);
    return 0;
}

// security8 is the one writable register. A write to an identification register takes the error
// path and changes nothing.
void Component__K4TLM_Quorvel_CSS_XBQ250::registerWrite(uint32_t offset, uint32_t value) {
    const bool security = offset == kSecurity8 || offset == kSecurity8Alias;
    if (diagnostics() >= 1)
        std::cout << "CSS_NIC::registerWrite(addr=0x" << hex(offset) << ", data=0x" << hex(value) << ")"
                  << (security ? " --> revoking all associated groups" : "") << std::endl;
    if (security) {
        regs_[0] = value;
        // Glimtrace answers given earlier depended on bit 0 of the old value, so they are dropped
        // after the new one is stored. This happens even if the value is the same.
        group_.revokeAll();
        return;
    }
    std::cout << getName() << ": Write access error: Invalid address 0x" << hex(offset) << std::endl;
}

// Serves bus and debugger reads of 1 to 4 bytes that are aligned to their own size; others abort.
// A transaction without attributes is treated as secure.
pv::Tx_Result Component__K4TLM_Quorvel_CSS_XBQ250::gpvRead(pv::ReadTransaction tx) {
    const uint32_t bytes = tx.getBeatBytes();
    // The test for zero comes first, as it keeps the modulo from dividing by zero.
    if (bytes == 0 || bytes > 4 || tx.getAddress() % bytes != 0) return pv::Tx_Result::ABORT;
    if (tx.getAttributes() && tx.getAttributes()->isNonSecure()) {
        std::cerr << "Warning: Non-Secure read transaction has reached CSS XBQ-250 Control. "
                  << "This indicates a connection problem in the model, as well as a problem in the target software."
                  << std::endl;
        // A non-secure read completes normally with 0 instead of aborting. With disable_security
        // set, secureCheck() lets such reads through to this point.
        tx.setData32(0);
        return pv::Tx_Result::OK;
    }
    // Rounds down to the register's word: a one-byte read at 0x1FE9 reads the register at 0x1FE8.
    tx.setData32(registerRead(static_cast<uint32_t>(tx.getAddress() & ~uint64_t(3))));
    return pv::Tx_Result::OK;
}

// Stricter than the read side: just whole aligned words are accepted, so registerWrite() has no
// partial values to merge.
pv::Tx_Result Component__K4TLM_Quorvel_CSS_XBQ250::gpvWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || tx.getAddress() % 4 != 0) return pv::Tx_Result::ABORT;
    // The write is dropped after the warning, yet the bus sees OK.
    if (tx.getAttributes() && tx.getAttributes()->isNonSecure()) {
        std::cerr << "Warning: Non-Secure write transaction has reached CSS XBQ-250 Control. "
                  << "This indicates a connection problem in the model, as well as a problem in the target software."
                  << std::endl;
        return pv::Tx_Result::OK;
    }
    registerWrite(static_cast<uint32_t>(tx.getAddress()), gen::getData32(tx));
    return pv::Tx_Result::OK;
}

// ---- permission checks ------------------------------------------------------------------------

std::string Component__K4TLM_Quorvel_CSS_XBQ250::checkPrefix(const char* which, uint64_t pageBase,
                                                             bool isRead) const {
    return std::string("CSS_NIC::") + which + "::checkPermission(page_base:0x" + hex(pageBase) +
           (isRead ? ", read)" : ", write)");
}

// Lets secure accesses pass, or all of them with disable_security. Unless that parameter is set,
// the attributes are dereferenced, so they must not be null. The answer does not depend on
// security8, so no condition on group_ is attached.
bool Component__K4TLM_Quorvel_CSS_XBQ250::secureCheck(const pv::TransactionAttributes* a, uint64_t pageBase,
                                                      bool isRead, bool& abort_on_deny) {
    abort_on_deny = true;
    const int d = diagnostics();
    if (boolParameter("disable_security")) {
        if (d >= 3)
            std::cout << checkPrefix("secure_filter_control", pageBase, isRead) << " -> true (security disabled)"
                      << std::endl;
        return true;
    }
    const bool pass = !a->isNonSecure();
    // Denials show from level 1, passes from level 3, which keeps the normal traffic out of
    // low-level output.
    if (pass ? d >= 3 : d >= 1)
        std::cout << checkPrefix("secure_filter_control", pageBase, isRead) << (pass ? " -> true" : " -> false")
                  << std::endl;
    return pass;
}

// Tests in three steps: reserved address, disabled security, then security8 and the attribute. As
// the address comes first, disable_security does not open reserved pages.
bool Component__K4TLM_Quorvel_CSS_XBQ250::glimtraceCheck(const pv::TransactionAttributes* a, uint64_t pageBase,
                                                         bool isRead, pv::RemapRequest& request, bool& abort_on_deny) {
    abort_on_deny = true;
    const int d = diagnostics();
    // Inclusive ranges compared with the page base: 0x20100000 is open, while 0x20110000 lies in a
    // gap and is refused as reserved.
    const bool open = (pageBase >= 0x20000000 && pageBase <= 0x2010FFFF) ||
                      (pageBase >= 0x21000000 && pageBase <= 0x2234FFFF) ||
                      (pageBase >= 0x23000000 && pageBase <= 0x2334FFFF) ||
                      (pageBase >= 0x28000000 && pageBase <= 0x28FFFFFF);
    const std::string prefix = checkPrefix("glimtrace_filter_control", pageBase, isRead);
    if (!open) {
        if (d >= 1) std::cout << prefix << " -> false (address is Reserved)" << std::endl;
        return false;
    }
    if (boolParameter("disable_security")) {
        if (d >= 3) std::cout << prefix << " -> true (security disabled)" << std::endl;
        return true;
    }
    // Added after the two early returns because those answers do not depend on security8. From
    // here on they do, and a write to that register must be able to withdraw them.
    request.addCondition(&group_);
    // Secure accesses pass in any case; bit 0 of security8 decides for the others. With security8
    // at 0 a non-secure access is refused, with 1 it passes.
    const bool pass = (regs_[0] & 1) != 0 || !a->isNonSecure();
    if (pass ? d >= 3 : d >= 1) std::cout << prefix << (pass ? " -> true" : " -> false") << std::endl;
    return pass;
}

// Returns the master port of the mapper: 0 leads to secure_sram_pvbus_m, 1 to reserved memory.
unsigned Component__K4TLM_Quorvel_CSS_XBQ250::trustedSramRemap(pv::RemapRequest& request) {
    // A size code stored through the debugger is not clamped: from 2 up the whole window is SRAM,
    // below 0 the smallest size applies.
    const int64_t config = intParameter("trustedSRAM_config");
    // Codes 0, 1 and 2 give 0x20000, 0x40000 and 0x80000 bytes. With code 1, address 0x0403FFFF
    // still goes to the SRAM and 0x04040000 to reserved memory. Limiting the code before the shift
    // also avoids a negative or oversized shift count.
    const uint64_t size = uint64_t(0x20000) << (config < 0 ? 0 : config > 2 ? 2 : config);
    const uint64_t a = request.address;
    return (a >= 0x04000000 && a < 0x04000000 + size) ? 0u : 1u;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(K4TLM_Quorvel_CSS_XBQ250, Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS_XBQ250);
