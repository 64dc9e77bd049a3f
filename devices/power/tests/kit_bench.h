// A control-processor power kit on a bench: built by type name under a parent's "$control",
// a bus master on its window, the delay timer clocked at 1 kHz under a master clock, drivers
// on its inputs and probes on every output.
#pragma once

#include "clocks_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "power/control_kits.h"
#include "vrtapi/huve.h"

namespace power_test {

using S = mfw::Signal::State;
using clocks_test::Probe;
using Quorvel_Top_NMS::Signal_93;

// Picoseconds in one millisecond: 10^-3 s over 10^-12 s is 10^9. One tick of the 1 kHz clock given
// to clock_in lasts this long.
constexpr uint64_t kPsPerMs = 1000000000ull;

// Every value sent on a 32-bit value port.
struct ValueProbe {
    Quorvel_Top_NMS::Value_93 port;
    std::vector<uint32_t> seen;
    ValueProbe() {
        // The lambda holds this object's address, so a probe must stay where it was built. Kit
        // therefore keeps its probes behind unique_ptr.
        port.setValue.bindFunction([this](unsigned int v) { seen.push_back(v); });
    }
};

// Every (multiplier, divider) pair sent on a rate-control port.
struct RateProbe {
    Quorvel_Top_NMS::ClockRateControl_93 port;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    RateProbe() {
        port.set.bindFunction([this](unsigned int m, unsigned int d) { seen.emplace_back(m, d); });
        // Both widths feed one list, in call order. A 64-bit pair is cut to its low words, so a
        // multiplier of 0x100000001 would be recorded as 1.
        port.set64.bindFunction([this](unsigned long m, unsigned long d) {
            seen.emplace_back(static_cast<uint32_t>(m), static_cast<uint32_t>(d));
        });
    }
};

// The names one block gives to the ports the twins share.
struct KitPorts {
    // Does two jobs: it is the name the bench builds the block by, and the text Kit's constructor
    // compares to choose the port list.
    const char* type;
    const char* watchdog;
    // Inputs fed by the opposite twin: the MCP table names scp_ ports here and the SCP table mcp_
    // ports.
    const char* otherWs1;
    const char* otherSs;
    const char* lockup;
    const char* ws1Out;
    const char* ssOut;
    const char* ssRegOut;
    const char* clksel;
    const char* clken;
    const char* clkdiv;
};

// Initialised by position, so the strings must follow the field order above. Tests also tell the
// twins apart by the address of these two constants.
constexpr KitPorts kMcp = {"PIK_MCP_Fenmoor", "wdogresetreq", "scp_ws1_reset_in", "scp_ss_reset_in", "mcp_m7lockup",
                           "mcp_ws1_reset_out", "mcp_ss_reset_out", "mcp_ss_reg_reset_out", "core_clksel",
                           "core_clken", "core_clkdiv"};
constexpr KitPorts kScp = {"PIK_SCP_WYQ_204", "scp_watchdog_reset", "mcp_ws1_reset_in", "mcp_ss_reset_in",
                           "scp_m7lockup", "scp_ws1_reset_out", "scp_ss_reset_out", "scp_ss_reg_reset_out",
                           "scp_clksel", "scp_clken", "scp_clkdiv"};

// Ties one block to its surroundings. The constructor calls linkModels() inside the first bench
// argument, so it runs before the bench looks the type up by name. It then connects one probe to
// each listed output and one driver to each listed input. Tests reach these by port name,
// registers through read() and write(), and the debug interface through the debug helpers.
struct Kit {
    // A reference, so the table passed in must outlive the Kit.
    const KitPorts& names;
    clocks_test::Bench bench;
    std::map<std::string, std::unique_ptr<Probe>> signals;
    std::map<std::string, std::unique_ptr<ValueProbe>> values;
    std::map<std::string, std::unique_ptr<RateProbe>> rates;
    std::map<std::string, std::unique_ptr<Signal_93>> drivers;

