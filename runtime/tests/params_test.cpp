/*
 * Checks how parameter text becomes an integer of a given width and how the parameter listing is
 * laid out. The conversion rows sit in one table and run through a single parameterized body. The
 * listing cases build descriptions and values by hand, let the listing write to a string stream
 * and compare the text. The cases share no state, so their order does not matter.
 */
#include "vdl/vdl_params.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sstream>

namespace {

// A signed result is expected sign-extended to 64 bits: -32768 in 16 bits is 0xffffffffffff8000,
// not 0x8000.
struct IntCase {
    const char* text;
    unsigned bits;
    bool isSigned;
    bool ok;
    uint64_t value;   // when ok
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IntCase.
// A failing row then reads 65536/16u.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.text << '/' << c.bits << (c.isSigned ? "s" : "u"); }


class ParameterIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParameterIntegers, ConvertsWithinTheTargetRange)
{
    const IntCase& c = GetParam();
    // No row expects 12345, so a conversion that returns true without writing its result fails the
    // value check.
    uint64_t v = 12345;
    EXPECT_EQ(vdl::convert_parameter_integer(c.text, c.bits, c.isSigned, v), c.ok) << c.text;
    // After a refusal the output is left unchecked, and the 0 in those rows is a filler.
    if (c.ok) {
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// Rows come in pairs around a limit: for signed 16 bits 0x7fff passes and 0x8000, which is 32768,
// does not. At 64 signed bits a hexadecimal value may fill all the bits. A leading zero means
// octal, so 010 gives 8.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterIntegers,
    ::testing::Values(IntCase{"-1", 16, false, false, 0},
                      IntCase{"-1", 16, true, true, ~0ull},
                      IntCase{"-32768", 16, true, true, uint64_t(-32768)},
                      IntCase{"-32769", 16, true, false, 0},
                      IntCase{"0x8000", 16, true, false, 0},
                      IntCase{"0x7fff", 16, true, true, 0x7fff},
                      IntCase{"65535", 16, false, true, 65535},
                      IntCase{"65536", 16, false, false, 0},
                      IntCase{"010", 32, false, true, 8},
                      IntCase{"4294967295", 32, false, true, 4294967295ull},
                      IntCase{"4294967296", 32, false, false, 0},
                      IntCase{"-2147483648", 32, true, true, uint64_t(-2147483648ll)},
                      IntCase{"2147483648", 32, true, false, 0},
                      IntCase{"12abc", 64, false, false, 0},
                      IntCase{"", 64, false, false, 0},
                      IntCase{"99999999999999999999", 64, false, false, 0},
                      IntCase{"0xffffffffffffffff", 64, true, true, ~0ull}));

TEST(ParameterListing, LineLayoutSortingAndDuplicates)
{
    std::vector<vdl::ParameterDescription> infos;
    infos.push_back({"top.zeta", 3, "an int", false, 255, ""});
    infos.push_back({"top.alpha", 2, "a bool", true, 0, ""});
    // Same name as the entry before it: the expected text holds that first entry alone.
    infos.push_back({"top.alpha", 1, "second, ignored", false, 0, "x"});
    infos.push_back({"top.mid", 1, "a string", false, 0, "def"});
    infos.push_back({"top.odd", 9, "odd type", false, 0, "q"});
    const std::map<std::string, std::string> values = {
        {"top.zeta", "0x10"}, {"top.alpha", "1"}, {"top.odd", "v"}};

    std::ostringstream out;
    vdl::write_parameter_listing(out, infos, values);

    const std::string dash = "#" + std::string(78, '-') + "\n";
    // "top.alpha=1" has 11 characters and gets 41 blanks to reach column 52.
    auto pad = [](std::string s) { return s + std::string(s.size() < 52 ? 52 - s.size() : 0, ' '); };
    const std::string expected =
        "# Parameters:\n"
        "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n" +
        dash +
        pad("top.alpha=1") + "  # (bool  , run-time ) default = '0'      : a bool\n" +
        pad("top.mid=") + "  # (string, init-time) default = 'def'    : a string\n" +
        pad("top.odd=v") + "  # ((error), init-time) default = 'q'      : odd type\n" +
        pad("top.zeta=0x10") + "  # (int   , init-time) default = '0xff'   : an int\n" + dash;
    EXPECT_EQ(out.str(), expected);
}

TEST(ParameterListing, LongNamesAreNotCut)
{
    // With "=v" the text is 62 characters, past the 52 of the column, so just the two fixed blanks
    // separate it from the comment.
    const std::string name(60, 'p');
    std::ostringstream out;
    vdl::write_parameter_listing(out, {{name, 1, "d", false, 0, ""}}, {{name, "v"}});
    EXPECT_NE(out.str().find(name + "=v  # (string, init-time) default = ''       : d\n"),
              std::string::npos)
        << out.str();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
