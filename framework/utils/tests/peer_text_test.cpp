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
