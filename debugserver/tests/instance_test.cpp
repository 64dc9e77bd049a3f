// Instances on the global instance: registration, request ids, properties and pings, the
// shutdown subscription, event streams (ids, counters, ranges, synchronous callbacks, clients
// that leave), the state-changed event against a fake engine, the holder and register events,
// all through in-process debuggers that call the way clients do.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_value_ops.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <typeinfo>
#include <string>
#include <vector>

using namespace oniv;
using namespace oniv::r0master;

namespace {

// Passes messages on to the global instance and keeps the id word of each request sent.
struct Tap : OnivConnectionInterface, OnivInterface {
    explicit Tap(OnivGlobalInstance& g) : gi(g) {}
    void onivHandleMessage(const uint64_t* m) override {
        // The shift leaves the top byte of the first word, so only messages that begin with 0xE0
        // are recorded and the rest just pass through. The vector keeps the order of sending,
        // which is why a test can take element 0 as the first registration.
        if ((m[0] >> 56) == 0xE0) requestIds.push_back(m[1]);
        gi.onivHandleMessage(m);
    }
    uint64_t registerChannel(OnivInterface* r) override { return gi.registerChannel(r); }
    void unregisterChannel(uint64_t id) override { gi.unregisterChannel(id); }
    int32_t processMessages(bool wait) override { return gi.processMessages(wait); }
    // Answers with the tap itself and not with the global instance, so whoever fetches the
    // interface from this connection sends through onivHandleMessage above and its requests are
    // recorded.
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface* p) override { gi.setOnivProxyInterface(p); }
    // Held by reference and not owned: the global instance has to be declared before the tap, so
    // that it is still there for each forwarded call.
    OnivGlobalInstance& gi;
    std::vector<uint64_t> requestIds;
};

// One call of the event callback, copied out of its arguments so that a test can look at it long
// after the callback has returned.
struct Event {
    uint64_t esId, time, sInstId;
    bool syncEc;
    OnivValueMap fields;
};

// A debugger of this process: its calls and the events it receives as "ec_S".
struct Debugger {
    // The members are built in the order of their declaration, client before calls, so the address
    // that calls takes is that of a finished instance. The callback below captures this, so a
    // Debugger must stay where it was built.
    Debugger(OnivConnectionInterface* c, const std::string& name = "client.dbg")
        : client(c, name, OnivInstance::THROW_ON_ERROR), calls(&client) {
        client.registerEventCallback("ec_S", "Test events.",
                                     [this](uint64_t esId, const OnivValueMap& f, uint64_t time, uint64_t sInstId,
                                            bool sync, std::string&) {
                                         // The event is stored before the hook runs, so a test's
                                         // onEvent can read events.back() as the event it was
                                         // called for.
                                         events.push_back(Event{esId, time, sInstId, sync, f});
                                         // An empty std::function throws when called, so the hook
                                         // is tested first; most tests leave it unset.
                                         if (onEvent) onEvent();
                                         return int32_t(E_ok);
                                     });
    }
    // Returns the error code. On success out holds the answer as JSON text, on failure the error's
    // message, and the tests compare it with both.
    int32_t call(const std::string& method, const std::string& params, std::string& out) {
        return calls.call(method, params, out);
    }
    // A function that returns a value can't use ASSERT, so a failed call is recorded by EXPECT
    // with its error text and the test goes on, with that text as the result.
    std::string ok(const std::string& method, const std::string& params) {
        std::string out;
        const int32_t rc = call(method, params, out);
        EXPECT_EQ(rc, E_ok) << method << " " << params << ": " << out;
        return out;
    }
    std::string id() const { return std::to_string(client.getInstId()); }
    OnivInstance client;
    dbgsrv::InstanceCallRequests calls;
    std::vector<Event> events;
    std::function<void()> onEvent;
};

// A model's instance with one source "S" (evSrcId 1, after ONIV_STATE_CHANGED) of fields A (uint), B (bool) and C (string).
struct Model {
    explicit Model(OnivConnectionInterface* c, const char* name = "component.top.m")
        : instance(c, name, OnivInstance::THROW_ON_ERROR) {
        EventSourceInfo& s = instance.getServices().event().addEventSource("S");
        // This marks the source and shows up as "counter":true in its JSON form. It makes no
        // single stream a counter: one created without counter:true still answers E_not_a_counter.
        s.counter = true;
        s.addField("A", "uint", 8, "a number");
        s.addField("B", "bool", 1, "");
        s.addField("C", "string", 0, "");
        // Called for each new stream of S. It ignores the source description and the field list,
        // so each stream carries A, B and C, and it captures this, so a Model must not be moved.
        s.createDelegate = [this](std::unique_ptr<EventStream>& out, const EventSourceInfo&,
                                  const std::vector<std::string>&) {
            out.reset(new OnivEventStream(enabled));
            return int32_t(E_ok);
        };
    }
    // A pc of all ones is not tested against a range on ':pc', so fire(3) passes a range that
    // fire(2, 0x2234) fails.
    void fire(uint64_t a, uint64_t pc = ~uint64_t(0)) {
        emitEventBeginAll(enabled, 42, pc);
        // An event is begun on all enabled streams, then filled stream by stream, then ended on
        // all of them. Fields added outside that pair would belong to no event.
        for (size_t i = 0; i < enabled.size(); ++i) {
            enabled[i]->addFieldU64("A", a);
            // B is the lowest bit of A: fire(5) sends true, fire(10) sends false.
            enabled[i]->addFieldBool("B", a & 1);
            enabled[i]->addFieldString("C", "x");
        }
        emitEventEndAll(enabled);
    }
    std::string id() const { return std::to_string(instance.getInstId()); }
    // The streams are built on this set. Declared before instance, it is destroyed after it, so it
    // outlives whatever the instance still holds while it goes away.
    EnabledStreamSet enabled;
    OnivInstance instance;
};

// Subscribes the debugger to S and returns the new esId as decimal text, which is the JSON form of
// the answer, so it can be put into later parameters or given to std::stoull. The text in more
// goes inside the braces and therefore starts with a comma, as in ",counter:true".
std::string create(Debugger& d, Model& m, const std::string& more = "") {
    return d.ok("eventStream_create", "{instId:" + m.id() + ",evSrcId:1,ecInstId:" + d.id() + ",ecFunc:'ec_S'" +
                                          more + "}");
}

// The engine as far as the instances ask it: simulation time and its run state event.
struct FakeEngine {
    // Here the fake engine registers what the instances are to find: its instance name, the run
    // state source and the two time functions. A test without it gets
    // E_error_creating_event_stream for a state-changed stream.
    explicit FakeEngine(OnivConnectionInterface* c) : instance(c, "framework.SimulationEngine", 2) {
        EventSourceInfo& s = instance.getServices().event().addEventSource("ONIV_SIMULATION_TIME_EVENT");
        s.addField("RUNNING", "bool", 1, "");
        s.createDelegate = [this](std::unique_ptr<EventStream>& out, const EventSourceInfo&,
                                  const std::vector<std::string>&) {
            out.reset(new OnivEventStream(timeStreams));
            return int32_t(E_ok);
        };
        instance.decoder().registerFunction(
            "simulationTime_get",
            [this](OnivReceivedRequest& r) {
                // Counted so that a test can tell a state read from the cache from one that was
                // asked of the engine again.
                ++timeCalls;
                OnivU64Buffer& out = r.beginResponseResult();
                // The answer is one object built in place: a key, its value and one count() for
                // each of the three members. close() follows the last member and has to come
                // before the response is ended.
                U64ContainerBuilder o(out, true);
                OnivU64JsonWriter::putString(out, "ticks");
                OnivU64JsonWriter::putU64(out, 5);
                o.count();
                OnivU64JsonWriter::putString(out, "tickHz");
                OnivU64JsonWriter::putU64(out, 1000);
                o.count();
                OnivU64JsonWriter::putString(out, "running");
                // This is false from the start, so the first model that asks learns that the
                // simulation is stopped, and StateChangedOnlyWhileStopped finds Stopped in the
                // cache.
                OnivU64JsonWriter::putBool(out, running);
                o.count();
                o.close();
                instance.send(r.endResponse());
            },
            "{\"description\":\"Time.\"}", "FakeEngine");
        // The stop is only counted. Neither running nor the reported run state changes, so a stop
        // caused by a breakpoint or a counter leaves the state a model has cached as it was.
        instance.decoder().registerFunction("simulationTime_stop",
                                            [this](OnivReceivedRequest& r) {
                                                ++stops;
                                                instance.send(r.setResponseVoid());
                                            },
                                            "{\"description\":\"Stop.\"}", "FakeEngine");
    }
    // Sends the run state to the subscribed streams and leaves the running member alone. A model's
    // cached state therefore moves by this event, not by another call of simulationTime_get.
    void report(bool run) {
        emitEventBeginAll(timeStreams, 0, ~uint64_t(0));
        for (size_t i = 0; i < timeStreams.size(); ++i) timeStreams[i]->addFieldBool("RUNNING", run);
        emitEventEndAll(timeStreams);
    }
    // Declared before instance for the same reason as in Model: the set the streams are built on
    // must go last.
    EnabledStreamSet timeStreams;
    OnivInstance instance;
    bool running = false;
    int timeCalls = 0;
    int stops = 0;
};

} // namespace

