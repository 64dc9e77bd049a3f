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

// At most this many attribute pairs are taken from a target list.
constexpr uint32_t kMaxAttributePairs = 256;

} // namespace recon
