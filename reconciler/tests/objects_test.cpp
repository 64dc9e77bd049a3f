// The registry of target processes, threads and contexts: records by call type, binding,
// the calling thread's context data and its locks, error codes, and deletion.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reconciler/channel.h"
#include "reconciler/egl_images.h"
#include "reconciler/egl_objects.h"
#include "reconciler/egl_sync.h"
#include "reconciler/host_renderer.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "working_folder.h"

namespace {

// The value an EGL error slot reads when no error is pending. The error tests expect it for a
// thread that never failed, and again after a read has consumed the pending error.
constexpr uint32_t kEglSuccess = 0x3000;

// Each case runs in a directory of its own with its own settings file and a fresh registry.
class Objects : public testing::Test {
protected:
    // The order counts. The case moves into its own directory first, the settings are read before
    // the object manager starts, and the log level is assigned after the settings step so that
    // reading them cannot leave another level behind. At level 2 the cases expect ERROR and FATAL
    // lines but no DEBUG or TRACE. A failed ASSERT here makes the test framework skip the case
    // body.
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        useSettings("");
        hostwire_log_level = 2;
        reconciler_object_manager_init(false);
    }
    // Contexts are taken down while the object manager is still up, and the manager itself goes
    // afterwards. Called alone on a registry with processes left, the second call takes another
    // path, which warns and empties the records without deleting context by context; a case of its
    // own below covers that.
    void TearDown() override {
        reconciler_object_manager_delete_contexts();
        reconciler_object_manager_deinit();
    }
    // Replaces the whole settings file, so a case that passes an empty text goes back to the
    // defaults. The temporary stream is destroyed at the end of this statement, which flushes and
    // closes the file before it is read again below.
    void useSettings(const std::string& text) {
        std::ofstream(dir_ + "/settings.ini") << text;
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        // What reading the settings prints is thrown away, so it cannot mix with a case's expected
        // output. The framework allows one stdout capture at a time, so this helper must not be
        // called while a case is capturing.
        testing::internal::CaptureStdout();
        reconciler_settings_init();
        testing::internal::GetCapturedStdout();
    }
    // The host libraries, then the object manager that reads the host through them, as the
    // library starts.
    void startOnTheHost() {
        // SetUp has already initialised the object manager once, before the host libraries were
        // there, so it is initialised again here once they are. A case that calls this ends with
        // reconciler_imports_deinit itself, because TearDown does not do it.
        reconciler_imports_init();
        reconciler_object_manager_init(false);
    }
    // A process known through its first GLES message.
    void gles(int pid, uint64_t tid = 1) {
        // Call type 8 is the lowest type that makes a GLES record, as the first case shows. The
        // worker is dropped, since the callers want the process record alone. A failed ASSERT
        // leaves this helper but not the calling case, which would then go on without the record.
        _reconciler_context_worker* worker = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(pid, tid, 8, &worker));
    }
    // A member, so that it lives as long as the fixture object and so past TearDown. SetUp copies
    // its path into dir_, from which the settings file's name is built.
    WorkingFolder work_;
    std::string dir_;
};

// The table probes both edges of the type ranges: 7 makes neither record, 8 and 442 make a GLES
// record, 443 and 1000 a Vulkan one. So the GLES range includes 442 and the Vulkan range starts
// right after it.
TEST_F(Objects, TheFirstMessageOfAKindMakesThatKindsRecord) {
    struct Case {
        int type;
        bool gles, vk;
    } cases[] = {{7, false, false}, {8, true, false}, {442, true, false}, {443, false, true}, {1000, false, true}};
    // Each row gets a process of its own, 100 to 104. A record outlives the message that made it,
    // so with one shared pid the GLES record made for type 8 would still be there for type 443 and
    // the row would fail.
    int pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        _reconciler_context_worker* worker = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(pid, 5, c.type, &worker));
        EXPECT_EQ(reconciler_object_manager_has_gles_record(pid), c.gles);
        EXPECT_EQ(reconciler_object_manager_has_vk_record(pid), c.vk);
        ++pid;
    }
    // Later messages of the pair reuse its worker; the other kind's record appears on its own.
    _reconciler_context_worker* w = nullptr;
    // Type 500 lies in the Vulkan range while the first message was GLES, so one pid and thread
    // pair sends both kinds. It must get the same worker back, leaving a worker count of 1, while
    // the process gains its second record.
    _reconciler_context_worker* again = nullptr;
    EXPECT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(200, 1, 8, &w));
    EXPECT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(200, 1, 500, &again));
    EXPECT_EQ(again, w);
    EXPECT_TRUE(reconciler_object_manager_has_vk_record(200));
    EXPECT_EQ(reconciler_object_manager_worker_count(200), 1);
    // Workers and records go separately: removing the workers brings the count to 0, yet the GLES
    // record of process 200 must still be found afterwards.
    reconciler_object_manager_delete_all_worker_for_pid(200);
    EXPECT_EQ(reconciler_object_manager_worker_count(200), 0);
    EXPECT_TRUE(reconciler_object_manager_has_gles_record(200));
}

// The exported channel pair: one channel per process, opened through the plugin for a socket and
// closed by that socket; each refusal names its cause.
TEST_F(Objects, AChannelRegisteredForASocketIsClosedByThatSocket) {
    // Passed as both the third and the fourth argument, which the registry checks separately: a
    // null in either place is refused with its own message in the table below. Its count of open
    // channels shows whether a call really reached the plugin.
    PluginInterfaceWrapper plugin;
    int pid = 0;
    ASSERT_TRUE(reconciler_object_manager_register_channel_interface_for_current_communication_thread(5, 9, &plugin,
                                                                                                       &plugin));
    EXPECT_EQ(plugin.openChannels(), 1u);
    ASSERT_TRUE(reconciler_object_manager_get_target_pid_for_socket(9, &pid));
    EXPECT_EQ(pid, 5);
    // Each row breaks one rule. The first reuses pid 5 under a new socket, since a process may
    // hold one channel whatever the socket. The two null-pointer rows use pid 6, which has no
    // channel, so the duplicate check cannot be what refuses them. Looking up the owner of an
    // unknown socket is a miss without a message.
    struct Refusal {
        std::function<bool()> call;
        const char* printed;
    } refusals[] = {
        {[&] {
             return reconciler_object_manager_register_channel_interface_for_current_communication_thread(5, 10, &plugin,
                                                                                                          &plugin);
         },
         "ERROR [RECONCILER] PID [5] is already recognized! Cannot create channel instance!\n"},
        {[&] {
             return reconciler_object_manager_register_channel_interface_for_current_communication_thread(6, 10, nullptr,
                                                                                                          &plugin);
         },
         "ERROR [RECONCILER] Sandbox plugin interface pointer is NULL!\n"},
        {[&] {
             return reconciler_object_manager_register_channel_interface_for_current_communication_thread(6, 10, &plugin,
                                                                                                          nullptr);
         },
         "ERROR [RECONCILER] Plugin interface wrapper pointer is NULL!\n"},
        {[&] { return reconciler_object_manager_unregister_channel_interface_for_current_communication_thread(10); },
         "ERROR [RECONCILER] Cannot unregister channel instance - socket has an unknown owner!\n"},
        {[&] { return reconciler_object_manager_get_target_pid_for_socket(10, &pid); }, ""},
    };
    for (const Refusal& r : refusals) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r.call());
        // An exact comparison, so a refusal that printed a second line, or the lookup that should
        // be silent printing one, fails the row.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
    }
    // Still the one channel opened at the start: none of the refused calls left a channel open
    // behind it.
    EXPECT_EQ(plugin.openChannels(), 1u);
    // The socket alone identifies the channel to close. Afterwards the plugin has none open and
    // socket 9 has no owner any more, so a late lookup by that socket misses instead of answering
    // pid 5.
    EXPECT_TRUE(reconciler_object_manager_unregister_channel_interface_for_current_communication_thread(9));
    EXPECT_EQ(plugin.openChannels(), 0u);
    EXPECT_FALSE(reconciler_object_manager_get_target_pid_for_socket(9, &pid));
}

// One answer is awaited per thread: a second registration replaces the first and says so, and an
// answer nobody waits for is told.
TEST_F(Objects, ACommandExecutedCallbackIsTakenOnceAndASecondOneReplacesIt) {
    // Two separate callbacks with the same empty body. They are never called; the case compares
    // the pointer handed back to tell which registration survived.
    auto first = [](const uint8_t*, uint32_t, void*, uint32_t) {};
    auto second = [](const uint8_t*, uint32_t, void*, uint32_t) {};
    int user = 0;
    // One capture spans both registrations and both lookups, so the output holds the replacement
    // message and the one for an answer nobody waits for. They are searched for separately at the
    // end.
    testing::internal::CaptureStdout();
    reconciler_object_manager_set_callback_for_command_executed_message(3, 4, first, nullptr);
    // The same pid and thread, 3 and 4, as the line above, so this replaces the waiting callback
    // and its user pointer together. The lookup must then give second with the address of user,
    // and not the null pointer registered first.
    reconciler_object_manager_set_callback_for_command_executed_message(3, 4, second, &user);
    command_executed_callback got = nullptr;
    void* gotUser = nullptr;
    EXPECT_TRUE(reconciler_object_manager_get_callback_for_command_executed_message(3, 4, &got, &gotUser));
    // The lambda is converted to the callback type first, so that two function pointers of one
    // type are compared.
    EXPECT_EQ(got, static_cast<command_executed_callback>(second));
    EXPECT_EQ(gotUser, &user);
    // The first lookup took the callback out. This one must fail and also write null to got, so
    // that a caller who ignores the result does not call the old function again.
    EXPECT_FALSE(reconciler_object_manager_get_callback_for_command_executed_message(3, 4, &got, &gotUser));
    EXPECT_EQ(got, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] Potential flaw: a call-back was registered even though user attempted to "
                       "register a new one! Please investigate\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] Potential flaw: no command executed message call-back found.\n"),
              std::string::npos)
        << out;
}

// Native windows are one table for the whole library, by process and window: making one makes
// no process record, and a process's record going leaves its windows.
TEST_F(Objects, NativeWindowsOutliveTheirProcesssRecord) {
    // Process 51 has no record at this point and this call must not make one: the surface lookup
    // below still reports the process as unknown, although the window table already links window
    // 0x7700 to surface 0x41.
    recon::egl::nativeWindowAdd(51, 0x7700, 0x41, 800, 480, recon::egl::kWaylandWindow);
    uint32_t width = 0, height = 0;
    void* host = nullptr;
    // The line about the matched window is a DEBUG line, which level 2 would hide. The level is
    // put back right after the capture so that the rest of the case prints errors alone.
    hostwire_log_level = 6566;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_host_surface(51, 0x41, &host));
    EXPECT_TRUE(recon::egl::nativeWindowSize(51, 0x7700, &width, &height));
    // The same window number under another process is another window. This miss runs after the
    // hit, so the later checks for 800 and 480 also show that a failed lookup leaves the caller's
    // outputs as they were.
    EXPECT_FALSE(recon::egl::nativeWindowSize(52, 0x7700, &width, &height));
    std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    // The process id is printed as eight hexadecimal digits: 51 is 0x33.
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not find process data instance for process id [00000033]"),
              std::string::npos)
        << out;
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 480u);
    EXPECT_NE(out.find("DEBUG [RECONCILER] reconciler_object_manager_get_target_native_window_properties found "
                       "pid=[51] and win=[0x7700] matched surface=[0x41]\n\n"),
              std::string::npos)
        << out;
    // Adding a surface is what gives process 51 its record, so that there is something to forget.
    // Window 0x7700 was added before that record existed and must still be found after it has
    // gone.
    _reconciler_surface s;
    s.target = 0x41;
    s.host = &host;
    ASSERT_TRUE(reconciler_object_manager_add_surface(51, s));
    reconciler_object_manager_egl_forget_process(51);
    // Cleared so that the check for 800 cannot pass on the values left by the earlier lookup.
    width = height = 0;
    EXPECT_TRUE(recon::egl::nativeWindowSize(51, 0x7700, &width, &height));
    EXPECT_EQ(width, 800u);
    // A later record of the window replaces the earlier.
    recon::egl::nativeWindowAdd(51, 0x7700, 0x42, 640, 360, recon::egl::kUbmSurface);
    EXPECT_TRUE(recon::egl::nativeWindowSize(51, 0x7700, &width, &height));
    EXPECT_EQ(width, 640u);
}

// Lookups of surfaces the table does not hold say which one was asked for.
TEST_F(Objects, SurfaceMissesNameTheSurface) {
    // One surface, 0x31, is put in the table, and each lookup below asks for another handle or
    // another host pointer, so each message can be traced to its call by the number in it.
    _reconciler_surface s;
    s.target = 0x31;
    int host = 0;
    s.host = &host;
    ASSERT_TRUE(reconciler_object_manager_add_surface(6, s));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_delete_target_surface(6, 0x32));
    _reconciler_surface got;
    EXPECT_FALSE(reconciler_object_manager_get_surface(6, 0x33, &got));
    // Surface 0 misses like an unknown one but without a message. The last check of this case
    // makes sure that no line for handle 0 was printed.
    EXPECT_FALSE(reconciler_object_manager_get_surface(6, 0, &got));
    uint64_t target = 0;
    // Only the addresses of host and other matter. They stand for host surfaces and are told apart
    // by pointer, so their equal contents play no part.
    int other = 0;
    EXPECT_FALSE(reconciler_object_manager_get_target_surface(6, &other, &target));
    EXPECT_TRUE(reconciler_object_manager_get_target_surface(6, &host, &target));
    EXPECT_EQ(target, 0x31u);
    EXPECT_TRUE(reconciler_object_manager_delete_target_surface(6, 0x31));
    const std::string out = testing::internal::GetCapturedStdout();
    char line[200];
    // The expected line is built with the same width as the real one: surface handles are printed
    // in decimal, padded to 16 places, so 0x32 appears as 50 after 14 spaces, while some messages
    // give the process id in hexadecimal.
    snprintf(line, sizeof line,
             "ERROR [RECONCILER] Could not delete surface [%16ld] for process [6] - cannot find the surface!\n", 0x32L);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof line,
             "ERROR [RECONCILER] Could not find target-side surface for host-side surface [%16ld] for process id "
             "[00000006]\n",
             long(uintptr_t(&other)));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    snprintf(line, sizeof line,
             "ERROR [RECONCILER] Could not find descriptor of target-side surface [%16ld] for process id [00000006]\n",
             0x33L);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // Fifteen spaces and a 0 fill the 16 places, which is what a printed miss for surface 0 would
    // look like.
    EXPECT_EQ(out.find("target-side surface [               0]"), std::string::npos) << out;
}

