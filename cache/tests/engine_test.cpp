// The engine's storage: geometry, tag words, entry operations, grants, phantoms and its sources.
#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <iterator>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "remembered_read.h"

namespace {

using namespace cache;

TEST(CacheGeometry, SetsMasksAndEntries) {
    struct Case {
        uint32_t sets, ways, indexMask, shift, regular, total;
    } cases[] = {
        {1024, 16, 0xFFC0, 6, 16384, 16416}, // 1 MiB, 16 ways
        {12, 4, 0x3C0, 6, 48, 80},           // not a power of two: (2 x 8 - 1) << 6
        {1, 1, 0, 6, 1, 33},                 // the zero-size cache's one set of one way
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, c.sets, c.ways, 32);
        EXPECT_EQ(g.geometry().indexMask, c.indexMask) << c.sets;
        EXPECT_EQ(g.geometry().lineShift, c.shift);
        EXPECT_EQ(g.regularEntries(), c.regular);
        EXPECT_EQ(g.ram().entryCount(), c.total);
        EXPECT_EQ(g.ram().phantomStart, c.regular);
    }
    // A set index folded back once: set 13 of 12 sets is set 1.
    Geometry g = Geometry::make(64, 12, 4);
    EntryRange r;
    EXPECT_EQ(setIndexRange(g, kNonSecureBit | (0x7Full << 56) | (13 * 64 + 5), r), kNonSecureBit | (13 * 64));
    EXPECT_EQ(r.first, 4u);
    EXPECT_EQ(r.last, 7u);
}

TEST(CacheTags, MatchIgnoresStateBitsButNotWorldOrAddress) {
    const uint64_t line = 0x0000000012345640ull;
    struct Case {
        uint64_t tag;
        uint64_t key;
        bool match;
    } cases[] = {
        {line | tag::Valid, line, true},
        {line | tag::Valid | tag::Dirty | tag::Unique | tag::WMon | tag::Prefetched | (3ull << 58), line | tag::IHittable, true},
        {line, line, false},                                 // invalid
        {line | tag::Valid | tag::NonSecure, line, false},   // other world
        {line | tag::Valid, line + 0x40, false},             // other line
        {(line | 0x8) | tag::Valid, line, false},            // address bit 3 takes part
    };
    for (const Case& c : cases) EXPECT_EQ(tag::matches(c.tag, c.key), c.match) << std::hex << c.tag;
}

TEST(CacheTags, ALookupKeyCarriesTheHintsAndDomainOfEveryAttributeWord) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    for (uint32_t high : {0u, 0xFFFFF000u})
        for (uint32_t w = 0; w < 0x1000; ++w) {
            RequestRecord r;
            r.attributes.attributeWord = high | w;
            r.address = 0x12345678;
            EntryRange set;
            const uint64_t key = g.lookupKey(r, set);
            const uint64_t expected = (r.attributes.isNonSecure() ? kNonSecureBit : 0) | 0x12345640 |
                                      ((w & 0x04) || (w & 0x08) ? tag::IHittable : 0) |
                                      ((w & 0x40) || (w & 0x80) ? tag::OHittable : 0) |
                                      (uint64_t((w >> 8) & 3) << tag::DomainShift);
            ASSERT_EQ(key, expected) << std::hex << r.attributes.attributeWord;
        }
}

TEST(CacheEntries, FillReleaseAndEvictionKinds) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    TagAndDataRam& ram = g.ram();
    uint64_t key = 0x1000 | tag::RMon | tag::WMon | tag::Prefetched | (1ull << tag::DomainShift);
    ram.setEntry(0, true, false, key, 0x3ff);
    EXPECT_EQ(ram.tagOf(0), 0x1000 | tag::Valid | tag::Dirty | (1ull << tag::DomainShift));
    g.releaseEntry(0);
    // Address, dirty and domain survive a release; the entry no longer matches.
    EXPECT_EQ(ram.tagOf(0), 0x1000 | tag::Dirty | (1ull << tag::DomainShift));
    EXPECT_EQ(ram.findEntry(0x1000, EntryRange{0, 1}), kNoEntry);

    struct Case {
        uint32_t domain;
        bool dirty, keepLine, written;
        ACE::ace_operation_t op;
        bool validAfter;
    } cases[] = {
        {0, true, false, true, ACE::WriteNoSnoop, true},
        {1, true, false, true, ACE::WriteBack, true},
        {2, true, true, true, ACE::WriteClean, true},
        {0, true, true, true, ACE::WriteNoSnoop, true},
        {3, true, false, false, ACE::NoOperation, true}, // a system-domain line is left alone
        {1, false, false, false, ACE::NoOperation, false}, // a clean line is dropped
        {1, false, true, false, ACE::NoOperation, true},
    };
    for (const Case& c : cases) {
        ram.setEntry(1, c.dirty, true, 0x2000 | (uint64_t(c.domain) << tag::DomainShift), 0x7ff);
        GCache::EvictRecord wb;
        EXPECT_EQ(g.evictEntry(1, wb, c.keepLine), c.written) << c.domain << c.dirty << c.keepLine;
        if (c.written) {
            EXPECT_EQ(wb.operation, c.op);
            EXPECT_EQ(wb.beats, 8u);
            EXPECT_EQ(wb.range.start, 0x2000u);
            EXPECT_EQ(wb.range.end, 0x203fu);
            EXPECT_TRUE(wb.attributes.isPrivileged());
            EXPECT_FALSE(wb.attributes.isInstruction());
        }
        EXPECT_EQ((ram.tagOf(1) & tag::Valid) != 0, c.validAfter);
    }
}