    // Outputs named in `unbound` are left unconnected.
    Kit(const KitPorts& n, const mfw::Params& params = {}, const std::vector<std::string>& unbound = {})
        : names(n), bench((power::linkModels(), n.type), params) {
        // Compares text, not pointers. The SCP has one set of clock ports plus set_mcp_secure,
        // while the MCP has a second, axi_ set.
        const bool scp = std::string(n.type) == "PIK_SCP_WYQ_204";
        std::vector<std::string> sig = {n.ws1Out, n.ssOut, n.ssRegOut, n.clken, "addr_tran_en"};
        std::vector<std::string> val = {n.clksel, "addr_tran_value"};
        std::vector<std::string> rate = {n.clkdiv};
        if (scp) sig.push_back("set_mcp_secure");
        else {
            sig.push_back("axi_clken");
            val.push_back("axi_clksel");
            rate.push_back("axi_clkdiv");
        }
        auto skip = [&](const std::string& s) {
            for (const auto& u : unbound)
                if (u == s) return true;
            return false;
        };
        // The assignment yields the map's own unique_ptr, so the probe is owned before its port is
        // connected. A skipped name gets no map entry, and asking for it later makes at() throw.
        for (const auto& s : sig)
            if (!skip(s)) bench.port(s).connectTo((signals[s] = std::make_unique<Probe>())->port);
        for (const auto& s : val)
            if (!skip(s)) bench.port(s).connectTo((values[s] = std::make_unique<ValueProbe>())->port);
        for (const auto& s : rate)
            if (!skip(s)) bench.port(s).connectTo((rates[s] = std::make_unique<RateProbe>())->port);
        bench.clockInto("clock_in", 1000);
        // Connected the other way round from the outputs: the test's signal is the master and the
        // block's port the receiver.
        for (const char* in : {n.watchdog, n.otherWs1, n.otherSs, n.lockup, "poreset", "sysresetreq", "ws1_timer_irq"})
            (drivers[in] = std::make_unique<Signal_93>())->connectTo(bench.port(in));
    }

    // Discards what the block sent while starting, so expectations count from here. A test of the
    // reset drives themselves must not use it.
    void start() {
        bench.start();
        clearProbes();
    }
    void clearProbes() {
        for (auto& p : signals) p.second->levels.clear();
        for (auto& p : values) p.second->seen.clear();
        for (auto& p : rates) p.second->seen.clear();
        bench.messages.clear();
    }

    // at() throws on an unknown name, where operator[] would add a null pointer and then
    // dereference it.
    Probe& signal(const std::string& name) { return *signals.at(name); }
    std::vector<S> states(const std::string& name) { return signals.at(name)->states(); }
    void in(const std::string& name, S s) { drivers.at(name)->setValue(s); }

    uint32_t read(uint32_t offset, bool* ok = nullptr) {
        // A recognisable filler: if a refused read leaves v alone, the result cannot pass for a
        // register that reads 0.
        uint32_t v = 0xBADBADu;
        bool done = bench.bus("pvbus_s").read32(offset, &v);
        if (ok) *ok = done;
        return v;
    }
    bool write(uint32_t offset, uint32_t v) { return bench.bus("pvbus_s").write32(offset, v); }

    power::ControlKit& kit() { return bench.as<power::ControlKit>(); }
    vrtapi::HUVE& huve() { return *kit().debugObject(); }

    // The debug view: register names in order.
    std::vector<vrtapi::HUVERegInfo_t> registers() {
        // 64 is the room offered, and got says how many entries were filled. The resize drops the
        // blank tail so that size() is the real register count.
        std::vector<vrtapi::HUVERegInfo_t> regs(64);
        uint32_t got = 0;
        huve().HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 64, &got, regs.data());
        regs.resize(got);
        return regs;
    }
    uint32_t regNumber(const std::string& name) {
        for (const auto& r : registers())
            if (name == r.name) return r.regNumber;
        // This failure does not stop the test. The caller carries on with number 0, so later
        // mismatches may just follow from this one.
        ADD_FAILURE() << "no debug register " << name;
        return 0;
    }
    uint32_t debugRead(const std::string& name) {
        vrtapi::HUVEReg_t r;
        r.regNumber = regNumber(name);
        uint32_t n = 0;
        EXPECT_EQ(huve().HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
        // Byte 0 is the least significant: bytes 02 02 00 00 give 0x202. debugWrite() splits a
        // value in the same order.
        return uint32_t(r.bytes[0]) | uint32_t(r.bytes[1]) << 8 | uint32_t(r.bytes[2]) << 16 |
               uint32_t(r.bytes[3]) << 24;
    }
    void debugWrite(const std::string& name, uint32_t v) {
        vrtapi::HUVEReg_t r;
        r.regNumber = regNumber(name);
        for (int i = 0; i < 4; ++i) r.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        uint32_t n = 0;
        EXPECT_EQ(huve().HUVERegWrite(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
    }

    // Texts of the messages of one severity.
    std::vector<std::string> messages(int severity) const {
        std::vector<std::string> out;
        for (const auto& m : bench.messages)
            if (m.first == severity) out.push_back(m.second);
        return out;
    }
};

// A debugger's write of an integer parameter through the debug interface, then its read back:
// what the block keeps of `value`.
inline int64_t debuggerParameterWrite(vrtapi::HUVE& huve, uint32_t id, int64_t value) {
    vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, value, "");
    vrtapi::HUVEFactoryErrorMessage_t error;
    EXPECT_EQ(huve.HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    // Overwrites the sent value, so a read that fills nothing in returns -7 and not a false echo
    // of what was written.
    v.intValue = -7;
    uint32_t n = 0;
    EXPECT_EQ(huve.HUVEGetParameterValues(1, &n, &v), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    return v.intValue;
}

} // namespace power_test
