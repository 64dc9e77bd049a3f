// The timing helpers the benchmarks form their ratios with: which body runs when, how often, and
// which side each best belongs to.
#include "best_time.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
    int body;
    int iteration;
    bool operator==(const Call& o) const { return body == o.body && iteration == o.iteration; }
};

// What the helpers should run: per run, optionally one warming call of each body (iteration 0),
// then its timed iterations, body after body.
std::vector<Call> expected(int bodies, int iterations, int runs, bool warm) {
    std::vector<Call> out;
    for (int run = 0; run < runs; ++run)
        for (int b = 0; b < bodies; ++b) {
            if (warm) out.push_back({b, 0});
            for (int i = 0; i < iterations; ++i) out.push_back({b, i});
        }
    return out;
}

std::string show(const std::vector<Call>& calls) {
    std::string s;
    for (const Call& c : calls) s += std::to_string(c.body) + ":" + std::to_string(c.iteration) + " ";
    return s;
}

TEST(BestTime, SidesTakeTurnsRunByRun) {
    struct Case {
        int iterations, runs;
        bool warm;
    };
    for (const Case& c : {Case{1, 1, false}, Case{3, 4, false}, Case{1, 9, false}, Case{1, 1, true}, Case{2, 5, true},
                          Case{5, 3, true}}) {
        SCOPED_TRACE("iterations " + std::to_string(c.iterations) + ", runs " + std::to_string(c.runs) +
                     (c.warm ? ", warm" : ""));
        std::vector<Call> calls;
        auto body = [&calls](int b) { return [&calls, b](int i) { calls.push_back({b, i}); }; };
        // Bodies with and without the iteration number.
        int plain = 0;
        auto counted = [&] {
            ++plain;
            calls.push_back({2, -1});
        };
        std::array<double, 3> best{};
        if (c.warm)
            best = bench::bestNsWarmTurns(c.iterations, c.runs, body(0), body(1), counted);
        else
            best = bench::bestNsTurns(c.iterations, c.runs, body(0), body(1), counted);
        std::vector<Call> want = expected(3, c.iterations, c.runs, c.warm);
        for (Call& w : want)
            if (w.body == 2) w.iteration = -1;
        EXPECT_EQ(show(calls), show(want));
        EXPECT_EQ(plain, c.runs * (c.iterations + (c.warm ? 1 : 0)));
        for (double b : best) {
            EXPECT_GE(b, 0.0);
            EXPECT_LT(b, 1e29) << "a side was never timed";
        }
    }
}

// Each result is its own body's: a body that sleeps shows at least its sleep per call, in its
// own slot, however the others run.
TEST(BestTime, EachSideGetsItsOwnBest) {
    using namespace std::chrono;
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        int calls = 0;
        auto fast = [] {};
        auto slow = [] { std::this_thread::sleep_for(milliseconds(2)); };
        // Counts its calls: with warming turns, one more per run.
        auto first_long = [&calls] { std::this_thread::sleep_for(milliseconds(calls++ == 0 ? 40 : 1)); };
        const auto best = warm ? bench::bestNsWarmTurns(2, 3, fast, slow, first_long)
                               : bench::bestNsTurns(2, 3, fast, slow, first_long);
        EXPECT_GE(best[1], 2e6);
        EXPECT_GE(best[2], 1e6);
        EXPECT_EQ(calls, warm ? 9 : 6);
        EXPECT_LT(best[0], best[1]) << "the sleeping side's time landed in the empty side's slot";
    }
}

// The body runs that many bytes lower on the stack for each placement, and its result comes back.
TEST(BestTime, StackShiftMovesTheBodysFrame) {
    auto where = [] {
        volatile char local = 0;
        return reinterpret_cast<std::uintptr_t>(&local);
    };
    const std::uintptr_t base = bench::withStackShift(0, where);
    for (std::size_t s = 1; s < bench::kStackShifts; ++s) {
        const std::size_t shift = s * bench::kStackShiftStep;
        SCOPED_TRACE("shift " + std::to_string(shift));
        const std::uintptr_t at = bench::withStackShift(shift, where);
        EXPECT_GE(base - at, shift);
        EXPECT_LT(base - at, shift + 64);
    }
    EXPECT_EQ(bench::withStackShift(1000, [] { return 42; }), 42);
    EXPECT_EQ(bench::kStackShifts * bench::kStackShiftStep, 4096u) << "the placements span one page";
}

} // namespace
