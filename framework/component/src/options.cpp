#include "mfw/options.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mfw/text.h"

namespace mfw {

const char* optionArgument = nullptr;
int optionIndex = 1;

namespace {

struct ParsedOption {
    int value;
    std::string argument;
    int elementIndex;
    int64_t tableIndex;
};

struct ParserState {
    char** argv = nullptr;
    bool parsed = false;
    size_t next = 0;
    // A deque keeps the stored arguments in place, so optionArgument stays valid.
    std::deque<ParsedOption> options;
    std::vector<char*> operands;
};

ParserState g_state;

// Cut at the last '/' only: a backslash is part of a program's name here.
const char* programName(char** argv) {
    if (!argv || !argv[0])
        return "";
    const char* slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

// The full parse; returns 0, or '?' after printing the first error.
int parseAll(int argc, char** argv, const char* shortOptions, const OptionSpec* options) {
    const char* prog = programName(argv);
    std::string derived;
    if (!shortOptions) {
        for (const OptionSpec* o = options; o && o->name; ++o)
            if (o->value >= 33 && o->value <= 126) {
                derived += static_cast<char>(o->value);
                if (o->hasArgument)
                    derived += ':';
            }
        shortOptions = derived.c_str();
    }
    bool optionsAllowed = true;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (!optionsAllowed || arg[0] != '-') {
            g_state.operands.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsAllowed = false;
            continue;
        }
        if (arg[1] == '\0')
            continue; // a lone "-" is neither an option nor an operand
        if (arg[1] == '-') {
            const char* text = arg + 2;
            if (!options || !options->name) {
                std::fprintf(stderr, "%s: unrecognized option `%s'\n", prog, arg);
                return '?';
            }
            const char* eq = std::strchr(text, '=');
            size_t nameLen = eq ? static_cast<size_t>(eq - text) : std::strlen(text);
            int match = -1;
            for (int k = 0; options[k].name; ++k)
                if (std::strlen(options[k].name) == nameLen &&
                    std::strncmp(options[k].name, text, nameLen) == 0) {
                    match = k;
                    break;
                }
            if (match < 0) {
                for (int k = 0; options[k].name; ++k)
                    if (std::strncmp(options[k].name, text, nameLen) == 0) {
                        if (match >= 0) {
                            std::fprintf(stderr, "%s: option `%s' is ambiguous\n", prog, arg);
                            return '?';
                        }
                        match = k;
                    }
                if (match < 0) {
                    std::fprintf(stderr, "%s: unrecognized option `%s'\n", prog, arg);
                    return '?';
                }
            }
            const OptionSpec& o = options[match];
            const int element = i;
            std::string argument;
            if (o.hasArgument) {
                if (eq) {
                    argument = eq + 1;
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    std::fprintf(stderr, "%s: option `%s' requires an argument\n", prog, arg);
                    return '?';
                }
            } else if (eq) {
                std::fprintf(stderr, "%s: option `%s' doesn't allow an argument\n", prog, arg);
                return '?';
            }
            g_state.options.push_back({o.value, argument, element, match});
            continue;
        }
        const int element = i;
        for (const char* p = arg + 1; *p; ++p) {
            const char c = *p;
            const char* decl = (c == ':') ? nullptr : std::strchr(shortOptions, c);
            if (!decl) {
                std::fprintf(stderr, "%s: invalid option -- %c\n", prog, c);
                return '?';
            }
            if (decl[1] == ':') {
                std::string argument;
                if (p[1] != '\0') {
                    argument = p + 1;
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    std::fprintf(stderr, "%s: option requires an argument -- %c\n", prog, c);
                    return '?';
                }
                g_state.options.push_back({static_cast<unsigned char>(c), argument, element, 0});
                break;
            }
            g_state.options.push_back({static_cast<unsigned char>(c), std::string(), element, 0});
        }
    }
    return 0;
}

} // namespace

int parseOption(int argc, char** argv, const char* shortOptions, const OptionSpec* options,
                int* tableIndex) {
    if (argv != g_state.argv)
        g_state.parsed = false;
    if (!g_state.parsed) {
        g_state.options.clear();
        g_state.operands.clear();
        g_state.next = 0;
        g_state.parsed = true;
        g_state.argv = argv;
        if (argc >= 2) {
            int rc = parseAll(argc, argv, shortOptions, options);
            if (rc != 0) {
                // Nothing is handed out after an error; the next call starts afresh.
                g_state.parsed = false;
                g_state.argv = nullptr;
                g_state.options.clear();
                g_state.operands.clear();
                optionArgument = nullptr;
                return rc;
            }
        }
    }
    if (g_state.next < g_state.options.size()) {
        const ParsedOption& o = g_state.options[g_state.next++];
        optionArgument = o.argument.c_str();
        optionIndex = o.elementIndex;
        if (tableIndex)
            *tableIndex = static_cast<int>(o.tableIndex);
        return o.value;
    }
    const int k = static_cast<int>(g_state.operands.size());
    for (int j = 0; j < k; ++j)
        argv[argc - k + j] = g_state.operands[static_cast<size_t>(j)];
    optionArgument = nullptr;
    optionIndex = argc - k;
    g_state.parsed = false;
    return -1;
}

std::string filterHelpText(const char* text, const char* tag) {
    std::string s = text ? text : "";
    if (!s.empty() && s[0] == '@')
        s.erase(0, 1);
    if (!s.empty() && s[0] == '%') {
        size_t close = s.find('%', 1);
        if (close != std::string::npos) {
            if (tag && s.compare(1, close - 1, tag) == 0 && std::strlen(tag) == close - 1)
                return s.substr(close + 1);
            return std::string();
        }
    }
    return s;
}

namespace {

std::string optionColumn(const OptionSpec& o) {
    std::string col = std::string("--") + o.name;
    if (o.hasArgument) {
        const char* sep = o.help ? std::strchr(o.help, '\x01') : nullptr;
        col += sep ? std::string(" ") + (sep + 1) : std::string(" ARG");
    }
    return col;
}

} // namespace

std::string formatOptionHelp(const char* header, const OptionSpec* options, const char* footer,
                             bool showAll, const char* tag) {
    std::string out;
    if (header) {
        out += header;
        out += '\n';
    }
    size_t width = 0;
    for (const OptionSpec* o = options; o && o->name; ++o)
        if (o->help) {
            size_t w = optionColumn(*o).size();
            if (w > width)
                width = w;
        }
    const std::string indent = "\n" + std::string(width + 6, ' ');
    for (const OptionSpec* o = options; o && o->name; ++o) {
        std::string help;
        if (showAll)
            help = o->help ? filterHelpText(o->help, tag) : std::string("(no help)");
        else if (o->help && o->help[0] != '@')
            help = filterHelpText(o->help, tag);
        if (help.empty())
            continue;
        size_t cut = help.find('\x01');
        if (cut != std::string::npos)
            help.erase(cut);
        std::string col = optionColumn(*o);
        std::string lead = "    ";
        if (o->value >= 0 && o->value <= 126 && std::isalnum(o->value)) {
            lead = "-";
            lead += static_cast<char>(o->value);
            lead += ", ";
        }
        if (col.size() < width)
            col.append(width - col.size(), ' ');
        replaceAll(help, "\n", indent);
        replaceAll(help, indent + "@", "\n");
        out += lead + col + "  " + help + "\n";
    }
    if (footer) {
        out += footer;
        out += '\n';
    }
    out += '\n';
    return out;
}

void printOptionHelp(const char* header, const OptionSpec* options, const char* footer,
                     bool showAll, const char* tag) {
    const std::string text = formatOptionHelp(header, options, footer, showAll, tag);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace mfw
