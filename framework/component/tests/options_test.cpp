/*
 * Runs command lines through mfw::parseOption and checks codes, arguments, operands and error text
 * against a table of expectations, and for the lines marked so against the C library's getopt_long
 * as well. Both runners read the same option table and fill the same Outcome, so their results
 * compare field by field. Each parse needs an argv of its own, because the parsers move operands
 * behind the options while they read. Further tests look at the indexes left after each call, at a
 * plain short option string, and at the help text built from an option table.
 */
#include "mfw/options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Codes that are printable characters double as short options, while 300 and up are reached by
// long name only. The names are chosen to collide: "--c" fits two rows, and "port" is also the
// start of "port-range". The first help literal is split after \x01 because a hex escape takes in
// the hex digits that follow it, and the F of FILE is one.
const mfw::OptionSpec kOptions[] = {
    {"config-file", 1, nullptr, 'f', "read FILE\x01" "FILE"},
    {"cyclelimit", 1, nullptr, 300, "stop after N cycles"},
    {"port", 1, nullptr, 301, "port"},
    {"port-range", 1, nullptr, 302, "port range"},
    {"help", 0, nullptr, 'h', "@Print this help message and exit"},
    {"verbose", 0, nullptr, 'v', "more output"},
    {"app", 1, nullptr, 'a', "application"},
    {"bflag", 0, nullptr, 'b', "b"},
    {nullptr, 0, nullptr, 0, nullptr},
};

struct Outcome {
    std::vector<std::pair<int, std::string>> options;
    std::vector<std::string> operands;
    bool error = false;
    std::string message;
};

// Keeps the argument strings alive and hands out a fresh, writable argv.
struct Argv {
    std::vector<std::string> strings;
    std::vector<char*> ptrs;
    explicit Argv(const std::vector<std::string>& args) : strings(args) {
        // The program name goes in before any pointer is taken, since inserting at the front
        // shifts the strings. The expected messages start with "prog:", so the directory part has
        // to be dropped from them.
        strings.insert(strings.begin(), "/opt/bin/prog");
        for (auto& s : strings)
            ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return ptrs.data(); }
};

Outcome runOurs(const std::vector<std::string>& args) {
    Argv a(args);
    Outcome o;
    testing::internal::CaptureStderr();
    // A parse ends with -1 or '?'; the cap keeps a parser that gives neither from hanging the
    // test.
    for (int guard = 0; guard < 100; ++guard) {
        int c = mfw::parseOption(a.argc(), a.argv(), nullptr, kOptions, nullptr);
        if (c == -1) {
            for (int i = mfw::optionIndex; i < a.argc(); ++i)
                o.operands.push_back(a.argv()[i]);
            break;
        }
        // Parsing stops at the first error, so the rest of the line is not looked at. The next
        // command line starts without any reset call, even after such an early stop.
        if (c == '?') {
            o.error = true;
            break;
        }
        // An option without an argument has to yield an empty string, since std::string cannot be
        // built from a null pointer.
        EXPECT_NE(mfw::optionArgument, nullptr);
        o.options.emplace_back(c, mfw::optionArgument);
    }
    o.message = testing::internal::GetCapturedStderr();
    return o;
}

Outcome runGlibc(const std::vector<std::string>& args) {
    std::vector<option> longOpts;
    std::string shortOpts;
    for (const mfw::OptionSpec* s = kOptions; s->name; ++s) {
        longOpts.push_back({s->name, s->hasArgument ? required_argument : no_argument, nullptr,
                            s->value});
        // Only printable codes get a letter, and a colon after it marks a required argument. For
        // kOptions the string becomes "f:hva:b".
        if (s->value >= 33 && s->value <= 126) {
            shortOpts += static_cast<char>(s->value);
            if (s->hasArgument)
                shortOpts += ':';
        }
    }
    longOpts.push_back({nullptr, 0, nullptr, 0});
    Argv a(args);
    Outcome o;
    optind = 0; // full re-initialisation
    opterr = 0;
    for (;;) {
        int c = getopt_long(a.argc(), a.argv(), shortOpts.c_str(), longOpts.data(), nullptr);
        if (c == -1) {
            for (int i = optind; i < a.argc(); ++i)
                o.operands.push_back(a.argv()[i]);
            break;
        }
        if (c == '?') {
            o.error = true;
            break;
        }
        o.options.emplace_back(c, optarg ? optarg : "");
    }
    return o;
}

using Opts = std::vector<std::pair<int, std::string>>;
using Ops = std::vector<std::string>;

struct Case {
    std::vector<std::string> args;
    Opts options;
    Ops operands;
    const char* message; // null: no error
    bool sameAsGlibc;
};

