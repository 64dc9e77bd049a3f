// Element widths of the debug server's memory service, through the real platform (-I) and a
// python3 client (peers/memory_widths.py): each width reads and writes in elements of that width,
// packed eight bytes to a word, or the space refuses it element by element.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A pattern written in elements of 1, 2, 4, 8 and 16 bytes and read back in each width on a RAM,
// a ROM, a DMA controller's view and the first core's memory: the memories take bytes (a
// wider element answers the code of an element not transferred, at each element's address), the
// controller's view and the core's every width up to 8. Every space of the board then answers each width in the
// same four words or refuses it element by element.
TEST(MemoryWidths, EachWidthAnswersInItsOwnElementsOrIsRefusedElementByElement) {
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(100000);
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/memory_widths.py", vp_testing::buildDir()},
        o);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "fault ")) << r.out;
    EXPECT_TRUE(has(r.out, "exit 0\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " faults 0\n")) << r.out << r.err;
    // The four targets' table and at least the board's forty spaces at five widths.
    const std::size_t at = r.out.find("checked ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::stoi(r.out.substr(at + 8)), 4 * (5 + 25 + 1) + 40 * 5) << r.out;
}

} // namespace
