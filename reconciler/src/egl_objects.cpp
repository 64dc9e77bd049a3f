/*
 * Keeps the EGL bookkeeping of the target processes and translates their handles for displays,
 * configurations and surfaces into host ones. Process records and the library-wide tables are
 * guarded by one process-data lock; questions to the shim are asked after it is released, so a
 * method that needs the target's answer looks, unlocks, asks, then locks and looks again. The
 * host's configurations are read on first need and paired with the target's list into one table
 * per process and display. Under target execution a configuration without an entry in that table
 * falls back to a shared top host configuration.
 */
#include "reconciler/egl_objects.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "reconciler/check.h"
#include "reconciler/extensions.h"
#include "reconciler/helpers.h"
#include "reconciler/host_renderer.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/process_data.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler_forwarding.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace recon::egl {

// The braces follow the member order of _reconciler_object_manager_config, not the order of the
// arguments. ROW(5, 5, 6, 5, 0, 24, 8, 0, kNone, 0) gives alpha 0, blue 5, config id 5, caveat
// kNone, depth 24, green 6, samples 0, red 5, stencil 8, target handle 0 and a null host. Nearly
// all members are plain integers, so a member moved in that struct would shift the values here
// without a compile error.
#define ROW(id, r, g, b, a, d, s, n, cav, t) {a, b, id, cav, d, g, n, r, s, t, nullptr}
// The EGL values of EGL_NONE, EGL_SLOW_CONFIG and EGL_NON_CONFORMANT_CONFIG, which caveatName
// turns back into text for the dumps.
constexpr int32_t kNone = 0x3038, kSlow = 0x3050, kNonConformant = 0x3051;
// Stands in for the target's own list while the target does not run its own calls; tableOf copies
// it for each table it builds. The last column is the target handle and runs from 0 to 25 in row
// order, so handle 0 is a real configuration here and must not be read as "none". The host member
// stays null until matchConfigs copies a row and fills it in.
const _reconciler_object_manager_config vesk400_supported_display_configs[kTargetConfigCount] = {
    ROW(5, 5, 6, 5, 0, 24, 8, 0, kNone, 0),
    ROW(3, 5, 6, 5, 0, 24, 8, 4, kNone, 1),
    ROW(4, 5, 6, 5, 0, 24, 8, 16, kNonConformant, 2),
    ROW(19, 5, 5, 5, 1, 24, 8, 0, kNonConformant, 3),
    ROW(18, 5, 5, 5, 1, 24, 8, 4, kNone, 4),
    ROW(20, 5, 5, 5, 1, 24, 8, 16, kNonConformant, 5),
    ROW(21, 4, 4, 4, 4, 24, 8, 0, kNonConformant, 6),
    ROW(22, 4, 4, 4, 4, 24, 8, 4, kNonConformant, 7),
    ROW(23, 4, 4, 4, 4, 24, 8, 16, kNonConformant, 8),
    ROW(9, 8, 8, 8, 8, 24, 8, 0, kNone, 9),
    ROW(38, 8, 8, 8, 0, 24, 8, 0, kNonConformant, 10),
    ROW(41, 8, 8, 8, 0, 24, 8, 4, kNonConformant, 11),
    ROW(42, 8, 8, 8, 0, 24, 8, 16, kNonConformant, 12),
    ROW(12, 8, 8, 8, 8, 24, 8, 4, kNone, 13),
    ROW(15, 8, 8, 8, 8, 24, 8, 16, kNonConformant, 14),
    ROW(13, 0, 0, 0, 0, 0, 0, 0, kNonConformant, 15),
    ROW(14, 0, 0, 0, 8, 0, 0, 0, kNonConformant, 16),
    ROW(29, 5, 6, 5, 0, 0, 0, 0, kNone, 17),
    ROW(30, 8, 8, 8, 8, 0, 0, 0, kNone, 18),
    ROW(31, 8, 8, 8, 0, 0, 0, 0, kNone, 19),
    ROW(32, 8, 8, 8, 0, 24, 0, 0, kNone, 20),
    ROW(33, 8, 8, 8, 8, 24, 8, 0, kNone, 21),
    ROW(44, 8, 8, 8, 8, 24, 8, 4, kNone, 22),
    ROW(45, 8, 8, 8, 0, 24, 8, 4, kNone, 23),
    ROW(40, 8, 8, 8, 8, 24, 8, 0, kSlow, 24),
    ROW(43, 8, 8, 8, 8, 24, 8, 0, kSlow, 25),
};
#undef ROW

// Sorts a record by its exact channel sizes; the answers 1, 3 and 4 are the pixel format numbers
// that reconciler_object_manager_get_target_config_visual_id hands out too. A combination outside
// the five, such as 0/0/0/8, gives 0. Depth, stencil and samples play no part, so matchConfigs
// compares those separately.
int _get_config_color_format(const _reconciler_object_manager_config& c) {
    if (c.red == 8 && c.green == 8 && c.blue == 8 && c.alpha == 8)
        return 1;
    if (c.red == 8 && c.green == 8 && c.blue == 8 && c.alpha == 0)
        return 3;
    if (c.red == 5 && c.green == 6 && c.blue == 5 && c.alpha == 0)
        return 4;
    if (c.red == 5 && c.green == 5 && c.blue == 5 && c.alpha == 1)
        return 6;
    if (c.red == 4 && c.green == 4 && c.blue == 4 && c.alpha == 4)
        return 7;
    return 0;
}

// Pairs host with target configurations, one to one, and returns the paired target records with
// their host handle filled in, keyed by target handle. A target configuration that found no
// partner is left out, which is how the target comes to see just what the host can serve. Both
// lists are walked front to back, so their order decides who gets a contested partner. Two empty
// lists, or one, give an empty map.
std::map<uint64_t, _reconciler_object_manager_config>
matchConfigs(const std::vector<_reconciler_object_manager_config>& host,
             const std::vector<_reconciler_object_manager_config>& target, bool targetExecution) {
    std::map<uint64_t, _reconciler_object_manager_config> out;
    std::vector<bool> taken(target.size(), false);
    std::vector<bool> used(host.size(), false);
    // Marks both sides as spent along with storing the pair: taken keeps a target from being given
    // away twice, used keeps a host out of the second pass. The record stays the target's, config
    // id and caveat included; the host handle is the one thing taken from the other side.
    auto take = [&](size_t h, size_t t) {
        _reconciler_object_manager_config copy = target[t];
        copy.host = host[h].host;
        out[copy.target] = copy;
        taken[t] = true;
        used[h] = true;
    };
    // First pass, equal in all four channels, depth, stencil and samples. With the built-in list,
    // RGBA8888 D24 S8 without samples occurs at handles 9, 21, 24 and 25, so the first four such
    // host configurations take these in that order and a fifth one is left for the second pass.
    for (size_t h = 0; h < host.size(); ++h) {
        const _reconciler_object_manager_config& hc = host[h];
        for (size_t t = 0; t < target.size(); ++t) {
            const _reconciler_object_manager_config& tc = target[t];
            if (!taken[t] && tc.alpha == hc.alpha && tc.red == hc.red && tc.green == hc.green && tc.blue == hc.blue &&
                tc.depth == hc.depth && tc.stencil == hc.stencil && tc.samples == hc.samples) {
                take(h, t);
                break;
            }
        }
    }
    // The target's own list is paired by equality alone. Its leftovers are served later by the top
    // configuration, through _match_host_config_for_target_config and noteFallback.
    if (targetExecution)
        return out;
    // Second pass, for hosts that lack RGB565: an RGBA8888 host configuration still unused backs
    // an RGB565 target with the same depth, stencil and samples. The fifth RGBA8888 D24 S8 host
    // configuration from the example above would take handle 0, config id 5, if no RGB565 host
    // configuration took it before. It runs after the whole first pass, so an exact partner is
    // preferred whatever its place in the host list.
    for (size_t h = 0; h < host.size(); ++h) {
        const _reconciler_object_manager_config& hc = host[h];
        if (used[h] || _get_config_color_format(hc) != 1)
            continue;
        for (size_t t = 0; t < target.size(); ++t) {
            const _reconciler_object_manager_config& tc = target[t];
            if (!taken[t] && _get_config_color_format(tc) == 4 && tc.depth == hc.depth && tc.stencil == hc.stencil &&
                tc.samples == hc.samples) {
                take(h, t);
                break;
            }
        }
    }
    return out;
}

// The first `limit` entries in handle order, the RGB888 D24 S8 one in front and the RGB565 ones
// last.
std::vector<uint64_t> reportOrder(const std::map<uint64_t, _reconciler_object_manager_config>& table, size_t limit) {
    std::vector<uint64_t> front, middle, rgb565;
    bool haveFront = false;
    size_t walked = 0;
    for (const auto& e : table) {
        // Compared before the increment takes effect, so exactly limit entries pass and the next
        // one ends the walk.
        if (walked++ == limit)
            break;
        const _reconciler_object_manager_config& c = e.second;
        // One entry is enough for the front; a second one with the same sizes goes to the middle
        // in handle order.
        if (!haveFront && c.alpha == 0 && c.red == 8 && c.green == 8 && c.blue == 8 && c.depth == 24 &&
            c.stencil == 8 && c.samples == 0) {
            front.push_back(e.first);
            haveFront = true;
        } else if (c.alpha == 0 && c.red == 5 && c.green == 6 && c.blue == 5) {
            rgb565.push_back(e.first);
        } else {
            middle.push_back(e.first);
        }
    }
    std::vector<uint64_t> all = front;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), rgb565.begin(), rgb565.end());
    return all;
}

} // namespace recon::egl

