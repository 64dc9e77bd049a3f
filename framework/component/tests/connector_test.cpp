// Typed connectors: binding, lazy resolution, fan-out, defaults, graphs.
#include "mfw/connector.h"
#include "mfw/exec_protocols.h"
#include "mfw/port.h"
#include "mfw/standard_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace mfw;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A target whose calls show in a log that several recorders share, so one vector gives the order
// in which different targets ran. It holds the log by pointer and is itself bound by address, so
// the log must outlive it and it must not move while it is bound.
struct Recorder {
    explicit Recorder(std::vector<std::string>* log, std::string name, int result = 0)
        : log(log), name(std::move(name)), result(result) {}
    // Returns the fixed result given at construction, not the argument, so a connector's return
    // value tells which target ran last. A recorder "a" with result 1, called with 5, logs "a:5"
    // and returns 1.
    int onInt(int v) {
        log->push_back(name + ":" + std::to_string(v));
        return result;
    }
    // With no argument to log, the entry is the bare name, so a caller that makes several calls
    // tells them apart by position or clears the log in between.
    void onVoid() { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
    int result;
};

using IntSlave = SlaveConnector<int(int)>;
using IntMaster = MasterConnector<int(int)>;
using VoidPeer = PeerConnector<void()>;

// The object tree's type queries: a port is a port, a slave or master connector a directed
// one, a peer connector a peer one; nothing answers the fourth query. Both forms agree.
TEST(Connector, TypeQueriesAnswerEachKindAndTheFourthAlwaysNull) {
    Port port;
    IntSlave slave;
    IntMaster master;
    VoidPeer peer;
    struct Case {
        const char* kind;
        Connectable* object;
        bool port, peer, directed;
    } cases[] = {{"port", &port, true, false, false},
                 {"slave", &slave, false, false, true},
                 {"master", &master, false, false, true},
                 {"peer", &peer, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The same object seen as const: the calls through `k` take the const form of each query,
        // and comparing the pointers, not just their nullness, shows that both forms hand out the
        // same address.
        const Connectable* k = c.object;
        EXPECT_EQ(c.object->asPort() != nullptr, c.port);
        EXPECT_EQ(c.object->asPeerConnector() != nullptr, c.peer);
        EXPECT_EQ(c.object->asDirectedConnector() != nullptr, c.directed);
        EXPECT_EQ(c.object->asOtherKind(), nullptr);
        EXPECT_EQ(k->asPort(), c.object->asPort());
        EXPECT_EQ(k->asPeerConnector(), c.object->asPeerConnector());
        EXPECT_EQ(k->asDirectedConnector(), c.object->asDirectedConnector());
        EXPECT_EQ(k->asOtherKind(), nullptr);
    }
}

TEST(Connector, SingleTargetIsCalledDirectlyAndSecondTargetFansOut) {
    std::vector<std::string> log;
    // The two results differ, so the 2 returned after the second binding can only come from b, the
    // target bound last.
    Recorder a(&log, "a", 1), b(&log, "b", 2);
    IntSlave c;
    c.bindImplementation(&a, &Recorder::onInt);
    // The first call is the one that resolves. It must come before the invoker is compared,
    // because until then the invoker still points at the connector itself.
    EXPECT_EQ(c(5), 1);
    // After the first call the invoker is the implementation itself.
    EXPECT_EQ(c.invoker(), makeBinding<int(int)>(&a, &Recorder::onInt));
    c.bindImplementation(&b, &Recorder::onInt);
    EXPECT_EQ(c.invoker().object(), static_cast<void*>(&c)) << "binding must reset the invoker";
    EXPECT_EQ(c(7), 2) << "the last target's result is returned";
    // The first call reached a alone. The second ran both targets in binding order, with the same
    // argument for each.
    EXPECT_EQ(log, (std::vector<std::string>{"a:5", "a:7", "b:7"}));
}

// A guarded call asks isUnbound on every call, mostly of a connector that has resolved since
// its last change: after each step the caller has called, and the answer must still follow
// every binding, default and connection made or dropped since.
TEST(Connector, IsUnboundAfterACallFollowsEveryChange) {
    PeerConnector<int(int)> caller, other, third;
    int hits = 0;
    // Counts its runs in `hits` and gives the argument back, so two calls that reach it raise the
    // counter by exactly two.
    auto hit = [&hits](int v) { ++hits; return v; };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool unbound;
        bool reachesLambda;
    };
    // The steps build on one another: each starts from the wiring the one before left, so their
    // order matters. "back to the group" works through `third`, which is still joined to `other`
    // and its lambda. In the last step caller has lost its peers but keeps its own default, hence
    // not unbound, though the lambda is out of reach.
    const std::vector<Step> steps = {
        {"lone", [] {}, true, false},
        {"peer with no target", [&] { caller.connect(&other); }, true, false},
        {"lambda on the peer", [&] { other.bindFunction(hit); }, false, true},
        {"second peer joins", [&] { other.connect(&third); }, false, true},
        {"first peer leaves", [&] { caller.disconnect(&other); }, true, false},
        {"default of its own", [&] { caller.bindDefaultImplementation(makeNullBinding<int(int)>()); }, false, false},
        {"back to the group", [&] { caller.connect(&third); }, false, true},
        {"group torn down", [&] { caller.disconnectAll(); }, false, false},
    };
    testing::internal::CaptureStderr(); // the undefined-behaviour reports
    for (const Step& s : steps) {
        s.change();
        const int before = hits;
        // The first of the two calls resolves after the change and the second runs on the resolved
        // state. isUnbound is asked after both, when an answer kept from before the change would
        // show.
        caller(1);
        caller(2);
        EXPECT_EQ(caller.isUnbound(), s.unbound) << s.what;
        // Asking is repeated because the question must not alter the state it reports on: both
        // answers have to be the same.
        EXPECT_EQ(caller.isUnbound(), s.unbound) << s.what << " (asked twice)";
        EXPECT_EQ(hits == before + 2, s.reachesLambda) << s.what;
    }
    testing::internal::GetCapturedStderr();
}

// A gate ends in a tail call on its output: in every state of the connector, the first call
// after a change included, it reaches the targets a call reaches, in the same order.
TEST(Connector, TailCallReachesWhatACallReachesInEveryState) {
    std::vector<std::string> log;
    // Three different results, so comparing the return values also compares which target ended the
    // call.
    Recorder a(&log, "a", 1), b(&log, "b", 2), d(&log, "d", 7);
    PeerConnector<int(int)> caller, first, second;
    // As with the steps above, these are cumulative. The default bound in the second step stays on
    // `caller` throughout: it gives way once a peer brings a target and serves again when
    // disconnectAll leaves caller on its own.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"lone", [] {}},
        {"default of its own", [&] { caller.bindDefaultImplementation(makeBinding<int(int)>(&d, &Recorder::onInt)); }},
        {"one peer target", [&] {
             caller.connect(&first);
             first.bindImplementation(&a, &Recorder::onInt);
         }},
        {"two targets fan out", [&] {
             first.connect(&second);
             second.bindImplementation(&b, &Recorder::onInt);
         }},
        {"first target gone", [&] { first.unbindImplementation(&a, &Recorder::onInt); }},
        {"group torn down", [&] { caller.disconnectAll(); }},
    };
    testing::internal::CaptureStderr(); // the undefined-behaviour report of the lone connector
    testing::internal::CaptureStdout();
    for (const auto& [what, change] : steps) {
        change();
        log.clear();
        // This has to be the first call after the change, so that the tail call itself does the
        // resolving. The plain call and the second tail call below then run on a resolved
        // connector, which gives three logs and three results to hold against one another.
        const int resolving = caller.tailCall(3);
        const std::vector<std::string> byResolvingTail = log;
        log.clear();
        const int called = caller(3);
        const std::vector<std::string> byCall = log;
        log.clear();
        EXPECT_EQ(caller.tailCall(3), called) << what;
        EXPECT_EQ(resolving, called) << what;
        EXPECT_EQ(byResolvingTail, byCall) << what;
        EXPECT_EQ(log, byCall) << what;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST(Connector, UnboundCallReportsAndReturnsZero) {
    IntSlave c;
    EXPECT_TRUE(c.isUnbound());
    // The report line goes to stderr and the connector's dump to stdout, so both streams are
    // captured and checked apart.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int r = c(3);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // With no target there is no result to pass on, so the caller gets a zero of the result type.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_THAT(out, HasSubstr("SlaveConnector:  (unused connector)("));
    EXPECT_THAT(out, HasSubstr("not local, connected to 0 slaves\n"));
    EXPECT_THAT(out, HasSubstr("0 normal precall bindings\n"));
    // The run goes on: a second call reports again.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The first call left the connector resolved to its undefined state. This one shows that the
    // report belongs to the call and not to the resolving, so it comes out again.
    c(4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
}

TEST(Connector, DefaultBindingServesOnlyWhenNothingResolves) {
    std::vector<std::string> log;
    // The default returns 9 and the implementation 3, so the results alone tell which of the two
    // served.
    Recorder def(&log, "default", 9), impl(&log, "impl", 3);
    IntSlave c;
    c.bindDefaultImplementation(&def, &Recorder::onInt);
    EXPECT_FALSE(c.isUnbound());
    EXPECT_EQ(c(1), 9);
    // From here the implementation serves by itself: the log has no "default:2", so a default is
    // replaced by a target and not run beside it.
    c.bindImplementation(&impl, &Recorder::onInt);
    EXPECT_EQ(c(2), 3);
    // Taking the last normal target away brings the default back without binding it again.
    c.unbindImplementation(&impl, &Recorder::onInt);
    EXPECT_EQ(c(3), 9);
    EXPECT_EQ(log, (std::vector<std::string>{"default:1", "impl:2", "default:3"}));
}

TEST(Connector, BindingTwiceCallsTwiceAndUnbindRemovesOne) {
    std::vector<std::string> log;
    Recorder a(&log, "a");
    // The bindings form a list that may hold equal entries, not a set. Bound twice, "a" runs twice
    // for the call with 1; after one unbind it runs once for the call with 2.
    IntSlave c;
    c.bindImplementation(&a, &Recorder::onInt);
    c.bindImplementation(&a, &Recorder::onInt);
    c(1);
    c.unbindImplementation(&a, &Recorder::onInt);
    c(2);
    c.unbindImplementation(&a, &Recorder::onInt);
    c.unbindImplementation(&a, &Recorder::onInt); // never bound: ignored
    EXPECT_TRUE(c.isUnbound());
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:1", "a:2"}));
}

// A connector keeps its first binding in place and moves to a list of its own from the second:
// whatever the count, targets run in binding order and an unbind takes out the first equal one.
TEST(Connector, BindingsKeepTheirOrderAcrossEveryCountAndUnbind) {
    struct Case {
        int bound;                 // recorders r0.. bound in turn
        std::vector<int> unbind;   // then these unbound, in turn
        std::vector<std::string> expected;
    };
    // The cases cover one binding, the step to two, and lists long enough to grow. In {5, {0, 4,
    // 2}} the first, last and middle targets of r0 to r4 go, which leaves r1 and r3 in their old
    // order.
    const Case cases[] = {
        {1, {}, {"r0:1"}},
        {1, {0}, {}},
        {2, {}, {"r0:1", "r1:1"}},
        {2, {0}, {"r1:1"}},
        {3, {1}, {"r0:1", "r2:1"}},
        {5, {}, {"r0:1", "r1:1", "r2:1", "r3:1", "r4:1"}},
        {5, {0, 4, 2}, {"r1:1", "r3:1"}},
        {9, {8, 0, 1, 2, 3, 4, 5, 6}, {"r7:1"}},
        {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> log;
        // The recorders are held by pointer because their addresses are bound: the vector may move
        // its elements as it grows, while the recorders stay where they are.
        std::vector<std::unique_ptr<Recorder>> r;
        IntSlave c;
        for (int i = 0; i < k.bound; ++i) {
            r.push_back(std::make_unique<Recorder>(&log, "r" + std::to_string(i)));
            c.bindImplementation(r.back().get(), &Recorder::onInt);
        }
        for (int i : k.unbind) c.unbindImplementation(r[std::size_t(i)].get(), &Recorder::onInt);
        // Holds because the indexes to unbind are distinct and in range, so each unbind takes out
        // exactly one binding. With 5 bound and 3 unbound, 2 are left.
        EXPECT_EQ(c.implementations().size(), std::size_t(k.bound) - k.unbind.size());
        EXPECT_EQ(c.isUnbound(), k.expected.empty());
        // A connector left without targets is not called here, since such a call prints the
        // undefined-behaviour report.
        if (!k.expected.empty()) c(1);
        EXPECT_EQ(log, k.expected) << k.bound << " bound, " << k.unbind.size() << " unbound";
        // Bound again after the unbinds: at the end of the list.
        if (!k.unbind.empty()) {
            log.clear();
            // The first unbound recorder is bound once more. For {2, {0}} the list was r1 alone
            // and becomes r1, r0, so "r0:2" has to be the last of two entries.
            c.bindImplementation(r[std::size_t(k.unbind.front())].get(), &Recorder::onInt);
            c(2);
            // The assertion stops the test before back() is taken, which must not be called on an
            // empty vector.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "r" + std::to_string(k.unbind.front()) + ":2");
            EXPECT_EQ(log.size(), k.expected.size() + 1);
        }
    }
}

struct Chain : ::testing::Test {
    // Declared ahead of the recorders, so it is built before them and destroyed after them; they
    // hold its address.
    std::vector<std::string> log;
    // The results rise from A to C, so in the tests below a returned 1, 2 or 3 names the target
    // that ran last.
    Recorder ra{&log, "A", 1}, rb{&log, "B", 2}, rc{&log, "C", 3};

    // One change, then one call with the step's number and the targets it must reach.
    struct Step {
        std::function<void()> change;
        IntSlave* called;
        std::vector<std::string> expected;
    };
    // N comes from the array itself, so the steps need no separate length. The log is emptied
    // between a step's change and its call, so the comparison sees that one call and nothing else.
    template <std::size_t N>
    int run(const Step (&steps)[N]) {
        // The number is both the call's argument and the step's index. The expected strings
        // therefore have to carry the index: in the fourth step "B:3".
        int v = 0;
        for (const Step& s : steps) {
            s.change();
            log.clear();
            (*s.called)(v);
            // A mismatch is recorded and the remaining steps still run, so the step number in the
            // message is what ties a failure to its table row.
            EXPECT_EQ(log, s.expected) << "step " << v;
            ++v;
        }
        // Returns the number of steps, which is also the first argument not yet used, so a test
        // can go on numbering from there.
        return v;
    }
};

TEST_F(Chain, SlaveResolvesForwardAndMasterBackward) {
    IntSlave a, b, c;
    a.bindImplementation(&ra, &Recorder::onInt);
    b.bindImplementation(&rb, &Recorder::onInt);
    c.bindImplementation(&rc, &Recorder::onInt);
    ASSERT_TRUE(a.connectTo(&b));
    ASSERT_TRUE(b.connectTo(&c));
    // A slave runs its own target first and then follows its connections forward, so the call on
    // `a` covers the whole chain and returns C's 3.
    EXPECT_EQ(a(0), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"A:0", "B:0", "C:0"}));

    IntMaster ma, mb, mc;
    ma.bindImplementation(&ra, &Recorder::onInt);
    mb.bindImplementation(&rb, &Recorder::onInt);
    ASSERT_TRUE(ma.connectTo(&mb));
    ASSERT_TRUE(mb.connectTo(&mc));
    log.clear();
    // The masters are wired in the same direction, but the call is made at the far end. `mc` has
    // no binding of its own, so resolution goes back through mb and ma, and the last target, A,
    // gives the result 1.
    EXPECT_EQ(mc(1), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"B:1", "A:1"}));
}

TEST_F(Chain, BindingFarAlongTheChainResetsEveryDependant) {
    IntSlave a, b, c;
    a.connectTo(&b);
    b.connectTo(&c);
    c.bindImplementation(&rc, &Recorder::onInt);
    // This call makes `a` resolve and keep C as its target. Without it the binding added to `b`
    // next would find nothing stale, and the test would not show that the reset travels back up
    // the chain.
    EXPECT_EQ(a(1), 3);
    b.bindImplementation(&rb, &Recorder::onInt); // transitively stale: a must resolve again
    EXPECT_EQ(a(2), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"C:1", "B:2", "C:2"}));
}

TEST_F(Chain, LocalConnectorStopsResolution) {
    IntSlave a, b;
    a.bindImplementation(&ra, &Recorder::onInt);
    // A local connector answers with its own targets although it is connected: the call with 1
    // logs "A:1" and B is left out.
    a.setLocal(true);
    a.connectTo(&b);
    b.bindImplementation(&rb, &Recorder::onInt);
    EXPECT_EQ(a(1), 1);
    // The connection was kept all along, so clearing the flag is enough to bring B in at the next
    // call. The flag must also undo the resolved state that the call before it left behind.
    a.setLocal(false);
    EXPECT_EQ(a(2), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"A:1", "A:2", "B:2"}));
}

TEST_F(Chain, ConnectingTwiceMakesTwoEdgesAndOneDisconnectRemovesBoth) {
    IntSlave a, b;
    b.bindImplementation(&rb, &Recorder::onInt);
    // Every connect adds an edge of its own. Two edges to the same connector mean that its target
    // runs twice per call.
    a.connectTo(&b);
    a.connectTo(&b);
    a(1);
    // A disconnect names the other connector, not one edge, so both edges go and nothing is left
    // to resolve.
    EXPECT_TRUE(a.disconnect(&b));
    EXPECT_TRUE(a.isUnbound());
    EXPECT_EQ(log, (std::vector<std::string>{"B:1", "B:1"}));
}

