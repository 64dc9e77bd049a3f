// The EGL handlers: each replays its call on the host's EGL with host objects in place of the
// target's handles, records what later calls need, writes outputs to the target, answers and
// records the EGL error.
#include "reconciler/egl_handlers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reconciler/egl_objects.h"
#include "reconciler/extensions.h"
#include "reconciler/frame.h"
#include "reconciler/helpers.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler_forwarding.h"

using namespace recon;

namespace recon {

// Builds the log text for one call: the name, the caller's process and thread, then each decoded
// field as " name=[value]" in row order, and a closing parenthesis. The values come from the
// call's own decoded words, so target memory is not read. debugLine() and the client-buffer
// handler use it.
std::string describeCall(const char* name, const GlCall& call) {
    std::string s = name;
    // One buffer serves the head and then each field in turn. snprintf cuts a longer piece at 159
    // characters, so a very long field name shortens the log line and does not overrun the stack.
    char item[160];
    snprintf(item, sizeof item, "(target_process_id=[%d] target_thread_id=[%ld]", call.pid, long(call.tid));
    s += item;
    // The index i picks both the field's description in the row and its value in the call, so the
    // two must stay in the same order.
    for (int i = 0; i < call.row->fieldCount; ++i) {
        const calls::DecodeField& f = call.row->fields[i];
        switch (f.kind) {
        case calls::FieldKind::F32: snprintf(item, sizeof item, " %s=[%f]", f.name, double(call.f32(i))); break;
        // Handles print as signed decimals padded to 16 places. The handle with all bits set,
        // which the configuration handlers refuse, therefore shows up as a padded -1.
        case calls::FieldKind::U64: snprintf(item, sizeof item, " %s=[%16ld]", f.name, long(call.u64(i))); break;
        case calls::FieldKind::Block36: snprintf(item, sizeof item, " %s=[...]", f.name); break;
        // The remaining kinds are read as one 32-bit word. A value of 3042 prints as [0xbe2] in a
        // field named "cap" and as [3042] in another one, which is why the name is compared here.
        default:
            // Capabilities read as GL writes them, in hexadecimal.
            if (strcmp(f.name, "cap") == 0)
                snprintf(item, sizeof item, " %s=[0x%x]", f.name, call.u32(i));
            else
                snprintf(item, sizeof item, " %s=[%d]", f.name, call.i32(i));
            break;
        }
        s += item;
    }
    return s + ")";
}

} // namespace recon

namespace {

// EGL booleans travel as 32-bit words. The handlers start from kEglFalse, so a path that leaves
// early or finds no mapping answers failure without setting it again.
constexpr uint32_t kEglFalse = 0, kEglTrue = 1;

// The table is fetched again at each use; no handler here keeps a copy of it or of its slots
// between calls.
hostwire_egl_imports* eglTable() { return reconciler_imports_get_egl_ptrs(); }
// Each host EGL call in these handlers is followed by this with its own identifier. A handler that
// gains a host call needs the matching count, or the tests' view of host traffic drifts.
void counted(_reconciler_call c) { reconciler_test_support_increment_hostside_call_counter(c); }
// Reads the host's error for the call just made. eglGetError also resets the thread's error to
// EGL_SUCCESS, so it must run once, directly after that call, with the value kept in a variable: a
// second read would report success.
EGLint hostError() {
    EGLint e = eglTable()->eglGetError();
    counted(CALL_HOST_eglGetError);
    return e;
}
// True when the target's own EGL has the say, by either of two settings. Handlers then take
// c.result and c.error as the target's own outcome; otherwise they make up handles and answers
// themselves. The shared pointer keeps one settings snapshot alive while both flags are read.
bool targetOn() {
    std::shared_ptr<const Settings> s = settings();
    return s->reconciler_settings.callOnTargetAPIEnabled || s->reconciler_settings.ignoreHostRenderer;
}
// Tests the level before building the text, so a quiet log does not pay for formatting each field
// of each call.
void debugLine(const GlCall& c, uint32_t level = kDebug) {
    if (logOn(level))
        log(level, "%s", describeCall(c.row->handler, c).c_str());
}
// Sends a 4-byte return value, for EGLBoolean, EGLint and EGLenum results. Handles go through
// answer64 with 8 bytes. The width has to fit what the called entry point returns, so a handler
// must not swap one for the other.
void answer32(const GlCall& c, uint32_t v) { reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &v); }
void answer64(const GlCall& c, uint64_t v) { reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 8, &v); }
// Hands over the target's error from the call together with the host's, under the handler's name.
// The object manager keeps what egl_eglGetError later asks for, so a handler that returns early
// calls this first if the target is to see an error from it.
void record(const GlCall& c, EGLint host) {
    reconciler_object_manager_set_and_check_egl_error_code(c.pid, c.tid, c.row->handler, c.error, uint32_t(host));
}
// Writes one 32-bit output. A null address means the caller did not ask for that output, as in an
// eglInitialize call without version pointers, and nothing is sent.
void write32(const GlCall& c, uint64_t address, int32_t v) {
    if (address)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &v, address);
}
// Reduces the shim's report to 4 or 8. Any value other than 4 counts as 8, including the 0 that
// stays in n when no size is reported, so the result can be used as an element size without a
// further check.
uint32_t pointerSize(const GlCall& c) {
    uint32_t n = 0;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &n);
    return n == 4 ? 4 : 8;
}

// A target attribute list of (attribute, value) pairs: one block of the length the shim reports,
// bounded, cut at EGL_NONE, always terminated. False when it is longer than the bound. `length`
// gets the length the shim reported (0 for no list); the shim is asked about a null list too when
// `askForNone` says so.
bool readAttributes(const GlCall& c, uint64_t address, std::vector<int32_t>* out, uint32_t* length = nullptr,
                    bool askForNone = false) {
    // The output is emptied first, so a refused list leaves no words of an earlier one behind.
    out->clear();
    if (length)
        *length = 0;
    // A null list succeeds with an empty vector, without even a terminator. The pixel-buffer
    // handler relies on this difference: empty becomes a null pointer for the host, while a list
    // that was given has at least EGL_NONE in it.
    if (!address && !askForNone)
        return true;
    // Stays 0 when no length is reported, which then reads as a list without words.
    uint32_t bytes = 0;
    reconciler_shim_dispatch_get_egl_attribute_list_length(c.pid, c.tid, address, &bytes);
    if (length)
        *length = bytes;
    // The bound is on bytes: two words for a pair, one more for the terminator, four bytes a word.
    // A limit of 3 pairs would admit 7 words, or 28 bytes. It is tested before the vector is
    // sized, so a huge reported length does not turn into a huge allocation.
    if (bytes > (kMaxAttributePairs * 2 + 1) * 4) {
        log(kError, "Attribute list at [%#lx] of %u bytes passes %u pairs; it is refused.", long(address), bytes,
            kMaxAttributePairs);
        return false;
    }
    // The division drops a trailing part of a word. The buffer is filled with EGL_NONE beforehand,
    // so words that the read does not deliver end the list instead of being taken for attributes.
    std::vector<int32_t> words(bytes / 4, EGL_NONE);
    if (!words.empty())
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, uint32_t(words.size() * 4), address,
                                                              words.data());
    // Steps by pairs and looks for EGL_NONE at attribute positions, so a value that happens to
    // equal EGL_NONE does not end the list. The words {EGL_WIDTH, 64, EGL_NONE, 7} yield
    // {EGL_WIDTH, 64} here. An attribute whose value is cut off is dropped.
    for (size_t i = 0; i + 1 < words.size() && words[i] != EGL_NONE; i += 2) {
        out->push_back(words[i]);
        out->push_back(words[i + 1]);
    }
    // Added after the copied pairs even if there were none, so the host can be given the vector's
    // data without a length.
    out->push_back(EGL_NONE);
    return true;
}

// A context's attribute list, read one word at a time up to the EGL_NONE at an attribute
// position (bounded by the reader); the shim is not asked for its length. False when the address
// is not 0 and the list cannot be read.
bool contextAttributes(const GlCall& c, uint64_t address, std::vector<int32_t>* out) {
    out->clear();
    if (!address)
        return true;
    // The returned array belongs to this function: it is copied into the vector and then freed. A
    // new return path between the two would have to free it as well.
    int32_t* words = reconciler_helpers_get_targetside_egl_attribute_list(c.pid, c.tid, address);
    if (!words)
        return false;
    const int32_t n = reconciler_helpers_get_targetside_egl_attribute_list_length(words, nullptr);
    out->assign(words, words + n);
    free(words);
    return true;
}

// Looks up the host display behind a target handle. True does not promise a non-null pointer:
// eglInitialize and eglTerminate test the pointer too, and eglMakeCurrent has a branch for a null
// one.
bool hostDisplay(const GlCall& c, uint64_t target, void** out) {
    return reconciler_object_manager_get_host_display(c.pid, c.tid, target, out);
}

// ---- displays and initialization ----

void egl_eglGetDisplay(const GlCall& c) {
    // Finds a stable target handle for the host's default display. A mapping this process already
    // has wins; otherwise the target's own result, or a generated handle, is entered first in the
    // process's mapping and then in the global one.
    debugLine(c);
    uint64_t native = c.u64(0);
    // Another native display is reported in the log but not refused; the call carries on with the
    // default display.
    if (native != 0)
        log(kError,
            "eglGetDisplay() was executed with display_id=[%#lx] whereas the only supported argument is "
            "EGL_DEFAULT_DISPLAY",
            long(native));
    // With target execution off, c.result is not a display the target obtained, so 0 stands in for
    // it.
    uint64_t reported = targetOn() ? c.result : 0;
    uint64_t result = 0;
    EGLDisplay host = egl::defaultHostDisplay();
    counted(CALL_HOST_eglGetDisplay);
    EGLint error = hostError();
    if (host != EGL_NO_DISPLAY && error == EGL_SUCCESS) {
        uint64_t mapped = 0;
        // A repeated call returns the handle given before, as EGL callers expect for the same
        // display. If the target reports a different one, the mapping is kept, since the objects
        // already recorded hang on it.
        if (reconciler_object_manager_get_target_display(c.pid, host, &mapped)) {
            result = mapped;
            if (targetOn() && mapped != reported)
                log(kError, "Target display in mapping [%#lx] is not same as reported by target-side call [%#lx]!",
                    long(mapped), long(reported));
        } else {
            uint64_t target = targetOn() ? reported : reconciler_object_manager_generate_target_display(c.pid, 0, host);
            // If the entry cannot be made, result stays 0, which is EGL_NO_DISPLAY: the target
            // must not get a handle that later lookups would fail to find.
            if (!reconciler_object_manager_add_display(c.pid, c.tid, host, target)) {
                log(kFatal,
                    "Could not add host-side<=>target-side mapping for process default host-side display [%ld] and "
                    "target-side display [%ld]!",
                    long(uintptr_t(host)), long(target));
            } else {
                // The answer is settled once the process has its mapping. Trouble with the global
                // mapping below is logged and does not take the handle back.
                result = target;
                // The global mapping is looked up by the target handle alone, without a process,
                // so an entry may already be there. It is reused when it names the same host
                // display; in the other cases an add is attempted.
                void* known = nullptr;
                bool have = reconciler_object_manager_global_display_mapping_get_host_display(target, &known);
                if (have && known == host) {
                    log(kWarn,
                        "Reuse the global host-side<=>target-side mapping for host side display [%#lx] and "
                        "target-side display [%#lx]!",
                        long(uintptr_t(host)), long(target));
                } else if (reconciler_object_manager_global_display_mapping_add(target, host)) {
                    log(kDebug,
                        "Added global host-side<=>target-side mapping for host side display [%#lx] and target-side "
                        "display [%#lx]!",
                        long(uintptr_t(host)), long(target));
                } else {
                    log(kFatal,
                        "Failed to add global host-side<=>target-side mapping for host side display [%#lx] and "
                        "target-side display [%#lx]!",
                        long(uintptr_t(host)), long(target));
                }
            }
        }
    } else {
        log(kError, "Host-side eglGetDisplay() call failed - EGL error code=[%d] display reported=[%ld]", error,
            long(uintptr_t(host)));
        egl::noteHostGraphicsFailure("the host's eglGetDisplay gave no display", error);
    }
    answer64(c, result);
    record(c, error);
}

