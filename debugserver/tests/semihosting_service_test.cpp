// Semihosting through clients that subscribe the way debuggers do: output and call events, the
// call extension's answers from synchronous callbacks (not implemented, return, a bad retval
// that still answers the call, an event that was never sent), the input rules of
// semihosting_provideInputData and the cooked, raw, non-blocking and released reads of a model
// thread.
#include "dbgsrv/instance_semihosting.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

namespace oniv {
namespace r0master {
struct SemihostingCallLockProbe {
    // True when some thread holds the service's callMutex (never the calling thread).
    static bool held(OnivInstanceSemihosting& s) {
        if (!s.callMutex.try_lock()) return true;
        s.callMutex.unlock();
        return false;
    }
};
} // namespace r0master
} // namespace oniv

namespace {

struct Host {
    explicit Host(OnivConnectionInterface* c) : target(c, "component.core"), semi(target.services().semihosting()) {}
    Target target;
    OnivInstanceSemihosting& semi;
};

// A debugger whose callback ec_S records each event and then runs `answer` (if any).
struct Listener {
    Listener(OnivConnectionInterface* c, Target& t, const char* name = "client.semi") : d(c, t, name) {
        d.client.registerEventCallback("ec_S", "Semihosting events.",
                                       [this](uint64_t esId, const OnivValueMap& f, uint64_t time, uint64_t, bool,
                                              std::string&) {
                                           std::string text = std::to_string(esId) + "@" + std::to_string(time);
                                           for (const auto& m : f) text += " " + m.first + "=" + m.second.toDisplayString();
                                           events.push_back(text);
                                           auto it = answers.find(esId);
                                           if (it != answers.end()) it->second();
                                           return int32_t(E_ok);
                                       });
    }
    std::string stream(const std::string& source, const std::string& more = "", int32_t expect = E_ok) {
        const std::string src = d.call("event_getEventSource", "{instId:T,name:'" + source + "'}");
        const size_t at = src.find("\"evSrcId\":");
        return d.call("eventStream_create", "{instId:T,evSrcId:" + src.substr(at + 10, src.find_first_of(",}", at) - at - 10) +
                                               ",ecInstId:" + std::to_string(d.client.getInstId()) + ",ecFunc:'ec_S'" + more + "}", expect);
    }
    Client d;
    std::vector<std::string> events;
    std::map<uint64_t, std::function<void()>> answers;
};

} // namespace

TEST(OnivInstanceSemihosting, OutputAndCallEvents) {
    OnivGlobalInstance gi;
    Host h(&gi);
    Listener l(&gi, h.target);
    const uint8_t text[] = "ABCDEFGHI";
    EXPECT_FALSE(h.semi.writeOutput(1, text, 9)); // nobody listens
    const std::string out = l.stream("ONIV_SEMIHOSTING_OUTPUT"), call = l.stream("ONIV_SEMIHOSTING_CALL");
    EXPECT_FALSE(h.semi.writeOutput(1, text, 0));
    EXPECT_TRUE(h.semi.writeOutput(2, text, 9));
    // Before the extension: only the call event, and the model handles the call.
    EXPECT_EQ(h.semi.dispatchCall(4, 0x100), std::make_pair(false, uint64_t(0)));
    h.semi.enableCallExtensions();
    h.semi.enableCallExtensions();
    EXPECT_EQ(h.semi.dispatchCall(5, 6), std::make_pair(false, uint64_t(0)));
    EXPECT_EQ(l.events, (std::vector<std::string>{
                            out + "@0 DATA=[5208208757389214273,73] FDES=0x2 SIZE=0x9",
                            call + "@0 OPERATION=0x4 PARAMETER=0x100",
                            call + "@0 OPERATION=0x5 PARAMETER=0x6",
                        }));
    const std::string info = l.d.call("event_getEventSource", "{instId:T,name:'ONIV_SEMIHOSTING_INPUT_REQUEST'}");
    for (const char* part : {"\"name\":\"FDES\",\"type\":\"uint\",\"size\":64", "\"name\":\"NONBLOCK\",\"type\":\"bool\",\"size\":1"})
        EXPECT_NE(info.find(part), std::string::npos) << info;
}

