/*
 * Exercises the reader that turns HUVEXfaceGetError's fixed-size answers into one whole string.
 * The fake interfaces record or count the calls they get, so the tests see the text as well as how
 * often and with what buffer size it was asked for. The reader has to treat a full buffer as
 * possibly cut and ask again with more room, yet stop when an interface reports a full buffer each
 * time.
 */
#include "mfw/huve_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_huve.h"

using namespace vrtapi;

namespace {

// HUVEXfaceGetError as the default implementation does it: copy at most max
// characters (NUL-padded when shorter), report min(max, length), and optionally
// empty the text on every call.
class ErrorTextHUVE : public testing_huve::NullHUVE {
public:
    ErrorTextHUVE(std::string text, bool emptiesText) : text_(std::move(text)), empties_(emptiesText) {}
    HUVEReturn_t HUVEXfaceGetError(uint32_t max, uint32_t* actual, char* out) override {
        calls.push_back(max);
        if (failWith)
            return failWith;
        const uint32_t n = std::min<uint32_t>(max, static_cast<uint32_t>(text_.size()));
        std::fill(out, out + max, '\0');
        std::copy(text_.begin(), text_.begin() + n, out);
        *actual = n;
        if (empties_)
            text_.clear();
        return HUVE_STATUS_OK;
    }
    std::vector<uint32_t> calls;
    // A value other than OK is returned before actual and out are written, so a failing call
    // leaves the reader nothing to copy.
    HUVEReturn_t failWith = HUVE_STATUS_OK;

private:
    std::string text_;
    bool empties_;
};

// Always claims the buffer is full.
class GreedyHUVE : public testing_huve::NullHUVE {
public:
    HUVEReturn_t HUVEXfaceGetError(uint32_t max, uint32_t* actual, char* out) override {
        ++calls;
        std::fill(out, out + max, 'g');
        *actual = max + 10;
        return HUVE_STATUS_OK;
    }
    int calls = 0;
};

} // namespace

// An emptying interface has no text left after its first answer, so a second call would lose the
// message. The lengths stop at 16383, the longest here that must arrive with one call.
TEST(ReadErrorText, ShortAndLongTextsArriveWhole) {
    for (bool empties : {false, true}) {
        for (size_t len : {size_t(0), size_t(5), size_t(254), size_t(255), size_t(300), size_t(16383)}) {
            SCOPED_TRACE(std::to_string(len) + (empties ? " emptying" : " keeping"));
            const std::string msg(len, 'e');
            ErrorTextHUVE h(msg, empties);
            std::string text = "previous";
            ASSERT_EQ(mfw::readTargetErrorText(&h, text), HUVE_STATUS_OK);
            EXPECT_EQ(text, msg);
            EXPECT_EQ(h.calls.size(), 1u);
        }
    }
}

TEST(ReadErrorText, FullBufferAsksAgainLargerAndKeepsTheLastAnswer) {
    const std::string msg(16384 + 100, 'L');
    ErrorTextHUVE h(msg, false);
    std::string text;
    ASSERT_EQ(mfw::readHUVEErrorText(&h, text), HUVE_STATUS_OK);
    EXPECT_EQ(text, msg);
    ASSERT_EQ(h.calls.size(), 2u);
    // The second request is 255 characters larger, which is enough here: the message is 16484
    // long.
    EXPECT_EQ(h.calls[1], h.calls[0] + 255);
}

TEST(ReadErrorText, FailureLeavesTextUnchanged) {
    ErrorTextHUVE h("boom", false);
    h.failWith = HUVE_STATUS_TargetBusy;
    std::string text = "keep me";
    EXPECT_EQ(mfw::readHUVEErrorText(&h, text), HUVE_STATUS_TargetBusy);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(mfw::readHUVEErrorText(nullptr, text), HUVE_STATUS_IllegalArgument);
    EXPECT_EQ(text, "keep me");
    testing_huve::NullHUVE none;
    EXPECT_EQ(mfw::readHUVEErrorText(&none, text), HUVE_STATUS_CmdNotSupported);
    EXPECT_EQ(text, "keep me");
}

// The fake reports max + 10 characters, more than it wrote. The reader must limit its repeats and
// take no bytes from behind the buffer, which would show as something other than 'g'.
TEST(ReadErrorText, InterfaceThatAlwaysFillsTheBufferEnds) {
    GreedyHUVE h;
    std::string text;
    EXPECT_EQ(mfw::readHUVEErrorText(&h, text), HUVE_STATUS_OK);
    EXPECT_GT(h.calls, 1);
    EXPECT_LT(h.calls, 1000);
    EXPECT_GE(text.size(), 16384u);
    EXPECT_EQ(text.find_first_not_of('g'), std::string::npos);
}
