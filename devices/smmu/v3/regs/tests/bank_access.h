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

// A consistent SMMUv3.2 with every optional register: both stages with Hyp, a Secure side, PRI,
// MSIs, ATOS, VATOS, ATS, BTM and MPAM.
inline smmu_ids_t everyOptionalRegister() {
    smmu_ids_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 9) | (1u << 24) | (1u << 27);
    f.SMMU_IDR0 |= (1u << 20) | (1u << 16) | (1u << 15) | (1u << 10) | (1u << 13) | (1u << 5);
    f.SMMU_IDR1 = (8u << 21) | (8u << 16) | (6u << 11) | (8u << 6) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 13);
    f.SMMU_MPAMIDR = 0x30007;
    f.SMMU_S_MPAMIDR = 0x10003;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    return f;
}

} // namespace smmuv3::v3::port_rig
