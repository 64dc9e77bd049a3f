// Clock tree, clock trace sources and clock timers on the deterministic fake scheduler.
#include "fake_scheduler.h"

#include "mfw/clock.h"
#include "mfw/clock_timer.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"
#include "vp_testing/fresh_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace mfw;
namespace v1 = mfw::v1_scheduler;

namespace {

constexpr uint64_t kMs = 1000000000ull; // time units (1 ps) per millisecond

// A clock consumer: reads the clock it is connected to.
struct Probe : Port {
    // The test connects this port to clock outputs, where it calls these connectors, and also to a
    // clockIn(), where it plays the source by binding getClock or calling setClock itself. One set
    // of four names therefore serves both ends of a connection.
    Probe() {
        addBehavior("rateInHz", rateInHz);
        addBehavior("currentTicks", currentTicks);
        addBehavior("getClock", getClock);
        addBehavior("setClock", setClock);
        setClock.bindImplementation(this, &Probe::adopt);
    }
    // Every push is kept in order, null included, because a null source is how a peer hears that
    // its clock is gone. The log stays null until a test sets it, so pushes made while connecting
    // can be left out of the compared sequence.
    void adopt(v1::FrequencySource* s) {
        pushed.push_back(s);
        if (log) log->push_back(s ? "setClock(source)" : "setClock(none)");
    }
    PeerConnector<double()> rateInHz;
    PeerConnector<unsigned long()> currentTicks;
    PeerConnector<v1::FrequencySource*()> getClock;
    PeerConnector<void(v1::FrequencySource*)> setClock;
    std::vector<v1::FrequencySource*> pushed;
    std::vector<std::string>* log = nullptr;
};

// Several recorders may share one log, so the order of its entries is the order in which observers
// were told. The name is logged before onChange runs, which means an observer that removes itself
// from inside the callback still shows up for that pass.
struct Recorder : v1::FrequencyObserver {
    Recorder(std::vector<std::string>* log, std::string n) : log(log), name(std::move(n)) {}
    const char* getName() override { return name.c_str(); }
    void notifyFrequencyChanged(v1::FrequencySource*) override {
        log->push_back(name);
        if (onChange) onChange();
    }
    void notifyFrequencySourceDestroyed(v1::FrequencySource*) override { log->push_back(name + " destroyed"); }
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> onChange;
};

// A chain of master, div and half: 1 Hz times 50000000 gives 50 MHz, and half of that gives 25
// MHz. The context is declared first because the clocks are built with its address; members are
// destroyed in reverse, so it also goes last.
struct Tree {
    fake::Context ctx;
    MasterClock master{"top:clock", &ctx};
    ClockDivider div{"top:div", &ctx, 50000000, 1};
    ClockDivider half{"top:half", &ctx, 1, 2};
    Tree() {
        div.clockIn().connectTo(master.clockOut());
        half.clockIn().connectTo(div.clockOut());
    }
};

// The trace source `name` of a divider, found the way plugins find it.
EventSourceBase* traceSource(ClockDivider& d, const char* name) {
    Component::HUVEMap map;
    d.populateHUVEMap(map, "");
    for (auto& e : map) {
        // Entries that do not offer the interface are skipped and the first that does decides the
        // result. The cast checks nothing at run time, so the interface name asked for has to
        // match the type cast to.
        auto* trace = static_cast<ComponentTrace*>(e.second->ObtainInterface("ComponentTraceInterface1", 0, nullptr));
        if (trace) return static_cast<EventSourceBase*>(trace->getTraceSourceByName(name));
    }
    return nullptr;
}

// Collects trace records as plain numbers so that a test can compare a whole record with one
// vector. The callback is a static function, so the object travels as the user pointer and take()
// casts it back.
struct Events {
    std::vector<std::vector<uint64_t>> records;
    static void take(void* user, const RZO::v1::EventClass* k, const uint8_t* r) {
        auto* self = static_cast<Events*>(user);
        std::vector<uint64_t> fields;
        // The fields start after the first two bytes of the record. For a record of 27 bytes the
        // loop reads words at offsets 2, 10 and 18, and the byte left at 26 becomes a fourth
        // entry.
        const uint8_t* p = r + 2;
        const uint8_t* end = r + k->getRecordSize();
        while (p + 8 <= end) {
            uint64_t v;
            // Starting at offset 2 leaves the words unaligned for a uint64_t, so they are copied
            // rather than read through a cast pointer.
            std::memcpy(&v, p, 8);
            fields.push_back(v);
            p += 8;
        }
        // At most one trailing byte is taken, which suits a single flag at the end; a longer tail
        // would lose its remaining bytes.
        if (p < end) fields.push_back(*p);
        self->records.push_back(fields);
    }
    void subscribe(EventSourceBase* s) {
        // One bit per field, all set: four fields give 0xF. The shift is defined only for fewer
        // than 32 fields.
        uint32_t all = (1u << s->getNumFields()) - 1;
        s->getEventClass(all)->RegisterCallback(&Events::take, this);
    }
};

} // namespace

