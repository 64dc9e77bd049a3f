// Component tree: names, control wiring, messages, port publication and lookup, ownership.
#include "mfw/component.h"
#include "mfw/model_forge_component.h"
#include "vrtapi/ca_interface.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <memory>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/counting_allocator.h"

using namespace mfw;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Node_ objects have no link to the fixture, so they find the current test's log through this
// pointer. It is null outside a Top test: the init and reset handlers dereference it unchecked,
// while the destructor tests it first.
std::vector<std::string>* gLog = nullptr;

// A generated-style component that records its life-cycle calls.
struct Node_ : ModelForgeComponent {
    // Binding the handlers to `this` makes the node answer init and reset itself. `deaths` is
    // optional and not owned, so the counter has to outlive the node.
    Node_(const std::string& name, int* deaths = nullptr)
        : ModelForgeComponent(name.c_str(), nullptr, Params(), nullptr), deaths(deaths) {
        controlPort.init.bindImplementation(this, &Node_::onInit);
        controlPort.reset.bindImplementation(this, &Node_::onReset);
    }
    // This body runs before the base class destructor, so getName() still works here. It also
    // means that a parent logs its line before the base destructor deletes the children, which is
    // why the expected logs show "~top" ahead of "~a".
    ~Node_() override {
        if (gLog) gLog->push_back("~" + getName());
        if (deaths) ++*deaths;
    }
    void onInit() { gLog->push_back("init " + getName()); }
    void onReset(int level) { gLog->push_back("reset " + getName() + " " + std::to_string(level)); }
    int* deaths;
};

// GoogleTest builds a new fixture for each test, so `log` starts empty. A tree has to be deleted
// inside the test body, because TearDown detaches the log and the destructors would then record
// nothing.
struct Top : ::testing::Test {
    void SetUp() override { gLog = &log; }
    void TearDown() override { gLog = nullptr; }
    std::vector<std::string> log;
};

TEST_F(Top, ControlCallReachesEveryComponentDepthFirstParentFirst) {
    // Nodes are made with new because a parent deletes its children: the single `delete top` below
    // frees all five. The part of a constructor name after the colon is the node's own name, hence
    // "init a1" for "top.a:a1".
    auto* top = new Node_("top");
    auto* a = new Node_("top:a");
    auto* a1 = new Node_("top.a:a1");
    auto* a2 = new Node_("top.a:a2");
    auto* b = new Node_("top:b");
    top->addChild(a);
    a->addChild(a1);
    a->addChild(a2);
    top->addChild(b);
    MFWControlProtocol driver; // what the engine holds
    driver.connectTo(top->findPort("$control"));
    driver.init();
    driver.reset(3);
    // A subtree is finished before the next sibling starts: a1 and a2 come before b although b is
    // a direct child of top. The order among siblings is the order of the addChild calls.
    EXPECT_EQ(log, (std::vector<std::string>{"init top", "init a", "init a1", "init a2", "init b", "reset top 3",
                                             "reset a 3", "reset a1 3", "reset a2 3", "reset b 3"}));
    // Emptied so that the next comparison sees the destructor lines alone.
    log.clear();
    delete top;
    EXPECT_EQ(log, (std::vector<std::string>{"~top", "~a", "~a1", "~a2", "~b"}))
        << "children are deleted in the order they were added";
}

// Keeps text and severity in order of arrival, so a test can check routing and sequence with a
// single comparison. The severities used in these tests are -1 for error, 0 for warning, 1 for
// info and 2 for debug.
struct Receiver {
    std::vector<std::pair<std::string, int>> got;
    void onMessage(const std::string& t, int s) { got.push_back({t, s}); }
};

