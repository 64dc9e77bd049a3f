// Requests from simulator code: ids, the pending set, waiting for answers that come during
// the send, from another thread or from the caller's own message queue, failures with and
// without exceptions; then the typed calls and the emitter's field counters over them.
#include "dbgsrv/event_emitter.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_request.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

using namespace oniv;
using namespace oniv::r0master;
using namespace u64test;

namespace {

// Answers each request with `answer(request words)`: at once, later from another thread, or
// when the caller processes its queue.
class FakePeer : public OnivInterface, public OnivConnectionInterface {
public:
    enum Mode { Sync, OtherThread, CallerQueue, Never };
    FakePeer(OnivRequestChannel& channel, Mode mode) : channel_(channel), mode_(mode) {
        channel.peer = this;
        channel.connection = this;
        answer = [](const Words& req) { return response(req[1], 0, {42}); };
    }
    ~FakePeer() override {
        if (worker_.joinable()) worker_.join();
    }

    void onivHandleMessage(const uint64_t* message) override {
        const Words req(message, message + (message[0] & 0xFFFFFFFFFFFFull));
        sent.push_back(req);
        if (mode_ == Never) return;
        const Words resp = answer(req);
        if (mode_ == Sync) {
            channel_.pending.onivHandleMessage(resp.data());
        } else if (mode_ == OtherThread) {
            if (worker_.joinable()) worker_.join();
            worker_ = std::thread([this, resp] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                channel_.pending.onivHandleMessage(resp.data());
            });
        } else {
            queue_.push_back(resp);
        }
    }

    uint64_t registerChannel(OnivInterface*) override { return 0; }
    void unregisterChannel(uint64_t) override {}
    int32_t processMessages(bool) override {
        ++processed;
        if (mode_ != CallerQueue) return processResult;
        while (!queue_.empty()) {
            channel_.pending.onivHandleMessage(queue_.front().data());
            queue_.pop_front();
        }
        return processResult;
    }
    OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(OnivProxyInterface*) override {}

    std::function<Words(const Words&)> answer;
    std::vector<Words> sent;
    int32_t processResult = E_current_thread_does_not_have_a_message_queue;
    int processed = 0;

private:
    OnivRequestChannel& channel_;
    Mode mode_;
    std::thread worker_;
    std::deque<Words> queue_;
};

uint64_t callOnce(OnivRequestChannel& channel, bool throwOnError = true) {
    OnivRequest request;
    request.beginWithMethodName("simulationTime_get", 1);
    if (!sendRequestAndWaitForResponse(channel, request, throwOnError)) return ~uint64_t(0);
    EXPECT_EQ(request.resultEnd - request.resultBegin, 1);
    return *request.resultBegin;
}

} // namespace

TEST(OnivRequests, AnswersDuringTheSendFromAnotherThreadAndFromTheCallersQueue) {
    for (FakePeer::Mode mode : {FakePeer::Sync, FakePeer::OtherThread, FakePeer::CallerQueue}) {
        OnivRequestChannel channel;
        FakePeer peer(channel, mode);
        if (mode == FakePeer::CallerQueue) peer.processResult = E_ok;
        EXPECT_EQ(callOnce(channel), 42u) << mode;
        // An answer during the send means no wait at all.
        if (mode == FakePeer::Sync) { EXPECT_EQ(peer.processed, 0); }
        EXPECT_EQ(channel.pending.size(), 0u);
        ASSERT_EQ(peer.sent.size(), 1u);
        EXPECT_EQ(peer.sent[0][0] >> 56, 0xE0u); // sent as a request, not a notification
    }
}

TEST(OnivRequests, IdsCarryTheInstanceAfterItsRegistration) {
    OnivRequestChannel channel;
    FakePeer peer(channel, FakePeer::Sync);
    channel.idPrefix = 0; // while registering
    callOnce(channel);
    channel.idPrefix = uint64_t(5) << 32;
    callOnce(channel);
    ASSERT_EQ(peer.sent.size(), 2u);
    EXPECT_EQ(peer.sent[0][1], 0u);
    EXPECT_EQ(peer.sent[1][1], 0x0000000500000001ull);
}

