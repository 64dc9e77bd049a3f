// Generated-component base: names, properties, deferred messages, parameter readers.
#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/model_forge_component.h"
#include "mfw/parameters.h"
#include "vrtapi/ca_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace mfw;

namespace {

struct Gen : ModelForgeComponent {
    Gen(const char* name, const PropertyEntry* props = nullptr, SimulationContext* ctx = nullptr)
        : ModelForgeComponent(name, ctx, Params{{"x", "1"}}, props) {}
    using ModelForgeComponent::childHUVEPrefix;
    using ModelForgeComponent::instanceName;
    using ModelForgeComponent::parameters;
    using ModelForgeComponent::properties;
};

TEST(ModelForgeComponent, NamesAndProperties) {
    static const char blob[] = {'a', '\0', 'b'};
    ModelForgeComponent::PropertyEntry props[] = {
        {"component_name", "Gen", 0}, {"blob", blob, 3}, {"component_name", "Later", 0}, {nullptr, nullptr, 0}};
    Gen g("Quorvel_Top.css:cluster0", props);
    EXPECT_EQ(g.getName(), "cluster0");
    EXPECT_EQ(g.childHUVEPrefix, "cluster0.");
    EXPECT_EQ(g.getHierarchicalName(), "Quorvel_Top.css.cluster0");
    EXPECT_EQ(g.getInstancePath(), "css.cluster0");
    // A child built under the name its parent makes for it takes the parent's full name.
    EXPECT_EQ(g.makeChildInstanceName("cpu0"), "Quorvel_Top.css.cluster0:cpu0");
    Gen child(g.makeChildInstanceName("cpu0").c_str());
    EXPECT_EQ(child.getName(), "cpu0");
    EXPECT_EQ(child.getHierarchicalName(), "Quorvel_Top.css.cluster0.cpu0");
    EXPECT_EQ(child.getInstancePath(), "css.cluster0.cpu0");
    const Params given{{"name", "given"}, {"empty", ""}};
    EXPECT_EQ(ModelForgeComponent::getStringParameter(given, "name", "default"), "given");
    EXPECT_EQ(ModelForgeComponent::getStringParameter(given, "empty", "default"), "");
    EXPECT_EQ(ModelForgeComponent::getStringParameter(given, "absent", "default"), "default");
    EXPECT_EQ(ModelForgeComponent::getStringParameter(given, "absent", nullptr), "");
    EXPECT_EQ(g.properties.at("component_name"), "Later");
    EXPECT_EQ(g.properties.at("blob"), std::string(blob, 3));
    EXPECT_EQ(g.parameters.at("x"), "1");
    EXPECT_NE(g.lookupPort("$control"), nullptr);
    Gen plain("solo");
    EXPECT_EQ(plain.getName(), "solo");
    EXPECT_EQ(plain.getHierarchicalName(), "solo");
    EXPECT_EQ(plain.getInstancePath(), "solo");
}

// Instances given equal entries read one table; entries that differ in any way (a value's
// length, a byte after an embedded terminator, a repeated key, a key's order, a missing row)
// each read their own.
TEST(ModelForgeComponent, EveryEntryListReadsAsItsOwnTable) {
    using Entry = ModelForgeComponent::PropertyEntry;
    using Table = std::map<std::string, std::string>;
    static const char ab[] = {'a', '\0', 'b'};
    static const char ac[] = {'a', '\0', 'c'};
    struct Case {
        std::vector<Entry> entries;
        Table expected;
    };
    const std::vector<Case> cases = {
        {{{"k", "abc", 0}}, {{"k", "abc"}}},
        {{{"k", "abc", 2}}, {{"k", "ab"}}},
        {{{"k", ab, 3}}, {{"k", std::string(ab, 3)}}},
        {{{"k", ac, 3}}, {{"k", std::string(ac, 3)}}},
        {{{"k", ab, 0}}, {{"k", "a"}}},
        {{{"k", nullptr, 0}}, {{"k", ""}}},
        {{{"k", "1", 0}, {"k", "2", 0}}, {{"k", "2"}}},
        {{{"k", "2", 0}, {"k", "1", 0}}, {{"k", "1"}}},
        {{{"a", "1", 0}, {"b", "2", 0}}, {{"a", "1"}, {"b", "2"}}},
        {{{"b", "2", 0}, {"a", "1", 0}}, {{"a", "1"}, {"b", "2"}}},
        {{{"a", "1", 0}, {"b", "2", 0}, {"a", "3", 0}}, {{"a", "3"}, {"b", "2"}}},
        {{{"ab", "", 0}}, {{"ab", ""}}},
        {{{"a", "b", 0}}, {{"a", "b"}}},
        {{}, {}},
    };
    std::vector<std::unique_ptr<Gen>> made;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::vector<Entry> rows = cases[i].entries;
            rows.push_back({nullptr, nullptr, 0});
            made.push_back(std::make_unique<Gen>(("g" + std::to_string(i)).c_str(), rows.data()));
            // The rows are gone: the table must not refer to them.
            rows.assign(rows.size(), Entry{"x", "y", 0});
            EXPECT_EQ(made.back()->getProperties(), cases[i].expected) << "case " << i << ", round " << round;
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Gen& first = *made[i];
        const Gen& second = *made[i + cases.size()];
        EXPECT_EQ(&first.getProperties(), &second.getProperties()) << "case " << i;
        for (std::size_t j = 0; j < cases.size(); ++j) {
            if (cases[j].expected != cases[i].expected) {
                EXPECT_NE(&first.getProperties(), &made[j]->getProperties()) << "cases " << i << " and " << j;
            }
        }
        EXPECT_EQ(second.getPropertyText("k"), cases[i].expected.count("k") ? cases[i].expected.at("k") : "");
    }
    Gen none("none");
    EXPECT_TRUE(none.getProperties().empty());
}

