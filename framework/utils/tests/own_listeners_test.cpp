#include "vqm/own_listeners.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* enteredAt;
    const char* askedAt;
    bool reached;
};

TEST(OwnListeners, ReachedAddressesPerRecordedAddress) {
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},  {"127.0.0.1", "127.1.2.3", true},
        {"localhost", "127.0.0.1", true},  {"127.0.0.1", "10.0.2.2", false},
        {"0.0.0.0", "10.0.2.2", true},     {"0.0.0.0", "127.0.0.5", true},
        {"10.0.2.15", "10.0.2.15", true},  {"10.0.2.15", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enteredAt) + " asked at " + c.askedAt);
        {
            vqm::OwnListenerEntry e(c.enteredAt, 40123);
            EXPECT_EQ(vqm::isOwnListener(c.askedAt, 40123), c.reached);
            EXPECT_FALSE(vqm::isOwnListener(c.askedAt, 40124));
        }
        EXPECT_FALSE(vqm::isOwnListener(c.askedAt, 40123)); // left when closed
    }
}

TEST(OwnListeners, TwoListenersOnOnePortLeaveOneAtATime) {
    vqm::enterOwnListener("127.0.0.1", 40200);
    vqm::enterOwnListener("127.0.0.1", 40200);
    vqm::leaveOwnListener("127.0.0.1", 40200);
    EXPECT_TRUE(vqm::isOwnListener("127.0.0.1", 40200));
    vqm::leaveOwnListener("127.0.0.1", 40200);
    EXPECT_FALSE(vqm::isOwnListener("127.0.0.1", 40200));
    vqm::leaveOwnListener("127.0.0.1", 40200); // an unknown entry changes nothing
    EXPECT_TRUE(vqm::ownListeners().empty());
}

} // namespace