TEST(OnivRequests, ConcurrentCallersOnOneChannelGetDistinctIdsAndTheirOwnAnswers) {
    OnivRequestChannel channel;
    FakePeer peer(channel, FakePeer::Never);
    // Answers come from one responder thread, echoing each request's id as its result.
    std::mutex m;
    std::vector<Words> inbox;
    peer.answer = [](const Words& r) { return r; };
    std::atomic<bool> stop{false};
    struct Forward : OnivInterface {
        std::mutex* m;
        std::vector<Words>* inbox;
        void onivHandleMessage(const uint64_t* msg) override {
            std::lock_guard<std::mutex> g(*m);
            inbox->emplace_back(msg, msg + (msg[0] & 0xFFFFFFFFFFFFull));
        }
    } forward;
    forward.m = &m;
    forward.inbox = &inbox;
    channel.peer = &forward;
    std::thread responder([&] {
        while (!stop) {
            std::vector<Words> work;
            {
                std::lock_guard<std::mutex> g(m);
                work.swap(inbox);
            }
            for (const Words& r : work) {
                const Words resp = response(r[1], 0, u64(r[1]));
                channel.pending.onivHandleMessage(resp.data());
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                OnivRequest request;
                request.beginWithMethodName("x", 0);
                sendRequestAndWaitForResponse(channel, request, true);
                OnivU64JsonReader r(request.resultBegin, request.resultEnd);
                if (r.readU64() != request.requestId) ++wrong;
            }
        });
    for (auto& c : callers) c.join();
    stop = true;
    responder.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(channel.requestCounter.load(), 800u);
}

TEST(OnivRequests, ErrorResponsesThrowOrFillTheLastErrorText) {
    struct Case {
        Words body;
        const char* description;
    } cases[] = {
        {str("No such thing."), "No such thing."},
        {cat(str("Bad."), object({member("name", str("x"))})), "Bad., data={name:\"x\"}"},
    };
    for (const Case& c : cases) {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::Sync);
        peer.answer = [&](const Words& r) { return response(r[1], E_unknown_instance_id, c.body); };
        Thrown t = catchError([&] { callOnce(channel, true); });
        EXPECT_EQ(t.className, "OnivErrorExceptionString");
        EXPECT_EQ(t.code, E_unknown_instance_id);
        EXPECT_EQ(t.message, c.description);
        EXPECT_EQ(t.data, "");
        EXPECT_EQ(callOnce(channel, false), ~uint64_t(0));
        EXPECT_EQ(channel.lastErrorText, c.description);
    }
}

TEST(OnivRequests, MalformedResponsesAreRefusedWithTheReadersErrors) {
    struct Case {
        std::function<Words(const Words&)> answer;
        const char* message;
    } cases[] = {
        {[](const Words& r) { return Words{0xE220000000000004ull, r[1], 0, 0}; }, "Out of data."},
        {[](const Words& r) { return Words{0xE221000000000005ull, r[1], 0, 0, 0}; }, "Unrecognised JSON-RPC version"},
        {[](const Words& r) { return Words{0xE220000000000005ull, r[1], 0, 0, 0xC000000000000000ull}; }, "Out of data."},
        {[](const Words& r) { return response(r[1], 5, {7}); }, "Value is not a string."},
        {[](const Words& r) { return response(r[1], 5, {0x9000000000000000ull}); }, "Value is not a string."},
    };
    for (const Case& c : cases) {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::Sync);
        peer.answer = c.answer;
        EXPECT_EQ(catchError([&] { callOnce(channel); }).message, c.message);
    }
}

