// The remote-debug wire, each beside a memcpy of the same bytes in the same run:
//  W1 encode and decode of 64 register descriptions at 7.0 (report);
//  W2 decode of a 64 KiB ZOBI_MEM_WRITE request (goal: at most 1.5 times the memcpy).
#include "huveserver/payloads.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vrtapi;

std::vector<HUVERegInfo_t> registers() {
    std::vector<HUVERegInfo_t> regs(64);
    for (size_t i = 0; i < regs.size(); ++i) {
        HUVERegInfo_t& r = regs[i];
        setText(r.name, "X" + std::to_string(i));
        setText(r.description, "general purpose register");
        r.regNumber = static_cast<uint32_t>(i);
        r.bitsWide = 64;
        r.lsbOffset = 0;
        r.dwarfIndex = static_cast<int32_t>(i);
        r.canonicalRegisterNumber = static_cast<uint32_t>(0x1000 + i);
    }
    return regs;
}

size_t encodedSize(const std::vector<HUVERegInfo_t>& regs, const HUVEMarshaller& m) {
    WireWriter w;
    for (const HUVERegInfo_t& r : regs) putRegInfo(m, w, r);
    return w.size();
}

void BM_W1_RegInfoEncodeDecode(benchmark::State& state) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    const auto regs = registers();
    auto back = std::make_unique<HUVERegInfo_t[]>(regs.size());
    WireWriter w;
    SymbolArena arena;
    for (auto _ : state) {
        w.clear();
        for (const HUVERegInfo_t& r : regs) putRegInfo(m, w, r);
        WireReader rd(w.bytes());
        for (size_t i = 0; i < regs.size(); ++i) getRegInfo(m, rd, back[i], &arena);
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size()));
}
BENCHMARK(BM_W1_RegInfoEncodeDecode);

void BM_W1_Baseline_Memcpy(benchmark::State& state) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    const size_t n = encodedSize(registers(), m);
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_W1_Baseline_Memcpy);

std::vector<uint8_t> memWriteRequest(const HUVEMarshaller& m) {
    Payload p(findCall(24)->request);
    p.record<HUVEOverlayAddr_t>("startAddress") = {0, {1, 0x80000000}};
    p.set("unitsToWrite", 64 * 1024).set("unitSizeInBytes", 1).set("doSideEffects", 1);
    p.bytes("data").assign(64 * 1024, 0x5A);
    WireWriter w;
    encodePayload(m, w, p);
    return w.bytes();
}

void BM_W2_MemWriteDecode(benchmark::State& state) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    const auto wire = memWriteRequest(m);
    const PayloadLayout& layout = findCall(24)->request;
    for (auto _ : state) {
        Payload p(layout);
        WireReader r(wire);
        decodePayload(m, r, p);
        benchmark::DoNotOptimize(p.bytes("data").data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * 1024));
}
BENCHMARK(BM_W2_MemWriteDecode);

// The decoded data lands in a buffer of its own, as the decode's does.
void BM_W2_Baseline_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> a(64 * 1024, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> b(a.size());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * 1024));
}
BENCHMARK(BM_W2_Baseline_Memcpy);

} // namespace

BENCHMARK_MAIN();
