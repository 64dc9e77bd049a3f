/*
 * Checks a layer that records trace fires and pin operations while a store is bound to the
 * allocator, and lets them out when the store delivers. The rig ties two event sources and a pin
 * interceptor to one allocator, with listeners, a pin log and a notifiee catching what comes out.
 * A test binds the store, fires, unbinds it and then calls deliver(), which compares the trace
 * records with those kept from earlier attempts and passes on the new ones. Recorded pin
 * operations take no part in that comparison and are driven again on a replay.
 */
#include "smmuv2/deferred_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

namespace {

using SMMU::divergence_action_t;

// The fields follow the order of the signature's arguments, so a listener sees id, kind and text
// as columns 0, 1 and 2. The text field is declared with 120 and yields at most 119 characters of
// a longer text.
struct event_trace_t : SMMU::deferred_trace_source_t<void(uint64_t, uint8_t, trace_fixed_length_string<120>)> {
    void defineFields() override {
        defaultNameAndDescription("event", "An event of a transaction.");
        addField("ID", "Transaction id", 0, 8);
        addField("KIND", "Kind", 0, 1);
        addField("TEXT", "Text", 5, 0, 120);
    }
};

// The DATA field keeps 16 bytes, so a longer block reaches a subscriber as its first 16 bytes.
struct bytes_trace_t : SMMU::deferred_trace_source_t<void(uint64_t, mfw::size_and_pointer<4096>)> {
    void defineFields() override {
        defaultNameAndDescription("bytes", "A register's bytes.");
        addField("ADDR", "Address", 0, 8);
        addField("DATA", "Bytes", 0, 0, 16);
    }
};

// The pins as a product drives them.
struct pins_t : SMMU::smmu_output_pin_wiggle_if {
    // One log serves all the callbacks, so it also shows the order in which pins were driven. A
    // bool goes through to_string as an int: raising context pin 3 reads "ctx3=1".
    std::vector<std::string> log;
    void wiggle_context_interrupt(unsigned pin, bool level) override {
        log.push_back("ctx" + std::to_string(pin) + "=" + std::to_string(level));
    }
    void wiggle_combined_context_interrupt(bool ns, bool level) override {
        log.push_back("comb" + std::to_string(ns) + "=" + std::to_string(level));
    }
    void wiggle_global_configuration_interrupt(bool ns, bool level) override {
        log.push_back("gcfg" + std::to_string(ns) + "=" + std::to_string(level));
    }
    void wiggle_global_interrupt(bool ns, bool level) override {
        log.push_back("g" + std::to_string(ns) + "=" + std::to_string(level));
    }
};

// Reports each callback as a line, naming records by their source and id.
struct notifiee_t : trace_source_details::per_trace_allocator_notifiee_if {
    std::vector<std::string> log;
    divergence_action_t answer = SMMU::resync_else_fire_one;
    // Compared by address with a record's target, and set by the rig's constructor. Any other
    // target is named "b", whichever source it belongs to.
    const void* a = nullptr;
    // Takes the first 8 bytes of the arguments as the id, which fits only records whose first
    // argument is a uint64_t, as in both trace types above. The memcpy needs no alignment of args.
    static uint64_t id_of(const void* args) {
        uint64_t v;
        std::memcpy(&v, args, 8);
        return v;
    }
    std::string name(const mfw_meta::virtual_thunk_if& r, const void* args) const {
        return (r.target() == a ? "a" : "b") + std::to_string(id_of(args));
    }
    void no_previous_trace() override { log.push_back("first"); }
    void current_and_previous_end_at_same_time() override { log.push_back("same end"); }
    void current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if& r, const void* args) override {
        log.push_back("short before " + name(r, args));
    }
    void current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if& r, const void* args) override {
        log.push_back("longer from " + name(r, args));
    }
    // The current record comes first and the earlier attempt's second: "diverges a3/a2" means a3
    // was fired where a2 stood before. The returned answer decides how the delivery goes on.
    divergence_action_t trace_diverges(const mfw_meta::virtual_thunk_if& r, const void* args,
                                       const mfw_meta::virtual_thunk_if& p, const void* pargs) override {
        log.push_back("diverges " + name(r, args) + "/" + name(p, pargs));
        return answer;
    }
};