namespace {

// How many initializations of a host display, over all target processes, are not terminated yet.
struct _reconciler_host_display_parameters {
    // Raised by reconciler_object_manager_host_display_inc_ref and lowered by its counterpart,
    // which erases the entry at 0; a stored entry therefore stands at 1 or more.
    uint32_t count = 0;
};

// One value for the whole library, read and written by every worker without the lock: whether
// a draw surface was bound since the last swap, and the frame-buffer resolution the swap found.
std::atomic<bool> drawSurfaceChanged{true};
// Both are 0 until the first reconciler_object_manager_framebuffer_resolution_set and again after
// reset.
std::atomic<int32_t> framebufferWidth{0}, framebufferHeight{0};

// A target native window: by process and window; the window system that made it (1 Wayland, 2
// the buffer manager) takes no part in the order.
struct _target_clientAPI_target_identifier_descriptor {
    int32_t pid;
    uint64_t window;
    // Since the comparison leaves this out, two keys that differ in kind alone are the same key to
    // the map: nativeWindowSize can look up with kind 0 and still find a window stored with kind 1
    // or 2.
    int32_t kind;
    bool operator<(const _target_clientAPI_target_identifier_descriptor& o) const {
        return std::tie(pid, window) < std::tie(o.pid, o.window);
    }
};

// The size the target gave a window, and the target surface it was made for.
struct _target_clientAPI_target_descriptor {
    uint64_t window = 0;
    uint32_t width = 0, height = 0;
    uint64_t surface = 0;
};

// Whose list of target configurations: one per process and display, whichever thread read it.
struct _target_display_descriptor {
    int32_t pid;
    // Records which thread read the list, for information; targetListOf searches with 0 here and
    // finds the entry of whichever thread stored it.
    tid_t tid;
    uint64_t display;
    bool operator<(const _target_display_descriptor& o) const {
        // Process first, then display: the lists of one process lie next to each other, which
        // reconciler_object_manager_egl_forget_process relies on to erase them as one range.
        return std::tie(pid, display) < std::tie(o.pid, o.display);
    }
};

// The state shared by all target processes. Apart from the two atomic counters, its members are
// read and written with the process-data lock held.
struct EglManager {
    // For the whole library: a window outlives its process's record.
    std::map<_target_clientAPI_target_identifier_descriptor, _target_clientAPI_target_descriptor> windows;
    // Target display to host display for the whole library. A process that has no record of a
    // display yet adopts it from here, in reconciler_object_manager_get_host_display.
    std::map<uint64_t, void*> global_display_mapping;
    std::map<void*, _reconciler_host_display_parameters> host_display_parameters_map;
    // Set as soon as a read begins, not when it succeeds, so a host that failed is not asked again
    // at each lookup. Cleared by readHostConfigurations and reset.
    bool hostRead = false;
    std::vector<_reconciler_object_manager_config> host;
    void* hostDisplay = nullptr; // the default display the host configurations belong to
    // The host configuration used when a target one has no partner: at first the RGBA8888 one with
    // the lowest config id, or the forced one. Under target execution matchTopToTarget replaces it
    // at each lookup. Null when the host offered nothing suitable.
    void* top = nullptr;
    // The target configurations of each display: the target's own (target execution).
    std::map<_target_display_descriptor, std::vector<_reconciler_object_manager_config>> target_display_configs_map;
    // The target configuration last given the top one, by display.
    std::map<uint64_t, uint64_t> target_config_in_use_map;
    // Handles start at 1 because 0 means "no surface" to the lookups below. Being atomic, the
    // counters are usable without the lock; reset leaves them alone, so handles given out before
    // it are not given out a second time after it.
    std::atomic<uint64_t> contexts{1};
    std::atomic<uint64_t> surfaces{1};
};

EglManager& mgr() {
    static EglManager* m = new EglManager; // workers may outlive static destruction
    return *m;
}

// The process-data lock: the process records and the library's EGL tables are under it.
using Lock = recon::ProcessDataLock;

// The display's list of target configurations, or none; under the lock.
std::vector<_reconciler_object_manager_config>* targetListOf(int pid, uint64_t display) {
    auto it = mgr().target_display_configs_map.find(_target_display_descriptor{pid, 0, display});
    return it == mgr().target_display_configs_map.end() ? nullptr : &it->second;
}

// Looks a process up without making a record for it, unlike pid_to_process_data_map()[pid], which
// the adding methods use on purpose. Callers check for null and hold the lock, as the record can
// go once it is released.
_reconciler_object_manager_process_data* processOf(int pid) {
    return recon::processDataOf(pid);
}

// The displays, configurations, surfaces, extensions and frame buffers of a process go; its
// contexts, images and syncs are the object manager's to let go.
void forgetEglRecords(_reconciler_object_manager_process_data& p) {
    p.configs.clear();
    p.extensions.clear();
    p.displays.clear();
    p.surfaces.clear();
    p.bound_surfaces.clear();
    p.framebuffers.clear();
    p.client_extension_address = 0;
    p.client_extension_text.clear();
}

// Goes next to each host call so that tests can compare the number of calls made. A new host call
// in this code needs its own count beside it, error queries included.
void count(_reconciler_call call) { reconciler_test_support_increment_hostside_call_counter(call); }

// The numbers under which tests make the registry's operations fail or answer for them.
enum Hook : int {
    kHookAddDisplay = 3,
    kHookAddSurface = 5,
    kHookDeleteTargetSurface = 9,
    kHookDeleteDisplay = 10,
    kHookGetBoundTargetSurfaces = 12,
    kHookGetConfigData = 13,
    kHookGetDisplay = 15,
    kHookGetEglExtensionsString = 17,
    kHookGetHostConfig = 23,
    kHookGetHostConfigData = 24,
    kHookGetHostDisplay = 26,
    kHookGetHostSurface = 28,
    kHookGetSurfaceConfig = 29,
    kHookGetSurfaceType = 31,
    kHookGetTargetConfigBpp = 32,
    kHookGetTargetDisplay = 35,
    kHookGetTargetSurface = 36,
};
// Asked at the top of an operation: on true the operation returns false before it has read or
// changed a record, and its outputs stay as they were.
bool failHook(Hook hook) {
    return reconciler_test_support_dequeue_internal_call_fail_result(_reconciler_internal_call(hook));
}
// A queued fake answer of a test: its result and the operation's output (`size` bytes of it).
bool fakeAnswer(Hook hook, bool* result, void* out, size_t size) {
    if (!reconciler_test_support_is_fake_reconciler_internal_calls_enabled())
        return false;
    // The output is copied out of a 16-byte buffer, so size may be at most 16; the callers pass a
    // pointer, a 32-bit number or a 64-bit address.
    uint8_t r[8] = {}, value[16] = {};
    if (!reconciler_test_support_dequeue_fake_reconciler_internal_call_result(_reconciler_internal_call(hook), r, value))
        return false;
    memcpy(out, value, size);
    *result = r[0] != 0;
    return true;
}

// Which platform the host's default display stands on: decided once per bring-up.
struct HostPlatform {
    std::mutex mutex;
    // Set once decidePlatform has run and cleared by reset, so that the environment is looked at
    // again at the next bring-up. While it is false, text and surfaceless carry no meaning.
    bool decided = false;
    bool surfaceless = false;
    std::string text;
};
HostPlatform& hostPlatform() {
    static HostPlatform* p = new HostPlatform; // workers may outlive static destruction
    return *p;
}

// A variable that is set but empty counts as not set, so an empty DISPLAY does not keep a host
// from the surfaceless platform.
const char* envText(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

// Finds a whole word in a space-separated list. A bare strstr would also accept a longer name that
// contains the word: in "EGL_EXT_platform_base_x EGL_EXT_platform_base" the first hit for
// EGL_EXT_platform_base is followed by an underscore and passed over, and the search goes on to
// the second. A null list holds no words.
bool hasWord(const char* list, const char* word) {
    const size_t n = strlen(word);
    for (const char* at = list ? strstr(list, word) : nullptr; at; at = strstr(at + 1, word)) {
        if ((at == list || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
            return true;
    }
    return false;
}

// A host without a display, where the user named no platform, would open Mesa's built-in default
// (X11 or Wayland) and fail: it takes the surfaceless platform, which serves the pbuffers every
// target surface is made of, when the host's EGL offers it.
void decidePlatform(HostPlatform& p, hostwire_egl_imports* egl) {
    p.decided = true;
    const char* named = envText("EGL_PLATFORM");
    const char* x11 = envText("DISPLAY");
    const char* wayland = envText("WAYLAND_DISPLAY");
    // The text names the first one set in the order EGL_PLATFORM, DISPLAY, WAYLAND_DISPLAY: with
    // DISPLAY at ":0" and no EGL_PLATFORM it reads "DISPLAY :0", whatever WAYLAND_DISPLAY holds.
    // Nothing is forced in this case; eglGetDisplay is left to follow the environment by itself.
    if (named || x11 || wayland) {
        p.text = named ? std::string("EGL_PLATFORM ") + named
                       : std::string(x11 ? "DISPLAY " : "WAYLAND_DISPLAY ") + (x11 ? x11 : wayland);
        return;
    }
    // Asked without a display, EGL gives its client extensions. An implementation that lacks them
    // answers null, which hasWord takes as an empty list.
    const char* client = egl->eglQueryString ? egl->eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS) : nullptr;
    if (egl->eglQueryString)
        count(CALL_HOST_eglQueryString);
    // The function pointer is checked here along with the two extensions, so defaultHostDisplay
    // may call it without another check whenever surfaceless is true.
    if (egl->eglGetPlatformDisplayEXT && hasWord(client, "EGL_EXT_platform_base") &&
        hasWord(client, "EGL_MESA_platform_surfaceless")) {
        p.surfaceless = true;
        p.text = "surfaceless, as the host has no display and EGL_PLATFORM is not set";
        log(kInfo, "The host has no display and EGL_PLATFORM is not set: EGL runs on the surfaceless platform.");
        return;
    }
    p.text = "the host's default; it has no display, EGL_PLATFORM is not set and EGL offers no surfaceless platform";
}

// The first failure of the host's graphics, for hostwire to report.
struct HostFailure {
    std::mutex mutex;
    // Tells that text is complete. It is stored with release after the text was written and loaded
    // with acquire in reconciler_host_graphics_failure, which can then read the text without the
    // mutex.
    std::atomic<bool> raised{false};
    char text[512] = {};
};
HostFailure& hostFailure() {
    static HostFailure* f = new HostFailure;
    return *f;
}

const char* caveatName(int32_t caveat) {
    switch (caveat) {
    case EGL_SLOW_CONFIG: return "EGL_SLOW_CONFIG";
    case EGL_NON_CONFORMANT_CONFIG: return "EGL_NON_CONFORMANT_CONFIG";
    case EGL_NONE: return "EGL_NONE";
    }
    return "(invalid)";
}

// A configuration list, one line a record; printed whatever the log level while a host
// configuration is forced, since the choice then rests on it.
void dumpConfigs(const void* display, const std::vector<_reconciler_object_manager_config>& list, bool host) {
    log(kTrace, "_dump_egl_config_informations()");
    const bool always = settings()->reconciler_only_settings.forceHostEGLConfigID != 0;
    if (!always && !logOn(kDebug))
        return;
    char text[256];
    // Sends whatever text holds at that moment, since it captures the buffer by reference: each
    // snprintf has to be followed by its own call before the buffer is filled again.
    auto line = [&] {
        if (always)
            logAlways(kDebug, "%s", text);
        else
            log(kDebug, "%s", text);
    };
    const char* kind = host ? "host" : "target";
    snprintf(text, sizeof text, "Begin dump %s_display_configs for %s display [%#lx]:", kind, kind,
             long(uintptr_t(display)));
    line();
    int i = 0;
    for (const _reconciler_object_manager_config& c : list) {
        snprintf(text, sizeof text,
                 "%3d. %s_config=%#lx config_id=[%3d] RGBA=[%d/%d/%d/%d] depth=[%2d] stencil=[%2d] samples=[%2d] "
                 "caveat=[%d,%s]",
                 ++i, kind, host ? long(uintptr_t(c.host)) : long(c.target), c.configId, c.red, c.green, c.blue,
                 c.alpha, c.depth, c.stencil, c.samples, c.caveat, caveatName(c.caveat));
        line();
    }
    snprintf(text, sizeof text, "End dump for %s_display_configs configs", kind);
    line();
}

// What the host stack is, told once: its EGL vendor and, through a probe context on the best
// configuration, its GL strings. Runs on the starting thread, whose binding nothing else uses.
void reportHostStack(hostwire_egl_imports* egl, EGLDisplay display, EGLConfig best) {
    // Every host call is counted, its error queries too.
    auto eglError = [egl] {
        const EGLint e = egl->eglGetError();
        count(CALL_HOST_eglGetError);
        return e;
    };
    const char* vendor = nullptr;
    if (egl->eglQueryString) {
        vendor = egl->eglQueryString(display, EGL_VENDOR);
        count(CALL_HOST_eglQueryString);
    }
    // The error is asked first, so the query runs and clears it even when vendor is null; with the
    // operands swapped, the short circuit would skip it.
    if (eglError() != EGL_SUCCESS || !vendor)
        logAlways(kError, "Could not get EGL Vendor Name");
    else
        log(kInfo, "EGL vendor is %s", vendor);
    if (!best || !egl->eglCreateContext || !egl->eglCreatePbufferSurface || !egl->eglMakeCurrent)
        return;
    const EGLint contextList[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext context = egl->eglCreateContext(display, best, EGL_NO_CONTEXT, contextList);
    count(CALL_HOST_eglCreateContext);
    if (eglError() != EGL_SUCCESS)
        log(kWarn, "Could not create EGL context");
    const EGLint surfaceList[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = egl->eglCreatePbufferSurface(display, best, surfaceList);
    count(CALL_HOST_eglCreatePbufferSurface);
    if (eglError() != EGL_SUCCESS)
        log(kWarn, "Could not create EGL pbuffer surface");
    bool current = false;
    // Making current needs both objects. If one is missing, current stays false and the check
    // below warns once more, after the warning for the object itself.
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE) {
        current = egl->eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
        count(CALL_HOST_eglMakeCurrent);
    }
    if (eglError() != EGL_SUCCESS || !current)
        log(kWarn, "Could not make EGL context current");
    const hostwire_gles_imports* gles = reconciler_imports_get_gles_ptrs();
    if (current && gles && gles->glGetString && gles->glGetError) {
        const struct {
            GLenum name;
            const char* label;
        } strings[] = {{GL_VENDOR, "GL Vendor"},
                       {GL_RENDERER, "GL Renderer"},
                       {GL_VERSION, "GL Version"},
                       {GL_SHADING_LANGUAGE_VERSION, "GL Shading Language Version"}};
        // Also asked per string, so one string the host cannot give does not spoil the ones after
        // it.
        for (const auto& s : strings) {
            const GLubyte* text = gles->glGetString(s.name);
            count(CALL_HOST_glGetString);
            const GLenum error = gles->glGetError();
            count(CALL_HOST_glGetError);
            if (error != GL_NO_ERROR || !text)
                logAlways(kError, "Could not get %s", s.label);
            else
                log(kInfo, "%s: %s", s.label, reinterpret_cast<const char*>(text));
        }
    }
    if (surface != EGL_NO_SURFACE) {
        const EGLBoolean ok = egl->eglDestroySurface(display, surface);
        count(CALL_HOST_eglDestroySurface);
        if (eglError() != EGL_SUCCESS || ok != EGL_TRUE)
            log(kWarn, "Could not destroy EGL surface");
    }
    if (context != EGL_NO_CONTEXT) {
        egl->eglDestroyContext(display, context);
        count(CALL_HOST_eglDestroyContext);
        if (eglError() != EGL_SUCCESS)
            log(kWarn, "Could not destroy EGL context");
    }
}

// The host configuration of the first host record with that config id, else none; under the lock.
void* _find_host_config_by_id(int32_t config_id) {
    for (const _reconciler_object_manager_config& c : mgr().host) {
        if (c.configId == config_id)
            return c.host;
    }
    return nullptr;
}

// The host's pbuffer-capable configurations; called under the lock.
void _init_host_egl(EglManager& m) {
    if (m.hostRead)
        return;
    m.hostRead = true;
    m.top = nullptr;
    // Test mode asks no EGL at all: one made-up RGBA8888 record with config id 1 is the whole
    // list, and top stays null.
    if (reconciler_object_manager_is_test_mode_active()) {
        _reconciler_object_manager_config c;
        c.red = c.green = c.blue = c.alpha = 8;
        c.depth = 24;
        c.stencil = 24;
        c.samples = 4;
        c.configId = 1;
        m.host.insert(m.host.begin(), c);
        return;
    }
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    if (!egl || !egl->eglGetDisplay || !egl->eglInitialize || !egl->eglGetConfigs || !egl->eglGetConfigAttrib) {
        log(kFatal, "Could not initialize EGL - native display is invalid");
        return;
    }
    // Takes the platform mutex while the process-data lock is held. noteHostGraphicsFailure,
    // called below, takes the failure mutex and then the platform one, so the order to keep is
    // process data, failure, platform.
    EGLDisplay display = egl::defaultHostDisplay();
    count(CALL_HOST_eglGetDisplay);
    if (display == EGL_NO_DISPLAY) {
        log(kFatal, "Could not initialize EGL - native display is invalid");
        egl::noteHostGraphicsFailure("the host's eglGetDisplay gave no display");
        return;
    }
    EGLint major = 0, minor = 0;
    EGLBoolean ok = egl->eglInitialize(display, &major, &minor);
    count(CALL_HOST_eglInitialize);
    if (!ok) {
        log(kFatal, "Could not initialize EGL: %x", unsigned(ok));
        egl::noteHostGraphicsFailure("the host's eglInitialize failed");
        return;
    }
    log(kInfo, "EGL %d.%d initialized.", major, minor);
    // Kept for the dump that tableOf makes when a configuration is forced; set after eglInitialize
    // succeeded, so it is not a display that failed to start.
    m.hostDisplay = display;
    recon::keepEglLibraryMapped();
    EGLint n = 0;
    // The usual two steps of EGL: a null array asks for the number, the second call fills the
    // array. The second call also overwrites n with the number it really wrote.
    const EGLBoolean counted = egl->eglGetConfigs(display, nullptr, 0, &n);
    count(CALL_HOST_eglGetConfigs);
    if (!counted) {
        log(kFatal, "Could not retrieve amount of configurations available for native display");
        return;
    }
    // A host without configurations is told below, with its stack.
    const EGLint room = std::max<EGLint>(n, 0);
    // At least one element, so that a count of 0 still gives an array to pass on. The trailing
    // parentheses set the handles to null, and nothrow turns a failed allocation into the logged
    // case below instead of an exception.
    std::unique_ptr<EGLConfig[]> table(new (std::nothrow) EGLConfig[size_t(room > 0 ? room : 1)]());
    if (!table) {
        log(kFatal, "Could not allocate %d entries for EGLConfig storage", n);
        return;
    }
    const EGLBoolean filled = egl->eglGetConfigs(display, table.get(), room, &n);
    count(CALL_HOST_eglGetConfigs);
    if (!filled) {
        log(kFatal, "Could not retrieve EGL configurations.");
        return;
    }
    // Bounded by both the room and the number written: with room for 10 and 8 written, 8 handles
    // are taken, and a negative number gives none.
    const std::vector<EGLConfig> handles(table.get(), table.get() + std::max<EGLint>(0, std::min<EGLint>(n, room)));
    // The order here fixes the indexes into v further down, where v[0] is alpha and v[9] the
    // surface type. An attribute added or moved needs the same change there and in both counts of
    // 10.
    const EGLint names[] = {EGL_ALPHA_SIZE, EGL_BLUE_SIZE,  EGL_CONFIG_ID,   EGL_CONFIG_CAVEAT, EGL_DEPTH_SIZE,
                            EGL_GREEN_SIZE, EGL_RED_SIZE,   EGL_SAMPLES,     EGL_STENCIL_SIZE,  EGL_SURFACE_TYPE};
    int32_t bestId = 0;
    void* bestHost = nullptr;
    // Sorts each host configuration into the list and keeps the RGBA8888 one with the lowest
    // config id on the side: among ids 7, 3 and 12 that is 3, whichever comes first and whatever
    // their depth or samples.
    for (size_t i = 0; i < handles.size(); ++i) {
        EGLint v[10] = {};
        bool failed = false;
        for (int a = 0; a < 10 && !failed; ++a) {
            failed = !egl->eglGetConfigAttrib(display, handles[i], names[a], &v[a]);
            count(CALL_HOST_eglGetConfigAttrib);
        }
        // One unreadable attribute drops that configuration and the loop goes on; a half-filled
        // record could otherwise be matched by its zeros.
        if (failed) {
            log(kFatal, "Could not retrieve attribute(s) for %dth EGL config!", int(i));
            continue;
        }
        // Target surfaces are made as pbuffers, so a configuration that cannot make one is no use
        // to any target configuration.
        if (!(v[9] & EGL_PBUFFER_BIT))
            continue;
        _reconciler_object_manager_config c;
        c.alpha = v[0];
        c.blue = v[1];
        c.configId = v[2];
        c.caveat = v[3];
        c.depth = v[4];
        c.green = v[5];
        c.red = v[6];
        c.samples = v[7];
        c.stencil = v[8];
        c.host = handles[i];
        if (c.red == 8 && c.green == 8 && c.blue == 8 && c.alpha == 8 && (!bestHost || c.configId < bestId)) {
            bestHost = c.host;
            bestId = c.configId;
        }
        // An RGB888 D24 S8 configuration without samples that also serves windows and pixmaps goes
        // to the front, where matchConfigs reaches it before its equals and gives it the first
        // such target, handle 10 of the built-in list. If several qualify, the one read last ends
        // up first.
        const bool front = c.alpha == 0 && c.red == 8 && c.green == 8 && c.blue == 8 && c.depth == 24 &&
                           c.stencil == 8 && c.samples == 0 && (v[9] & EGL_PIXMAP_BIT) && (v[9] & EGL_WINDOW_BIT);
        if (front)
            m.host.insert(m.host.begin(), c);
        else
            m.host.push_back(c);
    }
    const int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID;
    if (m.host.empty())
        log(kFatal, "List of host egl configs is empty. eglChooseConfig() or eglGetConfigs() will fail.");
    else if (settings()->reconciler_settings.reconcilerLogLevel > 6565 || forced)
        dumpConfigs(display, m.host, true);
    // A forced id replaces the automatic choice altogether: when no record has it, top stays null
    // and is not filled from bestHost.
    if (forced) {
        m.top = _find_host_config_by_id(forced);
        if (!m.top)
            log(kFatal, "Failed to force EGLConfig with ID %dno configs with ID returned.", forced);
    } else {
        m.top = bestHost;
    }
    // The probe gets the automatic choice even when another configuration is forced, so the
    // strings logged do not depend on that setting.
    reportHostStack(egl, display, bestHost);
}

bool targetExecution() {
    // Holds one settings snapshot for both tests, so the two flags come from the same state of the
    // settings. Either one turns target execution on.
    std::shared_ptr<const Settings> s = settings();
    return s->reconciler_settings.callOnTargetAPIEnabled || s->reconciler_settings.ignoreHostRenderer;
}

// The process's configuration table for a display, built on first need; under the lock.
std::map<uint64_t, _reconciler_object_manager_config>* tableOf(int pid, uint64_t display) {
    EglManager& m = mgr();
    _init_host_egl(m);
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p)
        return nullptr; // each operation names the miss in its own words
    auto it = p->configs.find(display);
    if (it == p->configs.end()) {
        log(kTrace, "_init_egl_config_mappings()");
        const int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID;
        // A forced id the host does not have is reported along with the ids it could be, and the
        // table is built all the same.
        if (forced) {
            dumpConfigs(m.hostDisplay, m.host, true);
            log(kTrace, "_check_EGLConfig_is_valid");
            const bool valid = _find_host_config_by_id(forced) != nullptr;
            if (!valid) {
                logAlways(kFatal,
                          "reconciler_only_settings.forceHostEGLConfigID is enabled, but the specified value %d does "
                          "not have a valid host side config.\nThe valid host side EGLConfigs are:\n\n",
                          forced);
                int i = 0;
                for (const _reconciler_object_manager_config& c : m.host)
                    logAlways(kDebug, "%3d. host_config=%#lx with configID: %d", ++i, long(uintptr_t(c.host)),
                              c.configId);
            }
        }
        const bool on = targetExecution();
        std::vector<_reconciler_object_manager_config> target;
        if (!on)
            target.assign(egl::vesk400_supported_display_configs,
                          egl::vesk400_supported_display_configs + egl::kTargetConfigCount);
        else if (const std::vector<_reconciler_object_manager_config>* list = targetListOf(pid, display))
            target = *list;
        // The flag switches off the RGB565 substitution in matchConfigs for a list that came from
        // the target itself.
        it = p->configs.emplace(display, egl::matchConfigs(m.host, target, on)).first;
    }
    return &it->second;
}

// ---- the target's own configurations (target execution on) ----
// These ask the shim, so they never run under the lock.

// A target reporting more than this is refused: its handles are read in one block.
constexpr uint32_t kMaxTargetConfigs = 4096;

// Runs eglGetConfigs in the target with no array, so just the number comes back, through a 4-byte
// block that is allocated there, read and freed again. A failed allocation, a false result or an
// EGL error gives 0, which _init_target_egl treats like a target without configurations.
uint32_t _get_target_egl_config_num(int pid, uint64_t tid, uint64_t display) {
    log(kTrace, "_get_target_egl_config_num()");
    uint64_t block = 0;
    reconciler_shim_dispatch_allocate_memory_block(pid, tid, 4, &block);
    uint32_t n = 0, result = 0;
    int32_t error = EGL_SUCCESS;
    if (block)
        reconciler_shim_dispatch_egl_get_configs_call(pid, tid, display, 0, 0, block, &result, 4, &error);
    if (block && result && error == EGL_SUCCESS)
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, block, &n);
    else
        log(kFatal, "Could not retrieve the number of EGLConfigs available on target side!");
    if (block)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, block);
    return n;
}

// Fills c by asking the target once per attribute. value is a 4-byte block in the target lent by
// the caller and overwritten by each query, so the queries run one after the other.
bool _get_target_egl_config_attributes(int pid, uint64_t tid, uint64_t display, uint64_t config, uint64_t value,
                                       _reconciler_object_manager_config* c) {
    static const struct {
        EGLint name;
        const char* what;
        // A pointer to member, so one loop can fill nine different fields; a new attribute takes
        // one more row and no further code.
        int32_t _reconciler_object_manager_config::*field;
        // What the field gets when the query fails: -1 for the config id, which tells it from a
        // real id of 0, EGL_NONE for the caveat and 0 for the sizes.
        int32_t fallback;
    } rows[] = {
        {EGL_ALPHA_SIZE, "alpha size", &_reconciler_object_manager_config::alpha, 0},
        {EGL_BLUE_SIZE, "blue size", &_reconciler_object_manager_config::blue, 0},
        {EGL_CONFIG_ID, "config id", &_reconciler_object_manager_config::configId, -1},
        {EGL_CONFIG_CAVEAT, "config caveat", &_reconciler_object_manager_config::caveat, EGL_NONE},
        {EGL_DEPTH_SIZE, "depth size", &_reconciler_object_manager_config::depth, 0},
        {EGL_GREEN_SIZE, "green size", &_reconciler_object_manager_config::green, 0},
        {EGL_RED_SIZE, "red size", &_reconciler_object_manager_config::red, 0},
        {EGL_SAMPLES, "number of samples", &_reconciler_object_manager_config::samples, 0},
        {EGL_STENCIL_SIZE, "stencil size", &_reconciler_object_manager_config::stencil, 0},
    };
    bool ok = false;
    for (const auto& r : rows) {
        uint32_t result = 0;
        int32_t error = EGL_SUCCESS, v = r.fallback;
        reconciler_shim_dispatch_egl_get_config_attrib_call(pid, tid, display, config, r.name, value, &result, 4,
                                                            &error);
        ok = result && error == EGL_SUCCESS;
        if (ok)
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, value, &v);
        else
            log(kError, "Could not query %s for target-side EGLConfig.", r.what);
        c->*r.field = v;
    }
    c->target = config;
    return ok;
}