// The port a component's children hang from is made with its first child, whenever that is:
// the tree's calls and messages must not depend on when the engine or the children came.
TEST_F(Top, ChildrenAddedInAnyOrderAroundTheWiringGetControlAndReachTheTop) {
    // The first three steps each add one parent-child edge and Wire connects the engine. The third
    // order hangs a1 under a while a itself is still detached, then wires top while it has no
    // children, so both edges from top must pick up the wiring afterwards.
    enum Step { TopA, AA1, TopB, Wire };
    const std::vector<std::vector<Step>> orders = {
        {TopA, AA1, TopB, Wire}, {Wire, TopA, AA1, TopB}, {AA1, Wire, TopB, TopA}, {TopA, Wire, AA1, TopB}};
    for (const auto& order : orders) {
        // Needed on each pass, since deleting the previous tree has appended its "~" lines to the
        // log.
        log.clear();
        auto* top = new Node_("top");
        auto* a = new Node_("top:a");
        auto* a1 = new Node_("top.a:a1");
        auto* b = new Node_("top:b");
        MFWControlProtocol engine;
        Receiver r;
        engine.message.bindImplementation(&r, &Receiver::onMessage);
        for (Step s : order) {
            if (s == TopA) top->addChild(a);
            if (s == AA1) a->addChild(a1);
            if (s == TopB) top->addChild(b);
            if (s == Wire) engine.connectTo(top->findPort("$control"));
        }
        engine.init();
        // Siblings are called in the order they were added, so the expected log depends on whether
        // a or b joined top first. Of the four orders, only {AA1, Wire, TopB, TopA} puts b first,
        // giving top, b, a, a1.
        const bool aFirst = std::find(order.begin(), order.end(), TopA) < std::find(order.begin(), order.end(), TopB);
        const std::vector<std::string> want =
            aFirst ? std::vector<std::string>{"init top", "init a", "init a1", "init b"}
                   : std::vector<std::string>{"init top", "init b", "init a", "init a1"};
        // `order` is a reference into `orders`, so the pointer difference is its index, which
        // tells a failure report which sequence broke.
        EXPECT_EQ(log, want) << "order " << &order - &orders[0];
        // Node_ messages are queued until deferral ends. The init handler bound here just writes
        // to the log, so the test ends the deferral itself before it expects delivery.
        a1->endMessageDeferral();
        a1->message("deep", 1);
        b->endMessageDeferral();
        b->message("leaf", 0);
        EXPECT_EQ(r.got, (std::vector<std::pair<std::string, int>>{{"deep", 1}, {"leaf", 0}}))
            << "order " << &order - &orders[0];
        delete top;
    }
}

TEST(Component, ChildAddedAfterTheWiringGetsControlAndItsMessagesReachTheTop) {
    auto* top = new Component("top", nullptr);
    MFWControlProtocol engine;
    Receiver r;
    engine.message.bindImplementation(&r, &Receiver::onMessage);
    engine.connectTo(top->controlPort());
    // top binds no reset of its own and has no child yet, so there is nothing at the far end of
    // the connection and the engine's side still reads as unbound.
    EXPECT_TRUE(engine.reset.isUnbound()) << "a leaf forwards control to no one";
    auto* child = new Component("top:child", nullptr);
    std::vector<int> resets;
    // A minimal reset handler that holds a borrowed pointer to `resets`, so the levels it receives
    // stay readable in the test.
    struct Rec {
        std::vector<int>* v;
        void reset(int l) { v->push_back(l); }
    } rec{&resets};
    child->controlPort().reset.bindImplementation(&rec, &Rec::reset);
    // The engine was connected while top was a leaf and is not connected again. The reset below
    // arrives only if addChild extends the existing wiring.
    top->addChild(child);
    engine.reset(2);
    EXPECT_EQ(resets, std::vector<int>{2});
    // The flush is what sends the streamed text as a single message. It arrives as "late 7" with
    // severity -1, the one that error() stands for, and without any deferral to end.
    child->error() << "late " << 7 << std::flush;
    EXPECT_EQ(r.got, (std::vector<std::pair<std::string, int>>{{"late 7", -1}}));
    // Removal hands the child back to the caller, which is why it is deleted separately below. The
    // edge has to go as well, leaving engine.reset as unbound as it was before the child came.
    top->removeChild(child);
    EXPECT_TRUE(engine.reset.isUnbound()) << "a removed child hears nothing";
    delete child;
    delete top;
}

TEST_F(Top, MessagesTravelUpToTheTopReceiver) {
    auto* top = new Node_("top");
    auto* leaf = new Node_("top:leaf");
    top->addChild(leaf);
    MFWControlProtocol engine;
    Receiver r;
    engine.message.bindImplementation(&r, &Receiver::onMessage);
    engine.connectTo(top->findPort("$control"));
    // Nothing arrives yet even though the engine is already connected: the text waits in the leaf
    // until endMessageDeferral() and is then delivered ahead of anything sent later.
    leaf->message("early", 0);
    EXPECT_TRUE(r.got.empty()) << "queued until init";
    leaf->endMessageDeferral();
    // Severity comes first here, unlike message(), and the rest is formatted as by printf: "n=%d"
    // with 5 arrives as "n=5".
    leaf->printMessage(-1, "n=%d", 5);
    EXPECT_EQ(r.got, (std::vector<std::pair<std::string, int>>{{"early", 0}, {"n=5", -1}}));
    delete top;
}

