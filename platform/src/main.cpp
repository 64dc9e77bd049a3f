#include <systemc>

#include "vdl/entry.h"

// The SystemC kernel's main() calls this after the static initialisers.
extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char** argv)
{
    return vdl::run_platform(argc, argv);
}