// Reads the target's whole configuration list through the shim. A failure at any stage is logged
// and gives a shorter or empty list, not an error code. The two blocks borrowed in the target are
// handed back at the end on each path, which is why there is no early return.
std::vector<_reconciler_object_manager_config> _init_target_egl(int pid, uint64_t tid, uint64_t display) {
    log(kTrace, "_init_target_egl()");
    std::vector<_reconciler_object_manager_config> list;
    uint32_t n = _get_target_egl_config_num(pid, tid, display);
    if (n > kMaxTargetConfigs) {
        log(kError, "The target reports %u EGLConfigs; more than %u are refused.", n, kMaxTargetConfigs);
        n = 0;
    }
    log(kDebug, "Target side reported [%d] available configs", int(n));
    uint64_t handles = 0, value = 0;
    // Eight bytes a handle is enough for either pointer size, so the block can be allocated before
    // the target's pointer size is known.
    if (n)
        reconciler_shim_dispatch_allocate_memory_block(pid, tid, n * 8, &handles);
    if (!handles) {
        if (n)
            log(kFatal, "Could not allocate %d bytes in Shim layer for EGLConfig instances storage!", int(n * 8));
    } else {
        reconciler_shim_dispatch_allocate_memory_block(pid, tid, 4, &value);
        uint32_t result = 0;
        int32_t error = EGL_SUCCESS;
        if (value)
            reconciler_shim_dispatch_egl_get_configs_call(pid, tid, display, handles, int32_t(n), value, &result, 4,
                                                          &error);
        if (!value || !result || error != EGL_SUCCESS) {
            log(kFatal, "Could not get EGL configurations on target side!");
        } else {
            uint32_t width = 0;
            reconciler_shim_dispatch_get_target_pointer_size(pid, tid, &width);
            // An answer other than 4, including the 0 left by a query that gave none, is taken as
            // 8.
            if (width != 4)
                width = 8;
            // Handles lie in the target's pointer size. For 3 configurations in a 32-bit target,
            // 24 bytes were allocated but 12 are read, and handle i starts at byte 4 * i.
            std::vector<uint8_t> raw(size_t(n) * width, 0);
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(raw.size()), handles, raw.data());
            for (uint32_t i = 0; i < n; ++i) {
                // Zeroed first, because a 4-byte handle fills just the first half; on a
                // little-endian host that is the low half, and the value comes out zero-extended.
                uint64_t handle = 0;
                memcpy(&handle, raw.data() + size_t(i) * width, width);
                _reconciler_object_manager_config c;
                if (_get_target_egl_config_attributes(pid, tid, display, handle, value, &c))
                    list.push_back(c);
                else
                    log(kError, "Could not retrieve target side EGLConfig details!");
            }
        }
    }
    if (value)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, value);
    if (handles)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, handles);
    if (list.empty())
        log(kFatal, "List of target egl configs is empty. eglChooseConfig() or eglGetConfigs() will fail.");
    else if (settings()->reconciler_settings.shimLogLevel > 6565 || settings()->reconciler_only_settings.forceHostEGLConfigID)
        dumpConfigs(reinterpret_cast<const void*>(uintptr_t(display)), list, false);
    return list;
}