// Checks rates, path and tick count along the chain without running the scheduler between setRate
// and the reads, so a change that was deferred to a callback would fail here.
TEST(ClockTree, DividersGiveExactFrequenciesAndChangesRunDownAtOnce) {
    Tree t;
    Probe p1, p2;
    p1.connectTo(t.div.clockOut());
    p2.connectTo(t.half.clockOut());
    EXPECT_EQ(50000000.0, p1.rateInHz());
    EXPECT_EQ(25000000.0, p2.rateInHz());
    EXPECT_STREQ("top.clock/top.div/top.half", t.half.multiplier().getPath());
    // A consumer is handed the multiplier nearest to it, not the master at the root, which is why
    // it sees the rate after all divisions.
    EXPECT_EQ(&t.half.multiplier(), p2.getClock());

    t.div.setRate(3, 1);
    EXPECT_EQ(1.5, p2.rateInHz()) << "a setRate reaches every clock below before it returns";
    // The value has its top bit set, so a signed conversion on the way to 64 bits would change it.
    // Halved it is 1073741824.5, which a double holds exactly, so equality is a fair comparison.
    t.div.ratePort().set(0x80000001u, 1);
    EXPECT_EQ(static_cast<double>(0x80000001u) / 2, p2.rateInHz()) << "32-bit values are widened unsigned";

    // 4 ms is 1/250 s, so about 8589934 ticks are due. The integer quotient is 1 from that number
    // up to just below its double, which makes this a coarse check of the upper side.
    t.ctx.scheduler.advance(4 * kMs);
    EXPECT_EQ(1u, p1.currentTicks() / (0x80000001ull / 250)) << "ticks as if the frequency had held since 0";
}

TEST(ClockTree, ObserversAreToldInInsertionOrderAndMayLeaveDuringThePass) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> rs; // outlive the tree that tells them
    Tree t;
    // The names are deliberately out of alphabetical order, so a container sorted by name would
    // give a different log from insertion order.
    for (const char* n : {"c", "a", "d", "b"}) rs.emplace_back(new Recorder(&log, n));
    for (auto& r : rs) t.half.multiplier().addObserver(r.get());
    t.half.multiplier().addObserver(rs[0].get()); // a second insertion has no effect
    // The second observer leaves while the pass is running. The first log must still hold all four
    // names, showing that the removal makes the pass skip nobody; only the next pass lacks "a".
    rs[1]->onChange = [&] { t.half.multiplier().removeObserver(rs[1].get()); };
    t.div.setRate(2, 1);
    EXPECT_EQ((std::vector<std::string>{"c", "a", "d", "b"}), log);
    log.clear();
    t.div.setRate(4, 1);
    EXPECT_EQ((std::vector<std::string>{"c", "d", "b"}), log);
    log.clear();
    // The first call changes the ratio from 1/2 to 1/4 and causes the one pass in the log; the
    // second repeats the same ratio and adds nothing.
    t.half.setRate(1, 4);
    t.half.setRate(1, 4);
    EXPECT_EQ((std::vector<std::string>{"c", "d", "b"}), log) << "an unchanged ratio notifies nobody";
}

// A zero divisor is corrected to the ratio 0/1 with a warning on stdout. The trace must show the
// corrected values, and the input still counts as valid, since the 0 Hz comes from the ratio and
// not from the source.
TEST(ClockTree, SetRateZeroCorrectionsWarnAndGiveZeroHertz) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    ClockDivider d("d", &ctx);
    d.clockIn().connectTo(master.clockOut());
    Events rate;
    rate.subscribe(traceSource(d, "rate"));
    struct Case {
        uint64_t mul, div;
        const char* warning;
    } cases[] = {
        {5, 0, "WARNING: d: ClockDivider::setRate(mul=5, div=0): div=0 implies inifinite frequency which is not "
               "supported. Generating 0 Hz clock.\n"},
        {0, 0, "WARNING: d: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not supported. "
               "Generating 0 Hz clock.\n"},
    };
    for (const Case& c : cases) {
        // Without this step the second case would start from the 0/1 left by the first, and
        // setting an unchanged ratio notifies nobody. Its own record is then cleared, so just the
        // record of the corrected call is counted.
        d.setRate(7, 7);
        rate.records.clear();
        testing::internal::CaptureStdout();
        d.setRate(c.mul, c.div);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.warning)) << out;
        ASSERT_EQ(1u, rate.records.size());
        EXPECT_EQ((std::vector<uint64_t>{0, 0, 1}), rate.records[0]);
        EXPECT_EQ(0.0, d.multiplier().getFrequency());
        EXPECT_TRUE(d.multiplier().isInputValid());
    }
}

