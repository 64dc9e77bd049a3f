// Inbound messages: the 20-byte header, the call-type table and the dispatch of whole messages
// to the worker of the sending thread.
#pragma once

#include <cstdint>

#include "reconciler/os.h"

class ChannelInterfaceWrapper;

#pragma pack(push, 1)
struct hostwire_message_header {
    uint32_t size;
    uint32_t type;
    int32_t pid;
    uint64_t tid;
};
#pragma pack(pop)
static_assert(sizeof(hostwire_message_header) == 20, "message header");

typedef void (*reconciler_decoder)(int pid, uint64_t tid, const uint8_t* message, uint32_t length);

namespace recon {
constexpr int kTypeBatch = 1;
constexpr int kTypeSettings = 2;
constexpr int kTypeConsole = 3;
constexpr int kTypeConfirmation = 4;
// A message header of the given size, type and sender.
hostwire_message_header header(uint32_t size, uint32_t type, int pid, uint64_t tid);
} // namespace recon

extern "C" RECON_EXPORT reconciler_decoder reconciler_LUT[603];
extern "C" RECON_EXPORT reconciler_decoder* pReconciler_LUT;

RECON_EXPORT void reconciler_inbound_traffic_api_host_data_callback(const uint8_t* message, uint32_t length);
// As above, for a message of `channel`, which counts it until its decoder has run.
void reconciler_inbound_traffic_dispatch(ChannelInterfaceWrapper* channel, const uint8_t* message, uint32_t length);
int hostwire_message_header_get_type(const uint8_t* message, uint32_t length);
void hostwire_message_header_get_process_and_thread_id(const uint8_t* message, uint32_t length, int* pid,
                                                       uint64_t* tid);
// The decoder of types whose handlers are not there yet: one line per type, and the shim's loop
// ends.
void reconciler_inbound_traffic_not_available(int pid, uint64_t tid, const uint8_t* message, uint32_t length);
