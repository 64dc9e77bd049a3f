// The library as hostwire loads it, driven through its channels by the shim harness over a fake
// target memory, on the host's own graphics stack.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <EGL/egl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <atomic>
#include <mutex>
#include <thread>

#include "reconciler/calls.h"
#include "reconciler/imports.h"
#include "shimharness/harness.h"
#include "working_folder.h"

using namespace shimharness;

namespace {

// Drives the loaded library from outside, the way a target process would: a case writes framed
// messages into channels from a fake target memory, reads back what the library sends, and judges
// the result by return codes, by memory contents and by the log caught from stdout. The fixture
// shares the working directory, the library handle, the plugin object, the memory and the list of
// opened channels with every case. Cases that need other settings write them before start().
// start() and deinit() catch stdout themselves, and googletest allows one capture at a time, so a
// case must end its own capture before calling either.
constexpr int kPid = 41;
// Eight different bytes, so a thread id cut to 32 bits or read in the wrong byte order would not
// compare equal in the replies.
constexpr uint64_t kTid = 0x1122334455667788ull;

// Gives the number of matches through n and hands the text back unchanged. The search resumes one
// character after each match, so overlapping matches count too: "aa" is found twice in "aaa".
std::string count(const std::string& text, const std::string& what, size_t* n) {
    *n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++*n;
    return text;
}

// Each case runs in a directory of its own with its own settings, and ends as a simulation
// does: its channels closed and the library torn down.
class Reconciler : public testing::Test {
protected:
    // Only prepares the directory, the settings file and the environment; the library is not
    // loaded here, so a case can still replace the settings before it calls start().
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        settings("hostwireLogLevel 3\n");
        // The last argument of setenv decides who wins. The settings path is overwritten for every
        // case, as each has its own directory, while the four graphics variables below pass 0 and
        // so keep a value the runner has already set.
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        // As CTest and scripts/test.sh set them, for runs outside both.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    // Channels are closed while the library is still up, then the library is torn down. Clearing
    // the list keeps a second run from closing a channel twice, which matters because one case
    // calls this by hand at the end of each cycle and googletest calls it again afterwards.
    void TearDown() override {
        for (scChannelInterface* c : opened_)
            c->close();
        opened_.clear();
        if (lib_ && lib_->loaded())
            deinit();
    }
    // Tears the library down but keeps lib_, so symbols can still be looked up and start() can
    // bring it up again. What it prints is caught and dropped.
    void deinit() {
        testing::internal::CaptureStdout();
        fn<void (*)()>("_Z17reconciler_deinitv")();
        testing::internal::GetCapturedStdout();
    }
    // Replaces the whole file, including the log level SetUp wrote, which is why cases repeat that
    // line in their own text. The temporary stream closes at the end of the statement, so the file
    // is complete when this returns.
    void settings(const std::string& text) { std::ofstream(dir_ + "/settings.ini") << text; }
    void file(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

    // Loads and enters the library; `out` gets what it printed meanwhile.
    void start(std::string* out = nullptr) {
        // The new Library is built before reset destroys the previous one, so on a second start()
        // in the same case both objects exist for a moment.
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        testing::internal::CaptureStdout();
        plugin_ = lib_->enter();
        std::string text = testing::internal::GetCapturedStdout();
        if (out)
            *out = text;
        ASSERT_NE(plugin_, nullptr);
    }
    // The raw interface is noted in opened_ for TearDown, and a wrapper over the shared fake
    // memory is returned. A null interface is reported and kept out of the list but still wrapped,
    // so a case can test raw() itself. The base is the channel's address in that memory; channels
    // a case uses side by side get different ones.
    Channel open(uint64_t base = 0x10000000) {
        scChannelInterface* c = plugin_->open();
        EXPECT_NE(c, nullptr);
        if (c)
            opened_.push_back(c);
        return Channel(c, memory_, base);
    }
    // Looks a symbol up by its exact exported name and returns it as the function or object
    // pointer type F. Nothing checks F against the real signature, so the two must be kept in step
    // by hand. For mangled C++ names a changed parameter list changes the name and the lookup
    // reports it; plain C names give no such sign. A failed lookup is not fatal and yields null.
    template <typename F>
    F fn(const char* name) {
        F f = lib_->function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // Declared first and therefore destroyed last, so the folder object outlives the library
    // handle and the memory below.
    WorkingFolder work_;
    std::string dir_;
    std::unique_ptr<Library> lib_;
    scPluginInterface* plugin_ = nullptr;
    // One memory for every channel of the case: the messages sent, the answers written by the
    // library and the checks made with get() all use the same address space.
    FakeMemory memory_{8};
    std::vector<scChannelInterface*> opened_; // closed at the end
};

// Builds a console message: the text and its closing zero behind the 20-byte header of size, type,
// pid and thread id. "piece" gives 20 + 5 + 1 = 26 bytes, and a send that is taken whole returns
// that number.
Bytes console(int pid, uint64_t tid, const std::string& text) {
    Bytes p(text.begin(), text.end());
    p.push_back(0);
    return message(typeOf("report_shim_message"), pid, tid, p);
}

TEST_F(Reconciler, EntryBringsTheLibraryUpOnceAndHandsOutOneObject) {
    std::string out;
    start(&out);
    // Entering a second time must return the same object. The text in out comes from the first
    // entry alone, so the count below speaks for that bring-up.
    EXPECT_EQ(lib_->enter(), plugin_);
    size_t n;
    count(out, "INFO [RECONCILER] Reconciler revision ", &n);
    EXPECT_EQ(n, 1u) << out;
    EXPECT_NE(out.find("INFO [RECONCILER] RECONCILER_SETTINGS_PATH is set."), std::string::npos) << out;
}

TEST_F(Reconciler, ConsoleLinesArriveWithControlBytesEscapedAndEndTheShimsLoop) {
    start();
    Channel ch = open();
    testing::internal::CaptureStdout();
    // C1 controls (a lone CSI byte, or CSI written as UTF-8) drive a terminal like ESC [.
    Bytes line = console(kPid, kTid,
                         "hello \x1b[2J\x7f\x01 world\r\tcaf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \x9b" "31m\xc2\x9b" "0m\n");
    EXPECT_EQ(ch.send(line), int(line.size()));
    // untilLeave returns the messages that came before the leave, so an empty list means the leave
    // came first. It also marks the point where the line has been handled: ending the capture
    // right after send() could miss text that is printed later.
    std::vector<Bytes> before = ch.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    // Escaped bytes come out as a backslash, an x and two capital hex digits. The tab and the
    // accented and Japanese characters pass as they are, the carriage return becomes \x0D, and a
    // C1 control written as UTF-8 has both of its bytes escaped.
    EXPECT_NE(out.find("[SHIM MSG]hello \\x1B[2J\\x7F\\x01 world\\x0D\tcaf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac "
                       "\\x9B31m\\xC2\\x9B0m\n"),
              std::string::npos)
        << out;
}

TEST_F(Reconciler, ChannelsAssembleDeclaredSizesAndRefuseTheRest) {
    start();
    Channel ch = open();
    Bytes line = console(kPid, kTid, "piece");
    testing::internal::CaptureStdout();
    // Three bytes do not even complete the four-byte size field, so the channel cannot know how
    // long the message will be. It takes the bytes and reports that no data was received.
    std::vector<int> r = ch.sendInPieces(line, {3});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, std::vector<int>({3}));
    EXPECT_NE(out.find("ERROR [RECONCILER] No data received"), std::string::npos) << out;

    // A second channel is used from here on, so whatever the three stray bytes left behind in the
    // first one cannot affect these results.
    Channel fresh = open(0x20000000);
    testing::internal::CaptureStdout();
    // The 26 bytes go as 8 and 18. The first piece already holds the size field, so it is logged
    // once as partial, and the second completes the message, which is delivered once.
    r = fresh.sendInPieces(line, {8, uint32_t(line.size() - 8)});
    std::vector<Bytes> before = fresh.untilLeave(kTid);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, std::vector<int>({8, int(line.size() - 8)}));
    EXPECT_TRUE(before.empty());
    size_t partial, delivered;
    count(out, "partial data read from VWQS for command.", &partial);
    count(out, "[SHIM MSG]piece", &delivered);
    EXPECT_EQ(partial, 1u) << out;
    EXPECT_EQ(delivered, 1u) << out;

