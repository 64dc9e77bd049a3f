// Debug-server codec and calls. Ratios reported as counters, each against a baseline measured
// in the same run:
//   ratio_to_word_loop   findMember of the 32nd of 32 members, then mixed readU64 of its value
//                        and seven more, / a plain loop over the same words (goal <= 3)
//   ratio_to_direct      a whole in-process call (build, send, answer, evaluate) / a direct
//                        call of the peer with a prebuilt message (goal <= 3); allocs_per_call
//   ratio_to_pingpong    a call answered from another thread / a bare condition-variable
//                        ping-pong between two threads (goal <= 1.5)
//   ratio_to_jsonvalue   build and read back a 10-member request in the word form / the same
//                        through mfw::JSONValue (goal <= 0.5)
//   ratio_to_streamwriter  Plain text of a 1 KiB response / mfw::JSONStreamWriter on the same
//                        value (goal <= 1)
//   ratio_to_handler     decoder dispatch of a no-op function / a direct call of the handler
//                        with the decoded request; allocs_per_message
//   ratio_to_target      one message routed through the global instance / a direct call of the
//                        target's onivHandleMessage (goal <= 1.5, allocs_per_route 0)
//   ratio_4_to_1         routed messages per second with four threads / with one (goal >= 1)
//   ratio_1000_to_10     getList of 1,000 instances / of 10 (linear: about 100)
#include "dbgsrv/global_instance.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_function_decoder.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/u64_json_text.h"
#include "mfw/json.h"
#include "mfw/json_writer.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "thread_time.h"

using bench::gAllocations;

namespace {

using Clock = std::chrono::steady_clock;
using namespace oniv;
using namespace oniv::r0master;

template <class F>
double nsPerCall(F&& f, std::size_t n) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

using bench::cpuNsPerCall;
using bench::threadNs;

// An object of 32 members "m00".."m31" whose values mix the number encodings.
std::vector<uint64_t> thirtyTwoMembers() {
    OnivU64Buffer b;
    U64ContainerBuilder o(b, true);
    for (int i = 0; i < 32; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "m%02d", i);
        OnivU64JsonWriter::putString(b, name);
        if (i == 31) {
            U64ContainerBuilder a(b, false);
            for (uint64_t k = 0; k < 8; ++k) {
                OnivU64JsonWriter::putU64(b, k % 2 ? (k << 61) : k); // one- and two-word forms
                a.count();
            }
            a.close();
        } else {
            OnivU64JsonWriter::putU64(b, uint64_t(i) << (i % 2 ? 61 : 0));
        }
        o.count();
    }
    o.close();
    return b.words();
}

