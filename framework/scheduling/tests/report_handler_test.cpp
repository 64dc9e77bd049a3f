// Report handler: verbosity filtering, severities and counts, formatting,
// the log file, deprecation settings and the asynchronous writer.
#include <gtest/gtest.h>

#include <ostream>

#include <systemc>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vdl/report_handler.h"
#include "vp_testing/fresh_process.h"

namespace {

using sc_core::sc_report_handler;

// Checks the report handler by raising reports and then looking at SystemC's own counters, at the
// text of a log file or at the exception thrown. Test bodies run through inFreshProcess because
// the handler is a single instance that takes its settings from the environment when first used,
// so variables are set before instance() is called. Tests that read the log first call close() or
// flush(), then delete the file. The process id in the log's name keeps processes running at the
// same time from sharing a file.
std::string temp_log_path(const char* tag)
{
    return std::string(::testing::TempDir()) + "vdl_report_" + tag + "_" + std::to_string(::getpid()) + ".log";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts matches that do not overlap, since the search resumes after the whole needle. The needle
// must not be empty: the position would then never advance and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Reports keep going instead of throwing or aborting, as in the platform.
void quiet_actions()
{
    sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_DISPLAY);
    sc_report_handler::set_actions(sc_core::SC_FATAL, sc_core::SC_LOG | sc_core::SC_DISPLAY);
}

TEST(ReportHandler, InfoAndVerboseAreFilteredByVerbosityLevel)
{
    vp_testing::inFreshProcess([&] {
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        EXPECT_EQ(h.get_verbosity_level(), 200);  // SystemC's default with the variable unset

        struct Row {
            int level;
            bool info_shown;
            bool verbose500_shown;
            bool verbose100_shown;
        };
        // At 200, plain information passes, a message of level 500 is held back and one of level
        // 100 passes. At 199 the level 100 message is within the limit but is still dropped,
        // because it is raised as SC_INFO, which SystemC itself filters.
        const Row rows[] = {
            {200, true, false, true},
            {500, true, true, true},
            {199, false, false, false},  // SystemC drops information below 200 as well
            {100, false, false, false},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.level);
            h.set_verbosity_level(r.level);
            EXPECT_EQ(h.get_verbosity_level(), r.level);
            // The counter keeps growing over the rows, so the checks use differences between
            // neighbouring readings, one for each of the three calls.
            const int before = sc_report_handler::get_count(sc_core::SC_INFO);
            h.info("t", "f", 1, "info");
            const int after_info = sc_report_handler::get_count(sc_core::SC_INFO);
            h.info_verbose(500, "t", "f", 1, "verbose %d", 500);
            const int after_v500 = sc_report_handler::get_count(sc_core::SC_INFO);
            h.info_verbose(100, "t", "f", 1, "verbose %d", 100);
            const int after_v100 = sc_report_handler::get_count(sc_core::SC_INFO);
            EXPECT_EQ(after_info - before, r.info_shown ? 1 : 0);
            EXPECT_EQ(after_v500 - after_info, r.verbose500_shown ? 1 : 0);
            EXPECT_EQ(after_v100 - after_v500, r.verbose100_shown ? 1 : 0);
        }
        // The 100 is the level left by the last row of the table; reordering or adding rows
        // changes what is returned here.
        EXPECT_EQ(h.set_verbosity_level(200), 100);  // returns the previous level
    });
}

TEST(ReportHandler, VerbosityLevelFromEnvironment)
{
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_VERBOSITY_LEVEL", "500", 1);
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        EXPECT_EQ(h.get_verbosity_level(), 500);
        // Counted by message type, so information that the handler may raise under another type
        // does not disturb the difference.
        const int before = sc_report_handler::get_count("vdl_simcontroller");
        h.info_verbose(500, "vdl_simcontroller", "gen/vdl_simcontroller", 1, "run()");
        EXPECT_EQ(sc_report_handler::get_count("vdl_simcontroller") - before, 1);
    });
}