// An empty list gives an empty string, which the expected values rely on when nothing was heard or
// driven.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

// One model's trace layer: two sources of one signature, the pins and a store per transaction.
struct rig_t {
    // Members are built in this order and destroyed in reverse: the allocator must exist before
    // the interceptor that takes it, and the listeners go before the sources they listen to.
    SMMU::smmu_allocator_t allocator;
    event_trace_t a, b;
    pins_t pins;
    SMMU::intercepted_smmu_output_pin_wiggle_if intercepted{allocator};
    notifiee_t notifiee;
    trace_source_details::per_trace_allocator_t store{&notifiee};
    vp_testing::TraceListener heard_a, heard_b;

    // Both sources share one allocator as their context, so binding a single store defers both of
    // them and the pins together.
    rig_t() {
        for (event_trace_t* s : {&a, &b}) {
            s->defineFields();
            s->deferral_context = &allocator;
        }
        heard_a.listen(a);
        heard_b.listen(b);
        intercepted.set_target(&pins);
        // The event source is a base that does not lie at the start of the object, so the cast is
        // needed to get its address. A plain &a stored as void* would differ from the records'
        // target, and a's records would be named "b".
        notifiee.a = static_cast<mfw::EventSource<uint64_t, uint8_t, trace_fixed_length_string<120>>*>(&a);
    }
    // Steps: "a5" fires source a with id 5, "p3" raises context pin 3.
    void run(const std::vector<std::string>& steps) {
        for (const std::string& s : steps) {
            // The number gives all three arguments: "a5" fires id 5, kind 5 % 3 = 2 and text "t5",
            // heard as "a5:2:t5". The text is a temporary that dies with the fire's statement, so
            // a deferred record cannot just keep the pointer.
            const uint64_t n = std::stoull(s.substr(1));
            if (s[0] == 'p')
                intercepted.wiggle_context_interrupt(unsigned(n), true);
            else
                (s[0] == 'a' ? a : b).fire(n, uint8_t(n % 3), ("t" + std::to_string(n)).c_str());
        }
    }
    // One attempt: records while the store is bound, then the delivery.
    void attempt(const std::vector<std::string>& steps) {
        allocator.store = &store;
        run(steps);
        // Unbinding comes before the delivery, as it ends the recording of this attempt.
        allocator.store = nullptr;
        store.deliver();
    }
    // What subscribers and pins saw since the last call, in one line per kind.
    std::string seen() {
        std::vector<std::string> out;
        // Events of a are listed before those of b, and pins after both, so the result does not
        // show the order between these groups. With nothing seen it is " | ". Reading also clears,
        // so a second call reports only what came in between.
        for (auto* h : {&heard_a, &heard_b})
            for (const auto& e : h->events)
                out.push_back((h == &heard_a ? "a" : "b") + e[0] + ":" + e[1] + ":" + e[2]);
        heard_a.events.clear();
        heard_b.events.clear();
        std::string s = joined(out) + " | " + joined(pins.log);
        pins.log.clear();
        return s;
    }
};

} // namespace

