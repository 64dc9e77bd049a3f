// Ports: behaviour-by-behaviour connection, events, wiring errors, clones, protocol ids.
#include "mfw/port.h"
#include "mfw/singleton.h"
#include "mfw/standard_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace mfw;
using ::testing::HasSubstr;

namespace {

struct PortAB : Port {
    // The body runs once the member connectors exist, so their addresses can be listed here, and
    // the list keeps this order. PortAB and PortBC share only 'b', at different places.
    PortAB() {
        addBehavior("a", a);
        addBehavior("b", b);
    }
    SlaveConnector<int(int)> a;
    SlaveConnector<int(int)> b;
};

struct PortBC : Port {
    PortBC() {
        addBehavior("b", b);
        addBehavior("c", c);
    }
    SlaveConnector<int(int)> b;
    SlaveConnector<int(int)> c;
};

// The result tells both who answered and with what argument: id 2 called with 1 gives 201.
struct Impl {
    int id;
    int call(int v) { return id * 100 + v; }
};

// PortBC with its names made at run time: the same texts at other addresses.
struct PortBCCopied : Port {
    PortBCCopied() {
        // The temporary string is gone at the end of the statement, so the port has to keep a text
        // of its own for the name.
        addBehavior(std::string(1, 'b'), b);
        addBehavior(std::string(1, 'c'), c);
    }
    SlaveConnector<int(int)> b;
    SlaveConnector<int(int)> c;
};

// 'b' is second in PortAB and first in the other port, so pairing by place would join from.a to
// to.b. Pairing by name leaves from.a unbound and lets from.b(1) reach ib, giving 2 * 100 + 1 =
// 201. Disconnecting the ports undoes the links of their behaviours, after which from.b has
// nothing to call.
template <class To>
void connectsOnlySameNamedBehaviours() {
    PortAB from;
    To to;
    Impl ib{2}, ic{3};
    to.b.bindImplementation(&ib, &Impl::call);
    to.c.bindImplementation(&ic, &Impl::call);
    EXPECT_TRUE(from.connectTo(to));
    EXPECT_EQ(from.b(1), 201);
    EXPECT_TRUE(from.a.isUnbound()) << "'a' and 'c' are the same length, not the same name";
    EXPECT_TRUE(from.b.isCompatibleWith(&to.b));
    EXPECT_TRUE(from.disconnectFrom(to));
    EXPECT_TRUE(from.b.isUnbound());
}

// The process's one null port is in the singleton table from the program's start-up on,
// with this program's reference.
TEST(NullPort, IsObtainedWhileTheProgramLoads) {
    const char* key = typeid(mfw::NullPort).name();
    // The count is read before getNullPort is called in this test, so the one reference was taken
    // earlier. It is still 1 at the end: neither the lookup with false nor getNullPort adds a
    // reference.
    EXPECT_EQ(mfw::singletonUsageCount(key), 1u);
    EXPECT_EQ(mfw::singletonLookup(key, false), static_cast<void*>(&mfw::getNullPort()));
    EXPECT_EQ(mfw::singletonUsageCount(key), 1u);
}

TEST(Port, ConnectsOnlySameNamedBehaviours) {
    connectsOnlySameNamedBehaviours<PortBC>();
    connectsOnlySameNamedBehaviours<PortBCCopied>();
}

struct Events {
    std::vector<std::string> log;
    void changing() { log.push_back("changing"); }
    void changed() { log.push_back("changed"); }
};

TEST(Port, BehaviourNamesFromLiteralsAndStrings) {
    struct Named : Port {
        Named() {
            addBehavior("literal_behaviour_longer_than_small", a);
            addBehavior(std::string("string_behaviour_longer_than_small"), b);
            // Static storage lets this text outlive the port and its clone. The other two names
            // come from a literal and from a string that dies with its statement, and all three
            // are read back by the same calls.
            static const std::string kept("static_behaviour_longer_than_small");
            addStaticBehavior(kept, &c);
            setName("p");
        }
        SlaveConnector<int(int)> a;
        SlaveConnector<int(int)> b;
        SlaveConnector<int(int)> c;
    } port;
    const std::vector<std::string> names = {"literal_behaviour_longer_than_small",
                                            "string_behaviour_longer_than_small",
                                            "static_behaviour_longer_than_small"};
    auto namesOf = [](const Port& p) {
        std::vector<std::string> out;
        for (const auto& b : p.behaviors()) out.push_back(b.first);
        return out;
    };
    EXPECT_EQ(namesOf(port), names);
    EXPECT_EQ(port.behaviors()[0].first, "literal_behaviour_longer_than_small");
    EXPECT_EQ(port.c.getName(), "static_behaviour_longer_than_small");
    EXPECT_EQ(port.findBehavior("static_behaviour_longer_than_small"), &port.c);
    EXPECT_EQ(port.findBehavior("string_behaviour_longer_than_small"), &port.b);
    // A name is matched in full: neither a leading part of it nor the name with one more character
    // finds the behaviour.
    EXPECT_EQ(port.findBehavior("literal_behaviour"), nullptr);
    EXPECT_EQ(port.findBehavior("literal_behaviour_longer_than_small_"), nullptr);
    EXPECT_EQ(port.a.getName(), "literal_behaviour_longer_than_small");
    EXPECT_EQ(port.a.getHierarchicalName(), "p.literal_behaviour_longer_than_small");
    EXPECT_EQ(port.b.getName(), "string_behaviour_longer_than_small");
    EXPECT_EQ(port.findBehavior("literal_behaviour_longer_than_small"), &port.a);
    // Renaming a connector changes only the connector. The port still lists the name it was added
    // under, and the clone's connector carries that name, not "renamed".
    port.a.setName("renamed");
    EXPECT_EQ(port.a.getName(), "renamed");
    std::unique_ptr<Connectable> copy(port.clone());
    EXPECT_EQ(namesOf(*copy->asPort()), names);
    EXPECT_EQ(copy->asPort()->findBehavior("literal_behaviour_longer_than_small")->getName(),
              "literal_behaviour_longer_than_small");
}

// Names made from temporaries outlive them through the list's growth, a clone and a connection.
TEST(Port, OwnedBehaviourNamesSurviveGrowthClonesAndConnections) {
    struct Many : Port {
        Many() {
            addBehavior("first", literal);
            for (int i = 0; i < 40; ++i) addBehavior("behaviour_number_" + std::to_string(i), each[i]);
        }
        SlaveConnector<int(int)> literal;
        SlaveConnector<int(int)> each[40];
    } p;
    ASSERT_EQ(p.behaviors().size(), 41u);
    // fixed() gives the text of a name that came from a literal and null for one made from a
    // std::string, whose text the name holds itself.
    EXPECT_STREQ(p.behaviors()[0].first.fixed(), "first");
    for (int i = 0; i < 40; ++i) {
        const auto& name = p.behaviors()[i + 1].first;
        const std::string want = "behaviour_number_" + std::to_string(i);
        EXPECT_EQ(name.fixed(), nullptr);
        EXPECT_EQ(name.str(), want);
        EXPECT_EQ(std::strlen(name.c_str()), want.size()) << "terminated after its text";
        EXPECT_EQ(p.findBehavior(want), &p.each[i]);
    }
    std::unique_ptr<Connectable> copy(p.clone());
    Port& q = *copy->asPort();
    ASSERT_EQ(q.behaviors().size(), 41u);
    EXPECT_EQ(q.behaviors()[40].first, "behaviour_number_39");
    Impl impl{7};
    for (auto& c : p.each) c.bindImplementation(&impl, &Impl::call);
    struct Caller : Port {
        Caller() {
            // Caller has no "first", so each of its behaviours stands one place before its
            // namesake in p, and a match by place alone would go wrong. The call each[39](4) gives
            // 7 * 100 + 4 = 704.
            for (int i = 0; i < 40; ++i) addBehavior("behaviour_number_" + std::to_string(i), each[i]);
        }
        SlaveConnector<int(int)> each[40];
    } caller;
    caller.connectTo(p);
    EXPECT_EQ(caller.each[39](4), 704) << "matched by owned names";
}

TEST(Port, ConnectionEventsFireOnBothPortsAroundTheBehaviours) {
    PortAB p;
    PortAB q;
    Events ep, eq;
    p.portConnectionChanging.bindImplementation(&ep, &Events::changing);
    p.portConnectionChanged.bindImplementation(&ep, &Events::changed);
    q.portConnectionChanged.bindImplementation(&eq, &Events::changed);
    p.connectTo(q);
    // One connectTo gives p "changing" and then "changed". q listens only for "changed" and hears
    // it once per connection, although both ports take part; the disconnection adds its second
    // entry.
    EXPECT_EQ(ep.log, (std::vector<std::string>{"changing", "changed"}));
    EXPECT_EQ(eq.log, (std::vector<std::string>{"changed"}));
    p.disconnectFrom(q);
    EXPECT_EQ(eq.log, (std::vector<std::string>{"changed", "changed"}));
    // After the disconnection the events are separate again.
    eq.log.clear();
    p.portConnectionChanged();
    EXPECT_TRUE(eq.log.empty());
}

TEST(Port, PortWithoutEventHandlersFiresNothing) {
    PortAB p, q;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(p.connectTo(q));
    EXPECT_TRUE(p.disconnectFrom(q));
    p.disconnectAll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no undefined-behaviour report";
}

// A notice reaches every port of its chain whether its listener was bound before, between or
// after the connections, and a port never connected has no group, even after being asked.
TEST(Port, NoticesReachTheChainWheneverTheirListenerIsBound) {
    // The rounds bind r's listener before both connections, between them and after them. The
    // connections fire notices too, so the log is cleared before p's notice is fired by hand; the
    // one entry it then holds was heard two links away from p.
    for (int bindAt = 0; bindAt <= 2; ++bindAt) {
        SCOPED_TRACE(bindAt);
        PortAB p, q, r, lone;
        Events er;
        auto bind = [&] { r.portConnectionChanged.bindImplementation(&er, &Events::changed); };
        if (bindAt == 0) bind();
        p.connectTo(q);
        if (bindAt == 1) bind();
        q.connectTo(r);
        if (bindAt == 2) bind();
        er.log.clear();
        p.portConnectionChanged();
        EXPECT_EQ(er.log, (std::vector<std::string>{"changed"}));
        ASSERT_NE(p.portConnectionChanged.group(), nullptr);
        EXPECT_EQ(p.portConnectionChanged.group(), r.portConnectionChanged.group());

        EXPECT_TRUE(lone.portConnectionChanged.isUnbound());
        // Disconnecting a port that was never connected succeeds and changes nothing: no group
        // arises, and p's notice still reaches r.
        EXPECT_TRUE(lone.disconnectFrom(p));
        lone.disconnectAll();
        EXPECT_EQ(lone.portConnectionChanged.group(), nullptr);
        EXPECT_EQ(lone.portConnectionChanging->getParent(), &lone);
        EXPECT_EQ(lone.portConnectionChanging->getName(), "portConnectionChanging");
        er.log.clear();
        p.portConnectionChanged();
        EXPECT_EQ(er.log, (std::vector<std::string>{"changed"})) << "the chain is untouched";
    }
}

// Wiring ports whose notices nobody has made yet leaves the notices unmade; the first one made
// links every notice its ports reach. Each script is wired twice, once with every notice made
// beforehand and once without; afterwards every port's listeners are bound and every port's
// notices fired. Both wirings list the same peers in the same order and reach the same
// listeners in the same order.
TEST(Port, NoticesMadeLateAreLinkedAsWhenMadeFirst) {
    constexpr int kPorts = 6;
    struct Step {
        char op; // 'c' connect a to b, 'd' a disconnects from b, 'a' a disconnects from all, 'x' destroy a
        int a, b;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> scripts = {
        {"chain", {{'c', 0, 1}, {'c', 1, 2}, {'c', 2, 3}}},
        {"star, connected from either end", {{'c', 0, 1}, {'c', 2, 0}, {'c', 0, 3}, {'c', 4, 0}}},
        {"two trees joined late", {{'c', 0, 1}, {'c', 2, 3}, {'c', 3, 4}, {'c', 1, 4}}},
        {"a pair connected twice", {{'c', 0, 1}, {'c', 1, 0}, {'c', 1, 2}}},
        {"disconnected in the middle", {{'c', 0, 1}, {'c', 1, 2}, {'c', 2, 3}, {'d', 1, 2}, {'c', 3, 4}}},
        {"holes, then more links",
         {{'c', 0, 1}, {'c', 0, 2}, {'c', 0, 3}, {'c', 0, 4}, {'d', 0, 1}, {'d', 3, 0},
          {'d', 0, 2}, {'c', 0, 5}, {'c', 0, 1}}},
        {"disconnect all", {{'c', 0, 1}, {'c', 2, 0}, {'c', 0, 3}, {'a', 0, 0}, {'c', 3, 4}}},
        {"a port destroyed", {{'c', 0, 1}, {'c', 1, 2}, {'c', 3, 1}, {'x', 1, 0}, {'c', 2, 4}}},
        {"unconnected ports", {{'c', 4, 5}}},
    };
    // Adding 100 keeps the two notices apart in one list: port 3 leaves 103 for changing and 3 for
    // changed. With six ports the two ranges cannot meet.
    struct Listener {
        int id;
        std::vector<int>* heard;
        void changing() { heard->push_back(100 + id); }
        void changed() { heard->push_back(id); }
    };
    struct Outcome {
        std::vector<std::vector<int>> peersChanging, peersChanged, heard;
        bool operator==(const Outcome& o) const {
            return peersChanging == o.peersChanging && peersChanged == o.peersChanged && heard == o.heard;
        }
    };
    // Wires one script and returns what can be seen of it, by port index rather than by address so
    // that two runs compare. The check that wiring made no notice has to come before the listeners
    // are bound, since binding a listener makes the notice it is bound to.
    auto run = [&](const std::vector<Step>& script, bool madeFirst) {
        std::unique_ptr<PortAB> ports[kPorts];
        for (auto& p : ports) p.reset(new PortAB);
        if (madeFirst)
            for (auto& p : ports) {
                p->portConnectionChanging.get();
                p->portConnectionChanged.get();
            }
        for (const Step& s : script) {
            switch (s.op) {
            case 'c': ports[s.a]->connectTo(*ports[s.b]); break;
            case 'd': ports[s.a]->disconnectFrom(*ports[s.b]); break;
            case 'a': ports[s.a]->disconnectAll(); break;
            case 'x': ports[s.a].reset(); break;
            }
        }
        for (auto& p : ports) {
            if (p) {
                // Wiring alone must not make a notice, so ifMade() is null here unless madeFirst
                // asked for them all.
                EXPECT_EQ(p->portConnectionChanged.ifMade() != nullptr, madeFirst);
            }
        }
        auto indexOf = [&](const Node* n) {
            for (int i = 0; i < kPorts; ++i)
                if (ports[i] && n == ports[i].get()) return i;
            return -1;
        };
        std::vector<int> heard;
        Listener listeners[kPorts];
        Outcome out;
        for (int i = 0; i < kPorts; ++i) {
            listeners[i] = Listener{i, &heard};
            if (!ports[i]) continue;
            ports[i]->portConnectionChanging.bindImplementation(&listeners[i], &Listener::changing);
            ports[i]->portConnectionChanged.bindImplementation(&listeners[i], &Listener::changed);
        }
        for (int i = 0; i < kPorts; ++i) {
            std::vector<int> changing, changed;
            if (ports[i]) {
                for (const PeerConnectorBase* c : ports[i]->portConnectionChanging->peers())
                    changing.push_back(indexOf(c->getParent()));
                for (const PeerConnectorBase* c : ports[i]->portConnectionChanged->peers())
                    changed.push_back(indexOf(c->getParent()));
                heard.clear();
                ports[i]->portConnectionChanging();
                ports[i]->portConnectionChanged();
                EXPECT_TRUE(ports[i]->noticeLinks().live() == 0);
            }
            out.peersChanging.push_back(changing);
            out.peersChanged.push_back(changed);
            out.heard.push_back(heard);
        }
        return out;
    };
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        const Outcome first = run(script, true);
        const Outcome late = run(script, false);
        EXPECT_EQ(late.peersChanging, first.peersChanging);
        EXPECT_EQ(late.peersChanged, first.peersChanged);
        EXPECT_EQ(late.heard, first.heard);
    }
}

// Wiring a port whose notice is heard into a tree of ports never heard links the whole tree's
// notices; a tree torn down before anyone heard it leaves no link behind.
TEST(Port, AHeardPortJoiningLinksTheTreeItJoins) {
    PortAB root, a, b, heardPort;
    root.connectTo(a);
    a.connectTo(b);
    // While no notice has been made, each port only records its own links: root has one, and a,
    // which lies between root and b, has two.
    EXPECT_EQ(root.noticeLinks().live(), 1u);
    EXPECT_EQ(a.noticeLinks().live(), 2u);
    Events e;
    heardPort.portConnectionChanged.bindImplementation(&e, &Events::changed);
    heardPort.portConnectionChanging.bindImplementation(&e, &Events::changing);
    b.connectTo(heardPort);
    EXPECT_EQ(e.log, (std::vector<std::string>{"changing", "changed"}));
    // One heard port is enough to make the notices of the whole tree, even on root and a, which
    // are not connected to it directly. The recorded links drop to 0 as they become links between
    // notices.
    for (Port* p : {&root, &a, &b}) {
        EXPECT_EQ(p->noticeLinks().live(), 0u);
        ASSERT_NE(p->portConnectionChanged.ifMade(), nullptr);
    }
    e.log.clear();
    root.portConnectionChanged();
    EXPECT_EQ(e.log, (std::vector<std::string>{"changed"})) << "the root's notice reaches the joined port";
    {
        PortAB x, y;
        x.connectTo(root);
        y.connectTo(x);
        EXPECT_EQ(y.noticeLinks().live(), 0u) << "joined a tree that is heard: linked at once";
    }
    e.log.clear();
    // x and y were destroyed at the end of the block, and root's notice still reaches heardPort
    // exactly once.
    root.portConnectionChanged();
    EXPECT_EQ(e.log, (std::vector<std::string>{"changed"}));
    {
        // Made with new so that x can go before y does. Its destruction has to take the link out
        // of y's record, from 1 to 0, without making a notice on y.
        auto* x = new PortAB;
        PortAB y;
        x->connectTo(y);
        EXPECT_EQ(y.noticeLinks().live(), 1u);
        delete x;
        EXPECT_EQ(y.noticeLinks().live(), 0u);
        EXPECT_TRUE(y.portConnectionChanged.isUnbound());
        EXPECT_EQ(y.portConnectionChanged.ifMade(), nullptr);
    }
}

// Behaviours are matched by name, the first of a name winning, whether or not the two ports
// list the same names in the same places.
TEST(Port, BehavioursMatchTheFirstOfTheirNameInEveryLayout) {
    // Texts in static storage, some equal: "x" twice, and names alike in size and end letters.
    static const std::string kX1("x"), kX2("x"), kY("y"), kAbc("abc"), kAzc("azc"), kLong("long_name");
    // Equal texts at other addresses than the set above, so comparing addresses alone cannot
    // settle a match.
    static const std::string cX1("x"), cX2("x"), cY("y"), cAbc("abc"), cAzc("azc"), cLong("long_name");
    struct Case {
        const char* what;
        std::vector<const std::string*> mine, theirs;
    };
    const std::vector<Case> cases = {
        {"same places", {&kX1, &kY, &kAbc, &kLong}, {&kX1, &kY, &kAbc, &kLong}},
        {"a later twin of an earlier name", {&kX1, &kY, &kX1}, {&kX1, &kY, &kX1}},
        {"twins of one text at two addresses", {&kX1, &kY, &kX2}, {&kX1, &kY, &kX2}},
        {"names alike in size and ends", {&kAbc, &kAzc, &kY}, {&kAbc, &kAzc, &kY}},
        {"other places", {&kY, &kX1, &kLong}, {&kX1, &kLong, &kY}},
        {"fewer on the other side", {&kX1, &kY, &kAbc}, {&kX1}},
        {"more on the other side", {&kX1}, {&kAzc, &kX1, &kY}},
        {"a later twin past the first few", {&kX1, &kY, &kAbc, &kLong, &kX1}, {&kX1, &kY, &kAbc, &kLong, &kX2}},
        // The other side's own copies of the texts, as a generated port of a framework port's
        // protocol holds them.
        {"same places, copied", {&kX1, &kY, &kAbc, &kLong}, {&cX1, &cY, &cAbc, &cLong}},
        {"a later twin, copied", {&kX1, &kY, &kAbc, &kLong, &kX1}, {&cX1, &cY, &cAbc, &cLong, &cX2}},
        {"a twin in the middle, copied", {&kX1, &kY, &kAbc, &kAzc}, {&cX1, &cY, &cX2, &cAzc}},
        {"names alike in size and ends, copied", {&kAbc, &kAzc, &kY, &kLong}, {&cAbc, &cAzc, &cY, &cLong}},
        {"first two alike, then other places", {&kX1, &kY, &kAbc, &kLong}, {&cX1, &cY, &cLong, &cAbc}},
        {"first two alike, fewer on the other side", {&kX1, &kY, &kAbc, &kLong}, {&cX1, &cY}},
        {"first two alike, more on the other side", {&kX1, &kY, &kAbc, &kLong}, {&cX1, &cY, &cAzc, &cAbc, &cLong}},
    };
    struct Listed : Port {
        // slots gets its full size before the body takes the addresses of its elements, and it
        // must not grow later, since the port's list holds those addresses.
        explicit Listed(const std::vector<const std::string*>& names) : slots(names.size()) {
            for (std::size_t i = 0; i < names.size(); ++i) addStaticBehavior(*names[i], &slots[i]);
        }
        std::vector<SlaveConnector<int(int)>> slots;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listed mine(c.mine), theirs(c.theirs);
        std::vector<Impl> impls;
        // Ids count from 1 so that 0 can mean no match. The vector is filled completely before the
        // next loop binds its elements: a push_back could move them and leave earlier bindings
        // pointing at the old place.
        for (std::size_t i = 0; i < c.theirs.size(); ++i) impls.push_back(Impl{int(i) + 1});
        for (std::size_t i = 0; i < c.theirs.size(); ++i) theirs.slots[i].bindImplementation(&impls[i], &Impl::call);
        ASSERT_TRUE(mine.connectTo(theirs));
        for (std::size_t i = 0; i < c.mine.size(); ++i) {
            int want = 0;
            // Finds the first behaviour of that name on the other side; !want ends the search
            // there. With x, y, x on both sides the third entry also wants 1, so its call gives
            // 100 and not 300.
            for (std::size_t j = 0; j < c.theirs.size() && !want; ++j)
                if (*c.theirs[j] == *c.mine[i]) want = int(j) + 1;
            if (want) {
                EXPECT_EQ(mine.slots[i](0), want * 100) << i;
            } else {
                EXPECT_TRUE(mine.slots[i].isUnbound()) << i;
            }
        }
    }
}

struct MasterB : Port {
    // 'b' is a master here and a slave in PortAB, which makes the pair incompatible. 'a' is listed
    // before it and 'z' after it, so a connection fails in the middle of the list.
    MasterB() {
        addBehavior("a", a);
        addBehavior("b", b);
        addBehavior("z", z);
    }
    SlaveConnector<int(int)> a;
    MasterConnector<int(int)> b;
    SlaveConnector<int(int)> z;
};

struct Owner : Port {};

TEST(Port, IncompatibleBehaviourPrintsReportAndExits) {
    // connectTo does not return from this failure, so the lambda has to run in the death test's
    // child process. Only from has a parent: its behaviour is reported as top.out.b, and that of
    // to as in.b.
    auto run = [] {
        Owner top;
        top.setName("top");
        MasterB from;
        PortAB to;
        from.setParent(&top);
        from.setName("out");
        to.setName("in");
        from.connectTo(to);
    };
    std::string expected =
        "Connecting 'b' from top\\.out\\.b to in\\.b : FAILED\n"
        "\n"
        "\\*\\*\\* ERROR: incompatible 'b' behavior in port protocols\\.\n"
        "  Cannot connect the following two behaviors:\n"
        "    Source: \"top\\.out\\.b\" \\(.*MasterConnector.*\\)\n"
        "    Target: \"in\\.b\" \\(.*SlaveConnector.*\\)\n"
        "\n"
        "----- detailed dumps of failing connectors -----\n"
        "MasterConnector: top\\.out\\.b\\(0x[0-9a-f]+\\), not local, connected to 0 slaves\n"
        "  connected from 0 masters\n"
        "Active behaviour list @0: 0 behaviours\n"
        "0 normal precall bindings\n"
        "SlaveConnector:  in\\.b\\(0x[0-9a-f]+\\), not local, connected to 0 slaves\n"
        ".*"
        "----- end detailed dumps of failing connectors -----\n\n";
    // The report goes to standard output; re-route it so the death test can match it.
    auto runToStderr = [&] {
        // Flushing first sends text still buffered for the old standard output to its own target;
        // after dup2, descriptor 1 leads to standard error.
        fflush(stdout);
        dup2(2, 1);
        run();
    };
    EXPECT_EXIT(runToStderr(), ::testing::ExitedWithCode(1), ::testing::ContainsRegex(expected));
}

TEST(Port, IncompatibleReportStopsBeforeLaterBehaviours) {
    auto run = [] {
        MasterB from;
        PortAB to;
        Impl iz{9};
        from.z.bindImplementation(&iz, &Impl::call);
        from.connectTo(to);
    };
    // The empty pattern accepts any error output, because the report goes to standard output; only
    // exit code 1 is checked.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
}

TEST(Port, Compatibility) {
    PortAB ab;
    PortBC bc;
    MasterB mb;
    Port empty;
    SlaveConnector<int(int)> lone;
    // Compatibility runs one way: each behaviour of the port asked must have a fitting namesake on
    // the other side, while extras there do not matter. A port without behaviours thus fits
    // PortAB, but not a bare connector. Connecting to a bare connector returns false instead of
    // ending the process.
    EXPECT_FALSE(ab.isCompatibleWith(&bc)) << "'a' missing on the other side";
    EXPECT_FALSE(ab.isCompatibleWith(&mb));
    EXPECT_TRUE(empty.isCompatibleWith(&ab));
    EXPECT_FALSE(empty.isCompatibleWith(&lone));
    EXPECT_FALSE(ab.connect(&lone));
    PortAB ab2;
    EXPECT_TRUE(ab.isCompatibleWith(&ab2));
}

TEST(Port, DumpListsBehavioursEventsAndProtocol) {
    PortAB p;
    p.setName("pp");
    testing::internal::CaptureStdout();
    p.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("<<< Port: pp\n", 0), 0u);
    EXPECT_THAT(out, HasSubstr("SlaveConnector:  pp.a("));
    EXPECT_THAT(out, HasSubstr("PeerConnector: pp.portConnectionChanging("));
    EXPECT_THAT(out, HasSubstr("  NULL active behaviour list\n"));
    // p has no protocol id, and its dump leaves the protocol line out; Signal has one and shows
    // it.
    EXPECT_THAT(out, Not(HasSubstr("ProtocolID")));
    EXPECT_THAT(out, HasSubstr(">>> Port: pp\n"));
    Signal s;
    testing::internal::CaptureStdout();
    s.dump();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("ProtocolID : Protocol[QEV::mfw.Signal]\n"));
}