// The platform and its attributes are the target's own; the host serves its default display.
void egl_eglGetPlatformDisplayEXT(const GlCall& c) {
    debugLine(c);
    // This only logs. The call still goes on to the display handler below.
    if (settings()->reconciler_settings.callOnTargetAPI != 2)
        log(kFatal, "egl_eglGetPlatformDisplayEXT is not supported for host-only!");
    // Works on a copy, because the call is passed as const and both its row and its first field
    // have to change before it is handed on.
    GlCall display = c;
    // The row is looked up by handler name so that the log line and the error record of the inner
    // handler carry egl_eglGetDisplay. Without a match the copy would keep its own row.
    for (int i = 0; i < calls::kDecodeCount; ++i)
        if (strcmp(calls::kDecodeRows[i].handler, "egl_eglGetDisplay") == 0)
            display.row = &calls::kDecodeRows[i];
    // The first argument here is the platform, where eglGetDisplay has the native display. Zero
    // makes it EGL_DEFAULT_DISPLAY; left alone, the platform number would be logged as an
    // unsupported display.
    display.field[0] = 0;
    egl_eglGetDisplay(display);
}

// Runs in a fixed order: host initialisation, then the process's initialised flag, then a
// reference on the host display, then the outputs. The version numbers are written last, so a
// failure at an earlier step leaves the target's memory untouched, and a failed reference takes
// the flag back.
void egl_eglInitialize(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0);
    void* host = nullptr;
    bool initialized = false;
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    // The tests run from left to right, so the state lookup runs only for a display that has a
    // host counterpart. Any of the three failing gives EGL_BAD_DISPLAY and the host is not called.
    if (!hostDisplay(c, display, &host) || !host ||
        !reconciler_object_manager_get_display_initialized_state(c.pid, display, &initialized)) {
        error = EGL_BAD_DISPLAY;
        log(kWarn, "Invalid target display [%ld] in process [%d] specified. EGL_BAD_DISPLAY is generated.",
            long(display), c.pid);
    } else {
        // EGL allows a display to be initialised again, so this is only a warning and the host is
        // still asked for its version.
        if (initialized)
            log(kWarn, "Attempt to initialize already initialized display (target [%ld], host [%ld]) in process [%d].",
                long(display), long(uintptr_t(host)), c.pid);
        EGLint major = 0, minor = 0;
        EGLBoolean ok = eglTable()->eglInitialize(host, &major, &minor);
        counted(CALL_HOST_eglInitialize);
        error = hostError();
        // Success needs both EGL_TRUE and a clean error; most handlers here judge a host call by
        // the two together.
        if (ok != EGL_TRUE || error != EGL_SUCCESS) {
            log(kError, "eglInitialize(display=[%ld])=%d failed on host side with error code [%d] for process [%d]",
                long(display), ok, error, c.pid);
            egl::noteHostGraphicsFailure("the host's eglInitialize failed", error);
            result = ok;
        } else if (!reconciler_object_manager_set_display_initialized_state(c.pid, display, true)) {
            // The host call succeeded, so its error would read as success. It is replaced, and
            // result is still EGL_FALSE.
            error = EGL_NOT_INITIALIZED;
            log(kFatal, "Could not set display initialization state for target display [%ld] in process [%d]!",
                long(display), c.pid);
        } else {
            // Every successful initialisation holds the host display once more.
            if (!reconciler_object_manager_host_display_inc_ref(host)) {
                error = EGL_NOT_INITIALIZED;
                log(kFatal, "Failed to increase reference counter for host display [%p].", host);
                // Undoes the flag set just before. Left set, the process would count as
                // initialised without holding a reference, and its eglTerminate would try to drop
                // one that was not taken.
                if (!reconciler_object_manager_set_display_initialized_state(c.pid, display, false))
                    log(kFatal, "Could not reset display initialization state for target display [%ld] in process "
                                "[%d]!",
                        long(display), c.pid);
            } else {
                write32(c, c.u64(1), major);
                write32(c, c.u64(2), minor);
                reconciler_object_manager_update_process_data(c.pid, c.tid, display);
                result = kEglTrue;
            }
        }
    }
    answer32(c, result);
    record(c, error);
}

// The chain of conditions is also the sequence of work: free the display's resources, clear its
// flag, delete the mapping, drop the host reference. A step that fails ends the chain, so the
// later steps do not run on a half-closed display.
void egl_eglTerminate(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0);
    void* host = nullptr;
    bool initialized = false;
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    bool mapped = hostDisplay(c, display, &host);
    // The flag in initialized means something only if this came out true; a missing mapping or a
    // null host leaves it at false and is reported as a bad display.
    bool state = mapped && host && reconciler_object_manager_get_display_initialized_state(c.pid, display, &initialized);
    if (!state) {
        error = EGL_BAD_DISPLAY;
        log(kWarn,
            "For target process [%d] either target display [%ld], host display [%ld] or its initialization state [%d] "
            "are invalid. EGL_BAD_DISPLAY is generated.",
            c.pid, long(display), long(uintptr_t(host)), int(initialized));
    } else if (!initialized) {
        // EGL treats terminating an uninitialised display as a success without effect, so EGL_TRUE
        // is answered and no reference is dropped.
        result = kEglTrue;
        log(kWarn, "Target display [%ld] (host display id is [%ld]) is not initialized or has been terminated for "
                   "process [%d].",
            long(display), long(uintptr_t(host)), c.pid);
    } else if (!reconciler_object_manager_free_display_resources(c.pid, c.tid, display)) {
        log(kError, "An error occurred while dealocating target display resources.");
    } else if (!reconciler_object_manager_set_display_initialized_state(c.pid, display, false)) {
        log(kFatal, "Could not reset display initialization state for target display [%ld] in process [%d]!",
            long(display), c.pid);
    } else {
        // Follows the two steps above because both still name the display by its target handle.
        // The host pointer was fetched earlier and stays usable for the reference count.
        reconciler_object_manager_delete_display(c.pid, display);
        bool last = false;
        // Target processes share one host display, so a terminate only drops this process's hold.
        // With two processes initialised once each, the first terminate reports success and keeps
        // the display; the second finds last set and really calls the host.
        if (!reconciler_object_manager_host_display_dec_ref(host, &last)) {
            error = EGL_BAD_DISPLAY;
            log(kError, "Host display [%p] is not referenced. Generate error EGL_BAD_DISPLAY.", host);
        } else if (last) {
            EGLBoolean ok = eglTable()->eglTerminate(host);
            counted(CALL_HOST_eglTerminate);
            error = hostError();
            result = ok;
            if (ok == EGL_TRUE && error == EGL_SUCCESS)
                log(kInfo, "Host display [%p] terminated.", host);
            else
                log(kError, "Host eglTerminate(display=[%ld]) call has failed with error code [%d]. Cannot revert.",
                    long(uintptr_t(host)), error);
        } else {
            result = kEglTrue;
            log(kInfo, "Host display [%p] retained.", host);
        }
    }
    // Reached from each branch above, so the cursor is made visible again even when terminating
    // failed.
    reconciler_shim_dispatch_set_cursor_visibility(c.pid, c.tid, 1);
    answer32(c, result);
    if (error != EGL_SUCCESS || result == kEglFalse)
        log(kWarn, "Terminating target display [%ld] for process [%d] generated an error [%d] and completes with result "
                   "[%d].",
            long(display), c.pid, error, int(result));
    // Each worker runs what is queued before it stops: no other thread's call is lost.
    reconciler_object_manager_delete_all_worker_for_pid(c.pid);
    record(c, error);
}

// Works in two ways. Extension strings come from the object manager, in both execution modes.
// Other names are left to the target when it runs the calls, and otherwise come from the host and
// are cached in the thread's context data as target addresses.
void egl_eglQueryString(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0);
    const int32_t name = c.i32(1);
    uint64_t result = 0;
    EGLint error = EGL_SUCCESS;
    if (name == EGL_EXTENSIONS) {
        std::string text, known;
        uint64_t block = 0;
        bool have = false;
        // A display asks for that display's extensions. Display 0 is EGL's way of asking for
        // client extensions, which are filtered from the string the target itself returned in
        // c.result.
        if (display != 0) {
            have = reconciler_object_manager_get_egl_extensions_string(c.pid, display, &text, &block);
            if (!have)
                log(kFatal, "Could not find common part of target and host EGL extensions string. NULL will be "
                            "reported.");
        } else if (settings()->reconciler_settings.callOnTargetAPI == 2) {
            have = reconciler_data_model_get_filtered_egl_client_extensions(c.pid, c.tid, c.result, &text) &&
                   reconciler_object_manager_get_target_client_extension_region(c.pid, &known, &block);
            if (!have)
                log(kFatal, "Could not retrieve common host/target Client Extension string");
        } else {
            log(kFatal, " Retrieving EGL client extensions via eglQueryString is only supported when using a Vesk "
                        "driver on a Vesk GPU model.");
        }
        // Without a string result stays 0, and the target receives a null pointer.
        if (have) {
            // The target may still read an earlier copy: each answer gets a block of its own.
            if (!text.empty()) {
                // Reset before the allocation so that a failed one shows as 0 and not as the
                // earlier block's address. The size has one byte more than the text for the
                // terminating zero.
                block = 0;
                reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, uint32_t(text.size() + 1), &block);
                if (block)
                    reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, uint32_t(text.size() + 1),
                                                                               text.c_str(), block);
                // The new address is remembered under the display, or for the process when there
                // is no display, so that later lookups return this block.
                if (display != 0)
                    reconciler_object_manager_set_egl_extensions_address(c.pid, display, block);
                else
                    reconciler_object_manager_set_target_client_extension_region(c.pid, text, block);
                result = block;
            } else {
                // With no text there is nothing to copy, and the address already on record is the
                // answer.
                result = block;
            }
        }
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 8, &result);
        record(c, error);
        return;
    }
    // With target execution on, the host is not asked and no answer is sent from here; a clean
    // host error is recorded.
    if (targetOn()) {
        record(c, EGL_SUCCESS);
        return;
    }
    // The context data stays locked until the unlock near the end, because the string cache lives
    // in it. Paths added in between must run on to that unlock and not return.
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    if (!data) {
        log(kFatal, "Could not retrieve context data for current <%d, %ld> pid/tid pair.", c.pid, long(c.tid));
        return;
    }
    void* host = nullptr;
    if (!hostDisplay(c, display, &host)) {
        log(kFatal,
            "Could not retrieve host-side display instance for target-side display [%ld] for process id [%d]",
            long(display), c.pid);
    } else {
        // The cache is keyed by display and then by name. A hit returns the same target pointer as
        // before without a host call, so the string keeps one address for this context data, and
        // error stays EGL_SUCCESS.
        auto& strings = data->query_strings[display];
        auto it = strings.find(name);
        if (it != strings.end()) {
            result = it->second;
        } else {
            const char* text = eglTable()->eglQueryString(host, name);
            counted(CALL_HOST_eglQueryString);
            error = hostError();
            if (text && error == EGL_SUCCESS) {
                // Counts the terminating zero, so the block and the copy both hold a complete C
                // string.
                uint32_t n = uint32_t(strlen(text) + 1);
                uint64_t block = 0;
                reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, n, &block);
                if (block) {
                    reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, n, text, block);
                    // Entered only once the text is in the block. A failed allocation leaves no
                    // entry, and the next query tries again.
                    strings[name] = block;
                    reconciler_object_manager_hold_target_block(c.pid, block);
                    result = block;
                } else {
                    log(kFatal, "Failed to allocate [%d] bytes on target side", int(n));
                }
            }
        }
    }
    reconciler_object_manager_unlock_context_data(data);
    reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 8, &result);
    record(c, error);
}

