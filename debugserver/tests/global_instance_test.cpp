// Instance 0: the registry's ids and names, lookups, channels, routing and the message log,
// through in-process clients that call it the way instances do.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <filesystem>

#include "mfw/model_forge_component.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"

using namespace oniv;
using namespace oniv::r0master;
using namespace u64test;

namespace {

// The keys are constexpr, so their encoded form is built once at compile time and shared by the
// calls below.
constexpr U64JsonMemberKey kInstName = U64JsonMemberKey::make("instName");
constexpr U64JsonMemberKey kChannelId = U64JsonMemberKey::make("channelId");
constexpr U64JsonMemberKey kUniquify = U64JsonMemberKey::make("uniquify");
constexpr U64JsonMemberKey kAInstId = U64JsonMemberKey::make("aInstId");
constexpr U64JsonMemberKey kMaxPort = U64JsonMemberKey::make("maxPort");
constexpr U64JsonMemberKey kMinPort = U64JsonMemberKey::make("minPort");

// An in-process client: a channel of its own on the global instance and its request ids.
struct Client {
    // Held by reference, so the global instance has to be alive for each call made through this
    // client. The messages kept in `received` are copies and can be read after it is gone.
    OnivGlobalInstance& gi;
    OnivRequestChannel channel;
    uint64_t channelId;
    // All bits set until registerAs succeeds. A second successful registration overwrites it, so
    // it names the latest instance of this client and not every instance on its channel.
    uint64_t instId = ~uint64_t(0);
    std::string name;
    std::vector<Words> received; // requests and notifications that reached it
    std::function<void()> onReceived; // called after each one is kept

    // The receiving end of the channel. It sorts by the top byte of word 0: 0xE2 is an answer and
    // wakes the waiting request through the channel's pending table, the rest is kept for the test
    // to inspect.
    struct Receiver : OnivInterface {
        Client* client;
        bool refuse = false; // answer every request with an error
        void onivHandleMessage(const uint64_t* m) override {
            if ((m[0] >> 56) == 0xE2) return client->channel.pending.onivHandleMessage(m);
            // The low 48 bits of word 0 are the length in words, header included: a message whose
            // low bits hold 5 is copied as m[0] to m[4]. The copy lets tests read it long after
            // the sender's buffer has changed.
            client->received.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull));
            // Runs inside the delivery, after the message is stored, so a callback sees the state
            // of the global instance at the very moment the message arrives.
            if (client->onReceived) client->onReceived();
            // Only a request, top byte 0xE0, gets the refusal. A notification has nobody waiting,
            // so it is kept and left unanswered even with `refuse` set.
            if (refuse && (m[0] >> 56) == 0xE0) {
                OnivU64Buffer answer;
                // m[1] is the id of the request being refused. Sending it back unchanged is what
                // lets the global instance find the waiting caller.
                buildErrorResponse(answer, m[1], E_internal_error, "refused");
                client->gi.onivHandleMessage(answer.data());
            }
        }
    } receiver;

    // `remote`: a channel as a connection from outside the process gets.
    explicit Client(OnivGlobalInstance& g, bool remote = false) : gi(g) {
        // The receiver gets its client before the channel is registered below, since from then on
        // messages may be delivered to it and each delivery goes through this pointer.
        receiver.client = this;
        channel.peer = &gi;
        channel.connection = &gi;
        // No instance stands behind this client yet, so its request ids carry the prefix 0 until
        // registerAs puts the new instId there.
        channel.idPrefix = 0;
        channelId = remote ? gi.registerRemoteChannel(&receiver) : gi.registerChannel(&receiver);
    }
    // 0 on success; the code otherwise, with the description in `error`.
    int32_t registerAs(const std::string& n, bool uniquify = false, uint64_t channelOverride = ~uint64_t(0)) {
        OnivRequest r;
        r.beginWithMethodName("instanceRegistry_registerInstance", 0);
        r.writer.putMemberString(kInstName, n);
        // All bits set stands for "this client's own channel". A test passes another number to
        // name a channel that does not exist, as with 999 further down.
        r.writer.addMemberU64(kChannelId, channelOverride == ~uint64_t(0) ? channelId : channelOverride);
        if (uniquify) r.writer.addMemberValue(kUniquify, OnivValue::b(true));
        // On a refusal instId, name and idPrefix stay as they were, so a client that already holds
        // an instance keeps working under it.
        if (!sendRequestAndWaitForResponse(channel, r, false)) return r.errorCode;
        OnivU64JsonReader reader(r.resultBegin, r.resultEnd);
        U64JsonReader o = reader.openObject();
        InstanceInfo info;
        readInstanceInfo(o, info);
        instId = info.instId;
        // Taken from the answer and not from `n`, because a uniquified name differs from the one
        // asked for: "client.dbg" may come back as "client.dbg_1".
        name = info.instName;
        // The upper 32 bits of a request id name the sending instance, and answers are routed by
        // them. Instance 2 gets the prefix 0x200000000, so its request number 7 has the id
        // 0x200000007.
        channel.idPrefix = instId << 32;
        return 0;
    }
    // Removes any instance, not just this client's own. The client's instId, name and idPrefix are
    // left alone, so after removing itself it still holds its old values.
    int32_t unregister(uint64_t id) {
        OnivRequest r;
        r.beginWithMethodName("instanceRegistry_unregisterInstance", 0);
        r.writer.addMemberU64(kAInstId, id);
        sendRequestAndWaitForResponse(channel, r, false);
        return r.errorCode;
    }
};

// Turns each entry into "id:name", such as "2:client.watch", in the order of the list, so that one
// comparison checks ids, names and order together.
std::vector<std::string> names(const std::vector<InstanceInfo>& list) {
    std::vector<std::string> out;
    for (const InstanceInfo& i : list) out.push_back(std::to_string(i.instId) + ":" + i.instName);
    return out;
}

} // namespace

TEST(GlobalInstance, ANewOneListsOnlyItself) {
    OnivGlobalInstance gi;
    EXPECT_EQ(gi.getOnivInterface(), &gi);
    EXPECT_EQ(names(gi.listInstances("")), std::vector<std::string>{"0:framework.GlobalInstance"});
    // This thread has no message queue, so the call comes back with a code and does not wait for a
    // message.
    EXPECT_EQ(gi.processMessages(true), E_current_thread_does_not_have_a_message_queue);
}

// A component finds the debug server's connection through the interface its provider publishes.
TEST(GlobalInstance, ConnectionInterfaceOfAProvider) {
    OnivGlobalInstance gi;
    CAOnivInterface published(&gi);
    // Records each question as "name:minRev", with ":rev" added when the caller also wants the
    // revision back, and gives the answer the test has set.
    struct Provider : vrtapi::CAInterface {
        vrtapi::CAInterface* answer = nullptr;
        std::vector<std::string> asked;
        vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
            asked.push_back(std::string(name) + ":" + std::to_string(minRev) + (revOut ? ":rev" : ""));
            return answer;
        }
    } without, with;
    with.answer = &published;
    // No provider at all gives a null connection, the same result as a provider that does not know
    // the interface.
    EXPECT_EQ(getOnivConnectionInterface(nullptr), nullptr);
    EXPECT_EQ(getOnivConnectionInterface(&without), nullptr);
    // Exactly one question was asked, for revision 0 and without a place for the found revision,
    // otherwise the text would end in ":rev".
    EXPECT_EQ(without.asked, std::vector<std::string>{"mfw.CAOnivInterface:0"});
    EXPECT_EQ(getOnivConnectionInterface(&with), &gi);
    EXPECT_EQ(getOnivConnectionInterface(&published), &gi); // the published interface answers its own name
}