// Stores a display's target list; under the lock. Each record's host configuration starts as
// the top one.
void storeTargetList(int pid, tid_t tid, uint64_t display, std::vector<_reconciler_object_manager_config> list) {
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Cannot find process data for process id=%d.", pid);
        return;
    }
    for (_reconciler_object_manager_config& c : list)
        c.host = mgr().top;
    const _target_display_descriptor key{pid, tid, display};
    // Erased and added anew so that the key, too, is the new one. Assigning to the entry found
    // would keep the key of the earlier thread, as the order does not see the difference.
    mgr().target_display_configs_map.erase(key);
    mgr().target_display_configs_map.emplace(key, std::move(list));
}

// Target execution: a display's configuration table is made once from the target's own list.
void _ensure_egl_config_mappings(int pid, uint64_t tid, uint64_t display) {
    {
        Lock l;
        _init_host_egl(mgr());
        _reconciler_object_manager_process_data* p = processOf(pid);
        if (!p) {
            log(kError, "Cannot find process data for process id=%d.", pid);
            return;
        }
        if (!targetExecution() || p->configs.count(display))
            return;
    }
    // The slow part, done unlocked. Meanwhile the process may go or another thread may do the same
    // work, so both are looked at again below, and the list stored first is the one kept.
    std::vector<_reconciler_object_manager_config> list = _init_target_egl(pid, tid, display);
    Lock l;
    if (processOf(pid)) {
        if (!targetListOf(pid, display))
            storeTargetList(pid, tid, display, std::move(list));
        // Built in the same locked stretch as the list was stored, so no other thread can find the
        // list gone in between.
        tableOf(pid, display);
    } else {
        log(kError, "Cannot find process data for process id=%d.", pid);
    }
}

// Searches the target's own list, not the matched table, so it also finds configurations that have
// no host partner. The record is part of the shared list and is good while the lock is held. The
// thread id has no influence on the search.
const _reconciler_object_manager_config* _find_target_config(uint64_t config, int pid, tid_t, uint64_t display) {
    const std::vector<_reconciler_object_manager_config>* list = targetListOf(pid, display);
    if (!list) {
        log(kWarn, "Could not find target display [%#lx] in target_display_configs_map.", long(display));
        return nullptr;
    }
    for (const _reconciler_object_manager_config& c : *list)
        if (c.target == config)
            return &c;
    log(kWarn, "Could not find target config [%#lx] in target_display_configs_map[%#lx]", long(config), long(display));
    return nullptr;
}

// Target execution: the host configuration best suited to a target configuration. Same colour
// sizes with enough depth, stencil and samples; then same colour sizes; then RGBA8888 with enough
// of the rest; the lowest config id within a tier; the top one when none qualifies.
void* _match_host_config_for_target_config(uint64_t config, int pid, uint64_t tid, uint64_t display) {
    bool known = false;
    {
        Lock l;
        _init_host_egl(mgr());
        known = _find_target_config(config, pid, tid, display) != nullptr;
    }
    if (!known) {
        log(kWarn, "Try to reset target_display_configs_map[%#lx]", long(display));
        std::vector<_reconciler_object_manager_config> list = _init_target_egl(pid, tid, display);
        Lock l;
        storeTargetList(pid, tid, display, std::move(list));
    }
    Lock l;
    EglManager& m = mgr();
    // Searched again instead of keeping the first pointer, as the lock was released in between and
    // the list may have been replaced.
    const _reconciler_object_manager_config* t = _find_target_config(config, pid, tid, display);
    if (!t) {
        log(kError,
            "Could not find target config [%#lx] in target_display_configs_map[%#lx]. Return "
            "local_native_display_top_config = [%#lx] instead.",
            long(config), long(display), long(uintptr_t(m.top)));
        return m.top;
    }
    // A forced configuration ends the search before the tiers are looked at; the result is null if
    // the host has no such id.
    if (int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID)
        return _find_host_config_by_id(forced);
    // One candidate per tier, gathered in a single walk. For an RGB565 target with depth 16, a
    // host RGB565 one without depth lands in the second tier and an RGBA8888 D24 S8 one in the
    // third, so the RGB565 one is returned; given a depth of 24 it would be in the first tier and
    // win there.
    const _reconciler_object_manager_config* best[3] = {};
    for (const _reconciler_object_manager_config& h : m.host) {
        const bool colour = h.red == t->red && h.green == t->green && h.blue == t->blue && h.alpha == t->alpha;
        const bool enough = h.depth >= t->depth && h.stencil >= t->stencil && h.samples >= t->samples;
        const bool rgba8 = h.red == 8 && h.green == 8 && h.blue == 8 && h.alpha == 8;
        const bool tiers[3] = {colour && enough, colour, rgba8 && enough};
        for (int i = 0; i < 3; ++i)
            if (tiers[i] && (!best[i] || h.configId < best[i]->configId))
                best[i] = &h;
    }
    for (const _reconciler_object_manager_config* b : best) {
        if (b)
            return b->host;
    }
    return m.top;
}

// Target execution: the answer for a target configuration becomes the top configuration.
void matchTopToTarget(int pid, uint64_t tid, uint64_t display, uint64_t config) {
    if (!targetExecution())
        return;
    void* top = _match_host_config_for_target_config(config, pid, tid, display);
    Lock l;
    mgr().top = top;
}

// Target execution: a configuration without a table entry takes the top one; the warning comes
// each time another configuration of the display takes it. Under the lock.
void noteFallback(uint64_t display, uint64_t config) {
    auto& used = mgr().target_config_in_use_map[display];
    if (used != config) {
        used = config;
        logAlways(kWarn, "Target display [%#lx]: Mapping target EGLConfig [%#lx] failed, so config ID [%#lx] is used in "
                         "host instead.",
                  long(display), long(config), long(uintptr_t(mgr().top)));
    }
}

} // namespace

namespace recon::egl {

// The reference is to the shared vector and outlives the lock taken here. readHostConfigurations
// and reset clear that very vector, so it must not be held across either of them.
const std::vector<_reconciler_object_manager_config>& hostConfigs() {
    Lock l;
    _init_host_egl(mgr());
    return mgr().host;
}

void* topConfig() {
    Lock l;
    _init_host_egl(mgr());
    return mgr().top;
}

// Opens the host's default display on the platform chosen at the first call; later calls repeat
// the choice until reset. The import table must be there, as it is used without a null check,
// while a missing eglGetDisplay gives EGL_NO_DISPLAY.
void* defaultHostDisplay() {
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    HostPlatform& p = hostPlatform();
    bool surfaceless = false;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        if (!p.decided)
            decidePlatform(p, egl);
        surfaceless = p.surfaceless;
    }
    if (surfaceless)
        return egl->eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return egl->eglGetDisplay ? egl->eglGetDisplay(EGL_DEFAULT_DISPLAY) : EGL_NO_DISPLAY;
}

std::string hostPlatformText() {
    HostPlatform& p = hostPlatform();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.decided ? p.text : std::string("not chosen yet");
}

