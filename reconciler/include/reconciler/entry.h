// The library's entry point and life cycle.
#pragma once

#include "reconciler/channel.h"
#include "reconciler/inbound.h"
#include "reconciler/os.h"

#include <atomic>

namespace recon {
// The library's process-wide state: the section that serialises the entry point, the one plugin
// interface it made, the one registered with the channel layer, the call-type table the batch
// decoder reads, and the server switch's marker (-1, then 1).
extern void* reconciler_initialization_cs;
extern PluginInterfaceWrapper* reconciler_plugin_interface;
extern std::atomic<PluginInterfaceWrapper*> _plugin_ptr;
extern std::atomic<reconciler_decoder*> reconciler_callbacks;
extern int _reconciler_server_socket;
} // namespace recon

extern "C" RECON_EXPORT scPluginInterface* scPluginEntryPoint();
RECON_EXPORT void reconciler_init(PluginInterfaceWrapper* wrapper);
RECON_EXPORT void reconciler_deinit();
void reconciler_library_init();
void reconciler_library_deinit();
void reconciler_inbound_traffic_init();
void reconciler_inbound_traffic_deinit();
void reconciler_register_callbacks(reconciler_decoder* table);
void hostwire_init_reconciler(PluginInterfaceWrapper* wrapper);
void hostwire_deinit_reconciler();
RECON_EXPORT scPluginInterface* hostwire_get_plugin_interface_ptr();
RECON_EXPORT PluginInterfaceWrapperSandbox* hostwire_get_plugin_interface_sandbox_ptr();
void hostwire_ipc_init_reconciler();
void hostwire_ipc_deinit_reconciler();
bool hostwire_ipc_start_server();
extern "C" RECON_EXPORT void hostRenderer_getAPIVersion(int* major, int* minor);