// A component's instance "component.<path>" is registered, in place of the one before, before its
// "executes_software" is read: a text that is no number throws with the new instance standing.
TEST(GlobalInstance, AComponentsInstanceStandsBeforeItsSoftwareFlagIsRead) {
    OnivGlobalInstance gi;
    CAOnivInterface published(&gi);
    vp_testing::ModelContext ctx(nullptr);
    // The component is not handed the connection. It looks the interface up by name in its
    // context, so the registration has to come before registerDebugInterfaces.
    ctx.global.registerInterface(CAOnivInterface::IFNAME(), 0, &published);
    struct Generated : ModelForgeComponent {
        Generated(const char* name, mfw::SimulationContext* c, const PropertyEntry* p)
            : ModelForgeComponent(name, c, mfw::Params(), p) {}
    };
    // The list ends with an entry of null pointers. The value "0x1" shows that a hexadecimal text
    // is accepted as a number.
    static const ModelForgeComponent::PropertyEntry good[] = {
        {"component_name", "Uart", 0}, {"executes_software", "0x1", 0}, {nullptr, nullptr, 0}};
    // The colons of a component's path become dots in the instance name: "Top:uart" is registered
    // as "component.Top.uart".
    Generated uart("Top:uart", &ctx, good);
    uart.registerDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0);
    auto* first = static_cast<OnivInstance*>(uart.getDebugServerInstance());
    ASSERT_NE(first, nullptr);
    // The properties appear under other spellings than in the component's list:
    // "executes_software" turns into "executesSoftware" and "component_name" into "componentName".
    EXPECT_EQ(first->properties().count("executesSoftware"), 1u);
    EXPECT_EQ(first->properties().count("componentName"), 1u);
    uart.registerDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0);
    // One entry, and again with id 2: the earlier instance gave up its name and its id before the
    // new one registered. In the other order the name would have been taken and the next id would
    // have been 3.
    EXPECT_EQ(names(gi.listInstances("component")), std::vector<std::string>{"2:component.Top.uart"});

    static const ModelForgeComponent::PropertyEntry bad[] = {{"executes_software", "abc", 0}, {nullptr, nullptr, 0}};
    Generated odd("Top:odd", &ctx, bad);
    // "abc" fails in the conversion to a number, and the exception passes through
    // registerDebugInterfaces to the caller.
    EXPECT_THROW(odd.registerDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0), std::invalid_argument);
    EXPECT_NE(odd.getDebugServerInstance(), nullptr);
    // Id 3 follows the uart's 2. The instance is complete in the registry although the call that
    // created it ended with an exception.
    EXPECT_EQ(names(gi.listInstances("component.Top.odd")), std::vector<std::string>{"3:component.Top.odd"});
}

TEST(GlobalInstance, IdsOfRegistrationOrders) {
    OnivGlobalInstance gi;
    // One client for each instance, so each has a channel of its own and unregistering through one
    // leaves the connections of the others untouched.
    Client first(gi), engine(gi), a(gi), b(gi), c(gi), d(gi), e(gi);
    ASSERT_EQ(first.registerAs("client.early"), 0);
    EXPECT_EQ(first.instId, 2u); // before the engine: 2, and 1 stays the engine's
    ASSERT_EQ(engine.registerAs("framework.SimulationEngine"), 0);
    // The engine's name is tied to id 1 and takes nothing from the running count, so the
    // components after it continue at 3: a is 3, b is 4, c is 5.
    EXPECT_EQ(engine.instId, 1u);
    ASSERT_EQ(a.registerAs("component.a"), 0);
    ASSERT_EQ(b.registerAs("component.b"), 0);
    ASSERT_EQ(c.registerAs("component.c"), 0);
    ASSERT_EQ(d.registerAs("component.d"), 0);
    EXPECT_EQ(d.instId, 6u);
    ASSERT_EQ(e.registerAs("component.e"), 0);
    EXPECT_EQ(e.instId, 7u);
    // The order of these two removals matters for what follows: 5 is freed first and 7 last. They
    // also show that one client may remove another's instance.
    EXPECT_EQ(a.unregister(5), 0); // c is instance 5
    EXPECT_EQ(a.unregister(7), 0);
    Client x(gi), y(gi);
    ASSERT_EQ(x.registerAs("client.x"), 0);
    ASSERT_EQ(y.registerAs("client.y"), 0);
    // Freed ids are handed out again before new ones, the last freed first: 7 goes to x and 5 to
    // y. Without the removals x would have been 8.
    EXPECT_EQ(x.instId, 7u);
    EXPECT_EQ(y.instId, 5u);
    // Names: taken ones are refused, or uniquified on request.
    Client u1(gi), u2(gi), u3(gi);
    // The first one asks for a unique name too, but the name is still free and so gets no suffix.
    // The suffixes count from 1 for the ones that follow.
    ASSERT_EQ(u1.registerAs("client.dbg", true), 0);
    ASSERT_EQ(u2.registerAs("client.dbg", true), 0);
    ASSERT_EQ(u3.registerAs("client.dbg", true), 0);
    EXPECT_EQ(u2.name, "client.dbg_1");
    EXPECT_EQ(u3.name, "client.dbg_2");
    Client taken(gi);
    // The same name without `uniquify` is an error and not a silent rename; the text of the answer
    // names the taken instance.
    EXPECT_EQ(taken.registerAs("client.dbg"), E_instance_already_registered);
    EXPECT_EQ(taken.channel.lastErrorText, "instance \"client.dbg\" already registered and uniquify=false");
    // 99 was never handed out. The answer goes to a, the caller, which is itself still registered.
    EXPECT_EQ(a.unregister(99), E_unknown_instance_id);
    EXPECT_EQ(a.channel.lastErrorText, "instance with this id is not registered in the instance registry");
    EXPECT_EQ(engine.unregister(1), 0);
}

TEST(GlobalInstance, ListsByWholeDotLevelsAndLooksUp) {
    OnivGlobalInstance gi;
    Client ram(gi), bank(gi), device(gi);
    ram.registerAs("component.root.ram");
    bank.registerAs("component.root.ram.bank0");
    device.registerAs("component.root.ramdevice");
    // The caller helper shares ram's channel, so its requests go out under ram's instId and their
    // answers come back to ram's receiver.
    OnivCaller caller(&ram.channel, false);
    std::vector<InstanceInfo> list;
    ASSERT_EQ(caller.instanceRegistry_getList(list, "component.root.ram"), 0);
    // A prefix matches the name itself and the names below it at a dot. "component.root.ramdevice"
    // starts with the same letters, but its next character is "d" and not ".", so it is left out.
    EXPECT_EQ(names(list), (std::vector<std::string>{"2:component.root.ram", "3:component.root.ram.bank0"}));
    ASSERT_EQ(caller.instanceRegistry_getList(list, ""), 0);
    // The empty prefix matches everything: the three components and the global instance itself,
    // which comes first with id 0.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].instName, "framework.GlobalInstance");

    // `text` has two meanings: for a row with code 0 it is the expected instId as decimal text,
    // for the other rows the error text that the channel must hold.
    struct Lookup {
        const char* method;
        std::function<void(OnivU64JsonWriter&)> args;
        int32_t code;
        std::string text;
    } lookups[] = {
        {"instanceRegistry_getInstanceInfoByName", [](OnivU64JsonWriter& w) { w.putMemberString(kInstName, "component.root.ramdevice"); }, 0, "4"},
        {"instanceRegistry_getInstanceInfoByName", [](OnivU64JsonWriter& w) { w.putMemberString(kInstName, "nobody"); },
         E_unknown_instance_name, "instance with this name is not registered in the instance registry"},
        {"instanceRegistry_getInstanceInfoByInstId", [](OnivU64JsonWriter& w) { w.addMemberU64(kAInstId, 3); }, 0, "3"},
        {"instanceRegistry_getInstanceInfoByInstId", [](OnivU64JsonWriter& w) { w.addMemberU64(kAInstId, 1); },
         E_unknown_instance_id, "instance with this id is not registered in the instance registry"},
        {"instanceRegistry_getInstanceInfoByInstId", [](OnivU64JsonWriter&) {}, E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"aInstId\"}"},
    };
    // Id 1 is unknown here because no engine has registered in this test. The last row writes no
    // argument at all, so the answer has to name the missing one.
    for (const Lookup& l : lookups) {
        OnivRequest r;
        r.beginWithMethodName(l.method, 0);
        l.args(r.writer);
        const bool ok = sendRequestAndWaitForResponse(ram.channel, r, false);
        EXPECT_EQ(r.errorCode, l.code) << l.method;
        // An error leaves no result to read, so the InstanceInfo is decoded only on success. The
        // reader works on memory that the request holds, so `r` must still exist here.
        if (ok) {
            OnivU64JsonReader reader(r.resultBegin, r.resultEnd);
            U64JsonReader o = reader.openObject();
            InstanceInfo info;
            readInstanceInfo(o, info);
            EXPECT_EQ(std::to_string(info.instId), l.text);
        } else {
            EXPECT_EQ(ram.channel.lastErrorText, l.text);
        }
    }
}

