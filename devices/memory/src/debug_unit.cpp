#include "memory/debug_unit.h"

#include <stdexcept>

#include "gen/component_factory.h"
#include "pv/bus_ports.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties debugUnitProperties() {
    gen::ShellProperties p;
    p.componentName = "Fenmoor_DebugUnit";
    p.componentType = "System";
    p.description = "Debug hardware for Fenmoor: currently all stubs with IDs";
    p.version = "unreleased";
    return p;
}

using Fixed = std::vector<std::pair<std::string, std::string>>;

Fixed dummyId(const char* frame, const char* id) { return {{"periph_framesize", frame}, {"periphid_24", id}}; }

struct MapRow {
    uint64_t first, last, targetFirst, targetLast;
    const char* child;
    const char* port;
};
} // namespace

Component__Fenmoor_DebugUnit::Component__Fenmoor_DebugUnit(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : gen::ComponentShell("Fenmoor_DebugUnit", name, context, params, debugUnitProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* decoder = createChild("busdecoder");
    createChild("dummy_glimtrace_registers");
    createChild("reserved_Mem", {{"warning", "Access to reserved memory region"},
                                 {"abort_on_reads", "1"},
                                 {"abort_on_writes", "1"},
                                 {"warn_on_reads", "1"},
                                 {"warn_on_writes", "1"}});
    createChild("dummy_sysprof_registers");
    const char* abm = "04000000b2b90b000d9005b1";
    for (const char* suffix : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"})
        createChild(std::string("dummy_sysprof_abm_") + suffix, dummyId("4", abm));
    createChild("dummy_sysprof_cpm_b", dummyId("4", "04000000b3b90b000d9005b1"));
    createChild("dummy_sysprof_mpm_c", dummyId("4", "04000000b4b90b000d9005b1"));
    createChild("dummy_sysprof_mctlr", dummyId("64", "84000000b0b90b000d9005b1"));
    createChild("dummy_etrsmmu_registers", dummyId("64", "4400000082b40b000df005b1"));
    finishControl();

    publishPort("pvbus_s", &pvbus_s);
    pvbus_s.connectTo(decoder->findPort("pvbus_s"));
    std::vector<MapRow> rows = {
        {0x20000000, 0x29FFFFFF, 0x20000000, 0x28FFFFFF, "dummy_glimtrace_registers", "pvbus"},
        {0x2B200000, 0x2B2FFFFF, 0x2B200000, 0x2B2FFFFF, "dummy_sysprof_registers", "pvbus"},
        {0x2B600000, 0x2B6FFFFF, 0x2B600000, 0x2B6FFFFF, "dummy_etrsmmu_registers", "pvbus_s"},
    };
    const char* windows[13] = {"dummy_sysprof_abm_0", "dummy_sysprof_abm_1", "dummy_sysprof_abm_2",
                               "dummy_sysprof_abm_3", "dummy_sysprof_abm_4", "dummy_sysprof_abm_5",
                               "dummy_sysprof_abm_6", "dummy_sysprof_abm_7", "dummy_sysprof_abm_8",
                               "dummy_sysprof_abm_9", "dummy_sysprof_abm_a", "dummy_sysprof_cpm_b",
                               "dummy_sysprof_mpm_c"};
    for (uint64_t n = 0; n < 13; ++n) {
        uint64_t first = 0x2B200000 + n * 0x10000;
        rows.push_back({first, first + 0xFFF, first, first + 0xFFF, windows[n], "pvbus_s"});
    }
    rows.push_back({0x2B2F0000, 0x2B2FFFFF, 0x2B2F0000, 0x2B2FFFFF, "dummy_sysprof_mctlr", "pvbus_s"});
    const uint64_t reserved[8][2] = {{0x20030000, 0x2008FFFF}, {0x200F0000, 0x2010FFFF}, {0x20160000, 0x203FFFFF},
                                     {0x204D0000, 0x2060FFFF}, {0x20640000, 0x207FFFFF}, {0x20810000, 0x208FFFFF},
                                     {0x20A00000, 0x20FFFFFF}, {0x24000000, 0x29FFFFFF}};
    for (const auto& r : reserved) rows.push_back({r[0], r[1], 0, r[1] - r[0], "reserved_Mem", "pvbus"});

    mfw::Port& range = decoder->findPort("pvbus_m_range");
    tmp_addressmap_control.setName("tmp_addressmap_control");
    tmp_addressmap_control.setParent(this);
    for (const MapRow& row : rows) {
        mfw::ComponentBase* target = nullptr;
        for (mfw::ComponentBase* c : childComponents())
            if (c->getName() == row.child) target = c;
        if (!target) throw std::logic_error(std::string("debug unit: no child ") + row.child);
        tmp_addressmap_control.connectTo(range);
        mfw::Port* port = tmp_addressmap_control.mapRange(row.first, row.last, row.targetFirst, row.targetLast);
        if (port) {
            port->connectTo(target->findPort(row.port));
            ++ranges_;
        }
        tmp_addressmap_control.disconnectFrom(range);
    }
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Fenmoor_DebugUnit, Quorvel_Top_NMS::Component__Fenmoor_DebugUnit);
