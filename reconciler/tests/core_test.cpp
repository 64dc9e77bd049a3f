// The library's parts on their own: settings, the outbound buffer, the host-table loader over
// libraries that lack entries, the fake dispatch, and the life cycle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "reconciler/channel.h"
#include "reconciler/entry.h"
#include "reconciler/worker.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "shimharness/harness.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"
#include "working_folder.h"

namespace {

class InDirectory : public testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
    }
    std::string read(const std::string& text) {
        std::ofstream(dir_ + "/settings.ini") << text;
        testing::internal::CaptureStdout();
        reconciler_settings_init();
        return testing::internal::GetCapturedStdout();
    }
    WorkingFolder work_;
    std::string dir_;
};

TEST_F(InDirectory, SettingsFilesGiveTheirValuesAndFallBacks) {
    struct Case {
        const char* text;
        uint32_t callOnTargetAPI;
        uint8_t enabled, checkErrorCode, batch;
        uint32_t olzc;
        const char* line; // a line the reading prints, or ""
    } cases[] = {
        {"", 0, 0, 0, 0, 0, ""},
        {"callOnTargetAPI 3\n", 0, 0, 0, 0, 0, "WARN [RECONCILER] callOnTargetAPI option invalid. Must be between 0 and 2\n"},
        {"callOnTargetAPI 2.7\n", 2, 1, 0, 0, 0, ""},
        {"checkErrorCode 1\n", 0, 0, 0, 0, 0,
         "WARN [RECONCILER] Failed to turn ON checkErrorCode option, since callOnTargetAPI is OFF.\n"},
        {"callOnTargetAPI 1\ncheckErrorCode 1\n", 1, 1, 1, 0, 0, ""},
        {"ignoreHostRenderer 1\ncheckErrorCode 1\n", 0, 1, 1, 0, 0, ""},
        {"olzcVersion 1.1\n", 0, 0, 0, 0, 4, ""},
        {"olzcVersion 1.15\n", 0, 0, 0, 0, 0, "ERROR [RECONCILER] Incorrect OLZC version. Failed to set OLZC version.\n"},
        {"# batchCommands 1\n\n   \nbatchCommands 0.5\n", 0, 0, 0, 0, 0, ""},
        {"batchCommands 1 trailing words\n", 0, 0, 0, 1, 0, ""},
        {"batchCommands\n", 0, 0, 0, 0, 0, "has no value"},
        // Values are decimal: a hexadecimal one reads as its leading 0, words as 0.
        {"batchCommands 0x10\ncallOnTargetAPI 0x2\n", 0, 0, 0, 0, 0, ""},
        {"batchCommands inf\ncallOnTargetAPI nan\n", 0, 0, 0, 0, 0, ""},
        {"batchCommands 1e1x\ncallOnTargetAPI 2e0\n", 2, 1, 0, 1, 0, ""},
        {"batchCommands .5e1\ncallOnTargetAPI -0.9\n", 0, 0, 0, 1, 0, ""},
        {"olzcVersion 0x1.199999999999ap+0\n", 0, 0, 0, 0, 0, "Incorrect OLZC version"},
    };
    for (const Case& c : cases) {
        std::string out = read(c.text);
        auto s = recon::settings();
        EXPECT_EQ(s->reconciler_settings.callOnTargetAPI, c.callOnTargetAPI) << c.text;
        EXPECT_EQ(s->reconciler_settings.callOnTargetAPIEnabled, c.enabled) << c.text;
        EXPECT_EQ(s->reconciler_settings.checkErrorCode, c.checkErrorCode) << c.text;
        EXPECT_EQ(s->reconciler_settings.batchCommands, c.batch) << c.text;
        EXPECT_EQ(s->reconciler_only_settings.olzcVersion, c.olzc) << c.text;
        EXPECT_EQ(s->reconciler_settings.skipHostCalls, 1) << c.text;
        EXPECT_EQ(s->reconciler_settings.shimLogLevel, 2u) << c.text;
        if (*c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.text << "\n" << out;
        }
    }
    // The dump flag is the truncated number's truth, under either of its names.
    for (const auto& c : {std::make_pair("astcSaveImage 2.5\n", true), std::make_pair("astcSaveImage 0.4\n", false),
                          std::make_pair("", false)}) {
        read(c.first);
        EXPECT_EQ(c.second, recon::settings()->reconciler_only_settings.dump_astc_images()) << c.first;
        EXPECT_EQ(c.second, recon::settings()->reconciler_only_settings.astcSaveImage) << c.first;
    }
    hostwire_log_level = 2;
    read("");
    EXPECT_EQ(reconciler_getModelOptions(), 0x80000000u);
    read("modelAddrSpaceLog 1\ncallOnTargetAPI 2\n");
    EXPECT_EQ(reconciler_getModelOptions(), 0x80000006u);
    std::string out = read("LogLevel 6565\n");
    EXPECT_EQ(hostwire_log_level, 6565u);
    hostwire_log_level = 2;
    setenv("RECONCILER_SETTINGS_PATH", dir_.c_str(), 1); // a directory
    testing::internal::CaptureStdout();
    reconciler_settings_init();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN [RECONCILER] Failed to open settings file at " + dir_ + ".\n"), std::string::npos) << out;
}

