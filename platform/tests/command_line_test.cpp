// The platform's command line, run against the real binary.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using vp_testing::ChildOptions;
using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

// A plain, case-sensitive substring search. An empty part is found at position 0 of any text, so
// an expectation built from an empty string would pass whatever the run printed.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Three spellings must give the same text: the long option, the short one, and a shortened long
// name that getopt-style matching completes. The comparison takes the whole of standard output, so
// a change to an option's name or description has to be made in help.txt as well.
TEST(CommandLine, HelpPrintsTheFullListing)
{
    const std::string golden = TempDir::read(e2e::dataFile("help.txt"));
    // An empty reference would compare equal to a run that printed nothing, so the test stops here
    // before it can pass for that reason.
    ASSERT_FALSE(golden.empty());
    for (const char* option : {"--help", "-h", "--he"}) {
        ChildResult r = runPlatform({option});
        EXPECT_TRUE(r.exited) << option;
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_EQ(r.out, golden) << option << "\n" << r.err;
    }
}

// Looks for single pieces of the listing and not the whole text, so it holds when ordinary options
// are added. The options that must stay out are checked by absence.
TEST(CommandLine, HiddenHelpAddsHiddenOptionsOnly)
{
    ChildResult r = runPlatform({"--hhelp"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "    --skip-value-check"));
    EXPECT_TRUE(contains(r.out, "Allow setting parameter values that are out of range reported by the model"));
    EXPECT_TRUE(contains(r.out, "    --shutdown-on-release"));
    EXPECT_TRUE(contains(r.out, "    --hhelp"));
    EXPECT_FALSE(contains(r.out, "--disable-analytics"));   // empty description, never shown
    EXPECT_FALSE(contains(r.out, "--verbose"));             // never offered
}