// Covers a divider with no input, one that fetches its source on demand, and one whose source
// turns invalid. An invalid input reads as 0 Hz through getFrequency() and as -1 through
// getValidFrequency(), so the two calls are not interchangeable.
TEST(ClockTree, UnconnectedDividerPullsAndInvalidSourcesPropagate) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    struct Src : v1::FrequencySource {
        const char* getName() override { return "src"; }
        double getFrequency() override { return f; }
        double getValidFrequency() override { return valid ? f : -1.0; }
        double f = 4.0;
        bool valid = true;
    } src; // before the divider, which still observes it when it goes
    ClockDivider d("d", &ctx, 10, 1);
    Probe below;
    below.connectTo(d.clockOut());
    EXPECT_EQ(0.0, below.rateInHz());
    // Only the 14 characters of the prefix are compared; what follows it is left open.
    EXPECT_EQ(0, std::strncmp(d.multiplier().getPath(), "<unconnected>/", 14));

    // Connect the input without the push: "getClock" on the output pulls it.
    Probe upstream;
    upstream.getClock.bindFunction([&]() -> v1::FrequencySource* { return &src; });
    upstream.connectTo(d.clockIn());
    // This call has to come before the rate is read: asking the output for its clock is what makes
    // the divider fetch src from upstream. The rate is then 4 Hz times 10.
    EXPECT_EQ(&d.multiplier(), below.getClock());
    EXPECT_EQ(40.0, below.rateInHz());

    src.valid = false;
    // This source keeps no list of observers, so the test delivers the notification by hand.
    // Changing the flag alone tells the divider nothing.
    d.multiplier().notifyFrequencyChanged(&src);
    EXPECT_EQ(0.0, below.rateInHz());
    EXPECT_EQ(-1.0, d.multiplier().getValidFrequency());
    EXPECT_FALSE(d.multiplier().isInputValid());
}

// Follows the "frequency" source from subscription, through an invalid input, to termination. The
// fields compared are time, input frequency, output frequency and the known-invalid flag.
TEST(ClockTrace, FrequencyEventsTruncateAndANewSubscriberGetsOneAtOnce) {
    fake::Context ctx;
    struct Src : FrequencySourceWithObservers {
        const char* getName() override { return "src"; }
        double getFrequency() override { return f; }
        double getValidFrequency() override { return valid ? f : -1.0; }
        double f = 1.9;
        bool valid = true;
    } src;
    ClockDivider d("d", &ctx, 2, 1);
    Probe upstream;
    upstream.connectTo(d.clockIn());
    upstream.setClock(&src);

    Events freq;
    freq.subscribe(traceSource(d, "frequency"));
    ASSERT_EQ(1u, freq.records.size()) << "subscribing delivers the current frequency";
    // The output is computed before truncation: 1.9 times 2 is 3.8 and is recorded as 3, whereas
    // doubling the truncated input would give 2. The input itself is recorded as 1.
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 3, 0}), freq.records[0]);

    src.valid = false;
    src.notifyObservers();
    EXPECT_EQ((std::vector<uint64_t>{0, 0, 0, 1}), freq.records.back()) << "known invalid";

    d.controlPort().terminate();
    // The count is taken after terminate(), so the check covers the later rate change and
    // notification, not events terminate() may send itself.
    std::size_t n = freq.records.size();
    d.setRate(9, 1);
    src.notifyObservers();
    EXPECT_EQ(n, freq.records.size()) << "no clock events after terminate";
    EXPECT_EQ(0.0, d.multiplier().getFrequency());
}