// The first failure is kept and later ones are dropped, since they tend to follow from it. With
// error 0 and DISPLAY at ":0", the text becomes "the host's eglInitialize failed (platform:
// DISPLAY :0)"; with error 0x3001, "with EGL error 0x3001" stands before the parenthesis. A text
// longer than the buffer is cut.
void noteHostGraphicsFailure(const char* what, int32_t error) {
    HostFailure& f = hostFailure();
    std::lock_guard<std::mutex> g(f.mutex);
    // Relaxed is enough here, because the mutex already orders this read against the other
    // writers.
    if (f.raised.load(std::memory_order_relaxed))
        return;
    bool decided = false;
    {
        std::lock_guard<std::mutex> p(hostPlatform().mutex);
        decided = hostPlatform().decided;
    }
    const std::string platform = hostPlatformText();
    // Before a platform was chosen (no library to choose with) there is none to name.
    if (!decided)
        snprintf(f.text, sizeof f.text, "%s", what);
    else if (error)
        snprintf(f.text, sizeof f.text, "%s with EGL error 0x%04X (platform: %s)", what, unsigned(error),
                 platform.c_str());
    else
        snprintf(f.text, sizeof f.text, "%s (platform: %s)", what, platform.c_str());
    // Stored last, so a reader that sees true also sees the finished text.
    f.raised.store(true, std::memory_order_release);
}

// True for a display that is known but not initialised. An unknown process or display gives false,
// so false alone does not mean that the display is ready.
bool displayAwaitsInitialisation(int pid, uint64_t display) {
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p)
        return false;
    auto it = p->displays.find(display);
    return it != p->displays.end() && !it->second.initialized;
}

// Throws the list away and reads it anew under one lock, so no other thread sees the empty state
// in between.
void readHostConfigurations() {
    Lock l;
    EglManager& m = mgr();
    m.host.clear();
    m.top = nullptr;
    m.hostRead = false;
    _init_host_egl(m);
}

// Takes the three locks one after the other, none inside another, so it cannot clash with the
// order the rest of the code nests them in. The handle counters are left as they are, and the
// process records stay with their EGL part emptied.
void reset() {
    {
        HostFailure& f = hostFailure();
        std::lock_guard<std::mutex> g(f.mutex);
        f.raised.store(false, std::memory_order_relaxed);
        f.text[0] = '\0';
    }
    {
        HostPlatform& p = hostPlatform();
        std::lock_guard<std::mutex> g(p.mutex);
        p.decided = p.surfaceless = false;
        p.text.clear();
    }
    {
        Lock l;
        EglManager& m = mgr();
        for (auto& p : recon::pid_to_process_data_map())
            forgetEglRecords(p.second);
        // The target's lists hold host handles, the former top configuration in each record, so
        // they go together with the host list below.
        m.target_display_configs_map.clear();
        m.windows.clear();
        drawSurfaceChanged = true;
        framebufferWidth = 0;
        framebufferHeight = 0;
        // The display mapping and the host display counts stay with the library: the host display
        // stays initialised, and the next bring-up finds it as it was left.
        m.target_config_in_use_map.clear();
        m.host.clear();
        m.hostDisplay = nullptr;
        m.top = nullptr;
        m.hostRead = false;
    }
}

uint64_t nextContextHandle() { return reconciler_object_manager_generate_target_context(); }

// Adding a window again overwrites its record in place, at the same address. A std::map does not
// move its nodes when others are added, so the pointer handed out stays good while the entry
// exists; reset is the one place here that clears the map.
const void* nativeWindowAdd(int pid, uint64_t window, uint64_t surface, uint32_t width, uint32_t height,
                            int32_t kind) {
    Lock l;
    _target_clientAPI_target_descriptor& record = mgr().windows[{pid, window, kind}];
    record = {window, width, height, surface};
    return &record; // in place for the library's life: records are replaced, never removed
}

// Searches with kind 0, which finds the window whichever window system made it. On a miss the two
// outputs are not written.
bool nativeWindowSize(int pid, uint64_t window, uint32_t* width, uint32_t* height) {
    Lock l;
    auto it = mgr().windows.find({pid, window, 0});
    if (it == mgr().windows.end()) {
        log(kDebug,
            "reconciler_object_manager_get_target_native_window_properties didn't find match for pid=[%d] and "
            "win=[0x%lx]\n\n",
            pid, long(window));
        return false;
    }
    log(kDebug,
        "reconciler_object_manager_get_target_native_window_properties found pid=[%d] and win=[0x%lx] matched "
        "surface=[0x%lx]\n\n",
        pid, long(window), long(it->second.surface));
    *width = it->second.width;
    *height = it->second.height;
    return true;
}
uint64_t nextSurfaceHandle() { return reconciler_object_manager_generate_target_surface(); }

} // namespace recon::egl

// The target's handle for a display is simply the host pointer's value, so it can be compared
// across processes. The process id is not looked at, and any native display other than the default
// one trips the check.
_reconciler_target_display reconciler_object_manager_generate_target_display(int, uint64_t native_display,
                                                                              void* host_display) {
    log(kTrace, "reconciler_object_manager_generate_target_display()");
    // eglGetDisplay gives every other native display the default one first.
    if (native_display != 0)
        checkFailed("reconciler/src/egl_objects.cpp",
                    "native_display == (_egl_native_display_type) (static_cast<EGLNativeDisplayType>(0))");
    // Every target process of this host sees the default display by the same value.
    return _reconciler_target_display(uintptr_t(host_display));
}

// Makes the process record if there is none yet, so it works for a process's first display. A
// display already known is refused and keeps both its host display and its initialised state; a
// new one starts as not initialised.
bool reconciler_object_manager_add_display(int pid, uint64_t tid, void* host_display, uint64_t target_display) {
    log(kTrace, "reconciler_object_manager_add_display()");
    if (failHook(kHookAddDisplay))
        return false;
    {
        Lock l;
        _reconciler_object_manager_process_data& p = recon::pid_to_process_data_map()[pid];
        if (p.displays.count(target_display)) {
            log(kError, "Cannot add display object to object manager - object [%16p] is already known!", host_display);
            return false;
        }
        p.displays[target_display] = _reconciler_target_display_parameters{host_display, false};
    }
    // Strings the caller's context copied for an earlier life of this display are stale: they
    // go, their blocks with them. Done after the process-data lock is left, since it takes the
    // context's own.
    if (!settings()->reconciler_settings.callOnTargetAPIEnabled)
        reconciler_object_manager_forget_query_strings(pid, tid, target_display);
    return true;
}

// For walking a process's displays by index, in the order of the target handles. An index at or
// past the number of displays gives false, which is the way to end such a walk; deleting a display
// during it shifts the ones behind.
bool reconciler_object_manager_get_display(int pid, uint32_t index, void** host_display, uint64_t* target_display) {
    log(kTrace, "reconciler_object_manager_get_display()");
    if (failHook(kHookGetDisplay))
        return false;
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p || index >= p->displays.size())
        return false;
    auto it = std::next(p->displays.begin(), long(index));
    *host_display = it->second.host;
    *target_display = it->first;
    return true;
}

// Looks in the process's own records first, then in the library-wide mapping, and copies a hit
// from there into the process's records, so the next lookup ends at the first step. This lets a
// process use a display that another process has opened.
bool reconciler_object_manager_get_host_display(int pid, uint64_t tid, uint64_t target_display, void** host_display) {
    log(kTrace, "reconciler_object_manager_get_host_display()");
    if (failHook(kHookGetHostDisplay))
        return false;
    bool fakeResult = false;
    if (fakeAnswer(kHookGetHostDisplay, &fakeResult, host_display, sizeof *host_display))
        return fakeResult;
    void* global = nullptr;
    bool mapped = false;
    {
        Lock l;
        if (_reconciler_object_manager_process_data* p = processOf(pid)) {
            auto it = p->displays.find(target_display);
            if (it != p->displays.end()) {
                *host_display = it->second.host;
                return true;
            }
            // Display 0 is no display and answers null with success, but for a known process
            // alone; for an unknown one the search goes on and ends in the error below, unless the
            // mapping holds it.
            if (target_display == 0) {
                *host_display = nullptr;
                return true;
            }
        }
    }
    mapped = reconciler_object_manager_global_display_mapping_get_host_display(target_display, &global);
    if (mapped)
        log(kDebug,
            "Found global host-side<=>target-side mapping and get host-side display [%#lx] by target-side display "
            "[%#lx]!",
            long(uintptr_t(global)), long(target_display));
    // Done after the lock was left, as adding takes it again. The result of adding is not needed:
    // false can mean that another thread has just added the same display, and the host display
    // found is right either way.
    if (mapped && global) {
        reconciler_object_manager_add_display(pid, tid, global, target_display);
        *host_display = global;
        log(kDebug,
            "Added global host-side<=>target-side mapping for host-side display [%#lx] and target-side display "
            "[%#lx] for process id [0x%08x]!",
            long(uintptr_t(global)), long(target_display), unsigned(pid));
        return true;
    }
    log(kError, "Could not find host-side display for target-side display [%#lx] for process id [0x%08x]",
        long(target_display), unsigned(pid));
    return false;
}

// The reverse search goes through the process's displays in handle order and gives the first that
// stands on host_display. It does not consult the library-wide mapping.
bool reconciler_object_manager_get_target_display(int pid, void* host_display, uint64_t* target_display) {
    log(kTrace, "reconciler_object_manager_get_target_display()");
    if (failHook(kHookGetTargetDisplay))
        return false;
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    for (const auto& d : p->displays) {
        if (d.second.host == host_display) {
            *target_display = d.first;
            return true;
        }
    }
    return false;
}

// Removes the display record alone. The extension record and its blocks in the target go through
// reconciler_object_manager_free_display_resources, the shared mapping through
// reconciler_object_manager_global_display_mapping_delete.
bool reconciler_object_manager_delete_display(int pid, uint64_t target_display) {
    log(kTrace, "reconciler_object_manager_delete_display()");
    if (failHook(kHookDeleteDisplay))
        return false;
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p)
        return false;
    if (!p->displays.erase(target_display)) {
        log(kError, "Cannot delete display object for target display [%#lx] from object manager.",
            long(target_display));
        return false;
    }
    return true;
}

// Fails for an unknown process or display and then leaves out unwritten, so the return value has
// to be looked at before the state is.
bool reconciler_object_manager_get_display_initialized_state(int pid, uint64_t target_display, bool* out) {
    log(kTrace, "reconciler_object_manager_get_display_initialized_state()");
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    auto it = p->displays.find(target_display);
    if (it == p->displays.end()) {
        log(kError, "Could not find host-side display for target-side display [%#lx] for process id [%08x]",
            long(target_display), unsigned(pid));
        return false;
    }
    *out = it->second.initialized;
    return true;
}

// Changes this process's view of the display. How many processes have the host display initialised
// is counted apart, by the inc_ref and dec_ref pair.
bool reconciler_object_manager_set_display_initialized_state(int pid, uint64_t target_display, bool value) {
    log(kTrace, "reconciler_object_manager_set_display_initialized_state()");
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    auto it = p->displays.find(target_display);
    if (it == p->displays.end()) {
        log(kError, "Could not find host-side display for target-side display [%ld] for process id [%08x]",
            long(target_display), unsigned(pid));
        return false;
    }
    it->second.initialized = value;
    return true;
}

// True means that the mapping is new. Adding the same pair again gives false without a line in the
// log; a different host display for a known target display is logged and the first mapping stays.
bool reconciler_object_manager_global_display_mapping_add(uint64_t target_display, void* host_display) {
    log(kTrace, "reconciler_object_manager_global_display_mapping_add()");
    Lock l;
    auto& g = mgr().global_display_mapping;
    auto it = g.find(target_display);
    if (it == g.end()) {
        g[target_display] = host_display;
        return true;
    }
    if (it->second != host_display)
        log(kFatal, "Target display [%#lx] already mapped to host display [%p]. Remapping to host display [%p] skipped",
            long(target_display), it->second, host_display);
    return false;
}