// Surface operations name themselves at TRACE, fail at once under their numbers, and each miss
// prints its own line; dropping a surface drops its cached picture whether the table knew it or
// not.
TEST_F(Objects, SurfaceOperationsAreTracedNumberedAndSayWhatTheyMissed) {
    // Handles for surfaces and for contexts come from counters: two calls in a row give
    // neighbouring values. The case checks the step and not the value, because other cases may
    // have drawn from the counter before.
    const uint64_t first = reconciler_object_manager_generate_target_surface();
    EXPECT_EQ(reconciler_object_manager_generate_target_surface(), first + 1);
    const uint64_t context = reconciler_object_manager_generate_target_context();
    EXPECT_EQ(reconciler_object_manager_generate_target_context(), context + 1);
    // Its address serves as the host surface handle that the lookups must return.
    int host = 0;
    _reconciler_surface s;
    s.target = 0x41;
    s.host = &host;
    s.kind = 2;
    s.config = 9;
    s.width = 320;
    s.height = 200;
    void* got = nullptr;
    uint64_t config = 0, target = 0, display = 0, draw = 0, read = 0;
    int32_t type = 0;
    int16_t width = 0, height = 0;
    // The rows run in order and build on each other. The surface is added in the third row and the
    // lookups after it read back its host pointer, handle, configuration 9, kind 2 and size 320 by
    // 200. The bound-surfaces row expects false because no context is bound to thread 1.
    struct Op {
        const char* name;
        std::function<bool()> call;
        bool result;
    } ops[] = {
        {"reconciler_object_manager_generate_target_surface",
         [&] { return reconciler_object_manager_generate_target_surface() != 0; }, true},
        {"reconciler_object_manager_generate_target_context",
         [&] { return reconciler_object_manager_generate_target_context() != 0; }, true},
        {"reconciler_object_manager_add_surface", [&] { return reconciler_object_manager_add_surface(30, s); }, true},
        {"reconciler_object_manager_get_host_surface",
         [&] { return reconciler_object_manager_get_host_surface(30, 0x41, &got) && got == &host; }, true},
        {"reconciler_object_manager_get_target_surface",
         [&] { return reconciler_object_manager_get_target_surface(30, &host, &target) && target == 0x41; }, true},
        {"reconciler_object_manager_get_surface_config",
         [&] { return reconciler_object_manager_get_surface_config(30, 0x41, &config) && config == 9; }, true},
        {"reconciler_object_manager_get_surface_type",
         [&] { return reconciler_object_manager_get_surface_type(30, 0x41, &type) && type == 2; }, true},
        {"reconciler_object_manager_get_host_surface_properties",
         [&] {
             return reconciler_object_manager_get_host_surface_properties(30, 0x41, &width, &height) && width == 320 &&
                    height == 200;
         },
         true},
        {"reconciler_object_manager_get_bound_target_surfaces",
         [&] { return reconciler_object_manager_get_bound_target_surfaces(30, 1, &display, &draw, &read); }, false},
        {"reconciler_object_manager_check_olzc_encode_allowed",
         [&] { return reconciler_object_manager_check_olzc_encode_allowed(30, 0x9000); }, false},
        {"reconciler_object_manager_clear_cached_framebuffer",
         [&] {
             reconciler_object_manager_clear_cached_framebuffer(30);
             return true;
         },
         true},
    };
    // Level 6567 is needed for TRACE lines. The loop has one capture per row, so that a trace line
    // can be tied to the call that made it.
    hostwire_log_level = 6567;
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(op.call(), op.result);
        const std::string out = testing::internal::GetCapturedStdout();
        // Position 0 means that the trace line comes before anything else the operation prints, so
        // in a log each later message stands below the call it belongs to.
        EXPECT_EQ(out.find(std::string("TRACE [RECONCILER] ") + op.name + "()\n"), 0u) << out;
    }
    hostwire_log_level = 2;

    char line[200];
    // Serves formats with one number and formats with two. A format with a single place leaves the
    // second argument unused, which printf allows. The text is copied into a string on return, so
    // the rows of the table can share the one buffer.
    auto lineOf = [&](const char* format, long a, long b) {
        snprintf(line, sizeof line, format, a, b);
        return std::string(line);
    };
    // These rows run at level 2 and compare the whole output, so a miss prints its one line and
    // nothing else. Two rows must stay silent: the configuration of surface 0, and the bound
    // surfaces of a thread with no context. Process 30 is printed as 0000001e and 31 as 0000001f.
    struct Miss {
        const char* what;
        std::function<bool()> call;
        std::string printed; // whole
    } misses[] = {
        {"a surface added again", [&] { return reconciler_object_manager_add_surface(30, s); },
         lineOf("ERROR [RECONCILER] Cannot add surface object to object manager - object [%16ld] is already known!\n",
                0x41, 0)},
        {"the host surface of an unknown one", [&] { return reconciler_object_manager_get_host_surface(30, 0x42, &got); },
         lineOf("ERROR [RECONCILER] Could not find host-side surface for target-side surface [%16ld] for process id "
                "[%08lx]\n",
                0x42, 30)},
        {"the host surface in an unknown process",
         [&] { return reconciler_object_manager_get_host_surface(31, 0x41, &got); },
         "ERROR [RECONCILER] Could not find process data instance for process id [0000001f]\n"},
        {"the configuration of surface 0", [&] { return reconciler_object_manager_get_surface_config(30, 0, &config); },
         ""},
        {"the type of an unknown one", [&] { return reconciler_object_manager_get_surface_type(30, 0x42, &type); },
         lineOf("ERROR [RECONCILER] Could not find descriptor of target-side surface [%16ld] for process id [%08lx]\n",
                0x42, 30)},
        {"the size of an unknown one",
         [&] { return reconciler_object_manager_get_host_surface_properties(30, 0x42, &width, &height); },
         lineOf("ERROR [RECONCILER] Could not find host-side surface for target-side surface [%16ld] for process id "
                "[%08lx]\n",
                0x42, 30)},
        {"the target surface in an unknown process",
         [&] { return reconciler_object_manager_get_target_surface(31, &host, &target); },
         "ERROR [RECONCILER] Could not find process data instance for process id [0000001f]\n"},
        {"the bound surfaces of an unknown process",
         [&] { return reconciler_object_manager_get_bound_target_surfaces(31, 1, &display, &draw, &read); },
         "ERROR [RECONCILER] PID [31] has not been recognized - cannot retreive bound host context\n"},
        {"the bound surfaces of a thread with none",
         [&] { return reconciler_object_manager_get_bound_target_surfaces(30, 7, &display, &draw, &read); }, ""},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), m.printed);
    }

    // Each row pairs an operation with the number under which a test can make it fail. The surface
    // 0x41 added by the table above must still be there for each row, the deleting one included,
    // since the failure comes before any change.
    struct Numbered {
        uint32_t hook;
        std::function<bool()> call;
    } numbered[] = {
        {5, [&] {
             _reconciler_surface other = s;
             other.target = 0x43;
             return reconciler_object_manager_add_surface(30, other);
         }},
        {9, [&] { return reconciler_object_manager_delete_target_surface(30, 0x41); }},
        {12, [&] { return reconciler_object_manager_get_bound_target_surfaces(30, 1, &display, &draw, &read); }},
        {28, [&] { return reconciler_object_manager_get_host_surface(30, 0x41, &got); }},
        {29, [&] { return reconciler_object_manager_get_surface_config(30, 0x41, &config); }},
        {31, [&] { return reconciler_object_manager_get_surface_type(30, 0x41, &type); }},
        {36, [&] { return reconciler_object_manager_get_target_surface(30, &host, &target); }},
    };
    for (const Numbered& n : numbered) {
        SCOPED_TRACE(n.hook);
        // The number is switched on, one failure is queued, the call takes it, and the number is
        // switched off again. The queueing is asserted, because without a queued failure the real
        // call would run, and in the delete row the surface would be gone for the rows after it.
        reconciler_test_support_enable_internal_call_fail(n.hook, true);
        ASSERT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(n.hook, true));
        EXPECT_FALSE(n.call());
        reconciler_test_support_enable_internal_call_fail(n.hook, false);
        EXPECT_TRUE(reconciler_object_manager_get_host_surface(30, 0x41, &got)) << "the surface stays";
        // For the adding row: it tried to enter 0x43 with the same host pointer as 0x41, so the
        // reverse lookup by that pointer must not answer 0x43.
        EXPECT_FALSE(reconciler_object_manager_get_target_surface(30, &host, &target) && target == 0x43);
    }
    // A fake differs from the failures above in that it supplies the answer as well: one byte for
    // the result and eight bytes for the host pointer. The lookup hands out the address of other
    // although the table still holds the address of host.
    reconciler_test_support_enable_fake_reconciler_internal_calls(true);
    const uint8_t yes = 1;
    int other = 0;
    void* fake = &other;
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(28, &yes, 1, &fake, 8, nullptr);
    EXPECT_TRUE(reconciler_object_manager_get_host_surface(30, 0x41, &got));
    EXPECT_EQ(got, &other);
    // Switched off before the next steps, which need the real table again.
    reconciler_test_support_enable_fake_reconciler_internal_calls(false);

    // Sizes are held in 16 bits and answered signed: 40000 x 65535 reads back as -25536 x -1.
    _reconciler_surface wide = s;
    // A size is cut to 16 bits and then read as signed, so anything from 32768 up comes back
    // lowered by 65536: 40000 - 65536 = -25536 and 65535 - 65536 = -1.
    wide.target = 0x45;
    wide.width = 40000;
    wide.height = 0xFFFF;
    ASSERT_TRUE(reconciler_object_manager_add_surface(30, wide));
    ASSERT_TRUE(reconciler_object_manager_get_host_surface_properties(30, 0x45, &width, &height));
    EXPECT_EQ(width, -25536);
    EXPECT_EQ(height, -1);
    EXPECT_TRUE(reconciler_object_manager_delete_target_surface(30, 0x45));

    // A picture cached for a surface the table never held goes with its deletion all the same.
    reconciler_host_pixel_container* c = reconciler_object_manager_get_host_pixel_container(30, 1, 0x44, 0, true);
    reconciler_object_manager_set_host_pixel_container_desc(c, 32);
    reconciler_object_manager_set_host_pixel_container_width(c, 2);
    reconciler_object_manager_set_host_pixel_container_height(c, 2);
    // Two by two pixels of 32 bits take 2 x 2 x 4 = 16 bytes, which matches the depth and size set
    // above.
    reconciler_object_manager_set_host_pixel_container_data(c, std::vector<uint8_t>(16, 7));
    hostwire_log_level = 6566;
    testing::internal::CaptureStdout();
    // The result still says that the table did not know the surface. The DEBUG line is the sign
    // that its cached picture went all the same, and the pixel request further down must then find
    // nothing.
    EXPECT_FALSE(reconciler_object_manager_delete_target_surface(30, 0x44));
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("DEBUG [RECONCILER] Surface [44]  of process [30] of origin type [1] and context [0] is no longer "
                       "cached in host pixel map (0).\n"),
              std::string::npos)
        << out;
    // Asks for the pixels by the same process, handle and origin under which they were cached, so
    // a picture left behind would be delivered and the expected failure would not come.
    hostRenderer_renderRequest_t q{};
    q.major = 3;
    q.minor = 2;
    q.pid = 30;
    q.handle = 0x44;
    q.label_type = HOST_RENDERER_ORIGIN_SURFACE;
    q.drm_format = 0x34324241; // AB24
    hostRenderer_renderReply_t r{};
    // Opened only to keep the expected error message out of the test's own output. The text is
    // dropped.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(hostRenderer_getHostPixels(&q, &r));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reconciler_object_manager_delete_target_surface(30, 0x41));
}

// A surface's host pixels as a swap leaves them: the container is made once and told, its depth
// (0 taken as 32) gives its GL layout while it has none, and the model gets the read-back, bottom
// rows first, in the layout it asks for; a deleted container delivers nothing.
TEST_F(Objects, AHostPixelContainerHoldsWhatTheSwapSetAndTheModelGetsIt) {
    hostwire_log_level = 6566;
    testing::internal::CaptureStdout();
    // The first call makes the container and the second, with the same key, must return the same
    // pointer. Another handle with the last argument false makes nothing and gives null, so a
    // reader can ask without creating an entry.
    reconciler_host_pixel_container* c = reconciler_object_manager_get_host_pixel_container(31, 1, 0x50, 0, true);
    EXPECT_EQ(reconciler_object_manager_get_host_pixel_container(31, 1, 0x50, 0, true), c);
    EXPECT_EQ(reconciler_object_manager_get_host_pixel_container(31, 1, 0x51, 0, false), nullptr);
    reconciler_object_manager_set_host_pixel_container_desc(c, 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The whole text is compared: one INFO line although the container was asked for twice and
    // another one looked up, and one WARN line because a depth of 0 was replaced by 32.
    EXPECT_EQ(out, "INFO [RECONCILER] Surface [0x50] of process [31] of surface_label [1] and context [0] is cached in "
                   "host pixel map (1).\n"
                   "WARN [RECONCILER] Force set 32bpp for host_pixel_container\n");
    winsys_buffer_object_descriptor d = recon::hostPixelsDescription(c);
    EXPECT_EQ(int(d.bpp), 32);
    EXPECT_EQ(d.format, 0x1908u); // GL_RGBA
    EXPECT_EQ(d.type, 0x1401u);   // GL_UNSIGNED_BYTE
    // Only the depth follows this call. Format and type were chosen when the container had none,
    // so a caller who wants another layout has to pass a full description, as is done further
    // down.
    reconciler_object_manager_set_host_pixel_container_desc(c, 16);
    d = recon::hostPixelsDescription(c);
    EXPECT_EQ(int(d.bpp), 16);
    EXPECT_EQ(d.format, 0x1908u) << "a layout once chosen stays";
    reconciler_object_manager_set_host_pixel_container_desc(c, 32);
    reconciler_object_manager_set_host_pixel_container_width(c, 2);
    reconciler_object_manager_set_host_pixel_container_height(c, 1);
    // Two pixels of 32 bits make a row of 2 x 4 = 8 bytes, the same number as the bytes in read
    // for the single row.
    reconciler_object_manager_set_host_pixel_container_stride(c, 8);
    EXPECT_EQ(recon::hostPixelsDescription(c).stride, 8u);
    const std::vector<uint8_t> read = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // A copy is handed over, so that read is still there to compare the delivered pixels with.
    reconciler_object_manager_set_host_pixel_container_data(c, std::vector<uint8_t>(read));
    hostRenderer_renderRequest_t q{};
    q.major = 3;
    q.minor = 2;
    q.pid = 31;
    q.handle = 0x50;
    q.label_type = HOST_RENDERER_ORIGIN_SURFACE;
    q.drm_format = 0x34324241; // AB24: RGBA bytes
    hostRenderer_renderReply_t r{};
    // This capture runs on through the change of layout below, whose INFO line is looked for in
    // it.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(hostRenderer_getHostPixels(&q, &r));
    // The reply carries the pixels as a plain number, so it is turned back into a pointer. The
    // bytes are compared before the handle is released, because the pixels belong to the reply and
    // must not be read after that.
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(uintptr_t(r.pixels)),
                                   reinterpret_cast<const uint8_t*>(uintptr_t(r.pixels)) + 8),
              read);
    // The model is told that the first row it gets is the lowest one of the picture.
    EXPECT_EQ(r.bottom_up, 1);
    hostRenderer_releaseHostPixels(r.handle);
    // Another layout: the container's picture is converted for the model.
    winsys_buffer_object_descriptor bgr = recon::hostPixelsDescription(c);
    bgr.bpp = 24;
    bgr.format = 0x80E0; // GL_BGR
    reconciler_object_manager_update_host_pixel_container_desc(c, bgr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("INFO [RECONCILER] Switching surface from 32 bpp to 24 bpp\n"), std::string::npos) << out;
    reconciler_object_manager_delete_host_pixel_container_data(31, 1, 0x50, 0);
    EXPECT_EQ(reconciler_object_manager_get_host_pixel_container(31, 1, 0x50, 0, false), nullptr);
    testing::internal::CaptureStdout();
    // The same request as the one that succeeded before. The container is gone, so it must fail
    // with a message naming the process, the surface and its label.
    EXPECT_FALSE(hostRenderer_getHostPixels(&q, &r));
    out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("ERROR [RECONCILER] Did not find matching target_pid(31) target_surface(0x50) surface label (1)"),
              std::string::npos)
        << out;
}

// A sync object's last reference takes its descriptor through the deletion, traced as such; a
// release that finds nothing (no process, no handle) says so and asks the shim for nothing.
TEST_F(Objects, ASyncsLastReleaseDeletesItAndAMissingOneIsTold) {
    // Adding the sync gives it its first reference and the retain below a second, so of the two
    // releases that follow the first brings the count from 2 to 1 and the second from 1 to 0.
    ASSERT_TRUE(reconciler_object_manager_add_sync_khr_object(40, 0x30FA, 0x777));
    reconciler_object_manager_retain_sync_khr_object(40, 1, 0x777); // a waiter
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    reconciler_object_manager_release_sync_khr_object(40, 1, 0x777);
    const std::string kept = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    reconciler_object_manager_release_sync_khr_object(40, 1, 0x777);
    const std::string gone = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    // Nothing at all may be printed even at TRACE level, which shows that the first release did
    // not start the deletion.
    EXPECT_EQ(kept, "");
    EXPECT_EQ(gone.find("TRACE [RECONCILER] Releasing sync khr object descriptor [0x777].\n"
                        "TRACE [RECONCILER] reconciler_object_manager_delete_sync_khr_object\n"),
              0u)
        << gone;
    _reconciler_sync_khr_descriptor d;
    // The descriptor can no longer be looked up once the last reference has gone, so a late user
    // gets a miss and not stale data.
    EXPECT_FALSE(reconciler_object_manager_get_sync_khr_object(40, 0x777, &d));
    // Process 40 is known but has no sync 0x778, while process 41 is not known at all. Both must
    // print the same single line, compared whole, so nothing further happens after the miss.
    for (int pid : {40, 41}) {
        SCOPED_TRACE(pid);
        testing::internal::CaptureStdout();
        reconciler_object_manager_release_sync_khr_object(pid, 1, 0x778);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "FATAL [RECONCILER] Cannot release sync khr object for [0x778] due to mapping does not exist.\n");
    }
}

// A process's surfaces, images and syncs are kept in its one record: another process never sees
// them, and removing the process takes them all with its contexts.
TEST_F(Objects, AProcesssSurfacesImagesAndSyncsLiveAndGoInItsOneRecord) {
    gles(1);
    // The second process gets a record too. Without it the lookups in process 2 would miss because
    // the process is unknown, and would say nothing about whether the objects are kept apart.
    gles(2);
    _reconciler_surface surface;
    // Made-up pointer values. The registry hands them back for comparison, and nothing here looks
    // behind them.
    surface.host = reinterpret_cast<void*>(0x5150);
    surface.target = 0x51;
    // Each kind has its way of being added to process 1 and a check that takes the process to look
    // in. The check compares the stored value as well, so a lookup that succeeded with another
    // process's object would be noticed.
    const struct {
        const char* name;
        std::function<bool()> add;
        std::function<bool(int)> found;
    } kinds[] = {
        {"surface", [&] { return reconciler_object_manager_add_surface(1, surface); },
         [](int pid) {
             void* host = nullptr;
             return reconciler_object_manager_get_host_surface(pid, 0x51, &host) && host == reinterpret_cast<void*>(0x5150);
         }},
        {"image", [] { return reconciler_object_manager_add_egl_image(1, reinterpret_cast<void*>(0x6160), 0x61); },
         [](int pid) {
             void* host = nullptr;
             return reconciler_object_manager_get_host_egl_image(pid, 0x61, &host) && host == reinterpret_cast<void*>(0x6160);
         }},
        {"sync", [] { return reconciler_object_manager_add_sync_khr_object(1, 0x30FA, 0x71); },
         [](int pid) {
             _reconciler_sync_khr_descriptor d;
             return reconciler_object_manager_get_sync_khr_object(pid, 0x71, &d) && d.type == 0x30FA;
         }},
    };
    testing::internal::CaptureStdout();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(k.add());
        EXPECT_TRUE(k.found(1));
        EXPECT_FALSE(k.found(2));
    }
    // One call removes the process, and the loop after it repeats the same checks on process 1. No
    // kind has to be deleted on its own.
    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
    EXPECT_FALSE(reconciler_object_manager_has_gles_record(1));
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(k.found(1));
    }
    testing::internal::GetCapturedStdout();
}

// A display another process obtained is borrowed on first use and then found in the borrower's
// own table.
TEST_F(Objects, ADisplayOfAnotherProcessIsBorrowedOnFirstUse) {
    int host = 0;
    // Entered in the process-wide mapping alone. Process 5 is not given a display of its own, so
    // its first lookup has to fall back on this mapping.
    ASSERT_TRUE(reconciler_object_manager_global_display_mapping_add(0x4d, &host));
    hostwire_log_level = 6566;
    // Looks the display up for process 5, checks the pointer and returns what was printed. The
    // pointer is the same both times, so only the messages tell the borrowed answer from the one
    // in the process's own table.
    auto borrow = [&] {
        void* got = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reconciler_object_manager_get_host_display(5, 1, 0x4d, &got));
        EXPECT_EQ(got, &host);
        return testing::internal::GetCapturedStdout();
    };
    char added[200];
    snprintf(added, sizeof added,
             "DEBUG [RECONCILER] Added global host-side<=>target-side mapping for host-side display [%#lx] and "
             "target-side display [0x4d] for process id [0x00000005]!\n",
             long(uintptr_t(&host)));
    std::string out = borrow();
    EXPECT_NE(out.find(added), std::string::npos) << out;
    out = borrow();
    // On the second lookup no message may mention the global mapping, which shows that the first
    // one had copied the entry into process 5's own table.
    EXPECT_EQ(out.find("global"), std::string::npos) << out;
    hostwire_log_level = 2;
}