TEST(OnivInstanceSemihosting, CallExtensionAnswersInOrder) {
    OnivGlobalInstance gi;
    Host h(&gi);
    Listener one(&gi, h.target, "client.a"), two(&gi, h.target, "client.b");
    h.semi.enableCallExtensions();
    runCases(one.d, {
        {"semihosting_return", "{instId:T,retval:1}", E_invalid_context, "Unprompted semihosting_return() call."},
        {"semihosting_notImplemented", "{instId:T}", E_invalid_context, "Unprompted semihosting_notImplemented() call."},
    });
    EXPECT_EQ(one.stream("ONIV_SEMIHOSTING_CALL_EXTENSION", ",syncEc:false", E_error_enabling_event_stream),
              "Failed to enable event stream");
    const uint64_t esOne = std::stoull(one.stream("ONIV_SEMIHOSTING_CALL_EXTENSION", ",syncEc:true"));
    const uint64_t esTwo = std::stoull(two.stream("ONIV_SEMIHOSTING_CALL_EXTENSION", ",syncEc:true"));
    // The streams are asked in an order of their own, fixed while they live: a is the one asked first.
    std::string asked;
    one.answers[esOne] = [&] {
        asked += '1';
        one.d.call("semihosting_notImplemented", "{instId:T}");
    };
    two.answers[esTwo] = [&] {
        asked += '2';
        two.d.call("semihosting_notImplemented", "{instId:T}");
    };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(false, uint64_t(0)));
    ASSERT_TRUE(asked == "12" || asked == "21") << asked;
    const bool oneFirst = asked == "12";
    Listener& a = oneFirst ? one : two;
    Listener& b = oneFirst ? two : one;
    const uint64_t first = oneFirst ? esOne : esTwo, second = oneFirst ? esTwo : esOne;
    one.answers.clear();
    two.answers.clear();
    std::string refused;
    a.answers[first] = [&] {
        a.d.call("semihosting_notImplemented", "{instId:T}");
        refused = a.d.call("semihosting_return", "{instId:T,retval:2}", E_invalid_context);
    };
    b.answers[second] = [&] { b.d.call("semihosting_return", "{instId:T,retval:7}"); };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(7)));
    EXPECT_EQ(refused, "Unprompted semihosting_return() call.");
    // The first answering ends the call: the second is not asked.
    a.answers[first] = [&] { a.d.call("semihosting_return", "{instId:T,retval:5}"); };
    b.events.clear();
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(5)));
    EXPECT_TRUE(b.events.empty());
    // Without retval the state is tested first; inside the callback a retval that cannot be read
    // still answers the call, with value 0, and a later answer is unprompted.
    EXPECT_EQ(a.d.call("semihosting_return", "{instId:T}", E_invalid_context), "Unprompted semihosting_return() call.");
    a.answers[first] = [&] {
        a.d.call("semihosting_return", "{instId:T}", E_missing_mandatory_argument);
        refused = a.d.call("semihosting_notImplemented", "{instId:T}", E_invalid_context);
    };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(0)));
    EXPECT_EQ(refused, "Unprompted semihosting_notImplemented() call.");
    a.answers[first] = [&] {
        a.d.call("semihosting_return", "{instId:T,retval:'x'}", E_argument_type_mismatch);
        refused = a.d.call("semihosting_return", "{instId:T,retval:9}", E_invalid_context);
    };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(0)));
    EXPECT_EQ(refused, "Unprompted semihosting_return() call.");
    // Every stream not implementing it: the model's own handling.
    a.answers[first] = [&] { a.d.call("semihosting_notImplemented", "{instId:T}"); };
    b.answers[second] = [&] { b.d.call("semihosting_notImplemented", "{instId:T}"); };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(false, uint64_t(0)));
    // An event its ranges keep from being sent counts as not implemented instead of waiting.
    a.d.call("eventStream_setTraceRanges", "{instId:T,esId:" + std::to_string(first) +
                                               ",aspect:'OPERATION',ranges:[100,100,18446744073709551615]}");
    a.answers.clear();
    b.answers[second] = [&] {
        // A call while one waits is refused and leaves the waiting one alone.
        try {
            h.semi.dispatchCall(3, 3);
            ADD_FAILURE();
        } catch (const OnivInternalError& e) {
            refused = e.getMessage();
        }
        b.d.call("eventStream_disable", "{instId:T,esId:" + std::to_string(second) + "}", E_error_disabling_event_stream);
        b.d.call("semihosting_return", "{instId:T,retval:11}");
    };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(11)));
    EXPECT_EQ(refused, "Cannot perform a semihosting call while another semihosting call is in progress.");
}