bool reconciler_object_manager_global_display_mapping_get_host_display(uint64_t target_display, void** host_display) {
    log(kTrace, "reconciler_object_manager_global_display_mapping_get_host_display()");
    Lock l;
    auto it = mgr().global_display_mapping.find(target_display);
    if (it == mgr().global_display_mapping.end())
        return false;
    *host_display = it->second;
    return true;
}

bool reconciler_object_manager_global_display_mapping_get_target_display(void* host_display, uint64_t* target_display) {
    log(kTrace, "reconciler_object_manager_global_display_mapping_get_target_display()");
    Lock l;
    for (const auto& g : mgr().global_display_mapping) {
        if (g.second == host_display) {
            *target_display = g.first;
            return true;
        }
    }
    return false;
}

bool reconciler_object_manager_host_display_inc_ref(void* host_display) {
    log(kTrace, "reconciler_object_manager_host_display_inc_ref()");
    Lock l;
    // operator[] makes a missing entry with a count of 0, so the first reference brings it to 1.
    uint32_t n = ++mgr().host_display_parameters_map[host_display].count;
    log(kTrace, "Number of processes initialized display [%p] is now %u", host_display, n);
    return true;
}

// last is written when the count reaches 0 and otherwise left alone, so the caller has to set it
// to false beforehand. After two references, the first call leaves 1 and last untouched, the
// second erases the entry and sets last, and a third one fails because there is no entry.
bool reconciler_object_manager_host_display_dec_ref(void* host_display, bool* last) {
    log(kTrace, "reconciler_object_manager_host_display_dec_ref()");
    Lock l;
    auto& refs = mgr().host_display_parameters_map;
    auto it = refs.find(host_display);
    if (it == refs.end()) {
        log(kFatal, "Host display [%p] was not found in initialized mapping.", host_display);
        return false;
    }
    uint32_t n = --it->second.count;
    if (n == 0) {
        refs.erase(it);
        *last = true;
    }
    log(kTrace, "Number of processes initialized display [%p] is now %u", host_display, n);
    return true;
}

// Uses find, so asking about a display nobody has initialised gives 0 without making an entry for
// it.
uint32_t reconciler_object_manager_host_display_references(void* host_display) {
    Lock l;
    auto it = mgr().host_display_parameters_map.find(host_display);
    return it == mgr().host_display_parameters_map.end() ? 0 : it->second.count;
}

// Lets the host choose and sort, then translates its answers into target handles; host
// configurations without a partner in the table are passed over. With out null the matches are
// counted and size is ignored, otherwise at most size handles are written. If the host picks 5 and
// 3 of them have entries, a null out gives 3 and a size of 2 gives 2.
bool reconciler_object_manager_egl_choose_config_for_target(int pid, uint64_t tid, uint64_t target_display,
                                                            const int32_t* attributes, uint64_t* out, int32_t size,
                                                            int32_t* count_out) {
    log(kTrace, "reconciler_object_manager_egl_choose_config_for_target");
    std::map<uint64_t, _reconciler_object_manager_config> table;
    _ensure_egl_config_mappings(pid, tid, target_display);
    {
        Lock l;
        std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
        if (!t) {
            log(kError, "Could not find process data instance for process id [%d]", pid);
            return false;
        }
        // Copied so that the host calls below can run without the lock and without a pointer into
        // a table that might change meanwhile.
        table = *t;
    }
    void* hostDisplay = nullptr;
    if (!reconciler_object_manager_get_host_display(pid, tid, target_display, &hostDisplay)) {
        log(kFatal, "Failed to find host display in mapping for target display [%#lx]", long(target_display));
        return false;
    }
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    EGLint n = 0;
    // Two steps as with eglGetConfigs: first the number, then the handles. The attributes go to
    // the host unchanged both times, and both the result and the error have to be good to go on.
    EGLBoolean ok = egl->eglChooseConfig(hostDisplay, attributes, nullptr, 0, &n);
    count(CALL_HOST_eglChooseConfig);
    EGLint error = egl->eglGetError();
    count(CALL_HOST_eglGetError);
    if (ok != EGL_TRUE || error != EGL_SUCCESS) {
        log(kFatal,
            "Cannot retrieve number of EGLConfigs available. eglChooseConfig() host side failed with error code "
            "0x%04X.",
            unsigned(error));
        return false;
    }
    std::unique_ptr<EGLConfig[]> chosen(new (std::nothrow) EGLConfig[size_t(n > 0 ? n : 1)]());
    if (!chosen) {
        log(kFatal, "Failed to allocate %d bytes on host", int(n * EGLint(sizeof(EGLConfig))));
        return false;
    }
    EGLint got = 0;
    // With no match the second call is left out, got stays 0 and the method succeeds with a count
    // of 0, which EGL, too, treats as a valid answer.
    if (n > 0) {
        ok = egl->eglChooseConfig(hostDisplay, attributes, chosen.get(), n, &got);
        count(CALL_HOST_eglChooseConfig);
        error = egl->eglGetError();
        count(CALL_HOST_eglGetError);
        if (ok != EGL_TRUE || error != EGL_SUCCESS) {
            log(kFatal, "Cannot retrieve EGLConfigs available. eglChooseConfig() host side failed with error code "
                        "0x%04X.",
                unsigned(error));
            return false;
        }
    }
    const std::vector<EGLConfig> handles(chosen.get(), chosen.get() + std::max<EGLint>(0, std::min(got, n)));
    const int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID;
    int32_t found = 0;
    for (EGLConfig h : handles) {
        const _reconciler_object_manager_config* entry = nullptr;
        for (const auto& e : table) {
            if ((forced && forced == e.second.configId) || e.second.host == h) {
                entry = &e.second;
                break;
            }
        }
        if (!entry)
            continue;
        if (out) {
            // A size of 0 or below ends the loop before the first write.
            if (found >= size)
                break;
            out[found] = entry->target;
        }
        ++found;
    }
    log(kInfo, "reconciler_object_manager_egl_choose_config_for_target returns [%d] configs.", found);
    *count_out = found;
    return true;
}

// With out null the count is that of the whole table. Otherwise reportOrder gives at most size
// handles, and a negative size counts as 0, so out needs room for size entries and no more. Unlike
// the choosing variant, it makes no host call of its own for the answer and can stay under the
// lock throughout.
bool reconciler_object_manager_egl_get_configs_for_target(int pid, uint64_t tid, uint64_t target_display, uint64_t* out,
                                                          int32_t size, int32_t* count_out) {
    log(kTrace, "reconciler_object_manager_egl_get_configs_for_target()");
    _ensure_egl_config_mappings(pid, tid, target_display);
    Lock l;
    std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
    if (!t) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    int32_t found = 0;
    if (!out) {
        found = int32_t(t->size());
    } else {
        std::vector<uint64_t> order = egl::reportOrder(*t, size_t(std::max(size, 0)));
        std::copy(order.begin(), order.end(), out);
        found = int32_t(order.size());
    }
    log(kInfo, "reconciler_object_manager_egl_get_configs_for_target() returns [%d] configs.", found);
    *count_out = found;
    return true;
}

// Finds the record behind a target configuration. With host false that is the target's view, with
// host true the host configuration standing behind it. If handle 0, RGB565 with config id 5, was
// paired with an RGBA8888 host configuration, the first gives 5/6/5/0 and id 5, the second 8/8/8/8
// and the host's own id.
static bool configData(int pid, uint64_t tid, uint64_t target_display, uint64_t target_config, bool host,
                       _reconciler_object_manager_config* out) {
    log(kTrace, "reconciler_object_manager_get_config_data()");
    if (failHook(kHookGetConfigData))
        return false;
    // Both of these may ask the shim and take the lock themselves, so they come before it is taken
    // here; the second one sets the top configuration that the fallback further down uses.
    _ensure_egl_config_mappings(pid, tid, target_display);
    matchTopToTarget(pid, tid, target_display, target_config);
    Lock l;
    std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
    if (!t) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    const int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID;
    const _reconciler_object_manager_config* record = nullptr;
    bool fallback = false;
    auto it = t->find(target_config);
    if (it != t->end()) {
        record = &it->second;
        // The host's record instead: the forced one, or the one the entry was matched to.
        if (host) {
            record = nullptr;
            for (const _reconciler_object_manager_config& c : mgr().host) {
                if (forced ? c.configId == forced : c.host == it->second.host) {
                    record = &c;
                    break;
                }
            }
        }
    } else if (forced) {
        // The forced host configuration stands for the table's entries only.
    } else if (targetExecution()) {
        // The top host configuration's record, else the target's own, stands in.
        if (host) {
            for (const _reconciler_object_manager_config& c : mgr().host) {
                if (c.host == mgr().top) {
                    record = &c;
                    break;
                }
            }
        } else {
            record = _find_target_config(target_config, pid, tid, target_display);
        }
        noteFallback(target_display, target_config);
        fallback = true;
    } else {
        log(kError,
            "EGLConfig [%#lx] was not recognized as a valid target-side EGLConfig instance for EGLDisplay [%#lx] of "
            "process with id [%08x]",
            long(target_config), long(target_display), unsigned(pid));
    }
    if (!record) {
        log(kError, "Could not find the data for EGLConfig [%#lx]!", long(target_config));
        return false;
    }
    *out = *record;
    if (fallback)
        out->target = target_config;
    log(kDebug,
        "Target data of target_config [%#lx]: alpha_size=[%d] blue_size=[%d] depth_size=[%d] green_size=[%d] "
        "n_samples=[%d] red_size=[%d] stencil_size=[%d] config_id=[%d]",
        long(target_config), out->alpha, out->blue, out->depth, out->green, out->samples, out->red, out->stencil,
        out->configId);
    return true;
}

// Gives the host handle for a target configuration: the top one if a configuration is forced or if
// target execution finds no entry, else the one in the table. Success does not promise a handle,
// since top can be null when the host offered nothing suitable.
bool reconciler_object_manager_get_host_config(int pid, uint64_t tid, uint64_t target_display, uint64_t target_config,
                                               void** host_config) {
    log(kTrace,
        "reconciler_object_manager_get_host_config(process_id=[%d] thread_id=[%ld] target_display=[%08lx] "
        "target_config=[%08lx] out_host_config=[%8p])",
        pid, long(tid), long(target_display), long(target_config), static_cast<void*>(host_config));
    if (failHook(kHookGetHostConfig))
        return false;
    bool fakeResult = false;
    if (fakeAnswer(kHookGetHostConfig, &fakeResult, host_config, sizeof *host_config))
        return fakeResult;
    {
        Lock l;
        // Makes the process record if it is missing, so that a process whose first request is for
        // a configuration gets a table instead of an error.
        recon::pid_to_process_data_map()[pid];
    }
    _ensure_egl_config_mappings(pid, tid, target_display);
    matchTopToTarget(pid, tid, target_display, target_config);
    Lock l;
    std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
    if (!t) {
        log(kFatal, "Could not find host-side set of EGLConfigs for target-side EGLDisplay [%#lx] for process id [%08x]",
            long(target_display), unsigned(pid));
        return false;
    }
    if (settings()->reconciler_only_settings.forceHostEGLConfigID) {
        *host_config = mgr().top;
        return true;
    }
    auto it = t->find(target_config);
    if (it == t->end() && targetExecution()) {
        noteFallback(target_display, target_config);
        *host_config = mgr().top;
        return true;
    }
    if (it == t->end()) {
        log(kFatal,
            "Could not find host-side EGLConfig for target-side EGLConfig [%#lx] for EGLDisplay [%#lx] for process id "
            "[%08x]",
            long(target_config), long(target_display), unsigned(pid));
        return false;
    }
    *host_config = it->second.host;
    return true;
}

// Hands the record of configData out field by field; on a failure none of the eight outputs is
// written.
bool reconciler_object_manager_get_config_data(int pid, uint64_t tid, uint64_t target_display, uint64_t target_config,
                                               bool host, int32_t* alpha, int32_t* blue, int32_t* depth, int32_t* green,
                                               int32_t* samples, int32_t* red, int32_t* stencil, int32_t* config_id) {
    _reconciler_object_manager_config c;
    if (!configData(pid, tid, target_display, target_config, host, &c))
        return false;
    *alpha = c.alpha, *blue = c.blue, *depth = c.depth, *green = c.green;
    *samples = c.samples, *red = c.red, *stencil = c.stencil, *config_id = c.configId;
    return true;
}

