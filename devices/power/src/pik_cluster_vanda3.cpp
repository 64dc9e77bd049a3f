/*
 * Models the register block of an eight-core cluster and drives its configuration, clock and reset
 * outputs. A static table gives each register an offset, a rule and a core; rowOf turns an offset
 * into a table position that also indexes the shell's storage. registerWrite traces and hands on
 * to writeRegister, which applies the rule, and resetBody replays writes along the same path.
 * Per-core values live in arrays of their own, where a core's divider and modulator writes use
 * each other's stored fields. remap routes accesses to the power policy units by page and core
 * count.
 */
#include "power/cluster_pik.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "connection_runner.h"
#include "gen/component_factory.h"
#include "pv/bus_mapper.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

namespace {

// The rule selects the behaviour for reads and writes alike; registers that differ only in core or
// name share one.
enum class Rule : uint8_t {
    ClusterConfig, StaticConfig, RvbarLow, RvbarHigh, PpuClkCtrl, PpuClkDiv, BusClk, OtriClk, ClusClkCtrl,
    ClusClkDiv, CoreClkCtrl, CoreClkDiv, CoreClkMod, ForceStatus, ForceSet, ForceClear, Cap2, Cap, PikConfig, Id
};

struct Row {
    std::string name;
    uint32_t offset;
    Rule rule;
    uint8_t core;   // per-core rows: the core
    uint32_t value; // identification registers: the value read
};

// The position of a row is also its storage index and its place in the debug view, so the order
// here ties the three together.
std::vector<Row> makeRows() {
    std::vector<Row> v;
    auto add = [&v](std::string name, uint32_t offset, Rule rule, unsigned core = 0, uint32_t value = 0) {
        v.push_back({std::move(name), offset, rule, uint8_t(core), value});
    };
    add("CLUSTER_CONFIG", 0x000, Rule::ClusterConfig);
    // Core blocks lie 0x10 apart: core 3 has its static configuration at 0x040 and its address
    // halves at 0x044 and 0x048.
    for (unsigned n = 0; n < 8; ++n) {
        const std::string k = std::to_string(n);
        add("STATIC_CONFIG_" + k, 0x010 + 0x10 * n, Rule::StaticConfig, n);
        add("RVBARADDR" + k + "_LW", 0x014 + 0x10 * n, Rule::RvbarLow, n);
        add("RVBARADDR" + k + "_UP", 0x018 + 0x10 * n, Rule::RvbarHigh, n);
    }
    add("PPUCLK_CTRL", 0x800, Rule::PpuClkCtrl);
    add("PPUCLK_DIV", 0x804, Rule::PpuClkDiv);
    add("PCLK_CTRL", 0x810, Rule::BusClk);
    add("ATCLK_CTRL", 0x820, Rule::BusClk);
    add("GICCLK_CTRL", 0x830, Rule::BusClk);
    add("OTRICLK_CTRL", 0x840, Rule::OtriClk);
    add("CLUSCLK_CTRL", 0x850, Rule::ClusClkCtrl);
    add("CLUSCLK_DIV", 0x854, Rule::ClusClkDiv);
    for (unsigned n = 0; n < 8; ++n) {
        const std::string k = std::to_string(n);
        add("CORE" + k + "CLK_CTRL", 0x860 + 0x10 * n, Rule::CoreClkCtrl, n);
        add("CORE" + k + "CLK_DIV1", 0x864 + 0x10 * n, Rule::CoreClkDiv, n);
        add("CORE" + k + "CLK_MOD1", 0x86C + 0x10 * n, Rule::CoreClkMod, n);
    }
    add("CLKFORCE_STATUS", 0xA00, Rule::ForceStatus);
    add("CLKFORCE_SET", 0xA04, Rule::ForceSet);
    add("CLKFORCE_CLR", 0xA08, Rule::ForceClear);
    add("CAP2", 0xFB8, Rule::Cap2);
    add("CAP", 0xFBC, Rule::Cap);
    add("PIK_CONFIG", 0xFC0, Rule::PikConfig);
    const uint32_t ids[12] = {0x44, 0, 0, 0, 0xB8, 0xB0, 0x0B, 0, 0x0D, 0xF0, 0x05, 0xB1};
    const char* idNames[12] = {"PID4", "PID5", "PID6", "PID7", "PID0", "PID1",
                               "PID2", "PID3", "CID0", "CID1", "CID2", "CID3"};
    // Names and values are matched by position: entry 4 is PID0 at 0xFE0 and reads 0xB8.
    for (unsigned i = 0; i < 12; ++i) add(idNames[i], 0xFD0 + 4 * i, Rule::Id, 0, ids[i]);
    return v;
}

// Built on the first call and constant afterwards, so references and name pointers taken from it
// stay valid.
const std::vector<Row>& rows() {
    static const std::vector<Row> r = makeRows();
    return r;
}

// Row index + 1 of each word of 0x000..0xFFC (0: no register).
const std::array<uint8_t, 0x400>& wordIndex() {
    static const std::array<uint8_t, 0x400> index = [] {
        std::array<uint8_t, 0x400> a{};
        // Positions are stored plus one in 8 bits, so CLUSTER_CONFIG stores 1; the table may not
        // grow beyond 255 rows.
        for (std::size_t i = 0; i < rows().size(); ++i) a[rows()[i].offset / 4] = uint8_t(i + 1);
        return a;
    }();
    return index;
}

// Gives -1 for an offset out of range, unaligned or without a register. The first test also keeps
// the index within the array.
int rowOf(uint32_t offset) {
    if (offset > 0xFFC || (offset & 3u)) return -1;
    return int(wordIndex()[offset / 4]) - 1;
}

std::vector<gen::ShellRegister> debugView() {
    std::vector<gen::ShellRegister> v;
    // The view receives pointers into the static table, not into temporaries, so they outlive this
    // call.
    for (const Row& r : rows()) v.push_back({r.name.c_str(), r.offset, 32, "", 0});
    return v;
}

gen::ShellProperties clusterProperties() {
    gen::ShellProperties p;
    p.componentName = "Vanda3_PIK_Cluster";
    p.componentType = "Peripheral";
    p.description = "Vanda3 SCP Cluster Power Integration Kit for v8.2 cores";
    p.version = "unreleased";
    return p;
}

const char* b(bool v) { return v ? "1" : "0"; }

mfw::Signal::State level(bool v) { return v ? mfw::Signal::Set : mfw::Signal::Clear; }

template <class Port> void driveRate(Port& port, uint32_t mul, uint32_t div) {
    if (!port.set.isUnbound()) port.set(mul, div);
}
template <class Port> void drive64(Port& port, uint64_t v) {
    if (!port.setValue.isUnbound()) port.setValue(static_cast<unsigned long>(v));
}


} // namespace