// A child added twice is listed twice and wired twice; it is still deleted once.
TEST_F(Top, ChildAddedTwiceIsListedAndWiredTwiceAndDeletedOnce) {
    int deaths = 0;
    auto* top = new Node_("top");
    auto* c = new Node_("top:c", &deaths);
    top->addChild(c);
    top->addChild(c);
    EXPECT_EQ(top->getChildren().size(), 2u);
    MFWControlProtocol driver;
    driver.connectTo(top->findPort("$control"));
    driver.init();
    EXPECT_EQ(log, (std::vector<std::string>{"init top", "init c", "init c"})) << "two control edges";
    // One call drops both list entries and both control edges. An edge left behind would show up
    // as an extra "init c" in the log below.
    top->removeChild(c);
    EXPECT_TRUE(top->getChildren().empty());
    log.clear();
    driver.init();
    EXPECT_EQ(log, (std::vector<std::string>{"init top"})) << "every edge to the child removed";
    // Added twice again so that the destructor meets the same pointer two times in its list;
    // `deaths` shows that it deletes the child once.
    top->addChild(c);
    top->addChild(c);
    delete top;
    EXPECT_EQ(deaths, 1);

    // Repeats the check on a parent that is a bare ComponentWithPorts and counts its hooks.
    // childAdded fires for each addChild call, so 2 in all, but childRemoved fires once for the
    // single removeChild that clears both entries.
    struct Counting : ComponentWithPorts {
        using ComponentWithPorts::ComponentWithPorts;
        void childAdded(ComponentBase*) override { ++added; }
        void childRemoved(ComponentBase*) override { ++removed; }
        int added = 0, removed = 0;
    };
    // The first half left this at 1, and the final check needs a count from zero.
    deaths = 0;
    auto* plain = new Counting("plain");
    auto* k = new Node_("plain:k", &deaths);
    plain->addChild(k);
    plain->addChild(k);
    EXPECT_EQ(plain->getChildren().size(), 2u);
    EXPECT_EQ(plain->added, 2);
    EXPECT_EQ(k->getParent(), plain);
    plain->removeChild(k);
    EXPECT_TRUE(plain->getChildren().empty());
    EXPECT_EQ(plain->removed, 1);
    plain->addChild(k);
    plain->addChild(k);
    delete plain;
    EXPECT_EQ(deaths, 1);
}

TEST(ComponentWithPorts, PublishLookupAndFindPortDiagnostic) {
    ComponentWithPorts c("uart");
    Port p0, p1, dup;
    // The element is published under the plain name "irq[3]", so it shares one table with ordinary
    // ports and is listed among them.
    c.publishPortArrayElement("irq", &p0, 3);
    c.publishPort("bus", &p1);
    EXPECT_EQ(&c.findPortArrayElement("irq", 3), &p0);
    EXPECT_EQ(c.lookupPortArrayElement("irq", 4), nullptr);
    EXPECT_EQ(p0.getName(), "irq[3]");
    EXPECT_EQ(p0.getParent(), &c);
    EXPECT_EQ(p1.getHierarchicalName(), "uart.bus");

    testing::internal::CaptureStdout();
    // The name is taken, so `dup` is refused and p1 stays. The message calls it "(unpublished
    // port)" because it is written before `dup` has been given a name.
    c.publishPort("bus", &dup);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("publishPeerPort(bus, (unpublished port) @0x"));
    EXPECT_THAT(out, HasSubstr(") : a port with that name already exists!\n"));
    EXPECT_EQ(c.lookupPort("bus"), &p1);

    testing::internal::CaptureStdout();
    // findPort returns a reference, so a miss yields the shared null port and prints a diagnostic.
    // lookupPort reports a miss quietly with a null pointer, which makes it the one to use for
    // probing.
    Port& n = c.findPort("x");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(&n, &getNullPort());
    // The text of typeid names depends on the compiler, so the expected output is built from them
    // instead of being spelled out.
    std::string type = typeid(ComponentWithPorts).name();
    std::string portType = typeid(Port).name();
    EXPECT_EQ(out, "findPort() failed for 'x' in uart (" + type + ")\nPublished ports are:\n\tbus\t" + portType +
                       "\n\tirq[3]\t" + portType + "\n");

    // Taking a port out by name returns that port, or null once it is gone. Taking it out by
    // instance answers true or false.
    EXPECT_EQ(c.unpublishPort("bus"), &p1);
    EXPECT_EQ(c.unpublishPort("bus"), nullptr);
    EXPECT_TRUE(c.unpublishPortInstance(&p0));
    EXPECT_FALSE(c.unpublishPortInstance(&p0));
}

