// Memory transfers of the display blocks: every block access to memory goes through one of the
// display processor's bus masters, cut so that no transaction crosses a 4 KiB boundary.
#pragma once

#include <cstdint>

#include "pv/master_adaptor.h"
#include "pv/transaction_attributes.h"

namespace DPU_V1 {

using DisplayBusMaster_t = pv::pvbusmaster_t;

enum Direction : uint32_t { kRead = 0, kWrite = 1 };

// Returns the first failing result (bytes of earlier chunks stay transferred); OK for length 0;
// ABORT for a direction other than read or write.
pv::Tx_Result transferMemory(DisplayBusMaster_t& master, uint32_t direction, uint64_t address, uint8_t* buffer,
                             uint64_t length, const pv::TransactionAttributes& attributes);

// The attributes of a display transaction: the NSAID in master-id bits 31:16, the stage-2 stream
// id in the user flags, the stage-1 stream id in ExtendedID[31:0] with [63] set for a secure
// transaction, so the translation unit identifies the stream.
pv::TransactionAttributes displayAttributes(uint32_t attributeWord, uint32_t nsaid, uint32_t s1StreamId,
                                            uint32_t s2StreamId);

} // namespace DPU_V1