Component__Vanda3_PIK_Cluster::Component__Vanda3_PIK_Cluster(const char* name, mfw::SimulationContext* context,
                                                             const mfw::Params& params)
    : power::PowerBlock("Vanda3_PIK_Cluster", name, context, params, clusterProperties(), debugView()) {
    // These parameters are read once and fixed into the children's settings, unlike num_cores,
    // which numCores() reads at each use.
    const std::string revision = stringParameter("ppu_revision");
    const int64_t powerOn = intParameter("power_on");
    const std::string funcRet = std::to_string(intParameter("core_func_ret"));
    const char* dynamicOff = b(boolParameter("dynamic_off"));
    createWindow(tmpAddressMapControl_);
    createChild("ppu_core_wake_stall");
    createChild("ppu_cluster", {{"device_channels", "0"}, {"mem_ret", "1"}, {"logic_ret", "0"},
                                {"full_ret", "0"}, {"mem_off", "1"}, {"func_ret", "2"},
                                {"dynamic_off", dynamicOff}, {"dynamic_on", "1"}, {"dynamic_warm_reset", "0"},
                                {"default_power_state_on", b(powerOn > 0)}, {"use_active_signal", "0"},
                                {"num_opmode_cfg", "4"}, {"revision", revision}});
    // Units are created for all kCores whatever num_cores says. Bit n of power_on decides whether
    // core n starts on: 0x5 starts cores 0 and 2, and, being above 0, the cluster unit as well.
    for (unsigned n = 0; n < kCores; ++n)
        createChild("ppu_core" + std::to_string(n),
                    {{"device_channels", "0"}, {"mem_ret", "0"}, {"logic_ret", "0"}, {"full_ret", "2"},
                     {"mem_off", "0"}, {"func_ret", funcRet}, {"dynamic_off", dynamicOff}, {"dynamic_on", "1"},
                     {"dynamic_warm_reset", "1"}, {"default_power_state_on", b((powerOn >> n) & 1)},
                     {"use_active_signal", "1"}, {"is_core_ppu", "1"}, {"revision", revision}});
    // The cast gives null if the child is of another type, so each later use of manager_ is
    // guarded.
    manager_ = dynamic_cast<pv::PVBusMapper*>(createChild("ppu_manager"));
    finishControl();
    bindRegisterDevice(device_);
    for (unsigned n = 0; n < kCores; ++n)
        powerdown_[n].setValue.bindFunction([this, n](mfw::Signal::State s) { powerdownChanged(n, s); });
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        stateLine("::reset_in(", s, ") enter");
        if (s == mfw::Signal::Set) resetBody(0);
    });
    ppu_manager_control.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });

    auto one = [this](const char* n, mfw::Port* p) { publishPort(n, p); };
    // Publishes each array element under the shared name with its index; `a` must have at least
    // kCores elements.
    auto many = [this](const char* n, auto& a) {
        for (unsigned i = 0; i < kCores; ++i) publishPortArrayElement(n, &a[i], i);
    };
    one("reset_in", &reset_in);
    one("pvbus_s", &pvbus_s);
    many("wakerequest", wakerequest);
    one("pchannel_cluster", &pchannel_cluster);
    many("pchannel_core", pchannel_core);
    many("cfgend", cfgend);
    many("cfgte", cfgte);
    one("cryptodisable", &cryptodisable);
    many("vinithi", vinithi);
    many("vexa64nvexa32", vexa64nvexa32);
    many("vexa64_rvbar", vexa64_rvbar);
    one("presetdbg", &presetdbg);
    one("cluster_ppu_irq", &cluster_ppu_irq);
    many("core_ppu_irq", core_ppu_irq);
    one("nl2reset", &nl2reset);
    many("cpunporeset", cpunporeset);
    many("cpuncorereset", cpuncorereset);
    many("cpundbgreset", cpundbgreset);
    many("cpunetmreset", cpunetmreset);
    one("clusterclken", &clusterclken);
    one("clusterclksel", &clusterclksel);
    one("clusterclkdiv", &clusterclkdiv);
    many("coreclken", coreclken);
    many("coreclksel", coreclksel);
    many("coreclkdiv", coreclkdiv);
    many("core_powerdown", core_powerdown);
    one("clussyncsel", &clussyncsel);

    // Resolves names through ownPort, so it has to follow the publishing above and the creation of
    // the children.
    compositions::runConnections(
        *this, "Vanda3_PIK_Cluster", [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        [this](const std::string& line) { message(line, 1); }, compositions::MissingPorts::ChildReports);
    // The mapper keeps its routes in a decision group only once its reset input has been seen;
    // a released level gives it one, so a run-time core count can revoke them.
    if (manager_) {
        managerReset_.connectTo(manager_->resetPort);
        power::drive(managerReset_, mfw::Signal::Clear);
    }
    reapplyParameters();
}