TEST(DeferredTraceDelivery, AttemptsDeliverOnlyWhatEarlierAttemptsDidNot) {
    using A = divergence_action_t;
    struct Case {
        const char* what;
        // Delivered in order on the same rig, so an inner list is one whole attempt.
        std::vector<std::vector<std::string>> earlier;  // attempts delivered before
        std::vector<std::string> attempt;
        A answer;
        const char* seen;    // events heard and pins driven by this attempt's delivery
        const char* report;  // the notifiee's lines of this delivery
    };
    // In the resync case a1 matches, a3 meets a2, and a3 is found one further on, so a2 is skipped
    // and both lists end together. In the a9 case nothing further on equals a9, so it fires alone
    // and the earlier list stays at a2, which then matches. With answer 1 and no match ahead, a2
    // is heard a second time after a5. The p7 case shows a pin operation that is new to the replay
    // yet reports no divergence.
    const Case cases[] = {
        {"first delivery fires all, pins included", {}, {"a1", "p3", "a2"}, A(2), "a1:1:t1 a2:2:t2 | ctx3=1", "first"},
        {"equal replay fires nothing, pins again", {{"a1", "p3", "a2"}}, {"a1", "p3", "a2"}, A(2), " | ctx3=1",
         "same end"},
        {"longer replay fires its tail", {{"a1", "a2"}}, {"a1", "a2", "a3", "a4"}, A(2), "a3:0:t3 a4:1:t4 | ",
         "longer from a3"},
        {"shorter replay fires nothing", {{"a1", "a2", "a3"}}, {"a1", "p7"}, A(2), " | ctx7=1", "short before a2"},
        {"after a shorter replay the longer list is compared",
         {{"a1", "a2", "a3"}, {"a1"}},
         {"a1", "a2", "a3", "a4"},
         A(2),
         "a4:1:t4 | ",
         "longer from a4"},
        {"a record found further on resyncs, skipping those between", {{"a1", "a2", "a3"}}, {"a1", "a3"}, A(2), " | ",
         "diverges a3/a2 same end"},
        {"a record found nowhere fires alone", {{"a1", "a2", "a3"}}, {"a1", "a9", "a2", "a3"}, A(2), "a9:0:t9 | ",
         "diverges a9/a2 same end"},
        {"equal values of another source never match", {{"a1"}}, {"b1"}, A(2), "b1:1:t1 | ", "diverges b1/a1 short before a1"},
        {"answer 0 fires all that remains", {{"a1", "a2", "a3"}}, {"a1", "a5", "a2", "a3"}, A(0),
         "a5:2:t5 a2:2:t2 a3:0:t3 | ", "diverges a5/a2"},
        {"answer 1 resyncs when it can", {{"a1", "a2", "a3"}}, {"a1", "a3"}, A(1), " | ", "diverges a3/a2 same end"},
        {"answer 1 otherwise fires all that remains", {{"a1", "a2"}}, {"a5", "a2"}, A(1), "a5:2:t5 a2:2:t2 | ",
         "diverges a5/a1"},
        {"any other answer counts as a match", {{"a1", "a2"}}, {"a1", "a5"}, A(7), " | ", "diverges a5/a2 same end"},
    };
    for (const Case& c : cases) {
        rig_t rig;
        for (const auto& steps : c.earlier)
            rig.attempt(steps);
        // Drops what the earlier attempts produced, so the checks below see only the last
        // delivery. The case's answer is set after them too, so they run with the notifiee's
        // default.
        rig.seen();
        rig.notifiee.log.clear();
        rig.notifiee.answer = c.answer;
        rig.attempt(c.attempt);
        EXPECT_EQ(c.seen, rig.seen()) << c.what;
        EXPECT_EQ(c.report, joined(rig.notifiee.log)) << c.what;
    }
}

TEST(DeferredTraceDelivery, RecordsHoldCopiesAndWaitForTheEndOfTheAttempt) {
    rig_t rig;
    rig.allocator.store = &rig.store;
    char text[8] = "one";
    rig.a.fire(1, 0, text);
    // Overwrites the caller's buffer between fire and delivery; hearing "one" afterwards proves
    // that the record holds its own copy of the text.
    std::strcpy(text, "two");
    rig.intercepted.wiggle_global_interrupt(true, true);
    rig.intercepted.wiggle_combined_context_interrupt(false, true);
    rig.intercepted.wiggle_global_configuration_interrupt(true, false);
    EXPECT_EQ(" | ", rig.seen()) << "nothing reaches anyone before the attempt ends";
    rig.allocator.store = nullptr;
    rig.store.deliver();
    EXPECT_EQ("a1:0:one | g1=1 comb0=1 gcfg1=0", rig.seen());
}

