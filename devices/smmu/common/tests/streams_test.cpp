// Message streams into trace events, trace classes defined from rows with their value lists,
// and the sampled inputs with their two traces, seen as a trace plugin sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfw/event_source.h"
#include "smmu/message_stream.h"
#include "smmu/trace_classes.h"
#include "smmu/value.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

using namespace SMMU;

namespace {

// Every event of a source, each field as text (strings) or number.
struct Listener {
    // Non-null from listen() until stop(), so it doubles as the registration flag: the destructor
    // can call stop() after a test already has, and nothing is unregistered twice.
    RZO::v1::EventClass* ec = nullptr;
    std::vector<std::vector<std::string>> events;

    // Static so that it can serve as a plain callback; `user` is the `this` given at registration,
    // so a Listener has to stay at one address while it is registered.
    static void on_event(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        static_cast<Listener*>(user)->events.push_back(vp_testing::TraceListener::fields(ec, record));
    }
    void listen(mfw::EventSourceBase& s) {
        // One mask bit per field asks for an event class that carries them all: 4 fields give (1
        // << 4) - 1 = 15. The count has to be final by then, which is why the tests call
        // defineFields() before listen().
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&on_event, this);
    }
    void stop() {
        if (ec)
            ec->UnregisterCallback(&on_event, this);
        ec = nullptr;
    }
    // The tests declare a Listener after its source, so this runs first and unregisters while the
    // source still exists.
    ~Listener() { stop(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> r;
        for (const auto& e : events)
            r.push_back(e.at(0));
        // Holds the first field of each event, which is the whole message for a stream's one-field
        // source.
        return r;
    }
};

struct Quiet : ::testing::Test {
    void SetUp() override {
        // A bypass setting in the caller's environment must not decide what these tests see, so
        // the variable goes first and the bypass state is reset after it.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
    }
};

using MessageStreams = Quiet;

TEST_F(MessageStreams, FlushedTextBecomesEvents) {
    // Longer than two full pieces: 250 = 119 + 119 + 12, so the third piece shows that the
    // remainder is sent too.
    const std::string s250(250, 'x');
    struct Row {
        std::vector<std::string> writes;
        std::vector<std::string> events;
    } rows[] = {
        {{"abc\n"}, {"abc"}},
        {{"abc\n\ndef"}, {"abc", "def"}},
        {{s250}, {std::string(119, 'x'), std::string(119, 'x'), std::string(12, 'x')}},
        {{"\nabc"}, {"", "abc"}},  // the very first chunk may be empty
        {{"abc", "\nabc"}, {"abc", "abc"}},
        {{"abc\n\n\n"}, {"abc"}},
    };
    for (const Row& r : rows) {
        // A new stream for each row, because the result depends on what the stream has already
        // sent: "\nabc" as the first text gives an empty event, while the same text after "abc"
        // gives none.
        message_stream_t<> s(component_sources::info);
        s.defineFields();
        Listener l;
        l.listen(s);
        for (const std::string& w : r.writes)
            s << w << std::flush;
        EXPECT_EQ(l.texts(), r.events) << r.writes[0].substr(0, 20);
    }
}

// The blank pieces of one flushed text under each rule a stream may take.
TEST_F(MessageStreams, BlankPiecesFollowTheStreamsRule) {
    using mfw::blank_pieces;
    // Fills a piece exactly. A newline right after it still ends that line: it adds a blank under
    // `kept` and none under `one_per_line`.
    const std::string s119(119, 'x');
    struct Row {
        std::vector<std::string> writes;
        std::vector<std::string> dropped_after_text, kept, one_per_line;
    } rows[] = {
        {{"ab\ncd"}, {"ab", "cd"}, {"ab", "", "cd"}, {"ab", "cd"}},
        {{"p\n\nq"}, {"p", "q"}, {"p", "", "", "q"}, {"p", "", "q"}},
        {{"x\n\n\ny"}, {"x", "y"}, {"x", "", "", "", "y"}, {"x", "", "", "y"}},
        {{"\nab"}, {"", "ab"}, {"", "ab"}, {"", "ab"}},
        {{"ab", "\ncd"}, {"ab", "cd"}, {"ab", "", "cd"}, {"ab", "", "cd"}},  // each flush its own lines
        {{s119 + "\nab"}, {s119, "ab"}, {s119, "", "ab"}, {s119, "ab"}},
        {{s119 + "yz"}, {s119, "yz"}, {s119, "yz"}, {s119, "yz"}},
    };
    for (const Row& r : rows) {
        // Parallel to `rules`, index for index. For "p\n\nq", `kept` turns both newlines into
        // blanks, `one_per_line` lets the first one end "p" and makes a blank of the second, and
        // `dropped_after_text` sends none. A blank at the very start of a stream survives all
        // three rules.
        const std::vector<std::string>* expected[] = {&r.dropped_after_text, &r.kept, &r.one_per_line};
        const blank_pieces rules[] = {blank_pieces::dropped_after_text, blank_pieces::kept, blank_pieces::one_per_line};
        for (int i = 0; i < 3; ++i) {
            message_stream_t<> s(component_sources::info);
            s.set_blank_pieces(rules[i]);
            s.defineFields();
            Listener l;
            l.listen(s);
            for (const std::string& w : r.writes)
                s << w << std::flush;
            EXPECT_EQ(l.texts(), *expected[i]) << r.writes[0].substr(0, 20) << " rule " << i;
        }
    }
}

TEST_F(MessageStreams, CommentaryCutsAt219) {
    // The 220 has to go with the stream's template argument below; a piece then holds at most 219
    // characters.
    static const trace_field_row_t fields[] = {{"output", field_kind::string, "", nullptr, 220}};
    static const trace_source_row_t row = make_row("verbose_commentary", "", fields);
    message_stream_t<220> s(row);
    s.defineFields();
    Listener l;
    l.listen(s);
    s << "a\n\nb\n" << std::flush;
    // 500 characters leave as 219 + 219 + 62. With "a" and "b" from the flush before, that makes
    // the five events expected below.
    s << std::string(500, 'y') << std::endl;
    ASSERT_EQ(l.texts().size(), 5u);
    EXPECT_EQ(l.texts()[0], "a");
    EXPECT_EQ(l.texts()[1], "b");
    EXPECT_EQ(l.texts()[2].size(), 219u);
    EXPECT_EQ(l.texts()[3].size(), 219u);
    EXPECT_EQ(l.texts()[4].size(), 62u);
}

TEST_F(MessageStreams, CaptureKeepsEarlyTextUntilSomeoneListens) {
    message_stream_t<> s(component_sources::warning);
    s.defineFields();
    EXPECT_FALSE(s.active());
    // Neither a listener nor a capture is there to take this text, so it is gone for good and must
    // not turn up in the replay.
    s << "lost" << std::endl;
    s.start_capture();
    EXPECT_TRUE(s.active()) << "capturing counts as active";
    // Two flushes, the second with a newline inside: captured text is still split into lines,
    // which gives three events.
    s << "first" << std::endl << "second\nthird" << std::endl;
    Listener l;
    // The listener registers before end_capture(), so the captured text has somewhere to go. The
    // second round below ends its capture with nobody registered, and "unheard" does not reach the
    // listener that comes later.
    l.listen(s);
    s.end_capture();
    EXPECT_EQ(l.texts(), (std::vector<std::string>{"first", "second", "third"}));
    l.stop();
    EXPECT_FALSE(s.active());
    s.end_capture();  // nothing left
    s.start_capture();
    s << "unheard" << std::endl;
    s.end_capture();  // nobody listens: dropped
    // stop() leaves `events` alone, so the three earlier texts are still in front of "now" in the
    // last check.
    l.listen(s);
    s << "now" << std::endl;
    EXPECT_EQ(l.texts(), (std::vector<std::string>{"first", "second", "third", "now"}));
}

using TraceRows = Quiet;

const RZO::v1::EventFieldType* field(mfw::EventSourceBase& s, const char* name) { return s.getFieldByName(name); }

TEST_F(TraceRows, ComponentSourcesDefineFromTheirRows) {
    thread_wait_wake_trace_t t(component_sources::smmu_thread_wait_wake);
    t.defineFields();
    EXPECT_STREQ(t.getName(), "smmu_thread_wait_wake");
    EXPECT_STREQ(t.getDescription(), "Traces a thread's wait/wake status.");
    ASSERT_EQ(t.getNumFields(), 4u);
    EXPECT_EQ(field(t, "current_ticks")->getSize(), 8u);
    EXPECT_EQ(field(t, "event")->getKind(), uint32_t(RZO::v1::FIELD_ENUM));
    // The names are sparse: 21 has one and 14 has none, so this count says nothing about the
    // largest value.
    EXPECT_EQ(field(t, "event")->getNumEnumValues(), 16u);
    EXPECT_STREQ(field(t, "event")->getEnumName(21), "waking_to_see_if_any_work");
    EXPECT_EQ(field(t, "event")->getEnumName(14), nullptr);
    Listener l;
    l.listen(t);
    // The listener shows an enumeration as its number, so the third text is the enumerator's
    // value, 3, and not its name.
    t.fire(100, 3, thread_event_t::woke_from_msi_ticks, 7);
    EXPECT_EQ(l.events.at(0), (std::vector<std::string>{"100", "3", "3", "7"}));

    priq_resp_trace_t p(component_sources::smmu_priq_resp_start);
    // Set before defineFields(), which fills in only what the owner left open: the name stays, and
    // the description still comes from the row.
    p.setName("owner_named");
    p.defineFields();
    EXPECT_STREQ(p.getName(), "owner_named") << "an owner's name stays";
    EXPECT_EQ(std::string(p.getDescription()).rfind("A PRIQ Response has been posted", 0), 0u);
    EXPECT_STREQ(field(p, "response")->getEnumName(15), "response_failure");
    EXPECT_EQ(field(p, "response")->getSize(), 1u);

    string_trace_t<120> e(component_sources::error);
    e.defineFields();
    EXPECT_EQ(field(e, "output")->getKind(), uint32_t(RZO::v1::FIELD_STRING));
    EXPECT_EQ(field(e, "output")->getMaxSize(), 120u);
}

// Plugins walk the fields by index: a row's every field is one field, in row order, even a
// name given twice; and a second definition (an owner that defines early, then registers)
// leaves them as they are.
TEST_F(TraceRows, EveryRowFieldIsOneFieldAndASecondDefinitionAddsNone) {
    static const value_name_t k_sides[] = {{0, "s"}, {1, "ns"}};
    static const value_list_t sides = list_of(k_sides);
    static const trace_field_row_t k_fields[] = {
        {"address", field_kind::u64, "The first address."},
        {"side", field_kind::boolean, "The security state.", &sides},
        {"address", field_kind::u32, "The second address."},
    };
    static const trace_source_row_t row = make_row("twice_named", "A row naming a field twice.", k_fields);
    // The argument types follow the row's fields in number and order: u64, boolean, u32.
    table_trace_t<void(uint64_t, bool, uint32_t)> t(row);
    t.defineFields();
    t.defineFields();
    // Looks at the source through the interface a plugin holds. Access by index is the only way to
    // reach the second "address", since a lookup by name stops at the first.
    const RZO::v1::TraceSource& plugin_view = t;
    ASSERT_EQ(plugin_view.getNumFields(), 3u);
    const struct {
        const char* name;
        const char* description;
        uint32_t kind;
        uint32_t size;
    } want[] = {
        {"address", "The first address.", uint32_t(RZO::v1::FIELD_UNSIGNED), 8},
        {"side", "The security state.", uint32_t(RZO::v1::FIELD_ENUM), 1},
        {"address", "The second address.", uint32_t(RZO::v1::FIELD_UNSIGNED), 4},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        const RZO::v1::EventFieldType* f = plugin_view.getField(i);
        ASSERT_NE(f, nullptr) << i;
        EXPECT_STREQ(f->getName(), want[i].name) << i;
        EXPECT_STREQ(f->getDescription(), want[i].description) << i;
        EXPECT_EQ(f->getKind(), want[i].kind) << i;
        EXPECT_EQ(f->getSize(), want[i].size) << i;
        EXPECT_EQ(f->getIndex(), i);
    }
    EXPECT_EQ(field(t, "address")->getIndex(), 0u) << "by name: the first";
    EXPECT_EQ(plugin_view.getField(1)->getNumEnumValues(), 2u) << "the value names attached once";
    Listener l;
    l.listen(t);
    t.fire(0x1000, true, 0x20);
    EXPECT_EQ(l.events.at(0), (std::vector<std::string>{"4096", "1", "32"}));
}

TEST_F(TraceRows, ValueListsAsPluginsSeeThem) {
    struct Row {
        const value_list_t* list;
        // The number of names, not the span of values: full_attr runs from 0 to 31 but leaves out
        // 18 and 19, so it has 30. The first and last values are those at positions 0 and count -
        // 1.
        uint32_t count;
        uint32_t first_value;
        uint32_t last_value;
        std::vector<std::pair<uint32_t, const char*>> named;
        std::vector<uint32_t> unnamed;
    } rows[] = {
        {&value_lists::transaction_state_v3, 100, 0, 217,
         {{0, "ts_input"}, {217, "ts_service_failure_mode"},
          {57, "ts_f_translation_fault_vexa32_va_greater_than_4GiB_raz"},
          {177, "ts_f_translation_fault_vexa32_va_greater_than_4GiB_abort"}},
         {12, 56, 142, 212, 218}},
        {&value_lists::event_number, 20, 1, 38, {{38, "num_aAAbbCCdd"}, {16, "num_F_TRANSLATION"}}, {0, 12}},
        {&value_lists::full_attr, 30, 0, 31, {{2, "NC_NB"}, {31, "trrawaWB"}}, {18, 19}},
        {&value_lists::memory_type_8bit, 22, 0, 255, {{16, "nc_nb"}, {254, "UNPRED"}, {255, "FAULT"}}, {2}},
        {&value_lists::shareability, 4, 0, 3, {{3, "sys"}}, {}},
        {&value_lists::input_prot, 8, 0, 7, {{5, "ISP"}}, {}},
        {&value_lists::access_kind, 3, 1, 4, {{4, "far_atomic"}}, {3}},
        {&value_lists::operation_kind, 16, 0, 15, {{15, "kind_cmo_downgrade"}}, {}},
        {&value_lists::axmmuflow, 4, 0, 3, {{1, "translated-access"}}, {}},
    };
    for (const Row& r : rows) {
        // Two fields share one list, which shows that each of them gets the full set of names.
        const trace_field_row_t fields[] = {{"a", field_kind::enum32, "", r.list}, {"b", field_kind::enum32, "", r.list}};
        const trace_source_row_t row = make_row("s", "", fields);
        table_trace_t<void(uint32_t, uint32_t)> t(row);
        t.defineFields();
        for (const char* f : {"a", "b"}) {
            const RZO::v1::EventFieldType* ft = field(t, f);
            // Fatal on a mismatch, because the count is used as an index just below. The first
            // name in the row tells which list failed.
            ASSERT_EQ(ft->getNumEnumValues(), r.count) << r.named[0].second;
            EXPECT_EQ(ft->getEnumValue(0).value, r.first_value);
            EXPECT_EQ(ft->getEnumValue(r.count - 1).value, r.last_value);
            for (const auto& n : r.named)
                EXPECT_STREQ(ft->getEnumName(n.first), n.second);
            for (uint32_t v : r.unnamed)
                EXPECT_EQ(ft->getEnumName(v), nullptr) << v;
        }
    }
}

TEST_F(TraceRows, KindsFollowTheRow) {
    static const value_name_t security[] = {{0, "s"}, {1, "ns"}};
    static const value_list_t security_list{security, 2};
    const trace_field_row_t fields[] = {
        {"plain", field_kind::boolean, ""},
        {"world", field_kind::boolean, "", &security_list},
        {"n", field_kind::u16, ""},
        {"text", field_kind::string, "", nullptr, 220},
    };
    const trace_source_row_t row = make_row("kinds", "d", fields);
    table_trace_t<void(bool, bool, uint16_t, trace_fixed_length_string<220>)> t(row);
    // As with a name, a description set before defineFields() wins over the row's "d".
    t.setDescription("owner's");
    t.defineFields();
    EXPECT_STREQ(t.getDescription(), "owner's");
    EXPECT_EQ(field(t, "plain")->getKind(), uint32_t(RZO::v1::FIELD_BOOL));
    EXPECT_EQ(field(t, "world")->getKind(), uint32_t(RZO::v1::FIELD_ENUM)) << "a named boolean lists as an enumeration";
    EXPECT_EQ(field(t, "n")->getSize(), 2u);
    Listener l;
    l.listen(t);
    const std::string long_text(300, 'z');
    // 300 characters go into a string of fixed length 220, and 219 of them arrive.
    t.fire(true, false, 9, long_text.c_str());
    EXPECT_EQ(l.events.at(0).at(3).size(), 219u);
}

TEST_F(TraceRows, RowOfTheWrongWidthIsAnInternalError) {
    const trace_field_row_t fields[] = {{"a", field_kind::u32, ""}};
    const trace_source_row_t row = make_row("w", "", fields);
    table_trace_t<void(uint32_t, uint32_t)> t(row);
    // Two argument types against a row of one field. The constructor accepts the mismatch and
    // defineFields() checks it, so only that call sits in the death test. The parentheses are
    // escaped because the expected message is a regular expression.
    EXPECT_DEATH(t.defineFields(), "ASSERT failed: row_->field_count == sizeof...\\(Args\\) is not true");
}

using SampledInputs = Quiet;

TEST_F(SampledInputs, ChangesAndLateDrives) {
    struct Row {
        bool default_value;
        bool read_first;
        // `answers` holds what set() returns for each drive: whether the value changed. A first
        // drive with no read before it counts as a change even when it equals the default, as in
        // the third row, where false, false answers true, false.
        std::vector<bool> drives;
        std::vector<bool> answers;
        std::vector<std::string> value_events;
        // Each event is the driven value, then the default that had been read. It comes once, on
        // the first drive after a read, even if the two agree ({"1", "1"}); the later drives in
        // the last row add none.
        std::vector<std::vector<std::string>> bad_events;
    } rows[] = {
        {true, true, {false}, {true}, {"0"}, {{"0", "1"}}},
        {true, true, {true}, {false}, {}, {{"1", "1"}}},
        {false, false, {false, false}, {true, false}, {"0"}, {}},
        {false, true, {true, true, false}, {true, false, true}, {"1", "0"}, {{"1", "0"}}},
    };
    for (const Row& r : rows) {
        value_t<bool> v("reset_in", "Reset input.", r.default_value);
        v.trace.defineFields();
        v.bad_trace.defineFields();
        EXPECT_STREQ(v.trace.getName(), "reset_in");
        EXPECT_STREQ(v.bad_trace.getName(), "ArchMsg.Warning.bad_reset_in");
        Listener values, bad;
        values.listen(v.trace);
        bad.listen(v.bad_trace);
        if (r.read_first) {
            // Reading before any drive hands out the default, and this is what makes the first
            // drive a late one.
            EXPECT_EQ(v.get(), r.default_value);
        }
        std::vector<bool> answers;
        for (bool d : r.drives)
            answers.push_back(v.set(d));
        EXPECT_EQ(answers, r.answers);
        EXPECT_EQ(values.texts(), r.value_events);
        EXPECT_EQ(bad.events, r.bad_events);
    }
    // An empty name or description is replaced by a placeholder, and the warning's name is built
    // from the replacement.
    value_t<bool> unnamed("", "", false);
    unnamed.trace.defineFields();
    unnamed.bad_trace.defineFields();
    EXPECT_STREQ(unnamed.trace.getName(), "dummy-name");
    EXPECT_STREQ(unnamed.trace.getDescription(), "dummy-description.");
    EXPECT_STREQ(unnamed.bad_trace.getName(), "ArchMsg.Warning.bad_dummy-name");
    EXPECT_EQ(std::string(unnamed.bad_trace.getDescription()).rfind("The signal was not driven at reset", 0), 0u);
}

} // namespace
