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

struct LoadHooks {
    LoadHooks() { reconciler_library_init(); }
    ~LoadHooks() { reconciler_library_deinit(); }
};

} // namespace

namespace recon {
// Made by the load-time hook below, before any export can be called, and released at unload.
void* reconciler_initialization_cs = nullptr;
PluginInterfaceWrapper* reconciler_plugin_interface = nullptr;
std::atomic<PluginInterfaceWrapper*> _plugin_ptr{nullptr};
std::atomic<reconciler_decoder*> reconciler_callbacks{nullptr};
int _reconciler_server_socket = -1;
} // namespace recon

namespace {
// After the state above, so that it is there when the hook runs.
LoadHooks g_hooks;
} // namespace

void reconciler_library_init() {
    if (!reconciler_initialization_cs)
        reconciler_initialization_cs = critical_section_create();
}

void reconciler_library_deinit() {
    void* cs = reconciler_initialization_cs;
    reconciler_initialization_cs = nullptr;
    if (cs)
        critical_section_release(cs);
}

scPluginInterface* scPluginEntryPoint() {
    critical_section_enter(reconciler_initialization_cs);
    log(kTrace, "scPluginEntryPoint");
    if (!reconciler_plugin_interface) {
        reconciler_plugin_interface = new PluginInterfaceWrapper;
        reconciler_init(reconciler_plugin_interface);
    }
    log(kTrace, "PluginInterfaceWrapper : %p\n", static_cast<void*>(reconciler_plugin_interface));
    PluginInterfaceWrapper* result = reconciler_plugin_interface;
    critical_section_leave(reconciler_initialization_cs);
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
    if (settings()->reconciler_settings.callOnTargetAPI != 0) {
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
    critical_section_enter(reconciler_initialization_cs);
    // Traffic stops first, so no message reaches a worker that is going.
    hostwire_deinit_reconciler();
    // The next entry call brings the library up afresh rather than handing out a freed object.
    reconciler_plugin_interface = nullptr;
    // Workers end while the host tables are still filled: each lets its host thread state go.
    reconciler_object_manager_deinit();
    recon::egl::reset();
    recon::forgetAllHostPixels();
    hostwire_error_check_white_list_deinit(white_list());
    reconciler_inbound_traffic_deinit();
    reconciler_imports_deinit();
    // The harnesses' fake dispatch and counters start afresh with the next bring-up.
    reconciler_test_support_reset();
    _reconciler_server_socket = -1;
    critical_section_leave(reconciler_initialization_cs);
}

void reconciler_inbound_traffic_init() {}
void reconciler_inbound_traffic_deinit() {}

void reconciler_register_callbacks(reconciler_decoder* table) { reconciler_callbacks.store(table); }

void hostwire_init_reconciler(PluginInterfaceWrapper* wrapper) {
    log(kTrace, "hostwire_init_reconciler()");
    hostwire_ipc_init_reconciler();
    RECON_CHECK(wrapper != nullptr && _plugin_ptr.load() == nullptr, kInitFile);
    _plugin_ptr.store(wrapper);
}

void hostwire_deinit_reconciler() {
    log(kTrace, "hostwire_deinit_reconciler()");
    delete _plugin_ptr.exchange(nullptr);
    hostwire_ipc_deinit_reconciler();
}

scPluginInterface* hostwire_get_plugin_interface_ptr() {
    log(kTrace, "hostwire_get_plugin_interface_ptr()");
    PluginInterfaceWrapper* p = _plugin_ptr.load();
    RECON_CHECK(p != nullptr, kInitFile);
    return p;
}

PluginInterfaceWrapperSandbox* hostwire_get_plugin_interface_sandbox_ptr() {
    log(kTraceDetail, "hostwire_get_plugin_interface_sandbox_ptr()");
    PluginInterfaceWrapper* p = _plugin_ptr.load();
    return p ? static_cast<PluginInterfaceWrapperSandbox*>(p) : nullptr;
}

void hostwire_ipc_init_reconciler() { log(kTrace, "hostwire_ipc_init_reconciler()"); }
void hostwire_ipc_deinit_reconciler() { log(kTrace, "hostwire_ipc_deinit_reconciler()"); }

bool hostwire_ipc_start_server() {
    log(kTrace, "hostwire_ipc_start_server()");
    RECON_CHECK(_reconciler_server_socket == -1, kIpcFile);
    _reconciler_server_socket = 1; // a marker only: no socket is opened
    return false;
}