// The host keeps the bound API for the thread that makes the call, so this sets it for the thread
// running the handler. The host's verdict is the answer.
void egl_eglBindAPI(const GlCall& c) {
    debugLine(c);
    EGLBoolean ok = eglTable()->eglBindAPI(c.u32(0));
    counted(CALL_HOST_eglBindAPI);
    EGLint error = hostError();
    if (ok != EGL_TRUE || error != EGL_SUCCESS)
        log(kError, "eglBindAPI() failed on host-side but succeeded on target-side!");
    answer32(c, ok);
    record(c, error);
}

// Reads what eglBindAPI left on the host thread, so the two agree only when they run on the same
// one. The API is an enum and is answered in 4 bytes.
void egl_eglQueryAPI(const GlCall& c) {
    debugLine(c);
    uint32_t api = eglTable()->eglQueryAPI();
    counted(CALL_HOST_eglQueryAPI);
    EGLint error = hostError();
    answer32(c, api);
    record(c, error);
}

// Answers from the error recorded for this thread and does not ask the host, whose own error was
// already consumed by hostError(). It ends without record(), which would store a new error while
// the old one is being reported.
void egl_eglGetError(const GlCall& c) {
    log(kTrace, "egl_eglGetError(target_process_id=[%d] target_thread_id=[%ld])", c.pid, long(c.tid));
    uint32_t error = EGL_SUCCESS;
    // A thread with no recorded error reads as EGL_SUCCESS.
    if (!reconciler_object_manager_get_egl_error(c.pid, c.tid, &error))
        error = EGL_SUCCESS;
    answer32(c, error);
    log(kDebug, "egl_eglGetError(target_process_id=[%d] target_thread_id=[%ld])=%#x", c.pid, long(c.tid), error);
}

// Returns the target's own result unchanged. A function address is only of use inside the process
// that looked it up, so no host address may be put in its place.
void egl_eglGetProcAddress(const GlCall& c) {
    log(kTrace,
        "egl_eglGetProcAddress(target_process_id=[%d] target_thread_id=[%ld] proc_name=[%ld], host_proc_name=[%s], "
        "result_value=[%lx])",
        c.pid, long(c.tid), long(c.u64(0)),
        c.trailer[0] ? printable(reinterpret_cast<const char*>(c.trailer[0])).c_str() : "",
        long(c.result));
    uint64_t result = c.result;
    reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 8, &result);
}

// On host success both records of the thread are cleared, its context binding and its bound
// surfaces. If just one were reset, later handlers could still find a surface that belongs to no
// current context.
void egl_eglReleaseThread(const GlCall& c) {
    debugLine(c);
    EGLBoolean ok = eglTable()->eglReleaseThread();
    counted(CALL_HOST_eglReleaseThread);
    EGLint error = hostError();
    if (ok == EGL_TRUE && error == EGL_SUCCESS) {
        if (!reconciler_object_manager_bind_context_to_thread(c.pid, 0, c.tid, nullptr, nullptr, 2))
            log(kWarn, "Could not unbind context bound to <%d, %ld> pid/tid pair", c.pid, long(c.tid));
        reconciler_object_manager_set_bound_target_surfaces(c.pid, c.tid, 0, 0, 0);
    } else {
        log(kError, "Error reported by eglReleaseThread(): %d %08x.", ok, unsigned(error));
    }
    answer32(c, ok);
    record(c, error);
}

// Shared body of the waits that take no argument. An empty slot counts as EGL_FALSE and is not
// called; the count and the error read follow either way.
void waitCall(const GlCall& c, EGLBoolean (*fn)(), _reconciler_call id, const char* what) {
    debugLine(c);
    EGLBoolean ok = fn ? fn() : EGL_FALSE;
    counted(id);
    EGLint error = hostError();
    if (ok != EGL_TRUE || error != EGL_SUCCESS)
        log(kError, "Host-side %s() call failed with error code [%d]", what, error);
    answer32(c, ok);
    record(c, error);
}
void egl_eglWaitClient(const GlCall& c) { waitCall(c, eglTable()->eglWaitClient, CALL_HOST_eglWaitClient, "eglWaitClient"); }
void egl_eglWaitGL(const GlCall& c) { waitCall(c, eglTable()->eglWaitGL, CALL_HOST_eglWaitGL, "eglWaitGL"); }
// Has its own body because eglWaitNative takes the engine as an argument, which the function type
// in waitCall does not allow.
void egl_eglWaitNative(const GlCall& c) {
    debugLine(c);
    EGLBoolean ok = eglTable()->eglWaitNative(c.i32(0));
    counted(CALL_HOST_eglWaitNative);
    EGLint error = hostError();
    if (error != EGL_SUCCESS)
        log(kError, "Error reported by host eglWaitNative(): %08x.", unsigned(error));
    answer32(c, ok);
    record(c, error);
}

// ---- configurations ----

// Writes `n` configuration handles in the target's pointer width, then the count.
bool writeConfigs(const GlCall& c, uint64_t address, int32_t size, const std::vector<uint64_t>& configs, int32_t n,
                  uint64_t countAddress, uint32_t pointer) {
    // The array is written only if the target gave an address with room and something was found.
    // The caller must hold at least n entries in configs. Three configurations for a target with
    // 4-byte pointers make 12 bytes, narrowed from the 24 held here.
    if (address && size > 0 && n > 0) {
        std::vector<uint8_t> bytes(size_t(n) * pointer);
        if (!reconciler_helpers_copy_aligned(bytes.data(), pointer, configs.data(), 8, uint64_t(n))) {
            log(kFatal, "Failed aligning reconciler data for target.");
            // Returns before the count is written, so the target is not told of handles it did not
            // get.
            return false;
        }
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(bytes.size()), bytes.data(),
                                                             address);
    }
    // Written even when there is no array, which is how a caller asks for the number of
    // configurations alone.
    write32(c, countAddress, n);
    return true;
}

// The target's config size: negative is refused; an array larger than the configurations is
// not needed.
bool configSize(int32_t size, EGLint* error, int32_t* clamped) {
    // Runs before the size reaches the host or sizes a vector. The upper clamp matters for
    // allocation: a target passing 2147483647 would otherwise have about 17 GB of 8-byte handles
    // set aside, though no more than the known configurations can come back.
    if (size < 0) {
        *error = EGL_BAD_PARAMETER;
        return false;
    }
    *clamped = std::min<int32_t>(size, egl::kTargetConfigCount);
    return true;
}

// Works in two stages. The target's list is rewritten into terms the host can meet and the host is
// called without an output array, just to judge the arguments. The handles returned then come from
// the object manager's target-side configurations, chosen with the same rewritten list.
void egl_eglChooseConfig(const GlCall& c) {
    debugLine(c);
    if (targetOn()) {
        log(kDebug, "callOnTargetAPI is enabled. The API eglChooseConfig() do not need to execute on host side.");
        record(c, EGL_SUCCESS);
        return;
    }
    const uint64_t display = c.u64(0), listAddress = c.u64(1), configsAddress = c.u64(2), countAddress = c.u64(4);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    int32_t size = 0;
    uint32_t pointer = pointerSize(c);
    std::vector<int32_t> list;
    uint32_t length = 0;
    // Remembers that the host saw a changed list, which decides below whether its error is passed
    // on.
    bool rewritten = false;
    // Both refusals in this chain happen before the host is called, and the answer is EGL_FALSE
    // with the error set here.
    if (!configSize(c.i32(3), &error, &size)) {
        log(kError, "eglChooseConfig(): a negative config size [%d] is refused.", c.i32(3));
    } else if (!readAttributes(c, listAddress, &list, &length, true)) {
        error = EGL_BAD_ATTRIBUTE;
    } else {
        std::vector<int32_t> host;
        // A list the shim reports with a length is rewritten, even one that holds only EGL_NONE.
        if (length != 0) {
            // The first two note whether the list names the attribute at all, since EGL's default
            // applies when it does not. The third gathers the reasons for the ES 1 warning.
            bool renderable = false, surface = false, es1 = false;
            for (size_t i = 0; i + 1 < list.size(); i += 2) {
                int32_t a = list[i], v = list[i + 1];
                // A mask of exactly the ES 1 bit is kept and leads to the warning; in a wider mask
                // that bit is removed. So 0x5, ES 1 with ES 2, becomes 0x4, while 0x1 stays 0x1.
                if (a == EGL_RENDERABLE_TYPE) {
                    renderable = true;
                    if (v == EGL_OPENGL_ES_BIT)
                        es1 = true;
                    else
                        v &= ~EGL_OPENGL_ES_BIT;
                } else if (a == EGL_SURFACE_TYPE) {
                    surface = true;
                    // Window surfaces are made as pixel buffers on the host, so a wish for windows
                    // has to select pixel-buffer configurations. EGL_WINDOW_BIT is 4 and
                    // EGL_PBUFFER_BIT is 1: both 4 and 5 become 1.
                    if (v & EGL_WINDOW_BIT)
                        v = (v & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT;
                }
                // These attributes are left out of the rewritten list. As that list also drives
                // the target-side choice, a wish for a number of samples does not narrow the
                // result.
                if (a == EGL_SAMPLES || a == 0x3142 /* EGL_RECORDABLE_ANDROID */ ||
                    a == 0x3147 /* EGL_FRAMEBUFFER_TARGET_ANDROID */)
                    continue;
                host.push_back(a);
                host.push_back(v);
            }
            // EGL's default for a missing renderable type is the ES 1 bit, so leaving it out
            // counts as asking for ES 1.
            if (!renderable)
                es1 = true;
            // EGL's default surface type is a window, so a list that does not name one needs the
            // pixel-buffer bit spelled out. A list holding only EGL_NONE thus becomes
            // {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE}.
            if (!surface)
                host.insert(host.begin(), {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT});
            rewritten = true;
            if (es1)
                logAlways(kWarn, "Unsupported OpenGL ES 1.0 config.");
            host.push_back(EGL_NONE);
        } else {
            // The host list stays empty here, so the host gets a null list and the target gets its
            // configurations unfiltered.
            log(kWarn, "Empty configuration list provided by target.");
        }
        void* hostDpy = nullptr;
        if (!hostDisplay(c, display, &hostDpy)) {
            log(kFatal, "Could not map host-side display instance for target-side display [%16ld] for process id [%d]",
                long(display), c.pid);
        } else {
            EGLint n = 0;
            // No array is passed, so the host's handles do not enter the answer; its result and
            // error are all that is used.
            EGLBoolean ok = eglTable()->eglChooseConfig(hostDpy, host.empty() ? nullptr : host.data(), nullptr, size, &n);
            counted(CALL_HOST_eglChooseConfig);
            error = hostError();
            if (ok == EGL_TRUE && error == EGL_SUCCESS) {
                result = kEglTrue;
                int32_t found = 0;
                // Holds at least one entry, so its data pointer is valid for size 0 as well. When
                // the target gave no array, a null pointer is passed instead, and only the count
                // is asked for.
                std::vector<uint64_t> configs(size_t(std::max(size, 1)));
                uint64_t* out = configsAddress ? configs.data() : nullptr;
                bool got = host.empty() || host[0] == EGL_NONE
                               ? reconciler_object_manager_egl_get_configs_for_target(c.pid, c.tid, display, out, size,
                                                                                      &found)
                               : reconciler_object_manager_egl_choose_config_for_target(c.pid, c.tid, display,
                                                                                        host.data(), out, size, &found);
                if (!got) {
                    result = kEglFalse;
                    log(kFatal, "Could not get target-side EGLconfigs for target_display[%16ld]", long(display));
                } else if (!writeConfigs(c, configsAddress, size, configs, found, countAddress, pointer)) {
                    // Turns the answer back to EGL_FALSE, as the handles could not be put into the
                    // target's pointer width.
                    result = kEglFalse;
                }
            } else if (rewritten) {
                // The host refused a list the target did not write, so its error would mislead.
                // The target sees EGL_FALSE with EGL_SUCCESS; for a call without a list, the
                // host's error goes through.
                error = EGL_SUCCESS;
            } else {
                log(kError,
                    "eglChooseConfig(): the arguments checking is failed for target-side display [%16ld]. Error code "
                    "[%d] is returned.",
                    long(display), error);
            }
        }
    }
    answer32(c, result);
    record(c, error);
}

// As with choosing, the host call checks the display and arguments, and the handles come from the
// target-side configurations. With target execution on, neither happens and no answer is sent from
// here.
void egl_eglGetConfigs(const GlCall& c) {
    debugLine(c);
    if (targetOn()) {
        log(kDebug, "callOnTargetAPI is enabled. The API eglGetConfigs() do not need to execute on host side.");
        record(c, EGL_SUCCESS);
        return;
    }
    const uint64_t display = c.u64(0), configsAddress = c.u64(1), countAddress = c.u64(3);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    int32_t size = 0;
    uint32_t pointer = pointerSize(c);
    void* host = nullptr;
    if (!configSize(c.i32(2), &error, &size)) {
        log(kError, "eglGetConfigs(): a negative config size [%d] is refused.", c.i32(2));
    } else if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Could not map host-side display instance for target-side display [%16ld] for process id [%d]",
            long(display), c.pid);
    } else {
        EGLint n = 0;
        EGLBoolean ok = eglTable()->eglGetConfigs(host, nullptr, size, &n);
        counted(CALL_HOST_eglGetConfigs);
        error = hostError();
        // Only EGL_FALSE together with an error counts as a refusal. EGL_FALSE without an error
        // passes into this branch, but result carries it along and the outputs are then not
        // written.
        if (!(ok == EGL_FALSE && error != EGL_SUCCESS)) {
            result = ok;
            int32_t found = 0;
            std::vector<uint64_t> configs(size_t(std::max(size, 1)));
            if (!reconciler_object_manager_egl_get_configs_for_target(c.pid, c.tid, display,
                                                                      configsAddress ? configs.data() : nullptr, size,
                                                                      &found)) {
                log(kFatal, "Failed to retrieve EGLConfig(s) from reconciler for target_display[%16ld].", long(display));
                // Set before the next condition could write anything, so a failed lookup leaves
                // the target's array and count as they were.
                result = kEglFalse;
            } else if (result == kEglTrue &&
                       !writeConfigs(c, configsAddress, size, configs, found, countAddress, pointer)) {
                result = kEglFalse;
            }
        } else {
            log(kError,
                "eglGetConfigs(): the arguments checking is failed for target-side display [%16ld]. Error code [%d] "
                "is returned.",
                long(display), error);
        }
    }
    answer32(c, result);
    record(c, error);
}