TEST(Port, CloneOwnsFreshConnectorsOfTheSameClasses) {
    PortAB p;
    p.setProtocolId("QEV::test.AB");
    Impl i{1};
    p.a.bindImplementation(&i, &Impl::call);
    std::unique_ptr<Connectable> c(p.clone());
    Port* cp = c->asPort();
    ASSERT_NE(cp, nullptr);
    // A clone takes over the protocol id, the behaviour names and the connectors' classes, but not
    // the bindings: its 'a' is unbound and has the clone as parent, while p.a keeps its
    // implementation. The port's name is replaced by a placeholder.
    EXPECT_EQ(cp->getName(), "(unpublished port)");
    EXPECT_EQ(cp->getProtocolId(), "QEV::test.AB");
    ASSERT_EQ(cp->behaviors().size(), 2u);
    EXPECT_TRUE(cp->isCompatibleWith(&p));
    auto* ca = dynamic_cast<SlaveConnector<int(int)>*>(cp->findBehavior("a"));
    ASSERT_NE(ca, nullptr);
    EXPECT_TRUE(ca->isUnbound());
    EXPECT_EQ(ca->getParent(), cp);
    EXPECT_FALSE(p.a.isUnbound());
}

TEST(Port, ProtocolIdentifiers) {
    // A valid id is a namespace path, its parts joined by "::", then exactly one dot and a name. A
    // name that is empty or starts with a digit is refused, as are a single colon and a leading
    // space.
    struct Case {
        const char* id;
        bool ok;
    } cases[] = {
        {"QEV::Builtin.ControlProtocol", true}, {"ns.Name", true},    {"_a::b_2::c.d9", true},
        {"NoDot", false},                       {"QEV::.Name", false}, {"ns.9name", false},
        {"", false},                            {"ns.", false},       {"a.b.c", false},
        {"a::b", false},                        {"a:b.c", false},     {" ns.Name", false},
    };
    // Twice: the second time every identifier has been seen before, by other ports.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            Port p;
            // A known id is set first so that a refused one can be seen to leave it in place. It
            // is set again before setProtocolId is tried, because a successful trySetProtocolId
            // has replaced it.
            p.setProtocolId("Keep.This");
            EXPECT_EQ(isValidProtocolId(c.id), c.ok) << c.id;
            EXPECT_EQ(p.trySetProtocolId(c.id), c.ok) << c.id;
            p.setProtocolId("Keep.This");
            p.setProtocolId(c.id);
            EXPECT_EQ(p.getProtocolId(), c.ok ? std::string(c.id) : std::string("Keep.This")) << c.id;
        }
    }
    // An identifier made at run time outlives its text.
    Port q;
    {
        std::string id = std::string("Made::At") + ".RunTime";
        EXPECT_TRUE(q.trySetProtocolId(id));
        // Overwrites the caller's text in place, so a port that merely pointed to it would read a
        // row of x below.
        id.assign(id.size(), 'x');
    }
    EXPECT_EQ(q.getProtocolId(), "Made::At.RunTime");
    std::unique_ptr<Connectable> copy(q.clone());
    q.setProtocolId("Other.Id");
    EXPECT_EQ(copy->getProtocolId(), "Made::At.RunTime");
    EXPECT_EQ(printableProtocolId(""), "UnknownProtocol");
    EXPECT_EQ(printableProtocolId("a.b"), "Protocol[a.b]");
}