mfw::Port* Component__Vanda3_PIK_Cluster::ownPort(const std::string& name) {
    if (name == "device") return &device_;
    if (name == "ppu_manager_control") return &ppu_manager_control;
    if (name.compare(0, 10, "powerdown[") == 0) {
        // Parsing starts after the ten characters of "powerdown[" and stops at the bracket:
        // "powerdown[3]" gives 3. An index beyond the last core gives null.
        const unsigned long n = std::strtoul(name.c_str() + 10, nullptr, 10);
        return n < kCores ? &powerdown_[n] : nullptr;
    }
    return lookupPort(name);
}

// Evaluated on each call, so a count changed at run time takes effect in the next remap() and the
// next reset.
int64_t Component__Vanda3_PIK_Cluster::numCores() const {
    // Only eight cores exist; a debugger's 0 or less is used as written.
    return std::min<int64_t>(8, intParameter("num_cores"));
}

// Only for offsets that have a register: rowOf's -1 would turn into a huge storage index.
uint32_t& Component__Vanda3_PIK_Cluster::word(uint32_t offset) { return registerStorage(std::size_t(rowOf(offset))); }

void Component__Vanda3_PIK_Cluster::parameterWritten(uint32_t id) {
    power::PowerBlock::parameterWritten(id);
    // Routes the mapper cached under the old count must be asked for again.
    if (id == kNumCoresId && manager_ && manager_->decisionGroup()) manager_->decisionGroup()->revokeAll();
}

