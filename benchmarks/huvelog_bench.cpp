// The debug-call logger on a register read of 16 registers, the log on tmpfs. Ratios against
// the same read on the target directly, measured in the same run:
//   ratio_logged      every value logged / direct
//   ratio_switch_off  the read's method switch off, call element only / direct (not above
//                     ratio_logged)
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "huvelog/huve_logger.h"
#include "mfw/huve_base.h"
#include "thread_time.h"

namespace {

class Target : public mfw::HUVEBase {
public:
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t n, vrtapi::HUVEReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < n; ++i) regs[i].bytes[0] = static_cast<uint8_t>(i);
        *read = n;
        return vrtapi::HUVE_STATUS_OK;
    }
};

// Each logged call grows the log, so the counts stay modest.
constexpr std::size_t kCalls = 4000;

void BM_LoggedRegisterRead(benchmark::State& state) {
    char dir[] = "/dev/shm/huvelog_benchXXXXXX";
    char here[4096];
    if (!::mkdtemp(dir) || !::getcwd(here, sizeof here) || ::chdir(dir) != 0) {
        state.SkipWithError("no tmpfs directory");
        return;
    }
    Target target;
    vrtapi::HUVEReg_t regs[16];
    for (uint32_t i = 0; i < 16; ++i) regs[i].regNumber = i;
    uint32_t read = 0;
    vrtapi::HUVE* huve = &target; // called as a debugger calls it, through the interface
    benchmark::DoNotOptimize(huve);
    for (auto _ : state) {
        const double direct = bench::cpuNsPerCall([&](std::size_t) { huve->HUVERegRead(16, regs, &read, 0); }, kCalls);
        double logged, off;
        {
            HUVE2Logger::HUVELogger logger(&target, "HUVElog-bench", "");
            logged = bench::cpuNsPerCall([&](std::size_t) { logger.HUVERegRead(16, regs, &read, 0); }, kCalls);
            logger.setMethodLogging(29, false);
            off = bench::cpuNsPerCall([&](std::size_t) { logger.HUVERegRead(16, regs, &read, 0); }, kCalls);
            ::unlink(logger.logPath().c_str());
        }
        state.counters["ns_direct"] = direct;
        state.counters["ns_logged"] = logged;
        state.counters["ns_switch_off"] = off;
        state.counters["ratio_logged"] = logged / direct;
        state.counters["ratio_switch_off"] = off / direct;
    }
    if (::chdir(here) != 0) state.SkipWithError("chdir back");
    ::rmdir(dir);
}
BENCHMARK(BM_LoggedRegisterRead)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