TEST(OnivInstance, RegistrationNamesIdsAndFailures) {
    OnivGlobalInstance gi;
    Tap tap(gi);
    // Three requests for one name. The first keeps it, and UNIQUIFY gives the later ones the
    // suffixes _1 and _2 in the order of registration.
    OnivInstance a(&tap, "client.x", OnivInstance::UNIQUIFY);
    OnivInstance b(&tap, "client.x", OnivInstance::UNIQUIFY);
    OnivInstance c(&tap, "client.x", OnivInstance::UNIQUIFY | OnivInstance::THROW_ON_ERROR);
    EXPECT_EQ(a.getInstName(), "client.x");
    EXPECT_EQ(b.getInstName(), "client.x_1");
    EXPECT_EQ(c.getInstName(), "client.x_2");
    EXPECT_EQ(c.logger().name, "client.x"); // the requested name
    // The registration request is id 0; the next ones carry instId << 32 and the count.
    EXPECT_EQ(tap.requestIds.at(0), 0u);
    // The second recorded request is still one of a, sent before b registers. The shift binds
    // tighter than the bitwise or, so the expected value is (instId << 32) | 1: for an instance id
    // of 3 that is 0x300000001.
    EXPECT_EQ(tap.requestIds.at(1), a.getInstId() << 32 | 1);
    try {
        // Without UNIQUIFY a name in use is refused, and THROW_ON_ERROR turns the refusal into an
        // exception from the constructor, so no object d ever exists.
        OnivInstance d(&tap, "client.x", OnivInstance::THROW_ON_ERROR);
        ADD_FAILURE() << "registered twice";
    } catch (const OnivErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_instance_already_registered);
        EXPECT_EQ(e.getMessage(), "Failed to register instance.");
    }
    // With neither flag the refusal is silent: the object is built but is not registered, and the
    // channel id of all ones stands for no channel. Callers have to ask isRegistered().
    OnivInstance quiet(&tap, "client.x", 0);
    EXPECT_FALSE(quiet.isRegistered());
    EXPECT_EQ(quiet.channelId(), ~uint64_t(0));
    // A null connection is no registration error: even with THROW_ON_ERROR the constructor
    // returns, and the instance stays unregistered. Many tests below build their instances this
    // way.
    OnivInstance unconnected(nullptr, "client.y", OnivInstance::THROW_ON_ERROR);
    EXPECT_FALSE(unconnected.isRegistered());
    // The base of the ids: the instance's own id once registered, 0xE... before and after a refusal.
    EXPECT_EQ(a.requestContext().requestIdBase(), a.getInstId() << 32);
    EXPECT_EQ(quiet.requestContext().requestIdBase(), 0xE000000000000000ull);
    EXPECT_EQ(unconnected.requestContext().requestIdBase(), 0xE000000000000000ull);
    // The default adapter throws; the other and the services' caller go over the same context.
    OnivCallAdapter& adapter = c.callAdapter();
    // The same object seen through another type, so the address comparison below holds; both ways
    // of calling share one setting of throwOnError.
    OnivInstanceCaller& services = c.caller();
    EXPECT_TRUE(adapter.throwOnError);
    EXPECT_EQ(&services, &adapter);
    EXPECT_FALSE(c.quietCaller().throwOnError);
    EXPECT_EQ(c.quietCaller().channel, adapter.channel);
    // Without a proxy the global instance keeps no queue for this thread; unconnected: nothing.
    EXPECT_EQ(a.pollIncomingRequests(), E_current_thread_does_not_have_a_message_queue);
    EXPECT_EQ(a.pollIncomingRequests(), a.processAsyncMessages());
    EXPECT_EQ(unconnected.pollIncomingRequests(), E_not_connected);
    EXPECT_EQ(OnivInstance::findInProcess(&tap, "client.x_1"), &b);
    EXPECT_EQ(b.unregisterInstance(), E_ok);
    // Unregistering is not repeatable: the first call succeeds and the second one answers
    // E_internal_error.
    EXPECT_EQ(b.unregisterInstance(), E_internal_error);
    EXPECT_EQ(OnivInstance::findInProcess(&tap, "client.x_1"), nullptr);
    // Only a and c are left: b has unregistered, the second "client.x" and quiet were refused, and
    // unconnected never reached the registry.
    EXPECT_EQ(gi.listInstances("client").size(), 2u);
}

TEST(OnivInstance, PropertiesPingsAndHostObjects) {
    OnivGlobalInstance gi;
    Model m(&gi);
    m.instance.setProperty("componentName", OnivValue::str("M"));
    Debugger d(&gi);
    // Left without its closing brace so that each use can append further members before it closes
    // the object.
    const std::string target = "{instId:" + m.id();
    EXPECT_EQ(d.ok("instance_getProperties", target + "}"),
              "{\"componentName\":\"M\",\"instId\":" + m.id() + ",\"instName\":\"component.top.m\"}");
    struct Case {
        const char* payload;
        const char* answer;
    };
    // The ping answers with its own payload, or null when there is none. The parameters may use
    // bare keys and single quotes, while the answer comes back in strict JSON: {a:{b:true}}
    // returns as {"a":{"b":true}}.
    for (const Case& c : {Case{"", "null"}, Case{",payload:7", "7"}, Case{",payload:'t'", "\"t\""},
                          Case{",payload:[1,2]", "[1,2]"}, Case{",payload:{a:{b:true}}", "{\"a\":{\"b\":true}}"}})
        EXPECT_EQ(d.ok("instance_ping", target + c.payload + "}"), c.answer) << c.payload;
    // The object behind an instance, with what a caller checks before it takes the address.
    EXPECT_EQ(m.instance.inProcessInterface<OnivInstance>("OnivInstance"), &m.instance);
    // The name matches but the requested C++ type doesn't, so the result is null and not a pointer
    // cast to the wrong class.
    EXPECT_EQ(m.instance.inProcessInterface<Model>("OnivInstance"), nullptr);
    // The type name is the mangled form of oniv::r0master::OnivInstance under the Itanium C++ ABI,
    // with each name preceded by its length. Moving or renaming the class changes this text; the
    // hash, size and process id are computed here and follow by themselves.
    EXPECT_EQ(d.ok("instance_getCppInterfaceOnivInstance", target + "}"),
              "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(&m.instance)) +
                  ",\"typeidName\":\"N4oniv8r0master12OnivInstanceE\",\"typeidHashCode\":" +
                  std::to_string(typeid(OnivInstance).hash_code()) + ",\"sizeof\":" +
                  std::to_string(sizeof(OnivInstance)) + ",\"pid\":" + std::to_string(::getpid()) + "}");
    std::string out;
    // The interface name is part of the function name, so asking for an interface the instance
    // doesn't offer ends as an unsupported function.
    EXPECT_EQ(d.call("instance_getCppInterfaceOther", target + "}", out), E_function_not_supported_by_instance);
    EXPECT_NE(out.find("instance does not support this function"), std::string::npos) << out;
}

TEST(OnivInstance, ShutdownLeaveMeansNoCallToTheRegistryAfterwards) {
    // Both objects are held by pointer so that the registry can be destroyed first. As plain
    // locals they would go in reverse order, the instance before the registry, and the case would
    // not arise.
    std::unique_ptr<OnivGlobalInstance> gi(new OnivGlobalInstance);
    std::unique_ptr<OnivInstance> inst(new OnivInstance(gi.get(), "client.late", 2));
    ASSERT_TRUE(inst->isRegistered());
    gi.reset(); // sends ONIV_SHUTDOWN_LEAVE
    EXPECT_FALSE(inst->isRegistered());
    inst.reset(); // would reach the destroyed registry otherwise
}

TEST(OnivInstanceEvent, StreamIdsComeBackLastFreedFirst) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger d(&gi);
    // While no id is free they count up from 0. Destroying 3 and then 5 makes the next creations
    // return 5, then 3, and only then the unused 6.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(create(d, m), std::to_string(i));
    d.ok("eventStream_destroy", "{instId:" + m.id() + ",esId:3}");
    d.ok("eventStream_destroy", "{instId:" + m.id() + ",esId:5}");
    EXPECT_EQ(create(d, m), "5");
    EXPECT_EQ(create(d, m), "3");
    EXPECT_EQ(create(d, m), "6");
    // A stream of another instance between: the next one of m is a later allocation with an
    // earlier id.
    d.ok("eventStream_destroy", "{instId:" + m.id() + ",esId:1}");
    // The ids belong to the instance: the first stream of the other model is 0 although m has used
    // that number already, and m still gets its own freed id 1 back.
    Model other(&gi, "component.top.other");
    EXPECT_EQ(create(d, other), "0");
    EXPECT_EQ(create(d, m), "1");
    // Enabled streams are visited in the order of their addresses.
    std::vector<const EventStream*> order;
    // At this point ids 0 to 6 are all in use, so no lookup returns null and seven events are
    // expected from one fire.
    for (uint64_t esId = 0; esId < 7; ++esId) order.push_back(m.instance.getServices().event().getEventStream(esId));
    // Comparing unrelated pointers with < has no guaranteed result, whereas std::less gives a
    // total order over them, so the expected order is well defined.
    std::sort(order.begin(), order.end(), std::less<const EventStream*>());
    m.fire(1);
    ASSERT_EQ(d.events.size(), 7u);
    // Each event is traced back through its esId to its stream and compared with the sorted list,
    // so the check holds wherever the allocator put the streams.
    for (size_t i = 0; i < d.events.size(); ++i)
        EXPECT_EQ(m.instance.getServices().event().getEventStream(d.events[i].esId), order[i]) << i;
    EXPECT_EQ(d.events[0].time, 42u);
    EXPECT_EQ(d.events[0].sInstId, m.instance.getInstId());
    EXPECT_EQ(d.events[0].fields.at("A"), OnivValue::u(1));
}

TEST(OnivInstanceEvent, RefusalsOfTheStreamFunctions) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger d(&gi);
    // Another object left open: the rows below add what they need and close it.
    const std::string base = "{instId:" + m.id() + ",ecInstId:" + d.id();
    create(d, m); // esId 0, no counter
    struct Case {
        const char* method;
        std::string params;
        int32_t code;
        const char* message;
    };
    const std::string inst = "{instId:" + m.id();
    // Each row is refused for one reason. For the trace ranges, four numbers are no whole number
    // of groups of three (minimum, maximum, mask), and C is a string field. An ecFunc of 'ec' is
    // refused like 'xx_S', because it is shorter than the prefix.
    const Case cases[] = {
        {"eventStream_create", base + ",evSrcId:9}", E_unknown_event_source_id, "Unknown event source id"},
        {"eventStream_create", base + ",evSrcId:1,ecFunc:'ec'}", E_unsupported_argument_value,
         "ecFunc must always start with 'ec_'"},
        {"eventStream_create", base + ",evSrcId:1,ecFunc:'xx_S'}", E_unsupported_argument_value,
         "ecFunc must always start with 'ec_'"},
        {"eventStream_create", base + ",evSrcId:1,options:{o:1}}", E_not_supported_for_event_source,
         "Error setting options."},
        {"eventStream_create", base + "}", E_missing_mandatory_argument, "Missing mandatory argument."},
        {"eventStream_getCounter", inst + ",esId:0}", E_not_a_counter, "Not a counter"},
        {"eventStream_enable", inst + ",esId:77}", E_unknown_event_stream_id, "Unknown event stream id"},
        {"eventStream_setTraceRanges", inst + ",esId:0,aspect:'A',ranges:[1,2,3,4]}",
         E_not_supported_for_event_source, "Failed to set ranges for the given aspect"},
        {"eventStream_setTraceRanges", inst + ",esId:0,aspect:'C',ranges:[1,2,3]}", E_not_supported_for_event_source,
         "Failed to set ranges for the given aspect"},
        {"eventStream_getState", inst + ",esId:0}", E_not_supported_for_event_source, "Failed to get the current state"},
        {"eventStream_flush", inst + ",esId:0}", E_not_supported_for_event_source, "Failed to flush event stream"},
        {"eventStream_action", inst + ",esId:0,action:{action:'eventStream_enable'}}",
         E_not_supported_for_event_source, "Error executing action"},
        {"event_getEventSource", inst + ",name:'NOPE'}", E_unknown_event_source, "Unknown event source"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(d.call(c.method, c.params, out), c.code) << c.method << " " << c.params;
        // Only the beginning is compared, because an error text can go on after the message with
        // data such as the name of the argument concerned.
        EXPECT_EQ(out.substr(0, std::string(c.message).size()), c.message) << c.method << " " << c.params;
    }
    // A failed creation returns its id: the next stream gets 1.
    EXPECT_EQ(create(d, m, ",options:{}"), "1");
    // The default callback name follows the source.
    create(d, m, ",ecFunc:''");
    // The model never added this source itself: it comes with the instance's event service, which
    // is why S has the id 1 and not 0.
    EXPECT_NE(d.ok("event_getEventSources", inst + "}").find("\"name\":\"ONIV_STATE_CHANGED\""), std::string::npos);
}