// A display's extension record is made once, lives until eglTerminate releases it, and a process
// that goes without terminating says so; the global mapping is taken apart only on request.
TEST_F(Objects, DisplayExtensionRecordsAndTheGlobalMappingAreTakenApart) {
    int host = 0;
    // Three handles in three states: display will be added to process 7, other never is, and
    // unmapped has no entry in the global mapping at first. Some messages print them in decimal:
    // 0x6d is 109 and 0x6e is 110.
    const uint64_t display = 0x6d, other = 0x6e, unmapped = 0x6f;
    gles(7);
    // Runs one step and returns what it printed. Calls must not be nested, because the framework
    // allows one capture at a time.
    auto said = [](const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    };
    ASSERT_TRUE(reconciler_object_manager_add_display(7, 1, &host, display));
    // Two different things can be missing here: the display itself, and the extension record that
    // update_process_data builds for it. Display 109 has been added but has no such record yet, so
    // releasing it and asking it for an extension both fail.
    struct Miss {
        const char* what;
        std::function<bool()> call;
        const char* line;
    } misses[] = {
        {"an unknown process", [&] { return reconciler_object_manager_update_process_data(8, 1, display); },
         "ERROR [RECONCILER] Cannot find process data for process id=8.\n"},
        {"an unknown display", [&] { return reconciler_object_manager_update_process_data(7, 1, other); },
         "ERROR [RECONCILER] Cannot find target_display=110 in process displays.\n"},
        {"releasing for an unknown process", [&] { return reconciler_object_manager_free_display_resources(9, 1, display); },
         "ERROR [RECONCILER] Cannot find process descriptor for PID=9\n"},
        {"releasing a display never built", [&] { return reconciler_object_manager_free_display_resources(7, 1, display); },
         "ERROR [RECONCILER] Cannot find target-side display=109 for PID=7\n"},
        {"asking a display never built", [&] { return reconciler_object_manager_is_egl_extension_supported(7, display, 13); },
         "ERROR [RECONCILER] Cannot find target_display=109 in process displays.\n"},
        {"taking apart an unmapped display", [&] { return reconciler_object_manager_global_display_mapping_delete(unmapped); },
         "FATAL [RECONCILER] Target display [0x6f] was not found in global mapping. Cannot delete.\n"},
    };
    for (const Miss& m : misses) {
        // Starts as true, so a call that was never made could not pass for a refused one.
        bool ok = true;
        const std::string out = said([&] { ok = m.call(); });
        EXPECT_FALSE(ok) << m.what;
        EXPECT_NE(out.find(m.line), std::string::npos) << m.what << "\n" << out;
    }
    // A display record to delete is missed aloud only in a process the registry knows.
    EXPECT_EQ(said([&] { EXPECT_FALSE(reconciler_object_manager_delete_display(9, display)); }), "");
    EXPECT_EQ(said([&] { EXPECT_FALSE(reconciler_object_manager_delete_display(7, other)); }),
              "ERROR [RECONCILER] Cannot delete display object for target display [0x6e] from object manager.\n");
    // Without a host EGL the record is made, and supports nothing.
    std::string out = said([&] { EXPECT_TRUE(reconciler_object_manager_update_process_data(7, 1, display)); });
    EXPECT_NE(out.find("ERROR [RECONCILER] Extensions string on host side has not been retrieved!"), std::string::npos)
        << out;
    out = said([&] { EXPECT_TRUE(reconciler_object_manager_update_process_data(7, 1, display)); });
    EXPECT_EQ(out.find("Extensions string"), std::string::npos) << "built once: " << out;
    hostwire_log_level = 6565;
    out = said([&] { EXPECT_TRUE(reconciler_object_manager_update_process_data(7, 1, display)); });
    hostwire_log_level = 2;
    EXPECT_NE(out.find("INFO [RECONCILER] There is already extensions info retrieved for a given display. No need to "
                       "do that again."),
              std::string::npos)
        << out;
    EXPECT_FALSE(reconciler_object_manager_is_egl_extension_supported(7, display, 13));
    // Releases the record built above. The display itself stays in the table, which is why the
    // release right after this has something to complain of and a later update can build the
    // record anew.
    EXPECT_TRUE(reconciler_object_manager_free_display_resources(7, 1, display));
    EXPECT_FALSE(said([&] { reconciler_object_manager_free_display_resources(7, 1, display); }).empty());
    // Built again and never released: the process's end tells it, once per display.
    said([&] { reconciler_object_manager_update_process_data(7, 1, display); });
    // Removing the process finds the one record that was rebuilt and not released.
    out = said([&] { reconciler_object_manager_delete_all_contexts_for_pid(7, false); });
    const std::string leak = "FATAL [RECONCILER] eglTerminate() has not been called. Memory leaks ahead.";
    ASSERT_NE(out.find(leak), std::string::npos) << out;
    // Searches again from just behind the first hit: with one display left the message must not
    // come twice.
    EXPECT_EQ(out.find(leak, out.find(leak) + 1), std::string::npos) << out;
    // The mapping goes only when asked, and the display is then unknown to a process that borrows it.
    ASSERT_TRUE(reconciler_object_manager_global_display_mapping_add(unmapped, &host));
    EXPECT_TRUE(reconciler_object_manager_global_display_mapping_delete(unmapped));
    void* got = nullptr;
    // Process 12 has not asked for this display before, so it has no copy of its own and depends
    // on the mapping that was just removed.
    said([&] { EXPECT_FALSE(reconciler_object_manager_get_host_display(12, 1, unmapped, &got)); });
}

// Every display operation names itself at TRACE; the numbered ones fail at once when a test asks
// (the host-display lookup answers a queued fake instead); the table and the global mapping are
// walked in target handle order.
TEST_F(Objects, DisplayOperationsAreTracedNumberedAndWalkedInHandleOrder) {
    // Two host displays told apart by address. Display 0x92 is added with hostB before 0x91 with
    // hostA, so handle order and order of adding differ and the walk by index shows which one is
    // used.
    int hostA = 0, hostB = 0;
    void* got = nullptr;
    uint64_t target = 0;
    bool flag = false, last = false;
    // The rows run in order on process 20, each relying on those before it. The reference is taken
    // once and given back once, so giving it back must report that it was the last. The final row
    // removes 0x91 and leaves 0x92 as the one display of the process.
    struct Op {
        const char* name;
        std::function<bool()> call;
    } ops[] = {
        {"reconciler_object_manager_generate_target_display",
         [&] { return reconciler_object_manager_generate_target_display(20, 0, &hostA) != 0; }},
        {"reconciler_object_manager_add_display", [&] { return reconciler_object_manager_add_display(20, 1, &hostB, 0x92); }},
        {"reconciler_object_manager_add_display", [&] { return reconciler_object_manager_add_display(20, 1, &hostA, 0x91); }},
        {"reconciler_object_manager_get_display", [&] { return reconciler_object_manager_get_display(20, 0, &got, &target); }},
        {"reconciler_object_manager_get_host_display",
         [&] { return reconciler_object_manager_get_host_display(20, 1, 0x92, &got); }},
        {"reconciler_object_manager_get_target_display",
         [&] { return reconciler_object_manager_get_target_display(20, &hostB, &target); }},
        {"reconciler_object_manager_set_display_initialized_state",
         [&] { return reconciler_object_manager_set_display_initialized_state(20, 0x92, true); }},
        {"reconciler_object_manager_get_display_initialized_state",
         [&] { return reconciler_object_manager_get_display_initialized_state(20, 0x92, &flag) && flag; }},
        {"reconciler_object_manager_global_display_mapping_add",
         [&] { return reconciler_object_manager_global_display_mapping_add(0x82, &hostB); }},
        {"reconciler_object_manager_global_display_mapping_add",
         [&] { return reconciler_object_manager_global_display_mapping_add(0x81, &hostB); }},
        {"reconciler_object_manager_global_display_mapping_get_host_display",
         [&] { return reconciler_object_manager_global_display_mapping_get_host_display(0x82, &got); }},
        {"reconciler_object_manager_global_display_mapping_get_target_display",
         [&] { return reconciler_object_manager_global_display_mapping_get_target_display(&hostB, &target); }},
        {"reconciler_object_manager_host_display_inc_ref",
         [&] { return reconciler_object_manager_host_display_inc_ref(&hostB); }},
        {"reconciler_object_manager_host_display_dec_ref",
         [&] { return reconciler_object_manager_host_display_dec_ref(&hostB, &last) && last; }},
        {"reconciler_object_manager_delete_display", [&] { return reconciler_object_manager_delete_display(20, 0x91); }},
    };
    hostwire_log_level = 6567;
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(op.call());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(std::string("TRACE [RECONCILER] ") + op.name + "()\n"), 0u) << out;
    }
    hostwire_log_level = 2;
    // In handle order: the first display is 0x92 now that 0x91 went, and the first mapping of hostB
    // is 0x81.
    ASSERT_TRUE(reconciler_object_manager_get_display(20, 0, &got, &target));
    EXPECT_EQ(target, 0x92u);
    EXPECT_EQ(got, &hostB);
    // An index past the end and a process without a record are both plain misses without a
    // message, so a caller may walk the table upwards until the lookup fails.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_display(20, 1, &got, &target));
    EXPECT_FALSE(reconciler_object_manager_get_display(21, 0, &got, &target));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Both 0x82 and 0x81 map to hostB, with 0x82 added first. The search by host display runs in
    // handle order and so finds 0x81.
    ASSERT_TRUE(reconciler_object_manager_global_display_mapping_get_target_display(&hostB, &target));
    EXPECT_EQ(target, 0x81u);

    // The adding row tries 0x93 and the deleting row 0x92. After each forced failure the table is
    // checked to hold 0x92 and nothing more, so neither operation may have done part of its work.
    struct Numbered {
        uint32_t hook;
        std::function<bool()> call;
    } numbered[] = {
        {3, [&] { return reconciler_object_manager_add_display(20, 1, &hostA, 0x93); }},
        {10, [&] { return reconciler_object_manager_delete_display(20, 0x92); }},
        {15, [&] { return reconciler_object_manager_get_display(20, 0, &got, &target); }},
        {26, [&] { return reconciler_object_manager_get_host_display(20, 1, 0x92, &got); }},
        {35, [&] { return reconciler_object_manager_get_target_display(20, &hostB, &target); }},
    };
    for (const Numbered& n : numbered) {
        SCOPED_TRACE(n.hook);
        reconciler_test_support_enable_internal_call_fail(n.hook, true);
        // Asserted, since without the queued failure the call would really run and change the
        // table for the rows that follow.
        ASSERT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(n.hook, true));
        EXPECT_FALSE(n.call());
        reconciler_test_support_enable_internal_call_fail(n.hook, false);
        EXPECT_TRUE(reconciler_object_manager_get_display(20, 0, &got, &target));
        EXPECT_EQ(target, 0x92u);
        EXPECT_FALSE(reconciler_object_manager_get_display(20, 1, &got, &target)) << "nothing was added";
    }
    // The queued answer must win over the entry for 0x92, which still names hostB. Once the fakes
    // are off the same lookup gives hostB again, so the fake was not stored in the table.
    reconciler_test_support_enable_fake_reconciler_internal_calls(true);
    const uint8_t yes = 1;
    void* fake = &hostA;
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(26, &yes, 1, &fake, 8, nullptr);
    EXPECT_TRUE(reconciler_object_manager_get_host_display(20, 1, 0x92, &got));
    EXPECT_EQ(got, &hostA);
    reconciler_test_support_enable_fake_reconciler_internal_calls(false);
    EXPECT_TRUE(reconciler_object_manager_get_host_display(20, 1, 0x92, &got));
    EXPECT_EQ(got, &hostB);
}

// A display's extension string fails at once under its number, and a queued fake answer gives
// the result and the target block.
TEST_F(Objects, TheDisplaysExtensionStringFailsOrAnswersOnRequest) {
    // The extension record needs a process record, a display and an update in that order. The
    // update prints an error, as no host EGL has been loaded, and that text is captured and
    // dropped.
    gles(22);
    int host = 0;
    ASSERT_TRUE(reconciler_object_manager_add_display(22, 1, &host, 0x5d));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reconciler_object_manager_update_process_data(22, 1, 0x5d));
    testing::internal::GetCapturedStdout();
    // Starting values that no right answer would give, so the outputs must really be written: the
    // address has to come back as 0, as no block on the target side has been made for the string.
    std::string text = "x";
    uint64_t address = 1;
    ASSERT_TRUE(reconciler_object_manager_get_egl_extensions_string(22, 0x5d, &text, &address));
    EXPECT_EQ(address, 0u);
    reconciler_test_support_enable_internal_call_fail(17, true);
    ASSERT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(17, true));
    EXPECT_FALSE(reconciler_object_manager_get_egl_extensions_string(22, 0x5d, &text, &address));
    reconciler_test_support_enable_internal_call_fail(17, false);
    reconciler_test_support_enable_fake_reconciler_internal_calls(true);
    // The queued answer has room for the result and the block address but not for the text. The
    // text is set to x again first, and must come back empty with the faked address.
    const uint8_t yes = 1;
    const uint64_t block = 0x9000;
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(17, &yes, 1, &block, 8, nullptr);
    text = "x";
    EXPECT_TRUE(reconciler_object_manager_get_egl_extensions_string(22, 0x5d, &text, &address));
    EXPECT_EQ(address, 0x9000u);
    EXPECT_EQ(text, "");
    reconciler_test_support_enable_fake_reconciler_internal_calls(false);
    // The real record still has address 0, so the faked one was not kept.
    EXPECT_TRUE(reconciler_object_manager_get_egl_extensions_string(22, 0x5d, &text, &address));
    EXPECT_EQ(address, 0u);
    // Released here, since a display whose extension record is still there when its process ends
    // makes the registry complain.
    reconciler_object_manager_free_display_resources(22, 1, 0x5d);
}

TEST_F(Objects, BindingMovesCurrencyAndRefusesASecondCreator) {
    // Only process 1 gets a record. Adding a context to process 2 must fail, as adding one does
    // not make the process.
    gles(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_add_context(2, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 3, 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not find process data instance for process id [2]"),
              std::string::npos);
    int hostA = 0, hostB = 0;
    // The first pair of version numbers is what the target asked for and the second what the host
    // gives: context 0xA answers 2 as its target major version while its host version is 3.1.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &hostA, nullptr, 0xA, 0, 2, 0, 3, 1));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &hostB, nullptr, 0xB, 0, 3, 0, 3, 2));
    EXPECT_EQ(reconciler_object_manager_get_target_context_major_version(1, 0xA), 2);
    EXPECT_EQ(reconciler_object_manager_get_host_context_major_version(1, 0xB), 3);
    testing::internal::CaptureStdout();
    // An unknown context gives -1 instead of a version, with a message that is dropped here.
    EXPECT_EQ(reconciler_object_manager_get_host_context_major_version(1, 0xC), -1);
    testing::internal::GetCapturedStdout();

    // Mode 1 ties a context to the thread that created it without making it current, and mode 0
    // makes it current. Each step starts from the state the one before left, and the four last
    // columns give the whole expected state: which contexts are current and the thread each is
    // bound to, 0 meaning none.
    struct Step {
        uint64_t context, tid;
        uint32_t mode;
        bool ok;
        const char* line; // printed, or ""
        bool aCurrent, bCurrent;
        uint64_t aThread, bThread;
    } steps[] = {
        {0xA, 10, 1, true, "", false, false, 10, 0},
        {0xA, 11, 1, false, "is already bound to thread [11] for process [1] - won't rebind!", false, false, 10, 0},
        {0xA, 10, 0, true, "", true, false, 10, 0},
        // Another thread makes it current: it moves.
        {0xA, 11, 0, true, "", true, false, 11, 0},
        // B made current where A was: A stays bound, no longer current.
        {0xB, 11, 0, true, "", false, true, 11, 11},
        // Unbinding clears the first context bound to the thread.
        {0, 11, 0, true, "", false, true, 0, 11},
        {0, 12, 0, true, "No context was unbound from thread [12] for process [1]", false, true, 0, 11},
    };
    // One level above the fixture's, because some rows expect a line that is lower than an error.
    hostwire_log_level = 3;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.context) + "/" + std::to_string(s.tid));
        testing::internal::CaptureStdout();
        // The result alone does not tell what happened: unbinding thread 12, which has no context,
        // returns true as well. So the state of both contexts is read back after each step.
        EXPECT_EQ(reconciler_object_manager_bind_context_to_thread(1, s.context, s.tid, nullptr, nullptr, s.mode), s.ok);
        std::string out = testing::internal::GetCapturedStdout();
        if (*s.line)
            EXPECT_NE(out.find(s.line), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_EQ(reconciler_object_manager_is_context_current(1, 0xA), s.aCurrent);
        EXPECT_EQ(reconciler_object_manager_is_context_current(1, 0xB), s.bCurrent);
        // 99 is not a thread used here, so a context without a thread must really have its output
        // written to 0.
        uint64_t a = 99, b = 99;
        ASSERT_TRUE(reconciler_object_manager_get_bound_target_thread(1, 0xA, &a));
        ASSERT_TRUE(reconciler_object_manager_get_bound_target_thread(1, 0xB, &b));
        EXPECT_EQ(a, s.aThread);
        EXPECT_EQ(b, s.bThread);
    }
    void* host = nullptr;
    // After the steps, thread 11 still has context 0xB bound, so the lookup by thread leads to
    // hostB. 0xA lost its thread when context 0 was bound, because it comes first in handle order.
    ASSERT_TRUE(reconciler_object_manager_get_bound_host_context(1, 11, &host));
    EXPECT_EQ(host, &hostB);
    uint64_t target = 0;
    ASSERT_TRUE(reconciler_object_manager_get_target_context(1, &hostA, &target));
    EXPECT_EQ(target, 0xAu);
    // Target context 0 means no context. It is a valid question with a null answer and no miss.
    ASSERT_TRUE(reconciler_object_manager_get_host_context(1, 0, &host));
    EXPECT_EQ(host, nullptr);

    // A second add under a known handle warns at every level and replaces the entry.
    hostwire_log_level = 0;
    testing::internal::CaptureStdout();
    // The replacement starts as a new entry: 0xB was current before and must not be current now,
    // and its thread is lost with the old entry. The message prints the handle in decimal, 11 for
    // 0xB.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &hostA, nullptr, 0xB, 0x77, 2, 0, 2, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARN [RECONCILER] Target context [11] is already known, data desync ahead.\n");
    EXPECT_FALSE(reconciler_object_manager_is_context_current(1, 0xB));
}

