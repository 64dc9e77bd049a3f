// The EGL handlers (displays, configurations, contexts, surfaces, swap) and the GLES handlers of
// the fixed-function state, errors, strings and capabilities, bound into the decoders' table.
#pragma once

#include <cstdint>
#include <string>

#include "reconciler/gl_decode.h"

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
