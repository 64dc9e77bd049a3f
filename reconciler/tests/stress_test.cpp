// Two target processes of two threads each: their workers make requests and direct transfers
// while the simulation thread alternates writes and reads. A watchdog fails the run on a hang.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "shimharness/harness.h"
#include "working_folder.h"

using namespace shimharness;

namespace {

// One thread plays both target processes, pids 51 and 52, over two plugin channels that share a
// FakeMemory. In a round each process sends one settings request per thread, answers what comes
// back until both threads have had their message of type 439, and then checks the memory those
// exchanges filled. The reads block, so a lost reply would hold this thread for good and no
// assertion would run; a second thread therefore watches a flag and aborts the process.
TEST(ReconcilerStress, RequestsAndDirectTransfersOfTwoProcessesNeverDeadlock) {
    const WorkingFolder work;
    const std::string& dir = work.path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ofstream(dir + "/settings.ini")
        << "hostwireLogLevel 1\ndirectTargetMemoryWrites 1\ncallOnTargetAPI 1\ncheckErrorCode 1\n"
           "enableErrorCheckWhiteList 1\n";
    // Both names are expected back joined by a comma, 27 bytes in all, in the last check of a
    // round.
    std::ofstream(dir + "/checkerrcode.ini") << "1 gles2_glClear\n1 gles2_glFlush\n";
    setenv("RECONCILER_SETTINGS_PATH", (dir + "/settings.ini").c_str(), 1);
    setenv("EGL_PLATFORM", "surfaceless", 0);

    std::atomic<int> rounds{0};
    std::atomic<bool> done{false};
    // Waits at most 600 x 100 ms, about a minute, and reports on stderr because stdout is captured
    // below.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            fprintf(stderr, "hang after %d rounds: the simulation thread waits in a read\n", rounds.load());
            abort();
        }
    });

    Library lib(RECON_MODULE);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    testing::internal::CaptureStdout();
    scPluginInterface* plugin = lib.enter();
    ASSERT_NE(plugin, nullptr);
    FakeMemory memory(8);
    const int pids[2] = {51, 52};
    Channel channels[2] = {Channel(plugin->open(), memory, 0x10000000), Channel(plugin->open(), memory, 0x30000000)};
    const int kRounds = 40;
    for (int r = 0; r < kRounds; ++r) {
        for (int p = 0; p < 2; ++p) {
            Channel& ch = channels[p];
            std::set<uint64_t> waiting;
            for (uint64_t tid : {1ull, 2ull}) {
                // Gives each thread its own addresses: 0x101000 for process 0 and tid 1, 0x202000
                // for process 1 and tid 2.
                uint64_t at = 0x100000 * uint64_t(p + 1) + 0x1000 * tid;
                Bytes req = settingsRequest(pids[p], tid, 640, 480, 64, "s", at, at + 0x100);
                ASSERT_EQ(ch.send(req), int(req.size()));
                waiting.insert(tid);
            }
            // Answer the requests until both threads were told to leave.
            for (int i = 0; i < 64 && !waiting.empty(); ++i) {
                int rc = 0;
                Bytes head = ch.receive(20, &rc);
                ASSERT_EQ(rc, 20) << "round " << r;
                // h.bytes counts the 20-byte header too, so a bare header must not lead to a
                // second read.
                Header h = parse(head);
                if (h.bytes > 20)
                    ch.receive(h.bytes - 20);
                if (h.type == 439) {
                    waiting.erase(h.tid);
                    continue;
                }
                Bytes result;
                // This answer carries an address, 0x902000 for p 1 and tid 2, where the joined
                // names must be found afterwards.
                if (h.type == 442)
                    append64(result, 0x800000 + 0x1000 * h.tid + 0x100000 * uint64_t(p));
                ch.send(confirmation(h.pid, h.tid, 0, result));
            }
            ASSERT_TRUE(waiting.empty()) << "round " << r;
            for (uint64_t tid : {1ull, 2ull}) {
                uint64_t at = 0x100000 * uint64_t(p + 1) + 0x1000 * tid;
                Bytes s = memory.get(at, 4);
                ASSERT_EQ(s[0], 2) << "settings of pid " << pids[p] << " tid " << tid;
                std::string text = "gles2_glClear,gles2_glFlush";
                Bytes want(text.begin(), text.end());
                EXPECT_EQ(memory.get(0x800000 + 0x1000 * tid + 0x100000 * uint64_t(p), uint32_t(want.size())), want);
            }
        }
        ++rounds;
    }
    testing::internal::GetCapturedStdout();
    done = true;
    // The lambda holds rounds and done by reference, so it must end before they leave scope.
    watchdog.join();
    EXPECT_EQ(rounds.load(), kRounds);
}

} // namespace