// Lookups take a signed index and name it as the unsigned one publishing takes: -1 is the element
// published under an index of all ones, and the most negative index names 2147483648.
// The port-owning component names a lookup's index with its sign; mfw::Component names it as the
// unsigned index publishing takes.
TEST(ComponentWithPorts, NegativeArrayIndicesAreNamedWithTheirSignOrAsTheirUnsignedElement) {
    ComponentWithPorts withPorts("uart");
    Component plain("board:uart", nullptr);
    // `signedNames` selects the expectation: true if index -1 is looked up as "irq[-1]", false if
    // it is looked up as "irq[4294967295]".
    struct Case {
        ComponentBase* c;
        bool signedNames;
    };
    for (const Case& k : {Case{&withPorts, true}, Case{&plain, false}}) {
        ComponentBase* c = k.c;
        SCOPED_TRACE(c->getTypeName());
        Port top, seven;
        // The two classes publish elements through different methods with different argument
        // orders, so this part cannot go through the ComponentBase pointer as the lookups do.
        if (c == &withPorts) {
            // 4294967295 is 2^32 - 1, the value that -1 takes when converted to a 32-bit unsigned.
            // This is what lets a lookup of -1 reach `top` in the component that names indices
            // unsigned.
            withPorts.publishPortArrayElement("irq", &top, 4294967295u);
            withPorts.publishPortArrayElement("irq", &seven, 7u);
        } else {
            plain.publishPeerPortIndexed("irq", 4294967295u, &top);
            plain.publishPeerPortIndexed("irq", 7u, &seven);
        }
        EXPECT_EQ(top.getName(), "irq[4294967295]");
        EXPECT_EQ(c->lookupPortArrayElement("irq", 7), &seven);
        EXPECT_EQ(c->lookupPortArrayElement("irq", -1), k.signedNames ? nullptr : &top);
        testing::internal::CaptureStdout();
        EXPECT_EQ(&c->findPortArrayElement("irq", -1), k.signedNames ? &getNullPort() : &top);
        // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the literal
        // -2147483648 would have a wider type. No element has this index, so both components
        // answer with the null port.
        EXPECT_EQ(&c->findPortArrayElement("irq", -2147483647 - 1), &getNullPort());
        const std::string out = testing::internal::GetCapturedStdout();
        // Starts with the closing quote of the port name, so each check below pins the whole name
        // and not just its beginning.
        const std::string in = "' in " + c->getHierarchicalName() + " (";
        if (k.signedNames) {
            EXPECT_THAT(out, HasSubstr("findPort() failed for 'irq[-1]" + in));
            EXPECT_THAT(out, HasSubstr("findPort() failed for 'irq[-2147483648]" + in));
            // The quotes matter: the diagnostic also lists the published ports, and
            // "irq[4294967295]" appears there legitimately, without quotes.
            EXPECT_THAT(out, Not(HasSubstr("'irq[4294967295]'")));
        } else {
            EXPECT_THAT(out, HasSubstr("findPort() failed for 'irq[2147483648]" + in));
            EXPECT_THAT(out, Not(HasSubstr("irq[-")));
        }
    }
}

// One step of a publishing script; `port` indexes the script's ports.
struct PortStep {
    // Kind decides which fields count. Publish uses name and port, PublishElement adds the index,
    // Unpublish needs the name alone, UnpublishInstance the port alone, and UnpublishArray takes
    // the name with `index` as a count, so 50 means elements 0 to 49.
    enum Kind { Publish, PublishElement, Unpublish, UnpublishInstance, UnpublishArray } kind;
    std::string name;
    int port = 0;
    unsigned index = 0; // element index, or the array's element count
};

// `what` goes into the failure trace, and the steps run in order on one component.
struct PortScript {
    const char* what;
    std::vector<PortStep> steps;
};

// Ports repeat every seven names, so "p0" and "p7" both lead to port 0. One port under many names
// is intended. Port numbers in scripts must stay below 8, the number of ports the runner creates.
std::vector<PortStep> manyNames(int n, const std::string& prefix) {
    std::vector<PortStep> v;
    for (int i = 0; i < n; ++i) v.push_back({PortStep::Publish, prefix + std::to_string(i), i % 7});
    return v;
}

