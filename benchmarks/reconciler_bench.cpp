// S1: an allocation request answered by the harness playing the shim, against the same
// ping-pong. S2: 1,000 batched glUniform4f forwards and one leave, against memcpy of their
// 40,000 bytes.
// R1: a 64-byte message through a channel write, dispatch, its worker, a decoder that does
// nothing but end the shim's loop, and the read of the leave, against a two-thread semaphore
// ping-pong. R2: assembling a 1 MiB message in 64 KiB writes (and handing it to its worker),
// against a memcpy of 1 MiB.
// VK2: vkFlushMappedMemoryRanges of 4 MiB through its handler on lavapipe, the target's bytes read
// directly, against a memcpy of 4 MiB.
// VK5: a 1280 x 720 window-system image released through its handler on lavapipe (the host copy,
// the read-back and the combiner's write into target memory), against a memcpy of the frame.
// VK3: 256 vkCmdDraw messages in one batch, each through its decoder and handler into a host
// command buffer, with the end and begin that close each round and the batch's one leave, against
// the same host calls made directly on lavapipe; beside it the same draws each sent alone, with
// the channel's round trip of each.
// VK4: an empty vkQueueSubmit on a device with 4 MiB of coherent memory mapped, against the same
// with it unmapped: the cost of taking the mapping across both ways.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <vulkan/vulkan_core.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "allocation_count.h"
#include "shimharness/harness.h"
#include "reconciler/calls.h"
#include "vk_wire.h"
#include "scratch.h"

using namespace shimharness;

namespace {

// Flat target memory: the bench measures the channel, not a sparse map.
class FlatMemory : public scModelInterface {
public:
    // 8 MiB, with target addresses used directly as offsets into it. An access must keep address
    // plus length within that size. The highest region in use, VkRig's mapping, runs from 0x400000
    // for 4 MiB and so ends exactly at 0x800000, the end of the buffer.
    FlatMemory() : bytes_(8u << 20) {}
    int readVAddr(uint64_t a, uint8_t* b, uint32_t n) override {
        memcpy(b, bytes_.data() + a, n);
        return 0;
    }
    // The two directions report success differently: a write returns the number of bytes, a read
    // returns 0.
    int writeVAddr(uint64_t a, const uint8_t* b, uint32_t n) override {
        memcpy(bytes_.data() + a, b, n);
        return int(n);
    }
    // There are no registers here: each lookup gives 0xFFFFFFFF and each register read gives 0.
    uint32_t findRegister(const char*) override { return 0xFFFFFFFFu; }
    uint64_t readRegister(uint32_t) override { return 0; }
    uint8_t* at(uint64_t a) { return bytes_.data() + a; }

private:
    std::vector<uint8_t> bytes_;
};

// The one plugin, channel and target memory that the benchmarks share. What one measure leaves
// behind in the settings, the mapping or unread messages is what the next one finds, so each has
// to read out its replies and put back what it changed.
struct Rig {
    Rig() {
        dir = bench::makeScratchFolder("recon_bench_XXXXXX");
        // The settings file and the variable that points to it are in place before the library is
        // loaded and its plugin entered, so none of those steps can look for them too early.
        writeSettings(false);
        setenv("RECONCILER_SETTINGS_PATH", (dir + "/settings.ini").c_str(), 1);
        // The last argument is 0, so an EGL_PLATFORM already set by the caller is kept; the
        // settings path above is overwritten regardless.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        lib.reset(new Library(RECON_MODULE));
        plugin = lib->enter();
        channel = plugin->open();
        // The symbols come back untyped, and the casts check nothing. The mangled names spell out
        // the parameters, so the aliases below must agree with them: imjPm is int, unsigned long,
        // unsigned int, pointer to unsigned long, which is Allocate.
        runOnWorker = reinterpret_cast<RunOnWorker>(lib->symbol("reconciler_test_support_run_on_worker"));
        allocate = reinterpret_cast<Allocate>(lib->symbol("_Z46reconciler_shim_dispatch_allocate_memory_blockimjPm"));
        uniform = reinterpret_cast<Uniform>(lib->symbol("_Z47reconciler_shim_dispatch_gles20_uniform_4f_callimiffffPvjPj"));
        leave = reinterpret_cast<Leave>(lib->symbol("_Z54reconciler_shim_dispatch_leave_message_processing_loopim"));
    }
    ~Rig() {
        // The settings file goes first, because rmdir removes only an empty directory.
        std::remove((dir + "/settings.ini").c_str());
        ::rmdir(dir.c_str());
    }
    // Forwards to the target return at once (S2); with `batch` the shim's calls come in batches
    // that each end its loop once (VK3).
    void writeSettings(bool batch) const {
        // The stream is a temporary: it truncates the old file and is closed at the end of this
        // statement, so a settings request sent straight afterwards reads the complete new text.
        std::ofstream(dir + "/settings.ini") << "hostwireLogLevel 0\ncallOnTargetAPI 1\nbatchTargetCommands 1\n"
                                             << (batch ? "batchCommands 1\n" : "")
                                             << "directTargetMemoryReads 1\ndirectTargetMemoryWrites 1\n";
    }
    using RunOnWorker = bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t), const uint8_t*, uint32_t);
    using Allocate = void (*)(int, uint64_t, uint32_t, uint64_t*);
    using Uniform = void (*)(int, uint64_t, int32_t, float, float, float, float, void*, uint32_t, uint32_t*);
    using Leave = void (*)(int, uint64_t);
    RunOnWorker runOnWorker = nullptr;
    Allocate allocate = nullptr;
    Uniform uniform = nullptr;
    Leave leave = nullptr;
    std::string dir;
    // The plugin, the channel and the four function pointers above all come out of this library,
    // so it is held for as long as the rig lives.
    std::unique_ptr<Library> lib;
    scPluginInterface* plugin = nullptr;
    scChannelInterface* channel = nullptr;
    FlatMemory memory;
};