// Every bind, whatever it does, tells the next buffer swap that the draw surface changed: even
// one for a process the registry does not know.
TEST_F(Objects, EveryBindTellsTheNextSwapTheDrawSurfaceChanged) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    // The rows take the different ways through a bind, including the unbinding and the failing one
    // for process 2, which has no record.
    const struct {
        const char* what;
        int pid;
        uint64_t context;
        uint32_t mode;
    } binds[] = {
        {"to its creating thread", 1, 0xA, 1},
        {"made current", 1, 0xA, 0},
        {"unbound", 1, 0, 0},
        {"of an unknown process", 2, 0xA, 0},
    };
    for (const auto& b : binds) {
        // Reset before each row. Otherwise the flag set by the row before would still be up and
        // the check could not fail.
        reconciler_object_manager_reset_draw_surface_changed_flag();
        testing::internal::CaptureStdout();
        // The result is ignored on purpose: the flag must be set even where the bind itself fails.
        reconciler_object_manager_bind_context_to_thread(b.pid, b.context, 3, nullptr, nullptr, b.mode);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(reconciler_object_manager_has_draw_surface_been_changed_since_last_swap()) << b.what;
    }
}

TEST_F(Objects, ThreadsWithoutAContextGetAPlaceholderEachAndTheCurrentOneOtherwise) {
    gles(1);
    _reconciler_context_data* t1 = reconciler_object_manager_lock_context_data(1, 1);
    _reconciler_context_data* t2 = reconciler_object_manager_lock_context_data(1, 2);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    EXPECT_NE(t1, t2);
    // Locked again on the same thread: the same placeholder.
    EXPECT_EQ(reconciler_object_manager_lock_context_data(1, 1), t1);
    // Twice for t1, because it was locked twice, and once for t2.
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(t1));
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(t1));
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(t2));
    // A placeholder holds no lock: unlocking it again succeeds without leaving one.
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(t2));

    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    _reconciler_context_data* current = reconciler_object_manager_lock_context_data(1, 1);
    EXPECT_NE(current, t1);
    EXPECT_EQ(current->versions[0], 2);
    // The same thread locks the same context a second time through the other function, by handle.
    // It must not block, so the lock can be taken repeatedly by its holder, and each lock needs
    // its own unlock, hence the two below.
    EXPECT_EQ(reconciler_object_manager_lock_context_data_by_target_context(1, 0xA), current);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(current));
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(current));
    // Unlocking a context that is not locked, or what is not context data, is refused.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_unlock_context_data(current));
    // The unlock tells context data by its magic value. This object has it cleared, so it must be
    // refused like a null pointer.
    _reconciler_context_data stranger;
    stranger.magic = 0;
    EXPECT_FALSE(reconciler_object_manager_unlock_context_data(&stranger));
    EXPECT_FALSE(reconciler_object_manager_unlock_context_data(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot unlock context data - resource ptr was not recognized"), std::string::npos);
    EXPECT_EQ(reconciler_object_manager_lock_context_data_by_target_context(1, 0xB), nullptr);
    // A process first seen through a lock gets its record.
    _reconciler_context_data* fresh = reconciler_object_manager_lock_context_data(55, 1);
    EXPECT_TRUE(reconciler_object_manager_has_gles_record(55));
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(fresh));
}

// Both halves of the lock pair look the context up under the registry lock, every time: while
// another thread holds that lock, neither returns, also for a pair locked just before.
TEST_F(Objects, TheContextDataLockPairWaitsForTheRegistryLock) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    // One complete lock and unlock beforehand, so the pair would have had the chance to remember
    // the context. The cases below show that it takes the registry lock again all the same.
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(1, 1);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(reconciler_object_manager_unlock_context_data(data));
    // The rows depend on their order: the first leaves the context locked and the second unlocks
    // it, so the case ends with nothing held.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"lock", [&] { EXPECT_EQ(reconciler_object_manager_lock_context_data(1, 1), data); }},
        {"unlock", [&] { EXPECT_TRUE(reconciler_object_manager_unlock_context_data(data)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // held tells the test thread that the registry lock is taken, and released is set just
        // before that lock is left. A call that returns while released is still false has not
        // waited.
        std::atomic<bool> held{false}, released{false};
        std::thread registry([&] {
            reconciler_object_manager_lock_process_data();
            held = true;
            // However long this takes, the pair may only go on once the lock is left.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Set while the lock is still held. Setting it after the unlock would leave a moment
            // in which a call that had waited properly could read false.
            released = true;
            reconciler_object_manager_unlock_process_data();
        });
        // Without this wait the call could run before the other thread has the lock, and the case
        // would show nothing.
        while (!held)
            std::this_thread::yield();
        c.second();
        EXPECT_TRUE(released.load());
        registry.join();
    }
}

TEST_F(Objects, TheFirstGlErrorSticksAndTheLastEglErrorWins) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0, 2, 0, 2, 0));
    // A bound first, B current: errors go to A, the first bound in handle order.
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 7, nullptr, nullptr, 1));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 7, nullptr, nullptr, 0));
    // The GL part sets 0x500 and then 0x501; the read gives 0x500, the first, and clears it, so
    // the next read gives 0. The EGL part sets 0x3001 and then 0x3004; the read gives the last,
    // and the one after it is back at success.
    struct Step {
        char op; // 's'et GL, 'g'et GL, 'S'et EGL, 'G'et EGL
        uint32_t value;
    } steps[] = {{'g', 0},      {'s', 0x500}, {'s', 0x501}, {'g', 0x500}, {'g', 0},      {'G', kEglSuccess},
                 {'S', 0x3001}, {'S', 0x3004}, {'G', 0x3004}, {'G', kEglSuccess}};
    testing::internal::CaptureStdout();
    for (const Step& s : steps) {
        // Starts as 1, which is no expected answer, so a read that forgets to write its output is
        // caught.
        uint32_t got = 1;
        switch (s.op) {
        case 's': EXPECT_TRUE(reconciler_object_manager_set_gles_error(1, 7, s.value)); break;
        case 'S': EXPECT_TRUE(reconciler_object_manager_set_egl_error(1, 7, s.value)); break;
        case 'g':
            ASSERT_TRUE(reconciler_object_manager_get_gles_error(1, 7, &got));
            EXPECT_EQ(got, s.value);
            break;
        case 'G':
            ASSERT_TRUE(reconciler_object_manager_get_egl_error(1, 7, &got));
            EXPECT_EQ(got, s.value);
            break;
        }
    }
    // A context only bound to its thread, never made current, holds the thread's error.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xC, 0, 2, 0, 2, 0));
    // Mode 1 ties 0xC to thread 8 without making it current. That is enough for the thread's GL
    // error to have a place.
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xC, 8, nullptr, nullptr, 1));
    EXPECT_TRUE(reconciler_object_manager_set_gles_error(1, 8, 0x505));
    uint32_t pending = 0;
    EXPECT_TRUE(reconciler_object_manager_get_gles_error(1, 8, &pending));
    EXPECT_EQ(pending, 0x505u);
    // A thread that never had an EGL error reads success.
    uint32_t egl = 0;
    EXPECT_TRUE(reconciler_object_manager_get_egl_error(1, 99, &egl));
    EXPECT_EQ(egl, kEglSuccess);
    // Without a bound context the error has nowhere to go.
    EXPECT_TRUE(reconciler_object_manager_set_gles_error(1, 99, 0x502));
    uint32_t gl = 0;
    EXPECT_FALSE(reconciler_object_manager_get_gles_error(1, 99, &gl));
    // Process 3 has no record, which gives a message of its own about the missing descriptor.
    EXPECT_FALSE(reconciler_object_manager_get_gles_error(3, 99, &gl));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not find GLES context descriptor for <1, 99> pid/tid pair - GLES error code [0x0502]"),
              std::string::npos);
    EXPECT_NE(out.find("Unable to retrieve EGL descriptor for PID [3]"), std::string::npos);
}

// A fake answer a test queued for the error readers or the host-context lookup is their result
// and output, and the registry is not consulted (nor is a pending error cleared).
TEST_F(Objects, QueuedFakeAnswersStandForTheErrorsAndTheHostContext) {
    gles(1);
    int host = 0, other = 0;
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &host, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 7, nullptr, nullptr, 0));
    // Each row has the number under which fakes are queued, the faked value, and a call that
    // widens the real output to 64 bits, so that 32-bit error codes and host pointers go through
    // the same checks.
    struct Case {
        uint32_t hook;
        uint64_t value;
        std::function<bool(uint64_t*)> call;
    } cases[] = {
        {16, 0x3005,
         [](uint64_t* v) {
             uint32_t e = 0;
             bool ok = reconciler_object_manager_get_egl_error(1, 7, &e);
             *v = e;
             return ok;
         }},
        {22, 0x0505,
         [](uint64_t* v) {
             uint32_t e = 0;
             bool ok = reconciler_object_manager_get_gles_error(1, 7, &e);
             *v = e;
             return ok;
         }},
        {25, uint64_t(reinterpret_cast<uintptr_t>(&other)),
         [](uint64_t* v) {
             void* h = nullptr;
             bool ok = reconciler_object_manager_get_host_context(1, 0xA, &h);
             *v = uint64_t(reinterpret_cast<uintptr_t>(h));
             return ok;
         }},
    };
    // The registry's true answers, in the same order as the rows above. The loop uses one index
    // for both, so a row added to one needs its entry in the other.
    const uint64_t real[] = {0x3004, 0x0502, uint64_t(reinterpret_cast<uintptr_t>(&host))};
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.hook);
        // Put in before the fakes are switched on, so that a real error is pending in the registry
        // in each round and a fake that reached it could be noticed.
        ASSERT_TRUE(reconciler_object_manager_set_egl_error(1, 7, 0x3004));
        ASSERT_TRUE(reconciler_object_manager_set_gles_error(1, 7, 0x0502));
        reconciler_test_support_enable_fake_reconciler_internal_calls(true);
        const uint8_t yes = 1, no = 0;
        const uint64_t none = 0;
        // Two answers for the same number, taken in the order they were queued: first success with
        // the row's value, then failure with 0. The failure must also write its output.
        reconciler_test_support_enqueue_fake_reconciler_internal_call_result(c.hook, &yes, 1, &c.value, 8, nullptr);
        reconciler_test_support_enqueue_fake_reconciler_internal_call_result(c.hook, &no, 1, &none, 8, nullptr);
        uint64_t got = 1;
        EXPECT_TRUE(c.call(&got));
        EXPECT_EQ(got, c.value);
        EXPECT_FALSE(c.call(&got));
        EXPECT_EQ(got, 0u);
        reconciler_test_support_enable_fake_reconciler_internal_calls(false);
        // The registry's own answer is untouched by the fakes.
        EXPECT_TRUE(c.call(&got));
        EXPECT_EQ(got, real[i]);
        uint32_t e = 0;
        // Empties both error slots before the next round. A GL error left over would stay in
        // place, since the first one set is kept until it is read.
        reconciler_object_manager_get_egl_error(1, 7, &e);
        reconciler_object_manager_get_gles_error(1, 7, &e);
    }
}

TEST_F(Objects, ErrorChecksCompareHostAndTargetOnlyWhenTheTargetRunsTheCall) {
    // With default settings the target's code 0x501 is ignored and just the host's is told. With
    // both settings on, each nonzero code gets a line and a mismatch a third. With callOnTargetAPI
    // alone and no host error, the target's code passes without a word.
    struct Case {
        const char* settings;
        uint32_t target, host;
        const char* lines;
    } cases[] = {
        {"", 0x501, 0x500, "ERROR [RECONCILER] glEnable on host returns error code 0x0500\n"},
        {"", 0x501, 0, ""},
        {"callOnTargetAPI 1\ncheckErrorCode 1\n", 0x501, 0x500,
         "ERROR [RECONCILER] glEnable on host returns error code 0x0500\n"
         "ERROR [RECONCILER] glEnable on target returns error code 0x0501\n"
         "ERROR [RECONCILER] glEnable Inconsistent error code detected. host=0x0500, target=0x0501\n"},
        {"callOnTargetAPI 1\ncheckErrorCode 1\n", 0, 0, ""},
        {"callOnTargetAPI 1\n", 0x501, 0, ""},
    };
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 7, nullptr, nullptr, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        useSettings(c.settings);
        testing::internal::CaptureStdout();
        reconciler_object_manager_set_and_check_error_code(1, 7, "glEnable", c.target, c.host);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
        uint32_t got = 1;
        ASSERT_TRUE(reconciler_object_manager_get_gles_error(1, 7, &got));
        // Whatever was compared or printed, the code kept for the thread is the host's, so in the
        // second row it is 0 although the target code was 0x501.
        EXPECT_EQ(got, c.host);
    }
    useSettings("callOnTargetAPI 1\ncheckErrorCode 1\n");
    testing::internal::CaptureStdout();
    // For EGL the success value plays the part that 0 has for GL: the target's 0x3000 gets no line
    // of its own but still counts as different from the host's 0x3002. That gives two lines where
    // the GL case had three.
    reconciler_object_manager_set_and_check_egl_error_code(1, 7, "eglMakeCurrent", kEglSuccess, 0x3002);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] eglMakeCurrent on host returns error code 0x3002\n"
              "ERROR [RECONCILER] eglMakeCurrent Inconsistent error code detected. host=0x3002, target=0x3000\n");
    uint32_t egl = 0;
    ASSERT_TRUE(reconciler_object_manager_get_egl_error(1, 7, &egl));
    EXPECT_EQ(egl, 0x3002u);
}

TEST_F(Objects, DeletionKeepsContextsNeverMadeCurrentButRemovingAProcessTakesAll) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0, 2, 0, 2, 0));
    // 0xA has never been made current, so deleting it is refused and it stays in the count below.
    EXPECT_FALSE(reconciler_object_manager_delete_target_context(1, 0xA, false));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 3, nullptr, nullptr, 0));
    // The line about a context no longer being valid is at INFO level, which needs 6565.
    hostwire_log_level = 6565;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xB, false));
    // Deleting 0xB again must miss. The message prints the handle in decimal and padded, 11 for
    // 0xB.
    EXPECT_FALSE(reconciler_object_manager_delete_target_context(1, 0xB, false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is no longer considered valid."), std::string::npos);
    EXPECT_NE(out.find("Could not delete GLES context [              11] for process [1] - cannot find the context!"),
              std::string::npos);
    hostwire_log_level = 2;
    reconciler_object_manager_unlock_context_data(reconciler_object_manager_lock_context_data(1, 4));
    EXPECT_EQ(reconciler_object_manager_context_count(1), 2); // A and thread 4's placeholder
    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
    EXPECT_EQ(reconciler_object_manager_context_count(1), 0);
    EXPECT_FALSE(reconciler_object_manager_has_gles_record(1));
}

TEST_F(Objects, AHandlerOnADeletedContextKeepsItsDataUntilItUnlocks) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    // 0xB is made with 0xA as its partner, so both use one shared part, whose count is 2 while
    // both contexts' data exist.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 4, nullptr, nullptr, 0));
    // Plays a handler of thread 3 that is still working: this lock is held until well after the
    // context has been deleted.
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(1, 3);
    // Another thread deletes it meanwhile, and then locks a context of the same share group: it
    // must not wait for this handler's context lock (no cycle through the group's lock).
    std::thread other([&] {
        EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false));
        reconciler_object_manager_delete_all_contexts_for_pid(77, false);
    });
    // Joined while the handler's lock is still held. If the deletion waited for that lock, this
    // join would not return.
    other.join();
    // For the registry 0xA is gone at once: it is not counted and a lookup by its handle gives
    // null, although its data is still being used here.
    EXPECT_EQ(reconciler_object_manager_context_count(1), 1);
    EXPECT_EQ(reconciler_object_manager_lock_context_data_by_target_context(1, 0xA), nullptr);
    // The handler still works on its data and uses other operations without a deadlock.
    EXPECT_TRUE(reconciler_object_manager_set_egl_error(1, 3, 0x3001));
    data->data_shared->name_counters[0] = 5;
    // Still 2. The deleted context keeps its place in the share group until its data really goes,
    // so the shared part cannot vanish under the handler.
    EXPECT_EQ(data->data_shared->ref_counter.load(), 2);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(data));
    // Its last reference gone, the group counts only B.
    _reconciler_context_data* b = reconciler_object_manager_lock_context_data(1, 4);
    EXPECT_EQ(b->data_shared->ref_counter.load(), 1);
    EXPECT_EQ(b->data_shared->name_counters[0], 5u);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(b));
}

// The same with the group's other context locked by its own thread meanwhile (a worker locks
// only its own thread's context: two nested on one thread would take the group's lock before the
// second context's, against another thread's order): that thread waits for the group, and the
// first context's data still lives until its own unlock.
TEST_F(Objects, AnotherThreadsLockOfItsContextKeepsTheFirstDeletedOneUntilItUnlocks) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 4, nullptr, nullptr, 0));
    _reconciler_context_data* b = nullptr;
    // Locked and unlocked on a thread that ends at once, just to learn the address of 0xB's data.
    // This way the test thread's own lookup is not touched and the group is free again.
    std::thread([&] {
        b = reconciler_object_manager_lock_context_data(1, 4);
        EXPECT_TRUE(reconciler_object_manager_unlock_context_data(b));
    }).join();
    _reconciler_context_data* a = reconciler_object_manager_lock_context_data(1, 3);
    EXPECT_NE(a, b);
    std::thread other([&] { EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false)); });
    other.join();
    EXPECT_EQ(reconciler_object_manager_context_count(1), 1);
    // B's handler gets the group only once A's has let go, and finds what A's wrote.
    std::thread four([&] {
        // Blocks in the lock, because 0xA's holder still has the group. So the value it then reads
        // must be the 7 written below, however the two threads are scheduled.
        EXPECT_EQ(reconciler_object_manager_lock_context_data(1, 4), b);
        EXPECT_EQ(b->data_shared->name_counters[1], 7u);
        EXPECT_TRUE(reconciler_object_manager_unlock_context_data(b));
    });
    // Written while the test thread still holds the group through a. Thread four cannot read it
    // before the unlock below.
    a->data_shared->name_counters[1] = 7;
    EXPECT_EQ(a->data_shared->ref_counter.load(), 2);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(a));
    four.join();
    // Taken on the test thread after thread four has ended. Moving this thread's lookup from 0xA
    // to 0xB lets go of the deleted data, so the count falls from 2 to 1.
    EXPECT_EQ(reconciler_object_manager_lock_context_data(1, 4), b);
    EXPECT_EQ(b->data_shared->ref_counter.load(), 1);
    EXPECT_EQ(b->data_shared->name_counters[1], 7u);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(b));
}

