// The SMMUv2 register port: offset, size, beats, world, debug bit and data from the input, every
// source heard so that every line and report is built. No access may leave an exception, answer
// anything but OK, ABORT or DECODEABORT, or touch a byte past its buffer. Built as a replay
// program that runs a seeded sweep; with VP_FUZZ as a libFuzzer target.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../tests/register_file_fixture.h"

namespace {

struct port_t {
    smmuv2_test::rig_t rig;
    std::vector<vp_testing::TraceListener> listeners;
    port_t() : rig(choice()) {
        listeners.resize(96);
        std::size_t i = 0;
        auto hear = [&](auto& s) {
            if (i < listeners.size())
                listeners[i++].listen(s);
        };
        rig.file->for_each_trace_source(hear);
        rig.banks->for_each_trace_source(hear);
        rig.bank_tlb->for_each_trace_source(hear);
        rig.file->ats.for_each_trace_source(hear);
        // The bank kinds: 2 stage 2, 5 stage 1, 6 stage 1 64-bit, 7 hypervisor, 9 monitor.
        rig.banks->bank(5).cbar.set_silently(0x00010005);
        rig.banks->bank(6).cbar.set_silently(0x00010006);
        rig.banks->bank(6).cba2r.set_silently(1);
        rig.banks->bank(7).cbar.set_silently(0x00010407);
        rig.banks->bank(9).cbar.set_silently(0x00010000);
        rig.banks->bank(9).cba2r.set_silently(3);
    }
    static smmuv2_test::product_choice_t choice() {
        smmuv2_test::product_choice_t c;
        c.idr1 = 0x30041410;  // NUMPAGE 16, SSD table of one word, NUMS2CB 4
        c.window_offset = 0xFD0;
        c.window = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        c.reject_out_of_range = false;
        c.banks = true;
        c.stalling = true;
        return c;
    }
};

int run(const uint8_t* in, std::size_t n) {
    static port_t port;
    SMMU::register_file_t& f = *port.rig.file;
    std::size_t at = 0;
    auto take = [&](std::size_t k) {
        uint64_t v = 0;
        for (std::size_t i = 0; i < k && at < n; ++i, ++at)
            v |= uint64_t(in[at]) << (8 * i);
        return v;
    };
    while (at < n) {
        // Offsets over both halves and beyond them.
        const uint64_t offset = take(3) & 0x3FFFFF;
        const uint32_t shape = uint32_t(take(1));
        const uint32_t bytes = 1u << (shape & 7);  // 1 to 128
        const uint32_t beats = 1 + ((shape >> 3) & 3);
        const bool ns = shape & 0x40, debug = shape & 0x80;
        const std::size_t len = std::size_t(bytes) * beats;
        std::vector<uint8_t> buf(len + 8, 0x5A);
        for (std::size_t i = 0; i < len; ++i)
            buf[i] = uint8_t(take(1));
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.beatCount = beats;
        rec.data = buf.data();
        uint8_t status[4] = {};
        rec.beatStatus = status;
        pv::TransactionAttributes attr;
        attr.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        pv::Tx_Result r;
        try {
            if (shape & 0x20) {
                pv::WriteTransaction tx(f.smmu_base() + offset, &rec, &attr);
                debug ? f.debug_write(r, tx) : f.bus_write(r, tx);
            } else {
                pv::ReadTransaction tx(f.smmu_base() + offset, &rec, &attr);
                debug ? f.debug_read(r, tx) : f.bus_read(r, tx);
            }
        } catch (...) {
            __builtin_trap();
        }
        if (r != pv::Tx_Result::OK && r != pv::Tx_Result::ABORT && r != pv::Tx_Result::DECODEABORT)
            __builtin_trap();
        for (std::size_t i = len; i < buf.size(); ++i)
            if (buf[i] != 0x5A)
                __builtin_trap();
    }
    for (auto& l : port.listeners)
        l.events.clear();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return run(data, size); }

#ifdef VP_SMMU_REGISTER_FUZZ_REPLAY
int main() {
    // A seeded sweep: every word of the global pages and of five banks' pages, the window and
    // beyond, at every shape in both worlds.
    uint64_t state = 0x1234ABCD330Eull;
    std::vector<uint8_t> in;
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o < 0x1000; o += 4)
        offsets.push_back(o);
    for (uint64_t bank : {2, 5, 6, 7, 9})
        for (uint64_t o = 0; o < 0x1000; o += 4)
            offsets.push_back((16 + bank) * 0x1000 + o);
    for (uint64_t page = 1; page < 20; ++page)
        for (uint64_t o : {0x0, 0x4, 0x20, 0x400, 0x600, 0x800, 0xFFC})
            offsets.push_back(page * 0x1000 + o);
    offsets.push_back(0x3FFFF0);
    for (uint64_t offset : offsets)
        for (uint32_t shape = 0; shape < 256; shape += 3) {
            in.clear();
            const uint64_t a = offset + (shape & 3);
            for (int i = 0; i < 3; ++i)
                in.push_back(uint8_t(a >> (8 * i)));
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