// With target execution on, the value already sits in target memory and is corrected there where
// needed. Otherwise the host is asked, and the answer is then bent towards the target's own
// configuration. The switch serves both cases, with `on` telling them apart.
void egl_eglGetConfigAttrib(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), config = c.u64(1), valueAddress = c.u64(3);
    const int32_t attribute = c.i32(2);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    EGLint value = 0;
    // write says that value holds something to hand out. hostAsked separates a refusal by the host
    // from a lookup that failed before it.
    bool write = false, hostAsked = false;
    const bool on = targetOn();
    if (on) {
        // The target's own call failed, so there is no value to correct. Its error is given for
        // both sides, because the host was not involved.
        if (c.result == EGL_FALSE || c.error != EGL_SUCCESS) {
            reconciler_object_manager_set_and_check_egl_error_code(c.pid, c.tid, c.row->handler, c.error, c.error);
            return;
        }
        result = uint32_t(c.result);
    } else {
        void* host = nullptr;
        void* hostConfig = nullptr;
        // The handle with all bits set is refused before the lookups, with EGL_BAD_CONFIG.
        if (config == ~uint64_t(0)) {
            error = EGL_BAD_CONFIG;
            log(kError, "Target EGLconfig instance [%16ld] for target-side display [%16ld] is not an EGL configuration ",
                long(config), long(display));
        } else if (!hostDisplay(c, display, &host)) {
            error = EGL_BAD_DISPLAY;
            log(kFatal,
                "Could not retrieve host-side display instance for target-side display [%16ld] for process id [%d]",
                long(display), c.pid);
        } else if (!reconciler_object_manager_get_host_config(c.pid, c.tid, display, config, &hostConfig)) {
            error = EGL_BAD_CONFIG;
            log(kFatal,
                "Could not retrieve host-side EGLconfig instance for target-side display [%16ld] and target-side config "
                "[%16ld] and process id [%d]",
                long(display), long(config), c.pid);
        } else if (attribute == EGL_COLOR_COMPONENT_TYPE_EXT) {
            // Answered here without asking the host: the configurations are reported as fixed
            // point.
            value = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
            result = kEglTrue;
            write = true;
        } else {
            // The value is trusted only with EGL_TRUE and a clean error. After a refusal write
            // stays false, though the switch below still runs.
            result = eglTable()->eglGetConfigAttrib(host, hostConfig, attribute, &value);
            counted(CALL_HOST_eglGetConfigAttrib);
            error = hostError();
            write = result == EGL_TRUE && error == EGL_SUCCESS;
            if (!write)
                log(kError, "eglGetConfigAttrib() failed at attribute %x reporting EGL error code=[%d] in host side.",
                    unsigned(attribute), error);
            hostAsked = true;
        }
        // Without a configuration to look at nothing is adjusted; a host refusal still is.
        if (!hostAsked && !write) {
            answer32(c, result);
            record(c, error);
            return;
        }
    }
    switch (attribute) {
    case EGL_ALPHA_SIZE: case EGL_RED_SIZE: case EGL_GREEN_SIZE: case EGL_BLUE_SIZE: case EGL_DEPTH_SIZE:
    case EGL_STENCIL_SIZE: case EGL_SAMPLES: case EGL_CONFIG_ID:
        // Sizes, samples and the identifier come from the target's configuration record, because
        // the host configuration behind the handle may differ from it. If the record cannot be
        // read, the host's value stays.
        if (!on) {
            _reconciler_object_manager_config t;
            if (reconciler_object_manager_get_config_data(c.pid, c.tid, display, config, false, &t.alpha, &t.blue,
                                                          &t.depth, &t.green, &t.samples, &t.red, &t.stencil,
                                                          &t.configId)) {
                value = attribute == EGL_ALPHA_SIZE ? t.alpha : attribute == EGL_RED_SIZE ? t.red
                      : attribute == EGL_GREEN_SIZE ? t.green : attribute == EGL_BLUE_SIZE ? t.blue
                      : attribute == EGL_DEPTH_SIZE ? t.depth : attribute == EGL_STENCIL_SIZE ? t.stencil
                      : attribute == EGL_SAMPLES ? t.samples : t.configId;
            } else {
                log(kFatal, "Could not retrieve details of EGLConfig used for currently bound target-side draw surface.");
            }
        }
        break;
    case EGL_RENDERABLE_TYPE: case EGL_CONFORMANT:
        if (on) {
            if (valueAddress)
                reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, 4, valueAddress, &value);
            write = true;
        }
        // The ES 1 bit is hidden from both attributes. A mask of 0x45, ES 1 with ES 2 and ES 3, is
        // reported as 0x44. With target execution on, the mask was first read back from where the
        // target's EGL wrote it.
        value &= ~EGL_OPENGL_ES_BIT;
        break;
    case EGL_SURFACE_TYPE:
        // The reverse of what eglChooseConfig does: a host pixel-buffer configuration can stand
        // behind a window, so 1 is reported as 5. Without this the target would find no
        // configuration fit for its windows.
        if (!on && (value & EGL_PBUFFER_BIT))
            value |= EGL_WINDOW_BIT;
        break;
    case EGL_NATIVE_VISUAL_ID:
        if (!on) {
            // The visual belongs to the target's window system, so the host's number is replaced
            // and the value is marked for writing.
            value = reconciler_object_manager_get_target_config_visual_id(c.pid, c.tid, display, config);
            write = true;
        }
        break;
    default: break;
    }
    // With target execution on, only the renderable and conformant masks set write, so other
    // attributes keep what the target's EGL stored.
    if (write && valueAddress)
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 4, &value, valueAddress);
    answer32(c, result);
    record(c, error);
}

// ---- contexts ----

void egl_eglCreateContext(const GlCall& c) {
    // Makes a host context whose version may be higher than the one asked for, and records both
    // versions so that eglQueryContext can report the target's. The target is given a handle only
    // after the mapping has been entered.
    debugLine(c);
    const uint64_t display = c.u64(0), config = c.u64(1), share = c.u64(2), listAddress = c.u64(3);
    const bool on = targetOn();
    // A handle is drawn before the arguments are checked, so a failed call uses one up. Handles
    // need to differ from one another, not to follow without gaps.
    uint64_t target = on ? c.result : egl::nextContextHandle();
    uint64_t result = 0;
    EGLint error = EGL_SUCCESS;
    void* host = nullptr;
    void* hostConfig = nullptr;
    std::vector<int32_t> list;
    std::shared_ptr<const Settings> s = settings();
    if (config == ~uint64_t(0)) {
        error = EGL_BAD_CONFIG;
        log(kError, "Target EGLconfig instance [%16ld] for target-side display [%16ld] is not an EGL configuration ",
            long(config), long(display));
    } else if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Could not retrieve host-side display instance for target-side display [%16ld] for process id [%d]",
            long(display), c.pid);
    } else if (!reconciler_object_manager_get_host_config(c.pid, c.tid, display, config, &hostConfig)) {
        log(kFatal,
            "Could not retrieve host-side EGLconfig instance for target-side display [%16ld] and target-side config "
            "[%16ld] and process id [%d]",
            long(display), long(config), c.pid);
    } else if (!contextAttributes(c, listAddress, &list)) {
        log(kFatal, "Could not retrieve host-side attribute list from address [%16ld]", long(listAddress));
    } else {
        // A list that does not state a version counts as 2.0 in the record.
        int32_t targetMajor = 2, targetMinor = 0;
        // Walks by pairs and passes over a lone last word, so a closing terminator in the list
        // does no harm.
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            if (list[i] == EGL_CONTEXT_CLIENT_VERSION)
                targetMajor = list[i + 1];
            else if (list[i] == EGL_CONTEXT_MINOR_VERSION_KHR)
                targetMinor = list[i + 1];
        }
        // The host gets 3.1, or 3.2 when that is forced, whatever the target asked for. The one
        // exception comes next: a target of major version 2 gets 2.0 when that setting is on.
        int32_t hostMajor = 3, hostMinor = s->reconciler_only_settings.forceHostContext32 ? 2 : 1;
        if (targetMajor == 2 && s->reconciler_only_settings.forceHostContext2) {
            hostMajor = 2;
            hostMinor = 0;
        }
        log(kInfo, "Attribute list for eglCreateContext (length %d pairs)", int(list.size() / 2));
        std::vector<int32_t> hostList;
        // Rebuilds the list for the host. A target list of {client version 2, priority level}
        // becomes {client version 3, minor version 1, EGL_NONE} under default settings: the
        // version is replaced, the priority is left out and the minor version is added at the end.
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            log(kInfo, "    %x : %x", unsigned(list[i]), unsigned(list[i + 1]));
            if (list[i] == EGL_CONTEXT_CLIENT_VERSION) {
                hostList.push_back(EGL_CONTEXT_CLIENT_VERSION);
                hostList.push_back(hostMajor);
            } else if (list[i] != EGL_CONTEXT_MINOR_VERSION_KHR && list[i] != EGL_CONTEXT_PRIORITY_LEVEL_IMG) {
                // The minor version is appended below; the IMG priority is the target driver's own.
                hostList.push_back(list[i]);
                hostList.push_back(list[i + 1]);
            }
        }
        // Without a client version the host would make an ES 1 context, where the context's record
        // holds the host major version for the ES 2 and 3 calls that follow.
        bool haveVersion = false;
        for (size_t i = 0; i + 1 < hostList.size(); i += 2)
            haveVersion = haveVersion || hostList[i] == EGL_CONTEXT_CLIENT_VERSION;
        // Covers both a null list and one that lacks the version, so the host list names a major
        // version before the minor one is added.
        if (!haveVersion) {
            hostList.push_back(EGL_CONTEXT_CLIENT_VERSION);
            hostList.push_back(hostMajor);
        }
        hostList.push_back(EGL_CONTEXT_MINOR_VERSION_KHR);
        hostList.push_back(hostMinor);
        hostList.push_back(EGL_NONE);
        void* hostShare = nullptr;
        if (share) {
            log(kDebug, "eglCreateContext on the target attempts to create a shared context from target_share_context "
                        "%16ld",
                long(share));
            log(kDebug, "On the host side, we are ignoring this, because ALL contexts are one shared context.");
            // A missing share context is logged and creation goes on, because hostShare is
            // normally replaced by the service context below.
            if (!reconciler_object_manager_get_host_context(c.pid, share, &hostShare))
                log(kError, "Target shared context 0x%lx does not have an associated host context", long(share));
        }
        void *draw = nullptr, *read = nullptr, *service = nullptr;
        // Borrows the service context to share with. It takes precedence over the target's share
        // context, which is how contexts come to share objects even if the target did not ask for
        // it. Without a checkout the target's choice, or none, stands.
        bool checkedOut =
            reconciler_object_manager_checkout_service_host_egl_context(c.pid, c.tid, host, &draw, &read, &service);
        if (checkedOut)
            hostShare = service;
        EGLContext made = eglTable()->eglCreateContext(host, hostConfig, hostShare, hostList.data());
        counted(CALL_HOST_eglCreateContext);
        // Returned right after the creation and outside the success test, so a failed creation
        // gives it back too.
        if (checkedOut)
            reconciler_object_manager_checkin_service_host_egl_context(c.pid, c.tid);
        error = hostError();
        if (made != EGL_NO_CONTEXT && error == EGL_SUCCESS) {
            // Stores the host context under the target handle with its configuration, share handle
            // and both versions. If this fails, result stays 0 and the target does not receive a
            // handle that cannot be looked up.
            if (!reconciler_object_manager_add_context(c.pid, host, made, hostConfig, target, share, targetMajor,
                                                       targetMinor, hostMajor, hostMinor)) {
                log(kFatal,
                    "Could not create a host<=>target context mapping for host-side EGLcontext [%16ld] and target-side "
                    "EGLcontext [%16lu]",
                    long(uintptr_t(made)), (unsigned long)target);
            } else {
                if (targetMajor != hostMajor)
                    log(kWarn, "Target side creates OpenGL ES %d.%d context. But host side forces to create %d.%d "
                               "context instead.",
                        targetMajor, targetMinor, hostMajor, hostMinor);
                // A failure here is logged only; the context exists and is mapped, so its handle
                // is still returned.
                if (!reconciler_object_manager_bind_context_to_thread(c.pid, target, c.tid, nullptr, nullptr, 1))
                    log(kFatal, "Could not bind newly created context to caller's pid/tid pair. GL calls will work "
                                "correctly on reconciler end!");
                result = target;
            }
        } else {
            log(kError, "Host-side eglCreateContext() call failed - EGL error code=[%d] context reported=[%16ld]", error,
                long(uintptr_t(made)));
        }
    }
    answer64(c, result);
    record(c, error);
}