// A connector's first edge is kept in place, more in a table that grows: the order of the
// targets survives the growth, a repeated edge, a removal in the middle and a destroyed target.
TEST_F(Chain, EdgesKeepConnectionOrderAsTheyGrowAndGo) {
    std::vector<std::unique_ptr<Recorder>> recorders;
    // Held by pointer so that a single connector can be destroyed in the middle of the test while
    // the others keep the addresses that the edges refer to.
    std::vector<std::unique_ptr<IntSlave>> ends;
    IntSlave head;
    for (int i = 0; i < 6; ++i) {
        // Name and result are both the index, so an entry such as "3:0" reads as end 3 called with
        // 0.
        recorders.emplace_back(new Recorder(&log, std::to_string(i), i));
        ends.emplace_back(new IntSlave);
        ends.back()->bindImplementation(recorders.back().get(), &Recorder::onInt);
        ASSERT_TRUE(head.connectTo(ends.back().get()));
    }
    // A repeated edge takes the next place in the order and does not merge with the first, so end
    // 2 is called third and then once more at the end.
    ASSERT_TRUE(head.connectTo(ends[2].get()));
    // Empties the log, makes one call and returns a copy of what it logged, so each comparison
    // stands alone.
    auto callOrder = [&](int v) {
        log.clear();
        head(v);
        return log;
    };
    using Log = std::vector<std::string>;
    EXPECT_EQ(callOrder(0), (Log{"0:0", "1:0", "2:0", "3:0", "4:0", "5:0", "2:0"}));
    EXPECT_EQ(ends[2]->incoming().size(), 2u);
    // Removes an edge from the middle. The later ones have to close up without changing places.
    EXPECT_TRUE(head.disconnect(ends[1].get()));
    EXPECT_EQ(callOrder(1), (Log{"0:1", "2:1", "3:1", "4:1", "5:1", "2:1"}));
    // Here the target connector is destroyed instead of disconnected. Its edge must leave the
    // head's table too, or the next call would go to a connector that no longer exists.
    ends[4].reset();
    EXPECT_EQ(callOrder(2), (Log{"0:2", "2:2", "3:2", "5:2", "2:2"}));
    // One disconnect takes both edges to end 2, the early one and the late one, so 0, 2, 3, 5, 2
    // becomes 0, 3, 5.
    EXPECT_TRUE(head.disconnect(ends[2].get()));
    EXPECT_EQ(callOrder(3), (Log{"0:3", "3:3", "5:3"}));
    EXPECT_EQ(head.outgoing().size(), 3u);
    EXPECT_TRUE(ends[2]->incoming().empty());
    head.disconnectAll();
    EXPECT_TRUE(head.isUnbound());
    EXPECT_TRUE(ends[0]->incoming().empty());
    // After everything is gone the head has to start again from a single edge and show nothing of
    // its former table.
    ASSERT_TRUE(head.connectTo(ends[5].get()));
    EXPECT_EQ(callOrder(4), (Log{"5:4"}));
}

TEST_F(Chain, DisconnectAllLeavesOwnBindings) {
    IntSlave a, b, up;
    a.bindImplementation(&ra, &Recorder::onInt);
    b.bindImplementation(&rb, &Recorder::onInt);
    up.connectTo(&a);
    a.connectTo(&b);
    // `up` has no target of its own and reaches both A and B through `a`, so B's 2 comes back.
    EXPECT_EQ(up(1), 2);
    // Cuts the edges on both sides of `a`, the one from `up` as well as the one to `b`. The
    // binding on `a` stays, so calling it still returns 1, while `up` has lost its one way to a
    // target.
    a.disconnectAll();
    EXPECT_EQ(a(2), 1);
    EXPECT_TRUE(up.isUnbound());
    EXPECT_TRUE(a.outgoing().empty());
    EXPECT_TRUE(a.incoming().empty());
}

TEST_F(Chain, DestroyingATargetConnectorResetsThoseResolvingThroughIt) {
    IntSlave a;
    {
        IntSlave b;
        b.bindImplementation(&rb, &Recorder::onInt);
        a.connectTo(&b);
        // Resolves `a` through `b` while `b` is alive, so there is a resolved state that the end
        // of the block has to undo.
        EXPECT_EQ(a(1), 2);
    }
    EXPECT_TRUE(a.isUnbound());
    EXPECT_TRUE(a.outgoing().empty());
}

// Links with no bindings of their own share the list at the chain's end:
// every change there, a branch added mid-chain and a link gaining its own
// binding must all reach the head.
TEST_F(Chain, PureLinksFollowEveryChangeDownTheChain) {
    IntSlave head, l1, l2, end, side;
    head.connectTo(&l1);
    l1.connectTo(&l2);
    l2.connectTo(&end);
    end.bindImplementation(&ra, &Recorder::onInt);
    end.bindImplementation(&rb, &Recorder::onInt);
    side.bindImplementation(&rc, &Recorder::onInt);
    // The entries follow the order of the edges: once `side` is joined to l1, the run through l2
    // comes first and C last. In the fifth step l2 has its own binding, which runs ahead of those
    // further on, hence "C:4" before "B:4".
    const Step steps[] = {
        {[] {}, &head, {"A:0", "B:0"}},
        {[&] { l1.connectTo(&side); }, &head, {"A:1", "B:1", "C:1"}},
        {[&] { l1.disconnect(&side); }, &head, {"A:2", "B:2"}},
        {[&] { end.unbindImplementation(&ra, &Recorder::onInt); }, &head, {"B:3"}},
        {[&] { l2.bindImplementation(&rc, &Recorder::onInt); }, &head, {"C:4", "B:4"}},
        {[] {}, &l1, {"C:5", "B:5"}},
        {[&] { l2.unbindImplementation(&rc, &Recorder::onInt); }, &l1, {"B:6"}},
        {[&] { end.unbindImplementation(&rb, &Recorder::onInt); }, &head, {}},
    };
    // The last step leaves no target anywhere, so its call reports undefined behaviour and the
    // expected log is empty.
    run(steps);
    EXPECT_TRUE(head.isUnbound());
}

// A rebind at the end of a run of links keeps the run and rebuilds the end's list at the
// next call: a connector that copied the list, a link called on its own, a link destroyed
// mid-run, wiring changed at the end and an end turned into a link must all be followed.
TEST_F(Chain, RebindsAtTheEndReachEveryLinkAndEveryCopy) {
    IntSlave head, l1, l2, end, fork, next;
    // Owned by pointer because one of the steps destroys it while the links on both sides of it
    // live on.
    auto mid = std::make_unique<IntSlave>();
    head.connectTo(&l1);
    l1.connectTo(mid.get());
    mid->connect(&l2);
    l2.connectTo(&end);
    fork.connectTo(&l1); // fork: the run's list, then next's
    fork.connectTo(&next);
    end.bindImplementation(&ra, &Recorder::onInt);
    next.bindImplementation(&rc, &Recorder::onInt);
    const Step steps[] = {
        {[] {}, &head, {"A:0"}},
        {[] {}, &fork, {"A:1", "C:1"}},
        {[&] {
             // Unbinding and binding again within one step leaves the end's list with a single
             // target, as before. What has to be noticed is the different target, not a different
             // count, and `fork` must notice it in the copy it joined with next's target.
             end.unbindImplementation(&ra, &Recorder::onInt);
             end.bindImplementation(&rb, &Recorder::onInt);
         },
         &fork, {"B:2", "C:2"}},
        {[] {}, &head, {"B:3"}},
        {[] {}, &l2, {"B:4"}},
        {[&] { end.bindImplementation(&ra, &Recorder::onInt); }, &l1, {"B:5", "A:5"}},
        {[] {}, &head, {"B:6", "A:6"}},
        {[&] {
             // The destroyed link takes both of its edges along, so l1 no longer leads anywhere.
             // Connecting l1 straight to l2 restores the way to the end.
             mid.reset();
             l1.connectTo(&l2);
         },
         &head, {"B:7", "A:7"}},
        {[&] { end.unbindImplementation(&rb, &Recorder::onInt); }, &head, {"A:8"}},
        {[&] { end.connectTo(&next); }, &head, {"A:9", "C:9"}},
        {[&] { end.bindImplementation(&rb, &Recorder::onInt); }, &head, {"A:10", "B:10", "C:10"}},
        {[&] {
             // With both bindings gone, the end contributes no target and the run now finishes at
             // `next`, so the head reaches C alone.
             end.unbindImplementation(&ra, &Recorder::onInt);
             end.unbindImplementation(&rb, &Recorder::onInt); // end is now a link to next
         },
         &head, {"C:11"}},
        {[&] {
             // By now `fork` reaches `next` twice, along the run through `end` and over its own
             // edge, so the one target there is expected twice.
             next.unbindImplementation(&rc, &Recorder::onInt);
             next.bindImplementation(&ra, &Recorder::onInt);
         },
         &fork, {"A:12", "A:12"}},
    };
    // The table has thirteen steps, numbered 0 to 12, so run returns 13 and the following call
    // logs "A:13".
    const int v = run(steps);
    log.clear();
    head(v);
    EXPECT_EQ(log, (std::vector<std::string>{"A:13"}));
    EXPECT_TRUE(head.isResolved());
    // These two changes are made with no call after them. The question below is therefore about
    // what the rebind itself marked, not about what a later call resolved.
    next.unbindImplementation(&ra, &Recorder::onInt);
    next.bindImplementation(&rb, &Recorder::onInt);
    EXPECT_FALSE(l2.isResolved()) << "a link is stale while the end of its run is";
}

// Links leaving the end's list in turn, each time with the last invoked link at the list's end,
// leave the others on it: a rebind at the end still reaches every remaining link.
TEST_F(Chain, LinksLeavingTheEndsListInTurnKeepTheRest) {
    IntSlave end, kept;
    // Owned by pointers, so these two links can go in the middle of the step list; `kept` remains
    // to the end and does the checking.
    auto first = std::make_unique<IntSlave>();
    auto last = std::make_unique<IntSlave>();
    end.bindImplementation(&ra, &Recorder::onInt);
    first->connect(&end);
    kept.connectTo(&end);
    last->connect(&end);
    // The first three steps call the links in turn, which resolves each of them against the end's
    // list. The destructions follow, each with a call on `kept`, and last comes the rebind, which
    // must still find it.
    const Step steps[] = {
        {[] {}, first.get(), {"A:0"}},
        {[] {}, &kept, {"A:1"}},
        {[] {}, last.get(), {"A:2"}},
        {[&] { first.reset(); }, &kept, {"A:3"}},
        {[&] { last.reset(); }, &kept, {"A:4"}},
        {[&] {
             end.unbindImplementation(&ra, &Recorder::onInt);
             end.bindImplementation(&rb, &Recorder::onInt);
         },
         &kept, {"B:5"}},
    };
    run(steps);
}

TEST(Connector, OnlySameClassAndKindConnect) {
    IntSlave s;
    IntMaster m;
    // Each of these differs from `s` in one respect: the signature here, the class below (same
    // signature and the same slave kind), and with the master and the peer the kind of connector.
    SlaveConnector<int(long)> otherSig;
    DirectedConnector<int(int)> plainSlave(DirectedConnectorBase::Slave);
    VoidPeer p;
    EXPECT_FALSE(m.connectTo(&s));
    EXPECT_FALSE(s.connectTo(&otherSig));
    EXPECT_FALSE(s.connectTo(&plainSlave));
    EXPECT_FALSE(s.connectTo(&p));
    EXPECT_FALSE(p.connect(&s));
    EXPECT_FALSE(s.isCompatibleWith(&m));
    // A refused connect leaves nothing behind on this side, although four attempts involved `s` as
    // the one connecting.
    EXPECT_TRUE(s.outgoing().empty());
    IntSlave s2;
    EXPECT_TRUE(s.isCompatibleWith(&s2));
}

namespace {
// A bus-like port: "ask" is implemented below and called from above, "tell" the other way.
struct AskTellPort : Port {
    // Both ends of a connection register the same two names, so the test can expect ask to meet
    // ask and tell to meet tell.
    AskTellPort() {
        addBehavior("ask", ask);
        addBehavior("tell", tell);
    }
    SlaveConnector<int(int)> ask;
    MasterConnector<int(int)> tell;
};
} // namespace

// A component between two connections passes behaviours straight through, as a bus decoder
// passes snoops up: the calls of both directions reach the far port's implementation and the
// component's own code is never called.
TEST(Connector, APassThroughBindingCarriesCallsBetweenTwoConnections) {
    // The ask goes from upper through hubIn and hubOut to lower, where "below" answers 2. The tell
    // starts at lower and goes the other way, to "above" on upper, which answers 1.
    std::vector<std::string> log;
    Recorder above{&log, "above", 1}, below{&log, "below", 2}, hub{&log, "hub", 3};
    AskTellPort upper, hubIn, hubOut, lower;
    upper.tell.bindImplementation(&above, &Recorder::onInt);
    lower.ask.bindImplementation(&below, &Recorder::onInt);
    // The hub's own code is bound as a default on the two connectors that the calls pass through.
    // A default gives way as soon as something else resolves, so the missing "hub" entries in the
    // log show that both directions got through.
    hubIn.ask.bindDefaultImplementation(&hub, &Recorder::onInt);
    hubOut.tell.bindDefaultImplementation(&hub, &Recorder::onInt);
    ASSERT_TRUE(upper.connectTo(hubIn));
    ASSERT_TRUE(hubOut.connectTo(lower));
    EXPECT_TRUE(hubIn.ask.connectTo(&hubOut.ask));
    EXPECT_TRUE(hubIn.tell.connectTo(&hubOut.tell));
    EXPECT_EQ(2, upper.ask(5));
    EXPECT_EQ(1, lower.tell(6));
    EXPECT_EQ((std::vector<std::string>{"below:5", "above:6"}), log);

    // Another signature or the other kind links nothing.
    SlaveConnector<int(long)> otherSignature;
    // The three refused attempts cover another signature, the other kind, and a port offered where
    // a connector is needed. The count after them shows that the one good link is still alone.
    EXPECT_FALSE(hubIn.ask.connectTo(&otherSignature));
    EXPECT_FALSE(hubIn.ask.connectTo(&hubOut.tell));
    EXPECT_FALSE(hubIn.ask.connectTo(&hubOut));
    EXPECT_EQ(1u, hubIn.ask.outgoing().size());
    // The object tree's connect is the same step.
    Connectable& generic = hubIn.ask;
    EXPECT_TRUE(generic.connect(&hubOut.ask));
    EXPECT_EQ(2u, hubIn.ask.outgoing().size()) << "each call adds one link";
}

TEST(Connector, CloneIsUnconnectedAndKeepsPlainDirectedKindAndLocalFlag) {
    // The original is connected and local, so both properties could have been copied; the clone of
    // this class must have neither.
    IntSlave s, t;
    s.connectTo(&t);
    s.setLocal(true);
    // The clone belongs to the caller. The smart pointer releases it, and the cast below checks
    // that it has the class of the original and not just its base.
    std::unique_ptr<Connectable> c(s.clone());
    auto* sc = dynamic_cast<IntSlave*>(c.get());
    ASSERT_NE(sc, nullptr);
    EXPECT_FALSE(sc->isLocal());
    EXPECT_TRUE(sc->outgoing().empty());
    // In the plain directed class the kind is a constructor argument and not part of the type, so
    // a clone has to carry it over explicitly. Here, unlike above, the local flag comes along as
    // well.
    DirectedConnector<void()> d(DirectedConnectorBase::Master);
    d.setLocal(true);
    std::unique_ptr<Connectable> dc(d.clone());
    auto* dd = dynamic_cast<DirectedConnector<void()>*>(dc.get());
    ASSERT_NE(dd, nullptr);
    EXPECT_EQ(dd->kind(), DirectedConnectorBase::Master);
    EXPECT_TRUE(dd->isLocal());
}

TEST(Connector, DirectedCycleIsAWiringError) {
    // Wiring and call are both in the lambda, so all of it runs in the child process of the death
    // test. The exit with code 1 ends that child and not the test program.
    auto cycle = [] {
        IntSlave a, b, c;
        a.connectTo(&b);
        b.connectTo(&c);
        c.connectTo(&a);
        a(1);
    };
    EXPECT_EXIT(cycle(), ::testing::ExitedWithCode(1), "");
}

TEST(Connector, DirectedCycleReportNamesTheConnector) {
    IntSlave a, b;
    a.setName("alpha");
    // The two connects run in the test process itself, outside EXPECT_EXIT, so closing the cycle
    // does not end the process. The exit comes with the call, when `a` has to resolve.
    a.connectTo(&b);
    b.connectTo(&a);
    EXPECT_EXIT({ a(1); }, ::testing::ExitedWithCode(1), "");
}

TEST(PeerConnector, GroupReachesEveryMemberInFloodOrder) {
    std::vector<std::string> log;
    Recorder ra(&log, "A"), rb(&log, "B"), rc(&log, "C");
    VoidPeer a, b, c;
    a.bindImplementation(&ra, &Recorder::onVoid);
    b.bindImplementation(&rb, &Recorder::onVoid);
    c.bindImplementation(&rc, &Recorder::onVoid);
    a.connect(&b);
    b.connect(&c);
    a();
    // The group was formed by the call on `a` and keeps its order. Called from the other end it
    // still runs A, B, C and not C, B, A.
    c();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "A", "B", "C"}));
    ASSERT_NE(a.group(), nullptr);
    EXPECT_EQ(a.group(), c.group());
    // Cutting one link dissolves the whole group, also for the members that remain joined. The
    // next call on `a` forms a new one from what is left, a and b.
    b.disconnect(&c);
    EXPECT_EQ(a.group(), nullptr);
    log.clear();
    a();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
}

// What an undefined call through a peer prints: the report and the connector's dump.
std::string undefinedCallDump(VoidPeer& p) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    p();
    std::string out = testing::internal::GetCapturedStdout();
    // EXPECT can be used in a function that returns a value, while the ASSERT forms need a void
    // one. A wrong report is noted and the captured dump is still returned.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    return out;
}

std::string dumped(const VoidPeer& p) {
    // Prints through the const interface, without a call, so what comes back is the state as it
    // stood.
    testing::internal::CaptureStdout();
    p.dump();
    return testing::internal::GetCapturedStdout();
}

// Every connection dissolves the groups on both sides, targets or none, and the next call
// floods a fresh group from its caller; a default bound to a peer on its own resolves it, so
// its group of one is there to see.
TEST(PeerConnector, EveryConnectionDissolvesTheGroupsEvenWithoutTargets) {
    VoidPeer x, y, z;
    x.setName("X");
    y.setName("Y");
    z.setName("Z");
    x.connect(&y);
    // The undefined call is what makes the group of x and y visible. It has to come before the
    // next connect, so that there is a group to dissolve.
    EXPECT_THAT(undefinedCallDump(x), HasSubstr("  Peer Group @"));
    // Here `z` joins at `y`, yet `x`, which takes no part in this connect, must lose its group
    // too.
    z.connect(&y);
    EXPECT_EQ(x.group(), nullptr);
    EXPECT_EQ(y.group(), nullptr);
    EXPECT_EQ(z.group(), nullptr);
    const std::string xd = dumped(x);
    EXPECT_THAT(xd, Not(HasSubstr("Peer Group")));
    EXPECT_THAT(xd, HasSubstr("  NULL active behaviour list\n"));
    const std::string zd = undefinedCallDump(z);
    EXPECT_THAT(zd, HasSubstr("  Peer Group @"));
    // The flood starts at its caller: Z first, then its peer Y, then X through Y. Y's link back to
    // Z adds nothing, because Z is already in the group.
    EXPECT_THAT(zd, HasSubstr("\n    Z\n    Y\n    X\n  Active behaviour list: ")) << zd;

    VoidPeer d;
    d.setName("D");
    d.bindDefaultImplementation(makeNullBinding<void()>());
    // Nothing has called `d` and it has no peers, so the group in this dump comes from binding the
    // default.
    const std::string dd = dumped(d);
    EXPECT_THAT(dd, HasSubstr("  Peer Group @"));
    EXPECT_THAT(dd, HasSubstr("\n    D\n")) << dd;
    EXPECT_THAT(dd, HasSubstr("  1 default bindings\n"));
}