struct Receiver {
    std::vector<std::pair<std::string, int>> got;
    void onMessage(const std::string& t, int s) { got.push_back({t, s}); }
};

TEST(ModelForgeComponent, MessagesQueueUntilDeferralEnds) {
    Gen g("g");
    MFWControlProtocol engine;
    Receiver r;
    engine.message.bindImplementation(&r, &Receiver::onMessage);
    engine.connectTo(g.findPort("$control"));
    g.message("one", 0);
    g.printMessage(1, "two %s", "2");
    g.flushDeferredMessages(false); // still deferred: nothing
    EXPECT_TRUE(r.got.empty());
    testing::internal::CaptureStdout();
    g.endMessageDeferral();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "delivered, not printed";
    g.message("three", -1);
    EXPECT_EQ(r.got, (std::vector<std::pair<std::string, int>>{{"one", 0}, {"two 2", 1}, {"three", -1}}));
    // The formatting buffer grows past its first room and starts empty for every message.
    const std::string wide(1000, 'w');
    g.printMessage(0, "%s!", wide.c_str());
    g.printMessage(0, "%d", 4);
    ASSERT_EQ(r.got.size(), 5u);
    EXPECT_EQ(r.got[3].first, wide + "!");
    EXPECT_EQ(r.got[4].first, "4");
}

