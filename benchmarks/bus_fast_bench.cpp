// Fast paths of the bus: fast RAM, streaming reads, the exclusive monitor's ordinary-store
// path and metadata tags. BM_Ratios measures everything against its baseline in one run and
// reports the ratios as counters (the targets are in the counter names' comments below).
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/exclusive_monitor_component.h"
#include "pv/fast_ram.h"
#include "pv/metadata.h"
#include "pv/metadata_controller.h"
#include "pv/random_context_generator.h"
#include "pv/streaming_generator.h"
#include "thread_time.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace pv;

// The baseline call. Outside the anonymous namespace, out of line and called through a pointer
// the compiler cannot see through: otherwise the call is resolved at compile time and the
// baseline becomes a bare load and store.
struct Copier {
    virtual ~Copier() = default;
    virtual void copy(void* d, const void* s) = 0;
};
struct Copy8 : Copier {
    __attribute__((noinline)) void copy(void* d, const void* s) override { std::memcpy(d, s, 8); }
};

namespace {

using Clock = std::chrono::steady_clock;

// One run of `iterations` calls, in ns per call.
template <class F>
double nsPerCallOnce(uint64_t iterations, F& f) {
    auto t0 = Clock::now();
    for (uint64_t i = 0; i < iterations; ++i) f(i);
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(iterations);
}

// Best of five runs of `iterations` calls, in ns per call.
template <class F>
double nsPerCall(uint64_t iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) best = std::min(best, nsPerCallOnce(iterations, f));
    return best;
}

// Best of five runs of each, baseline and measured taking turns, so that a change of load or
// clock during the measurement falls on both.
template <class B, class M>
std::pair<double, double> nsPerCallPair(uint64_t iterations, B&& baseline, M&& measured) {
    double b = 1e30, m = 1e30;
    for (int run = 0; run < 5; ++run) {
        b = std::min(b, nsPerCallOnce(iterations, baseline));
        m = std::min(m, nsPerCallOnce(iterations, measured));
    }
    return {b, m};
}

// Page-aligned host memory, like a slab's: the copies measured against memcpy read from slab
// pages, and a copy's speed depends on where source and destination sit within their pages
// (a destination just past the source's page offset makes every load wait on a store), so the
// baselines copy between buffers placed as the slab and the caller's buffer are.
struct PageBuffer {
    explicit PageBuffer(std::size_t n, uint8_t fill = 0)
        : p(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) & ~std::size_t(4095)))), n(n) {
        std::memset(p, fill, n);
    }
    ~PageBuffer() { std::free(p); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    uint8_t* data() const { return p; }
    std::size_t size() const { return n; }
    uint8_t* p;
    std::size_t n;
};

// The C library's memcpy, which the fast paths call: a copy of a constant size in the benchmark
// itself would be compiled inline into a different copy loop.
void* (*volatile libraryMemcpy)(void*, const void*, std::size_t) = std::memcpy;

// Writes `src` into fast RAM at `base` through the generator, 4 KiB at a time.
void fillFastRam(RandomContextTransactionGenerator* g, uint64_t base, const uint8_t* src, std::size_t n) {
    AccessContext c;
    c.sizeCode = 0;
    TransactionAttributes t;
    for (std::size_t o = 0; o < n; o += 4096) {
        c.beatCount = uint32_t(std::min<std::size_t>(4096, n - o));
        c.data = const_cast<uint8_t*>(src + o);
        g->writeWithContext(&t, nullptr, base + o, c);
    }
}

// One pass of a streaming generator over [0, n), handing each span to use(pointer, length, offset).
template <class F>
void streamPass(StreamingTransactionGenerator* sg, std::size_t n, F&& use) {
    sg->setRange(0, 0);
    sg->setRange(0, n);
    sg->seek(0);
    uint64_t done = 0;
    while (done < n) {
        const uint8_t* p = nullptr;
        uint32_t len = 4096;
        sg->next(&p, &len);
        if (!p || !len) break;
        use(p, len, done);
        done += len;
    }
}

// The same, copying each span to `dst`.
void streamCopy(StreamingTransactionGenerator* sg, uint8_t* dst, std::size_t n) {
    streamPass(sg, n, [dst](const uint8_t* p, uint32_t len, uint64_t at) { std::memcpy(dst + at, p, len); });
}


// A store with slab 0 as fast RAM, allocated by the store itself.
struct FastWorld {
    std::string path;
    std::unique_ptr<FastRAM::BusMaster> store;
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x2000000, 3)};
    FastWorld() {
        std::string pattern = bench::scratchDir() + "/fastbenchXXXXXX";
        std::vector<char> p(pattern.begin(), pattern.end());
        p.push_back('\0');
        int fd = mkstemp(p.data());
        close(fd);
        path = p.data();
        std::ofstream(path) << "A\n+ 0 4000000\n";
        store = std::make_unique<FastRAM::BusMaster>(path, false);
        master->pvbus_m.connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    }
    ~FastWorld() { std::remove(path.c_str()); }
};