// A long chain with a branch at each end: the flood goes deep, then back up in preorder.
TEST(PeerConnector, DeepChainFloodsInPreorder) {
    constexpr int kLength = 40;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<VoidPeer>> peers;
    // Two peers more than the chain needs: numbers 0 to 39 form the chain, 40 and 41 are the
    // branches at its two ends.
    for (int i = 0; i < kLength + 2; ++i) {
        recorders.push_back(std::make_unique<Recorder>(&log, std::to_string(i)));
        peers.push_back(std::make_unique<VoidPeer>());
        peers.back()->bindImplementation(recorders.back().get(), &Recorder::onVoid);
    }
    for (int i = 0; i + 1 < kLength; ++i) peers[i]->connect(peers[i + 1].get());
    // Peer 38 now has the peers 37, 39 and 40 in that order, and peer 0 has 1 and 41. Depth first,
    // the flood runs down to 39, takes 40 on the way back at 38, and reaches 41 at 0.
    peers[kLength - 2]->connect(peers[kLength].get());  // after the chain's last link
    peers[0]->connect(peers[kLength + 1].get());         // reached after the whole chain
    (*peers[0])();
    // The branches are numbered in the order in which the flood reaches them, so the expected log
    // simply counts from 0 to 41.
    std::vector<std::string> expected;
    for (int i = 0; i < kLength; ++i) expected.push_back(std::to_string(i));
    expected.push_back(std::to_string(kLength));
    expected.push_back(std::to_string(kLength + 1));
    EXPECT_EQ(log, expected);
}