// Built on first use and then shared. The functions run on the worker call it too, which works
// because a function-local static is initialised once even when several threads reach it.
Rig& rig() {
    static Rig r;
    return r;
}

void BM_MessageRoundTrip(benchmark::State& state) {
    Rig& r = rig();
    // The header takes 20 bytes, so a body of 44 makes the 64-byte message that the write below
    // must accept in full.
    Bytes m = message(8, 77, 5, Bytes(44, 1)); // a call whose decoder only leaves the loop
    memcpy(r.memory.at(0), m.data(), m.size());
    for (auto _ : state) {
        // The read belongs to the measure: it takes the 20-byte leave, which shows that the worker
        // is done, and it empties the channel so that the next round does not meet an old reply.
        // It lands at 0x100000, well clear of the message staged at 0.
        if (r.channel->write(0, uint32_t(m.size()), &r.memory) != 64 ||
            r.channel->read(0x100000, 20, &r.memory) != 20) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}
// Wall time, since part of the work happens on another thread, whose CPU time the default
// main-thread clock would leave out. The same holds for the other round trips.
BENCHMARK(BM_MessageRoundTrip)->UseRealTime();

void BM_SemaphorePingPong(benchmark::State& state) {
    sem_t ping, pong;
    // Both semaphores start at 0, so each thread blocks until the other posts and one iteration is
    // exactly two hand-overs.
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (;;) {
            sem_wait(&ping);
            // Tested after the wait, so the final post wakes the thread and it exits without
            // posting pong, for which nobody waits any more.
            if (stop)
                break;
            sem_post(&pong);
        }
    });
    for (auto _ : state) {
        sem_post(&ping);
        sem_wait(&pong);
    }
    // The flag must be set before the post. The other way round, the thread could wake, still see
    // false and go back to waiting, and the join would never return.
    stop = true;
    sem_post(&ping);
    other.join();
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

// Runs on the pair's worker, not on the benchmark thread. It asks for 64 bytes and then leaves the
// loop, while the benchmark thread plays the shim: it reads the request, writes the confirmation
// and reads the leave. The message bytes are not needed, hence the unnamed parameters.
void allocateAndLeave(int pid, uint64_t tid, const uint8_t*, uint32_t) {
    uint64_t address = 0;
    rig().allocate(pid, tid, 64, &address);
    rig().leave(pid, tid);
}

