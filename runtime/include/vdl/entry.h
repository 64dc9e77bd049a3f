// Program entry: the options that act before anything else exists, and the
// body of sc_main (platform/src/main.cpp only forwards to run_platform).
#pragma once

namespace vdl {

struct EntryOptions {
    double quantum = 10000.0;        // ticks of 10 ns per quantum
    double minSyncLatency = 100.0;   // ticks of 10 ns before synchronising
    bool versionRequested = false;
};

// Description of the entry's own options, appended to the --help listing.
extern const char* const kEntryUsageTrailer;

// Consumes -Q/--quantum, -M/--min-sync-latency, --log and --version from argv
// in place (the rest keeps its order, freed slots become null) and returns the
// new argument count. A missing value prints "<prog>: option '<opt>' requires
// an argument", a negative number of ticks "<prog>: option '<opt>': invalid
// value '<value>' ...", and both exit with status 1; otherwise a value's leading
// number is taken (none gives 0). --log and --version act at once.
int take_entry_options(int argc, char** argv, EntryOptions& out);

// The whole run: environment, export layer, top, command line, sc_start,
// teardown. Returns the exit status (1 when any error or fatal was reported).
int run_platform(int argc, char** argv);

} // namespace vdl