std::vector<PortScript> portScripts() {
    std::vector<PortScript> scripts;
    scripts.push_back({"hundreds of names grow the table", manyNames(300, "p")});
    {
        // Of 40 names the 20 even ones are taken out, then the 10 divisible by four return on port
        // 5, and 80 new names follow. That leaves 20 + 10 + 80 = 110 names, with reused and fresh
        // entries side by side.
        std::vector<PortStep> v = manyNames(40, "a_rather_long_port_name_");
        for (int i = 0; i < 40; i += 2) v.push_back({PortStep::Unpublish, "a_rather_long_port_name_" + std::to_string(i)});
        for (int i = 0; i < 40; i += 4) v.push_back({PortStep::Publish, "a_rather_long_port_name_" + std::to_string(i), 5});
        for (int i = 0; i < 80; ++i) v.push_back({PortStep::Publish, "q" + std::to_string(i), 3});
        // Removing an unknown name must return null and leave the other entries alone.
        v.push_back({PortStep::Unpublish, "never_published"});
        scripts.push_back({"names taken out and published again", v});
    }
    // Traced: bus goes to port 1 and the second bus is refused, irq goes to port 2 and its repeat
    // is refused. Once bus is unpublished the name is free again, so the end state is bus on port
    // 3 and irq on port 2.
    scripts.push_back({"a taken name keeps its first port",
                       {{PortStep::Publish, "bus", 1}, {PortStep::Publish, "bus", 2}, {PortStep::Publish, "irq", 2},
                        {PortStep::Publish, "irq", 1}, {PortStep::Unpublish, "bus"}, {PortStep::Publish, "bus", 3}}});
    // Port 1 has the names zeta, alpha and mid. Removing it by instance takes alpha, then mid,
    // whatever the publishing order. Port 4 was never published and answers false, then zeta goes,
    // and the last call finds nothing. beta on port 2 remains.
    scripts.push_back({"a port under several names leaves from its first name in order",
                       {{PortStep::Publish, "zeta", 1}, {PortStep::Publish, "alpha", 1}, {PortStep::Publish, "mid", 1},
                        {PortStep::Publish, "beta", 2}, {PortStep::UnpublishInstance, "", 1},
                        {PortStep::UnpublishInstance, "", 1}, {PortStep::UnpublishInstance, "", 4},
                        {PortStep::UnpublishInstance, "", 1}, {PortStep::UnpublishInstance, "", 1}}});
    // Names that a shortcut in comparison could confuse: a trailing space, two 200-character names
    // that differ in the last character, and "a" beside a three-character string with a NUL in the
    // middle. The 15 and 16 character names sit on either side of what libstdc++ stores inside a
    // std::string.
    scripts.push_back({"empty, long and alike names",
                       {{PortStep::Publish, "", 1},
                        {PortStep::Publish, "x", 2},
                        {PortStep::Publish, "x ", 3},
                        {PortStep::Publish, std::string(200, 'n'), 4},
                        {PortStep::Publish, std::string(199, 'n') + "m", 5},
                        {PortStep::Publish, std::string("a\0b", 3), 6},
                        {PortStep::Publish, "a", 1},
                        {PortStep::Publish, "exactly_15_char", 2},
                        {PortStep::Publish, "exactly_16_chars", 3},
                        {PortStep::Unpublish, ""},
                        {PortStep::Unpublish, std::string(199, 'n') + "m"},
                        {PortStep::Publish, std::string(199, 'n') + "m", 6}}});
    {
        // Elements 0 to 99 are published and 0 to 49 removed, then multiples of three from 0 to 57
        // are published on port 6. The 17 up to 48 find free names; 51, 54 and 57 are still taken,
        // so they are refused and keep their first ports. 67 elements remain.
        std::vector<PortStep> v;
        for (unsigned i = 0; i < 100; ++i) v.push_back({PortStep::PublishElement, "irq", int(i % 5), i});
        v.push_back({PortStep::UnpublishArray, "irq", 0, 50});
        for (unsigned i = 0; i < 20; ++i) v.push_back({PortStep::PublishElement, "irq", 6, i * 3});
        v.push_back({PortStep::UnpublishArray, "none", 0, 4});
        scripts.push_back({"port arrays published and taken out", v});
    }
    return scripts;
}

// This overload and the next hide the different method names and argument orders of the two
// classes, so the template below can make one call for either.
void publishElement(ComponentWithPorts& c, const std::string& name, Port* p, unsigned i) {
    c.publishPortArrayElement(name, p, i);
}
void publishElement(Component& c, const std::string& name, Port* p, unsigned i) { c.publishPeerPortIndexed(name, i, p); }