// The parent's map, filled through the children's "$control" ports as every owner fills it,
// holds each divider's trace-only debug interface, and with it the divider's sources.
TEST(ClockTrace, ParentMapThroughTheControlPortFindsTheDividersSources) {
    fake::Context ctx;
    Component top("top", &ctx);
    auto* master = new MasterClock("top:clock", &ctx);
    auto* div = new ClockDivider("top:div", &ctx, 3, 1);
    top.addChild(master);
    top.addChild(div);
    Component::HUVEMap map;
    top.populateHUVEMap(map, "");
    // Two children are added but one entry is expected: the master contributes none, and the
    // divider's key has its colon turned into a dot.
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("top.div"), 1u);
    auto* trace = static_cast<ComponentTrace*>(map["top.div"]->ObtainInterface("ComponentTraceInterface1", 0, nullptr));
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->getTraceSourceByName("rate"), traceSource(*div, "rate"));
    EXPECT_EQ(trace->getTraceSourceByName("frequency"), traceSource(*div, "frequency"));
    // The master clock answers it too (its standard one; it records nothing of its own).
    MFWControlProtocol owner;
    owner.connectTo(master->findPort("$control"));
    EXPECT_FALSE(owner.populateHUVEMap.isUnbound());
}

// With the trace bypass on, the divider's sources print although nobody subscribes.
TEST(ClockTrace, BypassPrintsRateAndFrequencyWithoutSubscribers) {
    // The bypass is the process's from then on.
    vp_testing::inFreshProcess([&] {
        // Capturing starts before the bypass is switched on, and the tree is created after both,
        // so the events from its construction and connections are part of the compared text.
        testing::internal::CaptureStderr();
        EventSourceBase::forceBypass(0);
        {
            // The inner scope destroys the tree before the output is fetched. As the text is
            // compared whole, this also checks that taking the tree down prints nothing.
            Tree t;
            t.ctx.scheduler.advance(5);
            t.half.setRate(1, 4);
        }
        std::cerr.flush();
        const std::string out = testing::internal::GetCapturedStderr();
        // Both initial ratios print before either frequency because the dividers are constructed
        // first and connected afterwards. In hexadecimal, 0x2faf080 is 50000000 and 0x17d7840 is
        // 25000000; after the change to 1/4 the output is 0xbebc20, or 12500000. The advance by 5
        // tells the later lines from the start-up ones.
        EXPECT_EQ(out,
                  "<UNKNOWN ClockDivider>.rate: current_time_in_simulator_ticks: 0x0 mul: 0x2faf080 div: 0x1\n"
                  "<UNKNOWN ClockDivider>.rate: current_time_in_simulator_ticks: 0x0 mul: 0x1 div: 0x2\n"
                  "<UNKNOWN ClockDivider>.frequency: current_time_in_simulator_ticks: 0x0 input_frequency_Hz: 0x1 "
                  "output_frequency_Hz: 0x2faf080 known_invalid_frequency: N\n"
                  "<UNKNOWN ClockDivider>.frequency: current_time_in_simulator_ticks: 0x0 input_frequency_Hz: 0x2faf080 "
                  "output_frequency_Hz: 0x17d7840 known_invalid_frequency: N\n"
                  "<UNKNOWN ClockDivider>.rate: current_time_in_simulator_ticks: 0x5 mul: 0x1 div: 0x4\n"
                  "<UNKNOWN ClockDivider>.frequency: current_time_in_simulator_ticks: 0x5 input_frequency_Hz: 0x2faf080 "
                  "output_frequency_Hz: 0xbebc20 known_invalid_frequency: N\n");
    });
}

// Subscribing to the rate replays nothing, so the single record is the one from setRate at time
// 77. With no source connected there is no frequency to report, neither on subscribing nor on the
// rate change.
TEST(ClockTrace, DividerWithoutInputReportsOnlyTheRate) {
    fake::Context ctx;
    ClockDivider d("d", &ctx);
    Events rate, freq;
    rate.subscribe(traceSource(d, "rate"));
    freq.subscribe(traceSource(d, "frequency"));
    ctx.scheduler.advance(77);
    d.setRate(3, 4);
    ASSERT_EQ(1u, rate.records.size());
    EXPECT_EQ((std::vector<uint64_t>{77, 3, 4}), rate.records[0]);
    EXPECT_TRUE(freq.records.empty());
}

// ---- timers ------------------------------------------------------------------------