TEST(OnivInstanceSemihosting, AnAnswerFromAnotherThreadEndsTheWait) {
    OnivGlobalInstance gi;
    Host h(&gi);
    Listener a(&gi, h.target);
    h.semi.enableCallExtensions();
    const uint64_t es = std::stoull(a.stream("ONIV_SEMIHOSTING_CALL_EXTENSION", ",syncEc:true"));
    std::thread later;
    a.answers[es] = [&] {
        // The callback returns unanswered; another thread answers later.
        later = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            a.d.call("semihosting_return", "{instId:T,retval:3}");
        });
    };
    EXPECT_EQ(h.semi.dispatchCall(1, 2), std::make_pair(true, uint64_t(3)));
    later.join();
}

namespace {

// The target's side of the wire: notes which thread each message leaves on (M the model's, A the
// answering one) and, while told to, holds the answering thread's messages back.
struct HeldWire : OnivInterface, OnivConnectionInterface {
    explicit HeldWire(OnivConnectionInterface* inner) : inner(inner) {}
    void onivHandleMessage(const uint64_t* message) override {
        const bool model = std::this_thread::get_id() == modelThread;
        {
            std::unique_lock<std::mutex> g(m);
            if (!model && recording) {
                held = true;
                changed.notify_all();
                // Hang guard only.
                changed.wait_for(g, std::chrono::seconds(30), [this] { return !holding; });
            }
            if (recording) order += model ? 'M' : 'A';
            if (model && releaseOnModel) holding = false;
            changed.notify_all();
        }
        inner->getOnivInterface()->onivHandleMessage(message);
    }
    uint64_t registerChannel(OnivInterface* r) override { return inner->registerChannel(r); }
    void unregisterChannel(uint64_t id) override { inner->unregisterChannel(id); }
    int32_t processMessages(bool wait) override { return inner->processMessages(wait); }
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface* p) override { inner->setOnivProxyInterface(p); }

    OnivConnectionInterface* inner;
    std::thread::id modelThread = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable changed;
    bool recording = false, holding = true, held = false, releaseOnModel = false;
    std::string order;
};

} // namespace

// An answer from another thread leaves the target before anything the model sends after the
// call: the answer's response goes out while the call is still locked. The wire holds that
// response; if the call is not locked by then, the model could go on, so the hold lasts until the
// model's next message has left, which shows the order.
TEST(OnivInstanceSemihosting, AnAnswersResponseLeavesBeforeTheModelGoesOn) {
    const struct {
        const char* method;
        const char* params;
        std::pair<bool, uint64_t> result;
    } cases[] = {
        {"semihosting_return", "{instId:T,retval:3}", {true, 3}},
        {"semihosting_notImplemented", "{instId:T}", {false, 0}},
    };
    for (const auto& c : cases) {
        OnivGlobalInstance gi;
        HeldWire wire(&gi);
        Host h(&wire);
        Listener a(&gi, h.target);
        h.semi.enableCallExtensions();
        const uint64_t es = std::stoull(a.stream("ONIV_SEMIHOSTING_CALL_EXTENSION", ",syncEc:true"));
        a.stream("ONIV_SEMIHOSTING_OUTPUT");
        std::thread answering;
        a.answers[es] = [&] {
            {
                std::lock_guard<std::mutex> g(wire.m);
                wire.recording = true;
            }
            answering = std::thread([&] { a.d.call(c.method, c.params); });
            std::unique_lock<std::mutex> g(wire.m);
            ASSERT_TRUE(wire.changed.wait_for(g, std::chrono::seconds(30), [&] { return wire.held; })); // hang guard
            // This thread left the lock for the callback: only the answering thread can hold it.
            if (SemihostingCallLockProbe::held(h.semi))
                wire.holding = false;
            else
                wire.releaseOnModel = true;
            wire.changed.notify_all();
        };
        EXPECT_EQ(h.semi.dispatchCall(1, 2), c.result) << c.method;
        const uint8_t text[] = "x";
        EXPECT_TRUE(h.semi.writeOutput(1, text, 1));
        answering.join();
        EXPECT_EQ(wire.order, "AM") << c.method;
    }
}