// Runs every script on a fresh component of class C, against a name-ordered map changed as a
// map of names would be; `listEarly` takes the listing before the first step, else only at the
// end. Every published name must look up its own port after every step, and the listing read
// once must stay the same object and stay equal to the map.
template <class C> void runPortScripts(const std::vector<std::string>& builtIn, bool listEarly) {
    for (const PortScript& script : portScripts()) {
        SCOPED_TRACE(std::string(script.what) + (listEarly ? " (listed early)" : " (listed at the end)"));
        // Each port is allocated on its own, so its address stays fixed. The vector is declared
        // before the component and is therefore destroyed after it, so the component never
        // outlives the ports it refers to.
        std::vector<std::unique_ptr<Port>> ports;
        for (int i = 0; i < 8; ++i) ports.push_back(std::make_unique<Port>());
        std::unique_ptr<C> c;
        // The two classes are constructed with different arguments. `if constexpr` keeps the
        // branch for the other class from being instantiated.
        if constexpr (std::is_same_v<C, Component>) c = std::make_unique<C>("c", nullptr);
        else c = std::make_unique<C>("c");
        std::map<std::string, Port*> model;
        for (const std::string& n : builtIn) model[n] = c->lookupPort(n);
        std::vector<std::string> names(builtIn);
        const std::map<std::string, Port*>* listing = listEarly ? &c->getPublishedPorts() : nullptr;
        int duplicates = 0, messages = 0;
        for (const PortStep& s : script.steps) {
            Port* p = ports[std::size_t(s.port)].get();
            switch (s.kind) {
            case PortStep::Publish:
            case PortStep::PublishElement: {
                const std::string n = s.kind == PortStep::Publish ? s.name : indexedPortName(s.name, s.index);
                // emplace leaves an existing entry alone, which is the same first-wins rule the
                // component follows. A refused insertion adds 1 to the expected number of
                // diagnostics.
                duplicates += !model.emplace(n, p).second;
                // Names are never dropped from this list, so after an unpublish the loop below
                // also checks that the old name now finds nothing.
                names.push_back(n);
                testing::internal::CaptureStdout();
                if (s.kind == PortStep::Publish) c->publishPeerPort(s.name, p);
                else publishElement(*c, s.name, p, s.index);
                messages += testing::internal::GetCapturedStdout().find("already exists!") != std::string::npos;
                // This holds after a refused publish too: the port takes the name and parent of
                // the attempt although the table keeps the earlier port. Going through c_str()
                // cuts the expected name at a NUL, so "a\0b" becomes "a".
                EXPECT_EQ(p->getName(), std::string(n.c_str())); // a port keeps its name up to a NUL
                EXPECT_EQ(p->getParent(), c.get());
                break;
            }
            case PortStep::Unpublish: {
                auto it = model.find(s.name);
                Port* expected = it == model.end() ? nullptr : it->second;
                if (it != model.end()) model.erase(it);
                EXPECT_EQ(c->unpublishPort(s.name), expected) << s.name;
                break;
            }
            case PortStep::UnpublishInstance: {
                // std::map iterates in key order, so the first match is the port's alphabetically
                // first name, the one that unpublishPortInstance has to remove.
                auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.second == p; });
                const bool found = it != model.end();
                if (found) model.erase(it);
                EXPECT_EQ(c->unpublishPortInstance(p), found);
                break;
            }
            case PortStep::UnpublishArray:
                // Erasing a missing key does nothing, so the model accepts arrays with gaps and
                // the "none" array that was never published.
                for (unsigned i = 0; i < s.index; ++i) model.erase(indexedPortName(s.name, i));
                c->unpublishPortArray(s.name, s.index);
                break;
            }
            for (const std::string& n : names) {
                auto it = model.find(n);
                // ASSERT leaves the function at the first mismatch, so one wrong entry does not
                // repeat itself for hundreds of names over the remaining steps. It needs a
                // function that returns void.
                ASSERT_EQ(c->lookupPort(n), it == model.end() ? nullptr : it->second) << n;
            }
            if (listing) {
                ASSERT_EQ(*listing, model);
            }
        }
        EXPECT_EQ(messages, duplicates);
        // In the late mode this is the first request for the listing, so it has to come out
        // complete after all the changes, not just follow them one at a time.
        EXPECT_EQ(c->getPublishedPorts(), model);
        if (listing) {
            EXPECT_EQ(&c->getPublishedPorts(), listing);
        }
    }
}

TEST(ComponentWithPorts, PublishedPortsLookUpAndListAsANameMapThroughEveryChange) {
    // A ComponentWithPorts starts without ports, so its model starts empty. Both listing modes run
    // over all scripts.
    for (bool early : {false, true}) runPortScripts<ComponentWithPorts>({}, early);
}

TEST(Component, PublishedPortsLookUpAndListAsANameMapThroughEveryChange) {
    for (bool early : {false, true}) runPortScripts<Component>({"$control", "$extra_control_port"}, early);
}

TEST(ComponentWithPorts, ListingWalkedWhilePortsArePublishedSeesThemInOrder) {
    ComponentWithPorts c("c");
    Port a, m, z;
    c.publishPort("m", &m);
    const std::map<std::string, Port*>& listing = c.getPublishedPorts();
    // Insertion into a std::map leaves iterators valid, so this one stays on "m" while ports are
    // added. "z" sorts after it and is visited; "a" sorts before it and is missed by the walk,
    // though the listing holds it.
    auto it = listing.begin();
    c.publishPort("z", &z);
    c.publishPort("a", &a);
    std::vector<std::string> walked;
    for (; it != listing.end(); ++it) walked.push_back(it->first);
    EXPECT_EQ(walked, (std::vector<std::string>{"m", "z"}));
    EXPECT_EQ(listing.begin()->first, "a");
    EXPECT_EQ(listing.size(), 3u);
}

