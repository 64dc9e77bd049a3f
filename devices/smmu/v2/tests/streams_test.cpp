/*
 * Checks the message streams from written text to delivered trace event. Text put into a stream is
 * held until a flush, then cut into records that reach whoever listens to that stream's trace
 * source. Most tests start from registered_streams_t, which joins a component, its streams and an
 * allocator. The allocator's store decides when a record arrives: at once while it is null, or
 * when the transaction's deliver() runs while it points to one.
 */
#include "smmuv2/streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "vp_testing/trace_listener.h"

namespace {

// The model's streams as a trace plugin sees them once the model has registered them.
struct registered_streams_t {
    // Members are destroyed in reverse order, so the streams go first, while the allocator they
    // point to and the component they were created on still exist.
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace component;
    // The initializer uses component, so it has to stay declared after it.
    std::unique_ptr<SMMU::streams_t> streams{SMMU::create_streams(component)};
    registered_streams_t() {
        allocator.deferral_enabled = true;
        streams->set_allocator(&allocator);
    }
};

// Takes the first field of each event, the only one these sources have; at() throws on an event
// without fields instead of reading past its end.
std::vector<std::string> outputs(const vp_testing::TraceListener& l) {
    std::vector<std::string> out;
    for (const auto& e : l.events)
        out.push_back(e.at(0));
    return out;
}

TEST(MessageStreams, EachFlushedLinePieceIsOneRecordOfAtMost119Characters) {
    registered_streams_t m;
    vp_testing::TraceListener heard;
    heard.listen(m.streams->info);
    // 250 characters make pieces of 119, 119 and 12.
    const std::string long_line(250, 'x');
    struct {
        std::string written;
        std::vector<std::string> records;
    } cases[] = {
        {"", {""}},
        {"one line", {"one line"}},
        {long_line, {long_line.substr(0, 119), long_line.substr(119, 119), long_line.substr(238)}},
        {std::string(119, 'y'), {std::string(119, 'y')}},
        {std::string(120, 'z'), {std::string(119, 'z'), "z"}},
        // A line break inside the text ends its piece and makes one empty piece of its own.
        {"one\n\ntwo", {"one", "", "", "two"}},
        {"abc\ndef", {"abc", "", "def"}},
        {"ends in newlines\n\n\n", {"ends in newlines"}},
        // An empty flush after a line still says so.
        {"", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The listener and the stream serve all cases, so old events are cleared here, while text
        // left over in the stream would show up in the next case.
        heard.events.clear();
        // std::endl adds a newline of its own before flushing, so the case ending in three
        // newlines really ends in four, and none of them makes a record.
        m.streams->info_stream() << c.written << std::endl;
        EXPECT_EQ(outputs(heard), c.records) << c.written;
    }
    // Nothing is emitted before the flush.
    heard.events.clear();
    m.streams->info_stream() << "held";
    EXPECT_TRUE(heard.events.empty());
    // This second call continues the text held from the first, and std::flush adds no newline, so
    // both writes come out as one record.
    m.streams->info_stream() << " back" << std::flush;
    EXPECT_EQ(outputs(heard), std::vector<std::string>{"held back"});
}

TEST(MessageStreams, AStreamIsEnabledOnlyWhenSomeoneCanHearIt) {
    registered_streams_t m;
    EXPECT_FALSE(m.streams->info_stream_active());
    EXPECT_FALSE(m.streams->debug_stream_active());
    {
        // The inner scope matters: the checks after it rely on the listener's destruction to
        // switch the stream off again.
        vp_testing::TraceListener heard;
        heard.listen(m.streams->info);
        EXPECT_TRUE(m.streams->info_stream_active());
        EXPECT_FALSE(m.streams->warning_stream_active());
        EXPECT_TRUE(m.streams->info_enabled());
        EXPECT_FALSE(m.streams->debug_enabled());
        EXPECT_FALSE(m.streams->warning_enabled());
        EXPECT_FALSE(m.streams->error_enabled());
    }
    EXPECT_FALSE(m.streams->info_stream_active());
    EXPECT_FALSE(m.streams->info_enabled());
}

TEST(MessageStreams, UnregisteredStreamsDropTheirText) {
    SMMU::streams_t streams;  // no model gave them an allocator
    // Defined by hand, since create_streams is not used here; the listener is attached, so the
    // empty result is not for want of an audience.
    streams.warning.defineFields();
    vp_testing::TraceListener heard;
    heard.listen(streams.warning);
    streams.warning_stream() << "lost" << std::endl;
    EXPECT_TRUE(heard.events.empty());
}

TEST(MessageStreams, AMessageRepeatedByAReplayedAttemptIsDeliveredOnce) {
    registered_streams_t m;
    vp_testing::TraceListener heard;
    heard.listen(m.streams->error);
    // Declared outside the loop because both attempts must share it: the second delivery can only
    // be recognised as a repeat by the object that saw the first.
    SMMU::per_trace_allocator_t transaction;
    for (int attempt = 0; attempt < 2; ++attempt) {
        m.allocator.store = &transaction;
        m.streams->error_stream() << "Unpredictable: stream_id:7" << std::endl;
        // In attempt 1 the event from attempt 0 is still in the list, so emptiness can be required
        // only in attempt 0.
        EXPECT_TRUE(heard.events.empty() || attempt == 1) << "delivered before the attempt ended";
        m.allocator.store = nullptr;
        transaction.deliver();
        // The events are not cleared between attempts, so one record after each pass means the
        // first delivered it and the second added nothing.
        EXPECT_EQ(outputs(heard), std::vector<std::string>{"Unpredictable: stream_id:7"}) << attempt;
    }
    // Outside an attempt every message arrives at once, deferral or not.
    for (bool deferral : {true, false}) {
        // The store is null by now, so the same text sent twice gives two records; repeats are
        // dropped only within a transaction.
        m.allocator.deferral_enabled = deferral;
        heard.events.clear();
        m.streams->error_stream() << "again" << std::endl;
        m.streams->error_stream() << "again" << std::endl;
        EXPECT_EQ(outputs(heard), (std::vector<std::string>{"again", "again"}));
    }
}

TEST(MessageStreams, CreatedStreamsAreDefinedAndListedInTheirOrder) {
    mfw::ComponentTrace component;
    std::unique_ptr<SMMU::streams_t> streams(SMMU::create_streams(component));
    ASSERT_EQ(component.getNumOfTraceSources(), 4u);
    const struct {
        const char* name;
        const char* description;
    } expected[] = {
        {"debug", "This is the textual output of the debug messages of the SMMU model, this need not necessarily\n"
                  "make much sense to the user, but is useful for sending to the model writers when reporting\nbugs."},
        {"info", "These are information messages about what is happening in the SMMU."},
        {"warning", "These messages are about unusual (but not necessarily incorrect) activity occurring on the SMMU."},
        {"error", "These messages are about activity occurring on the SMMU that is considered an error."},
    };
    for (const auto& e : expected) {
        RZO::v1::TraceSource* s = component.getTraceSourceByName(e.name);
        // A fatal check, because the lines below dereference the pointer; the field count is fatal
        // too, as field 0 is read next.
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_STREQ(s->getDescription(), e.description);
        ASSERT_EQ(s->getNumFields(), 1u);
        EXPECT_STREQ(s->getField(0)->getName(), "output");
        EXPECT_STREQ(s->getField(0)->getDescription(), "The stream output.");
        // One more than the 119 characters a record may hold.
        EXPECT_EQ(s->getField(0)->getMaxSize(), 120u);
    }
    // Not among the four sources create_streams registers, so it is built and defined on its own.
    SMMU::context_bank_commentary_stream_t commentary;
    commentary.defineFields();
    EXPECT_STREQ(commentary.getName(), "context_bank_commentary");
    EXPECT_STREQ(commentary.getDescription(),
                 "These messages are verbose commentary about what the context bank is doing.");
}

}  // namespace
