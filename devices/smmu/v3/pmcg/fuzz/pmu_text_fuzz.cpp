// The `pmu` text and the counter groups' register pages under arbitrary input: the first byte
// chooses the mode. Mode 0: the rest is the option list after "distributed-1/" (and the whole
// text as given); the placement is built. Mode 1: pairs of (offset in the TCU's two pages, size,
// data) on a built engine; every access must stay inside the group's arrays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "smmuv3/pmu.h"

namespace {

struct quiet_system_t : smmuv3::pmu_to_system_if {
    bool raise_pmcg_interrupt(const smmuv3::pmcg_interrupt_request_t&) override { return true; }
    void pmcg_activity_changed(uint32_t, bool, bool, bool, bool) override {}
};

int run(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    smmuv3::pmu_configuration_t c;
    c.number_of_ports = 2;
    c.SMMU_IDR1 = 16;
    c.SMMU_S_IDR1 = 1u << 31;
    if (data[0] % 2 == 0) {
        const std::string tail(reinterpret_cast<const char*>(data + 1), size - 1);
        for (const std::string& text : {"distributed-1/" + tail, tail}) {
            std::ostringstream m;
            c.pmu = text;
            auto p = smmuv3::imp_def_pmu_distributed_0_t::create(m, c);
            if (p && p->descriptions().empty()) __builtin_trap();
        }
        return 0;
    }
    c.pmu = "distributed-1";
    std::ostringstream m;
    auto p = smmuv3::imp_def_pmu_distributed_0_t::create(m, c);
    smmuv3::pmu_t engine;
    quiet_system_t system;
    engine.build(&system, &p->descriptions(), 5);
    for (std::size_t i = 1; i + 11 <= size; i += 11) {
        const uint16_t off = uint16_t(data[i] | (data[i + 1] << 8));
        const bool page1 = off & 0x8000, write = off & 0x4000;
        const uint64_t addr = (page1 ? 0x22000 : 0x2000) + (off & 0xFFC);
        uint8_t buf[8];
        std::memcpy(buf, data + i + 3, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, (data[i + 2] & 1) ? 8 : 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, data[i + 2] & 2);
        smmuv3::v3_register_access_t a;
        a.is_read = !write;
        if (write) {
            pv::WriteTransaction tx(addr, &rec, &at);
            a.transaction = &tx;
            engine.pmu_access(0, a);
        } else {
            pv::ReadTransaction tx(addr, &rec, &at);
            a.transaction = &tx;
            engine.pmu_access(0, a);
        }
        engine.trigger(1, 0, data[i + 2] >> 5, off);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return run(data, size); }

#ifdef VP_PMU_TEXT_FUZZ_REPLAY
int main() {
    const char* texts[] = {"", ",", ",,", "msi", "msi=", "msi=0x", "msi=2", "msi=1,msi=0", "aidr=0xFFFFFFFFFFFFFFFFFF",
                           " msi = 1 mpam=1 ", "sid_filter_type=1,", "s_mpamidr=0777777777", "=1", "\t\n,\t",
                           "mpamidr=99999999999999999999", "secure_impl=1/aidr=3"};
    std::vector<uint8_t> in;
    for (const char* t : texts) {
        in.assign(1, 0);
        in.insert(in.end(), t, t + std::strlen(t));
        run(in.data(), in.size());
    }
    // Every offset of both pages, read and written, both sizes and worlds, with seeded data.
    uint64_t state = 0x1234ABCD330Eull;
    in.assign(1, 1);
    for (uint32_t off = 0; off < 0x10000; off += 4) {
        in.push_back(uint8_t(off));
        in.push_back(uint8_t(off >> 8));
        state = state * 0x5DEECE66Dull + 0xB;
        in.push_back(uint8_t(state >> 24));
        for (int i = 0; i < 8; ++i) {
            state = state * 0x5DEECE66Dull + 0xB;
            in.push_back(uint8_t(state >> 16));
        }
        if (in.size() > 11 * 512) {
            run(in.data(), in.size());
            in.assign(1, 1);
        }
    }
    run(in.data(), in.size());
    std::puts("pmu text and page sweep done");
    return 0;
}
#endif