TEST(GlobalInstance, RoutesByTargetAndAnswersUnknownTargets) {
    OnivGlobalInstance gi;
    Client a(gi), b(gi);
    a.registerAs("client.a");
    b.registerAs("client.b");
    // A notification from a to b reaches b's channel.
    OnivRequest note;
    note.beginWithMethodName("ping", b.instId);
    // Without an expected answer the send returns once the message is handed over; waiting would
    // have no end, since b never answers.
    note.expectsResponse = false;
    sendRequestAndWaitForResponse(a.channel, note, false);
    // Delivery is a direct call inside the process, so the message has already arrived when the
    // send returns and no waiting is needed.
    ASSERT_EQ(b.received.size(), 1u);
    // Word 2 of a message is the id of the instance it is meant for, and it is not rewritten on
    // the way.
    EXPECT_EQ(b.received[0][2], b.instId);
    // A request to nobody: one log line and E_unknown_instance_id back to the sender.
    testing::internal::CaptureStdout();
    OnivRequest lost;
    lost.beginWithMethodName("ping", 57);
    // The request does not hang although nobody can handle it: the global instance answers in
    // place of the absent target.
    EXPECT_FALSE(sendRequestAndWaitForResponse(a.channel, lost, false));
    EXPECT_EQ(lost.errorCode, E_unknown_instance_id);
    EXPECT_EQ(a.channel.lastErrorText, "unknown instance id in onivHandleMessage(), instance id not registered in "
                                       "instance registry");
    // A response to nobody: the log line only.
    const Words stray = response(uint64_t(57) << 32, 0, {0xCD00000000000000ull});
    // A response is routed by the upper half of its request id, here 57 again. Nobody is waiting
    // for a reply to a response, so the trail ends in the log.
    gi.onivHandleMessage(stray.data());
    const std::string log = testing::internal::GetCapturedStdout();
    // Two identical lines, one for the lost request and one for the stray response.
    EXPECT_EQ(log, "onivLogError: framework.GlobalInstance OnivGlobalInstance::onivHandleMessage(): unknown instance "
                   "id 57\n"
                   "onivLogError: framework.GlobalInstance OnivGlobalInstance::onivHandleMessage(): unknown instance "
                   "id 57\n");
    // A first word that starts no message at all is a different matter from an unknown target: it
    // throws to the direct caller, as there is no id to answer to.
    const Words notMessage{0xD000000000000000ull};
    EXPECT_EQ(catchError([&] { gi.onivHandleMessage(notMessage.data()); }).code, E_u64json_encoding_error);
}

// A message to an ordinary instance takes the shortest way: the log and an installed proxy
// must still see it while they are set, and only then.
TEST(GlobalInstance, TheLogAndAProxySeeMessagesToOrdinaryInstancesOnlyWhileSet) {
    OnivGlobalInstance gi;
    Client a(gi), b(gi);
    a.registerAs("client.a");
    b.registerAs("client.b");
    // While a proxy is set, the global instance hands it the message together with the target and
    // leaves the delivery to it. A proxy that did not call the target would swallow the message.
    struct Proxy : OnivProxyInterface {
        std::vector<uint64_t> targets; // word 2 of what passed
        void deliverMessage(OnivInterface* target, uint64_t instId, const uint64_t* message) override {
            targets.push_back(instId);
            target->onivHandleMessage(message);
        }
        int32_t processMessages(bool) override { return E_ok; }
    } proxy;
    // Sends one notification from a to b; each step calls it once, so the counts below grow by
    // exactly one.
    auto notify = [&] {
        OnivRequest note;
        note.beginWithMethodName("ping", b.instId);
        note.expectsResponse = false;
        sendRequestAndWaitForResponse(a.channel, note, false);
    };
    struct Step {
        uint64_t log;
        bool proxied;
    };
    // All four combinations of log and proxy, framed by steps with neither. The last step shows
    // that switching both off restores the direct way, and not only that it worked before they
    // were first used.
    const Step steps[] = {{0, false}, {1, false}, {0, true}, {1, true}, {0, false}};
    size_t delivered = 0;
    for (const Step& s : steps) {
        gi.setLogMessages(s.log);
        gi.setOnivProxyInterface(s.proxied ? &proxy : nullptr);
        // The proxy outlives the steps, so its list is emptied each time; otherwise a step without
        // proxy would still show the target of an earlier one.
        proxy.targets.clear();
        testing::internal::CaptureStdout();
        notify();
        const std::string log = testing::internal::GetCapturedStdout();
        // The message arrives once on each way. A count that rose by two would mean that both the
        // direct way and the proxy had delivered it.
        EXPECT_EQ(b.received.size(), ++delivered);
        // The proxy is given b's instId as the target, and it is called only in the steps that
        // installed it.
        EXPECT_EQ(proxy.targets, s.proxied ? std::vector<uint64_t>{b.instId} : std::vector<uint64_t>{})
            << "log " << s.log << ", proxied " << s.proxied;
        EXPECT_EQ(log.find("-> client.b ping(") != std::string::npos, s.log != 0) << log;
    }
}

TEST(GlobalInstance, ChannelsAreReusedAndTakeTheirInstancesAlong) {
    OnivGlobalInstance gi;
    struct Null : OnivInterface {
        void onivHandleMessage(const uint64_t*) override {}
    } n1, n2, n3;
    const uint64_t c1 = gi.registerChannel(&n1);
    const uint64_t c2 = gi.registerChannel(&n2);
    gi.unregisterChannel(c1);
    // The free channel ids work like a stack. Only c1 is free here, so n3 gets it and not the next
    // new number.
    EXPECT_EQ(gi.registerChannel(&n3), c1); // last freed, first reused
    Client shared(gi);
    shared.registerAs("client.one");
    // With the prefix 0 the request no longer speaks for client.one, and its answer finds its way
    // back through the channelId it carries. The client's instId then becomes that of client.two.
    shared.channel.idPrefix = 0; // a second instance through the same channel
    shared.registerAs("client.two");
    ASSERT_EQ(gi.listInstances("client").size(), 2u);
    // Both instances hang on this one channel, so releasing it removes the two together, although
    // the client itself remembers only the second.
    gi.unregisterChannel(shared.channelId);
    EXPECT_TRUE(gi.listInstances("client").empty());
    // Freed after the shared channel, so c2 now lies on top of the free ids and is the next to be
    // given out.
    gi.unregisterChannel(c2);
    // A slot out of range or free is refused with the code alone, and changes nothing.
    for (const uint64_t id : {uint64_t(12345), c2, shared.channelId}) {
        const auto e = catchError([&] { gi.unregisterChannel(id); });
        EXPECT_EQ(e.code, E_index_out_of_range) << id;
    }
    // This also proves that the refused calls freed nothing a second time: had they put their ids
    // back on the stack, shared.channelId from the last round would come out here and not c2.
    EXPECT_EQ(gi.registerChannel(&n1), c2);
    // A registration naming no channel is refused and registers nothing. The refusal has no
    // road back to a caller without instId or channel, so the caller's wait must be bounded.
    Client bad(gi);
    // Set before the call because the wait inside registerAs uses it. 50 ms are enough, as the
    // refusal itself happens during the direct call.
    bad.channel.timeout = std::chrono::milliseconds(50);
    testing::internal::CaptureStdout();
    // A wait that runs out throws E_timeout; it does not return false like an answered error. 999
    // is no registered channel.
    EXPECT_EQ(catchError([&] { bad.registerAs("client.bad", false, 999); }).code, E_timeout);
    // The reason of the refusal reaches nobody as an answer, so the log is the only place to look
    // for it.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("channelId is not a valid channel"), std::string::npos);
    EXPECT_TRUE(gi.listInstances("client.bad").empty());
}

TEST(GlobalInstance, NotificationsGetNoAnswerAndTheLogSummarises) {
    OnivGlobalInstance gi;
    Client a(gi);
    a.registerAs("client.dbg");
    EXPECT_EQ(a.instId, 2u);
    OnivRequest note;
    // A method that does have a result is chosen on purpose: as a notification it still produces
    // no message to a.
    note.beginWithMethodName("instanceRegistry_getList", 0);
    note.expectsResponse = false;
    sendRequestAndWaitForResponse(a.channel, note, false);
    EXPECT_TRUE(a.received.empty());
    gi.setLogMessages(1);
    testing::internal::CaptureStdout();
    // Fixes the number of the next request, so that the log lines can be compared as whole text.
    a.channel.requestCounter = 7;
    OnivCaller caller(&a.channel, false);
    std::vector<InstanceInfo> list;
    caller.instanceRegistry_getList(list, "client");
    // Switched off again before the captured text is taken, so nothing after the answer is logged.
    gi.setLogMessages(0);
    const std::string log = testing::internal::GetCapturedStdout();
    // The log shows the request number without the sender's prefix: the id 0x200000007 appears as
    // 7, and its upper half as the name "client.dbg".
    EXPECT_NE(log.find("OnivGI:REQ:7: client.dbg -> framework.GlobalInstance instanceRegistry_getList(\"instId\":0,"
                       "\"prefix\":\"client\")\n"),
              std::string::npos)
        << log;
    // The answer carries the same number 7, and the arrow points back to the caller. The prefix
    // "client" matches only this one instance, so the list has a single entry.
    EXPECT_NE(log.find("OnivGI:RES:7: client.dbg <- result=[{\"instId\":2,\"instName\":\"client.dbg\"}]\n"),
              std::string::npos)
        << log;
}

