// The debug-server services on their hot paths, each against a baseline measured in the same
// run, through a decoder whose answers go to a null connection:
//   ratio_to_delegate   memory_read of 64 words (decode, checks, delegate, encode) / the read
//                       delegate called directly; allocs_per_request reported
//   ratio_to_direct     resource_read of 32 registers / 32 direct delegate calls (goal <= 2)
#include "dbgsrv/instance_services.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_instance.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_count.h"
#include "oniv_null_connection.h"
#include "thread_time.h"

using bench::gAllocations;
using namespace oniv;
using namespace oniv::r0master;

namespace {

using bench::NullConnection;

// The decoder's cost of one message, with the allocations it makes, into the counters.
void measureDispatch(benchmark::State& state, OnivInstance& instance, const std::vector<uint64_t>& message, size_t n,
                     double base, const char* ratioName) {
    // Holds the time per request from the last iteration; the callers run just one, with n
    // requests inside it.
    double mine = 0;
    long allocs = 0;
    for (auto _ : state) {
        // Read directly around the calls, so allocations made while setting up the instance or the
        // message are left out. The difference covers n requests and is divided by n below:
        // 600,000 allocations over 200,000 requests would report 3.
        const long a0 = gAllocations.load();
        mine = bench::cpuNsPerCall([&](size_t) { instance.decoder().onivHandleMessage(message.data()); }, n);
        allocs = gAllocations.load() - a0;
    }
    state.counters["ns_per_request"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters[ratioName] = mine / base;
    state.counters["allocs_per_request"] = double(allocs) / double(n);
}

// The text is converted once, before timing, so parsing JSON text is not part of the cost per
// request. The words are returned by value and outlive the local buffer.
std::vector<uint64_t> request(const std::string& text) {
    OnivU64Buffer words;
    jsonTextToU64Json(text, words);
    return words.words();
}

void BM_MemoryRead64Words(benchmark::State& state) {
    const size_t n = 200000;
    std::vector<uint64_t> ram(64, 0x0123456789ABCDEFull);
    // Ignores the address and copies from the start of ram, so count must not exceed its 64 words.
    MemoryReadDelegate read = [&ram](const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t count, const OnivValueMap&,
                                     MemoryReadResult& out) {
        out.data.assign(ram.begin(), ram.begin() + std::ptrdiff_t(count));
        return int32_t(E_ok);
    };
    // Blank arguments are enough for the direct call, since the delegate looks at neither.
    MemorySpaceInfo space;
    const OnivValueMap noAttrib;
    const double base = bench::cpuNsPerCall(
        [&](size_t) {
            // A new result per call makes the baseline pay for the 64-word vector too.
            MemoryReadResult r;
            read(space, 0, 8, 64, noAttrib, r);
            benchmark::DoNotOptimize(r.data.data());
        },
        n);

    NullConnection sink;
    OnivInstance instance(&sink, "", 0);
    OnivInstanceMemory& memory = instance.getServices().memory();
    // Must come before createMemorySpace, because the delegate is given to spaces created
    // afterwards.
    memory.setReadDelegateForNewSpaces(read);
    memory.createMemorySpace("RAM");
    const std::vector<uint64_t> message = request(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"memory_read\",\"params\":{\"instId\":0,\"spaceId\":0,"
        "\"address\":0,\"byteWidth\":8,\"count\":64}}");
    measureDispatch(state, instance, message, n, base, "ratio_to_delegate");
}
BENCHMARK(BM_MemoryRead64Words)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResourceRead32Registers(benchmark::State& state) {
    const size_t n = 200000;
    // Declared before the instance, whose read delegates refer to it, and so outlives it.
    uint64_t regs[32];
    for (uint64_t i = 0; i < 32; ++i) regs[i] = i * 0x1111;
    NullConnection sink;
    OnivInstance instance(&sink, "", 0);
    OnivInstanceServices& s = instance.getServices();
    s.beginResourceGroup("Core", "");
    for (int i = 0; i < 32; ++i) {
        ResourceEntry& r = s.resource().addResource("", "R" + std::to_string(i), "");
        r.bitWidth = 64;
        // The index into regs, which lets the same delegate code serve all 32 registers: R2 reads
        // regs[2], 0x2222.
        r.subRscId = uint64_t(i);
        r.read = [&regs](const ResourceEntry& d, ResourceReadResult& out) {
            out.data.push_back(regs[d.subRscId]);
            return int32_t(E_ok);
        };
    }
    const std::vector<ResourceEntry>& all = s.resources();
    const double base = bench::cpuNsPerCall(
        [&](size_t) {
            // Each delegate appends one word, so a single result collects all 32, like one
            // resource_read request.
            ResourceReadResult r;
            for (const ResourceEntry& d : all) d.read(d, r);
            benchmark::DoNotOptimize(r.data.data());
        },
        n);
    std::string ids;
    // Builds "0,1,2" and so on up to 31, which relies on the registers having ids 0 to 31.
    for (int i = 0; i < 32; ++i) ids += (i ? "," : "") + std::to_string(i);
    const std::vector<uint64_t> message = request("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resource_read\",\"params\":"
                                                  "{\"instId\":0,\"rscIds\":[" + ids + "]}}");
    // Both base and the measured time cover 32 registers, so the ratio compares whole requests.
    measureDispatch(state, instance, message, n, base, "ratio_to_direct");
}
BENCHMARK(BM_ResourceRead32Registers)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
