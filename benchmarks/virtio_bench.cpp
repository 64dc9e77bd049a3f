// The legacy virtio devices against what their work costs at the least, side by side in one run,
// with host allocations per request:
//   V1  a 64 KiB block read (notify -> used -> interrupt) against its floor: the request's own
//       ring, descriptor, header and status accesses replayed through a generator, 64 KiB of
//       generator writes in 4 KiB pieces and one pread of 64 KiB (target <= 1.3x); the ratio to
//       the writes and the pread alone is reported;
//   V2  a flush request against one direct 4-byte slave read (report);
//   V3  a 9P Tread of 64 KiB against its floor likewise: its ring accesses, the Tread's reads and
//       the Rread header's writes replayed, the writes and the pread (target <= 1.5x); the ratio
//       to the writes and the pread alone is reported.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "allocation_count.h"
#include "best_time.h"
#include "pv/random_context_generator.h"
#include "virtio/legacy.h"
#include "virtio_rig.h"
#include "scratch.h"

namespace {
std::atomic<long>& allocations = bench::gAllocations;
}

namespace {

// The run's disk image and shared folder, removed when the run ends.
struct Scratch {
    std::string path;
    Scratch() {
        path = bench::makeScratchFolder("virtio_benchXXXXXX");
        std::ofstream img(path + "/disk.img", std::ios::binary);
        std::vector<char> block(1 << 20, 'b');
        img.write(block.data(), std::streamsize(block.size()));
        std::ofstream(path + "/file", std::ios::binary).write(block.data(), 65536);
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

const std::string& scratch() {
    static const Scratch s;
    return s.path;
}

void perRequest(benchmark::State& st, uint64_t before) {
    st.counters["allocs/req"] = benchmark::Counter(double(allocations - before) / double(st.iterations()));
}

// One step of the data-only baseline: a pread of the 64 KiB (where `fd` is given) and the same
// bytes written into the request's data area by a generator in 4 KiB pieces. False if the pread
// failed. Each side's step is kept out of line, so that a profile names it.
__attribute__((noinline)) bool baselineStep(rig::Rig& r, pv::RandomContextTransactionGenerator* g, const pv::TransactionAttributes& a,
                  std::vector<uint8_t>& buf, int fd) {
    const bool ok = fd < 0 || ::pread(fd, buf.data(), buf.size(), 0) == ssize_t(buf.size());
    mfw_virtio::pageBoundedTransfer(g, a, true, 0x200000, buf.data(), buf.size());
    r.ram.log.clear();
    r.ram.words.clear();
    return ok;
}

// The baseline: the same RAM written by a generator in 4 KiB pieces, plus one pread.
void baseline(benchmark::State& st, bool withPread) {
    rig::Rig r("VirtioBlockDevice");
    pv::BusMaster master("bench.dma", nullptr);
    master.pvbus_m.connectTo(r.ramPort);
    pv::RandomContextTransactionGenerator* g = master.control.createRandomContextTransactionGenerator();
    pv::TransactionAttributes a;
    std::vector<uint8_t> buf(65536);
    const int fd = ::open((scratch() + "/disk.img").c_str(), O_RDONLY);
    const uint64_t before = allocations;
    for (auto _ : st) {
        if (!baselineStep(r, g, a, buf, withPread ? fd : -1)) st.SkipWithError("pread");
    }
    perRequest(st, before);
    ::close(fd);
}

void BM_V1_BaselineGeneratorWritesPlusPread(benchmark::State& st) { baseline(st, true); }
BENCHMARK(BM_V1_BaselineGeneratorWritesPlusPread)->Unit(benchmark::kMicrosecond);

using AccessLog = std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>>;
using BeatShapes = std::vector<std::pair<uint32_t, uint32_t>>;

// A write into the 64 KiB data area at `at`.
bool dataWrite(const AccessLog::value_type& l, uint64_t at) {
    return l.first == 'W' && l.second.first >= at && l.second.first < at + 65536;
}

// A request's floor: what a 64 KiB read (V1's block read, V3's Tread) cannot go without. The pread and the data-area writes of
// the data-only baseline, and the ring's own accesses (available ring, descriptors, header,
// status, used ring) at the addresses, sizes and directions, in the order, the device made them
// in one real request at set-up, issued through the bench's generator. The ring writes carry the
// bytes that request wrote (the Rread's header too); the device keeps its own used index, so the
// next request is served alike.
struct RequestFloor {
    struct Access {
        bool write;
        uint64_t address;
        uint32_t bytes;
        uint32_t at; // its bytes' place in `held`
    };
    rig::Rig& r;
    pv::BusMaster master{"bench.dma", nullptr};
    pv::RandomContextTransactionGenerator* g = nullptr;
    pv::TransactionAttributes a;
    std::vector<Access> before, after;
    std::vector<uint8_t> held;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
    int fd = -1;
    uint64_t dataAt; // the request's 64 KiB data area
    std::string error; // why the replay is not the request's own accesses; empty when it is

    // `request` serves one real request, true where it succeeded.
    template <class Request>
    RequestFloor(rig::Rig& rig, Request request, uint64_t dataArea = 0x200000) : r(rig), dataAt(dataArea) {
        master.pvbus_m.connectTo(r.ramPort);
        g = master.control.createRandomContextTransactionGenerator();
        fd = ::open((scratch() + "/disk.img").c_str(), O_RDONLY);
        BeatShapes shapes;
        r.ram.log.clear();
        r.ram.words.clear();
        r.ram.shapes = &shapes;
        if (!request()) error = "the set-up request failed";
        const AccessLog log = r.ram.log;
        const BeatShapes requestShapes = shapes;
        bool data = false;
        for (const auto& l : log) {
            if (dataWrite(l, dataAt)) {
                data = true;
                continue;
            }
            const uint32_t at = uint32_t(held.size());
            held.insert(held.end(), &r.ram.bytes[l.second.first], &r.ram.bytes[l.second.first] + l.second.second);
            (data ? after : before).push_back({l.first == 'W', l.second.first, l.second.second, at});
        }
        r.ram.log.clear();
        r.ram.words.clear();
        shapes.clear();
        if (!issue()) error = "the pread failed";
        if (error.empty() && !sameRingAccesses(log, requestShapes, r.ram.log, shapes, dataAt))
            error = "the replayed ring accesses differ from the request's";
        r.ram.shapes = nullptr;
        r.ram.log.clear();
        r.ram.words.clear();
    }
    ~RequestFloor() {
        if (fd >= 0) ::close(fd);
    }
    RequestFloor(const RequestFloor&) = delete;
    RequestFloor& operator=(const RequestFloor&) = delete;

    // Apart from the data writes, the same accesses in the same order with the same beat shapes.
    static bool sameRingAccesses(const AccessLog& l1, const BeatShapes& s1, const AccessLog& l2, const BeatShapes& s2,
                                 uint64_t at) {
        std::vector<std::pair<AccessLog::value_type, BeatShapes::value_type>> a1, a2;
        for (size_t i = 0; i < l1.size() && i < s1.size(); ++i)
            if (!dataWrite(l1[i], at)) a1.push_back({l1[i], s1[i]});
        for (size_t i = 0; i < l2.size() && i < s2.size(); ++i)
            if (!dataWrite(l2[i], at)) a2.push_back({l2[i], s2[i]});
        return l1.size() == s1.size() && l2.size() == s2.size() && !a1.empty() && a1 == a2;
    }
    void replay(const std::vector<Access>& list) {
        for (const Access& x : list) mfw_virtio::pageBoundedTransfer(g, a, x.write, x.address, &held[x.at], x.bytes);
    }
    // One request's floor, its accesses left in the RAM's log. False if the pread failed.
    bool issue() {
        replay(before);
        const bool ok = fd >= 0 && ::pread(fd, buf.data(), buf.size(), 0) == ssize_t(buf.size());
        mfw_virtio::pageBoundedTransfer(g, a, true, dataAt, buf.data(), buf.size());
        replay(after);
        return ok;
    }
    // The same, the log emptied after it as after every timed request.
    __attribute__((noinline)) bool step() {
        const bool ok = issue();
        r.ram.log.clear();
        r.ram.words.clear();
        return ok;
    }
    size_t ringAccesses() const { return before.size() + after.size(); }
    // False, the benchmark skipped, where the floor is not the request's.
    bool ready(benchmark::State& st) const {
        if (!error.empty()) st.SkipWithError(error.c_str());
        return error.empty();
    }
};

// A block device on the scratch image with its driver, and the floor of its 64 KiB read.
struct BlockRig {
    rig::Rig r{"VirtioBlockDevice", {{"image_path", scratch() + "/disk.img"}, {"read_only", "true"}}};
    rig::BlockDriver d{r};
    RequestFloor floor{r, [this] { return d.request(0, 0, 65536) == 0; }};
};

void BM_V1_BaselineRequestFloor(benchmark::State& st) {
    BlockRig b;
    if (!b.floor.ready(st)) return;
    RequestFloor& floor = b.floor;
    const uint64_t before = allocations;
    for (auto _ : st)
        if (!floor.step()) st.SkipWithError("pread");
    perRequest(st, before);
    st.counters["ring_accesses/req"] = double(floor.ringAccesses());
}
BENCHMARK(BM_V1_BaselineRequestFloor)->Unit(benchmark::kMicrosecond);

// One 64 KiB block read, the log emptied after it. False if its status is not 0.
__attribute__((noinline)) bool blockReadOnce(rig::Rig& r, rig::BlockDriver& d) {
    const bool ok = d.request(0, 0, 65536) == 0;
    r.ram.log.clear();
    r.ram.words.clear();
    return ok;
}

void BM_V1_BlockRead64KiB(benchmark::State& st) {
    rig::Rig r("VirtioBlockDevice", {{"image_path", scratch() + "/disk.img"}, {"read_only", "true"}});
    rig::BlockDriver d(r);
    const uint64_t before = allocations;
    for (auto _ : st)
        if (!blockReadOnce(r, d)) st.SkipWithError("status");
    perRequest(st, before);
}
BENCHMARK(BM_V1_BlockRead64KiB)->Unit(benchmark::kMicrosecond);

// V1's sides in one rig, taking short turns, each keeping its best: a change of the core's speed
// during the run falls on all alike. The goal's baseline is the request's floor; the data-only
// baseline's ratio is reported beside it.
void BM_V1_Ratio(benchmark::State& st) {
    BlockRig b;
    if (!b.floor.ready(st)) return;
    rig::Rig& r = b.r;
    RequestFloor& floor = b.floor;
    bool ok = true;
    for (auto _ : st) {
        const auto best = bench::bestNsTurns(
            20, 40,
            [&] { ok &= blockReadOnce(r, b.d); },
            [&] { ok &= floor.step(); },
            [&] { ok &= baselineStep(r, floor.g, floor.a, floor.buf, floor.fd); });
        st.counters["request_ns"] = best[0];
        st.counters["baseline_ns"] = best[1];
        st.counters["data_only_ns"] = best[2];
        st.counters["ratio_to_baseline"] = best[0] / best[1];
        st.counters["ratio_to_data_only"] = best[0] / best[2];
    }
    if (!ok) st.SkipWithError("a request or the pread failed");
}
BENCHMARK(BM_V1_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_V2_BaselineDirectSlaveRead(benchmark::State& st) {
    rig::Rig r("VirtioBlockDevice");
    pv::BusMaster master("bench.cpu2", nullptr);
    master.pvbus_m.connectTo(r.ramPort);
    pv::TransactionGenerator* g = master.control.createTransactionGenerator();
    uint32_t v = 0;
    const uint64_t before = allocations;
    for (auto _ : st) {
        g->read32(0x1000, &v);
        r.ram.log.clear();
        r.ram.words.clear();
    }
    perRequest(st, before);
}
BENCHMARK(BM_V2_BaselineDirectSlaveRead)->Unit(benchmark::kNanosecond);

void BM_V2_FlushRequest(benchmark::State& st) {
    rig::Rig r("VirtioBlockDevice", {{"image_path", scratch() + "/disk.img"}});
    rig::BlockDriver d(r);
    const uint64_t before = allocations;
    for (auto _ : st) {
        if (d.request(4, 0, 0) != 0) st.SkipWithError("status");
        r.ram.log.clear();
        r.ram.words.clear();
    }
    perRequest(st, before);
}
BENCHMARK(BM_V2_FlushRequest)->Unit(benchmark::kNanosecond);

void BM_V3_BaselinePreadPlusGeneratorWrites(benchmark::State& st) { baseline(st, true); }
BENCHMARK(BM_V3_BaselinePreadPlusGeneratorWrites)->Unit(benchmark::kMicrosecond);

std::string message(uint8_t type, const std::string& body, uint16_t tag = 1) {
    std::string m(7, '\0');
    const uint32_t n = uint32_t(7 + body.size());
    for (int i = 0; i < 4; ++i) m[i] = char(n >> (8 * i));
    m[4] = char(type);
    m[5] = char(tag);
    return m + body;
}

std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
    return s;
}

// A 9P device with the scratch file attached and opened (Tversion, Twalk, Topen), and the
// 64 KiB Tread both V3 benchmarks send.
struct P9Rig {
    rig::Rig r{"VirtioP9Device", {{"root_path", scratch()}}};
    rig::RingWriter ring{r.ram, 0x10000, 8, 4096};
    std::string read;

    P9Rig() {
        r.setUpQueue(0x10000, 8);
        call(message(104, le(1, 4) + le(~0u, 4) + le(0, 2) + le(0, 2) + le(0, 4)), 64);
        call(message(110, le(1, 4) + le(2, 4) + le(1, 2) + le(4, 2) + "file"), 64);
        call(message(12, le(2, 4) + le(0, 4)), 64);
        read = message(116, le(2, 4) + le(0, 8) + le(65536, 4));
    }
    // Sends one request and gives the reply's type.
    uint8_t call(const std::string& t, uint32_t room) {
        r.ram.put(0x100000, t.data(), t.size());
        ring.chain(0, {{0x100000, uint32_t(t.size()), false}, {0x200000, room, true}});
        ring.offer(0);
        r.wr(0x50, 0);
        return r.ram.bytes[0x200004];
    }
    bool readReplied() { return call(read, 65536 + 11) == 117; }
    // A Tread of 64 KiB; the RAM's access log is emptied after it, as after every timed one.
    __attribute__((noinline)) bool readOnce() {
        const bool ok = readReplied();
        r.ram.log.clear();
        r.ram.words.clear();
        return ok;
    }
};

void BM_V3_P9Read64KiB(benchmark::State& st) {
    P9Rig p9;
    const uint64_t before = allocations;
    for (auto _ : st)
        if (!p9.readOnce()) st.SkipWithError("Rread");
    perRequest(st, before);
}
BENCHMARK(BM_V3_P9Read64KiB)->Unit(benchmark::kMicrosecond);

// The 9P rig and the floor of its Tread: the Rread's data follow its 11-byte header.
struct P9FloorRig {
    P9Rig p9;
    RequestFloor floor{p9.r, [this] { return p9.readReplied(); }, 0x200000 + 11};
};

void BM_V3_BaselineRequestFloor(benchmark::State& st) {
    P9FloorRig b;
    if (!b.floor.ready(st)) return;
    const uint64_t before = allocations;
    for (auto _ : st)
        if (!b.floor.step()) st.SkipWithError("pread");
    perRequest(st, before);
    st.counters["ring_accesses/req"] = double(b.floor.ringAccesses());
}
BENCHMARK(BM_V3_BaselineRequestFloor)->Unit(benchmark::kMicrosecond);

// V3's sides in one rig, taking short turns, each keeping its best, as V1's: the Tread as above,
// its floor, and the data-only baseline's pread and generator writes (reported beside). 300 turns
// span about 50 ms, so that each side meets the core's fast stretches.
void BM_V3_Ratio(benchmark::State& st) {
    P9FloorRig b;
    if (!b.floor.ready(st)) return;
    P9Rig& p9 = b.p9;
    RequestFloor& floor = b.floor;
    bool ok = floor.fd >= 0;
    for (auto _ : st) {
        const auto best = bench::bestNsTurns(
            10, 300,
            [&] { ok &= p9.readOnce(); },
            [&] { ok &= floor.step(); },
            [&] { ok &= baselineStep(p9.r, floor.g, floor.a, floor.buf, floor.fd); });
        st.counters["request_ns"] = best[0];
        st.counters["baseline_ns"] = best[1];
        st.counters["data_only_ns"] = best[2];
        st.counters["ratio_to_baseline"] = best[0] / best[1];
        st.counters["ratio_to_data_only"] = best[0] / best[2];
    }
    if (!ok) st.SkipWithError("an Rread or the pread failed");
}
BENCHMARK(BM_V3_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
