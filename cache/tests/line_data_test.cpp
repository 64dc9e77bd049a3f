// The byte moves every cache path shares: copies between ranges (the two worlds never meet),
// deferred copies, write data into a line, reads completed from a failed fill, far atomics on a
// line, and where an address range lies against the configured range.
#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace cache;

// ORed into an address to put it in the non-secure world: 0x1000 and NS | 0x1000 share their
// address bits, yet must not match as ranges. Masking with kAddressMask takes the bit off again.
constexpr uint64_t NS = kNonSecureBit;

// A metadata operation that answers its begin with a fixed decision and counts its calls.
struct Decides : pv::MetaData::MetaDataOpInterface {
    explicit Decides(uint8_t d) : decision(d) {}
    uint8_t decision;
    int begun = 0, finished = 0;
    bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
    // The comma operator counts the call first and then returns the fixed decision, so begun rises
    // whatever the answer is.
    uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override { return ++begun, decision; }
    pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
        return s;
    }
    // Only this closing call raises finished; applyToRegion hands its status through uncounted.
    // The tests use the count to prove that decision 0 is completed exactly once.
    pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext&, pv::Tx_Result r) override {
        return ++finished, r;
    }
};

// Values wrap modulo 256. The start values used here keep every pattern clear of the 0xEE filler,
// for example counting(64, 0x80) gives 0x80 to 0xBF, so a copied byte cannot pass for an untouched
// one.
std::vector<uint8_t> counting(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
    return v;
}