TEST(OnivInstanceEvent, CountersRangesAndStop) {
    OnivGlobalInstance gi;
    FakeEngine engine(&gi);
    Model m(&gi);
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    // All ones overflows on the first event; reloaded it overflows on every one.
    const std::string reload = create(d, m, ",counter:true,startVal:18446744073709551615,"
                                            "counterMode:{overflowReload:true,overflowTrace:true,overflowStopSim:true}");
    // The start value is 2^64 - 1, so the count of the first event wraps and overflows.
    // overflowReload puts the start value back, so the second event overflows as well: two events
    // sent and two stops asked of the engine.
    m.fire(1);
    m.fire(2);
    EXPECT_EQ(d.events.size(), 2u);
    EXPECT_EQ(engine.stops, 2);
    // Reads the start value and not 0, since the overflow of the last event has already been
    // followed by the reload.
    EXPECT_EQ(d.ok("eventStream_getCounter", inst + ",esId:" + reload + "}"), "18446744073709551615");
    // Destroyed so that the events fired from here on are neither traced nor turned into stops by
    // this stream, which would upset the counts below.
    d.ok("eventStream_destroy", inst + ",esId:" + reload + "}");
    // No flag: nothing is sent, the count goes on; startVal without counter is not read.
    const std::string silent = create(d, m, ",counter:true,startVal:10");
    // Created disabled, so it stays silent while the counting stream is examined, and is enabled
    // further down once its range is set.
    const std::string plain = create(d, m, ",startVal:10,disable:true");
    for (int i = 0; i < 3; ++i) m.fire(i);
    EXPECT_EQ(d.events.size(), 2u);
    // Three events counted from 10 give 13, although none of them overflowed and none was sent.
    EXPECT_EQ(d.ok("eventStream_getCounter", inst + ",esId:" + silent + "}"), "13");
    d.ok("eventStream_destroy", inst + ",esId:" + silent + "}");

    // Ranges on a field and on the program counter; a pc of all ones is not tested.
    d.events.clear();
    // Three numbers make one range: minimum, maximum and a mask applied to the value first. With a
    // mask of all ones the values 5, 10, 20 and 21 are compared as they are, and both ends belong
    // to the range, so only 10 and 20 arrive.
    d.ok("eventStream_setTraceRanges", inst + ",esId:" + plain + ",aspect:'A',ranges:[10,20,0xffffffffffffffff]}");
    d.ok("eventStream_enable", inst + ",esId:" + plain + "}");
    for (uint64_t a : {5, 10, 20, 21}) m.fire(a);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[1].fields.at("A"), OnivValue::u(20));
    d.events.clear();
    // With the mask 0xf000 the pc 0x1234 becomes 0x1000 and passes, while 0x2234 becomes 0x2000
    // and fails. The new range also takes the place of the one on A: the values 1 and 3 lie
    // outside 10 to 20 and still arrive.
    d.ok("eventStream_setTraceRanges", inst + ",esId:" + plain + ",aspect:':pc',ranges:[0x1000,0x1000,0xf000]}");
    m.fire(1, 0x1234);
    m.fire(2, 0x2234);
    m.fire(3);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[1].fields.at("A"), OnivValue::u(3));
    // An empty list lifts the filter altogether. It is given for A, yet the range on ':pc' goes
    // too, since the event with pc 0x9999 arrives.
    d.ok("eventStream_setTraceRanges", inst + ",esId:" + plain + ",aspect:'A',ranges:[]}");
    d.events.clear();
    m.fire(99, 0x9999);
    EXPECT_EQ(d.events.size(), 1u);
    // "stop" is described but does nothing: no stop per event, and a value of any kind is not read.
    d.ok("eventStream_destroy", inst + ",esId:" + plain + "}");
    d.events.clear();
    create(d, m, ",stop:true");
    create(d, m, ",stop:'x'");
    // Remembered so that the last check is about these two streams alone; the counter above has
    // already caused stops. Two streams and two fires make the four events expected below.
    const int before = engine.stops;
    m.fire(1);
    m.fire(2);
    EXPECT_EQ(d.events.size(), 4u);
    EXPECT_EQ(engine.stops, before);
}

// The call adapter's stream creation carries the counter mode and the options to the source.
TEST(OnivInstanceEvent, TheCallAdapterCreatesStreamsWithCounterModeAndOptions) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger d(&gi);
    // Built with false, the caller returns error codes and doesn't throw. The refused creation at
    // the end of the test is read as a return value.
    OnivCaller caller(&d.client.requestChannel(), false);
    EventStreamCreateArgs a;
    a.evSrcId = 1;
    a.ecInstId = d.client.getInstId();
    a.ecFunc = "ec_S";
    // The same counter mode as in CountersRangesAndStop, this time filled into a struct. If the
    // start value or the reload flag were lost on the way, the second fire would not overflow and
    // only one event would arrive.
    a.counter = true;
    a.startVal = ~uint64_t(0); // overflows on every event once reloaded
    a.hasCounterMode = true;
    a.counterMode.overflowReload = true;
    a.counterMode.overflowTrace = true;
    uint64_t esId = 0;
    ASSERT_EQ(caller.eventStream_create(m.instance.getInstId(), a, esId), E_ok) << caller.channel->lastErrorText;
    m.fire(1);
    m.fire(2);
    EXPECT_EQ(d.events.size(), 2u);
    // Options reach the stream, which takes none.
    a.hasOptions = true;
    // The refusal has the same code and text as the direct call with options in the table of
    // refusals, which shows that the adapter passed the options on.
    a.options["depth"] = OnivValue::u(3);
    EXPECT_EQ(caller.eventStream_create(m.instance.getInstId(), a, esId), E_not_supported_for_event_source);
    EXPECT_NE(caller.channel->lastErrorText.find("Error setting options."), std::string::npos)
        << caller.channel->lastErrorText;
}

TEST(OnivInstanceEvent, DestroyDuringASynchronousCallbackIsDeferred) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger d(&gi);
    // With syncEc the model's emit does not return until the debugger's callback has answered, so
    // the hook below runs in the middle of fire().
    const std::string esId = create(d, m, ",syncEc:true");
    create(d, m); // the other stream still gets the event
    // A plain pointer to a stream that is about to be destroyed. It is read only inside the
    // callback, where the pending send keeps the stream alive, and it must not be used once fire()
    // has returned.
    const EventStream* sync = m.instance.getServices().event().getEventStream(std::stoull(esId));
    bool marked = false;
    d.onEvent = [&] {
        // The hook also runs for the ordinary stream, whose event carries syncEc false. Without
        // this return that event would ask for the destroy as well.
        if (!d.events.back().syncEc) return;
        EXPECT_FALSE(sync->eventRequest().streamDestroyed);
        std::string out;
        EXPECT_EQ(d.call("eventStream_destroy", "{instId:" + m.id() + ",esId:" + esId + "}", out), E_ok);
        // The stream waits for its send to return; the callback in flight is marked.
        marked = sync->eventRequest().streamDestroyed;
    };
    m.fire(1);
    EXPECT_TRUE(marked);
    EXPECT_EQ(d.events.size(), 2u);
    // Once the send is over the deferred destroy has been carried out, and only the ordinary
    // stream is left in the set.
    EXPECT_EQ(m.enabled.size(), 1u);
    EXPECT_EQ(create(d, m), esId); // its id is free again
}

TEST(OnivInstanceEvent, StreamsOfAClientThatLeavesAreDestroyed) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger stays(&gi, "client.a");
    // Held by pointer so that this client can leave in the middle of the test. It owns the streams
    // 0 and 2, and the client that stays owns 1.
    std::unique_ptr<Debugger> leaves(new Debugger(&gi, "client.b"));
    create(*leaves, m);
    create(stays, m);
    create(*leaves, m);
    leaves.reset();
    EXPECT_EQ(m.enabled.size(), 1u);
    // The streams of the departed client were freed in the order 0, 2, so the ids come back as 2
    // and then 0.
    EXPECT_EQ(create(stays, m), "2");
    EXPECT_EQ(create(stays, m), "0");
}

TEST(OnivInstanceEvent, EventSourcesInTheirJsonForm) {
    OnivGlobalInstance gi;
    Model m(&gi);
    // The second argument hides the source: event_getEventSources leaves it out, but
    // event_getEventSource still finds it by its name.
    EventSourceInfo& hidden = m.instance.getServices().event().addEventSource("H", true);
    FunctionArgInfo o;
    o.type = "Boolean";
    // The default value is set here and is missing from the JSON below, where the option shows
    // just its type. Members without content, such as an empty description or a counter flag of
    // false, are left out as well.
    o.defval = OnivValue::b(false);
    hidden.options["quiet"] = o;
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    EXPECT_EQ(d.ok("event_getEventSource", inst + ",name:'S'}"),
              "{\"name\":\"S\",\"fields\":[{\"name\":\"A\",\"type\":\"uint\",\"size\":8,\"description\":\"a "
              "number\"},{\"name\":\"B\",\"type\":\"bool\",\"size\":1},{\"name\":\"C\",\"type\":\"string\",\"size\":0}],"
              "\"evSrcId\":1,\"counter\":true}");
    EXPECT_EQ(d.ok("event_getEventSource", inst + ",name:'H'}"),
              "{\"name\":\"H\",\"fields\":[],\"evSrcId\":2,\"options\":{\"quiet\":{\"type\":\"Boolean\"}}}");
    EXPECT_EQ(d.ok("event_getEventSources", inst + "}").find("\"H\""), std::string::npos);
    // Read back through the client's call adapter.
    EventSourceInfo back;
    // Put in beforehand so that the read has something to clear: afterwards options must be empty,
    // so the result is replaced and not merged.
    back.options["stale"] = o;
    ASSERT_EQ(d.client.quietCaller().event_getEventSource(m.instance.getInstId(), "S", back), E_ok);
    EXPECT_EQ(back.fields.size(), 3u);
    EXPECT_TRUE(back.counter);
    EXPECT_TRUE(back.options.empty());
    EXPECT_EQ(back.fields[0].description, "a number");
    // What was read back has the name S and the id 1, both already in use on this instance, and is
    // refused with an exception.
    EXPECT_THROW(m.instance.getServices().event().addEventSourceInfo(back), OnivInternalError);
}