TEST_F(InDirectory, TheWhiteListTakesListedNamesOnce) {
    std::ofstream(dir_ + "/checkerrcode.ini") << "0 egl_eglChooseConfig\n1 gles2_glClear\nnonsense\n1 egl_eglGetError\n";
    read("callOnTargetAPI 1\ncheckErrorCode 1\nenableErrorCheckWhiteList 1\n");
    auto s = recon::settings();
    EXPECT_TRUE(hostwire_error_check_support(*s, "gles2_glClear"));
    EXPECT_TRUE(hostwire_error_check_support(*s, "egl_eglGetError"));
    EXPECT_FALSE(hostwire_error_check_support(*s, "egl_eglChooseConfig"));
    EXPECT_EQ(recon::white_list().size(), 2u);
    // Loaded once: a changed file is not read again.
    std::ofstream(dir_ + "/checkerrcode.ini") << "1 egl_eglChooseConfig\n";
    read("callOnTargetAPI 1\ncheckErrorCode 1\nenableErrorCheckWhiteList 1\n");
    EXPECT_FALSE(hostwire_error_check_support(*recon::settings(), "egl_eglChooseConfig"));
    // Without the white list every call is checked.
    read("callOnTargetAPI 1\ncheckErrorCode 1\n");
    EXPECT_TRUE(hostwire_error_check_support(*recon::settings(), "anything"));
    recon::WhiteList list;
    char text[] = "a,,b,";
    hostwire_error_check_white_list_init(list, text);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.count("a") && list.count("b"));
}

