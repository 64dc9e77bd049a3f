// The one-value port as the SMMU component drives its interrupt values through it.
#include <gtest/gtest.h>

#include <vector>

#include "mfw/standard_ports.h"

namespace {

// Keeps the values in order of arrival, so a lost, repeated or swapped one shows up in the
// comparison.
struct Receiver {
    std::vector<unsigned> got;
    void setValue(unsigned v) { got.push_back(v); }
};

TEST(ValuePort, SendsOnlyWhenConnected) {
    mfw::ValuePort out, in;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The check an owner makes before sending: with no peer the method is unbound and the call is
    // skipped, so nothing may be printed.
    if (!out.setValue.isUnbound()) out.setValue(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an unconnected output has no effect";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Receiver r;
    in.setValue.bindImplementation(&r, &Receiver::setValue);
    ASSERT_TRUE(out.connectTo(in));
    ASSERT_FALSE(out.setValue.isUnbound());
    out.setValue(5);
    // Zero is a value like the others and has to arrive as a call of its own.
    out.setValue(0);
    EXPECT_EQ(r.got, (std::vector<unsigned>{5, 0}));
}

TEST(ValuePort, AValueSentToAPortWithoutHandlerIsIgnored) {
    mfw::ValuePort out, in;
    ASSERT_TRUE(out.connectTo(in));
    // Either side may send: the peer's owner bound nothing, the port itself accepts the value.
    for (mfw::ValuePort* sender : {&out, &in}) {
        // Connecting alone makes the method callable from both ends, although neither side bound a
        // handler.
        EXPECT_FALSE(sender->setValue.isUnbound()) << "a connected owner sends";
        // Reading a capture also ends it, so each sender needs a new pair.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sender->setValue(3);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out_text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "");
        EXPECT_EQ(out_text, "");
    }
}

TEST(ValuePort, AHandlerBoundBesideTheIgnoringOneStillReceives) {
    mfw::ValuePort out, in;
    Receiver r;
    in.setValue.bindImplementation(&r, &Receiver::setValue);
    ASSERT_TRUE(out.connectTo(in));
    out.setValue(7);
    // Exactly one 7: the port's own acceptance of values neither hides the handler nor makes it
    // run twice.
    EXPECT_EQ(r.got, (std::vector<unsigned>{7}));
}

} // namespace