// The mapping is removed only after the host has destroyed its context. If the host refuses, the
// target handle stays valid, and what it stands for still exists.
void egl_eglDestroyContext(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), context = c.u64(1);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    void* hostContext = nullptr;
    void* host = nullptr;
    // Both lookups must succeed before the host is called; otherwise EGL_FALSE is answered with a
    // clean error.
    if (!reconciler_object_manager_get_host_context(c.pid, context, &hostContext)) {
        log(kFatal, "Could not retrieve host-side context for target-side context [%16lx] for process id [%d]. "
                    "Host-side will not execute the call.",
            long(context), c.pid);
    } else if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Could not retrieve host-side display for target-side display [%16ld] for process id [%d] "
                    "Host-side will not execute the call.",
            long(display), c.pid);
    } else {
        EGLBoolean ok = eglTable()->eglDestroyContext(host, hostContext);
        counted(CALL_HOST_eglDestroyContext);
        error = hostError();
        if (ok == EGL_TRUE && error == EGL_SUCCESS) {
            reconciler_object_manager_delete_target_context(c.pid, context, true);
            result = kEglTrue;
        } else {
            log(kError, "Could not execute eglDestroyContext() call on host side! CANNOT revert.");
        }
    }
    answer32(c, result);
    record(c, error);
}

// Translates four handles, makes the host objects current, and then brings the thread's records in
// line. The records are touched only after the host succeeds, so a refused call leaves the earlier
// binding in force.
void egl_eglMakeCurrent(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), draw = c.u64(1), read = c.u64(2), context = c.u64(3);
    void *host = nullptr, *hostDraw = nullptr, *hostRead = nullptr, *hostContext = nullptr;
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    bool direct = false;
    // Context 0 means a release and is not looked up. The display and both surfaces are looked up
    // in each case, even when a surface is 0.
    bool mapped = (context == 0 || reconciler_object_manager_get_host_context(c.pid, context, &hostContext)) &&
                  hostDisplay(c, display, &host) &&
                  reconciler_object_manager_get_host_surface(c.pid, draw, &hostDraw) &&
                  reconciler_object_manager_get_host_surface(c.pid, read, &hostRead);
    if (!mapped) {
        log(kFatal, "Could not retrieve host-side representation for either one of the objects: ");
        log(kFatal, "context [%16ld], display [%16ld], draw surface [%16ld], read surface [%16ld]", long(context),
            long(display), long(draw), long(read));
        log(kFatal, "%s", "");
        log(kFatal, "eglMakeCurrent() will not be called on host-side!");
    } else {
        EGLBoolean ok = eglTable()->eglMakeCurrent(host, hostDraw, hostRead, hostContext);
        counted(CALL_HOST_eglMakeCurrent);
        error = hostError();
        result = ok;
        if (ok == EGL_TRUE && error == EGL_SUCCESS) {
            // The target's surface handles are stored here, cast to pointers, and not the host's.
            // Other records are keyed by target handle, so passing hostDraw would break later
            // lookups.
            reconciler_object_manager_bind_context_to_thread(c.pid, context, c.tid,
                                                             reinterpret_cast<void*>(uintptr_t(draw)),
                                                             reinterpret_cast<void*>(uintptr_t(read)), 2);
            // With context 0 the display and surfaces are cleared as well, so a release leaves no
            // surface marked as bound.
            reconciler_object_manager_set_bound_target_surfaces(c.pid, c.tid, context ? display : 0,
                                                                context ? draw : 0, context ? read : 0);
            if (hostContext) {
                // Runs after the binding above, so the data locked is looked up for a thread that
                // already has its new context. The unlock below pairs with this and is skipped
                // only when nothing was locked.
                if (_reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid)) {
                    hostwire_gles_imports* gles = reconciler_imports_get_gles_ptrs();
                    if (data->versions[2] == 2) {
                        if (gles && gles->GLES2_GetSetRequestEnumForName && gles->GLES2_Set) {
                            // The driver's own entry points, which no public header declares.
                            using RequestFor = int (*)(const char*);
                            using Set = unsigned char (*)(int, int, unsigned char*);
                            // The request number is asked for by name from the driver, then set to
                            // 0 through the second entry point. Both pointers are cast because the
                            // import table holds them without their real signatures, so these
                            // aliases must match the driver.
                            const int request = reinterpret_cast<RequestFor>(gles->GLES2_GetSetRequestEnumForName)(
                                "GLES_SET_REQUEST_USE_LUMINANCE_DEPTH_TEXTURE_MODE");
                            unsigned char off = 0;
                            reinterpret_cast<Set>(gles->GLES2_Set)(request, 0, &off);
                        } else {
                            log(kWarn, "Ignoring hook for 'disable use luminance depth texture mode'.");
                        }
                    }
                    reconciler_object_manager_unlock_context_data(data);
                    // The status is 0 while a context is current and 1 after a release in the
                    // other branch, so the two calls have to stay a pair.
                    reconciler_shim_dispatch_set_screensaver_status(c.pid, c.tid, 0);
                } else {
                    log(kFatal, "Could not retrieve context data for <%d, %ld> pid/tid pair.", c.pid, long(c.tid));
                }
            } else {
                reconciler_shim_dispatch_set_screensaver_status(c.pid, c.tid, 1);
            }
        } else if (!host) {
            log(kWarn, "eglMakeCurrent was called with EGL_NO_DISPLAY - this is considered an undocumented vendor "
                       "extension, and is not supported by host's implementation of EGL");
            // The display mapped to a null host display. The host's error is stored directly,
            // without the target's beside it, and direct keeps record() below from running over
            // it.
            reconciler_object_manager_set_egl_error(c.pid, c.tid, uint32_t(error));
            direct = true;
        } else {
            log(kError, "Could not execute eglMakeCurrent() call on host side [result=[%d] error=[%d]]!", ok, error);
        }
    }
    answer32(c, result);
    if (!direct)
        record(c, error);
}

// Asks the host and corrects one attribute. The value is written to the target only after the host
// succeeded.
void egl_eglQueryContext(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), context = c.u64(1), valueAddress = c.u64(3);
    const int32_t attribute = c.i32(2);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    void *host = nullptr, *hostContext = nullptr;
    if (!hostDisplay(c, display, &host) || !reconciler_object_manager_get_host_context(c.pid, context, &hostContext)) {
        log(kError, "eglQueryContext(): failed to find display or surface mapping for target display 0x%lx and context "
                    "0x%lx.",
            long(display), long(context));
    } else {
        EGLint value = 0;
        result = eglTable()->eglQueryContext(host, hostContext, attribute, &value);
        counted(CALL_HOST_eglQueryContext);
        error = hostError();
        if (result == EGL_TRUE && error == EGL_SUCCESS) {
            // Hides the raised version: a context the target made as 2 and the host runs as 3
            // reports 2. A context the target made as 3 reports the host's 3 unchanged.
            if (attribute == EGL_CONTEXT_CLIENT_VERSION &&
                reconciler_object_manager_get_target_context_major_version(c.pid, context) == 2 &&
                reconciler_object_manager_get_host_context_major_version(c.pid, context) == 3)
                value = 2;
            write32(c, valueAddress, value);
        }
    }
    answer32(c, result);
    record(c, error);
}

// Asks which context the host has current on this thread and maps it back to the target's handle.
// If the host reports an error or no mapping is found, the answer is 0, EGL_NO_CONTEXT.
void egl_eglGetCurrentContext(const GlCall& c) {
    debugLine(c);
    EGLContext host = eglTable()->eglGetCurrentContext();
    counted(CALL_HOST_eglGetCurrentContext);
    EGLint error = hostError();
    uint64_t result = 0;
    // Nothing current maps back to nothing: no target context stands for the null one.
    if (error == EGL_SUCCESS && !reconciler_object_manager_get_target_context(c.pid, host, &result))
        log(kFatal, "Cannot find target<=>host context mapping in eglGetCurrentContext().");
    answer64(c, result);
    record(c, error);
}

// The host's null display is not looked up, as it stands for no display on either side; the answer
// is then 0.
void egl_eglGetCurrentDisplay(const GlCall& c) {
    debugLine(c);
    EGLDisplay host = eglTable()->eglGetCurrentDisplay();
    counted(CALL_HOST_eglGetCurrentDisplay);
    EGLint error = hostError();
    uint64_t result = 0;
    if (host && !reconciler_object_manager_get_target_display(c.pid, host, &result))
        log(kFatal, "Failed to find matching target side display for host side display [%p]", host);
    answer64(c, result);
    record(c, error);
}

