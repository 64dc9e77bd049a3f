// How debug-server requests reach the simulation thread. A request is a
// message of 64-bit words whose first word carries the header 0xE in its top
// four bits and the message length in words in its low 48 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbgsrv/oniv_error.h"

namespace vdl {

// The engine answers with the debug server's own error codes.
using oniv::E_current_thread_does_not_have_a_message_queue;
using oniv::E_error_writing_read_only_resource;
using oniv::E_full_reset_not_supported;
using oniv::E_malformatted_request;
using oniv::E_operation_interrupted; // a queued request dropped as the simulation ends
using oniv::E_simulation_running;
using oniv::E_unknown_resource_id;

// The length a message declares, or 0 when its first word has no valid header.
inline uint64_t onivMessageDeclaredWords(const uint64_t* message, size_t receivedWords) {
    if (!message || receivedWords == 0 || (message[0] >> 60) != 0xE)
        return 0;
    return message[0] & 0xFFFFFFFFFFFFull;
}

} // namespace vdl
