// The EGL side of the object manager: displays per process with the process-wide display table
// and host reference counts, the configurations offered to the target and their host matches,
// surfaces and the surfaces bound to each thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reconciler/os.h"

// One EGL configuration: its attributes, the target's handle (0 in host records) and the host
// configuration behind it.
struct _reconciler_object_manager_config {
    int32_t alpha = 0, blue = 0, configId = -1, caveat = 0x3038, depth = 0, green = 0, samples = 0, red = 0,
            stencil = 0;
    uint64_t target = 0;
    void* host = nullptr;
};

namespace recon::egl {

// The 26 configurations of the simulated GPU; the row number is the target handle.
constexpr int kTargetConfigCount = 26;
extern const _reconciler_object_manager_config vesk400_supported_display_configs[kTargetConfigCount];

// 1 RGBA8888, 3 RGB888, 4 RGB565, 6 RGBA5551, 7 RGBA4444, 0 anything else.
int _get_config_color_format(const _reconciler_object_manager_config& c);
// Target configurations with a host match, by target handle: exact matches first, then (target
// execution off) RGB565 rows served by RGBA8888 host configurations left over.
std::map<uint64_t, _reconciler_object_manager_config>
matchConfigs(const std::vector<_reconciler_object_manager_config>& host,
             const std::vector<_reconciler_object_manager_config>& target, bool targetExecution);
// The order eglGetConfigs reports: the first RGB888 D24 S8 single-sample entry, the others,
// then the RGB565 entries; at most `limit`.
std::vector<uint64_t> reportOrder(const std::map<uint64_t, _reconciler_object_manager_config>& table, size_t limit);

// The host's pbuffer-capable configurations, read once from the host (a fixed record in test
// mode); the top configuration is the RGBA8888 one with the lowest id.
const std::vector<_reconciler_object_manager_config>& hostConfigs();
void* topConfig();
// Forgets the host list and every process's records, and terminates the host displays targets
// left initialised (library shut-down).
void reset();
// Fills the host configuration list afresh and tells the host stack; the object manager calls it
// once as it starts.
void readHostConfigurations();

// The host's default display: EGL_DEFAULT_DISPLAY on the platform EGL chooses, or, on a host
// without a display (no DISPLAY, no WAYLAND_DISPLAY) where EGL_PLATFORM is not set, on Mesa's
// surfaceless platform. The choice is made at the first call after each bring-up.
void* defaultHostDisplay();
// The platform chosen, in words, for the lines that name it.
std::string hostPlatformText();
// Keeps the first failure of the host's graphics (with the EGL error, when not 0) for
// `reconciler_host_graphics_failure`.
void noteHostGraphicsFailure(const char* what, int32_t error = 0);
// True when the process holds the display and has not initialised it.
bool displayAwaitsInitialisation(int pid, uint64_t display);

enum SurfaceKind : uint32_t { kSurfacePbuffer = 0, kSurfaceWindow = 2 };

} // namespace recon::egl

// One target EGL surface: the host surface standing for it, its kind, configuration, native
// window and size.
struct _reconciler_surface {
    void* host = nullptr;
    uint64_t target = 0;
    uint32_t kind = recon::egl::kSurfacePbuffer;
    uint64_t config = 0;
    uint64_t window = 0;
    // Kept in 16 bits, as the surface table holds them: 70000 reads back as 4464.
    uint16_t width = 0, height = 0;
};

namespace recon::egl {

// Handles handed to the target: counter values, never host addresses.
uint64_t nextContextHandle();
uint64_t nextSurfaceHandle();

// Target native windows made through the window-system entry points, with the surface each was
// made for and its size; a later record of a window replaces the earlier, none is removed, so
// the record returned stays where it is.
enum WindowKind : int32_t { kWaylandWindow = 1, kUbmSurface = 2 };
const void* nativeWindowAdd(int pid, uint64_t window, uint64_t surface, uint32_t width, uint32_t height,
                            int32_t kind);
bool nativeWindowSize(int pid, uint64_t window, uint32_t* width, uint32_t* height);

} // namespace recon::egl

// The first failure of the host's graphics (its display could not be had or initialised), in
// words, or null while there was none; hostwire raises it as an error of the run.
extern "C" RECON_EXPORT const char* reconciler_host_graphics_failure();

