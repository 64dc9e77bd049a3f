// The one-value port as the SMMU component drives its interrupt values through it.
#include <gtest/gtest.h>

#include <vector>

#include "mfw/standard_ports.h"

namespace {

struct Receiver {
    std::vector<unsigned> got;
    void setValue(unsigned v) { got.push_back(v); }
};

TEST(ValuePort, SendsOnlyWhenConnected) {
    mfw::ValuePort out, in;
    EXPECT_TRUE(out.setValue.isUnbound()) << "an owner skips an unconnected output";
    Receiver r;
    in.setValue.bindImplementation(&r, &Receiver::setValue);
    ASSERT_TRUE(out.connectTo(in));
    ASSERT_FALSE(out.setValue.isUnbound());
    out.setValue(5);
    out.setValue(0);
    EXPECT_EQ(r.got, (std::vector<unsigned>{5, 0}));
}

TEST(ValuePort, AValueSentToAPortWithoutHandlerIsIgnored) {
    mfw::ValuePort out, in;
    ASSERT_TRUE(out.connectTo(in));
    testing::internal::CaptureStderr();
    if (!out.setValue.isUnbound())
        out.setValue(3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
}

} // namespace