TEST(DeferredTraceDelivery, AFireNobodyHearsRecordsNothing) {
    rig_t rig;
    event_trace_t quiet;
    quiet.defineFields();
    quiet.deferral_context = &rig.allocator;
    rig.attempt({"a1"});
    rig.allocator.store = &rig.store;
    // No listener is attached yet, so this fire leaves no record even though a store is bound.
    quiet.fire(2, 0, "unheard");
    rig.run({"a1"});
    rig.allocator.store = nullptr;
    // A subscriber that comes before the delivery hears nothing of the earlier fire.
    vp_testing::TraceListener late;
    late.listen(quiet);
    rig.store.deliver();
    EXPECT_TRUE(late.events.empty());
    // From the next attempt on the fire is recorded, and new against the previous attempt.
    rig.notifiee.log.clear();
    rig.allocator.store = &rig.store;
    rig.run({"a1"});
    quiet.fire(2, 0, "heard");
    rig.allocator.store = nullptr;
    rig.store.deliver();
    ASSERT_EQ(1u, late.events.size());
    EXPECT_EQ("heard", late.events[0][2]);
    // The previous attempt holds only a1, so the quiet source's record lies beyond its end. It is
    // named "b" because its target is not a.
    EXPECT_EQ("longer from b2", joined(rig.notifiee.log));
}

TEST(DeferredTraceDelivery, NoDeferredTraceByPresenceFiresAtOnceAndPinsStillWait) {
    struct Case {
        const char* value;  // null: unset
        bool deferral;
    };
    // The empty string and "0" turn deferral off just as "1" does: what counts is that the
    // variable is set, not its value.
    for (const Case& c : {Case{nullptr, true}, Case{"", false}, Case{"0", false}, Case{"1", false}}) {
        if (c.value)
            VQMEnvironmentVariables::set_env_nonempty("QEV_NO_DEFERRED_TRACE", c.value);
        else
            VQMEnvironmentVariables::unset_env("QEV_NO_DEFERRED_TRACE");
        // The rig must be built between setting and unsetting the variable. The allocator keeps
        // the result in deferral_enabled, so unsetting it at once changes nothing for this rig and
        // leaves the environment clear for later ones.
        rig_t rig;
        VQMEnvironmentVariables::unset_env("QEV_NO_DEFERRED_TRACE");
        const std::string what = c.value ? std::string("set to '") + c.value + "'" : "unset";
        EXPECT_EQ(c.deferral, rig.allocator.deferral_enabled) << what;
        rig.allocator.store = &rig.store;
        rig.run({"a1", "p3"});
        // With deferral off the trace is already heard here while ctx3 is still missing, so the
        // pin operation was recorded all the same.
        EXPECT_EQ(c.deferral ? " | " : "a1:1:t1 | ", rig.seen()) << what;
        rig.allocator.store = nullptr;
        rig.store.deliver();
        EXPECT_EQ(c.deferral ? "a1:1:t1 | ctx3=1" : " | ctx3=1", rig.seen()) << what;
    }
}

TEST(DeferredTraceDelivery, WithoutABoundStoreFiresAndPinsActAtOnce) {
    rig_t rig;
    ASSERT_TRUE(rig.allocator.deferral_enabled);
    rig.run({"a1", "p3", "b2"});
    EXPECT_EQ("a1:1:t1 b2:2:t2 | ctx3=1", rig.seen());
    rig.store.deliver();
    EXPECT_EQ(" | ", rig.seen()) << "nothing was recorded";
    rig.intercepted.set_target(nullptr);
    rig.run({"p4"});
    EXPECT_EQ(" | ", rig.seen()) << "no pins given: nothing to drive";
}

// The debugging printer runs a comparable record (a trace event) and only names one that is not
// (a pin operation); the store keeps both for its delivery.
TEST(DeferredTraceRecords, ThePrinterRunsOnlyRecordsThatCanBeCompared) {
    rig_t r;
    r.allocator.store = &r.store;
    r.run({"a5", "p3"});
    r.allocator.store = nullptr;
    std::ostringstream os;
    trace_source_details::DeferredRecordCursor c{r.store.current_list().begin()};
    int records = 0;
    // Each record is a thunk followed by its arguments. The cursor is advanced past the thunk and
    // normalized before the arguments are read, and only then moved on by the size that the thunk
    // reports for them.
    while (c.normalizeForRecord()) {
        auto* thunk = reinterpret_cast<mfw_meta::virtual_thunk_if*>(c.current());
        c.advance(thunk->thunk_size());
        c.normalize();
        void* args = c.current();
        const mfw_meta::thunk_sizes_t n = thunk->sizes(args);
        // Stops the test before an unknown size could be used to advance the cursor.
        ASSERT_NE(n.block_bytes, mfw_meta::virtual_thunk_if::kUnknown);
        EXPECT_EQ(n.thunk_bytes, thunk->thunk_size());
        SMMU::print_deferred_record(os, *thunk, args) << "\n";
        c.advance(n.after_thunk());
        ++records;
    }
    EXPECT_EQ(records, 2);
    EXPECT_EQ(os.str(), "<NAUGHTY></NAUGHTY>\nNot execute record as not comparable\n");
    // Printing a5 ran it, so the listener has heard it before any delivery, while the pin stayed
    // untouched. The delivery below then fires a5 again, since printing does not count as an
    // earlier attempt.
    EXPECT_EQ(r.seen(), "a5:2:t5 | ");
    r.store.deliver();
    EXPECT_EQ(r.seen(), "a5:2:t5 | ctx3=1");
}

