// Linked into every program of the fuzz tree (clang, under the address, leak and
// undefined-behaviour sanitizers; cmake/Modules.cmake).

// SystemC's library refers to an sc_main, which a program that links it must define even if it
// never starts the kernel: a weak one, which a program's own replaces. (Debian's gcc links
// --as-needed and so drops the library from such programs; clang does not.)
extern "C" __attribute__((weak, visibility("default"))) int sc_main(int, char**) { return 0; }

// No library is unloaded, so this takes the place of the address sanitizer's dlclose: the leak
// checker names allocations (and its suppressions of the host's libraries match them) only in
// libraries still mapped at exit, and libFuzzer keeps the coverage counters of every
// instrumented library it has seen.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
