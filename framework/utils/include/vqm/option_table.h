// The simulator's long command-line options: a main table and an extended one, from which the
// command-line parser builds its list of accepted options one name at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "mfw/options.h"

// Codes of the options without a short form.
enum CommandLineOptionCode {
    kOptCpuLimit = 0,
    kOptCycleLimit = 1,
    kOptListInstances = 2,
    kOptListMemory = 3,
    kOptData = 4,
    kOptDump = 5,
    kOptStat = 6,
    kOptStart = 7,
    kOptListRegs = 8,
    kOptPlugin = 9,
    kOptCheckRegs = 10,
    kOptTracePlugin = 11,
    kOptDisableAnalytics = 12,
    kOptSkipValueCheck = 13,
};

// Both tables end with an all-null record.
const mfw::OptionSpec* mainCommandLineOptions();
const mfw::OptionSpec* extendedCommandLineOptions();

class CommandLineOptionList {
public:
    // Copies the record named `name` (main table, then the extended one when allowed) to the
    // end of the list; false when neither has it.
    bool add(const char* name, bool includeExtended);
    // Appends the terminating all-zero record.
    void end();
    const std::vector<mfw::OptionSpec>& options() const { return list_; }
    const mfw::OptionSpec* data() const { return list_.data(); }

private:
    std::vector<mfw::OptionSpec> list_;
};