TEST(DeferredTraceRecords, TextsAndBlocksBeyondAChunkAreRecordedAndDeliveredCutToTheirField) {
    rig_t rig;
    bytes_trace_t bytes;
    bytes.defineFields();
    bytes.deferral_context = &rig.allocator;
    std::vector<std::string> blocks;
    // Captures nothing, so that it can serve as a plain callback; the vector comes in through u.
    // The block's 16-bit length stands in the two bytes just before its data, and memcpy reads it
    // without needing alignment.
    auto cb = [](void* u, const RZO::v1::EventClass* k, const uint8_t* r) {
        const uint8_t* p = r + k->getFieldOffset(1);
        uint16_t n;
        std::memcpy(&n, p - 2, 2);
        static_cast<std::vector<std::string>*>(u)->emplace_back(reinterpret_cast<const char*>(p), n);
    };
    bytes.getEventClass(3)->RegisterCallback(cb, &blocks);
    const std::string longText(5000, 'x');
    const std::string longBlock(6000, 'y');
    rig.allocator.store = &rig.store;
    EXPECT_NO_THROW(rig.a.fire(1, 0, longText.c_str()));
    EXPECT_NO_THROW(bytes.fire(2, mfw::size_and_pointer<4096>{longBlock.size(), longBlock.data()}));
    bytes.fire(3, mfw::size_and_pointer<4096>{3, "abc"});
    // A null pointer with a size of 5 is delivered as an empty block, the last entry expected
    // below.
    bytes.fire(4, mfw::size_and_pointer<4096>{5, nullptr});
    rig.allocator.store = nullptr;
    rig.store.deliver();
    ASSERT_EQ(1u, rig.heard_a.events.size());
    EXPECT_EQ(std::string(119, 'x'), rig.heard_a.events[0][2]);
    EXPECT_EQ((std::vector<std::string>{std::string(16, 'y'), "abc", ""}), blocks);
    // Blocks compare by their bytes.
    blocks.clear();
    rig.allocator.store = &rig.store;
    // The earlier list starts with a1, so this block diverges, is found one further on and counts
    // as already heard. "abd" then meets "abc" under the same address, has no equal further on and
    // fires alone.
    bytes.fire(2, mfw::size_and_pointer<4096>{longBlock.size(), longBlock.data()});
    bytes.fire(3, mfw::size_and_pointer<4096>{3, "abd"});
    rig.allocator.store = nullptr;
    rig.store.deliver();
    EXPECT_EQ((std::vector<std::string>{"abd"}), blocks);
}

