// Holding back reports while a step runs, over SystemC's own report handler.
#include <gtest/gtest.h>

#include <systemc>

#include <string>
#include <thread>
#include <vector>

#include "vdl/report_capture.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using sc_core::sc_report_handler;

// Holds copies of the strings, because the report object handed to a handler does not outlive the
// call.
struct Shown {
    std::string type, text;
    sc_core::sc_actions actions;
};
// Global because SystemC takes a plain function as handler, which can carry no state of its own.
std::vector<Shown> g_shown;

// Records the actions without carrying them out, so an error report does not throw out of the
// test.
void recordingHandler(const sc_core::sc_report& r, const sc_core::sc_actions& actions)
{
    g_shown.push_back({r.get_msg_type(), r.get_msg(), actions});
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_shown.clear();
        previous_ = sc_report_handler::set_handler(&recordingHandler);
        // As the platform's entry does: every report is displayed.
        forced_ = sc_report_handler::force(sc_core::SC_DISPLAY);
    }
    // Puts back both process-wide settings, or the next test would inherit them.
    void TearDown() override
    {
        sc_report_handler::force(forced_);
        sc_report_handler::set_handler(previous_);
    }

    static bool displayed(const Shown& s) { return (s.actions & sc_core::SC_DISPLAY) != 0; }

    sc_core::sc_report_handler_proc previous_ = nullptr;
    sc_core::sc_actions forced_ = 0;
};

TEST_F(Capture, HoldsThisThreadsWarningsAndErrorsAndShowsWhatIsLeftAtTheEnd)
{
    // The count belongs to the process, so the test compares against its value at the start.
    const int errorsBefore = sc_report_handler::get_count(sc_core::SC_ERROR);
    {
        vdl::ReportCapture capture;
        SC_REPORT_INFO("capture test", "an information");
        SC_REPORT_WARNING("parameter error", "'a.b': invalid\nvalue");
        SC_REPORT_ERROR("another type", "kept");
        // The join puts this report into g_shown, which has no lock, before the checks read it.
        std::thread([] { SC_REPORT_WARNING("other thread", "shown at once"); }).join();

        // Still counted; only the display waits.
        EXPECT_EQ(sc_report_handler::get_count(sc_core::SC_ERROR), errorsBefore + 1);
        // Fatal on failure, since the checks below index these entries.
        ASSERT_EQ(g_shown.size(), 4u);
        EXPECT_EQ(g_shown[0].type, "capture test");   // information is never held
        EXPECT_TRUE(displayed(g_shown[0]));
        EXPECT_FALSE(displayed(g_shown[1]));
        EXPECT_FALSE(displayed(g_shown[2]));
        EXPECT_EQ(g_shown[3].type, "other thread");
        EXPECT_TRUE(displayed(g_shown[3]));

        // Taking by type removes the parameter report and leaves "another type" held. The line
        // break in the message comes back as a blank.
        EXPECT_EQ(capture.take(vdl::kParameterReports),
                  std::vector<std::string>{"parameter error: 'a.b': invalid value"});
        EXPECT_EQ(vdl::joined_reasons({"x: 1", "y: 2"}), ": x: 1; y: 2");
        EXPECT_EQ(vdl::joined_reasons({}), "");
    }
    // The one not taken is shown, once, as a display only.
    ASSERT_EQ(g_shown.size(), 5u);
    EXPECT_EQ(g_shown[4].type, "another type");
    EXPECT_EQ(g_shown[4].actions, sc_core::sc_actions(sc_core::SC_DISPLAY));
    // The handler is back.
    SC_REPORT_WARNING("after", "shown");
    ASSERT_EQ(g_shown.size(), 6u);
    EXPECT_TRUE(displayed(g_shown[5]));
}

TEST_F(Capture, DiscardedReportsAreNeverShownAndAnInnerCaptureHandsItsOwnToTheOuter)
{
    {
        vdl::ReportCapture outer;
        {
            vdl::ReportCapture inner;
            // Still held when the inner capture ends, so it passes to the outer one, where take
            // finds it.
            SC_REPORT_WARNING("inner", "one");
        }
        SC_REPORT_WARNING("outer", "two");
        EXPECT_EQ(outer.take({"inner"}), std::vector<std::string>{"inner: one"});
        // Without this, "two" would be displayed when the outer capture ends.
        outer.discard();
    }
    // Held reports reach the handler too, without the display action, so the test looks at that
    // bit and not at an empty list.
    for (const Shown& s : g_shown)
        EXPECT_FALSE(displayed(s)) << s.type;
}

} // namespace