// Bits 12 to 19 of the address choose the route and are removed from the outgoing page: 0x2C403010
// goes to route 3 with page 0x2C400000.
unsigned Component__Vanda3_PIK_Cluster::remap(pv::RemapRequest& request) {
    ++remapCalls_;
    const uint64_t page = request.address & ~uint64_t(0xFFF);
    const unsigned index = unsigned((page >> 12) & 0xFF);
    // Accepts one index more than there are cores, so four cores allow 0 to 4. The comparison is
    // signed, so a count of -1 accepts none.
    if (int64_t(index) < numCores() + 1) {
        request.outgoingPage = page & ~uint64_t(0xFF000);
        return index;
    }
    if (diagnostics() > 2)
        message(getInstancePath() + ":Trying to access ppu which doesn't fall in the valid number-of-cores range\n",
                0);
    return kNoRoute;
}

void Component__Vanda3_PIK_Cluster::powerdownChanged(unsigned n, mfw::Signal::State s) {
    if (diagnostics() > 3)
        std::cout << getInstancePath() << "::powerdown[" << n << "](" << power::stateName(s) << ") enter"
                  << std::endl;
    // One input fans out to the core's four reset outputs, all given the same level.
    power::drive(cpunporeset[n], s);
    power::drive(cpuncorereset[n], s);
    power::drive(cpundbgreset[n], s);
    power::drive(cpunetmreset[n], s);
    line("::powerdown() leave");
}

void Component__Vanda3_PIK_Cluster::resetCode(int level) { resetBody(level); }

void Component__Vanda3_PIK_Cluster::resetBody(int level) {
    line("::reset() enter");
    line("::reset() about to trigger composition.reset()");
    forwardReset(level);
    // The sequence writes as the bus does, traces included.
    registerWrite(0x000, 0);
    registerWrite(0x800, 1);
    registerWrite(0x804, 0x1F);
    for (uint32_t o : {0x810u, 0x820u, 0x830u, 0x840u}) registerWrite(o, 0xF);
    // Read once so that the capability word, the loop and PIK_CONFIG agree on the same count.
    const int64_t cores = numCores();
    // Stored directly, because writeRegister ignores or rejects writes to these registers.
    word(0xA00) = 0;
    word(0xFB8) = 0;
    // Packs the core count less one into the top four bits, cap_sync into bits 1 to 8 and
    // cap_clussync into bit 0. Four cores with cap_sync 0x0F and cap_clussync set give 0x3000001F.
    word(0xFBC) = (uint32_t((cores - 1) & 0xF) << 28) | (boolParameter("cap_clussync") ? 1u : 0u) |
                         (uint32_t(uintParameter("cap_sync") & 0xFF) << 1);
    registerWrite(0x850, uint32_t(intParameter("clksel")));
    registerWrite(0x854, uint32_t(intParameter("clkdiv")));
    // Only configured cores are put back; the registers of the others keep their values.
    for (unsigned n = 0; int64_t(n) < cores; ++n) {
        // 8 sets only bit 3, so vexa64nvexa32 is driven Set and the other three configuration
        // outputs Clear.
        registerWrite(0x010 + 0x10 * n, 8);
        // Both halves are cleared before the port is driven, so it sees one update; two register
        // writes would first drive a mix of new and old halves.
        rvbarLow_[n] = rvbarHigh_[n] = 0;
        drive64(vexa64_rvbar[n], 0);
        registerWrite(0x860 + 0x10 * n, 0x101);
        registerWrite(0x864 + 0x10 * n, 0x1F001F);
        // Must come after the select write, which turned coreclken on: a numerator of 0 turns it
        // off again. Outside sync mode 0x00FF00FF is stored.
        registerWrite(0x86C + 0x10 * n, 0xFF);
    }
    // The low four bits hold the core count plus one, so four cores read 0x120005.
    word(0xFC0) = 0x120000u | uint32_t((cores + 1) & 0xF);
    if (diagnostics() > 3) std::cout << getName() << "::reset() leave" << std::endl;
}

