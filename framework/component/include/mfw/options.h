// Command-line option parser and option-list printer used by the front end.
//
// The whole command line is read at the first call for an argument vector; options are then
// handed out one per call. Long options may be abbreviated and take "=value" or the next
// argument; short options may be clustered. Operands may be mixed with options; at the end
// they are moved to the end of argv and optionIndex names the first of them. Error messages
// follow the traditional wording of the C library's long-option parser. Not thread-safe.
#pragma once

#include <string>

namespace mfw {

// One option-table entry; a table ends with an entry whose name is null. The first four
// fields have the layout of struct option.
struct OptionSpec {
    const char* name;  // long name without "--"
    int hasArgument;   // 0: none; otherwise an argument is required
    int* flag;         // unused (null)
    int value;         // returned value; 33..126 also serves as the short option character
    // Help mini-language: leading "@" = only in the full help; "%tag%" at the start = only when
    // printing with that tag; byte 1 separates the text from the argument's display name;
    // "\n" starts a continuation line ("\n@" starts it at the left margin).
    const char* help;
};

// Argument of the option last returned: "" for an option without argument; null after the end.
extern const char* optionArgument;
// argv index of the element holding the option last returned; after the end, the first operand.
extern int optionIndex;

// Returns the next option's value (long) or character (short), '?' after printing an error
// on standard error, or -1 at the end. `shortOptions` may be null (derived from `options`);
// `tableIndex` (may be null) receives the table index of a long option, 0 for a short one.
int parseOption(int argc, char** argv, const char* shortOptions, const OptionSpec* options,
                int* tableIndex);
inline int parseOptions(int argc, char** argv, const char* shortOptions,
                        const OptionSpec* options, int* tableIndex) {
    return parseOption(argc, argv, shortOptions, options, tableIndex);
}

// Prints header, one line per listed option in columns, footer, and an empty line, on
// standard output. `showAll` lists "@" entries and entries without help ("(no help)").
void printOptionHelp(const char* header, const OptionSpec* options, const char* footer,
                     bool showAll, const char* tag);

// Same text, returned instead of printed (used by printOptionHelp, handy for tests).
std::string formatOptionHelp(const char* header, const OptionSpec* options, const char* footer,
                             bool showAll, const char* tag);

// The help text of one entry with its "@" mark and "%tag%" condition applied.
std::string filterHelpText(const char* text, const char* tag);

} // namespace mfw