TEST(OnivInstanceEvent, AMisreadSourceNamesTheMemberOfTheWrongKind) {
    OnivGlobalInstance gi;
    OnivInstance peer(&gi, "component.top.peer", OnivInstance::THROW_ON_ERROR);
    Debugger d(&gi);
    // The handler below captures this string by reference, so each turn of the loop sets what the
    // peer will answer next.
    std::string answer;
    // The name is free because this instance never asked for its services. After getServices() the
    // event functions are there, and registering one a second time throws.
    peer.decoder().registerFunction("event_getEventSource",
                                    [&](OnivReceivedRequest& r) {
                                        OnivU64Buffer words;
                                        // The text is turned into words and appended to the
                                        // response as it stands, without passing through an
                                        // EventSourceInfo, so the peer can answer with sources
                                        // that no model could build.
                                        jsonTextToU64Json(answer, words);
                                        r.beginResponseResult().append(words.data(), words.size());
                                        peer.send(r.endResponse());
                                    },
                                    "{\"description\":\"A source as another instance answers it.\"}", "Test");
    // The expected name is that of the innermost member that has one. A wrong size inside a field
    // names "size", but an array element has no name, so fields:[5] names "fields"; an option that
    // is no object likewise names "options".
    const struct {
        const char* source;
        const char* member;
    } cases[] = {
        {"{name:'S',fields:5,evSrcId:1}", "fields"},
        {"{name:'S',fields:[5],evSrcId:1}", "fields"},
        {"{name:'S',fields:[{name:'A',type:'uint',size:'8'}],evSrcId:1}", "size"},
        {"{name:'S',fields:[{name:'A',type:7,size:8}],evSrcId:1}", "type"},
        {"{name:'S',fields:[{name:'A',type:'uint',size:8,enums:5}],evSrcId:1}", "enums"},
        {"{name:'S',fields:[{name:'A',type:'uint',size:8,enums:[{value:1,symbol:2}]}],evSrcId:1}", "symbol"},
        {"{name:'S',fields:[],evSrcId:1,options:{o:{type:'Boolean',optional:'yes'}}}", "optional"},
        {"{name:'S',fields:[],evSrcId:1,options:{o:5}}", "options"},
    };
    for (const auto& c : cases) {
        answer = c.source;
        EventSourceInfo back;
        try {
            // The quiet caller returns a code when a call fails, but here the call succeeds and
            // only its answer can't be read. That is reported by an exception even though
            // throwOnError is off.
            d.client.quietCaller().event_getEventSource(peer.getInstId(), "S", back);
            ADD_FAILURE() << c.source << " was read";
        } catch (const OnivErrorTypeMismatch& e) {
            EXPECT_EQ(e.getErrorCode(), E_type_mismatch) << c.source;
            EXPECT_EQ(e.getData(), std::string("{name:\"") + c.member + "\"}") << c.source;
        }
    }
}

TEST(OnivInstance, StateChangedOnlyWhileStopped) {
    OnivGlobalInstance gi;
    FakeEngine engine(&gi);
    Model m(&gi);
    Debugger d(&gi);
    m.instance.notifyStateChanged(); // Unknown: nothing
    const std::string inst = "{instId:" + m.id();
    // Source 0 is the state-changed event that each instance brings along.
    const std::string params = inst + ",evSrcId:0,ecInstId:" + d.id() + ",ecFunc:'ec_S'}";
    // The first stream of this source makes the model ask the engine for its state once and follow
    // its run state event from then on. The second stream finds both done.
    d.ok("eventStream_create", params);
    EXPECT_EQ(engine.timeCalls, 1);
    EXPECT_EQ(m.instance.cachedSimulationState(), OnivInstance::Stopped);
    d.ok("eventStream_create", params);
    EXPECT_EQ(engine.timeCalls, 1); // no second subscription
    m.instance.notifyStateChanged();
    // One notification, two streams, hence two events; while the simulation runs the count stays
    // at 2, and after the stop it grows by two more.
    EXPECT_EQ(d.events.size(), 2u);
    EXPECT_TRUE(d.events[0].fields.empty());
    // The model learns of this through its own subscription. It must have updated its cached state
    // by the time report() returns, as the next line reads it without waiting.
    engine.report(true);
    EXPECT_EQ(m.instance.cachedSimulationState(), OnivInstance::Running);
    m.instance.notifyStateChanged();
    EXPECT_EQ(d.events.size(), 2u);
    engine.report(false);
    m.instance.notifyStateChanged();
    EXPECT_EQ(d.events.size(), 4u);
}

TEST(OnivInstance, StateChangedStreamsNeedTheEngine) {
    OnivGlobalInstance gi;
    Model m(&gi);
    Debugger d(&gi);
    std::string out;
    EXPECT_EQ(d.call("eventStream_create", "{instId:" + m.id() + ",evSrcId:0,ecInstId:" + d.id() + "}", out),
              E_error_creating_event_stream);
    // The instance already has this handler, and setting one again is an error even when it is the
    // same object.
    EXPECT_THROW(m.instance.setEventHandler(&m.instance.getServices().event()), OnivInternalError);
}

// ---- the holder and register events ---------------------------------------------------

// Each service's own logger is unnamed (or says which service is unattached) until the service
// is attached, and then carries the instance's name.
TEST(OnivInstanceServices, EachServicesLoggerTakesTheInstancesNameWhenAttached) {
    // The function holds the attaching back until the loop calls it, so a row can be built from a
    // service that is still unattached.
    struct Row {
        const char* service;
        const char* unattached;
        std::function<std::string(OnivInstance*)> nameAfter;
    };
    // The services share no base class here, so a generic lambda attaches whichever it is given
    // and returns the name its logger has afterwards.
    auto attached = [](auto& service, OnivInstance* inst) {
        service.attachTo(inst);
        return service.logger().name;
    };
    OnivInstanceImage image;
    OnivInstanceImage_Callback callback;
    OnivInstanceMemory memory;
    OnivInstancePerInstanceExecution execution;
    OnivInstanceStep step;
    OnivInstanceResource resource;
    OnivInstanceEvent event;
    // The second half of each pair is the logger's name copied while the table is built. That must
    // happen before the loop, because nameAfter changes it.
    const std::vector<std::pair<Row, std::string>> rows = {
        {{"image", "", [&](OnivInstance* i) { return attached(image, i); }}, image.logger().name},
        {{"image callback", "", [&](OnivInstance* i) { return attached(callback, i); }}, callback.logger().name},
        {{"memory", "", [&](OnivInstance* i) { return attached(memory, i); }}, memory.logger().name},
        {{"execution", "", [&](OnivInstance* i) { return attached(execution, i); }}, execution.logger().name},
        {{"step", "", [&](OnivInstance* i) { return attached(step, i); }}, step.logger().name},
        {{"resource", "unattached OnivInstanceResource", [&](OnivInstance* i) { return attached(resource, i); }},
         resource.logger().name},
        {{"event", "unattached OnivInstanceEvent", [&](OnivInstance* i) { return attached(event, i); }},
         event.logger().name},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.second, r.first.unattached) << r.first.service;
        // A fresh instance for each service, with a name of its own, so that a name taken from the
        // wrong instance would show. No connection is needed, since the logger's name comes from
        // the constructor argument.
        OnivInstance inst(nullptr, std::string("component.") + r.first.service, 0);
        EXPECT_EQ(r.first.nameAfter(&inst), inst.logger().name) << r.first.service;
        EXPECT_EQ(inst.logger().name, std::string("component.") + r.first.service);
    }
}

TEST(OnivInstanceServices, OneHolderSlotsFilledOnceAndDelegatesAsTheyWere) {
    OnivInstance inst(nullptr, "", 0);
    OnivInstanceServices& s = inst.getServices();
    EXPECT_EQ(&s, &inst.getServices());
    EXPECT_EQ(&s.resource(), &s.resource());
    EXPECT_EQ(&s.memory(), &s.memory());
    EXPECT_NE(s.event().findEventSource("ONIV_STATE_CHANGED"), nullptr);
    try {
        // A resource has to belong to a group, so adding one before beginResourceGroup() throws,
        // and the message names the call that has to come first.
        s.resource().addResource("", "R", "");
        ADD_FAILURE() << "no group";
    } catch (const OnivInternalError& e) {
        EXPECT_NE(e.getMessage().find("beginResourceGroup()"), std::string::npos);
    }
    s.beginResourceGroup("Core", "", 0);
    // Added while no read delegate is set. An entry keeps the delegate in force when it was added,
    // so reading this one answers E_not_implemented even after the assignment below, while the
    // register added later can be read.
    const uint64_t early = s.addParameter("early", 32, "").rscId;
    s.resourceReadDelegate = [](const ResourceEntry&, ResourceReadResult& r) {
        r.data.push_back(7);
        return int32_t(E_ok);
    };
    // The C name replaces what can't stand in an identifier: the dash becomes an underscore, and a
    // leading digit gets one in front. The two values of all ones mean that neither an address
    // offset nor a canonical number was given.
    auto reg = s.addRegister("3D-Mode", 32, "", ~uint64_t(0), ~uint64_t(0));
    EXPECT_EQ(reg->cname, "_3D_Mode");
    EXPECT_FALSE(reg->registerInfo.hasAddressOffset);
    EXPECT_FALSE(reg->registerInfo.hasCanonicalRn);
    EXPECT_EQ(reg->subRscId, 1u);
    ResourceReadResult r;
    EXPECT_EQ(s.read(early, r), E_not_implemented);
    EXPECT_EQ(s.read(reg->rscId, r), E_ok);
    s.setTag(reg->rscId, "isInstructionCounter");
    EXPECT_TRUE(s.resources()[reg->rscId].tags.at("isInstructionCounter").isTrue());
    s.setPropertyCanonicalRnScheme("X");
    EXPECT_EQ(inst.properties().at("register.canonicalRnScheme"), OnivValue::str("X"));
}

