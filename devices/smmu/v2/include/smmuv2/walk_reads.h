// The descriptor reads of the SMMUv2 model's table walks as they leave on the walk port: the
// access's attributes (the bus attribute word and the AUSER word naming the walk's banks), the
// port that performs one read, and the decode of a descriptor into the walk-read records.
#pragma once

#include <cstdint>

#include "pv/transaction_attributes.h"
#include "smmu/walker.h"

namespace SMMU {

// The attributes one descriptor read leaves with; the product may adjust both words.
struct walk_access_attributes_t {
    uint32_t attribute_word = 0;  // as pv::TransactionAttributes::attributeWord
    // Bits 7:0 the stage-1 bank, 15:8 the stage-2 bank (0xFF where the walk has none); 18:16 and
    // 21:19 the stage-1 and stage-2 level of the read, 23:22 and 25:24 their descriptor formats
    // (0 short, 1 32-bit long, 2 64-bit; level 7 and format 3 where the read is not that stage's).
    uint32_t auser = 0xFFFF;
};

// The page-table-walk port: one read of `size_code` (2: 4 bytes, 3: 8 bytes) into `data`.
class walk_port_if {
public:
    virtual ~walk_port_if() = default;
    virtual pv::Tx_Result read_descriptor(const walk_access_attributes_t& attributes, ACE::ace_operation_t operation,
                                          uint64_t pa, uint32_t size_code, uint8_t* data) = 0;
};

// The walk's descriptors are big-endian: the hypervisor and stage-2 controls' EE, EL3's EE, else
// the bank's SCTLR.E.
bool descriptors_big_endian(const table_walk_t& walk);

// A descriptor read's outcome as the walk-read records give it: 0 OK, 1 EXOK, 2 SLVERR, 3 DECERR,
// 255 for what has no bus response.
uint8_t walk_read_response(pv::Tx_Result result, uint32_t attribute_word);
// A bus result as the trace records show it: OK and EXCLUSIVEABORT read against the exclusive bit
// of the access (1/0 and 0/255), ABORT 2, DECODEABORT 3, anything else 255.
uint8_t traced_bus_response(pv::Tx_Result result, bool exclusive);

// The descriptor read's value from its bytes in the tables' byte order.
uint64_t assemble_descriptor(const uint8_t* bytes, uint32_t size, bool big_endian);

}  // namespace SMMU