TEST(ReportHandler, SeveritiesAreCountedAndLoggedWithTypeFileAndText)
{
    vp_testing::inFreshProcess([&] {
        const std::string log = temp_log_path("sev");
        // The file name and the actions are in place before the first report, since they apply
        // only to reports raised after them.
        sc_report_handler::set_log_file_name(log.c_str());
        quiet_actions();
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        h.warning("parameter error", "Framework/Runtime/vdl_simconfig", 7, "parameter '%s' not found", "a.b");
        // The null file name must neither crash nor drop the report; the log shows a placeholder
        // in its place. The null format of the information below must be survived in the same way.
        h.error("load application failed", nullptr, 8, "%s", "no such file");
        h.fatal("x", "f", 9, "fatal %u", 3u);
        h.info("y", "f", 10, nullptr);
        EXPECT_EQ(sc_report_handler::get_count(sc_core::SC_WARNING), 1);
        EXPECT_EQ(sc_report_handler::get_count(sc_core::SC_ERROR), 1);
        EXPECT_EQ(sc_report_handler::get_count(sc_core::SC_FATAL), 1);
        EXPECT_EQ(sc_report_handler::get_count("parameter error"), 1);
        h.close();
        const std::string text = read_file(log);
        EXPECT_NE(text.find("parameter 'a.b' not found"), std::string::npos) << text;
        EXPECT_NE(text.find("parameter error"), std::string::npos);
        EXPECT_NE(text.find("(unknown)"), std::string::npos);  // a missing file name
        EXPECT_NE(text.find("fatal 3"), std::string::npos);
        std::remove(log.c_str());
    });
}

TEST(ReportHandler, LongMessagesComeOutWholeUpToTheLimit)
{
    vp_testing::inFreshProcess([&] {
        quiet_actions();
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        struct Row {
            size_t length;
            size_t expected;
        };
        // The last row asks for 1114162 characters and gets 1114111, so the 51 beyond the limit
        // are cut; the other lengths come back unchanged.
        const Row rows[] = {{1022, 1022}, {1023, 1023}, {2000, 2000}, {0x110000 + 50, 0x10FFFF}};
        // The report comes back as the exception SystemC throws for it.
        sc_report_handler::set_actions("long", sc_core::SC_THROW);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.length);
            const std::string body(r.length, 'x');
            try {
                h.warning("long", "f", 1, "%s", body.c_str());
                // Reached only if the warning returns normally, which would otherwise let the row
                // pass without any length being compared.
                ADD_FAILURE() << "expected a throw";
            } catch (const sc_core::sc_report& rep) {
                EXPECT_EQ(std::string(rep.get_msg()).size(), r.expected);
            }
        }
    });
}

TEST(ReportHandler, DeprecationSwitchedOffStillGivesTheClosingHint)
{
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_DEPRECATION_WARNINGS", "0", 1);
        const std::string log = temp_log_path("depr");
        sc_report_handler::set_log_file_name(log.c_str());
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        h.warning(vdl::VDL_ID_VQM_DEPRECATION, "f", 1, "old feature");
        // Switching the type off silences its output but not its counter, so the handler can still
        // tell at closing time that a deprecated feature was used.
        EXPECT_EQ(sc_report_handler::get_count(vdl::VDL_ID_VQM_DEPRECATION), 1);
        // The hint is an info of the same type, so let the type display again.
        sc_report_handler::set_actions(vdl::VDL_ID_VQM_DEPRECATION, sc_core::SC_LOG);
        // close() is what writes the hint, so the action has to be restored before it and the file
        // read after it.
        h.close();
        const std::string text = read_file(log);
        EXPECT_EQ(text.find("old feature"), std::string::npos) << text;  // did nothing when raised
        EXPECT_NE(text.find("You can turn off warnings about"), std::string::npos) << text;
        EXPECT_NE(text.find("sc_core::sc_report_handler::set_actions(vdl::VDL_ID_VQM_DEPRECATION, sc_core::SC_DO_NOTHING);"),
                  std::string::npos);
        std::remove(log.c_str());
    });
}

TEST(ReportHandler, NoDeprecationNoHint)
{
    vp_testing::inFreshProcess([&] {
        const std::string log = temp_log_path("nodepr");
        sc_report_handler::set_log_file_name(log.c_str());
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        h.warning("other", "f", 1, "w");
        h.close();
        const std::string text = read_file(log);
        EXPECT_NE(text.find("w"), std::string::npos);
        // Only a deprecation report earns the hint; an ordinary warning leaves the log without it.
        EXPECT_EQ(text.find("You can turn off"), std::string::npos);
        std::remove(log.c_str());
    });
}