// Each slot is filled by its creator, whose add-on registers its functions on the instance;
// a creator called once the slot is filled builds a second add-on, which the decoder refuses.
TEST(OnivInstanceServices, EachSlotIsFilledByItsCreator) {
    using S = OnivInstanceServices;
    // One row per service: the name of a function it registers, the accessor that returns its
    // address, and its creator. The address is a const void* so that services of different types
    // fit into one table.
    struct Row {
        const char* function;
        std::function<const void*(S&)> slot;
        std::function<void(S&)> create;
    };
    const std::vector<Row> rows = {
        {"resource_read", [](S& s) { return &s.resource(); }, [](S& s) { s.createResourceService(); }},
        {"event_getEventSource", [](S& s) { return &s.event(); }, [](S& s) { s.createEventService(); }},
        {"breakpoint_delete", [](S& s) { return &s.breakpoint(); }, [](S& s) { s.createBreakpointService(); }},
        {"memory_read", [](S& s) { return &s.memory(); }, [](S& s) { s.createMemoryService(); }},
        {"image_loadFile", [](S& s) { return &s.image(); }, [](S& s) { s.createImageService(); }},
        {"image_loadDataRead", [](S& s) { return &s.imageCallback(); },
         [](S& s) { s.createImageCallbackService(); }},
        {"step_setup", [](S& s) { return &s.step(); }, [](S& s) { s.createStepService(); }},
        {"perInstanceExecution_setState", [](S& s) { return &s.perInstanceExecution(); },
         [](S& s) { s.createPerInstanceExecutionService(); }},
        {"table_read", [](S& s) { return &s.table(); }, [](S& s) { s.createTableService(); }},
        {"disassembler_getModes", [](S& s) { return &s.disassembler(); },
         [](S& s) { s.createDisassemblerService(); }},
        {"debuggableState_setRequest", [](S& s) { return &s.debuggableState(); },
         [](S& s) { s.createDebuggableStateService(); }},
        {"semihosting_provideInputData", [](S& s) { return &s.semihosting(); },
         [](S& s) { s.createSemihostingService(); }},
        {"checkpoint_save", [](S& s) { return &s.checkpoint(); }, [](S& s) { s.createCheckpointService(); }},
    };
    for (const Row& r : rows) {
        // Each row gets a new instance, so a function found registered can only come from the
        // service this row has asked for.
        OnivInstance inst(nullptr, "component.core", 0);
        S& s = inst.getServices();
        // The event service is there as soon as the holder exists, the others are made by the
        // first use of their accessor. That is why just the event function is expected before the
        // slot is touched.
        const bool early = std::string(r.function).rfind("event_", 0) == 0;
        EXPECT_EQ(inst.decoder().hasFunction(r.function), early) << r.function;
        const void* addon = r.slot(s);
        EXPECT_TRUE(inst.decoder().hasFunction(r.function)) << r.function;
        EXPECT_EQ(r.slot(s), addon) << r.function;
        try {
            // Called directly, the creator doesn't look whether the slot is filled. It fails when
            // the new add-on registers its functions, and the check after the catch shows that the
            // slot still holds the first one.
            r.create(s);
            ADD_FAILURE() << r.function << ": a second add-on was accepted";
        } catch (const OnivInternalError& e) {
            EXPECT_NE(e.getMessage().find("function is already registered"), std::string::npos) << r.function;
        }
        EXPECT_EQ(r.slot(s), addon) << r.function;
    }
}

TEST(OnivInstanceServices, RegisterEventsTypesSizesAndFailures) {
    struct Reg {
        const char* type;
        uint64_t bits;
    };
    struct Case {
        std::vector<Reg> regs;
        const char* valueType;
        uint64_t size;
        const char* error;
    };
    // The event has one VALUE field for all its registers, so their types must agree, with ""
    // counting as "numeric". Its size is that of the widest register: 8, 32 and 12 bits give 32
    // bits, so 4 bytes. With a 128-bit register among them the field becomes "uint[]" with size 0.
    const Case cases[] = {
        {{{"", 8}, {"numeric", 32}, {"", 12}}, "uint", 4, nullptr},
        {{{"numeric", 32}, {"", 128}, {"", 32}}, "uint[]", 0, nullptr},
        {{{"numericFp", 64}}, "float", 8, nullptr},
        {{{"numericSigned", 16}}, "int", 2, nullptr},
        {{{"numeric", 32}, {"string", 0}}, nullptr, 0, "Register event has mismatched resource types"},
        {{{"odd", 32}}, nullptr, 0, "Invalid resource type"},
        {{}, nullptr, 0, "Register event has 0 associated registers."},
    };
    for (const Case& c : cases) {
        OnivInstance inst(nullptr, "", 0);
        OnivInstanceServices& s = inst.getServices();
        RegisterEventEmitter reads, writes;
        // Registers added between this call and the matching finalize belong to the event, so both
        // events have to be begun before the first addRegister.
        s.beginRegisterReadEvent("REG_READ", &reads);
        s.beginRegisterWriteEvent("REG_WRITE", &writes);
        s.beginResourceGroup("Core", "");
        std::vector<uint64_t> ids;
        for (const Reg& r : c.regs) {
            // The result gives access to the new entry through ->, so the type can still be
            // changed after the register has been added. Finalizing must come later, as it reads
            // that type.
            auto b = s.addRegister("R" + std::to_string(ids.size()), r.bits, "d");
            b->type = r.type;
            ids.push_back(b->rscId);
            b.addField("F", 0, 1, "a field"); // fields do not join
        }
        // Adding the registers succeeds even when their types clash; the fault is found when the
        // event is finalized. Nothing further can be checked for such a row, so the loop goes on
        // to the next.
        if (c.error) {
            try {
                s.finalizeRegisterReadEvents();
                ADD_FAILURE() << c.error;
            } catch (const OnivInternalError& e) {
                EXPECT_EQ(e.getMessage(), c.error);
            }
            continue;
        }
        s.finalizeRegisterReadEvents();
        s.finalizeRegisterWriteEvents();
        const EventSourceInfo* read = s.event().findEventSource("REG_READ");
        const EventSourceInfo* write = s.event().findEventSource("REG_WRITE");
        ASSERT_TRUE(read && write);
        // The read event has VALUE at index 2, the write event at index 3, because it carries one
        // more field ahead of it. The tests go by position, so the order of the fields matters.
        EXPECT_EQ(read->fields[2].name, "VALUE");
        EXPECT_EQ(read->fields[2].type, c.valueType);
        EXPECT_EQ(read->fields[2].size, c.size);
        EXPECT_EQ(write->fields[3].type, c.valueType);
        // The first field names the register. It has one enum per register, with the resource id
        // as its value and the register's name as its symbol, in the order of addition, and none
        // for the bit fields.
        ASSERT_EQ(read->fields[0].enums.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(read->fields[0].enums[i].value, OnivValue::u(ids[i]));
            EXPECT_EQ(read->fields[0].enums[i].symbol, "R" + std::to_string(i));
            // Each register leads to the pair of emitters, read first, so a model that has a
            // resource id can find which events to send.
            EXPECT_EQ(s.registerEventEmitters().at(ids[i]), std::make_pair(&reads, &writes));
        }
        EXPECT_EQ(reads.evSrcId, read->evSrcId);
        EXPECT_EQ(reads.instance(), &inst);
        // A field's parent is its register, also after the table grew.
        const ResourceEntry& field = s.resources()[ids[0] + 1];
        // A bit field is an entry of the same table, placed right after its register, hence the id
        // plus 1 used for the lookup. The parent is kept as an id, which stays valid when the
        // table is reallocated.
        EXPECT_EQ(field.parentRscId, ids[0]);
        EXPECT_EQ(field.registerInfo.lsbOffset, 0u);
    }
    OnivInstance inst(nullptr, "", 0);
    inst.getServices().finalizeRegisterReadEvents(); // nothing pending: nothing happens
    // Unlike finalizing with nothing pending, naming no emitter at all is an error.
    EXPECT_THROW(inst.getServices().finalizeRegisterEvent(nullptr, false), OnivInternalError);
}

// ---- breakpoints -----------------------------------------------------------------------

namespace {

// A model with breakpoints: register R0 with both lists, R1 with a write list only; code and
// data breakpoints go to its own delegate, which accepts unless told otherwise.
struct BreakpointModel {
    explicit BreakpointModel(OnivConnectionInterface* c) : instance(c, "component.top.bp", 2) {
        OnivInstanceServices& s = instance.getServices();
        s.beginRegisterReadEvent("REG_READ", &reads);
        s.beginRegisterWriteEvent("REG_WRITE", &writes);
        s.beginResourceGroup("Core", "");
        r0 = s.addRegister("R0", 32, "")->rscId;
        // The read event is closed here, after R0 and before R1, which is what leaves R1 with just
        // a write list. Moving this line below the next one would give R1 both.
        s.finalizeRegisterReadEvents();
        r1 = s.addRegister("R1", 32, "")->rscId;
        s.finalizeRegisterWriteEvents();
        // The member is read at each call, so a test switches between accepting and refusing by
        // assigning refuseWith, without replacing the delegate.
        s.breakpointSetDelegate = [this](BreakpointInfo&) { return refuseWith ? refuseWith : int32_t(E_ok); };
        s.breakpointDeleteDelegate = [](BreakpointInfo&) { return int32_t(E_ok); };
        // The last argument lists the breakpoint types the condition is for. An empty list, as for
        // the next two, means all of them.
        s.breakpoint().addCondition("count", "NumberS64", "Hit after this many.", {"code"});
        s.breakpoint().addCondition("any", "Boolean", "For every type.", {});
        s.breakpoint().addCondition("scale", "NumberDouble", "A factor.", {});
    }
    std::string id() const { return std::to_string(instance.getInstId()); }
    OnivInstanceBreakpoint& service() { return instance.getServices().breakpoint(); }
    // The model's side of a register write: every matching breakpoint of the list hits.
    void writeRegister(uint64_t rscId, uint64_t value) {
        // Walks a copy of the list: a hit can delete its breakpoint, for instance when its action
        // fails, and that takes an element out of the original while the loop is running.
        for (const BreakpointInfo& b : std::vector<BreakpointInfo>(writes.registerBreakpoints))
            if (b.rscId == rscId) writes.breakpointService->notifyBreakpointHitRegister(b.bptId, 9, ~0ull, ~0ull, "w", {value});
    }
    // The instance is given the addresses of these two, so they are declared before it and are
    // destroyed after it.
    RegisterEventEmitter reads, writes;
    OnivInstance instance;
    uint64_t r0 = 0, r1 = 0;
    int32_t refuseWith = E_ok;
};

} // namespace

TEST(OnivInstanceBreakpoint, IdsAreReusedLastFreedFirst) {
    OnivGlobalInstance gi;
    BreakpointModel m(&gi);
    Debugger d(&gi);
    const std::string code = "{instId:" + m.id() + ",type:'code',address:0x100,spaceId:0}";
    EXPECT_EQ(d.ok("breakpoint_set", code), "0");
    EXPECT_EQ(d.ok("breakpoint_set", code), "1");
    // Frees 0, which the next set reuses before it goes on to the unused 2.
    d.ok("breakpoint_delete", "{instId:" + m.id() + ",bptId:0}");
    EXPECT_EQ(d.ok("breakpoint_set", code), "0");
    EXPECT_EQ(d.ok("breakpoint_set", code), "2");
    m.refuseWith = E_error_setting_breakpoint;
    std::string out;
    // The refused breakpoint has taken id 3 by the time the delegate answers. The id must be given
    // back, or the next set would return 4.
    EXPECT_EQ(d.call("breakpoint_set", code, out), E_error_setting_breakpoint);
    EXPECT_EQ(out, "Fail to set the breakpoint");
    m.refuseWith = E_ok;
    EXPECT_EQ(d.ok("breakpoint_set", code), "3"); // the refused one's id
    // A bptId narrows the list to that one breakpoint. Its instId is the debugger that set it, not
    // the model it is set on.
    EXPECT_EQ(d.ok("breakpoint_getList", "{instId:" + m.id() + ",bptId:1}"),
              "[{\"bptId\":1,\"instId\":" + d.id() + ",\"type\":\"code\",\"address\":256,\"spaceId\":0,\"size\":0}]");
}