TEST(LineData, CopiesMeetOnlyWhereTheRangesOverlap) {
    struct Case {
        const char* what;
        AddrRange source, destination;
        // Index and length within the destination, not the source. In the first case 0x0FF8-0x100F
        // meets 0x1000-0x103F in 0x1000-0x100F, so destination bytes 0 to 15 come from source
        // offset 8 onwards and the first one reads 0x88.
        size_t firstChanged, changed; // destination bytes that took the source's
    } cases[] = {
        {"partly overlapping, source first", {0x0FF8, 0x100F}, {0x1000, 0x103F}, 0, 16},
        {"partly overlapping, source last", {0x1038, 0x1047}, {0x1000, 0x103F}, 0x38, 8},
        {"inside", {0x1010, 0x1017}, {0x1000, 0x103F}, 0x10, 8},
        {"non-secure into secure", {NS | 0x1000, NS | 0x103F}, {0x1000, 0x103F}, 0, 0},
        {"non-secure into non-secure", {NS | 0x1000, NS | 0x1007}, {NS | 0x1000, NS | 0x103F}, 0, 8},
        {"empty source", AddrRange{}, {0x1000, 0x103F}, 0, 0},
        {"empty destination", {0x1000, 0x103F}, AddrRange{}, 0, 0},
        {"apart", {0x2000, 0x203F}, {0x1000, 0x103F}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> source = counting(64, 0x80);
        std::vector<uint8_t> destination(64, 0xEE);
        copyOverlappingBytes(c.source, source.data(), c.destination, destination.data());
        for (size_t i = 0; i < 64; ++i) {
            const bool taken = i >= c.firstChanged && i < c.firstChanged + c.changed;
            const uint64_t at = (c.destination.start & kAddressMask) + i;
            // The source is indexed only when the byte was taken. Elsewhere the unsigned
            // subtraction could wrap far outside the 64-byte buffer, so the conditional must stay
            // around it.
            const uint8_t want = taken ? source[at - (c.source.start & kAddressMask)] : 0xEE;
            ASSERT_EQ(destination[i], want) << c.what << " byte " << i;
        }
    }
}

TEST(LineData, DeferredCopiesRunInOrderAndFreeTheList) {
    uint8_t answer[16];
    std::memset(answer, 0x11, sizeof answer);
    const std::vector<uint8_t> older = counting(16, 0x40), newer = counting(16, 0xA0);
    // Each entry gives the destination range and buffer, the source buffer, and last the range the
    // source covers. Entry one puts 0x40 at answer[4]. Entry two puts 0xA0 at answer[8] and is
    // clipped at 0x200F. Run in the reverse order, bytes 8 to 11 would end as 0x44 to 0x47.
    std::vector<DeferredCopy> list = {
        {0x2000, 0x200F, answer, older.data(), nullptr, 0x2004, 0x200B},
        {0x2000, 0x200F, answer, newer.data(), nullptr, 0x2008, 0x2017}, // laid over the first
        {0x2000, 0x200F, answer, newer.data(), nullptr, 0x2001, 0x2000}, // empty: skipped
        {0x2000, 0x200F, answer, newer.data(), nullptr, NS | 0x2000, NS | 0x200F}, // other world
    };
    flushDeferredCopies(list);
    EXPECT_TRUE(list.empty());
    // Emptying the list is not enough: clear() alone would keep the vector's storage, and this
    // demands that it is released too.
    EXPECT_EQ(list.capacity(), 0u);
    const uint8_t want[16] = {0x11, 0x11, 0x11, 0x11, 0x40, 0x41, 0x42, 0x43,
                              0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    EXPECT_EQ(std::memcmp(answer, want, 16), 0);
}

// sizeCode is the base-two logarithm of the beat size, so 3 means 8-byte beats, and a negative
// code means no size. The record only points at data, so the caller's buffer must outlive it.
RequestRecord writeOf(uint64_t address, uint8_t* data, uint32_t beats, int32_t sizeCode, bool nonSecure = false) {
    RequestRecord r;
    r.isRead = false;
    r.address = address;
    r.data = data;
    r.beats = beats;
    r.sizeCode = sizeCode;
    // A request carries its world in the attributes, while a line's range carries it in the
    // address.
    if (nonSecure) r.attributes.attributeWord |= pv::TransactionAttributes::NON_SECURE;
    return r;
}

TEST(LineData, WriteDataLandsWhereItMeetsTheLineAndLeavesItsTags) {
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t beats;
        int32_t sizeCode;
        bool nonSecure;
        // For the request at 0x2FFC, two 4-byte beats cover 0x2FFC-0x3003. Only the second beat
        // reaches the line, so line bytes 0 to 3 take data[4] to data[7], which are 0x34 to 0x37.
        size_t first, count; // line bytes written
    } cases[] = {
        {"one beat inside", 0x3010, 1, 3, false, 0x10, 8},
        {"starting before the line", 0x2FFC, 2, 2, false, 0, 4},
        {"the other world", 0x3010, 1, 3, true, 0, 0},
        {"no beats", 0x3010, 0, 3, false, 0, 0},
        {"no size", 0x3010, 1, -1, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> line(64, 0xEE), data = counting(16, 0x30);
        uint8_t tags[4] = {0x50, 0x10, 0x40, 0x00};
        RequestRecord r = writeOf(c.address, data.data(), c.beats, c.sizeCode, c.nonSecure);
        // A write that misses the line altogether still returns OK; having nothing to copy is no
        // error.
        EXPECT_EQ(copyWriteDataToLine(r, DataSpan{line.data(), tags, AddrRange{0x3000, 0x303F}}),
                  pv::Tx_Result(pv::Tx_Result::OK))
            << c.what;
        for (size_t i = 0; i < 64; ++i) {
            const bool taken = i >= c.first && i < c.first + c.count;
            ASSERT_EQ(line[i], taken ? data[0x3000 + i - c.address] : 0xEE) << c.what << " byte " << i;
        }
        EXPECT_EQ(tags[0], 0x50) << c.what;
        EXPECT_EQ(tags[2], 0x40) << c.what;
    }
}

TEST(LineData, ReadsFromAFailedFillTakeTheWorstStatusOfTheirBytes) {
    const pv::Tx_Result kError = pv::Tx_Result::EXCLUSIVEABORT; // the caller's
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t beats;
        int32_t sizeCode;
        uint8_t decision; // of the read's metadata operation; 0xFF none
        pv::Tx_Result result;
        // With no beats the status must keep its initial 0.
        std::vector<uint8_t> beatStatus;
        bool copied;
    } cases[] = {
        {"one beat over fill statuses 1, 1, 2, 1", 0x4000, 1, 5, 0xFF, kError, {2}, true},
        {"two beats, the second failed", 0x4000, 2, 4, 0xFF, kError, {1, 2}, true},
        {"a beat inside an OK part", 0x4020, 1, 3, 0xFF, pv::Tx_Result::OK, {1}, true},
        {"no beats", 0x4000, 0, 3, 0xFF, pv::Tx_Result::WONTPREFETCH, {0}, false},
        {"refused by its metadata operation", 0x4020, 1, 3, 1, kError, {2}, false},
        {"completed by its metadata operation", 0x4020, 1, 3, 0, pv::Tx_Result::OK, {1}, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> line = counting(64, 0x60);
        uint8_t tags[4] = {};
        // Entry 2 covers 0x4010-0x4017. One 32-byte beat at 0x4000 spans entries 0 to 3 and so
        // takes the 2. As two 16-byte beats, the first spans entries 0 and 1 and stays 1, and only
        // the second takes the 2.
        const uint8_t fill[8] = {1, 1, 2, 1, 1, 1, 1, 1}; // by 8-byte fill beat
        std::vector<uint8_t> out(32, 0xEE);
        uint8_t status[2] = {};
        Decides op(c.decision);
        RequestRecord r;
        r.address = c.address;
        r.beats = c.beats;
        r.sizeCode = c.sizeCode;
        r.data = out.data();
        r.beatStatus = status;
        if (c.decision != 0xFF) r.metadataOp = &op;
        const pv::Tx_Result res = completeReadFromLine(r, DataSpan{const_cast<uint8_t*>(line.data()), tags,
                                                                   AddrRange{0x4000, 0x403F}},
                                                       fill, 8, kError, r.range());
        EXPECT_EQ(res, c.result) << c.what;
        for (size_t b = 0; b < c.beatStatus.size(); ++b) EXPECT_EQ(status[b], c.beatStatus[b]) << c.what;
        // A failed status does not hold the bytes back: the reads over the failed fill beat still
        // receive data. Only a refusal or a request without beats leaves the filler.
        EXPECT_EQ(out[0], c.copied ? line[c.address - 0x4000] : 0xEE) << c.what;
        if (c.decision == 0) {
            EXPECT_EQ(op.finished, 1) << c.what;
        }
    }
}

TEST(LineData, FarAtomicsOnALine) {
    auto add = [](uint64_t operand, uint8_t size) {
        uint8_t bytes[16] = {};
        std::memcpy(bytes, &operand, 8);
        return pv::FarAtomicRequest(far_atomic::atomic_add, false, true, bytes, size);
    };
    struct Case {
        const char* what;
        pv::FarAtomicRequest fa;
        uint64_t address;
        uint8_t decision; // 0xFF: no metadata operation
        uint8_t tag;      // status byte of the granule
        pv::Tx_Result result;
        // The two are independent. With decision 1 and tag 0x10 the line counts as changed
        // although the add is not serviced and its word stays 0x100.
        bool changed, serviced;
        uint64_t word; // the line's word at 0x5008 after
    } cases[] = {
        {"an add", add(5, 8), 0x5008, 0xFF, 0, pv::Tx_Result::OK, true, true, 0x105},
        {"an add of 0 still changes the line", add(0, 8), 0x5008, 0xFF, 0, pv::Tx_Result::OK, true, true, 0x100},
        {"an add of size 3 is malformed", add(5, 3), 0x5008, 0xFF, 0, pv::Tx_Result::ABORT, false, false, 0x100},
        {"past the line", add(5, 8), 0x503C, 0xFF, 0, pv::Tx_Result::ABORT, false, false, 0x100},
        {"a metadata operation of no bytes",
         pv::FarAtomicRequest(far_atomic::atomic_metadata_op, false, false, nullptr, 0), 0x5008, 0xFF, 0,
         pv::Tx_Result::OK, true, true, 0x100},
        {"refused, untagged granule", add(5, 8), 0x5008, 2, 0x00, pv::Tx_Result::ABORT, false, false, 0x100},
        {"refused, tag changed", add(5, 8), 0x5008, 1, 0x10, pv::Tx_Result::ABORT, true, false, 0x100},
        {"taken over", add(5, 8), 0x5008, 0, 0, pv::Tx_Result::OK, true, true, 0x105},
        {"let be", add(5, 8), 0x5008, 3, 0, pv::Tx_Result::OK, true, true, 0x105},
    };
    // Not const, because the record points at the case's own request and the call reports through
    // its serviceFound.
    for (Case& c : cases) {
        uint8_t line[64] = {};
        uint64_t word = 0x100;
        std::memcpy(line + 8, &word, 8);
        // The word at 0x5008 lies in the line's first 16 bytes, so its status byte is the first.
        uint8_t tags[4] = {c.tag, 0, 0, 0};
        Decides op(c.decision);
        // Size code 0 makes 1-byte beats, so the beat count equals the operand size: 8 bytes at
        // 0x503C run to 0x5043, past the line's end. A request of no bytes gets one beat to keep
        // its range from being empty.
        RequestRecord r = writeOf(c.address, nullptr, c.fa.byteSize ? c.fa.byteSize : 1, 0);
        r.atomic = &c.fa;
        if (c.decision != 0xFF) r.metadataOp = &op;
        // Starts as the opposite of what is expected, so the check fails if the call leaves the
        // flag unwritten.
        bool changed = !c.changed;
        EXPECT_EQ(completeWriteIntoLine(r, DataSpan{line, tags, AddrRange{0x5000, 0x503F}}, changed, r.range()),
                  c.result)
            << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(c.fa.serviceFound, c.serviced) << c.what;
        std::memcpy(&word, line + 8, 8);
        EXPECT_EQ(word, c.word) << c.what;
        if (c.decision == 0) {
            EXPECT_EQ(op.finished, 1) << c.what;
        }
    }
}

TEST(LineData, WhereARangeLiesAgainstTheConfiguredRange) {
    struct Case {
        const char* what;
        uint64_t start, end, first, last;
        // 1 is wholly inside, 0 wholly outside, and all ones a range that straddles an edge, as
        // 0x1F800-0x207FF does at 0x1FFFF.
        uint32_t result;
        bool emptyRange;
    } cases[] = {
        {"inside", 0x10000, 0x1FFFF, 0x10000, 0x10FFF, 1, false},
        {"outside", 0x10000, 0x1FFFF, 0x20000, 0x20FFF, 0, false},
        {"starts inside, ends outside", 0x10000, 0x1FFFF, 0x1F800, 0x207FF, 0xFFFFFFFFu, false},
        {"ends inside", 0x10000, 0x1FFFF, 0xF800, 0x107FF, 0xFFFFFFFFu, false},
        {"the address bits alone count", 0x10000, 0x1FFFF, NS | 0x10000, NS | 0x10FFF, 1, false},
        {"an empty range", 1, 0, 0x10000, 0x10FFF, 0, true},
    };
    for (const Case& c : cases) {
        AddressRange range;
        range.start = c.start;
        // A start above the end, as in 1 to 0, makes the configured range empty. That is flagged
        // apart from the result, which is 0 as for an outside range.
        range.end = c.end;
        EXPECT_EQ(range.consulted, 0) << c.what;
        const AddressRange::Classification got = range.classify(c.first, c.last);
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.emptyRange, c.emptyRange) << c.what;
        // Each classification counts once, even against an empty range.
        EXPECT_EQ(range.consulted, 1) << c.what;
    }
}

} // namespace