// Displays.
// A target EGL display handle (0 is EGL_NO_DISPLAY).
typedef uint64_t _reconciler_target_display;
RECON_EXPORT _reconciler_target_display reconciler_object_manager_generate_target_display(int pid,
                                                                                         uint64_t native_display,
                                                                                         void* host_display);
RECON_EXPORT bool reconciler_object_manager_add_display(int pid, uint64_t tid, void* host_display,
                                                        uint64_t target_display);
// The process's index-th display, in target handle order.
RECON_EXPORT bool reconciler_object_manager_get_display(int pid, uint32_t index, void** host_display,
                                                        uint64_t* target_display);
RECON_EXPORT bool reconciler_object_manager_get_host_display(int pid, uint64_t tid, uint64_t target_display,
                                                             void** host_display);
RECON_EXPORT bool reconciler_object_manager_get_target_display(int pid, void* host_display, uint64_t* target_display);
RECON_EXPORT bool reconciler_object_manager_delete_display(int pid, uint64_t target_display);
RECON_EXPORT bool reconciler_object_manager_get_display_initialized_state(int pid, uint64_t target_display, bool* out);
RECON_EXPORT bool reconciler_object_manager_set_display_initialized_state(int pid, uint64_t target_display, bool value);
RECON_EXPORT bool reconciler_object_manager_global_display_mapping_add(uint64_t target_display, void* host_display);
RECON_EXPORT bool reconciler_object_manager_global_display_mapping_get_host_display(uint64_t target_display,
                                                                                   void** host_display);
RECON_EXPORT bool reconciler_object_manager_global_display_mapping_get_target_display(void* host_display,
                                                                                     uint64_t* target_display);
RECON_EXPORT bool reconciler_object_manager_host_display_inc_ref(void* host_display);
RECON_EXPORT bool reconciler_object_manager_host_display_dec_ref(void* host_display, bool* last);
// The host reference count of a display (tests).
RECON_EXPORT uint32_t reconciler_object_manager_host_display_references(void* host_display);

// Configurations.
RECON_EXPORT bool reconciler_object_manager_egl_choose_config_for_target(int pid, uint64_t tid,
                                                                        uint64_t target_display,
                                                                        const int32_t* attributes, uint64_t* out,
                                                                        int32_t size, int32_t* count);
RECON_EXPORT bool reconciler_object_manager_egl_get_configs_for_target(int pid, uint64_t tid, uint64_t target_display,
                                                                      uint64_t* out, int32_t size, int32_t* count);
RECON_EXPORT bool reconciler_object_manager_get_config_data(int pid, uint64_t tid, uint64_t target_display,
                                                            uint64_t target_config, bool host, int32_t* alpha,
                                                            int32_t* blue, int32_t* depth, int32_t* green,
                                                            int32_t* samples, int32_t* red, int32_t* stencil,
                                                            int32_t* config_id);
RECON_EXPORT bool reconciler_object_manager_get_host_config(int pid, uint64_t tid, uint64_t target_display,
                                                            uint64_t target_config, void** host_config);
RECON_EXPORT bool reconciler_object_manager_get_target_config_bpp(int pid, uint64_t tid, uint64_t target_display,
                                                                  uint64_t target_config, int32_t* bpp);
// The host record of a host configuration.
RECON_EXPORT bool reconciler_object_manager_get_host_config_data(int pid, void* host_config, int32_t* alpha,
                                                                 int32_t* blue, int32_t* depth, int32_t* green,
                                                                 int32_t* samples, int32_t* red, int32_t* stencil);
// The native-buffer pixel format of a configuration on a target of the native-buffer system, else 0.
RECON_EXPORT int32_t reconciler_object_manager_get_target_config_visual_id(int pid, uint64_t tid,
                                                                           uint64_t target_display,
                                                                           uint64_t target_config);
// The target configuration with that EGL_CONFIG_ID; `target_config` goes in as the one asked about.
RECON_EXPORT bool reconciler_object_manager_get_target_config_by_id(int pid, uint64_t tid, uint64_t target_display,
                                                                    int32_t config_id, uint64_t* target_config);