void Component__Vanda3_PIK_Cluster::clockText(const std::string& text) { info(getInstancePath() + text + "\n"); }

uint32_t Component__Vanda3_PIK_Cluster::registerRead(uint32_t offset) {
    if (diagnostics() == 4) info(getInstancePath() + ": read from 0x" + power::hex(offset) + "\n");
    const int row = rowOf(offset);
    if (row < 0) {
        invalidRead(offset);
        return 0;
    }
    const Row& r = rows()[std::size_t(row)];
    const unsigned n = r.core;
    switch (r.rule) {
    // Per-core values come from the arrays, not from the shell's storage, which these rules leave
    // alone.
    case Rule::StaticConfig: return staticConfig_[n];
    case Rule::RvbarLow: return rvbarLow_[n];
    case Rule::RvbarHigh: return rvbarHigh_[n];
    // In sync mode the low byte reads as 1 whatever is stored, so 0x202 reads 0x201; the stored
    // word is not changed.
    case Rule::ClusClkCtrl: return clusSync() ? (registerStorage(row) & ~0xFFu) | 1u : registerStorage(row);
    case Rule::ClusClkDiv: return clusSync() ? 0 : registerStorage(row);
    case Rule::CoreClkCtrl: return coreSync(n) ? (coreClkCtrl_[n] & ~0xFFu) | 1u : coreClkCtrl_[n];
    // The divider and modulator read 0 while the core is in sync mode; their stored values become
    // visible again once it ends.
    case Rule::CoreClkDiv: return coreSync(n) ? 0 : coreClkDiv_[n];
    case Rule::CoreClkMod: return coreSync(n) ? 0 : coreClkMod_[n];
    case Rule::ForceSet:
    case Rule::ForceClear: return 0;
    case Rule::Id: return r.value;
    default: return registerStorage(row);
    }
}

// Only adds the trace, at level 4 exactly; resetBody calls this too, so its writes show up in the
// trace.
void Component__Vanda3_PIK_Cluster::registerWrite(uint32_t offset, uint32_t value) {
    if (diagnostics() == 4)
        info(getInstancePath() + ": write of 0x" + power::hex(value) + " to 0x" + power::hex(offset) + "\n");
    writeRegister(offset, value);
}