// The draw or read selector goes to the host unchanged. A null host surface with a clean error is
// a normal answer of 0, while an error is logged.
void egl_eglGetCurrentSurface(const GlCall& c) {
    debugLine(c);
    EGLSurface host = eglTable()->eglGetCurrentSurface(c.i32(0));
    counted(CALL_HOST_eglGetCurrentSurface);
    EGLint error = hostError();
    uint64_t result = 0;
    if (error == EGL_SUCCESS && host) {
        if (!reconciler_object_manager_get_target_surface(c.pid, host, &result))
            log(kFatal, "eglGetCurrentSurface() cannot find target surface mapping for host surface %p.", host);
    } else if (error != EGL_SUCCESS) {
        log(kError, "eglGetCurrentSurface() call failed with error code %d.", error);
    }
    answer64(c, result);
    record(c, error);
}

// ---- surfaces ----

// Target execution: the size of the window surface the target's own EGL made.
bool targetSurfaceSize(const GlCall& c, uint64_t display, uint64_t surface, uint32_t* width, uint32_t* height,
                       int32_t* error) {
    // One small block in the target serves as the place where the target's own eglQuerySurface
    // puts its values. Both queries reuse it, so each value has to be read back before the next
    // query.
    uint64_t block = 0;
    reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, 8, &block);
    // Without a block the loop still runs once: it logs, stops and returns false with *error at
    // EGL_SUCCESS.
    bool ok = block != 0;
    // Pairs each attribute with the output it fills, in the order the queries are made.
    const struct {
        EGLint attribute;
        uint32_t* out;
    } rows[] = {{EGL_WIDTH, width}, {EGL_HEIGHT, height}};
    for (const auto& r : rows) {
        uint32_t result = 0;
        *error = EGL_SUCCESS;
        if (ok)
            reconciler_shim_dispatch_egl_query_surface_call(c.pid, c.tid, display, surface, r.attribute, block, &result,
                                                            4, error);
        // Only EGL_TRUE itself vouches for the block; another value is not taken as an answer.
        ok = ok && result == EGL_TRUE && *error == EGL_SUCCESS;
        if (!ok) {
            if (r.attribute == EGL_WIDTH)
                log(kFatal, "Could not query target-side surface width");
            log(kFatal, "Could not query target-side surface height");
            // Leaves the loop and does not return, so the block is still released below. An output
            // not reached yet keeps the caller's value.
            break;
        }
        // Takes 4 bytes, the size of the EGLint the query wrote, into the width or the height of
        // this row.
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, 4, block, r.out);
    }
    if (block)
        reconciler_shim_dispatch_deallocate_memory_block(c.pid, c.tid, block);
    return ok;
}

// The host has no window of the target's, so a pixel buffer of the same size takes its place and
// is recorded as a window surface. Most of the work is finding that size; eglSwapBuffers later
// hands the frames on.
void egl_eglCreateWindowSurface(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), config = c.u64(1), window = c.u64(2);
    const bool on = targetOn();
    uint64_t result = 0;
    EGLint error = EGL_SUCCESS;
    if (settings()->reconciler_settings.callOnTargetAPI == 1)
        reconciler_object_manager_clear_cached_framebuffer(c.pid);
    // The target's own surface failed, so nothing is made on the host. The target's error travels
    // in the call, and no answer is sent from here.
    if (on && (c.error != EGL_SUCCESS || c.result == 0)) {
        log(kError, "eglCreateWindowSurface() failed on target-side. Surface reported [%ld], error reported [%d].",
            long(c.result), int(c.error));
        record(c, EGL_SUCCESS);
        return;
    }
    void *host = nullptr, *hostConfig = nullptr;
    // The handle is taken before the display and configuration are looked at.
    const uint64_t target = on ? c.result : window != 0 ? egl::nextSurfaceHandle() : 0;
    // With target execution off, a null window cannot be given a size, so the call stops before a
    // handle is drawn.
    if (!on && window == 0) {
        log(kFatal, "The parameter 'win' is NULL, eglCreateWindowSurface() will not execute on host side");
    } else if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Could not map target-side display [%ld]. Host-side will NOT execute.", long(display));
    } else if (!reconciler_object_manager_get_host_config(c.pid, c.tid, display, config, &hostConfig)) {
        log(kFatal, "Could not map target-side config [%ld]. Host-side will NOT execute.", long(config));
    } else {
        // Only the log line depends on this setting here; the host configuration used is the one
        // looked up above.
        int32_t forced = settings()->reconciler_only_settings.forceHostEGLConfigID;
        if (forced)
            logAlways(kInfo, "Forcing HostEGLConfigID to %d eglCreateWindowSurface() uses target-side config [%#lx] "
                             "which is mapped to the host-side config [%#lx].",
                      forced, long(config), long(uintptr_t(hostConfig)));
        else
            log(kInfo, "eglCreateWindowSurface() uses target-side config [%#lx] which is mapped to the host-side config "
                       "[%#lx].",
                long(config), long(uintptr_t(hostConfig)));
        uint32_t width = 0, height = 0;
        // The native-buffer system hands the window's buffers to the surface only once they are connected.
        if (settings()->reconciler_settings.callOnTargetAPI != 2 && reconciler_helpers_is_native_buffer_target(c.pid, c.tid)) {
            bool connected = false;
            // The flag starts as false, so a call that sets nothing counts as a failed connection.
            // Connecting has to come before the size is asked for, and eglDestroySurface undoes it
            // with the same handle.
            reconciler_shim_dispatch_winsys_connect_window(c.pid, c.tid, window, target, &connected);
            if (!connected) {
                log(kFatal, "Failed to establish connection for target surface [%ld] and target window [%ld].",
                    long(target), long(window));
                answer64(c, 0);
                record(c, error);
                return;
            }
        }
        // Three sources in order of preference: the size recorded when the target made the native
        // window, the target's own surface when it has one, and finally the window system. A
        // recorded window needs no round trip to the target.
        if (egl::nativeWindowSize(c.pid, window, &width, &height)) {
            log(kDebug, "This is a UI window of size %d x %d", int(width), int(height));
        } else if (on) {
            int32_t queryError = EGL_SUCCESS;
            if (!targetSurfaceSize(c, display, target, &width, &height, &queryError)) {
                record(c, queryError);
                return;
            }
        } else {
            reconciler_shim_dispatch_winsys_get_window_height(c.pid, c.tid, window, &height);
            reconciler_shim_dispatch_winsys_get_window_width(c.pid, c.tid, window, &width);
        }
        // An empty surface could not hold a frame, so a missing dimension ends the call with
        // EGL_NO_SURFACE and no host surface is made.
        if (width == 0 || height == 0) {
            log(kFatal, "Invalid window height (%d) or width (%d).", int(height), int(width));
        } else {
            // The target's attribute list does not reach the host: the pixel buffer is described
            // by its size alone.
            const EGLint attributes[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
            EGLSurface made = eglTable()->eglCreatePbufferSurface(host, hostConfig, attributes);
            counted(CALL_HOST_eglCreatePbufferSurface);
            error = hostError();
            if (made != EGL_NO_SURFACE && error == EGL_SUCCESS) {
                // The record ties the host pixel buffer to the target's handle and keeps the
                // configuration, the window and the size. Its kind is what disconnect() looks at
                // later.
                _reconciler_surface s;
                s.host = made;
                s.target = target;
                s.kind = egl::kSurfaceWindow;
                s.config = config;
                s.window = window;
                s.width = uint16_t(width);
                s.height = uint16_t(height);
                if (reconciler_object_manager_add_surface(c.pid, s)) {
                    result = target;
                } else {
                    log(kFatal, "Could not add a window surface to the object manager.");
                    // With no record the target could not name this surface again, so it is
                    // destroyed here and result stays 0.
                    EGLBoolean ok = eglTable()->eglDestroySurface(host, made);
                    counted(CALL_HOST_eglDestroySurface);
                    error = hostError();
                    if (!ok)
                        log(kFatal, "Could not revert host-side call.");
                }
            } else {
                log(kError, "Could not create a pbuffer surface on host side");
            }
        }
    }
    answer64(c, result);
    record(c, error);
}

// The platform's window is the target's own: the window surface handler runs, under its own name.
void egl_eglCreatePlatformWindowSurfaceEXT(const GlCall& c) {
    debugLine(c);
    // The display, configuration and window are at the same positions in both entry points, so
    // only the row changes and the fields stay. The call has already been logged under its own
    // name above.
    GlCall window = c;
    for (int i = 0; i < calls::kDecodeCount; ++i)
        if (strcmp(calls::kDecodeRows[i].handler, "egl_eglCreateWindowSurface") == 0)
            window.row = &calls::kDecodeRows[i];
    egl_eglCreateWindowSurface(window);
}

// Makes the pixel buffer on the host first and finds the target's handle afterwards, so a host
// refusal costs no target memory. If the handle or the record fails, the host surface is destroyed
// again.
void egl_eglCreatePbufferSurface(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), config = c.u64(1), listAddress = c.u64(2);
    uint64_t result = 0;
    EGLint error = EGL_SUCCESS;
    void *host = nullptr, *hostConfig = nullptr;
    std::vector<int32_t> list;
    // Kept apart from the configuration lookup so that the error can tell a bad display from a bad
    // configuration.
    bool haveDisplay = hostDisplay(c, display, &host);
    if (!haveDisplay || !reconciler_object_manager_get_host_config(c.pid, c.tid, display, config, &hostConfig)) {
        log(kFatal, "Could not retrieve host-side mappings for input config or/and display! Host-side will NOT execute "
                    "the call.");
        error = haveDisplay ? EGL_BAD_CONFIG : EGL_BAD_DISPLAY;
    } else if (!readAttributes(c, listAddress, &list)) {
        error = EGL_BAD_ATTRIBUTE;
    } else {
        // The list goes to the host as the target wrote it. It is empty only when the target
        // passed a null pointer, which the host then receives too.
        EGLSurface made = eglTable()->eglCreatePbufferSurface(host, hostConfig, list.empty() ? nullptr : list.data());
        counted(CALL_HOST_eglCreatePbufferSurface);
        error = hostError();
        if (made == EGL_NO_SURFACE || error != EGL_SUCCESS) {
            log(kError, "Host-side eglCreatePbufferSurface() call failed with error code [%d]", error);
        } else {
            uint64_t target = 0;
            if (targetOn()) {
                target = c.result;
            } else {
                // With target execution off, the handle is the address of a small block allocated
                // in the target. That makes it a valid, distinct pointer value there. The block is
                // zeroed, and eglDestroySurface releases it.
                reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, 8, &target);
                const uint64_t zero = 0;
                if (target)
                    reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 8, &zero, target);
            }
            _reconciler_surface s;
            s.host = made;
            s.target = target;
            s.kind = egl::kSurfacePbuffer;
            s.config = config;
            // A handle of 0 means the allocation failed and equals EGL_NO_SURFACE, so it must not
            // be entered as a surface.
            if (target && reconciler_object_manager_add_surface(c.pid, s)) {
                result = target;
            } else {
                eglTable()->eglDestroySurface(host, made);
                counted(CALL_HOST_eglDestroySurface);
            }
        }
    }
    answer64(c, result);
    record(c, error);
}

// Refused without a host call: the target gets EGL_NO_SURFACE and EGL_BAD_MATCH, whatever its
// arguments were.
void egl_eglCreatePixmapSurface(const GlCall& c) {
    debugLine(c);
    log(kWarn, "eglCreatePixmapSurface is not supported.");
    answer64(c, 0);
    record(c, EGL_BAD_MATCH);
}

// Refused in the same way as a pixmap surface, but with EGL_BAD_ACCESS.
void egl_eglCreatePbufferFromClientBuffer(const GlCall& c) {
    log(kDebug, "%s is not supported!", describeCall(c.row->handler, c).c_str());
    log(kWarn, "eglCreatePbufferFromClientBuffer is not supported.");
    answer64(c, 0);
    record(c, EGL_BAD_ACCESS);
}

// A window of the native-buffer system is let go of before the host surface, whatever becomes of that.
void disconnect(const GlCall& c, const _reconciler_surface& s) {
    // The counterpart of the connection made in eglCreateWindowSurface. It tests the same settings
    // and target type, and passes the same surface handle, so what was connected there is released
    // here.
    if (s.kind == egl::kSurfaceWindow && settings()->reconciler_settings.callOnTargetAPI != 2 &&
        reconciler_helpers_is_native_buffer_target(c.pid, c.tid))
        reconciler_shim_dispatch_winsys_disconnect_window(c.pid, c.tid, s.target);
}

