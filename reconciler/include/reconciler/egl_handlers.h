// The EGL handlers (displays, configurations, contexts, surfaces, swap) and the GLES handlers of
// the fixed-function state, errors, strings and capabilities, bound into the decoders' table.
#pragma once

#include <cstdint>
#include <string>

#include "reconciler/gl_decode.h"
#include "reconciler/os.h"

namespace recon {

// Binds the handlers of this family into the handler table.
void registerEglHandlers();
void registerGlesStateHandlers();

// "name(target_process_id=[..] target_thread_id=[..] field=[..] ...)" from the call's row.
std::string describeCall(const char* name, const GlCall& call);

// EGL fails a call on a display that was not initialised with EGL_NOT_INITIALIZED: while the
// reconciler alone answers the target, a call whose first argument is a display the process holds
// uninitialised is answered so (the failure value of its width, the thread's error), and false
// is returned. Releasing the current context is no such call.
bool eglDisplayReady(const GlCall& call);
// The handler `F` of such a call, run once its display is ready.
template <GlHandler F>
void onInitialisedDisplay(const GlCall& call) {
    if (eglDisplayReady(call))
        F(call);
}

// Binds an EGL handler that runs on the host's EGL: without a host EGL library the call fails
// with EGL_NOT_INITIALIZED (eglGetDisplay with EGL_NO_DISPLAY) and the handler does not run.
bool setEglHandler(const char* handler, GlHandler fn);

// At most this many attribute pairs are taken from a target list.
constexpr uint32_t kMaxAttributePairs = 256;

} // namespace recon

struct ubm_param;
// A surface of the target's buffer-manager window system made on its window (0 when it has
// none): its size (width at byte 24 of the parameters, height at 28) is kept as the window's, under
// the process and the window, replacing any earlier record; the record is the result.
extern "C" RECON_EXPORT const void* ubm_ubm_surface_create(int target_process_id, uint64_t target_thread_id,
                                                           uint64_t leading_word, uint64_t target_window,
                                                           uint64_t unused, ubm_param params);
