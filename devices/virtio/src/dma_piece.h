// One DMA transfer that stays inside its 4 KiB page, issued in line: the same transaction as the
// first piece of pageBoundedTransfer, without its loop. Ring fields and headers take this path.
#pragma once

#include <cstdint>

#include "pv/random_context_generator.h"

namespace mfw_virtio {

inline bool fitsOnePiece(uint64_t address, uint64_t length) { return length <= 4096 - (address & 4095); }

inline bool onePieceTransfer(pv::RandomContextTransactionGenerator* generator, const pv::TransactionAttributes& a,
                             bool write, uint64_t address, uint8_t* data, uint32_t length) {
    pv::CoherentOperationRecord op;
    op.aceOperation = ACE::Default;
    pv::AccessContext c;
    c.sizeCode = 0;
    c.beatCount = length;
    c.data = data;
    const pv::Tx_Result r =
        write ? generator->writeWithContext(&a, &op, address, c) : generator->readWithContext(&a, &op, address, c);
    return r.isOK();
}

} // namespace mfw_virtio