// Identifiers asked for in turn, more of them than a thread keeps at hand, alike in size and
// differing in one letter, from texts of their own: each port keeps its own, and one text is
// one kept copy on every thread.
TEST(Port, ProtocolIdentifiersAskedInTurnAreEachTheirOwn) {
    const std::vector<std::string> ids{"Turn.a0", "Turn.a1", "Turn.b0", "Turn.a2", "Turn.a3", "Turn.a4", "Turn.a5"};
    const struct {
        const char* what;
        std::vector<std::size_t> order;
    } rounds[] = {{"in order", {0, 1, 2, 3, 4, 5, 6}},
                  {"reversed", {6, 5, 4, 3, 2, 1, 0}},
                  {"back and forth", {0, 6, 0, 5, 1, 5, 2, 2, 0}},
                  {"one again and again", {3, 3, 3, 1, 3}}};
    // Maps each id to the address under which it was first seen. It lies outside check, so the
    // second thread is measured against the addresses found by the first, whose ports are gone by
    // then; the kept texts must therefore outlive the ports.
    std::map<std::string, const std::string*> kept;
    auto check = [&](const char* what) {
        for (const auto& r : rounds) {
            std::vector<std::unique_ptr<Port>> ports;
            for (std::size_t i : r.order) {
                ports.emplace_back(new Port);
                const std::string text(ids[i]); // a buffer of its own
                EXPECT_TRUE(ports.back()->trySetProtocolId(text));
            }
            for (std::size_t k = 0; k < r.order.size(); ++k) {
                const std::string& id = ports[k]->getProtocolId();
                EXPECT_EQ(id, ids[r.order[k]]) << what << ", " << r.what << ", port " << k;
                // emplace leaves an existing entry as it is, so made.first->second is the first
                // address seen for this text and differs from &id if the text was stored twice.
                auto made = kept.emplace(id, &id);
                EXPECT_EQ(made.first->second, &id) << what << ", " << r.what << ": " << id << " kept twice";
            }
        }
    };
    check("this thread");
    // The first check has finished before the thread starts, and join comes before the last look
    // at kept, so the map needs no lock.
    std::thread other([&] { check("another thread"); });
    other.join();
    EXPECT_EQ(kept.size(), ids.size());
}

