// One access to the register file's bank as the register port makes it: `bytes` per beat, the
// security of `ns`, the data buffer filled with `fill` before a read. Returns the buffer's first
// eight bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "smmuv3/register_file.h"

namespace smmuv3::v3::port_rig {

struct BankAccess {
    uint64_t id = 1; // the accessor; bit 63 marks a debugger
    bool ns = true;
    uint32_t bytes = 4, beats = 1;
    uint8_t fill = 0;
    access_status_t* status = nullptr;
    uint32_t* results = nullptr;
};

inline uint64_t bankAccess(v3_register_file_t& rf, uint32_t addr, bool write, uint64_t value, const BankAccess& a) {
    uint8_t buf[16];
    std::memset(buf, a.fill, sizeof buf);
    if (write) std::memcpy(buf, &value, 8);
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, a.bytes);
    rec.beatCount = a.beats;
    rec.data = buf;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, a.ns);
    access_status_t own{};
    access_status_t* st = a.status ? a.status : &own;
    if (write) {
        pv::WriteTransaction tx(addr, &rec, &at);
        rf.bank().write(a.id, tx, st, a.results);
    } else {
        pv::ReadTransaction tx(addr, &rec, &at);
        rf.bank().read(a.id, tx, st, a.results);
    }
    uint64_t v;
    std::memcpy(&v, buf, 8);
    return v;
}

} // namespace smmuv3::v3::port_rig
