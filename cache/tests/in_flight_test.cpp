// Buffers of outstanding downstream accesses: the list, its clipped spans, and the engine's
// registration of the line it is writing back while the write is on its way.
#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace cache;

TEST(InFlightList, RegistrationOrderMarkersAndScopes) {
    InFlightList list;
    dirty_or_clean_transaction_buffer_t a, b, c;
    uint8_t data[64] = {};
    EXPECT_EQ(a.marker(), 'x');
    list.addToList(a, data, nullptr, AddrRange{0x1000, 0x103F});
    list.addToList(b, data, nullptr, AddrRange{0x2000, 0x203F});
    uint8_t other[16] = {};
    // Already linked here: nothing changes, neither its place nor its bytes, range or direction.
    list.addToList(a, other, nullptr, AddrRange{0x1000, 0x100F}, true);
    list.addToList(c, data, nullptr, AddrRange{0x3000, 0x2FFF}); // a wrapped range is empty
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(c.span().empty());
    c.unlinkFromList();
    EXPECT_EQ(c.marker(), 'x');
    std::vector<uint64_t> order;
    list.forEach([&](const inflight_transaction_buffer_modification_if& x) { order.push_back(x.span().range.start); });
    EXPECT_EQ(order, (std::vector<uint64_t>{0x1000, 0x2000}));
    EXPECT_EQ(a.span().range.end, 0x103Fu);
    EXPECT_EQ(a.span().data, data);
    EXPECT_FALSE(a.outgoing());
    // Both copies of the registration's range hand the caller its address range and bytes.
    DataSpan byRange, byCopy;
    a.range(byRange);
    a.rangeCopy(byCopy);
    for (const DataSpan* got : {&byRange, &byCopy}) {
        EXPECT_EQ(got->range.start, 0x1000u);
        EXPECT_EQ(got->range.end, 0x103Fu);
        EXPECT_EQ(got->data, data);
    }
    b.unlinkFromList();
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(b.marker(), 'x');
    {
        dirty_or_clean_transaction_buffer_t d;
        list.addToList(d, data, nullptr, AddrRange{0x4000, 0x403F});
    } // a buffer going away leaves the list
    EXPECT_EQ(list.size(), 1u);
    // A buffer moved to a list of dirty buffers leaves the clean one and shows that list's marker.
    InFlightList dirty{'u'};
    dirty.addToList(a, data, nullptr, AddrRange{0x1000, 0x103F});
    EXPECT_EQ(a.marker(), 'u');
    EXPECT_TRUE(a.linked());
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(dirty.size(), 1u);
    a.unlinkFromList();
    EXPECT_EQ(a.marker(), 'x');
    EXPECT_EQ(dirty.size(), 0u);
}