void BM_FindMemberAndRead(benchmark::State& state) {
    const std::vector<uint64_t> words = thirtyTwoMembers();
    const U64JsonMemberKey key = U64JsonMemberKey::make("m31");
    const size_t n = 2000000;
    uint64_t sink = 0;
    const double base = cpuNsPerCall(
        [&](size_t) {
            // The same words visited by a plain loop: look at each, add the numbers.
            const uint64_t* p = words.data();
            const uint64_t* const e = p + words.size();
            uint64_t s = 0;
            for (; p < e; ++p) s += *p >> 60 == 0xC ? p[1] : *p;
            sink += s;
            benchmark::DoNotOptimize(sink);
        },
        n);
    double mine = 0;
    for (auto _ : state) {
        mine = cpuNsPerCall(
            [&](size_t) {
                OnivU64JsonReader r(words);
                U64JsonReader o = r.openObject();
                o.findMember(key);
                U64ArrayCursor a = r.openArray();
                uint64_t s = 0;
                for (uint64_t k = 0; k < a.count; ++k) s += r.readU64();
                sink += s;
                benchmark::DoNotOptimize(sink);
            },
            n);
    }
    state.counters["ns_per_lookup"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_word_loop"] = mine / base;
}
BENCHMARK(BM_FindMemberAndRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// A handler as instances have them: reads the method and the instId argument of the request
// and writes its response; answers at once when it has a channel to answer to.
struct EchoPeer : OnivInterface {
    OnivRequestChannel* channel = nullptr;
    OnivU64Buffer response;
    std::string method;
    __attribute__((noinline)) void onivHandleMessage(const uint64_t* message) override {
        OnivU64JsonReader r(message + 3, message + (message[0] & 0xFFFFFFFFFFFFull));
        r.readString(method);
        U64JsonReader params = r.openObject();
        uint64_t instId = 0;
        params.getMandatoryMemberU64(U64JsonMemberKey::make("instId"), instId);
        response.clear();
        uint64_t* w = response.grow(4);
        w[1] = message[1];
        w[2] = message[1] >> 32;
        OnivU64JsonWriter::putU64(response, instId + 6);
        response[0] = 0xE220000000000000ull | response.size();
        if (channel) channel->pending.onivHandleMessage(response.data());
    }
};

void BM_InProcessRoundTrip(benchmark::State& state) {
    const size_t n = 500000;
    EchoPeer direct;
    OnivU64Buffer prebuilt;
    OnivU64JsonWriter w;
    w.beginRequest(prebuilt, "simulationTime_get", 1);
    w.endMessage();
    OnivInterface* target = &direct;
    benchmark::DoNotOptimize(target);
    auto peerCall = [&](size_t) { target->onivHandleMessage(prebuilt.data()); };

    OnivRequestChannel channel;
    EchoPeer peer;
    peer.channel = &channel;
    channel.peer = &peer;
    auto call = [&](size_t) {
        OnivRequest request;
        request.beginWithMethodName("simulationTime_get", 1);
        sendRequestAndWaitForResponse(channel, request, true);
        benchmark::DoNotOptimize(*request.resultBegin);
    };
    call(0); // the peer's and the pending set's buffers grow once, on the first call
    peerCall(0);
    double mine = 0, base = 0;
    uint64_t allocs = 0;
    for (auto _ : state) {
        // The two sides take 100 short turns of 5,000 calls, each keeping its fewest processor
        // ns, so that a slow stretch of the shared core falls on both.
        const auto best = bench::bestCpuNsPair(call, peerCall, n / 100, 100);
        mine = best.first;
        base = best.second;
        const uint64_t a0 = gAllocations.load();
        for (size_t i = 0; i < n; ++i) call(i);
        allocs = gAllocations.load() - a0;
    }
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
    state.counters["allocs_per_call"] = double(allocs) / double(n);
}
BENCHMARK(BM_InProcessRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AnswerFromAnotherThread(benchmark::State& state) {
    const size_t n = 20000;
    // Baseline: one condition variable each way, as bare as a ping-pong gets.
    double base = 0;
    {
        std::mutex m;
        std::condition_variable cv;
        uint64_t ping = 0, pong = 0;
        bool stop = false;
        std::thread other([&] {
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                cv.wait(l, [&] { return ping != pong || stop; });
                if (stop) return;
                pong = ping;
                cv.notify_all();
            }
        });
        base = nsPerCall(
            [&](size_t i) {
                std::unique_lock<std::mutex> l(m);
                ping = i + 1;
                cv.notify_all();
                cv.wait(l, [&] { return pong == ping; });
            },
            n);
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        cv.notify_all();
        other.join();
    }
    // The same exchange as a debug-server call whose answer comes from a serving thread.
    OnivRequestChannel channel;
    struct Handoff : OnivInterface {
        std::mutex m;
        std::condition_variable cv;
        uint64_t id = 0;
        bool has = false, stop = false;
        void onivHandleMessage(const uint64_t* message) override {
            std::lock_guard<std::mutex> l(m);
            id = message[1];
            has = true;
            cv.notify_one();
        }
    } handoff;
    channel.peer = &handoff;
    std::thread server([&] {
        uint64_t response[5] = {0xE220000000000005ull, 0, 0, 0, 7};
        for (;;) {
            {
                std::unique_lock<std::mutex> l(handoff.m);
                handoff.cv.wait(l, [&] { return handoff.has || handoff.stop; });
                if (handoff.stop) return;
                handoff.has = false;
                response[1] = handoff.id;
            }
            channel.pending.onivHandleMessage(response);
        }
    });
    double mine = 0;
    for (auto _ : state) {
        mine = nsPerCall(
            [&](size_t) {
                OnivRequest request;
                request.beginWithMethodName("simulationTime_get", 1);
                sendRequestAndWaitForResponse(channel, request, true);
            },
            n);
    }
    {
        std::lock_guard<std::mutex> l(handoff.m);
        handoff.stop = true;
    }
    handoff.cv.notify_one();
    server.join();
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_pingpong"] = mine / base;
}
BENCHMARK(BM_AnswerFromAnotherThread)->Iterations(1)->Unit(benchmark::kMillisecond);

const char* const kNames[10] = {"instId", "address", "size", "spaceId", "count", "flags", "mode", "width", "label", "tag"};

void BM_BuildAndReadRequest(benchmark::State& state) {
    const size_t n = 300000;
    U64JsonMemberKey keys[10];
    for (int i = 0; i < 10; ++i) keys[i] = U64JsonMemberKey::make(kNames[i]);
    uint64_t sink = 0;
    const double base = cpuNsPerCall(
        [&](size_t i) {
            mfw::JSONValue params = mfw::JSONValue::makeObject();
            for (int k = 0; k < 9; ++k) params[kNames[k]] = mfw::JSONValue(static_cast<unsigned long long>(i + k));
            params[kNames[9]] = mfw::JSONValue("memory");
            mfw::JSONValue request = mfw::JSONValue::makeObject();
            request["method"] = mfw::JSONValue("memory_read");
            request["params"] = std::move(params);
            const mfw::JSONValue& p = request.getMember("params");
            for (int k = 0; k < 9; ++k) sink += p.getMember(kNames[k]).getUInt64();
            sink += p.getMember(kNames[9]).getString().size();
            benchmark::DoNotOptimize(sink);
        },
        n);
    double mine = 0;
    for (auto _ : state) {
        mine = cpuNsPerCall(
            [&](size_t i) {
                OnivU64Buffer b;
                OnivU64JsonWriter w;
                w.beginRequest(b, "memory_read", i);
                for (int k = 1; k < 9; ++k) w.addMemberU64(keys[k], i + k);
                w.putMemberString(keys[9], "memory");
                w.endMessage();
                OnivReceivedRequest r(b.data(), b.data() + b.size());
                for (int k = 0; k < 9; ++k) {
                    uint64_t v = 0;
                    r.getMandatoryArgU64(keys[k], v);
                    sink += v;
                }
                std::string text;
                r.getMandatoryArgString(keys[9], text);
                sink += text.size();
                benchmark::DoNotOptimize(sink);
            },
            n);
    }
    state.counters["ns_per_request"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_jsonvalue"] = mine / base;
}
BENCHMARK(BM_BuildAndReadRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResponseToPlainText(benchmark::State& state) {
    // A response of about 1 KiB of words: an array of resource records.
    mfw::JSONValue result = mfw::JSONValue::makeArray();
    for (int i = 0; i < 8; ++i) {
        mfw::JSONValue r = mfw::JSONValue::makeObject();
        r["rscId"] = mfw::JSONValue(i);
        r["name"] = mfw::JSONValue("R" + std::to_string(i));
        r["bitWidth"] = mfw::JSONValue(64);
        r["value"] = mfw::JSONValue(0x123456789ull * unsigned(i + 1));
        r["description"] = mfw::JSONValue("General-purpose register");
        result.pushBack(r);
    }
    OnivU64Buffer response;
    uint64_t* w = response.grow(4);
    w[1] = 1;
    jsonValueToU64(result, response);
    response[0] = 0xE220000000000000ull | response.size();
    mfw::JSONValue message = mfw::JSONValue::makeObject();
    message["jsonrpc"] = mfw::JSONValue("2.0");
    message["id"] = mfw::JSONValue(1);
    message["result"] = result;
    const size_t n = 50000;
    std::string text;
    mfw::JSONStreamWriter writer;
    const double base = cpuNsPerCall(
        [&](size_t) {
            text.clear();
            writer.writeTo(text, message);
            benchmark::DoNotOptimize(text.data());
        },
        n);
    double mine = 0;
    for (auto _ : state) {
        mine = cpuNsPerCall(
            [&](size_t) {
                text.clear();
                u64JsonToJsonText(Plain, response.data(), response.size(), text);
                benchmark::DoNotOptimize(text.data());
            },
            n);
    }
    state.counters["response_bytes"] = double(response.size() * 8);
    state.counters["ns_per_text"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_streamwriter"] = mine / base;
}
BENCHMARK(BM_ResponseToPlainText)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DecoderDispatch(benchmark::State& state) {
    struct Sink : OnivInterface {
        uint64_t words = 0;
        void onivHandleMessage(const uint64_t* m) override { words += m[0] & 0xFFFFFFFFFFFFull; }
    } sink;
    OnivFunctionDecoder decoder;
    decoder.setRemoteOnivInterface(&sink);
    OnivFunctionDecoder::Handler handler = [&](OnivReceivedRequest& r) { sink.onivHandleMessage(r.setResponseVoid()); };
    decoder.registerFunction("noop_call", handler, "{\"description\":\"Nothing.\"}", "Bench");
    OnivU64Buffer message;
    OnivU64JsonWriter w;
    w.beginRequest(message, "noop_call", 3);
    w.notification = false;
    w.endMessage();
    const size_t n = 500000;
    const double base = cpuNsPerCall(
        [&](size_t) {
            OnivReceivedRequest r(message.data(), message.data() + message.size());
            handler(r);
        },
        n);
    double mine = 0;
    uint64_t allocs = 0;
    for (auto _ : state) {
        const uint64_t a0 = gAllocations.load();
        mine = cpuNsPerCall([&](size_t) { decoder.onivHandleMessage(message.data()); }, n);
        allocs = gAllocations.load() - a0;
    }
    state.counters["ns_per_message"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_handler"] = mine / base;
    state.counters["allocs_per_message"] = double(allocs) / double(n);
}
BENCHMARK(BM_DecoderDispatch)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads the message's first word and writes nothing shared, so threads do not meet in the
// target. DoNotOptimize on the word would let the compiler name it in memory and load nothing.
struct CountingTarget : OnivInterface {
    __attribute__((noinline, aligned(64))) void onivHandleMessage(const uint64_t* m) override {
        const uint64_t first = m[0];
        asm volatile("" : : "r"(first));
    }
};

// Registers `target` under `name` through a channel of its own and returns its instId.
uint64_t registerTarget(OnivGlobalInstance& gi, OnivInterface* target, const std::string& name) {
    const uint64_t channelId = gi.registerChannel(target);
    struct Catch : OnivInterface {
        OnivRequestChannel channel;
        void onivHandleMessage(const uint64_t* m) override { channel.pending.onivHandleMessage(m); }
    } answers;
    answers.channel.peer = &gi;
    const uint64_t own = gi.registerChannel(&answers);
    OnivRequest r;
    r.beginWithMethodName("instanceRegistry_registerInstance", 0);
    r.writer.putMemberString(U64JsonMemberKey::make("instName"), name);
    r.writer.addMemberU64(U64JsonMemberKey::make("channelId"), own);
    sendRequestAndWaitForResponse(answers.channel, r, true);
    OnivU64JsonReader reader(r.resultBegin, r.resultEnd);
    U64JsonReader o = reader.openObject();
    InstanceInfo info;
    readInstanceInfo(o, info);
    gi.unregisterChannel(own); // also unregisters the instance: register it again on its target
    OnivRequest again;
    again.beginWithMethodName("instanceRegistry_registerInstance", 0);
    again.writer.putMemberString(U64JsonMemberKey::make("instName"), name);
    again.writer.addMemberU64(U64JsonMemberKey::make("channelId"), channelId);
    OnivRequestChannel quiet;
    quiet.peer = &gi;
    quiet.timeout = std::chrono::milliseconds(1);
    try {
        sendRequestAndWaitForResponse(quiet, again, true); // its answer goes to the target
    } catch (const OnivErrorException&) {
    }
    (void)info;
    for (const InstanceInfo& i : gi.listInstances(name))
        if (i.instName == name) return i.instId;
    return 0;
}

// Out of line and aligned, so the ratio does not follow where the linker puts the loops.
__attribute__((noinline, aligned(64))) double directNs(OnivInterface* target, const uint64_t* message, size_t n) {
    return cpuNsPerCall([&](size_t) { target->onivHandleMessage(message); }, n);
}
__attribute__((noinline, aligned(64))) double routedNs(OnivGlobalInstance& gi, const uint64_t* message, size_t n) {
    return cpuNsPerCall([&](size_t) { gi.onivHandleMessage(message); }, n);
}

void BM_RoutedMessage(benchmark::State& state) {
    OnivGlobalInstance gi;
    CountingTarget target;
    const uint64_t instId = registerTarget(gi, &target, "component.target");
    OnivU64Buffer message;
    OnivU64JsonWriter w;
    w.beginRequest(message, "noop", instId);
    w.endMessage(); // a notification: the target answers nothing
    OnivInterface* direct = &target;
    benchmark::DoNotOptimize(direct);
    // The two sides take 40 short turns (the same 2,000,000 calls each as one long run), each
    // keeping its best, so that a stretch of the shared machine's load falls on both.
    const size_t n = 50000;
    const int turns = 40;
    double base = 1e30, mine = 1e30;
    uint64_t allocs = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            base = std::min(base, directNs(direct, message.data(), n));
            const uint64_t a0 = gAllocations.load();
            mine = std::min(mine, routedNs(gi, message.data(), n));
            allocs += gAllocations.load() - a0;
        }
    }
    // Four threads routing together against one.
    auto throughput = [&](int threads) {
        const size_t each = 500000;
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (size_t i = 0; i < each; ++i) gi.onivHandleMessage(message.data());
            });
        for (auto& t : pool) t.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return double(each) * threads / s;
    };
    const double one = throughput(1);
    const double four = throughput(4);
    state.counters["ns_per_route"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_target"] = mine / base;
    state.counters["allocs_per_route"] = double(allocs) / double(n * turns);
    state.counters["ratio_4_to_1"] = four / one;
}
BENCHMARK(BM_RoutedMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetListScaling(benchmark::State& state) {
    auto listTime = [](size_t count) {
        OnivGlobalInstance gi;
        CountingTarget target;
        const uint64_t channelId = gi.registerChannel(&target);
        OnivRequestChannel quiet;
        quiet.peer = &gi;
        quiet.timeout = std::chrono::milliseconds(1);
        for (size_t i = 0; i < count; ++i) {
            OnivRequest r;
            r.beginWithMethodName("instanceRegistry_registerInstance", 0);
            r.writer.putMemberString(U64JsonMemberKey::make("instName"), "component.c" + std::to_string(i));
            r.writer.addMemberU64(U64JsonMemberKey::make("channelId"), channelId);
            r.noWait = true;
            sendRequestAndWaitForResponse(quiet, r, false);
        }
        OnivU64Buffer message;
        OnivU64JsonWriter w;
        w.beginRequest(message, "instanceRegistry_getList", 0);
        w.notification = false;
        w.endMessage();
        message[1] = uint64_t(2) << 32; // answered to instance 2, the target
        return cpuNsPerCall([&](size_t) { gi.onivHandleMessage(message.data()); }, 2000);
    };
    double small = 0, large = 0;
    for (auto _ : state) {
        small = listTime(10);
        large = listTime(1000);
    }
    state.counters["ns_10"] = small;
    state.counters["ns_1000"] = large;
    state.counters["ratio_1000_to_10"] = large / small;
}
BENCHMARK(BM_GetListScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