// A deleted context's target copies are freed once its last holder lets go, each once, in the
// order they are given back; a block another context also holds stays until that one goes too.
TEST_F(Objects, ADeletedContextsCopiesAreFreedOnceAndNotWhileInUse) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 4, nullptr, nullptr, 0));
    // Does the two steps that belong together for a copy in the target's memory: the address is
    // stored in the field, and one hold on the block is registered for process 1. With the second
    // step missing, the count of holders would be one short when the context goes.
    auto copy = [](uint64_t& slot, uint64_t at) {
        slot = at;
        reconciler_object_manager_hold_target_block(1, at);
    };
    _reconciler_context_data* a = reconciler_object_manager_lock_context_data(1, 3);
    // The copies sit in different places of the context on purpose, so that its end has to collect
    // them from the extension strings, the fixed strings and the per-display query strings.
    copy(a->gl_extensions.indexStrings[2], 0x910);
    copy(a->gl_extensions.targetString, 0x920);
    copy(a->fixed.strings[0x1F00], 0x930);
    copy(a->fixed.strings[0x1F01], 0x950); // a block the shim handed out twice: B holds it too
    copy(a->query_strings[0x6d][0x3053], 0x940);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(a));
    _reconciler_context_data* b = reconciler_object_manager_lock_context_data(1, 4);
    // The second hold on block 0x950. It has two holders now, so the end of context 0xA alone must
    // not free it.
    copy(b->fixed.strings[0x1F01], 0x950);
    copy(b->fixed.strings[0x1F00], 0x960);
    EXPECT_TRUE(reconciler_object_manager_unlock_context_data(b));
    // The addresses and threads of the free requests, as traced.
    auto freed = [](const std::function<void()>& f) {
        hostwire_log_level = 6567;
        testing::internal::CaptureStdout();
        f();
        const std::string out = testing::internal::GetCapturedStdout();
        hostwire_log_level = 2;
        std::vector<std::string> got;
        const std::string head = "reconciler_shim_dispatch_deallocate_memory_block(process_id=[1] ";
        for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
            got.push_back(out.substr(at + head.size(), out.find(')', at + head.size()) - at - head.size()));
        return got;
    };
    // A handler still on A while another thread deletes it: nothing is freed under it.
    a = reconciler_object_manager_lock_context_data(1, 3);
    EXPECT_TRUE(freed([] {
                    std::thread other([] { EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false)); });
                    other.join();
                    reconciler_object_manager_free_given_back_target_blocks(1);
                }).empty());
    EXPECT_EQ(a->fixed.strings[0x1F00], 0x930u);
    // Its last holder lets go (the unlock, then this thread's lookup moving on): what only A held
    // is freed, once.
    const std::vector<std::string> first = freed([&] {
        EXPECT_TRUE(reconciler_object_manager_unlock_context_data(a));
        reconciler_object_manager_unlock_context_data(reconciler_object_manager_lock_context_data(1, 5));
        reconciler_object_manager_free_given_back_target_blocks(1);
        // Asked twice in a row: the first call frees what was given back, and the second must not
        // free the same blocks again.
        reconciler_object_manager_free_given_back_target_blocks(1);
    });
    // The addresses 0x910, 0x920, 0x930 and 0x940 in decimal. 0x950, which is 2384, is missing
    // because 0xB still holds it. The requests name thread 3, the one 0xA was bound to.
    EXPECT_EQ(first, (std::vector<std::string>{"thread_id=[3] shim_ptr=2320", "thread_id=[3] shim_ptr=2336",
                                                "thread_id=[3] shim_ptr=2352", "thread_id=[3] shim_ptr=2368"}));
    // B goes: its own copy and the shared one, now that nobody else holds it.
    const std::vector<std::string> second =
        freed([] { EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xB, false)); });
    // Nobody has 0xB locked, so its deletion frees the blocks at once: 0x960, which is 2400, kept
    // under string 0x1F00, and then the shared 0x950 under 0x1F01, now without a holder. Both name
    // thread 4.
    EXPECT_EQ(second, (std::vector<std::string>{"thread_id=[4] shim_ptr=2400", "thread_id=[4] shim_ptr=2384"}));
    // Nothing may be left over: neither another request to free nor the removal of the whole
    // process produces one more free.
    EXPECT_TRUE(freed([] {
                    reconciler_object_manager_free_given_back_target_blocks(1);
                    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
                }).empty());
}

TEST_F(Objects, TwoThreadsOfOneShareGroupChangeItsSharedPartInTurn) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    testing::internal::CaptureStdout();
    // The partner 0x99 does not exist. The context is still made, with a message that gives 12 for
    // 0xC, and gets a share group of its own, as the comparison of the groups below shows.
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xC, 0x99, 2, 0, 2, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("with which target-side context [              12] was to "
                                                          "share resources with."),
              std::string::npos);
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 2, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xC, 3, nullptr, nullptr, 0));
    // Each locked and left in turn: a thread holds one context at a time.
    auto sharedOf = [](uint64_t tid) {
        _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, tid);
        _reconciler_context_data_shared* shared = d->data_shared;
        reconciler_object_manager_unlock_context_data(d);
        return shared;
    };
    _reconciler_context_data_shared* groupOfA = sharedOf(1);
    EXPECT_EQ(groupOfA, sharedOf(2));
    EXPECT_NE(groupOfA, sharedOf(3));
    EXPECT_EQ(groupOfA->ref_counter.load(), 2);
    _reconciler_context_data* a = nullptr;
    _reconciler_context_data* b = nullptr;

    // Enough rounds for two unserialised threads to lose updates. With the lock working, the sum
    // is 2 x 20000 = 40000.
    constexpr int kRounds = 20000;
    auto work = [](uint64_t tid) {
        for (int i = 0; i < kRounds; ++i) {
            _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, tid);
            uint32_t v = d->data_shared->name_counters[0];
            d->data_shared->name_counters[0] = v + 1; // a plain read-modify-write: the group lock serialises it
            reconciler_object_manager_unlock_context_data(d);
        }
    };
    // The threads lock different contexts, 0xA and 0xB, so the contexts' own locks would not keep
    // them apart. What serialises the counter is the lock of the group the two have in common.
    std::thread t1(work, 1), t2(work, 2);
    t1.join();
    t2.join();
    a = reconciler_object_manager_lock_context_data(1, 1);
    EXPECT_EQ(a->data_shared->name_counters[0], uint32_t(2 * kRounds));
    reconciler_object_manager_unlock_context_data(a);
    // The group outlives the context that made it.
    ASSERT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false));
    // The test thread's last lookup was 0xA, and it moves on here. The group then has one member
    // and still has the counter of 40000.
    b = reconciler_object_manager_lock_context_data(1, 2);
    EXPECT_EQ(b->data_shared->ref_counter.load(), 1);
    EXPECT_EQ(b->data_shared->name_counters[0], uint32_t(2 * kRounds));
    reconciler_object_manager_unlock_context_data(b);
}

// A share group lists what the target never released when its last context goes; a context
// lists its own framebuffers.
TEST_F(Objects, BringUpAndContextDeletionAreTraced) {
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // SetUp has already done this once, but outside a capture. It is repeated here so that its
    // trace line can be seen.
    reconciler_object_manager_init(false);
    gles(1);
    // On a thread of its own, whose last lookup goes with it: the context's data goes at once.
    std::thread([] {
        ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
        ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
        EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false));
    }).join();
    // The thread has ended by now, so the output holds the whole life of the context, from being
    // added to the release of its data.
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_object_manager_init()\n"), std::string::npos) << out;
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // The manager's end is captured on its own, because its line must be the first one printed.
    reconciler_object_manager_deinit();
    const std::string end = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_EQ(end.find("TRACE [RECONCILER] reconciler_object_manager_deinit()\n"), 0u) << end;
    const size_t context = out.find("TRACE [RECONCILER] _deinit_reconciler_object_manager_context()\n");
    ASSERT_NE(context, std::string::npos) << out;
    // The search starts at the context's own teardown line, so it proves the order: the context
    // first, and its data after it.
    EXPECT_NE(out.find("TRACE [RECONCILER] reconciler_data_model_deinit_reconciler_context_data()\n", context),
              std::string::npos)
        << out;
}

// A process removed whole loses each context as eglDestroyContext would take it, in handle
// order, and only then hears of the displays it never terminated.
TEST_F(Objects, RemovingAProcessDeletesEachContextThenTellsTheDisplaysLeft) {
    // 0xB is added before 0xA so that the order of removal, 0xA first, can be told from the order
    // of adding. 0xA and 0xB are made current and 0xC is not.
    int host = 0, hostA = 0, hostB = 0;
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_display(1, 1, &host, 0x6d));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reconciler_object_manager_update_process_data(1, 1, 0x6d));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &hostB, nullptr, 0xB, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &hostA, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xC, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 4, nullptr, nullptr, 0));
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    std::vector<std::string> lines;
    // Cuts the output into lines and keeps those about deleting a context, about a context no
    // longer valid, and about displays left over. Other trace lines may come between them without
    // disturbing the comparison. A last line without a line break is taken to the end of the text.
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.find("delete_target_context()") != std::string::npos ||
            line.find("no longer considered valid") != std::string::npos || line.find("Memory leaks") != std::string::npos)
            lines.push_back(line);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    // 0xC was never made current: refused, and gone with the record all the same.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "TRACE [RECONCILER] reconciler_object_manager_delete_target_context()",
                         "INFO [RECONCILER] Context [              10] of process [1] is no longer considered valid.",
                         "TRACE [RECONCILER] reconciler_object_manager_delete_target_context()",
                         "INFO [RECONCILER] Context [              11] of process [1] is no longer considered valid.",
                         "TRACE [RECONCILER] reconciler_object_manager_delete_target_context()",
                         "FATAL [RECONCILER] eglTerminate() has not been called. Memory leaks ahead.",
                     }))
        << out;
    EXPECT_FALSE(reconciler_object_manager_has_gles_record(1));
}

// The library's end empties the records: the processes still handled are counted, not taken
// apart context by context through the host and the shim.
TEST_F(Objects, TheLibrarysEndEmptiesTheRecordsLeft) {
    // Leaves a context that is current and a display whose extension record was not released.
    // Removing the process would report both, so their lines can be expected to be absent here.
    int host = 0;
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_display(1, 1, &host, 0x6d));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reconciler_object_manager_update_process_data(1, 1, 0x6d));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, &host, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // Called without deleting the contexts first. The warning counts one process, and the record
    // is gone afterwards.
    reconciler_object_manager_deinit();
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    EXPECT_NE(out.find("WARN [RECONCILER] PID->context data map is not empty. Reconciler exiting with 1 processes "
                       "still handled\n"),
              std::string::npos)
        << out;
    // These lines belong to the orderly removal. If one appears, the end of the library has
    // started to take contexts apart, which would mean calls through the host and the shim.
    for (const char* absent : {"reconciler_object_manager_delete_contexts()", "delete_target_context()",
                               "no longer considered valid", "Memory leaks ahead"})
        EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
    EXPECT_FALSE(reconciler_object_manager_has_gles_record(1));
    // Brought up again, so that TearDown finds a manager to take down.
    reconciler_object_manager_init(false);
}

// Contexts that go with their process are torn down as a deleted one is, each in turn: its
// teardown, then its own data's; a thread's stand-in has none.
TEST_F(Objects, ContextsThatGoWithTheirProcessAreEachTornDown) {
    gles(1);
    // The contexts are made on a thread that ends, so no thread's last lookup holds on to them and
    // their data goes during the call that is being captured. 0xB is not bound to any thread and
    // must be torn down all the same.
    std::thread([] {
        ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
        ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
        ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    }).join();
    std::thread([] { // a thread without a context works on a stand-in
        reconciler_object_manager_unlock_context_data(reconciler_object_manager_lock_context_data(1, 9));
    }).join();
    hostwire_log_level = 6567;
    testing::internal::CaptureStdout();
    // On a thread of its own for the same reason, so that nothing looked up during the removal
    // lives on past the capture.
    std::thread([] { reconciler_object_manager_delete_contexts(); }).join();
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    const std::string teardown = "TRACE [RECONCILER] _deinit_reconciler_object_manager_context()\n";
    const std::string own = "TRACE [RECONCILER] reconciler_data_model_deinit_reconciler_context_data()\n";
    std::vector<std::string> lines;
    // Goes from one trace line to the next and keeps the two kinds of teardown line. Each is
    // compared with its line break, so a longer line that merely begins the same way does not
    // count.
    for (size_t at = 0; (at = out.find("TRACE [RECONCILER] ", at)) != std::string::npos;) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end + 1 - at);
        if (line == teardown || line == own)
            lines.push_back(line);
        at = end;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{teardown, own, teardown, own})) << out;
    EXPECT_EQ(reconciler_object_manager_context_count(1), 0);
}

// The image registry names what it missed: the process, the image, or a sibling type it does
// not keep; an image of a process with no record is still kept, with a warning.
TEST_F(Objects, EglImageMissesAndForeignSiblingTypesPrintTheirLines) {
    gles(31);
    int host = 0;
    // A handle the registry gave out. h + 1 has not been given out yet and serves as the image
    // nobody knows.
    const uint64_t h = reconciler_object_manager_generate_target_egl_image();
    uint32_t texture = 0;
    const uint32_t names[1] = {5};
    char unknownImage[160], unknownProcess[96];
    snprintf(unknownImage, sizeof unknownImage,
             "ERROR [RECONCILER] Could not find descriptor of target-side target egl image [%#lx] for process id "
             "[0000001f]\n",
             (unsigned long)(h + 1));
    snprintf(unknownProcess, sizeof unknownProcess,
             "ERROR [RECONCILER] Could not find process data instance for process id [00000020]\n");
    // The rows share state: the first adds image h to process 31, which the later rows use. The
    // process ids in the expected lines are hexadecimal, 1f for 31 and 20 for 32. Process 33 has
    // no record, yet its image is added.
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        std::string line;
    } cases[] = {
        {"a tracked process adds quietly", [&] { return reconciler_object_manager_add_egl_image(31, &host, h); }, true,
         ""},
        {"an untracked one is warned of", [&] { return reconciler_object_manager_add_egl_image(33, &host, h); }, true,
         "FATAL [RECONCILER] Process id is not tracked by the reconciler!\n"},
        {"service texture of an unknown image",
         [&] { return reconciler_object_manager_get_egl_image_service_texture(31, h + 1, &texture); }, false,
         unknownImage},
        {"service texture of an unknown process",
         [&] { return reconciler_object_manager_get_egl_image_service_texture(32, h, &texture); }, false,
         unknownProcess},
        {"a sibling of a foreign type is still recorded",
         [&] { return reconciler_object_manager_set_egl_image_target_sibling(31, h, 5, 0x0DE1); }, true,
         "ERROR [RECONCILER]   In reconciler_object_manager_set_egl_image_target_sibling: Target sibling type must "
         "be either GL_RENDERBUFFER or GL_TEXTURE. Type passed is 0xde1\n"},
        {"and orphaning one",
         [&] { return reconciler_object_manager_set_egl_image_sibling_orphaned(31, 1, names, 0x8D40, 1); }, false,
         "ERROR [RECONCILER]   In reconciler_object_manager_set_egl_image_sibling_orphaned: Target sibling type must "
         "be either GL_RENDERBUFFER or GL_TEXTURE. Type passed is 0x8d40\n"},
    };
    hostwire_log_level = 6566;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        // An empty expectation means no line of the reconciler at all. The others need only
        // contain the given line, since more may be printed at this level.
        if (c.line.empty())
            EXPECT_EQ(out.find("RECONCILER]"), std::string::npos) << out;
        else
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    hostwire_log_level = 2;
    // The image added for the untracked process 33 can be used: it really was kept, and the
    // warning was not a refusal.
    EXPECT_TRUE(reconciler_object_manager_get_egl_image_service_texture(33, h, &texture));
    reconciler_object_manager_forget_egl_images(31);
    reconciler_object_manager_forget_egl_images(33);
}