TEST(InFlightList, ClippedSpans) {
    uint8_t data[64], status[4];
    const DataSpan s{data, status, AddrRange{0x1000, 0x103F}};
    struct Case {
        AddrRange range;
        bool empty;
        uint64_t start, end;
        ptrdiff_t dataOffset, statusOffset;
    } cases[] = {
        {AddrRange{0x1018, 0x1027}, false, 0x1018, 0x1027, 0x18, 1},
        {AddrRange{0x0FF0, 0x1007}, false, 0x1000, 0x1007, 0, 0},
        {AddrRange{0x1030, 0x2000}, false, 0x1030, 0x103F, 0x30, 3},
        {AddrRange{0x1040, 0x2000}, true, 0, 0, 0, 0},
        {AddrRange{0x1000 | kNonSecureBit, 0x103F | kNonSecureBit}, true, 0, 0, 0, 0}, // the other world
        {AddrRange{}, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DataSpan r = clipDataSpan(s, c.range);
        EXPECT_EQ(r.empty(), c.empty) << std::hex << c.range.start;
        if (c.empty) {
            EXPECT_EQ(r.data, nullptr);
            continue;
        }
        EXPECT_EQ(r.range.start, c.start);
        EXPECT_EQ(r.range.end, c.end);
        EXPECT_EQ(r.data - data, c.dataOffset);
        EXPECT_EQ(r.status - status, c.statusOffset);
    }
}

// The engine's two lists: an observer linked on the list its data asks for stays where it is
// when asked again, moves when the other list is asked, and leaves with its marker 'x'.
TEST(InFlightList, TheEngineLinksAnObserverOnTheListItsDataAsksFor) {
    struct Case {
        const char* what;
        char first, second;   // the lists asked, in turn (0: not asked)
        char marker;          // the observer's marker afterwards
        uint64_t firstOnClean; // the first range on the clean list (0: the list is empty)
        uint64_t end;         // the observer's range end afterwards
    } cases[] = {
        {"clean twice: neither moved nor changed", 'T', 'T', 'T', 0x1000, 0x103F},
        {"clean, then dirty: moved to the dirty list", 'T', 'u', 'u', 0x2000, 0x100F},
        {"dirty twice: left as it is", 'u', 'u', 'u', 0x2000, 0x103F},
        {"dirty, then clean: moved to the clean list's tail", 'u', 'T', 'T', 0x2000, 0x100F},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        dirty_or_clean_transaction_buffer_t observer, other;
        uint8_t data[64] = {}, again[16] = {};
        EXPECT_EQ(&g.linkInflight(observer, c.first, data, AddrRange{0x1000, 0x103F}), &observer) << c.what;
        g.linkInflight(other, 'T', data, AddrRange{0x2000, 0x203F});
        g.linkInflight(observer, c.second, again, AddrRange{0x1000, 0x100F});
        EXPECT_EQ(observer.marker(), c.marker) << c.what;
        EXPECT_EQ(observer.span().range.end, c.end) << c.what;
        std::vector<uint64_t> clean, dirty;
        g.inFlight().forEach([&](const inflight_transaction_buffer_modification_if& x) { clean.push_back(x.span().range.start); });
        g.dirtyInFlight().forEach([&](const inflight_transaction_buffer_modification_if& x) { dirty.push_back(x.span().range.start); });
        ASSERT_FALSE(clean.empty()) << c.what;
        EXPECT_EQ(clean.front(), c.firstOnClean) << c.what;
        EXPECT_EQ(clean.size() + dirty.size(), 2u) << c.what;
        EXPECT_EQ(dirty.size(), c.marker == 'u' ? 1u : 0u) << c.what;
        g.unlinkInflight(observer);
        EXPECT_EQ(observer.marker(), 'x') << c.what;
        g.unlinkInflight(observer); // not linked: nothing
        EXPECT_EQ(observer.marker(), 'x') << c.what;
        EXPECT_TRUE(g.dirtyInFlight().empty()) << c.what;
        EXPECT_EQ(g.inFlight().size(), 1u) << c.what;
    }
}

// An access's buffer registered on the engine's list: taken once, left where it is when registered
// again, and moved back from the dirty list.
TEST(InFlightList, AnAccessRegistersItsBufferOnTheEnginesList) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    uint8_t data[64] = {}, other[64] = {};
    RequestRecord first, second, wrapped;
    first.address = 0x1000, first.beats = 8, first.sizeCode = 3, first.data = data;
    second.address = 0x2000, second.beats = 8, second.sizeCode = 3, second.data = other;
    wrapped.address = 0x00FFFFFFFFFFFFF8, wrapped.beats = 2, wrapped.sizeCode = 3, wrapped.data = data;
    dirty_or_clean_transaction_buffer_t a, b, c;
    raii_add_to_list_t::addToList(g, a, first);
    raii_add_to_list_t::addToList(g, b, second);
    raii_add_to_list_t::addToList(g, a, second); // already linked: not moved, not changed
    raii_add_to_list_t::addToList(g, c, wrapped);
    EXPECT_TRUE(c.span().empty()) << "a range that wraps is the empty range";
    std::vector<uint64_t> order;
    g.inFlight().forEach([&](const inflight_transaction_buffer_modification_if& x) { order.push_back(x.span().range.start); });
    EXPECT_EQ(order, (std::vector<uint64_t>{0x1000, 0x2000, AddrRange{}.start}));
    EXPECT_EQ(a.span().data, data);
    EXPECT_EQ(a.span().status, nullptr);
    EXPECT_EQ(a.marker(), 'T');
    g.linkInflight(b, 'u', other, AddrRange{0x2000, 0x203F});
    raii_add_to_list_t::addToList(g, b, second);
    EXPECT_EQ(b.marker(), 'T') << "from the dirty list back to the engine's, at its tail";
    EXPECT_TRUE(g.dirtyInFlight().empty());
    order.clear();
    g.inFlight().forEach([&](const inflight_transaction_buffer_modification_if& x) { order.push_back(x.span().range.start); });
    EXPECT_EQ(order.back(), 0x2000u);
}

// A downstream that looks at the engine's in-flight list while it is being written to.
struct Watching : DownstreamPorts {
    GCache* engine = nullptr;
    std::vector<DataSpan> seen;
    pv::Tx_Result access(uint32_t, bool, const pv::TransactionAttributes&, ACE::ace_operation_t, uint64_t, uint8_t*,
                         uint8_t*, uint32_t, int32_t, DownstreamAnswer&) override {
        engine->inFlight().forEach([&](const inflight_transaction_buffer_modification_if& b) { seen.push_back(b.span()); });
        return pv::Tx_Result::OK;
    }
};

TEST(InFlightList, WriteBacksAreVisibleWhileOnTheirWay) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    Watching below;
    below.engine = &g;
    g.setDownstream(&below);
    g.ram().setEntry(3, true, true, 0x1040, 0xFF);
    std::memset(g.ram().dataOf(3), 0xA5, 64);
    ASSERT_EQ(g.writeBackEntry(3, true), pv::Tx_Result::OK);
    ASSERT_EQ(below.seen.size(), 1u);
    EXPECT_EQ(below.seen[0].range.start, 0x1040u);
    EXPECT_EQ(below.seen[0].range.end, 0x107Fu);
    EXPECT_EQ(below.seen[0].data[0], 0xA5);
    EXPECT_TRUE(g.inFlight().empty()); // gone once the write completed
}

} // namespace