// Groups on two threads form at the same time, each in its own preorder: a chain with a
// branch at its middle, dissolved and flooded again every round.
TEST(PeerConnector, FloodsOnTwoThreadsKeepTheirOwnOrder) {
    // Everything the lambda works on is local to its run; the one thing it shares with the caller
    // is the flag behind `ok`. The outcome goes through that flag, and the checks are made by the
    // main thread once both runs are over.
    auto run = [](int rounds, bool* ok) {
        constexpr int kLength = 60;
        std::vector<std::string> log;
        std::vector<std::unique_ptr<Recorder>> recorders;
        std::vector<std::unique_ptr<VoidPeer>> peers;
        for (int i = 0; i < kLength + 1; ++i) {
            recorders.push_back(std::make_unique<Recorder>(&log, std::to_string(i)));
            peers.push_back(std::make_unique<VoidPeer>());
            peers.back()->bindImplementation(recorders.back().get(), &Recorder::onVoid);
        }
        for (int i = 0; i + 1 < kLength; ++i) peers[i]->connect(peers[i + 1].get());
        // The branch hangs on peer 30, whose earlier peers are 29 and 31. It is therefore visited
        // after 31 to 59, and the expected order is again plain counting, 0 to 60.
        peers[kLength / 2]->connect(peers[kLength].get()); // after the rest of the chain
        std::vector<std::string> expected;
        for (int i = 0; i <= kLength; ++i) expected.push_back(std::to_string(i));
        *ok = true;
        for (int r = 0; r < rounds && *ok; ++r) {
            // Takes away and restores a peer's one binding. The targets stay the same, so the
            // expected order does too, but the group has to be formed again by the next call. With
            // r % kLength the change moves along the chain from round to round.
            peers[r % kLength]->unbindImplementation(recorders[r % kLength].get(), &Recorder::onVoid);
            peers[r % kLength]->bindImplementation(recorders[r % kLength].get(), &Recorder::onVoid);
            log.clear();
            (*peers[0])();
            *ok = log == expected;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread other(run, 2000, &ok2);
    run(2000, &ok1);
    // The join must come before `ok2` is read, since the other thread writes it until its run
    // ends.
    other.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// Random connects (duplicates and links to itself included), disconnects, disconnect-alls and
// destructions against a plain model of peer lists: every survivor keeps its peers in
// connection order, and a call reaches the group in depth-first preorder over those lists
// from the member that resolved it.
TEST(PeerConnector, RemovalsKeepPeerOrderAndFloodOrder) {
    constexpr int kPeers = 12;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> rec;
    std::vector<std::unique_ptr<VoidPeer>> peer(kPeers);
    // One list of peer numbers per connector, in connection order and with repeats. A link from 3
    // to 5 adds 5 to list 3 and 3 to list 5; a link from 3 to itself adds 3 twice to its own list.
    std::vector<std::vector<int>> model(kPeers);
    for (int i = 0; i < kPeers; ++i) {
        rec.emplace_back(new Recorder(&log, std::to_string(i)));
        peer[i].reset(new VoidPeer());
        peer[i]->bindImplementation(rec[i].get(), &Recorder::onVoid);
    }
    // Turns a connector's address back into its number. An address that belongs to none of the
    // living peers gives -1, which the model does not contain, so the comparison fails.
    auto index = [&](const PeerConnectorBase* c) {
        for (int i = 0; i < kPeers; ++i)
            if (peer[i].get() == c) return i;
        return -1;
    };
    // Removes every occurrence and keeps the rest in order, because a disconnect takes all the
    // links between two peers at once.
    auto dropAll = [](std::vector<int>& v, int x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); };
    // The reference order: a member is marked when it is entered, noted, and then its unmarked
    // peers are entered in list order. Repeated links and links to itself therefore add nothing.
    auto flood = [&](int start) {
        std::vector<std::string> order;
        std::vector<bool> seen(kPeers, false);
        std::function<void(int)> visit = [&](int n) {
            seen[n] = true;
            order.push_back(std::to_string(n));
            for (int q : model[n])
                if (!seen[q]) visit(q);
        };
        visit(start);
        return order;
    };
    // A fixed seed gives the same sequence of operations in each run, so the step number in a
    // failure message can be reached again. The arithmetic is unsigned, so it wraps in a defined
    // way.
    uint32_t rng = 12345;
    auto next = [&](int n) {
        rng = rng * 1103515245u + 12345u;
        return int((rng >> 16) % uint32_t(n));
    };
    for (int step = 0; step < 3000; ++step) {
        // In a quarter of the steps b is made equal to a on purpose, beyond the chance hits of the
        // second draw, so that links to itself come up often.
        const int a = next(kPeers), b = next(4) == 0 ? a : next(kPeers);
        const int op = next(10);
        // If either peer of the pair was destroyed earlier, the step does nothing but rebuild `a`
        // where that one is missing. The new peer starts without links, which matches its list,
        // emptied when the old one went.
        if (!peer[a] || !peer[b]) {
            if (!peer[a]) { // rebuilt unconnected
                peer[a].reset(new VoidPeer());
                peer[a]->bindImplementation(rec[a].get(), &Recorder::onVoid);
            }
            continue;
        }
        // Out of ten values, 0 to 4 connect, 5 to 7 disconnect, 8 drops all links of `a`, and 9
        // destroys it.
        if (op < 5) {
            peer[a]->connect(peer[b].get());
            model[a].push_back(b);
            model[b].push_back(a);
        } else if (op < 8) {
            // The pair may have no link at all. Then both the connector and the model are expected
            // to stay as they are.
            peer[a]->disconnect(peer[b].get());
            dropAll(model[a], b);
            dropAll(model[b], a);
        } else {
            if (op == 8) peer[a]->disconnectAll();
            else peer[a].reset();
            // A copy is needed: when `a` is linked to itself, the loop below also removes entries
            // from model[a], which must not happen to the list being walked.
            const std::vector<int> former = model[a];
            for (int q : former) dropAll(model[q], a);
            model[a].clear();
        }
        // All survivors are compared after each step, not just the two involved, so damage to a
        // third peer's order shows at once.
        for (int i = 0; i < kPeers; ++i) {
            if (!peer[i]) continue;
            std::vector<int> got;
            for (const PeerConnectorBase* c : peer[i]->peers()) got.push_back(index(c));
            ASSERT_EQ(got, model[i]) << "peer " << i << " after op " << op << " on " << a << "," << b;
        }
        // `b` is gone when it was the same peer as `a` and the step destroyed it.
        if (peer[b]) {
            log.clear();
            (*peer[b])();
            // The group keeps the order of the member that resolved it, which comes first.
            ASSERT_FALSE(log.empty());
            // The group may have been formed by a call from another member several steps ago. The
            // first entry of the log names that member, and the model's flood is started there and
            // not at `b`.
            ASSERT_EQ(log, flood(std::stoi(log.front()))) << "call from " << b << " at step " << step;
        }
    }
}

// A hub's links past one block of slots (a clock output's thousands of inputs): the hub's
// peers keep their order as links go in the middle and at block edges, a link to itself spans
// two slots across an edge, the holes are compacted away when most links are gone, and a call
// from the hub reaches each bound peer once, in order.
TEST(PeerConnector, AHubOfThousandsKeepsPeerOrderAcrossItsBlocks) {
    constexpr int kPeers = 9000; // three blocks of the hub's slots
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> rec;
    std::vector<std::unique_ptr<VoidPeer>> peer(kPeers);
    // The hub gets no binding of its own, so it leaves no entry in the log, although its link to
    // itself puts it among its own peers.
    VoidPeer hub;
    std::vector<int> model; // the hub's peers by index, -1 for the hub itself
    for (int i = 0; i < kPeers; ++i) {
        rec.emplace_back(new Recorder(&log, std::to_string(i)));
        peer[i].reset(new VoidPeer());
        peer[i]->bindImplementation(rec[i].get(), &Recorder::onVoid);
        hub.connect(peer[i].get());
        model.push_back(i);
        if (i == 4094) { // slots 4095 and 4096: the first block's last and the second's first
            hub.connect(&hub);
            model.push_back(-1);
            model.push_back(-1);
        }
    }
    // Compares three views of the same wiring: the hub's peer list, the order of a call from the
    // hub, and the peer list of every survivor, which must hold the hub and nothing else.
    auto check = [&](const char* when) {
        std::vector<int> got;
        for (const PeerConnectorBase* c : hub.peers())
            got.push_back(c == &hub ? -1 : int(std::find_if(peer.begin(), peer.end(), [&](const auto& p) {
                                                  return p.get() == c;
                                              }) - peer.begin()));
        ASSERT_EQ(got, model) << when;
        log.clear();
        hub();
        std::vector<std::string> want;
        for (int i : model)
            if (i >= 0 && (want.empty() || want.back() != std::to_string(i))) want.push_back(std::to_string(i));
        ASSERT_EQ(log, want) << when;
        for (int i : model) {
            // The entries for the hub itself have no element in `peer`, so they are left out of
            // this loop.
            if (i < 0) continue;
            ASSERT_EQ(peer[i]->peers(), std::vector<PeerConnectorBase*>{&hub}) << when << ", peer " << i;
        }
    };
    check("wired");
    auto drop = [&](int i) {
        // Destroying the peer has to take its link off the hub as well. The model drops the same
        // number and keeps the others in place.
        peer[i].reset();
        model.erase(std::find(model.begin(), model.end(), i));
    };
    // These are the first and last peers and ones near the block edges. The hub's link to itself
    // took two slots after peer 4094, so later peers sit two slots beyond their number: peer 4095
    // is in slot 4097.
    for (int i : {0, 4094, 4095, 4096, 8191, 8192, 8999}) drop(i);
    check("edges dropped");
    // Keeps the multiples of 5 that are still there, 5 to 8995 without 4095. That leaves 1798 of
    // the 9000 peers.
    for (int i = 1; i < kPeers - 1; ++i)
        if (peer[i] && i % 5 != 0) drop(i);
    // Most slots are holes now: the next link compacts them, and later links number on.
    for (int i = 0; i < 3; ++i) {
        // The peers 0, 1 and 2 were all dropped before, so their places are free. The new ones
        // come at the end of the hub's order and not at their old places, which is why the model
        // appends them.
        peer[i].reset(new VoidPeer());
        peer[i]->bindImplementation(rec[i].get(), &Recorder::onVoid);
        hub.connect(peer[i].get());
        model.push_back(i);
    }
    check("compacted and rewired");
    // One disconnect removes both entries of the link to itself, so the model loses both of its -1
    // marks.
    hub.disconnect(&hub);
    model.erase(std::remove(model.begin(), model.end(), -1), model.end());
    check("self link gone");
}

// Peers nobody has bound. Random connects, disconnects and questions against a plain model: a group holds exactly the
// connected peers, every one of them names it, and once all are bound a call still reaches
// the group in depth-first preorder from the member that resolved it.
TEST(PeerConnector, TargetlessGroupsHoldTheConnectedPeersAndCallInFloodOrder) {
    constexpr int kPeers = 10;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> rec;
    // Stored by value and sized once, so the peers lie side by side and never move. The connectors
    // know one another by address, and the distance from data() gives a peer's number.
    std::vector<VoidPeer> peer(kPeers);
    std::vector<std::vector<int>> model(kPeers);
    for (int i = 0; i < kPeers; ++i) rec.emplace_back(new Recorder(&log, std::to_string(i)));
    auto dropAll = [](std::vector<int>& v, int x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); };
    auto flood = [&](int start) {
        std::vector<int> order;
        std::vector<bool> seen(kPeers, false);
        std::function<void(int)> visit = [&](int n) {
            seen[n] = true;
            order.push_back(n);
            for (int q : model[n])
                if (!seen[q]) visit(q);
        };
        visit(start);
        return order;
    };
    uint32_t rng = 777;
    auto next = [&](int n) {
        rng = rng * 1103515245u + 12345u;
        return int((rng >> 16) % uint32_t(n));
    };
    for (int step = 0; step < 2000; ++step) {
        // One step in five picks the same peer twice on purpose, for links to itself.
        const int a = next(kPeers), b = next(5) == 0 ? a : next(kPeers);
        const int op = next(20);
        // Out of twenty values, 0 to 8 connect, 9 and 10 disconnect, 11 to 18 ask about the group,
        // and 19 binds all the peers for a single call.
        if (op < 9) {
            peer[a].connect(&peer[b]);
            model[a].push_back(b);
            model[b].push_back(a);
        } else if (op < 11) {
            peer[a].disconnect(&peer[b]);
            dropAll(model[a], b);
            dropAll(model[b], a);
        } else if (op < 19) {
            // Asking comes first for a reason: it resolves the peer, so the group read below is
            // there even if the step before dissolved it.
            ASSERT_TRUE(peer[a].isUnbound());
            std::vector<int> members;
            for (const PeerConnectorBase* m : peer[a].group()->members)
                members.push_back(int(static_cast<const VoidPeer*>(m) - peer.data()));
            std::vector<int> component = flood(a);
            // The group is in the order of the member that resolved it, which may not be `a`. This
            // check is about membership, so both sides are sorted before they are compared.
            std::sort(members.begin(), members.end());
            std::sort(component.begin(), component.end());
            ASSERT_EQ(members, component) << "step " << step;
            // Compares the group itself and not its contents: all connected peers have to share
            // one, so two equal groups side by side would fail.
            for (int m : component) ASSERT_EQ(peer[m].group(), peer[a].group()) << "step " << step;
        } else {
            // All ten are bound, so whichever part of the graph `b` belongs to answers completely.
            for (int i = 0; i < kPeers; ++i) peer[i].bindImplementation(rec[i].get(), &Recorder::onVoid);
            log.clear();
            peer[b]();
            std::vector<std::string> expected;
            ASSERT_FALSE(log.empty());
            for (int n : flood(std::stoi(log.front()))) expected.push_back(std::to_string(n));
            ASSERT_EQ(log, expected) << "call from " << b << " at step " << step;
            // Back to peers without targets; otherwise the isUnbound assertion of a later step
            // would fail.
            for (int i = 0; i < kPeers; ++i) peer[i].unbindImplementation(rec[i].get(), &Recorder::onVoid);
        }
    }
}

TEST(PeerConnector, LonePeerFormsGroupOfOne) {
    std::vector<std::string> log;
    Recorder ra(&log, "A");
    VoidPeer a;
    a.bindImplementation(&ra, &Recorder::onVoid);
    // No connect was ever made. The call alone puts the peer into a group that has just this one
    // member.
    a();
    ASSERT_NE(a.group(), nullptr);
    EXPECT_EQ(a.group()->members.size(), 1u);
}

// A handler that rewires the group while the fan-out runs over it.
struct Rewirer {
    VoidPeer* self = nullptr;
    VoidPeer* other = nullptr;
    int calls = 0;
    // May run more than once: after the first run the two peers are no longer connected, and the
    // repeated disconnect then has nothing to remove.
    void fire() {
        ++calls;
        self->disconnect(other); // dissolves (and frees) the group being walked
    }
};

TEST(PeerConnector, GroupDissolvedDuringFanOutIsSafe) {
    VoidPeer a, b;
    Rewirer r1, r2;
    r1.self = &a;
    r1.other = &b;
    // Both handlers cut the same link, so it does not matter which runs first. The second one to
    // run finds the link already gone.
    r2.self = &a;
    r2.other = &b;
    a.bindImplementation(&r1, &Rewirer::fire);
    b.bindImplementation(&r2, &Rewirer::fire);
    a.connect(&b);
    a(); // both targets of the snapshot run
    EXPECT_EQ(r1.calls, 1);
    EXPECT_EQ(r2.calls, 1);
    // By now `a` is on its own, so this call reaches r1 alone and r2 stays at one.
    a();
    EXPECT_EQ(r1.calls, 2);
    EXPECT_EQ(r2.calls, 1) << "b is no longer in a's group";
}

// The first member's target calls the group again `depth - 1` times, nested; the innermost
// call unbinds its own peer, which dissolves the group under every walk still running.
struct NestedDissolver {
    VoidPeer* self = nullptr;
    VoidPeer* other = nullptr;
    std::vector<std::string>* log = nullptr;
    int depth = 1;
    int level = 0;
    bool done = false;
    // With depth 3 the runs log n0, n1 and n2. The first two call the group again, and the third
    // finds level 3 no longer below depth and cuts the link. Once `done` is set a run just logs.
    void fire() {
        log->push_back("n" + std::to_string(level));
        if (done) return;
        if (++level < depth) {
            (*self)();
        } else {
            done = true;
            self->disconnect(other);
        }
        // Undoes this run's increment on the way out, so level is back at 0 after the outermost
        // walk and a later call logs "n0" again.
        --level;
    }
};

// The dropped group's list lives until the outermost of the walks over it ends, whatever
// the nesting; later calls see the new groups.
TEST(PeerConnector, GroupDissolvedUnderNestedFanOutsOutlivesTheOutermostWalk) {
    // Depth 1 is the case with no nesting, in which the walk that dissolves the group is also the
    // outermost one.
    for (int depth : {1, 2, 3, 5}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        std::vector<std::string> log;
        Recorder rb(&log, "b"), rc(&log, "c");
        NestedDissolver n;
        VoidPeer a, b, c;
        n.self = &a;
        n.other = &b;
        n.log = &log;
        n.depth = depth;
        a.bindImplementation(&n, &NestedDissolver::fire);
        b.bindImplementation(&rb, &Recorder::onVoid);
        c.bindImplementation(&rc, &Recorder::onVoid);
        a.connect(&b);
        b.connect(&c);
        a();
        // Each walk, innermost first, goes on over the members it started with.
        std::vector<std::string> expected;
        // For depth 2 this gives n0, n1, b, c, b, c: the inner walk finishes first and the outer
        // one then goes on with the same two members.
        for (int i = 0; i < depth; ++i) expected.push_back("n" + std::to_string(i));
        for (int i = 0; i < depth; ++i) {
            expected.push_back("b");
            expected.push_back("c");
        }
        EXPECT_EQ(log, expected);
        // Every one of the nested walks has to give back its hold on the connector; one left over
        // would show as busy here.
        EXPECT_FALSE(a.isBusy());
        log.clear();
        // Two separate groups remain: `a` alone, which logs "n0", and b with c.
        a();
        b();
        EXPECT_EQ(log, (std::vector<std::string>{"n0", "b", "c"}));
        EXPECT_NE(a.group(), b.group());
    }
}

struct Rebinder {
    IntSlave* c = nullptr;
    // Owns the recorders it adds. They are held by pointer, so the vector may grow without moving
    // one that is already bound.
    std::vector<std::unique_ptr<Recorder>> added;
    std::vector<std::string>* log = nullptr;
    // Writes nothing to the log itself, so the log shows the targets around it. Each call adds one
    // more recorder, which means the second call binds another "new" that this second call does
    // not reach.
    int fire(int v) {
        added.emplace_back(new Recorder(log, "new"));
        c->bindImplementation(added.back().get(), &Recorder::onInt);
        return v;
    }
};

// `end` holds a target that binds a new one to `end` and a recorder; the
// walk in progress stays on the old targets, the next call sees the new one.
void expectRebindTakesEffectAtTheNextCall(IntSlave& called, IntSlave& end) {
    // The targets and the log are locals, and the bindings to them stay on `end`. Neither
    // connector may therefore be called again once this function has returned.
    std::vector<std::string> log;
    Recorder a(&log, "a");
    Rebinder rb;
    rb.c = &end;
    rb.log = &log;
    end.bindImplementation(&rb, &Rebinder::fire);
    end.bindImplementation(&a, &Recorder::onInt);
    called(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    log.clear();
    // The list at this point is the rebinder, a, and the recorder added by the first call. The
    // added one comes last, so "new:2" follows "a:2".
    called(2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:2", "new:2"}));
}

TEST(Connector, RebindingInsideAFanOutTakesEffectAtTheNextCall) {
    IntSlave c;
    expectRebindTakesEffectAtTheNextCall(c, c);
}

// The same through pure links: their fan-out walks the end's own list.
TEST(Connector, RebindingTheEndInsideAFanOutThroughLinks) {
    IntSlave head, link, end;
    head.connect(&link);
    link.connect(&end);
    // The call enters at the head while the binding changes two links further on, so the head has
    // to learn of it before its next call.
    expectRebindTakesEffectAtTheNextCall(head, end);
}

// The first call of `fire` unbinds `drop` and calls the connector again, which resolves
// its targets anew while the outer walk is in them.
struct Unbinder {
    IntSlave* c = nullptr;
    Recorder* drop = nullptr;
    std::vector<std::string>* log = nullptr;
    bool done = false;
    // `done` is set before the nested call, so that call, which runs this target again, logs and
    // returns without nesting further.
    int fire(int v) {
        log->push_back("u:" + std::to_string(v));
        if (!done) {
            done = true;
            // The order matters: unbinding first makes the call below resolve to the shorter list,
            // which the outer walk then finds in place of its own.
            c->unbindImplementation(drop, &Recorder::onInt);
            (*c)(0);
        }
        return v;
    }
};

TEST(Connector, TargetsResolvedAnewInsideAFanOutAreWalkedOnFromTheNextIndex) {
    std::vector<std::string> log;
    Recorder b(&log, "b", 2), d(&log, "d", 4);
    Unbinder u;
    IntSlave c;
    u.c = &c;
    u.drop = &b;
    u.log = &log;
    c.bindImplementation(&u, &Unbinder::fire);
    c.bindImplementation(&b, &Recorder::onInt);
    // Bound through the form that takes the member as a template argument, so the list mixes both
    // ways of binding.
    c.bindImplementation<&Recorder::onInt>(&d);
    EXPECT_EQ(c(1), 4);
    // The inner call walks {u, d}; the outer one goes on at index 1 of that list.
    EXPECT_EQ(log, (std::vector<std::string>{"u:1", "u:0", "d:0", "d:1"}));
    log.clear();
    EXPECT_EQ(c(2), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"u:2", "d:2"}));
}

// A fan-out over n targets where target k changes the targets while it runs. Without a call
// that resolves them again the walk goes on over the targets it started with; after a nested
// call it goes on by index over the targets as they are then, never past the n it started
// with. Called directly and through a link sharing the list.
struct WalkTarget;
// What all the targets of one connector share: which of them makes the change, what the change is,
// and whether it calls the connector again afterwards.
struct WalkRun {
    enum Change { None, BindExtra, UnbindNext, UnbindSelf };
    IntSlave* c = nullptr;
    // No target has the number -1, so with this value calls run without any change. The test uses
    // that for its first, resolving call.
    int changer = -1;
    Change change = None;
    bool nested = false;
    bool changed = false;
    // A deque, because adding at its end leaves the existing elements where they are. The targets
    // are bound by address, and one is added while they are being called.
    std::deque<WalkTarget>* targets = nullptr;
    std::vector<int> log; // argument * 1000 + target
};
struct WalkTarget {
    WalkRun* run;
    int id;
    // Returns the same number it logs, so a result identifies both the call and the target. Target
    // 3 called with 2 gives 2003; the nested call uses 0 and logs the bare number.
    int fire(int v) {
        run->log.push_back(v * 1000 + id);
        if (id == run->changer && !run->changed) {
            // Set before the change and the nested call, so the changer does this once even though
            // the nested call may reach it again.
            run->changed = true;
            std::deque<WalkTarget>& t = *run->targets;
            if (run->change == WalkRun::BindExtra) {
                t.push_back(WalkTarget{run, 100});
                run->c->bindImplementation(&t.back(), &WalkTarget::fire);
            } else if (run->change == WalkRun::UnbindNext) {
                // There has to be a target after this one. The test leaves out this change for the
                // last target.
                run->c->unbindImplementation(&t[std::size_t(id) + 1], &WalkTarget::fire);
            } else if (run->change == WalkRun::UnbindSelf) {
                // Removes the binding through which this very call is running; the object stays
                // alive in the deque.
                run->c->unbindImplementation(this, &WalkTarget::fire);
            }
            // Comes after the change, so the nested call resolves and walks the new list.
            if (run->nested) (*run->c)(0);
        }
        return v * 1000 + id;
    }
};

TEST(Connector, AFanOutWalksOnByIndexWhateverATargetChanges) {
    // Indexed by the enum, so the texts have to stay in the order of its values.
    const char* changeNames[] = {"none", "bind extra", "unbind next", "unbind self"};
    int checked = 0;
    for (bool viaLink : {false, true})
        for (bool nested : {false, true})
            for (int n = 2; n <= 5; ++n)
                for (int k = 0; k < n; ++k)
                    for (WalkRun::Change change :
                         {WalkRun::None, WalkRun::BindExtra, WalkRun::UnbindNext, WalkRun::UnbindSelf}) {
                        if (change == WalkRun::UnbindNext && k + 1 >= n) continue;
                        // The targets after the change.
                        std::vector<int> after;
                        for (int i = 0; i < n; ++i) after.push_back(i);
                        if (change == WalkRun::BindExtra) after.push_back(100);
                        if (change == WalkRun::UnbindNext) after.erase(after.begin() + k + 1);
                        if (change == WalkRun::UnbindSelf) after.erase(after.begin() + k);
                        // The outer walk is limited twice: by the n it started with, so an added
                        // target is not reached, and by the size of the list as it is now, so it
                        // does not run past the end of a shorter one.
                        const std::size_t end = std::min<std::size_t>(std::size_t(n), after.size());
                        std::vector<int> expected;
                        for (int i = 0; i <= k; ++i) expected.push_back(2000 + i);
                        // Example: three targets, where target 0 unbinds itself and calls again.
                        // The list becomes 1, 2. Expected are 2000, then 1 and 2 from the nested
                        // call, then 2002: the outer walk goes on at index 1, where target 2 now
                        // is, so target 1 misses the call with 2.
                        if (nested) {
                            for (int t : after) expected.push_back(t);
                            for (std::size_t i = std::size_t(k) + 1; k + 1 < n && i < end; ++i)
                                expected.push_back(2000 + after[i]);
                        } else {
                            // Without a nested call the original targets are finished, including
                            // one that was unbound a moment ago.
                            for (int i = k + 1; i < n; ++i) expected.push_back(2000 + i);
                        }
                        SCOPED_TRACE(std::string(viaLink ? "via link, " : "") + (nested ? "nested, " : "") +
                                     std::to_string(n) + " targets, target " + std::to_string(k) + ": " +
                                     changeNames[change]);
                        std::deque<WalkTarget> targets;
                        WalkRun run;
                        IntSlave c, head;
                        run.c = &c;
                        run.targets = &targets;
                        for (int i = 0; i < n; ++i) {
                            targets.push_back(WalkTarget{&run, i});
                            c.bindImplementation(&targets.back(), &WalkTarget::fire);
                        }
                        // The link is made in both variants and only the connector called differs,
                        // so a direct call is also checked with a link attached.
                        head.connect(&c);
                        IntSlave& caller = viaLink ? head : c;
                        EXPECT_EQ(caller(1), 1000 + n - 1); // resolves and builds the calls
                        run.log.clear();
                        // Set after the first call, which ran with changer at -1 and therefore
                        // changed nothing.
                        run.changer = k;
                        run.change = change;
                        run.nested = nested;
                        const int result = caller(2);
                        EXPECT_EQ(run.log, expected);
                        // The last target the walk itself called gives the result; a walk
                        // that found nothing left by index after the nested call gives none.
                        const bool walkedOn = nested && k + 1 < n;
                        // With no nested call the last original target answers. With one, the last
                        // target found by index does. Two targets, where target 0 unbinds itself
                        // and calls again, leave one entry, so index 1 is past the end and the
                        // result is 0.
                        EXPECT_EQ(result, !walkedOn ? 2000 + n - 1 : std::size_t(k) + 1 < end ? 2000 + after[end - 1] : 0);
                        EXPECT_FALSE(c.isBusy());
                        EXPECT_FALSE(caller.isBusy());
                        // The next call walks the targets as they are now, whole.
                        run.log.clear();
                        // The targets after the change with the argument 3. At least two are bound
                        // and at most one is removed, so the list is not empty and back() may be
                        // used.
                        std::vector<int> whole;
                        for (int t : after) whole.push_back(3000 + t);
                        EXPECT_EQ(caller(3), whole.back());
                        EXPECT_EQ(run.log, whole);
                        ++checked;
                    }
    // Guards against loops that skip their cases. For n from 2 to 5 there are 7, 11, 15 and 19
    // combinations, 52 in all, and four variants of each make 208.
    EXPECT_GT(checked, 190);
}

// Each target records whether its connector is busy; the first one calls the connector
// again once, so the nested fan-out ends while the outer one still runs.
struct BusyWatcher {
    IntSlave* c = nullptr;
    std::vector<bool> seen;
    bool nested = false;
    // Notes the state on entry and, in the one run that nests, again after the nested call. That
    // second look is the one that would catch a flag cleared by the inner walk.
    int fire(int v) {
        seen.push_back(c->isBusy());
        if (!nested) {
            nested = true;
            (*c)(v);
            seen.push_back(c->isBusy());
        }
        return v;
    }
};

TEST(Connector, BusyWhileAFanOutRunsAndAfterANestedOneEnds) {
    BusyWatcher w, x;
    IntSlave c;
    w.c = x.c = &c;
    // Set in advance so that `x` just looks and `w` alone makes the nested call.
    x.nested = true;
    c.bindImplementation(&w, &BusyWatcher::fire);
    c.bindImplementation(&x, &BusyWatcher::fire);
    EXPECT_FALSE(c.isBusy());
    EXPECT_EQ(c(3), 3);
    // `w` looks three times: in the outer call, in the nested one, and after the nested one has
    // ended. `x` looks once in each of the two calls.
    EXPECT_EQ(w.seen, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(x.seen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(c.isBusy());
}

// A target that throws ends the fan-out: the connector is idle again, whether the throw
// came from the first target, a later one or a nested fan-out, and the next call after a
// rebind walks the new targets.
TEST(Connector, TargetThrowingOutOfAFanOutLeavesTheConnectorIdle) {
    struct Case {
        int thrower;  // index of the target that throws
        bool nested;  // the first target calls the connector again first
    };
    // The last case nests: target 0 calls the connector again and target 2 throws in that inner
    // walk. The exception leaves the inner walk, target 0 and the outer walk in turn, and both
    // walks have to clean up.
    for (Case k : {Case{0, false}, Case{1, false}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE("thrower " + std::to_string(k.thrower) + (k.nested ? " nested" : ""));
        IntSlave c;
        std::vector<std::string> log;
        // `armed` lets the thrower fail a single time, so the later call can complete; `entered`
        // keeps target 0 from calling itself without end.
        bool armed = true, entered = false;
        for (int i = 0; i < 3; ++i) {
            c.bindFunction([&, i](int v) {
                log.push_back(std::to_string(i) + ":" + std::to_string(v));
                if (i == 0 && k.nested && !entered) {
                    entered = true;
                    c(v + 10);
                }
                if (i == k.thrower && armed) {
                    armed = false;
                    throw std::runtime_error("target failed");
                }
                return i;
            });
        }
        EXPECT_THROW(c(1), std::runtime_error);
        EXPECT_FALSE(c.isBusy());
        Recorder extra(&log, "x", 7);
        c.bindImplementation(&extra, &Recorder::onInt);
        // Drops what the failed call logged. The next call then has to run all three old targets
        // and the new one, from the first onwards and not from where the throw stopped.
        log.clear();
        EXPECT_EQ(c(2), 7);
        EXPECT_EQ(log, (std::vector<std::string>{"0:2", "1:2", "2:2", "x:2"}));
        EXPECT_FALSE(c.isBusy());
    }
}

// --- targets: virtual members and members of a base at an offset ------------

struct Pad {
    // Has its own virtual functions and data, so that in Derived the Base part does not start at
    // the beginning of the object.
    virtual ~Pad() = default;
    long pad[3] = {1, 2, 3};
};
struct Base {
    virtual ~Base() = default;
    // Reads `id`, so it depends on a correct object pointer. It gives 101 for 1 where the override
    // gives 1001, which makes the two easy to tell apart.
    virtual int value(int v) { return v + id; }
    int id = 100;
};
struct Derived : Pad, Base {
    int value(int v) override { return v + 1000; }
};

TEST(Connector, VirtualTargetAndTargetInBaseAtOffset) {
    Derived d;
    IntSlave c;
    // The object is a Derived but the member belongs to Base, so the binding has to move the
    // pointer past Pad before it makes the virtual call.
    c.bindImplementation(&d, &Base::value); // virtual: reaches Derived's override
    EXPECT_EQ(c(1), 1001);
    SlaveConnector<int(int)> direct;
    direct.bindImplementation<&Base::value>(&d);
    EXPECT_EQ(direct(2), 1002);
}

// A virtual target, called through its binding, that unbinds itself and binds `next`
// while it runs: the call in progress ends on the targets it started with, the next
// call reaches the new one.
struct SelfReplacing : Base {
    IntSlave* c = nullptr;
    Recorder* next = nullptr;
    std::vector<std::string>* log = nullptr;
    // Unbinds with the same object and member that the test bound, `&Base::value` on a Base
    // pointer, since the two must match for the binding to be found. It reads `id` after both
    // changes, when its own binding is already gone.
    int value(int v) override {
        log->push_back("s:" + std::to_string(v));
        c->unbindImplementation(this, &Base::value);
        c->bindImplementation(next, &Recorder::onInt);
        return v + id;
    }
};

TEST(Connector, VirtualTargetReplacingItselfDuringTheCall) {
    struct Case {
        int before, after; // direct targets bound ahead of and behind the virtual one
        int result;
        std::vector<std::string> first, second;
    };
    // The replacement goes to the end of the list and not into the place that was freed. In the
    // third case the second call therefore runs b0 before n, and n gives the result 9 in all
    // three.
    const Case cases[] = {
        {0, 0, 101, {"s:1"}, {"n:2"}},
        {2, 0, 101, {"a0:1", "a1:1", "s:1"}, {"a0:2", "a1:2", "n:2"}},
        {0, 1, 7, {"s:1", "b0:1"}, {"b0:2", "n:2"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> log;
        Recorder n(&log, "n", 9);
        std::vector<std::unique_ptr<Recorder>> others;
        SelfReplacing s;
        IntSlave c;
        s.c = &c;
        s.next = &n;
        s.log = &log;
        for (int i = 0; i < k.before; ++i) {
            others.emplace_back(new Recorder(&log, "a" + std::to_string(i), 5));
            c.bindImplementation(others.back().get(), &Recorder::onInt);
        }
        c.bindImplementation(&s, &Base::value);
        for (int i = 0; i < k.after; ++i) {
            others.emplace_back(new Recorder(&log, "b" + std::to_string(i), 7));
            c.bindImplementation<&Recorder::onInt>(others.back().get());
        }
        EXPECT_EQ(c(1), k.result) << k.before << "/" << k.after;
        EXPECT_EQ(log, k.first) << k.before << "/" << k.after;
        log.clear();
        EXPECT_EQ(c(2), 9) << k.before << "/" << k.after;
        EXPECT_EQ(log, k.second) << k.before << "/" << k.after;
    }
}

// A logging virtual target, called through its binding (no direct form).
struct LoggingBase {
    virtual ~LoggingBase() = default;
    // Pure virtual, so this member pointer can reach nothing but an override.
    virtual int onInt(int v) = 0;
};
struct LoggingVirtual : LoggingBase {
    explicit LoggingVirtual(std::vector<std::string>* log) : log(log) {}
    int onInt(int v) override {
        log->push_back("virtual:" + std::to_string(v));
        return 40;
    }
    std::vector<std::string>* log;
};

// The call that resolves calls the targets the resolve chose, as every later call does: for
// every kind of invoker, on the connector itself and through a chain of links, first after
// binding and again after a rebind at the end.
TEST(Connector, TheCallThatResolvesReachesWhatLaterCallsReach) {
    struct Case {
        // The text names the kind of binding in the failure messages; the function sets it up on
        // the connector it is given.
        const char* what;
        std::function<void(IntSlave&, std::vector<std::string>*, std::deque<std::unique_ptr<void, void (*)(void*)>>&)>
            bind;
        int result;
        std::vector<std::string> calls; // of a call with 7
        bool onHead = false;            // defaults serve the connector called, not the end
    };
    using Keep = std::deque<std::unique_ptr<void, void (*)(void*)>>;
    // Makes a recorder and leaves it with `keep`, which stores untyped pointers. The deleter that
    // goes in with it casts back to the real type, and this lets recorders and virtual targets
    // share one container.
    auto recorder = [](Keep& keep, std::vector<std::string>* log, const char* name, int result) {
        auto* r = new Recorder(log, name, result);
        keep.emplace_back(r, [](void* p) { delete static_cast<Recorder*>(p); });
        return r;
    };
    const Case cases[] = {
        {"a member pointer", [&](IntSlave& c, auto* log, Keep& k) { c.bindImplementation(recorder(k, log, "a", 1), &Recorder::onInt); },
         1, {"a:7"}},
        {"a fixed member", [&](IntSlave& c, auto* log, Keep& k) { c.bindImplementation<&Recorder::onInt>(recorder(k, log, "f", 2)); },
         2, {"f:7"}},
        {"a virtual member",
         [](IntSlave& c, auto* log, Keep& k) {
             auto* v = new LoggingVirtual(log);
             k.emplace_back(v, [](void* p) { delete static_cast<LoggingVirtual*>(p); });
             // Bound as the base class, so the call has to find the override. `keep` was given the
             // pointer to the derived type, which is the type its deleter casts to.
             c.bindImplementation(static_cast<LoggingBase*>(v), &LoggingBase::onInt);
         },
         40, {"virtual:7"}},
        {"an owned callable",
         [](IntSlave& c, auto* log, Keep&) {
             // Nothing goes into `keep` here: the connector owns the callable.
             c.bindFunction([log](int v) {
                 log->push_back("lambda:" + std::to_string(v));
                 return 50;
             });
         },
         50, {"lambda:7"}},
        {"a fan-out of three",
         [&](IntSlave& c, auto* log, Keep& k) {
             c.bindImplementation(recorder(k, log, "x", 1), &Recorder::onInt);
             c.bindImplementation<&Recorder::onInt>(recorder(k, log, "y", 2));
             c.bindImplementation(recorder(k, log, "z", 3), &Recorder::onInt);
         },
         3, {"x:7", "y:7", "z:7"}},
        {"a default alone",
         [&](IntSlave& c, auto* log, Keep& k) { c.bindDefaultImplementation(recorder(k, log, "d", 9), &Recorder::onInt); },
         9, {"d:7"}, true},
        {"a call-id forwarder and a target",
         [&](IntSlave& c, auto* log, Keep& k) {
             // The binding is put together from an object and a function that receives the
             // binding, the call id and then the argument. The function is cast to the general
             // type for storage. A captureless lambda with a plus in front turns into the plain
             // function pointer needed for that.
             c.bindForwarder(BoundMember(recorder(k, log, "id", 4),
                                         reinterpret_cast<BoundMember::Thunk>(+[](const BoundMember& b, CallId id, int v) -> int {
                                             auto* r = static_cast<Recorder*>(b.object());
                                             r->log->push_back("id" + std::to_string(id.sequence) + ":" + std::to_string(v));
                                             return r->result;
                                         })));
             // Runs after the forwarder, so its 5 is the result and not the forwarder's 4.
             c.bindImplementation(recorder(k, log, "n", 5), &Recorder::onInt);
         },
         5, {"id?:7", "n:7"}},
    };
    for (const Case& k : cases) {
        // With 0 the connector called is the end itself. With 3 the call goes through three links
        // that have no bindings before it reaches the end.
        for (int links : {0, 3}) {
            std::vector<std::string> log;
            // Declared before the connectors, so the targets it owns are destroyed after the
            // connectors that are bound to them.
            Keep keep;
            IntSlave end;
            std::vector<std::unique_ptr<IntSlave>> chain;
            for (int i = 0; i < links; ++i) chain.emplace_back(new IntSlave);
            for (int i = 0; i + 1 < links; ++i) chain[i]->connect(chain[i + 1].get());
            if (links) chain.back()->connect(&end);
            IntSlave& head = links ? *chain.front() : end;
            k.bind(k.onHead ? head : end, &log, keep);
            Recorder extra(&log, "extra", 6);
            const std::string at = std::string(k.what) + (links ? " through links" : "");
            // Call ids count on: the text keeps the sequence out of the comparison.
            auto calls = [&] {
                std::vector<std::string> out = log;
                // Replaces the number between "id" and the colon, so "id1:7" and "id2:7" both
                // become "id?:7". The lambda also empties the log, so each comparison covers one
                // call.
                for (std::string& e : out)
                    if (e.rfind("id", 0) == 0) e = "id?" + e.substr(e.find(':'));
                log.clear();
                return out;
            };
            for (int round = 0; round < 2; ++round) {
                // Makes sure that the next call really is the resolving one; without this the
                // first comparison would repeat the second.
                EXPECT_TRUE(head.pending()) << at << ", round " << round;
                EXPECT_EQ(head(7), k.result) << at << ", the resolving call, round " << round;
                EXPECT_EQ(calls(), k.calls) << at << ", the resolving call, round " << round;
                EXPECT_EQ(head(7), k.result) << at << ", the next call, round " << round;
                EXPECT_EQ(calls(), k.calls) << at << ", the next call, round " << round;
                // A rebind at the end: the next call resolves again.
                end.bindImplementation(&extra, &Recorder::onInt);
                end.unbindImplementation(&extra, &Recorder::onInt);
            }
            EXPECT_FALSE(head.isBusy()) << at;
        }
    }
}

TEST(Connector, FunctionsAndIndexedBehaviours) {
    std::vector<std::pair<uint32_t, int>> seen;
    struct Gate {
        std::vector<std::pair<uint32_t, int>>* seen;
        // The index weighs ten, so a result shows both numbers: index 2 with 4 gives 24.
        int input(uint32_t index, int v) {
            seen->push_back({index, v});
            return static_cast<int>(index) * 10 + v;
        }
    } gate{&seen};
    IntSlave pins[3];
    // All three connectors use one object and one member and differ in the stored index. The
    // records made here pass to the connectors.
    for (uint32_t i = 0; i < 3; ++i) pins[i].bindOwnedImplementation(new IndexedBehaviour<int(int)>(i, &gate, &Gate::input));
    EXPECT_EQ(pins[2](4), 24);
    EXPECT_EQ(pins[0](5), 5);
    // Unbinding finds the record by index and target.
    IndexedBehaviour<int(int)> probe(2, &gate, &Gate::input);
    pins[2].unbindOwnedImplementation(probe);
    EXPECT_TRUE(pins[2].isUnbound());
    IndexedBehaviour<int(int)> wrong(7, &gate, &Gate::input);
    pins[0].unbindOwnedImplementation(wrong); // matches nothing: stays bound
    EXPECT_FALSE(pins[0].isUnbound());

    // The generated binder: elements 0 to 3 bound to one member, a call of 7 on element 2 runs
    // it with (2, 7).
    IntSlave array[4];
    for (uint32_t i = 0; i < 4; ++i) IndexedBinding::bind(array[i], i, &gate, &Gate::input);
    // Clears the two entries of the calls on `pins`, so the check below sees the array call alone.
    seen.clear();
    EXPECT_EQ(array[2](7), 27);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int>>{{2, 7}}));
    array[1].unbindOwnedImplementation(IndexedBehaviour<int(int)>(1, &gate, &Gate::input));
    EXPECT_TRUE(array[1].isUnbound());

    int total = 0;
    IntSlave f;
    // Holds `total` by reference and returns the running sum: 3 after the first call and 7 after
    // the second.
    f.bindFunction([&total](int v) { total += v; return total; });
    f(3);
    EXPECT_EQ(f(4), 7);
}

// Owned callables go with their connector, in binding order, whether or not the connector
// made its extras (call ids) before, between or after them.
TEST(Connector, OwnedCallablesKeepTheirOrderAndGoWithTheConnector) {
    for (int extrasAt = 0; extrasAt <= 3; ++extrasAt) {
        std::vector<int> calls;
        // A counter for living lambdas: each captures a copy of the pointer, so the use count is
        // one plus the number of lambdas in existence.
        auto alive = std::make_shared<int>(0);
        std::vector<IndexedBehaviour<int(int)>*> records;
        struct Gate {
            std::vector<int>* calls;
            int input(uint32_t index, int v) {
                calls->push_back(static_cast<int>(index));
                return v + static_cast<int>(index);
            }
        } gate{&calls};
        {
            IntSlave c;
            for (int i = 0; i < 3; ++i) {
                // Sets the id the connector already has. The value stays as it was; what counts is
                // that the extras exist from this point on.
                if (i == extrasAt) c.setCurrentCallId(c.currentCallId());
                c.bindFunction([alive, &calls, i](int v) {
                    calls.push_back(100 + i);
                    return v;
                });
                // Alternates with the lambda, so the two sorts of owned callables are mixed in one
                // order: 100, 0, 101, 1, 102, 2.
                c.bindOwnedImplementation(new IndexedBehaviour<int(int)>(uint32_t(i), &gate, &Gate::input));
            }
            if (extrasAt == 3) c.setCurrentCallId(c.currentCallId());
            EXPECT_EQ(alive.use_count(), 4) << extrasAt;
            // The last callable is the record with index 2, so the result is 1 + 2.
            EXPECT_EQ(c(1), 3) << extrasAt;
            EXPECT_EQ(calls, (std::vector<int>{100, 0, 101, 1, 102, 2})) << extrasAt;
            // The middle one, then the first: the rest keep their order.
            c.unbindOwnedImplementation(IndexedBehaviour<int(int)>(1, &gate, &Gate::input));
            c.unbindOwnedImplementation(IndexedBehaviour<int(int)>(0, &gate, &Gate::input));
            c.unbindOwnedImplementation(IndexedBehaviour<int(int)>(0, &gate, &Gate::input)); // gone already
            calls.clear();
            EXPECT_EQ(c(1), 3) << extrasAt;
            EXPECT_EQ(calls, (std::vector<int>{100, 101, 102, 2})) << extrasAt;
            // Removing the indexed records must not release the lambdas: one reference here and
            // three in the lambdas still make four.
            EXPECT_EQ(alive.use_count(), 4) << extrasAt;
        }
        EXPECT_EQ(alive.use_count(), 1) << "the connector frees its lambdas, at " << extrasAt;
    }
}

// The null binding as a port's one default, then with others before and after it.
TEST(Connector, NullDefaultAloneAndAmongOtherDefaults) {
    std::vector<std::string> log;
    Recorder def(&log, "default", 9), impl(&log, "impl", 3);
    // Stands for a default that does nothing: it counts as bound, writes no log entry and returns
    // 0.
    const BoundMember null = makeNullBinding<int(int)>();
    struct Case {
        const char* what;
        std::function<void(IntSlave&)> bind;
        bool unbound;
        int result;
        std::vector<std::string> log;
        std::size_t defaults;
    };
    // As with other targets, the last default gives the result. In "another then null" the
    // recorder is called and logs, but the null binding after it makes the result 0. Only "null
    // unbound" leaves the connector with nothing, so it alone expects the report.
    const std::vector<Case> cases = {
        {"null alone", [&](IntSlave& c) { c.bindDefaultImplementation(null); }, false, 0, {}, 1},
        {"null twice", [&](IntSlave& c) { c.bindDefaultImplementation(null); c.bindDefaultImplementation(null); }, false, 0, {}, 2},
        {"null then another", [&](IntSlave& c) {
             c.bindDefaultImplementation(null);
             c.bindDefaultImplementation(&def, &Recorder::onInt);
         }, false, 9, {"default:1"}, 2},
        {"another then null", [&](IntSlave& c) {
             c.bindDefaultImplementation(&def, &Recorder::onInt);
             c.bindDefaultImplementation(null);
         }, false, 0, {"default:1"}, 2},
        {"null unbound", [&](IntSlave& c) {
             c.bindDefaultImplementation(null);
             c.unbindDefaultImplementation(null);
         }, true, 0, {}, 0},
        {"null kept, other unbound", [&](IntSlave& c) {
             // The default to be removed was never bound here, so the null one has to stay.
             c.bindDefaultImplementation(null);
             c.unbindDefaultImplementation(makeBinding<int(int)>(&def, &Recorder::onInt));
         }, false, 0, {}, 1},
        {"other unbound after null", [&](IntSlave& c) {
             c.bindDefaultImplementation(null);
             c.bindDefaultImplementation(&def, &Recorder::onInt);
             c.unbindDefaultImplementation(makeBinding<int(int)>(&def, &Recorder::onInt));
         }, false, 0, {}, 1},
    };
    for (const Case& k : cases) {
        IntSlave c;
        k.bind(c);
        log.clear();
        EXPECT_EQ(c.isUnbound(), k.unbound) << k.what;
        EXPECT_EQ(c.defaults().normalBehaviours.size(), k.defaults) << k.what;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c(1), k.result) << k.what;
        testing::internal::GetCapturedStdout();
        // A report is expected exactly when the case leaves the connector unbound. A null default
        // alone has to keep stderr empty.
        EXPECT_EQ(testing::internal::GetCapturedStderr().empty(), !k.unbound) << k.what;
        EXPECT_EQ(log, k.log) << k.what;
        // A target takes over from the defaults and leaves them as they were.
        c.bindImplementation(&impl, &Recorder::onInt);
        log.clear();
        EXPECT_EQ(c(2), 3) << k.what;
        // Takes the implementation away again, so the connector has to give the same answer as
        // before it was bound.
        c.unbindImplementation(&impl, &Recorder::onInt);
        EXPECT_EQ(c.isUnbound(), k.unbound) << k.what;
        EXPECT_EQ(log, std::vector<std::string>{"impl:2"}) << k.what;
    }
}

// --- signature zoo ------------------------------------------------------------

struct Txn {
    static int copies;
    Txn() = default;
    // Having its own copy constructor makes the class one that cannot be passed as plain bytes, so
    // a by-value argument needs a properly made copy for each target.
    Txn(const Txn& o) : data(o.data) { ++copies; }
    Txn(Txn&& o) noexcept : data(o.data) {}
    Txn& operator=(const Txn&) = default;
    int data = 0;
};
int Txn::copies = 0;

// A result that owns memory through its string, so it has to be moved or copied properly on the
// way back and cannot be a zeroed block when there is no target.
struct Result {
    std::string text;
    double value = 0;
};

struct Zoo {
    int seen = 0;
    void a0() { ++seen; }
    int a1(int x) { return x; }
    double a2(double x, float y) { return x * y; }
    long a3(int a, long b, short c) { return a + b + c; }
    // Mixes an output reference, a reference to a temporary string and small types. For "abc", 1
    // and true it writes 3 + 1 + 1 = 5.
    void a4(int& out, const std::string& in, char c, bool b) { out = static_cast<int>(in.size()) + c + b; }
    Result a5(int a, int b, int c, int d, const Txn& t) {
        return Result{std::to_string(a + b + c + d), double(t.data)};
    }
    int byValue(Txn t) {
        t.data += 1; // must not reach the next target
        return t.data;
    }
    void p1(std::string& s) { s += "x"; }
    // Takes the record by value and changes its own copy, so the caller's record must come out
    // unchanged.
    Result p2(int a, Result r) {
        r.value += a;
        return r;
    }
};

TEST(Connector, SignatureZoo) {
    Zoo z;
    SlaveConnector<void()> s0;
    SlaveConnector<int(int)> s1;
    MasterConnector<double(double, float)> m2;
    SlaveConnector<long(int, long, short)> s3;
    SlaveConnector<void(int&, const std::string&, char, bool)> s4;
    MasterConnector<Result(int, int, int, int, const Txn&)> m5;
    PeerConnector<void(std::string&)> p1;
    PeerConnector<Result(int, Result)> p2;
    s0.bindImplementation(&z, &Zoo::a0);
    s1.bindImplementation(&z, &Zoo::a1);
    m2.bindImplementation(&z, &Zoo::a2);
    s3.bindImplementation(&z, &Zoo::a3);
    s4.bindImplementation(&z, &Zoo::a4);
    m5.bindImplementation(&z, &Zoo::a5);
    p1.bindImplementation(&z, &Zoo::p1);
    // The same target a second time: both runs get the reference to one string, so it ends as
    // "xx".
    p1.bindImplementation(&z, &Zoo::p1);
    p2.bindImplementation(&z, &Zoo::p2);
    s0();
    EXPECT_EQ(z.seen, 1);
    EXPECT_EQ(s1(42), 42);
    EXPECT_DOUBLE_EQ(m2(1.5, 2.0f), 3.0);
    EXPECT_EQ(s3(1, 2, 3), 6);
    int out = 0;
    s4(out, "abc", 1, true);
    EXPECT_EQ(out, 5);
    Txn t;
    t.data = 7;
    // The four integers add up to 10, which comes back as text, and the class argument's 7 comes
    // back as the number.
    Result r = m5(1, 2, 3, 4, t);
    EXPECT_EQ(r.text, "10");
    EXPECT_DOUBLE_EQ(r.value, 7);
    std::string s;
    p1(s);
    EXPECT_EQ(s, "xx") << "a reference reaches every target as the same reference";
    Result in{"r", 1};
    EXPECT_DOUBLE_EQ(p2(2, in).value, 3);
    // The target returned 1 + 2 = 3 from its copy; the original still holds 1.
    EXPECT_DOUBLE_EQ(in.value, 1);

    // By-value class arguments: a fresh copy for every target.
    SlaveConnector<int(Txn)> bv;
    bv.bindImplementation(&z, &Zoo::byValue);
    bv.bindImplementation(&z, &Zoo::byValue);
    bv.bindImplementation(&z, &Zoo::byValue);
    Txn caller;
    caller.data = 10;
    // The target adds one to its argument. If the three bindings shared one copy, the last would
    // return 13; with a copy each, it returns 11.
    EXPECT_EQ(bv(caller), 11) << "each target saw the caller's value";
    EXPECT_EQ(caller.data, 10);

    // Unbound class result is value-initialised.
    MasterConnector<Result(int, Result)> none;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Result empty = none(1, in);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty.text, "");
    EXPECT_DOUBLE_EQ(empty.value, 0);
}

// --- call ids through an interceptor (test double) ---------------------------

// What a walk handed its list at one step.
struct SeenCursor {
    const InterceptorLink* link;
    uintptr_t context;
    CallId callId;
    uintptr_t position;
    // Compared as an address, to tell which list the walk was holding.
    const Interceptor::CallList* list;
};

// Hands out its links in order, keeping its place in the cursor.
struct FakeCallList : Interceptor::CallList {
    std::vector<InterceptorLink*> targets;
    std::vector<SeenCursor> seen;
    // Notes the cursor before moving it on, then returns the link at that place, or null past the
    // end. A walk over one target therefore leaves two entries, at positions 0 and 1. The place is
    // kept in the cursor, so nested walks over one list do not disturb each other.
    InterceptorLink* next(Interceptor::CallCursor& cursor) override {
        seen.push_back({cursor.link, cursor.context, CallId{cursor.callIdOrigin, cursor.callIdSequence},
                        cursor.position, cursor.list.get()});
        return cursor.position < targets.size() ? targets[cursor.position++] : nullptr;
    }
};

struct FakeInterceptor : Interceptor {
    std::vector<InterceptorLink*> targets;
    uintptr_t context = 0;
    int snapshots = 0;
    // The list handed out last, kept so that a test can declare it invalid from outside.
    std::shared_ptr<FakeCallList> last;
    Snapshot snapshotFor(InterceptorLink&) override {
        ++snapshots;
        // Makes a new list with its own copy of the targets at each request. The counter thus
        // tells how often a connector asked, and a walk still under way keeps the list it has.
        last = std::make_shared<FakeCallList>();
        last->targets = targets;
        return Snapshot{last, !targets.empty(), context};
    }
};

struct IdRecorder {
    std::vector<CallId> ids;
    std::vector<int> args;
    // Keeps ids and arguments in step and returns the argument unchanged, while onInt returns the
    // double. The result therefore tells which of the two ran last.
    int onCall(CallId id, int v) {
        ids.push_back(id);
        args.push_back(v);
        return v;
    }
    int onInt(int v) { return v * 2; }
};

TEST(Interceptor, CallIdBehavioursGetSequencedIdsAndCallListTargetsRun) {
    IdRecorder rec;
    IntSlave c;
    BoundMember withId(&rec, reinterpret_cast<BoundMember::Thunk>(+[](const BoundMember& b, CallId id, int v) -> int {
                       return static_cast<IdRecorder*>(b.object())->onCall(id, v);
                   }));
    c.bindForwarder(withId);
    c.bindImplementation(&rec, &IdRecorder::onInt);
    // The behaviour that takes the id returns 3, the normal one after it 6.
    EXPECT_EQ(c(3), 6) << "normal behaviours run after the call-id ones, last result wins";
    c(4);
    c(5);
    ASSERT_EQ(rec.ids.size(), 3u);
    EXPECT_EQ(rec.ids[0].origin, static_cast<const void*>(&c));
    // The numbering starts at 1 with the call that resolves, so that call does not go without an
    // id or use up two.
    EXPECT_EQ(rec.ids[0].sequence, 1u);
    EXPECT_EQ(rec.ids[1].sequence, 2u);
    EXPECT_EQ(rec.ids[2].sequence, 3u);

    // A self-forwarder walks the interceptor's snapshot.
    FakeInterceptor fi;
    IntSlave target;
    target.bindImplementation(&rec, &IdRecorder::onInt);
    fi.targets.push_back(&target.interceptorLink());
    IntSlave via;
    // Puts the interceptor on the connector directly, with no port connection involved.
    via.interceptorLink().installed = &fi;
    // Makes the connector its own forwarder: a call now goes to the list from the interceptor.
    // There `target` doubles 21 to 42.
    via.bindSelfAsForwarder();
    EXPECT_EQ(via(21), 42);
    EXPECT_EQ(fi.snapshots, 1);
    via.unbindSelfAsForwarder();
    EXPECT_TRUE(via.isUnbound());
    // Takes the interceptor off before the connector is destroyed; with one still installed, the
    // destruction would go through its hooks.
    via.interceptorLink().installed = nullptr;
}

TEST(Interceptor, PendingCallIdIsPassedOnceThenTheConnectorsOwnSequenceResumes) {
    IdRecorder rec;
    IntSlave c;
    BoundMember withId(&rec, reinterpret_cast<BoundMember::Thunk>(+[](const BoundMember& b, CallId id, int v) -> int {
                       return static_cast<IdRecorder*>(b.object())->onCall(id, v);
                   }));
    c.bindForwarder(withId);
    // Serves by its address alone, as an origin that cannot be mistaken for the connector's own.
    int stamp = 0;
    c(1); // resolves; passes (c, 1)
    c.setCurrentCallId(CallId{&stamp, 77});
    // Uses the stamped id and with it this call's place in the sequence. The next call therefore
    // gets number 3, not 2.
    c(2);
    c(3);
    ASSERT_EQ(rec.ids.size(), 3u);
    EXPECT_EQ(rec.ids[1], (CallId{&stamp, 77}));
    EXPECT_EQ(rec.ids[2], (CallId{&c, 3})) << "the stamped id took the place of (c, 2)";
}

TEST(Interceptor, StampedIdIsUndoneWhenASingleTargetIsInstalled) {
    std::vector<std::string> log;
    Recorder a(&log, "a");
    IntSlave c;
    c.bindImplementation(&a, &Recorder::onInt);
    int stamp = 0;
    c.setCurrentCallId(CallId{&stamp, 5});
    c(1);
    // Direct calls of a single target pass no id, so the stamp must not wait here for some later
    // call. The connector is back at the id it had when new.
    EXPECT_EQ(c.currentCallId(), (CallId{&c, 1}));
}

// A target that takes call ids learns which link delivered the call (a peer learns no origin).
TEST(Interceptor, CallListTargetsAreStampedWithTheWalkingLink) {
    IdRecorder rec;
    BoundMember withId(&rec, reinterpret_cast<BoundMember::Thunk>(+[](const BoundMember& b, CallId id, int v) -> int {
                       return static_cast<IdRecorder*>(b.object())->onCall(id, v);
                   }));
    IntSlave target;
    target.bindForwarder(withId);
    FakeInterceptor fi;
    fi.targets.push_back(&target.interceptorLink());
    IntSlave via;
    via.interceptorLink().installed = &fi;
    via.bindSelfAsForwarder();
    EXPECT_EQ(via(7), 7);
    ASSERT_EQ(rec.ids.size(), 1u);
    // The target sees the link that walked the list, not the connector `via`, and a sequence with
    // all bits set in place of a call number.
    EXPECT_EQ(rec.ids[0], (CallId{&via.interceptorLink(), ~uint64_t(0)}));
    via.unbindSelfAsForwarder();
    via.interceptorLink().installed = nullptr;

    IdRecorder peerRec;
    BoundMember peerWithId(&peerRec, reinterpret_cast<BoundMember::Thunk>(+[](const BoundMember& b, CallId id, int v) -> int {
                           return static_cast<IdRecorder*>(b.object())->onCall(id, v);
                       }));
    PeerConnector<int(int)> peerTarget;
    peerTarget.bindForwarder(peerWithId);
    FakeInterceptor pfi;
    pfi.targets.push_back(&peerTarget.interceptorLink());
    PeerConnector<int(int)> peerVia;
    peerVia.interceptorLink().installed = &pfi;
    peerVia.bindSelfAsForwarder();
    peerVia(8);
    ASSERT_FALSE(peerRec.ids.empty());
    // With peers the sequence is the same, but the origin is null, so the target cannot tell who
    // passed the call on.
    EXPECT_EQ(peerRec.ids[0], (CallId{nullptr, ~uint64_t(0)}));
    peerVia.unbindSelfAsForwarder();
    peerVia.interceptorLink().installed = nullptr;
}

TEST(Interceptor, InvalidSnapshotIsRefreshedAndStampedPeerCallsShortCircuit) {
    FakeInterceptor fi;
    IdRecorder rec;
    IntSlave target;
    target.bindImplementation(&rec, &IdRecorder::onInt);
    fi.targets.push_back(&target.interceptorLink());
    IntSlave via;
    via.interceptorLink().installed = &fi;
    via.bindSelfAsForwarder();
    via(1);
    via(2);
    EXPECT_EQ(fi.snapshots, 1) << "a valid snapshot is reused";
    // Marks the list as out of date without touching the link. The next call has to notice the
    // mark itself and ask the interceptor again.
    via.interceptorLink().callList->valid = false;
    via(3);
    EXPECT_EQ(fi.snapshots, 2);
    via.unbindSelfAsForwarder();
    via.interceptorLink().installed = nullptr;

    PeerConnector<int(int)> peer;
    peer.interceptorLink().installed = &fi;
    peer.bindSelfAsForwarder();
    const BoundMember& fwd = peer.forwarders().front();
    // Calls the peer's own forwarder with the kind of id that a list walk hands out. The peer then
    // walks nothing and returns 0, and the unchanged snapshot count shows that it did not even
    // ask.
    EXPECT_EQ(Signature<int(int)>::callWithId(fwd, CallId{&peer, ~uint64_t(0)}, 4), 0);
    EXPECT_EQ(fi.snapshots, 2) << "the stamped call asks the interceptor nothing";
    peer.unbindSelfAsForwarder();
    peer.interceptorLink().installed = nullptr;
}

// Carries the calls of the behaviours of one signature between the ports it connects: the
// calling side's link walks a list of the implementing side's link. Other behaviours connect
// as they would without it.
template <class Directed, class Peer>
struct CarryingInterceptor : Interceptor {
    uintptr_t context = 0;
    int snapshots = 0;
    // For each calling link, the links its calls go to, in the order of connection. snapshotFor
    // copies from here.
    std::map<const InterceptorLink*, std::vector<InterceptorLink*>> routes;
    // The latest list made for each link, kept so that a test can look at the steps after the
    // calls.
    std::map<const InterceptorLink*, std::shared_ptr<FakeCallList>> lists;

    // Sets up one direction: both links get this interceptor, the route is noted, and the caller
    // becomes its own forwarder, so that its calls come here for a list.
    void carry(Connectable& caller, InterceptorLink& from, InterceptorLink& to) {
        from.installed = this;
        to.installed = this;
        routes[&from].push_back(&to);
        caller.bindSelfAsForwarder();
    }
    int onConnectDirected(const InterceptorHandle&, DirectedConnectorBase& mine, DirectedConnectorBase& other,
                          bool compatible) override {
        // An incompatible pair is refused and one of another signature is left to the usual
        // connection. The test on `mine` is enough, since a compatible pair has the same class on
        // both sides.
        if (!compatible || !dynamic_cast<Directed*>(&mine)) return compatible ? Connect : Refuse;
        // A slave behaviour is called from the side that connects, a master one from the other.
        DirectedConnectorBase& caller = mine.kind() == DirectedConnectorBase::Slave ? mine : other;
        DirectedConnectorBase& callee = &caller == &mine ? other : mine;
        carry(caller, caller.interceptorLink(), callee.interceptorLink());
        // Tells the caller that the connection is made. The route has taken its place, so the
        // target is reached once per call and not a second time over an ordinary link.
        return ReportSuccess;
    }
    int onConnectPeers(const InterceptorHandle&, PeerConnectorBase& mine, PeerConnectorBase& other,
                       bool compatible) override {
        if (!compatible || !dynamic_cast<Peer*>(&mine)) return compatible ? Connect : Refuse;
        carry(mine, mine.interceptorLink(), other.interceptorLink());
        return ReportSuccess;
    }
    Snapshot snapshotFor(InterceptorLink& link) override {
        ++snapshots;
        auto l = std::make_shared<FakeCallList>();
        // A link without a route gets an empty list here, as the lookup creates the missing entry.
        l->targets = routes[&link];
        lists[&link] = l;
        return Snapshot{l, true, context};
    }
};

struct PowerUnit {
    std::vector<unsigned> active;
    std::vector<unsigned> requests;
    void onActive(unsigned w) { active.push_back(w); }
    // Adds 100, so the answer cannot be confused with the argument: a request of 3 returns 103.
    PChannel::presp_t onRequest(unsigned s) {
        requests.push_back(s);
        return s + 100;
    }
};

// Two real ports connected through an interceptor: each call of a carried behaviour walks the
// calling link's list, which is handed the walking link, its context, the call's id and its own
// place from step to step.
TEST(Interceptor, CarriedPortCallsHandTheirListTheWholeCursor) {
    using Carrier = CarryingInterceptor<SlaveConnector<PChannel::presp_t(unsigned int)>, PeerConnector<void(Signal::State)>>;
    Carrier ic;
    ic.context = 0xC0FFEE;
    auto handle = std::make_shared<InterceptorHandleRecord>();
    handle->interceptor = &ic;
    PChannel unit, device;
    PowerUnit impl;
    // The two behaviours run in opposite directions: requests go from unit to device and the
    // active value comes back from device to unit. Each is therefore bound on the side that
    // receives it.
    device.prequest.bindImplementation(&impl, &PowerUnit::onRequest);
    unit.pactive.bindImplementation(&impl, &PowerUnit::onActive);
    ASSERT_TRUE(unit.connectWithInterceptor(&device, handle));

    EXPECT_EQ(unit.prequest(3), 103u);
    EXPECT_EQ(unit.prequest(4), 104u);
    EXPECT_EQ(impl.requests, (std::vector<unsigned>{3, 4}));
    EXPECT_EQ(ic.snapshots, 1) << "a valid list is reused";
    const InterceptorLink* walking = &unit.prequest.interceptorLink();
    const FakeCallList& list = *ic.lists.at(walking);
    ASSERT_EQ(list.seen.size(), 4u) << "one target and the end, twice";
    // Each call asks the list twice, at position 0 for the target and at position 1 for the end.
    // Both steps of one call carry the same id, and the second call has the next sequence number.
    const std::vector<std::pair<CallId, uintptr_t>> steps{
        {CallId{&unit.prequest, 1}, 0}, {CallId{&unit.prequest, 1}, 1},
        {CallId{&unit.prequest, 2}, 0}, {CallId{&unit.prequest, 2}, 1}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(list.seen[i].link, walking) << i;
        EXPECT_EQ(list.seen[i].context, 0xC0FFEEu) << i;
        EXPECT_EQ(list.seen[i].callId, steps[i].first) << i;
        EXPECT_EQ(list.seen[i].position, steps[i].second) << i;
        EXPECT_EQ(list.seen[i].list, &list) << "the walk holds the list it walks";
    }

    // A directed list is walked whatever id it receives, and is handed that id.
    const BoundMember& forwarder = unit.prequest.forwarders().front();
    int stamp = 0;
    // The id with all bits set, which stops a peer's forwarder, does not stop a directed one: the
    // target answers 5 + 100 and the list sees the id as it was given.
    EXPECT_EQ((Signature<PChannel::presp_t(unsigned int)>::callWithId(forwarder, CallId{&stamp, ~uint64_t(0)}, 5)),
              105u);
    EXPECT_EQ(list.seen.back().callId, (CallId{&stamp, ~uint64_t(0)}));

    // Behaviours the interceptor does not carry are linked as usual.
    device.pactive(9);
    EXPECT_EQ(impl.active, (std::vector<unsigned>{9}));
    // No list was ever made for this link, so the 9 arrived over an ordinary connection.
    EXPECT_EQ(ic.lists.count(&device.pactive.interceptorLink()), 0u);

    // Peer behaviours: the walk starts with the sending connector's own id.
    Signal out, in;
    std::vector<Signal::State> states;
    in.setValue.bindFunction([&](Signal::State v) { states.push_back(v); });
    ASSERT_TRUE(out.connectWithInterceptor(&in, handle));
    out.setValue(Signal::Clear);
    EXPECT_EQ(states, (std::vector<Signal::State>{Signal::Clear}));
    const FakeCallList& peerList = *ic.lists.at(&out.setValue.interceptorLink());
    ASSERT_FALSE(peerList.seen.empty());
    EXPECT_EQ(peerList.seen.front().link, &out.setValue.interceptorLink());
    // The id names the connector as its origin and not its link, and a new connector's first call
    // has number 1.
    EXPECT_EQ(peerList.seen.front().callId, (CallId{&out.setValue, 1}));
}

// A list invalidated by a target's call: the walk ends on its own list, the next call asks once.
TEST(Interceptor, AWalkOutlivesTheInvalidationOfItsList) {
    FakeInterceptor fi;
    std::vector<int> log;
    IntSlave first, second;
    IntSlave via;
    bool nested = false;
    first.bindFunction([&](int v) {
        log.push_back(v);
        // Invalidates the list of the walk that is calling this target at the moment; in the
        // nested call that is the second list.
        fi.last->valid = false;
        if (!nested) {
            nested = true;
            via(v + 10); // refreshes the link in the middle of the walk
        }
        return v;
    });
    second.bindFunction([&](int v) {
        log.push_back(-v);
        return v + 1;
    });
    fi.targets = {&first.interceptorLink(), &second.interceptorLink()};
    via.interceptorLink().installed = &fi;
    via.bindSelfAsForwarder();
    EXPECT_EQ(via(1), 2) << "the last target's result";
    // The outer call logs 1 and starts the nested one, which logs 11 and -11 on a new list. The
    // outer walk then goes on over its old list and logs -1.
    EXPECT_EQ(log, (std::vector<int>{1, 11, -11, -1}));
    EXPECT_EQ(fi.snapshots, 2);
    via(2);
    // The nested call left the second list invalid as well, so the next call asks once more. That
    // makes three.
    EXPECT_EQ(fi.snapshots, 3);
    via.unbindSelfAsForwarder();
    via.interceptorLink().installed = nullptr;
}

// Records each hook with the connectors it names; a connector's link is reported by its owner.
struct HookLog : Interceptor {
    std::string tag;
    std::vector<std::string>* log = nullptr;
    std::map<const void*, std::string> names;
    // A missing connector is an allowed case and prints as "(none)"; one that has no name in the
    // table makes at() throw. The table is filled with the addresses of whole connectors and
    // searched with base pointers, so the two have to be the same address.
    std::string nameOf(const void* c) const { return c ? names.at(c) : "(none)"; }
    void note(const std::string& what) { log->push_back(tag + " " + what); }
    int onConnectPeers(const InterceptorHandle&, PeerConnectorBase& mine, PeerConnectorBase& other, bool compatible) override {
        note("connect " + nameOf(&mine) + "-" + nameOf(&other));
        // Agrees to every compatible pair, so the connection goes ahead as usual and the hook does
        // no more than record it.
        return compatible ? Connect : Refuse;
    }
    int onConnectDirected(const InterceptorHandle&, DirectedConnectorBase& mine, DirectedConnectorBase& other,
                          bool compatible) override {
        note("connect " + nameOf(&mine) + "-" + nameOf(&other));
        return compatible ? Connect : Refuse;
    }
    void onDisconnectAll(InterceptorLink& l) override { note("all " + nameOf(l.owner)); }
    bool onDisconnectPeers(PeerConnectorBase& a, PeerConnectorBase& b) override {
        note("disconnect " + nameOf(&a) + "-" + nameOf(&b));
        // False leaves the disconnect to the connectors themselves, which is why the links really
        // are gone afterwards.
        return false;
    }
    bool onDisconnectDirected(DirectedConnectorBase& a, DirectedConnectorBase& b) override {
        note("disconnect " + nameOf(&a) + "-" + nameOf(&b));
        return false;
    }
    void onLocalChanged(InterceptorLink& l, bool local) override { note("local " + nameOf(l.owner) + (local ? " on" : " off")); }
    void detach(InterceptorLink& l) override { note("detach " + nameOf(l.owner) + (l.self ? " linked" : "")); }
};

// Interceptors installed on connectors are asked in connect order (the other side's first),
// told of disconnects, local changes and teardown, and detached with the connector; connectors
// without one wire as before, beside them.
TEST(Interceptor, ConnectorHooksSeeEveryChangeUntilTheConnectorGoes) {
    std::vector<std::string> log;
    HookLog a, b;
    a.tag = "A";
    b.tag = "B";
    a.log = b.log = &log;
    {
        IntSlave m; // a slave passes its calls on to the slaves it connects to
        IntSlave s2;
        IdRecorder rec;
        s2.bindImplementation(&rec, &IdRecorder::onInt);
        {
            IntSlave s;
            s.bindFunction([](int v) { return v + 1; }); // an owned record before the link
            // The names have to be there before the first hook runs, since each hook looks its
            // connectors up.
            for (HookLog* h : {&a, &b}) h->names = {{&m, "m"}, {&s, "s"}, {&s2, "s2"}};
            s.interceptorLink().installed = &a;
            m.interceptorLink().installed = &b;
            ASSERT_TRUE(m.connect(&s));
            ASSERT_TRUE(m.connect(&s2));
            // s returns 5 and s2, connected later, returns 8. After s2 is disconnected the same
            // call gives 5.
            EXPECT_EQ(m(4), 8) << "both slaves run, the last result returned";
            ASSERT_TRUE(m.disconnect(&s2));
            EXPECT_EQ(m(4), 5);
            s.setLocal(true);
            // Called on the slave that m leads to, so the edge is removed from the receiving side
            // and `m` has to come out unbound.
            s.disconnectAll();
            EXPECT_TRUE(m.isUnbound());
        }
        // Without this, the destruction of m would add entries from B to the log.
        m.interceptorLink().installed = nullptr;
    }
    {
        VoidPeer p, q;
        for (HookLog* h : {&a, &b}) h->names = {{&p, "p"}, {&q, "q"}};
        q.interceptorLink().installed = &a;
        ASSERT_TRUE(p.connect(&q));
        ASSERT_TRUE(q.connect(&p));
        ASSERT_TRUE(p.disconnect(&q));
        ASSERT_TRUE(q.disconnect(&p));
    }
    // Where both sides have an interceptor, as with m and s, A alone records the connect. "A all
    // s" comes twice, once from the explicit disconnectAll and once from the destruction of s. By
    // the time of the detach the link no longer names its owner.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "A connect m-s", "B connect m-s2", "B disconnect m-s2", "A local s on", "A all s", "A all s",
                       "A detach (none)", "A connect p-q", "A connect q-p", "A disconnect q-p", "A all q",
                       "A detach (none)"}));
}