TEST(ParseOption, CommandLinesAgainstExpectationsAndGlibc) {
    // An exact name wins over longer names that begin with it, so "--port" is accepted while
    // "--por" fits two rows and is ambiguous. "--=x" has an empty name, which is the start of
    // every name in the table. In "-vbafile", v and b take no argument, so a is reached and takes
    // the rest, "file".
    const Case cases[] = {
        // Abbreviations and "=" forms.
        {{"--cyc", "5"}, {{300, "5"}}, {}, nullptr, true},
        {{"--config-file="}, {{'f', ""}}, {}, nullptr, true},
        {{"--config-file=a=b"}, {{'f', "a=b"}}, {}, nullptr, true},
        {{"--c"}, {}, {}, "prog: option `--c' is ambiguous\n", true},
        {{"--port=7000"}, {{301, "7000"}}, {}, nullptr, true},
        {{"--port", "7000"}, {{301, "7000"}}, {}, nullptr, true},
        {{"--port-r=1"}, {{302, "1"}}, {}, nullptr, true},
        {{"--por"}, {}, {}, "prog: option `--por' is ambiguous\n", true},
        {{"--verb"}, {{'v', ""}}, {}, nullptr, true},
        {{"--=x"}, {}, {}, "prog: option `--=x' is ambiguous\n", true},
        {{"--help=yes"}, {}, {}, "prog: option `--help=yes' doesn't allow an argument\n", true},
        {{"--nope"}, {}, {}, "prog: unrecognized option `--nope'\n", true},
        {{"--app"}, {}, {}, "prog: option `--app' requires an argument\n", true},
        {{"--app", "--verbose"}, {{'a', "--verbose"}}, {}, nullptr, true},
        // Short options, clustered and with arguments.
        {{"-a", "FILE"}, {{'a', "FILE"}}, {}, nullptr, true},
        {{"-aFILE"}, {{'a', "FILE"}}, {}, nullptr, true},
        {{"-a", "-b"}, {{'a', "-b"}}, {}, nullptr, true},
        {{"-a="}, {{'a', "="}}, {}, nullptr, true},
        {{"-hv"}, {{'h', ""}, {'v', ""}}, {}, nullptr, true},
        {{"-vbafile", "x"}, {{'v', ""}, {'b', ""}, {'a', "file"}}, {"x"}, nullptr, true},
        {{"-xa"}, {}, {}, "prog: invalid option -- x\n", true},
        {{"-:"}, {}, {}, "prog: invalid option -- :\n", true},
        {{"-a"}, {}, {}, "prog: option requires an argument -- a\n", true},
        // Operands mixed with options, and "--".
        {{"x", "--", "-y", "z"}, {}, {"x", "-y", "z"}, nullptr, true},
        {{"op1", "-h", "op2", "--verbose", "op3"}, {{'h', ""}, {'v', ""}}, {"op1", "op2", "op3"},
         nullptr, true},
        {{"--port-range=1", "--", "--port=2"}, {{302, "1"}}, {"--port=2"}, nullptr, true},
        {{"--"}, {}, {}, nullptr, true},
        {{"--cyclelimit=1", "--cyclelimit", "2"}, {{300, "1"}, {300, "2"}}, {}, nullptr, true},
        {{}, {}, {}, nullptr, true},
        // A lone "-" is dropped (the C library would keep it as an operand).
        {{"-", "a"}, {}, {"a"}, nullptr, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& s : c.args)
            label += "[" + s + "]";
        Outcome ours = runOurs(c.args);
        EXPECT_EQ(ours.error, c.message != nullptr) << label;
        EXPECT_EQ(ours.message, c.message ? c.message : "") << label;
        if (!c.message) {
            EXPECT_EQ(ours.options, c.options) << label;
            EXPECT_EQ(ours.operands, c.operands) << label;
        }
        if (c.sameAsGlibc) {
            Outcome ref = runGlibc(c.args);
            EXPECT_EQ(ours.error, ref.error) << label;
            if (!ref.error) {
                EXPECT_EQ(ours.options, ref.options) << label;
                EXPECT_EQ(ours.operands, ref.operands) << label;
            }
        }
    }
}

TEST(ParseOption, IndexesArgumentsAndOperandPlacement) {
    Argv a({"x", "--port", "80", "-h", "--", "-y", "z"});
    int idx = -1;
    ASSERT_EQ(mfw::parseOption(a.argc(), a.argv(), nullptr, kOptions, &idx), 301);
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(mfw::optionIndex, 2);
    EXPECT_STREQ(mfw::optionArgument, "80");
    ASSERT_EQ(mfw::parseOption(a.argc(), a.argv(), nullptr, kOptions, &idx), 'h');
    // Help is row 4 of the table, yet idx reads 0 after a short option, and the 2 left from "port"
    // is overwritten.
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(mfw::optionIndex, 4);
    ASSERT_NE(mfw::optionArgument, nullptr);
    EXPECT_STREQ(mfw::optionArgument, "");
    ASSERT_EQ(mfw::parseOption(a.argc(), a.argv(), nullptr, kOptions, &idx), -1);
    EXPECT_EQ(mfw::optionArgument, nullptr);
    // Three operands remain: x, passed over at argv[1], now stands before the two words that
    // followed "--". The "--" itself is not among them.
    EXPECT_EQ(mfw::optionIndex, a.argc() - 3);
    EXPECT_STREQ(a.argv()[a.argc() - 3], "x");
    EXPECT_STREQ(a.argv()[a.argc() - 2], "-y");
    EXPECT_STREQ(a.argv()[a.argc() - 1], "z");
}