TEST(GlobalInstance, TheLogFramesEachRemovalFromTheRegistry) {
    OnivGlobalInstance gi;
    Client a(gi);
    Client b(gi);
    ASSERT_EQ(a.registerAs("client.one"), 0);
    ASSERT_EQ(b.registerAs("client.two"), 0);
    gi.setLogMessages(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.unregister(a.instId), 0);
    // The instance is not named in this call; the channel alone leads to it. The log must show the
    // same pair of lines as for the explicit removal above.
    gi.unregisterChannel(b.channelId); // a closing connection takes its instance along
    gi.setLogMessages(0);
    const std::string log = testing::internal::GetCapturedStdout();
    // a was registered first and has id 2, b has id 3.
    for (const char* id : {"2", "3"}) {
        const std::string entered =
            std::string("OnivGlobalInstance:unregisterInstanceAndGenerateEvent entered with aInstId=") + id + "\n";
        const size_t at = log.find(entered);
        ASSERT_NE(at, std::string::npos) << log;
        // The search for the exit line starts at the entry line and must hit directly behind it.
        // This rules out other output between the two, and an exit line that belongs to a later
        // removal.
        EXPECT_EQ(log.find("OnivGlobalInstance:unregisterInstanceAndGenerateEvent exit\n", at), at + entered.size())
            << log;
    }
}