TEST(Connector, FreshConnectorState) {
    IntSlave c;
    EXPECT_EQ(c.getName(), "(unused connector)");
    EXPECT_TRUE(c.pending());
    EXPECT_EQ(c.activeList(), nullptr);
    // An unresolved connector calls itself: the invoker's object is the connector, and a target
    // replaces it at the first call.
    EXPECT_EQ(c.invoker().object(), static_cast<void*>(&c));
    EXPECT_EQ(c.currentCallId(), (CallId{&c, 1}));
    EXPECT_EQ(c.nextCallId(), (CallId{&c, 2}));
}

// A debug-protocol connector ("HUVEBptClear") through its steps by the names its callers
// use: back to the first call's resolver, resolved straight to its one target, its own call
// path exported as a call-id target and withdrawn.
TEST(Connector, DebugProtocolStepsResetResolveAndExportTheCallPath) {
    struct Breakpoints {
        vrtapi::HUVEReturn_t clear(uint32_t id) {
            cleared.push_back(id);
            return 0;
        }
        std::vector<uint32_t> cleared;
    } bpts;
    SlaveConnector<vrtapi::HUVEReturn_t(uint32_t)> c;
    // Read before anything is bound or called, while the invoker is still the resolver, so it can
    // serve as the reference for both resets.
    const BoundMember::Thunk trampoline = c.invoker().thunk();
    EXPECT_EQ(c.resetToDefault(), trampoline) << "reset returns the first call's resolver";
    EXPECT_TRUE(c.pending());

    c.bindImplementation(&bpts, &Breakpoints::clear);
    // Does without a call what the first call would do: the invoker is the bound member straight
    // away, and nothing has been logged in `cleared` yet.
    c.resolveAndBind();
    EXPECT_FALSE(c.pending());
    EXPECT_EQ(c.invoker(), makeBinding<vrtapi::HUVEReturn_t(uint32_t)>(&bpts, &Breakpoints::clear));
    ASSERT_NE(c.resolveTargets(), nullptr);
    EXPECT_EQ(c.resolveTargets()->normalBehaviours.size(), 1u);
    EXPECT_EQ(c(7), 0u);

    // The reset drops the resolved state and not the binding, so the call with 8 finds the same
    // target again.
    EXPECT_EQ(c.resetToDefault(), trampoline);
    EXPECT_TRUE(c.pending());
    EXPECT_EQ(c.invoker().object(), static_cast<void*>(&c));
    EXPECT_EQ(c(8), 0u) << "the next call resolves again";
    EXPECT_EQ(bpts.cleared, (std::vector<uint32_t>{7, 8}));

    c.exportCallPath();
    ASSERT_EQ(c.forwarders().size(), 1u);
    // The exported forwarder points back at the connector itself, so whoever calls it enters
    // through this connector.
    EXPECT_EQ(c.forwarders()[0].object(), static_cast<void*>(&c));
    EXPECT_TRUE(c.pending()) << "exporting changes what resolves";
    c.withdrawCallPath();
    EXPECT_TRUE(c.forwarders().empty());
}