namespace {

// Plays both roles a timer's client has: it answers the callback port and drives the control port.
// Calls are logged with their simulated time, and scripted answers choose what follows.
struct TimerUser {
    struct Callback : Port {
        Callback() { addBehavior("signal", signal); }
        PeerConnector<uint32_t()> signal;
    } cb;
    struct Control : Port {
        Control() {
            addBehavior("cancel", cancel);
            addBehavior("set", set);
            addBehavior("isSet", isSet);
            addBehavior("remaining", remaining);
        }
        SlaveConnector<void()> cancel;
        SlaveConnector<void(uint32_t)> set;
        SlaveConnector<bool()> isSet;
        SlaveConnector<uint32_t()> remaining;
    } ctl;
    std::vector<uint64_t> calls; // simulated time of each call
    std::vector<uint32_t> answers;
    fake::Scheduler* s;
    // Runs inside the timer's callback, before the answer is returned, so a test can call back
    // into the timer at that point.
    std::function<void()> during;

    TimerUser(ClockTimer& t, fake::Scheduler* sched) : s(sched) {
        cb.signal.bindImplementation(this, &TimerUser::signal);
        cb.connectTo(t.timerCallbackPort());
        ctl.connectTo(t.timerControlPort());
    }
    uint32_t signal() {
        calls.push_back(s->now());
        if (during) during();
        // Answers are used up from the front. Once they run out the reply is 0, which asks for no
        // further call, so a test without answers gets one call per set().
        if (answers.empty()) return 0;
        uint32_t a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// A timer on a 1 kHz clock, so one tick is exactly kMs time units and expected times can be read
// as tick counts. The divider is held by pointer so that a test can destroy it while the timer
// lives on.
struct TimedTree {
    fake::Context ctx;
    MasterClock master{"clock", &ctx};
    std::unique_ptr<ClockDivider> kHz{new ClockDivider("khz", &ctx, 1000, 1)};
    ClockTimer timer{"timer", &ctx};
    TimerUser user{timer, &ctx.scheduler};
    TimedTree() {
        kHz->clockIn().connectTo(master.clockOut());
        timer.clockIn().connectTo(kHz->clockOut());
        ctx.scheduler.runNow(); // the start-up callbacks
    }
};

} // namespace

// The timer counts ticks, not time: whatever happens to the frequency, the ticks already counted
// stay counted and the rest are timed at the new rate.
TEST(ClockTimer, CallsBackAfterTheTicksAndKeepsThemAcrossFrequencyChanges) {
    TimedTree t;
    t.user.ctl.set(5);
    EXPECT_EQ(5u, t.user.ctl.remaining());
    EXPECT_TRUE(t.user.ctl.isSet());
    t.ctx.scheduler.advance(5 * kMs);
    EXPECT_EQ((std::vector<uint64_t>{5 * kMs}), t.user.calls);
    EXPECT_FALSE(t.user.ctl.isSet());

    // Halving the frequency half-way through set(10): 5 ticks left, now 2 ms each.
    t.user.ctl.set(10);
    t.ctx.scheduler.advance(5 * kMs);
    t.kHz->setRate(500, 1);
    EXPECT_EQ(5u, t.user.ctl.remaining());
    // Stopping one time unit short and then taking that unit pins the expiry to the exact moment:
    // 10 ms plus 5 ticks of 2 ms is 20 ms.
    t.ctx.scheduler.advance(10 * kMs - 1);
    EXPECT_EQ(1u, t.user.calls.size());
    t.ctx.scheduler.advance(1);
    EXPECT_EQ(20 * kMs, t.user.calls.back());

    // 0 Hz half-way parks the count; the clock coming back finishes it.
    t.kHz->setRate(1000, 1);
    // Set at 20 ms and stopped at 25 ms with 5 ticks left. The 100 ms at 0 Hz count for nothing,
    // so the last 5 ticks run from 125 to 130 ms.
    t.user.ctl.set(10);
    t.ctx.scheduler.advance(5 * kMs);
    t.kHz->setRate(0, 1);
    EXPECT_TRUE(t.user.ctl.isSet());
    EXPECT_EQ(5u, t.user.ctl.remaining());
    t.ctx.scheduler.advance(100 * kMs);
    EXPECT_EQ(2u, t.user.calls.size());
    t.kHz->setRate(1000, 1);
    t.ctx.scheduler.advance(5 * kMs);
    EXPECT_EQ(3u, t.user.calls.size());
    EXPECT_EQ(130 * kMs, t.user.calls.back());
}

// A non-zero answer is the number of ticks to the next call, counted from the current one. With 1,
// then 3, then 2 the calls fall at 1, 4 and 6 ms, and the 0 after that ends the series.
TEST(ClockTimer, AnswersDecideTheNextCall) {
    TimedTree t;
    t.user.answers = {3, 2};
    t.user.during = [&] { t.user.ctl.cancel(); }; // a non-zero answer wins over cancel
    t.user.ctl.set(1);
    t.ctx.scheduler.advance(100 * kMs);
    EXPECT_EQ((std::vector<uint64_t>{1 * kMs, 4 * kMs, 6 * kMs}), t.user.calls);
    EXPECT_FALSE(t.user.ctl.isSet());

    // set(0) calls back at the same simulated time, with or without a clock.
    t.user.during = nullptr;
    t.user.ctl.set(0);
    t.ctx.scheduler.runNow();
    EXPECT_EQ(100 * kMs, t.user.calls.back());
}

// On a clock faster than half the time resolution a set step rounds to no time and calls back at
// once; a step the callback answers still waits one time unit, so the count goes on.
TEST(ClockTimer, ASetStepShorterThanHalfATimeUnitCallsBackAtOnce) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    ClockDivider fast("fast", &ctx, 4000000000000ull, 1); // one tick is a quarter of a time unit
    fast.clockIn().connectTo(master.clockOut());
    ClockTimer timer("timer", &ctx);
    TimerUser user(timer, &ctx.scheduler);
    timer.clockIn().connectTo(fast.clockOut());
    ctx.scheduler.runNow();
    const uint64_t start = ctx.scheduler.now();
    // The set step is 0.25 time units and rounds to zero, so the first call comes at start. The
    // answered step is just as short but is held to at least one unit, giving start + 1; otherwise
    // a callback that keeps answering 1 could hold simulated time still.
    user.answers = {1};
    user.ctl.set(1);
    ctx.scheduler.runNow();
    EXPECT_EQ((std::vector<uint64_t>{start}), user.calls);
    ctx.scheduler.advance(1);
    EXPECT_EQ((std::vector<uint64_t>{start, start + 1}), user.calls);
    EXPECT_FALSE(user.ctl.isSet());
}

// A long count is split into steps of at most 2^30 ticks, and the client is not called for the
// intermediate ones. Here 3 * 2^30 + 7 ticks take three silent expiries and a fourth, 7 ticks
// later, that calls back.
TEST(ClockTimer, LongCountsRunInStepsOf2To30Ticks) {
    TimedTree t;
    uint64_t before = t.ctx.scheduler.expiries;
    ClockTimer64 big("big", &t.ctx);
    big.clockIn().connectTo(t.master.clockOut()); // 1 Hz: one tick is one second
    int calls = 0;
    struct Cb : Port {
        Cb() { addBehavior("signal", signal); }
        PeerConnector<uint64_t()> signal;
    } cb;
    cb.signal.bindFunction([&]() -> uint64_t { ++calls; return 0; });
    cb.connectTo(big.timerCallbackPort());
    t.ctx.scheduler.runNow();
    // Taken after the start-up callbacks have run, so that the differences below count just the
    // expiries of this timer.
    before = t.ctx.scheduler.expiries;
    // Must precede set(). At 1 ps a tick of the 1 Hz clock is 10^12 units, and one step of 2^30
    // ticks would come to about 10^21, more than a uint64_t holds.
    t.ctx.scheduler.resolution = 1.0; // one time unit per second keeps the numbers small
    big.impl().set(3 * (1ull << 30) + 7);
    EXPECT_EQ(3 * (1ull << 30) + 7, big.impl().remaining());
    t.ctx.scheduler.advance(3 * (1ull << 30));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(3u, t.ctx.scheduler.expiries - before) << "three silent steps";
    t.ctx.scheduler.advance(7);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(4u, t.ctx.scheduler.expiries - before);
}

// With nobody to answer, an expiry acts like an answer of 0. The run lasts 1000 s against a count
// of 2 s, so a timer that re-armed itself would show more than one expiry.
TEST(ClockTimer, UnconnectedCallbackExpiresOnceAndStops) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    ClockTimer timer("t", &ctx);
    timer.clockIn().connectTo(master.clockOut());
    ctx.scheduler.runNow();
    uint64_t before = ctx.scheduler.expiries;
    timer.impl().set(2);
    ctx.scheduler.advance(1000 * 1000000000000ull);
    EXPECT_EQ(1u, ctx.scheduler.expiries - before);
    EXPECT_FALSE(timer.impl().isSet());
}