// A record holds the whole text it was fired with, so a replayed text that differs from the
// earlier attempt's only beyond its field, or only in length, is a divergence and is heard, cut
// to the field when delivered.
TEST(DeferredTraceRecords, TextsAreHeldWholeSoAReplayDifferingBeyondTheFieldIsHeard) {
    struct case_t {
        const char* what;
        std::string first, second;
        const char* log;
        std::size_t heard;
    };
    const std::string x150(150, 'x');
    // With 150 equal characters in front, "A" and "B" lie past the 119 that are delivered, so the
    // second text sounds just like the first and is still heard. The log shows a1/a1 because it
    // names ids only. The new record fires alone, which leaves the earlier a1 unmatched: "short
    // before a1".
    const case_t cases[] = {
        {"the same text", x150 + "A", x150 + "A", "same end", 0},
        {"a text differing beyond the field", x150 + "A", x150 + "B", "diverges a1/a1 short before a1", 1},
        {"a text differing only in length", x150, x150 + "x", "diverges a1/a1 short before a1", 1},
        {"texts within the field", "short", "shorter", "diverges a1/a1 short before a1", 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t rig;
        rig.allocator.store = &rig.store;
        rig.a.fire(1, 0, c.first.c_str());
        rig.allocator.store = nullptr;
        rig.store.deliver();
        ASSERT_EQ(1u, rig.heard_a.events.size());
        // substr leaves a text shorter than 119 whole, so the same check fits the short case.
        EXPECT_EQ(c.first.substr(0, 119), rig.heard_a.events[0][2]);
        rig.heard_a.events.clear();
        rig.notifiee.log.clear();
        rig.allocator.store = &rig.store;
        rig.a.fire(1, 0, c.second.c_str());
        rig.allocator.store = nullptr;
        rig.store.deliver();
        EXPECT_EQ(c.log, joined(rig.notifiee.log));
        ASSERT_EQ(c.heard, rig.heard_a.events.size());
        if (c.heard) {
            EXPECT_EQ(c.second.substr(0, 119), rig.heard_a.events[0][2]);
        }
    }
}

TEST(DeferredTraceRecords, RecordsSpanningChunksReplayAsEqual) {
    rig_t rig;
    std::vector<std::string> steps;
    // Texts of 7 to 19 bytes put each allocation of a record at a chunk's end somewhere.
    uint64_t scale = 1;
    for (int i = 0; i < 2000; ++i) {
        // The modulus grows tenfold per step and drops back to 1000000 once it has reached its
        // top, which varies the number of digits. The first two steps are "p1" (1234567891 % 10)
        // and "a82" (2469135782 % 100).
        scale = scale >= 100000000000000000ull ? 1000000 : scale * 10;
        steps.push_back((i % 7 == 0 ? "p" : "a") + std::to_string((uint64_t(i) + 1) * 1234567891ull % scale));
    }
    rig.attempt(steps);
    // Every seventh step from 0 to 1995 is a pin, which makes 286 of the 2000 and leaves 1714
    // events.
    EXPECT_EQ(2000u - 286, rig.heard_a.events.size());
    EXPECT_EQ(286u, rig.pins.log.size());
    // Id and text were made from the same number, so a record damaged in storage would show up as
    // a mismatch here.
    for (std::size_t i = 0; i < rig.heard_a.events.size(); ++i)
        EXPECT_EQ("t" + rig.heard_a.events[i][0], rig.heard_a.events[i][2]);
    rig.seen();
    rig.notifiee.log.clear();
    rig.attempt(steps);
    // A single line means that each of the 1714 records compared equal to its counterpart; one
    // differing byte would add a "diverges" entry.
    EXPECT_EQ("same end", joined(rig.notifiee.log));
    EXPECT_TRUE(rig.heard_a.events.empty());
    EXPECT_EQ(286u, rig.pins.log.size());
}

TEST(TraceClassShape, DestroyedThroughItsEventSourceLeavesNothingBehind) {
    struct counted_t : event_trace_t {
        int* destroyed;
        explicit counted_t(int* d) : destroyed(d) {}
        ~counted_t() override { ++*destroyed; }
    };
    int destroyed = 0;
    mfw::ComponentTrace component;
    auto* t = new counted_t(&destroyed);
    t->defineFields();
    component.addTraceSource(t);
    ASSERT_EQ(1u, component.getNumOfTraceSources());
    // The conversion adjusts the address to the base inside the object. Deleting through it
    // depends on a virtual destructor, which must reach ~counted_t exactly once.
    mfw::EventSource<uint64_t, uint8_t, trace_fixed_length_string<120>>* source = t;
    EXPECT_NE(static_cast<void*>(source), static_cast<void*>(t)) << "the event source is not the first base";
    delete source;
    EXPECT_EQ(1, destroyed);
    // The component outlives the source here, so an entry left behind would point to a destroyed
    // object.
    EXPECT_EQ(0u, component.getNumOfTraceSources()) << "the source left its component";
}