// The registry's searches name themselves; a process the object manager does not know is told
// as such (once per name when orphaning), one it knows that made no image yet is not; the
// service-texture list traces only above TRACE.
TEST_F(Objects, EglImageSearchesAreTracedAndTellAnUnknownProcess) {
    gles(34);
    uint64_t handle = 0;
    _reconciler_object_manager_egl_image_data data;
    // Process 35 has no record and 34 has one but no images. Nearly each operation is tried on one
    // of the two, and the messages must tell a missing process from a missing image.
    const int unknown = 35;
    const uint64_t h = 5;
    const uint32_t names[2] = {3, 4};
    // Each of these calls fails, and the whole output is compared at TRACE level. The operation's
    // own line comes first and its reason, if there is one, after it.
    struct Case {
        const char* what;
        std::function<bool()> call;
        std::string printed;
    } cases[] = {
        {"the image of a sibling, a known process",
         [&] { return reconciler_object_manager_get_egl_image(34, 3, 0x1702, &handle); },
         "TRACE [RECONCILER] reconciler_object_manager_get_egl_image\n"
         "DEBUG [RECONCILER] Did not find eglImage descriptor given EGLImage target sibling [3]. This may mean the "
         "EGLImage has yet to be exported via glEGLImageTargetTexture2DOES\n"},
        {"the image of a sibling, an unknown process",
         [&] { return reconciler_object_manager_get_egl_image(unknown, 3, 0x1702, &handle); },
         "TRACE [RECONCILER] reconciler_object_manager_get_egl_image\n"
         "ERROR [RECONCILER] Cannot find process data for Process ID 35\n"},
        {"a record, an unknown process",
         [&] { return reconciler_object_manager_get_egl_image_data(&unknown, &h, &data); },
         "TRACE [RECONCILER] reconciler_object_manager_get_egl_image_data\n"
         "ERROR [RECONCILER] Cannot find process data for Process ID 35\n"},
        {"orphaning in an unknown process",
         [&] { return reconciler_object_manager_set_egl_image_sibling_orphaned(unknown, 1, names, 0x1702, 2); },
         "TRACE [RECONCILER] reconciler_object_manager_set_egl_image_sibling_orphaned\n"
         "ERROR [RECONCILER] Cannot find process data for Process ID 35\n"
         "ERROR [RECONCILER] Cannot find process data for Process ID 35\n"},
        {"orphaning in a known process without images",
         [&] { return reconciler_object_manager_set_egl_image_sibling_orphaned(34, 1, names, 0x1702, 2); },
         "TRACE [RECONCILER] reconciler_object_manager_set_egl_image_sibling_orphaned\n"},
        // A process the object manager knows misses the image, one it does not the process.
        {"a setter, a known process without images",
         [&] { return reconciler_object_manager_set_egl_image_target(34, h, 0x3140); },
         "TRACE [RECONCILER] reconciler_object_manager_set_egl_image_target\n"
         "ERROR [RECONCILER] Cannot find eglImageKHR descriptor for target eglImageKHR [0x5]\n"},
        {"the service texture, a known process without images",
         [&] {
             uint32_t texture = 0;
             return reconciler_object_manager_get_egl_image_service_texture(34, h, &texture);
         },
         "TRACE [RECONCILER] reconciler_object_manager_get_egl_image_service_texture\n"
         "ERROR [RECONCILER] Could not find descriptor of target-side target egl image [0x5] for process id "
         "[00000022]\n"},
        {"the host image, an unknown process",
         [&] {
             void* image = nullptr;
             return reconciler_object_manager_get_host_egl_image(unknown, h, &image);
         },
         "TRACE [RECONCILER] reconciler_object_manager_get_host_egl_image\n"
         "ERROR [RECONCILER] Could not find process data instance for process id [00000023]\n"},
        // Image 0 is the null image only for a process the registry knows.
        {"the host image of handle 0, an unknown process",
         [&] {
             void* image = nullptr;
             return reconciler_object_manager_get_host_egl_image(unknown, 0, &image);
         },
         "TRACE [RECONCILER] reconciler_object_manager_get_host_egl_image\n"
         "ERROR [RECONCILER] Could not find process data instance for process id [00000023]\n"},
        {"postponing, a known process without images",
         [&] { return reconciler_object_manager_set_egl_image_delete_postponed(34, 1, 0, h); },
         "TRACE [RECONCILER] reconciler_object_manager_set_egl_image_delete_postponed\n"
         "ERROR [RECONCILER] Cannot find eglImageKHR descriptor for target eglImageKHR [0x5]\n"},
        {"a sibling of another type, traced first",
         [&] { return reconciler_object_manager_set_egl_image_target_sibling(34, h, 3, 0x1234); },
         "TRACE [RECONCILER] reconciler_object_manager_set_egl_image_target_sibling\n"
         "ERROR [RECONCILER]   In reconciler_object_manager_set_egl_image_target_sibling: Target sibling type must be "
         "either GL_RENDERBUFFER or GL_TEXTURE. Type passed is 0x1234\n"
         "ERROR [RECONCILER] Cannot find eglImageKHR descriptor for target eglImageKHR [0x5]\n"},
    };
    int host = 0;
    // Points at something, so that the null expected for image 0 must really be written by the
    // lookup.
    void* image = &host;
    EXPECT_TRUE(reconciler_object_manager_get_host_egl_image(34, 0, &image));
    EXPECT_EQ(image, nullptr) << "a known process's image 0, never registered";
    hostwire_log_level = 6567;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        // Orphaning takes two names here, so in the unknown process the complaint comes twice,
        // once for each name. In the known process without images it prints just its trace line.
        EXPECT_FALSE(c.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    // Still at level 6567, where the other operations trace. The service-texture list must stay
    // silent there.
    testing::internal::CaptureStdout();
    reconciler_object_manager_set_image_sibling(0x3140, 12);
    EXPECT_TRUE(reconciler_object_manager_is_image_sibling(0x3140, 12));
    reconciler_object_manager_delete_image_sibling(0x3140, 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Above TRACE each names itself, and each takes the thread-data lock, the one a thread's
    // EGL error is kept under (the sections tell their entries at that level).
    hostwire_log_level = 6568;
    testing::internal::CaptureStdout();
    // This call is made for its output: it takes the thread-data lock, and its trace tells the
    // address of that lock, which differs from run to run. It needs no record of process 1 to
    // succeed.
    EXPECT_TRUE(reconciler_object_manager_set_egl_error(1, 1, 0x3001));
    const std::string error = testing::internal::GetCapturedStdout();
    const size_t at = error.find("critical_section_enter(cs=[");
    ASSERT_NE(at, std::string::npos) << error;
    // The text searched for is 27 characters long and ends in an opening bracket, so adding 26
    // lands on the bracket itself. The cut then includes the closing one, which gives the address
    // with both brackets.
    const std::string cs = error.substr(at + 26, error.find(']', at) + 1 - (at + 26)); // "[0x...]"
    std::string held;
    // Builds the four lines that one locked section prints: the beginning and end of entering,
    // then the beginning and end of leaving. Each list operation must print its name followed by
    // these four.
    for (const char* step : {"enter", "leave"})
        for (const char* end : {"enter", "leave"})
            held += std::string("TRACE [RECONCILER] critical_section_") + step + "(cs=" + cs + ") " + end + "\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_is_image_sibling(0x3140, 12));
    reconciler_object_manager_delete_image_sibling(0x3140, 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TRACE [RECONCILER] reconciler_object_manager_is_image_sibling\n" +
                                                          held +
                                                          "TRACE [RECONCILER] reconciler_object_manager_delete_image_sibling\n" +
                                                          held);
    hostwire_log_level = 2;
}

// The service-texture list outlives the processes and goes with the object manager.
TEST_F(Objects, TheServiceTextureListGoesWithTheObjectManager) {
    gles(37);
    reconciler_object_manager_set_image_sibling(0x3140, 12);
    // Dropping the process's images leaves the list alone, since the list is not kept by process.
    // The texture is still found afterwards.
    reconciler_object_manager_forget_egl_images(37);
    EXPECT_TRUE(reconciler_object_manager_is_image_sibling(0x3140, 12)) << "kept when a process ends";
    reconciler_object_manager_delete_contexts();
    reconciler_object_manager_deinit();
    // Brought up again, both to ask the question below and for TearDown. An entry found now would
    // have come from the manager that has ended.
    reconciler_object_manager_init(false);
    EXPECT_FALSE(reconciler_object_manager_is_image_sibling(0x3140, 12));
}

// An image the target destroyed while a texture still uses it moves to its handle with a
// generation in the top 16 bits: the handle is free for a new image at once, and the texture's
// search still finds the old one, which answers under that key.
TEST_F(Objects, APostponedImageIsStillFoundByItsSibling) {
    gles(36);
    // Two images go the same way one after the other, so that two generations can be compared.
    const uint64_t handles[2] = {7, 9};
    uint64_t keys[2] = {};
    // Each round adds an image, gives it a buffer and a texture as its sibling, postpones its
    // deletion, and then looks for it through the texture. The values depend on i, so the two
    // images cannot be mistaken for each other.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(reconciler_object_manager_add_egl_image(36, reinterpret_cast<void*>(0x100 + i), handles[i]));
        ASSERT_TRUE(reconciler_object_manager_set_egl_image_target(36, handles[i], 0x3140));
        winsys_buffer_object_descriptor b{};
        b.width = 16 + i;
        ASSERT_TRUE(reconciler_object_manager_set_egl_image_native_window_buffer_parameters(36, handles[i], 0x500 + i, b));
        ASSERT_TRUE(reconciler_object_manager_set_egl_image_target_sibling(36, handles[i], 20 + i, 0x1702));
        ASSERT_TRUE(reconciler_object_manager_set_egl_image_delete_postponed(36, 1, 0, handles[i]));
        // From here on the key found through the texture is the way to the old image, as its
        // handle no longer leads to it.
        ASSERT_TRUE(reconciler_object_manager_get_egl_image(36, 20 + i, 0x1702, &keys[i]));
        // Keeps the lower 48 bits of the key, which must still be the handle: with generation g,
        // image 7 has the key g x 2^48 + 7.
        EXPECT_EQ(keys[i] & ((uint64_t(1) << 48) - 1), handles[i]);
        uint64_t client = 0;
        winsys_buffer_object_descriptor got{};
        ASSERT_TRUE(reconciler_object_manager_get_winsys_buffer_parameters(36, keys[i], &client, &got));
        EXPECT_EQ(client, uint64_t(0x500 + i));
        EXPECT_EQ(got.width, uint32_t(16 + i));
        void* host = nullptr;
        ASSERT_TRUE(reconciler_object_manager_get_host_egl_image(36, keys[i], &host));
        EXPECT_EQ(host, reinterpret_cast<void*>(0x100 + i));
        // The plain handle misses at once, while the key just above still gives the host image.
        EXPECT_FALSE(reconciler_object_manager_get_host_egl_image(36, handles[i], &host)) << "the handle names none";
    }
    // The generation is the part above bit 48. It must not be 0, or the key would equal the bare
    // handle and clash with a new image under it.
    EXPECT_EQ((keys[1] >> 48), (keys[0] >> 48) + 1) << "generations count up";
    EXPECT_NE(keys[0] >> 48, 0u);
    EXPECT_EQ(reconciler_object_manager_postponed_egl_image_count(36), 2u);
    // A new image under the old handle is its own.
    ASSERT_TRUE(reconciler_object_manager_add_egl_image(36, reinterpret_cast<void*>(0x200), handles[0]));
    void* host = nullptr;
    ASSERT_TRUE(reconciler_object_manager_get_host_egl_image(36, handles[0], &host));
    EXPECT_EQ(host, reinterpret_cast<void*>(0x200));
}

TEST_F(Objects, TheLastContextOfAShareGroupListsWhatWasNeverReleased) {
    gles(1);
    hostwire_log_level = 3;
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 2, nullptr, nullptr, 0));
    // On a thread of its own, so no lookup of this one keeps the context.
    std::thread([] {
        _reconciler_context_data* a = reconciler_object_manager_lock_context_data(1, 1);
        // Naming an entry with the index operator is enough to create it, with its default state.
        // Framebuffers belong to the context, and the other kinds to the part it shares with 0xB.
        a->nonshared.framebuffers[4];
        a->data_shared->buffers[7];
        a->data_shared->textures[9];
        a->data_shared->renderbuffers[2];
        a->data_shared->shaders[5];
        // Counts above 1 stand for objects still in use elsewhere. In the expected output just
        // program 8 is named among programs and shaders; program 3 goes without a line.
        a->data_shared->shaders[6].ref_counter = 2; // attached to program 3 as well
        a->data_shared->programs[3].attachedShaders = {6};
        a->data_shared->programs[8].ref_counter = 2; // in use
        reconciler_object_manager_unlock_context_data(a);
    }).join();
    // 0xA goes first and lists its own framebuffer alone, because 0xB still uses the shared part.
    // With 0xB the last member goes, and the shared kinds are listed: buffers, programs,
    // renderbuffers, then textures.
    struct Step {
        uint64_t context;
        std::string printed;
    } steps[] = {
        {0xA, "WARN [RECONCILER] There were unreleased framebuffer objects at the time of context deletion:\n"
              "WARN [RECONCILER] 0. Framebuffer Object with GLES id: [4]\n"},
        {0xB, "WARN [RECONCILER] There were unreleased buffer objects at the time of context deletion:\n"
              "WARN [RECONCILER] 0. Buffer Object with GLES id: [7]\n"
              "WARN [RECONCILER] There were unreleased program objects at the time of shared data deletion:\n"
              "WARN [RECONCILER] 0. Program Object with GLES id: [8]\n"
              "WARN [RECONCILER] There were unreleased renderbuffer objects at the time of context deletion:\n"
              "WARN [RECONCILER] 0. Renderbuffer Object with GLES id: [2]\n"
              "WARN [RECONCILER] There were unreleased texture objects at the time of shared data deletion:\n"
              "WARN [RECONCILER] 0. Texture Object with GLES id: [9]\n"},
    };
    for (const Step& step : steps) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, step.context, false));
        std::string out = testing::internal::GetCapturedStdout();
        std::string warnings;
        // Collects the warnings and leaves out whatever else is printed, each line with its line
        // break, to compare them in order as one text.
        for (size_t at = out.find("WARN "); at != std::string::npos; at = out.find("WARN ", at + 1))
            warnings += out.substr(at, out.find('\n', at) + 1 - at);
        EXPECT_EQ(warnings, step.printed) << out;
    }
}

// A context that goes lets go of the program it used: deleted by the target while in use, the
// program and the shaders attached only to it leave the share group with the context.
TEST_F(Objects, ADeletedContextReleasesTheProgramItUsed) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xB, 0xA, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 1, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xB, 2, nullptr, nullptr, 0));
    std::thread([] {
        _reconciler_context_data* a = reconciler_object_manager_lock_context_data(1, 1);
        // Sets up the counts by hand. Shader 4 and program 3 start at 1; attaching and using raise
        // each to 2; the two deletions by the target bring each back to 1, so both still exist
        // when the context goes.
        a->data_shared->shaders[4].ref_counter = 1;
        a->data_shared->programs[3].ref_counter = 1;
        a->data_shared->programs[3].attachedShaders = {4};
        auto shader = a->data_shared->shaders.find(4);
        auto program = a->data_shared->programs.find(3);
        reconciler_data_model_ref_counter_retain_shader_object(a, &shader);   // attached
        reconciler_data_model_ref_counter_retain_program_object(a, &program); // glUseProgram
        // The context's note of the program it uses. It is what lets the deletion of the context
        // give back the reference taken for that use.
        a->current_program = 3;
        reconciler_data_model_ref_counter_release_program_object(a, &program); // glDeleteProgram: still in use
        reconciler_data_model_ref_counter_release_shader_object(a, &shader);   // glDeleteShader: still attached
        EXPECT_EQ(a->data_shared->programs.count(3), 1u);
        reconciler_object_manager_unlock_context_data(a);
    }).join();
    // Giving back the use brings program 3 from 1 to 0, so it is removed, and removing it takes
    // the last reference of the attached shader 4.
    EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false));
    std::thread([] {
        // Looks through 0xB, which keeps the share group alive. The entries are therefore missing
        // because they were released, and not because the whole group went.
        _reconciler_context_data* b = reconciler_object_manager_lock_context_data(1, 2);
        EXPECT_EQ(b->data_shared->programs.count(3), 0u);
        EXPECT_EQ(b->data_shared->shaders.count(4), 0u);
        reconciler_object_manager_unlock_context_data(b);
    }).join();
}

TEST_F(Objects, ACallEndingWithItsContextStillLockedStopsTheProgram) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 3, nullptr, nullptr, 0));
    // Unlocked: passes.
    reconciler_object_manager_unlock_context_data(reconciler_object_manager_lock_context_data(1, 3));
    // Returns normally when the thread's context is not locked. This shows that the stop expected
    // below comes from the lock and not from the check itself.
    reconciler_object_manager_verify_context_data_lock(1, 3);
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which is the reliable way once threads may exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The lock is taken inside the statement, in the child process, so the test's own process
    // holds nothing when TearDown runs.
    EXPECT_DEATH(
        {
            reconciler_object_manager_lock_context_data(1, 3);
            reconciler_object_manager_verify_context_data_lock(1, 3);
        },
        "internal error: critical_section_verify");
}

// Asking a process's target display makes no record: a process nobody knows is told so, and
// stays unknown; one known by its first message but without displays is a plain miss.
TEST_F(Objects, ATargetDisplayLookupMakesNoProcessRecord) {
    int host = 0;
    uint64_t target = 0;
    bool initialised = false;
    testing::internal::CaptureStdout();
    // Process 77, printed as 4d, is unknown. The second question must give the same message as the
    // first: if the first had made a record, the second would miss in another way.
    EXPECT_FALSE(reconciler_object_manager_get_target_display(77, &host, &target));
    EXPECT_FALSE(reconciler_object_manager_get_display_initialized_state(77, 0x91, &initialised));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] Could not find process data instance for process id [0000004d]\n"
              "ERROR [RECONCILER] Could not find process data instance for process id [0000004d]\n");
    // With a record but no displays the lookup fails without a message, as this is an ordinary
    // answer and no mistake.
    gles(78);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_target_display(78, &host, &target));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A process known only by its own messages has workers but no record: that is told, and
    // neither lookup makes one.
    _reconciler_context_worker* worker = nullptr;
    // Type 7 is below the GLES range, so it gives process 90 a worker and no record. A lookup must
    // therefore report it like an unknown process, printed as 5a.
    ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(90, 1, 7, &worker));
    std::string text;
    uint64_t address = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_target_display(90, &host, &target));
    EXPECT_FALSE(reconciler_object_manager_get_target_client_extension_region(90, &text, &address));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR [RECONCILER] Could not find process data instance for process id [0000005a]\n"
              "ERROR [RECONCILER] Could not find target client extension region for pid\n");
    EXPECT_FALSE(reconciler_object_manager_has_gles_record(90));
}

// A process-wide mapping to no host display is found, and told, but lends nothing.
TEST_F(Objects, AGlobalMappingToNoHostDisplayIsFoundButLendsNothing) {
    gles(91);
    ASSERT_TRUE(reconciler_object_manager_global_display_mapping_add(0x55, nullptr));
    hostwire_log_level = 6566;
    // Points at itself, a value that no lookup would return. It must be unchanged after the failed
    // call, so the null display is not written to the caller's variable.
    void* got = &got;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_host_display(91, 1, 0x55, &got));
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 2;
    // The DEBUG line says the mapping was found with a null display, and the ERROR line that there
    // is no host display all the same. Both are needed to tell this state from a mapping that does
    // not exist.
    EXPECT_EQ(out, "DEBUG [RECONCILER] Found global host-side<=>target-side mapping and get host-side display [0] by "
                   "target-side display [0x55]!\n"
                   "ERROR [RECONCILER] Could not find host-side display for target-side display [0x55] for process id "
                   "[0x0000005b]\n");
    EXPECT_EQ(got, &got);
    // An entry with a null display is still an entry: it can be deleted like another one, and no
    // later case finds it.
    EXPECT_TRUE(reconciler_object_manager_global_display_mapping_delete(0x55));
}

// Only the default native display has a target display: any other is a caller's error that stops.
TEST_F(Objects, ATargetDisplayOfAnotherNativeDisplayStops) {
    int host = 0;
    // Native display 0 is the default one and gets a handle. The 5 below breaks the condition that
    // the stop message quotes.
    EXPECT_NE(reconciler_object_manager_generate_target_display(1, 0, &host), 0u);
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The expected text is a regular expression, so the brackets of the quoted condition are
    // escaped.
    EXPECT_DEATH(reconciler_object_manager_generate_target_display(1, 5, &host),
                 "internal error: native_display == \\(_egl_native_display_type\\) "
                 "\\(static_cast<EGLNativeDisplayType>\\(0\\)\\)");
}

#ifndef NDEBUG
TEST_F(Objects, TakingAContextLockUnderTheRegistryLockStops) {
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Fixes the order of the two locks: a thread that already has the registry lock must not take
    // a context's lock. The opposite order is in use, as a handler calls registry operations while
    // its context is locked. The case is compiled only where NDEBUG is not defined.
    EXPECT_DEATH(
        {
            reconciler_object_manager_lock_process_data();
            reconciler_object_manager_lock_context_data_by_target_context(1, 0xA);
        },
        "lock order");
}
#endif

} // namespace

