#include "pcie/config_space.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace pcie {

bool joinConfigBeats(const pv::TransactionBase& t, const config_beat_t& b, uint64_t answered, bool header,
                     config_tally_t& tally, config_request_t& out) {
    const pv::TransactionRecord& q = *t.record();
    if (q.beatCount <= 1 || !b.regular) {
        out = config_request_t{b, answered, header};
        return true;
    }
    if (q.completedBeats == 0) tally = config_tally_t{};
    tally.answered += answered;
    tally.header = tally.header || header;
    if (q.completedBeats + 1 < q.beatCount) return false;
    const uint64_t before = uint64_t(q.completedBeats) * b.bytes;
    out.whole = b;
    out.whole.first = before <= b.first ? b.first - before : 0;
    out.whole.total = std::min<uint64_t>(uint64_t(q.beatCount) * b.bytes, 0x1000 - out.whole.first);
    out.answered = tally.answered;
    out.header = tally.header;
    tally = config_tally_t{};
    return true;
}

uint64_t readConfiguration(register_image_t& image, pcie_capability_manager_t& caps, const config_beat_t& b,
                           uint8_t* data, const config_chunk_fn& chunk) {
    // A whole beat inside the header's window, meeting no structure: the walk below would make
    // it one chunk, and reading it fills every byte.
    if (data && b.total == b.bytes && image.windowHolds(b.first, b.total) && !caps.reaches(b.first, b.total)) {
        if (!image.sizeServed(b.total)) {
            std::memset(data, 0, b.total);
            return b.total;
        }
        image.readBytes(b.first, uint32_t(b.total), data);
        chunk(b.first, uint32_t(b.total), data);
        return b.total;
    }
    if (b.total && data) std::memset(data, 0, b.total);
    // Header reads meet no structure, which would only clear the same bytes again.
    uint64_t C = caps.reaches(b.first, b.total) ? caps.read(b.first, b.total, b.regular, data, 0) : 0;
    if (b.total && data)
        C += image.walk(b.first, b.total, b.bytes, [&](uint64_t d, uint32_t m, bool served) {
            if (!served) return;
            image.readBytes(d, m, data + (d - b.first));
            chunk(d, m, data + (d - b.first));
        });
    return C;
}

uint64_t writeConfiguration(register_image_t& image, pcie_capability_manager_t& caps, const config_beat_t& b,
                            const uint8_t* data, const config_chunk_fn& chunk, bool& header) {
    uint64_t C = caps.write(b.first, b.total, b.regular, data);
    header = false;
    if (b.total && data) {
        const uint64_t walked = image.walk(b.first, b.total, b.bytes, [&](uint64_t d, uint32_t m, bool served) {
            if (served) image.writeBytes(d, m, data + (d - b.first));
            chunk(d, m, data + (d - b.first));
        });
        header = walked != 0;
        C += walked;
    }
    return C;
}

namespace {
std::string hex16(uint64_t v) {
    char x[24];
    std::snprintf(x, sizeof x, "%016llx", static_cast<unsigned long long>(v));
    return x;
}
} // namespace

std::string unansweredReadText(const config_beat_t& b) {
    return "Unknown or reserved read for some bytes for transaction 0x" + hex16(b.first) + " for " +
           std::to_string(b.total) + " bytes \n";
}

std::string unansweredWriteText(const config_beat_t& b) {
    return "Write 0x" + hex16(b.first) + " for " + std::to_string(b.total) +
           " didn't write all bytes as the region is not full of capability headers.\n";
}

pv::Tx_Result readAllOnes(pv::ReadTransaction& t) {
    const uint32_t n = t.getBeatBytes();
    if (t.record()->sizeCode < 0 || (n != 1 && n != 2 && n != 4 && n != 8) || !t.data()) return pv::Tx_Result::ABORT;
    std::memset(t.data(), 0xFF, n);
    return pv::Tx_Result::OK;
}

} // namespace pcie