TEST(OnivRequests, NoEndlessWait) {
    // A failing queue ends the wait with its code.
    {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::Never);
        peer.processResult = E_not_connected;
        Thrown t = catchError([&] { callOnce(channel); });
        EXPECT_EQ(t.className, "OnivErrorException");
        EXPECT_EQ(t.code, E_not_connected);
        EXPECT_EQ(channel.pending.size(), 0u);
    }
    // A queue that delivers the answer and then fails: the withdrawal finds the request taken
    // and waits for the delivery before giving up.
    {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::CallerQueue);
        peer.processResult = E_socket_error;
        EXPECT_EQ(catchError([&] { callOnce(channel); }).code, E_socket_error);
        EXPECT_EQ(channel.pending.size(), 0u);
    }
    // A bounded channel times out.
    {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::Never);
        channel.timeout = std::chrono::milliseconds(30);
        EXPECT_EQ(catchError([&] { callOnce(channel); }).code, E_timeout);
        EXPECT_EQ(channel.pending.size(), 0u);
    }
    // A peer that goes away fails what waits for it.
    {
        OnivRequestChannel channel;
        FakePeer peer(channel, FakePeer::Never);
        std::thread closer([&] {
            while (channel.pending.size() == 0) std::this_thread::yield();
            channel.pending.failAll(E_not_connected, "Connection closed.");
        });
        Thrown t = catchError([&] { callOnce(channel); });
        closer.join();
        EXPECT_EQ(t.code, E_not_connected);
        EXPECT_EQ(t.message, "Connection closed.");
    }
    // No peer at all.
    {
        OnivRequestChannel channel;
        EXPECT_EQ(catchError([&] { callOnce(channel); }).code, E_not_connected);
        EXPECT_EQ(channel.pending.size(), 0u);
    }
}

// A request starts the same message whether its method comes as an encoded key or as text.
TEST(OnivRequests, BeginRequestWithAnEncodedKeyWritesTheMethodsWords) {
    OnivRequest byKey, byName;
    byKey.beginRequest(EncodedMemberKey::make("simulationTime_get"), 7);
    byName.beginRequest("simulationTime_get", 7);
    byKey.writer.endMessage();
    byName.writer.endMessage();
    const Words key(byKey.message.data(), byKey.message.data() + byKey.message.size());
    EXPECT_EQ(key, Words(byName.message.data(), byName.message.data() + byName.message.size()));
    // Header, id, destination, the three words of the method, the parameter object with instId.
    ASSERT_EQ(key.size(), 10u);
    EXPECT_EQ(key[3], EncodedMemberKey::make("simulationTime_get").words[0]);
    EXPECT_EQ(key[8], 0x20644974736E6906ull);
    EXPECT_EQ(key[9], 7u);
}

TEST(OnivPendingRequestSet, RefusesNonResponsesAndLogsStrayOnes) {
    OnivPendingRequestSet set;
    const Words req{0xE020000000000004ull, 1, 0, 0x2000000000000000ull};
    Thrown t = catchError([&] { set.onivHandleMessage(req.data()); });
    EXPECT_EQ(t.className, "OnivInternalError");
    EXPECT_EQ(t.message, "OnivPendingRequestSet::onivHandleMessage() must only be called with responses.");
    const OnivLogger logger("component.x");
    set.logger = &logger;
    const Words stray = response(0x1234, 0, {1});
    testing::internal::CaptureStdout();
    set.onivHandleMessage(stray.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "onivLogWarning: component.x OnivPendingRequestSet: Received response with request id "
              "0x0000000000001234 but no such request is waiting for a response (numPendingRequests=0).\n");
}

// The set is ordered by the requests' addresses and walked in that order: of two requests that
// carry the same id, the one at the lower address is answered, whichever was inserted first.
TEST(OnivPendingRequestSet, AResponseAnswersTheFirstRequestOfItsIdInAddressOrder) {
    OnivPendingRequestSet set;
    OnivRequest requests[3];
    for (OnivRequest& r : requests) r.requestId = 0x77;
    requests[2].requestId = 0x78;
    set.insert(&requests[2]);
    set.insert(&requests[1]);
    set.insert(&requests[0]);
    const Words answers[] = {response(0x77, 0, {1}), response(0x77, 0, {2}), response(0x78, 0, {3})};
    const int answeredBy[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        set.onivHandleMessage(answers[i].data());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(requests[k].responseReceived.load(), k <= answeredBy[i]) << i << k;
        EXPECT_EQ(requests[answeredBy[i]].responseWords()[1], answers[i][1]);
        EXPECT_EQ(set.size(), size_t(2 - i));
    }
    // Each was taken out as it was answered.
    EXPECT_FALSE(set.withdraw(&requests[0]));
}