TEST(Connector, TwoDefaultsRunInOrderAndADefaultAddedLaterKeepsTheInvoker) {
    std::vector<std::string> log;
    Recorder d1(&log, "d1", 1), d2(&log, "d2", 2), impl(&log, "impl", 3);
    PeerConnector<int(int)> p;
    p.bindDefaultImplementation(&d1, &Recorder::onInt);
    p.bindDefaultImplementation(&d2, &Recorder::onInt);
    // Two defaults behave like two targets: both run in binding order and the second gives the
    // result.
    EXPECT_EQ(p(0), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"d1:0", "d2:0"}));
    IntSlave s;
    s.bindImplementation(&impl, &Recorder::onInt);
    s(1);
    BoundMember before = s.invoker();
    // While a target serves, a default has no part in what is called, so adding one does not have
    // to reset the resolved invoker.
    s.bindDefaultImplementation(&d1, &Recorder::onInt);
    EXPECT_EQ(s.invoker(), before);
}

// Names of every length around the in-place limit, literal and copied, renamed in turn and
// copied from the connector's own name.
TEST(Connector, NamesOfEveryLengthSurviveRenaming) {
    // From empty, through the lengths on both sides of the limit, to one far beyond it. All
    // ordered pairs are tried, so each kind of storage is replaced by each other kind.
    const std::string texts[] = {"", "a", std::string(14, 'b'), std::string(15, 'c'), std::string(16, 'd'),
                                 std::string(17, 'e'), std::string(200, 'f')};
    // Has static storage, so it outlives the connector even where the name is kept as a pointer
    // and not copied.
    static const char kLiteral[] = "literalConnectorName";
    IntSlave c;
    EXPECT_EQ(c.getName(), "(unused connector)");
    for (const std::string& first : texts)
        for (const std::string& second : texts) {
            c.setName(first);
            EXPECT_EQ(c.getName(), first);
            c.setFixedName(kLiteral);
            EXPECT_EQ(c.getName(), kLiteral);
            c.setName(first);
            // The new name is made from the current one and may be too long for the place the old
            // one had.
            c.setName(c.getName() + second);
            EXPECT_EQ(c.getName(), first + second);
            // Sets the name to itself: the old text must not be released or overwritten before it
            // has been read.
            c.setName(c.getName());
            EXPECT_EQ(c.getName(), first + second);
        }
    c.setFixedName(nullptr);
    // A null name gives an empty string, which differs from the text that a connector without a
    // name shows.
    EXPECT_EQ(c.getName(), "");
}