// However many behaviours a port made room for, and however many it then adds, it lists them
// in order and each reaches its twin on a connected port.
TEST(Port, BehavioursListInOrderWhateverRoomWasMade) {
    static const char* const names[] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11"};
    // The pairs cover too little room, just enough and too much: {3, 12} has to grow and uses all
    // twelve names, {12, 4} leaves room over. added may not exceed the length of names.
    const struct {
        std::size_t room, added;
    } cases[] = {{0, 1}, {0, 2}, {0, 9}, {1, 1}, {1, 5}, {2, 2}, {2, 3}, {3, 3}, {3, 12}, {7, 7}, {8, 9}, {12, 4}};
    for (const auto& c : cases) {
        Port master, slave;
        // The connectors below are made with new and not deleted here; with this set, the port
        // takes that over.
        master.setOwnsBehaviours(true);
        slave.setOwnsBehaviours(true);
        master.reserveBehaviors(c.room);
        slave.reserveBehaviors(c.room);
        std::vector<int> heard;
        for (std::size_t i = 0; i < c.added; ++i) {
            auto* m = new MasterConnector<void()>;
            auto* s = new MasterConnector<void()>;
            master.addBehavior(std::string(names[i]), m);
            slave.addBehavior(std::string(names[i]), s);
            m->bindFunction([&heard, i] { heard.push_back(int(i)); });
        }
        ASSERT_EQ(master.behaviors().size(), c.added) << c.room << "/" << c.added;
        for (std::size_t i = 0; i < c.added; ++i) {
            EXPECT_EQ(master.behaviors()[i].first, names[i]);
            EXPECT_EQ(master.findBehavior(names[i]), master.behaviors()[i].second);
        }
        master.connectTo(slave);
        // The cast holds because the loop above put nothing but MasterConnector<void()> into the
        // list. Calling slave's connector i runs the function bound on master's connector i, which
        // notes i, so the log must read 0 to added - 1.
        for (std::size_t i = 0; i < c.added; ++i) (*static_cast<MasterConnector<void()>*>(slave.behaviors()[i].second))();
        std::vector<int> expected(c.added);
        for (std::size_t i = 0; i < c.added; ++i) expected[i] = int(i);
        EXPECT_EQ(heard, expected) << c.room << "/" << c.added;
    }
}

