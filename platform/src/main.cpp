#include <systemc>
// placeholder until the entry exists
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