// A stand-alone stub: the tests compare addresses and do not call it.
struct Iface : vrtapi::CAInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST(ComponentWithPorts, DebugInterfacesEnterTheMapUnderThePrefix) {
    ComponentWithPorts c("uart");
    Iface i, j, k;
    // An empty interface name stands for the component itself, so its key is "board.uart" with no
    // trailing dot, while "core" becomes "board.uart.core".
    c.addHUVEInterface("", &i);
    c.addHUVEInterface("core", &j);
    c.addHUVEInterface("core", &k); // kept: first wins
    std::map<std::string, vrtapi::CAInterface*> m;
    c.populateHUVEMap(m, "board.");
    // The size is checked first because operator[] on a missing key would insert it and change the
    // count.
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m["board.uart"], &i);
    EXPECT_EQ(m["board.uart.core"], &j);
    EXPECT_EQ(c.removeHUVEInterface("core"), &j);
    EXPECT_EQ(c.removeHUVEInterface("core"), nullptr);
}

TEST(Component, NamesAndPaths) {
    // The colon separates the parent's path from the component's own name. In the hierarchical
    // name it becomes a dot, and this works without any parent object attached.
    Component a("top.board:uart0", nullptr);
    EXPECT_EQ(a.getName(), "uart0");
    EXPECT_EQ(a.getHierarchicalName(), "top.board.uart0");
    // Without a colon the whole string is both name and path.
    Component b("uart0", nullptr);
    EXPECT_EQ(b.getName(), "uart0");
    EXPECT_EQ(b.getHierarchicalName(), "uart0");
    EXPECT_NE(b.lookupPort("$control"), nullptr);
    EXPECT_NE(b.lookupPort("$extra_control_port"), nullptr);
}

TEST(Component, MessagesWithoutReceiverArePrintedWithPrefixes) {
    Component c("c", nullptr);
    testing::internal::CaptureStdout();
    c.message("w", 0);
    c.message("i", 1);
    c.message("d", 2);
    c.message("e", -1);
    // Severity 7 has no prefix of its own, so the text is printed bare.
    c.message("plain", 7);
    c.warning() << "from stream" << std::flush;
    c.warning() << std::flush; // empty: nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: w\nINFO: i\nDEBUG: d\nERROR: e\nplain\nWARNING: from stream\n");
    // Severity -2 ends the process. EXPECT_DEATH runs the call in a child process, so the test
    // itself goes on.
    EXPECT_DEATH(c.message("boom", -2), "");
}

TEST(Component, StreamsAndMessagesTravelUpTheTree) {
    auto* top = new Component("top", nullptr);
    auto* child = new Component("top:child", nullptr);
    top->addChild(child);
    MFWControlProtocol engine;
    Receiver r;
    engine.message.bindImplementation(&r, &Receiver::onMessage);
    engine.connectTo(top->controlPort());
    child->error() << "bad " << 42 << std::flush;
    EXPECT_EQ(r.got, (std::vector<std::pair<std::string, int>>{{"bad 42", -1}}));
    delete top;
}

// A message that fits the stream's 256-byte buffer reaches the engine without an allocation,
// once the stream has carried one like it; an empty flush sends nothing.
TEST(Component, AStreamMessageThatFitsItsBufferAllocatesNothing) {
    Component c("c", nullptr);
    MFWControlProtocol engine;
    // Stores the length instead of the text, because copying 200 characters into a string could
    // allocate and spoil the count.
    struct Sizes {
        std::size_t last = 0;
        int count = 0;
        void onMessage(const std::string& t, int) { last = t.size(), ++count; }
    } r;
    engine.message.bindImplementation(&r, &Sizes::onMessage);
    engine.connectTo(c.controlPort());
    const std::string text(200, 'm');
    std::ostream& w = c.warning();
    // The first message may allocate while the stream and strings settle, so it is sent before
    // counting starts. The ASSERT confirms that it arrived whole.
    w << text << std::flush;
    ASSERT_EQ(r.last, 200u);
#ifdef VP_COUNT_ALLOCATIONS
    const long before = vp_testing::allocations.load();
    w << text << std::flush;
    w << std::flush;
    EXPECT_EQ(vp_testing::allocations.load() - before, 0);
#else
    // Without the allocation counter the same writes still run, so the checks below hold in either
    // build: three flushes, one of them empty, give a count of 2.
    w << text << std::flush;
    w << std::flush;
#endif
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.last, 200u);
}