TEST(CacheStatistics, SeventeenSourcesInOrder) {
    pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t> s;
    std::vector<std::string> names;
    for (mfw::EventSourceBase* src : s.sources()) names.push_back(src->getName());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "ALLOC_LINEFILL", "ALLOC_WRITE", "ENTRY_BECOMES_INVALID", "ENTRY_SET_DIRTY",
                         "ERROR_MIXED_ATTRIBUTES_LINE", "ERROR_MIXED_ATTRIBUTES_PAGE",
                         "ArchMsg.Error.cached_attributes_mismatch",
                         "ArchMsg.Error.cached_attributes_mismatch#lineinfo", "CACHE_READ_MISS",
                         "CACHE_WRITE_MISS", "CACHE_READ_HIT", "CACHE_WRITE_HIT", "ArchMsg.Warning.ns_s_dirty_hit",
                         "entry_after_read", "entry_after_write", "entry_after_far_atomic", "ATOMIC_SLAVE_ACCESS"}));
    EXPECT_EQ(std::string(s.readHit.getDescription()),
              "Read access cache hit. Note that this trace source causes a large slowdown in the simulation.");
    EXPECT_EQ(std::string(s.entryInvalid.getDescription()), "An entry is now invalid. The cause could be any reason.");
}

// Addresses are 56 bits in either world: a request whose bytes run past the last address covers
// nothing, also widened to lines, while one that ends on the last byte keeps its range.
// The side below, as the engine's accesses reach it: each logged with its port and operation.
struct Below : DownstreamPorts {
    std::vector<std::string> log;
    pv::Tx_Result answer = pv::Tx_Result::OK;
    pv::Tx_Result access(uint32_t port, bool isRead, const pv::TransactionAttributes& a, ACE::ace_operation_t op,
                         uint64_t address, uint8_t*, uint8_t*, uint32_t beats, int32_t, DownstreamAnswer&) override {
        log.push_back(std::to_string(port) + (isRead ? " R " : " W ") + ACE::operationName(op) + " " +
                      std::to_string(address) + " " + std::to_string(beats) + " " + std::to_string(a.attributeWord));
        return answer;
    }
};

// A line's write-back takes its tags down in the set-metadata operation over the line's granules.
TEST(CacheRequests, AWriteBackCarriesTheSetMetadataOperationOfItsLine) {
    using SetTags = pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::SetMetaDataOp_t>;
    struct Tags : Below {
        bool setsTags = false;
        const uint8_t* from = nullptr;
        pv::Tx_Result accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& a, ACE::ace_operation_t op,
                                 uint64_t address, uint8_t* data, uint8_t* status, uint32_t beats, int32_t sizeCode,
                                 DownstreamAnswer& answer, pv::MetaData::MetaDataOpInterface* metadata) override {
            if (const auto* set = dynamic_cast<SetTags*>(metadata)) {
                setsTags = true;
                from = set->buffer;
            }
            return access(port, isRead, a, op, address, data, status, beats, sizeCode, answer);
        }
    };
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    Tags below;
    g.setDownstream(&below);
    g.ram().setEntry(3, true, true, 0x1040, 0xFF);
    ASSERT_EQ(g.writeBackEntry(3, true), pv::Tx_Result::OK);
    EXPECT_TRUE(below.setsTags);
    EXPECT_EQ(below.from, g.ram().statusOf(3));
    ASSERT_EQ(below.log.size(), 1u);
    EXPECT_EQ(below.log[0].substr(0, 4), "0 W ") << "a write of the line";
}