// Options are taken from left to right, and --help ends the reading. The bad --cpulimit value
// stands behind it and so must go unreported; moved in front of --help it would no longer test
// this.
TEST(CommandLine, HelpStopsBeforeLaterOptionsAndBeforeTheRun)
{
    ChildResult r = runPlatform({"--break", "0x10", "--help", "--cpulimit", "bad", "--simlimit", "0.001"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(contains(r.err, "invalid value"));
    // The --simlimit on the command line would make a started run end with this sentence, so its
    // absence shows that no run took place.
    EXPECT_FALSE(contains(r.out, "Simulated time has been exceeded."));
}

// Unlike --help, --version does not end the reading of the command line: it prevents the run, but
// options after it are still parsed and can still fail.
TEST(CommandLine, VersionPrintsTheBannerWithoutRunning)
{
    ChildResult r = runPlatform({"--version", "--simlimit", "0.001"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_FALSE(contains(r.out + r.err, "Simulated time has been exceeded."));
    // The rest of the command line is still checked.
    ChildResult bad = runPlatform({"--version", "--cpulimit", "x"});
    // The same kind of bad --cpulimit value that --help hides in the test above gives status 1
    // here.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(contains(bad.err, "platform: --cpulimit: invalid value.\n"));
}

TEST(CommandLine, ValidationBannerEndsWithTwoEmptyLines)
{
    ChildOptions opts;
    // The variable selects the banner text that is compared below. It is set for this child only,
    // through the options, so the test's own environment and the other tests stay as they are.
    opts.setEnv["VQM_VDL_PRINT_VALIDATION_PLATFORM_BANNER"] = "1";
    ChildResult r = runPlatform({"--version"}, opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Whole standard output is compared, so one extra line fails the test. Of the three newlines
    // at the end, the first closes the last line of text and the other two are the empty lines the
    // test's name speaks of.
    EXPECT_EQ(r.out, "Tavro Models\n\nYKV Target Model 0.11.34 - Linux  (Nov 14 2022)\n"
                          "Copyright 2008-2022 Tavro Models Ltd. and its licensors.\n"
                          "All rights reserved.\n\n\n") << r.err;
}

// A limit of 0.001 s is a normal end: the status is 0 and the reason is reported. The statistics
// must then show that same time, printed with six decimals as 0.001000s.
TEST(CommandLine, SimlimitStopsTheRunAndStatPrintsTheBlock)
{
    ChildResult r = runPlatform({"--simlimit", "0.001", "--stat"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_TRUE(contains(all, "Simulation is stopping. Reason: Simulated time has been exceeded.")) << all;
    // The heading's text with its blank at the end is 28 characters, and the 51 dashes bring the
    // line to 79, the width of the closing rule checked below. A top instance with a longer name
    // would need fewer dashes here.
    EXPECT_TRUE(contains(r.out, "\n--- Quorvel_Top statistics: " + std::string(51, '-') + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Simulated time                          : 0.001000s\n")) << r.out;
    // These values depend on the host and its load, so only their labels are compared. The
    // simulated time above is fixed by the limit and is compared with its value.
    for (const char* line : {"User time                               : ",
                             "System time                             : ",
                             "Wall time                               : ",
                             "Performance index                       : "})
        EXPECT_TRUE(contains(r.out, line)) << line;
    EXPECT_TRUE(contains(r.out, "\n" + std::string(79, '-') + "\n"));
    // The block comes after the report.
    EXPECT_LT(all.find("Simulated time has been exceeded."), all.find("--- Quorvel_Top statistics"));
}

// The counterpart of the test above: the same limit without --stat, so the block is shown to come
// from the option and not from the end of a run.
TEST(CommandLine, WithoutStatNoBlock)
{
    ChildResult r = runPlatform({"--simlimit", "0.001"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "statistics:"));
}

// One command line and its outcome. Rows with a null errPart check the exit status alone, which is
// enough to tell a form that was accepted from one that was refused.
struct EntryCase {
    std::vector<std::string> args;
    int exitCode;
    const char* errPart;   // on stderr, or null
};

// GoogleTest finds this overload by the argument's type, so it must stay in the same namespace as
// the struct. Without it a failing row would be shown as the raw bytes of the struct and not as
// its command line.
void PrintTo(const EntryCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }


// Empty on purpose: it only carries the parameter type and gives the suite its name. Each row
// starts its own child process, so rows share no state.
class EntryOptions : public ::testing::TestWithParam<EntryCase> {};

// The quantum, the minimum sync latency and the log file are read by the program's entry, ahead of
// the general command line. The rows show which spellings the entry takes and which ones it leaves
// for the command line to judge.
TEST_P(EntryOptions, AreTakenBeforeTheCommandLine)
{
    const EntryCase& c = GetParam();
    ChildResult r = runPlatform(c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.errPart) {
        // The text is looked for in both outputs joined, because the rows mix refusals on standard
        // error with warnings that come from the engine during a run.
        EXPECT_TRUE(contains(r.out + r.err, c.errPart)) << r.out << r.err;
    }
}

// The entry takes a value after a blank or after "=", for the long and the short names. "-Q=5000"
// is therefore a quantum of 5000, while "-Q5000" is no entry option and fails later as a cluster
// of short options. GoogleTest numbers the rows by position, so a row put in the middle changes
// the names of those after it.
INSTANTIATE_TEST_SUITE_P(
    Forms, EntryOptions,
    ::testing::Values(
        EntryCase{{"-Q=5000", "--simlimit", "0.001"}, 0, nullptr},
        EntryCase{{"-Q", "5000", "--simlimit", "0.001"}, 0, nullptr},
        EntryCase{{"--quantum", "5000", "-M=50", "--min-sync-latency", "20", "--simlimit", "0.001"}, 0, nullptr},
        // Not an entry option: the command line sees the cluster -Q5000.
        EntryCase{{"-Q5000", "--simlimit", "0.001"}, 1, "Try 'platform --help' for more information."},
        EntryCase{{"--quantum5000"}, 1, "unrecognized option"},
        EntryCase{{"--simlimit", "0.001", "-M"}, 1, "platform: option '-M' requires an argument\n"},
        EntryCase{{"--quantum"}, 1, "platform: option '--quantum' requires an argument\n"},
        EntryCase{{"--log"}, 1, "platform: option '--log' requires an argument\n"},
        EntryCase{{"--quantum=0", "--simlimit", "0.001"}, 0, "global quantum too small"},
        // A value's leading number counts: none is a quantum of 0, which the engine warns of.
        EntryCase{{"--quantum=abc", "--simlimit", "0.001"}, 0, "global quantum too small"},
        EntryCase{{"-Q", "abc", "--simlimit", "0.001"}, 0, "global quantum too small"},
        EntryCase{{"--min-sync-latency=1e3", "--simlimit", "0.001"}, 0, nullptr},
        // A negative number of ticks: refused before anything runs.
        EntryCase{{"-Q", "-5"}, 1, "option '-Q': invalid value '-5' (a number of ticks, 0 or more)\n"},
        EntryCase{{"-M", "-1", "--simlimit", "0.001"}, 1, "option '-M': invalid value '-1'"}));

// A quantum of 0 is legal: the engine's own warning of a small quantum is the only word of it.
TEST(CommandLine, AQuantumOfZeroIsTakenWithoutAWarningOfItsOwn)
{
    ChildResult r = runPlatform({"--quantum=0", "--simlimit", "0.001"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "global quantum too small")) << r.out << r.err;
    // The table above already covers the status and the engine's warning for this value; this line
    // adds that no second warning is printed for the same zero.
    EXPECT_FALSE(contains(r.out + r.err, "Quantum of 0 ticks")) << r.out << r.err;
}

// The two log options use the two spellings, "--log FILE" and "--log=FILE", so the rule that the
// first one wins has to hold across both forms.
TEST(CommandLine, FirstLogFileWins)
{
    TempDir dir;
    ChildResult r = runPlatform({"--log", dir.file("a.log"), "--simlimit", "0.001",
                                 "--log=" + dir.file("b.log")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string first = TempDir::read(dir.file("a.log"));
    // The log needs some content to prove that it was used. The report that ends the run at
    // --simlimit supplies it, so the limit is part of the test and not only a way to keep it
    // short.
    EXPECT_TRUE(contains(first, "Simulated time has been exceeded.")) << first;
    EXPECT_TRUE(TempDir::read(dir.file("b.log")).empty());
    // The force mask keeps reports on the screen too.
    EXPECT_TRUE(contains(r.out + r.err, "Simulated time has been exceeded."));
}

// One faulty command line and the diagnostic it must produce, without the newline, which the test
// adds.
struct ErrorCase {
    std::vector<std::string> args;
    std::string message;   // the whole diagnostic line
};

void PrintTo(const ErrorCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }


class CommandLineErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every row must end with status 1 and its message on standard error. Standard output is not
// searched for the message, so a diagnostic moved there fails the test.
TEST_P(CommandLineErrors, PrintTheMessageAndExitOne)
{
    const ErrorCase& c = GetParam();
    ChildResult r = runPlatform(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    // The added newline pins the end of the line: a message that goes on after the expected text
    // does not match. The start is left open, so other lines may come before it.
    EXPECT_TRUE(contains(r.err, c.message + "\n")) << "stderr: " << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Simulated time has been exceeded."));
}

// Messages name the long option also when the short one was typed: -T reports --timelimit, -b
// reports --break and -f reports --config-file. -K is reported as 75, the character code of K. The
// limits are tried just past their edge: 65536 for a 16-bit port and 0x100000000 for a 32-bit
// thread number. The rows expect /tmp to be a directory, /etc/hostname to be a regular file and
// the /nonexistent paths to be absent.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    ::testing::Values(
        ErrorCase{{"--cpulimit", "abc"}, "platform: --cpulimit: invalid value."},
        ErrorCase{{"--timelimit", "nan"}, "platform: --timelimit: invalid value."},
        ErrorCase{{"-T", "inf"}, "platform: --timelimit: invalid value."},
        ErrorCase{{"--simlimit", "1x"}, "platform: --simlimit: invalid value."},
        ErrorCase{{"--simlimit", "-inf"}, "platform: --simlimit: invalid value."},
        // Seconds are decimal: strtod's hexadecimal forms are refused.
        ErrorCase{{"--simlimit", "0x10"}, "platform: --simlimit: invalid value."},
        ErrorCase{{"--cpulimit", "0x1p3"}, "platform: --cpulimit: invalid value."},
        ErrorCase{{"-T", "-0X2"}, "platform: --timelimit: invalid value."},
        ErrorCase{{"--cyclelimit", "-5"}, "platform: --cyclelimit: invalid value."},
        ErrorCase{{"--cyclelimit", "10k"}, "platform: --cyclelimit: invalid value."},
        ErrorCase{{"-C", "cpu.param"},
                  "platform: --parameter: error in parameter specification, format is: INST.PARAM=VALUE."},
        ErrorCase{{"--data", "f.bin"}, "platform: --data: no address value is given."},
        ErrorCase{{"--data", "f.bin@mem:"}, "platform: --data: no address value is given."},
        ErrorCase{{"--data", "/nonexistent/f.bin@0x8000"}, "platform: '/nonexistent/f.bin': data file not found"},
        ErrorCase{{"--dump", "out.bin"}, "platform: --dump: no address and size is given"},
        ErrorCase{{"--dump", "out.bin@"}, "platform: --dump: no address and size is given"},
        ErrorCase{{"--dump", "out.bin@mem:"}, "platform: --dump: no address value is given"},
        ErrorCase{{"--dump", "out.bin@0x100"}, "platform: --dump: no size value is given"},
        ErrorCase{{"--dump", "out.bin@0xq,4"}, "platform: --dump: invalid address value 0xq"},
        ErrorCase{{"--dump", "out.bin@0x100,-4"}, "platform: --dump: invalid size value -4"},
        ErrorCase{{"--start", "cpu=12z"}, "platform: --start: invalid address value 12z"},
        ErrorCase{{"--break", "x:0x1000"}, "platform: --break: invalid thread ID x"},
        // A thread number is 32 bits wide; a minus sign would wrap.
        ErrorCase{{"--break", "0x100000000:0x1000"}, "platform: --break: invalid thread ID 0x100000000"},
        ErrorCase{{"--break", " -1:0x1000"}, "platform: --break: invalid thread ID  -1"},
        ErrorCase{{"--cyclelimit", " "}, "platform: --cyclelimit: invalid value."},
        ErrorCase{{"--cyclelimit", "+"}, "platform: --cyclelimit: invalid value."},
        ErrorCase{{"-b", "2:0xg"}, "platform: --break: invalid address value 0xg"},
        ErrorCase{{"-f", "/nonexistent.cfg"}, "platform: --config-file: file /nonexistent.cfg does not exist"},
        ErrorCase{{"-f", "/tmp"}, "platform: --config-file: file /tmp cannot be read: Is a directory"},
        ErrorCase{{"--plugin", "/tmp"}, "platform: '/tmp': plug-in cannot be read (--plugin): /tmp: Is a directory"},
        ErrorCase{{"--save", "/nonexistent"}, "platform: The input argument provided is not a directory"},
        ErrorCase{{"-r", "/etc/hostname"}, "platform: The input argument provided is not a directory"},
        ErrorCase{{"--restore=/etc/hostname/x"}, "platform: The input argument provided is not a directory"},
        // A directory opens as a stream; it is no application and no data.
        ErrorCase{{"-a", "/tmp"}, "platform: '/tmp': application file cannot be read (--application): Is a directory"},
        ErrorCase{{"-a", "cpu=/tmp"},
                  "platform: '/tmp': application file cannot be read (--application): Is a directory"},
        ErrorCase{{"/tmp"}, "platform: '/tmp': application file cannot be read (application argument): Is a directory"},
        ErrorCase{{"-a", "/etc/hostname/x.elf"},
                  "platform: '/etc/hostname/x.elf': application file cannot be read (--application): Not a directory"},
        ErrorCase{{"--data", "/tmp@0x8000"}, "platform: '/tmp': data file cannot be read (--data): Is a directory"},
        ErrorCase{{"--cpi-file", "/tmp"}, "platform: '/tmp': CPI file cannot be read (--cpi-file): Is a directory"},
        ErrorCase{{"--cpi-file", "/etc/hostname/x.txt"},
                  "platform: '/etc/hostname/x.txt': CPI file cannot be read (--cpi-file): Not a directory"},
        // The plug-in would run on without its classes.
        ErrorCase{{"--cpi-file", "/nonexistent/cpi.txt"}, "platform: '/nonexistent/cpi.txt': CPI file not found (--cpi-file)"},
        ErrorCase{{"--plugin", "/nonexistent/lib.so"},
                  "platform: '/nonexistent/lib.so': plug-in not found with path: /nonexistent/lib.so"},
        ErrorCase{{"--plugin", "a=b|/nope/lib.so"},
                  "platform: 'a=b|/nope/lib.so': plug-in not found with path: /nope/lib.so"},
        ErrorCase{{"--plugin", "name=/nope/x.so"},
                  "platform: 'name=/nope/x.so': plug-in not found with path: /nope/x.so"},
        ErrorCase{{"--plugin", "lib.so|x"}, "platform: 'lib.so|x': plug-in not found with path: lib.so|x"},
        ErrorCase{{"--oniv-port-range", "7000"},
                  "platform: --oniv-port-range: invalid format. Range should be MIN:MAX"},
        ErrorCase{{"--oniv-port-range", "x:7000"}, "platform: --oniv-port-range: invalid MIN value."},
        ErrorCase{{"--oniv-port-range", "-1:7000"}, "platform: --oniv-port-range: invalid MIN value."},
        ErrorCase{{"--oniv-port-range", "70000:7000"}, "platform: --oniv-port-range: invalid MIN value."},
        ErrorCase{{"--oniv-port-range", "7000:70000"}, "platform: --oniv-port-range: invalid MAX value."},
        ErrorCase{{"--oniv-port", "65536"}, "platform: --oniv-port: invalid value."},
        ErrorCase{{"--oniv-port=7000x"}, "platform: --oniv-port: invalid value."},
        ErrorCase{{"-K"}, "platform: invalid option -- 75."},
        ErrorCase{{"--keep-console"}, "Try 'platform --help' for more information."},
        ErrorCase{{"--nosuch"}, "Try 'platform --help' for more information."},
        ErrorCase{{"--oniv"}, "Try 'platform --help' for more information."},
        ErrorCase{{"-a", "/nonexistent.elf"}, "platform: '/nonexistent.elf': application file not found"},
        ErrorCase{{"-a", "cpu=/nonexistent.elf"}, "platform: '/nonexistent.elf': application file not found"},
        ErrorCase{{"/nonexistent.axf"}, "platform: '/nonexistent.axf': application file not found"},
        // SystemC would lose every report of a log it cannot open, and say nothing.
        ErrorCase{{"--log", "/tmp"}, "platform: option '--log': cannot write '/tmp': Is a directory"},
        ErrorCase{{"--log=/nonexistent/dir/r.log"},
                  "platform: option '--log': cannot write '/nonexistent/dir/r.log': No such file or directory"},
        ErrorCase{{"-l", "-o", "/nonexistent/dir/params.txt"},
                  "platform: --output: cannot open file for writing '/nonexistent/dir/params.txt'"}));

// A port is a 16-bit number, and the command line checks nothing else of it: port 0 and a
// reversed range are the server's to refuse when it starts, and without a server they do nothing.
TEST(CommandLine, PortsTheServerCannotListenOnAreRefusedByItWhenItStarts)
{
    // Port 0 alone, a range whose minimum is above its maximum, and a range holding only port 0.
    // Each number fits in 16 bits, so the command line has no reason to refuse it.
    const std::vector<std::string> ports[] = {
        {"--oniv-port", "0"}, {"--oniv-port-range", "7205:7200"}, {"--oniv-port-range", "0:0"}};
    // Each setting is run twice with the same arguments, first without the server and then with
    // it. Only the added -I differs, so a different outcome comes from the server's start.
    for (const std::vector<std::string>& p : ports) {
        std::vector<std::string> args = p;
        args.insert(args.end(), {"--simlimit", "0.001"});
        ChildResult plain = runPlatform(args);
        ASSERT_TRUE(plain.exited) << p[1];
        EXPECT_EQ(plain.exitCode, 0) << p[1] << "\n" << plain.err;
        EXPECT_TRUE(contains(plain.out, "Simulated time has been exceeded.")) << p[1] << "\n" << plain.out;

        // The server option makes the platform ignore --simlimit, as a later test shows, so the
        // limit cannot be what ends this run. It ends because the server fails to start.
        args.push_back("-I");
        ChildResult served = runPlatform(args);
        ASSERT_TRUE(served.exited) << p[1];
        EXPECT_EQ(served.exitCode, 1) << p[1];
        // This failure is reported on standard output, unlike the refusals of the command line,
        // which go to standard error. The check below uses that difference to show which of the
        // two refused the port.
        EXPECT_TRUE(contains(served.out, "Error: start Oniv TCP server failed: E_internal_error\n"))
            << p[1] << "\n" << served.out;
        EXPECT_FALSE(contains(served.err, "invalid")) << p[1] << "\n" << served.err;
    }
}

// A file the user may not read: root reads anything, so as root the run drops the two capabilities
// that let it past the file's mode bits.
TEST(CommandLine, AnApplicationFileWithoutReadPermissionIsNamedWithItsReason)
{
    TempDir dir;
    const std::string app = dir.file("app.elf");
    { std::ofstream(app) << "\x7f" "ELF"; }
    // The content has to be written before the mode is cleared, since an ordinary user could no
    // longer open the file for writing afterwards. The stream above is a temporary and is closed
    // by the time this line runs.
    ASSERT_EQ(::chmod(app.c_str(), 0), 0);
    const std::vector<std::string> args = {"-a", "cpu=" + app, "--simlimit", "0.001"};
    ChildResult r;
    // Mode bits do not stop root, so a plain run as root would open the file and never reach the
    // expected message.
    if (::geteuid() == 0) {
        // A capability taken out of the bounding set cannot be gained when setpriv then executes
        // the platform, even though the user is still root. dac_override and dac_read_search are
        // the two that let a process read a file against its mode bits, so with both gone the open
        // fails with "Permission denied".
        std::vector<std::string> wrapped = {"--bounding-set=-dac_override,-dac_read_search", vp_testing::platformPath()};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        vp_testing::ChildOptions opts;
        opts.setEnv.emplace("SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1");
        r = vp_testing::runChild("/usr/bin/setpriv", wrapped, opts);
    } else {
        r = runPlatform(args);
    }
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The message names the file alone: the "cpu=" in front of it is split off first. The reason
    // is the system's own text for the failed open.
    EXPECT_TRUE(contains(r.err, "platform: '" + app + "': application file cannot be read (--application): "
                                "Permission denied\n")) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Simulated time has been exceeded."));
}

// The table above looks for one line per row; this test requires both lines, one directly after
// the other. The long option is reported by the same number, 75, as the short -K.
TEST(CommandLine, KeepConsoleAlsoNamesItsCode)
{
    ChildResult r = runPlatform({"--keep-console"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "platform: invalid option -- 75.\nTry 'platform --help' for more information.\n"))
        << r.err;
}

TEST(CommandLine, MessagesNameTheProgramCutOnlyAtASlash)
{
    // Started by a name without a '/', holding a backslash: the whole name is the program's.
    TempDir dir;
    // The doubled backslash is C++ spelling, so the link's name is run\platform, an ordinary file
    // name on Linux.
    ASSERT_EQ(::symlink(vp_testing::platformPath().c_str(), dir.file("run\\platform").c_str()), 0);
    ChildOptions opts;
    // The child works in the folder that holds the link, so the link can be started by its bare
    // name. A path in front of it would add a slash, and the test needs a name without one.
    opts.workDir = dir.path();
    opts.setEnv.emplace("SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1");
    ChildResult r = vp_testing::runChild("run\\platform", {"-Z"}, opts);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // If the name were also cut at a backslash, both lines would say "platform" alone and this
    // search would fail. The unknown option -Z is only there to provoke a message that carries the
    // name.
    EXPECT_TRUE(contains(r.err, "run\\platform: invalid option -- Z\nTry 'run\\platform --help' for more information.\n"))
        << r.err;
}

// The listing replaces the run: --simlimit is given, but its report must not appear. With -o the
// listing goes to the file and not to standard output as well; without -o it goes to standard
// output.
TEST(CommandLine, ListParamsWritesTheListingAndEndsBeforeTheRun)
{
    TempDir dir;
    ChildResult toFile = runPlatform({"-l", "-o", dir.file("p.txt"), "--simlimit", "0.001"});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    const std::string listing = TempDir::read(dir.file("p.txt"));
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // text starts with the heading. Anything printed in front of the listing fails it.
    EXPECT_EQ(listing.rfind("# Parameters:\n", 0), 0u) << listing;
    EXPECT_FALSE(contains(toFile.out, "# Parameters:"));
    EXPECT_FALSE(contains(toFile.out + toFile.err, "Simulated time has been exceeded."));

    ChildResult toStdout = runPlatform({"--list-params"});
    EXPECT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(toStdout.out.rfind("# Parameters:\n", 0), 0u) << toStdout.out;
}

// The listing shows values as they stand after the settings are made, although -l comes last on
// this command line. The quote characters are part of the arguments, so the platform itself has to
// strip the double and the single ones.
TEST(CommandLine, ParametersAreAppliedBeforeTheListing)
{
    ChildResult r = runPlatform({"-C", "num_cores=1", "--parameter=diagnostics=\"3\"", "-C",
                                 "num_clusters='1'", "-l"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The newline in front and the two blanks behind fix the whole entry: "num_cores=1" would
    // otherwise also be found inside "num_cores=10" or at the end of a longer parameter path.
    EXPECT_TRUE(contains(r.out, "\nnum_cores=1  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\ndiagnostics=3  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nnum_clusters=1  ")) << r.out;
}

// -C and -f take a name the same ways: below the top, with the top's name in front, and for
// every subsystem ("*.").
TEST(CommandLine, ParameterAndConfigFileTakeTheSameNames)
{
    TempDir dir;
    // All three spellings must reach the same parameter, which the listing shows under its short
    // name. The value 2 is given through the option and then through a file, each in a run of its
    // own.
    for (const char* name : {"diagnostics", "Quorvel_Top.diagnostics", "*.diagnostics"}) {
        // Adds the spelling to the message of any check that fails inside the loop; the checks
        // themselves do not name it.
        SCOPED_TRACE(name);
        ChildResult byOption = runPlatform({"-C", std::string(name) + "=2", "-l"});
        EXPECT_EQ(byOption.exitCode, 0) << byOption.err;
        EXPECT_TRUE(contains(byOption.out, "\ndiagnostics=2  ")) << byOption.err;
        // The line in the file has the same NAME=VALUE form as the option's argument. The file is
        // written anew for each name, so no setting of an earlier pass remains in it.
        dir.write("p.cfg", std::string(name) + "=2\n");
        ChildResult byFile = runPlatform({"-f", dir.file("p.cfg"), "-l"});
        EXPECT_EQ(byFile.exitCode, 0) << byFile.err;
        EXPECT_TRUE(contains(byFile.out, "\ndiagnostics=2  ")) << byFile.err;
    }
}

TEST(CommandLine, SkipValueCheckAllowsOutOfRangeValues)
{
    // The value 4 is outside the range the model reports for num_cores. The model explains this on
    // standard output, and the line on standard error is compared whole, so nothing else may be
    // printed there.
    ChildResult refused = runPlatform({"-C", "num_cores=4", "-l"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "--parameter: parameter num_cores not set\n");
    EXPECT_TRUE(contains(refused.out, "Warning: parameter error: 'num_cores': value is out of range: '4'\n"))
        << refused.out;

    // The switch stands in front of the setting it is meant to cover; the test does not try the
    // other order.
    ChildResult r = runPlatform({"--skip-value-check", "-C", "num_cores=4", "-l"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nnum_cores=4  ")) << r.out;
}

// Tries the accepted forms of each request together: with and without an instance, with and
// without a memory space such as Secure or Memory, and a breakpoint with a thread number in front
// of its address. The run must still reach its limit with status 0.
TEST(CommandLine, RequestsWithExistingFilesRunOn)
{
    TempDir dir;
    dir.write("d.bin", "data");
    const std::string app = vp_testing::buildDir() + "/bin/board_demo.elf";
    ChildResult r = runPlatform({"--data", dir.file("d.bin") + "@0x8000", "--data",
                                 "css.cluster0.cpu0=" + dir.file("d.bin") + "@Secure:0x10", "-a", app, "--start",
                                 "Quorvel_Top.css.cluster0.cpu0=0x8000", "-b", "Quorvel_Top.css.cluster0.cpu0=2:0x1000",
                                 "--dump", "css.cluster0.cpu0=" + dir.file("out.bin") + "@Memory:0x100,16",
                                 "--simlimit", "0.001"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Simulated time has been exceeded."));
    // The 16 after the comma in the dump's argument is a number of bytes, so the file must have
    // exactly that length whatever the memory held.
    EXPECT_EQ(TempDir::read(dir.file("out.bin")).size(), 16u);
}

// A dump is taken when the board is built, before the applications and data are loaded at its
// reset: it holds the memory as it was then, not the data loaded there.
TEST(CommandLine, ADumpHoldsTheMemoryBeforeTheLoads)
{
    TempDir dir;
    dir.write("d.bin", "DATADATA");
    // Data and dump name the same core and the same address, and the 8 bytes asked for are the
    // length of "DATADATA". A dump taken after the load would therefore equal the data file.
    ChildResult r = runPlatform(vp_testing::withBoardDemoSettings(
        {"--data", "css.cluster0.cpu0=" + dir.file("d.bin") + "@0x08000000", "--dump",
         "css.cluster0.cpu0=" + dir.file("out.bin") + "@0x08000000,8", "--simlimit", "0.001"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string dumped = TempDir::read(dir.file("out.bin"));
    // Gives the next check its meaning: an empty or short file would also differ from "DATADATA",
    // without showing anything about when the memory was read.
    EXPECT_EQ(dumped.size(), 8u);
    EXPECT_NE(dumped, "DATADATA");
}

// A refused parameter: the model's warning says why (on standard output, where reports go), then
// one line without the program's name on standard error names the parameter; nothing runs.
struct RefusalCase {
    std::vector<std::string> args;
    std::string name;      // the parameter the line names
    std::string warning;   // the model's warning
};

void PrintTo(const RefusalCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }

// These rows fail later than those of CommandLineErrors: the argument is well formed, and it is
// the model that refuses the parameter or its value.
class ParameterRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ParameterRefusals, NameTheParameterAfterTheModelsWarningAndExitOne)
{
    const RefusalCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // Should a refused setting let the run start, the limit would end it and --stat would print
    // its block. That makes the absence of "statistics:" below a real sign that nothing ran.
    args.insert(args.end(), {"--simlimit", "0.001", "--stat"});
    ChildResult r = runPlatform(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    // An exact comparison, so one refusal gives one line. In the row with two bad settings, a
    // second refusal for num_cores would add a line and fail here.
    EXPECT_EQ(r.err, "--parameter: parameter " + c.name + " not set\n");
    EXPECT_TRUE(contains(r.out, "Warning: parameter error: " + c.warning + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "statistics:")) << r.out;
}

// The option ends at its first "=" and the parameter's name at the next one:
// "--parameter=num_cores=7" sets num_cores to 7. The line on standard error repeats the name as it
// was typed, while the warning may show the full path, so each row holds both.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterRefusals,
    ::testing::Values(
        RefusalCase{{"-C", "board.uart0.baud_rate=fast"}, "board.uart0.baud_rate",
                    "'board.uart0.baud_rate': invalid integer value: 'fast'"},
        RefusalCase{{"-C", "board.nosuch.baud_rate=1"}, "board.nosuch.baud_rate",
                    "'board.nosuch.baud_rate': parameter not found"},
        RefusalCase{{"-C", "board.uart0.nosuch=1"}, "board.uart0.nosuch", "'board.uart0.nosuch': parameter not found"},
        RefusalCase{{"--parameter=num_cores=7"}, "num_cores", "'num_cores': value is out of range: '7'"},
        // A run-time parameter's refusal names it under the top.
        RefusalCase{{"-C", "board.uart0.enable_dc4=maybe"}, "board.uart0.enable_dc4",
                    "'Quorvel_Top.board.uart0.enable_dc4': invalid boolean value: 'maybe'"},
        // The first refusal ends the command line: the later setting is not tried.
        RefusalCase{{"-C", "top.nosuch=1", "-C", "num_cores=9"}, "top.nosuch", "'top.nosuch': parameter not found"},
        // A setting with "=" names the parameter before it, here none: no such parameter.
        RefusalCase{{"-C", "=5"}, "", "'': parameter not found"}));

// Without any "=" the argument is refused as malformed before the model is asked. Standard output
// therefore stays empty, with no parameter warning as in the table above, and the message carries
// the program's name.
TEST(CommandLine, AParameterWithoutAValueIsRefusedByTheCommandLine)
{
    ChildResult r = runPlatform({"-C", "board.uart0.baud_rate", "--simlimit", "0.001"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "platform: --parameter: error in parameter specification, format is: INST.PARAM=VALUE.\n");
    EXPECT_EQ(r.out, "");
}

// An application or data file the run cannot load is a warning naming the instance or the file
// and the reason, and the board runs without it to its limit; the run's status is 1. In the
// arguments {demo} is the demo image and {dir} a directory holding text.bin, which is no ELF image.

std::string filledIn(std::string text, const std::string& demo, const std::string& dir)
{
    const std::pair<std::string, std::string> marks[] = {{"{demo}", demo}, {"{dir}", dir}};
    // The search goes on behind the inserted value, so a value that itself held the mark could not
    // be replaced for ever. With {dir} as /tmp/x, "{dir}/text.bin" becomes "/tmp/x/text.bin" and
    // the next search starts at position 6. {demo} is filled in first, then {dir} in the result.
    for (const auto& [mark, value] : marks)
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

// The marks in both the arguments and the warning are filled in when the test runs, because the
// table is built before the temporary folder of a row exists.
struct LoadFailureCase {
    std::vector<std::string> args;
    std::string warning; // the warning's text, its first line
    bool demoRuns;       // a good image beside the bad request runs
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }

class LoadFailures : public ::testing::TestWithParam<LoadFailureCase> {};

// A failed load does not stop the board, but it must show in the exit status. Each row therefore
// expects a complete run with its statistics and still status 1, also where the demo image beside
// the bad request runs to its end.
TEST_P(LoadFailures, WarnAndTheBoardRunsWithoutThemToAFailedStatus)
{
    const LoadFailureCase& c = GetParam();
    TempDir dir;
    dir.write("text.bin", "not an image\n");
    const std::string demo = vp_testing::buildDir() + "/bin/board_demo.elf";
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(filledIn(a, demo, dir.path()));
    // The demo ends after five ticks of 10 ms, about 0.05 s of simulated time, so 0.2 s leaves it
    // room to finish. A limit below that would cut off "Demo done." in the row that expects it.
    args.insert(args.end(), {"--stat", "--simlimit", "0.2"});
    ChildResult r = runPlatform(vp_testing::withBoardDemoSettings(args));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Warning: " + filledIn(c.warning, demo, dir.path()) + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Quorvel_Top statistics:")) << r.out;
    // Checks both directions: the closing line must be there in rows where the image was loaded,
    // and must be absent in the others.
    EXPECT_EQ(contains(r.out, "Demo done."), c.demoRuns) << r.out;
    // Refusals by the command line begin with the program's name. None may appear, since these
    // arguments are well formed and fail only when the board loads them.
    EXPECT_FALSE(contains(r.err, "platform: ")) << r.err;
}

// The rows fail at different stages: no such instance, a file that is no ELF image, an unknown
// memory space, and a write that memory refuses. A pattern that matches no core is shown as it was
// given, with its "*". The address typed in small letters comes back in capitals, so the expected
// text has to use capitals.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(
        LoadFailureCase{{"-a", "css.nosuch={demo}"},
                        "target instance not found: 'Quorvel_Top.css.nosuch' (application: '{demo}')", false},
        LoadFailureCase{{"-a", "css.cluster7.cpu*={demo}"},
                        "target instance not found: 'Quorvel_Top.css.cluster7.cpu*' (application: '{demo}')", false},
        LoadFailureCase{{"-a", "css.cluster0.cpu0={dir}/text.bin"},
                        "load application failed: '{dir}/text.bin' (instance 'Quorvel_Top.css.cluster0.cpu0'):", false},
        // Without an instance: the first core in the board's order takes it.
        LoadFailureCase{{"{dir}/text.bin"},
                        "load application failed: '{dir}/text.bin' (instance 'Quorvel_Top.css.scp.qevtrevikm7ct'):",
                        false},
        LoadFailureCase{{"-a", "css.cluster0.cpu0={demo}", "--data", "css.nosuch={dir}/text.bin@0x8000"},
                        "target instance not found: 'Quorvel_Top.css.nosuch' (data: '{dir}/text.bin')", true},
        LoadFailureCase{{"--data", "css.cluster0.cpu0={dir}/text.bin@nospace:0x10"},
                        "load data failed: '{dir}/text.bin': instance 'Quorvel_Top.css.cluster0.cpu0': memory "
                        "space not found: 'nospace'",
                        false},
        LoadFailureCase{{"--data", "css.cluster0.cpu0={dir}/text.bin@0xffffffffffffffff"},
                        "load data failed: '{dir}/text.bin': instance 'Quorvel_Top.css.cluster0.cpu0': error "
                        "writing to memory at address 0xFFFFFFFFFFFFFFFF",
                        false}));

// A breakpoint, dump or start address that cannot be made is a warning with its reason, and the
// run goes on to its limit; only a dump file that cannot be written is an error, which the exit
// status shows. Breakpoints, dumps and start addresses name the core in full, as the listing
// does; the breakpoint's line offers the first core in the board's order.
struct UnmadeCase {
    std::vector<std::string> args;
    std::string report; // the report's first line
    // Status 1 is expected only in the row whose dump file cannot be opened; the other requests
    // are dropped with a warning and leave the status at 0.
    int exitCode;
};

void PrintTo(const UnmadeCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }

class UnmadeRequests : public ::testing::TestWithParam<UnmadeCase> {};

TEST_P(UnmadeRequests, WarnAndTheRunGoesOn)
{
    const UnmadeCase& c = GetParam();
    TempDir dir;
    const std::string demo = vp_testing::buildDir() + "/bin/board_demo.elf";
    // Every row also loads the demo on the first core, so the banner can show that the board ran
    // in spite of the request that failed.
    std::vector<std::string> args = {"-a", "css.cluster0.cpu0=" + demo};
    for (const std::string& a : c.args)
        args.push_back(filledIn(a, demo, dir.path()));
    // At 0.001 s the run stops before the demo's first 10 ms tick, so only the banner is expected
    // from it, and the end has to come from the limit.
    args.insert(args.end(), {"--simlimit", "0.001", "--stat"});
    ChildResult r = runPlatform(vp_testing::withBoardDemoSettings(args));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Warnings and the dump error alike go to standard output here, so standard error must stay
    // empty even in the row that ends with status 1.
    EXPECT_EQ(r.err, "");
    // With a newline on each side the report has to be a whole line. The platform's output in
    // front of it must therefore have ended its own line.
    EXPECT_TRUE(contains(r.out, "\n" + filledIn(c.report, demo, dir.path()) + "\n")) << r.out;
    for (const char* present : {"Quorvel board demo", "Simulated time has been exceeded.", "statistics:"})
        EXPECT_TRUE(contains(r.out, present)) << present << "\n" << r.out;
}

// The options read a core's name differently. --dump puts the top's name in front of what is
// given, so a full name ends up with Quorvel_Top twice and is not found. -b and --start take the
// name as it stands, so the short css.cluster0.cpu0 is not found. In the row with status 1, the
// folder "none" is never created under the temporary one.
INSTANTIATE_TEST_SUITE_P(
    Table, UnmadeRequests,
    ::testing::Values(
        UnmadeCase{{"-b", "css.cluster0.cpu0=0x08000010"},
                    "Warning: breakpoint error: target instance \"css.cluster0.cpu0\" not found, did you mean "
                    "Quorvel_Top.css.scp.qevtrevikm7ct?",
                    0},
        UnmadeCase{{"-b", "0x08000010"},
                    "Warning: breakpoint error: platform has multiple cores, to set a breakpoint into a specific "
                    "core instance use option '-b INST=ADDRESS'",
                    0},
        UnmadeCase{{"-b", "Quorvel_Top.css.nosuch=0x10"},
                    "Warning: breakpoint error: target instance \"Quorvel_Top.css.nosuch\" not found, did you mean "
                    "Quorvel_Top.css.scp.qevtrevikm7ct?",
                    0},
        UnmadeCase{{"--dump", "css.nosuch={dir}/d.bin@0x08000000,64"},
                    "Warning: memory dump error: target instance 'Quorvel_Top.css.nosuch' not found", 0},
        // A given name is always relative to the platform, a full one too.
        UnmadeCase{{"--dump", "Quorvel_Top.css.cluster0.cpu0={dir}/d.bin@0x08000000,64"},
                    "Warning: memory dump error: target instance 'Quorvel_Top.Quorvel_Top.css.cluster0.cpu0' not found",
                    0},
        UnmadeCase{{"--dump", "{dir}/d.bin@0x08000000,64"},
                    "Warning: memory dump error: --dump: model has multiple cores. Specify exact instance INST=SPEC "
                    "to dump memory",
                    0},
        UnmadeCase{{"--dump", "css.cluster0.cpu0={dir}/d.bin@nospace:0x08000000,64"},
                    "Warning: memory dump error: Failed to dump memory from instance 'Quorvel_Top.css.cluster0.cpu0': "
                    "memory space 'nospace' is not found",
                    0},
        UnmadeCase{{"--dump", "css.cluster0.cpu0={dir}/none/d.bin@0x08000000,64"},
                    "Error: memory dump error: file '{dir}/none/d.bin' cannot be opened for writing", 1},
        UnmadeCase{{"--start", "css.cluster0.cpu0=0x08000000"},
                    "Warning: set start PC error: target instance \"css.cluster0.cpu0\" not found", 0},
        UnmadeCase{{"--start", "0x08000000"},
                    "Warning: set start PC error: platform has multiple cores, to set PC for a specific core "
                    "instance, use option '--start INST=ADDRESS'",
                    0}));

// The entry's own refusal of a value names the program as every other refusal does.
TEST(CommandLine, EntryRefusalsNameTheProgramByItsBaseName)
{
    // One value with a fraction and one without: both are negative, and the message repeats the
    // text as typed and not a converted number.
    for (const char* value : {"-1.5", "-2"}) {
        ChildResult r = runPlatform({"-Q", value});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 1);
        // The whole of standard error is compared, so this refusal is a single line, without the
        // "Try 'platform --help'" line that follows an unknown option.
        EXPECT_EQ(r.err, std::string("platform: option '-Q': invalid value '") + value +
                             "' (a number of ticks, 0 or more)\n");
        EXPECT_EQ(r.out, "");
    }
}

struct WarningCase {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const WarningCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }


class CommandLineWarnings : public ::testing::TestWithParam<WarningCase> {};

// The message must reach standard error while the run still ends with status 0, which separates
// these rows from the errors above, where the same stream carries the reason for status 1.
TEST_P(CommandLineWarnings, PrintAndRunOn)
{
    const WarningCase& c = GetParam();
    ChildOptions opts;
    // Wall-clock time allowed for the child, longer than the 10 and 20 seconds that one row sets
    // as its own limits. The rows normally end much earlier, at 0.001 s of simulated time.
    opts.timeout = std::chrono::milliseconds(30000);
    ChildResult r = runPlatform(c.args, opts);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.message + "\n")) << r.err;
}

// In the first row 20 is greater than 10, so the CPU limit could not be reached before the
// wall-clock one and is dropped with a warning. The other rows show removed, pointless or
// deprecated options that are reported and then passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineWarnings,
    ::testing::Values(
        WarningCase{{"--cpulimit", "20", "--timelimit", "10", "--simlimit", "0.001"},
                    "platform: command line option --cpulimit is ignored because it is greater than --timelimit"},
        WarningCase{{"-P", "--simlimit", "0.001"},
                    "platform: --prefix has been removed. Use semihosting-prefix parameter instead."},
        WarningCase{{"-p", "--simlimit", "0.001"},
                    "platform: command line option --print-port-number ignored because no --huve-server or "
                    "--oniv-server option specified"},
        WarningCase{{"--trace-plugin", "<<internal><CPIPerClass>>", "--trace-plugin", "<<internal><CPIPerClass>>",
                     "--simlimit", "0.001"},
                    "platform: --trace-plugin is deprecated. Use --plugin instead."}));

// Remote access is what the option asks for: the server starts and no line beyond the
// run's own is printed, also when the setting comes from the environment.
TEST(CommandLine, RemoteDebugAccessStartsTheServerWithNoFurtherLine)
{
    ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(30000);
    const std::string ignored = "platform: command line option --simlimit ignored because --oniv-server option "
                                "specified\n";
    // The server runs and waits for a debugger: the wall-clock limit ends the run.
    ChildResult r = runPlatform({"--oniv-allow-remote", "--simlimit", "0.001", "--timelimit", "1"}, opts);
    ASSERT_TRUE(r.exited);
    // No server option is given here, yet the platform says that --simlimit is ignored because of
    // one. This shows that --oniv-allow-remote asks for the server by itself.
    EXPECT_TRUE(contains(r.err, ignored)) << r.err;
    EXPECT_FALSE(contains(r.err, "remote")) << r.err;

    // The second run gets the setting from the environment and no option for it. Both limits are
    // kept, so the run ends whether or not a server is waiting.
    opts.setEnv["ONIV_ALLOW_REMOTE_CONNECTION"] = "1";
    ChildResult env = runPlatform({"--simlimit", "0.001", "--timelimit", "1"}, opts);
    ASSERT_TRUE(env.exited);
    EXPECT_FALSE(contains(env.err, "remote")) << env.err;
}

// Numbers read as the C conversions read them: blanks and a plus sign in front, any 32-bit
// thread number; what they give reaches the cores.
TEST(CommandLine, NumbersTakeTheFormsTheirConversionsRead)
{
    ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    // The lines looked for below trace calls inside the cores; the higher verbosity is set so that
    // they appear in the output.
    opts.setEnv["VQM_VDL_VERBOSITY_LEVEL"] = "500";
    const std::string cpu = "Quorvel_Top.css.cluster0.cpu0=";
    // The values mix a leading blank, a plus sign, hexadecimal and decimal. The thread numbers
    // 0xffffffff and 0x80000000 must come out as 4294967295 and 2147483648: read as signed 32-bit
    // numbers they would turn negative.
    ChildResult r = runPlatform({"--break", cpu + "+2:0x1000", "--break", cpu + "0xffffffff:+0x3000", "--break",
                                 cpu + " 0x80000000:0x4000", "--start", cpu + " 0x10", "--cyclelimit", " +5",
                                 "--simlimit", "0.0001"},
                                opts);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string all = r.out + r.err;
    for (const char* line : {"bptSet(addr_=0x1000, condThreadID_=true, threadID_=2)",
                             "bptSet(addr_=0x3000, condThreadID_=true, threadID_=4294967295)",
                             "bptSet(addr_=0x4000, condThreadID_=true, threadID_=2147483648)",
                             "setPC(addr_=0x10)", "stepInitialCycles(): 5 cycles"})
        EXPECT_TRUE(contains(all, line)) << line;
    // Refusals have the form "platform: --break: ...", so a colon followed by an option's name on
    // standard error would mean that one of these values was rejected.
    EXPECT_FALSE(contains(r.err, ": --")) << r.err;
}

TEST(CommandLine, DeprecatedTracePluginWarnsOnce)
{
    ChildResult r = runPlatform({"--trace-plugin", "<<internal><A>>", "--trace-plugin", "<<internal><B>>",
                                 "--simlimit", "0.001"});
    // The text leaves out the program's name and the advice after it, so any second wording of the
    // same warning would be counted too.
    const std::string w = "--trace-plugin is deprecated";
    // Needed before the comparison below: if the warning were missing, both searches would return
    // npos, compare equal and pass.
    ASSERT_TRUE(contains(r.err, w));
    // The first and the last occurrence are at the same position, so the warning was printed once
    // although the option was given twice.
    EXPECT_EQ(r.err.find(w), r.err.rfind(w));
}

// An instance pattern that ends in a single backslash is refused by the matcher, whose text the
// run ends with.
TEST(CommandLine, AnInstancePatternEndingInABackslashEndsTheRunWithTheMatchersText)
{
    const std::string demo = vp_testing::buildDir() + "/bin/board_demo.elf";
    // The C++ literal "css.*\\=" is the text css.*\= on the command line, so the part in front of
    // the "=" is a pattern whose last character is a backslash, with nothing after it to escape.
    ChildResult r = runPlatform(vp_testing::withBoardDemoSettings({"-a", "css.*\\=" + demo, "--simlimit", "0.001"}));
    ASSERT_TRUE(r.exited);
    // Only a failing status is required, not a certain number, since the text below is what
    // identifies this end.
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "In GlobStyleMatch(): '' must not be last char in pattern.\n"))
        << r.out << r.err;
}

TEST(CommandLine, PositionalAfterApplicationWarns)
{
    TempDir dir;
    // Both files have to exist, or the run would stop at "application file not found". Their
    // content is no ELF image, which does not matter here because -l ends the run before anything
    // is loaded.
    dir.write("a.elf", "x");
    dir.write("b.elf", "y");
    ChildResult r = runPlatform({"-a", dir.file("a.elf"), dir.file("b.elf"), "-l"});
    // The bare file name is added to the applications given with -a and does not replace them. The
    // test pins the warning that says so, with the file's full path as it was typed.
    EXPECT_TRUE(contains(r.err, "platform: command line parameter '" + dir.file("b.elf") +
                                    "' is appended to parameters specified by option --application\n"))
        << r.err;
}

} // namespace