TEST(ParseOption, ExplicitShortOptionString) {
    // In "ab:c" only b takes an argument. The cluster "-cb" ends with b, so its argument is the
    // next word, "val".
    Argv a({"-cb", "val", "-a"});
    std::vector<std::pair<int, std::string>> got;
    for (int c; (c = mfw::parseOption(a.argc(), a.argv(), "ab:c", nullptr, nullptr)) != -1;)
        got.emplace_back(c, mfw::optionArgument);
    EXPECT_EQ(got, (Opts{{'c', ""}, {'b', "val"}, {'a', ""}}));

    Argv b({"--long"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(mfw::parseOption(b.argc(), b.argv(), "ab:c", nullptr, nullptr), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: unrecognized option `--long'\n");
}

// A leading '@' or a null help text hides a row unless everything is asked for, and text between
// two percent signs is a tag that has to equal the given one. What follows \x01 names the
// argument; ARG stands in where nothing does.
const mfw::OptionSpec kHelpOptions[] = {
    {"plugin", 1, nullptr, 'p', "load plugin FILE\x01" "FILE"},
    {"cyclelimit", 1, nullptr, 300, "stop after N cycles\nand then exit"},
    {"help", 0, nullptr, 'h', "@Print this help message and exit"},
    {"quiet", 0, nullptr, 'q', nullptr},
    {"gdb", 0, nullptr, 301, "%dbg%start the debugger"},
    {"list", 0, nullptr, 'l', "list things\n@raw line"},
    {"odd", 0, nullptr, 130, "not a character"},
    {"pct", 0, nullptr, 302, "%only one percent"},
    {nullptr, 0, nullptr, 0, nullptr},
};

TEST(PrintOptionHelp, ColumnsHiddenTaggedAndContinuations) {
    // The widest left part, "    --cyclelimit ARG", has 20 characters and two spaces follow, so
    // help texts and their continuation lines begin at column 22. A continuation line starting
    // with '@' loses the sign and goes to the left edge instead.
    const std::string plain = mfw::formatOptionHelp("Usage: prog", kHelpOptions, "Footer.",
                                                    false, nullptr);
    EXPECT_EQ(plain,
              "Usage: prog\n"
              "-p, --plugin FILE     load plugin FILE\n"
              "    --cyclelimit ARG  stop after N cycles\n"
              "                      and then exit\n"
              "-l, --list            list things\n"
              "raw line\n"
              "    --odd             not a character\n"
              "    --pct             %only one percent\n"
              "Footer.\n"
              "\n");
    const std::string all =
        mfw::formatOptionHelp(nullptr, kHelpOptions, nullptr, true, "dbg");
    EXPECT_EQ(all,
              "-p, --plugin FILE     load plugin FILE\n"
              "    --cyclelimit ARG  stop after N cycles\n"
              "                      and then exit\n"
              "-h, --help            Print this help message and exit\n"
              "-q, --quiet           (no help)\n"
              "    --gdb             start the debugger\n"
              "-l, --list            list things\n"
              "raw line\n"
              "    --odd             not a character\n"
              "    --pct             %only one percent\n"
              "\n");
    testing::internal::CaptureStdout();
    mfw::printOptionHelp("Usage: prog", kHelpOptions, "Footer.", false, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), plain);
}

TEST(PrintOptionHelp, FilterHelpText) {
    // The '@' is taken off before the tag is looked at, so "@%t%x" gives "x" for tag "t". The
    // whole tag must match, or the result is empty. "%x" has no second percent sign and is plain
    // text even for tag "x".
    EXPECT_EQ(mfw::filterHelpText("@hidden", nullptr), "hidden");
    EXPECT_EQ(mfw::filterHelpText("%t%x", "t"), "x");
    EXPECT_EQ(mfw::filterHelpText("%t%x", "tt"), "");
    EXPECT_EQ(mfw::filterHelpText("%t%x", nullptr), "");
    EXPECT_EQ(mfw::filterHelpText("@%t%x", "t"), "x");
    EXPECT_EQ(mfw::filterHelpText("%x", "x"), "%x");
}

} // namespace
