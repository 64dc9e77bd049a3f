#include "vqm/peer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PeerText, EscapesEveryByteThatIsNotPrintableAndCutsAtTheBound) {
    const struct {
        std::string in;
        size_t limit;
        std::string out;
    } cases[] = {
        {"$g#67", 80, "$g#67"},
        {std::string("a\0b", 3), 80, "a\\x00b"},
        {"line\r\nnext\t\x1b[2J", 80, "line\\x0d\\x0anext\\x09\\x1b[2J"},
        {"already \\x1b", 80, "already \\x1b"},
        {"\x7f\x80\xff", 80, "\\x7f\\x80\\xff"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef... (7 bytes in all)"},
        {std::string(10000, '\x01'), 2, "\\x01\\x01... (10000 bytes in all)"},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vqm::PeerText(c.in, c.limit), c.out) << c.in;
}

TEST(TerminalText, PassesPrintableTextAndEscapesEveryControlTheTerminalWouldObey) {
    const struct {
        std::string in;
        std::string lower, upper;
    } cases[] = {
        {"ok\t\n", "ok\t\n", "ok\t\n"},
        {"\x1b[2J\r\x7f", "\\x1b[2J\\x0d\\x7f", "\\x1B[2J\\x0D\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x9b" "1m \xC2\x9b" "1m \xC2\xA0", "\\x9b1m \\xc2\\x9b1m \xC2\xA0", "\\x9B1m \\xC2\\x9B1m \xC2\xA0"},
        {"\xE9t\xE9 \xF8", "\xE9t\xE9 \xF8", "\xE9t\xE9 \xF8"},
        {"cut \xE2\x82", "cut \xE2\\x82", "cut \xE2\\x82"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vqm::TerminalText(c.in), c.lower) << c.in;
        EXPECT_EQ(vqm::TerminalText(c.in, true), c.upper) << c.in;
    }
}

TEST(LineBudget, PrintsTheFirstLinesThenOneNoticeThenCountsUntilRestarted) {
    vqm::LineBudget b(2);
    EXPECT_EQ(b.take(), vqm::LineBudget::kPrint);
    EXPECT_EQ(b.take(), vqm::LineBudget::kPrint);
    EXPECT_EQ(b.take(), vqm::LineBudget::kNotice);
    for (int i = 0; i < 131; ++i) EXPECT_EQ(b.take(), vqm::LineBudget::kDrop);
    EXPECT_EQ(b.restart(), 132u);
    EXPECT_EQ(b.take(), vqm::LineBudget::kPrint);
    EXPECT_EQ(b.restart(), 0u);
}

} // namespace
