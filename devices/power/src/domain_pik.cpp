/*
 * Implements a register block whose contents come from a DomainLayout, followed by shared
 * identification rows. One index runs through both lists and names a register in the debug view,
 * in row() and in registerStorage. Reads return the stored word, while writes and the reset
 * sequence pass through applyRule, which shapes the value by the row's rule. The constructor
 * creates a power policy child and a listener, then connects them by port name.
 */
#include "power/domain_pik.h"

#include <iostream>

#include "connection_runner.h"

namespace power {

namespace {

// The identification words both blocks end with, after their own rows.
constexpr DomainRow kIdentification[] = {
    {"PID4", 0xFD0, DomainRule::Constant, 0x44, nullptr}, {"PID5", 0xFD4, DomainRule::Constant, 0x00, nullptr},
    {"PID6", 0xFD8, DomainRule::Constant, 0x00, nullptr}, {"PID7", 0xFDC, DomainRule::Constant, 0x00, nullptr},
    {"PID0", 0xFE0, DomainRule::Constant, 0xB8, nullptr}, {"PID1", 0xFE4, DomainRule::Constant, 0xB0, nullptr},
    {"PID2", 0xFE8, DomainRule::Constant, 0x0B, nullptr}, {"PID3", 0xFEC, DomainRule::Constant, 0x00, nullptr},
    {"ID0", 0xFF0, DomainRule::Constant, 0x0D, nullptr},  {"ID1", 0xFF4, DomainRule::Constant, 0xF0, nullptr},
    {"ID2", 0xFF8, DomainRule::Constant, 0x05, nullptr},  {"ID3", 0xFFC, DomainRule::Constant, 0xB1, nullptr},
};
constexpr std::size_t kIdCount = sizeof kIdentification / sizeof kIdentification[0];

// Must list the rows in the order row() uses, layout first and identification after, because the
// position is also the storage index.
std::vector<gen::ShellRegister> debugView(const DomainLayout& layout) {
    std::vector<gen::ShellRegister> v;
    for (std::size_t i = 0; i < layout.count + kIdCount; ++i) {
        const DomainRow& r = i < layout.count ? layout.rows[i] : kIdentification[i - layout.count];
        v.push_back({r.name, r.offset, 32, "", 0});
    }
    return v;
}

// For the 3-bit field this is true for 3, 5, 6 and 7. It only triggers a message; applyRule has
// stored the value by then.
bool reservedSelect(uint32_t s) { return s != 0 && s != 1 && s != 2 && s != 4; }

} // namespace

DomainPik::DomainPik(const DomainLayout& layout, const char* name, mfw::SimulationContext* context,
                     const mfw::Params& params)
    : PowerBlock(layout.type, name, context, params, peripheralProperties(layout.type, layout.description), debugView(layout)), layout_(layout) {
    const std::string revision = stringParameter("ppu_revision");
    createWindow(tmpAddressMapControl_);
    // Each optional feature is switched off here; only the revision comes from a parameter of this
    // block.
    createChild(layout.ppu, {{"device_channels", "1"}, {"mem_ret", "0"}, {"logic_ret", "0"}, {"full_ret", "0"},
                             {"mem_off", "0"}, {"func_ret", "0"}, {"dynamic_off", "0"}, {"dynamic_on", "0"},
                             {"dynamic_warm_reset", "0"}, {"default_power_state_on", "0"},
                             {"use_active_signal", "0"}, {"num_opmode_cfg", "0"}, {"revision", revision}});
    createChild(layout.listener);
    finishControl();
    bindRegisterDevice(device_);
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (verbose()) std::cout << getInstancePath() << "::reset_in(" << stateName(s) << ") enter" << std::endl;
        // A Clear is traced but does nothing else; the block does not wait for the release.
        if (s == mfw::Signal::Set) resetBody(0);
    });
    publishPort("reset_in", &reset_in);
    publishPort("pvbus_s", &pvbus_s);
    // Runs once the children exist and the ports are published, since connections are resolved by
    // name through ownPort.
    compositions::runConnections(
        *this, layout.type, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        [this](const std::string& line) { message(line, 1); }, compositions::MissingPorts::ChildReports);
    reapplyParameters();
}

// The register device is not published, so its name is answered here; other names go to the
// shell's lookup.
mfw::Port* DomainPik::ownPort(const std::string& name) {
    if (name == "device") return &device_;
    return lookupPort(name);
}

// The index must be below layout_.count + kIdCount: with 10 layout rows, index 10 is the first
// identification row.
const DomainRow& DomainPik::row(std::size_t i) const {
    return i < layout_.count ? layout_.rows[i] : kIdentification[i - layout_.count];
}

// Needs an exact match, so an offset inside a word, such as 0x011, gives -1 just as an unmapped
// one does.
int DomainPik::rowOf(uint32_t offset) const {
    for (std::size_t i = 0; i < layout_.count + kIdCount; ++i)
        if (row(i).offset == offset) return int(i);
    return -1;
}