    // Whole messages shorter than a header reach the dispatcher and are reported as unknown;
    // an overshoot is reported and the next message starts afresh. Every byte was taken.
    struct Case {
        uint32_t declared;
        uint32_t written;
        const char* says;
    } cases[] = {
        {4, 4, "FATAL [RECONCILER] Cannot extract target pid due to message size is too small ([4] bytes)\n"},
        {8, 8, "FATAL [RECONCILER] Cannot extract target pid due to message size is too small ([8] bytes)\n"},
        {19, 19, "ERROR [RECONCILER] Unknown message type - ignoring incoming message"},
        {19, 20, "FATAL [RECONCILER] too much data read from VWQS for command."},
        {24, 28, "FATAL [RECONCILER] too much data read from VWQS for command."},
    };
    for (const Case& c : cases) {
        Bytes m = message(3, kPid, kTid, Bytes(20, 'x'));
        // The message is cut to the written length and its size field is then overwritten, so the
        // two can disagree. With 8 bytes only size and type are there and the pid is missing. With
        // 19 bytes the pid is present and only the thread id is short, so the message gets as far
        // as the type check. 19 declared with 20 written is the smallest overshoot.
        m.resize(c.written);
        memcpy(m.data(), &c.declared, 4);
        testing::internal::CaptureStdout();
        EXPECT_EQ(fresh.send(m), int(c.written)) << c.declared;
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << c.declared << ": " << out;
        EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    }
    testing::internal::CaptureStdout();
    // Sent on the same channel straight after the malformed messages: nothing of them may be left
    // in front of this one.
    EXPECT_EQ(fresh.send(console(kPid, kTid, "again")), int(console(kPid, kTid, "again").size()));
    before = fresh.untilLeave(kTid);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    EXPECT_NE(out.find("[SHIM MSG]again"), std::string::npos) << out;

