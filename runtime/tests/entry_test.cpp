/*
 * Checks how take_entry_options reads the platform's own options out of argv, closes up the
 * remaining arguments and returns their count. A table of command lines drives the successful
 * forms, each run through an Argv that supplies writable, null-terminated arguments. Separate
 * tests cover the version option with its effect on the environment, and the inputs that end the
 * process, which run as death tests.
 */
#include "vdl/entry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Argv {
    explicit Argv(std::vector<std::string> a) : text(std::move(a))
    {
        // The pointers lead into the strings' own buffers, so text must not be changed in size
        // once they are taken, and an Argv has to outlive every use of its argv().
        for (auto& s : text)
            ptrs.push_back(&s[0]);
        // C's argv ends in a null pointer that argc does not count; argc() therefore goes by text,
        // not by ptrs.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> text;
    std::vector<char*> ptrs;
};

struct FormCase {
    std::vector<std::string> args;
    double quantum;
    double latency;
    std::vector<std::string> passedOn;   // after the program name
};

// GoogleTest finds this by argument lookup and names a failing row by its command line instead of
// dumping the object's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { for (const auto& a : c.args) *os << a << ' '; }


class EntryForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(EntryForms, ConsumeOwnOptionsAndCompactTheRest)
{
    const FormCase& c = GetParam();
    std::vector<std::string> all = {"/bin/platform"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    Argv a(all);
    vdl::EntryOptions opts;
    const int n = vdl::take_entry_options(a.argc(), a.argv(), opts);
    EXPECT_EQ(opts.quantum, c.quantum);
    EXPECT_EQ(opts.minSyncLatency, c.latency);
    // The extra one is the program name. This is an ASSERT because the loop below would otherwise
    // compare slots that hold no argument.
    ASSERT_EQ(n, int(c.passedOn.size()) + 1);
    EXPECT_STREQ(a.argv()[0], "/bin/platform");
    for (size_t i = 0; i < c.passedOn.size(); ++i)
        EXPECT_EQ(a.argv()[i + 1], c.passedOn[i]);
    // Slots freed by consumed options must be null. For "-M 5 -Q 1 -Q 2 x" argc is 8 and n is 2,
    // so slots 2 to 7 are checked.
    for (int i = n; i < a.argc(); ++i)
        EXPECT_EQ(a.argv()[i], nullptr) << i;
}

// The rows fix these rules: a value follows "=" or is the next argument, so "-Q5000" is passed on;
// the last of repeated options wins; numbers are decimal, so "0x10" stops at the x and gives 0; a
// value too large is held at the largest signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryForms,
    ::testing::Values(
        FormCase{{}, 10000, 100, {}},
        FormCase{{"-Q=5000"}, 5000, 100, {}},
        FormCase{{"-Q", "5000"}, 5000, 100, {}},
        FormCase{{"-Q5000"}, 10000, 100, {"-Q5000"}},
        FormCase{{"--quantum5000"}, 10000, 100, {"--quantum5000"}},
        FormCase{{"--quantum=0", "--min-sync-latency=7"}, 0, 7, {}},
        FormCase{{"a.elf", "-Q", "100", "b.elf"}, 100, 100, {"a.elf", "b.elf"}},
        FormCase{{"-M", "5", "-Q", "1", "-Q", "2", "x"}, 2, 5, {"x"}},
        FormCase{{"--min-sync-latency", "0", "--stat"}, 10000, 0, {"--stat"}},
        FormCase{{"--versions", "-Qx=1"}, 10000, 100, {"--versions", "-Qx=1"}},
        // A value's leading number counts; one that starts with none is 0 ticks.
        FormCase{{"--quantum=abc"}, 0, 100, {}},
        FormCase{{"-Q=12abc", "-M=5x"}, 12, 5, {}},
        FormCase{{"-M", " 5", "-Q", "0x10"}, 0, 5, {}},
        FormCase{{"-Q=", "--min-sync-latency", "+7"}, 0, 7, {}},
        FormCase{{"-Q", "99999999999999999999"}, 9223372036854775807.0, 100, {}}));

TEST(EntryOptions, VersionSetsTheFlagAndTheEnvironment)
{
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    // Four arguments go in and three come back, with "y" moved up into the place of "--version".
    // The banner variable is set beforehand so that finding it gone proves the option removed it.
    Argv a({"platform", "x", "--version", "y"});
    vdl::EntryOptions opts;
    EXPECT_EQ(vdl::take_entry_options(a.argc(), a.argv(), opts), 3);
    EXPECT_TRUE(opts.versionRequested);
    EXPECT_EQ(std::getenv("VQM_VDL_DISABLE_BANNER"), nullptr);
    ASSERT_NE(std::getenv("QEV_DISABLE_ANALYTICS"), nullptr);
    EXPECT_STREQ(std::getenv("QEV_DISABLE_ANALYTICS"), "1");
    EXPECT_STREQ(a.argv()[1], "x");
    EXPECT_STREQ(a.argv()[2], "y");
}

TEST(EntryOptions, MissingValueEndsTheProcess)
{
    // Each option stands last on the command line, so there is no argument left to be its value.
    for (const char* opt : {"-Q", "--quantum", "-M", "--min-sync-latency", "--log"}) {
        // EXPECT_EXIT runs the block in a child process and matches the text against its stderr,
        // so the loop goes on after the exit.
        EXPECT_EXIT(
            {
                Argv a({"/some/dir/platform", "--stat", opt});
                vdl::EntryOptions opts;
                vdl::take_entry_options(a.argc(), a.argv(), opts);
            },
            ::testing::ExitedWithCode(1),
            "/some/dir/platform: option '" + std::string(opt) + "' requires an argument")
            << opt;
    }
}

// A negative number of ticks ends the process, naming the option as written.
TEST(EntryOptions, NegativeTicksEndTheProcess)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-Q", "-5"}, "option '-Q': invalid value '-5'"},
        {{"--quantum=-1x"}, "option '--quantum': invalid value '-1x'"},
        {{"--min-sync-latency", " -3"}, "option '--min-sync-latency': invalid value ' -3'"},
        {{"-M=-99999999999999999999"}, "option '-M': invalid value '-99999999999999999999'"},
    };
    for (const auto& c : cases) {
        // Here the message opens with the program's base name, while the one for a missing value
        // shows the whole path. The last row shows that a number below the 64-bit range still
        // counts as negative.
        EXPECT_EXIT(
            {
                std::vector<std::string> all = {"/some/dir/platform"};
                all.insert(all.end(), c.args.begin(), c.args.end());
                Argv a(all);
                vdl::EntryOptions opts;
                vdl::take_entry_options(a.argc(), a.argv(), opts);
            },
            ::testing::ExitedWithCode(1), std::string("^platform: ") + c.message)
            << c.args[0];
    }
}

} // namespace

// The SystemC library refers to sc_main; this test never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