// Collects the surface's record first, releases the window, and then destroys the host surface.
// The mapping goes only after the host agreed, so a refused call leaves the surface known to later
// calls.
void egl_eglDestroySurface(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), surface = c.u64(1);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    void* host = nullptr;
    _reconciler_surface s;
    if (settings()->reconciler_settings.callOnTargetAPI == 1)
        reconciler_object_manager_clear_cached_framebuffer(c.pid);
    // EGL_NO_SURFACE stands for the host's: the host judges it.
    const bool known = surface == 0 || reconciler_object_manager_get_surface(c.pid, surface, &s);
    // EGL_NO_SURFACE has no record of its own, so there is nothing to disconnect for it.
    if (known && surface)
        disconnect(c, s);
    if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Could not retrieve host-side display for target-side display [%16ld] for process id [%d] Host-side "
                    "will not execute the call.",
            long(display), c.pid);
    } else if (!known) {
        log(kFatal, "Could not retrieve host-side surface for target-side surface [%16ld] for process id [%d] Host-side "
                    "will not execute the call.",
            long(surface), c.pid);
    } else if (settings()->reconciler_only_settings.skipeglDestroySurface) {
        // With this setting the target's handle is forgotten and success is reported, while the
        // host surface stays in existence.
        logAlways(kWarn, "Skip eglDestroySurface() call on host side!");
        reconciler_object_manager_delete_target_surface(c.pid, surface);
        result = kEglTrue;
    } else {
        EGLBoolean ok = eglTable()->eglDestroySurface(host, s.host);
        counted(CALL_HOST_eglDestroySurface);
        error = hostError();
        if (ok == EGL_TRUE && error == EGL_SUCCESS) {
            // s is a local record filled earlier, so its kind can still be read below after the
            // manager's entry is gone. The frame state is keyed by process and surface and has to
            // go too, or a later surface with the same handle would meet it.
            reconciler_object_manager_delete_target_surface(c.pid, surface);
            frameForgetSurface(c.pid, surface);
            // A pixel buffer's handle is a target block of ours.
            if (s.kind == egl::kSurfacePbuffer && !targetOn())
                reconciler_shim_dispatch_deallocate_memory_block(c.pid, c.tid, surface);
            result = kEglTrue;
        } else {
            log(kError, "Could not execute eglDestroySurface() call on host side! CANNOT revert.");
        }
    }
    answer32(c, result);
    record(c, error);
}

// The host surface answers for the target's. For a window this is the pixel buffer created with
// the window's size, so width and height agree with what was found at creation.
void egl_eglQuerySurface(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), surface = c.u64(1), valueAddress = c.u64(3);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    void *host = nullptr, *hostSurface = nullptr;
    if (!hostDisplay(c, display, &host) || !reconciler_object_manager_get_host_surface(c.pid, surface, &hostSurface)) {
        log(kFatal, "eglQuerySurface(): failed to find display or surface mapping for target display 0x%lx and surface "
                    "0x%lx.",
            long(display), long(surface));
    } else {
        EGLint value = 0;
        result = eglTable()->eglQuerySurface(host, hostSurface, c.i32(2), &value);
        counted(CALL_HOST_eglQuerySurface);
        error = hostError();
        if (result == EGL_TRUE && error == EGL_SUCCESS)
            write32(c, valueAddress, value);
    }
    answer32(c, result);
    record(c, error);
}

// Passes one attribute on to the host surface, with one exception that is answered without looking
// up the display or surface.
void egl_eglSurfaceAttrib(const GlCall& c) {
    debugLine(c);
    const uint64_t display = c.u64(0), surface = c.u64(1);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    // The swap behaviour is accepted and not applied, so the target continues as if it had been
    // set.
    if (c.i32(2) == EGL_SWAP_BEHAVIOR) {
        log(kWarn, "Ignore the set for EGL_SWAP_BEHAVIOR by using eglSurfaceAttrib() on host side.");
        result = kEglTrue;
    } else {
        void *host = nullptr, *hostSurface = nullptr;
        if (!hostDisplay(c, display, &host) ||
            !reconciler_object_manager_get_host_surface(c.pid, surface, &hostSurface)) {
            log(kFatal, "Could not retrieve host-side mappings for input EGL objects. Host-side will NOT execute the "
                        "call");
        } else {
            EGLBoolean ok = eglTable()->eglSurfaceAttrib(host, hostSurface, c.i32(2), c.i32(3));
            counted(CALL_HOST_eglSurfaceAttrib);
            error = hostError();
            if (ok == EGL_TRUE && error == EGL_SUCCESS)
                result = kEglTrue;
            else
                log(kError, "eglSurfaceAttrib() call failed on host side with error code [%d]", error);
        }
    }
    answer32(c, result);
    record(c, error);
}

// One body for binding and releasing a surface as a texture; bind selects the host call, its
// counter and the log text.
void texImage(const GlCall& c, bool bind) {
    debugLine(c);
    const uint64_t display = c.u64(0), surface = c.u64(1);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    void *host = nullptr, *hostSurface = nullptr;
    bool haveDisplay = hostDisplay(c, display, &host);
    if (!haveDisplay || !reconciler_object_manager_get_host_surface(c.pid, surface, &hostSurface)) {
        // Only a release reports which mapping was missing. A bind without a mapping answers
        // EGL_FALSE and leaves the error at EGL_SUCCESS.
        if (!bind) {
            log(kError, "Could not retrieve host-side display and/or surface objects. Host-side call will NOT execute.");
            error = haveDisplay ? EGL_BAD_SURFACE : EGL_BAD_DISPLAY;
        }
    } else {
        result = bind ? eglTable()->eglBindTexImage(host, hostSurface, c.i32(2))
                      : eglTable()->eglReleaseTexImage(host, hostSurface, c.i32(2));
        counted(bind ? CALL_HOST_eglBindTexImage : CALL_HOST_eglReleaseTexImage);
        error = hostError();
        if (error != EGL_SUCCESS)
            log(kError, bind ? "Host-side eglBindTexImage() failed with error code [%d]."
                             : "eglReleaseTexImage() call failed on host-side with error code [%d].",
                error);
    }
    answer32(c, result);
    record(c, error);
}
void egl_eglBindTexImage(const GlCall& c) { texImage(c, true); }
void egl_eglReleaseTexImage(const GlCall& c) { texImage(c, false); }

// ---- swap ----

void egl_eglSwapBuffers(const GlCall& c) {
    // Swaps the host surface and, if that worked, passes the frame on together with the target's
    // own buffer description. The context data stays locked through both steps, as deliverFrame()
    // works on it.
    debugLine(c);
    const uint64_t display = c.u64(0), surface = c.u64(1);
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    _reconciler_context_data* data = reconciler_object_manager_lock_context_data(c.pid, c.tid);
    // Nothing is locked in this case, so returning at once is right; the later paths run on to the
    // unlock at the end.
    if (!data) {
        log(kFatal, "Could not retrieve context data for <%d, %ld> pid/tid pair.", c.pid, long(c.tid));
        record(c, error);
        return;
    }
    void* host = nullptr;
    // For surface 0 the record is not filled, and the host is given the default host value in it,
    // so the host judges that case.
    _reconciler_surface s;
    if (!hostDisplay(c, display, &host)) {
        log(kFatal, "Host-side representation of EGLDisplay object [%16ld] not found. Host-side call not executed.",
            long(display));
    } else if (surface != 0 && !reconciler_object_manager_get_surface(c.pid, surface, &s)) {
        log(kFatal, "Host-side representation of EGLSurface object [%16ld] not found. Host-side call not executed.",
            long(surface));
    } else {
        result = eglTable()->eglSwapBuffers(host, s.host);
        counted(CALL_HOST_eglSwapBuffers);
        error = hostError();
        if (error != EGL_SUCCESS) {
            log(kError, "Host-side eglSwapBuffers() call failed for host_display=[%ld], host_surface=[%ld] with code "
                        "=[%d]! Cannot revert.",
                long(uintptr_t(host)), long(uintptr_t(s.host)), error);
        } else {
            // Fields 2 to 9 describe the buffer on the target's side: address, length, format,
            // attributes, bits per pixel, height, width and stride. Height comes before width in
            // the call, so the order of these reads matters.
            buffer_info fb;
            fb.address = c.u64(2);
            fb.length = c.u32(3);
            fb.format = c.u64(4);
            fb.attributes = c.u64(5);
            fb.bitsPerPixel = c.u32(6);
            fb.height = c.u32(7);
            fb.width = c.u32(8);
            fb.stride = c.u32(9);
            deliverFrame(c.pid, c.tid, data, fb);
        }
    }
    // Sent after the frame has been delivered and before the lock is released.
    answer32(c, result);
    reconciler_object_manager_unlock_context_data(data);
    record(c, error);
}

// The interval goes to the host unchanged. Without a display mapping the host is not called, and
// EGL_FALSE is answered with a clean error.
void egl_eglSwapInterval(const GlCall& c) {
    debugLine(c);
    void* host = nullptr;
    uint32_t result = kEglFalse;
    EGLint error = EGL_SUCCESS;
    if (!hostDisplay(c, c.u64(0), &host)) {
        log(kFatal, "eglSwapInterval(): failed to find display mapping for target display 0x%lx.", long(c.u64(0)));
    } else {
        result = eglTable()->eglSwapInterval(host, c.i32(1));
        counted(CALL_HOST_eglSwapInterval);
        error = hostError();
    }
    answer32(c, result);
    record(c, error);
}

// Pixmaps are not supported as surfaces, so copying to one is refused as well, without a host
// call.
void egl_eglCopyBuffers(const GlCall& c) {
    debugLine(c);
    answer32(c, kEglFalse);
    record(c, EGL_BAD_NATIVE_PIXMAP);
}

// ---- native windows ----

// The window is the target's own result, so only known while the target runs the call; the
// target's own library answers it, nothing is sent.
void egl_wl_egl_window_create(const GlCall& c) {
    // The window address is the target's return value, c.result, and the Wayland surface is the
    // first argument. The address becomes the key under which the size is kept.
    const uint64_t surface = c.u64(0), window = c.result;
    const uint32_t width = c.u32(1), height = c.u32(2);
    log(kDebug,
        "egl_wl_egl_window_create(target_process_id=[%d] target_thread_id=[%ld] target_surface=[%ld] "
        "target_width=[%d] target_height=[%d] = target_window [%p]",
        c.pid, long(c.tid), long(surface), int(width), int(height), reinterpret_cast<void*>(uintptr_t(window)));
    // This record is what lets eglCreateWindowSurface find the size of the window without asking
    // the target.
    egl::nativeWindowAdd(c.pid, window, surface, width, height, egl::kWaylandWindow);
}

// The window's record stays: a surface made on it later still finds its size.
void egl_wl_egl_window_destroy(const GlCall& c) {
    log(kDebug, "egl_wl_egl_window_destroy(target_process_id=[%d] target_thread_id=[%ld] target_window=[%ld]", c.pid,
        long(c.tid), long(c.u64(0)));
}

// A surface of the target's buffer-manager window system: the size it was made with stands for
// the window's. Only the target's own library names the window (its result word).
const void* ubmSurfaceCreate(int pid, uint64_t tid, uint64_t window, const uint8_t* params) {
    // Both stay 0 when there is no parameter block. Otherwise they are read as 32-bit values at
    // byte offsets 24 and 28, so the block must have at least 32 bytes; memcpy avoids relying on
    // its alignment.
    uint32_t width = 0, height = 0;
    if (params) {
        memcpy(&width, params + 24, 4);
        memcpy(&height, params + 28, 4);
    }
    log(kDebug,
        "ubm_ubm_surface_create(target_process_id=[%d] target_thread_id=[%ld] target_width=[%d] target_height=[%d] = "
        "target_window [%p]\n",
        pid, long(tid), int(width), int(height), reinterpret_cast<void*>(uintptr_t(window)));
    // The window is passed in the place of the underlying surface as well, as there is no separate
    // one here. The record returned is the answer of the plain entry point at the end.
    return egl::nativeWindowAdd(pid, window, window, width, height, egl::kUbmSurface);
}
// Adapts a decoded call: the window is the target's result, and the parameters are the block in
// the second field.
void ubmSurfaceCreateCall(const GlCall& c) { ubmSurfaceCreate(c.pid, c.tid, c.result, c.block(1)); }