// An upstream request planned for below: its route, its operation as a non-coherent side takes
// it, and the snoop that goes with it aimed at every snoopable port but the requester's.
TEST(CacheRequests, PlanningAnUpstreamRequestRoutesRewritesAndAimsItsSnoop) {
    struct Case {
        ACE::ace_operation_t op;
        bool nonCoherent;
        uint64_t address;
        ACE::ace_operation_t planned;
        uint32_t word;
        bool inRange;
    } cases[] = {
        {ACE::ReadShared, true, 0x1000, ACE::ReadNoSnoop, 0x000000FF, false},
        {ACE::ReadShared, false, 0x1000, ACE::ReadShared, 0x008003FF, false},
        {ACE::WriteUnique, true, 0x20000, ACE::WriteNoSnoop, 0x000000FF, true},
        {ACE::MemoryBarrier, true, 0x1000, ACE::NoOperation, 0x000000FF, false},
        {ACE::SynchronisationBarrier, true, 0x1000, ACE::NoOperation, 0x000000FF, false},
        {ACE::MemoryBarrier, false, 0x1000, ACE::MemoryBarrier, 0x008003FF, false},
        {ACE::Evict, true, 0x1000, ACE::NoOperation, 0x008003FF, false},
        {ACE::DebugRead, true, 0x20000, ACE::DebugRead, 0x000000FF, true},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.configuredRange.start = 0x20000;
        g.configuredRange.end = 0x2FFFF;
        g.nonCoherentDownstream = c.nonCoherent;
        for (uint32_t p : {1u, 2u, 5u, 200u}) setPortBit(g.snoopTargets, p, true);
        RequestRecord r;
        r.operation = c.op;
        r.port = 2;
        r.address = c.address;
        r.attributes.attributeWord = 0x008003FF;
        ACE::SnoopRequest s;
        s.operation = ACE::CleanInvalid;
        EXPECT_EQ(g.planDownstreamOperationC(r, &s), c.planned) << ACE::operationName(c.op) << " " << c.nonCoherent;
        EXPECT_EQ(r.operation, c.planned);
        EXPECT_EQ(r.attributes.attributeWord, c.word) << ACE::operationName(c.op) << " " << c.nonCoherent;
        EXPECT_EQ(r.inRange, c.inRange);
        EXPECT_EQ(s.requestingPort, 2u);
        EXPECT_EQ(s.ports[0], (uint64_t(1) << 1) | (uint64_t(1) << 5)) << "the requester is left out";
        EXPECT_EQ(s.ports[3], uint64_t(1) << (200 - 192));
        ACE::SnoopRequest none; // no snoop goes with it: its targets are left as they are
        r.operation = c.op;
        g.planDownstreamOperationC(r, &none);
        EXPECT_EQ(none.ports[0] | none.ports[3], 0u);
    }
}

// A write-back passed on goes below in the line's hazard transaction with its route, answers what
// the side below answered and leaves the cache as it was.
TEST(CacheRequests, AWriteBackPassedThroughGoesBelowOnItsRoute) {
    for (pv::Tx_Result answer : {pv::Tx_Result(pv::Tx_Result::OK), pv::Tx_Result(pv::Tx_Result::ABORT)}) {
        GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 4);
        g.configuredRange.start = 0x20000;
        g.configuredRange.end = 0x2FFFF;
        g.nonCoherentDownstream = false;
        Below below;
        below.answer = answer;
        g.setDownstream(&below);
        uint8_t line[64] = {};
        RequestRecord r;
        r.operation = ACE::WriteBack;
        r.isRead = false;
        r.address = 0x20040;
        r.beats = 8;
        r.sizeCode = 3;
        r.data = line;
        r.attributes.attributeWord = 0x1FF;
        EXPECT_EQ(g.passWriteBackThrough(r), answer);
        EXPECT_TRUE(r.inRange);
        ASSERT_EQ(below.log.size(), 1u);
        EXPECT_EQ(below.log[0], "1 W WriteBack 131136 8 511");
        EXPECT_EQ(g.findEntry(0x20040), kNoEntry);
        EXPECT_TRUE(g.inFlight().empty());
    }
}