namespace {

TEST_F(Objects, TheServiceContextIsMadeOnceOnTheHostAndLentToOneThreadAtATime) {
    startOnTheHost();
    gles(1);
    testing::internal::CaptureStdout();
    void *draw = nullptr, *read = nullptr, *context = nullptr;
    // Before the initialisation there is nothing to lend, and the call fails with a message
    // instead of making the context itself.
    EXPECT_FALSE(reconciler_object_manager_checkout_service_host_egl_context(1, 5, nullptr, &draw, &read, &context));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("A service context does not exist on the host for process 1"),
              std::string::npos);
    // A process without a record gets none, silently; the host display is the one the process's
    // eglInitialize set up, so the context is made on it without initialising it again.
    ASSERT_FALSE(recon::egl::hostConfigs().empty());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_initialize_service_host_egl_context(77));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (uint32_t call : {CALL_HOST_eglInitialize, CALL_HOST_eglCreateContext})
        reconciler_test_support_get_and_reset_hostside_call_counter(call);
    ASSERT_TRUE(reconciler_object_manager_initialize_service_host_egl_context(1));
    EXPECT_EQ(reconciler_test_support_get_and_reset_hostside_call_counter(CALL_HOST_eglInitialize), 0u);
    EXPECT_EQ(reconciler_test_support_get_and_reset_hostside_call_counter(CALL_HOST_eglCreateContext), 1u);
    ASSERT_TRUE(reconciler_object_manager_checkout_service_host_egl_context(1, 5, nullptr, &draw, &read, &context));
    EXPECT_NE(context, nullptr);
    EXPECT_NE(draw, nullptr);
    // One pixel buffer serves both for drawing and for reading.
    EXPECT_EQ(draw, read);
    // A second initialisation keeps the lent context.
    ASSERT_TRUE(reconciler_object_manager_initialize_service_host_egl_context(1));
    void *draw2 = nullptr, *read2 = nullptr, *context2 = nullptr;
    // The same thread may check the context out again while it has it. Thread 6 is refused further
    // down because another thread holds it.
    ASSERT_TRUE(reconciler_object_manager_checkout_service_host_egl_context(1, 5, nullptr, &draw2, &read2, &context2));
    EXPECT_EQ(context2, context);
    // The context is real: it becomes current on the host with its pixel buffer, on the
    // configuration of the host list's first entry.
    // The display it was made on is the library's, whatever platform it chose (surfaceless
    // without a display and EGL_PLATFORM), not the host's default.
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    EGLDisplay display = recon::egl::defaultHostDisplay();
    // Tries the context on the host with exactly the handles that were lent, and then lets it go
    // so that nothing of it stays current on this thread.
    EXPECT_EQ(egl->eglMakeCurrent(display, draw, read, context), EGLBoolean(EGL_TRUE));
    EGLint id = 0;
    ASSERT_TRUE(egl->eglQueryContext(display, context, EGL_CONFIG_ID, &id));
    ASSERT_FALSE(recon::egl::hostConfigs().empty());
    EXPECT_EQ(id, recon::egl::hostConfigs().front().configId);
    egl->eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_checkout_service_host_egl_context(1, 6, nullptr, &draw2, &read2, &context2));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Multiple threads may be attempting to access the Reconciler service context!"),
              std::string::npos);
    // A check-in frees the context whichever thread makes it.
    testing::internal::CaptureStdout();
    // One check-in is enough although thread 5 checked the context out twice, so checkouts are not
    // counted. Thread 6 can take it right after.
    EXPECT_TRUE(reconciler_object_manager_checkin_service_host_egl_context(1, 6));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(reconciler_object_manager_checkout_service_host_egl_context(1, 6, nullptr, &draw2, &read2, &context2));
    // Thread 5 gives back what thread 6 holds, and thread 7 then gets the context. The caller's
    // own order of checkout and check-in is what keeps two threads apart.
    EXPECT_TRUE(reconciler_object_manager_checkin_service_host_egl_context(1, 5));
    EXPECT_TRUE(reconciler_object_manager_checkout_service_host_egl_context(1, 7, nullptr, &draw2, &read2, &context2));
    EXPECT_TRUE(reconciler_object_manager_checkin_service_host_egl_context(1, 7));
    // The process goes while the host libraries are still loaded. They are let go after it.
    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
    reconciler_imports_deinit();
}

} // namespace

namespace {

// Configuration look-ups on the host's own list: each tells a miss in its own words, fails at
// once under its number (two answer a queued fake instead), and a forced host configuration is
// the host record asked for.
// The exported lookups answer attribute by attribute; the tests compare whole records.
static bool configData(int pid, uint64_t display, uint64_t config, bool host, _reconciler_object_manager_config* c) {
    // The attributes come back through separate pointers in this fixed order, with red after
    // samples. Nothing but the position tells which is which, so two swapped arguments could
    // compile and give wrong answers.
    return reconciler_object_manager_get_config_data(pid, 1, display, config, host, &c->alpha, &c->blue, &c->depth,
                                                     &c->green, &c->samples, &c->red, &c->stencil, &c->configId);
}
static bool hostConfigData(void* config, _reconciler_object_manager_config* c) {
    // Unlike the lookup by target configuration this one has no place for the configuration id, so
    // configId in c keeps its old value. The process is fixed at 50, the one the case below uses.
    return reconciler_object_manager_get_host_config_data(50, config, &c->alpha, &c->blue, &c->depth, &c->green,
                                                          &c->samples, &c->red, &c->stencil);
}

TEST_F(Objects, ConfigurationLookupsAnswerInTheirOwnWords) {
    startOnTheHost();
    gles(50);
    // The display has no host display of its own here. The configurations are still found, since
    // they come from the library's list of the host.
    ASSERT_TRUE(reconciler_object_manager_add_display(50, 1, nullptr, 0x70));
    const std::vector<_reconciler_object_manager_config>& host = recon::egl::hostConfigs();
    ASSERT_FALSE(host.empty());
    // Row 9 (RGBA8888, depth 24, stencil 8) is served here, row 2 (RGB565 with 16 samples) not.
    void* served = nullptr;
    // Gives the host's own configuration for row 9. The pointer is kept for the steps below, which
    // read its data and look for a different one in the host list.
    ASSERT_TRUE(reconciler_object_manager_get_host_config(50, 1, 0x70, 9, &served));
    ASSERT_NE(served, nullptr);
    _reconciler_object_manager_config c;
    int32_t bpp = 0;
    EXPECT_TRUE(reconciler_object_manager_get_target_config_bpp(50, 1, 0x70, 9, &bpp));
    EXPECT_EQ(bpp, 32);
    EXPECT_TRUE(hostConfigData(served, &c));
    // The channels are added up instead of being compared one by one: 8 x 4 = 32, the same as the
    // bits reported for the row.
    EXPECT_EQ(c.red + c.green + c.blue + c.alpha, 32);
    uint64_t byId = 0;
    EXPECT_TRUE(reconciler_object_manager_get_target_config_by_id(50, 1, 0x70, 9, &byId));
    EXPECT_EQ(byId, 9u);
    // Whole outputs again. Two rows fail in process 51, which has no record, and each prints two
    // lines. The row for &c passes the address of a local variable, which is no host
    // configuration, and must miss without a message.
    struct Miss {
        const char* what;
        std::function<bool()> call;
        std::string printed; // whole
    } misses[] = {
        {"the data in an unknown process",
         [&] { return configData(51, 0x70, 9, false, &c); },
         "ERROR [RECONCILER] Cannot find process data for process id=51.\n"
         "ERROR [RECONCILER] Could not find process data instance for process id [00000033]\n"},
        {"a choice in an unknown process, before its display is translated",
         [&] {
             int32_t n = 0;
             // The list holds its end mark alone, so it asks for no attribute. The process is
             // unknown, and the messages about it are expected before one about display 0x71,
             // which is unknown too.
             const int32_t any[] = {0x3038};
             return reconciler_object_manager_egl_choose_config_for_target(51, 1, 0x71, any, nullptr, 0, &n);
         },
         "ERROR [RECONCILER] Cannot find process data for process id=51.\n"
         "ERROR [RECONCILER] Could not find process data instance for process id [51]\n"},
        {"the bits of a row the host does not serve",
         [&] { return reconciler_object_manager_get_target_config_bpp(50, 1, 0x70, 2, &bpp); },
         "ERROR [RECONCILER] EGLConfig [0x2] was not recognized as a valid target-side EGLConfig instance for EGLDisplay "
         "[0x70] for target process [50]\n"},
        {"the host record of no host configuration",
         [&] { return hostConfigData(&c, &c); }, ""},
        {"an id no served row has", [&] { return reconciler_object_manager_get_target_config_by_id(50, 1, 0x70, 4, &byId); },
         ""},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), m.printed);
    }
    void* got = nullptr;
    // Each call is made twice: first with a queued failure, which it must report, then with the
    // number off, when it must succeed. So the failure was the queued one and left nothing behind.
    struct Numbered {
        uint32_t hook;
        std::function<bool()> call;
    } numbered[] = {
        {13, [&] { return configData(50, 0x70, 9, false, &c); }},
        {23, [&] { return reconciler_object_manager_get_host_config(50, 1, 0x70, 9, &got); }},
        {24, [&] { return hostConfigData(served, &c); }},
        {32, [&] { return reconciler_object_manager_get_target_config_bpp(50, 1, 0x70, 9, &bpp); }},
    };
    for (const Numbered& n : numbered) {
        SCOPED_TRACE(n.hook);
        reconciler_test_support_enable_internal_call_fail(n.hook, true);
        ASSERT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(n.hook, true));
        EXPECT_FALSE(n.call());
        reconciler_test_support_enable_internal_call_fail(n.hook, false);
        EXPECT_TRUE(n.call());
    }
    // Both answers are queued before either call. They are kept by number, so each call takes its
    // own: a pointer of eight bytes for 23 and a number of four bytes for 32.
    reconciler_test_support_enable_fake_reconciler_internal_calls(true);
    const uint8_t yes = 1;
    void* fakeConfig = &c;
    const int32_t fakeBits = 12;
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(23, &yes, 1, &fakeConfig, 8, nullptr);
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(32, &yes, 1, &fakeBits, 4, nullptr);
    EXPECT_TRUE(reconciler_object_manager_get_host_config(50, 1, 0x70, 9, &got));
    EXPECT_EQ(got, fakeConfig);
    EXPECT_TRUE(reconciler_object_manager_get_target_config_bpp(50, 1, 0x70, 9, &bpp));
    EXPECT_EQ(bpp, 12);
    reconciler_test_support_enable_fake_reconciler_internal_calls(false);

    // A forced host configuration: the host record a served row asks for is the forced one.
    const _reconciler_object_manager_config* other = nullptr;
    for (const _reconciler_object_manager_config& h : host)
        if (h.host != served)
            other = &h;
    ASSERT_NE(other, nullptr);
    // The setting takes the host's configuration id, not the row number. With it, row 9 must
    // answer with the forced id, and without it no longer, so the setting is read at each lookup.
    useSettings("forceHostEGLConfigID " + std::to_string(other->configId) + "\n");
    ASSERT_TRUE(configData(50, 0x70, 9, true, &c));
    EXPECT_EQ(c.configId, other->configId);
    useSettings("");
    ASSERT_TRUE(configData(50, 0x70, 9, true, &c));
    EXPECT_NE(c.configId, other->configId);
    reconciler_object_manager_delete_all_contexts_for_pid(50, false);
    reconciler_imports_deinit();
}

TEST_F(Objects, TheFirstMakeCurrentFillsTheContextFromTheHostContext) {
    startOnTheHost();
    gles(1);
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    ASSERT_TRUE(reconciler_object_manager_initialize_service_host_egl_context(1));
    void *draw = nullptr, *read = nullptr, *context = nullptr;
    // The service context is borrowed to act as the host side of target context 0xA, as it is a
    // real one with a known drawing size.
    ASSERT_TRUE(reconciler_object_manager_checkout_service_host_egl_context(1, 5, nullptr, &draw, &read, &context));
    EGLDisplay display = recon::egl::defaultHostDisplay(); // the service context's
    // Made current on the host before the bind below, which asks the host for limits and state.
    // Such questions go to whatever context is current on the calling thread.
    ASSERT_EQ(egl->eglMakeCurrent(display, draw, read, context), EGLBoolean(EGL_TRUE));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, context, nullptr, 0xA, 0, 3, 0, 3, 2));
    // The first make-current of 0xA. This is the step that fills the data; adding the context has
    // not asked the host anything yet.
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 5, nullptr, nullptr, 0));
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, 5);
    EXPECT_TRUE(d->initialized);
    EXPECT_EQ(d->viewport[2], 16); // the 16 x 16 pixel buffer
    EXPECT_EQ(d->viewport[3], 16);
    EXPECT_EQ(d->scissor[2], 16);
    EXPECT_GE(d->target_constants.max_combined_texture_image_units, 8u);
    EXPECT_GE(d->target_constants.max_vertex_attribs, 8u);
    // The formats must be kept in ascending order whatever order the host lists them in.
    EXPECT_TRUE(std::is_sorted(d->target_constants.compressed_formats.begin(),
                               d->target_constants.compressed_formats.end()));
    EXPECT_EQ(d->cull_face, 0x0405u);
    EXPECT_EQ(d->depth_func, 0x0201u);
    EXPECT_EQ(d->pack_alignment, 4);
    // Every unit records its four targets at texture 0, and no unit beyond the count is made.
    const std::map<uint32_t, uint32_t> unbound = {
        {0x0DE1 /* GL_TEXTURE_2D */, 0}, {0x806F /* GL_TEXTURE_3D */, 0},
        {0x8513 /* GL_TEXTURE_CUBE_MAP */, 0}, {0x8C1A /* GL_TEXTURE_2D_ARRAY */, 0}};
    // The number of units is checked before the loop. The index operator in it would create a
    // missing unit, so a check of the size afterwards could prove nothing.
    ASSERT_EQ(d->texture_bindings.size(), size_t(d->target_constants.max_combined_texture_image_units));
    for (uint32_t i = 0; i < d->target_constants.max_combined_texture_image_units; ++i)
        EXPECT_EQ(d->texture_bindings[0x84C0 + i], unbound) << "unit " << i;
    // The default vertex array is made with its attributes for the context's limit.
    ASSERT_EQ(d->nonshared.vertexArrays.count(0), 1u);
    const _reconciler_vertex_array_object_descriptor& zero = d->nonshared.vertexArrays[0];
    EXPECT_EQ(zero.host, 0u);
    EXPECT_EQ(zero.attributes.size(), size_t(d->target_constants.max_vertex_attribs));
    for (const auto& a : zero.attributes) {
        EXPECT_EQ(a.second.type, 0x1406u) << a.first;
        EXPECT_EQ(a.second.size, 4) << a.first;
    }
    // Taken apart in the opposite order: the data is unlocked, the context released on the host,
    // the service context given back, and then the process and the host libraries go.
    reconciler_object_manager_unlock_context_data(d);
    egl->eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    reconciler_object_manager_checkin_service_host_egl_context(1, 5);
    reconciler_object_manager_delete_all_contexts_for_pid(1, false);
    reconciler_imports_deinit();
}

// A host that refuses every limit query: each of the five names its own line, in order, and the
// context keeps its initial values.
hostwire_gles_imports refusingGles() {
    // A GL table with two working entries and the rest empty. The query writes nothing to its
    // output, and the error function gives the same error each time, however often it is asked.
    hostwire_gles_imports g{};
    g.glGetIntegerv = [](GLenum, GLint*) {};
    g.glGetError = []() -> GLenum { return GL_INVALID_ENUM; };
    return g;
}

TEST_F(Objects, AHostRefusingTheLimitsIsToldQueryByQuery) {
    // A copy of the whole table, not the pointer: the table behind the pointer is what the next
    // lines replace, and the copy is what puts it back.
    const hostwire_gles_imports saved = *reconciler_imports_get_gles_ptrs();
    const hostwire_gles_imports refusing = refusingGles();
    hostwire_set_imports_init(nullptr, &refusing);
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    testing::internal::CaptureStdout();
    // Succeeds in spite of the failing queries: a host without answers does not keep the context
    // from becoming current.
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 5, nullptr, nullptr, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_set_imports_init(nullptr, &saved);
    // The whole output in order: the five failed queries, then the extensions, then the warning
    // that 0 texture units are fewer than 8.
    EXPECT_EQ(out, "ERROR [RECONCILER] Failed to retrieve GL_SCISSOR_BOX pname value on host side\n"
                   "ERROR [RECONCILER] Failed to retrieve GL_VIEWPORT pname value on host side\n"
                   "ERROR [RECONCILER] Failed to retrieve GL_NUM_COMPRESSED_TEXTURE_FORMATS pname value on host side\n"
                   "ERROR [RECONCILER] Failed to retrieve GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS pname value on host "
                   "side\n"
                   "ERROR [RECONCILER] Failed to retrieve GL_MAX_VERTEX_ATTRIBS pname value on host side\n"
                   // the context's GL extensions are asked next, of a host that tells none
                   "ERROR [RECONCILER] Extensions string on host side has not been retrieved!\n"
                   // and a unit limit below 8 is told, not stopped on
                   "ERROR [RECONCILER] Assertion data_ptr->target_constants.max_combined_texture_image_units >= 8 "
                   "fails with [0] texture image units; going on with them.\n");
    // Locks on a thread that ends at once. The limits must read as 0 and the list of formats as
    // empty, not as leftovers of an unanswered query.
    std::thread([] {
        _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, 5);
        EXPECT_EQ(d->viewport[2], 0);
        EXPECT_EQ(d->target_constants.max_vertex_attribs, 0u);
        EXPECT_TRUE(d->target_constants.compressed_formats.empty());
        reconciler_object_manager_unlock_context_data(d);
    }).join();
}

// A context is marked as holding its data only once the first make-current has filled it: a
// deletion while the host is still asked refuses it.
std::atomic<int> deletedWhileFilled{-1};
TEST_F(Objects, AContextIsMarkedFilledOnlyOnceItsDataIsFilled) {
    const hostwire_gles_imports saved = *reconciler_imports_get_gles_ptrs();
    hostwire_gles_imports asking = refusingGles();
    asking.glGetIntegerv = [](GLenum, GLint*) {
        // Tries the deletion once, at the first question put to the host, which is in the middle
        // of the bind. It runs on the binding thread itself, so the registry must not be blocked
        // by that thread at this point.
        if (deletedWhileFilled < 0)
            deletedWhileFilled = reconciler_object_manager_delete_target_context(1, 0xA, false) ? 1 : 0;
    };
    hostwire_set_imports_init(nullptr, &asking);
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xA, 0, 2, 0, 2, 0));
    testing::internal::CaptureStdout();
    std::thread([] { ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xA, 5, nullptr, nullptr, 0)); })
        .join();
    testing::internal::GetCapturedStdout();
    hostwire_set_imports_init(nullptr, &saved);
    // 0 shows both that the host was asked and that the deletion was refused then. After the bind
    // the same call succeeds, so it was the unfinished filling that stood in the way.
    EXPECT_EQ(deletedWhileFilled, 0);
    EXPECT_EQ(reconciler_object_manager_context_count(1), 1);
    EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xA, false));
}