TEST(ReconcilerOutbound, AppendsWholeMessagesUpToOneByteShortOfTheStorage) {
    ChannelInterfaceBuffer b;
    std::vector<uint8_t> big(ChannelInterfaceBuffer::kCapacity - 1, 7);
    EXPECT_TRUE(b.write(big.data(), uint32_t(big.size())));
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    uint8_t one = 1;
    EXPECT_FALSE(b.write(&one, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FATAL [RECONCILER] Hostwire buffer full\n");
    EXPECT_EQ(b.length(), big.size());
    // Once part is read, the rest moves up and a new message fits behind it.
    b.consume(100);
    uint8_t m[50] = {9};
    EXPECT_TRUE(b.write(m, sizeof m));
    EXPECT_EQ(b.length(), big.size() - 100 + 50);
    std::vector<uint8_t> out(b.length());
    EXPECT_EQ(b.peek(out.data(), uint32_t(out.size())), out.size());
    EXPECT_EQ(out.front(), 7);
    EXPECT_EQ(out[out.size() - 50], 9);
}

// A library without eglGetProcAddress (the module itself) leaves the resolved slots empty,
// with a line for each that warns, and the GLES table is never asked through a null resolver.
TEST(ReconcilerImports, AnEglLibraryWithoutItsResolverLeavesTheSlotsEmpty) {
    const char* const files = RECON_MODULE;
    hostwire_egl_imports egl = {};
    hostwire_gles_imports gles = {};
    hostwire_vk_imports vk = {};
    hostwire_log_level = 3;
    testing::internal::CaptureStdout();
    void* e = imports_egl_init(files, &egl);
    void* g = imports_gles_init(files, &gles, reinterpret_cast<recon::Resolver>(egl.eglGetProcAddress));
    void* v = imports_vk_init(files, &vk);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(egl.eglGetProcAddress, nullptr);
    EXPECT_EQ(egl.eglGetError, nullptr);
    EXPECT_NE(out.find("WARN [RECONCILER] Could not retrieve function pointer for function [eglGetError] ! \n"),
              std::string::npos);
    EXPECT_NE(out.find("[eglCreateImageKHR] ! \n"), std::string::npos);
    EXPECT_EQ(out.find("[eglCreateSyncKHR]"), std::string::npos);
    EXPECT_NE(g, nullptr);
    EXPECT_EQ(gles.glActiveTexture, nullptr);
    EXPECT_NE(v, nullptr);
    EXPECT_NE(out.find("WARN [RECONCILER] Detected vesk driver does not support Vulkan."), std::string::npos) << out;
    imports_egl_deinit(&egl, e);
    imports_gles_deinit(&gles, g);
    imports_vk_deinit(&vk, v);

    const char* const none = "libno_such_library.so";
    testing::internal::CaptureStdout();
    EXPECT_EQ(imports_egl_init(none, &egl), nullptr);
    EXPECT_EQ(imports_vk_init(none, &vk), nullptr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] EGL library not found."), std::string::npos) << out;
    EXPECT_NE(out.find("WARN [RECONCILER] Could not find Vulkan library! Vulkan can't be supported."), std::string::npos);
}

// Each library is opened by its one fixed name, through the loader's own search, and by no other.
TEST(ReconcilerImports, HostLibrariesAreOpenedByTheirFixedNamesOnly) {
    const struct {
        const char* file;
        const char* name;
    } lists[] = {{recon::kEglFile, "libEGL.so"}, {recon::kGlesFile, "libGLESv2.so"}, {recon::kVkFile, "libvulkan.so"}};
    for (const auto& l : lists)
        EXPECT_STREQ(l.file, l.name);
    hostwire_log_level = 6565;
    testing::internal::CaptureStdout();
    reconciler_imports_init();
    reconciler_imports_deinit();
    const std::string out = testing::internal::GetCapturedStdout();
    hostwire_log_level = 3;
    for (const auto& l : lists)
        EXPECT_NE(out.find(std::string("INFO [RECONCILER] Loading: ") + l.name + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(".so."), std::string::npos) << out;
}

// A host or harness reaches the loading, worker, configuration and capability operations by name in the
// built module; a library file is named by one string.
TEST(ReconcilerImports, TheInterfaceOperationsAreFoundByNameInTheModule) {
    void* module = dlopen(RECON_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const char* const names[] = {
        "reconciler_imports_egl_init", "reconciler_imports_gles_init", "reconciler_imports_vk_init",
        "reconciler_imports_egl_deinit", "reconciler_imports_gles_deinit", "reconciler_imports_vk_deinit",
        "imports_egl_init", "imports_gles_init", "imports_vk_init", "imports_egl_deinit", "imports_gles_deinit",
        "imports_vk_deinit", "reconciler_imports_init", "reconciler_imports_deinit", "hostwire_api_support",
        "_Z55reconciler_object_manager_get_worker_for_target_tid_pidimjPP26_reconciler_context_worker",
        "_Z50reconciler_object_manager_verify_context_data_lockim",
        "_Z41reconciler_object_manager_get_config_dataimmmbPiS_S_S_S_S_S_S_",
        "_Z46reconciler_object_manager_get_host_config_dataiPvPiS0_S0_S0_S0_S0_S0_",
        "_Z34reconciler_data_model_is_cap_validj",
        "_Z47reconciler_data_model_is_rendering_mode_enabledP24_reconciler_context_dataj",
        "_Z50reconciler_data_model_update_rendering_mode_statusP24_reconciler_context_datajb",
        "_Z49reconciler_object_manager_destroy_eglimage_commonimmmPjPv",
        "_Z49reconciler_object_manager_delete_target_egl_imageim",
    };
    for (const char* name : names)
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    auto open = reinterpret_cast<void* (*)(const char*, hostwire_vk_imports*)>(dlsym(module, "imports_vk_init"));
    auto close = reinterpret_cast<void (*)(hostwire_vk_imports*, void*)>(dlsym(module, "imports_vk_deinit"));
    ASSERT_TRUE(open && close);
    hostwire_vk_imports vk = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(open("libno_such_library.so", &vk), nullptr);
    void* library = open(RECON_MODULE, &vk);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(library, nullptr);
    close(&vk, library);
    dlclose(module);
}

TEST(ReconcilerImports, TablesLoadOnceAndUnloadToNothing) {
    hostwire_log_level = 3;
    testing::internal::CaptureStdout();
    reconciler_imports_init();
    reconciler_imports_init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR [RECONCILER] EGL library is already loaded!"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR [RECONCILER] OpenGL ES library is already loaded!"), std::string::npos);
    EXPECT_TRUE(hostwire_api_support("glClear"));
    // The tables handed out are the library's own, each filled from its opened library.
    EXPECT_EQ(reconciler_imports_get_egl_ptrs(), &recon::reconciler_egl_imports);
    EXPECT_EQ(reconciler_imports_get_gles_ptrs(), &recon::reconciler_gles_imports);
    EXPECT_EQ(reconciler_imports_get_vk_ptrs(), &recon::reconciler_vk_imports);
    EXPECT_NE(recon::reconciler_egl_library, nullptr);
    EXPECT_NE(recon::reconciler_gles_library, nullptr);
    EXPECT_NE(recon::reconciler_vk_library, nullptr);
    // A harness's own tables replace EGL and GLES, not Vulkan.
    auto vkBefore = *reconciler_imports_get_vk_ptrs();
    hostwire_egl_imports egl = {};
    hostwire_gles_imports gles = {};
    reconciler_test_support_imports_init(&egl, &gles);
    EXPECT_EQ(reconciler_imports_get_gles_ptrs()->glClear, nullptr);
    EXPECT_EQ(memcmp(&vkBefore, reconciler_imports_get_vk_ptrs(), sizeof vkBefore), 0);
    reconciler_imports_deinit();
    EXPECT_EQ(recon::reconciler_egl_library, nullptr);
    EXPECT_EQ(recon::reconciler_gles_library, nullptr);
    EXPECT_EQ(recon::reconciler_vk_library, nullptr);
    hostwire_vk_imports empty = {};
    EXPECT_EQ(memcmp(&empty, reconciler_imports_get_vk_ptrs(), sizeof empty), 0);
    EXPECT_FALSE(hostwire_api_support("glClear"));
    EXPECT_FALSE(hostwire_api_support("eglCreateSyncKHR"));
    testing::internal::CaptureStdout();
    reconciler_imports_deinit();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN [RECONCILER] EGL library is not loaded!"), std::string::npos);
}

TEST(ReconcilerFakeDispatch, QueuesAnswerOnlyWhenSwitchedOnAndInOrder) {
    reconciler_test_support_reset();
    uint32_t v = 5, out = 0;
    reconciler_test_support_enqueue_fake_targetside_call_result(CALL_GET_FB_WIDTH, nullptr, 0, &v, 4, nullptr, 0,
                                                                nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(reconciler_test_support_dequeue_fake_targetside_call_result(CALL_GET_FB_WIDTH, nullptr, &out, nullptr,
                                                                             nullptr, nullptr, nullptr));
    reconciler_test_support_enable_fake_targetside_calls(true);
    EXPECT_TRUE(reconciler_test_support_dequeue_fake_targetside_call_result(CALL_GET_FB_WIDTH, nullptr, &out, nullptr,
                                                                            nullptr, nullptr, nullptr));
    EXPECT_EQ(out, 5u);
    EXPECT_FALSE(reconciler_test_support_dequeue_fake_targetside_call_result(CALL_GET_FB_WIDTH, nullptr, &out, nullptr,
                                                                             nullptr, nullptr, nullptr));
    // Fail answers need their queue first; disabling drops what is pending.
    auto call = _reconciler_internal_call(16);
    EXPECT_FALSE(reconciler_test_support_enqueue_internal_call_fail_result(call, true));
    EXPECT_TRUE(reconciler_test_support_enable_internal_call_fail(call, true));
    EXPECT_TRUE(reconciler_test_support_enqueue_internal_call_fail_result(call, true));
    EXPECT_TRUE(reconciler_test_support_dequeue_internal_call_fail_result(call));
    EXPECT_FALSE(reconciler_test_support_dequeue_internal_call_fail_result(call));
    reconciler_test_support_enqueue_internal_call_fail_result(call, true);
    EXPECT_TRUE(reconciler_test_support_enable_internal_call_fail(call, false));
    EXPECT_FALSE(reconciler_test_support_dequeue_internal_call_fail_result(call));
    reconciler_test_support_enqueue_data_model_call(DATA_MODEL_PROGRAM_POSTLINK, true);
    reconciler_test_support_enqueue_data_model_call(DATA_MODEL_PROGRAM_POSTLINK, false);
    EXPECT_TRUE(reconciler_test_support_dequeue_data_model_call(DATA_MODEL_PROGRAM_POSTLINK));
    EXPECT_FALSE(reconciler_test_support_dequeue_data_model_call(DATA_MODEL_PROGRAM_POSTLINK));
    // Counters count from any thread and refuse values past the table.
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    EXPECT_EQ(reconciler_test_support_get_and_reset_hostside_call_counter(CALL_HOST_eglGetError), 2u);
    EXPECT_EQ(reconciler_test_support_get_hostside_call_counter(CALL_HOST_eglGetError), 0u);
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    reconciler_test_support_increment_hostside_call_counter(_reconciler_call(479));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("outside 0..478"), std::string::npos);
    EXPECT_EQ(CALL_HOST_glActiveTexture, 90u);
    EXPECT_EQ(CALL_HOST_glTexStorage3DEXT, 472u);
    // The test-mode context binds once.
    reconciler_test_support_init();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_bind_context_to_thread(0, 0xABCDEFAB, 2, nullptr, nullptr, 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("won't rebind!"), std::string::npos);
    reconciler_test_support_reset();
    EXPECT_FALSE(reconciler_test_support_get_fake_dispatch_mode_status());
}

TEST(ReconcilerLifeCycle, TeardownLeavesNothingToHandOutAndAnEntryStartsAfresh) {
    setenv("RECONCILER_SETTINGS_PATH", "/nonexistent/settings.ini", 1);
    EXPECT_EQ(hostwire_get_plugin_interface_sandbox_ptr(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(recon::_reconciler_server_socket, -1);
    scPluginInterface* first = scPluginEntryPoint();
    EXPECT_NE(hostwire_get_plugin_interface_sandbox_ptr(), nullptr);
    // The one object made is the one registered; the call-type table and the server's marker are set.
    EXPECT_NE(recon::reconciler_initialization_cs, nullptr);
    EXPECT_EQ(recon::reconciler_plugin_interface, first);
    EXPECT_EQ(recon::_plugin_ptr.load(), recon::reconciler_plugin_interface);
    EXPECT_EQ(recon::reconciler_callbacks.load(), pReconciler_LUT);
    EXPECT_EQ(recon::_reconciler_server_socket, 1);
    reconciler_deinit();
    EXPECT_EQ(hostwire_get_plugin_interface_sandbox_ptr(), nullptr);
    EXPECT_EQ(recon::_plugin_ptr.load(), nullptr);
    EXPECT_EQ(recon::reconciler_plugin_interface, nullptr);
    EXPECT_EQ(recon::_reconciler_server_socket, -1);
    scPluginInterface* second = scPluginEntryPoint();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(hostwire_get_plugin_interface_sandbox_ptr(), nullptr);
    (void)first;
    // Down again, so that a later case's entry brings the library up afresh.
    testing::internal::CaptureStdout();
    reconciler_deinit();
    testing::internal::GetCapturedStdout();
}

// The start-up line of the host renderer's version comes only where the target runs its calls.
TEST(ReconcilerLifeCycle, OnlyATargetThatRunsItsCallsHasTheHostRendererAskedForItsVersion) {
    const vp_testing::TempDir files;
    const std::string settings = files.file("settings.ini");
    setenv("RECONCILER_SETTINGS_PATH", settings.c_str(), 1);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        std::ofstream(settings) << "hostwireLogLevel 6566\ncallOnTargetAPI " << mode << "\n";
        testing::internal::CaptureStdout();
        scPluginEntryPoint();
        reconciler_deinit();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("INFO [RECONCILER] Reconciler revision "), std::string::npos) << out;
        EXPECT_EQ(out.find("DEBUG [RECONCILER] host_renderer_version (3.2)\n") != std::string::npos, mode != 0)
            << out;
    }
    hostwire_log_level = 2;
}

// The critical section of the entry goes with the library: its unload hook, run at exit, releases
// the very section the entry used. A program of its own: once an earlier case has brought the host
// renderer up, its worker threads stay and its exit handler joins them, which in a forked child,
// where those threads are not, never returns.
TEST(ReconcilerLifeCycle, TheEntrysCriticalSectionGoesWithTheLibrary) {
    vp_testing::inNewProcess([] {
        const vp_testing::TempDir files;
        const std::string printed = files.file("stdout.txt");
        std::ofstream(files.file("settings.ini")) << "hostwireLogLevel 6568\n";
        setenv("RECONCILER_SETTINGS_PATH", files.file("settings.ini").c_str(), 1);
        EXPECT_EXIT(
            {
                if (!freopen(printed.c_str(), "w", stdout))
                    _exit(2);
                scPluginEntryPoint();
                reconciler_deinit();
                exit(0);
            },
            testing::ExitedWithCode(0), "");
        std::ifstream in(printed);
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The entry leaves its section last, after naming the object it hands out.
        const size_t handed = out.find("TRACE [RECONCILER] PluginInterfaceWrapper : ");
        ASSERT_NE(handed, std::string::npos) << out.substr(0, 2000);
        const std::string leave = "TRACE [RECONCILER] critical_section_leave(cs=[";
        const size_t left = out.find(leave, handed);
        ASSERT_NE(left, std::string::npos);
        const size_t at = left + leave.size();
        const std::string cs = out.substr(at, out.find(']', at) - at);
        EXPECT_NE(out.find("TRACE [RECONCILER] critical_section_release(cs=[" + cs + "]) enter\n", at),
                  std::string::npos)
            << cs;
    });
}

// States the locking protocol excludes stop the process, naming the unit whose check failed.
TEST(ReconcilerLifeCycle, ExcludedStatesStopTheProcessNamingTheirUnit) {
    EXPECT_DEATH(hostwire_get_plugin_interface_ptr(), "HostwireReconciler/src/hostwire_reconciler_init");
    EXPECT_DEATH(hostwire_init_reconciler(nullptr), "HostwireReconciler/src/hostwire_reconciler_init");
    EXPECT_DEATH(
        {
            hostwire_ipc_start_server();
            hostwire_ipc_start_server();
        },
        "HostwireReconciler/src/hostwire_reconciler_ipc");
    EXPECT_DEATH(new ChannelInterfaceWrapper(nullptr, -1), "HostwireReconciler/src/hostwire_channel_interface_wrapper");
    EXPECT_DEATH(
        {
            PluginInterfaceWrapper plugin;
            plugin.onChannelClosed(nullptr);
        },
        "HostwireReconciler/src/hostwire_plugin_interface_wrapper");
    EXPECT_DEATH(
        {
            reconciler_register_callbacks(nullptr);
            uint8_t batch[44] = {};
            batch[20] = 1; // one member
            _reconciler_inbound_traffic_batch_commands(1, 2, batch, sizeof batch);
        },
        "ReconcilerLibrary/src/reconciler_context_worker");
}

// Workers find a process's channel by its pid: only a channel bound by a whole message serves
// it, pid 0 is no process, and a closed channel is forgotten although an earlier lookup cached it.
TEST(ReconcilerChannels, LookupsByPidFindOnlyOpenBoundChannels) {
    setenv("RECONCILER_SETTINGS_PATH", "/nonexistent/settings.ini", 1);
    testing::internal::CaptureStdout();
    scPluginInterface* plugin = scPluginEntryPoint();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(plugin, nullptr);
    PluginInterfaceWrapperSandbox* sandbox = hostwire_get_plugin_interface_sandbox_ptr();
    ASSERT_NE(sandbox, nullptr);
    shimharness::FakeMemory memory;
    const int pid = 77;
    // Type 5 has no decoder: it binds the channel and is dropped by its worker.
    const shimharness::Bytes bind = shimharness::message(5, pid, 3, {});
    memory.put(0x1000, bind);
    scChannelInterface* channel = plugin->open();
    ASSERT_NE(channel, nullptr);
    auto lookup = [&](int p) {
        ChannelInterfaceWrapper* c = sandbox->getHostwireInterface(p);
        if (c)
            c->release();
        return static_cast<scChannelInterface*>(c);
    };
    // The object manager's lookup answers whether it found one.
    auto managed = [&](int p) {
        ChannelInterfaceWrapper* c = nullptr;
        const bool found = reconciler_object_manager_get_channel_interface(p, &c);
        EXPECT_EQ(found, c != nullptr) << p;
        if (c)
            c->release();
        return static_cast<scChannelInterface*>(c);
    };
    hostwire_log_level = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup(pid), nullptr); // not bound yet
    EXPECT_EQ(managed(pid), nullptr);
    EXPECT_EQ(channel->write(0x1000, uint32_t(bind.size()), &memory), int(bind.size()));
    EXPECT_EQ(lookup(pid), channel);
    EXPECT_EQ(managed(pid), channel);
    EXPECT_EQ(managed(pid + 1), nullptr);
    EXPECT_EQ(lookup(pid), channel); // from the cache
    EXPECT_EQ(lookup(pid + 1), nullptr);
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup(0), nullptr);
    const std::string zero = testing::internal::GetCapturedStdout();
    EXPECT_EQ(zero, "ERROR [RECONCILER] PluginInterfaceWrapper::getHostwireInterface() for target pid 0.\n");
    testing::internal::CaptureStdout();
    channel->close();
    EXPECT_EQ(lookup(pid), nullptr);
    reconciler_deinit();
    testing::internal::GetCapturedStdout();
}