TEST(OnivInstanceSemihosting, InputRulesAndReads) {
    OnivGlobalInstance gi;
    Host h(&gi);
    Listener l(&gi, h.target);
    runCases(l.d, {
        {"semihosting_provideInputData", "{instId:T,fDes:0,data:[],size:0}", E_data_size_error,
         "data parameter does not contain any data"},
        {"semihosting_provideInputData", "{instId:T,fDes:0,data:[1],size:9}", E_data_size_error,
         "size parameter is too large for the amount of data provided"},
        {"semihosting_provideInputData", "{instId:T,fDes:0,data:[1,2],size:7}", E_data_size_error,
         "size parameter is too small for the amount of data provided"},
        {"semihosting_provideInputData", "{instId:T,fDes:0,data:[1],size:0}", E_ok, "null"},
        // "ab\ncd" for descriptor 0, "x" for 5.
        {"semihosting_provideInputData", "{instId:T,fDes:0,data:[0x64630a6261],size:5}", E_ok, "null"},
        {"semihosting_provideInputData", "{instId:T,fDes:5,data:[0x78,0],size:8}", E_ok, "null"},
    });
    auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    EXPECT_EQ(text(h.semi.readInput(0, 1, 0)), "a");
    EXPECT_EQ(text(h.semi.readInput(0, 0, 0)), "b\n");
    EXPECT_EQ(text(h.semi.readInput(0, 0, OnivInstanceSemihosting::Raw)), "cd");
    EXPECT_EQ(h.semi.readInput(5, 0, 0).size(), 8u); // the whole element: "x" and seven zero bytes
    // Empty, nobody listening: at once, nothing emitted.
    EXPECT_TRUE(h.semi.readInput(0, 0, 0).empty());
    const std::string req = l.stream("ONIV_SEMIHOSTING_INPUT_REQUEST"), unb = l.stream("ONIV_SEMIHOSTING_INPUT_UNBLOCKED");
    EXPECT_TRUE(h.semi.readInput(0, 4, OnivInstanceSemihosting::NonBlocking).empty());
    EXPECT_TRUE(h.semi.readInput(0, 4, OnivInstanceSemihosting::NoRequest).empty());
    EXPECT_EQ(l.events, (std::vector<std::string>{req + "@0 FDES=0x0 NONBLOCK=true SIZEHINT=0x4", unb + "@0 FDES=0x0"}));
    l.events.clear();
    // A blocking read waits for input from a client on another thread.
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        l.d.call("semihosting_provideInputData", "{instId:T,fDes:0,data:[0x0a6968],size:3}");
    });
    EXPECT_EQ(text(h.semi.readInput(0, 0, OnivInstanceSemihosting::Raw)), "hi\n");
    client.join();
    // And is released without input by unblockInput, also when it answers the request event.
    l.answers[std::stoull(req)] = [&] { h.semi.unblockInput(); };
    EXPECT_TRUE(h.semi.readInput(0, 0, 0).empty());
    EXPECT_EQ(l.events, (std::vector<std::string>{req + "@0 FDES=0x0 RAW=true SIZEHINT=0x0", unb + "@0 FDES=0x0",
                                                  req + "@0 FDES=0x0 SIZEHINT=0x0", unb + "@0 FDES=0x0"}));
    // A read whose requesting client has gone does not wait for ever.
    l.answers[std::stoull(req)] = [&] { l.d.call("eventStream_destroy", "{instId:T,esId:" + req + "}"); };
    EXPECT_TRUE(h.semi.readInput(3, 0, 0).empty());
    // Input given ahead of the reads is kept whole, however much there is: 24 MiB in three calls.
    std::string words = "[";
    for (int i = 0; i < (1 << 20); ++i) words += i ? ",0x0a41414141414141" : "0x0a41414141414141";
    words += "]";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(l.d.call("semihosting_provideInputData",
                           "{instId:T,fDes:7,data:" + words + ",size:" + std::to_string(8u << 20) + "}"),
                  "null");
    const std::vector<uint8_t> all = h.semi.readInput(7, 0, OnivInstanceSemihosting::Raw);
    ASSERT_EQ(all.size(), size_t(24) << 20);
    EXPECT_EQ(text({all.end() - 8, all.end()}), "AAAAAAA\n");
}