TEST_F(Objects, ProgramsAndShadersStayWhileInUseOrAttached) {
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, 1);
    d->data_shared->shaders[2];
    d->data_shared->shaders[3];
    d->data_shared->programs[1].attachedShaders = {2, 3};
    auto& shaders = d->data_shared->shaders;
    auto& programs = d->data_shared->programs;
    auto shader2 = shaders.find(2), shader3 = shaders.find(3);
    auto program1 = programs.find(1);
    // The counts as they go: shader 2 rises from 1 to 2, and program 1 rises to 2, falls to 1 when
    // deleted, and to 0 when no longer used.
    reconciler_data_model_ref_counter_retain_shader_object(d, &shader2);   // attached: 2 references
    reconciler_data_model_ref_counter_retain_program_object(d, &program1); // in use
    reconciler_data_model_ref_counter_release_program_object(d, &program1); // deleted, still in use
    EXPECT_EQ(programs.count(1), 1u);
    // Shader 3 is still listed as attached to program 1, but no reference was taken for that, so
    // this release brings it from 1 to 0 and removes it. The removal of the program afterwards
    // must cope with the entry being gone.
    reconciler_data_model_ref_counter_release_shader_object(d, &shader3); // deleted: attached only once
    EXPECT_EQ(shaders.count(3), 0u);
    // Removing the program gives back one reference for each attached shader, so shader 2 falls
    // from 2 to 1 and stays.
    reconciler_data_model_ref_counter_release_program_object(d, &program1); // no longer in use
    EXPECT_EQ(programs.count(1), 0u);
    ASSERT_EQ(shaders.count(2), 1u); // one reference left
    EXPECT_EQ(shaders[2].ref_counter, 1);
    // No position: each operation says so and changes nothing.
    const std::vector<std::pair<std::function<void()>, const char*>> none = {
        {[&] { reconciler_data_model_ref_counter_retain_program_object(d, nullptr); },
         "Cannot retain NULL program object iterator."},
        {[&] { reconciler_data_model_ref_counter_release_program_object(d, nullptr); },
         "Cannot release NULL program object iterator."},
        {[&] { reconciler_data_model_ref_counter_retain_shader_object(d, nullptr); },
         "Cannot retain NULL shader object iterator."},
        {[&] { reconciler_data_model_ref_counter_release_shader_object(d, nullptr); },
         "Cannot release NULL shader object iterator."},
    };
    for (const auto& c : none) {
        testing::internal::CaptureStdout();
        c.first();
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.second), std::string::npos) << c.second;
    }
    EXPECT_EQ(shaders[2].ref_counter, 1);
    reconciler_object_manager_unlock_context_data(d);
}

// A count already at 0 is a state the protocol excludes: each retain and release stops the
// program, naming its unit and the count it checked.
TEST(ReferenceCounts, ACountAtZeroStopsTheProgram) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The shared-part functions are used as they are, and the others through small functions that
    // first find program 1 or shader 2, since they want the address of an iterator.
    struct Case {
        const char* name;
        void (*call)(_reconciler_context_data*);
        const char* check;
    } cases[] = {
        {"retain shared", reconciler_data_model_ref_counter_retain_data_shared,
         "context_data->data_shared->ref_counter > 0"},
        {"release shared", reconciler_data_model_ref_counter_release_data_shared,
         "context_data->data_shared->ref_counter > 0"},
        {"retain program",
         [](_reconciler_context_data* d) {
             auto it = d->data_shared->programs.find(1);
             reconciler_data_model_ref_counter_retain_program_object(d, &it);
         },
         "\\(\\*po_iterator_ptr\\)->second.ref_counter > 0"},
        {"release program",
         [](_reconciler_context_data* d) {
             auto it = d->data_shared->programs.find(1);
             reconciler_data_model_ref_counter_release_program_object(d, &it);
         },
         "\\(\\*po_iterator_ptr\\)->second.ref_counter > 0"},
        {"retain shader",
         [](_reconciler_context_data* d) {
             auto it = d->data_shared->shaders.find(2);
             reconciler_data_model_ref_counter_retain_shader_object(d, &it);
         },
         "\\(\\*so_iterator_ptr\\)->second.ref_counter > 0"},
        {"release shader",
         [](_reconciler_context_data* d) {
             auto it = d->data_shared->shaders.find(2);
             reconciler_data_model_ref_counter_release_shader_object(d, &it);
         },
         "\\(\\*so_iterator_ptr\\)->second.ref_counter > 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand for each row, without the registry. All three counts are 0, so whichever
        // function the row calls meets a count that it must not accept.
        _reconciler_context_data_shared shared;
        shared.ref_counter = 0;
        shared.programs[1].ref_counter = 0;
        shared.shaders[2].ref_counter = 0;
        _reconciler_context_data data;
        data.data_shared = &shared;
        // The call runs in a child process, so the stop ends the child and the loop goes on with
        // the next row. The condition in the message shows which of the checks stopped it.
        EXPECT_DEATH(c.call(&data), std::string("reconciler_data_model_ref_counter: internal error: ") + c.check);
        // Detached before both objects go out of scope, so that data does not end with a pointer
        // to a group with a count of 0.
        data.data_shared = nullptr;
    }
}

// A context counts in its share group through the group's own retain and release; the last
// release empties and frees the group and forgets it, and a context without one only says so.
TEST_F(Objects, AShareGroupIsRetainedAndReleasedByItsContexts) {
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(1, 1);
    _reconciler_context_data_shared* group = d->data_shared;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ref_counter.load(), 1);
    // Takes the second reference through d. The object other then gets the group's address by hand
    // and gives that reference back, so the count goes 1, 2, 1 and the group survives.
    reconciler_data_model_ref_counter_retain_data_shared(d);
    EXPECT_EQ(group->ref_counter.load(), 2);
    _reconciler_context_data other;
    other.data_shared = group;
    reconciler_data_model_ref_counter_release_data_shared(&other);
    EXPECT_EQ(other.data_shared, nullptr) << "a context that let go forgets its group";
    EXPECT_EQ(d->data_shared, group);
    EXPECT_EQ(group->ref_counter.load(), 1);
    // By now other has no group. The four calls cover a null context and a context without a
    // group, for retain and for release, and each must come back with a message.
    testing::internal::CaptureStdout();
    reconciler_data_model_ref_counter_retain_data_shared(nullptr);
    reconciler_data_model_ref_counter_retain_data_shared(&other);
    reconciler_data_model_ref_counter_release_data_shared(nullptr);
    reconciler_data_model_ref_counter_release_data_shared(&other);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t at = 0;
    for (const char* line : {"ERROR [RECONCILER] Cannot retain shared data for NULL context data.\n",
                             "ERROR [RECONCILER] Cannot retain NULL shared data.\n",
                             "ERROR [RECONCILER] Cannot release shared data for NULL context data.\n",
                             "ERROR [RECONCILER] Cannot release NULL shared data.\n"}) {
        // Each search starts where the last one hit, so the lines must come in the order of the
        // calls.
        at = out.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << out;
    }
    reconciler_object_manager_unlock_context_data(d);
    // The share group of a context made with another's is that one's, counted once more.
    gles(1);
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xC, 0, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_add_context(1, nullptr, nullptr, nullptr, 0xD, 0xC, 2, 0, 2, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xC, 8, nullptr, nullptr, 0));
    ASSERT_TRUE(reconciler_object_manager_bind_context_to_thread(1, 0xD, 9, nullptr, nullptr, 0));
    _reconciler_context_data* shared = reconciler_object_manager_lock_context_data(1, 9);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->data_shared->ref_counter.load(), 2);
    reconciler_object_manager_unlock_context_data(shared);
    // The test thread's last lookup was 0xD, so nothing holds the data of 0xC and it leaves the
    // group at once: the count is 1 when it is read next.
    EXPECT_TRUE(reconciler_object_manager_delete_target_context(1, 0xC, false));
    shared = reconciler_object_manager_lock_context_data(1, 9);
    EXPECT_EQ(shared->data_shared->ref_counter.load(), 1);
    reconciler_object_manager_unlock_context_data(shared);
}

} // namespace

namespace {

// Each registry call with a test number fails at once when a failure is queued for it, and the
// record stays as it was; the next call runs as usual.
TEST(EglImageRegistry, NumberedFailuresStopACallBeforeItTouchesTheRecord) {
    const int pid = 4242;
    const uint64_t h = reconciler_object_manager_generate_target_egl_image();
    int host = 0;
    void* image = &host;
    ASSERT_TRUE(reconciler_object_manager_add_egl_image(pid, image, h));
    // Four values are stored that the loop reads back after each refused call: the target kind,
    // the display, the service texture and the client buffer.
    ASSERT_TRUE(reconciler_object_manager_set_egl_image_target(pid, h, 0x30B1));
    ASSERT_TRUE(reconciler_object_manager_set_egl_image_target_display(pid, h, 9));
    ASSERT_TRUE(reconciler_object_manager_set_egl_image_service_texture(pid, h, 11));
    winsys_buffer_object_descriptor buffer{};
    ASSERT_TRUE(reconciler_object_manager_set_egl_image_native_window_buffer_parameters(pid, h, 0x77, buffer));

    uint32_t kind = 0, texture = 0;
    uint64_t display = 0, client = 0;
    void* got = nullptr;
    // Each setter tries a value different from the stored one, and the adding row a handle of its
    // own. A call that did its work before failing would therefore show in the checks.
    struct Case {
        uint32_t hook;
        std::function<bool()> call;
    } cases[] = {
        {4, [&] { return reconciler_object_manager_add_egl_image(pid, image, h + 1000); }},
        {41, [&] { return reconciler_object_manager_set_egl_image_target(pid, h, 0x1); }},
        {42, [&] { return reconciler_object_manager_set_egl_image_target_display(pid, h, 1); }},
        {40, [&] { return reconciler_object_manager_set_egl_image_service_texture(pid, h, 1); }},
        {39, [&] { return reconciler_object_manager_set_egl_image_native_window_buffer_parameters(pid, h, 1, buffer); }},
        {20, [&] { return reconciler_object_manager_get_egl_image_target(pid, h, &kind); }},
        {21, [&] { return reconciler_object_manager_get_egl_image_target_display(pid, h, &display); }},
        {19, [&] { return reconciler_object_manager_get_egl_image_service_texture(pid, h, &texture); }},
        {18, [&] { return reconciler_object_manager_get_winsys_buffer_parameters(pid, h, &client, &buffer); }},
        {27, [&] { return reconciler_object_manager_get_host_egl_image(pid, h, &got); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        reconciler_test_support_enable_internal_call_fail(c.hook, true);
        ASSERT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(c.hook, true));
        EXPECT_FALSE(c.call());
        reconciler_test_support_enable_internal_call_fail(c.hook, false);
        // The call the hook refused changed nothing; the next one runs.
        EXPECT_TRUE(reconciler_object_manager_get_egl_image_target(pid, h, &kind));
        EXPECT_EQ(kind, 0x30B1u);
        EXPECT_TRUE(reconciler_object_manager_get_egl_image_target_display(pid, h, &display));
        EXPECT_EQ(display, 9u);
        EXPECT_TRUE(reconciler_object_manager_get_egl_image_service_texture(pid, h, &texture));
        EXPECT_EQ(texture, 11u);
        EXPECT_TRUE(reconciler_object_manager_get_winsys_buffer_parameters(pid, h, &client, &buffer));
        EXPECT_EQ(client, 0x77u);
    }
    void* none = nullptr;
    // The adding row was refused, so its handle h + 1000 must still be unknown.
    EXPECT_FALSE(reconciler_object_manager_get_egl_image_target(pid, h + 1000, &kind)); // never added

    // A queued fake answer for the host image is taken instead of the registry's.
    reconciler_test_support_enable_fake_reconciler_internal_calls(true);
    int other = 0;
    void* fakeImage = &other;
    const uint8_t no = 0, yes = 1;
    // The first answer gives another image and the second a failure with null. They come out in
    // that order, and with the fakes off the registry gives the real image once more.
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(27, &yes, 1, &fakeImage, 8, nullptr);
    reconciler_test_support_enqueue_fake_reconciler_internal_call_result(27, &no, 1, &none, 8, nullptr);
    EXPECT_TRUE(reconciler_object_manager_get_host_egl_image(pid, h, &got));
    EXPECT_EQ(got, fakeImage);
    EXPECT_FALSE(reconciler_object_manager_get_host_egl_image(pid, h, &got));
    EXPECT_EQ(got, nullptr);
    reconciler_test_support_enable_fake_reconciler_internal_calls(false);
    EXPECT_TRUE(reconciler_object_manager_get_host_egl_image(pid, h, &got));
    EXPECT_EQ(got, image);
    // The images are dropped by hand, because this case has no TearDown to do it.
    reconciler_object_manager_forget_egl_images(pid);
}

} // namespace

namespace {

// Every kind's init gives a descriptor the generation handler just made its host name and its
// first state, whatever the entry held before.
TEST(DataModel, EachDescriptorInitGivesTheHostNameAndTheKindsFirstState) {
    // A bare context, not known to the registry. The one thing set in it is the limit on vertex
    // attributes, which the vertex array's init reads at the end.
    _reconciler_context_data data;
    data.target_constants.max_vertex_attribs = 16;
    // Filled with leftovers first, as are the descriptors below, so that the init must clear them
    // and cannot pass by leaving a new object alone.
    _reconciler_buffer_object_descriptor buffer;
    buffer.bound = true;
    buffer.attributes = {3};
    buffer.cachedSize = 9;
    // The second argument is the target's name and the third the host's. A buffer keeps the host
    // name; queries, pipelines and transform feedbacks below keep both.
    reconciler_data_model_init_buffer_object_descriptor(&data, 5, 50, &buffer);
    EXPECT_EQ(buffer.host, 50u);
    EXPECT_FALSE(buffer.bound);
    EXPECT_TRUE(buffer.attributes.empty());
    EXPECT_EQ(buffer.cachedSize, 0u);
    _reconciler_renderbuffer_object_descriptor renderbuffer{7, true};
    reconciler_data_model_init_renderbuffer_object_descriptor(&data, 5, 51, &renderbuffer);
    EXPECT_EQ(renderbuffer.host, 51u);
    EXPECT_FALSE(renderbuffer.bound);
    _reconciler_texture_object_descriptor texture{7, true};
    reconciler_data_model_init_texture_object_descriptor(&data, 5, 52, &texture);
    EXPECT_EQ(texture.host, 52u);
    EXPECT_FALSE(texture.bound);
    _reconciler_framebuffer_object_descriptor framebuffer;
    // The last of the colour places and the combined depth and stencil place are marked as used.
    // An init that stopped short of the last place would leave its kind behind for the loop to
    // find.
    framebuffer.colour[31].kind = kAttachTexture;
    framebuffer.depthStencil.kind = kAttachRenderbuffer;
    framebuffer.bound = true;
    reconciler_data_model_init_framebuffer_object_descriptor(&data, 5, 53, &framebuffer);
    EXPECT_EQ(framebuffer.host, 53u);
    EXPECT_FALSE(framebuffer.bound);
    for (const _reconciler_framebuffer_attachment& a : framebuffer.colour)
        EXPECT_EQ(a.kind, uint32_t(kAttachNone));
    EXPECT_EQ(framebuffer.depth.kind, uint32_t(kAttachNone));
    EXPECT_EQ(framebuffer.stencil.kind, uint32_t(kAttachNone));
    EXPECT_EQ(framebuffer.depthStencil.kind, uint32_t(kAttachNone));
    _reconciler_query_object_descriptor query{1, 2};
    reconciler_data_model_init_query_object_descriptor(&data, 5, 54, &query);
    EXPECT_EQ(query.host, 54u);
    EXPECT_EQ(query.target, 5u);
    _reconciler_program_pipeline_object_descriptor pipeline;
    // A single stage is set, and the loop below expects 0 in each one after the init.
    pipeline.stages[5] = 9;
    reconciler_data_model_init_program_pipeline_object_descriptor(&data, 5, 55, &pipeline);
    EXPECT_EQ(pipeline.host, 55u);
    EXPECT_EQ(pipeline.target, 5u);
    for (uint32_t stage : pipeline.stages)
        EXPECT_EQ(stage, 0u);
    _reconciler_sampler_descriptor sampler{7};
    reconciler_data_model_init_sampler_object_descriptor(&data, 5, 56, &sampler);
    EXPECT_EQ(sampler.host, 56u);
    _reconciler_transform_feedback_descriptor feedback{1, 2};
    reconciler_data_model_init_transform_feedback_descriptor(&data, 5, 57, &feedback);
    EXPECT_EQ(feedback.host, 57u);
    EXPECT_EQ(feedback.target, 5u);
    _reconciler_gles_sync_descriptor sync{1, 2};
    // Both values need more than 32 bits, so a sync cut down to 32 would come back as 8 and not as
    // 0x5800000008.
    reconciler_data_model_init_gles_sync_object_descriptor(&data, 0x5000000005, 0x5800000008, 0, &sync);
    EXPECT_EQ(sync.host, 0x5800000008u);
    EXPECT_EQ(sync.flags, 0u);
    // A vertex array: no element buffer, a default attribute for every index below the limit,
    // and the 8 every context has when the context tells fewer.
    for (uint32_t limit : {16u, 4u}) {
        data.target_constants.max_vertex_attribs = limit;
        _reconciler_vertex_array_object_descriptor array;
        array.elementBuffer = 3;
        // An attribute beyond both limits. It must be gone after the init, which the exact size
        // shows: had it stayed, there would be 17 or 9 entries.
        array.attributes[40].enabled = true;
        reconciler_data_model_init_vertex_array_object_descriptor(&data, 58, &array);
        EXPECT_EQ(array.host, 58u);
        EXPECT_EQ(array.elementBuffer, 0u);
        ASSERT_EQ(array.attributes.size(), size_t(std::max(limit, 8u))) << limit;
        for (const auto& a : array.attributes) {
            EXPECT_FALSE(a.second.enabled);
            EXPECT_EQ(a.second.type, 0x1406u); // GL_FLOAT
            EXPECT_EQ(a.second.size, 4);
        }
    }
}

} // namespace