// ---- window-system entry points the target's own implementation serves ----

// The Wayland display binding is the target's business: the call is only logged.
void egl_eglWaylandDisplayBinding(const GlCall& c) { debugLine(c); }

// Reads and logs what the target's implementation answered. Nothing is sent back and no error is
// recorded.
void egl_eglQueryWaylandBufferWL(const GlCall& c) {
    debugLine(c);
    // The answer the target's implementation wrote, read whatever the log level.
    int32_t value = 0;
    if (c.u64(3))
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, 4, c.u64(3), &value);
    log(kDebug,
        "egl_eglQueryWaylandBufferWL(target_process_id=[%d] target_thread_id=[%ld] target_display=[%ld] "
        "target_wl_resource=[%ld] target_attribute=[%x] target_value=[%x] result_value=[%d]",
        c.pid, long(c.tid), long(c.u64(0)), long(c.u64(1)), c.u32(2), unsigned(c.u64(3)), value);
}

// The host has no dma-buf formats to offer a target; only the target's implementation answers.
void dmaBufQuery(const GlCall& c, const char* call) {
    // Shared by both queries. With target execution off it logs that the call is unsupported and
    // still goes on to the record.
    debugLine(c);
    if (!targetOn())
        log(kFatal, "%s is unsupported in host_only-mode", call);
    // The host was not asked, so the target's own error is given as the host's too and the two
    // cannot disagree.
    record(c, EGLint(c.error));
}
void egl_eglQueryDmaBufFormatsEXT(const GlCall& c) { dmaBufQuery(c, "eglQueryDmaBufFormatsEXT"); }
void egl_eglQueryDmaBufModifiersEXT(const GlCall& c) { dmaBufQuery(c, "eglQueryDmaBufModifiersEXT"); }

// Ties a decoder row's handler name to its function. host defaults to true, so an entry written
// without the third value goes through onHostEgl and its check for a usable host library.
struct Binding {
    const char* name;
    GlHandler fn;
    bool host = true; // runs on the host's EGL
};
// Names must match the decoder rows exactly, since they are compared as strings. Entries that work
// on a display are mostly wrapped in onInitialisedDisplay; eglInitialize cannot be, as it is what
// makes a display ready. Entries marked false do not call the host's EGL and keep working without
// it.
const Binding kEglBindings[] = {
    {"egl_eglGetDisplay", egl_eglGetDisplay},
    {"egl_eglGetPlatformDisplayEXT", egl_eglGetPlatformDisplayEXT},
    {"egl_eglInitialize", egl_eglInitialize},
    {"egl_eglTerminate", egl_eglTerminate},
    {"egl_eglQueryString", onInitialisedDisplay<egl_eglQueryString>},
    {"egl_eglBindAPI", egl_eglBindAPI},
    {"egl_eglQueryAPI", egl_eglQueryAPI},
    {"egl_eglGetError", egl_eglGetError, false},
    {"egl_eglGetProcAddress", egl_eglGetProcAddress, false},
    {"egl_eglReleaseThread", egl_eglReleaseThread},
    {"egl_eglWaitClient", egl_eglWaitClient},
    {"egl_eglWaitGL", egl_eglWaitGL},
    {"egl_eglWaitNative", egl_eglWaitNative},
    {"egl_eglChooseConfig", onInitialisedDisplay<egl_eglChooseConfig>},
    {"egl_eglGetConfigs", onInitialisedDisplay<egl_eglGetConfigs>},
    {"egl_eglGetConfigAttrib", onInitialisedDisplay<egl_eglGetConfigAttrib>},
    {"egl_eglCreateContext", onInitialisedDisplay<egl_eglCreateContext>},
    {"egl_eglDestroyContext", onInitialisedDisplay<egl_eglDestroyContext>},
    {"egl_eglMakeCurrent", onInitialisedDisplay<egl_eglMakeCurrent>},
    {"egl_eglQueryContext", onInitialisedDisplay<egl_eglQueryContext>},
    {"egl_eglGetCurrentContext", egl_eglGetCurrentContext},
    {"egl_eglGetCurrentDisplay", egl_eglGetCurrentDisplay},
    {"egl_eglGetCurrentSurface", egl_eglGetCurrentSurface},
    {"egl_eglCreateWindowSurface", onInitialisedDisplay<egl_eglCreateWindowSurface>},
    {"egl_eglCreatePlatformWindowSurfaceEXT", onInitialisedDisplay<egl_eglCreatePlatformWindowSurfaceEXT>},
    {"egl_eglCreatePbufferSurface", onInitialisedDisplay<egl_eglCreatePbufferSurface>},
    {"egl_eglCreatePixmapSurface", onInitialisedDisplay<egl_eglCreatePixmapSurface>},
    {"egl_eglCreatePbufferFromClientBuffer", onInitialisedDisplay<egl_eglCreatePbufferFromClientBuffer>},
    {"egl_eglDestroySurface", onInitialisedDisplay<egl_eglDestroySurface>},
    {"egl_eglQuerySurface", onInitialisedDisplay<egl_eglQuerySurface>},
    {"egl_eglSurfaceAttrib", onInitialisedDisplay<egl_eglSurfaceAttrib>},
    {"egl_eglBindTexImage", onInitialisedDisplay<egl_eglBindTexImage>},
    {"egl_eglReleaseTexImage", onInitialisedDisplay<egl_eglReleaseTexImage>},
    {"egl_eglSwapBuffers", onInitialisedDisplay<egl_eglSwapBuffers>},
    {"egl_eglSwapInterval", onInitialisedDisplay<egl_eglSwapInterval>},
    {"egl_eglCopyBuffers", onInitialisedDisplay<egl_eglCopyBuffers>},
    {"egl_wl_egl_window_create", egl_wl_egl_window_create, false},
    {"egl_wl_egl_window_destroy", egl_wl_egl_window_destroy, false},
    {"ubm_ubm_surface_create", ubmSurfaceCreateCall, false},
    {"egl_eglBindWaylandDisplayWL", egl_eglWaylandDisplayBinding, false},
    {"egl_eglUnbindWaylandDisplayWL", egl_eglWaylandDisplayBinding, false},
    {"egl_eglQueryWaylandBufferWL", egl_eglQueryWaylandBufferWL, false},
    {"egl_eglQueryDmaBufFormatsEXT", egl_eglQueryDmaBufFormatsEXT, false},
    {"egl_eglQueryDmaBufModifiersEXT", egl_eglQueryDmaBufModifiersEXT, false},
};

} // namespace

namespace recon {

// Decides whether a handler may run for the display in the call's first field. False means that
// the failure has already been answered and recorded, so the caller must not run the handler or
// answer a second time.
bool eglDisplayReady(const GlCall& c) {
    const uint64_t display = c.u64(0);
    // With target execution on, the target's own EGL has answered the call.
    if (targetOn() || display == 0 || !egl::displayAwaitsInitialisation(c.pid, display))
        return true;
    // Releasing the thread's context needs no initialised display.
    if (strcmp(c.row->handler, "egl_eglMakeCurrent") == 0 && !c.u64(1) && !c.u64(2) && !c.u64(3))
        return true;
    log(kWarn, "%s: target display [%ld] of process [%d] is not initialized. EGL_NOT_INITIALIZED is generated.",
        c.row->handler, long(display), c.pid);
    const uint64_t failure = 0; // EGL_FALSE, or the null handle
    // One zero word serves both kinds of result; the row says whether the entry point returns an
    // 8-byte handle or a 4-byte value.
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, c.row->resultBytes == 8 ? 8 : 4,
                                                      const_cast<uint64_t*>(&failure));
    // Stored directly, without a comparison, because neither the target nor the host has run the
    // call.
    reconciler_object_manager_set_egl_error(c.pid, c.tid, EGL_NOT_INITIALIZED);
    return false;
}

// Declared here so that registerEglHandlers() can call them after its own table.
void registerEglImageHandlers();
void registerEglSyncHandlers();

namespace {

// One slot for each decoder row, at the same index. Slots start out null, which means no handler.
// They are atomic because registration writes them while onHostEgl may read them on another
// thread.
std::atomic<GlHandler> g_hostEglHandlers[calls::kDecodeCount];

// A host without its EGL library (or whose library gave no eglGetProcAddress) has empty slots:
// its calls fail as EGL fails on a display it cannot initialise, and nothing calls a null slot.
void onHostEgl(const GlCall& c) {
    // The index is the distance of the call's row from the start of the table, so c.row must point
    // into kDecodeRows and not at a copy. The acquire pairs with the release in setEglHandler.
    const GlHandler h = g_hostEglHandlers[c.row - calls::kDecodeRows].load(std::memory_order_acquire);
    const hostwire_egl_imports* egl = eglTable();
    // These two slots decide for the library as a whole. eglGetError is needed because hostError()
    // calls it without a test.
    if (egl->eglGetError && egl->eglGetDisplay) {
        if (h)
            h(c);
        return;
    }
    const bool display = strcmp(c.row->handler, "egl_eglGetDisplay") == 0 ||
                         strcmp(c.row->handler, "egl_eglGetPlatformDisplayEXT") == 0;
    log(kError, "%s: the host has no EGL library to run it on; %s.", c.row->handler,
        display ? "EGL_NO_DISPLAY is returned" : "EGL_NOT_INITIALIZED is generated");
    egl::noteHostGraphicsFailure("the host's EGL library could not be loaded");
    const uint64_t failure = 0; // EGL_FALSE, or the null handle
    // An entry point that returns nothing gets no answer; the others get zero in the width they
    // return.
    if (c.row->resultBytes)
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, c.row->resultBytes == 8 ? 8 : 4,
                                                          const_cast<uint64_t*>(&failure));
    // eglGetDisplay fails without an error, as EGL's does when no display is available.
    record(c, display ? EGL_SUCCESS : EGL_NOT_INITIALIZED);
}

} // namespace

// Puts the real handler in its slot and registers onHostEgl as the one the dispatcher calls. The
// slot is filled first, so onHostEgl finds its handler from the first call on. False means that no
// decoder row has the name, or that setGlHandler refused it.
bool setEglHandler(const char* handler, GlHandler fn) {
    for (int i = 0; i < calls::kDecodeCount; ++i) {
        if (strcmp(calls::kDecodeRows[i].handler, handler) == 0) {
            g_hostEglHandlers[i].store(fn, std::memory_order_release);
            return setGlHandler(handler, onHostEgl);
        }
    }
    return false;
}

// Installs the table, then the image and sync handlers. A name without a decoder row is logged and
// the rest are still registered, so a spelling slip shows up in the log and not as a stop at
// startup.
void registerEglHandlers() {
    for (const Binding& b : kEglBindings) {
        if (!(b.host ? setEglHandler(b.name, b.fn) : setGlHandler(b.name, b.fn)))
            log(kError, "No decoder row names the handler %s.", b.name);
    }
    registerEglImageHandlers();
    registerEglSyncHandlers();
}

} // namespace recon

// The buffer-manager surface entry under its plain name: the two words it is handed beside the
// window are not its concern, the window record it keeps is its answer.
const void* ubm_ubm_surface_create(int target_process_id, uint64_t target_thread_id, uint64_t /*leading_word*/,
                                   uint64_t target_window, uint64_t /*unused*/, ubm_param params) {
    // Does the same work as the decoded call, but takes the process, thread and window as plain
    // arguments and the parameters from the passed structure's bytes.
    return ubmSurfaceCreate(target_process_id, target_thread_id, target_window, params.bytes);
}