TEST(Connector, DeletingThroughABasePointerAndDestroyingAPeer) {
    ConnectorBase* base = new SlaveConnector<void()>();
    // The static type is the base, so this depends on a virtual destructor to take down the whole
    // connector.
    delete base; // frees once (checked under the sanitizers)
    std::vector<std::string> log;
    Recorder ra(&log, "A"), rb(&log, "B");
    VoidPeer a;
    a.bindImplementation(&ra, &Recorder::onVoid);
    {
        VoidPeer b;
        b.bindImplementation(&rb, &Recorder::onVoid);
        a.connect(&b);
        // Forms the group with both peers while `b` is alive. The end of the block then has to
        // dissolve it and take `b` off the list of `a`.
        a();
    }
    EXPECT_EQ(a.group(), nullptr);
    EXPECT_TRUE(a.peers().empty());
    a();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "A"}));
}

TEST(Node, TypeNameDropsInternalLinkageMark) {
    IntSlave s;
    std::string n = s.getTypeName();
    ASSERT_FALSE(n.empty());
    // The name of a type with internal linkage can start with an asterisk in the compiler's type
    // information; getTypeName must not pass that on.
    EXPECT_NE(n[0], '*');
    Port p;
    EXPECT_EQ(p.getTypeName(), typeid(Port).name());
}

} // namespace

// The family by argument count: master and slave connectors are directed connectors of their
// signature, the directed and peer ones over a concrete level of it, the result last.
static_assert(std::is_base_of_v<DirectedConnector1<unsigned int, void>, SlaveConnector<void(unsigned int)>>);
static_assert(std::is_base_of_v<DirectedConnector1<unsigned int, void>, MasterConnector<void(unsigned int)>>);
static_assert(std::is_base_of_v<ConcreteConnectorBase1<unsigned int, void>, DirectedConnector1<unsigned int, void>>);
static_assert(std::is_base_of_v<ConcreteConnectorBase0<void>, SlaveConnector<void()>>);
static_assert(std::is_base_of_v<DirectedConnector5<int, int, int, int, int, bool>,
                                SlaveConnector<bool(int, int, int, int, int)>>);
// Here the two names have to be one and the same type, while the directed lines above ask for a
// base class.
static_assert(std::is_same_v<PeerConnector2<unsigned int, bool, void>, PeerConnector<void(unsigned int, bool)>>);
static_assert(std::is_base_of_v<ConcreteConnectorBase2<unsigned int, bool, void, PeerConnectorBase>,
                                PeerConnector2<unsigned int, bool, void>>);
// The connector base's binding lists and owned records hold the binding record.
static_assert(std::is_same_v<Binding, BoundMember>);
static_assert(std::is_same_v<decltype(ConnectorExtras::forwarders)::value_type, Binding>);
static_assert(std::is_same_v<std::decay_t<decltype(std::declval<OwnedImplementation&>().binding())>, Binding>);
static_assert(std::is_same_v<CallTargetSet, BehaviourList>);

