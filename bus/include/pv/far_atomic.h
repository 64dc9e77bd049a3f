// Far atomic operations riding on bus accesses.
#pragma once

#include "pv/transaction_attributes.h"

#include <cstdint>
#include <iosfwd>

namespace far_atomic {

// The one-byte underlying type lets a code fit FarAtomicRequest::op unchanged. Values 10 to 15
// name no operation.
enum far_atomic_op_t : uint8_t {
    atomic_add = 0, atomic_bit_clear = 1, atomic_exclusive_or = 2, atomic_bit_set = 3, atomic_signed_max = 4,
    atomic_signed_min = 5, atomic_unsigned_max = 6, atomic_unsigned_min = 7, atomic_swap = 8,
    atomic_compare_and_swap = 9, atomic_metadata_op = 16
};

bool apply8(far_atomic_op_t op, uint8_t* target, const uint8_t* operands);
bool apply32(far_atomic_op_t op, uint8_t* target, const uint8_t* operands, bool bigEndian);
std::ostream& operator<<(std::ostream& os, far_atomic_op_t op);

} // namespace far_atomic

namespace pv {

// Carries the operation out and its outcome back in one object, so the issuer must keep it alive
// until it has read result and priorValue.
struct FarAtomicRequest {
    // No member keeps the operandBytes pointer, so a caller's local buffer is enough, as in
    // initFarAtomicRequest.
    FarAtomicRequest(far_atomic::far_atomic_op_t op, bool bigEndian, bool returnsPriorValue,
                     const uint8_t* operandBytes, uint8_t byteSize);

    bool isWellFormed() const;
    // The pointer comes without a length: the caller must provide byteSize bytes at target.
    Tx_Result apply(uint8_t* target);
    // 1 swapped, 2 not (compare-and-swap only), 0 other operations.
    int compareSucceeded() const;
    std::ostream& print(std::ostream& os) const;

    uint8_t operands[32] = {};
    uint8_t priorValue[16] = {};
    Tx_Result result = Tx_Result::Undefined;
    uint8_t op = 0;
    uint8_t byteSize = 0;
    bool returnsPriorValue = false;
    // Separate from returnsPriorValue, which is the request made at construction; while this is
    // false, priorValue may just hold its initial zeros.
    bool priorValueValid = false;
    bool bigEndian = false;
    bool serviceFound = false;
};

// A little-endian request with two 64-bit operands of `byteSize` bytes each (compare then swap
// for a compare-and-swap) that answers the prior value.
inline FarAtomicRequest initFarAtomicRequest(far_atomic::far_atomic_op_t op, uint64_t first, uint64_t second,
                                             uint8_t byteSize) {
    uint8_t operandBytes[16] = {};
    // Shifting puts the low byte first whatever the host's own order, which matches the false
    // passed for bigEndian. A first of 0x11223344 gives 0x44 in byte 0 and 0x11 in byte 3.
    for (unsigned i = 0; i < 8; ++i) {
        operandBytes[i] = uint8_t(first >> (8 * i));
        operandBytes[8 + i] = uint8_t(second >> (8 * i));
    }
    return FarAtomicRequest(op, false, true, operandBytes, byteSize);
}

inline void setTransactionResult(FarAtomicRequest& r, Tx_Result result) { r.result = result; }
// A request that nobody answered still holds Undefined and reads as ABORT here; only the raw field
// tells the two apart.
inline Tx_Result getTransactionResult(const FarAtomicRequest& r) {
    return r.result == Tx_Result::Undefined ? Tx_Result(Tx_Result::ABORT) : r.result;
}
std::ostream& printServiceResponse(std::ostream& os, const FarAtomicRequest& r);

} // namespace pv
