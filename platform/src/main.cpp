#include <systemc>

#include "quorvel_top_factory.h"
#include "vdl/command_line.h"
#include "vdl/entry.h"

// The SystemC kernel's main() calls this after the static initialisers.
extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char** argv)
{
    // The engine finds the top and every child by type name.
    Quorvel_Top_NMS::registerPlatformFactories();
    // A listing needs the board's instances, not its consoles: no terminal opens a port, no
    // window opens.
    vdl::set_listing_settings({{"TelnetTerminal", "mode", "none"}, {"", "disable_visualisation", "true"}});
    return vdl::run_platform(argc, argv);
}
