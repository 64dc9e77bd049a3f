#include "reconciler/entry.h"

#include <atomic>

#include "reconciler/check.h"
#include "reconciler/egl_handlers.h"
#include "reconciler/egl_objects.h"
#include "reconciler/gles2.h"
#include "reconciler/host_renderer.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "reconciler/vk_frame.h"

using namespace recon;

namespace {

// What the internal-state checks of the entry and the server switch name.
constexpr const char* kInitFile = "HostwireReconciler/src/hostwire_reconciler_init";
constexpr const char* kIpcFile = "HostwireReconciler/src/hostwire_reconciler_ipc";

// Made by the load-time hook below, before any export can be called, and released at unload.
void* g_initializationSection = nullptr;
void* initializationSection() { return g_initializationSection; }

struct LoadHooks {
    LoadHooks() { reconciler_library_init(); }
    ~LoadHooks() { reconciler_library_deinit(); }
} g_hooks;

PluginInterfaceWrapper* g_pluginInterface = nullptr;
std::atomic<PluginInterfaceWrapper*> g_pluginPtr{nullptr};
std::atomic<reconciler_decoder*> g_callbacks{nullptr};
int g_serverSocket = -1;

} // namespace

void reconciler_library_init() {
    if (!g_initializationSection)
        g_initializationSection = critical_section_create();
}

void reconciler_library_deinit() {
    void* cs = g_initializationSection;
    g_initializationSection = nullptr;
    if (cs)
        critical_section_release(cs);
}

scPluginInterface* scPluginEntryPoint() {
    critical_section_enter(initializationSection());
    log(kTrace, "scPluginEntryPoint");
    if (!g_pluginInterface) {
        g_pluginInterface = new PluginInterfaceWrapper;
        reconciler_init(g_pluginInterface);
    }
    log(kTrace, "PluginInterfaceWrapper : %p\n", static_cast<void*>(g_pluginInterface));
    PluginInterfaceWrapper* result = g_pluginInterface;
    critical_section_leave(initializationSection());
    return result;
}

void hostRenderer_getAPIVersion(int* major, int* minor) {
    if (major)
        *major = 3;
    if (minor)
        *minor = 2;
}

void reconciler_init(PluginInterfaceWrapper* wrapper) {
    log(kTrace, "reconciler_init()");
    logAlways(kInfo, "Reconciler revision %s.", kRevision);
    reconciler_settings_init();
    if (settings()->runtime.callOnTargetAPI != 0) {
        int major = 0, minor = 0;
        hostRenderer_getAPIVersion(&major, &minor);
        log(kDebug, "host_renderer_version (%d.%d)\n", major, minor);
    }
    reconciler_imports_init();
    reconciler_inbound_traffic_init();
    reconciler_object_manager_init(false);
    // The GLES 2.0 handlers.
    reconciler_gles2_register_handlers();
    reconciler_gles3_register_handlers();
    reconciler_vk_register_handlers();
    reconciler_register_callbacks(pReconciler_LUT);
    // The EGL handlers and the GLES fixed-function state.
    recon::registerEglHandlers();
    recon::registerGlesStateHandlers();
    hostwire_init_reconciler(wrapper);
    hostwire_ipc_start_server();
}

void reconciler_deinit() {
    log(kTrace, "reconciler_deinit()");
    critical_section_enter(initializationSection());
    // Traffic stops first, so no message reaches a worker that is going.
    hostwire_deinit_reconciler();
    // The next entry call brings the library up afresh rather than handing out a freed object.
    g_pluginInterface = nullptr;
    // Workers end while the host tables are still filled: each lets its host thread state go.
    reconciler_object_manager_deinit();
    recon::egl::reset();
    recon::forgetAllHostPixels();
    hostwire_error_check_white_list_deinit(whiteList());
    reconciler_inbound_traffic_deinit();
    reconciler_imports_deinit();
    // The harnesses' fake dispatch and counters start afresh with the next bring-up.
    reconciler_test_support_reset();
    g_serverSocket = -1;
    critical_section_leave(initializationSection());
}

void reconciler_inbound_traffic_init() {}
void reconciler_inbound_traffic_deinit() {}

void reconciler_register_callbacks(reconciler_decoder* table) { g_callbacks.store(table); }
reconciler_decoder* reconciler_callbacks_table() { return g_callbacks.load(); }

void hostwire_init_reconciler(PluginInterfaceWrapper* wrapper) {
    log(kTrace, "hostwire_init_reconciler()");
    hostwire_ipc_init_reconciler();
    RECON_CHECK(wrapper != nullptr && g_pluginPtr.load() == nullptr, kInitFile);
    g_pluginPtr.store(wrapper);
}

void hostwire_deinit_reconciler() {
    log(kTrace, "hostwire_deinit_reconciler()");
    delete g_pluginPtr.exchange(nullptr);
    hostwire_ipc_deinit_reconciler();
}

scPluginInterface* hostwire_get_plugin_interface_ptr() {
    log(kTrace, "hostwire_get_plugin_interface_ptr()");
    PluginInterfaceWrapper* p = g_pluginPtr.load();
    RECON_CHECK(p != nullptr, kInitFile);
    return p;
}

PluginInterfaceWrapperSandbox* hostwire_get_plugin_interface_sandbox_ptr() {
    log(kTraceDetail, "hostwire_get_plugin_interface_sandbox_ptr()");
    PluginInterfaceWrapper* p = g_pluginPtr.load();
    return p ? static_cast<PluginInterfaceWrapperSandbox*>(p) : nullptr;
}

void hostwire_ipc_init_reconciler() { log(kTrace, "hostwire_ipc_init_reconciler()"); }
void hostwire_ipc_deinit_reconciler() { log(kTrace, "hostwire_ipc_deinit_reconciler()"); }

bool hostwire_ipc_start_server() {
    log(kTrace, "hostwire_ipc_start_server()");
    RECON_CHECK(g_serverSocket == -1, kIpcFile);
    g_serverSocket = 1; // a marker only: no socket is opened
    return false;
}