void DomainPik::initCode() {
    if (verbose()) info(getInstancePath() + "::init() enter\n");
    forwardInit();
    if (verbose()) info(getInstancePath() + "::init() leave\n");
}

void DomainPik::resetCode(int level) { resetBody(level); }

void DomainPik::resetBody(int level) {
    if (verbose()) info(getInstancePath() + "::reset() enter\n");
    // The children are reset before this block's own words are set.
    forwardReset(level);
    for (std::size_t i = 0; i < layout_.count + kIdCount; ++i) {
        const DomainRow& r = row(i);
        switch (r.rule) {
        case DomainRule::Select:
        // Going through applyRule stores the mirrored form and reports it as a bus write would: 1
        // becomes 0x101, the divider 0x1F becomes 0x1F001F and 0xF0 becomes 0xF0F0.
        case DomainRule::SelectDelay: applyRule(i, 1); break;
        case DomainRule::Divider: applyRule(i, 0x1F); break;
        case DomainRule::Aclk: applyRule(i, 0xF0); break;
        case DomainRule::Cap: registerStorage(i) = capability(); break;
        // Reads have no case for constants, so the value must be put into storage here; before the
        // first reset it is not yet there.
        case DomainRule::Constant: registerStorage(i) = r.value; break;
        default: registerStorage(i) = 0; break;
        }
    }
    if (verbose()) info(getInstancePath() + "::reset() leave\n");
}

void DomainPik::report(const DomainRow& row, uint32_t value, const std::string& detail) {
    info(getInstancePath() + ": " + (row.reportName ? row.reportName : row.name) + " set to 0x" + hex(value) + " (" +
         detail + ")\n");
}

uint32_t DomainPik::registerRead(uint32_t offset) {
    traceRead(offset);
    const int index = rowOf(offset);
    if (index < 0) {
        invalidRead(offset);
        return 0;
    }
    return registerStorage(index);
}

void DomainPik::registerWrite(uint32_t offset, uint32_t value) {
    traceWrite(offset, value);
    const int index = rowOf(offset);
    // An unmapped offset is given the Constant rule so that row() is not called with -1; both
    // cases end in invalidWrite.
    const DomainRule rule = index < 0 ? DomainRule::Constant : row(index).rule;
    if (index < 0 || rule == DomainRule::ForceStatus || rule == DomainRule::Cap || rule == DomainRule::Constant) {
        invalidWrite(offset);
        return;
    }
    applyRule(std::size_t(index), value);
}

void DomainPik::applyRule(std::size_t index, uint32_t value) {
    const DomainRow& r = row(index);
    const DomainRule rule = r.rule;
    uint32_t& word = registerStorage(index);
    const bool quiet = diagnostics() == 0;
    switch (rule) {
    case DomainRule::Select:
    case DomainRule::SelectDelay: {
        const uint32_t s = value & 7u;
        // The select is mirrored in bits 8 to 10, and SelectDelay also keeps the top byte:
        // 0x05000002 is stored as 0x05000202.
        word = (rule == DomainRule::SelectDelay ? value & 0xFF000000u : 0u) | (s << 8) | s;
        if (quiet) break;
        const std::string line = getInstancePath() + ": " + r.name + " set to 0x" + hex(value) + " (" +
                                 (s ? "clksel: " + hex(s) + ")\n" : std::string("Gated)\n"));
        info(line);
        if (reservedSelect(s))
            message(line + "Writing a RESERVED value : " + hex(s) + " to clksel, allowed: 0,1,2,4\n", 0);
        if (rule == DomainRule::SelectDelay) report(r, value, "delay: " + hex(value >> 24));
        break;
    }
    case DomainRule::Divider:
        word = (value & 0x1Fu) | ((value & 0x1Fu) << 16);
        if (!quiet) report(r, value, "divider: " + hex((value & 0x1Fu) + 1));
        break;
    case DomainRule::Aclk: {
        // The divider sits in bits 4 to 7 and is mirrored in bits 12 to 15, so 0x03000050 is
        // stored as 0x03005050. The report gives the field itself, 5, without adding one.
        const uint32_t d = (value >> 4) & 0xFu;
        word = (value & 0xFF000000u) | (d << 4) | (d << 12);
        if (!quiet) report(r, value, "divider: " + hex(d) + ", delay: " + hex(value >> 24));
        break;
    }
    case DomainRule::ForceSet: {
        const uint32_t d = value & layout_.forceMask;
        word = d;
        // Needs a row at 0xA00 in any layout with force rows, as rowOf would otherwise give -1.
        uint32_t& status = registerStorage(rowOf(0xA00));
        // The layout decides whether a write replaces the status or adds to it: with 0x2 set,
        // forcing 0x4 gives 0x4 or 0x6.
        status = layout_.forceAssigns ? d : (status | d);
        break;
    }
    case DomainRule::ForceClear: {
        const uint32_t d = value & layout_.forceMask;
        // The register keeps the masked value written, so it reads back that value and not the
        // resulting status.
        word = d;
        registerStorage(rowOf(0xA00)) &= ~d;
        break;
    }
    default: break;
    }
}

} // namespace power