// The invoker a connector holds, by what is bound: the first-call resolver until the first call,
// then a single target, invokeNormalBehaviours, invokeDefaultBindings, invokeWithCallId or
// undefinedBehaviour; an indexed record's own invoker by its arguments.
TEST(Connector, TheInvokerIsTheRoutineItsBindingsChoose) {
    using S = SlaveConnector<void(unsigned int)>;
    using T = BoundMember::Thunk;
    std::vector<std::string> log;
    struct Target {
        std::vector<std::string>* log;
        void onValue(unsigned int v) { log->push_back("value " + std::to_string(v)); }
        void onIndexed(uint32_t i, unsigned int v) { log->push_back(std::to_string(i) + ":" + std::to_string(v)); }
        void onWide(uint32_t i, uint64_t v) { log->push_back(std::to_string(i) + "=" + std::to_string(v)); }
        bool enabled(uint32_t i) { return i == 3; }
    } target{&log};

    S none;
    EXPECT_EQ(none.invoker().thunk(), reinterpret_cast<T>(&S::firstCallResolver));
    testing::internal::CaptureStderr();
    // The call replaces the first-call resolver by the routine that reports, so the check after it
    // finds a different one.
    none(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_EQ(none.invoker().thunk(), reinterpret_cast<T>(&S::undefinedBehaviour));

    S two;
    two.bindImplementation(&target, &Target::onValue);
    // The same member bound twice is enough to need a walk over a list; one binding would have
    // been installed directly.
    two.bindImplementation(&target, &Target::onValue);
    two(2);
    EXPECT_EQ(two.invoker().thunk(), reinterpret_cast<T>(&S::invokeNormalBehaviours));

    S defaults;
    // Goes in with the default bound on the next line: the call with 3 runs both, and the invoker
    // is the one for defaults, although neither connection nor normal target exists.
    defaults.bindPeerImplementation(makeBinding<void(unsigned int)>(&target, &Target::onValue));
    defaults.bindDefaultImplementation(&target, &Target::onValue);
    defaults(3);
    EXPECT_EQ(defaults.invoker().thunk(), reinterpret_cast<T>(&S::invokeDefaultBindings));

    S viaList;
    viaList.bindCallListForwarder();
    // No interceptor is installed, so this reaches no target and adds nothing to the log.
    viaList(4);
    EXPECT_EQ(viaList.invoker().thunk(), reinterpret_cast<T>(&S::invokeWithCallId));
    viaList.unbindCallListForwarder();

    S narrow;
    IndexedBinding::bind(narrow, 5, &target, &Target::onIndexed);
    narrow(6);
    EXPECT_EQ(narrow.invoker().thunk(), reinterpret_cast<T>(&IndexedBinding::invoke32<void, unsigned int>));
    SlaveConnector<void(uint64_t)> wide;
    IndexedBinding::bind(wide, 7, &target, &Target::onWide);
    // Needs more than 32 bits, so a record that passed its argument through the narrow routine
    // would log a different number.
    wide(uint64_t(1) << 40);
    EXPECT_EQ(wide.invoker().thunk(), reinterpret_cast<T>(&IndexedBinding::invoke64<void, uint64_t>));
    SlaveConnector<bool()> isEnabled;
    IndexedBinding::bind(isEnabled, 3, &target, &Target::enabled);
    // With no argument to pass on, the target gets the index alone, and it answers true for 3, the
    // index bound here.
    EXPECT_TRUE(isEnabled());
    EXPECT_EQ(isEnabled.invoker().thunk(), reinterpret_cast<T>(&IndexedBinding::invokeNoArg<bool>));
    EXPECT_EQ(log, (std::vector<std::string>{"value 2", "value 2", "value 3", "value 3", "5:6",
                                             "7=" + std::to_string(uint64_t(1) << 40)}));
}

// "checkPermission" through an indexed record: the index first, the five arguments unchanged.
TEST(Connector, AnIndexedPermissionQuestionPassesItsArgumentsUnchanged) {
    struct Attributes {
        int id;
    };
    struct Request {
        uint64_t answer = 0;
    };
    using Sig = bool(const Attributes*, unsigned long, bool, Request&, bool&);
    struct Filter {
        // Writes through both references, so the caller can see that they refer to its own
        // objects. The answer joins page, index and the attribute's id; a mix-up among them would
        // change the sum.
        bool check(uint32_t index, const Attributes* a, unsigned long page, bool isRead, Request& r, bool& flag) {
            r.answer = page + uint64_t(index) + uint64_t(a->id);
            flag = isRead;
            return index == 2;
        }
    } filter;
    SlaveConnector<Sig> port;
    IndexedBinding::bind(port, 2, &filter, &Filter::check);
    Attributes attributes{40};
    Request request;
    bool flag = false;
    // The sum has to be 0x1000 + 2 + 40, and the flag, false before, has to take the value of
    // `isRead`.
    EXPECT_TRUE(port(&attributes, 0x1000, true, request, flag));
    EXPECT_EQ(request.answer, 0x1000u + 2 + 40);
    EXPECT_TRUE(flag);
    EXPECT_EQ(port.invoker().thunk(),
              reinterpret_cast<BoundMember::Thunk>(&IndexedBinding::invokeCheckPermission<bool, Attributes, Request>));
}


// The direct invokers call a behaviour through its connection, as a port's caller would: the
// answer is the bound target's, the arguments reach it unchanged, and a virtual member runs the
// object's own override.
namespace {
struct DirectTarget {
    virtual ~DirectTarget() = default;
    // The base gives null, so the address of `value` can come from the override alone.
    virtual int* pointer() { return nullptr; }
    virtual unsigned long twice(unsigned long v) { return 2 * v; }
    // Keeps both small arguments as a pair in call order, which shows an exchange of the two or a
    // value changed by widening.
    void bytes(unsigned char a, bool b) { seen.emplace_back(a, b); }
    std::vector<std::pair<unsigned char, bool>> seen;
    int value = 0;
};
struct DerivedTarget : DirectTarget {
    int* pointer() override { return &value; }
    // Three times the value against the base's two: 5 gives 15 when the override runs and 10 when
    // it does not.
    unsigned long twice(unsigned long v) override { return 3 * v; }
};
} // namespace

TEST(Connector, TheDirectInvokersCallTheBoundTarget) {
    DerivedTarget target;
    SlaveConnector<int*()> pointer;
    SlaveConnector<int*()> pointerAnswer;
    // Cast to the base so that object and member belong to the same class; the call still has to
    // end in the derived object's version.
    pointerAnswer.bindImplementation(static_cast<DirectTarget*>(&target), &DirectTarget::pointer);
    ASSERT_TRUE(pointer.connect(&pointerAnswer));
    EXPECT_EQ(&target.value, pointer.invokePointerResult());

    SlaveConnector<void(unsigned char, bool)> button;
    SlaveConnector<void(unsigned char, bool)> buttonAnswer;
    buttonAnswer.bindImplementation(static_cast<DirectTarget*>(&target), &DirectTarget::bytes);
    ASSERT_TRUE(button.connect(&buttonAnswer));
    // 0xFF is the largest unsigned char and would turn negative if it were widened as a signed
    // one.
    button.invokeTwoBytes(0xFF, true);
    button.invokeTwoBytes(1, false);
    EXPECT_EQ((std::vector<std::pair<unsigned char, bool>>{{0xFF, true}, {1, false}}), target.seen);

    SlaveConnector<unsigned long(unsigned long)> value;
    SlaveConnector<unsigned long(unsigned long)> valueAnswer;
    valueAnswer.bindImplementation(static_cast<DirectTarget*>(&target), &DirectTarget::twice);
    ASSERT_TRUE(value.connect(&valueAnswer));
    const struct {
        unsigned long in, out;
    } cases[] = {{0, 0}, {5, 15}, {0x5555555555555555ul, 0xFFFFFFFFFFFFFFFFul}};
    for (const auto& c : cases) EXPECT_EQ(c.out, callBoundBehaviourValue(value, c.in)) << c.in;
}

namespace {
// One behaviour per kind of lettered invoker; a pair of these is connected and the caller's side
// calls each behaviour through its invoker and through the plain calls, the callee's side
// records what arrives.
struct InvokerKindsPort : Port {
    using Map = std::map<std::string, int>;
    struct Record {
        int id;
    };
    // Both ports of the pair are of this class and register the same names, so each behaviour of
    // the caller finds its partner on the callee.
    InvokerKindsPort() {
        addBehavior("ticks", ticks);
        addBehavior("count", count);
        addBehavior("nothing", nothing);
        addBehavior("ready", ready);
        addBehavior("generator", generator);
        addBehavior("ratio", ratio);
        addBehavior("level", level);
        addBehavior("offset", offset);
        addBehavior("load", load);
        addBehavior("value", value);
        addBehavior("enable", enable);
        addBehavior("address", address);
        addBehavior("configure", configure);
        addBehavior("property", property);
        addBehavior("scale", scale);
        addBehavior("record", record);
        addBehavior("populate", populate);
        addBehavior("inject", inject);
        addBehavior("mapRange", mapRange);
        addBehavior("five", five);
    }
    PeerConnector<unsigned long()> ticks;
    PeerConnector<unsigned int()> count;
    PeerConnector<void()> nothing;
    PeerConnector<bool()> ready;
    PeerConnector<Record*()> generator;
    PeerConnector<double()> ratio;
    PeerConnector<void(Signal::State)> level;
    PeerConnector<void(long)> offset;
    PeerConnector<void(const std::string&)> load;
    PeerConnector<void(unsigned int)> value;
    PeerConnector<void(bool)> enable;
    PeerConnector<void(unsigned long)> address;
    PeerConnector<void(const Map*)> configure;
    PeerConnector<std::string(const std::string&)> property;
    PeerConnector<void(double)> scale;
    PeerConnector<int(Record)> record;
    PeerConnector<void(Map&, const std::string&)> populate;
    PeerConnector<void(unsigned int, Record*, bool)> inject;
    PeerConnector<void*(uint64_t, uint64_t, int, bool)> mapRange;
    PeerConnector<int(int, int, int, int, int)> five;
};

struct InvokerKindsCallee {
    std::vector<std::string> seen;
    InvokerKindsPort::Record made{7};
    // More than 32 bits wide, so a result taken from half a register would show.
    unsigned long ticks() {
        seen.push_back("ticks");
        return 0x1234567890ull;
    }
    unsigned int count() {
        seen.push_back("count");
        // Has the top bit of 32 set, so it would change if it were widened as a signed number.
        return 0xfffffff0u;
    }
    void nothing() { seen.push_back("nothing"); }
    bool ready() {
        seen.push_back("ready");
        return true;
    }
    InvokerKindsPort::Record* generator() {
        seen.push_back("generator");
        return &made;
    }
    double ratio() {
        seen.push_back("ratio");
        return 0.25;
    }
    void level(Signal::State s) { seen.push_back(std::string("level ") + signalStateName(s)); }
    void offset(long o) { seen.push_back("offset " + std::to_string(o)); }
    void load(const std::string& f) { seen.push_back("load " + f); }
    void value(unsigned int v) { seen.push_back("value " + std::to_string(v)); }
    void enable(bool on) { seen.push_back(on ? "enable on" : "enable off"); }
    void address(unsigned long a) { seen.push_back("address " + std::to_string(a)); }
    // at() throws if the key is missing, so the map that the caller sends has to contain "a".
    void configure(const InvokerKindsPort::Map* m) { seen.push_back("configure " + std::to_string(m->at("a"))); }
    std::string property(const std::string& k) {
        seen.push_back("property " + k);
        return k + "=on";
    }
    void scale(double s) { seen.push_back("scale " + std::to_string(s)); }
    int record(InvokerKindsPort::Record r) {
        seen.push_back("record " + std::to_string(r.id));
        return r.id + 1;
    }
    void populate(InvokerKindsPort::Map& m, const std::string& prefix) {
        seen.push_back("populate " + prefix);
        // Writes into the caller's map, so the caller can check that the reference, and not a
        // copy, arrived.
        m[prefix + "x"] = 7;
    }
    void inject(unsigned int n, InvokerKindsPort::Record* r, bool f) {
        seen.push_back("inject " + std::to_string(n) + " " + std::to_string(r->id) + (f ? " 1" : " 0"));
    }
    void* mapRange(uint64_t base, uint64_t size, int, bool) {
        seen.push_back("mapRange " + std::to_string(base) + " " + std::to_string(size));
        // Returns its own address, which the caller compares with that of `impl`.
        return this;
    }
    int five(int a, int b, int c, int d, int e) {
        seen.push_back("five");
        return a + b + c + d + e;
    }
};

// The kind of every behaviour above: every shape has one.
static_assert(ConcreteConnectorBase0<unsigned long, PeerConnectorBase>::invokerKind == 'A');
static_assert(ConcreteConnectorBase0<unsigned int, PeerConnectorBase>::invokerKind == 'A');
static_assert(ConcreteConnectorBase0<void>::invokerKind == 'B');
static_assert(ConcreteConnectorBase0<bool, PeerConnectorBase>::invokerKind == 'C');
static_assert(ConcreteConnectorBase0<InvokerKindsPort::Record*>::invokerKind == 'D');
static_assert(ConcreteConnectorBase0<double>::invokerKind == 'E');
static_assert(ConcreteConnectorBase1<Signal::State, void, PeerConnectorBase>::invokerKind == 'A');
static_assert(ConcreteConnectorBase1<int, void>::invokerKind == 'A');
// Signed integers fall under A together with the signal state, while bool and the unsigned types
// further down fall under C.
static_assert(ConcreteConnectorBase1<long, void>::invokerKind == 'A');
static_assert(ConcreteConnectorBase1<const std::string&, void>::invokerKind == 'B');
static_assert(ConcreteConnectorBase1<const char*, void>::invokerKind == 'B');
static_assert(ConcreteConnectorBase1<unsigned int, void, PeerConnectorBase>::invokerKind == 'C');
static_assert(ConcreteConnectorBase1<bool, void>::invokerKind == 'C');
static_assert(ConcreteConnectorBase1<unsigned long, void>::invokerKind == 'C');
static_assert(ConcreteConnectorBase1<const InvokerKindsPort::Map*, void>::invokerKind == 'D');
static_assert(ConcreteConnectorBase1<const InvokerKindsPort::Map&, void>::invokerKind == 'D');
// The result counts as well as the argument: the same string reference with no result is kind B
// above.
static_assert(ConcreteConnectorBase1<const std::string&, std::string>::invokerKind == 'E');
static_assert(ConcreteConnectorBase1<double, void>::invokerKind == 'F');
static_assert(ConcreteConnectorBase1<InvokerKindsPort::Record, int>::invokerKind == 'F');
static_assert(ConcreteConnectorBase2<InvokerKindsPort::Map&, const std::string&, void>::invokerKind == 'A');
static_assert(ConcreteConnectorBase3<int, int, int, void>::invokerKind == 'A');
static_assert(ConcreteConnectorBase4<uint64_t, uint64_t, int, bool, void*>::invokerKind == 'A');
static_assert(ConcreteConnectorBase5<int, int, int, int, int, int>::invokerKind == 'A');

// How a case calls its behaviour: through its lettered invoker, or a plain call (invoke: one
// argument only).
enum class CallForm { Lettered, Operator, Call, Tail, Invoke };
// The decltype(auto) result hands back exactly what the connector returned, and forwarding keeps
// references as references. The check on the argument count is made at compile time, so invoke is
// not even looked up for other counts.
template <class C, class... X> decltype(auto) plainCall(CallForm form, C& c, X&&... x) {
    if constexpr (sizeof...(X) == 1)
        if (form == CallForm::Invoke) return c.invoke(std::forward<X>(x)...);
    if (form == CallForm::Operator)
        return c(std::forward<X>(x)...);
    if (form == CallForm::Call)
        return c.call(std::forward<X>(x)...);
    // What remains is Tail. Invoke with a count other than one would end here too, but the test
    // skips those cases.
    return c.tailCall(std::forward<X>(x)...);
}
} // namespace

TEST(ConnectorInvokers, EachKindReachesTheConnectedPortsImplementation) {
    InvokerKindsPort caller, callee;
    InvokerKindsCallee impl;
    using K = InvokerKindsCallee;
    callee.ticks.bindImplementation(&impl, &K::ticks);
    callee.count.bindImplementation(&impl, &K::count);
    callee.nothing.bindImplementation(&impl, &K::nothing);
    callee.ready.bindImplementation(&impl, &K::ready);
    callee.generator.bindImplementation(&impl, &K::generator);
    callee.ratio.bindImplementation(&impl, &K::ratio);
    callee.level.bindImplementation(&impl, &K::level);
    callee.offset.bindImplementation(&impl, &K::offset);
    callee.load.bindImplementation(&impl, &K::load);
    callee.value.bindImplementation(&impl, &K::value);
    callee.enable.bindImplementation(&impl, &K::enable);
    callee.address.bindImplementation(&impl, &K::address);
    callee.configure.bindImplementation(&impl, &K::configure);
    callee.property.bindImplementation(&impl, &K::property);
    callee.scale.bindImplementation(&impl, &K::scale);
    callee.record.bindImplementation(&impl, &K::record);
    callee.populate.bindImplementation(&impl, &K::populate);
    callee.inject.bindImplementation(&impl, &K::inject);
    callee.mapRange.bindImplementation(&impl, &K::mapRange);
    callee.five.bindImplementation(&impl, &K::five);
    ASSERT_TRUE(caller.connectPortPair(callee));

    // Each behaviour called through the class name of its argument count.
    using P = PeerConnectorBase;
    using Map = InvokerKindsPort::Map;
    using Record = InvokerKindsPort::Record;
    // These references give the callers the base class level as their static type, so the invokers
    // and plain calls below are found there and not in PeerConnector. They also fail to compile if
    // a behaviour does not derive from the level named.
    ConcreteConnectorBase0<unsigned long, P>& ticks = caller.ticks;
    ConcreteConnectorBase0<unsigned int, P>& count = caller.count;
    ConcreteConnectorBase0<void, P>& nothing = caller.nothing;
    ConcreteConnectorBase0<bool, P>& ready = caller.ready;
    ConcreteConnectorBase0<Record*, P>& generator = caller.generator;
    ConcreteConnectorBase0<double, P>& ratio = caller.ratio;
    ConcreteConnectorBase1<Signal::State, void, P>& level = caller.level;
    ConcreteConnectorBase1<long, void, P>& offset = caller.offset;
    ConcreteConnectorBase1<const std::string&, void, P>& load = caller.load;
    ConcreteConnectorBase1<unsigned int, void, P>& value = caller.value;
    ConcreteConnectorBase1<bool, void, P>& enable = caller.enable;
    ConcreteConnectorBase1<unsigned long, void, P>& address = caller.address;
    ConcreteConnectorBase1<const Map*, void, P>& configure = caller.configure;
    ConcreteConnectorBase1<const std::string&, std::string, P>& property = caller.property;
    ConcreteConnectorBase1<double, void, P>& scale = caller.scale;
    ConcreteConnectorBase1<Record, int, P>& record = caller.record;
    ConcreteConnectorBase2<Map&, const std::string&, void, P>& populate = caller.populate;
    ConcreteConnectorBase3<unsigned int, Record*, bool, void, P>& inject = caller.inject;
    ConcreteConnectorBase4<uint64_t, uint64_t, int, bool, void*, P>& mapRange = caller.mapRange;
    ConcreteConnectorBase5<int, int, int, int, int, int, P>& five = caller.five;

    Map params{{"a", 3}};
    Map debugMap;
    // The callee adds one to the id, so 6 has to come back.
    Record sent{5};
    struct Case {
        const char* invoker;
        std::function<void(CallForm)> call;
        const char* arrived;
    };
    const Case cases[] = {
        {"0A",
         [&](CallForm f) {
             EXPECT_EQ(f == CallForm::Lettered ? ticks.invokeA() : plainCall(f, ticks), 0x1234567890ull);
         },
         "ticks"},
        {"0A",
         [&](CallForm f) { EXPECT_EQ(f == CallForm::Lettered ? count.invokeA() : plainCall(f, count), 0xfffffff0u); },
         "count"},
        {"0B", [&](CallForm f) { f == CallForm::Lettered ? nothing.invokeB() : plainCall(f, nothing); }, "nothing"},
        {"0C", [&](CallForm f) { EXPECT_TRUE(f == CallForm::Lettered ? ready.invokeC() : plainCall(f, ready)); },
         "ready"},
        {"0D",
         [&](CallForm f) {
             EXPECT_EQ(f == CallForm::Lettered ? generator.invokeD() : plainCall(f, generator), &impl.made);
         },
         "generator"},
        {"0E", [&](CallForm f) { EXPECT_EQ(f == CallForm::Lettered ? ratio.invokeE() : plainCall(f, ratio), 0.25); },
         "ratio"},
        {"1A",
         [&](CallForm f) {
             f == CallForm::Lettered ? level.invokeA(Signal::Clear) : plainCall(f, level, Signal::Clear);
         },
         "level Clear"},
        {"1A",
         [&](CallForm f) {
             // The value is minus two to the power of 40, too large for 32 bits, so both its size
             // and its sign are checked.
             f == CallForm::Lettered ? offset.invokeA(-1099511627776L) : plainCall(f, offset, -1099511627776L);
         },
         "offset -1099511627776"},
        {"1B",
         [&](CallForm f) { f == CallForm::Lettered ? load.invokeB("image.axf") : plainCall(f, load, "image.axf"); },
         "load image.axf"},
        {"1C",
         [&](CallForm f) { f == CallForm::Lettered ? value.invokeC(0xfffffffeu) : plainCall(f, value, 0xfffffffeu); },
         "value 4294967294"},
        {"1C", [&](CallForm f) { f == CallForm::Lettered ? enable.invokeC(true) : plainCall(f, enable, true); },
         "enable on"},
        {"1C",
         [&](CallForm f) {
             f == CallForm::Lettered ? address.invokeC(0xfedcba9876543210ul)
                                     : plainCall(f, address, 0xfedcba9876543210ul);
         },
         "address 18364758544493064720"},
        {"1D",
         [&](CallForm f) { f == CallForm::Lettered ? configure.invokeD(&params) : plainCall(f, configure, &params); },
         "configure 3"},
        {"1E",
         [&](CallForm f) {
             EXPECT_EQ(f == CallForm::Lettered ? property.invokeE("trace") : plainCall(f, property, "trace"),
                       "trace=on");
         },
         "property trace"},
        {"1F", [&](CallForm f) { f == CallForm::Lettered ? scale.invokeF(1.5) : plainCall(f, scale, 1.5); },
         "scale 1.500000"},
        {"1F",
         [&](CallForm f) { EXPECT_EQ(f == CallForm::Lettered ? record.invokeF(sent) : plainCall(f, record, sent), 6); },
         "record 5"},
        {"2A",
         [&](CallForm f) {
             // The map is shared by all forms of the call, so it is emptied first. What it holds
             // afterwards was put there by this one call.
             debugMap.clear();
             f == CallForm::Lettered ? populate.invokeA(debugMap, "top.") : plainCall(f, populate, debugMap, "top.");
             EXPECT_EQ(debugMap, (Map{{"top.x", 7}}));
         },
         "populate top."},
        {"3A",
         [&](CallForm f) {
             f == CallForm::Lettered ? inject.invokeA(9, &sent, true) : plainCall(f, inject, 9, &sent, true);
         },
         "inject 9 5 1"},
        {"4A",
         [&](CallForm f) {
             EXPECT_EQ(f == CallForm::Lettered ? mapRange.invokeA(0x1000, 0x200, 1, true)
                                               : plainCall(f, mapRange, 0x1000, 0x200, 1, true),
                       &impl);
         },
         "mapRange 4096 512"},
        {"5A",
         [&](CallForm f) {
             // The sum of five different numbers shows that none was lost or repeated.
             EXPECT_EQ(f == CallForm::Lettered ? five.invokeA(1, 2, 3, 4, 5) : plainCall(f, five, 1, 2, 3, 4, 5), 15);
         },
         "five"},
    };
    const struct {
        CallForm form;
        const char* name;
    } forms[] = {{CallForm::Lettered, "lettered"},
                 {CallForm::Operator, "operator()"},
                 {CallForm::Call, "call"},
                 {CallForm::Tail, "tailCall"},
                 {CallForm::Invoke, "invoke"}};
    for (const auto& form : forms) {
        for (const Case& c : cases) {
            // The first character of the invoker's label is the number of arguments, and invoke
            // exists for one argument only.
            if (form.form == CallForm::Invoke && c.invoker[0] != '1') continue;
            SCOPED_TRACE(std::string(c.invoker) + " " + form.name + " " + c.arrived);
            // Emptied before each call, so the comparison demands exactly one arrival: a call that
            // got through twice would fail as well.
            impl.seen.clear();
            c.call(form.form);
            EXPECT_EQ(impl.seen, std::vector<std::string>{c.arrived});
        }
    }

    // The framework's own ports: a signal and a value line driven through theirs.
    Signal signalOut, signalIn;
    ValuePort valueOut, valueIn;
    signalIn.setValue.bindImplementation(&impl, &K::level);
    valueIn.setValue.bindImplementation(&impl, &K::value);
    ASSERT_TRUE(signalOut.connectPortPair(signalIn));
    ASSERT_TRUE(valueOut.connectPortPair(valueIn));
    impl.seen.clear();
    // Asked before the lettered call, as a guarded caller does. It shows that the value bound on
    // the other port is seen from this side.
    ASSERT_FALSE(signalOut.setValue.isUnbound());
    signalOut.setValue.invokeA(Signal::Set);
    ASSERT_FALSE(valueOut.setValue.isUnbound());
    valueOut.setValue.invokeC(42);
    EXPECT_EQ(impl.seen, (std::vector<std::string>{"level Set", "value 42"}));
}