namespace {

// A JSON-valued debug server of three instances, served in the word form through the bridge.
struct Instances : dbgsrv::InstanceRequests {
    struct Counter {
        uint64_t instId;
        mfw::JSONValue tag; // null: no counter resource
        uint64_t value;
    };
    std::vector<Counter> counters;
    bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                 int32_t& error) override {
        const uint64_t id = params.getMember("instId").getUInt64();
        if (method == "instanceRegistry_getList") {
            result = mfw::JSONValue::makeArray();
            for (const Counter& c : counters) {
                mfw::JSONValue e = mfw::JSONValue::makeObject();
                e["instId"] = mfw::JSONValue(static_cast<unsigned long long>(c.instId));
                e["instName"] = mfw::JSONValue("component.c" + std::to_string(c.instId));
                result.pushBack(e);
            }
            return true;
        }
        for (const Counter& c : counters) {
            if (c.instId != id) continue;
            if (method == "resource_getList") {
                result = mfw::JSONValue::makeArray();
                for (unsigned k = 0; k < 2; ++k) {
                    mfw::JSONValue r = mfw::JSONValue::makeObject();
                    r["rscId"] = mfw::JSONValue(k);
                    r["name"] = mfw::JSONValue("r");
                    r["cname"] = mfw::JSONValue("r");
                    r["bitWidth"] = mfw::JSONValue(64);
                    r["tags"] = mfw::JSONValue::makeObject();
                    // The second resource is the counter; the first carries an unreadable tag.
                    if (k == 1 && !c.tag.isNull()) r["tags"]["isInstructionCounter"] = c.tag;
                    if (k == 0) r["tags"]["isInstructionCounter"] = mfw::JSONValue("perhaps");
                    result.pushBack(r);
                }
                return true;
            }
            if (method == "resource_read") {
                result = mfw::JSONValue::makeObject();
                result["data"] = mfw::JSONValue::makeArray();
                result["data"].pushBack(mfw::JSONValue(static_cast<unsigned long long>(
                    params.getMember("rscIds").at(0).getUInt64() == 1 ? c.value : 999999)));
                return true;
            }
            if (method == "instance_getProperties") {
                result = mfw::JSONValue::makeObject();
                result["componentName"] = mfw::JSONValue("T");
                result["executesSoftware"] = mfw::JSONValue(true);
                return true;
            }
        }
        error = E_unknown_instance_id;
        return false;
    }
};

} // namespace

TEST(OnivCaller, SumsTheInstructionCountersOfEveryInstance) {
    Instances server;
    server.counters = {{2, mfw::JSONValue(true), 100}, {3, mfw::JSONValue("true"), 250}, {4, mfw::JSONValue(), 5}};
    dbgsrv::InstanceRequestsChannel channel(&server);
    OnivCaller caller = channel.quietCaller();
    uint32_t count = 99;
    EXPECT_EQ(sumInstructionCounters(caller, &count), 350u);
    EXPECT_EQ(count, 2u);
    // No registry: 0, count untouched.
    dbgsrv::InstanceRequestsChannel none(nullptr);
    OnivCaller noCaller = none.quietCaller();
    count = 7;
    EXPECT_EQ(sumInstructionCounters(noCaller, &count), 0u);
    EXPECT_EQ(count, 7u);
}

TEST(OnivCaller, ListsInstancesAndReadsProperties) {
    Instances server;
    server.counters = {{2, mfw::JSONValue(), 0}, {5, mfw::JSONValue(), 0}};
    dbgsrv::InstanceRequestsChannel channel(&server);
    OnivCaller caller = channel.quietCaller();
    std::vector<InstanceInfo> list;
    ASSERT_EQ(caller.instanceRegistry_getList(list, ""), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].instId, 5u);
    EXPECT_EQ(list[1].instName, "component.c5");
    OnivValueMap props;
    ASSERT_EQ(caller.instance_getProperties(5, props), 0);
    EXPECT_EQ(props["componentName"], OnivValue::str("T"));
    EXPECT_TRUE(props["executesSoftware"].isTrue());
    EXPECT_EQ(caller.instance_getProperties(77, props), E_unknown_instance_id);
    // The throwing caller raises the same failure.
    OnivCaller throwing(caller.channel, true);
    EXPECT_EQ(catchError([&] { throwing.instance_getProperties(77, props); }).code, E_unknown_instance_id);
}