// Three ways to lose a clock, with two outcomes: the count survives as long as the source object
// the timer listens to does, and is dropped when that object is destroyed.
TEST(ClockTimer, LosingOrDestroyingTheClockParksTheCount) {
    {
        // No source pushed while running (for example a reconnection): the ticks wait.
        TimedTree t;
        t.user.ctl.set(10);
        t.ctx.scheduler.advance(4 * kMs);
        Probe p;
        p.connectTo(t.timer.clockIn());
        p.setClock(nullptr);
        EXPECT_TRUE(t.user.ctl.isSet());
        EXPECT_EQ(6u, t.user.ctl.remaining());
        t.ctx.scheduler.advance(1000 * kMs);
        EXPECT_TRUE(t.user.calls.empty()) << "no expiry without a clock";
        // Pushing the same source again is enough to resume; no new set() is needed. The pause
        // ends at 1004 ms and the 6 ticks left bring the call at 1010 ms.
        p.setClock(&t.kHz->multiplier());
        t.ctx.scheduler.advance(6 * kMs);
        EXPECT_EQ((std::vector<uint64_t>{1010 * kMs}), t.user.calls);
    }
    {
        // The divider's destruction tells the timer there is no source, which parks the count,
        // and then destroys the multiplier the parked timer still listens to: the count is dropped.
        TimedTree t;
        t.user.ctl.set(10);
        t.ctx.scheduler.advance(4 * kMs);
        t.kHz.reset();
        EXPECT_FALSE(t.user.ctl.isSet()) << "destroying the divider drops the count";
        EXPECT_EQ(0u, t.user.ctl.remaining());
        ClockDivider again("again", &t.ctx, 1000, 1);
        again.clockIn().connectTo(t.master.clockOut());
        t.timer.clockIn().connectTo(again.clockOut());
        t.ctx.scheduler.advance(100 * kMs);
        EXPECT_TRUE(t.user.calls.empty()) << "no call back on the new clock";
        // The new clock times a new count.
        t.user.ctl.set(3);
        t.ctx.scheduler.advance(3 * kMs);
        EXPECT_EQ((std::vector<uint64_t>{107 * kMs}), t.user.calls);
    }
    {
        // A clock's reset pushes no source and then the source: the count goes on.
        TimedTree t;
        t.user.ctl.set(10);
        t.ctx.scheduler.advance(4 * kMs);
        // No simulated time passes during the reset, so the call still comes at 10 ms, as if the
        // clock had never gone.
        t.kHz->controlPort().reset(0);
        EXPECT_TRUE(t.user.ctl.isSet());
        EXPECT_EQ(6u, t.user.ctl.remaining());
        t.ctx.scheduler.advance(6 * kMs);
        EXPECT_EQ((std::vector<uint64_t>{10 * kMs}), t.user.calls);
    }
}