// Copies of a library where a test names them: `mode` as a build under another umask leaves it.
std::string copyOf(const vp_testing::TempDir& dir, const char* library, const std::string& name, mode_t mode) {
    const std::string path = dir.file(name);
    // With overwrite_existing a second copy under the same name replaces the first; the default
    // would be an exception.
    std::filesystem::copy_file(library, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(GlobalInstance, PluginsLoadOnceForCallersInTheProcessAndFromSafeFilesForOthers) {
    OnivGlobalInstance gi;
    vp_testing::TempDir dir;
    testing::internal::CaptureStdout();
    // loadPlugin answers with the instances the plug-in registered while it was loading, here one
    // that gets the first free id 2.
    const std::vector<InstanceInfo> loaded = gi.loadPlugin(VP_ONIV_TEST_PLUGIN);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].instName, "client.testplugin");
    EXPECT_EQ(loaded[0].instId, 2u);
    Thrown again = catchError([&] { gi.loadPlugin(VP_ONIV_TEST_PLUGIN); });
    EXPECT_EQ(again.code, E_plugin_already_loaded);
    EXPECT_EQ(again.message, std::string("Plugin \"") + VP_ONIV_TEST_PLUGIN + "\" has already been loaded");
    // The process's own callers name what they like: each file is opened, whatever its mode or
    // the form of its name (a library without the entry point tells that it was opened).
    const std::string groupWritable = copyOf(dir, VP_ONIV_PLAIN_LIBRARY, "group_writable.so", 0775);
    const std::string relative =
        std::filesystem::relative(copyOf(dir, VP_ONIV_PLAIN_LIBRARY, "relative.so", 0755)).string();
    // dlopen searches the library path for a name without a slash. With a slash it takes the name
    // as a path, here relative to the working directory.
    ASSERT_NE(relative.find('/'), std::string::npos) << relative; // a path, not a name the loader searches
    ASSERT_NE(relative[0], '/');
    struct Case {
        std::string path;
        int32_t code;
        std::string message;
    } cases[] = {
        {"/nonexistent/plugin.so", E_error_loading_dso, "Failed to open DSO \"/nonexistent/plugin.so\""},
        {VP_ONIV_PLAIN_LIBRARY, E_internal_error, "Failed to find symbol \"onivInitPlugin\": "},
        {groupWritable, E_internal_error, "Failed to find symbol \"onivInitPlugin\": "},
        {relative, E_internal_error, "Failed to find symbol \"onivInitPlugin\": "},
    };
    // The two codes tell how far a load came: E_error_loading_dso means that the file was not
    // opened, E_internal_error that it was opened but has no "onivInitPlugin".
    for (const Case& c : cases) {
        Thrown t = catchError([&] { gi.loadPlugin(c.path); });
        EXPECT_EQ(t.code, c.code) << c.path;
        EXPECT_NE(t.message.find(c.message), std::string::npos) << t.message;
    }
    // The capture began before the first load, so this text covers all the loads of the process's
    // own callers, the successful one included.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("loading plug-in"), std::string::npos) << log;
    // Neither the repeated load nor the failed ones added or removed an instance: the plug-in's
    // one is still there, once.
    EXPECT_EQ(gi.listInstances("client.testplugin").size(), 1u);
    // What the connection block answered the plug-in's calls that it must refuse.
    void* library = dlopen(VP_ONIV_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only for a library that is already in the process. A non-null
    // result shows that the plug-in stayed loaded and that its recorded codes are the ones read
    // next.
    ASSERT_NE(library, nullptr);
    // The plug-in exports a function that returns how many codes it recorded and points the
    // argument at them. The array belongs to the plug-in.
    auto refusals = reinterpret_cast<size_t (*)(const int32_t**)>(dlsym(library, "onivTestPluginRefusals"));
    ASSERT_NE(refusals, nullptr);
    const int32_t* codes = nullptr;
    const size_t n = refusals(&codes);
    // The codes are copied into a vector and compared while the handle is held, in the order in
    // which the plug-in made its calls.
    EXPECT_EQ(std::vector<int32_t>(codes, codes + n),
              (std::vector<int32_t>{E_unsupported_argument_value, E_unsupported_argument_value, E_invalid_context,
                                    E_invalid_context, E_index_out_of_range, E_invalid_context,
                                    E_malformatted_request, E_invalid_context,
                                    E_current_thread_does_not_have_a_message_queue}));
    // Gives back only the reference taken by the dlopen above; the global instance's own load
    // keeps the plug-in in place.
    dlclose(library);

    // Over a channel from outside the process, plugin_load is refused unless allowed, and then
    // only a file named in full that group and others cannot write is opened.
    struct Remote : OnivInterface {
        OnivRequestChannel channel;
        // No requests are expected on this channel, so whatever arrives is passed on as an answer
        // to a waiting call.
        void onivHandleMessage(const uint64_t* m) override { channel.pending.onivHandleMessage(m); }
    } remote;
    remote.channel.peer = &gi;
    remote.channel.idPrefix = 0;
    // Being registered as remote is the only thing that sets this channel apart. The receiver is
    // an ordinary object in the same process.
    const uint64_t remoteChannel = gi.registerRemoteChannel(&remote);
    OnivRequest reg;
    reg.beginWithMethodName("instanceRegistry_registerInstance", 0);
    reg.writer.putMemberString(kInstName, "client.remote");
    reg.writer.addMemberU64(kChannelId, remoteChannel);
    ASSERT_TRUE(sendRequestAndWaitForResponse(remote.channel, reg, false));
    // The answer's instId is not read; it is 3 because the plug-in's instance holds 2 and the
    // failed loads took no id. From here on the requests speak for client.remote.
    remote.channel.idPrefix = uint64_t(3) << 32;
    // Each load tried through this helper is expected to fail. It returns the code and hands back
    // the message, since both are needed to see at which step it stopped.
    auto remoteLoad = [&](const std::string& path, std::string& message) {
        OnivRequest load;
        load.beginWithMethodName("plugin_load", 0);
        load.writer.putMemberString(U64JsonMemberKey::make("path"), path);
        EXPECT_FALSE(sendRequestAndWaitForResponse(remote.channel, load, false)) << path;
        message = load.errorMessage;
        return load.errorCode;
    };
    std::string message;
    // Removed first, so that a value inherited from the surrounding shell cannot decide the
    // outcome.
    unsetenv("ONIV_ALLOW_PLUGIN_LOAD");
    testing::internal::CaptureStdout();
    // The refusal comes before the file is touched: if the plain library had been opened, the code
    // would be E_internal_error for the absent entry point.
    EXPECT_EQ(remoteLoad(VP_ONIV_PLAIN_LIBRARY, message), E_invalid_context);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ONIV_ALLOW_PLUGIN_LOAD=1"), std::string::npos);
    // Takes effect at once in the same process, so the variable is read at each load and not
    // remembered from the refusal above.
    setenv("ONIV_ALLOW_PLUGIN_LOAD", "1", 1);
    // Mode 0755 leaves writing to the owner alone, so this copy passes the check and gets as far
    // as the search for the entry point.
    const std::string ownersOnly = copyOf(dir, VP_ONIV_PLAIN_LIBRARY, "owners_only.so", 0755);
    // The first three rows fail the check of the file itself: one is writable by its group, one is
    // not an absolute path, and one is a directory. The last two reach the loader.
    for (const Case& c : std::vector<Case>{
             {groupWritable, E_error_loading_dso, "must be an absolute path of a regular file"},
             {relative, E_error_loading_dso, "must be an absolute path of a regular file"},
             {dir.path(), E_error_loading_dso, "must be an absolute path of a regular file"},
             // Nothing there: the loader's own message.
             {dir.file("missing.so"), E_error_loading_dso, "Failed to open DSO \"" + dir.file("missing.so") + "\""},
             {ownersOnly, E_internal_error, "Failed to find symbol \"onivInitPlugin\": "}}) {
        EXPECT_EQ(remoteLoad(c.path, message), c.code) << c.path;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
    }
    // The environment belongs to the whole process, so the variable is taken back for the tests
    // that run afterwards.
    unsetenv("ONIV_ALLOW_PLUGIN_LOAD");
}

namespace {
// A child process of Debian's python3: its first output line and its pid.
struct Python {
    FILE* out = nullptr;
    std::string line;
    // Blocks until the child has printed its first line, so whatever the script does before that
    // is finished on return. The script stands between single quotes for the shell and must
    // contain none. `exec` replaces the shell, so pclose waits for python itself.
    explicit Python(const std::string& script) {
        out = popen(("exec /usr/bin/python3 -c '" + script + "'").c_str(), "r");
        // At most 255 characters are kept. The scripts flush their output, because python buffers
        // what it writes to a pipe and the line would otherwise come only at its end.
        char buf[256];
        if (out && fgets(buf, sizeof buf, out)) line = buf;
    }
    // pclose waits until the child ends. `out` is cleared so that the destructor, coming after an
    // explicit close, finds nothing left to close.
    int close() {
        const int status = out ? pclose(out) : -1;
        out = nullptr;
        return status;
    }
    ~Python() { close(); }
};

// For calls whose answer is one number. 0 is returned for an error and for an empty result alike,
// so callers look at `code` to tell them apart.
uint64_t callU64(Client& c, const char* method, std::function<void(OnivU64JsonWriter&)> args, int32_t& code) {
    OnivRequest r;
    r.beginWithMethodName(method, 0);
    args(r.writer);
    const bool ok = sendRequestAndWaitForResponse(c.channel, r, false);
    code = r.errorCode;
    if (!ok) return 0;
    OnivU64JsonReader reader(r.resultBegin, r.resultEnd);
    // A first word with the top byte 0xCD means that the method returned no value; reading a
    // number from it would not work, so it counts as 0.
    return r.resultBegin[0] >> 56 == 0xCD ? 0 : reader.readU64();
}
} // namespace

TEST(GlobalInstance, TcpServerSwitchAgainstPythonSockets) {
    OnivGlobalInstance gi;
    Client c(gi);
    c.registerAs("client.switch");
    // A Python listener holds the first port of the range: the server takes the next free one.
    Python holder("import os,socket,time\n"
                  "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen()\n"
                  "print(s.getsockname()[1], os.getpid(), flush=True)\n"
                  "time.sleep(30)");
    size_t used = 0;
    // The line is "port pid". For "40001 1234" stoull reads 40001 and sets `used` to 5; the rest,
    // " 1234", then gives the pid, as stol skips the blank.
    const uint64_t held = std::stoull(holder.line, &used);
    const pid_t holderPid = pid_t(std::stol(holder.line.substr(used)));
    // Declared after `holder` and therefore destroyed before it: the child gets its signal first,
    // and the pclose in holder's destructor returns soon. In the other order the test would sit
    // out the child's 30 seconds of sleep.
    struct Stop {
        pid_t pid;
        ~Stop() { kill(pid, SIGTERM); } // the listener this test started
    } stopHolder{holderPid};
    int32_t code = 0;
    const uint64_t port = callU64(c, "tcpServer_start", [&](OnivU64JsonWriter& w) {
        // The range runs from the held port to 63 above it, which leaves room if other programs
        // occupy some of these ports as well.
        w.addMemberU64(kMaxPort, held + 63);
        w.addMemberU64(kMinPort, held);
    }, code);
    ASSERT_EQ(code, 0) << c.channel.lastErrorText;
    // Strictly greater, since the first port of the range is taken by the listener.
    EXPECT_GT(port, held);
    EXPECT_LE(port, held + 63);
    EXPECT_EQ(callU64(c, "tcpServer_getPort", [](OnivU64JsonWriter&) {}, code), port);
    // 70000 is no valid port, yet the answer is that a server is running: that check comes before
    // the ports are looked at. The same arguments give another code once the server has stopped.
    callU64(c, "tcpServer_start", [&](OnivU64JsonWriter& w) {
        w.addMemberU64(kMaxPort, 70000);
        w.addMemberU64(kMinPort, 1);
    }, code);
    EXPECT_EQ(code, E_server_already_running);
    // A Python client connects to the answered port, on the loopback address.
    const std::string connect = "import socket\n"
                                "try:\n"
                                "    s=socket.create_connection((\"127.0.0.1\"," + std::to_string(port) + "),2)\n"
                                "    print(\"connected\", s.getpeername()[0], flush=True)\n"
                                "except OSError as e:\n"
                                "    print(\"refused\", flush=True)\n";
    {
        // The block ends the client before the stop below, because its destructor waits for the
        // python process to finish.
        Python client(connect);
        EXPECT_EQ(client.line, "connected 127.0.0.1\n");
    }
    callU64(c, "tcpServer_stop", [](OnivU64JsonWriter&) {}, code);
    EXPECT_EQ(code, 0);
    {
        Python client(connect);
        // The same script as before, so the only difference is the stopped server: its port no
        // longer accepts connections.
        EXPECT_EQ(client.line, "refused\n");
    }
    callU64(c, "tcpServer_stop", [](OnivU64JsonWriter&) {}, code);
    EXPECT_EQ(code, E_server_not_running);
    EXPECT_EQ(c.channel.lastErrorText, "Cannot stop Oniv server. Oniv server is not running");
    // Every port of the range taken: the bind's code with the plain answer, and no server left.
    callU64(c, "tcpServer_start", [&](OnivU64JsonWriter& w) {
        // A range of one port, the one the listener still holds. It shows that a start without a
        // free port fails and does not move outside the range.
        w.addMemberU64(kMaxPort, held);
        w.addMemberU64(kMinPort, held);
    }, code);
    EXPECT_EQ(code, E_socket_error);
    EXPECT_EQ(c.channel.lastErrorText, "Failed to start Oniv server");
    callU64(c, "tcpServer_getPort", [](OnivU64JsonWriter&) {}, code);
    // The failed start left the switch in its stopped state, so a later start is not refused as a
    // second one.
    EXPECT_EQ(code, E_server_not_running);
    callU64(c, "tcpServer_start", [&](OnivU64JsonWriter& w) {
        w.addMemberU64(kMaxPort, 70000);
        w.addMemberU64(kMinPort, 1);
    }, code);
    // 70000 is above 65535 and does not fit a port number, which is found out before a socket is
    // bound.
    EXPECT_EQ(code, E_data_size_error);
    callU64(c, "tcpServer_start", [&](OnivU64JsonWriter& w) {
        w.addMemberU64(kMaxPort, 5);
        w.addMemberU64(kMinPort, 9);
    }, code);
    // Both numbers are valid ports but the maximum lies below the minimum, which is reported by a
    // different check than the oversized value.
    EXPECT_EQ(code, E_internal_error);
    EXPECT_EQ(c.channel.lastErrorText, "OnivTcpSocket::bindAndListen(): Invalid ports specified");
}

TEST(GlobalInstance, ExecutionStateOfAllInstancesFansOutAndSkipsTheUnable) {
    OnivGlobalInstance gi;
    // The handlers below capture a reference to their Core, so the array must live as long as the
    // instances. Each Core owns its instance, which ensures this, and all of them go before `gi`,
    // which is declared earlier.
    struct Core {
        std::unique_ptr<OnivLocalInstance> instance;
        bool enabled = true;
    } cores[2];
    for (int i = 0; i < 2; ++i) {
        Core& c = cores[i];
        c.instance.reset(new OnivLocalInstance(gi, "component.core" + std::to_string(i)));
        c.instance->decoder().registerFunction(
            "perInstanceExecution_setState",
            [&c, &gi](OnivReceivedRequest& r) {
                r.getOptionalArgBool(U64JsonMemberKey::make("enable"), c.enabled);
                // The handler has to send its answer itself, through the global instance. Without
                // this line the fan-out would get no reply from this core.
                gi.onivHandleMessage(r.setResponseVoid());
            },
            "{\"description\":\"x\"}", "Test");
        c.instance->decoder().registerFunction(
            "perInstanceExecution_getState",
            [&c, &gi](OnivReceivedRequest& r) {
                // The answer is written by hand as an object with one member, for example
                // {"enable":true}. count() is called once for that one member, and close()
                // completes the object before the answer is sent.
                OnivU64Buffer& out = r.beginResponseResult();
                U64ContainerBuilder o(out, true);
                OnivU64JsonWriter::putString(out, "enable");
                OnivU64JsonWriter::putBool(out, c.enabled);
                o.count();
                o.close();
                gi.onivHandleMessage(r.endResponse());
            },
            "{\"description\":\"x\"}", "Test");
    }
    // It is registered like the cores but knows neither of the two methods. The calls to all
    // instances must pass over it without failing.
    OnivLocalInstance plain(gi, "component.timer"); // no execution control
    Client dbg(gi);
    dbg.registerAs("client.dbg");
    const uint64_t core1 = cores[1].instance->instId();
    OnivRequest set;
    set.beginWithMethodName("perInstanceExecution_setStateAll", 0);
    // Only the second core is named, so the first must keep its state. Its unchanged `enabled`
    // shows that the set was respected.
    set.writer.addMemberU64List(U64JsonMemberKey::make("instanceSet"), {core1});
    set.writer.addMemberValue(U64JsonMemberKey::make("enable"), OnivValue::b(false));
    ASSERT_TRUE(sendRequestAndWaitForResponse(dbg.channel, set, false)) << dbg.channel.lastErrorText;
    EXPECT_TRUE(cores[0].enabled);
    EXPECT_FALSE(cores[1].enabled);
    OnivRequest get;
    get.beginWithMethodName("perInstanceExecution_getStateAll", 0);
    // Sent without an instanceSet, so the state of every able instance is asked for.
    ASSERT_TRUE(sendRequestAndWaitForResponse(dbg.channel, get, false));
    std::string text;
    u64JsonToJsonText(Plain, get.resultBegin, uint64_t(get.resultEnd - get.resultBegin), text);
    // The timer appears in neither list: an instance without execution control counts neither as
    // enabled nor as disabled.
    EXPECT_EQ(text, "{\"enabledSet\":[" + std::to_string(cores[0].instance->instId()) + "],\"disabledSet\":[" +
                        std::to_string(core1) + "]}");
    OnivRequest unknown;
    unknown.beginWithMethodName("perInstanceExecution_setStateAll", 0);
    // An explicitly named instance that does not exist is an error, unlike one that merely lacks
    // the methods.
    unknown.writer.addMemberU64List(U64JsonMemberKey::make("instanceSet"), {99});
    unknown.writer.addMemberValue(U64JsonMemberKey::make("enable"), OnivValue::b(true));
    EXPECT_FALSE(sendRequestAndWaitForResponse(dbg.channel, unknown, false));
    EXPECT_EQ(unknown.errorCode, E_unknown_instance_id);
    EXPECT_EQ(dbg.channel.lastErrorText, "Found an unknown instance id in instanceSet");
}

namespace {
constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kEvSrcId = U64JsonMemberKey::make("evSrcId");
constexpr U64JsonMemberKey kEcInstId = U64JsonMemberKey::make("ecInstId");
constexpr U64JsonMemberKey kEsId = U64JsonMemberKey::make("esId");

// The result of a call to instance 0 as JSON text, or "error <code>".
std::string callText(Client& c, const char* method, std::function<void(OnivU64JsonWriter&)> args) {
    OnivRequest r;
    r.beginWithMethodName(method, 0);
    args(r.writer);
    if (!sendRequestAndWaitForResponse(c.channel, r, false)) return "error " + std::to_string(r.errorCode);
    std::string text;
    u64JsonToJsonText(Plain, r.resultBegin, uint64_t(r.resultEnd - r.resultBegin), text);
    return text;
}

// A stream of `source` calling back `c`; its esId.
uint64_t subscribe(Client& c, const std::string& source, const std::string& fieldsJson = "") {
    int32_t code = 0;
    const std::string info =
        callText(c, "event_getEventSource", [&](OnivU64JsonWriter& w) { w.putMemberString(kName, source); });
    const size_t at = info.find("\"evSrcId\":");
    EXPECT_NE(at, std::string::npos) << info;
    // The searched text "evSrcId": with its quotes and colon has 10 characters, so at + 10 is the
    // first digit. stoull stops at the comma or brace behind the number.
    const uint64_t evSrcId = std::stoull(info.substr(at + 10));
    const uint64_t esId = callU64(c, "eventStream_create", [&](OnivU64JsonWriter& w) {
        w.addMemberU64(kEvSrcId, evSrcId);
        w.addMemberU64(kEcInstId, c.instId);
        if (fieldsJson == "EVENT") {
            static constexpr U64JsonMemberKey kFields = U64JsonMemberKey::make("fields");
            // The list is appended as raw words, past the writer's own member functions. The word
            // behind the params header must therefore be raised by hand, or the new member would
            // not be counted.
            OnivU64JsonWriter::putEncodedKey(*w.params, kFields);
            Words list = array({str("EVENT")});
            w.params->append(list.data(), list.size());
            ++(*w.params)[w.paramsHeaderIndex + 1];
        }
    }, code);
    EXPECT_EQ(code, 0);
    return esId;
}

// The events `c` received, each as "method params".
std::vector<std::string> events(Client& c) {
    std::vector<std::string> out;
    for (const Words& m : c.received) {
        OnivReceivedRequest r(m.data());
        std::string params;
        const U64JsonReader& p = r.params();
        // Two words, the header and the member count, stand before the first member. Going back
        // over them gives the start of the whole params object, which is what the conversion to
        // text needs.
        const uint64_t* first = p.firstMember - 2;
        u64JsonToJsonText(Plain, first, uint64_t(p.end - first), params);
        // An event that expects an answer is marked "REQ ", so the exact comparisons in the tests
        // also check that events come as notifications.
        out.push_back((r.isNotification() ? "" : "REQ ") + r.method + " " + params);
    }
    c.received.clear();
    return out;
}
} // namespace

TEST(GlobalInstance, RegistryEventsReachTheEnabledStreamsButNotTheLeavingOnesOwn) {
    OnivGlobalInstance gi;
    Client w(gi), w2(gi), x(gi), pair(gi);
    ASSERT_EQ(w.registerAs("client.watch"), 0);
    ASSERT_EQ(w2.registerAs("client.watch2"), 0);
    EXPECT_NE(callText(w, "event_getEventSources", [](OnivU64JsonWriter&) {}).find(
                  "{\"name\":\"ONIV_SHUTDOWN_LEAVE\",\"fields\":[],\"evSrcId\":2,"),
              std::string::npos);
    EXPECT_EQ(callText(w, "event_getEventSource", [](OnivU64JsonWriter& wr) { wr.putMemberString(kName, "NOPE"); }),
              "error " + std::to_string(E_unknown_event_source));
    const uint64_t es = subscribe(w, "ONIV_INSTANCE_REGISTRY_CHANGED");
    const uint64_t es2 = subscribe(w2, "ONIV_INSTANCE_REGISTRY_CHANGED", "EVENT");
    // Stream ids start at 0 and are counted over all clients, so the second client's stream is 1.
    EXPECT_EQ(es, 0u);
    EXPECT_EQ(es2, 1u);
    ASSERT_EQ(x.registerAs("client.x"), 0);
    // In the event "instId" is the stream's client and INST_ID the instance that changed: here
    // client.watch, 2, is told about client.x, 4.
    const std::vector<std::string> added{
        "ec_ONIV_INSTANCE_REGISTRY_CHANGED {\"instId\":2,\"time\":0,\"fields\":{\"EVENT\":\"added\",\"INST_ID\":4,"
        "\"INST_NAME\":\"client.x\"},\"esId\":0,\"sInstId\":0}"};
    EXPECT_EQ(events(w), added);
    // This stream was created with the field list, so INST_ID and INST_NAME are missing while the
    // rest of the event is the same.
    EXPECT_EQ(events(w2), std::vector<std::string>{"ec_ONIV_INSTANCE_REGISTRY_CHANGED {\"instId\":3,\"time\":0,"
                                                   "\"fields\":{\"EVENT\":\"added\"},\"esId\":1,\"sInstId\":0}"});
    // A disabled stream hears nothing; the leaving instance's own stream gets no "removed".
    int32_t code = 0;
    // Disabled and not destroyed: the stream keeps its id and is switched on again below.
    callU64(w2, "eventStream_disable", [&](OnivU64JsonWriter& wr) { wr.addMemberU64(kEsId, es2); }, code);
    EXPECT_EQ(code, 0);
    callU64(w2, "eventStream_enable", [&](OnivU64JsonWriter& wr) { wr.addMemberU64(kEsId, 9); }, code);
    EXPECT_EQ(code, E_unknown_event_stream_id);
    // The caller removes itself and still gets its answer. Its stream 0 ends with it, which frees
    // that id for later.
    EXPECT_EQ(w.unregister(w.instId), 0);
    EXPECT_TRUE(events(w).empty());
    EXPECT_TRUE(events(w2).empty());
    callU64(w2, "eventStream_enable", [&](OnivU64JsonWriter& wr) { wr.addMemberU64(kEsId, es2); }, code);
    // Two instances leaving with their channel: two events, ascending instId.
    pair.registerAs("client.p");
    // Puts a second instance on the same channel. client.p took the freed id 2, and client.q
    // becomes 5.
    pair.channel.idPrefix = 0;
    pair.registerAs("client.q");
    // Throws away the two "added" events, so that only the removals are counted.
    events(w2);
    gi.unregisterChannel(pair.channelId);
    const std::vector<std::string> got = events(w2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("{\"EVENT\":\"removed\"}"), std::string::npos) << got[0];
    Client w3(gi), r(gi);
    ASSERT_EQ(w3.registerAs("client.w3"), 0);
    // The stream of the instance that left went with it: its id is taken again.
    EXPECT_EQ(subscribe(w3, "ONIV_INSTANCE_REGISTRY_CHANGED"), 0u);
    // Here r takes the freed id 2 and s the new id 6, so the ascending order of ids is also the
    // order in which they registered.
    r.registerAs("client.r");
    r.channel.idPrefix = 0;
    r.registerAs("client.s");
    events(w3);
    gi.unregisterChannel(r.channelId);
    // This stream sends all fields, which allows the check by name that the stream with only EVENT
    // could not give.
    const std::vector<std::string> removed = events(w3);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_NE(removed[0].find("\"INST_NAME\":\"client.r\""), std::string::npos) << removed[0];
    EXPECT_NE(removed[1].find("\"INST_NAME\":\"client.s\""), std::string::npos) << removed[1];
}

// A closing channel's instances leave one by one, each by a request to instance 0 that the
// message log shows; a listener told of the first finds the second still registered.
TEST(GlobalInstance, AClosingChannelUnregistersItsInstancesOneRequestAtATime) {
    OnivGlobalInstance gi;
    Client w(gi), pair(gi);
    ASSERT_EQ(w.registerAs("client.watch"), 0);
    subscribe(w, "ONIV_INSTANCE_REGISTRY_CHANGED");
    ASSERT_EQ(pair.registerAs("client.p"), 0);
    pair.channel.idPrefix = 0;
    ASSERT_EQ(pair.registerAs("client.q"), 0);
    // Clears what the two registrations produced. The callback is installed after this, so it sees
    // the removals only.
    events(w);
    std::vector<std::string> seen;
    // Takes a picture of the registry each time an event arrives. As the delivery is a direct
    // call, the picture shows the state between the two removals and not the one after both.
    w.onReceived = [&] {
        std::string at;
        for (const std::string& n : names(gi.listInstances("client"))) at += n + " ";
        seen.push_back(at);
    };
    gi.setLogMessages(1);
    testing::internal::CaptureStdout();
    gi.unregisterChannel(pair.channelId);
    const std::string log = testing::internal::GetCapturedStdout();
    gi.setLogMessages(0);
    // At the first event instance 3 is gone and 4 still listed; at the second only the watcher is
    // left. Removing both before telling anyone would give the last text twice.
    EXPECT_EQ(seen, (std::vector<std::string>{"2:client.watch 4:client.q ", "2:client.watch "}));
    // The global instance is both sender and target: it asks itself, through the same request a
    // client would send.
    const std::string req = " framework.GlobalInstance -> framework.GlobalInstance instanceRegistry_unregisterInstance(";
    const size_t first = log.find(req + "\"instId\":0,\"aInstId\":3)\n");
    const size_t firstAnswer = log.find(": framework.GlobalInstance <- result=null\n", first);
    const size_t second = log.find(req + "\"instId\":0,\"aInstId\":4)\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    // The answer to the first removal comes before the second request. If that answer were
    // missing, find would return npos, the largest value, and the comparison would fail as well.
    EXPECT_LT(firstAnswer, second) << log;
}

// A callback of the "removed" event that fails takes nothing back: the instance has left, so its
// caller is told so, the failure is logged, and the streams after it still hear of the removal.
TEST(GlobalInstance, AFailedRemovedCallbackIsLoggedAndTheRemovalStands) {
    OnivGlobalInstance gi;
    Client refusing(gi), watch(gi), leaving(gi);
    ASSERT_EQ(refusing.registerAs("client.refusing"), 0);
    int32_t code = 0;
    const std::string info = callText(refusing, "event_getEventSource", [](OnivU64JsonWriter& w) {
        w.putMemberString(kName, "ONIV_INSTANCE_REGISTRY_CHANGED");
    });
    const uint64_t evSrcId = std::stoull(info.substr(info.find("\"evSrcId\":") + 10));
    static constexpr U64JsonMemberKey kSyncEc = U64JsonMemberKey::make("syncEc");
    callU64(refusing, "eventStream_create", [&](OnivU64JsonWriter& w) {
        w.addMemberU64(kEvSrcId, evSrcId);
        w.addMemberU64(kEcInstId, refusing.instId);
        // Without this the callback would be a notification and the refusal below would never be
        // sent.
        w.addMemberValue(kSyncEc, OnivValue::b(true)); // its callbacks wait for their answers
    }, code);
    ASSERT_EQ(code, 0);
    // Switched on before the other two register, so the refused callbacks of their "added" events
    // must not spoil those registrations either.
    refusing.receiver.refuse = true;
    ASSERT_EQ(watch.registerAs("client.watch"), 0);
    subscribe(watch, "ONIV_INSTANCE_REGISTRY_CHANGED", "EVENT");
    ASSERT_EQ(leaving.registerAs("client.leaving"), 0);
    // Both lists are emptied, so that what is counted below comes from the removal alone.
    events(watch);
    events(refusing);
    testing::internal::CaptureStdout();
    EXPECT_EQ(leaving.unregister(leaving.instId), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("event callback ec_ONIV_INSTANCE_REGISTRY_CHANGED to instId " +
                       std::to_string(refusing.instId) + " failed"),
              std::string::npos)
        << log;
    // The failing stream was called once and not tried again.
    EXPECT_EQ(events(refusing).size(), 1u);
    // The watcher's stream has the id 1, created after the refusing one with 0, so it comes later
    // in the order and shows that the failure did not end the round.
    EXPECT_EQ(events(watch), std::vector<std::string>{"ec_ONIV_INSTANCE_REGISTRY_CHANGED {\"instId\":3,\"time\":0,"
                                                      "\"fields\":{\"EVENT\":\"removed\"},\"esId\":1,\"sInstId\":0}"});
    EXPECT_EQ(names(gi.listInstances("")), (std::vector<std::string>{"0:framework.GlobalInstance", "2:client.refusing",
                                                                      "3:client.watch"}));
}

TEST(GlobalInstance, RegistryStreamsFilterTheirEventsByInstIdRanges) {
    OnivGlobalInstance gi;
    Client w(gi), x(gi), y(gi), z(gi);
    ASSERT_EQ(w.registerAs("client.watch"), 0);
    const uint64_t es = subscribe(w, "ONIV_INSTANCE_REGISTRY_CHANGED", "EVENT");
    static constexpr U64JsonMemberKey kAspect = U64JsonMemberKey::make("aspect");
    static constexpr U64JsonMemberKey kRanges = U64JsonMemberKey::make("ranges");
    // An empty list removes the filter of that aspect. The code is returned so that accepted and
    // refused settings can be checked in the same form.
    auto setRanges = [&](uint64_t esId, const std::string& aspect, const std::vector<uint64_t>& ranges) {
        int32_t code = 0;
        callU64(w, "eventStream_setTraceRanges", [&](OnivU64JsonWriter& wr) {
            wr.putMemberString(kAspect, aspect);
            wr.addMemberU64(kEsId, esId);
            wr.addMemberU64List(kRanges, ranges);
        }, code);
        return code;
    };
    // INST_ID is tested even by a stream that sends only EVENT; strings cannot be ranged.
    EXPECT_EQ(setRanges(es, "INST_ID", {4, 4, ~uint64_t(0)}), 0);
    // Three numbers are a complete range, so this refusal is due to the aspect; the next one has
    // only two numbers and fails although the aspect is right.
    EXPECT_EQ(setRanges(es, "INST_NAME", {0, 1, 1}), E_not_supported_for_event_source);
    EXPECT_EQ(setRanges(es, "INST_ID", {0, 1}), E_not_supported_for_event_source);
    // An unknown stream is reported even with an empty list, which asks for no range at all.
    EXPECT_EQ(setRanges(es + 7, "INST_ID", {}), E_unknown_event_stream_id);
    ASSERT_EQ(x.registerAs("client.x"), 0);
    ASSERT_EQ(y.registerAs("client.y"), 0);
    ASSERT_EQ(y.instId, 4u);
    // One event for two registrations, and it is y's. The filter looked at INST_ID although the
    // event that was sent carries only EVENT.
    EXPECT_EQ(events(w), std::vector<std::string>{"ec_ONIV_INSTANCE_REGISTRY_CHANGED {\"instId\":2,\"time\":0,"
                                                  "\"fields\":{\"EVENT\":\"added\"},\"esId\":0,\"sInstId\":0}"});
    // The filter holds for removals as well: x with id 3 goes unnoticed, y with id 4 is reported.
    EXPECT_EQ(x.unregister(x.instId), 0);
    EXPECT_TRUE(events(w).empty());
    EXPECT_EQ(y.unregister(y.instId), 0);
    EXPECT_EQ(events(w).size(), 1u);
    // An empty list lets every event through again.
    EXPECT_EQ(setRanges(es, "INST_ID", {}), 0);
    ASSERT_EQ(z.registerAs("client.z"), 0);
    EXPECT_EQ(events(w).size(), 1u);
}

TEST(GlobalInstance, ShutdownEventsAreSentAtDestruction) {
    // Held by pointer so that the test can end the global instance at a chosen point while the
    // client, its receiver included, is still alive to be told.
    auto gi = std::make_unique<OnivGlobalInstance>();
    Client w(*gi);
    ASSERT_EQ(w.registerAs("client.watch"), 0);
    // LEAVE is subscribed first and gets stream 0, ENTER gets 1. That ENTER still arrives first
    // shows that the order comes from the shutdown and not from the stream ids.
    subscribe(w, "ONIV_SHUTDOWN_LEAVE");
    subscribe(w, "ONIV_SHUTDOWN_ENTER");
    gi.reset();
    // Reads only the copies the client kept, so this works although the global instance no longer
    // exists.
    EXPECT_EQ(events(w), (std::vector<std::string>{
                             "ec_ONIV_SHUTDOWN_ENTER {\"instId\":2,\"time\":0,\"fields\":{},\"esId\":1,\"sInstId\":0}",
                             "ec_ONIV_SHUTDOWN_LEAVE {\"instId\":2,\"time\":0,\"fields\":{},\"esId\":0,\"sInstId\":0}"}));
}

TEST(GlobalInstance, RemoteChannelsRegisterAnyNameAsItIs) {
    OnivGlobalInstance gi;
    Client local(gi), remote(gi, true);
    ASSERT_EQ(local.registerAs("component.root.ram"), 0);
    // The names include empty levels, a leading and a trailing dot, a level starting with a digit
    // and a dash; no form is rejected or changed.
    for (const char* any : {"a..b", ".x", "component.root", "client", "client.", "client.1a", "client.a-b"}) {
        Client c(gi, true);
        ASSERT_EQ(c.registerAs(any), 0) << any;
        EXPECT_EQ(c.name, any);
        // Unregistered while its client still exists, so no entry is left that leads to the
        // receiver of an earlier round.
        EXPECT_EQ(c.unregister(c.instId), 0) << any;
    }
    // The engine's name takes entry 1 whoever registers it.
    Client engine(gi, true);
    ASSERT_EQ(engine.registerAs("framework.SimulationEngine"), 0);
    EXPECT_EQ(engine.instId, 1u);
    ASSERT_EQ(remote.registerAs("client.dbg.view_2"), 0);
    EXPECT_EQ(remote.unregister(remote.instId), 0);
    // "component.root" from the loop would show up here if its removal had not worked.
    EXPECT_EQ(names(gi.listInstances("component")), std::vector<std::string>{"2:component.root.ram"});
}

// Any caller may remove any instance, 0 and 1 included; their ids are not handed out again,
// except 1 to the engine's name, and the registry still answers.
TEST(GlobalInstance, AnyCallerUnregistersAnyInstanceAndIdsZeroAndOneStayOut) {
    OnivGlobalInstance gi;
    Client engine(gi), local(gi), remote(gi, true);
    ASSERT_EQ(engine.registerAs("framework.SimulationEngine"), 0);
    ASSERT_EQ(local.registerAs("component.a"), 0);
    ASSERT_EQ(remote.registerAs("client.r"), 0);
    // The caller is a remote client and the target a local component: neither origin nor ownership
    // is looked at.
    EXPECT_EQ(remote.unregister(local.instId), 0);
    EXPECT_EQ(remote.unregister(1), 0);
    // The entry of the global instance itself goes, but the object goes on handling requests, as
    // this answer and the following calls show.
    EXPECT_EQ(remote.unregister(0), 0);
    EXPECT_EQ(names(gi.listInstances("")), std::vector<std::string>{"3:client.r"});
    EXPECT_EQ(remote.unregister(0), E_unknown_instance_id);
    EXPECT_EQ(remote.channel.lastErrorText, "instance with this id is not registered in the instance registry");
    Client x(gi), y(gi), again(gi);
    ASSERT_EQ(x.registerAs("component.x"), 0);
    ASSERT_EQ(y.registerAs("component.y"), 0);
    // Of the freed ids 2, 1 and 0 only 2 is given out again. y therefore gets the new number 4 and
    // not 1 or 0.
    EXPECT_EQ(x.instId, 2u);
    EXPECT_EQ(y.instId, 4u);
    ASSERT_EQ(again.registerAs("framework.SimulationEngine"), 0);
    // The name, not the order of freeing, decides here: 1 has been waiting for it since the engine
    // was removed.
    EXPECT_EQ(again.instId, 1u);
    EXPECT_EQ(names(gi.listInstances("")),
              (std::vector<std::string>{"1:framework.SimulationEngine", "2:component.x", "3:client.r", "4:component.y"}));
}

// The channel table as the connection layer reaches it: a registered channel's interface, an
// unknown or freed id refused; a plug-in's registration refusing what it cannot use.
TEST(GlobalInstanceChannels, InterfacesAreFoundByChannelIdAndPluginCallsCheckTheirArguments) {
    OnivGlobalInstance gi;
    struct Sink : OnivInterface {
        void onivHandleMessage(const uint64_t*) override {}
    } sink;
    const uint64_t id = gi.registerChannel(&sink);
    EXPECT_EQ(gi.getChannelInterface(id), &sink);
    // One id just behind the only registered channel and the largest possible one, so both ends of
    // the unknown range are covered.
    for (uint64_t bad : {id + 1, uint64_t(~0ull)}) {
        try {
            gi.getChannelInterface(bad);
            // Reached only if the call did not throw; the loop then goes on to the other id.
            ADD_FAILURE() << bad;
        } catch (const OnivInternalError& e) {
            EXPECT_EQ(e.getMessage(), "Invalid channelId") << bad;
        }
    }
    gi.unregisterChannel(id);
    // A freed id is refused like one never given out, so a stale id does not lead to the old
    // interface.
    EXPECT_THROW(gi.getChannelInterface(id), OnivErrorException);

    // `none` has no function at all, `some` has just the second one. The entries below accept
    // `some` as a usable table and reject `none`.
    OnivCChannelFunctions none{nullptr, nullptr, nullptr};
    OnivCChannelFunctions some{nullptr, [](void*, const uint64_t*) { return int32_t(0); }, nullptr};
    // The connection block's entries and the plug-in forms answer alike.
    struct Entries {
        const char* name;
        int32_t (*registerChannel)(void*, const OnivCChannelFunctions*, uint64_t*);
        int32_t (*unregisterChannel)(void*, uint64_t);
    } entries[] = {{"connection block", &onivCRegisterChannel, &onivCUnregisterChannel},
                   {"plug-in", &registerCChannelForPlugin, &unregisterChannelForPlugin}};
    for (const Entries& e : entries) {
        SCOPED_TRACE(e.name);
        // A recognisable value: it must still be 77 at the end, as a refused registration writes
        // no channel id.
        uint64_t out = 77;
        EXPECT_EQ(e.registerChannel(nullptr, nullptr, &out), E_unsupported_argument_value);
        EXPECT_EQ(e.registerChannel(nullptr, &none, &out), E_unsupported_argument_value);
        // The context is null in all three calls. It is reported only here, where the table is
        // usable, so the functions are checked before the context.
        EXPECT_EQ(e.registerChannel(nullptr, &some, &out), E_invalid_context);
        EXPECT_EQ(e.unregisterChannel(nullptr, 0), E_invalid_context);
        EXPECT_EQ(out, 77u);
    }
}