    // A size past the assembly area is assembled like any other until the area is full.
    for (uint32_t declared : {4194305u, 0xFFFFFFFFu}) {
        Channel big = open(0x30000000);
        Bytes m = message(3, kPid, kTid, Bytes(4, 'x'));
        memcpy(m.data(), &declared, 4);
        testing::internal::CaptureStdout();
        // The sizes fill the assembly area exactly: 24 + 4194280 = 4194304 bytes. Both writes are
        // incomplete against the declared size and are logged as partial, which is the count of 2
        // below. The next single byte finds no room and gets -1, after which the area must be
        // empty again, because the following console line is delivered.
        EXPECT_EQ(big.send(m), 24) << declared;
        EXPECT_EQ(big.send(Bytes(4194304 - 24, 'y')), 4194304 - 24) << declared;
        EXPECT_EQ(big.send(Bytes(1, 'z')), -1) << declared;
        EXPECT_EQ(big.send(console(kPid, kTid, "after")), int(console(kPid, kTid, "after").size()));
        before = big.untilLeave(kTid);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(before.empty());
        count(out, "partial data read from VWQS for command.", &partial);
        EXPECT_EQ(partial, 2u) << declared;
        EXPECT_NE(out.find("FATAL [RECONCILER] VWQS read buffer is to small @ 4194304.\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[SHIM MSG]after"), std::string::npos) << out;
    }
}

// A refused message names its decoder as the call table does: its family, then the call.
TEST_F(Reconciler, DecodersAreNamedByTheirFamily) {
    start();
    Channel ch = open();
    struct Case {
        uint32_t type;
        uint32_t args;
        const char* name;
    } cases[] = {
        {57, 4, "gles20_active_texture"},
        {198, 16, "gles20_viewport"},
        {416, 12, "gles20_egl_image_target_renderbuffer_storage_oes"},
        {199, 4, "gles30_read_buffer"},
    };
    for (const Case& c : cases) {
        // One byte short of what the call needs. For type 57 that is 20 + 3 = 23 bytes where 24
        // are required, so the report names both the real size and that size plus one.
        Bytes m = message(c.type, kPid, kTid, Bytes(c.args - 1, 0));
        testing::internal::CaptureStdout();
        EXPECT_EQ(ch.send(m), int(m.size()));
        // A refused call must still be answered with a leave, otherwise the target thread would
        // stay in its message loop.
        ch.untilLeave(kTid);
        std::string out = testing::internal::GetCapturedStdout();
        const std::string want = std::string("ERROR [RECONCILER] ") + c.name + ": a message of " +
                                 std::to_string(m.size()) + " bytes is refused: it needs " +
                                 std::to_string(m.size() + 1) + ".\n";
        EXPECT_NE(out.find(want), std::string::npos) << want << out;
    }
}

// Each target process that opens a side channel gets one, however many are open.
TEST_F(Reconciler, EveryOpenGivesAChannelThatTalks) {
    start();
    // The bases lie 0x1000 apart, so a hundred channels reach only 0x40064000 and stay clear of
    // the last one at 0x50000000.
    for (int i = 0; i < 100; ++i)
        open(0x40000000 + uint64_t(i) * 0x1000);
    Channel last = open(0x50000000);
    ASSERT_NE(last.raw(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(last.send(console(kPid + 7, kTid, "hundred and one")), int(console(kPid + 7, kTid, "hundred and one").size()));
    std::vector<Bytes> before = last.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    EXPECT_NE(out.find("[SHIM MSG]hundred and one"), std::string::npos) << out;
}

// The first whole message binds a channel to its process; a later message of another pid is
// delivered, and the channel still serves the first.
TEST_F(Reconciler, AChannelKeepsTheProcessOfItsFirstMessage) {
    start();
    Channel ch = open();
    testing::internal::CaptureStdout();
    ch.send(console(kPid, kTid, "mine"));
    ch.untilLeave(kTid);
    const Bytes other = console(kPid + 1, kTid, "later");
    EXPECT_EQ(ch.send(other), int(other.size()));
    ch.untilLeave(kTid);
    // A second channel's first message of the later pid takes nothing over: the first channel
    // never served it.
    Channel second = open(0x20000000);
    second.send(console(kPid + 1, kTid, "second"));
    second.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SHIM MSG]later"), std::string::npos) << out;
    EXPECT_NE(out.find("[SHIM MSG]second"), std::string::npos) << out;
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    // The same words are required in the next case, where the pid is the one a channel is already
    // bound to. Here the first channel is bound to pid 41, so a new channel starting with pid 42
    // displaces nobody.
    EXPECT_EQ(out.find("is now serviced by channel interface"), std::string::npos) << "the binding stays: " << out;
}

// A process that starts again (the board was reset) opens a new channel without closing the old
// one: the new channel serves the pid from its first message on.
TEST_F(Reconciler, ANewChannelOfAProcessServesItInPlaceOfTheOldOne) {
    start();
    Channel old = open();
    testing::internal::CaptureStdout();
    old.send(console(kPid, kTid, "before"));
    old.untilLeave(kTid);
    Channel fresh = open(0x20000000);
    fresh.send(console(kPid, kTid, "after"));
    int rc = 0;
    // Reads from the new channel directly, since the point is where the leave goes. If the pid
    // were still served by the old channel, nothing would be waiting here and rc would not be 20,
    // the size of a leave, which is a bare header.
    const Bytes head = fresh.receive(20, &rc);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 20) << out;
    EXPECT_EQ(parse(head).type, 439u);
    EXPECT_EQ(parse(head).tid, kTid);
    EXPECT_NE(out.find("[SHIM MSG]after"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN [RECONCILER] Target process [41] is now serviced by channel interface ["), std::string::npos)
        << out;
}

// A teardown with channels still held: they refuse further messages and still close; the next
// entry brings the library up afresh and its channels talk.
TEST_F(Reconciler, ChannelsHeldAcrossATeardownRefuseMessagesAndTheNextBringUpTalks) {
    start();
    Channel held = open();
    testing::internal::CaptureStdout();
    held.send(console(kPid, kTid, "first"));
    held.untilLeave(kTid);
    testing::internal::GetCapturedStdout();
    deinit();
    testing::internal::CaptureStdout();
    // After the teardown send() must give -1 and the text must not be printed. The channel object
    // itself has to remain usable, because close() is still called on it below.
    EXPECT_EQ(held.send(console(kPid, kTid, "late")), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[SHIM MSG]late"), std::string::npos) << out;
    EXPECT_NE(out.find("the channel is no longer served; message refused"), std::string::npos) << out;
    // Closed by the case itself, so the list is emptied as well; otherwise TearDown would close
    // the same interface a second time.
    held.close();
    opened_.clear();

    start(&out);
    EXPECT_NE(out.find("INFO [RECONCILER] Reconciler revision "), std::string::npos) << out;
    Channel again = open();
    testing::internal::CaptureStdout();
    again.send(console(kPid, kTid, "second"));
    int rc = 0;
    const Bytes head = again.receive(20, &rc);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 20) << out;
    EXPECT_EQ(parse(head).type, 439u);
    EXPECT_NE(out.find("[SHIM MSG]second"), std::string::npos) << out;
}

TEST_F(Reconciler, DroppedMessagesStillEndTheShimsLoopOrLetTheReadReturn) {
    start();
    Channel ch = open();
    auto workers = fn<int (*)(int)>("_Z38reconciler_object_manager_worker_counti");
    testing::internal::CaptureStdout();
    // Unknown types are reported, and the shim is told to leave.
    Bytes unknown = message(604, kPid, kTid, {});
    // All 20 bytes count as taken although the type is unknown: the return value tells what was
    // read from target memory, not whether the message made sense.
    EXPECT_EQ(ch.send(unknown), 20);
    std::vector<Bytes> before = ch.untilLeave(kTid);
    EXPECT_TRUE(before.empty());
    // Types 5 and 7 make the thread's worker and are dropped; the read finds nothing in flight
    // and returns at once.
    for (uint32_t type : {5u, 7u}) {
        // Adding the type gives each message a thread id of its own, kTid + 5 and kTid + 7, so two
        // workers come into being rather than one shared by both.
        EXPECT_EQ(ch.send(message(type, kPid, kTid + type, {})), 20);
        // Starts at 1 so that the 0 expected below must have been set by the read.
        int rc = 1;
        Bytes got = ch.receive(20, &rc);
        EXPECT_EQ(rc, 0) << type;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Unknown message type - ignoring incoming message"), std::string::npos) << out;
    ASSERT_NE(workers, nullptr);
    // Exactly the two threads from the loop. kTid itself sent only the unknown message, and that
    // made no worker.
    EXPECT_EQ(workers(kPid), 2);
}

// A confirmation is handled where it arrives and never reaches a worker: one that no request
// waits for is reported, and one shorter than the result it announces is refused.
TEST_F(Reconciler, ConfirmationsWithoutAWaitingRequestOrTheirBytesAreReportedNotQueued) {
    start();
    Channel ch = open();
    auto workers = fn<int (*)(int)>("_Z38reconciler_object_manager_worker_counti");
    ASSERT_NE(workers, nullptr);
    // Seven payload bytes: a four-byte error, one byte giving the result length, here 8, and two
    // result bytes. That makes 27 bytes in all, while the announced length needs 20 + 4 + 1 + 8 =
    // 33.
    Bytes shortOne = message(typeOf("command_executed"), kPid, kTid, {0, 0, 0, 0, 8, 0xAA, 0xBB});
    struct Case {
        const char* what;
        Bytes sent;
        const char* line;
    } cases[] = {
        {"no request waits", confirmation(kPid, kTid, 0x3000, {1, 2, 3, 4}),
         "ERROR [RECONCILER] Potential error: No call-back set but API command execution confirmation message was "
         "received.\n"},
        {"announces 8 result bytes, carries 2", shortOne,
         "ERROR [RECONCILER] Confirmation of 27 bytes refused: it needs 33.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ch.send(c.sent), int(c.sent.size()));
        // Nothing was queued, so the read finds nothing in flight and returns at once.
        int rc = 1;
        ch.receive(20, &rc);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_EQ(workers(kPid), 0);
}

TEST_F(Reconciler, BatchesDecodeTheirMembersAndLeaveOnce) {
    start();
    Channel ch = open();
    // The member of type 4 brings no leave of its own, so three leaves are read below: one for
    // each console line and one for the batch.
    Bytes b = batch(kPid, kTid, {console(kPid, kTid, "one"), message(4, kPid, kTid, {}), console(kPid, kTid, "two")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ch.send(b), int(b.size()));
    std::vector<Bytes> before = ch.untilLeave(kTid);
    // Each console member leaves the loop itself; the batch ends it once more.
    EXPECT_EQ(before.size(), 0u);
    std::vector<Bytes> second = ch.untilLeave(kTid);
    std::vector<Bytes> third = ch.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(third.empty());
    EXPECT_NE(out.find("FATAL [RECONCILER] Unexpected batched commands: header_size=[24]"), std::string::npos) << out;
    EXPECT_LT(out.find("[SHIM MSG]one"), out.find("[SHIM MSG]two")) << out;

    // A member that reaches past the batch stops it, and the loop still ends once.
    Bytes bad = batch(kPid, kTid, {console(kPid, kTid, "ok")});
    uint32_t huge = 1000;
    // The first member starts at offset 24, behind the 20-byte header and the four-byte member
    // count, and its first field is its size. The batch is only 24 + 23 = 47 bytes long, so 1000
    // reaches far past its end.
    memcpy(bad.data() + 24, &huge, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ch.send(bad), int(bad.size()));
    before = ch.untilLeave(kTid);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    EXPECT_NE(out.find("has size 1000; the rest is skipped"), std::string::npos) << out;
    EXPECT_EQ(out.find("[SHIM MSG]ok"), std::string::npos) << out;
}

// Batches nested as deep as a message allows would exhaust the worker's stack: an embedded batch
// is skipped, its neighbours are decoded, and the loop ends once.
TEST_F(Reconciler, BatchesInsideBatchesAreSkipped) {
    start();
    Channel ch = open();
    Bytes inner = console(kPid, kTid, "deep");
    // Chosen to stay inside the assembly area: 170000 * 24 + 25 = 4080025 bytes, below its
    // 4194304, so the message arrives whole and the nesting itself is what gets tested.
    const uint32_t levels = 170000;
    const uint32_t total = levels * 24 + uint32_t(inner.size());
    Bytes deep(total);
    for (uint32_t i = 0; i < levels; ++i) {
        // Level i starts at i * 24 and its size runs to the end of the buffer, so each batch holds
        // exactly one member: the next deeper batch or, at the last level, the console message.
        uint32_t at = i * 24, size = total - at, type = typeOf("batch_commands"), one = 1;
        memcpy(&deep[at], &size, 4);
        memcpy(&deep[at + 4], &type, 4);
        memcpy(&deep[at + 8], &kPid, 4);
        memcpy(&deep[at + 12], &kTid, 8);
        memcpy(&deep[at + 20], &one, 4);
    }
    memcpy(&deep[levels * 24], inner.data(), inner.size());
    // A flat target memory: the byte map of the fake would cost far more than the message.
    struct Flat : scModelInterface {
        // A reference and not a copy, so the buffer must outlive this object; deep is declared
        // before it for that reason.
        const Bytes& bytes;
        explicit Flat(const Bytes& b) : bytes(b) {}
        // Address 0 is the first byte of the buffer. The address is checked first, so the
        // subtraction cannot wrap, and comparing the length with what is left avoids a sum that
        // could overflow.
        int readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) override {
            if (address > bytes.size() || length > bytes.size() - address)
                return -1;
            memcpy(buffer, bytes.data() + address, length);
            return 0;
        }
        int writeVAddr(uint64_t, const uint8_t*, uint32_t) override { return -1; }
        uint32_t findRegister(const char*) override { return 0xFFFFFFFFu; }
        uint64_t readRegister(uint32_t) override { return 0; }
    } flat(deep);
    testing::internal::CaptureStdout();
    // Goes through the raw interface so that the library reads this message from the flat buffer.
    // Replies are still collected through ch and its usual memory.
    EXPECT_EQ(ch.raw()->write(0, total, &flat), int(total));
    std::vector<Bytes> before = ch.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    EXPECT_NE(out.find("embedded message 0 is itself a batch; it is skipped"), std::string::npos) << out.substr(0, 500);
    EXPECT_EQ(out.find("[SHIM MSG]deep"), std::string::npos) << out.substr(0, 500);

    // Two console lines and the outer batch give three leaves. The skipped inner batch adds none,
    // neither for itself nor for the line inside it.
    Bytes mixed = batch(kPid, kTid, {console(kPid, kTid, "first"), batch(kPid, kTid, {console(kPid, kTid, "nested")}),
                                     console(kPid, kTid, "last")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ch.send(mixed), int(mixed.size()));
    // Each console member leaves the loop itself; the batch ends it once more.
    for (int leave = 0; leave < 3; ++leave)
        EXPECT_TRUE(ch.untilLeave(kTid).empty());
    out = testing::internal::GetCapturedStdout();
    EXPECT_LT(out.find("[SHIM MSG]first"), out.find("[SHIM MSG]last")) << out;
    // The comparison above would also hold if "last" were missing, since npos is the largest value
    // of its type. This line rules that out.
    EXPECT_NE(out.find("[SHIM MSG]last"), std::string::npos) << out;
    EXPECT_EQ(out.find("[SHIM MSG]nested"), std::string::npos) << out;
    EXPECT_NE(out.find("embedded message 1 is itself a batch"), std::string::npos) << out;
}

// The channel serves one process: a batch member naming another pid is not run as that process.
TEST_F(Reconciler, BatchMembersOfAnotherProcessAreSkipped) {
    start();
    Channel ch = open();
    // The first member names pid 42 inside a batch of pid 41. It is skipped without a leave, so
    // two are read: one for the own member and one for the batch.
    Bytes b = batch(kPid, kTid, {console(kPid + 1, kTid, "other"), console(kPid, kTid, "own")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ch.send(b), int(b.size()));
    // The own member leaves the loop itself; the batch ends it once more.
    for (int leave = 0; leave < 2; ++leave)
        EXPECT_TRUE(ch.untilLeave(kTid).empty());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[SHIM MSG]other"), std::string::npos) << out;
    EXPECT_NE(out.find("[SHIM MSG]own"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Batch of pid 41: embedded message 0 names pid 42; it is skipped.\n"),
              std::string::npos)
        << out;
}

// The settings answer: 56 bytes written straight into target memory, with no host address.
TEST_F(Reconciler, TheSettingsRequestIsAnsweredInTargetMemory) {
    // With direct writes on, the answer is put into target memory without a request to the shim,
    // so nothing may come before the leave. The white list case further down leaves this setting
    // out and sees the write requests instead.
    settings("hostwireLogLevel 3\ndirectTargetMemoryWrites 1\nbatchCommands 1\nshimLogLevel 5\n");
    start();
    Channel ch = open();
    const uint64_t at = 0x7000, whiteAt = 0x7100;
    // Fills the whole answer area with a value that is neither 0 nor 1, so a byte the library
    // failed to write would show in the checks below.
    memory_.put(at, Bytes(56, 0xEE));
    testing::internal::CaptureStdout();
    Bytes req = settingsRequest(kPid, kTid, 800, 600, 64, "feedface", at, whiteAt);
    EXPECT_EQ(ch.send(req), int(req.size()));
    std::vector<Bytes> before = ch.untilLeave(kTid);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(before.empty());
    Bytes s = memory_.get(at, 56);
    uint32_t shimLevel;
    memcpy(&shimLevel, s.data(), 4);
    EXPECT_EQ(shimLevel, 5u);
    // Bytes 16 to 31 of the answer must be zero, so that no address of the host process is passed
    // to the target.
    EXPECT_EQ(Bytes(s.begin() + 16, s.begin() + 32), Bytes(16, 0)) << "host pointers reach the target";
    EXPECT_EQ(s[32], 1);  // batchCommands
    EXPECT_EQ(s[48], 1);  // skipHostCalls
    // The fill ended at byte 55, so anything but zero here would mean that the answer ran past its
    // 56 bytes.
    EXPECT_EQ(memory_.get(at + 56, 1), Bytes{0});
    EXPECT_NE(out.find("INFO [RECONCILER] Shim revision feedface\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN [RECONCILER] Revision mismatch between reconciler and shim!"), std::string::npos) << out;
}

// The revision lines belong to the process's first settings request, also across a teardown.
TEST_F(Reconciler, RevisionsAreComparedOncePerProcess) {
    settings("hostwireLogLevel 3\ndirectTargetMemoryWrites 1\n");
    for (int round = 0; round < 2; ++round) {
        start();
        Channel ch = open();
        testing::internal::CaptureStdout();
        Bytes req = settingsRequest(kPid, kTid, 0, 0, 64, "feedface", 0x7000, 0x7100);
        EXPECT_EQ(ch.send(req), int(req.size()));
        ch.untilLeave(kTid);
        std::string out = testing::internal::GetCapturedStdout();
        size_t n;
        // An earlier case of this process may have made its first request already.
        for (const char* line : {"INFO [RECONCILER] Shim revision feedface\n\n", "INFO [RECONCILER] Reconciler  revision "}) {
            count(out, line, &n);
            EXPECT_LE(n, round == 0 ? 1u : 0u) << round << ": " << out;
        }
        // Only the first round is torn down here, so that the second brings the library up anew
        // within the same host process; the second is left to TearDown. The list is cleared
        // because the channel has just been closed.
        if (round == 0) {
            ch.close();
            opened_.clear();
            deinit();
        }
    }
}

// With error checking on, the white list goes to the target through the allocate and write
// requests, answered by the shim.
TEST_F(Reconciler, TheWhiteListTravelsThroughTheShimsRequests) {
    settings("hostwireLogLevel 3\ncallOnTargetAPI 1\ncheckErrorCode 1\nenableErrorCheckWhiteList 1\n");
    // Entries marked 1 reach the target and the one marked 0 does not. They are joined by a comma,
    // and the egl name comes first although the file lists it last.
    file("checkerrcode.ini", "1 gles2_glClear\n0 gles2_glFlush\n1 egl_eglChooseConfig\n");
    start();
    Channel ch = open();
    const uint64_t at = 0x7000, whiteAt = 0x7100, textAt = 0x9000;
    testing::internal::CaptureStdout();
    Bytes req = settingsRequest(kPid, kTid, 0, 0, 32, "x", at, whiteAt);
    ch.send(req);
    // Each request (write 441, allocate 442) is confirmed as the shim would.
    std::vector<uint32_t> requests;
    // Four requests and the leave take five passes. The limit keeps an endless run of requests
    // from hanging the case; the comparison below would then fail.
    for (int i = 0; i < 8; ++i) {
        int rc = 0;
        Bytes head = ch.receive(20, &rc);
        ASSERT_EQ(rc, 20);
        Header h = parse(head);
        // The body has to be read before the next header, or the following 20 bytes would come
        // from the middle of this message.
        Bytes body = h.bytes > 20 ? ch.receive(h.bytes - 20) : Bytes();
        if (h.type == 439)
            break;
        requests.push_back(h.type);
        Bytes result;
        // Only the allocate request expects a result, the 8-byte address of the block. The test
        // picks that address, so the text must later be found there.
        if (h.type == 442)
            append64(result, textAt);
        ch.send(confirmation(kPid, kTid, 0, result));
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The settings are written first, then a block is allocated, the list text is written into it,
    // and last its address is stored at whiteAt. The address can only be written after the
    // allocation has been answered.
    EXPECT_EQ(requests, std::vector<uint32_t>({441, 442, 441, 441})) << out;
    std::string text = "egl_eglChooseConfig,gles2_glClear";
    Bytes want(text.begin(), text.end());
    want.push_back(0);
    EXPECT_EQ(memory_.get(textAt, uint32_t(want.size())), want) << out;
    Bytes ptr;
    append64(ptr, textAt);
    EXPECT_EQ(memory_.get(whiteAt, 8), ptr);
}

TEST_F(Reconciler, TheSameAnswerComesThroughTheFakeDispatch) {
    settings("hostwireLogLevel 3\ncallOnTargetAPI 1\ncheckErrorCode 1\nenableErrorCheckWhiteList 1\n");
    file("checkerrcode.ini", "1 gles2_glClear\n");
    start();
    // From here on calls to the target side are answered from queued results and recorded instead
    // of being sent, so the channel carries no requests and no leave.
    fn<bool (*)(bool)>("reconciler_test_support_enable_fake_targetside_calls")(true);
    fn<bool (*)(bool)>("reconciler_test_support_enable_fake_targetside_call_registration")(true);
    auto enqueue = fn<bool (*)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*, uint32_t,
                               const void*, uint32_t, const void*, uint32_t, const void*, uint32_t)>(
        "reconciler_test_support_enqueue_fake_targetside_call_result");
    uint64_t address = 0x4444;
    for (uint32_t call : {uint32_t(CALL_WRITE_TO_SHIM_ADDRESS_SPACE), uint32_t(CALL_WRITE_TO_SHIM_ADDRESS_SPACE),
                          uint32_t(CALL_WRITE_TO_SHIM_ADDRESS_SPACE), uint32_t(CALL_LEAVE_MESSAGE_PROCESSING_LOOP)})
        enqueue(call, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    // Queued last although the allocation is the second call made: results are matched by call,
    // not taken from one common queue. The address is an output of the call and so sits in the
    // second pair.
    enqueue(CALL_ALLOCATE_MEMORY_BLOCK, nullptr, 0, &address, 8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    Channel ch = open();
    testing::internal::CaptureStdout();
    ch.send(settingsRequest(kPid, kTid, 0, 0, 64, "x", 0x7000, 0x7100));
    int rc = 1;
    ch.receive(20, &rc); // nothing is sent: the read returns once the request is done
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    auto number = fn<uint32_t (*)(bool)>("reconciler_test_support_get_number_of_registered_calls");
    auto type = fn<bool (*)(bool, uint32_t, uint32_t*)>("reconciler_test_support_get_registered_call_type");
    auto storage = fn<bool (*)(bool, uint32_t, uint32_t*, void*)>("reconciler_test_support_get_registered_call_argument_storage");
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_fake_targetside_call_counter");
    std::vector<uint32_t> calls;
    // Passing false selects the calls to the target side; true would select those to the host's
    // graphics libraries.
    for (uint32_t i = 0; i < number(false); ++i) {
        uint32_t t = 0;
        type(false, i, &t);
        calls.push_back(t);
    }
    // The same sequence as the requests of the case above: write, allocate, write, write and
    // finally the leave.
    EXPECT_EQ(calls, std::vector<uint32_t>({34, 1, 34, 34, 12}));
    uint32_t size = 0;
    char data[64] = {};
    ASSERT_TRUE(storage(false, 2, &size, data));
    // The name has 13 letters, so a length of 14 takes in the closing zero, which is part of what
    // is written to the target.
    EXPECT_EQ(std::string(data, size), std::string("gles2_glClear", 14));
    ASSERT_TRUE(storage(false, 3, &size, data));
    uint64_t written;
    memcpy(&written, data, 8);
    EXPECT_EQ(written, address);
    EXPECT_EQ(counter(CALL_LEAVE_MESSAGE_PROCESSING_LOOP), 1u);
}

// A harness registers calls as the exported entries take them: the call, then a (pointer,
// length) pair for each of the fifteen arguments; a target-side write keeps what it wrote.
TEST_F(Reconciler, AHarnessRegistersCallsArgumentByArgument) {
    start();
    using P = const void*;
    using L = uint32_t;
    // Both entries are plain C names, so a wrong number of pairs in these types would not make the
    // lookup fail; the lists have to match the exported functions by hand.
    auto host = fn<void (*)(uint32_t, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P,
                            L, P, L)>("reconciler_test_support_register_hostside_call");
    auto target = fn<void (*)(uint32_t, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L, P, L,
                              P, L, P, L, P, L)>("reconciler_test_support_register_fake_targetside_call");
    auto argument = fn<bool (*)(bool, uint32_t, uint32_t, uint32_t*, void*)>(
        "reconciler_test_support_get_registered_call_argument");
    auto storage = fn<bool (*)(bool, uint32_t, uint32_t*, void*)>("reconciler_test_support_get_registered_call_argument_storage");
    auto number = fn<uint32_t (*)(bool)>("reconciler_test_support_get_number_of_registered_calls");
    ASSERT_TRUE(host && target && argument && storage && number);
    fn<bool (*)(bool)>("reconciler_test_support_enable_host_call_registration")(true);
    fn<bool (*)(bool)>("reconciler_test_support_enable_fake_targetside_call_registration")(true);
    const uint32_t word = 0x11223344;
    const char last[] = "fifteenth";
    // Only the first and the fifteenth argument are given, so a pair dropped or shifted anywhere
    // between them would show at index 14.
    host(CALL_HOST_eglGetError, &word, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
         0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, last, sizeof last);
    const uint32_t size = 5, error = 0x3001;
    const uint64_t address = 0x7000;
    // The leading pair is the error and is not counted as an argument. The size is therefore
    // argument 0, the text argument 1 and the address argument 2, which is the index read back
    // below.
    target(CALL_WRITE_TO_SHIM_ADDRESS_SPACE, &error, 4, &size, 4, "hello", 5, &address, 8, nullptr, 0, nullptr, 0,
           nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
           nullptr, 0);
    ASSERT_EQ(number(true), 1u);
    ASSERT_EQ(number(false), 1u);
    uint32_t length = 0;
    uint32_t value = 0;
    ASSERT_TRUE(argument(true, 0, 0, &length, &value));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(value, word);
    char text[32] = {};
    ASSERT_TRUE(argument(true, 0, 14, &length, text));
    EXPECT_EQ(std::string(text, length), std::string(last, sizeof last));
    // A null pointer with length 0 stands for an argument that was not passed, and asking for it
    // must answer false rather than give an empty value.
    EXPECT_FALSE(argument(true, 0, 1, &length, text)) << "an argument not given";
    uint64_t where = 0;
    ASSERT_TRUE(argument(false, 0, 2, &length, &where));
    EXPECT_EQ(where, address);
    char written[8] = {};
    uint32_t stored = 0;
    ASSERT_TRUE(storage(false, 0, &stored, written));
    EXPECT_EQ(std::string(written, stored), "hello");
}

TEST_F(Reconciler, AShortWriteToTheTargetLosesNoBytes) {
    start();
    Channel ch = open();
    testing::internal::CaptureStdout();
    ch.send(console(kPid, kTid, "x"));
    // The leave needs 20 bytes but target memory now takes only 10, so the read fails with -1. The
    // message must stay queued from its first byte: once the limit is lifted, the next read
    // returns all 20 and not just the remainder.
    memory_.limitWrites(10);
    int rc = 0;
    ch.receive(20, &rc);
    EXPECT_EQ(rc, -1);
    memory_.limitWrites(-1);
    Bytes again = ch.receive(20, &rc);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 20);
    EXPECT_EQ(parse(again).type, 439u);
    EXPECT_EQ(parse(again).tid, kTid);
}

TEST_F(Reconciler, HostTablesFillOnTheHostsGraphicsStack) {
    start();
    auto support = fn<bool (*)(const char*)>("hostwire_api_support");
    auto egl = fn<hostwire_egl_imports* (*)()>("reconciler_imports_get_egl_ptrs");
    auto gles = fn<hostwire_gles_imports* (*)()>("reconciler_imports_get_gles_ptrs");
    auto vk = fn<hostwire_vk_imports* (*)()>("reconciler_imports_get_vk_ptrs");
    ASSERT_NE(egl()->eglGetProcAddress, nullptr);
    EXPECT_NE(egl()->eglGetDisplay, nullptr);
    EXPECT_NE(egl()->eglCreateImageKHR, nullptr);
    EXPECT_EQ(egl()->reserved54, nullptr);
    EXPECT_NE(gles()->glActiveTexture, nullptr);
    EXPECT_NE(gles()->glTexStorage3DMultisample, nullptr);
    EXPECT_EQ(gles()->reserved0, nullptr);
    EXPECT_EQ(gles()->reserved385, nullptr);
    struct Case {
        const char* name;
        bool supported;
    } cases[] = {{"glActiveTexture", true}, {"eglChooseConfig", true}, {"eglCreateSyncKHR", true},
                 {"wl_egl_window_create", true}, {"vkCreateInstance", false}, {"GLES2_Set", false},
                 {"glNoSuchEntry", false}, {nullptr, false}};
    // The Vulkan name, the made-up name and the null pointer must all be answered with false; the
    // null is replaced in the failure text because it cannot be printed as a string.
    for (const Case& c : cases)
        EXPECT_EQ(support(c.name), c.supported) << (c.name ? c.name : "null");
    // A string with an address of its own, so the lookup has to compare the characters and not the
    // pointer of a literal.
    std::string copy = "glDrawArrays";
    EXPECT_TRUE(support(copy.c_str()));
    // The name map is an object of the library itself, there from its loading, not one made on
    // first use: it holds what the question answers from.
    auto* map = fn<recon::ApiMap*>("reconciler_api_map");
    ASSERT_NE(map, nullptr);
    Dl_info where{};
    // dladdr returns 0 for an address outside every loaded image, as for an object on the heap.
    // Success together with the file name below shows that the map is part of the library.
    ASSERT_NE(dladdr(map, &where), 0) << "in the library's image";
    EXPECT_NE(strstr(where.dli_fname, "libreconciler.so"), nullptr) << where.dli_fname;
    EXPECT_EQ(map->count("glActiveTexture"), 1u);
    EXPECT_EQ(map->count("vkCreateInstance"), 0u);
    // The Vulkan loader resolves its own entries even without a driver.
    if (vk()->vkCreateInstance) {
        EXPECT_NE(vk()->vkEnumerateInstanceExtensionProperties, nullptr);
    }
    EXPECT_EQ(vk()->reserved155, nullptr);

    // The tables answer what the host itself reports.
    auto getDisplay = egl()->eglGetDisplay;
    auto initialize = egl()->eglInitialize;
    EGLDisplay d = getDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(d, EGL_NO_DISPLAY);
    EGLint major = 0, minor = 0;
    EXPECT_EQ(initialize(d, &major, &minor), EGL_TRUE);
    // Folds the version into one number, so EGL 1.4 gives 14 and 1.5 gives 15; at least 1.4 is
    // required.
    EXPECT_GE(major * 10 + minor, 14);
    // eglinfo (mesa-utils) reports the same host version.
    const char* version = egl()->eglQueryString(d, EGL_VERSION);
    ASSERT_NE(version, nullptr);
    // An optional cross-check: if eglinfo is not installed, its output holds no version line and
    // the comparison is skipped. Otherwise our string is cut to the length of the reported one
    // before the two are compared.
    if (FILE* p = popen("eglinfo -B -p surfaceless 2>/dev/null", "r")) {
        std::string report;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            report += buffer;
        pclose(p);
        const std::string key = "EGL version string: ";
        size_t at = report.find(key);
        if (at != std::string::npos) {
            std::string theirs = report.substr(at + key.size(), report.find('\n', at) - at - key.size());
            EXPECT_EQ(std::string(version).substr(0, theirs.size()), theirs);
        }
    }
    egl()->eglTerminate(d);
}

TEST_F(Reconciler, WorkersDecodeEachThreadInOrderAndReleaseOnTheirOwnThread) {
    start();
    auto create = fn<void* (*)()>("reconciler_context_worker_create");
    auto enqueue = fn<void (*)(void*, void (*)(int, uint64_t, const uint8_t*, uint32_t), int, uint64_t, const uint8_t*,
                               uint32_t)>("reconciler_context_worker_enqueue");
    auto release = fn<void (*)(void*, bool)>("reconciler_context_worker_release");
    auto install = fn<void (*)(const hostwire_egl_imports*, const hostwire_gles_imports*)>(
        "reconciler_test_support_imports_init");
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_hostside_call_counter");
    // These are static because the callbacks below are handed over as plain function pointers, and
    // a lambda converts to one only if it captures nothing.
    static std::mutex mutex;
    struct Seen {
        std::thread::id thread;
        uint64_t tid;
        uint32_t value;
    };
    static std::vector<Seen> seen;
    static std::thread::id releasedOn;
    static std::atomic<bool> gate{false};
    // Each worker waits at the gate until all six messages are queued, so the order is tested on
    // filled queues. The value is read at offset 20, right behind the header.
    auto record = [](int, uint64_t tid, const uint8_t* m, uint32_t) {
        while (!gate.load())
            std::this_thread::yield();
        uint32_t v;
        memcpy(&v, m + 20, 4);
        std::lock_guard<std::mutex> g(mutex);
        seen.push_back(Seen{std::this_thread::get_id(), tid, v});
    };
    hostwire_egl_imports fakeEgl = {};
    hostwire_gles_imports fakeGles = {};
    // The fake tables are empty but for this entry, which notes the thread it runs on. That is how
    // the case learns whether a worker releases its EGL state on its own thread.
    fakeEgl.eglReleaseThread = []() -> EGLBoolean {
        releasedOn = std::this_thread::get_id();
        return EGL_TRUE;
    };
    install(&fakeEgl, &fakeGles);
    void* a = create();
    void* b = create();
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes p;
        append32(p, i);
        Bytes m = message(8, kPid, 1, p);
        // The buffer is destroyed at the end of this pass while the gate is still shut, so the
        // worker can only see the right bytes if enqueue took them over before it returned.
        enqueue(a, record, kPid, 1, m.data(), uint32_t(m.size()));
        // Makes the second worker's messages four bytes longer than the first's, 28 against 24;
        // the value to check stays at the same offset.
        append32(p, 0);
        Bytes n = message(8, kPid, 2, p);
        enqueue(b, record, kPid, 2, n.data(), uint32_t(n.size()));
    }
    gate = true;
    // Polls for at most 2000 * 5 ms, about ten seconds. The lock is held only for the look at the
    // size, so the workers can go on adding entries in between.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> g(mutex);
            if (seen.size() == 6)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<uint32_t> order[2];
    std::thread::id ids[2];
    {
        std::lock_guard<std::mutex> g(mutex);
        ASSERT_EQ(seen.size(), 6u);
        for (auto& s : seen) {
            int k = int(s.tid) - 1;
            // A default-made thread id stands for no thread, so the first entry of each worker
            // sets the id and the later ones are compared with it.
            if (ids[k] == std::thread::id())
                ids[k] = s.thread;
            EXPECT_EQ(ids[k], s.thread) << "one thread per worker";
            order[k].push_back(s.value);
        }
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(order[0], std::vector<uint32_t>({0, 1, 2}));
    EXPECT_EQ(order[1], std::vector<uint32_t>({0, 1, 2}));
    release(a, false);
    // With false the release returns only once the worker has finished, so the noted thread and
    // the counter can be read straight away. The release with true below does not wait, hence the
    // polling of its counter.
    EXPECT_EQ(releasedOn, ids[0]);
    EXPECT_EQ(counter(CALL_HOST_eglReleaseThread), 1u);
    release(b, true); // on a thread of its own, which nobody waits for
    for (int i = 0; i < 2000 && counter(CALL_HOST_eglReleaseThread) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counter(CALL_HOST_eglReleaseThread), 2u);
}

// The host display stays initialised when the library ends: each later bring-up takes it, its
// renderer's threads and its exit handler as they are instead of making them again, so the
// process's threads stay as the first cycle left them, and a target still gets its frames.
TEST_F(Reconciler, BringUpsAfterTheFirstReuseTheHostDisplayAndItsRenderer) {
    // Counts the threads of this process as the entries of its task directory, leaving out the two
    // that start with a dot.
    auto threads = [] {
        size_t n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    // Packs values into a call's payload, taking 8 bytes where the width is 8 and 4 bytes
    // otherwise. The widths are walked alongside the fields without a check of their own, so both
    // lists must have the same length.
    auto words = [](std::initializer_list<uint64_t> fields, std::initializer_list<int> widths) {
        Bytes b;
        auto w = widths.begin();
        for (uint64_t f : fields)
            (*w++ == 8) ? append64(b, f) : append32(b, uint32_t(f));
        return b;
    };
    constexpr uint64_t kWindow = 0x5150, kFrame = 0x50000000;
    constexpr uint32_t kWidth = 16, kHeight = 8, kBytes = kWidth * kHeight * 4;
    std::vector<size_t> after;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        start();
        Channel channel = open(0x40000000);
        Shim shim(channel, memory_, kPid, kTid);
        // What the shim's side will answer when the library asks for the window's size. It has to
        // agree with the 16 x 8 frame, 512 bytes, that is passed to the swap below.
        shim.answers.windows[kWindow] = {kWidth, kHeight};
        shim.answers.fbWidth = kWidth;
        shim.answers.fbHeight = kHeight;
        auto call = [&](const char* name, const Bytes& payload) {
            Shim::Result r = shim.call(typeOf(name), payload);
            EXPECT_TRUE(r.left) << name;
            return r;
        };
        // Puts a list of 32-bit values, such as an EGL attribute list with its closing EGL_NONE,
        // into target memory and returns its address, since the calls take pointers into the
        // target.
        auto list = [&](std::initializer_list<int32_t> values) {
            const uint64_t at = shim.allocate(uint32_t(values.size() * 4));
            Bytes b;
            for (int32_t v : values)
                append32(b, uint32_t(v));
            memory_.put(at, b);
            return at;
        };
        testing::internal::CaptureStdout();
        const uint64_t display = call("eglGetDisplay", words({0}, {8})).u64();
        EXPECT_EQ(call("eglInitialize", words({display, 0, 0}, {8, 8, 8})).u32(), 1u);
        const uint64_t configs = shim.allocate(8), count = shim.allocate(4);
        const uint64_t wanted = list({EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE});
        EXPECT_EQ(call("eglChooseConfig", words({display, wanted, configs, 1, count}, {8, 8, 8, 4, 8})).u32(), 1u);
        uint64_t config = 0;
        // The config handle was written into target memory by the call before; it is passed on
        // unchanged to create the context and the surface.
        memcpy(&config, memory_.get(configs, 8).data(), 8);
        const uint64_t version = list({EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE});
        const uint64_t context =
            call("eglCreateContext", words({display, config, 0, version}, {8, 8, 8, 8})).u64();
        const uint64_t surface =
            call("eglCreateWindowSurface", words({display, config, kWindow, 0}, {8, 8, 8, 8})).u64();
        EXPECT_EQ(call("eglMakeCurrent", words({display, surface, surface, context}, {8, 8, 8, 8})).u32(), 1u);
        const uint64_t green = 0x3F800000; // 1.0f
        call("glClearColor", words({0, green, 0, green}, {4, 4, 4, 4}));
        call("glClear", words({0x4000}, {4}));
        const uint32_t swapped =
            call("eglSwapBuffers", words({display, surface, kFrame, kBytes, 0, 0, 32, kHeight, kWidth, kWidth},
                                         {8, 8, 8, 4, 8, 8, 4, 4, 4, 4}))
                .u32();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(swapped, 1u) << out;
        Bytes frame;
        // Red 0, green 1, blue 0 and alpha 1 from the clear colour become the bytes 0, 255, 0, 255
        // for each of the 128 pixels, so an all-green frame shows that drawing reached the target.
        for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            frame.insert(frame.end(), {0, 255, 0, 255});
        EXPECT_EQ(memory_.get(kFrame, kBytes), frame);
        // The target leaves with its display still initialised, and the library ends.
        TearDown();
        after.push_back(threads());
    }
    // Measured against the end of the first cycle, because that one may create the threads that
    // stay. Later cycles may have fewer, but one more would mean that something was made again.
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_LE(after[i], after[0]) << "threads after each cycle: " << testing::PrintToString(after);
}

} // namespace