void BM_AllocateAnsweredByTheShim(benchmark::State& state) {
    Rig& r = rig();
    Bytes first = message(5, 77, 5, {}); // binds the channel and makes the pair's worker
    memcpy(r.memory.at(0), first.data(), first.size());
    r.channel->write(0, 20, &r.memory);
    r.channel->read(0x100000, 20, &r.memory);
    Bytes result;
    // The body of the confirmation is the address the request is to receive. The answer is the
    // same in every round, so it is built and staged once at 0x1000, outside the timed loop.
    append64(result, 0x4000);
    Bytes answer = confirmation(77, 5, 0, result);
    memcpy(r.memory.at(0x1000), answer.data(), answer.size());
    Bytes carrier = message(8, 77, 5, {});
    for (auto _ : state) {
        r.runOnWorker(77, 5, &allocateAndLeave, carrier.data(), uint32_t(carrier.size()));
        // The order of the three steps is the protocol: the request (a 20-byte header and 4 bytes
        // of body), the answer to it, then the bare 20-byte leave. The short-circuit stops at the
        // first step that comes up short, so the answer is never sent without a request having
        // been read.
        if (r.channel->read(0x100000, 24, &r.memory) != 24 ||
            r.channel->write(0x1000, uint32_t(answer.size()), &r.memory) != int(answer.size()) ||
            r.channel->read(0x100000, 20, &r.memory) != 20) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_AllocateAnsweredByTheShim)->UseRealTime();

// The worker's side of S2: a thousand forwards with locations 0 to 999, then a single leave. With
// callOnTargetAPI set they return at once, so no answers have to be played in between.
void thousandUniforms(int pid, uint64_t tid, const uint8_t*, uint32_t) {
    uint32_t error;
    for (int i = 0; i < 1000; ++i)
        rig().uniform(pid, tid, i, 1.0f, 2.0f, 3.0f, 4.0f, nullptr, 0, &error);
    rig().leave(pid, tid);
}

void BM_ThousandBatchedUniforms(benchmark::State& state) {
    Rig& r = rig();
    // Thread id 7 gives this measure a pair of its own, apart from the 5 used above. The exchange
    // of this first message is finished before the loop, so the making of the worker is not timed.
    Bytes first = message(5, 77, 7, {});
    memcpy(r.memory.at(0), first.data(), first.size());
    r.channel->write(0, 20, &r.memory);
    r.channel->read(0x100000, 20, &r.memory);
    Bytes carrier = message(8, 77, 7, {});
    // Each forward is a 20-byte header, a 4-byte location and four 4-byte floats, 40 bytes in all.
    // A thousand of them and the 20-byte leave come to 40,020.
    const int total = 1000 * 40 + 20;
    // Taken after the set-up exchange, so the counter below covers only the loop.
    const long before = bench::gAllocations.load();
    for (auto _ : state) {
        r.runOnWorker(77, 7, &thousandUniforms, carrier.data(), uint32_t(carrier.size()));
        int got = 0;
        // One read may return less than was asked for, so the loop goes on behind the bytes it
        // already has until the total is reached. A result of 0 or less ends it, and the check
        // below then reports how far the batch came.
        while (got < total) {
            int n = r.channel->read(0x100000 + uint64_t(got), uint32_t(total - got), &r.memory);
            if (n <= 0)
                break;
            got += n;
        }
        if (got != total) {
            state.SkipWithError(("batch incomplete at " + std::to_string(got)).c_str());
            break;
        }
    }
    // Every thread's, the harness's own hand-over to the worker among them.
    state.counters["allocs_per_request"] =
        double(bench::gAllocations.load() - before) / (1000.0 * double(state.iterations()));
}
BENCHMARK(BM_ThousandBatchedUniforms)->UseRealTime();

// The baseline of S2: the same 40,000 bytes without the leave. DoNotOptimize lets the destination
// escape and ClobberMemory makes the compiler assume it is read, so the copy cannot be dropped as
// dead. The other memcpy baselines do the same.
void BM_Memcpy40000(benchmark::State& state) {
    std::vector<uint8_t> a(40000, 3), b(40000);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy40000)->UseRealTime();

void BM_AssembleOneMiB(benchmark::State& state) {
    Rig& r = rig();
    const uint32_t size = 1u << 20, piece = 64u << 10;
    // The size in the header covers the header too, so the body is 20 bytes short of 1 MiB and the
    // whole message divides into 16 pieces of 64 KiB.
    Bytes m = message(8, 78, 6, Bytes(size - 20, 2));
    // The message fills 0x200000 up to 0x300000, which is where VkRig's message area begins, and
    // stays clear of the replies read to 0x100000.
    uint64_t base = 0x200000;
    memcpy(r.memory.at(base), m.data(), m.size());
    for (auto _ : state) {
        // Only the first piece starts with a header; the other 15 are bare continuations, so they
        // must be written in order and without a gap.
        for (uint32_t at = 0; at < size; at += piece)
            r.channel->write(base + at, piece, &r.memory);
        // The clock stops for the leave, so the worker's handling of the message is left out of
        // the measure, but the leave still has to be read before the next message begins.
        state.PauseTiming();
        r.channel->read(0x100000, 20, &r.memory); // the leave of the message
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_AssembleOneMiB)->UseRealTime();

void BM_MemcpyOneMiB(benchmark::State& state) {
    std::vector<uint8_t> a(1u << 20, 3), b(1u << 20);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyOneMiB)->UseRealTime();

// VK2's target: a device with 4 MiB of host-visible memory mapped at the top half of target
// memory. The target runs its calls too, so each call with a result carries the target's first.
struct VkRig {
    static constexpr int kPid = 77; // the process the channel serves
    // Regions of FlatMemory. A message staged at kMessages has 0x80000 bytes, 512 KiB, before it
    // reaches kOut. The addresses at kOut serve as the pointer arguments of the calls.
    static constexpr uint64_t kTid = 11, kMessages = 0x300000, kOut = 0x380000, kMapping = 0x400000;
    // The handles are plain numbers picked here. The target is the one that names its objects, so
    // they are sent as its results and later calls refer to the objects by them.
    static constexpr uint64_t kInstance = 0x1000, kPhysical = 0x2000, kDevice = 0x3000, kMemory = 0x5000;
    static constexpr uint32_t kSize = 4u << 20;
    // The frame shares the start of the mapped range: 1280 x 720 x 4 is 3,686,400 bytes, which
    // fits in the 4,194,304 of the mapping. A released frame therefore overwrites what the mapping
    // held.
    static constexpr uint64_t kFrame = kMapping, kImage = 0x6000, kQueue = 0x4000;
    static constexpr uint32_t kFrameWidth = 1280, kFrameHeight = 720, kFrameBytes = kFrameWidth * kFrameHeight * 4;

    // One call and the shim's side of it: requests answered, until the loop is left.
    bool call(uint32_t type, const vkwire::Wire& w) {
        Rig& r = rig();
        Bytes m = message(type, kPid, kTid, w.b);
        memcpy(r.memory.at(kMessages), m.data(), m.size());
        if (r.channel->write(kMessages, uint32_t(m.size()), &r.memory) != int(m.size()))
            return false;
        // Sixteen messages at most, so a stream that never leaves the loop ends in false instead
        // of going on for ever. Requests of a type not handled below are read to their end and
        // passed over without an answer.
        for (int i = 0; i < 16; ++i) {
            if (r.channel->read(0x100000, 20, &r.memory) != 20)
                return false;
            Header h{};
            // Only size and type are taken from the header, at offsets 0 and 4.
            memcpy(&h.size, r.memory.at(0x100000), 4);
            memcpy(&h.type, r.memory.at(0x100004), 4);
            // The size counts the header, so a message of 24 bytes has 4 left to read and one of
            // 20 has none. The rest must be taken now, or the next round would read body bytes as
            // a header.
            if (h.size > 20 && r.channel->read(0x100000 + 20, h.size - 20, &r.memory) != int(h.size - 20))
                return false;
            if (h.type == 439)
                return true;
            if (h.type == 469) { // the window-system buffer, mapped where the frame goes
                Bytes d;
                append64(d, kFrame);
                append64(d, 1);
                append64(d, 0);
                append32(d, kFrameBytes);
                append32(d, 0);
                Bytes answer = confirmation(kPid, kTid, 0, d);
                // The answer reuses the staging area of the call, which has already been written
                // to the channel by then.
                memcpy(r.memory.at(kMessages), answer.data(), answer.size());
                r.channel->write(kMessages, uint32_t(answer.size()), &r.memory);
            }
            if (h.type == 470) { // the target's own allocation: the handle it chose
                Bytes handle;
                append64(handle, kMemory);
                Bytes answer = confirmation(kPid, kTid, 0, handle);
                memcpy(r.memory.at(kMessages), answer.data(), answer.size());
                r.channel->write(kMessages, uint32_t(answer.size()), &r.memory);
            }
        }
        return false;
    }
    bool setUp() {
        Rig& r = rig();
        // The settings request comes before any Vulkan call, and its 20-byte reply is read here
        // because call() is not used for it.
        Bytes s = settingsRequest(kPid, kTid, 0, 0, 64, "x", kOut, kOut + 0x100);
        memcpy(r.memory.at(kMessages), s.data(), s.size());
        r.channel->write(kMessages, uint32_t(s.size()), &r.memory);
        r.channel->read(0x100000, 20, &r.memory);
        using vkwire::Wire;
        Wire instance(64);
        // The leading 0 is the target's own result, VK_SUCCESS. Calls without a result, such as
        // the draw, the unmap and the fetching of a queue, start with their handle instead.
        instance.u32(0).u64(kOut).u64(0).u64(kOut + 0x100);
        instance.fixed("VkInstanceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO}}).word(kInstance);
        Wire enumerate(64);
        // The target's answer travels with the call: one device, named kPhysical.
        enumerate.u32(0).word(kInstance).u64(kOut).u64(kOut + 8).u32(1).word(kPhysical);
        Wire device(64);
        device.u32(0).word(kPhysical).u64(kOut).u64(0).u64(kOut + 0x100);
        // The addresses inside the structs are never filled in by the benchmark. What they point
        // to follows in the message itself: first the device's create info, then the queue's, then
        // the priority 1.0.
        device.fixed("VkDeviceCreateInfo", {{"sType", VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO}, {"queueCreateInfoCount", 1},
                                            {"pQueueCreateInfos", kOut + 0x200}});
        device.fixed("VkDeviceQueueCreateInfo", {{"sType", VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO},
                                                 {"queueCount", 1}, {"pQueuePriorities", kOut + 0x300}})
            .f32(1.0f)
            .word(kDevice);
        // lavapipe's one memory type is host-visible and coherent.
        Wire allocate(64);
        // Dispatchable handles such as the device go through word, while non-dispatchable ones
        // such as the memory are written as 64 bits with u64, as Vulkan defines them.
        allocate.u32(0).word(kDevice).u64(kOut).u64(0).u64(kOut + 0x100);
        allocate.fixed("VkMemoryAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO}, {"allocationSize", kSize}})
            .u64(kMemory);
        Wire map(64);
        map.u32(0).word(kDevice).u64(kMemory).u64(0).u64(kSize).u32(0).u64(kOut).u64(kMapping);
        // Each call uses a handle that an earlier one introduced, so the order is fixed, and the
        // first failure skips the rest.
        return call(443, instance) && call(445, enumerate) && call(454, device) && call(464, allocate) &&
               call(466, map);
    }
};

// Set up once for every Vulkan measure: the target's handles name one device.
bool vkRigReady() {
    static VkRig vk;
    // A failed set-up is remembered as well: it is not tried again, and every later Vulkan measure
    // that asks gets the same false.
    static const bool ready = vk.setUp();
    return ready;
}

void BM_VkFlushFourMiB(benchmark::State& state) {
    // VkRig has only constants and no state of its own, so this object is interchangeable with the
    // one inside vkRigReady(); the shared state sits in rig() and behind the channel.
    static VkRig vk;
    const bool ready = vkRigReady();
    if (!ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkwire::Wire flush(64);
    flush.u32(0).word(VkRig::kDevice).u32(1).u64(VkRig::kOut);
    flush.fixed("VkMappedMemoryRange", {{"sType", VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE}, {"memory", VkRig::kMemory},
                                        {"size", VkRig::kSize}});
    // Fills the whole mapped range before the clock starts, so that its pages have been touched.
    // The content stays the same for every flush.
    memset(rig().memory.at(VkRig::kMapping), 0x5A, VkRig::kSize);
    for (auto _ : state) {
        if (!vk.call(468, flush)) {
            state.SkipWithError("flush failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * VkRig::kSize);
}
BENCHMARK(BM_VkFlushFourMiB)->UseRealTime();

// The rig's device with its queue and a command buffer being recorded.
struct VkRecording {
    static constexpr uint64_t kQueue = 0x4000, kPool = 0x7000, kCmd = 0x7100;
    // The draws of one round, shared by the three draw measures so that their items per second
    // compare directly.
    static constexpr int kDraws = 256;
    VkRig vk;
    bool ready = false;

    VkRecording() {
        using vkwire::Wire;
        const bool up = vkRigReady();
        Wire queue(64);
        queue.word(VkRig::kDevice).u32(0).u32(0).u64(VkRig::kOut).word(kQueue);
        Wire pool(64);
        pool.u32(0).word(VkRig::kDevice).u64(VkRig::kOut).u64(0).u64(VkRig::kOut + 0x100);
        // The reset flag is what allows a command buffer that has been ended to be begun again, as
        // every round does; without it Vulkan forbids the implicit reset.
        pool.fixed("VkCommandPoolCreateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO},
                                               {"flags", VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT}})
            .u64(kPool);
        Wire allocate(64);
        allocate.u32(0).word(VkRig::kDevice).u64(VkRig::kOut).u64(VkRig::kOut + 0x100);
        allocate.fixed("VkCommandBufferAllocateInfo", {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO},
                                                       {"commandPool", kPool}, {"commandBufferCount", 1}})
            .word(kCmd);
        // Becomes true only when the buffer is allocated and already recording. The measures rely
        // on that state and restore it by pairing each end with a begin.
        ready = up && vk.call(460, queue) && vk.call(528, pool) && vk.call(531, allocate) && begin();
    }
    bool begin() {
        vkwire::Wire w(64);
        w.u32(0).word(kCmd).u64(VkRig::kOut).fixed("VkCommandBufferBeginInfo",
                                                  {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO}});
        return vk.call(533, w);
    }
    bool end() {
        vkwire::Wire w(64);
        w.u32(0).word(kCmd);
        return vk.call(534, w);
    }
    static VkRecording& get() {
        // Made by the first measure that asks and never deleted, so the same recording serves all
        // of them until the process ends.
        static VkRecording* one = new VkRecording;
        return *one;
    }
};

void BM_VkCmdDrawThroughHandler(benchmark::State& state) {
    VkRecording& v = VkRecording::get();
    if (!v.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkwire::Wire draw(64);
    // Three vertices, one instance, both first indices 0: the same arguments as the direct
    // vkCmdDraw in the host measure.
    draw.word(VkRecording::kCmd).u32(3).u32(1).u32(0).u32(0);
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < VkRecording::kDraws && ok; ++i)
            ok = v.vk.call(549, draw);
        // Closing and reopening the buffer after 256 draws keeps it from growing with the
        // iteration count, and the next round finds it recording again.
        if (!ok || !v.end() || !v.begin()) {
            state.SkipWithError("recording failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VkRecording::kDraws);
}
BENCHMARK(BM_VkCmdDrawThroughHandler)->UseRealTime();

// The same draws, end and begin as one batch the shim sends, its loop left once: the decoder
// and handler of each draw without a round trip of its own.
void BM_VkCmdDrawBatchedThroughHandler(benchmark::State& state) {
    VkRecording& v = VkRecording::get();
    if (!v.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkwire::Wire draw(64), end(64), begin(64);
    draw.word(VkRecording::kCmd).u32(3).u32(1).u32(0).u32(0);
    end.u32(0).word(VkRecording::kCmd);
    begin.u32(0).word(VkRecording::kCmd).u64(VkRig::kOut).fixed("VkCommandBufferBeginInfo",
                                                               {{"sType", VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO}});
    vkwire::Wire batch(64);
    // The batch begins with its number of messages, 256 draws plus the end and the begin, 258.
    // They follow back to back, each with its own header.
    batch.u32(VkRecording::kDraws + 2);
    for (int i = 0; i < VkRecording::kDraws; ++i) {
        const Bytes m = message(549, VkRig::kPid, VkRig::kTid, draw.b);
        batch.b.insert(batch.b.end(), m.begin(), m.end());
    }
    // The end must precede the begin, so that the batch leaves the buffer recording, as it found
    // it.
    for (const vkwire::Wire* w : {&end, &begin}) {
        const Bytes m = message(w == &end ? 534 : 533, VkRig::kPid, VkRig::kTid, w->b);
        batch.b.insert(batch.b.end(), m.begin(), m.end());
    }
    // The shim asks for the settings again around the measure, as after a change of them.
    Rig& r = rig();
    // Rewriting the file alone is not enough: the settings request that follows makes the new text
    // take effect. True means that the request was accepted whole and its reply was read.
    auto reread = [&](bool on) {
        r.writeSettings(on);
        const Bytes ask = settingsRequest(VkRig::kPid, VkRig::kTid, 0, 0, 64, "x", VkRig::kOut, VkRig::kOut + 0x100);
        memcpy(r.memory.at(VkRig::kMessages), ask.data(), ask.size());
        return r.channel->write(VkRig::kMessages, uint32_t(ask.size()), &r.memory) == int(ask.size()) &&
               r.channel->read(0x100000, 20, &r.memory) == 20;
    };
    if (!reread(true)) {
        state.SkipWithError("settings not read");
        return;
    }
    for (auto _ : state) {
        // The whole batch goes out as one message, and call() returns at its single leave.
        if (!v.vk.call(1, batch)) {
            state.SkipWithError("recording failed");
            break;
        }
    }
    // Reached after a failed round too, since the break only ends the loop. The rig is shared, so
    // the measures that follow need the unbatched settings back.
    reread(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * VkRecording::kDraws);
}
BENCHMARK(BM_VkCmdDrawBatchedThroughHandler)->UseRealTime();

void BM_VkCmdDrawOnHost(benchmark::State& state) {
    // The host functions come from the library's own import table, but the instance and device
    // made with them below belong to this measure alone.
    hostwire_vk_imports* vk = rig().lib->function<hostwire_vk_imports* (*)()>("reconciler_imports_get_vk_ptrs")();
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t n = 1;
    // With room for one device, a host with several returns VK_INCOMPLETE, which is positive and
    // good enough here. Only negative results are errors, hence the comparison with 0 and not with
    // VK_SUCCESS.
    if (!vk || !vk->vkCreateInstance || vk->vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS ||
        vk->vkEnumeratePhysicalDevices(instance, &n, &physical) < 0 || n == 0) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    vk->vkCreateDevice(physical, &dci, nullptr, &device);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    vk->vkCreateCommandPool(device, &pci, nullptr, &pool);
    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                    VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb = VK_NULL_HANDLE;
    vk->vkAllocateCommandBuffers(device, &cai, &cb);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    vk->vkBeginCommandBuffer(cb, &bi);
    for (auto _ : state) {
        for (int i = 0; i < VkRecording::kDraws; ++i)
            vk->vkCmdDraw(cb, 3, 1, 0, 0);
        vk->vkEndCommandBuffer(cb);
        vk->vkBeginCommandBuffer(cb, &bi);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VkRecording::kDraws);
    // The last round left the buffer recording, so it is ended first. Destroying the pool frees
    // the buffer, and the objects then go in the reverse order of their making.
    vk->vkEndCommandBuffer(cb);
    vk->vkDestroyCommandPool(device, pool, nullptr);
    vk->vkDestroyDevice(device, nullptr);
    vk->vkDestroyInstance(instance, nullptr);
}
BENCHMARK(BM_VkCmdDrawOnHost)->UseRealTime();

// An empty submission; the rig's 4 MiB are mapped, or unmapped for the second measure.
void submitEmpty(benchmark::State& state, bool mapped) {
    VkRecording& v = VkRecording::get();
    if (!v.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkwire::Wire unmap(64);
    unmap.word(VkRig::kDevice).u64(VkRig::kMemory);
    vkwire::Wire map(64);
    // The same arguments as the map in setUp(), so the memory returns to the address the other
    // measures expect.
    map.u32(0).word(VkRig::kDevice).u64(VkRig::kMemory).u64(0).u64(VkRig::kSize).u32(0).u64(VkRig::kOut).u64(
        VkRig::kMapping);
    if (!mapped && !v.vk.call(467, unmap)) {
        state.SkipWithError("unmap failed");
        return;
    }
    vkwire::Wire submit(64);
    // A count of zero with null pointers: nothing is submitted, so the time is that of the call
    // and what surrounds it.
    submit.u32(0).word(VkRecording::kQueue).u32(0).u64(0).u64(0);
    for (auto _ : state) {
        if (!v.vk.call(461, submit)) {
            state.SkipWithError("submission failed");
            break;
        }
    }
    // Restores the shared mapping even when a submission failed, because the loop is left by break
    // and not by return.
    if (!mapped)
        v.vk.call(466, map);
}
void BM_VkSubmitMappedFourMiB(benchmark::State& state) { submitEmpty(state, true); }
BENCHMARK(BM_VkSubmitMappedFourMiB)->UseRealTime();
void BM_VkSubmitUnmappedFourMiB(benchmark::State& state) { submitEmpty(state, false); }
BENCHMARK(BM_VkSubmitUnmappedFourMiB)->UseRealTime();

void BM_MemcpyFourMiB(benchmark::State& state) {
    std::vector<uint8_t> a(4u << 20, 3), b(4u << 20);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyFourMiB)->UseRealTime();

void BM_VkReleaseFrame720p(benchmark::State& state) {
    static VkRig vk;
    const bool ready = vkRigReady();
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The image is made once and kept; if making it failed, the next call tries again.
    static bool image = false;
    using vkwire::Wire;
    if (ready && !image) {
        Wire queue(64);
        queue.word(VkRig::kDevice).u32(0).u32(0).u64(VkRig::kOut + 0x800).word(VkRig::kQueue);
        Wire native(64);
        native.fixed("VkNativeBufferANDROID", {{"sType", 1000010000}, {"handle", 0x77}, {"stride", VkRig::kFrameWidth},
                                               {"format", 1}, {"usage", 0x900}});
        Wire create(64);
        create.u32(0).word(VkRig::kDevice).u64(VkRig::kOut).u64(0).u64(VkRig::kOut + 0x100);
        // The pNext address only says that a struct is chained. The native buffer is appended
        // right behind the create info, and the image handle the target chose comes last, so the
        // order of these three writes matters.
        create.fixed("VkImageCreateInfo",
                     {{"sType", VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO}, {"pNext", VkRig::kOut + 0x400},
                      {"imageType", VK_IMAGE_TYPE_2D}, {"format", VK_FORMAT_R8G8B8A8_UNORM},
                      {"extent.width", VkRig::kFrameWidth}, {"extent.height", VkRig::kFrameHeight},
                      {"extent.depth", 1}, {"mipLevels", 1}, {"arrayLayers", 1}, {"samples", VK_SAMPLE_COUNT_1_BIT},
                      {"tiling", VK_IMAGE_TILING_OPTIMAL}, {"usage", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}});
        create.b.insert(create.b.end(), native.b.begin(), native.b.end());
        create.u64(VkRig::kImage);
        image = vk.call(460, queue) && vk.call(497, create);
    }
    if (!image) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Wire release(64);
    release.u32(0).word(VkRig::kQueue).u32(0).u64(0).u64(VkRig::kImage).u64(VkRig::kOut + 0x900).u32(uint32_t(-1));
    for (auto _ : state) {
        // While this runs, call() answers a request of type 469 with kFrame, so a frame written
        // there lands in FlatMemory.
        if (!vk.call(603, release)) {
            state.SkipWithError("release failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * VkRig::kFrameBytes);
}
BENCHMARK(BM_VkReleaseFrame720p)->UseRealTime();

// The baseline of VK5: one plain copy of the same 3,686,400 bytes.
void BM_MemcpyFrame720p(benchmark::State& state) {
    std::vector<uint8_t> a(VkRig::kFrameBytes, 3), b(VkRig::kFrameBytes);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyFrame720p)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
