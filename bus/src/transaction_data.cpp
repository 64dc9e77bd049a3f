#include "pv/transaction.h"

#include <cstring>

namespace pv {

namespace {
// Never more than the value holds: a wide access gets zeros beyond the value's last byte.
void placeRegister(const TransactionBase& t, uint64_t value, uint32_t width) {
    TransactionRecord* tx = t.record();
    if (!tx || !tx->data || tx->sizeCode < 0 || tx->sizeCode > 4) return;
    const uint32_t bytes = 1u << tx->sizeCode;
    const uint32_t lane = uint32_t(t.getAddress() & (width - 1));
    uint8_t v[8];
    for (uint32_t i = 0; i < 8; ++i) v[i] = uint8_t(value >> (8 * i));
    const uint32_t n = bytes < width - lane ? bytes : width - lane;
    std::memcpy(tx->data, v + lane, n);
    if (n < bytes) std::memset(tx->data + n, 0, bytes - n);
}
} // namespace

void ReadTransaction::setData64(uint64_t value) { placeRegister(*this, value, 8); }
void ReadTransaction::setData32(uint32_t value) { placeRegister(*this, value, 4); }
void ReadTransaction::setData16(uint16_t value) { placeRegister(*this, value, 2); }

} // namespace pv