TEST(ModelForgeComponent, PrintedFlushUsesSeverityPrefixes) {
    Gen g("g");
    g.message("e", -1);
    g.message("w", 0);
    g.message("i", 1);
    g.message("d", 2);
    g.message("odd", 5);
    testing::internal::CaptureStdout();
    g.flushDeferredMessages(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: e\nWARNING: w\nINFO: i\nDEBUG: d\nodd\n");
    EXPECT_TRUE(g.deferredMessages().empty());
}

TEST(ModelForgeComponent, FatalBeforeInitPrintsQueueAndAborts) {
    auto run = [] {
        fflush(stdout);
        dup2(2, 1);
        Gen g("g");
        g.message("queued", 0);
        g.message("the end", -2);
    };
    EXPECT_DEATH(run(), "WARNING: queued\nFATAL ERROR: the end\n");
}

TEST(ModelForgeComponent, DefaultSerializeReportsError) {
    Gen g("g");
    g.serialize("s", nullptr);
    ASSERT_EQ(g.deferredMessages().size(), 1u);
    EXPECT_EQ(g.deferredMessages()[0].text, "g : component needs serialization, but it hasn't been implemented yet!\n");
    EXPECT_EQ(g.deferredMessages()[0].severity, -1);
}

struct Engine : ComponentWithPorts, SimulationContext {
    Engine() : ComponentWithPorts("engine") {
        simExec.getGlobalInterface.bindImplementation(this, &Engine::global);
        publishSlavePort("simExec", &simExec);
    }
    vrtapi::CAInterface* global() { return reinterpret_cast<vrtapi::CAInterface*>(this); }
    ComponentBase* getSimulationEngine() override { return this; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
    SimExecutionControlProtocolModelForge simExec;
};

TEST(ModelForgeComponent, GlobalInterfaceThroughTheEngine) {
    Engine e;
    Gen g("g", nullptr, &e);
    EXPECT_EQ(g.getGlobalInterfaceFromEngine(), reinterpret_cast<vrtapi::CAInterface*>(&e));
    Gen orphan("o");
    EXPECT_EQ(orphan.getGlobalInterfaceFromEngine(), nullptr);
}

TEST(ExecProtocols, BehavioursInProtocolOrder) {
    HUVEExecutionControlProtocolModelForge h;
    std::vector<std::string> names;
    for (auto& b : h.behaviors()) names.push_back(b.first);
    EXPECT_EQ(names, (std::vector<std::string>{"run", "stepCycle", "stop", "reset", "getSystemProperty",
                                               "getTargetInfo", "getExecMode", "lockSimState", "releaseSimState",
                                               "runRunnable", "getProxyingOK", "callbackModeChangeRun",
                                               "callbackModeChangeStop", "callbackReset", "callbackKillInterface",
                                               "callbackMessage"}));
    MFWControlProtocol c;
    EXPECT_EQ(c.behaviors().size(), 21u);
    EXPECT_EQ(c.behaviors().front().first, "configure");
    EXPECT_EQ(c.behaviors().back().first, "setParameterAttribute");
    EXPECT_EQ(c.getProtocolId(), "QEV::Builtin.ControlProtocol");
    SimExecutionControlProtocolModelForge s;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.getGlobalInterface(), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    HUVEProtocol a, b;
    EXPECT_EQ(a.behaviors().size(), 11u);
    EXPECT_TRUE(a.connectTo(b));
}

TEST(Parameters, IntegerParameterReader) {
    struct Case {
        const char* value; // null: absent
        int64_t def, min, max, expected;
    } cases[] = {
        {nullptr, 7, 0, 3, 3}, {"-5", 7, 0, 3, 0},  {"9", 7, 4, 1, 9},     {"0x10", 0, 0, 100, 16},
        {"010", 0, 0, 100, 8}, {"TRUE", 0, 0, 9, 1}, {"12abc", 0, 0, 99, 12}, {"", 5, 0, 9, 5},
    };
    for (const Case& c : cases) {
        Params p;
        if (c.value) p["n"] = c.value;
        EXPECT_EQ(getIntParameter(p, "n", c.def, c.min, c.max), c.expected) << (c.value ? c.value : "(absent)");
    }
}

TEST(Parameters, BooleansUseTheBooleanWords) {
    struct Case {
        const char* value;
        bool def, expected;
    } cases[] = {
        {nullptr, true, true}, {"0", true, false}, {"1", false, true},  {"off", true, false},
        {"no", true, false},   {"False", true, false}, {"yes", false, true}, {"maybe", true, false},
    };
    for (const Case& c : cases) {
        Params p;
        if (c.value) p["b"] = c.value;
        EXPECT_EQ(getBoolParameter(p, "b", c.def), c.expected) << (c.value ? c.value : "(absent)");
    }
    Params p{{"e", ""}};
    bool v = true;
    EXPECT_TRUE(ParameterEntry(p, "e").getBool(v));
    EXPECT_FALSE(v) << "an empty value reads as false";
}

TEST(Parameters, EntryWritesAndReads) {
    Params p;
    ParameterEntry(p, "i").assignInt(-5);
    ParameterEntry(p, "u").assignUInt32(4000000000u);
    ParameterEntry(p, "b").assignBool(true);
    ParameterEntry(p, "t").assignText("hi");
    ParameterEntry(p, "l").assignULong(1ul << 40);
    EXPECT_EQ(p["i"], "-5");
    EXPECT_EQ(p["u"], "4000000000");
    EXPECT_EQ(p["b"], "1");
    EXPECT_EQ(p["l"], "1099511627776");
    EXPECT_EQ(ParameterEntry(p, "i").toInt64(), -5);
    EXPECT_TRUE(ParameterEntry(p, "b").toBool());
    p["big"] = "4294967296";
    EXPECT_EQ(ParameterEntry(p, "big").toUInt32(), 0u);
    p["m1"] = "-1";
    EXPECT_EQ(ParameterEntry(p, "m1").toUInt64(), ~0ull);
    uint32_t keep = 77;
    EXPECT_FALSE(ParameterEntry(p, "absent").getUInt32(keep));
    EXPECT_EQ(keep, 77u);
    EXPECT_EQ(ParameterEntry(p, "absent").toString(), "");
    EXPECT_EQ(p.count("absent"), 0u) << "reads never insert";
    const Params& ro = p;
    EXPECT_THROW(ParameterEntry(ro, "i").assignInt(1), std::logic_error);
}

// Every width of integer is written as decimal text, its extremes included.
TEST(Parameters, IntegersOfEveryWidthAreWrittenInDecimal) {
    Params p;
    const struct {
        const char* what;
        std::function<void(ParameterEntry)> assign;
        const char* text;
    } cases[] = {
        {"int zero", [](ParameterEntry e) { e.assignInt(0); }, "0"},
        {"int lowest", [](ParameterEntry e) { e.assignInt(std::numeric_limits<int>::min()); }, "-2147483648"},
        {"int highest", [](ParameterEntry e) { e.assignInt(std::numeric_limits<int>::max()); }, "2147483647"},
        {"uint32 highest", [](ParameterEntry e) { e.assignUInt32(~0u); }, "4294967295"},
        {"long lowest", [](ParameterEntry e) { e.assignLong(std::numeric_limits<long>::min()); },
         "-9223372036854775808"},
        {"long minus one", [](ParameterEntry e) { e.assignLong(-1); }, "-1"},
        {"unsigned long highest", [](ParameterEntry e) { e.assignULong(~0ul); }, "18446744073709551615"},
        {"int64 lowest", [](ParameterEntry e) { e.assignInt64(std::numeric_limits<long long>::min()); },
         "-9223372036854775808"},
        {"int64 ten", [](ParameterEntry e) { e.assignInt64(10); }, "10"},
        {"uint64 highest", [](ParameterEntry e) { e.assignUInt64(~0ull); }, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        c.assign(ParameterEntry(p, "v"));
        EXPECT_EQ(p["v"], c.text) << c.what;
    }
}

// Port array elements are named "<array>[<index>]", whatever the index's size.
TEST(PortArrays, ElementsAreNamedByTheirIndex) {
    const struct {
        const char* array;
        unsigned int index;
        const char* name;
    } cases[] = {{"irq", 0, "irq[0]"},
                 {"", 7, "[7]"},
                 {"a_long_port_array_name_beyond_inline_text", 10, "a_long_port_array_name_beyond_inline_text[10]"},
                 {"p", 4294967295u, "p[4294967295]"}};
    for (const auto& c : cases) EXPECT_EQ(indexedPortName(c.array, c.index), c.name);
}

TEST(Parameters, SettingsAndChildMaps) {
    Params p;
    EXPECT_TRUE(addParameterSetting(p, " is_enabled = 1 "));
    EXPECT_TRUE(addParameterSetting(p, "expr=a=b"));
    EXPECT_FALSE(addParameterSetting(p, "novalue =  "));
    EXPECT_FALSE(addParameterSetting(p, "noequals"));
    EXPECT_EQ(p["is_enabled"], "1");
    EXPECT_EQ(p["expr"], "a=b");

    Params parent{{"C.x", "1"}, {"C.s.y", "2"}, {"C2.z", "3"}, {".w", "4"}, {"C.", "5"}, {"v", "6"}};
    Params child = extractChildParameters(parent, "C");
    EXPECT_EQ(child, (Params{{"x", "1"}, {"s.y", "2"}, {"", "5"}}));
    // Neighbours in key order, a dotted or empty child name: nothing of another child.
    Params near{{"C", "0"}, {"C-.a", "1"}, {"C.a", "2"}, {"C/.b", "3"}, {"CC.c", "4"}, {"C.s.y", "5"}};
    EXPECT_EQ(extractChildParameters(near, "C"), (Params{{"a", "2"}, {"s.y", "5"}}));
    EXPECT_EQ(extractChildParameters(near, "C.s"), Params{});
    EXPECT_EQ(extractChildParameters(near, ""), Params{});
    Params back;
    insertChildParameters(back, "C", Params{{"x", "1"}});
    EXPECT_EQ(back, (Params{{"C.x", "1"}}));
    Params dst{{"a", "old"}, {"keep", "k"}};
    copyParameters(dst, Params{{"a", "new"}});
    EXPECT_EQ(dst, (Params{{"a", "new"}, {"keep", "k"}}));
}

struct Leaf : BasicComponentFactory {
    Leaf() {
        SubcomponentInfo self;
        addSubcomponent(self, "");
        addSubcomponent(self, "inner");
    }
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& name, SimulationContext*, const Params&) override {
        return new ComponentWithPorts(name);
    }
};

TEST(Factory, SubcomponentListsAreCopiedUnderAPrefix) {
    Leaf leaf;
    struct Parent : BasicComponentFactory {
        void release() override {}
        ComponentBase* instantiate(const std::string&, SimulationContext*, const Params&) override { return nullptr; }
    } parent;
    parent.addSubcomponentsOf(leaf, "child", true);
    parent.addSubcomponentsOf(leaf, "other", false);
    ASSERT_EQ(parent.getSubcomponentCount(), 3u);
    EXPECT_EQ(parent.getSubcomponent(0)->instancePath, "child");
    EXPECT_EQ(parent.getSubcomponent(1)->instancePath, "child.inner");
    EXPECT_EQ(parent.getSubcomponent(2)->instancePath, "other.inner");
    EXPECT_EQ(parent.getSubcomponent(3), nullptr);
    EXPECT_NE(parent.findSubcomponent("other.inner"), nullptr);
    EXPECT_EQ(parent.findSubcomponent("other"), nullptr);
    std::unique_ptr<ComponentBase> c(leaf.instantiate("made", nullptr, Params()));
    EXPECT_EQ(c->getName(), "made");
}

// A list that grows while it is read is copied whole; a factory's own list copied into itself
// takes the entries it held when the copy began.
TEST(Factory, AListThatGrowsWhileItIsReadIsCopiedWhole) {
    struct Plain : BasicComponentFactory {
        void release() override {}
        ComponentBase* instantiate(const std::string&, SimulationContext*, const Params&) override { return nullptr; }
    };
    // Describes itself entry by entry: reading its last entry adds the next one.
    struct Growing : Plain {
        const SubcomponentInfo* getSubcomponentInfo(uint32_t i) override {
            static const char* const names[] = {"", "A", "A.B"};
            const uint32_t n = getSubcomponentCount();
            if (i + 1 == n && n < 3) addSubcomponent(SubcomponentInfo(), names[n]);
            return Plain::getSubcomponentInfo(i);
        }
    } growing;
    growing.addSubcomponent(SubcomponentInfo(), "");
    Plain parent;
    parent.addSubcomponentsOf(growing, "busslave", true);
    ASSERT_EQ(parent.getSubcomponentCount(), 3u);
    EXPECT_EQ(parent.getSubcomponent(0)->instancePath, "busslave");
    EXPECT_EQ(parent.getSubcomponent(1)->instancePath, "busslave.A");
    EXPECT_EQ(parent.getSubcomponent(2)->instancePath, "busslave.A.B");

    parent.addSubcomponentsOf(parent, "copy", false);
    ASSERT_EQ(parent.getSubcomponentCount(), 6u);
    EXPECT_EQ(parent.getSubcomponent(3)->instancePath, "copy.busslave");
    EXPECT_EQ(parent.getSubcomponent(5)->instancePath, "copy.busslave.A.B");
}

struct Dbg : vrtapi::CAInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// Generated components bind "populateHUVEMap" to their own map filling.
struct Mapped : ModelForgeComponent {
    explicit Mapped(const char* name) : ModelForgeComponent(name, nullptr, Params(), nullptr) {
        controlPort.populateHUVEMap.bindImplementation(this, &Mapped::fill);
        addHUVEInterface("", &dbg);
    }
    void fill(HUVEMap& m, const std::string& prefix) { populateHUVEMap(m, prefix); }
    Dbg dbg;
};

TEST(ModelForgeComponent, DebugMapHoldsFullPathsOfEveryDescendant) {
    Mapped top("top");
    auto* a = new Mapped("top:a");
    auto* b = new Mapped("top:b");
    auto* ax = new Mapped("top.a:x");
    auto* bx = new Mapped("top.b:x");
    top.addChild(a);
    top.addChild(b);
    a->addChild(ax);
    b->addChild(bx);
    std::map<std::string, vrtapi::CAInterface*> m;
    top.populateHUVEMap(m, "");
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(m["top.a.x"], &ax->dbg);
    EXPECT_EQ(m["top.b.x"], &bx->dbg) << "same-named grandchildren stay apart";
    EXPECT_EQ(m["top"], &top.dbg);
}

struct Inner : ComponentWithPorts {
    Inner(int* deaths) : ComponentWithPorts("inner"), deaths(deaths) {
        publishPort("in", &in);
        publishPortArrayElement("irq", &irq[0], 0);
        publishPortArrayElement("irq", &irq[1], 1);
        in.b.bindImplementation(this, &Inner::serve);
    }
    ~Inner() override { ++*deaths; }
    int serve(int v) { return v + 1; }
    struct P : Port {
        P() { addBehavior("b", b); }
        SlaveConnector<int(int)> b;
    } in, irq[2];
    int* deaths;
};

TEST(ComponentBaseForwarder, PresentsAndOwnsTheInnerComponent) {
    int deaths = 0;
    auto* fwd = new ComponentBaseForwarder(new Inner(&deaths));
    EXPECT_EQ(fwd->getName(), "inner");
    EXPECT_EQ(fwd->getTypeName(), fwd->getTarget()->getTypeName());
    Inner::P outer, outerIrq[2];
    EXPECT_TRUE(fwd->connectPort(ComponentBaseForwarder::SlaveRole, "in", outer));
    EXPECT_EQ(outer.b(1), 2);
    EXPECT_FALSE(fwd->connectPort(3, "in", outer));
    // An unknown inner port is reported whatever the role; role 3 then connects nothing.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fwd->connectPort(3, "nothere", outer));
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("findPort() failed for 'nothere' in inner (", 0), 0u) << report;
    Port* irqs[2] = {&outerIrq[0], &outerIrq[1]};
    fwd->connectPortArray(ComponentBaseForwarder::SlaveRole, "irq", irqs, 2);
    EXPECT_EQ(outerIrq[1].b.outgoing().size(), 1u);
    EXPECT_EQ(&fwd->findPortArrayElement("irq", 1), fwd->lookupPortArrayElement("irq", 1));
    delete fwd;
    EXPECT_EQ(deaths, 1);
    ComponentBaseForwarder empty;
    EXPECT_EQ(empty.lookupPort("x"), nullptr);
}

TEST(Factory, FindAndIndexEdges) {
    Leaf leaf;
    EXPECT_EQ(leaf.getSubcomponentInfo(leaf.getSubcomponentCount()), nullptr);
    EXPECT_EQ(leaf.findSubcomponentInfo(""), leaf.getSubcomponentInfo(0));
    EXPECT_EQ(leaf.findSubcomponentInfo("INNER"), nullptr);
    // The generated code's names answer the same.
    ComponentFactory& asFactory = leaf;
    EXPECT_EQ(asFactory.getSubcomponent(0), leaf.getSubcomponentInfo(0));
    EXPECT_EQ(asFactory.findSubcomponent(""), leaf.findSubcomponentInfo(""));
    EXPECT_EQ(asFactory.getSubcomponent(leaf.getSubcomponentCount()), nullptr);
    struct Counted : QZSComponentFactory {
        explicit Counted(int* d) : deaths(d) {}
        ~Counted() override { ++*deaths; }
        ComponentBase* instantiate(const std::string&, SimulationContext*, const Params&) override { return nullptr; }
        int* deaths;
    };
    int deaths = 0;
    auto* f = new Counted(&deaths);
    f->addReference();
    f->release();
    EXPECT_EQ(deaths, 0);
    f->release();
    EXPECT_EQ(deaths, 1);
}

} // namespace