// Setting and deleting a breakpoint change the instance's state: each tells the state-changed
// streams once while the simulation is stopped; a refused set changes nothing, and while it runs
// nothing is told.
TEST(OnivInstanceBreakpoint, SetAndDeleteTellTheStateChangedStreams) {
    OnivGlobalInstance gi;
    FakeEngine engine(&gi);
    BreakpointModel m(&gi);
    Debugger d(&gi);
    // Creating the stream also makes the model ask for the simulation state. Without that the
    // state would be unknown, and no change would be told.
    d.ok("eventStream_create", "{instId:" + m.id() + ",evSrcId:0,ecInstId:" + d.id() + ",ecFunc:'ec_S'}");
    ASSERT_EQ(m.instance.cachedSimulationState(), OnivInstance::Stopped);
    const std::string code = "{instId:" + m.id() + ",type:'code',address:0x100,spaceId:0}";
    d.ok("breakpoint_set", code);
    EXPECT_EQ(d.events.size(), 1u);
    d.ok("breakpoint_delete", "{instId:" + m.id() + ",bptId:0}");
    EXPECT_EQ(d.events.size(), 2u);
    m.refuseWith = E_error_setting_breakpoint;
    std::string out;
    EXPECT_EQ(d.call("breakpoint_set", code, out), E_error_setting_breakpoint);
    EXPECT_EQ(d.events.size(), 2u);
    m.refuseWith = E_ok;
    // From here on the model takes the simulation to be running: the set succeeds as before, but
    // the number of events stays at 2.
    engine.report(true);
    d.ok("breakpoint_set", code);
    EXPECT_EQ(d.events.size(), 2u);
}

TEST(OnivInstanceBreakpoint, TheFailureTable) {
    OnivGlobalInstance gi;
    BreakpointModel m(&gi);
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    struct Case {
        const char* method;
        std::string params;
        int32_t code;
        const char* message;
    };
    // Each row expects both the code and the whole text. Where one argument is to blame, the text
    // ends in data with its name, and for a bad condition also the type that was expected.
    const Case cases[] = {
        {"breakpoint_set", inst + ",type:'memory'}", E_unsupported_breakpoint_type,
         "Breakpoint type must be one of: code, data or register"},
        {"breakpoint_set", inst + ",type:'data',address:0,spaceId:0,rwMode:'x'}", E_invalid_rwMode,
         "The rwMode must be one of: r, w, rw or \"\""},
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,action:{action:'resource_read'}}",
         E_unsupported_argument_combination, "The action must be eventStream_*"},
        // A member of the wrong kind names itself; a value that is no object, the argument.
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,action:{action:'eventStream_enable',esId:'x'}}",
         E_argument_type_mismatch, "Cannot convert non-numeric type to Number., data={name:\"esId\"}"},
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,action:{action:5}}", E_argument_type_mismatch,
         "Value is not a string., data={name:\"action\"}"},
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,action:5}", E_argument_type_mismatch,
         "Expected object., data={name:\"action\"}"},
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,conditions:{zzz:1}}",
         E_invalid_breakpoint_condition, "Invalid breakpoint condition, data={name:\"zzz\"}"},
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,conditions:{count:'x'}}",
         E_invalid_breakpoint_condition, "Breakpoint condition has invalid type, data={name:\"count\", expectedType:\"NumberS64\"}"},
        // An integer is no double: a client sends 5.0 for one.
        {"breakpoint_set", inst + ",type:'code',address:0,spaceId:0,conditions:{scale:5}}",
         E_invalid_breakpoint_condition,
         "Breakpoint condition has invalid type, data={name:\"scale\", expectedType:\"NumberDouble\"}"},
        {"breakpoint_set", inst + ",type:'data',address:0,spaceId:0,conditions:{count:1}}",
         E_invalid_breakpoint_condition,
         "Breakpoint condition is not valid for this breakpoint type, data={name:\"count\", bptType:\"data\"}"},
        {"breakpoint_set", inst + ",type:'code',address:0}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"spaceId\"}"},
        {"breakpoint_delete", inst + ",bptId:7}", E_unknown_breakpoint_id, "Unknown breakpoint id"},
        {"breakpoint_getList", inst + ",bptId:0}", E_unknown_breakpoint_id, "Unknown breakpoint id"},
        {"breakpoint_getAdditionalConditions", inst + ",type:'memory'}", E_unsupported_breakpoint_type,
         "Cannot get conditions for unrecognised breakpoint type."},
        {"breakpoint_set", inst + ",type:'register',rscId:99}", E_not_implemented, "Fail to set the breakpoint"},
        {"breakpoint_set", inst + ",type:'register',rscId:" + std::to_string(m.r1) + ",rwMode:'r'}",
         E_error_setting_breakpoint, "Fail to set the breakpoint"},
    };
    // Without a delegate the default answers E_not_implemented, as the row for register 99, which
    // is in no list, expects. The row for R1 fails with another code, because a read breakpoint
    // needs a read list and R1 has none.
    m.instance.getServices().breakpointSetDelegate = nullptr; // the default fallback
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(d.call(c.method, c.params, out), c.code) << c.params;
        // Compared in full here, so the data after the message is checked as well.
        EXPECT_EQ(out, c.message) << c.params;
    }
    // All the rows above were refused and their ids given back, so with a delegate that accepts
    // the first breakpoint gets 0.
    m.instance.getServices().breakpointSetDelegate = [](BreakpointInfo&) { return int32_t(E_ok); };
    // A non-negative number is a NumberS64 to the conditions.
    EXPECT_EQ(d.ok("breakpoint_set", inst + ",type:'code',address:0,spaceId:0,conditions:{count:5,any:true}}"), "0");
    // Of the three conditions only count is listed, the one declared for code alone; those valid
    // for all types are not answered to a question about one type.
    EXPECT_EQ(d.ok("breakpoint_getAdditionalConditions", inst + ",type:'code'}"),
              "[{\"name\":\"count\",\"type\":\"NumberS64\",\"description\":\"Hit after this many.\",\"bptTypes\":[\"code\"]}]");
    // The conditions are listed by name, so any comes before count although it was given second.
    EXPECT_EQ(d.ok("breakpoint_getList", inst + "}"),
              "[{\"bptId\":0,\"instId\":" + d.id() +
                  ",\"type\":\"code\",\"address\":0,\"spaceId\":0,\"size\":0,\"conditions\":{\"any\":true,\"count\":5}}]");
    EXPECT_EQ(d.ok("breakpoint_set", inst + ",type:'code',address:0,spaceId:0,conditions:{scale:5.0}}"), "1");
}

TEST(OnivInstanceBreakpoint, RegisterHitsSendTheEventAndStopTheSimulation) {
    OnivGlobalInstance gi;
    FakeEngine engine(&gi);
    BreakpointModel m(&gi);
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    // The model adds no such source itself; it comes with the breakpoint service that the model's
    // constructor asks for.
    const EventSourceInfo* hit = m.instance.getServices().event().findEventSource("ONIV_BREAKPOINT_HIT");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->findField("ACCESS_DATA")->type, "uint");
    EXPECT_EQ(hit->findField("ACCESS_DATA")->size, 8u);
    ASSERT_NE(hit->findField("DONT_STOP"), nullptr); // declared so, written "DONTSTOP"
    EXPECT_NE(d.ok("instance_getFunctionInfo", inst + ",prefix:'breakpoint_set'}")
                  .find("event with the field DONTSTOP true; used for trace trigger points"),
              std::string::npos);
    d.ok("eventStream_create", inst + ",evSrcId:" + std::to_string(hit->evSrcId) + ",ecInstId:" + d.id() +
                                   ",ecFunc:'ec_S'}");
    // Both lists: stored as "rw" and in both; R1 has a write list only.
    const std::string r0 = d.ok("breakpoint_set", inst + ",type:'register',rscId:" + std::to_string(m.r0) + "}");
    const std::string r1 = d.ok("breakpoint_set", inst + ",type:'register',rscId:" + std::to_string(m.r1) + ",dontStop:true}");
    EXPECT_NE(d.ok("breakpoint_getList", inst + ",bptId:" + r0 + "}").find("\"rwMode\":\"rw\""), std::string::npos);
    EXPECT_NE(d.ok("breakpoint_getList", inst + ",bptId:" + r1 + "}").find("\"rwMode\":\"w\""), std::string::npos);
    // The breakpoint on R0 is in both lists and the one on R1 in the write list, which makes one
    // entry and two. These lists are what a model walks when a register is accessed.
    EXPECT_EQ(m.reads.registerBreakpoints.size(), 1u);
    EXPECT_EQ(m.writes.registerBreakpoints.size(), 2u);
    // Two breakpoints are in the write list, but the helper compares the register id, so only the
    // one on R0 hits. The event then reports "w", the access that took place, and not the
    // breakpoint's mode "rw".
    m.writeRegister(m.r0, 0x55);
    ASSERT_EQ(d.events.size(), 1u);
    const OnivValueMap& f = d.events[0].fields;
    EXPECT_EQ(f.at("BPT_ID"), OnivValue::u(std::stoull(r0)));
    EXPECT_EQ(f.count("TYPE"), 0u); // declared, never written
    EXPECT_EQ(f.at("ACCESS_RW"), OnivValue::str("w"));
    EXPECT_EQ(f.count("DONTSTOP"), 0u);
    EXPECT_EQ(engine.stops, 1);
    m.writeRegister(m.r1, 1);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[1].fields.at("DONTSTOP"), OnivValue::b(true));
    EXPECT_EQ(d.events[1].fields.count("DONT_STOP"), 0u);
    EXPECT_EQ(engine.stops, 1); // dontStop
    // A listed register's delete takes the breakpoint out of the lists, then the model's delete
    // answers: the default refuses, so the id stays while the breakpoint no longer hits.
    m.instance.getServices().breakpointDeleteDelegate = nullptr;
    std::string out;
    EXPECT_EQ(d.call("breakpoint_delete", inst + ",bptId:" + r0 + "}", out), E_not_implemented);
    EXPECT_EQ(out, "Failed to delete the breakpoint");
    EXPECT_EQ(m.reads.registerBreakpoints.size(), 0u);
    EXPECT_EQ(m.writes.registerBreakpoints.size(), 1u);
    EXPECT_NE(d.ok("breakpoint_getList", inst + ",bptId:" + r0 + "}").find("\"bptId\":" + r0), std::string::npos);
    // The id can still be looked up, but the write list no longer holds the breakpoint, so the
    // write finds nothing to hit and no event is added.
    m.writeRegister(m.r0, 0x56);
    EXPECT_EQ(d.events.size(), 2u);
    // A model's delete hears of it and its answer is the delete's.
    std::vector<uint64_t> told;
    // The delegate gets the breakpoint's data while the entry still exists. Since it answers E_ok,
    // the id is gone afterwards, unlike the one above whose delete was refused.
    m.instance.getServices().breakpointDeleteDelegate = [&told](BreakpointInfo& i) {
        told.push_back(i.bptId);
        return int32_t(E_ok);
    };
    d.ok("breakpoint_delete", inst + ",bptId:" + r1 + "}");
    EXPECT_EQ(told, std::vector<uint64_t>{std::stoull(r1)});
    EXPECT_EQ(m.writes.registerBreakpoints.size(), 0u);
    EXPECT_EQ(d.call("breakpoint_getList", inst + ",bptId:" + r1 + "}", out), E_unknown_breakpoint_id);
    // A hit of an id that is gone is logged and sends nothing.
    testing::internal::CaptureStdout();
    m.service().notifyBreakpointHit(std::stoull(r1), 0, 0, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unknown breakpoint id " + r1), std::string::npos);
    EXPECT_EQ(d.events.size(), 2u);
}