TEST(ReportHandler, AsyncCapacityFromEnvironment)
{
    vp_testing::inFreshProcess([&] {
        struct Row {
            const char* value;
            size_t capacity;
        };
        // One handler per process: check the first row here, the parser on the rest.
        ::setenv("VQM_VDL_ENABLE_ASYNC_REPORT", "", 1);
        ::setenv("VQM_VDL_ASYNC_REPORT_MAX_SIZE", "-3", 1);
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        EXPECT_TRUE(h.is_async());
        // A negative size does not wrap to a huge unsigned number: -3 becomes a queue of one
        // entry.
        EXPECT_EQ(h.async_capacity(), 1u);
        h.close();
        // Closing ends the asynchronous mode as well, so the handler no longer claims to have a
        // writer.
        EXPECT_FALSE(h.is_async());
    });
}

TEST(ReportHandler, AsyncWriterKeepsOrderFromManyThreadsWithATinyQueue)
{
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_ENABLE_ASYNC_REPORT", "1", 1);
        ::setenv("VQM_VDL_ASYNC_REPORT_MAX_SIZE", "0", 1);
        const std::string log = temp_log_path("async");
        sc_report_handler::set_log_file_name(log.c_str());
        sc_report_handler::set_actions(sc_core::SC_WARNING, sc_core::SC_LOG);
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        ASSERT_TRUE(h.is_async());
        constexpr int kThreads = 4;
        constexpr int kEach = 200;
        std::vector<std::thread> threads;
        // The thread number is captured by value, since the loop variable moves on while the
        // thread is still running.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&h, t] {
                for (int i = 0; i < kEach; ++i)
                    h.warning("async", "f", 1, "thread %d report %d;", t, i);
            });
        for (auto& th : threads)
            th.join();
        // Joining the producers only proves that their reports were handed over. The flush waits
        // until the writer has put them in the file, which is read straight afterwards.
        h.flush();
        EXPECT_EQ(sc_report_handler::get_count("async"), kThreads * kEach);
        const std::string text = read_file(log);
        for (int t = 0; t < kThreads; ++t) {
            size_t last = 0;
            for (int i = 0; i < kEach; ++i) {
                // The closing semicolon keeps report 1 from matching report 10 or report 100,
                // whose text begins in the same way.
                const std::string needle = "thread " + std::to_string(t) + " report " + std::to_string(i) + ";";
                const size_t pos = text.find(needle);
                ASSERT_NE(pos, std::string::npos) << needle;
                // Order is compared only within one thread; reports of different threads may
                // interleave freely, so the position starts again from 0 for the next thread.
                EXPECT_GE(pos, last) << needle;  // each producer's reports stay in order
                last = pos;
            }
        }
        h.close();
        std::remove(log.c_str());
    });
}

TEST(ReportHandler, AsyncThrowHappensAtOnceAndLaterReportsAreStillWritten)
{
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_ENABLE_ASYNC_REPORT", "1", 1);
        ::setenv("VQM_VDL_ASYNC_REPORT_MAX_SIZE", "1", 1);
        const std::string log = temp_log_path("throw");
        sc_report_handler::set_log_file_name(log.c_str());
        sc_report_handler::set_actions(sc_core::SC_WARNING, sc_core::SC_LOG);
        // Errors are both logged and thrown, so the test can check the exception at the caller and
        // the line in the file.
        sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_THROW);
        vdl::vdl_report_handler& h = vdl::vdl_report_handler::instance();
        h.warning("a", "f", 1, "before the error");
        // The exception has to surface in the calling thread, from the call that raised the error,
        // and not in the writer.
        EXPECT_THROW(h.error("b", "f", 2, "the error"), sc_core::sc_report);
        // The writer has ended after the error: these must neither block nor be lost.
        for (int i = 0; i < 5; ++i)
            h.warning("c", "f", 3, "after the error %d", i);
        h.flush();
        const std::string text = read_file(log);
        EXPECT_EQ(count_of(text, "before the error"), 1u) << text;
        // The type is part of the needle because the other messages also contain the words "the
        // error". A count of exactly one shows that the report was neither lost on the way to the
        // throw nor written twice.
        EXPECT_EQ(count_of(text, "b: the error"), 1u);
        for (int i = 0; i < 5; ++i)
            EXPECT_NE(text.find("after the error " + std::to_string(i)), std::string::npos) << text;
        // The report queued ahead of the error must not be overtaken by those raised after it.
        EXPECT_LT(text.find("before the error"), text.find("after the error 0"));
        h.close();
        std::remove(log.c_str());
    });
}

} // namespace

// libsystemc wants one; gtest's main runs the tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
