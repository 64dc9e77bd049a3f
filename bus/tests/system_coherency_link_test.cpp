// The coherency link between a master and the slave ports object: every row of the transition
// table through the slave's ports, answers at the owner's flush, reset broadcasts ahead of answers,
// the violation texts, the traces, and the master end against the slave.
#include "pv/system_coherency_link.h"
#include "vp_testing/trace_listener.h"

#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace SystemCoherency;

namespace {

// An origin that can write text and still answer false from describe(), so a test can tell whether
// the report obeys the return value or just takes whatever was written.
struct Named : origin_info_if {
    Named(std::string name, std::string text, bool describes) : name(std::move(name)), text(std::move(text)), describes(describes) {}
    std::ostream& print_name(std::ostream& os) override { return os << name; }
    bool describe(std::ostream& os) override {
        os << text;
        return describes;
    }
    std::string name, text;
    bool describes;
};

// The component that owns the slave ports: writes a chosen effect to both sides and completes the
// change at once unless told to hold it.
struct Owner : sci_slave_if {
    // Set by Link before any transition runs, because set_port_coherency() dereferences it.
    system_coherency_slave_ports_t* links = nullptr;
    // Holds the messages to the masters until someone flushes it, which is what lets a test look
    // at a link between its change of state and the answer.
    trace_source_details::default_allocator allocator;
    std::ostringstream report;
    std::vector<std::string> calls;
    sci_effect::effect_t effect = sci_effect::routed;
    // Set to keep a change waiting, so that a link can be observed in connect or disconnect.
    bool hold = false;
    std::ostream& print_name(std::ostream& os) override { return os << "top.mesh.cache"; }
    bool describe(std::ostream& os) override {
        os << "the system cache";
        return true;
    }
    void set_port_coherency(unsigned port, bool coherent, sci_effect::effect_t* snoops,
                            sci_effect::effect_t* dvm) override {
        // Port and direction make one entry: "3+" when port 3 is made coherent, "3-" when it is
        // taken out.
        calls.push_back(std::to_string(port) + (coherent ? "+" : "-"));
        *snoops = *dvm = effect;
        // The completion runs inside the call that asked for the change, so the ports object must
        // cope with being re-entered here. An effect of 10 or more gets no completion from the
        // owner.
        if (effect < 10 && !hold) links->complete_all_transitions();
    }
    trace_source_details::default_allocator* get_deferred_allocator() override { return &allocator; }
    std::ostream* get_report_stream() override { return &report; }
};

// A master that sends raw actions and records what the slave answers.
struct RawMaster {
    // The bound function captures this, so a RawMaster must stay at its address once built. Tests
    // that need many of them keep each behind its own unique_ptr.
    pv::SystemCoherencyInterfacePort port;
    std::vector<uint32_t> answers;
    origin_info_if* origin = nullptr;
    RawMaster() {
        port.doUpstreamAction.bindFunction([this](const UpstreamAction& a) {
            answers.push_back(a.type);
            return true;
        });
    }
    // Returns the slave's verdict on the code, not on the transition: an illegal request in a
    // known code still gives true. The origin stays null unless a test sets one.
    bool send(uint32_t type) { return port.doDownstreamAction(DownstreamAction{origin, type}); }
};

// An owner, its ports object and one raw master, wired together. Members are destroyed in reverse
// order, so the owner and its allocator outlive the ports object that refers to them.
struct Link {
    Owner owner;
    system_coherency_slave_ports_t slave;
    RawMaster master;
    explicit Link(unsigned ports = 1) {
        owner.links = &slave;
        slave.configure(&owner, ports);
        // Just port 0 gets a master here. Tests that use more ports connect the others themselves.
        master.port.connectTo(slave.port(0));
    }
    coherency_state_t state(unsigned p = 0) const { return slave.record(p).link_state; }
};

// Every field of each record, numbers in decimal, texts as they stand.
struct Records {
    std::vector<std::vector<std::string>> rows;
    // The user pointer is the Records object given at registration, so that object must stay in
    // place while events can still fire.
    static void cb(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        std::vector<std::string> row;
        for (uint32_t f = 0; f < k->getNumFields(); ++f) {
            const RZO::v1::EventFieldType* t = k->getField(f);
            const uint8_t* at = record + k->getFieldOffset(f);
            if (t->getKind() == RZO::v1::FIELD_STRING) {
                uint16_t n;
                // A string's length sits in the two bytes before its text and counts the
                // terminator: "abc" is stored with 4 and gives 3 characters. A length of 0 gives
                // an empty string instead of wrapping below zero.
                std::memcpy(&n, at - 2, 2);
                row.emplace_back(reinterpret_cast<const char*>(at), n ? n - 1 : 0);
            } else {
                row.push_back(vp_testing::TraceListener::field(k, record, f));
            }
        }
        static_cast<Records*>(user)->rows.push_back(row);
    }
    void watch(mfw::EventSourceBase& s) {
        // The mask picks every field: 5 fields give (1 << 5) - 1 = 31. Fields must be defined
        // before this call, since a source without any would give a mask of 0.
        ASSERT_EQ(0u, s.getEventClass((1u << s.getNumFields()) - 1)->RegisterCallback(cb, this));
    }
};

class SciLink : public ::testing::Test {
protected:
    // Trace bypass is process-wide state, so it is cleared before each test; a setting left over
    // from elsewhere could otherwise keep the watched events from arriving.
    void SetUp() override {
        mfw::EventSourceBase::resetBypass();
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    }
};

// Brings port 0 to a state: 'd' disabled, 'c' connect, 'e' enabled, 'x' disconnect.
void reach(Link& l, char state, bool slaveInReset) {
    // The reset comes first, so a link can be brought to connect while the slave is already in
    // reset. States 'e' and 'x' are used out of reset only, because an entry during the slave's
    // reset stops at connect.
    if (slaveInReset) l.slave.slave_reset_asserted();
    if (state == 'c') {
        // With the owner holding, nobody completes the entry and the link stays in connect. The
        // hold is lifted again so that the edge under test completes normally.
        l.owner.hold = true;
        l.master.send(enter_coherency_domain);
        l.owner.hold = false;
    } else if (state == 'e' || state == 'x') {
        l.master.send(enter_coherency_domain);
        if (state == 'x') {
            l.owner.hold = true;
            l.master.send(leave_coherency_domain);
            l.owner.hold = false;
        }
    }
    // Delivers what the set-up queued before the records are cleared, so that later checks see the
    // effects of the tested edge alone.
    l.owner.allocator.flush();
    l.owner.calls.clear();
    l.master.answers.clear();
}

// Runs each row on a fresh link: bring it to the starting state, apply one edge, flush, then
// compare the state, the owner's calls, the report and the reset problem flag.
TEST_F(SciLink, EveryRowOfTheTransitionTable) {
    enum Edge { SlaveRelease, SlaveAssert, MasterReset, Leave, Enter };
    struct Case {
        const char* what;
        char from;
        bool slaveInReset;
        Edge edge;
        coherency_state_t after; // once the completions have run
        const char* call;        // the owner's call, "" when none
        bool violation;
        bool resetProblem;
    } cases[] = {
        {"row 0: disabled stays", 'd', true, SlaveRelease, coherency_disabled, "0-", false, false},
        {"row 0: connect is made coherent and completes", 'c', true, SlaveRelease, coherency_enabled, "0+", false, false},
        {"row 1: disabled stays", 'd', false, SlaveAssert, coherency_disabled, "0-", false, false},
        {"row 1: connect stays", 'c', false, SlaveAssert, coherency_connect, "0-", false, false},
        {"row 1: enabled back to connect", 'e', false, SlaveAssert, coherency_connect, "0-", false, false},
        {"row 1: disconnect to disabled", 'x', false, SlaveAssert, coherency_disabled, "0-", false, false},
        {"row 2: disabled stays", 'd', true, MasterReset, coherency_disabled, "0-", false, false},
        {"row 2: connect to disabled", 'c', true, MasterReset, coherency_disabled, "0-", false, false},
        {"row 3: disabled stays", 'd', false, MasterReset, coherency_disabled, "0-", false, false},
        {"row 3: connect to disabled, a reset problem", 'c', false, MasterReset, coherency_disabled, "0-", false, true},
        {"row 3: enabled to disconnect, a reset problem", 'e', false, MasterReset, coherency_disconnect, "0-", false, true},
        {"row 3: disconnect stays, a reset problem", 'x', false, MasterReset, coherency_disconnect, "0-", false, true},
        {"row 4: leave disabled is illegal", 'd', true, Leave, coherency_disabled, "", true, false},
        {"row 4: leave connect", 'c', true, Leave, coherency_disabled, "0-", false, false},
        {"row 5: leave disabled is illegal", 'd', false, Leave, coherency_disabled, "", true, false},
        {"row 5: leave connect is illegal", 'c', false, Leave, coherency_connect, "", true, false},
        {"row 5: leave enabled completes", 'e', false, Leave, coherency_disabled, "0-", false, false},
        {"row 5: leave disconnect is illegal", 'x', false, Leave, coherency_disconnect, "", true, false},
        {"row 6: enter disabled completes", 'd', false, Enter, coherency_enabled, "0+", false, false},
        {"row 6: enter disabled in slave reset waits", 'd', true, Enter, coherency_connect, "0-", false, false},
        {"row 6: enter connect is illegal", 'c', false, Enter, coherency_connect, "", true, false},
        {"row 6: enter enabled is illegal", 'e', false, Enter, coherency_enabled, "", true, false},
        {"row 6: enter disconnect is illegal", 'x', false, Enter, coherency_disconnect, "", true, false},
    };
    for (const Case& c : cases) {
        // A new Link per case keeps the reset flags and the report text of one row out of the
        // next.
        Link l;
        reach(l, c.from, c.slaveInReset);
        switch (c.edge) {
        case SlaveRelease: l.slave.slave_reset_released(); break;
        case SlaveAssert: l.slave.slave_reset_asserted(); break;
        // Sending succeeds for legal and illegal requests alike; an illegal one shows up in the
        // report, not in the return value.
        case MasterReset: EXPECT_TRUE(l.master.send(master_signal_reset_rising_edge)) << c.what; break;
        case Leave: EXPECT_TRUE(l.master.send(leave_coherency_domain)) << c.what; break;
        case Enter: EXPECT_TRUE(l.master.send(enter_coherency_domain)) << c.what; break;
        }
        l.owner.allocator.flush();
        // The owner completes at once here, so a legal enter or leave is seen in its final state.
        // A master reset from enabled still ends in disconnect, with the reset problem left
        // pending.
        EXPECT_EQ(l.state(), c.after) << c.what;
        // An empty call text means that the owner must not have been asked at all, which is how an
        // illegal request has to behave.
        EXPECT_EQ(l.owner.calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.what;
        EXPECT_EQ(!l.owner.report.str().empty(), c.violation) << c.what << "\n" << l.owner.report.str();
        EXPECT_EQ(l.slave.record(0).reset_problem, c.resetProblem) << c.what;
        EXPECT_EQ(l.slave.reset_problem_pending(), c.resetProblem) << c.what;
    }
}

// Follows two ports through entry and a slave reset, checking at each step that the slave's own
// state moves first and that the masters learn of it only at a flush.
TEST_F(SciLink, AnswersWaitForTheFlushAndTheResetEdgeComesFirst) {
    Link l(2);
    system_coherency_master_port_t cluster;
    cluster.port.connectTo(l.slave.port(1));
    // Enter and leave flush when done: the answer is there when the call returns, not before.
    l.owner.hold = true;
    cluster.request_enter();
    EXPECT_EQ(cluster.link_state, coherency_connect);
    // Shows the gap between the two ends: the slave's record is already enabled while the cluster
    // still believes it is in connect.
    l.slave.complete_all_transitions(); // the owner's routing is in place: queued, not sent
    EXPECT_EQ(l.state(1), coherency_enabled);
    EXPECT_EQ(cluster.link_state, coherency_connect);
    l.owner.allocator.flush();
    EXPECT_EQ(cluster.link_state, coherency_enabled);
    l.owner.hold = false;
    // The owner no longer holds, so this entry completes inside the send, and the answer has been
    // delivered by the time it returns.
    l.master.send(enter_coherency_domain);
    EXPECT_EQ(l.master.answers, std::vector<uint32_t>{entered_coherency_domain});
    // The slave's reset edges wait for the owner's next flush; the edge goes out before the answer.
    l.master.answers.clear();
    l.slave.slave_reset_asserted();
    // The record falls back to connect at once, although no master has been told yet.
    EXPECT_EQ(l.state(0), coherency_connect);
    EXPECT_TRUE(l.master.answers.empty());
    l.owner.allocator.flush();
    EXPECT_EQ(cluster.link_state, coherency_connect);
    l.slave.slave_reset_released();
    EXPECT_EQ(l.state(0), coherency_enabled);
    // The release has already re-enabled the link, but the master has seen nothing newer than the
    // rising edge that the earlier flush delivered.
    EXPECT_EQ(l.master.answers, std::vector<uint32_t>{slave_signal_reset_rising_edge});
    l.owner.allocator.flush();
    // The falling edge has to go ahead of the answer; otherwise the master would be told it had
    // entered while it still took the slave to be in reset.
    EXPECT_EQ(l.master.answers, (std::vector<uint32_t>{slave_signal_reset_rising_edge, slave_signal_reset_falling_edge,
                                                       entered_coherency_domain}));
    EXPECT_EQ(cluster.link_state, coherency_enabled);
    // Each reset edge walks the ports in ascending order and calls the owner once for each,
    // whatever order the ports entered in.
    EXPECT_EQ(l.owner.calls, (std::vector<std::string>{"1+", "0+", "0-", "1-", "0+", "1+"}));
}

// Covers a port whose effect says it is not managed by the link, then more ports than a 32-bit
// word has bits.
TEST_F(SciLink, UnmanagedPortsCompleteAtOnceAndManyPortsOverflowThePendingSet) {
    Link l(40);
    l.slave.sci_upstream_action.defineFields(); // before the first fire
    l.owner.effect = sci_effect::ignored_as_not_managed_by_sci;
    EXPECT_TRUE(l.master.send(enter_coherency_domain));
    EXPECT_EQ(l.state(), coherency_enabled);
    EXPECT_EQ(l.master.answers, std::vector<uint32_t>{entered_coherency_domain});
    // Forty ports enter during the slave's reset and all complete at its release, last in first.
    l.owner.effect = sci_effect::routed;
    std::vector<std::unique_ptr<RawMaster>> masters;
    for (unsigned p = 1; p < 40; ++p) {
        masters.push_back(std::make_unique<RawMaster>());
        // Connected before the reset is asserted, so each of these masters also receives the
        // rising edge checked further down.
        masters.back()->port.connectTo(l.slave.port(p));
    }
    l.slave.slave_reset_asserted();
    l.owner.allocator.flush();
    // During the slave's reset an entry gets no further than connect, so all of these stay waiting
    // for the release.
    for (auto& m : masters) m->send(enter_coherency_domain);
    Records links;
    links.watch(l.slave.sci_upstream_action);
    l.slave.slave_reset_released();
    // Port 0 is among the forty: it was enabled, the reset took it back to connect, and the
    // release completes it with the others. The rows are there before the flush, so the trace does
    // not wait for delivery.
    ASSERT_EQ(links.rows.size(), 40u);
    EXPECT_EQ(links.rows.front(), (std::vector<std::string>{"39", "65539", "2"}));
    EXPECT_EQ(links.rows.back(), (std::vector<std::string>{"0", "65539", "2"}));
    l.owner.allocator.flush();
    for (auto& m : masters)
        EXPECT_EQ(m->answers, (std::vector<uint32_t>{slave_signal_reset_rising_edge, slave_signal_reset_falling_edge,
                                                     entered_coherency_domain}));
    for (unsigned p = 0; p < 40; ++p) EXPECT_EQ(l.state(p), coherency_enabled) << p;
    std::ostringstream os;
    // The mask has 32 bits for 40 ports, so a bit stands for each port with the same number modulo
    // 32: bit 1 selects port 1 and port 33.
    l.slave.print_link_states(os, 1u << 1);
    EXPECT_EQ(os.str(), "    port  1 :    coherency_enabled    port 33 :    coherency_enabled");
    // Port numbers are decimal whatever base the caller's stream holds, and the base stays.
    std::ostringstream hex;
    hex << std::hex;
    // Port 11 would print as "b" if the stream's base were used. The 255 written afterwards must
    // still come out as ff, which shows that the base was left alone.
    l.slave.print_link_states(hex, 1u << 11);
    hex << "|" << 255;
    EXPECT_EQ(hex.str(), "    port 11 :    coherency_enabled|ff");
}

// Compares whole reports, so a changed space or line break fails here. The cases vary the origin,
// its description and whether the master is in reset.
TEST_F(SciLink, ViolationTextsAndTheirOrigins) {
    struct Case {
        const char* what;
        bool withOrigin, describes, masterInReset;
        const char* description;
        const char* expected;
    } cases[] = {
        {"enter twice, origin describing itself", true, true, false, "running Linux",
         "top.mesh.cache: System Coherency Interface protocol violation\n"
         "Master 'top.cluster0' on upstream port 0 describes itself as:-\nrunning Linux\n"
         "     slave_in_reset  : 0\n     master_in_reset : 0\n     link state      : coherency_enabled\n"
         "Asked to change state the link state to coherency_disabled because:-\n"
         "    master_requests_enter_coherency_domain\nbut such a transition is illegal at this time.\n"},
        {"a description ending in a newline gets no other", true, true, false, "booting\n",
         "top.mesh.cache: System Coherency Interface protocol violation\n"
         "Master 'top.cluster0' on upstream port 0 describes itself as:-\nbooting\n"
         "     slave_in_reset  : 0\n     master_in_reset : 0\n     link state      : coherency_enabled\n"
         "Asked to change state the link state to coherency_disabled because:-\n"
         "    master_requests_enter_coherency_domain\nbut such a transition is illegal at this time.\n"},
        {"an origin without a description", true, false, false, "ignored",
         "top.mesh.cache: System Coherency Interface protocol violation\n"
         "Master 'top.cluster0' on upstream port 0\n"
         "     slave_in_reset  : 0\n     master_in_reset : 0\n     link state      : coherency_enabled\n"
         "Asked to change state the link state to coherency_disabled because:-\n"
         "    master_requests_enter_coherency_domain\nbut such a transition is illegal at this time.\n"},
        {"no origin at all", false, false, true, "",
         "top.mesh.cache: System Coherency Interface protocol violation\n"
         "Master '<unknown>' on upstream port 0\n"
         "     slave_in_reset  : 0\n     master_in_reset : 1\n     link state      : coherency_disconnect\n"
         "Violation is that the master was in reset and sent a message to enter the \n"
         "coherency domain.  Whilst in reset it should not send messages, it should\n"
         "first send a message saying it came out of reset.  Whilst in reset it\n"
         "should not be part of the coherency domain and so should send a request\n"
         "to enter the coherency domain when it is out of reset.\n"},
    };
    for (const Case& c : cases) {
        Link l;
        Named origin("top.cluster0", c.description, c.describes);
        l.master.origin = c.withOrigin ? &origin : nullptr;
        l.master.send(enter_coherency_domain);
        // The reset takes the enabled link to disconnect, so the next enter is reported with the
        // text about a master in reset rather than the general one.
        if (c.masterInReset) l.master.send(master_signal_reset_rising_edge);
        // Drops the calls made while setting up; the refused request must then add none.
        l.owner.calls.clear();
        EXPECT_TRUE(l.master.send(enter_coherency_domain)) << c.what;
        EXPECT_EQ(l.owner.report.str(), c.expected) << c.what;
        EXPECT_TRUE(l.owner.calls.empty()) << c.what;
    }
}

// The violation report names the port in decimal whatever base the owner's report stream was
// left in, with a description and without one.
TEST_F(SciLink, AViolationNamesItsPortInDecimal) {
    for (const bool describes : {true, false}) {
        Link l(12);
        RawMaster m;
        m.port.connectTo(l.slave.port(11));
        Named origin("top.cluster11", "running", describes);
        m.origin = &origin;
        // Left in hexadecimal on purpose: the report would say port b if it trusted the stream's
        // base.
        l.owner.report << std::hex;
        m.send(enter_coherency_domain);
        EXPECT_TRUE(m.send(enter_coherency_domain)) << describes;
        const std::string want = describes ? "Master 'top.cluster11' on upstream port 11 describes itself as:-\n"
                                           : "Master 'top.cluster11' on upstream port 11\n";
        EXPECT_NE(l.owner.report.str().find(want), std::string::npos) << l.owner.report.str();
    }
}

// Sends known and unknown codes in one sequence, because whether a reset edge counts depends on
// the codes that came before it.
TEST_F(SciLink, CodesAboveFourAreRefusedAndRepeatedResetEdgesIgnored) {
    Link l;
    Records received, resets;
    l.slave.sci_downstream_action.defineFields();
    l.slave.sci_reset_signal.defineFields();
    received.watch(l.slave.sci_downstream_action);
    resets.watch(l.slave.sci_reset_signal);
    const struct {
        uint32_t code;
        bool answer;
    } cases[] = {{0, true}, {5, false}, {7, false}, {0x10003, false}, {0xFFFFFFFF, false},
                 {4, true}, {3, true},  {3, true},  {4, true},       {4, true}};
    // Codes 0 to 4 are accepted even when they change nothing, such as a second 3 or a 4 while out
    // of reset. Anything above 4 gives false.
    for (const auto& c : cases) EXPECT_EQ(l.master.send(c.code), c.answer) << c.code;
    // The trace has a row for each of the ten messages, so refused codes are visible in it too.
    ASSERT_EQ(received.rows.size(), 10u);
    EXPECT_EQ(received.rows[1], (std::vector<std::string>{"0", "5"}));
    EXPECT_EQ(received.rows[4], (std::vector<std::string>{"0", "4294967295"}));
    // Only the edges that change the flag: the falling edge while out of reset is no edge.
    EXPECT_EQ(resets.rows, (std::vector<std::vector<std::string>>{{"0", "1", "0", "0"}, {"0", "0", "0", "0"}}));
    // Of the two real edges, only the rising one makes the owner act; coming out of reset asks for
    // no change of routing.
    EXPECT_EQ(l.owner.calls, std::vector<std::string>{"0-"});
    EXPECT_TRUE(l.owner.report.str().empty());
    EXPECT_TRUE(l.master.answers.empty());
}

// Checks the event sources before and after their fields are defined, then what a master with an
// overlong name and description leaves in each record.
TEST_F(SciLink, TraceTextsAndFieldsAndWhatTheyReport) {
    Link l;
    system_coherency_slave_ports_t& s = l.slave;
    EXPECT_STREQ(s.sci_link_state.getName(), "");
    EXPECT_EQ(s.sci_link_state.getNumFields(), 0u);
    // A name given before defineFields() is kept, while the other sources take their own names
    // from that call.
    s.sci_link_state.setName("renamed");
    mfw::EventSourceBase* all[] = {&s.sci_reset_signal, &s.sci_link_state, &s.sci_upstream_action, &s.reset_problem,
                                   &s.sci_downstream_action, &s.sci_downstream_action_origin};
    s.sci_reset_signal.defineFields();
    s.sci_link_state.defineFields();
    s.sci_upstream_action.defineFields();
    s.reset_problem.defineFields();
    s.sci_downstream_action.defineFields();
    s.sci_downstream_action_origin.defineFields();
    const char* names[] = {"sci_reset_signal", "renamed", "sci_upstream_action", "ArchMsg.Error.sci_reset",
                           "sci_downstream_action", "sci_downstream_action.origin"};
    const uint32_t fields[] = {4, 5, 3, 1, 2, 2};
    for (int k = 0; k < 6; ++k) {
        EXPECT_STREQ(all[k]->getName(), names[k]);
        EXPECT_EQ(all[k]->getNumFields(), fields[k]) << names[k];
    }
    EXPECT_STREQ(s.sci_link_state.getDescription(), "The state of the System Coherency Interface link between a "
                                                     "master and a slave has been re-evaluated due to an event.");
    EXPECT_STREQ(s.sci_link_state.getFieldByName("effect_on_dvm")->getEnumName(11),
                 "ignored_as_acchannelen_disables_channel");
    EXPECT_STREQ(s.sci_downstream_action.getFieldByName("action")->getEnumName(3), "master-signal-reset-rising");
    EXPECT_EQ(s.sci_downstream_action.getFieldByName("action")->getEnumName(0), nullptr);
    EXPECT_EQ(s.sci_downstream_action_origin.getFieldByName("originator")->getMaxSize(), 50u);

    Records links, origins, problems;
    links.watch(s.sci_link_state);
    origins.watch(s.sci_downstream_action_origin);
    problems.watch(s.reset_problem);
    Named origin(std::string(60, 'n'), std::string(5000, 'd'), true);
    l.master.origin = &origin;
    // This effect is below 10, so the owner still completes the entry; its value, 1, fills the
    // last two columns of the rows below.
    l.owner.effect = sci_effect::not_routed;
    l.master.send(enter_coherency_domain);
    l.master.send(master_signal_reset_rising_edge);
    // Columns two and three are the state before and after: 0 to 1 on the request, 1 to 2 on
    // completion, 2 to 3 on the master's reset. No row leads out of 3, so the link is still
    // disconnecting.
    EXPECT_EQ(links.rows, (std::vector<std::vector<std::string>>{{"0", "0", "1", "1", "1"},
                                                                 {"0", "1", "2", "1", "1"},
                                                                 {"0", "2", "3", "1", "1"}}));
    ASSERT_EQ(origins.rows.size(), 2u);
    // One byte of each field goes to the terminator: the 50-byte originator keeps 49 of the 60
    // characters, and the description keeps 1023 of 5000.
    EXPECT_EQ(origins.rows[0], (std::vector<std::string>{std::string(49, 'n'), std::string(1023, 'd')}));
    // The reset problem names the master; a long text is cut to the field.
    s.report_reset_problems();
    EXPECT_FALSE(s.reset_problem_pending());
    ASSERT_EQ(problems.rows.size(), 1u);
    const std::string head = "The upstream SCI-managed system went into reset from a state that is illegal\n"
                             "unless the slave is also reset.  However, the slave has not gone into reset\n"
                             "and started processing other transactions.\n"
                             "This could deadlock in the hardware as snoops/DVM messages could be\n"
                             "outstanding in the upstream system that would never get a reply.\n"
                             "The affected upstream system(s) are:-\n"
                             "Upstream port 0\n" +
                             std::string(60, 'n') + "\n";
    // Here the name appears in full, all 60 characters; it is the 5000-character description that
    // gets cut when the text reaches 4095.
    EXPECT_EQ(problems.rows[0][0].size(), 4095u);
    EXPECT_EQ(problems.rows[0][0].substr(0, head.size()), head);
    // Nothing left to report: the header alone.
    s.report_reset_problems();
    // Takes off the two lines that belong to a port: "Upstream port 0" with its newline is 16
    // characters, the name with its newline 61.
    EXPECT_EQ(problems.rows[1][0], head.substr(0, head.size() - 16 - 61));
}

TEST_F(SciLink, ASlaveResetDropsAPendingResetProblemAndZeroPortsStillBroadcast) {
    Link l;
    l.master.send(enter_coherency_domain);
    l.master.send(master_signal_reset_rising_edge);
    EXPECT_TRUE(l.slave.reset_problem_pending());
    // A new enter before the next completion pass is illegal.
    l.master.send(master_signal_reset_falling_edge);
    // The master is out of reset again, but its link is still in disconnect, and entering is legal
    // from disabled only.
    l.master.send(enter_coherency_domain);
    EXPECT_NE(l.owner.report.str().find("link state      : coherency_disconnect"), std::string::npos);
    // With the slave in reset as well, the master's earlier reset is no longer a problem: the flag
    // is dropped and the link goes from disconnect to disabled.
    l.slave.slave_reset_asserted();
    EXPECT_FALSE(l.slave.reset_problem_pending());
    EXPECT_FALSE(l.slave.record(0).reset_problem);
    EXPECT_EQ(l.state(), coherency_disabled);

    Owner none;
    system_coherency_slave_ports_t empty;
    none.links = &empty;
    // With no ports there is nobody to tell, yet the reset edge still queues its broadcast;
    // flushing it must leave the allocator empty.
    empty.configure(&none, 0);
    empty.slave_reset_asserted();
    EXPECT_FALSE(none.allocator.empty());
    none.allocator.flush();
    EXPECT_TRUE(none.allocator.empty());
}

// Drives the real master end and reads the codes it sends from the slave's trace, one batch at a
// time.
TEST_F(SciLink, TheMasterEndFollowsTheSlave) {
    Link l(2);
    system_coherency_master_port_t cluster;
    Named origin("top.cluster1", "", false);
    cluster.origin = &origin;
    cluster.port.connectTo(l.slave.port(1));
    Records received;
    l.slave.sci_downstream_action.defineFields();
    received.watch(l.slave.sci_downstream_action);
    // Returns the codes received since the last call and clears them, so each check covers just
    // the steps since the one before it.
    auto sent = [&] {
        std::vector<std::string> codes;
        for (auto& r : received.rows) codes.push_back(r[1]);
        received.rows.clear();
        return codes;
    };
    // Asked to enter while in reset: nothing until the release, then the edge and the request.
    cluster.assert_reset();
    // The wish to enter is remembered, not sent: the trace shows only the reset edge, code 3,
    // until the release sends 4 and then 1.
    cluster.request_enter();
    EXPECT_EQ(sent(), std::vector<std::string>{"3"});
    cluster.release_reset();
    EXPECT_EQ(sent(), (std::vector<std::string>{"4", "1"}));
    EXPECT_EQ(cluster.link_state, coherency_enabled);
    // Leaving while the entry is unconfirmed waits for the answer, then leaves.
    cluster.request_leave();
    EXPECT_EQ(l.state(1), coherency_disabled);
    l.owner.hold = true;
    cluster.request_enter();
    cluster.request_leave();
    // The 2 is the first leave, the 1 the new entry. The second leave is missing because the entry
    // it would undo has not been answered yet.
    EXPECT_EQ(sent(), (std::vector<std::string>{"2", "1"}));
    l.owner.hold = false;
    l.slave.complete_all_transitions();
    // Delivering the answer makes the master send its postponed leave from inside this flush, and
    // that leave is completed too before the checks below.
    l.owner.allocator.flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"2"});
    EXPECT_EQ(cluster.link_state, coherency_disabled);
    EXPECT_EQ(l.state(1), coherency_disabled);
    // The slave's reset takes an entered link back to connect; its next answer enters again.
    cluster.request_enter();
    // The master does not have to ask again after the slave's reset: its link waits in connect,
    // and the slave's answer after the release enables it.
    l.slave.slave_reset_asserted();
    l.owner.allocator.flush();
    EXPECT_EQ(cluster.link_state, coherency_connect);
    l.slave.slave_reset_released();
    l.owner.allocator.flush();
    EXPECT_EQ(cluster.link_state, coherency_enabled);
    EXPECT_TRUE(l.owner.report.str().empty()) << l.owner.report.str();
    // An unknown code is refused, while the explicit no-action code is accepted; neither may move
    // the link.
    EXPECT_FALSE(cluster.handle_upstream_action(UpstreamAction{nullptr, 0x10005}));
    EXPECT_TRUE(cluster.handle_upstream_action(UpstreamAction{nullptr, no_upstream_action}));
    EXPECT_EQ(cluster.link_state, coherency_enabled);

    // Unconnected: every state change still happens, nothing is sent.
    system_coherency_master_port_t alone;
    alone.request_enter();
    EXPECT_EQ(alone.link_state, coherency_connect);
    // A reset while the entry is unconfirmed goes straight to disabled, but the wish to enter
    // survives and the release puts the link back in connect.
    alone.assert_reset();
    EXPECT_EQ(alone.link_state, coherency_disabled);
    alone.release_reset();
    EXPECT_EQ(alone.link_state, coherency_connect);
    EXPECT_TRUE(alone.handle_upstream_action(UpstreamAction{nullptr, entered_coherency_domain}));
    EXPECT_EQ(alone.link_state, coherency_enabled);
    // From enabled the reset leads to disconnect instead, and with no slave to answer the link
    // stays there.
    alone.assert_reset();
    EXPECT_EQ(alone.link_state, coherency_disconnect);
}

} // namespace
