// The event recorder with its own clocks and timers in simulated time: the file it writes, the
// files it plays back (written by python3, good and bad), long waits, the instruction-count check,
// and a recorded window session replayed headless into the board's keyboard interface.
#include "vis/event_recorder.h"
#include "vis/sdl_api.h"
#include "vis/visualisation_component.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input_harness.h"
#include "serial/ps2.h"

using Quorvel_Top_NMS::Component__VisEventRecorder;
using Quorvel_Top_NMS::Component__Visualisation_sdl2;

namespace {

struct DummyDriver {
    DummyDriver() { setenv("SDL_VIDEODRIVER", "dummy", 0); }
} dummyDriver;

std::string tempPath(const std::string& leaf) {
    return testing::TempDir() + "vis_rec_" + std::to_string(getpid()) + "_" + leaf;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The file as python3 writes it (bytes exactly as given, "\n" line ends).
void pythonWrite(const std::string& path, const std::string& pythonLiteral) {
    const std::string cmd = "python3 -c 'import sys; open(sys.argv[1], \"wb\").write(" + pythonLiteral + ")' '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A recorder with the visualisation's side of its control port and a core's counter.
struct RecRig : input_test::Rig {
    std::unique_ptr<Component__VisEventRecorder> rec;
    mfw::MFWControlProtocol parent;
    Quorvel_Top_NMS::VisEventRecorderProtocol_93 window;
    Quorvel_Top_NMS::InstructionCount_93 core;
    uint64_t instructions = 0;
    struct Got {
        double seconds;
        VisEvent event;
    };
    std::vector<Got> got;
    int passes = 0;
    explicit RecRig(const mfw::Params& params, bool start = true) {
        rec = std::make_unique<Component__VisEventRecorder>("top:vis:recorder", &ctx, params);
        window.processEvents.bindFunction([this]() {
            ++passes;
            VisEvent e;
            while (window.getEvent(&e)) got.push_back({sc_core::sc_time_stamp().to_seconds(), e});
        });
        window.connectTo(rec->control);
        core.getValue.bindFunction([this]() -> unsigned long { return instructions; });
        core.getRunState.bindFunction([]() -> unsigned { return 1; });
        core.connectTo(rec->ticks);
        if (start) this->start(parent, *rec, params);
    }
    ~RecRig() { parent.terminate(); }
    std::vector<std::string> errors() const {
        std::vector<std::string> e;
        for (const auto& m : messages)
            if (m.first == -1) e.push_back(m.second);
        return e;
    }
};

TEST(EventRecorder, RecordsHeaderEventsAndTheEnd) {
    const std::string path = tempPath("rec.txt");
    {
        RecRig r({{"recordingFileName", path}});
        VisRegion* lcd = reinterpret_cast<VisRegion*>(&r); // only its identity counts
        r.rec->registerVisRegion(lcd, "render_lcd");
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        r.instructions = 1234;
        VisEvent key;
        key.eventType = VisEvent::KeyDown;
        key.keysym = 0x61;
        r.rec->putEvent(&key);
        VisEvent none;
        r.rec->putEvent(&none); // type 0: nothing
        VisEvent click;
        click.eventType = VisEvent::ButtonDown;
        click.abs_x = 12;
        click.abs_y = -3;
        click.button = 1;
        click.region = lcd;
        r.rec->putEvent(&click);
        VisEvent stranger = click;
        stranger.region = reinterpret_cast<VisRegion*>(&none);
        r.rec->putEvent(&stranger);
        // Complete on disk before the end.
        EXPECT_EQ(readLines(path).size(), 7u);
        sc_core::sc_start(sc_core::sc_time(500, sc_core::SC_MS));
    }
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "# This is a VisEventRecording recording file. See VisEventRecorder for details. This line is a "
                        "comment. Feel free to edit this file.");
    EXPECT_EQ(lines[1], "# E record: E eventType, keysym, rel_x, rel_y, abs_x, abs_y, button, region_name");
    EXPECT_EQ(lines[2].rfind("H 0x00000000, recorder, ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(", " + path + " # version, instance, date, original_filename"), std::string::npos);
    EXPECT_EQ(lines[2].size(), std::string("H 0x00000000, recorder, , ").size() + 24 + path.size() +
                                   std::string(" # version, instance, date, original_filename").size());
    EXPECT_EQ(lines[3], "T 100000000 # timebase 1/N seconds for 1Hz master clock");
    EXPECT_EQ(lines[4], "E   99999999       1234 KEYDOWN         0x61    0    0    0    0 0 NULL");
    EXPECT_EQ(lines[5], "E   99999999       1234 MOUSEBUTTONDOWN 0x00    0    0   12   -3 1 render_lcd");
    EXPECT_EQ(lines[6], "E   99999999       1234 MOUSEBUTTONDOWN 0x00    0    0   12   -3 1 NULL");
    EXPECT_EQ(lines[7], "Z  149999999 # simulation terminated");
    std::remove(path.c_str());
}

TEST(EventRecorder, AnUnopenableFileIsReportedPerHeaderLineAndRecordsNothing) {
    const std::string path = "/nonexistent-dir/rec.txt";
    RecRig r({{"recordingFileName", path}});
    const std::vector<std::string> modes = {"wb", "ab", "ab", "ab"};
    std::vector<std::string> want;
    for (const auto& m : modes)
        want.push_back("recorder: appendToFile(): error while opening file '" + path + "' for mode '" + m +
                       "', disabling recording\n");
    EXPECT_EQ(r.errors(), want);
    EXPECT_FALSE(r.rec->recording());
    VisEvent key;
    key.eventType = VisEvent::KeyDown;
    r.rec->putEvent(&key);
    EXPECT_EQ(r.errors().size(), 4u);
}

// Every line is appended to the file of the recording's name as it then stands: a removed file
// is made again, a replaced one is appended to, and a name that can no longer be opened ends the
// recording with its error.
TEST(EventRecorder, EachLineGoesToTheFileOfTheNameAsItThenStands) {
    const std::string path = tempPath("moved.txt");
    RecRig r({{"recordingFileName", path}});
    ASSERT_EQ(readLines(path).size(), 4u);
    VisEvent key;
    key.eventType = VisEvent::KeyDown;
    key.keysym = 0x61;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    r.rec->putEvent(&key);
    std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(lines.size(), 1u) << "a removed file is made again";
    EXPECT_EQ(lines[0].rfind("E ", 0), 0u) << lines[0];
    const std::string other = tempPath("other.txt");
    std::ofstream(other) << "# another file\n";
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    r.rec->putEvent(&key);
    lines = readLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# another file");
    EXPECT_EQ(lines[1].rfind("E ", 0), 0u) << lines[1];
    EXPECT_TRUE(r.errors().empty());
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    r.rec->putEvent(&key);
    EXPECT_EQ(r.errors(), (std::vector<std::string>{"recorder: appendToFile(): error while opening file '" + path +
                                                    "' for mode 'ab', disabling recording\n"}));
    EXPECT_FALSE(r.rec->recording());
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    r.rec->putEvent(&key);
    EXPECT_TRUE(readLines(path).empty()) << "nothing after the recording stopped";
    std::remove(path.c_str());
}

TEST(EventRecorder, ParametersByIdAndUndefinedIds) {
    RecRig r({{"verbose", "2"}}, false);
    int64_t v = 0;
    EXPECT_EQ(static_cast<int>(r.rec->parameter_read_func(0x10000176, &v)), 0);
    EXPECT_EQ(v, 100000000);
    const int64_t on = 5;
    EXPECT_EQ(static_cast<int>(r.rec->parameter_write_func(0x10000178, &on)), 0);
    EXPECT_TRUE(r.rec->boolParameter("checkInstructionCount"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(r.rec->parameter_read_func(0x10000173, &v)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__VisEventRecorder::parameter_read_func: undefined parameter id '0x10000173'\n");
    std::string name;
    EXPECT_EQ(static_cast<int>(r.rec->parameter_read_string_func(0x10000175, &name)), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(static_cast<int>(r.rec->parameter_read_func(0x10000177, nullptr)), 3);
}

TEST(EventRecorder, WithoutFilesNothingHappens) {
    RecRig r({});
    VisEvent e;
    EXPECT_FALSE(r.rec->getEvent(&e));
    e.eventType = VisEvent::KeyDown;
    r.rec->putEvent(&e);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_FALSE(r.rec->recording());
    EXPECT_FALSE(r.rec->playing());
}

TEST(EventRecorder, PlaysRecordsAtTheirTimes) {
    const std::string path = tempPath("play.txt");
    pythonWrite(path, "b\"# a comment\\nT 1000 # milliseconds\\nH 0x0, x, y, z\\n"
                      "E 0 0 KEYDOWN 0x30 0 0 0 0 0 NULL\\n  E 10 5 KEYDOWN 0x61 0 0 0 0 0 NULL\\n"
                      "E 10 5 KEYUP 0x61 0 0 0 0 0 NULL\\nE 012 0 MOUSEMOTION 0 -1 0xFFFFFFFF 7 8 0 NULL\\nZ 99\\n\"");
    RecRig r({{"playbackFileName", path}, {"checkInstructionCount", "false"}});
    ASSERT_EQ(r.errors(), std::vector<std::string>{});
    ASSERT_EQ(r.rec->records().size(), 4u);
    ASSERT_EQ(r.got.size(), 1u) << "the record at time 0 plays inside reset";
    EXPECT_EQ(r.got[0].event.keysym, 0x30u);
    EXPECT_EQ(r.got[0].seconds, 0.0);
    sc_core::sc_start(sc_core::sc_time(9, sc_core::SC_MS));
    EXPECT_EQ(r.got.size(), 1u) << "time 10 not yet reached";
    sc_core::sc_start(sc_core::sc_time(11, sc_core::SC_MS));
    ASSERT_EQ(r.got.size(), 4u);
    EXPECT_EQ(r.passes, 2) << "the three records of time 10 in one pass";
    EXPECT_NEAR(r.got[1].seconds, 0.010, 1e-9);
    EXPECT_EQ(r.got[1].event.eventType, VisEvent::KeyDown);
    EXPECT_EQ(r.got[2].event.eventType, VisEvent::KeyUp);
    EXPECT_NEAR(r.got[3].seconds, 0.010, 1e-9) << "012 is octal: 10";
    EXPECT_EQ(r.got[3].event.rel_y, -1) << "stored in 32 bits";
    EXPECT_EQ(r.got[3].event.abs_x, 7);
    EXPECT_EQ(r.got[3].event.region, nullptr);
    EXPECT_FALSE(r.rec->playing());
    // A second reset plays the file once more from its start, not twice.
    r.parent.reset(0);
    EXPECT_EQ(r.rec->records().size(), 4u);
    EXPECT_EQ(r.got.size(), 5u) << "the record at time 0 again inside reset";
    sc_core::sc_start(sc_core::sc_time(30, sc_core::SC_MS));
    EXPECT_EQ(r.got.size(), 8u);
    std::remove(path.c_str());
}

TEST(EventRecorder, LongWaitsTakeWholeTimerPeriods) {
    const std::string path = tempPath("long.txt");
    pythonWrite(path, "b\"T 1000000000\\nE 1 0 KEYDOWN 1 0 0 0 0 0 NULL\\nE 3000000001 0 KEYUP 1 0 0 0 0 0 NULL\\n\"");
    RecRig r({{"playbackFileName", path}, {"verbose", "2"}, {"checkInstructionCount", "false"}});
    sc_core::sc_start(sc_core::sc_time(2999, sc_core::SC_MS));
    EXPECT_EQ(r.got.size(), 1u);
    sc_core::sc_start(sc_core::sc_time(2, sc_core::SC_MS));
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_NEAR(r.got[1].seconds, 3.000000001, 1e-9);
    std::vector<std::string> restarts;
    for (const auto& m : r.messages)
        if (m.second.find("restarting timer") != std::string::npos) restarts.push_back(m.second);
    EXPECT_EQ(restarts, (std::vector<std::string>{
                            "recorder: playbackTimerCallback: restarting timer (interval=1073741824)\n",
                            "recorder: playbackTimerCallback: restarting timer (interval=1073741824, long wait, no event)\n",
                            "recorder: playbackTimerCallback: restarting timer (interval=852516352, long wait, no event)\n",
                            "recorder: playbackTimerCallback: restarting timer (interval=0)\n"}));
    std::remove(path.c_str());
}

TEST(EventRecorder, BadFilesAreReportedByFileAndLine) {
    const std::string path = tempPath("bad.txt");
    const std::string f = path + ":";
    const struct {
        const char* content; // a python bytes literal
        std::vector<std::string> errors;
        size_t records;
    } cases[] = {
        {"b\"E 10 5 KEYDOWN 0x61 0 0 0 0 0 NULL extra\\n\"",
         {f + "1: syntax error in event (E) record ' 10 5 KEYDOWN 0x61 0 0 0 0 0 NULL extra'\n"}, 0},
        {"b\"E 10 5 BOGUS 0 0 0 0 0 0 NULL\\n\"", {f + "1: unknown event type 'BOGUS' in E record\n"}, 1},
        {"b\"E 10 5 KEYDOWN 0 0 0 0 0 0 nowhere\\n\"", {f + "1: unknown region name 'nowhere' in E record\n"}, 1},
        {"b\"E 20 5 KEYDOWN 0 0 0 0 0 0 NULL\\nE 10 5 KEYUP 0 0 0 0 0 0 NULL\\n\"",
         {f + "2: timestamp goes backwards in time in event (E) record ' 10 5 KEYUP 0 0 0 0 0 0 NULL'\n"}, 2},
        {"b\"E 99999999999999999999 0 KEYDOWN 0 0 0 0 0 0 NULL\\n\"",
         {f + "1: syntax error in event (E) record ' 99999999999999999999 0 KEYDOWN 0 0 0 0 0 0 NULL'\n"}, 0},
        {"b\"E 1 0 KEYDOWN 4294967296 0 0 0 0 0 NULL\\n\"",
         {f + "1: syntax error in event (E) record ' 1 0 KEYDOWN 4294967296 0 0 0 0 0 NULL'\n"}, 0},
        {"b\"E 1 0 KEYDOWN 0 0 0 0 0\\n\"", {f + "1: syntax error in event (E) record ' 1 0 KEYDOWN 0 0 0 0 0'\n"}, 0},
        {"b\"T 12 x\\nT 1000 # fine\\n\"", {f + "1: syntax error in time base (T) record ' 12 x'\n"}, 0},
        {"b\"Q foo\\n\\x01 foo\\n\"",
         {f + "1: unknown 'Q'-record (ASCII 0x51) in VisEventRecorder recording file (see VisEventRecord for details)\n",
          f + "2: unknown '?'-record (ASCII 0x3F) in VisEventRecorder recording file (see VisEventRecord for details)\n"},
         0},
        {"b\"X\" * 5000 + b\"\\n\"",
         {f + "1: unknown 'X'-record (ASCII 0x58) in VisEventRecorder recording file (see VisEventRecord for details)\n",
          f + "2: unknown 'X'-record (ASCII 0x58) in VisEventRecorder recording file (see VisEventRecord for details)\n"},
         0},
    };
    for (const auto& c : cases) {
        pythonWrite(path, c.content);
        RecRig r({{"playbackFileName", path}});
        EXPECT_EQ(r.errors(), c.errors) << c.content;
        EXPECT_EQ(r.rec->records().size(), c.records) << c.content;
    }
    RecRig missing(mfw::Params{{"playbackFileName", "/nonexistent-dir/play.txt"}});
    EXPECT_EQ(missing.errors(), std::vector<std::string>{"recorder: initPlayback(): error while opening file "
                                                         "'/nonexistent-dir/play.txt' for reading, disabling playback\n"});
    EXPECT_FALSE(missing.rec->playing());
    std::remove(path.c_str());
}

TEST(EventRecorder, InstructionCountDifferencesWidenTheWindow) {
    const std::string path = tempPath("count.txt");
    pythonWrite(path, "b\"T 1000\\nE 1 500 KEYDOWN 1 0 0 0 0 0 NULL\\nE 2 400 KEYUP 1 0 0 0 0 0 NULL\\n"
                      "E 3 600 KEYDOWN 1 0 0 0 0 0 NULL\\nE 4 -0 KEYUP 1 0 0 0 0 0 NULL\\n\"");
    RecRig r({{"playbackFileName", path}});
    sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_MS));
    std::vector<std::string> reports;
    for (const auto& m : r.messages)
        if (m.second.find("differ by") != std::string::npos) reports.push_back(m.second.substr(0, 57));
    ASSERT_EQ(reports.size(), 2u) << r.text();
    EXPECT_EQ(reports[0], "recorder: PLAY[  0]: recorded/playback instruction counts");
    EXPECT_NE(r.text().find("differ by 500 instructions"), std::string::npos);
    EXPECT_NE(r.text().find("differ by 600 instructions"), std::string::npos);
    std::remove(path.c_str());
}

// ---- through the visualisation -------------------------------------------------------------------

int pushEvent(vis::sdl::Event& e) {
    static void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    static auto push = h ? reinterpret_cast<int (*)(vis::sdl::Event*)>(dlsym(h, "SDL_PushEvent")) : nullptr;
    return push ? push(&e) : -1;
}

void pushKey(uint32_t window, uint32_t type, int usage) {
    vis::sdl::Event e;
    std::memset(&e, 0, sizeof e);
    e.key.type = type;
    e.key.windowID = window;
    e.key.scancode = usage;
    pushEvent(e);
}

// A visualisation feeding the board's PS/2 keyboard and its KMI.
struct KeyboardRig : input_test::Rig {
    std::unique_ptr<Component__Visualisation_sdl2> vis;
    std::unique_ptr<Quorvel_Top_NMS::Component__KK105_KMI> kmi;
    std::unique_ptr<Quorvel_Top_NMS::Component__PS2Keyboard> kbd;
    mfw::MFWControlProtocol parent, kmiParent, kbdParent;
    explicit KeyboardRig(mfw::Params params) {
        params.emplace("idler.has_gui", "false");
        params.emplace("display_object", "1");
        vis = std::make_unique<Component__Visualisation_sdl2>("top:vis", &ctx, params);
        vis->clock_50Hz.connectTo(clock.clockOut());
        kmi = std::make_unique<Quorvel_Top_NMS::Component__KK105_KMI>("board:kmi", &ctx, mfw::Params{});
        kbd = std::make_unique<Quorvel_Top_NMS::Component__PS2Keyboard>("board:kbd", &ctx, mfw::Params{});
        kmi->clock.connectTo(clock.clockOut());
        kbd->clk_in.connectTo(clock.clockOut());
        kbd->ps2.connectTo(kmi->ps2device);
        vis->keyboard.connectTo(kbd->keyboard);
        start(kbdParent, *kbd, {});
        start(kmiParent, *kmi, {});
        EXPECT_EQ(input_test::busWrite(*kmi, 0x00, 4, 0x14), pv::Tx_Result::OK);
        start(parent, *vis, params);
    }
    ~KeyboardRig() {
        parent.terminate();
        kmiParent.terminate();
        kbdParent.terminate();
    }
    // Bytes the KMI receives until it stays quiet, or until `until` seconds of simulated time.
    std::vector<uint8_t> kmiBytes(double until) {
        std::vector<uint8_t> got;
        while (sc_core::sc_time_stamp().to_seconds() < until) {
            sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
            uint64_t stat = 0, data = 0;
            input_test::busRead(*kmi, 0x04, 4, stat);
            if (stat & 0x10) {
                input_test::busRead(*kmi, 0x08, 4, data);
                got.push_back(static_cast<uint8_t>(data));
            }
        }
        return got;
    }
};

TEST(EventRecorder, ARecordedWindowSessionReplaysHeadlessToTheSameKeyboardBytes) {
    const std::string path = tempPath("session.txt");
    std::vector<uint8_t> live;
    {
        KeyboardRig r({{"recorder.recordingFileName", path}});
        if (!r.vis->hasWindow()) GTEST_SKIP() << "no window library";
        r.vis->onGuiCallback();
        sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_MS));
        const uint32_t id = r.vis->window()->windowId();
        pushKey(id, vis::sdl::kKeyDown, 4); // "a"
        r.vis->onGuiCallback();
        sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_MS));
        pushKey(id, vis::sdl::kKeyUp, 4);
        r.vis->onGuiCallback();
        live = r.kmiBytes(0.1);
    }
    EXPECT_EQ(live, (std::vector<uint8_t>{0x1C, 0xF0, 0x1C}));
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4].substr(0, 24), "E    1999999          0 ");
    EXPECT_EQ(lines[4].substr(24), "KEYDOWN         0x31    0    0    0    0 0 NULL");
    EXPECT_EQ(lines[5].substr(24), "KEYUP           0x31    0    0    0    0 0 NULL");
    EXPECT_EQ(lines[6].rfind("Z ", 0), 0u);
    std::vector<uint8_t> replayed;
    {
        KeyboardRig r({{"recorder.playbackFileName", path}, {"disable_visualisation", "true"}});
        replayed = r.kmiBytes(0.1);
    }
    EXPECT_EQ(replayed, live);
    std::remove(path.c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
