// Requests to the target-side shim. Each counts itself and asks the fake dispatch first.
#pragma once

#include <cstdint>

#include "reconciler/os.h"

namespace recon {
// Outbound message ids.
constexpr uint32_t kOutLeave = 439;
constexpr uint32_t kOutWriteRequest = 441;
constexpr uint32_t kOutAllocate = 442;
} // namespace recon

RECON_EXPORT void reconciler_shim_dispatch_leave_message_processing_loop(int pid, uint64_t tid);
RECON_EXPORT void reconciler_shim_dispatch_allocate_memory_block(int pid, uint64_t tid, uint32_t size,
                                                                 uint64_t* address);
RECON_EXPORT void reconciler_shim_dispatch_write_to_shim_address_space_force(int pid, uint64_t tid, uint32_t size,
                                                                            const void* source,
                                                                            uint64_t target_address);
