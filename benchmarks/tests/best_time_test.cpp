// The timing helpers the benchmarks form their ratios with: which body runs when, how often, and
// which side each best belongs to.
#include "best_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
    int body;
    int iteration;
    bool operator==(const Call& o) const { return body == o.body && iteration == o.iteration; }
};

enum class Kind { turns, warm_turns, spread_turns };

// What the helpers should run, per run: with warming turns, one untimed call of a body before
// its timed iterations; with spread turns, a tenth of the iterations (at least one) of every body
// first, untimed, then the timed iterations, body after body.
std::vector<Call> expected(int bodies, int iterations, int runs, Kind kind) {
    std::vector<Call> out;
    for (int run = 0; run < runs; ++run) {
        if (kind == Kind::spread_turns)
            for (int b = 0; b < bodies; ++b)
                for (int i = 0; i < std::max(1, iterations / 10); ++i) out.push_back({b, i});
        for (int b = 0; b < bodies; ++b) {
            if (kind == Kind::warm_turns) out.push_back({b, 0});
            for (int i = 0; i < iterations; ++i) out.push_back({b, i});
        }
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
        Kind kind;
    };
    for (const Case& c : {Case{1, 1, Kind::turns}, Case{3, 4, Kind::turns}, Case{1, 9, Kind::turns},
                          Case{1, 1, Kind::warm_turns}, Case{2, 5, Kind::warm_turns}, Case{5, 3, Kind::warm_turns},
                          Case{1, 1, Kind::spread_turns}, Case{9, 3, Kind::spread_turns},
                          Case{25, 2, Kind::spread_turns}}) {
        SCOPED_TRACE("iterations " + std::to_string(c.iterations) + ", runs " + std::to_string(c.runs) + ", kind " +
                     std::to_string(int(c.kind)));
        std::vector<Call> calls;
        auto body = [&calls](int b) { return [&calls, b](int i) { calls.push_back({b, i}); }; };
        // Bodies with and without the iteration number.
        int plain = 0;
        auto counted = [&] {
            ++plain;
            calls.push_back({2, -1});
        };
        std::array<double, 3> best{};
        switch (c.kind) {
        case Kind::turns: best = bench::bestNsTurns(c.iterations, c.runs, body(0), body(1), counted); break;
        case Kind::warm_turns: best = bench::bestNsWarmTurns(c.iterations, c.runs, body(0), body(1), counted); break;
        case Kind::spread_turns:
            best = bench::bestNsSpreadTurns(c.iterations, c.runs, std::chrono::milliseconds(1), body(0), body(1),
                                            counted);
            break;
        }
        std::vector<Call> want = expected(3, c.iterations, c.runs, c.kind);
        int plain_wanted = 0;
        for (Call& w : want)
            if (w.body == 2) {
                w.iteration = -1;
                ++plain_wanted;
            }
        EXPECT_EQ(show(calls), show(want));
        EXPECT_EQ(plain, plain_wanted);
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
    for (Kind kind : {Kind::turns, Kind::warm_turns, Kind::spread_turns}) {
        SCOPED_TRACE(int(kind));
        int calls = 0;
        auto fast = [] {};
        auto slow = [] { std::this_thread::sleep_for(milliseconds(2)); };
        auto first_long = [&calls] { std::this_thread::sleep_for(milliseconds(calls++ == 0 ? 40 : 1)); };
        const auto best = kind == Kind::turns        ? bench::bestNsTurns(2, 3, fast, slow, first_long)
                          : kind == Kind::warm_turns ? bench::bestNsWarmTurns(2, 3, fast, slow, first_long)
                                                     : bench::bestNsSpreadTurns(2, 3, std::chrono::milliseconds(1),
                                                                                fast, slow, first_long);
        EXPECT_GE(best[1], 2e6);
        EXPECT_GE(best[2], 1e6);
        // Three runs of two timed calls, and one untimed call a run with either kind of warming.
        EXPECT_EQ(calls, kind == Kind::turns ? 6 : 9);
        EXPECT_LT(best[0], best[1]) << "the sleeping side's time landed in the empty side's slot";
    }
}

} // namespace