TEST(OnivCaller, ListRequestsCarryThePrefixOnlyWhenGiven) {
    OnivRequestChannel channel;
    FakePeer peer(channel, FakePeer::Sync);
    peer.answer = [](const Words& r) { return response(r[1], 0, array({})); };
    OnivCaller caller(&channel, true);
    std::vector<InstanceInfo> list{{1, "stale"}};
    caller.instanceRegistry_getList(list, "");
    EXPECT_TRUE(list.empty());
    caller.instanceRegistry_getList(list, "component");
    ASSERT_EQ(peer.sent.size(), 2u);
    r0master::OnivU64JsonReader r0(peer.sent[0].data() + 7, peer.sent[0].data() + peer.sent[0].size());
    EXPECT_EQ(r0.openObject().memberCount, 1u);
    r0master::OnivU64JsonReader r1(peer.sent[1].data() + 7, peer.sent[1].data() + peer.sent[1].size());
    EXPECT_EQ(r1.openObject().memberCount, 2u);
    // An element without its name is refused naming the member.
    peer.answer = [](const Words& r) { return response(r[1], 0, array({object({member("instId", {1})})})); };
    Thrown t = catchError([&] { caller.instanceRegistry_getList(list, ""); });
    EXPECT_EQ(t.className, "OnivErrorUnknownMember");
    EXPECT_EQ(t.data, "{name:\"instName\"}");
}

TEST(EventEmitter, FieldCountersFollowTheEnabledStreams) {
    EventEmitterBase emitter;
    EventSourceInfo source("S");
    source.addField("A", "uint", 8, "");
    source.addField("B", "uint", 8, "");
    source.addField("C", "uint", 8, "");
    std::unique_ptr<EventStream> first, second, broken;
    ASSERT_EQ(emitter.createEventStream(first, source, {"A"}), E_ok);
    ASSERT_EQ(emitter.createEventStream(second, source, {}), E_ok);
    ASSERT_EQ(emitter.createEventStream(broken, source, {"A", "B", "D"}), E_ok);
    auto counts = [&] {
        std::vector<int> c;
        for (const FieldCounter& f : emitter.fieldCounters()) c.push_back(f.count.load());
        return c;
    };
    EXPECT_EQ(first->enable(), E_ok);
    EXPECT_EQ(second->enable(), E_ok);
    EXPECT_EQ(counts(), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(first->enable(), E_ok); // already enabled: unchanged
    EXPECT_EQ(counts(), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(broken->enable(), E_error_enabling_event_stream);
    EXPECT_FALSE(broken->isEnabled());
    EXPECT_EQ(counts(), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(emitter.enabledStreams().size(), 2u);
    EXPECT_EQ(first->disable(), E_ok);
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(emitter.fieldWanted(0));
    second.reset(); // a destroyed stream leaves the enabled set
    EXPECT_EQ(emitter.enabledStreams().size(), 0u);
}

TEST(EventEmitter, CurrentTicksComeFromInstanceOne) {
    OnivInstance instance(nullptr, "component.e", 0);
    FakePeer peer(instance.requestChannel(), FakePeer::Sync);
    peer.answer = [](const Words& r) {
        if (r[2] != 1) return response(r[1], E_unknown_instance_id, str("instance with this id is not registered"));
        return response(r[1], 0,
                        object({member("ticks", {1234}), member("tickHz", {1000}), member("running", {0})}));
    };
    EventEmitterBase emitter(&instance);
    EXPECT_EQ(emitter.getCurrentTicks(), 1234u);
    peer.answer = [](const Words& r) { return response(r[1], E_unknown_instance_id, str("gone")); };
    EXPECT_EQ(catchError([&] { emitter.getCurrentTicks(); }).code, E_unknown_instance_id);
}