// Surfaces and the surfaces bound to each thread. Surface and context handles while the target
// runs no EGL of its own: counters from 1.
RECON_EXPORT uint64_t reconciler_object_manager_generate_target_surface();
RECON_EXPORT uint64_t reconciler_object_manager_generate_target_context();
RECON_EXPORT bool reconciler_object_manager_add_surface(int pid, const _reconciler_surface& surface);
RECON_EXPORT bool reconciler_object_manager_get_surface_config(int pid, uint64_t target_surface, uint64_t* config);
RECON_EXPORT bool reconciler_object_manager_get_surface_type(int pid, uint64_t target_surface, int32_t* type);
RECON_EXPORT bool reconciler_object_manager_get_host_surface_properties(int pid, uint64_t target_surface,
                                                                        int16_t* width, int16_t* height);
RECON_EXPORT bool reconciler_object_manager_get_surface(int pid, uint64_t target_surface, _reconciler_surface* out);
RECON_EXPORT bool reconciler_object_manager_get_host_surface(int pid, uint64_t target_surface, void** host_surface);
RECON_EXPORT bool reconciler_object_manager_get_target_surface(int pid, void* host_surface, uint64_t* target_surface);
RECON_EXPORT bool reconciler_object_manager_delete_target_surface(int pid, uint64_t target_surface);
RECON_EXPORT void reconciler_object_manager_set_bound_target_surfaces(int pid, uint64_t tid, uint64_t display,
                                                                      uint64_t draw, uint64_t read);
RECON_EXPORT bool reconciler_object_manager_get_bound_target_surfaces(int pid, uint64_t tid, uint64_t* display,
                                                                      uint64_t* draw, uint64_t* read);
// One flag and one resolution for the whole library: the flag is set at every binding of a
// context to a thread and cleared after a swap; the resolution is 0 x 0 until a swap sets it.
RECON_EXPORT bool reconciler_object_manager_has_draw_surface_been_changed_since_last_swap();
RECON_EXPORT void reconciler_object_manager_reset_draw_surface_changed_flag();
RECON_EXPORT void reconciler_object_manager_framebuffer_resolution_set(int32_t width, int32_t height);
RECON_EXPORT void reconciler_object_manager_framebuffer_resolution_get(int32_t* width, int32_t* height);
// Whether a frame has the target frame buffer's size (`fbWidth` x `fbHeight`, or what the
// target told).
bool _reconciler_is_framebuffer_size(int32_t width, int32_t height);
// A display's EGL extensions, built once when it is first initialised (with the process name
// and the service context) and released when it is terminated.
RECON_EXPORT bool reconciler_object_manager_update_process_data(int pid, uint64_t tid, uint64_t target_display);
RECON_EXPORT bool reconciler_object_manager_free_display_resources(int pid, uint64_t tid, uint64_t target_display);
RECON_EXPORT bool reconciler_object_manager_global_display_mapping_delete(uint64_t target_display);
RECON_EXPORT bool reconciler_object_manager_is_egl_extension_supported(int pid, uint64_t target_display, int index);
RECON_EXPORT bool reconciler_data_is_egl_extension_supported(int pid, uint64_t target_display, int index);
// A display's supported string and the target block it was last copied to (copies: the record
// stays under the registry's lock); the block is stored back once made.
RECON_EXPORT bool reconciler_object_manager_get_egl_extensions_string(int pid, uint64_t target_display,
                                                                      std::string* text, uint64_t* address);
RECON_EXPORT void reconciler_object_manager_set_egl_extensions_address(int pid, uint64_t target_display,
                                                                       uint64_t address);
// The target block of the client extension string last handed to the process, and its text.
RECON_EXPORT bool reconciler_object_manager_get_target_client_extension_region(int pid, std::string* text,
                                                                               uint64_t* address);
RECON_EXPORT void reconciler_object_manager_set_target_client_extension_region(int pid, const std::string& text,
                                                                               uint64_t address);
// The process goes: displays whose extensions were never released by eglTerminate are told.
void reconciler_object_manager_egl_release_process_extensions(int pid);
// True when the frame buffer was written before (the address is noted either way); a first
// frame always goes uncompressed.
RECON_EXPORT bool reconciler_object_manager_check_olzc_encode_allowed(int pid, uint64_t framebuffer);
RECON_EXPORT void reconciler_object_manager_clear_cached_framebuffer(int pid);
// Forgets the EGL records of a process.
void reconciler_object_manager_egl_forget_process(int pid);