TEST(Component, PopulateHUVEMapExtendsThePrefixForChildren) {
    Component top("top", nullptr);
    // The child is on the heap because top, itself on the stack, deletes it when it goes out of
    // scope.
    auto* c = new Component("top:c", nullptr);
    top.addChild(c);
    Iface i, j;
    top.addHUVEInterface("dbg", &i);
    c->addHUVEInterface("", &j);
    // Components wire the behaviour to their own listing.
    c->controlPort().populateHUVEMap.bindImplementation(c, &Component::listHUVEInterfaces);
    std::map<std::string, vrtapi::CAInterface*> m;
    top.populateHUVEMap(m, "");
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m["top.dbg"], &i);
    EXPECT_EQ(m["top.c"], &j);
}

TEST(Component, AddChildWithoutControlPortPrintsDiagnostic) {
    Component top("top", nullptr);
    auto* plain = new ComponentWithPorts("plain");
    testing::internal::CaptureStdout();
    // The parent is set before the control port is looked up, which is why the diagnostic says
    // "top.plain" and not just "plain".
    top.addChild(plain);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("findPort() failed for '$control' in top.plain ("));
}

// A component's control port hangs from its control master from the start, children or none:
// the undefined-call report shows the edge, and removing a component without "$control" looks
// the port up as adding it does.
TEST(Component, ALeafsControlPortIsWiredToItsMasterFromTheStart) {
    Component leaf("leaf", nullptr);
    // The report for an unhandled call is split over both streams: the headline goes to stderr and
    // the connection details to stdout, so both are captured.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    leaf.controlPort().init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_THAT(out, HasSubstr("SlaveConnector:  leaf.$control.init("));
    EXPECT_THAT(out, HasSubstr("not local, connected to 1 slaves: \n"));

    // It was never added, so the name in the diagnostic has no "leaf." in front. Being on the
    // stack, it must also not be deleted by the removal.
    ComponentWithPorts plain("plain");
    testing::internal::CaptureStdout();
    leaf.removeChild(&plain);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("findPort() failed for '$control' in plain ("));
}

TEST(PortListing, ComponentHasNoEnumerablePorts) {
    Component c("c", nullptr);
    std::ostringstream os;
    dbgPrintPortsOn(c, os);
    EXPECT_EQ(os.str(), "Ports:-\n    <no enumerable ports>\n");
}

// A component whose port-map behaviour answers its published ports.
struct Listed : ComponentWithPorts {
    // Registers a connector under the name by which the port printer finds a component's port map.
    // `ports` is already constructed when the constructor body hands it over.
    struct Extra : Port {
        Extra() { addBehavior(portMapBehaviourName(), ports); }
        SlaveConnector<const std::map<std::string, Port*>*()> ports;
    };
    Listed() : ComponentWithPorts("listed") {
        extra.ports.bindImplementation(this, &Listed::map);
        publishPort("$extra_control_port", &extra);
    }
    // Hands out the address of the component's own listing and not a copy, so the pointer is good
    // for as long as the component lives.
    const std::map<std::string, Port*>* map() { return &publishedPorts.listing(); }
    Extra extra;
};

TEST(PortListing, IndexedPortsOfOneProtocolAreGrouped) {
    Listed l;
    Port a0, a1, a3, b, big;
    // Equal protocol ids are what allow the three elements to share one output line.
    for (Port* p : {&a0, &a1, &a3}) p->setProtocolId("QEV::t.A");
    b.setProtocolId("QEV::t.B");
    l.publishPortArrayElement("a", &a0, 0);
    l.publishPortArrayElement("a", &a1, 1);
    l.publishPortArrayElement("a", &a3, 3);
    l.publishPort("b", &b);
    // `big` has no protocol id, so its column stays empty, and an element without neighbours keeps
    // its plain form "z[4096]".
    l.publishPortArrayElement("z", &big, 4096);
    std::ostringstream os;
    dbgPrintPortsOn(l, os);
    std::string pad = "    ";
    // setw(40) pads the name on the left, so names line up at the right edge before the colon.
    auto line = [](const std::string& name, const std::string& proto) {
        std::ostringstream o;
        o << "    " << std::setw(40) << name << " : " << proto << "\n";
        return o.str();
    };
    // Indices are printed from high to low with neighbours joined: 0, 1 and 3 become "3, 1-0",
    // since the missing 2 breaks the run.
    EXPECT_EQ(os.str(), "Ports:-\n" + line("$extra_control_port", "") + line("a[3, 1-0]", "QEV::t.A") +
                            line("b", "QEV::t.B") + line("z[4096]", ""));
}

TEST(PortListing, ComponentWithoutExtraPortCannotFetch) {
    ComponentWithPorts c("c");
    std::ostringstream os;
    // The failed lookup prints to stdout while the listing goes to `os`, so capturing stdout lets
    // the two be checked separately.
    testing::internal::CaptureStdout();
    dbgPrintPortsOn(c, os);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("findPort() failed for '$extra_control_port'"));
    EXPECT_EQ(os.str(), "Ports:-\n    <unable to fetch ports>\n");
}

} // namespace
