// A verbose report filtered out by the verbosity level against a non-inlined
// empty call with the same arguments. Goal: at most 2x, with no formatting.
#include <benchmark/benchmark.h>

#include <systemc>

#include <cstdio>
#include <string>

#include "vdl/report_handler.h"

namespace {

// Times a filtered info_verbose call and an empty call with the same arguments, then prints the
// ratio of their medians. The noinline attribute and the DoNotOptimize lines keep the empty call
// and its arguments from being optimised away. RatioReporter picks up both medians while the
// library prints its usual table, and main divides them once the runs are over.
__attribute__((noinline)) void empty_call(int verbosity, const char* type, const char* file, int line,
                                          const char* fmt, int arg)
{
    benchmark::DoNotOptimize(verbosity);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(file);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(fmt);
    benchmark::DoNotOptimize(arg);
}

void BM_EmptyCall(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        empty_call(500, "vdl::scheduler_mapping", "gen/vdl_scheduler_mapping", 1, "wait(%d)", ++i);
}

// Through the interface, as every caller reaches the handler.
void BM_FilteredInfoVerbose(benchmark::State& state)
{
    vdl::vdl_report_handler_if* h = &vdl::vdl_report_handler::instance();
    // Hides where the pointer came from, so the compiler cannot bind the calls below directly to
    // the concrete handler.
    benchmark::DoNotOptimize(h);
    h->set_verbosity_level(200);
    // The count is compared after the loop: a message of verbosity 500 that passed the level of
    // 200 would raise it and fail the benchmark.
    const int before = sc_core::sc_report_handler::get_count(sc_core::SC_INFO);
    int i = 0;
    for (auto _ : state)
        h->info_verbose(500, "vdl::scheduler_mapping", "gen/vdl_scheduler_mapping", 1, "wait(%d)", ++i);
    if (sc_core::sc_report_handler::get_count(sc_core::SC_INFO) != before)
        state.SkipWithError("a filtered report was issued");
}

BENCHMARK(BM_EmptyCall)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FilteredInfoVerbose)->Repetitions(5)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Five repetitions yield several aggregates, such as mean and standard deviation; the
            // median is the least disturbed by one slow repetition.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
                continue;
            if (r.run_name.function_name == "BM_EmptyCall")
                empty = r.GetAdjustedRealTime();
            else if (r.run_name.function_name == "BM_FilteredInfoVerbose")
                filtered = r.GetAdjustedRealTime();
        }
    }
    // Zero means no median was seen, for example when a command-line filter left that benchmark
    // out; main then prints no ratio.
    double empty = 0;
    double filtered = 0;
};

} // namespace

// The SystemC library's own startup code refers to sc_main, so the symbol is defined for the
// linker; main below does not call it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.empty > 0 && reporter.filtered > 0)
        std::printf("filtered info_verbose / empty call = %.3fx (goal <= 2x)\n", reporter.filtered / reporter.empty);
    return 0;
}
