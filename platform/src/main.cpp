#include <systemc>

#include "quorvel_top_factory.h"
#include "vdl/entry.h"

// The SystemC kernel's main() calls this after the static initialisers.
extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char** argv)
{
    // The engine finds the top and every child by type name.
    Quorvel_Top_NMS::registerPlatformFactories();
    return vdl::run_platform(argc, argv);
}