TEST(Port, NullPortConnectsNothing) {
    NullPort& n = getNullPort();
    EXPECT_EQ(&n, &getNullPort());
    PortAB p;
    // The null port has no behaviours and refuses to connect by itself. Connecting p to it matches
    // nothing and still succeeds, but the two are not compatible, since p's behaviours have no
    // partner there.
    EXPECT_FALSE(n.connect(&p));
    EXPECT_FALSE(p.isCompatibleWith(&n)) << "'a' and 'b' are missing";
    EXPECT_TRUE(p.connectTo(n)) << "nothing to connect, no error";
    EXPECT_TRUE(p.a.isUnbound());
    p.disconnectFrom(n);
}

TEST(StandardPorts, UnconnectedDefaultsAreHarmless) {
    Signal s;
    // setValue has an implementation from the start, so calling it on an unconnected port prints
    // nothing, and getClock gives null. rateInHz has no such default and stays unbound.
    EXPECT_FALSE(s.setValue.isUnbound());
    testing::internal::CaptureStderr();
    s.setValue(Signal::Set);
    ClockSignal c;
    EXPECT_EQ(c.getClock(), nullptr);
    c.setClock(nullptr);
    ValueStatePort64 v;
    v.setValue(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(c.rateInHz.isUnbound());
    EXPECT_EQ(s.getProtocolId(), "QEV::mfw.Signal");
    EXPECT_EQ(c.getProtocolId(), "");
    EXPECT_STREQ(signalStateName(Signal::Set), "Set");
    EXPECT_STREQ(signalStateName(static_cast<Signal::State>(7)), "Clear");
}

struct Line {
    std::vector<Signal::State> seen;
    void set(Signal::State s) { seen.push_back(s); }
};

TEST(StandardPorts, SignalReachesThePeerHandlerNotTheDefault) {
    Signal out, in;
    Line l;
    // This handler takes the place of in's default, so the value set on out arrives in seen
    // exactly once.
    in.setValue.bindImplementation(&l, &Line::set);
    out.connectTo(in);
    out.setValue(Signal::Clear);
    EXPECT_EQ(l.seen, (std::vector<Signal::State>{Signal::Clear}));
}

} // namespace