TEST(ReconcilerWorkers, ProcessesAreCappedAt256Workers) {
    hostwire_log_level = 2;
    reconciler_object_manager_init(false);
    _reconciler_context_worker* worker = nullptr;
    for (int t = 0; t < recon::kMaxWorkersPerProcess; ++t)
        ASSERT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(9, uint64_t(t), 8, &worker));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reconciler_object_manager_get_worker_for_target_tid_pid(9, 1000, 8, &worker));
    EXPECT_EQ(worker, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Process 9 has 256 workers already"), std::string::npos);
    EXPECT_TRUE(reconciler_object_manager_get_worker_for_target_tid_pid(10, 1000, 8, &worker));
    reconciler_object_manager_deinit();
    EXPECT_EQ(reconciler_object_manager_worker_count(9), 0);
}

// A worker released on a thread of its own leaves nothing of that thread behind once it is done:
// a target that initialises and terminates in a loop would otherwise pile up finished threads'
// stacks until no thread at all can start.
TEST(ReconcilerWorkers, ReleaseThreadsLeaveNothingBehind) {
    hostwire_log_level = 2;
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
    };
    auto release = [](int n) {
        for (int i = 0; i < n; ++i) {
            _reconciler_context_worker* worker = reconciler_context_worker_create();
            ASSERT_NE(worker, nullptr);
            reconciler_context_worker_release(worker, true);
            // Bounded only to catch a hang.
            ASSERT_TRUE(reconciler_context_worker_wait_for_releases(60000));
        }
    };
    release(20);
    const auto before = mappings();
    release(300);
    EXPECT_LT(mappings() - before, 100) << "each finished release thread kept its stack";
}

} // namespace
