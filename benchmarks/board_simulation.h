// The simulation the benchmarks that build the board, or parts of it, run in: the platform's
// factories registered and the stand-in libraries loaded first, made once per process and never
// torn down (trees built in it may outlive every static).
#pragma once

#include <string>

#include "mfw/parameters.h"
#include "outside/test_core.h"
#include "quorvel_top_factory.h"

namespace bench {

inline vp_outside::TestSimulation& simulation() {
    static vp_outside::TestSimulation* sim = [] {
        Quorvel_Top_NMS::registerPlatformFactories();
        vp_outside::preloadStandins();
        return new vp_outside::TestSimulation;
    }();
    return *sim;
}

// The whole tree's terminals kept from opening windows or ports and from printing, as in the
// default run.
inline mfw::Params quietTree() {
    mfw::Params p;
    for (const char* t : {"board.terminal_uart0_board", "board.terminal_uart1_board", "css.terminal_uart_ap",
                          "css.terminal_uart1_ap", "css.terminal_sec_uart_ap", "css.scp.terminal_uart_aon",
                          "css.mcp.terminal_uart0", "css.mcp.terminal_uart1"}) {
        p[std::string(t) + ".start_telnet"] = "false";
        p[std::string(t) + ".mode"] = "none";
        p[std::string(t) + ".quiet"] = "true";
    }
    return p;
}

} // namespace bench