TEST(OnivInstanceBreakpoint, ActionsRunBeforeTheEventAndAFailedOneDeletesTheBreakpoint) {
    OnivGlobalInstance gi;
    BreakpointModel m(&gi);
    Model other(&gi);
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    const EventSourceInfo* hit = m.instance.getServices().event().findEventSource("ONIV_BREAKPOINT_HIT");
    // The stream starts disabled, so it can get the hit below only if the breakpoint's action has
    // run, and has enabled it, before the event is sent.
    const std::string esId = d.ok("eventStream_create", inst + ",evSrcId:" + std::to_string(hit->evSrcId) +
                                                            ",ecInstId:" + d.id() + ",ecFunc:'ec_S',disable:true}");
    const std::string bpt = d.ok("breakpoint_set", inst + ",type:'code',address:0,spaceId:0,action:{action:"
                                                          "'eventStream_enable',esId:" + esId + "}}");
    m.service().notifyBreakpointHit(std::stoull(bpt), 1, 0x40, 0);
    ASSERT_EQ(d.events.size(), 1u); // enabled by the action, in time for this hit
    EXPECT_EQ(d.events[0].fields.at("PC"), OnivValue::u(0x40));
    // The action names a stream that doesn't exist, and the set accepts it all the same: an
    // action's arguments are tried only when the breakpoint hits. There the failure is logged and
    // the breakpoint deleted.
    const std::string bad = d.ok("breakpoint_set", inst + ",type:'data',address:0,spaceId:0,noCallback:true,"
                                                          "action:{action:'eventStream_enable',esId:77}}");
    testing::internal::CaptureStdout();
    // Stdout is captured around this call because that is where the log goes. An empty list of
    // data is accepted too.
    m.service().notifyBreakpointHitData(std::stoull(bad), 1, 0, 0, 8, 4, "r", {});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("breakpoint action 'eventStream_enable' failed (E_unknown_event_stream_id), deleting breakpoint"),
              std::string::npos) << log;
    EXPECT_EQ(d.events.size(), 1u); // noCallback
    EXPECT_EQ(m.service().getBreakpointInfo(std::stoull(bad)), nullptr);
}

TEST(OnivInstanceBreakpoint, HitStreamsGetEveryFieldOnEveryStream) {
    OnivGlobalInstance gi;
    BreakpointModel m(&gi);
    Debugger d(&gi);
    const std::string inst = "{instId:" + m.id();
    const EventSourceInfo* hit = m.instance.getServices().event().findEventSource("ONIV_BREAKPOINT_HIT");
    // The create delegate ignores the description and the fields, and makes a disabled stream.
    std::unique_ptr<EventStream> made;
    EXPECT_EQ(m.service().createHitEventStream(made, *hit, {"PC"}), E_ok);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isEnabled());
    // Released before the subscriptions below, so that the two events counted there come from the
    // debugger's own streams.
    made.reset();
    for (int i = 0; i < 2; ++i)
        d.ok("eventStream_create", inst + ",evSrcId:" + std::to_string(hit->evSrcId) + ",ecInstId:" + d.id() +
                                       ",ecFunc:'ec_S'}");
    const std::string bpt = d.ok("breakpoint_set", inst + ",type:'data',address:8,spaceId:0}");
    // After the id and the second argument come the pc, its memory space, the address and the size
    // of the access, its direction and the data. The table below checks the first four of these
    // under their field names, along with the id.
    m.service().notifyBreakpointHitData(std::stoull(bpt), 1, 0x40, 3, 8, 4, "r", {5});
    ASSERT_EQ(d.events.size(), 2u);
    const std::pair<const char*, uint64_t> fields[] = {
        {"PC", 0x40}, {"BPT_ID", std::stoull(bpt)}, {"PC_SPACE_ID", 3}, {"ACCESS_ADDR", 8}, {"ACCESS_SIZE", 4}};
    // Each field is looked up in both events, which fails if the values were written to one stream
    // only. A missing field makes at() throw.
    for (const auto& event : d.events)
        for (const auto& f : fields) EXPECT_EQ(event.fields.at(f.first), OnivValue::u(f.second)) << f.first;
}

// ---- disassembler and debuggable state -------------------------------------------------

TEST(OnivInstanceDisassembler, ModesDelegatesAndTheMemoryRead) {
    OnivGlobalInstance gi;
    OnivInstance m(&gi, "component.top.cpu", 2);
    Debugger d(&gi);
    const std::string inst = "{instId:" + std::to_string(m.getInstId());
    OnivInstanceDisassembler& dis = m.getServices().disassembler();
    struct Case {
        const char* method;
        std::string params;
        int32_t code;
        const char* answer;
    };
    // No modes and the default delegates.
    const Case bare[] = {
        {"disassembler_getModes", inst + "}", E_ok, "[]"},
        {"disassembler_getCurrentMode", inst + "}", E_not_implemented, "Failed to get the current disassembly mode"},
        {"disassembler_disassembleOpcode", inst + ",address:0,opcode:[1],mode:'Current'}", E_not_implemented,
         "Failed to get the current opcode disassembly"},
        {"disassembler_disassembleOpcode", inst + ",address:0,opcode:[1],mode:'A64'}", E_unknown_disassembly_mode,
         "mode is not supported"},
        {"disassembler_getDisassembly", inst + ",spaceId:0,address:0,count:0}", E_data_size_error,
         "Count must be non-zero"},
    };
    // The rows show the order of the checks: 'Current' goes to the model's delegate, which is
    // missing, while a named mode is looked up in the empty list. A count of zero is refused
    // although neither a memory space nor a mode exists yet.
    for (const Case& c : bare) {
        std::string out;
        EXPECT_EQ(d.call(c.method, c.params, out), c.code) << c.params;
        EXPECT_EQ(out, c.answer) << c.params;
    }
    // The instance's own memory service, whose read the range is taken through.
    std::vector<uint64_t> counts;
    OnivInstanceMemory& memory = m.getServices().memory();
    // Applies to spaces made after this call, so it has to come before createMemorySpace(). The
    // width is 1, so n is a number of bytes, and the four bytes of opcode come back packed into
    // one value.
    memory.setReadDelegateForNewSpaces([&](const MemorySpaceInfo&, uint64_t, uint64_t width, uint64_t n,
                                           const OnivValueMap&, MemoryReadResult& out) {
        EXPECT_EQ(width, 1u);
        counts.push_back(n);
        out.data = {0x11223344};
        return int32_t(E_ok);
    });
    memory.createMemorySpace("phys");
    dis.addDisassemblyMode("A64", "64-bit");
    dis.setGetCurrentModeDelegate([](std::string& mode) {
        mode = "A64";
        return int32_t(E_ok);
    });
    uint64_t seenMax = 0;
    dis.setGetDisassemblyDelegate([&](uint64_t address, const std::string& mode, const MemoryReadResult& memory,
                                      uint64_t count, uint64_t maxAddr, std::vector<DisassemblyLine>& lines) {
        seenMax = maxAddr;
        EXPECT_EQ(mode, "A64");
        EXPECT_EQ(memory.data, std::vector<uint64_t>{0x11223344});
        // Never more than two lines, whatever was asked for. The request below for 4294967296
        // would otherwise build that many.
        for (uint64_t i = 0; i < std::min<uint64_t>(count, 2); ++i)
            lines.push_back(DisassemblyLine{address + 4 * i, "op", "nop"});
        return int32_t(E_ok);
    });
    EXPECT_EQ(d.ok("disassembler_getModes", inst + "}"), "[{\"name\":\"A64\",\"description\":\"64-bit\"}]");
    // 'Current' is turned into A64 before the delegate sees it. The lines start at 0x100, which is
    // 256, and 4 is added for the second one.
    EXPECT_EQ(d.ok("disassembler_getDisassembly", inst + ",spaceId:0,address:0x100,count:2,mode:'Current'}"),
              "[{\"addr\":256,\"opcode\":\"op\",\"disass\":\"nop\"},{\"addr\":260,\"opcode\":\"op\",\"disass\":\"nop\"}]");
    // No maxAddr was given, and the delegate then gets all ones, that is no upper bound.
    EXPECT_EQ(seenMax, ~uint64_t(0));
    // count bytes, whatever maxAddr says, however many: the memory read takes the count as it is.
    d.ok("disassembler_getDisassembly", inst + ",spaceId:0,address:0x100,count:16,mode:'A64',maxAddr:0x107}");
    // This count is 2^32, one more than 32 bits can hold, so a narrowing anywhere on the way to
    // the memory read would turn it into 0.
    d.ok("disassembler_getDisassembly", inst + ",spaceId:0,address:0,count:4294967296,mode:'A64'}");
    EXPECT_EQ(counts, (std::vector<uint64_t>{2, 16, 4294967296}));
    std::string out;
    // Mode names are compared with their case: 'a64' is not the listed A64.
    EXPECT_EQ(d.call("disassembler_getDisassembly", inst + ",spaceId:0,address:0,count:1,mode:'a64'}", out),
              E_unknown_disassembly_mode);
    // "Current" is resolved by the model and passed on even when the mode it names is not listed.
    dis.setGetCurrentModeDelegate([](std::string& mode) {
        mode = "Pinna";
        return int32_t(E_ok);
    });
    std::string seenMode;
    dis.setDisassembleOpcodeDelegate([&](const std::vector<uint64_t>&, uint64_t address, const std::string& mode,
                                         const OnivValueMap&, DisassemblyLine& line) {
        seenMode = mode;
        line = DisassemblyLine{address, "4770", "bx lr"};
        return int32_t(E_ok);
    });
    EXPECT_EQ(d.ok("disassembler_disassembleOpcode", inst + ",address:0x40,opcode:[0x4770],mode:'Current'}"),
              "{\"addr\":64,\"opcode\":\"4770\",\"disass\":\"bx lr\"}");
    EXPECT_EQ(seenMode, "Pinna");
}

