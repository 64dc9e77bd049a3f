/*
 * Splits a memory transfer into bus transactions that stay inside one 4 KB page, and packs stream
 * and security identifiers into the attributes such transactions carry.
 */
#include "dpu/transfer.h"

#include <algorithm>

namespace DPU_V1 {

pv::Tx_Result transferMemory(DisplayBusMaster_t& master, uint32_t direction, uint64_t address, uint8_t* buffer,
                             uint64_t length, const pv::TransactionAttributes& attributes) {
    if (length == 0) return pv::Tx_Result::OK;
    if (direction != kRead && direction != kWrite) return pv::Tx_Result::ABORT;
    pv::CoherentOperationRecord op;
    while (true) {
        // At address 0x1FF8 with length 16, the first chunk is the 8 bytes up to 0x2000 and the
        // second the other 8.
        const uint64_t chunk = std::min<uint64_t>(length, 4096 - (address & 4095));
        // Beats as wide as the chunk's alignment allows, up to 8 bytes.
        int32_t code = 3;
        while (code > 0 && ((address | chunk) & ((uint64_t(1) << code) - 1)) != 0) --code;
        pv::AccessContext c;
        c.sizeCode = code;
        c.beatCount = uint32_t(chunk >> code);
        c.data = buffer;
        const pv::Tx_Result r = direction == kRead ? master.read(&attributes, &op, address, c, nullptr)
                                                   : master.write(&attributes, &op, address, c, nullptr);
        // A failing chunk ends the transfer with its own result, after earlier chunks have already
        // reached the bus.
        length -= chunk;
        if (!r.isOK() || length == 0) return r;
        address += chunk;
        buffer += chunk;
    }
}

pv::TransactionAttributes displayAttributes(uint32_t attributeWord, uint32_t nsaid, uint32_t s1StreamId,
                                            uint32_t s2StreamId) {
    pv::TransactionAttributes a;
    a.attributeWord = attributeWord;
    a.masterId = ((nsaid & 0xFFFF) << 16) | 0xFFFF;
    a.userFlags = s2StreamId;
    // The stream takes the low 32 bits, which leaves bit 63 free to mark a secure transaction.
    a.extraWord = uint64_t(s1StreamId) | (a.isNonSecure() ? 0 : uint64_t(1) << 63);
    return a;
}

} // namespace DPU_V1