// Works on the host's list alone, so it needs neither process nor display and can answer before a
// table exists. Configurations that cannot make a pbuffer were not taken into that list and are
// not found.
static bool hostConfigData(void* host_config, _reconciler_object_manager_config* out) {
    log(kTrace, "reconciler_object_manager_get_host_config_data()");
    if (failHook(kHookGetHostConfigData))
        return false;
    Lock l;
    _init_host_egl(mgr());
    for (const _reconciler_object_manager_config& c : mgr().host) {
        if (c.host == host_config) {
            *out = c;
            return true;
        }
    }
    return false;
}

bool reconciler_object_manager_get_host_config_data(int, void* host_config, int32_t* alpha, int32_t* blue,
                                                    int32_t* depth, int32_t* green, int32_t* samples, int32_t* red,
                                                    int32_t* stencil) {
    _reconciler_object_manager_config c;
    if (!hostConfigData(host_config, &c))
        return false;
    *alpha = c.alpha, *blue = c.blue, *depth = c.depth, *green = c.green;
    *samples = c.samples, *red = c.red, *stencil = c.stencil;
    return true;
}

// Adds up the four channels, alpha included: RGB565 gives 5 + 6 + 5 = 16 and RGBA8888 gives 32.
// The sizes are the target's, so an RGB565 configuration served by an RGBA8888 host one still
// gives 16.
bool reconciler_object_manager_get_target_config_bpp(int pid, uint64_t tid, uint64_t target_display,
                                                     uint64_t target_config, int32_t* bpp) {
    log(kTrace, "reconciler_object_manager_get_target_config_bpp()");
    if (failHook(kHookGetTargetConfigBpp))
        return false;
    bool fakeResult = false;
    if (fakeAnswer(kHookGetTargetConfigBpp, &fakeResult, bpp, sizeof *bpp))
        return fakeResult;
    _ensure_egl_config_mappings(pid, tid, target_display);
    matchTopToTarget(pid, tid, target_display, target_config);
    Lock l;
    std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
    if (!t) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    auto it = t->find(target_config);
    if (it != t->end()) {
        *bpp = it->second.red + it->second.green + it->second.blue + it->second.alpha;
        return true;
    }
    if (!targetExecution()) {
        log(kError,
            "EGLConfig [%#lx] was not recognized as a valid target-side EGLConfig instance for EGLDisplay [%#lx] for "
            "target process [%d]",
            long(target_config), long(target_display), pid);
        return false;
    }
    // The target's own record stands in.
    const _reconciler_object_manager_config* own = _find_target_config(target_config, pid, tid, target_display);
    // Without a record of its own, bpp stays unwritten and the method fails, although the fallback
    // is noted in either case.
    if (own)
        *bpp = own->red + own->green + own->blue + own->alpha;
    log(kDebug, "Target bpp of target_config [%#lx] is [%d]", long(target_config), own ? int(*bpp) : 0);
    noteFallback(target_display, target_config);
    return own != nullptr;
}

// Derives the visual id from the bits per pixel: handle 9 of the built-in list has 32 bits and
// gives 1, handle 16 has 8 bits of alpha alone and gives 0. A target that does not use native
// buffers gets 0 straight away, and so does a configuration whose size cannot be found.
int32_t reconciler_object_manager_get_target_config_visual_id(int pid, uint64_t tid, uint64_t target_display,
                                                              uint64_t target_config) {
    log(kTrace, "reconciler_object_manager_get_target_config_visual_id()");
    if (!reconciler_helpers_is_native_buffer_target(pid, tid))
        return 0;
    int32_t bpp = 0, visual = 0;
    if (reconciler_object_manager_get_target_config_bpp(pid, tid, target_display, target_config, &bpp)) {
        // The native-buffer pixel formats RGB_888, RGBA_8888 and RGB_565.
        visual = bpp == 24 ? 3 : bpp == 32 ? 1 : bpp == 16 ? 4 : 0;
    }
    log(kDebug, "Target config attribute: target_config=[%#lx]), EGL_NATIVE_VISUAL_ID = [%d]", long(target_config),
        visual);
    return visual;
}

// target_config is read as well as written: under target execution the handle it holds on entry is
// matched first, so the caller has to set it. The table is searched before the target's own list,
// which adds configurations without a host partner and notes the fallback for them. Without target
// execution an unpaired configuration is not found, even if the built-in list has its id.
bool reconciler_object_manager_get_target_config_by_id(int pid, uint64_t tid, uint64_t target_display,
                                                       int32_t config_id, uint64_t* target_config) {
    log(kTrace, "reconciler_object_manager_get_target_config_by_id()");
    matchTopToTarget(pid, tid, target_display, *target_config);
    Lock l;
    std::map<uint64_t, _reconciler_object_manager_config>* t = tableOf(pid, target_display);
    if (!t) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    for (const auto& e : *t) {
        if (e.second.configId == config_id) {
            *target_config = e.first;
            return true;
        }
    }
    if (!targetExecution())
        return false;
    const std::vector<_reconciler_object_manager_config>* list = targetListOf(pid, target_display);
    if (!list)
        return false;
    for (const _reconciler_object_manager_config& c : *list) {
        if (c.configId == config_id) {
            *target_config = c.target;
            noteFallback(target_display, c.target);
            return true;
        }
    }
    return false;
}

uint64_t reconciler_object_manager_generate_target_surface() {
    log(kTrace, "reconciler_object_manager_generate_target_surface()");
    // fetch_add returns the value before the addition, so the first handle is 1 and two threads
    // cannot get the same one.
    return mgr().surfaces.fetch_add(1);
}

uint64_t reconciler_object_manager_generate_target_context() {
    log(kTrace, "reconciler_object_manager_generate_target_context()");
    return mgr().contexts.fetch_add(1);
}

// Stores a copy of the surface under its target handle and makes the process record if needed. A
// handle that is already in use is refused and the earlier record kept.
bool reconciler_object_manager_add_surface(int pid, const _reconciler_surface& surface) {
    log(kTrace, "reconciler_object_manager_add_surface()");
    if (failHook(kHookAddSurface))
        return false;
    Lock l;
    _reconciler_object_manager_process_data& p = recon::pid_to_process_data_map()[pid];
    if (p.surfaces.count(surface.target)) {
        log(kError, "Cannot add surface object to object manager - object [%16ld] is already known!",
            long(surface.target));
        return false;
    }
    log(kTrace, "Adding surface [%p] of type [%d] and size (%d x %d) for target native window [%#lx]", surface.host,
        int(surface.kind), int(surface.width), int(surface.height), long(surface.window));
    p.surfaces[surface.target] = surface;
    return true;
}

// Gives a copy of the whole record, so the caller can go on using it after the lock is gone, even
// if the surface is deleted meanwhile.
bool reconciler_object_manager_get_surface(int pid, uint64_t target_surface, _reconciler_surface* out) {
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p)
        return false;
    auto it = p->surfaces.find(target_surface);
    if (it == p->surfaces.end()) {
        // Surface 0 is no surface, asked for without complaint.
        if (target_surface != 0)
            log(kError, "Could not find descriptor of target-side surface [%16ld] for process id [%08x]",
                long(target_surface), unsigned(pid));
        return false;
    }
    *out = it->second;
    return true;
}

namespace {
// The surface's record under the held lock; null with the lookup's own line for a miss.
const _reconciler_surface* surfaceOf(int pid, uint64_t target_surface, const char* miss) {
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return nullptr;
    }
    auto it = p->surfaces.find(target_surface);
    if (it == p->surfaces.end()) {
        log(kError, miss, long(target_surface), unsigned(pid));
        return nullptr;
    }
    return &it->second;
}
constexpr const char* kNoHostSurface =
    "Could not find host-side surface for target-side surface [%16ld] for process id [%08x]";
constexpr const char* kNoSurfaceDescriptor =
    "Could not find descriptor of target-side surface [%16ld] for process id [%08x]";
} // namespace

// Surface 0 succeeds with a null host surface, so an unbind can go through the same path as a
// bind. The two lookups after this one fail for 0 instead.
bool reconciler_object_manager_get_host_surface(int pid, uint64_t target_surface, void** host_surface) {
    log(kTrace, "reconciler_object_manager_get_host_surface()");
    if (failHook(kHookGetHostSurface))
        return false;
    bool fakeResult = false;
    if (fakeAnswer(kHookGetHostSurface, &fakeResult, host_surface, sizeof *host_surface))
        return fakeResult;
    if (target_surface == 0) {
        *host_surface = nullptr;
        return true;
    }
    Lock l;
    const _reconciler_surface* s = surfaceOf(pid, target_surface, kNoHostSurface);
    if (!s)
        return false;
    *host_surface = s->host;
    return true;
}

bool reconciler_object_manager_get_surface_config(int pid, uint64_t target_surface, uint64_t* config) {
    log(kTrace, "reconciler_object_manager_get_surface_config()");
    // Surface 0 has no configuration and fails quietly; reconciler_object_manager_get_surface_type
    // sends it through the search, which logs the miss.
    if (failHook(kHookGetSurfaceConfig) || target_surface == 0)
        return false;
    Lock l;
    const _reconciler_surface* s = surfaceOf(pid, target_surface, kNoSurfaceDescriptor);
    if (!s)
        return false;
    *config = s->config;
    return true;
}

bool reconciler_object_manager_get_surface_type(int pid, uint64_t target_surface, int32_t* type) {
    log(kTrace, "reconciler_object_manager_get_surface_type()");
    if (failHook(kHookGetSurfaceType))
        return false;
    Lock l;
    const _reconciler_surface* s = surfaceOf(pid, target_surface, kNoSurfaceDescriptor);
    if (!s)
        return false;
    *type = int32_t(s->kind);
    return true;
}

bool reconciler_object_manager_get_host_surface_properties(int pid, uint64_t target_surface, int16_t* width,
                                                           int16_t* height) {
    log(kTrace, "reconciler_object_manager_get_host_surface_properties()");
    Lock l;
    const _reconciler_surface* s = surfaceOf(pid, target_surface, kNoHostSurface);
    if (!s)
        return false;
    *width = int16_t(s->width);
    *height = int16_t(s->height);
    return true;
}

// The reverse search, through the process's surfaces in turn, so its cost grows with their number.
// It gives the first whose host surface is the same.
bool reconciler_object_manager_get_target_surface(int pid, void* host_surface, uint64_t* target_surface) {
    log(kTrace, "reconciler_object_manager_get_target_surface()");
    if (failHook(kHookGetTargetSurface))
        return false;
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    for (const auto& s : p->surfaces) {
        if (s.second.host == host_surface) {
            *target_surface = s.first;
            return true;
        }
    }
    log(kError, "Could not find target-side surface for host-side surface [%16ld] for process id [%08x]",
        long(uintptr_t(host_surface)), unsigned(pid));
    return false;
}

// The cached frame buffers of the process are dropped even when the surface is not found, so what
// reconciler_object_manager_check_olzc_encode_allowed remembers starts over. The pixel data is
// released after the lock is left and in either case, which makes a repeated delete harmless apart
// from the log line and the false result.
bool reconciler_object_manager_delete_target_surface(int pid, uint64_t target_surface) {
    log(kTrace, "reconciler_object_manager_delete_target_surface()");
    if (failHook(kHookDeleteTargetSurface))
        return false;
    bool deleted = false;
    {
        Lock l;
        _reconciler_object_manager_process_data* p = processOf(pid);
        if (p)
            p->framebuffers.clear();
        deleted = p && p->surfaces.erase(target_surface) != 0;
        if (!deleted)
            log(kError, "Could not delete surface [%16ld] for process [%d] - cannot find the surface!",
                long(target_surface), pid);
        else
            log(kInfo, "Surface [%16ld] of process [%d] is no longer considered valid.\n", long(target_surface), pid);
    }
    // Whatever the table held, no picture of that surface stays.
    reconciler_object_manager_delete_host_pixel_container_data(pid, 1, target_surface, 0);
    return deleted;
}