// A clock's destruction disconnects "clk_out" first, so its peers hear there is no source
// before the source tells its observers that it is destroyed; a timer below drops its count.
TEST(ClockTimer, DestroyingAClockTellsThePeersBeforeTheSourceGoes) {
    struct Case {
        const char* what;
        bool divider;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"master clock", false, {"setClock(none)", "source destroyed"}},
        // Its own input's disconnection first takes the divider to 0 Hz.
        {"divider", true, {"source", "setClock(none)", "source destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        // Declared before the clocks, because the source calls its observers while it is being
        // destroyed and the recorder must still exist then.
        Recorder onSource(&log, "source");
        fake::Context ctx;
        std::unique_ptr<MasterClock> master(new MasterClock("clock", &ctx));
        std::unique_ptr<ClockDivider> kHz;
        Port* out = &master->clockOut();
        v1::FrequencySource* source = master->getSource();
        uint64_t tick = 1000 * kMs; // 1 Hz
        if (c.divider) {
            kHz.reset(new ClockDivider("khz", &ctx, 1000, 1));
            kHz->clockIn().connectTo(master->clockOut());
            out = &kHz->clockOut();
            source = &kHz->multiplier();
            tick = kMs;
        }
        ClockTimer timer("timer", &ctx);
        TimerUser user(timer, &ctx.scheduler);
        timer.clockIn().connectTo(*out);
        Probe peer;
        peer.connectTo(*out);
        ctx.scheduler.runNow();
        source->addObserver(&onSource);
        user.ctl.set(10);
        ctx.scheduler.advance(4 * tick);
        // Attached only now, so the pushes from connecting and start-up stay out of the log and it
        // holds just what the destruction causes.
        peer.log = &log;
        // From here on `out` and `source` dangle, so nothing below may use them.
        if (c.divider) kHz.reset();
        else master.reset();
        EXPECT_EQ(c.log, log);
        EXPECT_FALSE(user.ctl.isSet()) << "the source's destruction drops the parked count";
        EXPECT_EQ(0u, user.ctl.remaining());
        MasterClock next("next", &ctx);
        timer.clockIn().connectTo(next.clockOut());
        // 100 s on the new 1 Hz clock is 100 ticks, far beyond the 6 that were left, so a count
        // that had survived would have called back by now.
        ctx.scheduler.advance(100 * kMs * 1000);
        EXPECT_TRUE(user.calls.empty()) << "no call back once a new clock comes";
    }
}

// Unlike losing its own divider, the timer here keeps its count: the multiplier it listens to
// belongs to `below`, which still exists and merely falls to 0 Hz with an invalid input.
TEST(ClockTimer, DestroyingADividerStopsEverythingBelow) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    auto top = std::make_unique<ClockDivider>("top", &ctx, 8, 1);
    ClockDivider below("below", &ctx, 1, 2);
    top->clockIn().connectTo(master.clockOut());
    below.clockIn().connectTo(top->clockOut());
    ClockTimer timer("timer", &ctx);
    TimerUser user(timer, &ctx.scheduler);
    timer.clockIn().connectTo(below.clockOut());
    ctx.scheduler.runNow();
    EXPECT_EQ(4.0, below.multiplier().getFrequency());
    user.ctl.set(8);
    // 8 Hz halved is 4 Hz, so one second uses up 4 of the 8 ticks.
    ctx.scheduler.advance(1000 * kMs); // 4 of the 8 ticks
    top.reset();
    EXPECT_EQ(0.0, below.multiplier().getFrequency());
    EXPECT_FALSE(below.multiplier().isInputValid());
    EXPECT_TRUE(user.ctl.isSet()) << "the timer two levels below waits with its count";
    EXPECT_EQ(4u, user.ctl.remaining());
    ctx.scheduler.advance(10000 * kMs);
    EXPECT_TRUE(user.calls.empty());
}