void Component__Vanda3_PIK_Cluster::writeRegister(uint32_t offset, uint32_t value) {
    const int row = rowOf(offset);
    if (row < 0) {
        invalidWrite(offset);
        return;
    }
    const Row& r = rows()[std::size_t(row)];
    const unsigned n = r.core;
    const bool loud = diagnostics() != 0;
    using power::hex;
    // Storage for the cluster-wide rules; the per-core ones write to their arrays instead.
    uint32_t& w = registerStorage(row);
    switch (r.rule) {
    case Rule::Cap2:
    case Rule::Cap:
    case Rule::Id: invalidWrite(offset); return;
    // Ignored without a message, unlike the read-only registers above, which are reported as
    // invalid writes.
    case Rule::ForceStatus:
    case Rule::PikConfig: return;
    case Rule::ClusterConfig:
        w = value & 1u;
        power::drive(cryptodisable, level(w));
        return;
    // Each of the four bits drives one output: 0xD gives Set on vexa64nvexa32, vinithi and cfgend,
    // and Clear on cfgte.
    case Rule::StaticConfig:
        staticConfig_[n] = value & 0xFu;
        power::drive(vexa64nvexa32[n], level(value & 8u));
        power::drive(vinithi[n], level(value & 4u));
        power::drive(cfgte[n], level(value & 2u));
        power::drive(cfgend[n], level(value & 1u));
        return;
    case Rule::RvbarLow:
    case Rule::RvbarHigh:
        (r.rule == Rule::RvbarLow ? rvbarLow_[n] : rvbarHigh_[n]) =
            value & (r.rule == Rule::RvbarLow ? 0xFFFFFFFCu : 0xFFFu);
        // Writing either half drives the whole address with the other half as last stored. Low
        // 0x80001003 is kept as 0x80001000 and high 0x12345 as 0x345, which gives 0x34580001000.
        drive64(vexa64_rvbar[n], (uint64_t(rvbarHigh_[n]) << 32) | rvbarLow_[n]);
        return;
    case Rule::PpuClkCtrl: {
        const uint32_t s = value & 0xFFu, d = value >> 24;
        // Bits 8 to 15 mirror the select and the top byte keeps the delay: 0x03000001 is stored as
        // 0x03000101.
        w = s | (s << 8) | (d << 24);
        if (loud)
            clockText(": PPUCLK_CTRL set to 0x" + hex(value) + " (" +
                      (s ? "clksel: " + std::to_string(s) : std::string("Gated")) + ", delay: " + std::to_string(d) +
                      ")");
        return;
    }
    case Rule::PpuClkDiv: {
        const uint32_t d = value & 0x1Fu;
        w = d | (d << 16);
        if (loud) clockText(": PPUCLK_DIV set to 0x" + hex(value) + " (divider: " + std::to_string(d + 1) + ")");
        return;
    }
    case Rule::BusClk: {
        const uint32_t d = (value >> 4) & 0xFu;
        // The divider field is mirrored in bits 12 to 15: 0x02000030 is stored as 0x02003030 and
        // reported as divider 4.
        w = (value & 0xFF000000u) | (d << 4) | (d << 12);
        // Two messages: the divider's text is built on the delay's, so the second repeats the first.
        if (loud) {
            const std::string first = getInstancePath() + ": " + r.name + " set to 0x" + hex(value) +
                                      " (, delay: " + hex(value >> 24) + ")\n";
            info(first);
            info(first + "new divider: " + hex(d + 1) + ")\n");
        }
        return;
    }
    case Rule::OtriClk: {
        const uint32_t d = (value >> 4) & 0xFu;
        // Laid out like the bus clocks above, but without the delay byte.
        w = (d << 4) | (d << 12);
        if (loud) clockText(": OTRICLK_CTRL set to 0x" + hex(value) + " (new divider: " + hex(d + 1) + ")");
        return;
    }
    case Rule::ClusClkCtrl:
    case Rule::CoreClkCtrl: {
        const bool core = r.rule == Rule::CoreClkCtrl;
        const bool sync = core ? coreSync(n) : clusSync();
        // Sync mode replaces the written select with 1, so the clock cannot be gated through this
        // register while it lasts.
        const uint32_t s = sync ? 1u : value & 0xFFu;
        std::string text = core ? ": CORE" + std::to_string(n) + "CLK_CTRL set to 0x" + hex(value) + " ("
                                : ": CPUCLK_CTRL set to 0x" + hex(value) + " (";
        Signal_93& en = core ? coreclken[n] : clusterclken;
        Value_93& sel = core ? coreclksel[n] : clusterclksel;
        if (s) {
            text += "clksel: " + std::to_string(s);
            power::drive(en, mfw::Signal::Set);
            // Select 0 is taken by gating, so the port receives the value less one: writing 2
            // drives 1 and stores 0x202. Gating leaves the select output as it was.
            power::driveValue(sel, s - 1);
        } else {
            text += "Gated";
            power::drive(en, mfw::Signal::Clear);
        }
        if (loud) clockText(text + ")");
        // A write to any core's control register drives this shared output again, so it follows
        // the current value of the parameter.
        if (core) power::driveValue(clussyncsel, boolParameter("cap_clussync") ? 2u : 1u);
        (core ? coreClkCtrl_[n] : w) = s | (s << 8);
        return;
    }
    case Rule::ClusClkDiv: {
        // Sync mode forces the field to 0, which drives 1 to 1; otherwise 0x1F drives 1 to 32.
        const uint32_t d = clusSync() ? 0u : value & 0x1Fu;
        if (loud)
            clockText(": CLUSTERCLK_DIV set to 0x" + hex(value) + " (divider: " + std::to_string(d + 1) + ")");
        driveRate(clusterclkdiv, 1, d + 1);
        w = d | (d << 16);
        return;
    }
    case Rule::CoreClkDiv: {
        std::string text = ": CORECLK" + std::to_string(n) + "_DIV set to 0x" + hex(value) + " (";
        // Sync mode stores 0 and returns before a rate is driven.
        if (coreSync(n)) {
            if (loud) clockText(text + " divider: 1)");
            coreClkDiv_[n] = 0;
            return;
        }
        const uint32_t d = value & 0x1Fu;
        if (loud) clockText(text + " divider: " + std::to_string(d + 1) + ")");
        const uint32_t u = coreClkMod_[n] >> 24, wden = (coreClkMod_[n] >> 16) & 0xFFu;
        // The rate needs both modulator fields. With 0x02030203 stored there and a divider field
        // of 1 it is 2 over 3 * 2 = 6. If either field is 0 nothing is driven, but the divider is
        // still stored for the next modulator write.
        if (u && wden * (d + 1) != 0) driveRate(coreclkdiv[n], u, wden * (d + 1));
        coreClkDiv_[n] = d | (d << 16);
        return;
    }
    case Rule::CoreClkMod: {
        // The numerator is in bits 8 to 15 and the denominator in bits 0 to 7. The divider is
        // taken from the upper copy that CoreClkDiv stored.
        const uint32_t u = (value >> 8) & 0xFFu, wden = value & 0xFFu, d = (coreClkDiv_[n] >> 16) & 0x1Fu;
        uint32_t stored = value & 0xFFFFu;
        if (coreSync(n)) {
            // Sync mode keeps only the written low half, so the upper fields, which a later
            // divider write uses, become 0.
            power::drive(coreclken[n], mfw::Signal::Clear);
        } else if (u == 0) {
            power::drive(coreclken[n], mfw::Signal::Clear);
            stored |= wden << 16;
        } else if (wden) {
            // Both fields are present: 0x0203 with a divider field of 1 drives 2 over 6 and stores
            // 0x02030203. coreclken is not touched.
            driveRate(coreclkdiv[n], u, wden * (d + 1));
            stored |= (u << 24) | (wden << 16);
        } else {
            // A denominator of 0 cannot form a rate, so the clock is only enabled and its last
            // rate stays.
            power::drive(coreclken[n], mfw::Signal::Set);
            stored |= u << 24;
        }
        coreClkMod_[n] = stored;
        if (loud) clockText(": CORECLK" + std::to_string(n) + "_MOD set to 0x" + hex(stored));
        return;
    }
    case Rule::ForceSet:
    case Rule::ForceClear:
        w = value & 0x2Fu;
        // The status word works as a flag, not as a copy of the mask: any bit within 0x2F makes it
        // 1 on set or 0 on clear. Writing 0x10 matches no bit and leaves it unchanged.
        if (w) word(0xA00) = r.rule == Rule::ForceSet ? 1u : 0u;
        return;
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Vanda3_PIK_Cluster, Quorvel_Top_NMS::Component__Vanda3_PIK_Cluster);
