// The whole board in the test process, and its debug targets by name, for the run-control
// tests (one kernel per test process).
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "engine_test_helpers.h"
#include "mode_debugger.h"
#include "vp_testing/child_process.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

namespace engine_test {

// The board built from the real models, its cores and GPU from the stand-in libraries beside the
// program, reading its files from the build's bin/ as the platform finds them beside itself; each
// terminal listens quietly on a port the host chooses and opens no window. Null, with the reason,
// when something is missing.
inline Quorvel_Top_NMS::vdl_qpx_Quorvel_Top* bringUpBoard(std::string& error) {
    for (const char* library : {"/bin/libqevvkmodel.so", "/bin/libnovesk.so"}) {
        if (!dlopen((vp_testing::buildDir() + library).c_str(), RTLD_NOW | RTLD_LOCAL)) {
            error = std::string("cannot load ") + library;
            return nullptr;
        }
    }
    auto* top = bringUp();
    vdl::SimulationEngine* e = vdl::SimulationEngine::get();
    e->setParameterOfType("TelnetTerminal", "start_telnet", "false");
    e->setParameterOfType("TelnetTerminal", "quiet", "true");
    e->setParameterOfType("TelnetTerminal", "start_port", "0");
    e->setParameterOfType("", "disable_visualisation", "true");
    if (!e->setParameter("Quorvel_Top.css.scp.ROMloader.fname", vp_testing::buildDir() + "/bin/scp_boot.bin.gz") ||
        !e->setParameter("Quorvel_Top.css.hln310.mesh_config_file",
                         vp_testing::buildDir() + "/bin/hln310_quorvel_tolvay_topology.yml"))
        error = "the board's files cannot be set";
    return top;
}

inline vrtapi::HUVE* targetNamed(vdl::SimulationEngine* e, const std::string& name) {
    std::vector<vrtapi::HUVETargetInfo_t> infos(1024);
    uint32_t n = 0;
    if (e->GetTargetInfos(0, uint32_t(infos.size()), infos.data(), &n) != vrtapi::HUVE_STATUS_OK)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        if (vrtapi::getText(infos[i].instanceName) == name)
            return e->GetTarget(infos[i].id);
    return nullptr;
}

} // namespace engine_test
