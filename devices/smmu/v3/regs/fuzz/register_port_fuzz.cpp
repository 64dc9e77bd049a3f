// The register port over the generated rows: offset, size, beats, security, debug bit and data
// from the input. Every access must answer OK and stay inside its buffer. Built as a replay
// program that runs a seeded sweep; with VP_FUZZ as a libFuzzer target.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace {

struct AllLines : smmuv3::register_trace_sink_if {
    std::size_t bytes = 0;
    bool active(smmuv3::register_trace_t) const override { return true; }
    void fire(smmuv3::register_trace_t, const std::string& s) override { bytes += s.size(); }
};

int run(const uint8_t* in, std::size_t n) {
    static smmuv3::v3_register_bank_t bank(smmuv3::v3::table());
    static AllLines sink;
    bank.set_trace_sink(&sink);
    std::size_t at = 0;
    auto take = [&](std::size_t k) {
        uint64_t v = 0;
        for (std::size_t i = 0; i < k && at < n; ++i, ++at)
            v |= uint64_t(in[at]) << (8 * i);
        return v;
    };
    while (at < n) {
        const uint64_t address = take(4);
        const uint32_t shape = uint32_t(take(1));
        const uint32_t bytes = 1u << (shape & 7);  // 1 to 128, and sizes the port refuses
        const uint32_t beats = 1 + ((shape >> 3) & 7);
        const bool ns = shape & 0x40, debug = shape & 0x80;
        const std::size_t len = std::size_t(bytes) * beats;
        // A canary past the buffer catches fills or copies beyond it.
        std::vector<uint8_t> buf(len + 8, 0x5A);
        for (std::size_t i = 0; i < len; ++i)
            buf[i] = uint8_t(take(1));
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.beatCount = beats;
        rec.data = buf.data();
        pv::TransactionAttributes attr;
        attr.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        attr.setBit(pv::TransactionAttributes::DEBUG, debug);
        const uint64_t seq = debug ? 0x8000000000000000ull : 0;
        pv::Tx_Result r;
        if (shape & 0x20) {
            pv::WriteTransaction tx(address, &rec, &attr);
            r = bank.write(seq, tx);
        } else {
            pv::ReadTransaction tx(address, &rec, &attr);
            r = bank.read(seq, tx);
        }
        if (r != pv::Tx_Result::OK)
            __builtin_trap();
        for (std::size_t i = len; i < buf.size(); ++i)
            if (buf[i] != 0x5A)
                __builtin_trap();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return run(data, size); }

#ifdef VP_SMMU_REGISTER_FUZZ_REPLAY
int main() {
    // A seeded sweep: every register's key and its neighbours, every shape, both worlds.
    uint64_t state = 0x1234ABCD330Eull;
    std::vector<uint8_t> in;
    const smmuv3::register_table_t& t = smmuv3::v3::table();
    for (std::size_t row = 0; row < t.count; ++row)
        for (uint32_t shape = 0; shape < 256; shape += 5) {
            in.clear();
            const uint32_t addr = t.rows[row].key + (shape & 3) * 4;
            for (int i = 0; i < 4; ++i)
                in.push_back(uint8_t(addr >> (8 * i)));
            in.push_back(uint8_t(shape));
            for (int i = 0; i < 16; ++i) {
                state = state * 0x5DEECE66Dull + 0xB;
                in.push_back(uint8_t(state >> 24));
            }
            run(in.data(), in.size());
        }
    std::puts("register port sweep done");
    return 0;
}
#endif
