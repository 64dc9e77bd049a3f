// The system coherency interface port: its two behaviours, both directions across a connection,
// fan-out to several masters, an unconnected call, and the names of the action codes.
#include "pv/system_coherency.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace SystemCoherency;

namespace {

// Binds recording callbacks to the port's two behaviours, calls those behaviours directly or
// across a connection, and compares what arrived and what was answered. An End writes one text per
// call into a log vector that the test owns, so several ends can share it and the log shows the
// order between them. Origin stands in for the sender and gives an action a printable name. The
// last test needs no ends: it streams raw codes and compares the text.
struct Origin : origin_info_if {
    std::ostream& print_name(std::ostream& os) override { return os << "cluster0"; }
    bool describe(std::ostream&) override { return false; }
};

// One end of a link: records what reaches it and answers with a fixed result.
struct End {
    End(std::vector<std::string>* log, std::string name, bool result) : log(log), name(std::move(name)), result(result) {}
    bool down(const DownstreamAction& a) { return note(a); }
    bool up(const UpstreamAction& a) { return note(a); }
    // Serves both action types through their own stream operators. An action with an origin is
    // logged as "slave:enter_coherency_domain@cluster0"; one with a null origin stops after the
    // action name.
    template <class A> bool note(const A& a) {
        std::ostringstream os;
        os << name << ":" << a;
        if (a.origin) {
            os << "@";
            a.origin->print_name(os);
        }
        log->push_back(os.str());
        return result;
    }
    // Borrowed, not owned: the vector must outlive the End that appends to it.
    std::vector<std::string>* log;
    std::string name;
    bool result;
};

TEST(SystemCoherencyPort, TwoBehavioursInOrder) {
    pv::SystemCoherencyInterfacePort p;
    ASSERT_EQ(p.behaviors().size(), 2u);
    EXPECT_EQ(p.behaviors()[0].first, "doDownstreamAction");
    EXPECT_EQ(p.behaviors()[1].first, "doUpstreamAction");
    // Compares addresses, so the lookup must return the port's own member and not a copy of it.
    EXPECT_EQ(p.findBehavior("doDownstreamAction"), &p.doDownstreamAction);
    EXPECT_EQ(p.findBehavior("doUpstreamAction"), &p.doUpstreamAction);
}

TEST(SystemCoherencyPort, ActionsCrossTheConnectionBothWays) {
    std::vector<std::string> log;
    End slave(&log, "slave", true), master(&log, "master", false);
    pv::SystemCoherencyInterfacePort m, s;
    // Each end is bound on the port that receives the call: s takes downstream actions and m takes
    // upstream ones. The calls below are made on the opposite port, so they reach an end only
    // through the connection.
    s.doDownstreamAction.bindImplementation(&slave, &End::down);
    m.doUpstreamAction.bindImplementation(&master, &End::up);
    ASSERT_TRUE(m.connectTo(s));
    Origin origin;
    // The slave answers true and the master false, so each result also shows which end replied.
    EXPECT_TRUE(m.doDownstreamAction(DownstreamAction{&origin, enter_coherency_domain}));
    EXPECT_FALSE(s.doUpstreamAction(UpstreamAction{nullptr, entered_coherency_domain}));
    EXPECT_EQ(log, (std::vector<std::string>{"slave:enter_coherency_domain@cluster0",
                                             "master:entered_coherency_domain"}));
}

TEST(SystemCoherencyPort, SeveralMastersAreCalledInTurnAndTheLastAnswers) {
    std::vector<std::string> log;
    End a(&log, "a", true), b(&log, "b", false);
    pv::SystemCoherencyInterfacePort s;
    s.doUpstreamAction.bindImplementation(&a, &End::up);
    s.doUpstreamAction.bindImplementation(&b, &End::up);
    // The first end answers true and the second false. Getting false shows that the first answer
    // does not win and that the answers are not OR-ed together.
    EXPECT_FALSE(s.doUpstreamAction(UpstreamAction{nullptr, slave_signal_reset_rising_edge}));
    EXPECT_EQ(log, (std::vector<std::string>{"a:slave_signal_reset_rising_edge", "b:slave_signal_reset_rising_edge"}));
}

TEST(SystemCoherencyPort, UnconnectedCallReportsAndAnswersFalse) {
    pv::SystemCoherencyInterfacePort m;
    EXPECT_TRUE(m.doDownstreamAction.isUnbound());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool r = m.doDownstreamAction(DownstreamAction{nullptr, leave_coherency_domain});
    // Ends the stdout capture before the first expectation, because gtest prints failures to
    // stdout and the message would otherwise be swallowed.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
}

TEST(SystemCoherencyPort, CodesPrintByName) {
    struct Case {
        uint32_t code;
        // Selects the action type that the code is converted to. Downstream names start at 0 and
        // upstream names at 0x10000, so 0x10000 is unknown as a downstream code and 1 is unknown
        // as an upstream one.
        bool downstream;
        const char* text;
    } cases[] = {
        {0, true, "no_downstream_action"},
        {1, true, "enter_coherency_domain"},
        {2, true, "leave_coherency_domain"},
        {3, true, "master_signal_reset_rising_edge"},
        {4, true, "master_signal_reset_falling_edge"},
        {5, true, "<ERROR:unknown-SystemCoherency::downstream_action_t>"},
        {0x10000, true, "<ERROR:unknown-SystemCoherency::downstream_action_t>"},
        {0x10000, false, "no_upstream_action"},
        {0x10001, false, "slave_signal_reset_rising_edge"},
        {0x10002, false, "slave_signal_reset_falling_edge"},
        {0x10003, false, "entered_coherency_domain"},
        {0x10004, false, "left_coherency_domain"},
        {0x10005, false, "<ERROR:unknown-SystemCoherency::upstream_action_t>"},
        {1, false, "<ERROR:unknown-SystemCoherency::upstream_action_t>"},
    };
    for (const Case& c : cases) {
        std::ostringstream code, record;
        if (c.downstream) {
            code << downstream_action_t(c.code);
            // With a null origin the whole record must print the same text as the bare code.
            record << DownstreamAction{nullptr, c.code};
        } else {
            code << upstream_action_t(c.code);
            record << UpstreamAction{nullptr, c.code};
        }
        EXPECT_EQ(code.str(), c.text) << std::hex << c.code;
        EXPECT_EQ(record.str(), c.text) << std::hex << c.code;
    }
}

} // namespace