// Makes the process and thread entries as needed. A display of 0 records that the thread has
// released its context. The changed flag is raised on each call, even if the same draw surface is
// bound again.
void reconciler_object_manager_set_bound_target_surfaces(int pid, uint64_t tid, uint64_t display, uint64_t draw,
                                                         uint64_t read) {
    Lock l;
    _reconciler_bound_target_surfaces& t = recon::pid_to_process_data_map()[pid].bound_surfaces[tid];
    t.display = display;
    t.draw = draw;
    t.read = read;
    drawSurfaceChanged = true;
}

bool reconciler_object_manager_get_bound_target_surfaces(int pid, uint64_t tid, uint64_t* display, uint64_t* draw,
                                                         uint64_t* read) {
    log(kTrace, "reconciler_object_manager_get_bound_target_surfaces()");
    if (failHook(kHookGetBoundTargetSurfaces))
        return false;
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "PID [%d] has not been recognized - cannot retreive bound host context", pid);
        return false;
    }
    auto it = p->bound_surfaces.find(tid);
    // A released thread keeps its entry with no display: no context is current on it.
    if (it == p->bound_surfaces.end() || it->second.display == 0)
        return false;
    *display = it->second.display;
    *draw = it->second.draw;
    *read = it->second.read;
    return true;
}

// Reading does not clear the flag; reconciler_object_manager_reset_draw_surface_changed_flag does.
// It starts out true, so the first swap counts as a change.
bool reconciler_object_manager_has_draw_surface_been_changed_since_last_swap() { return drawSurfaceChanged; }

void recon::noteDrawSurfaceChanged() { drawSurfaceChanged = true; }

void reconciler_object_manager_reset_draw_surface_changed_flag() { drawSurfaceChanged = false; }

void reconciler_object_manager_framebuffer_resolution_set(int32_t width, int32_t height) {
    framebufferWidth = width;
    framebufferHeight = height;
}

void reconciler_object_manager_framebuffer_resolution_get(int32_t* width, int32_t* height) {
    *width = framebufferWidth;
    *height = framebufferHeight;
}

bool _reconciler_is_framebuffer_size(int32_t width, int32_t height) {
    // Compared as unsigned, so a negative size turns into a very large number: -1 is compared as
    // 4294967295.
    return uint32_t(width) == fb_xres && uint32_t(height) == fb_yres;
}

// Brings a process's record up to date for one display: process name, extensions, then the
// configuration table. Repeating it is cheap, as extensions and table are made once and found
// again afterwards. It starts without the lock, because the steps take it themselves or wait for
// the host and the target.
bool reconciler_object_manager_update_process_data(int pid, uint64_t tid, uint64_t target_display) {
    // Whether the display still lacks its extensions; false when the process or display is unknown.
    auto needed = [&](bool* need) {
        Lock l;
        _reconciler_object_manager_process_data* p = processOf(pid);
        if (!p) {
            log(kError, "Cannot find process data for process id=%d.\n", pid);
            return false;
        }
        if (!p->displays.count(target_display)) {
            log(kError, "Cannot find target_display=%ld in process displays.\n", long(target_display));
            return false;
        }
        *need = !p->extensions.count(target_display);
        if (!*need)
            log(kInfo, "There is already extensions info retrieved for a given display. No need to do that again.");
        return true;
    };
    bool need = false;
    if (!needed(&need))
        return false;
    std::string name;
    if (reconciler_object_manager_initialize_target_process_name(pid, tid, &name))
        log(kInfo, "Process name [%s] is added to pid_to_process_data_map\n", name.c_str());
    reconciler_object_manager_initialize_service_host_egl_context(pid);
    if (need) {
        // Built outside the lock: it asks the host and, while the target runs its calls, the target.
        _reconciler_extensions record;
        reconciler_data_model_init_egl_extensions_data(pid, tid, target_display, &record);
        // Asked again, since the record was built without the lock: the display may have gone,
        // which ends the method, or another thread may have stored its record first, which is then
        // kept and this one dropped.
        bool still = false;
        if (!needed(&still))
            return false;
        if (still) {
            Lock l;
            processOf(pid)->extensions[target_display] = std::move(record);
        }
    }
    // The display's configuration table, from the target's own list when it runs its calls.
    _ensure_egl_config_mappings(pid, tid, target_display);
    Lock l;
    // Without target execution the call before it has read just the host's list; this builds the
    // table from the built-in one. With target execution the table is there already and this
    // merely finds it.
    tableOf(pid, target_display);
    return true;
}

// Takes the extension record of one display away and frees the blocks in the target that held its
// strings. The addresses are gathered and the record erased in one locked stretch, so two threads
// cannot free the same block.
bool reconciler_object_manager_free_display_resources(int pid, uint64_t tid, uint64_t target_display) {
    std::vector<uint64_t> blocks;
    {
        Lock l;
        _reconciler_object_manager_process_data* p = processOf(pid);
        if (!p) {
            log(kError, "Cannot find process descriptor for PID=%d", pid);
            return false;
        }
        auto it = p->extensions.find(target_display);
        if (it == p->extensions.end()) {
            log(kError, "Cannot find target-side display=%ld for PID=%d", long(target_display), pid);
            return false;
        }
        // Address 0 stands for a string that has no block in the target, so it is left out here
        // and in the loop below.
        if (it->second.targetString)
            blocks.push_back(it->second.targetString);
        for (uint64_t at : it->second.indexStrings)
            if (at)
                blocks.push_back(at);
        p->extensions.erase(it);
    }
    // Each release waits for the shim: after the lock.
    for (uint64_t at : blocks)
        reconciler_shim_dispatch_deallocate_memory_block(pid, tid, at);
    return true;
}

bool reconciler_object_manager_global_display_mapping_delete(uint64_t target_display) {
    log(kTrace, "reconciler_object_manager_global_display_mapping_delete()");
    Lock l;
    if (!mgr().global_display_mapping.erase(target_display)) {
        log(kFatal, "Target display [%#lx] was not found in global mapping. Cannot delete.", long(target_display));
        return false;
    }
    return true;
}

// An index outside the flags, negative or too large, counts as not supported, so an extension the
// record does not know needs no check by the caller.
bool reconciler_object_manager_is_egl_extension_supported(int pid, uint64_t target_display, int index) {
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Cannot find process data for process id=%d.", pid);
        return false;
    }
    auto it = p->extensions.find(target_display);
    if (it == p->extensions.end()) {
        log(kError, "Cannot find target_display=%ld in process displays.", long(target_display));
        return false;
    }
    const std::vector<uint8_t>& flags = it->second.flags;
    return index >= 0 && size_t(index) < flags.size() && flags[size_t(index)] != 0;
}

// Takes a queued test answer first and otherwise asks the display's record. The queue is read
// without asking whether fakes are enabled, unlike in fakeAnswer.
bool reconciler_data_is_egl_extension_supported(int pid, uint64_t target_display, int index) {
    uint64_t fake = 0;
    if (reconciler_test_support_dequeue_fake_reconciler_internal_call_result(INTERNAL_IS_EGL_EXTENSION_SUPPORTED, &fake,
                                                                              nullptr))
        return fake != 0;
    return reconciler_object_manager_is_egl_extension_supported(pid, target_display, index);
}

// Gives the text and the address of its copy in the target together, read under one lock so that
// they belong to the same record.
bool reconciler_object_manager_get_egl_extensions_string(int pid, uint64_t target_display, std::string* text,
                                                         uint64_t* address) {
    log(kTrace,
        "reconciler_object_manager_get_egl_extensions_string(process_id=%d target_display=%08lx string_result=%8p)",
        pid, long(target_display), static_cast<void*>(text));
    if (failHook(kHookGetEglExtensionsString))
        return false;
    // A queued fake answer gives the result and the target block, with no text.
    bool fakeResult = false;
    if (fakeAnswer(kHookGetEglExtensionsString, &fakeResult, address, sizeof *address)) {
        text->clear();
        return fakeResult;
    }
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find process data instance for process id [%08x]", unsigned(pid));
        return false;
    }
    auto it = p->extensions.find(target_display);
    if (it == p->extensions.end()) {
        log(kError, "Could not find display extension data for target display [%#lx] for process id [%08x]",
            long(target_display), unsigned(pid));
        return false;
    }
    *text = it->second.text;
    *address = it->second.targetString;
    return true;
}

// Stores where the extension text lies in the target, so that later queries can reuse the block
// and reconciler_object_manager_free_display_resources can free it. With no record for the display
// nothing is stored, and nothing reports that to the caller.
void reconciler_object_manager_set_egl_extensions_address(int pid, uint64_t target_display, uint64_t address) {
    Lock l;
    if (_reconciler_object_manager_process_data* p = processOf(pid)) {
        auto it = p->extensions.find(target_display);
        if (it != p->extensions.end())
            it->second.targetString = address;
    }
}

bool reconciler_object_manager_get_target_client_extension_region(int pid, std::string* text, uint64_t* address) {
    // The process's first EGL message made its record; a lookup makes none.
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p) {
        log(kError, "Could not find target client extension region for pid");
        return false;
    }
    *text = p->client_extension_text;
    *address = p->client_extension_address;
    return true;
}

// Text and address are replaced together under the lock, so a reader does not get one without the
// other. An unknown process is ignored; no record is made for it.
void reconciler_object_manager_set_target_client_extension_region(int pid, const std::string& text, uint64_t address) {
    Lock l;
    if (_reconciler_object_manager_process_data* p = processOf(pid)) {
        p->client_extension_text = text;
        p->client_extension_address = address;
    }
}

// One line is logged for each display whose extension record is still there, then the records are
// dropped. reconciler_object_manager_free_display_resources takes a record away in the regular
// course, so after it has run for each display this logs nothing.
void reconciler_object_manager_egl_release_process_extensions(int pid) {
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    if (!p)
        return;
    for (size_t i = 0; i < p->extensions.size(); ++i)
        log(kFatal, "eglTerminate() has not been called. Memory leaks ahead.");
    p->extensions.clear();
}

// Asking also remembers: insert reports whether the frame buffer was new. The first question about
// frame buffer 7 adds it and gives false, the second finds it and gives true, until the set is
// cleared and the next one gives false again. An unknown process gives false and remembers
// nothing.
bool reconciler_object_manager_check_olzc_encode_allowed(int pid, uint64_t framebuffer) {
    log(kTrace, "reconciler_object_manager_check_olzc_encode_allowed()");
    Lock l;
    _reconciler_object_manager_process_data* p = processOf(pid);
    return p && !p->framebuffers.insert(framebuffer).second;
}

// Besides this, deleting a surface clears the same set.
void reconciler_object_manager_clear_cached_framebuffer(int pid) {
    log(kTrace, "reconciler_object_manager_clear_cached_framebuffer()");
    Lock l;
    if (_reconciler_object_manager_process_data* p = processOf(pid))
        p->framebuffers.clear();
}

// Works for a process without a record too: its target lists are kept in the library's table, not
// in the record, and are erased in either case.
void reconciler_object_manager_egl_forget_process(int pid) {
    Lock l;
    if (_reconciler_object_manager_process_data* p = processOf(pid))
        forgetEglRecords(*p);
    auto& lists = mgr().target_display_configs_map;
    // The range runs from the first possible display of this process up to the first of the next
    // id: for process 12, from (12, 0) up to but not including (13, 0). With no lists stored both
    // ends meet and nothing is erased.
    lists.erase(lists.lower_bound(_target_display_descriptor{pid, 0, 0}),
                lists.lower_bound(_target_display_descriptor{pid + 1, 0, 0}));
}

// Null until a failure is noted. Reads without a lock, as the acquire load pairs with the release
// store made after the text was complete. The pointer leads to the library's own buffer and is not
// the caller's to free.
const char* reconciler_host_graphics_failure() {
    HostFailure& f = hostFailure();
    return f.raised.load(std::memory_order_acquire) ? f.text : nullptr;
}