TEST(ClockTimer, CheckpointStoresNoneOrTheRemainingTicks) {
    // A serializer for one string field that works both ways: when saving it copies the
    // component's text out, otherwise it writes its own text in. The other overloads do nothing,
    // so a value stored through them would go unnoticed here.
    struct Walk : cp::SerializationInterface {
        bool saving;
        std::string text;
        explicit Walk(bool s, std::string t = "") : saving(s), text(std::move(t)) {}
        void message(const char* m) override { messages.push_back(m); }
        void field(const char*, uint8_t*) override {}
        void field(const char*, uint16_t*) override {}
        void field(const char*, uint32_t*) override {}
        void field(const char*, uint64_t*) override {}
        void field(const char*, int8_t*) override {}
        void field(const char*, int16_t*) override {}
        void field(const char*, int32_t*) override {}
        void field(const char*, int64_t*) override {}
        void field(const char*, double*) override {}
        void field(const char*, bool*) override {}
        void field(const char* n, std::string* v) override {
            name = n;
            if (saving) text = *v;
            else *v = text;
        }
        void start_object(const char*) override {}
        void end_object(const char*) override {}
        void start_array(const char*, uint64_t*) override {}
        void end_array(const char*) override {}
        bool takesFromComponent() override { return saving; }
        std::string name;
        std::vector<std::string> messages;
    };
    TimedTree t;
    Walk idle(true);
    t.timer.serialize("timer", &idle);
    EXPECT_EQ("None", idle.text);
    EXPECT_EQ("timer", idle.name);
    t.user.ctl.set(9);
    t.ctx.scheduler.advance(2 * kMs);
    Walk running(true);
    // Saving through the control port must give the same kind of text as calling serialize()
    // directly: 9 ticks less the 2 already elapsed.
    t.timer.controlPort().serializeState("timer", &running);
    EXPECT_EQ("7", running.text);

    // Restoring replaces the count that is still running, so 3 remain and not 7.
    Walk restore(false, "3");
    t.timer.serialize("timer", &restore);
    EXPECT_EQ(3u, t.user.ctl.remaining());
    // Text that is not a number to its end is refused as a whole and not read as 3. The running
    // count is dropped as well, and one message reports it.
    Walk bad(false, "3x");
    t.timer.serialize("timer", &bad);
    EXPECT_FALSE(t.user.ctl.isSet());
    EXPECT_EQ(1u, bad.messages.size());
    Walk none(false, "None");
    // A count is started first, so that "None" has something to clear; on an idle timer the check
    // would pass without any effect.
    t.user.ctl.set(4);
    t.timer.serialize("timer", &none);
    EXPECT_FALSE(t.user.ctl.isSet());
}