TEST(CacheRequests, RangesEndAtTheTopOfTheAddressSpace) {
    struct Case {
        uint64_t address;
        uint32_t beats;
        bool empty;
    } cases[] = {
        {0x00ffffffffffffc0u, 16, true},
        {0x00ffffffffffffc0u, 8, false},
        {0x00fffffffffffff8u, 2, true},
        {0x00ffffffffffffffu, 0, false},
    };
    for (const Case& c : cases) {
        for (bool ns : {false, true}) {
            RequestRecord r;
            r.address = c.address;
            r.beats = c.beats;
            r.sizeCode = c.beats ? 3 : -1;
            r.attributes.setBit(pv::TransactionAttributes::NON_SECURE, ns);
            const uint64_t world = ns ? kNonSecureBit : 0;
            const AddrRange a = r.range(), l = r.lines(63);
            EXPECT_EQ(a.empty(), c.empty) << std::hex << c.address << " " << ns;
            EXPECT_EQ(l.empty(), c.empty) << std::hex << c.address << " " << ns;
            if (c.empty) continue;
            EXPECT_EQ(a.start, c.address | world);
            EXPECT_EQ(a.end, (c.beats ? c.address + c.beats * 8 - 1 : c.address) | world);
            EXPECT_EQ(l.end, kAddressMask | world);
            // A snoop over the same bytes has the same range, and the same lines.
            ACE::SnoopRequest s;
            s.first = a.start;
            s.last = a.end;
            EXPECT_EQ(snoopRange(s).start, a.start);
            EXPECT_EQ(snoopRange(s).end, a.end);
            EXPECT_EQ(snoopLineRange(63, s).end, l.end);
            EXPECT_EQ(snoopLineRange(63, s).start, l.start);
        }
    }
}

// A read completed from memory takes its bytes (beats by size, one byte without either), every
// beat transferred and OK, and answers OK.
TEST(CacheRequests, AReadCompletedFromMemoryHasEveryBeatDoneAndOk) {
    struct Case {
        uint32_t beats;
        int32_t sizeCode;
        bool statuses;
        uint32_t copied;
    } cases[] = {
        {4, 3, true, 32},
        {16, 2, false, 64},
        {0, 3, true, 1},  // no beats: one byte
        {2, -1, true, 1}, // no size: one byte
    };
    uint8_t memory[64];
    for (int i = 0; i < 64; ++i) memory[i] = uint8_t(0x80 + i);
    for (const Case& c : cases) {
        uint8_t data[65], status[16];
        std::memset(data, 0xEE, sizeof data);
        std::memset(status, 9, sizeof status);
        pv::TransactionRecord t;
        t.beatCount = c.beats;
        t.sizeCode = c.sizeCode;
        t.data = data;
        t.beatStatus = c.statuses ? status : nullptr;
        pv::DownstreamRequest<pv::AccessRead> r;
        r.tx = &t;
        EXPECT_EQ(r.completeFromMemory(memory), pv::Tx_Result::OK) << c.beats << "x" << c.sizeCode;
        for (uint32_t i = 0; i < c.copied; ++i) ASSERT_EQ(data[i], memory[i]) << i;
        EXPECT_EQ(data[c.copied], 0xEE) << "nothing past the request's bytes";
        EXPECT_EQ(t.completedBeats, c.beats);
        for (uint32_t b = 0; b < 16; ++b)
            EXPECT_EQ(status[b], c.statuses && b < c.beats ? 1 : 9) << "beat " << b << " of " << c.beats;
    }
}

// A record starts, and is reset to, NoOperation with no range, entry or downstream port.
TEST(CacheRequests, ARecordStartsAndResetsToNoOperation) {
    RequestRecord used;
    used.operation = ACE::ReadUnique;
    used.port = 2;
    used.entry = 5;
    used.address = 0x1000;
    used.beats = 8;
    used.sizeCode = 3;
    used.inconsistent = true;
    used.responseFlags = 4;
    used.reset();
    const RequestRecord fresh;
    for (const RequestRecord* r : {&fresh, const_cast<const RequestRecord*>(&used)}) {
        const RequestRecord& x = *r;
        EXPECT_EQ(x.operation, ACE::NoOperation);
        EXPECT_EQ(x.port, 0xFFFFFFFFu);
        EXPECT_EQ(x.entry, kNoEntry);
        EXPECT_EQ(x.sizeCode, -1);
        EXPECT_EQ(x.bytes(), 0u);
        EXPECT_TRUE(x.dataRange().empty());
        EXPECT_FALSE(x.inconsistent);
        EXPECT_EQ(x.responseFlags, 0u);
    }
}

TEST(CacheLineBuffers, CopiesStayInsideBothBuffers) {
    LineBufferFreeLists lists;
    {
        LineBufferPool pool(lists, 0x1000);
        const LineView b = pool.take();
        EXPECT_EQ(b.range.end, 0x17ffu);
        std::vector<uint8_t> big(4096, 0xAB);
        // A source larger than the buffer copies only what the buffer covers.
        EXPECT_EQ(copyOverlappingBytes(0x800, big.data(), big.size(), 0x1000, b.data, LineBuffer::kBytes), 2048u);
        EXPECT_EQ(copyOverlappingBytes(0x0, big.data(), 0x100, 0x1000, b.data, LineBuffer::kBytes), 0u);
    }
    LineBufferPool wrapping(lists, ~uint64_t(0) - 10);
    EXPECT_EQ(wrapping.take().range.empty(), true); // wraps: empty
    EXPECT_EQ(lists.allocatedWide(), 1u);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