struct MonitorWorld {
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<PVBusExclusiveMonitor> monitor;
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    explicit MonitorWorld(bool monitored) {
        if (monitored) {
            monitor.reset(new PVBusExclusiveMonitor("top.mon", nullptr, mfw::Params()));
            master->pvbus_m.connectTo(monitor->pvbus_s());
            monitor->pvbus_m().connectTo(ram->pvbus_s);
        } else {
            master->pvbus_m.connectTo(ram->pvbus_s);
        }
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    }
};

void BM_FastRam8(benchmark::State& st) {
    FastWorld w;
    w.master->channelRoot().useFastRam(w.store.get(), true);
    auto* g = w.master->control.createRandomContextTransactionGenerator();
    uint64_t v = 0;
    AccessContext c;
    c.sizeCode = 3;
    c.data = reinterpret_cast<uint8_t*>(&v);
    TransactionAttributes t;
    uint64_t a = 0;
    for (auto _ : st) {
        g->readWithContext(&t, nullptr, (a += 8) & 0xFFFF, c);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_FastRam8);

// Streaming through 16 MiB of fast RAM, 4 KiB at a time: with argument 0 touching one byte of
// each page (the generator's own cost per page), with 1 copying each page out.
void BM_StreamPages(benchmark::State& st) {
    FastWorld w;
    w.master->channelRoot().useFastRam(w.store.get(), true);
    const std::size_t size = 16u << 20;
    PageBuffer dst(size);
    fillFastRam(w.master->control.createRandomContextTransactionGenerator(), 0, dst.data(), size);
    StreamingTransactionGenerator* sg = w.master->control.createStreamingTransactionGenerator();
    uint64_t sum = 0;
    for (auto _ : st) {
        if (st.range(0))
            streamCopy(sg, dst.data(), size);
        else
            streamPass(sg, size, [&sum](const uint8_t* p, uint32_t, uint64_t) { sum += p[0]; });
    }
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(size / 4096));
}
BENCHMARK(BM_StreamPages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Ratios(benchmark::State& st) {
    for (auto _ : st) {
        // 1. Fast-RAM 8-byte access against a plain virtual call copying 8 bytes (target <= 5).
        FastWorld w;
        w.master->channelRoot().useFastRam(w.store.get(), true);
        auto* g = w.master->control.createRandomContextTransactionGenerator();
        alignas(64) uint8_t buf[4096] = {};
        std::vector<uint8_t> src(4096, 1);
        TransactionAttributes t;
        AccessContext c8;
        c8.sizeCode = 3;
        c8.data = buf;
        std::unique_ptr<Copier> owned(new Copy8);
        Copier* copier = owned.get();
        benchmark::DoNotOptimize(copier);
        double v0, fast8;
        std::tie(v0, fast8) = nsPerCallPair(
            2000000,
            [&](uint64_t i) {
                copier->copy(buf, src.data() + (i & 0xFF8));
                benchmark::ClobberMemory();
            },
            [&](uint64_t i) {
                g->readWithContext(&t, nullptr, (i * 8) & 0xFFFF, c8);
                benchmark::ClobberMemory();
            });

        // 2. 4 KiB copies against memcpy (target >= 0.9 of memcpy speed): both cycle over eight
        //    page-aligned pages of the same bytes into the same buffer with the same memcpy.
        PageBuffer pages(8 * 4096, 1);
        fillFastRam(g, 0, pages.data(), pages.size());
        AccessContext c4k;
        c4k.sizeCode = 0;
        c4k.beatCount = 4096;
        c4k.data = buf;
        double m4k, fast4k;
        std::tie(m4k, fast4k) = nsPerCallPair(
            200000,
            [&](uint64_t i) {
                libraryMemcpy(buf, pages.data() + (i & 7) * 4096, 4096);
                benchmark::ClobberMemory();
            },
            [&](uint64_t i) {
                g->readWithContext(&t, nullptr, (i & 7) * 4096, c4k);
                benchmark::ClobberMemory();
            });

        // 3. Threads on distinct pages: 4 threads against 1 (target >= 3 with >= 4 cores free).
        //    Beside the wall-clock rate, the rate by the busiest thread's own processor time:
        //    what the threads would reach on cores of their own (on a shared machine, or with
        //    fewer than four cores in the affinity mask, the wall clock measures the other load).
        struct Rates {
            double wall, cpu;
        };
        // Runs work(k) for k = 0 .. n-1 side by side. The clock starts once every thread is
        // running and waiting at the line, so a thread the scheduler starts late costs the
        // start-up, not the work; the calling thread is the first worker, so n workers take n
        // cores with none spare for a thread that only waits.
        double startLagNs = 0;
        auto sideBySide = [&](unsigned n, uint64_t per, auto&& work) {
            std::atomic<unsigned> ready{0};
            std::atomic<int> go{0};
            std::vector<double> cpuNs(n, 0.0);
            std::vector<Clock::time_point> began(n);
            auto worker = [&](unsigned k) {
                const double c0 = bench::threadNs();
                began[k] = Clock::now();
                work(k);
                cpuNs[k] = bench::threadNs() - c0;
            };
            std::vector<std::thread> ts;
            for (unsigned k = 1; k < n; ++k)
                ts.emplace_back([&, k] {
                    ready.fetch_add(1);
                    while (!go.load()) {
                    }
                    worker(k);
                });
            while (ready.load() != n - 1) {
            }
            const auto t0 = Clock::now();
            go = 1;
            worker(0);
            for (auto& th : ts) th.join();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            const double busiest = *std::max_element(cpuNs.begin(), cpuNs.end());
            for (const auto& b : began)
                startLagNs = std::max(startLagNs, std::chrono::duration<double, std::nano>(b - t0).count());
            return Rates{double(n * per) / s, double(n * per) / (busiest * 1e-9)};
        };
        auto writers = [&](unsigned n) {
            std::vector<RandomContextTransactionGenerator*> gens;
            for (unsigned k = 0; k < n; ++k) gens.push_back(w.master->control.createRandomContextTransactionGenerator());
            const uint64_t per = 1000000;
            return sideBySide(n, per, [&](unsigned k) {
                uint64_t v = k;
                AccessContext c;
                c.sizeCode = 3;
                c.data = reinterpret_cast<uint8_t*>(&v);
                TransactionAttributes ta;
                const uint64_t page = 0x100000 + k * 0x10000;
                // Locals of this thread: the calling thread writes its own stack beside the
                // captured ones while it works, and a shared line would cost every write.
                RandomContextTransactionGenerator* const g = gens[k];
                const uint64_t count = per;
                for (uint64_t i = 0; i < count; ++i) g->writeWithContext(&ta, nullptr, page + (i & 0x1F8), c);
            });
        };
        // What the same cores give work that shares nothing at the same moments: each thread
        // stores 8 bytes at a time into a buffer of its own, as the writers do into their pages.
        // The host's share of a low figure.
        auto privateLoops = [&](unsigned n) {
            const uint64_t per = 1000000;
            return sideBySide(n, per, [per](unsigned k) {
                alignas(64) uint8_t own[4096];
                uint64_t v = k;
                for (uint64_t i = 0; i < per; ++i) {
                    std::memcpy(own + (i & 0x1F8), &v, 8);
                    benchmark::ClobberMemory();
                }
                benchmark::DoNotOptimize(own);
            });
        };
        // Best of twenty short runs of each, taking turns: a thread the machine's other load keeps
        // off its core for a tick stretches one run only, and with four cores to be had at once,
        // many short runs give each side a moment when they are free.
        Rates one{0, 0}, four{0, 0}, hostOne{0, 0}, hostFour{0, 0};
        auto best = [](Rates& into, const Rates& r) { into = Rates{std::max(into.wall, r.wall), std::max(into.cpu, r.cpu)}; };
        for (int run = 0; run < 20; ++run) {
            best(one, writers(1));
            best(four, writers(4));
            best(hostOne, privateLoops(1));
            best(hostFour, privateLoops(4));
        }

        // 4. Ordinary stores under the monitor without reservations against none (target <= 1.1).
        MonitorWorld plain(false), monitored(true);
        TransactionGenerator* gp = plain.master->control.createTransactionGenerator();
        TransactionGenerator* gm = monitored.master->control.createTransactionGenerator();
        gp->write32(0x1000, 0);
        gm->write32(0x1000, 0);
        const double st0 = nsPerCall(2000000, [&](uint64_t i) { gp->write32(0x1000 + (i & 0xFFC), uint32_t(i)); });
        const double st1 = nsPerCall(2000000, [&](uint64_t i) { gm->write32(0x1000 + (i & 0xFFC), uint32_t(i)); });

        // 5. Streaming sequential reads of 16 MiB against memcpy of 16 MiB (target >= 0.7): the
        //    stream reads the same bytes, written into fast RAM first, into the same destination.
        //    The same with the destination 16 bytes into its page (informational): then every
        //    4 KiB copy the stream's caller makes has its loads wait on its own stores, which
        //    one large memcpy avoids.
        PageBuffer big(16u << 20, 3), dst((16u << 20) + 4096);
        fillFastRam(g, 0, big.data(), big.size());
        StreamingTransactionGenerator* sg = w.master->control.createStreamingTransactionGenerator();
        auto* sgi = static_cast<StreamingTransactionGeneratorImpl*>(sg);
        const uint64_t probes0 = sgi->probeCount();
        double mBig, stream, mBig16, stream16;
        std::tie(mBig, stream) = nsPerCallPair(
            1, [&](uint64_t) { std::memcpy(dst.data(), big.data(), big.size()); },
            [&](uint64_t) { streamCopy(sg, dst.data(), big.size()); });
        const double probesPerPage = double(sgi->probeCount() - probes0) / 5.0 / double(big.size() / 4096); // 5 runs
        std::tie(mBig16, stream16) = nsPerCallPair(
            1, [&](uint64_t) { std::memcpy(dst.data() + 16, big.data(), big.size()); },
            [&](uint64_t) { streamCopy(sg, dst.data() + 16, big.size()); });
        // The stream's own share (reported): the same copies of the pages it hands out, without
        // the generator between them.
        std::vector<std::pair<const uint8_t*, uint32_t>> spans;
        streamPass(sg, big.size(), [&spans](const uint8_t* p, uint32_t len, uint64_t) { spans.emplace_back(p, len); });
        double pageCopies, stream2;
        std::tie(pageCopies, stream2) = nsPerCallPair(
            1,
            [&](uint64_t) {
                uint64_t at = 0;
                for (const auto& s : spans) {
                    std::memcpy(dst.data() + at, s.first, s.second);
                    at += s.second;
                }
            },
            [&](uint64_t) { streamCopy(sg, dst.data(), big.size()); });

        // 6. Tag get and set of the 4 granules of a 64-byte line against the virtual call
        //    baseline (target <= 50); 7. a fill over 1 MiB against memset (target >= 0.5).
        mfw::Params on{{"is_enabled", "true"}};
        MetaData::MetaDataController ctl("top.mdc", nullptr, on);
        MetaData::MetaDataStorage& store = ctl.storage();
        uint8_t tags[4] = {1, 2, 3, 4};
        const double tagLine = nsPerCall(1000000, [&](uint64_t i) {
            const uint64_t a = (i & 0x3FF) * 64;
            MetaData::MetaDataBlock_t* b = store.blockFor(a);
            b->set<MetaData::capability_valid_t>(a, tags, 0, 64);
            b->get<MetaData::capability_valid_t>(a, tags, 0, 64);
            benchmark::ClobberMemory();
        });
        MetaData::MetaDataBlock_t* blk = store.blockFor(0);
        std::vector<uint8_t> elems(0x10000);
        const double memset1m = nsPerCall(2000, [&](uint64_t i) {
            std::memset(elems.data(), int(i), elems.size());
            benchmark::ClobberMemory();
        });
        const double fill1m = nsPerCall(2000, [&](uint64_t i) {
            blk->fill<MetaData::element_kind_t>(0, uint8_t(i), 0x80000);
            blk->fill<MetaData::element_kind_t>(0, uint8_t(i), 0x80000);
            benchmark::ClobberMemory();
        });

        st.counters["fast8_over_vcall(<=5)"] = fast8 / v0;
        st.counters["copy4k_vs_memcpy(>=0.9)"] = m4k / fast4k;
        st.counters["threads4_scaling(>=3)"] = four.wall / one.wall;
        st.counters["threads4_cpu_time_scaling(report)"] = four.cpu / one.cpu;
        st.counters["threads4_start_lag_us(report)"] = startLagNs * 1e-3;
        st.counters["threads4_private_loop_scaling(report)"] = hostFour.wall / hostOne.wall;
        st.counters["host_cores"] = double(std::thread::hardware_concurrency());
        cpu_set_t mask;
        st.counters["affinity_cores"] = sched_getaffinity(0, sizeof mask, &mask) == 0 ? double(CPU_COUNT(&mask)) : 0.0;
        st.counters["monitored_store_ratio(<=1.1)"] = st1 / st0;
        st.counters["stream_vs_memcpy(>=0.7)"] = mBig / stream;
        st.counters["stream_probes_per_page(1)"] = probesPerPage;
        st.counters["stream_vs_memcpy_dst_at_16"] = mBig16 / stream16;
        st.counters["stream_vs_page_copies(report)"] = pageCopies / stream2;
        st.counters["tagline_over_vcall(<=50)"] = tagLine / v0;
        st.counters["fill1m_vs_memset(>=0.5)"] = memset1m / fill1m;
        st.counters["ns_vcall"] = v0;
        st.counters["ns_fast8"] = fast8;
        st.counters["ns_store_plain"] = st0;
        st.counters["ns_store_monitored"] = st1;
        st.counters["ns_tagline"] = tagLine;
        st.counters["ns_memcpy16m"] = mBig;
        st.counters["ns_stream16m"] = stream;
        st.counters["ns_page_copies16m"] = pageCopies;
        st.counters["ns_memcpy4k"] = m4k;
        st.counters["ns_fast4k"] = fast4k;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