TEST(OnivInstanceDebuggableState, FlagsThroughTheModelsDelegates) {
    OnivGlobalInstance gi;
    OnivInstance m(&gi, "component.top.cpu", 2);
    Debugger d(&gi);
    const std::string inst = "{instId:" + std::to_string(m.getInstId());
    OnivInstanceDebuggableState& ds = m.getServices().debuggableState();
    std::string out;
    EXPECT_EQ(d.call("debuggableState_getAcknowledge", inst + "}", out), E_not_implemented);
    EXPECT_EQ(out, "Failed to get debuggable-state-acknowledged flag");
    std::vector<bool> requests;
    // The delegate records each flag it is given. The three calls below show a missing request
    // read as true, false kept as it is and the number 1 accepted as true; a string is refused as
    // a type mismatch.
    ds.setSetRequestDelegate([&](bool on) {
        requests.push_back(on);
        return int32_t(E_ok);
    });
    // Accepts without writing the flag, so the answer below shows that it starts out as false.
    ds.setGetAcknowledgeDelegate([](bool&) { return int32_t(E_ok); });
    d.ok("debuggableState_setRequest", inst + "}");
    d.ok("debuggableState_setRequest", inst + ",request:false}");
    d.ok("debuggableState_setRequest", inst + ",request:1}");
    EXPECT_EQ(requests, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(d.call("debuggableState_setRequest", inst + ",request:'yes'}", out), E_argument_type_mismatch);
    EXPECT_EQ(d.ok("debuggableState_getAcknowledge", inst + "}"), "false");
    OnivInstance other(nullptr, "", 0);
    // The service already belongs to m, and attaching it to a second instance throws.
    EXPECT_THROW(ds.attachTo(&other), OnivInternalError);
}

// ---- proxy functions -------------------------------------------------------------------

TEST(OnivFunctionDecoder, ProxyFunctionsForwardToTheirTarget) {
    OnivGlobalInstance gi;
    OnivInstance target(&gi, "component.top.svc", 2);
    std::vector<uint64_t> seenInstIds;
    // The instId is recorded as it arrives. The client calls with 0, and the handler must see the
    // target's own id, so the forwarding rewrites that argument.
    auto handler = [&](OnivReceivedRequest& r) {
        uint64_t id = 0;
        r.getMandatoryArgU64(U64JsonMemberKey::make("instId"), id);
        seenInstIds.push_back(id);
        OnivU64JsonWriter::putString(r.beginResponseResult(), "done");
        target.send(r.endResponse());
    };
    target.decoder().registerFunction(
        "f_do", handler,
        "{\"description\":\"Does.\",\"args\":{\"z\":{\"type\":\"Boolean\",\"defval\":false,\"optional\":true},"
        "\"instId\":{\"type\":\"NumberU64\"}},\"errors\":[\"E_x\"],\"retval\":{\"type\":\"String\"}}",
        "Test");
    // A second function that begins with the name of the first. Only f_do is registered as a
    // proxy, so a match by prefix alone would bring this one into the listing below.
    target.decoder().registerFunction("f_do_more", handler, "{\"description\":\"More.\",\"args\":{},\"retval\":{\"type\":\"Null\"}}",
                                      "Test");
    // Calls made through this come from the target itself. Its registration names no targetInstId,
    // and the caller is then taken as the target.
    dbgsrv::InstanceCallRequests fromTarget(&target);
    Debugger d(&gi);
    std::string out;
    ASSERT_EQ(fromTarget.call("instance_registerProxyFunction", "{instId:0,name:'f_do'}", out), E_ok) << out;
    EXPECT_EQ(d.ok("f_do", "{instId:0}"), "\"done\"");
    EXPECT_EQ(seenInstIds, std::vector<uint64_t>{target.getInstId()});
    // The description is rebuilt and not passed on as text: the arguments come in the order of
    // their names, and the default value and the list of errors are left out.
    EXPECT_EQ(d.ok("instance_getFunctionInfo", "{instId:0,prefix:'f_do'}"),
              "{\"f_do\":{\"description\":\"Does.\",\"args\":{\"instId\":{\"type\":\"NumberU64\"},\"z\":{\"type\":"
              "\"Boolean\",\"optional\":true}},\"retval\":{\"type\":\"String\"}}}");
    struct Case {
        const char* method;
        std::string params;
        int32_t code;
        const char* message;
    };
    const std::string other = std::to_string(target.getInstId());
    const Case cases[] = {
        {"instance_registerProxyFunction", "{instId:0,name:'f_do',targetInstId:" + other + "}",
         E_function_already_registered, "function was already registered, either as a proxy or a non-proxy function"},
        {"instance_registerProxyFunction", "{instId:0,name:'tcpServer_start'}", E_function_already_registered,
         "function was already registered, either as a proxy or a non-proxy function"},
        {"instance_registerProxyFunction", "{instId:0,name:'f_none',targetInstId:" + other + "}",
         E_unknown_function_name, "proxy function f_none not known in target instance"},
        {"instance_registerProxyFunction", "{instId:0,name:'f',targetInstId:99}", E_unknown_function_name,
         "error getting function info for proxy function"},
        {"instance_registerProxyFunction", "{instId:0}", E_missing_mandatory_argument, "Missing mandatory argument."},
        {"instance_unregisterProxyFunction", "{instId:0,name:'tcpServer_start'}", E_unknown_function_name,
         "function was not previously registered as proxy function"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.call(c.method, c.params, out), c.code) << c.params;
        EXPECT_EQ(out.substr(0, std::string(c.message).size()), c.message) << c.params;
    }
    // After this both the listing and a second unregistering treat the name as unknown, so the
    // entry is gone and not merely disabled.
    d.ok("instance_unregisterProxyFunction", "{instId:0,name:'f_do'}");
    EXPECT_EQ(d.ok("instance_getFunctionInfo", "{instId:0,prefix:'f_do'}"), "{}");
    EXPECT_EQ(d.call("instance_unregisterProxyFunction", "{instId:0,name:'f_do'}", out), E_unknown_function_name);
}

// Instance 0's first call carries request id 0, and an answer with id 0 is routed to
// instance 0: a notification that fails or succeeds while that call waits must not answer it.
TEST(OnivFunctionDecoder, NotificationsLeaveInstanceZerosFirstCallItsOwnAnswer) {
    const U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");
    struct Case {
        const char* what;
        std::function<void(OnivRequest&)> params;
    };
    // A mix of notifications that are refused and ones that succeed, spread over several services,
    // since each handler could send an answer of its own accord. The function only adds the
    // parameters; method and target are filled in by the caller.
    const Case cases[] = {
        {"instance_getFunctionInfo", [&](OnivRequest& n) { n.writer.addMemberU64(kPrefix, 5); }}, // refused
        {"instance_getFunctionInfo", [&](OnivRequest& n) { n.writer.addMemberValue(kPrefix, OnivValue::str("i")); }},
        {"instance_checkFunctionSupport", [](OnivRequest&) {}},
        {"instance_unregisterProxyFunction", [](OnivRequest&) {}},
        {"instance_ping", [](OnivRequest& n) { n.writer.addMemberU64(U64JsonMemberKey::make("payload"), 1); }},
        {"instance_getProperties", [](OnivRequest&) {}},
        {"breakpoint_set", [](OnivRequest& n) { n.writer.addMemberValue(U64JsonMemberKey::make("type"), OnivValue::str("memory")); }},
        {"breakpoint_getList", [](OnivRequest&) {}},
    };
    for (const Case& c : cases) {
        // A new registry for each case: request id 0 is used once, by instance 0's first call, so
        // a second case on the same one would no longer test it.
        OnivGlobalInstance gi;
        OnivInstance target(&gi, "component.top.svc", 2);
        BreakpointModel other(&gi);
        target.decoder().registerFunction(
            "f_do", [&](OnivReceivedRequest& r) { target.send(r.setResponseVoid()); },
            "{\"description\":\"Does.\",\"args\":{},\"retval\":{\"type\":\"Null\"}}", "Test");
        std::vector<uint64_t> askedIds;
        // The listing that instance 0 asks the target for: before it answers, the target
        // sends the other instance the case's notification.
        target.decoder().unregisterFunction("instance_getFunctionInfo");
        target.decoder().registerFunction(
            "instance_getFunctionInfo",
            [&](OnivReceivedRequest& r) {
                // Kept to prove that this is the call with id 0. Instance 0 has the base 0 << 32,
                // and its first count is 0 as well; with any other id a stray answer could not be
                // mistaken for this one.
                askedIds.push_back(r.getRequestId());
                OnivRequest note;
                // This is what makes the request a notification: the target sends it from within
                // the handler and goes on without an answer. The request is begun before the case
                // adds its parameters.
                note.expectsResponse = false;
                note.beginWithMethodName(c.what, other.instance.getInstId());
                c.params(note);
                sendRequestAndWaitForResponse(target.requestChannel(), note, false);
                OnivU64Buffer info;
                jsonTextToU64Json("{\"f_do\":{\"description\":\"Does.\",\"args\":{},\"retval\":{\"type\":\"Null\"}}}",
                                  info);
                OnivValue value;
                u64JsonToValue(info.data(), info.size(), value);
                // The listing that instance 0 is really waiting for, sent after the notification
                // has been dealt with. If a stray answer had arrived first, the registration would
                // have read that one in its place.
                OnivU64JsonWriter::putValue(r.beginResponseResult(), value);
                target.send(r.endResponse());
            },
            "{\"description\":\"Lists.\",\"args\":{},\"retval\":{\"type\":\"Null\"}}", "Test");
        Debugger d(&gi);
        // Captured to catch the other symptom: if a stray answer took the waiting request, the
        // real one would find none and be logged.
        testing::internal::CaptureStdout();
        std::string out;
        const int32_t rc = d.call("instance_registerProxyFunction",
                                  "{instId:0,name:'f_do',targetInstId:" + std::to_string(target.getInstId()) + "}", out);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(askedIds, std::vector<uint64_t>{0}) << c.what; // the call this is about
        EXPECT_EQ(rc, E_ok) << c.what << ": " << out;
        EXPECT_EQ(log.find("no such request is waiting"), std::string::npos) << c.what << ": " << log;
        // Calls through the new proxy, so the function is not only reported as registered but also
        // reaches the target, whose empty result comes back as null.
        EXPECT_EQ(d.ok("f_do", "{instId:0}"), "null") << c.what;
    }
}
